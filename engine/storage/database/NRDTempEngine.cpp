// The temporary engine: record manager, page manager, table and database objects of "TEMP".
#include "engine/storage/database/NRDTempEngine.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/storage/records/NRDConstraints.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/database/NRDEngineShared.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/tables/NRDIndexManager.h"

namespace nrd {

namespace {
// Size of every page this engine handles, in memory or in the temporary file; a file page N starts
// at byte N * 4096.
constexpr std::int32_t kTempPageSize = 4096;
constexpr std::int64_t kMaxBlock = 2147483647LL;  // the memory manager's largest block
// Bytes of the descriptor that heads each BLOB value in the BLOB stream: NumBlocks i32 at 0,
// uncompressed size i64 at 4, stored size i64 at 12.
constexpr std::int32_t kPartialDescriptorSize = 20;

std::string PositionText() {
  return "Cannot set stream position to %d. Position = %d, Size = %d";
}
// The seek must land exactly on the position asked for; otherwise the caller's error code is
// raised with the wanted position, the stream's current position and its size.
void SeekOrRaise(TStream& s, std::int64_t position, int code) {
  if (s.Seek(position, TSeekOrigin::soBeginning) != position)
    throw ENRDException(code, PositionText(), {position, static_cast<std::int64_t>(s.Position()), s.Size()});
}
}  // namespace

// A temporary record ID carries only the record number, as 8 little-endian bytes, so IDs follow
// insertion order and TemporaryRecordNo gets the number back unchanged.
TNRDPageItemID TemporaryRecordID(std::int64_t recordNo) {
  std::uint8_t b[8];
  PutLE64(b, static_cast<std::uint64_t>(recordNo));
  return TNRDPageItemID::Decode(b);
}

std::int64_t TemporaryRecordNo(const TNRDPageItemID& recordID) {
  // Starts from zeros, so any byte Encode leaves unwritten reads as zero in the number.
  std::uint8_t b[8] = {0};
  recordID.Encode(b);
  return static_cast<std::int64_t>(GetLE64(b));
}

// Default memory budget, a tenth of the memory manager's free memory; the record cache and the
// memory page count are both derived from it when no explicit budget is given.
std::int64_t TemporaryMemoryBudget() { return GlobalMemoryManager().GetFreeMemorySize() / 10; }

// ----- record manager -----------------------------------------------------------------------------
TNRDTemporaryRecordManager::TNRDTemporaryRecordManager(std::int32_t recordBufferSize, std::int32_t recordsPerPage,
                                                       std::int32_t allocRecordsBy, bool disableTempFiles,
                                                       std::int64_t maxCachedRecordCount)
    : FRecordsPerPage(recordsPerPage > 0 ? recordsPerPage : 1),
      FAllocRecordsBy(allocRecordsBy > 0 ? allocRecordsBy : 1000),
      FDisableTempFiles(disableTempFiles) {
  // The record size divides every budget below, so zero or a negative size is refused here.
  if (recordBufferSize <= 0) throw ENRDException(10124, "Invalid record size = %d", {recordBufferSize});
  FRecordBufferSize = recordBufferSize;
  // One spill page holds FRecordsPerPage records; for example 10 records of 200 bytes make a
  // 2000-byte page.
  FPageSize = static_cast<std::int64_t>(FRecordsPerPage) * recordBufferSize;
  // The budget is kept to what one cache block can hold.
  const std::int64_t budget = maxCachedRecordCount >= 0 ? maxCachedRecordCount : TemporaryMemoryBudget() / recordBufferSize;
  // For 200-byte records the cap is 2147483647 / 200 = 10,737,418 records, so the 500,000 of the
  // example stays.
  FMaxCachedRecordCount = std::min(budget, kMaxBlock / recordBufferSize);
  if (FPageSize > kMaxBlock) throw ENRDException(10124, "Invalid record size = %d", {recordBufferSize});
  // The write buffer for records past the cache, allocated once and freed in the destructor.
  FTempPage = static_cast<std::uint8_t*>(GlobalMemoryManager().GetMem(FPageSize));
  // Blocks of a few hundred KB, or of the growth step where that is larger.
  constexpr std::int64_t kCacheBlockBytes = 256 * 1024;
  // For example, 200-byte records give 262144 / 200 = 1310 records a block, above a growth step of
  // 1000; 1000-byte records give 262, so the step of 1000 wins.
  FRecordsPerBlock = std::max<std::int64_t>(FAllocRecordsBy, kCacheBlockBytes / recordBufferSize);
  // At least one record a block, and no block larger than the memory manager can hand out.
  FRecordsPerBlock = std::max<std::int64_t>(1, std::min(FRecordsPerBlock, kMaxBlock / recordBufferSize));
}

TNRDTemporaryRecordManager::~TNRDTemporaryRecordManager() {
  // Frees the cache blocks and drops the temporary file before the write buffer goes.
  Empty(-2);
  if (FTempPage != nullptr) GlobalMemoryManager().FreeAndNillMem(FTempPage);
}

void TNRDTemporaryRecordManager::Empty(std::int32_t) {
  FRecordCount = 0;
  FCachedRecordCount = 0;
  FAllocatedRecordCount = 0;
  FTempPageRecordCount = 0;
  // FreeAndNillMem clears each pointer, so the vector never holds a freed block, even briefly.
  for (std::uint8_t*& block : FCacheBlocks) GlobalMemoryManager().FreeAndNillMem(block);
  FCacheBlocks.clear();
  // Closes the spill file; the next record past the cache opens a new one through CreateTemporary.
  FTempPageFile.reset();
}

void TNRDTemporaryRecordManager::FlushWriteBuffer() {
  // Nothing buffered: no seek, no write, and no spill file is needed.
  if (FTempPageRecordCount == 0) return;
  if (FTempPageRecordCount > FRecordsPerPage)
    throw ENRDException(10126, "Invalid record count = %d. Limit is %d", {FTempPageRecordCount, FRecordsPerPage});
  // Buffered records are the last FTempPageRecordCount of FRecordCount, and the file starts at
  // record FMaxCachedRecordCount; with 100 cached, record 100 buffered and FRecordCount 101, the
  // offset is (101 - 100 - 1) * size = 0.
  const std::int64_t position = (FRecordCount - FMaxCachedRecordCount - FTempPageRecordCount) * FRecordBufferSize;
  SeekOrRaise(*FTempPageFile, position, 10128);
  const std::int32_t bytes = FTempPageRecordCount * FRecordBufferSize;
  if (FTempPageFile->Write(FTempPage, bytes) != bytes) throw ENRDException(10125, "Error writing to stream");
  // Cleared only after a full write, so a failed write keeps the records buffered.
  FTempPageRecordCount = 0;
}

// Records are appended only: the new ID is always the current record count, and the cache fills
// before anything goes to the spill file.
bool TNRDTemporaryRecordManager::AddRecord(std::int32_t, void* recordBuffer, TNRDPageItemID& recordID) {
  try {
    // The cache holds the records up to the budget (with temporary files) or what one block of the
    // memory manager could; its last block is cut to that limit.
    const std::int64_t limit = FDisableTempFiles ? kMaxBlock / FRecordBufferSize : FMaxCachedRecordCount;
    // A block allocated earlier still has free slots.
    bool toCache = FCachedRecordCount < FAllocatedRecordCount;
    if (!toCache && FCachedRecordCount < limit) {
      // The last block is cut to the limit: with a limit of 2500, 1000 records a block and 2000
      // allocated, it gets 500 slots.
      const std::int64_t records = std::min(FRecordsPerBlock, limit - FAllocatedRecordCount);
      // Reserving first means push_back needs no allocation after GetMem succeeds, so the new
      // block always ends up in the vector.
      FCacheBlocks.reserve(FCacheBlocks.size() + 1);
      FCacheBlocks.push_back(static_cast<std::uint8_t*>(GlobalMemoryManager().GetMem(records * FRecordBufferSize)));
      FAllocatedRecordCount += records;
      toCache = true;
    }
    // Cache full and no spill file allowed: the record is refused and nothing changes.
    if (!toCache && FDisableTempFiles) return false;
    if (toCache) {
      std::memcpy(CachedRecord(FRecordCount), recordBuffer, static_cast<std::size_t>(FRecordBufferSize));
      ++FCachedRecordCount;
    } else {
      if (!FTempPageFile) FTempPageFile.reset(TNRDFileStream::CreateTemporary());
      // Whatever the page holds is written out before the new record goes into it, so the file
      // always holds every spilled record except the newest.
      FlushWriteBuffer();
      std::memcpy(FTempPage + static_cast<std::int64_t>(FTempPageRecordCount) * FRecordBufferSize, recordBuffer,
                  static_cast<std::size_t>(FRecordBufferSize));
      ++FTempPageRecordCount;
    }
    // The ID is the record's number, taken before the count grows; record numbers start at 0.
    recordID = TemporaryRecordID(FRecordCount);
    ++FRecordCount;
    // Counts changes to the table, one per stored record.
    ++FTableState;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Temporary tables are append-only: updates and deletes are always reported as failed.
bool TNRDTemporaryRecordManager::UpdateRecord(std::int32_t, void*, const TNRDPageItemID&) { return false; }
bool TNRDTemporaryRecordManager::DeleteRecord(std::int32_t, TNRDPageItemID&) { return false; }

void TNRDTemporaryRecordManager::ReadRecord(std::int64_t n, void* buffer) {
  // Record numbers below the cache limit, or all of them when spilling is off, come from the
  // cache.
  if (FDisableTempFiles || n < FMaxCachedRecordCount) {
    // A number the cache has not reached yet, or a negative one, is an error, not a read of an
    // empty slot.
    if (n < 0 || n >= FCachedRecordCount) throw ENRDException(10127, "Error retrieving record");
    std::memcpy(buffer, CachedRecord(n), static_cast<std::size_t>(FRecordBufferSize));
    return;
  }
  if (!FTempPageFile) throw ENRDException(10127, "Error retrieving record");
  // Writes out the buffered record first, so the file read below also sees the newest record.
  FlushWriteBuffer();
  // Spilled record n lies at (n - FMaxCachedRecordCount) * size; with 100 cached records and
  // 200-byte records, record 103 is at offset 600.
  const std::int64_t position = (n - FMaxCachedRecordCount) * FRecordBufferSize;
  SeekOrRaise(*FTempPageFile, position, 10129);
  const std::int32_t got = FTempPageFile->Read(buffer, FRecordBufferSize);
  if (got != FRecordBufferSize)
    throw ENRDException(10130, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {position, FTempPageFile->Size(), static_cast<std::int64_t>(FRecordBufferSize),
                         static_cast<std::int64_t>(got)});
}

void TNRDTemporaryRecordManager::GetRecordBuffer(std::int32_t, TNRDNavigationInfo& nav) {
  std::int64_t n = -1;
  TNRDGetRecordResult result = grrOK;
  // An empty table gives EOF in every mode, even from the first position.
  if (FRecordCount == 0) {
    result = grrEOF;
  } else if (nav.FirstPosition) {
    // From before the first record only Next moves; Prior gives BOF and Current is an error.
    if (nav.GetRecordMode == grmNext) n = 0;
    else result = nav.GetRecordMode == grmPrior ? grrBOF : grrError;
  } else if (nav.LastPosition) {
    // From after the last record only Prior moves, to the last one; Next gives EOF and Current is
    // an error.
    if (nav.GetRecordMode == grmPrior) n = FRecordCount - 1;
    else result = nav.GetRecordMode == grmNext ? grrEOF : grrError;
  } else {
    const std::int64_t cur = TemporaryRecordNo(nav.RecordID);
    switch (nav.GetRecordMode) {
      case grmCurrent:
        if (cur < 0 || cur >= FRecordCount) result = grrError;
        else n = cur;
        break;
      case grmNext:
        // Next from the last record, or from a number past it, gives EOF.
        if (cur >= FRecordCount - 1) result = grrEOF;
        else n = cur + 1;
        break;
      case grmPrior:
        if (cur < 1) result = grrBOF;
        else n = std::min(cur, FRecordCount) - 1;
        break;
    }
  }
  nav.GetRecordResult = result;
  // On any result but OK, the position and flags of nav stay as they were.
  if (result != grrOK) return;
  // A null buffer moves the position without copying the record.
  if (nav.RecordBuffer != nullptr) ReadRecord(n, nav.RecordBuffer);
  nav.RecordID = TemporaryRecordID(n);
  nav.FirstPosition = false;
  nav.LastPosition = false;
}

std::int32_t TNRDTemporaryRecordManager::CompareRecordID(const TNRDPageItemID& a, const TNRDPageItemID& b) {
  const std::int64_t x = TemporaryRecordNo(a), y = TemporaryRecordNo(b);
  // Order of IDs is order of record numbers, which is insertion order.
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::int64_t TNRDTemporaryRecordManager::GetApproximateRecNo(std::int32_t, const TNRDPageItemID& recordID) {
  const std::int64_t n = TemporaryRecordNo(recordID);
  // Record numbers are 1-based for callers; an ID at or past the count gives -1.
  return n < FRecordCount ? n + 1 : -1;
}

// ----- page manager -------------------------------------------------------------------------------
TNRDTemporaryPageManager::TNRDTemporaryPageManager(bool disableTempFiles, std::int64_t maxMemoryPageCount)
    : FMaxMemoryPageCount(std::min<std::int64_t>(
          maxMemoryPageCount >= 0 ? maxMemoryPageCount : TemporaryMemoryBudget() / kTempPageSize,
          std::numeric_limits<std::int32_t>::max())),
      FMemoryPageManager(std::make_unique<TNRDMemoryPageManager>()),
      FDisableTempFiles(disableTempFiles) {
  // Pages are 4096 bytes both in the memory page manager and in the spill file.
  SetPageSizes(kTempPageSize, 0);
  FCacheCapacity = 256;
}

// The base frees the page objects; those of memory pages only borrow their blocks.
TNRDTemporaryPageManager::~TNRDTemporaryPageManager() = default;

void TNRDTemporaryPageManager::EnsureFile() {
  if (!FTempPageFile) FTempPageFile.reset(TNRDFileStream::CreateTemporary());
}

void TNRDTemporaryPageManager::InternalAddPage(TNRDPage* page) {
  // Once the memory page budget is used up and spilling is allowed, each new page gets the next
  // number after all allocated pages and lives in the temporary file.
  if (!FDisableTempFiles && FAllocatedPageCount >= FMaxMemoryPageCount) {
    EnsureFile();
    const std::int32_t pageNo = FAllocatedPageCount;
    ++FAllocatedPageCount;
    FAllocatedPageMap.SetSize(FAllocatedPageCount);
    ++FPageCount;
    FAllocatedPageMap.SetBit(pageNo, true);
    const std::int64_t need = static_cast<std::int64_t>(kTempPageSize) * FAllocatedPageCount;
    // The file grows by half again ahead of need: 10 pages need 40960 bytes, so it becomes 61440.
    if (FTempPageFile->Size() < need) FTempPageFile->SetSize(need + need / 2);
    page->SetPageNo(pageNo);
    // A file page owns a freshly allocated buffer instead of borrowing memory.
    page->SetPageBuffer(nullptr, true);
    page->AllocPageBuffer();
    return;
  }
  // Memory pages are numbered by the memory page manager; the allocated count and the bitmap are
  // then widened to cover that number.
  FMemoryPageManager->InternalAddPage(page);
  const std::int32_t pageNo = page->PageNo();
  if (FAllocatedPageCount < pageNo + 1) FAllocatedPageCount = pageNo + 1;
  if (FAllocatedPageMap.Size() < FAllocatedPageCount) FAllocatedPageMap.SetSize(FAllocatedPageCount);
  FAllocatedPageMap.SetBit(pageNo, true);
  ++FPageCount;
}

void TNRDTemporaryPageManager::InternalRemovePage(std::int32_t pageNo) {
  // An unknown or already freed page number is ignored, so a second removal changes nothing.
  if (pageNo < 0 || pageNo >= FAllocatedPageMap.Size() || !FAllocatedPageMap.GetBit(pageNo)) return;
  --FPageCount;
  FAllocatedPageMap.SetBit(pageNo, false);
  // A file page only loses its bit; its space in the file is not reused or shrunk.
  if (IsMemoryPage(pageNo)) FMemoryPageManager->InternalRemovePage(pageNo);
}

bool TNRDTemporaryPageManager::InternalReadPage(TNRDPage* page) {
  const std::int32_t pageNo = page->PageNo();
  if (pageNo < 0 || pageNo >= FAllocatedPageMap.Size() || !FAllocatedPageMap.GetBit(pageNo))
    throw ENRDException(10396, "Page allocation not released");
  // Memory pages are read by the memory page manager; only file pages are read from the stream
  // below.
  if (IsMemoryPage(pageNo)) return FMemoryPageManager->InternalReadPage(page);
  if (!FTempPageFile) throw ENRDException(30482, "Invalid pointer");
  // A file page needs a buffer of its own to read into; a missing or borrowed buffer is replaced.
  if (page->PageBuffer() == nullptr || !page->OwnBuffer()) {
    page->SetPageBuffer(nullptr, true);
    page->AllocPageBuffer();
  }
  SeekOrRaise(*FTempPageFile, static_cast<std::int64_t>(pageNo) * kTempPageSize, 10396);
  // A short read is reported as false, not raised.
  return FTempPageFile->Read(page->PageBuffer(), kTempPageSize) == kTempPageSize;
}

void TNRDTemporaryPageManager::InternalWritePage(TNRDPage* page) {
  const std::int32_t pageNo = page->PageNo();
  if (pageNo < 0 || pageNo >= FAllocatedPageMap.Size() || !FAllocatedPageMap.GetBit(pageNo))
    throw ENRDException(10397, "Page allocation not released");
  if (IsMemoryPage(pageNo)) {
    FMemoryPageManager->InternalWritePage(page);
    return;
  }
  // A write may be the first file access, so the file is created on demand here.
  EnsureFile();
  SeekOrRaise(*FTempPageFile, static_cast<std::int64_t>(pageNo) * kTempPageSize, 10397);
  if (FTempPageFile->Write(page->PageBuffer(), kTempPageSize) != kTempPageSize)
    throw ENRDException(10397, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                        {static_cast<std::int64_t>(pageNo) * kTempPageSize, FTempPageFile->Size(),
                         static_cast<std::int64_t>(kTempPageSize), static_cast<std::int64_t>(0)});
}

// ----- table --------------------------------------------------------------------------------------
TNRDTemporaryTableData::TNRDTemporaryTableData(TNRDDatabaseData* databaseData, std::int32_t recordsPerPage,
                                               std::int32_t allocRecordsBy)
    : TNRDTableData(databaseData), FRecordsPerPage(recordsPerPage), FAllocRecordsBy(allocRecordsBy) {}

TNRDTemporaryTableData::~TNRDTemporaryTableData() {
  try {
    // Errors during teardown are swallowed so the destructor always finishes; records go first,
    // then indexes, then pending page changes.
    if (FRecordManager) FRecordManager->Empty(-2);
    if (FIndexManager) FIndexManager->DropAllIndexes(-2);
    if (FPageManager != nullptr) FPageManager->ApplyChanges(-2);
  } catch (...) {
  }
  // Indexes are freed before records; index pages live on the page manager FOwnPageManager still
  // holds.
  FIndexManager.reset();
  FRecordManager.reset();
}

void TNRDTemporaryTableData::NewBLOBFile() {
  // With temporary files disabled the BLOB values stay in a memory stream; otherwise a temporary
  // stream holds them.
  if (FDisableTempFiles)
    FBLOBFile = std::make_unique<TNRDMemoryStream>(nullptr, 1048576);
  else
    FBLOBFile = std::make_unique<TNRDTemporaryStream>(false);
}

void TNRDTemporaryTableData::CreateRecordManager() {
  // FTestRecordBudget goes in as the cache limit; a negative value means the default budget.
  FRecordManager = std::make_unique<TNRDTemporaryRecordManager>(GetRecordBufferSize(), FRecordsPerPage,
                                                                FAllocRecordsBy, FDisableTempFiles, FTestRecordBudget);
}

void TNRDTemporaryTableData::InitFieldManager(TNRDFieldDefs& fieldDefs) { TNRDTableData::InitFieldManager(fieldDefs); }

void TNRDTemporaryTableData::InitIndexManager(TNRDIndexDefs& indexDefs) {
  TNRDTableDataLock lock(*this);
  FIndexManager = std::make_unique<TNRDBaseIndexManager>(this, nullptr);
  // Table indexes and a session's temporary indexes both use this table's own page manager.
  FIndexManager->FPageManager = FPageManager;
  // A session's temporary index (a sort or DISTINCT no index serves) lives on the same pages.
  FIndexManager->FTemporaryPageManager = FPageManager;
  TNRDTableData::InitIndexManager(indexDefs);
}

void TNRDTemporaryTableData::InitConstraintManager(TNRDConstraintDefs& constraintDefs) {
  TNRDTableDataLock lock(*this);
  FConstraintManager = std::make_unique<TNRDBaseConstraintManager>(this);
  TNRDTableData::InitConstraintManager(constraintDefs);
}

void TNRDTemporaryTableData::CreateTable(TNRDCursor* cursor, const TNRDFieldDefs& fieldDefs,
                                         const TNRDIndexDefs& indexDefs, const TNRDConstraintDefs& constraintDefs) {
  TNRDTableDataLock lock(*this);
  // A table without fields is refused before anything is replaced.
  if (fieldDefs.GetCount() == 0) throw ENRDException(10132, "Error creating table - no fields were specified");
  if (cursor != nullptr) {
    FTableName = cursor->TableName();
    // Must be read before the page manager is made, since the page manager's spilling depends on
    // it.
    FDisableTempFiles = cursor->DisableTempFiles();
  }
  // Whatever an earlier create left goes first: its indexes live on the old page manager.
  FIndexManager.reset();
  FRecordManager.reset();
  // FTestPageBudget is the memory page limit; a negative value means a tenth of free memory in
  // pages.
  FOwnPageManager = std::make_unique<TNRDTemporaryPageManager>(FDisableTempFiles, FTestPageBudget);
  // FPageManager is a plain pointer to the page manager FOwnPageManager owns.
  FPageManager = FOwnPageManager.get();
  InitManagers(fieldDefs, indexDefs, constraintDefs);
  if (cursor != nullptr) InitCursorRecordSize(*cursor);
  // A BLOB stream exists only while the table has BLOB fields; InternalCreateBlobStream and the
  // write paths raise without it.
  if (FFieldManager->BlobFieldsPresent()) NewBLOBFile();
  else FBLOBFile.reset();
  FIndexManager->CreateIndexesByIndexDefs(cursor);
  // Without a cursor there is no session, so changes are not applied here.
  if (cursor != nullptr) ApplyChanges(cursor->SessionID(), CursorInTransaction(cursor));
}

void TNRDTemporaryTableData::DeleteTable(TNRDCursor* cursor, bool designMode) {
  {
    TNRDTableDataLock lock(*this);
    TNRDTableData::DeleteTable(cursor, designMode);
    // In design mode with cursors still open, the table object survives.
    if (designMode && !FCursorList.empty()) return;
  }
  // Runs after the lock's scope has ended, so the lock never touches a deleted object.
  delete this;
}

void TNRDTemporaryTableData::EmptyTable(TNRDCursor*) {
  TNRDTableDataLock lock(*this);
  // Emptying gives the table a fresh BLOB stream, so that its values can be stored again.
  const bool blobs = FBLOBFile != nullptr;
  // The old BLOB stream goes before the records are emptied, and a new one is made only if the
  // table had one.
  FBLOBFile.reset();
  TNRDTableData::EmptyTable(nullptr);
  if (FRecordManager) FRecordManager->Empty(-2);
  if (blobs) NewBLOBFile();
  // Page changes from emptying are applied without a session.
  if (FPageManager != nullptr) FPageManager->ApplyChanges(-2);
}

void TNRDTemporaryTableData::OpenTable(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  if (cursor != nullptr) FTableName = cursor->TableName();
  TNRDTableData::OpenTable(cursor);
}

void TNRDTemporaryTableData::CloseTable(TNRDCursor* cursor) { TNRDTableData::CloseTable(cursor); }

std::int32_t TNRDTemporaryTableData::AddIndex(TNRDIndexDef& indexDef, TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  const std::int32_t id = TNRDTableData::AddIndex(indexDef, cursor);
  // Index changes are applied at once, with the cursor's session and transaction state.
  ApplyChanges(CursorSession(cursor), CursorInTransaction(cursor));
  return id;
}

void TNRDTemporaryTableData::DeleteIndex(std::int32_t indexID, TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  TNRDTableData::DeleteIndex(indexID, cursor);
  ApplyChanges(CursorSession(cursor), CursorInTransaction(cursor));
}

std::int64_t TNRDTemporaryTableData::GetBitmapRecordCount(std::int32_t) {
  // IDs are record numbers 0 to count - 1, so the bitmap needs exactly one bit for each record.
  return FRecordManager ? FRecordManager->FRecordCount : 0;
}
std::int64_t TNRDTemporaryTableData::RecordIDToBitmapRecNo(const TNRDPageItemID& recordID) {
  return TemporaryRecordNo(recordID);
}
TNRDPageItemID TNRDTemporaryTableData::BitmapRecNoToRecordID(std::int64_t bitNo) { return TemporaryRecordID(bitNo); }

// A BLOB field holds, at its memory offset, the 8-byte little-endian position of its value's
// descriptor in the BLOB stream.
std::int64_t TNRDTemporaryTableData::GetPosition(const void* recordBuffer, std::int32_t fieldNo) const {
  const TNRDFieldDef* f = FFieldManager->FFieldDefs.GetFieldDef(fieldNo);
  return static_cast<std::int64_t>(GetLE64(static_cast<const std::uint8_t*>(recordBuffer) + f->FMemoryOffset));
}

void TNRDTemporaryTableData::SetPosition(void* recordBuffer, std::int32_t fieldNo, std::int64_t position) const {
  const TNRDFieldDef* f = FFieldManager->FFieldDefs.GetFieldDef(fieldNo);
  PutLE64(static_cast<std::uint8_t*>(recordBuffer) + f->FMemoryOffset, static_cast<std::uint64_t>(position));
}

namespace {
// Message templates shared by the stream read and write errors below.
const char* kWriteText = "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
const char* kReadText = "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";

// Appends descriptor and bytes at the end of the BLOB stream; returns the descriptor's position.
std::int64_t AppendValue(TStream& file, std::int32_t numBlocks, std::int64_t uncompressed, const std::uint8_t* data,
                         std::int64_t size, int seekCode, int writeCode) {
  // Values are only ever appended; a new value never overwrites an old one, so the stream grows
  // with each write.
  const std::int64_t end = file.Size();
  SeekOrRaise(file, end, seekCode);
  std::uint8_t d[kPartialDescriptorSize];
  PutLE32(d, static_cast<std::uint32_t>(numBlocks));
  PutLE64(d + 4, static_cast<std::uint64_t>(uncompressed));
  PutLE64(d + 12, static_cast<std::uint64_t>(size));
  std::int32_t put = file.Write(d, kPartialDescriptorSize);
  // The value bytes are written only after a complete descriptor.
  if (put == kPartialDescriptorSize && size > 0) put += file.Write(data, static_cast<std::int32_t>(size));
  // Both parts must be written in full: a 100-byte value needs 120 bytes.
  if (put != kPartialDescriptorSize + size)
    throw ENRDException(writeCode, kWriteText, {end, file.Size(), kPartialDescriptorSize + size, static_cast<std::int64_t>(put)});
  return end;
}

// Reads the descriptor at a position: numBlocks, uncompressed size and stored size.
void ReadDescriptor(TStream& file, std::int64_t position, std::int32_t& numBlocks, std::int64_t& uncompressed,
                    std::int64_t& size, int seekCode, int readCode) {
  SeekOrRaise(file, position, seekCode);
  std::uint8_t d[kPartialDescriptorSize];
  // Leaves the stream just past the descriptor, where callers read the value's bytes next.
  const std::int32_t got = file.Read(d, kPartialDescriptorSize);
  numBlocks = static_cast<std::int32_t>(GetLE32(d));
  uncompressed = static_cast<std::int64_t>(GetLE64(d + 4));
  size = static_cast<std::int64_t>(GetLE64(d + 12));
  // A damaged position or descriptor is refused before anything is allocated from it.
  if (got != kPartialDescriptorSize || size < 0 || size > file.Size() - position - kPartialDescriptorSize ||
      size > 2147483647LL)
    throw ENRDException(readCode, kReadText, {position, file.Size(), static_cast<std::int64_t>(kPartialDescriptorSize),
                                              static_cast<std::int64_t>(got)});
}
}  // namespace

void TNRDTemporaryTableData::WriteBLOBFieldToRecordBuffer(TNRDCursor* cursor, std::int32_t fieldNo,
                                                          TNRDStream* blobStream) {
  TNRDTableDataLock lock(*this);
  if (!FBLOBFile) throw ENRDException(10144, "Nil pointer occured");
  // An unmodified stream leaves the field and the BLOB stream as they are.
  if (!BLOBStreamModified(blobStream)) return;
  TNRDCompressedBLOBStream* c = CompressedStreamOf(blobStream);
  if (c == nullptr) throw ENRDException(10144, "Nil pointer occured");
  void* record = cursor->CurrentRecordBuffer();
  // An empty value makes the field NULL and appends nothing.
  if (c->Size() == 0) {
    SetFieldNull(record, fieldNo, true);
    return;
  }
  TStream& host = c->CompressedStream();
  const std::int64_t size = host.Size();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // The whole compressed form is copied out, from its start.
  host.SetPosition(0);
  if (size > 0 && host.Read(bytes.data(), static_cast<std::int32_t>(size)) != size)
    throw ENRDException(10145, kReadText, {static_cast<std::int64_t>(0), size, size, static_cast<std::int64_t>(0)});
  // Stored in the form the compressed stream already holds, with its block count and uncompressed
  // size in the descriptor.
  const std::int64_t pos = AppendValue(*FBLOBFile, static_cast<std::int32_t>(c->BLOBDescriptor().NumBlocks),
                                       c->BLOBDescriptor().UncompressedSize, bytes.data(), size, 10422, 10145);
  // The field now points at the new copy; an earlier value's bytes remain in the stream.
  SetPosition(record, fieldNo, pos);
  SetFieldNull(record, fieldNo, false);
}

TNRDStream* TNRDTemporaryTableData::InternalCreateBlobStream(TNRDCursor* cursor, bool toInsert, std::int32_t fieldNo,
                                                             TNRDBLOBOpenMode openMode) {
  TNRDTableDataLock lock(*this);
  if (!FBLOBFile) throw ENRDException(10140, "Nil pointer occured");
  TNRDBLOBDescriptor d = BLOBDescriptorForField(*FFieldManager->FFieldDefs.GetFieldDef(fieldNo), 10140);
  auto host = std::make_unique<TNRDTemporaryStream>(FDisableTempFiles);
  void* record = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  // A new empty value is used for inserts, write mode, no current record or a NULL field; only
  // otherwise is the stored value read.
  const bool create = toInsert || openMode == bomWrite || record == nullptr || IsFieldNull(record, fieldNo);
  if (!create) {
    std::int32_t numBlocks = 0;
    std::int64_t uncompressed = 0, size = 0;
    const std::int64_t pos = GetPosition(record, fieldNo);
    ReadDescriptor(*FBLOBFile, pos, numBlocks, uncompressed, size, 10141, 10142);
    // Only a value that fits the stream's memory limit is read straight into its memory.
    if (size > 0 && host->InMemory() && size <= host->MemoryLimit()) {
      // Read from the file straight into the stream's memory: no buffer in between.
      host->SetSize(size);
      if (FBLOBFile->Read(host->MemoryStream()->Buffer(), static_cast<std::int32_t>(size)) != size)
        throw ENRDException(10142, kReadText, {pos, FBLOBFile->Size(), size, static_cast<std::int64_t>(0)});
      host->SetPosition(0);
    } else if (size > 0) {
      // Not cleared first: every byte is read over.
      const auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
      if (FBLOBFile->Read(bytes.get(), static_cast<std::int32_t>(size)) != size)
        throw ENRDException(10142, kReadText, {pos, FBLOBFile->Size(), size, static_cast<std::int64_t>(0)});
      // Larger values go through a temporary buffer into the stream, which may spill them.
      WriteDataToStream(bytes.get(), static_cast<std::int32_t>(size), *host, 10142);
    }
    // The stream's descriptor takes the stored block count and uncompressed size.
    d.NumBlocks = numBlocks;
    d.UncompressedSize = uncompressed;
  }
  return new TNRDEngineBLOBStream(std::move(host), d, create, cursor, fieldNo, openMode);
}

void TNRDTemporaryTableData::GetDirectBlobData(TNRDCursor*, std::int32_t fieldNo, void* recordBuffer,
                                               TNRDBLOBDescriptor& d, void*& pBlobData) {
  TNRDTableDataLock lock(*this);
  // A NULL field, or a table without a BLOB stream, yields an empty descriptor and null data.
  d = TNRDBLOBDescriptor{};
  pBlobData = nullptr;
  if (IsFieldNull(recordBuffer, fieldNo) || !FBLOBFile) return;
  std::int32_t numBlocks = 0;
  std::int64_t uncompressed = 0, size = 0;
  ReadDescriptor(*FBLOBFile, GetPosition(recordBuffer, fieldNo), numBlocks, uncompressed, size, 10509, 10510);
  d.NumBlocks = numBlocks;
  d.UncompressedSize = uncompressed;
  d.StartPosition = size;  // the stored size travels in the descriptor's position
  if (size > 0) {
    // The caller gets memory from the global memory manager; FreeDirectBlobData releases it the
    // same way.
    pBlobData = GlobalMemoryManager().GetMem(size);
    if (FBLOBFile->Read(pBlobData, static_cast<std::int32_t>(size)) != size) {
      // On a short read the block is freed before raising, so the caller never receives it.
      GlobalMemoryManager().FreeAndNillMem(pBlobData);
      throw ENRDException(10510, kReadText, {static_cast<std::int64_t>(0), FBLOBFile->Size(), size, static_cast<std::int64_t>(0)});
    }
  }
}

void TNRDTemporaryTableData::SetDirectBlobData(TNRDCursor*, std::int32_t fieldNo, void* recordBuffer,
                                               TNRDBLOBDescriptor& d, void*& pBlobData) {
  TNRDTableDataLock lock(*this);
  if (!FBLOBFile) throw ENRDException(10506, "Nil pointer occured");
  // An uncompressed size of zero stands for an empty value: the field becomes NULL and nothing is
  // appended.
  if (d.UncompressedSize == 0) {
    SetFieldNull(recordBuffer, fieldNo, true);
    return;
  }
  // The stored size comes from StartPosition, as GetDirectBlobData hands it out.
  const std::int64_t pos = AppendValue(*FBLOBFile, static_cast<std::int32_t>(d.NumBlocks), d.UncompressedSize,
                                       static_cast<const std::uint8_t*>(pBlobData), d.StartPosition, 10507, 10508);
  SetPosition(recordBuffer, fieldNo, pos);
  SetFieldNull(recordBuffer, fieldNo, false);
}

void TNRDTemporaryTableData::FreeDirectBlobData(TNRDCursor*, std::int32_t, void*, TNRDBLOBDescriptor&,
                                                void*& pBlobData) {
  if (pBlobData != nullptr) GlobalMemoryManager().FreeAndNillMem(pBlobData);
}

bool TNRDTemporaryTableData::InsertRecord(TNRDCursor*& cursor) {
  TNRDTableDataLock lock(*this);
  if (!FRecordManager) throw ENRDException(10134, "Nil pointer occured");
  if (cursor == nullptr || cursor->CurrentRecordBuffer() == nullptr) throw ENRDException(10135, "Nil pointer occured");
  // Starts from the cursor's current record; AddRecord overwrites it only on success.
  TNRDPageItemID added = cursor->CurrentRecord();
  const bool stored = FRecordManager->AddRecord(cursor->SessionID(), cursor->CurrentRecordBuffer(), added);
  // Set even when the add fails, so the cursor keeps the ID AddRecord left.
  cursor->SetCurrentRecord(added);
  if (!stored) return false;
  // Only a stored record is made visible in the bitmap, added to the indexes and made current, in
  // that order, before changes are applied.
  ShowOrHideInBitmap(cursor, cursor->CurrentRecord());
  FIndexManager->InsertRecord(cursor);
  cursor->MoveToRecord(cursor->CurrentRecord());
  ApplyChanges(cursor->SessionID(), CursorInTransaction(cursor));
  return true;
}

bool TNRDTemporaryTableData::DeleteRecord(TNRDCursor*) { return false; }
bool TNRDTemporaryTableData::UpdateRecord(TNRDCursor*) { return false; }

void TNRDTemporaryTableData::InternalSetRecNo(TNRDCursor* cursor, std::int64_t recNo) {
  TNRDTableDataLock lock(*this);
  if (!FRecordManager) throw ENRDException(10136, "Nil pointer occured");
  // Record numbers are 1-based; anything below 2 maps to record 0: recNo 5 gives record 4, recNo 0
  // gives record 0.
  cursor->SetCurrentRecord(TemporaryRecordID(recNo < 2 ? 0 : recNo - 1));
}

std::int64_t TNRDTemporaryTableData::InternalGetRecNo(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  if (!FRecordManager) throw ENRDException(10137, "Nil pointer occured");
  // The ID's record number plus one, the inverse of InternalSetRecNo for numbers of 1 or more.
  return TemporaryRecordNo(cursor->CurrentRecord()) + 1;
}

std::int64_t TNRDTemporaryTableData::InternalGetRecordCount(TNRDCursor*) {
  TNRDTableDataLock lock(*this);
  if (!FRecordManager) throw ENRDException(10133, "Nil pointer occured");
  return FRecordManager->FRecordCount;
}

std::int64_t TNRDTemporaryTableData::LastAutoincValue(std::int32_t fieldNo, TNRDBaseSession* session) {
  TNRDTableDataLock lock(*this);
  return FFieldManager->GetLastAutoinc(session, fieldNo);
}

// ----- database -----------------------------------------------------------------------------------
TNRDTemporaryDatabaseData::TNRDTemporaryDatabaseData() { FDatabaseName = "TEMP"; }

TNRDTemporaryDatabaseData::~TNRDTemporaryDatabaseData() {
  // Each DeleteTable(nullptr, false) ends with the table deleting itself; if it throws, the object
  // is deleted here instead.
  while (!Tables().empty()) {
    TNRDTableData* t = Tables().back();
    try {
      t->DeleteTable(nullptr, false);
    } catch (...) {
      delete t;
    }
  }
}

TNRDTableData* TNRDTemporaryDatabaseData::CreateTableData(TNRDCursor* cursor) {
  TNRDDatabaseLock lock(*this);
  // Each table starts with ten records per spill page and a growth step of 1000 records.
  auto* t = new TNRDTemporaryTableData(this, 10, 1000);
  if (cursor != nullptr) t->FTableName = cursor->TableName();
  return t;
}

std::int32_t TNRDTemporaryDatabaseData::GetNewObjectId() {
  TNRDDatabaseLock lock(*this);
  // IDs start at 1 and rise by one under the database lock.
  return ++FLastObjectID;
}

}  // namespace nrd
