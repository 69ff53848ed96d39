// nrd-check's headless maintenance run as a separate process on a real file: what it says, the
// exit code of the check afterwards, and the file it leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "ComponentsFixture.h"
#include "ToolRun.h"
#include "FileSound.h"
#include "engine/components/NRDQuery.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "tests/support/ForkedChildren.h"

using namespace nrd;

namespace {

ToolRun NrdCheck(const std::string& args) { return RunTool(NRD_CHECK_PATH, args); }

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

// Creates table T (id INTEGER, s CHAR(20)) in database "Family" and appends `rows` records of
// id 0.. and text "x".
void CreateTableT(int rows) {
  TNRDTable t(nullptr);
  t.SetDatabaseName("Family");
  t.SetTableName("T");
  t.FieldDefs().Add("id", ftInteger);
  t.FieldDefs().Add("s", ftString, 20);
  t.CreateTable();
  t.Open();
  for (int i = 0; i < rows; ++i) t.AppendRecord({IntValue(i), TextValue("x")});
}

// The number of records of table T in database "Family".
std::int64_t RecordsOfT() {
  TNRDTable t(nullptr);
  t.SetDatabaseName("Family");
  t.SetTableName("T");
  t.Open();
  return t.RecordCount();
}

}  // namespace

TEST_F(NrdCheckTool, MaintenanceThenTheCheck) {
  TNRDDatabase& db = Database("Family", file_);
  CreateTableT(20);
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
// that stores one (BLOB types take none): --repair and --compact copy every row with every value,
// and the check after them finds the file sound.
TEST_F(NrdCheckTool, RepairAndCompactionKeepEveryRowOfTablesWithDefaults) {
  TNRDDatabase& db = Database("Family", file_);
  const std::vector<std::string> columns = {
      "DATE DEFAULT CURRENT_DATE",   "TIME DEFAULT CURRENT_TIME",     "TIMESTAMP DEFAULT CURRENT_TIMESTAMP",
      "TIMESTAMP DEFAULT NOW",       "DATE DEFAULT '2020-01-02'",     "TIME DEFAULT '23:59:59'",
      "DATETIME DEFAULT '9999-12-31 23:59:59'",                       "TIMESTAMP DEFAULT '0001-01-01 00:00:01'",
      "INTEGER DEFAULT 7",           "SMALLINT DEFAULT 3",            "SHORTINT DEFAULT -128",
      "LARGEINT DEFAULT -4",         "WORD DEFAULT 2",                "BYTE DEFAULT 255",
      "CARDINAL DEFAULT 2147483647", "FLOAT DEFAULT 2.5",             "DOUBLE DEFAULT -0.1",
      "SINGLE DEFAULT 1.25",         "EXTENDED DEFAULT 1e300",        "CURRENCY DEFAULT 1.5",
      "VARCHAR(10) DEFAULT 'abc'",   "CHAR(5) DEFAULT 'x'",           "WIDESTRING(5) DEFAULT 'w'",
      "WIDECHAR(3) DEFAULT 'yz'",    "BOOLEAN DEFAULT TRUE",          "LOGICAL DEFAULT FALSE"};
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
    for (std::size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(after[i], before[i]) << args << ": " << columns[i];
    if (first.empty()) {
      first = after;
    } else {
      EXPECT_EQ(after, first) << args;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(file_ + ".bak")) << "nothing was skipped";
}

// A repair that has to leave records out (a record page damaged on disk) says so in its last line,
// after the check's verdict on the repaired file, and exits non-zero; the original stays under the
// first free backup name, which the line names: a "<file>.bak" of the user's is left as it was.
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
  std::ofstream(file_ + ".bak") << "the user's own";
  const ToolRun r = NrdCheck("'" + file_ + "' --repair");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(LastLine(r.out).rfind("repair incomplete: ", 0), 0u) << r.out;
  EXPECT_EQ(LastLine(r.out).substr(LastLine(r.out).size() - (file_.size() + 7)), " " + file_ + ".2.bak") << r.out;
  EXPECT_NE(r.out.find("skipped:\n"), std::string::npos) << r.out;
  EXPECT_EQ(std::filesystem::file_size(file_ + ".2.bak"), bytes.size());
  std::ifstream user(file_ + ".bak");
  std::string line;
  std::getline(user, line);
  EXPECT_EQ(line, "the user's own");
  // The repaired file itself is sound: the tool's verdict on it, the line before the last, says
  // so, and a check of it in this process, without maintenance, passes.
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  EXPECT_EQ(LastLine(out.substr(0, out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n'))), "ok") << r.out;
  EXPECT_TRUE(FileSound(file_, ""));
}

namespace {

// A writer in a process of its own that commits one record per transaction on the file and holds
// it open between the commits: it appends `first` records, reporting each on `acks`, and tells
// AtLatch(). Latched, it then waits until Release() before appending `rest` more: the test so
// places its maintenance exactly between two of the writer's commits, with no timing involved.
// Not latched, it goes on appending at once until Release() or `rest` more records.
class LatchedWriter {
 public:
  LatchedWriter(const std::string& file, const std::string& acks, int first, int rest, bool latched = true) {
    forkedchildren::Start(child_, [file, acks, first, rest, latched] {
      const auto child = ChildProcessDatabase("Writer", file);
      TNRDTable t(nullptr);
      t.SetDatabaseName("Writer");
      t.SetTableName("T");
      t.Open();
      std::ofstream out(acks);
      if (!latched) ::fcntl(forkedchildren::gHear, F_SETFL, O_NONBLOCK);
      for (int i = 0; i < first + rest; ++i) {
        char answer = 0;
        if (i == first) {
          forkedchildren::Say('r');
          if (latched && forkedchildren::Hear() == 0) ::_exit(3);  // the test is done with it
        } else if (i > first && !latched && ::read(forkedchildren::gHear, &answer, 1) >= 0) {
          break;  // released (or the test is gone)
        }
        t.AppendRecord({IntValue(10000 + i), TextValue("w")});
        out << i << std::endl;
      }
    });
  }
  ~LatchedWriter() { Wait(); }
  bool Started() const { return child_.pid > 0; }
  // Waits until the writer has committed its first records and holds the file between commits.
  bool AtLatch() { return forkedchildren::Next(child_) == 'r'; }
  void Release() {
    const char c = 'g';
    if (::write(child_.toChild, &c, 1) != 1) {
    }
  }
  // The writer's exit code (-1 when it did not exit on its own), waited for within the bound.
  int Wait() { return forkedchildren::Stop(child_); }

 private:
  forkedchildren::Child child_;
};

// Whether another process holds the file still (its header lock) just now: a probe that does not
// wait.
bool HeldByAnother(const std::string& file) {
  TNRDDiskPageManager probe;
  probe.SetLockRetry(1, 0);
  try {
    bool readOnly = true, repairNeeded = false, multiUser = false;
    probe.OpenDatabase(file, TNRDPassword{}, readOnly, repairNeeded, false, multiUser);
  } catch (const ENRDException& e) {
    if (IsLockConflict(e.NativeError)) return true;
    throw;
  }
  const bool held = !probe.HoldFileStill(1, 0);
  if (!held) probe.UnlockDBHeader();
  probe.CloseDatabase();
  return held;
}

int Lines(const std::string& name) {
  std::ifstream in(name);
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

// A process commits beside the tool all the while: whatever moment the tool meets the file at, it
// ends with 0 or 2 (never an uncaught exception, never "damaged" of the sound file), and no row the
// writer was told it stored is missing afterwards. First three checks are stopped where a writer's
// commit would change what they read: between the open and the hold on the file (what the open read
// is then out of date: the check reads it again once it holds the file), and twice between the index
// and the table check, where the check holds the file, so that the writer's 20 commits come after
// its verdict. Each says ok.
TEST_F(NrdCheckTool, BesideACommittingProcessEndsWithItsOwnCode) {
  TNRDDatabase& db = Database("Family", file_);
  CreateTableT(50);
  db.Close();
  for (const char* point : {"open", "tables", "tables"}) {
    SCOPED_TRACE(point);
    const std::string roundAcks = (dir_ / "round").string();
    LatchedWriter writer(file_, roundAcks, 0, 20);
    ASSERT_TRUE(writer.Started());
    ASSERT_TRUE(writer.AtLatch());
    bool committedMeanwhile = false;
    const ToolRun r = RunCheckStoppedAt(NRD_CHECK_PATH, file_, point, [&] {
      // The writer commits now when it can: when the check does not hold the file. (While it
      // does, the writer's commits would wait for the check, so they come after it.)
      if (!HeldByAnother(file_)) {
        writer.Release();
        EXPECT_EQ(writer.Wait(), 0);
        committedMeanwhile = true;
      }
    });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(LastLine(r.out), "ok") << r.out;
    if (!committedMeanwhile) {
      writer.Release();
      EXPECT_EQ(writer.Wait(), 0);
    }
    EXPECT_EQ(std::string(point) == "open", committedMeanwhile) << "the check holds the file from its first read on";
    EXPECT_EQ(Lines(roundAcks), 20);
  }
  const std::string acks = (dir_ / "acks").string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The writer: one commit per record, each acknowledged on a line of its own.
    int code = 0;
    try {
      const auto child = ChildProcessDatabase("Writer", file_);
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
    // The file is sound all the while: the check either sees it (ok) or finds it busy, never damaged.
    EXPECT_TRUE(r.code == 0 || r.code == 2) << "exit " << r.code << "\n" << r.out;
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
  EXPECT_EQ(RecordsOfT(), 50 + 3 * 20 + acknowledged);
}

// A process commits record after record beside nrd-check's maintenance: every run is refused with
// "in use" (the writer holds the file all the while, wherever its commit stands when the tool
// comes), and no record the writer was told it stored is missing afterwards. The runs go on until
// the writer has committed during four of them, or 40 runs.
TEST_F(NrdCheckTool, MaintenanceBesideACommittingProcessIsRefusedAndLosesNothing) {
  TNRDDatabase& db = Database("Family", file_);
  CreateTableT(50);
  db.Close();
  const std::string acks = (dir_ / "acks").string();
  const std::vector<std::string> args = {" --repair", " --compact", " --repair --compact", " --set-password pw"};
  LatchedWriter writer(file_, acks, 1, 1000000, false);
  ASSERT_TRUE(writer.Started());
  ASSERT_TRUE(writer.AtLatch());
  int runs = 0, duringCommits = 0;
  for (; runs < 40 && duringCommits < 4; ++runs) {
    const int before = Lines(acks);
    const ToolRun r = NrdCheck("'" + file_ + "'" + args[static_cast<std::size_t>(runs) % args.size()]);
    if (Lines(acks) > before) ++duringCommits;
    EXPECT_EQ(r.code, 2) << args[static_cast<std::size_t>(runs) % args.size()] << "\n" << r.out;
    EXPECT_NE(r.out.find("is in use"), std::string::npos) << r.out;
  }
  writer.Release();
  ASSERT_EQ(writer.Wait(), 0);
  std::printf("%d maintenance runs, %d of them while the writer committed\n", runs, duringCommits);
  const int acknowledged = Lines(acks);
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(file_ + ".bak"));
  EXPECT_EQ(RecordsOfT(), 50 + acknowledged);
}

// Another process has the file open and commits record by record: every maintenance, through
// nrd-check or a database component of this process, is refused with "in use" while it does, and
// leaves the file alone; every record the writer was told it stored, before and after the
// refused maintenance, is in the file afterwards. (Maintenance used to take the file read-only
// after its first look had found the other opener, and a read-only open held nothing: the
// writer's later records went to the file the maintenance had just replaced.)
TEST_F(NrdCheckTool, MaintenanceIsRefusedBetweenTheCommitsOfAnotherProcess) {
  TNRDDatabase& db = Database("Family", file_);
  CreateTableT(20);
  db.Close();
  const std::string f = "'" + file_ + "'";
  const std::string acks = (dir_ / "acks").string();
  struct Attempt {
    std::string name;
    std::function<std::string()> run;  // what it said, empty when it went through
  };
  auto tool = [&](const std::string& args) {
    return [&, args] {
      const ToolRun r = NrdCheck(f + args);
      return r.code == 2 ? r.out : "exit " + std::to_string(r.code) + ": " + r.out;
    };
  };
  auto component = [&](const std::function<void()>& call) {
    return [&, call]() -> std::string {
      try {
        call();
      } catch (const std::exception& e) {
        return e.what();
      }
      return {};
    };
  };
  const std::vector<Attempt> attempts = {
      {"nrd-check --repair", tool(" --repair")},
      {"nrd-check --compact", tool(" --compact")},
      {"nrd-check --set-password", tool(" --set-password pw")},
      {"nrd-check --repair --compact", tool(" --repair --compact")},
      {"CompactDatabase", component([&] { db.CompactDatabase(); })},
      {"RepairDatabase", component([&] {
         const std::string log = db.RepairDatabase();
         if (!log.empty()) throw std::runtime_error(log);
       })},
      {"ChangePassword", component([&] {
         const std::string log = db.ChangePassword("pw");
         if (!log.empty()) throw std::runtime_error(log);
       })},
  };
  int expected = 20;
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.name);
    LatchedWriter writer(file_, acks, 3, 5);
    ASSERT_TRUE(writer.Started());
    ASSERT_TRUE(writer.AtLatch());
    const std::string said = a.run();
    EXPECT_NE(said.find("is in use"), std::string::npos) << said;
    EXPECT_EQ(db.Password(), "");
    writer.Release();
    ASSERT_EQ(writer.Wait(), 0);
    EXPECT_EQ(Lines(acks), 8);
    expected += Lines(acks);
    db.Close();
    EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(file_ + ".bak"));
    TNRDTable t(nullptr);
    t.SetDatabaseName("Family");
    t.SetTableName("T");
    t.Open();
    EXPECT_EQ(t.RecordCount(), expected);
    t.Close();
    db.Close();
  }
  // Alone with the file, the same maintenance goes through and keeps every record.
  const ToolRun r = NrdCheck(f + " --repair --compact");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(RecordsOfT(), expected);
}
