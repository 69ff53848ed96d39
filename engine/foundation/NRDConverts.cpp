// SQL type table, predicates, date conversions, ISO parsers, LIKE, result types and casts.
#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDTextTypes.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTypesRoutines.h"

namespace nrd {

// Each row ties an SQL type name to its advanced, base and field types. Every lookup below scans
// in order and takes the first matching row, so row order decides which name or type wins where
// rows share a type. For example, aftDouble maps back to "FLOAT" and ftFloat rather than "DOUBLE",
// and bftSignedInt32 maps to aftInteger by the INTEGER row rather than AUTOINC.
const TSQLFieldType SQLFieldTypeTable[kSQLFieldTypeCount] = {
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
};

namespace {

// SQL names by storage type, resolved once from the table.
struct SqlNames {
  // One SQL name per base type, indexed by the type's numeric value; a base type that no row uses
  // keeps "Unknown".
  std::string base[kBaseFieldTypeCount];
  // For each base type the first table row with that type supplies the name, matching the
  // first-match rule of the scans below; bftVarchar, for example, gets "STRING", not "VARCHAR".
  SqlNames() {
    for (int t = 0; t < kBaseFieldTypeCount; ++t) {
      base[t] = "Unknown";
      for (const auto& row : SQLFieldTypeTable)
        if (row.BaseFieldType == t) {
          base[t] = row.SqlName;
          break;
        }
    }
  }
};
// The function-local static is built on the first call only, and the language makes that
// initialisation thread-safe.
const SqlNames& Names() {
  static const SqlNames names;
  return names;
}

}  // namespace

// Uses the first row with this advanced type; aftUnknown, or any advanced type without a row,
// gives bftUnknown.
TNRDBaseFieldType AdvancedToBaseFieldType(TNRDAdvancedFieldType aft) {
  for (const auto& row : SQLFieldTypeTable)
    if (row.AdvancedFieldType == aft) return row.BaseFieldType;
  return bftUnknown;
}

// Several advanced types share a base type and the first row wins: bftSignedInt8 gives aftShortint
// and bftBlob gives aftBlob.
TNRDAdvancedFieldType BaseToAdvancedFieldType(TNRDBaseFieldType bft) {
  for (const auto& row : SQLFieldTypeTable)
    if (row.BaseFieldType == bft) return row.AdvancedFieldType;
  return aftUnknown;
}

// Unlike the other lookups, this one throws for a field type with no row instead of returning an
// unknown value, and the message carries the numeric field type. ftWord maps to aftWord because
// the WORD row comes before BYTE.
TNRDAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType ft) {
  for (const auto& row : SQLFieldTypeTable)
    if (row.FieldType == ft && row.AdvancedFieldType != aftUnknown) return row.AdvancedFieldType;
  throw ENRDException(30289, "Unknown DataType: '%s'", {IntToStr(static_cast<int>(ft))});
}

// ftBCD has a row, but aftDouble maps back to ftFloat because the FLOAT row with ftFloat comes
// first.
TFieldType AdvancedFieldTypeToFieldType(TNRDAdvancedFieldType aft) {
  for (const auto& row : SQLFieldTypeTable)
    if (row.AdvancedFieldType == aft) return row.FieldType;
  return ftUnknown;
}

// Returns the first row's name, so aftWideChar yields "WIDECHAR" and every Blob row yields "BLOB".
std::string AdvancedFieldTypeToSQLName(TNRDAdvancedFieldType aft) {
  for (const auto& row : SQLFieldTypeTable)
    if (row.AdvancedFieldType == aft) return row.SqlName;
  return "Unknown";
}

std::string BaseFieldTypeToSQLName(TNRDBaseFieldType bft) {
  // Values at or past kBaseFieldTypeCount would index past the name array, so they get "Unknown"
  // here.
  if (static_cast<int>(bft) >= kBaseFieldTypeCount) return "Unknown";
  return Names().base[bft];
}

