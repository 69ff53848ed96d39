/*
 * Keeps the free space map of a database file: PFS bitmap pages with one bit per page, and EAM
 * pages with two bits per extent, where the bit of value 2 marks a full extent. Each public change
 * runs as one change set of the page manager. It reloads the last used page and page count from
 * the header, checks the last PFS page for damage, and changes the map through a SystemPages cache
 * that writes each touched bitmap page through. The header is written back only when the two
 * counts changed, on success and on failure alike. Finding a page searches the last EAM page
 * first, then the others, then the PFS pages of the free extent found; when none is free, the file
 * grows and the bitmap pages of the new range are created.
 */
#include "engine/storage/file/NRDFreeSpace.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

#include "engine/foundation/NRDByteOrder.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/storage/file/NRDDiskPageManager.h"

namespace nrd {

namespace {

// Shared by FindLastUsedPage, which raises it as map damage, and MapProblems, which only notes it.
std::string PastEndText(std::int64_t pageNo, std::int32_t totalPageCount) {
  return "page " + std::to_string(pageNo) + " past the end of the file (" + std::to_string(totalPageCount) +
         " pages) is marked used";
}

// Used both by AllocateNewPages as map damage and by MapProblems as a noted problem.
std::string LastUsedPastEndText(std::int32_t lastUsedPageNo, std::int32_t totalPageCount) {
  return "the last used page " + std::to_string(lastUsedPageNo) + " lies past the end of the file (" +
         std::to_string(totalPageCount) + " pages)";
}

}  // namespace

// The bitmap pages read during one operation, each read once and written through at every change.
class TNRDDatabaseFreeSpaceManager::SystemPages {
 public:
  explicit SystemPages(TNRDDiskPageManager* pm) : LPageManager(pm) {}

  // Reads the page from the file only on its first request in this operation; later requests
  // return the cached object, so a change made through it is seen by every later caller. The type
  // is checked against expectedType on each request, with wrongTypeCode passed for a mismatch.
  TNRDPage& Read(std::int32_t pageNo, std::uint16_t expectedType, int wrongTypeCode) {
    auto it = FPages.find(pageNo);
    if (it == FPages.end()) {
      auto page = std::make_unique<TNRDPage>(LPageManager);
      page->SetPageNo(pageNo);
      page->SetSessionID(-2);
      // A failed read raises 20299 and nothing is cached, so a later request tries the file again.
      if (!LPageManager->InternalReadPage(page.get())) {
        throw ENRDException(20299, "Error reading database file page. Page No: %d, type %d",
                            {pageNo, static_cast<int>(expectedType)});
      }
      it = FPages.emplace(pageNo, std::move(page)).first;
    }
    CheckPageType(it->second->PageHeader()->PageType, expectedType, wrongTypeCode);
    return *it->second;
  }

  // A fresh bitmap page of the type with data byte 0 = 1, written at once.
  void Create(std::int32_t pageNo, std::uint16_t type) {
    auto page = std::make_unique<TNRDPage>(LPageManager);
    page->SetPageNo(pageNo);
    page->SetSessionID(-2);
    page->AllocPageBuffer();
    page->PageHeader()->PageType = type;
    // For a PFS page, data bit 0 is the PFS page itself, marked used; for an EAM page, the low two
    // bits are its first extent's state, 1.
    page->PageData()[0] = 1;
    LPageManager->InternalWritePage(page.get());
    // Replaces any cached object for the page, so later Reads see the new one and not a copy read
    // from the file.
    FPages[pageNo] = std::move(page);
  }

  // Each change reaches the file at once; nothing is held back for a final flush.
  void Write(TNRDPage& page) { LPageManager->InternalWritePage(&page); }

