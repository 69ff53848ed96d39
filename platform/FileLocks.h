// The byte ranges one file handle holds locked. Windows byte-range locks are not merged or split the
// way POSIX locks are: a handle may not lock a range overlapping one it already holds, and an unlock
// must name exactly a range that was locked. The registry keeps those rules in front of the
// system's locks and lets a reopened handle take its locks again. Plain C++, no Qt.
//
// TWholeFileLock: one file held against the other writers of our programs, whole, for as long as a write
// of it lasts (read, change, replace). See its comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct LockedRange {
  std::int64_t Offset = 0;
  std::int64_t Count = 0;
  // Held as a shared (read) lock, which other handles' shared locks of the range do not exclude.
  bool Shared = false;
  friend bool operator==(const LockedRange&, const LockedRange&) = default;
};

class LockRegistry {
 public:
  // True when a held range shares at least one byte with [offset, offset + count).
  bool Overlaps(std::int64_t offset, std::int64_t count) const;
  // True when exactly this range is held.
  bool Holds(std::int64_t offset, std::int64_t count) const;
  void Add(std::int64_t offset, std::int64_t count, bool shared = false);
  // Removes exactly this range; false when it is not held.
  bool Remove(std::int64_t offset, std::int64_t count);
  void Clear() { ranges_.clear(); }
  const std::vector<LockedRange>& Ranges() const { return ranges_; }

 private:
  std::vector<LockedRange> ranges_;
};

// An exclusive hold of a whole file against every other process (and every other holder in this process)
// that takes the same hold: a flock of the file the path names. A write that replaces the file renames a
// new file over the old one, so a waiter's lock may land on a file that is gone from its name; Acquire
// then takes the lock of the file the name stands for now, and returns only holding the lock of the file
// that is at the path. The hold ends with Release or the destructor (and with the process). It keeps
// out only those who ask for it: a program that writes the file without asking is not stopped.
// Plain C++, POSIX. One object serves one thread.
class TWholeFileLock {
 public:
  TWholeFileLock() = default;
  ~TWholeFileLock() { Release(); }
  TWholeFileLock(const TWholeFileLock&) = delete;
  TWholeFileLock& operator=(const TWholeFileLock&) = delete;

  // Waits up to waitMilliseconds for the hold of the file at path (its links followed). 0 when it is held;
  // EWOULDBLOCK when another holder kept it all that time; else the errno of the failure (the file
  // cannot be opened). Releases a hold this object had before.
  int Acquire(const std::string& path, int waitMilliseconds);
  void Release() noexcept;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
