/*
 * Implements the page-level operations of a B-tree index whose entries have a fixed size: a key
 * prefix followed by a reference. A base controller works on one loaded page (FPage). It provides
 * binary search, insert and delete with one entry of slack, and the split and merge steps that
 * keep sibling chains and parent bounds correct. Leaf controllers hold the indexed entries; node
 * controllers hold child page numbers as references, and a node's entry 0 key is never used as a
 * bound. Inserts, deletes and searches enter at the root and recurse downward, each node pushing
 * its page, entry and entry count onto a TNRDKeyPath, and splits and merges climb back up that
 * path with DecLevel and IncLevel. The root keeps its page number: it splits by moving its entries
 * into two new children and collapses by pulling its only child back in, while the free functions
 * at the end step a path to the next or prior entry along sibling links.
 */
#include "engine/storage/btree/NRDBTree.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/btree/NRDBTreePage.h"

namespace nrd {

namespace {

// Raised for states the tree's own rules forbid, such as a position out of range, a page already
// past its one-entry slack, or an empty page where entries are required.
[[noreturn]] void InternalIndexError() { throw ENRDException(20020, "Internal index error"); }

// Codes 20032, 20033 and 20034 get their own text; every other code shares the generic message.
// The page and entry numbers fill the two %d slots.
[[noreturn]] void IntegrityError(int code, std::int32_t pageNo, std::int32_t entryNo) {
  const char* text = code == 20032   ? "Index integrity error. Circular links. PageNo=%d EntryNo=%d"
                     : code == 20033 || code == 20034 ? "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"
                                                      : "Index integrity error. PageNo=%d EntryNo=%d";
  throw ENRDException(code, text, {pageNo, entryNo});
}

// Node entries refer to children by page number, stored as four little-endian bytes; the split
// code builds them into 4-byte buffers with this.
void EncodePageNo(std::int32_t pageNo, std::uint8_t* p) { PutLE32(p, static_cast<std::uint32_t>(pageNo)); }

}  // namespace

// ----- base ---------------------------------------------------------------------------------------

TNRDBTreeKeyRef& TNRDBTreePageController::KeyRef() const { return *FPage->LKeyRef; }
std::uint8_t* TNRDBTreePageController::GetPKey(std::int32_t entryNo) const { return FPage->GetPKey(entryNo); }
std::uint8_t* TNRDBTreePageController::GetPReference(std::int32_t entryNo) const {
  return FPage->GetPReference(entryNo);
}

// Binary search of entries startNo..n-1 for key, with ties on the key broken by reference when one
// is given; r < 0 means the key sorts before the entry. On a match it returns that entry with
// kppOnKey: mode 0 then walks left to the first entry of equal key, mode 1 walks right to the
// last, and any other mode keeps the hit. Without a match it returns the first entry greater than
// the key, or n, with kppBeforeKey. Example: with keys 10,20,30, key 25 gives 2 and key 35 gives
// 3.
std::int32_t TNRDBTreePageController::SearchEntries(bool mayUseFullKeys, std::int32_t sessionID, std::uint8_t* key,
                                                    const std::uint8_t* reference, std::int32_t startNo,
                                                    TNRDKeyPathPosition& positionType, int mode) {
  const std::int32_t n = FPage->EntryCount();
  // An empty page has no position to report, so the result is 0 with kppEOF.
  if (n == 0) {
    positionType = kppEOF;
    return 0;
  }
  std::int32_t lo = startNo;
  std::int32_t hi = n - 1;
  // The last entry first: keys that come in ascending order (a bulk load by a counter) go past
  // it, with one comparison instead of a whole search. Otherwise the search leaves it out.
  if (lo <= hi) {
    int r = CompareKeyWithEntry(mayUseFullKeys, sessionID, hi, key);
    if (r == 0 && reference != nullptr) r = CompareEntryWithReference(mayUseFullKeys, sessionID, hi, reference, key);
    if (r > 0) {
      positionType = kppBeforeKey;
      return n;
    }
    // When the key equals the last entry, hi stays where it is so the search can still land on it.
    if (r < 0) --hi;
  }
  while (lo <= hi) {
    const std::int32_t mid = (lo + hi) / 2;
    int r = CompareKeyWithEntry(mayUseFullKeys, sessionID, mid, key);
    if (r == 0 && reference != nullptr) r = CompareEntryWithReference(mayUseFullKeys, sessionID, mid, reference, key);
    if (r < 0) {
      hi = mid - 1;
    } else if (r > 0) {
      lo = mid + 1;
    } else {
      positionType = kppOnKey;
      std::int32_t result = mid;
      // These walks compare keys only, so they can move off the entry whose reference matched;
      // they never go below startNo.
      if (mode == 0) {
        while (result - 1 >= startNo && CompareKeyWithEntry(mayUseFullKeys, sessionID, result - 1, key) == 0) --result;
      } else if (mode == 1) {
        while (result + 1 < n && CompareKeyWithEntry(mayUseFullKeys, sessionID, result + 1, key) == 0) ++result;
      }
      return result;
    }
  }
  positionType = kppBeforeKey;
  // lo is the insertion point: every entry before it sorts below the key.
  return lo;
}

// True when one more entry still fits below PageDataSize, counting from where entries start at
// EntriesOffset.
bool TNRDBTreePageController::HasRoomForEntry() const {
  return FPage->EntriesOffset() + (FPage->EntryCount() + 1) * FPage->EntrySize() <= FPage->PageDataSize();
}
// Overfilled means the entries already reach past PageDataSize. InsertEntryAt allows this by one
// entry, and the insert callers then split the page.
bool TNRDBTreePageController::IsOverfilled() const {
  return FPage->EntriesOffset() + FPage->EntryCount() * FPage->EntrySize() > FPage->PageDataSize();
}
// Underfilled means the entry bytes take less than half the space after EntriesOffset. Example:
// with 4000 bytes of room and 20-byte entries, a page with fewer than 100 entries is underfilled.
bool TNRDBTreePageController::IsUnderfilled() const {
  return FPage->EntryCount() * FPage->EntrySize() < (FPage->PageDataSize() - FPage->EntriesOffset()) / 2;
}
// Checks whether this page's entries and the other page's entries fit together on the other page.
// The test is strict, so the total must stay below PageDataSize.
bool TNRDBTreePageController::CanMergeWith(const TNRDBTreePage& page) const {
  // An empty page always goes away: nothing moves, and an empty non-root page must not stay.
  if (FPage->EntryCount() == 0) return true;
  return (FPage->EntryCount() + page.EntryCount()) * FPage->EntrySize() + FPage->EntriesOffset() <
         page.PageDataSize();
}

// Grows the buffer to one entry past the page size; this is the slack InsertEntryAt uses before a
// split.
void TNRDBTreePageController::EnlargeForOneEntry() {
  FPage->EnlargePageBuffer(FPage->PageSize() + FPage->EntrySize());
}

// The result is negative when key sorts before the entry, and SearchEntries relies on that sign.
int TNRDBTreePageController::CompareKeyWithEntry(bool mayUseFullKeys, std::int32_t sessionID, std::int32_t entryNo,
                                                 std::uint8_t* key) {
  return KeyRef().CompareShortKeys(key, GetPKey(entryNo), mayUseFullKeys, sessionID, nullptr, GetPReference(entryNo));
}

int TNRDBTreePageController::CompareReferenceWithEntry(const std::uint8_t* reference, std::int32_t entryNo) const {
  return TNRDBTreeKeyRef::CompareReferences(reference, GetPReference(entryNo), FPage->ReferenceSize());
}

// A null key leaves the prefix zeroed. SplitRoot uses this for a node's entry 0, whose key node
// searches never read because they start at entry 1.
void TNRDBTreePageController::InsertEntryAt(const std::uint8_t* key, const std::uint8_t* reference,
                                            std::int32_t position) {
  // A page holds at most one entry more than fits on disk, and only until it is split.
  if (!HasRoomForEntry()) {
    // A page already past its limit cannot take a second extra entry.
    if (IsOverfilled()) InternalIndexError();
    EnlargeForOneEntry();
  }
  const std::int32_t n = FPage->EntryCount();
  const std::int32_t e = FPage->EntrySize();
  // position may equal n, which appends the entry.
  if (position < 0 || position > n) InternalIndexError();
  std::uint8_t* p = GetPKey(position);
  // Shifts the entries from position onward one slot right to open a gap; the byte count is zero
  // when appending.
  std::memmove(p + e, p, static_cast<std::size_t>((n - position) * e));
  std::memset(p, 0, FPage->KeyPrefixSize());
  if (key != nullptr) std::memcpy(p, key, FPage->KeyPrefixSize());
  std::memcpy(p + FPage->KeyPrefixSize(), reference, static_cast<std::size_t>(FPage->ReferenceSize()));
  FPage->SetEntryCount(n + 1);
}

void TNRDBTreePageController::DeleteEntryAt(std::int32_t position) {
  const std::int32_t n = FPage->EntryCount();
  if (n <= 0) throw ENRDException(20025, "Index error: page is empty");
  if (position < 0 || position >= n) InternalIndexError();
  const std::int32_t e = FPage->EntrySize();
  std::uint8_t* p = GetPKey(position);
  // Closes the gap by moving later entries one slot left; nothing moves when the last entry goes.
  std::memmove(p, p + e, static_cast<std::size_t>((n - position - 1) * e));
  FPage->SetEntryCount(n - 1);
}

// Entries from h onward leave the page. When the new entry went to the end of the rightmost page
// at this level, only that entry moves (h = n-1), so ascending inserts leave full pages behind.
// Otherwise the page halves: for example, n = 9 gives h = 4, keeping 4 entries and moving 5.
void TNRDBTreePageController::Split(std::int32_t sessionID, TNRDKeyPath& keyPath, bool appended) {
  const std::int32_t n = FPage->EntryCount();
  const std::int32_t h = appended && FPage->RightPageNo() == -1 && n >= 2 ? n - 1 : n / 2;
  if (FPage->IsRoot())
    SplitRoot(sessionID, h);
  else
    SplitPage(sessionID, keyPath, h);
}

// A new page takes entries h..n-1 and is linked into the sibling chain just right of this page,
// and the old right neighbour's left link is repointed to it. The parent then gets a new entry
// holding the new page's first key and page number, placed through the path just after this page's
// entry. That insert may split the parent in turn.
void TNRDBTreePageController::SplitPage(std::int32_t sessionID, TNRDKeyPath& keyPath, std::int32_t h) {
  const std::int32_t n = FPage->EntryCount();
  TNRDBTreePage c(FPage->LPageManager, FPage->LKeyRef);
  c.Add(sessionID);
  c.CopyFrom(*FPage, h, n - h);
  c.SetIsRoot(false);
  c.SetRightPageNo(FPage->RightPageNo());
  c.SetLeftPageNo(FPage->PageNo());
  c.SetIsDirty(true);
  if (FPage->RightPageNo() != -1) {
    TNRDBTreePage right(FPage->LPageManager, FPage->LKeyRef);
    right.Get(sessionID, FPage->RightPageNo());
    right.SetLeftPageNo(c.PageNo());
    right.SetIsDirty(true);
  }
  FPage->SetRightPageNo(c.PageNo());
  FPage->SetEntryCount(h);
  FPage->SetIsDirty(true);
  std::uint8_t ref[4];
  EncodePageNo(c.PageNo(), ref);
  // The path must reach this page from a parent; only the root lacks one, and the root takes
  // SplitRoot instead.
  if (keyPath.ItemNo < 1) InternalIndexError();
  // Steps the path up to the parent for its insert and back down afterwards, so the caller's path
  // level is unchanged.
  keyPath.DecLevel();
  {
    TNRDBTreePage parent(FPage->LPageManager, FPage->LKeyRef);
    parent.Get(sessionID, keyPath.CurrentPageNo());
    parent.InsertNodeEntry(sessionID, c.GetPKey(0), ref, keyPath);
  }
  keyPath.IncLevel();
}

// The root keeps its page number. Its entries move to two new sibling pages, a (0..h-1) and b
// (h..n-1), and the root becomes a node with two entries, so the tree grows one level and no
// parent is needed.
void TNRDBTreePageController::SplitRoot(std::int32_t sessionID, std::int32_t h) {
  const std::int32_t n = FPage->EntryCount();
  TNRDBTreePage a(FPage->LPageManager, FPage->LKeyRef);
  TNRDBTreePage b(FPage->LPageManager, FPage->LKeyRef);
  a.Add(sessionID);
  b.Add(sessionID);
  a.CopyFrom(*FPage, 0, h);
  b.CopyFrom(*FPage, h, n - h);
  a.SetIsRoot(false);
  b.SetIsRoot(false);
  a.SetRightPageNo(b.PageNo());
  b.SetLeftPageNo(a.PageNo());
  a.SetIsDirty(true);
  b.SetIsDirty(true);
  FPage->SetIsLeaf(false);
  FPage->SetEntryCount(0);
  std::uint8_t ref[4];
  EncodePageNo(a.PageNo(), ref);
  // Entry 0 points to a with a zeroed key; entry 1 carries b's first key as the bound that
  // searches compare against.
  InsertEntryAt(nullptr, ref, 0);
  EncodePageNo(b.PageNo(), ref);
  InsertEntryAt(b.GetPKey(0), ref, 1);
  FPage->SetIsDirty(true);
}

// Only non-root pages merge. The left neighbour is tried first, and the right one only when that
// fails or there is no left neighbour.
void TNRDBTreePageController::TryMerge(std::int32_t sessionID, TNRDKeyPath& keyPath) {
  if (FPage->IsRoot()) return;
  bool merged = false;
  if (FPage->LeftPageNo() != -1) merged = MergeWithPage(sessionID, FPage->LeftPageNo(), keyPath);
  if (!merged && FPage->RightPageNo() != -1) MergeWithPage(sessionID, FPage->RightPageNo(), keyPath);
}

// Moves this page's entries onto a sibling and removes this page when they fit; it returns false
// and changes nothing when they do not. Entries are appended to a left sibling or prepended to a
// right one, and in both cases the sibling links skip this page. The parent then drops this page's
// entry through DeleteNodeEntry, which may merge or collapse further up, and only then is the page
// freed.
bool TNRDBTreePageController::MergeWithPage(std::int32_t sessionID, std::int32_t pageNo, TNRDKeyPath& keyPath) {
  TNRDPageManager* pm = FPage->LPageManager;
  TNRDBTreeKeyRef* keyRef = FPage->LKeyRef;
  TNRDBTreePage other(pm, keyRef);
  other.Get(sessionID, pageNo);
  // Siblings at one level must be both leaves or both nodes.
  if (other.IsLeaf() != FPage->IsLeaf()) InternalIndexError();
  if (!CanMergeWith(other)) return false;
  const bool intoLeft = pageNo == FPage->LeftPageNo();
  const std::int32_t n = FPage->EntryCount();
  std::vector<std::uint8_t> movedFirstKey;
  if (intoLeft) {
    if (FPage->RightPageNo() != -1) {
      TNRDBTreePage right(pm, keyRef);
      right.Get(sessionID, FPage->RightPageNo());
      right.SetLeftPageNo(FPage->LeftPageNo());
      right.SetIsDirty(true);
    }
    // A node's entry 0 holds no search key. Once it is appended after other entries it becomes a
    // bound, so it gets the true lowest key of its subtree.
    if (!FPage->IsLeaf() && n > 0) FPage->Controller().GetFirstKey(sessionID, GetPKey(0));
    other.AppendFrom(*FPage, 0, n);
    other.SetRightPageNo(FPage->RightPageNo());
  } else {
    if (FPage->LeftPageNo() != -1) {
      TNRDBTreePage left(pm, keyRef);
      left.Get(sessionID, FPage->LeftPageNo());
      left.SetRightPageNo(FPage->RightPageNo());
      left.SetIsDirty(true);
    }
    // The right sibling's own entry 0 will follow the moved entries, so it also needs the real
    // lowest key of its subtree.
    if (!other.IsLeaf() && other.EntryCount() > 0) other.Controller().GetFirstKey(sessionID, other.GetPKey(0));
    if (n > 0) {
      movedFirstKey.resize(FPage->KeyPrefixSize());
      // This page's lowest key is kept so the parent can lower the right sibling's bound to it
      // when this page was its parent's entry 0.
      FPage->Controller().GetFirstKey(sessionID, movedFirstKey.data());
    }
    other.InsertFrom(*FPage, 0, n);
    other.SetLeftPageNo(FPage->LeftPageNo());
  }
  other.SetIsDirty(true);
  other.Put();
  const std::int32_t ownPageNo = FPage->PageNo();
  // The page must have a parent on the path; only the root lacks one, and TryMerge never merges
  // the root.
  if (keyPath.ItemNo < 1) InternalIndexError();
  keyPath.DecLevel();
  {
    TNRDBTreePage parent(pm, keyRef);
    parent.Get(sessionID, keyPath.CurrentPageNo());
    // movedFirstKey is set only on a merge of a non-empty page into its right sibling.
    parent.DeleteNodeEntry(sessionID, keyPath, intoLeft, movedFirstKey.empty() ? nullptr : movedFirstKey.data());
  }
  keyPath.IncLevel();
  // The page is freed only after no parent entry points to it.
  TNRDBTreePage::RemoveIndexPage(pm, sessionID, ownPageNo);
  return true;
}

// ----- leaf ----------------------------------------------------------------------------------------

int TNRDBTreeLeafController::CompareEntryWithReference(bool, std::int32_t, std::int32_t entryNo,
                                                       const std::uint8_t* reference, std::uint8_t*) {
  // In a leaf, a tie on the key is broken by the stored reference; the key argument is not used.
  return CompareReferenceWithEntry(reference, entryNo);
}

// A full-key search, with the reference breaking ties among equal keys, places the new entry in
// key-then-reference order. An entry equal in both key and reference is inserted in front of the
// match.
void TNRDBTreeLeafController::InsertLeafEntry(std::int32_t sessionID, std::uint8_t* key,
                                              const std::uint8_t* reference, TNRDKeyPath& keyPath) {
  TNRDKeyPathPosition pt;
  const std::int32_t pos = SearchEntries(true, sessionID, key, reference, 0, pt, 2);
  InsertLeafEntryAt(sessionID, key, reference, pos, keyPath);
}

// Inserts at a known position and splits when the page goes over its limit; the split counts as an
// append when the new entry ended up last. The path gets this leaf's item only when no split
// happened.
void TNRDBTreePageController::InsertLeafEntryAt(std::int32_t sessionID, std::uint8_t* key,
                                                const std::uint8_t* reference, std::int32_t position,
                                                TNRDKeyPath& keyPath) {
  if (!FPage->IsLeaf()) InternalIndexError();
  InsertEntryAt(key, reference, position);
  if (IsOverfilled()) {
    Split(sessionID, keyPath, position == FPage->EntryCount() - 1);
  } else {
    FPage->SetIsDirty(true);
    keyPath.AddItem(FPage->PageNo(), position, FPage->EntryCount());
  }
}

// Finds the entry with this exact reference. A null key scans every entry by reference alone.
// Otherwise the mode 0 search lands on the first entry of equal key, and the scan moves right
// until the reference matches, stopping at the end of the page or at a different key.
bool TNRDBTreeLeafController::FindExactEntry(std::int32_t sessionID, std::uint8_t* key,
                                             const std::uint8_t* reference, std::int32_t& position) {
  const std::int32_t n = FPage->EntryCount();
  if (key == nullptr) {
    for (std::int32_t i = 0; i < n; ++i)
      if (CompareReferenceWithEntry(reference, i) == 0) {
        position = i;
        return true;
      }
    return false;
  }
  TNRDKeyPathPosition pt;
  std::int32_t pos = SearchEntries(true, sessionID, key, reference, 0, pt, 0);
  if (pt != kppOnKey) return false;
  // The search matched on key and reference, but mode 0 then moved left over equal keys, so the
  // reference is checked again here.
  while (CompareReferenceWithEntry(reference, pos) != 0) {
    ++pos;
    if (pos >= n || CompareKeyWithEntry(false, sessionID, pos, key) != 0) return false;
  }
  position = pos;
  return true;
}

// Returns false when no entry has this key and reference. After a delete, an underfilled leaf
// tries to merge with a sibling, which updates the parents through the path the node controllers
// built on the way down.
bool TNRDBTreeLeafController::DeleteLeafEntry(std::int32_t sessionID, std::uint8_t* key,
                                              const std::uint8_t* reference, TNRDKeyPath& keyPath) {
  std::int32_t pos = 0;
  if (!FindExactEntry(sessionID, key, reference, pos)) return false;
  DeleteEntryAt(pos);
  FPage->SetIsDirty(true);
  if (IsUnderfilled()) TryMerge(sessionID, keyPath);
  return true;
}

// A leaf has no children, so only its own page is freed, unless it is the root and keepRootPage is
// set. PageNo -1 means there is no page to free.
void TNRDBTreeLeafController::FreeAllPages(std::int32_t sessionID, bool keepRootPage) {
  if (FPage->PageNo() == -1) return;
  if (FPage->IsRoot() && keepRootPage) return;
  TNRDBTreePage::RemoveIndexPage(FPage->LPageManager, sessionID, FPage->PageNo());
}

// Checks that neighbouring entries are in order. Without cut key parts, keys compare exactly, so
// equal keys must have strictly rising references. With cut parts, short keys can tie across
// different values, so only non-decreasing order is required.
void TNRDBTreeLeafController::CheckIntegrity(std::int32_t sessionID, TNRDKeyPath&) {
  const bool exact = !KeyRef().HasCutParts();
  const std::int32_t n = FPage->EntryCount();
  std::vector<std::uint8_t> key(static_cast<std::size_t>(FPage->KeyPrefixSize()));
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    std::memcpy(key.data(), GetPKey(i), key.size());
    const int r = KeyRef().CompareShortKeys(key.data(), GetPKey(i + 1), false, sessionID, nullptr, nullptr);
    bool ok;
    if (exact)
      ok = r < 0 || (r == 0 && CompareReferenceWithEntry(GetPReference(i), i + 1) < 0);
    else
      ok = r <= 0;
    if (!ok) IntegrityError(20028, FPage->PageNo(), i);
  }
}

