// A nested SELECT that compares a column of its table with a column of the enclosing row, or with
// an expression of that row's columns, reads that table through its index, keyed anew with each
// enclosing row (=, <, >, <=, >=, BETWEEN, the columns of a compound index, in WHERE, EXISTS, IN
// and the select list), and answers as the same SELECT over a table without any index does. An
// enclosing row whose key is NULL reads no record at all. The records read are counted as the
// filter evaluations the storage layer asks of the expression layer: a scan of the whole table
// costs one per record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/engine-sql/SqlSelectUtil.h"
#include "tests/engine-sql/SqlStatementsFixture.h"

namespace {

using namespace nrd;

std::u16string AsciiToWide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The text with every `mark` replaced by `value`.
std::string Replaced(std::string text, const std::string& mark, const std::string& value) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

// The text with every "{T}" replaced by `table`.
std::string With(const std::string& text, const std::string& table) { return Replaced(text, "{T}", table); }

// A text of KeyedQueries over the table t with its indexes: {I} and {T} are t.
std::string OverIndexes(const std::string& text) { return Replaced(With(text, "t"), "{I}", "t"); }
// The same over tu, which has no index, the nested table read as a SELECT of its own, {I}: its
// WHERE then stays above the table and is tested on each row the table gives, with the enclosing
// row's columns bound as an operator binds them (never through the table's cursor).
std::string WithoutIndexes(const std::string& text) { return Replaced(With(text, "tu"), "{I}", "(SELECT * FROM tu)"); }

class SqlCorrelatedIndex : public SqlStatements {
 protected:
  // The inner tables t (with indexes) and tu (the same rows, no index): id; k and kd integers from
  // -50 to 149 with repeats, every seventh NULL, and the two ends of the integer range; a and b the
  // two columns of a compound index; s an 8-bit text of either case (a case-insensitive index on
  // sc, the same texts); w a wide text with letters beyond the Basic Multilingual Plane; d a date.
  void CreateInner(int rows) {
    for (const char* name : {"t", "tu"})
      ASSERT_EQ(Exec(std::string("CREATE TABLE ") + name +
                     " (id INTEGER, k INTEGER, kd INTEGER, a INTEGER, b INTEGER, s VARCHAR(6), sc VARCHAR(6),"
                     " w WIDEVARCHAR(6), d DATE)"),
                "rows 0");
    for (const char* index : {"CREATE INDEX TByK ON t (k)", "CREATE INDEX TByKd ON t (kd DESC)",
                              "CREATE INDEX TByAB ON t (a, b)", "CREATE INDEX TByS ON t (s)",
                              "CREATE INDEX TBySc ON t (sc NOCASE)", "CREATE INDEX TByW ON t (w)",
                              "CREATE INDEX TByD ON t (d)"})
      ASSERT_EQ(Exec(index), "rows 0") << index;
    const std::u16string smile = u"\U0001F600", bird = u"\U0001F426";
    const std::u16string prefixes[] = {bird, u"\u0416", u"ab", u"n"};
    db_->StartTransaction();
    for (const char* name : {"t", "tu"}) {
      auto t = Table(name);
      t->Open();
      for (int i = 0; i < rows; ++i) {
        t->Append();
        t->FieldByName("id").SetAsInteger(i);
        if (i % 7 != 3) {
          const std::int32_t k = i == 1 ? INT32_MIN : i == 2 ? INT32_MAX : (i * 37) % 200 - 50;
          t->FieldByName("k").SetAsInteger(k);
          t->FieldByName("kd").SetAsInteger(k);
        }
        if (i % 11 != 5) t->FieldByName("a").SetAsInteger(i % 10);
        if (i % 13 != 6) t->FieldByName("b").SetAsInteger(i % 17);
        if (i % 9 != 4) {
          const std::string s = std::string(i % 2 == 0 ? "n" : "N") + std::to_string(i % 40);
          t->FieldByName("s").SetAsString(s);
          t->FieldByName("sc").SetAsString(s);
        }
        if (i % 50 == 0)
          t->FieldByName("w").SetAsWideString(smile + smile + smile);
        else if (i % 6 != 1)
          t->FieldByName("w").SetAsWideString(prefixes[i % 4] + AsciiToWide(std::to_string(i % 30)));
        if (i % 8 != 2) t->FieldByName("d").SetAsDateTime(EncodeDate(2020, 7, 1 + i % 20));
        t->Post();
      }
    }
    db_->Commit();
  }