 private:
  TNRDDiskPageManager* LPageManager;
  std::map<std::int32_t, std::unique_ptr<TNRDPage>> FPages;
};

// A PFS page covers one page per data bit. An EAM page covers four extents per data byte: with
// 8000 data bytes and 8-page extents, that is 64000 pages per PFS page and 32000 extents, or
// 256000 pages, per EAM page.
TNRDDatabaseFreeSpaceManager::TNRDDatabaseFreeSpaceManager(TNRDDiskPageManager* pageManager) : LPageManager(pageManager) {
  const TNRDDBHeader& h = *pageManager->DBHeader();
  // An extent size of 0 or less in the header is taken as 1, so the divisions by it stay valid.
  FPageCountInExtent = std::max<std::int32_t>(h.PageCountInExtent, 1);
  FLastUsedPageNo = h.LastUsedPageNo;
  FTotalPageCount = h.TotalPageCount;
  const std::int32_t dataSize = pageManager->PageDataSize();
  FPFSPage_PagesAddressed = dataSize * 8;
  FEAMPage_ExtentsAddressed = dataSize * 4;
  FEAMPage_PagesAddressed = FEAMPage_ExtentsAddressed * FPageCountInExtent;
}

TNRDDatabaseFreeSpaceManager::~TNRDDatabaseFreeSpaceManager() = default;

// Growth step: 6 pages for an empty file, otherwise a tenth of the file but at least one extent;
// 1000 pages with 8-page extents give 100.
std::int32_t TNRDDatabaseFreeSpaceManager::AddPagesStep() const {
  if (FTotalPageCount == 0) return 6;
  return std::max(FTotalPageCount / 10, FPageCountInExtent);
}

// PFS page k lies at k*P and EAM page i at i*E, moved to i*E+1 when a PFS page takes i*E, so page
// 0 is PFS and page 1 is EAM. A non-system answer caches the run of data pages around pageNo in
// FDataRunFirst and FDataRunLast, so later asks inside the run return at once.
bool TNRDDatabaseFreeSpaceManager::IsSystemPage(std::int32_t pageNo) const {
  const std::int32_t p = FPFSPage_PagesAddressed;
  const std::int32_t e = FEAMPage_PagesAddressed;
  if (pageNo < 0) return false;
  if (pageNo >= FDataRunFirst && pageNo <= FDataRunLast) return false;
  if (pageNo % p == 0 || pageNo % e == 0 || (pageNo >= 1 && (pageNo - 1) % p == 0 && (pageNo - 1) % e == 0)) return true;
  // The run reaches from just past the last multiple of p or e below the page (and past the EAM
  // page that follows a page that is a multiple of both) to just before the next multiple.
  const std::int64_t n = pageNo;
  // With P 64000 and E 256000, page 100 gives first 1, moved to 2 past the EAM page at 1, and last
  // min(64000, 256000)-1 = 63999.
  std::int64_t first = std::max(n - n % p, n - n % e) + 1;
  if ((first - 1) % p == 0 && (first - 1) % e == 0) ++first;
  FDataRunFirst = first;
  FDataRunLast = std::min(n - n % p + p, n - n % e + e) - 1;
  return false;
}

void TNRDDatabaseFreeSpaceManager::CheckPageNoForSystemPages(std::int32_t pageNo) const {
  if (IsSystemPage(pageNo)) throw ENRDException(30434, "Cannot delete PFS or EAM page. PageNo=%d", {pageNo});
}

// With E 256000 and P 64000, index 1 gives 256000, a multiple of P, so 256001; the 64-bit product
// keeps the multiplication from overflowing.
std::int32_t TNRDDatabaseFreeSpaceManager::EAMPageNo(std::int32_t eamIndex) const {
  const std::int64_t first = static_cast<std::int64_t>(eamIndex) * FEAMPage_PagesAddressed;
  return static_cast<std::int32_t>(first % FPFSPage_PagesAddressed == 0 ? first + 1 : first);
}

// Each change set starts from the counts in the file's header, not from those this object held
// before.
void TNRDDatabaseFreeSpaceManager::LoadHeaderState() {
  LPageManager->ReadDBHeader();
  FLastUsedPageNo = LPageManager->DBHeader()->LastUsedPageNo;
  FTotalPageCount = LPageManager->DBHeader()->TotalPageCount;
}

// A change set that changed neither count leaves the header unwritten.
void TNRDDatabaseFreeSpaceManager::SaveHeaderState() {
  TNRDDBHeader& h = *LPageManager->DBHeader();
  if (h.LastUsedPageNo != FLastUsedPageNo || h.TotalPageCount != FTotalPageCount) {
    h.LastUsedPageNo = FLastUsedPageNo;
    h.TotalPageCount = FTotalPageCount;
    LPageManager->WriteDBHeader();
  }
}

// The body may run again when retried; each run reloads the header state and builds a fresh page
// cache. The header is saved on failure too, so a grown file or a page already marked used is
// reflected in the counts written.
std::int32_t TNRDDatabaseFreeSpaceManager::GetPage(std::int32_t) {
  std::int32_t result = -1;
  LPageManager->RunChangeSet(20231, [&] {
    LoadHeaderState();
    SystemPages pages(LPageManager);
    CheckMapBeforeChange(pages);
    try {
      result = FindFreePage(pages);
      if (result == -1) result = AllocateNewPages(pages);
      FLastUsedPageNo = std::max(FLastUsedPageNo, result);
    } catch (...) {
      SaveHeaderState();
      throw;
    }
    SaveHeaderState();
  });
  return result;
}

// growFor caps how many of the count pages may come from growing the file; later pages come only
// from free ones, so the result can be shorter than count. With count 10 and growFor 3, the loop
// stops at the first missing free page after three were taken. A negative growFor means count.
std::vector<std::int32_t> TNRDDatabaseFreeSpaceManager::GetPages(std::int32_t count, std::int32_t growFor) {
  std::vector<std::int32_t> result;
  if (count < 1) return result;
  if (growFor < 0) growFor = count;
  // Clears the scan hints however the change set ends, so single-page calls never use positions
  // left by this one.
  struct ScanHints {
    TNRDDatabaseFreeSpaceManager& self;
    ~ScanHints() {
      self.FScanHintsOn = false;
      self.FScanFrom.clear();
      self.FUnwrittenFirst = self.FUnwrittenEnd = 0;
      self.FProbeUnwritten = false;
    }
  } hints{*this};
  LPageManager->RunChangeSet(20231, [&] {
    result.clear();  // a retried body starts over
    FScanFrom.clear();
    FScanHintsOn = true;
    FUnwrittenFirst = FUnwrittenEnd = 0;
    // The probe for unwritten pages is allowed again in each run of the body.
    FProbeUnwritten = true;
    LoadHeaderState();
    SystemPages pages(LPageManager);
    CheckMapBeforeChange(pages);
    try {
      for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t pageNo = FindFreePage(pages);
        if (pageNo == -1) {
          if (i >= growFor) break;
          pageNo = AllocateNewPages(pages);
        }
        FLastUsedPageNo = std::max(FLastUsedPageNo, pageNo);
        result.push_back(pageNo);
      }
    } catch (...) {
      SaveHeaderState();
      throw;
    }
    SaveHeaderState();
  });
  return result;
}

