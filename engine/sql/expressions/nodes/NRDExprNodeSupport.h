// Helpers the expression node classes share: overflow and domain errors, checked arithmetic, logical
// results, and the pieces of index planning that several node kinds use.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <random>

#include "engine/components/NRDLocalCursor.h"
#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDByteOrder.h"
#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDDecUtil.h"
#include "engine/foundation/NRDDecimalRounding.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDStreams.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTypesRoutines.h"
#include "engine/sql/expressions/NRDExpressions.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/records/NRDMetadata.h"

namespace nrd::sql::nodes {



// Texts are UTF-16 in wide columns: a character outside the Basic Multilingual Plane is a pair of
// units (a high and a low surrogate), which the string functions count as one character and never
// cut apart. A lone surrogate counts as a character of its own.
inline bool IsSurrogatePairAt(std::u16string_view t, std::size_t i) {
  return i + 1 < t.size() && t[i] >= 0xD800 && t[i] <= 0xDBFF && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF;
}

inline bool HasSurrogatePair(std::u16string_view t) {
  for (std::size_t i = 0; i + 1 < t.size(); ++i)
    if (IsSurrogatePairAt(t, i)) return true;
  return false;
}

// The characters of `t`, one code point each.
inline std::u32string CharsOf(std::u16string_view t) {
  std::u32string r;
  r.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (IsSurrogatePairAt(t, i)) {
      r.push_back(0x10000 + ((static_cast<char32_t>(t[i]) - 0xD800) << 10) + (static_cast<char32_t>(t[i + 1]) - 0xDC00));
      ++i;
    } else {
      r.push_back(t[i]);
    }
  }
  return r;
}

// The number of characters of `t`.
inline std::size_t CharCount(std::u16string_view t) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < t.size(); ++n) i += IsSurrogatePairAt(t, i) ? 2 : 1;
  return n;
}

// The unit at which the character `n` (counted from 0) begins; t.size() when t has no more.
inline std::size_t UnitOfChar(std::u16string_view t, std::uint64_t n) {
  std::size_t i = 0;
  for (; i < t.size() && n > 0; --n) i += IsSurrogatePairAt(t, i) ? 2 : 1;
  return i;
}

// The most units of `t`, up to `units`, that end between two characters.
inline std::size_t CutBetweenChars(std::u16string_view t, std::size_t units) {
  if (units >= t.size()) return t.size();
  return units > 0 && IsSurrogatePairAt(t, units - 1) ? units - 1 : units;
}

inline bool IsStringAft(TNRDAdvancedFieldType t) {
  return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString;
}

inline bool SameNameCI(std::string_view a, std::string_view b) { return a.size() == b.size() && AnsiUpperCase(a) == AnsiUpperCase(b); }

[[noreturn]] inline void Overflow(std::string_view name) {
  throw ENRDException(30508, "Numeric overflow in operator '%s'", {name});
}

[[noreturn]] inline void Overflow(TNRDDataOperator op) { Overflow(OperatorText(op)); }

[[noreturn]] inline void OutOfDomain(std::string_view function) {
  throw ENRDException(30514, "Argument out of range in function '%s'", {function});
}

// The range of an integer storage type.
inline bool IntegerRange(TNRDBaseFieldType t, std::int64_t& lo, std::int64_t& hi) { return IntegerTypeRange(t, lo, hi); }

// Engine day numbers of 0001-01-01 and 9999-12-31: the dates the calendar routines can show.
inline constexpr std::int64_t kFirstNRDDate = 1, kLastNRDDate = 3652059;

inline bool IsCalendarType(TNRDBaseFieldType t) { return t == bftDate || t == bftDateTime; }

// A date or date-time value whose day lies between 0001-01-01 and 9999-12-31.
inline bool DayInCalendar(const TNRDVariant& v) {
  if (v.IsNull()) return true;
  const std::int64_t day = v.DataType() == bftDate ? v.AsNRDDate() : v.AsNRDDateTime().Date;
  return day >= kFirstNRDDate && day <= kLastNRDDate;
}

