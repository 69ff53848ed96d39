// The table's SQL script export runs back through nrd-sql with every value as it was: a table that
// holds each type's least and greatest value (and the finest: the smallest float above zero, one
// millisecond) is exported, the script run into a new file, and every stored value compared byte for
// byte. The least LARGEINT, -9223372036854775808, was once written as it stands and refused by
// nrd-sql as an overflow, so a restore stopped there.
#include "HexBytes.h"
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ComponentsFixture.h"
#include "ToolRun.h"
#include "engine/components/NRDQuery.h"
#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDVariant.h"

using namespace nrd;

namespace {


// Every value of table X of database `dbName`: per row and column its storage type and bytes.
std::vector<std::string> StoredValues(const std::string& dbName) {
  TNRDTable t(nullptr);
  t.SetDatabaseName(dbName);
  t.SetTableName("X");
  t.Open();
  std::vector<std::string> out;
  TNRDVariant v;
  for (t.First(); !t.Eof(); t.Next())
    for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
      t.Fields(i).GetValue(v);
      out.push_back(t.Fields(0).AsString() + " " + t.Fields(i).FieldName() + ": " +
                    (v.IsNull() ? std::string("NULL")
                                : BaseFieldTypeToSQLName(v.DataType()) + " " + Hex(v.pData(), v.DataSize())));
    }
  return out;
}

using SqlScriptExtremes = ComponentsTest;

// A column: its SQL type and a value for each of the rows (least, greatest, finest).
struct Column {
  const char* name;
  const char* type;
  std::function<void(TNRDVariant&, int row)> set;
};

TNRDDateTime DateTimeOf(int y, int m, int d, std::int32_t ms) {
  return {DateTimeToNRDDate(EncodeDate(y, m, d)), ms};
}

}  // namespace

