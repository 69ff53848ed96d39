// The table's SQL script export writes a column's definition so that it runs back as the same
// definition: a table of every column type, each with a default, a minimum, a maximum, NOT NULL and
// BLOB settings where it takes them, is exported and the script run by nrd-sql over its own database
// (DROP TABLE first). Minima of dates were once written bare (1500-01-01, which reads as a sum) and
// fractions with the locale's comma (0,5): the script's DROP TABLE ran, its CREATE TABLE failed, and
// the table was gone.
//
// And a default or bound of an 8-bit text column holds only characters of the database's code page:
// every way a definition is stored refuses another character (20343), as a stored value does; a
// '?' in its place would be another text.
#include "HexBytes.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ComponentsFixture.h"
#include "ToolRun.h"
#include "engine/components/NRDQuery.h"
#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDVariant.h"

using namespace nrd;

namespace {

std::string Hex16(const std::u16string& s) {
  return Hex(s.data(), static_cast<std::int32_t>(s.size() * 2));
}

// A bound by what it compares as: texts by their characters, numbers by their value (a SINGLE
// bound and the DOUBLE that holds the same number compare alike), dates and times by day and
// millisecond.
std::string BoundText(const TNRDVariant& v) {
  if (v.IsNull()) return "none";
  const TNRDBaseFieldType t = v.DataType();
  if (v.IsStringDataType()) return "text " + Hex16(v.AsWideString());
  if (IsIntegerBaseFieldType(t)) return "int " + std::to_string(v.AsInt64());
  if (t == bftSingle || t == bftDouble || t == bftExtended || t == bftCurrency) {
    char b[64];
    std::snprintf(b, sizeof b, "%La", v.AsExtended());
    return std::string("float ") + b;
  }
  if (t == bftDate) return "date " + std::to_string(v.AsNRDDate());
  if (t == bftTime) return "time " + std::to_string(v.AsNRDTime());
  if (t == bftDateTime) {
    const TNRDDateTime d = v.AsNRDDateTime();
    return "datetime " + std::to_string(d.Date) + " " + std::to_string(d.Time);
  }
  if (t == bftLogical) return v.AsBoolean() ? "logical true" : "logical false";
  return BaseFieldTypeToSQLName(t) + " " + Hex(v.pData(), v.DataSize());
}

// A text default as the value it stands for: CREATE TABLE keeps DEFAULT 'a"b' as "a""b" (between
// double quotes, inner ones doubled), which reads as a"b.
std::u16string DefaultText(const std::u16string& text) {
  if (text.size() < 2 || text.front() != u'"' || text.back() != u'"') return text;
  std::u16string inner;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    inner += text[i];
    if (text[i] == u'"') {
      if (i + 2 < text.size() && text[i + 1] == u'"') ++i;
      else return text;
    }
  }
  return inner;
}

// Every column's definition as the table component reads it from the file.
std::vector<std::string> Definition(const std::string& dbName, const std::string& tableName) {
  TNRDTable t(nullptr);
  t.SetDatabaseName(dbName);
  t.SetTableName(tableName);
  t.Open();
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < t.AdvFieldDefs().Count(); ++i) {
    const TNRDAdvFieldDef& d = t.AdvFieldDefs().GetDef(i);
    std::string line = d.FName + " " + AdvancedFieldTypeToSQLName(d.FDataType) + "(" + std::to_string(d.FSize) + ")";
    line += d.FRequired ? " required" : " optional";
    line += " default " + (d.FDefaultValue.IsNull() ? std::string("none")
                           : d.FDefaultValue.IsStringDataType() ? Hex16(DefaultText(d.FDefaultValue.AsWideString()))
                                                                : BoundText(d.FDefaultValue));
    line += " min " + BoundText(d.FMinValue) + " max " + BoundText(d.FMaxValue);
    if (IsBlobAdvancedFieldType(d.FDataType))
      line += " blob " + std::to_string(d.FBLOBBlockSize) + "/" + std::to_string(d.FBLOBCompressionAlgorithm) + "/" +
              std::to_string(d.FBLOBCompressionMode);
    out.push_back(line);
  }
  for (std::int32_t i = 0; i < t.AdvIndexDefs().Count(); ++i) {
    const TNRDAdvIndexDef& x = t.AdvIndexDefs().GetDef(i);
    out.push_back("index " + x.FName + " (" + x.FFields + ") desc (" + x.FDescFields + ") nocase (" + x.FCaseInsFields +
                  ") " + std::to_string(x.FOptions));
  }
  return out;
}

