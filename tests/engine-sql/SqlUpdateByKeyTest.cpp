// UPDATE and DELETE gather the rows of their WHERE before changing any. A filtered view of a table
// in physical order is gathered at once (one search fills a bitmap, the records are then read in
// record order); it must give what stepping through the view gives. And an UPDATE that changes the
// key its WHERE reads through the index (rows moving across leaves, leaves splitting) changes every
// matching row exactly once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/tables/NRDCursor.h"
#include "tests/engine-sql/SqlStatementsFixture.h"

namespace {

using namespace nrd;

class SqlUpdateByKey : public SqlStatements {
 protected:
  static constexpr int kRows = 3000;

  // p: id 0 .. kRows-1 without the ids i % 7 == 3 (deleted, so that record positions have gaps),
  // k = (id * 37) % kRows (indexed), u = id % 100 (not indexed), name "n<id mod 50>".
  void CreateTable() {
    ASSERT_EQ(Exec("CREATE TABLE p (id INTEGER NOT NULL, k INTEGER, u INTEGER, name VARCHAR(12), PRIMARY KEY (id))"),
              "rows 0");
    ASSERT_EQ(Exec("CREATE INDEX ByK ON p (k)"), "rows 0");
    db_->StartTransaction();
    {
      auto p = Table("p");
      p->Open();
      for (int i = 0; i < kRows; ++i) {
        p->Append();
        p->FieldByName("id").SetAsInteger(i);
        p->FieldByName("k").SetAsInteger(K(i));
        p->FieldByName("u").SetAsInteger(i % 100);
        p->FieldByName("name").SetAsString("n" + std::to_string(i % 50));
        p->Post();
      }
      for (p->First(); !p->Eof();) {
        if (p->FieldByName("id").AsInteger() % 7 == 3) p->Delete();
        else p->Next();
      }
    }
    db_->Commit();
  }
  static int K(int id) { return (id * 37) % kRows; }
  static bool Kept(int id) { return id % 7 != 3; }

  struct Read {
    std::vector<TNRDPageItemID> ids;
    std::vector<std::vector<std::uint8_t>> records;
  };
  // The view's records as the cursor reads them at once (`atOnce`) or as the base steps.
  static Read ReadView(TNRDCursor& cursor, bool atOnce) {
    Read out;
    void* buffer = cursor.AllocateRecordBuffer();
    std::memset(buffer, 0, static_cast<std::size_t>(cursor.RecordBufferSize()));
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    auto take = [&](const TNRDPageItemID& id) {
      out.ids.push_back(id);
      out.records.emplace_back(bytes, bytes + cursor.RecordBufferSize());
      return true;
    };
    if (atOnce) cursor.ReadViewRecords(buffer, take);
    else cursor.TNRDCursor::ReadViewRecords(buffer, take);
    cursor.FreeRecordBuffer(buffer);
    return out;
  }
  std::string One(const std::string& sql) {
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    q.SetSQL(sql);
    q.Open();
    std::string out;
    for (q.First(); !q.Eof(); q.Next())
      for (int i = 0; i < q.FieldCount(); ++i) out += (i > 0 ? "|" : "") + q.Fields(i).AsString();
    return out;
  }
};

TEST_F(SqlUpdateByKey, AFilteredViewReadAtOnceGivesWhatSteppingGives) {
  CreateTable();
  struct Case {
    const char* filter;
    std::function<bool(int id)> expected;  // over the kept ids
  };
  const Case cases[] = {
      {"k > 2500", [](int id) { return K(id) > 2500; }},                              // a range of the index
      {"k >= 100 AND k < 140", [](int id) { return K(id) >= 100 && K(id) < 140; }},  // both bounds
      {"k = 74", [](int id) { return K(id) == 74; }},                                // one key
      {"id > 2900", [](int id) { return id > 2900; }},                               // the primary key
      {"u < 3", [](int id) { return id % 100 < 3; }},                                // no index: a scan
      {"k < 500 AND u = 7", [](int id) { return K(id) < 500 && id % 100 == 7; }},    // index and test
      {"k < 50 OR u = 99", [](int id) { return K(id) < 50 || id % 100 == 99; }},
      {"k > 5000", [](int) { return false; }},                                       // nothing
      {"k >= 0", [](int) { return true; }},                                          // everything
  };
  for (const Case& c : cases) {
    auto p = Table("p");
    p->SetFilter(c.filter);
    p->SetFiltered(true);
    p->Open();
    TNRDCursor& cursor = *p->Cursor();
    const Read atOnce = ReadView(cursor, true);
    const Read stepped = ReadView(cursor, false);
    std::size_t expected = 0;
    for (int id = 0; id < kRows; ++id) expected += Kept(id) && c.expected(id) ? 1 : 0;
    EXPECT_EQ(atOnce.ids.size(), expected) << c.filter;
    EXPECT_EQ(atOnce.ids, stepped.ids) << c.filter;
    EXPECT_TRUE(atOnce.records == stepped.records) << c.filter;
    // With a filter handler besides, which the search calls for each record it would give.
    p->SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName("id").AsInteger() % 2 == 0; });
    const Read handledAtOnce = ReadView(cursor, true);
    const Read handledStepped = ReadView(cursor, false);
    EXPECT_EQ(handledAtOnce.ids, handledStepped.ids) << c.filter << " with a handler";
    EXPECT_LE(handledAtOnce.ids.size(), atOnce.ids.size()) << c.filter;
  }
}

