// UPDATE and DELETE (and INSERT ... SELECT) as scripts: each case is a list of statements with the
// outcome each gives ("rows N" or "E<code>") and the rows the table holds at the end.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/NRDText.h"

#include "engine/sql/statements/NRDSQLDML.h"
#include "engine/storage/locks/NRDLockManager.h"
#include "tests/engine-sql/SqlStatementsFixture.h"
#include "tests/support/ForkedChildren.h"

namespace {

using namespace nrd;

struct Step {
  std::string sql;
  std::string outcome;
};

struct ScriptCase {
  std::string name;
  std::vector<Step> steps;
  std::string table;
  std::vector<std::string> rows;
};

// A table of ten people with a key, an index on age and a nullable note.
const std::vector<Step> kPeople = {
    {"CREATE TABLE p (id INTEGER NOT NULL, age INTEGER, note VARCHAR(20), PRIMARY KEY (id), INDEX (age))", "rows 0"},
    {"INSERT INTO p VALUES (1, 10, 'a'), (2, 20, NULL), (3, 30, 'c'), (4, 40, 'd'), (5, 50, NULL), "
     "(6, 60, 'f'), (7, 70, 'g'), (8, 80, NULL), (9, 90, 'i'), (10, 100, 'j')",
     "rows 10"},
};

std::vector<Step> People(std::vector<Step> more) {
  std::vector<Step> all = kPeople;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

class SqlDml : public SqlStatements {
 protected:
  // Tables p (the people) and q (two of them); then the file is opened multi-user and another process
  // holds p's write lock until `holder` is ended. The child opens the file itself: file locks belong to
  // an open file, which it must not share with the test.
  void HoldPeopleInAnotherProcess(forkedchildren::Child& holder) {
    RunCase({"setup", People({{"CREATE TABLE q (id INTEGER, age INTEGER, note VARCHAR(20))", "rows 0"},
                              {"INSERT INTO q SELECT * FROM p WHERE id < 3", "rows 2"}}),
             "", {}});
    db_->Close();
    db_->SetMultiUser(true);
    forkedchildren::Start(holder, [this] {
      const std::unique_ptr<TNRDDatabase> child = OpenInForkedChild();
      TNRDTable t(nullptr);
      t.SetDatabaseName("Child");
      t.SetTableName("p");
      t.Open();
      const bool locked = t.Cursor()->LockTable(ltRW, 1, 0, false);
      forkedchildren::Say(locked ? 'y' : 'n');
      if (!locked) return;
      forkedchildren::Hear();
      t.Cursor()->UnlockTable(ltRW, false);
      t.Close();
    });
    ASSERT_EQ(forkedchildren::Next(holder), 'y');
    db_->Open();
  }
  // The statements' lock retries cut to 3 tries 5 ms apart while the object lives.
  struct QuickLockRetries {
    const sql::TNRDSQLLockRetries saved = sql::SQLLockRetries();
    QuickLockRetries() {
      sql::SQLLockRetries().Rounds = 3;
      sql::SQLLockRetries().DelayMs = 5;
      sql::SQLLockRetries().InsertTries = 3;
      sql::SQLLockRetries().InsertDelayMs = 5;
    }
    ~QuickLockRetries() { sql::SQLLockRetries() = saved; }
  };
  // "INSERT INTO t VALUES (:a, :b)" prepared once on the "Family" database; Run gives "rows N" or the
  // engine's error code.
  struct PreparedInsert {
    TNRDQuery q{nullptr};
    explicit PreparedInsert(const std::string& table = "t") {
      q.SetDatabaseName("Family");
      q.SetSQL("INSERT INTO " + table + " VALUES (:a, :b)");
      q.Prepare();
    }
    std::string Run(int a, const std::string& b) {
      q.ParamByName("a").Value = IntValue(a);
      q.ParamByName("b").Value = TextValue(b);
      try {
        q.ExecSQL();
        return "rows " + std::to_string(q.RowsAffected());
      } catch (const std::exception& e) {
        return CodeOf(e);
      }
    }
  };

  // Runs each case on tables as written and again with a MEMO column added to each of them (where
  // the CREATE TABLE says "{x}"), which is NULL in every row.
  void RunWithAndWithoutBlobColumn(const std::vector<ScriptCase>& cases) {
    for (const bool blob : {false, true}) {
      for (ScriptCase c : cases) {
        for (Step& s : c.steps) {
          const std::size_t at = s.sql.find("{x}");
          if (at != std::string::npos) s.sql.replace(at, 3, blob ? ", memo MEMO" : "");
        }
        if (blob) {
          c.name += " (with a MEMO column)";
          for (std::string& r : c.rows) r += "|";
        }
        SetUpDatabaseAgain();
        RunCase(c);
      }
    }
  }

  void RunCase(const ScriptCase& c) {
    for (const Step& s : c.steps) EXPECT_EQ(Exec(s.sql), s.outcome) << c.name << ": " << s.sql;
    if (!c.table.empty()) {
      EXPECT_EQ(Rows(c.table), c.rows) << c.name;
    }
  }
};

TEST_F(SqlDml, UpdateScripts) {
  const std::vector<ScriptCase> cases = {
      // The changed rows match the condition again (and move along the index on age): each
      // matching row is changed once.
      {"each row once",
       People({{"UPDATE p SET age = age + 100 WHERE age > 50", "rows 5"}}),
       "p",
       {"1|10|a", "2|20|", "3|30|c", "4|40|d", "5|50|", "6|160|f", "7|170|g", "8|180|", "9|190|i", "10|200|j"}},
      // Every value comes from the row as it was.
      {"old values on the right",
       {{"CREATE TABLE s (a INTEGER, b INTEGER)", "rows 0"},
        {"INSERT INTO s VALUES (1, 0), (2, 0)", "rows 2"},
        {"UPDATE s SET a = a + 10, b = a", "rows 2"}},
       "s",
       {"11|1", "12|2"}},
      {"no WHERE, NULL and text",
       People({{"UPDATE p SET note = NULL", "rows 10"}, {"UPDATE p SET note = 'n' || id WHERE note IS NULL AND id < 3", "rows 2"}}),
       "p",
       {"1|10|n1", "2|20|n2", "3|30|", "4|40|", "5|50|", "6|60|", "7|70|", "8|80|", "9|90|", "10|100|"}},
      {"nothing matches",
       People({{"UPDATE p SET age = 0 WHERE age > 1000", "rows 0"}, {"UPDATE p SET age = 0 WHERE note = 'zz'", "rows 0"}}),
       "",
       {}},
      {"table name as qualifier, pseudonym refused",
       People({{"UPDATE p SET p.age = 1 WHERE id = 1", "rows 1"},
               {"UPDATE p x SET x.age = 1", "E30221"},
               {"UPDATE p x SET age = 2 WHERE x.id = 2", "rows 1"}}),
       "p",
       {"1|1|a", "2|2|", "3|30|c", "4|40|d", "5|50|", "6|60|f", "7|70|g", "8|80|", "9|90|i", "10|100|j"}},
      {"uncorrelated subqueries",
       People({{"CREATE TABLE k (id INTEGER, v INTEGER)", "rows 0"},
               {"INSERT INTO k VALUES (2, 7), (4, 9)", "rows 2"},
               {"UPDATE p SET age = (SELECT MAX(v) FROM k) WHERE id IN (SELECT id FROM k)", "rows 2"},
               {"UPDATE p SET (age, note) = (SELECT v, 'r' FROM k WHERE id = 2) WHERE id = 1", "rows 1"}}),
       "p",
       {"1|7|r", "2|9|", "3|30|c", "4|9|d", "5|50|", "6|60|f", "7|70|g", "8|80|", "9|90|i", "10|100|j"}},
      // The subquery reads the row being changed: through the table's name, through its
      // pseudonym, in the row form, and beside a plain column of the row.
      {"correlated subqueries",
       People({{"CREATE TABLE k (id INTEGER, v INTEGER)", "rows 0"},
               {"INSERT INTO k VALUES (2, 7), (2, 8), (4, 9), (11, 1)", "rows 4"},
               {"UPDATE p SET age = (SELECT MAX(v) FROM k WHERE k.id = p.id) WHERE id < 5", "rows 4"},
               {"UPDATE p x SET note = (SELECT COUNT(*) FROM k WHERE k.id = x.id) || x.note WHERE id IN (3, 4)", "rows 2"},
               {"UPDATE p SET (age, note) = (SELECT MIN(v), 'm' FROM k WHERE k.id = p.id - 4) WHERE id >= 6 AND id <= 8",
                "rows 3"},
               {"UPDATE p SET age = age + (SELECT COUNT(*) FROM k WHERE v > p.id - 3) WHERE id = 9", "rows 1"}}),
       "p",
       {"1||a", "2|8|", "3||0c", "4|9|1d", "5|50|", "6|7|m", "7||m", "8|9|m", "9|93|i", "10|100|j"}},
      // A subquery over the table being changed reads it as it was before the statement: both
      // rows of a group get the group's old sum, not a sum that includes the first row's new value.
      {"subquery over the changed table",
       {{"CREATE TABLE s (g INTEGER, a INTEGER)", "rows 0"},
        {"INSERT INTO s VALUES (1, 1), (1, 2), (2, 5), (2, 7), (3, NULL)", "rows 5"},
        {"UPDATE s SET a = (SELECT SUM(a) FROM s s2 WHERE s2.g = s.g)", "rows 5"},
        {"UPDATE s SET a = a + 1 WHERE a = (SELECT MAX(a) FROM s t WHERE t.g = s.g) AND g = 2", "rows 2"}},
       "s",
       {"1|3", "1|3", "2|13", "2|13", "3|"}},
      {"MEMORY table",
       {{"CREATE TABLE MEMORY m (a INTEGER)", "rows 0"},
        {"INSERT INTO MEMORY m VALUES (1), (2), (3)", "rows 3"},
        {"UPDATE MEMORY m SET a = a * 2 WHERE a >= 2", "rows 2"},
        {"DELETE FROM MEMORY m WHERE a = 1", "rows 1"},
        {"DROP TABLE MEMORY m", "rows 0"}},
       "",
       {}},
      {"grammar",
       People({{"UPDATE", "E30217"},
               {"UPDATE p", "E30220"},
               {"UPDATE p age = 1", "E30220"},
               {"UPDATE p SET age 1", "E30221"},
               {"UPDATE p SET age = 1 note = 'x'", "E30222"},
               {"UPDATE p SET age = 1,", "E30223"},
               {"UPDATE p SET (age note) = (SELECT 1, 'x' FROM p)", "E30494"},
               {"UPDATE p SET (age, note) 1", "E30495"},
               {"UPDATE p SET (age, note) = 1", "E30357"},  // not a row subquery
               {"UPDATE p SET nothing = 1", "E?Field 'nothing' not found"},
               // A WHERE cut short by a stray word would change rows it was not meant to.
               {"UPDATE p SET age = 1 WHERE id = 1 note = 'a'", "E20260"},
               {"UPDATE p SET age = 'x' WHERE id = 1", "E30051"}}),
       "p",
       {"1|10|a", "2|20|", "3|30|c", "4|40|d", "5|50|", "6|60|f", "7|70|g", "8|80|", "9|90|i", "10|100|j"}},
  };
  for (const ScriptCase& c : cases) {
    SetUpDatabaseAgain();
    RunCase(c);
  }
}

TEST_F(SqlDml, DeleteScripts) {
  const std::vector<ScriptCase> cases = {
      {"by key and by range",
       People({{"DELETE FROM p WHERE id = 3", "rows 1"}, {"DELETE FROM p WHERE age >= 80", "rows 3"}}),
       "p",
       {"1|10|a", "2|20|", "4|40|d", "5|50|", "6|60|f", "7|70|g"}},
      {"every row", People({{"DELETE FROM p", "rows 10"}, {"DELETE FROM p", "rows 0"}}), "p", {}},
      {"NULLs and subqueries",
       People({{"DELETE FROM p WHERE note IS NULL", "rows 3"},
               {"CREATE TABLE k (id INTEGER)", "rows 0"},
               {"INSERT INTO k VALUES (1), (9), (99)", "rows 3"},
               {"DELETE FROM p x WHERE x.id IN (SELECT id FROM k)", "rows 2"}}),
       "p",
       {"3|30|c", "4|40|d", "6|60|f", "7|70|g", "10|100|j"}},
      // The WHERE's subquery reads the row tested, and a subquery over the table itself sees every
      // row as before the statement (rows deleted earlier still count).
      {"correlated subqueries",
       People({{"CREATE TABLE k (id INTEGER, v INTEGER)", "rows 0"},
               {"INSERT INTO k VALUES (2, 7), (4, 9), (5, 50), (11, 1)", "rows 4"},
               {"DELETE FROM p WHERE EXISTS (SELECT 1 FROM k WHERE k.id = p.id AND k.v < p.age)", "rows 2"},
               {"DELETE FROM p x WHERE age > 30 AND NOT EXISTS (SELECT * FROM k WHERE k.id = x.id) AND id < 8", "rows 2"},
               {"DELETE FROM p WHERE (SELECT COUNT(*) FROM p q WHERE q.id < p.id) < 3", "rows 3"}}),
       "p",
       {"8|80|", "9|90|i", "10|100|j"}},
      {"grammar and refusals",
       People({{"DELETE p WHERE id = 1", "E30184"},
               {"DELETE FROM p WHERE id = 1 age = 10", "E20260"},
               {"DELETE FROM p, p q WHERE p.id = q.id", "E10107"},
               {"DELETE FROM nowhere", "E30396"}}),
       "p",
       {"1|10|a", "2|20|", "3|30|c", "4|40|d", "5|50|", "6|60|f", "7|70|g", "8|80|", "9|90|i", "10|100|j"}},
  };
  for (const ScriptCase& c : cases) {
    SetUpDatabaseAgain();
    RunCase(c);
  }
}

TEST_F(SqlDml, InsertSelectScripts) {
  const std::vector<ScriptCase> cases = {
      // The source is copied first: the table doubles once.
      {"into itself",
       {{"CREATE TABLE t (a INTEGER, b VARCHAR(5))", "rows 0"},
        {"INSERT INTO t VALUES (1, 'x'), (2, NULL)", "rows 2"},
        {"INSERT INTO t SELECT * FROM t", "rows 2"},
        {"INSERT INTO t (SELECT a + 10, b FROM t WHERE a = 1)", "rows 2"}},
       "t",
       {"1|x", "2|", "1|x", "2|", "11|x", "11|x"}},
      {"column list and conversion",
       {{"CREATE TABLE t (a INTEGER, b VARCHAR(5))", "rows 0"},
        {"CREATE TABLE u (b VARCHAR(10), a LARGEINT, c DOUBLE)", "rows 0"},
        {"INSERT INTO t VALUES (1, 'x'), (2, 'y')", "rows 2"},
        {"INSERT INTO u (a, b) SELECT a, b FROM t WHERE a > 1", "rows 1"},
        {"INSERT INTO u (a) SELECT a, b FROM t", "E20259"},
        {"INSERT INTO u (a, b) (SELECT a, b FROM t", "E30059"}},
       "u",
       {"y|2|"}},
  };
  for (const ScriptCase& c : cases) {
    SetUpDatabaseAgain();
    RunCase(c);
  }
}

// Definitions change under the rows: each ALTER form, CREATE and DROP INDEX, and the rows keep
// their values through every restructure.
TEST_F(SqlDml, DefinitionScripts) {
  const std::vector<ScriptCase> cases = {
      {"alter forms keep the rows",
       {{"CREATE TABLE t (id INTEGER NOT NULL, a VARCHAR(5), b INTEGER, c INTEGER, PRIMARY KEY (id))", "rows 0"},
        {"INSERT INTO t VALUES (1, 'x', 10, 100), (2, 'y', 20, 200)", "rows 2"},
        // Without COLUMN or '(' the word after DROP is the first column.
        {"ALTER TABLE t DROP c", "rows 0"},
        {"ALTER TABLE t DROP COLUMN b", "rows 0"},
        {"ALTER TABLE t ADD (d DATE, e INTEGER DEFAULT 5 NOT NULL)", "rows 0"},
        {"ALTER TABLE t MODIFY (a VARCHAR(20))", "rows 0"},
        {"UPDATE t SET a = 'longer text', d = '2000-01-02' WHERE id = 2", "rows 1"},
        {"ALTER TABLE t RENAME COLUMN d TO born", "rows 0"},
        {"SELECT born FROM t", "rows 0"},
        {"ALTER TABLE t DROP (nothing)", "E30265"}},
       "t",
       {"1|x||5", "2|longer text|2000-01-02|5"}},
      {"indexes and constraints",
       {{"CREATE TABLE t (id AUTOINC, name VARCHAR(10) NOT NULL, n INTEGER MINVALUE 0 MAXVALUE 9, "
         "PRIMARY KEY (id), UNIQUE INDEX byName (name NOCASE))",
         "rows 0"},
        {"INSERT INTO t (name, n) VALUES ('a', 1), ('b', 2)", "rows 2"},
        {"INSERT INTO t (name, n) VALUES ('A', 3)", "E30320"},
        {"INSERT INTO t (n) VALUES (3)", "E?Field 'name' must have a value"},
        {"UPDATE t SET n = 10 WHERE name = 'a'", "E30030"},
        {"UPDATE t SET name = 'B' WHERE name = 'a'", "E30320"},
        {"DROP INDEX t.byName", "rows 0"},
        {"UPDATE t SET name = 'B' WHERE name = 'a'", "rows 1"},
        {"CREATE UNIQUE INDEX byName ON t (name)", "rows 0"},
        {"CREATE INDEX byN ON t (n DESC)", "rows 0"},
        {"DELETE FROM t WHERE n = 2", "rows 1"}},
       "t",
       {"1|B|1"}},
  };
  for (const ScriptCase& c : cases) {
    SetUpDatabaseAgain();
    RunCase(c);
  }
}

// An UPDATE writes a table without BLOB columns record by record beside the data set, and one with
// a BLOB column through the data set's Edit and Post. Each case runs on both kinds of table (the
// second has an extra MEMO column, "{x}" in its CREATE TABLE, left NULL) and must give the same
// outcomes and rows: index upkeep when a key column changes, the checks of a post, a failure in
// the middle of the statement, and the conversions of the stored values.
TEST_F(SqlDml, UpdateGivesTheSameWithAndWithoutBlobColumns) {
  sql::TNRDSQLLockRetries saved = sql::SQLLockRetries();
  sql::SQLLockRetries().UpdateRetryDelayMs = 1;
  const std::vector<ScriptCase> cases = {
      {"key columns change",
       {{"CREATE TABLE p (id INTEGER NOT NULL, age INTEGER, note VARCHAR(20){x}, PRIMARY KEY (id), INDEX (age))",
         "rows 0"},
        {"INSERT INTO p (id, age, note) VALUES (1, 10, 'a'), (2, 20, NULL), (3, 30, 'c'), (4, 40, 'd')", "rows 4"},
        {"UPDATE p SET age = age + 1000 WHERE id <= 3", "rows 3"},
        // Found through the index on age: the old keys are gone from it, the new ones are there.
        {"UPDATE p SET note = 'big' WHERE age > 1000", "rows 3"},
        {"UPDATE p SET note = 'old' WHERE age = 10 OR age = 20", "rows 0"},
        {"UPDATE p SET id = id + 100 WHERE id = 2", "rows 1"},
        {"UPDATE p SET note = 'moved' WHERE id = 102", "rows 1"},
        {"UPDATE p SET note = 'none' WHERE id = 2", "rows 0"},
        {"UPDATE p SET id = 3 WHERE id = 4", "E30319"}},
       "p",
       {"1|1010|big", "102|1020|moved", "3|1030|big", "4|40|d"}},
      // A text key made shorter: no byte of the longer key it had takes part in its comparisons.
      {"text keys grow and shrink",
       {{"CREATE TABLE n (k INTEGER, s VARCHAR(10){x}, UNIQUE INDEX (s))", "rows 0"},
        {"INSERT INTO n (k, s) VALUES (1, 'abcdef'), (2, 'abc'), (3, 'x')", "rows 3"},
        {"UPDATE n SET s = 'abc' WHERE k = 1", "E30320"},
        {"UPDATE n SET s = 'ab' WHERE k = 1", "rows 1"},
        {"UPDATE n SET s = 'abcdefghij' WHERE k = 3", "rows 1"},
        {"UPDATE n SET k = k + 10 WHERE s = 'ab' OR s = 'abcdefghij'", "rows 2"},
        {"UPDATE n SET k = 0 WHERE s = 'abcdef' OR s = 'x'", "rows 0"}},
       "n",
       {"11|ab", "2|abc", "13|abcdefghij"}},
      // A change of one column of a key is a change of the key; a statement that writes a key's
      // columns without changing them finds no duplicate in the row itself.
      {"keys of several columns",
       {{"CREATE TABLE m (a INTEGER NOT NULL, b INTEGER NOT NULL, n INTEGER{x}, PRIMARY KEY (a, b), UNIQUE INDEX (n))",
         "rows 0"},
        {"INSERT INTO m (a, b, n) VALUES (1, 1, 1), (1, 2, 2), (2, 1, 3)", "rows 3"},
        {"UPDATE m SET b = 2 WHERE a = 1 AND b = 1", "E30319"},
        {"UPDATE m SET a = 1 WHERE a = 2", "E30319"},
        {"UPDATE m SET n = n + 1 WHERE a = 1", "E30320"},
        {"UPDATE m SET a = a, b = b * 1, n = n", "rows 3"},
        {"UPDATE m SET b = b + 10 WHERE a = 1", "rows 2"},
        {"UPDATE m SET n = n + 10 WHERE b = 12 OR b = 2", "rows 1"}},
       "m",
       {"1|11|1", "1|12|12", "2|1|3"}},
      // One statement writes a key unchanged in some rows and changed in others; what the
      // statement looks up once (the constraints' columns, the indexes) must still be asked of
      // each row. A later row that collides undoes the rows before it, kept and changed alike.
      // Between statements the indexes change, and each statement sees them as they are.
      {"a key changed in some rows only",
       {{"CREATE TABLE k (id INTEGER NOT NULL, u INTEGER, v INTEGER{x}, PRIMARY KEY (id), UNIQUE INDEX byU (u))",
         "rows 0"},
        {"INSERT INTO k (id, u, v) VALUES (1, 10, 0), (2, 20, 1), (3, 30, 0), (4, 40, 1), (5, 41, 0)", "rows 5"},
        {"UPDATE k SET u = u + v * 5 WHERE id <= 3", "rows 3"},
        {"UPDATE k SET u = u + v", "E30320"},
        {"UPDATE k SET u = u + v WHERE id <= 3", "rows 3"},
        {"UPDATE k SET id = id + 2 * v", "E30319"},
        {"UPDATE k SET id = id + 10 * v, v = v + 1", "rows 5"},
        {"DROP INDEX k.byU", "rows 0"},
        {"UPDATE k SET u = 10 WHERE id = 3", "rows 1"},
        {"UPDATE k SET u = 30 WHERE id = 3", "rows 1"},
        {"CREATE UNIQUE INDEX byU ON k (u)", "rows 0"},
        {"UPDATE k SET u = u + 1 WHERE v >= 1", "E30320"},
        {"UPDATE k SET u = u + 1 WHERE id = 12", "rows 1"}},
       "k",
       {"1|10|1", "12|27|2", "3|30|1", "14|40|2", "5|41|1"}},
      // Outside a transaction a failing row undoes the rows changed before it.
      {"checks of a post",
       {{"CREATE TABLE t (a INTEGER NOT NULL, u INTEGER, n INTEGER MINVALUE 0 MAXVALUE 9{x}, UNIQUE INDEX (u))",
         "rows 0"},
        {"INSERT INTO t (a, u, n) VALUES (1, 1, 1), (2, 5, 2), (3, 6, 3), (4, 40, 4)", "rows 4"},
        {"UPDATE t SET a = NULL WHERE a = 3", "E?Field 'a' must have a value"},
        {"UPDATE t SET u = u + 1", "E30320"},
        {"UPDATE t SET n = n + 6", "E30030"},
        {"UPDATE t SET n = n + 5, u = u * 2", "rows 4"}},
       "t",
       {"1|2|6", "2|10|7", "3|12|8", "4|80|9"}},
      // In a transaction the rows before the failing one keep their change.
      {"failure in a transaction",
       {{"CREATE TABLE t (a INTEGER, u INTEGER{x}, UNIQUE INDEX (u))", "rows 0"},
        {"INSERT INTO t (a, u) VALUES (1, 1), (2, 5), (3, 6), (4, 40)", "rows 4"},
        {"START TRANSACTION", "rows 0"},
        {"UPDATE t SET a = a + 100, u = u + 1", "E30320"},
        {"COMMIT", "rows 0"}},
       "t",
       {"101|2", "2|5", "3|6", "4|40"}},
      {"conversions",
       {{"CREATE TABLE c (i INTEGER, l LARGEINT, s VARCHAR(5), d DOUBLE, dt DATE{x})", "rows 0"},
        {"INSERT INTO c (i, l, s, d, dt) VALUES (1, 1, 'a', 1.5, '2000-01-02')", "rows 1"},
        {"UPDATE c SET i = '42', l = i * 1000000, s = 12, d = 3, dt = '2001-02-03'", "rows 1"},
        {"UPDATE c SET s = 'too long'", "E20056"},
        {"UPDATE c SET i = 'x'", "E30051"},
        {"UPDATE c SET l = l * 1000000, s = NULL", "rows 1"}},
       "c",
       {"42|1000000000000||3|2001-02-03"}},
  };
  RunWithAndWithoutBlobColumn(cases);
  // Again with no room to keep the gathered rows: each is read again when it is changed.
  const std::size_t kept = sql::SQLKeptRowBytes();
  sql::SQLKeptRowBytes() = 0;
  RunWithAndWithoutBlobColumn(cases);
  sql::SQLKeptRowBytes() = kept;
  sql::SQLLockRetries() = saved;
}

// The same for INSERT: defaults, automatic numbers (also after a rollback), the checks of a post,
// a failure in the middle of a statement, and the conversions of the stored values.
TEST_F(SqlDml, InsertGivesTheSameWithAndWithoutBlobColumns) {
  const std::vector<ScriptCase> cases = {
      {"defaults and automatic numbers",
       {{"CREATE TABLE t (id AUTOINC, a INTEGER DEFAULT 5, b VARCHAR(5){x}, PRIMARY KEY (id))", "rows 0"},
        {"INSERT INTO t (b) VALUES ('x'), ('y')", "rows 2"},
        {"START TRANSACTION", "rows 0"},
        {"INSERT INTO t (a, b) VALUES (7, 'z')", "rows 1"},
        {"ROLLBACK", "rows 0"},
        {"INSERT INTO t (a, b) VALUES (8, 'w')", "rows 1"}},
       "t",
       {"1|5|x", "2|5|y", "3|8|w"}},
      // A literal-row INSERT that fails in its third row keeps the first two.
      {"checks of a post",
       {{"CREATE TABLE t (a INTEGER NOT NULL, u INTEGER, n INTEGER MINVALUE 0 MAXVALUE 9{x}, UNIQUE INDEX (u))",
         "rows 0"},
        {"INSERT INTO t (a, u, n) VALUES (1, 1, 1), (2, 2, 2), (3, 1, 3), (4, 4, 4)", "E30320"},
        {"INSERT INTO t (u, n) VALUES (5, 5)", "E?Field 'a' must have a value"},
        {"INSERT INTO t (a, u, n) VALUES (6, 6, 10)", "E30030"},
        {"INSERT INTO t (a, u, n) VALUES (7, NULL, NULL), (8, 8, 0)", "rows 2"}},
       "t",
       {"1|1|1", "2|2|2", "7||", "8|8|0"}},
      {"conversions",
       {{"CREATE TABLE c (i INTEGER, l LARGEINT, s VARCHAR(5), d DOUBLE{x})", "rows 0"},
        {"INSERT INTO c (i, l, s, d) VALUES (1, 2, 'abc', 1.5), ('42', 3000000000, 12, 7)", "rows 2"},
        {"INSERT INTO c (i, l, s, d) VALUES (NULL, NULL, '', NULL), (-5, -6, 'abcde', -0.25)", "rows 2"},
        {"INSERT INTO c (s) VALUES ('abcdef')", "E20056"},
        {"INSERT INTO c (i) VALUES ('x')", "E30051"}},
       "c",
       {"1|2|abc|1.5", "42|3000000000|12|7", "|||", "-5|-6|abcde|-0.25"}},
      // A lone number or quoted text is taken as its value without an expression; the same
      // literal with more around it goes through the expression grammar. Both read alike.
      {"lone literals and expressions",
       {{"CREATE TABLE v (i INTEGER, l LARGEINT, s VARCHAR(10), d DOUBLE{x})", "rows 0"},
        {"INSERT INTO v VALUES (2147483646, 2147483647, 'it''s', 1e2), (1 + 1, -2147483648, 'a' || 'b', 2.5 * 2), "
         "((3), 9223372036854775807, ('x'), .5), (4, '5', 6, '7.5')",
         "rows 4"},
        {"INSERT INTO v (i) VALUES (99999999999999999999)", "E30508"},
        {"INSERT INTO v (d) VALUES (1e999)", "E30508"},
        {"INSERT INTO v (i, s) VALUES (5, 'a' 'b')", "E30212"},
        {"INSERT INTO v (i) VALUES (5 6)", "E30212"}},
       "v",
       {"2147483646|2147483647|it's|100", "2|-2147483648|ab|5", "3|9223372036854775807|x|0.5", "4|5|6|7.5"}},
  };
  RunWithAndWithoutBlobColumn(cases);
}

TEST_F(SqlDml, TransactionsHoldUpdatesAndDeletes) {
  RunCase({"setup", kPeople, "", {}});
  EXPECT_EQ(Exec("START TRANSACTION; UPDATE p SET age = 0; DELETE FROM p WHERE id > 5"), "rows 15");
  EXPECT_EQ(Rows("p").size(), 5u);
  EXPECT_EQ(Exec("ROLLBACK"), "rows 0");
  EXPECT_EQ(Rows("p"), (std::vector<std::string>{"1|10|a", "2|20|", "3|30|c", "4|40|d", "5|50|", "6|60|f", "7|70|g",
                                                 "8|80|", "9|90|i", "10|100|j"}));
  EXPECT_EQ(Exec("START TRANSACTION; DELETE FROM p WHERE id > 2; COMMIT"), "rows 8");
  EXPECT_EQ(Rows("p"), (std::vector<std::string>{"1|10|a", "2|20|"}));
}

// A row that breaks a key in the middle of an UPDATE: on a disk table the whole statement is
// undone; on a MEMORY table the rows before it keep their change, made once, not once per retry.
TEST_F(SqlDml, AFailedUpdateIsUndoneOrNotRepeated) {
  sql::TNRDSQLLockRetries saved = sql::SQLLockRetries();
  sql::SQLLockRetries().UpdateRetryDelayMs = 1;
  RunCase({"setup", {{"CREATE TABLE t (a INTEGER, u INTEGER, UNIQUE INDEX (u))", "rows 0"},
                     {"INSERT INTO t VALUES (1, 1), (2, 5), (3, 6), (4, 40)", "rows 4"},
                     {"UPDATE t SET a = a + 100, u = u + 1", "E30320"},
                     {"CREATE TABLE MEMORY m (a INTEGER, u INTEGER, UNIQUE INDEX (u))", "rows 0"},
                     {"INSERT INTO MEMORY m VALUES (1, 1), (2, 5), (3, 6)", "rows 3"},
                     {"UPDATE MEMORY m SET a = a + 100, u = u + 1", "E30320"}},
           "t", {"1|1", "2|5", "3|6", "4|40"}});
  auto m = Table("m");
  m->SetInMemory(true);
  m->Open();
  std::vector<std::string> rows;
  for (m->First(); !m->Eof(); m->Next()) rows.push_back(FieldText(m->Fields(0)) + "|" + FieldText(m->Fields(1)));
  m->Close();
  EXPECT_EQ(rows, (std::vector<std::string>{"101|2", "2|5", "3|6"}));
  sql::SQLLockRetries() = saved;
}

// A statement that fails part-way drops the rows it wrote; the table's record count in memory
// must follow the file again before the next change counts from it (a DELETE after an INSERT ...
// SELECT that failed on its third row saved a count two too high).
TEST_F(SqlDml, ACountAfterAFailedStatementIsTheFilesAgain) {
  RunCase({"setup",
           {{"CREATE TABLE t (u INTEGER, UNIQUE INDEX (u))", "rows 0"},
            {"INSERT INTO t VALUES (1), (2), (5)", "rows 3"},
            {"CREATE TABLE s (u INTEGER)", "rows 0"},
            {"INSERT INTO s VALUES (3), (4), (1)", "rows 3"},
            {"INSERT INTO t SELECT u FROM s", "E30320"},
            {"DELETE FROM t WHERE u = 1", "rows 1"},
            {"UPDATE t SET u = u + 10 WHERE u = 2", "rows 1"}},
           "t", {"12", "5"}});
  auto t = Table("t");
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  t->Close();
  db_->Close();
  db_->Open();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  t->Close();
}

TEST_F(SqlDml, ParametersInSetAndWhere) {
  RunCase({"setup", kPeople, "", {}});
  TNRDQuery q(nullptr);
  q.SetDatabaseName("Family");
  q.SetSQL("UPDATE p SET note = :n WHERE id = :id OR age = :age");
  q.ParamByName("n").Value = TextValue("par");
  q.ParamByName("id").Value = IntValue(2);
  q.ParamByName("age").Value = IntValue(30);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  q.SetSQL("DELETE FROM p WHERE note = :n");
  q.ParamByName("n").Value = TextValue("par");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  EXPECT_EQ(Rows("p").size(), 8u);
}

// A prepared INSERT keeps its table open from one run to the next: the rows of every run are
// there, other statements on the table see them and change them between runs, a close of the
// database in between is survived, and the table is let go (and can be dropped) when the query is
// unprepared.
TEST_F(SqlDml, APreparedInsertKeepsItsTableBetweenRuns) {
  RunCase({"setup", {{"CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(10), PRIMARY KEY (a))", "rows 0"}}, "", {}});
  PreparedInsert ins;
  TNRDQuery& q = ins.q;
  auto run = [&](int a, const std::string& b) { return ins.Run(a, b); };
  EXPECT_EQ(run(1, "x"), "rows 1");
  EXPECT_EQ(run(2, "y"), "rows 1");
  EXPECT_EQ(Exec("UPDATE t SET b = 'z' WHERE a = 1"), "rows 1");
  EXPECT_EQ(run(1, "dup"), "E30319");  // the key of a row another statement left there
  EXPECT_EQ(run(3, "w"), "rows 1");
  EXPECT_EQ(Exec("DELETE FROM t WHERE a = 2"), "rows 1");
  db_->Close();
  db_->Open();
  EXPECT_EQ(run(4, "v"), "rows 1");
  std::vector<std::string> rows = Rows("t");
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"1|z", "3|w", "4|v"}));
  // Like an open table component, the prepared statement holds its table in use.
  EXPECT_EQ(Exec("DROP TABLE t"), "E30250");
  EXPECT_EQ(run(5, "u"), "rows 1");
  q.UnPrepare();
  EXPECT_EQ(Exec("DROP TABLE t"), "rows 0");
}

