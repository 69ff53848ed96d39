// The query component.
#include "engine/components/NRDQuery.h"

#include "engine/components/NRDDatabase.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/storage/NRDEngineLayers.h"

namespace nrd {

namespace {

// A function-local static, empty until SetQueryProcessorFactory fills it. SetPreparedState reports
// a missing engine layer while it is empty.
TNRDQueryProcessorFactory& Factory() {
  static TNRDQueryProcessorFactory factory;
  return factory;
}

// A colon between double quotes is text, never the start of a parameter.
constexpr std::string_view kQuotedColon = "\":\"";
// Stands in for every ":" in SetSQL while the text is parsed. It is replaced by ":" again
// afterwards, so those colons never become parameters.
constexpr std::string_view kCutColon = "<cut colon>";

// The search resumes after the inserted text, so a replacement that contains `from` is not matched
// again.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Restores the flag state of a database's silent mode on every way out.
class SilentScope {
 public:
  // Saves the current silent mode (false when there is no database) before turning it on. The
  // destructor puts the saved value back.
  explicit SilentScope(TNRDDatabase* db) : FDb(db), FOld(db != nullptr && db->SilentMode()) {
    if (FDb != nullptr) FDb->SetSilentMode(true);
  }
  ~SilentScope() {
    if (FDb != nullptr) FDb->SetSilentMode(FOld);
  }
  SilentScope(const SilentScope&) = delete;
  SilentScope& operator=(const SilentScope&) = delete;

 private:
  TNRDDatabase* FDb;
  bool FOld;
};

}  // namespace

void SetQueryProcessorFactory(TNRDQueryProcessorFactory factory) { Factory() = std::move(factory); }

TNRDQuery::TNRDQuery(TComponent* owner) : TNRDDataSet(owner) {}

// Each step has its own try, so one failing step neither skips the later ones nor lets an
// exception leave the destructor. All 16 DB flags are cleared last.
TNRDQuery::~TNRDQuery() {
  try {
    Close();
  } catch (...) {
  }
  try {
    SetPreparedState(false);
  } catch (...) {
  }
  // Leave the master's source before the link goes.
  try {
    FDataLink.SetDataSource(nullptr);
  } catch (...) {
  }
  try {
    for (int flag = 0; flag < 16; ++flag) SetDBFlag(flag, false);
  } catch (...) {
  }
}

void TNRDQuery::SetSQL(const std::string& text) {
  // Skips only when the text is unchanged and has already been parsed once, because an empty FText
  // means the parse has not run yet.
  if (text == FSQL && !FText.empty()) return;
  Close();
  UnPrepare();
  FSQL = text;
  if (FParamCheck) {
    TParams parsed;
    const std::string cut = ReplaceAll(text, kQuotedColon, kCutColon);
    std::string parsedText = parsed.ParseSQL(cut, true);
    // Values, and types other than ftUnknown, are taken from the old list before it is cleared. A
    // parameter kept across a change of SQL therefore keeps its value; a new one starts empty.
    parsed.AssignValues(FParams);
    FParams.Clear();
    for (std::int32_t i = 0; i < parsed.Count(); ++i) {
      const TParam& p = parsed[i];
      TParam& n = FParams.CreateParam(p.DataType, p.Name, p.ParamType);
      n.Value = p.Value;
    }
    FText = ReplaceAll(std::move(parsedText), kCutColon, kQuotedColon);
  } else {
    FText = text;
  }
  DataEvent(dePropertyChange, nullptr);
}

void TNRDQuery::SetPrepared(bool value) {
  if (value) Prepare();
  else UnPrepare();
}

// Flag 1 marks an explicit prepare; it is taken back if preparing fails, so the flag never
// outlives a failed prepare.
void TNRDQuery::Prepare() {
  SetDBFlag(1, true);
  try {
    SetPreparedState(true);
  } catch (...) {
    SetDBFlag(1, false);
    throw;
  }
}

void TNRDQuery::UnPrepare() {
  SetPreparedState(false);
  SetDBFlag(1, false);
}

// Preparing raises 30141 on an open data set that is not opening, does nothing when a processor
// already exists, and raises 30142 for text shorter than 2 characters. The processor gets the live
// and in-memory settings and is handed FText with its '?' placeholders.
void TNRDQuery::SetPreparedState(bool value) {
  if (value) {
    if (Active() && State() != dsOpening)
      throw ENRDException(30141, "Cannot perform this operation on an open dataset");
    if (FStmtHandle != nullptr) return;
    FRowsAffected = -1;
    FCheckRowsAffected = true;
    if (FText.size() < 2) throw ENRDException(30142, "No SQL statement available");
    if (!Factory()) MissingEngineLayer();
    std::unique_ptr<TNRDQueryProcessor> p = Factory()(*this);
    p->SetRequestLive(FRequestLive);
    p->SetInMemory(InMemory());
    p->PrepareStatement(FText);
    FStmtHandle = std::move(p);
    return;
  }
  // Unpreparing an open query does nothing; InternalClose frees the processor later.
  if (Active()) return;  // an open query only lets go of its cursor when it closes
  FreeProcessor();
}

void TNRDQuery::FreeProcessor() {
  // Saves the processor's count before it goes, so RowsAffected keeps answering afterwards.
  if (FStmtHandle != nullptr && FCheckRowsAffected) FRowsAffected = RowsAffected();
  FStmtHandle.reset();
}

// Flags form a 16-bit mask. When the flag cleared is the only one set, the query is unprepared
// first. Example: flag 2 with DBFlags() 4 unprepares, while DBFlags() 6 (flag 1 from Prepare too)
// stays prepared.
void TNRDQuery::ClearFlag(int flag) {
  const auto bit = static_cast<std::uint16_t>(1u << flag);
  if ((DBFlags() & bit) == 0) return;
  if (DBFlags() == bit) SetPreparedState(false);
  SetDBFlag(flag, false);
}

std::int32_t TNRDQuery::RowsAffected() const {
  if (FStmtHandle != nullptr) return static_cast<std::int32_t>(FStmtHandle->RowsAffected());
  return FRowsAffected;
}

void TNRDQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(2, true);
  try {
    RunStatement(false);
  } catch (...) {
    // An error while clearing is swallowed so the statement's own exception is the one rethrown.
    try {
      ClearFlag(2);
    } catch (...) {
    }
    throw;
  }
  ClearFlag(2);
}

