/*
 * Funnels all result output through WriteStandardOutput, which writes to descriptor 1 and keeps
 * the first failure's errno in g_error. After that failure, every later write is refused.
 * std::cout gets a 64 KiB buffer that drains through this writer, and FILE* writers get a
 * fopencookie stream whose write callback calls it. FinishStandardOutput flushes all of these and
 * turns a kept failure into a message and an exit code.
 */
#include "tools/StandardOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace tools {

namespace {

// 0 until a write fails; it is then kept, so only the first reason is reported.
int g_error = 0;

// std::cout's buffer: flushed through WriteStandardOutput.
class TStandardOutputBuffer : public std::streambuf {
 public:
  TStandardOutputBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  // Called when the buffer is full: it drains, then stores `c` in the emptied buffer. eof on
  // failure makes std::cout set badbit.
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    const std::size_t n = std::size_t(pptr() - pbase());
    // The put area is reset before the write, so bytes that failed to go out are dropped rather
    // than sent again.
    setp(buffer_, buffer_ + sizeof buffer_);
    return n == 0 || WriteStandardOutput(buffer_, n);
  }
  char buffer_[1 << 16];
};

ssize_t CookieWrite(void*, const char* data, std::size_t size) {
  if (!WriteStandardOutput(data, size)) {
    // The errno is set so stdio records the write error with the kept reason.
    errno = g_error;
    return -1;
  }
  return ssize_t(size);
}

std::FILE* g_file = nullptr;

}  // namespace

bool WriteStandardOutput(const char* data, std::size_t size) {
  if (g_error != 0) return false;
  while (size > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, data, size);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes would loop forever, so it counts as a failure with EIO.
    if (w <= 0) {
      g_error = w < 0 ? errno : EIO;
      return false;
    }
    data += w;
    size -= std::size_t(w);
  }
  return true;
}

int StandardOutputError() { return g_error; }

void RouteCoutToStandardOutput() {
  // Never destroyed: std::cout is flushed at exit, after the statics of this file are gone.
  static TStandardOutputBuffer* const buffer = new TStandardOutputBuffer;
  std::cout.rdbuf(buffer);
}

std::FILE* StandardOutputFile() {
  if (!g_file) {
    cookie_io_functions_t io{};
    io.write = CookieWrite;
    g_file = ::fopencookie(nullptr, "w", io);
    // When the cookie stream cannot be made, plain stdout is used, which bypasses the writer.
    if (!g_file) g_file = stdout;
  }
  return g_file;
}

int FinishStandardOutput(const char* tool, int code, int failure) {
  std::cout.flush();
  if (g_file) std::fflush(g_file);
  // Whatever a command printed through stdio itself.
  if (std::fflush(stdout) != 0 && g_error == 0) g_error = errno != 0 ? errno : EIO;
  if (std::ferror(stdout) && g_error == 0) g_error = EIO;
  if (g_error == 0) return code;
  std::fprintf(stderr, "%s: cannot write the standard output: %s\n", tool, std::strerror(g_error));
  // An exit code that already tells a failure is kept: code 2 stays 2, while code 0 becomes
  // `failure`.
  return code != 0 ? code : failure;
}

}  // namespace tools
