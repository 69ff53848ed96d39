// The shared database object and the engine-side session base.
//
// TNRDDatabaseData stands for one open database ("MEMORY", "TEMP" or a database file) and is shared
// by every session connected to it. It owns the table data objects of its open tables, hands out
// object IDs (engine), dispatches commit and rollback per session, and holds the one critical
// section that serialises storage work on that database: every table data object's Lock is this
// lock. The lock is re-entrant (std::recursive_mutex): a thread may nest Lock calls, and must call
// Unlock once per Lock.
//
// TNRDBaseSession keeps a session's named objects (sequence values: the last autoincrement value
// the session generated or inserted per field). The database operations are the local session's.
// Named objects belong to one session and are not locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/NRDRuntime.h"

namespace nrd {

class TNRDCursor;
class TNRDDatabaseData;
class TNRDPageManager;
class TNRDTableData;

class TNRDSessionNamedObject {
 public:
  explicit TNRDSessionNamedObject(std::string_view name);
  explicit TNRDSessionNamedObject(std::int32_t objectID) : FObjectID(objectID) {}
  virtual ~TNRDSessionNamedObject() = default;

  std::int32_t FObjectID = -1;
  std::string FName;  // at most 255 bytes
};

class TNRDSessionNamedObjectSequenceValue : public TNRDSessionNamedObject {
 public:
  TNRDSessionNamedObjectSequenceValue(std::int32_t objectID, std::int64_t value)
      : TNRDSessionNamedObject(objectID), FValue(value) {}
  std::int64_t FValue;
};

class TNRDBaseSession {
 public:
  TNRDBaseSession() = default;
  virtual ~TNRDBaseSession() = default;
  TNRDBaseSession(const TNRDBaseSession&) = delete;
  TNRDBaseSession& operator=(const TNRDBaseSession&) = delete;
  virtual const char* ClassName() const { return "TNRDBaseSession"; }

  // Database operations of the local session; the base raises 30339 for each.
  virtual bool GetConnected();
  virtual void SetConnected(bool value);
  virtual bool GetSuppressDBHeaderErrors();
  virtual void SetSuppressDBHeaderErrors(bool value);
  virtual void CreateDatabase();
  virtual void DeleteDatabase();
  virtual void RenameDatabase(const std::string& newDatabaseFileName);
  virtual void GetTablesList(std::vector<std::string>& list);
  virtual bool TableExists(const std::string& tableName);
  // Named objects. SetObject replaces the object with the same ID (or, for ID -1, the same name)
  // and takes ownership of `value`.
  virtual void SetObject(std::unique_ptr<TNRDSessionNamedObject> value);
  virtual TNRDSessionNamedObject* GetObjectByName(std::string_view objectName) const;
  virtual TNRDSessionNamedObject* GetObjectByID(std::int32_t id) const;
  virtual void DeleteObject(std::int32_t id);
  virtual void StartTransaction();
  virtual void Commit(bool doFlushBuffers);
  virtual void Rollback();
  virtual void FlushBuffers();

  std::int32_t ObjectCount() const { return static_cast<std::int32_t>(FSessionNamedObjectList.size()); }

