// The table component: the data set over one stored table. It makes the local cursor for its
// TableName, chooses the active index by name or by field list, searches by key, applies key
// ranges and follows a master data set, and creates, deletes, empties and renames tables and
// indexes. Moving records (import, export, copy, batch move, restructure) lives in
// NRDTableTransfer.cpp and the SQL script export in NRDExportToSQL.cpp, both members of this class.
//
// Key buffers: six record buffers of the cursor's key size (lookup key, range start, range end,
// current range start, current range end, saved key); behind the fields each holds, at the
// cursor's key offset, a has-key byte, an exclusive byte and a 32-bit field count (0: all columns
// of the index). Key values are written through the fields while the table is in the set-key
// state (SetKey, SetRangeStart, SetRangeEnd and their Edit forms).
//
// Definitions: the extended field and index definitions (AdvFieldDefs, AdvIndexDefs) are read from
// the table on open; RestructureFieldDefs and RestructureIndexDefs start as copies of them, are
// kept after closing, and are what CopyTable and RestructureTable apply.
//
// Misuse raises EDatabaseError with the component's name; engine failures ENRDException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/NRDAdvDefs.h"
#include "engine/components/NRDDataSet.h"
#include "engine/components/NRDDatabase.h"

namespace platform {
class TEngineWaitForm;
}

namespace nrd {

class TNRDLocalCursor;

// What ExportToSQL writes.
class TNRDExportToSqlOptions {
 public:
  bool Structure = true;
  bool AddDropTable = true;
  bool BlobSettings = false;
  bool Data = false;
  bool FieldNamesInInserts = false;
  void Assign(const TNRDExportToSqlOptions& source) { *this = source; }
};

class TNRDTable : public TNRDDataSet {
 public:
  explicit TNRDTable(TComponent* owner = nullptr);
  ~TNRDTable() override;

