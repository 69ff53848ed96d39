// The engine's guarded-block allocator.
#include "engine/foundation/NRDMemory.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>

#include "engine/foundation/NRDByteOrder.h"
#include "engine/foundation/NRDExcept.h"

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define NRD_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define NRD_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define NRD_POISON(p, n) ((void)(p), (void)(n))
#define NRD_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace nrd {

namespace {

constexpr std::uint32_t kHeadSignature = 0xACCACCACu;
constexpr std::uint32_t kTailSignature = 0xACCEACCEu;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kTailSize = 4;
constexpr std::int64_t kMaxBlockSize = std::numeric_limits<std::int32_t>::max();
// Allocation methods by the block's total size: the first row whose maximum is at least the total.
struct MethodRow {
  std::int64_t maxTotalSize;
  std::uint8_t method;
};
constexpr MethodRow kMethodTable[] = {{2147483647LL + static_cast<std::int64_t>(kHeaderSize + kTailSize), 0}};

void PutU32(std::uint8_t* p, std::uint32_t v) { PutLE32(p, v); }
std::uint32_t GetU32(const std::uint8_t* p) { return GetLE32(p); }

std::int64_t HeaderSize(const void* user) {
  return static_cast<std::int32_t>(GetU32(static_cast<const std::uint8_t*>(user) - 16));
}
std::uint8_t HeaderMethod(const void* user) { return static_cast<const std::uint8_t*>(user)[-12]; }
std::uint32_t HeadSignature(const void* user) { return GetU32(static_cast<const std::uint8_t*>(user) - 4); }

}  // namespace

// ----- PointerSet ----------------------------------------------------------------------------------
namespace {
constexpr std::uintptr_t kEmpty = 0;
constexpr std::uintptr_t kErased = 1;
std::size_t HashPointer(std::uintptr_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdULL;
  v ^= v >> 33;
  return static_cast<std::size_t>(v);
}
}  // namespace

std::size_t TNRDMemoryManager::PointerSet::Slot(const void* p) const {
  // The slot holding p, or the empty slot that ends its probe run.
  const auto key = reinterpret_cast<std::uintptr_t>(p);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = HashPointer(key) & mask;
  while (slots_[i] != kEmpty && slots_[i] != key) i = (i + 1) & mask;
  return i;
}

bool TNRDMemoryManager::PointerSet::Contains(const void* p) const { return SizeOf(p) >= 0; }

std::int64_t TNRDMemoryManager::PointerSet::SizeOf(const void* p) const {
  if (slots_.empty() || p == nullptr) return -1;
  const std::size_t i = Slot(p);
  return slots_[i] == reinterpret_cast<std::uintptr_t>(p) ? sizes_[i] >> 8 : -1;
}

std::uint8_t TNRDMemoryManager::PointerSet::MethodOf(const void* p) const {
  if (slots_.empty() || p == nullptr) return 0;
  const std::size_t i = Slot(p);
  return slots_[i] == reinterpret_cast<std::uintptr_t>(p) ? static_cast<std::uint8_t>(sizes_[i] & 0xFF) : 0;
}

void TNRDMemoryManager::PointerSet::Grow() {
  std::vector<std::uintptr_t> old;
  std::vector<std::int64_t> oldSizes;
  old.swap(slots_);
  oldSizes.swap(sizes_);
  // Double when mostly live, else rebuild at the same size to drop the erased marks.
  std::size_t capacity = old.empty() ? 64 : (count_ * 2 >= old.size() / 2 ? old.size() * 2 : old.size());
  slots_.assign(capacity, kEmpty);
  sizes_.assign(capacity, 0);
  used_ = count_;
  const std::size_t mask = capacity - 1;
  for (std::size_t k = 0; k < old.size(); ++k) {
    const std::uintptr_t v = old[k];
    if (v == kEmpty || v == kErased) continue;
    std::size_t i = HashPointer(v) & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = v;
    sizes_[i] = oldSizes[k];
  }
}

