// The bounded read of the test's side of a child's pipe: a child that says nothing fails the case at
// the bound, instead of holding the ctest entry until its timeout; what the child said, and the end
// of its pipe, come back as read() gives them.
#include <gtest/gtest-spi.h>

#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/ForkedChildren.h"

namespace {

TEST(ForkedChildren, ASilentChildFailsTheCaseAtTheBoundAndWordsAndTheEndComeAsTheyAre) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  char c = 0;
  // The child's end is open and silent.
  ssize_t got = 0;
  EXPECT_NONFATAL_FAILURE(got = forkedchildren::Read(fds[0], &c, 1, 1), "a child said nothing for 1 s");
  EXPECT_EQ(got, -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_EQ(::write(fds[1], "ab\n", 3), 3);
  bool whole = false;
  EXPECT_EQ(forkedchildren::ReadLine(fds[0], &whole), "ab");
  EXPECT_TRUE(whole);
  ASSERT_EQ(::write(fds[1], "c", 1), 1);
  ::close(fds[1]);
  EXPECT_EQ(forkedchildren::ReadLine(fds[0], &whole), "c");
  EXPECT_FALSE(whole) << "the pipe ended within the line";
  EXPECT_EQ(forkedchildren::Read(fds[0], &c, 1), 0);
  ::close(fds[0]);
}

// Ending a child waits for it within the same bound: one that is told to stop and does is reaped
// with its exit code, what it still says passed over; one that stays is killed at the bound and fails
// the case; one whose body raised exits 1, and nothing of the test runs on in it.
TEST(ForkedChildren, EndingAChildWaitsWithinTheBoundAndKillsOneThatStays) {
  using namespace forkedchildren;
  {
    Child talks;
    Start(talks, [] {
      while (Hear() != 0) {
      }
      SayLine("still talking when told to stop");
    });
    End(talks, false);
    EXPECT_EQ(talks.pid, -1);
  }
  {
    Child stays;
    Start(stays, [] {
      // Deaf to the end of its pipe: it never ends on its own.
      for (;;) ::pause();
    });
    const pid_t pid = stays.pid;
    int code = 0;
    EXPECT_NONFATAL_FAILURE(code = Stop(stays, 1), "a child said nothing for 1 s");
    EXPECT_EQ(code, -1) << "no exit code of its own";
    EXPECT_EQ(stays.pid, -1);
    EXPECT_NE(::kill(pid, 0), 0) << "the child that stayed is still there";
  }
  {
    Child raises;
    Start(raises, [] { throw std::runtime_error("the body's failure"); });
    EXPECT_NONFATAL_FAILURE(End(raises, false), "a child ended with 1");
  }
}

}  // namespace
