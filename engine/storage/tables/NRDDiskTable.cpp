// The disk table object.
#include "engine/storage/tables/NRDDiskTable.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/foundation/NRDStreams.h"
#include "engine/storage/records/NRDBlobPages.h"
#include "engine/storage/records/NRDConstraints.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/database/NRDEngineShared.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/tables/NRDIndexManager.h"
#include "engine/storage/file/NRDInternalFiles.h"
#include "engine/foundation/NRDFinally.h"
#include "engine/storage/locks/NRDLockManager.h"
#include "engine/storage/records/NRDRecordPages.h"
#include "engine/storage/records/NRDRowChangePlan.h"
#include "engine/storage/file/NRDSystemFiles.h"
#include "engine/storage/database/NRDTempEngine.h"

namespace nrd {

TNRDDiskTableData::TNRDDiskTableData(TNRDDiskDatabaseData* databaseData) : TNRDTableData(databaseData) {
  FPageManager = databaseData->DiskPageManager();
}

TNRDDiskTableData::~TNRDDiskTableData() { FreeManagers(); }

TNRDDiskDatabaseData& TNRDDiskTableData::Database() const { return *static_cast<TNRDDiskDatabaseData*>(FDatabaseData); }
TNRDDiskPageManager& TNRDDiskTableData::Pages() const { return *Database().DiskPageManager(); }
bool TNRDDiskTableData::MultiUser() const { return Database().FMultiUser; }
TNRDDiskRecordManager& TNRDDiskTableData::DiskRecords() const {
  return static_cast<TNRDDiskRecordManager&>(*FRecordManager);
}

void TNRDDiskTableData::FreeManagers() {
  MostUpdatedMayDiffer();
  FStanding = {};
  if (FMostUpdatedPending) {
    try {
      WritePending(FPendingSession);
    } catch (...) {
      // Only on a failure path or in the destructor: CloseTable writes it and reports failures.
    }
  }
  StopPendingWrites();
  if (FBlobManager) FBlobManager.reset();
  FIndexManager.reset();
  FRecordManager.reset();
  FConstraintManager.reset();
  FFieldManager.reset();
  FTemporaryPageManager.reset();
  FreeInternalFiles();
  FOpen = false;
}

// ----- managers -----------------------------------------------------------------------------------
void TNRDDiskTableData::CreateRecordManager() {
  if (!FFieldManager || FFieldManager->FFieldDefs.GetCount() == 0)
    throw ENRDException(20142, "Error creating table - no fields were specified");
  auto rm = std::make_unique<TNRDDiskRecordManager>(&Pages(), FFieldManager.get(), FTableID);
  rm->Init(FFieldManager->FFieldDefs.GetMemoryRecordBufferSize(), FFieldManager->FFieldDefs.GetDiskRecordBufferSize(),
           FFieldManager->FFieldDefs.GetCount());
  FRecordManager = std::move(rm);
}

void TNRDDiskTableData::InitFieldManager(TNRDFieldDefs& fieldDefs) {
  FFieldManager = std::make_unique<TNRDBaseFieldManager>(this);
  TNRDTableData::InitFieldManager(fieldDefs);
}

void TNRDDiskTableData::InitIndexManager(TNRDIndexDefs& indexDefs) {
  FTemporaryPageManager = std::make_unique<TNRDTemporaryPageManager>(FDisableTempFiles);
  FIndexManager = std::make_unique<TNRDBaseIndexManager>(this, FTemporaryPageManager.get());
  TNRDTableData::InitIndexManager(indexDefs);
}

void TNRDDiskTableData::InitConstraintManager(TNRDConstraintDefs& constraintDefs) {
  FConstraintManager = std::make_unique<TNRDBaseConstraintManager>(this);
  TNRDTableData::InitConstraintManager(constraintDefs);
}

void TNRDDiskTableData::ApplyChanges(std::int32_t sessionID, bool inTransaction) {
  TNRDTableData::ApplyChanges(sessionID, inTransaction);
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(sessionID);
  // Between record operations of a transaction: a transaction that has changed more pages than
  // memory should hold sends some of them to the file.
  if (inTransaction) Pages().SpillIfOverBudget(sessionID);
}

bool TNRDDiskTableData::BeginSpilledBatch(std::int32_t sessionID) {
  TNRDTableDataLock lock(*this);
  return Pages().BeginSpilledChanges(sessionID);
}

void TNRDDiskTableData::OnlyAppending(std::int32_t sessionID) {
  Pages().NarrowSpillBudget(sessionID, Pages().SpillBudget() / 16);
}

void TNRDDiskTableData::AfterRecordChange(TNRDCursor* cursor, std::int32_t sessionID) {
  if (!cursor->InBatchUpdate()) {
    ApplyChanges(sessionID, CursorInTransaction(cursor));
    return;
  }
  // A batch reaches the file as one change set, as a transaction does: once its changed pages pass
  // the budget they go to the file in parts too, so that a batch of any size (an INSERT ... SELECT
  // of a big table) holds no more of them in memory than a transaction would.
  Pages().SpillIfOverBudget(sessionID);
}

void TNRDDiskTableData::CancelChanges(std::int32_t sessionID, bool inTransaction) {
  TNRDTableData::CancelChanges(sessionID, inTransaction);
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(sessionID);
}

// ----- internal files -----------------------------------------------------------------------------
void TNRDDiskTableData::OpenInternalFiles(std::int32_t locksPage, std::int32_t metadataPage,
                                          std::int32_t mostUpdatedPage) {
  FTableLocksFile = std::make_unique<TNRDTableLocksFile>(&Pages());
  FTableLocksFile->OpenFile(locksPage);
  FTableMetadataFile = std::make_unique<TNRDInternalDBTransactedAccessFile>(&Pages(), ptTableMetaData);
  FTableMetadataFile->OpenFile(metadataPage);
  FTableMostUpdatedFile = std::make_unique<TNRDInternalDBTransactedAccessFile>(&Pages(), ptTableMostUpdated);
  FTableMostUpdatedFile->OpenFile(mostUpdatedPage);
}

void TNRDDiskTableData::DeleteInternalFiles() {
  if (FTableLocksFile && FTableLocksFile->IsOpen()) FTableLocksFile->DeleteFile();
  if (FTableMetadataFile) FTableMetadataFile->DeleteFile(-2, FTableMetadataFile->StartPageNo());
  if (FTableMostUpdatedFile) FTableMostUpdatedFile->DeleteFile(-2, FTableMostUpdatedFile->StartPageNo());
}

void TNRDDiskTableData::FreeInternalFiles() {
  FTableLocksFile.reset();
  FTableMetadataFile.reset();
  FTableMostUpdatedFile.reset();
}

// ----- metadata and most-updated data -------------------------------------------------------------
void TNRDDiskTableData::LoadMetadata(std::int32_t sessionID) {
  std::int32_t size = 0, plain = 0;
  TNRDCompressionAlgorithm alg = acaNone;
  bool changed = false;
  FTableMetadataFile->GetFileSize(sessionID, size, plain, alg, changed, true);
  TNRDMemoryStream stream;
  if (plain > 0) {
    stream.SetSize(plain);
    FTableMetadataFile->ReadFile(sessionID, stream.Buffer(), plain, true);
  }
  stream.SetPosition(0);
  FFieldManager->LoadMetadata(stream);
  FIndexManager->LoadMetadata(stream);
  FConstraintManager->LoadMetadata(stream);
  DiskRecords().LoadMetadata(stream);
  FBlobManager->LoadMetadata(stream);
}

void TNRDDiskTableData::SaveMetadata(std::int32_t sessionID) {
  TNRDMemoryStream stream;
  FFieldManager->SaveMetadata(stream);
  FIndexManager->SaveMetadata(stream);
  FConstraintManager->SaveMetadata(stream);
  DiskRecords().SaveMetadata(stream);
  FBlobManager->SaveMetadata(stream);
  FTableMetadataFile->WriteFile(sessionID, stream.Buffer(), static_cast<std::int32_t>(stream.Size()), acaZLIB, 1);
}

void TNRDDiskTableData::CheckStillListed() {
  std::int32_t tableID = -1, metadataPage = -1, mostUpdatedPage = -1, locksPage = -1;
  bool listed = true;
  try {
    Database().OpenTable(FTableName, tableID, metadataPage, mostUpdatedPage, locksPage);
  } catch (const ENRDException& e) {
    if (e.NativeError != 30396) throw;  // not listed
    listed = false;
  }
  if (!listed || tableID != FTableID || mostUpdatedPage != FTableMostUpdatedFile->StartPageNo())
    throw ENRDException(20362, "Table '%s' was changed by another program. Close the table and open it again",
                        {FTableName});
}

void TNRDDiskTableData::LoadMostUpdated(std::int32_t sessionID) {
  if (!FTableMostUpdatedFile) throw ENRDException(20176, "Pointer is nil");
  // Counters loaded again beside another process's writer: that writer committed since they were
  // read, and may have replaced the table itself.
  if (FOpen && !MultiUser() && Pages().BesideWriter()) CheckStillListed();
  // What is kept in memory is what the file is to hold: it goes there before the file is read.
  if (FMostUpdatedPending) WritePending(FPendingSession);
  if (MultiUser() && !WritersKeptOut(sessionID)) Pages().RecoverAbandonedChangeSet();
  TNRDDiskTablePagesCacheManager* cache = Pages().TablePagesCacheManager();
  const bool loaded = cache->GetIsMostUpdatedLoaded(sessionID, FTableID);
  std::int32_t size = 0, plain = 0;
  TNRDCompressionAlgorithm alg = acaNone;
  bool changed = false;
  FTableMostUpdatedFile->GetFileSize(sessionID, size, plain, alg, changed, !loaded);
  const std::int32_t expected = FFieldManager->MostUpdatedSize() + 8;
  if (plain < expected) throw ENRDException(20164, "Invalid table header data");
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(plain));
  FTableMostUpdatedFile->ReadFile(sessionID, buf.data(), plain, changed || !loaded);
  std::int32_t offset = 0;
  FFieldManager->LoadMostUpdated(buf.data(), plain, offset);
  if (offset + 8 > plain) throw ENRDException(20164, "Invalid table header data");
  DiskRecords().LoadMostUpdated(buf.data(), offset);
  FLastUsedTableState = DiskRecords().FTableState;
  cache->SetIsMostUpdatedLoaded(sessionID, FTableID, FLastUsedTableState);
  MostUpdatedMatchesFile(sessionID);
}

