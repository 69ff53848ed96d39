// TNRDDiskPageManager: the page manager of a disk database, a single ".at4" file of a fixed header
// area followed by numbered pages. It creates and opens the file, keeps its headers in memory, reads
// and writes pages (encrypting and checking the data area when the database has a password),
// allocates and frees pages through the free space manager, hands out object IDs, places the byte
// locks that coordinate processes, and commits a session's changes as one change set of the file.
// The header lock, the readers' lock, the writer-waiting mark and the committed read of a reader
// beside another process's writer are held by its TNRDFileReadLocks (NRDFileReadLocks.h), to which
// it hands them on. Also the small shared routines of the format: page type names and check, page
// cipher.
//
// File layout, from the header offset H (0, or where the signature is found behind other data);
// little-endian:
//   H+0    76  TNRDDBHeader
//     0 16 Signature "N0RELDKXDATABASE"   16 2 HeaderSize 76      18 8 Version (double) 7.9
//    26  2 PageSize (with 40-byte header)  28 2 PageCountInExtent  30 4 TotalPageCount
//    34  4 LastUsedPageNo (-1 when empty)  38 4 State (+1 per commit, wraps)
//    42  1 WriteChangesState (2 at rest)   43 1 Encrypted (0xFF / 0)  44 32 Reserved
//   H+76  280  TNRDCryptoHeader
//     0  2 CryptoHeaderSize 280   2 1 CryptoAlgorithm   3 1 CryptoMode 0
//     4 256 ControlBlock (random bytes 0..254, stored encrypted)  260 4 ControlBlockCRC (plain)
//   264 16 Reserved
//   H+356  20  TNRDLockedBytes: 0 2 LockedByteSize 20, 2 FSMByte, 3 TablesByte, 4 DBHeaderByte (lock
//              targets only), 5 15 Reserved
//   H+376   4  LastObjectID
//   H+380      page 0; page n at H+380 + n*PageSize. Page header: see TNRDDiskPageHeader.
//
// New pages: a session takes page numbers from a reserve of its own, which the free space manager
// fills with a run of pages in one change set; the run doubles each time the reserve runs dry in
// the same transaction (from 1, or from twice what the session's previous transaction took, at
// most 64, up to the size of the file, at least 64), so a bulk insert pays
// the journal and its syncs about log2(pages) times instead of once per page. The unused rest of
// the reserve is freed inside the session's commit change set; a commit that leaves a growth step
// or more free at the end of the file cuts that end off. The same change set then fills the reserve
// for the session's next transaction with twice the pages the ending one took (at most 64), from
// pages free in the file (it never grows the file for them; the structure session -2 keeps none):
// a stream of small transactions thus finds its pages in its reserve and pays one journal per
// commit, not two. A rollback that gave
// pages back frees the reserve with them; one that changed nothing in the file, and a commit with
// nothing to write, keep it. Closing the file gives every reserve back. The reserved pages are
// marked used in the file from the moment they are taken, so no other session or process can get
// them; a crash in between leaves them marked used but unreferenced (leaked). An allocation inside
// a running change set (which may still be rolled back) takes a single page and keeps no reserve.
//
// Leaked pages are given back: before its first reserve an opener registers in the reserve
// register "<file>-reserves" beside the file (a byte of its own set to 1, held under a byte lock
// while it lives) and clears its byte when it closes with every reserve returned. A set byte that
// nobody holds belongs to an opener that died with reserves out (no later opener takes its slot
// over); the next opener that opens the
// file for writing alone (GiveBackLeakedPages, called by the disk database object) finds the pages
// that nothing owns and frees them, then empties the register. A register that cannot be made or
// grown (a full disk) fails the page take at once with the system's error, found before the header
// lock is waited for (ProbeReserveRegister).
//
// Commit: the session's removed pages are released, its dirty pages written and the header's State
// advanced, all as one change set of the database file under the header lock; the change set reaches
// the file through the rollback journal (NRDJournal.h), so a commit cut at any point leaves the old
// or the new file. Of the pages the session took from the free space (its added pages) the journal
// keeps only the 40-byte header: nothing in the old file refers to them, and a rolled-back one shows
// its old header (free, removed or zero), so no scan by page header takes it for a live page. A bulk
// insert thus writes its pages once, not once into the journal and once into the file. A failed commit drops the session's changes and the cached pages it touched.
// Whoever takes the header lock first after a writer died rolls its journal back; readers do so
// before they read shared state (RecoverAbandonedChangeSet). A session that held changes when such
// a rollback happened may have built them on the undone half: its commit is refused (20302).
// Big transactions: once a session's changed pages pass the spill budget (SpillIfOverBudget, called
// between record operations), the least recently taken of them go to the file in place, as parts
// of one change set whose journal grows with each part (TNRDDatabaseFile::BeginSpill): the original
// of every spilled page is in the synced journal before the page is overwritten. From the first
// spill to the commit or rollback the session holds the header lock (and the readers' lock, see
// TNRDFileReadLocks::BeginCommittedRead), so no other process commits,
// allocates or reads past a table lock meanwhile (it sees the journal and waits); in multi-user
// mode every spill first takes the RW locks of the session's changed tables (SetBeforeSpill), and
// does not happen while they cannot be had. Other sessions of this process read the originals of
// spilled pages from the journal and can neither allocate pages nor commit until the spill ends
// (20213/20231 "Database is locked"). A spilled page taken again by its session is read back into
// its changed pages. A rollback writes the originals back; a crash leaves the journal, which the
// next holder of the header lock rolls back.
//
// Reading ahead: with one user, a page missing from the cache a little past the last missing page,
// for the second time in a row (a scan walking forward through the file; a lookup's index leaf and
// record page are one such step), brings a run of the pages from it on into the shared
// cache in one read (8 pages, doubling while the walk goes on, at most 32 and a quarter of the
// cache). Pages some session changed, bitmap pages and pages that fail decryption are left out; a
// page read ahead has its type checked by the first GetPage that names one. Never inside a change
// set or while a transaction has spilled, when the file may hold data that could still be undone.
//
// Departures for soundness: page states wrap to 0 at 0x7FFFFFFD; the file size is always set
// absolutely from the page count; read-only object IDs come from a high-water mark; a page whose
// encryption or decryption fails raises before anything is written; header fields that would make
// the page arithmetic meaningless are refused with 20237.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/NRDCipherPage.h"
#include "engine/storage/file/NRDDatabaseFile.h"
#include "engine/storage/file/NRDFileReadLocks.h"
#include "engine/storage/file/NRDFreeSpace.h"
#include "engine/storage/file/NRDPageManager.h"
#include "engine/storage/file/NRDPageTypes.h"