// On success, the leaf's item goes on the path after the node items added by the callers.
bool TNRDBTreeLeafController::FindEntry(std::int32_t sessionID, std::uint8_t* key, const std::uint8_t* reference,
                                        TNRDKeyPath& position) {
  std::int32_t pos = 0;
  if (!FindExactEntry(sessionID, key, reference, pos)) return false;
  position.AddItem(FPage->PageNo(), pos, FPage->EntryCount());
  return true;
}

// An empty leaf yields no position and adds nothing to the path.
bool TNRDBTreeLeafController::GetFirstPosition(std::int32_t, TNRDKeyPath& position) {
  if (FPage->EntryCount() == 0) return false;
  position.AddItem(FPage->PageNo(), 0, FPage->EntryCount());
  return true;
}

bool TNRDBTreeLeafController::GetLastPosition(std::int32_t, TNRDKeyPath& position) {
  if (FPage->EntryCount() == 0) return false;
  position.AddItem(FPage->PageNo(), FPage->EntryCount() - 1, FPage->EntryCount());
  return true;
}

// Picks one entry of this leaf for op: the first match when first is set, otherwise the last. A
// null key means no condition. Once a match exists, the first match for scLower and scLowerEqual
// is entry 0, and the last match for scGreater and scGreaterEqual is entry n-1.
bool TNRDBTreeLeafController::FindByCondition(std::int32_t sessionID, bool first, std::uint8_t* key,
                                              TNRDSearchCondition op, TNRDKeyPath& position) {
  const std::int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  if (key == nullptr) op = scNone;
  TNRDKeyPathPosition pt = kppUnknown;
  std::int32_t pos = -1;
  bool found = false;
  switch (op) {
    case scNone:
      pos = first ? 0 : n - 1;
      found = true;
      break;
    case scEqual:
      pos = SearchEntries(true, sessionID, key, nullptr, 0, pt, first ? 0 : 1);
      found = pt == kppOnKey;
      break;
    case scLower: {
      // Mode 0 returns the first entry not below the key, so the entry before it is the last one
      // below the key. Example: keys 10,20,20,30 with key 20 give 1-1 = 0.
      const std::int32_t p = SearchEntries(true, sessionID, key, nullptr, 0, pt, 0) - 1;
      found = p >= 0;
      pos = first ? 0 : p;
      break;
    }
    case scGreater: {
      // Mode 1 lands on the last equal key, and one past it is the first greater entry; without a
      // match the search already returns the first greater entry. Example: keys 10,20,20,30 with
      // key 20 give 2+1 = 3.
      std::int32_t p = SearchEntries(true, sessionID, key, nullptr, 0, pt, 1);
      if (pt == kppOnKey) ++p;
      found = p < n;
      pos = first ? p : n - 1;
      break;
    }
    case scLowerEqual: {
      std::int32_t p = SearchEntries(true, sessionID, key, nullptr, 0, pt, first ? 0 : 1);
      // On kppBeforeKey the search gave the first greater entry, so one step back is the last
      // entry at or below the key.
      if (pt == kppBeforeKey) --p;
      found = p >= 0;
      pos = first ? 0 : p;
      break;
    }
    case scGreaterEqual: {
      // Mode 0 gives the first entry at or above the key. For the last match any position works,
      // since the result is n-1.
      const std::int32_t p = SearchEntries(true, sessionID, key, nullptr, 0, pt, first ? 0 : 2);
      found = p < n;
      pos = first ? p : n - 1;
      break;
    }
  }
  if (!found) return false;
  position.AddItem(FPage->PageNo(), pos, n);
  return true;
}