void TNRDDiskTableData::BuildMostUpdated(std::vector<std::uint8_t>& buf) const {
  const std::int32_t size = FFieldManager->MostUpdatedSize() + 8;
  if (size > (FFieldManager->FFieldDefs.GetCount() * 8 + 8) * 4 + 4)
    throw ENRDException(20164, "Invalid table header data");
  // Every byte is written below: a buffer of the size already (the kept one) is taken as it is.
  buf.resize(static_cast<std::size_t>(size));
  std::int32_t offset = 0;
  FFieldManager->SaveMostUpdated(buf.data(), size, offset);
  DiskRecords().SaveMostUpdated(buf.data(), offset);
}

void TNRDDiskTableData::SaveMostUpdated(std::int32_t sessionID) {
  // What is kept for another session goes first; what is kept for this one is superseded.
  if (FMostUpdatedPending && FPendingSession != sessionID) WritePending(FPendingSession);
  FMostUpdatedPending = false;
  std::vector<std::uint8_t> buf;
  BuildMostUpdated(buf);
  FTableMostUpdatedFile->WriteFile(sessionID, buf.data(), static_cast<std::int32_t>(buf.size()), acaNone, 0);
  FLastUsedTableState = DiskRecords().FTableState;
  MostUpdatedMatchesFile(sessionID);
}

void TNRDDiskTableData::SaveMostUpdatedAfterChange(std::int32_t sessionID, TNRDCursor* cursor) {
  if (MultiUser() || !(cursor->InBatchUpdate() || CursorInTransaction(cursor))) {
    SaveMostUpdated(sessionID);
    return;
  }
  if (FMostUpdatedPending && FPendingSession != sessionID) WritePending(FPendingSession);
  BuildMostUpdated(FPendingMostUpdated);
  if (FPendingWriterOf != &Pages()) {
    Pages().AddPendingWriter(this);
    FPendingWriterOf = &Pages();
  }
  FMostUpdatedPending = true;
  FPendingSession = sessionID;
  FPendingDiscards = Pages().SessionDiscardCount(sessionID);
  FLastUsedTableState = DiskRecords().FTableState;
  MostUpdatedMatchesFile(sessionID);
}

