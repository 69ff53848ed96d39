// Crash-safe change sets of a database file: a write batch that holds every write and size change
// of one change set in memory, and the rollback journal through which the batch reaches the file.
//
// Protocol of one change set (TNRDJournal::Apply):
//   1. The journal is written under its pending name "<file>-journal-new": the file's size before
//      the change set and the before-image of every byte range the change set writes, or cuts off
//      by shrinking the file, except the data areas of pages the committing transaction took from
//      the free space (nothing in the old file refers to them; TNRDWriteBatch::SkipBeforeImage). A
//      before-image in a hole of the file (NativeFile::IsHole: pages taken from the file's grown end
//      and never written) is the zeros the hole reads as, put in without reading it. It is synced,
//      renamed to "<file>-journal" and its folder synced before the database file is touched.
//   2. The batch's writes go to the database file, then its size changes (a cut comes last: what
//      the batch cut and grew again is zeroed in place), and the file is synced.
//   3. The journal is deleted: this is the moment the change set becomes permanent.
// A journal found beside the file by whoever holds the header lock belongs to a writer that is gone
// (a live writer holds the header lock for the whole change set). A writer cut short while writing
// its journal leaves it under the pending name, which nobody reads and the next change set
// overwrites: the file was not touched. So a journal under its own name was whole when it got it,
// and Recover checks the whole of it before using any of it: one that verifies is rolled back
// (old size restored, before-images written back, synced, deleted), however large against the
// file; one that does not, cut or with changed bytes, is damage: nothing of it is applied, it is
// kept, and the open is refused (30375). Rolled back as far as it read, it would leave the file
// half changed. Both directions stream in pieces of 1 MB: a change set is never held twice in
// memory. The database file format is not changed by any of this.
// A rollback asks the disk for no new space, so that a change set that failed because the disk is
// full is undone on that full disk: the file is first cut back to its old size, and a before-image
// of zeros is not written where the file system keeps no data (the file's grown end, which reads
// as zeros); every other before-image goes where the file has its blocks already, since a change
// set cuts the file only once all its writes are in.
//
// Journal layout (little-endian):
//   0   8  magic "NRDJRNL1"
//   8   8  file size before the change set (i64)
//  16   4  region count (u32)
//  20   4  zero
//  24      regions: offset i64, length u32, length bytes of before-image
//   ...  4  CRC-32 (start 0) of every byte before it
//   ...  8  magic "NRDJEND1"
// A journal whose change set became permanent but that could not be deleted is made void: it then
// begins with "NRDJVOID" and is deleted without effect.
//
// A change set too large to hold in memory (a big transaction that spills its pages) uses the
// journal of TNRDSpillJournal instead: it is made (under its pending name, as above) when the change
// set starts and grows with each part. Before the part's bytes overwrite the file, the
// before-images of the original bytes it changes that are not yet in the journal are appended and
// synced, then the header's mark is moved past them and synced; so every byte of the file that
// differs from the original has its before-image under the synced mark. The file is synced and the
// journal deleted when the change set ends (its commit point), or the before-images are written
// back when it is rolled back. Layout (little-endian):
//   0   8  magic "NRDJRNL3"
//   8   8  file size before the change set (i64)
//  16   8  salt: random, repeated in the checksum of every record
//  24   4  CRC-32 of bytes 0..23
//  28   4  zero
//  32   8  the mark: where the records to roll back end (i64; 64 when there are none)
//  40   4  CRC-32 of every byte of those records
//  44  16  zero
//  60   4  CRC-32 of bytes 0..59
//  64      records, each: offset i64, length u32, CRC-32 u32 of (salt, offset, length, bytes), bytes
// Recovery rolls back every record up to the mark, all of which must be whole and sound; records
// after it belong to a part that had not reached the file. A journal of the older layout
// "NRDJRNL2" (a 32-byte header, no mark) is rolled back only when all of its records are sound.
//
// Everything raises ENRDException; the native file layer never throws.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/NRDMemory.h"
#include "platform/NativeFile.h"

namespace nrd {

// The pending writes and size changes of one change set. Reads of the file see them through
// Overlay. Extents never overlap; overlapping writes merge, adjacent ones stay apart.
class TNRDWriteBatch {
 public:
  // The bytes of one extent; they share the page pool with the pages they copy.
  using TBytes = TNRDPageBytes;

  void Begin(std::int64_t originalSize);
  void Clear();
  bool Active() const { return FActive; }

  void Write(const void* buffer, std::int64_t count, std::int64_t pos);
  void SetSize(std::int64_t newSize);
  std::int64_t Size() const { return FLogicalSize; }
  std::int64_t OriginalSize() const { return FOriginalSize; }
  // The smallest size the file had during the change set: bytes between it and the original size
  // read as zero unless written again.
  std::int64_t MinSize() const { return FMinSize; }
  // Puts the batch's view over `buffer`, which holds the file's bytes [pos, pos + count) as stored.
  void Overlay(void* buffer, std::int64_t count, std::int64_t pos) const;
  const std::map<std::int64_t, TBytes>& Extents() const { return FExtents; }
  // The bytes [pos, pos + count) hold nothing that the file as it was before the change set refers
  // to (the data area of a page the committing transaction took from the free space): after a
  // rollback nobody reads them, so the journal keeps no before-image of them. The page header stays
  // journaled, so a rolled-back page shows its old header (a free or zero page) to every reader.
  void SkipBeforeImage(std::int64_t pos, std::int64_t count);
  // The ranges of SkipBeforeImage, merged (overlapping and touching ones joined), in order: start, end.
  const std::vector<std::pair<std::int64_t, std::int64_t>>& SkippedBeforeImages() const;
  bool Empty() const { return FExtents.empty() && FLogicalSize == FOriginalSize && FMinSize == FOriginalSize; }

