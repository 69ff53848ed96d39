// Cursor navigation, views, record counts and record numbers over a table object.
#include "engine/storage/tables/NRDCursorNavigation.h"

#include <algorithm>
#include <memory>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/tables/NRDIndexManager.h"
#include "engine/storage/records/NRDRecordBitmap.h"
#include "engine/storage/tables/NRDSearch.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

namespace {

// Takes the record manager's buffer size when it is positive and otherwise asks the table, so a
// record manager that reports 0 still gets a usable size for the scratch buffers below.
std::int32_t RecordBufferSizeOf(TNRDTableData& table) {
  const std::int32_t managed = table.RecordManager().FRecordBufferSize;
  return managed > 0 ? managed : table.GetRecordBufferSize();
}

// A scratch buffer from the engine memory manager, freed when the scope ends; at least one byte is
// asked for, so a size of 0 still yields a buffer to read into.
class TBuffer {
 public:
  explicit TBuffer(std::int32_t size) : p_(GlobalMemoryManager().AllocMem(std::max(size, 1))) {}
  ~TBuffer() { GlobalMemoryManager().FreeMem(p_); }
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;
  void* get() const { return p_; }

 private:
  void* p_;
};

// Creates an index position from the given index and hands it back to that same index when the
// scope ends, so early returns and exceptions in SetRecNo and GetRecNo do not leak it.
class TIndexPositionHolder {
 public:
  explicit TIndexPositionHolder(TNRDIndex* index) : index_(index), p_(index->CreateIndexPosition()) {}
  ~TIndexPositionHolder() {
    // The free runs in a destructor, possibly while another exception unwinds; letting a second
    // exception escape there would call std::terminate, so any failure is swallowed.
    try {
      index_->FreeIndexPosition(p_);
    } catch (...) {
    }
  }
  TIndexPositionHolder(const TIndexPositionHolder&) = delete;
  TIndexPositionHolder& operator=(const TIndexPositionHolder&) = delete;
  TNRDIndexPosition* get() const { return p_; }

 private:
  TNRDIndex* index_;
  TNRDIndexPosition* p_;
};

// Restores a cursor's position when a scope ends, unless told to keep the new one.
class TPositionGuard {
 public:
  // The position is saved when the guard is built, so it must be declared before the first move it
  // is meant to undo.
  explicit TPositionGuard(TNRDCursor& cursor) : cursor_(cursor), saved_(cursor.SavePosition()) {}
  ~TPositionGuard() {
    if (!keep_) cursor_.RestorePosition(*saved_);
  }
  TPositionGuard(const TPositionGuard&) = delete;
  TPositionGuard& operator=(const TPositionGuard&) = delete;
  void Keep() { keep_ = true; }

