// The database component, the session's database lookups, and the maintenance rebuild.
#include "engine/components/NRDDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "engine/components/NRDDataSet.h"
#include "platform/EngineDialogs.h"
#include "platform/NativeFile.h"
#include "platform/SaveFile.h"
#include "engine/components/NRDSession.h"
#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTypes.h"
#include "engine/storage/file/NRDDatabaseFile.h"
#include "engine/storage/file/NRDJournal.h"

namespace nrd {

namespace {

// Whether a session component still exists (a database may outlive the engine's shutdown).
bool SessionAlive(TNRDSession* session) {
  if (session == nullptr || !EngineStarted()) return false;
  TNRDSessionList& list = SessionList();
  for (std::int32_t i = 0; i < list.Count(); ++i)
    if (list.GetSession(i) == session) return true;
  return false;
}

// Deactivating a session closes its databases, and frees the temporary ones.
void InstallDatabaseCloser(TNRDSession& session) {
  // Database components of several threads bind to the default session at once.
  std::lock_guard<std::recursive_mutex> lock(SessionListLock());
  if (session.OnCloseDatabase) return;
  session.OnCloseDatabase = [](TComponent* c) {
    auto* db = dynamic_cast<TNRDDatabase*>(c);
    if (db == nullptr) return;
    if (db->Temporary() && !db->Destroying()) delete db;
    else db->Close();
  };
}

class SessionLockGuard {
 public:
  explicit SessionLockGuard(TNRDSession& s) : FSession(s) { FSession.LockSession(); }
  ~SessionLockGuard() { FSession.UnlockSession(); }
  SessionLockGuard(const SessionLockGuard&) = delete;
  SessionLockGuard& operator=(const SessionLockGuard&) = delete;

 private:
  TNRDSession& FSession;
};

void RemoveFileQuietly(const std::string& name) {
  int error = 0;
  EngineFileSystem().Remove(name, error);
}

// What the engine keeps beside a database file while it works on it: the journal of an unfinished
// change set and the reserve register.
std::string ReservesOf(const std::string& name) {
  const std::string journal = TNRDJournal::JournalPath(name);
  return journal.substr(0, journal.size() - std::string("-journal").size()) + "-reserves";
}

// A rebuilt file that is not kept goes with the files its engine kept beside it: nothing of it
// refers to anything else. The file itself goes last, so that a run cut short in between leaves
// it, and by its name the next run finds what is left.
void RemoveRebuildLeftovers(const std::string& name) {
  RemoveFileQuietly(ReservesOf(name));
  RemoveFileQuietly(TNRDJournal::JournalPath(name));
  RemoveFileQuietly(TNRDJournal::PendingJournalPath(name));
  RemoveFileQuietly(name);
}

// Removes `fileName` when no process holds a lock on it (every process that works on a file holds
// byte-range locks on it, its share marker at least, so an exclusive open is refused while any of
// them has it); `first` runs before the removal, while the file is still held alone. False when
// somebody holds it (the file is kept); true when the file is gone.
bool RemoveWhenUnlocked(const std::string& fileName, const std::function<void()>& first) {
  platform::FileSystem& fs = EngineFileSystem();
  int error = 0;
  auto held = fs.Open(fileName, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive,
                      platform::FileDisposition::OpenExisting, error);
  if (!held) return !fs.Exists(fileName);
  if (held->IsRegionLocked(0, platform::ShareMarkerOffset)) return false;
  if (first) first();
  fs.Remove(fileName, error);
  held->Close();
  return true;
}

// Holds the database file `name` alone while the result lives: refused with 10462 while any other
// process or component has it open (every opener holds a lock on the share marker). Null when the
// file cannot be opened at all; the operation that follows then says why.
std::unique_ptr<platform::NativeFile> HoldAlone(const std::string& name) {
  int error = 0;
  auto held = platform::FileSystem::Native().Open(name, platform::FileAccess::ReadOnly, platform::FileShare::Exclusive,
                                                 platform::FileDisposition::OpenExisting, error);
  if (!held && error == platform::ErrorSharingViolation)
    throw ENRDException(10462, "Error - database file %s is in use.", {name});
  return held;
}

// The rebuild's work files beside `file`: "." + its name + ".nrd-rebuild-" + process id + "-" + a
// number, a name no user chooses; the engine's journal and reserve register of one go by its name
// and a suffix.
std::string RebuildStem(const std::string& file) {
  const std::filesystem::path p(file);
  return (p.parent_path() / ("." + p.filename().string() + ".nrd-rebuild-")).string();
}

// Whether `name` has the shape of a rebuild's name under `stem`: a process id, "-", a number, and
// then nothing, "-journal", "-journal-new" (a journal still being written) or "-reserves" (put in
// `suffix`). The process id, or 0 when it has not.
long RebuildNameProcess(const std::string& name, const std::string& stem, std::string& suffix) {
  if (name.compare(0, stem.size(), stem) != 0) return 0;
  std::string rest = name.substr(stem.size());
  suffix.clear();
  for (const char* side : {"-journal", "-journal-new", "-reserves"}) {
    const std::string s(side);
    if (rest.size() > s.size() && rest.compare(rest.size() - s.size(), s.size(), s) == 0) {
      suffix = s;
      rest.resize(rest.size() - s.size());
      break;
    }
  }
  const std::size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size() ||
      rest.find_first_not_of("0123456789-") != std::string::npos || rest.find('-', dash + 1) != std::string::npos)
    return 0;
  return std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
}

// Whether `name` holds what a rebuild's work file holds at any moment a run can be cut at: a
// database file of the engine, or the start of one down to nothing (its run died creating it).
// Anything else under such a name is somebody's own file.
bool HasWorkFileContent(const std::string& name) {
  const std::string_view mark(DatabaseSignature, sizeof DatabaseSignature - 1);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(name, ec);
  if (ec) return false;
  std::string head(static_cast<std::size_t>(std::min<std::uintmax_t>(size, mark.size())), '\0');
  std::ifstream in(name, std::ios::binary);
  if (!head.empty() && !in.read(head.data(), static_cast<std::streamsize>(head.size()))) return false;
  return mark.substr(0, head.size()) == head;
}

// Whether the content of `name` is that of the engine's own `suffix` file: a reserve register is
// at most one byte per opener, each 0 or 1; a journal starts with its mark, "NRDJRNL" and a digit
// for its layout (or is cut short inside it, down to nothing, when its writer died creating it).
bool HasSideFileContent(const std::string& name, const std::string& suffix) {
  constexpr std::uintmax_t kRegisterSlots = 4096;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(name, ec);
  if (ec) return false;
  std::ifstream in(name, std::ios::binary);
  if (suffix == "-reserves") {
    if (size > kRegisterSlots) return false;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return size == 0;
    return bytes.find_first_not_of(std::string("\0\1", 2)) == std::string::npos;
  }
  const std::string mark = "NRDJRNL";
  std::string head(std::min<std::uintmax_t>(size, mark.size() + 1), '\0');
  if (!head.empty() && !in.read(head.data(), static_cast<std::streamsize>(head.size()))) return false;
  if (head.compare(0, std::min(head.size(), mark.size()), mark, 0, std::min(head.size(), mark.size())) != 0)
    return false;
  return head.size() <= mark.size() || (head.back() >= '0' && head.back() <= '9');
}

// Removes what a rebuild whose process is gone left beside `file`: its work files (a name of the
// rebuild's shape, a process id that no process has, the content of a work file, no lock held on
// the file), each with the journal and reserve register beside it, and such a journal or register
// left alone when its work file went before it (only with the content the engine gives them, and
// no lock held on it). A file of that name with other content is the user's and stays.
void RemoveStaleRebuilds(const std::string& file) {
  const std::filesystem::path p(file);
  const std::string stem = "." + p.filename().string() + ".nrd-rebuild-";
  std::filesystem::path folder = p.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::vector<std::string> stale;
  std::vector<std::pair<std::string, std::string>> staleSides;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    std::string suffix;
    const long pid = RebuildNameProcess(e.path().filename().string(), stem, suffix);
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    if (!suffix.empty()) staleSides.emplace_back(e.path().string(), suffix);
    else if (HasWorkFileContent(e.path().string())) stale.push_back(e.path().string());
  }
  for (const std::string& name : stale)
    RemoveWhenUnlocked(name, [&] {
      RemoveFileQuietly(ReservesOf(name));
      RemoveFileQuietly(TNRDJournal::JournalPath(name));
      RemoveFileQuietly(TNRDJournal::PendingJournalPath(name));
    });
  for (const auto& [name, suffix] : staleSides) {
    const std::string work = name.substr(0, name.size() - suffix.size());
    if (EngineFileSystem().Exists(work) || !HasSideFileContent(name, suffix)) continue;
    RemoveWhenUnlocked(name, {});
  }
}

