// The data set: its states, navigation, editing, bookmarks, filters and searching.
#include "engine/components/NRDDataSetBase.h"
#include "engine/components/NRDDB.h"  // the layer's other classes

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "engine/foundation/NRDText.h"

namespace nrd {

namespace {

// Implements the general data-set layer that TNRDDataSet and other data sets build on: states,
// field creation, navigation, editing, bookmarks, filtering and searching. Opening allocates an
// active and a temp record buffer. Each move reads the candidate record into the temp buffer
// through GetRecord and swaps the two buffers only when the read succeeds, so a failed move leaves
// the current record as it was. Edit keeps a copy of the active buffer so Cancel can restore it,
// and Post and Cancel return to browse and resync. Temporary states (calculated fields, filter)
// point FStateBuffer at another buffer so field reads see that record, and the old state comes
// back on both normal and exceptional exit. DataEvent passes changes to the data sources and holds
// them back while controls are disabled.
std::atomic<std::int64_t> gLiveDataSets{0};

}  // namespace

// ----- the data set -----------------------------------------------------------------------------------------

std::int64_t LiveDataSetCount() { return gLiveDataSets.load(); }

// Each constructed data set adds one to the process-wide count that LiveDataSetCount reports; the
// destructor takes it away again.
TDataSet::TDataSet(TComponent* owner) : TComponent(owner) { ++gLiveDataSets; }

TDataSet::~TDataSet() {
  // A subclass closes itself in its own destructor (its hooks are gone here); this only drops
  // what the layer holds.
  for (TDataSource* s : FDataSources) s->FDataSet = nullptr;
  // Detaches the master link so the master's data source no longer refers to this data set.
  FMasterLink.SetDataSource(nullptr);
  // Fields the layer did not create stay alive but lose their back pointer; the fields it created
  // are freed by FOwnedFields.clear below.
  for (TField* f : FFields) f->FDataSet = nullptr;
  FFields.clear();
  FOwnedFields.clear();
  --gLiveDataSets;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
}

// Setting the current state again does nothing, so deUpdateState fires only on a real change.
void TDataSet::SetState(TDataSetState value) {
  if (FState == value) return;
  FState = value;
  DataEvent(deUpdateState, nullptr);
}

// A record being inserted counts as content even though nothing is stored yet.
bool TDataSet::IsEmpty() const { return !Active() || (!FRecordPresent && FState != dsInsert); }

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    if (BeforeOpen) BeforeOpen(*this);
    // dsOpening marks the open in progress. On failure the state goes back to inactive and
    // CloseCursor frees whatever was built. An error from that cleanup is swallowed so the
    // original error is the one that propagates.
    FState = dsOpening;
    try {
      OpenCursor();
    } catch (...) {
      FState = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    // Set directly to inactive first so that SetState(dsBrowse) sees a change and fires
    // deUpdateState.
    FState = dsInactive;
    SetState(dsBrowse);
    // Filters are activated before the first read so the first record shown already passes them.
    if (FFiltered || HasFilterHandler() || MasterSource() != nullptr) ActivateFilters();
    InternalFirst();
    // Reads the first record straight into the active buffer: Bof is true after opening, and Eof
    // is true only when no record came back.
    TGetResult r = GetRecord(FActiveBuffer, gmNext);
    FRecordPresent = r == grOK;
    FBof = true;
    FEof = !FRecordPresent;
    CalculateFields(FActiveBuffer);
    DataEvent(deDataSetChange, nullptr);
    if (AfterOpen) AfterOpen(*this);
    DoAfterScroll();
  } else {
    // Closing while editing discards unposted changes through Cancel; they are never posted.
    if (FState == dsEdit || FState == dsInsert) Cancel();
    if (BeforeClose) BeforeClose(*this);
    CloseCursor();
    SetState(dsInactive);
    DataEvent(deDataSetChange, nullptr);
    if (AfterClose) AfterClose(*this);
  }
}

// InternalOpen must provide the field definitions before CreateFields. The buffers are allocated
// last, once the fields exist.
void TDataSet::OpenCursor() {
  InternalOpen();
  CreateFields();
  FActiveBuffer = AllocRecordBuffer();
  FTempBuffer = AllocRecordBuffer();
}

// Frees only the buffers that exist, so this also serves an open that failed partway through.
// Fields are destroyed after InternalClose.
void TDataSet::CloseCursor() {
  if (FOldBuffer != nullptr) FreeRecordBuffer(FOldBuffer);
  if (FActiveBuffer != nullptr) FreeRecordBuffer(FActiveBuffer);
  if (FTempBuffer != nullptr) FreeRecordBuffer(FTempBuffer);
  FRecordPresent = false;
  FBof = FEof = true;
  FStateBuffer = nullptr;
  InternalClose();
  DestroyFields();
}