// Empty input starts no change set. A page that is already free raises 30427 from SetPageUsage.
void TNRDDatabaseFreeSpaceManager::FreePages(const std::vector<std::int32_t>& pageNos) {
  if (pageNos.empty()) return;
  LPageManager->RunChangeSet(20232, [&] {
    LoadHeaderState();
    try {
      SystemPages pages(LPageManager);
      CheckMapBeforeChange(pages);
      for (std::int32_t pageNo : pageNos) UpdatePageUsage(pages, pageNo, false);
      // The file keeps its size: the pages stay free inside it for the next run.
      FLastUsedPageNo = FindLastUsedPage(pages);
    } catch (...) {
      SaveHeaderState();
      throw;
    }
    SaveHeaderState();
  });
}

// Unlike FreePages, freeing one page may also cut the file's free end (ShrinkFile).
void TNRDDatabaseFreeSpaceManager::FreePage(std::int32_t pageNo) {
  LPageManager->RunChangeSet(20232, [&] {
    LoadHeaderState();
    try {
      SystemPages pages(LPageManager);
      CheckMapBeforeChange(pages);
      UpdatePageUsage(pages, pageNo, false);
      FLastUsedPageNo = FindLastUsedPage(pages);
      ShrinkFile(pages);
    } catch (...) {
      SaveHeaderState();
      throw;
    }
    SaveHeaderState();
  });
}

// ---------------------------------------------------------------------------------------------