// Copies only the key prefix; reaching here with an empty leaf means the tree is damaged.
void TNRDBTreeLeafController::GetFirstKey(std::int32_t, std::uint8_t* key) {
  if (FPage->EntryCount() == 0) InternalIndexError();
  std::memcpy(key, GetPKey(0), FPage->KeyPrefixSize());
}
void TNRDBTreeLeafController::GetLastKey(std::int32_t, std::uint8_t* key) {
  if (FPage->EntryCount() == 0) InternalIndexError();
  std::memcpy(key, GetPKey(FPage->EntryCount() - 1), FPage->KeyPrefixSize());
}
void TNRDBTreeLeafController::GetFirstEntry(std::int32_t sessionID, std::uint8_t* key, std::uint8_t* reference) {
  GetFirstKey(sessionID, key);
  std::memcpy(reference, GetPReference(0), static_cast<std::size_t>(FPage->ReferenceSize()));
}
void TNRDBTreeLeafController::GetLastEntry(std::int32_t sessionID, std::uint8_t* key, std::uint8_t* reference) {
  GetLastKey(sessionID, key);
  std::memcpy(reference, GetPReference(FPage->EntryCount() - 1), static_cast<std::size_t>(FPage->ReferenceSize()));
}

// ----- node ----------------------------------------------------------------------------------------