// Matches definitions to existing fields by upper-cased name. Example: defs "Id" and "Name" with
// an existing data field "ID": "Id" reuses that field and sets its type, size and FieldNo, while
// "Name" gets a new owned field. A data field left without any definition raises "Field '%s' not
// found".
void TDataSet::CreateFields() {
  InternalInitFieldDefs();
  // Fields and definitions are found by name through hash maps (the first of a name, as FindField
  // finds it): searching the lists made opening a result of 10,000 columns take seconds.
  std::unordered_map<std::string, TField*> byName;
  byName.reserve(FFields.size() + static_cast<std::size_t>(FFieldDefs.Count()));
  for (TField* f : FFields) byName.emplace(AnsiUpperCase(f->FieldName()), f);
  for (std::int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& d = FFieldDefs[i];
    const std::string upper = AnsiUpperCase(d.Name);
    const auto known = byName.find(upper);
    TField* f = known == byName.end() ? nullptr : known->second;
    if (f == nullptr) {
      auto owned = std::make_unique<TField>(nullptr);
      owned->FFieldName = d.Name;
      owned->FDataType = d.DataType;
      owned->FSize = d.Size;
      owned->FRequired = d.Required;
      owned->FDataSet = this;
      f = owned.get();
      FFields.push_back(f);
      FOwnedFields.push_back(std::move(owned));
      // Registering the new field under its name means a repeated definition name reuses the field
      // made for the first one.
      byName.emplace(upper, f);
    } else if (f->FieldKind() == fkData) {
      f->FDataType = d.DataType;
      f->FSize = d.Size;
    }
    if (f->FieldKind() == fkData) f->FFieldNo = d.FieldNo;
  }
  // Second pass: every data field must have a definition of the same name (case-insensitive).
  std::unordered_set<std::string> defined;
  defined.reserve(static_cast<std::size_t>(FFieldDefs.Count()));
  for (std::int32_t i = 0; i < FFieldDefs.Count(); ++i) defined.insert(AnsiUpperCase(FFieldDefs[i].Name));
  for (TField* f : FFields)
    if (f->FieldKind() == fkData && defined.count(AnsiUpperCase(f->FieldName())) == 0)
      DatabaseErrorFmt("Field '%s' not found", {f->FieldName()}, this);
  OnFieldsCreated();
}

// Removes only the fields CreateFields made. The others stay in FFields with FieldNo 0 and a
// cleared calculated value, ready to be matched again on the next open.
void TDataSet::DestroyFields() {
  std::unordered_set<const TField*> owned;
  owned.reserve(FOwnedFields.size());
  for (auto& o : FOwnedFields) {
    owned.insert(o.get());
    o->FDataSet = nullptr;
  }
  FFields.erase(std::remove_if(FFields.begin(), FFields.end(), [&](const TField* f) { return owned.count(f) != 0; }),
                FFields.end());
  FOwnedFields.clear();
  for (TField* f : FFields) {
    f->FFieldNo = 0;
    f->FCalcValue.Clear(bftUnknown);
  }
}

// Linear case-insensitive search that returns the first field with the name, or null.
TField* TDataSet::FindField(std::string_view name) const {
  for (TField* f : FFields)
    if (SameText(f->FieldName(), name)) return f;
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt("Field '%s' not found", {std::string(name)}, this);
  return *f;
}

// One value per name in the list, in list order; an unknown name raises through FieldByName.
std::vector<TVariantValue> TDataSet::FieldValues(std::string_view fieldNames) const {
  std::vector<TVariantValue> r;
  for (const std::string& n : SplitFieldNames(fieldNames)) r.push_back(FieldByName(n).AsVariant());
  return r;
}

// The buffer that field reads and writes use in each state. Browse without a record gives null, so
// GetFieldValue then returns a typed null value.
void* TDataSet::ActiveRecordBuffer() const {
  switch (FState) {
    case dsBrowse: return FRecordPresent ? FActiveBuffer : nullptr;
    case dsEdit:
    case dsInsert: return FActiveBuffer;
    case dsCalcFields:
    case dsFilter:
    case dsInternalCalc: return FStateBuffer;
    // dsOldValue prefers the copy Edit made and falls back to the current record when there is
    // none.
    case dsOldValue: return FOldBuffer != nullptr ? FOldBuffer : (FRecordPresent ? FActiveBuffer : nullptr);
    default: return nullptr;
  }
}

