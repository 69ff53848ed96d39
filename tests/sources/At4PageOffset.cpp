// at4synth::PageOffset: the place of a page in a database file, from the file's own header.
#include "engine/storage/file/NRDDiskPageManager.h"

#include <cstdint>
#include <string>

namespace at4synth {

std::int64_t PageOffset(const std::string& path, std::int32_t pageNo, std::int64_t& size) {
  nrd::TNRDDiskPageManager pm;
  bool readOnly = true, repair = false, multiUser = false;
  pm.OpenDatabase(path, nrd::TNRDPassword(), readOnly, repair, false, multiUser);
  const std::int64_t offset = pm.GetPageOffset(pageNo);
  size = pm.PageSize();
  pm.CloseDatabase();
  return offset;
}

}  // namespace at4synth
