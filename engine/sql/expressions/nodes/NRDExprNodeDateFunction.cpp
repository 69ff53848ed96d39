// The TNRDExprNodeDateFunction node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

// The formatter exists only when a format string is passed. TODATE and TOSTRING evaluation,
// TODATE's type and TOSTRING's size all dereference it, so those operators need a format.
TNRDExprNodeDateFunction::TNRDExprNodeDateFunction(TNRDDataOperator op, TNRDExprNodePtr node,
                                                   const std::string* formatStr)
    : TNRDExprNode(op, false, false) {
  if (node) AddChild(std::move(node));
  if (formatStr != nullptr) {
    FFormat = *formatStr;
    DateFormater = std::make_unique<TDateFormater>(FFormat);
  }
}

TNRDExprNodeDateFunction::TNRDExprNodeDateFunction(TNRDExprNodePtr extractSource, TNRDDateTimeExtractField field)
    : TNRDExprNode(doEXTRACT, false, false), ExtractDateTimeField(field) {
  if (extractSource) AddChild(std::move(extractSource));
}

TNRDExprNodePtr TNRDExprNodeDateFunction::Clone() const {
  // Passing the format only when a formatter exists rebuilds an equal formatter. The extract field
  // is copied separately because this constructor does not take it.
  auto c = std::make_unique<TNRDExprNodeDateFunction>(Operator, nullptr, DateFormater ? &FFormat : nullptr);
  c->ExtractDateTimeField = ExtractDateTimeField;
  return CloneInto(std::move(c));
}

TNRDVariant& TNRDExprNodeDateFunction::GetDataValue() {
  switch (Operator) {
    case doSYSDATE:
      Value.Clear(bftDateTime);
      Value.SetAsTDateTime(Now());
      return Value;
    case doCURRENT_DATE:
      Value.Clear(bftDate);
      // floor drops the day fraction and leaves midnight of today: a moment of 2.75 gives the date
      // 2. CURRENT_TIME below keeps only the fraction, 0.75.
      Value.SetAsTDate(std::floor(Now()));
      return Value;
    case doCURRENT_TIME: {
      Value.Clear(bftTime);
      const TDateTime n = Now();
      Value.SetAsTTime(n - std::floor(n));
      return Value;
    }
    case doTODATE: {
      TNRDVariant& v = Child(0)->GetDataValue();
      Value.Clear(bftDateTime);
      if (v.IsNull()) return Value;
      const TDateTime d = DateFormater->ToDate(v.AsAnsiString());
      Value.SetAsTDateTime(d);
      if (d == 0) {
        // Midnight of day 0 is both "no date part" and "no time part": the format decides. Cast
        // in turn (to time, then to date) it would become day number 0, which is no date at all.
        const TNRDAdvancedFieldType t = DateFormater->GetDataType();
        if (t == aftDate) Value.Cast(bftDate);
        else if (t == aftTime) Value.Cast(bftTime);
        return Value;
      }
      // The value narrows by what it holds: 0.5 (no day) becomes a time, 3.0 (no fraction) becomes
      // a date, and 3.5 stays a date-time.
      if (std::trunc(d) == 0) Value.Cast(bftTime);
      if (d - std::trunc(d) == 0) Value.Cast(bftDate);
      return Value;
    }
    case doTOSTRING: {
      TNRDVariant& v = Child(0)->GetDataValue();
      Value.Clear(bftVarchar);
      if (v.IsNull()) return Value;
      Value.SetAsAnsiString(DateFormater->ToString(v.AsTDateTime()));
      return Value;
    }
    case doEXTRACT: {
      TNRDVariant& v = Child(0)->GetDataValue();
      Value.Clear(bftUnsignedInt16);
      if (v.IsNull()) return Value;
      int part = 0;
      // Fields ordered up to dtefDay are decoded as date parts, the rest as time parts. Any time
      // field other than hour or minute yields the seconds.
      if (ExtractDateTimeField <= dtefDay) {
        int y = 0, m = 0, d = 0;
        if (!TryDecodeDate(v.AsTDate(), y, m, d)) OutOfDomain("EXTRACT");
        part = ExtractDateTimeField == dtefYear ? y : ExtractDateTimeField == dtefMonth ? m : d;
      } else {
        int h = 0, n = 0, s = 0, ms = 0;
        DecodeTime(v.AsTTime(), h, n, s, ms);
        part = ExtractDateTimeField == dtefHour ? h : ExtractDateTimeField == dtefMinute ? n : s;
      }
      // Every part, years included, is stored as an unsigned 16-bit word, matching aftWord in
      // GetDataType.
      Value.SetAsWord(static_cast<std::uint16_t>(part));
      return Value;
    }
    default: throw ENRDException(30130, "Unknown operator: '%s'", {OperatorText(Operator)});
  }
}

TNRDAdvancedFieldType TNRDExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case doSYSDATE: return aftDateTime;
    case doCURRENT_DATE: return aftDate;
    case doCURRENT_TIME: return aftTime;
    // TODATE's declared type follows the format alone, while the value above may narrow further by
    // what was parsed.
    case doTODATE: return DateFormater->GetDataType();
    case doTOSTRING: return aftString;
    case doEXTRACT: return aftWord;
    default: throw ENRDException(30287, "Unknown operator: '%s'", {OperatorText(Operator)});
  }
}

std::int32_t TNRDExprNodeDateFunction::GetDataSize() {
  // Only TOSTRING has a size, the formatter's longest output; every other operator reports 0.
  return Operator == doTOSTRING ? DateFormater->GetStringMaxSize() : 0;
}

}  // namespace nrd::sql
