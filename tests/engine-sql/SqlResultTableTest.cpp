// The rows of a statement's result table: a result without BLOB columns is stored straight
// through its cursor, one with a BLOB column through the data set's insert state. Both ways must
// give the same values (NULLs, texts, numbers, dates), in the same order, and a result read twice.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/engine-sql/SqlStatementsFixture.h"

namespace {

using namespace nrd;

class SqlResultTable : public SqlStatements {
 protected:
  // Every row of the SELECT as "a|b|..." over its first `columns` columns, in result order.
  std::vector<std::string> Select(const std::string& sql, std::int32_t columns) {
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    q.SetParamCheck(false);
    q.SetSQL(sql);
    q.Open();
    std::vector<std::string> rows;
    for (int pass = 0; pass < 2; ++pass) {
      for (q.First(); !q.Eof(); q.Next()) {
        std::string line;
        for (std::int32_t i = 0; i < columns; ++i) line += (i > 0 ? "|" : "") + FieldText(q.Fields(i));
        if (pass == 0) rows.push_back(line);
      }
    }
    EXPECT_EQ(q.RecordCount(), static_cast<std::int32_t>(rows.size())) << sql;
    q.Close();
    return rows;
  }
};

TEST_F(SqlResultTable, RowsWithAndWithoutABlobColumnAgree) {
  ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(12), c FLOAT, d DATE, m MEMO)"), "rows 0");
  ASSERT_EQ(Exec("INSERT INTO t VALUES (3, 'three', 2.5, '2001-02-03', 'memo three'), (1, NULL, -1.25, NULL, NULL), "
                 "(2, 'two', NULL, '1999-12-31', 'memo two'), (4, 'a longer one', 2.5, '2020-01-01', NULL), "
                 "(NULL, 'none', 0, NULL, 'x')"),
            "rows 5");
  struct Case {
    std::string withoutBlob, withBlob;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"SELECT a, b, c, d FROM t ORDER BY c DESC, a", "SELECT a, b, c, d, m FROM t ORDER BY c DESC, a",
       {"3|three|2.5|2001-02-03", "4|a longer one|2.5|2020-01-01", "|none|0|", "1||-1.25|", "2|two||1999-12-31"}},
      {"SELECT a, b, c, d FROM t WHERE a > 1", "SELECT a, b, c, d, m FROM t WHERE a > 1",
       {"3|three|2.5|2001-02-03", "2|two||1999-12-31", "4|a longer one|2.5|2020-01-01"}},
      {"SELECT a, b || '!', c * 2, d FROM t WHERE b IS NULL OR a = 2 ORDER BY a",
       "SELECT a, b || '!', c * 2, d, m FROM t WHERE b IS NULL OR a = 2 ORDER BY a", {"1|!|-2.5|", "2|two!||1999-12-31"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Select(c.withoutBlob, 4), c.rows) << c.withoutBlob;
    EXPECT_EQ(Select(c.withBlob, 4), c.rows) << c.withBlob;
  }
}

// A result shows its output columns only, under their display names, whether or not a filter or
// sort column outside the output was read for it; a named target (INTO) reads back the same rows.
TEST_F(SqlResultTable, OutputColumnsOnlyWhateverTheFilterAndSortRead) {
  ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(12), c FLOAT)"), "rows 0");
  ASSERT_EQ(Exec("CREATE INDEX TByA ON t (a)"), "rows 0");
  ASSERT_EQ(Exec("INSERT INTO t VALUES (3, 'three', 2.5), (1, NULL, -1.25), (2, 'two', NULL), (4, 'four', 0)"), "rows 4");
  struct Case {
    std::string sql, names;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"SELECT b FROM t WHERE a = 3", "b", {"three"}},
      {"SELECT b, c FROM t WHERE a >= 2 AND a < 4", "b|c", {"three|2.5", "two|"}},
      {"SELECT b AS x FROM t WHERE c > -2 ORDER BY c DESC", "x", {"three", "four", ""}},
      {"SELECT c, b FROM t ORDER BY a DESC", "c|b", {"0|four", "2.5|three", "|two", "-1.25|"}},
      {"SELECT b AS a, a AS b FROM t WHERE c IS NULL OR a = 1 ORDER BY c", "a|b", {"two|2", "|1"}},
      {"SELECT TOP 2 b FROM t WHERE a > 1 ORDER BY b", "b", {"four", "three"}},
  };
  for (const Case& c : cases) {
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    q.SetParamCheck(false);
    q.SetSQL(c.sql);
    q.Open();
    std::string names;
    for (std::int32_t i = 0; i < q.FieldCount(); ++i) names += (i > 0 ? "|" : "") + q.Fields(i).FieldName();
    EXPECT_EQ(names, c.names) << c.sql;
    q.Close();
    const auto columns = static_cast<std::int32_t>(std::count(c.names.begin(), c.names.end(), '|') + 1);
    EXPECT_EQ(Select(c.sql, columns), c.rows) << c.sql;
  }
  ASSERT_EQ(Exec("SELECT b INTO kept FROM t WHERE a > 2 ORDER BY c"), "rows 0");
  EXPECT_EQ(Select("SELECT b FROM kept ORDER BY b", 1), (std::vector<std::string>{"four", "three"}));
}

}  // namespace
