// What a statement means, where the engine once answered otherwise: every conjunct of an outer
// join's ON, pseudonyms that are also the names of input columns, signs and NULL in arithmetic,
// statements that must be refused (HAVING without groups, aggregates in WHERE or inside
// aggregates), column defaults of every type, and hostile nesting and chains that must end in an
// error or an answer. The cases are kept as data tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SqlSelectUtil.h"
#include "SqlTestUtil.h"
#include "engine/components/NRDQuery.h"
#include "engine/sql/NRDEngine.h"
#include "engine/sql/expressions/NRDExpressions.h"

using namespace nrd;
using namespace sqltest;

namespace {

class StatementMeaning : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
    MakeTable("x", {{"a", aftInteger, 0}}, {{"1"}, {"2"}, {"3"}});
    MakeTable("y", {{"a", aftInteger, 0}, {"b", aftInteger, 0}, {"c", aftInteger, 0}},
              {{"1", "5", "0"}, {"2", "0", "0"}, {"3", "0", "7"}});
    MakeTable("t", {{"id", aftInteger, 0}, {"col0", aftInteger, 0}}, {{"1", "5"}, {"2", "6"}, {"3", "6"}});
  }
  void TearDown() override { EngineShutdown(); }
};

// Runs any statement on the database "MEMORY": "rows N", or "E<code>".
std::string Execute(const std::string& text) {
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

struct Case {
  const char* sql;
  std::vector<std::string> rows;  // compared sorted; {"E<code>"} for an error
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Sorted(Select(c.sql).rows), Sorted(c.rows)) << c.sql;
}

// Only the first ON condition beyond the key equality used to hold: the later ones hung under it.
TEST_F(StatementMeaning, EveryConjunctOfAnOuterJoinsOnHolds) {
  Check({
      {"SELECT x.a, y.b FROM x LEFT JOIN y ON x.a = y.a AND y.b >= 0 AND y.b <= 0", {"1|-", "2|0", "3|0"}},
      {"SELECT x.a, y.b FROM x LEFT JOIN y ON x.a = y.a AND y.b >= 0 AND y.b <= 0 AND y.c = 0", {"1|-", "2|0", "3|-"}},
      {"SELECT x.a, y.b FROM x LEFT JOIN y ON y.b <= 0 AND y.c = 0 AND x.a = y.a", {"1|-", "2|0", "3|-"}},
      {"SELECT x.a, y.a FROM x LEFT OUTER JOIN y ON y.b = 0 AND y.c = 7", {"1|3", "2|3", "3|3"}},
      {"SELECT x.a, y.b FROM x RIGHT JOIN y ON x.a = y.a AND y.b >= 0 AND y.b <= 0", {"-|5", "2|0", "3|0"}},
      {"SELECT x.a, y.a FROM y RIGHT JOIN x ON x.a = y.a AND y.b <= 0 AND y.c = 0", {"1|-", "2|2", "3|-"}},
      {"SELECT x.a, y.a FROM x FULL JOIN y ON x.a = y.a AND y.b <= 0 AND y.c = 0", {"1|-", "3|-", "-|1", "-|3", "2|2"}},
      {"SELECT x.a, y.a FROM x FULL OUTER JOIN y ON x.a = y.a AND x.a > 1 AND y.c = 7", {"1|-", "2|-", "-|1", "-|2", "3|3"}},
  });
}

