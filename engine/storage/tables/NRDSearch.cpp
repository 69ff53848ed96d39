// Search conditions, merging, the scan choice, the four scans and the bitmap walk.
#include "engine/storage/tables/NRDSearch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/foundation/NRDVariant.h"
#include "engine/storage/btree/NRDBTreeRecordIndex.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/tables/NRDCursorNavigation.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/tables/NRDIndexManager.h"
#include "engine/storage/file/NRDPageManager.h"
#include "engine/storage/records/NRDRecordBitmap.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

// ----- conditions -----------------------------------------------------------------------------------

TNRDScanSearchCondition::TNRDScanSearchCondition(bool externalKeyRecordBuffer)
    : FExternalKeyRecordBuffer(externalKeyRecordBuffer) {}

// The key buffer is released through ClearKeyRecordBuffer, so a buffer marked external is left to
// whoever supplied it.
TNRDScanSearchCondition::~TNRDScanSearchCondition() { ClearKeyRecordBuffer(); }

// The buffer is freed only when this condition allocated it. An external buffer is only forgotten.
// The pointer is nulled in both cases, so a second call does nothing.
void TNRDScanSearchCondition::ClearKeyRecordBuffer() {
  if (KeyRecordBuffer != nullptr && !FExternalKeyRecordBuffer) GlobalMemoryManager().FreeMem(KeyRecordBuffer);
  KeyRecordBuffer = nullptr;
}

// The buffer is always copied, and afterwards the condition owns the copy, even if it pointed at
// an external buffer before. The flag is cleared before the early return, so a null buffer or a
// size of zero or less leaves the condition with no buffer, size 0, and no longer marked external.
void TNRDScanSearchCondition::SetKeyRecordBuffer(const void* buffer, std::int32_t size) {
  ClearKeyRecordBuffer();
  FExternalKeyRecordBuffer = false;
  KeyRecordBufferSize = 0;
  if (buffer == nullptr || size <= 0) return;
  KeyRecordBuffer = GlobalMemoryManager().GetMem(size);
  std::memcpy(KeyRecordBuffer, buffer, static_cast<std::size_t>(size));
  KeyRecordBufferSize = size;
}

// The self-test is needed because SetKeyRecordBuffer first frees this condition's own buffer,
// which is the source buffer when both are the same object. The key buffer is duplicated into
// memory this condition owns, while Expression is a pointer and is shared, not duplicated.
void TNRDScanSearchCondition::Assign(const TNRDScanSearchCondition& source) {
  if (&source == this) return;
  Condition = source.Condition;
  SetKeyRecordBuffer(source.KeyRecordBuffer, source.KeyRecordBufferSize);
  KeyFieldCount = source.KeyFieldCount;
  IndexID = source.IndexID;
  Expression = source.Expression;
  CreatedFromExpression = source.CreatedFromExpression;
  PartialCompare = source.PartialCompare;
  ParentExpressions = source.ParentExpressions;
  ParentExpressionNodes = source.ParentExpressionNodes;
}

// The expression's own ScanExpression answer is tried before a dynamic_cast. A null expression
// gives null, and so does an expression that is neither kind.
TNRDScanExpression* AsScanExpression(TNRDExpression* expression) {
  if (expression == nullptr) return nullptr;
  if (TNRDScanExpression* x = expression->ScanExpression()) return x;
  return dynamic_cast<TNRDScanExpression*>(expression);
}

// ----- condition arrays -----------------------------------------------------------------------------

void TNRDScanSearchConditionArray::AddExpression(TNRDExpression* expression) {
  // The new condition carries only the expression. Its index fields keep their default values.
  auto c = std::make_unique<TNRDScanSearchCondition>();
  c->Expression = expression;
  Items.push_back(std::move(c));
}

void TNRDScanSearchConditionArray::AddCondition(const TNRDScanSearchCondition& condition) {
  // A condition has to name an expression or an index. A condition with neither is refused with
  // error 10388.
  if (condition.Expression == nullptr && condition.IndexID == -1)
    throw ENRDException(10388, "Invalid scan condition - indexID = %d, count = %d",
                        {condition.IndexID, condition.KeyFieldCount});
  auto c = std::make_unique<TNRDScanSearchCondition>();
  c->Assign(condition);
  Items.push_back(std::move(c));
}

// Erasing destroys the owned condition, which frees its own key buffer. Every later item moves
// down one place, so the caller's stored item numbers past itemNo become one too high.
void TNRDScanSearchConditionArray::Delete(std::int32_t itemNo) {
  if (itemNo < 0 || itemNo >= Count())
    throw ENRDException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", {itemNo, Count()});
  if (!Items[static_cast<std::size_t>(itemNo)]) throw ENRDException(10414, "Nil pointer occured");
  Items.erase(Items.begin() + itemNo);
}

void TNRDScanSearchConditionArray::CreateIndexScanConditionsFromExpressions(const TNRDIndexDefs& indexDefs,
                                                                            std::int32_t sessionID) {
  // The expressions as they stand now: the conditions they add are appended behind them.
  std::vector<TNRDScanExpression*> expressions;
  // The expression list is snapshotted before any of them runs, because CreateIndexScanConditions
  // appends to this same array. Walking Items while it grows could invalidate the iteration and
  // would offer the new conditions back to the expressions.
  for (const auto& c : Items)
    if (c->Expression != nullptr)
      if (TNRDScanExpression* e = AsScanExpression(c->Expression)) expressions.push_back(e);
  if (expressions.empty()) return;
  for (TNRDScanExpression* e : expressions) e->CreateIndexScanConditions(indexDefs, *this, sessionID);
  // Count() is read again on every pass, so the index conditions the expressions just appended are
  // visited too.
  for (std::int32_t i = 0; i < Count(); ++i) {
    TNRDScanSearchCondition& c = *Item(i);
    if (c.IndexID == -1 || c.Condition == scNone) continue;
    const TNRDIndexDef* def = indexDefs.GetIndexDefByObjectId(c.IndexID);
    // Only an index with two or more columns has columns left that a key could be extended into.
    if (def == nullptr || def->ColumnCount() < 2) continue;
    // Offered again while some expression lengthens the key; the key cannot grow past the index.
    for (bool extended = true; extended && c.KeyFieldCount < def->ColumnCount();) {
      // After any success the inner loop starts again from the first expression, so one expression
      // can lengthen the key again after another one did. For example, a key on a 3-column index
      // grows 1 to 2 to 3 columns and then stops at the column count, or stops earlier after a
      // pass in which no expression extends it.
      extended = false;
      for (TNRDScanExpression* e : expressions)
        if (e->ExtendMultiFieldIndexCondition(c, *def)) {
          extended = true;
          break;
        }
    }
  }
}

void TNRDScanSearchConditionArray::RemoveUnusedConditionsCreatedFromExpressions(std::int32_t& scanConditionNo,
                                                                                std::int32_t& scanEndConditionNo) {
  // The walk runs backward, so deleting item i never shifts an item that has not been visited yet.
  // The two chosen numbers are moved down with the items. For example, with scan 3 and end 5,
  // deleting item 1 gives scan 2 and end 4, which are still the same conditions.
  for (std::int32_t i = Count() - 1; i >= 0; --i) {
    if (!Item(i)->CreatedFromExpression || i == scanConditionNo || i == scanEndConditionNo) continue;
    Delete(i);
    if (scanConditionNo > i) --scanConditionNo;
    if (scanEndConditionNo > i) --scanEndConditionNo;
  }
}

namespace {
// A number counts as chosen only when it is between 0 and 255 and also inside the array.
bool ChosenNumber(std::int32_t no, std::int32_t count) { return no >= 0 && no <= 255 && no < count; }
}  // namespace

void TNRDScanSearchConditionArray::ExtractChosenConditionsFromExpressions(std::int32_t scanConditionNo,
                                                                          std::int32_t scanEndConditionNo) {
  // Out-of-range numbers become -1, so each expression is told only about the conditions that
  // really were chosen. If neither number is valid, nothing is removed.
  const std::int32_t s = ChosenNumber(scanConditionNo, Count()) ? scanConditionNo : -1;
  const std::int32_t e = ChosenNumber(scanEndConditionNo, Count()) ? scanEndConditionNo : -1;
  if (s == -1 && e == -1) return;
  for (const auto& c : Items)
    if (c->Expression != nullptr)
      if (TNRDScanExpression* x = AsScanExpression(c->Expression)) x->RemoveExtractedNodes(*this, s, e);
}

