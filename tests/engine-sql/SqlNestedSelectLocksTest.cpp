// A multi-user reader whose statement reads a second table in a nested SELECT, beside a multi-user
// writer (another process) that changed both tables in one transaction and commits. The writer's
// commit takes its tables one after the other (`r`, then `ctr`) and waits for each; the reader's
// statement reads `ctr` and, nested, `r`. Had the statement locked `r` only when its nested SELECT
// ran, it would hold `ctr` while it waits for `r`, which the commit holds while it waits for `ctr`:
// both wait until the commit gives up a minute later (20233). A sound statement takes the read
// locks of all its tables at its start, so the commit waits for the statement and then succeeds.
//
// The moments are fixed by events, never by time: the reader's statement stops once its locks are
// held (the statement seam) and goes on only after the writer's commit has begun to wait (the lock
// manager's wait seam, in the writer); from then on a reader that waits for a lock (the same seam,
// in the reader) waits in the cycle, which fails the case at once.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/sql/statements/NRDSQLSelect.h"
#include "engine/storage/locks/NRDLockManager.h"
#include "tests/support/ForkedChildren.h"
#include "tests/engine-sql/SqlStatementsFixture.h"

namespace {

using namespace nrd;
using namespace forkedchildren;

std::atomic<bool> gWaitTold{false};
std::atomic<bool> gLetGo{false};

// In the writer: its first wait in the commit.
void WriterWaits() {
  if (!gWaitTold.exchange(true)) Say('w');
}

// In the reader: its statement holds its locks; it stops there until the test lets it go.
void ReaderLocked() {
  Say('L');
  char c = 0;
  if (read(gHear, &c, 1) != 1 || c != 'g') _exit(4);
  gLetGo = true;
}

// In the reader: a wait after it was let go, while the writer waits in its commit.
void ReaderWaits() {
  if (gLetGo && !gWaitTold.exchange(true)) Say('w');
}

class SqlNestedSelectLocks : public SqlStatements {
 protected:
  void TearDown() override {
    End(writer_, true);
    End(reader_, true);
    SqlStatements::TearDown();
  }

