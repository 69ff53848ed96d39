// The SELECT layer against the sqlite3 command-line program on the same random small tables
// (NULLs and repeated keys on purpose): every join type, UNION [ALL], INTERSECT, EXCEPT, GROUP BY
// with aggregates and HAVING, DISTINCT, ORDER BY, TOP, nested SELECTs in WHERE, in the select list
// and in FROM; and UPDATE and DELETE with nested SELECTs that read the row being changed, compared
// by the rows they report and the table they leave; random three-table joins over tables whose
// columns are named like the names the engine makes up for repeated ones. Where the engine is meant to answer otherwise,
// the case is listed at the end and checked on its own. DISTINCT also applies over GROUP BY.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <unistd.h>

#include "SqlSelectUtil.h"
#include "engine/components/NRDQuery.h"
#include "engine/sql/NRDEngine.h"
#include "engine/sql/expressions/NRDExpressions.h"

using namespace nrd;
using namespace sqltest;

namespace {

struct Query {
  Query(std::string e, std::string s = "", bool o = false) : engine(std::move(e)), sqlite(std::move(s)), ordered(o) {}
  std::string engine;
  std::string sqlite;  // empty: the same text
  bool ordered;
};

const std::vector<Query>& Queries() {
  static const std::vector<Query> q{
      {"SELECT a, b FROM t1 WHERE a > 1"},
      {"SELECT a, c FROM t1 WHERE b IS NULL OR c = 'p'"},
      {"SELECT t1.a, t1.c, t2.d FROM t1 JOIN t2 ON t1.a = t2.a"},
      {"SELECT t1.a, t1.c, t2.d FROM t1 INNER JOIN t2 ON t1.a = t2.a AND t1.b = t2.b"},
      {"SELECT t1.a, t1.c, t2.d FROM t1 LEFT JOIN t2 ON t1.a = t2.a"},
      {"SELECT t1.a, t1.c, t2.d FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.a AND t2.b > 1"},
      {"SELECT t1.c, t2.a, t2.d FROM t1 RIGHT JOIN t2 ON t1.b = t2.b"},
      {"SELECT t1.a, t1.c, t2.a, t2.d FROM t1 FULL OUTER JOIN t2 ON t1.a = t2.a"},
      {"SELECT t1.c, t2.d FROM t1 CROSS JOIN t2 WHERE t1.b = 0"},
      {"SELECT t1.c, t2.d FROM t1, t2 WHERE t1.a = t2.b"},
      {"SELECT t1.a, t2.d FROM t1 JOIN t2 USING (a)", "SELECT t1.a, t2.d FROM t1 JOIN t2 ON t1.a = t2.a"},
      {"SELECT x.a, y.b FROM t1 x JOIN t1 y ON x.a = y.b WHERE x.c = 'q'"},
      {"SELECT t1.c, t2.d, t3.b FROM t1 JOIN t2 ON t1.a = t2.a LEFT JOIN t1 t3 ON t2.b = t3.a"},
      // partners found among integer keys (with NULLs, from either side) and among text keys
      {"SELECT t1.a, t2.a, t2.d FROM t1 RIGHT JOIN t2 ON t1.b = t2.a"},
      {"SELECT t1.a, t1.c, t2.b FROM t1 JOIN t2 ON t1.c = t2.d"},
      {"SELECT t1.a, t2.b FROM t1 LEFT JOIN t2 ON t2.b = t1.a AND t2.a IS NOT NULL"},
      {"SELECT a FROM t1 UNION SELECT b FROM t2"},
      {"SELECT a, c FROM t1 UNION ALL SELECT a, d FROM t2"},
      {"SELECT a FROM t1 INTERSECT SELECT a FROM t2"},
      {"SELECT a, b FROM t1 EXCEPT SELECT a, b FROM t2"},
      {"SELECT a, COUNT(*), SUM(b), MIN(c), MAX(b), COUNT(c) FROM t1 GROUP BY a"},
      {"SELECT a, COUNT(*) FROM t1 GROUP BY a HAVING COUNT(*) > 1"},
      {"SELECT a, b, COUNT(*) FROM t1 GROUP BY a, b"},
      // a group column selected twice, under the name a join gave it beside the other table's column
      {"SELECT t2.a, t2.a, COUNT(*) FROM t1 JOIN t2 ON t1.a = t2.a GROUP BY t2.a"},
      {"SELECT t1.a, t2.a, t2.a, t1.a FROM t1 JOIN t2 ON t1.a = t2.a GROUP BY t2.a, t1.a"},
      {"SELECT COUNT(*), SUM(a), MAX(c) FROM t1"},
      {"SELECT COUNT(*), MIN(b) FROM t1 WHERE a > 100"},
      {"SELECT t1.a, COUNT(t2.d) FROM t1 LEFT JOIN t2 ON t1.a = t2.a GROUP BY t1.a"},
      {"SELECT DISTINCT a, c FROM t1"},
      {"SELECT a, b, c FROM t1 ORDER BY a DESC, b, c", "", true},
      {"SELECT c, b FROM t1 ORDER BY c, b DESC", "", true},
      {"SELECT a FROM t1 UNION SELECT a FROM t2 ORDER BY a", "", true},
      {"SELECT TOP 3 a, b FROM t1 ORDER BY a, b", "SELECT a, b FROM t1 ORDER BY a, b LIMIT 3", true},
      {"SELECT TOP 2 a FROM t1 ORDER BY a DESC", "SELECT a FROM t1 ORDER BY a DESC LIMIT 2", true},
      // IN over a nested SELECT finds a NULL value among NULL rows (as a key is located); sqlite3
      // is asked the same in its own terms
      {"SELECT a, b FROM t1 WHERE a IN (SELECT b FROM t2)",
       "SELECT a, b FROM t1 WHERE a IN (SELECT b FROM t2) OR (a IS NULL AND EXISTS (SELECT * FROM t2 WHERE b IS NULL))"},
      {"SELECT a, c FROM t1 WHERE EXISTS (SELECT * FROM t2 WHERE t2.a = t1.a)"},
      {"SELECT a, (SELECT MAX(b) FROM t2 WHERE t2.a = t1.a) AS m FROM t1"},
      {"SELECT a, b FROM t1 WHERE b > (SELECT MIN(b) FROM t2)"},
      {"SELECT s.a, COUNT(*) FROM (SELECT a FROM t1 WHERE b IS NOT NULL) s GROUP BY s.a"},
      // every join type once more: natural, USING on two columns, outer joins on keys with NULLs
      // on both sides, a join with a filter on the join, cross joins whole, three tables
      {"SELECT t1.a, t1.b, t1.c, t2.d FROM t1 NATURAL JOIN t2"},
      {"SELECT t1.a, t1.b, t1.c, t2.d FROM t1 NATURAL LEFT JOIN t2"},
      {"SELECT t1.c, t2.d FROM t1 JOIN t2 USING (a, b)", "SELECT t1.c, t2.d FROM t1 JOIN t2 ON t1.a = t2.a AND t1.b = t2.b"},
      {"SELECT t1.a, t1.c, t2.d FROM t1 LEFT JOIN t2 USING (b)", "SELECT t1.a, t1.c, t2.d FROM t1 LEFT JOIN t2 ON t1.b = t2.b"},
      {"SELECT t1.a, t1.c, t2.b, t2.d FROM t1 RIGHT OUTER JOIN t2 ON t1.a = t2.a AND t1.b = t2.b"},
      {"SELECT t1.b, t1.c, t2.b, t2.d FROM t1 FULL JOIN t2 ON t1.b = t2.b"},
      {"SELECT t1.a, t2.a FROM t1 FULL OUTER JOIN t2 ON t1.a = t2.a AND t1.c = t2.d"},
      {"SELECT t1.a, t1.b, t2.b FROM t1 JOIN t2 ON t1.a = t2.a AND t1.b > t2.b"},
      {"SELECT t1.a, t2.b FROM t1 CROSS JOIN t2"},
      {"SELECT t1.a, t2.b FROM t1, t2"},
      {"SELECT x.c, y.d, z.c FROM t1 x JOIN t2 y ON x.a = y.a JOIN t1 z ON y.b = z.b"},
      {"SELECT x.c, y.d, z.c FROM t1 x LEFT JOIN t2 y ON x.a = y.a LEFT JOIN t1 z ON y.b = z.a"},
      {"SELECT t1.a, s.m FROM t1 JOIN (SELECT a, MAX(b) AS m FROM t2 GROUP BY a) s ON t1.a = s.a"},
      // set operators: more columns, chains, precedence, NULLs as equal values
      {"SELECT a, b, c FROM t1 UNION SELECT a, b, d FROM t2"},
      {"SELECT b FROM t1 UNION ALL SELECT b FROM t2 UNION ALL SELECT a FROM t1"},
      {"SELECT a, b FROM t1 INTERSECT SELECT a, b FROM t2"},
      {"SELECT c FROM t1 EXCEPT SELECT d FROM t2"},
      {"SELECT a FROM t1 UNION SELECT a FROM t2 EXCEPT SELECT b FROM t1"},
      {"SELECT a FROM t1 EXCEPT SELECT a FROM t2 UNION SELECT b FROM t2"},
      {"SELECT b FROM t1 WHERE a > 0 UNION SELECT b FROM t2 WHERE a < 3"},
      // grouping
      {"SELECT b, SUM(a), COUNT(a), MIN(c), MAX(c) FROM t1 GROUP BY b"},
      {"SELECT c, COUNT(*), SUM(b) FROM t1 GROUP BY c HAVING SUM(b) > 2 OR c IS NULL"},
      {"SELECT a, COUNT(DISTINCT b) FROM t1 GROUP BY a"},
      {"SELECT COUNT(DISTINCT c), SUM(DISTINCT a) FROM t1"},
      {"SELECT t2.b, COUNT(*) FROM t1 JOIN t2 ON t1.a = t2.a GROUP BY t2.b HAVING COUNT(*) >= 2"},
      {"SELECT a, MAX(b) FROM t1 WHERE c IS NOT NULL GROUP BY a HAVING MIN(b) < 2"},
      // groups met in any order, each with its own sums, counts and DISTINCT sets; HAVING on
      // aggregates not shown; a grouping run again for every outer row
      {"SELECT a, SUM(b) + COUNT(*), a + 1, COUNT(DISTINCT c), MIN(c) FROM t1 GROUP BY a"},
      {"SELECT c, a, MAX(b) FROM t1 GROUP BY c, a HAVING COUNT(*) > 1 OR MAX(b) IS NULL"},
      {"SELECT a, (SELECT MAX(d) FROM t2 WHERE t2.b = t1.b GROUP BY t2.b) AS s FROM t1"},
      {"SELECT b, COUNT(*) FROM t1 WHERE a IS NULL GROUP BY b"},
      // DISTINCT, ORDER BY, TOP
      {"SELECT DISTINCT b FROM t1"},
      {"SELECT DISTINCT t1.a, t2.d FROM t1 JOIN t2 ON t1.a = t2.a"},
      {"SELECT DISTINCT a, b FROM t1 ORDER BY b DESC, a DESC", "", true},
      // one key column: integers (with NULLs) sort on integers read once, texts through the
      // general comparison; the groups of one integer or text key are cut where the key changes
      {"SELECT b FROM t1 ORDER BY b DESC", "", true},
      {"SELECT a FROM t2 ORDER BY a", "", true},
      {"SELECT c FROM t1 ORDER BY c DESC", "", true},
      {"SELECT c, COUNT(*), SUM(a), MAX(b) FROM t1 GROUP BY c ORDER BY c", "", true},
      {"SELECT c, a, COUNT(*) FROM t1 GROUP BY c, a ORDER BY c, a", "", true},
      {"SELECT b, COUNT(a), MIN(d) FROM t2 GROUP BY b ORDER BY b DESC", "", true},
      {"SELECT a, c FROM t1 WHERE c IS NOT NULL AND a IS NOT NULL ORDER BY c, a DESC", "", true},
      {"SELECT a, COUNT(*) FROM t1 WHERE a IS NOT NULL GROUP BY a ORDER BY a DESC", "", true},
      {"SELECT TOP 4 b, c FROM t1 WHERE b IS NOT NULL ORDER BY b DESC, c", "SELECT b, c FROM t1 WHERE b IS NOT NULL ORDER BY b DESC, c LIMIT 4", true},
      // a key named twice keeps the direction of its first mention
      {"SELECT b, a FROM t1 ORDER BY b, a DESC, b DESC", "", true},
      {"SELECT a, c FROM t1 ORDER BY a DESC, c, a", "", true},
      {"SELECT TOP 3 b, a FROM t1 ORDER BY b DESC, t1.b, a", "SELECT b, a FROM t1 ORDER BY b DESC, a LIMIT 3", true},
      // nested SELECTs in WHERE and in the select list, correlated and not
      {"SELECT a, b FROM t1 WHERE a IS NOT NULL AND a NOT IN (SELECT a FROM t2 WHERE a IS NOT NULL)"},
      {"SELECT a, c FROM t1 WHERE NOT EXISTS (SELECT * FROM t2 WHERE t2.b = t1.b)"},
      {"SELECT a, (SELECT COUNT(*) FROM t2 WHERE t2.b = t1.b) AS n FROM t1"},
      {"SELECT c, (SELECT MIN(a) FROM t2) AS m FROM t1"},
      {"SELECT a FROM t1 WHERE b = (SELECT MAX(b) FROM t2 WHERE t2.a = t1.a)"},
      {"SELECT a, b FROM t1 WHERE a IN (1, 3) AND b IN (SELECT b FROM t2 WHERE d IS NOT NULL)",
       "SELECT a, b FROM t1 WHERE a IN (1, 3) AND (b IN (SELECT b FROM t2 WHERE d IS NOT NULL) OR "
       "(b IS NULL AND EXISTS (SELECT * FROM t2 WHERE d IS NOT NULL AND b IS NULL)))"},
      // a nested SELECT that reads a column of the joined (not the first) table which nothing
      // else of the query names
      {"SELECT t1.c FROM t1 JOIN t2 ON t1.a = t2.a WHERE EXISTS (SELECT * FROM t1 x WHERE x.b = t2.b AND x.c = t2.d)"},
      {"SELECT t1.a, (SELECT COUNT(*) FROM t1 x WHERE x.c = t2.d) AS n FROM t1 LEFT JOIN t2 ON t1.a = t2.a"},
      {"SELECT t1.b FROM t1 JOIN t2 ON t1.a = t2.a WHERE t2.b IN (SELECT x.b FROM t1 x WHERE x.c = t2.d)",
       "SELECT t1.b FROM t1 JOIN t2 ON t1.a = t2.a WHERE t2.b IN (SELECT x.b FROM t1 x WHERE x.c = t2.d) OR "
       "(t2.b IS NULL AND EXISTS (SELECT * FROM t1 x WHERE x.c = t2.d AND x.b IS NULL))"},
      {"SELECT t1.c FROM t1 LEFT JOIN t2 ON t1.b = t2.b AND NOT EXISTS (SELECT * FROM t1 x WHERE x.a = t2.a) WHERE t2.d IS NULL"},
      // the inner table aliased, the outer one named by its own name inside
      {"SELECT a, b FROM t1 WHERE b > (SELECT MIN(b) FROM t1 x WHERE x.a = t1.a)"},
      {"SELECT a, (SELECT COUNT(*) FROM t1 x WHERE x.c = t1.c) AS n FROM t1"},
      // outer joins whose ON has two and three conditions besides (or without) the key equality:
      // every one of them must hold for a pair to match
      {"SELECT t1.a, t1.c, t2.d FROM t1 LEFT JOIN t2 ON t1.a = t2.a AND t2.b >= 1 AND t2.b <= 2"},
      {"SELECT t1.a, t2.b, t2.d FROM t1 LEFT JOIN t2 ON t1.a = t2.a AND t2.b > 0 AND t1.b < 3"},
      {"SELECT t1.a, t1.b, t2.b FROM t1 LEFT JOIN t2 ON t2.b >= 1 AND t2.b <= 2 AND t1.a = t2.a AND t1.b <> t2.b"},
      {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 RIGHT JOIN t2 ON t1.a = t2.a AND t1.b >= 1 AND t1.b <= 2"},
      {"SELECT t1.a, t2.a, t2.d FROM t1 RIGHT OUTER JOIN t2 ON t1.b = t2.b AND t1.a > 0 AND t2.a < 3 AND t1.a <= t2.a"},
      {"SELECT t1.a, t1.b, t2.a, t2.b FROM t1 FULL JOIN t2 ON t1.a = t2.a AND t2.b > 0 AND t1.b > 0"},
      {"SELECT t1.a, t2.a, t2.b FROM t1 FULL OUTER JOIN t2 ON t1.b = t2.b AND t1.a <= t2.a AND t2.a < 3 AND t1.a >= 1"},
      {"SELECT t1.a, t2.a FROM t1 LEFT JOIN t2 ON t2.b = 1 AND t1.a = 2"},
      {"SELECT x.c, y.d, z.c FROM t1 x LEFT JOIN t2 y ON x.a = y.a AND y.b > 0 LEFT JOIN t1 z ON y.b = z.a AND z.b < 3 AND z.b > 0"},
      // pseudonyms that are also the names of input columns: the output is the expression
      // written; WHERE and GROUP BY name the input column
      {"SELECT DISTINCT 91 AS a FROM t1"},
      {"SELECT DISTINCT b + 1 AS a FROM t1"},
      {"SELECT DISTINCT c AS a FROM t1"},
      {"SELECT 54 AS b FROM t1 GROUP BY b"},
      {"SELECT 7 AS a, COUNT(*) FROM t1 GROUP BY a"},
      {"SELECT a * 2 AS b, COUNT(*) FROM t1 GROUP BY a"},
      {"SELECT b AS a, a AS b FROM t1 WHERE a > 1"},
      {"SELECT a + 100 AS c, c FROM t1"},
      {"SELECT t1.a AS d, t2.a AS a FROM t1 JOIN t2 ON t1.a = t2.b"},
      // DISTINCT over groups: a list that leaves out a group column, or shows aggregates only, can
      // show one row for several groups
      {"SELECT DISTINCT a FROM t1 GROUP BY a, b"},
      {"SELECT DISTINCT COUNT(*) FROM t1 GROUP BY a, b"},
      {"SELECT DISTINCT c, MAX(b) AS m FROM t1 GROUP BY c, a"},
      {"SELECT COUNT(*) FROM (SELECT DISTINCT b FROM t1 GROUP BY b, c) s"},
      {"SELECT DISTINCT b FROM t1 GROUP BY a, b HAVING COUNT(*) >= 1"},
      {"SELECT DISTINCT COUNT(*) AS n FROM t1 GROUP BY a, c HAVING MAX(b) IS NOT NULL"},
      {"SELECT DISTINCT a FROM t1 GROUP BY a, c ORDER BY a DESC", "", true},
      {"SELECT DISTINCT c, COUNT(*) AS n FROM t1 GROUP BY c, b ORDER BY c, n", "", true},
      {"SELECT DISTINCT TOP 2 a FROM t1 GROUP BY a, b ORDER BY a", "SELECT DISTINCT a FROM t1 GROUP BY a, b ORDER BY a LIMIT 2",
       true},
      {"SELECT DISTINCT TOP 3 COUNT(*) AS n FROM t2 GROUP BY a, b ORDER BY n DESC",
       "SELECT DISTINCT COUNT(*) AS n FROM t2 GROUP BY a, b ORDER BY n DESC LIMIT 3", true},
  };
  return q;
}

// Statements that change t1, each run on fresh tables; the same text for both engines unless a
// text for sqlite3 is given.
const std::vector<Query>& Changes() {
  static const std::vector<Query> c{
      {"UPDATE t1 SET b = (SELECT MAX(b) FROM t2 WHERE t2.a = t1.a)"},
      {"UPDATE t1 SET c = (SELECT MIN(d) FROM t2 WHERE t2.b = t1.b) WHERE a IS NOT NULL"},
      {"UPDATE t1 SET b = (SELECT COUNT(*) FROM t2 WHERE t2.a = t1.a AND t2.b > t1.b)"},
      {"UPDATE t1 SET b = a + (SELECT COUNT(*) FROM t2 WHERE t2.d = t1.c) WHERE EXISTS (SELECT * FROM t2 WHERE t2.a = t1.b)"},
      {"UPDATE t1 SET b = 9 WHERE a IN (SELECT b FROM t2 WHERE t2.d = t1.c)",
       "UPDATE t1 SET b = 9 WHERE a IN (SELECT b FROM t2 WHERE t2.d = t1.c) OR "
       "(a IS NULL AND EXISTS (SELECT * FROM t2 WHERE t2.d = t1.c AND b IS NULL))"},
      {"UPDATE t1 SET b = (SELECT SUM(b) FROM t2 WHERE t2.a = t1.a) WHERE c = 'p'"},
      {"UPDATE t1 SET (b, c) = (SELECT MAX(b), MIN(d) FROM t2 WHERE t2.a = t1.a) WHERE b IS NOT NULL"},
      {"DELETE FROM t1 WHERE EXISTS (SELECT * FROM t2 WHERE t2.a = t1.a)"},
      {"DELETE FROM t1 WHERE NOT EXISTS (SELECT * FROM t2 WHERE t2.b = t1.b AND t2.d = t1.c)"},
      {"DELETE FROM t1 WHERE b > (SELECT MIN(b) FROM t2 WHERE t2.a = t1.a) AND c IS NOT NULL"},
      // over the table being changed: both engines gather the rows before deleting any
      {"DELETE FROM t1 WHERE b < (SELECT MAX(b) FROM t1 x WHERE x.a = t1.a)"},
      {"DELETE FROM t1 WHERE (SELECT COUNT(*) FROM t1 x WHERE x.c = t1.c) > 1"},
  };
  return c;
}

struct Row {
  std::string a, b, c;  // "-" for NULL
};

std::string SqlValue(const std::string& v, bool text) {
  if (v == "-") return "NULL";
  return text ? "'" + v + "'" : v;
}

// The random tables t1 (a, b, c) and t2 (a, b, d) of a seed: small integers and three texts,
// with NULLs and repeated values.
struct Tables {
  std::vector<std::vector<std::string>> t1, t2;
};

Tables RandomTables(unsigned seed) {
  std::mt19937 rng(seed);
  auto value = [&](int n) { return rng() % 5 == 0 ? std::string("-") : std::to_string(rng() % n); };
  auto text = [&]() {
    static const char* t[] = {"p", "q", "r"};
    return rng() % 5 == 0 ? std::string("-") : std::string(t[rng() % 3]);
  };
  Tables tables;
  for (auto* rows : {&tables.t1, &tables.t2}) {
    const int count = 6 + static_cast<int>(rng() % 8);
    for (int i = 0; i < count; ++i) rows->push_back({value(4), value(4), text()});
  }
  return tables;
}

// Makes both tables in the engine's "MEMORY" database (dropping earlier ones) and gives the
// sqlite3 script that makes the same.
std::string MakeTables(const Tables& tables) {
  std::string script;
  for (const char* name : {"t1", "t2"}) {
    const bool first = std::string(name) == "t1";
    const std::string last = first ? "c" : "d";
    const auto& rows = first ? tables.t1 : tables.t2;
    TNRDTable old;
    old.SetDatabaseName("MEMORY");
    old.SetTableName(name);
    if (old.Exists()) old.DeleteTable();
    MakeTable(name, {{"a", aftInteger, 0}, {"b", aftInteger, 0}, {last, aftString, 5}}, rows);
    script += "DROP TABLE IF EXISTS " + std::string(name) + ";\n";
    script += "CREATE TABLE " + std::string(name) + " (a INTEGER, b INTEGER, " + last + " TEXT);\n";
    for (const auto& r : rows)
      script += "INSERT INTO " + std::string(name) + " VALUES (" + SqlValue(r[0], false) + ", " + SqlValue(r[1], false) +
                ", " + SqlValue(r[2], true) + ");\n";
  }
  return script;
}

// Runs a data-changing statement on the "MEMORY" database: "rows N", or "E<code>".
std::string Change(const std::string& text) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName("MEMORY");
  q.SetParamCheck(false);
  try {
    q.SetSQL(text);
    q.ExecSQL();
    return "rows " + std::to_string(q.RowsAffected());
  } catch (const ENRDException& e) {
    return "E" + std::to_string(e.NativeError);
  }
}

// Runs the script with sqlite3 and gives, per query marker, the rows it printed.
std::map<int, std::vector<std::string>> RunSqlite(const std::string& script, const std::filesystem::path& dir) {
  const std::filesystem::path in = dir / "script.sql", out = dir / "out.txt";
  std::ofstream(in) << script;
  const std::string cmd = "sqlite3 :memory: < '" + in.string() + "' > '" + out.string() + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out);
  std::map<int, std::vector<std::string>> result;
  int current = -1;
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("#Q", 0) == 0) {
      current = std::stoi(line.substr(2));
      result[current];
      continue;
    }
    if (current >= 0) result[current].push_back(line);
  }
  return result;
}