// Every stored value of the table: per row and column its storage type and bytes.
std::vector<std::string> Rows(const std::string& dbName, const std::string& tableName) {
  TNRDTable t(nullptr);
  t.SetDatabaseName(dbName);
  t.SetTableName(tableName);
  t.Open();
  std::vector<std::string> out;
  TNRDVariant v;
  for (t.First(); !t.Eof(); t.Next())
    for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
      TField& f = t.Fields(i);
      std::string value;
      if (f.IsNull()) {
        value = "NULL";
      } else if (f.IsBlob()) {
        const std::string bytes = f.AsBytes();
        value = "bytes " + Hex(bytes.data(), static_cast<std::int32_t>(bytes.size()));
      } else {
        f.GetValue(v);
        value = BaseFieldTypeToSQLName(v.DataType()) + " " + Hex(v.pData(), v.DataSize());
      }
      out.push_back(t.Fields(0).AsString() + " " + f.FieldName() + ": " + value);
    }
  return out;
}

// The lines that differ, each as "expected | actual".
std::vector<std::string> Differences(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    const std::string e = i < expected.size() ? expected[i] : "(none)";
    const std::string a = i < actual.size() ? actual[i] : "(none)";
    if (e != a) out.push_back(e + " | " + a);
  }
  return out;
}

TNRDDateTime DateTimeOf(int y, int m, int d, std::int32_t ms) {
  return {DateTimeToNRDDate(EncodeDate(y, m, d)), ms};
}

// UTF-8 (as this file is written) to UTF-16.
std::u16string W(std::string_view utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// A column of the table: its type and size, its attributes, and its value in the row of extremes.
struct Column {
  const char* name;
  TNRDAdvancedFieldType type;
  std::int32_t size;
  std::function<void(TNRDAdvFieldDef&)> attributes;
  std::function<void(TField&)> extreme;
};

void Text(TNRDVariant& v, const char* utf8) {
  v.Clear(bftWideVarchar);
  v.SetAsWideString(W(utf8));
}
void Int(TNRDVariant& v, std::int64_t n) {
  v.Clear(bftSignedInt64);
  v.SetAsInt64(n);
}
void Float(TNRDVariant& v, double d) {
  v.Clear(bftDouble);
  v.SetAsDouble(d);
}

using SqlScriptDefinitions = ComponentsTest;

}  // namespace