void TNRDDiskTableData::WritePending(std::int32_t sessionID) {
  TNRDTableDataLock lock(*this);
  if (!FMostUpdatedPending || sessionID != FPendingSession) return;
  FMostUpdatedPending = false;
  // Changes of the session dropped since: the kept data described them and goes with them.
  TNRDDiskPageManager* pm = Database().DiskPageManager();
  if (pm == nullptr || !FTableMostUpdatedFile || FPendingDiscards != pm->SessionDiscardCount(sessionID)) return;
  FTableMostUpdatedFile->WriteFile(sessionID, FPendingMostUpdated.data(),
                                   static_cast<std::int32_t>(FPendingMostUpdated.size()), acaNone, 0);
}

void TNRDDiskTableData::StopPendingWrites() noexcept {
  FMostUpdatedPending = false;
  if (FPendingWriterOf == nullptr) return;
  // Only the page manager that is still the database's can know this object.
  if (FPendingWriterOf == Database().DiskPageManager()) FPendingWriterOf->RemovePendingWriter(this);
  FPendingWriterOf = nullptr;
}

bool TNRDDiskTableData::MostUpdatedInMemoryHolds(std::int32_t sessionID) const {
  return FMostUpdatedKnown && FMostUpdatedSession == sessionID && FMostUpdatedDiscards == Pages().DiscardCount() &&
         !MultiUser();
}

void TNRDDiskTableData::MostUpdatedMatchesFile(std::int32_t sessionID) {
  FMostUpdatedKnown = true;
  FMostUpdatedSession = sessionID;
  FMostUpdatedDiscards = Pages().DiscardCount();
}

void TNRDDiskTableData::LoadMostUpdatedForInsert(std::int32_t sessionID) {
  TNRDTableDataLock lock(*this);
  if (!MostUpdatedInMemoryHolds(sessionID)) LoadMostUpdated(sessionID);
  MostUpdatedMayDiffer();
}

// ----- locks --------------------------------------------------------------------------------------
bool TNRDDiskTableData::LockTable(std::int32_t sessionID, TNRDLockType lockType, std::int32_t tryCount,
                                  std::int32_t delay, bool allowXIRWAfterSIRW) {
  if (!MultiUser()) {
    // The shared lock of a read (a statement holds it on each of its tables from its start to its
    // end): beside another process's writer it holds the file at one committed moment instead.
    if (lockType == ltS) BeginCommittedRead(sessionID);
    return true;
  }
  const bool keptOut = WritersKeptOut(sessionID);
  if (!Database().TableLockManager()->LockTable(sessionID, lockType, *FTableLocksFile, tryCount, delay, false,
                                                allowXIRWAfterSIRW))
    return false;
  // A writer that died while committing this table left its locks free and its journal behind.
  // A lock the session held already that keeps writers out was checked so when it was taken, and
  // no writer of this table has come since: the check (a look for the journal file) is spared to
  // every statement of a transaction after its first.
  try {
    if (!keptOut) Pages().RecoverAbandonedChangeSet();
  } catch (...) {
    Database().TableLockManager()->UnlockTable(sessionID, lockType, *FTableLocksFile, true, false);
    throw;
  }
  if (lockType == ltS) Pages().TablePagesCacheManager()->TableIsSLocked(sessionID, FTableID);
  if (lockType == ltRW) Pages().TablePagesCacheManager()->TableIsRWLocked(sessionID, FTableID);
  return true;
}

bool TNRDDiskTableData::WritersKeptOut(std::int32_t sessionID) const {
  return FTableLocksFile != nullptr && FTableLocksFile->IsOpen() &&
         Database().TableLockManager()->KeepsWritersOut(sessionID, *FTableLocksFile);
}

bool TNRDDiskTableData::UnlockTable(std::int32_t sessionID, TNRDLockType lockType, bool ignoreIfNoLock) {
  if (!MultiUser()) {
    if (lockType == ltS) EndCommittedRead();
    return true;
  }
  if (!Database().TableLockManager()->UnlockTable(sessionID, lockType, *FTableLocksFile, ignoreIfNoLock, false))
    return false;
  if (lockType == ltS) Pages().TablePagesCacheManager()->TableIsSUnlocked(sessionID, FTableID);
  if (lockType == ltRW) Pages().TablePagesCacheManager()->TableIsRWUnlocked(sessionID, FTableID);
  return true;
}

bool TNRDDiskTableData::LockRecord(std::int32_t sessionID, const TNRDPageItemID& recordID, std::int32_t tryCount,
                                   std::int32_t delay, const void* holder) {
  if (!MultiUser()) return true;
  return Database().TableLockManager()->LockRecord(sessionID, *FTableLocksFile, recordID, tryCount, delay, holder);
}

bool TNRDDiskTableData::UnlockRecord(std::int32_t sessionID, const TNRDPageItemID& recordID, const void* holder) {
  if (!MultiUser()) return true;
  return Database().TableLockManager()->UnlockRecord(sessionID, *FTableLocksFile, recordID, holder);
}

bool TNRDDiskTableData::IsRecordLocked(std::int32_t sessionID, const TNRDPageItemID& recordID, const void* holder) {
  if (!MultiUser()) return false;
  return Database().TableLockManager()->IsRecordLocked(sessionID, *FTableLocksFile, recordID, holder);
}