class Differential : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    EngineStartup();
    dir_ = std::filesystem::temp_directory_path() / ("trevolan-diff-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(GetParam()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    EngineShutdown();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_P(Differential, SameRowsAsSqlite) {
  const std::string probe = "sqlite3 -version > '" + (dir_ / "version.txt").string() + "' 2>&1";
  // The peer is part of the test setup (scripts/install-deps.sh installs it): without it the
  // comparison fails rather than passing unseen.
  ASSERT_EQ(std::system(probe.c_str()), 0) << "the sqlite3 program is missing";
  std::string script = ".nullvalue -\n.separator |\n" + MakeTables(RandomTables(GetParam()));
  const std::vector<Query>& qs = Queries();
  for (std::size_t i = 0; i < qs.size(); ++i)
    script += "SELECT '#Q" + std::to_string(i) + "';\n" + (qs[i].sqlite.empty() ? qs[i].engine : qs[i].sqlite) + ";\n";
  const std::map<int, std::vector<std::string>> expected = RunSqlite(script, dir_);
  std::size_t compared = 0;
  for (std::size_t i = 0; i < qs.size(); ++i) {
    const Result r = Select(qs[i].engine);
    auto it = expected.find(static_cast<int>(i));
    ASSERT_NE(it, expected.end()) << qs[i].engine;
    if (qs[i].ordered)
      EXPECT_EQ(r.rows, it->second) << qs[i].engine << " (seed " << GetParam() << ")";
    else
      EXPECT_EQ(Sorted(r.rows), Sorted(it->second)) << qs[i].engine << " (seed " << GetParam() << ")";
    compared += it->second.size();
  }
  EXPECT_GT(compared, 100u) << "the comparison saw too few rows to mean anything";
}

