// Two sessions of one process on a file opened single-user (the database component's default) share
// one session ID, and with it one change set of the file: a commit or rollback of either took the
// other's changes with it. A: START TRANSACTION, INSERT 'a'; B: START TRANSACTION, INSERT 'b',
// ROLLBACK; A: COMMIT said it succeeded and the file held nothing. So while one session holds the
// change set (its transaction, or a write of several steps: a batch, a copy, a restructure), every
// other session's start of a transaction and every write of it is refused with 20239, and what it
// may still do (read through a temporary index) neither commits nor cancels the holder's rows.
//
// Each case lets session B try one way of beginning, posting, committing or rolling back while A's
// transaction holds a row, then ends A's transaction (commit or rollback), then lets B do the same
// again, now alone. The sessions run in two threads, one step at a time, or interleaved in one
// thread. What the file holds is read by another process (nrd-sql), and nrd-check must find it sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDQuery.h"
#include "engine/components/NRDSession.h"
#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/sql/NRDEngine.h"
#include "ToolRun.h"

using namespace nrd;

namespace {

constexpr int kRefused = 20239;
constexpr int kNoTransaction = 20229;

std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// One session with its own session component and database component on the file. With a thread of
// its own, every step runs there, and the caller waits for it: the steps of two sessions so
// interleave exactly as written, each in its own thread.
class Actor {
 public:
  Actor(std::string name, std::string file, bool ownThread) : name_(std::move(name)), file_(std::move(file)) {
    if (ownThread) thread_ = std::thread([this] { Loop(); });
    Do([this] {
      session_ = std::make_unique<TNRDSession>(nullptr);
      session_->SetSessionName(name_ + "Session");
      session_->Open();
      db_ = std::make_unique<TNRDDatabase>(nullptr);
      db_->SetSessionName(name_ + "Session");
      db_->SetDatabaseName(name_);
      db_->SetDatabaseFileName(file_);
      db_->SetSilentMode(true);
      db_->Open();
    });
  }
  ~Actor() {
    try {
      Do([this] {
        if (db_->InTransaction()) db_->Rollback();
        db_->Close();
        db_.reset();
        session_->Close();
        session_.reset();
      });
    } catch (...) {
    }
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
      }
      cv_.notify_all();
      thread_.join();
    }
  }

  // Runs the step in the session's thread and gives back what it raised.
  void Do(const std::function<void()>& step) {
    if (!thread_.joinable()) {
      step();
      return;
    }
    std::unique_lock<std::mutex> lock(m_);
    step_ = &step;
    failure_ = nullptr;
    cv_.notify_all();
    cv_.wait(lock, [this] { return step_ == nullptr; });
    if (failure_) std::rethrow_exception(failure_);
  }
  // The engine's code of what the step raised (20239 also when an error of the step's own says it
  // was its cause); 0 when it raised nothing, -1 for anything else.
  int CodeOf(const std::function<void()>& step) {
    try {
      Do(step);
    } catch (const std::exception& e) {
      message_ = e.what();
      if (message_.find("Native error: " + std::to_string(kRefused)) != std::string::npos) return kRefused;
      if (const auto* engine = dynamic_cast<const ENRDException*>(&e)) return engine->NativeError;
      return -1;
    }
    message_.clear();
    return 0;
  }
  // What the last step that CodeOf ran raised.
  const std::string& Message() const { return message_; }

  TNRDDatabase& Db() { return *db_; }
  void Exec(const std::string& sql) {
    TNRDQuery q(nullptr);
    q.SetSessionName(name_ + "Session");
    q.SetDatabaseName(name_);
    q.SetParamCheck(false);
    q.SetSQL(sql);
    q.ExecSQL();
  }
  std::unique_ptr<TNRDTable> Table(const std::string& tableName) {
    auto t = std::make_unique<TNRDTable>(nullptr);
    t->SetSessionName(name_ + "Session");
    t->SetDatabaseName(name_);
    t->SetTableName(tableName);
    return t;
  }
  std::unique_ptr<TNRDQuery> Query(const std::string& sql) {
    auto q = std::make_unique<TNRDQuery>(nullptr);
    q->SetSessionName(name_ + "Session");
    q->SetDatabaseName(name_);
    q->SetSQL(sql);
    return q;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || step_ != nullptr; });
      if (step_ == nullptr) return;
      try {
        (*step_)();
      } catch (...) {
        failure_ = std::current_exception();
      }
      step_ = nullptr;
      cv_.notify_all();
    }
  }

  std::string name_, file_;
  std::unique_ptr<TNRDSession> session_;
  std::unique_ptr<TNRDDatabase> db_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  const std::function<void()>* step_ = nullptr;
  std::exception_ptr failure_;
  bool stop_ = false;
  std::string message_;
};

