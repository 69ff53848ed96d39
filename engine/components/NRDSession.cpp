// Process-wide engine objects, session components and the local session.
#include "engine/components/NRDSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "engine/components/NRDDataSet.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDNamedList.h"
#include "engine/foundation/NRDText.h"
#include "engine/storage/btree/NRDBTreeRecordIndex.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "engine/storage/database/NRDMemoryEngine.h"
#include "engine/storage/database/NRDTempEngine.h"
#include "platform/NativeFile.h"

namespace nrd {

namespace {

// The process-wide objects. One owner each: the list owns the database objects, the session list
// the sessions the engine made, each session its session handle (the default session's is the
// global one, only pointed at here). A process that ends without the last stop call has them
// freed once, by the same stop, when these globals go at exit.
struct EngineGlobals {
  // Holds the engine's shared state. startCount counts StartEngineObjects calls that have no
  // matching stop yet; only the call that raises it from 0 builds the objects, and only the stop
  // that brings it back to 0 frees them.
  EngineGlobals() = default;
  ~EngineGlobals();
  EngineGlobals(const EngineGlobals&) = delete;
  EngineGlobals& operator=(const EngineGlobals&) = delete;
  std::int32_t startCount = 0;
  std::unique_ptr<TNRDDatabaseDataList> databases;
  // These point into the databases list, which owns and deletes them. TEMP stays null when the
  // registered maker returns null.
  TNRDDatabaseData* memory = nullptr;
  TNRDDatabaseData* temporary = nullptr;
  std::unique_ptr<TNRDSessionList> sessions;
  TNRDSession* defaultSession = nullptr;
  // The manager of the session that last activated, locked or handed out its handle. Sessions fall
  // back to the default session's handle when they deactivate.
  TNRDSessionComponentManager* current = nullptr;
  TNRDSessionComponentManager* globalManager = nullptr;  // the default session's own
  // True only while the default session is active. CurrentSessionComponentManager raises 20007
  // while it is false.
  bool initialized = false;
  // Read only by StartEngineObjects when the count rises from 0, so a maker registered later takes
  // effect at the next full start.
  TNRDTempDatabaseMaker tempMaker;
  TNRDDiskDatabaseMaker diskMaker;
  // Null means the native file system; EngineFileSystem falls back to it.
  platform::FileSystem* fileSystem = nullptr;
};

// Serializes start and stop so the count and the objects change together.
std::mutex& StartupLock() {
  static std::mutex m;
  return m;
}

EngineGlobals& G() {
  // The locks are made before the globals, so that they are destroyed after them: the stop at exit
  // takes them.
  StartupLock();
  SessionListLock();
  static EngineGlobals g;
  return g;
}

// Closes every data set, or bare cursor, open on a table of `db` for `session` (every session when
// null), before what they point at goes away. A data set that fails to close still loses its table.
void CloseCursorsOf(TNRDDatabaseData& db, const TNRDBaseSession* session) {
  // Each pass finds one matching cursor and then rescans every table from the start, because
  // closing it edits the cursor lists being walked. The loop ends only when a full scan finds no
  // match.
  for (;;) {
    TNRDCursor* open = nullptr;
    for (TNRDTableData* t : db.Tables()) {
      for (TNRDCursor* c : t->Cursors())
        if (c != nullptr && (session == nullptr || c->Session() == session)) {
          open = c;
          break;
        }
      if (open != nullptr) break;
    }
    if (open == nullptr) return;
    bool stillOpen = true;
    // A cursor with an owning data set is closed through that data set. Errors are swallowed so
    // the remaining cursors still close, and a fresh scan then checks whether the cursor really
    // left every list.
    if (open->OwnerDataSet() != nullptr) {
      try {
        static_cast<TNRDDataSet*>(open->OwnerDataSet())->Close();
      } catch (...) {
      }
      stillOpen = false;
      for (TNRDTableData* t : db.Tables())
        for (TNRDCursor* c : t->Cursors()) stillOpen = stillOpen || c == open;
    }
    // This covers a bare cursor, or one whose data set kept it after Close. Its table is closed
    // directly.
    if (stillOpen) {
      try {
        open->CloseTable();
      } catch (...) {
      }
      // A cursor its table does not let go is dropped from the list by hand, or this never ends.
      for (TNRDTableData* t : db.Tables()) {
        // Cursors() exposes a const list, so the cast edits the table's list in place.
        auto& list = const_cast<std::vector<TNRDCursor*>&>(t->Cursors());
        list.erase(std::remove(list.begin(), list.end(), open), list.end());
      }
    }
  }
}

}  // namespace

// The lock is recursive because SetActive takes it and Activate can call the default session's
// SetActive again. LockSession also holds it across later calls on the same thread.
std::recursive_mutex& SessionListLock() {
  static std::recursive_mutex m;
  return m;
}

// ----- shared database objects ------------------------------------------------------------------------------

TNRDDatabaseDataList::~TNRDDatabaseDataList() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Each item is taken off the list before it is deleted, so the list never holds a pointer to an
  // object being freed.
  while (!FItems.empty()) {
    TNRDDatabaseData* d = FItems.front();
    FItems.erase(FItems.begin());
    delete d;
  }
}

