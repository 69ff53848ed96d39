// BLOB pages and the disk BLOB manager.
#include "engine/storage/records/NRDBlobPages.h"

#include <cstring>

#include "engine/foundation/NRDCompression.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDFinally.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/file/NRDPageRef.h"
#include "engine/storage/database/NRDEngineShared.h"
#include "engine/storage/records/NRDFieldManager.h"

namespace nrd {

namespace {
// Size of the header before each value on a shared page: item number (2 bytes at 0), NumBlocks (4
// at 2), stored size (8 at 6) and uncompressed size (8 at 14), 2+4+8+8 = 22; the stored bytes
// follow at offset 22.
constexpr std::int32_t kEntryHeader = 22;
// Header of the first page of a chain: the same 22 bytes, then the page number where the page list
// starts (4 at 22), the offset of the list on that page (2 at 26) and the number of data pages (4
// at 28), 22+4+2+4 = 32.
constexpr std::int32_t kChainHeader = 32;
// Item number that marks a value with its own pages: it is written at offset 0 of the chain's
// first page and is the PageItemNo of the returned reference.
constexpr std::uint16_t kOwnChain = 0xFFFF;

using PageRef = TNRDPageRef;

// The stored size is not kept in a field: it is the size of the BlobData allocation as reported by
// the memory manager, and 0 when there is no buffer.
std::int64_t StoredSizeOf(const TNRDDiskBLOBCacheEntry& b) {
  return b.BlobData != nullptr ? GlobalMemoryManager().GetMemoryBufferSize(b.BlobData) : 0;
}
}  // namespace

// ----- shared page --------------------------------------------------------------------------------
std::uint16_t TNRDSmallBlobPage::GetBlobCount() const { return GetLE16(LPage->PageData()); }
// The entry count sits in the first 2 bytes of the page data, so the entries start at offset 2.
void TNRDSmallBlobPage::SetBlobCount(std::uint16_t value) { PutLE16(LPage->PageData(), value); }

// Walks every entry from offset 2 and checks each header and length against the page data size;
// any overrun throws 20171. Returns the offset of the first entry with itemNo, or -1 if there is
// none. endOfEntries gets the offset just past the last entry, which is where AddBlob writes.
// Example: two entries with stored sizes 10 and 5 sit at offsets 2 and 34, and the end is 34+22+5
// = 61.
std::int32_t TNRDSmallBlobPage::FindEntry(std::uint16_t itemNo, std::int32_t& endOfEntries) const {
  const std::uint8_t* d = LPage->PageData();
  const std::int32_t size = LPage->PageDataSize();
  std::int32_t off = 2;
  std::int32_t found = -1;
  for (std::uint16_t n = 0; n < GetBlobCount(); ++n) {
    if (off + kEntryHeader > size) throw ENRDException(20171, "Cannot find blob field");
    const std::int64_t stored = static_cast<std::int64_t>(GetLE64(d + off + 6));
    if (stored < 0 || off + kEntryHeader + stored > size) throw ENRDException(20171, "Cannot find blob field");
    // Only the first match is kept, but the walk still goes on so that the end offset is known and
    // every entry is checked.
    if (found < 0 && GetLE16(d + off) == itemNo) found = off;
    off += kEntryHeader + static_cast<std::int32_t>(stored);
  }
  endOfEntries = off;
  return found;
}

// Starts at the current count and steps upward until it finds a number no entry uses; each try is
// a full FindEntry walk. At most 0x10000 tries are made before it throws 20172.
std::uint16_t TNRDSmallBlobPage::NewItemNo() const {
  std::uint16_t candidate = GetBlobCount();
  std::int32_t end = 0;
  for (std::int32_t tries = 0; tries < 0x10000; ++tries) {
    // 255 is left out: old files use it for own chains too.
    if (candidate != 255 && candidate != kOwnChain && FindEntry(candidate, end) < 0) return candidate;
    // After 0xFFFE the search wraps to 0, so stepping never produces 0xFFFF.
    candidate = candidate >= 0xFFFE ? 0 : static_cast<std::uint16_t>(candidate + 1);
  }
  throw ENRDException(20172, "Invalid blob field ID");
}

// Appends the value after the last entry and hands back the page number and the new item number.
// sizeInIndex only appears in the error message.
void TNRDSmallBlobPage::AddBlob(const TNRDDiskBLOBCacheEntry& blob, TNRDPageItemID& pageItemID,
                                std::int32_t sizeInIndex) {
  std::int32_t end = 0;
  // The search is only run to get the end offset. NewItemNo never hands out 0xFFFF, so no entry is
  // expected to match.
  FindEntry(0xFFFF, end);
  const std::uint16_t itemNo = NewItemNo();
  const std::int64_t stored = StoredSizeOf(blob);
  const std::int32_t dataSize = LPage->PageDataSize();
  // Example: with 4000 bytes of page data and the end at 3980, a 10-byte value needs 3980+22+10 =
  // 4012 bytes and throws 20290.
  if (end + kEntryHeader + stored > dataSize)
    throw ENRDException(20290,
                        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
                        "SizeInBlobPageIndex=%d",
                        {static_cast<std::int32_t>(GetBlobCount()), end, stored + kEntryHeader, dataSize, sizeInIndex});
  std::uint8_t* d = LPage->PageData() + end;
  PutLE16(d, itemNo);
  PutLE32(d + 2, static_cast<std::uint32_t>(blob.NumBlocks));
  PutLE64(d + 6, static_cast<std::uint64_t>(stored));
  PutLE64(d + 14, static_cast<std::uint64_t>(blob.UncompressedSize));
  // A value with no buffer stores a header only, with stored size 0.
  if (stored > 0) std::memcpy(d + kEntryHeader, blob.BlobData, static_cast<std::size_t>(stored));
  SetBlobCount(static_cast<std::uint16_t>(GetBlobCount() + 1));
  LPage->SetIsDirty(true);
  pageItemID.PageNo = LPage->PageNo();
  pageItemID.PageItemNo = itemNo;
}

// Removes the entry by moving everything after it down over it, so the entries stay contiguous
// from offset 2. blobSize returns the bytes freed, header included, which the caller hands to the
// page index.
void TNRDSmallBlobPage::DeleteBlob(const TNRDPageItemID& pageItemID, std::int64_t& blobSize) {
  std::int32_t end = 0;
  const std::int32_t off = FindEntry(pageItemID.PageItemNo, end);
  if (off < 0) throw ENRDException(20171, "Cannot find blob field");
  std::uint8_t* d = LPage->PageData();
  blobSize = kEntryHeader + static_cast<std::int64_t>(GetLE64(d + off + 6));
  const std::int32_t dataSize = LPage->PageDataSize();
  // Example: a 10-byte entry at offset 34 on a 4000-byte page frees 32 bytes, and the 4000-34-32
  // bytes that follow move down to offset 34.
  std::memmove(d + off, d + off + blobSize, static_cast<std::size_t>(dataSize - off - blobSize));
  SetBlobCount(static_cast<std::uint16_t>(GetBlobCount() - 1));
  LPage->SetIsDirty(true);
}

// Returns false and leaves blob untouched if the item is missing. Otherwise it allocates a new
// buffer of the stored size and fills it; the caller owns that buffer. With stored size 0,
// BlobData is left as it was.
bool TNRDSmallBlobPage::ReadBlob(TNRDDiskBLOBCacheEntry& blob, const TNRDPageItemID& pageItemID) const {
  std::int32_t end = 0;
  const std::int32_t off = FindEntry(pageItemID.PageItemNo, end);
  if (off < 0) return false;
  const std::uint8_t* d = LPage->PageData() + off;
  blob.NumBlocks = static_cast<std::int32_t>(GetLE32(d + 2));
  const std::int64_t stored = static_cast<std::int64_t>(GetLE64(d + 6));
  blob.UncompressedSize = static_cast<std::int64_t>(GetLE64(d + 14));
  if (stored > 0) {
    blob.BlobData = static_cast<std::uint8_t*>(GlobalMemoryManager().GetMem(stored));
    std::memcpy(blob.BlobData, d + kEntryHeader, static_cast<std::size_t>(stored));
  }
  return true;
}

// ----- manager ------------------------------------------------------------------------------------
TNRDDiskBlobManager::TNRDDiskBlobManager(TNRDDiskPageManager* pageManager, TNRDBaseFieldManager* fieldManager,
                                         TNRDBaseRecordManager* recordManager)
    : LPageManager(pageManager), LFieldManager(fieldManager), LRecordManager(recordManager),
      FBlobPageIndex(std::make_unique<TNRDBTreeBlobPageIndex>(pageManager)) {}

// Each entry left in FLive is freed and its handle is removed from FEntries. Afterwards no handle
// in a record buffer still refers to this manager.
TNRDDiskBlobManager::~TNRDDiskBlobManager() {
  // Entries still live belong to record buffers that were not cleared: their data go with us.
  for (auto& [handle, e] : FLive) {
    if (e->BlobData != nullptr) GlobalMemoryManager().FreeMem(e->BlobData);
    delete e;
    FEntries.Remove(handle);
  }
}

// Any handle still registered in FEntries makes this throw 20150. Callers use it to check that
// every record buffer released its entries.
void TNRDDiskBlobManager::CheckReleased() const {
  if (FEntries.LiveCount() > 0) throw ENRDException(20150, "Blob cache not released");
}

// True as soon as one field definition is a BLOB. Empty and Delete use it to skip tables without
// BLOB fields.
bool TNRDDiskBlobManager::HasBlobFields() const {
  const TNRDFieldDefs& defs = LFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetFieldDef(i)->IsBlob()) return true;
  return false;
}

