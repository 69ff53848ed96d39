// The cost and the answers of common queries over whole tables: COUNT, SUM and AVG with DISTINCT
// (the same values as sqlite3 over many values, in work that grows as n log n), SELECT COUNT(*)
// answered by the table's record count (inside a transaction, beside a filtered table component and
// beside another process), and TOP n over an ORDER BY that an index gives (the rows of the full
// sort, ties and NULLs included, after reading about n rows).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "SqlSelectUtil.h"
#include "SqlStatementsFixture.h"
#include "engine/sql/expressions/NRDExpressions.h"
#include "engine/sql/operators/NRDFreeNames.h"
#include "engine/sql/operators/NRDRelOps.h"
#include "tests/support/ForkedChildren.h"

using namespace nrd;

namespace {

class CommonQueries : public SqlStatements {
 protected:
  // The rows of a SELECT on the fixture's database as "a|b" lines in result order, or "E<code>".
  std::vector<std::string> Rows(const std::string& sql, const std::string& database = "Family") {
    TNRDQuery q(nullptr);
    q.SetDatabaseName(database);
    q.SetParamCheck(false);
    std::vector<std::string> rows;
    try {
      q.SetSQL(sql);
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        std::string line;
        for (std::int32_t i = 0; i < q.FieldCount(); ++i)
          line += (i > 0 ? "|" : "") + (q.Fields(i).IsNull() ? std::string("-") : q.Fields(i).AsString());
        rows.push_back(line);
      }
      q.Close();
    } catch (const std::exception& e) {
      return {CodeOf(e)};
    }
    return rows;
  }
  // The rows, and the input rows groupings and orders read for them.
  std::vector<std::string> Rows(const std::string& sql, std::int64_t& read, const std::string& database = "Family") {
    const std::int64_t before = sql::InputRowsReadCounter();
    std::vector<std::string> rows = Rows(sql, database);
    read = sql::InputRowsReadCounter() - before;
    return rows;
  }
  // Inserts rows through one transaction.
  void Insert(const std::string& table, const std::vector<std::string>& values) {
    db_->StartTransaction();
    for (const std::string& v : values) ASSERT_EQ(Exec("INSERT INTO " + table + " VALUES (" + v + ")"), "rows 1") << v;
    db_->Commit();
  }
};

// ----- DISTINCT aggregates ------------------------------------------------------------------------------

