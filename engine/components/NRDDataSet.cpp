// The engine data set over one cursor, the engine error of record operations, the BLOB field
// stream and the field copy.
#include "engine/components/NRDDataSet.h"

#include <cstring>
#include <utility>

#include "engine/components/NRDLocalCursor.h"
#include "engine/components/NRDSession.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTextTypes.h"

namespace nrd {

// ----- engine errors ----------------------------------------------------------------------------------------

std::string EngineErrorText(std::int32_t errorCode, const std::string& message) {
  switch (errorCode) {
    case -1: return "Error adding record";
    case -2: return "Error updating record";
    case -3: return "Error deleting record";
    case -4: return "Error updating record - record was modified by other process";
    case -5: return "Error deleting record - record was modified by other process";
    case -6: return "Error updating record - record was deleted by other process";
    case -7: return "Error deleting record - record was deleted by other process";
    case -8: return message;
    case -9: return "Cannot update record in temporary mode";
    case -10: return "Cannot delete record in temporary mode";
    case -11: return "Cannot cancel operation in temporary mode";
    case -12: return "Record is locked";
    case -13: return "Table is locked";
    default: return "";
  }
}

ENRDEngineError::ENRDEngineError(std::int32_t errorCode, const std::string& errMessage)
    : EDatabaseError("Noreld Engine Error # " + std::to_string(errorCode) + " " +
                     EngineErrorText(errorCode, errMessage)),
      FErrorCode(errorCode),
      FErrorMessage(EngineErrorText(errorCode, errMessage)) {}

void RaiseEngineError(std::int32_t errorCode, const std::string& message) {
  throw ENRDEngineError(errorCode, message);
}

void CheckEngineError(std::int32_t errorCode, const std::string& message) {
  if (errorCode != 0) RaiseEngineError(errorCode, message);
}

// ----- the engine data set ----------------------------------------------------------------------------------

namespace {

// Makes a buffer the cursor's current record for one call and puts the cursor's own back after.
using CurrentBuffer = TNRDCursor::TLentBuffer;

// Saves the cursor's position and restores it when it goes.
class KeepPosition {
 public:
  explicit KeepPosition(TNRDCursor& cursor) : FCursor(cursor), FPos(cursor.SavePosition()) {}
  ~KeepPosition() { FCursor.RestorePosition(*FPos); }
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  TNRDCursor& FCursor;
  std::unique_ptr<TNRDCursorPosition> FPos;
};

TNRDBLOBOpenMode ToOpenMode(TBlobStreamMode m) {
  return m == bmWrite ? bomWrite : (m == bmRead ? bomRead : bomReadWrite);
}

}  // namespace

TNRDDataSet::TNRDDataSet(TComponent* owner) : TDataSet(owner) {}

TNRDDataSet::~TNRDDataSet() {
  try {
    Close();
  } catch (...) {
    // Closing frees everything it can; a failure to tell the cursor is not worth a crash.
  }
}

TNRDCursor& TNRDDataSet::CheckedCursor() const {
  if (FCursor == nullptr) throw ENRDException(10003, "Nil pointer occured");
  return *FCursor;
}

void TNRDDataSet::InternalOpen() {
  FCursor = FKeptCursor != nullptr ? std::move(FKeptCursor) : CreateHandle();
  if (FCursor == nullptr) throw ENRDException(20001, "Error creating table handle");
  FCursor->SetOwnerDataSet(this);
  ApplyCursorFilter();
}

void TNRDDataSet::InternalClose() {
  if (FCursor == nullptr) return;
  FreeRecordBuffer(FWriterSpare);
  FCursor->SetRecordFilter(nullptr);
  std::unique_ptr<TNRDCursor> cursor = std::move(FCursor);
  FIndexFieldMap.clear();
  FKeySize = 0;
  if (cursor->SettingProjection()) FKeptCursor = std::move(cursor);
  if (FCursorBorrowed && cursor != nullptr) {
    cursor->SetOwnerDataSet(nullptr);
    (void)cursor.release();
  }
  cursor.reset();
}

void TNRDDataSet::InternalInitFieldDefs() {
  TNRDCursor& c = CheckedCursor();
  FieldDefs().Clear();
  for (std::int32_t i = 0; i < c.VisibleFieldDefs().GetCount(); ++i) {
    const TNRDFieldDef* d = c.VisibleFieldDefs().GetFieldDef(i);
    const TFieldType ft = AdvancedFieldTypeToFieldType(d->FAdvancedFieldType);
    const std::int32_t size = IsSizedAdvancedFieldType(d->FAdvancedFieldType) ? d->FFieldSize : 0;
    FieldDefs().Add(d->FName, ft, size, false);
  }
  for (std::int32_t i = 0; i < c.ConstraintDefs().GetCount(); ++i) {
    const TNRDConstraintDef* cd = c.ConstraintDefs().GetConstraintDef(i);
    if (cd->FConstraintType != ctNotNull) continue;
    const auto* nn = static_cast<const TNRDConstraintDefColumn*>(cd);
    for (std::int32_t k = 0; k < c.VisibleFieldDefs().GetCount(); ++k) {
      const TNRDFieldDef* d = c.VisibleFieldDefs().GetFieldDef(k);
      const TNRDFieldDef* table = c.FieldDefs().GetFieldDef(d->FFieldNoReference);
      if (table != nullptr && table->FObjectID == nn->FColumnObjectID && FieldDefs()[k].DataType != ftAutoInc)
        FieldDefs()[k].Required = true;
    }
  }
}

void* TNRDDataSet::AllocRecordBuffer() {
  return GlobalMemoryManager().AllocMem(std::max<std::int32_t>(CheckedCursor().RecordBufferSize(), 8));
}

void TNRDDataSet::FreeRecordBuffer(void*& buffer) {
  if (buffer == nullptr) return;
  if (FCursor != nullptr) FCursor->FreeRecordBuffer(buffer);
  else GlobalMemoryManager().FreeAndNillMem(buffer);
}

std::int32_t TNRDDataSet::RecordBufferSize() const { return CheckedCursor().RecordBufferSize(); }

TNRDPageItemID TNRDDataSet::RecordIDOf(const void* buffer) const {
  const auto* p = static_cast<const std::uint8_t*>(buffer) + CheckedCursor().BookmarkOffset();
  TNRDPageItemID id;
  std::memcpy(&id.PageNo, p, 4);
  std::memcpy(&id.PageItemNo, p + 4, 2);
  return id;
}

TGetResult TNRDDataSet::GetRecord(void* buffer, TGetMode mode) {
  TNRDCursor& c = CheckedCursor();
  TNRDGetRecordResult r;
  {
    CurrentBuffer current(c, buffer);
    r = c.GetRecordBuffer(mode == gmNext ? grmNext : (mode == gmPrior ? grmPrior : grmCurrent));
  }
  if (r != grrOK) return r == grrBOF ? grBOF : (r == grrEOF ? grEOF : grError);
  auto* p = static_cast<std::uint8_t*>(buffer) + c.BookmarkOffset();
  const TNRDPageItemID& id = c.CurrentRecord();
  std::memcpy(p, &id.PageNo, 4);
  std::memcpy(p + 4, &id.PageItemNo, 2);
  p[6] = 0;
  return grOK;
}

void TNRDDataSet::InternalFirst() { CheckedCursor().InternalFirst(); }
void TNRDDataSet::InternalLast() { CheckedCursor().InternalLast(); }

void TNRDDataSet::InternalSetToRecord(const void* buffer) {
  TNRDCursor& c = CheckedCursor();
  c.MoveToRecord(RecordIDOf(buffer));
}

void TNRDDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  TNRDCursor& c = CheckedCursor();
  if (bookmark.size() < 6) DatabaseError("Invalid bookmark", this);
  TNRDPageItemID id = c.CurrentRecord();
  std::memcpy(&id.PageNo, bookmark.data(), 4);
  std::memcpy(&id.PageItemNo, bookmark.data() + 4, 2);
  c.MoveToRecord(id);
}

