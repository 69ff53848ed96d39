// The TNRDExprNode node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

TNRDExprNode::TNRDExprNode(TNRDDataOperator op, bool caseInsensitive, bool partialKey)
    : Operator(op), Value(bftUnknown), FCaseInsensitive(caseInsensitive), FPartialKey(partialKey) {}

TNRDExprNode::~TNRDExprNode() = default;

// Fills a node the caller has already made, usually of the derived type, with this node's
// operator, flags and value, and a deep clone of each child; a null child stays null in the same
// slot.
TNRDExprNodePtr TNRDExprNode::CloneInto(TNRDExprNodePtr copy) const {
  copy->Operator = Operator;
  copy->FCaseInsensitive = FCaseInsensitive;
  copy->FPartialKey = FPartialKey;
  copy->Value.Assign(Value, true);
  copy->Children.clear();
  for (const auto& c : Children) copy->Children.push_back(c ? c->Clone() : nullptr);
  return copy;
}

void TNRDExprNode::AdjustAfterBinding() {
  for (auto& c : Children)
    if (c) c->AdjustAfterBinding();
}

// An inner node counts as aggregated only through its children: true as soon as any child reports
// so, false with no children.
bool TNRDExprNode::IsAggregated() {
  for (auto& c : Children)
    if (c && c->IsAggregated()) return true;
  return false;
}

// Init and Accumulate only walk down the tree, so the aggregate nodes below reset their group
// state or take the current row.
void TNRDExprNode::Init() {
  for (auto& c : Children)
    if (c) c->Init();
}

void TNRDExprNode::Accumulate() {
  for (auto& c : Children)
    if (c) c->Accumulate();
}

void TNRDExprNode::AssignCursor(TNRDCursor* cursor, void* parentQueryAO, TNRDCursor* parentCursor) {
  for (auto& c : Children)
    if (c) c->AssignCursor(cursor, parentQueryAO, parentCursor);
}

void TNRDExprNode::AssignCursorBuffer(void* buffer, bool applyToParentQueryFields) {
  for (auto& c : Children)
    if (c) c->AssignCursorBuffer(buffer, applyToParentQueryFields);
}

void TNRDExprNode::AssignAO(TNRDFieldAccess* ao, TNRDFieldAccess* parentAO, TNRDQualifierBinding binding) {
  for (auto& c : Children)
    if (c) c->AssignAO(ao, parentAO, binding);
}

// Stops at the first child that refuses the binding; a node with no children always accepts.
bool TNRDExprNode::CanBeAssigned(TNRDFieldAccess* ao, TNRDFieldAccess* parentAO, TNRDQualifierBinding binding) {
  for (auto& c : Children)
    if (c && !c->CanBeAssigned(ao, parentAO, binding)) return false;
  return true;
}

bool TNRDExprNode::HasSubquery() {
  if (Kind() == TNodeKind::Subquery) return true;
  for (auto& c : Children)
    if (c && c->HasSubquery()) return true;
  return false;
}

// Folds the children's types left to right, so three children A, B, C give the result of (A with
// B) with C; no children, or a fold that ends unknown, raises error 30283.
TNRDAdvancedFieldType TNRDExprNode::GetDataType() {
  if (Children.empty()) throw ENRDException(30283, "Cannot determine expression type");
  TNRDAdvancedFieldType t = Children[0]->GetDataType();
  for (std::size_t i = 1; i < Children.size(); ++i) t = GetResultAdvancedDataType(t, Children[i]->GetDataType(), false);
  if (t == aftUnknown) throw ENRDException(30283, "Cannot determine expression type");
  return t;
}

// Only a string result of ADD, CONCAT or CAST sums its children's sizes: sizes 10 and 20 give 30;
// anything else gives 0.
std::int32_t TNRDExprNode::GetDataSize() {
  const TNRDBaseFieldType b = AdvancedToBaseFieldType(GetDataType());
  if (!IsStringBaseFieldType(b)) return 0;
  if (Operator != doADD && Operator != doCONCAT && Operator != doCAST) return 0;
  std::int32_t n = 0;
  for (auto& c : Children) n += c->GetDataSize();
  return n;
}

// A node of this class never serves an index search.
bool TNRDExprNode::CanUseIndex(std::int32_t, TNRDSearchCondition, const TNRDIndexDef&, std::int32_t) { return false; }

bool TNRDExprNode::CanBeUsedInGroupBy(const std::string& groupByFields) {
  for (auto& c : Children)
    if (c && !c->CanBeUsedInGroupBy(groupByFields)) return false;
  return true;
}

}  // namespace nrd::sql