  // What the session is connected to and how; the session component and the engine's start-up set
  // these before connecting.
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::string value) { FDatabaseName = std::move(value); }
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(std::string value) { FDatabaseFileName = std::move(value); }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string value) { FSessionName = std::move(value); }
  // -1 until a database object assigns one.
  std::int32_t SessionID() const { return FSessionID; }
  void SetSessionID(std::int32_t value) { FSessionID = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool value) { FMultiUser = value; }
  std::int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(std::int32_t value) { FMaxSessionCount = value; }
  // The owning session component (components layer); null for a bare storage-level session.
  void* SessionHandle() const { return FSessionHandle; }
  void SetSessionHandle(void* value) { FSessionHandle = value; }
  // Set when opening found the file in need of repair.
  bool RepairNeeded() const { return FRepairNeeded; }
  void SetRepairNeeded(bool value) { FRepairNeeded = value; }
  // Whether a transaction is open: StartTransaction sets it, Commit and Rollback clear it, and the
  // database object clears it when it rolls back a disconnecting session's work. A storage-level
  // caller without a session component (the storage tests, the benchmarks) opens and closes its
  // transactions with SetInTransaction.
  bool InTransaction() const { return FInTransaction; }
  void SetInTransaction(bool value) { FInTransaction = value; }
  // The database object the session is connected to (its ConnectSession sets it, its
  // DisconnectSession clears it); null before. Read only while connected: the engine's stop frees
  // the sessions and database objects without disconnecting them.
  TNRDDatabaseData* ConnectedDatabase() const { return FConnectedDatabase; }
  void SetConnectedDatabase(TNRDDatabaseData* value) { FConnectedDatabase = value; }
  // True when another session of the database holds the change set this session's ID shares with
  // it (TNRDDatabaseData::ClaimChangeSet): what this session does then neither commits nor cancels
  // the pages of that ID.
  bool ChangeSetHeldByAnother() const;

 protected:
  [[noreturn]] void NotOverridden(const char* method) const;

 private:
  std::string FDatabaseName;
  std::string FDatabaseFileName;
  std::int32_t FSessionID = -1;
  bool FInTransaction = false;
  TNRDDatabaseData* FConnectedDatabase = nullptr;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FInMemory = false;
  void* FSessionHandle = nullptr;  // the owning session component (components layer)
  std::int32_t FMaxSessionCount = 0;
  bool FRepairNeeded = false;
  bool FMultiUser = false;
  std::string FSessionName;
  std::vector<std::unique_ptr<TNRDSessionNamedObject>> FSessionNamedObjectList;
};

class TNRDDatabaseData {
 public:
  TNRDDatabaseData();
  // Frees every table data object; does not free the page manager (the engine's).
  virtual ~TNRDDatabaseData();
  TNRDDatabaseData(const TNRDDatabaseData&) = delete;
  TNRDDatabaseData& operator=(const TNRDDatabaseData&) = delete;
  virtual const char* ClassName() const { return "TNRDDatabaseData"; }

  void Lock() {
    FCSect.lock();
    ++FLockDepth;
  }
  void Unlock() {
    if (--FLockDepth == 0) LockLetGo();
    FCSect.unlock();
  }
  TCriticalSection& CriticalSection() { return FCSect; }

  // Slots in order. The session ID given by ConnectSession is 0; engines with several sessions
  // assign their own.
  virtual void ConnectSession(TNRDBaseSession* session);
  virtual void DisconnectSession(TNRDBaseSession* session);
  // Deletes this object when no session is connected; true when it did (the caller drops its pointer).
  virtual bool FreeIfNoSessionsConnected();
  virtual void GetTablesList(std::vector<std::string>& list);
  virtual void CreateDatabase() {}
  virtual TNRDTableData* CreateTableData(TNRDCursor* cursor);  // engine; base raises 30339
  virtual TNRDTableData* FindTableData(TNRDCursor* cursor);
  virtual TNRDTableData* FindOrCreateTableData(TNRDCursor* cursor);
  virtual std::int32_t GetNewObjectId();  // engine; base raises 30339
  virtual void Commit(std::int32_t sessionID, bool doFlushBuffers);
  virtual void Rollback(std::int32_t sessionID);
  virtual void FlushBuffers() {}
  // A change of a table's structure made of several steps, each committed as usual, that every
  // other opener and a process killed in the middle see whole or not at all: between the two calls
  // the steps of `sessionID` and of the structure session form one change set, and no other
  // opener reads or changes the table list meanwhile. EndStructureChange(false) undoes every step
  // in the database. True when the database does so (a database file); memory and temporary
  // databases return false and do nothing.
  virtual bool BeginStructureChange(std::int32_t /*sessionID*/) { return false; }
  virtual void EndStructureChange(bool /*commit*/) {}