TBookmark TNRDDataSet::GetBookmarkData(const void* buffer) const {
  const auto* p = static_cast<const std::uint8_t*>(buffer) + CheckedCursor().BookmarkOffset();
  return TBookmark(p, p + 6);
}

std::uint8_t TNRDDataSet::GetBookmarkFlag(const void* buffer) const {
  return static_cast<const std::uint8_t*>(buffer)[CheckedCursor().BookmarkOffset() + 6];
}

void TNRDDataSet::SetBookmarkFlag(void* buffer, std::uint8_t flag) {
  static_cast<std::uint8_t*>(buffer)[CheckedCursor().BookmarkOffset() + 6] = flag;
}

void TNRDDataSet::InternalInitRecord(void* buffer) {
  TNRDCursor& c = CheckedCursor();
  c.ClearBLOBStreams(false);
  std::memset(buffer, 0, static_cast<std::size_t>(c.RecordBufferSize()));
  c.InternalInitRecord(buffer, true);
  auto* p = static_cast<std::uint8_t*>(buffer) + c.BookmarkOffset();
  const std::int32_t none = -1;
  const std::uint16_t noItem = 0xFFFF;
  std::memcpy(p, &none, 4);
  std::memcpy(p + 4, &noItem, 2);
  p[6] = 3;
}

void TNRDDataSet::InternalInsert() {
  TNRDCursor& c = CheckedCursor();
  if (ReadOnly()) return;
  CurrentBuffer current(c, ActiveBuffer());
  c.InternalInsert();
}

