// The tables statements leave open on their database component for the next statement: a kept
// table must never show a stale view of the table. Each case runs a statement that leaves the table
// kept, changes the table another way (DDL of this or another session, a component of its own, a
// rollback, another session's or another process's commit), and reads it again through SQL.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine-sql/SqlStatementsFixture.h"
#include "tests/support/ForkedChildren.h"

namespace {

using namespace nrd;

class SqlIdleTables : public SqlStatements {
 protected:
  // The rows of a SELECT as "a|b" lines (sorted), or "E<code>".
  std::vector<std::string> Select(const std::string& sql, const std::string& database = "Family",
                                  const std::string& session = "") {
    TNRDQuery q(nullptr);
    if (!session.empty()) q.SetSessionName(session);
    q.SetDatabaseName(database);
    q.SetParamCheck(false);
    std::vector<std::string> rows;
    try {
      q.SetSQL(sql);
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        std::string line;
        for (std::int32_t i = 0; i < q.FieldCount(); ++i) line += (i > 0 ? "|" : "") + FieldText(q.Fields(i));
        rows.push_back(line);
      }
      q.Close();
    } catch (const std::exception& e) {
      return {CodeOf(e)};
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::size_t Kept() { return db_->IdleTables()->Count(); }
  // Runs the statements in a forked process of its own (multi-user); true when all of them ran.
  bool InAnotherProcess(const std::vector<std::string>& statements) {
    int toParent[2];
    if (pipe(toParent) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      char answer = 'n';
      try {
        const std::unique_ptr<TNRDDatabase> child = OpenInForkedChild();
        TNRDQuery q(nullptr);
        q.SetDatabaseName("Child");
        q.SetParamCheck(false);
        for (const std::string& sql : statements) {
          q.SetSQL(sql);
          q.ExecSQL();
        }
        child->Close();
        answer = 'y';
      } catch (...) {
      }
      if (write(toParent[1], &answer, 1) != 1) _exit(2);
      _exit(answer == 'y' ? 0 : 1);
    }
    char answer = 0;
    const bool told = forkedchildren::Read(toParent[0], &answer, 1) == 1;
    int status = 0;
    waitpid(pid, &status, 0);
    close(toParent[0]);
    close(toParent[1]);
    return told && answer == 'y';
  }
  void MakeT() {
    ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))"), "rows 0");
    ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 'x')"), "rows 1");
    ASSERT_EQ(Exec("INSERT INTO t VALUES (2, 'y')"), "rows 1");
  }
};

