/*
 * Keeps a B-tree index over a table's records, where each leaf entry is a record's short key
 * followed by its six-byte encoded record ID, and node items (as EndBulkLoad writes them) are a
 * key followed by a four-byte little-endian child page number. Table changes arrive through
 * InsertRecord, DeleteRecord and UpdateRecord, which build keys with FKeyRef and hand them to the
 * page controller; CanInsertRecord may remember a leaf place that the next InsertEntry with the
 * same key uses instead of descending again. Between BeginBulkLoad and EndBulkLoad, entries only
 * collect in FBulkEntries, and EndBulkLoad sorts them and builds the tree bottom-up into the
 * existing root page. Reads go through TNRDKeyPath positions (one item per level, root first) for
 * navigation, record numbers, DISTINCT and range scans. CreateIndex or OpenIndex must have set
 * FKeyRef and the root page number first, which RootPageNo checks.
 */
#include "engine/storage/btree/NRDBTreeRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/storage/btree/NRDBTreePage.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/records/NRDRecordBitmap.h"
#include "engine/storage/tables/NRDSearch.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

namespace {

// Thrown by RootPageNo with the caller's own error code, so each operation reports its own number
// for a missing root or key reference.
[[noreturn]] void InvalidPageNumber(int code) { throw ENRDException(code, "Invalid page number"); }

// The table's records in physical order through its record manager.
class TRecordManagerSource : public TNRDIndexRecordSource {
 public:
  // Reads the table through its record manager in grmNext mode, first from the first position and
  // then on from the last record ID returned; CreateIndex uses it when no source factory is set.
  TRecordManagerSource(TNRDTableData& table, std::int32_t sessionID) : table_(table), session_(sessionID) {}
  // Fills recordBuffer and recordID with the next record and returns false once the record manager
  // reports anything but grrOK, which ends CreateIndex's fill loop.
  bool Next(void* recordBuffer, TNRDPageItemID& recordID) override {
    TNRDNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.RecordID = last_;
    nav.FirstPosition = first_;
    nav.RecordBuffer = recordBuffer;
    table_.RecordManager().GetRecordBuffer(session_, nav);
    if (nav.GetRecordResult != grrOK) return false;
    // Only the first call asks for the first position; every later call continues after last_, the
    // ID just handed out.
    first_ = false;
    last_ = nav.RecordID;
    recordID = nav.RecordID;
    return true;
  }

 private:
  TNRDTableData& table_;
  std::int32_t session_;
  TNRDPageItemID last_;
  bool first_ = true;
};

// A function-local static created on first use; it stays empty until SetIndexRecordSourceFactory
// sets it, and while it is empty CreateIndex reads through the record manager.
TNRDIndexRecordSourceFactory& SourceFactory() {
  static TNRDIndexRecordSourceFactory factory;
  return factory;
}

// Puts the key reference's compare settings back when a search ends, however it ends.
class TCompareSettingsGuard {
 public:
  explicit TCompareSettingsGuard(TNRDRecordKeyRef& keyRef) : keyRef_(keyRef) {}
  ~TCompareSettingsGuard() { keyRef_.ResetCompareSettings(); }
  TCompareSettingsGuard(const TCompareSettingsGuard&) = delete;
  TCompareSettingsGuard& operator=(const TCompareSettingsGuard&) = delete;

 private:
  TNRDRecordKeyRef& keyRef_;
};

// Any position type other than a key path ends in error 20020, and so does a null pointer, since
// dynamic_cast passes null through.
const TNRDKeyPath* AsKeyPath(const TNRDIndexPosition* position) {
  const auto* path = dynamic_cast<const TNRDKeyPath*>(position);
  if (path == nullptr) throw ENRDException(20020, "Internal index error");
  return path;
}

// Copies the four fields of a scan condition that the tree searches use; FindRecord and the range
// count both go through it.
TNRDBTreeScanBound BoundOfCondition(const TNRDScanSearchCondition& condition) {
  TNRDBTreeScanBound bound;
  bound.Operator = condition.Condition;
  bound.KeyFieldCount = condition.KeyFieldCount;
  bound.KeyRecordBuffer = condition.KeyRecordBuffer;
  bound.PartialCompare = condition.PartialCompare;
  return bound;
}

}  // namespace

// Replaces the process-wide factory; an empty factory makes CreateIndex fall back to the record
// manager source.
void SetIndexRecordSourceFactory(TNRDIndexRecordSourceFactory factory) { SourceFactory() = std::move(factory); }

// Makes the default record index creator build a TNRDBTreeRecordIndex bound to the given manager.
void RegisterBTreeRecordIndex() {
  SetDefaultRecordIndexCreator(
      [](TNRDBaseIndexManager& manager) { return std::make_unique<TNRDBTreeRecordIndex>(&manager); });
}

// ----- set-up --------------------------------------------------------------------------------------

TNRDPageManager* TNRDBTreeRecordIndex::PageManager() const {
  // A missing index manager and a manager that returns no page manager both end in error 20044.
  TNRDPageManager* pm = FIndexManager != nullptr ? FIndexManager->GetPageManager(*this) : nullptr;
  if (pm == nullptr) throw ENRDException(20044, "Pointer is nil");
  return pm;
}

// Checks that the index is open (root page number set and key reference made) and returns the
// root's number; code is the error number to throw otherwise. Several methods call it only for
// this check.
std::int32_t TNRDBTreeRecordIndex::RootPageNo(int code) const {
  if (FIndexDef.FRootPageNo == -1 || !FKeyRef) InvalidPageNumber(code);
  return FIndexDef.FRootPageNo;
}

// Builds the key reference from the index definition and the table, and stores it in FKeyRef only
// once the size check has passed, so a rejected key leaves FKeyRef as it was.
void TNRDBTreeRecordIndex::MakeKeyRef() {
  auto keyRef = std::make_unique<TNRDRecordKeyRef>();
  keyRef->Assign(FIndexDef, FIndexManager != nullptr ? FIndexManager->FTableData : nullptr);
  keyRef->SetReferenceSize(6);
  // A page must hold a few entries, or splits cannot make room.
  const std::int32_t room = PageManager()->PageDataSize() - kIndexPageHeaderSize;
  // The room is split among three entries, each a short key plus a six-byte reference, and the
  // result is capped at 0xFFFF. With 4000 bytes of room, for example, a key may have at most 4000
  // / 3 - 6 = 1327 bytes.
  const std::int32_t largest = std::min(0xFFFF, room / 3 - 6);
  if (keyRef->ShortKeySize() > largest)
    throw ENRDException(20345,
                        "Cannot create index '%s'. Its key of %d bytes is larger than the %d bytes an index page allows. "
                        "Please increase page size of database file or decrease the number or size of index fields",
                        {FIndexDef.FName, keyRef->ShortKeySize(), largest});
  FKeyRef = std::move(keyRef);
}

void TNRDBTreeRecordIndex::CreateIndex(TNRDCursor* cursor, const TNRDIndexDef& indexDef) {
  // The remembered insert place names pages of whatever tree was there before, so it is dropped
  // first.
  FInsertPlace.Valid = false;
  TNRDIndex::CreateIndex(cursor, indexDef);
  MakeKeyRef();
  // Without a cursor, session number -2 is used and the new index stays empty.
  const std::int32_t sessionID = cursor != nullptr ? cursor->SessionID() : -2;
  {
    // The root is a fresh page set up as an empty root, and its number is what RootPageNo returns
    // from now on. The block ends the page object before the fill loop takes pages.
    TNRDBTreePage root(PageManager(), FKeyRef.get());
    root.Add(sessionID);
    root.InitAsRoot();
    root.SetIsDirty(true);
    FIndexDef.FRootPageNo = root.PageNo();
  }
  if (cursor == nullptr) return;
  TNRDTableData& table = *FIndexManager->FTableData;
  std::unique_ptr<TNRDIndexRecordSource> source =
      SourceFactory() ? SourceFactory()(table, sessionID) : std::make_unique<TRecordManagerSource>(table, sessionID);
  // One zeroed buffer of the table's in-memory record size, reused for each record the source
  // hands out.
  std::vector<std::uint8_t> record(
      static_cast<std::size_t>(table.FieldManager().FFieldDefs.GetMemoryRecordBufferSize()), 0);
  // Each record is added through InsertEntry, which does not check uniqueness.
  TNRDPageItemID recordID;
  while (source->Next(record.data(), recordID)) InsertEntry(sessionID, record.data(), recordID);
}

