// Statements of several sessions at once, one thread each, every session with its own database
// component on its own file: nested SELECTs (correlated and not), joins, INSERT .. SELECT, UPDATE
// and DELETE with nested SELECTs. Each file holds other numbers of rows, so a statement that read
// another thread's tables (or its own session's context swapped by another thread) gives a wrong
// count; a context freed under a running statement is an address error for the sanitizers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDQuery.h"
#include "engine/components/NRDSession.h"
#include "engine/sql/NRDEngine.h"

using namespace nrd;

namespace {

// What one thread found wrong; empty when everything matched.
struct Outcome {
  std::string failure;
};

class Worker {
 public:
  Worker(int number, std::string file) : n_(number), file_(std::move(file)) {}

  // Families 1..F, persons 1..P with person p in family (p % F) + 1; F and P differ per worker.
  int Families() const { return 3 + n_; }
  int Persons() const { return 20 + 7 * n_; }

  void Run(int rounds, Outcome& out) {
    try {
      TNRDSession session(nullptr);
      session.SetSessionName("Worker" + std::to_string(n_));
      session.Open();
      TNRDDatabase db(nullptr);
      db.SetSessionName(session.SessionName());
      db.SetDatabaseName("Tree" + std::to_string(n_));
      db.SetDatabaseFileName(file_);
      db.SetSilentMode(true);
      db.CreateDatabase();
      db.Open();
      session_ = session.SessionName();
      database_ = db.DatabaseName();
      Fill();
      for (int round = 0; round < rounds && out.failure.empty(); ++round) Round(round, out);
      db.Close();
      session.Close();
    } catch (const std::exception& e) {
      out.failure = "worker " + std::to_string(n_) + ": " + e.what();
    }
  }

 private:
  void Exec(const std::string& sql, std::int64_t* rows = nullptr) {
    TNRDQuery q(nullptr);
    q.SetSessionName(session_);
    q.SetDatabaseName(database_);
    q.SetParamCheck(false);
    q.SetSQL(sql);
    q.ExecSQL();
    if (rows != nullptr) *rows = q.RowsAffected();
  }
  // The rows of a SELECT, one "a|b" line each, ";" after every row.
  std::string Rows(const std::string& sql) {
    TNRDQuery q(nullptr);
    q.SetSessionName(session_);
    q.SetDatabaseName(database_);
    q.SetParamCheck(false);
    q.SetSQL(sql);
    q.Open();
    std::string text;
    for (q.First(); !q.Eof(); q.Next()) {
      for (std::int32_t i = 0; i < q.FieldCount(); ++i) text += (i > 0 ? "|" : "") + q.Fields(i).AsString();
      text += ";";
    }
    q.Close();
    return text;
  }

  void Fill() {
    Exec("CREATE TABLE fam (id INTEGER, name VARCHAR(20))");
    Exec("CREATE TABLE person (id INTEGER, fam INTEGER, born INTEGER)");
    Exec("CREATE TABLE copy (id INTEGER, fam INTEGER)");
    for (int f = 1; f <= Families(); ++f)
      Exec("INSERT INTO fam VALUES (" + std::to_string(f) + ", 'F" + std::to_string(f) + "')");
    for (int p = 1; p <= Persons(); ++p)
      Exec("INSERT INTO person VALUES (" + std::to_string(p) + ", " + std::to_string(p % Families() + 1) + ", " +
           std::to_string(1800 + p) + ")");
  }

  int InFamily(int f) const {
    int count = 0;
    for (int p = 1; p <= Persons(); ++p) count += p % Families() + 1 == f ? 1 : 0;
    return count;
  }

  void Expect(const std::string& what, const std::string& got, const std::string& expected, Outcome& out) {
    if (got != expected && out.failure.empty())
      out.failure = "worker " + std::to_string(n_) + ", " + what + ": got " + got + ", expected " + expected;
  }

