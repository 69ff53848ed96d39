// A connection that reads a file while another process writes it. The writer (a forked child with an
// engine of its own) commits, in each transaction, one row more into `r` and the counter of those rows
// in `ctr`; the reader asks for both in one statement. Whatever the two openings (single-user or
// multi-user), a statement never shows rows of one commit beside a counter of another, and the next
// statement of the same connection shows the writer's last commit, as does a table component the
// reader keeps open all the while.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine-sql/SqlStatementsFixture.h"
#include "tests/support/ForkedChildren.h"

namespace {

using namespace nrd;

// The writer's commands, one byte each on its pipe: one commit, a run of commits, the end.
constexpr char kCommit = 'c';
constexpr char kRun = 'r';
constexpr char kQuit = 'q';
constexpr int kRunCommits = 20;

class SqlReaderBesideWriter : public SqlStatements {
 protected:
  void TearDown() override {
    StopWriter();
    SqlStatements::TearDown();
  }

  // The child that writes the fixture's file, opened single-user or multi-user; answers "ready" (or
  // "failed") once it has the file, then one byte for each command done ('d', or 'f' on a failure).
  void StartWriter(bool multiUser) {
    forkedchildren::Start(writer_, [this, multiUser] { RunWriter(multiUser); });
    ASSERT_EQ(Answer(), 'd') << "the writer did not open the file";
  }

