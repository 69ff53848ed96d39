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