  void Round(int round, Outcome& out) {
    const int F = Families(), P = Persons();
    // An uncorrelated nested SELECT: persons of the families above the first.
    Expect("IN", Rows("SELECT COUNT(*) FROM person WHERE fam IN (SELECT id FROM fam WHERE id > 1)"),
           std::to_string(P - InFamily(1)) + ";", out);
    // A correlated one per family, as a column.
    std::string perFamily;
    for (int f = 1; f <= F; ++f) perFamily += std::to_string(f) + "|" + std::to_string(InFamily(f)) + ";";
    Expect("scalar", Rows("SELECT f.id, (SELECT COUNT(*) FROM person p WHERE p.fam = f.id) FROM fam f ORDER BY f.id"),
           perFamily, out);
    // A join with a correlated EXISTS.
    Expect("join", Rows("SELECT COUNT(*) FROM person p JOIN fam f ON p.fam = f.id "
                        "WHERE EXISTS (SELECT 1 FROM fam g WHERE g.id = f.id AND g.id < 3)"),
           std::to_string(InFamily(1) + InFamily(2)) + ";", out);
    // INSERT .. SELECT with a nested SELECT, then UPDATE and DELETE with one.
    std::int64_t rows = -1;
    Exec("INSERT INTO copy SELECT id, fam FROM person WHERE fam = (SELECT MAX(id) FROM fam)", &rows);
    Expect("INSERT .. SELECT", std::to_string(rows), std::to_string(InFamily(F)), out);
    Exec("UPDATE copy SET fam = (SELECT MIN(id) FROM fam) WHERE id IN (SELECT id FROM person WHERE born > 1800)",
         &rows);
    Expect("UPDATE", std::to_string(rows), std::to_string(InFamily(F)), out);
    Expect("after UPDATE", Rows("SELECT COUNT(*) FROM copy WHERE fam = 1"), std::to_string(InFamily(F)) + ";", out);
    Exec("DELETE FROM copy WHERE fam IN (SELECT id FROM fam)", &rows);
    Expect("DELETE", std::to_string(rows), std::to_string(InFamily(F)), out);
    (void)round;
  }

  int n_;
  std::string file_;
  std::string session_, database_;
};

class SqlThreads : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    EngineStartup();
    dir_ = std::filesystem::temp_directory_path() / ("trevolan-sqlthreads-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    EngineShutdown();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

}  // namespace

// Every thread gets its own counts back, round after round, whatever the others run meanwhile.
TEST_P(SqlThreads, EachSessionReadsItsOwnTables) {
  const int threads = GetParam();
  constexpr int kRounds = 12;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<Outcome> outcomes(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t)
    workers.push_back(std::make_unique<Worker>(t, (dir_ / ("tree" + std::to_string(t) + ".at4")).string()));
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] { workers[static_cast<std::size_t>(t)]->Run(kRounds, outcomes[static_cast<std::size_t>(t)]); });
  for (std::thread& r : running) r.join();
  for (const Outcome& o : outcomes) EXPECT_EQ(o.failure, "");
}

INSTANTIATE_TEST_SUITE_P(Threads, SqlThreads, ::testing::Values(2, 4));

namespace {

// Set on the threads that run the statements of their own sessions.
thread_local bool tStatementThread = false;

}  // namespace

// A statement of a session of its own keeps every table it makes (the temporary tables of its
// results among them) in its session, from the first look on. A look in the default session would
// share that session's list of databases, and the temporary database component in it, with every
// other thread doing the same: one thread adds itself to that component's data sets while another
// takes itself off, outside the session's lock, and frees it under a third (an address error the
// sanitizer saw once). The default session tells of every database component that opens or closes
// in it; while the statements of other sessions run, next to a thread that keeps looking up the
// default session's databases, none of those threads may open or close one there, which holds (or
// fails) on every run, however the threads interleave.
TEST_F(SqlThreads, StatementsOfOtherSessionsLeaveTheDefaultSessionsDatabasesAlone) {
  std::atomic<int> touched{0};
  TNRDSession& defaultSession = DefaultSession();
  std::function<void(TNRDDatabaseEvent, TComponent*)> before = defaultSession.OnDBNotify;
  defaultSession.OnDBNotify = [&touched, before](TNRDDatabaseEvent event, TComponent* database) {
    // A worker's own database component starts in the default session and moves to the worker's
    // before it opens: only an open or a close there is a statement's look.
    if (tStatementThread && (event == dbOpen || event == dbClose)) ++touched;
    if (before) before(event, database);
  };
  constexpr int kThreads = 3;
  constexpr int kRounds = 4;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<Outcome> outcomes(kThreads);
  for (int t = 0; t < kThreads; ++t)
    workers.push_back(std::make_unique<Worker>(t, (dir_ / ("tree" + std::to_string(t) + ".at4")).string()));
  std::atomic<int> done{0};
  std::thread looker([&] {
    while (done.load() < kThreads) {
      std::vector<std::string> names;
      defaultSession.GetDatabaseNames(names);
      (void)defaultSession.FindDatabase("TEMP");
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> running;
  for (int t = 0; t < kThreads; ++t)
    running.emplace_back([&, t] {
      tStatementThread = true;
      workers[static_cast<std::size_t>(t)]->Run(kRounds, outcomes[static_cast<std::size_t>(t)]);
      ++done;
    });
  for (std::thread& r : running) r.join();
  looker.join();
  defaultSession.OnDBNotify = before;
  for (const Outcome& o : outcomes) EXPECT_EQ(o.failure, "");
  EXPECT_EQ(touched.load(), 0) << "statements of other sessions opened or closed database components of the "
                                  "default session";
}
