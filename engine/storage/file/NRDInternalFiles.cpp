/*
 * Implements two kinds of internal file, each a chain of database pages linked by the NextPageNo
 * field of every page header. Content byte x sits at position H + x of the stream formed by the
 * chain's data areas in order, H being InternalFileHeaderSize; the first H bytes hold the file's
 * own header. The transacted kind goes through a session's page gets and puts, compresses content
 * when asked, and grows or cuts its chain to fit each write. The direct kind reads and writes byte
 * regions of pages in place, learns its chain once in OpenFile, and maps content positions to page
 * and offset for transfers and byte locks. Chain walks in both guard against loops with visited
 * sets or the file's page count, raising 20300.
 */
#include "engine/storage/file/NRDInternalFiles.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/foundation/NRDByteOrder.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/file/NRDPageRef.h"

namespace nrd {

namespace {

// Page fields are little-endian; signed values pass through the unsigned 32-bit form with their
// bits unchanged.
std::int32_t GetI32(const std::uint8_t* p) { return static_cast<std::int32_t>(GetLE32(p)); }

void PutI32(std::uint8_t* p, std::int32_t v) { PutLE32(p, static_cast<std::uint32_t>(v)); }

using PageHolder = TNRDPageRef;

// Raised for a chain that loops, ends too early or runs longer than the file's page count; `links`
// is how many links had been followed when that was found.
[[noreturn]] void RaiseChain(std::int32_t links) {
  throw ENRDException(20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
                      {links});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Transacted files

void TNRDInternalDBTransactedAccessFile::CheckOpened(const char* operation) const {
  // -1 is the closed state, which DeleteFile sets and OpenFile(-1) does not replace.
  if (FStartPageNo == -1) {
    throw ENRDException(30389, "Cannot perform this operation (%s) on closed internal file", {operation});
  }
}

// Pages needed for storedSize content bytes plus the header, rounded up as (size + H + d - 1) / d,
// a negative size counting as 0. With d = 100 and H = 10, sizes 0..90 need one page and 91 needs
// two.
std::int32_t TNRDInternalDBTransactedAccessFile::PagesFor(std::int64_t storedSize) const {
  const std::int64_t d = LPageManager->PageDataSize();
  return static_cast<std::int32_t>((std::max<std::int64_t>(storedSize, 0) + InternalFileHeaderSize + d - 1) / d);
}

// No chain can have more distinct pages than the file, so a walk longer than this must be looping;
// at least 1 so the start page is always allowed.
std::int32_t TNRDInternalDBTransactedAccessFile::MaxChainLength() const {
  return std::max<std::int32_t>(+LPageManager->DBHeader()->TotalPageCount, 1);
}

// Data byte 0 holds the header size, bytes 1-4 the stored (possibly compressed) size, 5-8 the
// decompressed size and byte 9 the algorithm. FStartPageNo is set only once the page exists, so a
// failing AddPage leaves the file closed.
void TNRDInternalDBTransactedAccessFile::CreateFile(std::int32_t sessionID) {
  if (FStartPageNo != -1) {
    throw ENRDException(30383, "Cannot create Internal file. File already exists. StartPageNo=%d", {FStartPageNo});
  }
  PageHolder page(*LPageManager, LPageManager->AddPage(sessionID, FPageTypeID));
  std::uint8_t* data = page->PageData();
  data[0] = InternalFileHeaderSize;
  PutI32(data + 1, 0);
  PutI32(data + 5, 0);
  data[9] = acaNone;
  FStartPageNo = page->PageNo();
}

void TNRDInternalDBTransactedAccessFile::OpenFile(std::int32_t startPageNo) {
  // -1 keeps the start page already held.
  if (startPageNo != -1) FStartPageNo = startPageNo;
}

// The next link is read and the page handed back before RemovePage, since a removed page cannot be
// read afterwards; a page met twice stops the walk with 20300 before it would be removed again.
void TNRDInternalDBTransactedAccessFile::DeleteFile(std::int32_t sessionID, std::int32_t startPageNo) {
  OpenFile(startPageNo);
  std::int32_t no = FStartPageNo;
  std::int32_t links = 0;
  std::set<std::int32_t> visited;
  while (no != -1) {
    ++links;
    if (!visited.insert(no).second) RaiseChain(links);
    std::int32_t next = -1;
    {
      PageHolder page(*LPageManager, LPageManager->GetPage(sessionID, no, FPageTypeID));
      next = page->PageHeader()->NextPageNo;
    }
    LPageManager->RemovePage(sessionID, no);
    no = next;
  }
  FStartPageNo = -1;
}

void TNRDInternalDBTransactedAccessFile::GetFileSize(std::int32_t sessionID, std::int32_t& size,
                                                     std::int32_t& decompressedSize,
                                                     TNRDCompressionAlgorithm& compressionAlgorithm,
                                                     bool& fileWasChanged, bool syncronizeAllowed) {
  CheckOpened("GetSize");
  PageHolder page(*LPageManager, LPageManager->GetPage(sessionID, FStartPageNo, FPageTypeID, syncronizeAllowed));
  const std::uint8_t* data = page->PageData();
  size = GetI32(data + 1);
  decompressedSize = GetI32(data + 5);
  compressionAlgorithm = static_cast<TNRDCompressionAlgorithm>(data[9]);
  // Tells the caller whether the page manager had to reload the first page, that is whether the
  // stored copy changed since it was last held.
  fileWasChanged = page->Reloaded();
}

std::int32_t TNRDInternalDBTransactedAccessFile::GetSize(std::int32_t sessionID) {
  std::int32_t size = 0, plain = 0;
  TNRDCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  GetFileSize(sessionID, size, plain, algorithm, changed, true);
  // The decompressed size, the length a reader of the content gets.
  return plain;
}

// Page number of link k (0 is the start page), found by reading k pages and following their links:
// for k = 2 the start and second pages are read and the third's number returned. A link of -1 or
// one seen before raises 20300; k over MaxChainLength is refused before any read.
std::int32_t TNRDInternalDBTransactedAccessFile::ChainPage(std::int32_t sessionID, std::int32_t k,
                                                           bool synchronizeAllowed) {
  if (k > MaxChainLength()) RaiseChain(k);
  std::int32_t no = FStartPageNo;
  std::set<std::int32_t> visited;
  for (std::int32_t i = 0; i < k; ++i) {
    visited.insert(no);
    PageHolder page(*LPageManager, LPageManager->GetPage(sessionID, no, FPageTypeID, synchronizeAllowed));
    no = page->PageHeader()->NextPageNo;
    if (no == -1 || visited.count(no) > 0) RaiseChain(i + 1);
  }
  return no;
}

void TNRDInternalDBTransactedAccessFile::SetFileSize(std::int32_t sessionID, std::int32_t newSize,
                                                     std::int32_t decompressedSize,
                                                     TNRDCompressionAlgorithm compressionAlgorithm) {
  CheckOpened("SetSize");
  std::int32_t stored = 0;
  {
    PageHolder first(*LPageManager, LPageManager->GetPage(sessionID, FStartPageNo, FPageTypeID));
    stored = GetI32(first->PageData() + 1);
  }
  // A negative stored size gives no page count to trust, so it is taken as already matching the
  // new size and the chain is left unchanged.
  const std::int32_t oldPages = stored < 0 ? PagesFor(newSize) : PagesFor(stored);
  const std::int32_t newPages = PagesFor(newSize);
  // Growing appends pages after link oldPages - 1. `prev` is a raw page, so it is handed back on
  // both the normal and the exception path; each page is linked and marked dirty before it is put
  // back.
  if (newPages > oldPages) {
    TNRDPage* prev = LPageManager->GetPage(sessionID, ChainPage(sessionID, oldPages - 1, true), FPageTypeID);
    try {
      for (std::int32_t i = oldPages; i < newPages; ++i) {
        TNRDPage* added = LPageManager->AddPage(sessionID, FPageTypeID);
        prev->PageHeader()->NextPageNo = added->PageNo();
        prev->SetIsDirty(true);
        LPageManager->PutPage(prev);
        prev = added;
      }
    } catch (...) {
      LPageManager->PutPage(prev);
      throw;
    }
    LPageManager->PutPage(prev);
  } else if (newPages < oldPages) {
    // Shrinking makes link newPages - 1 the end; its old successor starts the part that goes.
    std::int32_t cut = -1;
    {
      PageHolder last(*LPageManager, LPageManager->GetPage(sessionID, ChainPage(sessionID, newPages - 1, true), FPageTypeID));
      cut = last->PageHeader()->NextPageNo;
      last->PageHeader()->NextPageNo = -1;
      last->SetIsDirty(true);
    }
    // The pages cut off the chain are released with the session's commit (never a page of the
    // part that stays, should a damaged link lead back into it).
    std::set<std::int32_t> seen;
    // Collects the pages that stay, so the removal loop below stops at any of them, at -1, or
    // after oldPages - newPages pages.
    for (std::int32_t i = 0, no = FStartPageNo; i < newPages && no != -1; ++i) {
      seen.insert(no);
      PageHolder page(*LPageManager, LPageManager->GetPage(sessionID, no, FPageTypeID));
      no = page->PageHeader()->NextPageNo;
    }
    for (std::int32_t i = newPages; i < oldPages && cut != -1 && seen.insert(cut).second; ++i) {
      std::int32_t next = -1;
      {
        PageHolder page(*LPageManager, LPageManager->GetPage(sessionID, cut, FPageTypeID));
        next = page->PageHeader()->NextPageNo;
      }
      LPageManager->RemovePage(sessionID, cut);
      cut = next;
    }
  }
  // The header is rewritten last, once the chain already has the length the new size needs.
  PageHolder first(*LPageManager, LPageManager->GetPage(sessionID, FStartPageNo, FPageTypeID));
  std::uint8_t* data = first->PageData();
  data[0] = InternalFileHeaderSize;
  PutI32(data + 1, newSize);
  PutI32(data + 5, decompressedSize);
  data[9] = compressionAlgorithm;
  first->SetIsDirty(true);
}

// Copies count content bytes between buf and the chain; for link i it copies the overlap of [i*d,
// (i+1)*d) with [H + done, H + count). With d = 100, H = 10 and count = 150, link 0 takes
// positions 10..99 (90 bytes) and link 1 positions 100..159 (60). Returns the bytes copied, fewer
// than count when the chain ends first; a looping chain raises 20300.
std::int64_t TNRDInternalDBTransactedAccessFile::CopyContent(std::int32_t sessionID, std::uint8_t* buf,
                                                             std::int64_t count, bool toFile, bool synchronizeAllowed) {
  const std::int64_t d = LPageManager->PageDataSize();
  std::int64_t done = 0;
  std::int32_t no = FStartPageNo;
  std::set<std::int32_t> visited;
  for (std::int64_t i = 0; no != -1 && done < count; ++i) {
    if (!visited.insert(no).second) RaiseChain(static_cast<std::int32_t>(i));
    PageHolder page(*LPageManager, LPageManager->GetPage(sessionID, no, FPageTypeID, synchronizeAllowed));
    const std::int64_t from = std::max(i * d, InternalFileHeaderSize + done);
    const std::int64_t to = std::min((i + 1) * d, InternalFileHeaderSize + count);
    if (from < to) {
      std::uint8_t* onPage = page->PageData() + (from - i * d);
      std::uint8_t* inBuf = buf + (from - InternalFileHeaderSize);
      if (toFile) {
        std::memcpy(onPage, inBuf, static_cast<std::size_t>(to - from));
        page->SetIsDirty(true);
      } else {
        std::memcpy(inBuf, onPage, static_cast<std::size_t>(to - from));
      }
      done += to - from;
    }
    no = page->PageHeader()->NextPageNo;
  }
  return done;
}

void TNRDInternalDBTransactedAccessFile::ReadFile(std::int32_t sessionID, void* buffer, std::int32_t count,
                                                  bool synchronizeAllowed) {
  CheckOpened("ReadFile");
  std::int32_t stored = 0, plain = 0;
  TNRDCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  GetFileSize(sessionID, stored, plain, algorithm, changed, synchronizeAllowed);
  // The check uses the decompressed size; a count of zero or less reads nothing.
  if (plain < count) throw ENRDException(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d", {plain, count});
  if (count <= 0) return;
  auto raiseShort = [](std::int64_t wanted, std::int64_t read) {
    throw ENRDException(30388, "Cannot Read internal file. Bytes wanted=%d. Bytes read=%d", {wanted, read});
  };
  if (algorithm == acaNone) {
    const std::int64_t done = CopyContent(sessionID, static_cast<std::uint8_t*>(buffer), count, false, synchronizeAllowed);
    if (done < count) raiseShort(count, done);
    return;
  }
  // The stored content cannot be longer than the pages of the file.
  const std::int64_t limit = static_cast<std::int64_t>(MaxChainLength()) * LPageManager->PageDataSize();
  // Checked before the work buffer is sized, so a damaged stored size cannot ask for more memory
  // than the file's pages could hold; a size of 0 or less fails with 30388 as well.
  if (stored <= 0 || stored > limit) raiseShort(stored, 0);
  std::vector<std::uint8_t> work(static_cast<std::size_t>(stored));
  const std::int64_t done = CopyContent(sessionID, work.data(), stored, false, synchronizeAllowed);
  if (done < stored) raiseShort(stored, done);
  std::vector<std::uint8_t> out;
  std::int32_t outSize = plain;
  // outSize starts as the expected decompressed size; output shorter than the bytes asked for is
  // treated as a decompression failure (20189).
  if (!DecompressBuffer(algorithm, work.data(), stored, out, outSize) || outSize < count) {
    throw ENRDException(20189, "Table file decompression error. Possible table corruption (%s)",
                        {GetLastCompressionError()});
  }
  std::memcpy(buffer, out.data(), static_cast<std::size_t>(count));
}

void TNRDInternalDBTransactedAccessFile::WriteFile(std::int32_t sessionID, const void* buffer, std::int32_t count,
                                                   TNRDCompressionAlgorithm algorithm, std::uint8_t compressionMode) {
  CheckOpened("WriteFile");
  const std::uint8_t* content = static_cast<const std::uint8_t*>(buffer);
  std::int32_t stored = count;
  std::vector<std::uint8_t> compressed;
  // With compression the stored size becomes the compressed length, while `count` is still
  // recorded as the decompressed size.
  if (algorithm != acaNone) {
    std::int32_t outSize = 0;
    if (!CompressBuffer(algorithm, compressionMode, buffer, count, compressed, outSize)) {
      throw ENRDException(20187, "Table file compression error");
    }
    content = compressed.data();
    stored = outSize;
  }
  if (PagesFor(stored) == 1) {
    // The common case, a small file rewritten whole (a table's counters at every record change):
    // when it already is a single page, header and content go there in one step.
    PageHolder first(*LPageManager, LPageManager->GetPage(sessionID, FStartPageNo, FPageTypeID));
    std::uint8_t* data = first->PageData();
    const std::int32_t old = GetI32(data + 1);
    // The in-place path needs the current content to fit one page as well; otherwise, or when the
    // stored size is negative, SetFileSize resizes the chain first.
    if (old >= 0 && PagesFor(old) == 1) {
      data[0] = InternalFileHeaderSize;
      PutI32(data + 1, stored);
      PutI32(data + 5, count);
      data[9] = algorithm;
      if (stored > 0) std::memcpy(data + InternalFileHeaderSize, content, static_cast<std::size_t>(stored));
      first->SetIsDirty(true);
      return;
    }
  }
  // SetFileSize fixes the chain length and header, then CopyContent fills the pages from the
  // start; with toFile the buffer is only read from.
  SetFileSize(sessionID, stored, count, algorithm);
  CopyContent(sessionID, const_cast<std::uint8_t*>(content), stored, true, true);
}

// Resets the start page's page header and internal header with CRC errors ignored, so a page whose
// checksum fails can still be read and reset; the previous CRC setting is restored on both paths.
// The stored size becomes 0 with no compression.
void TNRDInternalDBTransactedAccessFile::InitFileHeader(std::int32_t sessionID) {
  if (FStartPageNo == -1) throw ENRDException(20301, "Invalid page number");
  const bool ignore = LPageManager->IgnoreCRCErrors();
  LPageManager->SetIgnoreCRCErrors(true);
  try {
    PageHolder page(*LPageManager, LPageManager->GetPage(sessionID, FStartPageNo, FPageTypeID));
    page->InitHeader();
    page->PageHeader()->PageType = FPageTypeID;
    std::uint8_t* data = page->PageData();
    data[0] = InternalFileHeaderSize;
    PutI32(data + 1, 0);
    data[9] = acaNone;
  } catch (...) {
    LPageManager->SetIgnoreCRCErrors(ignore);
    throw;
  }
  LPageManager->SetIgnoreCRCErrors(ignore);
}

bool TNRDInternalDBTransactedAccessFile::LockFile() {
  CheckOpened("LockFile");
  // The file lock is the page manager's byte lock on byte 0 of the start page; UnlockFile releases
  // the same byte.
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TNRDInternalDBTransactedAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

// ---------------------------------------------------------------------------------------------
// Direct files

void TNRDInternalDBDirectAccessFile::CheckOpened(const char* operation) const {
  // Same closed state as the transacted kind, with its own error code.
  if (FStartPageNo == -1) {
    throw ENRDException(20156, "Cannot perform this operation (%s) on closed internal file", {operation});
  }
}

// Adds every page the size needs at once, rounded as in PagesFor, and records the size in the
// first page's header; each page has encryption turned off and is put back once its successor is
// linked. FStartPageNo and FFileSize change only after every page was added.
void TNRDInternalDBDirectAccessFile::CreateFile(std::int32_t size) {
  if (FStartPageNo != -1) {
    throw ENRDException(20157, "Cannot create Internal file. File already exists. StartPageNo=%d", {FStartPageNo});
  }
  const std::int64_t d = LPageManager->PageDataSize();
  const std::int64_t pages = (std::max<std::int64_t>(size, 0) + InternalFileHeaderSize + d - 1) / d;
  TNRDPage* prev = nullptr;
  std::int32_t first = -1;
  try {
    for (std::int64_t i = 0; i < pages; ++i) {
      TNRDPage* page = LPageManager->AddPage(-2, FPageTypeID);
      page->SetEncryptionEnabled(false);
      if (i == 0) {
        first = page->PageNo();
        std::uint8_t* data = page->PageData();
        data[0] = InternalFileHeaderSize;
        PutI32(data + 1, size);
      }
      if (prev != nullptr) {
        prev->PageHeader()->NextPageNo = page->PageNo();
        LPageManager->PutPage(prev);
      }
      prev = page;
    }
  } catch (...) {
    if (prev != nullptr) LPageManager->PutPage(prev);
    throw;
  }
  if (prev != nullptr) LPageManager->PutPage(prev);
  FStartPageNo = first;
  FFileSize = size;
}

// The header is read from byte 1 on, so buffer offset n is header byte n + 1: the page type is at
// buffer offset 7 and the next page number at 9. A type other than this file's raises 20155.
std::int32_t TNRDInternalDBDirectAccessFile::ReadNextPageNo(std::int32_t pageNo) {
  // The first byte of a page header may be locked by another process: it is left out.
  std::uint8_t header[39];
  LPageManager->ReadPageRegion(header, pageNo, 1, 39);
  const std::uint16_t type = GetLE16(header + 7);
  if (type != FPageTypeID) {
    throw ENRDException(20155, "Invalid PageType found: %d but expecting: %d",
                        {static_cast<int>(type), static_cast<int>(FPageTypeID)});
  }
  return GetI32(header + 9);
}

// Caches the chain's page numbers in FFilePages and the addressable size in FFileSize; page data
// begins at byte 40, past the page header. The walk reads at most the pages the stored size needs
// and never more than the file's page count, so a looping chain cannot keep it going.
void TNRDInternalDBDirectAccessFile::OpenFile(std::int32_t startPageNo) {
  FStartPageNo = startPageNo;
  FFilePages.SetSize(0);
  FFileSize = 0;
  if (startPageNo == -1) return;
  std::uint8_t header[InternalFileHeaderSize];
  LPageManager->ReadPageRegion(header, startPageNo, 40, InternalFileHeaderSize);
  const std::int64_t d = LPageManager->PageDataSize();
  const std::int64_t stored = std::max(GetI32(header + 1), 0);
  const std::int64_t wanted = std::min<std::int64_t>((stored + InternalFileHeaderSize + d - 1) / d,
                                                     std::max<std::int32_t>(+LPageManager->DBHeader()->TotalPageCount, 1));
  FFileSize = static_cast<std::int32_t>(stored);
  std::int32_t no = startPageNo;
  for (std::int64_t i = 0; i < wanted && no != -1; ++i) {
    const std::int32_t next = ReadNextPageNo(no);
    FFilePages.Append(no);
    // A start page without a successor makes its whole data area addressable, d - H bytes,
    // whatever size is stored.
    if (i == 0 && next == -1) {
      FFileSize = static_cast<std::int32_t>(d - InternalFileHeaderSize);
      return;
    }
    no = next;
  }
  // A chain shorter than its size says: only the bytes it holds are addressable.
  FFileSize = static_cast<std::int32_t>(
      std::min<std::int64_t>(FFileSize, FFilePages.ItemCount * d - InternalFileHeaderSize));
}

// Same walk as the transacted DeleteFile, but through raw header reads; the cached pages and size
// are cleared afterwards.
void TNRDInternalDBDirectAccessFile::DeleteFile(std::int32_t startPageNo) {
  if (startPageNo != -1) FStartPageNo = startPageNo;
  std::int32_t no = FStartPageNo;
  std::set<std::int32_t> visited;
  for (std::int32_t links = 0; no != -1; ++links) {
    if (!visited.insert(no).second) RaiseChain(links);
    const std::int32_t next = ReadNextPageNo(no);
    LPageManager->RemovePage(-2, no);
    no = next;
  }
  FStartPageNo = -1;
  FFileSize = 0;
  FFilePages.SetSize(0);
}

// Re-reads the stored size from disk on each call; it can differ from FFileSize, which OpenFile
// derived from the chain.
std::int32_t TNRDInternalDBDirectAccessFile::GetSize() {
  CheckOpened("GetSize");
  std::uint8_t header[InternalFileHeaderSize];
  LPageManager->ReadPageRegion(header, FStartPageNo, 40, InternalFileHeaderSize);
  return GetI32(header + 1);
}

// Content position p lies on link (p + H) / d at page offset 40 + (p + H) % d: with d = 100 and H
// = 10, p = 95 is link 1 at offset 45. Positions below 0, at or past FFileSize, or on a link
// OpenFile did not reach raise 20159.
void TNRDInternalDBDirectAccessFile::Place(std::int32_t p, std::int32_t& pageNo, std::int32_t& pageOffset) const {
  const std::int64_t d = LPageManager->PageDataSize();
  const std::int64_t index = (static_cast<std::int64_t>(p) + InternalFileHeaderSize) / d;
  if (p < 0 || p >= FFileSize || index >= FFilePages.ItemCount) {
    throw ENRDException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d", {FFileSize, p});
  }
  pageNo = FFilePages[static_cast<std::int32_t>(index)];
  pageOffset = static_cast<std::int32_t>(40 + (static_cast<std::int64_t>(p) + InternalFileHeaderSize) % d);
}

// Starts where Place says, then follows the on-disk links rather than FFilePages, reading each
// header first; later pages are used from offset 40, each step moving min(pageSize - offset,
// remaining) bytes. A walk past FFilePages.ItemCount pages raises 20300, and a link of -1 ends the
// transfer early without error.
void TNRDInternalDBDirectAccessFile::Transfer(std::uint8_t* buffer, std::int32_t count, std::int32_t position, bool write) {
  if (count <= 0) return;
  std::int32_t pageNo = 0, offset = 0;
  Place(position, pageNo, offset);
  const std::int32_t pageSize = LPageManager->PageSize();
  std::int32_t done = 0;
  for (std::int32_t pages = 0; pageNo != -1 && done < count; ++pages) {
    if (pages > FFilePages.ItemCount) RaiseChain(pages);
    const std::int32_t next = ReadNextPageNo(pageNo);
    const std::int32_t n = std::min(pageSize - offset, count - done);
    if (write) {
      LPageManager->WritePageRegion(buffer + done, pageNo, static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(n));
    } else {
      LPageManager->ReadPageRegion(buffer + done, pageNo, static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(n));
    }
    done += n;
    pageNo = next;
    offset = 40;
  }
}

void TNRDInternalDBDirectAccessFile::ReadBuffer(void* buffer, std::int32_t count, std::int32_t position) {
  CheckOpened("DirectReadBuffer");
  Transfer(static_cast<std::uint8_t*>(buffer), count, position, false);
}

void TNRDInternalDBDirectAccessFile::WriteBuffer(const void* buffer, std::int32_t count, std::int32_t position) {
  CheckOpened("DirectWriteBuffer");
  // The sum is taken in 64 bits so that position + count cannot wrap round before it is compared
  // with FFileSize.
  if (static_cast<std::int64_t>(position) + count > FFileSize) {
    throw ENRDException(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {FFileSize, position, count});
  }
  Transfer(static_cast<std::uint8_t*>(const_cast<void*>(buffer)), count, position, true);
}

bool TNRDInternalDBDirectAccessFile::LockFile() {
  CheckOpened("LockFile");
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TNRDInternalDBDirectAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

// Byte locks sit at the page and offset Place gives, so a position outside the file fails with
// 20159 before any lock is tried.
bool TNRDInternalDBDirectAccessFile::LockByte(std::int32_t byteNo) {
  CheckOpened("LockByte");
  std::int32_t pageNo = 0, offset = 0;
  Place(byteNo, pageNo, offset);
  return LPageManager->LockPageByte(pageNo, offset);
}

bool TNRDInternalDBDirectAccessFile::UnlockByte(std::int32_t byteNo) {
  CheckOpened("UnlockByte");
  std::int32_t pageNo = 0, offset = 0;
  Place(byteNo, pageNo, offset);
  return LPageManager->UnlockPageByte(pageNo, offset);
}

bool TNRDInternalDBDirectAccessFile::IsByteLocked(std::int32_t byteNo) {
  CheckOpened("IsByteLocked");
  std::int32_t pageNo = 0, offset = 0;
  Place(byteNo, pageNo, offset);
  return LPageManager->IsPageByteLocked(pageNo, offset);
}

// A region on one page is a single query; otherwise each link from the first byte's to the last
// byte's is asked for its share: from firstOffset on the first, up to lastOffset inclusive on the
// last, and the whole data area [40, pageSize) in between. Placing the last byte first checks that
// the whole region lies inside the file.
bool TNRDInternalDBDirectAccessFile::IsRegionLocked(std::int32_t byteNo, std::int32_t byteCount) {
  CheckOpened("IsRegionLocked");
  if (byteCount <= 0) return false;
  const std::int64_t d = LPageManager->PageDataSize();
  const std::int32_t pageSize = LPageManager->PageSize();
  std::int32_t firstPage = 0, firstOffset = 0, lastPage = 0, lastOffset = 0;
  Place(byteNo, firstPage, firstOffset);
  Place(byteNo + byteCount - 1, lastPage, lastOffset);
  if (firstPage == lastPage) return LPageManager->IsPageRegionLocked(firstPage, firstOffset, byteCount);
  const std::int64_t firstIndex = (static_cast<std::int64_t>(byteNo) + InternalFileHeaderSize) / d;
  const std::int64_t lastIndex = (static_cast<std::int64_t>(byteNo) + byteCount - 1 + InternalFileHeaderSize) / d;
  for (std::int64_t i = firstIndex; i <= lastIndex; ++i) {
    const std::int32_t pageNo = FFilePages[static_cast<std::int32_t>(i)];
    const std::int32_t from = i == firstIndex ? firstOffset : 40;
    const std::int32_t to = i == lastIndex ? lastOffset + 1 : pageSize;
    if (LPageManager->IsPageRegionLocked(pageNo, from, to - from)) return true;
  }
  return false;
}

}  // namespace nrd