std::int32_t TNRDBTreeNodeController::ChildPageNo(std::int32_t entryNo) const {
  if (entryNo < 0 || entryNo >= FPage->EntryCount()) InternalIndexError();
  return FPage->ChildPageNo(entryNo);
}

// A tie in a node is decided by the child's actual first entry. The search key is compared with
// that entry's key, with full keys allowed, and then the references are compared. Each tie the
// search meets loads the child page.
int TNRDBTreeNodeController::CompareEntryWithReference(bool, std::int32_t sessionID, std::int32_t entryNo,
                                                       const std::uint8_t* reference, std::uint8_t* key) {
  TNRDBTreePage child(FPage->LPageManager, FPage->LKeyRef);
  child.Get(sessionID, ChildPageNo(entryNo));
  std::vector<std::uint8_t> firstKey(static_cast<std::size_t>(KeyRef().ShortKeySize()));
  std::vector<std::uint8_t> firstRef(KeyRef().ReferenceSize());
  child.Controller().GetFirstEntry(sessionID, firstKey.data(), firstRef.data());
  const int r = KeyRef().CompareShortKeys(key, firstKey.data(), true, sessionID, reference, firstRef.data());
  if (r != 0) return r;
  return TNRDBTreeKeyRef::CompareReferences(reference, firstRef.data(), KeyRef().ReferenceSize());
}