// Calculated and lookup fields are read from their cached value, never from the record buffer.
void TDataSet::GetFieldValue(const TField& field, TNRDVariant& value) const {
  if (field.Calculated()) {
    value.Assign(field.FCalcValue, true);
    return;
  }
  const void* buffer = ActiveRecordBuffer();
  if (buffer == nullptr) {
    value.Clear(FieldTypeToBaseType(field.DataType()));
    return;
  }
  ReadFieldValue(field, buffer, value);
}

bool TDataSet::FieldIsNull(const TField& field) const {
  TNRDVariant v;
  GetFieldValue(field, v);
  return v.IsNull();
}

// A calculated field is writable only during a calculation state. Other fields need an edit-like
// state and must not be read-only.
void TDataSet::SetFieldValue(TField& field, TNRDVariant& value) {
  if (field.Calculated()) {
    if (FState != dsCalcFields && FState != dsInternalCalc)
      DatabaseErrorFmt("Field '%s' cannot be modified", {field.FieldName()}, this);
    field.FCalcValue.Assign(value, true);
    return;
  }
  CheckFieldWritable(field);
  WriteFieldValue(field, value, FActiveBuffer);
  FieldWritten(field);
}

void TDataSet::CheckFieldWritable(const TField& field) {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey && FState != dsNewValue)
    DatabaseError("Dataset not in edit or insert mode", this);
  if (field.ReadOnly()) DatabaseErrorFmt("Field '%s' cannot be modified", {field.FieldName()}, this);
}

// Under a plain write target (SetWriteTarget) only FModified is set: no field-change event and no
// recalculation.
void TDataSet::FieldWritten(TField& field) {
  FModified = true;
  if (FPlainWriteTarget) return;
  DataEvent(deFieldChange, &field);
  // Calculated fields show the record as it is being edited, not as it was read.
  if (FState == dsEdit || FState == dsInsert) CalculateFields(FActiveBuffer);
}

// Swaps in the state and buffer without firing any event; every use pairs it with RestoreState,
// including on the exception path.
void TDataSet::SetStateTemp(TDataSetState state, void* buffer, TDataSetState& old, void*& oldBuffer) {
  old = FState;
  oldBuffer = FStateBuffer;
  FState = state;
  FStateBuffer = buffer;
}

void TDataSet::RestoreState(TDataSetState old, void* oldBuffer) {
  FState = old;
  FStateBuffer = oldBuffer;
}

// All calculated values are cleared first, so with no record they read as null. Lookups and
// OnCalcFields then run in dsCalcFields over `buffer`. Nothing is computed for the empty active
// buffer in browse.
void TDataSet::CalculateFields(void* buffer) {
  bool any = false;
  for (TField* f : FFields)
    if (f->Calculated()) {
      any = true;
      f->FCalcValue.Clear(FieldTypeToBaseType(f->DataType()));
    }
  if (!any || buffer == nullptr || (!FRecordPresent && buffer == FActiveBuffer && FState == dsBrowse)) return;
  TDataSetState old;
  void* oldBuffer;
  SetStateTemp(dsCalcFields, buffer, old, oldBuffer);
  try {
    for (TField* f : FFields) {
      if (f->FieldKind() != fkLookup || f->FLookupDataSet == nullptr) continue;
      std::vector<TVariantValue> keys;
      for (const std::string& n : SplitFieldNames(f->FKeyFields)) keys.push_back(FieldByName(n).AsVariant());
      const TVariantValue r = f->FLookupDataSet->Lookup(f->FLookupKeyFields, keys, f->FLookupResultField);
      // A null lookup result leaves the field null, as it was cleared above.
      if (!IsNullValue(r)) f->SetAsVariant(r);
    }
    if (OnCalcFields) OnCalcFields(*this);
  } catch (...) {
    RestoreState(old, oldBuffer);
    throw;
  }
  RestoreState(old, oldBuffer);
}

void TDataSet::ClearActive() {
  FRecordPresent = false;
  FBof = FEof = true;
}

// Reads into the temp buffer and swaps only on success. On failure the active buffer and
// FRecordPresent stay as they were.
bool TDataSet::ReadCurrent() {
  if (GetRecord(FTempBuffer, gmCurrent) != grOK) return false;
  std::swap(FTempBuffer, FActiveBuffer);
  FRecordPresent = true;
  return true;
}

void TDataSet::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(*this);
}

void TDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(*this);
}