// Many values with repeats that compare equal without equal bytes: texts that differ in case only
// (distinct, as the engine compares texts), integers of two widths and the same numbers as doubles
// (1 and 1.0 are one value), NULLs (never counted). Both engines give the same counts, sums and
// averages per group and over the whole table.
TEST_F(CommonQueries, DistinctAggregatesAgreeWithSqliteOverManyValues) {
  const std::string probe = "sqlite3 -version > /dev/null 2>&1";
  ASSERT_EQ(std::system(probe.c_str()), 0) << "the sqlite3 program is missing";
  ASSERT_EQ(Exec("CREATE TABLE v (g INTEGER, s VARCHAR(20), i INTEGER, b LARGEINT, d FLOAT)"), "rows 0");
  std::mt19937 rng(74);
  std::vector<std::string> values;
  std::string script = "CREATE TABLE v (g INTEGER, s TEXT, i INTEGER, b INTEGER, d REAL);\nBEGIN;\n";
  static const char* words[] = {"Smith", "smith", "SMITH", "Ivanov", "ivanov", "Petrov", "O''Brien", "o''brien", "Zed", "zed"};
  for (int r = 0; r < 3000; ++r) {
    const int n = static_cast<int>(rng() % 400);
    const std::string s = rng() % 7 == 0 ? "NULL" : "'" + std::string(words[rng() % 10]) + std::to_string(rng() % 50) + "'";
    const std::string i = rng() % 9 == 0 ? "NULL" : std::to_string(n - 200);
    const std::string b = rng() % 9 == 0 ? "NULL" : std::to_string((n % 97) * 100000000LL);
    // Whole numbers and halves, so that sums are exact in both engines.
    const std::string d = rng() % 9 == 0 ? "NULL" : std::to_string(n % 50) + (rng() % 2 == 0 ? ".0" : ".5");
    const std::string row = std::to_string(r % 7) + ", " + s + ", " + i + ", " + b + ", " + d;
    values.push_back(row);
    script += "INSERT INTO v VALUES (" + row + ");\n";
  }
  script += "COMMIT;\n";
  Insert("v", values);
  const std::vector<std::string> queries{
      "SELECT COUNT(DISTINCT s), COUNT(DISTINCT i), COUNT(DISTINCT b), COUNT(DISTINCT d) FROM v",
      "SELECT SUM(DISTINCT i), SUM(DISTINCT b), SUM(DISTINCT d) FROM v",
      "SELECT g, COUNT(DISTINCT s), COUNT(DISTINCT i), SUM(DISTINCT i), SUM(DISTINCT d), COUNT(DISTINCT d) FROM v GROUP BY g",
      "SELECT g, AVG(DISTINCT i), AVG(DISTINCT d), COUNT(*), COUNT(DISTINCT b) FROM v GROUP BY g HAVING COUNT(DISTINCT i) > 1",
      // numbers of other types that are equal by value: an integer and the same value as a double
      "SELECT COUNT(DISTINCT i * 1.0), COUNT(DISTINCT b / 100000000), SUM(DISTINCT i + 0.0) FROM v",
      "SELECT COUNT(DISTINCT CASE WHEN g > 3 THEN i ELSE i + 0.0 END), SUM(DISTINCT CASE WHEN g > 3 THEN d ELSE b / 100000000 END) FROM v",
  };
  const std::filesystem::path in = std::filesystem::path(dir_) / "distinct.sql", out = std::filesystem::path(dir_) / "out.txt";
  std::string all = ".nullvalue -\n.separator |\n" + script;
  for (std::size_t q = 0; q < queries.size(); ++q) all += "SELECT '#Q" + std::to_string(q) + "';\n" + queries[q] + ";\n";
  std::ofstream(in) << all;
  ASSERT_EQ(std::system(("sqlite3 :memory: < '" + in.string() + "' > '" + out.string() + "' 2>&1").c_str()), 0);
  std::vector<std::vector<std::string>> expected;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("#Q", 0) == 0) expected.emplace_back();
    else if (!expected.empty()) expected.back().push_back(line);
  }
  ASSERT_EQ(expected.size(), queries.size());
  // Numbers as both engines print them: a double without a fraction has none, averages are
  // compared to ten digits (the engines print different numbers of digits).
  auto normal = [](std::vector<std::string> rows) {
    for (std::string& row : rows) {
      std::string out, cell;
      std::size_t from = 0;
      while (true) {
        const std::size_t bar = row.find('|', from);
        cell = row.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        if (cell.find('.') != std::string::npos) {
          char text[40];
          std::snprintf(text, sizeof text, "%.10g", std::strtod(cell.c_str(), nullptr));
          cell = text;
        }
        out += (from > 0 ? "|" : "") + cell;
        if (bar == std::string::npos) break;
        from = bar + 1;
      }
      row = out;
    }
    return sqltest::Sorted(rows);
  };
  for (std::size_t q = 0; q < queries.size(); ++q)
    EXPECT_EQ(normal(Rows(queries[q])), normal(expected[q])) << queries[q];
}

// n distinct values cost about n log n comparisons: four times the values at most about five times
// the work. The values seen were searched from the first for each row: sixteen times the work.
TEST_F(CommonQueries, DistinctAggregatesScaleAsNLogN) {
  ASSERT_EQ(Exec("CREATE TABLE w (k INTEGER, s VARCHAR(20))"), "rows 0");
  std::vector<std::string> rows;
  for (int r = 0; r < 8000; ++r) rows.push_back(std::to_string(r) + ", 'name " + std::to_string((r * 7919) % 8000) + "'");
  Insert("w", rows);
  auto work = [&](int n, const std::string& column) {
    const std::int64_t before = sql::DistinctCompareCounter();
    const std::vector<std::string> got = Rows("SELECT COUNT(DISTINCT " + column + "), COUNT(DISTINCT k + 0.0) FROM w WHERE k < " +
                                              std::to_string(n));
    EXPECT_EQ(got, (std::vector<std::string>{std::to_string(n) + "|" + std::to_string(n)}));
    return sql::DistinctCompareCounter() - before;
  };
  for (const char* column : {"s", "k"}) {
    const std::int64_t small = work(2000, column), large = work(8000, column);
    EXPECT_GT(small, 0) << column;
    EXPECT_LE(large, 5 * small) << column << ": " << small << " then " << large;
  }
}

