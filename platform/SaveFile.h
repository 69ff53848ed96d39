// The one door through which the program saves a whole file: trees and their numbered backups, reports,
// pictures, settings, workbooks, the CSV export, the engine's SQL script export and its executable
// database. Every save follows the same rules here, so that no writer keeps rules of its own:
// - Links: the target's symbolic links are followed to the end and the file they lead to is replaced, in
//   its own folder; the links stay links. A link that leads to no file yet names the file it makes. A loop
//   of links is refused (ELOOP).
// - Only a regular file is replaced: a target that exists and is anything else (a folder, a FIFO, a
//   device, a socket) is refused before anything is opened or written, so a FIFO without a reader never
//   blocks the save and no device becomes a regular file.
// - Permissions: a replaced file keeps its own; a new file gets 0666 less the umask; a backup gets the
//   file's own plus reading and writing for the owner.
// - Group: a replaced file and its backup keep the file's group, so that the members of a shared group
//   keep their access whoever saved last; where the system does not let this user give that group (EPERM:
//   not a member), they get the group a new file gets, and the save goes on. A new file gets the group
//   the system gives it. The owner is the saver's.
// - The bytes go to a temporary file beside the final file (platform/SaveTemp.h: its name, which marks it
//   as ours from its creation, the leftover rules and the stop signals), which is synced and renamed over
//   the final file only when whole; the folder's entry is synced after it. Any failure before the rename
//   leaves the old file byte for byte and nothing beside it; the next save works as if none had been tried.
// - The renamed file carries the time its content was written.
// Options: a numbered backup of the file as it was (written whole under a temporary name and renamed to
// the first free backup name, never over a file), and the last look (the file read at Open must still be
// the same bytes once the new ones are written, and the same file to the nanosecond just before the
// rename; otherwise nothing is replaced and the backup made by this save is taken away).
// Failures come back as a TSaveResult (the stage and the errno); the callers say them in their own words.
// Nothing here throws. Plain C++, POSIX. One object serves one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/SaveTemp.h"

namespace platform {

// Where a save stopped.
enum class TSaveStage {
  Done,          // saved
  Refused,       // the target exists and is no regular file (Errno 0), or its links loop (ELOOP)
  OpenOld,       // the file to back up or to look at could not be opened
  ReadOld,       // ... or read
  Changed,       // the last look found another file, or other bytes, than the ones read at Open
  NoBackupName,  // every backup name is taken; nothing was written
  Create,        // the temporary file could not be made
  Write,         // the content could not be written
  Finish,        // the finish of the whole temporary file failed: its first bytes, time, group, permissions or sync
  Replace,       // the rename over the final file failed
  FolderSync     // the file is replaced, but its folder's entry could not be written to the disk
};

// A failure of the backup has the stage of its step (Create, Write, Finish, Replace: its rename to the
// backup name, FolderSync) and InBackup set.
struct TSaveResult {
  TSaveStage Stage = TSaveStage::Done;
  int Errno = 0;
  bool InBackup = false;
  bool Ok() const { return Stage == TSaveStage::Done; }
  // Whether the final file holds the new content (saved, or failed after the rename).
  bool Replaced() const { return Stage == TSaveStage::Done || Stage == TSaveStage::FolderSync; }
};

// The points at which a save calls its test hook.
enum TSaveFileStep : int {
  kSaveFileBackupMade = 1,         // the backup is whole, synced and under its name
  kSaveFileWritten = 2,            // every byte is in the temporary file, which is not yet synced
  kSaveFileReplaced = 3,           // it was renamed over the file
  kSaveFileTempMade = 4,           // the temporary file exists, empty
  kSaveFileCopySynced = 6,         // the copy is whole and on the disk; the last look and the rename follow
  kSaveFileBackupHalfWritten = 7,  // half of the backup's bytes are in its temporary file
};

struct TSaveOptions {
  // A numbered backup when BackupLast > 0: MakeBackup copies the file as read at Open to the first of
  // BackupName(1) .. BackupName(BackupLast) that is free.
  std::function<std::string(int n)> BackupName;
  int BackupLast = 0;
  // The last look (see above).
  bool LastLook = false;
  // Test hook, called at the TSaveFileStep points.
  std::function<void(int)> Step;
};

class TSaveFile {
 public:
  explicit TSaveFile(std::string target, TSaveOptions options = {});
  ~TSaveFile() { Abandon(); }
  TSaveFile(const TSaveFile&) = delete;
  TSaveFile& operator=(const TSaveFile&) = delete;

  // Follows the links, refuses a target that is no regular file, reads the file when a backup or the last
  // look needs it and removes our leftovers beside it. Nothing is created.
  TSaveResult Open();
  // The path given, and the file it leads to (what is replaced).
  const std::string& Target() const { return target_; }
  const std::string& FinalPath() const { return final_; }
  // REQUIRES: Open succeeded with a backup or the last look. The bytes read.
  const std::string& Old() const { return old_; }
  // REQUIRES: Open succeeded, BackupLast > 0. Writes the backup; BackupPath() is its name afterwards.
  // NoBackupName (nothing written) when every name is taken.
  TSaveResult MakeBackup();
  const std::string& BackupPath() const { return backup_; }
  // After a failure of the backup: the backup name it was for.
  const std::string& FailedBackupName() const { return failedBackup_; }
  // REQUIRES: Open succeeded. Makes the temporary file (Write makes it when it was not made before).
  TSaveResult Create();
  const std::string& TempPath() const { return temp_.Path(); }
  // Appends bytes to the new content.
  TSaveResult Write(const void* data, std::size_t size);
  // The content is complete: the last look, the finish, the rename and the folder's sync. On a failure
  // before the rename the temporary file and the backup of this save are removed.
  TSaveResult Commit();
  // Removes the temporary file, and the backup of this save unless the file was replaced. Never throws.
  void Abandon() noexcept;

 private:
  // Abandons the save: every later call returns this failure until the next Open.
  TSaveResult Fail(TSaveStage stage, int err);
  TSaveResult NotOpen(TSaveStage stage) const;
  TSaveResult FailBackup(TSaveStage stage, int err, const std::string& name);

  std::string target_;
  std::string final_;
  TSaveOptions options_;
  TSaveTemp temp_;
  bool opened_ = false;
  bool replaced_ = false;
  TSaveResult failure_;
  int mode_ = -1;           // the permissions of the file replaced, -1 for a new file
  std::int64_t group_ = -1;  // its group, -1 for a new file
  std::string old_;
  std::string backup_;
  std::string failedBackup_;
  // What tells the file read at Open from another: the file, its size and its times to the nanosecond.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t size_ = 0;
  struct timespec mtime_ {}, ctime_ {};
};

// The file a path leads to with its symbolic links followed to the end; a link that names no file yet
// gives the file it names. A path that is no link comes back unchanged. Gives up after 40 links (a loop)
// and returns the link reached, which the checks refuse.
std::string ResolveLinks(const std::string& path);

// Whether TSaveFile would refuse `target` at once: Refused (no regular file, or ELOOP), else Done. `mode`
// and `group`, when given, get the permissions and the group of an existing file (-1 when there is none).
TSaveResult CheckSaveTarget(const std::string& target, int* mode = nullptr, std::int64_t* group = nullptr);

// Saves `size` bytes as the whole file `target`.
TSaveResult SaveWholeFile(const std::string& target, const void* data, std::size_t size);

}  // namespace platform