// A pseudonym that is also an input column's name used to be read as that column.
TEST_F(StatementMeaning, APseudonymNamedLikeAColumnKeepsItsExpression) {
  Check({
      {"SELECT DISTINCT 91 AS id FROM t", {"91"}},
      {"SELECT DISTINCT col0 + 100 AS col0 FROM t", {"105", "106"}},
      {"SELECT DISTINCT col0 AS id FROM t", {"5", "6"}},
      // GROUP BY names the input column; the output is still what was written
      {"SELECT 54 AS col0 FROM t GROUP BY col0", {"54", "54"}},
      {"SELECT col0 * 2 AS id, COUNT(*) FROM t GROUP BY col0", {"10|1", "12|2"}},
      // without an input column of that name the grouping is on the computed column
      {"SELECT 54 AS k, COUNT(*) FROM t GROUP BY k", {"54|3"}},
      {"SELECT id + 1 AS col0, col0 FROM t", {"2|5", "3|6", "4|6"}},
      {"SELECT 7 AS id FROM t WHERE id > 1", {"7", "7"}},
  });
  EXPECT_EQ(Select("SELECT DISTINCT 91 AS id FROM t").names, (std::vector<std::string>{"id"}));
  EXPECT_EQ(Select("SELECT 54 AS col0 FROM t GROUP BY col0").names, (std::vector<std::string>{"col0"}));
}

// '16 + +id' joined the texts "16" and "1"; NULL + 1 was the text "1".
TEST_F(StatementMeaning, SignsAndNullInArithmetic) {
  Check({
      {"SELECT 16 + id FROM t WHERE id = 1", {"17"}},
      {"SELECT -id + 1 FROM t WHERE id = 3", {"-2"}},
      {"SELECT 16 + +id FROM t", {"E30160"}},
      {"SELECT 16 - -id FROM t", {"E30184"}},
      {"SELECT 'a' + -id FROM t", {"E30160"}},
      {"SELECT NULL + 1 FROM t WHERE id = 1", {"-"}},
      {"SELECT id + NULL FROM t WHERE id = 1", {"-"}},
      {"SELECT NULL * 3 - id FROM t WHERE id = 1", {"-"}},
      {"SELECT -NULL FROM t WHERE id = 1", {"-"}},
      {"SELECT id FROM t WHERE id + NULL = 2 OR NULL - id IS NULL", {"1", "2", "3"}},
      // texts still join, NULL reading as empty text there
      {"SELECT NULL || 'a' FROM t WHERE id = 1", {"a"}},
      {"SELECT id + 'a' FROM t WHERE id = 1", {"1a"}},
  });
}