namespace nrd {

#pragma pack(push, 1)
struct TNRDDBHeader {
  char Signature[16];
  std::int16_t HeaderSize;
  double Version;
  std::uint16_t PageSize;
  std::uint16_t PageCountInExtent;
  std::int32_t TotalPageCount;
  std::int32_t LastUsedPageNo;
  std::int32_t State;
  std::uint8_t WriteChangesState;
  std::uint8_t Encrypted;
  std::uint8_t Reserved[32];
};

struct TNRDCryptoHeader {
  std::int16_t CryptoHeaderSize;
  std::uint8_t CryptoAlgorithm;
  std::uint8_t CryptoMode;
  std::uint8_t ControlBlock[256];
  std::uint32_t ControlBlockCRC;
  std::uint8_t Reserverd[16];
};

struct TNRDLockedBytes {
  std::int16_t LockedByteSize;
  std::uint8_t FSMByte;
  std::uint8_t TablesByte;
  std::uint8_t DBHeaderByte;
  std::uint8_t Reserved[15];
};
#pragma pack(pop)
static_assert(sizeof(TNRDDBHeader) == 76);
static_assert(sizeof(TNRDCryptoHeader) == 280);
static_assert(sizeof(TNRDLockedBytes) == 20);


// 30382 above 12.
std::string PageTypeName(std::uint16_t pageType);
// nativeErrorCode with "Wrong page type. Found '%s', but expecting: '%s'" when the types differ.
void CheckPageType(std::uint16_t found, std::uint16_t expected, int nativeErrorCode);

class TNRDDiskPageManager : public TNRDPageManager {
 public:
  // fs: the file system to use; nullptr for the real one. Not owned.
  explicit TNRDDiskPageManager(platform::FileSystem* fs = nullptr);
  ~TNRDDiskPageManager() override;

