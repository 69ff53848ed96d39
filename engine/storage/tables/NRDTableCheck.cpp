// The table check of the nrd-check tool.
#include "engine/storage/tables/NRDTableCheck.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/foundation/NRDStreams.h"
#include "engine/foundation/NRDText.h"
#include "engine/storage/btree/NRDBTreeKeys.h"
#include "engine/storage/records/NRDBlobPages.h"
#include "engine/storage/database/NRDDatabaseData.h"
#include "engine/storage/database/NRDEngineShared.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/file/NRDFreeSpace.h"
#include "engine/storage/file/NRDInternalFiles.h"
#include "engine/storage/file/NRDPageRef.h"
#include "engine/storage/records/NRDMetadata.h"
#include "engine/storage/btree/NRDPageIndex.h"
#include "engine/storage/records/NRDRecordPages.h"
#include "engine/storage/file/NRDSystemFiles.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

bool TextOverrunsColumn(TNRDBaseFieldType type, std::int32_t fieldSize, const std::uint8_t* value) {
  const bool narrow = type == bftChar || type == bftVarchar, wide = type == bftWideChar || type == bftWideVarchar;
  if (!narrow && !wide) return false;
  const std::size_t chars = static_cast<std::size_t>(std::max<std::int32_t>(fieldSize, 0)) + 1;
  if (narrow) return std::memchr(value, 0, chars) == nullptr;
  for (std::size_t i = 0; i < chars; ++i)
    if ((value[2 * i] | value[2 * i + 1]) == 0) return false;
  return true;
}

namespace {

// Raises 20153 unless `page` is a live record page of the table `tableID`.
void ExpectRecordPageOf(TNRDPage& page, std::int32_t pageNo, std::int32_t tableID) {
  const TNRDDiskPageHeader* h = page.PageHeader();
  if (h->PageType != ptTableRecord || h->ObjectID != tableID || h->State == PageStateRemoved)
    throw ENRDException(20153, "page %d is not a record page of the table (type %d, owner %d)",
                        {pageNo, static_cast<int>(h->PageType), h->ObjectID});
}

struct Checker {
  TNRDDiskPageManager& pm;
  std::int32_t session;
  std::map<std::int32_t, std::string> owner;
  std::vector<std::string> pageProblems;

  void Own(std::int32_t page, const std::string& what) {
    auto [it, fresh] = owner.emplace(page, what);
    if (!fresh && it->second != what)
      pageProblems.push_back("page " + std::to_string(page) + " belongs to " + it->second + " and to " + what);
  }

  // The pages of a transacted internal file: its chain from the first page.
  void OwnChain(std::int32_t start, const std::string& what) {
    std::int32_t p = start;
    std::set<std::int32_t> seen;
    while (p >= 0 && seen.insert(p).second) {
      Own(p, what);
      TNRDPage* page = pm.GetPage(session, p, AnyPageType, false);
      const std::int32_t next = page->PageHeader()->NextPageNo;
      pm.PutPage(page);
      p = next;
    }
    if (p >= 0) throw ENRDException(20162, "chain of %s loops at page %d", {what, p});
  }

  void OwnDirect(std::int32_t start, std::uint16_t type, const std::string& what) {
    TNRDInternalDBDirectAccessFile f(&pm, type);
    f.OpenFile(start);
    for (std::int32_t i = 0; i < f.FilePages().ItemCount; ++i) Own(f.FilePages()[i], what);
  }

  // A B-tree from its root: every page is owned and must be an index page whose entries fit it;
  // leaf entries (key, reference) go to `leaf` in key order.
  void OwnTree(std::int32_t root, std::int32_t referenceSize, const std::string& what,
               const std::function<void(const std::uint8_t*, const std::uint8_t*)>& leaf = {}) {
    std::set<std::int32_t> seen;
    std::function<void(std::int32_t, int)> walk = [&](std::int32_t pageNo, int depth) {
      if (depth > 40 || !seen.insert(pageNo).second)
        throw ENRDException(20020, "%s: page %d is reached twice or the tree is too deep", {what, pageNo});
      Own(pageNo, what);
      TNRDPage* page = pm.GetPage(session, pageNo, ptTableIndex, false);
      std::vector<std::uint8_t> data(page->PageData(), page->PageData() + page->PageDataSize());
      const bool removed = page->PageHeader()->State == PageStateRemoved;
      pm.PutPage(page);
      const std::uint8_t* d = data.data();
      const bool isLeaf = d[1] != 0;
      const std::int32_t keySize = GetLE16(d + 12);
      const std::int32_t count = GetLE16(d + 14);
      const std::int32_t entriesAt = 18 + GetLE16(d + 16);
      const std::int32_t entrySize = keySize + (isLeaf ? referenceSize : 4) + (d[11] != 0 ? 6 : 0);
      if (removed || entrySize <= 0 || entriesAt + static_cast<std::int64_t>(count) * entrySize > static_cast<std::int64_t>(data.size()))
        throw ENRDException(20020, "%s: index page %d fails its page check", {what, pageNo});
      for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = d + entriesAt + i * entrySize;
        if (isLeaf) {
          if (leaf) leaf(e, e + keySize);
        } else {
          walk(static_cast<std::int32_t>(GetLE32(e + keySize)), depth + 1);
        }
      }
    };
    if (root < 0) throw ENRDException(20119, "%s: no root page", {what});
    walk(root, 0);
  }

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
    if (offset + 8 > static_cast<std::int32_t>(most.size())) throw ENRDException(20164, "Invalid table header data");
    const std::uint32_t storedCount = GetLE32(most.data() + offset + 4);

