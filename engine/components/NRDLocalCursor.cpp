// The local cursor: table operations under the database lock, record operations under the table
// lock, with re-read and compare before every change.
#include "engine/components/NRDLocalCursor.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/components/NRDDataSet.h"
#include "engine/components/NRDSession.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/storage/records/NRDConstraints.h"
#include "engine/storage/tables/NRDDiskTable.h"
#include "engine/storage/NRDEngineLayers.h"
#include "engine/storage/locks/NRDLockManager.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/tables/NRDIndexManager.h"
#include "engine/storage/tables/NRDCursorNavigation.h"
#include "engine/storage/records/NRDRecordBitmap.h"

namespace nrd {

namespace {

// Process-wide and not owned here; it stays null until SetCursorExpressionFactory installs a
// factory.
TNRDCursorExpressionFactory* gCursorExpressions = nullptr;

constexpr const char* kInvalidFieldNo = "Invalid field number - FieldNo = %d, FieldCount = %d";

// The expression layer's parsers; installed by the engine's start-up, which the first use sets off.
TNRDCursorExpressionFactory& Expressions() {
  TNRDCursorExpressionFactory* factory = GetCursorExpressionFactory();
  // Called only when no factory is set, before any dereference.
  if (factory == nullptr) MissingEngineLayer();
  return *factory;
}


// Holds the table object's lock for a scope.
class TableLock {
 public:
  // Locks in the constructor and unlocks in the destructor; copying is deleted so the unlock runs
  // once. On a cursor with no table, LockTableData throws before anything is held.
  explicit TableLock(TNRDCursor& c) : c_(c) { c_.LockTableData(); }
  ~TableLock() { c_.UnlockTableData(); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  TNRDCursor& c_;
};

}  // namespace

// Replaces the pointer only. The factory's lifetime stays with whoever installs it.
void SetCursorExpressionFactory(TNRDCursorExpressionFactory* factory) { gCursorExpressions = factory; }
TNRDCursorExpressionFactory* GetCursorExpressionFactory() {
  return gCursorExpressions;
}

TNRDLocalCursor::TNRDLocalCursor() {
  // -1 means no index is active; CompareRecordsOrder then falls back to physical order.
  FIndexID = -1;
  FTableLockedByCursor = false;
  FBatchUpdate = false;
}

TNRDLocalCursor::~TNRDLocalCursor() {
  // A destructor must not throw, so any failure while closing is swallowed.
  try {
    CloseTable();
  } catch (...) {
  }
}

TNRDDatabaseData& TNRDLocalCursor::SessionDatabase() {
  // The session must be a TNRDLocalSession with a database. The result is also cached in
  // FDatabaseData, which IsTemporaryTable and the batch methods read.
  auto* session = dynamic_cast<TNRDLocalSession*>(FSession);
  if (session == nullptr || session->DatabaseData() == nullptr) throw ENRDException(20151, "Pointer is nil");
  FDatabaseData = session->DatabaseData();
  return *FDatabaseData;
}

TNRDTableData& TNRDLocalCursor::Table(int code) const {
  // The code passed in tells the call sites apart in the error.
  if (FTableData == nullptr) throw ENRDException(code, "Nil pointer occured");
  return *FTableData;
}

bool TNRDLocalCursor::IsTemporaryTable() const {
  return FDatabaseData != nullptr && IsTemporaryDatabaseName(FDatabaseData->FDatabaseName);
}

bool TNRDLocalCursor::InTransaction() const { return FSession != nullptr && FSession->InTransaction(); }

namespace {
// A disk table object made for a structure operation is not kept once no cursor uses it: the
// table's state is on disk, and a later open reads it again.
void ReleaseUnusedDiskTable(TNRDTableData* t) {
  // Only disk table objects are deleted, and only when their cursor list is empty. A memory
  // table's object holds its data, so it is kept.
  if (dynamic_cast<TNRDDiskTableData*>(t) != nullptr && t->Cursors().empty()) delete t;
}
}  // namespace

bool TNRDLocalCursor::IsDatabaseReadOnly() const {
  return (FDatabaseData != nullptr && FDatabaseData->FReadOnly) || (FSession != nullptr && FSession->ReadOnly());
}

void TNRDLocalCursor::CheckWritable(int code) const {
  // A file another process holds, or one opened read-only, is refused here, before any page or
  // lock of it is touched.
  if (IsDatabaseReadOnly()) throw ENRDException(code, "Dataset is in read only mode");
}

// FLock takes the database lock first. If CheckChangeSetFree throws, the already-built FLock is
// destroyed and the lock is released.
TNRDLocalCursor::TWriteHold::TWriteHold(TNRDDatabaseData& db, const TNRDBaseSession* session) : FLock(db) {
  if (session != nullptr) db.CheckChangeSetFree(*session);
}

// Returned as a prvalue, so the hold is built directly in the caller's variable and the lock is
// taken once.
TNRDLocalCursor::TWriteHold TNRDLocalCursor::WriteDoor(TNRDDatabaseData& db) const { return TWriteHold(db, FSession); }

TNRDLocalCursor::TWriteHold TNRDLocalCursor::RecordWriteDoor() const {
  // Uses the open table's database, not the session's, so it needs an open table.
  if (FTableData == nullptr) throw ENRDException(10260, "Nil pointer occured");
  return WriteDoor(*FTableData->FDatabaseData);
}

// ----- table operations -------------------------------------------------------------------------------------

void TNRDLocalCursor::CreateTable(TNRDFieldDefs& fieldDefs, TNRDIndexDefs& indexDefs,
                                  TNRDConstraintDefs& constraintDefs) {
  // Refused before a table of the name is replaced.
  CheckDefinitionTextsFitCodePage(fieldDefs, constraintDefs);
  TNRDDatabaseData& db = SessionDatabase();
  // The database write hold covers the whole replace-and-create sequence.
  const TWriteHold door = WriteDoor(db);
  CloseTable();
  // An existing table of the name is dropped first, so CreateTable replaces it.
  if (db.TableExists(FTableName)) DeleteTable();
  TNRDTableData* t = db.FindOrCreateTableData(this);
  if (t == nullptr) throw ENRDException(20151, "Pointer is nil");
  try {
    t->CreateTable(this, fieldDefs, indexDefs, constraintDefs);
  } catch (...) {
    CloseTable();
    ReleaseUnusedDiskTable(t);
    throw;
  }
  // The cursor is left closed after creation; opening the table is a separate call.
  CloseTable();
  ReleaseUnusedDiskTable(t);
}

void TNRDLocalCursor::DeleteTable() {
  TNRDDatabaseData& db = SessionDatabase();
  const TWriteHold door = WriteDoor(db);
  CloseTable();
  if (!db.TableExists(FTableName)) throw ENRDException(20132, "Table '%s' not found", {FTableName});
  TNRDTableData* t = db.FindOrCreateTableData(this);
  if (t == nullptr) throw ENRDException(10027, "Table not found, table name = %s", {FTableName});
  // Each field's object ID is removed from the session before the table itself is deleted.
  if (FSession != nullptr && t->FFieldManager != nullptr)
    for (std::int32_t i = 0; i < t->FieldManager().FFieldDefs.GetCount(); ++i)
      FSession->DeleteObject(t->FieldManager().FFieldDefs.GetFieldDef(i)->FObjectID);
  t->DeleteTable(this, false);
  // Cleared before CloseTable so that call skips its table branch and only clears the cursor's
  // definitions and streams.
  FTableData = nullptr;
  FDisk = nullptr;
  CloseTable();
}

void TNRDLocalCursor::EmptyTable() {
  TNRDDatabaseData& db = SessionDatabase();
  const TWriteHold door = WriteDoor(db);
  CloseTable();
  if (!db.TableExists(FTableName)) throw ENRDException(20133, "Table '%s' not found", {FTableName});
  TNRDTableData* t = db.FindOrCreateTableData(this);
  if (t == nullptr) throw ENRDException(10073, "Table not found, table name = %s", {FTableName});
  try {
    t->EmptyTable(this);
  } catch (...) {
    CloseTable();
    ReleaseUnusedDiskTable(t);
    throw;
  }
  CloseTable();
  ReleaseUnusedDiskTable(t);
}

void TNRDLocalCursor::RenameTable(const std::string& newTableName) {
  TNRDDatabaseData& db = SessionDatabase();
  const TWriteHold door = WriteDoor(db);
  CloseTable();
  if (!db.TableExists(FTableName)) throw ENRDException(20134, "Table '%s' not found", {FTableName});
  // A name that SameName considers equal to the current one skips this check, since the check
  // would only find the table itself.
  if (!SameName(newTableName, FTableName) && db.TableExists(newTableName))
    throw ENRDException(30451, "Table %s already exists", {newTableName});
  // Only an exactly equal name is refused here.
  if (newTableName == FTableName) throw ENRDException(30452, "Cannot rename table '%s' into itself", {FTableName});
  TNRDTableData* t = db.FindOrCreateTableData(this);
  if (t == nullptr) throw ENRDException(10151, "Table not found, table name = %s", {FTableName});
  t->RenameTable(newTableName, this);
  CloseTable();
  ReleaseUnusedDiskTable(t);
  // Set only after the rename succeeded; on a throw the cursor keeps the old name.
  FTableName = newTableName;
}

void TNRDLocalCursor::InternalInitFieldDefs() {
  TNRDTableData& t = Table(10003);
  FFieldDefs.Assign(t.FieldManager().FFieldDefs);
  FFieldDefs.RecalcFieldOffsets();
  // Visible definitions are rebuilt from the physical ones unless a projection is being set and
  // already supplied them. Each visible field then maps to the physical field at the same
  // position.
  if (!FSettingProjection || FVisibleFieldDefs.GetCount() == 0) {
    FVisibleFieldDefs.Assign(FFieldDefs);
    for (std::int32_t i = 0; i < FVisibleFieldDefs.GetCount(); ++i) FVisibleFieldDefs.GetFieldDef(i)->FFieldNoReference = i;
  }
  FConstraintDefs.Assign(t.ConstraintManager().FConstraintDefs);
  const std::int32_t count = FFieldDefs.GetCount();
  if (count > 0) {
    const TNRDFieldDef* last = FFieldDefs.GetFieldDef(count - 1);
    // Record buffer layout: field values, then the bookmark at the end of the last field. For a
    // last field at offset 40 with 8 bytes, the bookmark is at 48, the key buffer is 54 bytes and
    // the record buffer is 55.
    FBookmarkOffset = last->FMemoryOffset + last->FMemoryDataSize;
    FFieldValuesOffset = FFieldDefs.GetFieldDef(0)->FMemoryOffset;
  } else {
    FBookmarkOffset = 0;
    FFieldValuesOffset = 0;
  }
  FKeyOffset = FBookmarkOffset;
  // Six bytes of encoded record ID follow the bookmark offset; the record buffer adds one flag
  // byte after them.
  FKeyBufferSize = FBookmarkOffset + 6;
  FRecordSize = FRecordBufferSize = FCalculatedFieldsOffset = FBookmarkOffset + 7;
}

void TNRDLocalCursor::OpenTableByFieldDefs(TNRDFieldDefs& fieldDefs, TNRDIndexDefs& indexDefs,
                                           TNRDConstraintDefs& constraintDefs) {
  // Opening an already open cursor does nothing.
  if (FIsOpen) return;
  TNRDDatabaseData& db = SessionDatabase();
  TNRDDatabaseLock lock(db);
  TNRDTableData* t = db.FindTableData(this);
  const bool memoryOrTemp = IsMemoryDatabaseName(db.FDatabaseName) || IsTemporaryDatabaseName(db.FDatabaseName);
  if (t == nullptr) {
    // A missing table in a memory or temporary database is an error outside design mode. In design
    // mode it is created from the given definitions.
    if (memoryOrTemp && !FIsDesignMode) throw ENRDException(10028, "Table not found, table name = %s", {FTableName});
    t = db.CreateTableData(this);
    if (memoryOrTemp) t->CreateTable(this, fieldDefs, indexDefs, constraintDefs);
  }
  OpenTable(t);
  // Must follow OpenTable, which marks every table as borrowed; a table found or made here is the
  // cursor's own for CloseTable to delete.
  FBorrowedTable = false;  // found or made for this cursor: its own to release
}

void TNRDLocalCursor::OpenTable(TNRDTableData* tableData) {
  if (tableData == nullptr) throw ENRDException(20151, "Pointer is nil");
  TNRDDatabaseLock lock(*tableData->FDatabaseData);
  FDatabaseData = tableData->FDatabaseData;
  FTableData = tableData;
  FDisk = dynamic_cast<TNRDDiskTableData*>(tableData);
  // A table handed in by the caller is borrowed, so CloseTable never deletes it.
  FBorrowedTable = true;
  tableData->FIsRepairing = FIsRepairing;
  tableData->OpenTable(this);
  // The cursor starts before the first record. The index list, field layout and a fresh record
  // bitmap are built per cursor.
  FirstPosition = true;
  LastPosition = false;
  FIndexDefs.Assign(tableData->IndexManager().FIndexDefs);
  FBLOBStreams.clear();
  InternalInitFieldDefs();
  FOwnBitmap = std::make_unique<TNRDRecordBitmap>(tableData);
  FRecordBitmap = FOwnBitmap.get();
  FIsOpen = true;
}

void TNRDLocalCursor::CloseTable() {
  if (FTableData != nullptr) {
    TNRDDatabaseLock lock(*FTableData->FDatabaseData);
    // The batch write lock and change-set claim are dropped before the table is left, so an
    // abandoned batch holds neither.
    ReleaseBatchWriteLock();
    ReleaseBatchClaim();
    ClearBLOBStreams(false);
    TNRDTableData* t = FTableData;
    t->CloseTable(this);
    // In design mode a memory or temporary table goes with its cursor; other tables stay.
    if (FIsDesignMode && (FInMemory || FTemporary)) t->DeleteTable(this, true);
    // A disk table object lives while cursors use it; its state is on disk, and another process
    // may change the table before the next open reads it again.
    else if (!FBorrowedTable && Disk() != nullptr && t->Cursors().empty()) delete t;
    FTableData = nullptr;
    FDisk = nullptr;
  }
  FRecordBitmap = nullptr;
  FOwnBitmap.reset();
  FFilterExpression = nullptr;
  FOwnFilter.reset();
  FFieldDefs.Clear();
  if (!FSettingProjection) FVisibleFieldDefs.Clear();
  FIndexDefs.Clear();
  // Frees from the back because FreeStream erases entry i; this catches streams left when no table
  // was attached.
  for (std::size_t i = FBLOBStreams.size(); i-- > 0;) FreeStream(i);
  FConstraintDefs.Clear();
}

void TNRDLocalCursor::LockTableData() {
  if (FTableData == nullptr) throw ENRDException(10260, "Nil pointer occured");
  FTableData->Lock();
}

void TNRDLocalCursor::UnlockTableData() {
  if (FTableData == nullptr) throw ENRDException(10261, "Nil pointer occured");
  FTableData->Unlock();
}

// Cross-session table locks exist only on multi-user disk tables; every other table is always
// "locked" for this cursor.
bool TNRDLocalCursor::LockTable(TNRDLockType lockType, std::int32_t tryCount, std::int32_t delay,
                                bool allowXIRWAfterSIRW) {
  if (FTableData == nullptr) throw ENRDException(20221, "Pointer is nil");
  // Only disk tables have cross-session locks; every other table reports success.
  if (TNRDDiskTableData* disk = Disk()) return disk->LockTable(SessionID(), lockType, tryCount, delay, allowXIRWAfterSIRW);
  return true;
}

bool TNRDLocalCursor::UnlockTable(TNRDLockType lockType, bool ignoreIfNoLock) {
  if (FTableData == nullptr) throw ENRDException(20222, "Pointer is nil");
  if (TNRDDiskTableData* disk = Disk()) return disk->UnlockTable(SessionID(), lockType, ignoreIfNoLock);
  return true;
}

TNRDDiskTableData* TNRDLocalCursor::Disk() const { return FDisk; }

bool TNRDLocalCursor::MultiUserDisk() const {
  return FSession != nullptr && FSession->MultiUser() && Disk() != nullptr;
}

bool TNRDLocalCursor::LockTableWaiting(TNRDLockType lockType, int attempts, int sleepMS) {
  // The table object's lock is left during each sleep so that other sessions of this process
  // can finish what blocks us. A writer keeps its turn before new readers through the sleeps.
  TNRDWriterWaitScope waitScope;
  // Each attempt tries once without the callee's own delay. The caller must hold the table
  // object's lock, which is released around each sleep. 2250 attempts of 40 ms, or 900 of 100 ms,
  // give about 90 s of sleeping at most.
  for (int i = 0; i < attempts; ++i) {
    // Callers reach this only after MultiUserDisk, so Disk() is set.
    if (Disk()->LockTable(SessionID(), lockType, 1, 0, true)) return true;
    CallLockWaitHook();
    UnlockTableData();
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMS));
    LockTableData();
  }
  return false;
}

