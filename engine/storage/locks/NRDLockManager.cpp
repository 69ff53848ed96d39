// The table and record lock manager.
#include "engine/storage/locks/NRDLockManager.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/file/NRDLockBytes.h"
#include "engine/storage/file/NRDSystemFiles.h"

namespace nrd {

// ----- lock list ----------------------------------------------------------------------------------
TNRDTableLockList::~TNRDTableLockList() noexcept(false) {
  // Throws only when no exception is already in flight, so a list left non-empty during stack
  // unwinding does not end the program. The noexcept(false) on the declaration is what lets this
  // throw leave the destructor at all.
  if (!FLockList.empty() && std::uncaught_exceptions() == 0)
    throw ENRDException(20201, "Some table locks still exist");
}

// A linear scan that returns the first match. AddLock merges equal type and table, so there is at
// most one match. The pointer points into the vector and goes stale after the next AddLock or
// RemoveLock.
const TNRDTableLockListItem* TNRDTableLockList::Find(TNRDLockType lockType, std::int32_t locksFilePageNo) const {
  for (const auto& i : FLockList)
    if (i.LockType == lockType && i.LocksFilePageNo == locksFilePageNo) return &i;
  return nullptr;
}

// Changes every item of that type and table (at most one), and does nothing when none exists.
void TNRDTableLockList::SetPhysical(TNRDLockType lockType, std::int32_t locksFilePageNo, bool value) {
  for (auto& i : FLockList)
    if (i.LockType == lockType && i.LocksFilePageNo == locksFilePageNo) i.HasPhysicalLock = value;
}

// A repeated type and table only raises Count; the item keeps the physical and XIRW flags it was
// first added with. Example: AddLock(ltS, 7, true, false) then AddLock(ltS, 7, false, true) leaves
// one item with Count 2, HasPhysicalLock true and IsXIRWAfterSIRWAllowed false.
void TNRDTableLockList::AddLock(TNRDLockType lockType, std::int32_t locksFilePageNo, bool hasPhysicalLock,
                                bool isXIRWAfterSIRWAllowed) {
  for (auto& i : FLockList)
    if (i.LockType == lockType && i.LocksFilePageNo == locksFilePageNo) {
      ++i.Count;
      return;
    }
  FLockList.push_back({lockType, locksFilePageNo, 1, hasPhysicalLock, isXIRWAfterSIRWAllowed});
}

// hasPhysicalLock comes back true only when the item is erased and held a byte, which tells the
// caller a file byte must now go. Example: Count 3 without ignoreCount leaves Count 2 and reports
// false. With ignoreCount the item goes whatever its count is.
void TNRDTableLockList::RemoveLock(TNRDLockType lockType, std::int32_t locksFilePageNo, bool& hasPhysicalLock,
                                   bool ignoreCount) {
  for (std::size_t n = 0; n < FLockList.size(); ++n) {
    TNRDTableLockListItem& i = FLockList[n];
    if (i.LockType != lockType || i.LocksFilePageNo != locksFilePageNo) continue;
    --i.Count;
    if (i.Count <= 0 || ignoreCount) {
      hasPhysicalLock = i.HasPhysicalLock;
      FLockList.erase(FLockList.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
      hasPhysicalLock = false;
    }
    return;
  }
  throw ENRDException(20202, "Cannot remove table lock. Lock not found");
}

bool TNRDTableLockList::LockExists(TNRDLockType lockType, std::int32_t locksFilePageNo) const {
  return Find(lockType, locksFilePageNo) != nullptr;
}

// Besides the type and table, the item's XIRW-after-SIRW flag must equal the one asked for.
bool TNRDTableLockList::LockExists(TNRDLockType lockType, std::int32_t locksFilePageNo,
                                   bool isXIRWAfterSIRWAllowed) const {
  const TNRDTableLockListItem* i = Find(lockType, locksFilePageNo);
  return i != nullptr && i->IsXIRWAfterSIRWAllowed == isXIRWAfterSIRWAllowed;
}

// Looks only at other types on the same table; the ranking itself comes from IsStrongerLock.
bool TNRDTableLockList::StrongerLockExists(TNRDLockType lockType, std::int32_t locksFilePageNo) const {
  for (const auto& i : FLockList)
    if (i.LocksFilePageNo == locksFilePageNo && i.LockType != lockType && IsStrongerLock(i.LockType, lockType))
      return true;
  return false;
}

// True for a lock that lockType outranks and that has no byte of its own, that is, one that loses
// its cover when lockType's byte goes. The index is not checked and must be below Count().
bool TNRDTableLockList::IsWeakerNonPhysicalLock(std::int32_t itemNo, TNRDLockType lockType) const {
  const TNRDTableLockListItem& i = FLockList[static_cast<std::size_t>(itemNo)];
  return IsStrongerLock(lockType, i.LockType) && !i.HasPhysicalLock;
}

// ----- manager ------------------------------------------------------------------------------------
TNRDDatabaseTableLockManager::TNRDDatabaseTableLockManager(std::int32_t maxSessionCount,
                                                           TNRDDiskPageManager* pageManager)
    : FMaxSessionCount(maxSessionCount), LPageManager(pageManager) {
  // One list per session ID from 0 to maxSessionCount-1, so SessionLocks can index directly by ID.
  for (std::int32_t i = 0; i < maxSessionCount; ++i) FSessionLockList.push_back(std::make_unique<TNRDTableLockList>());
}

// Clearing first keeps each list's destructor from throwing 20201 for locks still listed.
TNRDDatabaseTableLockManager::~TNRDDatabaseTableLockManager() {
  // Closing the file releases the byte locks; the lists only need to go.
  for (auto& l : FSessionLockList) l->Clear();
}

// Drops every record lock of the session in this process and then its table list. Only the far
// bytes of physical record locks are unlocked here; slot bytes are not touched.
void TNRDDatabaseTableLockManager::ForgetSession(std::int32_t sessionID) {
  std::lock_guard<std::recursive_mutex> lock(FCSect);
  TNRDTableLockList& list = SessionLocks(sessionID);
  // Walks backwards so that erasing an entry does not shift entries not yet visited.
  for (std::size_t n = FHeldRecords.size(); n-- > 0;) {
    const THeldRecord& h = FHeldRecords[n];
    if (h.SessionID != sessionID) continue;
    if (h.Physical) {
      try {
        ReleaseFarByte(RecordLockOffset(h.Table, h.RecordID));
      } catch (...) {
        // A file that is gone has released its bytes already.
      }
    }
    FHeldRecords.erase(FHeldRecords.begin() + static_cast<std::ptrdiff_t>(n));
  }
  list.Clear();
}

// Every public entry point goes through here, so an ID outside 0..FMaxSessionCount-1 fails with
// 20200 before any state is touched.
TNRDTableLockList& TNRDDatabaseTableLockManager::SessionLocks(std::int32_t sessionID) {
  if (sessionID < 0 || sessionID >= FMaxSessionCount)
    throw ENRDException(20200,
                        "Cannot set table lock. Try to repair database or to increase number of allowed connections");
  return *FSessionLockList[static_cast<std::size_t>(sessionID)];
}

namespace {
// Atomic, so one thread can set the hook while other threads call it without taking FCSect.
std::atomic<TNRDLockWaitHook> gLockWaitHook{nullptr};
}

void SetLockWaitHook(TNRDLockWaitHook hook) { gLockWaitHook.store(hook); }

void CallLockWaitHook() {
  // Loads the hook once, so the pointer that is tested is the pointer that is called.
  if (TNRDLockWaitHook hook = gLockWaitHook.load()) hook();
}

namespace {
// The marks this thread holds as a waiting writer, and whether a scope keeps them between requests.
thread_local std::vector<std::pair<TNRDDatabaseTableLockManager*, std::int32_t>> tWaitMarks;
// Nesting depth of live TNRDWriterWaitScope objects on this thread; the marks are dropped only
// when the outermost scope ends.
thread_local int tWaitScopes = 0;

// Ends this thread's marks for one manager, or for every manager when passed nullptr. Each mark is
// erased before EndWriterWait runs, so a throw from it still leaves tWaitMarks without that mark.
void EndThreadWaits(TNRDDatabaseTableLockManager* manager) {
  for (std::size_t n = tWaitMarks.size(); n-- > 0;) {
    if (manager != nullptr && tWaitMarks[n].first != manager) continue;
    const auto mark = tWaitMarks[n];
    tWaitMarks.erase(tWaitMarks.begin() + static_cast<std::ptrdiff_t>(n));
    try {
      mark.first->EndWriterWait(mark.second);
    } catch (...) {
      // A file that is gone has released its bytes already.
    }
  }
}
}  // namespace

TNRDWriterWaitScope::TNRDWriterWaitScope() { ++tWaitScopes; }

// Only the outermost scope's end releases the marks, and it releases them for every manager.
TNRDWriterWaitScope::~TNRDWriterWaitScope() {
  if (--tWaitScopes == 0) EndThreadWaits(nullptr);
}

std::int64_t TNRDDatabaseTableLockManager::WriterWaitingOffset(std::int32_t table) {
  // Just below the record locks' range (2^61 and up), one byte per table.
  return lockbytes::TableWriterWaitingByte(table);
}

// Without a page manager there is no file and nothing is marked. A mark this thread already holds
// for this manager and table returns early, so the rounds of one request do not stack counts. The
// byte shares FFarBytes' per-process counting with the record bytes. If the shared file lock
// cannot be taken, the writer simply waits unmarked.
void TNRDDatabaseTableLockManager::MarkWriterWaiting(std::int32_t table) {
  if (LPageManager == nullptr) return;
  for (const auto& m : tWaitMarks)
    if (m.first == this && m.second == table) return;
  std::lock_guard<std::recursive_mutex> lock(FCSect);
  const std::int64_t offset = WriterWaitingOffset(table);
  bool held = false;
  for (auto& f : FFarBytes)
    if (f.first == offset) {
      ++f.second;
      held = true;
    }
  if (!held) {
    if (!LPageManager->DatabaseFile().LockByteShared(offset, 1)) return;
    FFarBytes.emplace_back(offset, 1);
  }
  tWaitMarks.emplace_back(this, table);
}

// Drops one count; the file byte is unlocked only when the last holder in this process lets it go.
void TNRDDatabaseTableLockManager::EndWriterWait(std::int32_t table) {
  std::lock_guard<std::recursive_mutex> lock(FCSect);
  ReleaseFarByte(WriterWaitingOffset(table));
}

// When this process holds the byte itself, it cannot tell whether another process also holds it,
// so the answer is false.
bool TNRDDatabaseTableLockManager::OtherProcessWriterWaits(std::int32_t table) {
  if (LPageManager == nullptr) return false;
  const std::int64_t offset = WriterWaitingOffset(table);
  // Sessions of this process need no mark: their writer's byte is this process's own.
  for (const auto& f : FFarBytes)
    if (f.first == offset) return false;
  return LPageManager->DatabaseFile().IsByteLocked(offset);
}

// An empty list counts as read-only too. Example: ltS and ltIS items give true, while one ltU item
// gives false.
bool TNRDDatabaseTableLockManager::OnlyReadLocks(const TNRDTableLockList& list) const {
  // A session that holds what a writer may wait for (a transaction's or a record's lock) must not
  // wait for that writer's turn; statement read locks are let go of and taken again by their rounds.
  for (std::int32_t i = 0; i < list.Count(); ++i)
    if (list.Item(i).LockType != ltS && list.Item(i).LockType != ltIS) return false;
  return true;
}

// Releases FCSect while sleeping so other threads can unlock what this one waits for. When the
// caller passed noThreadLock, the lock is not owned, so nothing is released or retaken. A delay of
// zero or less only yields.
void TNRDDatabaseTableLockManager::Wait(std::unique_lock<std::recursive_mutex>& lock, std::int32_t ms) {
  if (TNRDLockWaitHook hook = gLockWaitHook.load()) hook();
  const bool held = lock.owns_lock();
  if (held) lock.unlock();
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  else std::this_thread::yield();
  if (held) lock.lock();
}

// Returns true once the lock is recorded, and false after tryCount failed attempts. Conflicts are
// not errors; only a lock that is allowed but cannot be written throws, with 20203.
bool TNRDDatabaseTableLockManager::LockTable(std::int32_t sessionID, TNRDLockType lockType,
                                             TNRDTableLocksFile& file, std::int32_t tryCount, std::int32_t delayMS,
                                             bool noThreadLock, bool allowXIRWAfterSIRW) {
  // Under exclusive use nothing is recorded; UnlockTable returns early in the same case, so the
  // two stay paired.
  if (LPageManager != nullptr && LPageManager->Exclusive()) return true;
  std::unique_lock<std::recursive_mutex> lock(FCSect, std::defer_lock);
  // With noThreadLock the caller already holds FCSect; the mutex is recursive, so the list work
  // below is still serialised.
  if (!noThreadLock) lock.lock();
  TNRDTableLockList& list = SessionLocks(sessionID);
  const std::int32_t table = file.StartPageNo();
  if (list.LockExists(lockType, table)) {
    // Counted like every other type: several data sets of one session may each be editing a record
    // of the table (their record locks keep them apart).
    list.AddLock(lockType, table, false, allowXIRWAfterSIRW);
    return true;
  }
  // A stronger lock on the same table already keeps others out, so the new one is only logical and
  // needs no file access.
  if (list.StrongerLockExists(lockType, table)) {
    list.AddLock(lockType, table, false, true);
    return true;
  }
  // A new read gives way to another process's writer that waits for the table's readers.
  const bool givesWay = lockType == ltS && OnlyReadLocks(list);
  // A writer that waits marks the table for as long as its wait lasts.
  struct TEndWait {
    TNRDDatabaseTableLockManager* Manager;
    bool Writer;
    ~TEndWait() {
      if (Writer && tWaitScopes == 0) EndThreadWaits(Manager);
    }
  } endWait{this, lockType == ltRW};
  // Each attempt takes the locks file's whole-file lock, checks whether the lock is allowed, and
  // writes the session's lock. A false LockFile counts as a failed attempt.
  for (std::int32_t attempt = 0; attempt < tryCount; ++attempt) {
    // Counts as a failed attempt, so a reader waits in its rounds exactly as it would for a taken
    // lock.
    if (givesWay && OtherProcessWriterWaits(table)) {
      // not allowed yet: waits in its rounds as for a lock that is taken
    } else if (file.LockFile()) {
      bool granted = false;
      try {
        if (file.IsTableLockAllowed(sessionID, lockType, allowXIRWAfterSIRW)) {
          // For ltX the whole-file lock stays held as the table lock; Release for ltX later
          // unlocks the file.
          if (lockType == ltX) {
            granted = true;  // the whole-file lock is the lock
          } else if (file.LockTable(sessionID, lockType)) {
            granted = true;
          } else {
            throw ENRDException(20203, "Cannot set table lock");
          }
        }
      } catch (...) {
        file.UnlockFile();
        throw;
      }
      // The file lock is let go in every case except a granted ltX.
      if (!granted || lockType != ltX) file.UnlockFile();
      if (granted) {
        list.AddLock(lockType, table, true, allowXIRWAfterSIRW);
        return true;
      }
    }
    // Repeated on every failed attempt; MarkWriterWaiting ignores a mark the thread already holds.
    // The TEndWait object ends it when the call returns, unless a scope is open.
    if (lockType == ltRW) MarkWriterWaiting(table);
    if (attempt + 1 < tryCount) {
      // The sleep is half the delay plus a random part below that half. Example: delayMS 100
      // sleeps 50 to 99 ms, while delayMS 1 gives half 0 and only yields. There is no sleep after
      // the last attempt.
      const std::int32_t half = delayMS / 2;
      const std::int32_t extra = half > 0 ? static_cast<std::int32_t>(FRandom() % static_cast<unsigned>(half)) : 0;
      Wait(lock, half + extra);
    }
  }
  return false;
}

// Only items with a byte of their own count; a logical lock leans on another lock that is checked
// on its own.
bool TNRDDatabaseTableLockManager::KeepsWritersOut(std::int32_t sessionID, const TNRDTableLocksFile& file) {
  std::lock_guard<std::recursive_mutex> lock(FCSect);
  const TNRDTableLockList& list = SessionLocks(sessionID);
  const std::int32_t table = file.StartPageNo();
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    const TNRDTableLockListItem& item = list.Item(i);
    if (item.LocksFilePageNo == table && item.HasPhysicalLock &&
        (item.LockType == ltXIRW || item.LockType == ltRW || item.LockType == ltX))
      return true;
  }
  return false;
}

// Runs after the caller has removed lockType's item but before its byte goes. The first pass
// avoids touching the file when there is nothing to move. For ltX the caller still holds the
// whole-file lock, which is the table lock, so it is not taken again. A failed item makes the
// result false, while items already given bytes keep them.
bool TNRDDatabaseTableLockManager::TakeOverPhysicalLocks(std::int32_t sessionID, TNRDLockType lockType,
                                                         TNRDTableLocksFile& file) {
  TNRDTableLockList& list = SessionLocks(sessionID);
  const std::int32_t table = file.StartPageNo();
  bool any = false;
  for (std::int32_t i = 0; i < list.Count(); ++i)
    if (list.Item(i).LocksFilePageNo == table && list.Item(i).LockType != lockType &&
        list.IsWeakerNonPhysicalLock(i, lockType))
      any = true;
  if (!any) return true;
  const bool needFileLock = lockType != ltX;
  // RetryCall tries LockFile FReleaseTries times with a delay of FReleaseDelayMS between tries.
  if (needFileLock && !RetryCall(FReleaseTries, FReleaseDelayMS, [&] { return file.LockFile(); })) return false;
  bool ok = true;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    const TNRDTableLockListItem& item = list.Item(i);
    if (item.LocksFilePageNo != table || item.LockType == lockType || !list.IsWeakerNonPhysicalLock(i, lockType))
      continue;
    if (item.LockType == ltU) continue;  // a logical record lock under ltX has no record stored
    if (file.LockTable(sessionID, item.LockType)) list.SetPhysicalLock(i);
    else ok = false;
  }
  if (needFileLock) file.UnlockFile();
  return ok;
}