// Creates a new B-tree that records how much space is allocated on each shared BLOB page.
void TNRDDiskBlobManager::CreateBlobPageIndex() { FBlobPageIndex->CreateIndex(-2); }

// The metadata is a single 4-byte little-endian root page number of the blob page index. It must
// match what SaveMetadata writes; a failed read reports 20164.
void TNRDDiskBlobManager::LoadMetadata(TStream& stream) {
  std::uint8_t b[4];
  ReadDataFromStream(b, 4, stream, 20164);
  FBlobPageIndex->OpenIndex(static_cast<std::int32_t>(GetLE32(b)));
}

void TNRDDiskBlobManager::SaveMetadata(TStream& stream) const {
  std::uint8_t b[4];
  PutLE32(b, static_cast<std::uint32_t>(FBlobPageIndex->RootPageNo()));
  WriteDataToStream(b, 4, stream, 20164);
}

// The stored reference to the value is decoded from the record buffer at the field's memory
// offset.
TNRDPageItemID TNRDDiskBlobManager::GetReference(const void* recordBuffer, const TNRDFieldDef& field) {
  return TNRDPageItemID::Decode(static_cast<const std::uint8_t*>(recordBuffer) + field.FMemoryOffset);
}

void TNRDDiskBlobManager::SetReference(void* recordBuffer, const TNRDFieldDef& field, const TNRDPageItemID& ref) {
  ref.Encode(static_cast<std::uint8_t*>(recordBuffer) + field.FMemoryOffset);
}

