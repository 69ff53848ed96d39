// Table data base, record manager interface and the handle table.
#include "engine/storage/tables/NRDTableData.h"

#include <algorithm>

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/records/NRDConstraints.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/database/NRDDatabaseData.h"
#include "engine/storage/database/NRDEngineShared.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/tables/NRDIndexManager.h"
#include "engine/storage/file/NRDPageManager.h"

namespace nrd {

namespace {
// Raises 30339 with the method name and the class name as the two message arguments. Being
// [[noreturn]] is what lets the non-void base stubs below end without a return statement.
[[noreturn]] void RaiseNotOverridden(const char* method, const char* className) {
  throw ENRDException(30339, "The method '%s' not overrided in class '%s'",
                      {std::string(method), std::string(className)});
}

// Gives -2 as the session ID when no cursor is given, so cursorless calls still pass a session
// number to the managers.
std::int32_t CursorSessionID(const TNRDCursor* cursor) { return cursor != nullptr ? cursor->SessionID() : -2; }

// Keeps a cursor's position across an operation that may move it, also on failure.
class TPositionKeeper {
 public:
  // Saves the position only when there is a cursor. The destructor restores it when the scope
  // ends, whether normally or by an exception, so index work that moves the cursor leaves it where
  // it was.
  explicit TPositionKeeper(TNRDCursor* cursor) : cursor_(cursor) {
    if (cursor_ != nullptr) saved_ = cursor_->SavePosition();
  }
  ~TPositionKeeper() {
    if (cursor_ != nullptr) cursor_->RestorePosition(*saved_);
  }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

