// A multi-user statement whose tables were opened before another program's commit and locked after
// it: the reader opens its tables (and loads their record counts and table states) and then waits
// for its read locks while the commit holds the tables; once the commit is done the statement
// reads. Every table must then be read as the commit left it: counters loaded at the open, before
// the commit, belong to another moment (a table empty then reads as empty after the commit, a
// count from before beside rows from after).
//
// The moments are fixed by events, never by time. A holder process runs a statement on `ctr` and
// stops with its read lock held (the statement seam). The writer changes `ai`, `pk` and `ctr` in
// one transaction and commits: its commit takes the write locks of `ai` and `pk` and waits for
// `ctr` (the lock manager's wait seam, in the writer). Only then does the reader run its
// statement; its first lock wait (the same seam, in the reader) comes after it opened its tables,
// since a table is opened (and its counters read) before its lock is asked for. Then the holder is
// let go, the commit goes through, and the reader reads under its locks.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/NRDValues.h"
#include "engine/sql/statements/NRDSQLSelect.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/locks/NRDLockManager.h"
#include "tests/support/ForkedChildren.h"
#include "tests/engine-sql/SqlStatementsFixture.h"

namespace {

using namespace nrd;
using namespace forkedchildren;

std::atomic<bool> gWaitTold{false};

// In the writer and in the reader: the first wait for a lock.
void FirstWait() {
  if (!gWaitTold.exchange(true)) Say('w');
}

// In the reader: its first wait for a lock is told, and it waits there until the test lets it go.
void FirstWaitHeld() {
  if (gWaitTold.exchange(true)) return;
  Say('w');
  char c = 0;
  if (read(gHear, &c, 1) != 1 || c != 'g') _exit(4);
}

// In the holder: its statement holds its read lock; it stops there until the test lets it go.
void HolderLocked() {
  Say('L');
  char c = 0;
  if (read(gHear, &c, 1) != 1 || c != 'g') _exit(4);
}

class SqlOneCommittedMoment : public SqlStatements {
 protected:
  void TearDown() override {
    End(reader_, true);
    End(writer_, true);
    End(holder_, true);
    SqlStatements::TearDown();
  }

  // The holder: a statement on `ctr` that stops with its read lock held; then 'd'.
  void StartHolder() {
    Start(holder_, [this] {
      try {
        std::unique_ptr<TNRDDatabase> db = OpenInForkedChild();
        {
          TNRDQuery q(nullptr);
          q.SetDatabaseName("Child");
          q.SetParamCheck(false);
          sql::SetStatementLockedHook(&HolderLocked);
          q.SetSQL("SELECT COUNT(*) FROM ctr WHERE n >= 0");
          q.Open();
          q.Close();
          sql::SetStatementLockedHook(nullptr);
        }
        Say('d');
        db->Close();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the holder failed: %s\n", e.what());
        _exit(1);
      }
    });
  }

  // The writer: in one transaction a row more in `ai` and in `pk` and `ctr.n` up by their count
  // (2); 'd' then. On 'c' it commits and says 'w' when the commit first waits, then 'd', or 'E'
  // and the code of the failure.
  void StartWriter() {
    Start(writer_, [this] {
      try {
        std::unique_ptr<TNRDDatabase> db = OpenInForkedChild();
        TNRDQuery q(nullptr);
        q.SetDatabaseName("Child");
        q.SetParamCheck(false);
        db->StartTransaction();
        for (const char* sql : {"INSERT INTO ai (w, t) VALUES (1, 1)", "INSERT INTO pk VALUES (7, 1, 1)",
                                "UPDATE ctr SET n = n + 2 WHERE w = 1 AND t = 1"}) {
          q.SetSQL(sql);
          q.ExecSQL();
        }
        Say('d');
        char c = 0;
        if (read(gHear, &c, 1) != 1 || c != 'c') _exit(5);
        SetLockWaitHook(&FirstWait);
        try {
          db->Commit(true);
          Say('d');
        } catch (const std::exception& e) {
          const std::string code = CodeOf(e) + "\n";
          if (write(gTell, code.data(), code.size()) < 0) _exit(6);
          db->Rollback();
        }
        SetLockWaitHook(nullptr);
        db->Close();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the writer failed: %s\n", e.what());
        _exit(1);
      }
    });
  }

