// Values and their text forms.
#include "engine/components/NRDValues.h"
#include "engine/components/NRDDB.h"  // the layer's other classes

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/NRDText.h"

namespace nrd {

TVariantValue NullValue() { return TVariantValue::Null(); }
// Booleans keep 1 or 0 in the integer slot; ValueToText reads any nonzero Int as True.
TVariantValue BoolValue(bool v) { return TVariantValue::Of(varBoolean, v ? 1 : 0); }
TVariantValue IntValue(std::int64_t v) { return TVariantValue::Of(varInt64, v); }
TVariantValue FloatValue(double v) { return TVariantValue::OfFloat(varDouble, v); }
TVariantValue TextValue(std::string_view v) {
  TVariantValue r{varString};
  r.Ansi = std::string(v);
  return r;
}
TVariantValue WideValue(std::u16string_view v) {
  TVariantValue r{varUString};
  r.Wide = std::u16string(v);
  return r;
}
TVariantValue DateTimeValue(TDateTime v) { return TVariantValue::OfFloat(varDate, v); }

// Without a format argument, std::to_chars writes the shortest text that reads back to the same
// double, e.g. 0.1 gives "0.1". NaN and infinities are caught first so they read NAN, INF and
// -INF.
std::string FloatToShortestText(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

namespace {

// Zero-pads to at least two digits: 7 gives "07".
std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

std::string DateToISO(TDateTime v) {
  int y = 0, m = 0, d = 0;
  // A value that is not a decodable date is written as its plain number.
  if (!TryDecodeDate(v, y, m, d)) return FloatToShortestText(v);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}

std::string TimeToISO(TDateTime v) {
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(v, h, n, s, ms);
  std::string r = Two(h) + ":" + Two(n) + ":" + Two(s);
  // Milliseconds appear only when nonzero: 13:05:09 stays as is, and 250 ms gives 13:05:09.250.
  if (ms != 0) {
    char b[8];
    std::snprintf(b, sizeof b, ".%03d", ms);
    r += b;
  }
  return r;
}

std::string DateTimeToISO(TDateTime v) { return DateToISO(v) + " " + TimeToISO(v); }

std::string ValueToText(const TVariantValue& v) {
  switch (v.VType) {
    case varEmpty:
    // Empty and null both give an empty string, so the text cannot tell them apart from an empty
    // text value.
    case varNull: return "";
    case varBoolean: return v.Int != 0 ? "True" : "False";
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: return IntToStr(v.Int);
    case varUInt64: return UIntToStr(v.UInt);
    case varSingle: case varDouble: case varCurrency: return FloatToShortestText(v.Float);
    case varDate: return DateTimeToISO(v.Float);
    case varOleStr: case varUString: return WideToAnsi(v.Wide);
    // Kinds not listed above, such as narrow strings, return the Ansi field.
    default: return v.Ansi;
  }
}

bool SameValue(const TVariantValue& a, const TVariantValue& b) {
  // Null equals only null. Any other pair is compared through TNRDVariant, and a comparison that
  // throws counts as unequal.
  if (IsNullValue(a) || IsNullValue(b)) return IsNullValue(a) && IsNullValue(b);
  TNRDVariant x, y;
  x.SetAsVariant(a);
  y.SetAsVariant(b);
  try {
    return x.Compare(y, false, false, false) == cmprEqual;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace nrd