// The cache handle is a 32-bit value at byte 6 of the field's slot in the record buffer. It lives
// next to the reference, so a buffer carries both the disk location and the in-memory entry.
std::uint32_t TNRDDiskBlobManager::GetHandle(const void* recordBuffer, std::int32_t fieldNo) const {
  const TNRDFieldDef* f = LFieldManager->FFieldDefs.GetFieldDef(fieldNo);
  return GetLE32(static_cast<const std::uint8_t*>(recordBuffer) + f->FMemoryOffset + 6);
}

void TNRDDiskBlobManager::SetHandle(void* recordBuffer, std::int32_t fieldNo, std::uint32_t handle) const {
  const TNRDFieldDef* f = LFieldManager->FFieldDefs.GetFieldDef(fieldNo);
  PutLE32(static_cast<std::uint8_t*>(recordBuffer) + f->FMemoryOffset + 6, handle);
}

// A null buffer yields null. Otherwise the handle in the buffer is looked up in FEntries.
TNRDDiskBLOBCacheEntry* TNRDDiskBlobManager::Entry(const void* recordBuffer, std::int32_t fieldNo) const {
  if (recordBuffer == nullptr) return nullptr;
  return static_cast<TNRDDiskBLOBCacheEntry*>(FEntries.Get(GetHandle(recordBuffer, fieldNo)));
}

// Registers the new entry in FEntries and FLive and writes its handle into the buffer. An entry
// already held there is not released, so callers first call FreeEntry or check that Entry is null.
TNRDDiskBLOBCacheEntry* TNRDDiskBlobManager::NewEntry(void* recordBuffer, std::int32_t fieldNo) {
  auto* e = new TNRDDiskBLOBCacheEntry();
  const std::uint32_t h = FEntries.Add(e);
  FLive[h] = e;
  SetHandle(recordBuffer, fieldNo, h);
  return e;
}

// Frees the entry's data and the entry, and removes it from both maps. The handle slot is set to 0
// even when no entry was found.
void TNRDDiskBlobManager::FreeEntry(void* recordBuffer, std::int32_t fieldNo) {
  const std::uint32_t h = GetHandle(recordBuffer, fieldNo);
  auto* e = static_cast<TNRDDiskBLOBCacheEntry*>(FEntries.Get(h));
  if (e != nullptr) {
    if (e->BlobData != nullptr) GlobalMemoryManager().FreeMem(e->BlobData);
    delete e;
    FEntries.Remove(h);
    FLive.erase(h);
  }
  SetHandle(recordBuffer, fieldNo, 0);
}

// A modified entry holds a value that is not yet written, so it survives unless forceClear is set.
void TNRDDiskBlobManager::ClearBlobInRecordBuffer(void* recordBuffer, std::int32_t fieldNo, bool forceClear) {
  TNRDDiskBLOBCacheEntry* e = Entry(recordBuffer, fieldNo);
  if (e == nullptr) return;
  if (e->Modified && !forceClear) return;
  FreeEntry(recordBuffer, fieldNo);
}

// Picks shared pages when the value plus its 22-byte header and the page's 2-byte count fit on one
// page. Example: with 4096 bytes of page data, 4000 bytes go to a shared page (4024 < 4096) and
// 4072 bytes get a chain (4096 is not below 4096).
TNRDPageItemID TNRDDiskBlobManager::StoreValue(std::int32_t sessionID, const TNRDDiskBLOBCacheEntry& blob) {
  const std::int64_t stored = StoredSizeOf(blob);
  if (stored + 24 < LPageManager->PageDataSize()) return StoreShared(sessionID, blob);
  return StoreChain(sessionID, blob);
}