  // The reader: a connection opened now, whose first statement is `sql`; it says 'w' at its first
  // lock wait (`firstWait`: FirstWait goes on at once, FirstWaitHeld when the test says), then its
  // rows ("r", then "a|b" each, ";" between) or 'E' and the code.
  void StartReader(const std::string& sql, void (*firstWait)() = &FirstWait) {
    Start(reader_, [this, sql, firstWait] {
      std::string rows;
      try {
        std::unique_ptr<TNRDDatabase> db = OpenInForkedChild();
        SetLockWaitHook(firstWait);
        {
          TNRDQuery q(nullptr);
          q.SetDatabaseName("Child");
          q.SetParamCheck(false);
          q.SetSQL(sql);
          q.Open();
          for (q.First(); !q.Eof(); q.Next()) {
            if (!rows.empty()) rows += ";";
            for (std::int32_t i = 0; i < q.FieldCount(); ++i) rows += (i > 0 ? "|" : "") + FieldText(q.Fields(i));
          }
          q.Close();
        }
        SetLockWaitHook(nullptr);
        rows = "r" + rows + "\n";
        db->Close();
      } catch (const std::exception& e) {
        rows = CodeOf(e) + "\n";
      }
      if (write(gTell, rows.data(), rows.size()) < 0) _exit(6);
    });
  }

  // A new file: `ai` and `pk` empty, `ctr` one row of (1, 1) with n 0; closed for the children.
  void SetUpTables() {
    SetUpDatabaseAgain();
    ASSERT_EQ(Exec("CREATE TABLE ai (id AUTOINC, w INTEGER, t INTEGER, PRIMARY KEY (id))"), "rows 0");
    ASSERT_EQ(Exec("CREATE TABLE pk (id INTEGER NOT NULL, w INTEGER, t INTEGER, PRIMARY KEY (id))"), "rows 0");
    ASSERT_EQ(Exec("CREATE TABLE ctr (w INTEGER, t INTEGER, n INTEGER)"), "rows 0");
    ASSERT_EQ(Exec("INSERT INTO ctr VALUES (1, 1, 0)"), "rows 1");
    db_->Close();
    gWaitTold = false;
  }

  Child holder_, writer_, reader_;
};

TEST_F(SqlOneCommittedMoment, AStatementOpenedBeforeACommitAndLockedAfterItReadsEveryTableAsTheCommitLeftIt) {
  // Before the commit `ai` and `pk` are empty and ctr (1, 1) has n 0; after it each has one row of
  // (1, 1) and n is 2. Every committed state has n = the rows of (w, t) in `ai` and `pk`.
  struct Shape {
    const char* name;
    const char* sql;
    const char* rows;
  };
  const std::vector<Shape> shapes = {
      {"correlated subqueries in the select list and in EXISTS",
       "SELECT c.w, c.t, c.n, (SELECT COUNT(*) FROM ai a WHERE a.w = c.w AND a.t = c.t) + (SELECT COUNT(*) FROM pk p "
       "WHERE p.w = c.w AND p.t = c.t) AS m FROM ctr c WHERE c.n <> 0 OR EXISTS (SELECT * FROM ai a WHERE a.w = c.w "
       "AND a.t = c.t)",
       "1|1|2|2"},
      {"a correlated subquery in WHERE",
       "SELECT c.n FROM ctr c WHERE c.n = 2 * (SELECT COUNT(*) FROM ai a WHERE a.w = c.w AND a.t = c.t)", "2"},
      {"a correlated IN (SELECT)", "SELECT c.n FROM ctr c WHERE c.t IN (SELECT a.t FROM ai a WHERE a.w = c.w)", "2"},
      {"an uncorrelated subquery in the select list", "SELECT n, (SELECT MAX(id) FROM pk) AS k FROM ctr", "2|7"},
      {"IN (SELECT)", "SELECT n FROM ctr WHERE t IN (SELECT t FROM ai)", "2"},
      {"a subquery in HAVING",
       "SELECT w, SUM(n) AS s FROM ctr GROUP BY w HAVING SUM(n) = 2 * (SELECT COUNT(*) FROM pk)", "1|2"},
      {"a join", "SELECT c.n, a.w, p.id FROM ctr c JOIN ai a ON a.w = c.w JOIN pk p ON p.w = c.w", "2|1|7"},
      {"a derived table", "SELECT c.n, x.k FROM ctr c, (SELECT COUNT(*) AS k FROM ai) x", "2|1"},
      {"the table alone", "SELECT w, t FROM ai", "1|1"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // What a failed case left running.
    End(reader_, true);
    End(writer_, true);
    End(holder_, true);
    SetUpTables();
    if (HasFatalFailure()) return;

    StartHolder();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Next(holder_), 'L') << "the holder did not lock `ctr`";
    StartWriter();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Next(writer_), 'd') << "the writer did not make its changes";
    // The commit takes `ai` and `pk` and waits for `ctr`, which the holder holds.
    Tell(writer_, 'c');
    if (const char waits = Next(writer_); waits != 'w') {
      ADD_FAILURE() << "the commit went past a statement that holds its table: " << waits << Line(writer_);
      continue;
    }
    // The reader opens its tables now, while the commit is pending, and waits for its locks.
    StartReader(shape.sql);
    if (HasFatalFailure()) return;
    if (const char waits = Next(reader_); waits != 'w') {
      ADD_FAILURE() << "the statement did not wait for the pending commit: " << waits << Line(reader_);
      continue;
    }
    Tell(holder_, 'g');
    EXPECT_EQ(Next(holder_), 'd') << "the holder's statement did not end";
    EXPECT_EQ(Next(writer_), 'd') << "the commit did not go through: " << Line(writer_);
    pollfd p{reader_.fromChild, POLLIN, 0};
    // Bounded only so that a statement that never ends still ends the test.
    ASSERT_EQ(poll(&p, 1, 120000), 1) << "the statement did not end";
    if (const char first = Next(reader_); first != 'r') {
      ADD_FAILURE() << "the statement failed: " << first << Line(reader_);
      continue;
    }
    EXPECT_EQ(Line(reader_), shape.rows);
    End(reader_, false);
    End(writer_, false);
    End(holder_, false);
  }
}

}  // namespace

