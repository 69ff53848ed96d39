// The table check of the nrd-check tool.
#include "engine/storage/NRDTableCheck.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/foundation/NRDStreams.h"
#include "engine/storage/NRDBTreeKeys.h"
#include "engine/storage/NRDBlobPages.h"
#include "engine/storage/NRDDatabaseData.h"
#include "engine/storage/NRDDiskPageManager.h"
#include "engine/storage/NRDFieldManager.h"
#include "engine/storage/NRDFreeSpace.h"
#include "engine/storage/NRDInternalFiles.h"
#include "engine/storage/NRDMetadata.h"
#include "engine/storage/NRDPageIndex.h"
#include "engine/storage/NRDRecordPages.h"
#include "engine/storage/NRDSystemFiles.h"
#include "engine/storage/NRDTableData.h"

namespace nrd {

namespace {

// Walks a database's structures and records in `owner` which structure claims each page, across
// the system files and every table. Damage inside one table is thrown and ends that table's check.
// Page clashes and free-space findings collect in `pageProblems` and are reported after all
// tables. CheckDatabaseTables later compares `owner` with the free-space map, so every walk must
// claim each page it visits.
struct Checker {
  TNRDDiskPageManager& pm;
  std::int32_t session;
  std::map<std::int32_t, std::string> owner;
  std::vector<std::string> pageProblems;

  // The first claim wins. A later claim under a different label is recorded as a problem, not
  // thrown. A repeat claim under the same label is silent, which lets several BLOB values share
  // one "BLOB page".
  void Own(std::int32_t page, const std::string& what) {
    auto [it, fresh] = owner.emplace(page, what);
    if (!fresh && it->second != what)
      pageProblems.push_back("page " + std::to_string(page) + " belongs to " + it->second + " and to " + what);
  }

  // The pages of a transacted internal file: its chain from the first page.
  void OwnChain(std::int32_t start, const std::string& what) {
    // The chain ends at a negative next page. `seen` stops the walk at the first page met twice.
    std::int32_t p = start;
    std::set<std::int32_t> seen;
    while (p >= 0 && seen.insert(p).second) {
      Own(p, what);
      // The next page number is read before PutPage, so no page stays held across iterations.
      TNRDPage* page = pm.GetPage(session, p, AnyPageType, false);
      const std::int32_t next = page->PageHeader()->NextPageNo;
      pm.PutPage(page);
      p = next;
    }
    // Leaving the loop with a non-negative page means `seen` already held it, so the chain
    // revisits a page.
    if (p >= 0) throw ENRDException(20162, "chain of %s loops at page %d", {what, p});
  }

  // Claims the pages listed in the direct-access file's page list, not a NextPageNo chain.
  void OwnDirect(std::int32_t start, std::uint16_t type, const std::string& what) {
    TNRDInternalDBDirectAccessFile f(&pm, type);
    f.OpenFile(start);
    for (std::int32_t i = 0; i < f.FilePages().ItemCount; ++i) Own(f.FilePages()[i], what);
  }