// Frees the tree's pages through the root's controller and sets the root number to -1, so every
// later call that goes through RootPageNo fails until CreateIndex runs again.
void TNRDBTreeRecordIndex::DropIndex(std::int32_t sessionID) {
  FInsertPlace.Valid = false;
  const std::int32_t rootNo = RootPageNo(20119);
  TNRDBTreePage root(PageManager(), FKeyRef.get());
  root.Get(sessionID, rootNo);
  root.Controller().FreeAllPages(sessionID, false);
  FIndexDef.FRootPageNo = -1;
}

// Unlike DropIndex, passes true to FreeAllPages and then makes the root page an empty root again;
// FRootPageNo is left as it was, so the index stays usable.
void TNRDBTreeRecordIndex::EmptyIndex(std::int32_t sessionID) {
  FInsertPlace.Valid = false;
  const std::int32_t rootNo = RootPageNo(20120);
  TNRDBTreePage root(PageManager(), FKeyRef.get());
  root.Get(sessionID, rootNo);
  root.Controller().FreeAllPages(sessionID, true);
  root.InitAsRoot();
  root.SetIsDirty(true);
}

void TNRDBTreeRecordIndex::OpenIndex(const TNRDIndexDef& indexDef) {
  FInsertPlace.Valid = false;
  TNRDIndex::OpenIndex(indexDef);
  // The key reference depends on the definition just taken, so it is rebuilt on each open.
  MakeKeyRef();
}

void TNRDBTreeRecordIndex::RebuildTemporaryIndex(TNRDCursor* cursor) {
  DropIndex(cursor != nullptr ? cursor->SessionID() : -2);
  // The definition is copied first because CreateIndex takes it by reference while writing
  // FRootPageNo into FIndexDef.
  TNRDIndexDef def;
  def.Assign(FIndexDef);
  CreateIndex(cursor, def);
}

// ----- entries ---------------------------------------------------------------------------------------

void TNRDBTreeRecordIndex::InsertEntry(std::int32_t sessionID, const void* recordBuffer,
                                       const TNRDPageItemID& recordID) {
  const std::int32_t rootNo = RootPageNo(20127);
  // During a bulk load, each entry is the short key followed directly by the encoded record ID,
  // appended to one flat byte vector; EndBulkLoad reads it back by fixed entry size.
  if (FBulk) {
    std::vector<std::uint8_t>& key = FKey;
    key.assign(static_cast<std::size_t>(FKeyRef->ShortKeySize()) + 6, 0);
    FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.data());
    recordID.Encode(key.data() + FKeyRef->ShortKeySize());
    FBulkEntries.insert(FBulkEntries.end(), key.begin(), key.end());
    return;
  }
  // The index's own key buffer: an insert is never entered again while it runs.
  std::vector<std::uint8_t>& key = FKey;
  // Zeroed to the key size on each call, so bytes the key builder skips hold nothing of an earlier
  // key.
  key.assign(static_cast<std::size_t>(FKeyRef->ShortKeySize()), 0);
  FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.data());
  std::uint8_t ref[6];
  recordID.Encode(ref);
  // A place that CanInsertRecord found for the same key is tried first; if it no longer fits, the
  // insert descends from the root.
  if (InsertAtRememberedPlace(sessionID, key.data(), ref)) return;
  TNRDKeyPath path;
  TNRDBTreePage root(PageManager(), FKeyRef.get());
  root.Get(sessionID, rootNo);
  root.Controller().InsertLeafEntry(sessionID, key.data(), ref, path);
}

bool TNRDBTreeRecordIndex::DeleteEntry(std::int32_t sessionID, const void* recordBuffer,
                                       const TNRDPageItemID& recordID) {
  // Deletes are not collected the way inserts are, so a delete during a bulk load is an error.
  if (FBulk) throw ENRDException(20020, "Internal index error");
  // Any delete can move entries, so the remembered place is dropped.
  FInsertPlace.Valid = false;
  const std::int32_t rootNo = RootPageNo(20127);
  std::vector<std::uint8_t> key = FKeyRef->AllocShortKeyBuffer();
  FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.data());
  std::uint8_t ref[6];
  recordID.Encode(ref);
  TNRDKeyPath path;
  TNRDBTreePage root(PageManager(), FKeyRef.get());
  root.Get(sessionID, rootNo);
  // The entry is found by key and reference together, so among records with equal keys only this
  // record's entry goes; false means none matched.
  return root.Controller().DeleteLeafEntry(sessionID, key.data(), ref, path);
}

void TNRDBTreeRecordIndex::InsertRecord(TNRDCursor* cursor) {
  InsertEntry(cursor->SessionID(), cursor->CurrentRecordBuffer(), cursor->CurrentRecord());
}

// A missing entry is an error on the cursor path, while DeleteEntry alone just returns false.
void TNRDBTreeRecordIndex::DeleteRecord(TNRDCursor* cursor) {
  if (!DeleteEntry(cursor->SessionID(), cursor->CurrentRecordBuffer(), cursor->CurrentRecord()))
    throw ENRDException(20027, "Index error: cannot delete entry. Entry not found");
}

// Two keys whose bytes differ but which compare as equal also count as unchanged, since the last
// step uses the key's own comparison.
bool TNRDBTreeRecordIndex::FullKeysEqual(const void* buffer1, const void* buffer2) {
  // A change of columns outside the key (the common case) leaves its bytes as they were.
  if (FKeyRef->SameKeyBytes(buffer1, buffer2)) return true;
  // Zero-filled as a new key buffer is, so that no byte of an earlier key takes part.
  const std::size_t size = static_cast<std::size_t>(FKeyRef->FullKeySize());
  FCompareKey1.assign(size, 0);
  FCompareKey2.assign(size, 0);
  FKeyRef->MakeFullKeyFromRecordBuffer(buffer1, FCompareKey1.data());
  FKeyRef->MakeFullKeyFromRecordBuffer(buffer2, FCompareKey2.data());
  return FKeyRef->CompareFullKeys(FCompareKey1.data(), FCompareKey2.data()) == 0;
}

// Called twice per update: with beforeNewRecordIsStored true it deletes the entry keyed from
// EditRecordBuffer, and with false it inserts the entry keyed from CurrentRecordBuffer, both under
// CurrentRecord's ID. When the keys compare equal, neither happens and the entry stays.
void TNRDBTreeRecordIndex::UpdateRecord(TNRDCursor* cursor, bool beforeNewRecordIsStored) {
  // Called only for its check that the index is open.
  RootPageNo(20127);
  if (FullKeysEqual(cursor->EditRecordBuffer(), cursor->CurrentRecordBuffer())) return;
  if (beforeNewRecordIsStored) {
    if (!DeleteEntry(cursor->SessionID(), cursor->EditRecordBuffer(), cursor->CurrentRecord()))
      throw ENRDException(20250, "Index error: cannot delete entry. Entry not found");
  } else {
    InsertEntry(cursor->SessionID(), cursor->CurrentRecordBuffer(), cursor->CurrentRecord());
  }
}

bool TNRDBTreeRecordIndex::KeepsEntry(const void* oldRecordBuffer, const void* newRecordBuffer) {
  RootPageNo(20127);
  // Unchanged key bytes only: a change that keeps the key in other bytes takes UpdateRecord's way.
  return FKeyRef->SameKeyBytes(oldRecordBuffer, newRecordBuffer);
}