 private:
  bool FActive = false;
  std::int64_t FOriginalSize = 0;
  std::int64_t FMinSize = 0;
  std::int64_t FLogicalSize = 0;
  std::map<std::int64_t, TBytes> FExtents;  // offset -> bytes
  // The skipped ranges: a commit skips the data area of every page its transaction added, which for
  // a big transaction is hundreds of thousands of ranges, so they are kept as plain pairs (a quarter
  // of a tree's cost). Ranges given in order (the usual case) are merged as they come; others are
  // appended and everything is sorted and merged when the list has doubled or is read.
  void NormalizeSkipped() const;
  mutable std::vector<std::pair<std::int64_t, std::int64_t>> FSkipped;
  mutable std::size_t FSkippedMerged = 0;  // the first FSkipped entries are sorted and merged
};

struct TNRDJournalRegion {
  std::int64_t Offset = 0;
  std::vector<std::uint8_t> Bytes;
};

class TNRDJournal {
 public:
  // "<file>-journal" beside the file, with the file's path resolved (links, "..") so that every
  // opener finds the same journal whatever path it opened the file by.
  static std::string JournalPath(const std::string& databaseFileName);
  // Where a journal is written until it is whole and synced.
  static std::string PendingJournalPath(const std::string& databaseFileName);

  // Writes the batch to the file through the journal (protocol above). On a failure after the file
  // was touched the before-images are written back at once; if even that fails the journal stays
  // for the next header-lock holder. Raises 30369 (journal) or the file layer's error text.
  static void Apply(platform::FileSystem& fs, platform::NativeFile& file, const TNRDWriteBatch& batch, bool sync);

  // Rolls back a journal left by a writer that is gone. Returns true when a journal was there (and
  // is now gone). The caller must hold the header lock. 30375 when the journal does not verify (it
  // is kept and nothing of it applied), cannot be read, or the file cannot be written.
  static bool Recover(platform::FileSystem& fs, platform::NativeFile& file, bool sync);

  // The journal's content; false when it is incomplete or damaged.
  static bool Parse(const std::vector<std::uint8_t>& bytes, std::int64_t& originalSize,
                    std::vector<TNRDJournalRegion>& regions);
  static std::vector<std::uint8_t> Build(std::int64_t originalSize, const std::vector<TNRDJournalRegion>& regions);
};

// The journal of one change set that reaches the file in parts (see the head of this file). The
// caller holds the header lock from Start to Finish or RollBack, and brings every write of the
// change set through Apply.
class TNRDSpillJournal {
 public:
  TNRDSpillJournal(platform::FileSystem& fs, platform::NativeFile& file, bool sync);
  ~TNRDSpillJournal();
  TNRDSpillJournal(const TNRDSpillJournal&) = delete;
  TNRDSpillJournal& operator=(const TNRDSpillJournal&) = delete;

  // Creates the journal for the file as it is now, with a mark that covers nothing, and syncs it.
  // 30369 when it cannot.
  void Start();
  // Brings one part of the change set to the file: missing before-images first (synced, then the
  // mark moved past them and synced), then the batch's writes and size changes (not synced). On a failure the file may hold part of the batch;
  // every byte it changed is covered by the journal. Raises 30369.
  void Apply(const TNRDWriteBatch& batch);
  // The commit point: the file is synced, the journal deleted. Raises 30369; the journal then stays
  // and the change set is rolled back by whoever takes the header lock next.
  void Finish();
  // Writes every before-image back, restores the old size, syncs and deletes the journal. Raises
  // 30375 when that fails (the journal stays for the next header-lock holder).
  void RollBack();
  // The bytes [pos, pos + count) as they were before the change set began (zero past its old end).
  bool ReadOriginal(void* buffer, std::int64_t count, std::int64_t pos);
  std::int64_t OriginalSize() const { return FOriginalSize; }
  // Bytes of before-images held in the journal.
  std::int64_t JournaledBytes() const { return FJournaledBytes; }

 private:
  struct TCovered {
    std::int64_t End;         // the interval [key, End) of the original file
    std::int64_t JournalPos;  // where its before-image starts in the journal
  };
  void AppendBeforeImage(std::int64_t start, std::int64_t end);
  platform::FileSystem& FFileSystem;
  platform::NativeFile& FFile;
  bool FSync;
  std::string FPath;
  std::unique_ptr<platform::NativeFile> FJournal;
  std::int64_t FOriginalSize = 0;
  std::uint64_t FSalt = 0;
  std::uint8_t FHead[64] = {};  // the header with its mark as last written
  std::uint32_t FRecordsCRC = 0;  // the checksum of the records [64, FEnd)
  std::int64_t FEnd = 0;  // where the next record goes
  std::int64_t FJournaledBytes = 0;
  std::map<std::int64_t, TCovered> FCovered;  // disjoint intervals of the original file
  std::vector<std::uint8_t> FRun;  // the runs of adjacent pages written out, kept from part to part
};

}  // namespace nrd