// Routes the insert. The search starts at entry 1 because entry 0's key is never a bound, and it
// compares short keys, with ties going to the child's first entry. kppBeforeKey at p means child
// p-1, the last child whose bound is not above the key. Example: with bounds _,20,40, key 30 gives
// p = 2 (child 1), key 10 gives p = 1 (child 0), and key 50 gives p = 3 (child 2). The node's item
// goes on the path before descending.
void TNRDBTreeNodeController::InsertLeafEntry(std::int32_t sessionID, std::uint8_t* key,
                                              const std::uint8_t* reference, TNRDKeyPath& keyPath) {
  if (FPage->EntryCount() == 0) InternalIndexError();
  TNRDKeyPathPosition pt;
  std::int32_t child = SearchEntries(false, sessionID, key, reference, 1, pt, 2);
  if (pt == kppBeforeKey) --child;
  keyPath.AddItem(FPage->PageNo(), child, FPage->EntryCount());
  TNRDBTreePage page(FPage->LPageManager, FPage->LKeyRef);
  page.Get(sessionID, ChildPageNo(child));
  page.Controller().InsertLeafEntry(sessionID, key, reference, keyPath);
}

// Adds the entry for a child that has just split, placing it right after the path's entry for that
// child; with fewer than two entries it is appended. An overfilled node splits in turn, which can
// reach the root.
void TNRDBTreeNodeController::InsertNodeEntry(std::int32_t sessionID, const std::uint8_t* key,
                                              const std::uint8_t* reference, TNRDKeyPath& keyPath) {
  const std::int32_t n = FPage->EntryCount();
  const std::int32_t position = n > 1 ? keyPath.Items[keyPath.ItemNo].EntryNo + 1 : n;
  InsertEntryAt(key, reference, position);
  if (IsOverfilled())
    Split(sessionID, keyPath, position == FPage->EntryCount() - 1);
  else
    FPage->SetIsDirty(true);
}

// Chooses the child the same way InsertLeafEntry does, adding this node's item to the path before
// descending.
bool TNRDBTreeNodeController::DeleteLeafEntry(std::int32_t sessionID, std::uint8_t* key,
                                              const std::uint8_t* reference, TNRDKeyPath& keyPath) {
  if (FPage->EntryCount() == 0) InternalIndexError();
  TNRDKeyPathPosition pt;
  std::int32_t child = SearchEntries(false, sessionID, key, reference, 1, pt, 2);
  if (pt == kppBeforeKey) --child;
  keyPath.AddItem(FPage->PageNo(), child, FPage->EntryCount());
  TNRDBTreePage page(FPage->LPageManager, FPage->LKeyRef);
  page.Get(sessionID, ChildPageNo(child));
  return page.Controller().DeleteLeafEntry(sessionID, key, reference, keyPath);
}