  // The outer table o: values inside, between and beyond the inner ones, NULLs, integers the inner
  // column cannot hold, fractions, texts longer than the inner column, wide texts of every length,
  // moments within a day. Every column is NULL in four rows at least, alone or with others.
  void CreateOuter() {
    ASSERT_EQ(Exec("CREATE TABLE o (id INTEGER, i INTEGER, j INTEGER, big LARGEINT, f DOUBLE, s VARCHAR(12),"
                   " w WIDEVARCHAR(12), dt TIMESTAMP)"),
              "rows 0");
    const std::u16string smile = u"\U0001F600", bird = u"\U0001F426";
    struct Row {
      const char* i;
      const char* j;
      const char* big;
      const char* f;
      const char* s;
      std::u16string w;
      const char* dt;
    };
    const std::vector<Row> rows{
        {"-50", "3", "2147483647", "1.5", "n4", smile + smile + smile, "2020-07-05 00:00:00"},
        {"-1", "0", "2147483648", "-0.5", "N5", smile + smile + smile + smile, "2020-07-05 12:30:00"},
        {"0", "16", "-2147483648", "2", "n12", smile + bird, "2020-07-20 00:00:00"},
        {"74", "9", "-2147483649", "1e300", "n12xxxxxxx", bird + u"8", "2020-07-01 23:59:59"},
        {"149", "1", "5", "-1e300", "n0", u"\u0416\u0416", "2020-06-30 00:00:00"},
        {"150", "-", "-", "-", "-", u"", "-"},
        {"-", "4", "9223372036854775807", "149.0", "N39", u"ab" + smile, "2021-01-01 00:00:00"},
        {"23", "8", "-9223372036854775807", "23.25", "n38", u"n5", "2020-07-11 00:00:01"},
        {"24", "12", "0", "0", "N", u"N5", "2020-07-11 00:00:00"},
        {"-51", "2", "-51", "-51", "\xC6", u"ab", "2020-07-21 00:00:00"},
        {"99", "5", "99", "98.5", "n19", u"ab" + smile + u"c", "2020-07-19 00:00:00"},
        {"-45", "2", "-45", "-44.5", "n33", u"\u04161", "2020-07-02 00:00:00"},
        {"-48", "6", "-48", "-48", "N33", bird, "2020-07-03 06:00:00"},
        {"140", "7", "140", "140.0", "n7", u"n19", "2020-07-15 00:00:00"},
        {"146", "3", "146", "146.01", "N7", u"\u04165", "2020-07-16 00:00:00"},
        {"-", "-", "-", "-", "-", u"", "-"},
        {"7", "-", "-", "-", "-", u"", "-"},
        {"-", "3", "-", "-", "-", u"", "-"},
        {"-", "-", "5", "2", "n4", u"n4", "-"},
    };
    db_->StartTransaction();
    auto o = Table("o");
    o->Open();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const Row& row = rows[r];
      o->Append();
      o->FieldByName("id").SetAsInteger(static_cast<std::int32_t>(r));
      if (std::string(row.i) != "-") o->FieldByName("i").SetAsInteger(std::stoi(row.i));
      if (std::string(row.j) != "-") o->FieldByName("j").SetAsInteger(std::stoi(row.j));
      if (std::string(row.big) != "-") o->FieldByName("big").SetAsLargeInt(std::stoll(row.big));
      if (std::string(row.f) != "-") o->FieldByName("f").SetAsFloat(std::stod(row.f));
      if (std::string(row.s) != "-") o->FieldByName("s").SetAsString(row.s);
      if (!row.w.empty()) o->FieldByName("w").SetAsWideString(row.w);
      if (std::string(row.dt) != "-") {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
        std::sscanf(row.dt, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec);
        o->FieldByName("dt").SetAsDateTime(EncodeDate(y, mo, d) + (h * 3600 + mi * 60 + sec) / 86400.0);
      }
      o->Post();
    }
    o->Close();
    db_->Commit();
  }

  // The rows of a SELECT on the fixture's database, sorted.
  std::vector<std::string> Answer(const std::string& sql) { return sqltest::Sorted(sqltest::Select(sql, "Family").rows); }

  // The filter evaluations a SELECT took, and its rows.
  std::int64_t Evaluations(const std::string& sql, std::vector<std::string>* rows = nullptr) {
    const std::int64_t before = sql::StorageEvaluationCount();
    std::vector<std::string> r = Answer(sql);
    const std::int64_t n = sql::StorageEvaluationCount() - before;
    if (rows != nullptr) *rows = std::move(r);
    return n;
  }
};