bool IsBlobBaseFieldType(TNRDBaseFieldType t) { return t == bftBlob || t == bftClob || t == bftWideClob; }
bool IsStringBaseFieldType(TNRDBaseFieldType t) {
  return t == bftChar || t == bftWideChar || t == bftVarchar || t == bftWideVarchar;
}
bool IsWideStringBaseFieldType(TNRDBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }
// The range test relies on enum order: the seven integer base types lie between bftSignedInt8 and
// bftUnsignedInt32, the same order kIntTable's rows and columns use.
bool IsIntegerBaseFieldType(TNRDBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
bool IsBinaryBaseFieldType(TNRDBaseFieldType t) { return t == bftBlob || t == bftBytes || t == bftVarBytes; }

// For an integer base type, fills lo and hi with its inclusive value range and returns true. For
// any other type it returns false and leaves lo and hi untouched.
bool IntegerTypeRange(TNRDBaseFieldType t, std::int64_t& lo, std::int64_t& hi) {
  switch (t) {
    case bftSignedInt8: lo = INT8_MIN; hi = INT8_MAX; return true;
    case bftSignedInt16: lo = INT16_MIN; hi = INT16_MAX; return true;
    case bftSignedInt32: lo = INT32_MIN; hi = INT32_MAX; return true;
    case bftSignedInt64: lo = INT64_MIN; hi = INT64_MAX; return true;
    case bftUnsignedInt8: lo = 0; hi = UINT8_MAX; return true;
    case bftUnsignedInt16: lo = 0; hi = UINT16_MAX; return true;
    case bftUnsignedInt32: lo = 0; hi = UINT32_MAX; return true;
    default: return false;
  }
}
// Relies on Single, Double and Extended being contiguous in the enum.
bool IsFloatBaseFieldType(TNRDBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }
// Numeric means the enum span from bftSignedInt8 to bftExtended (the integers and floats) plus
// Currency.
bool IsNumericBaseFieldType(TNRDBaseFieldType t) { return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency; }
bool IsDateTimeBaseFieldType(TNRDBaseFieldType t) { return t == bftDate || t == bftTime || t == bftDateTime; }
// Unlike the base-type test, this set includes Graphic and the memo kinds, which are told apart
// only at the advanced level.
bool IsBlobAdvancedFieldType(TNRDAdvancedFieldType t) {
  return t == aftBlob || t == aftGraphic || t == aftMemo || t == aftFormattedMemo || t == aftWideMemo;
}
bool IsStringAdvancedFieldType(TNRDAdvancedFieldType t) {
  // aftGuid counts as a string here (the table stores it as bftChar), although
  // IsSizedAdvancedFieldType leaves it out.
  return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString || t == aftGuid;
}
bool IsWideStringAdvancedFieldType(TNRDAdvancedFieldType t) { return t == aftWideChar || t == aftWideString; }
bool IsBytesAdvancedFieldType(TNRDAdvancedFieldType t) { return t == aftBytes || t == aftVarBytes; }
// Relies on the autoinc advanced types being contiguous from aftAutoInc to aftAutoIncCardinal.
bool IsAutoIncAdvancedFieldType(TNRDAdvancedFieldType t) { return t >= aftAutoInc && t <= aftAutoIncCardinal; }
bool IsNumericAdvancedFieldType(TNRDAdvancedFieldType t) { return IsNumericBaseFieldType(AdvancedToBaseFieldType(t)); }
bool IsDateTimeAdvancedFieldType(TNRDAdvancedFieldType t) { return IsDateTimeBaseFieldType(AdvancedToBaseFieldType(t)); }
// Sized types are those that take a declared length: the string types other than Guid, plus Bytes
// and VarBytes.
bool IsSizedAdvancedFieldType(TNRDAdvancedFieldType t) {
  return (IsStringAdvancedFieldType(t) && t != aftGuid) || IsBytesAdvancedFieldType(t);
}
// Convertible advanced types are two enum spans: aftChar through aftTimeStamp, and aftMemo through
// aftWideMemo.
bool IsConvertibleAdvancedFieldType(TNRDAdvancedFieldType t) {
  return (t >= aftChar && t <= aftTimeStamp) || (t >= aftMemo && t <= aftWideMemo);
}

// ----- Dates -------------------------------------------------------------------------------------
TDateTime NRDDateToDateTime(std::int32_t d) { return static_cast<double>(d) - kNRDDateDelta; }

std::int32_t DateTimeToNRDDate(TDateTime t) {
  // Truncation drops the time of day toward zero, so -1.5 gives day part -1. The negated range
  // test also rejects NaN, because every comparison with NaN is false.
  double d = std::trunc(t) + kNRDDateDelta;
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) throw ERangeError("Invalid date-time value");
  return static_cast<std::int32_t>(d);
}

TDateTime NRDTimeToDateTime(std::int32_t ms) {
  // Only the fractional part of the day count is kept, so a count of a full day or more wraps back
  // into a single day.
  double v = ms / kMSecsPerDay;
  return v - std::trunc(v);
}

std::int32_t DateTimeToNRDTime(TDateTime t) {
  if (!std::isfinite(t)) throw ERangeError("Invalid date-time value");
  // The day fraction is taken as an absolute value, so -1.25 gives 0.25 day, which is 21,600,000
  // ms. Rounding to the nearest millisecond can reach 86,400,000 for a fraction just under 1;
  // DateTimeToNRDDateTime rolls that over into the next day.
  return static_cast<std::int32_t>(std::nearbyint(std::fabs(t - std::trunc(t)) * kMSecsPerDay));
}

TDateTime NRDDateTimeToDateTime(const TNRDDateTime& dt) {
  // A date-time without a date (a TIME read as a date-time) is its time of day on day 0. The "no
  // date" day number is about 2.1 billion days before day 0, where a double keeps a time only to
  // about 40 ms: the sum would move the time and every clock time decoded from it.
  if (dt.Date == kNRDNoDate) return NRDTimeToDateTime(dt.Time);
  return ComposeDateTime(NRDDateToDateTime(dt.Date), NRDTimeToDateTime(dt.Time));
}

TNRDDateTime DateTimeToNRDDateTime(TDateTime t) {
  TNRDDateTime dt{DateTimeToNRDDate(t), DateTimeToNRDTime(t)};
  // A time that rounds to the end of its day is the next day's midnight (the time of day counts
  // forward from midnight on both sides of day 0).
  if (dt.Time >= 86400000 && dt.Date < 2147483647) {
    dt.Time = 0;
    ++dt.Date;
  }
  return dt;
}

// Reads the run of decimal digits at the 1-based position pos (s[pos - 1] is the current
// character), then steps over one following character as the separator, whatever it is. It returns
// true only if the run had exactly count digits. Only the first five digits enter the value, so a
// long run cannot overflow before the length check fails. Example: "12:30" from pos 1 with count 2
// reads 12, skips ':' and leaves pos at 4.
bool ReadDigitGroup(std::string_view s, int count, std::uint16_t& value, std::size_t& pos) {
  int digits = 0;
  unsigned v = 0;
  while (pos <= s.size() && s[pos - 1] >= '0' && s[pos - 1] <= '9') {
    if (digits < 5) v = v * 10 + static_cast<unsigned>(s[pos - 1] - '0');
    ++digits;
    ++pos;
  }
  if (pos <= s.size()) ++pos;  // the separator
  value = static_cast<std::uint16_t>(v);
  return digits == count;
}

