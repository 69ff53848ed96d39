#include "engine/storage/file/NRDJournal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "engine/foundation/NRDByteOrder.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDStreams.h"

namespace nrd {

namespace {

constexpr char kMagic[8] = {'N', 'R', 'D', 'J', 'R', 'N', 'L', '1'};
constexpr char kEndMagic[8] = {'N', 'R', 'D', 'J', 'E', 'N', 'D', '1'};
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kTrailerSize = 12;
// Before-images are stored in pieces of at most this many bytes.
constexpr std::int64_t kMaxRegion = 64 * 1024 * 1024;

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t bytes[4];
  PutLE32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

void PutI64(std::vector<std::uint8_t>& out, std::int64_t value) {
  std::uint8_t bytes[8];
  PutLE64(bytes, static_cast<std::uint64_t>(value));
  out.insert(out.end(), bytes, bytes + 8);
}

// Pieces read and written at a time: the journal never holds a change set in memory.
constexpr std::int64_t kChunk = 1 << 20;
// Before-images whose gap is at most kSpanGap bytes are read from the file in one span of at
// most kSpan bytes; the journal is written in pieces of about kSpan bytes.
constexpr std::int64_t kSpanGap = 16 * 1024;
constexpr std::int64_t kSpan = 256 * 1024;

// Reads `count` bytes at `pos` of the journal (a file, or bytes in memory for Parse).
using TReadAt = std::function<bool(void* buffer, std::int64_t count, std::int64_t pos)>;

// A region of a journal: the offset and length of a before-image in the file, and where its bytes
// lie in the journal.
struct TRegionAt {
  std::int64_t Offset;
  std::int64_t Length;
  std::int64_t At;
};

// Checks a journal of `size` bytes: magics, checksum and region table. Fills `regions` when all is
// sound; false when the journal is incomplete or damaged (`regions` is left empty then). `chunk`
// is the buffer the checksum is taken through, kept by a caller that reads the regions after.
bool Validate(const TReadAt& read, std::int64_t size, std::int64_t& originalSize, std::vector<TRegionAt>& regions,
              std::vector<std::uint8_t>& chunk) {
  regions.clear();
  if (size < static_cast<std::int64_t>(kHeaderSize + kTrailerSize)) return false;
  std::uint8_t head[kHeaderSize];
  std::uint8_t tail[kTrailerSize];
  const std::int64_t crcAt = size - static_cast<std::int64_t>(kTrailerSize);
  if (!read(head, kHeaderSize, 0) || !read(tail, kTrailerSize, crcAt)) return false;
  if (std::memcmp(head, kMagic, 8) != 0 || std::memcmp(tail + 4, kEndMagic, 8) != 0) return false;
  std::uint32_t crc = 0;
  for (std::int64_t p = 0; p < crcAt; p += kChunk) {
    const std::int64_t n = std::min(kChunk, crcAt - p);
    if (chunk.size() < static_cast<std::size_t>(n)) chunk.resize(static_cast<std::size_t>(n));
    if (!read(chunk.data(), n, p)) return false;
    crc = CalcCRC32(crc, chunk.data(), n);
  }
  if (GetLE32(tail) != crc) return false;
  originalSize = static_cast<std::int64_t>(GetLE64(head + 8));
  const std::uint32_t count = GetLE32(head + 16);
  if (originalSize < 0) return false;
  // The region table first, then the regions: nothing is handed out from a journal that fails.
  const auto fail = [&regions] {
    regions.clear();
    return false;
  };
  std::int64_t p = kHeaderSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t rh[12];
    if (crcAt - p < 12 || !read(rh, 12, p)) return fail();
    const std::int64_t offset = static_cast<std::int64_t>(GetLE64(rh));
    const std::int64_t length = GetLE32(rh + 8);
    p += 12;
    if (length > crcAt - p || offset < 0 || offset > originalSize - length) return fail();
    regions.push_back({offset, length, p});
    p += length;
  }
  if (p != crcAt) return fail();
  return true;
}

[[noreturn]] void RaiseFile(int code, const char* what, const std::string& path, int error) {
  throw ENRDException(code, "%s '%s'. ErrorCode:%d. ErrorMessage: %s",
                      {what, path, error, platform::SystemErrorMessage(error)});
}

// Merged intervals [start, end) of the original file that the batch changes and whose
// before-image is wanted (the batch's skipped ranges left out).
std::vector<std::pair<std::int64_t, std::int64_t>> ChangedIntervals(const TNRDWriteBatch& batch) {
  std::vector<std::pair<std::int64_t, std::int64_t>> intervals;
  const std::int64_t original = batch.OriginalSize();
  for (const auto& [offset, bytes] : batch.Extents()) {
    const std::int64_t end = std::min<std::int64_t>(offset + static_cast<std::int64_t>(bytes.size()), original);
    if (offset < end) intervals.emplace_back(offset, end);
  }
  if (batch.MinSize() < original) intervals.emplace_back(batch.MinSize(), original);
  std::sort(intervals.begin(), intervals.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> merged;
  for (const auto& iv : intervals) {
    if (!merged.empty() && iv.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, iv.second);
    } else {
      merged.push_back(iv);
    }
  }
  const auto& skipped = batch.SkippedBeforeImages();
  if (skipped.empty()) return merged;
  std::vector<std::pair<std::int64_t, std::int64_t>> wanted;
  for (auto [start, end] : merged) {
    auto it = std::upper_bound(skipped.begin(), skipped.end(), start,
                               [](std::int64_t pos, const auto& range) { return pos < range.first; });
    if (it != skipped.begin() && std::prev(it)->second > start) --it;
    for (; start < end && it != skipped.end() && it->first < end; ++it) {
      if (it->first > start) wanted.emplace_back(start, it->first);
      start = std::max(start, it->second);
    }
    if (start < end) wanted.emplace_back(start, end);
  }
  return wanted;
}

// The file system's blocks are taken as this many bytes: a piece of zeros is written or left out
// as a whole.
constexpr std::int64_t kBlock = 4096;

// Puts zeros over [pos, pos + n) of the file without asking the disk for space: where the file
// system keeps no data (a hole: pages the file was grown by and that were never written, or whose
// write failed) the file reads as zeros already, and writing them would take new blocks; elsewhere
// the zeros go into blocks the file has. Block by block: a failed write may have left part of a
// range written.
bool ZeroInPlace(platform::NativeFile& file, std::int64_t pos, std::int64_t n) {
  static const std::uint8_t zeros[kBlock] = {};
  const std::int64_t end = pos + n;
  for (std::int64_t p = pos; p < end;) {
    const std::int64_t holeEnd = std::min(file.HoleEnd(p), end);
    if (holeEnd > p) {
      p = holeEnd;
      continue;
    }
    const std::int64_t q = std::min(end, (p / kBlock + 1) * kBlock);
    if (!file.Write(zeros, q - p, p)) return false;
    p = q;
  }
  return true;
}

// Puts `n` bytes of a before-image back at `pos` of the file. A rollback must not need space the
// disk may no longer have (the change set may have failed because the disk is full): the file is
// cut back to its old size first and was never cut below it before its change set was complete,
// so every block of a before-image that holds more than zeros lies where the file has its blocks.
// Blocks of zeros go through ZeroInPlace, which leaves holes as they are: pages do not line up
// with blocks, so one image may end in the zero header of a page in the file's grown end.
bool PutBack(platform::NativeFile& file, const std::uint8_t* bytes, std::int64_t n, std::int64_t pos) {
  const std::int64_t end = pos + n;
  std::int64_t runStart = pos;
  bool runZero = false;
  const auto flush = [&](std::int64_t runEnd) {
    if (runEnd <= runStart) return true;
    return runZero ? ZeroInPlace(file, runStart, runEnd - runStart)
                   : file.Write(bytes + (runStart - pos), runEnd - runStart, runStart);
  };
  for (std::int64_t p = pos; p < end;) {
    const std::int64_t q = std::min(end, (p / kBlock + 1) * kBlock);
    const bool zero = std::all_of(bytes + (p - pos), bytes + (q - pos), [](std::uint8_t b) { return b == 0; });
    if (p > runStart && zero != runZero) {
      if (!flush(p)) return false;
      runStart = p;
    }
    runZero = zero;
    p = q;
  }
  return flush(end);
}

// Writes the before-images of a journal that validated back and restores the file's size. False
// when a read or a write fails. The size comes first: what the change set grew the file by goes
// before anything is written, and the before-images then all lie inside the file.
bool WriteBack(platform::NativeFile& journal, platform::NativeFile& file, const std::vector<TRegionAt>& regions,
               std::int64_t originalSize, bool sync, std::vector<std::uint8_t>& chunk) {
  if (!file.SetSize(originalSize)) return false;
  for (const TRegionAt& r : regions) {
    for (std::int64_t done = 0; done < r.Length; done += kChunk) {
      const std::int64_t n = std::min(kChunk, r.Length - done);
      if (chunk.size() < static_cast<std::size_t>(n)) chunk.resize(static_cast<std::size_t>(n));
      if (!journal.Read(chunk.data(), n, r.At + done) || !PutBack(file, chunk.data(), n, r.Offset + done)) return false;
    }
  }
  return !sync || file.Flush();
}

// Writes the before-images of a sound journal back and restores the file's size. False when a
// write fails. `valid` tells whether the journal validated (else nothing was written and the
// result is true). The journal is checked and read once: a recovery of a big change set reads
// megabytes.
bool RollBack(platform::NativeFile& journal, platform::NativeFile& file, bool sync, bool& valid) {
  std::int64_t size = 0;
  valid = false;
  if (!journal.GetSize(size)) return false;
  const TReadAt read = [&](void* b, std::int64_t n, std::int64_t pos) { return journal.Read(b, n, pos); };
  std::int64_t originalSize = 0;
  std::vector<TRegionAt> regions;
  std::vector<std::uint8_t> chunk;
  if (!Validate(read, size, originalSize, regions, chunk)) return true;
  valid = true;
  return WriteBack(journal, file, regions, originalSize, sync, chunk);
}

// Writes the batch's size changes and extents to the file. Adjacent extents (pages written in a
// row) go out in runs of up to 1 MB, gathered in `run`; an extent with no neighbour goes out from
// where it lies. A caller that writes batch after batch keeps `run` from one to the next: memory
// the process is given fresh costs more than the copy into it.
// The file is cut to the batch's size only at the end: a part cut off before a write failed would
// have to be written back by the rollback into blocks the disk may no longer have. The part of the
// old file that the batch cut and grew again reads as zeros, so it is zeroed in place.
bool WriteBatchToFile(platform::NativeFile& file, const TNRDWriteBatch& batch, std::vector<std::uint8_t>& run) {
  bool applied = true;
  constexpr std::size_t kRun = 1 << 20;
  const auto& extents = batch.Extents();
  for (auto it = extents.begin(); applied && it != extents.end();) {
    auto last = std::next(it);
    std::size_t bytes = it->second.size();
    while (last != extents.end() && last->first == it->first + static_cast<std::int64_t>(bytes) &&
           bytes + last->second.size() <= kRun) {
      bytes += last->second.size();
      ++last;
    }
    if (last == std::next(it)) {
      applied = file.Write(it->second.data(), static_cast<std::int64_t>(bytes), it->first);
    } else {
      // Gathered by appending: a resize would first fill the run with zeros only to copy over them.
      run.clear();
      run.reserve(bytes);
      for (auto k = it; k != last; ++k) run.insert(run.end(), k->second.begin(), k->second.end());
      applied = file.Write(run.data(), static_cast<std::int64_t>(run.size()), it->first);
    }
    it = last;
  }
  const std::int64_t zeroEnd = std::min(batch.Size(), batch.OriginalSize());
  for (std::int64_t at = batch.MinSize(); applied && at < zeroEnd;) {
    // The next extent that reaches past `at`: the gap before it is zeroed, the extent skipped.
    auto next = extents.upper_bound(at);
    if (next != extents.begin()) {
      auto prev = std::prev(next);
      const std::int64_t prevEnd = prev->first + static_cast<std::int64_t>(prev->second.size());
      if (prevEnd > at) {
        at = prevEnd;
        continue;
      }
    }
    const std::int64_t gapEnd = next == extents.end() ? zeroEnd : std::min(zeroEnd, next->first);
    applied = ZeroInPlace(file, at, gapEnd - at);
    at = gapEnd;
  }
  std::int64_t size = 0;
  if (applied) applied = file.GetSize(size);
  if (applied && size != batch.Size()) applied = file.SetSize(batch.Size());
  return applied;
}

constexpr char kSpillMagic[8] = {'N', 'R', 'D', 'J', 'R', 'N', 'L', '3'};
constexpr std::int64_t kSpillHeaderSize = 64;
constexpr std::int64_t kSpillMarkAt = 32;  // the mark: bytes [32, 64) of the header
// The journal of a change set in parts as written before it carried a mark: its records reach to
// its end.
constexpr char kUnmarkedSpillMagic[8] = {'N', 'R', 'D', 'J', 'R', 'N', 'L', '2'};
constexpr std::int64_t kUnmarkedSpillHeaderSize = 32;
constexpr std::int64_t kSpillRecordHead = 16;
// The whole content of a journal whose change set became permanent but that could not be removed.
constexpr char kVoidMagic[8] = {'N', 'R', 'D', 'J', 'V', 'O', 'I', 'D'};

std::uint32_t SpillRecordCRC(std::uint64_t salt, const std::uint8_t* head12, const std::uint8_t* bytes, std::int64_t n) {
  std::uint8_t s[8];
  PutLE64(s, salt);
  std::uint32_t crc = CalcCRC32(0, s, 8);
  crc = CalcCRC32(crc, head12, 12);
  return n > 0 ? CalcCRC32(crc, bytes, n) : crc;
}

// Puts the mark of a spill journal's header: its records reach to `end`, their bytes have the
// checksum `recordsCRC`, and bytes 60..63 hold the checksum of bytes 0..59.
void PutSpillMark(std::uint8_t* head, std::int64_t end, std::uint32_t recordsCRC) {
  std::memset(head + kSpillMarkAt, 0, static_cast<std::size_t>(kSpillHeaderSize - kSpillMarkAt));
  PutLE64(head + 32, static_cast<std::uint64_t>(end));
  PutLE32(head + 40, recordsCRC);
  PutLE32(head + 60, CalcCRC32(0, head, 60));
}

// What a look at a journal found.
enum class TVerdict { Sound, Damaged, ReadFailed, WriteFailed };

// The records of a spill journal that are to be rolled back: [From, End) of the journal.
struct TSpillRecords {
  std::int64_t OriginalSize = 0;
  std::uint64_t Salt = 0;
  std::int64_t From = 0;
  std::int64_t End = 0;
};

// Walks the records [From, End) of a spill journal: each must be whole and sound, and the last one
// must end at End. With `file`, every record is written back into it as it is read. `crc` gets the
// checksum of the bytes walked.
TVerdict WalkSpill(platform::NativeFile& journal, const TSpillRecords& r, std::uint32_t& crc, platform::NativeFile* file) {
  crc = 0;
  std::vector<std::uint8_t> bytes;
  for (std::int64_t p = r.From; p < r.End;) {
    std::uint8_t rh[kSpillRecordHead];
    if (r.End - p < kSpillRecordHead) return TVerdict::Damaged;
    if (!journal.Read(rh, kSpillRecordHead, p)) return TVerdict::ReadFailed;
    const auto offset = static_cast<std::int64_t>(GetLE64(rh));
    const std::int64_t length = GetLE32(rh + 8);
    if (length > kChunk || length > r.End - p - kSpillRecordHead || offset < 0 || offset > r.OriginalSize - length)
      return TVerdict::Damaged;
    bytes.resize(static_cast<std::size_t>(length));
    if (!journal.Read(bytes.data(), length, p + kSpillRecordHead)) return TVerdict::ReadFailed;
    if (SpillRecordCRC(r.Salt, rh, bytes.data(), length) != GetLE32(rh + 12)) return TVerdict::Damaged;
    crc = CalcCRC32(crc, rh, kSpillRecordHead);
    if (length > 0) crc = CalcCRC32(crc, bytes.data(), length);
    if (file != nullptr && !PutBack(*file, bytes.data(), length, offset)) return TVerdict::WriteFailed;
    p += kSpillRecordHead + length;
  }
  return TVerdict::Sound;
}

// Checks a spill journal of `size` bytes whole before anything of it is used. A marked journal
// rolls back the records its mark covers (those after it were appended for a part that had not
// reached the file yet); one of the older layout all of its records.
TVerdict VerifySpill(platform::NativeFile& journal, std::int64_t size, bool marked, TSpillRecords& r) {
  const std::int64_t headSize = marked ? kSpillHeaderSize : kUnmarkedSpillHeaderSize;
  std::uint8_t head[kSpillHeaderSize];
  if (size < headSize) return TVerdict::Damaged;
  if (!journal.Read(head, headSize, 0)) return TVerdict::ReadFailed;
  if (GetLE32(head + 24) != CalcCRC32(0, head, 24)) return TVerdict::Damaged;
  r.OriginalSize = static_cast<std::int64_t>(GetLE64(head + 8));
  r.Salt = GetLE64(head + 16);
  r.From = headSize;
  r.End = size;
  if (r.OriginalSize < 0) return TVerdict::Damaged;
  std::uint32_t expected = 0;
  if (marked) {
    if (GetLE32(head + 60) != CalcCRC32(0, head, 60)) return TVerdict::Damaged;
    r.End = static_cast<std::int64_t>(GetLE64(head + 32));
    expected = GetLE32(head + 40);
    if (r.End < headSize || r.End > size) return TVerdict::Damaged;
  }
  std::uint32_t crc = 0;
  const TVerdict walked = WalkSpill(journal, r, crc, nullptr);
  if (walked != TVerdict::Sound) return walked;
  return marked && crc != expected ? TVerdict::Damaged : TVerdict::Sound;
}

// Replaces the content of the journal `path`, whose change set has become permanent but which could
// not be removed, by the void mark: whoever finds it removes it without effect.
bool MakeVoid(platform::FileSystem& fs, const std::string& path, bool sync, int& error) {
  auto jf = fs.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                    platform::FileDisposition::OpenExisting, error);
  if (!jf) return false;
  const bool ok = jf->Write(kVoidMagic, 8, 0) && jf->SetSize(8) && (!sync || jf->Flush());
  if (!ok) error = jf->LastError();
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNRDWriteBatch

void TNRDWriteBatch::Begin(std::int64_t originalSize) {
  FExtents.clear();
  FSkipped.clear();
  FSkippedMerged = 0;
  FOriginalSize = FMinSize = FLogicalSize = originalSize;
  FActive = true;
}

void TNRDWriteBatch::Clear() {
  FExtents.clear();
  FSkipped.clear();
  FSkipped.shrink_to_fit();
  FSkippedMerged = 0;
  FActive = false;
}

void TNRDWriteBatch::SkipBeforeImage(std::int64_t pos, std::int64_t count) {
  if (count <= 0 || pos < 0) return;
  const std::int64_t end = pos + count;
  if (FSkippedMerged == FSkipped.size()) {
    // In order so far: a range at or after the last one's start joins it or follows it.
    if (FSkipped.empty() || pos > FSkipped.back().second) {
      FSkipped.emplace_back(pos, end);
      FSkippedMerged = FSkipped.size();
      return;
    }
    if (pos >= FSkipped.back().first) {
      FSkipped.back().second = std::max(FSkipped.back().second, end);
      return;
    }
  }
  FSkipped.emplace_back(pos, end);
  if (FSkipped.size() >= 2 * FSkippedMerged + 1024) NormalizeSkipped();
}

void TNRDWriteBatch::NormalizeSkipped() const {
  if (FSkippedMerged == FSkipped.size()) return;
  std::sort(FSkipped.begin(), FSkipped.end());
  std::size_t out = 0;
  for (std::size_t i = 1; i < FSkipped.size(); ++i) {
    if (FSkipped[i].first <= FSkipped[out].second) {
      FSkipped[out].second = std::max(FSkipped[out].second, FSkipped[i].second);
    } else {
      FSkipped[++out] = FSkipped[i];
    }
  }
  FSkipped.resize(out + 1);
  FSkippedMerged = FSkipped.size();
}

const std::vector<std::pair<std::int64_t, std::int64_t>>& TNRDWriteBatch::SkippedBeforeImages() const {
  NormalizeSkipped();
  return FSkipped;
}

void TNRDWriteBatch::Write(const void* buffer, std::int64_t count, std::int64_t pos) {
  if (count <= 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  FLogicalSize = std::max(FLogicalSize, pos + count);
  // The common case, a page written again: the extent is overwritten in place.
  auto same = FExtents.find(pos);
  if (same != FExtents.end() && static_cast<std::int64_t>(same->second.size()) >= count) {
    std::memcpy(same->second.data(), bytes, static_cast<std::size_t>(count));
    return;
  }
  // Extents that overlap [pos, end) merge with it into one; merely adjacent ones stay apart, so
  // that writing many pages in a row costs no copying of what was written before.
  std::int64_t start = pos;
  std::int64_t end = pos + count;
  auto first = FExtents.lower_bound(pos);
  if (first != FExtents.begin()) {
    auto prev = std::prev(first);
    if (prev->first + static_cast<std::int64_t>(prev->second.size()) > pos) first = prev;
  }
  auto last = first;
  while (last != FExtents.end() && last->first < end) {
    start = std::min(start, last->first);
    end = std::max(end, last->first + static_cast<std::int64_t>(last->second.size()));
    ++last;
  }
  if (first == last) {
    FExtents.emplace_hint(first, pos, TBytes(bytes, bytes + count));
    return;
  }
  TBytes merged(static_cast<std::size_t>(end - start));
  for (auto it = first; it != last; ++it) {
    std::memcpy(merged.data() + (it->first - start), it->second.data(), it->second.size());
  }
  std::memcpy(merged.data() + (pos - start), bytes, static_cast<std::size_t>(count));
  FExtents.erase(first, last);
  FExtents.emplace(start, std::move(merged));
}

void TNRDWriteBatch::SetSize(std::int64_t newSize) {
  if (newSize < FLogicalSize) {
    auto it = FExtents.lower_bound(newSize);
    FExtents.erase(it, FExtents.end());
    if (!FExtents.empty()) {
      auto& [offset, bytes] = *FExtents.rbegin();
      if (offset + static_cast<std::int64_t>(bytes.size()) > newSize) bytes.resize(static_cast<std::size_t>(newSize - offset));
    }
  }
  FMinSize = std::min(FMinSize, newSize);
  FLogicalSize = newSize;
}

void TNRDWriteBatch::Overlay(void* buffer, std::int64_t count, std::int64_t pos) const {
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::int64_t end = pos + count;
  const std::int64_t zeroFrom = std::max(pos, std::min(FMinSize, FLogicalSize));
  if (zeroFrom < end) std::memset(out + (zeroFrom - pos), 0, static_cast<std::size_t>(end - zeroFrom));
  auto it = FExtents.upper_bound(pos);
  if (it != FExtents.begin()) --it;
  for (; it != FExtents.end() && it->first < end; ++it) {
    const std::int64_t s = std::max(pos, it->first);
    const std::int64_t e = std::min(end, it->first + static_cast<std::int64_t>(it->second.size()));
    if (s < e) std::memcpy(out + (s - pos), it->second.data() + (s - it->first), static_cast<std::size_t>(e - s));
  }
}

// ---------------------------------------------------------------------------------------------
// TNRDJournal

std::string TNRDJournal::JournalPath(const std::string& databaseFileName) {
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(databaseFileName, ec);
  return (ec || resolved.empty() ? databaseFileName : resolved.string()) + "-journal";
}

std::string TNRDJournal::PendingJournalPath(const std::string& databaseFileName) {
  return JournalPath(databaseFileName) + "-new";
}

std::vector<std::uint8_t> TNRDJournal::Build(std::int64_t originalSize, const std::vector<TNRDJournalRegion>& regions) {
  std::vector<std::uint8_t> out;
  out.insert(out.end(), kMagic, kMagic + 8);
  PutI64(out, originalSize);
  PutU32(out, static_cast<std::uint32_t>(regions.size()));
  PutU32(out, 0);
  for (const TNRDJournalRegion& r : regions) {
    PutI64(out, r.Offset);
    PutU32(out, static_cast<std::uint32_t>(r.Bytes.size()));
    out.insert(out.end(), r.Bytes.begin(), r.Bytes.end());
  }
  PutU32(out, CalcCRC32(0, out.data(), static_cast<std::int64_t>(out.size())));
  out.insert(out.end(), kEndMagic, kEndMagic + 8);
  return out;
}

bool TNRDJournal::Parse(const std::vector<std::uint8_t>& bytes, std::int64_t& originalSize,
                        std::vector<TNRDJournalRegion>& regions) {
  regions.clear();
  const TReadAt read = [&](void* b, std::int64_t n, std::int64_t pos) {
    if (pos < 0 || n < 0 || pos + n > static_cast<std::int64_t>(bytes.size())) return false;
    std::memcpy(b, bytes.data() + pos, static_cast<std::size_t>(n));
    return true;
  };
  std::vector<TRegionAt> found;
  std::vector<std::uint8_t> chunk;
  if (!Validate(read, static_cast<std::int64_t>(bytes.size()), originalSize, found, chunk)) return false;
  for (const TRegionAt& r : found)
    regions.push_back({r.Offset, std::vector<std::uint8_t>(bytes.begin() + r.At, bytes.begin() + r.At + r.Length)});
  return true;
}

void TNRDJournal::Apply(platform::FileSystem& fs, platform::NativeFile& file, const TNRDWriteBatch& batch, bool sync) {
  if (batch.Empty()) return;
  const std::string journalPath = JournalPath(file.Path());

  // 1. Before-images, streamed from the file into the journal, which is synced before the file is
  //    touched. The region table is known before the first byte is read.
  std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
  for (const auto& [start, end] : ChangedIntervals(batch)) {
    for (std::int64_t s = start; s < end; s += kMaxRegion) pieces.emplace_back(s, std::min(kMaxRegion, end - s));
  }
  // The journal is written under a name of its own and given its name only once it is whole and
  // synced: a journal found under its name is always a whole one, and one that does not verify is
  // damage, not a writer cut short.
  const std::string pendingPath = PendingJournalPath(file.Path());
  int error = 0;
  auto jf = fs.Open(pendingPath, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive,
                    platform::FileDisposition::CreateAlways, error);
  if (!jf) RaiseFile(30369, "Cannot create journal file", pendingPath, error);
  {
    // Before-images of pieces that lie close together (a change set that touched every other page)
    // are read from the file in one span of up to kSpan bytes: one read of a few gap bytes more
    // costs less than a read per piece. The span holds the file's bytes as stored: the batch has
    // not touched the file yet. Neither buffer is zero-filled or grown once made. Both are no larger
    // than this change set needs: most commits touch a few pages, and a buffer of the full size is
    // memory the process maps and unmaps on every commit.
    std::int64_t imageBytes = 0;  // the before-images, and the gaps a span may read between them
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      imageBytes += pieces[i].second;
      if (i > 0) imageBytes += std::min(kSpanGap, pieces[i].first - (pieces[i - 1].first + pieces[i - 1].second));
    }
    const auto span = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(std::min(kSpan, imageBytes)));
    std::int64_t spanStart = 0;
    std::int64_t spanEnd = 0;
    // The file's bytes [pos, pos + n) (n <= kSpan) of piece `piece`; nullptr when the read fails.
    auto beforeImage = [&](std::int64_t n, std::int64_t pos, std::size_t piece) -> const std::uint8_t* {
      if (pos < spanStart || pos + n > spanEnd) {
        std::int64_t end = pos + n;
        for (std::size_t k = piece + 1; k < pieces.size(); ++k) {
          const auto [o, l] = pieces[k];
          if (o - end > kSpanGap || o + l - pos > kSpan) break;
          end = o + l;
        }
        spanStart = spanEnd = pos;
        // A span in a hole of the file (pages a transaction took from the file's grown end, which
        // nothing has written yet) reads as zeros: the journal gets those zeros without the file
        // system filling pages of zeros to read them. Nobody else writes the file meanwhile: this
        // writer holds the header lock for the whole change set.
        if (file.IsHole(pos, end - pos)) {
          std::memset(span.get(), 0, static_cast<std::size_t>(end - pos));
        } else if (!file.Read(span.get(), end - pos, pos)) {
          return nullptr;
        }
        spanEnd = end;
      }
      return span.get() + (pos - spanStart);
    };
    bool written = true;
    std::int64_t at = 0;
    std::uint32_t crc = 0;
    std::vector<std::uint8_t> out;
    // Header, a region head per piece and the images; never more than a write's worth past kSpan.
    const std::int64_t journalBytes = static_cast<std::int64_t>(kHeaderSize + 12 * pieces.size() + 4) + imageBytes;
    out.reserve(static_cast<std::size_t>(std::min(2 * kSpan + 64, journalBytes)));
    // The journal is written in pieces of about kSpan bytes, not a write per region.
    auto emit = [&](bool all) {
      if (out.empty() || (!all && static_cast<std::int64_t>(out.size()) < kSpan)) return;
      crc = CalcCRC32(crc, out.data(), static_cast<std::int64_t>(out.size()));
      written = written && jf->Write(out.data(), static_cast<std::int64_t>(out.size()), at);
      at += static_cast<std::int64_t>(out.size());
      out.clear();
    };
    out.insert(out.end(), kMagic, kMagic + 8);
    PutI64(out, batch.OriginalSize());
    PutU32(out, static_cast<std::uint32_t>(pieces.size()));
    PutU32(out, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const auto [offset, length] = pieces[i];
      PutI64(out, offset);
      PutU32(out, static_cast<std::uint32_t>(length));
      for (std::int64_t done = 0; written && done < length; done += kSpan) {
        const std::int64_t n = std::min(kSpan, length - done);
        const std::uint8_t* bytes = beforeImage(n, offset + done, i);
        if (bytes == nullptr) {
          const int readError = file.LastError();
          jf->Close();
          int ignored = 0;
          fs.Remove(pendingPath, ignored);
          RaiseFile(30369, "Cannot read before-image of file", file.Path(), readError);
        }
        out.insert(out.end(), bytes, bytes + n);
        emit(false);
      }
    }
    emit(true);
    PutU32(out, crc);
    written = written && jf->Write(out.data(), static_cast<std::int64_t>(out.size()), at);
    at += static_cast<std::int64_t>(out.size());
    out.assign(kEndMagic, kEndMagic + 8);
    written = written && jf->Write(out.data(), 8, at) && (!sync || jf->Flush());
    error = jf->LastError();
    if (!written) {
      jf->Close();
      int ignored = 0;
      fs.Remove(pendingPath, ignored);  // the database file is untouched: the journal has no use
      RaiseFile(30369, "Cannot write journal file", pendingPath, error);
    }
    if (!fs.Rename(pendingPath, journalPath, error)) {
      jf->Close();
      int ignored = 0;
      fs.Remove(pendingPath, ignored);
      RaiseFile(30369, "Cannot write journal file", journalPath, error);
    }
    if (sync && !fs.SyncDirectoryOf(journalPath)) {
      error = errno;
      jf->Close();
      int ignored = 0;
      fs.Remove(journalPath, ignored);  // the database file is still untouched
      RaiseFile(30369, "Cannot write journal file", journalPath, error);
    }
  }