// A new work file for a rebuild of `file`, made here (never one that exists), readable by its
// owner alone until the rebuild gives it the database's mode.
std::string MakeRebuildFile(const std::string& file) {
  static std::atomic<unsigned> counter{0};
  const std::string base = RebuildStem(file) + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = base + std::to_string(counter++);
    int error = 0;
    auto made = EngineFileSystem().Open(name, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                        platform::FileDisposition::CreateNew, error);
    if (made) {
      made->Close();
      return name;
    }
    if (error != EEXIST)
      throw ENRDException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                          {name, error, platform::SystemErrorMessage(error)});
  }
  throw ENRDException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                      {base, EEXIST, std::string(std::strerror(EEXIST))});
}

// Keeps `file` (whole) under the first free backup name beside it and returns that name. A hard
// link where the file system has them, else a copy; neither ever replaces a file that exists.
std::string KeepBackup(const std::string& file) {
  constexpr int kBackupNames = 500;
  for (int n = 1; n <= kBackupNames; ++n) {
    const std::string name = n == 1 ? file + ".bak" : file + "." + std::to_string(n) + ".bak";
    if (::link(file.c_str(), name.c_str()) == 0) return name;
    if (errno == EEXIST) continue;
    std::error_code ec;
    std::filesystem::copy_file(file, name, std::filesystem::copy_options::none, ec);
    if (!ec) return name;
    if (ec == std::errc::file_exists) continue;
    throw ENRDException(20310, "Cannot keep a copy of '%s': %s", {file, ec.message()});
  }
  throw ENRDException(20310, "Cannot keep a copy of '%s': %s",
                      {file, std::string("every backup name up to ") + file + "." + std::to_string(kBackupNames) +
                                 ".bak is taken"});
}

// Gives the work file `work` the group and the permission bits of the database `file` it replaces, so that
// the members of a shared group keep their access after a rebuild by any of them. A group this user may not
// give (not a member) leaves the work file the group it was made with; the permissions follow the group,
// whose change may clear the set-group bit.
void KeepGroupAndMode(const std::string& file, const std::string& work) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return;
  (void)::chown(work.c_str(), static_cast<uid_t>(-1), st.st_gid);
  (void)::chmod(work.c_str(), static_cast<mode_t>(st.st_mode & 07777));
}


}  // namespace


// ----- files --------------------------------------------------------------------------------------------------