void TNRDDatabaseDataList::Add(TNRDDatabaseData* data) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FItems.push_back(data);
}

void TNRDDatabaseDataList::Remove(TNRDDatabaseData* data) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FItems.erase(std::remove(FItems.begin(), FItems.end(), data), FItems.end());
}

std::vector<TNRDDatabaseData*> TNRDDatabaseDataList::Items() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Returns a copy, so callers can walk it while Add or Remove changes the list.
  return FItems;
}

std::int32_t TNRDDatabaseDataList::Count() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return static_cast<std::int32_t>(FItems.size());
}

// The disk maker is consulted each time a local session needs a new disk object; the temporary
// maker only at start.
void RegisterTemporaryDatabaseMaker(TNRDTempDatabaseMaker maker) { G().tempMaker = std::move(maker); }
void RegisterDiskDatabaseMaker(TNRDDiskDatabaseMaker maker) { G().diskMaker = std::move(maker); }
void RegisterEngineFileSystem(platform::FileSystem* fs) { G().fileSystem = fs; }
platform::FileSystem& EngineFileSystem() {
  platform::FileSystem* fs = G().fileSystem;
  return fs != nullptr ? *fs : platform::FileSystem::Native();
}

void StartEngineObjects() {
  std::lock_guard<std::mutex> lock(StartupLock());
  EngineGlobals& g = G();
  // The post-increment lets only the first caller, which sees 0, go on. For example, start, start,
  // stop leaves the count at 1 with everything still alive.
  if (g.startCount++ > 0) return;
  // Indexes of every engine are B-trees.
  RegisterBTreeRecordIndex();
  g.databases = std::make_unique<TNRDDatabaseDataList>();
  g.memory = new TNRDMemoryDatabaseData();
  g.memory->FDatabaseName = "MEMORY";
  g.databases->Add(g.memory);
  // A maker that returns null leaves the engine without a TEMP database.
  g.temporary = g.tempMaker ? g.tempMaker() : new TNRDTemporaryDatabaseData();
  if (g.temporary != nullptr) {
    g.temporary->FDatabaseName = "TEMP";
    g.databases->Add(g.temporary);
  }
  // The list must exist before the first session, because the session constructor calls
  // SessionList().
  g.sessions = std::make_unique<TNRDSessionList>();
  // This is the first session in the list, so its constructor marks it default. FMadeByEngine
  // makes the list's destructor delete it.
  g.defaultSession = new TNRDSession(nullptr);
  g.defaultSession->FMadeByEngine = true;
  g.defaultSession->SetSessionName("Default");
}