// ----- table operations ---------------------------------------------------------------------------
void TNRDDiskTableData::CreateTable(TNRDCursor* cursor, const TNRDFieldDefs& fieldDefs,
                                    const TNRDIndexDefs& indexDefs, const TNRDConstraintDefs& constraintDefs) {
  TNRDTableDataLock lock(*this);
  MostUpdatedMayDiffer();
  if (fieldDefs.GetCount() == 0) throw ENRDException(20128, "Error creating table - no fields were specified");
  if (cursor != nullptr) {
    FTableName = cursor->TableName();
    FDisableTempFiles = cursor->DisableTempFiles();
  }
  FTableID = Database().GetNewObjectId();
  Database().LockTables();
  Finally unlockTables([this] { Database().UnlockTables(); });
  try {
    {
      Finally freeAll([this] { FreeManagers(); });
      FTableLocksFile = std::make_unique<TNRDTableLocksFile>(&Pages());
      const std::int32_t locksPage = FTableLocksFile->CreateFile(Database().FMaxSessionCount);
      FTableMetadataFile = std::make_unique<TNRDInternalDBTransactedAccessFile>(&Pages(), ptTableMetaData);
      FTableMetadataFile->CreateFile(-2);
      FTableMostUpdatedFile = std::make_unique<TNRDInternalDBTransactedAccessFile>(&Pages(), ptTableMostUpdated);
      FTableMostUpdatedFile->CreateFile(-2);
      InitManagers(fieldDefs, indexDefs, constraintDefs);
      FBlobManager = std::make_unique<TNRDDiskBlobManager>(&Pages(), FFieldManager.get(), FRecordManager.get());
      SaveMostUpdated(-2);
      DiskRecords().CreateRecordPageIndex();
      if (FFieldManager->BlobFieldsPresent()) FBlobManager->CreateBlobPageIndex();
      FIndexManager->CreateIndexesByIndexDefs(nullptr);
      SaveMetadata(-2);
      Database().AddTable(FTableID, FTableName, FTableMetadataFile->StartPageNo(),
                          FTableMostUpdatedFile->StartPageNo(), locksPage);
    }
    Pages().ApplyChanges(-2);
  } catch (...) {
    try {
      Pages().CancelChanges(-2);
    } catch (...) {
    }
    throw;
  }
}

void TNRDDiskTableData::FirstOpen(TNRDCursor* cursor) {
  MostUpdatedMayDiffer();
  FDisableTempFiles = cursor != nullptr && cursor->DisableTempFiles();
  std::int32_t metadataPage = -1, mostUpdatedPage = -1, locksPage = -1;
  Database().OpenTable(FTableName, FTableID, metadataPage, mostUpdatedPage, locksPage);
  const std::int32_t sessionID = CursorSession(cursor);
  try {
    OpenInternalFiles(locksPage, metadataPage, mostUpdatedPage);
    FFieldManager = std::make_unique<TNRDBaseFieldManager>(this);
    FTemporaryPageManager = std::make_unique<TNRDTemporaryPageManager>(FDisableTempFiles);
    FIndexManager = std::make_unique<TNRDBaseIndexManager>(this, FTemporaryPageManager.get());
    FConstraintManager = std::make_unique<TNRDBaseConstraintManager>(this);
    FRecordManager =
        std::make_unique<TNRDDiskRecordManager>(&Pages(), FFieldManager.get(), FTableID);
    FBlobManager = std::make_unique<TNRDDiskBlobManager>(&Pages(), FFieldManager.get(), FRecordManager.get());
    LoadMetadata(sessionID);
    const TNRDFieldDefs& defs = FFieldManager->FFieldDefs;
    DiskRecords().Init(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize(), defs.GetCount());
    if (FIsRepairing) RepairLoad(sessionID);
    else LoadMostUpdated(sessionID);
    FExclusive = cursor != nullptr && cursor->Exclusive();
    FOpen = true;
  } catch (...) {
    FreeManagers();
    throw;
  }
}

void TNRDDiskTableData::RepairLoad(std::int32_t sessionID) {
  try {
    LoadMostUpdated(sessionID);
    DiskRecords().ValidateRecordPageIndex(sessionID);
  } catch (const std::exception&) {
    if (DiskRecords().DiskRecordBufferSize() >= Pages().PageDataSize())
      throw ENRDException(10512, "Cannot repair page index for large table. Table name: \"%s\"", {FTableName});
    DiskRecords().RebuildRecordPageIndex(sessionID);
    SaveMetadata(sessionID);
    FTableMostUpdatedFile->InitFileHeader(sessionID);
    SaveMostUpdated(sessionID);
    TNRDTableData::ApplyChanges(sessionID, false);
  }
}

void TNRDDiskTableData::OpenTable(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  // Beside another process's writer (a single-user read takes no lock that could fail); a multi-user
  // table's counters are loaded at its first open and under the locks of its reads.
  if (!MultiUser()) (void)ReadAsCommitted(CursorSession(cursor));
  const bool takeTablesLock = !FIsChangingTableList;
  if (takeTablesLock) Database().LockTables();
  Finally unlockTables([&] {
    if (takeTablesLock) Database().UnlockTables();
  });
  if (cursor != nullptr && cursor->Exclusive()) ReleaseIdleCursors(cursor);
  const bool othersOpen = std::any_of(FCursorList.begin(), FCursorList.end(), [&](TNRDCursor* c) { return c != cursor; });
  if (othersOpen && cursor != nullptr && cursor->Exclusive() && !FExclusive)
    throw ENRDException(20242, "Cannot access table '%s' in exclusive mode. Table is open by another cursors",
                        {FTableName});
  if (!FOpen) FirstOpen(cursor);
  TNRDTableData::OpenTable(cursor);
  const bool exclusive = cursor != nullptr && cursor->Exclusive();
  const std::int32_t sessionID = CursorSession(cursor);
  if (!LockTable(sessionID, exclusive ? ltX : ltIS, FOpenLockTries, 100, true)) {
    TNRDTableData::CloseTable(cursor);
    if (FCursorList.empty()) FreeManagers();
    if (exclusive)
      throw ENRDException(20208, "Cannot access table '%s' in exclusive mode. Table is open by another user",
                          {FTableName});
    throw ENRDException(20209, "Cannot open table '%s'. Table is locked", {FTableName});
  }
  if (cursor != nullptr) cursor->SetTableLockedByCursor(true);
}

void TNRDDiskTableData::CloseTable(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  if (std::find(FCursorList.begin(), FCursorList.end(), cursor) != FCursorList.end()) {
    if (FTableLocksFile && FTableLocksFile->IsOpen() && cursor != nullptr && cursor->TableLockedByCursor()) {
      UnlockTable(CursorSession(cursor), cursor->Exclusive() ? ltX : ltIS, false);
      cursor->SetTableLockedByCursor(false);
    }
    TNRDTableData::CloseTable(cursor);
  }
  if (FCursorList.empty()) {
    if (FMostUpdatedPending) WritePending(FPendingSession);
    FreeManagers();
  }
}

