// Record pages and the disk record manager.
#include "engine/storage/records/NRDRecordPages.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/file/NRDPageRef.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/file/NRDInternalFiles.h"

namespace nrd {

namespace {
using PageRef = TNRDPageRef;

// Slot bit i lives in byte i / 8 at bit i % 8, lowest bit first: slot 11 is bit 3 of byte 1.
bool Bit(const std::uint8_t* bits, std::int32_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
void SetBit(std::uint8_t* bits, std::int32_t i, bool v) {
  // Only the one bit of the byte changes; the other seven slots sharing the byte keep their state.
  if (v) bits[i >> 3] = static_cast<std::uint8_t>(bits[i >> 3] | (1u << (i & 7)));
  else bits[i >> 3] = static_cast<std::uint8_t>(bits[i >> 3] & ~(1u << (i & 7)));
}
}  // namespace

// Each slot costs recordSize bytes plus one bitmap bit, and the -1 byte absorbs the rounding of
// the bitmap up to whole bytes. For example, 4096 bytes and recordSize 100 give 8 * 4095 / 801 =
// 40 slots, and 5 + 4000 bytes fit.
std::int32_t RecordSlotsPerPage(std::int32_t pageDataSize, std::int32_t recordSize) {
  // A nonpositive record size or a page with at most one data byte gives 0 slots, which Init
  // rejects with 20174.
  if (recordSize <= 0 || pageDataSize <= 1) return 0;
  return static_cast<std::int32_t>((8LL * (pageDataSize - 1)) / (8LL * recordSize + 1));
}

// ----- record page --------------------------------------------------------------------------------
TNRDSmallRecordPage::TNRDSmallRecordPage(TNRDPage* page, std::int32_t recordBufferSize, std::int32_t maxRecordsOnPage)
    : LPage(page), FRecordBufferSize(recordBufferSize), FMaxRecordsOnPage(maxRecordsOnPage),
      FRecordDataOffset((maxRecordsOnPage + 7) / 8) {
  // The sum is taken in 64 bits so that a large slot count times the buffer size cannot overflow
  // before it is compared with the page size.
  if (static_cast<std::int64_t>(FRecordDataOffset) + static_cast<std::int64_t>(maxRecordsOnPage) * recordBufferSize >
      page->PageDataSize())
    throw ENRDException(20140, "Invalid number of records on page");
}

// The page data area starts with the slot bitmap, (slots + 7) / 8 bytes; slot k follows at
// FRecordDataOffset + k * FRecordBufferSize.
std::uint8_t* TNRDSmallRecordPage::Data() const { return LPage->PageData(); }

bool TNRDSmallRecordPage::IsSlotUsed(std::int32_t slot) const {
  // A slot number outside the page counts as unused, so the update, delete and read methods answer
  // false for it rather than touching memory past the slots.
  return slot >= 0 && slot < FMaxRecordsOnPage && Bit(Data(), slot);
}

void TNRDSmallRecordPage::AddRecord(const void* recordBuffer, TNRDPageItemID& recordID) {
  // Whole bytes of used slots are passed over at once.
  std::int32_t slot = 0;
  // The lowest free slot is taken, so slots freed by deletes are reused before higher ones.
  const std::uint8_t* bits = Data();
  while (slot + 8 <= FMaxRecordsOnPage && bits[slot >> 3] == 0xFF) slot += 8;
  while (slot < FMaxRecordsOnPage && Bit(bits, slot)) ++slot;
  if (slot >= FMaxRecordsOnPage) throw ENRDException(20141, "Cannot add record to page. Page is full");
  SetBit(Data(), slot, true);
  std::memcpy(Data() + FRecordDataOffset + static_cast<std::int64_t>(slot) * FRecordBufferSize, recordBuffer,
              static_cast<std::size_t>(FRecordBufferSize));
  // The page is marked dirty only after the bit and the slot bytes are both written.
  LPage->SetIsDirty(true);
  recordID.PageNo = LPage->PageNo();
  // The slot number is stored in 16 bits; Init caps the manager's slot count at 0xFFFF so that the
  // cast keeps it.
  recordID.PageItemNo = static_cast<std::uint16_t>(slot);
}

bool TNRDSmallRecordPage::UpdateRecord(const void* recordBuffer, const TNRDPageItemID& recordID) {
  // An unused or out-of-range slot leaves the page untouched and answers false rather than
  // throwing.
  if (!IsSlotUsed(recordID.PageItemNo)) return false;
  std::memcpy(Data() + FRecordDataOffset + static_cast<std::int64_t>(recordID.PageItemNo) * FRecordBufferSize,
              recordBuffer, static_cast<std::size_t>(FRecordBufferSize));
  LPage->SetIsDirty(true);
  return true;
}

bool TNRDSmallRecordPage::DeleteRecord(const TNRDPageItemID& recordID) {
  if (!IsSlotUsed(recordID.PageItemNo)) return false;
  // Only the slot bit is cleared; the slot bytes stay as they were until AddRecord reuses the
  // slot.
  SetBit(Data(), recordID.PageItemNo, false);
  LPage->SetIsDirty(true);
  return true;
}

bool TNRDSmallRecordPage::GetRecordBuffer(const TNRDPageItemID& recordID, void* recordBuffer) const {
  if (!IsSlotUsed(recordID.PageItemNo)) return false;
  std::memcpy(recordBuffer, Data() + FRecordDataOffset + static_cast<std::int64_t>(recordID.PageItemNo) * FRecordBufferSize,
              static_cast<std::size_t>(FRecordBufferSize));
  return true;
}

const std::uint8_t* TNRDSmallRecordPage::RecordData(const TNRDPageItemID& recordID) const {
  // The pointer is into the page buffer itself, so it stays usable only while the page is held.
  if (!IsSlotUsed(recordID.PageItemNo)) return nullptr;
  return Data() + FRecordDataOffset + static_cast<std::int64_t>(recordID.PageItemNo) * FRecordBufferSize;
}

std::int64_t TNRDSmallRecordPage::GetRecordCount() const {
  std::int64_t n = 0;
  const std::int32_t fullBytes = FMaxRecordsOnPage / 8;
  // Full bytes are counted with a popcount. The bits of the last partial byte are counted one by
  // one, so bits past FMaxRecordsOnPage never count.
  for (std::int32_t b = 0; b < fullBytes; ++b) n += __builtin_popcount(Data()[b]);
  for (std::int32_t s = fullBytes * 8; s < FMaxRecordsOnPage; ++s) n += Bit(Data(), s);
  return n;
}

void TNRDSmallRecordPage::GetFirstRecordID(TNRDPageItemID& recordID) const {
  for (std::int32_t s = 0; s < FMaxRecordsOnPage; ++s)
    if (Bit(Data(), s)) {
      recordID.PageNo = LPage->PageNo();
      recordID.PageItemNo = static_cast<std::uint16_t>(s);
      return;
    }
  // A page with no used slot throws 20143, so callers only ask this of pages the record page index
  // lists as holding records.
  throw ENRDException(20143, "Record not found. PageNo=%d, PageRecordCount=%d",
                      {LPage->PageNo(), static_cast<std::int64_t>(0)});
}

void TNRDSmallRecordPage::GetLastRecordID(TNRDPageItemID& recordID) const {
  for (std::int32_t s = FMaxRecordsOnPage - 1; s >= 0; --s)
    if (Bit(Data(), s)) {
      recordID.PageNo = LPage->PageNo();
      recordID.PageItemNo = static_cast<std::uint16_t>(s);
      return;
    }
  throw ENRDException(20144, "Record not found");
}

bool TNRDSmallRecordPage::GetNextRecordID(TNRDPageItemID& recordID) const {
  // The search starts after recordID's slot; on false, recordID is left unchanged.
  for (std::int32_t s = recordID.PageItemNo + 1; s < FMaxRecordsOnPage; ++s)
    if (Bit(Data(), s)) {
      recordID.PageNo = LPage->PageNo();
      recordID.PageItemNo = static_cast<std::uint16_t>(s);
      return true;
    }
  return false;
}

bool TNRDSmallRecordPage::GetPriorRecordID(TNRDPageItemID& recordID) const {
  // The start is clamped to the slot range. From slot 0 the loop does not run and the answer is
  // false.
  for (std::int32_t s = std::min<std::int32_t>(recordID.PageItemNo, FMaxRecordsOnPage) - 1; s >= 0; --s)
    if (Bit(Data(), s)) {
      recordID.PageNo = LPage->PageNo();
      recordID.PageItemNo = static_cast<std::uint16_t>(s);
      return true;
    }
  return false;
}

void TNRDSmallRecordPage::GetRecordID(std::int32_t recNoOnPage, TNRDPageItemID& recordID) const {
  std::int32_t seen = 0;
  for (std::int32_t s = 0; s < FMaxRecordsOnPage; ++s)
    if (Bit(Data(), s) && seen++ == recNoOnPage) {
      recordID.PageNo = LPage->PageNo();
      recordID.PageItemNo = static_cast<std::uint16_t>(s);
      return;
    }
  throw ENRDException(20146, "Record not found");
}

void TNRDSmallRecordPage::GetRecNoOnPage(const TNRDPageItemID& recordID, std::int32_t& recNoOnPage) const {
  recNoOnPage = 0;
  // The result is the number of used slots below the record, a 0-based rank that is the inverse of
  // GetRecordID.
  for (std::int32_t s = 0; s < recordID.PageItemNo && s < FMaxRecordsOnPage; ++s) recNoOnPage += Bit(Data(), s);
}

// ----- record manager -----------------------------------------------------------------------------
TNRDDiskRecordManager::TNRDDiskRecordManager(TNRDDiskPageManager* pageManager, TNRDBaseFieldManager* fieldManager,
                                             std::int32_t tableID)
    : FRecordPageIndex(std::make_unique<TNRDBTreeRecordPageIndex>(pageManager)), LPageManager(pageManager),
      LFieldManager(fieldManager), FTableID(tableID) {}

const TNRDRecordDecodePlan& TNRDDiskRecordManager::Plan() {
  // The decode plan is built on first use from the current field definitions. Init drops it, so a
  // new record layout gets a new plan.
  if (!FDecodePlan) FDecodePlan = std::make_unique<TNRDRecordDecodePlan>(LFieldManager->FFieldDefs);
  return *FDecodePlan;
}

TNRDDiskRecordManager::~TNRDDiskRecordManager() {
  // The scratch disk buffer is the only memory the manager frees itself; it comes from the global
  // memory manager.
  if (FTempDiskRecordBuffer != nullptr) GlobalMemoryManager().FreeAndNillMem(FTempDiskRecordBuffer);
}

void TNRDDiskRecordManager::Init(std::int32_t recordBufferSize, std::int32_t diskRecordBufferSize, std::int32_t) {
  FRecordBufferSize = recordBufferSize;
  FDiskRecordBufferSize = diskRecordBufferSize;
  FDecodePlan.reset();
  if (FTempDiskRecordBuffer != nullptr) GlobalMemoryManager().FreeAndNillMem(FTempDiskRecordBuffer);
  // The scratch buffer holds one record in disk layout; AddRecord and UpdateRecord encode into it,
  // and ReadSlot's fallback reads through it.
  FTempDiskRecordBuffer = static_cast<std::uint8_t*>(GlobalMemoryManager().AllocMem(diskRecordBufferSize));
  FMaxRecordsOnPage = RecordSlotsPerPage(LPageManager->PageDataSize(), diskRecordBufferSize);
  if (FMaxRecordsOnPage <= 0)
    throw ENRDException(20174,
                        "Cannot create table. Record is too large to fit in current database page. Please increase "
                        "page size of database file or decrease record size");
  // A slot number is 16 bits; 0xFFFF is never a slot.
  if (FMaxRecordsOnPage > 0xFFFF) FMaxRecordsOnPage = 0xFFFF;
  // The record page index needs the slot count to judge which pages still have room.
  FRecordPageIndex->FMaxRecordsOnPage = FMaxRecordsOnPage;
  FRecordCount = 0;
  // The table state starts at 0. Every add, update and delete raises it, and bitmaps and page
  // copies compare against it.
  FTableState = 0;
}

void TNRDDiskRecordManager::CreateRecordPageIndex() { FRecordPageIndex->CreateIndex(-2); }

void TNRDDiskRecordManager::LoadMetadata(TStream& stream) {
  std::uint8_t b[4];
  ReadDataFromStream(b, 4, stream, 20164);
  // The metadata is the 4-byte little-endian root page number of the record page index;
  // SaveMetadata writes the same 4 bytes.
  FRecordPageIndex->OpenIndex(static_cast<std::int32_t>(GetLE32(b)));
}

void TNRDDiskRecordManager::SaveMetadata(TStream& stream) const {
  std::uint8_t b[4];
  PutLE32(b, static_cast<std::uint32_t>(FRecordPageIndex->RootPageNo()));
  WriteDataToStream(b, 4, stream, 20164);
}

void TNRDDiskRecordManager::LoadMostUpdated(const std::uint8_t* buf, std::int32_t& offset) {
  // Table state, then record count, 4 bytes each, so offset advances by 8. SaveMostUpdated writes
  // the same order, and the two must stay in step.
  FTableState = static_cast<std::int32_t>(GetLE32(buf + offset));
  offset += 4;
  FRecordCount = static_cast<std::int64_t>(GetLE32(buf + offset));
  offset += 4;
}

void TNRDDiskRecordManager::SaveMostUpdated(std::uint8_t* buf, std::int32_t& offset) const {
  PutLE32(buf + offset, static_cast<std::uint32_t>(FTableState));
  offset += 4;
  PutLE32(buf + offset, static_cast<std::uint32_t>(FRecordCount));
  offset += 4;
}

void TNRDDiskRecordManager::RaisePageCheck(std::int32_t pageNo) const {
  // Always throws; it is used where a listed record page fails PagePasses, so a scan does not end
  // early as if complete.
  throw ENRDException(20296, "Record page %d of table %d fails its page check. Possible data corruption",
                      {pageNo, FTableID});
}

bool TNRDDiskRecordManager::PagePasses(TNRDPage* page) const {
  TNRDDatabaseFreeSpaceManager* fsm = LPageManager->FreeSpaceManager();
  // The header check is skipped while the free space manager suppresses header errors and for
  // database versions below 2.99.
  if (fsm != nullptr && fsm->SuppressDBHeaderErrors()) return true;
  if (LPageManager->DBHeader()->Version < 2.99) return true;
  const TNRDDiskPageHeader* h = page->PageHeader();
  // Otherwise the page must have a state in 0..0x7FFFFFFD, be a table record page, and belong to
  // this table.
  return h->State <= 0x7FFFFFFD && h->State >= 0 && h->PageType == ptTableRecord && h->ObjectID == FTableID;
}

void TNRDDiskRecordManager::Empty(std::int32_t sessionID) {
  std::int32_t pageNo = -1;
  std::vector<std::int32_t> pages;
  // Page numbers are collected before any is removed, so the walk through the index never steps
  // from a page that is already gone; each step continues from the last number collected.
  if (FRecordPageIndex->GetFirstRecordPage(sessionID, pageNo)) {
    do pages.push_back(pageNo);
    while (FRecordPageIndex->GetNextRecordPage(sessionID, pages.back(), pageNo));
  }
  for (std::int32_t p : pages) LPageManager->RemovePage(sessionID, p);
  FTableState = 0;
  // The index is emptied after its pages are removed, and the record count and table state go back
  // to 0.
  FRecordPageIndex->EmptyIndex(sessionID);
  FRecordCount = 0;
}

void TNRDDiskRecordManager::Delete(std::int32_t sessionID) {
  Empty(sessionID);
  // After Empty the index itself is dropped, so a new CreateRecordPageIndex or LoadMetadata is
  // needed before the manager is used again.
  FRecordPageIndex->DropIndex(sessionID);
}

bool TNRDDiskRecordManager::AddRecord(std::int32_t sessionID, void* recordBuffer, TNRDPageItemID& recordID) {
  try {
    std::int32_t pageNo = -1;
    TNRDPage* raw = nullptr;
    // The record page index's leaf that lists the page found with room stays taken until its
    // count has gone up, so that the count is written without taking the leaf a second time.
    TNRDBTreePage leaf = FRecordPageIndex->LeafHolder();
    std::int32_t entryNo = -1;
    // The index is asked for a page with room for one record; on success, leaf and entryNo point
    // at the page's entry.
    if (FRecordPageIndex->FindPageWithRoom(sessionID, 1, pageNo, leaf, entryNo)) {
      raw = LPageManager->GetPage(sessionID, pageNo, ptTableRecord, true);
    } else {
      // No page has room. The leaf is released and a new page is added, stamped with this table,
      // and given a zeroed slot bitmap so all slots read as free.
      leaf.Put();
      raw = LPageManager->AddPage(sessionID, ptTableRecord);
      raw->PageHeader()->ObjectID = FTableID;
      std::memset(raw->PageData(), 0, static_cast<std::size_t>((FMaxRecordsOnPage + 7) / 8));
    }
    PageRef page(*LPageManager, raw);
    // The memory record is converted to the disk layout before it is placed in a slot.
    Plan().Encode(recordBuffer, FTempDiskRecordBuffer);
    TNRDSmallRecordPage rp(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
    rp.AddRecord(FTempDiskRecordBuffer, recordID);
    // For a new page pageNo is still -1, so this path always runs for it. For a found page it runs
    // only if the taken entry cannot be raised in place.
    if (recordID.PageNo != pageNo || !FRecordPageIndex->AddToTakenEntry(leaf, entryNo, 1, pageNo)) {
      leaf.Put();
      FRecordPageIndex->AddRecord(sessionID, recordID.PageNo, 1);
    }
    // The counters rise only after the record and its index entry are both written.
    ++FRecordCount;
    ++FTableState;
    return true;
  } catch (const ENRDException&) {
    // The engine's own error says why (a page the full disk or a lock kept from being taken).
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

bool TNRDDiskRecordManager::UpdateRecord(std::int32_t sessionID, void* recordBuffer, const TNRDPageItemID& recordID) {
  PageRef page(*LPageManager, LPageManager->GetPage(sessionID, recordID.PageNo, ptTableRecord, true));
  Plan().Encode(recordBuffer, FTempDiskRecordBuffer);
  TNRDSmallRecordPage rp(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
  // An unused slot answers false without changing the table state; the record count is never
  // changed by an update.
  if (!rp.UpdateRecord(FTempDiskRecordBuffer, recordID)) return false;
  ++FTableState;
  return true;
}

bool TNRDDiskRecordManager::DeleteRecord(std::int32_t sessionID, TNRDPageItemID& recordID) {
  std::int64_t left = 0;
  {
    // The page is held only inside this block, so it is released before RemovePage may remove it.
    PageRef page(*LPageManager, LPageManager->GetPage(sessionID, recordID.PageNo, ptTableRecord, true));
    TNRDSmallRecordPage rp(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
    if (!rp.DeleteRecord(recordID)) return false;
    left = rp.GetRecordCount();
  }
  --FRecordCount;
  ++FTableState;
  // A page left with no records is removed; the index is then told the page's new count, 0 in that
  // case.
  if (left == 0) LPageManager->RemovePage(sessionID, recordID.PageNo);
  FRecordPageIndex->DeleteRecord(sessionID, recordID.PageNo, static_cast<std::int32_t>(left));
  return true;
}

// ----- the reader of one search ---------------------------------------------------------------------

// A copy of a record page's data area (slot bitmap and slots) taken under a table state.
class TNRDRecordPageCopy {
 public:
  void Take(const TNRDPage& page, std::int32_t tableState) {
    // The whole data area is copied, slot bitmap and slots, so later reads need neither the page
    // manager nor the page.
    Data.assign(page.PageData(), page.PageData() + page.PageDataSize());
    PageNo = page.PageNo();
    TableState = tableState;
  }
  std::vector<std::uint8_t> Data;
  std::int32_t PageNo = -1;
  std::int32_t TableState = 0;
};

// Reads through the record manager, and from a page copy while the reads stay on one page. A page
// is copied only when it is read twice in a row, so that reads that jump from page to page (records
// in the order of an index) cost no more than before. The copy is used only under the table state
// it was taken at: every change of a record changes that state.
class TNRDDiskRecordReader final : public TNRDRecordReader {
 public:
  TNRDDiskRecordReader(TNRDDiskRecordManager& records, std::int32_t sessionID)
      : TNRDRecordReader(records, sessionID), FManager(records), FPlan(records.LFieldManager->FFieldDefs),
        FSlots(records.FMaxRecordsOnPage), FSlotSize(records.FDiskRecordBufferSize),
        FDataOffset((records.FMaxRecordsOnPage + 7) / 8) {}

  void Read(TNRDNavigationInfo& nav) override {
    const bool onPage = !nav.FirstPosition && !nav.LastPosition;
    // The copy answers only for reads inside a page, on the copied page, under an unchanged table
    // state, and only when it holds the wanted slot.
    if (onPage && FCopy.PageNo != -1 && nav.RecordID.PageNo == FCopy.PageNo && FCopy.TableState == FManager.FTableState &&
        ReadFromCopy(nav))
      return;
    // A copy is asked for only on the second read in a row of the same page under the same state.
    // A read of page 7 after one of page 7 asks for a copy; a read of page 8 after page 7 does
    // not.
    const bool keep = onPage && nav.RecordID.PageNo == FLastPageNo && FLastTableState == FManager.FTableState;
    // The old copy is given up before the manager reads, because the read may fail or end on
    // another page.
    FCopy.PageNo = -1;
    FManager.ReadRecord(FSessionID, nav, keep ? &FCopy : nullptr);
    // A failed read forgets the last page, so the next read cannot ask for a copy.
    FLastPageNo = nav.GetRecordResult == grrOK ? nav.RecordID.PageNo : -1;
    FLastTableState = FManager.FTableState;
  }

 private:
  bool Used(std::int32_t slot) const {
    // The same bit layout as the page's slot bitmap, read from the copy.
    return slot >= 0 && slot < FSlots && ((FCopy.Data[static_cast<std::size_t>(slot >> 3)] >> (slot & 7)) & 1) != 0;
  }

  // The answer the record manager gives for a record of the copied page; false when the page
  // does not hold it (the record manager then looks further).
  bool ReadFromCopy(TNRDNavigationInfo& nav) {
    std::int32_t slot = -1;
    const std::int32_t at = nav.RecordID.PageItemNo;
    switch (nav.GetRecordMode) {
      case grmCurrent:
        // For the current record, only its own slot counts; a freed slot leaves the work to the
        // record manager.
        if (Used(at)) slot = at;
        break;
      case grmNext:
        // For the next record, only slots after the current one on the copied page are searched;
        // past the last used slot the manager moves to the next page.
        for (std::int32_t s = at + 1; s < FSlots; ++s)
          if (Used(s)) {
            slot = s;
            break;
          }
        break;
      case grmPrior:
        // The start is clamped to the slot count, as in GetPriorRecordID.
        for (std::int32_t s = std::min(at, FSlots) - 1; s >= 0; --s)
          if (Used(s)) {
            slot = s;
            break;
          }
        break;
    }
    if (slot < 0) return false;
    nav.RecordID.PageNo = FCopy.PageNo;
    nav.RecordID.PageItemNo = static_cast<std::uint16_t>(slot);
    // A read without a record buffer only moves the position; no decoding is done.
    if (nav.RecordBuffer != nullptr)
      FPlan.Decode(FCopy.Data.data() + FDataOffset + static_cast<std::int64_t>(slot) * FSlotSize, nav.RecordBuffer);
    nav.GetRecordResult = grrOK;
    nav.FirstPosition = false;
    nav.LastPosition = false;
    return true;
  }

  TNRDDiskRecordManager& FManager;
  TNRDRecordDecodePlan FPlan;
  std::int32_t FSlots, FSlotSize, FDataOffset;
  TNRDRecordPageCopy FCopy;
  std::int32_t FLastPageNo = -1;
  std::int32_t FLastTableState = 0;
};

std::unique_ptr<TNRDRecordReader> TNRDDiskRecordManager::CreateReader(std::int32_t sessionID) {
  // Multi-user databases and tables without slots get the base reader; otherwise reads go through
  // the page-copying reader.
  if (LPageManager->MultiUser() || FMaxRecordsOnPage <= 0) return TNRDBaseRecordManager::CreateReader(sessionID);
  return std::make_unique<TNRDDiskRecordReader>(*this, sessionID);
}

void TNRDDiskRecordManager::ReadSlot(const TNRDSmallRecordPage& rp, const TNRDPageItemID& id, TNRDNavigationInfo& nav,
                                     TNRDRecordPageCopy* keep) {
  nav.RecordID = id;
  if (nav.RecordBuffer != nullptr) {
    // The slot is decoded straight from the page. The scratch buffer and the field manager are
    // used only when RecordData gives null.
    if (const std::uint8_t* slot = rp.RecordData(id)) {
      Plan().Decode(slot, nav.RecordBuffer);
    } else {
      rp.GetRecordBuffer(id, FTempDiskRecordBuffer);
      LFieldManager->DiskRecordBufferToMemRecordBuffer(FTempDiskRecordBuffer, nav.RecordBuffer);
    }
  }
  // The copy is taken from the page the record was read from under the current table state, which
  // may be the next or prior page.
  if (keep != nullptr) keep->Take(*rp.Page(), FTableState);
  nav.GetRecordResult = grrOK;
  nav.FirstPosition = false;
  nav.LastPosition = false;
}

void TNRDDiskRecordManager::GetRecordBuffer(std::int32_t sessionID, TNRDNavigationInfo& nav) {
  // Plain reads never ask for a page copy.
  ReadRecord(sessionID, nav, nullptr);
}

void TNRDDiskRecordManager::ReadRecord(std::int32_t sessionID, TNRDNavigationInfo& nav, TNRDRecordPageCopy* keep) {
  // An empty table answers EOF for every mode, even at the first or last position.
  if (FRecordCount == 0) {
    nav.GetRecordResult = grrEOF;
    return;
  }
  auto readEdge = [&](bool first) {
    std::int32_t pageNo = -1;
    const bool found = first ? FRecordPageIndex->GetFirstRecordPage(sessionID, pageNo)
                             : FRecordPageIndex->GetLastRecordPage(sessionID, pageNo);
    // A table with records whose index lists no page answers grrError, and so does a listed edge
    // page that fails the check.
    if (!found) {
      nav.GetRecordResult = grrError;
      return;
    }
    PageRef page(*LPageManager, LPageManager->GetPage(sessionID, pageNo, ptTableRecord, true));
    if (!PagePasses(page.get())) {
      nav.GetRecordResult = grrError;
      return;
    }
    TNRDSmallRecordPage rp(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
    TNRDPageItemID id;
    if (first) rp.GetFirstRecordID(id);
    else rp.GetLastRecordID(id);
    ReadSlot(rp, id, nav, keep);
  };
  if (nav.FirstPosition) {
    // Before the first record only grmNext moves; grmPrior gives BOF and grmCurrent an error. The
    // last position mirrors this.
    if (nav.GetRecordMode == grmNext) readEdge(true);
    else nav.GetRecordResult = nav.GetRecordMode == grmPrior ? grrBOF : grrError;
    return;
  }
  if (nav.LastPosition) {
    if (nav.GetRecordMode == grmPrior) readEdge(false);
    else nav.GetRecordResult = nav.GetRecordMode == grmNext ? grrEOF : grrError;
    return;
  }
  const TNRDPageItemID cur = nav.RecordID;
  TNRDPage* raw = nullptr;
  try {
    // Any page type is accepted here, so a page reused for something else is read and then
    // rejected by PagePasses.
    raw = LPageManager->GetPage(sessionID, cur.PageNo, AnyPageType, true);
  } catch (const ENRDException&) {
    raw = nullptr;  // a page that cannot be read is treated as a page that fails the check
  }
  if (raw == nullptr || !PagePasses(raw)) {
    // The page is released before the index lookup, which may throw.
    if (raw != nullptr) LPageManager->PutPage(raw);
    // A page the table's record page index still lists is damaged: a scan that ended here would
    // pass for a complete one. A page that is no longer listed was emptied and removed meanwhile.
    TNRDKeyPath listed;
    // A page still listed in the index throws 20296. An unlisted one was emptied and removed, so
    // grmNext ends at EOF and grmPrior restarts from the last record.
    if (FRecordPageIndex->FindPageEntry(sessionID, cur.PageNo, listed)) RaisePageCheck(cur.PageNo);
    if (nav.GetRecordMode == grmNext) nav.GetRecordResult = grrEOF;
    else if (nav.GetRecordMode == grmPrior) readEdge(false);
    else nav.GetRecordResult = grrError;
    return;
  }
  PageRef page(*LPageManager, raw);
  TNRDSmallRecordPage rp(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
  switch (nav.GetRecordMode) {
    case grmCurrent:
      if (rp.IsSlotUsed(cur.PageItemNo)) ReadSlot(rp, cur, nav, keep);
      else nav.GetRecordResult = grrError;
      return;
    case grmNext: {
      TNRDPageItemID id = cur;
      if (rp.GetNextRecordID(id)) {
        ReadSlot(rp, id, nav, keep);
        return;
      }
      std::int32_t next = -1;
      // When no later slot is on the page, the index names the next record page; a missing one
      // means EOF.
      if (!FRecordPageIndex->GetNextRecordPage(sessionID, cur.PageNo, next)) {
        nav.GetRecordResult = grrEOF;
        return;
      }
      PageRef np(*LPageManager, LPageManager->GetPage(sessionID, next, ptTableRecord, true));
      // A neighbour page that fails the check throws at once instead of ending the scan.
      if (!PagePasses(np.get())) RaisePageCheck(next);
      TNRDSmallRecordPage nrp(np.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
      nrp.GetFirstRecordID(id);
      ReadSlot(nrp, id, nav, keep);
      return;
    }
    case grmPrior: {
      TNRDPageItemID id = cur;
      if (rp.GetPriorRecordID(id)) {
        ReadSlot(rp, id, nav, keep);
        return;
      }
      std::int32_t prior = -1;
      if (!FRecordPageIndex->GetPriorRecordPage(sessionID, cur.PageNo, prior)) {
        // No earlier page means the current record was the table's first, so the answer is BOF.
        nav.GetRecordResult = grrBOF;
        return;
      }
      PageRef pp(*LPageManager, LPageManager->GetPage(sessionID, prior, ptTableRecord, true));
      if (!PagePasses(pp.get())) RaisePageCheck(prior);
      TNRDSmallRecordPage prp(pp.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
      prp.GetLastRecordID(id);
      ReadSlot(prp, id, nav, keep);
      return;
    }
  }
}

std::int32_t TNRDDiskRecordManager::CompareRecordID(const TNRDPageItemID& a, const TNRDPageItemID& b) {
  // Records order by page number, then slot, which is the order ReadRecord walks them.
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  if (a.PageItemNo != b.PageItemNo) return a.PageItemNo < b.PageItemNo ? -1 : 1;
  return 0;
}

// The answer is half the record count whatever record is given.
std::int64_t TNRDDiskRecordManager::GetApproximateRecNo(std::int32_t, const TNRDPageItemID&) { return FRecordCount / 2; }

void TNRDDiskRecordManager::SetRecNo(std::int32_t sessionID, std::int64_t recNo, TNRDPageItemID& recordID) {
  std::int32_t pageNo = -1, onPage = 0;
  // RecNo is 1-based and the index works 0-based; it gives the page and the record's rank on it,
  // which GetRecordID turns into a slot.
  FRecordPageIndex->GetRecordByRecNo(sessionID, recNo - 1, pageNo, onPage);
  PageRef page(*LPageManager, LPageManager->GetPage(sessionID, pageNo, ptTableRecord, true));
  TNRDSmallRecordPage rp(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
  rp.GetRecordID(onPage, recordID);
}

void TNRDDiskRecordManager::GetRecNo(std::int32_t sessionID, const TNRDPageItemID& recordID, std::int64_t& recNo) {
  std::int32_t onPage = 0;
  {
    PageRef page(*LPageManager, LPageManager->GetPage(sessionID, recordID.PageNo, ptTableRecord, true));
    TNRDSmallRecordPage rp(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
    // The rank of the record among used slots on its page; the index adds the records of earlier
    // pages and answers a 0-based number, which is raised to 1-based.
    rp.GetRecNoOnPage(recordID, onPage);
  }
  FRecordPageIndex->GetRecNoByRecord(sessionID, recordID.PageNo, onPage, recNo);
  ++recNo;
}

void TNRDDiskRecordManager::RebuildRecordPageIndex(std::int32_t sessionID) {
  // The old index is replaced by a new one with the same slot count, and the record count is
  // rebuilt from the pages found.
  FRecordPageIndex = std::make_unique<TNRDBTreeRecordPageIndex>(LPageManager);
  FRecordPageIndex->FMaxRecordsOnPage = FMaxRecordsOnPage;
  FRecordPageIndex->CreateIndex(sessionID);
  FRecordCount = 0;
  TNRDDatabaseFreeSpaceManager* fsm = LPageManager->FreeSpaceManager();
  const std::int32_t count = LPageManager->GetPageCount();
  // Every page from 1 up is inspected; page 0 is skipped.
  for (std::int32_t p = 1; p < count; ++p) {
    TNRDPage* raw = nullptr;
    try {
      raw = LPageManager->GetPage(sessionID, p, ptTableRecord, true);
    } catch (const std::exception&) {
      // A page that cannot be read is left out of the index.
      continue;
    }
    try {
      // A page is taken only if it belongs to this table, passes the check and, when a free space
      // manager exists, is marked used in the PFS.
      if (raw->PageHeader()->ObjectID == FTableID && PagePasses(raw) &&
          (fsm == nullptr || fsm->GetPageUsageFromPFS(p))) {
        TNRDSmallRecordPage rp(raw, FDiskRecordBufferSize, FMaxRecordsOnPage);
        const std::int64_t n = rp.GetRecordCount();
        // Pages without records are not listed, matching DeleteRecord, which removes a page once
        // it is empty.
        if (n > 0) {
          FRecordPageIndex->AddRecord(sessionID, p, static_cast<std::int32_t>(n));
          FRecordCount += n;
        }
      }
    } catch (const std::exception&) {
    }
    // Errors on release are swallowed so one bad page does not stop the rebuild.
    try {
      LPageManager->PutPage(raw);
    } catch (...) {
    }
  }
}

void TNRDDiskRecordManager::ValidateRecordPageIndex(std::int32_t sessionID) {
  // The record count goes to Validate as its low 32 bits, read unsigned, the same width
  // SaveMostUpdated stores.
  FRecordPageIndex->Validate(sessionID, static_cast<std::int64_t>(static_cast<std::uint32_t>(FRecordCount)));
}

}  // namespace nrd