    const std::int32_t diskSize = fields.FFieldDefs.GetDiskRecordBufferSize();
    const std::int32_t memSize = fields.FFieldDefs.GetMemoryRecordBufferSize();
    const std::int32_t slots = RecordSlotsPerPage(pm.PageDataSize(), diskSize);
    TNRDBTreeRecordPageIndex rpi(&pm);
    rpi.OpenIndex(recordRoot);
    rpi.FMaxRecordsOnPage = slots;
    rpi.CheckIntegrity(session);
    std::vector<std::int32_t> blobFields, textFields;
    for (std::int32_t i = 0; i < fields.FFieldDefs.GetCount(); ++i) {
      const TNRDFieldDef& d = *fields.FFieldDefs.GetFieldDef(i);
      if (d.IsBlob()) blobFields.push_back(i);
      const TNRDBaseFieldType b = d.FBaseFieldType;
      if (b == bftChar || b == bftVarchar || b == bftWideChar || b == bftWideVarchar) textFields.push_back(i);
    }
    TNRDDiskBlobManager blobs(&pm, &fields, nullptr);
    std::map<std::int32_t, std::int64_t> allocated;  // shared BLOB page -> bytes of its entries
    std::set<std::uint64_t> recordIDs;
    std::int64_t records = 0, values = 0;
    std::vector<std::uint8_t> disk(static_cast<std::size_t>(diskSize)), mem(static_cast<std::size_t>(memSize));
    std::int32_t pageNo = -1;
    if (rpi.GetFirstRecordPage(session, pageNo)) {
      do {
        TNRDKeyPath pos;
        if (!rpi.FindPageEntry(session, pageNo, pos)) throw ENRDException(20292, "record page %d not in its index", {pageNo});
        const std::int32_t inIndex = rpi.GetCountAtPosition(session, pos);
        TNRDPage* page = pm.GetPage(session, pageNo, AnyPageType, false);
        std::vector<TNRDPageItemID> ids;
        try {
          ExpectRecordPageOf(*page, pageNo, t.TableID);
          TNRDSmallRecordPage rp(page, diskSize, slots);
          const std::int64_t onPage = rp.GetRecordCount();
          if (onPage != inIndex)
            throw ENRDException(20292, "record page %d holds %d records, its index says %d",
                                {pageNo, onPage, static_cast<std::int64_t>(inIndex)});
          records += onPage;
          for (std::int32_t s = 0; s < slots; ++s)
            if (rp.IsSlotUsed(s)) {
              ids.push_back(TNRDPageItemID{pageNo, static_cast<std::uint16_t>(s)});
              recordIDs.insert(RecordKey(ids.back()));
            }
          for (const TNRDPageItemID& id : ids) {
            if (blobFields.empty() && textFields.empty()) break;
            rp.GetRecordBuffer(id, disk.data());
            fields.DiskRecordBufferToMemRecordBuffer(disk.data(), mem.data());
            for (std::int32_t f : textFields) {
              const TNRDFieldDef& d = *fields.FFieldDefs.GetFieldDef(f);
              if (!IsFieldNull(mem.data(), f) && TextOverrunsColumn(d.FBaseFieldType, d.FFieldSize, mem.data() + d.FMemoryOffset))
                throw ENRDException(20296, "record %d:%d: the value of column %s is longer than its %d characters",
                                    {id.PageNo, static_cast<int>(id.PageItemNo), d.FName, d.FFieldSize});
            }
            for (std::int32_t f : blobFields) {
              if (IsFieldNull(mem.data(), f)) continue;
              const TNRDPageItemID ref = TNRDDiskBlobManager::GetReference(mem.data(), *fields.FFieldDefs.GetFieldDef(f));
              if (ref.PageNo == 0 || ref.PageNo == -1) continue;
              TNRDDiskBLOBCacheEntry e;
              blobs.LoadValue(session, ref, e);
              const std::int64_t stored = e.BlobData != nullptr ? GlobalMemoryManager().GetMemoryBufferSize(e.BlobData) : 0;
              if (e.BlobData != nullptr) GlobalMemoryManager().FreeMem(e.BlobData);
              if (e.BlobData == nullptr && e.UncompressedSize > 0)
                throw ENRDException(20162, "BLOB value of record %d:%d is missing", {id.PageNo, static_cast<int>(id.PageItemNo)});
              ++values;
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
        Own(pageNo, t.TableName + " record page");
      } while (rpi.GetNextRecordPage(session, pageNo, pageNo));
    }
    if (records != storedCount)
      throw ENRDException(20292, "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                                 "MostUpdated.RecordCount=%d",
                          {records, static_cast<std::int64_t>(storedCount)});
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
    TNRDPageKeyRef pageKeys;
    OwnTree(recordRoot, pageKeys.ReferenceSize(), tag + " record page index");
    if (blobRoot >= 0) OwnTree(blobRoot, pageKeys.ReferenceSize(), tag + " BLOB page index");
    CheckIndexEntries(t, meta, indexes, recordIDs, diskSize, slots);
    return "ok (" + std::to_string(records) + " records, " + std::to_string(values) + " BLOB values, " +
           std::to_string(indexes.GetCount()) + " indexes)";
  }

  static std::uint64_t RecordKey(const TNRDPageItemID& id) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.PageNo)) << 16 | id.PageItemNo;
  }

  // Every entry of every index names a record of the table, once, under the key that record has
  // now; every record has its entry.
  void CheckIndexEntries(const TNRDTableListItem& t, const std::vector<std::uint8_t>& meta, const TNRDIndexDefs& indexes,
                         const std::set<std::uint64_t>& recordIDs, std::int32_t diskSize, std::int32_t slots) {
    if (indexes.GetCount() == 0) return;
    TNRDDatabaseData database;
    auto* table = new TNRDTableData(&database);  // owned by the database object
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
      keyRef.SetReferenceSize(6);
      std::vector<std::uint8_t> key(static_cast<std::size_t>(keyRef.ShortKeySize()) + 1);
      std::set<std::uint64_t> seen;
      OwnTree(def.FRootPageNo, 6, what, [&](const std::uint8_t* stored, const std::uint8_t* reference) {
        const TNRDPageItemID id{static_cast<std::int32_t>(GetLE32(reference)), GetLE16(reference + 4)};
        const std::uint64_t rk = RecordKey(id);
        if (recordIDs.count(rk) == 0)
          throw ENRDException(20020, "%s: entry for record %d:%d, which does not exist",
                              {what, id.PageNo, static_cast<int>(id.PageItemNo)});
        if (!seen.insert(rk).second)
          throw ENRDException(20020, "%s: record %d:%d has two entries", {what, id.PageNo, static_cast<int>(id.PageItemNo)});
        {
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
        std::fill(key.begin(), key.end(), 0);
        keyRef.MakeShortKeyFromRecordBuffer(mem.data(), key.data());
        for (const TNRDKeyPart& part : keyRef.Parts) {
          const std::uint8_t* a = stored + part.OffsetInShortKeyBuffer;
          const std::uint8_t* b = key.data() + part.OffsetInShortKeyBuffer;
          const bool same = a[0] == b[0] &&
                            (a[0] != 0 || std::memcmp(a + 1, b + 1, static_cast<std::size_t>(part.ShortSize - 1)) == 0);
          if (!same)
            throw ENRDException(20020, "%s: the key of record %d:%d differs from the record's value",
                                {what, id.PageNo, static_cast<int>(id.PageItemNo)});
        }
      });
      if (seen.size() != recordIDs.size())
        throw ENRDException(20020, "%s: %d entries for %d records",
                            {what, static_cast<std::int64_t>(seen.size()), static_cast<std::int64_t>(recordIDs.size())});
    }
  }
};

// The parts of two short keys agree: both NULL, or both with the same bytes.
bool SameKey(const TNRDRecordKeyRef& keyRef, const std::uint8_t* a, const std::uint8_t* b) {
  for (const TNRDKeyPart& part : keyRef.Parts) {
    const std::uint8_t* x = a + part.OffsetInShortKeyBuffer;
    const std::uint8_t* y = b + part.OffsetInShortKeyBuffer;
    if (x[0] != y[0] || (x[0] == 0 && std::memcmp(x + 1, y + 1, static_cast<std::size_t>(part.ShortSize - 1)) != 0))
      return false;
  }
  return true;
}

}  // namespace