// The table a prepared INSERT keeps open must not keep a stale view of the table: a row it wrote
// in a transaction that was rolled back is gone (its key is free again), and rows and keys that
// another session committed meanwhile are there (their keys are taken).
TEST_F(SqlDml, APreparedInsertSeesRollbacksAndOtherSessionsCommits) {
  RunCase({"setup", {{"CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(10), PRIMARY KEY (a))", "rows 0"}}, "", {}});
  PreparedInsert ins;
  TNRDQuery& q = ins.q;
  auto run = [&](int a, const std::string& b) { return ins.Run(a, b); };
  EXPECT_EQ(run(1, "x"), "rows 1");
  EXPECT_EQ(Exec("START TRANSACTION"), "rows 0");
  EXPECT_EQ(run(2, "gone"), "rows 1");
  EXPECT_EQ(run(3, "gone"), "rows 1");
  EXPECT_EQ(Exec("ROLLBACK"), "rows 0");
  EXPECT_EQ(run(2, "y"), "rows 1");  // the rolled-back key is free again
  EXPECT_EQ(Exec("START TRANSACTION"), "rows 0");
  EXPECT_EQ(run(3, "z"), "rows 1");
  EXPECT_EQ(Exec("COMMIT"), "rows 0");
  EXPECT_EQ(run(3, "dup"), "E30319");

  // Another session of this process, on the same file, commits rows of its own.
  {
    OtherSession other(file_);
    other.db.StartTransaction();
    EXPECT_EQ(ExecInOther("INSERT INTO t VALUES (10, 'other')"), "rows 1");
    EXPECT_EQ(ExecInOther("DELETE FROM t WHERE a = 1"), "rows 1");
    other.db.Commit(true);
    EXPECT_EQ(run(10, "dup"), "E30319");  // the other session's key is taken
    EXPECT_EQ(run(1, "again"), "rows 1");  // the key it deleted is free
  }
  q.UnPrepare();
  std::vector<std::string> rows = Rows("t");
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"10|other", "1|again", "2|y", "3|z"}));
}