void StopEngineObjects() {
  std::lock_guard<std::mutex> lock(StartupLock());
  EngineGlobals& g = G();
  // A stop with no start left does nothing; otherwise only the last stop goes on.
  if (g.startCount == 0 || --g.startCount > 0) return;
  // Data sets still open lose their tables and sessions below: they are closed while both exist.
  if (g.databases != nullptr)
    for (TNRDDatabaseData* d : g.databases->Items()) {
      // Cursors of every session are closed while sessions and database objects still exist.
      CloseCursorsOf(*d, nullptr);
      // Sessions of the caller outlive the objects freed below: they forget them now.
      for (TNRDBaseSession* session : d->Sessions())
        if (auto* local = dynamic_cast<TNRDLocalSession*>(session)) local->FDatabaseData = nullptr;
    }
  // unique_ptr::reset clears g.sessions before deleting the list, so sessions deleted from the
  // list's destructor see null and skip removing themselves. The default session, made by the
  // engine, is deleted here.
  g.sessions.reset();
  g.defaultSession = nullptr;
  // The database list's destructor deletes MEMORY, TEMP and every disk object; the raw pointers
  // are cleared next.
  g.databases.reset();
  g.memory = nullptr;
  g.temporary = nullptr;
  g.current = nullptr;
  g.globalManager = nullptr;
  g.initialized = false;
}

namespace {

// A process that ends without the last stop call: the same stop frees everything once, while the
// members are still whole (they go after this body).
EngineGlobals::~EngineGlobals() {
  if (startCount == 0) return;
  // Forcing the count to 1 lets a single stop reach 0 however many starts are outstanding. For
  // example, three unmatched starts give 3, then 1, then 0.
  startCount = 1;
  try {
    StopEngineObjects();
  } catch (...) {
  }
}

}  // namespace

bool EngineStarted() { return G().startCount > 0; }

TNRDDatabaseDataList& DatabaseDataList() {
  // Raises 20007 before the first start and after the last stop.
  if (G().databases == nullptr) throw ENRDException(20007, "Database Engine is not initialized");
  return *G().databases;
}

TNRDDatabaseData* MemoryDatabaseData() { return G().memory; }
TNRDDatabaseData* TemporaryDatabaseData() { return G().temporary; }

bool IsMemoryDatabaseName(std::string_view name) { return SameText(name, "MEMORY"); }
bool IsTemporaryDatabaseName(std::string_view name) { return SameText(name, "TEMP"); }

// When both paths exist, the device and inode numbers decide, so two spellings of one file match.
// One existing path and one missing one never match.
bool SameDatabaseFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool ea = ::stat(a.c_str(), &sa) == 0;
  const bool eb = ::stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea != eb) return false;
  // When neither path exists, the absolute, lexically normalized paths are compared. For example,
  // "data/../db" and "db" from the same working directory both become <cwd>/db.
  std::error_code ec;
  const std::string na = std::filesystem::absolute(a, ec).lexically_normal().string();
  const std::string nb = std::filesystem::absolute(b, ec).lexically_normal().string();
  return SameText(na, nb);
}

// ----- sessions ---------------------------------------------------------------------------------------------

TNRDSessionComponentManager* CurrentSessionComponentManager() {
  if (!G().initialized) throw ENRDException(20007, "Database Engine is not initialized");
  return G().current;
}

void SetCurrentSessionComponentManager(TNRDSessionComponentManager* manager) { G().current = manager; }

TNRDSessionList& SessionList() {
  if (G().sessions == nullptr) throw ENRDException(20007, "Database Engine is not initialized");
  return *G().sessions;
}

TNRDSession& DefaultSession() {
  if (G().defaultSession == nullptr) throw ENRDException(20007, "Database Engine is not initialized");
  return *G().defaultSession;
}

TNRDSessionList::~TNRDSessionList() {
  while (!FSessions.empty()) {
    TNRDSession* s = FSessions.back();
    FSessions.pop_back();
    if (s->FMadeByEngine) {
      delete s;
      continue;
    }
    // The caller's own session (on the stack, on the heap or owned by a component) is only
    // deactivated; its owner frees it.
    try {
      s->SetActive(false);
    } catch (...) {
    }
  }
}

std::int32_t TNRDSessionList::Count() {
  std::lock_guard<std::recursive_mutex> lock(SessionListLock());
  return static_cast<std::int32_t>(FSessions.size());
}

