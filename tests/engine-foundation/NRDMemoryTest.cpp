#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>
#include <fstream>
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "tests/engine-foundation/EngineTestUtil.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"

using nrd::ENRDException;
using nrd::TNRDMemoryManager;

namespace {

using enginetest::ExpectNRD;

// A block whose header is damaged is refused by the size query, realloc and free alike, and stays
// registered as the one live block of `size` bytes.
void ExpectDamagedBlockRefused(TNRDMemoryManager& mm, void* p, std::int64_t size) {
  ExpectNRD([&] { mm.GetMemoryBufferSize(p); }, 30005, "Invalid pointer");
  ExpectNRD([&] { mm.ReallocMem(p, 64, true); }, 30014, "Invalid pointer");
  void* q = p;
  ExpectNRD([&] { mm.FreeAndNillMem(q); }, 30001, "Invalid pointer");
  EXPECT_EQ(q, p);
  EXPECT_EQ(mm.LiveBlockCount(), 1u);
  EXPECT_EQ(mm.TotalMemAllocated(), size);
}

}  // namespace

TEST(NRDMemory, GetMemRecordsSizeAndCountsTotal) {
  TNRDMemoryManager mm;
  void* a = mm.GetMem(10);
  void* b = mm.AllocMem(33);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(mm.GetMemoryBufferSize(a), 10);
  EXPECT_EQ(mm.GetMemoryBufferSize(b), 33);
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(static_cast<unsigned char*>(b)[i], 0);
  EXPECT_EQ(mm.TotalMemAllocated(), 43);
  EXPECT_EQ(mm.LiveBlockCount(), 2u);
  mm.FreeAndNillMem(a);
  EXPECT_EQ(a, nullptr);
  mm.FreeMem(b);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.LiveBlockCount(), 0u);
}

TEST(NRDMemory, RefusedSizesRaiseAndChangeNoCounter) {
  TNRDMemoryManager mm;
  ExpectNRD([&] { mm.GetMem(0); }, 30286, "Cannot allocate 0 bytes");
  ExpectNRD([&] { mm.GetMem(-1); }, 30015, "GetMem error: Out of memory");
  ExpectNRD([&] { mm.AllocMem(std::int64_t{1} << 31); }, 30015, "GetMem error");
  ExpectNRD([&] { mm.GetMem(std::int64_t{1} << 40); }, 30015, "GetMem error");
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.LiveBlockCount(), 0u);
}

TEST(NRDMemory, LimitIsEnforced) {
  TNRDMemoryManager mm(1000);
  void* a = mm.GetMem(600);
  ExpectNRD([&] { mm.GetMem(500); }, 30004, "Memory limit exceeded (Limit = 1000 bytes)");
  void* b = mm.GetMem(400);
  EXPECT_EQ(mm.TotalMemAllocated(), 1000);
  EXPECT_EQ(mm.GetFreeMemorySize() <= 1000, true);
  mm.FreeMem(a);
  mm.FreeMem(b);
}

#if defined(__linux__)
// Under an address-space limit the free memory is at most the room left below it, whatever the machine
// has: a cache sized from the machine's memory would fail to allocate long before it is full.
TEST(NRDMemory, FreeMemoryStaysUnderTheAddressSpaceLimit) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0;
  ASSERT_TRUE(statm >> pages);
  const std::int64_t used = pages * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::int64_t kRoom = std::int64_t{1} << 30;  // far more than the call below needs
  rlimit limit = old;
  limit.rlim_cur = static_cast<rlim_t>(used + kRoom);
  if (old.rlim_max != RLIM_INFINITY && limit.rlim_cur > old.rlim_max) GTEST_SKIP() << "the hard limit leaves no room to test";
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
  std::int64_t free = 0;
  {
    TNRDMemoryManager mm;  // a new one: the figure is read afresh
    free = mm.GetFreeMemorySize();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &old), 0);
  EXPECT_LE(free, kRoom);
  EXPECT_GT(free, 0);
}
#endif

TEST(NRDMemory, OverrunIsDetectedAfterFreeing) {
  TNRDMemoryManager mm;
  void* p = mm.GetMem(8);
  static_cast<unsigned char*>(p)[8] = 0;  // one byte past the user data, inside the tail signature
  ExpectNRD([&] { mm.FreeAndNillMem(p); }, 30137, "Memory overrun detected");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.LiveBlockCount(), 0u);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