 private:
  TNRDCursor* cursor_;
  // Owned saved position. It is set only when cursor_ is non-null, and that is also the only case
  // in which the destructor dereferences it.
  std::unique_ptr<TNRDCursorPosition> saved_;
};
}  // namespace

// ----- record manager --------------------------------------------------------------------------------
void TNRDBaseRecordManager::NotOverridden(const char* method) const { RaiseNotOverridden(method, ClassName()); }
// Each of these base bodies raises 30339 naming the method and the dynamic ClassName(). A call
// reaching an engine that did not override the method therefore fails with that error instead of
// returning a value.
void TNRDBaseRecordManager::Empty(std::int32_t) { NotOverridden("Empty"); }
bool TNRDBaseRecordManager::AddRecord(std::int32_t, void*, TNRDPageItemID&) { NotOverridden("AddRecord"); }
bool TNRDBaseRecordManager::UpdateRecord(std::int32_t, void*, const TNRDPageItemID&) { NotOverridden("UpdateRecord"); }
bool TNRDBaseRecordManager::DeleteRecord(std::int32_t, TNRDPageItemID&) { NotOverridden("DeleteRecord"); }
void TNRDBaseRecordManager::GetRecordBuffer(std::int32_t, TNRDNavigationInfo&) { NotOverridden("GetRecordBuffer"); }
// The returned reader holds a reference to this manager, so it must not outlive it.
std::unique_ptr<TNRDRecordReader> TNRDBaseRecordManager::CreateReader(std::int32_t sessionID) {
  return std::make_unique<TNRDRecordReader>(*this, sessionID);
}
// Forwards to the manager with the reader's own session, so each read reflects the table state at
// the moment of the call.
void TNRDRecordReader::Read(TNRDNavigationInfo& navigationInfo) { FRecords.GetRecordBuffer(FSessionID, navigationInfo); }
std::int32_t TNRDBaseRecordManager::CompareRecordID(const TNRDPageItemID&, const TNRDPageItemID&) {
  NotOverridden("CompareRecordID");
}
std::int64_t TNRDBaseRecordManager::GetApproximateRecNo(std::int32_t, const TNRDPageItemID&) {
  NotOverridden("GetApproximateRecNo");
}

// ----- handle table ------------------------------------------------------------------------------------
namespace {
// Handle layout: the low 20 bits hold slot index + 1 and the high 12 bits the generation. For
// example, slot 4 at generation 3 gives (3 << 20) | 5 = 0x300005.
constexpr std::uint32_t kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
// Generations wrap within 12 bits: a slot at 0xFFF goes back to 0 when it is freed.
constexpr std::uint32_t kGenerationMask = 0xFFFu;
}  // namespace

std::uint32_t TNRDHandleTable::Add(void* object) {
  std::uint32_t index;
  // Freed slots are reused last-freed first. Remove has already bumped their generation, so
  // handles issued before the reuse no longer match.
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    // Caps the slot count at kIndexMask (1048575), so index + 1 always fits in the 20 index bits.
    // Past that, a new slot raises 30015 instead of growing the vector.
    if (slots_.size() >= kIndexMask) throw ENRDException(30015, "GetMem error: %s", {std::string(kOutOfMemoryText)});
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[index];
  s.object = object;
  s.used = true;
  ++live_;
  // The low part is index + 1, which is at least 1, so a returned handle is never 0 and 0 stays
  // free to mean none.
  return (static_cast<std::uint32_t>(s.generation & kGenerationMask) << kIndexBits) | (index + 1);
}

void* TNRDHandleTable::Get(std::uint32_t handle) const {
  const std::uint32_t index = handle & kIndexMask;
  // Rejects handle 0, any handle whose low 20 bits are zero, and indexes beyond the slots made so
  // far.
  if (index == 0 || index > slots_.size()) return nullptr;
  const Slot& s = slots_[index - 1];
  // handle >> kIndexBits is exactly the 12 high bits, so a freed slot, or one reused under a newer
  // generation, yields null.
  if (!s.used || (s.generation & kGenerationMask) != (handle >> kIndexBits)) return nullptr;
  return s.object;
}

bool TNRDHandleTable::Remove(std::uint32_t handle) {
  const std::uint32_t index = handle & kIndexMask;
  if (index == 0 || index > slots_.size()) return false;
  Slot& s = slots_[index - 1];
  if (!s.used || (s.generation & kGenerationMask) != (handle >> kIndexBits)) return false;
  s.used = false;
  s.object = nullptr;
  // Bumping the generation here is what turns every outstanding handle to this slot stale before
  // it can be handed out again.
  s.generation = static_cast<std::uint16_t>((s.generation + 1) & kGenerationMask);
  free_.push_back(index - 1);
  --live_;
  return true;
}

// ----- table data -------------------------------------------------------------------------------------
TNRDTableData::TNRDTableData(TNRDDatabaseData* databaseData) : FDatabaseData(databaseData) {
  // A null database object is allowed here and in the destructor; the table then stays
  // unregistered.
  if (FDatabaseData != nullptr) FDatabaseData->AddTableData(this);
}

// Managers are released in the order field, index, constraint, record, all while the object is
// still registered with the database object.
TNRDTableData::~TNRDTableData() {
  FFieldManager.reset();
  FIndexManager.reset();
  FConstraintManager.reset();
  FRecordManager.reset();
  if (FDatabaseData != nullptr) FDatabaseData->RemoveTableData(this);
}

void TNRDTableData::NotOverridden(const char* method) const { RaiseNotOverridden(method, ClassName()); }

// Takes the database object's lock, which is re-entrant. That is why helpers such as
// DeleteAllIndexes can call other locking methods (DeleteIndex) while holding it.
void TNRDTableData::Lock() { FDatabaseData->Lock(); }
void TNRDTableData::Unlock() { FDatabaseData->Unlock(); }

// Creates the base field, index and constraint managers only where the engine set none. The record
// manager is never made here; CreateRecordManager supplies it.
void TNRDTableData::EnsureManagers() {
  if (!FFieldManager) FFieldManager = std::make_unique<TNRDBaseFieldManager>(this);
  if (!FIndexManager) FIndexManager = std::make_unique<TNRDBaseIndexManager>(this, nullptr);
  if (!FConstraintManager) FConstraintManager = std::make_unique<TNRDBaseConstraintManager>(this);
}

void TNRDTableData::CreateRecordManager() { NotOverridden("CreateRecordManager"); }
void TNRDTableData::CreateTable(TNRDCursor*, const TNRDFieldDefs&, const TNRDIndexDefs&, const TNRDConstraintDefs&) {
  NotOverridden("CreateTable");
}
std::int64_t TNRDTableData::GetBitmapRecordCount(std::int32_t) { NotOverridden("GetBitmapRecordCount"); }
std::int64_t TNRDTableData::RecordIDToBitmapRecNo(const TNRDPageItemID&) { NotOverridden("RecordIDToBitmapRecNo"); }
TNRDPageItemID TNRDTableData::BitmapRecNoToRecordID(std::int64_t) { NotOverridden("BitmapRecNoToRecordID"); }
void TNRDTableData::WriteBLOBFieldToRecordBuffer(TNRDCursor*, std::int32_t, TNRDStream*) {
  NotOverridden("WriteBLOBFieldToRecordBuffer");
}
TNRDStream* TNRDTableData::InternalCreateBlobStream(TNRDCursor*, bool, std::int32_t, TNRDBLOBOpenMode) {
  NotOverridden("InternalCreateBlobStream");
}
void TNRDTableData::GetDirectBlobData(TNRDCursor*, std::int32_t, void*, TNRDBLOBDescriptor&, void*&) {
  NotOverridden("GetDirectBlobData");
}
void TNRDTableData::SetDirectBlobData(TNRDCursor*, std::int32_t, void*, TNRDBLOBDescriptor&, void*&) {
  NotOverridden("SetDirectBlobData");
}
void TNRDTableData::FreeDirectBlobData(TNRDCursor*, std::int32_t, void*, TNRDBLOBDescriptor&, void*&) {
  NotOverridden("FreeDirectBlobData");
}
bool TNRDTableData::InsertRecord(TNRDCursor*&) { NotOverridden("InsertRecord"); }
bool TNRDTableData::DeleteRecord(TNRDCursor*) { NotOverridden("DeleteRecord"); }
bool TNRDTableData::UpdateRecord(TNRDCursor*) { NotOverridden("UpdateRecord"); }
void TNRDTableData::InternalSetRecNo(TNRDCursor*, std::int64_t) { NotOverridden("InternalSetRecNo"); }
std::int64_t TNRDTableData::InternalGetRecNo(TNRDCursor*) { NotOverridden("InternalGetRecNo"); }
std::int64_t TNRDTableData::InternalGetRecordCount(TNRDCursor*) { NotOverridden("InternalGetRecordCount"); }

void TNRDTableData::AssignNewObjectIds(TNRDMetaObjectDefs& defs) {
  // Every definition gets a fresh ID from the database object, and any ID it already had is
  // overwritten.
  for (std::int32_t i = 0; i < defs.GetCount(); ++i) defs.GetDef(i)->FObjectID = FDatabaseData->GetNewObjectId();
}

// Order matters here. IDs are assigned first, then the manager copies the definitions, and offsets
// and auto-increment values are computed from that copy.
void TNRDTableData::InitFieldManager(TNRDFieldDefs& fieldDefs) {
  TNRDTableDataLock lock(*this);
  EnsureManagers();
  AssignNewObjectIds(fieldDefs);
  FFieldManager->FFieldDefs.Assign(fieldDefs);
  FFieldManager->RecalcFieldOffsets();
  FFieldManager->InitLastAutoIncValues();
}

void TNRDTableData::InitIndexManager(TNRDIndexDefs& indexDefs) {
  TNRDTableDataLock lock(*this);
  EnsureManagers();
  AssignNewObjectIds(indexDefs);
  FIndexManager->CreateIndexDefs(indexDefs);
}

void TNRDTableData::InitConstraintManager(TNRDConstraintDefs& constraintDefs) {
  TNRDTableDataLock lock(*this);
  EnsureManagers();
  AssignNewObjectIds(constraintDefs);
  for (std::int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    TNRDConstraintDef* def = constraintDefs.GetConstraintDef(i);
    // Rejection comes before the Assign below, so the constraint manager keeps its old
    // definitions. Earlier definitions in the list have, however, already received new IDs and
    // table names.
    if (def->FConstraintType == ctFK || def->FConstraintType > ctCheck) throw ENRDException(30058, "Not implemented yet");
    // NotNull and Check definitions are the column kind; any other accepted kind is handled as the
    // unique kind. Either way each stores the table name cut by CutShortName.
    if (def->FConstraintType == ctNotNull || def->FConstraintType == ctCheck)
      static_cast<TNRDConstraintDefColumn*>(def)->FTableName = CutShortName(FTableName);
    else
      static_cast<TNRDConstraintDefUnique*>(def)->FTableName = CutShortName(FTableName);
  }
  FConstraintManager->FConstraintDefs.Assign(constraintDefs);
  // Linking and auto-naming run on the manager's copy, only after Assign has replaced its
  // definitions.
  FConstraintManager->LinkObjectIds();
  FConstraintManager->FillConstraintAutoNames();
}

std::int32_t TNRDTableData::GetRecordBufferSize() const {
  // Raises 10131 when no field manager exists or it holds no fields.
  if (!FFieldManager || FFieldManager->FFieldDefs.GetCount() == 0)
    throw ENRDException(10131, "Error creating table - no fields were specified");
  return FFieldManager->FFieldDefs.GetMemoryRecordBufferSize();
}


void TNRDTableData::InitManagers(const TNRDFieldDefs& fieldDefs, const TNRDIndexDefs& indexDefs,
                                 const TNRDConstraintDefs& constraintDefs) {
  // Working on copies keeps AssignNewObjectIds from changing the caller's const definitions.
  TNRDFieldDefs fields;
  fields.Assign(fieldDefs);
  TNRDIndexDefs indexes;
  indexes.Assign(indexDefs);
  TNRDConstraintDefs constraints;
  constraints.Assign(constraintDefs);
  InitFieldManager(fields);
  InitIndexManager(indexes);
  InitConstraintManager(constraints);
  // Runs last, once fields, indexes and constraints are set up. The base raises 30339 here.
  CreateRecordManager();
}
void TNRDTableData::InitCursorRecordSize(TNRDCursor& cursor) {
  // GetRecordBufferSize raises 10131 for a table without fields, so a cursor never receives a
  // layout for an empty field list.
  const TNRDFieldDefs* defs = FFieldManager ? &FFieldManager->FFieldDefs : nullptr;
  cursor.SetTableRecordLayout(GetRecordBufferSize(),
                              defs != nullptr && defs->GetCount() > 0 ? defs->GetFieldDef(0)->FMemoryOffset : 0);
}

void TNRDTableData::ApplyChanges(std::int32_t sessionID, bool inTransaction) {
  // Inside a transaction nothing is applied here. Without a page manager there is nothing to apply
  // either.
  if (!inTransaction && FPageManager != nullptr) FPageManager->ApplyChanges(sessionID);
}

// Base tables never split a batch into parts, so this returns false.
bool TNRDTableData::BeginSpilledBatch(std::int32_t) { return false; }

void TNRDTableData::CancelChanges(std::int32_t sessionID, bool inTransaction) {
  if (!inTransaction && FPageManager != nullptr) FPageManager->CancelChanges(sessionID);
}

namespace {
// True when any listed cursor differs from self; with a null self, any open cursor counts.
bool OpenByAnother(const std::vector<TNRDCursor*>& cursors, const TNRDCursor* self) {
  return std::any_of(cursors.begin(), cursors.end(), [self](const TNRDCursor* c) { return c != self; });
}
}  // namespace

void TNRDTableData::ReleaseIdleCursors(const TNRDCursor* except) {
  TNRDTableDataLock lock(*this);
  // Idle means any cursor other than except whose IsIdle() is true.
  auto isIdle = [except](const TNRDCursor* c) { return c != except && c->IsIdle(); };
  if (std::none_of(FCursorList.begin(), FCursorList.end(), isIdle)) return;
  // The caller goes on working on this object: a placeholder keeps the list from running empty,
  // so that the last cursor's close neither frees the managers nor deletes the table object.
  TNRDCursor placeholder;
  // The placeholder is only ever used by address and is erased before return.
  FCursorList.push_back(&placeholder);
  // A release closes its cursor, which leaves the list: look again after each one.
  for (;;) {
    // Searches again from the start each time, because a release closes its cursor and CloseTable
    // erases it from FCursorList, which invalidates earlier iterators.
    auto idle = std::find_if(FCursorList.begin(), FCursorList.end(), isIdle);
    if (idle == FCursorList.end()) break;
    (*idle)->ReleaseIfIdle();
  }
  FCursorList.erase(std::find(FCursorList.begin(), FCursorList.end(), &placeholder));
}

void TNRDTableData::DeleteTable(TNRDCursor* cursor, bool designMode) {
  TNRDTableDataLock lock(*this);
  // Design mode skips the open-by-another check. The base removes no storage.
  if (!designMode && OpenByAnother(FCursorList, cursor))
    throw ENRDException(20017, "Cannot delete table '%s'. Table is open by another dataset", {FTableName});
}

void TNRDTableData::EmptyTable(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  EnsureManagers();
  // Auto-increment values are reset before the indexes are emptied, using the cursor's session, or
  // -2 without a cursor.
  FFieldManager->InitLastAutoIncValues();
  FIndexManager->EmptyAllIndexes(CursorSessionID(cursor));
}

void TNRDTableData::RenameTable(const std::string& newTableName, TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  if (OpenByAnother(FCursorList, cursor))
    throw ENRDException(10150, "Cannot rename table '%s'. Table is open by another dataset", {FTableName});
  // Only the stored name changes, and only after no other cursor holds the table.
  FTableName = newTableName;
}

void TNRDTableData::OpenTable(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  // Nothing stops a cursor from being listed twice; CloseTable removes one occurrence per call.
  FCursorList.push_back(cursor);
}

void TNRDTableData::CloseTable(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  auto it = std::find(FCursorList.begin(), FCursorList.end(), cursor);
  // Closing a cursor that is not listed does nothing.
  if (it != FCursorList.end()) FCursorList.erase(it);
}

void TNRDTableData::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  TNRDTableDataLock lock(*this);
  EnsureManagers();
  TNRDFieldDef* field = FFieldManager->FFieldDefs.GetFieldDefByName(fieldName);
  // 30343 is raised before any change is made.
  if (field == nullptr) throw ENRDException(30343, "Field '%s' not found", {fieldName});
  // A rename to the same name also lands here, since the old name is found, and raises 30344.
  if (FFieldManager->FFieldDefs.GetDefNumberByName(newFieldName) >= 0)
    throw ENRDException(30344, "Cannot rename field '%s'. Field '%s' already exists", {fieldName, newFieldName});
  field->FName = CutShortName(newFieldName);
  // The index manager receives the old name and the stored, shortened new name.
  FIndexManager->RenameField(fieldName, field->FName);
}

