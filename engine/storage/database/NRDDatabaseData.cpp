// Database data base and engine-side sessions.
#include "engine/storage/database/NRDDatabaseData.h"

#include <algorithm>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/records/NRDMetadata.h"
#include "engine/storage/file/NRDPageManager.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

namespace {
// Raises error 30339 naming the method and the class; being noreturn, it lets the stubs below that
// return a value end without a return statement.
[[noreturn]] void RaiseNotOverridden(const char* method, const char* className) {
  throw ENRDException(30339, "The method '%s' not overrided in class '%s'",
                      {std::string(method), std::string(className)});
}
}  // namespace

// ----- named objects and sessions ----------------------------------------------------------------
TNRDSessionNamedObject::TNRDSessionNamedObject(std::string_view name) : FName(CutShortName(name)) {}

// Each base session stub below passes its own name here, so a session class that does not override
// one gets error 30339 naming the method and its runtime ClassName().
void TNRDBaseSession::NotOverridden(const char* method) const { RaiseNotOverridden(method, ClassName()); }

bool TNRDBaseSession::GetConnected() { NotOverridden("GetConnected"); }
void TNRDBaseSession::SetConnected(bool) { NotOverridden("SetConnected"); }
bool TNRDBaseSession::GetSuppressDBHeaderErrors() { NotOverridden("GetSuppressDBHeaderErrors"); }
void TNRDBaseSession::SetSuppressDBHeaderErrors(bool) { NotOverridden("SetSuppressDBHeaderErrors"); }
void TNRDBaseSession::CreateDatabase() { NotOverridden("CreateDatabase"); }
void TNRDBaseSession::DeleteDatabase() { NotOverridden("DeleteDatabase"); }
void TNRDBaseSession::RenameDatabase(const std::string&) { NotOverridden("RenameDatabase"); }
void TNRDBaseSession::GetTablesList(std::vector<std::string>&) { NotOverridden("GetTablesList"); }
bool TNRDBaseSession::TableExists(const std::string&) { NotOverridden("TableExists"); }
void TNRDBaseSession::StartTransaction() { NotOverridden("StartTransaction"); }
void TNRDBaseSession::Commit(bool) { NotOverridden("Commit"); }
void TNRDBaseSession::Rollback() { NotOverridden("Rollback"); }
void TNRDBaseSession::FlushBuffers() { NotOverridden("FlushBuffers"); }

// False when the session is not connected; otherwise the database checks whether the hold recorded
// under this session's ID belongs to a different session object.
bool TNRDBaseSession::ChangeSetHeldByAnother() const {
  return FConnectedDatabase != nullptr && FConnectedDatabase->ChangeSetHeldByAnother(*this);
}

// A null value is ignored. An existing object is replaced: matched by ID when the new one has an
// ID other than -1, else by name without regard to case. Erasing its unique_ptr destroys the old
// object, and the new one goes to the end of the list.
void TNRDBaseSession::SetObject(std::unique_ptr<TNRDSessionNamedObject> value) {
  if (!value) return;
  TNRDSessionNamedObject* old =
      value->FObjectID != -1 ? GetObjectByID(value->FObjectID) : GetObjectByName(value->FName);
  if (old != nullptr) {
    auto it = std::find_if(FSessionNamedObjectList.begin(), FSessionNamedObjectList.end(),
                           [old](const auto& p) { return p.get() == old; });
    FSessionNamedObjectList.erase(it);
  }
  FSessionNamedObjectList.push_back(std::move(value));
}

// Both sides are upper-cased before comparing, so "Foo" and "FOO" match; the first match in list
// order wins.
TNRDSessionNamedObject* TNRDBaseSession::GetObjectByName(std::string_view objectName) const {
  const std::string upper = AnsiUpperCase(objectName);
  for (const auto& o : FSessionNamedObjectList)
    if (AnsiUpperCase(o->FName) == upper) return o.get();
  return nullptr;
}

// Returns a pointer still owned by the list; it stays valid only until the object is replaced or
// deleted.
TNRDSessionNamedObject* TNRDBaseSession::GetObjectByID(std::int32_t id) const {
  for (const auto& o : FSessionNamedObjectList)
    if (o->FObjectID == id) return o.get();
  return nullptr;
}

// Only the first object with this ID is removed and destroyed; an unknown ID changes nothing.
void TNRDBaseSession::DeleteObject(std::int32_t id) {
  auto it = std::find_if(FSessionNamedObjectList.begin(), FSessionNamedObjectList.end(),
                         [id](const auto& p) { return p->FObjectID == id; });
  if (it != FSessionNamedObjectList.end()) FSessionNamedObjectList.erase(it);
}

// ----- database data ---------------------------------------------------------------------------------
TNRDDatabaseData::TNRDDatabaseData() = default;

TNRDDatabaseData::~TNRDDatabaseData() {
  FDestroying = true;
  // Each table data object leaves the list as it is freed.
  while (!FTableDataList.empty()) delete FTableDataList.back();
}

void TNRDDatabaseData::NotOverridden(const char* method) const { RaiseNotOverridden(method, ClassName()); }

// Under the database lock the session is listed, given session ID 0 and linked back to this
// database.
void TNRDDatabaseData::ConnectSession(TNRDBaseSession* session) {
  TNRDDatabaseLock lock(*this);
  FSessionList.push_back(session);
  session->SetSessionID(0);
  session->SetConnectedDatabase(this);
}

