// The memory engine: slots and the deleted-slot bitmap, record numbers after deletes, navigation,
// BLOB blocks and their release, and the memory page manager.
#include <gtest/gtest.h>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDStreams.h"
#include "engine/storage/database/NRDMemoryEngine.h"
#include "tests/engine-storage/TestCursor.h"
#include "tests/engine-foundation/EngineTestUtil.h"
#include "tests/engine-storage/EngineTestTables.h"

using namespace nrd;
using enginetest::ExpectNRD;
using namespace enginetest_tables;

namespace {

// The members are built in order, so TableCursor finds or creates the "PEOPLE" table data on db
// before the constructor body connects the session; the destructor disconnects first, and only
// then do the cursor, session and database go.
struct MemoryFixture {
  TNRDMemoryDatabaseData db;
  TestSession session;
  TableCursor t{db, session, "PEOPLE"};
  MemoryFixture() { db.ConnectSession(&session); }
  ~MemoryFixture() { db.DisconnectSession(&session); }
};

// Sixteen inserts fill slots 0 to 15 with id equal to slot; deleting slots 0 to 8 leaves seven
// live records in slots 9 to 15, so record number n maps to slot 8 + n, e.g. 3 to 11.
TEST(MemoryEngine, RecordNumbersAfterDeletesSkipDeletedSlots) {
  MemoryFixture f;
  f.t.Create(false);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(f.t.Insert(i));
  auto& rm = static_cast<TNRDMemoryTableData*>(f.t.table)->MemoryRecords();
  EXPECT_EQ(f.t.table->InternalGetRecordCount(&f.t.cursor), 16);
  f.t.table->InternalSetRecNo(&f.t.cursor, 5);
  EXPECT_EQ(f.t.cursor.CurrentRecordID.PageNo, 4);  // nothing deleted yet: slot = number - 1
  for (int s = 0; s <= 8; ++s) {
    f.t.cursor.CurrentRecordID = TNRDPageItemID{s, 0};
    ASSERT_TRUE(f.t.table->DeleteRecord(&f.t.cursor));
  }
  EXPECT_EQ(rm.FirstRecordID(), 9);
  struct Case { std::int64_t recNo, slot; } cases[] = {{1, 9}, {3, 11}, {7, 15}};
  for (const Case& c : cases) {
    f.t.table->InternalSetRecNo(&f.t.cursor, c.recNo);
    EXPECT_EQ(f.t.cursor.CurrentRecordID.PageNo, c.slot) << c.recNo;
    EXPECT_EQ(f.t.table->InternalGetRecNo(&f.t.cursor), c.recNo);
  }
  // Out of range: the cursor does not move.
  f.t.table->InternalSetRecNo(&f.t.cursor, 8);
  EXPECT_EQ(f.t.cursor.CurrentRecordID.PageNo, 15);
  // The ids equal the slots because Insert(i) wrote id i into slot i.
  EXPECT_EQ(f.t.ScanIds(), (std::vector<std::int32_t>{9, 10, 11, 12, 13, 14, 15}));
}

TEST(MemoryEngine, LastRecordMovesBackAndAnEmptyTableRestartsAtSlotZero) {
  MemoryFixture f;
  f.t.Create(false);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(f.t.Insert(i));
  auto& rm = static_cast<TNRDMemoryTableData*>(f.t.table)->MemoryRecords();
  // Deleting 3 and 2 leaves the last slot at 4; deleting 4 then moves it back past both to slot 1.
  for (int s : {3, 2, 4}) {
    f.t.cursor.CurrentRecordID = TNRDPageItemID{s, 0};
    ASSERT_TRUE(f.t.table->DeleteRecord(&f.t.cursor));
  }
  EXPECT_EQ(rm.LastRecordID(), 1);  // back over the deleted slots 3 and 2
  // The cursor stands on a neighbour after the delete.
  EXPECT_EQ(f.t.cursor.CurrentRecordID.PageNo, 1);
  f.t.cursor.CurrentRecordID = TNRDPageItemID{3, 0};
  EXPECT_FALSE(f.t.table->DeleteRecord(&f.t.cursor));  // already deleted
  // New records go after the last live slot; deleted slots below are not reused.
  ASSERT_TRUE(f.t.Insert(50));
  EXPECT_EQ(f.t.cursor.CurrentRecordID.PageNo, 2);
  // These are the three live slots left, so the table becomes empty.
  for (int s : {0, 1, 2}) {
    f.t.cursor.CurrentRecordID = TNRDPageItemID{s, 0};
    ASSERT_TRUE(f.t.table->DeleteRecord(&f.t.cursor));
  }
  EXPECT_TRUE(f.t.cursor.FirstPosition);  // nothing left to stand on
  EXPECT_EQ(rm.FRecordCount, 0);
  ASSERT_TRUE(f.t.Insert(60));
  EXPECT_EQ(f.t.cursor.CurrentRecordID.PageNo, 0);
  EXPECT_EQ(f.t.ScanIds(), (std::vector<std::int32_t>{60}));
}

TEST(MemoryEngine, NavigationAndUpdates) {
  MemoryFixture f;
  f.t.Create(false);
  EXPECT_EQ(f.t.Read(grmNext), grrEOF);
  for (int i = 0; i < 2500; ++i) ASSERT_TRUE(f.t.Insert(i));  // grows past the 1000-slot steps
  // With LastPosition set, grmPrior reads the final slot, 2499.
  f.t.cursor.FirstPosition = false;
  f.t.cursor.LastPosition = true;
  ASSERT_EQ(f.t.Read(grmPrior), grrOK);
  EXPECT_EQ(f.t.Id(), 2499);
  EXPECT_EQ(f.t.Read(grmNext), grrEOF);
  f.t.cursor.CurrentRecordID = TNRDPageItemID{0, 0};
  EXPECT_EQ(f.t.Read(grmPrior), grrBOF);
  // Read clears the position flags for grmCurrent, so only the record ID chooses the record.
  f.t.cursor.CurrentRecordID = TNRDPageItemID{1000, 0};
  ASSERT_EQ(f.t.Read(grmCurrent), grrOK);
  f.t.Fill(-7, "changed");
  ASSERT_TRUE(f.t.table->UpdateRecord(&f.t.cursor));
  // Zeroing the buffer makes the second read prove the id came back from the table, not from the
  // buffer left by Fill.
  std::memset(f.t.Rec(), 0, f.t.size);
  ASSERT_EQ(f.t.Read(grmCurrent), grrOK);
  EXPECT_EQ(f.t.Id(), -7);
  // Slot 5000 lies past the 2500 inserted slots, so both the read and the update fail.
  f.t.cursor.CurrentRecordID = TNRDPageItemID{5000, 0};
  EXPECT_EQ(f.t.Read(grmCurrent), grrError);
  EXPECT_FALSE(f.t.table->UpdateRecord(&f.t.cursor));
  auto& rm = f.t.table->RecordManager();
  EXPECT_EQ(rm.GetApproximateRecNo(0, TNRDPageItemID{0, 0}), 1);
  EXPECT_EQ(rm.GetApproximateRecNo(0, TNRDPageItemID{9999, 0}), -1);
}

TEST(MemoryEngine, BlobValuesAreBlocksFreedWithTheirRecords) {
  // The count is taken before the fixture exists, so the check at the end covers every block the
  // test allocated, including those of the dropped database.
  const std::size_t before = GlobalMemoryManager().LiveBlockCount();
  {
    MemoryFixture f;
    f.t.Create(true);
    const std::vector<std::size_t> sizes = {1, 100, 5000, 300000};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      f.t.Fill(static_cast<int>(i), "b");
      // SetBlob writes the value into the record buffer before InsertRecord stores it, one record
      // per size from 1 to 300000 bytes.
      f.t.SetBlob(Pattern(sizes[i], static_cast<unsigned>(i)));
      TNRDCursor* c = &f.t.cursor;
      ASSERT_TRUE(f.t.table->InsertRecord(c));
    }
    // Reading from the first position returns the records in insert order, so index i matches
    // Pattern(sizes[i], i).
    f.t.cursor.FirstPosition = true;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      ASSERT_EQ(f.t.Read(grmNext), grrOK);
      EXPECT_EQ(f.t.GetBlob(), Pattern(sizes[i], static_cast<unsigned>(i))) << sizes[i];
    }
    // Replacing a value frees the old block; an empty value makes the field NULL.
    f.t.SetBlob("replaced");
    EXPECT_EQ(f.t.GetBlob(), "replaced");
    f.t.SetBlob("");
    EXPECT_EQ(f.t.GetBlob(), "<null>");
    // Only this update stores the NULL value in the table's copy of slot 3.
    ASSERT_TRUE(f.t.table->UpdateRecord(&f.t.cursor));
    // Deleting a record frees its blocks; emptying frees the rest.
    f.t.cursor.CurrentRecordID = TNRDPageItemID{0, 0};
    ASSERT_TRUE(f.t.table->DeleteRecord(&f.t.cursor));
    EXPECT_EQ(f.t.table->Handles().LiveCount(), 2u);  // records 1 and 2; record 3 is NULL now
    f.t.table->EmptyTable(&f.t.cursor);
    EXPECT_EQ(f.t.table->Handles().LiveCount(), 0u);
    EXPECT_EQ(f.t.table->InternalGetRecordCount(&f.t.cursor), 0);
    // Blocks of a table dropped with its database are freed too.
    f.t.Fill(9, "x");
    f.t.SetBlob("left behind");
    TNRDCursor* c = &f.t.cursor;
    ASSERT_TRUE(f.t.table->InsertRecord(c));
    // The table is closed but not deleted; its block for "left behind" is freed only when the
    // fixture's database goes.
    f.t.table->CloseTable(&f.t.cursor);
  }
  EXPECT_EQ(GlobalMemoryManager().LiveBlockCount(), before);
}