// A prepared INSERT whose values are parameters alone runs again as parsed with the new values;
// one whose parameters sit in expressions is parsed again each run. Both get the same runs of
// values (numbers, texts, NULLs, dates, a text that is no number, a value of another kind than
// the first run's) and must give the same outcomes and the same rows.
TEST_F(SqlDml, APreparedInsertTakesNewValuesAsAFreshParseWould) {
  RunCase({"setup",
           {{"CREATE TABLE r (a INTEGER, b VARCHAR(10), c DATE, d DOUBLE)", "rows 0"},
            {"CREATE TABLE f (a INTEGER, b VARCHAR(10), c DATE, d DOUBLE)", "rows 0"}},
           "", {}});
  TNRDQuery again(nullptr), fresh(nullptr);
  again.SetDatabaseName("Family");
  again.SetSQL("INSERT INTO r VALUES (:a, :b, :c, :d)");
  fresh.SetDatabaseName("Family");
  fresh.SetSQL("INSERT INTO f VALUES ((:a), (:b), (:c), (:d))");
  again.Prepare();
  fresh.Prepare();
  const TVariantValue n = NullValue();
  const std::vector<std::vector<TVariantValue>> runs = {
      {IntValue(1), TextValue("x"), DateTimeValue(40000), FloatValue(1.5)},
      {n, n, n, n},
      {TextValue("7"), IntValue(5), n, IntValue(2)},
      {FloatValue(2.0), TextValue(""), DateTimeValue(40001), TextValue("2.25")},
      {TextValue("abc"), TextValue("y"), n, n},
      {IntValue(3), TextValue("toolongforten"), n, n},
      {IntValue(4000000000LL), TextValue("z"), n, n},
      {IntValue(4), DateTimeValue(40002), TextValue("2020-01-02"), FloatValue(-0.5)},
      {IntValue(5), TextValue("w"), n, n},
  };
  auto run = [&](TNRDQuery& q, const std::vector<TVariantValue>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) q.Params()[static_cast<std::int32_t>(i)].Value = values[i];
    try {
      q.ExecSQL();
      return "rows " + std::to_string(q.RowsAffected());
    } catch (const std::exception& e) {
      return CodeOf(e);
    }
  };
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(run(again, runs[i]), run(fresh, runs[i])) << "run " << i;
  EXPECT_EQ(Rows("r"), Rows("f"));
  // 4000000000 is refused by the INTEGER column on both ways (it was once stored cut to 32 bits).
  EXPECT_EQ(run(again, {IntValue(4000000000LL), TextValue("z"), n, n}), "E30051");
  EXPECT_GE(Rows("r").size(), 5u);

  // Each parameter twice, into columns of other types (a fixed-width text among them): every
  // column gets the value as a fresh parse gives it, whichever column took it first.
  RunCase({"setup",
           {{"CREATE TABLE r2 (a INTEGER, b VARCHAR(10), c CHAR(6), d DOUBLE, e VARCHAR(10))", "rows 0"},
            {"CREATE TABLE f2 (a INTEGER, b VARCHAR(10), c CHAR(6), d DOUBLE, e VARCHAR(10))", "rows 0"}},
           "", {}});
  TNRDQuery again2(nullptr), fresh2(nullptr);
  again2.SetDatabaseName("Family");
  again2.SetParamCheck(false);
  again2.SetSQL("INSERT INTO r2 VALUES (:x, :y, :y, :x, :x)");
  fresh2.SetDatabaseName("Family");
  fresh2.SetParamCheck(false);
  fresh2.SetSQL("INSERT INTO f2 VALUES ((:x), (:y), (:y), (:x), (:x))");
  again2.Prepare();
  fresh2.Prepare();
  const std::vector<std::pair<TVariantValue, TVariantValue>> pairs = {
      {IntValue(1), TextValue("ab")},     {IntValue(2000000000000LL), TextValue("cd")},
      {FloatValue(2.5), TextValue("ef")}, {TextValue("3"), TextValue("")},
      {IntValue(4), TextValue("abcdef")}, {n, TextValue("g")},
      {IntValue(5), n},                   {TextValue("x"), TextValue("h")},
      {IntValue(6), TextValue("ij")},
  };
  auto runPair = [&](TNRDQuery& q, const std::pair<TVariantValue, TVariantValue>& values) {
    q.Params().Clear();
    q.Params().CreateParam(ftUnknown, "x", ptInput).Value = values.first;
    q.Params().CreateParam(ftUnknown, "y", ptInput).Value = values.second;
    try {
      q.ExecSQL();
      return "rows " + std::to_string(q.RowsAffected());
    } catch (const std::exception& e) {
      return CodeOf(e);
    }
  };
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(runPair(again2, pairs[i]), runPair(fresh2, pairs[i])) << "pair " << i;
  EXPECT_EQ(Rows("r2"), Rows("f2"));
  EXPECT_GE(Rows("r2").size(), 6u);
}