TEST_P(Differential, SameChangesAsSqlite) {
  const std::string probe = "sqlite3 -version > '" + (dir_ / "version.txt").string() + "' 2>&1";
  // The peer is part of the test setup (scripts/install-deps.sh installs it): without it the
  // comparison fails rather than passing unseen.
  ASSERT_EQ(std::system(probe.c_str()), 0) << "the sqlite3 program is missing";
  const Tables tables = RandomTables(GetParam());
  const std::vector<Query>& cs = Changes();
  std::string script = ".nullvalue -\n.separator |\n";
  std::vector<std::string> counts;
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    script += MakeTables(tables) + (cs[i].sqlite.empty() ? cs[i].engine : cs[i].sqlite) + ";\nSELECT '#Q" + std::to_string(i) + "';\nSELECT 'rows ' || changes();\n" +
              "SELECT a, b, c FROM t1;\n";
    counts.push_back(Change(cs[i].engine));
    rows.push_back(Select("SELECT a, b, c FROM t1").rows);
  }
  const std::map<int, std::vector<std::string>> expected = RunSqlite(script, dir_);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    auto it = expected.find(static_cast<int>(i));
    ASSERT_NE(it, expected.end()) << cs[i].engine;
    ASSERT_FALSE(it->second.empty()) << cs[i].engine;
    EXPECT_EQ(counts[i], it->second.front()) << cs[i].engine << " (seed " << GetParam() << ")";
    const std::vector<std::string> left(it->second.begin() + 1, it->second.end());
    EXPECT_EQ(Sorted(rows[i]), Sorted(left)) << cs[i].engine << " (seed " << GetParam() << ")";
    changed += counts[i] == "rows 0" ? 0 : 1;
  }
  EXPECT_GT(changed, cs.size() / 2) << "too few statements changed anything to mean much";
}