TNRDCursor* TNRDQuery::RunStatement(bool resultWanted) {
  if (FSQL.empty()) throw ENRDException(20034, "No SQL statement available");
  // FExecSQL is true only while preparing a statement run for no result, and is reset on both
  // paths.
  FExecSQL = !resultWanted;
  try {
    SetPreparedState(true);
  } catch (...) {
    FExecSQL = false;
    throw;
  }
  FExecSQL = false;
  // Master values are copied in, then the parameters are passed to the processor, so the processor
  // must exist first.
  SetParamsFromMaster();
  PassParams();
  SilentScope silent(Database());
  FCancel.store(false, std::memory_order_relaxed);
  FStmtHandle->SetStatementBounds(&FCancel, FTempResultLimit);
  TNRDCursor* cursor = nullptr;
  if (resultWanted) cursor = FStmtHandle->OpenQuery();
  else FStmtHandle->ExecuteQuery();
  // Set only when no cursor came back, so FreeProcessor records the count of a statement that
  // returned no rows.
  FCheckRowsAffected = cursor == nullptr;
  return cursor;
}

void TNRDQuery::SetParamsFromMaster() {
  TDataSource* source = DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  TDataSet& master = *source->DataSet();
  for (std::int32_t i = 0; i < FParams.Count(); ++i) {
    TParam& p = FParams[i];
    TField& f = master.FieldByName(p.Name);
    p.Value = f.AsVariant();
    if (p.DataType == ftUnknown) p.DataType = f.DataType();
    // A null value gets type ftInteger, whatever type the master field has.
    if (p.IsNull()) p.DataType = ftInteger;
  }
}

