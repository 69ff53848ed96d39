// The TNRDExprNodeAggregated node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

TNRDExprNodeAggregated::TNRDExprNodeAggregated(TNRDDataOperator op, bool distinct_, TNRDExprNodePtr node)
    : TNRDExprNode(op, false, false), distinct(distinct_) {
  if (node) AddChild(std::move(node));
}

TNRDExprNodeAggregated::~TNRDExprNodeAggregated() = default;

TNRDExprNodePtr TNRDExprNodeAggregated::Clone() const {
  return CloneInto(std::make_unique<TNRDExprNodeAggregated>(Operator, distinct, nullptr));
}

void TNRDExprNodeAggregated::Init() {
  count = 0;
  Value.Clear(bftUnknown);
  AvgSum.Clear(bftUnknown);
  FSeen.reset();
}

void TNRDExprNodeAggregated::SwapGroupState(TGroupState& state) {
  std::swap(count, state.count);
  std::swap(Value, state.value);
  std::swap(AvgSum, state.avgSum);
  FSeen.swap(state.seen);
}

void TNRDExprNodeAggregated::Collect(TNRDExprNode* node, std::vector<TNRDExprNodeAggregated*>& out) {
  if (node == nullptr) return;
  if (auto* aggregate = NodeAs<TNRDExprNodeAggregated>(node)) {
    if (std::find(out.begin(), out.end(), aggregate) == out.end()) out.push_back(aggregate);
    return;
  }
  for (auto& c : node->Children) Collect(c.get(), out);
}

namespace {

// The column references of `node` and below.
void Columns(TNRDExprNode* node, std::vector<const TNRDExprNodeField*>& out) {
  if (node == nullptr) return;
  if (const auto* field = NodeAs<TNRDExprNodeField>(node)) out.push_back(field);
  for (auto& c : node->Children) Columns(c.get(), out);
}

}  // namespace

void TNRDExprNodeAggregated::RefuseOverEnclosingRowOnly(TNRDExprNode* node) {
  std::vector<TNRDExprNodeAggregated*> aggregates;
  Collect(node, aggregates);
  for (TNRDExprNodeAggregated* a : aggregates) {
    std::vector<const TNRDExprNodeField*> columns;
    for (auto& c : a->Children) Columns(c.get(), columns);
    if (!columns.empty() &&
        std::all_of(columns.begin(), columns.end(), [](const TNRDExprNodeField* f) { return f->FGetFromParent; }))
      throw ENRDException(30518, "Aggregate function '%s' of a nested SELECT cannot take only columns of an enclosing query",
                          {OperatorText(a->Operator)});
  }
}

std::int64_t& DistinctCompareCounter() {
  thread_local std::int64_t count = 0;
  return count;
}

bool TNRDDistinctValues::Less::operator()(std::string_view a, std::string_view b) const {
  ++DistinctCompareCounter();
  TNRDVariant x, y;
  x.SetData(a.data(), static_cast<std::int32_t>(a.size() - 1), static_cast<TNRDBaseFieldType>(static_cast<std::uint8_t>(a.back())), false);
  y.SetData(b.data(), static_cast<std::int32_t>(b.size() - 1), static_cast<TNRDBaseFieldType>(static_cast<std::uint8_t>(b.back())), false);
  std::int64_t i = 0, j = 0;
  if (ReadStoredInteger(x, i) && ReadStoredInteger(y, j)) return i < j;
  return x.Compare(y, false, false, false) == cmprLower;
}

void TNRDDistinctValues::LeaveTextKeys() {
  FTextKeys = false;
  for (const auto& [key, pattern] : FTextClasses) FClasses.insert(pattern);
  FTextClasses.clear();
}

bool TNRDDistinctValues::Add(const TNRDVariant& v) {
  const auto* data = static_cast<const char*>(v.pData());
  auto size = static_cast<std::size_t>(v.DataSize());
  const TNRDBaseFieldType type = v.DataType();
  const bool ansiText = type == bftChar || type == bftVarchar;
  // A text as the comparison reads it, up to its end mark (a field's value may carry the rest of
  // its buffer), so that equal texts have equal bytes.
  if (ansiText) {
    size = std::string_view(data, size).find('\0') == std::string_view::npos ? size : std::string_view(data, size).find('\0');
  } else if (type == bftWideChar || type == bftWideVarchar) {
    for (std::size_t i = 0; i + 1 < size; i += 2)
      if (data[i] == 0 && data[i + 1] == 0) {
        size = i;
        break;
      }
  }
  FProbe.assign(data, size);
  // The text keeps an end mark, for the comparison that reads it as a value.
  if (ansiText) FProbe.push_back('\0');
  else if (type == bftWideChar || type == bftWideVarchar) FProbe.append(2, '\0');
  FProbe.push_back(static_cast<char>(type));
  if (FBytes.count(FProbe) != 0) return true;
  if (FTextKeys) {
    if (ansiText) {
      const std::string_view text(FProbe.data(), size);
      std::string key = AnsiSortKey(text, false);
      if (!key.empty() || text.empty()) {
        const auto at = FBytes.insert(FProbe).first;
        return !FTextClasses.emplace(std::move(key), std::string_view(*at)).second;
      }
    }
    LeaveTextKeys();
  }
  // Equal bytes compare equal; other bytes may still compare equal (another width of a number,
  // bytes after a text's end), so a new pattern is looked up by comparison.
  const auto at = FBytes.insert(FProbe).first;
  try {
    return !FClasses.insert(std::string_view(*at)).second;
  } catch (...) {
    // Values the engine cannot compare: the pattern stays unknown, so that it fails again.
    FBytes.erase(at);
    throw;
  }
}