void ReplaceFileDurably(const std::string& from, const std::string& to) {
  // The new file's bytes reach the disk before its name does, so after a crash the name holds
  // either the complete old file or the complete new one.
  platform::FileSystem& fs = EngineFileSystem();
  int error = 0;
  if (auto file = fs.Open(from, platform::FileAccess::ReadOnly, platform::FileShare::DenyNone,
                          platform::FileDisposition::OpenExisting, error)) {
    file->Flush();
    file->Close();
  }
  if (!fs.Rename(from, to, error))
    throw ENRDException(20304, "Cannot replace database file '%s': %s", {to, platform::SystemErrorMessage(error)});
  fs.SyncDirectoryOf(to);
}

bool RemoveStaleFile(const std::string& fileName) { return RemoveWhenUnlocked(fileName, {}); }

// ----- the component ----------------------------------------------------------------------------------------

TNRDDatabase::TNRDDatabase(TComponent* owner) : TComponent(owner) {
  auto* session = dynamic_cast<TNRDSession*>(owner);
  BindSession(session != nullptr ? session : &DefaultSession());
}

TNRDDatabase::~TNRDDatabase() {
  FDestroying = true;
  try {
    Close();
  } catch (...) {
    // A failure to close the engine session leaves nothing this component could still free.
  }
  if (FIdleTables != nullptr) FIdleTables->Clear();
  FIdleTables.reset();
  if (SessionAlive(FSession)) FSession->RemoveDatabase(this);
}

void TNRDDatabase::BindSession(TNRDSession* session) {
  FSession = session;
  FSessionName = session->SessionName();
  InstallDatabaseCloser(*session);
  session->AddDatabase(this);
}

void TNRDDatabase::ResolveSession(bool activate) {
  TNRDSession* s = activate ? &SessionList().GetSessionByName(FSessionName) : SessionList().FindSession(FSessionName);
  if (s != nullptr && s != FSession) {
    if (SessionAlive(FSession)) FSession->RemoveDatabase(this);
    FSession = s;
    InstallDatabaseCloser(*s);
    s->AddDatabase(this);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      FDatabaseName.clear();
      throw;
    }
  }
  if (activate && FSession != nullptr) FSession->Handle();
}

void TNRDDatabase::CheckDatabaseName() const {
  if (FDatabaseName.empty() && !FTemporary) DatabaseError("Database name missing", this);
}

void TNRDDatabase::CheckInactive() const {
  if (FHandle != nullptr) DatabaseError("Cannot perform this operation on an open database", this);
}

void TNRDDatabase::CheckActive() const {
  if (FHandle == nullptr) DatabaseError("Cannot perform this operation on a closed database", this);
}

void TNRDDatabase::SetConnected(bool value) {
  if (value) Open();
  else Close();
}

void TNRDDatabase::SetDatabaseFileName(const std::string& value) {
  if (value == FDatabaseFileName) return;
  Close();
  FDatabaseFileName = value;
}

void TNRDDatabase::SetDatabaseName(const std::string& value) {
  CheckInactive();
  ValidateName(value);
  // Other components of the session read the name under the list's lock.
  std::unique_lock<std::mutex> listLock;
  if (FSession != nullptr) listLock = std::unique_lock<std::mutex>(FSession->DatabasesLock());
  FDatabaseName = value;
}

void TNRDDatabase::SetExclusive(bool value) {
  CheckInactive();
  FExclusive = value;
}

void TNRDDatabase::SetReadOnly(bool value) {
  CheckInactive();
  FReadOnly = value;
}

void TNRDDatabase::SetHandleShared(bool value) {
  CheckInactive();
  FHandleShared = value;
}

void TNRDDatabase::SetKeepConnection(bool value) {
  FKeepConnection = value;
  if (!value && FRefCount == 0) Close();
}

void TNRDDatabase::SetMaxConnections(std::int32_t value) {
  CheckInactive();
  FMaxConnections = value;
}

void TNRDDatabase::SetMultiUser(bool value) {
  CheckInactive();
  FMultiUser = value;
}

void TNRDDatabase::SetSessionName(const std::string& value) {
  CheckInactive();
  if (value == FSessionName) return;
  FSessionName = value;
  if (!FDestroying) ResolveSession(false);
}

bool TNRDDatabase::InTransaction() const { return FHandle != nullptr && FHandle->InTransaction(); }

bool TNRDDatabase::Exists() const {
  std::error_code ec;
  return !FDatabaseFileName.empty() && std::filesystem::is_regular_file(FDatabaseFileName, ec);
}

void TNRDDatabase::ValidateName(const std::string& name) {
  if (name.empty() || FSession == nullptr) return;
  SessionLockGuard lock(*FSession);
  // Read under the list's lock, freed after it: freeing a database takes it off the list.
  std::vector<TNRDDatabase*> stale;
  {
    std::lock_guard<std::mutex> listLock(FSession->DatabasesLock());
    const std::vector<TComponent*>& list = FSession->DatabasesHeld();
    for (std::size_t i = list.size(); i-- > 0;) {
      auto* other = dynamic_cast<TNRDDatabase*>(list[i]);
      if (other == nullptr || other == this || !SameName(other->FDatabaseName, name)) continue;
      if (other->FHandleShared && FHandleShared) continue;
      if (!other->FTemporary || other->FRefCount > 0) DatabaseErrorFmt("Duplicate database name '%s'", {name}, this);
      stale.push_back(other);
    }
  }
  for (TNRDDatabase* other : stale) delete other;
}

