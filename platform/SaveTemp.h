// The temporary file of a save, behind the program's one door for saving a whole file (platform/SaveFile.h,
// which every save uses; nothing else makes these files): trees and their numbered backups, reports,
// workbooks, CSV, pictures and settings are written under a temporary name beside the file they become (so that the
// rename stays on one file system) and renamed over it (or, for a backup, to a name that must stay free)
// only when they are whole and on the disk. A failure, a stop by SIGINT, SIGTERM or SIGHUP (a handler
// removes every temporary file in progress, then the signal takes its course) leaves no temporary file;
// one that a stop no handler sees left (SIGKILL, a crash, a power cut) is removed by the next save beside
// the same file, but only when it is provably ours:
//   - its name is "." + the file's name + ".trevolan-save-" + six letters or digits (a name no user
//     chooses; a name of that shape alone proves nothing);
//   - it is a regular file of this user that no save in progress holds (a save holds its file with flock
//     from its creation to its rename, so a live save's file is never taken, whatever became of its
//     process id);
//   - it carries our mark: it is empty (made, nothing written: nothing to lose), or it begins with
//     kPartialSaveMark (while the content is written, its first bytes are held back and written over the
//     mark last), or its modification time has kWholeSaveNanoseconds as nanoseconds (from the moment the
//     first bytes replace the mark to the rename). Between the write of the first bytes and the setting of that time (two system calls) a kill
//     leaves a file that is not provably ours: it stays, a leftover that loses nobody's data.
// A user's file that merely looks like one (the name shapes earlier versions used, such as
// ".<name>.<digits>.<digits>.tmp" or ".<name>.trevolan-save-XXXXXX" without the mark) is never touched.
// The mark of a whole file is a mark of the temporary file only: once renamed, the file is given back
// the time its content was last written (TSaveTemp::Rename), so a saved file keeps its true time and two
// saves of the same size within one second never look alike to anything that compares size and time.
// A kill between the rename and that call leaves a file whose time is still within the second of its
// save, with the fraction of the mark.
// The system calls that change the file system go through TSaveCalls, so that a test can fail each of
// them in turn.
// Plain C++, POSIX. One object serves one thread; the signal handler is async-signal-safe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct timespec;

namespace platform {

// The system calls of a save that can fail: each returns 0 or the errno of its failure (Create and
// OpenFolder give the new descriptor in `fd`). The native version calls the system; a test installs a
// version that fails a chosen call (TSaveCallsOverride).
class TSaveCalls {
 public:
  virtual ~TSaveCalls() = default;
  // open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode).
  virtual int Create(const std::string& path, mode_t mode, int& fd);
  // One write or pwrite (at < 0: at the file position); `written` gets the count (at least 1 on success).
  virtual int Write(int fd, const void* data, std::size_t size, off_t at, std::size_t& written);
  virtual int Truncate(int fd, off_t size);
  virtual int SetTimes(int fd, const struct timespec times[2]);
  virtual int Chmod(int fd, mode_t mode);
  // fchown(fd, -1, group): the group alone; the owner stays.
  virtual int Chgrp(int fd, gid_t group);
  virtual int Sync(int fd);
  // rename, or with `replace` false renameat2(RENAME_NOREPLACE) (EEXIST when the name is taken).
  virtual int Rename(const std::string& from, const std::string& to, bool replace);
  // A second name for a file (the fallback of a rename that must not replace): link().
  virtual int Link(const std::string& from, const std::string& to);
  // Opens the folder and writes its entries to the disk.
  virtual int SyncFolder(const std::string& folder);

  // The calls every save uses: the native ones unless a test installed others.
  static TSaveCalls& Current();
  static TSaveCalls& Native();
};

// For tests: installs `calls` as the calls of every save of the process while it lives; the previous
// ones come back at its end. Not for use while another thread saves.
class TSaveCallsOverride {
 public:
  explicit TSaveCallsOverride(TSaveCalls& calls);
  ~TSaveCallsOverride();
  TSaveCallsOverride(const TSaveCallsOverride&) = delete;
  TSaveCallsOverride& operator=(const TSaveCallsOverride&) = delete;

 private:
  TSaveCalls* previous_;
};

// The folder part of a path: everything before the last slash ("." when there is none, "/" for the root).
std::string FolderOf(const std::string& path);

// The first bytes of a temporary file while its content is written: bytes no file of ours begins with.
inline constexpr char kPartialSaveMark[] = "\x00\x7F" "TREVOLAN PARTIAL COPY" "\x7F\x00";
inline constexpr std::size_t kPartialSaveMarkSize = sizeof kPartialSaveMark - 1;
// The nanoseconds of the modification time of a whole temporary file until its rename.
inline constexpr long kWholeSaveNanoseconds = 271828182;

// The start of every temporary name beside `finalPath`: "." + its name (cut to 200 bytes, never inside a
// UTF-8 character) + ".trevolan-save-"; six letters or digits follow.
std::string SaveTempStem(const std::string& finalPath);

class TSaveTemp {
 public:
  TSaveTemp() = default;
  ~TSaveTemp() { Remove(); }
  TSaveTemp(const TSaveTemp&) = delete;
  TSaveTemp& operator=(const TSaveTemp&) = delete;

  // Removes the stale temporary files beside namePath (see above), then creates a new one named after it
  // (mode 0600), marked as partial, held and open for writing. 0 on success, else the errno of the failure.
  int Create(const std::string& namePath);
  bool IsOpen() const { return fd_ >= 0; }
  // REQUIRES: Create succeeded.
  const std::string& Path() const { return path_; }
  // Appends bytes to the content (the first ones are held back until Finish). 0, or the errno.
  int Write(const void* data, std::size_t size);
  // Bytes of content written so far.
  std::uint64_t Size() const { return size_; }
  // The content is complete: its first bytes replace the mark, the whole file's mark is set, the file gets
  // `group` (-1: the group a new file gets, the saver's or the folder's) where the saver may give it (a group
  // the system does not let this user give, EPERM, is no failure: the file keeps the group it was made
  // with), then `mode` (-1: 0666 less the umask), and is written to the disk. It stays open and held until
  // Rename. 0, or the errno (the file stays as it is, to be removed).
  int Finish(int mode, std::int64_t group = -1);
  // REQUIRES: Finish succeeded. Renames the file to finalPath (in the same folder as namePath was): over an
  // existing file when `replace`, else only when no file of that name exists (EEXIST otherwise, and the
  // temporary file stays, for another name). Then gives the file the time its content was last written and
  // writes the folder's entry to the disk. 0, or the errno; on a failure of the rename the temporary file
  // stays until Remove (or the destructor). `renamed`, when given, tells whether the file is under
  // finalPath (a failure after the rename: the folder's entry may not be on the disk).
  int Rename(const std::string& finalPath, bool replace, bool* renamed = nullptr);
  // Closes and removes the temporary file (nothing when there is none). Never throws.
  void Remove() noexcept;

 private:
  std::string path_;
  int fd_ = -1;
  int slot_ = -1;
  bool finished_ = false;
  std::uint64_t size_ = 0;
  char head_[kPartialSaveMarkSize] = {};
  long long contentSec_ = 0;  // the modification time of the content, before the mark of a whole file
  long contentNsec_ = 0;
};

// Removes the temporary files beside namePath that are provably ours and that no save holds; returns how
// many. Create calls it.
int RemoveStaleSaveTemps(const std::string& namePath);

}  // namespace platform
