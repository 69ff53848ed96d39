#include "engine/storage/file/NRDFileReadLocks.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "engine/foundation/NRDExcept.h"

namespace nrd {

namespace {

// The readers' byte: each statement of a connection that reads beside another process's writer
// holds it shared; a writer holds it exclusively while it writes what those statements read. The
// writer-waiting byte: a writer held off by running statements marks it, and no new statement
// starts while it is marked (NRDLockBytes.h lists every lock byte).
using lockbytes::kReadersByte;
using lockbytes::kWriterWaitingByte;

std::function<void()>& WriterWaitObserver() {
  static std::function<void()> observer;
  return observer;
}
std::function<void()>& ReadGivesWayObserver() {
  static std::function<void()> observer;
  return observer;
}

}  // namespace

bool RetryCall(int tryCount, int delayMS, const std::function<bool()>& func) {
  for (int i = 0; i < tryCount; ++i) {
    if (func()) return true;
    if (delayMS > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMS));
  }
  return false;
}

TNRDFileReadLocks::TNRDFileReadLocks(TNRDDatabaseFile& file, THooks hooks) : FFile(file), FHooks(std::move(hooks)) {}

bool TNRDFileReadLocks::LockDBHeader() {
  if (FLockDBHeaderCount > 0) {
    ++FLockDBHeaderCount;
    return true;
  }
  if (!FFile.LockByte(HeaderByte(), 1)) return false;
  FLockDBHeaderCount = 1;
  try {
    if (FHooks.HeaderLockTaken) FHooks.HeaderLockTaken();
  } catch (...) {
    FLockDBHeaderCount = 0;
    FFile.UnlockByte(HeaderByte(), 1);
    throw;
  }
  return true;
}

bool TNRDFileReadLocks::HeaderLockedByOther() { return FLockDBHeaderCount == 0 && FFile.IsByteLocked(HeaderByte()); }

bool TNRDFileReadLocks::UnlockDBHeader() {
  if (FLockDBHeaderCount <= 0) return false;
  if (--FLockDBHeaderCount > 0) return true;
  const bool unlocked = FFile.UnlockByte(HeaderByte(), 1);
  LetReadersIn();
  return unlocked;
}

void TNRDFileReadLocks::LockDBHeaderOrRaise(int code) {
  if (!RetryCall(FLockTryCount, FLockDelayMS, [this] { return LockDBHeader(); })) {
    throw ENRDException(code, "Database is locked");
  }
}

TNRDFileReadLocks::TLockDeadline TNRDFileReadLocks::LockDeadline() const {
  return std::chrono::steady_clock::now() +
         std::chrono::milliseconds(static_cast<std::int64_t>(std::max(FLockTryCount, 1)) * std::max(FLockDelayMS, 0));
}

void TNRDFileReadLocks::LockDBHeaderUntil(int code, TLockDeadline deadline) {
  for (;;) {
    if (LockDBHeader()) return;
    if (std::chrono::steady_clock::now() >= deadline) throw ENRDException(code, "Database is locked");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(FLockDelayMS, 1)));
  }
}

bool TNRDFileReadLocks::KeepReadersOut(TLockDeadline deadline) {
  if (FReadersOut || FNoReadersToKeepOut || !FFile.IsOpened()) return true;
  bool got = FFile.LockByte(kReadersByte, 1);
  if (!got && std::chrono::steady_clock::now() < deadline) {
    // Statements of readers beside this writer run: the mark keeps new ones from starting, so that
    // this writer waits only for those that run now (at most until the deadline).
    const auto unmark = [this] {
      if (!FWriterWaitingMark) return;
      FWriterWaitingMark = false;
      if (FFile.IsOpened()) FFile.UnlockByte(kWriterWaitingByte, 1);
    };
    try {
      bool told = false;
      for (;;) {
        if (!FWriterWaitingMark) FWriterWaitingMark = FFile.LockByte(kWriterWaitingByte, 1);
        if (!told) {
          told = true;
          if (WriterWaitObserver()) WriterWaitObserver()();
        }
        got = FFile.LockByte(kReadersByte, 1);
        if (got || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(FLockDelayMS, 1)));
      }
    } catch (...) {
      unmark();
      throw;
    }
    unmark();
  }
  FReadersOut = got;
  return got;
}

void TNRDFileReadLocks::LetReadersIn() {
  if (!FReadersOut) return;
  FReadersOut = false;
  if (FFile.IsOpened()) FFile.UnlockByte(kReadersByte, 1);
}

void TNRDFileReadLocks::LockDBHeaderKeepingReadersOut(int code) {
  const TLockDeadline deadline = LockDeadline();
  if (!KeepReadersOut(deadline)) throw ENRDException(code, "Database is locked");
  try {
    LockDBHeaderUntil(code, deadline);
  } catch (...) {
    if (FLockDBHeaderCount == 0) LetReadersIn();
    throw;
  }
}

void TNRDFileReadLocks::SetWriterWaitObserver(std::function<void()> observer) {
  WriterWaitObserver() = std::move(observer);
}

void TNRDFileReadLocks::SetReadGivesWayObserver(std::function<void()> observer) {
  ReadGivesWayObserver() = std::move(observer);
}

void TNRDFileReadLocks::BeginCommittedRead() {
  if (!FBesideWriter || !FFile.IsOpened()) return;
  if (FCommittedReadDepth > 0) {
    ++FCommittedReadDepth;
    return;
  }
  const TLockDeadline deadline = LockDeadline();
  for (;;) {
    // A writer that waits for the statements running now goes first; the header lock, held for a
    // moment, rolls back a gone writer's change set and gives a header no commit is writing.
    if (FFile.IsByteLocked(kWriterWaitingByte)) {
      if (ReadGivesWayObserver()) ReadGivesWayObserver()();
    } else if (LockDBHeader()) {
      bool in = false;
      try {
        in = FFile.LockByteShared(kReadersByte, 1);
        if (in) {
          // Pages read before the first such read (while the file was opened) were read without it.
          const std::int32_t committed = FHooks.ReadCommitCount();
          if (FCommittedReadState != committed) {
            FHooks.DropCachedState();
            FCommittedReadState = committed;
          }
        }
      } catch (...) {
        if (in) FFile.UnlockByte(kReadersByte, 1);
        UnlockDBHeader();
        throw;
      }
      UnlockDBHeader();
      if (in) {
        FCommittedReadDepth = 1;
        return;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) throw ENRDException(20230, "Database is locked");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(FLockDelayMS, 1)));
  }
}

void TNRDFileReadLocks::EndCommittedRead() {
  if (FCommittedReadDepth <= 0) return;
  if (--FCommittedReadDepth == 0 && FFile.IsOpened()) FFile.UnlockByte(kReadersByte, 1);
}

void TNRDFileReadLocks::BeginPageReads() {
  if (!FBesideWriter || FCommittedReadDepth > 0) return;
  BeginCommittedRead();
  FPageReadsHeld = FCommittedReadDepth > 0;
}

void TNRDFileReadLocks::EndPageReads() {
  if (!FPageReadsHeld) return;
  FPageReadsHeld = false;
  EndCommittedRead();
}

void TNRDFileReadLocks::FileClosed() {
  FLockDBHeaderCount = 0;
  FReadersOut = false;
  FWriterWaitingMark = false;
  FCommittedReadDepth = 0;
  FPageReadsHeld = false;
}

}  // namespace nrd