TEST(MemoryEngine, TablesObjectIdsAndErrors) {
  MemoryFixture f;
  TNRDCursor* none = nullptr;
  ExpectNRD([&] { f.t.table->InsertRecord(none); }, 10010);
  TNRDFieldDefs empty;
  ExpectNRD([&] { f.t.table->CreateTable(&f.t.cursor, empty, TNRDIndexDefs(), TNRDConstraintDefs()); }, 10025);
  // Constructing the record manager with these arguments throws before any table exists.
  ExpectNRD([] { TNRDMemoryRecordManager rm(0, 10); }, 10011);
  f.t.Create(false);
  EXPECT_EQ(f.db.FDatabaseName, "MEMORY");
  EXPECT_EQ(f.session.SessionID(), 0);
  EXPECT_GT(f.db.GetNewObjectId(), f.t.table->FieldManager().FFieldDefs.GetFieldDef(1)->FObjectID);
  // The lookup ignores case: the table was made as "PEOPLE".
  EXPECT_TRUE(f.db.TableExists("people"));
  // Another cursor keeps the table: deleting it fails; in design mode the object stays.
  TTestCursor other;
  other.FSession = &f.session;
  f.t.table->OpenTable(&other);
  ExpectNRD([&] { f.t.table->DeleteTable(&f.t.cursor, false); }, 20017);
  f.t.table->DeleteTable(&f.t.cursor, true);
  EXPECT_TRUE(f.db.TableExists("PEOPLE"));
  f.t.table->CloseTable(&other);
  f.t.table->CloseTable(&f.t.cursor);
  // With both cursors closed, the delete removes the table object.
  f.t.table->DeleteTable(&f.t.cursor, false);
  EXPECT_FALSE(f.db.TableExists("PEOPLE"));
}

