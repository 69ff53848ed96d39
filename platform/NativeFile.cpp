/*
 * Implements the native file layer on POSIX. PosixFile opens a descriptor and then takes a share
 * marker, a one-byte lock at ShareMarkerOffset that lets exclusive and shared openers exclude each
 * other. Byte-range locks are open-file-description fcntl locks, with LockRegistry enforcing the
 * no-overlap and exact-unlock rules before each system call. Reopen reopens the same path, checks
 * that device and inode are unchanged, and takes the marker and every registered range again.
 * Failing methods return false and leave the errno or a custom code in LastError();
 * FileSystem::Native hands out one static PosixFileSystem.
 */
#include "platform/NativeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FileLocks.h"

namespace platform {

namespace {

// F_OFD_SETLK never waits. Its locks belong to the open file description rather than the process,
// so two handles in one process conflict with each other. Returns 0 or the errno.
int RawLock(int fd, short type, std::int64_t offset, std::int64_t count) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  // A length of 0 would mean "to the end of the file"; every caller passes a positive count.
  fl.l_len = static_cast<off_t>(count);
  // OFD lock requests require l_pid to be 0.
  fl.l_pid = 0;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

// True (with error 0) when another open file description holds a lock that would conflict with a
// write lock on the range.
bool RawIsLocked(int fd, std::int64_t offset, std::int64_t count, int& error) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(count);
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    error = errno;
    return false;
  }
  error = 0;
  // GETLK sets l_type to F_UNLCK when nothing conflicts; locks of this same description never
  // conflict, so the handle's own locks are not reported.
  return fl.l_type != F_UNLCK;
}

bool IsPermissionError(int error) { return error == EACCES || error == EROFS || error == EPERM; }

class PosixFile final : public NativeFile {
 public:
  PosixFile(std::string path, FileShare share) : path_(std::move(path)), share_(share) {}
  ~PosixFile() override { Close(); }

  // Opens the descriptor and takes the share marker. On failure the error is in LastError().
  bool OpenDescriptor(FileAccess access, FileDisposition disposition) {
    const bool createNew = disposition == FileDisposition::CreateNew;
    // CreateAlways creates if missing and truncates later; CreateNew fails on an existing file
    // through O_EXCL; any other disposition requires the file to exist.
    const int create = disposition == FileDisposition::CreateAlways ? O_CREAT : createNew ? O_CREAT | O_EXCL : 0;
    // Read-write is tried first even for ReadOnly access, so a read-only request may still get a
    // writable handle.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | create, createNew ? 0600 : 0644);
    writable_ = fd_ >= 0;
    // Falls back to read-only only for ReadOnly access and permission errors; writable_ stays
    // false.
    if (fd_ < 0 && access == FileAccess::ReadOnly && IsPermissionError(errno)) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) {
      lastError_ = errno;
      return false;
    }
    // The marker is taken before truncation, so a CreateAlways open refused for sharing leaves
    // another opener's data intact.
    if (!TakeShareMarker()) {
      ::close(fd_);
      fd_ = -1;
      // A file made here and not handed out is nobody's.
      if (createNew) ::unlink(path_.c_str());
      return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
    // Closing the descriptor here also drops the marker just taken.
    if (disposition == FileDisposition::CreateAlways && ::ftruncate(fd_, 0) != 0) {
      lastError_ = errno;
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }

  bool Read(void* buffer, std::int64_t count, std::int64_t pos) override {
    if (!CheckOpen() || count < 0 || pos < 0) return Fail(EINVAL);
    auto* p = static_cast<std::uint8_t*>(buffer);
    // Short reads continue; at end of file the rest is zero-filled and the call succeeds. For
    // example, 100 bytes asked with 40 left gives 40 bytes of data and 60 zeros.
    while (count > 0) {
      const ssize_t n = ::pread(fd_, p, static_cast<std::size_t>(count), static_cast<off_t>(pos));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      if (n == 0) {
        std::memset(p, 0, static_cast<std::size_t>(count));
        break;
      }
      p += n;
      pos += n;
      count -= n;
    }
    return true;
  }

  bool IsHole(std::int64_t pos, std::int64_t count) override {
#ifdef SEEK_DATA
    if (fd_ < 0 || pos < 0 || count <= 0) return false;
    struct stat st {};
    // A range reaching past the end of the file is never reported as a hole.
    if (::fstat(fd_, &st) != 0 || pos + count > static_cast<std::int64_t>(st.st_size)) return false;
    // The first byte at or after pos that the file system keeps data for; none (ENXIO) inside the
    // file means the rest of it is a hole. Any other answer or error counts as data. Reads and
    // writes are positional, so moving this descriptor's offset disturbs nothing.
    const off_t data = ::lseek(fd_, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0) return errno == ENXIO;
    // With pos 4096 and count 4096, data next found at 12288 makes a hole; data at 6000 does not.
    return static_cast<std::int64_t>(data) >= pos + count;
#else
    (void)pos;
    (void)count;
    return false;
#endif
  }

  std::int64_t HoleEnd(std::int64_t pos) override {
#ifdef SEEK_DATA
    if (fd_ < 0 || pos < 0) return pos;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || pos >= static_cast<std::int64_t>(st.st_size)) return pos;
    const off_t data = ::lseek(fd_, static_cast<off_t>(pos), SEEK_DATA);
    // ENXIO means no data from pos to the end, so the hole runs to the size; other errors return
    // pos, which means no hole.
    if (data < 0) return errno == ENXIO ? static_cast<std::int64_t>(st.st_size) : pos;
    return std::max<std::int64_t>(pos, std::min<std::int64_t>(data, st.st_size));
#else
    return pos;
#endif
  }