// Two prepared INSERTs on two tables run in turn, in transactions and outside them, with failed
// runs (a key taken) between good ones, DELETEs that empty the tables' first pages, and a rollback:
// each run counts its own row or none, a failed run leaves nothing, a rolled-back row is gone and
// its key free again, and the rows are the committed runs' rows, every one once.
TEST_F(SqlDml, PreparedInsertsOnTwoTablesInTurn) {
  RunCase({"setup",
           {{"CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(10), PRIMARY KEY (a))", "rows 0"},
            {"CREATE TABLE u (a INTEGER NOT NULL, b VARCHAR(10), PRIMARY KEY (a))", "rows 0"}},
           "", {}});
  PreparedInsert intoT("t"), intoU("u");
  std::map<std::string, std::set<int>> model, committed;
  auto good = [&](PreparedInsert& ins, const std::string& table, int a) {
    EXPECT_EQ(ins.Run(a, table + std::to_string(a)), "rows 1") << table << " " << a;
    model[table].insert(a);
  };
  auto runs = [&](int from, int to) {
    for (int a = from; a < to; ++a) {
      good(intoT, "t", a);
      if (a % 7 == 0) {
        EXPECT_EQ(intoT.Run(a, "dup"), "E30319") << a;
        EXPECT_EQ(intoT.q.RowsAffected(), 0) << a;
      }
      good(intoU, "u", 10000 - a);
      if (a % 5 == 0) {
        EXPECT_EQ(intoU.Run(10000 - (a - 1), "dup"), "E30319") << a;  // the run before's key
      }
    }
  };
  runs(1, 200);
  committed = model;
  EXPECT_EQ(Exec("START TRANSACTION"), "rows 0");
  runs(200, 400);
  EXPECT_EQ(Exec("DELETE FROM t WHERE a < 150"), "rows 149");
  for (int a = 1; a < 150; ++a) model["t"].erase(a);
  EXPECT_EQ(Exec("DELETE FROM u WHERE a > 9850"), "rows 149");
  for (int a = 9851; a < 10000; ++a) model["u"].erase(a);
  runs(400, 500);
  EXPECT_EQ(Exec("COMMIT"), "rows 0");
  committed = model;
  EXPECT_EQ(Exec("START TRANSACTION"), "rows 0");
  runs(500, 600);
  EXPECT_EQ(Exec("DELETE FROM t WHERE a < 300"), "rows 150");
  EXPECT_EQ(Exec("ROLLBACK"), "rows 0");
  model = committed;
  runs(500, 650);  // the rolled-back keys are free again
  EXPECT_EQ(intoT.Run(1, "back"), "rows 1");  // and a key deleted in a committed transaction
  model["t"].insert(1);
  intoT.q.UnPrepare();
  intoU.q.UnPrepare();
  for (const std::string table : {"t", "u"}) {
    std::vector<int> keys;
    for (const std::string& row : Rows(table)) keys.push_back(std::stoi(row.substr(0, row.find('|'))));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, std::vector<int>(model[table].begin(), model[table].end())) << table;
  }
}

