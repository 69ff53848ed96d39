// The TNRDExprNodeBoolean node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

// EscapeStr is used only by LIKE and NOT LIKE, and only its first character counts; an empty one
// means no escape character.
TNRDExprNodeBoolean::TNRDExprNodeBoolean(TNRDDataOperator op, bool caseInsensitive, bool partialKey,
                                         std::string escapeStr)
    : TNRDExprNode(op, caseInsensitive, partialKey), EscapeStr(std::move(escapeStr)) {
  Value.Clear(bftLogical);
}

TNRDExprNodePtr TNRDExprNodeBoolean::Clone() const {
  return CloneInto(std::make_unique<TNRDExprNodeBoolean>(Operator, FCaseInsensitive, FPartialKey, EscapeStr));
}

TNRDVariant& TNRDExprNodeBoolean::GetDataValue() {
  // Results are computed into locals first: a child may be evaluated by this very node's value.
  enum class Tri { False, True, Null };
  Tri r = Tri::Null;
  auto asTri = [](TNRDVariant& v) { return v.IsNull() ? Tri::Null : (v.AsBoolean() ? Tri::True : Tri::False); };
  auto negate = [](Tri t) { return t == Tri::Null ? Tri::Null : (t == Tri::True ? Tri::False : Tri::True); };
  switch (Operator) {
    case doNOT: r = negate(asTri(Child(0)->GetDataValue())); break;
    // AND starts true and stops at the first false child without evaluating the rest, while a NULL
    // child only lowers the result to unknown: TRUE AND NULL gives NULL, NULL AND FALSE gives
    // FALSE.
    case doAND:
      r = Tri::True;
      for (auto& c : Children) {
        const Tri t = asTri(c->GetDataValue());
        if (t == Tri::False) {
          r = Tri::False;
          break;
        }
        if (t == Tri::Null) r = Tri::Null;
      }
      break;
    // OR mirrors AND: the first true child ends the loop, so FALSE OR NULL gives NULL and NULL OR
    // TRUE gives TRUE.
    case doOR:
      r = Tri::False;
      for (auto& c : Children) {
        const Tri t = asTri(c->GetDataValue());
        if (t == Tri::True) {
          r = Tri::True;
          break;
        }
        if (t == Tri::Null) r = Tri::Null;
      }
      break;
    case doIN:
    case doNOTIN: {
      TNRDVariant& v = Child(0)->GetDataValue();
      // The subquery form is checked before the NULL test, so a NULL left value is passed to
      // IsValueIn as it is.
      if (Children.size() == 2 && NodeAs<TNRDExprNodeSubquery>(Child(1)) != nullptr) {
        r = NodeAs<TNRDExprNodeSubquery>(Child(1))->IsValueIn(v) ? Tri::True : Tri::False;
      } else if (v.IsNull()) {
        r = Tri::Null;
      } else {
        TNRDVariant value;
        // The left value is copied because evaluating the list items may reuse the variant it
        // lives in; with no item equal the result is FALSE, and NOT IN then gives TRUE.
        value.Assign(v, true);
        r = Tri::False;
        for (std::size_t i = 1; i < Children.size(); ++i) {
          TNRDVariant& item = Child(i)->GetDataValue();
          if (value.Compare(item, true, true, false) == cmprEqual) {
            r = Tri::True;
            break;
          }
        }
      }
      // negate leaves NULL as NULL, so NOT IN of a NULL value stays unknown.
      if (Operator == doNOTIN) r = negate(r);
      break;
    }
    case doEXISTS: r = NodeAs<TNRDExprNodeSubquery>(Child(0))->Exists() ? Tri::True : Tri::False; break;
    case doBETWEEN:
    case doNOTBETWEEN: {
      // The value and the low bound are copied only when a later child could overwrite them.
      TNRDVariant valueCopy, lowCopy;
      TNRDVariant* valuePtr = &Child(0)->GetDataValue();
      if (!IsPlainLeaf(Child(1)) || !IsPlainLeaf(Child(2))) {
        valueCopy.Assign(*valuePtr, true);
        valuePtr = &valueCopy;
      }
      TNRDVariant* lowPtr = &Child(1)->GetDataValue();
      if (!IsPlainLeaf(Child(2))) {
        lowCopy.Assign(*lowPtr, true);
        lowPtr = &lowCopy;
      }
      TNRDVariant& value = *valuePtr;
      TNRDVariant& low = *lowPtr;
      TNRDVariant& high = Child(2)->GetDataValue();
      // Any NULL among the three leaves r NULL; otherwise both bounds are inclusive: 5 BETWEEN 1
      // AND 5 gives a greater and b equal, so TRUE, while 6 gives b greater, so FALSE.
      if (!value.IsNull() && !low.IsNull() && !high.IsNull()) {
        TNRDCompareResult a = cmprEqual, b = cmprEqual;
        if (!CompareIntegers(value, low, a)) a = value.Compare(low, true, true, false);
        if (!CompareIntegers(value, high, b)) b = value.Compare(high, true, true, false);
        r = (a == cmprEqual || a == cmprGreater) && (b == cmprEqual || b == cmprLower) ? Tri::True : Tri::False;
      }
      if (Operator == doNOTBETWEEN) r = negate(r);
      break;
    }
    case doLIKE:
    case doNOTLIKE: {
      TNRDVariant valueCopy;
      TNRDVariant* value = &Child(0)->GetDataValue();
      if (!IsPlainLeaf(Child(1))) {
        valueCopy.Assign(*value, true);
        value = &valueCopy;
      }
      TNRDVariant& pattern = Child(1)->GetDataValue();
      // Only a NULL pattern makes the result unknown; a NULL value is passed on to MatchLike.
      if (!pattern.IsNull()) r = MatchLike(*value, pattern) ? Tri::True : Tri::False;
      if (Operator == doNOTLIKE) r = negate(r);
      break;
    }
    case doISNULL: r = Child(0)->GetDataValue().IsNull() ? Tri::True : Tri::False; break;
    case doISNOTNULL: r = Child(0)->GetDataValue().IsNull() ? Tri::False : Tri::True; break;
    default: throw ENRDException(30116, "Unknown operator: '%s'", {OperatorText(Operator)});
  }
  SetLogicalResult(Value, r == Tri::Null, r == Tri::True);
  return Value;
}