  // A B-tree from its root: every page is owned and must be an index page whose entries fit it;
  // leaf entries (key, reference) go to `leaf` in key order.
  void OwnTree(std::int32_t root, std::int32_t referenceSize, const std::string& what,
               const std::function<void(const std::uint8_t*, const std::uint8_t*)>& leaf = {}) {
    // `seen` spans the whole tree, so a page reached from two parents, or a cycle, throws. The
    // depth check also stops runaway recursion.
    std::set<std::int32_t> seen;
    std::function<void(std::int32_t, int)> walk = [&](std::int32_t pageNo, int depth) {
      if (depth > 40 || !seen.insert(pageNo).second)
        throw ENRDException(20020, "%s: page %d is reached twice or the tree is too deep", {what, pageNo});
      Own(pageNo, what);
      TNRDPage* page = pm.GetPage(session, pageNo, ptTableIndex, false);
      // The page data is copied and the page put back before any recursion, so only one page is
      // held at a time.
      std::vector<std::uint8_t> data(page->PageData(), page->PageData() + page->PageDataSize());
      const bool removed = page->PageHeader()->State == PageStateRemoved;
      pm.PutPage(page);
      const std::uint8_t* d = data.data();
      // The header fields as read here: byte 1 non-zero marks a leaf. The key size, the entry
      // count and a length added to 18 give where entries begin. An entry is the key, then a
      // `referenceSize` reference on a leaf or a 4-byte child page number inside the tree, plus 6
      // more bytes when byte 11 is set.
      const bool isLeaf = d[1] != 0;
      const std::int32_t keySize = GetLE16(d + 12);
      const std::int32_t count = GetLE16(d + 14);
      const std::int32_t entriesAt = 18 + GetLE16(d + 16);
      // For example, keySize 8 on a leaf with referenceSize 6 and byte 11 clear gives 14-byte
      // entries. With 10 entries the page needs entriesAt + 140 bytes of data.
      const std::int32_t entrySize = keySize + (isLeaf ? referenceSize : 4) + (d[11] != 0 ? 6 : 0);
      // Computed in 64 bits so a large count times entry size cannot overflow before the
      // comparison.
      if (removed || entrySize <= 0 || entriesAt + static_cast<std::int64_t>(count) * entrySize > static_cast<std::int64_t>(data.size()))
        throw ENRDException(20020, "%s: index page %d fails its page check", {what, pageNo});
      for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = d + entriesAt + i * entrySize;
        if (isLeaf) {
          if (leaf) leaf(e, e + keySize);
        } else {
          // In an inner node, the child page number is stored little-endian right after the key.
          walk(static_cast<std::int32_t>(GetLE32(e + keySize)), depth + 1);
        }
      }
    };
    // A negative root means the tree was never given a page, which is damage here.
    if (root < 0) throw ENRDException(20119, "%s: no root page", {what});
    walk(root, 0);
  }

  // Returns the file's plain (uncompressed) content, empty when its plain size is zero.
  std::vector<std::uint8_t> ReadTransacted(std::int32_t start, std::uint16_t type) {
    TNRDInternalDBTransactedAccessFile f(&pm, type);
    f.OpenFile(start);
    std::int32_t size = 0, plain = 0;
    TNRDCompressionAlgorithm alg = acaNone;
    bool changed = false;
    f.GetFileSize(session, size, plain, alg, changed, false);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(plain));
    if (plain > 0) f.ReadFile(session, buf.data(), plain, false);
    return buf;
  }