// A prepared INSERT run again keeps what it can from the last run; a change between runs must
// still be seen as a fresh run would see it: parameters found by name given in another order,
// under other names or fewer of them; a failed run (its count is not the last run's); the table's
// definition changed.
TEST_F(SqlDml, APreparedInsertRunAgainSeesWhatChangedSinceTheLastRun) {
  RunCase({"setup", {{"CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(10), PRIMARY KEY (a))", "rows 0"}}, "", {}});
  // Without the parameter check the statement keeps ":a" and ":b" and finds them by name.
  TNRDQuery named(nullptr);
  named.SetDatabaseName("Family");
  named.SetParamCheck(false);
  named.SetSQL("INSERT INTO t VALUES (:a, :b)");
  named.Prepare();
  auto runWith = [&](const std::vector<std::pair<std::string, TVariantValue>>& params) -> std::string {
    named.Params().Clear();
    for (const auto& [name, value] : params) named.Params().CreateParam(ftUnknown, name, ptInput).Value = value;
    try {
      named.ExecSQL();
      return "rows " + std::to_string(named.RowsAffected());
    } catch (const std::exception& e) {
      return CodeOf(e);
    }
  };
  EXPECT_EQ(runWith({{"a", IntValue(1)}, {"b", TextValue("x")}}), "rows 1");
  EXPECT_EQ(runWith({{"b", TextValue("y")}, {"a", IntValue(2)}}), "rows 1");  // each value to its column
  EXPECT_EQ(runWith({{"B", TextValue("w")}, {"A", IntValue(3)}}), "rows 1");  // names ignore case
  EXPECT_EQ(runWith({{"a", IntValue(4)}}), "E30358");                        // b is given no value
  EXPECT_EQ(runWith({{"a", IntValue(5)}, {"c", TextValue("v")}}), "E30358");
  EXPECT_EQ(runWith({{"a", IntValue(6)}, {"b", TextValue("u")}}), "rows 1");
  named.UnPrepare();

  // A query with the parameter check passes its parameters in order.
  PreparedInsert ins;
  EXPECT_EQ(ins.Run(7, "t"), "rows 1");
  EXPECT_EQ(ins.Run(6, "dup"), "E30319");
  EXPECT_EQ(ins.q.RowsAffected(), 0);  // the failed run's count, not the last good run's
  EXPECT_EQ(ins.Run(8, "s"), "rows 1");
  // The prepared statement holds its table: its definition cannot change under it.
  EXPECT_EQ(Exec("ALTER TABLE t ADD c INTEGER"), "E30226");
  EXPECT_EQ(ins.Run(9, "r"), "rows 1");
  ins.q.UnPrepare();
  std::vector<std::string> rows = Rows("t");
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"1|x", "2|y", "3|w", "6|u", "7|t", "8|s", "9|r"}));
}