std::int32_t TNRDDatabaseFreeSpaceManager::FindFreePage(SystemPages& pages) {
  // A file with no used page has no map to search yet; the caller grows it instead.
  if (FLastUsedPageNo == -1) return -1;
  // The last EAM index is searched first: for 300000 pages with E 256000 that is index 1, and only
  // then index 0.
  const std::int32_t lastEAM = std::max(FTotalPageCount - 1, 0) / FEAMPage_PagesAddressed;
  std::int32_t found = SearchEAMPage(pages, lastEAM);
  for (std::int32_t k = 0; found == -1 && k < lastEAM; ++k) found = SearchEAMPage(pages, k);
  if (found == -1) return -1;
  // A bitmap page is found free only in a damaged map; this raises 30433.
  if (IsSystemPage(found)) MapDamage("bitmap page " + std::to_string(found) + " is marked free");
  // A free page was never written, or was written as removed when it was given back: a page that
  // holds anything else is in use, and handing it out would overwrite it.
  if (!KnownUnwritten(found)) {
    // Only the first 10 bytes of the page are read: the state at offset 4 and the type at offset
    // 8, both little-endian.
    std::uint8_t header[10];
    LPageManager->ReadPageRegion(header, found, 0, sizeof header);
    const std::uint16_t type = GetLE16(header + 8);
    if (type != ptUntyped && type != ptEmpty && static_cast<std::int32_t>(GetLE32(header + 4)) != PageStateRemoved) {
      MapDamage("page " + std::to_string(found) + " is marked free but holds a page of type " + std::to_string(type));
    }
  }
  // Marking the page used also updates its extent's EAM state.
  UpdatePageUsage(pages, found, true);
  return found;
}

// Only during GetPages. A page inside the remembered range needs no read; any other page makes one
// probe of the page manager for the unwritten run starting at it.
bool TNRDDatabaseFreeSpaceManager::KnownUnwritten(std::int32_t pageNo) {
  if (!FScanHintsOn) return false;
  if (pageNo >= FUnwrittenFirst && pageNo < FUnwrittenEnd) return true;
  if (!FProbeUnwritten) return false;
  const std::int32_t n = LPageManager->UnwrittenPagesFrom(pageNo);
  if (n <= 0) {
    // Pages in use or given back lie here: each is read, without asking again.
    FProbeUnwritten = false;
    return false;
  }
  // Remembers the range from pageNo up to but not including pageNo+n, so the next pages of the run
  // need no probe.
  FUnwrittenFirst = pageNo;
  FUnwrittenEnd = pageNo + n;
  return true;
}

// Takes the first extent of this EAM page whose full bit is clear, then the first clear bit in the
// PFS pages covering that extent; -1 when no such page lies inside the file.
std::int32_t TNRDDatabaseFreeSpaceManager::SearchEAMPage(SystemPages& pages, std::int32_t eamIndex) {
  const std::int32_t eamPageNo = EAMPageNo(eamIndex);
  TNRDPage& eam = pages.Read(eamPageNo, ptEAM, 30423);
  const std::uint8_t* data = eam.PageData();
  const std::int32_t dataSize = eam.PageDataSize();
  std::int64_t extent = -1;
  std::int32_t i = 0;
  if (FScanHintsOn) {
    auto hint = FScanFrom.find(eamPageNo);
    if (hint != FScanFrom.end()) i = std::min(hint->second, dataSize);
  }
  // A byte of 0xFF holds four full extents and is skipped whole.
  for (; extent < 0 && i < dataSize; ++i) {
    if (data[i] == 0xFF) continue;
    for (int q = 0; q < 4; ++q) {
      if (((data[i] >> (2 * q)) & 2) == 0) {
        // Example: eamIndex 1, byte 3 and q 2, with 32000 extents per EAM page, give extent
        // 32000+12+2 = 32014.
        extent = static_cast<std::int64_t>(eamIndex) * FEAMPage_ExtentsAddressed + i * 4 + q;
        break;
      }
    }
  }
  // The outer ++i ran after the find, so i-1 is the byte of the free extent, which the next search
  // starts from again since that extent may still hold free pages. A page with no free extent is
  // stored as dataSize and skipped afterwards.
  if (FScanHintsOn) FScanFrom[eamPageNo] = extent < 0 ? dataSize : i - 1;
  if (extent < 0) return -1;
  const std::int64_t firstPage = extent * FPageCountInExtent;
  const std::int64_t lastPage = firstPage + FPageCountInExtent - 1;
  const std::int64_t pfsFirst = firstPage / FPFSPage_PagesAddressed;
  std::int64_t pfsLast = lastPage / FPFSPage_PagesAddressed;
  while (pfsLast >= pfsFirst && pfsLast * FPFSPage_PagesAddressed >= FTotalPageCount) --pfsLast;
  std::int64_t candidate = -1;
  for (std::int64_t k = pfsFirst; k <= pfsLast; ++k) {
    const auto pfsPageNo = static_cast<std::int32_t>(k * FPFSPage_PagesAddressed);
    TNRDPage& pfs = pages.Read(pfsPageNo, ptPFS, 30423);
    const std::uint8_t* bits = pfs.PageData();
    std::int32_t from = 0;
    if (FScanHintsOn) {
      auto hint = FScanFrom.find(pfsPageNo);
      if (hint != FScanFrom.end()) from = std::min(hint->second, pfs.PageDataSize());
    }
    std::int32_t at = from;
    for (; at < pfs.PageDataSize(); ++at) {
      if (bits[at] == 0xFF) continue;
      int b = 0;
      while ((bits[at] >> b) & 1) ++b;
      candidate = k * FPFSPage_PagesAddressed + at * 8 + b;
      break;
    }
    // Stores the byte where the free bit was found, or the data size when there is none.
    if (FScanHintsOn) FScanFrom[pfsPageNo] = at;
  }
  // A free bit past the file's page count is not a page that can be handed out.
  if (candidate < 0 || candidate >= FTotalPageCount) return -1;
  return static_cast<std::int32_t>(candidate);
}

