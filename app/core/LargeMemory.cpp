// Large-page advice for the model's large arrays; pages given back.
#include "app/core/LargeMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif


void AdviseLargePages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // A stretch smaller than a large page gains nothing from the advice.
  constexpr auto kLarge = std::uintptr_t(kLargePageBytes);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = (at + kLarge - 1) / kLarge * kLarge;
  const std::uintptr_t end = (at + bytes) / kLarge * kLarge;
  // A hint only: when the system refuses (no large pages, memory not advisable), nothing changes.
  if (begin < end) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p, (void)bytes;
#endif
}

std::size_t SmallPageBytes() {
#if defined(__linux__)
  static const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
  return page;
#else
  return 4096;
#endif
}

void PopulatePages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const std::uintptr_t page = SmallPageBytes();
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = (at + page - 1) / page * page, end = (at + bytes) / page * page;
  if (begin < end) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p, (void)bytes;
#endif
}

std::size_t GiveBackPages(const void* base, std::size_t from, std::size_t to, std::size_t pageSize) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  const auto page = std::uintptr_t(pageSize);
  const auto at = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t b = (at + from + page - 1) / page * page;
  const std::uintptr_t e = (at + to) / page * page;
  if (b >= e) return from;
  ::madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
  return std::size_t(e - at);
#else
  (void)base, (void)to, (void)pageSize;
  return from;
#endif
}

void ReadyHeapNow(std::size_t bytes) {
  // The steps below ready the C library's own heap. Under the address checker malloc is the checker's,
  // which serves each large block as a mapping of its own: the steps would only make and drop them.
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_POPULATE_WRITE) && !defined(__SANITIZE_ADDRESS__)
  for (int round = 0; round < 3; ++round) {
    void* p = std::malloc(bytes);
    if (!p) return;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    if (round == 1) {
      // The block ends where a large page ends, when it holds one: the next step, which starts about
      // there, then fills whole large pages too. (A larger block could be served apart.)
      constexpr auto kLarge = std::uintptr_t(kLargePageBytes);
      const std::uintptr_t end = (at + bytes) / kLarge * kLarge;
      if (end > at + kLarge) bytes = std::size_t(end - at);
    } else if (round == 2) {
      AdviseLargePages(p, bytes);
      PopulatePages(p, bytes);
    }
    std::free(p);
  }
#else
  (void)bytes;
#endif
}

void ReadyHeap(std::size_t bytes, std::size_t expected) {
  thread_local std::size_t ahead = 0;  // readied and not yet told taken (a guess: other work may take it)
  if (bytes <= ahead) {
    ahead -= bytes;
    return;
  }
  bytes -= ahead;
  ahead = 0;
  const std::size_t step = std::min(std::max(expected, bytes), kReadyStep);
  while (bytes > 0) {
    const std::size_t now = std::max(step, std::min(bytes, kReadyStep));
    ReadyHeapNow(now);
    const std::size_t taken = std::min(bytes, now);
    ahead = now - taken;
    bytes -= taken;
  }
}