void TNRDMemoryManager::PointerSet::Insert(const void* p, std::int64_t size, std::uint8_t method) {
  const std::int64_t record = size * 256 + method;
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  const auto key = reinterpret_cast<std::uintptr_t>(p);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = HashPointer(key) & mask;
  std::size_t firstErased = slots_.size();
  while (slots_[i] != kEmpty) {
    if (slots_[i] == key) {
      sizes_[i] = record;
      return;
    }
    if (slots_[i] == kErased && firstErased == slots_.size()) firstErased = i;
    i = (i + 1) & mask;
  }
  if (firstErased != slots_.size()) {
    i = firstErased;
  } else {
    ++used_;
  }
  slots_[i] = key;
  sizes_[i] = record;
  ++count_;
}

void TNRDMemoryManager::PointerSet::Erase(const void* p) {
  if (slots_.empty()) return;
  std::size_t i = Slot(p);
  if (slots_[i] != reinterpret_cast<std::uintptr_t>(p)) return;
  slots_[i] = kErased;
  --count_;
}

// ----- large blocks kept for reuse --------------------------------------------------------------------

namespace {

// Large blocks given back are kept for the next request of about their size instead of going back to
// the system at once. A value of megabytes passes through a few buffers of its size on its way (read
// from its pages, streamed, written to its new place); memory the system hands out anew is mapped and
// cleared page by page, which for a copy of many such values cost several times the copying itself.
// At most kKeptBlocks blocks of kKeptBytes in all are kept; a request takes the smallest kept block
// that holds it and is at most twice its size.
class KeptLargeBlocks {
 public:
  static constexpr std::size_t kMinBlock = 256 * 1024;
  static constexpr std::size_t kKeptBlocks = 8;
  static constexpr std::size_t kKeptBytes = 64 << 20;

  std::uint8_t* Take(std::size_t bytes) {
    if (bytes < kMinBlock) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t best = kKeptBlocks;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t cap = blocks_[i].Capacity;
      if (cap >= bytes && cap / 2 <= bytes && (best == kKeptBlocks || cap < blocks_[best].Capacity)) best = i;
    }
    if (best == kKeptBlocks) return nullptr;
    std::uint8_t* block = blocks_[best].Block;
    kept_ -= blocks_[best].Capacity;
    NRD_UNPOISON(block, blocks_[best].Capacity);
    blocks_[best] = blocks_[--count_];
    return block;
  }

  // False when the block is not kept: the caller gives it back to the system.
  bool Keep(std::uint8_t* block) {
#if defined(__linux__)
    const std::size_t cap = ::malloc_usable_size(block);
    if (cap < kMinBlock) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == kKeptBlocks || kept_ + cap > kKeptBytes) return false;
    blocks_[count_++] = {block, cap};
    kept_ += cap;
    NRD_POISON(block, cap);  // a pointer left into a kept block is still caught in the checked build
    return true;
#else
    (void)block;
    return false;
#endif
  }

 private:
  struct Kept {
    std::uint8_t* Block;
    std::size_t Capacity;
  };
  std::mutex mutex_;
  Kept blocks_[kKeptBlocks] = {};
  std::size_t count_ = 0;
  std::size_t kept_ = 0;
};

// Never destroyed: blocks are given back by static objects' destructors up to the process's end.
KeptLargeBlocks& KeptBlocks() {
  static KeptLargeBlocks* kept = new KeptLargeBlocks;
  return *kept;
}

}  // namespace

// ----- PagePool ------------------------------------------------------------------------------------

