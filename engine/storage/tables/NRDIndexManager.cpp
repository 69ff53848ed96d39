// Index interface base and index manager.
#include "engine/storage/tables/NRDIndexManager.h"

#include <array>
#include <algorithm>
#include <map>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/database/NRDDatabaseData.h"
#include "engine/storage/records/NRDRowChangePlan.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

namespace {
// The function-local static is built on first use, so the setter and the getter below share one
// creator whatever the order of static initialisation. It starts as an empty std::function, and
// NewIndexObject raises 30339 while it stays empty.
TNRDRecordIndexCreator& DefaultCreator() {
  static TNRDRecordIndexCreator creator;
  return creator;
}
}  // namespace

// Only managers constructed after this call see the new creator, because the constructor copies
// the default into its own FIndexCreator.
void SetDefaultRecordIndexCreator(TNRDRecordIndexCreator creator) { DefaultCreator() = std::move(creator); }
const TNRDRecordIndexCreator& DefaultRecordIndexCreator() { return DefaultCreator(); }

// ----- TNRDIndex ---------------------------------------------------------------------------------------
void TNRDIndex::NotOverridden(const char* method) const {
  // ClassName is virtual, so the message names the derived class of the object. NotOverridden is
  // [[noreturn]], which is why the value-returning stubs below have no return statement.
  throw ENRDException(30339, "The method '%s' not overrided in class '%s'", {std::string(method), std::string(ClassName())});
}

// The address check skips Assign when a subclass passes its own FIndexDef back in. The base
// ignores the cursor and builds nothing.
void TNRDIndex::CreateIndex(TNRDCursor*, const TNRDIndexDef& indexDef) {
  if (&indexDef != &FIndexDef) FIndexDef.Assign(indexDef);
}
void TNRDIndex::OpenIndex(const TNRDIndexDef& indexDef) {
  if (&indexDef != &FIndexDef) FIndexDef.Assign(indexDef);
}
// Each operation from here on raises 30339 until a derived index overrides it. The bulk-load trio
// and KeepsEntry are the exceptions.
void TNRDIndex::DropIndex(std::int32_t) { NotOverridden("DropIndex"); }
void TNRDIndex::EmptyIndex(std::int32_t) { NotOverridden("EmptyIndex"); }
void TNRDIndex::RebuildTemporaryIndex(TNRDCursor*) { NotOverridden("RebuildTemporaryIndex"); }
void TNRDIndex::GetRecordBuffer(std::int32_t, TNRDNavigationInfo&, TNRDIndexPositionCache*, std::int32_t) {
  NotOverridden("GetRecordBuffer");
}
void TNRDIndex::GetClosestRecordBuffer(std::int32_t, TNRDNavigationInfo&, TNRDIndexPositionCache*, std::int32_t) {
  NotOverridden("GetClosestRecordBuffer");
}
TNRDIndexPosition* TNRDIndex::CreateIndexPosition() { NotOverridden("CreateIndexPosition"); }
void TNRDIndex::FreeIndexPosition(TNRDIndexPosition*&) { NotOverridden("FreeIndexPosition"); }
bool TNRDIndex::GetIndexPosition(std::int32_t, const TNRDPageItemID&, const void*, TNRDIndexPosition*) {
  NotOverridden("GetIndexPosition");
}
std::int32_t TNRDIndex::CompareRecordPositionsInIndex(const TNRDIndexPosition*, const TNRDIndexPosition*) {
  NotOverridden("CompareRecordPositionsInIndex");
}
std::int64_t TNRDIndex::GetRecNoByRecordID(std::int32_t, const TNRDPageItemID&, const void*) {
  NotOverridden("GetRecNoByRecordID");
}
TNRDPageItemID TNRDIndex::GetRecordIDByRecNo(std::int32_t, std::int64_t) { NotOverridden("GetRecordIDByRecNo"); }
void TNRDIndex::ApplyDistinctToRecordBitmap(std::int32_t, TNRDRecordBitmap*, std::int32_t) {
  NotOverridden("ApplyDistinctToRecordBitmap");
}
void* TNRDIndex::CreateSearchInfo() { NotOverridden("CreateSearchInfo"); }
void TNRDIndex::FreeSearchInfo(void*) { NotOverridden("FreeSearchInfo"); }
bool TNRDIndex::FindRecord(std::int32_t, bool, bool, const TNRDScanSearchCondition*, const TNRDScanSearchCondition*,
                           void*, TNRDPageItemID&, void*) {
  NotOverridden("FindRecord");
}
std::int32_t TNRDIndex::CompareRecordBuffersByIndex(const void*, const void*, std::int32_t) {
  NotOverridden("CompareRecordBuffersByIndex");
}
std::int32_t TNRDIndex::CompareConditions(const TNRDScanSearchCondition*, const TNRDScanSearchCondition*) {
  NotOverridden("CompareConditions");
}
std::int64_t TNRDIndex::GetApproxRangeRecordCount(std::int32_t, std::int64_t, const TNRDScanSearchCondition*,
                                                  const TNRDScanSearchCondition*) {
  NotOverridden("GetApproxRangeRecordCount");
}
bool TNRDIndex::CanInsertRecord(std::int32_t, const void*) { NotOverridden("CanInsertRecord"); }
bool TNRDIndex::CanUpdateRecord(std::int32_t, const void*, const void*) { NotOverridden("CanUpdateRecord"); }
void TNRDIndex::InsertRecord(TNRDCursor*) { NotOverridden("InsertRecord"); }
// The base declines bulk loading, so TNRDBaseIndexManager::BeginBulkLoad counts such an index as
// not taking part and reports `every` as false.
bool TNRDIndex::BeginBulkLoad(std::int32_t, std::int64_t) { return false; }
void TNRDIndex::EndBulkLoad(std::int32_t, std::vector<std::int64_t>&) {}
void TNRDIndex::CancelBulkLoad() {}
void TNRDIndex::DeleteRecord(TNRDCursor*) { NotOverridden("DeleteRecord"); }
void TNRDIndex::UpdateRecord(TNRDCursor*, bool) { NotOverridden("UpdateRecord"); }
// Returning false means "not known cheaply". An index that does not override this therefore makes
// UpdateKeepsEntries false, and both UpdateRecord passes run.
bool TNRDIndex::KeepsEntry(const void*, const void*) { return false; }
std::int32_t TNRDIndex::GetMaxEntriesPerPage() { NotOverridden("GetMaxEntriesPerPage"); }
void TNRDIndex::GetRecordIDByIndexPosition(std::int32_t, const TNRDIndexPosition*, TNRDPageItemID&) {
  NotOverridden("GetRecordIDByIndexPosition");
}