// An equality on a key is answered through the index: the condition is tested on the rows the
// index gives, not on every row of the table.
TEST_F(SqlDml, KeyConditionsUseTheIndex) {
  Exec("CREATE TABLE big (id INTEGER NOT NULL, v INTEGER, PRIMARY KEY (id))");
  std::string values;
  for (int i = 1; i <= 500; ++i) values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 0)";
  ASSERT_EQ(Exec("INSERT INTO big VALUES " + values), "rows 500");
  const std::int64_t before = sql::StorageEvaluationCount();
  EXPECT_EQ(Exec("UPDATE big SET v = 1 WHERE id = 250"), "rows 1");
  EXPECT_EQ(Exec("DELETE FROM big WHERE id >= 490 AND id < 495"), "rows 5");
  EXPECT_LT(sql::StorageEvaluationCount() - before, 50);
  EXPECT_EQ(Rows("big").size(), 495u);
}

// Another process holds the table: UPDATE and DELETE give up after their lock rounds with 20223,
// INSERT ... SELECT after its tries with 20224; nothing is changed. Once the other process lets
// go, the same statements run.
TEST_F(SqlDml, LockTimeOutsBetweenTwoProcesses) {
  forkedchildren::Child holder;
  HoldPeopleInAnotherProcess(holder);
  if (HasFatalFailure()) return;
  {
    const QuickLockRetries quick;
    EXPECT_EQ(Exec("UPDATE p SET age = 0"), "E20223");
    EXPECT_EQ(Exec("DELETE FROM p"), "E20223");
    EXPECT_EQ(Exec("INSERT INTO p SELECT id + 100, age, note FROM q"), "E20224");
    EXPECT_EQ(forkedchildren::Stop(holder), 0);
  }
  EXPECT_EQ(Rows("p").size(), 10u);
  EXPECT_EQ(Exec("UPDATE p SET age = 0 WHERE id = 1"), "rows 1");
  EXPECT_EQ(Exec("DELETE FROM p WHERE id = 1"), "rows 1");
  EXPECT_EQ(Exec("INSERT INTO p SELECT id + 100, age, note FROM q WHERE id = 2"), "rows 1");
}