// Asks the index for a page with need bytes free and reopens it for writing, or adds a new page.
// The entry is then appended, and the index is told that need more bytes are used on the page that
// received it.
TNRDPageItemID TNRDDiskBlobManager::StoreShared(std::int32_t sessionID, const TNRDDiskBLOBCacheEntry& blob) {
  const std::int32_t need = static_cast<std::int32_t>(StoredSizeOf(blob)) + kEntryHeader;
  std::int32_t pageNo = -1;
  TNRDPage* raw = nullptr;
  std::int32_t inIndex = -1;
  if (FBlobPageIndex->FindPageForNewBlob(sessionID, need, pageNo)) {
    raw = LPageManager->GetPage(sessionID, pageNo, ptTableBlob, true);
    inIndex = FBlobPageIndex->GetBlobPageAllocatedSpace(sessionID, pageNo);
  } else {
    raw = LPageManager->AddPage(sessionID, ptTableBlob);
    // A new page starts with a zero count, so AddBlob places the first entry at offset 2.
    std::memset(raw->PageData(), 0, 2);
  }
  PageRef page(*LPageManager, raw);
  TNRDSmallBlobPage bp(page.get());
  TNRDPageItemID ref;
  bp.AddBlob(blob, ref, inIndex);
  FBlobPageIndex->AddBlob(sessionID, need, ref.PageNo);
  return ref;
}

// Writes the header and the first d-32 bytes to a new page, then whole pages of data, then the
// list of every data page number, first page included, as 4-byte entries. The list starts right
// after the data on the last data page and goes on through linked pages. Example: d = 4096 and
// 10000 bytes give 4064 + 4096 + 1840, and the 3-entry list starts at offset 1840 of the third
// page.
TNRDPageItemID TNRDDiskBlobManager::StoreChain(std::int32_t sessionID, const TNRDDiskBLOBCacheEntry& blob) {
  const std::int32_t d = LPageManager->PageDataSize();
  const std::int64_t stored = StoredSizeOf(blob);
  std::vector<std::int32_t> dataPages;
  std::int32_t firstPageNo = -1;
  std::int64_t written = 0;
  std::int32_t endOffset = 0;  // where the value ends on the last data page
  {
    PageRef first(*LPageManager, LPageManager->AddPage(sessionID, ptTableBlob));
    firstPageNo = first->PageNo();
    std::uint8_t* p = first->PageData();
    PutLE16(p, kOwnChain);
    PutLE32(p + 2, static_cast<std::uint32_t>(blob.NumBlocks));
    PutLE64(p + 6, static_cast<std::uint64_t>(stored));
    PutLE64(p + 14, static_cast<std::uint64_t>(blob.UncompressedSize));
    // A value shorter than d-32 fits entirely on the first page, which is then also the last data
    // page, with endOffset = 32 + stored.
    const std::int64_t n = std::min<std::int64_t>(stored, d - kChainHeader);
    if (n > 0) std::memcpy(p + kChainHeader, blob.BlobData, static_cast<std::size_t>(n));
    written = n;
    endOffset = kChainHeader + static_cast<std::int32_t>(n);
    dataPages.push_back(firstPageNo);
  }
  std::int32_t lastPageNo = firstPageNo;
  while (written < stored) {
    PageRef page(*LPageManager, LPageManager->AddPage(sessionID, ptTableBlob));
    const std::int64_t n = std::min<std::int64_t>(stored - written, d);
    std::memcpy(page->PageData(), blob.BlobData + written, static_cast<std::size_t>(n));
    written += n;
    endOffset = static_cast<std::int32_t>(n);
    lastPageNo = page->PageNo();
    dataPages.push_back(lastPageNo);
  }
  // The page list, from the value's end on (a full last page: from a new page).
  std::int32_t listPageNo = lastPageNo;
  std::int32_t listOffset = endOffset;
  // A full last page leaves no room for the list. Example: exactly 4064 bytes with d = 4096 fill
  // the first page, so endOffset is 4096 and the list gets a fresh page at offset 0.
  if (endOffset >= d) {
    PageRef page(*LPageManager, LPageManager->AddPage(sessionID, ptTableBlob));
    listPageNo = page->PageNo();
    listOffset = 0;
  }
  std::size_t next = 0;
  std::int32_t curPage = listPageNo;
  std::int32_t curOffset = listOffset;
  for (;;) {
    // The page is reopened for writing because the last data page was already released when its
    // scope ended.
    PageRef page(*LPageManager, LPageManager->GetPage(sessionID, curPage, ptTableBlob, true));
    // Number of 4-byte slots left on this page; with d = 4096 and an offset of 1840 that is 564.
    const std::int32_t fit = (d - curOffset) / 4;
    for (std::int32_t k = 0; k < fit && next < dataPages.size(); ++k, ++next)
      PutLE32(page->PageData() + curOffset + 4 * k, static_cast<std::uint32_t>(dataPages[next]));
    page->SetIsDirty(true);
    if (next >= dataPages.size()) break;
    // A continuation page is added only while numbers remain, and it is linked through the current
    // page's NextPageNo.
    PageRef more(*LPageManager, LPageManager->AddPage(sessionID, ptTableBlob));
    page->PageHeader()->NextPageNo = more->PageNo();
    curPage = more->PageNo();
    curOffset = 0;
  }
  {
    // The first page is written last because the list's page, offset and length are only known
    // now.
    PageRef first(*LPageManager, LPageManager->GetPage(sessionID, firstPageNo, ptTableBlob, true));
    std::uint8_t* p = first->PageData();
    PutLE32(p + 22, static_cast<std::uint32_t>(listPageNo));
    PutLE16(p + 26, static_cast<std::uint16_t>(listOffset));
    PutLE32(p + 28, static_cast<std::uint32_t>(dataPages.size()));
    first->SetIsDirty(true);
  }
  return TNRDPageItemID{firstPageNo, kOwnChain};
}