void TNRDDiskTableData::DeleteTable(TNRDCursor* cursor, bool designMode) {
  {
    TNRDTableDataLock lock(*this);
    if (!designMode) ReleaseIdleCursors(cursor);
    TNRDTableData::DeleteTable(cursor, designMode);
    Database().LockTables();
    Finally unlockTables([this] { Database().UnlockTables(); });
    FIsChangingTableList = true;
    Finally endChange([this] { FIsChangingTableList = false; });
    TNRDCursor scratch;
    TNRDCursor* c = cursor;
    if (c == nullptr) {
      scratch.SetTableName(FTableName);
      c = &scratch;
    }
    const bool oldExclusive = c->Exclusive();
    c->SetExclusive(true);
    Finally restore([&] { c->SetExclusive(oldExclusive); });
    // A table that another cursor or process holds is left as it is.
    OpenTable(c);
    std::optional<ENRDException> stepFailure;
    FMostUpdatedPending = false;  // the table goes, and its header data with it
    try {
      while (FIndexManager->FIndexDefs.GetCount() > 0)
        FIndexManager->DropIndex(-2, FIndexManager->FIndexDefs.GetIndexDef(0)->FObjectID);
      FBlobManager->Delete(-2);
      DiskRecords().Delete(-2);
      UnlockTable(CursorSession(c), ltX, true);
      c->SetTableLockedByCursor(false);
      DeleteInternalFiles();
    } catch (const ENRDException& e) {
      stepFailure = e;
    } catch (const std::exception& e) {
      stepFailure = ENRDException(30339, e.what());
    }
    if (c->TableLockedByCursor()) {
      UnlockTable(CursorSession(c), ltX, true);
      c->SetTableLockedByCursor(false);
    }
    CloseTable(c);
    Database().RemoveTable(FTableName);
    Pages().ApplyChanges(-2);
    if (stepFailure) throw *stepFailure;
    if (designMode && !FCursorList.empty()) return;
  }
  delete this;
}

void TNRDDiskTableData::EmptyTable(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  MostUpdatedMayDiffer();
  TNRDCursor scratch;
  TNRDCursor* c = cursor;
  if (c == nullptr) {
    scratch.SetTableName(FTableName);
    c = &scratch;
  }
  const bool oldExclusive = c->Exclusive();
  c->SetExclusive(true);
  Finally restore([&] { c->SetExclusive(oldExclusive); });
  OpenTable(c);
  Finally close([&] { CloseTable(c); });
  const std::int32_t sessionID = CursorSession(c);
  TNRDTableData::EmptyTable(c);
  FBlobManager->Empty(sessionID);
  DiskRecords().Empty(sessionID);
  if (FFieldManager->BlobFieldsPresent()) {
    // The index was emptied; it stays where the metadata says.
  }
  SaveMostUpdated(sessionID);
  ApplyChanges(sessionID, CursorInTransaction(c));
}

void TNRDDiskTableData::RenameTable(const std::string& newTableName, TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  Database().LockTables();
  Finally unlockTables([this] { Database().UnlockTables(); });
  TNRDCursor scratch;
  TNRDCursor* c = cursor;
  if (c == nullptr) {
    scratch.SetTableName(FTableName);
    c = &scratch;
  }
  const bool oldExclusive = c->Exclusive();
  c->SetExclusive(true);
  FIsChangingTableList = true;
  Finally restore([&] {
    c->SetExclusive(oldExclusive);
    FIsChangingTableList = false;
  });
  OpenTable(c);
  CloseTable(c);
  Database().RenameTable(FTableName, newTableName);
  Pages().ApplyChanges(-2);
  FTableName = newTableName.substr(0, 255);
}

void TNRDDiskTableData::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  TNRDTableDataLock lock(*this);
  ReleaseIdleCursors(nullptr);
  TNRDTableData::RenameField(fieldName, newFieldName);
  SaveMetadata(-2);
  Pages().ApplyChanges(-2);
}

std::int32_t TNRDDiskTableData::AddIndex(TNRDIndexDef& indexDef, TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  ReleaseIdleCursors(cursor);
  const std::int32_t id = TNRDTableData::AddIndex(indexDef, cursor);
  SaveMetadata(CursorSession(cursor));
  ApplyChanges(CursorSession(cursor), CursorInTransaction(cursor));
  return id;
}

void TNRDDiskTableData::DeleteIndex(std::int32_t indexID, TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  ReleaseIdleCursors(cursor);
  const TNRDIndexDef* def = FIndexManager->FIndexDefs.GetIndexDefByObjectId(indexID);
  const bool temporary = def != nullptr && def->FTemporary;
  TNRDTableData::DeleteIndex(indexID, cursor);
  if (cursor != nullptr) {
    if (!temporary) SaveMetadata(cursor->SessionID());
    ApplyChanges(cursor->SessionID(), CursorInTransaction(cursor));
  }
}

// ----- bitmaps ------------------------------------------------------------------------------------
std::int64_t TNRDDiskTableData::GetBitmapRecordCount(std::int32_t sessionID) {
  TNRDTableDataLock lock(*this);
  std::int32_t last = -1;
  if (!DiskRecords().RecordPageIndex().GetLastRecordPage(sessionID, last)) return 1;
  return (static_cast<std::int64_t>(last) + 1) * DiskRecords().MaxRecordsOnPage();
}

std::int64_t TNRDDiskTableData::RecordIDToBitmapRecNo(const TNRDPageItemID& recordID) {
  return static_cast<std::int64_t>(recordID.PageNo) * DiskRecords().MaxRecordsOnPage() + recordID.PageItemNo;
}

TNRDPageItemID TNRDDiskTableData::BitmapRecNoToRecordID(std::int64_t bitNo) {
  const std::int64_t m = DiskRecords().MaxRecordsOnPage();
  return TNRDPageItemID{static_cast<std::int32_t>(bitNo / m), static_cast<std::uint16_t>(bitNo % m)};
}