  // ----- properties -----
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& value);  // refused while open
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value);  // true also sets DatabaseName "TEMP"
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool value) { FDisableTempFiles = value; }
  // The active index by name; reads empty when a field list was set.
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& value);
  // The active index by its fields (';'-separated); reads empty when a name was set.
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& value);
  // The table exists in its database; any error gives false.
  bool Exists();

  TNRDAdvFieldDefs& AdvFieldDefs() { return FAdvFieldDefs; }
  TNRDAdvIndexDefs& AdvIndexDefs() { return FAdvIndexDefs; }
  TNRDAdvFieldDefs& RestructureFieldDefs() { return FRestructureFieldDefs; }
  TNRDAdvIndexDefs& RestructureIndexDefs() { return FRestructureIndexDefs; }
  // Reads the field and index definitions of the stored table (through a scratch cursor when
  // closed) into FieldDefs, IndexDefs and the extended and restructure definitions.
  void UpdateFieldDefs();
  void UpdateIndexDefs();

  // ----- index fields -----
  TField& GetIndexField(std::int32_t index);
  void SetIndexField(std::int32_t index, const TVariantValue& value);

  // ----- keys and ranges -----
  void SetKey();
  void EditKey();
  void SetRangeStart();
  void EditRangeStart();
  void SetRangeEnd();
  void EditRangeEnd();
  // Only in the set-key state ("Dataset not in edit or insert mode" outside it).
  bool KeyExclusive() const;
  void SetKeyExclusive(bool value);
  std::int32_t KeyFieldCount() const;
  void SetKeyFieldCount(std::int32_t value);
  // Ends key editing: keeps the typed key (post) or puts the saved one back (cancel).
  void PostKey();
  void CancelKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<TVariantValue>& keyValues);
  void FindNearest(const std::vector<TVariantValue>& keyValues);
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<TVariantValue>& startValues, const std::vector<TVariantValue>& endValues);

  // ----- structure -----
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& newTableName);
  void RenameField(const std::string& fieldName, const std::string& newFieldName);
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                const std::string& descFields = "", const std::string& caseInsFields = "");
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  std::string FindOrCreateIndex(const std::vector<std::string>& fieldNamesList,
                                const std::vector<std::string>& ascDescList,
                                const std::vector<std::string>& caseSensitivityList, bool& isCreated);
  bool IndexExists(const std::vector<std::string>& fieldNamesList, const std::vector<std::string>& ascDescList,
                   const std::vector<std::string>& caseSensitivityList);
  bool IsRecordLocked();
  std::int64_t LastAutoincValue(std::int32_t fieldIndex);
  // Opens the cursor once in repair mode (the engine mends what it must while opening).
  void RepairOpen();

  // ----- moving records (NRDTableTransfer.cpp) -----
  bool ImportTable(TDataSet& sourceTable, std::string& log, const TIndexDefs* indexDefs = nullptr);
  bool ImportTable(TDataSet& sourceTable);
  // createTable must create the destination table.
  bool ExportTable(TDataSet& destinationTable, const std::function<void()>& createTable, std::string& log);
  bool ExportTable(TDataSet& destinationTable, const std::function<void()>& createTable);
  bool CopyTable(const std::string& newTableName, std::string& log, bool& continue_,
                 const std::string& destDatabaseFileName, const std::string& destDatabasePassword, bool ignoreErrors,
                 bool overwriteExistingTable, bool copyIndexes, std::int32_t minProgress, std::int32_t maxProgress);
  bool CopyTable(const std::string& newTableName, const std::string& destDatabaseFileName = "",
                 const std::string& destDatabasePassword = "");
  void BatchMove(TNRDDataSet& sourceTableOrQuery, TNRDBatchMoveType moveType,
                 const std::string& dstTableIndexNameToIdentifyEqualRecords = "");
  // Applies the restructure field and index definitions: the table is renamed to a temporary name
  // (RestructureTemporaryName), a table of the new structure made under its name, the records copied
  // and the renamed table deleted. In a database file these steps are one change set: every other
  // opener sees the old table or the new, never a half, and a process killed in the middle leaves
  // the old table (the next opener rolls the steps back); any failure rolls them all back. The table
  // list and the file's header stay locked meanwhile, so other processes wait (or get the lock's
  // error); one that has the table open makes the restructure fail with its lock error. 20180 in
  // a transaction.
  bool RestructureTable(std::string& log);
  bool RestructureTable();

  // ----- SQL script (NRDExportToSQL.cpp) -----
  TNRDExportToSqlOptions& ExportToSqlOptions() { return FExportToSqlOptions; }
  void ExportToSQL(TNRDStream& stream);
  // Written beside the file and renamed over it; 20331 when the file is an open database (this
  // table's or any other, by whatever path reaches it), which is left as it is.
  void ExportToSQL(const std::string& fileName);
  std::string ExportToSQL();

  // ----- events -----
  TNRDNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeExport, AfterExport, BeforeRestructure,
      AfterRestructure, BeforeBatchMove, AfterBatchMove;
  TNRDProgressEvent OnCopyProgress, OnImportProgress, OnExportProgress, OnRestructureProgress, OnBatchMoveProgress;

  void MasterChanged() override;
  // Without DetailFields: the leading fields of the current index, as many as the master fields
  // (the fields the link's range is set on).
  std::vector<TField*> MasterLinkedFields() override;
  void GetFieldValue(const TField& field, TNRDVariant& value) const override;
  bool FieldIsNull(const TField& field) const override;
  void SetFieldValue(TField& field, TNRDVariant& value) override;

 protected:
  std::unique_ptr<TNRDCursor> CreateHandle() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  // The master link's range needs the fields, so it is set once they exist.
  void OnFieldsCreated() override;

 private:
  friend struct TNRDTableTransfer;
  enum KeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave, kiCount };
  // A local cursor over this table, bound to the database's engine session; opened when asked.
  std::unique_ptr<TNRDLocalCursor> MakeLocalCursor(bool open);
  // Runs `work` with a cursor: the open one, or a scratch one (DB flag `flag`) freed afterwards.
  void WithCursor(int flag, bool needOpen, const std::function<void(TNRDCursor&)>& work);
  void CheckNotInTransaction(const char* operation, int code);
  std::string ResolveIndexName();
  void ReadIndexDefs(TNRDCursor& cursor);
  void ReadFieldDefs(TNRDCursor& cursor);
  // Definitions for CreateTable: engine field, index and constraint definitions.
  void PrepareCreateDefs(TNRDFieldDefs& fields, TNRDIndexDefs& indexes, TNRDConstraintDefs& constraints);
  void* KeyBuffer(KeyIndex i) const { return FKeyBuffers[i]; }
  std::uint8_t* KeyHeader(void* buffer) const;
  void BeginKeyEdit(KeyIndex i, bool clear);
  void SetKeyFields(KeyIndex i, const std::vector<TVariantValue>& values);
  bool SetCursorRange();
  bool ResetCursorRange();
  void SetLinkRange();
  bool ResyncUnderSharedLock(bool moveFirst);
  void FreeKeyBuffers();
  void ActivateIndex();
  void ChangeIndex(const std::string& name, bool fieldsIndex);
  // The default progress handlers: a wait form unless the database is silent or the table temporary.
  struct WaitHandlers {
    TNRDNotifyEvent before, after;
    TNRDProgressEvent progress;
  };
  WaitHandlers DefaultWait(const char* text, const TNRDNotifyEvent& before, const TNRDProgressEvent& progress,
                           const TNRDNotifyEvent& after);

  std::string FTableName;
  bool FExclusive = false;
  bool FTemporary = false;
  std::string FIndexName;
  bool FFieldsIndex = false;
  bool FDisableTempFiles = false;
  bool FIsRepairing = false;
  bool FIndexDefsUpToDate = false;
  TNRDAdvFieldDefs FAdvFieldDefs;
  TNRDAdvIndexDefs FAdvIndexDefs{this};
  TNRDAdvFieldDefs FRestructureFieldDefs;
  TNRDAdvIndexDefs FRestructureIndexDefs{this};
  void* FKeyBuffers[kiCount] = {};
  void* FKeyBuffer = nullptr;  // the one being edited
  bool FKeyModified = false;
  TNRDExportToSqlOptions FExportToSqlOptions;
  std::unique_ptr<platform::TEngineWaitForm> frmWait;
};

