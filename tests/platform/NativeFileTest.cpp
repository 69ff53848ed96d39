// The POSIX file layer: full reads and writes, handle-owned byte locks with the Windows rules, the
// share marker, reopening with the locks, and locks between two processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/FileLocks.h"
#include "platform/NativeFile.h"
#include "tests/support/ForkedChildren.h"

using namespace platform;

namespace {

// A scratch folder removed with everything in it.
class TempDir {
 public:
  // mkdtemp fills in the XXXXXX of the pattern in place, so the pattern must be a writable
  // std::string and not a literal; the directory name it makes is then copied into path_.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "platformXXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// This uses EXPECT_TRUE rather than ASSERT_TRUE because a gtest ASSERT cannot be used in a helper
// that returns a value. If the open fails, the caller gets a null pointer and the system message
// is logged.
std::unique_ptr<NativeFile> OpenRW(const std::string& path, FileShare share = FileShare::DenyNone,
                                   FileDisposition disposition = FileDisposition::OpenExisting) {
  int error = 0;
  auto f = FileSystem::Native().Open(path, FileAccess::ReadWrite, share, disposition, error);
  EXPECT_TRUE(f) << SystemErrorMessage(error);
  return f;
}

TEST(NativeFile, FullReadsAndWritesAndZeroPastTheEnd) {
  TempDir dir;
  auto f = OpenRW(dir.File("a.bin"), FileShare::DenyNone, FileDisposition::CreateAlways);
  const char text[] = "0123456789";
  // Writing 10 bytes at offset 5 into the new empty file leaves a 5-byte hole before them, so the
  // size becomes 5 + 10 = 15.
  ASSERT_TRUE(f->Write(text, 10, 5));
  std::int64_t size = 0;
  ASSERT_TRUE(f->GetSize(size));
  EXPECT_EQ(size, 15);
  std::uint8_t buffer[24];
  // The buffer is filled with 0xEE first, so any zero seen afterwards was written by Read and was
  // not already there.
  std::memset(buffer, 0xEE, sizeof buffer);
  // Reading 24 bytes from a 15-byte file still succeeds. Bytes 0–4 are the hole, 5–14 are the
  // text, and 15–23 past the end come back as zeros instead of a short read.
  ASSERT_TRUE(f->Read(buffer, 24, 0));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(std::memcmp(buffer + 5, text, 10), 0);
  for (int i = 15; i < 24; ++i) EXPECT_EQ(buffer[i], 0) << "past the end " << i;
  // Cutting the file to 8 bytes keeps "012" at offsets 5–7. Growing it to 12 must then give zeros
  // at offsets 8–11, not the old "345".
  ASSERT_TRUE(f->SetSize(8));
  ASSERT_TRUE(f->SetSize(12));
  ASSERT_TRUE(f->Read(buffer, 12, 0));
  EXPECT_EQ(buffer[7], '2');
  EXPECT_EQ(buffer[8], 0);  // cut and grown again: zero
  EXPECT_TRUE(f->Flush());
  EXPECT_TRUE(f->IsWritable());
  // A negative offset is refused.
  EXPECT_FALSE(f->Read(buffer, 1, -1));
  // The descriptor is not inherited by programs we start.
  int described = 0;
  // The loop scans this process's descriptors under /proc/self/fd and matches them by link target.
  // Exactly one descriptor should point at the file, and it must carry FD_CLOEXEC.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == std::filesystem::path(dir.File("a.bin"))) {
      const int fd = std::stoi(entry.path().filename().string());
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      ++described;
    }
  }
  EXPECT_EQ(described, 1);
  EXPECT_TRUE(f->Close());
  EXPECT_FALSE(f->Read(buffer, 1, 0));
}