// ----- COUNT(*) of a whole table ---------------------------------------------------------------------------

// COUNT(*) without WHERE reads no row: the table's count answers it, and that count is the one the
// rows give in every state a user meets. In a transaction with inserts and deletes not yet
// committed, after the rollback, beside a table component of the same table with a filter of its
// own (which is not the query's), and after another process committed changes.
TEST_F(CommonQueries, CountAllIsTheTablesCountInEveryState) {
  ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))"), "rows 0");
  std::vector<std::string> rows;
  for (int r = 0; r < 500; ++r) rows.push_back(std::to_string(r) + ", 'x" + std::to_string(r % 10) + "'");
  Insert("t", rows);
  auto count = [&](const std::string& where, std::int64_t& read) {
    const std::vector<std::string> got = Rows("SELECT COUNT(*) FROM t" + where, read);
    return got.size() == 1 ? got.front() : "?";
  };
  // What the rows themselves give, read one by one.
  auto counted = [&](const std::string& where) {
    return std::to_string(Rows("SELECT a FROM t" + where).size());
  };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  std::unique_ptr<TNRDTable> filtered;
  const std::vector<Step> steps{
      {"committed", [] {}},
      {"in a transaction",
       [&] {
         db_->StartTransaction();
         ASSERT_EQ(Exec("INSERT INTO t VALUES (1000, 'new')"), "rows 1");
         ASSERT_EQ(Exec("INSERT INTO t VALUES (1001, 'new')"), "rows 1");
         ASSERT_EQ(Exec("DELETE FROM t WHERE a < 30"), "rows 30");
       }},
      {"rolled back", [&] { db_->Rollback(); }},
      {"beside a filtered table component",
       [&] {
         filtered = std::make_unique<TNRDTable>(nullptr);
         filtered->SetDatabaseName("Family");
         filtered->SetTableName("t");
         filtered->SetFilter("a < 10");
         filtered->SetFiltered(true);
         filtered->Open();
         ASSERT_EQ(filtered->RecordCount(), 10);
       }},
      {"after another process committed",
       [&] {
         filtered.reset();
         db_->Close();
         db_->SetMultiUser(true);
         db_->Open();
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
             for (const char* sql : {"INSERT INTO t VALUES (2000, 'child')", "INSERT INTO t VALUES (2001, 'child')",
                                     "INSERT INTO t VALUES (2002, 'child')", "DELETE FROM t WHERE a = 499"}) {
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
         ASSERT_EQ(forkedchildren::Read(toParent[0], &answer, 1), 1);
         int status = 0;
         waitpid(pid, &status, 0);
         close(toParent[0]);
         close(toParent[1]);
         ASSERT_EQ(answer, 'y');
       }},
  };
  const std::vector<std::string> expected{"500", "472", "500", "500", "502"};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].change();
    if (HasFatalFailure()) return;
    std::int64_t read = -1;
    EXPECT_EQ(count("", read), expected[i]) << steps[i].name;
    EXPECT_EQ(counted(""), expected[i]) << steps[i].name;
    EXPECT_EQ(read, 0) << steps[i].name << ": the whole table's count reads no row";
    // The other ways of writing it: an alias, a name for the count, the count twice, a nested SELECT.
    for (const std::string& form : {std::string("SELECT COUNT(*) AS n FROM t x"), std::string("SELECT COUNT(*), COUNT(*) FROM t"),
                                    std::string("SELECT (SELECT COUNT(*) FROM t) FROM t WHERE a = 100")}) {
      const std::vector<std::string> got = Rows(form, read);
      ASSERT_FALSE(got.empty()) << form;
      EXPECT_EQ(got.front().substr(0, got.front().find('|')), expected[i]) << steps[i].name << ": " << form;
      EXPECT_EQ(read, 0) << steps[i].name << ": " << form;
    }
    // With WHERE the rows are read and counted: a WHERE the table's cursor answers, and WHEREs that
    // stay above the table (a nested SELECT, a column of the enclosing query), which the table's
    // count knows nothing of.
    for (const std::string& where :
         {std::string(" WHERE b = 'x3'"), std::string(" WHERE a IN (SELECT a FROM t WHERE a < 3)"),
          std::string(" WHERE a NOT IN (SELECT a FROM t WHERE a > 5)"),
          std::string(" WHERE EXISTS (SELECT * FROM t y WHERE y.a = t.a + 250)"),
          std::string(" WHERE a + 40 > (SELECT MAX(a) FROM t)"), std::string(" WHERE b = ANY (SELECT b FROM t WHERE a = 7)")}) {
      const std::string rowsThere = counted(where);
      EXPECT_EQ(count(where, read), rowsThere) << steps[i].name << ": " << where;
      EXPECT_GE(read, std::stoll(rowsThere)) << steps[i].name << ": " << where;
    }
    // A column of the enclosing query in the nested count's WHERE.
    const std::vector<std::string> nested = Rows("SELECT (SELECT COUNT(*) FROM t x WHERE x.a < t.a) FROM t WHERE a = 100", read);
    EXPECT_EQ(nested, (std::vector<std::string>{counted(" WHERE a < 100")})) << steps[i].name;
    // A table in FROM whose rows are cut (DISTINCT, TOP, a first row number) or filtered.
    const struct {
      const char* count;
      const char* rows;
    } narrowed[]{
        {"SELECT COUNT(*) FROM (SELECT DISTINCT b FROM t) s", "SELECT DISTINCT b FROM t"},
        {"SELECT COUNT(*) FROM (SELECT TOP 7 a FROM t) s", "SELECT TOP 7 a FROM t"},
        {"SELECT COUNT(*) FROM (SELECT TOP 7, 490 a FROM t) s", "SELECT TOP 7, 490 a FROM t"},
        {"SELECT COUNT(*) FROM (SELECT a FROM t WHERE a < 20) s", "SELECT a FROM t WHERE a < 20"},
        {"SELECT COUNT(*) FROM (SELECT a FROM t WHERE a IN (SELECT a FROM t WHERE a < 3)) s",
         "SELECT a FROM t WHERE a IN (SELECT a FROM t WHERE a < 3)"},
    };
    for (const auto& n : narrowed)
      EXPECT_EQ(Rows(n.count), (std::vector<std::string>{std::to_string(Rows(n.rows).size())})) << steps[i].name << ": " << n.count;
  }
  // Beside COUNT(*), another aggregate reads the rows; the count stays the rows' count.
  std::int64_t read = 0;
  EXPECT_EQ(Rows("SELECT COUNT(*), MAX(a) FROM t", read), (std::vector<std::string>{"502|2002"}));
  EXPECT_EQ(read, 502);
}

