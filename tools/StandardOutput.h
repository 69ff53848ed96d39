// The standard output of the headless commands. Every byte a command prints as its result goes to
// descriptor 1 through one writer that keeps the first failure (a full disk behind a redirection,
// /dev/full, a closed descriptor), so that a command whose output was cut says so with the system's reason
// and exits with a failure, as it does for every file it writes itself. Plain C++, POSIX.
// Single thread: a command's main thread prints.
#pragma once

#include <cstddef>
#include <cstdio>

namespace tools {

// Writes every byte to descriptor 1 (short writes and EINTR retried). False when this or an earlier write
// failed; nothing more is written after a failure.
bool WriteStandardOutput(const char* data, std::size_t size);
// The errno of the first failed write of the standard output, 0 when none failed.
int StandardOutputError();
// Makes std::cout write through WriteStandardOutput, buffered (call first thing in main, before any
// output). Its buffer is written out by std::cout.flush() and by FinishStandardOutput.
void RouteCoutToStandardOutput();
// A stdio stream whose writes go through WriteStandardOutput, for writers that take a FILE* (a
// QTextStream); made once, flushed by FinishStandardOutput.
std::FILE* StandardOutputFile();
// The end of a command: writes out what std::cout and StandardOutputFile still buffer, then, when a write
// of the standard output failed, says "<tool>: cannot write the standard output: <reason>" on standard
// error and returns `failure` (or `code` when that already tells a failure). Otherwise returns `code`.
int FinishStandardOutput(const char* tool, int code, int failure = 1);

}  // namespace tools