bool TNRDDataSet::AppendValuesDirect(const std::vector<TNRDVariant*>& values) {
  if (!Active() || State() != dsBrowse || ReadOnly() || static_cast<std::int32_t>(values.size()) != FieldCount())
    return false;
  TNRDCursor& c = CheckedCursor();
  for (std::int32_t i = 0; i < FieldCount(); ++i)
    if (Fields(i).IsBlob() || Fields(i).Calculated()) return false;
  const auto size = static_cast<std::size_t>(c.RecordBufferSize());
  if (FAppendBuffer.size() != size) FAppendBuffer.assign(size, 0);
  void* buffer = FAppendBuffer.data();
  InternalInitRecord(buffer);
  CurrentBuffer current(c, buffer);
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    TNRDVariant& v = *values[static_cast<std::size_t>(i)];
    if (!v.IsNull()) c.SetFieldValue(v, Fields(i).FieldNo() - 1, false, buffer);
  }
  c.InternalInsert();
  c.ClearError();
  c.InternalPost(true);
  CheckEngineError(c.ErrorCode(), c.ErrorMessage());
  return true;
}

void TNRDDataSet::InternalEdit() {
  TNRDCursor& c = CheckedCursor();
  if (ReadOnly()) return;
  CurrentBuffer current(c, ActiveBuffer());
  c.ClearError();
  c.InternalEdit();
  CheckEngineError(c.ErrorCode(), c.ErrorMessage());
}

void TNRDDataSet::InternalPost() {
  if (!Active()) throw ENRDException(10029, "Dataset is not opened");
  if (State() != dsEdit && State() != dsInsert) throw ENRDException(10030, "Dataset is not in insert or edit mode");
  if (ReadOnly()) throw ENRDException(10032, "Dataset is in read only mode");
  TNRDCursor& c = CheckedCursor();
  CurrentBuffer current(c, ActiveBuffer());
  if (State() == dsEdit) InternalSetToRecord(ActiveBuffer());
  {
    // The old-value copy is lent to the cursor for the post only.
    TNRDCursor::TLentBuffer oldValues(c, State() == dsEdit ? OldValueBuffer() : nullptr, TNRDCursor::TLentBuffer::lbEditRecord);
    c.ClearError();
    c.InternalPost(State() == dsInsert);
  }
  CheckEngineError(c.ErrorCode(), c.ErrorMessage());
}

void TNRDDataSet::InternalCancel() {
  TNRDCursor& c = CheckedCursor();
  CurrentBuffer current(c, ActiveBuffer());
  c.ClearError();
  c.InternalCancel(State() == dsInsert);
  CheckEngineError(c.ErrorCode(), c.ErrorMessage());
}

void TNRDDataSet::InternalDelete() {
  if (!Active()) throw ENRDException(10068, "Dataset is not opened");
  if (ReadOnly()) throw ENRDException(10069, "Dataset is in read only mode");
  TNRDCursor& c = CheckedCursor();
  CurrentBuffer current(c, ActiveBuffer());
  if (State() == dsEdit) {
    // Deleting the record being edited ends the edit first: its locks and unstored values go,
    // and the record is deleted as it was read, not as it was being changed.
    c.ClearError();
    c.InternalCancel(false);
    CheckEngineError(c.ErrorCode(), c.ErrorMessage());
    if (void* old = OldValueBuffer())
      std::memcpy(ActiveBuffer(), old, static_cast<std::size_t>(c.RecordSize()));
  }
  c.ClearError();
  c.InternalDelete();
  CheckEngineError(c.ErrorCode(), c.ErrorMessage());
}

void TNRDDataSet::ReadBlob(const TField& field, const void* buffer, TNRDVariant& value) const {
  TNRDCursor& c = CheckedCursor();
  const TNRDBaseFieldType t = FieldTypeToBaseType(field.DataType());
  value.Clear(t);
  KeepPosition keep(c);
  CurrentBuffer current(c, buffer);
  const bool isNew = GetBookmarkFlag(buffer) == 3;
  if (!isNew) c.SetCurrentRecord(RecordIDOf(buffer));
  TNRDStream* s = c.InternalCreateBlobStream(isNew || State() == dsInsert, State() == dsEdit, field.FieldNo() - 1,
                                             bomRead, State() == dsBrowse && !isNew);
  if (s == nullptr) return;
  std::string bytes;
  try {
    const std::int64_t size = s->GetSize();
    if (size > INT32_MAX) throw ENRDException(10026, "Cannot retrieve record");
    bytes.resize(static_cast<std::size_t>(size));
    s->SetPosition(0);
    const std::int32_t got = size > 0 ? s->Read(bytes.data(), static_cast<std::int32_t>(size)) : 0;
    bytes.resize(static_cast<std::size_t>(std::max<std::int32_t>(got, 0)));
  } catch (...) {
    c.InternalCloseBLOB(field.FieldNo() - 1);
    throw;
  }
  c.InternalCloseBLOB(field.FieldNo() - 1);
  if (!bytes.empty()) value.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), t, true);
}