// ----- TOP n over an index ----------------------------------------------------------------------------------

// TOP n over an ORDER BY that an index gives is the first n rows of the full sort: ties in the order
// the table keeps its records (after deletes and inserts that reuse the space), NULLs first going up
// and last going down, both directions over ascending and descending indexes, a first row number,
// several key columns. An index that compares texts without case orders otherwise and is left out.
// The table is read through the index for about n rows, not sorted whole.
TEST_F(CommonQueries, TopOverAnIndexIsTheFullSortsFirstRows) {
  for (const char* database : {"Family", "MEMORY"}) {
    SCOPED_TRACE(database);
    Exec("DROP TABLE p", database);
    ASSERT_EQ(Exec("CREATE TABLE p (id INTEGER, name VARCHAR(20), born INTEGER)", database), "rows 0");
    std::mt19937 rng(6);
    static const char* names[] = {"Anna", "anna", "Boris", "boris", "Vera", "Zoya", "zoya", "Oleg"};
    db_->StartTransaction();
    for (int r = 0; r < 1200; ++r) {
      const std::string name = rng() % 6 == 0 ? "NULL" : "'" + std::string(names[rng() % 8]) + "'";
      const std::string born = rng() % 5 == 0 ? "NULL" : std::to_string(1800 + static_cast<int>(rng() % 30));
      ASSERT_EQ(Exec("INSERT INTO p VALUES (" + std::to_string(r) + ", " + name + ", " + born + ")", database), "rows 1");
    }
    db_->Commit();
    // Space freed and used again, so that the record order is not the order of the ids.
    ASSERT_EQ(Exec("DELETE FROM p WHERE id < 300 AND born > 1815", database).rfind("rows ", 0), 0u);
    for (int r = 1200; r < 1300; ++r)
      ASSERT_EQ(Exec("INSERT INTO p VALUES (" + std::to_string(r) + ", '" + names[r % 8] + "', 1805)", database), "rows 1");
    const std::vector<std::string> queries{
        "SELECT TOP 5 id, name FROM p ORDER BY name DESC",
        "SELECT TOP 5 id, name FROM p ORDER BY name",
        "SELECT TOP 40 id, name FROM p ORDER BY name",
        "SELECT TOP 300 name, id FROM p ORDER BY name DESC",
        "SELECT TOP 7, 20 id, name, born FROM p ORDER BY name DESC",
        "SELECT TOP 6 id, born FROM p ORDER BY born DESC",
        "SELECT TOP 9 id, born FROM p ORDER BY born",
        "SELECT TOP 12 id, name, born FROM p ORDER BY name DESC, born DESC",
        "SELECT TOP 12 id, name, born FROM p ORDER BY name, born",
        "SELECT TOP 12 id, name, born FROM p ORDER BY name, born DESC",
        "SELECT TOP 5 * FROM p ORDER BY name DESC",
        "SELECT TOP 5 x.id, x.name FROM p x ORDER BY x.name DESC",
        "SELECT TOP 0 id FROM p ORDER BY name",
        "SELECT TOP 5000 id, name FROM p ORDER BY name DESC",
        "SELECT TOP 4 id, name FROM p WHERE id > 1000 ORDER BY name DESC",
        "SELECT TOP 5 id, name FROM p ORDER BY id DESC",
        "SELECT TOP 5 id, name FROM p ORDER BY id",
    };
    std::vector<std::vector<std::string>> sorted;
    for (const std::string& q : queries) sorted.push_back(Rows(q, database));
    for (const char* index : {"CREATE INDEX byName ON p (name)", "CREATE INDEX byBorn ON p (born DESC)",
                              "CREATE INDEX byNameBorn ON p (name DESC, born DESC)", "CREATE INDEX byId ON p (id)"})
      ASSERT_EQ(Exec(index, database), "rows 0");
    for (std::size_t i = 0; i < queries.size(); ++i) {
      std::int64_t read = 0;
      EXPECT_EQ(Rows(queries[i], read, database), sorted[i]) << queries[i];
      // Read through the index, not sorted whole: n rows, and going against the index's direction
      // the rest of the last key's run (its first rows in record order come last that way).
      if (i >= queries.size() - 2) {
        EXPECT_EQ(read, 5) << queries[i];
      } else if (i < 2) {
        EXPECT_LT(read, 300) << queries[i];
      }
    }
    // Case-insensitive, the index orders "anna" beside "Anna": the query sorts instead.
    ASSERT_EQ(Exec("DROP INDEX p.byName", database), "rows 0");
    ASSERT_EQ(Exec("DROP INDEX p.byNameBorn", database), "rows 0");
    ASSERT_EQ(Exec("CREATE INDEX byNameCi ON p (name NOCASE)", database).rfind("rows", 0), 0u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(Rows(queries[i], database), sorted[i]) << queries[i];
    EXPECT_EQ(Exec("DROP TABLE p", database), "rows 0");
  }
}

// ----- access paths ---------------------------------------------------------------------------------------

// The table leaves of a tree with the access path chosen for each, "table:scan", "table:count",
// "table:index+NAME" (forward) or "table:index-NAME" (backward), sorted.
void CollectPaths(sql::TNRDAO* ao, std::vector<std::string>& paths) {
  if (ao == nullptr) return;
  if (ao->IsAOTable()) {
    auto* leaf = static_cast<sql::TNRDAOTable*>(ao);
    const sql::TNRDAccessPath& p = leaf->AccessPath();
    std::string kind;
    switch (p.Kind) {
      case sql::TNRDAccessKind::Scan: kind = "scan"; break;
      case sql::TNRDAccessKind::RecordCount: kind = "count"; break;
      case sql::TNRDAccessKind::IndexForward: kind = "index+" + p.IndexName; break;
      case sql::TNRDAccessKind::IndexBackward: kind = "index-" + p.IndexName; break;
    }
    paths.push_back(leaf->Table().TableName() + ":" + kind);
  }
  CollectPaths(ao->LeftAO(), paths);
  CollectPaths(ao->RightAO(), paths);
}

// The path each table leaf of a statement is read by, as the run chose it, beside the input rows
// read: the record count for COUNT(*) alone over a whole table (no row read), an index in either
// direction for the first rows of an order it gives (about that many rows read), and a scan
// wherever a WHERE part (at the cursor or above the table), another aggregate, HAVING, groups,
// DISTINCT, a join, an order no index gives or no row limit leaves a shortcut unsound or useless.
TEST_F(CommonQueries, AccessPathChosenForEachTable) {
  ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))"), "rows 0");
  ASSERT_EQ(Exec("CREATE TABLE u (a INTEGER)"), "rows 0");
  std::vector<std::string> rows;
  for (int r = 0; r < 200; ++r) rows.push_back(std::to_string((r * 7) % 200) + ", 'n" + std::to_string(r) + "'");
  Insert("t", rows);
  Insert("u", {"3", "5", "150"});
  ASSERT_EQ(Exec("CREATE INDEX ia ON t (a)"), "rows 0");
  ASSERT_EQ(Exec("CREATE INDEX ib ON t (b DESC)"), "rows 0");
  struct Case {
    const char* sql;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases{
      {"SELECT COUNT(*) FROM t", {"t:count"}},
      {"SELECT COUNT(*) AS n, COUNT(*) FROM t x", {"t:count"}},
      {"SELECT COUNT(*) FROM (SELECT a FROM t) s", {"t:count"}},
      {"SELECT COUNT(*) FROM t WHERE a < 3", {"t:scan"}},
      {"SELECT COUNT(*) FROM t WHERE a IN (SELECT a FROM u)", {"t:scan"}},
      {"SELECT COUNT(*) FROM t WHERE EXISTS (SELECT * FROM u WHERE u.a = t.a)", {"t:scan"}},
      {"SELECT COUNT(*), MAX(a) FROM t", {"t:scan"}},
      {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 1", {"t:scan"}},
      {"SELECT a, COUNT(*) FROM t GROUP BY a", {"t:scan"}},
      {"SELECT COUNT(*) FROM t, u", {"t:scan", "u:scan"}},
      {"SELECT COUNT(*) FROM (SELECT DISTINCT b FROM t) s", {"t:scan"}},
      {"SELECT TOP 5 a, b FROM t ORDER BY a", {"t:index+ia"}},
      {"SELECT TOP 5 a FROM t ORDER BY a DESC", {"t:index-ia"}},
      {"SELECT TOP 5, 10 a FROM t ORDER BY a", {"t:index+ia"}},
      {"SELECT TOP 5 b FROM t ORDER BY b DESC", {"t:index+ib"}},
      {"SELECT TOP 5 b FROM t ORDER BY b", {"t:index-ib"}},
      {"SELECT TOP 5 a FROM t WHERE a IN (SELECT a FROM u) ORDER BY a", {"t:index+ia"}},
      {"SELECT TOP 5 a FROM t WHERE a > 3 ORDER BY a", {"t:scan"}},
      {"SELECT TOP 5 a, b FROM t ORDER BY a, b", {"t:scan"}},
      {"SELECT TOP 5 a + 1 AS x FROM t ORDER BY x", {"t:scan"}},
      {"SELECT DISTINCT TOP 5 a FROM t ORDER BY a", {"t:scan"}},
      {"SELECT TOP 5 a FROM u ORDER BY a", {"u:scan"}},
      {"SELECT TOP 5 x.a FROM t x JOIN u ON x.a = u.a ORDER BY x.a", {"t:scan", "u:scan"}},
      {"SELECT a FROM t ORDER BY a", {"t:scan"}},
      {"SELECT a FROM t", {"t:scan"}},
  };
  for (const Case& c : cases) {
    TNRDLexer lex(c.sql, nullptr, false);
    lex.GetNextCommand();
    sql::TNRDSQLContext context;
    context.DatabaseName = "Family";
    const std::int64_t before = sql::InputRowsReadCounter();
    std::unique_ptr<sql::TNRDSQLUnion> u;
    try {
      u = sql::RunSelect(lex, context);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.sql << ": " << e.what();
      continue;
    }
    const std::int64_t read = sql::InputRowsReadCounter() - before;
    std::vector<std::string> paths;
    CollectPaths(u->RootAO.get(), paths);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, c.paths) << c.sql;
    if (c.paths.front().find(":count") != std::string::npos) {
      EXPECT_EQ(read, 0) << c.sql;
    } else if (c.paths.front().find(":index") != std::string::npos) {
      EXPECT_LE(read, 15) << c.sql;
    }
  }
}

