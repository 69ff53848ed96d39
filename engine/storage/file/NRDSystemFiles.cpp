// System directory, table list, active sessions file and table locks files.
#include "engine/storage/file/NRDSystemFiles.h"

#include <cstring>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/file/NRDLockBytes.h"

namespace nrd {

namespace {
constexpr std::int32_t kSystem = -2;
constexpr std::int32_t kDirectoryItemSize = 5;
constexpr std::int32_t kTableListItemSize = 272;

// held h, requested r at r + 7h.
constexpr std::uint8_t kCompatibility[49] = {
    1, 1, 1, 1, 1, 1, 0,  // IS
    1, 1, 1, 1, 0, 1, 0,  // S
    1, 1, 1, 0, 1, 1, 0,  // SIRW
    1, 1, 0, 0, 0, 1, 0,  // XIRW
    1, 0, 1, 0, 0, 1, 0,  // RW
    1, 1, 1, 1, 1, 1, 0,  // U
    0, 0, 0, 0, 0, 0, 0,  // X
};
}  // namespace

// Looks up the byte at requested + 7 × held, so held selects a row of seven and requested a column
// within it; for example held 2 and requested 3 read index 17.
bool LockTypesCompatible(TNRDLockType held, TNRDLockType requested) {
  return kCompatibility[requested + 7 * held] != 0;
}

// Scans all seven requested columns and fails on the first request that a admits but b refuses;
// with a equal to b it always returns true.
bool IsStrongerLock(TNRDLockType a, TNRDLockType b) {
  for (int r = 0; r < 7; ++r)
    if (kCompatibility[r + 7 * a] && !kCompatibility[r + 7 * b]) return false;
  return true;
}

// ----- system directory ---------------------------------------------------------------------------
TNRDSystemDirectory::TNRDSystemDirectory(TNRDDiskPageManager* pageManager) : LPageManager(pageManager) {}

// Replaces any earlier handle. The new directory has to start at page 2, because LoadDirectory
// opens that fixed page with no stored pointer to it, so a directory anywhere else could never be
// found again.
void TNRDSystemDirectory::CreateDirectory() {
  FHandle = std::make_unique<TNRDInternalDBTransactedAccessFile>(LPageManager, ptFileSystemDirectory);
  FHandle->CreateFile(kSystem);
  if (FHandle->StartPageNo() != SystemDirectoryPageNo)
    throw ENRDException(30392, "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                        {SystemDirectoryPageNo, FHandle->StartPageNo()});
  // A new directory starts empty; entries added with CreateFile reach disk only through
  // SaveDirectory.
  FFileList.clear();
}

void TNRDSystemDirectory::LoadDirectory() {
  FHandle = std::make_unique<TNRDInternalDBTransactedAccessFile>(LPageManager, ptFileSystemDirectory);
  FHandle->OpenFile(SystemDirectoryPageNo);
  // The whole file is read into memory at once; a size of zero leaves the list empty without a
  // read.
  const std::int32_t size = FHandle->GetSize(kSystem);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(size));
  if (size > 0) FHandle->ReadFile(kSystem, buf.data(), size, true);
  FFileList.clear();
  // Only whole 5-byte items are taken (1 FileID byte plus a 4-byte page number), so a trailing
  // partial item is ignored: a size of 12 gives items at 0 and 5, and bytes 10 and 11 are dropped.
  for (std::int32_t i = 0; i + kDirectoryItemSize <= size; i += kDirectoryItemSize) {
    TNRDSystemDirectoryListItem item;
    item.FileID = static_cast<TNRDDBFileType>(buf[static_cast<std::size_t>(i)]);
    item.FirstPageNo = static_cast<std::int32_t>(GetLE32(&buf[static_cast<std::size_t>(i) + 1]));
    FFileList.push_back(item);
  }
}

// Needs a handle from CreateDirectory or LoadDirectory. The whole in-memory list is encoded and
// written in one call.
void TNRDSystemDirectory::SaveDirectory() {
  std::vector<std::uint8_t> buf(FFileList.size() * kDirectoryItemSize);
  for (std::size_t i = 0; i < FFileList.size(); ++i) {
    buf[i * kDirectoryItemSize] = FFileList[i].FileID;
    PutLE32(&buf[i * kDirectoryItemSize + 1], static_cast<std::uint32_t>(FFileList[i].FirstPageNo));
  }
  FHandle->WriteFile(kSystem, buf.data(), static_cast<std::int32_t>(buf.size()), acaNone, 0);
}

// Changes only the in-memory list and does not check for duplicates; GetFileFirstPageNo returns
// the first match, so a later entry with the same type is never seen.
void TNRDSystemDirectory::CreateFile(TNRDDBFileType fileType, std::int32_t firstPageNo) {
  FFileList.push_back({fileType, firstPageNo});
}

std::int32_t TNRDSystemDirectory::GetFileFirstPageNo(TNRDDBFileType fileType) const {
  for (const auto& i : FFileList)
    if (i.FileID == fileType) return i.FirstPageNo;
  // -1 means no entry of that type.
  return -1;
}

// ----- table list ---------------------------------------------------------------------------------
TNRDTableListFile::TNRDTableListFile(TNRDDiskPageManager* pageManager) : LPageManager(pageManager) {}

// The local handle is dropped on return, so the file is not left open; the caller keeps the start
// page and later passes it to OpenFile.
std::int32_t TNRDTableListFile::CreateFile() {
  TNRDInternalDBTransactedAccessFile f(LPageManager, ptTableList);
  f.CreateFile(kSystem);
  return f.StartPageNo();
}

void TNRDTableListFile::OpenFile(std::int32_t startPageNo) {
  // A second open is refused rather than replacing the handle; call CloseFile first.
  if (FHandle) throw ENRDException(30393, "Table list file already opened.");
  FHandle = std::make_unique<TNRDInternalDBTransactedAccessFile>(LPageManager, ptTableList);
  FHandle->OpenFile(startPageNo);
}

void TNRDTableListFile::CloseFile() { FHandle.reset(); }

// Replaces the in-memory list with the stored one, which discards unsaved AddTable, RemoveTable
// and RenameTable changes. Throws 10483 when the file is not open.
void TNRDTableListFile::Load() {
  if (!FHandle) throw ENRDException(10483, "Nil pointer occured");
  const std::int32_t size = FHandle->GetSize(kSystem);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(size));
  if (size > 0) FHandle->ReadFile(kSystem, buf.data(), size, true);
  FTableList.clear();
  // 272 = 1 length byte + 255 name bytes + four 4-byte fields. As in LoadDirectory, a trailing
  // partial item is skipped.
  for (std::int32_t i = 0; i + kTableListItemSize <= size; i += kTableListItemSize) {
    const std::uint8_t* p = &buf[static_cast<std::size_t>(i)];
    TNRDTableListItem item;
    // The length byte is at most 255, so the name never reads past offset 255 into the TableID
    // field.
    item.TableName.assign(reinterpret_cast<const char*>(p + 1), p[0]);
    item.TableID = static_cast<std::int32_t>(GetLE32(p + 256));
    item.MetaDataFilePageNo = static_cast<std::int32_t>(GetLE32(p + 260));
    item.MostUpdatedFilePageNo = static_cast<std::int32_t>(GetLE32(p + 264));
    item.LocksFilePageNo = static_cast<std::int32_t>(GetLE32(p + 268));
    FTableList.push_back(std::move(item));
  }
}