// An engine error in place of rows: "E" and digits.
bool IsError(const std::vector<std::string>& rows) {
  return rows.size() == 1 && rows[0].size() > 1 && rows[0][0] == 'E' &&
         rows[0].find_first_not_of("0123456789", 1) == std::string::npos;
}

// The nested SELECTs: {I}, always with an alias, is the table they read, {T} a table of the
// enclosing query of the same rows.
struct KeyedQuery {
  KeyedQuery(const char* q, const char* o = "") : text(q), oracle(o) {}
  std::string text;
  std::string oracle;  // the text without indexes where WithoutIndexes(text) would read otherwise
};

const std::vector<KeyedQuery>& KeyedQueries() {
  static const std::vector<KeyedQuery> q{
      // every comparison, either way round, in the select list
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k = o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k < o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k > o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k <= o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k >= o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE o.i > x.k) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE o.i <= x.k) AS n FROM o",
      "SELECT o.id, (SELECT MIN(x.id) FROM {I} x WHERE x.k > o.i AND x.k < o.j + 40) AS n FROM o",
      "SELECT o.id, (SELECT MAX(x.id) FROM {I} x WHERE x.k >= o.j AND x.k <= o.i) AS n FROM o",
      // a descending index, every comparison
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.kd = o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.kd < o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.kd > o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE o.i >= x.kd) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.kd >= o.i AND x.kd < o.i + 30) AS n FROM o",
      // a compound index: both columns, the first with a range on the second, the second alone,
      // the outer row and a literal together
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.a = o.j AND x.b = o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.b = o.i AND x.a = o.j) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.a = o.j AND x.b > o.j) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.b = o.j) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.a = 4 AND x.b = o.j) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.a < o.j AND x.b = 3) AS n FROM o",
      // integers the column cannot hold, fractions, doubles at the ends of their range
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k = o.big) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k < o.big) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k >= o.big) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.kd > o.big) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k < o.f) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k >= o.f) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k = o.f) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.a = o.f AND x.b = o.j) AS n FROM o",
      // texts: longer than the column, of another case (against a case-sensitive and a
      // case-insensitive index), 8-bit against wide and back, letters beyond the Basic
      // Multilingual Plane, letters the code page lacks
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.s = o.s) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.s < o.s) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.s >= o.s) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.sc = o.s) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.sc > o.s) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.w = o.w) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.w > o.w) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.w <= o.w) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.s = o.w) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.s <= o.w) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.w = o.s) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.w < o.s) AS n FROM o",
      // a date column against moments, at midnight and within a day
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.d = o.dt) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.d < o.dt) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.d >= o.dt) AS n FROM o",
      // WHERE, EXISTS, NOT EXISTS, IN, and a further condition of the table beside the key
      "SELECT o.id FROM o WHERE o.i <= (SELECT MAX(x.k) FROM {I} x WHERE x.k <= o.i + 5 AND x.s IS NOT NULL)",
      "SELECT o.id FROM o WHERE EXISTS (SELECT * FROM {I} x WHERE x.k = o.i AND x.a > 2)",
      "SELECT o.id FROM o WHERE NOT EXISTS (SELECT * FROM {I} x WHERE x.s = o.s)",
      "SELECT o.id FROM o WHERE o.j IN (SELECT x.b FROM {I} x WHERE x.k = o.i)",
      "SELECT o.id FROM o WHERE o.j NOT IN (SELECT x.b FROM {I} x WHERE x.k > o.i AND x.b IS NOT NULL)",
      "SELECT o.id, (SELECT MAX(x.s) FROM {I} x WHERE x.k = o.i) AS m FROM o WHERE o.id > 2",
      // the enclosing row named by its table's own name while the nested table has an alias; the
      // same table inside and out; an unqualified column of the nested table
      // (a table read as a SELECT of its own answers to the name of the table it reads: the row
      // without indexes is named by an alias)
      {"SELECT {T}.id FROM {T} WHERE {T}.k < 0 AND EXISTS (SELECT * FROM {I} x WHERE x.k = {T}.k AND x.id <> {T}.id)",
       "SELECT y.id FROM tu y WHERE y.k < 0 AND EXISTS (SELECT * FROM (SELECT * FROM tu) x WHERE x.k = y.k AND "
       "x.id <> y.id)"},
      "SELECT y.id, (SELECT COUNT(*) FROM {I} x WHERE x.kd > y.k AND x.a = y.a) AS n FROM {T} y WHERE y.id < 60",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} z WHERE k = o.i) AS n FROM o",
      // a join inside, keyed on both tables; two levels, each keyed by the row around it
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x JOIN {I} y ON x.id = y.id WHERE x.k = o.i AND y.a = o.j) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x JOIN {I} y ON x.id = y.id WHERE y.s = o.s AND x.a = 2) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x, {I} y WHERE x.a = y.b AND y.k = o.i + 1) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x LEFT JOIN {I} y ON x.id = y.id WHERE x.k = o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x RIGHT JOIN {I} y ON x.id = y.id WHERE y.s = o.s AND x.a IS NULL) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.a = o.j AND EXISTS (SELECT * FROM {I} z WHERE z.k = x.b AND "
      "z.s = x.s)) AS n FROM o",
      // a column of the enclosing row compared with another of that row inside
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE o.i < o.j AND x.k = o.j) AS n FROM o",
      // expressions of the enclosing row as keys: arithmetic, integers at the ends of their range
      // (o.big - 1 is the inner column's largest value for one row and beyond its range for
      // others), fractions, a cast, COALESCE and CASE, dates, texts joined, 8-bit and wide
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k = o.i + 1) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k > o.i - 3) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE o.j * 10 - 40 >= x.kd) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k = o.big - 1) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k >= o.big - 1) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.kd <= o.big AND x.kd > o.big - 100) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k = o.f * 2) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k < CAST(o.j AS DOUBLE) + 0.5) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k = CAST(o.j AS DOUBLE) * 3) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k = COALESCE(o.i, o.j, 7)) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k = CASE WHEN o.i IS NULL THEN -1 ELSE o.i END) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.a = o.j - 1 AND x.b = o.j + 1) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k BETWEEN o.j AND o.i + 10) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.d = CAST(o.dt AS DATE)) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.d = o.dt + 1) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.d <= CAST(o.dt AS DATE) - 3) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.s = o.s || '1') AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.sc = UPPER(o.s)) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.s > LOWER(o.s) || 'x') AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.w = o.w || '5') AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.w >= o.w || o.w) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.s = CAST(o.w AS VARCHAR(6))) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.w = CAST(o.s AS WIDEVARCHAR(12)) || '') AS n FROM o",
      "SELECT o.id FROM o WHERE EXISTS (SELECT * FROM {I} x WHERE x.k = o.j * 2 - 1 AND x.s IS NOT NULL)",
      "SELECT o.id FROM o WHERE o.j IN (SELECT x.b FROM {I} x WHERE x.kd >= o.i - 5 AND x.kd <= o.i + 5)",
      // a NULL key that no comparison passes, beside the rest or under OR, NOT, IS NULL, LIKE's
      // value, an IN list's item, where a NULL lets records through
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k <> o.i) AS n FROM o",
      "SELECT o.id, (SELECT MAX(x.id) FROM {I} x WHERE x.s = o.s AND x.k > 0) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k = o.i OR x.a = 3) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE NOT (x.k = o.i)) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE o.i IS NULL AND x.a = 3) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.s LIKE o.s) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.s NOT LIKE o.s) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE o.s NOT LIKE x.s) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE o.i IN (x.a, x.b, 4)) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE o.j NOT IN (x.a, x.b)) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.a IN (o.i, o.j)) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k NOT BETWEEN o.j AND o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM {I} x WHERE x.k = o.i AND (o.j > 2 OR x.a = 1)) AS n FROM o",
      "SELECT o.id FROM o WHERE NOT EXISTS (SELECT * FROM {I} x WHERE x.kd = o.i + 0)",
      "SELECT o.id FROM o WHERE o.j NOT IN (SELECT x.b FROM {I} x WHERE x.k = o.i AND x.b IS NOT NULL)",
      "SELECT o.id FROM o WHERE o.id NOT IN (SELECT x.id FROM {I} x WHERE x.w = o.w)",
      "SELECT o.id FROM o WHERE 0 = (SELECT COUNT(*) FROM {I} x WHERE x.d = o.dt)",
  };
  return q;
}