bool TNRDExprNodeAggregated::SeenBefore(const TNRDVariant& v) {
  if (!FSeen) FSeen = std::make_unique<TNRDDistinctValues>();
  return FSeen->Add(v);
}

void TNRDExprNodeAggregated::Accumulate() {
  TNRDVariant none;
  TNRDVariant& v = Children.empty() ? none : Child(0)->GetDataValue();
  switch (Operator) {
    case doSUM:
      if (v.IsNull()) return;
      if (!v.IsNumericDataType())
        throw ENRDException(30132, "Not numeric argument in numeric operator '%s'", {std::string("SUM")});
      if (distinct && SeenBefore(v)) return;
      if (Value.IsNull()) {
        // Integer sums are carried in 64 bits, as their column type says.
        Value.Assign(v, true);
        if (IsIntegerBaseFieldType(Value.DataType())) Value.Cast(bftSignedInt64);
      } else if (!AddToInt64Sum(v)) {
        CheckedArithmetic(Value, v, doADD);
      }
      return;
    case doAVG:
      if (v.IsNull()) return;
      if (!v.IsNumericDataType())
        throw ENRDException(30133, "Not numeric argument in numeric operator '%s'", {std::string("AVG")});
      if (distinct && SeenBefore(v)) return;
      if (AvgSum.IsNull()) {
        AvgSum.Assign(v, true);
        if (AvgSum.DataType() != bftDouble) AvgSum.Cast(bftDouble);
      } else {
        CheckedArithmetic(AvgSum, v, doADD);
      }
      ++count;
      return;
    case doMIN:
      if (v.IsNull()) return;
      if (Value.IsNull() || v.Compare(Value, true, true, false) == cmprLower) Value.Assign(v, true);
      return;
    case doMAX:
      if (v.IsNull()) return;
      if (Value.IsNull() || v.Compare(Value, true, true, false) == cmprGreater) Value.Assign(v, true);
      return;
    case doCOUNT:
      if (v.IsNull()) return;
      if (distinct && SeenBefore(v)) return;
      ++count;
      return;
    case doCOUNTALL: ++count; return;
    default: throw ENRDException(30134, "Unknown operator: '%s'", {OperatorText(Operator)});
  }
}

// An integer added to a 64-bit integer sum in place: the same result and the same overflow
// error as the general addition, without its conversions. False when the pair is not that case.
bool TNRDExprNodeAggregated::AddToInt64Sum(const TNRDVariant& v) {
  if (Value.DataType() != bftSignedInt64 || Value.IsDataLinked() || Value.DataSize() != 8) return false;
  if (GetResultDataType(bftSignedInt64, v.DataType(), false) != bftSignedInt64) return false;
  std::int64_t sum = 0, term = 0;
  if (!ReadStoredInteger(Value, sum) || !ReadStoredInteger(v, term)) return false;
  if (__builtin_add_overflow(sum, term, &sum)) Overflow(doADD);
  Value.SetAsInt64(sum);
  return true;
}

TNRDVariant& TNRDExprNodeAggregated::GetDataValue() {
  switch (Operator) {
    case doAVG: {
      // The sum is kept, so the average can be read more than once per group.
      Value.Clear(bftDouble);
      if (count == 0 || AvgSum.IsNull()) return Value;
      Value.SetAsDouble(AvgSum.AsDouble() / static_cast<double>(count));
      return Value;
    }
    case doCOUNT:
    case doCOUNTALL:
      if (count > INT32_MAX) Overflow(Operator);
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(static_cast<std::int32_t>(count));
      return Value;
    default: return Value;
  }
}

TNRDAdvancedFieldType TNRDExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case doSUM: {
      const TNRDAdvancedFieldType t = Child(0)->GetDataType();
      return t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency ? t : aftLargeint;
    }
    case doAVG: return aftDouble;
    case doMIN:
    case doMAX: return Child(0)->GetDataType();
    default: return aftInteger;
  }
}

std::int32_t TNRDExprNodeAggregated::GetDataSize() {
  if (Operator == doMIN || Operator == doMAX) return Child(0)->GetDataSize();
  return TNRDExprNode::GetDataSize();
}

}  // namespace nrd::sql
