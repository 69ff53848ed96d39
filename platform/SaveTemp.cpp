#include "platform/SaveTemp.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// The files in progress, for the signal handler: a slot is claimed (1), filled, then published (2); the
// handler reads published slots only. Fixed storage: the handler may not allocate.
constexpr int kSlots = 64;
struct Slot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
Slot g_slots[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

void OnStopSignal(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  for (Slot& s : g_slots)
    if (s.state.load() == 2) ::unlink(s.path);
  int k = 0;
  while (k < 2 && kSignals[k] != sig) ++k;
  const struct sigaction& before = g_previous[k];
  errno = saved;
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction) before.sa_sigaction(sig, info, context);
    return;
  }
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
    return;
  }
  // The signal's own course: the default action (stop the process) with the temporary files gone.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Installed once, at the first save; a signal the process ignores stays ignored, and a handler of the
// program's own is called after the files are removed.
void InstallStopHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int k = 0; k < 3; ++k) {
      struct sigaction current {};
      if (::sigaction(kSignals[k], nullptr, &current) != 0) continue;
      if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
      g_previous[k] = current;
      struct sigaction mine {};
      mine.sa_sigaction = OnStopSignal;
      mine.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&mine.sa_mask);
      ::sigaction(kSignals[k], &mine, nullptr);
    }
  });
}

int Publish(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;  // not removed on a signal; the next save clears it
  for (int i = 0; i < kSlots; ++i) {
    int free = 0;
    if (g_slots[i].state.compare_exchange_strong(free, 1)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void Unpublish(int slot) {
  if (slot >= 0) g_slots[slot].state.store(0);
}

// The name's start shared by every temporary file of finalPath: "." + its name (cut so that the whole
// name stays within the file system's limit) + ".".
std::string TempPrefix(const std::string& finalPath) {
  const auto slash = finalPath.find_last_of('/');
  const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  return "." + name.substr(0, 160) + ".";
}

std::string Join(const std::string& folder, const std::string& name) {
  return (folder == "/" ? std::string("/") : folder + "/") + name;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // some file systems cannot sync a folder; the rename itself has succeeded
  ::close(fd);
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void RemoveStaleSaveTemps(const std::string& finalPath) {
  const std::string folder = FolderOf(finalPath);
  const std::string prefix = TempPrefix(finalPath);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) continue;
    // The temporary file itself ends in ".tmp"; a file its writer kept beside it (a database's
    // journal) in ".tmp-" and a word.
    std::size_t end = name.rfind(".tmp");
    if (end == std::string::npos || end < prefix.size() ||
        (end + 4 != name.size() &&
         (name[end + 4] != '-' || end + 5 == name.size() ||
          name.find_first_not_of("abcdefghijklmnopqrstuvwxyz", end + 5) != std::string::npos)))
      continue;
    // "<pid>.<counter>" between the prefix and ".tmp".
    const std::string middle = name.substr(prefix.size(), end - prefix.size());
    const auto dot = middle.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == middle.size() ||
        middle.find_first_not_of("0123456789.") != std::string::npos || middle.find('.', dot + 1) != std::string::npos)
      continue;
    const long pid = std::strtol(middle.substr(0, dot).c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string path = Join(folder, name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A regular file that no one holds: its save is over.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

int TSaveTemp::Create(const std::string& finalPath) {
  Remove();
  InstallStopHandlers();
  RemoveStaleSaveTemps(finalPath);
  static std::atomic<unsigned> counter{0};
  const std::string base = Join(FolderOf(finalPath), TempPrefix(finalPath)) + std::to_string(::getpid()) + ".";
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::string candidate = base + std::to_string(counter++) + ".tmp";
    // Published before it exists, so that no signal can come between its making and its listing.
    const int slot = Publish(candidate);
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      fd_ = fd;
      slot_ = slot;
      path_ = std::move(candidate);
      return 0;
    }
    err = errno;
    Unpublish(slot);
  }
  return err;
}

int TSaveTemp::Commit(const std::string& finalPath, int mode, bool* replacing) {
  if (replacing) *replacing = false;
  if (fd_ < 0) return EBADF;
  if (mode < 0) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = int(0666 & ~mask);
  }
  int err = 0;
  if (::fchmod(fd_, mode_t(mode)) != 0 || ::fsync(fd_) != 0) err = errno;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(path_.c_str(), finalPath.c_str()) != 0) {
    err = errno;
    if (replacing) *replacing = true;
  }
  if (err != 0) {
    Remove();
    return err;
  }
  Unpublish(slot_);
  slot_ = -1;
  path_.clear();
  SyncFolder(FolderOf(finalPath));
  return 0;
}

void TSaveTemp::Remove() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
  Unpublish(slot_);
  slot_ = -1;
}

}  // namespace platform
