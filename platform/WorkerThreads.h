// The threads of one step of work, each joined before the step returns. An exception that left a
// thread's function would end the program (std::terminate), the user's window with it; so every worker
// thread of the program is started here, and runs its work inside a catch: the first failure of a step's
// threads is kept and thrown on the calling thread once they are joined (JoinAndRethrow), where the
// step's own error path turns it into a message (a reader's message, the window's error, "not enough
// memory" for a std::bad_alloc). onFailure, when given, tells the other threads to stop (a flag, a
// condition to notify) on the failing thread; it must not throw. A thread the system does not give
// (std::system_error, or no memory for it) is no failure: Start returns false and the caller does that
// work itself.
// The seams let a test make a step's thread start fail, or its work throw on the worker thread, by the
// step's site name. Plain C++: every floor may use it.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// The first failure of a step's threads.
class TWorkerFailure {
 public:
  // In a catch block: keeps the exception being handled when it is the first.
  void Keep() noexcept { Keep(std::current_exception()); }
  void Keep(std::exception_ptr failure) noexcept {
    const std::lock_guard<std::mutex> g(lock_);
    if (!failure_) failure_ = std::move(failure);
    failed_.store(true);
  }
  bool Failed() const noexcept { return failed_.load(); }
  // Throws the failure kept, if any.
  void Rethrow() const {
    std::exception_ptr failure;
    {
      const std::lock_guard<std::mutex> g(lock_);
      failure = failure_;
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  mutable std::mutex lock_;
  std::exception_ptr failure_;
  std::atomic<bool> failed_{false};
};

class TWorkerThreads {
 public:
  // site: the step's name for the test seams (a literal).
  explicit TWorkerThreads(const char* site, std::function<void()> onFailure = {});
  // Joins what is still running (a caller that failed has told its threads to stop first).
  ~TWorkerThreads();
  TWorkerThreads(const TWorkerThreads&) = delete;
  TWorkerThreads& operator=(const TWorkerThreads&) = delete;

  // Runs work on a thread of its own; false when no thread is to be had (work is not run).
  template <class F>
  bool Start(F&& work) {
    try {
      return StartThread(std::function<void()>(std::forward<F>(work)));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Runs work here, on the calling thread, as a worker would: what it throws is kept, not thrown.
  void RunHere(const std::function<void()>& work) noexcept;
  void Join() noexcept;
  // Joins, then throws the first failure, if any.
  void JoinAndRethrow() {
    Join();
    failure_.Rethrow();
  }
  bool Failed() const noexcept { return failure_.Failed(); }
  void Rethrow() const { failure_.Rethrow(); }
  // Threads started and not yet joined.
  std::size_t Running() const noexcept { return threads_.size(); }

 private:
  bool StartThread(std::function<void()> work);
  void Run(const std::function<void()>& work, bool seam) noexcept;

  const char* site_;
  std::function<void()> onFailure_;
  TWorkerFailure failure_;
  std::vector<std::thread> threads_;
};

// Test seams, called with the step's site name. beforeStart: on the calling thread before a thread is
// started; it may throw std::system_error to stand for a thread the system does not give. inWork: on a
// worker thread before its work (and wherever a step calls WorkerSeam); it may throw what the work could.
// Null: none.
using TWorkerSeam = void (*)(const char* site);
void SetWorkerSeams(TWorkerSeam beforeStart, TWorkerSeam inWork);
// Calls the inWork seam, if any, for the site: a step calls it where its work may fail halfway (a strip
// taken and not yet given back).
void WorkerSeam(const char* site);

}  // namespace platform