void TNRDDataSet::ReadFieldValue(const TField& field, const void* buffer, TNRDVariant& value) const {
  TNRDCursor& c = CheckedCursor();
  if (field.IsBlob()) {
    ReadBlob(field, buffer, value);
    return;
  }
  CurrentBuffer current(c, buffer);
  c.GetFieldValue(value, field.FieldNo() - 1, false);
}

bool TNRDDataSet::FieldIsNull(const TField& field) const {
  if (field.Calculated() || field.IsBlob()) return TDataSet::FieldIsNull(field);
  const void* buffer = ActiveRecordBuffer();
  if (buffer == nullptr) return true;
  // A stored value other than a BLOB reads as NULL exactly when its null bit is set: no copy of
  // the value is needed to tell.
  return !CheckedCursor().GetFieldData(field.FieldNo() - 1, nullptr, buffer);
}

void TNRDDataSet::WriteFieldValue(TField& field, TNRDVariant& value, void* buffer) {
  TNRDCursor& c = CheckedCursor();
  if (field.IsBlob()) {
    // A MEMO holds 8-bit text and a WIDEMEMO UTF-16, each without a terminator: a text value of
    // another type (a CHAR's whole buffer, a text of the other encoding) is converted as text, a
    // character the code page lacks refused, before the field is touched.
    const TNRDBaseFieldType t = FieldTypeToBaseType(field.DataType());
    const TNRDBaseFieldType vt = value.DataType();
    std::string converted;
    const void* data = value.pData();
    std::int32_t size = value.IsNull() ? 0 : value.DataSize();
    if (!value.IsNull() && vt != t && IsTextBaseFieldType(t) && IsTextBaseFieldType(vt)) {
      converted = TextBytesForColumn(value, t, field.FieldName());
      data = converted.data();
      size = static_cast<std::int32_t>(converted.size());
    }
    TNRDBLOBStream s(field, bmWrite);
    if (size > 0) s.Write(data, size);
    return;
  }
  CurrentBuffer current(c, buffer);
  c.SetFieldValue(value, field.FieldNo() - 1, false, buffer);
}

void TNRDDataSet::ApplyCursorFilter() {
  TNRDCursor& c = CheckedCursor();
  if (FilterTextApplies() && !Filter().empty())
    c.ActivateFilters(Filter(), (FilterOptions() & foCaseInsensitive) != 0,
                      (FilterOptions() & foNoPartialCompare) == 0);
  else if (c.IsFilterApplied())
    c.DeactivateFilters();
  if (NeedsRecordFilter())
    c.SetRecordFilter([this](TNRDCursor& cursor) { return FilterRecordBuffer(cursor.CurrentRecordBuffer()); });
  else
    c.SetRecordFilter(nullptr);
  c.DisableRecordBitmap();
}

void TNRDDataSet::ActivateFilters() { ApplyCursorFilter(); }

void TNRDDataSet::DeactivateFilters() {
  TNRDCursor& c = CheckedCursor();
  c.DeactivateFilters();
  if (NeedsRecordFilter() && (Filtered() || MasterSource() != nullptr))
    c.SetRecordFilter([this](TNRDCursor& cursor) { return FilterRecordBuffer(cursor.CurrentRecordBuffer()); });
  else
    c.SetRecordFilter(nullptr);
  c.DisableRecordBitmap();
}

bool TNRDDataSet::LocateRecord(const std::vector<std::string>& keyFields, const std::vector<TVariantValue>& keyValues,
                               TLocateOptions options, void* buffer) {
  if (FCursor == nullptr) throw ENRDException(10271, "Cannot perform LOCATE on a closed dataset");
  TNRDCursor& c = *FCursor;
  TDataSetState old;
  void* oldBuffer;
  SetStateTemp(dsFilter, buffer, old, oldBuffer);
  bool found = false;
  try {
    CurrentBuffer current(c, buffer);
    found = c.Locate(keyFields, keyValues, (options & loCaseInsensitive) != 0, (options & loPartialKey) != 0);
  } catch (...) {
    RestoreState(old, oldBuffer);
    throw;
  }
  RestoreState(old, oldBuffer);
  return found && GetRecord(buffer, gmCurrent) == grOK;
}

std::int64_t TNRDDataSet::RecordCount() { return Active() && FCursor != nullptr ? FCursor->GetRecordCount() : 0; }

std::int64_t TNRDDataSet::RecNo() {
  if (!Active() || State() == dsInsert) return -1;
  void* buffer = ActiveRecordBuffer();
  if (buffer == nullptr || GetBookmarkFlag(buffer) != 0) return -1;
  TNRDCursor& c = CheckedCursor();
  KeepPosition keep(c);
  c.SetCurrentRecord(RecordIDOf(buffer));
  return c.GetRecNo();
}

void TNRDDataSet::SetRecNo(std::int64_t value) {
  CheckBrowseMode();
  DoBeforeScroll();
  TNRDCursor& c = CheckedCursor();
  c.SetRecNo(value);
  if (!ReadCurrent()) {
    if (FRecordPresent) InternalSetToRecord(ActiveBuffer());
    return;
  }
  Resync();
  DoAfterScroll();
}