void TNRDLocalCursor::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  TNRDTableData& t = Table(10003);
  const TWriteHold door = WriteDoor(*t.FDatabaseData);
  t.RenameField(fieldName, newFieldName);
}

TNRDIndexDefs& TNRDLocalCursor::GetIndexDefs() {
  // Refreshed from the table each time, so an index added through another cursor shows up.
  if (FTableData != nullptr) FIndexDefs.Assign(FTableData->IndexManager().FIndexDefs);
  return FIndexDefs;
}

void TNRDLocalCursor::AddIndex(TNRDIndexDef& indexDef) {
  // A duplicate name is refused against the cursor's copy, before the write hold is taken.
  if (FIndexDefs.GetDefNumberByName(indexDef.FName) >= 0)
    throw ENRDException(20022, "Cannot create index '%s'. Index already exists", {indexDef.FName});
  TNRDTableData& t = Table(10003);
  const TWriteHold door = WriteDoor(*t.FDatabaseData);
  t.AddIndex(indexDef, this);
  // Both copies are refreshed because the table's managers changed.
  FIndexDefs.Assign(t.IndexManager().FIndexDefs);
  FConstraintDefs.Assign(t.ConstraintManager().FConstraintDefs);
}

void TNRDLocalCursor::DeleteIndex(const std::string& name) {
  const TNRDIndexDef* def = FIndexDefs.GetIndexDefByName(name);
  if (def == nullptr) throw ENRDException(20021, "Cannot delete index '%s'. Index not found", {name});
  TNRDTableData& t = Table(10003);
  const auto drop = [&] {
    // def points into FIndexDefs, so its ID is read before the Assign below replaces that list.
    t.DeleteIndex(def->FObjectID, this);
    FIndexDefs.Assign(t.IndexManager().FIndexDefs);
    FConstraintDefs.Assign(t.ConstraintManager().FConstraintDefs);
  };
  // A temporary index is this cursor's own scratch, never part of the file's change set.
  if (def->FTemporary) {
    TNRDDatabaseLock scratch(*t.FDatabaseData);
    drop();
  } else {
    const TWriteHold door = WriteDoor(*t.FDatabaseData);
    drop();
  }
}