  [[noreturn]] void RunWriter(bool multiUser) {
    const auto say = [](char c) { forkedchildren::Say(c); };
    std::unique_ptr<TNRDDatabase> db;
    try {
      EngineShutdown();
      EngineStartup();
      db = std::make_unique<TNRDDatabase>(nullptr);
      db->SetDatabaseName("Writer");
      db->SetDatabaseFileName(file_);
      db->SetMultiUser(multiUser);
      db->SetSilentMode(true);
      db->Open();
    } catch (...) {
      say('f');
      _exit(1);
    }
    say('d');
    int step = 1;
    const auto commit = [&] {
      TNRDQuery q(nullptr);
      q.SetDatabaseName("Writer");
      q.SetParamCheck(false);
      // A multi-user commit is refused (20233, nothing written) while a reader's statement holds a
      // table it changed; the writer then does it again, as an application would.
      for (int attempt = 1;; ++attempt) {
        db->StartTransaction();
        try {
          q.SetSQL("INSERT INTO r VALUES (" + std::to_string(step) + ")");
          q.ExecSQL();
          q.SetSQL("UPDATE ctr SET n = n + 1");
          q.ExecSQL();
          db->Commit(true);
          ++step;
          return;
        } catch (const ENRDException& e) {
          db->Rollback();
          if (e.NativeError != 20233 || attempt == 20) throw;
        }
      }
    };
    for (char command = forkedchildren::Hear(); command != 0 && command != kQuit; command = forkedchildren::Hear()) {
      try {
        // In a run each commit is told at once ('p'), and the next follows without waiting.
        for (int i = 0; i < (command == kRun ? kRunCommits : 1); ++i) {
          commit();
          if (command == kRun) say('p');
        }
        say('d');
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the writer failed: %s\n", e.what());
        say('f');
      }
    }
    try {
      db->Close();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }

  // The writer's next answer (0 when it has gone).
  char Answer() { return forkedchildren::Next(writer_); }
  // Whether the writer has answered, without waiting.
  bool Answered() {
    pollfd p{writer_.fromChild, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  void Tell(char command) { forkedchildren::Tell(writer_, command); }

  void StopWriter() {
    if (writer_.pid <= 0) return;
    const char quit = kQuit;
    if (write(writer_.toChild, &quit, 1) != 1) {
    }
    forkedchildren::End(writer_, false);
  }

  // The first row of a SELECT as "a|b", or "E<code>".
  std::string Row(const std::string& sql) {
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Reader");
    q.SetParamCheck(false);
    try {
      q.SetSQL(sql);
      q.Open();
      std::string line;
      for (std::int32_t i = 0; i < q.FieldCount(); ++i) line += (i > 0 ? "|" : "") + FieldText(q.Fields(i));
      q.Close();
      return line;
    } catch (const std::exception& e) {
      return CodeOf(e);
    }
  }

  forkedchildren::Child writer_;
};

std::string Pair(int rows) { return std::to_string(rows) + "|" + std::to_string(rows); }

TEST_F(SqlReaderBesideWriter, OneStatementSeesOneCommitAndTheNextSeesTheLast) {
  // Each asks for the rows and their counter in one statement: the count of the rows first, the
  // counter second. Through a join (both tables read under the statement), and through a subquery
  // beside the counter's row (the count from the table's record count).
  const std::vector<std::string> statements = {
      "SELECT COUNT(*), MAX(c.n) FROM r, ctr c",
      "SELECT (SELECT COUNT(*) FROM r), n FROM ctr",
      "SELECT COUNT(r.i), MIN(c.n) FROM r JOIN ctr c ON r.i < c.n",
  };
  struct Opening {
    bool writerMultiUser;
    bool readerMultiUser;
  };
  const std::vector<Opening> openings = {{false, false}, {true, false}, {true, true}, {false, true}};
  for (const Opening& o : openings) {
    SCOPED_TRACE(std::string("writer ") + (o.writerMultiUser ? "multi-user" : "single-user") + ", reader " +
                 (o.readerMultiUser ? "multi-user" : "single-user"));
    SetUpDatabaseAgain();
    ASSERT_EQ(Exec("CREATE TABLE r (i INTEGER)"), "rows 0");
    ASSERT_EQ(Exec("CREATE TABLE ctr (n INTEGER)"), "rows 0");
    ASSERT_EQ(Exec("INSERT INTO r VALUES (0)"), "rows 1");
    ASSERT_EQ(Exec("INSERT INTO ctr VALUES (1)"), "rows 1");
    db_->Close();
    StartWriter(o.writerMultiUser);
    if (HasFatalFailure()) return;

    TNRDDatabase reader(nullptr);
    reader.SetDatabaseName("Reader");
    reader.SetDatabaseFileName(file_);
    reader.SetMultiUser(o.readerMultiUser);
    reader.SetSilentMode(true);
    if (!o.writerMultiUser && o.readerMultiUser) {
      // A single-user writer has the file to itself for writing: a multi-user opener, which would
      // write, is refused, and nothing is read wrong.
      try {
        reader.Open();
        ADD_FAILURE() << "a multi-user open beside a single-user writer";
      } catch (const std::exception& e) {
        EXPECT_EQ(CodeOf(e), "E20094") << e.what();
      }
      StopWriter();
      continue;
    }
    reader.Open();
    // Kept open from before the first commit to after the last, as a long-lived reader keeps it.
    TNRDTable counter(nullptr);
    counter.SetDatabaseName("Reader");
    counter.SetTableName("ctr");
    counter.Open();
    TNRDTable rows(nullptr);
    rows.SetDatabaseName("Reader");
    rows.SetTableName("r");
    rows.Open();
    const auto expectAll = [&](int rowCount) {
      for (const std::string& sql : statements) EXPECT_EQ(Row(sql), Pair(rowCount)) << sql;
      counter.First();
      EXPECT_EQ(counter.FieldByName("n").AsInteger(), rowCount);
      EXPECT_EQ(rows.RecordCount(), rowCount);
    };
    expectAll(1);
    // Each commit is seen by the next statement of the connection.
    for (int step = 1; step <= 3; ++step) {
      Tell(kCommit);
      ASSERT_EQ(Answer(), 'd');
      expectAll(1 + step);
    }
    // Statements while the writer commits: after each commit it tells of, a round of statements
    // runs while the writer makes its next commit, and every one shows one commit whole.
    Tell(kRun);
    int rounds = 0, refused = 0;
    for (char told = Answer(); told == 'p'; told = Answer()) {
      for (const std::string& sql : statements) {
        const std::string row = Row(sql);
        // A multi-user reader waits only so long for a table the writer holds through its commit,
        // and then refuses the statement as one of a table in use: no answer, so none mixed.
        if (o.readerMultiUser && row.size() > 1 && row[0] == 'E' && IsLockConflict(std::atoi(row.c_str() + 1))) {
          ++refused;
          continue;
        }
        const std::size_t bar = row.find('|');
        ASSERT_NE(bar, std::string::npos) << sql << ": " << row;
        EXPECT_EQ(row.substr(0, bar), row.substr(bar + 1)) << sql << " showed rows and a counter of two commits";
      }
      if (++rounds == kRunCommits) break;
    }
    EXPECT_EQ(rounds, kRunCommits);
    EXPECT_LT(refused, rounds * static_cast<int>(statements.size())) << "no statement was answered";
    ASSERT_EQ(Answer(), 'd');
    expectAll(1 + 3 + kRunCommits);
    counter.Close();
    rows.Close();
    reader.Close();
    StopWriter();
  }
}

}  // namespace