  // One table; throws with the first damage found.
  std::string CheckTable(const TNRDTableListItem& t) {
    const std::string tag = "table " + t.TableName;
    OwnChain(t.MetaDataFilePageNo, tag + " metadata");
    OwnChain(t.MostUpdatedFilePageNo, tag + " most-updated data");
    OwnDirect(t.LocksFilePageNo, ptTableLocks, tag + " locks");
    std::vector<std::uint8_t> meta = ReadTransacted(t.MetaDataFilePageNo, ptTableMetaData);
    TNRDMemoryStream stream;
    if (!meta.empty()) WriteDataToStream(meta.data(), static_cast<std::int32_t>(meta.size()), stream, 20164);
    stream.SetPosition(0);
    TNRDBaseFieldManager fields(nullptr);
    fields.LoadMetadata(stream);
    TNRDIndexDefs indexes;
    indexes.LoadFromStream(stream);
    TNRDConstraintDefs constraints;
    constraints.LoadFromStream(stream);
    std::uint8_t b[8];
    ReadDataFromStream(b, 8, stream, 20164);
    const std::int32_t recordRoot = static_cast<std::int32_t>(GetLE32(b));
    const std::int32_t blobRoot = static_cast<std::int32_t>(GetLE32(b + 4));
    std::vector<std::uint8_t> most = ReadTransacted(t.MostUpdatedFilePageNo, ptTableMostUpdated);
    std::int32_t offset = 0;
    fields.LoadMostUpdated(most.data(), static_cast<std::int32_t>(most.size()), offset);
    // The 8 bytes after the field data must be present, or the count at offset + 4 would be read
    // past the buffer.
    if (offset + 8 > static_cast<std::int32_t>(most.size())) throw ENRDException(20164, "Invalid table header data");
    const std::uint32_t storedCount = GetLE32(most.data() + offset + 4);

    const std::int32_t diskSize = fields.FFieldDefs.GetDiskRecordBufferSize();
    const std::int32_t memSize = fields.FFieldDefs.GetMemoryRecordBufferSize();
    // The slot count comes from the page data size and the disk record size. It is given to both
    // the record page index and every record page read below.
    const std::int32_t slots = RecordSlotsPerPage(pm.PageDataSize(), diskSize);
    TNRDBTreeRecordPageIndex rpi(&pm);
    rpi.OpenIndex(recordRoot);
    rpi.FMaxRecordsOnPage = slots;
    rpi.CheckIntegrity(session);
    std::vector<std::int32_t> blobFields;
    for (std::int32_t i = 0; i < fields.FFieldDefs.GetCount(); ++i)
      if (fields.FFieldDefs.GetFieldDef(i)->IsBlob()) blobFields.push_back(i);
    TNRDDiskBlobManager blobs(&pm, &fields, nullptr);
    std::map<std::int32_t, std::int64_t> allocated;  // shared BLOB page -> bytes of its entries
    std::set<std::uint64_t> recordIDs;
    std::int64_t records = 0, values = 0;
    std::vector<std::uint8_t> disk(static_cast<std::size_t>(diskSize)), mem(static_cast<std::size_t>(memSize));
    std::int32_t pageNo = -1;
    // Record pages are visited in the order the record page index lists them.
    if (rpi.GetFirstRecordPage(session, pageNo)) {
      do {
        TNRDKeyPath pos;
        // Every page must be found in the index, and the count the index keeps for it must match
        // the page's own record count.
        if (!rpi.FindPageEntry(session, pageNo, pos)) throw ENRDException(20292, "record page %d not in its index", {pageNo});
        const std::int32_t inIndex = rpi.GetCountAtPosition(session, pos);
        TNRDPage* page = pm.GetPage(session, pageNo, AnyPageType, false);
        std::vector<TNRDPageItemID> ids;
        // Whatever throws inside, the page is put back before the exception leaves.
        try {
          const TNRDDiskPageHeader* h = page->PageHeader();
          if (h->PageType != ptTableRecord || h->ObjectID != t.TableID || h->State == PageStateRemoved)
            throw ENRDException(20153, "page %d is not a record page of the table (type %d, owner %d)",
                                {pageNo, static_cast<int>(h->PageType), h->ObjectID});
          TNRDSmallRecordPage rp(page, diskSize, slots);
          const std::int64_t onPage = rp.GetRecordCount();
          if (onPage != inIndex)
            throw ENRDException(20292, "record page %d holds %d records, its index says %d",
                                {pageNo, onPage, static_cast<std::int64_t>(inIndex)});
          records += onPage;
          // Every used slot becomes an id. `recordIDs` later tells CheckIndexEntries which records
          // exist.
          for (std::int32_t s = 0; s < slots; ++s)
            if (rp.IsSlotUsed(s)) {
              ids.push_back(TNRDPageItemID{pageNo, static_cast<std::uint16_t>(s)});
              recordIDs.insert(RecordKey(ids.back()));
            }
          for (const TNRDPageItemID& id : ids) {
            // Without BLOB fields no record buffer is decoded at all.
            if (blobFields.empty()) break;
            rp.GetRecordBuffer(id, disk.data());
            fields.DiskRecordBufferToMemRecordBuffer(disk.data(), mem.data());
            for (std::int32_t f : blobFields) {
              if (IsFieldNull(mem.data(), f)) continue;
              const TNRDPageItemID ref = TNRDDiskBlobManager::GetReference(mem.data(), *fields.FFieldDefs.GetFieldDef(f));
              // A reference whose page is 0 or -1 has no stored page to check.
              if (ref.PageNo == 0 || ref.PageNo == -1) continue;
              TNRDDiskBLOBCacheEntry e;
              blobs.LoadValue(session, ref, e);
              // The loaded buffer is measured and freed at once. Only its size is kept, for the
              // BLOB index comparison.
              const std::int64_t stored = e.BlobData != nullptr ? GlobalMemoryManager().GetMemoryBufferSize(e.BlobData) : 0;
              if (e.BlobData != nullptr) GlobalMemoryManager().FreeMem(e.BlobData);
              // No data while the uncompressed size is positive means the value could not be
              // loaded.
              if (e.BlobData == nullptr && e.UncompressedSize > 0)
                throw ENRDException(20162, "BLOB value of record %d:%d is missing", {id.PageNo, static_cast<int>(id.PageItemNo)});
              ++values;
              // An item number of 0xFFFF is treated as a value spread over its own chain of data
              // and list pages. Any other item number is an entry on a shared BLOB page, whose
              // bytes add up in `allocated`.
              if (ref.PageItemNo == 0xFFFF) {
                std::vector<std::int32_t> data, list;
                std::int64_t size = 0;
                blobs.ChainPages(session, ref.PageNo, data, list, size);
                for (std::int32_t p : data) Own(p, t.TableName + " BLOB chain " + std::to_string(ref.PageNo));
                for (std::int32_t p : list) Own(p, t.TableName + " BLOB chain " + std::to_string(ref.PageNo));
              } else {
                Own(ref.PageNo, t.TableName + " BLOB page");
                allocated[ref.PageNo] += stored + 22;
              }
            }
          }
        } catch (...) {
          pm.PutPage(page);
          throw;
        }
        pm.PutPage(page);
        // The record page is claimed only after its records passed, so a page that failed its type
        // check is not claimed here.
        Own(pageNo, t.TableName + " record page");
      } while (rpi.GetNextRecordPage(session, pageNo, pageNo));
    }
    // The records counted on all pages must equal the count stored in the most-updated file.
    if (records != storedCount)
      throw ENRDException(20292, "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                                 "MostUpdated.RecordCount=%d",
                          {records, static_cast<std::int64_t>(storedCount)});
    // The BLOB page index is compared only when the table has BLOB fields and the index has a
    // root. Its per-page byte counts must equal those summed from the records.
    if (!blobFields.empty() && blobRoot >= 0) {
      TNRDBTreeBlobPageIndex bpi(&pm);
      bpi.OpenIndex(blobRoot);
      bpi.CheckIntegrity(session);
      std::map<std::int32_t, std::int64_t> inIndex;
      TNRDKeyPath pos;
      if (bpi.GetFirstPosition(session, pos)) {
        do inIndex[bpi.GetPageNoAtPosition(session, pos)] = bpi.GetCountAtPosition(session, pos);
        while (bpi.MoveToNextPosition(session, pos));
      }
      if (inIndex != allocated) {
        std::ostringstream why;
        for (const auto& [p, n] : allocated)
          if (inIndex[p] != n) why << " page " << p << " holds " << n << " bytes, its index says " << inIndex[p];
        for (const auto& [p, n] : inIndex)
          if (allocated.find(p) == allocated.end() && n != 0) why << " page " << p << " listed with " << n << " bytes, no value on it";
        throw ENRDException(20290, "BLOB page index:%s", {why.str()});
      }
    }
    // These two walks pass no leaf callback: they only claim pages and check each page's entries
    // fit.
    TNRDPageKeyRef pageKeys;
    OwnTree(recordRoot, pageKeys.ReferenceSize(), tag + " record page index");
    if (blobRoot >= 0) OwnTree(blobRoot, pageKeys.ReferenceSize(), tag + " BLOB page index");
    CheckIndexEntries(t, meta, indexes, recordIDs, diskSize, slots);
    return "ok (" + std::to_string(records) + " records, " + std::to_string(values) + " BLOB values, " +
           std::to_string(indexes.GetCount()) + " indexes)";
  }