bool TNRDDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (FCursor == nullptr || bookmark.size() < 6) return false;
  TNRDCursor& c = *FCursor;
  KeepPosition keep(c);
  void* scratch = AllocRecordBuffer();
  bool valid = false;
  try {
    InternalGotoBookmark(bookmark);
    CurrentBuffer current(c, scratch);
    valid = c.GetRecordBuffer(grmCurrent) == grrOK;
  } catch (...) {
    FreeRecordBuffer(scratch);
    throw;
  }
  FreeRecordBuffer(scratch);
  return valid;
}

std::int32_t TNRDDataSet::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
  if (b1.size() >= 6 && b2.size() >= 6) {
    TNRDPageItemID a, b;
    std::memcpy(&a.PageNo, b1.data(), 4);
    std::memcpy(&a.PageItemNo, b1.data() + 4, 2);
    std::memcpy(&b.PageNo, b2.data(), 4);
    std::memcpy(&b.PageItemNo, b2.data() + 4, 2);
    const std::int32_t r = CheckedCursor().CompareRecordsOrder(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return TDataSet::CompareBookmarks(b1, b2);
}

bool TNRDDataSet::GetCurrentRecord(void* buffer) {
  if (FCursor == nullptr || !FRecordPresent || GetBookmarkFlag(ActiveBuffer()) != 0) return false;
  InternalSetToRecord(ActiveBuffer());
  CurrentBuffer current(*FCursor, buffer);
  return FCursor->GetRecordBuffer(grmCurrent) == grrOK;
}

std::unique_ptr<TNRDStream> TNRDDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (mode != bmRead && ReadOnly()) throw ENRDException(10107, "Dataset is in read only mode");
  return std::make_unique<TNRDBLOBStream>(field, mode);
}

TNRDStream* TNRDDataSet::InternalCreateBlobStream(TField& field, TBlobStreamMode mode) {
  TNRDCursor& c = CheckedCursor();
  if (mode != bmRead && State() != dsEdit && State() != dsInsert)
    throw ENRDException(10111, "Dataset not in edit or insert mode");
  void* buffer = ActiveRecordBuffer();
  if (buffer == nullptr) return c.InternalCreateBlobStream(true, false, field.FieldNo() - 1, ToOpenMode(mode), false);
  KeepPosition keep(c);
  CurrentBuffer current(c, buffer);
  const bool isNew = GetBookmarkFlag(buffer) == 3;
  if (!isNew) c.SetCurrentRecord(RecordIDOf(buffer));
  return c.InternalCreateBlobStream(State() == dsInsert || isNew, State() == dsEdit, field.FieldNo() - 1,
                                    ToOpenMode(mode), State() == dsBrowse && !isNew);
}

void TNRDDataSet::CloseBlob(TField& field) {
  if (FCursor == nullptr) return;
  CurrentBuffer current(*FCursor, ActiveRecordBuffer());
  FCursor->InternalCloseBLOB(field.FieldNo() - 1);
}

void TNRDDataSet::CopyFieldValue(std::int32_t srcFieldNo, bool directAccess, std::int32_t destFieldNo,
                                 TNRDDataSet& dest) {
  if (FCursor == nullptr) throw ENRDException(10500, "Nil pointer occured");
  if (dest.FCursor == nullptr) throw ENRDException(10503, "Nil pointer occured");
  void* destBuffer = dest.ActiveRecordBuffer();
  if (destBuffer == nullptr) throw ENRDException(10504, "Nil pointer occured");
  CurrentBuffer src(*FCursor, ActiveRecordBuffer());
  CurrentBuffer dst(*dest.FCursor, destBuffer);
  FCursor->CopyFieldValue(srcFieldNo, directAccess, destFieldNo, *dest.FCursor);
}

bool TNRDDataSet::CopyStoredValue(const TField& source, TField& field) {
  auto* from = dynamic_cast<TNRDDataSet*>(source.DataSet());
  if (from == nullptr || from->FCursor == nullptr || FCursor == nullptr || field.DataSet() != this) return false;
  if (source.FieldKind() != fkData || field.FieldKind() != fkData || source.IsBlob() || field.IsBlob()) return false;
  if (State() != dsEdit && State() != dsInsert) return false;
  // Numbers, dates, times and booleans: the values a setter converts (and may refuse). A text or
  // bytes value goes through the setters, which keep it as it is and refuse a damaged one (a text
  // without its end within its field).
  const TNRDBaseFieldType type = FieldTypeToBaseType(source.DataType());
  if (type == bftUnknown || IsStringBaseFieldType(type) || type == bftBytes || type == bftVarBytes ||
      type != FieldTypeToBaseType(field.DataType()) || source.Size() != field.Size())
    return false;
  CheckFieldWritable(field);
  // Read as every value is read, so that a damaged one (a text past its field's end) is refused
  // here as it would be anywhere; written without the setters' refusals.
  TNRDVariant value;
  source.GetValue(value);
  CurrentBuffer current(*FCursor, ActiveBuffer());
  FCursor->SetFieldValue(value, field.FieldNo() - 1, false, ActiveBuffer(), true);
  FieldWritten(field);
  return true;
}