// For ltX, releasing means unlocking the whole-file lock. For other types, the session's lock is
// removed under the whole-file lock, and a failed removal throws 20204 at once without further
// tries. Only a busy locks file is retried; with the defaults that is 4500 tries of 20 ms, about
// 90 s.
bool TNRDDatabaseTableLockManager::Release(std::int32_t sessionID, TNRDLockType lockType, TNRDTableLocksFile& file) {
  for (int attempt = 0; attempt < FReleaseTries; ++attempt) {
    if (lockType == ltX) {
      if (file.UnlockFile()) return true;
    } else if (file.LockFile()) {
      const bool done = file.UnlockTable(sessionID, lockType);
      file.UnlockFile();
      if (!done) throw ENRDException(20204, "Cannot unlock table");
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(FReleaseDelayMS));
  }
  return false;
}

bool TNRDDatabaseTableLockManager::UnlockTable(std::int32_t sessionID, TNRDLockType lockType,
                                               TNRDTableLocksFile& file, bool ignoreIfNoLock, bool ignoreCount) {
  if (LPageManager != nullptr && LPageManager->Exclusive()) return true;
  std::lock_guard<std::recursive_mutex> lock(FCSect);
  TNRDTableLockList& list = SessionLocks(sessionID);
  const std::int32_t table = file.StartPageNo();
  // Without ignoreIfNoLock, a missing item makes RemoveLock throw 20202.
  const TNRDTableLockListItem* item = list.Find(lockType, table);
  if (item == nullptr && ignoreIfNoLock) return true;
  // Copied because RemoveLock may erase the item that item points to.
  const TNRDTableLockListItem saved = item != nullptr ? *item : TNRDTableLockListItem{};
  bool physical = false;
  list.RemoveLock(lockType, table, physical, ignoreCount);
  // A count that is still left, or a logical item, keeps the file untouched.
  if (!physical) return true;
  // The session's weaker logical locks get bytes of their own first; failing that nothing goes.
  bool released = false;
  if (TakeOverPhysicalLocks(sessionID, lockType, file)) released = Release(sessionID, lockType, file);
  // The item is put back as physical so the list again matches the byte that is still held.
  if (!released) {
    list.AddLock(lockType, table, true, saved.IsXIRWAfterSIRWAllowed);
    return false;
  }
  return true;
}

