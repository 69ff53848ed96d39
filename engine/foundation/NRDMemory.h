// TNRDMemoryManager: the engine's single allocator of guarded blocks, and `SafeMove`.
// Every block carries its user size, its allocation method and a head signature before the user
// data and a tail signature right after it; freeing or resizing checks both, so an overrun is
// reported and a foreign pointer is refused. A registry of live blocks is consulted before any
// header is read, so a foreign pointer, nil or a double free raises 30001/30002/30005 instead of
// touching memory the manager does not own.
//
// Block layout (user pointer P is 16-byte aligned; values little-endian):
//   P-16  Int32  user size          P-12  UInt8  method (0 = heap, 1 = page pool)
//   P-4   UInt32 head signature 0xACCACCAC
//   P     user data (size bytes)    P+size UInt32 tail signature 0xACCEACCE
//
// Page buffers (AllocPageMem) come from a pool: regions of 2 MB, asked for huge pages where the
// system offers them, carved into blocks by size class (multiples of 64 bytes) and kept on a free
// list of their class when freed, so that a transaction that changes thousands of pages neither
// pays a fault per fresh 4 KB of memory nor hands the memory back between transactions. The pool
// keeps what its live blocks once needed; when its last block is freed it gives back every region
// but one. A block's method is recorded with it: a header that names another method is refused.
//
// Sizes are Int64 at the interface; a size below 1 or above 2,147,483,647 is refused.
// Thread safety: every method may be called from any thread; the live-total counter and the
// registry are guarded by one critical section. The limit test reads the total without the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/NRDRuntime.h"

namespace nrd {

class TNRDMemoryManager {
 public:
  TNRDMemoryManager();
  explicit TNRDMemoryManager(std::int64_t maxMemorySize);
  // Does not free live blocks.
  ~TNRDMemoryManager();
  TNRDMemoryManager(const TNRDMemoryManager&) = delete;
  TNRDMemoryManager& operator=(const TNRDMemoryManager&) = delete;

  // A new block with undefined user data. Raises 30286 for size 0, 30004 over the limit, 30015 when
  // the size is refused or the allocation fails.
  void* GetMem(std::int64_t bufferSize);
  // GetMem, then the user bytes zeroed.
  void* AllocMem(std::int64_t bufferSize);
  // AllocMem for a page buffer, from the page pool (see the head of this file); freed, resized and
  // checked like any other block. Blocks of more than 256 KB come from the heap.
  void* AllocPageMem(std::int64_t bufferSize);
  // AllocPageMem without the zeroing.
  void* GetPageMem(std::int64_t bufferSize);
  // Frees the block and sets the variable to nil. 30001 for a pointer that is not a live block
  // (nothing freed); 30137 when the tail signature was damaged (the block is freed, the variable
  // nil); any other failure becomes 30138.
  void FreeAndNillMem(void*& buffer);
  template <typename T> void FreeAndNillMem(T*& buffer) {
    void* p = buffer;
    try {
      FreeAndNillMem(p);
    } catch (...) {
      buffer = static_cast<T*>(p);
      throw;
    }
    buffer = nullptr;
  }
  // Frees the block; the caller's variable keeps its value.
  void FreeMem(void* buffer);
  // Replaces the block by a new one of the new size with the common prefix; with clearTail the
  // bytes beyond the old size are zero. The new block comes from where the old one came from.
  // Never resizes in place; does not accept nil. Every failure
  // is raised as 30014 "ReallocMem error: %s".
  void ReallocMem(void*& buffer, std::int64_t bufferSize, bool clearTail);
  template <typename T> void ReallocMem(T*& buffer, std::int64_t bufferSize, bool clearTail) {
    void* p = buffer;
    ReallocMem(p, bufferSize, clearTail);
    buffer = static_cast<T*>(p);
  }
  void ReallocMemAndClearTail(void*& buffer, std::int64_t bufferSize) { ReallocMem(buffer, bufferSize, true); }
  template <typename T> void ReallocMemAndClearTail(T*& buffer, std::int64_t bufferSize) {
    ReallocMem(buffer, bufferSize, true);
  }
  // The recorded user size; 0 for nil; 30005 for a pointer that is not a live block.
  std::int64_t GetMemoryBufferSize(const void* buffer) const;
  // The available physical memory, capped by the limit when there is one. The system's figure is
  // read at most once a second: page managers ask for it whenever a table is first opened.
  std::int64_t GetFreeMemorySize();

  std::int64_t MaxMemorySize() const { return FMaxMemorySize; }
  std::int64_t TotalMemAllocated() const;
  // The most the live blocks have held at once since the last ResetPeakMemAllocated (or since start).
  std::int64_t PeakMemAllocated() const;
  // The peak starts again from what is held now.
  void ResetPeakMemAllocated();
  // Number of live blocks (for leak checks in tests).
  std::size_t LiveBlockCount() const;
  // True when `buffer` is the user pointer of a live block of this manager.
  bool IsLiveBlock(const void* buffer) const;
  // Bytes the page pool holds in its regions (live and free blocks, and room not yet carved).
  std::int64_t PagePoolBytes() const;

 private:
  bool IsLiveLocked(const void* buffer) const;
  // A new block from the heap (method 0) or the page pool (method 1).
  void* GetMemBy(std::int64_t bufferSize, std::uint8_t method);

