// The SQLite layer: opening (never creating, never a URI, defensive), typed reads of any storage class,
// queries, keyed lookups with and without the file's index, edits and transactions.
#include "platform/SqliteDb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

using platform::ESqliteError;
using platform::TSqliteConnection;
using platform::TSqliteQuery;
using platform::TSqliteTable;
using platform::TSqliteValue;

namespace {

std::string MakeDb(const QTemporaryDir& dir, const char* name, const char* sql) {
  const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return path;
}

// Expects ESqliteError whose message contains the given text.
template <class F>
void ExpectError(F&& f, const std::string& part) {
  try {
    f();
    ADD_FAILURE() << "no error; expected one containing \"" << part << "\"";
  } catch (const ESqliteError& e) {
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  }
}

}  // namespace

TEST(SqliteConnection, OpensOnlyExistingDatabaseFiles) {
  QTemporaryDir dir;
  const std::string missing = dir.filePath("missing.at5").toStdString();
  TSqliteConnection c;
  ExpectError([&] { c.Open(missing, TSqliteConnection::Access::ReadWrite); }, "does not exist");
  EXPECT_FALSE(std::filesystem::exists(missing));  // never created
  ExpectError([&] { c.Open(dir.path().toStdString(), TSqliteConnection::Access::ReadOnly); }, "not a file");
  ExpectError([&] { c.Open("", TSqliteConnection::Access::ReadOnly); }, "no database file");

  const std::string text = dir.filePath("text.at5").toStdString();
  std::ofstream(text) << "0 HEAD\n1 CHAR UTF-8\n0 TRLR\n" << std::string(600, 'x');
  ExpectError([&] { c.Open(text, TSqliteConnection::Access::ReadOnly); }, "text.at5");
  EXPECT_FALSE(c.Connected());

  // A URI-looking name is a file name: with URI handling it would create an in-memory or new database.
  const std::string uri = "file:" + dir.filePath("u.db").toStdString() + "?mode=rwc";
  ExpectError([&] { c.Open(uri, TSqliteConnection::Access::ReadWrite); }, "does not exist");
  EXPECT_FALSE(std::filesystem::exists(dir.filePath("u.db").toStdString()));
  ExpectError([&] { c.Open("file::memory:", TSqliteConnection::Access::ReadWrite); }, "does not exist");
}