// ----- BLOB field stream ------------------------------------------------------------------------------------

TNRDBLOBStream::TNRDBLOBStream(TField& field, TBlobStreamMode mode) : FField(&field) {
  auto* ds = dynamic_cast<TNRDDataSet*>(field.DataSet());
  if (ds == nullptr) DatabaseErrorFmt("Field '%s' is not a field of an engine dataset", {field.FieldName()});
  if (mode != bmRead && ds->ReadOnly()) throw ENRDException(10106, "Dataset is in read only mode");
  TField& named = ds->FieldByName(field.FieldName());
  FField = &named;
  FBLOBStream = ds->InternalCreateBlobStream(named, mode);
  if (FBLOBStream == nullptr) return;
  FDataSet = ds;
  if (auto* local = dynamic_cast<TNRDLocalBLOBStream*>(FBLOBStream)) local->FUserBLOBStream = this;
  SetBlockSize(FBLOBStream->BlockSize());
  if (mode == bmWrite) {
    FBLOBStream->SetPosition(0);
    SetSize(0);
  }
}

TNRDBLOBStream::~TNRDBLOBStream() {
  if (FBLOBStream == nullptr) return;
  const bool modified = FBLOBStream->Modified();
  FModified = modified;
  if (auto* local = dynamic_cast<TNRDLocalBLOBStream*>(FBLOBStream)) local->FUserBLOBStream = nullptr;
  try {
    FDataSet->CloseBlob(*FField);
    if (modified) {
      FField->SetModified(true);
      FDataSet->DataEvent(deFieldChange, FField);
    }
  } catch (...) {
    // A destructor must not throw; a link's failure to repaint is not the stream's concern.
  }
}

std::int32_t TNRDBLOBStream::Read(void* buffer, std::int32_t count) {
  return FBLOBStream != nullptr ? FBLOBStream->Read(buffer, count) : 0;
}

std::int32_t TNRDBLOBStream::Write(const void* buffer, std::int32_t count) {
  if (FBLOBStream == nullptr) return 0;
  const std::int32_t written = FBLOBStream->Write(buffer, count);
  if (count > 0) FBLOBStream->SetModified(true);
  return written;
}

std::int64_t TNRDBLOBStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return FBLOBStream != nullptr ? FBLOBStream->Seek(offset, origin) : 0;
}

std::int64_t TNRDBLOBStream::GetSize() { return FBLOBStream != nullptr ? FBLOBStream->GetSize() : 0; }

void TNRDBLOBStream::SetSize(std::int64_t newSize) {
  if (FBLOBStream == nullptr) return;
  FBLOBStream->SetSize(newSize);
  if (FBLOBStream->GetSize() == newSize) FBLOBStream->SetModified(true);
}

void TNRDBLOBStream::Truncate() { SetSize(Position()); }

// ----- field copy -------------------------------------------------------------------------------------------

namespace {

bool IsLargeIntField(const TField& f) { return f.DataType() == ftLargeint; }

bool IsWideTextField(TFieldType t) { return t == ftWideString || t == ftFixedWideChar || t == ftWideMemo; }
bool IsTextField(TFieldType t) {
  return IsWideTextField(t) || t == ftString || t == ftFixedChar || t == ftMemo || t == ftFmtMemo;
}

// A NULL value reads as no bytes. A BLOB's null test reads the whole value, so it is not asked first.
std::string ReadWholeBlob(TField& f) { return f.AsBytes(); }

// The bytes of a value as TField::AsBytes gives them.
std::string BytesOf(const TNRDVariant& v) {
  if (v.IsNull()) return "";
  if (v.IsStringDataType()) return v.AsAnsiString();
  return std::string(static_cast<const char*>(v.pData()), static_cast<std::size_t>(v.DataSize()));
}

// The 8-byte header {1, 0x0100, size - 8} a stored picture of `size` bytes starts with.
bool IsPictureHeader(const std::uint8_t* data, std::int64_t size) {
  std::uint16_t a = 0, b = 0;
  std::uint32_t n = 0;
  std::memcpy(&a, data, 2);
  std::memcpy(&b, data + 2, 2);
  std::memcpy(&n, data + 4, 4);
  return a == 1 && b == 0x0100 && n == size - 8;
}

}  // namespace

