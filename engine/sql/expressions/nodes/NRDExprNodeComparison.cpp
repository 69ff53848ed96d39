// The TNRDExprNodeComparison node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

TNRDExprNodeComparison::TNRDExprNodeComparison(TNRDDataOperator op, TNRDQuantifier quantifier, TNRDExprNodePtr node1,
                                               TNRDExprNodePtr node2, bool trueFalseNullLogic, bool caseInsensitive,
                                               bool partialKey)
    : TNRDExprNode(op, caseInsensitive, partialKey), F3ValueLogic(trueFalseNullLogic), FQuantifier(quantifier) {
  Value.Clear(bftLogical);
  if (node1) AddChild(std::move(node1));
  if (node2) AddChild(std::move(node2));
}

TNRDExprNodePtr TNRDExprNodeComparison::Clone() const {
  return CloneInto(std::make_unique<TNRDExprNodeComparison>(Operator, FQuantifier, nullptr, nullptr, F3ValueLogic,
                                                            FCaseInsensitive, FPartialKey));
}

void TNRDExprNodeComparison::AdjustAfterBinding() {
  TNRDExprNode::AdjustAfterBinding();
  TNRDExprNodeField* field = nullptr;
  TNRDExprNodeConst* constant = nullptr;
  for (auto& c : Children) {
    if (auto* f = NodeAs<TNRDExprNodeField>(c.get())) field = f;
    if (auto* k = NodeAs<TNRDExprNodeConst>(c.get())) constant = k;
  }
  if (field == nullptr || constant == nullptr || constant->Value.IsNull()) return;
  const TNRDAdvancedFieldType ft = field->FFieldType;
  const TNRDAdvancedFieldType ct = constant->GetDataType();
  // Narrowing a wide text that the code page cannot hold would turn its letters into '?', so such a
  // constant stays wide and the comparison is made on wide texts.
  if ((ft == aftChar || ft == aftString || ft == aftGuid) && (ct == aftWideChar || ct == aftWideString) &&
      IsAnsiRepresentable(constant->Value.AsWideString()))
    constant->Value.Cast(bftVarchar);
}

TNRDVariant& TNRDExprNodeComparison::GetDataValue() {
  bool result = false;
  if (FQuantifier != qUNDEFINED) {
    auto* sub = NodeAs<TNRDExprNodeSubquery>(Child(1));
    result = sub->QuantifiedCompare(Operator, FQuantifier, Child(0)->GetDataValue());
  } else {
    TNRDVariant leftCopy;
    TNRDVariant* left = &Child(0)->GetDataValue();
    if (!IsPlainLeaf(Child(1))) {
      leftCopy.Assign(*left, true);
      left = &leftCopy;
    }
    const TNRDVariant& right = Child(1)->GetDataValue();
    TNRDCompareResult r = cmprEqual;
    if (!CompareIntegers(*left, right, r)) r = left->Compare(right, F3ValueLogic, FCaseInsensitive, FPartialKey);
    switch (Operator) {
      case doEQ: result = r == cmprEqual; break;
      case doNE: result = F3ValueLogic ? (r == cmprLower || r == cmprGreater) : r != cmprEqual; break;
      case doGT: result = r == cmprGreater; break;
      case doLT: result = r == cmprLower; break;
      case doGE: result = r == cmprEqual || r == cmprGreater; break;
      case doLE: result = r == cmprEqual || r == cmprLower; break;
      default: throw ENRDException(30117, "Unknown operator: '%s'", {OperatorText(Operator)});
    }
  }
  SetLogicalResult(Value, false, result);
  return Value;
}

void TNRDExprNodeComparison::GetFieldAndConstNodes(TNRDExprNodeField*& fieldNode, TNRDExprNode*& constNode) {
  fieldNode = nullptr;
  constNode = nullptr;
  if (Children.size() != 2 || FQuantifier != qUNDEFINED) return;
  for (std::size_t i = 0; i < 2; ++i)
    if (CanUseNodeAsConst(Child(i))) constNode = Child(i);
  TNRDExprNode* fieldChild = nullptr;
  for (std::size_t i = 0; i < 2; ++i)
    if (Child(i) != constNode && (CanUseNodeAsField(Child(i)) || FieldOfUpperLower(Child(i)) != nullptr))
      fieldChild = Child(i);
  if (fieldChild == nullptr) return;
  if (CanUseNodeAsField(fieldChild)) {
    fieldNode = NodeAs<TNRDExprNodeField>(fieldChild);
    return;
  }
  // UPPER(name) = 'SMITH' is the same test as name = 'smith' ignoring case, so it may go through a
  // case-insensitive index of name, and the comparison itself then ignores case (which changes
  // nothing against a constant already in that case). Only a literal constant can be checked for
  // its case: against a column (name = LOWER(name)) or an outer row's value, ignoring case would
  // change the answer, so the function is no key there.
  auto* k = NodeAs<TNRDExprNodeConst>(constNode);
  const bool upper = fieldChild->Operator == doUPPER;
  if (k == nullptr || (upper ? !k->IsUpperCase() : !k->IsLowerCase())) {
    constNode = nullptr;
    return;
  }
  fieldNode = FieldOfUpperLower(fieldChild);
  FCaseInsensitive = true;
}