namespace {

// A table of the file as the index checks read it: its list entry, field and index definitions, and the
// root of its record page index, from its metadata.
struct CheckedTable {
  TNRDTableListItem t;
  TNRDDatabaseData database;
  TNRDTableData* table = nullptr;  // owned by database
  TNRDIndexDefs indexes;
  std::int32_t recordRoot = -1;

  CheckedTable(TNRDDiskPageManager& pm, std::int32_t session, const std::string& tableName) {
    Checker c{pm, session, {}, {}};  // for its reading of the table's internal files
    TNRDSystemDirectory dir(&pm);
    dir.LoadDirectory();
    TNRDTableListFile list(&pm);
    list.OpenFile(dir.GetFileFirstPageNo(dbftTablesList));
    list.Load();
    t.TableName = tableName;
    list.OpenTable(tableName, t.TableID, t.MetaDataFilePageNo, t.MostUpdatedFilePageNo, t.LocksFilePageNo);
    const std::vector<std::uint8_t> meta = c.ReadTransacted(t.MetaDataFilePageNo, ptTableMetaData);
    table = new TNRDTableData(&database);  // owned by the database object
    table->FFieldManager = std::make_unique<TNRDBaseFieldManager>(table);
    TNRDMemoryStream stream;
    if (!meta.empty()) WriteDataToStream(meta.data(), static_cast<std::int32_t>(meta.size()), stream, 20164);
    stream.SetPosition(0);
    table->FFieldManager->LoadMetadata(stream);
    indexes.LoadFromStream(stream);
    TNRDConstraintDefs constraints;
    constraints.LoadFromStream(stream);
    std::uint8_t b[8];
    ReadDataFromStream(b, 8, stream, 20164);
    recordRoot = static_cast<std::int32_t>(GetLE32(b));
  }
  TNRDBaseFieldManager& Fields() const { return *table->FFieldManager; }
  std::int32_t Slots(TNRDDiskPageManager& pm) const {
    return RecordSlotsPerPage(pm.PageDataSize(), Fields().FFieldDefs.GetDiskRecordBufferSize());
  }
};

// The records' side of a table's check: the record number by page and slot for the entries' records
// (the table's pages numbered densely in the order first met, then (page number * slots + slot) ->
// record number + 1), and the count of records. Room goes to the table's own pages only, not to every
// page of the file before its last one.
struct RecordNumbers {
  std::int32_t slots = 0;
  std::vector<std::uint32_t> pageAt;     // page -> its dense number + 1, 0 for a page of no record
  std::vector<std::uint32_t> numberAt;  // (dense page number * slots + slot) -> record number + 1
  std::size_t pages = 0;
  std::size_t count = 0;
  // False when the record's slot cannot be on a page (a scan never gives such an id).
  bool Add(const TNRDPageItemID& id) {
    if (id.PageNo < 0 || id.PageItemNo >= slots) return false;
    const auto page = static_cast<std::size_t>(id.PageNo);
    if (pageAt.size() <= page) pageAt.resize(page + 1, 0);
    if (pageAt[page] == 0) {
      pageAt[page] = static_cast<std::uint32_t>(++pages);
      numberAt.resize(pages * static_cast<std::size_t>(slots), 0);
    }
    numberAt[(pageAt[page] - 1) * static_cast<std::size_t>(slots) + id.PageItemNo] = static_cast<std::uint32_t>(++count);
    return true;
  }
  std::uint32_t NumberOf(const TNRDPageItemID& id) const {
    if (id.PageNo < 0 || id.PageItemNo >= slots || static_cast<std::size_t>(id.PageNo) >= pageAt.size()) return 0;
    const std::uint32_t dense = pageAt[static_cast<std::size_t>(id.PageNo)];
    return dense == 0 ? 0 : numberAt[(dense - 1) * static_cast<std::size_t>(slots) + id.PageItemNo];
  }
};

// Index pages read one at a time for a walk that looks at each page once: straight from the file into
// one buffer when the file has no password (no page of the cache is made, filled and dropped for each),
// else through the page manager, decrypted, and copied out. The checks of the page manager's own read
// hold: no system page (its error), the page can be read (20299) and is an index page (20153).
class IndexPageReader {
 public:
  explicit IndexPageReader(TNRDDiskPageManager& pm, std::int32_t session) : FPm(pm), FSession(session) {}
  // The page, header first; valid until the next Read.
  const std::uint8_t* Read(std::int32_t pageNo) {
    FBuffer.resize(static_cast<std::size_t>(FPm.PageSize()));
    if (FPm.Encrypted()) {
      TNRDPageRef page(FPm, FPm.GetPage(FSession, pageNo, ptTableIndex, false));
      std::memcpy(FBuffer.data(), page->PageBuffer(), FBuffer.size());
      return FBuffer.data();
    }
    FPm.FreeSpaceManager()->CheckPageNoForSystemPages(pageNo);
    if (!FPm.DatabaseFile().ReadBuffer(FBuffer.data(), FPm.PageSize(), FPm.GetPageOffset(pageNo)))
      throw ENRDException(20299, "Error reading database file page. Page No: %d, type %d",
                          {pageNo, static_cast<int>(ptTableIndex)});
    const auto* h = reinterpret_cast<const TNRDDiskPageHeader*>(FBuffer.data());
    if (h->PageType != ptTableIndex)
      throw ENRDException(20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                          {static_cast<int>(ptTableIndex), static_cast<int>(h->PageType)});
    return FBuffer.data();
  }