  // Packs page and slot into one key, e.g. page 3, slot 5 gives 3 << 16 | 5 = 196613. The page
  // number is cast to unsigned 32 bits first, so a negative value does not spread sign bits.
  static std::uint64_t RecordKey(const TNRDPageItemID& id) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.PageNo)) << 16 | id.PageItemNo;
  }

  // Every entry of every index names a record of the table, once, under the key that record has
  // now; every record has its entry.
  void CheckIndexEntries(const TNRDTableListItem& t, const std::vector<std::uint8_t>& meta, const TNRDIndexDefs& indexes,
                         const std::set<std::uint64_t>& recordIDs, std::int32_t diskSize, std::int32_t slots) {
    // A table without indexes has no entries to match.
    if (indexes.GetCount() == 0) return;
    TNRDDatabaseData database;
    auto* table = new TNRDTableData(&database);  // owned by the database object
    // A field manager bound to a table object is loaded from the same metadata, so the key builder
    // can be assigned from the index definition.
    table->FFieldManager = std::make_unique<TNRDBaseFieldManager>(table);
    TNRDMemoryStream stream;
    WriteDataToStream(meta.data(), static_cast<std::int32_t>(meta.size()), stream, 20164);
    stream.SetPosition(0);
    table->FFieldManager->LoadMetadata(stream);
    TNRDBaseFieldManager& fields = *table->FFieldManager;
    std::vector<std::uint8_t> disk(static_cast<std::size_t>(diskSize));
    std::vector<std::uint8_t> mem(static_cast<std::size_t>(fields.FFieldDefs.GetMemoryRecordBufferSize()));
    for (std::int32_t i = 0; i < indexes.GetCount(); ++i) {
      const TNRDIndexDef& def = *indexes.GetIndexDef(i);
      const std::string what = "table " + t.TableName + " index " + def.FName;
      TNRDRecordKeyRef keyRef;
      keyRef.Assign(def, table);
      // References of 6 bytes: a 4-byte page number and a 2-byte slot, as read at the start of
      // each leaf reference below.
      keyRef.SetReferenceSize(6);
      // One byte beyond the short key size is allocated for the key buffer.
      std::vector<std::uint8_t> key(static_cast<std::size_t>(keyRef.ShortKeySize()) + 1);
      std::set<std::uint64_t> seen;
      // Each leaf entry must name an existing record, at most once. That record is re-read and its
      // key rebuilt for comparison.
      OwnTree(def.FRootPageNo, 6, what, [&](const std::uint8_t* stored, const std::uint8_t* reference) {
        const TNRDPageItemID id{static_cast<std::int32_t>(GetLE32(reference)), GetLE16(reference + 4)};
        const std::uint64_t rk = RecordKey(id);
        if (recordIDs.count(rk) == 0)
          throw ENRDException(20020, "%s: entry for record %d:%d, which does not exist",
                              {what, id.PageNo, static_cast<int>(id.PageItemNo)});
        if (!seen.insert(rk).second)
          throw ENRDException(20020, "%s: record %d:%d has two entries", {what, id.PageNo, static_cast<int>(id.PageItemNo)});
        {
          // Each record is read through its own page, which is put back whether or not reading its
          // buffer throws.
          TNRDPage* page = pm.GetPage(session, id.PageNo, ptTableRecord, false);
          try {
            TNRDSmallRecordPage rp(page, diskSize, slots);
            rp.GetRecordBuffer(id, disk.data());
          } catch (...) {
            pm.PutPage(page);
            throw;
          }
          pm.PutPage(page);
        }
        fields.DiskRecordBufferToMemRecordBuffer(disk.data(), mem.data());
        // The buffer is zeroed before each build, so bytes the builder leaves unwritten compare
        // equal.
        std::fill(key.begin(), key.end(), 0);
        keyRef.MakeShortKeyFromRecordBuffer(mem.data(), key.data());
        for (const TNRDKeyPart& part : keyRef.Parts) {
          const std::uint8_t* a = stored + part.OffsetInShortKeyBuffer;
          const std::uint8_t* b = key.data() + part.OffsetInShortKeyBuffer;
          // Each key part must agree in its first byte. Only when that byte is non-zero are the
          // remaining ShortSize - 1 bytes compared.
          const bool same = a[0] == b[0] &&
                            (a[0] != 0 || std::memcmp(a + 1, b + 1, static_cast<std::size_t>(part.ShortSize - 1)) == 0);
          if (!same)
            throw ENRDException(20020, "%s: the key of record %d:%d differs from the record's value",
                                {what, id.PageNo, static_cast<int>(id.PageItemNo)});
        }
      });
      // With existence and uniqueness already checked, equal counts mean every record has exactly
      // one entry.
      if (seen.size() != recordIDs.size())
        throw ENRDException(20020, "%s: %d entries for %d records",
                            {what, static_cast<std::int64_t>(seen.size()), static_cast<std::int64_t>(recordIDs.size())});
    }
  }
};

}  // namespace