TEST_F(SqlCorrelatedIndex, AnswersAsTheSameSelectWithoutAnyIndex) {
  CreateInner(700);
  CreateOuter();
  std::size_t rowsSeen = 0;
  for (const KeyedQuery& q : KeyedQueries()) {
    const std::string oracle = q.oracle.empty() ? WithoutIndexes(q.text) : q.oracle;
    const std::vector<std::string> indexed = Answer(OverIndexes(q.text));
    const std::vector<std::string> plain = Answer(oracle);
    EXPECT_FALSE(IsError(plain)) << oracle << ": " << plain.front();
    EXPECT_EQ(indexed, plain) << OverIndexes(q.text);
    rowsSeen += plain.size();
  }
  EXPECT_GT(rowsSeen, 400u);
}

// The same nested SELECTs as the sqlite3 program answers them, over the integer and text columns
// (texts compared for equality only: sqlite3 orders texts by their bytes).
TEST_F(SqlCorrelatedIndex, AnswersAsSqlite) {
  const std::filesystem::path dir = dir_ / "sqlite";
  std::filesystem::create_directories(dir);
  const std::string probe = "sqlite3 -version > '" + (dir / "version.txt").string() + "' 2>&1";
  // The peer is part of the test setup (scripts/install-deps.sh installs it): without it the
  // comparison fails rather than passing unseen.
  ASSERT_EQ(std::system(probe.c_str()), 0) << "the sqlite3 program is missing";
  CreateInner(400);
  CreateOuter();
  // The rows as the engine holds them, written into sqlite3's tables.
  std::string script = ".nullvalue -\n.separator |\n";
  for (const auto& [table, columns] : {std::pair<std::string, std::string>{"t", "id, k, kd, a, b, s"}, {"o", "id, i, j, s"}}) {
    script += "CREATE TABLE " + table + " (" + columns + ");\n";
    const bool textLast = true;
    for (const std::string& row : Answer("SELECT " + columns + " FROM " + table)) {
      std::string values;
      std::size_t from = 0;
      for (std::size_t column = 0;; ++column) {
        const std::size_t bar = row.find('|', from);
        const std::string v = row.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        const bool text = textLast && bar == std::string::npos;
        values += (column > 0 ? ", " : "") + (v == "-" ? std::string("NULL") : text ? "'" + v + "'" : v);
        if (bar == std::string::npos) break;
        from = bar + 1;
      }
      script += "INSERT INTO " + table + " VALUES (" + values + ");\n";
    }
  }
  const std::vector<std::string> queries{
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.k = o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.k < o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE o.i < x.k) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.k <= o.i AND x.k >= o.j) AS n FROM o",
      "SELECT o.id, (SELECT MAX(x.id) FROM t x WHERE x.kd >= o.i) AS n FROM o",
      "SELECT o.id, (SELECT MIN(x.id) FROM t x WHERE x.kd < o.j) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.a = o.j AND x.b = o.j) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.a = o.j AND x.b < o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.s = o.s) AS n FROM o",
      "SELECT o.id FROM o WHERE EXISTS (SELECT * FROM t x WHERE x.k = o.i AND x.s IS NOT NULL)",
      "SELECT o.id FROM o WHERE NOT EXISTS (SELECT * FROM t x WHERE x.s = o.s)",
      "SELECT o.id FROM o WHERE o.j IS NOT NULL AND o.j IN (SELECT x.b FROM t x WHERE x.k >= o.i)",
      "SELECT o.id FROM o WHERE o.j < (SELECT MAX(x.b) FROM t x WHERE x.k = o.i)",
      "SELECT t.id FROM t WHERE t.k < 0 AND EXISTS (SELECT * FROM t x WHERE x.k = t.k AND x.id <> t.id)",
      // expressions of the enclosing row, NULL keys
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.k = o.i + 1) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.k > o.j - 3) AS n FROM o",
      "SELECT o.id, (SELECT MAX(x.id) FROM t x WHERE x.kd <= o.i * 2 - 1) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.a = o.j - 1 AND x.b = o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.k BETWEEN o.j AND o.i + 10) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.s = o.s || '1') AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.k <> o.i) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE x.k = o.i OR x.a = 3) AS n FROM o",
      "SELECT o.id, (SELECT COUNT(*) FROM t x WHERE o.i IN (x.a, x.b, 4)) AS n FROM o",
      "SELECT o.id FROM o WHERE NOT EXISTS (SELECT * FROM t x WHERE x.kd = o.i + 0)",
      "SELECT o.id FROM o WHERE o.j IS NOT NULL AND o.j NOT IN (SELECT x.b FROM t x WHERE x.k = o.i AND x.b IS NOT NULL)",
  };
  for (std::size_t i = 0; i < queries.size(); ++i) script += "SELECT '#Q" + std::to_string(i) + "';\n" + queries[i] + ";\n";
  const std::filesystem::path in = dir / "script.sql", out = dir / "out.txt";
  std::ofstream(in) << script;
  ASSERT_EQ(std::system(("sqlite3 :memory: < '" + in.string() + "' > '" + out.string() + "' 2>&1").c_str()), 0);
  std::map<int, std::vector<std::string>> expected;
  std::ifstream f(out);
  int current = -1;
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("#Q", 0) == 0) {
      current = std::stoi(line.substr(2));
      expected[current];
    } else if (current >= 0) {
      expected[current].push_back(line);
    }
  }
  std::size_t compared = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    ASSERT_TRUE(expected.count(static_cast<int>(i))) << queries[i];
    EXPECT_EQ(Answer(queries[i]), sqltest::Sorted(expected[static_cast<int>(i)])) << queries[i];
    compared += expected[static_cast<int>(i)].size();
  }
  EXPECT_GT(compared, 100u);
}