 private:
  TNRDDiskPageManager& FPm;
  std::int32_t FSession;
  std::vector<std::uint8_t> FBuffer;
};

// One index's pages from its root: every page an index page whose entries fit it, each reached once;
// leaf(entry, record id) for each entry of its leaves. False when stopped.
template <typename Leaf>
bool WalkIndexLeaves(TNRDDiskPageManager& pm, std::int32_t session, const std::string& what, std::int32_t root,
                     const std::function<bool()>& stopped, const Leaf& leaf) {
  std::vector<std::int32_t> stack{root};
  if (root < 0) throw ENRDException(20119, "%s: no root page", {what});
  // Asked once: the page count takes the file's header lock.
  const auto pages = static_cast<std::size_t>(pm.GetPageCount());
  // The pages reached: a bit each for the file's pages, a set for any number past them.
  std::vector<bool> visitedPage(pages, false);
  std::set<std::int32_t> visitedPast;
  std::size_t visited = 0;
  const auto firstVisit = [&](std::int32_t pageNo) {
    ++visited;
    if (pageNo >= 0 && static_cast<std::size_t>(pageNo) < pages) {
      if (visitedPage[static_cast<std::size_t>(pageNo)]) return false;
      visitedPage[static_cast<std::size_t>(pageNo)] = true;
      return true;
    }
    return visitedPast.insert(pageNo).second;
  };
  IndexPageReader reader(pm, session);
  while (!stack.empty()) {
    if (stopped && stopped()) return false;
    const std::int32_t indexPage = stack.back();
    stack.pop_back();
    if (!firstVisit(indexPage) || visited > pages)
      throw ENRDException(20020, "%s: page %d is reached twice", {what, indexPage});
    const std::uint8_t* buffer = reader.Read(indexPage);
    const std::uint8_t* d = buffer + pm.PageHeaderSize();
    const std::int32_t size = pm.PageDataSize();
    const bool isLeaf = d[1] != 0;
    const std::int32_t pageKeySize = GetLE16(d + 12);
    const std::int32_t count = GetLE16(d + 14);
    const std::int32_t entriesAt = 18 + GetLE16(d + 16);
    const std::int32_t entrySize = pageKeySize + (isLeaf ? 6 : 4) + (d[11] != 0 ? 6 : 0);
    if (reinterpret_cast<const TNRDDiskPageHeader*>(buffer)->State == PageStateRemoved || entrySize <= 0 ||
        entriesAt + static_cast<std::int64_t>(count) * entrySize > size)
      throw ENRDException(20020, "%s: index page %d fails its page check", {what, indexPage});
    for (std::int32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = d + entriesAt + i * entrySize;
      if (!isLeaf) {
        stack.push_back(static_cast<std::int32_t>(GetLE32(e + pageKeySize)));
        continue;
      }
      const std::uint8_t* reference = e + pageKeySize;
      leaf(e, TNRDPageItemID{static_cast<std::int32_t>(GetLE32(reference)), GetLE16(reference + 4)});
    }
  }
  return true;
}

// One index's entries from its root held against the records: each entry names a record once, under that
// record's key (same(e, r): whether the entry's key e is record r's), and every record has its entry.
// False when stopped.
template <typename Same>
bool WalkIndexEntries(TNRDDiskPageManager& pm, std::int32_t session, const std::string& what, std::int32_t root,
                      const RecordNumbers& records, const std::function<bool()>& stopped, const Same& same) {
  std::vector<bool> seen(records.count, false);
  std::size_t entries = 0;
  const bool done = WalkIndexLeaves(pm, session, what, root, stopped, [&](const std::uint8_t* e, const TNRDPageItemID& id) {
    const std::uint32_t number = records.NumberOf(id);
    if (number == 0)
      throw ENRDException(20020, "%s: entry for record %d:%d, which does not exist",
                          {what, id.PageNo, static_cast<int>(id.PageItemNo)});
    const std::size_t r = number - 1;
    if (seen[r])
      throw ENRDException(20020, "%s: record %d:%d has two entries", {what, id.PageNo, static_cast<int>(id.PageItemNo)});
    seen[r] = true;
    ++entries;
    if (!same(e, r))
      throw ENRDException(20020, "%s: the key of record %d:%d differs from the record's value",
                          {what, id.PageNo, static_cast<int>(id.PageItemNo)});
  });
  if (!done) return false;
  if (entries != records.count)
    throw ENRDException(20020, "%s: %d entries for %d records",
                        {what, static_cast<std::int64_t>(entries), static_cast<std::int64_t>(records.count)});
  return true;
}

bool Asked(const std::vector<std::string>& names, const TNRDIndexDef& def) {
  return std::any_of(names.begin(), names.end(), [&def](const std::string& n) { return AnsiSameText(n, def.FName); });
}

}  // namespace

void CheckTableIndexEntries(TNRDDiskPageManager& pm, std::int32_t session, const std::string& tableName,
                            const std::vector<std::string>& indexNames, const std::function<bool()>& stopped) {
  const CheckedTable ct(pm, session, tableName);
  const TNRDTableListItem& t = ct.t;
  TNRDBaseFieldManager& fields = ct.Fields();
  // The indexes asked for, each with its key maker and the key every record has in it.
  struct Checked {
    const TNRDIndexDef* def;
    std::string what;
    TNRDRecordKeyRef keyRef;
    std::size_t keySize;
    std::vector<std::uint8_t> keys;  // record by record, keySize bytes each
  };
  std::vector<std::unique_ptr<Checked>> checked;
  for (std::int32_t i = 0; i < ct.indexes.GetCount(); ++i) {
    const TNRDIndexDef& def = *ct.indexes.GetIndexDef(i);
    if (!Asked(indexNames, def)) continue;
    auto k = std::make_unique<Checked>();
    k->def = &def;
    k->what = "table " + t.TableName + " index " + def.FName;
    k->keyRef.Assign(def, ct.table);
    k->keyRef.SetReferenceSize(6);
    k->keySize = static_cast<std::size_t>(k->keyRef.ShortKeySize()) + 1;
    checked.push_back(std::move(k));
  }
  if (checked.empty()) return;

  // How each key part is made from a stored record (as MakeShortKeyFromRecordBuffer makes it from the
  // record in memory, whose field bytes are the stored ones followed by zeros): the record is looked at
  // where it lies in its page, never copied.
  struct PartFromDisk {
    std::int32_t fieldNo, keyOffset, diskOffset, copy, zeros;
  };
  std::vector<std::vector<PartFromDisk>> partsOf;
  for (auto& k : checked) {
    std::vector<PartFromDisk> parts;
    for (const TNRDKeyPart& part : k->keyRef.Parts) {
      const TNRDFieldDef& f = *fields.FFieldDefs.GetFieldDef(part.FieldNo);
      const std::int32_t into = part.OffsetInRecordBuffer - f.FMemoryOffset;  // the part's start in the field
      const std::int32_t valueBytes = part.ShortSize - part.AddedSize - 1;
      const std::int32_t copy = std::max(0, std::min(valueBytes, f.FDiskDataSize - into));
      parts.push_back({part.FieldNo, part.OffsetInShortKeyBuffer, f.FDiskOffset + into, copy,
                       valueBytes - copy + part.AddedSize});
    }
    partsOf.push_back(std::move(parts));
  }
  const auto makeKey = [](const std::vector<PartFromDisk>& parts, const std::uint8_t* record, std::uint8_t* key) {
    for (const PartFromDisk& p : parts) {
      std::uint8_t* out = key + p.keyOffset;
      if (IsFieldNull(record, p.fieldNo)) {
        out[0] = 1;
        continue;
      }
      out[0] = 0;
      std::memcpy(out + 1, record + p.diskOffset, static_cast<std::size_t>(p.copy));
      if (p.zeros > 0) std::memset(out + 1 + p.copy, 0, static_cast<std::size_t>(p.zeros));
    }
  };

  // Every record in storage order, once: its id and its key in each index.
  const std::int32_t diskSize = fields.FFieldDefs.GetDiskRecordBufferSize();
  RecordNumbers records;
  records.slots = ct.Slots(pm);
  TNRDBTreeRecordPageIndex rpi(&pm);
  rpi.OpenIndex(ct.recordRoot);
  rpi.FMaxRecordsOnPage = records.slots;
  std::int32_t pageNo = -1;
  if (rpi.GetFirstRecordPage(session, pageNo)) {
    do {
      if (stopped && stopped()) return;
      TNRDPage* page = pm.GetPage(session, pageNo, AnyPageType, false);
      try {
        ExpectRecordPageOf(*page, pageNo, t.TableID);
        TNRDSmallRecordPage rp(page, diskSize, records.slots);
        for (std::int32_t s = 0; s < records.slots; ++s) {
          if (!rp.IsSlotUsed(s)) continue;
          const TNRDPageItemID id{pageNo, static_cast<std::uint16_t>(s)};
          records.Add(id);
          const std::uint8_t* record = rp.RecordData(id);
          for (std::size_t i = 0; i < checked.size(); ++i) {
            Checked& k = *checked[i];
            const std::size_t at = k.keys.size();
            k.keys.resize(at + k.keySize);
            makeKey(partsOf[i], record, k.keys.data() + at);
          }
        }
      } catch (...) {
        pm.PutPage(page);
        throw;
      }
      pm.PutPage(page);
    } while (rpi.GetNextRecordPage(session, pageNo, pageNo));
  }

  for (auto& k : checked) {
    const auto same = [&k](const std::uint8_t* e, std::size_t r) { return SameKey(k->keyRef, e, k->keys.data() + r * k->keySize); };
    if (!WalkIndexEntries(pm, session, k->what, k->def->FRootPageNo, records, stopped, same)) return;
  }
}

