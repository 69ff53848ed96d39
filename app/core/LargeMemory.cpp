// Large-page advice for the model's large arrays.
#include "app/core/LargeMemory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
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