// Reads the locator from the chain's first page, checks it, and then follows the list. dataPages
// gets pageCount data page numbers, and listPages gets each page the list was read from; the last
// data page can appear in both lists. storedSize returns the value's length.
void TNRDDiskBlobManager::ChainPages(std::int32_t sessionID, std::int32_t firstPageNo,
                                     std::vector<std::int32_t>& dataPages, std::vector<std::int32_t>& listPages,
                                     std::int64_t& storedSize) {
  const std::int32_t d = LPageManager->PageDataSize();
  std::int32_t listPageNo = 0, listOffset = 0, pageCount = 0;
  {
    PageRef first(*LPageManager, LPageManager->GetPage(sessionID, firstPageNo, ptTableBlob, true));
    const std::uint8_t* p = first->PageData();
    storedSize = static_cast<std::int64_t>(GetLE64(p + 6));
    listPageNo = static_cast<std::int32_t>(GetLE32(p + 22));
    listOffset = GetLE16(p + 26);
    pageCount = static_cast<std::int32_t>(GetLE32(p + 28));
  }
  // A damaged locator is refused before it is followed.
  const std::int64_t capacity = static_cast<std::int64_t>(d - kChainHeader) + static_cast<std::int64_t>(pageCount - 1) * d;
  if (pageCount < 1 || pageCount > LPageManager->PageCountBound() || storedSize < 0 || storedSize > capacity ||
      listOffset > d || listPageNo < 0)
    throw ENRDException(20162, "Cannot read BLOB field value");
  dataPages.clear();
  listPages.clear();
  std::int32_t curPage = listPageNo;
  std::int32_t curOffset = listOffset;
  while (static_cast<std::int32_t>(dataPages.size()) < pageCount) {
    // Bounds the pages visited, so a NextPageNo loop ends in an exception instead of running
    // forever.
    if (static_cast<std::int32_t>(listPages.size()) > pageCount + 1) throw ENRDException(20162, "Cannot read BLOB field value");
    PageRef page(*LPageManager, LPageManager->GetPage(sessionID, curPage, ptTableBlob, true));
    listPages.push_back(curPage);
    const std::int32_t fit = (d - curOffset) / 4;
    for (std::int32_t k = 0; k < fit && static_cast<std::int32_t>(dataPages.size()) < pageCount; ++k)
      dataPages.push_back(static_cast<std::int32_t>(GetLE32(page->PageData() + curOffset + 4 * k)));
    if (static_cast<std::int32_t>(dataPages.size()) < pageCount) {
      curPage = page->PageHeader()->NextPageNo;
      curOffset = 0;
      // A non-positive next page means the list ended before pageCount entries were read.
      if (curPage <= 0) throw ENRDException(20162, "Cannot read BLOB field value");
    }
  }
}

// Copies the value back in list order: data from offset 32 of the first page, then whole pages,
// stopping at the stored size. On any exception the buffer is freed and the error rethrown, so
// blob only receives data on success. With stored size 0 no page is read, and NumBlocks and
// UncompressedSize are left unchanged.
void TNRDDiskBlobManager::LoadChain(std::int32_t sessionID, std::int32_t firstPageNo, TNRDDiskBLOBCacheEntry& blob) {
  std::vector<std::int32_t> dataPages, listPages;
  std::int64_t stored = 0;
  ChainPages(sessionID, firstPageNo, dataPages, listPages, stored);
  const std::int32_t d = LPageManager->PageDataSize();
  std::uint8_t* data = stored > 0 ? static_cast<std::uint8_t*>(GlobalMemoryManager().GetMem(stored)) : nullptr;
  try {
    std::int64_t done = 0;
    for (std::size_t i = 0; i < dataPages.size() && done < stored; ++i) {
      PageRef page(*LPageManager, LPageManager->GetPage(sessionID, dataPages[i], ptTableBlob, true));
      const std::int32_t from = i == 0 ? kChainHeader : 0;
      if (i == 0) {
        blob.NumBlocks = static_cast<std::int32_t>(GetLE32(page->PageData() + 2));
        blob.UncompressedSize = static_cast<std::int64_t>(GetLE64(page->PageData() + 14));
      }
      // Example: 10000 bytes with d = 4096 read 4064, then 4096, then min(1840, 4096) = 1840.
      const std::int64_t n = std::min<std::int64_t>(stored - done, d - from);
      std::memcpy(data + done, page->PageData() + from, static_cast<std::size_t>(n));
      done += n;
    }
  } catch (...) {
    if (data != nullptr) GlobalMemoryManager().FreeMem(data);
    throw;
  }
  blob.BlobData = data;
}

