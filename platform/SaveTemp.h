// The temporary file of a whole-file save: made beside the file it will replace, so that the rename stays
// on one file system, and never left behind by this process. It goes when the save fails or is given up,
// when the process is stopped by SIGINT, SIGTERM or SIGHUP (a handler removes every temporary file in
// progress, then the signal takes its course), and, after a stop no handler sees (SIGKILL, a crash, a power
// cut), with the next save beside the same file, which removes the ones whose process is gone.
// Names: "." + the final file's name + "." + process id + "." + a counter + ".tmp" (hidden, and known as
// ours by that shape). While in use the file is locked (flock), so a live save's file is never taken as
// stale, even when its process id is reused.
// Plain C++, POSIX. One object serves one thread; the signal handler is async-signal-safe.
#pragma once

#include <string>

namespace platform {

// The folder part of a path: everything before the last slash ("." when there is none, "/" for the root).
std::string FolderOf(const std::string& path);

class TSaveTemp {
 public:
  TSaveTemp() = default;
  ~TSaveTemp() { Remove(); }
  TSaveTemp(const TSaveTemp&) = delete;
  TSaveTemp& operator=(const TSaveTemp&) = delete;

  // Removes stale temporary files of finalPath, then creates a new one (mode 0600), open for writing.
  // 0 on success, else the errno of the failure.
  int Create(const std::string& finalPath);
  // REQUIRES: Create succeeded and neither Commit nor Remove ran.
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  // Gives the file `mode` (-1: 0666 less the umask), writes it to the disk, closes it, renames it over
  // finalPath and writes the folder's entry to the disk, so that after a crash either the old file or the
  // whole new one is found. 0 on success, else the errno (the temporary file is removed, the old file stays);
  // `replacing`, when given, tells whether the rename failed (the file itself was written whole).
  int Commit(const std::string& finalPath, int mode, bool* replacing = nullptr);
  // Closes and removes the temporary file (nothing when there is none). Never throws.
  void Remove() noexcept;

 private:
  std::string path_;
  int fd_ = -1;
  int slot_ = -1;
};

// The temporary files of finalPath that a process that is gone left (by the shape of their names, and
// only when no one holds their lock) are removed, and with them the files a writer keeps beside its
// temporary file under its name and a suffix ("<temporary name>-journal": a database's journal).
// Create calls it; exposed for tests.
void RemoveStaleSaveTemps(const std::string& finalPath);

}  // namespace platform