// This undoes ExtractChosenConditionsFromExpressions and must get the same numbers, before the
// array changes. Each parent expression gets back the node recorded at the same position in the
// node list. Only as many pairs as the shorter of the two lists are restored.
void TNRDScanSearchConditionArray::ReturnExtractedConditionsToExpressions(std::int32_t scanConditionNo,
                                                                          std::int32_t scanEndConditionNo) {
  for (std::int32_t no : {scanConditionNo, scanEndConditionNo}) {
    if (!ChosenNumber(no, Count())) continue;
    const TNRDScanSearchCondition& c = *Item(no);
    const std::size_t n = std::min(c.ParentExpressions.size(), c.ParentExpressionNodes.size());
    for (std::size_t k = 0; k < n; ++k)
      if (TNRDScanExpression* x = AsScanExpression(c.ParentExpressions[k])) x->AddNode(c.ParentExpressionNodes[k]);
  }
}

// ----- merging ----------------------------------------------------------------------------------------

bool CanMergeConditions(TNRDSearchCondition k, std::int32_t kCount, TNRDSearchCondition j, std::int32_t jCount) {
  // An equality is not merged with a strict bound that has more key columns. For example, A = 5
  // (one column) against (A, B) > (5, 3): over the one shared column the keys compare equal, which
  // MergeCell would read as a contradiction, yet records with A = 5 and B > 3 satisfy both. Both
  // conditions are kept instead.
  auto strict = [](TNRDSearchCondition c) { return c == scLower || c == scGreater; };
  if (k == scEqual && strict(j) && kCount < jCount) return false;
  if (j == scEqual && strict(k) && jCount < kCount) return false;
  return true;
}

TNRDMergeOutcome MergeCell(TNRDSearchCondition k, std::int32_t kCount, TNRDSearchCondition j, std::int32_t jCount,
                           int c) {
  using O = TNRDMergeOutcome;
  // c is the sign of comparing k's key with j's key over the shorter column count. KeepK and TakeJ
  // keep one of the two. Shorter and Longer keep the key with fewer or more columns. LongerAsEqual
  // turns two bounds that meet in a single key into an equality. Contradiction means no record
  // satisfies both. None keeps both.
  const std::int32_t minCount = std::min(kCount, jCount);
  const std::int32_t maxCount = std::max(kCount, jCount);
  const bool kMin = kCount == minCount, kMax = kCount == maxCount;
  const bool jMin = jCount == minCount, jMax = jCount == maxCount;
  // A condition with no operator never merges, and it never contradicts another one.
  if (k == scNone || j == scNone) return O::None;
  switch (k) {
    case scEqual:
      switch (j) {
        // Two equalities agree only when their keys match on the shared columns. The longer key
        // then implies the shorter one, so the longer key survives.
        case scEqual: return c == 0 ? O::Longer : O::Contradiction;
        // For example, k: A = 5 and j: A < 7 give c < 0, so the equality lies inside the bound and
        // alone is kept. With j: A < 3, c > 0 and no record can satisfy both.
        case scLower: return c < 0 ? O::KeepK : O::Contradiction;
        case scGreater: return c > 0 ? O::KeepK : O::Contradiction;
        // When the keys match on the shared columns, the equality decides only if it has at least
        // as many columns as the bound. A shorter equality against a longer <= may still allow
        // records beyond the bound, so both are kept.
        case scLowerEqual: return c > 0 ? O::Contradiction : c < 0 ? O::KeepK : (kMax ? O::KeepK : O::None);
        case scGreaterEqual: return c < 0 ? O::Contradiction : c > 0 ? O::KeepK : (kMax ? O::KeepK : O::None);
        default: return O::None;
      }
    case scLower:
      switch (j) {
        case scEqual: return c > 0 ? O::TakeJ : O::Contradiction;
        // On equal keys the shorter strict bound is the tighter one. For example, A < 5 excludes
        // every (5, x), while (A, B) < (5, 2) still admits (5, 1). Shorter keeps whichever has
        // fewer columns.
        case scLower: return c < 0 ? O::KeepK : c > 0 ? O::TakeJ : O::Shorter;
        case scGreater: return c > 0 ? O::None : O::Contradiction;
        case scLowerEqual: return c <= 0 ? O::KeepK : O::TakeJ;
        // Here k < x and j >= y. If x is below y, the range is empty. If x equals y and k is the
        // shorter key, k excludes every key that starts with x, which j requires, so the range is
        // empty as well.
        case scGreaterEqual: return (c < 0 || (c == 0 && kMin)) ? O::Contradiction : O::None;
        default: return O::None;
      }
    case scGreater:
      switch (j) {
        case scEqual: return c < 0 ? O::TakeJ : O::Contradiction;
        case scLower: return c < 0 ? O::None : O::Contradiction;
        // This mirrors the < case. A > 5 excludes every (5, x), while (A, B) > (5, 2) admits (5,
        // 3), so the shorter key is the tighter bound on equal keys.
        case scGreater: return c > 0 ? O::KeepK : c < 0 ? O::TakeJ : O::Shorter;
        case scLowerEqual: return (c > 0 || (c == 0 && kMin)) ? O::Contradiction : O::None;
        case scGreaterEqual: return c >= 0 ? O::KeepK : O::TakeJ;
        default: return O::None;
      }
    case scLowerEqual:
      switch (j) {
        case scEqual: return c < 0 ? O::Contradiction : (c > 0 || jMax) ? O::TakeJ : O::None;
        // On equal keys the strict bound is the stricter one, whatever the column counts.
        case scLower: return c < 0 ? O::KeepK : O::TakeJ;
        case scGreater: return (c < 0 || (c == 0 && jMin)) ? O::Contradiction : O::None;
        // Among <= bounds on equal keys the longer one is tighter. For example, A <= 5 admits
        // every (5, x), while (A, B) <= (5, 2) stops at (5, 2).
        case scLowerEqual: return c < 0 ? O::KeepK : c > 0 ? O::TakeJ : O::Longer;
        // A <= and a >= with the same key and the same column count admit that one key only. They
        // are merged into an equality on the longer of the two keys.
        case scGreaterEqual: return c < 0 ? O::Contradiction : (c == 0 && minCount == maxCount) ? O::LongerAsEqual : O::None;
        default: return O::None;
      }
    case scGreaterEqual:
      switch (j) {
        case scEqual: return c > 0 ? O::Contradiction : (c < 0 || jMax) ? O::TakeJ : O::None;
        case scLower: return (c > 0 || (c == 0 && jMin)) ? O::Contradiction : O::None;
        case scGreater: return c <= 0 ? O::TakeJ : O::KeepK;
        case scLowerEqual: return c > 0 ? O::Contradiction : (c == 0 && minCount == maxCount) ? O::LongerAsEqual : O::None;
        // Among >= bounds on equal keys the longer one is tighter. For example, (A, B) >= (5, 2)
        // excludes (5, 1), which A >= 5 admits.
        case scGreaterEqual: return c > 0 ? O::KeepK : c < 0 ? O::TakeJ : O::Longer;
        default: return O::None;
      }
    default:
      return O::None;
  }
}

// Conditions are grouped by index in the order each index first appears. Within a group, each
// incoming condition is tried against the merged ones already kept for that index, and the first
// merge absorbs it. As a result, each index's conditions sit side by side in the result. On a
// contradiction the flag is set and null is returned.
std::unique_ptr<TNRDScanSearchConditionArray> MergeScanConditions(const TNRDScanSearchConditionArray& conditions,
                                                                  TNRDKeyComparer compare, void* context,
                                                                  bool& contradiction) {
  contradiction = false;
  auto result = std::make_unique<TNRDScanSearchConditionArray>();
  std::vector<std::int32_t> indexIDs;
  for (const auto& c : conditions.Items)
    if (c->IndexID != -1 && std::find(indexIDs.begin(), indexIDs.end(), c->IndexID) == indexIDs.end())
      indexIDs.push_back(c->IndexID);
  for (std::int32_t id : indexIDs) {
    for (const auto& jp : conditions.Items) {
      const TNRDScanSearchCondition& j = *jp;
      if (j.IndexID != id) continue;
      bool merged = false;
      for (std::int32_t n = 0; n < result->Count() && !merged; ++n) {
        TNRDScanSearchCondition& k = *result->Item(n);
        if (k.IndexID != id || k.Condition == scNone || j.Condition == scNone) continue;
        if (!CanMergeConditions(k.Condition, k.KeyFieldCount, j.Condition, j.KeyFieldCount)) continue;
        const std::int32_t count = std::min(k.KeyFieldCount, j.KeyFieldCount);
        // The comparer gets the caller's context and the index ID, so keys are compared in that
        // index's own column order and direction.
        const std::int32_t r = compare(context, id, k.KeyRecordBuffer, j.KeyRecordBuffer, count);
        const int c = r < 0 ? -1 : (r > 0 ? 1 : 0);
        // Ties count as both shorter and longer, so when the column counts are equal, k stays and
        // j is dropped.
        const bool kShorter = k.KeyFieldCount <= j.KeyFieldCount;
        const bool kLonger = k.KeyFieldCount >= j.KeyFieldCount;
        switch (MergeCell(k.Condition, k.KeyFieldCount, j.Condition, j.KeyFieldCount, c)) {
          case TNRDMergeOutcome::None: break;
          case TNRDMergeOutcome::Contradiction:
            contradiction = true;
            // The partial result is dropped here, and the caller treats the whole search as
            // finding nothing.
            return nullptr;
          case TNRDMergeOutcome::KeepK: merged = true; break;
          case TNRDMergeOutcome::TakeJ:
            k.Assign(j);
            merged = true;
            break;
          case TNRDMergeOutcome::Shorter:
            if (!kShorter) k.Assign(j);
            merged = true;
            break;
          case TNRDMergeOutcome::Longer:
            if (!kLonger) k.Assign(j);
            merged = true;
            break;
          case TNRDMergeOutcome::LongerAsEqual:
            if (!kLonger) k.Assign(j);
            k.Condition = scEqual;
            merged = true;
            break;
        }
      }
      // AddCondition copies j through Assign, so the result owns its key buffers independently of
      // the input array.
      if (!merged) result->AddCondition(j);
    }
  }
  // Equal duplicates go; the first of them stays.
  for (std::int32_t a = 0; a < result->Count(); ++a)
    for (std::int32_t b = result->Count() - 1; b > a; --b) {
      // Both references are taken again on every pass because Delete shifts the items. b runs
      // backward from the end, so a deletion never skips an unvisited item.
      const TNRDScanSearchCondition& x = *result->Item(a);
      const TNRDScanSearchCondition& y = *result->Item(b);
      if (x.IndexID == y.IndexID && x.Condition != scNone && x.Condition == y.Condition &&
          x.KeyFieldCount == y.KeyFieldCount &&
          compare(context, x.IndexID, x.KeyRecordBuffer, y.KeyRecordBuffer, x.KeyFieldCount) == 0)
        result->Delete(b);
    }
  // Expression-only conditions are left unmerged and are placed after all index conditions, in
  // their input order.
  for (const auto& c : conditions.Items)
    if (c->IndexID == -1) result->AddCondition(*c);
  return result;
}