void CopyFieldValue(TField& source, TField& dest) {
  // One storage type on both sides: the value goes over as it is stored.
  if (auto* to = dynamic_cast<TNRDDataSet*>(dest.DataSet()); to != nullptr && to->CopyStoredValue(source, dest)) return;
  const TFieldType st = source.DataType();
  // A text between an 8-bit and a wide text column, one of them a MEMO or WIDEMEMO, goes over as
  // its characters (refused when the 8-bit column's code page lacks one): its stored bytes as they
  // are would be read in the other encoding. A raw copy is for binary BLOBs only.
  if (IsTextField(st) && IsTextField(dest.DataType()) && (source.IsBlob() || dest.IsBlob()) &&
      IsWideTextField(st) != IsWideTextField(dest.DataType())) {
    if (source.IsNull()) dest.Clear();
    else dest.SetAsWideString(source.AsWideString());
    return;
  }
  if (st == ftVarBytes) {
    const TVariantValue v = source.AsVariant();
    if (!SameValue(dest.AsVariant(), v)) dest.SetAsVariant(v);
    return;
  }
  if (st == ftLargeint) {
    if (source.IsNull()) dest.Clear();
    else if (IsLargeIntField(dest)) dest.SetAsLargeInt(source.AsLargeInt());
    else dest.Assign(source);
    return;
  }
  if (st == ftWideMemo && !dest.IsBlob()) {
    if (source.IsNull()) dest.Clear();
    else dest.SetAsWideString(source.AsWideString());
    return;
  }
  if (source.IsBlob() && dest.IsBlob()) {
    if (dest.DataType() == ftWideMemo) {
      if (source.IsNull()) dest.Clear();
      else if (st == ftWideMemo) dest.SetAsWideString(source.AsWideString());
      else dest.SetAsWideString(AnsiToWide(source.AsBytes()));
      return;
    }
    // The value is read once and, where both sides keep it as the same bytes, handed over as it was
    // read: through a string and a value of its own again it would be copied twice more.
    TNRDVariant value;
    source.GetValue(value);
    const TNRDBaseFieldType to = FieldTypeToBaseType(dest.DataType());
    if (!value.IsNull() && !value.IsStringDataType() && value.DataType() == to) {
      const auto* data = static_cast<const std::uint8_t*>(value.pData());
      const std::int32_t size = value.DataSize();
      if (st == ftGraphic && size >= 8 && IsPictureHeader(data, size)) value.SetData(data + 8, size - 8, to, true);
      dest.SetValue(value);
      return;
    }
    std::string bytes = BytesOf(value);
    // A stored picture starts with an 8-byte header {1, 0x0100, size - 8} that the copy leaves
    // out. Only pictures: another BLOB that happens to begin with those bytes is copied whole.
    if (st == ftGraphic && bytes.size() >= 8 &&
        IsPictureHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::int64_t>(bytes.size())))
      bytes.erase(0, 8);
    if (bytes.empty() && source.IsNull()) dest.Clear();
    else dest.SetAsBytes(bytes);
    return;
  }
  if (st == ftWideString && dest.IsBlob()) {
    if (source.IsNull()) {
      dest.Clear();
      return;
    }
    const std::u16string w = source.AsWideString();
    dest.SetAsBytes(std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2));
    return;
  }
  if (dest.DataType() == ftWideString && source.IsBlob()) {
    if (source.IsNull()) {
      dest.Clear();
      return;
    }
    if (st == ftWideMemo) {
      dest.SetAsWideString(source.AsWideString());
      return;
    }
    const std::string bytes = ReadWholeBlob(source);
    std::u16string w(bytes.size() / 2, u'\0');
    std::memcpy(w.data(), bytes.data(), w.size() * 2);
    dest.SetAsWideString(w);
    return;
  }
  if (IsLargeIntField(dest) && !IsLargeIntField(source)) {
    // The whole value: a text or a float source must not be cut to 32 bits on the way.
    if (source.IsNull()) dest.Clear();
    else dest.SetAsLargeInt(source.AsLargeInt());
    return;
  }
  dest.Assign(source);
}

}  // namespace nrd

namespace nrd {

// ----- records written one after another ----------------------------------------------------------------

namespace {

TNRDLocalCursor* DirectCursor(const TNRDDataSet& dataSet) {
  auto* c = dynamic_cast<TNRDLocalCursor*>(dataSet.Cursor());
  return c != nullptr && c->IsOpen() && c->AcceptsDirectPost() ? c : nullptr;
}

}  // namespace

bool TNRDDataSet::TRecordWriter::Usable(const TNRDDataSet& dataSet) {
  return dataSet.State() == dsBrowse && dataSet.EditsArePlain() && DirectCursor(dataSet) != nullptr;
}

TNRDDataSet::TRecordWriter::TRecordWriter(TNRDDataSet& dataSet) : TRecordWriter(dataSet, CheckUsable(dataSet)) {}

TNRDDataSet::TRecordWriter::TUsableSeen TNRDDataSet::TRecordWriter::CheckUsable(TNRDDataSet& dataSet) {
  if (!Usable(dataSet)) DatabaseError("Dataset cannot be written record by record", &dataSet);
  return {};
}

TNRDDataSet::TRecordWriter::TRecordWriter(TNRDDataSet& dataSet, TUsableSeen)
    : FDataSet(dataSet), FCursor(dataSet.CheckedCursor()) {
  // The record as read is needed by Edit alone: made on the first one. Insert and Edit write the
  // new record's every byte, so the buffer a writer before this one left serves as well.
  FNew = std::exchange(FDataSet.FWriterSpare, nullptr);
  if (FNew == nullptr) FNew = FDataSet.AllocRecordBuffer();
  for (std::int32_t i = 0; i < FDataSet.FieldCount(); ++i) {
    TField* f = &FDataSet.Fields(i);
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->DataType() != ftAutoInc)
      FRequired.push_back(f);
  }
  // Read and post of one record under one hold of the table data: nothing changes it in between.
  FCursor.LockTableData();
}