// ----- TNRDBaseIndexManager ----------------------------------------------------------------------------
TNRDBaseIndexManager::TNRDBaseIndexManager(TNRDTableData* tableData, TNRDPageManager* tempPageManager)
    : FTableData(tableData),
      FPageManager(tableData != nullptr ? tableData->FPageManager : nullptr),
      FTemporaryPageManager(tempPageManager),
      FIndexCreator(DefaultRecordIndexCreator()) {}

// Destroying FOpenIndexList destroys every open index object it owns.
TNRDBaseIndexManager::~TNRDBaseIndexManager() = default;

// There are two distinct failures. An empty creator raises 30339 naming CreateRecordIndex, and a
// creator that returns null raises 20018.
std::unique_ptr<TNRDIndex> TNRDBaseIndexManager::NewIndexObject() {
  if (!FIndexCreator) throw ENRDException(30339, "The method '%s' not overrided in class '%s'",
                                          {std::string("CreateRecordIndex"), std::string("TNRDBaseIndexManager")});
  std::unique_ptr<TNRDIndex> index = FIndexCreator(*this);
  if (!index) throw ENRDException(20018, "Index not found");
  return index;
}

// Temporary definitions live in the page manager passed to the constructor; all others use the
// table's own page manager.
TNRDPageManager* TNRDBaseIndexManager::GetPageManager(const TNRDIndex& index) const {
  return index.FIndexDef.FTemporary ? FTemporaryPageManager : FPageManager;
}

std::int32_t TNRDBaseIndexManager::FindIndex(const std::vector<std::string>& fieldNames,
                                             const std::vector<std::string>& ascDescList,
                                             const std::vector<std::string>& caseSensitivityList,
                                             std::int32_t sessionID, const TNRDFieldDefs& fieldDefs) const {
  return FIndexDefs.FindIndex(&fieldNames, &ascDescList, &caseSensitivityList, sessionID, fieldDefs);
}