// Tables whose columns are named as the engine names a second column of one name ("a" beside
// "a_1", "b" beside "b_1"), joined three at a time (a table may come twice) in every join form, with
// random select lists, WHERE, GROUP BY and ORDER BY that name columns unqualified wherever the name
// is one table's only. A made-up name must never take the place of a real column's.
struct NamedTable {
  const char* name;
  std::vector<const char*> columns;
};

const std::vector<NamedTable>& NamedTables() {
  static const std::vector<NamedTable> t{
      {"t3", {"a", "a_1", "b"}},
      {"t4", {"a", "b_1", "a_2"}},
      {"t5", {"b", "a_1", "a_3", "a"}},
  };
  return t;
}

// Makes t3, t4 and t5 of a seed in "MEMORY" and gives the sqlite3 script that makes the same.
std::string MakeNamedTables(unsigned seed) {
  std::mt19937 rng(seed * 7919u + 1u);
  std::string script;
  for (const NamedTable& t : NamedTables()) {
    TNRDTable old;
    old.SetDatabaseName("MEMORY");
    old.SetTableName(t.name);
    if (old.Exists()) old.DeleteTable();
    std::vector<Column> columns;
    std::string create = "DROP TABLE IF EXISTS " + std::string(t.name) + ";\nCREATE TABLE " + t.name + " (";
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      columns.push_back({t.columns[i], aftInteger, 0});
      create += (i > 0 ? ", " : "") + std::string(t.columns[i]) + " INTEGER";
    }
    script += create + ");\n";
    std::vector<std::vector<std::string>> rows;
    const int count = 4 + static_cast<int>(rng() % 5);
    for (int r = 0; r < count; ++r) {
      std::vector<std::string> row;
      std::string values;
      for (std::size_t i = 0; i < t.columns.size(); ++i) {
        // the join column a takes few values, so that the joins find partners
        const int range = i + 1 == t.columns.size() || std::string(t.columns[i]) == "a" ? 3 : 6;
        row.push_back(rng() % 6 == 0 ? std::string("-") : std::to_string(rng() % range));
        values += (i > 0 ? ", " : "") + SqlValue(row.back(), false);
      }
      rows.push_back(row);
      script += "INSERT INTO " + std::string(t.name) + " VALUES (" + values + ");\n";
    }
    MakeTable(t.name, columns, rows);
  }
  return script;
}