std::int32_t TNRDTableData::AddIndex(TNRDIndexDef& indexDef, TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  EnsureManagers();
  TPositionKeeper keep(cursor);
  const std::int32_t id = FIndexManager->CreateIndex(cursor, indexDef);
  // A constraint is derived only for a non-temporary index, and only when the cursor is absent or
  // not temporary.
  if (!indexDef.FTemporary && (cursor == nullptr || !cursor->Temporary())) {
    const TNRDIndexDef* created = FIndexManager->FIndexDefs.GetIndexDefByObjectId(id);
    if (created != nullptr) FConstraintManager->AddConstraintFromIndex(*created);
  }
  return id;
}

void TNRDTableData::DeleteIndex(std::int32_t indexID, TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  EnsureManagers();
  if (cursor != nullptr) {
    const TNRDIndexDef* def = FIndexManager->FIndexDefs.GetIndexDefByObjectId(indexID);
    // The matching constraint is removed before the index is dropped, and only when a cursor is
    // given.
    if (def != nullptr && !def->FTemporary && !cursor->Temporary()) FConstraintManager->DeleteConstraintForIndexID(indexID);
  }
  FIndexManager->DropIndex(CursorSessionID(cursor), indexID);
}

void TNRDTableData::EmptyIndex(std::int32_t indexID, std::int32_t sessionID) {
  TNRDTableDataLock lock(*this);
  EnsureManagers();
  FIndexManager->EmptyIndex(sessionID, indexID);
}