namespace {

// A region of `bytes` aligned to `bytes` (a power of two), so that the system may back it with one huge
// page. On Linux it is mapped directly: twice the size is mapped and the unaligned ends given back, so
// the region costs its own size of address space. The heap's aligned allocation of a block this large
// maps it with its alignment added and keeps all of that: twice the address space per region, which
// under an address-space limit (RLIMIT_AS) is the difference between a big transaction's commit
// fitting and failing.
void* MapRegion(std::size_t bytes) {
#if defined(__linux__)
  void* raw = ::mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + bytes - 1) & ~(std::uintptr_t{bytes} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t tail = start + 2 * bytes - (aligned + bytes);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  return reinterpret_cast<void*>(aligned);
#else
  return std::aligned_alloc(bytes, bytes);
#endif
}

void UnmapRegion(void* region, std::size_t bytes) {
#if defined(__linux__)
  ::munmap(region, bytes);
#else
  (void)bytes;
  std::free(region);
#endif
}

}  // namespace

TNRDMemoryManager::PagePool::~PagePool() {
  for (void* region : regions_) {
    NRD_UNPOISON(region, kRegion);
    UnmapRegion(region, kRegion);
  }
}

void* TNRDMemoryManager::PagePool::Take(std::size_t bytes) {
  const std::size_t cls = bytes / kGranule;
  if (cls < free_.size() && free_[cls] != nullptr) {
    void* block = free_[cls];
    NRD_UNPOISON(block, bytes);
    std::memcpy(&free_[cls], block, sizeof(void*));
    ++live_;
    return block;
  }
  if (left_ < bytes) {
    regions_.reserve(regions_.size() + 1);
    void* region = MapRegion(kRegion);
    if (region == nullptr) return nullptr;
#if defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
    // One fault maps the whole region where the system gives huge pages on request; without them
    // the region is faulted in page by page as before.
    ::madvise(region, kRegion, MADV_HUGEPAGE);
#endif
    NRD_POISON(region, kRegion);
    regions_.push_back(region);
    next_ = static_cast<std::uint8_t*>(region);
    left_ = kRegion;
  }
  void* block = next_;
  next_ += bytes;
  left_ -= bytes;
  NRD_UNPOISON(block, bytes);
  ++live_;
  return block;
}

void TNRDMemoryManager::PagePool::Give(void* block, std::size_t bytes) {
  const std::size_t cls = bytes / kGranule;
  if (--live_ == 0) {
    // Nothing lives in the pool: every region but the first goes back, and the first is carved
    // anew.
    for (std::size_t i = 1; i < regions_.size(); ++i) {
      NRD_UNPOISON(regions_[i], kRegion);
      UnmapRegion(regions_[i], kRegion);
    }
    regions_.resize(1);
    free_.clear();
    next_ = static_cast<std::uint8_t*>(regions_[0]);
    left_ = kRegion;
    NRD_POISON(next_, kRegion);
    return;
  }
  if (free_.size() <= cls) free_.resize(cls + 1, nullptr);
  std::memcpy(block, &free_[cls], sizeof(void*));
  free_[cls] = block;
  NRD_POISON(block, bytes);
}

// ----- TNRDMemoryManager ----------------------------------------------------------------------------
TNRDMemoryManager::TNRDMemoryManager() = default;
TNRDMemoryManager::TNRDMemoryManager(std::int64_t maxMemorySize) : FMaxMemorySize(maxMemorySize) {}
TNRDMemoryManager::~TNRDMemoryManager() = default;

bool TNRDMemoryManager::IsLiveLocked(const void* buffer) const {
  return buffer != nullptr && FLiveBlocks.Contains(buffer);
}

std::int64_t TNRDMemoryManager::CheckedSizeLocked(const void* buffer) const {
  const std::int64_t size = FLiveBlocks.SizeOf(buffer);
  // The method decides where the block goes back to: one that differs from the recorded method is
  // a damaged header, and trusting it would release the block wrongly.
  if (size < 0 || HeadSignature(buffer) != kHeadSignature || HeaderSize(buffer) != size ||
      HeaderMethod(buffer) != FLiveBlocks.MethodOf(buffer))
    return -1;
  return size;
}

