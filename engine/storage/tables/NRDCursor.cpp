// Cursor base: field access, positions, projection, range and view tests.
#include "engine/storage/tables/NRDCursor.h"

#include <cstring>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/storage/database/NRDDatabaseData.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/records/NRDRecordBitmap.h"
#include "engine/storage/records/NRDRowChangePlan.h"

namespace nrd {

namespace {

constexpr const char* kInvalidFieldNo = "Invalid field number - FieldNo = %d, FieldCount = %d";

void FreeEngineBuffer(void*& buffer) {
  if (buffer == nullptr) return;
  try {
    GlobalMemoryManager().FreeAndNillMem(buffer);
  } catch (...) {
    buffer = nullptr;  // a destructor never throws; the block is freed or was never ours
  }
}

}  // namespace

TNRDCursor::TNRDCursor() = default;

TNRDCursor::~TNRDCursor() {
  FreeEngineBuffer(FCurrentRecordBuffer);
  FreeEngineBuffer(FDistinctRecordBuffer);
  FreeEngineBuffer(FEditRecordBuffer);
  FreeEngineBuffer(FKeyBuffer);
  FreeEngineBuffer(FRangeStartBuffer);
  FreeEngineBuffer(FRangeEndBuffer);
}

// Holds nest. Only the outermost hold, taking the count from 0 to 1, makes a fresh plan, so inner
// holds share the plan the outer one is filling. With two nested holds, the first makes the plan
// and the second only raises the count to 2.
TNRDCursor::TRowChangeHold::TRowChangeHold(TNRDCursor& cursor) : FCursor(cursor) {
  if (FCursor.FRowChangeHolds++ == 0) FCursor.FRowChangePlan = std::make_unique<TNRDRowChangePlan>();
}

// The plan is dropped only when the last hold ends and the count is back to 0, so it never
// outlives the statement that holds the table data locked.
TNRDCursor::TRowChangeHold::~TRowChangeHold() {
  if (--FCursor.FRowChangeHolds == 0) FCursor.FRowChangePlan.reset();
}

// Throws 30339 naming the slot and the runtime class given by ClassName(). Every slot below calls
// this, so a derived cursor that does not provide a slot fails loudly instead of doing nothing.
void TNRDCursor::NotOverridden(const char* method) const {
  throw ENRDException(30339, "The method '%s' not overrided in class '%s'", {std::string(method), std::string(ClassName())});
}

// ----- the local cursor's slots ------------------------------------------------------------------------
void TNRDCursor::CreateTable(TNRDFieldDefs&, TNRDIndexDefs&, TNRDConstraintDefs&) { NotOverridden("CreateTable"); }
void TNRDCursor::DeleteTable() { NotOverridden("DeleteTable"); }
void TNRDCursor::EmptyTable() { NotOverridden("EmptyTable"); }
void TNRDCursor::RenameTable(const std::string&) { NotOverridden("RenameTable"); }
void TNRDCursor::InternalInitFieldDefs() { NotOverridden("InternalInitFieldDefs"); }
void TNRDCursor::OpenTableByFieldDefs(TNRDFieldDefs&, TNRDIndexDefs&, TNRDConstraintDefs&) {
  NotOverridden("OpenTableByFieldDefs");
}
void TNRDCursor::CloseTable() { NotOverridden("CloseTable"); }
void TNRDCursor::LockTableData() { NotOverridden("LockTableData"); }
void TNRDCursor::UnlockTableData() { NotOverridden("UnlockTableData"); }
// This and the other slots that return a value have no return statement: NotOverridden always
// throws before the end is reached.
bool TNRDCursor::LockTable(TNRDLockType, std::int32_t, std::int32_t, bool) { NotOverridden("LockTable"); }
bool TNRDCursor::UnlockTable(TNRDLockType, bool) { NotOverridden("UnlockTable"); }
void TNRDCursor::AddIndex(TNRDIndexDef&) { NotOverridden("AddIndex"); }
void TNRDCursor::DeleteIndex(const std::string&) { NotOverridden("DeleteIndex"); }
void TNRDCursor::DeleteAllIndexes() { NotOverridden("DeleteAllIndexes"); }
std::string TNRDCursor::FindOrCreateIndex(const std::vector<std::string>&, const std::vector<std::string>&,
                                          const std::vector<std::string>&, bool&) {
  NotOverridden("FindOrCreateIndex");
}
bool TNRDCursor::IndexExists(const std::vector<std::string>&, const std::vector<std::string>&,
                             const std::vector<std::string>&) {
  NotOverridden("IndexExists");
}
void TNRDCursor::CopyFieldValue(std::int32_t, bool, std::int32_t, TNRDCursor&) { NotOverridden("CopyFieldValue"); }
void TNRDCursor::InternalInitRecord(void*, bool) { NotOverridden("InternalInitRecord"); }
std::int64_t TNRDCursor::GetRecordCount() { NotOverridden("GetRecordCount"); }
TNRDGetRecordResult TNRDCursor::GetRecordBuffer(TNRDGetRecordMode) { NotOverridden("GetRecordBuffer"); }
void TNRDCursor::SetRecNo(std::int64_t) { NotOverridden("SetRecNo"); }
std::int64_t TNRDCursor::GetRecNo() { NotOverridden("GetRecNo"); }
std::int32_t TNRDCursor::CompareRecordsOrder(const TNRDPageItemID&, const TNRDPageItemID&) {
  NotOverridden("CompareRecordsOrder");
}
void TNRDCursor::InternalFirst() { NotOverridden("InternalFirst"); }

// Walks the records from the first, reading each into the cursor's record buffer. It stops at the
// first read that does not return grrOK, or as soon as `take` returns false for the record just
// read.
void TNRDCursor::ReadViewRecords(void* buffer, const std::function<bool(const TNRDPageItemID&)>& take,
                                 const std::function<void(std::int64_t)>&) {
  TLentBuffer current(*this, buffer);
  InternalFirst();
  for (bool first = true;; first = false) {
    // From the second pass on, the cursor is first put back on the record just taken, so grmNext
    // steps on from it.
    if (!first) MoveToRecord(CurrentRecord());
    if (GetRecordBuffer(grmNext) != grrOK) return;
    if (!take(CurrentRecord())) return;
  }
}
void TNRDCursor::InternalLast() { NotOverridden("InternalLast"); }
void TNRDCursor::InternalInsert() { NotOverridden("InternalInsert"); }
void TNRDCursor::InternalEdit() { NotOverridden("InternalEdit"); }
void TNRDCursor::InternalCancel(bool) { NotOverridden("InternalCancel"); }
void TNRDCursor::InternalPost(bool) { NotOverridden("InternalPost"); }
void TNRDCursor::InternalDelete() { NotOverridden("InternalDelete"); }
bool TNRDCursor::IsRecordLocked() { NotOverridden("IsRecordLocked"); }
void TNRDCursor::ApplyDistinct(const std::vector<std::string>&, const std::vector<std::string>&,
                               const std::vector<std::string>&) {
  NotOverridden("ApplyDistinct");
}
void TNRDCursor::ActivateFilters(const std::string&, bool, bool) { NotOverridden("ActivateFilters"); }
void TNRDCursor::DeactivateFilters() { NotOverridden("DeactivateFilters"); }
bool TNRDCursor::Locate(const std::vector<std::string>&, const std::vector<TVariantValue>&, bool, bool) {
  NotOverridden("Locate");
}
bool TNRDCursor::FindKey(TNRDSearchCondition) { NotOverridden("FindKey"); }
bool TNRDCursor::IsAnyRecordMatchCondition(const std::string&, TNRDDataOperator, const TNRDVariant&) {
  NotOverridden("IsAnyRecordMatchCondition");
}
TNRDStream* TNRDCursor::InternalCreateBlobStream(bool, bool, std::int32_t, TNRDBLOBOpenMode, bool) {
  NotOverridden("InternalCreateBlobStream");
}
void TNRDCursor::InternalCloseBLOB(std::int32_t) { NotOverridden("InternalCloseBLOB"); }
void TNRDCursor::ClearBLOBStreams(bool) { NotOverridden("ClearBLOBStreams"); }
std::int64_t TNRDCursor::LastAutoincValue(std::int32_t) { NotOverridden("LastAutoincValue"); }
void TNRDCursor::BeginBatchUpdate() { NotOverridden("BeginBatchUpdate"); }
void TNRDCursor::EndBatchUpdate() { NotOverridden("EndBatchUpdate"); }
void TNRDCursor::CancelBatchUpdate() { NotOverridden("CancelBatchUpdate"); }
bool TNRDCursor::CheckConstraints(bool) { NotOverridden("CheckConstraints"); }

// ----- slots of the base ----------------------------------------------------------------------------------
void TNRDCursor::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  // Renaming a field to its own name raises 30346, since that name already has a def. Only the
  // table def's name changes; the visible defs are not touched.
  TNRDFieldDef* field = FFieldDefs.GetFieldDefByName(fieldName);
  if (field == nullptr) throw ENRDException(30345, "Field '%s' not found", {fieldName});
  if (FFieldDefs.GetDefNumberByName(newFieldName) >= 0)
    throw ENRDException(30346, "Cannot rename field '%s'. Field '%s' already exists", {fieldName, newFieldName});
  field->FName = CutShortName(newFieldName);
}