// The WHERE reads k through its index and the SET changes k: rows leave the range and land
// elsewhere in the index (past its end, or in the middle, among other keys), leaves fill and
// split. Each matching row must change once, and the index must still find every row by its new key.
TEST_F(SqlUpdateByKey, AnUpdateOfTheKeyItsWhereReadsChangesEachRowOnce) {
  CreateTable();
  int kept = 0, high = 0, low = 0, fromThousand = 0;
  for (int id = 0; id < kRows; ++id) {
    if (!Kept(id)) continue;
    ++kept;
    if (id >= 1000) ++fromThousand;
    if (K(id) > 1000) ++high;
    if (K(id) >= 100 && K(id) < 900) ++low;
  }
  // Onward, past every key the scan has yet to see.
  EXPECT_EQ(Exec("UPDATE p SET k = k + 10000 WHERE k > 1000"), "rows " + std::to_string(high));
  EXPECT_EQ(One("SELECT COUNT(*) FROM p WHERE k > 10000"), std::to_string(high));
  EXPECT_EQ(One("SELECT COUNT(*) FROM p WHERE k > 1000 AND k <= 10000"), "0");
  // Back into the middle of the range, in the reverse order, onto keys other rows hold.
  EXPECT_EQ(Exec("UPDATE p SET k = 1000 - k WHERE k >= 100 AND k < 900"), "rows " + std::to_string(low));
  long long expectedSum = 0;
  for (int id = 0; id < kRows; ++id) {
    if (!Kept(id)) continue;
    int k = K(id);
    if (k > 1000) k += 10000;
    else if (k >= 100 && k < 900) k = 1000 - k;
    expectedSum += k;
  }
  EXPECT_EQ(One("SELECT COUNT(*), SUM(k) FROM p"), std::to_string(kept) + "|" + std::to_string(expectedSum));
  // Every row is found through the index by its new key, and only there.
  for (int id : {0, 1, 2, 4, 100, 1234, 2999}) {
    if (!Kept(id)) continue;
    int k = K(id);
    if (k > 1000) k += 10000;
    else if (k >= 100 && k < 900) k = 1000 - k;
    EXPECT_EQ(One("SELECT id FROM p WHERE k = " + std::to_string(k) + " AND id = " + std::to_string(id)),
              std::to_string(id));
  }
  // The primary key changed for a range of it, onto free keys and back (2999 was deleted).
  EXPECT_EQ(Exec("UPDATE p SET id = id + 100000 WHERE id >= 1000"), "rows " + std::to_string(fromThousand));
  EXPECT_EQ(Exec("UPDATE p SET id = id - 100000 WHERE id >= 100000"), "rows " + std::to_string(fromThousand));
  EXPECT_EQ(One("SELECT COUNT(*), MIN(id), MAX(id), SUM(k) FROM p"),
            std::to_string(kept) + "|0|2998|" + std::to_string(expectedSum));
}

}  // namespace