TNRDSession* TNRDSessionList::GetSession(std::int32_t index) {
  std::lock_guard<std::recursive_mutex> lock(SessionListLock());
  return FSessions.at(static_cast<std::size_t>(index));
}

TNRDSession* TNRDSessionList::CurrentSession() {
  std::lock_guard<std::recursive_mutex> lock(SessionListLock());
  for (TNRDSession* s : FSessions)
    if (s->FHandle != nullptr && s->FHandle == G().current) return s;
  return nullptr;
}

void TNRDSessionList::SetCurrentSession(TNRDSession* session) {
  // Handle() activates an inactive session before its manager becomes current; a null session is
  // ignored.
  if (session != nullptr) SetCurrentSessionComponentManager(session->Handle());
}

TNRDSession* TNRDSessionList::FindSession(std::string_view sessionName) {
  // An empty name always means the default session, and the lookup needs no lock.
  if (sessionName.empty()) return G().defaultSession;
  std::lock_guard<std::recursive_mutex> lock(SessionListLock());
  for (TNRDSession* s : FSessions)
    if (SameText(s->SessionName(), sessionName)) return s;
  return nullptr;
}

TNRDSession& TNRDSessionList::GetSessionByName(std::string_view sessionName) {
  TNRDSession* s = FindSession(sessionName);
  if (s == nullptr) throw ENRDException(20002, "Invalid session name '%s'", {std::string(sessionName)});
  return *s;
}

void TNRDSessionList::GetSessionNames(std::vector<std::string>& list) {
  std::lock_guard<std::recursive_mutex> lock(SessionListLock());
  list.clear();
  for (TNRDSession* s : FSessions) list.push_back(s->SessionName());
}

TNRDSession& TNRDSessionList::OpenSession(const std::string& sessionName) {
  // An existing session of that name is reused; otherwise the engine makes one. A failed naming
  // deletes the new session, and its destructor removes it from the list again.
  TNRDSession* s = FindSession(sessionName);
  if (s == nullptr) {
    s = new TNRDSession(nullptr);
    s->FMadeByEngine = true;
    try {
      s->SetSessionName(sessionName);
    } catch (...) {
      delete s;
      throw;
    }
  }
  s->SetActive(true);
  return *s;
}

namespace {

// Refuses a new session on an owner whose session has an automatic name, before the new one
// joins the owner.
TComponent* CheckSessionOwner(TComponent* owner) {
  // Called for the effect of raising 20007 before the component base is built when the engine is
  // not started.
  SessionList();  // the engine must be started
  if (owner != nullptr)
    for (std::int32_t i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TNRDSession*>(owner->Components(i));
      if (other != nullptr && other->AutoSessionName())
        DatabaseErrorFmt(
            "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled",
            {other->Name()});
    }
  return owner;
}

}  // namespace

TNRDSession::TNRDSession(TComponent* owner) : TComponent(CheckSessionOwner(owner)) {
  TNRDSessionList& list = SessionList();
  std::lock_guard<std::recursive_mutex> lock(SessionListLock());
  // The first session listed becomes the default. After StartEngineObjects that is always the
  // engine's own.
  FDefault = list.FSessions.empty();
  list.FSessions.push_back(this);
}