// Returns the index, or size() when not found; LockRecord keeps at most one entry per session,
// table and holder.
std::size_t TNRDDatabaseTableLockManager::FindHeld(std::int32_t sessionID, std::int32_t table,
                                                   const void* holder) const {
  for (std::size_t n = 0; n < FHeldRecords.size(); ++n) {
    const THeldRecord& h = FHeldRecords[n];
    if (h.SessionID == sessionID && h.Table == table && h.Holder == holder) return n;
  }
  return FHeldRecords.size();
}

// Table, page number and item number are combined by XOR and then mixed by shifts and
// multiplications, so neighbouring records scatter. The result is masked to kRecordLockBits bits
// and placed after kRecordLocksStart. The mapping depends only on its inputs, so every process
// picks the same byte for a record.
std::int64_t TNRDDatabaseTableLockManager::RecordLockOffset(std::int32_t table, const TNRDPageItemID& recordID) {
  // Far past any file size and below the share marker of the file layer (2^62); 2^40 places, so
  // two records of the open tables practically never share one.
  std::uint64_t x = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(table)) << 32) ^
                    (static_cast<std::uint64_t>(static_cast<std::uint32_t>(recordID.PageNo)) << 16) ^
                    static_cast<std::uint64_t>(recordID.PageItemNo);
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return lockbytes::kRecordLocksStart +
         static_cast<std::int64_t>(x & ((std::uint64_t{1} << lockbytes::kRecordLockBits) - 1));
}

