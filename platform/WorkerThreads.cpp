// The threads of one step of work; see WorkerThreads.h.
#include "platform/WorkerThreads.h"

#include <system_error>

namespace platform {

namespace {

// Each seam is read atomically at every use, so SetWorkerSeams from any thread takes effect for
// the next start or run; null means no seam runs.
std::atomic<TWorkerSeam> gBeforeStart{nullptr};
std::atomic<TWorkerSeam> gInWork{nullptr};

}  // namespace

void SetWorkerSeams(TWorkerSeam beforeStart, TWorkerSeam inWork) {
  gBeforeStart.store(beforeStart);
  gInWork.store(inWork);
}

void WorkerSeam(const char* site) {
  if (const TWorkerSeam seam = gInWork.load()) seam(site);
}

TWorkerThreads::TWorkerThreads(const char* site, std::function<void()> onFailure)
    : site_(site), onFailure_(std::move(onFailure)) {}

TWorkerThreads::~TWorkerThreads() { Join(); }

// Returns false when the thread cannot start or memory runs out; an exception of any other type
// from the start seam leaves this call.
bool TWorkerThreads::StartThread(std::function<void()> work) {
  try {
    if (const TWorkerSeam seam = gBeforeStart.load()) seam(site_);
    threads_.reserve(threads_.size() + 1);  // so that the thread, once started, is surely kept
    threads_.emplace_back([this, work = std::move(work)] { Run(work, true); });
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void TWorkerThreads::RunHere(const std::function<void()>& work) noexcept { Run(work, false); }

// Any exception from work is kept in failure_ before onFailure_ runs, and anything onFailure_
// throws is swallowed so noexcept holds; RunHere passes false, so only started threads reach the
// in-work seam.
void TWorkerThreads::Run(const std::function<void()>& work, bool seam) noexcept {
  try {
    if (seam) WorkerSeam(site_);
    work();
  } catch (...) {
    failure_.Keep();
    if (onFailure_) {
      try {
        onFailure_();
      } catch (...) {
      }
    }
  }
}

// Clearing after the joins lets StartThread be used again on this object.
void TWorkerThreads::Join() noexcept {
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace platform
