/*
 * A B-tree keyed by page number, each leaf entry holding a 2-byte count for that page: a record
 * page index uses the counts as records per page and turns record numbers into pages and back, a
 * BLOB page index uses them as space taken. FRootPageNo is -1 until CreateIndex, and most lookups
 * throw on it. Every change goes through the root page's controller. FindPageWithRoom looks only
 * at the first and last leaves, with two caches that any change which could make them stale
 * clears: the last leaf's path and the runs of entries found full.
 */
#include "engine/storage/btree/NRDPageIndex.h"

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/btree/NRDBTreePage.h"

namespace nrd {

namespace {

// Leaf keys are page numbers stored as 4 little-endian bytes.
void EncodeI32(std::int32_t v, std::uint8_t* p) { PutLE32(p, static_cast<std::uint32_t>(v)); }

// Counts are stored in 2 bytes, so casts to uint16_t before each store keep them within 0..65535.
void EncodeU16(std::uint16_t v, std::uint8_t* p) { PutLE16(p, v); }

}  // namespace

// Both caches describe the old tree, so they are cleared first. The new root is marked dirty so
// that it gets written, and its page number is where every later descent starts.
void TNRDBTreePageIndex::CreateIndex(std::int32_t sessionID) {
  FLastLeafKnown = false;
  FFullKnown = false;
  TNRDBTreePage root(LPageManager, &FKeyRef);
  root.Add(sessionID);
  root.InitAsRoot();
  root.SetIsDirty(true);
  FRootPageNo = root.PageNo();
}

// EmptyIndex passes true and then sets up the same root page again, so it keeps FRootPageNo. Here
// the root number goes back to -1.
void TNRDBTreePageIndex::DropIndex(std::int32_t sessionID) {
  FLastLeafKnown = false;
  FFullKnown = false;
  // Without a tree there is nothing to free, but the caches are still cleared.
  if (FRootPageNo == -1) return;
  TNRDBTreePage root(LPageManager, &FKeyRef);
  root.Get(sessionID, FRootPageNo);
  root.Controller().FreeAllPages(sessionID, false);
  FRootPageNo = -1;
}

void TNRDBTreePageIndex::EmptyIndex(std::int32_t sessionID) {
  FLastLeafKnown = false;
  FFullKnown = false;
  if (FRootPageNo == -1) return;
  TNRDBTreePage root(LPageManager, &FKeyRef);
  root.Get(sessionID, FRootPageNo);
  root.Controller().FreeAllPages(sessionID, true);
  root.InitAsRoot();
  root.SetIsDirty(true);
}

// The path is cleared so the controller builds it fresh from the root. The result is false when
// the tree has no entries.
bool TNRDBTreePageIndex::GetFirstPosition(std::int32_t sessionID, TNRDKeyPath& position) {
  if (FRootPageNo == -1) throw ENRDException(20115, "Index error: invalid page number");
  position.Clear();
  TNRDBTreePage root(LPageManager, &FKeyRef);
  root.Get(sessionID, FRootPageNo);
  return root.Controller().GetFirstPosition(sessionID, position);
}

bool TNRDBTreePageIndex::GetLastPosition(std::int32_t sessionID, TNRDKeyPath& position) {
  if (FRootPageNo == -1) throw ENRDException(20116, "Index error: invalid page number");
  position.Clear();
  TNRDBTreePage root(LPageManager, &FKeyRef);
  root.Get(sessionID, FRootPageNo);
  return root.Controller().GetLastPosition(sessionID, position);
}

// The two numbers are error codes handed to the shared step helper.
bool TNRDBTreePageIndex::MoveToNextPosition(std::int32_t sessionID, TNRDKeyPath& position) {
  return BTreeMoveToNextPosition(LPageManager, &FKeyRef, sessionID, position, 20099, 20100);
}

bool TNRDBTreePageIndex::MoveToPriorPosition(std::int32_t sessionID, TNRDKeyPath& position) {
  return BTreeMoveToPriorPosition(LPageManager, &FKeyRef, sessionID, position, 20101, 20102);
}

// An exact-match search for the page's key. On success the path ends at that page's leaf entry; it
// is false when the page has no entry.
bool TNRDBTreePageIndex::FindPageEntry(std::int32_t sessionID, std::int32_t pageNo, TNRDKeyPath& position) {
  if (FRootPageNo == -1) throw ENRDException(20117, "Index error: invalid page number");
  position.Clear();
  std::uint8_t key[4];
  EncodeI32(pageNo, key);
  TNRDBTreePage root(LPageManager, &FKeyRef);
  root.Get(sessionID, FRootPageNo);
  return root.FindByCondition(sessionID, true, key, scEqual, position);
}

// The path's last step must name an existing entry of a leaf; otherwise 20107 is thrown. The count
// is the entry's reference.
std::int32_t TNRDBTreePageIndex::GetCountAtPosition(std::int32_t sessionID, const TNRDKeyPath& position) {
  if (position.Count <= 0) throw ENRDException(20107, "Index error: invalid position");
  TNRDBTreePage page(LPageManager, &FKeyRef);
  page.Get(sessionID, position.Leaf().PageNo);
  if (!page.IsLeaf() || position.Leaf().EntryNo >= page.EntryCount())
    throw ENRDException(20107, "Index error: invalid position");
  const std::uint8_t* p = page.GetPReference(position.Leaf().EntryNo);
  return GetLE16(p);
}

void TNRDBTreePageIndex::SetCountAtPosition(std::int32_t sessionID, const TNRDKeyPath& position,
                                            std::uint16_t count) {
  if (position.Count <= 0) throw ENRDException(20108, "Index error: invalid position");
  TNRDBTreePage page(LPageManager, &FKeyRef);
  page.Get(sessionID, position.Leaf().PageNo);
  if (!page.IsLeaf() || position.Leaf().EntryNo >= page.EntryCount())
    throw ENRDException(20108, "Index error: invalid position");
  // A page that loses items may have room again.
  if (count < GetLE16(page.GetPReference(position.Leaf().EntryNo))) FFullKnown = false;
  EncodeU16(count, page.GetPReference(position.Leaf().EntryNo));
  page.SetIsDirty(true);
}

// The page number comes back from the entry's key, not from its reference.
std::int32_t TNRDBTreePageIndex::GetPageNoAtPosition(std::int32_t sessionID, const TNRDKeyPath& position) {
  if (position.Count <= 0) throw ENRDException(20103, "Index error: invalid position");
  TNRDBTreePage page(LPageManager, &FKeyRef);
  page.Get(sessionID, position.Leaf().PageNo);
  if (!page.IsLeaf() || position.Leaf().EntryNo >= page.EntryCount())
    throw ENRDException(20103, "Index error: invalid position");
  return static_cast<std::int32_t>(GetLE32(page.GetPKey(position.Leaf().EntryNo)));
}

// The cached last-leaf path is reused only for the same session, an unchanged page-manager discard
// count and a single-user page manager. The page must also still be a leaf with no right neighbour
// and the cached entry count. Otherwise it descends again and caches the new path.
bool TNRDBTreePageIndex::TakeLastLeaf(std::int32_t sessionID, TNRDBTreePage& leaf) {
  if (FLastLeafKnown && FLastLeafSession == sessionID && FLastLeafDiscards == LPageManager->DiscardCount() &&
      !LPageManager->MultiUser() && FLastLeaf.Count > 0) {
    leaf.Get(sessionID, FLastLeaf.Leaf().PageNo);
    if (leaf.IsLeaf() && leaf.RightPageNo() == -1 && leaf.EntryCount() == FLastLeaf.Leaf().EntryCount &&
        leaf.EntryCount() > 0)
      return true;
  }
  FLastLeafKnown = false;
  if (!GetLastPosition(sessionID, FLastLeaf)) return false;
  leaf.Get(sessionID, FLastLeaf.Leaf().PageNo);
  FLastLeafKnown = true;
  FLastLeafSession = sessionID;
  FLastLeafDiscards = LPageManager->DiscardCount();
  return true;
}

// The returned page is not loaded yet; it is only bound to this tree's page manager and key
// reference, for callers of the overload that fills a page.
TNRDBTreePage TNRDBTreePageIndex::LeafHolder() { return TNRDBTreePage(LPageManager, &FKeyRef); }

bool TNRDBTreePageIndex::FindPageWithRoom(std::int32_t sessionID, std::int32_t amount, std::int32_t& pageNo,
                                          TNRDKeyPath* found) {
  TNRDBTreePage leaf(LPageManager, &FKeyRef);
  std::int32_t entryNo = -1;
  return FindPageWithRoom(sessionID, amount, pageNo, leaf, entryNo, found);
}

// Full runs hold only for the same amount, because a page full for 100 may still have room for 10.
// They also need the same session, no discards since, and a single-user page manager.
bool TNRDBTreePageIndex::FullRunsHold(std::int32_t sessionID, std::int32_t amount) const {
  return FFullKnown && FFullSession == sessionID && FFullAmount == amount &&
         FFullDiscards == LPageManager->DiscardCount() && !LPageManager->MultiUser();
}

// Only the last and the first leaf are searched, not the whole tree. When neither has room, the
// result is false and the runs found full are remembered.
bool TNRDBTreePageIndex::FindPageWithRoom(std::int32_t sessionID, std::int32_t amount, std::int32_t& pageNo,
                                          TNRDBTreePage& page, std::int32_t& entryNo, TNRDKeyPath* found) {
  // Reports the hit as the page number from entry i's key, entry i itself, and, when asked, a copy
  // of the path pointing at entry i.
  auto take = [&](const TNRDKeyPath& position, std::int32_t i) {
    pageNo = static_cast<std::int32_t>(GetLE32(page.GetPKey(i)));
    entryNo = i;
    if (found != nullptr) {
      found->Assign(position);
      found->Leaf().EntryNo = i;
    }
    return true;
  };
  auto keyAt = [&](std::int32_t i) { return static_cast<std::int32_t>(GetLE32(page.GetPKey(i))); };
  // The first entry of [0, n) whose page number is not below `key` (the entries are in page order).
  auto lowerBound = [&](std::int32_t n, std::int32_t key) {
    std::int32_t lo = 0, hi = n;
    while (lo < hi) {
      const std::int32_t mid = lo + (hi - lo) / 2;
      if (keyAt(mid) < key) lo = mid + 1; else hi = mid;
    }
    return lo;
  };
  // Read once, before any pass, so a run is skipped only when it was recorded under the same
  // conditions.
  const bool hint = FullRunsHold(sessionID, amount);
  if (!TakeLastLeaf(sessionID, page)) return false;
  std::int32_t n = page.EntryCount();
  // Backwards over the last leaf (its first entry is left to the forward pass when there are two
  // or more), then forwards over the first leaf (its last entry left out likewise). Runs of pages
  // an earlier search found full are passed over whole: a table that only grows would otherwise
  // look at every entry of both leaves again each time its newest page fills.
  std::int32_t lowest = n;
  bool joined = false;
  // The limit keeps entry 0 for the forward pass. With n=5 this pass examines entries 4 to 1; with
  // n=1 it examines the only entry.
  for (std::int32_t i = n - 1, examined = 0; i >= 0 && examined < std::max(n - 1, 1); --i, ++examined) {
    // Jumps back to the run's first entry; the loop's --i then continues before it. Example: n=10
    // and the run starts at index 4. From i=9 it sets i=4, counts 5 entries as examined, and next
    // looks at index 3.
    if (hint && FFullLast.Holds(keyAt(i))) {
      const std::int32_t j = lowerBound(i, FFullLast.lo);
      examined += i - j;
      i = j;
      lowest = j;
      joined = true;
      continue;
    }
    if (HasRoomOnPage(GetLE16(page.GetPReference(i)), amount)) return take(FLastLeaf, i);
    lowest = i;
  }
  TFullRun last;
  // The full run is widened by the remembered one when part of it was skipped rather than read.
  if (lowest < n) {
    last = {keyAt(lowest), keyAt(n - 1)};
    if (joined) last = {std::min(last.lo, FFullLast.lo), std::max(last.hi, FFullLast.hi)};
  }
  // FSearchPosition is a member, so a path passed back through `found` stays valid after this
  // call.
  TNRDKeyPath& position = FSearchPosition;
  if (!GetFirstPosition(sessionID, position)) return false;
  page.Get(sessionID, position.Leaf().PageNo);
  n = page.EntryCount();
  std::int32_t highest = -1;
  joined = false;
  // For n=5 the forward pass reads entries 0 to 3. For n=1 it reads the single entry, which the
  // backward pass also read when both leaves are the same page.
  const std::int32_t end = std::min(std::max(n - 1, 1), n);
  for (std::int32_t i = 0; i < end; ++i) {
    if (hint && FFullFirst.Holds(keyAt(i))) {
      // Past the run: to the last entry whose page number is within it.
      i = lowerBound(n, FFullFirst.hi == INT32_MAX ? FFullFirst.hi : FFullFirst.hi + 1) - 1;
      highest = std::min(i, end - 1);
      joined = true;
      continue;
    }
    if (HasRoomOnPage(GetLE16(page.GetPReference(i)), amount)) return take(position, i);
    highest = i;
  }
  TFullRun first;
  if (highest >= 0) {
    first = {keyAt(0), keyAt(highest)};
    if (joined) first = {std::min(first.lo, FFullFirst.lo), std::max(first.hi, FFullFirst.hi)};
  }
  // Stored only on failure; a search that finds room returns without touching these fields.
  FFullLast = last;
  FFullFirst = first;
  FFullKnown = true;
  FFullSession = sessionID;
  FFullAmount = amount;
  FFullDiscards = LPageManager->DiscardCount();
  return false;
}

// Only a loaded leaf whose entry entryNo still names pageNo is changed. Otherwise the result is
// false so the caller can search instead. It throws 20106 when the page lacks room.
bool TNRDBTreePageIndex::AddToTakenEntry(TNRDBTreePage& leaf, std::int32_t entryNo, std::int32_t amount,
                                         std::int32_t pageNo) {
  if (!leaf.Taken() || !leaf.IsLeaf() || entryNo < 0 || entryNo >= leaf.EntryCount() ||
      static_cast<std::int32_t>(GetLE32(leaf.GetPKey(entryNo))) != pageNo)
    return false;
  std::uint8_t* r = leaf.GetPReference(entryNo);
  const std::int32_t count = GetLE16(r);
  if (!HasRoomOnPage(count, amount)) throw ENRDException(20106, "Cannot add data item to page. Page is full");
  EncodeU16(static_cast<std::uint16_t>(count + amount), r);
  leaf.SetIsDirty(true);
  return true;
}

// The path from an earlier FindPageWithRoom is tried first. If it no longer points at the page,
// AddToPage finds the entry by its key.
void TNRDBTreePageIndex::AddToPageAt(std::int32_t sessionID, std::int32_t amount, std::int32_t pageNo,
                                     TNRDKeyPath& position) {
  if (position.Count > 0) {
    TNRDBTreePage page(LPageManager, &FKeyRef);
    page.Get(sessionID, position.Leaf().PageNo);
    if (AddToTakenEntry(page, position.Leaf().EntryNo, amount, pageNo)) return;
  }
  AddToPage(sessionID, amount, pageNo);
}

// A page with no entry gets a new one whose count is amount. The new entry changes a leaf, so the
// last-leaf cache is cleared. The full runs are cleared only if the page number falls inside one
// of them.
void TNRDBTreePageIndex::AddToPage(std::int32_t sessionID, std::int32_t amount, std::int32_t pageNo) {
  if (FRootPageNo == -1) throw ENRDException(20118, "Index error: invalid page number");
  TNRDKeyPath position;
  if (!FindPageEntry(sessionID, pageNo, position)) {
    std::uint8_t key[4];
    std::uint8_t ref[2];
    EncodeI32(pageNo, key);
    EncodeU16(static_cast<std::uint16_t>(amount), ref);
    position.Clear();
    FLastLeafKnown = false;
    if (FFullLast.Holds(pageNo) || FFullFirst.Holds(pageNo)) FFullKnown = false;
    TNRDBTreePage root(LPageManager, &FKeyRef);
    root.Get(sessionID, FRootPageNo);
    root.Controller().InsertLeafEntry(sessionID, key, ref, position);
    return;
  }
  const std::int32_t count = GetCountAtPosition(sessionID, position);
  // For an existing entry, the count grows by amount or the call throws 20106.
  if (!HasRoomOnPage(count, amount)) throw ENRDException(20106, "Cannot add data item to page. Page is full");
  SetCountAtPosition(sessionID, position, static_cast<std::uint16_t>(count + amount));
}

// A negative newCount means subtract amount from the stored count; otherwise newCount replaces it.
// Example: stored 3, amount 1 gives 2. Stored 3, amount 3 gives 0, and then the entry is deleted.
void TNRDBTreePageIndex::RemoveFromPage(std::int32_t sessionID, std::int32_t amount, std::int32_t newCount,
                                        std::int32_t pageNo) {
  // A page that loses items may have room again, so the full runs no longer hold.
  FFullKnown = false;
  if (FRootPageNo == -1) throw ENRDException(20110, "Invalid page number");
  TNRDKeyPath position;
  if (!FindPageEntry(sessionID, pageNo, position)) throw ENRDException(20111, "Invalid page number");
  const std::int32_t oldCount = GetCountAtPosition(sessionID, position);
  std::int32_t count;
  if (newCount < 0) {
    if (oldCount == 0) throw ENRDException(20112, "Index error: page is empty");
    count = static_cast<std::uint16_t>(oldCount - amount);
  } else {
    count = static_cast<std::uint16_t>(newCount);
  }
  if (count != 0) {
    SetCountAtPosition(sessionID, position, static_cast<std::uint16_t>(count));
    return;
  }
  std::uint8_t key[4];
  std::uint8_t ref[2];
  EncodeI32(pageNo, key);
  // The delete is given the key and the stored count as reference, so it targets this exact entry.
  EncodeU16(static_cast<std::uint16_t>(oldCount), ref);
  position.Clear();
  FLastLeafKnown = false;
  TNRDBTreePage root(LPageManager, &FKeyRef);
  root.Get(sessionID, FRootPageNo);
  root.Controller().DeleteLeafEntry(sessionID, key, ref, position);
}

// Without a tree there is nothing to check.
void TNRDBTreePageIndex::CheckIntegrity(std::int32_t sessionID) {
  if (FRootPageNo == -1) return;
  TNRDKeyPath path;
  TNRDBTreePage root(LPageManager, &FKeyRef);
  root.Get(sessionID, FRootPageNo);
  root.Controller().CheckIntegrity(sessionID, path);
}

// ----- record page index ----------------------------------------------------------------------------

bool TNRDBTreeRecordPageIndex::GetFirstRecordPage(std::int32_t sessionID, std::int32_t& pageNo) {
  // The first leaf entry's page is returned; false when the index is empty.
  TNRDKeyPath position;
  if (!GetFirstPosition(sessionID, position)) return false;
  pageNo = GetPageNoAtPosition(sessionID, position);
  return true;
}

bool TNRDBTreeRecordPageIndex::GetLastRecordPage(std::int32_t sessionID, std::int32_t& pageNo) {
  TNRDKeyPath position;
  if (!GetLastPosition(sessionID, position)) return false;
  pageNo = GetPageNoAtPosition(sessionID, position);
  return true;
}

// Throws 20104 when the current page has no entry. It is false when that page is the last entry.
bool TNRDBTreeRecordPageIndex::GetNextRecordPage(std::int32_t sessionID, std::int32_t currentPageNo,
                                                 std::int32_t& nextPageNo) {
  TNRDKeyPath position;
  if (!FindPageEntry(sessionID, currentPageNo, position)) throw ENRDException(20104, "Invalid page number");
  if (!MoveToNextPosition(sessionID, position)) return false;
  nextPageNo = GetPageNoAtPosition(sessionID, position);
  return true;
}

bool TNRDBTreeRecordPageIndex::GetPriorRecordPage(std::int32_t sessionID, std::int32_t currentPageNo,
                                                  std::int32_t& priorPageNo) {
  TNRDKeyPath position;
  if (!FindPageEntry(sessionID, currentPageNo, position)) throw ENRDException(20105, "Invalid page number");
  if (!MoveToPriorPosition(sessionID, position)) return false;
  priorPageNo = GetPageNoAtPosition(sessionID, position);
  return true;
}

// Record numbers start at 0. Counts are summed entry by entry until the running sum passes recNo.
// Example: with counts 5, 3, 4 and recNo 6, the sum is 5 after the first entry and 8 after the
// second. So the second entry's page is chosen, with recNoOnPage 1. A negative recNo, or one at or
// past the total, throws 20113.
void TNRDBTreeRecordPageIndex::GetRecordByRecNo(std::int32_t sessionID, std::int64_t recNo, std::int32_t& pageNo,
                                                std::int32_t& recNoOnPage) {
  TNRDKeyPath position;
  std::int64_t sum = 0;
  if (recNo >= 0 && GetFirstPosition(sessionID, position)) {
    do {
      const std::int32_t count = GetCountAtPosition(sessionID, position);
      if (sum + count > recNo) {
        pageNo = GetPageNoAtPosition(sessionID, position);
        recNoOnPage = static_cast<std::int32_t>(recNo - sum);
        return;
      }
      sum += count;
    } while (MoveToNextPosition(sessionID, position));
  }
  throw ENRDException(20113, "Cannot set RecNo greater than RecordCount");
}

// The record number is the sum of the counts of all earlier entries plus recNoOnPage. Example:
// with counts 5 and 3 before the page and recNoOnPage 2, recNo is 10.
void TNRDBTreeRecordPageIndex::GetRecNoByRecord(std::int32_t sessionID, std::int32_t pageNo,
                                                std::int32_t recNoOnPage, std::int64_t& recNo) {
  TNRDKeyPath position;
  if (!FindPageEntry(sessionID, pageNo, position)) throw ENRDException(20114, "Invalid page number");
  std::int64_t sum = 0;
  while (MoveToPriorPosition(sessionID, position)) sum += GetCountAtPosition(sessionID, position);
  recNo = sum + recNoOnPage;
}

// Adds every entry's count. A total that differs from the stored record count throws 20292, which
// reports both values.
void TNRDBTreeRecordPageIndex::Validate(std::int32_t sessionID, std::int64_t storedRecordCount) {
  TNRDKeyPath position;
  std::int64_t sum = 0;
  if (GetFirstPosition(sessionID, position)) {
    do {
      sum += GetCountAtPosition(sessionID, position);
    } while (MoveToNextPosition(sessionID, position));
  }
  if (sum != storedRecordCount)
    throw ENRDException(20292,
                        "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                        "MostUpdated.RecordCount=%d",
                        {sum, storedRecordCount});
}

// ----- BLOB page index ------------------------------------------------------------------------------

bool TNRDBTreeBlobPageIndex::HasRoomOnPage(std::int32_t count, std::int32_t amount) {
  // The comparison is strict. With a PageDataSize of 4096, count plus amount must be at most 4093.
  return count + amount < LPageManager->PageDataSize() - 2;
}

// -1 means the page has no entry; otherwise the stored count is returned.
std::int32_t TNRDBTreeBlobPageIndex::GetBlobPageAllocatedSpace(std::int32_t sessionID, std::int32_t pageNo) {
  TNRDKeyPath position;
  if (!FindPageEntry(sessionID, pageNo, position)) return -1;
  return GetCountAtPosition(sessionID, position);
}

}  // namespace nrd
