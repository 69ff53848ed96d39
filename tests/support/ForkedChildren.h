// Child processes of a test that talk to it through pipes, one byte at a time: the test sends a
// letter to let a child go on, the child tells a letter (or a line) when it reached a moment. The
// moments of the tests that set programs against each other are fixed so, never by time.
// Every read of the test's side of such a pipe goes through Read (below), whose wait is bounded: a
// child that hangs fails its case with that said, instead of holding the whole ctest entry until the
// entry's timeout, which names no case. So does the wait for a child's end (End): the test closes
// its end of the pipe to the child, which a child reads as "stop", and waits for the child's end of
// the other pipe to close, with the same bound; a child still there then is killed and the case
// fails. A child's own reads wait without a bound: the test ends the child (or its pipe) whenever it
// is done with it.
#pragma once

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <string>

#include <gtest/gtest.h>

namespace forkedchildren {

// How long the test waits for one word of a child: far past what a sound child takes between two
// words (the longest is a lock wait of some twenty seconds, slowed by the sanitizers), well under the
// timeout of a ctest entry (900 s).
inline constexpr int kWordBoundSeconds = 300;

// read(2) of the test's end of a pipe from a child, bounded: what read() gives, except that when
// nothing came within `seconds` the case fails and -1 comes back with errno ETIMEDOUT. The end of
// the pipe (every child's end closed) gives 0 as read() does.
inline ssize_t Read(int fd, void* buffer, std::size_t size, int seconds = kWordBoundSeconds) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      ADD_FAILURE() << "a child said nothing for " << seconds << " s";
      errno = ETIMEDOUT;
      return -1;
    }
    if (ready < 0) return -1;
    const ssize_t got = ::read(fd, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// The next line on the test's end of a pipe, without its '\n'; what came before the pipe's end or the
// bound when the line is not whole (`whole` says which).
inline std::string ReadLine(int fd, bool* whole = nullptr) {
  std::string line;
  char c = 0;
  while (Read(fd, &c, 1) == 1) {
    if (c == '\n') {
      if (whole != nullptr) *whole = true;
      return line;
    }
    line += c;
  }
  if (whole != nullptr) *whole = false;
  return line;
}

// In a child: its ends of the two pipes (for the seams, which are plain functions).
inline int gTell = -1;  // to the test
inline int gHear = -1;  // from the test

// In a child: tells the test a letter; a test that is gone ends the child.
inline void Say(char c) {
  if (write(gTell, &c, 1) != 1) _exit(3);
}
// In a child: tells the test a line (the '\n' is added).
inline void SayLine(const std::string& line) {
  for (char c : line) Say(c);
  Say('\n');
}
// In a child: the next letter the test sends; 0 once the test closed its end (the child should stop).
inline char Hear() {
  char c = 0;
  for (;;) {
    const ssize_t got = ::read(gHear, &c, 1);
    if (got == 1) return c;
    if (got < 0 && errno == EINTR) continue;
    return 0;
  }
}

struct Child;
inline void End(Child& child, bool kill, int seconds);

// The test's side of a child. One that is still there when it goes out of scope is ended: killed when
// the case has failed already, else as End(child, false).
struct Child {
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { End(*this, ::testing::Test::HasFailure(), kWordBoundSeconds); }
};

// Forks a child that runs `body` with its pipe ends in gTell and gHear, then exits 0; 1 when the
// body raised (said on stderr), so that nothing of the test runs on in the child.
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
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a child failed: %s\n", e.what());
      _exit(1);
    } catch (...) {
      std::fprintf(stderr, "a child failed\n");
      _exit(1);
    }
    _exit(0);
  }
  close(down[0]);
  close(up[1]);
  child.toChild = down[1];
  child.fromChild = up[0];
}

// Tells a child to stop (the end of its pipe from the test) and waits for it within the bound: its
// exit code, or -1 when it did not exit on its own (a signal; or still there past the bound, which
// fails the case, and then killed). What it still says meanwhile is passed over.
inline int Stop(Child& child, int seconds = kWordBoundSeconds) {
  if (child.pid <= 0) return -1;
  close(child.toChild);
  char c = 0;
  ssize_t got = 0;
  while ((got = Read(child.fromChild, &c, 1, seconds)) == 1) {
  }
  if (got < 0) ::kill(child.pid, SIGKILL);  // silent and still there past the bound
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(child.fromChild);
  child.pid = -1;
  child.toChild = -1;
  child.fromChild = -1;
  return got >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends a child: killed when `kill` (a case that failed, or one done with it); else stopped (Stop) and
// required to have exited 0.
inline void End(Child& child, bool kill, int seconds = kWordBoundSeconds) {
  if (child.pid <= 0) return;
  if (!kill) {
    const int code = Stop(child, seconds);
    EXPECT_EQ(code, 0) << "a child ended with " << (code < 0 ? std::string("no exit code of its own") : std::to_string(code));
    return;
  }
  ::kill(child.pid, SIGKILL);
  while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  close(child.toChild);
  close(child.fromChild);
  child.pid = -1;
  child.toChild = -1;
  child.fromChild = -1;
}

// The next letter the child tells; 0 when it is gone or silent past the bound.
inline char Next(const Child& child) {
  char c = 0;
  return Read(child.fromChild, &c, 1) == 1 ? c : 0;
}
// The next line the child tells (up to its end or the child's).
inline std::string Line(const Child& child) {
  std::string s;
  for (char c = Next(child); c != 0 && c != '\n'; c = Next(child)) s += c;
  return s;
}
inline void Tell(const Child& child, char c) { ASSERT_EQ(write(child.toChild, &c, 1), 1); }

}  // namespace forkedchildren