TEST(MemoryPageManager, ReusesFreedNumbersAndRoundTripsThroughAStream) {
  TNRDMemoryPageManager pm;
  std::vector<std::int32_t> numbers;
  // Pages get numbers 0 to 59 in order, and each keeps i + 1 in its first byte as a marker.
  for (int i = 0; i < 60; ++i) {
    TNRDPage* p = pm.AddPage(0, 12);
    numbers.push_back(p->PageNo());
    p->PageData()[0] = static_cast<std::uint8_t>(i + 1);
    pm.PutPage(p);
  }
  pm.ApplyChanges(0);
  EXPECT_EQ(numbers.front(), 0);
  EXPECT_EQ(numbers.back(), 59);
  EXPECT_EQ(pm.GetPageCount(), 60);
  pm.RemovePage(0, 7);
  pm.ApplyChanges(0);
  // The freed number comes back with zeroed data, not the old marker 8.
  TNRDPage* again = pm.AddPage(0, 12);
  EXPECT_EQ(again->PageNo(), 7);  // the lowest free number
  EXPECT_EQ(again->PageData()[0], 0);
  again->PageData()[0] = 99;
  pm.PutPage(again);
  pm.ApplyChanges(0);
  // Page 200 was never allocated.
  ExpectNRD([&] { pm.GetPage(0, 200, 12); }, 10392);

  TNRDMemoryStream stream;
  pm.SaveToStream(stream);
  TNRDMemoryPageManager copy;
  stream.SetPosition(0);
  copy.LoadFromStream(stream);
  EXPECT_EQ(copy.GetPageCount(), 60);
  EXPECT_EQ(copy.LastAllocatedPageNo(), 59);
  for (std::int32_t n : {0, 7, 59}) {
    TNRDPage* p = copy.GetPage(0, n, 12);
    // Page 7 holds the 99 written after reuse; 0 and 59 keep their markers 1 and 60.
    EXPECT_EQ(p->PageData()[0], n == 7 ? 99 : n + 1);
    copy.PutPage(p);
  }
  // A cut stream is refused and the manager keeps its pages.
  TNRDMemoryStream cut;
  pm.SaveToStream(cut);
  // Dropping the last 100 bytes makes the saved stream incomplete.
  cut.SetSize(cut.Size() - 100);
  cut.SetPosition(0);
  ExpectNRD([&] { copy.LoadFromStream(cut); }, 10375);
  EXPECT_EQ(copy.GetPageCount(), 60);
}

}  // namespace