namespace {

// Reads the groups in order into out, which needs one slot per count, and stops at the first group
// of the wrong length. Any character serves as a separator, so "12-30-45" reads like "12:30:45".
// It succeeds only if the step past the last group's separator leaves pos beyond the end of s.
bool ReadGroups(std::string_view s, std::initializer_list<int> counts, std::uint16_t* out) {
  std::size_t pos = 1;
  int i = 0;
  for (int c : counts)
    if (!ReadDigitGroup(s, c, out[i++], pos)) return false;
  return pos > s.size();
}

}  // namespace

// Expects hours, minutes, seconds and a three-digit millisecond group, as in "12:30:45.250". Field
// values out of range are left to EncodeTime.
bool TryParseISOTimeMs(std::string_view s, TDateTime& value) {
  std::uint16_t g[4];
  if (!ReadGroups(s, {2, 2, 2, 3}, g)) return false;
  value = EncodeTime(g[0], g[1], g[2], g[3]);
  return true;
}

// Takes seven groups: a four-digit year, then month, day, hour, minute, second and three-digit
// milliseconds.
bool TryParseISODateTimeMs(std::string_view s, TDateTime& value) {
  std::uint16_t g[7];
  if (!ReadGroups(s, {4, 2, 2, 2, 2, 2, 3}, g)) return false;
  value = ComposeDateTime(EncodeDate(g[0], g[1], g[2]), EncodeTime(g[3], g[4], g[5], g[6]));
  return true;
}

// Takes a four-digit year, a two-digit month and a two-digit day, with no time part allowed.
bool TryParseISODate(std::string_view s, TDateTime& value) {
  std::uint16_t g[3];
  if (!ReadGroups(s, {4, 2, 2}, g)) return false;
  value = EncodeDate(g[0], g[1], g[2]);
  return true;
}

// Takes hours, minutes and seconds only; the milliseconds are zero.
bool TryParseISOTime(std::string_view s, TDateTime& value) {
  std::uint16_t g[3];
  if (!ReadGroups(s, {2, 2, 2}, g)) return false;
  value = EncodeTime(g[0], g[1], g[2], 0);
  return true;
}

// Takes the date groups followed by hours, minutes and seconds, with the milliseconds set to zero.
bool TryParseISODateTime(std::string_view s, TDateTime& value) {
  std::uint16_t g[6];
  if (!ReadGroups(s, {4, 2, 2, 2, 2, 2}, g)) return false;
  value = ComposeDateTime(EncodeDate(g[0], g[1], g[2]), EncodeTime(g[3], g[4], g[5], 0));
  return true;
}

// ----- LIKE --------------------------------------------------------------------------------------
namespace {

// Any comes from '%', One from '_', and Literal is a character that must compare equal.
enum class TokKind : std::uint8_t { Any, One, Literal };
// For Literal, ch is the character to match; for Any and One it holds the pattern character and is
// never compared.
template <typename C> struct Tok {
  TokKind kind;
  C ch;
};

template <typename C>
std::vector<Tok<C>> Tokenize(std::basic_string_view<C> pattern, bool useEscape, C escapeChar) {
  std::vector<Tok<C>> toks;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    C c = pattern[i];
    if (useEscape && c == escapeChar && i + 1 < pattern.size()) {
      toks.push_back({TokKind::Literal, pattern[++i]});
    } else if (c == C('%')) {
      if (toks.empty() || toks.back().kind != TokKind::Any) toks.push_back({TokKind::Any, c});
    } else if (c == C('_')) {
      toks.push_back({TokKind::One, c});
    } else {
      toks.push_back({TokKind::Literal, c});
    }
  }
  return toks;
}

// Greedy matching with one backtrack point (the last "%"): O(len(value) x len(pattern)).
template <typename C, typename Eq>
bool MatchTokens(std::basic_string_view<C> value, const std::vector<Tok<C>>& toks, Eq eq) {
  // starP is the last Any token seen; starV is the value position where that token's match
  // currently ends.
  std::size_t vi = 0, pi = 0, starP = std::string::npos, starV = 0;
  const std::size_t n = value.size(), m = toks.size();
  while (vi < n) {
    // On '%', remember it and first try matching it against zero characters.
    if (pi < m && toks[pi].kind == TokKind::Any) {
      starP = pi++;
      starV = vi;
    } else if (pi < m && (toks[pi].kind == TokKind::One || eq(value[vi], toks[pi].ch))) {
      ++vi;
      ++pi;
    } else if (starP != std::string::npos) {
      pi = starP + 1;
      vi = ++starV;
    } else {
      // Without an earlier '%' to fall back on, a mismatch ends the match.
      return false;
    }
  }
  while (pi < m && toks[pi].kind == TokKind::Any) ++pi;
  return pi == m;
}

}  // namespace

// Two characters match if they are equal, or (when case-insensitive) their uppercase forms agree,
// or the user-default-locale comparison with SORT_STRINGSORT, plus NORM_IGNORECASE if requested,
// reports them equal. The pattern is tokenised again on every call.
bool MatchLikeAnsi(std::string_view value, std::string_view pattern, bool useEscape, char escapeChar,
                   bool caseInsensitive) {
  const unsigned flags = SORT_STRINGSORT | (caseInsensitive ? NORM_IGNORECASE : 0u);
  auto eq = [&](char a, char b) {
    if (a == b) return true;
    if (caseInsensitive && AnsiUpperChar(a) == AnsiUpperChar(b)) return true;
    return CompareStringA(LOCALE_USER_DEFAULT, flags, &a, 1, &b, 1) == CSTR_EQUAL;
  };
  return MatchTokens<char>(value, Tokenize<char>(pattern, useEscape, escapeChar), eq);
}