  // 10461 when open; 30378 for a page size outside 48..65535 or an extent count below 1.
  void CreateAndOpenDatabase(const std::string& databaseFileName, const TNRDPassword& password,
                             std::int32_t pageSize, std::int32_t extentPageCount);
  // 10462 when open; 20230 header locked; 10470 not a database; 30445 wrong password; 20237 bad format.
  void OpenDatabase(const std::string& databaseFileName, const TNRDPassword& password, bool& readOnly,
                    bool& repairNeeded, bool exclusive, bool& aMultiUser);
  void CloseDatabase();
  // Under the header lock: when the reserve register records an opener that died with reserves
  // out and this opener is alone with the file (so that every used page nothing owns is leaked),
  // `findLeaked` lists those pages (false: damage was found, everything stays as it is); they are
  // freed in one change set and the register is emptied. True when that happened.
  bool GiveBackLeakedPages(const std::function<bool(std::vector<std::int32_t>&)>& findLeaked);

  void TruncateDatabase();
  void ExtendFile(std::int32_t pageCount);
  void TruncateFile(std::int32_t pageCount);
  std::int32_t GetNextObjectID(std::int32_t tryCount, std::int32_t delayMS);
  void InitObjectID(std::int32_t tryCount, std::int32_t delayMS);

  void ReadPageRegion(void* buffer, std::int32_t pageNo, std::uint16_t offset, std::uint16_t count);
  // How many pages from pageNo on read as zero because nothing has written them (0 when it cannot
  // be told): their headers show free pages without being read.
  std::int32_t UnwrittenPagesFrom(std::int32_t pageNo);
  void WritePageRegion(const void* buffer, std::int32_t pageNo, std::uint16_t offset, std::uint16_t count);
  std::int32_t InternalReadPageState(std::int32_t pageNo);
  void InternalWritePageState(std::int32_t pageNo, std::int32_t pageState);

  // The header lock (nests).
  bool LockDBHeader() { return FReadLocks.LockDBHeader(); }
  bool HeaderLockedByOther() { return FReadLocks.HeaderLockedByOther(); }
  bool UnlockDBHeader() { return FReadLocks.UnlockDBHeader(); }
  bool LockTables();
  bool UnlockTables();
  bool LockFreeSpaceManager();
  bool UnlockFreeSpaceManager();
  bool LockLastObjectID();
  bool UnlockLastObjectID();
  // Where the object-ID lock lies in the file (lockbytes::ObjectIdByte, NRDLockBytes.h).
  std::int64_t ObjectIdLockByte() const;
  bool LockPageByte(std::int32_t pageNo, std::int32_t offset);
  bool UnlockPageByte(std::int32_t pageNo, std::int32_t offset);
  bool IsPageByteLocked(std::int32_t pageNo, std::int32_t offset);
  bool IsPageRegionLocked(std::int32_t pageNo, std::int32_t offset, std::int32_t count);
  // See TNRDFileReadLocks::LockDBHeaderOrRaise and LockDBHeaderKeepingReadersOut.
  void LockDBHeaderOrRaise(int code) { FReadLocks.LockDBHeaderOrRaise(code); }
  void LockDBHeaderKeepingReadersOut(int code) { FReadLocks.LockDBHeaderKeepingReadersOut(code); }
  // Called before shared state is read (a table lock taken, a table's counters loaded): the
  // unfinished change set of a writer that is gone is rolled back first, so that nobody reads or
  // builds on half of it. A live writer's journal is waited for: its writer holds the header lock
  // until the journal is gone. Costs one look into the folder when there is no journal. 20230
  // when the header lock cannot be had.
  void RecoverAbandonedChangeSet();
  // For a reader that must see the whole file in one state (the check of every table, index and
  // page): takes the header lock, without which no opener commits, takes pages from the free space
  // or writes a transaction's pages in place, then takes the header and the free space state from
  // the file again and drops the pages cached before. False when the lock is not had within
  // `tryCount` tries `delayMS` apart: a writer holds it for its commit, or for a transaction whose
  // pages are in the file until it ends. Released with UnlockDBHeader.
  bool HoldFileStill(int tryCount, int delayMS);
  // Change sets of gone writers this object rolled back.
  std::int32_t RecoveredChangeSets() const { return FRecoveredChangeSets; }
  // The header's count of committed change sets as the file has it now, read without a lock (one
  // read of its four bytes): a commit counts itself after its last page is written, so the same
  // number read again means that no commit of any opener has ended in between; a commit under way
  // is not counted yet.
  std::int32_t CommitCountNow();
  // A connection that reads a file which another process writes: it could not become the file's
  // single user (a single-user or a multi-user writer has the file), and it takes no table locks
  // that would keep that writer's commits off what it reads. Its reads then go in brackets of
  // BeginCommittedRead and EndCommittedRead.
  void SetBesideWriter(bool value) { FReadLocks.SetBesideWriter(value); }
  bool BesideWriter() const { return FReadLocks.BesideWriter(); }
  // Beside another process's writer: whatever is read from the outermost call to its matching
  // EndCommittedRead belongs to one committed moment of the file (TNRDFileReadLocks::BeginCommittedRead).
  // The pages cached from an older one are dropped (and the discard count moves, so that the
  // tables load their counters again).
  void BeginCommittedRead() { FReadLocks.BeginCommittedRead(); }
  void EndCommittedRead() { FReadLocks.EndCommittedRead(); }
  // Beside another process's writer, outside any such read: begins one that lasts until the
  // database object's lock is let go, which calls EndPageReads (nothing when none was begun here).
  // Every page taken (GetPage) begins one so, so that no path reads a page without it; a table
  // operation that reads the table's counters begins it before them.
  void BeginPageReads() { FReadLocks.BeginPageReads(); }
  void EndPageReads() { FReadLocks.EndPageReads(); }
  // Test seam, process-wide: called when a page is taken (page number, asked page type); an empty
  // function removes it. The seams of the readers' turn are TNRDFileReadLocks's.
  static void SetPageTakenObserver(std::function<void(std::int32_t, std::uint16_t)> observer);
  // Runs body as one change set of the file under the header lock (joining a running one). When it
  // fails, onFailure runs, the cached pages and the header are taken from the file again, and the
  // error passes on.
  void RunChangeSet(int lockCode, const std::function<void()>& body, const std::function<void()>& onFailure = {});

