// Child processes of a test that talk to it through two pipes, one byte at a time: the test sends a
// letter to let a child go on, the child tells a letter (or a line) when it reached a moment. The
// moments of the tests that set programs against each other are fixed so, never by time.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace forkedchildren {

// In a child: its ends of the two pipes (for the seams, which are plain functions).
inline int gTell = -1;  // to the test
inline int gHear = -1;  // from the test

// In a child: tells the test a letter; a test that is gone ends the child.
inline void Say(char c) {
  if (write(gTell, &c, 1) != 1) _exit(3);
}

// The test's side of a child.
struct Child {
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;
};

// Forks a child that runs `body` with its pipe ends in gTell and gHear, then exits 0.
template <typename Body>
void Start(Child& child, Body body) {
  int down[2], up[2];
  ASSERT_EQ(pipe(down), 0);
  ASSERT_EQ(pipe(up), 0);
  child.pid = fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    close(down[1]);
    close(up[0]);
    gHear = down[0];
    gTell = up[1];
    body();
    _exit(0);
  }
  close(down[0]);
  close(up[1]);
  child.toChild = down[1];
  child.fromChild = up[0];
}

// Ends a child: killed when `kill` (a case that failed, or one done with it), else waited for and
// required to have exited 0.
inline void End(Child& child, bool kill) {
  if (child.pid <= 0) return;
  if (kill) ::kill(child.pid, SIGKILL);
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.toChild);
  close(child.fromChild);
  if (!kill) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child ended with " << status;
  }
  child = Child{};
}

// The next letter the child tells; 0 when it is gone.
inline char Next(const Child& child) {
  char c = 0;
  return read(child.fromChild, &c, 1) == 1 ? c : 0;
}
// The next line the child tells (up to its end or the child's).
inline std::string Line(const Child& child) {
  std::string s;
  for (char c = Next(child); c != 0 && c != '\n'; c = Next(child)) s += c;
  return s;
}
inline void Tell(const Child& child, char c) { ASSERT_EQ(write(child.toChild, &c, 1), 1); }

}  // namespace forkedchildren
