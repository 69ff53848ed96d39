// Several sessions change one table of a shared file in transactions at once, in processes of their
// own and in threads of one process, beside a session that inserts: every way a row is added or
// removed (SQL INSERT, INSERT .. SELECT, UPDATE, DELETE, the table component's Post and Delete,
// BatchMove; CopyTable and ImportTable, which create a table and so run outside a transaction, copy
// the table while it changes). Each commit says it succeeded, so the table must then hold every row
// once: a second process (nrd-sql) counts its rows through the stored record count and through a
// scan, the distinct AUTOINC values must be as many as the rows, and nrd-check must find the file
// sound. A session that took the table's counters (record count, table state, last AUTOINC value)
// from before another session's commit wrote them back over that commit: the count fell behind the
// rows, and ids were given twice.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDQuery.h"
#include "engine/components/NRDSession.h"
#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/sql/NRDEngine.h"
#include "engine/sql/statements/NRDSQLDML.h"
#include "ToolRun.h"
#include "tests/support/ForkedChildren.h"

using namespace nrd;

namespace {

constexpr int kWorkers = 3;
constexpr int kTransactions = 8;
constexpr int kRowsPerTransaction = 3;

// How one worker changes the table in each of its transactions.
enum class Way { Insert, InsertSelect, Update, Delete, Post, ComponentDelete, BatchMove, CopyTable, ImportTable };

struct Case {
  const char* name;
  Way way;
  bool threads;  // sessions in threads of this process, else in processes of their own
};

std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// The rows a worker's transaction adds, changes or removes are named "<what> w<worker> t<transaction> r<row>".
std::string Prefix(const char* what, int worker, int transaction) {
  return std::string(what) + " w" + std::to_string(worker) + " t" + std::to_string(transaction) + " ";
}
std::string Name(const char* what, int worker, int transaction, int row) {
  return Prefix(what, worker, transaction) + "r" + std::to_string(row);
}

// Rows the other workers' ways remove or change: three per worker and transaction.
bool WayNeedsOwnRows(Way w) { return w == Way::Update || w == Way::Delete || w == Way::ComponentDelete; }
// Rows a transaction of the way adds to person (negative: removes).
int RowsAddedBy(Way w) {
  switch (w) {
    case Way::Insert:
    case Way::InsertSelect:
    case Way::Post:
    case Way::BatchMove: return kRowsPerTransaction;
    case Way::Delete:
    case Way::ComponentDelete: return -kRowsPerTransaction;
    default: return 0;
  }
}

class Worker {
 public:
  Worker(int number, Way way, std::string session, std::string database)
      : n_(number), way_(number == 0 ? Way::Insert : way), session_(std::move(session)), db_(std::move(database)) {}

  // The transactions of this worker; worker 0 always inserts, so that every other way runs beside
  // a session whose commits move the record count and the AUTOINC value.
  void Run(TNRDDatabase& db) {
    for (int t = 0; t < kTransactions; ++t) {
      if (way_ == Way::CopyTable || way_ == Way::ImportTable) {
        // They create a table, which no transaction may: each copy is a change of its own.
        Transaction(t);
        continue;
      }
      db.StartTransaction();
      try {
        Transaction(t);
      } catch (...) {
        db.Rollback();
        throw;
      }
      db.Commit();
    }
  }

 private:
  void Exec(const std::string& sql) {
    TNRDQuery q(nullptr);
    q.SetSessionName(session_);
    q.SetDatabaseName(db_);
    q.SetParamCheck(false);
    q.SetSQL(sql);
    q.ExecSQL();
  }
  std::unique_ptr<TNRDTable> Table(const std::string& name) {
    auto t = std::make_unique<TNRDTable>(nullptr);
    t->SetSessionName(session_);
    t->SetDatabaseName(db_);
    t->SetTableName(name);
    return t;
  }