// The file byte is locked once per process and counted per record after that. Without a page
// manager the byte is only counted. A LockByte failure means another process holds the byte.
bool TNRDDatabaseTableLockManager::TakeFarByte(std::int64_t offset) {
  for (auto& f : FFarBytes)
    if (f.first == offset) {
      ++f.second;  // another record of this process shares the byte
      return true;
    }
  if (LPageManager != nullptr && !LPageManager->DatabaseFile().LockByte(offset, 1)) return false;
  FFarBytes.emplace_back(offset, 1);
  return true;
}

// Returns false for an offset this process does not hold. At zero the entry is erased before
// UnlockByte, so the count goes even if the unlock fails.
bool TNRDDatabaseTableLockManager::ReleaseFarByte(std::int64_t offset) {
  for (std::size_t n = 0; n < FFarBytes.size(); ++n) {
    if (FFarBytes[n].first != offset) continue;
    if (--FFarBytes[n].second > 0) return true;
    FFarBytes.erase(FFarBytes.begin() + static_cast<std::ptrdiff_t>(n));
    return LPageManager == nullptr || LPageManager->DatabaseFile().UnlockByte(offset, 1);
  }
  return false;
}

// The checks run in order: this process's held records, other sessions' slots in the locks file,
// then another process's far byte.
bool TNRDDatabaseTableLockManager::RecordTaken(std::int32_t sessionID, TNRDTableLocksFile& file,
                                               const TNRDPageItemID& recordID, const void* holder) {
  const std::int32_t table = file.StartPageNo();
  for (const THeldRecord& h : FHeldRecords)
    if (h.Table == table && h.RecordID == recordID && (h.SessionID != sessionID || h.Holder != holder)) return true;
  if (file.IsRecordLockedByAnyOtherSession(sessionID, recordID)) return true;
  // A far byte this process does not hold is another process's record lock.
  const std::int64_t offset = RecordLockOffset(table, recordID);
  // Holding this byte already means either this record, which the first loop has cleared, or
  // another local record that hashes to the same byte; neither blocks.
  for (const auto& f : FFarBytes)
    if (f.first == offset) return false;
  return LPageManager != nullptr && LPageManager->DatabaseFile().IsByteLocked(offset);
}