TEST_F(SqlScriptDefinitions, EveryAttributeOfEveryColumnTypeRunsBackOverItsOwnDatabase) {
  const std::vector<Column> columns = {
      {"c", aftChar, 12,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "\"O'Brien \"\"x\"\"\"");  // as CREATE TABLE keeps DEFAULT 'O''Brien "x"'
         Text(d.FMinValue, "A'");
         Text(d.FMaxValue, "яяя");
         d.FRequired = true;
       },
       [](TField& f) { f.SetAsWideString(W("Ёж 'ё' \"я\"")); }},
      {"s", aftString, 40,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "Иванов");  // a text as a parameter or the table component leaves it
         Text(d.FMaxValue, "Яя");
       },
       [](TField& f) { f.SetAsWideString(W("Ёлка's; -- \"x\"")); }},
      {"wc", aftWideChar, 4, [](TNRDAdvFieldDef& d) { Text(d.FDefaultValue, "\xF0\x9F\x94\x91\xC5\x81"); },  // 🔑Ł
       [](TField& f) { f.SetAsWideString(W("\xF0\x9F\x94\x91\xC5\x81")); }},
      {"ws", aftWideString, 20,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "Łódź 'x'");
         Text(d.FMinValue, "0");
         Text(d.FMaxValue, "ŹŹ");  // a bound the code page cannot hold
       },
       [](TField& f) { f.SetAsWideString(W("Łódź \xF0\x9F\x94\x91 Ёж")); }},
      {"i8", aftShortint, 0,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "-128");
         Int(d.FMinValue, -128);
         Int(d.FMaxValue, 127);
       },
       [](TField& f) { f.SetAsInteger(127); }},
      {"i16", aftSmallint, 0, [](TNRDAdvFieldDef& d) { Int(d.FMinValue, INT16_MIN); },
       [](TField& f) { f.SetAsInteger(INT16_MIN); }},
      {"i32", aftInteger, 0,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "2147483647");
         Int(d.FMaxValue, INT32_MAX);
         d.FRequired = true;
       },
       [](TField& f) { f.SetAsInteger(INT32_MIN); }},
      {"i64", aftLargeint, 0,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "-9223372036854775808");
         Int(d.FMinValue, INT64_MIN);
         Int(d.FMaxValue, INT64_MAX);
       },
       [](TField& f) { f.SetAsLargeInt(INT64_MAX); }},
      {"u8", aftByte, 0, [](TNRDAdvFieldDef& d) { Int(d.FMaxValue, 255); }, [](TField& f) { f.SetAsInteger(255); }},
      {"u16", aftWord, 0, [](TNRDAdvFieldDef& d) { Int(d.FMinValue, 0); }, [](TField& f) { f.SetAsInteger(65535); }},
      {"u32", aftCardinal, 0,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "4294967295");
         Int(d.FMaxValue, UINT32_MAX);
       },
       [](TField& f) { f.SetAsLargeInt(UINT32_MAX); }},
      {"ai", aftAutoInc, 0, nullptr, [](TField& f) { f.SetAsInteger(INT32_MAX - 9); }},
      {"ai8", aftAutoIncShortint, 0, nullptr, [](TField& f) { f.SetAsInteger(-128); }},
      {"ai16", aftAutoIncSmallint, 0, nullptr, [](TField& f) { f.SetAsInteger(32757); }},
      {"ai32", aftAutoIncInteger, 0, nullptr, [](TField& f) { f.SetAsInteger(-5); }},
      {"ai64", aftAutoIncLargeint, 0, nullptr, [](TField& f) { f.SetAsLargeInt(INT64_MIN); }},
      {"au8", aftAutoIncByte, 0, nullptr, [](TField& f) { f.SetAsInteger(245); }},
      {"au16", aftAutoIncWord, 0, nullptr, [](TField& f) { f.SetAsInteger(65525); }},
      {"au32", aftAutoIncCardinal, 0, nullptr, [](TField& f) { f.SetAsLargeInt(UINT32_MAX - 9); }},
      {"f32", aftSingle, 0,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "0.5");
         d.FMinValue.Clear(bftSingle);
         d.FMinValue.SetAsSingle(-0.1f);  // no DOUBLE literal is this number, widened
         d.FMaxValue.Clear(bftSingle);
         d.FMaxValue.SetAsSingle(FLT_MAX);
       },
       [](TField& f) { f.SetAsFloat(-0.1f); }},
      {"f64", aftDouble, 0,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "0.25");
         Float(d.FMinValue, -0.0);
         Float(d.FMaxValue, 0.5);  // "0,5" under a comma locale
       },
       [](TField& f) { f.SetAsFloat(DBL_TRUE_MIN); }},
      {"f80", aftExtended, 0,
       [](TNRDAdvFieldDef& d) {
         Float(d.FMinValue, -DBL_MAX);
         Float(d.FMaxValue, 1e300);
       },
       [](TField& f) { f.SetAsFloat(-1e300); }},
      {"b", aftBoolean, 0,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "True");
         d.FMinValue.Clear(bftLogical);
         d.FMinValue.SetAsBoolean(false);
         d.FMaxValue.Clear(bftLogical);
         d.FMaxValue.SetAsBoolean(true);
       },
       [](TField& f) { f.SetAsBoolean(false); }},
      {"cur", aftCurrency, 0,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "0.0001");
         d.FMinValue.Clear(bftCurrency);
         d.FMinValue.SetAsCurrency(-922337203685477.0);
         d.FMaxValue.Clear(bftCurrency);
         d.FMaxValue.SetAsCurrency(0.5);
       },
       [](TField& f) { f.SetAsFloat(0.0001); }},
      {"d", aftDate, 0,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "\"1500-01-01\"");
         d.FMinValue.Clear(bftDate);
         d.FMinValue.SetAsNRDDate(DateTimeOf(1, 1, 1, 0).Date);
         d.FMaxValue.Clear(bftDate);
         d.FMaxValue.SetAsNRDDate(DateTimeOf(9999, 12, 31, 0).Date);
       },
       [](TField& f) {
         TNRDVariant v(bftDate);
         v.SetAsNRDDate(DateTimeOf(1, 1, 1, 0).Date);
         f.SetValue(v);
       }},
      {"t", aftTime, 0,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "\"23:59:59.999\"");
         d.FMinValue.Clear(bftTime);
         d.FMinValue.SetAsNRDTime(1);
         d.FMaxValue.Clear(bftTime);
         d.FMaxValue.SetAsNRDTime(86399999);
       },
       [](TField& f) {
         TNRDVariant v(bftTime);
         v.SetAsNRDTime(86399999);
         f.SetValue(v);
       }},
      {"dt", aftDateTime, 0,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "CURRENT_TIMESTAMP");
         d.FMinValue.Clear(bftDateTime);
         d.FMinValue.SetAsNRDDateTime(DateTimeOf(1, 1, 1, 1));
         d.FMaxValue.Clear(bftDateTime);
         d.FMaxValue.SetAsNRDDateTime(DateTimeOf(9999, 12, 31, 86399999));
       },
       [](TField& f) {
         TNRDVariant v(bftDateTime);
         v.SetAsNRDDateTime(DateTimeOf(9999, 12, 31, 86399999));
         f.SetValue(v);
       }},
      {"ts", aftTimeStamp, 0,
       [](TNRDAdvFieldDef& d) {
         d.FDefaultValue.Clear(bftDateTime);  // a typed default, as the table component may hold one
         d.FDefaultValue.SetAsNRDDateTime(DateTimeOf(1900, 2, 28, 43200000));
         d.FMinValue.Clear(bftDateTime);
         d.FMinValue.SetAsNRDDateTime(DateTimeOf(1500, 1, 1, 0));
       },
       [](TField& f) {
         TNRDVariant v(bftDateTime);
         v.SetAsNRDDateTime(DateTimeOf(1500, 1, 1, 1));
         f.SetValue(v);
       }},
      {"by", aftBytes, 4, nullptr,
       [](TField& f) { f.SetAsBytes(std::string("\0\xFF'\x01", 4)); }},
      {"vb", aftVarBytes, 8, nullptr, [](TField& f) { f.SetAsBytes(std::string("\0\x80", 2)); }},
      {"bl", aftBlob, 0,
       [](TNRDAdvFieldDef& d) {
         d.FBLOBBlockSize = 4096;
         d.FBLOBCompressionAlgorithm = caZLIB;
         d.FBLOBCompressionMode = 9;
       },
       [](TField& f) { f.SetAsBytes(std::string("\0\x01\xFF", 3)); }},
      {"g", aftGraphic, 0, [](TNRDAdvFieldDef& d) { d.FBLOBCompressionAlgorithm = caBZIP, d.FBLOBCompressionMode = 1; },
       [](TField& f) { f.SetAsBytes("GIF89a"); }},
      {"m", aftMemo, 0,
       [](TNRDAdvFieldDef& d) {
         Text(d.FDefaultValue, "\"Память\"");
         d.FBLOBBlockSize = 512;
       },
       [](TField& f) { f.SetAsWideString(W("Ёж\r\n'x'")); }},
      {"fm", aftFormattedMemo, 0, nullptr, [](TField& f) { f.SetAsString("{\\rtf1}"); }},
      {"wm", aftWideMemo, 0, [](TNRDAdvFieldDef& d) { Text(d.FDefaultValue, "Łódź"); },
       [](TField& f) { f.SetAsWideString(W("\xF0\x9F\x94\x91 Łódź Ёж")); }},
      {"gu", aftGuid, 0, [](TNRDAdvFieldDef& d) { Text(d.FDefaultValue, "\"{00000000-0000-0000-0000-000000000000}\""); },
       [](TField& f) { f.SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}"); }},
  };
  Database("Family", file_).Open();
  {
    auto x = Table("Family", "Attrs");
    x->AdvFieldDefs().Add("id", aftInteger, 0, true);
    for (const Column& c : columns) {
      TNRDAdvFieldDef& d = x->AdvFieldDefs().Add(c.name, c.type, c.size, false);
      if (c.attributes) c.attributes(d);
    }
    x->AdvIndexDefs().Add("C_PK$id", "id", ixPrimary, false, "", "");
    x->AdvIndexDefs().Add("by name", "s;i32", ixUnique, false, "i32", "s");
    x->AdvIndexDefs().Add("when", "d", 0, false, "d", "");
    x->CreateTable();
    x->Open();
    for (int row = 0; row < 3; ++row) {
      x->Append();
      x->FieldByName("id").SetAsInteger(row);
      for (std::size_t i = 0; i < columns.size(); ++i) {
        TField& f = x->FieldByName(columns[i].name);
        if (row == 1) columns[i].extreme(f);
        // Row 2: NULL wherever a column may hold it (an autoincrement column takes its next value).
        if (row == 2 && !x->AdvFieldDefs().GetDef(static_cast<std::int32_t>(i) + 1).FRequired) f.Clear();
      }
      x->Post();  // row 0: the defaults
    }
  }
  std::vector<std::string> definition = Definition("Family", "Attrs");
  // A typed default comes back as the text of its value (its value in a new row is the same: below).
  for (std::string& line : definition)
    if (line.rfind("ts ", 0) == 0) {
      const std::string typed = "default datetime 693654 43200000";
      ASSERT_NE(line.find(typed), std::string::npos) << line;
      line.replace(line.find(typed), typed.size(), "default " + Hex16(W("1900-02-28 12:00:00")));
    }
  const std::vector<std::string> rows = Rows("Family", "Attrs");
  ASSERT_EQ(rows.size(), 3 * (columns.size() + 1));

  auto x = Table("Family", "Attrs");
  x->ExportToSqlOptions().Data = true;
  x->ExportToSqlOptions().BlobSettings = true;
  std::string script;
  ASSERT_NO_THROW(script = x->ExportToSQL());
  const std::string scriptFile = (dir_ / "attrs.sql").string();
  std::ofstream(scriptFile, std::ios::binary) << script;

  // The script over its own database: DROP TABLE, CREATE TABLE, the rows.
  dbs_.front()->Close();
  const ToolRun run = RunTool(NRD_SQL_PATH, "'" + file_ + "' < '" + scriptFile + "'");
  ASSERT_EQ(run.code, 0) << run.out << "\n" << script;
  dbs_.front()->Open();
  EXPECT_EQ(Differences(definition, Definition("Family", "Attrs")), std::vector<std::string>{}) << script;
  EXPECT_EQ(Differences(rows, Rows("Family", "Attrs")), std::vector<std::string>{}) << script;

  // The defaults work as they did: a new row gets what row 0 got (but the time of day).
  {
    auto t = Table("Family", "Attrs");
    t->Open();
    t->Append();
    t->FieldByName("id").SetAsInteger(3);
    t->FieldByName("s").SetAsString("other");  // the unique index of s and i32
    t->Post();
  }
  const std::vector<std::string> after = Rows("Family", "Attrs");
  ASSERT_EQ(after.size(), 4 * (columns.size() + 1));
  for (std::size_t i = 1; i <= columns.size(); ++i) {
    const std::string name = columns[i - 1].name;
    if (name == "dt" || name == "s" || name.rfind("a", 0) == 0) continue;  // the time of the insert; the next number
    EXPECT_EQ(after[3 * (columns.size() + 1) + i].substr(1), rows[i].substr(1)) << name << "\n" << script;
  }

  // And a script over a new database reads as the same table.
  const std::string fresh = (dir_ / "fresh.at4").string();
  const ToolRun load = RunTool(NRD_SQL_PATH, "'" + fresh + "' --create < '" + scriptFile + "'");
  ASSERT_EQ(load.code, 0) << load.out;
  Database("Fresh", fresh, false).Open();
  EXPECT_EQ(Differences(definition, Definition("Fresh", "Attrs")), std::vector<std::string>{});
  EXPECT_EQ(Differences(rows, Rows("Fresh", "Attrs")), std::vector<std::string>{});
}