  // 2. The change set itself.
  std::vector<std::uint8_t> run;
  bool applied = WriteBatchToFile(file, batch, run) && (!sync || file.Flush());
  if (!applied) {
    error = file.LastError();
    bool valid = false;
    const bool rolledBack = RollBack(*jf, file, sync, valid) && valid;
    const int rollBackError = file.LastError();
    jf->Close();
    if (rolledBack) {
      // A journal that cannot be removed only takes the file to where it is now once more.
      int ignored = 0;
      fs.Remove(journalPath, ignored);
      RaiseFile(30369, "Cannot write changes to file (the change set was rolled back)", file.Path(), error);
    }
    // The journal stays beside the file: whoever takes the file next rolls the change set back
    // from it before reading anything.
    throw ENRDException(30369,
                        "Cannot write changes to file '%s'. ErrorCode:%d. ErrorMessage: %s. The change set could "
                        "not be undone (ErrorCode:%d. ErrorMessage: %s): its journal '%s' is kept, and the next "
                        "opener of the file rolls it back",
                        {file.Path(), error, platform::SystemErrorMessage(error), rollBackError,
                         platform::SystemErrorMessage(rollBackError), journalPath});
  }
  jf->Close();

  // 3. The commit point.
  if (!fs.Remove(journalPath, error)) {
    // A journal that stays would undo this change set later: make it void instead.
    if (!MakeVoid(fs, journalPath, sync, error)) RaiseFile(30369, "Cannot remove journal file", journalPath, error);
  }
  if (sync) fs.SyncDirectoryOf(journalPath);
}