  bool Write(const void* buffer, std::int64_t count, std::int64_t pos) override {
    if (!CheckOpen() || count < 0 || pos < 0) return Fail(EINVAL);
    if (!writable_) return Fail(EBADF);
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
      const ssize_t n = ::pwrite(fd_, p, static_cast<std::size_t>(count), static_cast<off_t>(pos));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      // A zero-byte write would loop forever, so it fails as EIO.
      if (n == 0) return Fail(EIO);
      p += n;
      pos += n;
      count -= n;
    }
    return true;
  }

  bool GetSize(std::int64_t& size) override {
    if (!CheckOpen()) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail(errno);
    size = st.st_size;
    return true;
  }

  bool SetSize(std::int64_t size) override {
    if (!CheckOpen() || size < 0) return Fail(EINVAL);
    if (!writable_) return Fail(EBADF);
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return Fail(errno);
    }
    return true;
  }

  bool Flush() override {
    if (!CheckOpen()) return false;
    // Nothing can be dirty through a read-only handle, so it succeeds without syncing.
    if (!writable_) return true;
    while (::fdatasync(fd_) != 0) {
      if (errno != EINTR) return Fail(errno);
    }
    return true;
  }

  void StartWriteback(std::int64_t offset, std::int64_t count) override {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    if (fd_ < 0 || !writable_ || offset < 0 || count <= 0) return;
    (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)count;
#endif
  }

  bool LockRegion(std::int64_t offset, std::int64_t count) override {
    if (!CheckOpen()) return false;
    // A count of 0 would lock to the end of the file, so it is rejected.
    if (count <= 0 || offset < 0) return Fail(ERANGE);
    if (locks_.Overlaps(offset, count)) return Fail(ErrorLockViolation);
    // A read-only descriptor cannot take F_WRLCK, so it takes a read lock, which does not exclude
    // other handles' read locks.
    const int error = RawLock(fd_, writable_ ? F_WRLCK : F_RDLCK, offset, count);
    if (error != 0) return Fail(error);
    locks_.Add(offset, count);
    return true;
  }

  bool LockRegionShared(std::int64_t offset, std::int64_t count) override {
    if (!CheckOpen()) return false;
    if (count <= 0 || offset < 0) return Fail(ERANGE);
    if (locks_.Overlaps(offset, count)) return Fail(ErrorLockViolation);
    const int error = RawLock(fd_, F_RDLCK, offset, count);
    if (error != 0) return Fail(error);
    locks_.Add(offset, count, true);
    return true;
  }

  bool UnlockRegion(std::int64_t offset, std::int64_t count) override {
    if (!CheckOpen()) return false;
    // fcntl would silently accept unlocking a range that is not held, so the exact-match rule is
    // enforced here.
    if (!locks_.Holds(offset, count)) return Fail(ErrorNotLocked);
    const int error = RawLock(fd_, F_UNLCK, offset, count);
    if (error != 0) return Fail(error);
    // The registry changes only after the system unlock succeeds, so a failure leaves the two
    // consistent.
    locks_.Remove(offset, count);
    return true;
  }

  bool IsRegionLocked(std::int64_t offset, std::int64_t count) override {
    if (!CheckOpen() || count <= 0 || offset < 0) return false;
    // Own locks are checked in the registry because GETLK does not report them.
    if (locks_.Overlaps(offset, count)) return true;
    int error = 0;
    const bool locked = RawIsLocked(fd_, offset, count, error);
    if (error != 0) lastError_ = error;
    return locked;
  }

  bool IsOtherOpenerPresent() override {
    if (!CheckOpen()) return false;
    int error = 0;
    // Every opener holds a read or write lock on the marker byte, which conflicts with this
    // write-lock probe; an error counts as no other opener.
    return RawIsLocked(fd_, ShareMarkerOffset, 1, error);
  }

  bool IsHandleValid() override {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0;
  }

  bool Reopen() override {
    // The registry is kept so that its ranges can be locked again on the new description.
    if (fd_ >= 0) ::close(fd_);  // drops every lock of this description
    fd_ = ::open(path_.c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd_ < 0) {
      lastError_ = errno;
      locks_.Clear();
      return false;
    }
    // The name may stand for another file by now (one that was renamed over it, such as a
    // compacted copy): writing into that with what was read from the old one would corrupt it.
    struct stat st {};
    bool ok = ::fstat(fd_, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
    if (!ok) lastError_ = ESTALE;
    ok = ok && TakeShareMarker();
    for (const LockedRange& r : locks_.Ranges()) {
      if (!ok) break;
      // Uses the same lock-type rule as the first lock; if another handle took the range
      // meanwhile, the whole reopen fails.
      const int error = RawLock(fd_, writable_ && !r.Shared ? F_WRLCK : F_RDLCK, r.Offset, r.Count);
      if (error != 0) {
        lastError_ = error;
        ok = false;
      }
    }
    if (!ok) {
      ::close(fd_);
      fd_ = -1;
      // After a failed reopen nothing is held, and the registry is emptied to match.
      locks_.Clear();
    }
    return ok;
  }

  bool Close() override {
    locks_.Clear();
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    // EINTR from close counts as success; the descriptor is not closed again.
    if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
    return true;
  }

  int LastError() const override { return lastError_; }
  bool IsWritable() const override { return writable_; }
  const std::string& Path() const override { return path_; }

 private:
  bool CheckOpen() {
    if (fd_ >= 0) return true;
    lastError_ = EBADF;
    return false;
  }
  bool Fail(int error) {
    lastError_ = error;
    return false;
  }

  // An exclusive writable opener write-locks the marker byte and so conflicts with everyone else;
  // all others read-lock it and coexist, except with an exclusive writer.
  bool TakeShareMarker() {
    const bool exclusive = share_ == FileShare::Exclusive;
    if (exclusive && !writable_) {
      // A read-only descriptor cannot hold a write lock: ask whether anybody else is there.
      int error = 0;
      // A read-only exclusive opener can only check for others; its read lock then keeps out later
      // exclusive writers.
      if (RawIsLocked(fd_, ShareMarkerOffset, 1, error)) return Fail(ErrorSharingViolation);
    }
    const int error = RawLock(fd_, exclusive && writable_ ? F_WRLCK : F_RDLCK, ShareMarkerOffset, 1);
    // EAGAIN and EACCES are how fcntl reports a conflicting lock.
    if (error == EAGAIN || error == EACCES) return Fail(ErrorSharingViolation);
    if (error != 0) return Fail(error);
    return true;
  }

  std::string path_;
  FileShare share_;
  int fd_ = -1;
  // The file the handle was opened on; Reopen takes no other.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool writable_ = false;
  int lastError_ = 0;
  LockRegistry locks_;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<NativeFile> Open(const std::string& path, FileAccess access, FileShare share,
                                   FileDisposition disposition, int& error) override {
    auto file = std::make_unique<PosixFile>(path, share);
    if (!file->OpenDescriptor(access, disposition)) {
      error = file->LastError();
      return nullptr;
    }
    error = 0;
    return file;
  }

  bool Exists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  bool Remove(const std::string& path, int& error) override {
    if (::unlink(path.c_str()) == 0) return true;
    error = errno;
    return false;
  }

  bool IsReadOnlyFile(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    // Without write bits in the mode the file is read-only; otherwise the effective permission
    // check decides. Other failures, such as the file vanishing, count as writable.
    return ::access(path.c_str(), W_OK) != 0 && IsPermissionError(errno);
  }

  bool Rename(const std::string& from, const std::string& to, int& error) override {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = errno;
    return false;
  }

  bool SyncDirectoryOf(const std::string& path) override {
    const auto slash = path.find_last_of('/');
    // "a/b" gives "a", "/x" gives "/", and "x" gives ".".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Syncing the directory makes a create or rename in it durable.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }
};

}  // namespace

FileSystem& FileSystem::Native() {
  // A function-local static is built on first use, and its initialization is thread-safe.
  static PosixFileSystem fs;
  return fs;
}

// These errors mean the file system cannot lock at all, as opposed to a conflict with another
// holder.
bool IsLockUnsupportedError(int error) {
  return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

std::string SystemErrorMessage(int error) {
  if (error == ErrorSharingViolation) return "The file is in use by another opener";
  if (error == ErrorLockViolation) return "The region overlaps a region this handle has locked";
  if (error == ErrorNotLocked) return "The region is not locked by this handle";
  char buffer[256] = {};
  // This is the GNU form, which returns a pointer that may be a static string rather than the
  // buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace platform