// Statements that cannot mean anything used to run: the HAVING was dropped, an aggregate in WHERE
// gave no row, an aggregate of an aggregate gave NULL.
TEST_F(StatementMeaning, StatementsWithoutAMeaningAreRefused) {
  Check({
      {"SELECT id FROM t HAVING id > 1", {"E20244"}},
      {"SELECT id, col0 FROM t WHERE id > 0 HAVING col0 = 6", {"E20244"}},
      {"SELECT id FROM t WHERE COUNT(*) > 1", {"E30144"}},
      {"SELECT id FROM t WHERE id > 0 AND SUM(col0) > 1", {"E30144"}},
      {"SELECT SUM(SUM(id)) FROM t", {"E30516"}},
      {"SELECT MAX(1 + COUNT(*)) FROM t", {"E30516"}},
      {"SELECT col0, AVG(MIN(id)) FROM t GROUP BY col0", {"E30516"}},
      // what they resemble still works
      {"SELECT col0, COUNT(*) FROM t GROUP BY col0 HAVING COUNT(*) > 1", {"6|2"}},
      {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 1", {"3"}},
      {"SELECT id FROM t WHERE id IN (SELECT MAX(id) FROM t)", {"3"}},
      {"SELECT id FROM t WHERE col0 = (SELECT MIN(col0) FROM t)", {"1"}},
  });
}

// A float default was kept in the text of the system's number format, which the storage could not
// read back: every INSERT that used it failed (30051).
TEST_F(StatementMeaning, ColumnDefaultsOfEveryTypeAreUsed) {
  struct Default {
    const char* column;  // type and DEFAULT clause
    const char* shown;   // the value an INSERT without the column stores
  };
  const std::vector<Default> defaults{
      {"FLOAT DEFAULT 1.5", "1.5"},
      {"FLOAT DEFAULT -0.25", "-0.25"},
      {"FLOAT DEFAULT 2", "2"},
      {"FLOAT DEFAULT 1e300", "1e+300"},
      {"DOUBLE PRECISION DEFAULT 2.75", "2.75"},
      {"MONEY DEFAULT 1.5", "1.5"},
      {"INTEGER DEFAULT -3", "-3"},
      {"INTEGER DEFAULT 1 + 2", "3"},
      {"SMALLINT DEFAULT 7", "7"},
      {"LARGEINT DEFAULT 5000000000", "5000000000"},
      {"BYTE DEFAULT 3", "3"},
      {"WORD DEFAULT 3", "3"},
      {"BOOLEAN DEFAULT TRUE", "True"},
      {"VARCHAR(10) DEFAULT 'x y'", "x y"},
      {"CHAR(3) DEFAULT 'ab'", "ab"},
      {"DATE DEFAULT DATE '2020-01-02'", "2020-01-02"},
      {"TIMESTAMP DEFAULT TIMESTAMP '2020-01-02 10:11:12'", "2020-01-02 10:11:12"},
      {"FLOAT DEFAULT NULL", "-"},
  };
  int n = 0;
  for (const Default& d : defaults) {
    const std::string table = "d" + std::to_string(n++);
    ASSERT_EQ(Execute("CREATE TABLE " + table + " (id INTEGER, v " + d.column + ")"), "rows 0") << d.column;
    EXPECT_EQ(Execute("INSERT INTO " + table + " (id) VALUES (1)"), "rows 1") << d.column;
    EXPECT_EQ(Select("SELECT v FROM " + table).rows, (std::vector<std::string>{d.shown})) << d.column;
  }
}

std::string Nest(int n, const std::string& open, const std::string& core, const std::string& close) {
  std::string s;
  s.reserve(static_cast<std::size_t>(n) * (open.size() + close.size()) + core.size());
  for (int i = 0; i < n; ++i) s += open;
  s += core;
  for (int i = 0; i < n; ++i) s += close;
  return s;
}

// Function calls did not count against the depth limit: 50,000 nested UPPER( overflowed the
// stack. Each form answers at a modest depth and is a parse error past the limit.
TEST_F(StatementMeaning, NestedFunctionCallsCountAgainstTheDepthLimit) {
  struct Form {
    const char* open;
    const char* core;
    const char* close;
    const char* shallow;  // the value at 20 levels
  };
  const std::vector<Form> forms{
      {"UPPER(", "'s'", ")", "s:S"},
      {"LOWER(TRIM(", "'S'", "))", "s:s"},
      {"SUBSTRING(", "'abc'", " FROM 1)", "s:abc"},
      {"ABS(", "-2", ")", "i:2"},
      {"ROUND(", "2", ", 0)", "d:2"},
      {"POWER(", "1", ", 2)", "d:1"},
      {"COALESCE(", "7", ")", "i:7"},
      {"CAST(", "1", " AS INTEGER)", "i:1"},
      {"CASE WHEN 1 = 1 THEN ", "1", " END", "i:1"},
      {"TODATE(TOSTRING(", "DATE '2020-01-02'", ", 'YYYY-MM-DD'), 'YYYY-MM-DD')", "date:2020-01-02"},
  };
  for (const Form& f : forms) {
    EXPECT_EQ(Eval(Nest(20, f.open, f.core, f.close), false), f.shallow) << f.open;
    EXPECT_EQ(Eval(Nest(5000, f.open, f.core, f.close) + " = 1", true), "E30507") << f.open;
  }
  EXPECT_EQ(Eval(Nest(50000, "UPPER(", "'s'", ")"), false), "E30507");
  // A function call inside a nested SELECT inside a function call: the depths add up.
  EXPECT_EQ(Select("SELECT " + Nest(5000, "UPPER((SELECT ", "'s'", " FROM t WHERE id = 1))") + " FROM t").rows,
            (std::vector<std::string>{"E30507"}));
}

// A chain of set operators nests its left side one level per operator: 100,000 UNION ALL
// overflowed the stack. Nested parentheses around query expressions and joined tables count too.
TEST_F(StatementMeaning, SetOperatorChainsCountAgainstTheDepthLimit) {
  auto chain = [](int n, const char* op) {
    std::string s = "SELECT id FROM t WHERE id = 1";
    for (int i = 0; i < n; ++i) s += std::string(" ") + op + " SELECT id FROM t WHERE id = 1";
    return s;
  };
  EXPECT_EQ(Select(chain(20, "UNION ALL")).rows.size(), 21u);
  EXPECT_EQ(Select(chain(20, "UNION")).rows, (std::vector<std::string>{"1"}));
  EXPECT_EQ(Select(chain(20, "INTERSECT")).rows, (std::vector<std::string>{"1"}));
  EXPECT_EQ(Select(chain(100000, "UNION ALL")).rows, (std::vector<std::string>{"E30507"}));
  for (const char* op : {"UNION", "EXCEPT", "INTERSECT"})
    EXPECT_EQ(Select(chain(5000, op)).rows, (std::vector<std::string>{"E30507"})) << op;
}

TEST_F(StatementMeaning, ParenthesesCountAgainstTheDepthLimit) {
  EXPECT_EQ(Select(Nest(50000, "(", "SELECT id FROM t", ")")).rows, (std::vector<std::string>{"E30507"}));
  EXPECT_EQ(Select(Nest(20, "(", "SELECT id FROM t WHERE id = 2", ")")).rows, (std::vector<std::string>{"2"}));
}

TEST_F(StatementMeaning, JoinChainsCountAgainstTheDepthLimit) {
  // a JOIN b ON .. JOIN c ON ..: a chain of 20,000 overflowed the stack building and freeing its
  // join tree; a FROM holds at most 1,000 tables
  std::string joins = "SELECT COUNT(*) FROM x t0", commas = joins;
  for (int i = 1; i < 20000; ++i) joins += " JOIN x t" + std::to_string(i) + " ON 1 = 1";
  for (int i = 1; i < 2000; ++i) commas += ", x t" + std::to_string(i);
  EXPECT_EQ(Select(joins).rows, (std::vector<std::string>{"E30507"}));
  EXPECT_EQ(Select(commas).rows, (std::vector<std::string>{"E30507"}));
  // a JOIN b JOIN c ... ON .. ON ..: each right side nests
  EXPECT_EQ(Select("SELECT COUNT(*) FROM x" + Nest(50000, " JOIN x", "", " ON 1 = 1")).rows,
            (std::vector<std::string>{"E30507"}));
}

// Long flat chains and lists are read once and planned in time that grows with their length (a
// WHERE of 20,000 ANDs took minutes: each conjunct handed to the table flattened all the earlier
// ones again). The reading is bounded by a step count, which a reading that backtracked over the
// chain would exceed (30511). One case per chain, so that a sharded run spreads them.
TEST_F(StatementMeaning, LongAndChainAnswers) {
  std::string ands = "id > 0";
  for (int i = 0; i < 20000; ++i) ands += " AND col0 > " + std::to_string(i % 5);
  EXPECT_EQ(Sorted(Select("SELECT id FROM t WHERE " + ands).rows), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(StatementMeaning, LongOrChainAnswers) {
  std::string ors = "id = 0";
  for (int i = 0; i < 20000; ++i) ors += " OR id = " + std::to_string(i + 3);
  EXPECT_EQ(Select("SELECT id FROM t WHERE " + ors).rows, (std::vector<std::string>{"3"}));
}

// 100,000 values: past any 16-bit count, and a reading that went back over the list for each value
// would take some 10^10 rule calls, far past the step bound, so such a reading is refused (30511)
// rather than merely slow; no nesting grows with the list, so a longer one shows nothing more.
TEST_F(StatementMeaning, LongInListAnswers) {
  std::string in = "SELECT id FROM t WHERE col0 IN (";
  in.reserve(in.size() + 100000 * 8);
  for (int i = 0; i < 100000; ++i) in.append(std::to_string(i + 6)).append(", ");
  in += "5)";
  EXPECT_EQ(Sorted(Select(in).rows), (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
