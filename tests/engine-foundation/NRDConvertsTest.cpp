/*
 * Tests value conversion and the type routines around it. ConvertValue is run over every pair of
 * base storage types, with exact results for text, numbers, dates, logicals and currency; the
 * tests also cover the result type chosen when two operand types meet, the tables between base,
 * advanced and field types, engine date/time encoding with ISO text parsing, and LIKE matching on
 * narrow and wide text. The anonymous-namespace helpers build little-endian source bytes, run one
 * conversion through Convert and read values back. Failures are checked by native error code
 * through CodeOf.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <cstring>
#include <set>
#include <vector>

#include "tests/engine-foundation/EngineTestUtil.h"
#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTypesRoutines.h"
#include "engine/foundation/NRDVariant.h"

using namespace nrd;

namespace {

using enginetest::CodeOf;

// A sample value of each storage type, in its encoding.
std::vector<std::uint8_t> Sample(TNRDBaseFieldType t) {
  // Zeroed scratch space of 16 bytes: each fixed-size case writes its value at the front and then
  // shrinks the buffer to the exact width of the type.
  std::vector<std::uint8_t> b(16, 0);
  switch (t) {
    case bftChar:
    case bftVarchar:
    case bftClob:
    case bftBlob:
    case bftBytes:
    case bftVarBytes:
    case bftBFile:
    // Byte and unknown types share the narrow text sample, the digit one followed by a terminating
    // zero, so every type has a source that some conversion can read.
    case bftUnknown: return {'1', 0};
    case bftWideChar:
    case bftWideVarchar:
    // The wide text sample is one UTF-16 code unit, low byte first, followed by a two-byte
    // terminator.
    case bftWideClob: return {'1', 0, 0, 0};
    case bftSingle: { float f = 1; std::memcpy(b.data(), &f, 4); b.resize(4); return b; }
    case bftDouble:
    case bftCurrency: { double d = 1; std::memcpy(b.data(), &d, 8); b.resize(8); return b; }
    case bftExtended: PutExtended(b.data(), 1.0L); b.resize(10); return b;
    // Both bytes are set, so a reader that tests either byte or the whole word sees true.
    case bftLogical: b[0] = b[1] = 0xFF; b.resize(2); return b;
    case bftDate: PutLE32(b.data(), 739000); b.resize(4); return b;
    case bftDateTime: PutLE32(b.data(), 739000); PutLE32(b.data() + 4, 1000); b.resize(8); return b;
    // Integer and other fixed types get a value of 1 in the low byte, since the encoding is
    // little-endian, and are sized by GetDataTypeSize with a size argument of 0.
    default: b[0] = 1; b.resize(static_cast<std::size_t>(GetDataTypeSize(t, 0))); return b;
  }
}

// Reads up to the first zero byte, so it is only meaningful for results that carry a terminator.
std::string Text(const void* p) { return std::string(static_cast<const char*>(p)); }

// Converts and returns the bytes (freeing the buffer).
std::vector<std::uint8_t> Convert(const std::vector<std::uint8_t>& src, TNRDBaseFieldType s, TNRDBaseFieldType d) {
  std::int32_t size = 0;
  // ConvertValue returns a fresh buffer and writes its byte length into size; if it throws,
  // nothing has been allocated here.
  void* p = ConvertValue(src.data(), static_cast<std::int32_t>(src.size()), s, size, d);
  std::vector<std::uint8_t> r(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + size);
  // The result is released to the global manager after copying, so a conversion leaves no live
  // block behind; if the copy were skipped, blocks would pile up over the whole matrix.
  GlobalMemoryManager().FreeMem(p);
  return r;
}

// Narrow text as the converter reads it: the characters plus one terminating zero.
std::vector<std::uint8_t> AnsiBytes(std::string s) {
  std::vector<std::uint8_t> r(s.begin(), s.end());
  r.push_back(0);
  return r;
}
// Each char16_t is split low byte first, so {'1', 0} encodes the single unit u'1'.
std::vector<std::uint8_t> WideBytes(std::u16string s) {
  std::vector<std::uint8_t> r;
  for (char16_t c : s) {
    r.push_back(static_cast<std::uint8_t>(c));
    r.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  r.push_back(0);
  r.push_back(0);
  return r;
}
std::vector<std::uint8_t> I32(std::int32_t v) {
  std::vector<std::uint8_t> r(4);
  PutLE32(r.data(), static_cast<std::uint32_t>(v));
  return r;
}
std::vector<std::uint8_t> F64(double v) {
  std::vector<std::uint8_t> r(8);
  std::memcpy(r.data(), &v, 8);
  return r;
}
double AsF64(const std::vector<std::uint8_t>& b) {
  double v;
  std::memcpy(&v, b.data(), 8);
  return v;
}

}  // namespace

TEST(NRDConverts, ConversionMatrixOfAllTypePairs) {
  // Sets of types grouped by what the converter is expected to accept, used only by the listed
  // predicate below.
  const std::set<int> texts = {bftChar, bftWideChar, bftVarchar, bftWideVarchar};
  const std::set<int> ints = {bftSignedInt8, bftSignedInt16, bftSignedInt32, bftSignedInt64,
                              bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32};
  const std::set<int> floats = {bftSingle, bftDouble, bftExtended};
  const std::set<int> dates = {bftDate, bftTime, bftDateTime};
  auto in = [](const std::set<int>& s, int t) { return s.count(t) != 0; };
  // Predicts whether a source/target pair is supported: text and Clob sources reach almost
  // everything, including Blob; logical and currency sources reach fewer targets; every other
  // source, such as Blob, bytes or unknown, is listed for no target.
  auto listed = [&](int s, int d) {
    bool commonTarget = in(texts, d) || in(ints, d) || in(floats, d);
    if (in(texts, s) || s == bftClob || s == bftWideClob)
      return commonTarget || in(dates, d) || d == bftLogical || d == bftCurrency || d == bftBlob;
    if (in(ints, s) || in(floats, s) || in(dates, s))
      return commonTarget || in(dates, d) || d == bftLogical || d == bftCurrency;
    if (s == bftLogical) return commonTarget || d == bftLogical;
    if (s == bftCurrency) return commonTarget || d == bftLogical || d == bftCurrency;
    return false;
  };
  int converted = 0;
  // Every ordered pair of base types is tried, including each type converted to itself.
  for (int s = 0; s < kBaseFieldTypeCount; ++s) {
    for (int d = 0; d < kBaseFieldTypeCount; ++d) {
      auto src = Sample(static_cast<TNRDBaseFieldType>(s));
      int code = CodeOf([&] { Convert(src, static_cast<TNRDBaseFieldType>(s), static_cast<TNRDBaseFieldType>(d)); });
      if (listed(s, d)) {
        // A listed pair may still fail with 30051 because the sample value does not fit the
        // target, for example the text "1" read as a date.
        EXPECT_TRUE(code == 0 || code == 30051) << s << " -> " << d << " gave " << code;
        converted += code == 0;
      } else {
        // An unlisted pair must be refused with 30052 whatever its value.
        EXPECT_EQ(code, 30052) << s << " -> " << d;
      }
    }
  }
  // Guards against a converter that refuses nearly everything with 30051 and would still pass the
  // per-pair checks.
  EXPECT_GT(converted, 300);
  try {
    Convert(Sample(bftLogical), bftLogical, bftCurrency);
  } catch (const ENRDException& e) {
    // Logical to currency is outside the listed set, so the message carries 30052 and the SQL
    // names of both types.
    EXPECT_STREQ(e.what(), "Cannot cast from 'LOGICAL' to 'CURRENCY' - Native error: 30052");
  }
  try {
    Convert(AnsiBytes("x"), bftVarchar, bftSignedInt32);
  } catch (const ENRDException& e) {
    EXPECT_STREQ(e.what(), "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");
  }
}

TEST(NRDConverts, ConversionValues) {
  // Text to numbers.
  EXPECT_EQ(Convert(AnsiBytes("300"), bftVarchar, bftSignedInt8), std::vector<std::uint8_t>{44});
  EXPECT_EQ(Convert(AnsiBytes("-1"), bftVarchar, bftUnsignedInt8), std::vector<std::uint8_t>{255});
  // Leading blanks are skipped and a "$" prefix reads hex: 0x1F = 31.
  EXPECT_EQ(Convert(AnsiBytes(" $1F"), bftVarchar, bftSignedInt32), I32(31));
  // 3000000000 is above the int32 maximum of 2147483647, so the value fails with 30051, while the
  // same text fits int64 on the next line.
  EXPECT_EQ(CodeOf([] { Convert(AnsiBytes("3000000000"), bftVarchar, bftSignedInt32); }), 30051);
  EXPECT_EQ(GetLE64(Convert(AnsiBytes("3000000000"), bftVarchar, bftSignedInt64).data()), 3000000000u);
  EXPECT_EQ(CodeOf([] { Convert(AnsiBytes("3000000000"), bftClob, bftSignedInt64); }), 30051);
  EXPECT_DOUBLE_EQ(AsF64(Convert(AnsiBytes("2.5e1"), bftVarchar, bftDouble)), 25.0);
  // Text parsing takes a dot as the decimal separator even though float-to-text output writes a
  // comma, as in "1,5" below; nan and inf are refused as well.
  EXPECT_EQ(CodeOf([] { Convert(AnsiBytes("2,5"), bftVarchar, bftDouble); }), 30051);
  EXPECT_EQ(CodeOf([] { Convert(AnsiBytes("nan"), bftVarchar, bftDouble); }), 30051);
  EXPECT_EQ(CodeOf([] { Convert(AnsiBytes("inf"), bftVarchar, bftDouble); }), 30051);
  // Text to Logical never fails.
  const std::pair<const char*, int> logicals[] = {{"yes", 0}, {"true", 0xFF}, {"TRUE", 0xFF}, {"1", 0xFF}, {"", 0}};
  for (auto [text, v] : logicals) EXPECT_EQ(Convert(AnsiBytes(text), bftVarchar, bftLogical)[0], v) << text;
  // Text to dates: ISO first, then the locale's format.
  std::int32_t day = DateTimeToNRDDate(EncodeDate(2024, 3, 5));
  EXPECT_EQ(Convert(AnsiBytes("2024-03-05 10:20:30"), bftVarchar, bftDate), I32(day));
  auto dt = TNRDDateTime::Decode(Convert(AnsiBytes("2024-03-05 10:20:30"), bftVarchar, bftDateTime).data());
  EXPECT_EQ(dt.Date, day);
  // 10:20:30 is (10*3600 + 20*60 + 30) * 1000 = 37230000 milliseconds after midnight.
  EXPECT_EQ(dt.Time, 37230000);
  EXPECT_EQ(Convert(AnsiBytes("05.03.2024"), bftVarchar, bftDate), I32(day));
  EXPECT_EQ(Convert(WideBytes(u"05.03.2024"), bftWideVarchar, bftDate), I32(day));
  // The ISO form that works for narrow text at 155 is refused for wide text, while the locale form
  // works for both.
  EXPECT_EQ(CodeOf([] { Convert(WideBytes(u"2024-03-05"), bftWideVarchar, bftDate); }), 30051);
  EXPECT_EQ(CodeOf([] { Convert(AnsiBytes("2024-13-01"), bftVarchar, bftDate); }), 30051);
  EXPECT_EQ(Convert(AnsiBytes("10:20:30"), bftVarchar, bftTime), I32(37230000));
  // Floats to integers truncate; out of range fails.
  EXPECT_EQ(Convert(F64(2.9), bftDouble, bftSignedInt32), I32(2));
  EXPECT_EQ(Convert(F64(-2.9), bftDouble, bftSignedInt32), I32(-2));
  EXPECT_EQ(CodeOf([] { Convert(F64(1e30), bftDouble, bftSignedInt32); }), 30051);
  EXPECT_EQ(CodeOf([] { Convert(F64(NAN), bftDouble, bftSignedInt64); }), 30051);
  EXPECT_EQ(CodeOf([] { Convert(F64(INFINITY), bftDouble, bftSignedInt16); }), 30051);
  EXPECT_EQ(CodeOf([] { Convert(F64(1e300), bftDouble, bftSingle); }), 30051);
  // Integer narrowing wraps: 70000 - 65536 = 4464 = 0x1170, stored low byte first as {0x70, 0x11}.
  EXPECT_EQ(Convert(I32(70000), bftSignedInt32, bftUnsignedInt16), (std::vector<std::uint8_t>{0x70, 0x11}));
  EXPECT_EQ(Text(Convert(F64(1.5), bftDouble, bftVarchar).data()), "1,5");
  EXPECT_EQ(Text(Convert({0xFF, 0xFF, 0xFF, 0xFF}, bftUnsignedInt32, bftVarchar).data()), "4294967295");
  // Dates and times to text; the empty forms.
  EXPECT_EQ(Text(Convert(I32(kNRDNoDate), bftDate, bftVarchar).data()), "");
  EXPECT_EQ(Text(Convert(I32(0), bftTime, bftVarchar).data()), "");
  EXPECT_EQ(Text(Convert(I32(day), bftDate, bftVarchar).data()), "05.03.2024");
  EXPECT_EQ(Text(Convert(I32(37230000), bftTime, bftVarchar).data()), "10:20:30");
  std::vector<std::uint8_t> half(8);
  // 43200000 ms is half of the 86400000 ms in a day, so the date-time reads as a double of day +
  // 0.5 and as 12:00:00 in text.
  TNRDDateTime{day, 43200000}.Encode(half.data());
  EXPECT_DOUBLE_EQ(AsF64(Convert(half, bftDateTime, bftDouble)), day + 0.5);
  EXPECT_EQ(Text(Convert(half, bftDateTime, bftVarchar).data()), "05.03.2024 12:00:00");
  EXPECT_EQ(Convert(half, bftDateTime, bftWideVarchar), WideBytes(u"05.03.2024 12:00:00"));
  // Logical and Currency.
  EXPECT_EQ(Text(Convert({0x01, 0x00}, bftLogical, bftVarchar).data()), "True");
  // Currency text is rounded to four decimals: 12.34567 becomes 12,3457, with the comma separator.
  EXPECT_EQ(Text(Convert(F64(12.34567), bftCurrency, bftVarchar).data()), "12,3457");
  // A Clob of known size keeps all its bytes; narrow text to wide through the code page.
  EXPECT_EQ(Convert({'a', 'b'}, bftClob, bftVarchar), AnsiBytes("ab"));
  EXPECT_EQ(Convert(AnsiBytes("\xC8\xE2"), bftVarchar, bftWideVarchar), WideBytes(u"Ив"));
  // A wide character the code page cannot hold comes out as '?'.
  EXPECT_EQ(Convert(WideBytes(u"Ив中"), bftWideVarchar, bftVarchar), AnsiBytes("\xC8\xE2?"));
  // A text read stops at the given size even without a terminating zero.
  std::vector<std::uint8_t> unterminated = {'4', '2'};
  // Only the two given bytes are read, so the number is 42 and nothing past the buffer is
  // consulted.
  EXPECT_EQ(Convert(unterminated, bftVarchar, bftSignedInt32), I32(42));
}

TEST(NRDConverts, ResultTypes) {
  using T = TNRDBaseFieldType;
  const T order[7] = {bftSignedInt8, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32};
  // Row r is the left operand and column c the right, both in the order array above; for example
  // int32 with uint32 gives 64-bit, and int8 with uint8 widens to signed 16-bit.
  const char* table[7] = {"8 16 32 64 16 u16 u32", "16 16 32 64 16 u16 u32", "32 32 32 64 32 32 64",
                          "64 64 64 64 64 64 64", "16 16 32 64 u8 u16 u32", "32 32 32 64 u16 u16 u32",
                          "64 64 64 64 u32 u32 u32"};
  auto parse = [](const std::string& w) -> T {
    if (w == "8") return bftSignedInt8;
    if (w == "16") return bftSignedInt16;
    if (w == "32") return bftSignedInt32;
    if (w == "64") return bftSignedInt64;
    if (w == "u8") return bftUnsignedInt8;
    if (w == "u16") return bftUnsignedInt16;
    // Any other word, meaning "u32" in the table, maps to unsigned 32-bit.
    return bftUnsignedInt32;
  };
  for (int r = 0; r < 7; ++r) {
    std::istringstream row(table[r]);
    for (int c = 0; c < 7; ++c) {
      std::string w;
      row >> w;
      // The third argument false asks for the type of an arithmetic result rather than a
      // comparison.
      EXPECT_EQ(GetResultDataType(order[r], order[c], false), parse(w)) << r << "," << c;
    }
  }
  struct Case {
    T l, r;
    bool cmp;
    T expect;
  };
  // With the comparison flag set, text against a date or date-time compares as the date type,
  // while without it the pair yields text; pairs that cannot mix give bftUnknown.
  const Case cases[] = {
      {bftWideChar, bftVarchar, false, bftWideChar}, {bftChar, bftVarchar, false, bftVarchar},
      {bftChar, bftChar, false, bftChar}, {bftVarchar, bftWideVarchar, false, bftWideVarchar},
      {bftVarchar, bftClob, false, bftVarchar}, {bftWideClob, bftChar, false, bftWideChar},
      {bftVarchar, bftWideClob, false, bftWideVarchar}, {bftClob, bftClob, false, bftChar},
      {bftClob, bftWideClob, false, bftWideChar}, {bftClob, bftSignedInt32, false, bftUnknown},
      {bftVarchar, bftSignedInt32, true, bftVarchar}, {bftVarchar, bftDate, false, bftVarchar},
      {bftVarchar, bftDate, true, bftDate}, {bftDateTime, bftVarchar, true, bftDateTime},
      {bftSignedInt32, bftDouble, false, bftDouble}, {bftSingle, bftExtended, false, bftExtended},
      {bftDouble, bftSingle, false, bftDouble}, {bftSignedInt32, bftDate, false, bftDate},
      {bftDate, bftTime, false, bftDateTime}, {bftTime, bftTime, false, bftTime},
      {bftDateTime, bftDate, false, bftDateTime}, {bftLogical, bftSignedInt16, false, bftSignedInt16},
      {bftLogical, bftLogical, false, bftLogical}, {bftLogical, bftCurrency, false, bftUnknown},
      {bftLogical, bftDate, true, bftUnknown}, {bftCurrency, bftSignedInt64, false, bftCurrency},
      {bftDouble, bftCurrency, false, bftCurrency}, {bftCurrency, bftDouble, false, bftDouble},
      {bftCurrency, bftDate, false, bftUnknown}, {bftBlob, bftBlob, true, bftUnknown},
      {bftBytes, bftVarchar, false, bftUnknown}, {bftUnknown, bftSignedInt32, false, bftUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(GetResultDataType(c.l, c.r, c.cmp), c.expect) << int(c.l) << "," << int(c.r);
  // AutoInc keeps its own type against a smaller integer but yields to Largeint; Shortint with
  // Byte widens to Smallint.
  EXPECT_EQ(GetResultAdvancedDataType(aftAutoInc, aftLargeint, false), aftLargeint);
  EXPECT_EQ(GetResultAdvancedDataType(aftAutoInc, aftSmallint, false), aftAutoInc);
  EXPECT_EQ(GetResultAdvancedDataType(aftShortint, aftByte, false), aftSmallint);
  EXPECT_EQ(GetResultAdvancedDataType(aftBlob, aftByte, false), aftUnknown);
}

TEST(NRDConverts, TypeTable) {
  EXPECT_EQ(BaseFieldTypeToSQLName(bftDouble), "FLOAT");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftUnknown), "Unknown");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftVarchar), "STRING");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftClob), "MEMO");
  EXPECT_EQ(BaseFieldTypeToSQLName(bftWideClob), "WIDEMEMO");
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftGuid), "GUID");
  EXPECT_EQ(AdvancedToBaseFieldType(aftTimeStamp), bftDateTime);
  EXPECT_EQ(AdvancedToBaseFieldType(aftAutoIncWord), bftUnsignedInt16);
  EXPECT_EQ(BaseToAdvancedFieldType(bftSignedInt32), aftInteger);
  EXPECT_EQ(BaseToAdvancedFieldType(bftBFile), aftUnknown);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftBCD), aftDouble);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWideString), aftWideChar);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftCardinal), ftLargeint);
  // The conversion throws for this field type, so ADD_FAILURE is reached only if no exception
  // comes.
  try {
    FieldTypeToAdvancedFieldType(ftFixedWideChar);
    ADD_FAILURE();
  } catch (const ENRDException& e) {
    EXPECT_EQ(e.NativeError, 30289);
    // The message quotes the numeric value of the refused field type.
    EXPECT_NE(std::string(e.what()).find("'38'"), std::string::npos);
  }
  int convertible = 0;
  for (int t = 0; t < kAdvancedFieldTypeCount; ++t) convertible += IsConvertibleAdvancedFieldType(static_cast<TNRDAdvancedFieldType>(t));
  // Counts, over every advanced type, those reported convertible; 31 of them must be.
  EXPECT_EQ(convertible, 31);
  EXPECT_TRUE(IsSizedAdvancedFieldType(aftVarBytes));
  EXPECT_FALSE(IsSizedAdvancedFieldType(aftGuid));
  EXPECT_TRUE(IsNumericAdvancedFieldType(aftAutoIncCardinal));
  EXPECT_TRUE(IsDateTimeAdvancedFieldType(aftTimeStamp));
}

TEST(NRDConverts, EngineDatesAndIsoTexts) {
  EXPECT_EQ(DateTimeToNRDDate(0.5), 693594);
  EXPECT_EQ(DateTimeToNRDDate(-1.5), 693593);
  EXPECT_EQ(DateTimeToNRDTime(-1.5), 43200000);
  // A fraction just below one whole day rounds to 86400000 ms and is not carried into the next
  // day.
  EXPECT_EQ(DateTimeToNRDTime(1.0 - 1e-11), 86400000);  // not carried into the day
  EXPECT_EQ(NRDDateToDateTime(1), EncodeDate(1, 1, 1));
  // 1899-12-29 12:00 stays on its day.
  TNRDDateTime dt = DateTimeToNRDDateTime(-1.5);
  EXPECT_EQ(NRDDateTimeToDateTime(dt), -1.5);
  int y, m, d;
  DecodeDate(NRDDateTimeToDateTime(dt), y, m, d);
  EXPECT_EQ(d, 29);
  // Round trips over years 1..9999 with a time of day.
  for (int year = 1; year <= 9999; year += 7) {
    TDateTime t = ComposeDateTime(EncodeDate(year, 7, 15), EncodeTime(18, 30, 0, 250));
    TNRDDateTime e = DateTimeToNRDDateTime(t);
    // 18:30:00.250 is (18*3600 + 30*60) * 1000 + 250 = 66600250 ms.
    ASSERT_EQ(e.Time, 66600250) << year;
    ASSERT_EQ(NRDDateTimeToDateTime(e), t) << year;
  }
  struct Case {
    const char* text;
    bool ok;
  };
  // Dash, slash and space separators and a trailing T are accepted; a one-digit month, anything
  // after the T, a date without separators and the empty string are refused.
  const Case dates[] = {{"2024-03-05", true}, {"2024-03-05T", true}, {"2024/03/05", true}, {"2024 03 05", true},
                        {"2024-3-05", false}, {"2024-03-05TZ", false}, {"20240305", false}, {"", false}};
  for (const Case& c : dates) {
    TDateTime v = 0;
    EXPECT_EQ(TryParseISODate(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, EncodeDate(2024, 3, 5)) << c.text;
    }
  }
  TDateTime v;
  // A well-formed date with an impossible month throws EConvertError instead of returning false.
  EXPECT_THROW(TryParseISODate("2024-13-01", v), EConvertError);
  EXPECT_TRUE(TryParseISOTime("10:20:30", v));
  EXPECT_EQ(v, EncodeTime(10, 20, 30, 0));
  // A time without seconds is not accepted.
  EXPECT_FALSE(TryParseISOTime("10:20", v));
  EXPECT_TRUE(TryParseISODateTime("1812-09-07 06:00:00", v));
  EXPECT_EQ(v, ComposeDateTime(EncodeDate(1812, 9, 7), EncodeTime(6, 0, 0, 0)));
}

// A time of day read as a date-time is day 0 plus its fraction, exact to the millisecond: every
// whole second of a day and a millisecond time in each second, read as a date-time directly, through
// the cast to DATETIME (a value with no date) and as a Variant, decode to the same clock time and
// write back to the same milliseconds.
TEST(NRDConverts, ATimeOfDayReadAsADateTimeIsDayZeroPlusItsFraction) {
  int wrong = 0;
  std::string first;
  auto check = [&](std::int32_t ms) {
    TNRDVariant time(bftTime);
    time.SetAsNRDTime(ms);
    TNRDVariant cast(bftTime);
    cast.SetAsNRDTime(ms);
    cast.Cast(bftDateTime);
    // Day 0 plus the time as a fraction of the 86400000 ms in a day.
    const TDateTime want = ms / 86400000.0;
    const TDateTime got[] = {time.AsTDateTime(), cast.AsTDateTime(), time.AsVariant().Float};
    for (TDateTime t : got) {
      int h, n, s, z;
      DecodeTime(t, h, n, s, z);
      TNRDVariant back(bftTime);
      back.SetAsTDateTime(t);
      // A reading counts as wrong if it differs from the expected fraction, decodes to another
      // clock time or writes back to other milliseconds.
      if (t != want || ((h * 60 + n) * 60 + s) * 1000 + z != ms || back.AsNRDTime() != ms) {
        // Only the first mismatch is described, so a systematic error does not flood the output.
        if (wrong++ == 0) first = std::to_string(ms) + " ms read as " + std::to_string(t);
      }
    }
  };
  for (std::int32_t second = 0; second < 86400; ++second) {
    check(second * 1000);
    // Adds a millisecond part that varies across the second: second 0 gives 1 and second 1 gives
    // 7920 % 1000 = 920.
    check(second * 1000 + (second * 7919 + 1) % 1000);
  }
  EXPECT_EQ(wrong, 0) << "first: " << first;
  // The text of a date-time with no date is its time of day.
  TNRDVariant cast(bftTime);
  // 45296789 ms is 12*3600 + 34*60 + 56 = 45296 seconds plus 789 ms.
  cast.SetAsNRDTime(45296789);
  cast.Cast(bftDateTime);
  // Casting a time to a date-time leaves the date at the no-date marker, not a real day.
  EXPECT_EQ(cast.AsNRDDateTime().Date, kNRDNoDate);
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", cast.AsTDateTime()), "12:34:56.789");
}

TEST(NRDConverts, LikeMatching) {
  struct Case {
    const char* value;
    const char* pattern;
    bool ci;
    bool expect;
  };
  // "%" matches any run, including an empty one, and "_" exactly one character, so "_" fails on
  // both "abc" and the empty string.
  const Case cases[] = {
      {"abc", "a%", false, true}, {"abc", "a_c", false, true}, {"abc", "%d", false, false},
      {"ABC", "abc", true, true}, {"ABC", "abc", false, false}, {"", "%", false, true},
      {"", "%%", false, true}, {"abc", "abc%", false, true}, {"abc", "%", false, true},
      {"abc", "_", false, false}, {"abc", "___", false, true}, {"", "_", false, false},
      {"abcbc", "%bc", false, true}, {"mississippi", "m%iss%pi", false, true},
      {"\xC8\xE2\xE0\xED", "\xE8%", true, true},  // Cyrillic case folding in the code page
  };
  for (const Case& c : cases) {
    // The third argument false turns escape handling off, and the last argument turns case folding
    // on.
    EXPECT_EQ(MatchLikeAnsi(c.value, c.pattern, false, '\\', c.ci), c.expect) << c.value << " LIKE " << c.pattern;
    // The wide matcher must agree with the narrow one on the same inputs after conversion through
    // the code page.
    EXPECT_EQ(MatchLikeWide(AnsiToWide(c.value), AnsiToWide(c.pattern), false, u'\\', c.ci), c.expect) << c.value;
  }
  // With escapes on, an escaped "%" matches only a literal percent sign, and any character, such
  // as '!', can serve as the escape.
  EXPECT_TRUE(MatchLikeAnsi("a%", "a\\%", true, '\\', false));
  EXPECT_FALSE(MatchLikeAnsi("ab", "a\\%", true, '\\', false));
  EXPECT_TRUE(MatchLikeAnsi("a_b", "a!_b", true, '!', false));
  EXPECT_FALSE(MatchLikeAnsi("axb", "a!_b", true, '!', false));
  // A pattern with many "%" runs in polynomial time.
  std::string longValue(5000, 'a');
  // Every "%" could be tried at each of 5000 positions, and the final "b" never matches, so all of
  // those choices are explored before the result is false.
  EXPECT_FALSE(MatchLikeAnsi(longValue, "%a%a%a%a%a%a%a%a%b", false, '\\', false));
  EXPECT_TRUE(MatchLikeWide(std::u16string(5000, u'a') + u"b", u"%a%a%a%a%a%a%a%a%b", false, u'\\', true));
}
