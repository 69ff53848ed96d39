// What bounds the statement running on this thread: a cancel flag that another thread (or a signal
// handler) raises, and a budget of bytes for its temporary results. The SQL processor installs the
// bounds of its query for the time of a run (TNRDStatementBoundsScope); the loops of the operators
// and of the data statements ask them row by row. Without a scope nothing is bounded.
// Throws ENRDException 20341 "Statement cancelled" and 20340 "Temporary result exceeds its size
// limit (Limit = %d bytes)". Thread safety: the bounds are the calling thread's own; only the cancel
// flag is shared (read with relaxed order).
#pragma once

#include <atomic>
#include <cstdint>

namespace nrd::sql {

struct TNRDStatementBounds {
  const std::atomic<bool>* Cancel = nullptr;
  std::int64_t TempResultLimit = 0;  // 0: no limit
  std::int64_t TempResultBytes = 0;  // counted so far in this run
};

class TNRDStatementBoundsScope {
 public:
  explicit TNRDStatementBoundsScope(const std::atomic<bool>* cancel, std::int64_t tempResultLimit);
  ~TNRDStatementBoundsScope();
  TNRDStatementBoundsScope(const TNRDStatementBoundsScope&) = delete;
  TNRDStatementBoundsScope& operator=(const TNRDStatementBoundsScope&) = delete;

 private:
  TNRDStatementBounds FBounds;
  TNRDStatementBounds* FOuter;
};

// Raises 20341 when the running statement was cancelled.
void CheckStatementCancelled();
// Counts `bytes` more of temporary results (and checks the cancel flag); raises 20340 past the limit.
void CountTemporaryBytes(std::int64_t bytes);

}  // namespace nrd::sql