// ----- helpers over the table -------------------------------------------------------------------------

namespace {

// A record buffer of the engine memory manager, freed at scope end.
class TScratchBuffer {
 public:
  // The size is raised to at least 1, so a zero record size still yields a buffer pointer to lend
  // out.
  explicit TScratchBuffer(std::int32_t size) : p_(GlobalMemoryManager().AllocMem(std::max(size, 1))) {}
  ~TScratchBuffer() { GlobalMemoryManager().FreeMem(p_); }
  TScratchBuffer(const TScratchBuffer&) = delete;
  TScratchBuffer& operator=(const TScratchBuffer&) = delete;
  void* get() const { return p_; }

 private:
  void* p_;
};

// An index position of an index, freed at scope end.
class TPositionHolder {
 public:
  // The destructor swallows exceptions because it runs while a scan error is unwinding, and a
  // throw from a destructor at that point would end the program.
  explicit TPositionHolder(TNRDIndex* index) : index_(index), p_(index->CreateIndexPosition()) {}
  ~TPositionHolder() {
    try {
      index_->FreeIndexPosition(p_);
    } catch (...) {
    }
  }
  TPositionHolder(const TPositionHolder&) = delete;
  TPositionHolder& operator=(const TPositionHolder&) = delete;
  TNRDIndexPosition* get() const { return p_; }
  // Only the positions are exchanged and index_ stays as it is. The two holders must therefore
  // belong to the same index, since each one frees its position through its own index.
  void swap(TPositionHolder& other) { std::swap(p_, other.p_); }

 private:
  TNRDIndex* index_;
  TNRDIndexPosition* p_;
};

class TSearchInfoHolder {
 public:
  // The search info is opaque per-search state that the index creates. It is freed by the same
  // index, with exceptions swallowed for the same unwinding reason as the position holder.
  explicit TSearchInfoHolder(TNRDIndex* index) : index_(index), p_(index->CreateSearchInfo()) {}
  ~TSearchInfoHolder() {
    try {
      index_->FreeSearchInfo(p_);
    } catch (...) {
    }
  }
  TSearchInfoHolder(const TSearchInfoHolder&) = delete;
  TSearchInfoHolder& operator=(const TSearchInfoHolder&) = delete;
  void* get() const { return p_; }

