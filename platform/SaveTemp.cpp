#include "platform/SaveTemp.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform {

namespace {

// The files in progress, for the signal handler: a slot is claimed (1), filled, then published (2); the
// handler reads published slots only. Fixed storage: the handler may not allocate. A file is published
// after it exists: a name is never published that could be another's file (a stop between the making and
// the publishing leaves an empty file, which the next save removes).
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

// Installed by every save that finds a signal's action not ours (a program may have set its own, or the
// default, since the last save); a signal the process ignores stays ignored, and a handler of the
// program's own is called after the files are removed.
void InstallStopHandlers() {
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  for (int k = 0; k < 3; ++k) {
    struct sigaction current {};
    if (::sigaction(kSignals[k], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnStopSignal) continue;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    g_previous[k] = current;
    struct sigaction mine {};
    mine.sa_sigaction = OnStopSignal;
    mine.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&mine.sa_mask);
    ::sigaction(kSignals[k], &mine, nullptr);
  }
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

std::string Join(const std::string& folder, const std::string& name) {
  return (folder == "/" ? std::string("/") : folder + "/") + name;
}


constexpr char kNameDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kRandomLength = 6;

bool IsNameDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Six random letters or digits.
std::string RandomPart() {
  unsigned char r[kRandomLength] = {};
  if (::getrandom(r, sizeof r, 0) != ssize_t(sizeof r)) {
    static std::atomic<unsigned> counter{0};
    const unsigned long long seed = (static_cast<unsigned long long>(::getpid()) << 32) ^
                                    static_cast<unsigned long long>(std::time(nullptr)) ^ counter++ * 2654435761u;
    for (std::size_t i = 0; i < kRandomLength; ++i) r[i] = static_cast<unsigned char>(seed >> (8 * i));
  }
  std::string s;
  for (unsigned char c : r) s += kNameDigits[c % 62];
  return s;
}

// Whether an open file with the name shape of earlier versions carries the mark they gave it.
bool CarriesEarlierMark(int fd, const struct stat& st) {
  if (st.st_size == 0) return true;
  if (st.st_mtim.tv_nsec == kWholeSaveNanoseconds) return true;
  char head[kPartialSaveMarkSize];
  return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
         std::memcmp(head, kPartialSaveMark, sizeof head) == 0;
}

// Whether `tail`, what follows the stem in a folder entry, is one of ours: "today" a name a save makes (six
// random letters or digits and their check), else the shape of earlier versions (six letters or digits).
enum class TTailShape { None, Today, Earlier };
TTailShape TailShape(const std::string& stem, const std::string& tail) {
  for (char c : tail)
    if (!IsNameDigit(c)) return TTailShape::None;
  if (tail.size() == kRandomLength) return TTailShape::Earlier;
  if (tail.size() == 2 * kRandomLength &&
      tail.compare(kRandomLength, kRandomLength, SaveTempCheck(stem, tail.substr(0, kRandomLength))) == 0)
    return TTailShape::Today;
  return TTailShape::None;
}

TSaveCalls* g_calls = nullptr;

}  // namespace

int TSaveCalls::Create(const std::string& path, mode_t mode, int& fd) {
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  return fd < 0 ? errno : 0;
}

int TSaveCalls::Write(int fd, const void* data, std::size_t size, off_t at, std::size_t& written) {
  for (;;) {
    const ssize_t w = at < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, at);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    written = std::size_t(w);
    return 0;
  }
}

int TSaveCalls::Chmod(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0 ? 0 : errno; }

int TSaveCalls::Chgrp(int fd, gid_t group) { return ::fchown(fd, uid_t(-1), group) == 0 ? 0 : errno; }