 private:
  TNRDCursor& cursor_;
  std::unique_ptr<TNRDCursorPosition> saved_;
  bool keep_ = false;
};

// Reads the cursor's current record by its ID in physical mode (IndexID -1, grmCurrent), which
// ReadRecord sends to the record manager; the cursor's position is left unchanged and only grrOK
// counts as success.
bool ReadCurrentPhysical(TNRDTableData& table, TNRDCursor& cursor, void* buffer) {
  TNRDNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.IndexID = -1;
  nav.RecordID = cursor.CurrentRecord();
  nav.RecordBuffer = buffer;
  ReadRecord(table, cursor.SessionID(), nav, table.RecordManager().FTableState, nullptr);
  return nav.GetRecordResult == grrOK;
}

// One step for a cursor: over a restricted view, Next and Prior search for the next accepted
// record (with the cursor's bitmap) instead of stepping blindly; otherwise the table steps and,
// for a restricted view, the record read is tested against the view.
TNRDGetRecordResult MoveToRecord(TNRDTableData& table, TNRDCursor& cursor, TNRDGetRecordMode mode) {
  const bool restricted = cursor.IsViewRestricted();
  if (mode != grmCurrent && restricted) {
    // Before the first record there is nothing prior, after the last nothing next.
    if (mode == grmPrior && cursor.IsBeforeFirst()) return grrBOF;
    if (mode == grmNext && cursor.IsAfterLast()) return grrEOF;
    TNRDPageItemID found;
    // At either end there is no current record to continue from, so the search restarts from the
    // end matching the direction (forward for grmNext).
    const bool restart = cursor.IsBeforeFirst() || cursor.IsAfterLast();
    if (!SearchRecords(table, cursor, nullptr, false, cursor.RecordBitmap(), found, mode == grmNext, restart, nullptr))
      return mode == grmNext ? grrEOF : grrBOF;
    // The found record is read by ID into the current record buffer; the cursor moves only on
    // grrOK, so a failed read leaves it on its old record.
    TNRDNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.IndexID = -1;
    nav.RecordID = found;
    nav.RecordBuffer = cursor.CurrentRecordBuffer();
    ReadRecord(table, cursor.SessionID(), nav, table.RecordManager().FTableState, nullptr);
    if (nav.GetRecordResult == grrOK) {
      cursor.MoveToRecord(found);
    }
    return nav.GetRecordResult;
  }
  // The path for unrestricted moves and for grmCurrent; with an index and a non-current mode,
  // ReadRecord steps in index order through the position cache.
  TNRDNavigationInfo nav;
  nav.GetRecordMode = mode;
  nav.IndexID = cursor.IndexID();
  nav.RecordBuffer = cursor.CurrentRecordBuffer();
  nav.RecordID = cursor.CurrentRecord();
  nav.FirstPosition = cursor.IsBeforeFirst();
  nav.LastPosition = cursor.IsAfterLast();
  ReadRecord(table, cursor.SessionID(), nav, table.RecordManager().FTableState, cursor.IndexPositionCache());
  // An error leaves the position untouched.
  if (nav.GetRecordResult == grrError) return grrError;
  // Only grmCurrent reaches here with a restricted view, so this rejects a current record that no
  // longer passes the range or filters; the cursor is not moved.
  if (nav.GetRecordResult == grrOK && restricted && !IsRecordAccepted(table, cursor)) return grrError;
  // The flags are taken as the read left them: on a record both are false, at an end one is set.
  cursor.SetPosition(nav.RecordID, nav.FirstPosition, nav.LastPosition);
  return nav.GetRecordResult;
}

}  // namespace

// ----- view checks ----------------------------------------------------------------------------------

bool IsRecordInRange(TNRDTableData& table, TNRDCursor& cursor) {
  // A range is bounded only by index keys, so in physical order (IndexID -1) or with no range,
  // every record counts as in range.
  if (!cursor.IsRangeApplied() || cursor.IndexID() == -1) return true;
  TNRDIndex* index = table.IndexManager().OpenIndex(cursor.IndexID());
  if (cursor.RangeStartBuffer() != nullptr) {
    const std::int32_t c = index->CompareRecordBuffersByIndex(cursor.CurrentRecordBuffer(), cursor.RangeStartBuffer(),
                                                              cursor.RangeStartKeyFieldCount());
    // c compares the current record's first RangeStartKeyFieldCount key fields with the start
    // bound: with a start key of 10, a record whose key is 10 gives c == 0 and is dropped when the
    // start is exclusive but kept when it is inclusive.
    if (cursor.RangeStartExclusive() ? c <= 0 : c < 0) return false;
  }
  if (cursor.RangeEndBuffer() != nullptr) {
    const std::int32_t c = index->CompareRecordBuffersByIndex(cursor.CurrentRecordBuffer(), cursor.RangeEndBuffer(),
                                                              cursor.RangeEndKeyFieldCount());
    if (cursor.RangeEndExclusive() ? c >= 0 : c > 0) return false;
  }
  return true;
}

// Each test reads the cursor's current record buffer, so the record must be read there first; the
// first test that refuses ends the check with false.
bool IsRecordAccepted(TNRDTableData& table, TNRDCursor& cursor) {
  if (!IsRecordInRange(table, cursor)) return false;
  if (!EvaluateFilterExpression(cursor, cursor.FilterExpression(), cursor.CurrentRecordBuffer())) return false;
  if (!EvaluateFilterExpression(cursor, cursor.SQLFilterExpression(), cursor.CurrentRecordBuffer())) return false;
  if (cursor.HasRecordFilter() && !cursor.AcceptedByRecordFilter()) return false;
  return true;
}

// ----- record bitmap upkeep -------------------------------------------------------------------------