TNRDDataSet::TRecordWriter::~TRecordWriter() {
  if (FWriting) FDataSet.RestoreWriteTarget(FSaved);
  try {
    FCursor.UnlockTableData();
  } catch (...) {
  }
  // A writer needs a data set without BLOB fields, so the buffer holds no BLOB of its own.
  if (FDataSet.FWriterSpare == nullptr && FDataSet.FCursor.get() == &FCursor) std::swap(FDataSet.FWriterSpare, FNew);
  FDataSet.FreeRecordBuffer(FNew);
  FDataSet.FreeRecordBuffer(FOld);
}

void TNRDDataSet::TRecordWriter::Begin(TDataSetState state) {
  if (FWriting) Cancel();
  FSaved = FDataSet.SetWriteTarget(state, FNew);
  FWriting = true;
}

void TNRDDataSet::TRecordWriter::Edit(const TNRDPageItemID& id, const void* asRead) {
  if (!FDataSet.CanModify()) DatabaseError("Cannot modify a read-only dataset", &FDataSet);
  if (FWriting) Cancel();
  if (FOld == nullptr) FOld = FDataSet.AllocRecordBuffer();
  FCursor.MoveToRecord(id);
  if (asRead != nullptr) {
    // As GetRecord leaves a record it read: the record, then its ID and the flag of a stored one.
    std::memcpy(FOld, asRead, static_cast<std::size_t>(FCursor.RecordBufferSize()));
    auto* p = static_cast<std::uint8_t*>(FOld) + FCursor.BookmarkOffset();
    std::memcpy(p, &id.PageNo, 4);
    std::memcpy(p + 4, &id.PageItemNo, 2);
    p[6] = 0;
  } else if (FDataSet.GetRecord(FOld, gmCurrent) != grOK) {
    DatabaseError("Record not found", &FDataSet);
  }
  std::memcpy(FNew, FOld, static_cast<std::size_t>(FCursor.RecordBufferSize()));
  Begin(dsEdit);
}

void TNRDDataSet::TRecordWriter::Insert() {
  if (!FDataSet.CanModify()) DatabaseError("Cannot modify a read-only dataset", &FDataSet);
  if (FWriting) Cancel();
  FDataSet.InternalInitRecord(FNew);
  FDataSet.SetBookmarkFlag(FNew, 3);
  Begin(dsInsert);
}

void TNRDDataSet::TRecordWriter::InsertCopy(const void* record, std::size_t size) {
  Insert();
  std::memcpy(FNew, record, std::min(size, static_cast<std::size_t>(FCursor.BookmarkOffset())));
}

void TNRDDataSet::TRecordWriter::Cancel() {
  if (!FWriting) return;
  FWriting = false;
  FDataSet.RestoreWriteTarget(FSaved);
}

void TNRDDataSet::TRecordWriter::Post() {
  if (!FWriting) DatabaseError("Dataset not in edit or insert mode", &FDataSet);
  const bool toInsert = FDataSet.State() == dsInsert;
  try {
    // As CheckRequiredFields, over the fields it would look at. A stored field other than a BLOB
    // is NULL exactly when its null bit in the record being written is set (as FieldIsNull
    // tells), so the bit is read at once.
    for (TField* f : FRequired)
      if (f->IsBlob() ? f->IsNull() : !FCursor.GetFieldData(f->FieldNo() - 1, nullptr, FNew))
        DatabaseErrorFmt("Field '%s' must have a value", {f->DisplayName()}, &FDataSet);
    if (FDataSet.ReadOnly()) throw ENRDException(10032, "Dataset is in read only mode");
  } catch (...) {
    Cancel();
    throw;
  }
  Cancel();
  auto* c = static_cast<TNRDLocalCursor*>(&FCursor);
  {
    CurrentBuffer current(FCursor, FNew);
    TNRDCursor::TLentBuffer oldValues(FCursor, toInsert ? nullptr : FOld, TNRDCursor::TLentBuffer::lbEditRecord);
    if (!toInsert) FCursor.MoveToRecord(FDataSet.RecordIDOf(FOld));
    c->ClearError();
    c->PostDirect(toInsert);
  }
  CheckEngineError(c->ErrorCode(), c->ErrorMessage());
}

}  // namespace nrd
