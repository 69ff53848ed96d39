/*
 * Implements the per-handle range registry and the whole-file hold. The registry keeps ranges in a
 * plain vector and searches it linearly: Overlaps tests half-open intervals, while Holds and
 * Remove match offset and count exactly. TWholeFileLock::Acquire loops over open, a non-blocking
 * flock polled every 5 ms until the deadline, and an identity check of the locked file against the
 * one the path names now, reopening when a rename has replaced it.
 */
#include "platform/FileLocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace platform {

bool LockRegistry::Overlaps(std::int64_t offset, std::int64_t count) const {
  const std::int64_t end = offset + count;
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const LockedRange& r) {
    // Half-open ranges: held offset 10 count 10 is [10,20); a query at offset 20 count 5 gives 10
    // < 25 but not 20 < 20, so adjacent ranges never overlap.
    return r.Offset < end && offset < r.Offset + r.Count;
  });
}

namespace {
auto Exactly(std::int64_t offset, std::int64_t count) {
  return [=](const LockedRange& r) { return r.Offset == offset && r.Count == count; };
}
}  // namespace

bool LockRegistry::Holds(std::int64_t offset, std::int64_t count) const {
  return std::find_if(ranges_.begin(), ranges_.end(), Exactly(offset, count)) != ranges_.end();
}

void LockRegistry::Add(std::int64_t offset, std::int64_t count, bool shared) {
  ranges_.push_back({offset, count, shared});
}

// Only the first exact match is erased, so a range added twice stays held once.
bool LockRegistry::Remove(std::int64_t offset, std::int64_t count) {
  auto it = std::find_if(ranges_.begin(), ranges_.end(), Exactly(offset, count));
  if (it == ranges_.end()) return false;
  ranges_.erase(it);
  return true;
}

int TWholeFileLock::Acquire(const std::string& path, int waitMilliseconds) {
  Release();
  using Clock = std::chrono::steady_clock;
  // A negative wait is clamped to 0, which gives a single try before the deadline has passed.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMilliseconds, 0));
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    int err = 0;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      err = errno;
      if (err == EINTR) continue;
      // EINTR retries at once; EWOULDBLOCK past the deadline, or any other error, leaves the loop
      // with err set and is returned after the close.
      if (err != EWOULDBLOCK || Clock::now() >= deadline) break;
      err = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (err != 0) {
      ::close(fd);
      return err;
    }
    // The lock is of the file this descriptor opened; a replacement may have put another at the path
    // since, and a hold of the old one holds nothing.
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      fd_ = fd;
      return 0;
    }
    ::close(fd);
    // A lock on a replaced file is dropped by the close; with time left the loop opens the path
    // again and locks the new file.
    if (Clock::now() >= deadline) return EWOULDBLOCK;
  }
}

void TWholeFileLock::Release() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);  // the lock goes with the last descriptor of its open file
  fd_ = -1;
}

}  // namespace platform