// The value layer's own step of the operator; a failure of its conversions is an overflow, an
// engine error passes as it is.
inline void ApplyOperator(TNRDVariant& acc, const TNRDVariant& v, TNRDDataOperator op) {
  try {
    switch (op) {
      case doADD: acc.Add(v); break;
      case doMUL: acc.Mul(v); break;
      case doDIV: acc.Division(v); break;
      default: break;
    }
  } catch (const ENRDException&) {
    throw;
  } catch (const Exception&) {
    Overflow(op);
  }
}

// Integer arithmetic wraps in the value layer; here a result outside the result type is an error.
// Day arithmetic wraps in 32 bits there too; a day beyond the calendar is an overflow here.
inline void CheckedArithmetic(TNRDVariant& acc, const TNRDVariant& v, TNRDDataOperator op) {
  if (acc.IsNull() || v.IsNull()) {
    acc.SetNull(acc.DataType());
    return;
  }
  if (IsCalendarType(acc.DataType()) || IsCalendarType(v.DataType())) {
    // No shift wider than the calendar can land on a date, so it is refused before the value
    // layer adds it in 32 bits.
    const TNRDVariant& other = IsCalendarType(acc.DataType()) ? v : acc;
    if (other.IsNumericDataType() && !IsCalendarType(other.DataType()) &&
        !(std::fabs(other.AsDouble()) <= static_cast<double>(kLastNRDDate)))
      Overflow(op);
    ApplyOperator(acc, v, op);
    if (IsCalendarType(acc.DataType()) && !DayInCalendar(acc)) Overflow(op);
    return;
  }
  const TNRDBaseFieldType rt = GetResultDataType(acc.DataType(), v.DataType(), false);
  std::int64_t lo = 0, hi = 0;
  if (IntegerRange(rt, lo, hi)) {
    const std::int64_t a = acc.AsInt64(), b = v.AsInt64();
    std::int64_t r = 0;
    bool over = false;
    switch (op) {
      case doADD: over = __builtin_add_overflow(a, b, &r); break;
      case doMUL: over = __builtin_mul_overflow(a, b, &r); break;
      case doDIV:
        if (b == 0) throw ENRDException(30128, "Division error: %s", {std::string(kDivByZeroText)});
        over = (a == INT64_MIN && b == -1);
        r = over ? 0 : a / b;
        break;
      default: break;
    }
    if (over || r < lo || r > hi) Overflow(op);
  }
  ApplyOperator(acc, v, op);
  if (acc.IsNull()) return;
  if (acc.DataType() == bftSingle || acc.DataType() == bftDouble || acc.DataType() == bftExtended ||
      acc.DataType() == bftCurrency) {
    if (!std::isfinite(acc.AsDouble())) Overflow(op);
  }
}

// A double result stored as a 32-bit integer, or 30514 when it does not fit.
inline std::int32_t ToInt32(double d, std::string_view function) {
  if (!std::isfinite(d) || d < static_cast<double>(INT32_MIN) || d > static_cast<double>(INT32_MAX))
    OutOfDomain(function);
  return static_cast<std::int32_t>(d);
}

inline double FiniteDouble(double d, std::string_view function) {
  if (!std::isfinite(d)) OutOfDomain(function);
  return d;
}

// A logical result written over the node's previous one: the two-byte buffer of the last result is
// reused, so a filter evaluated per record allocates nothing for its truth values.
inline void SetLogicalResult(TNRDVariant& value, bool isNull, bool result) {
  if (value.DataType() != bftLogical || value.IsDataLinked()) value.Clear(bftLogical);
  if (isNull)
    value.SetNull(bftLogical);
  else
    value.SetAsBoolean(result);
}

// Two integers of any widths compared by value, which is what the general comparison gives them,
// without its conversions; false when either is no integer or NULL.
inline bool CompareIntegers(const TNRDVariant& a, const TNRDVariant& b, TNRDCompareResult& result) {
  std::int64_t x = 0, y = 0;
  if (!ReadStoredInteger(a, x) || !ReadStoredInteger(b, y)) return false;
  result = x < y ? cmprLower : (x > y ? cmprGreater : cmprEqual);
  return true;
}

