// The engine's cursor over a shared table object: one open table of one local session. Table
// operations hold the database object's lock; record and BLOB operations hold the table object's
// lock (the same critical section). Record operations never raise for the expected outcomes:
// they leave a code in FErrorCode (0 success, -1..-13 as ENRDEngineError lists them) and the
// data set raises it. Before a record is changed or deleted it is read again and compared with
// the copy the caller holds, so a change by another session is reported (-4/-5) and a deletion
// by another session too (-6/-7); the caller's buffer keeps the values it had.
//
// Filter, Locate and match conditions are parsed by the expression layer through
// TNRDCursorExpressionFactory, which the SQL layer installs at the engine's start-up
// (engine/sql/NRDEngine.h); should it be missing, they raise 20007.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/database/NRDDatabaseData.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

class TNRDDiskTableData;

// The expression layer's parsers for cursor conditions; registered at the engine's start-up by the
// SQL layer. Reading it sets the start-up off.
class TNRDCursorExpressionFactory {
 public:
  virtual ~TNRDCursorExpressionFactory() = default;
  virtual std::unique_ptr<TNRDExpression> ParseForFilter(TNRDCursor& cursor, const std::string& filterText,
                                                         bool caseInsensitive, bool partialKey) = 0;
  virtual std::unique_ptr<TNRDExpression> ParseForLocate(TNRDCursor& cursor, const std::vector<std::string>& keyFields,
                                                         const std::vector<TVariantValue>& keyValues,
                                                         bool caseInsensitive, bool partialKey) = 0;
  virtual std::unique_ptr<TNRDExpression> ParseForIsAnyRecordMatchCondition(TNRDCursor& cursor,
                                                                            const std::string& fieldName,
                                                                            TNRDDataOperator op,
                                                                            const TNRDVariant& value) = 0;
};
void SetCursorExpressionFactory(TNRDCursorExpressionFactory* factory);
TNRDCursorExpressionFactory* GetCursorExpressionFactory();

class TNRDLocalCursor : public TNRDCursor {
 public:
  TNRDLocalCursor();
  ~TNRDLocalCursor() override;
  const char* ClassName() const override { return "TNRDLocalCursor"; }

  TNRDTableData* TableData() const { return FTableData; }
  TNRDDatabaseData* DatabaseData() const { return FDatabaseData; }
  // Opens over a given table object (used to fill a new index).
  void OpenTable(TNRDTableData* tableData);

