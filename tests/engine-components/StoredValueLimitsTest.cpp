// Every value a field holds can be written as an SQL literal and read back: the field setters refuse
// what no literal gives (NaN and the infinities of every floating type and of CURRENCY, dates outside
// years 1 to 9999, times of day past 23:59:59.999) with the codes SQL refuses them with, so the table's
// SQL script export always runs back. Such values were once stored, the export then wrote "NAN" or
// failed, and the script, run over its own database, dropped the table and stopped, leaving it empty.
// A value of that kind that an older file still holds is kept as stored by every maintenance run and
// stops the export before anything is written.
#include "HexBytes.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ComponentsFixture.h"
#include "ToolRun.h"
#include "engine/components/NRDQuery.h"
#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDVariant.h"

using namespace nrd;

namespace {

using StoredValueLimits = ComponentsTest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

int NativeError(const std::function<void()>& f) {
  try {
    f();
  } catch (const ENRDException& e) {
    return e.NativeError;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not an engine error: " << e.what();
    return -1;
  }
  return 0;
}

void Exec(const std::string& db, const std::string& sql) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName(db);
  q.SetSQL(sql);
  q.ExecSQL();
}

// Every stored value of table `table`: per record and field its storage type and bytes.
std::vector<std::string> StoredValues(const std::string& dbName, const std::string& table) {
  TNRDTable t(nullptr);
  t.SetDatabaseName(dbName);
  t.SetTableName(table);
  t.Open();
  std::vector<std::string> out;
  TNRDVariant v;
  for (t.First(); !t.Eof(); t.Next())
    for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
      t.Fields(i).GetValue(v);
      out.push_back(t.Fields(i).FieldName() + ": " +
                    (v.IsNull() ? std::string("NULL") : BaseFieldTypeToSQLName(v.DataType()) + " " + Hex(v.pData(), v.DataSize())));
    }
  return out;
}

// The columns of table V: one of each floating and date or time type.
const char* const kCreateV =
    "CREATE TABLE V (id INTEGER, sg SINGLE, fl FLOAT, db DOUBLE, ex EXTENDED, cu CURRENCY, d DATE, t TIME, "
    "dt DATETIME, ts TIMESTAMP)";

}  // namespace