// Unlike FreeEngineBuffer, an exception from the memory manager passes through to the caller here;
// nil is a no-op.
void TNRDCursor::FreeRecordBuffer(void*& buffer) {
  if (buffer != nullptr) GlobalMemoryManager().FreeAndNillMem(buffer);
}

// ----- field access ---------------------------------------------------------------------------------------
void* TNRDCursor::EnsureKeyBuffer() {
  // Made on first use and reused after; the destructor frees it.
  if (FKeyBuffer == nullptr) FKeyBuffer = AllocateKeyRecordBuffer();
  return FKeyBuffer;
}

// -1 when no session is attached.
std::int32_t TNRDCursor::SessionID() const { return FSession != nullptr ? FSession->SessionID() : -1; }

// fieldNo counts visible fields and is mapped to the table field through FFieldNoReference; the
// bytes are read from recordBuffer laid out by the table defs. With a projection of C, A over
// table fields A, B, C, visible field 0 reads table field 2.
bool TNRDCursor::GetFieldData(std::int32_t fieldNo, void* buffer, const void* recordBuffer) const {
  if (fieldNo < 0 || fieldNo >= FVisibleFieldDefs.GetCount())
    throw ENRDException(10005, kInvalidFieldNo, {fieldNo, FVisibleFieldDefs.GetCount()});
  return GetFieldDataFromBuffer(FVisibleFieldDefs.GetFieldDef(fieldNo)->FFieldNoReference, FFieldDefs, buffer,
                                recordBuffer);
}