// Removes the entry for a child that merged away, the one the path's item at this level points to.
// First it corrects the bound of the page that took the entries, either here or in an ancestor on
// the path. Afterwards this node may merge too, and a root left with one child collapses into it.
void TNRDBTreeNodeController::DeleteNodeEntry(std::int32_t sessionID, TNRDKeyPath& keyPath, bool mergeWithLeft,
                                              const std::uint8_t* movedFirstKey) {
  const std::int32_t level = keyPath.ItemNo;
  const std::int32_t e = keyPath.Items[level].EntryNo;
  const std::int32_t n = FPage->EntryCount();
  if (e < 0 || e >= n) InternalIndexError();
  TNRDPageManager* pm = FPage->LPageManager;
  TNRDBTreeKeyRef* keyRef = FPage->LKeyRef;
  // Sets an entry's key at one level of the path: this page directly, or an ancestor page loaded
  // by its page number.
  auto setKeyAt = [&](std::int32_t lvl, std::int32_t entryNo, const std::uint8_t* key) {
    if (lvl == level) {
      if (entryNo >= n) InternalIndexError();
      FPage->UpdateKey(entryNo, key);
      FPage->SetIsDirty(true);
      return;
    }
    TNRDBTreePage page(pm, keyRef);
    page.Get(sessionID, keyPath.Items[lvl].PageNo);
    if (entryNo >= page.EntryCount() || page.IsLeaf()) InternalIndexError();
    page.UpdateKey(entryNo, key);
    page.SetIsDirty(true);
  };
  if (mergeWithLeft) {
    // The node's lowest subtree goes away: its entry 1 key becomes the node's lowest key. A node
    // left with no entry goes away itself, so nothing above needs a new bound.
    if (e == 0 && n > 1) {
      // Example: a node with bounds _,20,40 that loses child 0 makes 20 its lowest key. That key
      // is written to the nearest ancestor item with an entry number above 0, since entry 0 of any
      // node carries no bound.
      std::vector<std::uint8_t> key(GetPKey(1), GetPKey(1) + FPage->KeyPrefixSize());
      for (std::int32_t lvl = level - 1; lvl >= 0; --lvl)
        if (keyPath.Items[lvl].EntryNo > 0) {
          setKeyAt(lvl, keyPath.Items[lvl].EntryNo, key.data());
          break;
        }
    }
  } else {
    // The removed page's keys now start its right neighbour.
    std::vector<std::uint8_t> key(FPage->KeyPrefixSize());
    // For e > 0, the removed child's bound is at entry e. At entry 0 that bound lives in an
    // ancestor, so the removed page's lowest key, saved by MergeWithPage, is used instead.
    if (e > 0 || movedFirstKey == nullptr)
      std::memcpy(key.data(), GetPKey(e), key.size());
    else
      std::memcpy(key.data(), movedFirstKey, key.size());
    // The right neighbour's bound is the next entry at the first level where the path is not on
    // the last entry; at this level that is entry e+1 of this node.
    for (std::int32_t lvl = level; lvl >= 0; --lvl) {
      const TNRDKeyPathItem& item = keyPath.Items[lvl];
      if (item.EntryNo == item.EntryCount - 1) continue;
      setKeyAt(lvl, item.EntryNo + 1, key.data());
      break;
    }
  }
  DeleteEntryAt(e);
  FPage->SetIsDirty(true);
  if (IsUnderfilled()) TryMerge(sessionID, keyPath);
  // A root left with a single child is collapsed, which shrinks the tree by one level.
  if (FPage->IsRoot() && FPage->EntryCount() == 1) CollapseRoot(sessionID);
}

// Pulls the only child's entries into the root page, so the root keeps its page number while the
// tree loses a level; the child page is then freed.
void TNRDBTreeNodeController::CollapseRoot(std::int32_t sessionID) {
  const std::int32_t childNo = ChildPageNo(0);
  {
    TNRDBTreePage child(FPage->LPageManager, FPage->LKeyRef);
    child.Get(sessionID, childNo);
    // The root's buffer holds at least a page: the child's entries fit as they did on the child.
    FPage->CopyFrom(child, 0, child.EntryCount());
  }
  FPage->SetIsRoot(true);
  FPage->SetLeftPageNo(-1);
  FPage->SetRightPageNo(-1);
  FPage->SetIsDirty(true);
  TNRDBTreePage::RemoveIndexPage(FPage->LPageManager, sessionID, childNo);
}

// Frees the subtree depth first, children before this page; with keepRootPage set, only the root
// page stays.
void TNRDBTreeNodeController::FreeAllPages(std::int32_t sessionID, bool keepRootPage) {
  if (FPage->PageNo() == -1) return;
  for (std::int32_t i = 0; i < FPage->EntryCount(); ++i) {
    TNRDBTreePage child(FPage->LPageManager, FPage->LKeyRef);
    child.Get(sessionID, ChildPageNo(i));
    child.Controller().FreeAllPages(sessionID, keepRootPage);
  }
  if (FPage->IsRoot() && keepRootPage) return;
  TNRDBTreePage::RemoveIndexPage(FPage->LPageManager, sessionID, FPage->PageNo());
}