void LocateName(TNRDTable& t, const std::string& name) {
  TVariantValue v(varString);
  v.Ansi = name;
  if (!t.Locate("name", {v}, 0)) throw std::runtime_error("row not found: " + name);
}

// One way of session B to begin, post, commit or roll back.
struct Way {
  const char* name;
  std::function<void(Actor&)> run;
  // What B's try meets while A's transaction is open: 20239, or the code it meets alone.
  int refusedWith;
  // person's names in order once B's way ran alone after A committed 'a'; after A's rollback the
  // same without 'a'.
  const char* rows;
  // A query on what else B's way made, and its answers after A's commit and after its rollback.
  const char* extraSql = nullptr;
  const char* extraCommitted = nullptr;
  const char* extraRolledBack = nullptr;
};

const Way kWays[] = {
    {"ComponentTransaction",
     [](Actor& b) {
       b.Db().StartTransaction();
       b.Exec("INSERT INTO person (name) VALUES ('b')");
       b.Db().Commit();
     },
     kRefused, "a b old"},
    {"SqlTransaction",
     [](Actor& b) {
       b.Exec("START TRANSACTION");
       b.Exec("INSERT INTO person (name) VALUES ('b')");
       b.Exec("COMMIT");
     },
     kRefused, "a b old"},
    {"SqlRollbackOutsideATransaction", [](Actor& b) { b.Exec("ROLLBACK"); }, kNoTransaction, "a old"},
    {"SqlCommitOutsideATransaction", [](Actor& b) { b.Exec("COMMIT"); }, kNoTransaction, "a old"},
    {"ComponentRollbackOutsideATransaction", [](Actor& b) { b.Db().Rollback(); }, kNoTransaction, "a old"},
    {"SqlInsert", [](Actor& b) { b.Exec("INSERT INTO person (name) VALUES ('b')"); }, kRefused, "a b old"},
    {"SqlInsertSelect", [](Actor& b) { b.Exec("INSERT INTO person (name) SELECT name FROM seed"); }, kRefused,
     "a old s1 s2"},
    {"SqlUpdate", [](Actor& b) { b.Exec("UPDATE person SET name = 'b' WHERE name = 'old'"); }, kRefused, "a b"},
    {"SqlDelete", [](Actor& b) { b.Exec("DELETE FROM person WHERE name = 'old'"); }, kRefused, "a"},
    {"TablePost",
     [](Actor& b) {
       auto t = b.Table("person");
       t->Open();
       t->Append();
       t->FieldByName("name").SetAsString("b");
       t->Post();
     },
     kRefused, "a b old"},
    {"TableEditPost",
     [](Actor& b) {
       auto t = b.Table("person");
       t->Open();
       LocateName(*t, "old");
       t->Edit();
       t->FieldByName("name").SetAsString("b");
       t->Post();
     },
     kRefused, "a b"},
    {"TableDelete",
     [](Actor& b) {
       auto t = b.Table("person");
       t->Open();
       LocateName(*t, "old");
       t->Delete();
     },
     kRefused, "a"},
    {"BatchMove",
     [](Actor& b) {
       auto source = b.Query("SELECT name FROM seed");
       source->Open();
       auto t = b.Table("person");
       t->Open();
       t->BatchMove(*source, bmtAppend);
     },
     kRefused, "a old s1 s2"},
    {"CopyTable", [](Actor& b) {
       if (!b.Table("person")->CopyTable("copied")) throw std::runtime_error("copy failed");
     },
     kRefused, "a old", "SELECT COUNT(*) AS n FROM copied", "2", "1"},
    {"ImportTable",
     [](Actor& b) {
       auto source = b.Table("person");
       source->Open();
       std::string log;
       if (!b.Table("imported")->ImportTable(*source, log)) throw std::runtime_error("import failed: " + log);
     },
     kRefused, "a old", "SELECT COUNT(*) AS n FROM imported", "2", "1"},
    {"EmptyTable", [](Actor& b) { b.Table("seed")->EmptyTable(); }, kRefused, "a old",
     "SELECT COUNT(*) AS n FROM seed", "0", "0"},
    {"AlterTable", [](Actor& b) { b.Exec("ALTER TABLE person ADD (extra INTEGER)"); }, kRefused, "a old",
     "SELECT COUNT(*) AS n FROM person WHERE extra IS NULL", "2", "1"},
    {"CreateTable", [](Actor& b) { b.Exec("CREATE TABLE other (x INTEGER)"); }, kRefused, "a old",
     "SELECT COUNT(*) AS n FROM other", "0", "0"},
    {"DropTable", [](Actor& b) { b.Exec("DROP TABLE seed"); }, kRefused, "a old"},
    {"CreateIndex", [](Actor& b) { b.Exec("CREATE INDEX by_name ON person (name)"); }, kRefused, "a old"},
    // The component's own structure operations, each a write of its own of the local cursor.
    {"RenameTable", [](Actor& b) { b.Table("seed")->RenameTable("seeds"); }, kRefused, "a old",
     "SELECT COUNT(*) AS n FROM seeds", "2", "2"},
    {"RenameField", [](Actor& b) { b.Table("seed")->RenameField("name", "label"); }, kRefused, "a old",
     "SELECT COUNT(label) AS n FROM seed", "2", "2"},
    {"AddIndex", [](Actor& b) { b.Table("person")->AddIndex("by_name", "name", {}); }, kRefused, "a old"},
    {"DeleteIndex", [](Actor& b) { b.Table("seed")->DeleteIndex("seed_name"); }, kRefused, "a old"},
    {"DeleteAllIndexes", [](Actor& b) { b.Table("seed")->DeleteAllIndexes(); }, kRefused, "a old"},
    // Reading in an order no index gives builds a temporary index (as BatchMove does), dropped
    // after: allowed, and A's row stays A's to commit or roll back.
    {"ReadThroughATemporaryIndex",
     [](Actor& b) {
       auto t = b.Table("person");
       t->Open();
       bool created = false;
       const std::string index = t->FindOrCreateIndex({"name"}, {"ASC"}, {"CASE"}, created);
       if (!created) throw std::runtime_error("an index of name was there already");
       t->SetIndexName(index);
       for (t->First(); !t->Eof(); t->Next()) {
       }
       t->SetIndexName("");
       t->DeleteIndex(index);
     },
     0, "a old"},
};