// Walks from the root to the leaf where the key would go and records the path (page, child and
// entry count per node) in place.Path. Duplicate means the leaf holds an equal key; Unsure means a
// node key tied, and the caller must then search the usual way.
TNRDBTreeRecordIndex::TPlaceSearch TNRDBTreeRecordIndex::FindInsertPlace(std::int32_t sessionID, std::uint8_t* key,
                                                                           TInsertPlace& place) {
  // Node searches compare short keys only, as the insert's own descent does; without a tie on a
  // node key the way down is the same whatever record the entry will name. At the leaf, equal
  // keys would sit next to the place, and the keys of neighbouring leaves are bounded by the node
  // keys passed on the way (strictly, as none of them tied), so the leaf alone tells a duplicate.
  std::int32_t pageNo = RootPageNo(20126);
  place.Path.Clear();
  // One page object for the whole way down: each level's page is given back as the next is taken.
  TNRDBTreePage page(PageManager(), FKeyRef.get());
  for (;;) {
    page.Get(sessionID, pageNo);
    TNRDBTreePageController& c = page.Controller();
    TNRDKeyPathPosition pt = kppUnknown;
    const std::int32_t n = page.EntryCount();
    if (page.IsLeaf()) {
      // The leaf search gives the insert position and reports through pt whether it landed on an
      // equal key.
      const std::int32_t pos = c.SearchEntries(true, sessionID, key, nullptr, 0, pt, 2);
      if (pt == kppOnKey) return TPlaceSearch::Duplicate;
      place.LeafPageNo = pageNo;
      place.LeafEntryCount = n;
      place.Position = pos;
      return TPlaceSearch::Found;
    }
    if (n == 0) throw ENRDException(20020, "Internal index error");
    std::int32_t child = c.SearchEntries(false, sessionID, key, nullptr, 1, pt, 2);
    if (pt == kppOnKey) return TPlaceSearch::Unsure;
    // kppBeforeKey means the key sorts before the item found, so the child before it is taken; for
    // example, a result of 3 with kppBeforeKey leads into child 2.
    if (pt == kppBeforeKey) --child;
    // An out-of-range child stops the search with an error instead of reading past the node.
    if (child < 0 || child >= n) throw ENRDException(20020, "Internal index error");
    place.Path.AddItem(pageNo, child, n);
    pageNo = page.ChildPageNo(child);
  }
}

// Inserts at the leaf place that CanInsertRecord remembered, if it still fits; false sends the
// caller to a full descent. The place is one-shot: it is marked used before any check, so a failed
// check never leads to a second try.
bool TNRDBTreeRecordIndex::InsertAtRememberedPlace(std::int32_t sessionID, std::uint8_t* key,
                                                   const std::uint8_t* reference) {
  if (!FInsertPlace.Valid) return false;
  FInsertPlace.Valid = false;
  TNRDPageManager* pm = PageManager();
  // The place holds only for the same session and key, with no page discards in the page manager
  // since it was found and no other user who could have changed the tree.
  if (FInsertPlace.SessionID != sessionID || FInsertPlace.Discards != pm->DiscardCount() || pm->MultiUser() ||
      FInsertPlace.Key.size() != static_cast<std::size_t>(FKeyRef->ShortKeySize()) ||
      std::memcmp(FInsertPlace.Key.data(), key, FInsertPlace.Key.size()) != 0)
    return false;
  TNRDBTreePage leaf(pm, FKeyRef.get());
  leaf.Get(sessionID, FInsertPlace.LeafPageNo);
  const std::int32_t n = leaf.EntryCount();
  const std::int32_t pos = FInsertPlace.Position;
  // The leaf must still be a leaf with as many entries as when the place was found. Position n is
  // allowed and means after the last entry.
  if (!leaf.IsLeaf() || n != FInsertPlace.LeafEntryCount || pos < 0 || pos > n) return false;
  TNRDBTreePageController& c = leaf.Controller();
  // The neighbours must bracket the key strictly, with the entry before it lower and the entry at
  // pos higher. A tie on either side leaves the choice among equal keys to the full insert.
  if (pos > 0 && c.CompareKeyWithEntry(true, sessionID, pos - 1, key) <= 0) return false;
  if (pos < n && c.CompareKeyWithEntry(true, sessionID, pos, key) >= 0) return false;
  // The place is used up: its path serves the insert itself.
  c.InsertLeafEntryAt(sessionID, key, reference, pos, FInsertPlace.Path);
  return true;
}

// Decides whether the record's key may enter the index. The answer is always yes for an index that
// is neither unique nor primary, and during a bulk load. Otherwise it looks for an equal key, and
// on the fast path it also remembers where the key would go for the InsertEntry that follows.
bool TNRDBTreeRecordIndex::CanInsertRecord(std::int32_t sessionID, const void* recordBuffer) {
  if (!FIndexDef.FUnique && !FIndexDef.FPrimary) return true;
  if (FBulk) return true;  // the keys are compared once all are in (EndBulkLoad)
  const std::int32_t rootNo = RootPageNo(20126);
  // The key is made in the place's own buffer, which keeps it when a place is found.
  FInsertPlace.Valid = false;
  std::vector<std::uint8_t>& key = FInsertPlace.Key;
  key.assign(static_cast<std::size_t>(FKeyRef->ShortKeySize()), 0);
  FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.data());
  // The fast path runs only when the key has no cut parts and the file is single-user; an Unsure
  // result falls through to the general search below.
  if (!FKeyRef->HasCutParts() && !PageManager()->MultiUser()) {
    const TPlaceSearch found = FindInsertPlace(sessionID, key.data(), FInsertPlace);
    if (found == TPlaceSearch::Duplicate) return false;
    if (found == TPlaceSearch::Found) {
      FInsertPlace.Valid = true;
      FInsertPlace.SessionID = sessionID;
      FInsertPlace.Discards = PageManager()->DiscardCount();
      return true;
    }
  }
  TNRDKeyPath path;
  TNRDBTreePage root(PageManager(), FKeyRef.get());
  root.Get(sessionID, rootNo);
  // An equal key anywhere in the tree means the record cannot be inserted.
  return !root.FindByCondition(sessionID, true, key.data(), scEqual, path);
}

// ----- bulk loading ------------------------------------------------------------------------------------

bool TNRDBTreeRecordIndex::BeginBulkLoad(std::int32_t sessionID, std::int64_t expected) {
  // Bulk loading starts only on an open, non-temporary index whose root is an empty leaf, with
  // whole keys, six-byte references and a single user; otherwise the caller inserts entries one at
  // a time.
  if (FBulk || !FKeyRef || FIndexDef.FTemporary || FIndexDef.FRootPageNo == -1 || FKeyRef->HasCutParts() ||
      FKeyRef->ReferenceSize() != 6 || PageManager()->MultiUser())
    return false;
  TNRDBTreePage root(PageManager(), FKeyRef.get());
  root.Get(sessionID, RootPageNo(20126));
  if (!root.IsRoot() || !root.IsLeaf() || root.EntryCount() != 0) return false;
  FInsertPlace.Valid = false;
  FBulkEntries.clear();
  const std::int64_t entrySize = FKeyRef->ShortKeySize() + 6;
  // Room is reserved only for a positive estimate below 2^40 bytes in all; with 16-byte entries
  // that allows up to 68,719,476,735 expected records. Larger or missing estimates let the vector
  // grow.
  if (expected > 0 && expected < (std::int64_t{1} << 40) / entrySize) {
    FBulkEntries.reserve(static_cast<std::size_t>(expected * entrySize));
    ReadyFreshMemory(FBulkEntries.data(), FBulkEntries.capacity());
  }
  FBulk = true;
  return true;
}

// Leaves the tree as it was before BeginBulkLoad, with its root still empty, and asks the vector
// to release the collected memory.
void TNRDBTreeRecordIndex::CancelBulkLoad() {
  FBulk = false;
  FBulkEntries.clear();
  FBulkEntries.shrink_to_fit();
}

