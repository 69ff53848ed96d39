// The disk database object.
#include "engine/storage/database/NRDDiskDatabase.h"

#include <algorithm>
#include <sstream>

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/tables/NRDDiskTable.h"
#include "engine/storage/locks/NRDLockManager.h"
#include "engine/storage/records/NRDMetadata.h"
#include "engine/storage/file/NRDSystemFiles.h"
#include "engine/storage/tables/NRDTableCheck.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

TNRDDiskDatabaseData::TNRDDiskDatabaseData(platform::FileSystem* fs) : FFileSystem(fs) {}

TNRDDiskDatabaseData::~TNRDDiskDatabaseData() {
  // Table objects hold pages and files of the page manager: they go before the file closes.
  while (!Tables().empty()) delete Tables().back();
  CloseDatabaseFile();
}

void TNRDDiskDatabaseData::OpenDatabaseFile(TNRDBaseSession* session, bool& repairNeeded) {
  TNRDDatabaseLock lock(*this);
  try {
    FDiskPageManager = std::make_unique<TNRDDiskPageManager>(FFileSystem);
    FDiskPageManager->SetLockRetry(FLockTryCount, FLockDelayMS);
    FPageManager = FDiskPageManager.get();
    FMultiUser = session->MultiUser();
    FDiskPageManager->OpenDatabase(FDatabaseName, FPassword, FReadOnly, repairNeeded, session->Exclusive(), FMultiUser);
    FPassword = *FDiskPageManager->Password();
    FPageSize = FDiskPageManager->PageSize();
    FPageCountInExtent = FDiskPageManager->DBHeader()->PageCountInExtent;
    FSystemDir = std::make_unique<TNRDSystemDirectory>(FDiskPageManager.get());
    FSystemDir->LoadDirectory();
    FActiveSessionsFile = std::make_unique<TNRDActiveSessionsFile>(FDiskPageManager.get());
    FActiveSessionsFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
    FMaxSessionCount = FActiveSessionsFile->MaxSessionCount();
    FTableListFile = std::make_unique<TNRDTableListFile>(FDiskPageManager.get());
    FTableListFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftTablesList));
    FTableListFile->Load();
    FTableLockManager = std::make_unique<TNRDDatabaseTableLockManager>(FMaxSessionCount, FDiskPageManager.get());
    if (FMultiUser) {
      // Spilled pages are uncommitted data in the file: before each spill the session takes the
      // RW locks of its changed tables, as a commit does, so that no other process reads them.
      FDiskPageManager->SetBeforeSpill([this](std::int32_t sessionID) {
        return FTableLockManager != nullptr && FTableLockManager->AddRWLocksBeforeCommit(sessionID);
      });
    }
  } catch (...) {
    CloseDatabaseFile();
    throw;
  }
  // Pages that an opener which died had taken for transactions it never committed go back to the
  // free space, found by the same walk over everything the file owns as the table check makes.
  // Best effort: the file is sound without it, and damage found on the way leaves it as it is. A
  // refusal is kept for the caller to tell (GiveBackRefusal); the pages stay recorded.
  FGiveBackRefusal.clear();
  try {
    FDiskPageManager->GiveBackLeakedPages([this](std::vector<std::int32_t>& leaked) {
      std::ostringstream report;
      const bool sound = CheckDatabaseTables(*FDiskPageManager, report, 1, &leaked);
      if (!sound) FGiveBackRefusal = "Leaked pages were not given back, the file is damaged: " + report.str();
      return sound;
    });
  } catch (const std::exception& e) {
    FGiveBackRefusal = std::string("Leaked pages were not given back: ") + e.what();
  }
}

void TNRDDiskDatabaseData::CloseDatabaseFile() noexcept {
  TNRDDatabaseLock lock(*this);
  FSystemDir.reset();
  FTableListFile.reset();
  FActiveSessionsFile.reset();
  FTableLockManager.reset();
  if (FDiskPageManager) {
    try {
      FDiskPageManager->CloseDatabase();
    } catch (...) {
    }
    FDiskPageManager.reset();
  }
  FPageManager = nullptr;
  FSingleUserConnected = false;
  FTablesLockDepth = 0;
  FTablesLockOwner = std::thread::id();
}