namespace {

// The kinds of value that compare with each other as the values of one index column do: numbers,
// texts, calendar days (dates and date-times), times of day, truth values; 0 for the others.
int KeyKind(TNRDBaseFieldType t) {
  if (IsNumericBaseFieldType(t)) return 1;
  if (IsStringBaseFieldType(t)) return 2;
  if (t == bftDate || t == bftDateTime) return 3;
  if (t == bftTime) return 4;
  if (t == bftLogical) return 5;
  return 0;
}

// The key `k` gives: its value, a text of the enclosing row as its characters alone (a column's
// value holds the room of the whole column, which a narrower key column would refuse).
void KeyValueOf(TNRDExprNode* k, TNRDVariant& key) {
  const TNRDVariant& value = k->GetDataValue();
  if (NodeAs<TNRDExprNodeConst>(k) != nullptr || value.IsNull() || !value.IsStringDataType()) {
    key.Assign(value, true);
  } else if (value.IsWideStringDataType()) {
    key.Clear(bftWideVarchar);
    key.SetAsWideString(value.AsWideString());
  } else {
    key.Clear(bftVarchar);
    key.SetAsAnsiString(value.AsAnsiString());
  }
}

// A value that is no literal of the text (a column of the enclosing query's row, or an expression
// of such columns and literals: a new value each time the nested SELECT runs) keys a scan of
// `field`'s index only when it is a value of the column as it stands: of the column's kind, and
// written as the column's key it reads back equal. A text longer than the column, a letter its
// code page lacks, a fraction or a number beyond an integer column's range, a moment within a day
// against a date column would be refused or cut as a key, and a NULL never reads back equal (it
// would find the column's NULL keys, which no comparison accepts); the comparison then reads the
// rows, as it does without an index. So does a value whose expression fails (an overflow): the
// records then meet the failure, or not, as they do without an index.
bool IsExactKey(TNRDExprNodeField& field, TNRDExprNode* k) {
  if (field.LCursor == nullptr) return false;
  const TNRDVariant* evaluated = ValueOfNoRecord(k);
  if (evaluated == nullptr) return false;
  const TNRDVariant& value = *evaluated;
  const int kind = KeyKind(field.FBaseFieldType);
  if (kind == 0 || KeyKind(value.DataType()) != kind) return false;
  // The column keeps no empty text (it stores NULL for one), so an empty text keys nothing.
  if (kind == 2 && value.StrLen() == 0) return false;
  void* buffer = field.LCursor->AllocateRecordBuffer();
  bool exact = false;
  try {
    TNRDVariant key;
    KeyValueOf(k, key);
    field.LCursor->SetFieldValue(key, field.FFieldNo, true, buffer);
    TNRDExprNodePtr stored = field.Clone();
    stored->AssignCursorBuffer(buffer, false);
    exact = stored->GetDataValue().Compare(value, true, false, false) == cmprEqual;
  } catch (const std::exception&) {
    exact = false;
  }
  field.LCursor->FreeRecordBuffer(buffer);
  return exact;
}

}  // namespace