// Turns the collected entries into the tree. For unique and primary indexes, repeated receives,
// sorted, the zero-based arrival numbers of entries whose key an earlier entry already had; those
// entries are still written into the tree.
void TNRDBTreeRecordIndex::EndBulkLoad(std::int32_t sessionID, std::vector<std::int64_t>& repeated) {
  if (!FBulk) return;
  FBulk = false;
  FInsertPlace.Valid = false;
  // Moved out first, so FBulkEntries is empty whatever happens next.
  std::vector<std::uint8_t> entries = std::move(FBulkEntries);
  FBulkEntries = {};
  const std::int32_t keySize = FKeyRef->ShortKeySize();
  constexpr std::int32_t refSize = 6;
  const std::size_t entrySize = static_cast<std::size_t>(keySize + refSize);
  const std::size_t n = entries.size() / entrySize;
  if (n == 0) return;
  // Entries are addressed by 32-bit numbers, so more than 2^32 - 1 of them cannot be ordered.
  if (n > static_cast<std::size_t>(std::numeric_limits<std::uint32_t>::max())) throw ENRDException(20020, "Internal index error");
  TCompareSettingsGuard guard(*FKeyRef);
  // Comparison from here on uses the full default settings; the guard resets them again on the way
  // out.
  FKeyRef->ResetCompareSettings();
  // The order of the tree: keys as a node or leaf search compares them, equal keys by record ID.
  auto at = [&](std::uint32_t i) { return entries.data() + i * entrySize; };
  auto compareKeys = [&](std::uint32_t a, std::uint32_t b) {
    return FKeyRef->CompareShortKeys(at(a), at(b), false, sessionID, nullptr, nullptr);
  };
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    const int r = compareKeys(a, b);
    if (r != 0) return r < 0;
    return TNRDBTreeKeyRef::CompareReferences(at(a) + keySize, at(b) + keySize, refSize) < 0;
  };
  // Records copied in key order (the usual case) are in order already, and `order` stays empty.
  std::vector<std::uint32_t> order;
  auto ordered = [&](std::size_t i) { return order.empty() ? static_cast<std::uint32_t>(i) : order[i]; };
  bool inOrder = true;
  // A single pass checks that no entry sorts before its predecessor. Keys 1, 2, 2, 5 pass and
  // leave order empty, while 1, 3, 2 fails at the third entry.
  for (std::size_t i = 1; i < n && inOrder; ++i)
    inOrder = !before(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - 1));
  if (!inOrder) {
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    // The sort may compare an entry with itself, and the comparison may change its first key for a
    // moment: that key goes through a copy.
    std::vector<std::uint8_t> probe(static_cast<std::size_t>(keySize));
    // Ties are broken by record ID, so the order is total and equal keys end up in reference
    // order.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      std::memcpy(probe.data(), at(a), probe.size());
      const int r = FKeyRef->CompareShortKeys(probe.data(), at(b), false, sessionID, nullptr, nullptr);
      if (r != 0) return r < 0;
      return TNRDBTreeKeyRef::CompareReferences(at(a) + keySize, at(b) + keySize, refSize) < 0;
    });
  }

  // A record whose key an earlier record has: every one of a run of equal keys but the first
  // inserted.
  if (FIndexDef.FUnique || FIndexDef.FPrimary) {
    // Walks runs of equal keys in sorted order and keeps the smallest arrival number of each run.
    // For arrivals with keys A, B, A, A, C, the run of A holds arrivals 0, 2 and 3, so 2 and 3 go
    // into repeated.
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      std::uint32_t first = ordered(i);
      while (j < n && compareKeys(ordered(i), ordered(j)) == 0) first = std::min(first, ordered(j++));
      // The test j - i > 1 leaves single-entry runs out.
      for (std::size_t k = i; j - i > 1 && k < j; ++k)
        if (ordered(k) != first) repeated.push_back(ordered(k));
      i = j;
    }
    std::sort(repeated.begin(), repeated.end());
  }

  // Level by level from the leaves: pages filled evenly in order and chained left to right; each
  // page's first key and number make the items of the level above. The root keeps its page number
  // and takes the top level, as a leaf or as a node whose first key is never compared.
  TNRDPageManager* pm = PageManager();
  TNRDBTreePage root(pm, FKeyRef.get());
  root.Get(sessionID, RootPageNo(20126));
  // Every page, root or not, is taken to have the root's room for entries.
  const std::int32_t room = root.PageDataSize() - root.EntriesOffset();
  std::size_t count = n;
  std::vector<std::uint8_t> level;  // the items of a node level: key, then child page number
  auto itemKey = [&](bool leaf, std::size_t i) -> const std::uint8_t* {
    return leaf ? at(ordered(i)) : level.data() + i * static_cast<std::size_t>(keySize + 4);
  };
  auto itemReference = [&](bool leaf, std::size_t i) -> const std::uint8_t* { return itemKey(leaf, i) + keySize; };
  bool leaf = true;
  for (;;) {
    const std::int32_t itemSize = keySize + (leaf ? refSize : 4);
    // Leaf items are a key plus a six-byte reference and node items are a key plus a four-byte
    // page number, so a node page fits at least as many items as a leaf page.
    const std::size_t capacity = static_cast<std::size_t>(room / itemSize);
    if (capacity < 2) throw ENRDException(20020, "Internal index error");
    // Once a level fits in one page, it goes into the root itself, so the root keeps its page
    // number.
    if (count <= capacity) break;
    const std::size_t pages = (count + capacity - 1) / capacity;
    std::vector<std::uint8_t> above(pages * static_cast<std::size_t>(keySize + 4));
    TNRDBTreePage prev(pm, FKeyRef.get());
    for (std::size_t p = 0, from = 0; p < pages; ++p) {
      // Items are spread evenly: 10 items at capacity 4 need 3 pages, with bounds 10*1/3 = 3,
      // 10*2/3 = 6 and 10, which gives 3, 3 and 4 items.
      const std::size_t to = (count * (p + 1)) / pages;
      TNRDBTreePage page(pm, FKeyRef.get());
      page.Add(sessionID);
      page.SetIsLeaf(leaf);
      page.SetHasKeys(true);
      page.SetKeyPrefixSize(static_cast<std::uint16_t>(keySize));
      // prev holds the page filled last, so this left link and the right link set below chain a
      // level's pages in key order.
      page.SetLeftPageNo(prev.Taken() ? prev.PageNo() : -1);
      for (std::size_t i = from; i < to; ++i) {
        std::uint8_t* e = page.GetPKey(static_cast<std::int32_t>(i - from));
        std::memcpy(e, itemKey(leaf, i), static_cast<std::size_t>(keySize));
        std::memcpy(e + keySize, itemReference(leaf, i), static_cast<std::size_t>(itemSize - keySize));
      }
      page.SetEntryCount(static_cast<std::int32_t>(to - from));
      page.SetIsDirty(true);
      std::uint8_t* up = above.data() + p * static_cast<std::size_t>(keySize + 4);
      // The page's first key and its page number become one item of the level above.
      std::memcpy(up, itemKey(leaf, from), static_cast<std::size_t>(keySize));
      PutLE32(up + keySize, static_cast<std::uint32_t>(page.PageNo()));
      if (prev.Taken()) {
        prev.SetRightPageNo(page.PageNo());
        prev.SetIsDirty(true);
      }
      // prev now takes the page just made, so its right link can be set when the next page comes.
      prev.Get(sessionID, page.PageNo());
      from = to;
      // Pages already chained need not stay in memory: a big tree goes to the file in parts, as
      // the records did (only the page being chained and the root are held here).
      if (p % 16 == 15) pm->ContinueSpill(sessionID);
    }
    // The level's last page keeps no right link.
    prev.Put();
    level = std::move(above);
    // The next round builds the nodes above from the items collected. For example, 1000 leaf pages
    // at a node capacity of 300 give 4 node pages, and then a root with 4 items.
    count = pages;
    leaf = false;
  }
  const std::int32_t itemSize = keySize + (leaf ? refSize : 4);
  root.SetIsLeaf(leaf);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* e = root.GetPKey(static_cast<std::int32_t>(i));
    if (!leaf && i == 0)
      std::memset(e, 0, static_cast<std::size_t>(keySize));
    else
      std::memcpy(e, itemKey(leaf, i), static_cast<std::size_t>(keySize));
    std::memcpy(e + keySize, itemReference(leaf, i), static_cast<std::size_t>(itemSize - keySize));
  }
  root.SetEntryCount(static_cast<std::int32_t>(count));
  root.SetIsDirty(true);
}

// An update whose key compares equal to the old one never conflicts, even in a unique index.
// Otherwise the new key is checked like an insert, which may also remember an insert place.
bool TNRDBTreeRecordIndex::CanUpdateRecord(std::int32_t sessionID, const void* oldRecordBuffer,
                                           const void* newRecordBuffer) {
  RootPageNo(20126);
  if (FullKeysEqual(oldRecordBuffer, newRecordBuffer)) return true;
  return CanInsertRecord(sessionID, newRecordBuffer);
}