void ResetRecordBitmap(TNRDTableData& table, TNRDRecordBitmap& bitmap, std::int32_t indexID) {
  // Besides emptying it, the bitmap records the table state it was built for and whether its
  // record numbers follow an index.
  bitmap.Clear();
  bitmap.FTableState = table.RecordManager().FTableState;
  bitmap.FIndexBased = indexID != -1;
}

// Rebuilds only when an active bitmap is outdated, or when an inactive one exists while the view
// is restricted; a cursor without a bitmap is left alone.
void RefreshRecordBitmap(TNRDTableData& table, TNRDCursor& cursor) {
  TNRDRecordBitmap* bitmap = cursor.RecordBitmap();
  if (bitmap == nullptr) return;
  if ((bitmap->FActive && bitmap->Outdated()) || (!bitmap->FActive && cursor.IsViewRestricted()))
    RebuildRecordBitmap(table, cursor);
}

// Sizes the bitmap to the table's bitmap record count, then marks every record of the view in one
// forward search from before the first record; an empty table leaves it cleared.
void RebuildRecordBitmap(TNRDTableData& table, TNRDCursor& cursor) {
  TNRDRecordBitmap* bitmap = cursor.RecordBitmap();
  if (bitmap == nullptr) return;
  TNRDTableDataLock lock(table);
  if (!table.ReadAsCommitted(cursor.SessionID())) throw ENRDException(20218, "Table is locked");
  bitmap->Clear();
  bitmap->SetSize(table.GetBitmapRecordCount(cursor.SessionID()));
  if (table.RecordManager().FRecordCount == 0) return;
  TPositionGuard guard(cursor);
  cursor.MoveBeforeFirst();
  // The whole view is searched: no current record to start from.
  TNRDCursor::TLentBuffer none(cursor, nullptr);
  TNRDPageItemID found;
  SearchRecords(table, cursor, nullptr, true, bitmap, found, true, true, nullptr);
}

// The record is read by ID into a scratch buffer first, because the index needs the record's
// values to find its position; a failed read gives false.
bool GetIndexPositionOfRecord(TNRDTableData& table, std::int32_t sessionID, std::int32_t indexID,
                              TNRDIndexPosition* indexPos, const TNRDPageItemID& recordID) {
  TBuffer buffer(RecordBufferSizeOf(table));
  TNRDNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.IndexID = -1;
  nav.RecordID = recordID;
  nav.RecordBuffer = buffer.get();
  ReadRecord(table, sessionID, nav, table.RecordManager().FTableState, nullptr);
  if (nav.GetRecordResult != grrOK) return false;
  return table.IndexManager().OpenIndex(indexID)->GetIndexPosition(sessionID, recordID, buffer.get(), indexPos);
}

// ----- reading and moving ---------------------------------------------------------------------------

void ReadRecord(TNRDTableData& table, std::int32_t sessionID, TNRDNavigationInfo& navigationInfo,
                std::int32_t tableState, TNRDIndexPositionCache* indexPositionCache) {
  // Codes 10015, 10380 and 10016 tell which of the three missing pieces stopped the read.
  if (!table.FRecordManager) throw ENRDException(10015, "Nil pointer occured");
  if (!table.FIndexManager) throw ENRDException(10380, "Nil pointer occured");
  if (navigationInfo.RecordBuffer == nullptr) throw ENRDException(10016, "Nil pointer occured");
  // Only index moves other than grmCurrent go through the index manager; a current read always
  // goes by record ID through the record manager.
  if (navigationInfo.IndexID != -1 && navigationInfo.GetRecordMode != grmCurrent)
    table.IndexManager().GetRecordBuffer(sessionID, navigationInfo, indexPositionCache, tableState);
  else
    table.RecordManager().GetRecordBuffer(sessionID, navigationInfo);
}