void TNRDDiskDatabaseData::LockLetGo() noexcept {
  if (!FDiskPageManager) return;
  try {
    FDiskPageManager->EndPageReads();
  } catch (...) {
    // A file that cannot be unlocked any more has been closed, and its locks with it.
  }
}

void TNRDDiskDatabaseData::ConnectSession(TNRDBaseSession* session) {
  TNRDDatabaseLock lock(*this);
  const bool first = !FDiskPageManager;
  if (first) {
    bool repairNeeded = false;
    OpenDatabaseFile(session, repairNeeded);
    session->SetRepairNeeded(repairNeeded);
    session->SetMultiUser(FMultiUser);
  }
  try {
    // An exclusive opener has the file to itself, also against the other sessions of this
    // process that would share this object: the file handle's share mode cannot tell them apart.
    if (!first && !Sessions().empty() && (FDiskPageManager->Exclusive() || session->Exclusive()))
      throw ENRDException(10462, "Error - database file %s is in use.", {FDatabaseName});
    if (session->MultiUser() != FMultiUser)
      throw ENRDException(20235, "Cannot open database in multi-user and signle-user mode at the same time");
    std::int32_t slot = 0;
    if (FMultiUser) {
      slot = FActiveSessionsFile->MultiUserConnect();
    } else if (!FSingleUserConnected) {
      FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
      if (!FSingleUserConnected) {
        // Another process has the file, single-user or multi-user, and may commit to it at any
        // time: this connection only reads, and never trusts what it read across such a commit.
        FReadOnly = true;
        FDiskPageManager->SetBesideWriter(true);
      }
    }
    TNRDDatabaseData::ConnectSession(session);
    session->SetSessionID(slot);
  } catch (...) {
    if (first && Sessions().empty()) CloseDatabaseFile();
    throw;
  }
}

void TNRDDiskDatabaseData::DisconnectSession(TNRDBaseSession* session) {
  TNRDDatabaseLock lock(*this);
  if (std::find(Sessions().begin(), Sessions().end(), session) == Sessions().end()) return;
  // The session's own open transaction ends before its slot can go to another session.
  if (session->InTransaction() && FDiskPageManager) {
    Rollback(session->SessionID());
    session->SetInTransaction(false);
  }
  if (FDiskPageManager) {
    if (FMultiUser) {
      FActiveSessionsFile->MultiUserDisconnect(session->SessionID());
      if (FTableLockManager) FTableLockManager->ForgetSession(session->SessionID());
    } else if (FSingleUserConnected && Sessions().size() == 1) {
      FActiveSessionsFile->SingleUserDisconnect();
      FSingleUserConnected = false;
    }
  }
  TNRDDatabaseData::DisconnectSession(session);
  if (Sessions().empty()) {
    while (!Tables().empty()) delete Tables().back();
    CloseDatabaseFile();
  }
}

bool TNRDDiskDatabaseData::FreeIfNoSessionsConnected() { return TNRDDatabaseData::FreeIfNoSessionsConnected(); }

void TNRDDiskDatabaseData::GetTablesList(std::vector<std::string>& list) {
  TNRDDatabaseLock lock(*this);
  if (!FTableListFile) throw ENRDException(20129, "Pointer is nil");
  FTableListFile->GetTablesList(list);
}

void TNRDDiskDatabaseData::CreateDatabase() {
  TNRDDatabaseLock lock(*this);
  auto pm = std::make_unique<TNRDDiskPageManager>(FFileSystem);
  pm->SetLockRetry(FLockTryCount, FLockDelayMS);
  struct Closer {
    std::unique_ptr<TNRDDiskPageManager>& pm;
    ~Closer() {
      try {
        pm->CloseDatabase();
      } catch (...) {
      }
    }
  };
  pm->CreateAndOpenDatabase(FDatabaseName, FPassword, FPageSize, FPageCountInExtent);
  Closer closer{pm};
  TNRDSystemDirectory dir(pm.get());
  dir.CreateDirectory();
  TNRDActiveSessionsFile sessions(pm.get());
  dir.CreateFile(dbftActiveSessionsList, sessions.CreateFile(FMaxSessionCount));
  TNRDTableListFile tables(pm.get());
  dir.CreateFile(dbftTablesList, tables.CreateFile());
  dir.SaveDirectory();
  pm->ApplyChanges(-2);
}