void TNRDTableListFile::Save() {
  if (!FHandle) throw ENRDException(10483, "Nil pointer occured");
  // Zero-filled, so name bytes past each name's length are written as zeros.
  std::vector<std::uint8_t> buf(FTableList.size() * kTableListItemSize, 0);
  for (std::size_t i = 0; i < FTableList.size(); ++i) {
    std::uint8_t* p = &buf[i * kTableListItemSize];
    const std::string& n = FTableList[i].TableName;
    // Every name in the list is at most 255 bytes: AddTable and RenameTable cut names to that
    // length, and Load reads at most 255. The length therefore fits one byte, and the copy stays
    // below offset 256.
    p[0] = static_cast<std::uint8_t>(n.size());
    std::memcpy(p + 1, n.data(), n.size());
    PutLE32(p + 256, static_cast<std::uint32_t>(FTableList[i].TableID));
    PutLE32(p + 260, static_cast<std::uint32_t>(FTableList[i].MetaDataFilePageNo));
    PutLE32(p + 264, static_cast<std::uint32_t>(FTableList[i].MostUpdatedFilePageNo));
    PutLE32(p + 268, static_cast<std::uint32_t>(FTableList[i].LocksFilePageNo));
  }
  if (buf.empty()) {
    // An empty list keeps its first page with a zero size.
    FHandle->SetFileSize(kSystem, 0, 0, acaNone);
    return;
  }
  FHandle->WriteFile(kSystem, buf.data(), static_cast<std::int32_t>(buf.size()), acaNone, 0);
}

