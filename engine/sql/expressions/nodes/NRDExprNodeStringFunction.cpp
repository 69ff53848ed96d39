// The TNRDExprNodeStringFunction node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

// The copy keeps the operator and both flags.
TNRDExprNodePtr TNRDExprNodeStringFunction::Clone() const {
  return CloneInto(std::make_unique<TNRDExprNodeStringFunction>(Operator, FCaseInsensitive, FPartialKey));
}

namespace {

// NULL stays NULL and text is left as it is. Any other value is cast to varchar, so numbers and
// dates take part as their text.
void CopyAsString(TNRDVariant& dest, TNRDVariant& src) {
  dest.Assign(src, true);
  if (!dest.IsNull() && !dest.IsStringDataType()) dest.Cast(bftVarchar);
}

// Every unit at or below a space counts, so tabs and other control characters are trimmed too.
bool IsTrimmed(char16_t c) { return c <= u' '; }

}  // namespace

// A running total, per thread, of the characters built by concatenation. It starts at 0 and is
// never reset here.
std::int64_t& ConcatenatedCharsCounter() {
  thread_local std::int64_t count = 0;
  return count;
}

namespace {

// Memo types are left out, which makes JoinTexts hand them back to Add.
bool IsPlainText(TNRDBaseFieldType t) {
  return t == bftChar || t == bftVarchar || t == bftWideChar || t == bftWideVarchar;
}

// The texts of `parts` joined as adding them one to the next gives it (NULL parts read as empty,
// a wide part makes the whole text wide), built once instead of copying the text so far at every
// part, which made a long chain of || quadratic. False, leaving `out` as it was, where a part is
// another kind of text (a memo), whose addition is left to the value's own rule.
bool JoinTexts(std::vector<TNRDVariant>& parts, TNRDVariant& out) {
  // The first pass counts the non-NULL parts, notes the first of them, and whether any is wide. It
  // stops at the first memo.
  std::size_t present = 0, first = 0;
  bool wide = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].IsNull()) continue;
    if (!IsPlainText(parts[i].DataType())) return false;
    if (present++ == 0) first = i;
    wide = wide || parts[i].IsWideStringDataType();
  }
  if (present == 0) {
    // As added: NULL of the last part's type.
    out.Assign(parts.back(), true);
    return true;
  }
  // A single present part is copied unchanged, so a CHAR stays CHAR and the counter is not
  // increased.
  if (present == 1) {
    out.Assign(parts[first], true);
    return true;
  }
  // For example 'ab' || NULL || N'c' joins to the wide text 'abc' and adds 3 to the counter.
  if (wide) {
    std::u16string text;
    for (const TNRDVariant& p : parts)
      if (!p.IsNull()) text += p.AsWideString();
    ConcatenatedCharsCounter() += static_cast<std::int64_t>(text.size());
    out.Clear(bftWideVarchar);
    out.SetAsWideString(text);
  } else {
    std::string text;
    for (const TNRDVariant& p : parts)
      if (!p.IsNull()) text += p.AsAnsiString();
    ConcatenatedCharsCounter() += static_cast<std::int64_t>(text.size());
    out.Clear(bftVarchar);
    out.SetAsAnsiString(text);
  }
  return true;
}

}  // namespace