 private:
  TNRDIndex* index_;
  void* p_;
};

std::int32_t RecordBufferSizeOf(TNRDTableData& table) {
  // The record manager's buffer size is used when it is positive. Otherwise the table's own size
  // is used.
  const std::int32_t managed = table.RecordManager().FRecordBufferSize;
  return managed > 0 ? managed : table.GetRecordBufferSize();
}

std::int32_t CompareThroughIndex(void* context, std::int32_t indexID, const void* key1, const void* key2,
                                 std::int32_t count) {
  // This adapts MergeScanConditions' comparer: the context is the table, and the keys are compared
  // by the named index over the first count columns.
  auto* table = static_cast<TNRDTableData*>(context);
  return table->IndexManager().OpenIndex(indexID)->CompareRecordBuffersByIndex(key1, key2, count);
}

bool IsLowerBound(TNRDSearchCondition c) { return c == scGreater || c == scGreaterEqual; }
bool IsUpperBound(TNRDSearchCondition c) { return c == scLower || c == scLowerEqual; }

// Two conditions on one index that together cut one range out of it.
bool IsRangePair(const TNRDScanSearchCondition& a, const TNRDScanSearchCondition& b) {
  // One condition must bound from below (> or >=) and the other from above (< or <=), in either
  // order.
  return (IsLowerBound(a.Condition) && IsUpperBound(b.Condition)) ||
         (IsUpperBound(a.Condition) && IsLowerBound(b.Condition));
}

// The B-tree record index scans and estimates by bounds; other indexes answer the condition forms.
// Asked once per index step: the class is final, so its exact type says it (no cast search).
TNRDBTreeRecordIndex* AsBTree(TNRDIndex* index) {
  // Any other index type, and a null index, gives null, which sends callers to the generic
  // TNRDIndex calls.
  return index != nullptr && typeid(*index) == typeid(TNRDBTreeRecordIndex) ? static_cast<TNRDBTreeRecordIndex*>(index)
                                                                            : nullptr;
}

TNRDBTreeScanBound BoundOf(const TNRDScanSearchCondition& c) {
  // The bound points into the condition's key buffer instead of copying it, so the condition has
  // to outlive every use of the bound.
  TNRDBTreeScanBound b;
  b.Operator = c.Condition;
  b.KeyFieldCount = c.KeyFieldCount;
  b.KeyRecordBuffer = c.KeyRecordBuffer;
  b.PartialCompare = c.PartialCompare;
  return b;
}

bool IndexFindRecord(TNRDIndex* index, std::int32_t sessionID, bool restart, bool goForward,
                     const TNRDScanSearchCondition* start, const TNRDScanSearchCondition* end, void* recordBuffer,
                     TNRDPageItemID& recordID, void* searchInfo) {
  // start is dereferenced here, so it must not be null for a B-tree. With restart false, the
  // search continues from the state held in searchInfo.
  if (auto* btree = AsBTree(index)) {
    const TNRDBTreeScanBound s = BoundOf(*start);
    TNRDBTreeScanBound e;
    if (end != nullptr) e = BoundOf(*end);
    return btree->FindRecordByBounds(sessionID, restart, goForward, &s, end != nullptr ? &e : nullptr, recordBuffer,
                                     recordID, static_cast<TNRDBTreeSearchInfo*>(searchInfo));
  }
  return index->FindRecord(sessionID, restart, goForward, start, end, recordBuffer, recordID, searchInfo);
}

// Every match of the range in the index's order, as IndexFindRecord gives them one by one from a
// restart.
std::vector<TNRDPageItemID> IndexFindRecords(TNRDIndex* index, std::int32_t sessionID, bool goForward,
                                             const TNRDScanSearchCondition* start, const TNRDScanSearchCondition* end,
                                             void* recordBuffer, void* searchInfo, const TNRDBTreeRangeEnds* ends) {
  std::vector<TNRDPageItemID> matches;
  if (auto* btree = AsBTree(index)) {
    // The chosen range's ends, as its estimate found them a moment ago in this search.
    if (ends != nullptr) {
      // If the estimate found no entries in the range, the list stays empty and the tree is not
      // descended again.
      if (ends->Found) btree->FindRecordsBetween(sessionID, goForward, ends->Low, ends->High, matches);
      return matches;
    }
    const TNRDBTreeScanBound s = BoundOf(*start);
    TNRDBTreeScanBound e;
    if (end != nullptr) e = BoundOf(*end);
    btree->FindRecordsByBounds(sessionID, goForward, &s, end != nullptr ? &e : nullptr, matches);
    return matches;
  }
  TNRDPageItemID id;
  // The first call restarts the search and later calls continue it, until the index reports no
  // further match.
  for (bool first = true; IndexFindRecord(index, sessionID, first, goForward, start, end, recordBuffer, id, searchInfo);
       first = false)
    matches.push_back(id);
  return matches;
}

std::int64_t IndexApproxRangeRecordCount(TNRDIndex* index, std::int32_t sessionID, std::int64_t tableRecordCount,
                                         const TNRDScanSearchCondition* a, const TNRDScanSearchCondition* b,
                                         TNRDBTreeRangeEnds* ends = nullptr, bool* endsUsable = nullptr) {
  // The flag starts false, so callers learn of usable ends only from a B-tree whose bounds
  // qualify.
  if (endsUsable != nullptr) *endsUsable = false;
  if (auto* btree = AsBTree(index)) {
    // The lower bound first: an upper bound given first trades places with a lower one.
    if ((a->Condition == scLower || a->Condition == scLowerEqual) &&
        (b->Condition == scGreater || b->Condition == scGreaterEqual))
      std::swap(a, b);
    // The estimate's positions are those a scan of these bounds finds when no bound compares
    // partially (the scan would then cut its texts) and both compare as many columns as the
    // lower one (the estimate's count for both).
    if (endsUsable != nullptr)
      *endsUsable = ends != nullptr && !a->PartialCompare && !b->PartialCompare && a->KeyFieldCount == b->KeyFieldCount;
    return btree->GetApproxRangeRecordCountByBounds(sessionID, tableRecordCount, BoundOf(*a), BoundOf(*b), ends);
  }
  // Other index types receive the conditions themselves, in the order the caller gave.
  return index->GetApproxRangeRecordCount(sessionID, tableRecordCount, a, b);
}

// Whether a condition taken from a comparison reaches the end of the index where the NULL keys
// lie (the low end of an ascending column, the high end of a descending one). The index holds those
// keys in the range, but no comparison accepts a NULL, so such a comparison is not taken out of its
// expression: it is still tested for each record the range yields.
bool RangeReachesNulls(TNRDTableData& table, const TNRDScanSearchCondition& c) {
  // Equalities, conditions without an operator, and conditions not taken from an expression never
  // count as reaching the NULL end.
  if (!c.CreatedFromExpression || c.Condition == scEqual || c.Condition == scNone) return false;
  const TNRDIndexDef* def = table.IndexManager().FIndexDefs.GetIndexDefByObjectId(c.IndexID);
  // The last key column is the one the bound leaves open. With a KeyFieldCount of 0 it is still
  // column 0.
  const std::int32_t column = std::max(c.KeyFieldCount, 1) - 1;
  // An unknown index, or a key longer than the index, is treated as reaching the NULLs, so its
  // nodes stay in their expression.
  if (def == nullptr || column >= def->ColumnCount()) return true;
  const bool towardLow = c.Condition == scLower || c.Condition == scLowerEqual;
  // For example, A < 10 on an ascending column reaches the NULLs and A > 10 does not. On a
  // descending column the two swap.
  return towardLow != def->GetIndexColumn(column).FDescending;
}

// The chosen number when its condition's nodes may leave their expressions, else -1. A bound that
// reaches the NULL end of its index may leave all the same when the other bound of its range
// (`partner`, -1 for none), taken from a comparison on the same leading column, bounds the range
// from the other side: the NULL keys lie beyond that bound, so the range never yields them.
std::int32_t Extractable(TNRDTableData& table, const TNRDScanSearchConditionArray& conditions, std::int32_t no,
                         std::int32_t partner) {
  if (no < 0 || no >= conditions.Count()) return -1;
  const TNRDScanSearchCondition& c = *conditions.Item(no);
  if (!RangeReachesNulls(table, c)) return no;
  if (partner < 0 || partner >= conditions.Count()) return -1;
  const TNRDScanSearchCondition& other = *conditions.Item(partner);
  // Both conditions must be one-column keys on the same index, on opposite sides, and the partner
  // must itself be taken from a comparison and stay clear of the NULLs. For example, A < 10
  // together with A >= 2 on an ascending column lets A < 10 leave its expression.
  if (other.IndexID != c.IndexID || c.KeyFieldCount != 1 || other.KeyFieldCount != 1 ||
      !other.CreatedFromExpression || !IsRangePair(c, other) || RangeReachesNulls(table, other))
    return -1;
  return no;
}

bool ReadPhysical(TNRDRecordReader& reader, const TNRDPageItemID& id, void* buffer) {
  TNRDNavigationInfo nav;
  // grmCurrent with IndexID -1 reads the record directly by its ID and does not step to a
  // neighbour. Any result other than grrOK reports failure, and the buffer is then not used.
  nav.GetRecordMode = grmCurrent;
  nav.IndexID = -1;
  nav.RecordID = id;
  nav.RecordBuffer = buffer;
  reader.Read(nav);
  return nav.GetRecordResult == grrOK;
}

// The matches of an index range in record order. The index gives them in key order, which
// scatters the reads of their records over the table; read in record order, each record page is
// read once for all its matches. Used where the order of the matches does not change the answer.
std::vector<TNRDPageItemID> InRecordOrder(TNRDBaseRecordManager& records, std::vector<TNRDPageItemID> ids) {
  // The list is sorted with the record manager's record ID comparison, which is the physical order
  // a scan reads in.
  std::sort(ids.begin(), ids.end(),
            [&](const TNRDPageItemID& a, const TNRDPageItemID& b) { return records.CompareRecordID(a, b) < 0; });
  return ids;
}

// r is the sign of comparing the record with the key. For example, scGreaterEqual accepts r = 0
// and r = 1. Any other operator, including scNone, accepts nothing.
bool TestSearchCondition(TNRDSearchCondition condition, std::int32_t r) {
  switch (condition) {
    case scEqual: return r == 0;
    case scLower: return r < 0;
    case scGreater: return r > 0;
    case scLowerEqual: return r <= 0;
    case scGreaterEqual: return r >= 0;
    default: return false;
  }
}

// Calls the data set's record filter with a copy of the record in a cursor record buffer that
// carries the record ID at the bookmark offset.
bool CallFilterCallback(TNRDTableData& table, TNRDCursor& cursor, const void* recordBuffer,
                        const TNRDPageItemID& recordID) {
  const std::int32_t recordSize = RecordBufferSizeOf(table);
  // The copy is as large as the bigger of the cursor's buffer and the record, and is grown to hold
  // six bookmark bytes when the bookmark lies past the record data.
  std::int32_t size = std::max(cursor.RecordBufferSize(), recordSize);
  const bool withBookmark = cursor.BookmarkOffset() >= recordSize;
  // For example, with a record size of 100 and a bookmark offset of 100, the copy is at least 106
  // bytes and the record ID fills bytes 100 to 105.
  if (withBookmark) size = std::max(size, cursor.BookmarkOffset() + 6);
  TScratchBuffer copy(size);
  auto* p = static_cast<std::uint8_t*>(copy.get());
  std::memcpy(p, recordBuffer, static_cast<std::size_t>(recordSize));
  if (withBookmark) {
    // The page number goes in as four bytes, lowest first. The item number follows as two bytes,
    // low byte first.
    const auto page = static_cast<std::uint32_t>(recordID.PageNo);
    for (int i = 0; i < 4; ++i) p[cursor.BookmarkOffset() + i] = static_cast<std::uint8_t>(page >> (8 * i));
    p[cursor.BookmarkOffset() + 4] = static_cast<std::uint8_t>(recordID.PageItemNo & 0xFF);
    p[cursor.BookmarkOffset() + 5] = static_cast<std::uint8_t>(recordID.PageItemNo >> 8);
  }
  // The copy is declared before lent, so by the language's reverse destruction order it is still
  // alive when lent is destroyed at the end of the call.
  TNRDCursor::TLentBuffer lent(cursor, p);
  return cursor.AcceptedByRecordFilter();
}

}  // namespace

bool EvaluateFilterExpression(TNRDCursor& cursor, TNRDExpression* expression, void* recordBuffer) {
  // A missing or empty scan expression accepts every record, so the expression is not evaluated.
  if (expression == nullptr) return true;
  if (TNRDScanExpression* x = AsScanExpression(expression)) {
    if (x->IsEmpty()) return true;
    if (recordBuffer != nullptr) {
      // DecideRecord may settle the record straight from the buffer: 1 accepts, 0 rejects, and a
      // negative value falls through to full evaluation against the cursor buffer.
      const int decided = x->DecideRecord(recordBuffer);
      if (decided >= 0) return decided == 1;
    }
    x->AssignCursorBuffer(recordBuffer);
  }
  TNRDVariant value(bftLogical);
  expression->GetValue(cursor.Session(), value);
  // A NULL result counts as rejection, just like false.
  return !value.IsNull() && value.AsBoolean();
}