// With the table data locked: grrError when the session cannot read the table as committed, and
// grrEOF for an empty table whatever the mode.
TNRDGetRecordResult GetRecordBuffer(TNRDTableData& table, TNRDCursor& cursor, TNRDGetRecordMode getRecordMode) {
  TNRDTableDataLock lock(table);
  if (!table.ReadAsCommitted(cursor.SessionID())) return grrError;
  if (table.RecordManager().FRecordCount == 0) return grrEOF;
  // A DISTINCT step needs a current record, since that record's key marks where its group ends;
  // from either end, a plain move is made.
  const bool distinctStep = cursor.IsDistinctApplied() && getRecordMode != grmCurrent && !cursor.IsBeforeFirst() &&
                            !cursor.IsAfterLast();
  if (!distinctStep) return MoveToRecord(table, cursor, getRecordMode);
  // The current record's key tells the search where the current DISTINCT group ends.
  struct TDistinctBuffer {
    TNRDCursor& cursor;
    ~TDistinctBuffer() { cursor.ReplaceDistinctRecordBuffer(nullptr); }
  } distinct{cursor};
  cursor.ReplaceDistinctRecordBuffer(GlobalMemoryManager().AllocMem(RecordBufferSizeOf(table)));
  if (!ReadCurrentPhysical(table, cursor, cursor.DistinctRecordBuffer())) return grrError;
  return MoveToRecord(table, cursor, getRecordMode);
}

// The fast path covers only a restricted view in physical order without DISTINCT; false tells the
// caller to step instead, while true means the view was handled, even when the table is empty and
// take is never called.
bool ReadPhysicalView(TNRDTableData& table, TNRDCursor& cursor, void* buffer,
                      const std::function<bool(const TNRDPageItemID&)>& take,
                      const std::function<void(std::int64_t)>& expect) {
  if (cursor.IndexID() != -1 || !cursor.IsViewRestricted() || cursor.IsDistinctApplied()) return false;
  TNRDTableDataLock lock(table);
  // Not read so (the table is locked): its steps read it, each reporting the lock as it does.
  if (!table.ReadAsCommitted(cursor.SessionID())) return false;
  if (table.RecordManager().FRecordCount == 0) return true;
  TNRDRecordBitmap found(&table);
  {
    // The whole view is searched from before its first record, as its first step is.
    TPositionGuard guard(cursor);
    cursor.MoveBeforeFirst();
    TNRDCursor::TLentBuffer none(cursor, nullptr);
    TNRDPageItemID unused;
    SearchRecords(table, cursor, nullptr, true, &found, unused, true, true, nullptr);
  }
  // expect receives the exact number of matching records before the first is handed over.
  if (expect) expect(found.RecordCount());
  const std::int32_t sessionID = cursor.SessionID();
  std::unique_ptr<TNRDRecordReader> reader = table.RecordManager().CreateReader(sessionID);
  const TNRDBitsArray& bits = found.Bits();
  std::int32_t bit = -1;
  // restart is true only on the first call, so later calls go on from the bit found last.
  for (bool restart = true; bits.Find(restart, true, bit, bit); restart = false) {
    TNRDNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.IndexID = -1;
    // The bitmap counts records by bitmap number, which the table turns back into a record ID.
    nav.RecordID = table.BitmapRecNoToRecordID(bit);
    nav.RecordBuffer = buffer;
    reader->Read(nav);
    // As a step that cannot read the record it found: the view ends there.
    if (nav.GetRecordResult != grrOK) break;
    if (!take(nav.RecordID)) break;
  }
  return true;
}

// 10272 for a missing expression, 20214 when the table cannot be read as committed. The search
// runs forward from the first record of the view; a miss restores the position and returns false,
// and a hit keeps the new position and reads it into the current record buffer.
bool Locate(TNRDTableData& table, TNRDCursor& cursor, TNRDExpression* searchExpression) {
  if (searchExpression == nullptr) throw ENRDException(10272, "Nil pointer occured");
  TNRDTableDataLock lock(table);
  if (!table.ReadAsCommitted(cursor.SessionID())) throw ENRDException(20214, "Table is locked");
  TPositionGuard guard(cursor);
  TNRDPageItemID found;
  if (!SearchRecords(table, cursor, searchExpression, false, nullptr, found, true, true, nullptr)) return false;
  cursor.MoveToRecord(found);
  guard.Keep();
  GetRecordBuffer(table, cursor, grmCurrent);
  return true;
}

