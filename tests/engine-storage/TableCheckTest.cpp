// What the table check (nrd-check) sees in a disk table whose index and records disagree, whose
// record page is damaged, or whose pages were left over by a transaction that never committed; and
// what a scan does over a damaged record page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/btree/NRDBTreeRecordIndex.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "engine/storage/tables/NRDIndexManager.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/tables/NRDDiskTable.h"
#include "engine/storage/tables/NRDTableCheck.h"
#include "tests/engine-foundation/EngineTestUtil.h"
#include "tests/engine-storage/EngineTestTables.h"
#include "tests/engine-storage/StorageTestUtil.h"

using namespace nrd;
using enginetest::CodeOf;
using namespace enginetest_tables;

namespace {

constexpr int kRecords = 60;

// A file with table "T" (id, name) of kRecords records and an index on the name.
struct IndexedTable {
  storagetest::TempDir dir;
  std::string file = dir.File("t.at4");
  std::unique_ptr<TNRDDiskDatabaseData> db;
  TestSession session;
  std::unique_ptr<TableCursor> t;
  std::vector<TNRDPageItemID> ids;

  const TNRDRecordIndexCreator previousCreator = DefaultRecordIndexCreator();

  explicit IndexedTable(int records = kRecords) {
    RegisterBTreeRecordIndex();
    TNRDDiskDatabaseData creator;
    creator.FDatabaseName = file;
    creator.FPageSize = 1024;
    creator.FMaxSessionCount = 4;
    creator.CreateDatabase();
    db = std::make_unique<TNRDDiskDatabaseData>();
    db->FDatabaseName = file;
    db->ConnectSession(&session);
    t = std::make_unique<TableCursor>(*db, session, "T");
    t->Create(false);
    TNRDIndexDef def;
    def.FName = "BYNAME";
    def.AssignByNames({"NAME"}, {""}, {""});
    t->table->AddIndex(def, &t->cursor);
    t->cursor.FBatchUpdate = true;
    for (int i = 0; i < records; ++i) EXPECT_TRUE(t->Insert(i, "name" + std::to_string(i * 7 % records)));
    t->table->ApplyChanges(0, false);
    t->cursor.FBatchUpdate = false;
    t->cursor.FirstPosition = true;
    while (t->Read(grmNext) == grrOK) ids.push_back(t->cursor.CurrentRecordID);
  }
  ~IndexedTable() {
    Close();
    SetDefaultRecordIndexCreator(previousCreator);
  }
  void Close() {
    if (t) t->table->CloseTable(&t->cursor);
    t.reset();
    if (db) db->DisconnectSession(&session);
    db.reset();
  }
  TNRDDiskTableData& Disk() { return *static_cast<TNRDDiskTableData*>(t->table); }
  // A change through the record manager alone, as if the index had not been told; the table's
  // counters stay right.
  void BehindTheIndex(const std::function<void(TNRDBaseRecordManager&)>& change) {
    change(t->table->RecordManager());
    Disk().SaveMostUpdated(0);
    t->table->ApplyChanges(0, false);
  }
  std::string Check(bool& sound) {
    std::ostringstream out;
    sound = CheckDatabaseTables(*db->DiskPageManager(), out);
    return out.str();
  }
};

TEST(TableCheck, FindsIndexesThatDisagreeWithTheirRecords) {
  struct Case {
    const char* what;
    std::function<void(IndexedTable&)> plant;
    const char* report;  // nullptr: sound
  };
  const Case cases[] = {
      {"nothing planted", [](IndexedTable&) {}, nullptr},
      {"a record without its entry",
       [](IndexedTable& f) {
         f.BehindTheIndex([&](TNRDBaseRecordManager& rm) {
           f.t->Fill(500, "extra");
           TNRDPageItemID id;
           ASSERT_TRUE(rm.AddRecord(0, f.t->Rec(), id));
         });
       },
       "60 entries for 61 records"},
      {"a key changed behind the index",
       [](IndexedTable& f) {
         f.BehindTheIndex([&](TNRDBaseRecordManager& rm) {
           f.t->Fill(7, "renamed");
           ASSERT_TRUE(rm.UpdateRecord(0, f.t->Rec(), f.ids[7]));
         });
       },
       "differs from the record's value"},
      {"an entry for a missing record",
       [](IndexedTable& f) {
         f.BehindTheIndex([&](TNRDBaseRecordManager& rm) {
           TNRDPageItemID id = f.ids[20];
           ASSERT_TRUE(rm.DeleteRecord(0, id));
         });
       },
       "which does not exist"},
  };
  for (const Case& c : cases) {
    IndexedTable f;
    c.plant(f);
    bool sound = false;
    const std::string text = f.Check(sound);
    if (c.report == nullptr) {
      EXPECT_TRUE(sound) << c.what << "\n" << text;
      EXPECT_NE(text.find("pages ok"), std::string::npos) << c.what << "\n" << text;  // index pages are owned
      continue;
    }
    EXPECT_FALSE(sound) << c.what << "\n" << text;
    EXPECT_NE(text.find("table T damaged"), std::string::npos) << c.what << "\n" << text;
    EXPECT_NE(text.find(c.report), std::string::npos) << c.what << "\n" << text;
  }
}

// A record page in the middle of the table that fails its page check: the scan raises instead of
// ending there as if the table ended, and the check reports the table damaged.
TEST(TableCheck, DamagedRecordPageStopsTheScanWithAnError) {
  IndexedTable f(200);
  ASSERT_EQ(f.ids.size(), 200u);
  const std::int32_t middle = f.ids[100].PageNo;
  ASSERT_NE(middle, f.ids.front().PageNo);
  TNRDDiskPageManager& pm = *f.db->DiskPageManager();
  TNRDPage* page = pm.GetPage(0, middle, ptTableRecord);
  page->PageHeader()->ObjectID += 1000;
  page->SetIsDirty(true);
  pm.PutPage(page);
  pm.ApplyChanges(0);
  std::size_t read = 0;
  const int code = CodeOf([&] {
    f.t->cursor.FirstPosition = true;
    while (f.t->Read(grmNext) == grrOK) ++read;
  });
  EXPECT_EQ(code, 20296) << read << " of 200 records read without an error";
  bool sound = true;
  const std::string text = f.Check(sound);
  EXPECT_FALSE(sound);
  EXPECT_NE(text.find("is not a record page of the table"), std::string::npos) << text;
}

// One bit of the free space map flipped where no table owns the page: the checker reports the map
// and a writer refuses the file with 30433 before it changes anything, so that the file stays as it
// was and opens. A used bit past the end of the file once sent the last used page (written into the
// header) and the next allocation thousands of pages past the end, and no opener took the header.
TEST(TableCheck, FlippedFreeSpaceBitIsReportedAndRefusedByWriters) {
  struct Case {
    const char* what;
    std::int32_t pageNo;  // whose bit in the first PFS page is flipped; -1: the first record page
    const char* report;
    // Refused at the first change. A live page marked free is seen only when it would be handed
    // out: the commits before that go through, and the page keeps its records.
    bool untouched;
  };
  // 1024-byte pages: 984 data bytes, the first PFS page (page 0) describes pages 0..7871.
  const Case cases[] = {
      {"a page past the end of the file marked used", 5000, "pages damaged: free space map: page 5000 past the end of the file", true},
      {"the first EAM page marked free", 1, "pages damaged: free space map: bitmap page 1 is marked free", true},
      {"the first PFS page marked free", 0, "pages damaged: free space map: bitmap page 0 is marked free", true},
      {"a record page marked free", -1, "T record page is free", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IndexedTable f(120);
    const std::string file = f.file;
    const std::int32_t pageNo = c.pageNo >= 0 ? c.pageNo : f.ids.front().PageNo;
    f.Close();
    std::vector<std::uint8_t> bytes = storagetest::ReadAll(file);
    const std::size_t at = 380 + 40 + static_cast<std::size_t>(pageNo / 8);  // data area of page 0
    ASSERT_LT(at, bytes.size());
    bytes[at] ^= static_cast<std::uint8_t>(1u << (pageNo % 8));
    storagetest::WriteAll(file, bytes);
    {
      auto pm = storagetest::OpenDb(file);
      std::ostringstream out;
      EXPECT_FALSE(CheckDatabaseTables(*pm, out)) << out.str();
      EXPECT_NE(out.str().find(c.report), std::string::npos) << out.str();
      EXPECT_NE(out.str().find("table T ok"), std::string::npos) << out.str();  // the tables read as they are
    }
    // The writes of a one-value edit: a record changed, one removed, some added, and a commit.
    int code = 0;
    {
      TNRDDiskDatabaseData db;
      db.FDatabaseName = file;
      TestSession session;
      db.ConnectSession(&session);
      {
        TableCursor t(db, session, "T");
        t.Open();
        code = CodeOf([&] {
          t.cursor.FirstPosition = true;
          ASSERT_EQ(t.Read(grmNext), grrOK);
          ASSERT_TRUE(t.table->DeleteRecord(&t.cursor));
          for (int i = 0; i < 200; ++i) t.Insert(1000 + i, std::string(40, 'x'));
          t.table->ApplyChanges(0, false);
        });
        try {
          t.table->CancelChanges(0, false);
        } catch (const std::exception&) {
        }
        t.table->CloseTable(&t.cursor);
      }
      db.DisconnectSession(&session);
    }
    EXPECT_EQ(code, 30433);
    const std::vector<std::uint8_t> after = storagetest::ReadAll(file);
    if (c.untouched) {
      EXPECT_TRUE(after == bytes) << "the refused writer changed the file";
    } else {
      const std::size_t page = 380 + static_cast<std::size_t>(pageNo) * 1024;
      ASSERT_LE(page + 1024, after.size());
      // Still a record page of the table (its own records changed: the edit deleted one).
      EXPECT_TRUE(std::equal(bytes.begin() + page + 8, bytes.begin() + page + 10, after.begin() + page + 8) &&
                  std::equal(bytes.begin() + page + 22, bytes.begin() + page + 26, after.begin() + page + 22))
          << "the page marked free was handed out";
    }
    auto pm = storagetest::OpenDb(file);
    EXPECT_EQ(storagetest::TotalPages(*pm), static_cast<std::int32_t>((after.size() - 380) / 1024));
    std::ostringstream out;
    EXPECT_FALSE(CheckDatabaseTables(*pm, out));
    EXPECT_NE(out.str().find(c.report), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("table T ok"), std::string::npos) << out.str();
  }
}

}  // namespace

// A table read whole from its stored records, through a page manager of its own beside the open
// database: every record once, with the bytes the cursor reads; keys made from the stored records pass
// the index check and a changed key does not; a record page of another owner stops the scan with an error.
TEST(TableCheck, AStoredScanGivesEveryRecordOnceAndItsKeysPassTheCheck) {
  IndexedTable f(200);
  ASSERT_EQ(f.ids.size(), 200u);
  // The cursor's view: record id -> (ID, NAME).
  std::map<std::uint64_t, std::pair<std::int32_t, std::string>> read;
  const auto key = [](const TNRDPageItemID& id) { return std::uint64_t(std::uint32_t(id.PageNo)) << 16 | id.PageItemNo; };
  f.t->cursor.FirstPosition = true;
  while (f.t->Read(grmNext) == grrOK) {
    char name[64] = {0};
    GetFieldDataFromBuffer(1, f.t->table->FieldManager().FFieldDefs, name, f.t->Rec());
    read[key(f.t->cursor.CurrentRecordID)] = {f.t->Id(), name};
  }
  ASSERT_EQ(read.size(), 200u);

  TStoredTableScan scan(f.file, "", "T");
  const TNRDFieldDefs& defs = scan.FieldDefs();
  ASSERT_EQ(scan.FieldNo("name"), 1);
  ASSERT_EQ(scan.FieldNo("nothing"), -1);
  EXPECT_GE(scan.RecordBound(), 200);
  const TNRDFieldDef& idField = *defs.GetFieldDef(0);
  const TNRDFieldDef& nameField = *defs.GetFieldDef(1);
  std::map<std::uint64_t, std::pair<std::int32_t, std::string>> stored;
  std::vector<std::pair<TNRDPageItemID, std::vector<std::uint8_t>>> records;
  const std::size_t diskSize = static_cast<std::size_t>(defs.GetDiskRecordBufferSize());
  scan.ForEach([&](const TNRDPageItemID& id, const std::uint8_t* record) {
    std::int32_t v = 0;
    std::memcpy(&v, record + idField.FDiskOffset, sizeof v);
    const char* text = reinterpret_cast<const char*>(record + nameField.FDiskOffset);
    const std::string name(text, strnlen(text, static_cast<std::size_t>(nameField.FDiskDataSize)));
    EXPECT_TRUE(stored.emplace(key(id), std::make_pair(v, name)).second) << "record read twice";
    records.emplace_back(id, std::vector<std::uint8_t>(record, record + diskSize));
  });
  EXPECT_EQ(stored, read);

  const auto check = [&](std::size_t changed, bool sumsOnly) {
    std::unique_ptr<TIndexKeysOfRecords> keys = scan.KeysOf({"BYNAME", "NOSUCHINDEX"});
    if (sumsOnly) keys->KeepSumsOnly();
    for (std::size_t i = 0; i < records.size(); ++i) {
      std::vector<std::uint8_t> bytes = records[i].second;
      if (i == changed) bytes[static_cast<std::size_t>(nameField.FDiskOffset)] ^= 1;
      keys->AddStored(records[i].first, bytes.data());
    }
    TIndexCheckQueue queue;
    queue.Give({std::move(keys), {}});
    queue.Close();
    std::string failure;
    try {
      CheckFileIndexEntries(f.file, "", queue);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    return failure;
  };
  EXPECT_EQ(check(records.size(), false), "");
  EXPECT_NE(check(17, false).find("differs from the record's value"), std::string::npos);
  // With only sums kept, the check's own read of the (sound) records finds nothing: the scan's records
  // still differ from the entries.
  EXPECT_EQ(check(records.size(), true), "");
  EXPECT_NE(check(17, true).find("the entries differ from the records the scan read"), std::string::npos);

  // A record page in the middle given to another owner: the scan raises, it never ends there quietly.
  const std::int32_t middle = f.ids[100].PageNo;
  TNRDDiskPageManager& pm = *f.db->DiskPageManager();
  TNRDPage* page = pm.GetPage(0, middle, ptTableRecord);
  page->PageHeader()->ObjectID += 1000;
  page->SetIsDirty(true);
  pm.PutPage(page);
  pm.ApplyChanges(0);
  TStoredTableScan again(f.file, "", "T");
  std::size_t seen = 0;
  EXPECT_EQ(CodeOf([&] { again.ForEach([&](const TNRDPageItemID&, const std::uint8_t*) { ++seen; }); }), 20153)
      << seen << " of 200 records read without an error";
}