std::unique_ptr<TNRDLocalSession> TNRDDatabase::MakeEngineSession() {
  auto s = std::make_unique<TNRDLocalSession>();
  s->SetDatabaseName(FDatabaseName);
  s->SetDatabaseFileName(FDatabaseFileName);
  s->FPassword.Password = FPassword;
  s->FPassword.CryptoAlgorithm = FCryptoAlgorithm;
  s->FPageSize = FPageSize;
  s->FPageCountInExtent = FPageCountInExtent;
  s->SetMaxSessionCount(FMaxConnections);
  s->SetReadOnly(FReadOnly);
  s->SetExclusive(FExclusive);
  s->SetMultiUser(FMultiUser);
  if (FMultiUser) s->SetSessionName(FSessionName);
  s->SetSessionHandle(FSession);
  return s;
}

bool TNRDDatabase::RequestPassword() {
  if (OnPassword) {
    bool cont = false;
    OnPassword(*this, cont);
    return cont;
  }
  if (FSilentMode) return false;
  platform::TEngineDialogs* dialogs = platform::EngineDialogs();
  if (dialogs == nullptr) return false;
  std::string typed = FPassword;
  if (!dialogs->ShowPasswordDialog("", typed)) return false;
  FPassword = typed;
  return true;
}

void TNRDDatabase::Open() {
  if (FHandle != nullptr) return;
  CheckDatabaseName();
  ResolveSession(true);
  if (FHandleShared) {
    TNRDDatabase* sharer = nullptr;
    {
      std::lock_guard<std::mutex> listLock(FSession->DatabasesLock());
      for (TComponent* c : FSession->DatabasesHeld()) {
        auto* other = dynamic_cast<TNRDDatabase*>(c);
        if (other != nullptr && other != this && other->FHandleShared && other->FHandle != nullptr &&
            SameName(other->FDatabaseName, FDatabaseName)) {
          sharer = other;
          break;
        }
      }
    }
    if (sharer != nullptr) {
      FHandle = sharer->FHandle;
      FAcquiredHandle = true;
      if (FSession->OnDBNotify) FSession->OnDBNotify(dbOpen, this);
      return;
    }
  }
  SessionLockGuard lock(*FSession);
  const bool builtIn = IsMemoryDatabaseName(FDatabaseName) || IsTemporaryDatabaseName(FDatabaseName);
  if (!FTemporary && !builtIn && !Exists())
    DatabaseErrorFmt("Database file '%s' does not exist", {FDatabaseFileName}, this);
  for (;;) {
    std::unique_ptr<TNRDLocalSession> s = MakeEngineSession();
    try {
      s->SetConnected(true);
      if (s->RepairNeeded() && !FSilentMode && !FNoRequestAutoRepair) {
        bool doRepair = false;
        if (OnNeedRepair) {
          OnNeedRepair(*this, doRepair);
        } else if (platform::TEngineDialogs* dialogs = platform::EngineDialogs()) {
          doRepair = dialogs->Confirm("Database file was not correctly closed last time. Do you want to repair it?");
        }
        if (doRepair) {
          s->SetConnected(false);
          s.reset();
          FNoRequestAutoRepair = true;
          try {
            const std::string repairLog = RepairDatabase();
            if (!repairLog.empty())
              if (platform::TEngineDialogs* dialogs = platform::EngineDialogs())
                dialogs->ShowMessage(platform::TEngineMessageKind::Warning, repairLog);
          } catch (const std::exception& e) {
            FNoRequestAutoRepair = false;
            throw ENRDException(20238, "Cannot convert database to the new format: %s", {std::string(e.what())});
          }
          FNoRequestAutoRepair = false;
          s = MakeEngineSession();
          s->SetConnected(true);
        }
      }
      FOwnHandle = std::move(s);
      FHandle = FOwnHandle.get();
      break;
    } catch (const ENRDException& e) {
      if (s != nullptr) {
        try {
          s->SetConnected(false);
        } catch (...) {
        }
        s.reset();
      }
      if (e.NativeError == 30445 && RequestPassword()) continue;
      throw;
    } catch (...) {
      if (s != nullptr) {
        try {
          s->SetConnected(false);
        } catch (...) {
        }
      }
      throw;
    }
  }
  FReadOnly = FHandle->ReadOnly();
  FCryptoAlgorithm = FHandle->FPassword.CryptoAlgorithm;
  FPageSize = FHandle->FPageSize;
  FPageCountInExtent = FHandle->FPageCountInExtent;
  if (FHandle->MaxSessionCount() > 0) FMaxConnections = FHandle->MaxSessionCount();
  if (FSession->OnDBNotify) FSession->OnDBNotify(dbOpen, this);
}

const std::shared_ptr<TNRDIdleTables>& TNRDDatabase::IdleTables() {
  if (FIdleTables == nullptr) FIdleTables = std::make_shared<TNRDIdleTables>(*this);
  return FIdleTables;
}

void TNRDDatabase::Close() {
  if (FHandle == nullptr) return;
  if (SessionAlive(FSession) && FSession->OnDBNotify) FSession->OnDBNotify(dbClose, this);
  // Kept tables go first; statements that end while the data sets close give theirs back to a
  // cache that closes them at once.
  if (FIdleTables != nullptr) {
    FIdleTables->Clear();
    FIdleTables->SetRefused(true);
  }
  struct Accept {
    TNRDIdleTables* cache;
    ~Accept() {
      if (cache != nullptr) cache->SetRefused(false);
    }
  } accept{FIdleTables.get()};
  CloseDataSets();
  std::unique_ptr<TNRDLocalSession> own = std::move(FOwnHandle);
  FHandle = nullptr;
  FRefCount = 0;
  FAcquiredHandle = false;
  if (own != nullptr) own->SetConnected(false);
}