// Same mapping as GetFieldData, with 10006 for a bad number.
void TNRDCursor::SetFieldData(std::int32_t fieldNo, const void* buffer, void* recordBuffer) const {
  if (fieldNo < 0 || fieldNo >= FVisibleFieldDefs.GetCount())
    throw ENRDException(10006, kInvalidFieldNo, {fieldNo, FVisibleFieldDefs.GetCount()});
  SetFieldDataToBuffer(FVisibleFieldDefs.GetFieldDef(fieldNo)->FFieldNoReference, FFieldDefs, buffer, recordBuffer);
}

namespace {
// Kept out of line: the field lookup below runs for every value read or written.
[[noreturn]] __attribute__((cold, noinline)) void InvalidFieldNo(int code, std::int32_t fieldNo, std::int32_t count) {
  throw ENRDException(code, kInvalidFieldNo, {fieldNo, count});
}
}  // namespace

// With directAccess, fieldNo is already a table field number; otherwise it is a visible number
// mapped through its def's reference. Both the given number and the resolved table number are
// range-checked, so a visible def whose reference falls outside the table defs is refused too.
// Each check uses the error code of the access mode, and the table def is returned.
const TNRDFieldDef& TNRDCursor::VisibleOrTableField(std::int32_t fieldNo, bool directAccess, int badCodeDirect,
                                                   int badCodeVisible, std::int32_t& tableFieldNo) const {
  const TNRDFieldDefs& defs = directAccess ? FFieldDefs : FVisibleFieldDefs;
  if (fieldNo < 0 || fieldNo >= defs.GetCount())
    InvalidFieldNo(directAccess ? badCodeDirect : badCodeVisible, fieldNo, defs.GetCount());
  tableFieldNo = directAccess ? fieldNo : defs.GetFieldDef(fieldNo)->FFieldNoReference;
  if (tableFieldNo < 0 || tableFieldNo >= FFieldDefs.GetCount())
    InvalidFieldNo(directAccess ? badCodeDirect : badCodeVisible, tableFieldNo, FFieldDefs.GetCount());
  return *FFieldDefs.GetFieldDef(tableFieldNo);
}

