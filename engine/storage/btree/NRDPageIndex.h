// Page indexes: two small B-trees keyed by page number that a disk table keeps beside its records.
// The record page index lists every record page with the number of records on it, the BLOB page
// index every shared BLOB page with the bytes allocated on it. Leaf entry: page number (Int32,
// compared signed) and a UInt16 count; a page is in its index exactly while its count is not 0.
//
// The room search reads only the two outer leaf pages of the tree, so adding a record or a BLOB
// costs a bounded number of page reads however large the table is; the way down to the last leaf
// is kept between searches while the tree keeps its shape.
// Errors raise ENRDException; page objects are given back on every exit. Callers hold the table lock.
#pragma once

#include <cstdint>

#include "engine/storage/btree/NRDBTreeKeys.h"
#include "engine/storage/btree/NRDBTreePage.h"

namespace nrd {

class TNRDPageManager;

class TNRDBTreePageIndex {
 public:
  explicit TNRDBTreePageIndex(TNRDPageManager* pageManager) : LPageManager(pageManager) {}
  virtual ~TNRDBTreePageIndex() = default;
  TNRDBTreePageIndex(const TNRDBTreePageIndex&) = delete;
  TNRDBTreePageIndex& operator=(const TNRDBTreePageIndex&) = delete;

  virtual bool HasRoomOnPage(std::int32_t count, std::int32_t amount) = 0;

  void CreateIndex(std::int32_t sessionID);
  void DropIndex(std::int32_t sessionID);
  void EmptyIndex(std::int32_t sessionID);
  void OpenIndex(std::int32_t rootPageNo) {
    FRootPageNo = rootPageNo;
    FLastLeafKnown = false;
    FFullKnown = false;
  }
  std::int32_t RootPageNo() const { return FRootPageNo; }

  bool GetFirstPosition(std::int32_t sessionID, TNRDKeyPath& position);
  bool GetLastPosition(std::int32_t sessionID, TNRDKeyPath& position);
  bool MoveToNextPosition(std::int32_t sessionID, TNRDKeyPath& position);
  bool MoveToPriorPosition(std::int32_t sessionID, TNRDKeyPath& position);
  bool FindPageEntry(std::int32_t sessionID, std::int32_t pageNo, TNRDKeyPath& position);
  std::int32_t GetCountAtPosition(std::int32_t sessionID, const TNRDKeyPath& position);
  void SetCountAtPosition(std::int32_t sessionID, const TNRDKeyPath& position, std::uint16_t count);
  std::int32_t GetPageNoAtPosition(std::int32_t sessionID, const TNRDKeyPath& position);

  // When position is given, it receives the found page's entry, for AddToPageAt.
  bool FindPageWithRoom(std::int32_t sessionID, std::int32_t amount, std::int32_t& pageNo,
                        TNRDKeyPath* position = nullptr);
  // The same search, leaving the leaf that lists the found page taken in `leaf` (a page object of
  // this index: LeafHolder) and the page's entry number in `entryNo`, for AddToTakenEntry. On
  // false the leaf may be taken or not.
  bool FindPageWithRoom(std::int32_t sessionID, std::int32_t amount, std::int32_t& pageNo, TNRDBTreePage& leaf,
                        std::int32_t& entryNo, TNRDKeyPath* position = nullptr);
  // A page object for the leaf FindPageWithRoom leaves taken. Lives no longer than this index.
  TNRDBTreePage LeafHolder();
  // AddToPage through the leaf FindPageWithRoom left taken, without taking any page again: the
  // count of entry entryNo goes up by amount when the entry still names pageNo (20106 when the page
  // has no room). False, with nothing changed, when the leaf no longer holds that entry.
  bool AddToTakenEntry(TNRDBTreePage& leaf, std::int32_t entryNo, std::int32_t amount, std::int32_t pageNo);
  void AddToPage(std::int32_t sessionID, std::int32_t amount, std::int32_t pageNo);
  // AddToPage for a page whose entry FindPageWithRoom has just found, without searching the tree
  // again; a position that no longer holds the page's entry falls back to the search.
  void AddToPageAt(std::int32_t sessionID, std::int32_t amount, std::int32_t pageNo, TNRDKeyPath& position);
  // newCount < 0: the count falls by amount; otherwise it becomes newCount. A count of 0 leaves.
  void RemoveFromPage(std::int32_t sessionID, std::int32_t amount, std::int32_t newCount, std::int32_t pageNo);
  // The integrity check of the tree (20020, 20028-20034, 20194 on damage).
  void CheckIntegrity(std::int32_t sessionID);

  TNRDPageKeyRef& KeyRef() { return FKeyRef; }

 protected:
  std::int32_t FRootPageNo = -1;
  TNRDPageKeyRef FKeyRef;
  TNRDPageManager* LPageManager;