// Searches with the cursor's key buffer and key field count in the current index; unlike Locate, a
// hit moves the cursor but does not read the record.
bool FindKey(TNRDTableData& table, TNRDCursor& cursor, TNRDSearchCondition searchCondition) {
  TNRDScanSearchCondition condition(true);
  condition.Condition = searchCondition;
  condition.KeyFieldCount = cursor.KeyFieldCount();
  condition.KeyRecordBuffer = cursor.KeyBuffer();
  // A cursor without a key buffer size (0) describes its key buffer with the table's record buffer
  // size instead.
  condition.KeyRecordBufferSize = cursor.KeyBufferSize() > 0 ? cursor.KeyBufferSize() : RecordBufferSizeOf(table);
  condition.IndexID = cursor.IndexID();
  TNRDTableDataLock lock(table);
  if (!table.ReadAsCommitted(cursor.SessionID())) throw ENRDException(20215, "Table is locked");
  TPositionGuard guard(cursor);
  TNRDPageItemID found;
  if (!SearchRecords(table, cursor, nullptr, false, nullptr, found, true, true, &condition)) return false;
  cursor.MoveToRecord(found);
  guard.Keep();
  return true;
}

// ----- counts and record numbers --------------------------------------------------------------------

static std::int64_t CountByStepping(TNRDTableData& table, TNRDCursor& cursor);

// An unrestricted view is counted by the table; a restricted one uses its bitmap, refreshed first,
// when it has one; otherwise the view is counted by stepping through it once.
std::int64_t GetRecordCount(TNRDTableData& table, TNRDCursor& cursor) {
  TNRDTableDataLock lock(table);
  if (!table.ReadAsCommitted(cursor.SessionID())) throw ENRDException(20218, "Table is locked");
  if (!cursor.IsViewRestricted()) return table.InternalGetRecordCount(&cursor);
  if (cursor.RecordBitmap() != nullptr) {
    RefreshRecordBitmap(table, cursor);
    return cursor.RecordBitmap()->RecordCount();
  }
  // Without a bitmap the view is counted by stepping through it once.
  return CountByStepping(table, cursor);
}

namespace {
// The next record of the view after the cursor's (or its first with restart), without moving
// the cursor: the search of a step, with the DISTINCT group of the current record skipped.
bool SearchNextInView(TNRDTableData& table, TNRDCursor& cursor, bool restart, TNRDPageItemID& found) {
  // For the first record, or without DISTINCT, a plain search; after that, the current record is
  // read into the DISTINCT group buffer so the search skips the rest of its group.
  if (restart || !cursor.IsDistinctApplied())
    return SearchRecords(table, cursor, nullptr, false, nullptr, found, true, restart, nullptr);
  struct TDistinctBuffer {
    TNRDCursor& cursor;
    ~TDistinctBuffer() { cursor.ReplaceDistinctRecordBuffer(nullptr); }
  } distinct{cursor};
  cursor.ReplaceDistinctRecordBuffer(GlobalMemoryManager().AllocMem(RecordBufferSizeOf(table)));
  if (!ReadCurrentPhysical(table, cursor, cursor.DistinctRecordBuffer())) return false;
  return SearchRecords(table, cursor, nullptr, false, nullptr, found, true, false, nullptr);
}

// Numbers a restricted view that has no bitmap by stepping through it from its first record:
// with recNo > 0 the cursor ends on that record; with recNo 0 the result is the number of the
// record `target`, or -1. The cursor's position is kept when nothing was positioned.
std::int64_t StepThroughView(TNRDTableData& table, TNRDCursor& cursor, std::int64_t recNo, TNRDPageItemID target) {
  // Linear in the view's size. For example, recNo 3 stops on the third record found, keeps it and
  // returns 3; recNo 0 with a target found fifth returns 5 but restores the old position; running
  // out returns -1.
  TPositionGuard guard(cursor);
  TNRDPageItemID found;
  std::int64_t n = 0;
  for (bool restart = true; SearchNextInView(table, cursor, restart, found); restart = false) {
    ++n;
    cursor.MoveToRecord(found);
    if (recNo > 0 && n == recNo) {
      guard.Keep();
      return n;
    }
    // Records are matched by page number and page item number only.
    if (recNo == 0 && found.PageNo == target.PageNo && found.PageItemNo == target.PageItemNo) return n;
  }
  return -1;
}
}  // namespace

// The guard restores the position the steps changed.
static std::int64_t CountByStepping(TNRDTableData& table, TNRDCursor& cursor) {
  TPositionGuard guard(cursor);
  std::int64_t count = 0;
  TNRDPageItemID found;
  for (bool restart = true; SearchNextInView(table, cursor, restart, found); restart = false) {
    ++count;
    // The next search continues from the cursor's current record, so the cursor must stand on each
    // record found.
    cursor.MoveToRecord(found);
  }
  return count;
}