void TNRDLocalCursor::DeleteAllIndexes() {
  TNRDTableData& t = Table(10003);
  const TWriteHold door = WriteDoor(*t.FDatabaseData);
  t.DeleteAllIndexes(this);
  FIndexDefs.Assign(t.IndexManager().FIndexDefs);
  FConstraintDefs.Assign(t.ConstraintManager().FConstraintDefs);
}

// Names found among physical fields stay as they are. A visible-only name is replaced by the
// physical field it refers to, and unknown names pass through unchanged.
std::vector<std::string> TNRDLocalCursor::PhysicalNames(const std::vector<std::string>& names) const {
  std::vector<std::string> r = names;
  for (std::string& n : r) {
    if (FFieldDefs.GetDefNumberByName(n) >= 0) continue;
    const TNRDFieldDef* v = FVisibleFieldDefs.GetFieldDefByName(n);
    if (v != nullptr && v->FFieldNoReference >= 0 && v->FFieldNoReference < FFieldDefs.GetCount())
      n = FFieldDefs.GetFieldDef(v->FFieldNoReference)->FName;
  }
  return r;
}

std::string TNRDLocalCursor::FindOrCreateIndex(const std::vector<std::string>& fieldNamesList,
                                               const std::vector<std::string>& ascDescList,
                                               const std::vector<std::string>& caseSensitivityList, bool& isCreated) {
  TNRDTableData& t = Table(10003);
  const std::string name =
      t.FindOrCreateIndex(this, PhysicalNames(fieldNamesList), ascDescList, caseSensitivityList, isCreated);
  // Refreshed because the call may have created an index.
  FIndexDefs.Assign(t.IndexManager().FIndexDefs);
  return name;
}