  void Transaction(int t) {
    const std::string own = "w" + std::to_string(n_) + "_t" + std::to_string(t);
    switch (way_) {
      case Way::Insert:
        for (int r = 0; r < kRowsPerTransaction; ++r)
          Exec("INSERT INTO person (name) VALUES ('" + Name("new", n_, t, r) + "')");
        break;
      case Way::InsertSelect: Exec("INSERT INTO person (name) SELECT name FROM seed"); break;
      case Way::Update:
        for (int r = 0; r < kRowsPerTransaction; ++r)
          Exec("UPDATE person SET name = '" + Name("upd", n_, t, r) + "' WHERE name = '" + Name("pre", n_, t, r) + "'");
        break;
      case Way::Delete:
        for (int r = 0; r < kRowsPerTransaction; ++r)
          Exec("DELETE FROM person WHERE name = '" + Name("pre", n_, t, r) + "'");
        break;
      case Way::Post: {
        auto table = Table("person");
        table->Open();
        for (int r = 0; r < kRowsPerTransaction; ++r) {
          table->Append();
          table->FieldByName("name").SetAsString(Name("new", n_, t, r));
          table->Post();
        }
        table->Close();
        break;
      }
      case Way::ComponentDelete: {
        auto table = Table("person");
        table->Open();
        for (int r = 0; r < kRowsPerTransaction; ++r) {
          TVariantValue v(varString);
          v.Ansi = Name("pre", n_, t, r);
          if (!table->Locate("name", {v}, 0)) throw std::runtime_error("row not found: " + v.Ansi);
          table->Delete();
        }
        table->Close();
        break;
      }
      case Way::BatchMove: {
        // The rows of moves this transaction appends (BatchMove adds a row only when no row of
        // the table has its name already).
        TNRDQuery source(nullptr);
        source.SetSessionName(session_);
        source.SetDatabaseName(db_);
        source.SetSQL("SELECT name FROM moves WHERE name LIKE '" + Prefix("move", n_, t) + "%'");
        source.Open();
        auto table = Table("person");
        table->Open();
        table->BatchMove(source, bmtAppend);
        table->Close();
        source.Close();
        break;
      }
      case Way::CopyTable: {
        auto source = Table("person");
        if (!source->CopyTable("copy_" + own)) throw std::runtime_error("copy of person failed");
        break;
      }
      case Way::ImportTable: {
        auto source = Table("person");
        source->Open();
        auto table = Table("import_" + own);
        std::string log;
        if (!table->ImportTable(*source, log)) throw std::runtime_error("import failed: " + log);
        source->Close();
        break;
      }
    }
  }