// While disabled, events other than state updates only mark a pending change. Field changes still
// pass through, and in browse they also mark pending. Example: two DisableControls calls then a
// scroll marks pending, and only the second EnableControls fires one deDataSetChange.
void TDataSet::DataEvent(TDataEvent event, TField* field) {
  if (FDisableCount > 0 && event != deUpdateState) {
    if (event != deFieldChange || FState == dsBrowse) FPendingChange = true;
    if (event != deFieldChange) return;
  }
  // Iterates over a copy so a data source that detaches during its event does not disturb the
  // loop.
  const std::vector<TDataSource*> sources = FDataSources;
  for (TDataSource* s : sources) s->DataEvent(event, field);
}

void TDataSet::DisableControls() { ++FDisableCount; }

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0 && FPendingChange) {
    FPendingChange = false;
    DataEvent(deDataSetChange, nullptr);
  }
}

// ----- navigation -----

void TDataSet::First() { MoveToEnd(false); }

void TDataSet::Last() { MoveToEnd(true); }

// Last positions past the end and reads backwards with gmPrior. First sets Bof, Last sets Eof, and
// an empty result clears the record.
void TDataSet::MoveToEnd(bool last) {
  CheckBrowseMode();
  DoBeforeScroll();
  if (last)
    InternalLast();
  else
    InternalFirst();
  if (GetRecord(FTempBuffer, last ? gmPrior : gmNext) == grOK) {
    std::swap(FTempBuffer, FActiveBuffer);
    FRecordPresent = true;
    FBof = !last;
    FEof = last;
  } else {
    ClearActive();
  }
  CalculateFields(FActiveBuffer);
  DataEvent(deDataSetChange, nullptr);
  DoAfterScroll();
}

// Steps one record at a time and returns the signed count actually moved. Example: MoveBy(3) with
// two records ahead moves 2, sets Eof and returns 2. It returns 0 without events when distance is
// 0, there is no record, or the set already stands at that end.
std::int32_t TDataSet::MoveBy(std::int32_t distance) {
  CheckBrowseMode();
  std::int32_t moved = 0;
  if (distance == 0 || !FRecordPresent) return 0;
  const bool forward = distance > 0;
  if ((forward && FEof) || (!forward && FBof)) return 0;
  DoBeforeScroll();
  FBof = FEof = false;
  std::int32_t left = forward ? distance : -distance;
  while (left > 0) {
    // Each step reads relative to the record held in the active buffer.
    InternalSetToRecord(FActiveBuffer);
    if (GetRecord(FTempBuffer, forward ? gmNext : gmPrior) != grOK) {
      if (forward) FEof = true;
      else FBof = true;
      // After a failed step the cursor goes back to the last record reached.
      InternalSetToRecord(FActiveBuffer);
      break;
    }
    std::swap(FTempBuffer, FActiveBuffer);
    ++moved;
    --left;
  }
  if (moved != 0) CalculateFields(FActiveBuffer);
  // The scroll event fires even when no record moved.
  DataEvent(deDataSetScroll, nullptr);
  DoAfterScroll();
  return forward ? moved : -moved;
}

// At Eof, Next moves nothing but still posts or cancels a pending edit through CheckBrowseMode.
void TDataSet::Next() {
  if (!FEof) MoveBy(1);
  else CheckBrowseMode();
}

void TDataSet::Prior() {
  if (!FBof) MoveBy(-1);
  else CheckBrowseMode();
}

// Base defaults: no record count, no record number, and setting one does nothing; subclasses
// override them.
std::int64_t TDataSet::RecordCount() { return 0; }
std::int64_t TDataSet::RecNo() { return -1; }
void TDataSet::SetRecNo(std::int64_t) {}

// Re-reads the current record. If it has left the view, its next neighbour is taken, else its
// prior one, else the first record, else the set is empty. Bof and Eof are cleared whenever a
// record is found.
void TDataSet::Resync() {
  bool found = false;
  if (FRecordPresent) {
    InternalSetToRecord(FActiveBuffer);
    found = ReadCurrent();
    if (!found) {
      // The record left the view: the next one, else the prior one.
      InternalSetToRecord(FActiveBuffer);
      if (GetRecord(FTempBuffer, gmNext) == grOK) found = true;
      else {
        InternalSetToRecord(FActiveBuffer);
        found = GetRecord(FTempBuffer, gmPrior) == grOK;
      }
      if (found) std::swap(FTempBuffer, FActiveBuffer);
    }
  }
  if (!found) {
    InternalFirst();
    found = GetRecord(FTempBuffer, gmNext) == grOK;
    if (found) std::swap(FTempBuffer, FActiveBuffer);
  }
  if (found) {
    FRecordPresent = true;
    FBof = FEof = false;
  } else {
    ClearActive();
  }
  CalculateFields(FActiveBuffer);
  DataEvent(deDataSetChange, nullptr);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  if (BeforeRefresh) BeforeRefresh(*this);
  InternalRefresh();
  Resync();
  if (AfterRefresh) AfterRefresh(*this);
}