TEST(SqliteConnection, RunsDefensiveWithoutTrustedSchemaAndReadOnlyRefusesWrites) {
  QTemporaryDir dir;
  const std::string path = MakeDb(dir, "d.db", "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
  TSqliteConnection c;
  c.Open(path, TSqliteConnection::Access::ReadOnly);
  int defensive = -1, trusted = -1;
  sqlite3_db_config(c.Handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  sqlite3_db_config(c.Handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted);
  EXPECT_EQ(defensive, 1);
  EXPECT_EQ(trusted, 0);
  ExpectError([&] { c.Exec("UPDATE t SET a = 2"); }, "readonly");

  c.Open(path, TSqliteConnection::Access::ReadWrite);
  // Defensive mode: the schema cannot be edited as a table even when asked for.
  ExpectError([&] { c.Exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql='x'"); }, "");
  c.Exec("UPDATE t SET a = 2");
}

TEST(SqliteValue, EveryStorageClassReadsAsEveryTypeWithoutFailing) {
  QTemporaryDir dir;
  const std::string path = MakeDb(dir, "v.db", "CREATE TABLE t (x);");
  TSqliteConnection c;
  c.Open(path, TSqliteConnection::Access::ReadOnly);
  struct Case {
    const char* literal;
    TSqliteValue::Kind kind;
    std::int64_t asInteger;
    double asFloat;
    const char* asString;
    bool asBoolean;
  };
  const Case cases[] = {
      {"12", TSqliteValue::Kind::Integer, 12, 12, "12", true},
      {"0", TSqliteValue::Kind::Integer, 0, 0, "0", false},
      {"12.0", TSqliteValue::Kind::Float, 12, 12, "12", true},
      {"12.5", TSqliteValue::Kind::Float, 0, 12.5, "12.5", true},
      {"1e300", TSqliteValue::Kind::Float, 0, 1e300, "1e+300", true},
      {"'12'", TSqliteValue::Kind::Text, 12, 12, "12", false},
      {"' -7 '", TSqliteValue::Kind::Text, -7, -7, " -7 ", false},
      {"'12abc'", TSqliteValue::Kind::Text, 0, 0, "12abc", false},
      {"'0x1A'", TSqliteValue::Kind::Text, 0, 0, "0x1A", false},
      {"'99999999999999999999'", TSqliteValue::Kind::Text, 0, 1e20, "99999999999999999999", false},
      {"'true'", TSqliteValue::Kind::Text, 0, 0, "true", true},
      {"'FALSE'", TSqliteValue::Kind::Text, 0, 0, "FALSE", false},
      {"x'3132'", TSqliteValue::Kind::Blob, 0, 0, "", false},
      {"NULL", TSqliteValue::Kind::Null, 0, 0, "", false},
  };
  for (const Case& k : cases) {
    TSqliteQuery q(c);
    q.SetSQL(std::string("SELECT ") + k.literal + " AS v");
    q.Open();
    const TSqliteValue v = q.FieldByName("V");
    EXPECT_EQ(v.GetKind(), k.kind) << k.literal;
    EXPECT_EQ(v.AsInteger(), k.asInteger) << k.literal;
    EXPECT_DOUBLE_EQ(v.AsFloat(), k.asFloat) << k.literal;
    EXPECT_EQ(v.AsString(), k.asString) << k.literal;
    EXPECT_EQ(v.AsBoolean(), k.asBoolean) << k.literal;
    EXPECT_EQ(v.IsNull(), k.kind == TSqliteValue::Kind::Null) << k.literal;
  }
  TSqliteQuery q(c);
  q.SetSQL("SELECT x'3132' AS b, 'ab' AS t");
  q.Open();
  EXPECT_EQ(q.Field(0).AsBytes(), "12");
  EXPECT_EQ(q.Field(1).AsBytes(), "ab");
}

TEST(SqliteQuery, WalksRowsCountsThemAndReadsByPositionAndName) {
  QTemporaryDir dir;
  const std::string path =
      MakeDb(dir, "q.db", "CREATE TABLE t (id INTEGER, name TEXT); INSERT INTO t VALUES (3,'c'),(1,'a'),(2,'b');");
  TSqliteConnection c;
  c.Open(path, TSqliteConnection::Access::ReadOnly);
  TSqliteQuery q(c);
  q.SetSQL("select id, name from t order by id;");
  q.Open();
  q.FetchAll();
  EXPECT_EQ(q.RecordCount(), 3);
  std::string names;
  std::int64_t sum = 0;
  for (; !q.Eof(); q.Next()) {
    names += q.FieldByName("NAME").AsString();
    sum += q.Field(0).AsInteger();
  }
  EXPECT_EQ(names, "abc");
  EXPECT_EQ(sum, 6);
  EXPECT_TRUE(q.Field(0).IsNull());  // past the end: NULL, not a stale row
  ExpectError([&] { (void)q.FieldByName("nope"); }, "nope");
  ExpectError([&] { (void)q.Field(2); }, "out of range");
  q.Close();
  EXPECT_TRUE(q.Eof());
  q.SetSQL("select * from missing");
  ExpectError([&] { q.Open(); }, "no such table: missing");

  q.SetSQL("select name from t where id = ?1");
  q.SetParam(1, TSqliteValue::Integer(2));
  q.Open();
  EXPECT_EQ(q.Field(0).AsString(), "b");
}

// Keyed lookups must find the same rows whether the file's index, the layer's hash of the keys, or the
// hash over prefetched rows serves them: 0 indexed, 1 no index, 2 indexed and prefetched.
class SqliteTableKeys : public ::testing::TestWithParam<int> {};

TEST_P(SqliteTableKeys, FindKeyFindsTheFirstRowInKeyOrder) {
  const bool indexed = GetParam() != 1;
  QTemporaryDir dir;
  std::string sql =
      "CREATE TABLE v (t INTEGER, f INTEGER, r INTEGER, s TEXT);"
      "INSERT INTO v VALUES (13,64,7,'second'),(13,64,7,'later'),(13,63,7,'first'),(13,64,8,'other'),"
      "(7,28,1,'event'),('13','65','7','text keys'),(13.0,66,7,'real key'),(NULL,64,7,'null key'),"
      "(13.5,66,7,'fraction');";
  if (indexed) sql += "CREATE INDEX ix ON v (t, f, r);";
  const std::string path = MakeDb(dir, "k.db", sql.c_str());
  TSqliteConnection c;
  c.Open(path, TSqliteConnection::Access::ReadWrite);
  TSqliteTable t(c);
  t.TableName = "V";
  t.IndexFieldNames = "t;f;r";
  t.Prefetch = GetParam() == 2;
  t.FieldNames = "s";
  t.Open();
  EXPECT_EQ(t.UsesFileIndex(), GetParam() == 0);
  EXPECT_TRUE(t.FindKey({13, 64, 7}));
  EXPECT_EQ(t.FieldByName("s").AsString(), "second");
  EXPECT_TRUE(t.FindKey({13, 64}));
  EXPECT_EQ(t.FieldByName("s").AsString(), "second");
  EXPECT_TRUE(t.FindKey({13}));
  EXPECT_EQ(t.FieldByName("s").AsString(), "first");  // f 63 comes before 64
  // The column has INTEGER affinity, so '13' was stored as the number 13.
  EXPECT_TRUE(t.FindKey({13, 65, 7}));
  EXPECT_EQ(t.FieldByName("s").AsString(), "text keys");
  EXPECT_TRUE(t.FindKey({13, 66, 7}));
  EXPECT_EQ(t.FieldByName("s").AsString(), "real key");
  EXPECT_FALSE(t.FindKey({13, 64, 9}));
  EXPECT_FALSE(t.HasRow());
  EXPECT_TRUE(t.FieldByName("s").IsNull());
  EXPECT_FALSE(t.FindKey({14}));
  ExpectError([&] { t.FindKey({1, 2, 3, 4}); }, "key values");
  ExpectError([&] { (void)t.FieldByName("nope"); }, "nope");

  // Edits: a keyed update inside a transaction, undone by a rollback, kept by a commit.
  ASSERT_TRUE(t.FindKey({7, 28, 1}));
  c.StartTransaction();
  EXPECT_TRUE(t.UpdateCurrent("s", TSqliteValue::Text("changed")));
  c.Rollback();
  EXPECT_FALSE(c.InTransaction());
  t.Open();
  ASSERT_TRUE(t.FindKey({7, 28, 1}));
  EXPECT_EQ(t.FieldByName("s").AsString(), "event");
  c.StartTransaction();
  EXPECT_TRUE(t.UpdateCurrent("s", TSqliteValue::Text("kept")));
  c.Commit();
  t.Open();
  ASSERT_TRUE(t.FindKey({7, 28, 1}));
  EXPECT_EQ(t.FieldByName("s").AsString(), "kept");
  ExpectError([&] { c.Commit(); }, "no transaction");
  // A column outside the prefetched ones reads through the row id; an edited key is found under its new value.
  ASSERT_TRUE(t.FindKey({13, 64, 8}));
  EXPECT_EQ(t.FieldByName("f").AsInteger(), 64);
  EXPECT_EQ(t.Field(3).AsString(), "other");
  EXPECT_TRUE(t.UpdateCurrent("r", TSqliteValue::Integer(80)));
  EXPECT_FALSE(t.FindKey({13, 64, 8}));
  ASSERT_TRUE(t.FindKey({13, 64, 80}));
  EXPECT_EQ(t.FieldByName("s").AsString(), "other");
}

INSTANTIATE_TEST_SUITE_P(IndexOrHash, SqliteTableKeys, ::testing::Values(0, 1, 2));

// The hash over kept rows is built in batches of rows: the first row of a key stays, whether its
// repeats come in its own batch or in later ones, and rows without a number key (skipped) shift nothing.
TEST(SqliteTable, KeptHashKeepsTheFirstRowOfEachKeyAcrossBatches) {
  QTemporaryDir dir;
  std::string sql = "CREATE TABLE v (t INTEGER, f INTEGER, r INTEGER, s INTEGER);";
  // Keys repeat within a batch (even rows, every 10 rows) and across batches (odd rows, every 74).
  const auto keyOf = [](int i) { return i % 2 == 0 ? i % 5 : 5 + i % 37; };
  const auto nullKey = [](int i) { return i % 7 == 3; };
  for (int i = 0; i < 200; ++i)
    sql += "INSERT INTO v VALUES (" + std::string(nullKey(i) ? "NULL" : "1") + "," + std::to_string(keyOf(i)) + ",0," +
           std::to_string(i) + ");";
  const std::string path = MakeDb(dir, "b.db", sql.c_str());
  TSqliteConnection c;
  c.Open(path, TSqliteConnection::Access::ReadOnly);
  TSqliteTable t(c);
  t.TableName = "v";
  t.IndexFieldNames = "t;f;r";
  t.Prefetch = true;
  t.FieldNames = "s";
  t.Open();
  const auto firstOf = [&](int k) {
    int first = 0;
    while (keyOf(first) != k || nullKey(first)) ++first;  // rows with a NULL key are never found
    return first;
  };
  // The hash is made by the first lookup: threads that all look up at once on a table just opened find
  // the same rows (one of them builds it, the others wait for it).
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int th = 0; th < 4; ++th)
    threads.emplace_back([&, th] {
      for (int k = 0; k < 42; ++k)
        if (t.FindKeptRow({1, k, 0}) != firstOf(k)) ++wrong[std::size_t(th)];
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  for (int k = 0; k < 42; ++k) {
    const int first = firstOf(k);
    ASSERT_TRUE(t.FindKey({1, k, 0})) << k;
    EXPECT_EQ(t.FieldByName("s").AsInteger(), first) << k;
    EXPECT_EQ(t.FindKeptRow({1, k, 0}), first) << k;
  }
  EXPECT_FALSE(t.FindKey({1, 42, 0}));
}

TEST(SqliteTable, MissingTableOrKeyColumnIsAnError) {
  QTemporaryDir dir;
  const std::string path = MakeDb(dir, "m.db", "CREATE TABLE v (a INTEGER);");
  TSqliteConnection c;
  c.Open(path, TSqliteConnection::Access::ReadOnly);
  TSqliteTable t(c);
  t.TableName = "ValuesStr";
  t.IndexFieldNames = "a";
  ExpectError([&] { t.Open(); }, "no such table: ValuesStr");
  t.TableName = "v";
  t.IndexFieldNames = "a;b";
  ExpectError([&] { t.Open(); }, "no such column: v.b");
  EXPECT_FALSE(t.Active());
}

// Kept rows read in parts (ranges of row ids, each through a connection of its own, in any order) are
// the rows of one scan in its order: row ids far apart, negative and at the ends of their range, texts
// and blobs in every part, a table without row ids and one with a column named rowid (both read whole),
// an empty table. Lookups, values and edits reach rows in every part.
TEST(SqliteTable, ReadInPartsKeepsTheRowsOfOneReadInTheirOrder) {
  QTemporaryDir dir;
  std::string spread = "CREATE TABLE v (k INTEGER, s TEXT, b BLOB);";
  const long long ids[] = {-9223372036854775807LL - 1, -5, -1, 0, 1, 2, 3, 1000, 1001, 77777, 9223372036854775807LL};
  int n = 0;
  for (long long id : ids) {
    spread += "INSERT INTO v (rowid, k, s, b) VALUES (" + std::to_string(id) + "," + std::to_string(n % 4) + ",'t" +
              std::to_string(n) + "',x'0" + std::to_string(n % 10) + "');";
    ++n;
  }
  for (int i = 0; i < 300; ++i)
    spread += "INSERT INTO v (rowid, k, s, b) VALUES (" + std::to_string(5000 + 3 * i) + "," + std::to_string(i % 4) +
              ",'" + std::string(std::size_t(i % 50), 'x') + "',NULL);";
  const struct {
    const char* name;
    std::string sql;
    std::size_t rows;
  } kCases[] = {
      {"spread", spread, 311},
      {"norowid", "CREATE TABLE v (k INTEGER, s TEXT, b BLOB, PRIMARY KEY (k, s)) WITHOUT ROWID;"
                  "INSERT INTO v VALUES (1,'a',NULL),(2,'b',x'01'),(1,'c',NULL),(3,'d',NULL);", 4},
      {"rowidcolumn", "CREATE TABLE v (k INTEGER, s TEXT, b BLOB, rowid INTEGER);"
                      "INSERT INTO v VALUES (1,'a',NULL,900),(2,'b',NULL,-3),(1,'c',NULL,5);", 3},
      {"empty", "CREATE TABLE v (k INTEGER, s TEXT, b BLOB);", 0},
  };
  for (const auto& tc : kCases) {
    SCOPED_TRACE(tc.name);
    const std::string path = MakeDb(dir, tc.name, tc.sql.c_str());
    TSqliteConnection c, other;
    c.Open(path, TSqliteConnection::Access::ReadWrite);
    other.Open(path, TSqliteConnection::Access::ReadOnly);
    const auto open = [&](TSqliteTable& t) {
      t.TableName = "v";
      t.IndexFieldNames = "k";
      t.Prefetch = true;
      t.FieldNames = "s;b";
    };
    TSqliteTable whole(c);
    open(whole);
    whole.Open();
    ASSERT_EQ(whole.KeptRows(), tc.rows);
    for (int parts : {2, 3, 7, 64}) {
      SCOPED_TRACE(parts);
      TSqliteTable t(c);
      open(t);
      t.Prepare();
      ASSERT_TRUE(t.NeedsFill());
      const int made = t.PlanFill(parts);
      EXPECT_LE(made, parts);
      // Parts read last to first, the first twice (as after a failure), through the other connection.
      for (int k = made - 1; k >= 0; --k) t.FillPart(other, k);
      t.FillPart(other, 0);
      t.FinishFill();
      EXPECT_FALSE(t.NeedsFill());
      ASSERT_EQ(t.KeptRows(), whole.KeptRows());
      for (std::size_t r = 0; r < t.KeptRows(); ++r)
        for (int col = 0; col < t.FieldCount(); ++col) {
          ASSERT_EQ(t.Kept(col), whole.Kept(col));
          if (!t.Kept(col)) continue;
          const TSqliteValue a = t.KeptValue(r, col), b = whole.KeptValue(r, col);
          ASSERT_EQ(a.GetKind(), b.GetKind()) << r << " " << col;
          ASSERT_EQ(a.AsString(), b.AsString()) << r << " " << col;
          ASSERT_EQ(a.AsBytes(), b.AsBytes()) << r << " " << col;
        }
      for (std::int64_t k = 0; k < 4; ++k) EXPECT_EQ(t.FindKeptRow({k}), whole.FindKeptRow({k})) << k;
    }
  }
  // An edit reaches a row of a later part: its key is found under the new value, its text read back.
  const std::string path = MakeDb(dir, "edit", spread.c_str());
  TSqliteConnection c;
  c.Open(path, TSqliteConnection::Access::ReadWrite);
  TSqliteTable t(c);
  t.TableName = "v";
  t.IndexFieldNames = "k";
  t.Prefetch = true;
  t.FieldNames = "s;b";
  t.Prepare();
  const int made = t.PlanFill(4);
  ASSERT_EQ(made, 4);
  for (int k = 0; k < made; ++k) t.FillPart(c, k);
  t.FinishFill();
  EXPECT_FALSE(t.FindKey({9}));
  ASSERT_TRUE(t.FindKey({3}));
  EXPECT_EQ(t.FieldByName("s").AsString(), "t3");
  ASSERT_TRUE(t.FindKey({1}));
  c.StartTransaction();
  EXPECT_TRUE(t.UpdateCurrent("k", TSqliteValue::Integer(9)));
  EXPECT_TRUE(t.UpdateCurrent("s", TSqliteValue::Text("moved")));
  c.Commit();
  ASSERT_TRUE(t.FindKey({9}));
  EXPECT_EQ(t.FieldByName("s").AsString(), "moved");
}

// Row-id ranges cover the row ids from the least to the greatest without a gap or an overlap, also at
// the ends of the integer range, and are no more than asked for.
TEST(SqliteTable, RowidRangesCoverTheRowIdsOnce) {
  QTemporaryDir dir;
  const struct {
    const char* name;
    const char* sql;
    long long first, last;
  } kCases[] = {
      {"small", "CREATE TABLE v (a);INSERT INTO v (rowid) VALUES (4),(5),(6);", 4, 6},
      {"ends", "CREATE TABLE v (a);INSERT INTO v (rowid) VALUES (-9223372036854775808),(9223372036854775807);",
       -9223372036854775807LL - 1, 9223372036854775807LL},
      {"one", "CREATE TABLE v (a);INSERT INTO v (rowid) VALUES (-7);", -7, -7},
  };
  for (const auto& tc : kCases) {
    SCOPED_TRACE(tc.name);
    TSqliteConnection c;
    c.Open(MakeDb(dir, tc.name, tc.sql), TSqliteConnection::Access::ReadOnly);
    for (int parts : {1, 2, 3, 5, 8}) {
      const auto ranges = platform::RowidRanges(c, "v", parts);
      ASSERT_FALSE(ranges.empty());
      EXPECT_LE(ranges.size(), std::size_t(parts));
      EXPECT_EQ(ranges.front().first, tc.first);
      EXPECT_EQ(ranges.back().second, tc.last);
      for (std::size_t k = 0; k < ranges.size(); ++k) {
        EXPECT_LE(ranges[k].first, ranges[k].second);
        if (k > 0) {
          EXPECT_EQ(ranges[k].first, ranges[k - 1].second + 1);
        }
      }
    }
  }
  TSqliteConnection c;
  c.Open(MakeDb(dir, "none", "CREATE TABLE v (a);"), TSqliteConnection::Access::ReadOnly);
  EXPECT_TRUE(platform::RowidRanges(c, "v", 4).empty());
}

// The compact row set: a value of every storage class in every column, for widths whose class bytes fill
// part of a word, a whole word or more; rows in several adopted parts; values replaced in place; order.
TEST(SqliteRowSet, KeepsEveryValueOfEveryWidthAcrossPartsAndEdits) {
  using platform::TSqliteRowSet;
  const auto valueOf = [](std::size_t row, int col) {
    switch ((row + std::size_t(col)) % 6) {
      case 0:
        return TSqliteValue();
      case 1:
        return TSqliteValue::Integer(std::int64_t(row) * 1000003 - col - (row % 2 ? 9223372036854775807LL : 0));
      case 2:
        return TSqliteValue::Float(double(row) / 8 - col);
      case 3:
        return TSqliteValue::Text(std::string(row % 11, char('a' + col % 26)));
      case 4:
        return TSqliteValue::Blob(std::string("\0\1", 2) + std::to_string(row));
      default:
        return TSqliteValue::Text("");
    }
  };
  const auto same = [](const TSqliteValue& a, const TSqliteValue& b) {
    return a.GetKind() == b.GetKind() && a.AsInteger() == b.AsInteger() && a.AsBytes() == b.AsBytes() &&
           (a.GetKind() != TSqliteValue::Kind::Float || a.AsFloat() == b.AsFloat());
  };
  for (int columns : {1, 2, 7, 8, 9, 14, 17}) {
    SCOPED_TRACE(columns);
    TSqliteRowSet all;
    all.Reset(columns);
    std::size_t rows = 0;
    for (std::size_t part : {5u, 0u, 1u, 40u}) {
      TSqliteRowSet p;
      p.Reset(columns);
      p.Reserve(part / 2);
      for (std::size_t r = 0; r < part; ++r)
        for (int c = 0; c < columns; ++c) p.Append(valueOf(rows + r, c));
      ASSERT_EQ(p.Rows(), part);
      all.Adopt(std::move(p));
      EXPECT_EQ(p.Rows(), 0u);
      rows += part;
    }
    ASSERT_EQ(all.Rows(), rows);
    for (std::size_t r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        const TSqliteValue want = valueOf(r, c);
        ASSERT_TRUE(same(all.Value(r, c), want)) << r << " " << c;
        ASSERT_EQ(all.Kind(r, c), want.GetKind());
        std::string_view text;
        ASSERT_EQ(all.TextBytes(r, c, text), want.GetKind() == TSqliteValue::Kind::Text);
        if (want.GetKind() == TSqliteValue::Kind::Text) {
          EXPECT_EQ(std::string(text), want.AsBytes());
        }
        std::int64_t n = 0;
        EXPECT_EQ(all.WholeNumber(r, c, n), want.GetKind() == TSqliteValue::Kind::Integer ||
                                                (want.GetKind() == TSqliteValue::Kind::Float &&
                                                 want.AsFloat() == std::trunc(want.AsFloat())));
        EXPECT_EQ(TSqliteRowSet::Compare(all, r, c, all, r, c), 0);
      }
    // Values replaced in the first and the last part; their neighbours stay.
    for (std::size_t r : {std::size_t(0), rows - 1}) {
      all.Set(r, columns - 1, TSqliteValue::Text("replaced"));
      EXPECT_EQ(all.Value(r, columns - 1).AsBytes(), "replaced");
      if (columns > 1) {
        EXPECT_TRUE(same(all.Value(r, columns - 2), valueOf(r, columns - 2)));
      }
    }
    // NULL, then numbers, texts and blobs.
    for (std::size_t r = 6; r < 10; ++r) EXPECT_LT(TSqliteRowSet::Compare(all, r, 0, all, r + 1, 0), 0) << r;
  }
  // Parts of thousands of rows (a block of the part lookup holds 4096): every row found in its part,
  // however the parts fall across the blocks.
  TSqliteRowSet big;
  big.Reset(2);
  std::size_t total = 0;
  for (std::size_t part : {5000u, 3u, 4096u, 1u, 9000u}) {
    TSqliteRowSet p;
    p.Reset(2);
    for (std::size_t r = 0; r < part; ++r) {
      p.Append(TSqliteValue::Integer(std::int64_t(total + r)));
      p.Append(TSqliteValue::Text(std::to_string(total + r)));
    }
    big.Adopt(std::move(p));
    total += part;
  }
  ASSERT_EQ(big.Rows(), total);
  for (std::size_t r = 0; r < total; ++r) {
    std::int64_t n = -1;
    std::string_view text;
    ASSERT_TRUE(big.WholeNumber(r, 0, n) && n == std::int64_t(r)) << r;
    ASSERT_TRUE(big.TextBytes(r, 1, text) && text == std::to_string(r)) << r;
  }
  // A column kept in the fewest bytes widens as wider words come (0, 1, 2, 4, 8 bytes), keeps one class
  // for all cells until another comes, and keeps texts on both sides of the pool's block size and far
  // longer, and texts met again: every earlier cell reads back unchanged after each change, and a value
  // set in place widens its column as well.
  const std::vector<TSqliteValue> growing = {
      TSqliteValue::Integer(0),
      TSqliteValue::Integer(-1),
      TSqliteValue::Integer(127),
      TSqliteValue::Integer(-129),
      TSqliteValue::Integer(32767),
      TSqliteValue::Integer(40000),
      TSqliteValue::Integer(-8388608),
      TSqliteValue::Integer(8388607),
      TSqliteValue::Integer(-32769),
      TSqliteValue::Integer(8388608),
      TSqliteValue::Integer(-8388609),
      TSqliteValue::Integer(-2147483648LL),
      TSqliteValue::Integer(2147483648LL),
      TSqliteValue::Integer(-9223372036854775807LL - 1),
      TSqliteValue(),
      TSqliteValue::Float(-0.0),
      TSqliteValue::Float(0.5),
      TSqliteValue::Text(std::string(65531, 'a')),  // with its length, one block exactly
      TSqliteValue::Text("b"),
      TSqliteValue::Text(std::string(65532, 'c')),  // a byte more than a block
      TSqliteValue::Blob(std::string(200000, '\0')),
      TSqliteValue::Text(""),
      TSqliteValue::Blob("b"),  // the bytes of a text met before, as a blob
      TSqliteValue::Text("b"),
      TSqliteValue::Integer(5),
  };
  TSqliteRowSet widening;
  widening.Reset(2);
  for (std::size_t r = 0; r < growing.size(); ++r) {
    widening.Append(growing[r]);
    widening.Append(TSqliteValue());
    for (std::size_t k = 0; k <= r; ++k) {
      ASSERT_TRUE(same(widening.Value(k, 0), growing[k])) << r << " " << k;
      ASSERT_EQ(widening.Kind(k, 1), TSqliteValue::Kind::Null) << r << " " << k;
    }
  }
  widening.Set(1, 1, TSqliteValue::Integer(1LL << 40));
  EXPECT_EQ(widening.Value(1, 1).AsInteger(), 1LL << 40);
  EXPECT_EQ(widening.Kind(0, 1), TSqliteValue::Kind::Null);
  EXPECT_EQ(widening.Kind(2, 1), TSqliteValue::Kind::Null);
  for (std::size_t k = 0; k < growing.size(); ++k) ASSERT_TRUE(same(widening.Value(k, 0), growing[k])) << k;
  // Runs by a fixed step (row ids) and constant codes keep nothing per cell until a word leaves them: a
  // run left by an appended word, a constant left by a word set in place, a run down to the least
  // integer and on past it (the words wrap as SQLite's never do, but read back).
  TSqliteRowSet runs;
  runs.Reset(3);
  const auto runWord = [](std::size_t r, int col) -> std::int64_t {
    if (col == 0) return r < 50 ? 1000 + std::int64_t(r) : 7;
    if (col == 1) return 5;
    return std::int64_t(std::uint64_t(std::numeric_limits<std::int64_t>::min()) + 3 - r);
  };
  for (std::size_t r = 0; r < 60; ++r)
    for (int c = 0; c < 3; ++c) runs.Append(TSqliteValue::Integer(runWord(r, c)));
  runs.Set(30, 1, TSqliteValue::Integer(-6));
  for (std::size_t r = 0; r < 60; ++r)
    for (int c = 0; c < 3; ++c) {
      std::int64_t n = 0;
      ASSERT_TRUE(runs.WholeNumber(r, c, n)) << r << " " << c;
      EXPECT_EQ(n, r == 30 && c == 1 ? -6 : runWord(r, c)) << r << " " << c;
    }
  // A row begun is not counted until it is whole.
  TSqliteRowSet part;
  part.Reset(3);
  part.Append(TSqliteValue::Integer(1));
  part.Append(TSqliteValue::Text("x"));
  EXPECT_EQ(part.Rows(), 0u);
  part.Append(TSqliteValue());
  EXPECT_EQ(part.Rows(), 1u);
  EXPECT_EQ(part.Value(0, 1).AsBytes(), "x");
}

// Cells appended from a statement's row: whole rows, rows made of pieces, and pieces that reach before or
// past the statement's columns (read as NULL), of every storage class: each reads back as the statement
// gave it.
TEST(SqliteRowSet, AppendsWholeRowsAndPiecesOfAStatementsRow) {
  using platform::TSqliteRowSet;
  QTemporaryDir dir;
  const std::string path = MakeDb(dir, "append",
                                  "CREATE TABLE v (a, b, c);"
                                  "INSERT INTO v VALUES (1, 'x', NULL), (2.5, x'0001', 'x'), (NULL, 300, -70000),"
                                  "(9000000, '', 1e300), (-8388609, 'x', 8388607), (4, 5, 6);");
  TSqliteConnection c;
  c.Open(path, TSqliteConnection::Access::ReadOnly);
  platform::TSqliteStatement st(c, "SELECT a, b, c FROM v ORDER BY rowid");
  TSqliteRowSet whole, pieces, shifted;
  whole.Reset(3);
  pieces.Reset(3);
  shifted.Reset(3);
  std::vector<std::vector<TSqliteValue>> want;
  for (int r = 0; st.Step(); ++r) {
    const TSqliteValue a = st.Column(0), b = st.Column(1), cc = st.Column(2);
    st.AppendTo(whole, 0, 3);
    if (r % 2) {
      st.AppendTo(pieces, 0, 1);
      st.AppendTo(pieces, 1, 2);
    } else {
      st.AppendTo(pieces, -1, 1);  // before the first column: NULL
      st.AppendTo(pieces, 1, 1);
      st.AppendTo(pieces, 2, 1);
    }
    st.AppendTo(shifted, 1, 3);  // a whole row's count, its last cell past the statement's columns
    want.push_back({a, b, cc, r % 2 ? a : TSqliteValue()});
  }
  ASSERT_EQ(want.size(), 6u);
  const auto same = [](const TSqliteValue& x, const TSqliteValue& y) {
    return x.GetKind() == y.GetKind() && x.AsString() == y.AsString() && x.AsBytes() == y.AsBytes();
  };
  for (const TSqliteRowSet* set : {&whole, &pieces, &shifted}) ASSERT_EQ(set->Rows(), want.size());
  for (std::size_t r = 0; r < want.size(); ++r) {
    const auto& w = want[r];
    for (int col = 0; col < 3; ++col) EXPECT_TRUE(same(whole.Value(r, col), w[std::size_t(col)])) << r << " " << col;
    EXPECT_TRUE(same(pieces.Value(r, 0), w[3])) << r;
    EXPECT_TRUE(same(pieces.Value(r, 1), w[1])) << r;
    EXPECT_TRUE(same(pieces.Value(r, 2), w[2])) << r;
    EXPECT_TRUE(same(shifted.Value(r, 0), w[1])) << r;
    EXPECT_TRUE(same(shifted.Value(r, 1), w[2])) << r;
    EXPECT_EQ(shifted.Kind(r, 2), TSqliteValue::Kind::Null) << r;
  }
}