bool TNRDLocalCursor::IndexExists(const std::vector<std::string>& fieldNamesList,
                                  const std::vector<std::string>& ascDescList,
                                  const std::vector<std::string>& caseSensitivityList) {
  return Table(10003).IndexExists(this, PhysicalNames(fieldNamesList), ascDescList, caseSensitivityList);
}

void TNRDLocalCursor::CopyFieldValue(std::int32_t srcFieldNo, bool directAccess, std::int32_t destFieldNo,
                                     TNRDCursor& destCursor) {
  // directAccess selects physical numbering for the source; the destination is always numbered by
  // its visible fields.
  const TNRDFieldDefs& srcDefs = directAccess ? FFieldDefs : FVisibleFieldDefs;
  if (srcFieldNo < 0 || srcFieldNo >= srcDefs.GetCount())
    throw ENRDException(10501, kInvalidFieldNo, {srcFieldNo, srcDefs.GetCount()});
  if (destFieldNo < 0 || destFieldNo >= destCursor.VisibleFieldDefs().GetCount())
    throw ENRDException(10502, kInvalidFieldNo, {destFieldNo, destCursor.VisibleFieldDefs().GetCount()});
  const std::int32_t srcPhys = directAccess ? srcFieldNo : srcDefs.GetFieldDef(srcFieldNo)->FFieldNoReference;
  const std::int32_t dstPhys = destCursor.VisibleFieldDefs().GetFieldDef(destFieldNo)->FFieldNoReference;
  const TNRDFieldDef& s = *FFieldDefs.GetFieldDef(srcPhys);
  const TNRDFieldDef& d = *destCursor.FieldDefs().GetFieldDef(dstPhys);
  if (FCurrentRecordBuffer == nullptr || destCursor.CurrentRecordBuffer() == nullptr)
    throw ENRDException(10003, "Nil pointer occured");
  // A null source makes the destination null and copies nothing.
  if (IsFieldNull(FCurrentRecordBuffer, srcPhys)) {
    SetFieldNull(destCursor.CurrentRecordBuffer(), dstPhys, true);
    return;
  }
  const bool blob = IsBlobBaseFieldType(s.FBaseFieldType);
  // Non-BLOB fields of the same base type and size are copied as raw bytes at their offsets.
  if (!blob && s.FBaseFieldType == d.FBaseFieldType && s.FMemoryDataSize == d.FMemoryDataSize) {
    SetFieldNull(destCursor.CurrentRecordBuffer(), dstPhys, false);
    std::memcpy(static_cast<std::uint8_t*>(destCursor.CurrentRecordBuffer()) + d.FMemoryOffset,
                static_cast<const std::uint8_t*>(FCurrentRecordBuffer) + s.FMemoryOffset,
                static_cast<std::size_t>(s.FMemoryDataSize));
    return;
  }
  auto* dest = dynamic_cast<TNRDLocalCursor*>(&destCursor);
  // BLOB to BLOB between local cursors moves the stored data directly. The source's data is freed
  // on both the success and the error path.
  if (blob && dest != nullptr && dest->FTableData != nullptr && IsBlobBaseFieldType(d.FBaseFieldType)) {
    TNRDTableData& t = Table(10500);
    TNRDBLOBDescriptor descriptor{};
    void* data = nullptr;
    t.GetDirectBlobData(this, srcPhys, FCurrentRecordBuffer, descriptor, data);
    try {
      dest->FTableData->SetDirectBlobData(dest, dstPhys, dest->FCurrentRecordBuffer, descriptor, data);
    } catch (...) {
      t.FreeDirectBlobData(this, srcPhys, FCurrentRecordBuffer, descriptor, data);
      throw;
    }
    t.FreeDirectBlobData(this, srcPhys, FCurrentRecordBuffer, descriptor, data);
    return;
  }
  TNRDVariant value;
  // Any other pair goes through a variant, so the destination's SetFieldValue converts it.
  GetFieldValue(value, srcPhys, true);
  destCursor.SetFieldValue(value, destFieldNo, false);
}

void TNRDLocalCursor::InternalInitRecord(void* recordBuffer, bool insertMode) {
  const std::int32_t nullBytes = (FFieldDefs.GetCount() + 7) / 8;
  // Everything before the bookmark is zeroed first.
  std::memset(recordBuffer, 0, static_cast<std::size_t>(FBookmarkOffset));
  // Then the leading bitmap is set, one bit per field rounded up to whole bytes: 10 fields give 2
  // bytes with all bits set.
  std::memset(recordBuffer, 0xFF, static_cast<std::size_t>(nullBytes));
  // Default values apply only to new records of non-temporary tables.
  if (insertMode && !FTemporary && FTableData != nullptr)
    FTableData->FieldManager().ApplyDefaultValuesToRecordBuffer(FSession, recordBuffer);
}

void TNRDLocalCursor::FreeRecordBuffer(void*& buffer) {
  if (buffer == nullptr) return;
  // Cached BLOB data held by the buffer is released before the memory itself.
  if (FTableData != nullptr) FTableData->ClearBlobsCacheInRecordBuffer(buffer);
  GlobalMemoryManager().FreeAndNillMem(buffer);
}

// ----- navigation -------------------------------------------------------------------------------------------

std::int64_t TNRDLocalCursor::GetRecordCount() {
  return nrd::GetRecordCount(Table(10003), *this);
}

TNRDGetRecordResult TNRDLocalCursor::GetRecordBuffer(TNRDGetRecordMode getRecordMode) {
  TableLock lock(*this);
  const TNRDGetRecordResult r = nrd::GetRecordBuffer(*FTableData, *this, getRecordMode);
  // A record read successfully gets its ID written at the bookmark, with flag byte 0.
  if (r == grrOK && FCurrentRecordBuffer != nullptr && FBookmarkOffset > 0) {
    auto* p = static_cast<std::uint8_t*>(FCurrentRecordBuffer) + FBookmarkOffset;
    CurrentRecordID.Encode(p);
    p[6] = 0;
  }
  return r;
}

void TNRDLocalCursor::SetRecNo(std::int64_t value) {
  nrd::SetRecNo(Table(10003), *this, value);
}

std::int64_t TNRDLocalCursor::GetRecNo() {
  return nrd::GetRecNo(Table(10003), *this);
}