// ----- editing -----

void TDataSet::CheckBrowseMode() {
  // Leaves edit or insert: a modified record is posted and an unmodified one is cancelled. Set-key
  // state returns to browse. The deCheckBrowseMode event lets data sources push their pending
  // edits first.
  CheckActive();
  DataEvent(deCheckBrowseMode, nullptr);
  if (FState == dsEdit || FState == dsInsert) {
    if (FModified) Post();
    else Cancel();
  } else if (FState == dsSetKey) {
    SetState(dsBrowse);
  }
}

// Calling Edit while already editing does nothing. With no current record it appends instead. The
// copy in FOldBuffer is taken before InternalEdit and freed again if InternalEdit raises.
void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  CheckActive();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  if (!FRecordPresent) {
    Append();
    return;
  }
  CheckBrowseMode();
  if (BeforeEdit) BeforeEdit(*this);
  FOldBuffer = AllocRecordBuffer();
  std::memcpy(FOldBuffer, FActiveBuffer, static_cast<std::size_t>(RecordBufferSize()));
  try {
    InternalSetToRecord(FActiveBuffer);
    InternalEdit();
  } catch (...) {
    FreeRecordBuffer(FOldBuffer);
    throw;
  }
  FModified = false;
  SetState(dsEdit);
  DataEvent(deRecordChange, nullptr);
  if (AfterEdit) AfterEdit(*this);
}

// Remembers the current record's bookmark so a cancelled insert can return to it. Append moves the
// cursor to the end first. Flag 3 marks the buffer as a new record, which GetBookmark refuses to
// bookmark.
void TDataSet::DoInsert(bool append) {
  CheckActive();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  CheckBrowseMode();
  if (BeforeInsert) BeforeInsert(*this);
  DoBeforeScroll();
  FInsertReturn = FRecordPresent ? GetBookmarkData(FActiveBuffer) : TBookmark{};
  if (append) InternalLast();
  InternalInitRecord(FActiveBuffer);
  SetBookmarkFlag(FActiveBuffer, 3);
  InternalInsert();
  FModified = false;
  FBof = FEof = false;
  SetState(dsInsert);
  try {
    // A new detail record belongs to the master's current record, or it would leave the view.
    if (TDataSource* ms = MasterSource(); ms != nullptr && ms->DataSet() != nullptr && ms->DataSet()->Active() &&
                                          !FMasterLink.FieldNames().empty()) {
      const std::vector<TField*> masters = FMasterLink.Fields();
      const std::vector<TField*> details = MasterLinkedFields();
      for (std::size_t i = 0; i < masters.size() && i < details.size(); ++i)
        details[i]->SetAsVariant(masters[i]->AsVariant());
    }
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    Cancel();
    throw;
  }
  // Reset again so the master values and OnNewRecord defaults do not count as changes.
  // CheckBrowseMode therefore cancels a new record the user never touched.
  FModified = false;
  CalculateFields(FActiveBuffer);
  DataEvent(deDataSetChange, nullptr);
  if (AfterInsert) AfterInsert(*this);
  DoAfterScroll();
}

void TDataSet::Insert() { DoInsert(false); }
void TDataSet::Append() { DoInsert(true); }

// AutoInc, read-only and non-data fields are not checked. The first empty required field raises,
// using its display name.
void TDataSet::CheckRequiredFields() {
  for (TField* f : FFields)
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->DataType() != ftAutoInc && f->IsNull())
      DatabaseErrorFmt("Field '%s' must have a value", {f->DisplayName()}, this);
}

// Points field writes at `buffer` in `state` without events or recalculation, and returns what
// RestoreWriteTarget needs to undo this.
TDataSet::TWriteTarget TDataSet::SetWriteTarget(TDataSetState state, void* buffer) {
  const TWriteTarget saved{FState, FActiveBuffer, FModified, FPlainWriteTarget};
  FState = state;
  FActiveBuffer = buffer;
  FPlainWriteTarget = true;
  return saved;
}

void TDataSet::RestoreWriteTarget(const TWriteTarget& saved) {
  FState = saved.State;
  FActiveBuffer = saved.Buffer;
  FModified = saved.Modified;
  FPlainWriteTarget = saved.Plain;
}

