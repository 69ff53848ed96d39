// nrd-sql driven end to end as a separate process: statements as arguments and a script on
// standard input, the output lines, the exit codes, --create, and a script that stops at its first
// error with the earlier statements kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDQuery.h"
#include "engine/components/NRDSession.h"
#include "engine/sql/NRDEngine.h"
#include "engine/sql/expressions/NRDExpressions.h"

namespace {

struct Outcome {
  int exitCode = -1;
  std::string out, err;
};

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// Statements run in this process on the file, opened as nrd-sql opens it (shared with other
// processes), for what a case only prepares or reads back: a run of the tool is a process start,
// and the cases are about the tool's own runs. Gives the rows of the SELECTs among them, the
// columns joined by '|'.
std::vector<std::string> InProcess(const std::string& file, const std::vector<std::string>& statements,
                                   bool create = false) {
  struct Engine {
    Engine() { nrd::EngineStartup(); }
    ~Engine() { nrd::EngineShutdown(); }
  } engine;
  std::vector<std::string> rows;
  nrd::TNRDDatabase db(nullptr);
  db.SetDatabaseName("InProcess");
  db.SetDatabaseFileName(file);
  db.SetMultiUser(true);
  db.SetSilentMode(true);
  if (create) db.CreateDatabase();
  db.Open();
  for (const std::string& text : statements) {
    nrd::TNRDQuery q(nullptr);
    q.SetDatabaseName("InProcess");
    q.SetParamCheck(false);
    q.SetSQL(text);
    if (text.rfind("SELECT", 0) != 0) {
      q.ExecSQL();
      continue;
    }
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (std::int32_t i = 0; i < q.FieldCount(); ++i) row += (i > 0 ? "|" : "") + q.Fields(i).AsString();
      rows.push_back(row);
    }
  }
  db.Close();
  return rows;
}

// Interrupts the tool that stands stopped (NRD_SQL_STOP_AT) and lets it go on: the interrupt goes
// to its main thread, where it stopped, so that it comes at exactly that moment (a signal to the
// process, sent while all of its threads stand still, may be taken by whichever wakes first).
void InterruptStopped(pid_t child) {
  ::syscall(SYS_tgkill, child, child, SIGINT);
  ::kill(child, SIGCONT);
}

class NrdSqlTool : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("trevolan-nrdsql-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "family.at4").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs nrd-sql with the arguments, `script` on its standard input.
  Outcome Run(const std::vector<std::string>& args, const std::string& script = "") {
    const auto in = dir_ / "in.sql", out = dir_ / "out.txt", err = dir_ / "err.txt";
    std::ofstream(in, std::ios::binary) << script;
    std::string cmd = Quote(NRD_SQL_PATH);
    for (const std::string& a : args) cmd += " " + Quote(a);
    cmd += " <" + Quote(in.string()) + " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    const int status = std::system(cmd.c_str());
    Outcome o;
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = Slurp(out);
    o.err = Slurp(err);
    return o;
  }

  std::filesystem::path dir_;
  std::string file_;
};