bool TNRDMemoryManager::IsLiveBlock(const void* buffer) const {
  TCriticalSectionGuard guard(MMLock);
  return IsLiveLocked(buffer);
}

std::int64_t TNRDMemoryManager::TotalMemAllocated() const {
  TCriticalSectionGuard guard(MMLock);
  return FTotalMemAllocated;
}

std::int64_t TNRDMemoryManager::PeakMemAllocated() const {
  TCriticalSectionGuard guard(MMLock);
  return FPeakMemAllocated;
}

void TNRDMemoryManager::ResetPeakMemAllocated() {
  TCriticalSectionGuard guard(MMLock);
  FPeakMemAllocated = FTotalMemAllocated;
}

std::size_t TNRDMemoryManager::LiveBlockCount() const {
  TCriticalSectionGuard guard(MMLock);
  return FLiveBlocks.Size();
}

std::int64_t TNRDMemoryManager::PagePoolBytes() const {
  TCriticalSectionGuard guard(MMLock);
  return FPagePool.Bytes();
}

void* TNRDMemoryManager::GetMem(std::int64_t bufferSize) { return GetMemBy(bufferSize, 0); }

void* TNRDMemoryManager::GetPageMem(std::int64_t bufferSize) { return GetMemBy(bufferSize, 1); }

void* TNRDMemoryManager::AllocPageMem(std::int64_t bufferSize) {
  void* p = GetMemBy(bufferSize, 1);
  std::memset(p, 0, static_cast<std::size_t>(bufferSize));
  return p;
}

void* TNRDMemoryManager::GetMemBy(std::int64_t bufferSize, std::uint8_t method) {
  if (bufferSize == 0) throw ENRDException(30286, "Cannot allocate 0 bytes");
  if (bufferSize < 0 || bufferSize > kMaxBlockSize)
    throw ENRDException(30015, "GetMem error: %s", {kOutOfMemoryText});
  if (FMaxMemorySize != 0) {
    std::int64_t total;
    {
      TCriticalSectionGuard guard(MMLock);
      total = FTotalMemAllocated;
    }
    if (total + bufferSize > FMaxMemorySize)
      throw ENRDException(30004, "Memory limit exceeded (Limit = %d bytes)", {FMaxMemorySize});
  }
  try {
    std::int64_t total = bufferSize + static_cast<std::int64_t>(kHeaderSize + kTailSize);
    std::uint8_t heapMethod = kMethodTable[0].method;
    for (const MethodRow& row : kMethodTable) {
      if (row.maxTotalSize >= total) {
        heapMethod = row.method;
        break;
      }
    }
    if (heapMethod != 0) throw ENRDException(30340, "Unknown GetMem method type: %d", {static_cast<int>(heapMethod)});
    // Round up so that the tail signature lies inside what the allocator hands out.
    std::size_t bytes = (static_cast<std::size_t>(total) + 15) & ~static_cast<std::size_t>(15);
    const std::size_t pooledBytes =
        (static_cast<std::size_t>(total) + PagePool::kGranule - 1) & ~(PagePool::kGranule - 1);
    if (method == 1 && pooledBytes > PagePool::kMaxBlock) method = 0;
    std::uint8_t* block = nullptr;
    std::uint8_t* user = nullptr;
    auto stamp = [&] {
      user = block + kHeaderSize;
      std::memset(block, 0, kHeaderSize);
      PutU32(block, static_cast<std::uint32_t>(bufferSize));
      block[4] = method;
      PutU32(user - 4, kHeadSignature);
      PutU32(user + bufferSize, kTailSignature);
    };
    if (method == 1) {
      TCriticalSectionGuard guard(MMLock);
      block = static_cast<std::uint8_t*>(FPagePool.Take(pooledBytes));
      if (block == nullptr) throw EOutOfMemory(kOutOfMemoryText);
      stamp();
      try {
        FLiveBlocks.Insert(user, bufferSize, method);
      } catch (...) {
        FPagePool.Give(block, pooledBytes);
        throw;
      }
      FTotalMemAllocated += bufferSize;
      FPeakMemAllocated = std::max(FPeakMemAllocated, FTotalMemAllocated);
      return user;
    }
    block = KeptBlocks().Take(bytes);
    if (block == nullptr) block = static_cast<std::uint8_t*>(std::aligned_alloc(16, bytes));
    if (block == nullptr) throw EOutOfMemory(kOutOfMemoryText);
    stamp();
    try {
      TCriticalSectionGuard guard(MMLock);
      FLiveBlocks.Insert(user, bufferSize, method);
      FTotalMemAllocated += bufferSize;
      FPeakMemAllocated = std::max(FPeakMemAllocated, FTotalMemAllocated);
    } catch (...) {
      std::free(block);
      throw;
    }
    return user;
  } catch (const std::exception& e) {
    throw ENRDException(30015, "GetMem error: %s", {e.what()});
  }
}