void TNRDQuery::PassParams() {
  // With no parameters the processor's list is left as it is, not cleared.
  if (FParams.Count() == 0) return;
  FStmtHandle->ClearParams();
  for (std::int32_t i = 0; i < FParams.Count(); ++i) {
    const TParam& p = FParams[i];
    TNRDVariant& v = FStmtHandle->AddParam(p.Name);
    if (p.DataType != ftUnknown) v.Clear(AdvancedToBaseFieldType(FieldTypeToAdvancedFieldType(p.DataType)));
    if (p.IsNull()) continue;
    switch (p.DataType) {
      case ftTime: {
        TNRDVariant t;
        t.SetAsVariant(p.Value);
        v.SetAsTTime(t.AsTDateTime());
        break;
      }
      case ftBlob:
      case ftGraphic:
      case ftBytes:
      case ftVarBytes: {
        // Every byte of the value, zero bytes too, as the BLOB value a statement reads its bytes from.
        const std::string bytes = ValueToText(p.Value);
        v.Clear(bftBlob);
        v.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), bftBlob, true);
        break;
      }
      case ftMemo:
      case ftFmtMemo: {
        // A text ends at its first zero byte: a value that holds one keeps its bytes as a MEMO's.
        const std::string text = ValueToText(p.Value);
        // A zero byte would end a text, so such a value is passed as CLOB bytes; any other goes as
        // a varchar.
        if (text.find('\0') != std::string::npos) {
          v.Clear(bftClob);
          v.SetAsBinary(text);
        } else {
          v.Clear(bftVarchar);
          v.SetAsAnsiString(text);
        }
        break;
      }
      case ftWideMemo: {
        const bool wide = p.Value.VType == varUString || p.Value.VType == varOleStr;
        const std::u16string text = wide ? p.Value.Wide : AnsiToWide(ValueToText(p.Value));
        // A wide text that holds a zero character raises 30052.
        if (text.find(u'\0') != std::u16string::npos)
          throw ENRDException(30052, "Cannot cast from '%s' to '%s'",
                              {BaseFieldTypeToSQLName(bftBlob), BaseFieldTypeToSQLName(bftWideVarchar)});
        v.Clear(bftWideVarchar);
        v.SetAsWideString(text);
        break;
      }
      default: v.SetAsVariant(p.Value); break;
    }
  }
}

std::unique_ptr<TNRDCursor> TNRDQuery::CreateHandle() {
  TNRDCursor* cursor = RunStatement(true);
  // A statement that returns no cursor gives no handle. Otherwise the cursor is marked borrowed,
  // and the data set is read-only when the processor or the database is.
  if (cursor == nullptr) return nullptr;
  SetCursorBorrowed(true);
  TNRDDatabase* db = Database();
  SetReadOnly(FStmtHandle->ReadOnly() || (db != nullptr && db->ReadOnly()));
  return std::unique_ptr<TNRDCursor>(cursor);
}

void TNRDQuery::InternalOpen() {
  OpenThroughDatabase();
  // A failed open is closed again before the error is rethrown; errors from that close are
  // swallowed.
  try {
    TNRDDataSet::InternalOpen();
  } catch (...) {
    try {
      InternalClose();
    } catch (...) {
    }
    throw;
  }
}

void TNRDQuery::InternalClose() {
  TNRDDataSet::InternalClose();
  SetCursorBorrowed(false);
  // The data set still reads as open here: the processor goes directly.
  if (DBFlags() == 1) FreeProcessor();
  SetDBFlag(0, false);
}

// Master and detail fields are paired by parameter name. A detail field is added only when found,
// so the two lists can differ in length.
void TNRDQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSource* source = DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  for (std::int32_t i = 0; i < FParams.Count(); ++i) {
    TField* m = source->DataSet()->FindField(FParams[i].Name);
    if (m == nullptr) continue;
    masterFields.push_back(m);
    if (TField* d = FindField(FParams[i].Name)) detailFields.push_back(d);
  }
}

void TNRDQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSource* source = DataSource();
    TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
    // Reopens only when the master is active and not in dsSetKey. Controls are enabled again on
    // both paths.
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TNRDQuery::TNRDQueryDataLink::ActiveChanged() {
  if (FQuery.Active()) FQuery.RefreshParams();
}

void TNRDQuery::TNRDQueryDataLink::RecordChanged(TField* field) {
  // A null field signals a change of the whole record, which refreshes the query; a change to a
  // single field does not.
  if (field == nullptr && FQuery.Active()) FQuery.RefreshParams();
}

}  // namespace nrd