std::atomic<int> gLockWaits{0};
void CountLockWait() { ++gLockWaits; }

// Every wait of a statement for a table another process holds heeds the statement's lock retries,
// its steps before its locks among them (the open of its table reads a row, and loads the table's
// counters first when another program may have committed since the open): with 3 tries 5 ms apart
// each statement gives up with its lock error after a handful of waits, not after the engine's
// default of 2250 tries of a minute and more. Counted by the lock-wait seam, not timed.
TEST_F(SqlDml, EveryWaitOfAStatementForAHeldTableHeedsItsRetries) {
  forkedchildren::Child holder;
  HoldPeopleInAnotherProcess(holder);
  if (HasFatalFailure()) return;
  const QuickLockRetries quick;
  struct Case {
    const char* sql;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"UPDATE p SET age = 0", "E20223"},
      {"UPDATE p SET age = (SELECT MAX(age) FROM q) WHERE id IN (SELECT id FROM q)", "E20223"},
      {"DELETE FROM p", "E20223"},
      {"DELETE FROM p WHERE id IN (SELECT id FROM q)", "E20223"},
      {"INSERT INTO p SELECT id + 100, age, note FROM q", "E20224"},
      {"INSERT INTO p VALUES (101, 1, 'x'), (102, 2, 'y')", "E20224"},
      {"INSERT INTO p VALUES (103, (SELECT MAX(age) FROM q), 'z')", "E20224"},
  };
  SetLockWaitHook(&CountLockWait);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    gLockWaits = 0;
    EXPECT_EQ(Exec(c.sql), c.error);
    // Three rounds of the statement's own locks, each a wait or two; the default tries would be 2250.
    EXPECT_LE(gLockWaits.load(), 12);
  }
  SetLockWaitHook(nullptr);
  EXPECT_EQ(forkedchildren::Stop(holder), 0);
  // Nothing was changed.
  EXPECT_EQ(Rows("p").size(), 10u);
}

}  // namespace