// ReadBlob's result is ignored: a missing item leaves blob unchanged and does not throw here.
void TNRDDiskBlobManager::LoadShared(std::int32_t sessionID, const TNRDPageItemID& ref, TNRDDiskBLOBCacheEntry& blob) {
  PageRef page(*LPageManager, LPageManager->GetPage(sessionID, ref.PageNo, ptTableBlob, true));
  TNRDSmallBlobPage(page.get()).ReadBlob(blob, ref);
}

// Reads the page as if it began with a chain header and accepts it when the stored size lies
// strictly between (count-2)*d and count*d. Example: d = 4096 and count 3 accept sizes from 4097
// to 12287.
bool TNRDDiskBlobManager::LooksLikeChain(std::int32_t sessionID, std::int32_t pageNo) {
  PageRef page(*LPageManager, LPageManager->GetPage(sessionID, pageNo, ptTableBlob, true));
  const std::uint8_t* p = page->PageData();
  const std::int64_t stored = static_cast<std::int64_t>(GetLE64(p + 6));
  const std::int64_t count = static_cast<std::int32_t>(GetLE32(p + 28));
  const std::int64_t d = LPageManager->PageDataSize();
  return (count - 2) * d < stored && stored < count * d;
}

// A reference ending in 0xFFFF is a chain, and any other number except 255 is a shared entry. 255
// can mean either, so the likelier layout is tried first and the other one after an exception
// derived from std::exception. A failure of the second attempt propagates.
void TNRDDiskBlobManager::LoadValue(std::int32_t sessionID, const TNRDPageItemID& ref, TNRDDiskBLOBCacheEntry& blob) {
  if (ref.PageItemNo == kOwnChain) {
    LoadChain(sessionID, ref.PageNo, blob);
  } else if (ref.PageItemNo != 255) {
    LoadShared(sessionID, ref, blob);
  } else {
    const bool chainFirst = LooksLikeChain(sessionID, ref.PageNo);
    try {
      if (chainFirst) LoadChain(sessionID, ref.PageNo, blob);
      else LoadShared(sessionID, ref, blob);
    } catch (const std::exception&) {
      // Clears whatever fields the failed attempt already filled in before the other layout is
      // tried.
      blob = TNRDDiskBLOBCacheEntry{};
      if (chainFirst) LoadShared(sessionID, ref, blob);
      else LoadChain(sessionID, ref.PageNo, blob);
    }
  }
}

// Does nothing if the buffer already has an entry, and also when the reference page is 0 or -1,
// which means no value is stored. The value is loaded into a local first, so a failed load creates
// no entry. The entry then receives all the fields, BlobData pointer included.
void TNRDDiskBlobManager::ReadBlob(std::int32_t sessionID, void* recordBuffer, std::int32_t fieldNo) {
  if (Entry(recordBuffer, fieldNo) != nullptr) return;
  const TNRDFieldDef& f = *LFieldManager->FFieldDefs.GetFieldDef(fieldNo);
  const TNRDPageItemID ref = GetReference(recordBuffer, f);
  if (ref.PageNo == 0 || ref.PageNo == -1) return;
  TNRDDiskBLOBCacheEntry loaded;
  LoadValue(sessionID, ref, loaded);
  TNRDDiskBLOBCacheEntry* e = NewEntry(recordBuffer, fieldNo);
  *e = loaded;
}

// The page reference is dropped when its block ends, before the page is removed. The index is then
// told that the entry's bytes, header included, are free on that page.
void TNRDDiskBlobManager::DeleteShared(std::int32_t sessionID, const TNRDPageItemID& ref) {
  std::int64_t size = 0;
  bool empty = false;
  {
    PageRef page(*LPageManager, LPageManager->GetPage(sessionID, ref.PageNo, ptTableBlob, true));
    TNRDSmallBlobPage bp(page.get());
    bp.DeleteBlob(ref, size);
    empty = bp.GetBlobCount() == 0;
  }
  if (empty) LPageManager->RemovePage(sessionID, ref.PageNo);
  FBlobPageIndex->DeleteBlob(sessionID, static_cast<std::int32_t>(size), ref.PageNo);
}

// Data pages are removed first. A list page is removed only if it is not also a data page, since
// the list can start on the last data page, so no page is removed twice.
void TNRDDiskBlobManager::DeleteChain(std::int32_t sessionID, std::int32_t firstPageNo) {
  std::vector<std::int32_t> dataPages, listPages;
  std::int64_t stored = 0;
  ChainPages(sessionID, firstPageNo, dataPages, listPages, stored);
  for (std::int32_t p : dataPages) LPageManager->RemovePage(sessionID, p);
  for (std::int32_t p : listPages)
    if (std::find(dataPages.begin(), dataPages.end(), p) == dataPages.end()) LPageManager->RemovePage(sessionID, p);
}

