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

// A sorted result of many rows, on keys shown or not, integers or texts, with NULLs and ties (kept
// in the order read): the rows come out as a stable sort of the table gives them. With the long
// texts the rows read fill several blocks of the sort's buffer, so ties span blocks.
TEST_F(SqlResultTable, ManySortedRowsComeOutAsAStableSortGivesThem) {
  ASSERT_EQ(Exec("CREATE TABLE m (a INTEGER, v INTEGER, s VARCHAR(10), w INTEGER, t VARCHAR(200))"), "rows 0");
  struct Row {
    int a;
    int v;  // -1 for NULL
    std::string s;
    std::string t;
  };
  std::vector<Row> table;
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
  db_->StartTransaction();
  {
    auto m = Table("m");
    m->Open();
    for (int i = 0; i < 3000; ++i) {
      Row r{i, static_cast<int>(next() % 50) - 1, "s" + std::to_string(next() % 70),
            std::string(150 + i % 40, static_cast<char>('a' + i % 26))};
      table.push_back(r);
      m->Append();
      m->FieldByName("a").SetAsInteger(r.a);
      if (r.v >= 0) m->FieldByName("v").SetAsInteger(r.v);
      m->FieldByName("s").SetAsString(r.s);
      m->FieldByName("w").SetAsInteger(static_cast<int>(next()));
      m->FieldByName("t").SetAsString(r.t);
      m->Post();
    }
  }
  db_->Commit();
  auto expect = [&table](auto less, auto line) {
    std::vector<Row> sorted = table;
    std::stable_sort(sorted.begin(), sorted.end(), less);
    std::vector<std::string> out;
    for (const Row& r : sorted) out.push_back(line(r));
    return out;
  };
  auto vText = [](const Row& r) { return r.v < 0 ? std::string() : std::to_string(r.v); };
  // NULL sorts first ascending, last descending.
  auto vUp = [](const Row& x, const Row& y) { return x.v < y.v; };
  auto vDown = [](const Row& x, const Row& y) { return x.v > y.v; };
  EXPECT_EQ(Select("SELECT a FROM m ORDER BY v", 1), expect(vUp, [](const Row& r) { return std::to_string(r.a); }));
  EXPECT_EQ(Select("SELECT s, v FROM m ORDER BY v DESC", 2),
            expect(vDown, [&](const Row& r) { return r.s + "|" + vText(r); }));
  EXPECT_EQ(Select("SELECT v, a FROM m ORDER BY s, v DESC", 2),
            expect([](const Row& x, const Row& y) { return x.s != y.s ? x.s < y.s : x.v > y.v; },
                   [&](const Row& r) { return vText(r) + "|" + std::to_string(r.a); }));
  EXPECT_EQ(Select("SELECT a, t FROM m ORDER BY v DESC", 2),
            expect(vDown, [](const Row& r) { return std::to_string(r.a) + "|" + r.t; }));
  EXPECT_EQ(Select("SELECT t, a FROM m ORDER BY s DESC, v", 2),
            expect([](const Row& x, const Row& y) { return x.s != y.s ? x.s > y.s : x.v < y.v; },
                   [](const Row& r) { return r.t + "|" + std::to_string(r.a); }));
  std::vector<std::string> top = expect(vDown, [](const Row& r) { return r.s; });
  top.resize(25);
  EXPECT_EQ(Select("SELECT TOP 25 s FROM m ORDER BY v DESC", 1), top);
}

}  // namespace