  // Spill budget in bytes of changed pages per session (0: never spill); 64 MB by default.
  void SetSpillBudget(std::int64_t bytes) { FSpillBudget = bytes; }
  // The budget page managers made from now on start with (tests make big changes small this way);
  // 0 or less restores 64 MB.
  static void SetDefaultSpillBudget(std::int64_t bytes);
  std::int64_t SpillBudget() const { return FSpillBudget; }
  // Between record operations of a transaction (no page of the session is held): when the
  // session's changed pages pass the budget, the least recently taken are written to the file
  // until three quarters of the budget remain. Never raises: a spill that cannot be done leaves the pages in
  // memory, and the commit reports what is wrong with the file.
  void SpillIfOverBudget(std::int32_t sessionID);
  // SpillIfOverBudget while the session's spill runs.
  void ContinueSpill(std::int32_t sessionID) override {
    if (SpillActive(sessionID)) SpillIfOverBudget(sessionID);
  }
  // Starts the spill of the session's coming changes at once, before any page is changed (a table
  // copied into a file of its own, which is filled in one batch): what the file grows by from here
  // on needs no before-image, so the parts written until the commit cost no sync, and the pages
  // held in memory stay within the budget. False (nothing started) when the session already has
  // changes, another session has, or the file cannot be spilled to; the batch then runs in memory.
  bool BeginSpilledChanges(std::int32_t sessionID);
  // The session's running spill only appends from here on (a table copied into a new file whose
  // indexes are built at its end): a page it has filled is not taken again, so little needs to stay
  // in memory. Its budget becomes `bytes` when that is lower, until the change set ends; every page
  // held in memory is memory the process has to be given fresh, which costs more than the writes
  // of the smaller parts. Nothing without a running spill of the session.
  void NarrowSpillBudget(std::int32_t sessionID, std::int64_t bytes);
  // The pages of the session's reserve not yet handed out, in file order: marked used in the file,
  // referenced by nothing.
  std::vector<std::int32_t> ReservedPages(std::int32_t sessionID) const;
  // True while the session's transaction has pages in the file.
  bool SpillActive(std::int32_t sessionID) const { return FSpill && FSpill->SessionID == sessionID; }
  // Pages the running spill has written (0 without one).
  std::int32_t SpilledPageCount() const { return FSpill ? static_cast<std::int32_t>(FSpill->Pages.size()) : 0; }
  // Asked before each spill of a session: true when no other process can read the tables the
  // session changed (multi-user: their RW locks are held). Without it every spill may go ahead.
  void SetBeforeSpill(std::function<bool(std::int32_t)> beforeSpill) { FBeforeSpill = std::move(beforeSpill); }
  // A change of a table's structure that takes several steps, each committed as usual (a
  // restructure renames the table, creates the new one, copies the records and deletes the old
  // one), held together as one change set of the file: from BeginStructureChange to
  // EndStructureChange every commit of `sessionID` and of the structure session -2 goes to the file
  // in place through one growing journal (TNRDDatabaseFile::BeginSpill) that keeps the before-image
  // of every byte of the file the change set overwrites (none is skipped: a page freed by one step
  // may be taken again by the next, and the file as it was still refers to it). The header lock is
  // held all the while, so no other process commits, allocates or reads past a table lock (it sees
  // the journal and waits); other sessions of this process can neither allocate pages nor commit
  // (20231/20213). EndStructureChange(true) is the commit point (the file synced, the journal
  // deleted); EndStructureChange(false) writes the before-images back and drops what memory held of
  // the undone steps; a process that dies in between leaves the journal, which the next holder of
  // the header lock rolls back: the file then holds the table as it was before the change. 20213
  // when a change set or a transaction's spill runs already or the header lock cannot be had; 30369
  // when the journal cannot be made or the file is read-only; EndStructureChange raises 30369/30375
  // as EndSpill does, after the file was rolled back (or its journal left for the next opener).
  void BeginStructureChange(std::int32_t sessionID);
  void EndStructureChange(bool commit);
  bool InStructureChange() const { return FStructureChange != nullptr; }
  // Writers asked at the start of every ApplyChanges; a writer must be removed before it goes.
  void AddPendingWriter(TNRDPendingPageWriter* writer);
  void RemovePendingWriter(TNRDPendingPageWriter* writer);