TNRDSession::~TNRDSession() {
  try {
    // Errors from deactivation are swallowed so the session still leaves the list and the default
    // pointer.
    SetActive(false);
  } catch (...) {
  }
  if (G().sessions != nullptr) {
    std::lock_guard<std::recursive_mutex> lock(SessionListLock());
    auto& v = G().sessions->FSessions;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  if (G().defaultSession == this) G().defaultSession = nullptr;
}

void TNRDSession::SetActive(bool value) {
  if (value == Active()) return;
  std::lock_guard<std::recursive_mutex> lock(SessionListLock());
  if (value) Activate();
  else Deactivate();
}

void TNRDSession::Activate() {
  // OnStartup runs before the name check, so a handler can still set the name.
  if (OnStartup) OnStartup(*this);
  if (FSessionName.empty()) DatabaseError("Session name missing", this);
  EngineGlobals& g = G();
  // A non-default session first activates the default one, so the global manager exists. This
  // session's handle then becomes current at the end.
  if (!FDefault && g.defaultSession != nullptr && g.defaultSession != this) g.defaultSession->SetActive(true);
  // Every session owns its handle; the default session's is the global one.
  FOwnManager = std::make_unique<TNRDSessionComponentManager>();
  FHandle = FOwnManager.get();
  if (FDefault) {
    g.globalManager = FHandle;
    g.initialized = true;
  }
  SetCurrentSessionComponentManager(FHandle);
}

void TNRDSession::Deactivate() {
  EngineGlobals& g = G();
  // This session's handle is current while the OnCloseDatabase handlers run.
  SetCurrentSessionComponentManager(FHandle);
  // The list is walked backwards with a bounds check because a handler may remove databases. For
  // example, with three databases, if the handler for index 2 removes two of them, index 1 is then
  // skipped and index 0 still runs.
  for (std::size_t i = FDatabases.size(); i-- > 0;)
    if (i < FDatabases.size() && OnCloseDatabase) OnCloseDatabase(FDatabases[i]);
  if (FDefault) {
    g.globalManager = nullptr;
    g.initialized = false;
    SetCurrentSessionComponentManager(nullptr);
  } else {
    // A non-default session hands the current manager back to the default session's.
    SetCurrentSessionComponentManager(g.defaultSession != nullptr ? g.defaultSession->FHandle : nullptr);
  }
  FOwnManager.reset();
  FHandle = nullptr;
}

void TNRDSession::SetSessionName(const std::string& value) {
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    DatabaseError("Cannot modify SessionName while AutoSessionName is enabled", this);
  // Renaming an active session raises an error. An empty name skips the duplicate check, and
  // Activate then refuses it.
  if (Active()) DatabaseError("Cannot perform this operation on an active session", this);
  if (!value.empty()) {
    TNRDSession* other = SessionList().FindSession(value);
    if (other != nullptr && other != this) DatabaseErrorFmt("Duplicate session name '%s'", {value}, this);
  }
  FSessionName = value;
}

void TNRDSession::AssignAutoName() {
  // The flag lets SetSessionName through the AutoSessionName guard; it is cleared on both the
  // success and the failure path.
  FUpdatingAutoSessionName = true;
  try {
    // For example, a component named "Session" that holds slot 0 gets "Session_1".
    SetSessionName(Format("%s_%d", {Name(), FSessionNumber + 1}));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
}

void TNRDSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  std::lock_guard<std::recursive_mutex> lock(SessionListLock());
  TNRDSessionList& list = SessionList();
  if (value) {
    if (Active()) DatabaseError("Cannot perform this operation on an active session", this);
    if (Owner() != nullptr)
      for (std::int32_t i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TNRDSession*>(Owner()->Components(i));
        if (other != nullptr && other != this)
          DatabaseError("Cannot enable AutoSessionName property with more than one session on a form or data-module",
                        this);
      }
    // Takes the lowest free slot and appends one when all are taken. For example, slots {true,
    // false, true} give n = 1 and the suffix "_2".
    std::size_t n = 0;
    while (n < list.FSessionNumbers.size() && list.FSessionNumbers[n]) ++n;
    if (n == list.FSessionNumbers.size()) list.FSessionNumbers.push_back(false);
    list.FSessionNumbers[n] = true;
    FSessionNumber = static_cast<std::int32_t>(n);
    FAutoSessionName = true;
    try {
      AssignAutoName();
    } catch (...) {
      // A failed naming gives back the slot and the flag, so a later attempt starts clean.
      list.FSessionNumbers[n] = false;
      FSessionNumber = -1;
      FAutoSessionName = false;
      throw;
    }
  } else {
    // Turning AutoSessionName off frees the slot for the next session; the current name stays.
    if (FSessionNumber >= 0 && static_cast<std::size_t>(FSessionNumber) < list.FSessionNumbers.size())
      list.FSessionNumbers[static_cast<std::size_t>(FSessionNumber)] = false;
    FSessionNumber = -1;
    FAutoSessionName = false;
  }
}

void TNRDSession::SetName(const std::string& value) {
  TComponent::SetName(value);
  // A component rename regenerates the automatic name, which raises an error while the session is
  // active.
  if (FAutoSessionName) AssignAutoName();
}

void TNRDSession::LockSession() {
  // The lock stays held after return until UnlockSession. Because it is recursive, each
  // LockSession on a thread needs its own unlock; the lock is released only on failure.
  SessionListLock().lock();
  try {
    if (FHandle == nullptr) SetActive(true);
    else SetCurrentSessionComponentManager(FHandle);
  } catch (...) {
    SessionListLock().unlock();
    throw;
  }
}

void TNRDSession::UnlockSession() { SessionListLock().unlock(); }

TNRDSessionComponentManager* TNRDSession::Handle() {
  // The handle is made lazily: asking for it activates the session, and otherwise makes it
  // current.
  if (FHandle == nullptr) SetActive(true);
  else SetCurrentSessionComponentManager(FHandle);
  return FHandle;
}

void TNRDSession::AddDatabase(TComponent* database) {
  {
    // The plain mutex guards only the vector. OnDBNotify runs after it is released, so a handler
    // may add or remove databases.
    std::lock_guard<std::mutex> lock(FDatabasesLock);
    FDatabases.push_back(database);
  }
  if (OnDBNotify) OnDBNotify(dbAdd, database);
}

void TNRDSession::RemoveDatabase(TComponent* database) {
  {
    std::lock_guard<std::mutex> lock(FDatabasesLock);
    FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
  }
  if (OnDBNotify) OnDBNotify(dbRemove, database);
}

// ----- the local session ------------------------------------------------------------------------------------

TNRDLocalSession::~TNRDLocalSession() {
  try {
    // Disconnecting closes this session's cursors and may free its disk object. Errors are
    // swallowed during destruction.
    SetConnected(false);
  } catch (...) {
  }
}

bool TNRDLocalSession::IsOwnDatabaseData(const TNRDDatabaseData& item) const {
  // MEMORY and TEMP sessions match only the shared object of that name. A disk object must carry
  // the same session name and the same file, so two session names on one file get separate
  // objects.
  if (IsMemoryDatabaseName(DatabaseName())) return IsMemoryDatabaseName(item.FDatabaseName);
  if (IsTemporaryDatabaseName(DatabaseName())) return IsTemporaryDatabaseName(item.FDatabaseName);
  if (IsMemoryDatabaseName(item.FDatabaseName) || IsTemporaryDatabaseName(item.FDatabaseName)) return false;
  return SameText(item.FSessionName, SessionName()) && SameDatabaseFile(item.FDatabaseName, DatabaseFileName());
}

TNRDDatabaseData* TNRDLocalSession::FindDatabaseData() {
  TNRDDatabaseDataList& list = DatabaseDataList();
  std::lock_guard<std::recursive_mutex> lock(list.Mutex());
  for (TNRDDatabaseData* d : list.Items())
    if (IsOwnDatabaseData(*d)) return d;
  return nullptr;
}

TNRDDatabaseData* TNRDLocalSession::CreateDatabaseData() {
  // MEMORY and TEMP objects are made once at start, never here.
  if (IsMemoryDatabaseName(DatabaseName()) || IsTemporaryDatabaseName(DatabaseName()))
    throw ENRDException(20001, "Error creating table handle");
  TNRDDatabaseData* d = nullptr;
  if (G().diskMaker) {
    d = G().diskMaker(*this);
  } else {
    auto* disk = new TNRDDiskDatabaseData(&EngineFileSystem());
    disk->FPassword = FPassword;
    // A session maximum of 0 or less keeps the new object's own default.
    disk->FMaxSessionCount = MaxSessionCount() > 0 ? MaxSessionCount() : disk->FMaxSessionCount;
    disk->FPageSize = FPageSize;
    disk->FPageCountInExtent = FPageCountInExtent;
    d = disk;
  }
  if (d == nullptr) throw ENRDException(20001, "Error creating table handle");
  d->FDatabaseName = DatabaseFileName();
  d->FReadOnly = ReadOnly();
  d->FSessionName = SessionName();
  d->FMultiUser = MultiUser();
  DatabaseDataList().Add(d);
  return d;
}

TNRDDatabaseData* TNRDLocalSession::FindOrCreateDatabaseData() {
  TNRDDatabaseDataList& list = DatabaseDataList();
  std::lock_guard<std::recursive_mutex> lock(list.Mutex());
  TNRDDatabaseData* d = FindDatabaseData();
  // The list lock is held across the search and the creation, so two sessions connecting to one
  // file share a single object.
  return d != nullptr ? d : CreateDatabaseData();
}

void TNRDLocalSession::SetConnected(bool value) {
  if (value == GetConnected()) return;
  // After the last stop every object is already freed, so only the pointer is forgotten.
  if (!EngineStarted()) {
    FDatabaseData = nullptr;  // shutdown already freed every database object
    return;
  }
  TNRDDatabaseDataList& list = DatabaseDataList();
  std::lock_guard<std::recursive_mutex> lock(list.Mutex());
  if (value) {
    TNRDDatabaseData* d = FindOrCreateDatabaseData();
    try {
      d->ConnectSession(this);
    } catch (...) {
      // A new disk object that no session took is not kept.
      if (d != MemoryDatabaseData() && d != TemporaryDatabaseData() && d->Sessions().empty()) {
        list.Remove(d);
        d->FreeIfNoSessionsConnected();
      }
      throw;
    }
    FDatabaseData = d;
    // A read-only database object makes the session read-only as well; it never clears the
    // session's own flag.
    SetReadOnly(ReadOnly() || d->FReadOnly);
    if (auto* disk = dynamic_cast<TNRDDiskDatabaseData*>(d)) {
      // The session adopts the disk object's password, page size, extent size and session maximum.
      // Only an encrypted object with a nonempty password that differs from the session's raises
      // 20298.
      if (disk->GetEncrypted() && !disk->FPassword.Password.empty() &&
          disk->FPassword.Password != FPassword.Password)
        throw ENRDException(20298, "Database password is invalid.");
      FPassword = disk->FPassword;
      FPageSize = disk->FPageSize;
      FPageCountInExtent = disk->FPageCountInExtent;
      SetMaxSessionCount(disk->FMaxSessionCount);
    }
    return;
  }
  TNRDDatabaseData* d = FDatabaseData;
  // This session's data sets must not outlive it nor the database object it may free.
  CloseCursorsOf(*d, this);
  d->DisconnectSession(this);
  // The last session to leave a disk object frees it; MEMORY and TEMP outlive all sessions.
  if (d != MemoryDatabaseData() && d != TemporaryDatabaseData() && d->Sessions().empty()) {
    list.Remove(d);
    d->FreeIfNoSessionsConnected();
  }
  FDatabaseData = nullptr;
}

void TNRDLocalSession::CreateDatabase() {
  TNRDDatabaseDataList& list = DatabaseDataList();
  std::lock_guard<std::recursive_mutex> lock(list.Mutex());
  // Any object already listed for this file refuses creation. The new object exists only to create
  // the file and is freed on both paths.
  if (FindDatabaseData() != nullptr) throw ENRDException(20092, "Cannot create database. Database is already open");
  TNRDDatabaseData* d = CreateDatabaseData();
  try {
    d->CreateDatabase();
  } catch (...) {
    list.Remove(d);
    d->FreeIfNoSessionsConnected();
    throw;
  }
  list.Remove(d);
  d->FreeIfNoSessionsConnected();
}

void TNRDLocalSession::GetTablesList(std::vector<std::string>& list) {
  // Without a connection, the object is found or made and listed, but this session is not
  // connected to it.
  TNRDDatabaseData* d = FDatabaseData != nullptr ? FDatabaseData : FindOrCreateDatabaseData();
  d->GetTablesList(list);
}

bool TNRDLocalSession::TableExists(const std::string& tableName) {
  TNRDDatabaseData* d = FDatabaseData != nullptr ? FDatabaseData : FindOrCreateDatabaseData();
  return d->TableExists(tableName);
}

void TNRDLocalSession::StartTransaction() {
  // Starting a transaction that is already open does nothing. The change set is claimed only while
  // a database object is connected.
  if (InTransaction()) return;
  if (FDatabaseData != nullptr) FDatabaseData->ClaimChangeSet(*this);
  SetInTransaction(true);
}

void TNRDLocalSession::Commit(bool doFlushBuffers) {
  if (!InTransaction()) throw ENRDException(20229, "Database is not within a transaction. Cannot perform operation");
  // The commit happens first, then the flag clears, then the change set is released; Rollback
  // keeps the same order.
  if (FDatabaseData != nullptr) FDatabaseData->Commit(SessionID(), doFlushBuffers);
  SetInTransaction(false);
  if (FDatabaseData != nullptr) FDatabaseData->ReleaseChangeSet(*this);
}

void TNRDLocalSession::Rollback() {
  if (!InTransaction()) throw ENRDException(20229, "Database is not within a transaction. Cannot perform operation");
  if (FDatabaseData != nullptr) FDatabaseData->Rollback(SessionID());
  SetInTransaction(false);
  if (FDatabaseData != nullptr) FDatabaseData->ReleaseChangeSet(*this);
}

bool TNRDLocalSession::GetSuppressDBHeaderErrors() {
  // Only disk objects carry these settings. The others report false or 0, and the setters do
  // nothing on them.
  if (auto* disk = dynamic_cast<TNRDDiskDatabaseData*>(FDatabaseData)) return disk->GetSuppressDBHeaderErrors();
  return false;
}

void TNRDLocalSession::SetSuppressDBHeaderErrors(bool value) {
  if (auto* disk = dynamic_cast<TNRDDiskDatabaseData*>(FDatabaseData)) disk->SetSuppressDBHeaderErrors(value);
}

void TNRDLocalSession::TruncateDatabase() {
  if (auto* disk = dynamic_cast<TNRDDiskDatabaseData*>(FDatabaseData)) disk->TruncateDatabase();
}

std::int32_t TNRDLocalSession::GetDBFileConnectionsCount() {
  if (auto* disk = dynamic_cast<TNRDDiskDatabaseData*>(FDatabaseData)) return disk->GetDBFileConnectionsCount();
  return 0;
}

void TNRDLocalSession::FlushBuffers() {
  if (FDatabaseData != nullptr) FDatabaseData->FlushBuffers();
}

// ----- local BLOB stream ------------------------------------------------------------------------------------

TNRDLocalBLOBStream::TNRDLocalBLOBStream(std::unique_ptr<TNRDStream> temporaryStream, TNRDBLOBOpenMode openMode,
                                         std::int32_t fieldNo)
    : FTemporaryStream(std::move(temporaryStream)), FOpenMode(openMode), FFieldNo(fieldNo) {
  // Takes its block size from the wrapped temporary stream.
  SetBlockSize(FTemporaryStream->BlockSize());
}

std::int32_t TNRDLocalBLOBStream::Read(void* buffer, std::int32_t count) { return FTemporaryStream->Read(buffer, count); }

std::int32_t TNRDLocalBLOBStream::Write(const void* buffer, std::int32_t count) {
  if (FOpenMode == bomRead) throw ENRDException(10115, "Cannot write to read only stream");
  const std::int32_t n = FTemporaryStream->Write(buffer, count);
  // FModified is set only when bytes were actually written.
  if (n > 0) FModified = true;
  return n;
}

std::int64_t TNRDLocalBLOBStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return FTemporaryStream->Seek(offset, origin);
}

std::int64_t TNRDLocalBLOBStream::GetSize() { return FTemporaryStream->GetSize(); }

void TNRDLocalBLOBStream::SetSize(std::int64_t newSize) {
  // Resizing counts as writing: read mode refuses it, with code 10116 rather than 10115.
  if (FOpenMode == bomRead) throw ENRDException(10116, "Cannot write to read only stream");
  FTemporaryStream->SetSize(newSize);
}

}  // namespace nrd