void* TNRDMemoryManager::AllocMem(std::int64_t bufferSize) {
  void* p = GetMem(bufferSize);
  std::memset(p, 0, static_cast<std::size_t>(bufferSize));
  return p;
}

void TNRDMemoryManager::FreeAndNillMem(void*& buffer) {
  bool overrun;
  try {
    std::uint8_t* user = static_cast<std::uint8_t*>(buffer);
    std::int64_t size;
    std::uint8_t method;
    {
      TCriticalSectionGuard guard(MMLock);
      size = CheckedSizeLocked(user);
      if (size < 0) throw ENRDException(30001, "Invalid pointer");
      method = HeaderMethod(user);
      overrun = GetU32(user + size) != kTailSignature;
      FLiveBlocks.Erase(user);
      FTotalMemAllocated -= size;
      if (method == 1) {
        const std::size_t total = static_cast<std::size_t>(size) + kHeaderSize + kTailSize;
        FPagePool.Give(user - kHeaderSize, (total + PagePool::kGranule - 1) & ~(PagePool::kGranule - 1));
      }
    }
    if (method == 0 && !KeptBlocks().Keep(user - kHeaderSize)) std::free(user - kHeaderSize);
    buffer = nullptr;
  } catch (const ENRDException&) {
    throw;
  } catch (const std::exception& e) {
    throw ENRDException(30138, "FreeAndNillMem error: %s", {e.what()});
  }
  if (overrun) throw ENRDException(30137, "Memory overrun detected");
}

void TNRDMemoryManager::FreeMem(void* buffer) { FreeAndNillMem(buffer); }

void TNRDMemoryManager::ReallocMem(void*& buffer, std::int64_t bufferSize, bool clearTail) {
  try {
    std::int64_t oldSize;
    std::uint8_t method;
    {
      TCriticalSectionGuard guard(MMLock);
      oldSize = CheckedSizeLocked(buffer);
      if (oldSize < 0) throw ENRDException(30002, "Invalid pointer");
      method = HeaderMethod(buffer);
    }
    void* fresh = GetMemBy(bufferSize, method);
    std::memcpy(fresh, buffer, static_cast<std::size_t>(std::min(oldSize, bufferSize)));
    if (clearTail && oldSize < bufferSize)
      std::memset(static_cast<std::uint8_t*>(fresh) + oldSize, 0, static_cast<std::size_t>(bufferSize - oldSize));
    try {
      FreeAndNillMem(buffer);
    } catch (...) {
      // The old block is gone (or was never ours); the caller keeps the new one.
      buffer = fresh;
      throw;
    }
    buffer = fresh;
  } catch (const std::exception& e) {
    throw ENRDException(30014, "ReallocMem error: %s", {e.what()});
  }
}

