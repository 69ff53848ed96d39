// TIME values are milliseconds since midnight and the file keeps them exactly; every path that reads
// them as a date-time must give them back so: repair and compaction (nrd-check), INSERT .. SELECT,
// the table's SQL script run back through nrd-sql, TOSTRING and nrd-sql's output. Each path is
// tried with every whole second of a day and with a spread of times that have milliseconds.
// (A TIME read as a date-time once became a day 2.1 billion days back, where a double keeps a time
// only to about 40 ms: 10:00:00 came back as 09:59:59.986.)
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ComponentsFixture.h"
#include "ToolRun.h"
#include "engine/components/NRDQuery.h"
#include "engine/components/NRDValues.h"
#include "engine/foundation/NRDVariant.h"

using namespace nrd;

namespace {


std::string LastLine(std::string out) {
  while (!out.empty() && out.back() == '\n') out.pop_back();
  const std::size_t at = out.rfind('\n');
  return at == std::string::npos ? out : out.substr(at + 1);
}

// "" when the two texts are equal, else the first line in which they differ, from each (the texts
// are too long for a test's own diff of them).
std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  auto line = [at](const std::string& s) {
    const std::size_t from = s.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t begin = from == std::string::npos || at == 0 ? 0 : from + 1;
    return s.substr(begin, s.find('\n', begin) - begin);
  };
  return "got \"" + line(got) + "\", want \"" + line(want) + "\"";
}

constexpr std::int32_t kSeconds = 86400;
constexpr std::int32_t kWithMilliseconds = 2000;

// Row id -> its time: ids 0..86399 hold each whole second of the day; ids from 100000 on hold times
// with 1..999 milliseconds in seconds spread over the day.
struct Row {
  std::int32_t id;
  std::int32_t ms;
};
std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (std::int32_t s = 0; s < kSeconds; ++s) rows.push_back({s, s * 1000});
  for (std::int32_t k = 0; k < kWithMilliseconds; ++k) rows.push_back({100000 + k, k * 4337 % kSeconds * 1000 + 1 + k % 999});
  return rows;
}

// "hh:nn:ss", with ".zzz" when there are milliseconds and `withMs`.
std::string Clock(std::int32_t ms, bool withMs = true) {
  char b[32];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
  std::string r = b;
  if (withMs && ms % 1000 != 0) {
    std::snprintf(b, sizeof b, ".%03d", ms % 1000);
    r += b;
  }
  return r;
}

// The stored milliseconds of each row of `table` in database `dbName`, as "id|ms" lines.
std::string StoredTimes(const std::string& dbName, const std::string& table) {
  TNRDTable t(nullptr);
  t.SetDatabaseName(dbName);
  t.SetTableName(table);
  t.Open();
  std::string out;
  TNRDVariant v;
  for (t.First(); !t.Eof(); t.Next()) {
    t.Fields(1).GetValue(v);
    out += t.Fields(0).AsString() + "|" + (v.IsNull() ? std::string("NULL") : std::to_string(v.AsNRDTime())) + "\n";
  }
  return out;
}

std::string ExpectedTimes() {
  std::string out;
  for (const Row& r : Rows()) out += std::to_string(r.id) + "|" + std::to_string(r.ms) + "\n";
  return out;
}

std::string Count(const std::string& dbName, const std::string& sql) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName(dbName);
  q.SetSQL(sql);
  q.Open();
  std::string out;
  for (q.First(); !q.Eof(); q.Next()) out += q.Fields(0).AsString() + "\n";
  return out;
}

void RunSQL(const std::string& dbName, const std::string& sql) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName(dbName);
  q.SetSQL(sql);
  q.ExecSQL();
}

class TimeValues : public ComponentsTest {
 protected:
  // Table A (id INTEGER, tm TIME) in database "Family" with the rows of Rows(), in one commit.
  void MakeTableA() {
    Database("Family", file_).Open();
    RunSQL("Family", "CREATE TABLE A (id INTEGER, tm TIME)");
    TNRDTable a(nullptr);
    a.SetDatabaseName("Family");
    a.SetTableName("A");
    a.Open();
    a.Cursor()->BeginBatchUpdate();
    for (const Row& r : Rows()) a.AppendRecord({IntValue(r.id), DateTimeValue(r.ms / 86400000.0)});
    a.Cursor()->EndBatchUpdate();
  }
};

}  // namespace