// Errors 20191 (direct) and 10317 (visible). The value's size comes from StoredValueSize over the
// stored bytes, not from the field's whole room.
void TNRDCursor::GetFieldValue(TNRDVariant& value, std::int32_t fieldNo, bool directAccess) const {
  std::int32_t tableFieldNo = 0;
  const TNRDFieldDef& f = VisibleOrTableField(fieldNo, directAccess, 20191, 10317, tableFieldNo);
  // The field number is checked before the buffer, so a bad number reports its own error even when
  // there is no current record.
  if (FCurrentRecordBuffer == nullptr) throw ENRDException(10003, "Nil pointer occured");
  // A null field yields a cleared value of unknown type; no bytes are read.
  if (IsFieldNull(FCurrentRecordBuffer, tableFieldNo)) {
    value.Clear(bftUnknown);
    return;
  }
  const auto* room = static_cast<const std::uint8_t*>(FCurrentRecordBuffer) + f.FMemoryOffset;
  value.SetData(room, StoredValueSize(f.FBaseFieldType, room, f.FMemoryDataSize), f.FBaseFieldType, true);
}

// A nil recordBuffer means the current record buffer. Errors are 20192 (direct) and 20193
// (visible).
void TNRDCursor::SetFieldValue(TNRDVariant& value, std::int32_t fieldNo, bool directAccess, void* recordBuffer,
                               bool asStored) {
  if (recordBuffer == nullptr) recordBuffer = FCurrentRecordBuffer;
  std::int32_t tableFieldNo = 0;
  const TNRDFieldDef& f = VisibleOrTableField(fieldNo, directAccess, 20192, 20193, tableFieldNo);
  if (recordBuffer == nullptr) throw ENRDException(10003, "Nil pointer occured");
  // A null value only sets the null flag; the field's bytes stay as they were.
  if (value.IsNull()) {
    SetFieldNull(recordBuffer, tableFieldNo, true);
    return;
  }
  // A wide text into an 8-bit text column: a character the code page lacks is refused, never
  // stored as '?'.
  if ((f.FBaseFieldType == bftChar || f.FBaseFieldType == bftVarchar) && value.IsWideStringDataType())
    CheckFitsCodePage(value.AsWideString(), f.FName);
  // A number the field's type cannot hold is refused, never stored cut to the field's width.
  if (!asStored || value.DataType() != f.FBaseFieldType) value.CastForStore(f.FBaseFieldType);
  // Refused before anything changes, so a failed set leaves the field as it was.
  if (value.DataSize() > StoredValueCapacity(f.FBaseFieldType, f.FMemoryDataSize))
    throw ENRDException(20056, "Buffer size exceeded");
  // The null flag is cleared only once every check has passed.
  SetFieldNull(recordBuffer, tableFieldNo, false);
  auto* field = static_cast<std::uint8_t*>(recordBuffer) + f.FMemoryOffset;
  // Byte fields are stored with the value's own length through StoreByteString, skipping the zero
  // fill below.
  if (f.FBaseFieldType == bftBytes || f.FBaseFieldType == bftVarBytes) {
    StoreByteString(f.FBaseFieldType, field, f.FMemoryDataSize, value.pData(), value.DataSize());
    return;
  }
  // The field starts from zeros: an empty text must not bring the old value back.
  std::memset(field, 0, static_cast<std::size_t>(f.FMemoryDataSize));
  value.CopyDataToAddress(field, f.FMemoryDataSize);
}