  void ReadDBHeader();
  void WriteDBHeader();
  void ReadCryptoHeader();
  void WriteCryptoHeader();
  void ReadLockedBytes();
  void WriteLockedBytes();
  std::int64_t GetPageOffset(std::int32_t pageNo) const;
  bool IsFileReadOnly(const std::string& fileName, bool& aMultiUser);

  // TNRDPageManager
  std::int32_t GetPageCount() override;
  // From the file's size: a reader never competes with a committing process for the header lock.
  std::int32_t PageCountBound() override;
  bool IsPageCurrent(std::int32_t sessionID, TNRDPage* page) override;
  void RememberPageTableState(std::int32_t sessionID, TNRDPage* page) override;
  void InternalAddPage(TNRDPage* page) override;
  void InternalRemovePage(std::int32_t pageNo) override;
  bool InternalReadPage(TNRDPage* page) override;
  void InternalWritePage(TNRDPage* page) override;
  bool ReadStoredPageState(std::int32_t pageNo, std::int32_t& state) override;
  void RemovePage(std::int32_t sessionID, std::int32_t pageNo) override;
  TNRDPage* GetPage(std::int32_t sessionID, std::int32_t pageNo, std::uint16_t pageType,
                    bool synchronizeAllowed = true) override;
  void ApplyChanges(std::int32_t sessionID) override;
  void CancelChanges(std::int32_t sessionID) override;

  TNRDDatabaseFile& DatabaseFile() { return *FDatabaseFile; }
  TNRDDBHeader* DBHeader() { return &FDBHeader; }
  const TNRDCryptoHeader& CryptoHeader() const { return FCryptoHeader; }
  TNRDLockedBytes* LockedBytes() { return &FLockedBytes; }
  TNRDPassword* Password() { return &FPassword; }
  bool IsOpened() const { return FDatabaseFile->IsOpened(); }
  std::int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
  std::int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
  std::int64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
  std::int64_t OffsetToLastObjectID() const { return FOffsetToLastObjectID; }
  TNRDDatabaseFreeSpaceManager* FreeSpaceManager() { return FDatabaseFreeSpaceManager.get(); }
  TNRDDiskTablePagesCacheManager* TablePagesCacheManager() { return &FTablePagesCacheManager; }
  bool Exclusive() const { return FExclusive; }
  bool Encrypted() const { return FDBHeader.Encrypted != 0; }
  bool ReadOnly() const { return FReadOnly; }
  // Tries and wait of the header and object-ID locks (4500 x 20 ms by default).
  void SetLockRetry(int tryCount, int delayMS) { FReadLocks.SetLockRetry(tryCount, delayMS); }
  int LockTryCount() const { return FReadLocks.LockTryCount(); }
  int LockDelayMS() const { return FReadLocks.LockDelayMS(); }