// ----- BLOB values --------------------------------------------------------------------------------
void TNRDDiskTableData::ClearBlobsCacheInRecordBuffer(void* buffer) { ClearBLOBFieldsInRecordBuffer(buffer); }

void TNRDDiskTableData::WriteBLOBFieldToRecordBuffer(TNRDCursor* cursor, std::int32_t fieldNo, TNRDStream* blobStream) {
  TNRDTableDataLock lock(*this);
  FBlobManager->CopyBlobFromStreamToRecordBuffer(cursor->CurrentRecordBuffer(), fieldNo, blobStream);
}

void TNRDDiskTableData::ClearBLOBFieldInRecordBuffer(void* recordBuffer, std::int32_t fieldNo) {
  TNRDTableDataLock lock(*this);
  if (FBlobManager) FBlobManager->ClearBlobInRecordBuffer(recordBuffer, fieldNo, false);
}

void TNRDDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(void* recordBuffer) {
  TNRDTableDataLock lock(*this);
  if (!FBlobManager || !FFieldManager->BlobFieldsPresent()) return;
  const TNRDFieldDefs& defs = FFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetFieldDef(i)->IsBlob()) FBlobManager->ClearBlobInRecordBuffer(recordBuffer, i, true);
}

TNRDStream* TNRDDiskTableData::InternalCreateBlobStream(TNRDCursor* cursor, bool toInsert, std::int32_t fieldNo,
                                                        TNRDBLOBOpenMode openMode) {
  TNRDTableDataLock lock(*this);
  TNRDBLOBDescriptor d = BLOBDescriptorForField(*FFieldManager->FFieldDefs.GetFieldDef(fieldNo), 20149);
  auto host = std::make_unique<TNRDTemporaryStream>(FDisableTempFiles);
  void* record = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  const bool create = openMode == bomWrite || record == nullptr || IsFieldNull(record, fieldNo);
  (void)toInsert;
  if (!create) {
    try {
      FBlobManager->CopyBlobFromRecordBufferToStream(CursorSession(cursor), record, fieldNo, d, *host);
      if (d.UncompressedSize < 0) throw ENRDException(20248, "Invalid blob field size");
    } catch (...) {
      FBlobManager->ClearBlobInRecordBuffer(record, fieldNo, true);
      throw;
    }
  }
  return new TNRDEngineBLOBStream(std::move(host), d, create, cursor, fieldNo, openMode);
}

void TNRDDiskTableData::GetDirectBlobData(TNRDCursor* cursor, std::int32_t fieldNo, void* recordBuffer,
                                          TNRDBLOBDescriptor& d, void*& pBlobData) {
  TNRDTableDataLock lock(*this);
  FBlobManager->GetDirectBlobInfoFromRecordBuffer(CursorSession(cursor), recordBuffer, fieldNo, d, pBlobData);
}

void TNRDDiskTableData::SetDirectBlobData(TNRDCursor* cursor, std::int32_t fieldNo, void* recordBuffer,
                                          TNRDBLOBDescriptor& d, void*& pBlobData) {
  TNRDTableDataLock lock(*this);
  FBlobManager->SetDirectBlobInfoFromRecordBuffer(CursorSession(cursor), recordBuffer, fieldNo, d, pBlobData);
}

void TNRDDiskTableData::FreeDirectBlobData(TNRDCursor*, std::int32_t fieldNo, void* recordBuffer,
                                           TNRDBLOBDescriptor&, void*& pBlobData) {
  TNRDTableDataLock lock(*this);
  FBlobManager->ClearBlobInRecordBuffer(recordBuffer, fieldNo, false);
  pBlobData = nullptr;
}

// ----- records ------------------------------------------------------------------------------------
// A record change works with the table as a read does: while the session holds an ltS or ltRW lock
// on it and has loaded its counters under that lock, nobody else can change the table, so a cached
// page of it that was compared with the file under the same table state is used as it is, instead
// of reading its state from the file at every use. Without such a lock, or before the counters are
// loaded, every use still compares the page with the file.
class TNRDDiskTableData::WorkWithTable {
 public:
  WorkWithTable(TNRDDiskTableData& table, std::int32_t sessionID) : FSessionID(sessionID) {
    if (!table.MultiUser()) return;
    FTableID = table.FTableID;
    FCache = table.Pages().TablePagesCacheManager();
    FCache->BeginWorkWithTable(FSessionID, FTableID);
  }
  ~WorkWithTable() {
    if (FCache != nullptr) FCache->EndWorkWithTable(FSessionID, FTableID);
  }
  WorkWithTable(const WorkWithTable&) = delete;
  WorkWithTable& operator=(const WorkWithTable&) = delete;

 private:
  TNRDDiskTablePagesCacheManager* FCache = nullptr;
  std::int32_t FSessionID;
  std::int32_t FTableID = -1;
};

bool TNRDDiskTableData::InsertRecord(TNRDCursor*& cursor) {
  TNRDTableDataLock lock(*this);
  MostUpdatedMayDiffer();
  if (!FRecordManager) throw ENRDException(20135, "Nil pointer occured");
  if (cursor == nullptr || cursor->CurrentRecordBuffer() == nullptr) throw ENRDException(20136, "Nil pointer occured");
  const std::int32_t sessionID = cursor->SessionID();
  if (MultiUser()) {
    bool changed = false;
    FIndexManager->SynchronizeTemporaryIndexes(cursor, changed);
  }
  WorkWithTable work(*this, sessionID);
  void* record = cursor->CurrentRecordBuffer();
  FBlobManager->WriteBlobs(sessionID, record);
  TNRDPageItemID added = cursor->CurrentRecord();
  bool stored = false;
  try {
    stored = FRecordManager->AddRecord(sessionID, record, added);
  } catch (...) {
    // The values stored for the record go again, so that nothing refers to them; the error that
    // kept the record out is what the caller is told.
    try {
      FBlobManager->DeleteBlobs(sessionID, record);
    } catch (...) {
    }
    throw;
  }
  cursor->SetCurrentRecord(added);
  if (!stored) {
    // The values stored for the record go again, so that nothing refers to them.
    FBlobManager->DeleteBlobs(sessionID, record);
    return false;
  }
  ShowOrHideInBitmap(cursor, cursor->CurrentRecord());
  FIndexManager->InsertRecord(cursor);
  cursor->MoveToRecord(cursor->CurrentRecord());
  SaveMostUpdatedAfterChange(sessionID, cursor);
  AfterRecordChange(cursor, sessionID);
  return true;
}