namespace {

// The text of a value as 8-bit characters: a view of its own bytes when it is an 8-bit text (up to
// its terminating zero), else its conversion kept in `scratch`. NULL reads as an empty text.
std::string_view AnsiTextOf(const TNRDVariant& v, std::string& scratch) {
  if (v.IsNull()) return {};
  if (v.IsStringDataType() && !v.IsWideStringDataType()) {
    const auto* p = static_cast<const char*>(v.pData());
    // The view points into v's own buffer, so it holds only while v is unchanged; a negative
    // StrLen is read as no room.
    const std::size_t room = static_cast<std::size_t>(std::max(v.StrLen(), 0));
    std::size_t n = 0;
    while (n < room && p[n] != 0) ++n;
    return {p, n};
  }
  scratch = v.AsAnsiString();
  return scratch;
}

// The wide counterpart of AnsiTextOf: a view of the value's own char16_t units up to StrLen or the
// first zero, else its conversion kept in scratch.
std::u16string_view WideTextOf(const TNRDVariant& v, std::u16string& scratch) {
  if (v.IsNull()) return {};
  // Data not aligned for char16_t is not viewed in place but converted into scratch.
  if (v.IsWideStringDataType() && reinterpret_cast<std::uintptr_t>(v.pData()) % alignof(char16_t) == 0) {
    const auto* p = static_cast<const char16_t*>(v.pData());
    const std::size_t room = static_cast<std::size_t>(std::max(v.StrLen(), 0));
    std::size_t n = 0;
    while (n < room && p[n] != 0) ++n;
    return {p, n};
  }
  scratch = v.AsWideString();
  return scratch;
}

}  // namespace

