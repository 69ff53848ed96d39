// Files and byte-range locks for the database engine, on POSIX calls, with the semantics the engine
// expects of a Windows file handle. Plain C++, no Qt.
//
// - Every descriptor is opened with O_CLOEXEC, so a spawned program never inherits our locks.
// - Read and Write move the whole count (pread/pwrite loops); a read past the end zero-fills the
//   rest of the buffer. Flush is fdatasync.
// - Byte-range locks are open-file-description locks (F_OFD_SETLK/F_OFD_GETLK): they belong to the
//   handle, not the process, so two handles of one process exclude each other as two processes do,
//   and closing one handle never drops the locks of another. A registry per handle gives the Windows
//   rules: locking a range that overlaps one this handle holds fails; unlocking a range that is not
//   held exactly returns false; "is it locked" asks the registry, then F_OFD_GETLK, and never locks
//   and unlocks (which would drop a lock we hold). LockRegionShared takes a shared (read) lock, which
//   other handles' shared locks of the range do not exclude; a reopened handle takes it shared again.
// - Exclusive locks need a descriptor open for writing, so a file is opened read-write whenever it
//   allows that, also for read-only use (the caller enforces read-only). Only a file that cannot be
//   opened for writing falls back to a read-only descriptor; its byte locks are then shared locks,
//   which keep writers out but do not exclude other read-only openers (the weaker mode).
// - Share modes are emulated with a marker lock at ShareMarkerOffset: every opener holds a shared
//   lock on it, an exclusive opener a write lock. IsOtherOpenerPresent asks through it.
// - After Reopen every lock of the registry (and the marker) is taken again, or Reopen fails; it
//   also fails (ESTALE) when the name now stands for another file than the one first opened.
// - Multi-user use is meant for local file systems only.
// Failures return false and leave the errno value in LastError(); nothing here throws.
// Thread safety: a NativeFile is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class FileAccess { ReadOnly, ReadWrite };
enum class FileShare { Exclusive, DenyWrite, DenyNone };
// CreateNew makes a file that does not exist yet (EEXIST when one has the name) that only its owner
// may read or write until its mode is set: a work file that may come to hold a copy of a protected
// file, and is never one somebody else made.
enum class FileDisposition { OpenExisting, CreateAlways, CreateNew };

// The marker byte of the share-mode emulation; far beyond any data offset the engine uses.
inline constexpr std::int64_t ShareMarkerOffset = std::int64_t{1} << 62;

// Error values beyond the errno range, with the meaning of the Windows codes of the same number:
// another opener holds the file; the range overlaps one this handle holds; the range is not held.
inline constexpr int ErrorSharingViolation = 32 + 1000;
inline constexpr int ErrorLockViolation = 33 + 1000;
inline constexpr int ErrorNotLocked = 158 + 1000;

// True for the errors with which a file system refuses byte-range locks altogether.
bool IsLockUnsupportedError(int error);

class NativeFile {
 public:
  virtual ~NativeFile() = default;
  // Reads count bytes at pos; bytes past the end of the file read as zero.
  virtual bool Read(void* buffer, std::int64_t count, std::int64_t pos) = 0;
  // True only when the file system reports that it keeps no data in [pos, pos + count) of the file
  // (a hole: a part the file was grown by and that nothing has written since), so that a Read of it
  // gives zero bytes without asking the disk. False when it keeps data there, cannot tell, or the
  // range is not inside the file. Says nothing about other handles' later writes.
  virtual bool IsHole(std::int64_t, std::int64_t) { return false; }
  // The end of the hole that [pos, ...) starts (the first byte at or after pos the file system
  // keeps data for, or the file's end): every byte of [pos, result) reads as zero. pos itself when
  // it keeps data at pos, cannot tell, or pos is not inside the file. Says nothing about later writes.
  virtual std::int64_t HoleEnd(std::int64_t pos) { return pos; }
  virtual bool Write(const void* buffer, std::int64_t count, std::int64_t pos) = 0;
  virtual bool GetSize(std::int64_t& size) = 0;
  // Grows (zero bytes) or shrinks the file to exactly size bytes.
  virtual bool SetSize(std::int64_t size) = 0;
  virtual bool Flush() = 0;
  // Asks the system to start writing the written data of [offset, offset + count) to storage and
  // returns without waiting for it, so that a later Flush has less left to wait for. Only a hint:
  // nothing is promised, and nothing happens where the system offers no such request.
  virtual void StartWriteback(std::int64_t /*offset*/, std::int64_t /*count*/) {}
  // Non-blocking exclusive lock of count bytes at offset (shared in the weaker read-only mode).
  virtual bool LockRegion(std::int64_t offset, std::int64_t count) = 0;
  // Non-blocking shared lock: other handles may hold shared locks of the range at the same time, and
  // none of them an exclusive one. A layer that offers no shared locks takes an exclusive one.
  // Released with UnlockRegion.
  virtual bool LockRegionShared(std::int64_t offset, std::int64_t count) { return LockRegion(offset, count); }
  virtual bool UnlockRegion(std::int64_t offset, std::int64_t count) = 0;
  // True when this handle or any other holds a lock on a byte of the region.
  virtual bool IsRegionLocked(std::int64_t offset, std::int64_t count) = 0;
  // True when another handle (this process or another) has the file open.
  virtual bool IsOtherOpenerPresent() = 0;
  // Whether the handle still works (the size can be asked through it).
  virtual bool IsHandleValid() = 0;
  // Opens the file again under a fresh handle and takes every held lock again; false when the file
  // cannot be opened, is no longer the file first opened under that name, or a lock cannot be
  // taken again (the handle is then closed).
  virtual bool Reopen() = 0;
  virtual bool Close() = 0;
  virtual int LastError() const = 0;
  // True when the descriptor was opened for writing.
  virtual bool IsWritable() const = 0;
  // True in the weaker mode (read-only descriptor, shared byte locks).
  virtual bool HasSharedLocksOnly() const { return !IsWritable(); }
  virtual const std::string& Path() const = 0;
};

// Creates and removes files. The engine reaches the file system only through this interface, so
// tests can put a fault-injecting layer in between.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens (or creates and truncates) a file. A writable descriptor is used whenever the file allows
  // it. Exclusive share fails with ErrorSharingViolation when another opener is present; a shared
  // open fails the same way when an exclusive opener is present. nullptr on failure with error set.
  virtual std::unique_ptr<NativeFile> Open(const std::string& path, FileAccess access, FileShare share,
                                           FileDisposition disposition, int& error) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual bool Remove(const std::string& path, int& error) = 0;
  // True when the file may not be written (no write permission for us): the read-only attribute.
  virtual bool IsReadOnlyFile(const std::string& path) = 0;
  // Makes the creation or removal of a file in its folder durable.
  virtual bool SyncDirectoryOf(const std::string& path) = 0;
  // Gives the file `from` the name `to` in one step, replacing a file of that name: an opener sees
  // the old file or the new one under it, never a part. A layer that adds nothing passes it on to
  // the real file system.
  virtual bool Rename(const std::string& from, const std::string& to, int& error) {
    return Native().Rename(from, to, error);
  }

  // The real file system.
  static FileSystem& Native();
};

// The system's text for an errno value.
std::string SystemErrorMessage(int error);

}  // namespace platform