bool TNRDDiskTableData::DeleteRecord(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  if (!FRecordManager) throw ENRDException(20137, "Nil pointer occured");
  const std::int32_t sessionID = cursor->SessionID();
  if (MultiUser()) {
    LoadMostUpdated(sessionID);
    bool changed = false;
    FIndexManager->SynchronizeTemporaryIndexes(cursor, changed);
  } else if (!MostUpdatedInMemoryHolds(sessionID)) {
    // Changes were dropped since the counters were last loaded or saved (a failed statement's
    // batch): the count and state in memory may be ones the file never got.
    LoadMostUpdated(sessionID);
  }
  MostUpdatedMayDiffer();
  WorkWithTable work(*this, sessionID);
  TNRDPageItemID place;
  const bool found = FindPlaceAfterDelete(*this, cursor, place);
  const TNRDPageItemID deleted = cursor->CurrentRecord();
  void* record = cursor->CurrentRecordBuffer();
  ClearBLOBFieldsInRecordBuffer(record);
  FBlobManager->DeleteBlobs(sessionID, record);
  FIndexManager->DeleteRecord(cursor);
  const std::int32_t oldState = FRecordManager->FTableState;
  TNRDPageItemID id = deleted;
  if (!FRecordManager->DeleteRecord(sessionID, id)) return false;
  SaveMostUpdatedAfterChange(sessionID, cursor);
  AfterRecordChange(cursor, sessionID);
  PlaceCursorAfterDelete(cursor, deleted, found, place, oldState, FRecordManager->FTableState);
  return true;
}

bool TNRDDiskTableData::UpdateRecord(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  if (!FRecordManager) throw ENRDException(20138, "Nil pointer occured");
  if (cursor == nullptr || cursor->CurrentRecordBuffer() == nullptr) throw ENRDException(20139, "Nil pointer occured");
  const std::int32_t sessionID = cursor->SessionID();
  if (MultiUser()) {
    LoadMostUpdated(sessionID);
    bool changed = false;
    FIndexManager->SynchronizeTemporaryIndexes(cursor, changed);
  } else if (!MostUpdatedInMemoryHolds(sessionID)) {
    LoadMostUpdated(sessionID);  // as in DeleteRecord
  }
  MostUpdatedMayDiffer();
  WorkWithTable work(*this, sessionID);
  // A change of columns outside every key (the common case) leaves the indexes as they are.
  const bool entriesKept = FIndexManager->UpdateKeepsEntries(cursor);
  if (!entriesKept) FIndexManager->UpdateRecord(cursor, true);
  TNRDRowChangePlan* plan = cursor->RowChangePlan();
  if (plan != nullptr && !plan->BlobsMade) {
    plan->BlobFields = FFieldManager->BlobFieldsPresent();
    plan->BlobsMade = true;
  }
  if (plan == nullptr || plan->BlobFields) FBlobManager->WriteBlobs(sessionID, cursor->CurrentRecordBuffer());
  if (!FRecordManager->UpdateRecord(sessionID, cursor->CurrentRecordBuffer(), cursor->CurrentRecord())) return false;
  if (entriesKept) FIndexManager->UpdatedInPlace();
  else FIndexManager->UpdateRecord(cursor, false);
  ShowOrHideInBitmap(cursor, cursor->CurrentRecord());
  SaveMostUpdatedAfterChange(sessionID, cursor);
  AfterRecordChange(cursor, sessionID);
  return true;
}

template <typename F> auto TNRDDiskTableData::UnderReadLock(TNRDCursor* cursor, int failCode, F body) {
  const std::int32_t sessionID = CursorSession(cursor);
  if (!MultiUser()) {
    (void)ReadAsCommitted(sessionID);  // single-user: takes no lock, never refused
    return body();
  }
  if (!LockTable(sessionID, ltS, 2250, 40, false)) throw ENRDException(failCode, "Table is locked");
  Finally unlock([&] { UnlockTable(sessionID, ltS, false); });
  LoadMostUpdated(sessionID);
  TNRDDiskTablePagesCacheManager* cache = Pages().TablePagesCacheManager();
  cache->BeginWorkWithTable(sessionID, FTableID);
  Finally endWork([&] { cache->EndWorkWithTable(sessionID, FTableID); });
  return body();
}

