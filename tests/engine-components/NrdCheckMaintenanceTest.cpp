// nrd-check's headless maintenance run as a separate process on a real file: what it says, the
// exit code of the check afterwards, and the file it leaves.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ComponentsFixture.h"
#include "engine/components/NRDQuery.h"

using namespace nrd;

namespace {

struct ToolRun {
  int code;
  std::string out;
};

ToolRun NrdCheck(const std::string& args) {
  const std::string cmd = std::string(NRD_CHECK_PATH) + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

using NrdCheckTool = ComponentsTest;

// The last line of a tool's output.
std::string LastLine(std::string out) {
  while (!out.empty() && out.back() == '\n') out.pop_back();
  const std::size_t at = out.rfind('\n');
  return at == std::string::npos ? out : out.substr(at + 1);
}

void RunSQL(const std::string& sql) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName("Family");
  q.SetSQL(sql);
  q.ExecSQL();
}

// The records of each table, in their order, "NULL" for NULL.
std::vector<std::string> Dumps(const std::vector<std::string>& tables) {
  std::vector<std::string> dumps;
  for (const std::string& name : tables) {
    TNRDTable t(nullptr);
    t.SetDatabaseName("Family");
    t.SetTableName(name);
    t.Open();
    std::string out;
    for (t.First(); !t.Eof(); t.Next()) {
      for (std::int32_t i = 0; i < t.FieldCount(); ++i)
        out += (i ? "|" : "") + (t.Fields(i).IsNull() ? std::string("NULL") : t.Fields(i).AsString());
      out += "\n";
    }
    dumps.push_back(out);
  }
  return dumps;
}

}  // namespace

TEST_F(NrdCheckTool, MaintenanceThenTheCheck) {
  TNRDDatabase& db = Database("Family", file_);
  {
    TNRDTable t(nullptr);
    t.SetDatabaseName("Family");
    t.SetTableName("T");
    t.FieldDefs().Add("id", ftInteger);
    t.FieldDefs().Add("s", ftString, 20);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 20; ++i) t.AppendRecord({IntValue(i), TextValue("x")});
  }
  db.Close();
  const std::string f = "'" + file_ + "'";

  struct Case {
    std::string args;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {f + " --compact", 0, "compacted: "},
      {f + " --repair", 0, "repaired: nothing skipped"},
      {f + " --set-password pw", 0, "password set"},
      {f, 2, "incorrect password"},
      {f + " --password wrong --compact", 2, "incorrect password"},
      {f + " --password pw", 0, "ok"},
      {f + " --password pw --set-password ''", 0, "password removed"},
      {f, 0, "ok"},
      {"'" + (dir_ / "missing.at4").string() + "' --compact", 2, "does not exist"},
  };
  for (const Case& c : cases) {
    const ToolRun r = NrdCheck(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
}


// Columns whose defaults are expressions (CURRENT_DATE and the like) or plain values of every type
// that stores one: --repair and --compact copy every row with every value, and the check after
// them finds the file sound. FLOAT, SINGLE and EXTENDED are left out: a row that takes their
// default cannot be inserted at all (30051).
TEST_F(NrdCheckTool, RepairAndCompactionKeepEveryRowOfTablesWithDefaults) {
  TNRDDatabase& db = Database("Family", file_);
  const std::vector<std::string> columns = {
      "DATE DEFAULT CURRENT_DATE", "TIME DEFAULT CURRENT_TIME", "TIMESTAMP DEFAULT CURRENT_TIMESTAMP",
      "TIMESTAMP DEFAULT NOW",     "DATE DEFAULT '2020-01-02'", "INTEGER DEFAULT 7",
      "SMALLINT DEFAULT 3",        "LARGEINT DEFAULT -4",       "WORD DEFAULT 2",
      "CURRENCY DEFAULT 1.5",      "VARCHAR(10) DEFAULT 'abc'", "CHAR(5) DEFAULT 'x'",
      "WIDESTRING(5) DEFAULT 'w'", "BOOLEAN DEFAULT TRUE",      "LOGICAL DEFAULT FALSE"};
  std::vector<std::string> tables;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    tables.push_back("T" + std::to_string(i));
    RunSQL("CREATE TABLE " + tables.back() + " (ID INTEGER, V " + columns[i] + ")");
    for (int id = 1; id <= 5; ++id) RunSQL("INSERT INTO " + tables.back() + " (ID) VALUES (" + std::to_string(id) + ")");
  }
  const std::vector<std::string> before = Dumps(tables);
  db.Close();
  for (std::size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(std::count(before[i].begin(), before[i].end(), '\n'), 5) << columns[i];
    EXPECT_EQ(before[i].find("NULL"), std::string::npos) << columns[i] << "\n" << before[i];
  }
  const std::string f = "'" + file_ + "'";
  std::vector<std::string> first;
  for (const std::string& args : {f + " --repair", f + " --compact", f + " --repair --compact"}) {
    const ToolRun r = NrdCheck(args);
    EXPECT_EQ(r.code, 0) << args << "\n" << r.out;
    EXPECT_EQ(LastLine(r.out), "ok") << args << "\n" << r.out;
    const std::vector<std::string> after = Dumps(tables);
    db.Close();
    // The process that wrote a TIME value reads it back finer than the file keeps it (to about
    // 40 ms): that column is compared between the maintained files only.
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (columns[i].rfind("TIME ", 0) != 0) {
        EXPECT_EQ(after[i], before[i]) << args << ": " << columns[i];
      }
    }
    if (first.empty()) {
      first = after;
    } else {
      EXPECT_EQ(after, first) << args;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(file_ + ".bak")) << "nothing was skipped";
}