// Each setter that can carry the value, on each column type that could once store it: refused with
// the code SQL gives (30508 for NaN and the infinities, as an overflowing expression; 30051 for a
// date or time out of range, as a cast), the field left as it was. The record then takes good values,
// and the table's script runs back into a new file with every value as it was.
TEST_F(StoredValueLimits, EverySetterRefusesWhatNoLiteralGivesBack) {
  Database("Family", file_);
  Exec("Family", kCreateV);
  auto v = Table("Family", "V");
  v->Open();

  using Set = std::function<void(TField&)>;
  struct Setter {
    std::string name;
    Set set;
  };
  auto floats = [](double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    const std::string s = text;
    return std::vector<Setter>{
        {"SetAsFloat", [x](TField& f) { f.SetAsFloat(x); }},
        {"SetAsVariant(float)", [x](TField& f) { f.SetAsVariant(FloatValue(x)); }},
        {"SetAsString(" + s + ")", [s](TField& f) { f.SetAsString(s); }},
        {"SetAsWideString(" + s + ")", [s](TField& f) { f.SetAsWideString(std::u16string(s.begin(), s.end())); }},
        {"SetValue(DOUBLE)", [x](TField& f) {
           TNRDVariant value;
           value.SetAsDouble(x);
           f.SetValue(value);
         }},
        {"SetValue(EXTENDED)", [x](TField& f) {
           TNRDVariant value;
           value.SetAsExtended(static_cast<long double>(x));
           f.SetValue(value);
         }},
    };
  };
  // A date-time serial outside years 1 to 9999.
  auto serials = [](double x) {
    return std::vector<Setter>{
        {"SetAsDateTime", [x](TField& f) { f.SetAsDateTime(x); }},
        {"SetAsFloat", [x](TField& f) { f.SetAsFloat(x); }},
        {"SetAsVariant(date)", [x](TField& f) { f.SetAsVariant(DateTimeValue(x)); }},
        {"SetAsVariant(float)", [x](TField& f) { f.SetAsVariant(FloatValue(x)); }},
    };
  };
  // A date-time serial out of range given as an integer (a field reads every number as a serial).
  auto numbers = [](std::int64_t x) {
    return std::vector<Setter>{
        {"SetAsLargeInt", [x](TField& f) { f.SetAsLargeInt(x); }},
        {"SetAsInteger", [x](TField& f) { f.SetAsInteger(static_cast<std::int32_t>(x)); }},
        {"SetAsVariant(int)", [x](TField& f) { f.SetAsVariant(IntValue(x)); }},
    };
  };
  auto engineValue = [](const std::string& name, std::function<void(TNRDVariant&)> make) {
    return std::vector<Setter>{{name, [make](TField& f) {
                                  TNRDVariant value;
                                  make(value);
                                  f.SetValue(value);
                                }}};
  };
  const double year0 = kMinDateTime - 1;   // 0000-12-31
  const double year10000 = kMaxDateTime + 1;  // 10000-01-01
  struct Case {
    std::vector<std::string> columns;
    std::vector<Setter> setters;
    int code;
  };
  std::vector<Case> cases;
  const std::vector<std::string> floatColumns = {"sg", "fl", "db", "ex", "cu"};
  for (const double x : {kNaN, kInf, -kInf}) cases.push_back({floatColumns, floats(x), 30508});
  const std::vector<std::string> dateColumns = {"d", "dt", "ts"};
  for (const double x : {year0, year10000, -1e9}) cases.push_back({dateColumns, serials(x), 30051});
  cases.push_back({{"d"}, numbers(static_cast<std::int64_t>(kMinDateTime) - 1), 30051});  // 0000-12-31
  cases.push_back({{"d"}, numbers(static_cast<std::int64_t>(kMaxDateTime) + 1), 30051});  // 10000-01-01
  cases.push_back({{"d"}, engineValue("SetValue(DATE 0)", [](TNRDVariant& x) { x.SetAsNRDDate(0); }), 30051});
  // (A whole number is midnight to a TIME, always a time of day.)
  cases.push_back({{"t"}, engineValue("SetValue(TIME 24:00)", [](TNRDVariant& x) { x.SetAsNRDTime(86400000); }), 30051});
  cases.push_back({{"t", "dt", "ts"}, engineValue("SetValue(DATETIME 24:00)",
                                                  [](TNRDVariant& x) { x.SetAsNRDDateTime(TNRDDateTime{700000, 86400000}); }),
                   30051});
  cases.push_back({{"d", "dt", "ts"},
                   engineValue("SetValue(DATETIME day 0)", [](TNRDVariant& x) { x.SetAsNRDDateTime(TNRDDateTime{0, 0}); }),
                   30051});
  // A TIME stored into a DATE was once taken for a day number.
  cases.push_back({{"d"}, engineValue("SetValue(TIME 10:00)", [](TNRDVariant& x) { x.SetAsNRDTime(36000000); }), 30051});

  int tried = 0;
  for (const Case& c : cases)
    for (const std::string& column : c.columns)
      for (const Setter& s : c.setters) {
        SCOPED_TRACE(column + " " + s.name);
        v->Append();
        TField& f = *v->FindField(column);
        EXPECT_EQ(NativeError([&] { s.set(f); }), c.code);
        EXPECT_TRUE(f.IsNull()) << f.AsString();
        v->Cancel();
        ++tried;
      }
  EXPECT_GT(tried, 140);
  EXPECT_EQ(v->RecordCount(), 0);

  // The good values next to the refused ones, and a value whose time rounds to the end of its day:
  // it is the next day's midnight, never a time of 24:00.
  v->Append();
  v->FindField("id")->SetAsInteger(1);
  v->FindField("sg")->SetAsFloat(3.4e38);
  v->FindField("fl")->SetAsFloat(-1.7976931348623157e308);
  v->FindField("db")->SetAsString("4.9e-324");
  v->FindField("ex")->SetAsFloat(-0.0);
  v->FindField("cu")->SetAsFloat(-922337203685477.0);
  v->FindField("d")->SetAsDateTime(kMaxDateTime);
  v->FindField("t")->SetAsDateTime(EncodeTime(23, 59, 59, 999));
  v->FindField("dt")->SetAsDateTime(EncodeDate(2020, 1, 1) + 0.99999999999);
  v->FindField("ts")->SetAsDateTime(kMinDateTime);
  v->Post();
  EXPECT_EQ(v->FindField("dt")->AsString(), "2020-01-02 00:00:00");
  v->Close();
  const std::vector<std::string> before = StoredValues("Family", "V");

  auto x = Table("Family", "V");
  x->ExportToSqlOptions().Data = true;
  const std::string script = x->ExportToSQL();
  EXPECT_EQ(script.find("NAN"), std::string::npos) << script;
  const std::string scriptFile = (dir_ / "v.sql").string();
  std::ofstream(scriptFile, std::ios::binary) << script;
  const std::string fresh = (dir_ / "fresh.at4").string();
  const ToolRun load = RunTool(NRD_SQL_PATH, "'" + fresh + "' --create < '" + scriptFile + "'");
  ASSERT_EQ(load.code, 0) << load.out << "\n" << script;
  Database("Fresh", fresh, false).Open();
  EXPECT_EQ(StoredValues("Fresh", "V"), before) << script;
}