// Drops every list entry for the session and every change set hold it owns, then clears its
// database link only if that link points here.
void TNRDDatabaseData::DisconnectSession(TNRDBaseSession* session) {
  TNRDDatabaseLock lock(*this);
  FSessionList.erase(std::remove(FSessionList.begin(), FSessionList.end(), session), FSessionList.end());
  std::erase_if(FChangeSetHolds, [session](const auto& hold) { return hold.second.Session == session; });
  if (session->ConnectedDatabase() == this) session->SetConnectedDatabase(nullptr);
}

// Raises 20239 when another session holds the change set under this session's ID. Otherwise claims
// nest: two claims leave Depth at 2, and two releases are needed to free the hold.
void TNRDDatabaseData::ClaimChangeSet(const TNRDBaseSession& session) {
  TNRDDatabaseLock lock(*this);
  CheckChangeSetFree(session);
  TChangeSetHold& hold = FChangeSetHolds[session.SessionID()];
  hold.Session = &session;
  ++hold.Depth;
}

// Releasing a hold that does not exist or belongs to another session is silently ignored. When
// Depth reaches 0 or below, the hold is erased.
void TNRDDatabaseData::ReleaseChangeSet(const TNRDBaseSession& session) noexcept {
  TNRDDatabaseLock lock(*this);
  const auto it = FChangeSetHolds.find(session.SessionID());
  if (it == FChangeSetHolds.end() || it->second.Session != &session) return;
  if (--it->second.Depth <= 0) FChangeSetHolds.erase(it);
}

bool TNRDDatabaseData::ChangeSetHeldByAnother(const TNRDBaseSession& session) {
  TNRDDatabaseLock lock(*this);
  const auto it = FChangeSetHolds.find(session.SessionID());
  return it != FChangeSetHolds.end() && it->second.Session != &session;
}

void TNRDDatabaseData::CheckChangeSetFree(const TNRDBaseSession& session) {
  if (ChangeSetHeldByAnother(session))
    throw ENRDException(20239, "Database is within a transaction of another session. Cannot perform operation");
}

// The lock's scope closes before `delete this`, so no lock object outlives the data it guards.
// After a true result the caller must not touch this object again.
bool TNRDDatabaseData::FreeIfNoSessionsConnected() {
  {
    TNRDDatabaseLock lock(*this);
    if (!FSessionList.empty()) return false;
  }
  delete this;
  return true;
}

// Appends to the caller's list without clearing it first.
void TNRDDatabaseData::GetTablesList(std::vector<std::string>& list) {
  TNRDDatabaseLock lock(*this);
  for (TNRDTableData* t : FTableDataList) list.push_back(t->FTableName);
}

// Collects the names into a fresh list and compares each with SameName.
bool TNRDDatabaseData::TableExists(std::string_view tableName) {
  TNRDDatabaseLock lock(*this);
  std::vector<std::string> list;
  GetTablesList(list);
  return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return SameName(n, tableName); });
}

// Derived database classes must supply table creation and object IDs; the base versions raise
// 30339.
TNRDTableData* TNRDDatabaseData::CreateTableData(TNRDCursor*) { NotOverridden("CreateTableData"); }
std::int32_t TNRDDatabaseData::GetNewObjectId() { NotOverridden("GetNewObjectId"); }

// Names are compared upper-cased, as session objects are.
TNRDTableData* TNRDDatabaseData::FindTableDataByName(std::string_view tableName) {
  TNRDDatabaseLock lock(*this);
  const std::string upper = AnsiUpperCase(tableName);
  for (TNRDTableData* t : FTableDataList)
    if (AnsiUpperCase(t->FTableName) == upper) return t;
  return nullptr;
}

TNRDTableData* TNRDDatabaseData::FindTableData(TNRDCursor* cursor) { return FindTableDataByName(cursor->TableName()); }

// The lookup and the creation run under one hold of the database lock.
TNRDTableData* TNRDDatabaseData::FindOrCreateTableData(TNRDCursor* cursor) {
  TNRDDatabaseLock lock(*this);
  TNRDTableData* t = FindTableData(cursor);
  return t != nullptr ? t : CreateTableData(cursor);
}

// doFlushBuffers is not used. Commit only applies this session's page manager changes, and does
// nothing without a page manager.
void TNRDDatabaseData::Commit(std::int32_t sessionID, bool doFlushBuffers) {
  (void)doFlushBuffers;
  TNRDDatabaseLock lock(*this);
  if (FPageManager != nullptr) FPageManager->ApplyChanges(sessionID);
}

// Page changes are cancelled first; then every table rolls back its own session state.
void TNRDDatabaseData::Rollback(std::int32_t sessionID) {
  TNRDDatabaseLock lock(*this);
  if (FPageManager != nullptr) FPageManager->CancelChanges(sessionID);
  // A table's rollback may not add or remove tables; walk a copy all the same.
  const std::vector<TNRDTableData*> tables = FTableDataList;
  for (TNRDTableData* t : tables) t->Rollback(sessionID);
}

void TNRDDatabaseData::AddTableData(TNRDTableData* tableData) {
  TNRDDatabaseLock lock(*this);
  FTableDataList.push_back(tableData);
}

// Removes every occurrence of the pointer but does not free the table data.
void TNRDDatabaseData::RemoveTableData(TNRDTableData* tableData) {
  TNRDDatabaseLock lock(*this);
  FTableDataList.erase(std::remove(FTableDataList.begin(), FTableDataList.end(), tableData), FTableDataList.end());
}

}  // namespace nrd