namespace {

// A table component of a multi-user connection, opened while its table was empty, then read after
// another program committed a row to it: each way of reading gives the row. Its counters were
// loaded at the open; read as they were, the table was empty to every read that looks at its
// record count first (a step from its start, a filtered view, a search).
TEST_F(SqlOneCommittedMoment, ATableComponentReadsWhatWasCommittedSinceItsOpen) {
  struct Case {
    const char* name;
    std::function<std::string(TNRDTable&)> read;
    const char* seen;
  };
  const std::vector<Case> cases = {
      {"its rows",
       [](TNRDTable& t) {
         std::string ids;
         for (t.First(); !t.Eof(); t.Next()) ids += (ids.empty() ? "" : ",") + FieldText(t.FieldByName("id"));
         return ids;
       },
       "7"},
      {"its rows through a filter",
       [](TNRDTable& t) {
         t.SetFilter("w = 1");
         t.SetFiltered(true);
         std::string ids;
         for (t.First(); !t.Eof(); t.Next()) ids += (ids.empty() ? "" : ",") + FieldText(t.FieldByName("id"));
         return ids + " of " + std::to_string(t.RecordCount());
       },
       "7 of 1"},
      {"a search", [](TNRDTable& t) { return std::string(t.Locate("id", {IntValue(7)}, 0) ? "found" : "not found"); },
       "found"},
      {"its last row",
       [](TNRDTable& t) {
         t.Last();
         return t.Eof() && t.Bof() ? std::string("none") : FieldText(t.FieldByName("id"));
       },
       "7"},
      {"a key",
       [](TNRDTable& t) {
         t.SetIndexFieldNames("id");
         return std::string(t.FindKey({IntValue(7)}) ? "found" : "not found");
       },
       "found"},
      {"its record count and its first row's number",
       [](TNRDTable& t) {
         const std::int64_t count = t.RecordCount();
         t.First();
         return std::to_string(count) + " " + std::to_string(t.RecNo());
       },
       "1 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    End(writer_, true);
    SetUpDatabaseAgain();
    ASSERT_EQ(Exec("CREATE TABLE pk (id INTEGER NOT NULL, w INTEGER, t INTEGER, PRIMARY KEY (id))"), "rows 0");
    db_->Close();
    // Started before this process opens the file, whose objects a forked child must not share.
    Start(writer_, [this] {
      char go = 0;
      if (read(gHear, &go, 1) != 1 || go != 'c') _exit(5);
      try {
        std::unique_ptr<TNRDDatabase> db = OpenInForkedChild();
        TNRDQuery q(nullptr);
        q.SetDatabaseName("Child");
        q.SetParamCheck(false);
        q.SetSQL("INSERT INTO pk VALUES (7, 1, 1)");
        q.ExecSQL();
        db->Close();
        Say('d');
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the writer failed: %s\n", e.what());
        _exit(1);
      }
    });
    if (HasFatalFailure()) return;
    TNRDDatabase multi(nullptr);
    multi.SetDatabaseName("Multi");
    multi.SetDatabaseFileName(file_);
    multi.SetMultiUser(true);
    multi.SetSilentMode(true);
    multi.Open();
    TNRDTable t(nullptr);
    t.SetDatabaseName("Multi");
    t.SetTableName("pk");
    t.Open();
    ASSERT_TRUE(t.Eof());
    Tell(writer_, 'c');
    ASSERT_EQ(Next(writer_), 'd') << "the other program did not commit its row";
    End(writer_, false);
    EXPECT_EQ(c.read(t), c.seen);
    t.Close();
    multi.Close();
  }
}

}  // namespace

namespace {

// As above, a statement opened before a commit and locked after it, but by the time it reads under its
// locks another opener holds the file's header lock (as a commit of another table, or a big
// transaction, holds it). A table operation without a lock of its session loads the counters under
// that header lock, and goes on with those it has while another holds it; a statement's tables are
// loaded under the statement's own locks, which need no header lock: every table is read as the commit
// left it, not as the open found it.
TEST_F(SqlOneCommittedMoment, AStatementReadsTheCommitBeforeItsLocksWhileAnotherOpenerHoldsTheFileHeader) {
  struct Shape {
    const char* name;
    const char* sql;
    const char* rows;
  };
  const std::vector<Shape> shapes = {
      {"the table alone", "SELECT w, t FROM ai", "1|1"},
      {"a correlated subquery in WHERE",
       "SELECT c.n FROM ctr c WHERE c.n = 2 * (SELECT COUNT(*) FROM ai a WHERE a.w = c.w AND a.t = c.t)", "2"},
      {"a join", "SELECT c.n, a.w, p.id FROM ctr c JOIN ai a ON a.w = c.w JOIN pk p ON p.w = c.w", "2|1|7"},
  };
  Child header;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    End(reader_, true);
    End(writer_, true);
    End(holder_, true);
    End(header, true);
    SetUpTables();
    if (HasFatalFailure()) return;

    // Another opener of the file: on 'h' it takes the header lock and says 'H'; on 'u' it lets go.
    Start(header, [this] {
      try {
        EngineShutdown();
        EngineStartup();
        TNRDDiskDatabaseData disk;
        disk.FDatabaseName = file_;
        TNRDBaseSession session;
        session.SetMultiUser(true);
        disk.ConnectSession(&session);
        Say('r');
        char c = 0;
        if (read(gHear, &c, 1) != 1 || c != 'h') _exit(5);
        if (!disk.DiskPageManager()->HoldFileStill(4500, 20)) _exit(6);
        Say('H');
        if (read(gHear, &c, 1) != 1 || c != 'u') _exit(5);
        disk.DiskPageManager()->UnlockDBHeader();
        disk.DisconnectSession(&session);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the header's holder failed: %s\n", e.what());
        _exit(1);
      }
    });
    if (HasFatalFailure()) return;
    ASSERT_EQ(Next(header), 'r') << "the other opener did not open the file";
    StartHolder();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Next(holder_), 'L') << "the holder did not lock `ctr`";
    StartWriter();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Next(writer_), 'd') << "the writer did not make its changes";
    Tell(writer_, 'c');
    ASSERT_EQ(Next(writer_), 'w') << "the commit went past a statement that holds its table";
    // The reader opens its tables while the commit is pending and stops at its first lock wait.
    StartReader(shape.sql, &FirstWaitHeld);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Next(reader_), 'w') << "the statement did not wait for the pending commit";
    Tell(holder_, 'g');
    EXPECT_EQ(Next(holder_), 'd') << "the holder's statement did not end";
    EXPECT_EQ(Next(writer_), 'd') << "the commit did not go through: " << Line(writer_);
    // The commit is in the file; another opener holds the header when the statement goes on.
    Tell(header, 'h');
    ASSERT_EQ(Next(header), 'H') << "the other opener did not take the header lock";
    Tell(reader_, 'g');
    pollfd p{reader_.fromChild, POLLIN, 0};
    // Bounded only so that a statement that never ends still ends the test.
    const bool ended = poll(&p, 1, 120000) == 1;
    Tell(header, 'u');
    ASSERT_TRUE(ended) << "the statement did not end";
    if (const char first = Next(reader_); first != 'r') {
      ADD_FAILURE() << "the statement failed: " << first << Line(reader_);
      continue;
    }
    EXPECT_EQ(Line(reader_), shape.rows);
    End(reader_, false);
    End(writer_, false);
    End(holder_, false);
    End(header, false);
  }
}

}  // namespace