  // The writer: in one transaction a row more in `r` and the counter of its rows in `ctr` up by
  // one; 'd' then. On 'c' it commits and says 'w' when the commit first waits, then 'd', or 'E'
  // and the code of the failure.
  void StartWriter() {
    Start(writer_, [this] {
      try {
        std::unique_ptr<TNRDDatabase> db = OpenInForkedChild();
        TNRDQuery q(nullptr);
        q.SetDatabaseName("Child");
        q.SetParamCheck(false);
        db->StartTransaction();
        q.SetSQL("INSERT INTO r VALUES (1)");
        q.ExecSQL();
        q.SetSQL("UPDATE ctr SET n = n + 1");
        q.ExecSQL();
        Say('d');
        char c = 0;
        if (read(gHear, &c, 1) != 1 || c != 'c') _exit(5);
        SetLockWaitHook(&WriterWaits);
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

  // The reader: runs `sql` multi-user and says its rows ("a|b" each, ";" between), after its
  // statement stopped once with its locks held.
  void StartReader(const std::string& sql) {
    Start(reader_, [this, sql] {
      try {
        std::unique_ptr<TNRDDatabase> db = OpenInForkedChild();
        if (sql.rfind("INSERT", 0) != 0) sql::SetStatementLockedHook(&ReaderLocked);
        SetLockWaitHook(&ReaderWaits);
        std::string rows;
        {
          TNRDQuery q(nullptr);
          q.SetDatabaseName("Child");
          q.SetParamCheck(false);
          if (sql.rfind("INSERT", 0) == 0) {
            // The rows go into a table in memory, which no other process shares.
            q.SetSQL("CREATE TABLE MEMORY copy (n INTEGER)");
            q.ExecSQL();
            sql::SetStatementLockedHook(&ReaderLocked);
            q.SetSQL(sql);
            q.ExecSQL();
            rows = "rows " + std::to_string(q.RowsAffected());
          } else {
            q.SetSQL(sql);
            q.Open();
            for (q.First(); !q.Eof(); q.Next()) {
              if (!rows.empty()) rows += ";";
              for (std::int32_t i = 0; i < q.FieldCount(); ++i) rows += (i > 0 ? "|" : "") + FieldText(q.Fields(i));
            }
            q.Close();
          }
        }
        sql::SetStatementLockedHook(nullptr);
        SetLockWaitHook(nullptr);
        rows = "r" + rows + "\n";
        if (write(gTell, rows.data(), rows.size()) < 0) _exit(6);
        db->Close();
      } catch (const std::exception& e) {
        const std::string code = CodeOf(e) + "\n";
        if (write(gTell, code.data(), code.size()) < 0) _exit(6);
      }
    });
  }

  // A statement that changes rows, multi-user outside a transaction: it stops once with its locks
  // held, says 'w' at a lock wait after it was let go, then its rows ("r" and the count) or 'E'
  // and the code of its failure.
  void StartChanger(Child& child, const std::string& sql) {
    Start(child, [this, sql] {
      try {
        std::unique_ptr<TNRDDatabase> db = OpenInForkedChild();
        TNRDQuery q(nullptr);
        q.SetDatabaseName("Child");
        q.SetParamCheck(false);
        sql::SetStatementLockedHook(&ReaderLocked);
        SetLockWaitHook(&ReaderWaits);
        std::string rows;
        try {
          q.SetSQL(sql);
          q.ExecSQL();
          rows = "r" + std::to_string(q.RowsAffected()) + "\n";
        } catch (const std::exception& e) {
          rows = CodeOf(e) + "\n";
        }
        sql::SetStatementLockedHook(nullptr);
        SetLockWaitHook(nullptr);
        if (write(gTell, rows.data(), rows.size()) < 0) _exit(6);
        db->Close();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the statement failed: %s\n", e.what());
        _exit(1);
      }
    });
  }

  // Another writer's statement, multi-user outside a transaction: on 'c' it runs `sql`, says 'w'
  // when it first waits for a lock, then its rows ("r" and the count) or 'E' and the code.
  void StartOtherWriter(const std::string& sql) {
    Start(writer_, [this, sql] {
      try {
        std::unique_ptr<TNRDDatabase> db = OpenInForkedChild();
        TNRDQuery q(nullptr);
        q.SetDatabaseName("Child");
        q.SetParamCheck(false);
        Say('d');
        char c = 0;
        if (read(gHear, &c, 1) != 1 || c != 'c') _exit(5);
        SetLockWaitHook(&WriterWaits);
        std::string rows;
        try {
          q.SetSQL(sql);
          q.ExecSQL();
          rows = "r" + std::to_string(q.RowsAffected()) + "\n";
        } catch (const std::exception& e) {
          rows = CodeOf(e) + "\n";
        }
        SetLockWaitHook(nullptr);
        if (write(gTell, rows.data(), rows.size()) < 0) _exit(6);
        db->Close();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the other writer failed: %s\n", e.what());
        _exit(1);
      }
    });
  }

  Child writer_, reader_;
};

TEST_F(SqlNestedSelectLocks, AStatementNeverWaitsForATableWhileItHoldsOneACommitWaitsFor) {
  // The statement reads `ctr` itself and `r` in a nested SELECT, in every place one may stand, and
  // as the source of an INSERT; the rows are those before the commit (r: 0; ctr: 1), since the
  // commit waits for the statement.
  struct Shape {
    const char* name;
    const char* sql;
    const char* rows;
  };
  const std::vector<Shape> shapes = {
      {"scalar subquery in WHERE", "SELECT n FROM ctr WHERE n = (SELECT COUNT(*) FROM r)", "1"},
      {"IN (SELECT)", "SELECT n FROM ctr WHERE n IN (SELECT i + 1 FROM r)", "1"},
      {"correlated EXISTS", "SELECT n FROM ctr WHERE EXISTS (SELECT i FROM r WHERE r.i < ctr.n)", "1"},
      {"subquery in the select list", "SELECT (SELECT MAX(i) FROM r), n FROM ctr", "0|1"},
      {"a join with a subquery in WHERE",
       "SELECT c.n FROM ctr c JOIN ctr d ON c.n = d.n WHERE c.n IN (SELECT COUNT(*) FROM r)", "1"},
      {"a derived table whose WHERE has a subquery",
       "SELECT d.n FROM (SELECT n FROM ctr WHERE n > (SELECT MAX(i) FROM r)) d", "1"},
      {"a subquery in HAVING", "SELECT n, COUNT(*) FROM ctr GROUP BY n HAVING COUNT(*) <= (SELECT COUNT(*) FROM r)",
       "1|1"},
      {"a derived table joined", "SELECT c.n, x.k FROM ctr c JOIN (SELECT COUNT(*) AS k FROM r) x ON c.n = x.k",
       "1|1"},
      {"INSERT .. SELECT with a subquery", "INSERT INTO MEMORY copy SELECT n FROM ctr WHERE n IN (SELECT COUNT(*) FROM r)",
       "rows 1"},
      // nested SELECTs that name the enclosing row in their own select list, and two levels out
      {"the enclosing row in a nested select list",
       "SELECT n FROM ctr WHERE EXISTS (SELECT ctr.n FROM r WHERE r.i < ctr.n)", "1"},
      {"the enclosing row in a computed column of a nested SELECT", "SELECT (SELECT MAX(i) + ctr.n FROM r), n FROM ctr",
       "1|1"},
      {"the enclosing row two levels out",
       "SELECT n FROM ctr WHERE EXISTS (SELECT * FROM ctr c2 WHERE c2.n = ctr.n AND EXISTS (SELECT ctr.n FROM r "
       "WHERE r.i < ctr.n))",
       "1"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    SetUpDatabaseAgain();
    ASSERT_EQ(Exec("CREATE TABLE r (i INTEGER)"), "rows 0");
    ASSERT_EQ(Exec("CREATE TABLE ctr (n INTEGER)"), "rows 0");
    ASSERT_EQ(Exec("INSERT INTO r VALUES (0)"), "rows 1");
    ASSERT_EQ(Exec("INSERT INTO ctr VALUES (1)"), "rows 1");
    db_->Close();

    StartWriter();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Next(writer_), 'd') << "the writer did not make its changes";
    StartReader(shape.sql);
    if (HasFatalFailure()) return;
    const char locked = Next(reader_);
    if (locked != 'L') {
      ADD_FAILURE() << "the statement did not run: " << locked << Line(reader_);
      return;
    }
    // The commit begins while the statement holds its locks, and waits.
    Tell(writer_, 'c');
    const char waits = Next(writer_);
    if (waits != 'w') {
      ADD_FAILURE() << "the commit went past a statement that holds its tables: " << waits << Line(writer_);
      return;
    }
    Tell(reader_, 'g');
    // Now the statement must end without waiting for any lock: a wait here is one for a table the
    // waiting commit holds (or will hold before it gets the statement's).
    pollfd p{reader_.fromChild, POLLIN, 0};
    // Bounded only so that a statement that neither ends nor waits still ends the test.
    ASSERT_EQ(poll(&p, 1, 120000), 1) << "the statement neither ended nor waited";
    if (const char first = Next(reader_); first != 'r') {
      if (first == 'w')
        ADD_FAILURE() << "the statement waits for a table while it holds one the waiting commit needs";
      else
        ADD_FAILURE() << "the statement failed: " << first << Line(reader_);
      End(reader_, true);
      End(writer_, true);
      continue;
    }
    EXPECT_EQ(Line(reader_), shape.rows);
    if (const char committed = Next(writer_); committed != 'd')
      ADD_FAILURE() << "the commit after the statement failed: " << committed << Line(writer_);
    End(reader_, false);
    End(writer_, false);
    // The commit is there whole for the next reader.
    db_->Open();
    EXPECT_EQ(Rows("r"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(Rows("ctr"), (std::vector<std::string>{"2"}));
  }
}

// A statement that changes the rows of `t` and reads `u` in a nested SELECT (in its WHERE, its SET
// or its values), beside another writer's statement that changes `u` and reads `t` in a nested
// SELECT. Had the first taken `u` only when its nested SELECT ran, it would hold `t` (its write
// lock, taken at its start) while it waits for `u`, which the other holds while it waits for `t`:
// both wait until one side's tries run out a minute and more later. A sound statement takes the
// read locks of its nested SELECTs with its write lock at its start, all or none, so the other
// writer waits for it (holding nothing) and then runs after it. The moments are fixed as above:
// the statement stops once its locks are held, goes on once the other writer waits, and must not
// wait for any lock from then on.
TEST_F(SqlNestedSelectLocks, AStatementThatChangesRowsNeverWaitsForATableWhileItHoldsOneAnotherWriterWaitsFor) {
  struct Shape {
    const char* name;
    const char* sql;
    const char* rows;                // the statement's count
    std::vector<std::string> t, u;   // the tables after both, the other writer's run seeing the statement's
  };
  // The other writer: a row of `u` whose key is in `t` gets 1 more.
  const std::string other = "UPDATE u SET y = y + 1 WHERE i IN (SELECT id FROM t)";
  const std::vector<Shape> shapes = {
      {"UPDATE with IN (SELECT) in WHERE", "UPDATE t SET x = x + 1 WHERE id IN (SELECT i FROM u)", "r1",
       {"1|11", "2|20"}, {"1|101", "5|500"}},
      {"UPDATE with a subquery in SET", "UPDATE t SET x = (SELECT MAX(y) FROM u)", "r2", {"1|500", "2|500"},
       {"1|101", "5|500"}},
      {"UPDATE with a correlated EXISTS", "UPDATE t SET x = x + 1 WHERE EXISTS (SELECT i FROM u WHERE u.i = t.id)", "r1",
       {"1|11", "2|20"}, {"1|101", "5|500"}},
      {"DELETE with IN (SELECT)", "DELETE FROM t WHERE id IN (SELECT i FROM u)", "r1", {"2|20"}, {"1|100", "5|500"}},
      {"INSERT .. VALUES of rows with a subquery", "INSERT INTO t VALUES (3, (SELECT MAX(y) FROM u)), (4, 0)", "r2",
       {"1|10", "2|20", "3|500", "4|0"}, {"1|101", "5|500"}},
      {"UPDATE with the changed row in a nested select list",
       "UPDATE t SET x = (SELECT MAX(y) - t.id FROM u WHERE u.i <= t.id) WHERE EXISTS (SELECT t.x FROM u WHERE u.i = t.id)",
       "r1", {"1|99", "2|20"}, {"1|101", "5|500"}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    SetUpDatabaseAgain();
    ASSERT_EQ(Exec("CREATE TABLE t (id INTEGER, x INTEGER)"), "rows 0");
    ASSERT_EQ(Exec("CREATE TABLE u (i INTEGER, y INTEGER)"), "rows 0");
    ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 10), (2, 20)"), "rows 2");
    ASSERT_EQ(Exec("INSERT INTO u VALUES (1, 100), (5, 500)"), "rows 2");
    db_->Close();

    StartOtherWriter(other);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Next(writer_), 'd') << "the other writer did not open the database";
    StartChanger(reader_, shape.sql);
    if (HasFatalFailure()) return;
    const char locked = Next(reader_);
    if (locked != 'L') {
      ADD_FAILURE() << "the statement did not stop with its locks held: " << locked << Line(reader_);
      End(reader_, true);
      End(writer_, true);
      continue;
    }
    // The other writer begins while the statement holds its locks, and waits.
    Tell(writer_, 'c');
    const char waits = Next(writer_);
    if (waits != 'w') {
      ADD_FAILURE() << "the other writer went past a statement that holds its tables: " << waits << Line(writer_);
      End(reader_, true);
      End(writer_, true);
      continue;
    }
    Tell(reader_, 'g');
    pollfd p{reader_.fromChild, POLLIN, 0};
    // Bounded only so that a statement that neither ends nor waits still ends the test.
    ASSERT_EQ(poll(&p, 1, 120000), 1) << "the statement neither ended nor waited";
    if (const char first = Next(reader_); first != 'r') {
      if (first == 'w')
        ADD_FAILURE() << "the statement waits for a table while it holds one the waiting writer needs";
      else
        ADD_FAILURE() << "the statement failed: " << first << Line(reader_);
      End(reader_, true);
      End(writer_, true);
      continue;
    }
    EXPECT_EQ("r" + Line(reader_), shape.rows);
    const std::string otherRows = std::to_string(shape.u.front() == "1|101" ? 1 : 0);
    EXPECT_EQ(Line(writer_), "r" + otherRows) << "the other writer after the statement";
    End(reader_, false);
    End(writer_, false);
    // Both are there whole for the next reader.
    db_->Open();
    EXPECT_EQ(Rows("t"), shape.t);
    EXPECT_EQ(Rows("u"), shape.u);
  }
}

}  // namespace