// The records' keys are kept as 64-bit hashes of what SameKey compares (per part its NULL flag, and the
// bytes of a value), made from the record buffer where it lies: eight bytes a record instead of the key,
// so that a large table's keys neither fill memory nor cost the scan the writing of them. A key that
// differs from its entry's passes for the same with a chance of about 2^-64.
struct TIndexKeysOfRecords::Index {
  std::string name;
  TNRDRecordKeyRef keyRef;
  std::vector<std::uint64_t> hashes;  // record by record
  std::uint64_t sumA = 0, sumB = 0;   // instead, when only sums are kept (see AddPair)
  // Where each key part's value lies in a stored record: its bytes there, then the zeros its memory
  // form adds up to the part's value size.
  struct Stored {
    std::int32_t diskOffset, copy, zeros;
  };
  std::vector<Stored> stored;
};

namespace {

// A key's hash, a part at a time: per part its NULL flag and, unless NULL, its value bytes (the short
// key's part without the zero bytes a cut value adds), read a word at a time where they lie.
constexpr std::uint64_t kHashStart = 0x243F6A8885A308D3ull;
inline std::uint64_t HashStep(std::uint64_t h, std::uint64_t w) {
  h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}
// The word of the n (< 8) bytes at p followed by zeros, as a copy of them into a zeroed word gives it;
// a copy of fixed size, which the compiler makes a load, where one of n bytes would call the library.
inline std::uint64_t TailWord(const std::uint8_t* p, std::size_t n) {
  std::uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t j = 0; j < n; ++j) b[j] = p[j];
  std::uint64_t w;
  std::memcpy(&w, b, 8);
  return w;
}
inline std::uint64_t HashBytes(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
  h = HashStep(h, 2 + n);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = HashStep(h, w);
  }
  if (i < n) h = HashStep(h, TailWord(p + i, n - i));
  return h;
}
// HashBytes of n bytes that are the `copy` bytes at p followed by zeros, read where they lie.
inline std::uint64_t HashPadded(std::uint64_t h, const std::uint8_t* p, std::size_t copy, std::size_t n) {
  h = HashStep(h, 2 + n);
  std::size_t i = 0;
  for (; i + 8 <= copy; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = HashStep(h, w);
  }
  // The word that holds the end of the bytes at p (fewer than eight of them), then words of zeros.
  for (; i < n; i += 8) h = HashStep(h, i < copy ? TailWord(p + i, copy - i) : 0);
  return h;
}
inline std::uint64_t HashEnd(std::uint64_t h) {
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

// The pair (record id, key hash) added to two sums of pairs under two mixings (see TPairSums).
inline void AddPair(std::uint64_t& a, std::uint64_t& b, const TNRDPageItemID& id, std::uint64_t key) {
  const std::uint64_t x = static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.PageNo)) << 16 | id.PageItemNo;
  a += HashEnd(HashStep(HashStep(0x9E3779B97F4A7C15ull, x), key));
  b += HashEnd(HashStep(HashStep(0xC2B2AE3D27D4EB4Full, key), x));
}

// The hash of the short key MakeShortKeyFromRecordBuffer makes of a record buffer, from the record itself.
std::uint64_t RecordKeyHash(const TNRDRecordKeyRef& keyRef, const std::uint8_t* record) {
  std::uint64_t h = kHashStart;
  for (const TNRDKeyPart& part : keyRef.Parts) {
    if (IsFieldNull(record, part.FieldNo)) {
      h = HashStep(h, 1);
      continue;
    }
    h = HashBytes(h, record + part.OffsetInRecordBuffer, static_cast<std::size_t>(part.ShortSize - part.AddedSize - 1));
  }
  return HashEnd(h);
}

// The same hash of an index entry's short key; false when the entry holds other bytes than zeros where a
// cut value adds them (no record's key has them: such an entry is no record's).
bool EntryKeyHash(const TNRDRecordKeyRef& keyRef, const std::uint8_t* key, std::uint64_t& hash) {
  std::uint64_t h = kHashStart;
  for (const TNRDKeyPart& part : keyRef.Parts) {
    const std::uint8_t* p = key + part.OffsetInShortKeyBuffer;
    if (p[0] != 0) {
      h = HashStep(h, 1);
      continue;
    }
    const auto valueBytes = static_cast<std::size_t>(part.ShortSize - part.AddedSize - 1);
    h = HashBytes(h, p + 1, valueBytes);
    for (std::int32_t a = 0; a < part.AddedSize; ++a)
      if (p[1 + valueBytes + static_cast<std::size_t>(a)] != 0) return false;
  }
  hash = HashEnd(h);
  return true;
}

}  // namespace

TIndexKeysOfRecords::TIndexKeysOfRecords(std::string tableName, TNRDTableData& table, const TNRDIndexDefs& defs,
                                         const std::vector<std::string>& indexNames)
    : FTable(std::move(tableName)) {
  for (std::int32_t i = 0; i < defs.GetCount(); ++i) {
    const TNRDIndexDef& def = *defs.GetIndexDef(i);
    if (!Asked(indexNames, def)) continue;
    auto k = std::make_unique<Index>();
    k->name = def.FName;
    k->keyRef.Assign(def, &table);
    k->keyRef.SetReferenceSize(6);
    const TNRDFieldDefs& fields = table.FieldManager().FFieldDefs;
    for (const TNRDKeyPart& part : k->keyRef.Parts) {
      const TNRDFieldDef& f = *fields.GetFieldDef(part.FieldNo);
      const std::int32_t into = part.OffsetInRecordBuffer - f.FMemoryOffset;  // the part's start in the field
      const std::int32_t valueBytes = part.ShortSize - part.AddedSize - 1;
      const std::int32_t copy = std::max(0, std::min(valueBytes, f.FDiskDataSize - into));
      k->stored.push_back({f.FDiskOffset + into, copy, valueBytes - copy});
    }
    FIndexes.push_back(std::move(k));
  }
}