bool IsConditionSatisfied(TNRDTableData& table, TNRDCursor& cursor, const TNRDScanSearchCondition& condition,
                          void* recordBuffer) {
  if (condition.Expression != nullptr) return EvaluateFilterExpression(cursor, condition.Expression, recordBuffer);
  // A key condition without an operator or an index matches nothing.
  if (condition.Condition == scNone || condition.IndexID == -1) return false;
  TNRDIndex* index = table.IndexManager().OpenIndex(condition.IndexID);
  // The record and the key are compared in the index's column order over the key's column count.
  // For example, scLowerEqual with r = 0 accepts the record.
  const std::int32_t r =
      index->CompareRecordBuffersByIndex(recordBuffer, condition.KeyRecordBuffer, condition.KeyFieldCount);
  return TestSearchCondition(condition.Condition, r);
}

// ----- choosing the scan ------------------------------------------------------------------------------

void ChooseScanConditions(TNRDTableData& table, TNRDCursor& cursor, TNRDScanSearchConditionArray& conditions,
                          bool goForward, std::int32_t& scanConditionNo, std::int32_t& scanEndConditionNo,
                          TNRDBTreeRangeEnds* chosenEnds, bool* chosenEndsKnown) {
  // Both numbers are reset first, so every early return leaves "no index" unless a candidate was
  // chosen.
  scanConditionNo = -1;
  scanEndConditionNo = -1;
  if (chosenEndsKnown != nullptr) *chosenEndsKnown = false;
  const TNRDIndexDefs& defs = table.IndexManager().FIndexDefs;
  const TNRDFieldDefs& fields = table.FieldManager().FFieldDefs;
  const std::int32_t n = conditions.Count();
  // An equality on a unique single-column index finds at most one record: no estimate needed.
  for (std::int32_t i = 0; i < n; ++i) {
    const TNRDScanSearchCondition& c = *conditions.Item(i);
    if (c.IndexID == -1 || c.Condition != scEqual || c.KeyFieldCount < 1) continue;
    const TNRDIndexDef* def = defs.GetIndexDefByObjectId(c.IndexID);
    if (def == nullptr || def->ColumnCount() != 1) continue;
    const TNRDFieldDef* field = fields.GetFieldDefByName(def->GetIndexColumn(0).FFieldName);
    // An auto-increment column is treated like a unique one. An equality on any of these is chosen
    // at once, and later candidates are not looked at.
    if (def->FUnique || def->FPrimary || (field != nullptr && IsAutoIncAdvancedFieldType(field->FAdvancedFieldType))) {
      scanConditionNo = i;
      return;
    }
  }
  std::int32_t keyCount = 0, onlyKey = -1;
  for (std::int32_t i = 0; i < n; ++i)
    if (conditions.Item(i)->IndexID != -1) {
      ++keyCount;
      onlyKey = i;
    }
  if (keyCount == 0) return;
  // When the only key condition is on the cursor's own index, its range is read in the cursor's
  // order, so it is taken without an estimate.
  if (keyCount == 1 && cursor.IndexID() != -1 && conditions.Item(onlyKey)->IndexID == cursor.IndexID()) {
    scanConditionNo = onlyKey;
    return;
  }
  // The only key condition is an equality and the view is in physical order: the index's matches
  // are read in record order, so the rows and their order are those of a scan. The estimate (two
  // descents of the index, as costly as the search itself for a point query) could only prefer a
  // scan of the whole table, which pays only when most records share the one key.
  if (keyCount == 1 && cursor.IndexID() == -1 && conditions.Item(onlyKey)->Condition == scEqual &&
      conditions.Item(onlyKey)->KeyFieldCount >= 1) {
    scanConditionNo = onlyKey;
    return;
  }

  const std::int32_t sessionID = cursor.SessionID();
  const std::int64_t recordCount = table.RecordManager().FRecordCount;
  // A missing page manager or a page data size of 0 falls back to 1, which keeps the division
  // below defined.
  const double pageDataSize =
      table.FPageManager != nullptr && table.FPageManager->PageDataSize() > 0 ? table.FPageManager->PageDataSize() : 1.0;
  const double recordSize = RecordBufferSizeOf(table);
  // best starts at the record count, so a candidate must cost less than that number to be chosen
  // at all.
  double best = static_cast<double>(recordCount);
  for (std::int32_t i = 0; i < n;) {
    const TNRDScanSearchCondition& c = *conditions.Item(i);
    if (c.IndexID == -1) {
      ++i;
      continue;
    }
    std::int32_t end = -1;
    // Merging keeps each index's conditions side by side, so a range's two bounds are found as
    // neighbours. A lone bound is passed as both ends of its own estimate.
    if (i + 1 < n && conditions.Item(i + 1)->IndexID == c.IndexID && IsRangePair(c, *conditions.Item(i + 1)))
      end = i + 1;
    TNRDIndex* index = table.IndexManager().OpenIndex(c.IndexID);
    TNRDBTreeRangeEnds ends;
    bool endsUsable = false;
    const double count = static_cast<double>(
        IndexApproxRangeRecordCount(index, sessionID, recordCount, &c, end != -1 ? conditions.Item(end) : &c,
                                    chosenEnds != nullptr ? &ends : nullptr, &endsUsable));
    const double entriesPerPage = std::max<std::int32_t>(index->GetMaxEntriesPerPage(), 1);
    // The cost is counted in pages: index pages for the matches, plus record pages when the
    // records must be read, plus index pages again for a position in another order. For example,
    // 1000 matches, 100 entries per page, 200-byte records and 4000-byte pages give 10 + 50 = 60.
    double cost = count / entriesPerPage;
    const bool otherOrder = cursor.IndexID() != -1 && cursor.IndexID() != c.IndexID;
    bool perRecord = static_cast<bool>(cursor.HasRecordFilter()) || otherOrder;
    if (!perRecord) {
      // What would still be tested per record with this candidate's nodes taken out.
      const std::int32_t xi = Extractable(table, conditions, i, end), xe = Extractable(table, conditions, end, i);
      conditions.ExtractChosenConditionsFromExpressions(xi, xe);
      try {
        for (std::int32_t l = 0; l < n && !perRecord; ++l) {
          if (l == i || l == end) continue;
          const TNRDScanSearchCondition& o = *conditions.Item(l);
          if (o.Expression != nullptr) {
            TNRDScanExpression* x = AsScanExpression(o.Expression);
            // An expression that is not a scan expression, or one still holding nodes, has to be
            // evaluated for every record.
            perRecord = x == nullptr || !x->IsEmpty();
          } else if (!o.CreatedFromExpression) {
            perRecord = true;
          }
        }
      } catch (...) {
        conditions.ReturnExtractedConditionsToExpressions(xi, xe);
        throw;
      }
      conditions.ReturnExtractedConditionsToExpressions(xi, xe);
    }
    if (perRecord) cost += count * recordSize / pageDataSize;
    if (otherOrder) cost += count / entriesPerPage;
    if (cost < best) {
      best = cost;
      scanConditionNo = i;
      scanEndConditionNo = end;
      // The estimate's ends are copied only for the winning candidate, and only when they match
      // what its scan would find.
      if (chosenEndsKnown != nullptr) {
        *chosenEndsKnown = endsUsable;
        if (endsUsable) {
          chosenEnds->Found = ends.Found;
          chosenEnds->Low.Assign(ends.Low);
          chosenEnds->High.Assign(ends.High);
        }
      }
    }
    // The loop moves past a pair's upper bound, which was already costed together with its
    // partner.
    i = end != -1 ? end + 1 : i + 1;
  }
  if (scanConditionNo != -1) {
    std::int64_t rest = recordCount;
    if (!cursor.IsBeforeFirst() && !cursor.IsAfterLast()) {
      // A position ahead of the start shortens the remaining full scan. For example, with 100000
      // records and the cursor near record 40000, about 60000 records are left.
      const std::int64_t approx = table.RecordManager().GetApproximateRecNo(sessionID, cursor.CurrentRecord());
      if (approx > 0) rest = std::max<std::int64_t>(recordCount - approx, 0);
    }
    const double fullCost =
        cursor.IndexID() == -1 ? static_cast<double>(rest) * recordSize / pageDataSize : static_cast<double>(rest);
    if (fullCost < best) {
      scanConditionNo = -1;
      scanEndConditionNo = -1;
      if (chosenEndsKnown != nullptr) *chosenEndsKnown = false;
    }
  }
  // Going forward the lower bound starts the scan, going backward the upper one.
  if (scanConditionNo != -1 && scanEndConditionNo != -1) {
    const bool startIsLower = IsLowerBound(conditions.Item(scanConditionNo)->Condition);
    // For example, going backward with the lower bound first, the two swap, so the upper bound
    // starts the scan.
    if (startIsLower != goForward) std::swap(scanConditionNo, scanEndConditionNo);
  }
}

// ----- the scans --------------------------------------------------------------------------------------