TEST_F(SqlScriptExtremes, EveryTypesExtremeValuesRunBackThroughNrdSql) {
  std::string longText;
  for (int i = 0; i < 255; ++i) longText += "a'\xC0\xFF z"[i % 6];
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  const std::vector<Column> columns = {
      {"i8", "SHORTINT", [](TNRDVariant& v, int r) { v.SetAsShortint(r == 0 ? INT8_MIN : r == 1 ? INT8_MAX : -1); }},
      {"i16", "SMALLINT", [](TNRDVariant& v, int r) { v.SetAsSmallint(r == 0 ? INT16_MIN : r == 1 ? INT16_MAX : -1); }},
      {"i32", "INTEGER", [](TNRDVariant& v, int r) { v.SetAsInteger(r == 0 ? INT32_MIN : r == 1 ? INT32_MAX : -1); }},
      {"i64", "LARGEINT", [](TNRDVariant& v, int r) { v.SetAsInt64(r == 0 ? INT64_MIN : r == 1 ? INT64_MAX : -1); }},
      {"u8", "BYTE", [](TNRDVariant& v, int r) { v.SetAsByte(r == 0 ? 0 : r == 1 ? UINT8_MAX : 1); }},
      {"u16", "WORD", [](TNRDVariant& v, int r) { v.SetAsWord(r == 0 ? 0 : r == 1 ? UINT16_MAX : 1); }},
      {"u32", "CARDINAL", [](TNRDVariant& v, int r) { v.SetAsCardinal(r == 0 ? 0 : r == 1 ? UINT32_MAX : 1); }},
      {"f32", "SINGLE", [](TNRDVariant& v, int r) { v.SetAsSingle(r == 0 ? -FLT_MAX : r == 1 ? FLT_MAX : FLT_TRUE_MIN); }},
      {"f64", "DOUBLE", [](TNRDVariant& v, int r) { v.SetAsDouble(r == 0 ? -DBL_MAX : r == 1 ? DBL_MAX : DBL_TRUE_MIN); }},
      {"cur", "CURRENCY",
       [](TNRDVariant& v, int r) { v.SetAsCurrency(r == 0 ? -922337203685477.0 : r == 1 ? 922337203685477.0 : 0.0001); }},
      {"d", "DATE", [](TNRDVariant& v, int r) { v.SetAsNRDDate(DateTimeOf(r == 1 ? 9999 : 1, r == 1 ? 12 : 1, r == 1 ? 31 : 1, 0).Date); }},
      {"t", "TIME", [](TNRDVariant& v, int r) { v.SetAsNRDTime(r == 0 ? 0 : r == 1 ? 86399999 : 1); }},
      {"dt", "DATETIME",
       [](TNRDVariant& v, int r) { v.SetAsNRDDateTime(r == 1 ? DateTimeOf(9999, 12, 31, 86399999) : DateTimeOf(1, 1, 1, r == 0 ? 0 : 1)); }},
      {"ts", "TIMESTAMP",
       [](TNRDVariant& v, int r) { v.SetAsNRDDateTime(r == 1 ? DateTimeOf(9999, 12, 31, 86399999) : DateTimeOf(1, 1, 1, r == 0 ? 0 : 1)); }},
      {"b", "BOOLEAN", [](TNRDVariant& v, int r) { v.SetAsBoolean(r == 1); }},
      {"s", "VARCHAR(255)", [&](TNRDVariant& v, int r) { v.SetAsAnsiString(r == 1 ? longText : "'"); }},
      {"w", "WIDESTRING(4)", [](TNRDVariant& v, int r) { v.SetAsWideString(r == 1 ? u"\uFFFF\U0001F511\u5BC6" : u"\u0001"); }},
      {"bl", "BLOB", [&](TNRDVariant& v, int r) {
         const std::string bytes = r == 1 ? allBytes : std::string(1, '\0');
         v.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), bftBlob, true);
       }},
  };
  Database("Family", file_).Open();
  std::string create = "CREATE TABLE X (id INTEGER, "
                       "lim LARGEINT DEFAULT -9223372036854775808 MINVALUE -9223372036854775808 "
                       "MAXVALUE 9223372036854775807";
  for (const Column& c : columns) create += std::string(", ") + c.name + " " + c.type;
  create += ")";
  {
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    q.SetSQL(create);
    q.ExecSQL();
  }
  {
    TNRDTable x(nullptr);
    x.SetDatabaseName("Family");
    x.SetTableName("X");
    x.Open();
    for (int row = 0; row < 4; ++row) {
      x.Append();
      TNRDVariant id(bftSignedInt32);
      id.SetAsInteger(row);
      x.Fields(0).SetValue(id);
      if (row < 3) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
          TNRDVariant v(FieldTypeToBaseType(x.Fields(static_cast<std::int32_t>(i) + 2).DataType()));
          columns[i].set(v, row);
          x.Fields(static_cast<std::int32_t>(i) + 2).SetValue(v);
        }
      }
      x.Post();  // the last row: the default of lim, NULL elsewhere
    }
  }
  const std::vector<std::string> before = StoredValues("Family");
  ASSERT_EQ(before.size(), 4 * (columns.size() + 2));
  EXPECT_EQ(before[5], "0 i64: LARGEINT 0000000000000080");  // the least LARGEINT, little-endian
  EXPECT_EQ(before[1], "0 lim: LARGEINT 0000000000000080");  // and its default

  auto x = Table("Family", "X");
  x->ExportToSqlOptions().Data = true;
  const std::string script = x->ExportToSQL();
  const std::string scriptFile = (dir_ / "x.sql").string();
  std::ofstream(scriptFile, std::ios::binary) << script;
  const std::string fresh = (dir_ / "fresh.at4").string();
  const ToolRun load = RunTool(NRD_SQL_PATH, "'" + fresh + "' --create < '" + scriptFile + "'");
  ASSERT_EQ(load.code, 0) << load.out << "\n" << script;
  Database("Fresh", fresh, false).Open();
  EXPECT_EQ(StoredValues("Fresh"), before) << script;

  // The script over its own database (DROP TABLE first) leaves the same table.
  dbs_.front()->Close();
  const ToolRun again = RunTool(NRD_SQL_PATH, "'" + file_ + "' < '" + scriptFile + "'");
  ASSERT_EQ(again.code, 0) << again.out;
  dbs_.front()->Open();
  EXPECT_EQ(StoredValues("Family"), before);
}

// The least LARGEINT reads back as itself wherever a literal stands, and one less is refused.
TEST_F(SqlScriptExtremes, TheLeastLargeintLiteralReadsBackAsItself) {
  const ToolRun r = RunTool(NRD_SQL_PATH, "MEMORY 'CREATE TABLE m (v LARGEINT)' "
                                          "'INSERT INTO m VALUES (-9223372036854775808)' "
                                          "'INSERT INTO m VALUES (-00009223372036854775808 + 1)' "
                                          "'SELECT v, -9223372036854775808 FROM m' ");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("-9223372036854775808\t-9223372036854775808\n-9223372036854775807\t-9223372036854775808\n"),
            std::string::npos)
      << r.out;
  for (const char* refused : {"9223372036854775808", "-9223372036854775809"}) {
    const ToolRun past = RunTool(NRD_SQL_PATH, std::string("MEMORY 'CREATE TABLE m (v LARGEINT)' 'INSERT INTO m VALUES (") +
                                                   refused + ")'");
    EXPECT_EQ(past.code, 1) << refused << "\n" << past.out;
    EXPECT_NE(past.out.find("error 30508"), std::string::npos) << refused << "\n" << past.out;
  }
}
