// Runs one of the engine's command-line tools through the shell and keeps what it said.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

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