TEST(NativeFile, LocksFollowTheRulesOfOneHandle) {
  TempDir dir;
  auto f = OpenRW(dir.File("l.bin"), FileShare::DenyNone, FileDisposition::CreateAlways);
  EXPECT_TRUE(f->LockRegion(0, 10));
  // The handle refuses a lock that overlaps any range it already holds. Here [5,15) overlaps the
  // held [0,10).
  EXPECT_FALSE(f->LockRegion(5, 10)) << "overlapping a range this handle holds";
  EXPECT_EQ(f->LastError(), ErrorLockViolation);
  // Byte 9 is the last byte of [0,10), so even a one-byte overlap is refused.
  EXPECT_FALSE(f->LockRegion(9, 1));
  // [10,15) only touches [0,10) at its edge, so the lock is granted.
  EXPECT_TRUE(f->LockRegion(10, 5)) << "adjacent range";
  EXPECT_TRUE(f->IsRegionLocked(12, 1));
  // IsRegionLocked answers true on any overlap: [0,100) covers both held ranges, while [15,25)
  // starts just past them.
  EXPECT_TRUE(f->IsRegionLocked(0, 100));
  EXPECT_FALSE(f->IsRegionLocked(15, 10));
  // Unlocking needs exactly a held range. [0,5) is only part of [0,10), so it fails with
  // ErrorNotLocked.
  EXPECT_FALSE(f->UnlockRegion(0, 5)) << "not exactly a held range";
  EXPECT_EQ(f->LastError(), ErrorNotLocked);
  EXPECT_TRUE(f->UnlockRegion(0, 10));
  EXPECT_FALSE(f->UnlockRegion(0, 10));
  EXPECT_FALSE(f->IsRegionLocked(0, 10));
  // Asking never drops a lock this handle holds.
  EXPECT_TRUE(f->IsRegionLocked(10, 5));
  EXPECT_TRUE(f->IsRegionLocked(10, 5));
  // A second handle in the same process is refused byte 12, which lies inside f's [10,15). So the
  // two queries above left that lock in place.
  auto g = OpenRW(f->Path());
  EXPECT_FALSE(g->LockRegion(12, 1));
  // A zero-length lock is refused, and its error is not one that IsLockUnsupportedError classifies
  // as missing lock support.
  EXPECT_FALSE(f->LockRegion(0, 0));
  EXPECT_FALSE(IsLockUnsupportedError(f->LastError()));

  LockRegistry r;
  r.Add(100, 5);
  // Add(100, 5) covers offsets 100–104. Offset 104 overlaps it, but 105 and [95,100) only touch
  // its edges.
  EXPECT_TRUE(r.Overlaps(104, 1));
  EXPECT_FALSE(r.Overlaps(105, 1));
  EXPECT_FALSE(r.Overlaps(95, 5));
  EXPECT_TRUE(r.Holds(100, 5));
  // Remove, like UnlockRegion, needs the exact length that was added.
  EXPECT_FALSE(r.Remove(100, 4));
  EXPECT_TRUE(r.Remove(100, 5));
}

TEST(NativeFile, TwoHandlesOfOneProcessExcludeEachOther) {
  TempDir dir;
  const std::string path = dir.File("two.bin");
  auto a = OpenRW(path, FileShare::DenyNone, FileDisposition::CreateAlways);
  auto b = OpenRW(path);
  ASSERT_TRUE(a->LockRegion(100, 1));
  // Two handles of one process exclude each other. Handle b is refused a's byte 100 and sees it as
  // locked, including through the wider range [90,110).
  EXPECT_FALSE(b->LockRegion(100, 1));
  EXPECT_TRUE(b->IsRegionLocked(100, 1));
  EXPECT_TRUE(b->IsRegionLocked(90, 20));
  EXPECT_FALSE(b->IsRegionLocked(101, 1));
  ASSERT_TRUE(b->LockRegion(200, 1));
  EXPECT_TRUE(a->IsRegionLocked(200, 1));
  // Closing a third handle leaves the locks of the others alone.
  { auto c = OpenRW(path); }
  // With classic POSIX record locks, closing any descriptor of a file drops all of the process's
  // locks on it. These checks require that closing c did not do so.
  EXPECT_TRUE(a->IsRegionLocked(200, 1));
  EXPECT_TRUE(b->IsRegionLocked(100, 1));
  a->Close();
  // Closing a releases its lock on byte 100, so b can now take it.
  EXPECT_TRUE(b->LockRegion(100, 1));
}

