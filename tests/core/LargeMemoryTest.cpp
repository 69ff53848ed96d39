// Pages given back as a buffer is passed, and arrays sized once: a reader that gives back its file in
// steps must give back every whole page it has passed, never a byte it has not, and leave no page out
// between two steps (each step starts where the one before ended, not at the last position read).
#include "app/core/LargeMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <sys/mman.h>

namespace {

// A private anonymous mapping whose marked bytes hold a non-zero byte: a page given back reads as zeros.
// Only the bytes a test looks at are marked (the first and last of each page), so a mapping of large
// pages is not touched whole.
class Pages {
 public:
  explicit Pages(std::size_t size) : size_(size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
  }
  void Mark(std::size_t at) { base_[at] = 0x5A; }
  ~Pages() {
    if (base_) ::munmap(base_, size_);
  }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  const unsigned char* Base() const { return base_; }
  bool Kept(std::size_t at) const { return base_[at] == 0x5A; }

 private:
  unsigned char* base_ = nullptr;
  std::size_t size_;
};

struct StepCase {
  const char* what;
  bool large;                     // pages of kLargePageBytes, else of the system's small page
  std::vector<double> positions;  // the read positions of the steps, in pages from the buffer's start
};

// Steps that end inside pages, on page edges, more than a page apart and less than one page apart.
const StepCase kStepCases[] = {
    {"small pages, steps inside pages", false, {1.5, 2.25, 2.75, 4.5, 9.1, 9.2, 9.3, 13.9}},
    {"small pages, steps on edges", false, {2.0, 3.0, 7.0, 8.0}},
    {"small pages, one long step", false, {15.5}},
    {"large pages, steps inside pages", true, {1.5, 2.25, 2.75, 4.5, 5.1, 5.2, 6.9}},
    {"large pages, steps on edges", true, {2.0, 3.0, 6.0}},
};

TEST(LargeMemory, GivenBackStepsCoverEveryPassedPageAndNothingElse) {
  for (const StepCase& c : kStepCases) {
    SCOPED_TRACE(c.what);
    const std::size_t page = c.large ? kLargePageBytes : SmallPageBytes();
    // One page more than the steps reach, and the mapping's start rounded up to a page edge, so that the
    // positions in pages are counted from an edge whatever the mapping's alignment.
    Pages pages(page * 18);
    ASSERT_NE(pages.Base(), nullptr);
    const auto at = reinterpret_cast<std::uintptr_t>(pages.Base());
    const std::size_t origin = std::size_t((at + page - 1) / page * page - at);
    for (std::size_t k = 0; k < 17; ++k) {
      pages.Mark(origin + k * page);
      pages.Mark(origin + k * page + page - 1);
    }
    // As a reader does: its first byte shares a page with what comes before it, which is never given back.
    std::size_t given = origin + 1;
    std::size_t last = given;
    for (double pos : c.positions) {
      last = origin + std::size_t(pos * double(page));
      given = GiveBackPages(pages.Base(), given, last, page);
    }
    // Every whole page after the first and before the last position is given back; the first page, the
    // page the last position lies in and what follows are kept.
    const std::size_t end = (last - origin) / page;
    for (std::size_t k = 0; k < 17; ++k) {
      const std::size_t byte = origin + k * page;
      const bool expectGiven = k >= 1 && k < end;
      EXPECT_EQ(!pages.Kept(byte) && !pages.Kept(byte + page - 1), expectGiven) << "page " << k;
      if (!expectGiven) {
        EXPECT_TRUE(pages.Kept(byte) && pages.Kept(byte + page - 1)) << "page " << k;
      }
    }
  }
}

// Growth beyond the capacity allocates once at the exact size; elements already there keep their values.
TEST(LargeMemory, ResizeLargeKeepsElementsAndAllocatesOnce) {
  std::vector<std::string> v{"first", "second"};
  ResizeLarge(v, 300000);
  ASSERT_EQ(v.size(), 300000u);
  EXPECT_EQ(v.capacity(), 300000u);
  EXPECT_EQ(v[0], "first");
  EXPECT_EQ(v[1], "second");
  EXPECT_TRUE(v[299999].empty());
  ResizeLarge(v, 3);
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v[1], "second");
}

}  // namespace
