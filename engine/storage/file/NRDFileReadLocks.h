// TNRDFileReadLocks: the locks by which the openers of one database file take turns at it, held
// for the page manager of that file (NRDDiskPageManager.h): the header lock, the readers' lock, the
// writer-waiting mark and the committed read of a connection that reads beside another process's
// writer. Where each byte lies, who holds it and in which order they are taken: NRDLockBytes.h.
//
// What the locks guard belongs to the page manager, which says it through three hooks: what is done
// when the header lock is first taken (a gone writer's journal rolled back), the header's count of
// committed change sets as the file has it now, and dropping the pages cached from the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/storage/file/NRDDatabaseFile.h"
#include "engine/storage/file/NRDLockBytes.h"

namespace nrd {

// Calls func up to tryCount times, sleeping delayMS after each failure; true at the first success.
bool RetryCall(int tryCount, int delayMS, const std::function<bool()>& func);

class TNRDFileReadLocks {
 public:
  struct THooks {
    // Right after the header lock was taken (not for a nested take); an exception lets the lock go
    // again and passes on.
    std::function<void()> HeaderLockTaken;
    // Under the header lock: the header read from the file, its count of committed change sets.
    std::function<std::int32_t()> ReadCommitCount;
    // The pages cached from the file are dropped (they may be older than the file).
    std::function<void()> DropCachedState;
  };
  // file: the page manager's database file, which outlives this object. Not owned.
  TNRDFileReadLocks(TNRDDatabaseFile& file, THooks hooks);
  TNRDFileReadLocks(const TNRDFileReadLocks&) = delete;
  TNRDFileReadLocks& operator=(const TNRDFileReadLocks&) = delete;

  // Where the header's locked-bytes area begins (the header lock is a byte within it).
  void SetLockedBytesOffset(std::int64_t offset) { FLockedBytesOffset = offset; }
  // True for a file no other process can have open (exclusive) or that this opener does not write:
  // such an opener has no readers to keep out.
  void SetNoReadersToKeepOut(bool value) { FNoReadersToKeepOut = value; }
  // Tries and wait of the header lock (4500 x 20 ms by default).
  void SetLockRetry(int tryCount, int delayMS) {
    FLockTryCount = tryCount;
    FLockDelayMS = delayMS;
  }
  int LockTryCount() const { return FLockTryCount; }
  int LockDelayMS() const { return FLockDelayMS; }

  // The header lock; nests. The first take runs the HeaderLockTaken hook. The last unlock lets the
  // readers' lock go too, when this object holds it.
  bool LockDBHeader();
  bool UnlockDBHeader();
  // How many times the header lock is held now (0: not held).
  std::int32_t HeaderLockCount() const { return FLockDBHeaderCount; }
  // Another opener holds the header lock now: asked of the file, not tried (a refused try costs a
  // check of the file's handle besides). False while this object holds it.
  bool HeaderLockedByOther();
  // The header lock with the configured tries; raises `code` with "Database is locked" on failure.
  void LockDBHeaderOrRaise(int code);
  // For a writer of what readers beside it read (a commit, a change of structure): first the
  // readers' lock exclusively, waiting for the reads that run (see BeginCommittedRead), then the
  // header lock; both within one lock wait (SetLockRetry), not one each. The readers' lock goes
  // with the header lock's last UnlockDBHeader. `code` with "Database is locked" on failure.
  void LockDBHeaderKeepingReadersOut(int code);
  // The readers' lock, exclusively, waiting for the reads that run until `deadline` (none: now);
  // false when reads still run then. True at once for a file with no readers to keep out or not
  // open. Let go by LetReadersIn, or with the header lock's last UnlockDBHeader.
  bool KeepReadersOut(std::chrono::steady_clock::time_point deadline);
  void LetReadersIn();

  // A connection that reads a file which another process writes (see TNRDDiskPageManager).
  void SetBesideWriter(bool value) { FBesideWriter = value; }
  bool BesideWriter() const { return FBesideWriter; }
  // Beside another process's writer (nothing otherwise): from the outermost call to its matching
  // EndCommittedRead the readers' lock is held shared, without which no opener commits (a commit
  // holds it exclusively), so that whatever is read meanwhile belongs to one committed moment of
  // the file. Readers share it, and an opener needs only the header lock, which a read holds for a
  // moment at its start: neither waits for a read. A writer that waits for the reads running now
  // marks it, and no read starts while it is marked, so that the writer waits for those alone.
  // When the header's count of committed change sets is not the one under which the cached pages
  // were read, they are dropped (DropCachedState). 20230 when a writer's commit or its marked wait
  // keeps the read from starting for the lock wait (SetLockRetry).
  void BeginCommittedRead();
  void EndCommittedRead();
  // Beside another process's writer, outside any such read: begins one that lasts until
  // EndPageReads (nothing when none was begun here).
  void BeginPageReads();
  void EndPageReads();

  // The file was closed: its handle let go of every lock it held.
  void FileClosed();

  // Test seams, process-wide: called when a writer starts to wait for reads beside it (once per
  // wait), and when a read finds such a writer waiting and gives it the turn (in each round of its
  // wait, holding neither the header lock nor the readers' lock then). Empty functions remove them.
  static void SetWriterWaitObserver(std::function<void()> observer);
  static void SetReadGivesWayObserver(std::function<void()> observer);

 private:
  using TLockDeadline = std::chrono::steady_clock::time_point;
  // Now plus the lock wait (tries x delay).
  TLockDeadline LockDeadline() const;
  void LockDBHeaderUntil(int code, TLockDeadline deadline);
  std::int64_t HeaderByte() const { return FLockedBytesOffset + lockbytes::kHeaderByte; }

  TNRDDatabaseFile& FFile;
  THooks FHooks;
  std::int64_t FLockedBytesOffset = 356;
  bool FNoReadersToKeepOut = false;
  int FLockTryCount = 4500;
  int FLockDelayMS = 20;
  std::int32_t FLockDBHeaderCount = 0;
  bool FBesideWriter = false;
  std::int32_t FCommittedReadDepth = 0;
  // A committed read that BeginPageReads began (EndPageReads ends it).
  bool FPageReadsHeld = false;
  // This object holds the readers' lock exclusively (released with the header lock), and marks
  // the writer-waiting byte while it waits for it.
  bool FReadersOut = false;
  bool FWriterWaitingMark = false;
  // The header's count of committed change sets when the cached pages were last known to be the
  // file's; none before the first committed read.
  std::optional<std::int32_t> FCommittedReadState;
};

}  // namespace nrd