// True only when every field is a plain data field and no handler, data source or master is
// attached.
bool TDataSet::EditsArePlain() const {
  for (const TField* f : FFields)
    if (f->Calculated() || f->FieldKind() != fkData) return false;
  return FDataSources.empty() && MasterSource() == nullptr && !FOnFilterRecord && !BeforeInsert && !AfterInsert &&
         !BeforeEdit && !AfterEdit && !BeforePost && !AfterPost && !BeforeCancel && !AfterCancel && !BeforeScroll &&
         !AfterScroll && !OnNewRecord && !OnCalcFields;
}

// Order: controls flush their edits (deUpdateRecord), then BeforePost, the required-field check
// and the cursor's post.
void TDataSet::Post() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert) DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(deUpdateRecord, nullptr);
  if (BeforePost) BeforePost(*this);
  CheckRequiredFields();
  InternalPost();
  // The old copy is freed only after InternalPost succeeds. If it raises, the set stays in edit or
  // insert with the copy intact for Cancel.
  if (FOldBuffer != nullptr) FreeRecordBuffer(FOldBuffer);
  FModified = false;
  SetState(dsBrowse);
  // The cursor stands on the posted record; it may be hidden by a filter now.
  Resync();
  if (AfterPost) AfterPost(*this);
}

// Cancel does nothing outside edit and insert. A cancelled insert returns to the remembered
// record, or to none; a cancelled edit copies the saved record back into the active buffer.
void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  if (BeforeCancel) BeforeCancel(*this);
  const bool wasInsert = FState == dsInsert;
  InternalCancel();
  if (wasInsert) {
    FRecordPresent = false;
    if (!FInsertReturn.empty()) {
      InternalGotoBookmark(FInsertReturn);
      FRecordPresent = ReadCurrent();
    }
    FInsertReturn.clear();
  } else if (FOldBuffer != nullptr) {
    std::memcpy(FActiveBuffer, FOldBuffer, static_cast<std::size_t>(RecordBufferSize()));
  }
  if (FOldBuffer != nullptr) FreeRecordBuffer(FOldBuffer);
  FModified = false;
  SetState(dsBrowse);
  if (wasInsert) Resync();
  else {
    CalculateFields(FActiveBuffer);
    DataEvent(deDataSetChange, nullptr);
  }
  if (AfterCancel) AfterCancel(*this);
}

// In insert or set-key state, Delete only cancels.
void TDataSet::Delete() {
  CheckActive();
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (!FRecordPresent) DatabaseError("Cannot perform this operation on an empty dataset", this);
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  if (BeforeDelete) BeforeDelete(*this);
  DoBeforeScroll();
  InternalSetToRecord(FActiveBuffer);
  InternalDelete();
  if (FOldBuffer != nullptr) FreeRecordBuffer(FOldBuffer);
  FModified = false;
  SetState(dsBrowse);
  // The record that takes the deleted one's place: where the cursor now stands (an engine
  // moves it there), else the next one, else the prior one.
  const TBookmark deleted = GetBookmarkData(FActiveBuffer);
  bool found = GetRecord(FTempBuffer, gmCurrent) == grOK;
  if (!found) {
    InternalSetToRecord(FActiveBuffer);
    found = GetRecord(FTempBuffer, gmNext) == grOK;
  }
  if (!found) {
    InternalSetToRecord(FActiveBuffer);
    found = GetRecord(FTempBuffer, gmPrior) == grOK;
  }
  // Eof is set when the replacement sorts before the deleted record, which means the prior one was
  // taken. Example: deleting the last of three: the current and next reads fail, record 2 is found
  // and compares lower, so Eof is true.
  FEof = found && CompareBookmarks(GetBookmarkData(FTempBuffer), deleted) < 0;
  if (found) {
    std::swap(FTempBuffer, FActiveBuffer);
    FRecordPresent = true;
    FBof = false;
  } else {
    ClearActive();
  }
  CalculateFields(FActiveBuffer);
  DataEvent(deDataSetChange, nullptr);
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
}