// Random three-table queries over the named tables: the engine's text and sqlite3's.
std::vector<Query> NamedQueries(unsigned seed, int count) {
  std::mt19937 rng(seed);
  const std::vector<NamedTable>& tables = NamedTables();
  const char* aliases[] = {"x", "y", "z"};
  std::vector<Query> out;
  for (int q = 0; q < count; ++q) {
    const NamedTable* from[3];
    for (auto& f : from) f = &tables[rng() % tables.size()];
    // A column as a query names it: alone where only one of the three tables has the name.
    auto ref = [&](int i, const char* column) {
      int owners = 0;
      for (const NamedTable* f : from)
        for (const char* c : f->columns) owners += std::string(c) == column ? 1 : 0;
      return owners == 1 ? std::string(column) : std::string(aliases[i]) + "." + column;
    };
    auto anyRef = [&] {
      const int i = static_cast<int>(rng() % 3);
      return ref(i, from[i]->columns[rng() % from[i]->columns.size()]);
    };
    const int form = static_cast<int>(rng() % 5);
    std::string fromText, sqliteFrom, where;
    const std::string x = std::string(from[0]->name) + " x", y = std::string(from[1]->name) + " y",
                      z = std::string(from[2]->name) + " z";
    switch (form) {
      case 0: fromText = x + " JOIN " + y + " ON x.a = y.a JOIN " + z + " ON z.a = y.a"; break;
      case 1:
        fromText = x + ", " + y + ", " + z;
        where = "x.a = y.a AND z.a = y.a";
        break;
      case 2: fromText = x + " LEFT JOIN " + y + " ON x.a = y.a LEFT JOIN " + z + " ON z.a = y.a"; break;
      case 3:
        fromText = x + " JOIN " + y + " JOIN " + z + " ON z.a = y.a ON x.a = y.a";
        sqliteFrom = x + " JOIN (" + y + " JOIN " + z + " ON z.a = y.a) ON x.a = y.a";
        break;
      default: fromText = x + " JOIN " + y + " ON x.a = y.a NATURAL JOIN " + z; break;
    }
    if (sqliteFrom.empty()) sqliteFrom = fromText;
    if (rng() % 2 == 0) where += (where.empty() ? "" : " AND ") + anyRef() + (rng() % 2 == 0 ? " IS NOT NULL" : " > 1");
    const std::string whereText = where.empty() ? "" : " WHERE " + where;
    std::string list, tail;
    bool ordered = false;
    const int shape = static_cast<int>(rng() % 8);
    if (shape == 0 && form != 4) {
      list = "*";
    } else if (shape == 1) {
      const std::string g = anyRef();
      list = g + ", COUNT(*), SUM(" + anyRef() + ")";
      tail = " GROUP BY " + g;
    } else {
      const int items = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < items; ++i) {
        std::string item = anyRef();
        if (rng() % 4 == 0) item += rng() % 2 == 0 ? " + 1" : " * 2";
        list += (i > 0 ? ", " : "") + item;
      }
      if (rng() % 3 == 0) {
        // rows equal on every key are equal rows, so the order is the same in both
        tail = " ORDER BY " + anyRef();
        for (int i = 1; i <= items; ++i) tail += ", " + std::to_string(i);
        ordered = true;
      }
    }
    out.emplace_back("SELECT " + list + " FROM " + fromText + whereText + tail,
                     "SELECT " + list + " FROM " + sqliteFrom + whereText + tail, ordered);
  }
  return out;
}