TNRDGetRecordResult TNRDDiskTableData::GetRecordBuffer(TNRDCursor* cursor, TNRDGetRecordMode mode) {
  TNRDTableDataLock lock(*this);
  const std::int32_t sessionID = CursorSession(cursor);
  auto read = [&] {
    if (MultiUser() || Pages().BesideWriter()) {
      bool changed = false;
      FIndexManager->SynchronizeTemporaryIndexes(cursor, changed);
      if (changed && FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(sessionID);
    }
    TNRDNavigationInfo nav;
    nav.GetRecordMode = mode;
    nav.RecordID = cursor->CurrentRecord();
    nav.FirstPosition = cursor->IsBeforeFirst();
    nav.LastPosition = cursor->IsAfterLast();
    nav.RecordBuffer = cursor->CurrentRecordBuffer();
    nav.IndexID = cursor->IndexID();
    if (cursor->IndexID() != -1 && !cursor->PhysicalOrder())
      FIndexManager->GetRecordBuffer(sessionID, nav, cursor->IndexPositionCache(), FRecordManager->FTableState);
    else
      FRecordManager->GetRecordBuffer(sessionID, nav);
    if (nav.GetRecordResult == grrOK) {
      cursor->MoveToRecord(nav.RecordID);
    }
    return nav.GetRecordResult;
  };
  if (!MultiUser()) {
    (void)ReadAsCommitted(sessionID);  // single-user: takes no lock, never refused
    return read();
  }
  if (!LockTable(sessionID, ltS, 2250, 40, false)) return grrError;
  Finally unlock([&] { UnlockTable(sessionID, ltS, false); });
  LoadMostUpdated(sessionID);
  TNRDDiskTablePagesCacheManager* cache = Pages().TablePagesCacheManager();
  cache->BeginWorkWithTable(sessionID, FTableID);
  Finally endWork([&] { cache->EndWorkWithTable(sessionID, FTableID); });
  return read();
}

void TNRDDiskTableData::InternalSetRecNo(TNRDCursor* cursor, std::int64_t recNo) {
  TNRDTableDataLock lock(*this);
  TNRDPageItemID id = cursor->CurrentRecord();
  UnderReadLock(cursor, 20219, [&] { DiskRecords().SetRecNo(CursorSession(cursor), recNo, id); });
  cursor->SetCurrentRecord(id);
}

std::int64_t TNRDDiskTableData::InternalGetRecNo(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  return UnderReadLock(cursor, 20220, [&] {
    std::int64_t recNo = -1;
    DiskRecords().GetRecNo(CursorSession(cursor), cursor->CurrentRecord(), recNo);
    return recNo;
  });
}

std::int64_t TNRDDiskTableData::InternalGetRecordCount(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  return UnderReadLock(cursor, 20218, [&] { return FRecordManager->FRecordCount; });
}

std::int64_t TNRDDiskTableData::LastAutoincValue(std::int32_t fieldNo, TNRDBaseSession* session) {
  TNRDTableDataLock lock(*this);
  return FFieldManager->GetLastAutoinc(session, fieldNo);
}

void TNRDDiskTableData::BeginCommittedRead(std::int32_t sessionID) {
  TNRDTableDataLock lock(*this);
  TNRDDiskPageManager* pages = Database().DiskPageManager();
  if (pages == nullptr || MultiUser() || !pages->BesideWriter()) return;
  pages->BeginCommittedRead();
  try {
    // Counters loaded before another process's commit are that commit's old ones.
    if (FOpen && !MostUpdatedInMemoryHolds(sessionID)) LoadMostUpdated(sessionID);
  } catch (...) {
    pages->EndCommittedRead();
    throw;
  }
}

bool TNRDDiskTableData::ReadAsCommitted(std::int32_t sessionID) {
  TNRDTableDataLock lock(*this);
  TNRDDiskPageManager* pages = Database().DiskPageManager();
  if (pages == nullptr) return true;
  if (MultiUser()) return ReadAsCommittedBesideSessions(sessionID);
  if (!pages->BesideWriter()) return true;
  pages->BeginPageReads();
  // Counters loaded before another process's commit are that commit's old ones.
  if (FOpen && !MostUpdatedInMemoryHolds(sessionID)) LoadMostUpdated(sessionID);
  return true;
}

bool TNRDDiskTableData::ReadAsCommittedBesideSessions(std::int32_t sessionID) {
  if (!FOpen || sessionID < 0) return true;
  TNRDDiskTablePagesCacheManager* cache = Pages().TablePagesCacheManager();
  // Loaded under a lock of the session that still holds: nobody has committed to the table since.
  if (cache->GetIsMostUpdatedLoaded(sessionID, FTableID)) return true;
  // The counters in memory are those of the table's open or of a session's last load, and another
  // session may have committed since: a table empty then would read as empty now, a statement's
  // tables as of two moments. Under the session's read lock (a statement's, taken after its tables
  // were opened) they are loaded once, and stand for every later step until it is let go: the
  // steps of a statement look at nothing more.
  if (cache->IsLockedFromModification(sessionID, FTableID)) {
    const std::int32_t commits = Pages().CommitCountNow();
    LoadMostUpdated(sessionID);
    CountersLoadedAt(sessionID, commits);
    return true;
  }
  // Without one (a table component outside a statement) they stand while no commit has ended since
  // the session loaded them between commits: a step of a walk reads four bytes of the header, not
  // the counters under a lock of its own.
  if (CountersStand(sessionID)) return true;
  // Else they are loaded again between commits: under the file's header lock, without which no
  // opener writes (a commit holds it from its first write to its count, a big transaction from its
  // first spilled page to its end), taken once and never waited for. While another opener holds it
  // the counters stay those of the last commit the session loaded, or of the table's open: the
  // operation reads as of that moment, and the next one tries again. A read lock on the table would
  // do too, but it waits for every writer of the table from its first change to its commit (the
  // walk beside a writer that never pauses would wait for it at each of its commits), and its wait
  // is not the caller's to bound.
  TNRDDiskPageManager& pages = Pages();
  if (pages.HeaderLockedByOther() || !pages.LockDBHeader()) return true;
  Finally unlock([&] { pages.UnlockDBHeader(); });
  const std::int32_t commits = pages.CommitCountNow();
  LoadMostUpdated(sessionID);
  CountersLoadedAt(sessionID, commits);
  return true;
}

bool TNRDDiskTableData::CountersStand(std::int32_t sessionID) {
  // Another session's load or change replaced them, or a change of this one's: they are not what
  // was loaded for this session.
  if (!FStanding.Known || FStanding.SessionID != sessionID || FRecordManager->FRecordCount != FStanding.RecordCount ||
      FRecordManager->FTableState != FStanding.TableState)
    return false;
  return Pages().CommitCountNow() == FStanding.CommitCount;
}

void TNRDDiskTableData::CountersLoadedAt(std::int32_t sessionID, std::int32_t commitCount) {
  FStanding.Known = true;
  FStanding.SessionID = sessionID;
  FStanding.CommitCount = commitCount;
  FStanding.RecordCount = FRecordManager->FRecordCount;
  FStanding.TableState = FRecordManager->FTableState;
}

void TNRDDiskTableData::EndCommittedRead() {
  TNRDTableDataLock lock(*this);
  TNRDDiskPageManager* pages = Database().DiskPageManager();
  if (pages == nullptr || MultiUser() || !pages->BesideWriter()) return;
  pages->EndCommittedRead();
}

void TNRDDiskTableData::Rollback(std::int32_t sessionID) {
  TNRDTableDataLock lock(*this);
  MostUpdatedMayDiffer();
  if (!FOpen) return;
  LoadMostUpdated(sessionID);
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(sessionID);
  TNRDTableData::Rollback(sessionID);
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(sessionID);
}

}  // namespace nrd