// Compares two records in the index's key order over the first indexFieldCount parts, with a count
// beyond the part count cut down to it. The guard restores the compare settings afterwards.
std::int32_t TNRDBTreeRecordIndex::CompareRecordBuffersByIndex(const void* buffer1, const void* buffer2,
                                                               std::int32_t indexFieldCount) {
  if (!FKeyRef) throw ENRDException(20044, "Pointer is nil");
  TCompareSettingsGuard guard(*FKeyRef);
  std::vector<std::uint8_t> k1 = FKeyRef->AllocFullKeyBuffer();
  std::vector<std::uint8_t> k2 = FKeyRef->AllocFullKeyBuffer();
  FKeyRef->MakeFullKeyFromRecordBuffer(buffer1, k1.data());
  FKeyRef->MakeFullKeyFromRecordBuffer(buffer2, k2.data());
  // A negative count asks for every column.
  FKeyRef->SetCompareFieldCount(indexFieldCount < 0 ? FKeyRef->PartCount()
                                                    : std::clamp(indexFieldCount, 0, FKeyRef->PartCount()));
  return FKeyRef->CompareFullKeys(k1.data(), k2.data());
}

std::int32_t TNRDBTreeRecordIndex::GetMaxEntriesPerPage() {
  if (!FKeyRef) throw ENRDException(20044, "Pointer is nil");
  // A rough count from the whole page data size and the node item size (key plus four-byte page
  // number), without subtracting the page header.
  return PageManager()->PageDataSize() / (FKeyRef->ShortKeySize() + 4);
}

void TNRDBTreeRecordIndex::CheckIntegrity(std::int32_t sessionID) {
  const std::int32_t rootNo = RootPageNo(20124);
  TNRDKeyPath path;
  TNRDBTreePage root(PageManager(), FKeyRef.get());
  root.Get(sessionID, rootNo);
  // The root page must still carry the root mark before the controller checks the tree from it.
  if (!root.IsRoot()) throw ENRDException(20020, "Internal index error");
  root.Controller().CheckIntegrity(sessionID, path);
}

// ----- positions -------------------------------------------------------------------------------------

bool TNRDBTreeRecordIndex::GetFirstIndexPosition(std::int32_t sessionID, TNRDKeyPath& position) {
  const std::int32_t rootNo = RootPageNo(20121);
  position.Clear();
  TNRDBTreePage root(PageManager(), FKeyRef.get());
  root.Get(sessionID, rootNo);
  // Returns false for an empty tree; otherwise position names the first leaf entry.
  return root.Controller().GetFirstPosition(sessionID, position);
}

bool TNRDBTreeRecordIndex::GetLastIndexPosition(std::int32_t sessionID, TNRDKeyPath& position) {
  const std::int32_t rootNo = RootPageNo(20122);
  position.Clear();
  TNRDBTreePage root(PageManager(), FKeyRef.get());
  root.Get(sessionID, rootNo);
  return root.Controller().GetLastPosition(sessionID, position);
}

bool TNRDBTreeRecordIndex::MoveToNextPosition(std::int32_t sessionID, TNRDKeyPath& position) {
  // The trailing numbers are error codes passed on to the shared walk.
  return BTreeMoveToNextPosition(PageManager(), FKeyRef.get(), sessionID, position, 20069, 20070);
}

bool TNRDBTreeRecordIndex::MoveToPriorPosition(std::int32_t sessionID, TNRDKeyPath& position) {
  return BTreeMoveToPriorPosition(PageManager(), FKeyRef.get(), sessionID, position, 20069, 20071);
}

// Reads the record ID from the leaf entry the path ends on, after checking that the page is a leaf
// and that the entry number lies within it.
TNRDPageItemID TNRDBTreeRecordIndex::GetReferenceAtPosition(std::int32_t sessionID, const TNRDKeyPath& position) {
  if (position.Count <= 0) throw ENRDException(20068, "Index error: invalid position");
  TNRDBTreePage leaf(PageManager(), FKeyRef.get());
  leaf.Get(sessionID, position.Leaf().PageNo);
  if (!leaf.IsLeaf() || position.Leaf().EntryNo < 0 || position.Leaf().EntryNo >= leaf.EntryCount())
    throw ENRDException(20068, "Index error: invalid position");
  return TNRDPageItemID::Decode(leaf.GetPReference(position.Leaf().EntryNo));
}

// Fills indexPosition with the path to this record's own entry, searched by key and record ID
// together, and returns false if the record has no entry.
bool TNRDBTreeRecordIndex::GetIndexPosition(std::int32_t sessionID, const TNRDPageItemID& recordID,
                                            const void* recordBuffer, TNRDIndexPosition* indexPosition) {
  const std::int32_t rootNo = RootPageNo(20124);
  auto* path = const_cast<TNRDKeyPath*>(AsKeyPath(indexPosition));
  path->Clear();
  std::vector<std::uint8_t> key = FKeyRef->AllocShortKeyBuffer();
  FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.data());
  std::uint8_t ref[6];
  recordID.Encode(ref);
  TNRDBTreePage root(PageManager(), FKeyRef.get());
  root.Get(sessionID, rootNo);
  return root.Controller().FindEntry(sessionID, key.data(), ref, *path);
}

std::int32_t TNRDBTreeRecordIndex::CompareRecordPositionsInIndex(const TNRDIndexPosition* position1,
                                                                 const TNRDIndexPosition* position2) {
  if (position1 == nullptr) throw ENRDException(10384, "Nil pointer occured");
  if (position2 == nullptr) throw ENRDException(10385, "Nil pointer occured");
  // The result is the order of the two places in the tree, as TNRDKeyPath::Compare gives it.
  return AsKeyPath(position1)->Compare(*AsKeyPath(position2));
}

// Follows the path's entry numbers down from the current root instead of trusting its stored page
// numbers. Each entry number must lie within its page, and only the last level may be a leaf.
void TNRDBTreeRecordIndex::GetRecordIDByIndexPosition(std::int32_t sessionID, const TNRDIndexPosition* indexPos,
                                                      TNRDPageItemID& recordID) {
  const TNRDKeyPath* path = AsKeyPath(indexPos);
  std::int32_t pageNo = RootPageNo(20124);
  if (path->Count <= 0) throw ENRDException(20068, "Index error: invalid position");
  TNRDBTreePage page(PageManager(), FKeyRef.get());
  for (std::int32_t level = 0; level < path->Count; ++level) {
    page.Get(sessionID, pageNo);
    const std::int32_t entryNo = path->Items[level].EntryNo;
    const bool last = level == path->Count - 1;
    if (entryNo < 0 || entryNo >= page.EntryCount() || page.IsLeaf() != last)
      throw ENRDException(20068, "Index error: invalid position");
    if (last) {
      recordID = TNRDPageItemID::Decode(page.GetPReference(entryNo));
      return;
    }
    pageNo = page.ChildPageNo(entryNo);
  }
}

// ----- navigation ------------------------------------------------------------------------------------

bool TNRDBTreeRecordIndex::CachedPathHolds(std::int32_t sessionID, const TNRDKeyPath& path,
                                           const TNRDPageItemID& recordID) {
  // A cached path holds only if it starts at the current root, every page still has the entry
  // count recorded, every node entry still leads to the next page of the path, and the leaf entry
  // still names recordID.
  if (path.Count <= 0 || path.Items[0].PageNo != FIndexDef.FRootPageNo) return false;
  TNRDBTreePage page(PageManager(), FKeyRef.get());
  for (std::int32_t level = 0; level < path.Count; ++level) {
    const TNRDKeyPathItem& item = path.Items[level];
    page.Get(sessionID, item.PageNo);
    const bool leaf = level == path.Count - 1;
    if (page.IsLeaf() != leaf || page.EntryCount() != item.EntryCount || item.EntryNo < 0 ||
        item.EntryNo >= item.EntryCount)
      return false;
    if (leaf) return TNRDPageItemID::Decode(page.GetPReference(item.EntryNo)) == recordID;
    if (page.ChildPageNo(item.EntryNo) != path.Items[level + 1].PageNo) return false;
  }
  return false;
}

