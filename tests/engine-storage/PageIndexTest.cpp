// Page indexes over record and BLOB pages: counts per page, room search over the outer leaves,
// record numbers across pages and the consistency check, against a map model.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/btree/NRDPageIndex.h"
#include "tests/engine-foundation/EngineTestUtil.h"
#include "tests/engine-storage/StorageTestUtil.h"

using namespace nrd;
using enginetest::CodeOf;
using namespace storagetest;

namespace {

std::int32_t GetCount(TNRDBTreeRecordPageIndex& index, std::int32_t pageNo) {
  TNRDKeyPath at;
  return index.FindPageEntry(1, pageNo, at) ? index.GetCountAtPosition(1, at) : 0;
}

TEST(PageIndex, CountsFollowAModelThroughSplitsAndMerges) {
  MapPageManager pm(128, 40);  // 11 leaf entries of 6 bytes, 8 node entries of 8 bytes
  TNRDBTreeRecordPageIndex index(&pm);
  index.FMaxRecordsOnPage = 5;
  EXPECT_EQ(CodeOf([&] { index.AddRecord(1, 3, 1); }), 20118);
  index.CreateIndex(1);
  std::int32_t pageNo = -1;
  EXPECT_FALSE(index.FindPageForNewRecord(1, pageNo));
  std::map<std::int32_t, std::int32_t> model;
  std::mt19937 rng(7);
  for (int step = 0; step < 1500; ++step) {
    const std::int32_t page = 1000 + static_cast<std::int32_t>(rng() % 300);
    auto it = model.find(page);
    if (rng() % 3 != 0) {
      if (it != model.end() && it->second >= 5) {
        EXPECT_EQ(CodeOf([&] { index.AddRecord(1, page, 1); }), 20106);
        continue;
      }
      index.AddRecord(1, page, 1);
      ++model[page];
    } else if (it != model.end()) {
      index.DeleteRecord(1, page, it->second - 1);
      if (--it->second == 0) model.erase(it);
    } else {
      EXPECT_EQ(CodeOf([&] { index.DeleteRecord(1, page, 0); }), 20111);
    }
    ASSERT_NO_THROW(index.CheckIntegrity(1)) << step;
  }
  std::int64_t total = 0;
  for (auto& [page, count] : model) total += count;
  index.Validate(1, total);
  EXPECT_EQ(CodeOf([&] { index.Validate(1, total + 1); }), 20292);
  // Walk in page order, record numbers both ways.
  std::int32_t p = -1;
  ASSERT_TRUE(index.GetFirstRecordPage(1, p));
  std::int64_t recNo = 0;
  for (auto& [page, count] : model) {
    ASSERT_EQ(p, page);
    std::int32_t foundPage, onPage;
    index.GetRecordByRecNo(1, recNo + count - 1, foundPage, onPage);
    EXPECT_EQ(foundPage, page);
    EXPECT_EQ(onPage, count - 1);
    std::int64_t back;
    index.GetRecNoByRecord(1, page, 1, back);
    EXPECT_EQ(back, recNo + 1);
    recNo += count;
    std::int32_t next;
    if (!index.GetNextRecordPage(1, p, next)) break;
    p = next;
  }
  EXPECT_EQ(p, model.rbegin()->first);
  std::int32_t unused1, unused2;
  EXPECT_EQ(CodeOf([&] { index.GetRecordByRecNo(1, total, unused1, unused2); }), 20113);
  EXPECT_EQ(CodeOf([&] { index.GetNextRecordPage(1, 5, unused1); }), 20104);
  std::int32_t last;
  ASSERT_TRUE(index.GetLastRecordPage(1, last));
  EXPECT_EQ(last, model.rbegin()->first);
}

// The room search starts from the way to the last leaf that it kept from the search before. Through
// random adds (through the found position or through the leaf the search left taken, as a record's
// add goes, and by page number), removals, applied and dropped changes, it answers as a search by a
// fresh object over the same tree does, with the same entry position, and the tree stays sound.
TEST(PageIndex, KeptWayToTheLastLeafAnswersAsAFreshSearch) {
  MapPageManager pm(128, 40);
  TNRDBTreeRecordPageIndex index(&pm);
  index.FMaxRecordsOnPage = 3;
  index.CreateIndex(1);
  pm.ApplyChanges(1);
  std::map<std::int32_t, std::int32_t> model, applied;
  std::int32_t nextPage = 101;  // new pages odd, pages of the middle even
  std::mt19937 rng(5);
  int kept = 0;
  for (int step = 0; step < 3000; ++step) {
    TNRDBTreeRecordPageIndex fresh(&pm);
    fresh.FMaxRecordsOnPage = 3;
    fresh.OpenIndex(index.RootPageNo());
    std::int32_t page = -1, freshPage = -1;
    TNRDKeyPath at, freshAt;
    const bool found = index.FindPageForNewRecord(1, page, &at);
    ASSERT_EQ(found, fresh.FindPageForNewRecord(1, freshPage, &freshAt)) << step;
    if (found) {
      ASSERT_EQ(page, freshPage) << step;
      ASSERT_EQ(at.Compare(freshAt), 0) << step;
    }
    const std::uint32_t op = rng() % 100;
    if (op < 55) {
      if (found && step % 2 == 0) {
        index.AddToPageAt(1, 1, page, at);  // the record goes where the search found room
        ++model[page];
        ++kept;
      } else if (found) {
        // As a record's add goes: the leaf that lists the page stays taken until the count rises.
        TNRDBTreePage leaf = index.LeafHolder();
        std::int32_t takenPage = -1, entryNo = -1;
        ASSERT_TRUE(index.FindPageWithRoom(1, 1, takenPage, leaf, entryNo)) << step;
        ASSERT_EQ(takenPage, page) << step;
        ASSERT_EQ(leaf.PageNo(), at.Leaf().PageNo) << step;
        ASSERT_EQ(entryNo, at.Leaf().EntryNo) << step;
        ASSERT_TRUE(index.AddToTakenEntry(leaf, entryNo, 1, page)) << step;
        ++model[page];
        ++kept;
      } else {
        index.AddRecord(1, nextPage, 1);  // a new page
        model[nextPage] = 1;
        nextPage += 2;
      }
    } else if (op < 65) {
      // A page somewhere in the middle gets a record or a new page number comes in below the rest.
      const std::int32_t p = 2 * static_cast<std::int32_t>(rng() % 400);
      if (model.count(p) == 0 || model[p] < 3) {
        index.AddRecord(1, p, 1);
        ++model[p];
      }
    } else if (op < 90) {
      if (model.empty()) continue;
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      index.DeleteRecord(1, it->first, it->second - 1);
      if (--it->second == 0) model.erase(it);
    } else if (op < 96) {
      pm.ApplyChanges(1);
      applied = model;
    } else {
      pm.CancelChanges(1);
      model = applied;
    }
    ASSERT_NO_THROW(index.CheckIntegrity(1)) << step;
  }
  std::int64_t total = 0;
  for (auto& [p, count] : model) total += count;
  index.Validate(1, total);
  EXPECT_GT(kept, 500);
}

TEST(PageIndex, RoomSearchLooksOnlyAtTheOuterLeaves) {
  MapPageManager pm(128, 40);
  TNRDBTreeRecordPageIndex index(&pm);
  index.FMaxRecordsOnPage = 2;
  index.CreateIndex(1);
  // One leaf: both passes together see every page.
  index.AddRecord(1, 10, 2);
  index.AddRecord(1, 11, 1);
  index.AddRecord(1, 12, 2);
  std::int32_t page = -1;
  ASSERT_TRUE(index.FindPageForNewRecord(1, page));
  EXPECT_EQ(page, 11);
  // Many full pages: a free slot on an inner leaf is not found.
  for (int p = 20; p < 80; ++p) index.AddRecord(1, p, 2);
  index.DeleteRecord(1, 11, -1);  // count falls to 0: the page leaves the index
  index.AddRecord(1, 11, 2);
  index.DeleteRecord(1, 40, 1);
  EXPECT_FALSE(index.FindPageForNewRecord(1, page));
  index.DeleteRecord(1, 79, 1);
  ASSERT_TRUE(index.FindPageForNewRecord(1, page));
  EXPECT_EQ(page, 79);
  index.DropIndex(1);
  EXPECT_EQ(index.RootPageNo(), -1);
}

// A table that only grows: each time its newest page fills, the room search must not look at every
// page of both outer leaves again. Pages found full are passed over until a count falls; a page
// freed then is found as before.
TEST(PageIndex, AGrowingTableLooksAtEachFullPageOnce) {
  struct Counting : TNRDBTreeRecordPageIndex {
    using TNRDBTreeRecordPageIndex::TNRDBTreeRecordPageIndex;
    std::int64_t looks = 0;
    bool HasRoomOnPage(std::int32_t count, std::int32_t amount) override {
      ++looks;
      return TNRDBTreeRecordPageIndex::HasRoomOnPage(count, amount);
    }
  };
  MapPageManager pm(128, 40);  // 11 entries a leaf
  Counting index(&pm);
  index.FMaxRecordsOnPage = 2;
  index.CreateIndex(1);
  const std::int32_t pages = 3000;
  std::int64_t searches = 0;
  for (std::int32_t next = 100; next < 100 + pages;) {
    std::int32_t page = -1;
    ++searches;
    if (index.FindPageForNewRecord(1, page)) {
      index.AddRecord(1, page, 1);
    } else {
      index.AddRecord(1, next++, 1);
    }
  }
  // Looking at both leaves again on each fill would be about 20 looks a search.
  EXPECT_LT(index.looks, 3 * searches) << index.looks << " looks in " << searches << " searches";
  index.AddRecord(1, 100 + pages - 1, 1);  // the newest page full as well
  std::int32_t none = -1;
  EXPECT_FALSE(index.FindPageForNewRecord(1, none));
  // A page of the last leaf with room again is found.
  index.DeleteRecord(1, 100 + pages - 3, 1);
  std::int32_t page = -1;
  ASSERT_TRUE(index.FindPageForNewRecord(1, page));
  EXPECT_EQ(page, 100 + pages - 3);
  index.AddRecord(1, page, 1);
  EXPECT_FALSE(index.FindPageForNewRecord(1, page));
  // So is one of the first leaf.
  index.DeleteRecord(1, 101, 1);
  ASSERT_TRUE(index.FindPageForNewRecord(1, page));
  EXPECT_EQ(page, 101);
  // A dropped change brings back the room it took.
  pm.ApplyChanges(1);
  index.AddRecord(1, 101, 1);
  EXPECT_FALSE(index.FindPageForNewRecord(1, page));
  pm.CancelChanges(1);
  ASSERT_TRUE(index.FindPageForNewRecord(1, page));
  EXPECT_EQ(page, 101);
  index.CheckIntegrity(1);
}

// The count of a page goes up through a taken leaf only while the leaf still lists that page at
// that entry; otherwise nothing changes and the caller adds through a search. A full page raises.
TEST(PageIndex, AnAddThroughATakenLeafChecksTheEntry) {
  MapPageManager pm(128, 40);
  TNRDBTreeRecordPageIndex index(&pm);
  index.FMaxRecordsOnPage = 3;
  index.CreateIndex(1);
  index.AddRecord(1, 10, 1);
  index.AddRecord(1, 11, 3);
  struct Case {
    const char* what;
    std::int32_t entryNo, pageNo;
    bool taken, added;
  };
  const std::vector<Case> cases = {
      {"the entry names the page", 0, 10, true, true},
      {"the entry names another page", 1, 10, true, false},
      {"no such entry", 2, 10, true, false},
      {"a negative entry", -1, 10, true, false},
      {"no leaf taken", 0, 10, false, false},
  };
  for (const Case& c : cases) {
    TNRDBTreePage leaf = index.LeafHolder();
    if (c.taken) leaf.Get(1, index.RootPageNo());  // the root is the only leaf
    const std::int32_t before = GetCount(index, 10);
    EXPECT_EQ(index.AddToTakenEntry(leaf, c.entryNo, 1, c.pageNo), c.added) << c.what;
    EXPECT_EQ(GetCount(index, 10), before + (c.added ? 1 : 0)) << c.what;
    EXPECT_EQ(GetCount(index, 11), 3) << c.what;
  }
  TNRDBTreePage leaf = index.LeafHolder();
  leaf.Get(1, index.RootPageNo());
  EXPECT_EQ(CodeOf([&] { index.AddToTakenEntry(leaf, 1, 1, 11); }), 20106);
  EXPECT_EQ(GetCount(index, 11), 3);
}

TEST(PageIndex, BlobPagesKeepAllocatedBytes) {
  MapPageManager pm(128, 40);
  TNRDBTreeBlobPageIndex index(&pm);
  index.CreateIndex(1);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(1, 7), -1);
  index.AddBlob(1, 50, 7);
  index.AddBlob(1, 30, 7);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(1, 7), 80);
  std::int32_t page = -1;
  EXPECT_FALSE(index.FindPageForNewBlob(1, 10, page));  // 80 + 10 is not below 88 - 2
  ASSERT_TRUE(index.FindPageForNewBlob(1, 5, page));
  EXPECT_EQ(page, 7);
  index.DeleteBlob(1, 80, 7);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(1, 7), -1);
  EXPECT_EQ(CodeOf([&] { index.DeleteBlob(1, 1, 7); }), 20111);
}

}  // namespace