 private:
  std::vector<TNRDPendingPageWriter*> FPendingWriters;
  void InitDBHeader();
  void CheckOpened(int code) const;
  void CheckHeaderFields();
  void SetOffsets(std::int64_t headerOffset);
  // After a failed or rolled-back change set: the cached pages and the header come from the file.
  void DropCachedState();
  void RecoverJournalUnderLock();
  // Inside the commit's (or a spill part's) change set: the journal keeps only the header's
  // before-image of a page the session took from the free space.
  void SkipDataBeforeImage(std::int32_t pageNo);
  // A page number for a new page of the session, from its reserve.
  std::int32_t TakeReservedPage(std::int32_t sessionID);
  bool HasReserve(std::int32_t sessionID) const;
  // How many pages the session keeps in its reserve between transactions (see the head of this file).
  std::int32_t CarriedReserve(std::int32_t sessionID) const;
  // Inside the caller's change set: frees the unused pages of the session's reserve. The reserve
  // itself changes only by KeepReserve or DropReserve, once the change set has reached the file (a
  // failed one leaves the old reserve marked used).
  void ReturnReserve(std::int32_t sessionID);
  // Inside the commit's change set: the pages for the session's next transaction, taken from the
  // free pages of the file (none when the ending transaction took none).
  std::vector<std::int32_t> TakeCarriedReserve(std::int32_t sessionID);
  // The session's next transaction starts on `kept`.
  void KeepReserve(std::int32_t sessionID, std::vector<std::int32_t> kept);
  // The reserve is empty (its pages given back or rolled back elsewhere).
  void DropReserve(std::int32_t sessionID);
  // At close: every reserve goes back in one change set, and the free end of the file with it.
  void ReturnAllReserves();
  // The reserve register (see the head of this file).
  std::string ReserveRegisterPath() const;
  void RegisterReserves();
  // Raises 30369 with the system's text at once when the register cannot be had (a full disk).
  void ProbeReserveRegister();
  bool DeadReservesRecorded();
  void UnregisterReserves();
  std::unique_ptr<platform::NativeFile> FReserveRegister;
  std::int32_t FReserveSlot = -1;

  struct TPageReserve {
    std::vector<std::int32_t> Pages;
    std::size_t Next = 0;  // Pages[Next..] are still to hand out
    std::int32_t Run = 1;    // the size of the next run
    std::int32_t Start = 1;  // the size of the transaction's first run
    std::int64_t Taken = 0;  // pages handed out in the transaction
  };
  std::map<std::int32_t, TPageReserve> FReserves;  // by session

  // A set of page numbers as one bit per page: a big transaction spills hundreds of thousands of
  // pages, which a tree of numbers would keep at some 40 bytes each.
  class TPageBits {
   public:
    void insert(std::int32_t pageNo) {
      if (pageNo < 0) return;  // no page has such a number
      const auto i = static_cast<std::size_t>(pageNo);
      if (FBits.size() <= i) FBits.resize(std::max(i + 1, FBits.size() * 2), false);
      if (!FBits[i]) {
        FBits[i] = true;
        ++FCount;
      }
    }
    std::size_t count(std::int32_t pageNo) const {
      const auto i = static_cast<std::size_t>(pageNo);
      return pageNo >= 0 && i < FBits.size() && FBits[i] ? 1 : 0;
    }
    std::size_t size() const { return FCount; }
    template <typename F>
    void ForEach(const F& f) const {
      for (std::size_t i = 0; i < FBits.size(); ++i)
        if (FBits[i]) f(static_cast<std::int32_t>(i));
    }

