// Memory for the model's large arrays (the persons of a big tree take over a hundred megabytes) and for
// a file read whole, given back as it is passed.
// On systems that charge much for the first touch of each small page, a large array asks for large pages
// instead: a few faults instead of tens of thousands. The advice is a hint only: where the system has no
// large pages, refuses them or runs short, the memory comes page by page as before, and no byte differs.
// Thread safety: stateless, callable from any thread.
#pragma once

#include <cstddef>
#include <vector>

// The usual large page of x86-64 and arm64.
inline constexpr std::size_t kLargePageBytes = std::size_t(2) << 20;

// Asks for large pages for the whole large-page-aligned stretches of [p, p + bytes) that nothing has
// touched yet; pages already present stay as they are. Does nothing on systems without the advice.
void AdviseLargePages(void* p, std::size_t bytes);

// The system's small page.
std::size_t SmallPageBytes();

// Makes the whole small pages of [p, p + bytes) present at once (one request instead of a fault per page
// as they are first written); contents are unchanged. Advice only: nothing changes where the system
// lacks it.
void PopulatePages(void* p, std::size_t bytes);

// Gives the whole pages of pageSize bytes inside [base + from, base + to) of a private anonymous mapping
// back to the system: they read as zeros afterwards. Returns the end of what was given back as an offset
// from base (from itself when no whole page lay inside), so that a next call starting there leaves no
// page out between the two. Does nothing (and returns from) on systems without the call.
std::size_t GiveBackPages(const void* base, std::size_t from, std::size_t to, std::size_t pageSize);

// v.reserve(n), with the memory of a growth beyond the capacity advised as above before any element is
// made there.
template <typename T>
void ReserveLarge(std::vector<T>& v, std::size_t n) {
  if (n > v.capacity()) {
    v.reserve(n);
    AdviseLargePages(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
  }
}

// v.resize(n), with the memory of a growth beyond the capacity allocated once for exactly n elements and
// advised as above before any element is made.
template <typename T>
void ResizeLarge(std::vector<T>& v, std::size_t n) {
  ReserveLarge(v, n);
  v.resize(n);
}

// v.reserve(n) as ReserveLarge does, with the memory of the growth made present at once: for an array
// about to be written whole (an array by id, a list filled up to its size), whose fresh pages would each
// cost a fault as it is written.
template <typename T>
void ReserveReady(std::vector<T>& v, std::size_t n) {
  if (n <= v.capacity()) return;
  ReserveLarge(v, n);
  PopulatePages(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
}

// v.resize(n) as ResizeLarge does, with the memory of the new elements made present first (see
// ReserveReady).
template <typename T>
void ResizeReady(std::vector<T>& v, std::size_t n) {
  ReserveReady(v, n);
  v.resize(n);
}

// Memory the calling thread is about to fill with many small blocks (texts, rows), readied ahead of them.
// A fresh page costs much on its first touch, most of all on a virtual machine, where the host maps it
// too: filling a few hundred megabytes of small pages costs more than what is written into them. And a
// thread's own heap grows a small page at a time as small blocks are asked for, each step a call to the
// system that holds up the other threads' page faults while it runs. Readying takes one large block and
// gives it back at once, so the allocator's heap grows in one step and keeps the room for the next
// blocks; its pages are made present at once, in large pages where the system gives them (a large page
// costs about what one small page does). Advice only: no byte the caller makes differs, and where the
// allocator serves so large a block from a mapping of its own the first time (which raises the size it
// serves that way), the second block comes from the heap.
void ReadyHeapNow(std::size_t bytes);

// The most a thread readies at a time. A step starts where the thread's heap happens to end, so only
// the large pages wholly inside it are large: the longer the step, the more of the memory is (4 MB
// cost 20 % more processor time than 8 MB for 100k persons), but a thread may leave one step unused
// (16 MB would add a tenth to the memory of a million persons). The allocator serves a block of more
// than 32 MB from a mapping of its own whatever it has seen.
inline constexpr std::size_t kReadyStep = std::size_t(8) << 20;

// Tells that the calling thread is about to take about `bytes` in small blocks, of about `expected` it
// takes in all from here on: readies them (see ReadyHeapNow) in steps of kReadyStep, or of what it
// expects when that is less (a small tree readies no more than it fills), so a thread never holds more
// than one step unused.
void ReadyHeap(std::size_t bytes, std::size_t expected);