void TNRDDatabase::CloseDataSets() {
  while (!FDataSets.empty()) {
    TNRDDataSet* ds = FDataSets.back();
    ds->Close();
    // A data set that still holds the database for another reason leaves the list here.
    RemoveDataSet(ds);
  }
}

void TNRDDatabase::AddDataSet(TNRDDataSet* dataSet) {
  if (std::find(FDataSets.begin(), FDataSets.end(), dataSet) == FDataSets.end()) FDataSets.push_back(dataSet);
}

void TNRDDatabase::RemoveDataSet(TNRDDataSet* dataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), dataSet), FDataSets.end());
}

void TNRDDatabase::CreateDatabase() {
  CheckDatabaseName();
  ResolveSession(true);
  CheckInactive();
  SessionLockGuard lock(*FSession);
  std::unique_ptr<TNRDLocalSession> s = MakeEngineSession();
  s->CreateDatabase();
}

void TNRDDatabase::DeleteDatabase() {
  CheckDatabaseName();
  ResolveSession(true);
  CheckInactive();
  const auto held = HoldAlone(FDatabaseFileName);
  if (::unlink(FDatabaseFileName.c_str()) != 0)
    throw ENRDException(20305, "Cannot delete database file '%s': %s", {FDatabaseFileName, std::string(std::strerror(errno))});
}

void TNRDDatabase::RenameDatabase(const std::string& newDatabaseFileName) {
  CheckDatabaseName();
  ResolveSession(true);
  CheckInactive();
  const auto held = HoldAlone(FDatabaseFileName);
  if (::rename(FDatabaseFileName.c_str(), newDatabaseFileName.c_str()) != 0)
    throw ENRDException(20306, "Cannot rename database file '%s': %s",
                        {FDatabaseFileName, std::string(std::strerror(errno))});
  FDatabaseFileName = newDatabaseFileName;
}

