/*
 * Manages the lifetime of one B-tree index page view and handles block copies of entries. Get and
 * Add release any page held before taking a new one. Put and the destructor give it back. Get
 * validates the header against the tree before the view is used. Node-only edits refuse leaf pages
 * and otherwise pass to the node controller.
 */
#include "engine/storage/btree/NRDBTreePage.h"

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/file/NRDPageTypes.h"

namespace nrd {

TNRDBTreePage::~TNRDBTreePage() {
  // Destructors must not throw, so a failure to return the page is swallowed.
  try {
    Put();
  } catch (...) {
  }
}

void TNRDBTreePage::Get(std::int32_t sessionID, std::int32_t pageNo) {
  Put();
  LPage = LPageManager->GetPage(sessionID, pageNo, ptTableIndex, true);
  try {
    CheckHeader();
  } catch (...) {
    Put();
    throw;
  }
}

void TNRDBTreePage::Add(std::int32_t sessionID) {
  Put();
  LPage = LPageManager->AddPage(sessionID, ptTableIndex);
  Init();
}

void TNRDBTreePage::Put() {
  if (LPage == nullptr) return;
  TNRDPage* page = LPage;
  // LPage is cleared before PutPage, so if PutPage throws, the view does not keep pointing at the
  // page.
  LPage = nullptr;
  LPageManager->PutPage(page);
}

void TNRDBTreePage::CheckHeader() const {
  const std::int32_t entrySize = EntrySize();
  const bool sound = KeyPrefixSize() == LKeyRef->ShortKeySize() && !HasSuffixes() && PagePrefixSize() == 0 &&
                     EntriesOffset() + static_cast<std::int64_t>(EntryCount()) * entrySize <= PageDataSize();
  if (!sound) throw ENRDException(20020, "Internal index error");
}

void TNRDBTreePage::Init() {
  SetIsRoot(false);
  SetIsLeaf(false);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
  SetHasKeys(false);
  SetHasSuffixes(false);
  SetKeyPrefixSize(0);
  SetEntryCount(0);
  SetPagePrefixSize(0);
}

void TNRDBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetHasKeys(true);
  // The root starts as a leaf whose key size matches the key reference, which CheckHeader requires
  // later.
  SetKeyPrefixSize(static_cast<std::uint16_t>(LKeyRef->ShortKeySize()));
}

void TNRDBTreePage::CopyFrom(const TNRDBTreePage& source, std::int32_t startNo, std::int32_t count) {
  // The source's header is copied whole before the entries are placed from slot 0.
  std::memmove(D(), source.D(), static_cast<std::size_t>(source.EntriesOffset()));
  const std::int32_t e = source.EntrySize();
  std::memmove(GetPKey(0), source.GetPKey(startNo), static_cast<std::size_t>(count * e));
  SetEntryCount(count);
}

void TNRDBTreePage::AppendFrom(const TNRDBTreePage& source, std::int32_t startNo, std::int32_t count) {
  const std::int32_t n = EntryCount();
  std::memmove(GetPKey(n), source.GetPKey(startNo), static_cast<std::size_t>(count * EntrySize()));
  SetEntryCount(n + count);
}

void TNRDBTreePage::InsertFrom(const TNRDBTreePage& source, std::int32_t startNo, std::int32_t count) {
  const std::int32_t n = EntryCount();
  const std::int32_t e = EntrySize();
  // Existing entries move up by count slots first; memmove is used because the source and target
  // ranges overlap.
  std::memmove(GetPKey(count), GetPKey(0), static_cast<std::size_t>(n * e));
  std::memmove(GetPKey(0), source.GetPKey(startNo), static_cast<std::size_t>(count * e));
  SetEntryCount(n + count);
}

void TNRDBTreePage::InsertNodeEntry(std::int32_t sessionID, const std::uint8_t* key, const std::uint8_t* reference,
                                    TNRDKeyPath& keyPath) {
  if (IsLeaf()) throw ENRDException(20020, "Internal index error");
  FNodeController.InsertNodeEntry(sessionID, key, reference, keyPath);
}

void TNRDBTreePage::DeleteNodeEntry(std::int32_t sessionID, TNRDKeyPath& keyPath, bool mergeWithLeft,
                                    const std::uint8_t* movedFirstKey) {
  if (IsLeaf()) throw ENRDException(20024, "Internal index error");
  FNodeController.DeleteNodeEntry(sessionID, keyPath, mergeWithLeft, movedFirstKey);
}

}  // namespace nrd