bool TNRDJournal::Recover(platform::FileSystem& fs, platform::NativeFile& file, bool sync) {
  const std::string journalPath = JournalPath(file.Path());
  if (!fs.Exists(journalPath)) return false;
  int error = 0;
  {
    auto jf = fs.Open(journalPath, platform::FileAccess::ReadOnly, platform::FileShare::DenyNone,
                      platform::FileDisposition::OpenExisting, error);
    if (!jf) {
      if (!fs.Exists(journalPath)) return false;
      RaiseFile(30375, "Cannot read the journal of an unfinished change set", journalPath, error);
    }
    const auto unreadable = [&] {
      RaiseFile(30375, "Cannot read the journal of an unfinished change set", journalPath, jf->LastError());
    };
    // A journal is given its name only once it is whole (a writer cut short leaves it under its
    // pending name): the whole of it is checked before a byte of it is used, and one that does not
    // verify, cut or changed, is refused and kept. Applied as far as it reads, it would leave the
    // file half changed. One that verifies is rolled back whatever its size against the file's: a
    // change set that shrank the file holds more before-images than the file has bytes left.
    std::int64_t size = 0;
    if (!jf->GetSize(size)) unreadable();
    std::uint8_t magic[8] = {};
    if (size >= 8 && !jf->Read(magic, 8, 0)) unreadable();
    if (size < 8 || std::memcmp(magic, kVoidMagic, 8) != 0) {
      const bool marked = std::memcmp(magic, kSpillMagic, 8) == 0;
      const bool spill = marked || std::memcmp(magic, kUnmarkedSpillMagic, 8) == 0;
      TVerdict verdict = TVerdict::Damaged;
      TSpillRecords records;
      std::vector<TRegionAt> regions;
      std::vector<std::uint8_t> chunk;
      std::int64_t originalSize = 0;
      if (spill) {
        verdict = VerifySpill(*jf, size, marked, records);
      } else if (std::memcmp(magic, kMagic, 8) == 0) {
        bool readFailed = false;
        const TReadAt read = [&](void* b, std::int64_t n, std::int64_t pos) {
          if (jf->Read(b, n, pos)) return true;
          readFailed = true;
          return false;
        };
        const bool valid = Validate(read, size, originalSize, regions, chunk);
        verdict = valid ? TVerdict::Sound : readFailed ? TVerdict::ReadFailed : TVerdict::Damaged;
      }
      if (verdict == TVerdict::ReadFailed) unreadable();
      if (verdict != TVerdict::Sound) {
        throw ENRDException(30375,
                            "Database file '%s' has an unfinished change set whose journal '%s' is damaged: nothing of "
                            "it was applied, and the journal is kept",
                            {file.Path(), journalPath});
      }
      if (!file.IsWritable()) {
        throw ENRDException(30375,
                            "Database file '%s' has an unfinished change set and cannot be repaired without write access",
                            {file.Path()});
      }
      bool rolledBack = false;
      if (spill) {
        std::uint32_t crc = 0;
        // The size first, as in WriteBack.
        rolledBack = file.SetSize(records.OriginalSize) && WalkSpill(*jf, records, crc, &file) == TVerdict::Sound &&
                     file.Flush();
      } else {
        rolledBack = WriteBack(*jf, file, regions, originalSize, true, chunk);
      }
      if (!rolledBack) RaiseFile(30375, "Cannot roll back the unfinished change set of file", file.Path(), file.LastError());
    }
    jf->Close();
  }
  if (!fs.Remove(journalPath, error)) RaiseFile(30375, "Cannot remove journal file", journalPath, error);
  if (sync) fs.SyncDirectoryOf(journalPath);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TNRDSpillJournal

TNRDSpillJournal::TNRDSpillJournal(platform::FileSystem& fs, platform::NativeFile& file, bool sync)
    : FFileSystem(fs), FFile(file), FSync(sync), FPath(TNRDJournal::JournalPath(file.Path())) {}

TNRDSpillJournal::~TNRDSpillJournal() {
  if (FJournal) FJournal->Close();
}

void TNRDSpillJournal::Start() {
  int error = 0;
  if (!FFile.GetSize(FOriginalSize)) RaiseFile(30369, "Cannot get the size of file", FFile.Path(), FFile.LastError());
  // Made whole and synced under its pending name, then named: a journal found under its name has a
  // sound header and mark unless something damaged it.
  const std::string pendingPath = TNRDJournal::PendingJournalPath(FFile.Path());
  FJournal = FFileSystem.Open(pendingPath, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive,
                              platform::FileDisposition::CreateAlways, error);
  if (!FJournal) RaiseFile(30369, "Cannot create journal file", pendingPath, error);
  std::random_device rd;
  FSalt = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  std::memset(FHead, 0, sizeof FHead);
  std::memcpy(FHead, kSpillMagic, 8);
  PutLE64(FHead + 8, static_cast<std::uint64_t>(FOriginalSize));
  PutLE64(FHead + 16, FSalt);
  PutLE32(FHead + 24, CalcCRC32(0, FHead, 24));
  FRecordsCRC = 0;
  PutSpillMark(FHead, kSpillHeaderSize, FRecordsCRC);
  const auto fail = [&](const std::string& path, int code) {
    if (FJournal) FJournal->Close();
    FJournal.reset();
    int ignored = 0;
    FFileSystem.Remove(pendingPath, ignored);
    FFileSystem.Remove(FPath, ignored);  // a journal of nothing: the file is untouched
    RaiseFile(30369, "Cannot write journal file", path, code);
  };
  if (!FJournal->Write(FHead, kSpillHeaderSize, 0) || (FSync && !FJournal->Flush())) fail(pendingPath, FJournal->LastError());
  FJournal->Close();
  FJournal.reset();
  if (!FFileSystem.Rename(pendingPath, FPath, error)) fail(FPath, error);
  if (FSync && !FFileSystem.SyncDirectoryOf(FPath)) fail(FPath, errno);
  // The handle goes by the journal's own name from now on.
  FJournal = FFileSystem.Open(FPath, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive,
                              platform::FileDisposition::OpenExisting, error);
  if (!FJournal) fail(FPath, error);
  FEnd = kSpillHeaderSize;
}

void TNRDSpillJournal::AppendBeforeImage(std::int64_t start, std::int64_t end) {
  std::vector<std::uint8_t> record;
  for (std::int64_t at = start; at < end; at += kChunk) {
    const std::int64_t n = std::min(kChunk, end - at);
    record.assign(static_cast<std::size_t>(kSpillRecordHead + n), 0);
    std::uint8_t* head = record.data();
    PutLE64(head, static_cast<std::uint64_t>(at));
    PutLE32(head + 8, static_cast<std::uint32_t>(n));
    if (!FFile.Read(head + kSpillRecordHead, n, at)) RaiseFile(30369, "Cannot read before-image of file", FFile.Path(), FFile.LastError());
    PutLE32(head + 12, SpillRecordCRC(FSalt, head, head + kSpillRecordHead, n));
    if (!FJournal->Write(record.data(), static_cast<std::int64_t>(record.size()), FEnd)) {
      RaiseFile(30369, "Cannot write journal file", FPath, FJournal->LastError());
    }
    // Known only once written: a record cut short is overwritten by the next one.
    FCovered.emplace(at, TCovered{at + n, FEnd + kSpillRecordHead});
    FRecordsCRC = CalcCRC32(FRecordsCRC, record.data(), static_cast<std::int64_t>(record.size()));
    FEnd += static_cast<std::int64_t>(record.size());
    FJournaledBytes += n;
  }
}

void TNRDSpillJournal::Apply(const TNRDWriteBatch& batch) {
  if (!FJournal) throw ENRDException(30369, "The journal of file '%s' is not open", {FFile.Path()});
  if (batch.Empty()) return;
  // The parts of the original file this batch changes that have no before-image yet: they still
  // hold the original bytes, since nothing has written them during the change set.
  std::vector<std::pair<std::int64_t, std::int64_t>> wanted = ChangedIntervals(batch);
  const std::int64_t journaledBefore = FJournaledBytes;
  for (auto [start, end] : wanted) {
    end = std::min(end, FOriginalSize);
    auto it = FCovered.upper_bound(start);
    if (it != FCovered.begin()) --it;
    std::int64_t at = start;
    for (; at < end && it != FCovered.end(); ++it) {
      if (it->second.End <= at) continue;
      if (it->first >= end) break;
      if (it->first > at) AppendBeforeImage(at, it->first);
      at = std::max(at, it->second.End);
    }
    if (at < end) AppendBeforeImage(at, end);
  }
  if (FJournaledBytes != journaledBefore) {
    // The new records are synced before the mark that takes them in, and the mark before the part
    // reaches the file: the mark never covers a record the disk may not hold, and every record a
    // part of the file needs is under the mark before that part is written.
    if (FSync && !FJournal->Flush()) RaiseFile(30369, "Cannot write journal file", FPath, FJournal->LastError());
    PutSpillMark(FHead, FEnd, FRecordsCRC);
    if (!FJournal->Write(FHead + kSpillMarkAt, kSpillHeaderSize - kSpillMarkAt, kSpillMarkAt) ||
        (FSync && !FJournal->Flush())) {
      RaiseFile(30369, "Cannot write journal file", FPath, FJournal->LastError());
    }
  }
  if (!WriteBatchToFile(FFile, batch, FRun)) {
    RaiseFile(30369, "Cannot write changes to file", FFile.Path(), FFile.LastError());
  }
  // The part goes on its way to storage now, while the change set goes on: the sync at its end then
  // waits for little more than the last part instead of everything written since the first.
  if (FSync && !batch.Extents().empty()) {
    const auto& first = *batch.Extents().begin();
    const auto& last = *batch.Extents().rbegin();
    FFile.StartWriteback(first.first, last.first + static_cast<std::int64_t>(last.second.size()) - first.first);
  }
}

void TNRDSpillJournal::Finish() {
  if (!FJournal) return;
  if (FSync && !FFile.Flush()) RaiseFile(30369, "Cannot flush file", FFile.Path(), FFile.LastError());
  FJournal->Close();
  FJournal.reset();
  int error = 0;
  if (!FFileSystem.Remove(FPath, error)) {
    // A journal that stays would undo this change set later: make it void instead.
    if (!MakeVoid(FFileSystem, FPath, FSync, error)) RaiseFile(30369, "Cannot remove journal file", FPath, error);
  }
  if (FSync) FFileSystem.SyncDirectoryOf(FPath);
  FCovered.clear();
}

void TNRDSpillJournal::RollBack() {
  if (!FJournal) return;
  std::vector<std::uint8_t> bytes;
  // The size first, as in WriteBack: the before-images then need no new space.
  bool ok = FFile.SetSize(FOriginalSize);
  for (auto it = FCovered.begin(); ok && it != FCovered.end(); ++it) {
    const std::int64_t n = it->second.End - it->first;
    bytes.resize(static_cast<std::size_t>(n));
    ok = FJournal->Read(bytes.data(), n, it->second.JournalPos) && PutBack(FFile, bytes.data(), n, it->first);
  }
  ok = ok && FFile.Flush();
  if (!ok) {
    // The journal stays: the next holder of the header lock rolls it back from the file.
    FJournal->Close();
    FJournal.reset();
    RaiseFile(30375, "Cannot roll back the unfinished change set of file", FFile.Path(), FFile.LastError());
  }
  FJournal->Close();
  FJournal.reset();
  int error = 0;
  if (!FFileSystem.Remove(FPath, error)) RaiseFile(30375, "Cannot remove journal file", FPath, error);
  if (FSync) FFileSystem.SyncDirectoryOf(FPath);
  FCovered.clear();
}

bool TNRDSpillJournal::ReadOriginal(void* buffer, std::int64_t count, std::int64_t pos) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  if (!FFile.Read(out, count, pos)) return false;
  const std::int64_t end = pos + count;
  if (end > FOriginalSize) {
    const std::int64_t from = std::max(pos, FOriginalSize);
    std::memset(out + (from - pos), 0, static_cast<std::size_t>(end - from));
  }
  auto it = FCovered.upper_bound(pos);
  if (it != FCovered.begin()) --it;
  for (; it != FCovered.end() && it->first < end; ++it) {
    const std::int64_t s = std::max(pos, it->first);
    const std::int64_t e = std::min(end, it->second.End);
    if (s < e && !FJournal->Read(out + (s - pos), e - s, it->second.JournalPos + (s - it->first))) return false;
  }
  return true;
}

}  // namespace nrd