// A node whose evaluation only reads (a constant, or a column of the current record): evaluating it
// cannot disturb a value another child produced, so that value need not be copied first.
inline bool IsPlainLeaf(const TNRDExprNode* node) {
  return node != nullptr && (node->Kind() == TNodeKind::Const || node->Kind() == TNodeKind::Field);
}



// A field node that reads the cursor's own table.
inline bool CanUseNodeAsField(TNRDExprNode* node) {
  auto* f = NodeAs<TNRDExprNodeField>(node);
  return f != nullptr && !f->FGetFromParent;
}

inline TNRDExprNodeField* FieldOfUpperLower(TNRDExprNode* node) {
  auto* s = NodeAs<TNRDExprNodeStringFunction>(node);
  if (s == nullptr || (s->Operator != doUPPER && s->Operator != doLOWER) || s->Children.empty()) return nullptr;
  return CanUseNodeAsField(s->Child(0)) ? NodeAs<TNRDExprNodeField>(s->Child(0)) : nullptr;
}

// A node whose value no column of the record under test enters: a literal, a column of the
// enclosing query's row (the same for every record the nested SELECT reads), or an expression of
// those. A nested SELECT, an aggregate, a system value, a random number and the clock are none:
// they are not read once for all the records.
inline bool ReadsNoRecord(TNRDExprNode* node) {
  if (node == nullptr) return false;
  switch (node->Kind()) {
    case TNodeKind::Const: return true;
    case TNodeKind::Field: return static_cast<TNRDExprNodeField*>(node)->FGetFromParent;
    case TNodeKind::Arithmetic:
      if (node->Operator == doRAND) return false;
      break;
    case TNodeKind::DateFunction:
      if (node->Operator == doSYSDATE || node->Operator == doCURRENT_DATE || node->Operator == doCURRENT_TIME)
        return false;
      break;
    case TNodeKind::Comparison:
      if (static_cast<TNRDExprNodeComparison*>(node)->FQuantifier != qUNDEFINED) return false;
      break;
    case TNodeKind::Boolean:
    case TNodeKind::StringFunction:
    case TNodeKind::Cast:
    case TNodeKind::Case: break;
    default: return false;
  }
  for (const auto& c : node->Children)
    if (c && !ReadsNoRecord(c.get())) return false;
  return true;
}

// The value of a node that reads no column of the record (ReadsNoRecord), taken once for a search;
// null when its evaluation fails (an overflow): such a value decides nothing before the records are
// read, which then meet the failure, or not, as they would anyway.
inline const TNRDVariant* ValueOfNoRecord(TNRDExprNode* node) {
  try {
    return &node->GetDataValue();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The side of a comparison that keys an index of the other side's column: a value that stays the
// same for all the records one search reads (the enclosing row's values are constants of the
// nested SELECT, and so is an expression of them).
inline bool CanUseNodeAsConst(TNRDExprNode* node) { return ReadsNoRecord(node); }

inline bool IsTemporaryOfOtherSession(const TNRDIndexDef& def, std::int32_t sessionID) {
  return def.FTemporary && def.FSessionID != sessionID;
}

// Writes `value` as key column `fieldNo` (table numbering) of the condition and records the parent.
inline void SetScanConditionKeyValue(TNRDVariant& value, TNRDCursor* cursor, TNRDScanSearchCondition& condition,
                              TNRDExpression* expression, TNRDExprNode* node, std::int32_t fieldNo) {
  cursor->SetFieldValue(value, fieldNo, true, condition.KeyRecordBuffer);
  ++condition.KeyFieldCount;
  condition.ParentExpressions.push_back(expression);
  condition.ParentExpressionNodes.push_back(node);
}

inline TNRDSearchCondition SearchConditionOf(TNRDDataOperator op, bool descending) {
  switch (op) {
    case doEQ: return scEqual;
    case doGT: return descending ? scLower : scGreater;
    case doLT: return descending ? scGreater : scLower;
    case doGE: return descending ? scLowerEqual : scGreaterEqual;
    case doLE: return descending ? scGreaterEqual : scLowerEqual;
    default: return scNone;
  }
}


}  // namespace nrd::sql::nodes