std::int32_t TNRDLocalCursor::CompareRecordsOrder(const TNRDPageItemID& id1, const TNRDPageItemID& id2) {
  // With an active index, both records are read into scratch buffers and compared by every index
  // column. The cursor's buffer and position are put back on both the normal and the error path.
  if (FIndexID != -1 && FTableData != nullptr) {
    const auto pos = SavePosition();
    void* savedBuffer = FCurrentRecordBuffer;
    void* b1 = AllocateRecordBuffer();
    void* b2 = AllocateRecordBuffer();
    std::int32_t r = 0;
    bool decided = false;
    try {
      FCurrentRecordBuffer = b1;
      CurrentRecordID = id1;
      FirstPosition = LastPosition = false;
      if (GetRecordBuffer(grmCurrent) != grrOK) {
        // An unreadable first record sorts before, and an unreadable second record after.
        r = -1;
        decided = true;
      } else {
        FCurrentRecordBuffer = b2;
        CurrentRecordID = id2;
        FirstPosition = LastPosition = false;
        if (GetRecordBuffer(grmCurrent) != grrOK) {
          r = 1;
          decided = true;
        } else if (TNRDIndex* index = FTableData->IndexManager().OpenIndex(FIndexID)) {
          // Every column of the index decides, as its order does.
          const TNRDIndexDef* def = FTableData->IndexManager().FIndexDefs.GetIndexDefByObjectId(FIndexID);
          r = index->CompareRecordBuffersByIndex(b1, b2, def != nullptr ? def->ColumnCount() : -1);
          decided = r != 0;
        }
      }
    } catch (...) {
      FCurrentRecordBuffer = savedBuffer;
      RestorePosition(*pos);
      GlobalMemoryManager().FreeAndNillMem(b1);
      GlobalMemoryManager().FreeAndNillMem(b2);
      throw;
    }
    FCurrentRecordBuffer = savedBuffer;
    RestorePosition(*pos);
    GlobalMemoryManager().FreeAndNillMem(b1);
    GlobalMemoryManager().FreeAndNillMem(b2);
    // Results are reduced to -1, 0 or 1. An index tie, or no index, falls back to physical order.
    if (decided) return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  // Page number decides first, then item number: page 3 against page 5 gives -1.
  if (id1.PageNo != id2.PageNo) return id1.PageNo < id2.PageNo ? -1 : 1;
  if (id1.PageItemNo != id2.PageItemNo) return id1.PageItemNo < id2.PageItemNo ? -1 : 1;
  return 0;
}

void TNRDLocalCursor::InternalFirst() {
  FirstPosition = true;
  LastPosition = false;
}

void TNRDLocalCursor::ReadViewRecords(void* buffer, const std::function<bool(const TNRDPageItemID&)>& take,
                                      const std::function<void(std::int64_t)>& expect) {
  TableLock lock(*this);
  auto marked = [&](const TNRDPageItemID& id) {
    // As GetRecordBuffer leaves a record it read: its ID at the bookmark, flagged as stored.
    if (FBookmarkOffset > 0) {
      auto* p = static_cast<std::uint8_t*>(buffer) + FBookmarkOffset;
      id.Encode(p);
      p[6] = 0;
    }
    return take(id);
  };
  // The table's physical view is used when it can serve the read; otherwise the base class reads
  // record by record.
  if (FTableData != nullptr && nrd::ReadPhysicalView(*FTableData, *this, buffer, marked, expect)) return;
  TNRDCursor::ReadViewRecords(buffer, take, expect);
}

void TNRDLocalCursor::InternalLast() {
  FirstPosition = false;
  LastPosition = true;
}

// ----- record operations ------------------------------------------------------------------------------------

void TNRDLocalCursor::TakeBookmarkID() {
  // Post and delete act on the record the buffer came from, read from its bookmark, not on
  // wherever the cursor has moved since.
  if (FCurrentRecordBuffer != nullptr && FBookmarkOffset > 0)
    CurrentRecordID = TNRDPageItemID::Decode(static_cast<const std::uint8_t*>(FCurrentRecordBuffer) + FBookmarkOffset);
}

bool TNRDLocalCursor::ReadStored(std::vector<std::uint8_t>& copy) {
  // The caller's values go aside; the stored record is read into the buffer.
  copy.assign(static_cast<const std::uint8_t*>(FCurrentRecordBuffer),
              static_cast<const std::uint8_t*>(FCurrentRecordBuffer) + FRecordBufferSize);
  // Clearing both ends makes grmCurrent re-read the record at CurrentRecordID. The caller must
  // restore the buffer from the copy afterwards.
  FirstPosition = LastPosition = false;
  return GetRecordBuffer(grmCurrent) == grrOK;
}

void TNRDLocalCursor::InternalEdit() {
  CheckWritable(10032);
  TableLock lock(*this);
  FErrorCode = 0;
  // Codes set here: -9 temporary table, -13 table lock failed, -12 record lock failed, -6 record
  // gone, -4 record changed since read.
  if (IsTemporaryTable()) {
    FErrorCode = -9;
    return;
  }
  const bool multi = MultiUserDisk();
  // A shared lock outside a transaction, an exclusive one inside; 900 tries of 100 ms each.
  const TNRDLockType lockType = InTransaction() ? ltXIRW : ltSIRW;
  if (multi) {
    if (!Disk()->LockTable(SessionID(), lockType, 900, 100, true)) {
      FErrorCode = -13;
      return;
    }
    if (!Disk()->LockRecord(SessionID(), CurrentRecordID, 15, 100, this)) {
      Disk()->UnlockTable(SessionID(), lockType, false);
      FErrorCode = -12;
      return;
    }
  }
  const TNRDPageItemID id = CurrentRecordID;
  std::vector<std::uint8_t> copy;
  const bool found = ReadStored(copy);
  // The stored record is compared with the values the caller read; any difference means another
  // writer changed it.
  if (!found) FErrorCode = -6;
  else if (!FTableData->FieldManager().CompareRecordBuffers(copy.data(), FCurrentRecordBuffer)) FErrorCode = -4;
  // The caller keeps the values it read, whatever the outcome.
  if (found) FTableData->ClearBlobsCacheInRecordBuffer(FCurrentRecordBuffer);
  std::memcpy(FCurrentRecordBuffer, copy.data(), copy.size());
  CurrentRecordID = id;
  // On success the table and record locks stay held until post or cancel; only a failed edit
  // releases them here.
  if (multi && FErrorCode != 0) {
    Disk()->UnlockRecord(SessionID(), id, this);
    Disk()->UnlockTable(SessionID(), lockType, false);
  }
}

void TNRDLocalCursor::InternalPost(bool toInsert) {
  CheckWritable(10032);
  const TWriteHold door = RecordWriteDoor();
  FErrorCode = 0;
  const bool multi = MultiUserDisk();
  // Posting takes a write lock outside a transaction and the transaction's exclusive lock inside;
  // 2250 tries of 40 ms each.
  if (multi && !LockTableWaiting(InTransaction() ? ltXIRW : ltRW, 2250, 40)) {
    FErrorCode = -13;
    return;
  }
  PostProper(door, toInsert);
  if (!multi) return;
  // After a constraint failure (-8) the edit's locks are kept, so the record stays in edit.
  // Otherwise the lock InternalEdit took is released; inside a transaction that lock was
  // exclusive, hence ignoreIfNoLock.
  if (!toInsert && FErrorCode != -8) {
    Disk()->UnlockRecord(SessionID(), CurrentRecordID, this);
    Disk()->UnlockTable(SessionID(), ltSIRW, InTransaction());
  }
  // Inside a transaction the write lock stays held until the transaction ends.
  if (!InTransaction()) Disk()->UnlockTable(SessionID(), ltRW, false);
}

bool TNRDLocalCursor::AcceptsDirectPost() const {
  // The short post path, which skips the stored-record compare, is taken only with no other
  // sessions, a writable table and no BLOB fields.
  return FTableData != nullptr && !MultiUserDisk() && !IsTemporaryTable() && !IsDatabaseReadOnly() &&
         !FTableData->FieldManager().BlobFieldsPresent();
}

void TNRDLocalCursor::PostDirect(bool toInsert) {
  CheckWritable(10032);
  const TWriteHold door = RecordWriteDoor();
  FErrorCode = 0;
  PostProper(door, toInsert, false);
}

void TNRDLocalCursor::PostProper(const TWriteHold&, bool toInsert, bool compareStored) {
  // Errors from BLOB writing, autoincrement or constraints become -8 with their message, instead
  // of propagating.
  try {
    // What a stream still open for writing holds is part of the record being posted.
    WriteOpenBLOBStreams();
    if (toInsert) {
      // On a disk table the newest shared state is loaded before autoincrement values are
      // assigned.
      if (TNRDDiskTableData* disk = Disk()) disk->LoadMostUpdatedForInsert(SessionID());
      FTableData->FieldManager().ApplyAutoincsToRecordBuffer(FSession, FCurrentRecordBuffer);
    }
    if (!IsTemporaryTable())
      FTableData->ConstraintManager().CheckConstraints(SessionID(), FCurrentRecordBuffer, FEditRecordBuffer, toInsert,
                                                      CurrentRecordID, true, true, RowChangePlan());
  } catch (const Exception& e) {
    FErrorCode = -8;
    FErrorMessage = e.Message();
    return;
  }
  // Write streams were copied into the record above, so they are freed before the record is
  // stored.
  ClearBLOBStreams(true);
  if (toInsert) {
    TNRDCursor* self = this;
    // A failed insert gives -1. On success the new record's ID goes to the bookmark with flag byte
    // 3, not the 0 a read record carries.
    FErrorCode = FTableData->InsertRecord(self) ? 0 : -1;
    if (FErrorCode == 0 && FBookmarkOffset > 0) {
      auto* p = static_cast<std::uint8_t*>(FCurrentRecordBuffer) + FBookmarkOffset;
      CurrentRecordID.Encode(p);
      p[6] = 3;
    }
    return;
  }
  TakeBookmarkID();
  if (!compareStored) {
    // The direct path writes without re-reading; a failure gives -2.
    FErrorCode = FTableData->UpdateRecord(this) ? 0 : -2;
    return;
  }
  const TNRDPageItemID id = CurrentRecordID;
  std::vector<std::uint8_t> values;
  const bool found = ReadStored(values);
  if (!found) FErrorCode = -6;
  else if (FEditRecordBuffer != nullptr &&
           !FTableData->FieldManager().CompareRecordBuffers(FEditRecordBuffer, FCurrentRecordBuffer))
    FErrorCode = -4;
  if (found) FTableData->ClearBlobsCacheInRecordBuffer(FCurrentRecordBuffer);
  // The caller's new values are restored before UpdateRecord writes them.
  std::memcpy(FCurrentRecordBuffer, values.data(), values.size());
  CurrentRecordID = id;
  if (FErrorCode != 0) return;
  FErrorCode = FTableData->UpdateRecord(this) ? 0 : -2;
}

void TNRDLocalCursor::InternalCancel(bool toInsert) {
  TableLock lock(*this);
  FErrorCode = 0;
  // Write streams are dropped unwritten, and changed BLOB data in the buffer is cleared.
  ClearBLOBStreams(true);
  TNRDDiskTableData* disk = Disk();
  if (disk != nullptr && FCurrentRecordBuffer != nullptr) disk->ClearModifiedBLOBFieldsInRecordBuffer(FCurrentRecordBuffer);
  if (toInsert && FCurrentRecordBuffer != nullptr) FTableData->ClearBLOBFieldsInRecordBuffer(FCurrentRecordBuffer);
  // Values written during an edit are dropped; the stored record keeps its own.
  if (!toInsert && disk == nullptr && FCurrentRecordBuffer != nullptr)
    FTableData->ClearBlobsCacheInRecordBuffer(FCurrentRecordBuffer);
  if (!toInsert && MultiUserDisk()) {
    disk->UnlockRecord(SessionID(), CurrentRecordID, this);
    // Outside a transaction the shared lock from InternalEdit is released; ignoreIfNoLock covers
    // an edit that never got it.
    if (!InTransaction()) disk->UnlockTable(SessionID(), ltSIRW, true);
  }
}

void TNRDLocalCursor::InternalDelete() {
  CheckWritable(10069);
  const TWriteHold door = RecordWriteDoor();
  FErrorCode = 0;
  const bool multi = MultiUserDisk();
  const TNRDLockType lockType = InTransaction() ? ltXIRW : ltRW;
  // The target ID is fixed from the buffer before any lock is waited on.
  TakeBookmarkID();
  const TNRDPageItemID id = CurrentRecordID;
  if (multi) {
    if (!LockTableWaiting(lockType, 900, 100)) {
      FErrorCode = -13;
      return;
    }
    if (!Disk()->LockRecord(SessionID(), id, 15, 100, this)) {
      Disk()->UnlockTable(SessionID(), lockType, false);
      FErrorCode = -12;
      return;
    }
  }
  // DeleteProper codes: -10 temporary table, -7 record gone, -5 record changed, -3 delete failed.
  DeleteProper(door);
  if (multi) {
    Disk()->UnlockRecord(SessionID(), id, this);
    if (!InTransaction()) Disk()->UnlockTable(SessionID(), ltRW, false);
  }
}

void TNRDLocalCursor::DeleteProper(const TWriteHold&) {
  if (IsTemporaryTable()) {
    FErrorCode = -10;
    return;
  }
  const TNRDPageItemID id = CurrentRecordID;
  std::vector<std::uint8_t> copy;
  const bool found = ReadStored(copy);
  if (!found) FErrorCode = -7;
  else if (!FTableData->FieldManager().CompareRecordBuffers(copy.data(), FCurrentRecordBuffer)) FErrorCode = -5;
  if (found) FTableData->ClearBlobsCacheInRecordBuffer(FCurrentRecordBuffer);
  std::memcpy(FCurrentRecordBuffer, copy.data(), copy.size());
  CurrentRecordID = id;
  if (FErrorCode != 0) return;
  FErrorCode = FTableData->DeleteRecord(this) ? 0 : -3;
}

bool TNRDLocalCursor::IsRecordLocked() {
  TableLock lock(*this);
  TakeBookmarkID();
  if (TNRDDiskTableData* disk = Disk()) return disk->IsRecordLocked(SessionID(), CurrentRecordID, this);
  return false;
}

void TNRDLocalCursor::ApplyDistinct(const std::vector<std::string>& fieldNamesList,
                                    const std::vector<std::string>& ascDescList,
                                    const std::vector<std::string>& caseSensitivityList) {
  TableLock lock(*this);
  bool created = false;
  const std::string name = FindOrCreateIndex(fieldNamesList, ascDescList, caseSensitivityList, created);
  SetIndexName(name);
  // The distinct count is the number of leading index columns; the record bitmap no longer matches
  // the narrowed set, so it is disabled.
  FDistinctFieldCount = static_cast<std::int32_t>(fieldNamesList.size());
  DisableRecordBitmap();
}

void TNRDLocalCursor::ActivateFilters(const std::string& filterText, bool caseInsensitive, bool partialKey) {
  // The old filter is dropped before parsing, so a parse error leaves the cursor unfiltered.
  FFilterExpression = nullptr;
  FOwnFilter.reset();
  FOwnFilter = Expressions().ParseForFilter(*this, filterText, caseInsensitive, partialKey);
  FFilterExpression = FOwnFilter.get();
  DisableRecordBitmap();
}

void TNRDLocalCursor::DeactivateFilters() {
  FFilterExpression = nullptr;
  FOwnFilter.reset();
  DisableRecordBitmap();
}

bool TNRDLocalCursor::Locate(const std::vector<std::string>& keyFields, const std::vector<TVariantValue>& keyValues,
                             bool caseInsensitive, bool partialKey) {
  // The expression lives only for this search.
  std::unique_ptr<TNRDExpression> e =
      Expressions().ParseForLocate(*this, keyFields, keyValues, caseInsensitive, partialKey);
  return nrd::Locate(Table(10003), *this, e.get());
}

bool TNRDLocalCursor::FindKey(TNRDSearchCondition searchCondition) {
  return nrd::FindKey(Table(10003), *this, searchCondition);
}

bool TNRDLocalCursor::IsAnyRecordMatchCondition(const std::string& fieldName, TNRDDataOperator op,
                                                const TNRDVariant& value) {
  std::unique_ptr<TNRDExpression> e = Expressions().ParseForIsAnyRecordMatchCondition(*this, fieldName, op, value);
  return nrd::Locate(Table(10003), *this, e.get());
}

// ----- BLOB streams -----------------------------------------------------------------------------------------

TNRDStream* TNRDLocalCursor::InternalCreateBlobStream(bool toInsert, bool toEdit, std::int32_t fieldNo,
                                                      TNRDBLOBOpenMode openMode, bool canDoGetRecordBuffer) {
  // Only writing streams need a writable database.
  if (openMode != bomRead) CheckWritable(10107);
  TableLock lock(*this);
  if (fieldNo < 0 || fieldNo >= FVisibleFieldDefs.GetCount())
    throw ENRDException(10110, kInvalidFieldNo, {fieldNo, FVisibleFieldDefs.GetCount()});
  const std::int32_t phys = FVisibleFieldDefs.GetFieldDef(fieldNo)->FFieldNoReference;
  // Only one writing stream may be open on a physical field; read streams may coexist with it.
  if (openMode != bomRead)
    for (TNRDStream* s : FBLOBStreams) {
      auto* ls = dynamic_cast<TNRDLocalBLOBStream*>(s);
      if (ls == nullptr) throw ENRDException(10114, "Nil pointer occured");
      if (ls->FieldNo() == phys && ls->OpenMode() != bomRead)
        throw ENRDException(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                            {fieldNo, FVisibleFieldDefs.GetFieldDef(fieldNo)->FName});
    }
  // A stored value is read from the record as it is now, not as the caller last saw it.
  if (!toInsert && !toEdit && canDoGetRecordBuffer && FBLOBStreams.empty() && FCurrentRecordBuffer != nullptr) {
    const auto pos = SavePosition();
    FirstPosition = LastPosition = false;
    const bool ok = GetRecordBuffer(grmCurrent) == grrOK;
    RestorePosition(*pos);
    if (!ok) return nullptr;
  }
  const bool multi = MultiUserDisk();
  // A shared table lock is held only while the engine stream is made, and is released on both
  // paths.
  if (multi && !Disk()->LockTable(SessionID(), ltS, 2250, 40, true)) return nullptr;
  TNRDStream* engine = nullptr;
  try {
    engine = FTableData->InternalCreateBlobStream(this, toInsert, phys, openMode);
  } catch (...) {
    if (multi) Disk()->UnlockTable(SessionID(), ltS, false);
    throw;
  }
  if (multi) Disk()->UnlockTable(SessionID(), ltS, false);
  if (engine == nullptr) return nullptr;
  // The wrapper takes ownership of the engine stream. The cursor keeps the wrapper in FBLOBStreams
  // until FreeStream deletes it.
  auto* stream = new TNRDLocalBLOBStream(std::unique_ptr<TNRDStream>(engine), openMode, phys);
  FBLOBStreams.push_back(stream);
  return stream;
}

void TNRDLocalCursor::FreeStream(std::size_t i) {
  TNRDStream* s = FBLOBStreams[i];
  // A data-set stream still open over this one must not reach it after it is gone.
  if (auto* ls = dynamic_cast<TNRDLocalBLOBStream*>(s))
    if (auto* user = dynamic_cast<TNRDBLOBStream*>(ls->FUserBLOBStream)) user->DetachEngineStream();
  // Erased before delete, so the list never holds a freed pointer.
  FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
  delete s;
}

void TNRDLocalCursor::InternalCloseBLOB(std::int32_t fieldNo) {
  TableLock lock(*this);
  if (fieldNo < 0 || fieldNo >= FVisibleFieldDefs.GetCount())
    throw ENRDException(10118, kInvalidFieldNo, {fieldNo, FVisibleFieldDefs.GetCount()});
  const std::int32_t phys = FVisibleFieldDefs.GetFieldDef(fieldNo)->FFieldNoReference;
  // Runs from the back because FreeStream erases entry i. Every stream on the field is closed, and
  // writing ones are first copied into the record.
  for (std::size_t i = FBLOBStreams.size(); i-- > 0;) {
    auto* ls = dynamic_cast<TNRDLocalBLOBStream*>(FBLOBStreams[i]);
    if (ls == nullptr) throw ENRDException(10120, "Nil pointer occured");
    if (ls->FieldNo() != phys) continue;
    if (ls->OpenMode() != bomRead && FCurrentRecordBuffer != nullptr)
      FTableData->WriteBLOBFieldToRecordBuffer(this, phys, &ls->TemporaryStream());
    FreeStream(i);
  }
}

void TNRDLocalCursor::WriteOpenBLOBStreams() {
  if (FCurrentRecordBuffer == nullptr) return;
  for (TNRDStream* s : FBLOBStreams) {
    auto* ls = dynamic_cast<TNRDLocalBLOBStream*>(s);
    if (ls == nullptr) throw ENRDException(10121, "Nil pointer occured");
    // The streams stay open; only their content is copied into the record buffer.
    if (ls->OpenMode() != bomRead) FTableData->WriteBLOBFieldToRecordBuffer(this, ls->FieldNo(), &ls->TemporaryStream());
  }
}

void TNRDLocalCursor::ClearBLOBStreams(bool writeOnly) {
  // Streams are dropped unwritten: a cancel or a post that wrote them through InternalCloseBLOB.
  for (std::size_t i = FBLOBStreams.size(); i-- > 0;) {
    auto* ls = dynamic_cast<TNRDLocalBLOBStream*>(FBLOBStreams[i]);
    if (ls == nullptr) throw ENRDException(10121, "Nil pointer occured");
    if (writeOnly && ls->OpenMode() == bomRead) continue;
    FreeStream(i);
  }
}

std::int64_t TNRDLocalCursor::LastAutoincValue(std::int32_t fieldNo) {
  return Table(10003).LastAutoincValue(fieldNo, FSession);
}

void TNRDLocalCursor::BeginBatchUpdate() {
  // Inside a transaction the transaction already covers the writes, and no batch is started.
  if (InTransaction()) return;
  // The batch's pages wait in its session's change set from its first post to its end, as a
  // transaction's do: no other session of that change set may begin or commit meanwhile.
  if (FBatchClaimDatabase == nullptr && FSession != nullptr && FTableData != nullptr && FDatabaseData != nullptr &&
      !IsMemoryDatabaseName(FDatabaseData->FDatabaseName) && !IsTemporaryDatabaseName(FDatabaseData->FDatabaseName)) {
    const TWriteHold door = WriteDoor(*FDatabaseData);
    FDatabaseData->ClaimChangeSet(*FSession);
    FBatchClaimDatabase = FDatabaseData;
  }
  // The batch's pages, and the table's record count, state and autoincrement values it took at
  // its first post, go to the file at its end: another session's commit to the table in between
  // would be written over (its rows lost, their pages left to nothing). A post alone holds the
  // write lock only while it posts, so the batch holds it for its whole length, as a transaction
  // holds its lock until its commit.
  if (MultiUserDisk() && !FBatchWriteLock) {
    TableLock lock(*this);
    if (!LockTableWaiting(ltRW, 2250, 40)) {
      // The claim is released before the error, so a failed start leaves nothing held.
      ReleaseBatchClaim();
      throw ENRDException(20224, "Table is locked");
    }
    FBatchWriteLock = true;
  }
  FBatchUpdate = true;
}

bool TNRDLocalCursor::BeginBulkIndexLoad(std::int64_t expectedRecords) {
  const TWriteHold door = RecordWriteDoor();
  return FTableData->BeginBulkIndexLoad(this, expectedRecords);
}

void TNRDLocalCursor::EndBulkIndexLoad(std::int64_t& failedOrdinal) {
  // -1 is set before the call, so it reads -1 unless the callee reports a failed ordinal.
  failedOrdinal = -1;
  const TWriteHold door = RecordWriteDoor();
  FTableData->EndBulkIndexLoad(this, failedOrdinal);
}

void TNRDLocalCursor::ReleaseBatchClaim() noexcept {
  // Does nothing without a claim, and clears it so a second call is harmless.
  if (FBatchClaimDatabase == nullptr || FSession == nullptr) return;
  FBatchClaimDatabase->ReleaseChangeSet(*FSession);
  FBatchClaimDatabase = nullptr;
}

void TNRDLocalCursor::ReleaseBatchWriteLock() {
  if (!FBatchWriteLock) return;
  // The flag is cleared before unlocking, so the unlock is attempted only once.
  FBatchWriteLock = false;
  if (TNRDDiskTableData* disk = Disk()) disk->UnlockTable(SessionID(), ltRW, true);
}

void TNRDLocalCursor::BeginSpilledBatchUpdate() {
  BeginBatchUpdate();
  // Spilling starts only when BeginBatchUpdate actually began a batch, and only on disk databases.
  if (FBatchUpdate && FTableData != nullptr && FDatabaseData != nullptr &&
      !IsMemoryDatabaseName(FDatabaseData->FDatabaseName) && !IsTemporaryDatabaseName(FDatabaseData->FDatabaseName))
    FTableData->BeginSpilledBatch(SessionID());
}

void TNRDLocalCursor::EndBatchUpdate() {
  // Pending pages are written only for a batch begun outside a transaction on a disk database. The
  // lock and the claim are released after the write.
  if (!InTransaction() && FBatchUpdate && FTableData != nullptr && FDatabaseData != nullptr &&
      !IsMemoryDatabaseName(FDatabaseData->FDatabaseName) && !IsTemporaryDatabaseName(FDatabaseData->FDatabaseName)) {
    const TWriteHold door = WriteDoor(*FDatabaseData);
    FTableData->ApplyChanges(SessionID(), false);
  }
  FBatchUpdate = false;
  ReleaseBatchWriteLock();
  ReleaseBatchClaim();
}

void TNRDLocalCursor::CancelBatchUpdate() {
  // Same conditions as EndBatchUpdate, but pending changes are discarded instead of written.
  if (!InTransaction() && FBatchUpdate && FTableData != nullptr && FDatabaseData != nullptr &&
      !IsMemoryDatabaseName(FDatabaseData->FDatabaseName) && !IsTemporaryDatabaseName(FDatabaseData->FDatabaseName)) {
    const TWriteHold door = WriteDoor(*FDatabaseData);
    FTableData->CancelChanges(SessionID(), false);
  }
  FBatchUpdate = false;
  ReleaseBatchWriteLock();
  ReleaseBatchClaim();
}

bool TNRDLocalCursor::CheckConstraints(bool toInsert) {
  // The same check as a post, but the sixth argument is false and no change plan is passed.
  return Table(10003).ConstraintManager().CheckConstraints(SessionID(), FCurrentRecordBuffer, FEditRecordBuffer,
                                                           toInsert, CurrentRecordID, false, true);
}

}  // namespace nrd