// Shared locks of one range by several handles, none exclusive beside them, and a reopened handle
// that takes its shared lock shared again (an exclusive one would shut the other holders out).
TEST(NativeFile, SharedLocksAdmitEachOtherButNoExclusiveLock) {
  TempDir dir;
  const std::string path = dir.File("shared.bin");
  auto a = OpenRW(path, FileShare::DenyNone, FileDisposition::CreateAlways);
  auto b = OpenRW(path);
  auto c = OpenRW(path);
  ASSERT_TRUE(a->LockRegionShared(300, 1));
  // Two shared locks on byte 300 can stand together, while an exclusive lock from c is refused.
  EXPECT_TRUE(b->LockRegionShared(300, 1));
  EXPECT_FALSE(c->LockRegion(300, 1));
  EXPECT_TRUE(c->IsRegionLocked(300, 1));
  EXPECT_FALSE(a->LockRegionShared(300, 1)) << "overlapping a range this handle holds";
  ASSERT_TRUE(a->Reopen());
  EXPECT_TRUE(b->UnlockRegion(300, 1));
  // After b unlocks, c is still refused, so a's lock survived the reopen. Handle b can then share
  // the byte again, so a's lock is still a shared one.
  EXPECT_FALSE(c->LockRegion(300, 1)) << "the reopened handle's shared lock is gone";
  EXPECT_TRUE(b->LockRegionShared(300, 1)) << "the reopened handle took its lock exclusively";
  EXPECT_TRUE(a->UnlockRegion(300, 1));
  EXPECT_TRUE(b->UnlockRegion(300, 1));
  // Once both shared holders have let go, c's exclusive lock succeeds and a's later shared request
  // is refused.
  EXPECT_TRUE(c->LockRegion(300, 1));
  EXPECT_FALSE(a->LockRegionShared(300, 1));
}

TEST(NativeFile, ShareMarker) {
  TempDir dir;
  const std::string path = dir.File("share.bin");
  int error = 0;
  auto ex = FileSystem::Native().Open(path, FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::CreateAlways, error);
  ASSERT_TRUE(ex);
  EXPECT_FALSE(ex->IsOtherOpenerPresent());
  // While an Exclusive opener holds the file, even a read-only open fails with
  // ErrorSharingViolation.
  EXPECT_FALSE(FileSystem::Native().Open(path, FileAccess::ReadOnly, FileShare::DenyNone, FileDisposition::OpenExisting, error));
  EXPECT_EQ(error, ErrorSharingViolation);
  // Creating over a file another opener holds fails and leaves it alone.
  ASSERT_TRUE(ex->Write("keep", 4, 0));
  // CreateAlways would cut the file to zero. The size check shows it failed before doing so,
  // leaving the 4 bytes.
  EXPECT_FALSE(FileSystem::Native().Open(path, FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::CreateAlways, error));
  std::int64_t size = 0;
  ASSERT_TRUE(ex->GetSize(size));
  EXPECT_EQ(size, 4);
  ex->Close();
  auto s1 = OpenRW(path);
  // s1 is the only opener here. Once s2 opens the file, s1 sees another opener, and an Exclusive
  // open is then refused.
  EXPECT_FALSE(s1->IsOtherOpenerPresent());
  auto s2 = OpenRW(path);
  EXPECT_TRUE(s1->IsOtherOpenerPresent());
  EXPECT_FALSE(FileSystem::Native().Open(path, FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::OpenExisting, error));
  EXPECT_EQ(error, ErrorSharingViolation);
}

TEST(NativeFile, ReopenTakesTheLocksAgain) {
  TempDir dir;
  const std::string path = dir.File("reopen.bin");
  auto a = OpenRW(path, FileShare::DenyNone, FileDisposition::CreateAlways);
  ASSERT_TRUE(a->LockRegion(50, 2));
  ASSERT_TRUE(a->Reopen());
  EXPECT_TRUE(a->IsHandleValid());
  auto b = OpenRW(path);
  // Handle b is refused byte 51, inside a's [50,52), so Reopen took a's lock again on the new
  // descriptor.
  EXPECT_FALSE(b->LockRegion(51, 1));
  b->Close();
  // A file that is gone cannot be reopened: the handle is closed and its locks are gone.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // After the unlink, Reopen fails and leaves the handle invalid.
  EXPECT_FALSE(a->Reopen());
  EXPECT_FALSE(a->IsHandleValid());
}