TIndexKeysOfRecords::~TIndexKeysOfRecords() = default;
TIndexKeysOfRecords::TIndexKeysOfRecords(TIndexKeysOfRecords&&) noexcept = default;
TIndexKeysOfRecords& TIndexKeysOfRecords::operator=(TIndexKeysOfRecords&&) noexcept = default;

void TIndexKeysOfRecords::Reserve(std::size_t records) {
  if (FSumsOnly) return;
  FIds.reserve(records);
  for (auto& k : FIndexes) k->hashes.reserve(records);
}

void TIndexKeysOfRecords::Add(const TNRDPageItemID& id, const void* recordBuffer) {
  if (FSumsOnly) {
    ++FCount;
    for (auto& k : FIndexes)
      AddPair(k->sumA, k->sumB, id, RecordKeyHash(k->keyRef, static_cast<const std::uint8_t*>(recordBuffer)));
    return;
  }
  FIds.push_back(id);
  for (auto& k : FIndexes) k->hashes.push_back(RecordKeyHash(k->keyRef, static_cast<const std::uint8_t*>(recordBuffer)));
}

void TIndexKeysOfRecords::AddStored(const TNRDPageItemID& id, const std::uint8_t* storedRecord) {
  if (FSumsOnly)
    ++FCount;
  else
    FIds.push_back(id);
  for (auto& k : FIndexes) {
    // The hash RecordKeyHash makes of the record's memory form: per part its NULL flag, or its value's
    // bytes (the stored ones, then zeros).
    std::uint64_t h = kHashStart;
    for (std::size_t i = 0; i < k->stored.size(); ++i) {
      const TNRDKeyPart& part = k->keyRef.Parts[i];
      if (IsFieldNull(storedRecord, part.FieldNo)) {
        h = HashStep(h, 1);
        continue;
      }
      const Index::Stored& at = k->stored[i];
      h = HashPadded(h, storedRecord + at.diskOffset, static_cast<std::size_t>(at.copy),
                     static_cast<std::size_t>(at.copy + at.zeros));
    }
    if (FSumsOnly)
      AddPair(k->sumA, k->sumB, id, HashEnd(h));
    else
      k->hashes.push_back(HashEnd(h));
  }
}

void TIndexKeysOfRecords::Append(TIndexKeysOfRecords&& other) {
  if (other.FTable != FTable || other.FIndexes.size() != FIndexes.size() || other.FSumsOnly != FSumsOnly)
    throw ENRDException(20020, "table %s: keys of another table or other indexes", {FTable});
  for (std::size_t i = 0; i < FIndexes.size(); ++i) {
    if (other.FIndexes[i]->name != FIndexes[i]->name)
      throw ENRDException(20020, "table %s: keys of another index", {FTable});
    auto& to = FIndexes[i]->hashes;
    const auto& from = other.FIndexes[i]->hashes;
    to.insert(to.end(), from.begin(), from.end());
    FIndexes[i]->sumA += other.FIndexes[i]->sumA;
    FIndexes[i]->sumB += other.FIndexes[i]->sumB;
  }
  FIds.insert(FIds.end(), other.FIds.begin(), other.FIds.end());
  FCount += other.FCount;
  other.FIds.clear();
  other.FCount = 0;
  for (auto& k : other.FIndexes) k->hashes.clear(), k->sumA = 0, k->sumB = 0;
}

namespace {

// The pairs (record id, key hash) of a table's records or of an index's entries, summed under two
// mixings in an order of no account: equal lists of pairs give equal sums, and lists that differ (a
// pair missing, added, doubled or changed) give other sums except by a chance of about 2^-128 (beside
// the 2^-64 of the key hashes themselves). Made in one pass in the order the pairs come, with no lookup
// of a record per entry.
struct TPairSums {
  std::uint64_t a = 0, b = 0;
  std::size_t count = 0;
  void Add(const TNRDPageItemID& id, std::uint64_t key) {
    AddPair(a, b, id, key);
    ++count;
  }
  bool operator==(const TPairSums& o) const { return a == o.a && b == o.b && count == o.count; }
};

}  // namespace

void CheckTableIndexEntries(TNRDDiskPageManager& pm, std::int32_t session, const TIndexKeysOfRecords& keys,
                            const std::function<bool()>& stopped) {
  if (keys.FIndexes.empty()) return;
  const CheckedTable ct(pm, session, keys.Table());
  const std::int32_t slots = ct.Slots(pm);
  for (const TNRDPageItemID& id : keys.FIds)
    if (id.PageNo < 0 || id.PageItemNo >= slots)
      throw ENRDException(20020, "table %s: record %d:%d cannot lie on a page",
                          {ct.t.TableName, id.PageNo, static_cast<int>(id.PageItemNo)});
  // The records by page and slot, made only when an index disagrees with them: then the walk again, entry
  // by entry, names the first entry that differs.
  std::optional<RecordNumbers> records;
  const auto numbered = [&]() -> const RecordNumbers& {
    if (records) return *records;
    records.emplace();
    records->slots = slots;
    std::int32_t lastPage = -1;
    for (const TNRDPageItemID& id : keys.FIds) lastPage = std::max(lastPage, id.PageNo);
    if (lastPage >= 0) records->pageAt.resize(static_cast<std::size_t>(lastPage) + 1, 0);
    for (const TNRDPageItemID& id : keys.FIds) records->Add(id);
    return *records;
  };
  for (const auto& k : keys.FIndexes) {
    const TNRDIndexDef* def = ct.indexes.GetIndexDefByName(k->name);
    const std::string what = "table " + ct.t.TableName + " index " + k->name;
    if (def == nullptr) throw ENRDException(20020, "%s: not in the table's definitions", {what});
    // The keys were made with the layout of the reader's definitions; the file's own must be the same.
    TNRDRecordKeyRef own;
    own.Assign(*def, ct.table);
    own.SetReferenceSize(6);
    bool layout = own.Parts.size() == k->keyRef.Parts.size() && own.ShortKeySize() == k->keyRef.ShortKeySize();
    for (std::size_t i = 0; layout && i < own.Parts.size(); ++i)
      layout = own.Parts[i].OffsetInShortKeyBuffer == k->keyRef.Parts[i].OffsetInShortKeyBuffer &&
             own.Parts[i].ShortSize == k->keyRef.Parts[i].ShortSize;
    if (!layout) throw ENRDException(20020, "%s: the key layout differs from the table's definitions", {what});
    TPairSums fromRecords, fromEntries;
    if (keys.FSumsOnly)
      fromRecords = {k->sumA, k->sumB, keys.FCount};
    else
      for (std::size_t r = 0; r < keys.FIds.size(); ++r) fromRecords.Add(keys.FIds[r], k->hashes[r]);
    bool readable = true;
    const bool done = WalkIndexLeaves(pm, session, what, def->FRootPageNo, stopped,
                                      [&](const std::uint8_t* e, const TNRDPageItemID& id) {
                                        std::uint64_t hash = 0;
                                        if (!EntryKeyHash(own, e, hash)) readable = false;
                                        fromEntries.Add(id, hash);
                                      });
    if (!done) return;
    if (readable && fromEntries == fromRecords) continue;
    if (keys.FSumsOnly) {
      // No key of each record was kept: the check's own read of the records names what differs.
      std::vector<std::string> names;
      for (const auto& each : keys.FIndexes) names.push_back(each->name);
      CheckTableIndexEntries(pm, session, keys.Table(), names, stopped);
      if (stopped && stopped()) return;
      throw ENRDException(20020, "%s: the entries differ from the records the scan read", {what});
    }
    const auto same = [&](const std::uint8_t* e, std::size_t r) {
      std::uint64_t hash = 0;
      return EntryKeyHash(own, e, hash) && hash == k->hashes[r];
    };
    if (!WalkIndexEntries(pm, session, what, def->FRootPageNo, numbered(), stopped, same)) return;
    // Every entry found its record: the lists still differ (a record listed twice by the scan).
    throw ENRDException(20020, "%s: the entries differ from the records", {what});
  }
}