namespace {

// This holds one search's state. The chosen start and end conditions are enforced by the index
// range itself, so they are skipped whenever the other conditions are tested per record.
struct TScan {
  TNRDTableData& table;
  TNRDCursor& cursor;
  TNRDScanSearchConditionArray& conditions;
  bool fillBitmap;
  TNRDRecordBitmap* bitmap;
  bool goForward;
  bool restart;
  std::int32_t scanNo;
  std::int32_t endNo;
  std::int32_t sessionID;
  TScratchBuffer buffer;
  bool remain;
  std::unique_ptr<TNRDRecordReader> reader;
  // The chosen range's ends from its estimate in this search, or nil (the scan descends itself).
  const TNRDBTreeRangeEnds* ends = nullptr;

  TScan(TNRDTableData& t, TNRDCursor& c, TNRDScanSearchConditionArray& a, bool fill, TNRDRecordBitmap* b, bool fwd,
        bool rs, std::int32_t s, std::int32_t e)
      : table(t), cursor(c), conditions(a), fillBitmap(fill), bitmap(b), goForward(fwd), restart(rs), scanNo(s),
        endNo(e), sessionID(c.SessionID()), buffer(RecordBufferSizeOf(t)),
        reader(t.RecordManager().CreateReader(c.SessionID())) {
    // remain says whether anything beyond the chosen range must be tested per record: a record
    // filter, a key condition outside the range, or an expression that still holds nodes.
    remain = static_cast<bool>(cursor.HasRecordFilter());
    for (std::int32_t i = 0; i < conditions.Count() && !remain; ++i) {
      if (i == scanNo || i == endNo) continue;
      const TNRDScanSearchCondition& o = *conditions.Item(i);
      TNRDScanExpression* x = o.Expression != nullptr ? AsScanExpression(o.Expression) : nullptr;
      remain = o.Expression == nullptr || x == nullptr || !x->IsEmpty();
    }
  }

  bool Passes(void* record, const TNRDPageItemID& id) {
    // Every condition other than the chosen range must accept the record. The record filter runs
    // last, and only if all of them passed.
    for (std::int32_t i = 0; i < conditions.Count(); ++i) {
      if (i == scanNo || i == endNo) continue;
      if (!IsConditionSatisfied(table, cursor, *conditions.Item(i), record)) return false;
    }
    if (cursor.HasRecordFilter() && !CallFilterCallback(table, cursor, record, id)) return false;
    return true;
  }

  // Whether a bitmap with every record's bit set would be exact: positions 0 .. count - 1.
  bool DensePositions() {
    // The table's bitmap count must equal the record count. The first record must then map to bit
    // 0 and the last one to bit count - 1.
    const std::int64_t count = table.RecordManager().FRecordCount;
    if (table.GetBitmapRecordCount(sessionID) != count) return false;
    TNRDNavigationInfo nav;
    nav.IndexID = -1;
    nav.RecordBuffer = buffer.get();
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    table.RecordManager().GetRecordBuffer(sessionID, nav);
    if (nav.GetRecordResult != grrOK || table.RecordIDToBitmapRecNo(nav.RecordID) != 0) return false;
    TNRDNavigationInfo last;
    last.IndexID = -1;
    last.RecordBuffer = buffer.get();
    last.GetRecordMode = grmPrior;
    last.LastPosition = true;
    table.RecordManager().GetRecordBuffer(sessionID, last);
    return last.GetRecordResult == grrOK && table.RecordIDToBitmapRecNo(last.RecordID) == count - 1;
  }

  // Scan 1: no index chosen; records in the cursor's order.
  bool FullScan(TNRDPageItemID& found) {
    // When filling the bitmap with no conditions and no filter in physical order, and the
    // positions are dense, all bits are set without reading a record. Fill mode never reports a
    // record, so the result is false.
    if (fillBitmap && bitmap != nullptr && conditions.Count() == 0 && !cursor.HasRecordFilter() && cursor.IndexID() == -1 &&
        DensePositions()) {
      bitmap->SetSize(table.RecordManager().FRecordCount);
      bitmap->SetAllBits();
      return false;
    }
    TNRDIndex* cursorIndex = cursor.IndexID() != -1 ? table.IndexManager().OpenIndex(cursor.IndexID()) : nullptr;
    std::unique_ptr<TPositionHolder> position;
    // An index-based bitmap marks positions in the cursor's index, so each passing record's
    // position must be looked up there.
    if (fillBitmap && bitmap != nullptr && bitmap->FIndexBased && cursorIndex != nullptr)
      position = std::make_unique<TPositionHolder>(cursorIndex);
    TNRDIndexPositionCache cache;
    TNRDNavigationInfo nav;
    nav.IndexID = cursor.IndexID();
    nav.RecordBuffer = buffer.get();
    // A restart begins at the end the direction starts from. A step continues from the cursor's
    // record and keeps its before-first and after-last state.
    if (restart) {
      nav.FirstPosition = goForward;
      nav.LastPosition = !goForward;
    } else {
      nav.RecordID = cursor.CurrentRecord();
      nav.FirstPosition = cursor.IsBeforeFirst();
      nav.LastPosition = cursor.IsAfterLast();
    }
    const std::int32_t tableState = table.RecordManager().FTableState;
    for (;;) {
      nav.GetRecordMode = goForward ? grmNext : grmPrior;
      // Physical order reads through the scan's reader. An indexed order reads through ReadRecord
      // with a position cache that is kept for the whole loop.
      if (nav.IndexID == -1) {
        if (!table.FRecordManager) throw ENRDException(10015, "Nil pointer occured");
        reader->Read(nav);
      } else {
        ReadRecord(table, sessionID, nav, tableState, &cache);
      }
      // Any result other than OK ends the scan with nothing found, and in fill mode this is the
      // normal way the loop ends.
      if (nav.GetRecordResult != grrOK) return false;
      if (!Passes(buffer.get(), nav.RecordID)) continue;
      if (!fillBitmap) {
        found = nav.RecordID;
        return true;
      }
      // In fill mode without a bitmap, a passing record is neither reported nor marked, and the
      // loop keeps reading.
      if (bitmap == nullptr) continue;
      if (position) {
        if (cursorIndex->GetIndexPosition(sessionID, nav.RecordID, buffer.get(), position->get()))
          bitmap->ShowRecord(cursor.IndexID(), *position->get());
      } else {
        bitmap->ShowRecord(nav.RecordID);
      }
    }
  }

  // Scan 2: the chosen index is the cursor's own.
  bool CursorIndexScan(TNRDPageItemID& found) {
    // The index's matches come in the cursor's own order, so the first one that passes is the
    // answer.
    TNRDIndex* index = table.IndexManager().OpenIndex(conditions.Item(scanNo)->IndexID);
    const TNRDScanSearchCondition* start = conditions.Item(scanNo);
    const TNRDScanSearchCondition* end = endNo != -1 ? conditions.Item(endNo) : nullptr;
    TSearchInfoHolder info(index);
    TScratchBuffer current(RecordBufferSizeOf(table));
    TNRDPageItemID id;
    if (!restart) {
      // The current record is read so that the index can continue the search from its key. If it
      // can no longer be read, the step finds nothing.
      id = cursor.CurrentRecord();
      if (!ReadPhysical(*reader, id, current.get())) return false;
    }
    std::unique_ptr<TPositionHolder> position;
    if (fillBitmap && bitmap != nullptr) position = std::make_unique<TPositionHolder>(index);
    bool first = restart;
    while (IndexFindRecord(index, sessionID, first, goForward, start, end, current.get(), id, info.get())) {
      first = false;
      // The record is read only when tests remain or a bitmap position is needed. Otherwise the
      // index match alone is the answer.
      if (remain || position) {
        if (!ReadPhysical(*reader, id, buffer.get())) continue;
        if (remain && !Passes(buffer.get(), id)) continue;
      }
      if (!fillBitmap) {
        found = id;
        return true;
      }
      // A match whose position cannot be found is not marked in the bitmap.
      if (position && index->GetIndexPosition(sessionID, id, buffer.get(), position->get()))
        bitmap->ShowRecord(cursor.IndexID(), *position->get());
    }
    return false;
  }