TEST_P(Differential, MadeUpColumnNamesNeverTakeARealColumnsPlace) {
  const std::string probe = "sqlite3 -version > '" + (dir_ / "version.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(probe.c_str()), 0) << "the sqlite3 program is missing";
  std::string script = ".nullvalue -\n.separator |\n" + MakeNamedTables(GetParam());
  std::vector<Query> qs = NamedQueries(GetParam(), 60);
  // FROM subqueries joined to a table: the join takes the columns they select, by the names they show
  qs.emplace_back("SELECT * FROM (SELECT a AS a_1, b FROM t3) s JOIN t4 y ON s.a_1 = y.a");
  qs.emplace_back("SELECT * FROM t5 x JOIN (SELECT a_2 AS b, a FROM t4) s ON s.a = x.a");
  qs.emplace_back("SELECT * FROM (SELECT a + 0 AS k, a_1 FROM t3) s JOIN t5 z ON s.k = z.a");
  qs.emplace_back("SELECT s.b_1, y.b_1, s.a FROM (SELECT a, a_1 AS b_1 FROM t5) s JOIN t4 y ON s.a = y.a");
  for (std::size_t i = 0; i < qs.size(); ++i)
    script += "SELECT '#Q" + std::to_string(i) + "';\n" + (qs[i].sqlite.empty() ? qs[i].engine : qs[i].sqlite) + ";\n";
  const std::map<int, std::vector<std::string>> expected = RunSqlite(script, dir_);
  std::size_t compared = 0;
  for (std::size_t i = 0; i < qs.size(); ++i) {
    const Result r = Select(qs[i].engine);
    auto it = expected.find(static_cast<int>(i));
    ASSERT_NE(it, expected.end()) << qs[i].engine;
    if (qs[i].ordered)
      EXPECT_EQ(r.rows, it->second) << qs[i].engine << " (seed " << GetParam() << ")";
    else
      EXPECT_EQ(Sorted(r.rows), Sorted(it->second)) << qs[i].engine << " (seed " << GetParam() << ")";
    compared += it->second.size();
  }
  EXPECT_GT(compared, 100u) << "the comparison saw too few rows to mean anything";
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

// Where the engine answers otherwise than sqlite3, on purpose.
class Deviations : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
  }
  void TearDown() override { EngineShutdown(); }
};

TEST_F(Deviations, AnEmptyStringIsStoredAsNull) {
  TNRDTable t;
  t.SetDatabaseName("MEMORY");
  t.SetTableName("e");
  t.AdvFieldDefs().Add("s", aftString, 5, false);
  t.CreateTable();
  t.Open();
  t.Append();
  t.Fields(0).SetAsString("");
  t.Post();
  EXPECT_EQ(Select("SELECT COUNT(*) FROM e WHERE s IS NULL").rows, (std::vector<std::string>{"1"}));
}

TEST_F(Deviations, NotInOverASubqueryWithNullsIgnoresTheNulls) {
  // sqlite3 gives no row (x NOT IN (.., NULL) is unknown); the engine's IN compares with the
  // values that are there.
  MakeTable("n", {{"v", aftInteger, 0}}, {{"1"}, {"-"}});
  MakeTable("m", {{"v", aftInteger, 0}}, {{"2"}});
  EXPECT_EQ(Select("SELECT v FROM m WHERE v NOT IN (SELECT v FROM n)").rows, (std::vector<std::string>{"2"}));
  // A NULL value is not in a set of a subquery without a NULL (sqlite3: unknown), so NOT IN holds
  // for it.
  MakeTable("k", {{"v", aftInteger, 0}}, {{"-"}, {"3"}});
  EXPECT_EQ(Sorted(Select("SELECT v FROM k WHERE v NOT IN (SELECT v FROM m)").rows),
            (std::vector<std::string>{"-", "3"}));
}