// A file made new is never one that was there (its content stays as it was) and is its owner's alone,
// whatever the process's file mode mask lets others have.
TEST(NativeFile, CreateNewMakesOnlyAFileThatDidNotExist) {
  TempDir dir;
  const std::string path = dir.File("work");
  // With the mask set to 0, the 0600 check shows the layer itself chose owner-only access. The old
  // mask is restored right after Open.
  const mode_t mask = ::umask(0);
  int error = 0;
  auto made = FileSystem::Native().Open(path, FileAccess::ReadWrite, FileShare::DenyNone, FileDisposition::CreateNew, error);
  ::umask(mask);
  ASSERT_TRUE(made) << SystemErrorMessage(error);
  ASSERT_TRUE(made->Write("mine", 4, 0));
  made->Close();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // CreateNew on an existing path fails with EEXIST. The size check shows the 4 bytes that were
  // written are untouched.
  EXPECT_FALSE(FileSystem::Native().Open(path, FileAccess::ReadWrite, FileShare::DenyNone, FileDisposition::CreateNew, error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
}

TEST(NativeFile, ReadOnlyFileFallsBackToSharedLocks) {
  // The superuser passes permission checks, so a 0444 file could still be opened for writing.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
  TempDir dir;
  const std::string path = dir.File("ro.bin");
  { OpenRW(path, FileShare::DenyNone, FileDisposition::CreateAlways)->Write("x", 1, 0); }
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_TRUE(FileSystem::Native().IsReadOnlyFile(path));
  int error = 0;
  auto r = FileSystem::Native().Open(path, FileAccess::ReadOnly, FileShare::DenyNone, FileDisposition::OpenExisting, error);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->IsWritable());
  // This read-only handle reports shared locks only, yet LockRegion still succeeds.
  EXPECT_TRUE(r->HasSharedLocksOnly());
  EXPECT_TRUE(r->LockRegion(0, 1));
  EXPECT_FALSE(r->Write("y", 1, 0));
}

// Locks between two processes: each sees the other's, a refused lock returns false, and the locks of
// a killed process vanish.
TEST(NativeFile, LocksBetweenProcesses) {
  TempDir dir;
  const std::string path = dir.File("proc.bin");
  auto parent = OpenRW(path, FileShare::DenyNone, FileDisposition::CreateAlways);
  ASSERT_TRUE(parent->LockRegion(20, 1));
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  // The child talks back only through the pipes and leaves with _exit, so no gtest teardown or
  // exit handlers run in the forked copy.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int error = 0;
    auto child = FileSystem::Native().Open(path, FileAccess::ReadWrite, FileShare::DenyNone, FileDisposition::OpenExisting, error);
    // Every flag starts as '0', so a child that fails to open the file reports "0000".
    char report[4] = {'0', '0', '0', '0'};
    if (child) {
      report[0] = child->LockRegion(10, 1) ? '1' : '0';      // free: taken
      report[1] = child->IsRegionLocked(20, 1) ? '1' : '0';  // the parent's: seen
      report[2] = child->LockRegion(20, 1) ? '1' : '0';      // the parent's: refused
      report[3] = child->IsOtherOpenerPresent() ? '1' : '0';
    }
    if (::write(toParent[1], report, 4) != 4) ::_exit(2);
    char c;
    (void)::read(toChild[0], &c, 1);  // wait to be killed
    ::_exit(0);
  }
  char report[4] = {};
  ASSERT_EQ(forkedchildren::Read(toParent[0], report, 4), 4);
  // "1101" means the child took byte 10, saw byte 20, was refused byte 20, and saw the parent as
  // another opener.
  EXPECT_EQ(std::string(report, 4), "1101");
  EXPECT_TRUE(parent->IsRegionLocked(10, 1));
  EXPECT_FALSE(parent->LockRegion(10, 1));
  EXPECT_TRUE(parent->IsOtherOpenerPresent());
  ::kill(pid, SIGKILL);
  int status = 0;
  // After the child is killed and reaped, its lock on byte 10 and its presence as an opener are
  // both gone.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(parent->IsRegionLocked(10, 1));
  EXPECT_TRUE(parent->LockRegion(10, 1));
  EXPECT_FALSE(parent->IsOtherOpenerPresent());
  // All four pipe ends are closed here. Nothing is ever written to toChild, whose read only kept
  // the child waiting until the kill.
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

}  // namespace
