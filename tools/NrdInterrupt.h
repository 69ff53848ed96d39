// Ctrl-C for a tool that runs statements. A query forgets a cancel made before its statement starts (a
// new statement starts uncancelled), and Ctrl-C may come just then: after the tool has looked at its
// interrupt flag for a command, while the command's text is parsed and prepared. One cancel from the
// signal handler would then be lost and the statement would run on. So the handler only wakes a watcher
// thread, which repeats the cancel until the run ends.
#pragma once

#include "platform/WorkerThreads.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace nrdtool {

class TInterruptWatcher {
 public:
  // cancel is called on the watcher's thread, every `every`, from the first Notify until Stop.
  explicit TInterruptWatcher(std::function<void()> cancel,
                             std::chrono::milliseconds every = std::chrono::milliseconds(10));
  ~TInterruptWatcher();
  TInterruptWatcher(const TInterruptWatcher&) = delete;
  TInterruptWatcher& operator=(const TInterruptWatcher&) = delete;

  // Safe in a signal handler: writes one byte to the watcher's pipe.
  void Notify() noexcept;
  // Ends the watcher and waits for it: cancel is not called after Stop returns. Idempotent. Throws what
  // cancel threw (which ended the watcher), unless called while another failure is being handled.
  void Stop();

 private:
  void Watch();

  std::function<void()> cancel_;
  std::chrono::milliseconds every_;
  int fds_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  platform::TWorkerThreads thread_{"nrd.interrupt"};
};

}  // namespace nrdtool