// isCreated tells the caller whether a new temporary index was built (true) or an existing one was
// reused (false). The returned ID is valid in both cases.
std::int32_t TNRDBaseIndexManager::FindOrCreateIndex(TNRDCursor* cursor, const std::vector<std::string>& fieldNamesList,
                                                     const std::vector<std::string>& ascDescList,
                                                     const std::vector<std::string>& caseSensitivityList,
                                                     bool& isCreated) {
  const std::int32_t id = FindIndex(fieldNamesList, ascDescList, caseSensitivityList, cursor->SessionID(), cursor->FieldDefs());
  if (id != -1) {
    isCreated = false;
    return id;
  }
  isCreated = true;
  return CreateTemporaryIndex(cursor, fieldNamesList, ascDescList, caseSensitivityList);
}

// The name is drawn again until no definition carries it. The table state is copied from the
// record manager, so SynchronizeTemporaryIndexes sees the fresh index as current and does not
// rebuild it at once.
std::int32_t TNRDBaseIndexManager::CreateTemporaryIndex(TNRDCursor* cursor, const std::vector<std::string>& fieldNamesList,
                                                        const std::vector<std::string>& ascDescList,
                                                        const std::vector<std::string>& caseSensitivityList) {
  TNRDIndexDef def;
  do {
    def.FName = MakeUniqueName("TEMPORARY_INDEX_");
  } while (FIndexDefs.GetDefNumberByName(def.FName) >= 0);
  def.FTemporary = true;
  def.FIndexType = itBTree;
  def.FUnique = false;
  def.FPrimary = false;
  def.AssignByNames(fieldNamesList, ascDescList, caseSensitivityList);
  def.FSessionID = cursor->SessionID();
  def.FTableState = FTableData->RecordManager().FTableState;
  return CreateIndex(cursor, def);
}

// The new object ID is written into the caller's definition as well as into the appended copy, so
// the caller can read it back either way.
std::int32_t TNRDBaseIndexManager::CreateIndex(TNRDCursor* cursor, TNRDIndexDef& indexDef) {
  indexDef.FObjectID = FTableData->FDatabaseData->GetNewObjectId();
  FIndexDefs.AddCreated()->Assign(indexDef);
  return BuildIndex(cursor, indexDef.FObjectID);
}

// The index builds from the stored definition, and the entry is then refreshed from the index
// object's copy, which CreateIndex may have filled in (for example a root page). On any exception
// the definition is deleted and the exception rethrown, so a failed build leaves no definition
// behind. The index object itself is never put in the open list and is destroyed on return.
std::int32_t TNRDBaseIndexManager::BuildIndex(TNRDCursor* cursor, std::int32_t indexID) {
  std::unique_ptr<TNRDIndex> index;
  try {
    index = NewIndexObject();
    index->CreateIndex(cursor, *FIndexDefs.GetIndexDefByObjectId(indexID));
    TNRDIndexDef* entry = FIndexDefs.GetIndexDefByObjectId(indexID);
    if (entry == nullptr) throw ENRDException(20018, "Index not found");
    entry->Assign(index->FIndexDef);
  } catch (...) {
    const std::int32_t no = FIndexDefs.GetDefNumberByObjectId(indexID);
    if (no >= 0) FIndexDefs.Delete(no);
    throw;
  }
  return indexID;
}

// IDs are collected first because BuildIndex looks each definition up by ID and deletes it on
// failure. The first failure propagates and ends the loop.
void TNRDBaseIndexManager::CreateIndexesByIndexDefs(TNRDCursor* cursor) {
  std::vector<std::int32_t> ids;
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) ids.push_back(FIndexDefs.GetIndexDef(i)->FObjectID);
  for (std::int32_t id : ids) BuildIndex(cursor, id);
}

// This is a linear search that returns nullptr when the ID is not open. It never opens anything.
TNRDIndex* TNRDBaseIndexManager::FindOpenIndex(std::int32_t indexID) const {
  for (const auto& index : FOpenIndexList)
    if (index->FIndexDef.FObjectID == indexID) return index.get();
  return nullptr;
}

// Repeated calls with the same ID return the same object. The pointer stays valid until CloseIndex
// erases that index from FOpenIndexList.
TNRDIndex* TNRDBaseIndexManager::OpenIndex(std::int32_t indexID) {
  if (TNRDIndex* open = FindOpenIndex(indexID)) return open;
  const TNRDIndexDef* def = FIndexDefs.GetIndexDefByObjectId(indexID);
  if (def == nullptr) throw ENRDException(20018, "Index not found");
  std::unique_ptr<TNRDIndex> index = NewIndexObject();
  index->OpenIndex(*def);
  FOpenIndexList.push_back(std::move(index));
  return FOpenIndexList.back().get();
}