  int n_;
  Way way_;
  std::string session_, db_;
};

class ConcurrentCounters : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("trevolan-counters-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "family.at4").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The file as every case starts it: person with the rows the other workers change or remove,
  // seed with the three rows INSERT .. SELECT takes, and moves with the rows each transaction of
  // BatchMove appends.
  void Prepare() {
    EngineStartup();
    {
      TNRDDatabase db(nullptr);
      db.SetDatabaseName("Prepare");
      db.SetDatabaseFileName(file_);
      db.SetMultiUser(true);
      db.SetSilentMode(true);
      db.CreateDatabase();
      db.Open();
      auto exec = [](const std::string& sql) {
        TNRDQuery q(nullptr);
        q.SetDatabaseName("Prepare");
        q.SetParamCheck(false);
        q.SetSQL(sql);
        q.ExecSQL();
      };
      exec("CREATE TABLE person (id AUTOINC, name VARCHAR(40))");
      exec("CREATE TABLE seed (name VARCHAR(40))");
      for (int r = 0; r < kRowsPerTransaction; ++r)
        exec("INSERT INTO seed (name) VALUES ('seed " + std::to_string(r) + "')");
      exec("CREATE TABLE moves (name VARCHAR(40))");
      const bool own = WayNeedsOwnRows(GetParam().way), moves = GetParam().way == Way::BatchMove;
      for (int w = 1; w < kWorkers; ++w)
        for (int t = 0; t < kTransactions; ++t)
          for (int r = 0; r < kRowsPerTransaction; ++r) {
            if (own) exec("INSERT INTO person (name) VALUES ('" + Name("pre", w, t, r) + "')");
            if (moves) exec("INSERT INTO moves (name) VALUES ('" + Name("move", w, t, r) + "')");
          }
      db.Close();
    }
    EngineShutdown();
  }

  std::int64_t Prefilled() const {
    return WayNeedsOwnRows(GetParam().way) ? (kWorkers - 1) * kTransactions * kRowsPerTransaction : 0;
  }
  std::int64_t ExpectedRows() const {
    return Prefilled() + static_cast<std::int64_t>(kTransactions) *
                             (RowsAddedBy(Way::Insert) + (kWorkers - 1) * RowsAddedBy(GetParam().way));
  }

  // Each worker in a process of its own; all start their transactions together, once every one has
  // its database open. Gives what went wrong, empty when every worker committed everything.
  std::string RunInProcesses() {
    // A pipe per worker that says it is ready (or, closed without a word, that it died); one that
    // lets them all go.
    std::vector<int> ready(kWorkers, -1);
    int go[2];
    if (::pipe(go) != 0) return "pipe failed";
    std::vector<pid_t> children;
    for (int w = 0; w < kWorkers; ++w) {
      int mine[2];
      if (::pipe(mine) != 0) return "pipe failed";
      const pid_t pid = ::fork();
      if (pid < 0) return "fork failed";
      if (pid == 0) {
        ::close(mine[0]);
        ::close(go[1]);
        int code = 0;
        bool said = false;
        try {
          EngineStartup();
          {
            TNRDDatabase db(nullptr);
            db.SetDatabaseName("Worker");
            db.SetDatabaseFileName(file_);
            db.SetMultiUser(true);
            db.SetSilentMode(true);
            db.Open();
            char c = 'r';
            said = true;
            if (::write(mine[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(3);
            Worker(w, GetParam().way, "Default", "Worker").Run(db);
            db.Close();
          }
          EngineShutdown();
        } catch (const std::exception& e) {
          std::ofstream(dir_ / ("worker" + std::to_string(w) + ".txt")) << e.what();
          code = 1;
        }
        if (!said) {
          const char c = 'x';
          (void)!::write(mine[1], &c, 1);
        }
        ::_exit(code);
      }
      ::close(mine[1]);
      ready[static_cast<std::size_t>(w)] = mine[0];
      children.push_back(pid);
    }
    ::close(go[0]);
    std::string failure;
    for (int fd : ready) {
      char c = 0;
      if (forkedchildren::Read(fd, &c, 1) != 1 || c != 'r') failure = "a worker did not open the file\n";
      ::close(fd);
    }
    const std::string all(kWorkers, 'g');
    if (::write(go[1], all.data(), all.size()) != static_cast<ssize_t>(all.size()))
      failure = "cannot start the workers\n";
    ::close(go[1]);
    for (std::size_t w = 0; w < children.size(); ++w) {
      int status = 0;
      ::waitpid(children[w], &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(dir_ / ("worker" + std::to_string(w) + ".txt"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        failure += "worker " + std::to_string(w) + " failed: " + text + "\n";
      }
    }
    return failure;
  }

  // Each worker in a thread of its own, with its own session and database component.
  std::string RunInThreads() {
    EngineStartup();
    std::mutex m;
    std::condition_variable cv;
    int opened = 0;
    std::vector<std::string> failures(kWorkers);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
      threads.emplace_back([&, w] {
        const std::string session = "CountersSession" + std::to_string(w);
        const std::string database = "Counters" + std::to_string(w);
        bool counted = false;
        try {
          TNRDSession s(nullptr);
          s.SetSessionName(session);
          s.Open();
          TNRDDatabase db(nullptr);
          db.SetSessionName(session);
          db.SetDatabaseName(database);
          db.SetDatabaseFileName(file_);
          db.SetMultiUser(true);
          db.SetSilentMode(true);
          db.Open();
          {
            std::unique_lock<std::mutex> lock(m);
            ++opened;
            counted = true;
            cv.notify_all();
            cv.wait(lock, [&] { return opened == kWorkers; });
          }
          Worker(w, GetParam().way, session, database).Run(db);
          db.Close();
          s.Close();
        } catch (const std::exception& e) {
          failures[static_cast<std::size_t>(w)] = e.what();
        }
        if (!counted) {
          // The others must not wait for a worker that never opened the file.
          std::lock_guard<std::mutex> lock(m);
          ++opened;
          cv.notify_all();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EngineShutdown();
    std::string failure;
    for (int w = 0; w < kWorkers; ++w)
      if (!failures[static_cast<std::size_t>(w)].empty())
        failure += "worker " + std::to_string(w) + " failed: " + failures[static_cast<std::size_t>(w)] + "\n";
    return failure;
  }

  std::filesystem::path dir_;
  std::string file_;
};

TEST_P(ConcurrentCounters, EveryCommittedRowIsCountedOnceWithAnIdOfItsOwn) {
  Prepare();
  const std::string failure = GetParam().threads ? RunInThreads() : RunInProcesses();
  ASSERT_EQ(failure, "");

  // Read back by another process: the stored count, the distinct ids and the rows a scan finds, of
  // person and of every copy of it.
  std::vector<std::string> tables = {"person"};
  if (GetParam().way == Way::CopyTable || GetParam().way == Way::ImportTable)
    for (int w = 1; w < kWorkers; ++w)
      for (int t = 0; t < kTransactions; ++t)
        tables.push_back((GetParam().way == Way::CopyTable ? "copy_w" : "import_w") + std::to_string(w) + "_t" +
                         std::to_string(t));
  std::string args = Quote(file_);
  for (const std::string& t : tables)
    args += " " + Quote("SELECT COUNT(*) AS n FROM " + t) + " " + Quote("SELECT COUNT(DISTINCT id) AS d FROM " + t) +
            " " + Quote("SELECT COUNT(name) AS c FROM " + t);
  const ToolRun read = RunTool(NRD_SQL_PATH, args);
  ASSERT_EQ(read.code, 0) << read.out;
  std::istringstream lines(read.out);
  for (const std::string& t : tables) {
    std::string header, n, d, c;
    std::getline(lines, header) && std::getline(lines, n) && std::getline(lines, header) && std::getline(lines, d) &&
        std::getline(lines, header) && std::getline(lines, c);
    // A copy holds what person held at some moment of worker 0's run: a whole number of its
    // transactions.
    const std::string want = t == "person" ? std::to_string(ExpectedRows()) : n;
    EXPECT_EQ(n + " " + d + " " + c, want + " " + want + " " + want) << t << ": count, distinct ids, rows scanned";
    if (t != "person") {
      const long rows = std::atol(n.c_str());
      EXPECT_TRUE(rows % kRowsPerTransaction == 0 && rows <= kTransactions * kRowsPerTransaction) << t << ": " << n;
    }
  }

  const ToolRun check = RunTool(NRD_CHECK_PATH, Quote(file_));
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("\nok\n"), std::string::npos) << check.out;
}

const Case kCases[] = {
    {"InsertProcesses", Way::Insert, false},
    {"InsertThreads", Way::Insert, true},
    {"InsertSelectProcesses", Way::InsertSelect, false},
    {"InsertSelectThreads", Way::InsertSelect, true},
    {"UpdateProcesses", Way::Update, false},
    {"UpdateThreads", Way::Update, true},
    {"DeleteProcesses", Way::Delete, false},
    {"DeleteThreads", Way::Delete, true},
    {"PostProcesses", Way::Post, false},
    {"PostThreads", Way::Post, true},
    {"ComponentDeleteProcesses", Way::ComponentDelete, false},
    {"ComponentDeleteThreads", Way::ComponentDelete, true},
    {"BatchMoveProcesses", Way::BatchMove, false},
    {"BatchMoveThreads", Way::BatchMove, true},
    {"CopyTableProcesses", Way::CopyTable, false},
    {"CopyTableThreads", Way::CopyTable, true},
    {"ImportTableProcesses", Way::ImportTable, false},
    {"ImportTableThreads", Way::ImportTable, true},
};

INSTANTIATE_TEST_SUITE_P(Ways, ConcurrentCounters, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A copy of a table into a new table of the same file fills the new table in one batch, which
// reaches the file at its end. Another session that writes the new table halfway through the copy
// (at its progress event) must be kept out until the batch ends, or keep its rows: before, its two
// rows went in, its commit said so, and the end of the copy wrote the table over them (the rows
// lost, their page left belonging to nothing). The other session asks for the table's write lock
// once, so that a refusal comes at once (an INSERT of several rows takes it before its first row).
class BesideACopy : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("trevolan-besidecopy-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "family.at4").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static void Exec(const std::string& session, const std::string& database, const std::string& sql) {
    TNRDQuery q(nullptr);
    if (!session.empty()) q.SetSessionName(session);
    q.SetDatabaseName(database);
    q.SetParamCheck(false);
    q.SetSQL(sql);
    q.ExecSQL();
  }
  static void Open(TNRDDatabase& db, const std::string& session, const std::string& name, const std::string& file) {
    if (!session.empty()) db.SetSessionName(session);
    db.SetDatabaseName(name);
    db.SetDatabaseFileName(file);
    db.SetMultiUser(true);
    db.SetSilentMode(true);
    db.Open();
  }
  // The other session's try: 'c' when its rows were committed, 'r' when the table's write lock was
  // refused, 'e' for any other failure.
  static char WriteBeside(const std::string& session, const std::string& database) {
    const sql::TNRDSQLLockRetries saved = sql::SQLLockRetries();
    sql::SQLLockRetries().InsertTries = 1;
    char answer = 'e';
    try {
      Exec(session, database, "INSERT INTO copied (name) VALUES ('beside 1'), ('beside 2')");
      answer = 'c';
    } catch (const ENRDException& e) {
      if (e.NativeError == 20224) answer = 'r';
    } catch (...) {
    }
    sql::SQLLockRetries() = saved;
    return answer;
  }

  std::filesystem::path dir_;
  std::string file_;
};

TEST_P(BesideACopy, AnotherWriterOfTheNewTableWaitsForTheCopysEnd) {
  const bool threads = GetParam();
  constexpr int kRows = 160;
  EngineStartup();
  {
    TNRDDatabase db(nullptr);
    db.SetDatabaseName("Prepare");
    db.SetDatabaseFileName(file_);
    db.SetSilentMode(true);
    db.CreateDatabase();
    Open(db, "", "Prepare", file_);
    Exec("", "Prepare", "CREATE TABLE person (id AUTOINC, name VARCHAR(40))");
    for (int r = 0; r < 10; ++r) Exec("", "Prepare", "INSERT INTO person (name) VALUES ('p" + std::to_string(r) + "')");
    for (int n = 10; n < kRows; n *= 2) Exec("", "Prepare", "INSERT INTO person (name) SELECT name FROM person");
    db.Close();
  }
  EngineShutdown();

  // The other session: a thread of this process, or a process of its own started before this one
  // opens the file (a child must not share the parent's open file and its locks).
  int go[2], answered[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(answered), 0);
  pid_t child = -1;
  if (!threads) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      ::close(answered[0]);
      char answer = 'e';
      EngineStartup();
      {
        TNRDDatabase db(nullptr);
        try {
          Open(db, "", "Beside", file_);
        } catch (...) {
        }
        char c = 0;
        if (::read(go[0], &c, 1) != 1) ::_exit(3);
        if (db.Connected()) answer = WriteBeside("", "Beside");
        if (::write(answered[1], &answer, 1) != 1) ::_exit(3);
        db.Close();
      }
      EngineShutdown();
      ::_exit(0);
    }
    ::close(go[0]);
    ::close(answered[1]);
  }

  char answer = 0;
  EngineStartup();
  {
    TNRDDatabase db(nullptr);
    Open(db, "", "Copier", file_);
    TNRDTable source(nullptr);
    source.SetDatabaseName("Copier");
    source.SetTableName("person");
    bool asked = false;
    source.OnCopyProgress = [&](TComponent&, std::int32_t percent, bool&) {
      if (asked || percent < 50) return;
      asked = true;
      if (threads) {
        std::thread other([&] {
          try {
            TNRDSession s(nullptr);
            s.SetSessionName("BesideSession");
            s.Open();
            TNRDDatabase beside(nullptr);
            Open(beside, "BesideSession", "Beside", file_);
            answer = WriteBeside("BesideSession", "Beside");
            beside.Close();
            s.Close();
          } catch (...) {
            answer = 'e';
          }
        });
        other.join();
      } else {
        const char c = 'g';
        if (::write(go[1], &c, 1) != 1 || forkedchildren::Read(answered[0], &answer, 1) != 1) answer = 'e';
      }
    };
    EXPECT_TRUE(source.CopyTable("copied"));
    EXPECT_TRUE(asked) << "the copy gave no progress halfway";
    db.Close();
  }
  EngineShutdown();
  if (!threads) {
    if (answer == 0) {
      const char c = 'g';
      (void)!::write(go[1], &c, 1);
    }
    ::close(go[1]);
    ::close(answered[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    ::close(go[0]);
    ::close(go[1]);
    ::close(answered[0]);
    ::close(answered[1]);
  }
  ASSERT_TRUE(answer == 'c' || answer == 'r') << "the other session failed: " << answer;

  // Read back by another process: the copied rows, and the other session's two when it said it
  // committed them.
  const std::string n = std::to_string(kRows + (answer == 'c' ? 2 : 0));
  const ToolRun read = RunTool(NRD_SQL_PATH, Quote(file_) + " 'SELECT COUNT(*) AS n FROM copied'" +
                                                 " 'SELECT COUNT(name) AS c FROM copied'");
  EXPECT_EQ(read.code, 0) << read.out;
  EXPECT_EQ(read.out, "n\n" + n + "\nc\n" + n + "\n");
  const ToolRun check = RunTool(NRD_CHECK_PATH, Quote(file_));
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("\nok\n"), std::string::npos) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Ways, BesideACopy, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Thread" : "Process");
                         });

}  // namespace
