// Every setter of a field reads one value the same way, on every field type: a number is the same
// number through SetAsInteger, SetAsLargeInt, SetAsFloat and every numeric variant (and through its
// text where the field reads numbers from text); a date-time is the same through SetAsDateTime, a
// date variant, its serial as a number (days since 1899-12-30, as SetAsFloat reads it) and its ISO
// text; a boolean, a text and bytes likewise. Where one setter refuses a value, the others refuse it
// too. Read back from the stored record of a table opened again. A float variant on a DATE was once
// taken for a day number since year 1 (45000.75 stored 0124-03-16 where SetAsFloat stored 2023-03-15),
// and SetAsDateTime on a SMALLINT stored the engine's day number cut to 16 bits.
#include "HexBytes.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ComponentsFixture.h"
#include "engine/components/NRDQuery.h"
#include "engine/components/NRDValues.h"
#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"

using namespace nrd;

namespace {

using FieldSetters = ComponentsTest;

// What a field type reads a value of each kind from: its class decides which setters of a row must
// agree.
enum class Class { Text, Integer, Float, Boolean, Date, Bytes, Memo, WideMemo };

struct FieldType {
  const char* sql;
  Class cls;
};

const FieldType kFieldTypes[] = {
    {"CHAR(24)", Class::Text},     {"VARCHAR(24)", Class::Text},     {"WIDECHAR(24)", Class::Text},
    {"WIDEVARCHAR(24)", Class::Text}, {"GUID", Class::Text},        {"SHORTINT", Class::Integer},
    {"SMALLINT", Class::Integer},  {"INTEGER", Class::Integer},       {"LARGEINT", Class::Integer},
    {"BYTE", Class::Integer},      {"WORD", Class::Integer},         {"CARDINAL", Class::Integer},
    {"AUTOINC", Class::Integer},   {"SINGLE", Class::Float},         {"FLOAT", Class::Float},
    {"EXTENDED", Class::Float},    {"CURRENCY", Class::Float},       {"BOOLEAN", Class::Boolean},
    {"DATE", Class::Date},         {"TIME", Class::Date},            {"DATETIME", Class::Date},
    {"TIMESTAMP", Class::Date},    {"BYTES(24)", Class::Bytes},      {"VARBYTES(24)", Class::Bytes},
    {"BLOB", Class::Bytes},        {"GRAPHIC", Class::Bytes},        {"MEMO", Class::Memo},
    {"FORMATTEDMEMO", Class::Memo}, {"WIDEMEMO", Class::WideMemo},
};

// The kind of value a setter takes.
enum class Kind {
  Number,      // an integer or a float
  NumberText,  // the text of a number
  Serial,      // a date-time's serial as a number
  DateTime,    // a date-time
  DateText,    // a date-time's ISO text
  Boolean,
  Text,
  Bytes
};

struct Setter {
  std::string name;
  Kind kind;
  std::function<void(TField&)> set;
};

// Whether a field of class `c` must read a value given as `kind` as the row's value: a number's
// text is the number where a text of digits is a number (not for dates, whose text is ISO, nor
// where a text is kept as it is); a date-time's serial is the date-time where a number is stored
// (a text field keeps the number's own text); its ISO text where a date's text is read.
bool Reads(Class c, Kind kind) {
  const bool number = c == Class::Integer || c == Class::Float || c == Class::Boolean;
  switch (kind) {
    case Kind::Number:
    case Kind::DateTime:
    case Kind::Boolean:
    case Kind::Text: return true;
    case Kind::NumberText: return number || c == Class::Text;
    case Kind::Serial: return number || c == Class::Date;
    case Kind::DateText: return c == Class::Date || c == Class::Text;
    case Kind::Bytes: return c != Class::WideMemo;  // a WIDEMEMO's bytes are UTF-16
  }
  return false;
}

std::u16string Wide(const std::string& s) { return AnsiToWide(s); }
TVariantValue Of(std::uint16_t type, std::int64_t v) { return TVariantValue::Of(type, v); }
TVariantValue OfFloat(std::uint16_t type, double v) { return TVariantValue::OfFloat(type, v); }

std::vector<Setter> TextSetters(Kind kind, const std::string& t) {
  return {
      {"SetAsString(" + t + ")", kind, [t](TField& f) { f.SetAsString(t); }},
      {"SetAsWideString", kind, [t](TField& f) { f.SetAsWideString(Wide(t)); }},
      {"SetAsVariant(string)", kind, [t](TField& f) { f.SetAsVariant(TextValue(t)); }},
      {"SetAsVariant(olestr)", kind,
       [t](TField& f) {
         TVariantValue v{varOleStr};
         v.Wide = Wide(t);
         f.SetAsVariant(v);
       }},
      {"SetAsVariant(ustring)", kind, [t](TField& f) { f.SetAsVariant(WideValue(Wide(t))); }},
  };
}

// An integer through every setter that takes one, and its text.
std::vector<Setter> Integer(std::int64_t x) {
  std::vector<Setter> r = {
      {"SetAsLargeInt", Kind::Number, [x](TField& f) { f.SetAsLargeInt(x); }},
      {"SetAsFloat", Kind::Number, [x](TField& f) { f.SetAsFloat(static_cast<double>(x)); }},
      {"SetAsVariant(int64)", Kind::Number, [x](TField& f) { f.SetAsVariant(IntValue(x)); }},
      {"SetAsVariant(double)", Kind::Number, [x](TField& f) { f.SetAsVariant(FloatValue(static_cast<double>(x))); }},
      {"SetAsVariant(single)", Kind::Number, [x](TField& f) { f.SetAsVariant(OfFloat(varSingle, static_cast<double>(x))); }},
      {"SetAsVariant(currency)", Kind::Number, [x](TField& f) { f.SetAsVariant(OfFloat(varCurrency, static_cast<double>(x))); }},
      {"SetAsInteger", Kind::Number, [x](TField& f) { f.SetAsInteger(static_cast<std::int32_t>(x)); }},
      {"SetAsVariant(integer)", Kind::Number, [x](TField& f) { f.SetAsVariant(Of(varInteger, x)); }},
  };
  if (x >= INT16_MIN && x <= INT16_MAX) r.push_back({"SetAsVariant(smallint)", Kind::Number, [x](TField& f) { f.SetAsVariant(Of(varSmallint, x)); }});
  if (x >= INT8_MIN && x <= INT8_MAX) r.push_back({"SetAsVariant(shortint)", Kind::Number, [x](TField& f) { f.SetAsVariant(Of(varShortInt, x)); }});
  if (x >= 0 && x <= UINT8_MAX) r.push_back({"SetAsVariant(byte)", Kind::Number, [x](TField& f) { f.SetAsVariant(Of(varByte, x)); }});
  if (x >= 0 && x <= UINT16_MAX) r.push_back({"SetAsVariant(word)", Kind::Number, [x](TField& f) { f.SetAsVariant(Of(varWord, x)); }});
  if (x >= 0) {
    r.push_back({"SetAsVariant(longword)", Kind::Number, [x](TField& f) { f.SetAsVariant(Of(varLongWord, x)); }});
    r.push_back({"SetAsVariant(uint64)", Kind::Number, [x](TField& f) {
                   TVariantValue v{varUInt64};
                   v.UInt = static_cast<std::uint64_t>(x);
                   f.SetAsVariant(v);
                 }});
  }
  for (Setter& s : TextSetters(Kind::NumberText, std::to_string(x))) r.push_back(s);
  return r;
}

// A number with a fraction.
std::vector<Setter> Fraction(double x, const std::string& text) {
  std::vector<Setter> r = {
      {"SetAsFloat", Kind::Number, [x](TField& f) { f.SetAsFloat(x); }},
      {"SetAsVariant(double)", Kind::Number, [x](TField& f) { f.SetAsVariant(FloatValue(x)); }},
      {"SetAsVariant(currency)", Kind::Number, [x](TField& f) { f.SetAsVariant(OfFloat(varCurrency, x)); }},
  };
  // A single of the same value, when it has one.
  if (static_cast<double>(static_cast<float>(x)) == x)
    r.push_back({"SetAsVariant(single)", Kind::Number, [x](TField& f) { f.SetAsVariant(OfFloat(varSingle, x)); }});
  for (Setter& s : TextSetters(Kind::NumberText, text)) r.push_back(s);
  return r;
}

// A date-time and its serial as a number.
std::vector<Setter> DateTime(double serial) {
  std::vector<Setter> r = {
      {"SetAsDateTime", Kind::DateTime, [serial](TField& f) { f.SetAsDateTime(serial); }},
      {"SetAsVariant(date)", Kind::DateTime, [serial](TField& f) { f.SetAsVariant(DateTimeValue(serial)); }},
      {"SetAsFloat", Kind::Serial, [serial](TField& f) { f.SetAsFloat(serial); }},
      {"SetAsVariant(double)", Kind::Serial, [serial](TField& f) { f.SetAsVariant(FloatValue(serial)); }},
      {"SetAsVariant(currency)", Kind::Serial, [serial](TField& f) { f.SetAsVariant(OfFloat(varCurrency, serial)); }},
  };
  if (serial == static_cast<double>(static_cast<std::int64_t>(serial))) {
    const auto whole = static_cast<std::int64_t>(serial);
    r.push_back({"SetAsInteger", Kind::Serial, [whole](TField& f) { f.SetAsInteger(static_cast<std::int32_t>(whole)); }});
    r.push_back({"SetAsLargeInt", Kind::Serial, [whole](TField& f) { f.SetAsLargeInt(whole); }});
    r.push_back({"SetAsVariant(integer)", Kind::Serial, [whole](TField& f) { f.SetAsVariant(Of(varInteger, whole)); }});
  }
  return r;
}

// The ISO text of a date-time: the same value to a date field (and to a text field, which keeps it).
std::vector<Setter> DateText(const std::string& iso, double serial) {
  std::vector<Setter> r = TextSetters(Kind::DateText, iso);
  r.push_back({"SetAsDateTime", Kind::DateTime, [serial](TField& f) { f.SetAsDateTime(serial); }});
  r.push_back({"SetAsVariant(date)", Kind::DateTime, [serial](TField& f) { f.SetAsVariant(DateTimeValue(serial)); }});
  return r;
}

std::vector<Setter> Boolean(bool b) {
  std::vector<Setter> r = {
      {"SetAsBoolean", Kind::Boolean, [b](TField& f) { f.SetAsBoolean(b); }},
      {"SetAsVariant(bool)", Kind::Boolean, [b](TField& f) { f.SetAsVariant(BoolValue(b)); }},
  };
  return r;
}

std::vector<Setter> Text(const std::string& t) {
  std::vector<Setter> r = TextSetters(Kind::Text, t);
  r.push_back({"SetAsBytes", Kind::Bytes, [t](TField& f) { f.SetAsBytes(t); }});
  return r;
}

// Bytes with zero bytes among them.
std::vector<Setter> Binary(const std::string& b) {
  return {
      {"SetAsBytes", Kind::Bytes, [b](TField& f) { f.SetAsBytes(b); }},
      {"SetAsVariant(string)", Kind::Bytes, [b](TField& f) { f.SetAsVariant(TextValue(b)); }},
      {"SetAsString", Kind::Bytes, [b](TField& f) { f.SetAsString(b); }},
      {"SetValue(variant)", Kind::Bytes,
       [b](TField& f) {
         TNRDVariant v;
         v.SetAsVariant(TextValue(b));
         f.SetValue(v);
       }},
  };
}

struct Row {
  std::string name;
  std::vector<Setter> setters;
};

std::string Outcome(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const ENRDException& e) {
    return "refused " + std::to_string(e.NativeError);
  } catch (const std::exception&) {
    // The setters' own refusals of a text ("'x' is not a valid ... value") carry no engine code.
    return "refused";
  }
}

}  // namespace

