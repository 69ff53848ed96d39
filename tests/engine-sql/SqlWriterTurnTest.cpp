// A multi-user writer (another process) that waits for the readers of a table gets its turn before
// the reader statements that start after it began to wait: reader A holds its statement, writer B
// waits for it, and reader C's statement that starts meanwhile waits too and reads B's change once A
// has let go. Without the writer's turn C would go before B, and readers whose statements overlap
// without a gap would keep B waiting until its wait ends in a failure. A writer killed while it waits
// keeps nobody waiting.
//
// The moments are fixed by events, never by time: A's statement stops once its locks are held (the
// statement seam), and B and C tell through the lock manager's wait seam that they wait.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

bool gWaitTold = false;

// In a writer or a late reader: its first wait for a lock.
void Waits() {
  if (!gWaitTold) {
    gWaitTold = true;
    Say('w');
  }
}

// In the first reader: its statement holds its locks; it stops there until the test lets it go.
void Locked() {
  Say('L');
  char c = 0;
  if (read(gHear, &c, 1) != 1 || c != 'g') _exit(4);
}

class SqlWriterTurn : public SqlStatements {
 protected:
  void TearDown() override {
    for (Child* c : {&a_, &b_, &c_}) End(*c, true);
    SqlStatements::TearDown();
  }

  // A reader: runs SELECT MAX(i) FROM t and says "r" and the value, or the code of its failure.
  // With `hold` its statement stops once its locks are held ('L') until the test sends 'g'; else it
  // says 'w' at its first wait for a lock.
  void StartReader(Child& child, bool hold) {
    Start(child, [this, hold] {
      std::string said;
      try {
        std::unique_ptr<TNRDDatabase> db = OpenInForkedChild();
        if (hold) sql::SetStatementLockedHook(&Locked);
        else SetLockWaitHook(&Waits);
        Say('o');
        {
          TNRDQuery q(nullptr);
          q.SetDatabaseName("Child");
          q.SetParamCheck(false);
          q.SetSQL("SELECT MAX(i) FROM t");
          q.Open();
          said = "r" + FieldText(q.Fields(0));
          q.Close();
        }
        sql::SetStatementLockedHook(nullptr);
        SetLockWaitHook(nullptr);
        db->Close();
      } catch (const std::exception& e) {
        said = CodeOf(e);
      }
      said += "\n";
      if (write(gTell, said.data(), said.size()) < 0) _exit(6);
    });
    ASSERT_EQ(Next(child), 'o') << "the reader did not open the file";
  }

  // A writer: on 'c' runs `sql` autocommit, or commits it run in a transaction; says 'w' at its
  // first wait for a lock, then "r" and the rows, or the code of its failure.
  void StartWriter(Child& child, const std::string& sql, bool transaction) {
    Start(child, [this, sql, transaction] {
      std::string said;
      try {
        std::unique_ptr<TNRDDatabase> db = OpenInForkedChild();
        TNRDQuery q(nullptr);
        q.SetDatabaseName("Child");
        q.SetParamCheck(false);
        q.SetSQL(sql);
        // The transaction's change is made before the readers come; its commit waits for them.
        if (transaction) {
          db->StartTransaction();
          q.ExecSQL();
          said = "r" + std::to_string(q.RowsAffected());
        }
        Say('o');
        char c = 0;
        if (read(gHear, &c, 1) != 1 || c != 'c') _exit(5);
        SetLockWaitHook(&Waits);
        try {
          if (transaction) {
            db->Commit(true);
          } else {
            q.ExecSQL();
            said = "r" + std::to_string(q.RowsAffected());
          }
        } catch (const std::exception& e) {
          said = CodeOf(e);
          if (transaction) db->Rollback();
        }
        SetLockWaitHook(nullptr);
        db->Close();
      } catch (const std::exception& e) {
        said = CodeOf(e);
      }
      said += "\n";
      if (write(gTell, said.data(), said.size()) < 0) _exit(6);
    });
    ASSERT_EQ(Next(child), 'o') << "the writer did not open the file";
  }

  Child a_, b_, c_;
};

TEST_F(SqlWriterTurn, AStatementThatStartsWhileAWriterWaitsGoesAfterIt) {
  struct Case {
    const char* name;
    const char* sql;
    bool transaction;  // the writer commits the statement's transaction, else runs it autocommit
    bool killWriter;   // the writer is killed while it waits
    const char* rows;  // the writer's rows, and what the later reader reads
    const char* after;
  };
  const std::vector<Case> cases = {
      {"an autocommit UPDATE", "UPDATE t SET i = i + 1", false, false, "r1", "r1"},
      {"an autocommit INSERT of several rows", "INSERT INTO t VALUES (1), (2)", false, false, "r2", "r2"},
      {"a transaction's commit", "UPDATE t SET i = i + 1", true, false, "r1", "r1"},
      {"an autocommit UPDATE killed while it waits", "UPDATE t SET i = i + 1", false, true, "", ""},
      {"a transaction's commit killed while it waits", "UPDATE t SET i = i + 1", true, true, "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUpDatabaseAgain();
    ASSERT_EQ(Exec("CREATE TABLE t (i INTEGER)"), "rows 0");
    ASSERT_EQ(Exec("INSERT INTO t VALUES (0)"), "rows 1");
    db_->Close();

    StartWriter(b_, k.sql, k.transaction);
    if (HasFatalFailure()) return;
    StartReader(a_, true);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Next(a_), 'L') << "the first reader's statement did not take its locks";
    Tell(b_, 'c');
    ASSERT_EQ(Next(b_), 'w') << "the writer did not wait for the statement";
    if (k.killWriter) {
      End(b_, true);
      // Its mark went with it: the next statement runs at once, beside the one still held.
      StartReader(c_, false);
      if (HasFatalFailure()) return;
      EXPECT_EQ(Line(c_), "r0") << "a statement waited (w) after the waiting writer was killed";
      End(c_, false);
      Tell(a_, 'g');
      EXPECT_EQ(Line(a_), "r0");
      End(a_, false);
      continue;
    }
    StartReader(c_, false);
    if (HasFatalFailure()) return;
    const char first = Next(c_);
    EXPECT_EQ(first, 'w') << "the statement that started while the writer waited did not wait for it";
    if (first != 'w') {
      End(c_, true);
      End(b_, true);
      End(a_, true);
      continue;
    }
    Tell(a_, 'g');
    EXPECT_EQ(Line(a_), "r0");
    EXPECT_EQ(Line(b_), k.rows);
    EXPECT_EQ(Line(c_), k.after) << "the later statement did not see the writer's change";
    for (Child* c : {&a_, &b_, &c_}) End(*c, false);
  }
}

}  // namespace