// The records read: through the index, each enclosing row reads the records of its key range (and
// one beyond either end at most), where the same SELECT over the table without index reads every
// record for each. The key range of the compound index is that of both its columns: its first
// column alone holds a tenth of the table.
TEST_F(SqlCorrelatedIndex, EachEnclosingRowReadsOnlyItsKeyRange) {
  constexpr int kInner = 3000;
  CreateInner(kInner);
  CreateOuter();
  struct Case {
    const char* form;   // {K}: the key condition, {O}: the enclosing rows, {T}: the nested table
    const char* key;
    const char* outer;  // enclosing rows whose keys the column can hold (a NULL key reads every record)
    // The range is open toward the end of the index where its NULL keys are: as with a literal
    // bound, the records of those keys are read too (and rejected).
    bool towardNulls = false;
  };
  const char* list = "SELECT o.id, (SELECT COUNT(*) FROM {T} x WHERE {K} AND x.id >= 0) AS n FROM o WHERE {O}";
  const char* exists = "SELECT o.id FROM o WHERE {O} AND EXISTS (SELECT * FROM {T} x WHERE {K} AND x.id >= 0)";
  const char* in = "SELECT o.id FROM o WHERE {O} AND o.j IN (SELECT x.b FROM {T} x WHERE {K} AND x.id >= 0)";
  const char* scalar = "SELECT o.id FROM o WHERE {O} AND o.j < (SELECT MAX(x.b) FROM {T} x WHERE {K} AND x.id >= 0)";
  const char* usual = "o.id IN (0, 1, 2, 4, 10)";
  const char* low = "o.id IN (0, 9, 11, 12)";     // i from -51 to -45
  const char* high = "o.id IN (4, 5, 13, 14)";    // i from 140 to 150
  const char* between = "o.id IN (1, 2, 7, 8)";   // j a little below i, or above it
  const char* small = "o.id IN (0, 1, 3, 4, 7, 10)";  // j from 0 to 9
  const std::vector<Case> cases{
      {list, "x.k = o.i", usual},
      {list, "x.k < o.i", low, true},
      {list, "o.i >= x.k", low, true},
      {list, "x.k > o.i", high},
      {list, "x.k >= o.j AND x.k <= o.i", between},
      {list, "x.kd >= o.j AND o.i > x.kd", between},
      {list, "x.kd > o.i", high},
      {list, "x.kd <= o.i", low, true},
      {list, "x.a = o.j AND x.b = o.j", small},
      {list, "x.s = o.s", usual},
      {list, "x.w = o.w", "o.id IN (0, 2, 3, 4, 6)"},
      {list, "x.d = o.dt", "o.id IN (0, 2, 4, 8, 10)"},
      {exists, "x.k = o.i", usual},
      {exists, "x.s = o.s", usual},
      {in, "x.k <= o.i", low, true},
      {scalar, "x.w = o.w", "o.id IN (0, 2, 3, 4, 6)"},
      {scalar, "x.a = o.j AND x.b = o.j", small},
      // expressions of the enclosing row key the index as its columns do
      {list, "x.k = o.i + 1", usual},
      {list, "x.k > o.i - 3", high},
      {list, "x.kd <= o.i * 2 + 40", low, true},
      {list, "x.k BETWEEN o.j - 1 AND o.i + 2", between},
      {list, "x.a = o.j - 1 AND x.b = o.j + 1", small},
      {list, "x.s = LOWER(o.s)", usual},
      {list, "x.w = o.w || ''", "o.id IN (0, 2, 3, 4, 6)"},
      {list, "x.d = CAST(o.dt AS DATE) + 1", "o.id IN (0, 2, 4, 8, 10)"},
      {exists, "x.k = COALESCE(o.i, 0) - 1", usual},
      {in, "x.k <= o.i + 2", low, true},
  };
  auto fill = [](std::string text, const Case& c, const std::string& table) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{K}", c.key}, {"{O}", c.outer}})
      text.replace(text.find(mark), mark.size(), value);
    return With(text, table);
  };
  const std::vector<std::string> nulls = Answer("SELECT COUNT(*) FROM t WHERE k IS NULL");
  ASSERT_EQ(nulls.size(), 1u);
  const std::int64_t nullKeys = std::stoll(nulls.front());
  ASSERT_GT(nullKeys, 0);
  for (const Case& c : cases) {
    // The records in the key ranges of the enclosing rows, counted without any index.
    Case counted = c;
    counted.form = "SELECT o.id, (SELECT COUNT(*) FROM {T} x WHERE {K}) AS n FROM o WHERE {O}";
    std::int64_t range = 0, outerRows = 0;
    for (const std::string& row : Answer(fill(counted.form, counted, "tu"))) {
      range += std::stoll(row.substr(row.find('|') + 1));
      ++outerRows;
    }
    ASSERT_GE(outerRows, 4) << c.key;
    if (c.towardNulls) range += nullKeys * outerRows;
    std::vector<std::string> indexedRows, plainRows;
    const std::int64_t indexed = Evaluations(fill(c.form, c, "t"), &indexedRows);
    const std::int64_t plain = Evaluations(fill(c.form, c, "tu"), &plainRows);
    EXPECT_EQ(indexedRows, plainRows) << fill(c.form, c, "t");
    // The enclosing rows are chosen by a filter of their own table, which reads its 15 records.
    EXPECT_LE(indexed, 15 + range + 2 * outerRows) << fill(c.form, c, "t") << " (records in range: " << range << ")";
    EXPECT_GE(plain, outerRows * kInner) << fill(c.form, c, "tu");
  }
}

