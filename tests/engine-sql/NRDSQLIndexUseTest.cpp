// A SELECT on a disk table answers an equality or a range on an indexed column through the index,
// and a join reads each of its inputs once instead of rescanning one per row of the other. The
// records read are counted as the filter evaluations the storage layer asks of the expression
// layer: a scan of the whole table costs one per record, an index range one per record of the
// range.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/engine-sql/SqlStatementsFixture.h"

namespace {

using namespace nrd;

class SqlIndexUse : public SqlStatements {
 protected:
  static constexpr int kRows = 5000;

  // p: id 0 .. kRows-1, k = id, u = id (k indexed, u not), name "n<id mod 100>".
  // q: id 0 .. kRows/10-1, k = 10 * id (indexed), tag "t<id>".
  void CreateTables() {
    ASSERT_EQ(Exec("CREATE TABLE p (id INTEGER, k INTEGER, u INTEGER, name VARCHAR(10))"), "rows 0");
    ASSERT_EQ(Exec("CREATE INDEX ByK ON p (k)"), "rows 0");
    ASSERT_EQ(Exec("CREATE TABLE q (id INTEGER, k INTEGER, tag VARCHAR(10))"), "rows 0");
    ASSERT_EQ(Exec("CREATE INDEX QByK ON q (k)"), "rows 0");
    db_->StartTransaction();
    {
      auto p = Table("p");
      p->Open();
      for (int i = 0; i < kRows; ++i) {
        p->Append();
        p->FieldByName("id").SetAsInteger(i);
        p->FieldByName("k").SetAsInteger(i);
        p->FieldByName("u").SetAsInteger(i);
        p->FieldByName("name").SetAsString("n" + std::to_string(i % 100));
        p->Post();
      }
      auto q = Table("q");
      q->Open();
      for (int i = 0; i < kRows / 10; ++i) {
        q->Append();
        q->FieldByName("id").SetAsInteger(i);
        q->FieldByName("k").SetAsInteger(10 * i);
        q->FieldByName("tag").SetAsString("t" + std::to_string(i));
        q->Post();
      }
    }
    db_->Commit();
  }

  // The rows the SELECT gives and the filter evaluations it took.
  std::pair<std::int64_t, std::int64_t> Run(const std::string& sql) {
    const std::int64_t before = sql::StorageEvaluationCount();
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    q.SetSQL(sql);
    q.Open();
    std::int64_t rows = 0;
    for (q.First(); !q.Eof(); q.Next()) ++rows;
    return {rows, sql::StorageEvaluationCount() - before};
  }