// Tables that SQL statements read or wrote on one database component, kept open between
// statements: the next statement on the same table takes the open component instead of opening
// the table again (metadata, managers, lock files, field lists), which is most of the fixed cost
// of a short statement.
//
// A table is kept only where nothing else can change it unseen: a disk database, writable, a
// database component of the program's own (not a temporary one made for a query) that keeps its
// connection. Every session of this process shares the table's data, so their commits and
// rollbacks are seen by a kept table as by any open one. In single-user mode no other process can
// write the file. In multi-user mode a table is kept only while the component's transaction is
// open: an open table follows other processes' commits through the table state (as any open table
// of a multi-user database does), and the end of the transaction closes what is kept, so that an
// idle component holds no table open that another process may need to itself (a script's
// statements in one transaction open the table once; autocommit statements open it each time). A
// kept table's cursor is idle (TNRDCursor::SetIdleRelease): whoever needs the table to himself or
// changes its definition (exclusive open, DROP, ALTER, RENAME, TRUNCATE, an index added or
// dropped, from any session) closes it first. Closing the database closes them all.
//
// Tables come back in browse state without filter, range, index or projection of their own; any
// other table given back is closed instead. One table per name is kept. A kept table is not among
// the database's data sets (DataSetCount) until it is taken again.
// Not thread-safe: belongs to its database component.
class TNRDIdleTables {
 public:
  explicit TNRDIdleTables(TNRDDatabase& database) : FDatabase(database) {}
  ~TNRDIdleTables();
  TNRDIdleTables(const TNRDIdleTables&) = delete;
  TNRDIdleTables& operator=(const TNRDIdleTables&) = delete;

  // The open table kept under `tableName` (case-insensitive), taken out of the cache; null when
  // none is kept.
  std::unique_ptr<TNRDTable> Take(const std::string& tableName);
  // Keeps `table` open for the next statement when the database and the table allow it (see
  // above); otherwise closes and frees it. Never throws.
  void Give(std::unique_ptr<TNRDTable> table);
  // Closes and frees every kept table.
  void Clear();
  std::size_t Count() const { return FEntries.size(); }
  // While refused (the database closing), Give closes what it gets.
  void SetRefused(bool value) { FRefused = value; }

 private:
  struct Entry {
    std::uint64_t Id;
    std::string Key;
    std::unique_ptr<TNRDTable> Table;
  };
  bool MayKeep(TNRDTable& table) const;
  // Takes the entry out and frees its table (the cursor's idle release).
  void Release(std::uint64_t id);
  static void Discard(std::unique_ptr<TNRDTable> table) noexcept;

  TNRDDatabase& FDatabase;
  std::vector<Entry> FEntries;
  std::uint64_t FNextId = 1;
  bool FRefused = false;
};

// The temporary name a restructure gives the table while it runs: "OLD_" + the table's name + "_" +
// a new GUID's text. True when `tableName` has that form, with the table's own name in `ownName`: a
// table of such a name is left from a restructure that never finished (one made before the steps
// were held together as one change set, or by a program that does not).
std::string RestructureTemporaryName(const std::string& tableName);
bool IsRestructureTemporaryName(const std::string& tableName, std::string* ownName = nullptr);

}  // namespace nrd