// Walks the whole subtree below this node. For every child it checks that no page repeats along
// the path (a cycle), that neighbouring children link to each other as siblings, and that no child
// is marked root; then it recurses with this node's item on the path. Afterwards it checks the
// bounds from entry 1: the bounds must be in order, the last entry of the child before a bound
// must not be above it, and the first entry of the child after the next bound must not be below
// that bound.
void TNRDBTreeNodeController::CheckIntegrity(std::int32_t sessionID, TNRDKeyPath& keyPath) {
  const std::int32_t n = FPage->EntryCount();
  const std::int32_t pageNo = FPage->PageNo();
  // A node with no entries has no child to check, so it is reported as an error.
  if (n == 0) IntegrityError(20028, pageNo, 0);
  TNRDPageManager* pm = FPage->LPageManager;
  TNRDBTreeKeyRef* keyRef = FPage->LKeyRef;
  std::vector<std::int32_t> children(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) children[static_cast<std::size_t>(i)] = ChildPageNo(i);
  for (std::int32_t i = 0; i < n; ++i) {
    // The node itself must not already be on the path, which would mean a cycle back to it.
    if (keyPath.PageExists(pageNo)) IntegrityError(20032, pageNo, i);
    const std::int32_t childNo = children[static_cast<std::size_t>(i)];
    if (childNo == pageNo || keyPath.PageExists(childNo)) IntegrityError(20032, pageNo, i);
    TNRDBTreePage child(pm, keyRef);
    child.Get(sessionID, childNo);
    // Neighbouring children must link to each other as siblings: error 20033 is for the left link
    // and 20034 for the right.
    if (i > 0 && child.LeftPageNo() != children[static_cast<std::size_t>(i - 1)]) IntegrityError(20033, pageNo, i);
    if (i < n - 1 && child.RightPageNo() != children[static_cast<std::size_t>(i + 1)])
      IntegrityError(20034, pageNo, i);
    if (child.IsRoot()) IntegrityError(20032, pageNo, i);
    keyPath.AddItem(pageNo, i, n);
    child.Controller().CheckIntegrity(sessionID, keyPath);
    keyPath.DeleteLastItem();
  }
  const std::int32_t ks = FPage->KeyPrefixSize();
  const std::uint16_t rs = keyRef->ReferenceSize();
  const bool exact = !keyRef->HasCutParts();
  std::vector<std::uint8_t> key(static_cast<std::size_t>(ks)), key2(static_cast<std::size_t>(ks)),
      ref1(rs), ref2(rs);
  // Bounds are checked from entry 1, since entry 0 carries none. Each step compares bound i with
  // bound i+1 and examines child i-1 and child i+1.
  for (std::int32_t i = 1; i + 1 < n; ++i) {
    std::memcpy(key.data(), GetPKey(i), key.size());
    if (keyRef->CompareShortKeys(key.data(), GetPKey(i + 1), false, sessionID, nullptr, nullptr) > 0)
      IntegrityError(20029, pageNo, i);
    TNRDBTreePage left(pm, keyRef);
    left.Get(sessionID, children[static_cast<std::size_t>(i - 1)]);
    if (left.EntryCount() == 0) IntegrityError(20030, pageNo, i);
    left.Controller().GetLastEntry(sessionID, key2.data(), ref1.data());
    if (keyRef->CompareShortKeys(key2.data(), GetPKey(i), false, sessionID, nullptr, nullptr) > 0)
      IntegrityError(20030, pageNo, i);
    left.Put();
    TNRDBTreePage right(pm, keyRef);
    right.Get(sessionID, children[static_cast<std::size_t>(i + 1)]);
    if (right.EntryCount() == 0) IntegrityError(20031, pageNo, i);
    right.Controller().GetFirstEntry(sessionID, key.data(), ref2.data());
    if (keyRef->CompareShortKeys(key.data(), GetPKey(i + 1), false, sessionID, nullptr, nullptr) < 0)
      IntegrityError(20031, pageNo, i);
    // Without cut parts, equal keys across the two children must keep their references rising.
    if (exact && keyRef->CompareShortKeys(key2.data(), key.data(), false, sessionID, nullptr, nullptr) == 0 &&
        TNRDBTreeKeyRef::CompareReferences(ref1.data(), ref2.data(), rs) >= 0)
      IntegrityError(20194, pageNo, i);
  }
}

// Computes the children low..high that can hold entries meeting op against key. Entry j's key
// bounds child j from below, so f, the first entry from 1 not below the key, makes child f-1 the
// one the key falls in; when f is on the key, l is the last equal entry. Equal keys can spread
// from child f-1 through child l, so scEqual takes all of them. Example: bounds _,20,20,40 with
// key 20 give f = 1, l = 2 and the range 0..2.
void TNRDBTreeNodeController::ChildRange(std::int32_t sessionID, std::uint8_t* key, TNRDSearchCondition op,
                                         std::int32_t& low, std::int32_t& high) {
  const std::int32_t n = FPage->EntryCount();
  low = 0;
  high = n - 1;
  if (key == nullptr || op == scNone) return;
  // Node searches compare short keys only. Where a part is cut, entries equal on the kept bytes
  // may hold values on either side of the key, so on such a tie the range takes every child that
  // can hold them.
  const bool cut = KeyRef().HasCutParts();
  TNRDKeyPathPosition pt;
  const std::int32_t f = SearchEntries(false, sessionID, key, nullptr, 1, pt, 0);
  const bool onKey = pt == kppOnKey;
  std::int32_t l = f;
  if (onKey) l = SearchEntries(false, sessionID, key, nullptr, 1, pt, 1);
  switch (op) {
    case scEqual:
      low = f - 1;
      high = onKey ? l : f - 1;
      break;
    case scLower:
      // Children after f-1 start at or above the key. With cut parts, a tie on the short key does
      // not rule out lower values, so children up to l stay in the range.
      high = onKey && cut ? l : f - 1;
      break;
    case scGreater:
      // Without cut parts, the children before l hold keys no greater than the key, so the range
      // starts at l.
      low = onKey && !cut ? l : f - 1;
      break;
    case scLowerEqual:
      high = onKey ? l : f - 1;
      break;
    case scGreaterEqual:
      low = f - 1;
      break;
    default:
      break;
  }
  low = std::clamp(low, 0, n - 1);
  high = std::clamp(high, 0, n - 1);
}

// Tries each candidate child in turn, since equal keys may sit in several of them; a failed
// child's path item is removed again.
bool TNRDBTreeNodeController::FindEntry(std::int32_t sessionID, std::uint8_t* key, const std::uint8_t* reference,
                                        TNRDKeyPath& position) {
  std::int32_t low, high;
  ChildRange(sessionID, key, scEqual, low, high);
  for (std::int32_t i = low; i <= high; ++i) {
    position.AddItem(FPage->PageNo(), i, FPage->EntryCount());
    TNRDBTreePage child(FPage->LPageManager, FPage->LKeyRef);
    child.Get(sessionID, ChildPageNo(i));
    if (child.Controller().FindEntry(sessionID, key, reference, position)) return true;
    position.DeleteLastItem();
  }
  return false;
}

// Descends through entry 0 at every level to the first leaf entry, building the path along the
// way.
bool TNRDBTreeNodeController::GetFirstPosition(std::int32_t sessionID, TNRDKeyPath& position) {
  if (FPage->EntryCount() == 0) return false;
  position.AddItem(FPage->PageNo(), 0, FPage->EntryCount());
  TNRDBTreePage child(FPage->LPageManager, FPage->LKeyRef);
  child.Get(sessionID, ChildPageNo(0));
  return child.Controller().GetFirstPosition(sessionID, position);
}

// Descends through the last entry at every level to the last leaf entry, building the path along
// the way.
bool TNRDBTreeNodeController::GetLastPosition(std::int32_t sessionID, TNRDKeyPath& position) {
  const std::int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  position.AddItem(FPage->PageNo(), n - 1, n);
  TNRDBTreePage child(FPage->LPageManager, FPage->LKeyRef);
  child.Get(sessionID, ChildPageNo(n - 1));
  return child.Controller().GetLastPosition(sessionID, position);
}