std::int32_t TNRDDatabaseFreeSpaceManager::AllocateNewPages(SystemPages& pages) {
  // The hints are dropped because growth moves the file's end and adds bitmap pages; for GetPages
  // the unwritten probe is allowed again.
  FScanFrom.clear();
  FProbeUnwritten = FScanHintsOn;  // the file's new end is unwritten
  const bool wasEmpty = FLastUsedPageNo == -1;
  // Bitmap indexes that exist before growth; -1 for an empty file, so the index 0 pages are
  // created too.
  const std::int32_t oldLastPFS = wasEmpty ? -1 : std::max(FTotalPageCount - 1, 0) / FPFSPage_PagesAddressed;
  const std::int32_t oldLastEAM = wasEmpty ? -1 : std::max(FTotalPageCount - 1, 0) / FEAMPage_PagesAddressed;
  // Page numbers are 32-bit: a damaged header near the limit raises instead of overflowing.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max() - 4;
  if (FLastUsedPageNo >= kLimit || FTotalPageCount >= kLimit) {
    throw ENRDException(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {FLastUsedPageNo, FTotalPageCount});
  }
  // The new page follows the last used one, so a last used page past the end would take a page far
  // past the file's page count.
  if (FLastUsedPageNo >= FTotalPageCount && !wasEmpty) {
    MapDamage(LastUsedPastEndText(FLastUsedPageNo, FTotalPageCount));
  }
  // The new page is the first non-bitmap page past the last used one.
  do {
    ++FLastUsedPageNo;
  } while (IsSystemPage(FLastUsedPageNo));
  const std::int32_t newPage = FLastUsedPageNo;
  std::int64_t step = AddPagesStep();
  // A new page past the normal step widens the step to include it: total 1000, new page 1200 and
  // step 100 give a step of 201.
  if (newPage >= static_cast<std::int64_t>(FTotalPageCount) + step) step = newPage - FTotalPageCount + 1;
  while (FTotalPageCount + step - 1 < kLimit && IsSystemPage(static_cast<std::int32_t>(FTotalPageCount + step - 1))) ++step;
  if (FTotalPageCount + step > kLimit) {
    throw ENRDException(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {newPage, FTotalPageCount});
  }
  LPageManager->ExtendFile(static_cast<std::int32_t>(step));
  FTotalPageCount = LPageManager->DBHeader()->TotalPageCount;

  const std::int32_t newLastPFS = (FTotalPageCount - 1) / FPFSPage_PagesAddressed;
  const std::int32_t newLastEAM = (FTotalPageCount - 1) / FEAMPage_PagesAddressed;
  // PFS pages are created before any bit is set, since SetPageUsage and UpdateExtentState then
  // find them in the cache.
  for (std::int32_t k = oldLastPFS + 1; k <= newLastPFS; ++k) pages.Create(k * FPFSPage_PagesAddressed, ptPFS);
  for (std::int32_t k = oldLastEAM + 1; k <= newLastEAM; ++k) pages.Create(EAMPageNo(k), ptEAM);
  // Each new EAM page is marked used in its PFS page, while the new PFS pages mark themselves
  // through data bit 0; each then gets its extent state recomputed.
  for (std::int32_t k = oldLastEAM + 1; k <= newLastEAM; ++k) {
    SetPageUsage(pages, EAMPageNo(k), true);
    UpdateExtentState(pages, EAMPageNo(k));
  }
  for (std::int32_t k = oldLastPFS + 1; k <= newLastPFS; ++k) UpdateExtentState(pages, k * FPFSPage_PagesAddressed);
  UpdatePageUsage(pages, newPage, true);
  return newPage;
}