void TNRDDatabase::TruncateDatabase() {
  CheckDatabaseName();
  ResolveSession(true);
  CheckInactive();
  const bool oldExclusive = FExclusive;
  FExclusive = true;
  try {
    Open();
    FHandle->TruncateDatabase();
    Close();
  } catch (...) {
    FExclusive = oldExclusive;
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
  FExclusive = oldExclusive;
}

void TNRDDatabase::MakeExecutableDatabase(const std::string& exeStubFileName, const std::string& exeDbFileName) {
  std::ifstream stub(exeStubFileName, std::ios::binary);
  std::ifstream db(FDatabaseFileName, std::ios::binary);
  if (!stub || !db) throw ENRDException(20307, "Cannot read '%s'", {!stub ? exeStubFileName : FDatabaseFileName});
  // Saved through the program's one door for whole files: written beside the target and renamed over the
  // file its links lead to when whole.
  platform::TSaveFile file(exeDbFileName);
  platform::TSaveResult saved = file.Open();
  char buffer[1 << 16];
  for (std::ifstream* in : {&stub, &db}) {
    while (saved.Ok() && (in->read(buffer, sizeof buffer) || in->gcount() > 0)) {
      saved = file.Write(buffer, static_cast<std::size_t>(in->gcount()));
      if (!*in) break;
    }
  }
  if (saved.Ok()) saved = file.Commit();
  if (!saved.Ok()) RaiseSaveFailed(saved, exeDbFileName);
}

std::int32_t TNRDDatabase::GetDBFileConnectionsCount() {
  CheckDatabaseName();
  ResolveSession(true);
  CheckActive();
  return FHandle->GetDBFileConnectionsCount();
}

void TNRDDatabase::FlushBuffers() {
  CheckDatabaseName();
  ResolveSession(true);
  CheckActive();
  FHandle->FlushBuffers();
}

void TNRDDatabase::GetTablesList(std::vector<std::string>& list) {
  const bool opened = FHandle == nullptr;
  try {
    if (opened) Open();
    FHandle->GetTablesList(list);
  } catch (...) {
    // The list stays as far as it got.
  }
  if (opened) {
    try {
      Close();
    } catch (...) {
    }
  }
}

bool TNRDDatabase::TableExists(const std::string& tableName) {
  Open();
  return FHandle->TableExists(tableName);
}

void TNRDDatabase::StartTransaction() {
  CheckActive();
  if (FHandle->InTransaction()) DatabaseError("Database is already within a transaction");
  FHandle->StartTransaction();
}

// Multi-user, the tables statements kept open belong to the transaction (TNRDIdleTables): its end
// closes them, whether it succeeds or not.
void TNRDDatabase::CloseTransactionTables() noexcept {
  if (FMultiUser && FIdleTables != nullptr) FIdleTables->Clear();
}

void TNRDDatabase::Commit(bool doFlushBuffers) {
  CheckActive();
  struct Closer {
    TNRDDatabase& db;
    ~Closer() { db.CloseTransactionTables(); }
  } closer{*this};
  FHandle->Commit(doFlushBuffers);
}

void TNRDDatabase::Rollback() {
  CheckActive();
  struct Closer {
    TNRDDatabase& db;
    ~Closer() { db.CloseTransactionTables(); }
  } closer{*this};
  FHandle->Rollback();
}

// ----- maintenance ------------------------------------------------------------------------------------------

bool TNRDDatabase::RebuildDatabase(const std::string& newDatabaseFileName, std::string& log, bool ignoreErrors,
                                   const std::string& newPassword, TNRDCryptoAlgorithm newCryptoAlgorithm,
                                   std::int32_t newPageSize, std::int32_t newPageCountInExtent,
                                   std::int32_t newMaxConnections, const TNRDNotifyEvent& before,
                                   const TNRDProgressEvent& progress, const TNRDNotifyEvent& after,
                                   const char* waitText, const std::function<void()>& putInPlace) {
  CheckDatabaseName();
  ResolveSession(true);
  CheckInactive();
  const bool oldExclusive = FExclusive;
  const bool oldSilent = FSilentMode;
  log.clear();

  // The wait form stands in for handlers the caller did not give.
  TNRDNotifyEvent doBefore = before;
  TNRDProgressEvent doProgress = progress;
  TNRDNotifyEvent doAfter = after;
  if (!FSilentMode) {
    if (!doBefore)
      doBefore = [this, waitText](TComponent&) {
        if (platform::TEngineDialogs* dialogs = platform::EngineDialogs()) {
          frmWait = dialogs->CreateWaitForm();
          frmWait->SetPosition(0);
          frmWait->Show(waitText);
        }
      };
    if (!doProgress)
      doProgress = [this](TComponent&, std::int32_t percentDone, bool& cont) {
        if (frmWait == nullptr) return;
        frmWait->SetPosition(percentDone);
        frmWait->ProcessMessages();
        cont = !frmWait->Terminated();
      };
    if (!doAfter)
      doAfter = [this](TComponent&) {
        if (frmWait == nullptr) return;
        frmWait->Close();
        frmWait.reset();
      };
  }

  std::unique_ptr<TNRDDatabase> newDb;
  struct Finally {
    TNRDDatabase& self;
    std::unique_ptr<TNRDDatabase>& newDb;
    bool oldExclusive, oldSilent;
    const TNRDNotifyEvent& after;
    ~Finally() {
      try {
        newDb.reset();
      } catch (...) {
      }
      self.FExclusive = oldExclusive;
      self.FSilentMode = oldSilent;
      try {
        if (after) after(self);
      } catch (...) {
      }
    }
  };
  if (doBefore) doBefore(*this);
  Finally finally{*this, newDb, oldExclusive, oldSilent, doAfter};

  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(newDatabaseFileName, ec).parent_path();
  const std::filesystem::space_info space = std::filesystem::space(folder, ec);
  std::error_code ec2;
  const std::uintmax_t size = std::filesystem::file_size(FDatabaseFileName, ec2);
  // The new file takes about the size of the old one, and the journal of its one big copy up to as
  // much again while the copy is written (measured: one and a half times the file at its peak).
  if (!ec && !ec2 && space.available / 2 < size)
    throw ENRDException(20303,
                        "There is not enough free space on drive to perform required operation with the database file.");

  try {
    newDb = std::make_unique<TNRDDatabase>(nullptr);
    newDb->SetSessionName(FSessionName);
    newDb->SetDatabaseFileName(newDatabaseFileName);
    newDb->SetDatabaseName(MakeUniqueName("TempDatabase"));
    newDb->SetPassword(newPassword);
    newDb->SetCryptoAlgorithm(newCryptoAlgorithm);
    newDb->SetPageSize(newPageSize);
    newDb->SetPageCountInExtent(newPageCountInExtent);
    newDb->SetMaxConnections(newMaxConnections);
    newDb->SetSilentMode(true);
    newDb->CreateDatabase();
    newDb->Open();
  } catch (const std::exception& e) {
    const std::string text = Format("Create database error: '%s'", {std::string(e.what())});
    log += text;
    if (!ignoreErrors) throw ENRDException(30449, text);
    return false;
  }

  // The source is held exclusively from before the first table is read until the new file has
  // taken its place: no other process or component can open it meanwhile, so no change can go
  // to a file that is about to be replaced.
  FExclusive = true;
  FSilentMode = true;
  try {
    Open();
  } catch (...) {
    FSilentMode = oldSilent;
    throw;
  }
  FSilentMode = oldSilent;
  FHandle->SetSuppressDBHeaderErrors(true);

  bool result = false;
  try {
    std::vector<std::string> tables;
    FHandle->GetTablesList(tables);
    const std::int32_t n = static_cast<std::int32_t>(tables.size());
    bool cont = true;
    for (std::int32_t i = 0; i < n && cont; ++i) {
      try {
        TNRDTable table(nullptr);
        table.SetSessionName(FSessionName);
        table.SetDatabaseName(FDatabaseName);
        table.SetTableName(tables[static_cast<std::size_t>(i)]);
        if (ignoreErrors) table.RepairOpen();
        table.Open();
        table.Close();
        table.OnCopyProgress = doProgress;
        table.BeforeCopy = [](TComponent&) {};
        table.AfterCopy = [](TComponent&) {};
        table.CopyTable(tables[static_cast<std::size_t>(i)], log, cont, newDatabaseFileName, newPassword, ignoreErrors,
                        false, true, i * 100 / n, (i + 1) * 100 / n);
      } catch (const std::exception& e) {
        const std::string text =
            Format("Problem occured while copying table '%s': '%s'", {tables[static_cast<std::size_t>(i)], std::string(e.what())});
        log += text + "\r\n";
        if (!ignoreErrors) throw ENRDException(20199, text);
      }
    }
    if (cont) {
      if (doProgress) {
        bool ignored = true;
        doProgress(*this, 100, ignored);
      }
      newDb->Close();
      newDb->TruncateDatabase();
      result = ignoreErrors || log.empty();
      if (result && putInPlace) putInPlace();
    }
  } catch (...) {
    try {
      FHandle->SetSuppressDBHeaderErrors(false);
      Close();
    } catch (...) {
    }
    throw;
  }
  FHandle->SetSuppressDBHeaderErrors(false);
  Close();
  return result;
}

bool TNRDDatabase::RebuildInPlace(std::string& log, bool ignoreErrors, bool keepBackupWhenLogged,
                                  const std::string& newPassword, TNRDCryptoAlgorithm newCryptoAlgorithm,
                                  std::int32_t newPageSize, std::int32_t newPageCountInExtent,
                                  std::int32_t newMaxConnections, const TNRDNotifyEvent& before,
                                  const TNRDProgressEvent& progress, const TNRDNotifyEvent& after,
                                  const char* waitText, const char* /*operation*/) {
  FBackupFileName.clear();
  // The work file: a new file under a name of the engine's own beside the database (a work file
  // that a killed rebuild left, with its journal, goes first). It is created here, never taken
  // over from anyone, so what the rebuild writes and removes is only ever ours.
  RemoveStaleRebuilds(FDatabaseFileName);
  const std::string tmp = MakeRebuildFile(FDatabaseFileName);
  std::string backup;
  // Put in place while the rebuild still holds the source, so that nobody writes to it between
  // the last table copied and the rename.
  auto putInPlace = [&] {
    // What the rebuild skipped is still in the original: keep it under a name of its own.
    if (keepBackupWhenLogged && !log.empty()) backup = KeepBackup(FDatabaseFileName);
    KeepGroupAndMode(FDatabaseFileName, tmp);
    // Once the work file has the database's name, nothing may stay under its own: a file there
    // would belong to no file a later run could know it by. Every opener of the work file has
    // closed it, so its register records nobody; a journal would be a change set the new file
    // never finished, and such a file does not replace the database.
    if (EngineFileSystem().Exists(TNRDJournal::JournalPath(tmp)))
      throw ENRDException(20304, "Cannot replace database file '%s': %s",
                          {FDatabaseFileName, std::string("the rebuilt file holds an unfinished change")});
    RemoveFileQuietly(ReservesOf(tmp));
    RemoveFileQuietly(TNRDJournal::PendingJournalPath(tmp));
    ReplaceFileDurably(tmp, FDatabaseFileName);
  };
  bool ok = false;
  try {
    ok = RebuildDatabase(tmp, log, ignoreErrors, newPassword, newCryptoAlgorithm, newPageSize, newPageCountInExtent,
                         newMaxConnections, before, progress, after, waitText, putInPlace);
  } catch (...) {
    RemoveRebuildLeftovers(tmp);
    throw;
  }
  if (!ok) {
    RemoveRebuildLeftovers(tmp);
    return false;
  }
  FBackupFileName = backup;
  return true;
}

void TNRDDatabase::CheckRebuildTarget(const std::string& newDatabaseFileName) const {
  // The target is created anew and removed when the rebuild fails: it must be neither this
  // database nor a file somebody has open.
  if (SameDatabaseFile(newDatabaseFileName, FDatabaseFileName))
    throw ENRDException(10461, "Error - database file %s is in use.", {newDatabaseFileName});
  HoldAlone(newDatabaseFileName);
}

namespace {
bool OnlyStoppedByUser(const std::string& log) { return log == "Terminated by User.\r\n"; }
}  // namespace

bool TNRDDatabase::CompactDatabase() {
  CheckInactive();
  Open();
  Close();
  std::string log;
  if (RebuildInPlace(log, false, false, FPassword, FCryptoAlgorithm, FPageSize, FPageCountInExtent, FMaxConnections,
                     BeforeCompact, OnCompactProgress, AfterCompact, "Compacting Database...", "CompactDatabase"))
    return true;
  if (OnlyStoppedByUser(log)) return false;
  throw ENRDException(30456, "Operation %s failed: %s", {std::string("CompactDatabase"), log});
}

bool TNRDDatabase::CompactDatabase(const std::string& newDatabaseFileName) {
  CheckInactive();
  CheckRebuildTarget(newDatabaseFileName);
  Open();
  Close();
  std::string log;
  bool ok = false;
  try {
    ok = RebuildDatabase(newDatabaseFileName, log, false, FPassword, FCryptoAlgorithm, FPageSize, FPageCountInExtent,
                         FMaxConnections, BeforeCompact, OnCompactProgress, AfterCompact, "Compacting Database...");
  } catch (...) {
    RemoveRebuildLeftovers(newDatabaseFileName);
    throw;
  }
  if (ok) return true;
  RemoveRebuildLeftovers(newDatabaseFileName);
  if (OnlyStoppedByUser(log)) return false;
  throw ENRDException(30456, "Operation %s failed: %s", {std::string("CompactDatabase"), log});
}

bool TNRDDatabase::RepairDatabase(const std::string& newDatabaseFileName, std::string& log) {
  CheckInactive();
  CheckRebuildTarget(newDatabaseFileName);
  Open();
  Close();
  bool ok = false;
  try {
    ok = RebuildDatabase(newDatabaseFileName, log, true, FPassword, FCryptoAlgorithm, FPageSize, FPageCountInExtent,
                         FMaxConnections, BeforeRepair, OnRepairProgress, AfterRepair, "Repairing Database...");
  } catch (...) {
    RemoveRebuildLeftovers(newDatabaseFileName);
    throw;
  }
  if (!ok) RemoveRebuildLeftovers(newDatabaseFileName);
  return ok;
}

std::string TNRDDatabase::RepairDatabase() {
  CheckInactive();
  std::string log;
  bool ok = false;
  try {
    Open();
    Close();
    ok = RebuildInPlace(log, true, true, FPassword, FCryptoAlgorithm, FPageSize, FPageCountInExtent, FMaxConnections,
                        BeforeRepair, OnRepairProgress, AfterRepair, "Repairing Database...", "RepairDatabase");
  } catch (const std::exception& e) {
    if (log.empty()) log = e.what();
  }
  if (!ok && log.empty()) log = "Unknown error";
  return log;
}

std::string TNRDDatabase::ChangePassword(const std::string& newPassword) {
  return ChangePassword(newPassword, FCryptoAlgorithm);
}

std::string TNRDDatabase::ChangePassword(const std::string& newPassword, TNRDCryptoAlgorithm newCryptoAlgorithm) {
  CheckInactive();
  std::string log;
  if (RebuildInPlace(log, false, false, newPassword, newCryptoAlgorithm, FPageSize, FPageCountInExtent, FMaxConnections,
                     BeforeChangePassword, OnChangePasswordProgress, AfterChangePassword,
                     "Changing Database Password...", "ChangePassword")) {
    FPassword = newPassword;
    FCryptoAlgorithm = newCryptoAlgorithm;
  }
  return log;
}

bool TNRDDatabase::ChangeDatabaseSettings(std::string& log, bool ignoreErrors, const std::string& newPassword,
                                          TNRDCryptoAlgorithm newCryptoAlgorithm, std::int32_t newPageSize,
                                          std::int32_t newPageCountInExtent, std::int32_t newMaxConnections) {
  if (newMaxConnections <= 0) throw ENRDException(20274, "MaxConnections value must be positive ( >= 0)");
  CheckInactive();
  Open();
  Close();
  if (!RebuildInPlace(log, ignoreErrors, ignoreErrors, newPassword, newCryptoAlgorithm, newPageSize,
                      newPageCountInExtent, newMaxConnections, BeforeChangeDatabaseSettings,
                      OnChangeDatabaseSettingsProgress, AfterChangeDatabaseSettings, "Changing Database Settings...",
                      "ChangeDatabaseSettings"))
    return false;
  FPassword = newPassword;
  FCryptoAlgorithm = newCryptoAlgorithm;
  FPageSize = newPageSize;
  FPageCountInExtent = newPageCountInExtent;
  FMaxConnections = newMaxConnections;
  return true;
}

// ----- the session's databases ------------------------------------------------------------------------------

TNRDDatabase* TNRDSession::OpenDatabase(const std::string& databaseName, TComponent* owner) {
  SessionLockGuard lock(*this);
  TNRDDatabase* db = nullptr;
  if (owner != nullptr) {
    std::lock_guard<std::mutex> listLock(FDatabasesLock);
    for (TComponent* c : FDatabases) {
      auto* d = dynamic_cast<TNRDDatabase*>(c);
      if (d != nullptr && d->Owner() == owner && d->HandleShared() && SameName(d->DatabaseName(), databaseName)) {
        db = d;
        break;
      }
    }
  }
  if (db == nullptr) db = FindDatabase(databaseName);
  bool created = false;
  if (db == nullptr) {
    db = new TNRDDatabase(this);
    created = true;
    db->MakeTemporary();
    db->SetSilentMode(true);
    db->SetKeepConnection(FKeepConnections);
    try {
      db->SetDatabaseName(databaseName);
    } catch (...) {
      delete db;
      throw;
    }
  }
  try {
    db->Open();
    db->AddReference();
  } catch (...) {
    if (created) delete db;
    throw;
  }
  return db;
}

void TNRDSession::CloseDatabase(TNRDDatabase* database) {
  if (database == nullptr) return;
  database->DropReference();
  if (database->ReferenceCount() != 0 || database->KeepConnection()) return;
  if (database->Temporary()) {
    if (!database->Destroying()) delete database;
  } else {
    database->Close();
  }
}

TNRDDatabase* TNRDSession::FindDatabase(const std::string& databaseName) {
  SessionLockGuard lock(*this);
  std::lock_guard<std::mutex> listLock(FDatabasesLock);
  for (TComponent* c : FDatabases) {
    auto* d = dynamic_cast<TNRDDatabase*>(c);
    if (d == nullptr) continue;
    if (databaseName.empty() ? (d->Temporary() && d->DatabaseName().empty()) : SameName(d->DatabaseName(), databaseName))
      return d;
  }
  return nullptr;
}

void TNRDSession::DropConnections() {
  for (std::size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    auto* d = dynamic_cast<TNRDDatabase*>(FDatabases[i]);
    if (d != nullptr && d->Temporary() && d->ReferenceCount() == 0) delete d;
  }
}

void TNRDSession::GetDatabaseNames(std::vector<std::string>& list) {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> listLock(FDatabasesLock);
  for (TComponent* c : FDatabases)
    if (auto* d = dynamic_cast<TNRDDatabase*>(c)) names.push_back(d->DatabaseName());
  std::sort(names.begin(), names.end());
  list = std::move(names);
}

void TNRDSession::GetTableNames(const std::string& databaseName, std::vector<std::string>& list) {
  list.clear();
  if (databaseName.empty()) return;
  TNRDDatabase* db = OpenDatabase(databaseName);
  try {
    db->Handle()->GetTablesList(list);
  } catch (...) {
    CloseDatabase(db);
    throw;
  }
  CloseDatabase(db);
}

void RaiseSaveFailed(const platform::TSaveResult& saved, const std::string& fileName) {
  const std::string reason = saved.Errno != 0 ? std::strerror(saved.Errno) : "it is not a regular file";
  if (saved.Stage == platform::TSaveStage::Replace)
    throw ENRDException(20304, "Cannot replace database file '%s': %s", {fileName, reason});
  throw ENRDException(20308, "Cannot write '%s': %s", {fileName, reason});
}

}  // namespace nrd