std::int32_t TNRDTableListFile::Find(const std::string& tableName) const {
  // The query is cut to 255 characters before the comparison, the same cut AddTable and
  // RenameTable apply, so a 300-character name still finds its stored 255-character form. Matching
  // ignores case, and each stored name is uppercased again on every call.
  const std::string upper = AnsiUpperCase(tableName.substr(0, 255));
  for (std::size_t i = 0; i < FTableList.size(); ++i)
    if (AnsiUpperCase(FTableList[i].TableName) == upper) return static_cast<std::int32_t>(i);
  return -1;
}

void TNRDTableListFile::AddTable(std::int32_t tableID, const std::string& tableName, std::int32_t metadataFilePageNo,
                                 std::int32_t mostUpdatedFilePageNo, std::int32_t locksFilePageNo) {
  // Because of the cut, two names that differ only after character 255 count as the same name
  // here. The new entry stays in memory until Save.
  if (Find(tableName) >= 0) throw ENRDException(30395, "Cannot create table. Table '%s' already exists", {tableName});
  FTableList.push_back({tableName.substr(0, 255), tableID, metadataFilePageNo, mostUpdatedFilePageNo, locksFilePageNo});
}

void TNRDTableListFile::OpenTable(const std::string& tableName, std::int32_t& tableID, std::int32_t& metadataFilePageNo,
                                  std::int32_t& mostUpdatedFilePageNo, std::int32_t& locksFilePageNo) const {
  const std::int32_t i = Find(tableName);
  if (i < 0) throw ENRDException(30396, "Table '%s' not exists.", {tableName});
  const TNRDTableListItem& t = FTableList[static_cast<std::size_t>(i)];
  tableID = t.TableID;
  metadataFilePageNo = t.MetaDataFilePageNo;
  mostUpdatedFilePageNo = t.MostUpdatedFilePageNo;
  locksFilePageNo = t.LocksFilePageNo;
}

// Removes from memory only; the file changes on Save.
void TNRDTableListFile::RemoveTable(const std::string& tableName) {
  const std::int32_t i = Find(tableName);
  if (i < 0) throw ENRDException(30405, "Table '%s' not exists.", {tableName});
  FTableList.erase(FTableList.begin() + i);
}

void TNRDTableListFile::RenameTable(const std::string& tableName, const std::string& newName) {
  const std::int32_t i = Find(tableName);
  if (i < 0) throw ENRDException(30397, "Table '%s' not exists.", {tableName});
  // Only the in-memory entry changes; the new name is cut to 255 characters, as in AddTable.
  FTableList[static_cast<std::size_t>(i)].TableName = newName.substr(0, 255);
}

bool TNRDTableListFile::TableExists(const std::string& tableName) const { return Find(tableName) >= 0; }

// Load runs first, so unsaved changes are lost. Names are appended to whatever the caller's vector
// already holds.
void TNRDTableListFile::GetTablesList(std::vector<std::string>& list) {
  Load();
  for (const auto& t : FTableList) list.push_back(t.TableName);
}