  // Regions carved into blocks of one size class each; a freed block goes on its class's free list.
  // Guarded by MMLock.
  class PagePool {
   public:
    PagePool() = default;
    PagePool(const PagePool&) = delete;
    PagePool& operator=(const PagePool&) = delete;
    ~PagePool();
    // `bytes` is a multiple of kGranule, at most kMaxBlock; nullptr when no memory is to be had.
    void* Take(std::size_t bytes);
    void Give(void* block, std::size_t bytes);
    std::int64_t Bytes() const { return static_cast<std::int64_t>(regions_.size() * kRegion); }
    static constexpr std::size_t kGranule = 64;
    static constexpr std::size_t kRegion = std::size_t{2} << 20;
    static constexpr std::size_t kMaxBlock = std::size_t{256} << 10;

   private:
    std::vector<void*> regions_;
    std::uint8_t* next_ = nullptr;  // the uncarved rest of the newest region
    std::size_t left_ = 0;
    std::vector<void*> free_;  // by size class: the first free block, which holds the next
    std::size_t live_ = 0;
  };

  std::int64_t FMaxMemorySize = 0;
  std::int64_t FTotalMemAllocated = 0;
  std::int64_t FPeakMemAllocated = 0;
  std::int64_t FFreeSystemMemorySize = 0;
  std::int64_t FFreeSystemMemoryReadAtMs = -1;  // steady clock, -1: never read
  mutable TCriticalSection MMLock;

  // The live blocks: an open-addressing map of user pointers to their user sizes (linear probing,
  // tombstones), so that registering a block allocates nothing in the common case. The size kept
  // here is the one trusted: a header whose size differs was damaged and is refused.
  class PointerSet {
   public:
    bool Contains(const void* p) const;
    // The recorded size of a live block, or -1.
    std::int64_t SizeOf(const void* p) const;
    // The recorded method of a live block (meaningful only when SizeOf is not -1).
    std::uint8_t MethodOf(const void* p) const;
    void Insert(const void* p, std::int64_t size, std::uint8_t method);
    void Erase(const void* p);
    std::size_t Size() const { return count_; }

   private:
    std::size_t Slot(const void* p) const;
    void Grow();
    std::vector<std::uintptr_t> slots_;  // 0 empty, 1 erased, else a pointer
    std::vector<std::int64_t> sizes_;    // of each live slot: user size * 256 + method
    std::size_t count_ = 0;
    std::size_t used_ = 0;  // live + erased slots
  };
  // The recorded size when `buffer` is live and its header is intact (signature and size), else -1.
  std::int64_t CheckedSizeLocked(const void* buffer) const;
  PointerSet FLiveBlocks;
  PagePool FPagePool;
};

// The process-wide manager, created without a limit on first use and never destroyed (blocks
// still live at exit are not released).
TNRDMemoryManager& GlobalMemoryManager();

// A byte copy between possibly overlapping buffers.
void SafeMove(const void* source, void* dest, std::int32_t count);

// Readies memory just allocated and not yet written (a large buffer about to be filled) for
// writing: the system is asked to back its whole pages at once, with huge pages where it offers
// them, instead of one fault per 4 KB page as it is first written. Contents are unchanged. Ranges
// under 2 MB, and systems without such requests, are left as they are.
void ReadyFreshMemory(void* p, std::size_t bytes);

// A standard allocator over GlobalMemoryManager's page pool, for containers that hold copies of
// pages (a change set's pending writes): their memory and that of the pages reuse each other.
template <typename T> struct TNRDPageAllocator {
  using value_type = T;
  TNRDPageAllocator() = default;
  template <typename U> TNRDPageAllocator(const TNRDPageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(GlobalMemoryManager().GetPageMem(static_cast<std::int64_t>(n * sizeof(T))));
  }
  void deallocate(T* p, std::size_t) noexcept {
    try {
      GlobalMemoryManager().FreeMem(p);
    } catch (...) {
      // A damaged block is already freed by FreeMem.
    }
  }
  template <typename U> bool operator==(const TNRDPageAllocator<U>&) const noexcept { return true; }
};

// A byte buffer in GlobalMemoryManager's page pool, for the copies of pages a change set holds
// (their memory and that of the pages reuse each other). A standard vector over TNRDPageAllocator
// would make and drop its bytes one at a time through the allocator; these are made and dropped
// as a whole.
class TNRDPageBytes {
 public:
  TNRDPageBytes() = default;
  // `size` zero bytes.
  explicit TNRDPageBytes(std::size_t size);
  // A copy of [first, last).
  TNRDPageBytes(const std::uint8_t* first, const std::uint8_t* last);
  TNRDPageBytes(TNRDPageBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TNRDPageBytes& operator=(TNRDPageBytes&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  TNRDPageBytes(const TNRDPageBytes&) = delete;
  TNRDPageBytes& operator=(const TNRDPageBytes&) = delete;
  ~TNRDPageBytes() { Release(); }

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t* begin() noexcept { return data_; }
  std::uint8_t* end() noexcept { return data_ + size_; }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
  // Keeps the first min(size, size()) bytes; bytes added read as zero.
  void resize(std::size_t size);

 private:
  void Release() noexcept;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Owning handle of a GlobalMemoryManager block, for code that must free on every path.
struct TNRDMemoryDeleter {
  void operator()(void* p) const noexcept;
};
using TNRDMemoryPtr = std::unique_ptr<std::uint8_t, TNRDMemoryDeleter>;
inline TNRDMemoryPtr NRDAllocMem(std::int64_t size) {
  return TNRDMemoryPtr(static_cast<std::uint8_t*>(GlobalMemoryManager().AllocMem(size)));
}

}  // namespace nrd
