#include "platform/SaveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

namespace {

// Reads the whole file through fd; 0 or the errno.
int ReadAll(int fd, std::string& out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buffer, std::size_t(n));
  }
}

// The file's bytes now; false when it cannot be read as a regular file.
bool ReadNow(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAll(fd, out) == 0;
  ::close(fd);
  return ok;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return current;
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return current;
    // A relative link is read from the folder that holds the link.
    if (link.front() != '/') {
      const std::string folder = FolderOf(current);
      link = (folder == "/" ? std::string("/") : folder + "/") + link;
    }
    current = std::move(link);
  }
  return current;
}

TSaveResult CheckSaveTarget(const std::string& target, int* mode, std::int64_t* group) {
  if (mode) *mode = -1;
  if (group) *group = -1;
  struct stat st {};
  if (::stat(ResolveLinks(target).c_str(), &st) != 0) {
    // A missing file is made; the folder's own faults are said when the temporary file is made.
    if (errno == ELOOP) return {TSaveStage::Refused, ELOOP};
    return {};
  }
  if (!S_ISREG(st.st_mode)) return {TSaveStage::Refused, 0};
  if (mode) *mode = int(st.st_mode & 07777);
  if (group) *group = std::int64_t(st.st_gid);
  return {};
}

TSaveFile::TSaveFile(std::string target, TSaveOptions options)
    : target_(std::move(target)), options_(std::move(options)) {}

TSaveResult TSaveFile::Fail(TSaveStage stage, int err) {
  Abandon();
  opened_ = false;
  failure_ = {stage, err};
  return failure_;
}

TSaveResult TSaveFile::NotOpen(TSaveStage stage) const {
  return failure_.Ok() ? TSaveResult{stage, EBADF} : failure_;
}

TSaveResult TSaveFile::Open() {
  Abandon();
  opened_ = false;
  replaced_ = false;
  failure_ = {};
  backup_.clear();
  failedBackup_.clear();
  old_.clear();
  final_ = ResolveLinks(target_);
  if (const TSaveResult refused = CheckSaveTarget(final_, &mode_, &group_); !refused.Ok()) return refused;
  if (options_.LastLook || options_.BackupLast > 0) {
    // The open never waits (a FIFO put at the path would hold it until a writer came); only a regular
    // file is read.
    const int fd = ::open(final_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {TSaveStage::OpenOld, errno};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int err = S_ISREG(st.st_mode) ? errno : 0;
      ::close(fd);
      return {err != 0 ? TSaveStage::ReadOld : TSaveStage::Refused, err};
    }
    int err = ReadAll(fd, old_);
    if (err == 0 && ::fstat(fd, &st) != 0) err = errno;
    ::close(fd);
    if (err != 0) return {TSaveStage::ReadOld, err};
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    size_ = st.st_size;
    mtime_ = st.st_mtim;
    ctime_ = st.st_ctim;
    mode_ = int(st.st_mode & 07777);
    group_ = std::int64_t(st.st_gid);
  }
  RemoveStaleSaveTemps(final_);
  opened_ = true;
  return {};
}

TSaveResult TSaveFile::FailBackup(TSaveStage stage, int err, const std::string& name) {
  TSaveResult r = Fail(stage, err);
  r.InBackup = true;
  failure_ = r;
  failedBackup_ = name;
  return r;
}