// IN, NOT IN, = ANY and <> ALL with NULL on either side, one table of cases. A list compares with
// three-valued logic: a NULL value gives NULL and a NULL item matches nothing. A nested SELECT's
// rows are searched for the value as a key is located: NULL finds a NULL row and nothing else, so
// IN and = ANY are true or false, never NULL, and NOT IN and <> ALL are their negations; over no
// rows, IN and = ANY are false, NOT IN and <> ALL true. Each predicate is read in the select list
// (as CASE WHEN p, WHEN NOT p, else NULL), in WHERE and in WHERE NOT. sqlite3 (which has no ANY or
// ALL) is asked the same where it has the form and its answers are listed beside: where they are
// the engine's, the engine is checked against it.
class Membership : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
    dir_ = std::filesystem::temp_directory_path() / ("trevolan-membership-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    EngineShutdown();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(Membership, NullOnEitherSideInEveryForm) {
  const std::string probe = "sqlite3 -version > '" + (dir_ / "version.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(probe.c_str()), 0) << "the sqlite3 program is missing";
  // The left values by k: NULL, 1 (in every set that is not empty), 3 (in none). The sets by g:
  // 1 holds 1 and 2, 2 holds 1 and NULL, 3 is empty.
  MakeTable("l", {{"k", aftInteger, 0}, {"x", aftInteger, 0}}, {{"1", "-"}, {"2", "1"}, {"3", "3"}});
  MakeTable("r", {{"g", aftInteger, 0}, {"v", aftInteger, 0}}, {{"1", "1"}, {"1", "2"}, {"2", "1"}, {"2", "-"}});
  std::string script = ".nullvalue -\n.separator |\n"
                       "CREATE TABLE l (k INTEGER, x INTEGER);\nINSERT INTO l VALUES (1, NULL), (2, 1), (3, 3);\n"
                       "CREATE TABLE r (g INTEGER, v INTEGER);\nINSERT INTO r VALUES (1, 1), (1, 2), (2, 1), (2, NULL);\n";
  struct Case {
    std::string predicate;
    const char* values;  // the predicate for k = 1, 2, 3: T true, F false, N NULL
    const char* sqlite;  // sqlite3's answer, "" where it has not the form
  };
  auto sub = [](const char* g) { return std::string("(SELECT v FROM r WHERE g = ") + g + ")"; };
  const std::vector<Case> cases{
      {"x IN (1, 2)", "NTF", "NTF"},
      {"x IN (1, NULL)", "NTF", "NTN"},
      {"x NOT IN (1, 2)", "NFT", "NFT"},
      {"x NOT IN (1, NULL)", "NFT", "NFN"},
      {"x IN " + sub("1"), "FTF", "NTF"},
      {"x IN " + sub("2"), "TTF", "NTN"},
      {"x IN " + sub("3"), "FFF", "FFF"},
      {"x NOT IN " + sub("1"), "TFT", "NFT"},
      {"x NOT IN " + sub("2"), "FFT", "NFN"},
      {"x NOT IN " + sub("3"), "TTT", "TTT"},
      {"x = ANY " + sub("1"), "FTF", ""},
      {"x = ANY " + sub("2"), "TTF", ""},
      {"x = ANY " + sub("3"), "FFF", ""},
      {"x <> ALL " + sub("1"), "TFT", ""},
      {"x <> ALL " + sub("2"), "FFT", ""},
      {"x <> ALL " + sub("3"), "TTT", ""},
  };
  auto column = [](const std::string& p) {
    return "SELECT k, CASE WHEN " + p + " THEN 'T' WHEN NOT (" + p + ") THEN 'F' ELSE 'N' END FROM l ORDER BY k";
  };
  // The value column of rows "k|value", in key order.
  auto letters = [](const std::vector<std::string>& rows) {
    std::string v;
    for (const std::string& row : rows) v += row.substr(row.find('|') + 1);
    return v;
  };
  // The keys of the rows where `values` has `truth`.
  auto keys = [](const std::string& values, char truth) {
    std::vector<std::string> k;
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i] == truth) k.push_back(std::to_string(i + 1));
    return k;
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (*cases[i].sqlite != 0) script += "SELECT '#Q" + std::to_string(i) + "';\n" + column(cases[i].predicate) + ";\n";
  const std::map<int, std::vector<std::string>> peer = RunSqlite(script, dir_);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string& p = c.predicate;
    EXPECT_EQ(letters(Select(column(p)).rows), c.values) << p;
    EXPECT_EQ(Sorted(Select("SELECT k FROM l WHERE " + p).rows), keys(c.values, 'T')) << p;
    EXPECT_EQ(Sorted(Select("SELECT k FROM l WHERE NOT (" + p + ")").rows), keys(c.values, 'F')) << "NOT " << p;
    if (*c.sqlite == 0) continue;
    const auto it = peer.find(static_cast<int>(i));
    ASSERT_NE(it, peer.end()) << p;
    EXPECT_EQ(letters(it->second), c.sqlite) << p << ": sqlite3's answer";
  }
}

