// Memory the ".at4" reader's threads are about to fill, made ready ahead of them. A fresh small page
// costs a fault on its first touch, dear on a virtual machine (the host maps it too): the load of a tree
// of a hundred thousand persons took some fifty thousand of them, a third of its time. Memory asked for
// in one call, in large pages where the system gives them, costs a fraction of that.
// Advice only: no byte the reader makes differs, and where the system lacks the calls the memory comes
// page by page as before.
// Thread safety: each call concerns the calling thread's own heap or the caller's list.
#pragma once

#include "app/core/LargeMemory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace at4memory {

// The small blocks (texts, parsed dates) a row of a table makes, as the load of a large tree measures
// them; a guess, rounded up: too little leaves some pages to their faults, too much leaves a step unused.
inline constexpr std::size_t kBytesPerValue = 48;       // a row of Values
inline constexpr std::size_t kBytesPerDateRow = 48;     // a row of Dates as read
inline constexpr std::size_t kBytesPerParsedDate = 320;  // a date parsed
inline constexpr std::size_t kBytesPerPersonRow = 96;   // a row of Persons as read
inline constexpr std::size_t kBytesPerPerson = 320;     // a person filled
inline constexpr std::size_t kBytesPerRoleRow = 96;     // a role row made into families

// Readies a thread's heap for the small blocks of a table's rows as they are read: every kReadyRows rows
// the memory of the next ones, no more than the rows the scan still expects (a table of a few rows
// readies a few rows' memory, not that of kReadyRows).
class RowsReady {
 public:
  static constexpr std::size_t kReadyRows = 4096;
  explicit RowsReady(std::size_t bytesPerRow) : perRow_(bytesPerRow) {}
  // The rows the scan reads in all (a bound).
  void Expect(std::size_t rows) { left_ = rows; }
  void Row() {
    if (read_++ % kReadyRows != 0) return;
    const std::size_t rows = left_ > 0 ? std::min(left_, kReadyRows) : kReadyRows;
    ReadyHeap(rows * perRow_, std::max(left_, rows) * perRow_);
    left_ -= std::min(left_, rows);
  }

 private:
  std::size_t perRow_, left_ = 0, read_ = 0;
};

// Keeps the room a list (or text) filled from its end has beyond its elements present a step ahead of
// them, where its capacity is a bound it may fall well short of (so that making all of it present at
// once could take memory that is never used). Call Before with the size the list is about to reach.
class AheadReady {
 public:
  static constexpr std::size_t kStep = std::size_t(256) << 10;
  template <typename List>
  void Before(const List& list, std::size_t size) {
    using T = typename List::value_type;
    const std::size_t bytes = size * sizeof(T);
    if (bytes <= ready_ && list.data() == data_) return;
    const std::size_t capacity = list.capacity() * sizeof(T);
    if (list.data() != data_) {
      data_ = list.data();
      ready_ = list.size() * sizeof(T);
    }
    const std::size_t to = std::min(capacity, std::max(ready_, bytes) + kStep);
    if (to > ready_) PopulatePages(const_cast<char*>(reinterpret_cast<const char*>(data_)) + ready_, to - ready_);
    ready_ = to;
  }

 private:
  const void* data_ = nullptr;
  std::size_t ready_ = 0;  // bytes from data_ made present (or written)
};

}  // namespace at4memory