TSaveResult TSaveFile::MakeBackup() {
  if (!opened_) return NotOpen(TSaveStage::Create);
  if (options_.BackupLast <= 0 || !options_.BackupName) return {TSaveStage::Create, EINVAL, true};
  int first = 1;
  struct stat st {};
  while (first <= options_.BackupLast && ::lstat(options_.BackupName(first).c_str(), &st) == 0) ++first;
  if (first > options_.BackupLast) return {TSaveStage::NoBackupName, 0};
  const std::string firstName = options_.BackupName(first);
  // A whole copy under a temporary name, renamed to the first backup name that is free (a name taken
  // meanwhile is never replaced). A save killed while it copies leaves no cut backup.
  TSaveTemp copy;
  if (const int err = copy.Create(final_); err != 0) return FailBackup(TSaveStage::Create, err, firstName);
  const std::size_t half = old_.size() / 2;
  if (const int err = copy.Write(old_.data(), half); err != 0) return FailBackup(TSaveStage::Write, err, firstName);
  if (options_.Step) options_.Step(kSaveFileBackupHalfWritten);
  if (const int err = copy.Write(old_.data() + half, old_.size() - half); err != 0)
    return FailBackup(TSaveStage::Write, err, firstName);
  if (const int err = copy.Finish(int((mode_ < 0 ? 0 : mode_) | S_IRUSR | S_IWUSR), group_); err != 0)
    return FailBackup(TSaveStage::Finish, err, firstName);
  for (int n = first; n <= options_.BackupLast; ++n) {
    const std::string candidate = options_.BackupName(n);
    bool renamed = false;
    const int err = copy.Rename(candidate, false, &renamed);
    if (renamed) backup_ = candidate;
    if (err == 0) break;
    if (renamed) return FailBackup(TSaveStage::FolderSync, err, candidate);
    if (err != EEXIST) return FailBackup(TSaveStage::Replace, err, candidate);
  }
  if (backup_.empty()) return {TSaveStage::NoBackupName, 0};
  if (options_.Step) options_.Step(kSaveFileBackupMade);
  return {};
}

TSaveResult TSaveFile::Create() {
  if (!opened_) return NotOpen(TSaveStage::Create);
  if (temp_.IsOpen()) return {};
  if (const int err = temp_.Create(final_); err != 0) return Fail(TSaveStage::Create, err);
  if (options_.Step) options_.Step(kSaveFileTempMade);
  return {};
}

TSaveResult TSaveFile::Write(const void* data, std::size_t size) {
  if (!temp_.IsOpen())
    if (const TSaveResult r = Create(); !r.Ok()) return r;
  if (size == 0) return {};
  if (const int err = temp_.Write(data, size); err != 0) return Fail(TSaveStage::Write, err);
  return {};
}

TSaveResult TSaveFile::Commit() {
  if (!temp_.IsOpen())
    if (const TSaveResult r = Create(); !r.Ok()) return r;
  if (options_.Step) options_.Step(kSaveFileWritten);
  // The file must still hold what was read (and backed up): its bytes now, while the copy goes to the
  // disk...
  if (options_.LastLook) {
    std::string now;
    if (!ReadNow(final_, now) || now != old_) return Fail(TSaveStage::Changed, 0);
  }
  if (const int err = temp_.Finish(mode_, group_); err != 0)
    return Fail(TSaveStage::Finish, err);
  if (options_.Step) options_.Step(kSaveFileCopySynced);
  // ...and, the last look, just before the rename: the very file that was read, unchanged since.
  if (options_.LastLook) {
    struct stat now {};
    if (::stat(final_.c_str(), &now) != 0 || now.st_dev != dev_ || now.st_ino != ino_ || now.st_size != size_ ||
        !SameTime(now.st_mtim, mtime_) || !SameTime(now.st_ctim, ctime_))
      return Fail(TSaveStage::Changed, 0);
  }
  bool renamed = false;
  const int err = temp_.Rename(final_, true, &renamed);
  if (!renamed) return Fail(TSaveStage::Replace, err);
  replaced_ = true;
  opened_ = false;  // a save is committed once
  if (options_.Step) options_.Step(kSaveFileReplaced);
  if (err != 0) return {TSaveStage::FolderSync, err};
  return {};
}

void TSaveFile::Abandon() noexcept {
  temp_.Remove();
  if (!replaced_ && !backup_.empty()) {
    ::unlink(backup_.c_str());
    backup_.clear();
  }
}

TSaveResult SaveWholeFile(const std::string& target, const void* data, std::size_t size) {
  TSaveFile file(target);
  if (const TSaveResult r = file.Open(); !r.Ok()) return r;
  if (const TSaveResult r = file.Write(data, size); !r.Ok()) return r;
  return file.Commit();
}

}  // namespace platform