// ----- active sessions ----------------------------------------------------------------------------
TNRDActiveSessionsFile::TNRDActiveSessionsFile(TNRDDiskPageManager* pageManager) : LPageManager(pageManager) {}

std::int32_t TNRDActiveSessionsFile::CreateFile(std::int32_t maxSessionCount) {
  TNRDInternalDBDirectAccessFile f(LPageManager, ptActiveSessionList);
  // One byte per session slot, so the stored size is the slot count.
  f.CreateFile(maxSessionCount);
  return f.StartPageNo();
}

void TNRDActiveSessionsFile::OpenFile(std::int32_t startPageNo) {
  FHandle = std::make_unique<TNRDInternalDBDirectAccessFile>(LPageManager, ptActiveSessionList);
  FHandle->OpenFile(startPageNo);
  FMaxSessionCount = FHandle->GetSize();
  // The product is taken in 64 bits so that a large page count times the page data size cannot
  // overflow. The result is the number of bytes the file's pages can really hold after the header.
  const std::int64_t usable =
      static_cast<std::int64_t>(FHandle->FilePages().ItemCount) * LPageManager->PageDataSize() - InternalFileHeaderSize;
  // The slot count is clamped to that capacity and never goes below zero. For example, a stored
  // size of 120 with room for only 100 bytes gives 100 slots.
  if (usable < FMaxSessionCount) FMaxSessionCount = static_cast<std::int32_t>(std::max<std::int64_t>(usable, 0));
}

void TNRDActiveSessionsFile::CloseFile() { FHandle.reset(); }

template <typename F> auto TNRDActiveSessionsFile::UnderFileLock(int unlockCode, F body) {
  if (!FHandle) throw ENRDException(10483, "Nil pointer occured");
  // Retries LockFile through RetryCall. If no lock is obtained, body still runs, only without the
  // lock.
  const bool locked = RetryCall(4500, 20, [this] { return FHandle->LockFile(); });
  // Releases the lock on every path out. The destructor covers an exception from body and never
  // throws; Now covers the normal path and reports a failed unlock as unlockCode. Now sets done
  // first, so when it throws, the destructor does not unlock a second time.
  struct Release {
    TNRDInternalDBDirectAccessFile& f;
    bool locked;
    int code;
    bool done = false;
    void Now() {
      done = true;
      // A lock that was not obtained is not released.
      if (locked && !f.UnlockFile()) throw ENRDException(code, "Cannot unlock sessions file");
    }
    ~Release() {
      if (!done && locked) f.UnlockFile();
    }
  } release{*FHandle, locked, unlockCode};
  // A void body has no value to return, so the two shapes need separate branches.
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    release.Now();
  } else {
    auto r = body();
    release.Now();
    return r;
  }
}

std::int32_t TNRDActiveSessionsFile::MultiUserConnect() {
  if (!LPageManager->MultiUser()) return 0;
  return UnderFileLock(20093, [this]() -> std::int32_t {
    // Takes the first slot whose byte can be locked and keeps that lock until MultiUserDisconnect.
    // A single-user holder has every byte locked, so each attempt fails and 20094 follows.
    for (std::int32_t s = 0; s < FMaxSessionCount; ++s)
      if (FHandle->LockByte(s)) return s;
    throw ENRDException(20094,
                        "Cannot connect session. Maximum connections quantity exceeded or database is open in "
                        "single-user mode");
  });
}

void TNRDActiveSessionsFile::MultiUserDisconnect(std::int32_t sessionID) {
  if (!LPageManager->MultiUser()) return;
  UnderFileLock(20096, [&] {
    if (!FHandle->UnlockByte(sessionID)) throw ENRDException(20095, "Cannot disconnect session");
  });
}