  // The id column of the table's rows that meet the condition, in the order the SELECT gives them.
  std::vector<std::int32_t> Ids(const std::string& table, const std::string& where) {
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    q.SetSQL("SELECT id FROM " + table + " WHERE " + where);
    q.Open();
    std::vector<std::int32_t> out;
    for (q.First(); !q.Eof(); q.Next()) out.push_back(q.Fields(0).AsInteger());
    return out;
  }
};

TEST_F(SqlIndexUse, AnEqualityOrARangeOnAnIndexedColumnReadsOnlyItsKeyRange) {
  CreateTables();
  struct Case {
    const char* indexed;    // a condition on k
    const char* unindexed;  // the same condition on u
    std::int64_t rows;
    std::int64_t range;     // the records of the key range
  };
  const Case cases[] = {
      {"k = 777", "u = 777", 1, 1},
      {"k = 99999", "u = 99999", 0, 0},
      {"k BETWEEN 1000 AND 1099", "u BETWEEN 1000 AND 1099", 100, 100},
      {"k BETWEEN 1099 AND 1000", "u BETWEEN 1099 AND 1000", 0, 0},
      {"k >= 4950", "u >= 4950", 50, 50},
      {"k < 30", "u < 30", 30, 30},
      {"k > 500 AND k <= 520", "u > 500 AND u <= 520", 20, 20},
      {"k >= 4000 AND k < 4010 AND name = 'n0'", "u >= 4000 AND u < 4010 AND name = 'n0'", 1, 10},
      {"name = 'n7' AND k BETWEEN 300 AND 399", "name = 'n7' AND u BETWEEN 300 AND 399", 1, 100},
  };
  for (const Case& c : cases) {
    const auto [rows, reads] = Run(std::string("SELECT id, name FROM p WHERE ") + c.indexed);
    const auto [plainRows, plainReads] = Run(std::string("SELECT id, name FROM p WHERE ") + c.unindexed);
    EXPECT_EQ(rows, c.rows) << c.indexed;
    EXPECT_EQ(plainRows, c.rows) << c.unindexed;
    // The index: the key range and at most a record on either side of it; the scan: every record.
    EXPECT_LE(reads, c.range + 2) << c.indexed;
    EXPECT_GE(plainReads, kRows) << c.unindexed;
  }
  // NOT BETWEEN, and a BETWEEN under OR, are no ranges: every record is read, and a NULL key is
  // neither in nor out of the range.
  ASSERT_EQ(Exec("INSERT INTO p (id, name) VALUES (-1, 'none')"), "rows 1");
  const std::string last = std::to_string(kRows - 1), tenBeforeLast = std::to_string(kRows - 11);
  EXPECT_EQ(Run("SELECT id FROM p WHERE k NOT BETWEEN 10 AND " + last).first, 10);
  EXPECT_EQ(Run("SELECT id FROM p WHERE k BETWEEN 0 AND 9 OR name = 'none'").first, 11);
  EXPECT_EQ(Run("SELECT id FROM p WHERE NOT (k BETWEEN 0 AND " + tenBeforeLast + ")").first, 10);
  EXPECT_EQ(Run("SELECT id FROM p WHERE k BETWEEN 0 AND " + last).first, kRows);
}

TEST_F(SqlIndexUse, AJoinOnAnIndexedKeyReadsEachInputOnce) {
  CreateTables();
  // Both inputs carry a filter of their own, so every record read from either is counted; a join
  // that rescanned its inner input per outer row would read 5,000 x 500 records.
  const std::string inner = "(SELECT k, tag FROM q WHERE tag IS NOT NULL) b";
  const std::pair<std::string, std::int64_t> joins[] = {
      {"SELECT a.id, b.tag FROM p a JOIN " + inner + " ON a.k = b.k WHERE a.name IS NOT NULL", kRows / 10},
      {"SELECT a.id, b.tag FROM p a LEFT JOIN " + inner + " ON a.k = b.k WHERE a.name IS NOT NULL", kRows},
      {"SELECT a.id, b.tag FROM p a RIGHT JOIN " + inner + " ON a.k = b.k WHERE a.name IS NOT NULL", kRows / 10},
      {"SELECT a.id, b.tag FROM p a FULL JOIN " + inner + " ON a.k = b.k WHERE a.name IS NOT NULL", kRows},
  };
  for (const auto& [sql, expected] : joins) {
    const auto [rows, reads] = Run(sql);
    EXPECT_EQ(rows, expected) << sql;
    EXPECT_LE(reads, 2 * (kRows + kRows / 10)) << sql;
  }
}

// An equality on an index's leading column is answered through the index however many records
// share the key, and gives the rows of a scan in the scan's order, although the index keeps them
// in another order (by its second column, falling as the records rise).
TEST_F(SqlIndexUse, AnEqualityThroughAnIndexGivesTheRowsOfAScanInItsOrder) {
  ASSERT_EQ(Exec("CREATE TABLE d (id INTEGER, k INTEGER, v INTEGER, u INTEGER)"), "rows 0");
  ASSERT_EQ(Exec("CREATE INDEX DByKV ON d (k, v)"), "rows 0");
  db_->StartTransaction();
  {
    auto d = Table("d");
    d->Open();
    for (int i = 0; i < 2000; ++i) {
      // Nine records in ten share key 1; the others spread over keys 2 .. 6, and every 50th has none.
      const int k = i % 10 != 0 ? 1 : 2 + i % 5;
      d->Append();
      d->FieldByName("id").SetAsInteger(i);
      if (i % 50 != 49) {
        d->FieldByName("k").SetAsInteger(k);
        d->FieldByName("u").SetAsInteger(k);
      }
      d->FieldByName("v").SetAsInteger(2000 - i);
      d->Post();
    }
  }
  db_->Commit();
  auto ids = [this](const std::string& where) { return Ids("d", where); };
  for (const char* key : {"1", "2", "4", "7", "-1"}) {
    const std::vector<std::int32_t> scanned = ids(std::string("u = ") + key);
    EXPECT_EQ(ids(std::string("k = ") + key), scanned) << key;
    EXPECT_TRUE(std::is_sorted(scanned.begin(), scanned.end())) << key;
  }
  EXPECT_EQ(ids("k = 1").size(), 1760u);
  EXPECT_EQ(ids("k = 1 AND v > 1000"), ids("u = 1 AND v > 1000"));
  EXPECT_EQ(ids("k IS NULL"), ids("u IS NULL"));
}

// A range with both bounds on an index gives the rows of a scan although the index holds NULL keys
// at one end, ascending or descending, whichever bound is written first; a single bound toward the
// NULL end still yields no NULL.
TEST_F(SqlIndexUse, RangesOverNullKeysGiveTheRowsOfAScan) {
  ASSERT_EQ(Exec("CREATE TABLE n (id INTEGER, k INTEGER, d INTEGER, u INTEGER)"), "rows 0");
  ASSERT_EQ(Exec("CREATE INDEX NByK ON n (k)"), "rows 0");
  ASSERT_EQ(Exec("CREATE INDEX NByD ON n (d DESC)"), "rows 0");
  db_->StartTransaction();
  {
    auto n = Table("n");
    n->Open();
    for (int i = 0; i < 600; ++i) {
      n->Append();
      n->FieldByName("id").SetAsInteger(i);
      if (i % 7 != 3) {  // every seventh key NULL
        const int key = (i * 37) % 200 - 50;
        n->FieldByName("k").SetAsInteger(key);
        n->FieldByName("d").SetAsInteger(key);
        n->FieldByName("u").SetAsInteger(key);
      }
      n->Post();
    }
  }
  db_->Commit();
  auto ids = [this](const std::string& where) { return Ids("n", where); };
  const char* ranges[] = {"# >= -10 AND # < 20",  "# < 20 AND # >= -10", "# > -60 AND # <= -40", "# <= 149 AND # > 140",
                          "# BETWEEN -50 AND -45", "# < 0",             "# <= -50",              "# > 100",
                          "# >= -50 AND # < -49", "# > 0 AND # < 0"};
  for (const char* range : ranges) {
    auto with = [&range](const char* column) {
      std::string text = range;
      for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#')) text.replace(at, 1, column);
      return text;
    };
    const std::vector<std::int32_t> scanned = ids(with("u"));
    EXPECT_EQ(ids(with("k")), scanned) << with("k");
    EXPECT_EQ(ids(with("d")), scanned) << with("d");
  }
  EXPECT_EQ(ids("k >= -10 AND k < 20").size(), ids("u >= -10 AND u < 20").size());
  EXPECT_FALSE(ids("u < 0").empty());
}

// A text compared with UPPER or LOWER of a column gives the rows it gives without any index: only
// against a literal in the function's case may the comparison ignore case (to go through a
// case-insensitive index). Against a column, whether the same or another, case still counts.
TEST_F(SqlIndexUse, UpperOrLowerAgainstAColumnKeepsCaseWithIndexes) {
  ASSERT_EQ(Exec("CREATE TABLE w (id INTEGER, s VARCHAR(10), t VARCHAR(10))"), "rows 0");
  // the engine's texts are Windows-1251: "\xC8\xE2\xE0\xED" is Иван, "\xC8\xC2\xC0\xCD" ИВАН, "\xE8\xE2\xE0\xED" иван
  const char* rows[][2] = {{"Abc", "ABC"},
                           {"abc", "abc"},
                           {"ABC", "Abc"},
                           {"\xC8\xE2\xE0\xED", "\xC8\xC2\xC0\xCD"},
                           {"\xE8\xE2\xE0\xED", "\xC8\xE2\xE0\xED"}};
  db_->StartTransaction();
  {
    auto w = Table("w");
    w->Open();
    for (int i = 0; i < 5; ++i) {
      w->Append();
      w->FieldByName("id").SetAsInteger(i);
      w->FieldByName("s").SetAsString(rows[i][0]);
      w->FieldByName("t").SetAsString(rows[i][1]);
      w->Post();
    }
  }
  db_->Commit();
  struct Case {
    const char* where;
    std::vector<std::int32_t> ids;
  };
  const std::vector<Case> cases{
      {"s = LOWER(s)", {1, 4}},
      {"LOWER(s) = s", {1, 4}},
      {"s <> UPPER(s)", {0, 1, 3, 4}},
      {"t = UPPER(s)", {0, 3}},
      {"UPPER(s) = t", {0, 3}},
      {"LOWER(t) = s", {1, 4}},
      {"UPPER(s) = 'ABC'", {0, 1, 2}},
      {"LOWER(s) = 'abc'", {0, 1, 2}},
      {"UPPER(s) = 'Abc'", {}},
  };
  auto check = [&](const char* when) {
    for (const Case& c : cases) EXPECT_EQ(Ids("w", c.where), c.ids) << c.where << " (" << when << ")";
  };
  check("no index");
  ASSERT_EQ(Exec("CREATE INDEX WByS ON w (s)"), "rows 0");
  check("an index on s");
  ASSERT_EQ(Exec("CREATE INDEX WByT ON w (t NOCASE)"), "rows 0");
  check("and a case-insensitive one on t");
}

// A bound the indexed column's type cannot hold as it is gives the rows of a scan: a fraction
// against an integer column, a moment after midnight against a date column. Cut to a key of the
// index, a < 1.5 would lose the rows of 1 and d < 2020-07-15 00:00:01 those of that day.
TEST_F(SqlIndexUse, ABoundTheIndexedTypeCannotHoldGivesTheRowsOfAScan) {
  ASSERT_EQ(Exec("CREATE TABLE g (id INTEGER, k INTEGER, u INTEGER, dk DATE, du DATE)"), "rows 0");
  ASSERT_EQ(Exec("CREATE INDEX GByK ON g (k)"), "rows 0");
  ASSERT_EQ(Exec("CREATE INDEX GByDk ON g (dk)"), "rows 0");
  for (int i = 0; i < 40; ++i) {
    const std::string k = i % 9 == 4 ? "NULL" : std::to_string(i % 7 - 3);
    const std::string d = i % 8 == 5 ? "NULL" : "DATE '2020-07-" + std::to_string(12 + i % 5) + "'";
    ASSERT_EQ(Exec("INSERT INTO g VALUES (" + std::to_string(i) + ", " + k + ", " + k + ", " + d + ", " + d + ")"), "rows 1");
  }
  const char* conditions[] = {"k < 1.5",
                              "k <= 1.5",
                              "k > 1.5",
                              "k >= 1.5",
                              "k = 1.5",
                              "1.5 > k",
                              "1.5 <= k",
                              "k < -0.5",
                              "k >= -0.5",
                              "k = 2.0",
                              "k > 2.0",
                              "k = -1.25",
                              "k <> 1.5",
                              "k BETWEEN 0.5 AND 2.5",
                              "dk < TIMESTAMP '2020-07-14 00:00:01'",
                              "dk >= TIMESTAMP '2020-07-14 12:00:00'",
                              "dk > TIMESTAMP '2020-07-14 12:00:00'",
                              "dk <= TIMESTAMP '2020-07-14 12:00:00'",
                              "dk = TIMESTAMP '2020-07-14 12:00:00'",
                              "dk = TIMESTAMP '2020-07-14 00:00:00'",
                              "dk >= DATE '2020-07-14'"};
  for (const char* condition : conditions) {
    std::string scan = condition;
    scan.replace(scan.find('k'), 1, "u");  // the same column without an index
    EXPECT_EQ(Ids("g", condition), Ids("g", scan)) << condition;
  }
  EXPECT_EQ(Ids("g", "k < 1.5").size(), Ids("g", "k <= 1").size());
  EXPECT_EQ(Ids("g", "dk < TIMESTAMP '2020-07-14 00:00:01'").size(), Ids("g", "dk <= DATE '2020-07-14'").size());
  EXPECT_FALSE(Ids("g", "k = 1").empty());
}

}  // namespace
