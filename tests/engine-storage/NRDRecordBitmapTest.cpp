// Record bitmap: the RecNo table for visible and hidden records, finding, growing, index-based
// bitmaps and their positions.
#include <gtest/gtest.h>

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/records/NRDRecordBitmap.h"
#include "tests/engine-foundation/EngineTestUtil.h"
#include "tests/engine-storage/StorageFakes.h"

using namespace nrd;
using enginetest::CodeOf;
using namespace storagetest;

namespace {

// Only PageNo is set, and the bitmap tests read it as the bit number.
TNRDPageItemID Rec(std::int32_t bit) {
  TNRDPageItemID id;
  id.PageNo = bit;
  return id;
}

// An index position that is simply a bit number.
class BitPosition : public TNRDIndexPosition {
 public:
  // Maps an index position straight to a bit number, so each test can pick the bit a position
  // lands on.
  explicit BitPosition(std::int64_t bit = 0) : bit(bit) {}
  std::int64_t GetBitmapRecNoByIndexPosition(std::int32_t maxEntriesPerPage) const override {
    // Fails the test if the bitmap passes any entries-per-page value other than 10 for the fake
    // table.
    EXPECT_EQ(maxEntriesPerPage, 10);
    return bit;
  }
  // Stores the bit the bitmap hands back, so results of GetIndexPosByRecNo and FindRecord can be
  // read from bit.
  void FillItemsByBitmapRecNo(std::int64_t bitNo, std::int32_t) override { bit = bitNo; }
  std::int64_t bit;
};

// The members are declared in this order so that db exists before the table is built on it, and
// the table before the bitmap is built on the table.
struct Fixture {
  Fixture() : table(new FakeTable(&db)), bitmap(table) {}
  FakeDatabase db;
  FakeTable* table;
  TNRDRecordBitmap bitmap;
};

TEST(NRDRecordBitmap, RecNoTableForVisibleAndHiddenRecords) {
  Fixture f;
  // Bits 0, 3 and 4 are shown, so the size is the highest bit plus one (5) and three records are
  // visible.
  for (int bit : {0, 3, 4}) f.bitmap.ShowRecord(Rec(bit));
  EXPECT_EQ(f.bitmap.Size(), 5);
  EXPECT_EQ(f.bitmap.RecordCount(), 3);
  // bit -> RecNo: a hidden record gets the number of the next visible one.
  const std::pair<int, std::int64_t> recNos[] = {{0, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 3}, {5, -1}, {100, -1}, {-1, -1}};
  // Example: bit 2 is hidden, so it takes the RecNo of bit 3, which is 2. Bits at or past the size
  // (5, 100) and negative bits give -1.
  for (auto [bit, recNo] : recNos) EXPECT_EQ(f.bitmap.GetRecNoByRecordID(Rec(bit)), recNo) << bit;
  const std::pair<std::int64_t, int> records[] = {{1, 0}, {2, 3}, {3, 4}};
  for (auto [recNo, bit] : records) EXPECT_EQ(f.bitmap.GetRecordIDByRecNo(recNo).PageNo, bit) << recNo;
  // RecNos run from 1 to the visible count, so 4 (above the count of 3) and 0 raise the same error
  // code.
  EXPECT_EQ(CodeOf([&] { f.bitmap.GetRecordIDByRecNo(4); }), 10428);
  EXPECT_EQ(CodeOf([&] { f.bitmap.GetRecordIDByRecNo(0); }), 10428);
  EXPECT_TRUE(f.bitmap.IsRecordVisible(Rec(3)));
  EXPECT_FALSE(f.bitmap.IsRecordVisible(Rec(2)));
  EXPECT_FALSE(f.bitmap.IsRecordVisible(Rec(5)));
}

TEST(NRDRecordBitmap, FindingGrowingAndClearing) {
  Fixture f;
  for (int bit : {0, 3, 4}) f.bitmap.ShowRecord(Rec(bit));
  TNRDPageItemID found;
  struct Case {
    bool restart, forward;
    int from;
    int expected;  // -1: nothing
  } table[] = {{false, true, 4, -1}, {false, false, 4, 3}, {true, false, 4, 4}, {true, true, 4, 0},
               {false, true, 0, 3},  {false, false, 0, -1}, {false, true, 1, 3}, {false, false, 9, 4}};
  for (const Case& c : table) {
    SCOPED_TRACE(testing::Message() << c.restart << c.forward << c.from);
    // found is reused across cases and is checked only when the search reports success.
    const bool ok = f.bitmap.FindRecord(c.restart, c.forward, Rec(c.from), found);
    EXPECT_EQ(ok, c.expected != -1);
    if (ok) {
      EXPECT_EQ(found.PageNo, c.expected);
    }
  }
  // Showing beyond the size grows it with clear bits between.
  f.bitmap.ShowRecord(Rec(20));
  EXPECT_EQ(f.bitmap.Size(), 21);
  EXPECT_EQ(f.bitmap.RecordCount(), 4);
  EXPECT_FALSE(f.bitmap.IsRecordVisible(Rec(19)));
  f.bitmap.HideRecord(Rec(3));
  // With bit 3 hidden, bit 4 moves down from RecNo 3 to RecNo 2.
  EXPECT_EQ(f.bitmap.GetRecNoByRecordID(Rec(4)), 2);
  f.bitmap.HideRecord(Rec(30));  // hiding beyond the size grows too, with nothing visible
  EXPECT_EQ(f.bitmap.Size(), 31);
  EXPECT_EQ(f.bitmap.RecordCount(), 3);
  // A negative bit raises an error here, whereas GetRecNoByRecordID just returns -1 for one.
  EXPECT_EQ(CodeOf([&] { f.bitmap.ShowRecord(Rec(-3)); }), 10395);
  f.bitmap.SetAllBits();
  // Every bit up to the current size of 31 becomes visible.
  EXPECT_EQ(f.bitmap.RecordCount(), 31);
  f.bitmap.FActive = true;
  f.bitmap.Clear();
  EXPECT_FALSE(f.bitmap.FActive);
  EXPECT_EQ(f.bitmap.Size(), 0);
  EXPECT_EQ(CodeOf([] { TNRDRecordBitmap b(nullptr); }), 10425);
}

TEST(NRDRecordBitmap, OutdatedFollowsTheTableState) {
  Fixture f;
  // Outdated compares the bitmap's FTableState with the table records' state. Copying the table's
  // state makes the bitmap current, and any Add moves the table's state on again.
  EXPECT_TRUE(f.bitmap.Outdated());  // -1 at creation
  f.bitmap.FTableState = f.table->Records().FTableState;
  EXPECT_FALSE(f.bitmap.Outdated());
  f.table->Records().Add(1, {});
  EXPECT_TRUE(f.bitmap.Outdated());
}

TEST(NRDRecordBitmap, IndexBasedPositions) {
  Fixture f;
  IndexJournal journal;
  TNRDFieldDefs fields;
  DefineFields(fields, {{"A", aftInteger, 0}});
  f.table->InitFieldManager(fields);
  f.table->IndexManager().FIndexCreator = StubCreator(journal);
  TNRDIndexDefs indexes;
  indexes.AddCreated()->AssignByNames({"A"}, {""}, {""});
  f.table->InitIndexManager(indexes);
  const std::int32_t indexID = f.table->IndexManager().FIndexDefs.GetIndexDef(0)->FObjectID;
  f.bitmap.FIndexBased = true;
  // Bits 2, 5 and 6 are shown, so they take RecNos 1, 2 and 3.
  for (int bit : {2, 5, 6}) f.bitmap.ShowRecord(indexID, BitPosition(bit));
  EXPECT_EQ(f.bitmap.GetRecNoByIndexPos(indexID, BitPosition(5)), 2);
  // Position 3 is hidden, so it resolves to the next visible bit (5), which has RecNo 2.
  EXPECT_EQ(f.bitmap.GetRecNoByIndexPos(indexID, BitPosition(3)), 2);
  EXPECT_TRUE(f.bitmap.IsRecordVisible(indexID, BitPosition(6)));
  BitPosition pos;
  f.bitmap.GetIndexPosByRecNo(indexID, 3, pos);
  EXPECT_EQ(pos.bit, 6);
  // The same object serves as both start and result: searching backward from bit 6 writes 5 into
  // it.
  EXPECT_TRUE(f.bitmap.FindRecord(false, false, &pos, pos, indexID));
  EXPECT_EQ(pos.bit, 5);
  // With restart set, a null start is accepted, and the first visible bit (2) is returned.
  EXPECT_TRUE(f.bitmap.FindRecord(true, true, nullptr, pos, indexID));
  EXPECT_EQ(pos.bit, 2);
  f.bitmap.HideRecord(indexID, BitPosition(2));
  EXPECT_EQ(f.bitmap.RecordCount(), 2);
  // Showing or hiding by record ID cannot place the record in index order: the bitmap empties.
  f.bitmap.FActive = true;
  f.bitmap.ShowRecord(Rec(1));
  EXPECT_FALSE(f.bitmap.FActive);
  EXPECT_EQ(f.bitmap.Size(), 0);
}

}  // namespace