struct TIndexCheckQueue::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> items;
  bool closed = false;
};

TIndexCheckQueue::TIndexCheckQueue() : FState(std::make_unique<State>()) {}
TIndexCheckQueue::~TIndexCheckQueue() = default;

void TIndexCheckQueue::Give(Item item) {
  {
    const std::lock_guard<std::mutex> lock(FState->mu);
    FState->items.push_back(std::move(item));
  }
  FState->cv.notify_all();
}

void TIndexCheckQueue::Close() {
  {
    const std::lock_guard<std::mutex> lock(FState->mu);
    FState->closed = true;
  }
  FState->cv.notify_all();
}

bool TIndexCheckQueue::Next(Item& item, const std::function<bool()>& stopped) {
  std::unique_lock<std::mutex> lock(FState->mu);
  for (;;) {
    if (stopped && stopped()) return false;
    if (!FState->items.empty()) {
      item = std::move(FState->items.front());
      FState->items.pop_front();
      return true;
    }
    if (FState->closed) return false;
    FState->cv.wait_for(lock, std::chrono::milliseconds(20));
  }
}

namespace {

// Runs check(pm) on a page manager of its own over the file at path, opened read-only, and closes it.
template <typename Check>
void WithOwnPageManager(const std::string& path, const std::string& password, const Check& check) {
  TNRDDiskPageManager pm;
  TNRDPassword pass;
  pass.Password = password;
  bool readOnly = true, repairNeeded = false, multiUser = false;
  pm.OpenDatabase(path, pass, readOnly, repairNeeded, false, multiUser);
  try {
    check(pm);
  } catch (...) {
    try {
      pm.CloseDatabase();
    } catch (...) {
    }
    throw;
  }
  pm.CloseDatabase();
}

}  // namespace

void CheckFileIndexEntries(const std::string& path, const std::string& password,
                           const std::vector<TIndexEntriesToCheck>& tables, const std::function<bool()>& stopped) {
  WithOwnPageManager(path, password, [&](TNRDDiskPageManager& pm) {
    for (const TIndexEntriesToCheck& t : tables) {
      if (stopped && stopped()) break;
      CheckTableIndexEntries(pm, 1, t.table, t.indexes, stopped);
    }
  });
}

void CheckFileIndexEntries(const std::string& path, const std::string& password, TIndexCheckQueue& queue,
                           const std::function<bool()>& stopped) {
  WithOwnPageManager(path, password, [&](TNRDDiskPageManager& pm) {
    TIndexCheckQueue::Item item;
    while (queue.Next(item, stopped)) {
      if (item.records)
        CheckTableIndexEntries(pm, 1, *item.records, stopped);
      else
        CheckTableIndexEntries(pm, 1, item.entries.table, item.entries.indexes, stopped);
      item = {};
    }
  });
}

struct TStoredTableScan::State {
  TNRDDiskPageManager pm;
  std::unique_ptr<CheckedTable> table;
  std::vector<std::uint8_t> run;  // pages read from the file at once
  std::vector<std::uint8_t> memory;                // a record in its memory form, for its BLOBs
  std::unique_ptr<TNRDDiskBlobManager> blobs;
  std::vector<std::int32_t> pages;  // the record pages in the order of the record page index
  bool paged = false;               // pages holds them
  void Pages() {
    if (paged) return;
    const CheckedTable& ct = *table;
    TNRDBTreeRecordPageIndex rpi(&pm);
    rpi.OpenIndex(ct.recordRoot);
    rpi.FMaxRecordsOnPage = ct.Slots(pm);
    pages.clear();
    std::int32_t pageNo = -1;
    if (rpi.GetFirstRecordPage(1, pageNo)) {
      do {
        if (pages.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
          throw ENRDException(20292, "the record page index of table %s loops", {ct.t.TableName});
        pages.push_back(pageNo);
      } while (rpi.GetNextRecordPage(1, pageNo, pageNo));
    }
    paged = true;
  }
};

std::string TStoredTableScan::BlobBytes(const std::uint8_t* record, std::int32_t fieldNo) {
  State& s = *FState;
  TNRDBaseFieldManager& fields = s.table->Fields();
  const TNRDFieldDef& f = *fields.FFieldDefs.GetFieldDef(fieldNo);
  if (!f.IsBlob()) throw ENRDException(20149, "Field %d is not a BLOB field", {fieldNo});
  if (IsFieldNull(record, fieldNo)) return std::string();
  // As the disk table reads a value for its data set: the stored stream, through the field's descriptor.
  s.memory.resize(static_cast<std::size_t>(fields.FFieldDefs.GetMemoryRecordBufferSize()));
  fields.DiskRecordBufferToMemRecordBuffer(record, s.memory.data());
  if (!s.blobs) s.blobs = std::make_unique<TNRDDiskBlobManager>(&s.pm, &fields, nullptr);
  TNRDBLOBDescriptor d = BLOBDescriptorForField(f, 20149);
  auto host = std::make_unique<TNRDTemporaryStream>(true);
  s.blobs->CopyBlobFromRecordBufferToStream(1, s.memory.data(), fieldNo, d, *host);
  if (d.UncompressedSize < 0) throw ENRDException(20248, "Invalid blob field size");
  TNRDEngineBLOBStream stream(std::move(host), d, false, nullptr, fieldNo, bomRead);
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, stream.GetSize())), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::int32_t n = stream.Read(bytes.data() + got, static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - got, 1 << 30)));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::int64_t TStoredTableScan::RecordBound() {
  FState->Pages();
  return static_cast<std::int64_t>(FState->pages.size()) * FState->table->Slots(FState->pm);
}

TStoredTableScan::TStoredTableScan(const std::string& path, const std::string& password, const std::string& tableName)
    : FState(std::make_unique<State>()) {
  TNRDPassword pass;
  pass.Password = password;
  bool readOnly = true, repairNeeded = false, multiUser = false;
  FState->pm.OpenDatabase(path, pass, readOnly, repairNeeded, false, multiUser);
  try {
    FState->table = std::make_unique<CheckedTable>(FState->pm, 1, tableName);
  } catch (...) {
    try {
      FState->pm.CloseDatabase();
    } catch (...) {
    }
    throw;
  }
}