// Visits the candidate children upward from low or downward from high, and stops at the first
// child that yields a match.
bool TNRDBTreeNodeController::FindByCondition(std::int32_t sessionID, bool first, std::uint8_t* key,
                                              TNRDSearchCondition op, TNRDKeyPath& position) {
  if (FPage->EntryCount() == 0) return false;
  std::int32_t low, high;
  ChildRange(sessionID, key, op, low, high);
  if (low > high) return false;
  const std::int32_t step = first ? 1 : -1;
  for (std::int32_t i = first ? low : high; first ? i <= high : i >= low; i += step) {
    position.AddItem(FPage->PageNo(), i, FPage->EntryCount());
    TNRDBTreePage child(FPage->LPageManager, FPage->LKeyRef);
    child.Get(sessionID, ChildPageNo(i));
    if (child.FindByCondition(sessionID, first, key, op, position)) return true;
    position.DeleteLastItem();
  }
  return false;
}

// Descends through the first child to a leaf and copies that leaf's first key.
void TNRDBTreeNodeController::GetFirstKey(std::int32_t sessionID, std::uint8_t* key) {
  TNRDBTreePage child(FPage->LPageManager, FPage->LKeyRef);
  child.Get(sessionID, ChildPageNo(0));
  child.Controller().GetFirstKey(sessionID, key);
}
void TNRDBTreeNodeController::GetLastKey(std::int32_t sessionID, std::uint8_t* key) {
  TNRDBTreePage child(FPage->LPageManager, FPage->LKeyRef);
  child.Get(sessionID, ChildPageNo(FPage->EntryCount() - 1));
  child.Controller().GetLastKey(sessionID, key);
}
// Uses the same descent but copies the reference too; node CompareEntryWithReference relies on
// this to read a child's real first entry.
void TNRDBTreeNodeController::GetFirstEntry(std::int32_t sessionID, std::uint8_t* key, std::uint8_t* reference) {
  TNRDBTreePage child(FPage->LPageManager, FPage->LKeyRef);
  child.Get(sessionID, ChildPageNo(0));
  child.Controller().GetFirstEntry(sessionID, key, reference);
}
void TNRDBTreeNodeController::GetLastEntry(std::int32_t sessionID, std::uint8_t* key, std::uint8_t* reference) {
  TNRDBTreePage child(FPage->LPageManager, FPage->LKeyRef);
  child.Get(sessionID, ChildPageNo(FPage->EntryCount() - 1));
  child.Controller().GetLastEntry(sessionID, key, reference);
}

// Adds the page-count bound, the number of pages this session has added (none when the session has
// no info), and one.
std::int64_t BTreeWalkBudget(TNRDPageManager* pageManager, std::int32_t sessionID) {
  const TNRDSessionPageInfo* info = pageManager->FindSession(sessionID);
  return static_cast<std::int64_t>(pageManager->PageCountBound()) + (info != nullptr ? info->AddedPageNumbers.ItemCount : 0) +
         1;
}

// ----- path stepping -------------------------------------------------------------------------------

bool BTreeMoveToNextPosition(TNRDPageManager* pageManager, TNRDBTreeKeyRef* keyRef, std::int32_t sessionID,
                             TNRDKeyPath& path, int emptyCode, int linkCode) {
  // An empty path has no position to step from.
  if (path.Count <= 0) throw ENRDException(emptyCode, "Index error: invalid position");
  std::int32_t level = path.Count - 1;
  while (level >= 0 && path.Items[level].EntryNo >= path.Items[level].EntryCount - 1) --level;
  // Every level is on its last entry, so the path is at the end of the index.
  if (level < 0) return false;
  if (level == path.Count - 1) {
    // A step inside the leaf: its entry count is on the path, no page is read.
    ++path.Items[level].EntryNo;
    return true;
  }
  // Works on a copy, so a thrown error leaves path unchanged.
  TNRDKeyPath moved;
  moved.Assign(path);
  ++moved.Items[level].EntryNo;
  // Below the level that moved, each level goes to entry 0 of the right sibling of its page. The
  // sibling chains cross parents, so the next subtree starts at the neighbour of the page the path
  // was on.
  for (std::int32_t l = level + 1; l < moved.Count; ++l) {
    TNRDBTreePage page(pageManager, keyRef);
    page.Get(sessionID, moved.Items[l].PageNo);
    const std::int32_t right = page.RightPageNo();
    if (right == -1) throw ENRDException(linkCode, "Index error: invalid page number");
    page.Get(sessionID, right);
    moved.Items[l] = TNRDKeyPathItem{right, 0, page.EntryCount()};
  }
  // A step onto an empty page means the chains are damaged.
  if (moved.Leaf().EntryCount <= 0) InternalIndexError();
  path.Assign(moved);
  return true;
}

// Mirrors BTreeMoveToNextPosition: it backs up at the deepest level above entry 0, and each level
// below that goes to the last entry of its left sibling.
bool BTreeMoveToPriorPosition(TNRDPageManager* pageManager, TNRDBTreeKeyRef* keyRef, std::int32_t sessionID,
                              TNRDKeyPath& path, int emptyCode, int linkCode) {
  if (path.Count <= 0) throw ENRDException(emptyCode, "Index error: invalid position");
  std::int32_t level = path.Count - 1;
  while (level >= 0 && path.Items[level].EntryNo < 1) --level;
  if (level < 0) return false;
  if (level == path.Count - 1) {
    --path.Items[level].EntryNo;
    return true;
  }
  TNRDKeyPath moved;
  moved.Assign(path);
  --moved.Items[level].EntryNo;
  for (std::int32_t l = level + 1; l < moved.Count; ++l) {
    TNRDBTreePage page(pageManager, keyRef);
    page.Get(sessionID, moved.Items[l].PageNo);
    const std::int32_t left = page.LeftPageNo();
    if (left == -1) throw ENRDException(linkCode, "Index error: invalid page number");
    page.Get(sessionID, left);
    // An empty sibling has no last entry to point at.
    if (page.EntryCount() <= 0) InternalIndexError();
    moved.Items[l] = TNRDKeyPathItem{left, page.EntryCount() - 1, page.EntryCount()};
  }
  path.Assign(moved);
  return true;
}

}  // namespace nrd
