// The TNRDExprNodeConst node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

TNRDExprNodePtr TNRDExprNodeConst::Clone() const { return CloneInto(std::make_unique<TNRDExprNodeConst>()); }

TNRDAdvancedFieldType TNRDExprNodeConst::GetDataType() { return BaseToAdvancedFieldType(Value.DataType()); }

// The size is in bytes, so a wide text counts two per unit: N'abc' gives 6 and 'abc' gives 3. NULL
// and non-text values give 0.
std::int32_t TNRDExprNodeConst::GetDataSize() {
  if (Value.IsNull() || !Value.IsStringDataType()) return 0;
  const std::int32_t n = Value.StrLen();
  return Value.IsWideStringDataType() ? 2 * n : n;
}

bool TNRDExprNodeConst::IsLikePatternEqualToPartialComparePattern() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const std::u16string t = Value.AsWideString();
  // True only when the first '%' is also the last unit and at least one unit comes before it.
  // 'ab%' is true; '%' is false because its size is 1; 'a%b%' is false because find returns 1, not
  // 3.
  return t.size() >= 2 && t.find(u'%') == t.size() - 1;
}

// Drops the last unit and keeps the value's type and width. After the check above, that unit is
// the '%', so 'ab%' becomes 'ab'. An empty text stays empty.
void TNRDExprNodeConst::TruncateForPartialCompare() {
  if (Value.IsNull() || !Value.IsStringDataType()) return;
  if (Value.IsWideStringDataType()) {
    std::u16string t = Value.AsWideString();
    if (!t.empty()) t.pop_back();
    const TNRDBaseFieldType type = Value.DataType();
    Value.Clear(type);
    Value.SetAsWideString(t);
  } else {
    std::string t = Value.AsAnsiString();
    if (!t.empty()) t.pop_back();
    const TNRDBaseFieldType type = Value.DataType();
    Value.Clear(type);
    Value.SetAsAnsiString(t);
  }
}

bool TNRDExprNodeConst::IsLowerCase() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const std::u16string t = Value.AsWideString();
  // True when lowering changes nothing, so a text with no letters, such as '12', counts as both
  // lower and upper case.
  return t == WideLowerCase(t);
}

bool TNRDExprNodeConst::IsUpperCase() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const std::u16string t = Value.AsWideString();
  return t == WideUpperCase(t);
}

}  // namespace nrd::sql