// Works like the ANSI matcher on UTF-16 code units. Each unit is compared on its own, so a
// surrogate pair is compared half by half.
bool MatchLikeWide(std::u16string_view value, std::u16string_view pattern, bool useEscape, char16_t escapeChar,
                   bool caseInsensitive) {
  const unsigned flags = SORT_STRINGSORT | (caseInsensitive ? NORM_IGNORECASE : 0u);
  auto eq = [&](char16_t a, char16_t b) {
    if (a == b) return true;
    if (caseInsensitive && WideUpperChar(a) == WideUpperChar(b)) return true;
    return WideCompareStringProc(LOCALE_USER_DEFAULT, flags, &a, 1, &b, 1) == CSTR_EQUAL;
  };
  return MatchTokens<char16_t>(value, Tokenize<char16_t>(pattern, useEscape, escapeChar), eq);
}

// ----- Result types --------------------------------------------------------------------------------
namespace {

bool IsText(TNRDBaseFieldType t) { return IsStringBaseFieldType(t); }
bool IsInt(TNRDBaseFieldType t) { return IsIntegerBaseFieldType(t); }
bool IsFloat(TNRDBaseFieldType t) { return IsFloatBaseFieldType(t); }
bool IsNumber(TNRDBaseFieldType t) { return IsInt(t) || IsFloat(t); }
bool IsDate(TNRDBaseFieldType t) { return IsDateTimeBaseFieldType(t); }

// Gives the wide counterpart while keeping fixed versus varying length: Char or WideChar gives
// WideChar, and anything else, Varchar included, gives WideVarchar.
TNRDBaseFieldType WideFormOf(TNRDBaseFieldType t) {
  return (t == bftChar || t == bftWideChar) ? bftWideChar : bftWideVarchar;
}

// Integer with integer; rows are the left type, columns the right (I8 I16 I32 I64 U8 U16 U32).
constexpr TNRDBaseFieldType kIntTable[7][7] = {
    {bftSignedInt8, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftSignedInt16, bftUnsignedInt16, bftUnsignedInt32},
    {bftSignedInt16, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftSignedInt16, bftUnsignedInt16, bftUnsignedInt32},
    {bftSignedInt32, bftSignedInt32, bftSignedInt32, bftSignedInt64, bftSignedInt32, bftSignedInt32, bftSignedInt64},
    {bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64},
    {bftSignedInt16, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32},
    {bftSignedInt32, bftSignedInt32, bftSignedInt32, bftSignedInt64, bftUnsignedInt16, bftUnsignedInt16, bftUnsignedInt32},
    {bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64, bftUnsignedInt32, bftUnsignedInt32, bftUnsignedInt32},
};

}  // namespace

// Gives the type that an expression over l and r takes, or bftUnknown when the two do not combine.
// The numbered rules are tried in order and the first one that applies decides, so a Clob with an
// integer stops at rule 3 with bftUnknown. forComparison changes only the case of text with a
// date.
TNRDBaseFieldType GetResultDataType(TNRDBaseFieldType l, TNRDBaseFieldType r, bool forComparison) {
  auto excluded = [](TNRDBaseFieldType t) {
    return t == bftUnknown || t == bftBlob || t == bftBytes || t == bftVarBytes || t == bftBFile ||
           static_cast<int>(t) >= kBaseFieldTypeCount;
  };
  // Unknown, Blob, Bytes, VarBytes, BFile and out-of-range types never combine with anything.
  if (excluded(l) || excluded(r)) return bftUnknown;
  // 2. text with text
  if (IsText(l) && IsText(r)) {
    // Wide beats narrow and varying beats fixed, with width checked first: Varchar with WideChar
    // gives WideChar.
    if (l == bftWideVarchar || r == bftWideVarchar) return bftWideVarchar;
    if (l == bftWideChar || r == bftWideChar) return bftWideChar;
    if (l == bftVarchar || r == bftVarchar) return bftVarchar;
    return bftChar;
  }
  // 3. character large objects
  if (l == bftClob || l == bftWideClob || r == bftClob || r == bftWideClob) {
    if (IsText(l) || IsText(r)) {
      TNRDBaseFieldType text = IsText(l) ? l : r;
      TNRDBaseFieldType lob = IsText(l) ? r : l;
      // With a Clob the text type is kept; with a WideClob it is widened, so Varchar with WideClob
      // gives WideVarchar and Char with WideClob gives WideChar.
      return lob == bftClob ? text : WideFormOf(text);
    }
    // Two Clobs give Char; any other pair of Clob and WideClob gives WideChar; a character LOB
    // with a non-text type gives bftUnknown.
    if (l == bftClob && r == bftClob) return bftChar;
    if ((l == bftClob || l == bftWideClob) && (r == bftClob || r == bftWideClob)) return bftWideChar;
    return bftUnknown;
  }
  // 4, 5. text with a number, Logical, Currency or a date
  if (IsText(l) || IsText(r)) {
    TNRDBaseFieldType text = IsText(l) ? l : r;
    TNRDBaseFieldType other = IsText(l) ? r : l;
    // Text absorbs numbers, Logical and Currency. With a date, a comparison takes the date type
    // and any other use takes the text type.
    if (IsNumber(other) || other == bftLogical || other == bftCurrency) return text;
    if (IsDate(other)) return forComparison ? other : text;
    return bftUnknown;
  }
  // 6. integers
  if (IsInt(l) && IsInt(r)) return kIntTable[l - bftSignedInt8][r - bftSignedInt8];
  // 7. floats
  if ((IsInt(l) && IsFloat(r)) || (IsFloat(l) && IsInt(r))) return IsFloat(l) ? l : r;
  // An integer with a float takes the float's type; two floats take the larger enum value (Single,
  // then Double, then Extended).
  if (IsFloat(l) && IsFloat(r)) return l > r ? l : r;
  // 8. dates
  if ((IsNumber(l) && IsDate(r)) || (IsDate(l) && IsNumber(r))) return IsDate(l) ? l : r;
  // Two dates of the same type keep that type, and any mix gives DateTime.
  if (IsDate(l) && IsDate(r)) {
    if (l == bftDateTime || r == bftDateTime) return bftDateTime;
    if (l == r) return l;
    return bftDateTime;
  }
  // 9. Logical
  if (l == bftLogical || r == bftLogical) {
    // Logical with Logical stays Logical and with a number takes the number's type; Logical with a
    // date or Currency gives bftUnknown.
    TNRDBaseFieldType other = l == bftLogical ? r : l;
    if (other == bftLogical) return bftLogical;
    if (IsNumber(other)) return other;
    return bftUnknown;
  }
  // 10. Currency
  if (l == bftCurrency || r == bftCurrency) {
    if (l == bftCurrency && r == bftCurrency) return bftCurrency;
    TNRDBaseFieldType other = l == bftCurrency ? r : l;
    if (IsInt(other)) return bftCurrency;
    // Currency with an integer gives Currency. With a float the side matters: Currency with Double
    // gives Double, while Double with Currency gives Currency.
    if (IsFloat(other)) return l == bftCurrency ? r : bftCurrency;
    return bftUnknown;
  }
  return bftUnknown;
}