// An ID that is not open is ignored. Erasing destroys the object, so any pointer earlier returned
// by OpenIndex for this ID dangles afterwards.
void TNRDBaseIndexManager::CloseIndex(std::int32_t indexID) {
  auto it = std::find_if(FOpenIndexList.begin(), FOpenIndexList.end(),
                         [indexID](const auto& p) { return p->FIndexDef.FObjectID == indexID; });
  if (it != FOpenIndexList.end()) FOpenIndexList.erase(it);
}

// The index is opened so its object can release its storage, then closed, and only then is the
// definition removed. An unknown ID raises 20018 from OpenIndex before anything changes.
void TNRDBaseIndexManager::DropIndex(std::int32_t sessionID, std::int32_t indexID) {
  OpenIndex(indexID)->DropIndex(sessionID);
  CloseIndex(indexID);
  const std::int32_t no = FIndexDefs.GetDefNumberByObjectId(indexID);
  if (no >= 0) FIndexDefs.Delete(no);
}

// Position 0 is taken every time because each DropIndex removes that definition, so the count
// falls by one per pass.
void TNRDBaseIndexManager::DropAllIndexes(std::int32_t sessionID) {
  while (FIndexDefs.GetCount() > 0) DropIndex(sessionID, FIndexDefs.GetIndexDef(0)->FObjectID);
}

// The filter tests only FTemporary, not FSessionID, so temporary indexes of every session are
// collected. sessionID is only passed on to each DropIndex.
void TNRDBaseIndexManager::DropTemporaryIndexes(std::int32_t sessionID) {
  std::vector<std::int32_t> ids;
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i)
    if (FIndexDefs.GetIndexDef(i)->FTemporary) ids.push_back(FIndexDefs.GetIndexDef(i)->FObjectID);
  for (std::int32_t id : ids) DropIndex(sessionID, id);
}

// The index is closed right after emptying, so the next OpenIndex makes a fresh object from the
// definition.
void TNRDBaseIndexManager::EmptyIndex(std::int32_t sessionID, std::int32_t indexID) {
  OpenIndex(indexID)->EmptyIndex(sessionID);
  CloseIndex(indexID);
}

void TNRDBaseIndexManager::EmptyAllIndexes(std::int32_t sessionID) {
  std::vector<std::int32_t> ids;
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) ids.push_back(FIndexDefs.GetIndexDef(i)->FObjectID);
  for (std::int32_t id : ids) EmptyIndex(sessionID, id);
}

// When neither first nor last position is asked for, the current record is probed with grmCurrent
// on a copy, leaving navigationInfo untouched. If the probe fails (the record is no longer there),
// the index is asked for the closest record instead of the exact one.
void TNRDBaseIndexManager::GetRecordBuffer(std::int32_t sessionID, TNRDNavigationInfo& navigationInfo,
                                           TNRDIndexPositionCache* indexPositionCache, std::int32_t tableState) {
  TNRDIndex* index = OpenIndex(navigationInfo.IndexID);
  bool gone = false;
  if (!navigationInfo.FirstPosition && !navigationInfo.LastPosition) {
    TNRDNavigationInfo probe = navigationInfo;
    probe.GetRecordMode = grmCurrent;
    FTableData->RecordManager().GetRecordBuffer(sessionID, probe);
    gone = probe.GetRecordResult == grrError;
  }
  if (gone)
    index->GetClosestRecordBuffer(sessionID, navigationInfo, indexPositionCache, tableState);
  else
    index->GetRecordBuffer(sessionID, navigationInfo, indexPositionCache, tableState);
}

namespace {
// Lists the IDs first: an index operation may not add or remove definitions, but the list is
// walked by ID all the same so that the loop never holds a pointer into a changing list.
// A table has few indexes: their IDs stay on the stack, which every record change walks.
class IndexIds {
 public:
  // A negative count is clamped to 0. Up to 8 IDs use FFixed; a larger count sizes FMore to it.
  // For example, 3 indexes give begin() = FFixed.data() and end() = begin()+3, while 10 indexes
  // resize FMore to 10.
  explicit IndexIds(const TNRDIndexDefs& defs) : FCount(static_cast<std::size_t>(std::max(defs.GetCount(), 0))) {
    if (FCount > FFixed.size()) FMore.resize(FCount);
    std::int32_t* ids = Data();
    for (std::size_t i = 0; i < FCount; ++i) ids[i] = defs.GetIndexDef(static_cast<std::int32_t>(i))->FObjectID;
  }
  // FCount never changes after construction, so begin() and Data() always pick the same storage.
  const std::int32_t* begin() const { return FCount > FFixed.size() ? FMore.data() : FFixed.data(); }
  const std::int32_t* end() const { return begin() + FCount; }