// A large block given back is handed out again for a request of about its size: the reused block
// is stamped for its new size, so that an overrun of the new size is found, AllocMem clears it, its
// size is the new one, and the accounting counts it once.
TEST(NRDMemory, ALargeBlockGivenBackServesTheNextRequestAsANewOne) {
  TNRDMemoryManager mm;
  constexpr std::int64_t kBig = 1 << 20;
  void* first = mm.GetMem(kBig);
  std::memset(first, 0xA5, kBig);
  mm.FreeMem(first);
  for (const std::int64_t size : {kBig, kBig - 1000, kBig * 3 / 5}) {
    SCOPED_TRACE(size);
    void* p = mm.AllocMem(size);
    auto* bytes = static_cast<unsigned char*>(p);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[size - 1], 0);
    EXPECT_EQ(mm.GetMemoryBufferSize(p), size);
    EXPECT_EQ(mm.TotalMemAllocated(), size);
    bytes[size] = 0;  // one byte past the new size, inside its tail signature
    ExpectNRD([&] { mm.FreeAndNillMem(p); }, 30137, "Memory overrun detected");
    EXPECT_EQ(mm.LiveBlockCount(), 0u);
  }
  // Two at once: a kept block is handed out once.
  void* a = mm.GetMem(kBig);
  void* b = mm.GetMem(kBig);
  EXPECT_NE(a, b);
  std::memset(a, 1, kBig);
  std::memset(b, 2, kBig);
  EXPECT_EQ(static_cast<unsigned char*>(a)[kBig - 1], 1);
  mm.FreeMem(a);
  mm.FreeMem(b);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(NRDMemory, ForeignPointersAndDoubleFreesAreRefused) {
  TNRDMemoryManager mm;
  int local = 0;
  void* foreign = &local;
  ExpectNRD([&] { mm.FreeAndNillMem(foreign); }, 30001, "Invalid pointer");
  EXPECT_EQ(foreign, &local);
  void* nil = nullptr;
  ExpectNRD([&] { mm.FreeAndNillMem(nil); }, 30001, "Invalid pointer");
  ExpectNRD([&] { mm.ReallocMem(nil, 10, false); }, 30014, "Invalid pointer");
  ExpectNRD([&] { mm.GetMemoryBufferSize(&local); }, 30005, "Invalid pointer");

  void* p = mm.GetMem(4);
  void* copy = p;
  mm.FreeMem(p);
  ExpectNRD([&] { mm.FreeMem(copy); }, 30001, "Invalid pointer");
  // A block of another manager is foreign too.
  TNRDMemoryManager other;
  void* q = other.GetMem(4);
  ExpectNRD([&] { mm.FreeMem(q); }, 30001);
  other.FreeMem(q);
}

TEST(NRDMemory, BrokenHeadSignatureIsInvalidPointer) {
  TNRDMemoryManager mm;
  void* p = mm.GetMem(4);
  auto* bytes = static_cast<unsigned char*>(p);
  bytes[-1] ^= 0xFF;
  ExpectNRD([&] { mm.ReallocMem(p, 8, false); }, 30014, "Invalid pointer");
  ExpectNRD([&] { mm.FreeMem(p); }, 30001, "Invalid pointer");
  bytes[-1] ^= 0xFF;
  mm.FreeMem(p);
}

TEST(NRDMemory, ReallocKeepsPrefixAndClearsTail) {
  TNRDMemoryManager mm;
  void* p = mm.GetMem(10);
  std::memset(p, 0x5A, 10);
  mm.ReallocMem(p, 20, true);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<unsigned char*>(p)[i], 0x5A);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(static_cast<unsigned char*>(p)[i], 0);
  mm.ReallocMemAndClearTail(p, 4);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<unsigned char*>(p)[i], 0x5A);
  EXPECT_EQ(mm.TotalMemAllocated(), 4);
  ExpectNRD([&] { mm.ReallocMem(p, 0, false); }, 30014, "Cannot allocate 0 bytes");
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 4);  // a failed resize keeps the old block
  mm.FreeMem(p);
}

TEST(NRDMemory, ConcurrentUseKeepsTheTotal) {
  TNRDMemoryManager mm;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&mm] {
      for (int i = 1; i <= 500; ++i) {
        void* p = mm.GetMem(i);
        mm.ReallocMem(p, i + 7, true);
        mm.FreeMem(p);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.LiveBlockCount(), 0u);
}