bool TNRDDatabaseTableLockManager::LockRecord(std::int32_t sessionID, TNRDTableLocksFile& file,
                                              const TNRDPageItemID& recordID, std::int32_t tryCount,
                                              std::int32_t delayMS, const void* holder) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::recursive_mutex> lock(FCSect);
  TNRDTableLockList& list = SessionLocks(sessionID);
  const std::int32_t table = file.StartPageNo();
  // A holder has at most one record lock per table, so a second request fails at once rather than
  // after the tries.
  if (FindHeld(sessionID, table, holder) < FHeldRecords.size()) return false;
  // Uses 64-bit arithmetic: 100 ms times 900 tries gives a 90 000 ms limit. The elapsed time can
  // end the loop before the tries run out.
  const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(delayMS) * tryCount);
  for (std::int32_t attempt = 0; attempt < tryCount; ++attempt) {
    // Under ltX (or an XIRW without SIRW admitted) the lock is logical: only holders of this
    // session can meet it.
    if (list.LockExists(ltX, table) || list.LockExists(ltXIRW, table, false)) {
      if (!RecordTaken(sessionID, file, recordID, holder)) {
        FHeldRecords.push_back({sessionID, table, recordID, holder, false, false});
        list.AddLock(ltU, table, false, false);
        return true;
      }
    } else if (file.LockFile()) {
      bool granted = false;
      bool inSlot = true;
      try {
        if (!RecordTaken(sessionID, file, recordID, holder)) {
          const std::int64_t far = RecordLockOffset(table, recordID);
          if (TakeFarByte(far)) {
            // The session's first record lock on the table also goes into its slot.
            for (const THeldRecord& h : FHeldRecords)
              if (h.SessionID == sessionID && h.Table == table && h.InSlot) inSlot = false;
            // On a failed slot write the far byte is given back before the throw, so the
            // per-process count stays exact.
            if (inSlot && !file.LockRecord(sessionID, recordID)) {
              ReleaseFarByte(far);
              throw ENRDException(20205, "Cannot lock record");
            }
            granted = true;
          }
        }
      } catch (...) {
        file.UnlockFile();
        throw;
      }
      file.UnlockFile();
      if (granted) {
        FHeldRecords.push_back({sessionID, table, recordID, holder, true, inSlot});
        // AddLock may merge into a logical ltU item; SetPhysical marks it physical when this
        // record took the slot. Otherwise the slot holder has already made it physical.
        list.AddLock(ltU, table, true, false);
        if (inSlot) list.SetPhysical(ltU, table, true);
        return true;
      }
    }
    if (std::chrono::steady_clock::now() - start >= limit) break;
    if (attempt + 1 < tryCount) Wait(lock, delayMS);
  }
  return false;
}

