// Runs one of the engine's command-line tools through the shell and keeps what it said.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include "tests/support/ForkedChildren.h"

struct ToolRun {
  int code;         // the exit code; -1 when the tool did not end normally
  std::string out;  // standard output and standard error together
};

// `args` goes to the shell as it stands, so it may quote file names and redirect the tool's input.
inline ToolRun RunTool(const std::string& tool, const std::string& args) {
  const std::string cmd = tool + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, "cannot start " + tool};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Runs nrd-check on `file` and stops it at `point`: "open" (between its open of the file and its hold
// on it) or "tables" (between its index check and its table check); the tool stops itself there when
// NRD_CHECK_STOP_AT names the point. `whileStopped` runs at exactly that moment, then the tool goes on:
// a writer so comes in where no timing could put it. {-1, reason} when the tool did not stop there.
inline ToolRun RunCheckStoppedAt(const std::string& checkTool, const std::string& file, const std::string& point,
                                 const std::function<void()>& whileStopped) {
  int out[2];
  if (::pipe(out) != 0) return {-1, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid < 0) return {-1, "fork failed"};
  if (pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[1]);
    ::setenv("NRD_CHECK_STOP_AT", point.c_str(), 1);
    ::execl(checkTool.c_str(), checkTool.c_str(), file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  int status = 0;
  ::waitpid(pid, &status, WUNTRACED);
  const bool stopped = WIFSTOPPED(status);
  if (stopped) {
    whileStopped();
    ::kill(pid, SIGCONT);
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = forkedchildren::Read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (stopped) ::waitpid(pid, &status, 0);
  if (!stopped) return {-1, "the check did not stop at " + point + ": " + text};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}