TEST_F(FieldSetters, EverySetterReadsOneValueTheSameWay) {
  const std::vector<Row> rows = {
      {"0", Integer(0)},
      {"1", Integer(1)},
      {"42", Integer(42)},
      {"-7", Integer(-7)},
      {"300", Integer(300)},
      {"45000", Integer(45000)},
      {"70000", Integer(70000)},
      {"42.5", Fraction(42.5, "42.5")},
      {"-0.25", Fraction(-0.25, "-0.25")},
      {"1e20", Fraction(1e20, "1e+20")},
      {"true", Boolean(true)},
      {"false", Boolean(false)},
      {"2023-03-15 18:00", DateTime(45000.75)},
      {"2023-03-15", DateTime(45000)},
      {"1899-12-29 18:00", DateTime(-1.75)},
      {"year 0", DateTime(kMinDateTime - 1)},
      {"2023-03-15 18:00 as text", DateText("2023-03-15 18:00:00", 45000.75)},
      {"abc", Text("abc")},
      {"cyrillic", Text("\xcf\xf0\xe8\xe2\xe5\xf2")},
      {"binary", Binary(std::string("\x89PNG\0\0\x01", 7))},
  };
  // Anchors: what a few of them store, read back as text.
  const std::map<std::string, std::map<std::string, std::string>> anchors = {
      {"DATE", {{"2023-03-15 18:00", "2023-03-15"}, {"2023-03-15", "2023-03-15"}, {"45000", "2023-03-15"}}},
      {"TIME", {{"2023-03-15 18:00", "18:00:00"}, {"1899-12-29 18:00", "18:00:00"}}},
      {"DATETIME", {{"2023-03-15 18:00", "2023-03-15 18:00:00"}, {"2023-03-15 18:00 as text", "2023-03-15 18:00:00"}}},
      {"INTEGER", {{"2023-03-15 18:00", "45000"}, {"42.5", "42"}}},
      {"SMALLINT", {{"2023-03-15 18:00", "refused"}}},
      {"BOOLEAN", {{"42", "True"}, {"0", "False"}}},
      {"VARCHAR(24)", {{"2023-03-15 18:00", "2023-03-15 18:00:00"}, {"binary", "refused"}}},
      {"BLOB", {{"binary", std::string("\x89PNG\0\0\x01", 7)}}},
  };

  int compared = 0;
  for (const FieldType& type : kFieldTypes) {
    const std::string table = "T" + std::to_string(&type - kFieldTypes);
    Database("Family", file_).Open();
    {
      TNRDQuery q(nullptr);
      q.SetDatabaseName("Family");
      q.SetSQL("CREATE TABLE " + table + " (id INTEGER, v " + type.sql + ")");
      q.ExecSQL();
    }
    // Each setter of each row on a record of its own; a refusal leaves no record.
    struct Tried {
      std::string row, setter, outcome;
    };
    std::vector<Tried> tried;
    {
      auto t = Table("Family", table);
      t->Open();
      int id = 0;
      for (const Row& row : rows)
        for (const Setter& s : row.setters) {
          if (!Reads(type.cls, s.kind)) continue;
          ++id;
          t->Append();
          t->FieldByName("id").SetAsInteger(id);
          std::string outcome = Outcome([&] { s.set(t->FieldByName("v")); });
          if (outcome.empty()) {
            t->Post();
            outcome = "#" + std::to_string(id);
          } else {
            t->Cancel();
          }
          tried.push_back({row.name, s.name, outcome});
        }
    }
    // The stored values, from the table opened again.
    std::map<std::string, std::string> stored, text;
    {
      auto t = Table("Family", table);
      t->Open();
      TNRDVariant v;
      for (t->First(); !t->Eof(); t->Next()) {
        const std::string key = "#" + std::to_string(t->FieldByName("id").AsInteger());
        t->FieldByName("v").GetValue(v);
        stored[key] = v.IsNull() ? "NULL" : BaseFieldTypeToSQLName(v.DataType()) + " " + Hex(v.pData(), v.DataSize());
        text[key] = t->FieldByName("v").AsString();
      }
    }
    dbs_.clear();
    std::map<std::string, std::map<std::string, std::vector<std::string>>> byRow;  // row -> outcome -> setters
    std::map<std::string, std::string> firstText;
    for (const Tried& t : tried) {
      std::string outcome = t.outcome;
      if (outcome[0] == '#') {
        if (!firstText.count(t.row)) firstText[t.row] = text[outcome];
        outcome = stored[outcome];
      } else {
        outcome = "refused";
        if (!firstText.count(t.row)) firstText[t.row] = "refused";
      }
      byRow[t.row][outcome].push_back(t.setter);
    }
    for (const auto& [row, outcomes] : byRow) {
      ++compared;
      if (outcomes.size() == 1) continue;
      std::string detail;
      for (const auto& [outcome, setters] : outcomes) {
        detail += "\n    " + outcome + " <-";
        for (const std::string& s : setters) detail += " " + s;
      }
      ADD_FAILURE() << type.sql << ", value " << row << ": the setters disagree" << detail;
    }
    if (auto a = anchors.find(type.sql); a != anchors.end()) {
      for (const auto& [row, expected] : a->second) EXPECT_EQ(firstText[row], expected) << type.sql << " " << row;
    }
  }
  EXPECT_GT(compared, 400);
}