 private:
  // The way down to the last leaf, which every room search starts from. It is kept between
  // searches while the tree keeps its shape: no entry was inserted or deleted through this object
  // (changed counts leave the shape as it is), no changes of the page manager were dropped, and
  // no other process shares the pages (not multi-user). The leaf is checked to be the last of
  // its level before use.
  // Takes the last leaf in `leaf`; its way down is then FLastLeaf.
  bool TakeLastLeaf(std::int32_t sessionID, TNRDBTreePage& leaf);
  bool FLastLeafKnown = false;
  std::int32_t FLastLeafSession = 0;
  std::uint64_t FLastLeafDiscards = 0;
  TNRDKeyPath FLastLeaf;
  TNRDKeyPath FSearchPosition;  // FindPageWithRoom's, kept to save building a path for every search

  // Pages a failed room search found without room, as runs of page numbers: the run it walked in the
  // last leaf and the one in the first. A later search passes over them. Only a hint for finding
  // room: a run wrongly taken as full costs a new page, never a record on a full one. It is kept
  // while no count of this index fell and no entry came in inside a run, under the same conditions
  // as the last leaf (same session, no dropped changes, not multi-user), for the same amount.
  struct TFullRun {
    std::int32_t lo = 1, hi = 0;  // empty when lo > hi
    bool Holds(std::int32_t pageNo) const { return lo <= pageNo && pageNo <= hi; }
  };
  bool FullRunsHold(std::int32_t sessionID, std::int32_t amount) const;
  bool FFullKnown = false;
  std::int32_t FFullSession = 0;
  std::int32_t FFullAmount = 0;
  std::uint64_t FFullDiscards = 0;
  TFullRun FFullLast, FFullFirst;
};

class TNRDBTreeRecordPageIndex : public TNRDBTreePageIndex {
 public:
  using TNRDBTreePageIndex::TNRDBTreePageIndex;
  bool HasRoomOnPage(std::int32_t count, std::int32_t) override { return count < FMaxRecordsOnPage; }
  bool FindPageForNewRecord(std::int32_t sessionID, std::int32_t& pageNo, TNRDKeyPath* position = nullptr) {
    return FindPageWithRoom(sessionID, 1, pageNo, position);
  }
  void AddRecord(std::int32_t sessionID, std::int32_t pageNo, std::int32_t addCount) {
    AddToPage(sessionID, addCount, pageNo);
  }
  void DeleteRecord(std::int32_t sessionID, std::int32_t pageNo, std::int32_t newItemCount) {
    RemoveFromPage(sessionID, 1, newItemCount, pageNo);
  }
  bool GetFirstRecordPage(std::int32_t sessionID, std::int32_t& pageNo);
  bool GetLastRecordPage(std::int32_t sessionID, std::int32_t& pageNo);
  // 20104 / 20105 when currentPageNo is not in the index.
  bool GetNextRecordPage(std::int32_t sessionID, std::int32_t currentPageNo, std::int32_t& nextPageNo);
  bool GetPriorRecordPage(std::int32_t sessionID, std::int32_t currentPageNo, std::int32_t& priorPageNo);
  // recNo counts from 0 over all records in page-number order; 20113 beyond the last record.
  void GetRecordByRecNo(std::int32_t sessionID, std::int64_t recNo, std::int32_t& pageNo, std::int32_t& recNoOnPage);
  // 20114 when the page is not in the index.
  void GetRecNoByRecord(std::int32_t sessionID, std::int32_t pageNo, std::int32_t recNoOnPage, std::int64_t& recNo);
  // 20292 when the counts do not add up to storedRecordCount.
  void Validate(std::int32_t sessionID, std::int64_t storedRecordCount);

  std::int32_t FMaxRecordsOnPage = 0;
};

class TNRDBTreeBlobPageIndex : public TNRDBTreePageIndex {
 public:
  using TNRDBTreePageIndex::TNRDBTreePageIndex;
  bool HasRoomOnPage(std::int32_t count, std::int32_t amount) override;
  bool FindPageForNewBlob(std::int32_t sessionID, std::int32_t blobSize, std::int32_t& pageNo) {
    return FindPageWithRoom(sessionID, blobSize, pageNo);
  }
  void AddBlob(std::int32_t sessionID, std::int32_t blobSize, std::int32_t pageNo) {
    AddToPage(sessionID, blobSize, pageNo);
  }
  void DeleteBlob(std::int32_t sessionID, std::int32_t blobSize, std::int32_t pageNo) {
    RemoveFromPage(sessionID, blobSize, -1, pageNo);
  }
  // -1 when the page is not in the index.
  std::int32_t GetBlobPageAllocatedSpace(std::int32_t sessionID, std::int32_t pageNo);
};

}  // namespace nrd