int TSaveCalls::Sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int TSaveCalls::Rename(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int TSaveCalls::Link(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int TSaveCalls::SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // A file system that cannot sync a folder at all says so; that is no failure of the save.
  if (err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP) err = 0;
  return err;
}

TSaveCalls& TSaveCalls::Native() {
  static TSaveCalls native;
  return native;
}

TSaveCalls& TSaveCalls::Current() { return g_calls ? *g_calls : Native(); }

TSaveCallsOverride::TSaveCallsOverride(TSaveCalls& calls) : previous_(g_calls) { g_calls = &calls; }

TSaveCallsOverride::~TSaveCallsOverride() { g_calls = previous_; }

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string SaveTempStem(const std::string& finalPath) {
  const auto slash = finalPath.find_last_of('/');
  std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  if (name.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + ".trevolan-save-";
}

std::string SaveTempCheck(const std::string& stem, const std::string& random) {
  // FNV-1a over the stem and the random part, with a key of its own: a name that a user chooses by hand,
  // or that another program makes, does not end in it.
  std::uint64_t h = 14695981039346656037ull;
  for (const std::string* part : {&stem, &random})
    for (unsigned char c : *part) h = (h ^ c) * 1099511628211ull;
  for (unsigned char c : std::string("trevolan save door")) h = (h ^ c) * 1099511628211ull;
  std::string check;
  for (std::size_t i = 0; i < kRandomLength; ++i, h /= 62) check += kNameDigits[h % 62];
  return check;
}

int RemoveStaleSaveTemps(const std::string& namePath) {
  const std::string folder = FolderOf(namePath);
  const std::string stem = SaveTempStem(namePath);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0) continue;
    const TTailShape shape = TailShape(stem, name.substr(stem.size()));
    if (shape == TTailShape::None) continue;
    const std::string path = Join(folder, name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {}, now {};
    // A regular file of this user that no save holds (and, of an earlier version, that carries its mark);
    // still the file at that name when it is removed.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && (shape == TTailShape::Today || CarriesEarlierMark(fd, st)) &&
        ::lstat(path.c_str(), &now) == 0 &&
        now.st_dev == st.st_dev && now.st_ino == st.st_ino && ::unlink(path.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

int TSaveTemp::Create(const std::string& namePath) {
  Remove();
  InstallStopHandlers();
  RemoveStaleSaveTemps(namePath);
  const std::string stem = SaveTempStem(namePath);
  const std::string base = Join(FolderOf(namePath), stem);
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    // The name itself is the mark: from its creation on, before any byte, the file is known as ours.
    const std::string random = RandomPart();
    std::string candidate = base + random + SaveTempCheck(stem, random);
    int fd = -1;
    err = TSaveCalls::Current().Create(candidate, 0600, fd);
    if (err != 0) continue;
    // Until the hold is taken, another save beside the same file may take the new file for a leftover (it
    // is ours by its name and held by no one): one that the other holds, or that is no longer under its
    // name, is left to it, and another name is tried. (A file system without flock holds nothing.)
    struct stat made {}, named {};
    if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || ::fstat(fd, &made) != 0 ||
        ::lstat(candidate.c_str(), &named) != 0 || made.st_dev != named.st_dev || made.st_ino != named.st_ino) {
      ::close(fd);
      err = EEXIST;
      continue;
    }
    slot_ = Publish(candidate);
    fd_ = fd;
    path_ = std::move(candidate);
    finished_ = false;
    size_ = 0;
    return 0;
  }
  return err;
}

int TSaveTemp::Write(const void* data, std::size_t size) {
  if (fd_ < 0 || finished_) return EBADF;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    std::size_t w = 0;
    if (const int err = TSaveCalls::Current().Write(fd_, p, size, -1, w); err != 0) return err;
    p += w;
    size -= w;
    size_ += std::uint64_t(w);
  }
  return 0;
}

int TSaveTemp::Finish(int mode, std::int64_t group) {
  if (fd_ < 0 || finished_) return EBADF;
  if (mode < 0) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = int(0666 & ~mask);
  }
  TSaveCalls& calls = TSaveCalls::Current();
  // The group, then the permissions (after the group, whose change may clear the set-group bit), then the
  // disk; none of them changes the time of the content.
  if (group >= 0)
    if (const int err = calls.Chgrp(fd_, gid_t(group)); err != 0 && err != EPERM) return err;
  if (const int err = calls.Chmod(fd_, mode_t(mode)); err != 0) return err;
  if (const int err = calls.Sync(fd_); err != 0) return err;
  finished_ = true;
  return 0;
}

int TSaveTemp::Rename(const std::string& finalPath, bool replace, bool* renamed) {
  if (renamed) *renamed = false;
  if (fd_ < 0 || !finished_) return EBADF;
  TSaveCalls& calls = TSaveCalls::Current();
  int err = calls.Rename(path_, finalPath, replace);
  // A file system without the no-replace flag: a second link, which fails as well when the name is taken.
  if (!replace && (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)) {
    err = calls.Link(path_, finalPath);
    if (err == 0) (void)::unlink(path_.c_str());
  }
  if (err != 0) return err;
  if (renamed) *renamed = true;
  Unpublish(slot_);
  slot_ = -1;
  ::close(fd_);  // after the rename: held to the end, never taken as stale
  fd_ = -1;
  path_.clear();
  finished_ = false;
  return calls.SyncFolder(FolderOf(finalPath));
}

void TSaveTemp::Remove() noexcept {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  Unpublish(slot_);
  slot_ = -1;
  finished_ = false;
  size_ = 0;
}

}  // namespace platform