bool TNRDActiveSessionsFile::SingleUserConnect() {
  return UnderFileLock(20240, [this] {
    // Refuses at once when any slot is already locked or there are no slots at all.
    if (FMaxSessionCount <= 0 || FHandle->IsRegionLocked(0, FMaxSessionCount)) return false;
    for (std::int32_t s = 0; s < FMaxSessionCount; ++s) {
      if (!FHandle->LockByte(s)) {
        // A partial sweep is undone: the bytes taken before the failing one are unlocked, so a
        // failed connect leaves no slot held.
        for (std::int32_t u = 0; u < s; ++u) FHandle->UnlockByte(u);
        return false;
      }
    }
    return true;
  });
}

void TNRDActiveSessionsFile::SingleUserDisconnect() {
  UnderFileLock(20241, [this] {
    for (std::int32_t s = 0; s < FMaxSessionCount; ++s) FHandle->UnlockByte(s);
  });
}

std::int32_t TNRDActiveSessionsFile::GetDBFileConnectionsCount() {
  return UnderFileLock(30484, [this] {
    std::int32_t n = 0;
    // The count is the number of slot bytes found locked while the file lock is held.
    for (std::int32_t s = 0; s < FMaxSessionCount; ++s)
      if (FHandle->IsByteLocked(s)) ++n;
    return n;
  });
}

// ----- table locks --------------------------------------------------------------------------------
TNRDTableLocksFile::TNRDTableLocksFile(TNRDDiskPageManager* pageManager) : LPageManager(pageManager) {}

std::int32_t TNRDTableLocksFile::CreateFile(std::int32_t maxSessionCount) {
  TNRDInternalDBDirectAccessFile f(LPageManager, ptTableLocks);
  // 12 bytes per session: six lock-type rows of N bytes plus a 6-byte record ID per session, so 6N
  // + 6N = 12N.
  f.CreateFile(12 * maxSessionCount);
  return f.StartPageNo();
}

void TNRDTableLocksFile::OpenFile(std::int32_t startPageNo) {
  FHandle = std::make_unique<TNRDInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
  FHandle->OpenFile(startPageNo);
  // The remainder of a size that is not a multiple of 12 is dropped.
  FMaxSessionCount = FHandle->GetSize() / 12;
}

void TNRDTableLocksFile::CloseFile() { FHandle.reset(); }

// Frees the file's pages and then drops the handle; does nothing when the file is not open.
void TNRDTableLocksFile::DeleteFile() {
  if (!FHandle) return;
  FHandle->DeleteFile(FHandle->StartPageNo());
  FHandle.reset();
}

std::int32_t TNRDTableLocksFile::StartPageNo() const {
  if (!FHandle) throw ENRDException(10483, "Nil pointer occured");
  return FHandle->StartPageNo();
}

// The code tells apart which caller found the file unopened.
TNRDInternalDBDirectAccessFile& TNRDTableLocksFile::Open(int code) const {
  if (!FHandle) throw ENRDException(code, "Nil pointer occured");
  return *FHandle;
}

bool TNRDTableLocksFile::LockTable(std::int32_t sessionID, TNRDLockType lockType) {
  TNRDInternalDBDirectAccessFile& f = Open(10489);
  // ltX is never taken as a byte here; it is the whole-file lock (LockFile). An out-of-range
  // session is an error here, whereas UnlockTable just returns false.
  if (lockType == ltX) return false;
  if (sessionID < 0 || sessionID >= FMaxSessionCount)
    throw ENRDException(20200,
                        "Cannot set table lock. Try to repair database or to increase number of allowed connections");
  return f.LockByte(lockbytes::TableLockByte(lockType, FMaxSessionCount, sessionID));
}

bool TNRDTableLocksFile::UnlockTable(std::int32_t sessionID, TNRDLockType lockType) {
  TNRDInternalDBDirectAccessFile& f = Open(10494);
  if (lockType == ltX || sessionID < 0 || sessionID >= FMaxSessionCount) return false;
  return f.UnlockByte(lockbytes::TableLockByte(lockType, FMaxSessionCount, sessionID));
}