  void CreateTable(TNRDFieldDefs& fieldDefs, TNRDIndexDefs& indexDefs, TNRDConstraintDefs& constraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const std::string& newTableName) override;
  void InternalInitFieldDefs() override;
  void OpenTableByFieldDefs(TNRDFieldDefs& fieldDefs, TNRDIndexDefs& indexDefs,
                            TNRDConstraintDefs& constraintDefs) override;
  void CloseTable() override;
  void LockTableData() override;
  void UnlockTableData() override;
  bool LockTable(TNRDLockType lockType, std::int32_t tryCount, std::int32_t delay, bool allowXIRWAfterSIRW) override;
  bool UnlockTable(TNRDLockType lockType, bool ignoreIfNoLock) override;
  void RenameField(const std::string& fieldName, const std::string& newFieldName) override;
  TNRDIndexDefs& GetIndexDefs() override;
  void AddIndex(TNRDIndexDef& indexDef) override;
  void DeleteIndex(const std::string& name) override;
  void DeleteAllIndexes() override;
  std::string FindOrCreateIndex(const std::vector<std::string>& fieldNamesList,
                                const std::vector<std::string>& ascDescList,
                                const std::vector<std::string>& caseSensitivityList, bool& isCreated) override;
  bool IndexExists(const std::vector<std::string>& fieldNamesList, const std::vector<std::string>& ascDescList,
                   const std::vector<std::string>& caseSensitivityList) override;
  void CopyFieldValue(std::int32_t srcFieldNo, bool directAccess, std::int32_t destFieldNo,
                      TNRDCursor& destCursor) override;
  void InternalInitRecord(void* recordBuffer, bool insertMode) override;
  void FreeRecordBuffer(void*& buffer) override;
  std::int64_t GetRecordCount() override;
  TNRDGetRecordResult GetRecordBuffer(TNRDGetRecordMode getRecordMode) override;
  void SetRecNo(std::int64_t value) override;
  std::int64_t GetRecNo() override;
  std::int32_t CompareRecordsOrder(const TNRDPageItemID& recordID1, const TNRDPageItemID& recordID2) override;
  void InternalFirst() override;
  // A filtered view in physical order is found by one search and read in record order; any other
  // is stepped through as the base does. Each record handed over carries its bookmark.
  void ReadViewRecords(void* buffer, const std::function<bool(const TNRDPageItemID&)>& take,
                       const std::function<void(std::int64_t)>& expect = {}) override;
  void InternalLast() override;
  void InternalInsert() override {}
  void InternalEdit() override;
  void InternalCancel(bool toInsert) override;
  void InternalPost(bool toInsert) override;
  void InternalDelete() override;
  bool IsRecordLocked() override;
  void ApplyDistinct(const std::vector<std::string>& fieldNamesList, const std::vector<std::string>& ascDescList,
                     const std::vector<std::string>& caseSensitivityList) override;
  void ActivateFilters(const std::string& filterText, bool caseInsensitive, bool partialKey) override;
  void DeactivateFilters() override;
  bool Locate(const std::vector<std::string>& keyFields, const std::vector<TVariantValue>& keyValues,
              bool caseInsensitive, bool partialKey) override;
  bool FindKey(TNRDSearchCondition searchCondition) override;
  bool IsAnyRecordMatchCondition(const std::string& fieldName, TNRDDataOperator op, const TNRDVariant& value) override;
  TNRDStream* InternalCreateBlobStream(bool toInsert, bool toEdit, std::int32_t fieldNo, TNRDBLOBOpenMode openMode,
                                       bool canDoGetRecordBuffer) override;
  void InternalCloseBLOB(std::int32_t fieldNo) override;
  void ClearBLOBStreams(bool writeOnly) override;
  std::int64_t LastAutoincValue(std::int32_t fieldNo) override;
  // Outside a transaction the records posted until EndBatchUpdate reach the file together at its
  // end; in a database file shared with other sessions the batch holds the table's write lock from
  // here to its end (waited for as a post waits; 20224 when it cannot be had), so that no other
  // session commits to the table in between.
  void BeginBatchUpdate() override;
  // A batch update that fills a table in a file of its own (a table copied into another database
  // file): its changes go to the file in parts as they pile up, as a big transaction's do (the file
  // is held from the start to the end of the batch), and are committed with one sync at
  // EndBatchUpdate; CancelBatchUpdate rolls the file back. Where that cannot be, as BeginBatchUpdate.
  void BeginSpilledBatchUpdate();
  void EndBatchUpdate() override;
  void CancelBatchUpdate() override;
  bool CheckConstraints(bool toInsert) override;

  // ----- posts of a statement that writes many records in a row (TNRDDataSet::TRecordWriter) -----
  // True when a record may be posted without the re-read below: a writable table of a session that
  // shares it with no other process, no query result and no BLOB field. The
  // re-read is there to see a change another session made between reading a record and posting
  // it; a writer that reads and posts under one hold of the table data (LockTableData) leaves no
  // room for one.
  bool AcceptsDirectPost() const;
  // Posts the current record buffer as InternalPost does (the outcome in ErrorCode()), except
  // that an update does not read the stored record again to compare it with EditRecordBuffer().
  // REQUIRES: AcceptsDirectPost(); for an update, the caller read the record into EditRecordBuffer()
  // under the hold of the table data it still keeps.
  void PostDirect(bool toInsert);