  // Scan 3: physical order through another index: the nearest match by record ID.
  bool PhysicalOrderScan(TNRDPageItemID& found) {
    // With the cursor in physical order, the answer is the passing match whose record ID comes
    // next after the current record in the scan direction.
    TNRDIndex* index = table.IndexManager().OpenIndex(conditions.Item(scanNo)->IndexID);
    const TNRDScanSearchCondition* start = conditions.Item(scanNo);
    const TNRDScanSearchCondition* end = endNo != -1 ? conditions.Item(endNo) : nullptr;
    // On a restart the bitmap is reset to physical record IDs, so this scan fills it as it goes,
    // and it becomes active for later steps.
    if (restart && bitmap != nullptr) ResetRecordBitmap(table, *bitmap, -1);
    TSearchInfoHolder info(index);
    TScratchBuffer dummy(RecordBufferSizeOf(table));
    TNRDBaseRecordManager& records = table.RecordManager();
    TNRDPageItemID id, best;
    bool haveBest = false;
    // Every match is looked at; the direction is the one the start and end were ordered for.
    // Neither the bitmap nor the nearest match depends on the order in which they are looked at.
    std::vector<TNRDPageItemID> matches =
        IndexFindRecords(index, sessionID, goForward, start, end, dummy.get(), info.get(), ends);
    // The matches are sorted only when their records are read, since reading in record order
    // visits each page once.
    if (remain) matches = InRecordOrder(records, std::move(matches));
    // Sized once, to the last match's bit: a bitmap grown to each new last bit would be copied once
    // per match, and one sized to the whole table cleared 125 KB of a 1M-record table for a point
    // query. Bits past the end read as hidden records.
    // A bitmap without visible records stores nothing below the first match's bit either.
    if (bitmap != nullptr && !matches.empty()) {
      std::int64_t bits = 0, lowest = std::numeric_limits<std::int64_t>::max();
      for (const TNRDPageItemID& match : matches) {
        const std::int64_t bit = table.RecordIDToBitmapRecNo(match);
        bits = std::max(bits, bit + 1);
        lowest = std::min(lowest, bit);
      }
      // The bitmap only grows. The size is also held within the range of a 32-bit integer.
      if (bitmap->Size() < bits && bits <= std::numeric_limits<std::int32_t>::max()) bitmap->SetSize(bits, lowest);
    }
    for (const TNRDPageItemID& match : matches) {
      id = match;
      if (remain) {
        if (!ReadPhysical(*reader, id, buffer.get())) continue;
        if (!Passes(buffer.get(), id)) continue;
      }
      // Every passing match is marked, including those behind the cursor, so the bitmap holds the
      // whole view.
      if (bitmap != nullptr) bitmap->ShowRecord(id);
      if (fillBitmap) continue;
      // On a step, matches at or behind the current record in the scan direction are skipped.
      if (!restart) {
        const std::int32_t order = records.CompareRecordID(id, cursor.CurrentRecord());
        if (goForward ? order <= 0 : order >= 0) continue;
      }
      // For example, going forward from record order 10 with matches at 4, 12 and 15, match 4 is
      // skipped and 12 beats 15.
      if (!haveBest || (goForward ? records.CompareRecordID(id, best) < 0 : records.CompareRecordID(id, best) > 0)) {
        best = id;
        haveBest = true;
      }
    }
    // Only a restart that is not a fill marks the bitmap active, because only a restart's scan has
    // seen every match.
    if (bitmap != nullptr && !fillBitmap && restart) bitmap->FActive = true;
    if (fillBitmap || !haveBest) return false;
    found = best;
    return true;
  }

  // Scan 4: the cursor's index differs from the chosen one: the nearest match in the cursor's order.
  bool OtherIndexScan(TNRDPageItemID& found) {
    // The answer is the passing match nearest ahead of the cursor in the cursor's own index, so
    // positions are compared in that index.
    TNRDIndex* index = table.IndexManager().OpenIndex(conditions.Item(scanNo)->IndexID);
    TNRDIndex* cursorIndex = table.IndexManager().OpenIndex(cursor.IndexID());
    const TNRDScanSearchCondition* start = conditions.Item(scanNo);
    const TNRDScanSearchCondition* end = endNo != -1 ? conditions.Item(endNo) : nullptr;
    TPositionHolder current(cursorIndex), candidate(cursorIndex), best(cursorIndex);
    if (!restart) {
      const TNRDPageItemID& id = cursor.CurrentRecord();
      // When the current record cannot be read or located in the cursor's index, the step raises
      // an error instead of guessing a position.
      auto fail = [&](int code) {
        throw ENRDException(code, "Cannot find record position in index %d, RecordID = %d %d",
                            {cursor.IndexID(), id.PageNo, static_cast<std::int32_t>(id.PageItemNo)});
      };
      if (!ReadPhysical(*reader, id, buffer.get())) fail(10387);
      if (!cursorIndex->GetIndexPosition(sessionID, id, buffer.get(), current.get())) fail(10386);
    }
    if (restart && bitmap != nullptr) ResetRecordBitmap(table, *bitmap, cursor.IndexID());
    TSearchInfoHolder info(index);
    TScratchBuffer dummy(RecordBufferSizeOf(table));
    TNRDPageItemID id, bestID;
    bool haveBest = false;
    // Every match is looked at; the direction is the one the start and end were ordered for.
    // Neither the bitmap nor the nearest match in the cursor's order depends on the order in which
    // they are looked at.
    std::vector<TNRDPageItemID> matches =
        IndexFindRecords(index, sessionID, goForward, start, end, dummy.get(), info.get(), ends);
    // Every match is read here to find its position, so the matches are always put into record
    // order.
    matches = InRecordOrder(table.RecordManager(), std::move(matches));
    for (const TNRDPageItemID& match : matches) {
      id = match;
      if (!ReadPhysical(*reader, id, buffer.get())) continue;
      if (remain && !Passes(buffer.get(), id)) continue;
      // A passing match must have a position in the cursor's index. When it has none, error 10432
      // is raised.
      if (!cursorIndex->GetIndexPosition(sessionID, id, buffer.get(), candidate.get()))
        throw ENRDException(10432, "Cannot find record position in index %d, RecordID = %d %d",
                            {cursor.IndexID(), id.PageNo, static_cast<std::int32_t>(id.PageItemNo)});
      if (bitmap != nullptr) bitmap->ShowRecord(cursor.IndexID(), *candidate.get());
      if (fillBitmap) continue;
      if (!restart) {
        const std::int32_t order = cursorIndex->CompareRecordPositionsInIndex(candidate.get(), current.get());
        if (goForward ? order <= 0 : order >= 0) continue;
      }
      if (!haveBest) {
        // Swapping hands best the candidate's position without copying it. candidate takes the old
        // best's position, which is overwritten on the next match.
        best.swap(candidate);
        bestID = id;
        haveBest = true;
        continue;
      }
      const std::int32_t order = cursorIndex->CompareRecordPositionsInIndex(candidate.get(), best.get());
      // For example, going forward, a candidate before the current best in index order replaces
      // it.
      if (goForward ? order < 0 : order > 0) {
        best.swap(candidate);
        bestID = id;
      }
    }
    if (bitmap != nullptr && !fillBitmap && restart) bitmap->FActive = true;
    if (fillBitmap || !haveBest) return false;
    found = bestID;
    return true;
  }
};

// The answer from an active bitmap alone.
bool BitmapWalk(TNRDTableData& table, TNRDCursor& cursor, TNRDRecordBitmap& bitmap, bool goForward, bool restart,
                TNRDPageItemID& found) {
  const std::int32_t sessionID = cursor.SessionID();
  // A physical bitmap is walked by record ID. An index-based one is walked by positions in the
  // cursor's index, which are then turned back into record IDs.
  if (!bitmap.FIndexBased) return bitmap.FindRecord(restart, goForward, cursor.CurrentRecord(), found);
  TNRDIndex* index = table.IndexManager().OpenIndex(cursor.IndexID());
  TPositionHolder current(index), next(index);
  // If the current record has no position in the cursor's index, the walk finds nothing.
  if (!restart && !GetIndexPositionOfRecord(table, sessionID, cursor.IndexID(), current.get(), cursor.CurrentRecord()))
    return false;
  if (!bitmap.FindRecord(restart, goForward, restart ? nullptr : current.get(), *next.get(), cursor.IndexID()))
    return false;
  index->GetRecordIDByIndexPosition(sessionID, next.get(), found);
  return true;
}

void AddBoundCondition(TNRDScanSearchConditionArray& conditions, std::int32_t indexID, TNRDSearchCondition op,
                       const void* key, std::int32_t keySize, std::int32_t count) {
  // The condition is built as external, so it never frees the cursor's buffer. AddCondition then
  // stores a copy that owns a duplicate of the key.
  TNRDScanSearchCondition c(true);
  c.IndexID = indexID;
  c.Condition = op;
  c.KeyRecordBuffer = const_cast<void*>(key);  // an external bound: the search only reads it
  c.KeyRecordBufferSize = keySize;
  c.KeyFieldCount = count;
  conditions.AddCondition(c);
}

}  // namespace

// ----- the driver -------------------------------------------------------------------------------------