TEST_F(NrdSqlTool, StatementsAsArguments) {
  Outcome o = Run({file_, "--create", "CREATE TABLE t (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))",
                   "INSERT INTO t VALUES (1, 'a'), (2, 'b')"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, "rows 0\nrows 2\n");
  EXPECT_EQ(o.err, "");
  // The file stays: a second run works on the same table.
  o = Run({file_, "INSERT INTO t (id) VALUES (3); INSERT INTO t (id) VALUES (4)"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, "rows 1\nrows 1\n");
}

TEST_F(NrdSqlTool, ScriptStopsAtItsFirstError) {
  Outcome o = Run({file_, "--create"},
                  "CREATE TABLE t (id INTEGER NOT NULL, PRIMARY KEY (id));\n"
                  "-- a comment between statements\n"
                  "INSERT INTO t VALUES (1);\n"
                  "START TRANSACTION; INSERT INTO t VALUES (2); COMMIT;\n"
                  "INSERT INTO t VALUES (1);\n"
                  "INSERT INTO t VALUES (5);\n");
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.out, "rows 0\nrows 1\nrows 0\nrows 1\nrows 0\n");
  EXPECT_NE(o.err.find("30319"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("Duplicate"), std::string::npos) << o.err;
  // What ran before the error is in the file; what came after it is not.
  o = Run({file_, "INSERT INTO t VALUES (2)", "INSERT INTO t VALUES (5)"});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(InProcess(file_, {"SELECT id FROM t ORDER BY id"}), (std::vector<std::string>{"1", "2"}));
}

TEST_F(NrdSqlTool, AnOpenTransactionDiesWithTheProcess) {
  Outcome o = Run({file_, "--create"}, "CREATE TABLE t (id INTEGER NOT NULL, PRIMARY KEY (id)); START TRANSACTION; "
                                        "INSERT INTO t VALUES (7); INSERT INTO t VALUES (7)");
  EXPECT_EQ(o.exitCode, 1);
  // The row of the unfinished transaction was not kept.
  EXPECT_EQ(InProcess(file_, {"SELECT id FROM t"}), std::vector<std::string>{});
}

TEST_F(NrdSqlTool, FilesUsageAndMemory) {
  Outcome o = Run({file_, "CREATE TABLE t (a INTEGER)"});
  EXPECT_EQ(o.exitCode, 1);  // no such file without --create
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_NE(o.err.find("does not exist"), std::string::npos) << o.err;
  o = Run({});
  EXPECT_EQ(o.exitCode, 2);
  o = Run({file_, "--password"});
  EXPECT_EQ(o.exitCode, 2);
  // Help, and an option where the file belongs, give the usage (the latter as a usage error), not an
  // attempt to open a file of that name.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {file_, "--help"}, {"--create", file_, "SELECT 1"}}) {
    o = Run(args);
    EXPECT_EQ(o.exitCode, args[0] == "--create" ? 2 : 0) << args[0];
    EXPECT_EQ(o.err.rfind("usage: nrd-sql FILE", 0), 0u) << o.err;
  }
  EXPECT_FALSE(std::filesystem::exists(file_));
  o = Run({"MEMORY", "CREATE TABLE m (a INTEGER)", "INSERT INTO m VALUES (1), (2), (3)"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, "rows 0\nrows 3\n");
  // A script of nothing but comments runs nothing.
  o = Run({file_, "--create"}, "  -- nothing\n");
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, "");
  o = Run({file_, "CREATE TABLE"});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.err.find("30249"), std::string::npos) << o.err;
  // A password protects a new file; the wrong one is refused.
  const std::string locked = (dir_ / "locked.at4").string();
  o = Run({locked, "--create", "--password", "secret", "CREATE TABLE t (a INTEGER)"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  o = Run({locked, "--password", "wrong", "INSERT INTO t VALUES (1)"});
  EXPECT_EQ(o.exitCode, 1);
  o = Run({locked, "--password", "secret", "INSERT INTO t VALUES (1)"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
}

// Every failure reads "error NNNNN: message": the engine's code, also where the error came from a
// record operation ("-8" was printed) or from a conversion of the parser ("error: stoi").
TEST_F(NrdSqlTool, EveryFailureCarriesItsCode) {
  InProcess(file_, {"CREATE TABLE t (id INTEGER NOT NULL, PRIMARY KEY (id))", "INSERT INTO t VALUES (1)"}, true);
  Outcome o;
  struct Case {
    const char* sql;
    const char* code;
  };
  const std::vector<Case> cases{
      {"SELECT TOP 9999999999 * FROM t", "30158"},
      {"SELECT TOP 1, 99999999999 * FROM t", "30159"},
      {"INSERT INTO t VALUES (1)", "30319"},
      {"INSERT INTO t VALUES (2), (1)", "30319"},
      {"SELECT * FROM nosuch", "10303"},
  };
  const std::regex shape("^error [0-9]{5}: [^\n]+\n$");
  for (const Case& c : cases) {
    o = Run({file_, c.sql});
    EXPECT_EQ(o.exitCode, 1) << c.sql;
    EXPECT_TRUE(std::regex_match(o.err, shape)) << c.sql << ": " << o.err;
    EXPECT_EQ(o.err.rfind(std::string("error ") + c.code + ":", 0), 0u) << c.sql << ": " << o.err;
  }
  // The row before the failing one stayed, as when each row is written by itself.
  EXPECT_EQ(InProcess(file_, {"SELECT id FROM t ORDER BY id"}), (std::vector<std::string>{"1", "2"}));
}

// Statements end at a ';' as the engine's lexer sees them: not inside quotes, brackets or comments.
TEST_F(NrdSqlTool, StatementsEndWhereTheLexerEndsThem) {
  Outcome o = Run({file_, "--create"},
                  "CREATE TABLE [a;b] (v VARCHAR(20));\n"
                  "INSERT INTO [a;b] VALUES ('x;y'); /* ; */ INSERT INTO [a;b] VALUES ('it''s;');\n"
                  "-- INSERT INTO [a;b] VALUES ('never');\n"
                  "INSERT INTO [a;b] VALUES (\"q;--\")\n"
                  ";SELECT v FROM [a;b] ORDER BY v;;  \n");
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, "rows 0\nrows 1\nrows 1\nrows 1\nv\nit's;\nq;--\nx;y\n");
}

// A script longer than what is read at a time: statements, quoted texts and comments that cross
// the boundaries of the pieces end where they end, and an error far into it names its own line.
TEST_F(NrdSqlTool, ALongScriptIsReadInPieces) {
  const int rows = 2000;
  std::string script = "CREATE TABLE t (id INTEGER, v VARCHAR(80));\nSTART TRANSACTION;\n";
  long long sum = 0;
  for (int i = 0; i < rows; ++i) {
    // Lines of varying length, so that every kind of text meets a boundary somewhere.
    script += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'a;b''" +
              std::string(static_cast<std::size_t>(i % 37), 'x') + "'); /* ; " +
              std::string(static_cast<std::size_t>(i % 61), 'c') + " */ -- ;" +
              std::string(static_cast<std::size_t>(i % 53), 'd') + "\n";
    sum += i;
  }
  ASSERT_GT(script.size(), std::size_t{3} << 16);
  Outcome o = Run({file_, "--create"}, script + "COMMIT; SELECT COUNT(*) AS n, SUM(id) AS s, MIN(v) AS v FROM t;\n");
  EXPECT_EQ(o.exitCode, 0) << o.err;
  std::string want = "rows 0\nrows 0\n";
  for (int i = 0; i < rows; ++i) want += "rows 1\n";
  want += "rows 0\nn\ts\tv\n" + std::to_string(rows) + "\t" + std::to_string(sum) + "\ta;b'\n";
  EXPECT_EQ(o.out, want);
  // Lines 1 and 2 create the table and start the transaction, line i + 3 inserts row i: a
  // character the code page lacks on the line after the last insert's.
  std::filesystem::remove(file_);
  o = Run({file_, "--create"}, script + "INSERT INTO t VALUES (-1,\n'\xE6\x97\xA5');\n");
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.err.rfind("error 20343: ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("line " + std::to_string(rows + 4)), std::string::npos) << o.err;
}

// A script is read as it comes: its first statement runs while the rest has not been written yet
// (the whole input was read before anything ran).
TEST_F(NrdSqlTool, AScriptRunsAsItIsRead) {
  InProcess(file_, {"CREATE TABLE t (id INTEGER)"}, true);
  const std::string cmd = Quote(NRD_SQL_PATH) + " " + Quote(file_) + " >/dev/null 2>&1";
  FILE* feed = ::popen(cmd.c_str(), "w");
  ASSERT_NE(feed, nullptr);
  std::fputs("INSERT INTO t VALUES (1);\n", feed);
  std::fflush(feed);
  // Bounded only so that a failure ends: the row is there as soon as the statement ran.
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    seen = InProcess(file_, {"SELECT COUNT(*) AS n FROM t"}) == std::vector<std::string>{"1"};
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fputs("INSERT INTO t VALUES (2);\n", feed);
  EXPECT_EQ(::pclose(feed), 0);
  EXPECT_TRUE(seen);
  EXPECT_EQ(InProcess(file_, {"SELECT COUNT(*) AS n FROM t"}), std::vector<std::string>{"2"});
}

// Another process's open transaction holds the table: the statements wait for its locks and run
// once it committed. A second connection was read-only ("Cannot modify a read-only dataset",
// without a code); after its lock rounds a statement fails with the lock error and its code. The
// holder commits once nrd-sql stands stopped in its first statement's wait (its stop seam), so the
// commit lands inside that wait however slowly either process runs.
TEST_F(NrdSqlTool, AnotherProcesssTransactionIsWaitedFor) {
  InProcess(file_, {"CREATE TABLE t (id INTEGER NOT NULL, v INTEGER, PRIMARY KEY (id))",
                    "INSERT INTO t VALUES (1, 1), (2, 2)"},
            true);
  nrd::EngineStartup();
  Outcome o;
  {
    nrd::TNRDDatabase db(nullptr);
    db.SetDatabaseName("Holder");
    db.SetDatabaseFileName(file_);
    db.SetMultiUser(true);
    db.SetSilentMode(true);
    db.Open();
    db.StartTransaction();
    nrd::TNRDQuery q(nullptr);
    q.SetDatabaseName("Holder");
    q.SetParamCheck(false);
    q.SetSQL("UPDATE t SET v = 10 WHERE id = 1");
    q.ExecSQL();
    const auto out = dir_ / "out.txt", err = dir_ / "err.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("NRD_SQL_STOP_AT", "wait:1", 1);
      std::freopen("/dev/null", "r", stdin);
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(err.c_str(), "w", stderr);
      ::execl(NRD_SQL_PATH, NRD_SQL_PATH, file_.c_str(), "INSERT INTO t VALUES (3, 3), (4, 4)",
              "DELETE FROM t WHERE id = 2", "UPDATE t SET v = v + 1 WHERE id = 1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(wstatus)) << "the tool did not wait: " << wstatus << " " << Slurp(err);
    db.Commit();
    if (WIFSTOPPED(wstatus)) {
      ::kill(child, SIGCONT);
      ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    }
    o.exitCode = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    o.out = Slurp(out);
    o.err = Slurp(err);
    q.Close();
    db.Close();
  }
  nrd::EngineShutdown();
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, "rows 2\nrows 1\nrows 1\n");
  EXPECT_EQ(InProcess(file_, {"SELECT id, v FROM t ORDER BY id"}), (std::vector<std::string>{"1|11", "3|3", "4|4"}));
}

// A statement of many rows writes its rows to the file once, where every row was a write of its
// own with its journal and syncs: 200 rows took 204 journals.
TEST_F(NrdSqlTool, ARowsStatementWritesTheFileOnce) {
  InProcess(file_, {"CREATE TABLE t (id INTEGER NOT NULL, name VARCHAR(20), PRIMARY KEY (id), INDEX byName (name))"},
            true);
  std::string insert = "INSERT INTO t VALUES ";
  for (int i = 0; i < 200; ++i) insert += (i > 0 ? ", (" : "(") + std::to_string(i) + ", 'n" + std::to_string(i) + "')";
  const int fd = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_GE(::inotify_add_watch(fd, dir_.c_str(), IN_CREATE | IN_DELETE), 0);
  const Outcome o = Run({file_, insert});
  EXPECT_EQ(o.out, "rows 200\n") << o.err;
  int journals = 0;
  alignas(inotify_event) char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if ((e->mask & IN_CREATE) != 0 && e->len > 0 && std::string(e->name).find("-journal") != std::string::npos)
        ++journals;
      p += sizeof(inotify_event) + e->len;
    }
  ::close(fd);
  // Deletions are watched too, so that the queue does not fold repeated creations into one event.
  // Besides the rows' one, the table lock taken and released for them is written (the file keeps
  // the locks of its processes): a few journals, not one per row.
  EXPECT_GE(journals, 1);
  EXPECT_LE(journals, 5);
}

// A value holding a tab, a line break or a backslash is printed escaped, so that one row stays one line.
TEST_F(NrdSqlTool, TabsLineBreaksAndBackslashesAreEscaped) {
  const Outcome o = Run({"MEMORY"}, "CREATE TABLE e (id INTEGER, s VARCHAR(30));\n"
                                    "INSERT INTO e VALUES (1, 'a\tb'), (2, 'line\nbreak'), (3, 'back\\slash\r');\n"
                                    "SELECT id, s AS \"the\tname\" FROM e;\n");
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, "rows 0\nrows 3\nid\tthe\\tname\n1\ta\\tb\n2\tline\\nbreak\n3\tback\\\\slash\\r\n");
}

// A quoted text that the code page cannot hold stays wide: a wide column keeps it and finds it again;
// the same text into an 8-bit column, or as a name, is an error rather than a '?'. A UTF-8 byte-order
// mark at the start of the script is skipped. Both were refused with 20343.
TEST_F(NrdSqlTool, WideTextsStayWideAndAByteOrderMarkIsSkipped) {
  Outcome o = Run({"MEMORY"}, "\xEF\xBB\xBF" "CREATE TABLE n (id INTEGER, w WIDEVARCHAR(20), s VARCHAR(20));\n"
                              "INSERT INTO n VALUES (1, 'M\xC3\xBCller', '\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD');\n"
                              "INSERT INTO n VALUES (2, 'it''s \xCE\xA9mega', NULL), (3, \"\xE2\x82\xAC \"\"x\"\"\", 'plain');\n"
                              "SELECT id, w, s FROM n WHERE w = 'M\xC3\xBCller' OR w LIKE '%\xCE\xA9%' OR id = 3;\n");
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, "rows 0\nrows 1\nrows 2\nid\tw\ts\n1\tM\xC3\xBCller\t\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\n"
                   "2\tit's \xCE\xA9mega\t\n3\t\xE2\x82\xAC \"x\"\tplain\n");
  o = Run({"MEMORY"}, "CREATE TABLE n (s VARCHAR(20));\nINSERT INTO n VALUES ('M\xC3\xBCller');\n");
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.err.rfind("error 20343: Character U+00FC of the script has no place in the database's code page: line 2", 0),
            0u)
      << o.err;
  o = Run({"MEMORY"}, "SELECT * FROM \"T\xC3\xBC\";\n");
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.err.rfind("error 20343: Character U+00FC", 0), 0u) << o.err;
}