// Uses the same dispatch and fallback as LoadValue. A page of 0 or -1 means nothing is stored, so
// nothing is deleted.
void TNRDDiskBlobManager::DeleteStoredValue(std::int32_t sessionID, const TNRDPageItemID& ref) {
  if (ref.PageNo == 0 || ref.PageNo == -1) return;
  if (ref.PageItemNo == kOwnChain) {
    DeleteChain(sessionID, ref.PageNo);
  } else if (ref.PageItemNo != 255) {
    DeleteShared(sessionID, ref);
  } else if (LooksLikeChain(sessionID, ref.PageNo)) {
    try {
      DeleteChain(sessionID, ref.PageNo);
    } catch (const std::exception&) {
      DeleteShared(sessionID, ref);
    }
  } else {
    try {
      DeleteShared(sessionID, ref);
    } catch (const std::exception&) {
      DeleteChain(sessionID, ref.PageNo);
    }
  }
}

// Only modified entries are written. The old value is deleted first, and {-1, kOwnChain} is
// written into the buffer before storing, so a failed StoreValue leaves a reference that reads as
// "nothing stored" rather than one to deleted pages. An uncompressed size of 0 keeps that
// reference. The entry is then freed, so the next read reloads the value from disk.
void TNRDDiskBlobManager::WriteBlob(std::int32_t sessionID, void* recordBuffer, std::int32_t fieldNo) {
  TNRDDiskBLOBCacheEntry* e = Entry(recordBuffer, fieldNo);
  if (e == nullptr || !e->Modified) return;
  const TNRDFieldDef& f = *LFieldManager->FFieldDefs.GetFieldDef(fieldNo);
  const TNRDPageItemID old = GetReference(recordBuffer, f);
  DeleteStoredValue(sessionID, old);
  TNRDPageItemID ref{-1, kOwnChain};
  SetReference(recordBuffer, f, ref);
  if (e->UncompressedSize > 0) ref = StoreValue(sessionID, *e);
  SetReference(recordBuffer, f, ref);
  e->Modified = false;
  FreeEntry(recordBuffer, fieldNo);
}

// Writes each BLOB field of the record in field order.
void TNRDDiskBlobManager::WriteBlobs(std::int32_t sessionID, void* recordBuffer) {
  const TNRDFieldDefs& defs = LFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetFieldDef(i)->IsBlob()) WriteBlob(sessionID, recordBuffer, i);
}

// Null fields have nothing stored. Modified is cleared so that a later WriteBlob does not store
// the cached value again; the reference in the buffer is left as it is.
void TNRDDiskBlobManager::DeleteBlob(std::int32_t sessionID, void* recordBuffer, std::int32_t fieldNo) {
  if (IsFieldNull(recordBuffer, fieldNo)) return;
  const TNRDFieldDef& f = *LFieldManager->FFieldDefs.GetFieldDef(fieldNo);
  DeleteStoredValue(sessionID, GetReference(recordBuffer, f));
  if (TNRDDiskBLOBCacheEntry* e = Entry(recordBuffer, fieldNo)) e->Modified = false;
}

// Deletes the stored value of each BLOB field of the record.
void TNRDDiskBlobManager::DeleteBlobs(std::int32_t sessionID, void* recordBuffer) {
  const TNRDFieldDefs& defs = LFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetFieldDef(i)->IsBlob()) DeleteBlob(sessionID, recordBuffer, i);
}

// Writes the stored bytes of the value to the stream and fills the descriptor; a null field gives
// zero counts. A cached entry is used as it is, and otherwise the value is loaded into a local
// that is always freed.
void TNRDDiskBlobManager::CopyBlobFromRecordBufferToStream(std::int32_t sessionID, void* recordBuffer,
                                                           std::int32_t fieldNo, TNRDBLOBDescriptor& descriptor,
                                                           TStream& stream) {
  if (IsFieldNull(recordBuffer, fieldNo)) {
    descriptor.NumBlocks = 0;
    descriptor.UncompressedSize = 0;
    return;
  }
  // A value read only to be copied is not kept in the cache: the entry belongs to the record
  // buffer, which the next record read overwrites, so the entries of a scan stayed until the table
  // was closed (an INSERT ... SELECT of BLOBs held all of them at once).
  TNRDDiskBLOBCacheEntry loaded;
  TNRDDiskBLOBCacheEntry* e = Entry(recordBuffer, fieldNo);
  if (e == nullptr) {
    const TNRDPageItemID ref = GetReference(recordBuffer, *LFieldManager->FFieldDefs.GetFieldDef(fieldNo));
    if (ref.PageNo != 0 && ref.PageNo != -1) {
      LoadValue(sessionID, ref, loaded);
      e = &loaded;
    }
  }
  // Only the local copy's buffer is freed. When the cached entry was used, loaded.BlobData is
  // still null, so the cache is not touched.
  Finally release([&] {
    if (loaded.BlobData != nullptr) GlobalMemoryManager().FreeMem(loaded.BlobData);
  });
  // A non-null field whose reference is 0 or -1 and that has no cached entry has no value to copy.
  if (e == nullptr) throw ENRDException(20162, "Cannot read BLOB field value");
  const std::int64_t n = StoredSizeOf(*e);
  if (n > 0) WriteDataToStream(e->BlobData, static_cast<std::int32_t>(n), stream, 20161);
  descriptor.NumBlocks = e->NumBlocks;
  descriptor.UncompressedSize = e->UncompressedSize;
}