// The matchers are cached on the node: FAnsiLike, FWideLike and FFullLike are rebuilt only when
// IsFor reports another pattern, escape or case setting, so rows matched against one constant
// pattern reuse one matcher.
bool TNRDExprNodeBoolean::MatchLike(const TNRDVariant& value, const TNRDVariant& pattern) {
  // A NULL value takes the pattern's type and reads as an empty text (so NULL LIKE '%' holds).
  const TNRDBaseFieldType valueType = value.IsNull() ? pattern.DataType() : value.DataType();
  const TNRDBaseFieldType common = GetResultDataType(valueType, pattern.DataType(), false);
  // A common type that is not a text type fails with 30120 rather than being converted.
  if (!IsStringBaseFieldType(common))
    throw ENRDException(30120, "Not string argument in function '%s'", {std::string("LIKE")});
  if (IsWideStringBaseFieldType(common)) {
    // EscapeStr is held as 8-bit text and widened here; its first unit is the escape character.
    const std::u16string escape = AnsiToWide(EscapeStr);
    const char16_t esc = escape.empty() ? u'\0' : escape[0];
    std::u16string valueScratch, patternScratch;
    const std::u16string_view p = WideTextOf(pattern, patternScratch);
    const std::u16string_view v = WideTextOf(value, valueScratch);
    // When either text holds a surrogate pair, both are matched as 32-bit code points, so a pair
    // is one character to the matcher rather than two units.
    if (HasSurrogatePair(p) || HasSurrogatePair(v)) {
      const std::u32string p32 = CharsOf(p), escape32 = CharsOf(escape);
      const char32_t esc32 = escape32.empty() ? U'\0' : escape32[0];
      if (!FFullLike || !FFullLike->IsFor(p32, esc32, !escape.empty(), FCaseInsensitive))
        FFullLike = std::make_unique<TLikeMatcher<char32_t>>(p32, esc32, !escape.empty(), FCaseInsensitive);
      return FFullLike->Matches(CharsOf(v));
    }
    if (!FWideLike || !FWideLike->IsFor(p, esc, !escape.empty(), FCaseInsensitive))
      FWideLike = std::make_unique<TLikeMatcher<char16_t>>(p, esc, !escape.empty(), FCaseInsensitive);
    return FWideLike->Matches(v);
  }
  const char esc = EscapeStr.empty() ? '\0' : EscapeStr[0];
  std::string valueScratch, patternScratch;
  const std::string_view p = AnsiTextOf(pattern, patternScratch);
  if (!FAnsiLike || !FAnsiLike->IsFor(p, esc, !EscapeStr.empty(), FCaseInsensitive))
    FAnsiLike = std::make_unique<TLikeMatcher<char>>(p, esc, !EscapeStr.empty(), FCaseInsensitive);
  return FAnsiLike->Matches(AnsiTextOf(value, valueScratch));
}

// Only IS NULL and IS NOT NULL on a plain field can use an index here, and only when that field is
// the index column at indexColumnNo.
bool TNRDExprNodeBoolean::CanUseIndex(std::int32_t indexColumnNo, TNRDSearchCondition conditionSearchOperator,
                                      const TNRDIndexDef& indexDef, std::int32_t sessionID) {
  if (Operator != doISNULL && Operator != doISNOTNULL) return false;
  if (Children.empty() || !CanUseNodeAsField(Child(0))) return false;
  if (indexColumnNo >= indexDef.ColumnCount()) return false;
  auto* f = NodeAs<TNRDExprNodeField>(Child(0));
  if (!SameNameCI(f->FFieldName, indexDef.GetIndexColumn(indexColumnNo).FFieldName)) return false;
  // On the first column both tests qualify unless the index is a temporary one of another session;
  // on a later column only IS NULL under an equality condition does.
  if (indexColumnNo == 0) return !IsTemporaryOfOtherSession(indexDef, sessionID);
  return Operator == doISNULL && conditionSearchOperator == scEqual;
}

void TNRDExprNodeBoolean::AddAsIndexScanCondition(TNRDScanSearchConditionArray& conditions,
                                                  const TNRDIndexDef& indexDef, TNRDExpression* expression) {
  auto* f = NodeAs<TNRDExprNodeField>(Child(0));
  if (f == nullptr || f->LCursor == nullptr) throw ENRDException(20254, "Pointer is nil");
  if (indexDef.ColumnCount() == 0) throw ENRDException(20255, "Invalid index for search");
  TNRDScanSearchCondition c;
  const bool desc = indexDef.GetIndexColumn(0).FDescending;
  // IS NULL seeks the NULL key exactly; IS NOT NULL scans from that key in the direction the first
  // column sorts, lower for a descending column and greater otherwise.
  c.Condition = Operator == doISNULL ? scEqual : (desc ? scLower : scGreater);
  // The key buffer is allocated from the field's cursor and given to the condition together with
  // its size.
  c.KeyRecordBuffer = f->LCursor->AllocateRecordBuffer();
  c.KeyRecordBufferSize = f->LCursor->RecordBufferSize();
  c.IndexID = indexDef.FObjectID;
  c.CreatedFromExpression = true;
  c.PartialCompare = false;
  TNRDVariant nullValue(f->FBaseFieldType);
  SetScanConditionKeyValue(nullValue, f->LCursor, c, expression, this, f->FFieldNo);
  conditions.AddCondition(c);
}

// Writes this field's NULL key into an existing condition without changing its search operator.
void TNRDExprNodeBoolean::ExtendIndexScanCondition(TNRDScanSearchCondition& condition, const TNRDIndexDef&,
                                                   TNRDExpression* expression) {
  auto* f = NodeAs<TNRDExprNodeField>(Child(0));
  if (f == nullptr || f->LCursor == nullptr) throw ENRDException(20254, "Pointer is nil");
  TNRDVariant nullValue(f->FBaseFieldType);
  SetScanConditionKeyValue(nullValue, f->LCursor, condition, expression, this, f->FFieldNo);
}

}  // namespace nrd::sql