namespace {

using namespace nrd;

std::string Utf8Of(std::u16string_view w) {
  std::string out;
  for (char16_t c : w) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The SQL script of a table, run through nrd-sql into a new file, gives the same table: its script
// (structure, indexes, settings and every value) is the same, byte for byte.
TEST_F(SqlDml, ExportedScriptRunBackGivesTheSameTable) {
  RunCase({"setup",
           {{"CREATE TABLE 'two words' (id AUTOINC, name VARCHAR(30) NOT NULL DEFAULT 'it''s \"none\"', "
             "born DATE DEFAULT '1900-01-01', at TIME, stamp TIMESTAMP, w DOUBLE MINVALUE 0 MAXVALUE 1000, big LARGEINT, ok BOOLEAN, "
             "memo MEMO, pic BLOB BLOBBLOCKSIZE 2048 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6, "
             "'values' INTEGER, PRIMARY KEY (id), UNIQUE INDEX byName (name DESC NOCASE), INDEX (born, w))",
             "rows 0"},
            {"INSERT INTO 'two words' (name, born, at, stamp, w, big, ok, memo, pic, 'values') VALUES "
             "('O''Hara', '1901-02-03', ToDate('10:20:30', 'HH24:NN:SS'), '2001-12-31 23:59:58', 0.1, "
             "-9007199254740993, True, 'line one', MimeToBin('AAEC/w=='), 7), "
             "('\xCF\xE5\xF2\xF0\xEE\xE2', NULL, NULL, NULL, 123.456, NULL, False, NULL, NULL, NULL), "
             "('x', '2024-02-29', NULL, NULL, 1e-7, 0, NULL, '', NULL, -1)",
             "rows 3"}},
           "",
           {}});
  auto original = Table("two words");
  original->ExportToSqlOptions().Data = true;
  original->ExportToSqlOptions().BlobSettings = true;
  const std::string script = original->ExportToSQL();
  ASSERT_NE(script.find("INSERT INTO"), std::string::npos);

  const auto in = dir_ / "script.sql", out = dir_ / "out.txt", err = dir_ / "err.txt";
  const std::string copy = (dir_ / "copy.at4").string();
  std::ofstream(in, std::ios::binary) << Utf8Of(AnsiToWide(script));
  const std::string cmd = std::string("'") + NRD_SQL_PATH + "' '" + copy + "' --create <'" + in.string() + "' >'" +
                          out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(cmd.c_str());
  std::ifstream errIn(err);
  std::string errText((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errText << "\n" << script;

  TNRDDatabase other(nullptr);
  other.SetDatabaseName("Copy");
  other.SetDatabaseFileName(copy);
  other.SetSilentMode(true);
  other.Open();
  TNRDTable back(nullptr);
  back.SetDatabaseName("Copy");
  back.SetTableName("two words");
  back.ExportToSqlOptions().Data = true;
  back.ExportToSqlOptions().BlobSettings = true;
  EXPECT_EQ(back.ExportToSQL(), script);
  other.Close();
}

}  // namespace