std::string Names(std::string rows, bool committed) {
  if (committed) return rows;
  std::istringstream in(rows);
  std::string out, w;
  while (in >> w)
    if (w != "a") out += (out.empty() ? "" : " ") + w;
  return out;
}

struct Case {
  const Way* way;
  bool threads;
  bool commit;  // how A ends its transaction
};

// A file with person ('old') and seed ('s1', 's2', indexed by seed_name).
class ChangeSetFile : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("trevolan-changeset-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "family.at4").string();
    EngineStartup();
    {
      TNRDDatabase db(nullptr);
      db.SetDatabaseName("Create");
      db.SetDatabaseFileName(file_);
      db.SetSilentMode(true);
      db.CreateDatabase();
    }
    Actor prepare("Prepare", file_, false);
    for (const char* sql : {"CREATE TABLE person (name VARCHAR(40))", "INSERT INTO person (name) VALUES ('old')",
                            "CREATE TABLE seed (name VARCHAR(40))", "INSERT INTO seed (name) VALUES ('s1'), ('s2')",
                            "CREATE INDEX seed_name ON seed (name)"})
      prepare.Exec(sql);
  }
  void TearDown() override {
    EngineShutdown();
    std::filesystem::remove_all(dir_);
  }

  // What another process reads: person's names in order, then the answer of `extra`.
  std::string ReadBack(const char* extra) {
    std::string args = Quote(file_) + " " + Quote("SELECT name FROM person ORDER BY name");
    if (extra != nullptr) args += " " + Quote(extra);
    const ToolRun read = RunTool(NRD_SQL_PATH, args);
    EXPECT_EQ(read.code, 0) << read.out;
    return read.out;
  }
  static std::string Expected(const std::string& names, const char* extraAnswer) {
    std::string out = "name\n";
    std::istringstream in(names);
    std::string w;
    while (in >> w) out += w + "\n";
    if (extraAnswer != nullptr) out += std::string("n\n") + extraAnswer + "\n";
    return out;
  }

  void ExpectSound() {
    const ToolRun check = RunTool(NRD_CHECK_PATH, Quote(file_));
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_NE(check.out.find("\nok\n"), std::string::npos) << check.out;
  }

  std::filesystem::path dir_;
  std::string file_;
};

class SharedChangeSet : public ChangeSetFile, public ::testing::WithParamInterface<Case> {};

