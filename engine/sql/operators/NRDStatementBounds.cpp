/*
 * Holds the current thread's statement bounds: each scope installs its own bounds and restores the
 * outer ones when destroyed, so scopes must end in reverse order of creation. Cancellation checks
 * and temporary-byte counting use the innermost bounds and do nothing outside any scope.
 */
#include "engine/sql/operators/NRDStatementBounds.h"

#include "engine/foundation/NRDExcept.h"

namespace nrd::sql {

namespace {

thread_local TNRDStatementBounds* tBounds = nullptr;

}  // namespace

TNRDStatementBoundsScope::TNRDStatementBoundsScope(const std::atomic<bool>* cancel, std::int64_t tempResultLimit)
    : FOuter(tBounds) {
  FBounds.Cancel = cancel;
  FBounds.TempResultLimit = tempResultLimit;
  tBounds = &FBounds;
}

TNRDStatementBoundsScope::~TNRDStatementBoundsScope() { tBounds = FOuter; }

void CheckStatementCancelled() {
  const TNRDStatementBounds* b = tBounds;
  if (b != nullptr && b->Cancel != nullptr && b->Cancel->load(std::memory_order_relaxed))
    throw ENRDException(20341, "Statement cancelled");
}

void CountTemporaryBytes(std::int64_t bytes) {
  TNRDStatementBounds* b = tBounds;
  if (b == nullptr) return;
  CheckStatementCancelled();
  b->TempResultBytes += bytes;
  // A limit of zero or less means no limit.
  if (b->TempResultLimit > 0 && b->TempResultBytes > b->TempResultLimit)
    throw ENRDException(20340, "Temporary result exceeds its size limit (Limit = %d bytes)", {b->TempResultLimit});
}

}  // namespace nrd::sql