void TNRDDatabaseFreeSpaceManager::UpdatePageUsage(SystemPages& pages, std::int32_t pageNo, bool used) {
  SetPageUsage(pages, pageNo, used);
  UpdateExtentState(pages, pageNo);
}

// Example with P 64000: page 64010 is bit 10 of PFS page 64000, so byte 1 and mask 4. Setting a
// set bit raises 30425 and clearing a clear one raises 30427; the PFS page is written at once.
void TNRDDatabaseFreeSpaceManager::SetPageUsage(SystemPages& pages, std::int32_t pageNo, bool used) {
  if (pageNo < 0 || pageNo >= FTotalPageCount) {
    throw ENRDException(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {pageNo, FTotalPageCount});
  }
  const std::int32_t k = pageNo / FPFSPage_PagesAddressed;
  TNRDPage& pfs = pages.Read(k * FPFSPage_PagesAddressed, ptPFS, 30424);
  const std::int32_t bit = pageNo - k * FPFSPage_PagesAddressed;
  std::uint8_t& byte = pfs.PageData()[bit / 8];
  const std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit % 8));
  if (used && (byte & mask) != 0) throw ENRDException(30425, "Page: %d already used", {pageNo});
  if (!used && (byte & mask) == 0) throw ENRDException(30427, "Page: %d already free", {pageNo});
  byte = static_cast<std::uint8_t>(used ? byte | mask : byte & ~mask);
  pages.Write(pfs);
}

// A PFS page that would start past the last used page is taken as all free and not read.
bool TNRDDatabaseFreeSpaceManager::PageUsage(SystemPages& pages, std::int32_t pageNo, int wrongTypeCode) {
  const std::int32_t k = pageNo / FPFSPage_PagesAddressed;
  if (static_cast<std::int64_t>(k) * FPFSPage_PagesAddressed > FLastUsedPageNo) return false;
  TNRDPage& pfs = pages.Read(k * FPFSPage_PagesAddressed, ptPFS, wrongTypeCode);
  const std::int32_t bit = pageNo - k * FPFSPage_PagesAddressed;
  return ((pfs.PageData()[bit / 8] >> (bit % 8)) & 1) != 0;
}

bool TNRDDatabaseFreeSpaceManager::GetPageUsageFromPFS(std::int32_t pageNo) {
  // A bitmap page inside the file is in use, also when it lies above the last used data page
  // (whose PFS page the lookup below would not read).
  if (pageNo >= 0 && pageNo < FTotalPageCount && IsSystemPage(pageNo)) return true;
  SystemPages pages(LPageManager);
  return PageUsage(pages, pageNo, 30430);
}

// Recomputes the extent's two bits from its pages' PFS bits: 3 when all are used, 1 when any is
// free. The EAM page is written only when its byte changes. With 8-page extents, page 17 is extent
// 2 (pages 16 to 23), which is bits 4 and 5 of byte 0 of EAM page 1.
void TNRDDatabaseFreeSpaceManager::UpdateExtentState(SystemPages& pages, std::int32_t pageNo) {
  if (pageNo < 0 || pageNo >= FTotalPageCount) {
    throw ENRDException(30431, "Page: %d cannot be addressed. TotalPageCount=%d", {pageNo, FTotalPageCount});
  }
  const std::int32_t eamIndex = pageNo / FEAMPage_PagesAddressed;
  TNRDPage& eam = pages.Read(EAMPageNo(eamIndex), ptEAM, 30428);
  const std::int64_t extent = pageNo / FPageCountInExtent;
  const std::int64_t j = extent - static_cast<std::int64_t>(eamIndex) * FEAMPage_ExtentsAddressed;
  bool sawUsed = false;
  bool sawFree = false;
  const std::int64_t first = extent * FPageCountInExtent;
  // Stops as soon as both a used and a free page have been seen.
  for (std::int64_t p = first; p < first + FPageCountInExtent && !(sawUsed && sawFree); ++p) {
    if (PageUsage(pages, static_cast<std::int32_t>(p), 30430)) {
      sawUsed = true;
    } else {
      sawFree = true;
    }
  }
  const std::uint8_t state = !sawFree ? 3 : ((sawUsed || sawFree) ? 1 : 0);
  std::uint8_t& byte = eam.PageData()[j / 4];
  const int shift = static_cast<int>(2 * (j % 4));
  const auto updated = static_cast<std::uint8_t>((byte & ~(3u << shift)) | (static_cast<unsigned>(state) << shift));
  if (updated != byte) {
    byte = updated;
    pages.Write(eam);
  }
}