TEST(NRDMemory, SafeMoveHandlesOverlapBothWays) {
  for (int shift : {-5, -3, -1, 1, 2, 3, 7}) {
    std::vector<unsigned char> buf(32), expect(32);
    for (int i = 0; i < 32; ++i) buf[i] = expect[i] = static_cast<unsigned char>(i);
    const int from = 10, count = 12;
    std::memmove(expect.data() + from + shift, expect.data() + from, count);
    nrd::SafeMove(buf.data() + from, buf.data() + from + shift, count);
    EXPECT_EQ(buf, expect) << "shift " << shift;
  }
}

TEST(NRDMemory, OwningHandleFreesItsBlock) {
  std::size_t before = nrd::GlobalMemoryManager().LiveBlockCount();
  {
    nrd::TNRDMemoryPtr p = nrd::NRDAllocMem(64);
    EXPECT_EQ(nrd::GlobalMemoryManager().LiveBlockCount(), before + 1);
  }
  EXPECT_EQ(nrd::GlobalMemoryManager().LiveBlockCount(), before);
}

TEST(NRDMemory, RegistryFollowsManyBlocksInAnyOrder) {
  TNRDMemoryManager mm;
  std::vector<void*> live;
  std::vector<void*> freed;
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 20000; ++round) {
    if (live.empty() || next() % 3 != 0) {
      live.push_back(mm.GetMem(1 + next() % 64));
    } else {
      std::size_t i = next() % live.size();
      freed.push_back(live[i]);
      mm.FreeMem(live[i]);
      live[i] = live.back();
      live.pop_back();
    }
  }
  EXPECT_EQ(mm.LiveBlockCount(), live.size());
  for (void* p : live) ASSERT_TRUE(mm.IsLiveBlock(p));
  std::size_t stillFreed = 0;
  for (void* p : freed) stillFreed += !mm.IsLiveBlock(p);
  EXPECT_GT(stillFreed, 0u);  // addresses may be reused by later blocks, the rest must be gone
  for (void* p : live) mm.FreeMem(p);
  EXPECT_EQ(mm.LiveBlockCount(), 0u);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(NRDMemory, DamagedSizeInAHeaderIsRefusedBeforeAnyRead) {
  // A header whose size was overwritten must not steer the tail check, the copy of a realloc or
  // the size query outside the block: the registry's size is the trusted one.
  TNRDMemoryManager mm;
  void* p = mm.AllocMem(32);
  auto* size = static_cast<unsigned char*>(p) - 16;
  const unsigned char saved[4] = {size[0], size[1], size[2], size[3]};
  const std::int32_t damaged[] = {1 << 30, 33, 31, -5, 0};
  for (std::int32_t d : damaged) {
    std::memcpy(size, &d, 4);
    ExpectDamagedBlockRefused(mm, p, 32);
  }
  std::memcpy(size, saved, 4);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 32);
  mm.ReallocMem(p, 40, true);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 40);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(NRDMemory, DamagedMethodInAHeaderIsRefusedAndTheBlockStaysLive) {
  // A method byte no allocation wrote would decide how the block is released: the block is refused
  // like any damaged header, stays registered and is freed once the header is whole again. So for
  // a heap block (method 0) and a page-pool block (method 1) alike.
  TNRDMemoryManager mm;
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "page pool" : "heap");
    void* p = pooled ? mm.AllocPageMem(24) : mm.AllocMem(24);
    auto* method = static_cast<unsigned char*>(p) - 12;
    const unsigned char written = *method;
    EXPECT_EQ(written, pooled ? 1 : 0);
    for (unsigned char d : {0, 1, 2, 0x80, 0xFF}) {
      if (d == written) continue;
      *method = d;
      ExpectDamagedBlockRefused(mm, p, 24);
    }
    *method = written;
    mm.FreeAndNillMem(p);
    EXPECT_EQ(mm.LiveBlockCount(), 0u);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
  }
}