 private:
  std::int32_t* Data() { return FCount > FFixed.size() ? FMore.data() : FFixed.data(); }
  std::size_t FCount;
  std::array<std::int32_t, 8> FFixed{};
  std::vector<std::int32_t> FMore;
};
}  // namespace

// Each index is opened and stays open. After its insert, the definition's table state goes up by
// one and any moved root page is copied back, so SaveMetadata writes where the tree now starts.
void TNRDBaseIndexManager::InsertRecord(TNRDCursor* cursor) {
  for (std::int32_t id : IndexIds(FIndexDefs)) {
    TNRDIndex* index = OpenIndex(id);
    index->InsertRecord(cursor);
    TNRDIndexDef* def = FIndexDefs.GetIndexDefByObjectId(id);
    ++def->FTableState;
    if (index->FIndexDef.FRootPageNo != def->FRootPageNo) def->FRootPageNo = index->FIndexDef.FRootPageNo;
  }
}

// Temporary indexes never bulk load and clear `all`. For example, with two permanent indexes where
// one accepts and one declines, the result is true with *every false. With no indexes, the result
// is false with *every true. On any exception, bulk loading is cancelled on every open index
// before rethrowing.
bool TNRDBaseIndexManager::BeginBulkLoad(std::int32_t sessionID, std::int64_t expected, bool* every) {
  bool taken = false;
  bool all = true;
  try {
    for (std::int32_t id : IndexIds(FIndexDefs)) {
      const TNRDIndexDef* def = FIndexDefs.GetIndexDefByObjectId(id);
      if (def == nullptr) continue;
      if (def->FTemporary) {
        all = false;
        continue;
      }
      if (OpenIndex(id)->BeginBulkLoad(sessionID, expected))
        taken = true;
      else
        all = false;
    }
  } catch (...) {
    CancelBulkLoad();
    throw;
  }
  if (every != nullptr) *every = all;
  return taken;
}

// Only indexes already open are finished, so an index is never opened here. The std::map groups
// and sorts the ordinals. For example, if index 5 reports {3,7} and index 9 reports {3}, the
// result is (3,[5,9]), (7,[5]). Root pages are copied back as in InsertRecord.
std::vector<std::pair<std::int64_t, std::vector<std::int32_t>>> TNRDBaseIndexManager::EndBulkLoad(std::int32_t sessionID) {
  std::map<std::int64_t, std::vector<std::int32_t>> byOrdinal;
  try {
    for (std::int32_t id : IndexIds(FIndexDefs)) {
      TNRDIndex* index = FindOpenIndex(id);
      if (index == nullptr) continue;
      std::vector<std::int64_t> repeated;
      index->EndBulkLoad(sessionID, repeated);
      for (std::int64_t ordinal : repeated) byOrdinal[ordinal].push_back(id);
      TNRDIndexDef* def = FIndexDefs.GetIndexDefByObjectId(id);
      if (def != nullptr && index->FIndexDef.FRootPageNo != def->FRootPageNo) def->FRootPageNo = index->FIndexDef.FRootPageNo;
    }
  } catch (...) {
    CancelBulkLoad();
    throw;
  }
  return {byOrdinal.begin(), byOrdinal.end()};
}

// This reaches every open index, including those that never began or that declined; the base
// version does nothing.
void TNRDBaseIndexManager::CancelBulkLoad() {
  for (const auto& index : FOpenIndexList) index->CancelBulkLoad();
}

// The table state rises only on the pass after the new record is stored, so one change counts once
// even though UpdateRecord is called twice.
void TNRDBaseIndexManager::UpdateRecord(TNRDCursor* cursor, bool beforeNewRecordIsStored) {
  for (std::int32_t id : IndexIds(FIndexDefs)) {
    TNRDIndex* index = OpenIndex(id);
    index->UpdateRecord(cursor, beforeNewRecordIsStored);
    TNRDIndexDef* def = FIndexDefs.GetIndexDefByObjectId(id);
    if (!beforeNewRecordIsStored) ++def->FTableState;
    // A change that moved the root must reach the definition the metadata is saved from.
    if (index->FIndexDef.FRootPageNo != def->FRootPageNo) def->FRootPageNo = index->FIndexDef.FRootPageNo;
  }
}