// For each narrow or wide text field, everything after the value's end is zeroed, so those bytes
// no longer carry earlier contents; other field types are left alone. A null field is zeroed
// whole.
void TNRDCursor::ClearStringFieldsGarbage(void* recordBuffer) const {
  auto* rec = static_cast<std::uint8_t*>(recordBuffer);
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TNRDFieldDef* f = FFieldDefs.GetFieldDef(i);
    const auto t = f->FBaseFieldType;
    const bool narrow = t == bftChar || t == bftVarchar;
    const bool wide = t == bftWideChar || t == bftWideVarchar;
    if (!narrow && !wide) continue;
    std::uint8_t* p = rec + f->FMemoryOffset;
    const std::int32_t size = f->FMemoryDataSize;
    if (IsFieldNull(recordBuffer, i)) {
      std::memset(p, 0, static_cast<std::size_t>(size));
      continue;
    }
    // A 6-byte narrow field holding "AB", 0, "xyz" becomes "AB" followed by four zero bytes.
    if (narrow) {
      for (std::int32_t k = 0; k < size; ++k)
        if (p[k] == 0) {
          std::memset(p + k, 0, static_cast<std::size_t>(size - k));
          break;
        }
    } else {
      // Wide text is scanned in 2-byte units at even offsets. In an 8-byte field holding "A" then
      // a zero unit at offset 2, bytes 2 to 7 are zeroed.
      for (std::int32_t k = 0; k + 1 < size; k += 2)
        if (p[k] == 0 && p[k + 1] == 0) {
          std::memset(p + k, 0, static_cast<std::size_t>(size - k));
          break;
        }
    }
  }
}

void* TNRDCursor::AllocateRecordBuffer() const { return GlobalMemoryManager().AllocMem(FRecordBufferSize); }

void* TNRDCursor::AllocateKeyRecordBuffer() const { return GlobalMemoryManager().GetMem(FKeyBufferSize); }

// The key buffer is zeroed over FKeyBufferSize before the derived cursor fills in its initial
// values; on the base cursor, InternalInitRecord throws 30339.
void TNRDCursor::InternalInitKeyBuffer(void* recordBuffer) {
  std::memset(recordBuffer, 0, static_cast<std::size_t>(FKeyBufferSize));
  InternalInitRecord(recordBuffer, false);
}

// Only the first/last flags and the current record ID are kept: range, index and filters are not
// part of a position. The caller owns the returned object.
std::unique_ptr<TNRDCursorPosition> TNRDCursor::SavePosition() const {
  auto pos = std::make_unique<TNRDCursorPosition>();
  pos->FirstPosition = FirstPosition;
  pos->LastPosition = LastPosition;
  pos->CurrentRecordID = CurrentRecordID;
  return pos;
}

void TNRDCursor::RestorePosition(const TNRDCursorPosition& pos) {
  FirstPosition = pos.FirstPosition;
  LastPosition = pos.LastPosition;
  CurrentRecordID = pos.CurrentRecordID;
}

// The name is kept even when no index def has it; FIndexID is then -1.
void TNRDCursor::SetIndexName(const std::string& value) {
  FIndexName = value;
  const TNRDIndexDef* def = FIndexDefs.GetIndexDefByName(value);
  FIndexID = def != nullptr ? def->FObjectID : -1;
}

// Rebuilds the visible field defs from scratch. Each entry is a copy of a table def, with its own
// name and a reference back to the table field. The lists must be the same nonzero length. If a
// name is not found, only the fields added before it remain visible. FSettingProjection is true
// only while the list is built, and is reset on both the normal and the failing path.
void TNRDCursor::ApplyProjection(const std::vector<std::string>& fieldNamesList, const std::vector<std::string>& aliasList) {
  if (fieldNamesList.size() != aliasList.size())
    throw ENRDException(10321, "Error - different list lengths. L1 = %d, L2 = %d", {fieldNamesList.size(), aliasList.size()});
  if (fieldNamesList.empty()) throw ENRDException(10322, "No fields were specified while setting projection");
  FSettingProjection = true;
  try {
    FVisibleFieldDefs.Clear();
    for (std::size_t i = 0; i < fieldNamesList.size(); ++i) {
      const std::int32_t tableNo = FFieldDefs.GetDefNumberByName(fieldNamesList[i]);
      if (tableNo < 0) throw ENRDException(10323, "Cannot find field %s", {fieldNamesList[i]});
      std::string name = FFieldDefs.GetFieldDef(tableNo)->FName;
      const std::string& alias = aliasList[i];
      // With alias X given for three fields, they become X, X_1 and X_2. An empty alias keeps the
      // table field's name, with no check for a clash.
      if (!alias.empty()) {
        name = alias;
        // The alias itself when free, else the first free alias_1, alias_2, ... among as many
        // tries as there are names (after that the last one tried).
        for (std::size_t k = 1; FVisibleFieldDefs.GetDefNumberByName(name) >= 0 && k <= fieldNamesList.size(); ++k)
          name = alias + "_" + std::to_string(k);
      }
      TNRDFieldDef* visible = FVisibleFieldDefs.AddCreated();
      visible->Assign(*FFieldDefs.GetFieldDef(tableNo));
      visible->FName = CutShortName(name);
      visible->FFieldNoReference = tableNo;
    }
  } catch (...) {
    FSettingProjection = false;
    throw;
  }
  FSettingProjection = false;
}

