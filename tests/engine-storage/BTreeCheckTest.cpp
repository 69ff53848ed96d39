// The database-wide index check (what nrd-check prints) over a real database file: sound trees
// report ok, a damaged page on disk is reported with the engine's error.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/btree/NRDBTreeCheck.h"
#include "engine/storage/btree/NRDBTreeRecordIndex.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "tests/engine-storage/EngineTestTables.h"
#include "engine/storage/btree/NRDBTreePage.h"
#include "engine/storage/btree/NRDPageIndex.h"
#include "tests/engine-storage/StorageTestUtil.h"

using namespace nrd;
using namespace storagetest;

namespace {

TEST(BTreeCheck, ReportsEveryTreeAndFindsDamageOnDisk) {
  TempDir dir;
  const std::string path = dir.File("check.at4");
  const std::int32_t pageSize = 256;
  std::int32_t recordIndexRoot = -1;
  std::int32_t blobIndexRoot = -1;
  {
    auto pm = CreateDb(path, pageSize);
    TNRDBTreeRecordPageIndex records(pm.get());
    records.FMaxRecordsOnPage = 100;
    records.CreateIndex(1);
    // Record numbers run from 5000 to 5399, and each lands on page 1 + p % 50; for example p = 0
    // goes to page 1 and p = 50 goes to page 1 again, so pages repeat across the 400 records.
    for (int p = 0; p < 400; ++p) records.AddRecord(1, 5000 + p, 1 + p % 50);
    TNRDBTreeBlobPageIndex blobs(pm.get());
    blobs.CreateIndex(1);
    blobs.AddBlob(1, 100, 42);
    // The roots are kept before the database closes because the report names each tree by its root
    // page number, as the checks after the first run expect.
    recordIndexRoot = records.RootPageNo();
    blobIndexRoot = blobs.RootPageNo();
    // The changes are applied for session 1 before closing, so reopening the file sees both trees.
    pm->ApplyChanges(1);
    pm->CloseDatabase();
  }
  // Each call reopens the file, so the check reads what is on disk, including the page patched
  // later; the report text is handed back through the argument.
  auto check = [&](std::string& text) {
    auto pm = OpenDb(path);
    std::ostringstream out;
    const bool sound = CheckDatabaseIndexes(*pm, out);
    pm->CloseDatabase();
    text = out.str();
    return sound;
  };
  std::string text;
  ASSERT_TRUE(check(text)) << text;
  EXPECT_NE(text.find("index #" + std::to_string(recordIndexRoot) + " ok\n"), std::string::npos) << text;
  EXPECT_NE(text.find("index #" + std::to_string(blobIndexRoot) + " ok\n"), std::string::npos) << text;
  // The report's last line is the overall verdict, here "ok".
  EXPECT_EQ(text.substr(text.size() - 3), "ok\n");

  // Two neighbouring leaf keys swapped on disk: the page index's order check finds it.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> page(pageSize);
  bool planted = false;
  // Pages are scanned in file order until one is patched; a failed read at end of file leaves
  // planted false, and the assertion after the loop stops the test.
  for (std::int32_t no = 0; !planted; ++no) {
    // For example, page 3 starts at 380 + 3 * 256 = 1148.
    file.seekg(380 + static_cast<std::streamoff>(no) * pageSize);  // pages follow the 380-byte file header
    if (!file.read(page.data(), pageSize)) break;
    std::uint16_t type;
    std::memcpy(&type, page.data() + 8, 2);
    const char* data = page.data() + 40;
    std::uint16_t count;
    std::memcpy(&count, data + 14, 2);
    // A page qualifies only with the "NRDP" signature, the table-index type at byte 8, data bytes
    // 0 and 1 equal to 0 and 1, and at least three entries counted at data offset 14.
    if (std::memcmp(page.data(), "NRDP", 4) != 0 || type != ptTableIndex || data[0] != 0 || data[1] != 1 ||
        count < 3)
      continue;
    char tmp[4];
    // The first entry starts 18 bytes into the data area and the next one 6 bytes later; only
    // their first four bytes are exchanged.
    char* e0 = page.data() + 40 + 18;
    char* e1 = e0 + 6;
    std::memcpy(tmp, e0, 4);
    std::memcpy(e0, e1, 4);
    std::memcpy(e1, tmp, 4);
    // The patched page is written back at the offset it was read from.
    file.seekp(380 + static_cast<std::streamoff>(no) * pageSize);
    file.write(page.data(), pageSize);
    planted = true;
  }
  file.close();
  ASSERT_TRUE(planted);
  EXPECT_FALSE(check(text));
  EXPECT_NE(text.find("damaged: Index integrity error. PageNo="), std::string::npos) << text;
  // The verdict line "damaged\n" is 8 characters long.
  EXPECT_EQ(text.substr(text.size() - 8), "damaged\n");
}

// Swaps the first two entries of the first leaf page whose key size is keySize; false when none.
bool SwapLeafEntries(const std::string& path, std::int32_t pageSize, std::uint16_t keySize, std::int32_t entrySize) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> page(static_cast<std::size_t>(pageSize));
  // The loop has no bound; it ends on a read failure, which returns false.
  for (std::int32_t no = 0;; ++no) {
    file.seekg(380 + static_cast<std::streamoff>(no) * pageSize);  // pages follow the 380-byte file header
    if (!file.read(page.data(), pageSize)) return false;
    std::uint16_t type, keys, count;
    std::memcpy(&type, page.data() + 8, 2);
    const char* data = page.data() + 40;
    std::memcpy(&keys, data + 12, 2);
    std::memcpy(&count, data + 14, 2);
    // Unlike the first test, data byte 0 is not checked, and the key size stored at data offset 12
    // must equal keySize.
    if (std::memcmp(page.data(), "NRDP", 4) != 0 || type != ptTableIndex || data[1] != 1 || keys != keySize ||
        count < 3)
      continue;
    // Offset 58 is the data area at 40 plus 18, so the first key is swapped with the key entrySize
    // bytes further on.
    std::vector<char> tmp(page.data() + 58, page.data() + 58 + keySize);
    std::memcpy(page.data() + 58, page.data() + 58 + entrySize, keySize);
    std::memcpy(page.data() + 58 + entrySize, tmp.data(), keySize);
    file.seekp(380 + static_cast<std::streamoff>(no) * pageSize);
    file.write(page.data(), pageSize);
    return true;
  }
}

