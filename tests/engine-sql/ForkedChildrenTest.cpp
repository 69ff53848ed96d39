// The bounded read of the test's side of a child's pipe: a child that says nothing fails the case at
// the bound, instead of holding the ctest entry until its timeout; what the child said, and the end
// of its pipe, come back as read() gives them.
#include <gtest/gtest-spi.h>

#include <unistd.h>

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

}  // namespace
