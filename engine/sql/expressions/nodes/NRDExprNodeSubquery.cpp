// The TNRDExprNodeSubquery node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

namespace {

// The runner of the statement at work on the node's lexer, or null.
TNRDSubqueryRunner* RunnerOf(const TNRDLexer* lexer) { return lexer != nullptr ? lexer->SubqueryRunner() : nullptr; }

}  // namespace

TNRDExprNodeSubquery::TNRDExprNodeSubquery(bool mustHaveOneField, bool mustHaveOneRow, TNRDLexer* lexer)
    : TNRDExprNode(doUNDEFINED, false, false),
      FMustHaveOneField(mustHaveOneField),
      FMustHaveOneRow(mustHaveOneRow),
      LLexer(lexer) {
  if (lexer == nullptr) return;  // a copy: the caller fills the positions
  TNRDSubqueryRunner* runner = RunnerOf(lexer);
  if (runner == nullptr) throw ENRDException(30512, "'%s' is not available in this expression", {std::string("SELECT")});
  FCommandNo = lexer->CurrentCommandNo();
  FTokenNo = lexer->GetCurrentTokenNo();
  runner->Skip(*lexer);
  const std::int32_t after = lexer->GetCurrentTokenNo();
  FCorrelated = !runner->IsUncorrelated(*lexer, FCommandNo, FTokenNo);
  lexer->SetCurrentCommandNo(FCommandNo);
  lexer->SetCurrentTokenNo(after);
}

TNRDExprNodePtr TNRDExprNodeSubquery::Clone() const {
  auto c = std::make_unique<TNRDExprNodeSubquery>(FMustHaveOneField, FMustHaveOneRow, nullptr);
  c->LLexer = LLexer;
  c->LCursor = LCursor;
  c->LCursorRecordBuffer = LCursorRecordBuffer;
  c->FCommandNo = FCommandNo;
  c->FTokenNo = FTokenNo;
  c->FCorrelated = FCorrelated;
  c->LAO = LAO;
  return CloneInto(std::move(c));
}

TNRDSubqueryResult& TNRDExprNodeSubquery::Run() {
  if (FCorrelated || !FResult) {
    TNRDSubqueryRunner* runner = RunnerOf(LLexer);
    if (runner == nullptr)
      throw ENRDException(30512, "'%s' is not available in this expression", {std::string("SELECT")});
    void* outer = LCursorRecordBuffer;
    if (outer == nullptr && LCursor != nullptr) outer = LCursor->CurrentRecordBuffer();
    std::unique_ptr<TNRDSubqueryResult> r = runner->ExecuteInAO(*LLexer, FCommandNo, FTokenNo, LCursor, outer, LAO);
    if (FMustHaveOneField && r->FieldCount() != 1)
      throw ENRDException(20246, "Subquery must have only one result field, but subquery's FieldCount=%d",
                          {r->FieldCount()});
    if (FMustHaveOneRow && r->RowCount() == 0)
      throw ENRDException(20249, "Subquery must have one row, but it contains 0 rows");
    if (FMustHaveOneRow && r->RowCount() > 1) throw ENRDException(20247, "Subquery must have only one row");
    FResult = std::move(r);
  }
  return *FResult;
}

TNRDVariant& TNRDExprNodeSubquery::GetDataValue() {
  TNRDSubqueryResult& r = Run();
  Value.Clear(bftUnknown);
  if (r.RowCount() > 0 && r.FieldCount() > 0) r.GetValue(0, 0, Value);
  return Value;
}

void TNRDExprNodeSubquery::ResetSubqueryFieldValues() {
  TNRDSubqueryResult& r = Run();
  FFieldValues.resize(static_cast<std::size_t>(std::max(0, r.FieldCount())));
  for (std::size_t i = 0; i < FFieldValues.size(); ++i) {
    if (!FFieldValues[i]) FFieldValues[i] = std::make_unique<TNRDVariant>();
    FFieldValues[i]->Clear(bftUnknown);
    if (r.RowCount() > 0) r.GetValue(0, static_cast<std::int32_t>(i), *FFieldValues[i]);
  }
}

TNRDVariant* TNRDExprNodeSubquery::GetSubqueryFieldValue(std::int32_t fieldNo) {
  if (fieldNo < 0 || static_cast<std::size_t>(fieldNo) >= FFieldValues.size()) return nullptr;
  return FFieldValues[static_cast<std::size_t>(fieldNo)].get();
}