// ----- long statements ------------------------------------------------------------------------------------

// A chain of || joins its texts as adding them one by one would (NULL parts read as empty, a wide
// part makes the text wide, numbers as their texts), and writes each character once: four times
// the operands, four times the characters written. Adding each operand to the text so far wrote
// the whole text again per operand, sixteen times the work.
TEST_F(CommonQueries, ConcatenationChainsJoinOnceInLinearWork) {
  ASSERT_EQ(Exec("CREATE TABLE c (id INTEGER, a VARCHAR(10), w WIDESTRING(10), n INTEGER)"), "rows 0");
  ASSERT_EQ(Exec("INSERT INTO c VALUES (1, 'ab', NULL, 7)"), "rows 1");
  TNRDTable t(nullptr);
  t.SetDatabaseName("Family");
  t.SetTableName("c");
  t.Open();
  t.Append();
  t.Fields(0).SetAsInteger(2);
  t.Fields(1).SetAsString("x");
  t.Fields(2).SetAsWideString(u"\u0416\u0443\u043A");  // Жук
  t.Post();
  t.Close();
  const std::string beetle = "\xC6\xF3\xEA";  // Жук in the code page
  struct Case {
    const char* select;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases{
      {"a || '-' || a || '-' || n", {"ab-ab-7", "x-x-"}},
      {"a || NULL || a || NULL", {"abab", "xx"}},
      {"NULL || w || a || 'z'", {"abz", beetle + "xz"}},
      {"w || NULL || NULL", {"-", beetle}},
      {"NULL || NULL || w", {"-", beetle}},
      {"n || n || id", {"771", "2"}},
      {"a || w || a || w", {"abab", "x" + beetle + "x" + beetle}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rows(std::string("SELECT ") + c.select + " FROM c ORDER BY id"), c.rows) << c.select;
  auto work = [&](int n) {
    std::string text = "SELECT 'xy'";
    for (int i = 1; i < n; ++i) text += i % 100 == 0 ? " || NULL" : " || 'xy'";
    const std::int64_t before = sql::ConcatenatedCharsCounter();
    const std::vector<std::string> rows = Rows(text + " FROM c WHERE id = 1");
    EXPECT_EQ(rows.size(), 1u);
    if (!rows.empty()) {
      EXPECT_EQ(rows.front().size(), static_cast<std::size_t>(2 * (n - (n - 1) / 100)));
    }
    return sql::ConcatenatedCharsCounter() - before;
  };
  const std::int64_t small = work(2000), large = work(8000);
  EXPECT_GT(small, 0);
  EXPECT_LE(large, 5 * small) << small << " then " << large;
}

// A long select list is bound and laid out in work that grows with it: the links looked at and the
// names looked up, four times the items, at most about five times the work. Each item that found its
// column built the lists of the operator's links again (every link, once per item), and the result's
// layout searched the output for every link.
TEST_F(CommonQueries, LongSelectListsAreBoundInLinearWork) {
  ASSERT_EQ(Exec("CREATE TABLE one (k INTEGER, v INTEGER)"), "rows 0");
  ASSERT_EQ(Exec("INSERT INTO one VALUES (7, 1)"), "rows 1");
  auto work = [&](int n) {
    std::string text = "SELECT k";
    for (int i = 1; i < n; ++i) text += i % 2 == 0 ? ", k" : ", v + 1";
    const std::int64_t before = sql::NameWorkCounter() + sql::LinkWorkCounter();
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    q.SetParamCheck(false);
    q.SetSQL(text + " FROM one");
    q.Open();
    EXPECT_EQ(q.FieldCount(), n);
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.Fields(n - 1).AsInteger(), n % 2 == 0 ? 2 : 7);
    q.Close();
    return sql::NameWorkCounter() + sql::LinkWorkCounter() - before;
  };
  const std::int64_t small = work(2000), large = work(8000);
  EXPECT_GT(small, 0);
  EXPECT_LE(large, 5 * small) << small << " then " << large;
}

}  // namespace