// Each pass deletes the first remaining definition, so the loop ends only once DeleteIndex has
// removed it from FIndexDefs.
void TNRDTableData::DeleteAllIndexes(TNRDCursor* cursor) {
  TNRDTableDataLock lock(*this);
  EnsureManagers();
  while (FIndexManager->FIndexDefs.GetCount() > 0) DeleteIndex(FIndexManager->FIndexDefs.GetIndexDef(0)->FObjectID, cursor);
}

void TNRDTableData::EmptyAllIndexes(std::int32_t sessionID) {
  TNRDTableDataLock lock(*this);
  EnsureManagers();
  FIndexManager->EmptyAllIndexes(sessionID);
}

std::string TNRDTableData::FindOrCreateIndex(TNRDCursor* cursor, const std::vector<std::string>& fieldNamesList,
                                             const std::vector<std::string>& ascDescList,
                                             const std::vector<std::string>& caseSensitivityList, bool& isCreated) {
  TNRDTableDataLock lock(*this);
  EnsureManagers();
  TPositionKeeper keep(cursor);
  const std::int32_t sessionID = CursorSessionID(cursor);
  const bool inTransaction = CursorInTransaction(cursor);
  // On success the session's changes are applied before the name is returned; on any exception
  // they are cancelled and the exception is rethrown.
  try {
    const std::int32_t id =
        FIndexManager->FindOrCreateIndex(cursor, fieldNamesList, ascDescList, caseSensitivityList, isCreated);
    const TNRDIndexDef* def = FIndexManager->FIndexDefs.GetIndexDefByObjectId(id);
    // Raises 10324 when the ID returned by the index manager has no definition.
    if (def == nullptr) throw ENRDException(10324, "Cannot find index by ID = %d", {id});
    std::string name = def->FName;
    ApplyChanges(sessionID, inTransaction);
    return name;
  } catch (...) {
    CancelChanges(sessionID, inTransaction);
    throw;
  }
}