// The record is found by its holder, and the recordID argument is not read.
bool TNRDDatabaseTableLockManager::UnlockRecord(std::int32_t sessionID, TNRDTableLocksFile& file,
                                                const TNRDPageItemID&, const void* holder) {
  std::lock_guard<std::recursive_mutex> lock(FCSect);
  TNRDTableLockList& list = SessionLocks(sessionID);
  const std::int32_t table = file.StartPageNo();
  const std::size_t n = FindHeld(sessionID, table, holder);
  if (n >= FHeldRecords.size() || !list.LockExists(ltU, table)) return false;
  const THeldRecord held = FHeldRecords[n];
  bool physical = false;
  if (!held.Physical) {
    FHeldRecords.erase(FHeldRecords.begin() + static_cast<std::ptrdiff_t>(n));
    list.RemoveLock(ltU, table, physical, false);
    return true;
  }
  // The slot passes to another record lock of the session on the table when there is one.
  std::size_t heir = FHeldRecords.size();
  if (held.InSlot)
    for (std::size_t k = 0; k < FHeldRecords.size() && heir == FHeldRecords.size(); ++k) {
      const THeldRecord& h = FHeldRecords[k];
      if (k != n && h.SessionID == sessionID && h.Table == table && h.Physical) heir = k;
    }
  const bool slotGoes = held.InSlot && heir == FHeldRecords.size();
  // Like a table unlock: logical locks that leaned on the record lock get bytes of their own first.
  if (slotGoes && !TakeOverPhysicalLocks(sessionID, ltU, file)) return false;
  // The far byte is released, the slot cleared and the heir's record written under one whole-file
  // lock, so other sessions never find the slot empty in between. Any failed step throws 20206.
  for (int attempt = 0; attempt < FReleaseTries; ++attempt) {
    if (file.LockFile()) {
      bool done = false;
      try {
        done = ReleaseFarByte(RecordLockOffset(table, held.RecordID));
        if (done && held.InSlot) {
          done = file.UnlockRecord(sessionID, held.RecordID);
          if (done && !slotGoes) done = file.LockRecord(sessionID, FHeldRecords[heir].RecordID);
        }
      } catch (...) {
        file.UnlockFile();
        throw;
      }
      file.UnlockFile();
      if (!done) throw ENRDException(20206, "Cannot unlock record");
      // Set before the erase, because erasing entry n shifts the heir's index when it lies after
      // n.
      if (!slotGoes && held.InSlot) FHeldRecords[heir].InSlot = true;
      FHeldRecords.erase(FHeldRecords.begin() + static_cast<std::ptrdiff_t>(n));
      list.RemoveLock(ltU, table, physical, false);
      // No physical record lock of the session remains on the table, so any ltU count that is left
      // is logical.
      if (slotGoes) list.SetPhysical(ltU, table, false);  // what is left is logical
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(FReleaseDelayMS));
  }
  return false;
}