TStoredTableScan::~TStoredTableScan() {
  FState->blobs.reset();
  FState->table.reset();
  try {
    FState->pm.CloseDatabase();
  } catch (...) {
  }
}

const TNRDFieldDefs& TStoredTableScan::FieldDefs() const { return FState->table->Fields().FFieldDefs; }

std::int32_t TStoredTableScan::FieldNo(const std::string& name) const {
  return FState->table->Fields().FFieldDefs.GetDefNumberByName(name);
}

std::unique_ptr<TIndexKeysOfRecords> TStoredTableScan::KeysOf(const std::vector<std::string>& indexNames) const {
  const CheckedTable& ct = *FState->table;
  return std::make_unique<TIndexKeysOfRecords>(ct.t.TableName, *ct.table, ct.indexes, indexNames);
}

void TStoredTableScan::ForEach(const std::function<void(const TNRDPageItemID&, const std::uint8_t*)>& each,
                               const std::function<bool()>& stopped, std::size_t part, std::size_t parts) {
  if (parts == 0 || part >= parts) throw ENRDException(30396, "Invalid part %d of %d", {static_cast<std::int64_t>(part), static_cast<std::int64_t>(parts)});
  TNRDDiskPageManager& pm = FState->pm;
  const CheckedTable& ct = *FState->table;
  const std::int32_t session = 1;
  const std::int32_t diskSize = ct.Fields().FFieldDefs.GetDiskRecordBufferSize();
  const std::int32_t slots = ct.Slots(pm);
  const std::int32_t bitmap = (slots + 7) / 8;
  if (slots <= 0 || bitmap + static_cast<std::int64_t>(slots) * diskSize > pm.PageDataSize())
    throw ENRDException(20140, "Invalid number of records on page");
  // The record pages in the order of the record page index, first: the pages are then read in runs.
  FState->Pages();
  FState->paged = false;  // a later scan looks again
  const std::vector<std::int32_t> pages = std::move(FState->pages);
  const std::size_t from = pages.size() * part / parts, to = pages.size() * (part + 1) / parts;
  const std::int32_t pageSize = pm.PageSize();
  const std::int32_t headerSize = pm.PageHeaderSize();
  const auto records = [&](std::int32_t pageNo, const std::uint8_t* buffer) {
    const auto* h = reinterpret_cast<const TNRDDiskPageHeader*>(buffer);
    if (h->PageType != ptTableRecord || h->ObjectID != ct.t.TableID || h->State == PageStateRemoved)
      throw ENRDException(20153, "page %d is not a record page of the table (type %d, owner %d)",
                          {pageNo, static_cast<int>(h->PageType), h->ObjectID});
    const std::uint8_t* data = buffer + headerSize;
    for (std::int32_t s = 0; s < slots; ++s) {
      if (data[s >> 3] == 0 && (s & 7) == 0) {
        s += 7;  // eight empty slots at once
        continue;
      }
      if (((data[s >> 3] >> (s & 7)) & 1) == 0) continue;
      each(TNRDPageItemID{pageNo, static_cast<std::uint16_t>(s)}, data + bitmap + static_cast<std::int64_t>(s) * diskSize);
    }
  };
  const bool direct = !pm.Encrypted();
  constexpr std::size_t kRun = 64;  // pages read at once: 256 KB of 4 KB pages
  for (std::size_t i = from; i < to;) {
    if (stopped && stopped()) return;
    if (!direct) {
      TNRDPageRef page(pm, pm.GetPage(session, pages[i], AnyPageType, false));
      records(pages[i], page->PageBuffer());
      ++i;
      continue;
    }
    // A run of pages that follow one another in the file.
    std::size_t n = 1;
    while (n < kRun && i + n < to && pages[i + n] == pages[i] + static_cast<std::int32_t>(n)) ++n;
    for (std::size_t k = 0; k < n; ++k) pm.FreeSpaceManager()->CheckPageNoForSystemPages(pages[i + k]);
    FState->run.resize(n * static_cast<std::size_t>(pageSize));
    if (!pm.DatabaseFile().ReadBuffer(FState->run.data(), static_cast<std::int64_t>(n) * pageSize, pm.GetPageOffset(pages[i])))
      throw ENRDException(20299, "Error reading database file page. Page No: %d, type %d",
                          {pages[i], static_cast<int>(ptTableRecord)});
    for (std::size_t k = 0; k < n; ++k) records(pages[i + k], FState->run.data() + k * static_cast<std::size_t>(pageSize));
    i += n;
  }
}

bool CheckDatabaseTables(TNRDDiskPageManager& pm, std::ostream& out, std::int32_t sessionID,
                         std::vector<std::int32_t>* leakedPages) {
  Checker c{pm, sessionID, {}, {}};
  bool sound = true;
  std::vector<TNRDTableListItem> tables;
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
  // The map itself: bitmap pages marked used, nothing past the end of the file marked used (the
  // allocator would follow such a bit past the end).
  if (fsm != nullptr) {
    for (const std::string& problem : fsm->MapProblems()) c.pageProblems.push_back("free space map: " + problem);
  }
  for (std::int32_t p = 0; fsm != nullptr && p < count; ++p) {
    bool isUsed = false;
    try {
      isUsed = fsm->GetPageUsageFromPFS(p);
    } catch (const std::exception& e) {
      c.pageProblems.push_back("page " + std::to_string(p) + ": " + e.what());
      continue;
    }
    const auto own = c.owner.find(p);
    if (!isUsed) {
      if (own != c.owner.end()) c.pageProblems.push_back("page " + std::to_string(p) + " of " + own->second + " is free");
      continue;
    }
    ++used;
    if (own != c.owner.end() || fsm->IsSystemPage(p)) continue;
    try {
      // Whether the page holds live content is told by its header, which is stored plain: a page
      // taken and never written has no valid data area to decrypt and check, in any cipher.
      TNRDDiskPageHeader header{};
      pm.ReadPageRegion(&header, p, 0, static_cast<std::uint16_t>(sizeof header));
      const std::uint16_t type = header.PageType;
      if (type == ptUnknown || type == ptEmpty || header.State == PageStateRemoved) {
        leaked.push_back(p);
        continue;
      }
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
    for (std::size_t i = 0; i < c.pageProblems.size() && i < 20; ++i) out << " " << c.pageProblems[i] << ";";
    out << "\n";
  }
  if (leakedPages != nullptr) *leakedPages = leaked;
  if (!leaked.empty()) {
    out << "leaked pages: " << leaked.size() << " (" << static_cast<std::int64_t>(leaked.size()) * pm.PageSize()
        << " bytes):";
    for (std::size_t i = 0; i < leaked.size() && i < 20; ++i) out << " " << leaked[i];
    out << (leaked.size() > 20 ? " ...\n" : "\n");
  }
  try {
    pm.CancelChanges(sessionID);
  } catch (const std::exception&) {
  }
  return sound;
}

}  // namespace nrd