// Moves one record forward or back in index order from the record in navigationInfo and reads it
// through the record manager, with grrEOF or grrBOF at the ends. First and last positions are read
// at once, while from a known record the path is found and then stepped.
void TNRDBTreeRecordIndex::GetRecordBuffer(std::int32_t sessionID, TNRDNavigationInfo& navigationInfo,
                                           TNRDIndexPositionCache* indexPositionCache, std::int32_t tableState) {
  if (navigationInfo.GetRecordMode == grmCurrent)
    throw ENRDException(20053, "Invalid 'get record' mode for index: grmCurrent");
  RootPageNo(20123);
  TNRDKeyPath path;
  bool found;
  bool step = false;
  // A cache whose position is not a key path counts as empty.
  const TNRDKeyPath* cached =
      indexPositionCache != nullptr ? dynamic_cast<const TNRDKeyPath*>(indexPositionCache->Position.get()) : nullptr;
  if (navigationInfo.FirstPosition) {
    found = GetFirstIndexPosition(sessionID, path);
  } else if (navigationInfo.LastPosition) {
    found = GetLastIndexPosition(sessionID, path);
  } else if (cached != nullptr && indexPositionCache->IndexID == FIndexDef.FObjectID &&
             indexPositionCache->RecordID == navigationInfo.RecordID && indexPositionCache->TableState == tableState &&
             CachedPathHolds(sessionID, *cached, navigationInfo.RecordID)) {
    // The cursor's last position still names its record: no search. (Every level is looked at,
    // as a table state that does not change with the table must not lead a step astray.)
    path.Assign(*cached);
    found = true;
    step = true;
  } else {
    found = GetIndexPosition(sessionID, navigationInfo.RecordID, navigationInfo.RecordBuffer, &path);
    step = true;
  }
  if (!found) {
    navigationInfo.GetRecordResult = grrError;
    return;
  }
  if (step) {
    const bool forward = navigationInfo.GetRecordMode == grmNext;
    // A step past an end sets LastPosition after a forward step and FirstPosition after a backward
    // one.
    if (!(forward ? MoveToNextPosition(sessionID, path) : MoveToPriorPosition(sessionID, path))) {
      navigationInfo.GetRecordResult = forward ? grrEOF : grrBOF;
      navigationInfo.FirstPosition = !forward;
      navigationInfo.LastPosition = forward;
      return;
    }
  }
  navigationInfo.GetRecordResult = grrOK;
  navigationInfo.FirstPosition = false;
  navigationInfo.LastPosition = false;
  navigationInfo.RecordID = GetReferenceAtPosition(sessionID, path);
  const TNRDGetRecordMode mode = navigationInfo.GetRecordMode;
  // The record manager is asked for the current record by ID; the caller's mode is put back
  // afterwards, even when the call throws.
  navigationInfo.GetRecordMode = grmCurrent;
  try {
    FIndexManager->FTableData->RecordManager().GetRecordBuffer(sessionID, navigationInfo);
  } catch (...) {
    navigationInfo.GetRecordMode = mode;
    throw;
  }
  navigationInfo.GetRecordMode = mode;
  // The cache records where this read ended, with the index, table state and record, so the next
  // step from this record can skip the search.
  if (indexPositionCache != nullptr) {
    auto position = std::make_unique<TNRDKeyPath>();
    position->Assign(path);
    indexPositionCache->Position = std::move(position);
    indexPositionCache->IndexID = FIndexDef.FObjectID;
    indexPositionCache->TableState = tableState;
    indexPositionCache->RecordID = navigationInfo.RecordID;
  }
}

// Reads the record just after (grmNext) or just before the key built from
// navigationInfo.RecordBuffer, the key itself excluded, as scGreater and scLower require. The
// position cache is neither read nor written.
void TNRDBTreeRecordIndex::GetClosestRecordBuffer(std::int32_t sessionID, TNRDNavigationInfo& navigationInfo,
                                                  TNRDIndexPositionCache*, std::int32_t) {
  const std::int32_t rootNo = RootPageNo(20293);
  const bool forward = navigationInfo.GetRecordMode == grmNext;
  std::vector<std::uint8_t> key = FKeyRef->AllocShortKeyBuffer();
  FKeyRef->MakeShortKeyFromRecordBuffer(navigationInfo.RecordBuffer, key.data());
  TNRDKeyPath path;
  bool found;
  {
    TNRDBTreePage root(PageManager(), FKeyRef.get());
    root.Get(sessionID, rootNo);
    found = root.FindByCondition(sessionID, forward, key.data(), forward ? scGreater : scLower, path);
  }
  if (!found) {
    navigationInfo.GetRecordResult = forward ? grrEOF : grrBOF;
    navigationInfo.LastPosition = forward;
    navigationInfo.FirstPosition = !forward;
    return;
  }
  navigationInfo.GetRecordResult = grrOK;
  navigationInfo.FirstPosition = false;
  navigationInfo.LastPosition = false;
  navigationInfo.RecordID = GetReferenceAtPosition(sessionID, path);
  const TNRDGetRecordMode mode = navigationInfo.GetRecordMode;
  navigationInfo.GetRecordMode = grmCurrent;
  try {
    FIndexManager->FTableData->RecordManager().GetRecordBuffer(sessionID, navigationInfo);
  } catch (...) {
    navigationInfo.GetRecordMode = mode;
    throw;
  }
  navigationInfo.GetRecordMode = mode;
}

// ----- record numbers --------------------------------------------------------------------------------

std::int64_t TNRDBTreeRecordIndex::GetRecNoByRecordID(std::int32_t sessionID, const TNRDPageItemID& recordID,
                                                      const void* recordBuffer) {
  TNRDKeyPath path;
  // Returns the record's one-based place in index order, or -1 if the record has no entry.
  if (!GetIndexPosition(sessionID, recordID, recordBuffer, &path)) return -1;
  // The place on the leaf plus every entry of the leaves to its left: entry 2 on a leaf preceded
  // by leaves of 100 and 120 entries gives 3 + 220 = 223.
  std::int64_t recNo = path.Leaf().EntryNo + 1;
  TNRDBTreePage page(PageManager(), FKeyRef.get());
  page.Get(sessionID, path.Leaf().PageNo);
  // A leaf chain longer than the file has pages can only be a cycle.
  std::int64_t budget = BTreeWalkBudget(PageManager(), sessionID);
  for (std::int32_t left = page.LeftPageNo(); left != -1; left = page.LeftPageNo()) {
    if (--budget < 0) throw ENRDException(20020, "Internal index error");
    page.Get(sessionID, left);
    recNo += page.EntryCount();
  }
  return recNo;
}

// Walks the leaves from the first, counting entries, until it reaches the leaf holding the
// one-based recNo. With leaves of 100 and 120 entries, recNo 150 is entry 49 of the second leaf. A
// recNo past the last entry ends in error 20075, and so does zero or a negative number, since no
// leaf can hold it.
TNRDPageItemID TNRDBTreeRecordIndex::GetRecordIDByRecNo(std::int32_t sessionID, std::int64_t recNo) {
  TNRDKeyPath path;
  if (!GetFirstIndexPosition(sessionID, path))
    throw ENRDException(20074, "Cannot retrieve record from empty index");
  TNRDBTreePage page(PageManager(), FKeyRef.get());
  page.Get(sessionID, path.Leaf().PageNo);
  std::int64_t before = 0;
  std::int64_t budget = BTreeWalkBudget(PageManager(), sessionID);
  for (;;) {
    if (before + page.EntryCount() >= recNo && recNo > before)
      return TNRDPageItemID::Decode(page.GetPReference(static_cast<std::int32_t>(recNo - before - 1)));
    before += page.EntryCount();
    if (page.RightPageNo() == -1) throw ENRDException(20075, "Cannot set RecNo greater than RecordCount");
    if (--budget < 0) throw ENRDException(20020, "Internal index error");
    page.Get(sessionID, page.RightPageNo());
  }
}

// ----- DISTINCT --------------------------------------------------------------------------------------