bool SearchRecords(TNRDTableData& table, TNRDCursor& cursor, TNRDExpression* expression, bool fillBitmap,
                   TNRDRecordBitmap* bitmap, TNRDPageItemID& foundRecordID, bool goForward, bool restart,
                   const TNRDScanSearchCondition* keyCondition) {
  // The table stays locked for the whole search, so the range ends found by the estimate still
  // hold when the scan runs.
  TNRDTableDataLock lock(table);
  if (keyCondition != nullptr && keyCondition->IndexID == -1)
    throw ENRDException(20258,
                        "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
  // An empty table answers at once, and a bitmap is left as it was.
  if (table.RecordManager().FRecordCount == 0) return false;
  const std::int32_t sessionID = cursor.SessionID();
  // Filling always starts from a cleared bitmap sized to the table's bitmap count. An outdated
  // bitmap is cleared, which is expected to leave it inactive so the search below rebuilds it.
  if (bitmap != nullptr && (fillBitmap || bitmap->Outdated())) {
    ResetRecordBitmap(table, *bitmap, cursor.IndexID());
    if (fillBitmap) bitmap->SetSize(table.GetBitmapRecordCount(sessionID));
  }
  // An active bitmap answers steps and restarts alike without reading any record or condition.
  if (bitmap != nullptr && bitmap->FActive && !fillBitmap)
    return BitmapWalk(table, cursor, *bitmap, goForward, restart, foundRecordID);

  // A step through the cursor's own view whose last search chose no index: the plan would only
  // be made again (conditions built, merged and costed per record found), so the scan goes on
  // with the view's expressions as the plan would leave them.
  const bool viewOnly = keyCondition == nullptr && expression == nullptr && !fillBitmap &&
                        !(cursor.IsRangeApplied() && cursor.IndexID() != -1) &&
                        !(cursor.IsDistinctApplied() && cursor.IndexID() != -1);
  // The hint comes from the last search of this view. A restart always plans again, so a hint that
  // has gone stale is refreshed there.
  if (viewOnly && !restart && cursor.FullScanHint()) {
    TNRDScanSearchConditionArray plain;
    if (cursor.FilterExpression() != nullptr) plain.AddExpression(cursor.FilterExpression());
    if (cursor.SQLFilterExpression() != nullptr) plain.AddExpression(cursor.SQLFilterExpression());
    // The plain array has no key conditions, so the full scan tests only the view's filter
    // expressions and its record filter.
    TScan scan(table, cursor, plain, false, bitmap, goForward, false, -1, -1);
    return scan.FullScan(foundRecordID);
  }

  TNRDScanSearchConditionArray conditions;
  // A key condition comes first, then the caller's expression, then the view's own two filters.
  if (keyCondition != nullptr) conditions.AddCondition(*keyCondition);
  if (expression != nullptr) conditions.AddExpression(expression);
  if (cursor.FilterExpression() != nullptr) conditions.AddExpression(cursor.FilterExpression());
  if (cursor.SQLFilterExpression() != nullptr) conditions.AddExpression(cursor.SQLFilterExpression());
  // Range bound keys are stored with the cursor's key buffer size when it has one, and with the
  // record size otherwise.
  const std::int32_t keySize = cursor.KeyBufferSize() > 0 ? cursor.KeyBufferSize() : RecordBufferSizeOf(table);
  if (cursor.IsRangeApplied() && cursor.IndexID() != -1) {
    if (cursor.RangeStartBuffer() != nullptr)
      AddBoundCondition(conditions, cursor.IndexID(), cursor.RangeStartExclusive() ? scGreater : scGreaterEqual,
                        cursor.RangeStartBuffer(), keySize, cursor.RangeStartKeyFieldCount());
    if (cursor.RangeEndBuffer() != nullptr)
      AddBoundCondition(conditions, cursor.IndexID(), cursor.RangeEndExclusive() ? scLower : scLowerEqual,
                        cursor.RangeEndBuffer(), keySize, cursor.RangeEndKeyFieldCount());
  }
  // When the cursor is on a record in a distinct view, the next step has to pass the current
  // group. So a strict bound on the distinct columns starts beyond the current key in the scan
  // direction.
  if (cursor.IsDistinctApplied() && cursor.IndexID() != -1 && cursor.DistinctRecordBuffer() != nullptr &&
      !cursor.IsBeforeFirst() && !cursor.IsAfterLast())
    AddBoundCondition(conditions, cursor.IndexID(), goForward ? scGreater : scLower, cursor.DistinctRecordBuffer(),
                      RecordBufferSizeOf(table), cursor.DistinctFieldCount());

  for (const auto& c : conditions.Items) {
    TNRDScanExpression* x = c->Expression != nullptr ? AsScanExpression(c->Expression) : nullptr;
    // An expression that rejects every record ends the search before any index is touched.
    if (x != nullptr && x->RejectsEveryRecord()) return false;
  }
  conditions.CreateIndexScanConditionsFromExpressions(table.IndexManager().FIndexDefs, sessionID);
  bool contradiction = false;
  std::unique_ptr<TNRDScanSearchConditionArray> merged =
      MergeScanConditions(conditions, &CompareThroughIndex, &table, contradiction);
  // Conditions that contradict each other match no record, so nothing is scanned.
  if (contradiction) return false;

  std::int32_t scanNo = -1, endNo = -1;
  // The estimate of the chosen range found where it starts and ends; nothing changes the tree
  // before the scan (the table is locked throughout), so the scan starts from there.
  TNRDBTreeRangeEnds chosenEnds;
  bool chosenEndsKnown = false;
  ChooseScanConditions(table, cursor, *merged, goForward, scanNo, endNo, &chosenEnds, &chosenEndsKnown);
  if (scanNo >= merged->Count())
    throw ENRDException(10382, "Invalid condition number = %d, count = %d", {scanNo, merged->Count()});
  // A cursor in physical order, with IndexID -1, counts as another order whenever an index is
  // chosen.
  const bool otherOrder = scanNo != -1 && merged->Item(scanNo)->IndexID != cursor.IndexID();
  // On a step, continuing through another index would read all of its matches again for each
  // record. The view's bitmap is rebuilt and walked instead when it is the cursor's own bitmap and
  // nothing beyond the view is searched for. Otherwise a full scan is used.
  if (otherOrder && !restart && !fillBitmap) {
    // Continuing through another index's matches would enumerate all of them for every step.
    if (bitmap != nullptr && bitmap == cursor.RecordBitmap() && expression == nullptr && keyCondition == nullptr) {
      RebuildRecordBitmap(table, cursor);
      if (bitmap->FActive) return BitmapWalk(table, cursor, *bitmap, goForward, false, foundRecordID);
    }
    scanNo = -1;
    endNo = -1;
  }

  // The hint records whether this view's plan chose no index, so the next plain step can skip
  // planning.
  if (viewOnly) cursor.SetFullScanHint(scanNo == -1);
  // Unused generated conditions go first, and the chosen numbers are kept pointing at the same
  // conditions. Extraction then works on the final numbering.
  merged->RemoveUnusedConditionsCreatedFromExpressions(scanNo, endNo);
  const std::int32_t extractScan = Extractable(table, *merged, scanNo, endNo);
  const std::int32_t extractEnd = Extractable(table, *merged, endNo, scanNo);
  // The chosen range's nodes leave their expressions, so those nodes are not evaluated again per
  // record. They are returned on every exit path, including when the scan throws.
  merged->ExtractChosenConditionsFromExpressions(extractScan, extractEnd);
  bool found = false;
  try {
    TScan scan(table, cursor, *merged, fillBitmap, bitmap, goForward, restart, scanNo, endNo);
    if (chosenEndsKnown && scanNo != -1) scan.ends = &chosenEnds;
    // The choice of scan follows from the chosen index: none, the cursor's own index, an index
    // over a physical-order cursor, or an index in another order.
    if (scanNo == -1)
      found = scan.FullScan(foundRecordID);
    else if (merged->Item(scanNo)->IndexID == cursor.IndexID())
      found = scan.CursorIndexScan(foundRecordID);
    else if (cursor.IndexID() == -1)
      found = scan.PhysicalOrderScan(foundRecordID);
    else
      found = scan.OtherIndexScan(foundRecordID);
  } catch (...) {
    merged->ReturnExtractedConditionsToExpressions(extractScan, extractEnd);
    throw;
  }
  merged->ReturnExtractedConditionsToExpressions(extractScan, extractEnd);

  if (bitmap != nullptr && fillBitmap) bitmap->FActive = true;
  // After a restart in a distinct view, the bitmap is cut down to one record per group of the
  // distinct columns.
  if (bitmap != nullptr && restart && bitmap->FActive && cursor.IsDistinctApplied() && cursor.IndexID() != -1) {
    table.IndexManager().OpenIndex(cursor.IndexID())->ApplyDistinctToRecordBitmap(sessionID, bitmap,
                                                                                 cursor.DistinctFieldCount());
    // The scan's answer came before the groups were cut down; the bitmap now holds the view.
    if (!fillBitmap) found = BitmapWalk(table, cursor, *bitmap, goForward, true, foundRecordID);
  }
  // Fill mode reports no record. Its result lies in the bitmap.
  return fillBitmap ? false : found;
}

}  // namespace nrd
