// Ctrl-C for a tool that runs statements; see NrdInterrupt.h.
#include "tools/NrdInterrupt.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace nrdtool {

TInterruptWatcher::TInterruptWatcher(std::function<void()> cancel, std::chrono::milliseconds every)
    : cancel_(std::move(cancel)), every_(every) {
  if (::pipe2(fds_, O_CLOEXEC) != 0) {
    fds_[0] = fds_[1] = -1;
    return;  // no watcher: the handler's own cancel is all there is
  }
  // The watcher never takes the signal itself: a Ctrl-C is handled on the thread that runs the
  // statements, so that it comes between two of that thread's steps, never beside them.
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  const bool started = thread_.Start([this] { Watch(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) {
    ::close(fds_[0]);
    ::close(fds_[1]);
    fds_[0] = fds_[1] = -1;  // no thread to be had: the handler's own cancel is all there is
  }
}

TInterruptWatcher::~TInterruptWatcher() {
  try {
    Stop();
  } catch (...) {
  }
}

void TInterruptWatcher::Notify() noexcept {
  if (fds_[1] < 0) return;
  const char c = 1;
  const int saved = errno;  // a handler leaves errno as it found it
  (void)!::write(fds_[1], &c, 1);
  errno = saved;
}

void TInterruptWatcher::Stop() {
  if (thread_.Running() == 0) return;
  stopping_.store(true);
  Notify();  // wakes a watcher still waiting for the first interrupt
  thread_.Join();
  ::close(fds_[0]);
  ::close(fds_[1]);
  fds_[0] = fds_[1] = -1;
  if (!std::current_exception()) thread_.Rethrow();  // a failure being handled already goes first
}

void TInterruptWatcher::Watch() {
  char c;
  while (::read(fds_[0], &c, 1) < 0 && errno == EINTR) {
  }
  while (!stopping_.load()) {
    cancel_();
    std::this_thread::sleep_for(every_);
  }
}

}  // namespace nrdtool