namespace {

std::atomic<int> gWaits{0};
void CountWait() { ++gWaits; }

// The same table component, read while the program that committed the row holds the table's write
// lock (its transaction's, say): each step reads the commit without waiting for that lock. The
// counters are loaded again between commits, not under a read lock of the table, which such a
// writer would keep the step waiting for (a minute and a half of tries) at every commit. (A search
// by key is left out: the table component holds the table's read lock around it and its refill, and
// waits for the writer there.)
TEST_F(SqlOneCommittedMoment, ATableComponentReadsTheLastCommitBesideAWriterThatHoldsItsTable) {
  struct Case {
    const char* name;
    std::function<std::string(TNRDTable&)> read;
    const char* seen;
  };
  const std::vector<Case> cases = {
      {"its rows",
       [](TNRDTable& t) {
         std::string ids;
         for (t.First(); !t.Eof(); t.Next()) ids += (ids.empty() ? "" : ",") + FieldText(t.FieldByName("id"));
         return ids;
       },
       "7"},
      {"its rows through a filter",
       [](TNRDTable& t) {
         t.SetFilter("w = 1");
         t.SetFiltered(true);
         std::string ids;
         for (t.First(); !t.Eof(); t.Next()) ids += (ids.empty() ? "" : ",") + FieldText(t.FieldByName("id"));
         return ids;
       },
       "7"},
      {"a search", [](TNRDTable& t) { return std::string(t.Locate("id", {IntValue(7)}, 0) ? "found" : "not found"); },
       "found"},
      {"its last row",
       [](TNRDTable& t) {
         t.Last();
         return t.Eof() && t.Bof() ? std::string("none") : FieldText(t.FieldByName("id"));
       },
       "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    End(writer_, true);
    SetUpDatabaseAgain();
    ASSERT_EQ(Exec("CREATE TABLE pk (id INTEGER NOT NULL, w INTEGER, t INTEGER, PRIMARY KEY (id))"), "rows 0");
    db_->Close();
    // Commits a row on 'c', then holds the table's write lock ('d') until 'g'.
    Start(writer_, [this] {
      char go = 0;
      if (read(gHear, &go, 1) != 1 || go != 'c') _exit(5);
      try {
        std::unique_ptr<TNRDDatabase> db = OpenInForkedChild();
        TNRDQuery q(nullptr);
        q.SetDatabaseName("Child");
        q.SetParamCheck(false);
        q.SetSQL("INSERT INTO pk VALUES (7, 1, 1)");
        q.ExecSQL();
        TNRDTable t(nullptr);
        t.SetDatabaseName("Child");
        t.SetTableName("pk");
        t.Open();
        if (!t.Cursor()->LockTable(ltRW, 1, 0, false)) _exit(7);
        Say('d');
        if (read(gHear, &go, 1) != 1 || go != 'g') _exit(5);
        t.Cursor()->UnlockTable(ltRW, false);
        t.Close();
        db->Close();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the writer failed: %s\n", e.what());
        _exit(1);
      }
    });
    if (HasFatalFailure()) return;
    TNRDDatabase multi(nullptr);
    multi.SetDatabaseName("Multi");
    multi.SetDatabaseFileName(file_);
    multi.SetMultiUser(true);
    multi.SetSilentMode(true);
    multi.Open();
    TNRDTable t(nullptr);
    t.SetDatabaseName("Multi");
    t.SetTableName("pk");
    t.Open();
    ASSERT_TRUE(t.Eof());
    Tell(writer_, 'c');
    ASSERT_EQ(Next(writer_), 'd') << "the other program did not commit its row and lock the table";
    gWaits = 0;
    SetLockWaitHook(&CountWait);
    EXPECT_EQ(c.read(t), c.seen);
    SetLockWaitHook(nullptr);
    EXPECT_EQ(gWaits.load(), 0) << "the read waited for the writer's lock";
    Tell(writer_, 'g');
    End(writer_, false);
    t.Close();
    multi.Close();
  }
}

}  // namespace