bool TNRDTableData::IndexExists(TNRDCursor* cursor, const std::vector<std::string>& fieldNamesList,
                                const std::vector<std::string>& ascDescList,
                                const std::vector<std::string>& caseSensitivityList) {
  TNRDTableDataLock lock(*this);
  EnsureManagers();
  // Unlike the other operations, this one dereferences the cursor, so it requires a non-null
  // cursor.
  return FIndexManager->IsIndexExists(fieldNamesList, ascDescList, caseSensitivityList, CursorSessionID(cursor),
                                      cursor->FieldDefs());
}

bool TNRDTableData::BeginBulkIndexLoad(TNRDCursor* cursor, std::int64_t expectedRecords) {
  TNRDTableDataLock lock(*this);
  // A bulk load starts only when all three managers exist and the table holds no records;
  // otherwise it returns false and starts nothing.
  if (!FIndexManager || !FRecordManager || !FConstraintManager || FRecordManager->FRecordCount != 0) return false;
  bool every = false;
  const bool taken = FIndexManager->BeginBulkLoad(CursorSessionID(cursor), expectedRecords, &every);
  // The index manager reports through `every` whether all indexes load in bulk, and only then is
  // the engine told the session will just append.
  if (every) OnlyAppending(CursorSessionID(cursor));
  return taken;
}

