// The whole-file writer of workbooks and CSV files stopped inside a write: SIGTERM and SIGINT leave no
// temporary file and the old file as it was; after SIGKILL the next save beside the same file removes the
// temporary file the killed process left, and leaves a live writer's file alone.
#include "sheet/bookZip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/sheet/BookSaveTestUtil.h"
#include "tests/support/ForkedChildren.h"

namespace {

namespace fs = std::filesystem;

// The cases below send SIGINT and SIGTERM and expect them to stop the saving child as they stop a program
// started the usual way. A test process started with them ignored (a background job of a shell) would
// keep them ignored in every save, as a program must, and the child would wait for ever: they get their
// default action back before any save of this process.
[[maybe_unused]] const bool kStopSignalsByDefault = [] {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  return true;
}();

// A child process that writes part of the file and then waits inside the write until it is stopped.
pid_t StalledWrite(const std::string& target) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    TZxTargetFile file(target);
    const std::string bytes(200000, 'x');
    file.Write(bytes);
    (void)!::write(fds[1], "w", 1);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char byte = 0;
  const bool inside = forkedchildren::Read(fds[0], &byte, 1) == 1;
  ::close(fds[0]);
  return inside ? child : -1;
}

TEST(TargetFileStop, SignalsLeaveNoTemporaryFile) {
  const fs::path dir = MakeTestDir("stop");
  const std::string target = (dir / "out.xlsx").string();
  WriteFile(target, "old");
  int landed = 0;
  for (const int sig : {SIGTERM, SIGINT}) {
    const pid_t child = StalledWrite(target);
    ASSERT_GT(child, 0);
    landed += ListDir(dir).size() == 2;  // the temporary file beside the old one: inside the write
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"out.xlsx"});
    EXPECT_EQ(ReadFile(target), "old");
  }
  EXPECT_EQ(landed, 2);

  // SIGKILL: the temporary file stays until the next save beside the same file, which removes it; the
  // file of a writer that is still alive stays.
  const pid_t killed = StalledWrite(target);
  ASSERT_GT(killed, 0);
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);
  const std::vector<std::string> stale = ListDir(dir);
  ASSERT_EQ(stale.size(), 2u);
  const pid_t alive = StalledWrite(target);  // a save of its own: the killed writer's file goes
  ASSERT_GT(alive, 0);
  std::vector<std::string> now = ListDir(dir);
  EXPECT_EQ(now.size(), 2u);
  for (const std::string& name : stale) EXPECT_TRUE(name == "out.xlsx" || std::count(now.begin(), now.end(), name) == 0);
  {
    TZxTargetFile next(target);
    next.Write("new");
    next.Commit();
  }
  EXPECT_EQ(ListDir(dir), now) << "the live writer's file stays";
  EXPECT_EQ(ReadFile(target), "new");
  ::kill(alive, SIGTERM);
  ::waitpid(alive, nullptr, 0);
  EXPECT_EQ(ListDir(dir), std::vector<std::string>{"out.xlsx"});
  fs::remove_all(dir);
}

}  // namespace