TEST(BTreeCheck, NamesEveryTableAndIndexOfADiskDatabase) {
  TempDir dir;
  const std::string path = dir.File("people.at4");
  const TNRDRecordIndexCreator previous = DefaultRecordIndexCreator();
  // The B-tree becomes the default record index only while the database is built; the previous
  // creator is restored once it is closed.
  RegisterBTreeRecordIndex();
  {
    TNRDDiskDatabaseData creator;
    creator.FDatabaseName = path;
    creator.FPageSize = 1024;
    creator.FMaxSessionCount = 4;
    creator.CreateDatabase();
    enginetest_tables::TestSession session;
    TNRDDiskDatabaseData db;
    db.FDatabaseName = path;
    db.ConnectSession(&session);
    {
      enginetest_tables::TableCursor t(db, session, "PEOPLE");
      t.Create(false);
      // With 150 names drawn from 101 values, some names repeat; these records exist before
      // AddIndex, so the index is built over them, and the 50 later inserts must be added to it.
      for (int i = 0; i < 150; ++i) ASSERT_TRUE(t.Insert(i, "name" + std::to_string((i * 37) % 101)));
      TNRDIndexDef def;
      def.FName = "BYNAME";
      def.AssignByNames({"NAME"}, {""}, {""});
      t.table->AddIndex(def, &t.cursor);
      for (int i = 150; i < 200; ++i) ASSERT_TRUE(t.Insert(i, "late" + std::to_string(i)));
      t.table->CloseTable(&t.cursor);
    }
    db.DisconnectSession(&session);
  }
  SetDefaultRecordIndexCreator(previous);
  auto check = [&](std::string& text) {
    auto pm = OpenDb(path);
    std::ostringstream out;
    const bool sound = CheckDatabaseIndexes(*pm, out);
    pm->CloseDatabase();
    text = out.str();
    return sound;
  };
  std::string text;
  ASSERT_TRUE(check(text)) << text;
  EXPECT_EQ(text,
            "table PEOPLE records 200\n"
            "index PEOPLE.BYNAME ok\n"
            "index PEOPLE.RecordPageIndex ok\n"
            "ok\n");
  // NAME is String(20), 21 bytes in memory, indexed on 20: key 1 + 20 + 2 added bytes, leaf entry + 6.
  ASSERT_TRUE(SwapLeafEntries(path, 1024, 23, 29));
  EXPECT_FALSE(check(text));
  EXPECT_NE(text.find("index PEOPLE.BYNAME damaged: Index integrity error. PageNo="), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 8), "damaged\n");
}

}  // namespace