void TNRDBTreeRecordIndex::ApplyDistinctToRecordBitmap(std::int32_t sessionID, TNRDRecordBitmap* bitmap,
                                                       std::int32_t distinctFieldCount) {
  // Among records visible in the bitmap, hides every one whose first distinctFieldCount key parts
  // equal those of the last record kept before it in index order; the first record of each group
  // stays.
  if (bitmap == nullptr) throw ENRDException(20076, "Pointer is nil");
  RootPageNo(20121);
  TCompareSettingsGuard guard(*FKeyRef);
  FKeyRef->SetCompareFieldCount(std::clamp(distinctFieldCount, 0, FKeyRef->PartCount()));
  TNRDKeyPath path;
  if (!GetFirstIndexPosition(sessionID, path)) return;
  std::vector<std::uint8_t> lastKey = FKeyRef->AllocShortKeyBuffer();
  std::uint8_t lastRef[6] = {};
  bool haveLast = false;
  TNRDBTreePage leaf(PageManager(), FKeyRef.get());
  do {
    // In a do-while, continue jumps to the condition, so a skipped record still moves the walk on.
    // Invisible and hidden records never replace the record compared against.
    if (!bitmap->IsRecordVisible(FIndexDef.FObjectID, path)) continue;
    leaf.Get(sessionID, path.Leaf().PageNo);
    const std::uint8_t* key = leaf.GetPKey(path.Leaf().EntryNo);
    const std::uint8_t* ref = leaf.GetPReference(path.Leaf().EntryNo);
    if (haveLast && FKeyRef->CompareShortKeys(lastKey.data(), key, true, sessionID, lastRef, ref) == 0) {
      // Put is called on the leaf before the bitmap changes and before the next step.
      leaf.Put();
      bitmap->HideRecord(FIndexDef.FObjectID, path);
      continue;
    }
    std::memcpy(lastKey.data(), key, lastKey.size());
    std::memcpy(lastRef, ref, 6);
    haveLast = true;
    leaf.Put();
  } while (MoveToNextPosition(sessionID, path));
}

// ----- range scans -----------------------------------------------------------------------------------

bool TNRDBTreeRecordIndex::PositionByBound(std::int32_t sessionID, bool first, const TNRDBTreeScanBound& bound,
                                           TNRDKeyPath& position) {
  // Builds the bound's key and positions on the first or last entry that meets the bound's
  // operator. The compare field count is left set, and the callers reset it.
  std::vector<std::uint8_t> key = FKeyRef->AllocShortKeyBuffer();
  FKeyRef->MakeShortKeyFromRecordBuffer(bound.KeyRecordBuffer, key.data());
  FKeyRef->SetCompareFieldCount(std::clamp(bound.KeyFieldCount, 0, FKeyRef->PartCount()));
  position.Clear();
  TNRDBTreePage root(PageManager(), FKeyRef.get());
  root.Get(sessionID, RootPageNo(20124));
  return root.FindByCondition(sessionID, first, key.data(), bound.Operator, position);
}

bool TNRDBTreeRecordIndex::FindRecordByBounds(std::int32_t sessionID, bool restart, bool goForward,
                                              const TNRDBTreeScanBound* start, const TNRDBTreeScanBound* end,
                                              const void* recordBuffer, TNRDPageItemID& recordID,
                                              TNRDBTreeSearchInfo* searchInfo) {
  // searchInfo carries the scan from call to call: its position, its end position, its direction
  // and whether it has started.
  if (searchInfo == nullptr) throw ENRDException(20077, "Pointer is nil");
  // A restart on a scan that has already started is refused.
  if (restart && searchInfo->ScanStarted) throw ENRDException(20078, "Index error: invalid params");
  RootPageNo(20124);
  TCompareSettingsGuard guard(*FKeyRef);
  TNRDKeyPath& scan = *searchInfo->ScanPosition;
  bool skipStep = false;
  // A first call or a restart sets the scan position; later calls only step from it.
  if (restart || !searchInfo->ScanStarted) {
    if (start != nullptr) {
      FKeyRef->SetPartialCompare(start->KeyRecordBuffer, start->PartialCompare);
      if (!PositionByBound(sessionID, goForward, *start, scan)) return false;
      FKeyRef->ResetCompareSettings();
      // When resuming from a given record, the scan goes on from that record if it lies at or
      // beyond the start in scan direction. Otherwise the scan is set one entry before the start,
      // so the step below lands on the start.
      if (!restart) {
        TNRDKeyPath current;
        if (!GetIndexPosition(sessionID, recordID, recordBuffer, &current)) return false;
        const std::int32_t order = current.Compare(scan);
        if (goForward ? order >= 0 : order <= 0) {
          scan.Assign(current);
        } else if (!(goForward ? MoveToPriorPosition(sessionID, scan) : MoveToNextPosition(sessionID, scan))) {
          // The start is the tree's outermost entry: the coming step must land on it, not pass it.
          skipStep = true;
        }
      }
    } else if (restart) {
      // With no start bound, a restart begins at the tree's first or last entry.
      if (!(goForward ? GetFirstIndexPosition(sessionID, scan) : GetLastIndexPosition(sessionID, scan))) return false;
    } else {
      // With no start bound and no restart, the scan resumes from the given record's own entry.
      if (!GetIndexPosition(sessionID, recordID, recordBuffer, &scan)) return false;
    }
  }
  // The end position is found once, on the first call: the outermost entry in scan direction that
  // meets the end bound, or the start bound when there is no end bound.
  if (!searchInfo->ScanStarted && start != nullptr) {
    const TNRDBTreeScanBound& bound = end != nullptr ? *end : *start;
    FKeyRef->SetPartialCompare(bound.KeyRecordBuffer, start->PartialCompare);
    auto endPosition = std::make_unique<TNRDKeyPath>();
    if (!PositionByBound(sessionID, !goForward, bound, *endPosition)) return false;
    FKeyRef->ResetCompareSettings();
    searchInfo->EndPosition = std::move(endPosition);
  }
  // A restart stays on the entry just found; every other call first moves one entry in scan
  // direction.
  if (!restart && !skipStep) {
    if (!(goForward ? MoveToNextPosition(sessionID, scan) : MoveToPriorPosition(sessionID, scan))) return false;
  }
  if (searchInfo->EndPosition) {
    // An entry beyond the end position ends the scan.
    const std::int32_t order = scan.Compare(*searchInfo->EndPosition);
    if (goForward ? order > 0 : order < 0) return false;
  }
  recordID = GetReferenceAtPosition(sessionID, scan);
  // Only the first successful call records the direction.
  if (!searchInfo->ScanStarted) {
    searchInfo->ScanForward = goForward;
    searchInfo->ScanStarted = true;
  }
  return true;
}

void TNRDBTreeRecordIndex::FindRecordsByBounds(std::int32_t sessionID, bool goForward, const TNRDBTreeScanBound* start,
                                               const TNRDBTreeScanBound* end, std::vector<TNRDPageItemID>& recordIDs) {
  TNRDBTreeSearchInfo info;
  TNRDPageItemID id;
  // The first record and the end of the range, as the step-by-step scan finds them. The first
  // record lies at or before the end (the scan checked it), so the end's leaf comes up along the
  // chain; the range ends on it. Without an end the range runs to the end of the chain.
  if (!FindRecordByBounds(sessionID, true, goForward, start, end, nullptr, id, &info)) return;
  // The walk starts at the first record found and collects record IDs up to and including the end
  // position's leaf entry.
  WalkLeaves(sessionID, goForward, *info.ScanPosition, info.EndPosition.get(), recordIDs);
}

// Collects every record from low to high inclusive, walking from high down to low when goForward
// is false; low after high gives nothing.
void TNRDBTreeRecordIndex::FindRecordsBetween(std::int32_t sessionID, bool goForward, const TNRDKeyPath& low,
                                              const TNRDKeyPath& high, std::vector<TNRDPageItemID>& recordIDs) {
  if (low.Count <= 0 || high.Count <= 0) throw ENRDException(20068, "Index error: invalid position");
  if (low.Compare(high) > 0) return;
  if (goForward)
    WalkLeaves(sessionID, true, low, &high, recordIDs);
  else
    WalkLeaves(sessionID, false, high, &low, recordIDs);
}