bool TNRDExprNodeComparison::CanUseIndex(std::int32_t indexColumnNo, TNRDSearchCondition conditionSearchOperator,
                                         const TNRDIndexDef& indexDef, std::int32_t sessionID) {
  TNRDExprNodeField* f = nullptr;
  TNRDExprNode* k = nullptr;
  GetFieldAndConstNodes(f, k);
  if (f == nullptr || k == nullptr || f->LCursor == nullptr) return false;
  if (indexColumnNo >= indexDef.ColumnCount()) return false;
  const TNRDIndexColumn& col = indexDef.GetIndexColumn(indexColumnNo);
  if (!SameNameCI(f->FFieldName, col.FFieldName)) return false;
  if (indexColumnNo == 0 && IsTemporaryOfOtherSession(indexDef, sessionID)) return false;
  if (f->FBaseFieldType == bftBlob || f->FBaseFieldType == bftClob || f->FBaseFieldType == bftWideClob) return false;
  const bool isString = IsStringBaseFieldType(f->FBaseFieldType);
  if (isString && col.FCaseInsensitive != FCaseInsensitive) return false;
  if (FPartialKey) return false;
  if (Operator != doEQ && Operator != doGT && Operator != doLT && Operator != doGE && Operator != doLE) return false;
  if (indexColumnNo > 0 && !(conditionSearchOperator == scEqual && Operator == doEQ)) return false;
  if (NodeAs<TNRDExprNodeConst>(k) == nullptr) return IsExactKey(*f, k);
  if (isString && k->GetDataSize() >= f->FFieldSize + (IsWideStringBaseFieldType(f->FBaseFieldType) ? f->FFieldSize : 0) + 1)
    return false;
  // A NULL key never drives a comparison: no comparison accepts NULL.
  if (k->GetDataValue().IsNull()) return false;
  // A number the integer column cannot hold cannot be a key of its index (it would be refused as
  // one); the comparison then reads the rows, in the wider type of the two.
  std::int64_t lo = 0, hi = 0;
  if (IntegerRange(f->FBaseFieldType, lo, hi)) {
    TNRDVariant key;
    key.Assign(k->GetDataValue(), true);
    try {
      key.CastForStore(f->FBaseFieldType);
    } catch (const std::exception&) {
      // Out of range only when the plain conversion goes through; other failures stay as they were.
      TNRDVariant plain;
      plain.Assign(k->GetDataValue(), true);
      try {
        plain.Cast(f->FBaseFieldType);
      } catch (const std::exception&) {
        return true;
      }
      return false;
    }
  }
  // A key the column's type cannot hold as it is (a fraction against an integer column, a moment
  // after midnight against a date column, a double a single cannot show exactly) would be cut when
  // written as a key (a < 1.5 would become a < 1): the comparison then reads the rows and compares
  // in the wider type.
  if (!isString) {
    TNRDVariant key;
    key.Assign(k->GetDataValue(), true);
    try {
      key.CastForStore(f->FBaseFieldType);
    } catch (const std::exception&) {
      return true;  // as before: the key is refused where it is written
    }
    try {
      if (key.Compare(k->GetDataValue(), true, false, false) != cmprEqual) return false;
    } catch (const std::exception&) {
      return true;  // no common type to tell: as before
    }
  }
  return true;
}

void TNRDExprNodeComparison::AddAsIndexScanCondition(TNRDScanSearchConditionArray& conditions,
                                                     const TNRDIndexDef& indexDef, TNRDExpression* expression) {
  TNRDExprNodeField* f = nullptr;
  TNRDExprNode* k = nullptr;
  GetFieldAndConstNodes(f, k);
  if (f == nullptr || k == nullptr) throw ENRDException(20055, "Pointer is nil");
  if (f->LCursor == nullptr) throw ENRDException(20054, "Pointer is nil");
  if (indexDef.ColumnCount() == 0) throw ENRDException(20057, "Invalid index for search");
  TNRDDataOperator op = Operator;
  if (k == Child(0)) op = MirrorCompareOperator(op);
  TNRDScanSearchCondition c;
  c.Condition = SearchConditionOf(op, indexDef.GetIndexColumn(0).FDescending);
  c.KeyRecordBuffer = f->LCursor->AllocateRecordBuffer();
  c.KeyRecordBufferSize = f->LCursor->RecordBufferSize();
  c.IndexID = indexDef.FObjectID;
  c.CreatedFromExpression = true;
  c.PartialCompare = FPartialKey;
  TNRDVariant key;
  KeyValueOf(k, key);
  SetScanConditionKeyValue(key, f->LCursor, c, expression, this, f->FFieldNo);
  conditions.AddCondition(c);
}

void TNRDExprNodeComparison::ExtendIndexScanCondition(TNRDScanSearchCondition& condition, const TNRDIndexDef&,
                                                      TNRDExpression* expression) {
  TNRDExprNodeField* f = nullptr;
  TNRDExprNode* k = nullptr;
  GetFieldAndConstNodes(f, k);
  if (f == nullptr || k == nullptr) throw ENRDException(20055, "Pointer is nil");
  if (f->LCursor == nullptr) throw ENRDException(20054, "Pointer is nil");
  TNRDVariant key;
  KeyValueOf(k, key);
  SetScanConditionKeyValue(key, f->LCursor, condition, expression, this, f->FFieldNo);
}

}  // namespace nrd::sql