TNRDTableData* TNRDDiskDatabaseData::CreateTableData(TNRDCursor* cursor) {
  TNRDDatabaseLock lock(*this);
  auto* t = new TNRDDiskTableData(this);
  if (cursor != nullptr) t->FTableName = CutShortName(cursor->TableName());
  return t;
}

std::int32_t TNRDDiskDatabaseData::GetNewObjectId() {
  TNRDDatabaseLock lock(*this);
  if (!FDiskPageManager) throw ENRDException(20129, "Pointer is nil");
  return FDiskPageManager->GetNextObjectID(5, 100);
}

void TNRDDiskDatabaseData::Commit(std::int32_t sessionID, bool doFlushBuffers) {
  TNRDDatabaseLock lock(*this);
  if (FMultiUser && FTableLockManager && !FTableLockManager->AddRWLocksBeforeCommit(sessionID))
    throw ENRDException(20233, "Cannot commit changes. Locks of modified tables failed");
  TNRDDatabaseData::Commit(sessionID, false);
  // A synchronous file was synced by the commit's change set itself.
  if (doFlushBuffers && FDiskPageManager && !FDiskPageManager->DatabaseFile().Synchronous())
    FDiskPageManager->DatabaseFile().FlushFileBuffers();
  if (FMultiUser && FTableLockManager) ReleaseTransactionLocks(sessionID);
}

void TNRDDiskDatabaseData::ReleaseTransactionLocks(std::int32_t sessionID) {
  FTableLockManager->ClearTransactionLocks(sessionID);
  // Another process may change those tables from now on (also after a partial release): their
  // cached pages are compared with the file again.
  if (FDiskPageManager) FDiskPageManager->TablePagesCacheManager()->RWLocksReleased(sessionID);
}

void TNRDDiskDatabaseData::Rollback(std::int32_t sessionID) {
  TNRDDatabaseLock lock(*this);
  // Pages of the transaction that are in the file go back before its table locks are released.
  if (FDiskPageManager && FDiskPageManager->SpillActive(sessionID)) FDiskPageManager->CancelChanges(sessionID);
  if (FMultiUser && FTableLockManager) ReleaseTransactionLocks(sessionID);
  TNRDDatabaseData::Rollback(sessionID);
}

void TNRDDiskDatabaseData::FlushBuffers() {
  if (FDiskPageManager) FDiskPageManager->DatabaseFile().FlushFileBuffers();
}

void TNRDDiskDatabaseData::TruncateDatabase() {
  if (FDiskPageManager) FDiskPageManager->TruncateDatabase();
}

std::int32_t TNRDDiskDatabaseData::GetDBFileConnectionsCount() {
  if (!FActiveSessionsFile) return 0;
  return FActiveSessionsFile->GetDBFileConnectionsCount();
}

void TNRDDiskDatabaseData::LockTables() {
  TNRDDatabaseLock lock(*this);
  if (FTablesLockDepth > 0 && FTablesLockOwner == std::this_thread::get_id()) {
    ++FTablesLockDepth;
    return;
  }
  const int tries = std::min(200, std::max(FLockTryCount, 1));
  const int delay = std::min(20, std::max(FLockDelayMS, 0));
  if (!FDiskPageManager || !RetryCall(tries, delay, [this] { return FDiskPageManager->LockTables(); }))
    throw ENRDException(20210, "Database tables are locked");
  FTablesLockOwner = std::this_thread::get_id();
  FTablesLockDepth = 1;
}