TNRDAdvancedFieldType GetResultAdvancedDataType(TNRDAdvancedFieldType left, TNRDAdvancedFieldType right,
                                                bool forComparison) {
  // Decides on base types. If the result equals one side's base type, that side's own advanced
  // type is kept, checking left first, so AutoInc with Integer stays aftAutoInc. Otherwise the
  // first table row for the result type is used.
  TNRDBaseFieldType l = AdvancedToBaseFieldType(left), r = AdvancedToBaseFieldType(right);
  TNRDBaseFieldType res = GetResultDataType(l, r, forComparison);
  if (res == bftUnknown) return aftUnknown;
  if (res == l) return left;
  if (res == r) return right;
  return BaseToAdvancedFieldType(res);
}

// ----- Conversion ----------------------------------------------------------------------------------
namespace {

bool IsTextFamily(TNRDBaseFieldType t) { return IsTextBaseFieldType(t); }
bool IsWideFamily(TNRDBaseFieldType t) { return IsWideTextBaseFieldType(t); }

[[noreturn]] void CastError(int code, TNRDBaseFieldType s, TNRDBaseFieldType d) {
  // The message names both types by their SQL names, so an out-of-range type shows as "Unknown".
  throw ENRDException(code, "Cannot cast from '%s' to '%s'", {BaseFieldTypeToSQLName(s), BaseFieldTypeToSQLName(d)});
}

// The value read from the source, in the widest native form of its family.
struct Native {
  std::string ansi;
  std::u16string wide;
  std::int64_t i = 0;     // integers, Date, Time, Logical (0/1)
  long double f = 0;      // floats, Currency
  TNRDDateTime dt;        // DateTime
};

std::string ReadAnsi(const std::uint8_t* p, std::int32_t size, TNRDBaseFieldType t) {
  const char* c = reinterpret_cast<const char*>(p);
  // A negative size means the length is unknown and the text must end with a zero byte.
  if (size < 0) return std::string(c);
  // A Clob with a known size keeps all its bytes; the other texts end at their first zero.
  if (t == bftClob && size > 0) return std::string(c, static_cast<std::size_t>(size));
  std::size_t n = 0;
  while (n < static_cast<std::size_t>(size) && c[n] != '\0') ++n;
  return std::string(c, n);
}

// Reads little-endian UTF-16 units, low byte first, and stops at a zero unit or after size / 2
// units. A negative size reads until a zero unit, and an odd size ignores the last byte.
std::u16string ReadWide(const std::uint8_t* p, std::int32_t size) {
  std::u16string r;
  std::size_t maxUnits = size < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(size) / 2;
  for (std::size_t i = 0; i < maxUnits; ++i) {
    char16_t u = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (u == 0) break;
    r.push_back(u);
  }
  return r;
}

// Currency is read as an 8-byte double, the same as Double; any other type gives 0.
long double ReadFloat(const std::uint8_t* p, TNRDBaseFieldType t) {
  switch (t) {
    case bftSingle: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    case bftDouble:
    case bftCurrency: {
      double d;
      std::memcpy(&d, p, 8);
      return d;
    }
    case bftExtended: return GetExtended(p);
    default: return 0;
  }
}

// The output buffer in dest's encoding.
struct Out {
  // Holds the encoded result, which ConvertValue copies into the buffer it returns.
  std::vector<std::uint8_t> bytes;
};

// ANSI text is written with one zero byte after it, and that byte counts in the result size.
void EmitAnsiText(Out& o, const std::string& s) {
  o.bytes.assign(s.begin(), s.end());
  o.bytes.push_back(0);
}
// Writes UTF-16LE plus a zero unit, so "ab" takes 6 bytes.
void EmitWideText(Out& o, const std::u16string& s) {
  o.bytes.resize((s.size() + 1) * 2);
  for (std::size_t i = 0; i < s.size(); ++i) PutLE16(&o.bytes[2 * i], s[i]);
  PutLE16(&o.bytes[2 * s.size()], 0);
}
void EmitText(Out& o, TNRDBaseFieldType d, const std::string& ansi) {
  if (IsWideFamily(d)) EmitWideText(o, AnsiToWide(ansi));
  else EmitAnsiText(o, ansi);
}

// Writes the low bytes of v in little-endian order at the destination's width, so 300 written as a
// byte becomes 44. Date and Time are stored as 4-byte integers.
void EmitInt(Out& o, TNRDBaseFieldType d, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  switch (d) {
    case bftSignedInt8:
    case bftUnsignedInt8: o.bytes = {static_cast<std::uint8_t>(u)}; break;
    case bftSignedInt16:
    case bftUnsignedInt16: o.bytes.resize(2); PutLE16(o.bytes.data(), static_cast<std::uint16_t>(u)); break;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftDate:
    case bftTime: o.bytes.resize(4); PutLE32(o.bytes.data(), static_cast<std::uint32_t>(u)); break;
    case bftSignedInt64: o.bytes.resize(8); PutLE64(o.bytes.data(), u); break;
    default: throw ERangeError("not an integer type");
  }
}

// A narrowing that turns a finite value into infinity raises EOverflow, while infinite or NaN
// input is passed through. Currency is stored as an 8-byte double, and Extended takes 10 bytes.
void EmitFloat(Out& o, TNRDBaseFieldType d, long double v) {
  switch (d) {
    case bftSingle: {
      float f = static_cast<float>(v);
      if (std::isinf(f) && std::isfinite(v)) throw EOverflow(kOverflowText);
      o.bytes.resize(4);
      std::memcpy(o.bytes.data(), &f, 4);
      break;
    }
    case bftDouble:
    case bftCurrency: {
      double f = static_cast<double>(v);
      if (std::isinf(f) && std::isfinite(v)) throw EOverflow(kOverflowText);
      o.bytes.resize(8);
      std::memcpy(o.bytes.data(), &f, 8);
      break;
    }
    case bftExtended: o.bytes.resize(10); PutExtended(o.bytes.data(), v); break;
    default: throw ERangeError("not a float type");
  }
}

// A DateTime takes 8 bytes in TNRDDateTime's own encoding.
void EmitDateTime(Out& o, const TNRDDateTime& dt) {
  o.bytes.resize(8);
  dt.Encode(o.bytes.data());
}

void EmitLogical(Out& o, bool v) {
  o.bytes.resize(2);
  // True is stored as 0xFFFF and false as 0; FromLogical reads any nonzero value as true.
  PutLE16(o.bytes.data(), v ? 0xFFFF : 0);
}

std::int32_t ToInt32Checked(long double v) {
  // The negated test also rejects NaN, and the cast truncates the fraction toward zero.
  if (!(v >= -2147483648.0L && v <= 2147483647.0L)) throw EInvalidOp(kInvalidOpText);
  return static_cast<std::int32_t>(v);
}

// A copy of the current format settings with '.' as the decimal separator, so text such as "1.5"
// parses as a float whatever the locale.
TFormatSettings PointSettings() {
  TFormatSettings fs = FormatSettings();
  fs.DecimalSeparator = '.';
  return fs;
}

// Text -> date-time by the source's rules.
TDateTime TextToDateTime(const std::string& text, TNRDBaseFieldType source, TNRDBaseFieldType dest) {
  // Only narrow Char and Varchar sources try the ISO forms first; wide and Clob sources go
  // straight to the locale parsers. A Date target also accepts a full date-time, and a DateTime
  // target also accepts a bare date.
  const bool iso = source == bftChar || source == bftVarchar;
  TDateTime v;
  // The ISO forms with milliseconds are what the SQL script export writes for a time that has them.
  if (dest == bftDate) {
    if (iso && (TryParseISODateTime(text, v) || TryParseISODateTimeMs(text, v) || TryParseISODate(text, v))) return v;
    return StrToDate(text);
  }
  if (dest == bftTime) {
    if (iso && (TryParseISOTime(text, v) || TryParseISOTimeMs(text, v))) return v;
    return StrToTime(text);
  }
  if (iso && (TryParseISODateTime(text, v) || TryParseISODateTimeMs(text, v) || TryParseISODate(text, v))) return v;
  return StrToDateTime(text);
}

// Reads the text once, giving wide sources an ANSI copy as well, because every non-text target
// parses the ANSI form. It then branches on the destination type.
void FromText(Out& o, const std::uint8_t* p, std::int32_t size, TNRDBaseFieldType s, TNRDBaseFieldType d) {
  const bool wideSource = IsWideFamily(s);
  std::string ansi;
  std::u16string wide;
  if (wideSource) {
    wide = ReadWide(p, size);
    ansi = WideToAnsi(wide);
  } else {
    ansi = ReadAnsi(p, size, s);
  }
  if (IsTextFamily(d)) {
    // A wide target takes the original UTF-16 when the source was wide, so the text does not pass
    // through ANSI.
    if (IsWideFamily(d)) EmitWideText(o, wideSource ? wide : AnsiToWide(ansi));
    else EmitAnsiText(o, ansi);
    return;
  }
  // A Blob receives the text with its terminator, in the source's own encoding.
  if (d == bftBlob) {
    if (wideSource) EmitWideText(o, wide);
    else EmitAnsiText(o, ansi);
    return;
  }
  if (IsInt(d)) {
    std::int64_t v;
    const bool lob = s == bftClob || s == bftWideClob;
    // The 64-bit parser is used only for a SignedInt64 target from a non-LOB source; all other
    // integer targets, and every LOB source, go through StrToInt.
    if (d == bftSignedInt64 && !lob) v = StrToInt64(ansi);
    else v = StrToInt(ansi);
    EmitInt(o, d, v);
    return;
  }
  if (IsFloat(d)) {
    EmitFloat(o, d, StrToFloat(ansi, PointSettings()));
    return;
  }
  if (IsDate(d)) {
    TDateTime t = TextToDateTime(ansi, s, d);
    // A Date is stored as a day number and a Time as milliseconds of the day; DateTime goes
    // through DateTimeToNRDDateTime, which rolls a time at the end of a day over to the next
    // midnight.
    if (d == bftDate) EmitInt(o, d, DateTimeToNRDDate(t));
    else if (d == bftTime) EmitInt(o, d, DateTimeToNRDTime(t));
    else EmitDateTime(o, DateTimeToNRDDateTime(t));
    return;
  }
  if (d == bftLogical) {
    // Uppercases ASCII letters only, so exactly "1" or "true" in any case is true, and any other
    // text, "" included, is false.
    std::string up = ansi;
    for (char& c : up)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    EmitLogical(o, up == "1" || up == "TRUE");
    return;
  }
  if (d == bftCurrency) {
    // Unlike the float path, currency text is parsed by StrToCurr without the '.' settings.
    EmitFloat(o, d, StrToCurr(ansi));
    return;
  }
  throw ERangeError("unexpected destination");
}

std::string DateText(std::int32_t d) {
  // The no-date marker prints as empty text; any other day number must decode to a valid date, or
  // the range error fails the cast.
  if (d == kNRDNoDate) return "";
  int y, m, day;
  TDateTime t = NRDDateToDateTime(d);
  if (!TryDecodeDate(t, y, m, day)) throw ERangeError("Invalid date value");
  return DateToStr(t);
}

// Sources arrive here in three groups: integers with Date and Time, floats, and DateTime, which is
// all that is left once text, Logical and Currency are handled elsewhere.
void FromNumberOrDate(Out& o, const std::uint8_t* p, TNRDBaseFieldType s, TNRDBaseFieldType d) {
  // Integers and the two 32-bit date types: an integer view; floats: a float view.
  if (IsInt(s) || s == bftDate || s == bftTime) {
    const std::int64_t v = GetStoredInt(p, s);
    if (IsTextFamily(d)) {
      std::string text;
      if (s == bftDate) text = DateText(static_cast<std::int32_t>(v));
      else if (s == bftTime) text = v == 0 ? "" : TimeToStr(NRDTimeToDateTime(static_cast<std::int32_t>(v)));
      else text = IntToStr(v);
      EmitText(o, d, text);
    } else if (IsInt(d)) {
      EmitInt(o, d, v);
    } else if (IsFloat(d) || d == bftCurrency) {
      EmitFloat(o, d, static_cast<long double>(v));
    } else if (d == bftDate) {
      // A Time source's millisecond count is written unchanged as the day number.
      EmitInt(o, d, s == bftDate ? v : static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    } else if (d == bftTime) {
      EmitInt(o, d, s == bftDate ? v % 86400000 : static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    } else if (d == bftDateTime) {
      TNRDDateTime dt;
      // A Time becomes a DateTime with the no-date marker, so NRDDateTimeToDateTime reads it as a
      // time of day on day 0. Other sources set only the day number.
      if (s == bftTime) {
        dt.Date = kNRDNoDate;
        dt.Time = static_cast<std::int32_t>(v);
      } else {
        dt.Date = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
      }
      EmitDateTime(o, dt);
    } else if (d == bftLogical) {
      // A Date is true for any day but the no-date marker; every other source is true when
      // nonzero.
      EmitLogical(o, s == bftDate ? v != kNRDNoDate : v != 0);
    }
    return;
  }
  if (IsFloat(s)) {
    const long double v = ReadFloat(p, s);
    if (IsTextFamily(d)) {
      EmitText(o, d, FloatToStr(v));
    } else if (IsInt(d)) {
      EmitInt(o, d, TruncToInt64(v));
    } else if (IsFloat(d) || d == bftCurrency) {
      EmitFloat(o, d, v);
    } else if (d == bftDate) {
      // A float used as a day number must have an integer part that fits int32, or EInvalidOp
      // fails the cast. For Time, the truncated value is taken modulo one day's milliseconds, and
      // % keeps the sign.
      EmitInt(o, d, ToInt32Checked(std::trunc(v)));
    } else if (d == bftTime) {
      EmitInt(o, d, static_cast<std::int32_t>(TruncToInt64(v) % 86400000));
    } else if (d == bftDateTime) {
      TNRDDateTime dt;
      dt.Date = ToInt32Checked(std::trunc(v));
      // The integer part becomes the day and the day fraction becomes truncated milliseconds: 10.5
      // gives day 10 and time 43,200,000.
      dt.Time = static_cast<std::int32_t>(std::trunc((v - std::trunc(v)) * 86400000.0L));
      EmitDateTime(o, dt);
    } else if (d == bftLogical) {
      EmitLogical(o, v != 0);
    }
    return;
  }
  // DateTime
  const TNRDDateTime dt = TNRDDateTime::Decode(p);
  if (IsTextFamily(d)) {
    std::string text;
    // The empty DateTime (no date and time 0) prints as empty text.
    if (!(dt.Date == kNRDNoDate && dt.Time == 0)) {
      int y, m, day;
      TDateTime t = NRDDateTimeToDateTime(dt);
      if (!TryDecodeDate(t, y, m, day)) throw ERangeError("Invalid date value");
      text = DateTimeToStr(t);
    }
    EmitText(o, d, text);
  } else if (IsInt(d)) {
    // An integer target keeps only the day number.
    EmitInt(o, d, dt.Date);
  } else if (d == bftDate) {
    EmitInt(o, d, dt.Date);
  } else if (d == bftTime) {
    EmitInt(o, d, dt.Time);
  } else if (d == bftDateTime) {
    EmitDateTime(o, dt);
  } else if (IsFloat(d) || d == bftCurrency) {
    // The float view is the day number plus the day fraction, with the no-date marker counted as
    // day 0, so a pure time of 6 hours becomes 0.25. A Currency target is rounded to four decimal
    // places, and a value whose scaled form exceeds the int64 range fails.
    long double v = dt.Date == kNRDNoDate ? 0.0L : static_cast<long double>(dt.Date);
    if (dt.Time != 0) v += dt.Time / 86400000.0L;
    if (d == bftCurrency) {
      long double scaled = std::nearbyint(v * 10000.0L);
      if (std::fabs(scaled) > 9.2233720368547758e18L) throw EInvalidOp(kInvalidOpText);
      v = scaled / 10000.0L;
    }
    EmitFloat(o, d, v);
  } else if (d == bftLogical) {
    EmitLogical(o, !(dt.Date == kNRDNoDate && dt.Time == 0));
  }
}

void FromLogical(Out& o, const std::uint8_t* p, TNRDBaseFieldType d) {
  // Any nonzero 16-bit value is true. Text targets get "True" or "False", numbers get 1 or 0, and
  // the only target left is Logical.
  const bool v = GetLE16(p) != 0;
  if (IsTextFamily(d)) EmitText(o, d, v ? "True" : "False");
  else if (IsInt(d)) EmitInt(o, d, v ? 1 : 0);
  else if (IsFloat(d)) EmitFloat(o, d, v ? 1.0L : 0.0L);
  else EmitLogical(o, v);
}

void FromCurrency(Out& o, const std::uint8_t* p, TNRDBaseFieldType d) {
  const long double v = ReadFloat(p, bftCurrency);
  if (IsTextFamily(d)) {
    // A text target requires a finite value within the Currency range of a signed 64-bit count of
    // ten-thousandths, 922337203685477.5807.
    if (!std::isfinite(v) || std::fabs(v) > 922337203685477.5807L) throw EInvalidOp(kInvalidOpText);
    EmitText(o, d, CurrToStr(static_cast<double>(v)));
  } else if (IsInt(d)) {
    EmitInt(o, d, TruncToInt64(v));
  } else if (IsFloat(d) || d == bftCurrency) {
    EmitFloat(o, d, v);
  } else {
    // After text, integers, floats and Currency, Logical is the only target that IsConvertiblePair
    // allows.
    EmitLogical(o, v != 0);
  }
}

}  // namespace

// Rejects LOB, Bytes, VarBytes, BFile, unknown and out-of-range targets. Text sources reach every
// other target, Blob included, and no other source may go to Blob. Numbers and dates reach all
// remaining targets, while Logical and Currency reach fewer: neither may go to a date.
bool IsConvertiblePair(TNRDBaseFieldType s, TNRDBaseFieldType d) {
  auto targetOk = [](TNRDBaseFieldType t) {
    return t != bftUnknown && t != bftClob && t != bftWideClob && t != bftBytes && t != bftVarBytes &&
           t != bftBFile && static_cast<int>(t) < kBaseFieldTypeCount;
  };
  if (!targetOk(d) || static_cast<int>(s) >= kBaseFieldTypeCount) return false;
  const bool textLike = IsText(d);
  if (IsTextFamily(s)) return true;  // every remaining target, Blob included
  if (d == bftBlob) return false;
  if (IsNumber(s) || IsDate(s)) return true;
  if (s == bftLogical) return textLike || IsNumber(d) || d == bftLogical;
  if (s == bftCurrency) return textLike || IsNumber(d) || d == bftLogical || d == bftCurrency;
  return false;
}

void* ConvertValue(const void* source, std::int32_t sourceSize, TNRDBaseFieldType sourceType,
                   std::int32_t& destSize, TNRDBaseFieldType destType) {
  // A pair that cannot convert fails with code 30052 before any reading. Any std::exception raised
  // while reading or encoding, such as a null source, a short value, a parse error or an overflow,
  // is rethrown as code 30051 with both SQL names.
  if (!IsConvertiblePair(sourceType, destType)) CastError(30052, sourceType, destType);
  Out out;
  try {
    if (source == nullptr) throw ERangeError("nil value");
    const auto* p = static_cast<const std::uint8_t*>(source);
    // Fixed-size sources must hold their full width when the size is known.
    if (!IsTextFamily(sourceType) && sourceSize >= 0 && sourceSize < GetDataTypeSize(sourceType, 0))
      throw ERangeError("value too short");
    if (IsTextFamily(sourceType)) FromText(out, p, sourceSize, sourceType, destType);
    else if (sourceType == bftLogical) FromLogical(out, p, destType);
    else if (sourceType == bftCurrency) FromCurrency(out, p, destType);
    else FromNumberOrDate(out, p, sourceType, destType);
  } catch (const std::exception&) {
    CastError(30051, sourceType, destType);
  }
  // The buffer comes from the global memory manager and goes to the caller. destSize is set to its
  // byte count, text terminators included, and an allocation failure is also reported as code
  // 30051.
  void* buffer;
  try {
    buffer = GlobalMemoryManager().GetMem(static_cast<std::int64_t>(out.bytes.size()));
  } catch (const std::exception&) {
    CastError(30051, sourceType, destType);
  }
  std::memcpy(buffer, out.bytes.data(), out.bytes.size());
  destSize = static_cast<std::int32_t>(out.bytes.size());
  return buffer;
}

// Performs the same conversion as ConvertValue and discards the result size.
void* ConvertValueData(const void* source, std::int32_t sourceSize, TNRDBaseFieldType sourceType,
                       TNRDBaseFieldType destType) {
  std::int32_t size;
  return ConvertValue(source, sourceSize, sourceType, size, destType);
}

}  // namespace nrd
