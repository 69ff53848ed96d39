// The TNRDExprNodeCase node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

// GetDataValue treats a non-negative FInputExpression as a simple CASE and a negative one as a
// searched CASE.
std::unique_ptr<TNRDExprNodeCase> TNRDExprNodeCase::CreateSimpleCase(TNRDExprNodePtr inputExpression) {
  std::unique_ptr<TNRDExprNodeCase> c(new TNRDExprNodeCase());
  c->FInputExpression = static_cast<std::int32_t>(c->Children.size());
  c->AddChild(std::move(inputExpression));
  return c;
}

std::unique_ptr<TNRDExprNodeCase> TNRDExprNodeCase::CreateSearchedCase() {
  return std::unique_ptr<TNRDExprNodeCase>(new TNRDExprNodeCase());
}

std::unique_ptr<TNRDExprNodeCase> TNRDExprNodeCase::CreateCoalesce(std::vector<TNRDExprNodePtr> nodes) {
  std::unique_ptr<TNRDExprNodeCase> c(new TNRDExprNodeCase());
  c->FIsCoalesceExpression = true;
  for (auto& n : nodes) {
    // Each argument's position in Children is recorded, so COALESCE tries them in argument order.
    c->FCoalesceNodes.push_back(c->Children.size());
    c->AddChild(std::move(n));
  }
  return c;
}

TNRDExprNodePtr TNRDExprNodeCase::Clone() const {
  std::unique_ptr<TNRDExprNodeCase> c(new TNRDExprNodeCase());
  // The index lists are copied as they are because they name children by their position in
  // Children.
  c->FWhenExpressions = FWhenExpressions;
  c->FResultExpressions = FResultExpressions;
  c->FCoalesceNodes = FCoalesceNodes;
  c->FElseResultExpression = FElseResultExpression;
  c->FInputExpression = FInputExpression;
  c->FIsCoalesceExpression = FIsCoalesceExpression;
  return CloneInto(std::move(c));
}

void TNRDExprNodeCase::AddWhenExpression(TNRDExprNodePtr node) {
  // The i-th WHEN pairs with the i-th result, so WHEN and result expressions must be added in
  // matching order.
  FWhenExpressions.push_back(Children.size());
  AddChild(std::move(node));
}

void TNRDExprNodeCase::AddResultExpression(TNRDExprNodePtr node) {
  FResultExpressions.push_back(Children.size());
  AddChild(std::move(node));
}

void TNRDExprNodeCase::SetElseResultExpression(TNRDExprNodePtr node) {
  FElseResultExpression = static_cast<std::int32_t>(Children.size());
  AddChild(std::move(node));
}

TNRDVariant& TNRDExprNodeCase::GetDataValue() {
  // Value starts cleared as unknown, which is the result when no branch applies: all COALESCE
  // arguments NULL, or no match and no ELSE.
  Value.Clear(bftUnknown);
  if (FIsCoalesceExpression) {
    for (std::size_t i : FCoalesceNodes) {
      TNRDVariant& v = Child(i)->GetDataValue();
      if (!v.IsNull()) {
        Value.Assign(v, true);
        return Value;
      }
    }
    return Value;
  }
  // A WHEN without a result, or a result without a WHEN, is ignored by taking the shorter list.
  const std::size_t n = std::min(FWhenExpressions.size(), FResultExpressions.size());
  if (FInputExpression >= 0) {
    TNRDVariant input;
    // The input is copied once since evaluating a WHEN may overwrite the variant it came from;
    // each WHEN is compared with three-valued logic off and case ignored.
    input.Assign(Child(static_cast<std::size_t>(FInputExpression))->GetDataValue(), true);
    for (std::size_t i = 0; i < n; ++i) {
      if (input.Compare(Child(FWhenExpressions[i])->GetDataValue(), false, true, false) == cmprEqual) {
        Value.Assign(Child(FResultExpressions[i])->GetDataValue(), true);
        return Value;
      }
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      TNRDVariant& w = Child(FWhenExpressions[i])->GetDataValue();
      // An unknown condition is not true.
      if (!w.IsNull() && w.AsBoolean()) {
        Value.Assign(Child(FResultExpressions[i])->GetDataValue(), true);
        return Value;
      }
    }
  }
  if (FElseResultExpression >= 0) Value.Assign(Child(static_cast<std::size_t>(FElseResultExpression))->GetDataValue(), true);
  return Value;
}

TNRDAdvancedFieldType TNRDExprNodeCase::GetDataType() {
  // The type folds left to right over the results, then the ELSE: the first gives the start, and
  // each later one is combined with it by GetResultAdvancedDataType.
  const std::vector<std::size_t>& list = FIsCoalesceExpression ? FCoalesceNodes : FResultExpressions;
  TNRDAdvancedFieldType t = aftUnknown;
  bool first = true;
  for (std::size_t i : list) {
    t = first ? Child(i)->GetDataType() : GetResultAdvancedDataType(t, Child(i)->GetDataType(), false);
    first = false;
  }
  if (!FIsCoalesceExpression && FElseResultExpression >= 0) {
    const TNRDAdvancedFieldType e = Child(static_cast<std::size_t>(FElseResultExpression))->GetDataType();
    t = first ? e : GetResultAdvancedDataType(t, e, false);
  }
  return t;
}

void TNRDExprNodeCase::CastChildTo(std::size_t i, TNRDAdvancedFieldType type) {
  // A child that is already a cast is left alone even when its type differs, so no child is
  // wrapped twice.
  if (Children[i]->GetDataType() != type && NodeAs<TNRDExprNodeCast>(Child(i)) == nullptr)
    Children[i] = std::make_unique<TNRDExprNodeCast>(std::move(Children[i]), type, nullptr);
}

std::int32_t TNRDExprNodeCase::GetDataSize() {
  const TNRDAdvancedFieldType t = GetDataType();
  std::vector<std::size_t> list = FIsCoalesceExpression ? FCoalesceNodes : FResultExpressions;
  if (!FIsCoalesceExpression && FElseResultExpression >= 0) list.push_back(static_cast<std::size_t>(FElseResultExpression));
  std::int32_t n = 0;
  for (std::size_t i : list) {
    // GetDataSize changes the tree: each result child not of the common type is wrapped in a cast
    // to it, so later values come out in that type; the size is the largest among them.
    CastChildTo(i, t);
    n = std::max(n, Child(i)->GetDataSize());
  }
  return n;
}

}  // namespace nrd::sql