bool TNRDDatabaseTableLockManager::IsRecordLocked(std::int32_t sessionID, TNRDTableLocksFile& file,
                                                  const TNRDPageItemID& recordID, const void* holder) {
  std::lock_guard<std::recursive_mutex> lock(FCSect);
  // Called only for its range check, which throws 20200.
  SessionLocks(sessionID);
  return RecordTaken(sessionID, file, recordID, holder);
}

// Each ltXIRW table without a lock that IsStrongerLock ranks above ltRW gets an ltRW. The tables
// are collected first because LockTable changes the list. The call passes noThreadLock because
// FCSect is already held here.
bool TNRDDatabaseTableLockManager::AddRWLocksBeforeCommit(std::int32_t sessionID) {
  std::unique_lock<std::recursive_mutex> lock(FCSect);
  TNRDTableLockList& list = SessionLocks(sessionID);
  if (list.Count() == 0) return true;
  std::vector<std::int32_t> tables;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    const TNRDTableLockListItem& item = list.Item(i);
    if (item.LockType != ltXIRW) continue;
    bool covered = false;
    for (std::int32_t j = 0; j < list.Count(); ++j)
      if (list.Item(j).LocksFilePageNo == item.LocksFilePageNo && IsStrongerLock(list.Item(j).LockType, ltRW))
        covered = true;
    if (!covered) tables.push_back(item.LocksFilePageNo);
  }
  bool ok = true;
  for (std::int32_t table : tables) {
    TNRDTableLocksFile file(LPageManager);
    file.OpenFile(table);
    if (!LockTable(sessionID, ltRW, file, 900, 100, true, true)) {
      ok = false;
      break;
    }
  }
  // Unlocks every ltRW item of the session, backwards. UnlockTable can shorten the list, which the
  // index check covers. An item that is still listed afterwards failed to unlock and makes the
  // call throw 20234.
  if (!ok) {
    for (std::int32_t i = list.Count() - 1; i >= 0; --i) {
      if (i >= list.Count() || list.Item(i).LockType != ltRW) continue;
      TNRDTableLocksFile file(LPageManager);
      file.OpenFile(list.Item(i).LocksFilePageNo);
      UnlockTable(sessionID, ltRW, file, false, false);
    }
    for (std::int32_t i = 0; i < list.Count(); ++i)
      if (list.Item(i).LockType == ltRW) throw ENRDException(20234, "Some table locks still exist");
  }
  return ok;
}