namespace {

// Table V with one record (id 1) whose fields hold, written straight into the record as an older
// file may hold them: NaN in the floating fields, a TIME of 24:00:00.000, a DATE of day 0, a
// DATETIME of 9999-12-31 24:00:00.000; and a record (id 2) of the extremes that are kept anyway.
void StoreOldFileValues(TNRDTable& v) {
  auto raw = [&](const char* name, const void* bytes) {
    TField& f = *v.FindField(name);
    v.Cursor()->SetFieldData(f.FieldNo() - 1, bytes, v.ActiveRecordBuffer());
  };
  v.Append();
  v.FindField("id")->SetAsInteger(1);
  // A SINGLE and an EXTENDED are given as a double here.
  const double nan = kNaN;
  const double inf = kInf;
  const std::int32_t day0 = 0;
  const std::int32_t endOfDay = 86400000;
  std::uint8_t endOfLastDay[8];
  TNRDDateTime{3652059, 86400000}.Encode(endOfLastDay);
  raw("sg", &nan);
  raw("fl", &nan);
  raw("db", &inf);
  raw("ex", &nan);
  raw("cu", &nan);
  raw("d", &day0);
  raw("t", &endOfDay);
  raw("dt", &endOfLastDay);
  v.Post();
  v.Append();
  v.FindField("id")->SetAsInteger(2);
  v.FindField("db")->SetAsFloat(-0.0);
  v.FindField("t")->SetAsDateTime(EncodeTime(23, 59, 59, 999));
  v.FindField("ts")->SetAsDateTime(kMaxDateTime);
  v.Post();
}

}  // namespace

// Values an older file may hold, that the setters refuse now: repair, compaction and a password change
// keep each of them byte for byte (a repair once made a TIME of 24:00:00.000 00:00:00 and said ok), and
// the script export refuses them (naming the code) before it writes a byte, so no script that would
// drop the table and stop at that record is ever made.
TEST_F(StoredValueLimits, OldValuesAreKeptByMaintenanceAndStopTheExport) {
  TNRDDatabase& db = Database("Family", file_);
  Exec("Family", kCreateV);
  {
    auto v = Table("Family", "V");
    v->Open();
    StoreOldFileValues(*v);
  }
  const std::vector<std::string> before = StoredValues("Family", "V");
  ASSERT_NE(std::find(before.begin(), before.end(), "t: TIME 005c2605"), before.end()) << "24:00:00.000 is stored";

  const std::string target = (dir_ / "v.sql").string();
  { std::ofstream(target) << "kept"; }
  auto x = Table("Family", "V");
  x->ExportToSqlOptions().Data = true;
  const int code = NativeError([&] { x->ExportToSQL(target); });
  EXPECT_TRUE(code == 30508 || code == 30051) << code;
  std::ifstream in(target);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "kept");
  db.Close();

  const std::string f = "'" + file_ + "'";
  for (const std::string& args : {f + " --repair", f + " --compact", f + " --set-password pw", f + " --password pw --repair",
                                  f + " --password pw --set-password ''"}) {
    const ToolRun r = RunTool(NRD_CHECK_PATH, args);
    EXPECT_EQ(r.code, 0) << args << "\n" << r.out;
    db.SetPassword(args.find("--set-password pw") != std::string::npos || args.find("--password pw --repair") != std::string::npos
                       ? "pw"
                       : "");
    EXPECT_EQ(StoredValues("Family", "V"), before) << args;
    db.Close();
  }
}