bool TNRDTableLocksFile::IsTableLockedByAnyOtherSession(std::int32_t sessionID, TNRDLockType lockType) {
  TNRDInternalDBDirectAccessFile& f = Open(10490);
  if (lockType == ltX) return false;
  const std::int32_t row = lockbytes::TableLockByte(lockType, FMaxSessionCount, 0);
  // The bytes of one lock type lie in a row from row to row + N - 1, one per session, and the
  // caller's own byte is skipped. With N = 8 and session 3, this checks bytes row..row+2 and then
  // row+4..row+7; session 0 skips this first range, and session 7 skips the second one.
  if (sessionID > 0 && f.IsRegionLocked(row, std::min(sessionID, FMaxSessionCount))) return true;
  if (sessionID + 1 < FMaxSessionCount && f.IsRegionLocked(row + sessionID + 1, FMaxSessionCount - sessionID - 1))
    return true;
  return false;
}

bool TNRDTableLocksFile::IsTableLockAllowed(std::int32_t sessionID, TNRDLockType lockType, bool allowXIRWAfterSIRW) {
  // Only held types that conflict with the request are checked, and the result is true when no
  // other session holds any of them. The check and the later LockTable are separate calls.
  for (int h = ltIS; h <= ltX; ++h) {
    const auto held = static_cast<TNRDLockType>(h);
    if (LockTypesCompatible(held, lockType)) continue;
    if (allowXIRWAfterSIRW && lockType == ltXIRW && held == ltSIRW) continue;
    // ltX of another session is its whole-file lock, which the caller holds while it asks.
    if (held == ltX) continue;
    if (IsTableLockedByAnyOtherSession(sessionID, held)) return false;
  }
  return true;
}

bool TNRDTableLocksFile::LockRecord(std::int32_t sessionID, const TNRDPageItemID& recordID) {
  TNRDInternalDBDirectAccessFile& f = Open(10491);
  if (sessionID < 0 || sessionID >= FMaxSessionCount) return false;
  // The 6-byte ID is written only after the session's mark byte is locked. Each session has a
  // single ID slot at a fixed offset, so one record lock per session is held through this file.
  if (!f.LockByte(lockbytes::RecordLockMarkByte(FMaxSessionCount, sessionID))) return false;
  std::uint8_t b[6];
  recordID.Encode(b);
  f.WriteBuffer(b, 6, lockbytes::FirstRecordLockIdOffset(FMaxSessionCount, sessionID));
  return true;
}

// The record argument is ignored: the session's mark is released whatever it covered. The stale ID
// bytes stay, but readers only look at IDs whose mark byte is locked.
bool TNRDTableLocksFile::UnlockRecord(std::int32_t sessionID, const TNRDPageItemID&) {
  TNRDInternalDBDirectAccessFile& f = Open(10492);
  if (sessionID < 0 || sessionID >= FMaxSessionCount) return false;
  return f.UnlockByte(lockbytes::RecordLockMarkByte(FMaxSessionCount, sessionID));
}

bool TNRDTableLocksFile::IsRecordLockedByAnyOtherSession(std::int32_t sessionID, const TNRDPageItemID& recordID) {
  TNRDInternalDBDirectAccessFile& f = Open(10493);
  // Returns false before reading any ID when no other session holds a ltU table lock.
  if (!IsTableLockedByAnyOtherSession(sessionID, ltU)) return false;
  for (std::int32_t s = 0; s < FMaxSessionCount; ++s) {
    // Skips the caller's own slot and every session whose mark is not locked, so stale IDs are
    // never compared.
    if (s == sessionID || !f.IsByteLocked(lockbytes::RecordLockMarkByte(FMaxSessionCount, s))) continue;
    std::uint8_t b[6];
    f.ReadBuffer(b, 6, lockbytes::FirstRecordLockIdOffset(FMaxSessionCount, s));
    if (TNRDPageItemID::Decode(b) == recordID) return true;
  }
  return false;
}

// Both whole-file lock calls throw 10483 when the file is not open.
bool TNRDTableLocksFile::LockFile() { return Open(10483).LockFile(); }
bool TNRDTableLocksFile::UnlockFile() { return Open(10483).UnlockFile(); }

}  // namespace nrd