std::int64_t TNRDMemoryManager::GetMemoryBufferSize(const void* buffer) const {
  if (buffer == nullptr) return 0;
  TCriticalSectionGuard guard(MMLock);
  const std::int64_t size = CheckedSizeLocked(buffer);
  if (size < 0) throw ENRDException(30005, "Invalid pointer");
  return size;
}

std::int64_t TNRDMemoryManager::GetFreeMemorySize() {
  const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
  TCriticalSectionGuard guard(MMLock);
  if (FFreeSystemMemoryReadAtMs < 0 || nowMs - FFreeSystemMemoryReadAtMs >= 1000) {
    std::int64_t available = 0;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::int64_t value;
    std::string unit;
    while (meminfo >> key >> value) {
      std::getline(meminfo, unit);
      if (key == "MemAvailable:") {
        available = value * 1024;
        break;
      }
    }
#if defined(__linux__)
    // Under an address-space limit (RLIMIT_AS) only the room left below it can be had, however much
    // the machine has: the caches and budgets sized from this figure must fit in that room.
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      std::ifstream statm("/proc/self/statm");
      std::int64_t pages = 0;
      if (statm >> pages) {
        const std::int64_t used = pages * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
        const auto cap = static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<std::int64_t>::max()));
        available = std::min(available, std::max<std::int64_t>(0, cap - used));
      }
    }
#endif
    FFreeSystemMemorySize = available;
    FFreeSystemMemoryReadAtMs = nowMs;
  }
  if (FMaxMemorySize == 0) return FFreeSystemMemorySize;
  return std::min(FMaxMemorySize, FFreeSystemMemorySize);
}

TNRDMemoryManager& GlobalMemoryManager() {
  static TNRDMemoryManager* manager = new TNRDMemoryManager();
  return *manager;
}

void SafeMove(const void* source, void* dest, std::int32_t count) {
  if (count <= 0 || source == dest) return;
  // memmove copies overlapping ranges correctly in every direction.
  std::memmove(dest, source, static_cast<std::size_t>(count));
}

void ReadyFreshMemory(void* p, std::size_t bytes) {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (p == nullptr || bytes < kHuge) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t from = (start + page - 1) & ~(page - 1);
  const std::uintptr_t to = (start + bytes) & ~(page - 1);
  if (to <= from) return;
#if defined(MADV_HUGEPAGE)
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
  // Refused by systems older than the request (EINVAL): the memory is then faulted in as written.
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
#else
  (void)p;
  (void)bytes;
#endif
}

TNRDPageBytes::TNRDPageBytes(std::size_t size) {
  if (size == 0) return;
  data_ = static_cast<std::uint8_t*>(GlobalMemoryManager().AllocPageMem(static_cast<std::int64_t>(size)));
  size_ = capacity_ = size;
}

TNRDPageBytes::TNRDPageBytes(const std::uint8_t* first, const std::uint8_t* last) {
  const auto size = static_cast<std::size_t>(last - first);
  if (size == 0) return;
  data_ = static_cast<std::uint8_t*>(GlobalMemoryManager().GetPageMem(static_cast<std::int64_t>(size)));
  std::memcpy(data_, first, size);
  size_ = capacity_ = size;
}

void TNRDPageBytes::resize(std::size_t size) {
  if (size > capacity_) {
    TNRDPageBytes grown(size);
    if (size_ > 0) std::memcpy(grown.data_, data_, size_);
    *this = std::move(grown);
    return;
  }
  if (size > size_) std::memset(data_ + size_, 0, size - size_);
  size_ = size;
}

void TNRDPageBytes::Release() noexcept {
  if (data_ == nullptr) return;
  TNRDMemoryDeleter()(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void TNRDMemoryDeleter::operator()(void* p) const noexcept {
  if (p == nullptr) return;
  try {
    GlobalMemoryManager().FreeMem(p);
  } catch (...) {
    // A destructor never throws; a damaged block is already freed by FreeMem.
  }
}

}  // namespace nrd