// A nested SELECT of one value is a value like any other: an operand of + - * / and ||, inside
// parentheses of any depth, on either side of a comparison, as a bound of BETWEEN, an item of IN,
// an argument of a function, in CASE, in CAST, in the select list, in HAVING and in UPDATE ... SET,
// uncorrelated and correlated. Each statement's rows are compared with sqlite3's.
class ScalarSubqueries : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
    dir_ = std::filesystem::temp_directory_path() / ("trevolan-scalar-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    EngineShutdown();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(ScalarSubqueries, AreOperandsOfEveryValueExpression) {
  const std::string probe = "sqlite3 -version > '" + (dir_ / "version.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(probe.c_str()), 0) << "the sqlite3 program is missing";
  // MIN(a) is 10, MAX(a) 90; MIN(s) 'p'.
  MakeTable("t", {{"a", aftInteger, 0}, {"s", aftString, 5}}, {{"10", "p"}, {"50", "q"}, {"90", "r"}});
  MakeTable("l", {{"k", aftInteger, 0}, {"x", aftInteger, 0}, {"w", aftString, 5}},
            {{"1", "20", "x"}, {"2", "60", "y"}, {"3", "100", "z"}});
  std::string script = ".nullvalue -\n.separator |\n"
                       "CREATE TABLE t (a INTEGER, s TEXT);\nINSERT INTO t VALUES (10, 'p'), (50, 'q'), (90, 'r');\n"
                       "CREATE TABLE l (k INTEGER, x INTEGER, w TEXT);\n"
                       "INSERT INTO l VALUES (1, 20, 'x'), (2, 60, 'y'), (3, 100, 'z');\n";
  const std::string mx = "(SELECT MAX(a) FROM t)", mn = "(SELECT MIN(a) FROM t)", ms = "(SELECT MIN(s) FROM t)";
  const std::vector<std::string> queries{
      // comparisons, the nested SELECT inside arithmetic on the right, on the left, in parentheses
      "SELECT k FROM l WHERE x > " + mx + " - 40",
      "SELECT k FROM l WHERE x > (" + mx + " - 40)",
      "SELECT k FROM l WHERE x > ((" + mx + ") - 40)",
      "SELECT k FROM l WHERE x > (((" + mx + " - 40) + 1) - 1)",
      "SELECT k FROM l WHERE x < 40 + " + mn,
      "SELECT k FROM l WHERE " + mx + " - 40 < x",
      "SELECT k FROM l WHERE (" + mx + " - 40) < x",
      "SELECT k FROM l WHERE (" + mx + " > x)",
      "SELECT k FROM l WHERE ((" + mx + " - 40 < x))",
      "SELECT k FROM l WHERE " + mx + " * 2 / 3 > x",
      "SELECT k FROM l WHERE x = " + mn + " * 2",
      "SELECT k FROM l WHERE x = 2 * " + mn,
      "SELECT k FROM l WHERE x BETWEEN " + mn + " + 1 AND " + mx + " - 1",
      "SELECT k FROM l WHERE x NOT BETWEEN (" + mn + " + 1) AND (" + mx + " - 1)",
      "SELECT k FROM l WHERE x IN (" + mn + " * 2, " + mx + " + 10)",
      "SELECT k FROM l WHERE w || " + ms + " = 'yp'",
      "SELECT k FROM l WHERE " + ms + " || w = 'pz'",
      "SELECT k FROM l WHERE " + ms + " || w LIKE 'py%'",
      "SELECT k FROM l WHERE ABS(" + mn + " - 30) = x",
      "SELECT k FROM l WHERE x < (SELECT MIN(a) FROM t WHERE t.a > l.x) - 20",
      // the select list
      "SELECT k, " + mx + " - x FROM l",
      "SELECT k, (" + mx + " - x) * 2 FROM l",
      "SELECT k, x - ((" + mn + ")) FROM l",
      "SELECT k, w || " + ms + " || w FROM l",
      "SELECT k, ABS(" + mn + " - x) FROM l",
      "SELECT k, COALESCE(" + mn + " * 3, 0) FROM l",
      "SELECT k, CASE WHEN x > " + mx + " - 40 THEN 'big' ELSE 'small' END FROM l",
      "SELECT k, CASE " + mn + " * 2 WHEN x THEN 'twice' ELSE 'other' END FROM l",
      "SELECT k, CASE WHEN x > 50 THEN " + mx + " - x ELSE (" + mn + " + x) END FROM l",
      "SELECT k, CAST(" + mx + " - x AS VARCHAR(10)) FROM l",
      "SELECT k, (SELECT MIN(a) FROM t WHERE t.a > l.x) - x FROM l",
      // grouped
      "SELECT w FROM l GROUP BY w HAVING MAX(x) > " + mx + " - 40",
  };
  // Changes, applied in turn, each followed by the table they leave.
  const std::vector<std::string> changes{
      "UPDATE l SET x = " + mx + " - x WHERE k > 1",
      "UPDATE l SET x = ((" + mn + " + x) * 2), w = " + ms + " || w WHERE x < " + mx + " - 50",
  };
  for (std::size_t i = 0; i < queries.size(); ++i)
    script += "SELECT '#Q" + std::to_string(i) + "';\n" + queries[i] + ";\n";
  for (std::size_t i = 0; i < changes.size(); ++i)
    script += changes[i] + ";\nSELECT '#Q" + std::to_string(queries.size() + i) +
              "';\nSELECT 'rows ' || changes();\nSELECT k, x, w FROM l;\n";
  std::vector<std::vector<std::string>> ours;
  for (const std::string& q : queries) ours.push_back(Select(q).rows);
  for (const std::string& c : changes) {
    std::vector<std::string> rows{Change(c)};
    for (const std::string& r : Sorted(Select("SELECT k, x, w FROM l").rows)) rows.push_back(r);
    ours.push_back(rows);
  }
  const std::map<int, std::vector<std::string>> peer = RunSqlite(script, dir_);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const std::string& text = i < queries.size() ? queries[i] : changes[i - queries.size()];
    const auto it = peer.find(static_cast<int>(i));
    ASSERT_NE(it, peer.end()) << text;
    std::vector<std::string> expected = it->second;
    if (i < queries.size()) {
      EXPECT_FALSE(expected.empty()) << text << ": every query is meant to give rows";
      EXPECT_EQ(Sorted(ours[i]), Sorted(expected)) << text;
    } else {
      ASSERT_FALSE(expected.empty()) << text;
      std::vector<std::string> left(expected.begin() + 1, expected.end());
      left = Sorted(left);
      left.insert(left.begin(), expected.front());
      EXPECT_EQ(ours[i], left) << text;
    }
  }
}

TEST_F(Deviations, AnUpdateReadsItsOwnTableAsBeforeTheStatement) {
  // sqlite3 lets the second row of a group see the first row's new value (3, then 5); every value
  // here is computed from the table as it was before the statement.
  MakeTable("s", {{"g", aftInteger, 0}, {"a", aftInteger, 0}}, {{"1", "1"}, {"1", "2"}, {"2", "5"}});
  EXPECT_EQ(Change("UPDATE s SET a = (SELECT SUM(a) FROM s s2 WHERE s2.g = s.g)"), "rows 3");
  EXPECT_EQ(Select("SELECT g, a FROM s").rows, (std::vector<std::string>{"1|3", "1|3", "2|5"}));
}

TEST_F(Deviations, TopCountsFromARowNumberOfTheInput) {
  // TOP n, m starts at input row m (counted from 1), where sqlite3 has LIMIT n OFFSET m - 1.
  MakeTable("r", {{"v", aftInteger, 0}}, {{"1"}, {"2"}, {"3"}, {"4"}});
  EXPECT_EQ(Select("SELECT TOP 2, 2 v FROM r").rows, (std::vector<std::string>{"2", "3"}));
}

// The engine's own rules of comparison and syntax, where sqlite3 answers otherwise: the answers
// here are the engine's, sqlite3's is given beside each.
TEST_F(Deviations, ComparisonAndSyntaxRulesOfTheirOwn) {
  MakeTable("k", {{"a", aftInteger, 0}, {"s", aftString, 5}, {"d", aftDate, 0}},
            {{"-", "-", "-"}, {"1", "b", "2020-01-02"}});
  struct Case {
    const char* sql;
    std::vector<std::string> rows;  // the engine's answer, sorted
    const char* sqlite;            // what sqlite3 answers
  };
  const std::vector<Case> cases{
      // a simple CASE compares without three-valued logic, so a NULL input matches a NULL WHEN
      {"SELECT CASE a WHEN NULL THEN 'n' ELSE 'v' END FROM k", {"n", "v"}, "v, v"},
      // a comparison is true or false, never NULL: NOT of a comparison with NULL holds
      {"SELECT a FROM k WHERE NOT (a > 0)", {"-"}, "no row"},
      {"SELECT s FROM k WHERE NOT (a = 1)", {"-"}, "no row"},
      // a column against a string, date or NULL constant: NULL sorts below every value and
      // equals NULL, so these take the NULL row
      {"SELECT a FROM k WHERE s < 'ab'", {"-"}, "no row"},
      {"SELECT a FROM k WHERE d < DATE '2000-01-01'", {"-"}, "no row"},
      {"SELECT s FROM k WHERE a = NULL", {"-"}, "no row"},
      {"SELECT s FROM k WHERE a <> NULL", {"b"}, "no row"},
      // one sign per factor
      {"SELECT 1 - -a FROM k", {"E30184"}, "NULL, 2"},
      {"SELECT 1 + +a FROM k", {"E30160"}, "NULL, 2"},
      // every SELECT reads a table
      {"SELECT 1", {"E30184"}, "1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sorted(Select(c.sql).rows), Sorted(c.rows)) << c.sql << " (sqlite3: " << c.sqlite << ")";
}

}  // namespace