namespace {

// What a user reads of table P with nrd-sql: its columns and rows, or the error.
std::string Select(const std::string& file) { return RunTool(NRD_SQL_PATH, "'" + file + "' 'SELECT * FROM P'").out; }

// A text default or bound with a character the code page lacks, on an 8-bit column, made one way.
struct ForeignText {
  const char* way;
  std::function<void(const std::string& file)> make;  // throws, or the case fails
};

// Runs `sql` through nrd-sql (as UTF-8 on its standard input) and throws its message when it fails.
void NrdSql(const std::string& file, const std::string& dir, const std::string& sql) {
  const std::string script = dir + "/case.sql";
  std::ofstream(script, std::ios::binary) << sql;
  const ToolRun r = RunTool(NRD_SQL_PATH, "'" + file + "' < '" + script + "'");
  if (r.code != 0) throw std::runtime_error(r.out);
}

}  // namespace

TEST_F(SqlScriptDefinitions, ADefaultOrBoundOfAnEightBitColumnWithACharacterOutsideTheCodePageIsRefused) {
  const std::string dir = dir_.string();
  ASSERT_EQ(RunTool(NRD_SQL_PATH, "'" + file_ + "' --create 'CREATE TABLE P (id INTEGER, n VARCHAR(30), w WIDESTRING(30))' "
                                   "\"INSERT INTO P VALUES (1, 'Иванов', 'Łódź')\" \"INSERT INTO P VALUES (2, NULL, NULL)\"")
                .code,
            0);
  const std::string before = Select(file_);
  ASSERT_NE(before.find("1\tИванов\tŁódź"), std::string::npos) << before;

  // The table component's ways: definitions of a new table (Q), or of P restructured.
  const auto createQ = [this](const std::function<void(TNRDAdvFieldDef&)>& set, TNRDAdvancedFieldType type) {
    return [set, type, this](const std::string& file) {
      Database("Case", file, false).Open();
      auto q = Table("Case", "Q");
      q->AdvFieldDefs().Add("id", aftInteger, 0, false);
      set(q->AdvFieldDefs().Add("x", type, type == aftGuid || type == aftMemo ? 0 : 20, false));
      q->CreateTable();
    };
  };
  const auto restructureP = [this](const std::function<void(TNRDAdvFieldDefs&)>& change) {
    return [change, this](const std::string& file) {
      Database("Case", file, false).Open();
      auto p = Table("Case", "P");
      p->Open();
      p->Close();
      change(p->RestructureFieldDefs());
      std::string log;
      if (!p->RestructureTable(log)) throw std::runtime_error(log);
    };
  };
  const std::vector<ForeignText> ways = {
      {"CREATE TABLE .. DEFAULT",
       [&](const std::string& f) { NrdSql(f, dir, "CREATE TABLE Q (id INTEGER, n VARCHAR(30) DEFAULT 'Müller');"); }},
      {"CREATE TABLE .. CHAR DEFAULT",
       [&](const std::string& f) { NrdSql(f, dir, "CREATE TABLE Q (id INTEGER, n CHAR(30) DEFAULT 'Łódź');"); }},
      {"CREATE TABLE .. DEFAULT :parameter",
       [this](const std::string& f) {
         Database("Case", f, false).Open();
         TNRDQuery q(nullptr);
         q.SetDatabaseName("Case");
         q.SetSQL("CREATE TABLE Q (id INTEGER, n VARCHAR(30) DEFAULT :name)");
         q.Params().Clear();
         TParam& p = q.Params().CreateParam(ftWideString, "name", ptInput);
         p.Value = TVariantValue(varUString);
         p.Value.Wide = W("Müller");
         q.ExecSQL();
       }},
      {"CREATE TABLE .. MINVALUE",
       [&](const std::string& f) { NrdSql(f, dir, "CREATE TABLE Q (id INTEGER, n VARCHAR(30) MINVALUE 'Łódź');"); }},
      {"ALTER TABLE .. ADD",
       [&](const std::string& f) { NrdSql(f, dir, "ALTER TABLE P ADD (city VARCHAR(20) DEFAULT 'Łódź');"); }},
      {"ALTER TABLE .. MODIFY", [&](const std::string& f) { NrdSql(f, dir, "ALTER TABLE P MODIFY (n VARCHAR(30) DEFAULT 'Müller');"); }},
      {"CreateTable VARCHAR default",
       createQ([](TNRDAdvFieldDef& d) { Text(d.FDefaultValue, "Müller"); }, aftString)},
      {"CreateTable CHAR default in quotes",
       createQ([](TNRDAdvFieldDef& d) { Text(d.FDefaultValue, "\"Müller\""); }, aftChar)},
      {"CreateTable MEMO default", createQ([](TNRDAdvFieldDef& d) { Text(d.FDefaultValue, "Łódź"); }, aftMemo)},
      {"CreateTable GUID default", createQ([](TNRDAdvFieldDef& d) { Text(d.FDefaultValue, "{Ł}"); }, aftGuid)},
      {"CreateTable minimum", createQ([](TNRDAdvFieldDef& d) { Text(d.FMinValue, "Ł"); }, aftString)},
      {"CreateTable maximum", createQ([](TNRDAdvFieldDef& d) { Text(d.FMaxValue, "ü"); }, aftChar)},
      {"RestructureTable new column",
       restructureP([](TNRDAdvFieldDefs& defs) { Text(defs.Add("city", aftString, 20, false).FDefaultValue, "Łódź"); })},
      {"RestructureTable changed default",
       restructureP([](TNRDAdvFieldDefs& defs) { Text(defs.Find("n")->FDefaultValue, "Müller"); })},
      {"RestructureTable changed maximum",
       restructureP([](TNRDAdvFieldDefs& defs) { Text(defs.Find("n")->FMaxValue, "Łódź"); })},
  };
  for (const ForeignText& way : ways) {
    std::string error = "(none)";
    try {
      way.make(file_);
    } catch (const std::exception& e) {
      error = e.what();
    }
    dbs_.clear();
    // Refused as a stored text is (a MINVALUE of a script's foreign text is no literal: refused too).
    if (std::string(way.way) == "CREATE TABLE .. MINVALUE") EXPECT_NE(error, "(none)") << way.way;
    else EXPECT_NE(error.find("20343"), std::string::npos) << way.way << ": " << error;
    // Nothing was made or changed: P reads as it did, with no '?', and Q is not there.
    const std::string read = RunTool(NRD_SQL_PATH, "'" + file_ + "' 'SELECT * FROM P' 'SELECT * FROM Q'").out;
    EXPECT_EQ(read.substr(0, before.size()), before) << way.way;
    if (read.find("error", before.size()) == std::string::npos) {
      ADD_FAILURE() << way.way << " made Q: " << read;
      RunTool(NRD_SQL_PATH, "'" + file_ + "' 'DROP TABLE Q'");  // so that the next way starts anew
    }
  }

  // The same texts in a wide column are kept as they are, default and bounds alike.
  ASSERT_EQ(RunTool(NRD_SQL_PATH, "'" + file_ + "' \"ALTER TABLE P ADD (city WIDESTRING(20) DEFAULT 'Łódź')\" "
                                   "\"INSERT INTO P (id) VALUES (3)\"")
                .code,
            0);
  const std::string after = Select(file_);
  EXPECT_NE(after.find("1\tИванов\tŁódź\tŁódź\n2\t\t\tŁódź\n3\t\t\tŁódź\n"), std::string::npos) << after;
}

// A bound or default no literal gives back (a NaN, an 8-bit column's text the code page lacks,
// kept from an older file) stops the export before the script is written: the script would drop
// the table and then fail at its CREATE TABLE.
TEST_F(SqlScriptDefinitions, AnAttributeNoLiteralGivesBackStopsTheExportBeforeTheScriptIsWritten) {
  Database("Family", file_).Open();
  {
    auto x = Table("Family", "X");
    x->AdvFieldDefs().Add("id", aftInteger, 0, false);
    Float(x->AdvFieldDefs().Add("f", aftDouble, 0, false).FMaxValue, std::nan(""));
    x->CreateTable();
  }
  const std::string target = (dir_ / "x.sql").string();
  std::ofstream(target) << "before";
  auto x = Table("Family", "X");
  try {
    x->ExportToSQL(target);
    ADD_FAILURE() << "exported";
  } catch (const ENRDException& e) {
    EXPECT_EQ(e.NativeError, 20361) << e.what();
    EXPECT_NE(std::string(e.what()).find("'f'"), std::string::npos) << e.what();
  }
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "before");
  EXPECT_FALSE(x->Active());
}