   private:
    std::vector<bool> FBits;
    std::size_t FCount = 0;
  };
  struct TSpillState {
    std::int32_t SessionID = -1;
    // Pages whose content in the file belongs to the running spill.
    TPageBits Pages;
    // Pages the transaction had taken from the file before its first spill: a rollback of the
    // spill leaves them marked used, so they are given back after it.
    std::vector<std::int32_t> TakenBefore;
    // The budget of this change set when lower than the page manager's (NarrowSpillBudget); 0: none.
    std::int64_t Budget = 0;
    // The pages the transaction took from the file, brought up to date from the session's list
    // (which only grows while the transaction runs) at each spill: the first AddedSeen of its
    // entries are in.
    TPageBits Added;
    std::int32_t AddedSeen = 0;
  };
  bool StartSpill(std::int32_t sessionID);
  // Writes the session's changed pages that nobody holds, least recently taken first, until no more
  // than keepBytes of them remain in memory.
  void SpillPages(TNRDSessionPageInfo& info, std::int64_t keepBytes);
  // Rolls the spill back (the file as before the first spill) and gives back the pages the
  // transaction took before it; the session's changes are dropped.
  void AbortSpill(std::int32_t sessionID);
  std::unique_ptr<TSpillState> FSpill;
  struct TStructureChange {
    std::int32_t SessionID = -2;
    // The reserves as they were at the start: after a rollback the file marks exactly these used.
    std::map<std::int32_t, TPageReserve> Reserves;
  };
  std::unique_ptr<TStructureChange> FStructureChange;
  // A session other than those of the running structure change (which would put its changes into
  // that change set, to be undone with it).
  bool OutsideStructureChange(std::int32_t sessionID) const {
    return FStructureChange && sessionID != -2 && sessionID != FStructureChange->SessionID;
  }
  std::int64_t FSpillBudget = DefaultSpillBudget();
  static std::int64_t DefaultSpillBudget();
  std::function<bool(std::int32_t)> FBeforeSpill;
  std::uint64_t FUseClock = 0;
  // Sessions that held changes when a gone writer's change set was rolled back: their changes may
  // rest on pages of that change set, so they must not be committed.
  std::set<std::int32_t> FStaleSessions;
  std::int32_t FRecoveredChangeSets = 0;
  TNRDPageCipher& Cipher();
  // Decrypts and checks the data area of a page just read (encrypted files; 30381, 30446).
  void DecryptReadPage(TNRDPage* page);
  // When the misses walk forward through the file, reads a run of pages from the missing one on in
  // one call into the shared cache.
  bool ReadAheadOnMiss(std::int32_t sessionID, std::int32_t pageNo) override;
  // The last page number that passed the bitmap-page check (a reader takes one page many times).
  std::int32_t FLastDataPageNo = -1;
  static constexpr std::int32_t kReadAheadFirstRun = 8;
  static constexpr std::int32_t kReadAheadMaxRun = 32;
  static constexpr std::int32_t kReadAheadGap = 8;
  std::int32_t FLastMissPageNo = -1000;
  std::int32_t FReadAheadRun = 0;
  std::int32_t FForwardMisses = 0;
  std::vector<std::uint8_t> FReadAheadBuffer;

  std::unique_ptr<TNRDDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
  std::unique_ptr<TNRDDatabaseFile> FDatabaseFile;
  // After FDatabaseFile, which it uses.
  TNRDFileReadLocks FReadLocks;
  TNRDDBHeader FDBHeader{};
  TNRDCryptoHeader FCryptoHeader{};
  TNRDPassword FPassword;
  TNRDLockedBytes FLockedBytes{};
  bool FExclusive = false;
  bool FReadOnly = false;
  TNRDDiskTablePagesCacheManager FTablePagesCacheManager;
  std::int64_t FOffsetToDBHeader = 0;
  std::int64_t FOffsetToCryptoHeader = 76;
  std::int64_t FOffsetToLockedBytes = 356;
  std::int64_t FOffsetToLastObjectID = 376;
  std::int64_t FOffsetToFirstPage = 380;
  std::int32_t FLastReadOnlyObjectID = -1;
  std::unique_ptr<TNRDPageCipher> FCipher;
  std::vector<std::uint8_t> FScratch;
};

}  // namespace nrd