// An enclosing row whose key is NULL reads no record: a comparison that no NULL passes (=, <>, <,
// >, <=, >=, LIKE's pattern, an IN list's value, either BETWEEN bound), joined by AND to the rest
// of the nested WHERE, is false for every record, so the nested SELECT answers as over no rows
// (COUNT 0, MAX NULL, EXISTS false, NOT EXISTS true, IN false, NOT IN true), with or without an
// index on the column. The answers are those of the same SELECT that tests its WHERE on each row.
// Where a NULL may let records through (under OR or NOT, as LIKE's value, as an IN list's item)
// the records are read as before.
TEST_F(SqlCorrelatedIndex, NullKeyReadsNoRecord) {
  constexpr int kInner = 1500;
  CreateInner(kInner);
  CreateOuter();
  struct Case {
    const char* form;  // {K}: the condition, {O}: the enclosing rows, {T}: the nested table
    const char* key;
    const char* nulls;  // the enclosing rows: those where this column is NULL
    bool reads = false; // a NULL that does not reject every record: the records are read
  };
  const char* count = "SELECT o.id, (SELECT COUNT(*) FROM {T} x WHERE {K}) AS n FROM o WHERE {O}";
  const char* max = "SELECT o.id, (SELECT MAX(x.id) FROM {T} x WHERE x.id >= 0 AND {K}) AS n FROM o WHERE {O}";
  const char* exists = "SELECT o.id FROM o WHERE {O} AND EXISTS (SELECT * FROM {T} x WHERE {K})";
  const char* notExists = "SELECT o.id FROM o WHERE {O} AND NOT EXISTS (SELECT * FROM {T} x WHERE {K})";
  const char* in = "SELECT o.id FROM o WHERE {O} AND o.id IN (SELECT x.a FROM {T} x WHERE {K})";
  const char* notIn = "SELECT o.id FROM o WHERE {O} AND o.id NOT IN (SELECT x.a FROM {T} x WHERE {K})";
  const char* scalar = "SELECT o.id FROM o WHERE {O} AND 0 = (SELECT COUNT(*) FROM {T} x WHERE {K})";
  const char* join = "SELECT o.id, (SELECT COUNT(*) FROM {T} x JOIN {T} y ON x.id = y.id WHERE {K}) AS n FROM o WHERE {O}";
  const char* cross = "SELECT o.id, (SELECT COUNT(*) FROM {T} x, {T} y WHERE {K}) AS n FROM o WHERE {O}";
  const char* grouped = "SELECT o.id FROM o WHERE {O} AND NOT EXISTS (SELECT x.a, COUNT(*) FROM {T} x WHERE {K} GROUP BY x.a)";
  const std::vector<Case> cases{
      // every comparison, either way round, on indexed and plain columns
      {count, "x.k = o.i", "i"},
      {count, "o.i = x.k", "i"},
      {count, "x.k <> o.i", "i"},
      {count, "x.k < o.i", "i"},
      {count, "x.kd > o.i", "i"},
      {count, "o.i <= x.k", "i"},
      {count, "x.kd >= o.i", "i"},
      {count, "x.id = o.i", "i"},
      {count, "x.s = o.s", "s"},
      {count, "x.sc > o.s", "s"},
      {count, "x.w = o.w", "w"},
      {count, "x.d = o.dt", "dt"},
      {count, "x.k = o.big", "big"},
      {count, "x.k < o.f", "f"},
      // expressions of the row, NULL through them
      {count, "x.k = o.i + 1", "i"},
      {count, "x.k > o.i - 3", "i"},
      {count, "x.k = CAST(o.j AS DOUBLE) * 3", "j"},
      {count, "x.s = LOWER(o.s)", "s"},
      {count, "x.d = CAST(o.dt AS DATE)", "dt"},
      {count, "x.w = o.w || o.w", "w"},
      // the key beside other conditions, in any place of the AND chain; a compound index; a join
      {count, "x.a > 2 AND x.b = o.j AND x.id >= 0", "j"},
      {count, "x.a = o.j AND x.b = o.i", "j"},
      {count, "(x.a > 1 AND x.k = o.i) AND x.b < 10", "i"},
      {count, "o.i < o.j AND x.a = 1", "i"},
      // a join inside, the key on either side, the other side read through a filter of its own
      {join, "x.k = o.i AND y.id >= 0", "i"},
      {join, "y.k = o.i AND x.id >= 0", "i"},
      {join, "y.k = o.i AND x.a = 2", "i"},
      {cross, "x.a = y.b AND x.id >= 0 AND y.k = o.i", "i"},
      {cross, "y.id >= 0 AND x.s = o.s", "s"},

      {count, "x.id = o.i + 0 AND x.s IS NULL", "i"},
      // LIKE's pattern, an IN list's value, BETWEEN's bounds
      {count, "x.s LIKE o.s", "s"},
      {count, "x.s NOT LIKE UPPER(o.s)", "s"},
      {count, "o.i IN (x.a, x.b, 4)", "i"},
      {count, "o.j NOT IN (x.a, x.b)", "j"},
      {count, "x.k BETWEEN o.j AND o.i + 10", "i"},
      {count, "x.k BETWEEN o.j AND o.i + 10", "j"},
      {count, "x.k NOT BETWEEN o.i AND 40", "i"},
      // every place of the nested SELECT
      {max, "x.k = o.i", "i"},
      {exists, "x.k = o.i", "i"},
      {notExists, "x.w = o.w", "w"},
      {in, "x.b = o.j", "j"},
      {notIn, "x.s = o.s", "s"},
      {scalar, "x.d = o.dt", "dt"},
      {grouped, "x.k >= o.i", "i"},
      // a NULL that lets records through
      {count, "x.k = o.i OR x.a = 3", "i", true},
      {count, "NOT (x.k = o.i)", "i", true},
      {count, "o.s NOT LIKE x.s", "s", true},
      {count, "x.a IN (o.j, 3)", "j", true},
      {count, "o.i IS NULL AND x.b > 2", "i", true},
      {count, "x.k = COALESCE(o.i, x.a)", "i", true},
  };
  auto fill = [](std::string text, const Case& c, const std::string& table) {
    const std::string outer = std::string("o.") + c.nulls + " IS NULL";
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{K}", c.key}, {"{O}", outer}})
      text.replace(text.find(mark), mark.size(), value);
    return Replaced(With(text, table), "{I}", table);
  };
  for (const Case& c : cases) {
    const std::string outer = std::string("SELECT o.id FROM o WHERE o.") + c.nulls + " IS NULL";
    std::vector<std::string> outerRows;
    const std::int64_t outerReads = Evaluations(outer, &outerRows);
    ASSERT_GE(outerRows.size(), 4u) << outer;
    // The oracle tests its WHERE on each row of the table read as a SELECT of its own.
    std::string oracle = fill(c.form, c, "tu");
    for (const char* read : {"FROM tu x", "JOIN tu x", "JOIN tu y", ", tu y"})
      oracle = Replaced(oracle, read, Replaced(read, "tu", "(SELECT * FROM tu)"));
    const std::vector<std::string> expected = Answer(oracle);
    ASSERT_FALSE(IsError(expected)) << oracle << ": " << expected.front();
    for (const char* table : {"t", "tu"}) {
      std::vector<std::string> rows;
      const std::int64_t reads = Evaluations(fill(c.form, c, table), &rows);
      EXPECT_EQ(rows, expected) << fill(c.form, c, table);
      if (c.reads)
        EXPECT_GT(reads, outerReads + static_cast<std::int64_t>(outerRows.size())) << fill(c.form, c, table);
      else
        EXPECT_EQ(reads, outerReads) << fill(c.form, c, table);
    }
  }
}

}  // namespace
