// The temporary file of a save, behind the program's one door for saving a whole file (platform/SaveFile.h,
// which every save uses; nothing else makes these files): trees and their numbered backups, reports,
// workbooks, CSV, pictures and settings are written under a temporary name beside the file they become (so that the
// rename stays on one file system) and renamed over it (or, for a backup, to a name that must stay free)
// only when they are whole and on the disk. A failure, a stop by SIGINT, SIGTERM or SIGHUP (a handler
// removes every temporary file in progress, then the signal takes its course) leaves no temporary file;
// one that a stop no handler sees left (SIGKILL, a crash, a power cut) is removed by the next save beside
// the same file, but only when it is provably ours:
//   - its name is "." + the file's name + ".trevolan-save-" + six random letters or digits + six letters or
//     digits that check the rest of the name (SaveTempCheck). Only a save makes such a name, with O_EXCL,
//     so the file is known as ours from the moment it exists, whatever a kill leaves in it: nothing, part
//     of the content or all of it;
//   - it is a regular file of this user that no save in progress holds (a save holds its file with flock
//     from its creation to its rename, so a live save's file is never taken, whatever became of its
//     process id; one that another save took in the moment between the creation and the hold is given
//     up for another name).
// The leftovers of earlier versions, whose name ended in six letters or digits only, are removed when they
// carry the mark those versions gave them: empty, beginning with kPartialSaveMark, or with
// kWholeSaveNanoseconds as the nanoseconds of their modification time.
// A user's file that merely looks like one (the name shapes earlier versions used, such as
// ".<name>.<digits>.<digits>.tmp" or ".<name>.trevolan-save-XXXXXX" without the mark, or a name of today's
// shape whose check does not hold) is never touched.
// The content goes into the file as it comes and nothing else is ever written into it, so the renamed file
// carries the time its content was written.
// The system calls that change the file system go through TSaveCalls, so that a test can fail each of
// them in turn (or stop the process after any of them).
// Plain C++, POSIX. One object serves one thread; the signal handler is async-signal-safe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The system calls of a save that can fail: each returns 0 or the errno of its failure (Create gives the
// new descriptor in `fd`). The native version calls the system; a test installs a version that fails a
// chosen call, or stops the process after it (TSaveCallsOverride).
class TSaveCalls {
 public:
  virtual ~TSaveCalls() = default;
  // open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode).
  virtual int Create(const std::string& path, mode_t mode, int& fd);
  // One write or pwrite (at < 0: at the file position); `written` gets the count (at least 1 on success).
  virtual int Write(int fd, const void* data, std::size_t size, off_t at, std::size_t& written);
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

// The marks of the temporary files of earlier versions, by which their leftovers are known: the first bytes
// of one whose content was being written, and the nanoseconds of the modification time of a whole one.
inline constexpr char kPartialSaveMark[] = "\x00\x7F" "TREVOLAN PARTIAL COPY" "\x7F\x00";
inline constexpr std::size_t kPartialSaveMarkSize = sizeof kPartialSaveMark - 1;
inline constexpr long kWholeSaveNanoseconds = 271828182;

// The start of every temporary name beside `finalPath`: "." + its name (cut to 200 bytes, never inside a
// UTF-8 character) + ".trevolan-save-"; twelve letters or digits follow (see above).
std::string SaveTempStem(const std::string& finalPath);
// The six letters or digits that end a temporary name made with `stem` and the six random ones `random`.
std::string SaveTempCheck(const std::string& stem, const std::string& random);

class TSaveTemp {
 public:
  TSaveTemp() = default;
  ~TSaveTemp() { Remove(); }
  TSaveTemp(const TSaveTemp&) = delete;
  TSaveTemp& operator=(const TSaveTemp&) = delete;

  // Removes the stale temporary files beside namePath (see above), then creates a new one named after it
  // (mode 0600), held and open for writing. 0 on success, else the errno of the failure.
  int Create(const std::string& namePath);
  bool IsOpen() const { return fd_ >= 0; }
  // REQUIRES: Create succeeded.
  const std::string& Path() const { return path_; }
  // Appends bytes to the content. 0, or the errno.
  int Write(const void* data, std::size_t size);
  // Bytes of content written so far.
  std::uint64_t Size() const { return size_; }
  // The content is complete: the file gets `group` (-1: the group a new file gets, the saver's or the
  // folder's) where the saver may give it (a group the system does not let this user give, EPERM, is no
  // failure: the file keeps the group it was made with), then `mode` (-1: 0666 less the umask), and is
  // written to the disk. It stays open and held until
  // Rename. 0, or the errno (the file stays as it is, to be removed).
  int Finish(int mode, std::int64_t group = -1);
  // REQUIRES: Finish succeeded. Renames the file to finalPath (in the same folder as namePath was): over an
  // existing file when `replace`, else only when no file of that name exists (EEXIST otherwise, and the
  // temporary file stays, for another name). Then writes the folder's entry to the disk. 0, or the errno;
  // on a failure of the rename the temporary file stays until Remove (or the destructor). `renamed`, when given, tells whether the file is under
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
};

// Removes the temporary files beside namePath that are provably ours and that no save holds; returns how
// many. Create calls it.
int RemoveStaleSaveTemps(const std::string& namePath);

}  // namespace platform