  // Sessions connected under the same session ID (every session of the memory and temporary
  // databases and of a file opened single-user) share that ID's change set in the page manager:
  // the commit or rollback of one would take the other's changes with it. So the change set of an
  // ID is held by one session at a time, from the start of its transaction, or of a write that
  // lets this lock go between its steps (a batch update, a restructure), to its end. Meanwhile
  // another session of that ID that starts a transaction or writes is refused with 20239, and what
  // it does without writing (a temporary index) neither commits nor cancels the holder's pages.
  // Claims of one session nest: each ClaimChangeSet is ended by one ReleaseChangeSet, and a
  // session that disconnects lets go of all of its claims.
  void ClaimChangeSet(const TNRDBaseSession& session);
  void ReleaseChangeSet(const TNRDBaseSession& session) noexcept;
  bool ChangeSetHeldByAnother(const TNRDBaseSession& session);
  // 20239 when another session holds the change set of the session's ID. A writer calls it under
  // this object's lock, so that no claim comes between the check and its write.
  void CheckChangeSetFree(const TNRDBaseSession& session);

  // True when GetTablesList holds the name (compared without regard to case).
  bool TableExists(std::string_view tableName);
  // The first table data object of that name (case-insensitive), or null.
  TNRDTableData* FindTableDataByName(std::string_view tableName);

  // Called by TNRDTableData's constructor and destructor.
  void AddTableData(TNRDTableData* tableData);
  void RemoveTableData(TNRDTableData* tableData);

  const std::vector<TNRDBaseSession*>& Sessions() const { return FSessionList; }
  const std::vector<TNRDTableData*>& Tables() const { return FTableDataList; }

  std::string FDatabaseName;
  TNRDPageManager* FPageManager = nullptr;  // the engine's, not owned here
  bool FReadOnly = false;
  std::int32_t FTryCount = 20;
  std::int32_t FDelayMS = 50;
  bool FMultiUser = false;
  std::string FSessionName;

 protected:
  [[noreturn]] void NotOverridden(const char* method) const;
  // Called as the outermost Unlock lets the lock go (still inside it); never raises.
  virtual void LockLetGo() noexcept {}

 private:
  TCriticalSection FCSect;
  std::int32_t FLockDepth = 0;  // changed only under FCSect
  std::vector<TNRDBaseSession*> FSessionList;   // not owned
  std::vector<TNRDTableData*> FTableDataList;   // owned (each removes itself when freed)
  struct TChangeSetHold {
    const TNRDBaseSession* Session = nullptr;
    std::int32_t Depth = 0;
  };
  std::map<std::int32_t, TChangeSetHold> FChangeSetHolds;  // by session ID; under FCSect
  bool FDestroying = false;
};

// Holds the change set of a session for a scope (ClaimChangeSet, then ReleaseChangeSet).
class TNRDChangeSetClaim {
 public:
  TNRDChangeSetClaim(TNRDDatabaseData& db, const TNRDBaseSession& session) : db_(db), session_(session) {
    db_.ClaimChangeSet(session_);
  }
  ~TNRDChangeSetClaim() { db_.ReleaseChangeSet(session_); }
  TNRDChangeSetClaim(const TNRDChangeSetClaim&) = delete;
  TNRDChangeSetClaim& operator=(const TNRDChangeSetClaim&) = delete;

 private:
  TNRDDatabaseData& db_;
  const TNRDBaseSession& session_;
};

// Holds the database lock for a scope.
class TNRDDatabaseLock {
 public:
  explicit TNRDDatabaseLock(TNRDDatabaseData& db) : db_(db) { db_.Lock(); }
  ~TNRDDatabaseLock() { db_.Unlock(); }
  TNRDDatabaseLock(const TNRDDatabaseLock&) = delete;
  TNRDDatabaseLock& operator=(const TNRDDatabaseLock&) = delete;

 private:
  TNRDDatabaseData& db_;
};

}  // namespace nrd