// The edit buffer is the old record and the current buffer is the new one. The loop stops at the
// first index that does not keep its entry, and with no indexes the result is true.
bool TNRDBaseIndexManager::UpdateKeepsEntries(TNRDCursor* cursor) {
  const void* oldRecord = cursor->EditRecordBuffer();
  const void* newRecord = cursor->CurrentRecordBuffer();
  if (TNRDRowChangePlan* plan = cursor->RowChangePlan()) {
    // Indexes are opened and cached in the plan once; later records reuse these pointers, which
    // stay valid only while those indexes stay open.
    if (!plan->IndexesMade) {
      // Opened in the order and with the errors of the per-record way below.
      plan->Indexes.clear();
      for (std::int32_t id : IndexIds(FIndexDefs)) plan->Indexes.push_back(OpenIndex(id));
      plan->IndexesMade = true;
    }
    for (TNRDIndex* index : plan->Indexes)
      if (!index->KeepsEntry(oldRecord, newRecord)) return false;
    return true;
  }
  for (std::int32_t id : IndexIds(FIndexDefs))
    if (!OpenIndex(id)->KeepsEntry(oldRecord, newRecord)) return false;
  return true;
}

void TNRDBaseIndexManager::UpdatedInPlace() {
  // As the second UpdateRecord pass counts a stored change; no entry moved, so no root did.
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) ++FIndexDefs.GetIndexDef(i)->FTableState;
}

// The record is first looked up by its ID with IndexID -1. If that lookup fails, no index is
// touched.
void TNRDBaseIndexManager::DeleteRecord(TNRDCursor* cursor) {
  TNRDNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = cursor->CurrentRecord();
  nav.RecordBuffer = cursor->CurrentRecordBuffer();
  nav.IndexID = -1;
  FTableData->RecordManager().GetRecordBuffer(cursor->SessionID(), nav);
  if (nav.GetRecordResult == grrError) return;
  // This loop mirrors InsertRecord: each index removes its entry, its table state goes up by one,
  // and any moved root is copied back.
  for (std::int32_t id : IndexIds(FIndexDefs)) {
    TNRDIndex* index = OpenIndex(id);
    index->DeleteRecord(cursor);
    TNRDIndexDef* def = FIndexDefs.GetIndexDefByObjectId(id);
    ++def->FTableState;
    if (index->FIndexDef.FRootPageNo != def->FRootPageNo) def->FRootPageNo = index->FIndexDef.FRootPageNo;
  }
}

// The flag stops reentry: a rebuild that reaches this method again returns at once with isChanged
// false. The table state is read once before the loop, so every rebuilt index is stamped with the
// same value.
void TNRDBaseIndexManager::SynchronizeTemporaryIndexes(TNRDCursor* cursor, bool& isChanged) {
  isChanged = false;
  if (FSynchronizingTemporaryIndexes) return;
  const std::int32_t tableState = FTableData->RecordManager().FTableState;
  FSynchronizingTemporaryIndexes = true;
  try {
    for (std::int32_t id : IndexIds(FIndexDefs)) {
      TNRDIndexDef* def = FIndexDefs.GetIndexDefByObjectId(id);
      // A temporary index is private to its session: it is rebuilt from that session's cursor only,
      // never filled from another session's view of the table.
      if (!def->FTemporary || def->FTableState == tableState || def->FSessionID != cursor->SessionID()) continue;
      OpenIndex(id)->RebuildTemporaryIndex(cursor);
      def->FTableState = tableState;
      isChanged = true;
    }
  } catch (...) {
    // The flag is cleared on failure too, or later calls would return early.
    FSynchronizingTemporaryIndexes = false;
    throw;
  }
  FSynchronizingTemporaryIndexes = false;
}

// Names are matched case-insensitively by lowering both sides. The new name is stored exactly as
// given, in every matching column of every definition.
void TNRDBaseIndexManager::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  const std::string lower = AnsiLowerCase(fieldName);
  auto renameIn = [&](TNRDIndexDef& def) {
    for (std::int32_t c = 0; c < def.ColumnCount(); ++c)
      if (AnsiLowerCase(def.GetIndexColumn(c).FFieldName) == lower) def.GetIndexColumn(c).FFieldName = newFieldName;
  };
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) renameIn(*FIndexDefs.GetIndexDef(i));
  // Open index objects keep their own copies; they name the same columns.
  for (const auto& index : FOpenIndexList) renameIn(index->FIndexDef);
}

}  // namespace nrd