bool TNRDDatabaseTableLockManager::ClearTransactionLocks(std::int32_t sessionID) {
  std::unique_lock<std::recursive_mutex> lock(FCSect);
  TNRDTableLockList& list = SessionLocks(sessionID);
  // Each record lock goes on as an edit outside the transaction, whose post or cancel releases
  // one ltSIRW: the session gets as many as it has record locks on the table.
  std::vector<std::pair<std::int32_t, std::int32_t>> recordTables;
  // Collected first because the LockTable calls below add items. Example: ltU Count 3 with ltSIRW
  // Count 1 takes 2 more ltSIRW.
  for (std::int32_t i = 0; i < list.Count(); ++i)
    if (list.Item(i).LockType == ltU) recordTables.emplace_back(list.Item(i).LocksFilePageNo, list.Item(i).Count);
  for (const auto& [table, records] : recordTables) {
    const TNRDTableLockListItem* sirw = list.Find(ltSIRW, table);
    const std::int32_t missing = records - (sirw != nullptr ? sirw->Count : 0);
    if (missing <= 0) continue;
    TNRDTableLocksFile file(LPageManager);
    file.OpenFile(table);
    for (std::int32_t k = 0; k < missing; ++k)
      if (!LockTable(sessionID, ltSIRW, file, 900, 100, true, true)) return false;
  }
  // The list is scanned again from the start after each unlock because it has changed. ignoreCount
  // drops the whole item at once. A failed unlock returns, and does not loop, because UnlockTable
  // puts the item back.
  for (;;) {
    std::int32_t found = -1;
    for (std::int32_t i = 0; i < list.Count() && found < 0; ++i)
      if (list.Item(i).LockType == ltXIRW || list.Item(i).LockType == ltRW) found = i;
    if (found < 0) break;
    // Copied because UnlockTable erases the item.
    const TNRDTableLockListItem item = list.Item(found);
    TNRDTableLocksFile file(LPageManager);
    file.OpenFile(item.LocksFilePageNo);
    if (!UnlockTable(sessionID, item.LockType, file, false, true)) return false;
  }
  return true;
}

}  // namespace nrd