void TNRDDiskDatabaseData::UnlockTables() {
  TNRDDatabaseLock lock(*this);
  if (FTablesLockDepth > 1 && FTablesLockOwner == std::this_thread::get_id()) {
    --FTablesLockDepth;
    return;
  }
  FTablesLockDepth = 0;
  FTablesLockOwner = std::thread::id();
  if (!FDiskPageManager || !FDiskPageManager->UnlockTables())
    throw ENRDException(20211, "Cannot unlock database tables");
}

bool TNRDDiskDatabaseData::BeginStructureChange(std::int32_t sessionID) {
  TNRDDatabaseLock lock(*this);
  if (!FDiskPageManager) throw ENRDException(20129, "Pointer is nil");
  // A file this process may not write: the first step refuses with the read-only error.
  if (FReadOnly || FDiskPageManager->ReadOnly()) return false;
  LockTables();
  try {
    FDiskPageManager->BeginStructureChange(sessionID);
  } catch (...) {
    UnlockTables();
    throw;
  }
  return true;
}

void TNRDDiskDatabaseData::EndStructureChange(bool commit) {
  TNRDDatabaseLock lock(*this);
  if (!FDiskPageManager || !FDiskPageManager->InStructureChange()) return;
  try {
    FDiskPageManager->EndStructureChange(commit);
  } catch (...) {
    UnlockTables();
    throw;
  }
  UnlockTables();
}

void TNRDDiskDatabaseData::AddTable(std::int32_t tableID, const std::string& tableName,
                                    std::int32_t metadataFilePageNo, std::int32_t mostUpdatedFilePageNo,
                                    std::int32_t locksFilePageNo) {
  TNRDDatabaseLock lock(*this);
  if (!FTableListFile) throw ENRDException(20129, "Pointer is nil");
  FTableListFile->Load();
  FTableListFile->AddTable(tableID, tableName, metadataFilePageNo, mostUpdatedFilePageNo, locksFilePageNo);
  FTableListFile->Save();
}

void TNRDDiskDatabaseData::OpenTable(const std::string& tableName, std::int32_t& tableID,
                                     std::int32_t& metadataFilePageNo, std::int32_t& mostUpdatedFilePageNo,
                                     std::int32_t& locksFilePageNo) {
  TNRDDatabaseLock lock(*this);
  if (!FTableListFile) throw ENRDException(20129, "Pointer is nil");
  FTableListFile->Load();
  FTableListFile->OpenTable(tableName, tableID, metadataFilePageNo, mostUpdatedFilePageNo, locksFilePageNo);
}

void TNRDDiskDatabaseData::RemoveTable(const std::string& tableName) {
  TNRDDatabaseLock lock(*this);
  if (!FTableListFile) throw ENRDException(20130, "Pointer is nil");
  FTableListFile->Load();
  FTableListFile->RemoveTable(tableName);
  FTableListFile->Save();
}

void TNRDDiskDatabaseData::RenameTable(const std::string& tableName, const std::string& newTableName) {
  TNRDDatabaseLock lock(*this);
  if (!FTableListFile) throw ENRDException(20131, "Pointer is nil");
  FTableListFile->Load();
  FTableListFile->RenameTable(tableName, newTableName);
  FTableListFile->Save();
}

bool TNRDDiskDatabaseData::GetEncrypted() const { return FDiskPageManager && FDiskPageManager->Encrypted(); }

void TNRDDiskDatabaseData::SetSpillBudget(std::int64_t bytes) {
  if (FDiskPageManager != nullptr) FDiskPageManager->SetSpillBudget(bytes);
}

bool TNRDDiskDatabaseData::GetSuppressDBHeaderErrors() const {
  return FDiskPageManager && FDiskPageManager->FreeSpaceManager() &&
         FDiskPageManager->FreeSpaceManager()->SuppressDBHeaderErrors();
}

void TNRDDiskDatabaseData::SetSuppressDBHeaderErrors(bool value) {
  if (FDiskPageManager && FDiskPageManager->FreeSpaceManager())
    FDiskPageManager->FreeSpaceManager()->SetSuppressDBHeaderErrors(value);
}

}  // namespace nrd