  // ----- a whole table's indexes loaded in bulk by a batch that fills the table (TNRDTableTransfer) -----
  // The table object's BeginBulkIndexLoad and EndBulkIndexLoad, through the door of every write.
  bool BeginBulkIndexLoad(std::int64_t expectedRecords);
  void EndBulkIndexLoad(std::int64_t& failedOrdinal);

 private:
  TNRDDatabaseData& SessionDatabase();
  TNRDTableData& Table(int code) const;
  bool IsTemporaryTable() const;
  bool InTransaction() const;
  // The database object or the session is read-only (a file held by another process included).
  bool IsDatabaseReadOnly() const;
  // Raises `code` "Dataset is in read only mode" on a read-only database.
  void CheckWritable(int code) const;
  // The one door of every write of this cursor to its table or its database (posts, deletes,
  // creating, dropping, emptying and renaming tables, fields and indexes, a batch's bulk index
  // load): the database object's lock for the whole write, taken here, and under it the check
  // that no other session connected to that object under this session's ID holds the change set
  // they share (TNRDDatabaseData::ClaimChangeSet): 20239 "Database is within a transaction of
  // another session. Cannot perform operation" while one does, before anything is changed.
  // The steps that change records (PostProper, DeleteProper) take the hold as a parameter, so none
  // runs without the door. A temporary index is the cursor's own scratch, never part of the
  // file's change set: it is made and dropped outside the door (FindOrCreateIndex, DeleteIndex).
  class TWriteHold {
   public:
    TWriteHold(const TWriteHold&) = delete;
    TWriteHold& operator=(const TWriteHold&) = delete;

   private:
    friend class TNRDLocalCursor;
    TWriteHold(TNRDDatabaseData& db, const TNRDBaseSession* session);
    TNRDDatabaseLock FLock;
  };
  // REQUIRES: db is the database object of the table written (or, for a table operation, of the
  // session).
  [[nodiscard]] TWriteHold WriteDoor(TNRDDatabaseData& db) const;
  // The door for a record operation on the open table (10260 "Nil pointer occured" with none).
  [[nodiscard]] TWriteHold RecordWriteDoor() const;
  // Ends the hold on the session's change set that a batch update took, when it took one.
  void ReleaseBatchClaim() noexcept;
  // The record's ID from the bookmark of the current record buffer.
  void TakeBookmarkID();
  // The stored record of CurrentRecordID read into a scratch copy; false when it is gone.
  bool ReadStored(std::vector<std::uint8_t>& copy);
  std::vector<std::string> PhysicalNames(const std::vector<std::string>& names) const;
  void FreeStream(std::size_t i);
  // Writes the content of every stream open for writing into the current record buffer.
  void WriteOpenBLOBStreams();
  TNRDDiskTableData* Disk() const;
  // A disk table of a multi-user session: the only tables with cross-session locks.
  bool MultiUserDisk() const;
  bool LockTableWaiting(TNRDLockType lockType, int attempts, int sleepMS);
  // Ends the hold on the table's write lock that a batch update took, when it took one.
  void ReleaseBatchWriteLock();
  // compareStored: read the stored record again and compare it with EditRecordBuffer() first.
  void PostProper(const TWriteHold& door, bool toInsert, bool compareStored = true);
  void DeleteProper(const TWriteHold& door);

  TNRDTableData* FTableData = nullptr;
  // FTableData as a disk table, or null: asked for on every post and lock, so found once per open.
  TNRDDiskTableData* FDisk = nullptr;
  TNRDDatabaseData* FDatabaseData = nullptr;
  // Opened over a table object someone else holds (a new index being filled): never freed here.
  bool FBorrowedTable = false;
  // The batch update under way holds the table's write lock (ltRW) from its start to its end.
  bool FBatchWriteLock = false;
  // The batch update under way holds its session's change set (in FBatchClaimDatabase).
  TNRDDatabaseData* FBatchClaimDatabase = nullptr;
  std::unique_ptr<TNRDRecordBitmap> FOwnBitmap;
  std::unique_ptr<TNRDExpression> FOwnFilter;
};

}  // namespace nrd