// Appends the record IDs of the leaf entries from first up to and including last along the leaf
// chain, or to the chain's end when last is null, going right to left when goForward is false.
void TNRDBTreeRecordIndex::WalkLeaves(std::int32_t sessionID, bool goForward, const TNRDKeyPath& first,
                                      const TNRDKeyPath* last, std::vector<TNRDPageItemID>& recordIDs) {
  if (first.Count <= 0) throw ENRDException(20068, "Index error: invalid position");
  const std::int32_t lastPageNo = last != nullptr ? last->Leaf().PageNo : -1;
  // Without last, a lastPageNo of -1 matches no page, so lastEntryNo is never used.
  const std::int32_t lastEntryNo = last != nullptr ? last->Leaf().EntryNo : 0;
  TNRDBTreePage leaf(PageManager(), FKeyRef.get());
  std::int32_t pageNo = first.Leaf().PageNo;
  leaf.Get(sessionID, pageNo);
  if (!leaf.IsLeaf() || first.Leaf().EntryNo < 0 || first.Leaf().EntryNo >= leaf.EntryCount())
    throw ENRDException(20068, "Index error: invalid position");
  // The entry the walk goes on from on the current leaf (included).
  std::int32_t from = first.Leaf().EntryNo;
  // A leaf chain longer than the file has pages can only be a cycle. The bound asks the file for
  // its size, which costs a range of a few leaves as much as reading them: it is taken only once
  // the walk has passed kFreeSteps leaves, and the walk may then go on for the bound.
  constexpr std::int64_t kFreeSteps = 64;
  std::int64_t steps = 0, budget = -1;
  for (;;) {
    if (!leaf.IsLeaf()) throw ENRDException(20068, "Index error: invalid position");
    const std::int32_t n = leaf.EntryCount();
    const bool onLast = pageNo == lastPageNo;
    if (goForward) {
      // On the last leaf the walk stops at lastEntryNo, clamped to the leaf's entries.
      const std::int32_t stop = onLast ? std::min(lastEntryNo, n - 1) : n - 1;
      for (std::int32_t e = from; e <= stop; ++e) recordIDs.push_back(TNRDPageItemID::Decode(leaf.GetPReference(e)));
    } else {
      const std::int32_t stop = onLast ? std::max(lastEntryNo, 0) : 0;
      // Going backwards, the starting entry is clamped to the leaf's last entry too.
      for (std::int32_t e = std::min(from, n - 1); e >= stop; --e)
        recordIDs.push_back(TNRDPageItemID::Decode(leaf.GetPReference(e)));
    }
    if (onLast) return;
    const std::int32_t next = goForward ? leaf.RightPageNo() : leaf.LeftPageNo();
    if (next == -1) return;
    // For example, with a bound of 500 the walk may take 564 steps before error 20020.
    if (++steps > kFreeSteps) {
      if (budget < 0) budget = BTreeWalkBudget(PageManager(), sessionID);
      if (steps > budget + kFreeSteps) throw ENRDException(20020, "Internal index error");
    }
    pageNo = next;
    leaf.Get(sessionID, pageNo);
    // A step onto an empty page means the chains are damaged.
    if (leaf.EntryCount() <= 0) throw ENRDException(20020, "Internal index error");
    from = goForward ? 0 : leaf.EntryCount() - 1;
  }
}

// Turns scan search conditions into bounds for FindRecordByBounds; searchInfo must point to a
// TNRDBTreeSearchInfo.
bool TNRDBTreeRecordIndex::FindRecord(std::int32_t sessionID, bool restart, bool goForward,
                                      const TNRDScanSearchCondition* startScanCondition,
                                      const TNRDScanSearchCondition* endScanCondition, void* recordBuffer,
                                      TNRDPageItemID& recordID, void* searchInfo) {
  TNRDBTreeScanBound start, end;
  if (startScanCondition != nullptr) start = BoundOfCondition(*startScanCondition);
  if (endScanCondition != nullptr) end = BoundOfCondition(*endScanCondition);
  return FindRecordByBounds(sessionID, restart, goForward, startScanCondition != nullptr ? &start : nullptr,
                            endScanCondition != nullptr ? &end : nullptr, recordBuffer, recordID,
                            static_cast<TNRDBTreeSearchInfo*>(searchInfo));
}

// Orders conditions by the first one alone: lower bounds (scGreater, scGreaterEqual) give -1,
// upper bounds give 1, and any other condition or a null first condition gives 0. The second
// condition is never looked at.
std::int32_t TNRDBTreeRecordIndex::CompareConditions(const TNRDScanSearchCondition* condition1,
                                                     const TNRDScanSearchCondition*) {
  if (condition1 == nullptr) return 0;
  switch (condition1->Condition) {
    case scGreater:
    case scGreaterEqual:
      return -1;
    case scLower:
    case scLowerEqual:
      return 1;
    default:
      return 0;
  }
}

std::int64_t TNRDBTreeRecordIndex::GetApproxRangeRecordCount(std::int32_t sessionID, std::int64_t tableRecordCount,
                                                             const TNRDScanSearchCondition* rangeCondition1,
                                                             const TNRDScanSearchCondition* rangeCondition2) {
  RootPageNo(20125);
  if (rangeCondition1 == nullptr || rangeCondition2 == nullptr) throw ENRDException(20077, "Pointer is nil");
  // When the first condition is not a lower bound, the second one takes the low end of the range.
  const bool firstIsLower = CompareConditions(rangeCondition1, rangeCondition2) < 0;
  const TNRDScanSearchCondition& lower = firstIsLower ? *rangeCondition1 : *rangeCondition2;
  const TNRDScanSearchCondition& upper = firstIsLower ? *rangeCondition2 : *rangeCondition1;
  return GetApproxRangeRecordCountByBounds(sessionID, tableRecordCount, BoundOfCondition(lower),
                                           BoundOfCondition(upper));
}

// Estimates how many of tableRecordCount records lie between the first entry that meets lower and
// the last entry that meets upper, from the two paths' approximate places. When ends is given, it
// receives both paths or Found false. Both searches use lower's key field count.
std::int64_t TNRDBTreeRecordIndex::GetApproxRangeRecordCountByBounds(std::int32_t sessionID,
                                                                     std::int64_t tableRecordCount,
                                                                     const TNRDBTreeScanBound& lower,
                                                                     const TNRDBTreeScanBound& upper,
                                                                     TNRDBTreeRangeEnds* ends) {
  RootPageNo(20125);
  TCompareSettingsGuard guard(*FKeyRef);
  TNRDKeyPath p1, p2;
  std::vector<std::uint8_t> key = FKeyRef->AllocShortKeyBuffer();
  const std::int32_t fields = std::clamp(lower.KeyFieldCount, 0, FKeyRef->PartCount());
  auto find = [&](bool first, const TNRDBTreeScanBound& bound, TNRDKeyPath& position) {
    FKeyRef->MakeShortKeyFromRecordBuffer(bound.KeyRecordBuffer, key.data());
    FKeyRef->SetCompareFieldCount(fields);
    position.Clear();
    TNRDBTreePage root(PageManager(), FKeyRef.get());
    root.Get(sessionID, RootPageNo(20125));
    return root.FindByCondition(sessionID, first, key.data(), bound.Operator, position);
  };
  // The upper end is searched only if the lower one was found; either one missing gives 0.
  const bool found = find(true, lower, p1) && find(false, upper, p2);
  if (ends != nullptr) {
    ends->Found = found;
    if (found) {
      ends->Low.Assign(p1);
      ends->High.Assign(p2);
    }
  }
  if (!found) return 0;
  const double share = p2.GetApproxRecNoInPercents() - p1.GetApproxRecNoInPercents();
  const auto result = static_cast<std::int64_t>(std::llround(share * static_cast<double>(tableRecordCount)));
  // A negative difference (upper before lower) and rounding beyond the table count are both
  // clamped into the range from 0 to tableRecordCount.
  return std::clamp<std::int64_t>(result, 0, std::max<std::int64_t>(tableRecordCount, 0));
}

}  // namespace nrd