// Values are assigned by field position. Extra values are ignored and missing ones leave the
// defaults. Any failure cancels the insert and the error passes on.
void TDataSet::InsertRecord(const std::vector<TVariantValue>& values) {
  Insert();
  try {
    for (std::size_t i = 0; i < values.size() && i < FFields.size(); ++i) FFields[i]->SetAsVariant(values[i]);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

void TDataSet::AppendRecord(const std::vector<TVariantValue>& values) {
  Append();
  try {
    for (std::size_t i = 0; i < values.size() && i < FFields.size(); ++i) FFields[i]->SetAsVariant(values[i]);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

// ----- bookmarks -----

TBookmark TDataSet::GetBookmark() {
  // Empty when the set is inactive, has no record, or the record is new (flag not 0).
  if (!Active() || !FRecordPresent || GetBookmarkFlag(FActiveBuffer) != 0) return {};
  return GetBookmarkData(FActiveBuffer);
}

// If the record is not found, the cursor returns to the active record before raising, and the
// active buffer keeps the old record.
void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  if (!ReadCurrent()) {
    if (FRecordPresent) InternalSetToRecord(FActiveBuffer);
    DatabaseError("Record not found", this);
  }
  FBof = FEof = false;
  CalculateFields(FActiveBuffer);
  DataEvent(deDataSetChange, nullptr);
  DoAfterScroll();
}

// Base behaviour: no bookmark is valid. CompareBookmarks orders only empty bookmarks (after
// non-empty ones) and treats all others as equal.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

std::int32_t TDataSet::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
  if (b1.empty()) return b2.empty() ? 0 : 1;
  if (b2.empty()) return -1;
  return 0;
}

// ----- filters -----

void TDataSet::SetFilter(const std::string& value) {
  // Changing the text while filtered reapplies the filter and moves to the first record.
  if (Active()) CheckBrowseMode();
  FFilterText = value;
  if (Active() && FFiltered) {
    ActivateFilters();
    First();
  }
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
  if (Active()) CheckBrowseMode();
  FFilterOptions = value;
  if (Active() && FFiltered) {
    ActivateFilters();
    First();
  }
}

// While inactive this only stores the flag. While active, setting true goes First and setting
// false does Refresh, even when the value did not change.
void TDataSet::SetFiltered(bool value) {
  if (!Active()) {
    FFiltered = value;
    return;
  }
  CheckBrowseMode();
  if (value != FFiltered) {
    FFiltered = value;
    if (value) ActivateFilters();
    else DeactivateFilters();
  }
  if (value) First();
  else Refresh();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  // Filters are rebuilt only when a handler appears or disappears, not when one handler replaces
  // another.
  const bool changed = static_cast<bool>(handler) != static_cast<bool>(FOnFilterRecord);
  FOnFilterRecord = std::move(handler);
  if (Active() && changed && FFiltered) ActivateFilters();
  if (Active() && FFiltered) First();
}

// Master-detail matching comes first. Example: master fields [ID] with FDetailFields "MasterID"
// keep only records whose MasterID equals the master's ID. The filter handler then applies when
// filtering is on or FindRecord is running.
bool TDataSet::FilterRecordBuffer(void* buffer) {
  // A detail shows only the records whose key fields equal the master's.
  if (TDataSource* ms = MasterSource(); ms != nullptr && ms->DataSet() != nullptr && ms->DataSet()->Active() &&
                                        !FMasterLink.FieldNames().empty() && !FDetailFields.empty()) {
    const std::vector<TField*> masters = FMasterLink.Fields();
    const std::vector<std::string> details = SplitFieldNames(FDetailFields);
    TDataSetState old;
    void* oldBuffer;
    SetStateTemp(dsFilter, buffer, old, oldBuffer);
    bool match = true;
    try {
      for (std::size_t i = 0; i < masters.size() && i < details.size() && match; ++i)
        match = SameValue(masters[i]->AsVariant(), FieldByName(details[i]).AsVariant());
    } catch (...) {
      RestoreState(old, oldBuffer);
      throw;
    }
    RestoreState(old, oldBuffer);
    if (!match) return false;
  }
  // Unfiltered, or with no handler, every record that passed the master test is accepted.
  if ((!FFiltered && FFindingRecord == 0) || !FOnFilterRecord) return true;
  // The handler may read calculated fields: they are computed for the record under test and the
  // current record's values come back afterwards.
  std::vector<std::pair<TField*, std::unique_ptr<TNRDVariant>>> saved;
  for (TField* f : FFields)
    if (f->Calculated()) {
      saved.emplace_back(f, std::make_unique<TNRDVariant>());
      saved.back().second->Assign(f->FCalcValue, true);
    }
  // RestoreCalc's destructor puts back the current record's calculated values on every exit,
  // including exceptions.
  struct RestoreCalc {
    std::vector<std::pair<TField*, std::unique_ptr<TNRDVariant>>>& values;
    ~RestoreCalc() {
      for (auto& [field, value] : values) field->FCalcValue.Assign(*value, true);
    }
  } restoreCalc{saved};
  if (!saved.empty()) CalculateFields(buffer);
  TDataSetState old;
  void* oldBuffer;
  SetStateTemp(dsFilter, buffer, old, oldBuffer);
  bool accept = true;
  try {
    FOnFilterRecord(*this, accept);
  } catch (...) {
    // An exception from the handler rejects the record and is passed to InternalHandleException (a
    // no-op in the base) instead of being rethrown.
    accept = false;
    RestoreState(old, oldBuffer);
    InternalHandleException();
    return false;
  }
  RestoreState(old, oldBuffer);
  return accept;
}

void TDataSet::InternalHandleException() {}

// When the set is unfiltered, filters are switched on for this search only, and FFindingRecord
// lets the handler apply. If nothing is found the cursor returns to the active record and no
// scroll events follow, though BeforeScroll has already fired.
bool TDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  const bool temporary = !FFiltered;
  if (temporary) {
    ++FFindingRecord;
    ActivateFilters();
  }
  try {
    if (restart) {
      if (goForward) InternalFirst();
      else InternalLast();
    } else if (FRecordPresent) {
      InternalSetToRecord(FActiveBuffer);
    }
    found = GetRecord(FTempBuffer, goForward ? gmNext : gmPrior) == grOK;
  } catch (...) {
    if (temporary) {
      --FFindingRecord;
      DeactivateFilters();
    }
    throw;
  }
  if (temporary) {
    --FFindingRecord;
    DeactivateFilters();
  }
  if (found) {
    std::swap(FTempBuffer, FActiveBuffer);
    FRecordPresent = true;
    FBof = FEof = false;
    CalculateFields(FActiveBuffer);
    DataEvent(deDataSetChange, nullptr);
    DoAfterScroll();
  } else if (FRecordPresent) {
    InternalSetToRecord(FActiveBuffer);
  }
  return found;
}

// ----- searching -----

bool TDataSet::Locate(std::string_view keyFields, const std::vector<TVariantValue>& keyValues,
                      TLocateOptions options) {
  // Unknown key field names raise before any search. LocateRecord reads a match into the temp
  // buffer, so a miss leaves the current record unchanged.
  CheckBrowseMode();
  DoBeforeScroll();
  const std::vector<std::string> names = SplitFieldNames(keyFields);
  for (const std::string& n : names) FieldByName(n);
  const bool found = LocateRecord(names, keyValues, options, FTempBuffer);
  if (!found) {
    if (FRecordPresent) InternalSetToRecord(FActiveBuffer);
    return false;
  }
  std::swap(FTempBuffer, FActiveBuffer);
  FRecordPresent = true;
  FBof = FEof = false;
  CalculateFields(FActiveBuffer);
  DataEvent(deDataSetChange, nullptr);
  DoAfterScroll();
  return true;
}

TVariantValue TDataSet::Lookup(std::string_view keyFields, const std::vector<TVariantValue>& keyValues,
                               std::string_view resultFields) {
  // Lookup moves nothing visible and fires no scroll events. Only the first result field is read,
  // from the found record under dsCalcFields. The cursor then returns to the active record and its
  // calculated fields are recomputed. A miss gives null.
  CheckBrowseMode();
  const std::vector<std::string> names = SplitFieldNames(keyFields);
  TVariantValue result = NullValue();
  if (!LocateRecord(names, keyValues, 0, FTempBuffer)) {
    if (FRecordPresent) InternalSetToRecord(FActiveBuffer);
    return result;
  }
  CalculateFields(FTempBuffer);
  TDataSetState old;
  void* oldBuffer;
  SetStateTemp(dsCalcFields, FTempBuffer, old, oldBuffer);
  try {
    const std::vector<std::string> results = SplitFieldNames(resultFields);
    if (!results.empty()) result = FieldByName(results.front()).AsVariant();
  } catch (...) {
    RestoreState(old, oldBuffer);
    throw;
  }
  RestoreState(old, oldBuffer);
  if (FRecordPresent) InternalSetToRecord(FActiveBuffer);
  CalculateFields(FActiveBuffer);
  return result;
}

// One field per name in FDetailFields, in order; an unknown name raises.
std::vector<TField*> TDataSet::MasterLinkedFields() {
  std::vector<TField*> fields;
  for (const std::string& name : SplitFieldNames(FDetailFields)) fields.push_back(&FieldByName(name));
  return fields;
}

void TDataSet::MasterChanged() {
  // A master change refilters the detail and moves it to its first matching record; an inactive
  // detail ignores it.
  if (!Active()) return;
  CheckBrowseMode();
  ActivateFilters();
  First();
}

}  // namespace nrd