void TNRDTableData::OnlyAppending(std::int32_t) {}

void TNRDTableData::EndBulkIndexLoad(TNRDCursor* cursor, std::int64_t& failedOrdinal) {
  TNRDTableDataLock lock(*this);
  // When RaiseRepeatedKey raises, failedOrdinal keeps that entry's ordinal as the exception
  // leaves. For example, a repeat reported at ordinal 7 leaves 7. Reaching the final reset means
  // no entry raised, so the caller sees -1.
  failedOrdinal = -1;
  if (!FIndexManager) return;
  for (const auto& [ordinal, indexes] : FIndexManager->EndBulkLoad(CursorSessionID(cursor))) {
    failedOrdinal = ordinal;
    FConstraintManager->RaiseRepeatedKey(indexes);
  }
  failedOrdinal = -1;
}

void TNRDTableData::CancelBulkIndexLoad() {
  TNRDTableDataLock lock(*this);
  if (FIndexManager) FIndexManager->CancelBulkLoad();
}

bool TNRDTableData::IsUniqueConstraintFailed(std::int32_t sessionID, std::int32_t indexID, const void* newRecordBuffer,
                                             const void* oldRecordBuffer, bool toInsert,
                                             const TNRDPageItemID& currentRecordID) {
  (void)currentRecordID;
  // With no record manager, or an empty table, no unique conflict is possible, so the index is not
  // opened.
  if (!FRecordManager || FRecordManager->FRecordCount == 0) return false;
  TNRDIndex* index = FIndexManager->OpenIndex(indexID);
  // Inserts check only the new buffer; updates compare old against new. The result is true when
  // the index refuses.
  if (toInsert) return !index->CanInsertRecord(sessionID, newRecordBuffer);
  return !index->CanUpdateRecord(sessionID, oldRecordBuffer, newRecordBuffer);
}

void TNRDTableData::ClearBLOBFieldsInRecordBuffer(void* recordBuffer) {
  // Returns early without a field manager or without BLOB fields. Otherwise each BLOB field goes
  // to the per-field hook, which does nothing in the base.
  if (!FFieldManager || !FFieldManager->BlobFieldsPresent()) return;
  const TNRDFieldDefs& defs = FFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetFieldDef(i)->IsBlob()) ClearBLOBFieldInRecordBuffer(recordBuffer, i);
}

std::int64_t TNRDTableData::LastAutoincValue(std::int32_t, TNRDBaseSession*) { return 0; }

void TNRDTableData::Rollback(std::int32_t sessionID) { RebuildTemporaryIndexes(sessionID); }

void TNRDTableData::RebuildTemporaryIndexes(std::int32_t sessionID) {
  TNRDTableDataLock lock(*this);
  if (!FIndexManager) return;
  // Iterates over a copy, so changes to FCursorList during synchronizing cannot invalidate the
  // loop. Only cursors of the given session are synchronized, and the changed flag is not used.
  const std::vector<TNRDCursor*> cursors = FCursorList;
  for (TNRDCursor* c : cursors) {
    if (c->SessionID() != sessionID) continue;
    bool changed = false;
    FIndexManager->SynchronizeTemporaryIndexes(c, changed);
  }
}

}  // namespace nrd