void TNRDExprNodeSubquery::AssignCursor(TNRDCursor* cursor, void*, TNRDCursor*) {
  LCursor = cursor;
  LCursorRecordBuffer = nullptr;
}

void TNRDExprNodeSubquery::AssignCursorBuffer(void* buffer, bool) { LCursorRecordBuffer = buffer; }

void TNRDExprNodeSubquery::AssignAO(TNRDFieldAccess* ao, TNRDFieldAccess* parentAO, TNRDQualifierBinding) {
  LAO = ao != nullptr ? ao : parentAO;
  if (FCorrelated) FResult.reset();
}

// An uncorrelated SELECT runs anywhere; a correlated one needs the row of an operator that has, itself
// or in the queries around it, every column the SELECT names outside its own tables (a column two
// levels out is not one of the operator's own).
bool TNRDExprNodeSubquery::CanBeAssigned(TNRDFieldAccess* ao, TNRDFieldAccess* parentAO, TNRDQualifierBinding) {
  if (!FCorrelated) return true;
  TNRDFieldAccess* scope = ao != nullptr ? ao : parentAO;
  if (scope == nullptr) return false;
  TNRDSubqueryRunner* runner = RunnerOf(LLexer);
  return runner == nullptr || runner->BindsWithin(*LLexer, FCommandNo, FTokenNo, scope);
}

TNRDAdvancedFieldType TNRDExprNodeSubquery::GetDataType() {
  TNRDSubqueryRunner* runner = RunnerOf(LLexer);
  if (runner == nullptr) throw ENRDException(30283, "Cannot determine expression type");
  return runner->GetDataTypeWithin(*LLexer, FCommandNo, FTokenNo, LAO);
}

std::int32_t TNRDExprNodeSubquery::GetDataSize() {
  TNRDSubqueryRunner* runner = RunnerOf(LLexer);
  if (runner == nullptr) return 0;
  return runner->GetDataSizeWithin(*LLexer, FCommandNo, FTokenNo, LAO);
}

bool TNRDExprNodeSubquery::Exists() { return Run().RowCount() > 0; }

bool TNRDExprNodeSubquery::IsValueIn(const TNRDVariant& value) {
  if (!FCorrelated && FPriorResultInitialized && FResult &&
      FPriorValueToCheck.Compare(value, false, false, false) == cmprEqual)
    return FPriorResult;
  TNRDSubqueryResult& r = Run();
  // The value is looked for among the rows as a key is located (and as = ANY compares): NULL
  // equals NULL and nothing else, so NULL is in a result that holds a NULL row, and IN answers
  // true or false, never NULL.
  bool found = false;
  TNRDVariant item;
  for (std::int64_t i = 0; i < r.RowCount() && !found; ++i) {
    r.GetValue(i, 0, item);
    found = value.Compare(item, false, false, false) == cmprEqual;
  }
  FPriorValueToCheck.Assign(value, true);
  FPriorResult = found;
  FPriorResultInitialized = true;
  return found;
}

bool TNRDExprNodeSubquery::QuantifiedCompare(TNRDDataOperator op, TNRDQuantifier quantifier,
                                             const TNRDVariant& value) {
  TNRDSubqueryResult& r = Run();
  // x op ALL over no rows holds for every x; x op ANY over no rows for none.
  if (r.RowCount() == 0) return quantifier == qALL;
  auto holds = [&](TNRDCompareResult c) {
    switch (op) {
      case doEQ: return c == cmprEqual;
      case doNE: return c == cmprLower || c == cmprGreater;
      case doGT: return c == cmprGreater;
      case doLT: return c == cmprLower;
      case doGE: return c == cmprGreater || c == cmprEqual;
      case doLE: return c == cmprLower || c == cmprEqual;
      default: return false;
    }
  };
  TNRDVariant item;
  for (std::int64_t i = 0; i < r.RowCount(); ++i) {
    r.GetValue(i, 0, item);
    const bool h = holds(value.Compare(item, false, false, false));
    if (quantifier == qANY && h) return true;
    if (quantifier == qALL && !h) return false;
  }
  return quantifier == qALL;
}

}  // namespace nrd::sql