TNRDVariant& TNRDExprNodeStringFunction::GetDataValue() {
  switch (Operator) {
    case doCONCAT: {
      // Each child is evaluated once, in order, into its own text copy before any joining.
      std::vector<TNRDVariant> parts(Children.size());
      for (std::size_t i = 0; i < Children.size(); ++i) CopyAsString(parts[i], Child(i)->GetDataValue());
      if (JoinTexts(parts, Value)) return Value;
      // Fallback for memos: parts are added left to right, and the counter grows by the whole
      // accumulated size at each step.
      TNRDVariant acc;
      acc.Assign(parts[0], true);
      for (std::size_t i = 1; i < Children.size(); ++i) {
        TNRDVariant& part = parts[i];
        if (acc.IsNull() || part.IsNull()) {
          // An empty text is stored as NULL, so NULL parts read as empty texts.
          if (acc.IsNull()) acc.Assign(part, true);
          continue;
        }
        acc.Add(part);
        ConcatenatedCharsCounter() += acc.DataSize();
      }
      Value.Assign(acc, true);
      return Value;
    }
    case doUPPER:
    case doLOWER:
    case doTRIM:
    case doLTRIM:
    case doRTRIM: {
      TNRDVariant acc;
      CopyAsString(acc, Child(0)->GetDataValue());
      if (!acc.IsNull()) {
        // Wideness is noted before the work is done in UTF-16, so a narrow result is turned back
        // with WideToAnsi.
        const bool wide = acc.IsWideStringDataType();
        std::u16string t = acc.AsWideString();
        if (Operator == doUPPER) t = WideUpperCase(t);
        else if (Operator == doLOWER) t = WideLowerCase(t);
        else {
          // TRIM of '  ab \t' moves b to 2 and e to 4, giving 'ab'. LTRIM only advances b and
          // RTRIM only lowers e.
          std::size_t b = 0, e = t.size();
          if (Operator != doRTRIM)
            while (b < e && IsTrimmed(t[b])) ++b;
          if (Operator != doLTRIM)
            while (e > b && IsTrimmed(t[e - 1])) --e;
          t = t.substr(b, e - b);
        }
        // Clearing with the original type keeps CHAR or VARCHAR and the width of the input.
        const TNRDBaseFieldType type = acc.DataType();
        acc.Clear(type);
        if (wide) acc.SetAsWideString(t);
        else acc.SetAsAnsiString(WideToAnsi(t));
      }
      Value.Assign(acc, true);
      return Value;
    }
    case doLENGTH: {
      TNRDVariant v;
      CopyAsString(v, Child(0)->GetDataValue());
      Value.Clear(bftSignedInt32);
      // The length of NULL is 0, not NULL.
      Value.SetAsInteger(v.IsNull() ? 0 : static_cast<std::int32_t>(CharCount(v.AsWideString())));
      return Value;
    }
    case doPOS: {
      TNRDVariant a, b;
      CopyAsString(a, Child(0)->GetDataValue());
      CopyAsString(b, Child(1)->GetDataValue());
      // Position of the first operand inside the second, counted from 1. A NULL or empty needle
      // gives 0, as does a miss. For POS('c','abc'), p=2, so the result is 3.
      const std::u16string needle = a.IsNull() ? u"" : a.AsWideString();
      const std::u16string hay = b.IsNull() ? u"" : b.AsWideString();
      std::int32_t pos = 0;
      if (!needle.empty()) {
        const std::size_t p = hay.find(needle);
        pos = p == std::u16string::npos ? 0 : static_cast<std::int32_t>(CharCount(std::u16string_view(hay).substr(0, p))) + 1;
      }
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(pos);
      return Value;
    }
    case doSUBSTRING: {
      TNRDVariant text;
      CopyAsString(text, Child(0)->GetDataValue());
      TNRDVariant& s = Child(1)->GetDataValue();
      // A NULL start reads as 1, and a start below 1 is raised to 1 further down.
      std::int64_t start = s.IsNull() ? 1 : s.AsInt64();
      std::int64_t count = 0;
      const std::u16string t = text.IsNull() ? u"" : text.AsWideString();
      if (Children.size() > 2) {
        TNRDVariant& c = Child(2)->GetDataValue();
        count = c.IsNull() ? 0 : c.AsInt64();
      } else {
        // With no count, the text's unit length is used, which is never fewer than its characters.
        count = static_cast<std::int64_t>(t.size());
      }
      if (!text.IsNull()) {
        if (start < 1) start = 1;
        std::u16string r;
        // Counted in characters: a pair of surrogates is one.
        if (count > 0 && start <= static_cast<std::int64_t>(t.size())) {
          const std::size_t b = UnitOfChar(t, static_cast<std::uint64_t>(start - 1));
          const std::u16string_view rest = std::u16string_view(t).substr(b);
          r = std::u16string(rest.substr(0, UnitOfChar(rest, static_cast<std::uint64_t>(count))));
        }
        const bool wide = text.IsWideStringDataType();
        const TNRDBaseFieldType type = text.DataType();
        text.Clear(type);
        if (wide) text.SetAsWideString(r);
        else text.SetAsAnsiString(WideToAnsi(r));
      }
      Value.Assign(text, true);
      return Value;
    }
    default: throw ENRDException(30131, "Unknown operator: '%s'", {OperatorText(Operator)});
  }
}

TNRDAdvancedFieldType TNRDExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case doLENGTH:
    case doPOS: return aftInteger;
    case doCONCAT: return TNRDExprNode::GetDataType();
    default: {
      const TNRDAdvancedFieldType t = Child(0)->GetDataType();
      // Text types and GUID keep their type, and memos map to the matching string type. Any other
      // type is returned unchanged.
      if (IsStringAft(t) || t == aftGuid) return t;
      if (t == aftMemo || t == aftFormattedMemo) return aftString;
      if (t == aftWideMemo) return aftWideString;
      return t;
    }
  }
}

std::int32_t TNRDExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case doCONCAT: {
      // This changes the tree: each child whose type differs from the result and that is not
      // already a cast is wrapped in a cast to it. The size is the sum of the children's sizes.
      const TNRDAdvancedFieldType t = GetDataType();
      std::int32_t n = 0;
      for (auto& c : Children) {
        if (c->GetDataType() != t && NodeAs<TNRDExprNodeCast>(c.get()) == nullptr)
          c = std::make_unique<TNRDExprNodeCast>(std::move(c), t, nullptr);
        n += c->GetDataSize();
      }
      return n;
    }
    case doUPPER:
    case doLOWER:
    case doTRIM:
    case doLTRIM:
    case doRTRIM: return Child(0)->GetDataSize();
    case doSUBSTRING: {
      const std::int32_t n = Child(0)->GetDataSize();
      // When the text has no fixed size: 4096 without a count, otherwise the count evaluated now.
      // The count is clamped to 0 and kept low enough that doubling it for a wide result fits in
      // 32 bits, so 10 on a wide text gives 20.
      if (n == 0 && IsStringAft(GetDataType())) {
        if (Children.size() < 3) return 4096;
        TNRDVariant& v = Child(2)->GetDataValue();
        if (v.IsNull()) return 0;
        // A wide column's size counts units, and a character may take two.
        const std::int64_t chars = std::clamp<std::int64_t>(v.AsInt64(), 0, std::numeric_limits<std::int32_t>::max() / 2);
        const TNRDAdvancedFieldType t = GetDataType();
        return static_cast<std::int32_t>(t == aftWideChar || t == aftWideString ? chars * 2 : chars);
      }
      return n;
    }
    // LENGTH, POS and any other operator report no size.
    default: return 0;
  }
}

}  // namespace nrd::sql