// A SELECT and an INSERT leave their table kept, out of the database's data sets, and the next
// statements take it; closing the database closes it.
TEST_F(SqlIdleTables, StatementsKeepTheirTableAndTheDatabaseClosesIt) {
  MakeT();
  EXPECT_EQ(Kept(), 1u);
  EXPECT_EQ(db_->DataSetCount(), 0);
  EXPECT_EQ(Select("SELECT a, b FROM t WHERE a = 2"), (std::vector<std::string>{"2|y"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(Kept(), 1u);
  // A self-join needs two: one goes back, the other is closed.
  EXPECT_EQ(Select("SELECT x.a, y.b FROM t x JOIN t y ON x.a = y.a"), (std::vector<std::string>{"1|x", "2|y"}));
  EXPECT_EQ(Kept(), 1u);
  db_->Close();
  EXPECT_EQ(Kept(), 0u);
  db_->Open();
  EXPECT_EQ(Select("SELECT a FROM t"), (std::vector<std::string>{"1", "2"}));
}

// DDL of this session and changes through table components of its own find the kept table in
// their way and close it; the next statement sees the new definition.
TEST_F(SqlIdleTables, DefinitionChangesCloseTheKeptTable) {
  struct Case {
    std::string name;
    std::function<std::string()> change;  // "rows N", "E<code>" or "ok"
    std::string changed;                   // its outcome
    std::string query;
    std::vector<std::string> rows;
  };
  auto component = [this](std::function<void(TNRDTable&)> f) {
    return [this, f] {
      try {
        auto t = Table("t");
        f(*t);
        return std::string("ok");
      } catch (const std::exception& e) {
        return CodeOf(e);
      }
    };
  };
  const std::vector<Case> cases = {
      {"add column", [this] { return Exec("ALTER TABLE t ADD (c INTEGER)"); }, "rows 0", "SELECT * FROM t",
       {"1|x|", "2|y|"}},
      {"drop column", [this] { return Exec("ALTER TABLE t DROP b"); }, "rows 0", "SELECT * FROM t", {"1", "2"}},
      {"drop table", [this] { return Exec("DROP TABLE t"); }, "rows 0", "SELECT * FROM t", {"E10303"}},
      {"truncate", [this] { return Exec("TRUNCATE TABLE t"); }, "rows 0", "SELECT * FROM t", {}},
      {"rename", [this] { return Exec("ALTER TABLE t RENAME TO u"); }, "rows 0", "SELECT a FROM u", {"1", "2"}},
      {"unique index", [this] { return Exec("CREATE UNIQUE INDEX ta ON t (a)"); }, "rows 0",
       "SELECT a FROM t WHERE a = 1", {"1"}},
      {"component delete", component([](TNRDTable& t) { t.DeleteTable(); }), "ok", "SELECT * FROM t", {"E10303"}},
      {"component empty", component([](TNRDTable& t) { t.EmptyTable(); }), "ok", "SELECT * FROM t", {}},
      {"exclusive open", component([](TNRDTable& t) {
         t.SetExclusive(true);
         t.Open();
         t.Close();
       }),
       "ok", "SELECT a FROM t", {"1", "2"}},
  };
  for (const Case& c : cases) {
    SetUpDatabaseAgain();
    MakeT();
    ASSERT_EQ(Select("SELECT a FROM t"), (std::vector<std::string>{"1", "2"})) << c.name;
    ASSERT_EQ(Kept(), 1u) << c.name;
    EXPECT_EQ(c.change(), c.changed) << c.name;
    EXPECT_EQ(Select(c.query), c.rows) << c.name;
    // The unique index is kept by the INSERT through the table it finds.
    if (c.name == "unique index") {
      EXPECT_EQ(Exec("INSERT INTO t VALUES (1, 'dup')"), "E30320") << c.name;
    }
  }
}

// A rollback of this session and the commits of another session of this process (rows, and a
// column it adds, which needs the table to itself) are seen by the statements that follow.
TEST_F(SqlIdleTables, RollbacksAndOtherSessionsAreSeen) {
  MakeT();
  EXPECT_EQ(Exec("START TRANSACTION"), "rows 0");
  EXPECT_EQ(Exec("INSERT INTO t VALUES (3, 'gone')"), "rows 1");
  EXPECT_EQ(Select("SELECT a FROM t"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Exec("ROLLBACK"), "rows 0");
  EXPECT_EQ(Select("SELECT a FROM t"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), (std::vector<std::string>{"2"}));

  OtherSession other(file_);
  ASSERT_EQ(Kept(), 1u);
  other.db.StartTransaction();
  EXPECT_EQ(ExecInOther("INSERT INTO t VALUES (10, 'other')"), "rows 1");
  EXPECT_EQ(ExecInOther("DELETE FROM t WHERE a = 1"), "rows 1");
  other.db.Commit(true);
  EXPECT_EQ(Select("SELECT a, b FROM t"), (std::vector<std::string>{"10|other", "2|y"}));
  // The other session's tables are kept by its own database component, and ours do not stand in
  // the way of its ALTER.
  EXPECT_EQ(ExecInOther("ALTER TABLE t ADD (c INTEGER)"), "rows 0");
  EXPECT_EQ(ExecInOther("UPDATE t SET c = a + 1"), "rows 2");
  EXPECT_EQ(Select("SELECT a, c FROM t"), (std::vector<std::string>{"10|11", "2|3"}));
  EXPECT_EQ(Select("SELECT a, c FROM t", "OtherFamily", "OtherSession"), (std::vector<std::string>{"10|11", "2|3"}));
  EXPECT_EQ(Exec("DROP TABLE t"), "rows 0");
  EXPECT_EQ(ExecInOther("INSERT INTO t VALUES (5, 'z', 6)"), "E30396");
}

// In multi-user mode another process may write the file at any time: outside a transaction no
// table is kept, and its commits are seen by the next statement.
TEST_F(SqlIdleTables, AnotherProcessIsSeenInMultiUserMode) {
  MakeT();
  db_->Close();
  db_->SetMultiUser(true);
  db_->Open();
  EXPECT_EQ(Select("SELECT a FROM t"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Kept(), 0u);
  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char answer = 'n';
    try {
      const std::unique_ptr<TNRDDatabase> child = OpenInForkedChild();
      TNRDQuery q(nullptr);
      q.SetDatabaseName("Child");
      q.SetParamCheck(false);
      q.SetSQL("INSERT INTO t VALUES (7, 'child')");
      q.ExecSQL();
      q.SetSQL("DELETE FROM t WHERE a = 1");
      q.ExecSQL();
      child->Close();
      answer = 'y';
    } catch (...) {
    }
    if (write(toParent[1], &answer, 1) != 1) _exit(2);
    _exit(answer == 'y' ? 0 : 1);
  }
  char answer = 0;
  ASSERT_EQ(forkedchildren::Read(toParent[0], &answer, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(answer, 'y');
  EXPECT_EQ(Select("SELECT * FROM t"), (std::vector<std::string>{"2|y", "7|child"}));
  close(toParent[0]);
  close(toParent[1]);
}

// In multi-user mode a table is kept only while the component's transaction is open: what a
// script runs in one transaction opens its table once. Another process's commit in between is seen
// by the next statement of the transaction; the end of the transaction (commit or rollback) closes
// the table, so that an idle component holds none open; an autocommit statement keeps none.
TEST_F(SqlIdleTables, MultiUserKeepsTablesForTheTransactionOnly) {
  MakeT();
  db_->Close();
  db_->SetMultiUser(true);
  db_->Open();
  EXPECT_EQ(Exec("INSERT INTO t VALUES (3, 'z')"), "rows 1");
  EXPECT_EQ(Kept(), 0u);
  EXPECT_EQ(Exec("DELETE FROM t WHERE a = 3"), "rows 1");
  EXPECT_EQ(Kept(), 0u);

  EXPECT_EQ(Exec("START TRANSACTION"), "rows 0");
  EXPECT_EQ(Select("SELECT a FROM t"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Kept(), 1u);
  EXPECT_TRUE(InAnotherProcess({"INSERT INTO t VALUES (7, 'child')", "DELETE FROM t WHERE a = 1"}));
  EXPECT_EQ(Select("SELECT * FROM t"), (std::vector<std::string>{"2|y", "7|child"}));
  EXPECT_EQ(Exec("INSERT INTO t VALUES (8, 'own')"), "rows 1");
  EXPECT_EQ(Exec("UPDATE t SET b = 'own2' WHERE a = 8"), "rows 1");
  EXPECT_EQ(Select("SELECT * FROM t"), (std::vector<std::string>{"2|y", "7|child", "8|own2"}));
  EXPECT_EQ(Kept(), 1u);
  EXPECT_EQ(Exec("COMMIT"), "rows 0");
  EXPECT_EQ(Kept(), 0u);

  // A rollback through the component ends the transaction as well.
  db_->StartTransaction();
  EXPECT_EQ(Exec("INSERT INTO t VALUES (9, 'gone')"), "rows 1");
  EXPECT_EQ(Kept(), 1u);
  db_->Rollback();
  EXPECT_EQ(Kept(), 0u);
  EXPECT_EQ(Select("SELECT a FROM t"), (std::vector<std::string>{"2", "7", "8"}));
  EXPECT_EQ(Kept(), 0u);
  // Nothing of this process stands in the way of another one that needs the table to itself.
  EXPECT_TRUE(InAnotherProcess({"ALTER TABLE t ADD (c INTEGER)"}));
  EXPECT_EQ(Select("SELECT a, c FROM t"), (std::vector<std::string>{"2|", "7|", "8|"}));
}

}  // namespace