// Scans the PFS pages from the last back and their bits from high to low, skipping bitmap pages;
// -1 when only bitmap pages are used. A used bit past the file's end raises 30433.
std::int32_t TNRDDatabaseFreeSpaceManager::FindLastUsedPage(SystemPages& pages) {
  if (FTotalPageCount <= 0) return -1;
  const std::int32_t lastPFS = (FTotalPageCount - 1) / FPFSPage_PagesAddressed;
  for (std::int32_t k = lastPFS; k >= 0; --k) {
    TNRDPage& pfs = pages.Read(k * FPFSPage_PagesAddressed, ptPFS, 30432);
    const std::uint8_t* bits = pfs.PageData();
    for (std::int32_t i = pfs.PageDataSize() - 1; i >= 0; --i) {
      if (bits[i] == 0) continue;
      for (int b = 7; b >= 0; --b) {
        if (((bits[i] >> b) & 1) == 0) continue;
        const std::int64_t pageNo = static_cast<std::int64_t>(k) * FPFSPage_PagesAddressed + i * 8 + b;
        if (IsSystemPage(static_cast<std::int32_t>(pageNo))) continue;
        if (pageNo >= FTotalPageCount) MapDamage(PastEndText(pageNo, FTotalPageCount));
        return static_cast<std::int32_t>(pageNo);
      }
    }
  }
  return -1;
}

void TNRDDatabaseFreeSpaceManager::MapDamage(const std::string& what) {
  throw ENRDException(30433, "Free space map damaged: %s. The database needs repair.", {what});
}

// limit caps the number of problems returned; a firstPFS below 0 checks only the last PFS page,
// otherwise every PFS page from firstPFS to the last.
std::vector<std::string> TNRDDatabaseFreeSpaceManager::MapProblems(std::int32_t firstPFS, std::size_t limit) {
  SystemPages pages(LPageManager);
  return MapProblems(pages, firstPFS, limit);
}

std::vector<std::string> TNRDDatabaseFreeSpaceManager::MapProblems(SystemPages& pages, std::int32_t firstPFS,
                                                                   std::size_t limit) {
  std::vector<std::string> problems;
  auto note = [&](std::string text) {
    if (problems.size() < limit) problems.push_back(std::move(text));
  };
  if (FLastUsedPageNo >= FTotalPageCount && FLastUsedPageNo != -1) {
    note(LastUsedPastEndText(FLastUsedPageNo, FTotalPageCount));
  }
  if (FTotalPageCount <= 0) return problems;
  const std::int64_t p = FPFSPage_PagesAddressed;
  const std::int64_t total = FTotalPageCount;
  const std::int32_t lastPFS = static_cast<std::int32_t>((total - 1) / p);
  for (std::int32_t k = firstPFS < 0 ? lastPFS : firstPFS; k <= lastPFS && problems.size() < limit; ++k) {
    const std::int64_t first = static_cast<std::int64_t>(k) * p;
    const std::uint8_t* bits = nullptr;
    try {
      // A PFS page that cannot be read or has the wrong type is noted, and the check goes on with
      // the next one.
      bits = pages.Read(static_cast<std::int32_t>(first), ptPFS, 30423).PageData();
    } catch (const std::exception& e) {
      note(std::string("PFS page ") + std::to_string(first) + ": " + e.what());
      continue;
    }
    auto used = [&](std::int64_t pageNo) { return ((bits[(pageNo - first) / 8] >> ((pageNo - first) % 8)) & 1) != 0; };
    // The bitmap pages this PFS page describes are in use.
    const std::int64_t end = std::min(first + p, total);
    if (!used(first)) note("bitmap page " + std::to_string(first) + " is marked free");
    for (std::int64_t j = first / FEAMPage_PagesAddressed; j * FEAMPage_PagesAddressed < end; ++j) {
      const std::int64_t eam = EAMPageNo(static_cast<std::int32_t>(j));
      if (eam >= first && eam < end && !used(eam)) note("bitmap page " + std::to_string(eam) + " is marked free");
    }
    // Past the end of the file only a bitmap page cut off with the end may still be marked used.
    for (std::int64_t n = end; n < first + p; ++n) {
      // Zero bytes past the end are skipped eight pages at a time; n and first are both multiples
      // of 8 here, since P is.
      if (n % 8 == 0 && n + 8 <= first + p && bits[(n - first) / 8] == 0) {
        n += 7;
        continue;
      }
      if (used(n) && !IsSystemPage(static_cast<std::int32_t>(n))) note(PastEndText(n, FTotalPageCount));
    }
  }
  return problems;
}