TEST(NRDMemory, PagePoolReusesFreedBlocksOfTheirSizeAndKeepsOneRegionWhenEmpty) {
  TNRDMemoryManager mm;
  constexpr std::int64_t kRegion = std::int64_t{2} << 20;
  // Enough 4 KB pages to need several regions.
  std::vector<void*> pages;
  for (int i = 0; i < 1200; ++i) {
    pages.push_back(mm.AllocPageMem(4096));
    auto* bytes = static_cast<unsigned char*>(pages.back());
    for (int k = 0; k < 4096; k += 512) ASSERT_EQ(bytes[k], 0) << i;
    std::memset(bytes, 0xA5, 4096);
  }
  const std::int64_t held = mm.PagePoolBytes();
  EXPECT_GE(held, 3 * kRegion);
  EXPECT_EQ(mm.TotalMemAllocated(), 1200 * 4096);
  // Freed blocks serve later blocks of the same size class, whatever order they were freed in: the
  // pool does not grow, and the blocks handed out are the freed ones, zeroed again.
  std::vector<void*> freed(pages.begin() + 100, pages.begin() + 400);
  for (void* p : freed) mm.FreeMem(p);
  pages.erase(pages.begin() + 100, pages.begin() + 400);
  for (int i = 0; i < 300; ++i) {
    // 4096 and 4120 bytes fall in one class with the block's guard bytes.
    void* p = i % 2 == 0 ? mm.AllocPageMem(4096) : mm.GetPageMem(4120);
    EXPECT_NE(std::find(freed.begin(), freed.end(), p), freed.end()) << i;
    if (i % 2 == 0) {
      EXPECT_EQ(static_cast<unsigned char*>(p)[100], 0);
    }
    pages.push_back(p);
  }
  EXPECT_EQ(mm.PagePoolBytes(), held);
  // A resized page block stays in the pool; a block too large for it comes from the heap.
  mm.ReallocMem(pages[0], 8000, true);
  EXPECT_EQ(static_cast<unsigned char*>(pages[0])[4095], 0xA5);
  EXPECT_EQ(static_cast<unsigned char*>(pages[0])[4096], 0);
  EXPECT_EQ(static_cast<unsigned char*>(pages[0])[-12], 1);
  void* big = mm.AllocPageMem(std::int64_t{1} << 20);
  EXPECT_EQ(static_cast<unsigned char*>(big)[-12], 0);
  mm.FreeMem(big);
  // An overrun of a pool block is found as for any block.
  void* spoilt = mm.AllocPageMem(100);
  static_cast<unsigned char*>(spoilt)[100] = 0;
  ExpectNRD([&] { mm.FreeMem(spoilt); }, 30137, "Memory overrun detected");
  // With the last block gone the pool gives back every region but one.
  for (void* p : pages) mm.FreeMem(p);
  EXPECT_EQ(mm.LiveBlockCount(), 0u);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.PagePoolBytes(), kRegion);
  void* again = mm.AllocPageMem(4096);
  EXPECT_EQ(mm.PagePoolBytes(), kRegion);
  mm.FreeMem(again);
}

TEST(NRDMemory, PageAllocatorHoldsContainerBytesInThePool) {
  TNRDMemoryManager& mm = nrd::GlobalMemoryManager();
  const std::size_t live = mm.LiveBlockCount();
  {
    std::vector<std::uint8_t, nrd::TNRDPageAllocator<std::uint8_t>> bytes(5000, 7);
    EXPECT_EQ(mm.LiveBlockCount(), live + 1);
    EXPECT_EQ(bytes.data()[-12], 1);
    bytes.resize(9000, 8);
    EXPECT_EQ(bytes[4999], 7);
    EXPECT_EQ(bytes[8999], 8);
  }
  EXPECT_EQ(mm.LiveBlockCount(), live);
}

TEST(NRDMemory, PageBytesLiveInThePoolAndKeepTheirContentAcrossResizeAndMove) {
  TNRDMemoryManager& mm = nrd::GlobalMemoryManager();
  const std::size_t live = mm.LiveBlockCount();
  {
    const std::vector<std::uint8_t> source{1, 2, 3, 4, 5};
    nrd::TNRDPageBytes copy(source.data(), source.data() + source.size());
    nrd::TNRDPageBytes zeros(3000);
    EXPECT_EQ(mm.LiveBlockCount(), live + 2);
    EXPECT_EQ(copy.data()[-12], 1);  // the page pool's method
    EXPECT_EQ(std::vector<std::uint8_t>(copy.begin(), copy.end()), source);
    EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0), 3000);
    copy.resize(2);
    copy.resize(4);  // the bytes given up and taken again read as zero
    EXPECT_EQ(std::vector<std::uint8_t>(copy.begin(), copy.end()), (std::vector<std::uint8_t>{1, 2, 0, 0}));
    copy.resize(6000);
    EXPECT_EQ(copy.size(), 6000u);
    EXPECT_EQ(copy[1], 2);
    EXPECT_EQ(std::count(copy.begin() + 2, copy.end(), 0), 5998);
    zeros = std::move(copy);
    EXPECT_EQ(mm.LiveBlockCount(), live + 1);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(zeros.size(), 6000u);
    EXPECT_EQ(zeros[0], 1);
    nrd::TNRDPageBytes none(source.data(), source.data());
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(mm.LiveBlockCount(), live + 1);
  }
  EXPECT_EQ(mm.LiveBlockCount(), live);
}