// Does nothing unless the stream was modified. Otherwise the field's entry is replaced by a
// modified one that holds the compressed stream's bytes and descriptor. The field is marked null
// when the stream's Size is zero.
void TNRDDiskBlobManager::CopyBlobFromStreamToRecordBuffer(void* recordBuffer, std::int32_t fieldNo,
                                                           TNRDStream* stream) {
  if (!BLOBStreamModified(stream)) return;
  TNRDCompressedBLOBStream* c = CompressedStreamOf(stream);
  if (c == nullptr) throw ENRDException(20161, "Pointer is nil");
  // NewEntry does not release a previous entry, so the old one is freed first.
  FreeEntry(recordBuffer, fieldNo);
  TNRDDiskBLOBCacheEntry* e = NewEntry(recordBuffer, fieldNo);
  e->Modified = true;
  e->NumBlocks = static_cast<std::int32_t>(c->BLOBDescriptor().NumBlocks);
  e->UncompressedSize = c->BLOBDescriptor().UncompressedSize;
  TStream& host = c->CompressedStream();
  const std::int64_t n = host.Size();
  if (n > 0) {
    e->BlobData = static_cast<std::uint8_t*>(GlobalMemoryManager().GetMem(n));
    host.SetPosition(0);
    ReadDataFromStream(e->BlobData, static_cast<std::int32_t>(n), host, 20161);
  }
  SetFieldNull(recordBuffer, fieldNo, c->Size() == 0);
}

// Loads the value into the cache if needed and returns a pointer to the cached entry's buffer. The
// pointer stays valid only until that entry is freed, for example by WriteBlob or FreeEntry.
// Throws 20291 if a non-null field still has no entry.
void TNRDDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(std::int32_t sessionID, void* recordBuffer,
                                                            std::int32_t fieldNo, TNRDBLOBDescriptor& descriptor,
                                                            void*& pBlobData) {
  descriptor = TNRDBLOBDescriptor{};
  pBlobData = nullptr;
  if (IsFieldNull(recordBuffer, fieldNo)) return;
  ReadBlob(sessionID, recordBuffer, fieldNo);
  TNRDDiskBLOBCacheEntry* e = Entry(recordBuffer, fieldNo);
  if (e == nullptr) throw ENRDException(20291, "Cannot read BLOB field value");
  descriptor.NumBlocks = e->NumBlocks;
  descriptor.UncompressedSize = e->UncompressedSize;
  descriptor.StartPosition = StoredSizeOf(*e);  // the stored size travels in the descriptor's position
  pBlobData = e->BlobData;
}

// Replaces the field's entry with a modified one that owns a copy of StartPosition bytes. No
// bytes, or a null pointer, leave BlobData null and mark the field null.
void TNRDDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(std::int32_t, void* recordBuffer, std::int32_t fieldNo,
                                                            TNRDBLOBDescriptor& descriptor, void*& pBlobData) {
  // The data may belong to another entry of this manager: copy before anything is freed.
  std::uint8_t* copy = nullptr;
  if (descriptor.StartPosition > 0 && pBlobData != nullptr) {
    copy = static_cast<std::uint8_t*>(GlobalMemoryManager().GetMem(descriptor.StartPosition));
    std::memcpy(copy, pBlobData, static_cast<std::size_t>(descriptor.StartPosition));
  }
  FreeEntry(recordBuffer, fieldNo);
  TNRDDiskBLOBCacheEntry* e = NewEntry(recordBuffer, fieldNo);
  e->Modified = true;
  e->NumBlocks = static_cast<std::int32_t>(descriptor.NumBlocks);
  e->UncompressedSize = descriptor.UncompressedSize;
  e->BlobData = copy;
  SetFieldNull(recordBuffer, fieldNo, copy == nullptr);
}

// Reads every record in turn with grmNext, starting at the first position with index -1, and
// deletes the stored BLOB values of each record. The buffer is zeroed before each read, so its
// handle slots start at 0.
void TNRDDiskBlobManager::Empty(std::int32_t sessionID) {
  if (!HasBlobFields()) return;
  const std::int32_t size = LFieldManager->FFieldDefs.GetMemoryRecordBufferSize();
  TNRDMemoryPtr buffer = NRDAllocMem(size);
  TNRDNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.IndexID = -1;
  nav.RecordBuffer = buffer.get();
  for (;;) {
    std::memset(buffer.get(), 0, static_cast<std::size_t>(size));
    LRecordManager->GetRecordBuffer(sessionID, nav);
    if (nav.GetRecordResult != grrOK) break;
    DeleteBlobs(sessionID, buffer.get());
    nav.GetRecordMode = grmNext;
  }
  // The index is emptied only after every record's values have been removed through it.
  FBlobPageIndex->EmptyIndex(sessionID);
}

// Removes all stored values with Empty, then drops the page index itself. Tables without BLOB
// fields are skipped.
void TNRDDiskBlobManager::Delete(std::int32_t sessionID) {
  if (!HasBlobFields()) return;
  Empty(sessionID);
  FBlobPageIndex->DropIndex(sessionID);
}

}  // namespace nrd
