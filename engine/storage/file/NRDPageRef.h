// A page taken from a page manager and given back on every path out of a scope (return or exception).
// Holds no lock of its own: the page manager's GetPage/PutPage pairing is all it keeps.
#pragma once

#include "engine/storage/file/NRDPageManager.h"

namespace nrd {

class TNRDPageRef {
 public:
  TNRDPageRef(TNRDPageManager& pm, TNRDPage* page) : FPageManager(pm), FPage(page) {}
  ~TNRDPageRef() {
    if (FPage != nullptr) FPageManager.PutPage(FPage);
  }
  TNRDPageRef(const TNRDPageRef&) = delete;
  TNRDPageRef& operator=(const TNRDPageRef&) = delete;
  TNRDPage* get() const { return FPage; }
  TNRDPage* operator->() const { return FPage; }

 private:
  TNRDPageManager& FPageManager;
  TNRDPage* FPage;
};

}  // namespace nrd