// Checks the system files, then each table, then every page against the free-space map. Output
// goes to `out`, and the result is false on any damage. Leaked pages are reported apart and do not
// make the result false.
bool CheckDatabaseTables(TNRDDiskPageManager& pm, std::ostream& out, std::int32_t sessionID,
                         std::vector<std::int32_t>* leakedPages) {
  Checker c{pm, sessionID, {}, {}};
  bool sound = true;
  std::vector<TNRDTableListItem> tables;
  // Damage in the system files leaves `tables` empty, but the page pass below still runs.
  try {
    TNRDSystemDirectory dir(&pm);
    dir.LoadDirectory();
    c.OwnChain(SystemDirectoryPageNo, "system directory");
    const std::int32_t sessionsPage = dir.GetFileFirstPageNo(dbftActiveSessionsList);
    const std::int32_t listPage = dir.GetFileFirstPageNo(dbftTablesList);
    c.OwnDirect(sessionsPage, ptActiveSessionList, "sessions file");
    c.OwnChain(listPage, "table list");
    TNRDTableListFile list(&pm);
    list.OpenFile(listPage);
    list.Load();
    tables = list.Items();
  } catch (const std::exception& e) {
    out << "system files damaged: " << e.what() << "\n";
    sound = false;
  }
  // Each table is caught apart, so one damaged table does not stop the rest. Pages it claimed
  // before failing stay claimed.
  for (const TNRDTableListItem& t : tables) {
    try {
      out << "table " << t.TableName << " " << c.CheckTable(t) << "\n";
    } catch (const std::exception& e) {
      out << "table " << t.TableName << " damaged: " << e.what() << "\n";
      sound = false;
    }
  }
  // Free space: every used page is owned, no owned page is free. A used page that nothing owns and
  // that holds no live content (never written, or written as removed) was allocated by a
  // transaction that never committed: it is leaked space, reported apart from damage.
  std::int64_t used = 0;
  std::vector<std::int32_t> leaked;
  TNRDDatabaseFreeSpaceManager* fsm = pm.FreeSpaceManager();
  const std::int32_t count = pm.GetPageCount();
  // Without a free-space manager the page pass is skipped and `used` stays 0.
  for (std::int32_t p = 0; fsm != nullptr && p < count; ++p) {
    bool isUsed = false;
    try {
      isUsed = fsm->GetPageUsageFromPFS(p);
    } catch (const std::exception& e) {
      c.pageProblems.push_back("page " + std::to_string(p) + ": " + e.what());
      continue;
    }
    const auto own = c.owner.find(p);
    // A free page that some structure claims is damage.
    if (!isUsed) {
      if (own != c.owner.end()) c.pageProblems.push_back("page " + std::to_string(p) + " of " + own->second + " is free");
      continue;
    }
    ++used;
    // Claimed pages and system pages need nothing more.
    if (own != c.owner.end() || fsm->IsSystemPage(p)) continue;
    try {
      // Whether the page holds live content is told by its header, which is stored plain: a page
      // taken and never written has no valid data area to decrypt and check, in any cipher.
      TNRDDiskPageHeader header{};
      // Only the header is read, without the page check, so a page never written can be classed as
      // leaked rather than failing.
      pm.ReadPageRegion(&header, p, 0, static_cast<std::uint16_t>(sizeof header));
      const std::uint16_t type = header.PageType;
      if (type == ptUnknown || type == ptEmpty || header.State == PageStateRemoved) {
        leaked.push_back(p);
        continue;
      }
      // Getting the page runs its page check. A failure lands in the catch below; a page that
      // passes is used but unclaimed.
      TNRDPage* page = pm.GetPage(sessionID, p, AnyPageType, false);
      pm.PutPage(page);
      c.pageProblems.push_back("page " + std::to_string(p) + " is used but belongs to nothing (type " +
                               std::to_string(type) + ")");
    } catch (const std::exception& e) {
      c.pageProblems.push_back("page " + std::to_string(p) + " fails its page check: " + e.what());
    }
  }
  if (c.pageProblems.empty()) {
    out << "pages ok (" << used << " used)\n";
  } else {
    sound = false;
    out << "pages damaged:";
    // At most the first 20 problems are printed. The leaked list below is cut the same way, with "
    // ..." when longer.
    for (std::size_t i = 0; i < c.pageProblems.size() && i < 20; ++i) out << " " << c.pageProblems[i] << ";";
    out << "\n";
  }
  // The caller receives every leaked page, not just the 20 printed.
  if (leakedPages != nullptr) *leakedPages = leaked;
  if (!leaked.empty()) {
    out << "leaked pages: " << leaked.size() << " (" << static_cast<std::int64_t>(leaked.size()) * pm.PageSize()
        << " bytes):";
    for (std::size_t i = 0; i < leaked.size() && i < 20; ++i) out << " " << leaked[i];
    out << (leaked.size() > 20 ? " ...\n" : "\n");
  }
  try {
    // Cancels the session's changes. Any exception from it is ignored, so the result reflects the
    // checks alone.
    pm.CancelChanges(sessionID);
  } catch (const std::exception&) {
  }
  return sound;
}

}  // namespace nrd