// INSERT .. SELECT copies the times as they are, and a search for a time finds its row; nrd-check's
// repair and compaction keep every time, in the copied table too, and the repair skips nothing.
TEST_F(TimeValues, EveryTimeOfADayComesBackThroughInsertSelectRepairAndCompaction) {
  MakeTableA();
  const std::string want = ExpectedTimes();
  ASSERT_EQ(FirstDifference(StoredTimes("Family", "A"), want), "");
  RunSQL("Family", "CREATE TABLE B (id INTEGER, tm TIME)");
  RunSQL("Family", "INSERT INTO B SELECT id, tm FROM A");
  EXPECT_EQ(FirstDifference(StoredTimes("Family", "B"), want), "");
  const std::string find = "SELECT id FROM B WHERE tm = CAST('10:00:00' AS TIME)";
  EXPECT_EQ(Count("Family", find), "36000\n");
  dbs_.back()->Close();

  const std::string f = "'" + file_ + "'";
  for (const std::string& args : {f + " --repair", f + " --compact"}) {
    SCOPED_TRACE(args);
    const ToolRun r = RunTool(NRD_CHECK_PATH, args);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(LastLine(r.out), "ok") << r.out;
    dbs_.back()->Open();
    EXPECT_EQ(FirstDifference(StoredTimes("Family", "A"), want), "");
    EXPECT_EQ(FirstDifference(StoredTimes("Family", "B"), want), "");
    EXPECT_EQ(Count("Family", find), "36000\n");
    dbs_.back()->Close();
  }
  EXPECT_FALSE(std::filesystem::exists(file_ + ".bak")) << "nothing was skipped";
}

// The table's SQL script, run through nrd-sql into a new file, gives every time back; nrd-sql prints
// each time as it is stored, TOSTRING gives its clock time, and TODATE of an hour and minute is that
// minute exactly.
TEST_F(TimeValues, TheScriptExportRunsBackAndNrdSqlPrintsEveryTimeAsStored) {
  MakeTableA();
  auto a = Table("Family", "A");
  a->ExportToSqlOptions().Data = true;
  const std::string script = a->ExportToSQL();
  // Whole seconds in the script's own form; 12:34:56 once came out as 12:34:55.
  EXPECT_NE(script.find("values (45296, ToDate('12:34:56','HH24:NN:SS'));"), std::string::npos);
  EXPECT_NE(script.find("values (100001, CAST('01:12:17.002' AS TIME));"), std::string::npos);
  // Every line of the script's data as the export must write it.
  std::string inserts;
  for (const Row& r : Rows())
    inserts += "INSERT INTO A values (" + std::to_string(r.id) + ", " +
               (r.ms % 1000 == 0 ? "ToDate('" + Clock(r.ms) + "','HH24:NN:SS')" : "CAST('" + Clock(r.ms) + "' AS TIME)") +
               ");\r\n";
  const std::size_t data = script.find("INSERT INTO");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(FirstDifference(script.substr(data), inserts + "\r\n"), "");
  // Run back in one transaction (a commit per row would make the run a matter of minutes).
  const std::string scriptFile = (dir_ / "a.sql").string();
  std::ofstream(scriptFile, std::ios::binary)
      << script.substr(0, data) << "START TRANSACTION;\r\n" << script.substr(data) << "COMMIT;\r\n";

  const std::string fresh = (dir_ / "fresh.at4").string();
  const ToolRun load = RunTool(NRD_SQL_PATH, "'" + fresh + "' --create < '" + scriptFile + "'");
  ASSERT_EQ(load.code, 0) << load.out.substr(0, 2000);
  Database("Fresh", fresh, false).Open();
  EXPECT_EQ(FirstDifference(StoredTimes("Fresh", "A"), ExpectedTimes()), "");
  dbs_.back()->Close();

  const ToolRun shown =
      RunTool(NRD_SQL_PATH, "'" + fresh + "' \"SELECT id, tm, TOSTRING(tm, 'HH24:NN:SS') FROM A\"");
  ASSERT_EQ(shown.code, 0) << shown.out.substr(0, 2000);
  std::string want;
  for (const Row& r : Rows()) want += std::to_string(r.id) + "\t" + Clock(r.ms) + "\t" + Clock(r.ms, false) + "\n";
  const std::size_t header = shown.out.find('\n');
  ASSERT_NE(header, std::string::npos);
  EXPECT_EQ(FirstDifference(shown.out.substr(header + 1), want), "");

  const ToolRun todate = RunTool(NRD_SQL_PATH, "'" + fresh + "' \"SELECT TODATE('13:14', 'HH24:NN'), TIME '13:14:15' FROM A WHERE id = 0\"");
  EXPECT_EQ(todate.code, 0) << todate.out;
  EXPECT_EQ(LastLine(todate.out), "13:14:00\t13:14:15") << todate.out;
}