TEST_P(SharedChangeSet, AnotherSessionNeitherJoinsNorEndsAnOpenTransaction) {
  const Way& way = *GetParam().way;
  const bool commit = GetParam().commit;
  {
    Actor a("A", file_, GetParam().threads);
    Actor b("B", file_, GetParam().threads);
    a.Do([&] {
      a.Db().StartTransaction();
      a.Exec("INSERT INTO person (name) VALUES ('a')");
    });
    EXPECT_EQ(b.CodeOf([&] { way.run(b); }), way.refusedWith) << "B's try beside A's open transaction: " << b.Message();
    // B's failed try leaves nothing open that would hold A's change set or join it.
    b.Do([&] {
      if (b.Db().InTransaction()) b.Db().Rollback();
    });
    EXPECT_EQ(a.CodeOf([&] {
                if (commit) a.Db().Commit();
                else a.Db().Rollback();
              }),
              0);
    EXPECT_EQ(b.CodeOf([&] { way.run(b); }), way.refusedWith == kRefused ? 0 : way.refusedWith)
        << "B alone, once A's transaction ended: " << b.Message();
  }
  const char* extraAnswer = way.extraSql == nullptr ? nullptr : commit ? way.extraCommitted : way.extraRolledBack;
  EXPECT_EQ(ReadBack(way.extraSql), Expected(Names(way.rows, commit), extraAnswer));
  ExpectSound();
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Way& w : kWays)
    for (bool threads : {true, false})
      for (bool commit : {true, false}) cases.push_back({&w, threads, commit});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Ways, SharedChangeSet, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.way->name) + (info.param.threads ? "Threads" : "OneThread") +
                                  (info.param.commit ? "Commit" : "Rollback");
                         });

// The other way round: B copies person into a new table, whose rows wait in the shared change set
// until the copy's end. Halfway through (at its progress event) A tries to start a transaction and
// to write, into the new table and into another: before, each was let in, the copy's end committed
// A's row in the middle of the copied ones and wrote its own count over the table (81 of 161 rows
// left), and A's row in seed was committed with the copy. The copy holds the database object's
// lock across its progress events, so that a session of another thread waits for the copy's end
// there; the lock lets only a session of the copy's own thread in, and that one is refused.
using ChangeSetBesideACopy = ChangeSetFile;

TEST_F(ChangeSetBesideACopy, ASessionOfTheSameThreadIsRefusedUntilTheCopysEnd) {
  const bool threads = false;
  {
    Actor prepare("Prepare", file_, false);
    for (int r = 0; r < 9; ++r) prepare.Exec("INSERT INTO person (name) VALUES ('p" + std::to_string(r) + "')");
    for (int n = 10; n < 160; n *= 2) prepare.Exec("INSERT INTO person (name) SELECT name FROM person");
  }
  {
    Actor a("A", file_, threads);
    Actor b("B", file_, threads);
    bool asked = false;
    int startCode = -1, insertCopiedCode = -1, insertSeedCode = -1;
    EXPECT_EQ(b.CodeOf([&] {
      auto source = b.Table("person");
      source->OnCopyProgress = [&](TComponent&, std::int32_t percent, bool&) {
        if (asked || percent < 50) return;
        asked = true;
        startCode = a.CodeOf([&] { a.Db().StartTransaction(); });
        a.Do([&] {
          if (a.Db().InTransaction()) a.Db().Rollback();
        });
        insertCopiedCode = a.CodeOf([&] { a.Exec("INSERT INTO copied (name) VALUES ('a')"); });
        insertSeedCode = a.CodeOf([&] { a.Exec("INSERT INTO seed (name) VALUES ('a')"); });
      };
      if (!source->CopyTable("copied")) throw std::runtime_error("copy failed");
    }),
              0);
    ASSERT_TRUE(asked) << "the copy gave no progress halfway";
    EXPECT_EQ(startCode, kRefused);
    EXPECT_EQ(insertCopiedCode, kRefused);
    EXPECT_EQ(insertSeedCode, kRefused);
    // Once the copy is done, A is alone again.
    EXPECT_EQ(a.CodeOf([&] {
      a.Db().StartTransaction();
      a.Exec("INSERT INTO copied (name) VALUES ('a')");
      a.Db().Commit();
    }),
              0);
  }
  const std::string args = Quote(file_) + " " + Quote("SELECT COUNT(*) AS n FROM person") + " " +
                           Quote("SELECT COUNT(*) AS n FROM copied") + " " +
                           Quote("SELECT COUNT(*) AS n FROM copied WHERE name = 'a'") + " " +
                           Quote("SELECT COUNT(*) AS n FROM seed");
  const ToolRun read = RunTool(NRD_SQL_PATH, args);
  EXPECT_EQ(read.code, 0) << read.out;
  EXPECT_EQ(read.out, "n\n160\nn\n161\nn\n1\nn\n2\n");
  ExpectSound();
}

}  // namespace