namespace {
// An owned copy of a range bound (null for an open bound).
void* CopyRangeBuffer(const void* source, std::int32_t size) {
  // A nil source stands for an open bound. Any other bound needs a positive size, or 10016 is
  // raised.
  if (source == nullptr) return nullptr;
  if (size <= 0) throw ENRDException(10016, "Nil pointer occured");
  void* copy = GlobalMemoryManager().GetMem(size);
  std::memcpy(copy, source, static_cast<std::size_t>(size));
  return copy;
}
}  // namespace

// Bounds take the key buffer's size when the cursor has one, else the whole record buffer's.
std::int32_t TNRDCursor::RangeBufferSize() const { return FKeyBufferSize > 0 ? FKeyBufferSize : FRecordBufferSize; }

// Both copies are made before anything changes. If the second copy throws, the first is freed and
// the old range stays in force.
void TNRDCursor::ApplyRange(const void* startBuffer, const void* endBuffer, std::int32_t startKeyFieldCount,
                            std::int32_t endKeyFieldCount, bool startExclusive, bool endExclusive) {
  // Copied before the old bounds go: a caller may pass the cursor's own bounds back.
  void* start = CopyRangeBuffer(startBuffer, RangeBufferSize());
  void* end = nullptr;
  try {
    end = CopyRangeBuffer(endBuffer, RangeBufferSize());
  } catch (...) {
    FreeEngineBuffer(start);
    throw;
  }
  FreeEngineBuffer(FRangeStartBuffer);
  FreeEngineBuffer(FRangeEndBuffer);
  FRangeStartBuffer = start;
  FRangeEndBuffer = end;
  FRangeStartKeyFieldCount = startKeyFieldCount;
  FRangeEndKeyFieldCount = endKeyFieldCount;
  FRangeStartExclusive = startExclusive;
  FRangeEndExclusive = endExclusive;
  // The record bitmap is emptied whenever the range changes, here and in ResetRange.
  DisableRecordBitmap();
}

// The bounds become nil, that is open; the key field counts and exclusive flags keep their last
// values.
void TNRDCursor::ResetRange() {
  FreeEngineBuffer(FRangeStartBuffer);
  FreeEngineBuffer(FRangeEndBuffer);
  DisableRecordBitmap();
}

// No-op when there is no bitmap. The bitmap object stays; only its contents go.
void TNRDCursor::DisableRecordBitmap() {
  if (FRecordBitmap != nullptr) FRecordBitmap->Clear();
}

// The cursor takes ownership of the new buffer. The old one is freed unless it is the same
// pointer, so passing the current buffer again changes nothing, and passing nil frees the old one
// and leaves none.
void TNRDCursor::ReplaceDistinctRecordBuffer(void* buffer) {
  if (FDistinctRecordBuffer != nullptr && FDistinctRecordBuffer != buffer) GlobalMemoryManager().FreeMem(FDistinctRecordBuffer);
  FDistinctRecordBuffer = buffer;
}

// A non-nil expression is bound to this cursor and to the parent query object and cursor given;
// nil clears the filter without any further call.
void TNRDCursor::SetSQLFilter(TNRDExpression* filterExpr, void* parentQueryAO, TNRDCursor* parentCursor) {
  FSQLFilterExpression = filterExpr;
  if (filterExpr != nullptr) filterExpr->AssignCursor(this, parentQueryAO, parentCursor);
}

}  // namespace nrd