// Checks only the last PFS page and stops at the first problem, which it raises as map damage
// before anything changes.
void TNRDDatabaseFreeSpaceManager::CheckMapBeforeChange(SystemPages& pages) {
  const std::vector<std::string> problems = MapProblems(pages, -1, 1);
  if (!problems.empty()) MapDamage(problems.front());
}

// Cuts every spare page past the last used one when there are at least DelPagesStep of them,
// calling beforeCut for each non-bitmap page to be cut before the cut is made.
void TNRDDatabaseFreeSpaceManager::TrimFreeEnd(const std::function<void(std::int32_t)>& beforeCut) {
  LPageManager->RunChangeSet(20232, [&] {
    LoadHeaderState();
    try {
      SystemPages pages(LPageManager);
      CheckMapBeforeChange(pages);
      FLastUsedPageNo = FindLastUsedPage(pages);
      const std::int32_t spare = FTotalPageCount - FLastUsedPageNo - 1;
      // The file then ends with its last used page, which is never a bitmap page.
      if (FLastUsedPageNo >= 0 && spare >= DelPagesStep()) {
        for (std::int32_t p = FLastUsedPageNo + 1; p < FTotalPageCount; ++p) {
          if (!IsSystemPage(p)) beforeCut(p);
        }
        CutFileEnd(pages, spare);
      }
    } catch (...) {
      SaveHeaderState();
      throw;
    }
    SaveHeaderState();
  });
}

// Cuts only whole steps: spare 250 with step 100 cuts 200, plus one more for each bitmap page that
// would otherwise end the file.
void TNRDDatabaseFreeSpaceManager::ShrinkFile(SystemPages& pages) {
  const std::int32_t step = DelPagesStep();
  const std::int32_t spare = FTotalPageCount - FLastUsedPageNo - 1;
  if (spare < step) return;
  std::int32_t cut = (spare / step) * step;
  // Never end the file with a bitmap page: its partner would be missing when the file grows again.
  while (cut < spare && FTotalPageCount - cut - 1 >= 0 && IsSystemPage(FTotalPageCount - cut - 1)) ++cut;
  CutFileEnd(pages, cut);
}

void TNRDDatabaseFreeSpaceManager::CutFileEnd(SystemPages& pages, std::int32_t cut) {
  // An EAM page that is cut off while the PFS page describing it stays must lose its used bit, or
  // the growth that writes it again finds it "already used".
  const std::int32_t newTotal = FTotalPageCount - cut;
  // Walks each EAM index from the one holding the new end to the last one the old file held.
  for (std::int64_t k = newTotal / FEAMPage_PagesAddressed; k <= (FTotalPageCount - 1) / FEAMPage_PagesAddressed; ++k) {
    const std::int32_t eam = EAMPageNo(static_cast<std::int32_t>(k));
    const std::int64_t pfs = static_cast<std::int64_t>(eam / FPFSPage_PagesAddressed) * FPFSPage_PagesAddressed;
    if (eam >= newTotal && eam < FTotalPageCount && pfs < newTotal) SetPageUsage(pages, eam, false);
  }
  // The page count is read back from the header once the page manager has truncated the file.
  LPageManager->TruncateFile(cut);
  FTotalPageCount = LPageManager->DBHeader()->TotalPageCount;
}

}  // namespace nrd
