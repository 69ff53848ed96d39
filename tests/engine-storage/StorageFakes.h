// Stand-ins for the parts of storage that later layers supply: a database object that counts out
// object IDs, a table object over a record manager that keeps records in a map, and an index that
// records what the index manager asks of it. Physical bitmap positions are the record's PageNo.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/NRDMemory.h"
#include "engine/storage/records/NRDConstraints.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/database/NRDDatabaseData.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/tables/NRDIndexManager.h"
#include "engine/storage/tables/NRDTableData.h"

namespace storagetest {

// Each cursor's table becomes a FakeTable named after the cursor's table name, and object IDs are
// counted out from LastId.
class FakeDatabase : public nrd::TNRDDatabaseData {
 public:
  // Pre-increments, so from the starting value of 100 the first ID handed out is 101, then 102,
  // and so on.
  std::int32_t GetNewObjectId() override { return ++LastId; }
  // Defined after FakeTable below, because it needs that type complete; the caller receives the
  // raw pointer made by new.
  nrd::TNRDTableData* CreateTableData(nrd::TNRDCursor* cursor) override;
  std::int32_t LastId = 100;
};

class FakeRecordManager : public nrd::TNRDBaseRecordManager {
 public:
  // Looks a record up by the record ID's PageNo alone. Only grmCurrent is served: any other mode,
  // or an unknown PageNo, sets grrError and leaves the buffer untouched. A null RecordBuffer still
  // counts as a successful read.
  void GetRecordBuffer(std::int32_t, nrd::TNRDNavigationInfo& nav) override {
    auto it = Records.find(nav.RecordID.PageNo);
    if (nav.GetRecordMode != nrd::grmCurrent || it == Records.end()) {
      nav.GetRecordResult = nrd::grrError;
      return;
    }
    if (nav.RecordBuffer != nullptr) std::memcpy(nav.RecordBuffer, it->second.data(), it->second.size());
    nav.GetRecordResult = nrd::grrOK;
    ++Reads;
  }
  // A second Add with the same id replaces the record, so the count stays the same while
  // FTableState still advances on every call.
  void Add(std::int32_t id, std::vector<std::uint8_t> record) {
    Records[id] = std::move(record);
    FRecordCount = static_cast<std::int64_t>(Records.size());
    ++FTableState;
  }
  std::map<std::int32_t, std::vector<std::uint8_t>> Records;
  int Reads = 0;
};

// Records map to bitmap positions one to one through PageNo, so bitmap number 7 becomes a record
// ID with PageNo 7 and its other fields left at their defaults.
class FakeTable : public nrd::TNRDTableData {
 public:
  explicit FakeTable(nrd::TNRDDatabaseData* db, std::string name = "T") : TNRDTableData(db) {
    FTableName = std::move(name);
    FRecordManager = std::make_unique<FakeRecordManager>();
  }
  // The static cast relies on the constructor having installed a FakeRecordManager in
  // FRecordManager.
  FakeRecordManager& Records() { return static_cast<FakeRecordManager&>(*FRecordManager); }
  std::int64_t RecordIDToBitmapRecNo(const nrd::TNRDPageItemID& id) override { return id.PageNo; }
  nrd::TNRDPageItemID BitmapRecNoToRecordID(std::int64_t bitNo) override {
    nrd::TNRDPageItemID id;
    id.PageNo = static_cast<std::int32_t>(bitNo);
    return id;
  }
  // Leaves the buffer as it is and only notes the field number, so tests can check which BLOB
  // fields were cleared and in what order.
  void ClearBLOBFieldInRecordBuffer(void*, std::int32_t fieldNo) override { ClearedBlobFields.push_back(fieldNo); }
  std::vector<std::int32_t> ClearedBlobFields;
};

inline nrd::TNRDTableData* FakeDatabase::CreateTableData(nrd::TNRDCursor* cursor) {
  return new FakeTable(this, cursor->TableName());
}

// What the stub indexes were asked, shared by every index object of a manager.
struct IndexJournal {
  std::vector<std::string> calls;
  bool canInsert = true;
  bool canUpdate = true;
  // When set, CreateIndex throws error 20999 after the base class has run, so neither the root
  // page nor the create note is set.
  bool failBuild = false;
  // At -1 an insert leaves the root page alone; any value of zero or more becomes the index's root
  // after every insert.
  std::int32_t rootAfterInsert = -1;
};

class StubIndex : public nrd::TNRDIndex {
 public:
  // Keeps a reference, so the journal must outlive every index made from it.
  StubIndex(nrd::TNRDBaseIndexManager* m, IndexJournal& j) : TNRDIndex(m), journal(j) {}
  // Each entry joins the call and the index name, e.g. "insert:PK".
  void Note(const std::string& what) { journal.calls.push_back(what + ":" + FIndexDef.FName); }
  void CreateIndex(nrd::TNRDCursor* cursor, const nrd::TNRDIndexDef& def) override {
    TNRDIndex::CreateIndex(cursor, def);
    if (journal.failBuild) throw nrd::ENRDException(20999, "build failed");
    // Root page is 500 plus the object ID: object 101 gets root 601, so tests can tell indexes
    // apart by root.
    FIndexDef.FRootPageNo = 500 + FIndexDef.FObjectID;
    Note("create");
  }
  void OpenIndex(const nrd::TNRDIndexDef& def) override {
    TNRDIndex::OpenIndex(def);
    Note("open");
  }
  void DropIndex(std::int32_t) override { Note("drop"); }
  void EmptyIndex(std::int32_t) override { Note("empty"); }
  void RebuildTemporaryIndex(nrd::TNRDCursor*) override { Note("rebuild"); }
  void InsertRecord(nrd::TNRDCursor*) override {
    Note("insert");
    if (journal.rootAfterInsert >= 0) FIndexDef.FRootPageNo = journal.rootAfterInsert;
  }
  void DeleteRecord(nrd::TNRDCursor*) override { Note("delete"); }
  void UpdateRecord(nrd::TNRDCursor*, bool before) override { Note(before ? "update-before" : "update-after"); }
  // Notes the call before answering, so a refused insert is still recorded.
  bool CanInsertRecord(std::int32_t, const void*) override {
    Note("can-insert");
    return journal.canInsert;
  }
  bool CanUpdateRecord(std::int32_t, const void*, const void*) override {
    Note("can-update");
    return journal.canUpdate;
  }
  void GetRecordBuffer(std::int32_t, nrd::TNRDNavigationInfo&, nrd::TNRDIndexPositionCache*, std::int32_t) override {
    Note("read");
  }
  void GetClosestRecordBuffer(std::int32_t, nrd::TNRDNavigationInfo&, nrd::TNRDIndexPositionCache*,
                              std::int32_t) override {
    Note("closest");
  }
  std::int32_t GetMaxEntriesPerPage() override { return 10; }
  IndexJournal& journal;
};

// The lambda captures the journal by reference, so every index the manager creates writes to the
// same journal.
inline nrd::TNRDRecordIndexCreator StubCreator(IndexJournal& journal) {
  return [&journal](nrd::TNRDBaseIndexManager& m) { return std::make_unique<StubIndex>(&m, journal); };
}

// A table with the base managers, its fields defined from (name, column type, size) triples.
struct FieldSpec {
  const char* name;
  nrd::TNRDAdvancedFieldType type;
  std::int32_t size;
};

inline void DefineFields(nrd::TNRDFieldDefs& defs, std::initializer_list<FieldSpec> specs) {
  for (const FieldSpec& s : specs) {
    nrd::TNRDFieldDef* f = defs.AddCreated();
    f->FName = s.name;
    // Type and size pass through unchanged; the tests give 0 for integer and BLOB columns and a
    // length such as 20 for strings.
    f->SetFieldDefDataType(s.type, s.size);
  }
}

// A zero-filled engine memory record buffer freed at scope end.
struct RecordBuffer {
  explicit RecordBuffer(std::int32_t size) : p(nrd::NRDAllocMem(size)), size(size) {}
  std::uint8_t* data() const { return p.get(); }
  // Declared before size, matching the order of the constructor's initialiser list.
  nrd::TNRDMemoryPtr p;
  std::int32_t size;
};

}  // namespace storagetest