// Ctrl-C while a statement is still being parsed ends it with 20341 and rolls back the open
// transaction: the cancel reached only the running of a statement, so a long parse went on to its end.
TEST_F(NrdSqlTool, InterruptReachesTheParsingOfAStatement) {
  InProcess(file_, {"CREATE TABLE t (v INTEGER)", "INSERT INTO t VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)"},
            true);
  // A select list of 100,000 items takes seconds to parse, and ends with a word too many.
  std::string list = "SELECT v";
  for (int i = 1; i < 100000; ++i) list += ", v";
  const auto in = dir_ / "long.sql", err = dir_ / "err.txt";
  std::ofstream(in) << "START TRANSACTION; INSERT INTO t VALUES (100); " << list << " FROM t x y;";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stopped as the long statement is handed to the engine, and interrupted there: its parsing
    // has not begun, and takes far longer than the cancel's repeat.
    ::setenv("NRD_SQL_STOP_AT", "run:3", 1);
    std::freopen(in.c_str(), "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    ::execl(NRD_SQL_PATH, NRD_SQL_PATH, file_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int stopped = 0;
  ASSERT_EQ(::waitpid(child, &stopped, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(stopped)) << stopped << " " << Slurp(err);
  InterruptStopped(child);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << wstatus;
  EXPECT_EQ(Slurp(err).rfind("error 20341: ", 0), 0u) << Slurp(err);
  EXPECT_EQ(InProcess(file_, {"SELECT COUNT(*) AS n FROM t"}), std::vector<std::string>{"10"});
}

// Ctrl-C ends the running statement with 20341 and rolls back the open transaction.
TEST_F(NrdSqlTool, InterruptCancelsAndRollsBack) {
  InProcess(file_, {"CREATE TABLE t (v INTEGER)", "INSERT INTO t VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)"},
            true);
  std::string product = "SELECT COUNT(*) FROM t a, t b, t c, t d, t e, t f, t g, t h, t i, t j WHERE a.v + b.v + c.v + "
                        "d.v + e.v + f.v + g.v + h.v + i.v + j.v < 0";
  const auto in = dir_ / "long.sql", err = dir_ / "err.txt";
  std::ofstream(in) << "START TRANSACTION; INSERT INTO t VALUES (100); " << product << ";";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::freopen(in.c_str(), "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    ::execl(NRD_SQL_PATH, NRD_SQL_PATH, file_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Interrupted once nrd-sql catches the signal (before that it would simply end the process).
  const std::string status = "/proc/" + std::to_string(child) + "/status";
  bool caught = false;
  for (int i = 0; i < 6000 && !caught; ++i) {  // bounded only so that a failure ends
    std::ifstream st(status);
    std::string line;
    while (std::getline(st, line))
      if (line.rfind("SigCgt:", 0) == 0) caught = (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
    if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(caught);
  ::kill(child, SIGINT);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << wstatus;
  EXPECT_EQ(Slurp(err).rfind("error 20341: ", 0), 0u) << Slurp(err);
  EXPECT_EQ(InProcess(file_, {"SELECT COUNT(*) AS n FROM t"}), std::vector<std::string>{"10"});
}

// Ctrl-C at each moment of a statement's life: the tool stops there (its test seam NRD_SQL_STOP_AT)
// and gets the interrupt while it stands still, so that it comes at exactly that moment. What the
// tool prints matches what the file holds, read back by a second nrd-sql: a statement that had
// committed is reported as done ("rows N") and stays, and the run stops before the next one; a
// statement the engine cancelled is undone; an open transaction is rolled back; the error names what
// was undone and what was not run. Before, every such run ended in "Statement cancelled" alone,
// also after a statement that had committed (which a user would then run a second time), and the
// rows of statements printed inside a transaction were undone without a word.
TEST_F(NrdSqlTool, InterruptAtEachMomentOfAStatementIsReportedAsWhatTheFileHolds) {
  const std::string plain = "INSERT INTO t SELECT v + 10 FROM t;\nUPDATE t SET v = v + 100;\n";
  // The second statement never ends by itself: 4^12 rows.
  const std::string endless =
      "INSERT INTO t VALUES (10);\nINSERT INTO t SELECT a.v FROM t a, t b, t c, t d, t e, t f, t g, t h, t i, t j, "
      "t k, t l;\nINSERT INTO t VALUES (20);\n";
  const std::string transaction =
      "INSERT INTO t VALUES (10);\nSTART TRANSACTION;\nINSERT INTO t SELECT v + 100 FROM t;\nUPDATE t SET v = v + "
      "1000;\nCOMMIT;\n";
  struct Case {
    const char* stopAt;
    const std::string* script;
    int exitCode;
    std::string out;
    std::string error;  // after "error 20341: ", before " - Native error"; empty: no error
    std::string file;   // COUNT(*) and SUM(v) of t afterwards
  };
  const std::string notRun2 = "Interrupted: the statement of line 2 and the statements after it were not run";
  const Case cases[] = {
      // Before the statement runs: nothing of it happens.
      {"read:1", &plain, 1, "", "Interrupted: the statement of line 1 and the statements after it were not run", "3\t6"},
      // While it runs: cancelled and undone.
      {"run:2", &endless, 1, "rows 1\n",
       "Statement cancelled: the statement of line 2 was undone, and the statements after it were not run", "4\t16"},
      // As its changes go to the file, after its run, after its report: it is done.
      {"commit:1", &plain, 1, "rows 3\n", notRun2, "6\t42"},
      {"done:1", &plain, 1, "rows 3\n", notRun2, "6\t42"},
      {"printed:1", &plain, 1, "rows 3\n", notRun2, "6\t42"},
      {"read:2", &plain, 1, "rows 3\n", notRun2, "6\t42"},
      // At the last statement: nothing is left to stop.
      {"commit:2", &plain, 0, "rows 3\nrows 6\n", "", "6\t642"},
      {"printed:2", &plain, 0, "rows 3\nrows 6\n", "", "6\t642"},
      // Inside a transaction: its statements are undone with it, and the error says so.
      {"printed:4", &transaction, 1, "rows 1\nrows 0\nrows 4\nrows 8\n",
       "Interrupted: the statement of line 5 and the statements after it were not run; the open transaction (begun by "
       "the statement of line 2) was rolled back: what its statements changed was undone",
       "4\t16"},
      {"commit:5", &transaction, 0, "rows 1\nrows 0\nrows 4\nrows 8\nrows 0\n", "", "8\t8432"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt);
    std::filesystem::remove(file_);
    InProcess(file_, {"CREATE TABLE t (v INTEGER)", "INSERT INTO t VALUES (1), (2), (3)"}, true);
    const auto in = dir_ / "script.sql", out = dir_ / "out.txt", err = dir_ / "err.txt";
    std::ofstream(in, std::ios::binary) << *c.script;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("NRD_SQL_STOP_AT", c.stopAt, 1);
      std::freopen(in.c_str(), "r", stdin);
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(err.c_str(), "w", stderr);
      ::execl(NRD_SQL_PATH, NRD_SQL_PATH, file_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(wstatus)) << "the tool did not stop at " << c.stopAt << ": " << wstatus << " " << Slurp(err);
    if (WIFSTOPPED(wstatus)) {
      InterruptStopped(child);
      ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    }
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == c.exitCode) << wstatus << " " << Slurp(err);
    EXPECT_EQ(Slurp(out), c.out);
    EXPECT_EQ(Slurp(err), c.error.empty() ? std::string() : "error 20341: " + c.error + " - Native error: 20341\n");
    const Outcome read = Run({file_, "SELECT COUNT(*) AS n, SUM(v) AS s FROM t"});
    EXPECT_EQ(read.out, "n\ts\n" + c.file + "\n") << read.err;
  }
}

// The same for statements given as arguments, which are told by their number.
TEST_F(NrdSqlTool, InterruptBetweenStatementsGivenAsArgumentsNamesTheOnesNotRun) {
  InProcess(file_, {"CREATE TABLE t (v INTEGER)", "INSERT INTO t VALUES (1), (2), (3)"}, true);
  const auto out = dir_ / "out.txt", err = dir_ / "err.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("NRD_SQL_STOP_AT", "commit:1", 1);
    std::freopen("/dev/null", "r", stdin);
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    ::execl(NRD_SQL_PATH, NRD_SQL_PATH, file_.c_str(), "UPDATE t SET v = v + 1", "UPDATE t SET v = v + 10",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(wstatus)) << wstatus << " " << Slurp(err);
  InterruptStopped(child);
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << wstatus;
  EXPECT_EQ(Slurp(out), "rows 3\n");
  EXPECT_EQ(Slurp(err),
            "error 20341: Interrupted: statement 2 and the statements after it were not run - Native error: 20341\n");
  EXPECT_EQ(Run({file_, "SELECT SUM(v) AS s FROM t"}).out, "s\n9\n");
}

// A script fed through a pipe that stays open (statements typed as they come): a Ctrl-C between two
// statements does not wait for the next one to come, and says how far the script was run.
TEST_F(NrdSqlTool, InterruptWhileTheScriptIsStillComingSaysHowFarItWasRun) {
  InProcess(file_, {"CREATE TABLE t (v INTEGER)", "INSERT INTO t VALUES (1), (2), (3)"}, true);
  const auto out = dir_ / "out.txt", err = dir_ / "err.txt";
  int feed[2];
  ASSERT_EQ(::pipe(feed), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("NRD_SQL_STOP_AT", "printed:1", 1);
    ::dup2(feed[0], STDIN_FILENO);
    ::close(feed[0]);
    ::close(feed[1]);
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    ::execl(NRD_SQL_PATH, NRD_SQL_PATH, file_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(feed[0]);
  const std::string first = "INSERT INTO t VALUES (10);\n";
  ASSERT_EQ(::write(feed[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(wstatus)) << wstatus << " " << Slurp(err);
  InterruptStopped(child);
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ::close(feed[1]);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << wstatus;
  EXPECT_EQ(Slurp(out), "rows 1\n");
  EXPECT_EQ(Slurp(err),
            "error 20341: Interrupted: the script was not read past the statement of line 1, which was done; what "
            "follows it was not run - Native error: 20341\n");
  EXPECT_EQ(Run({file_, "SELECT COUNT(*) AS n, SUM(v) AS s FROM t"}).out, "n\ts\n4\t16\n");
}

}  // namespace