// A repair that has to leave records out (a record page damaged on disk) says so in its last line,
// after the check's verdict on the repaired file, and exits non-zero; the original stays as .bak.
TEST_F(NrdCheckTool, ARepairThatSkipsRecordsEndsSayingSoAndFails) {
  TNRDDatabase& db = Database("Family", file_);
  {
    TNRDTable t(nullptr);
    t.SetDatabaseName("Family");
    t.SetTableName("T");
    t.FieldDefs().Add("id", ftInteger);
    t.FieldDefs().Add("s", ftString, 20);
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= 200; ++i) t.AppendRecord({IntValue(i), TextValue("row " + std::to_string(i))});
  }
  db.Close();
  std::string bytes;
  {
    std::ifstream in(file_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t at = bytes.find("row 150");
  ASSERT_NE(at, std::string::npos);
  const std::size_t page = at / 4096 * 4096;
  for (std::size_t i = page; i < page + 64; ++i) bytes[i] = static_cast<char>(0xA5);
  {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const ToolRun r = NrdCheck("'" + file_ + "' --repair");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(LastLine(r.out).rfind("repair incomplete: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("skipped:\n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(file_ + ".bak"));
  // The repaired file itself is sound: checked again without maintenance, it passes.
  const ToolRun again = NrdCheck("'" + file_ + "'");
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(LastLine(again.out), "ok") << again.out;
}

// A process commits beside the tool all the while: whatever moment the tool meets the file at, it
// ends with its own exit code (never an uncaught exception), and no row the writer was told it
// stored is missing afterwards.
TEST_F(NrdCheckTool, BesideACommittingProcessEndsWithItsOwnCode) {
  TNRDDatabase& db = Database("Family", file_);
  {
    TNRDTable t(nullptr);
    t.SetDatabaseName("Family");
    t.SetTableName("T");
    t.FieldDefs().Add("id", ftInteger);
    t.FieldDefs().Add("s", ftString, 20);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 50; ++i) t.AppendRecord({IntValue(i), TextValue("x")});
  }
  db.Close();
  const std::string acks = (dir_ / "acks").string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The writer: one commit per record, each acknowledged on a line of its own.
    int code = 0;
    try {
      EngineShutdown();
      EngineStartup();
      TNRDDatabase child(nullptr);
      child.SetDatabaseName("Writer");
      child.SetDatabaseFileName(file_);
      child.SetSilentMode(true);
      TNRDTable t(nullptr);
      t.SetDatabaseName("Writer");
      t.SetTableName("T");
      t.Open();
      std::ofstream out(acks);
      for (int i = 1000; i < 1400; ++i) {
        t.AppendRecord({IntValue(i), TextValue("w")});
        out << i << std::endl;
      }
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  int status = 0;
  for (int k = 0; k < 40 && ::waitpid(pid, &status, WNOHANG) == 0; ++k) {
    const ToolRun r = NrdCheck("'" + file_ + "'");
    EXPECT_TRUE(r.code >= 0 && r.code <= 2) << "exit " << r.code << "\n" << r.out;
    if (r.code == 2) {
      EXPECT_FALSE(r.out.empty());
    }
  }
  if (::waitpid(pid, &status, WNOHANG) == 0) ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(acks);
  int acknowledged = 0;
  for (std::string line; std::getline(in, line);) ++acknowledged;
  EXPECT_EQ(acknowledged, 400);
  TNRDTable t(nullptr);
  t.SetDatabaseName("Family");
  t.SetTableName("T");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 50 + acknowledged);
}