// 20216 when the table cannot be read as committed, and nothing happens on an empty view. Numbers
// start at 1 and are clamped to the count: with 5 records, 9 becomes 5 and 0 becomes 1.
void SetRecNo(TNRDTableData& table, TNRDCursor& cursor, std::int64_t recNo) {
  TNRDTableDataLock lock(table);
  if (!table.ReadAsCommitted(cursor.SessionID())) throw ENRDException(20216, "Table is locked");
  const std::int64_t count = GetRecordCount(table, cursor);
  if (count <= 0) return;
  recNo = std::clamp<std::int64_t>(recNo, 1, count);
  if (cursor.IsViewRestricted() && cursor.RecordBitmap() == nullptr) {
    StepThroughView(table, cursor, recNo, TNRDPageItemID());
    return;
  }
  const bool restricted = cursor.IsViewRestricted();
  TNRDPageItemID id = cursor.CurrentRecord();
  if (cursor.IsIndexApplied()) {
    TNRDIndex* index = table.IndexManager().OpenIndex(cursor.IndexID());
    // An index-based bitmap numbers index positions, so the number goes first to a position and
    // then through the index to a record ID.
    if (restricted && cursor.RecordBitmap()->FIndexBased) {
      TIndexPositionHolder position(index);
      cursor.RecordBitmap()->GetIndexPosByRecNo(cursor.IndexID(), recNo, *position.get());
      index->GetRecordIDByIndexPosition(cursor.SessionID(), position.get(), id);
    } else if (restricted) {
      id = cursor.RecordBitmap()->GetRecordIDByRecNo(recNo);
    } else {
      id = index->GetRecordIDByRecNo(cursor.SessionID(), recNo);
    }
  } else if (restricted) {
    id = cursor.RecordBitmap()->GetRecordIDByRecNo(recNo);
  } else {
    // Clears both end flags so the table numbers a record position, then lets the table position
    // the cursor.
    cursor.MoveToRecord(cursor.CurrentRecord());
    table.InternalSetRecNo(&cursor, recNo);
    return;
  }
  cursor.MoveToRecord(id);
}

// 20217 when the table cannot be read as committed. Gives -1 at either end, for an empty view and
// when the record cannot be read or found in the index.
std::int64_t GetRecNo(TNRDTableData& table, TNRDCursor& cursor) {
  TNRDTableDataLock lock(table);
  if (!table.ReadAsCommitted(cursor.SessionID())) throw ENRDException(20217, "Table is locked");
  if (cursor.IsBeforeFirst() || cursor.IsAfterLast()) return -1;
  if (GetRecordCount(table, cursor) <= 0) return -1;
  if (cursor.IsViewRestricted() && cursor.RecordBitmap() == nullptr)
    return StepThroughView(table, cursor, 0, cursor.CurrentRecord());
  RefreshRecordBitmap(table, cursor);
  const bool restricted = cursor.IsViewRestricted();
  if (cursor.IsIndexApplied()) {
    // The record is read by ID into a scratch buffer because the index needs its values; the
    // cursor's current record buffer is left as it is.
    TBuffer buffer(RecordBufferSizeOf(table));
    if (!ReadCurrentPhysical(table, cursor, buffer.get())) return -1;
    TNRDIndex* index = table.IndexManager().OpenIndex(cursor.IndexID());
    if (restricted && cursor.RecordBitmap()->FIndexBased) {
      TIndexPositionHolder position(index);
      if (!index->GetIndexPosition(cursor.SessionID(), cursor.CurrentRecord(), buffer.get(), position.get())) return -1;
      return cursor.RecordBitmap()->GetRecNoByIndexPos(cursor.IndexID(), *position.get());
    }
    if (restricted) return cursor.RecordBitmap()->GetRecNoByRecordID(cursor.CurrentRecord());
    return index->GetRecNoByRecordID(cursor.SessionID(), cursor.CurrentRecord(), buffer.get());
  }
  if (restricted) return cursor.RecordBitmap()->GetRecNoByRecordID(cursor.CurrentRecord());
  return table.InternalGetRecNo(&cursor);
}

}  // namespace nrd
