/*
 * Checks every B-tree of a database file and prints one line per tree. With a table list, each
 * table's metadata file yields its index definitions and the roots of its record page and BLOB
 * page indexes. Its most-updated file yields the record count. Each tree then goes through
 * CheckTree, which turns any exception into a "damaged: <what>" result. Without a table list,
 * every page is scanned for index roots instead. Pending page changes are cancelled at the end, so
 * the check writes nothing.
 */
#include "engine/storage/btree/NRDBTreeCheck.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDStreams.h"
#include "engine/storage/btree/NRDBTreePage.h"
#include "engine/storage/database/NRDDatabaseData.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/file/NRDInternalFiles.h"
#include "engine/storage/records/NRDMetadata.h"
#include "engine/storage/btree/NRDPageIndex.h"
#include "engine/storage/file/NRDSystemFiles.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

namespace {

// Keys of unknown layout: every pair compares equal, so the check looks at structure only.
class TStructureKeyRef : public TNRDBTreeKeyRef {
 public:
  TStructureKeyRef(std::int32_t shortKeySize, std::uint16_t referenceSize) {
    FShortKeySize = shortKeySize;
    FFullKeySize = shortKeySize + 1;  // parts count as cut: equal neighbours are allowed
    FReferenceSize = referenceSize;
  }
  int CompareShortKeys(std::uint8_t*, const std::uint8_t*, bool, std::int32_t, const std::uint8_t*,
                       const std::uint8_t*) override {
    return 0;
  }
  int CompareFullKeys(const std::uint8_t*, const std::uint8_t*) override { return 0; }
};

// The whole content of a transacted internal file.
std::vector<std::uint8_t> ReadInternalFile(TNRDDiskPageManager& pm, std::int32_t sessionID, std::int32_t startPageNo,
                                           std::uint16_t pageType) {
  TNRDInternalDBTransactedAccessFile file(&pm, pageType);
  file.OpenFile(startPageNo);
  std::int32_t size = 0, plain = 0;
  TNRDCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  file.GetFileSize(sessionID, size, plain, algorithm, changed, false);
  // A negative plain size from a damaged header clamps to zero and gives an empty result instead
  // of a huge allocation.
  std::vector<std::uint8_t> content(static_cast<std::size_t>(std::max(plain, 0)));
  if (plain > 0) file.ReadFile(sessionID, content.data(), plain, false);
  return content;
}

std::string CheckTree(TNRDPageManager& pm, TNRDBTreeKeyRef& keyRef, std::int32_t rootPageNo, std::int32_t sessionID) {
  try {
    // A root read as -1 from a table header is reported here as damaged rather than read as a
    // page.
    if (rootPageNo < 0) throw ENRDException(20119, "Invalid page number");
    TNRDKeyPath path;
    TNRDBTreePage root(&pm, &keyRef);
    root.Get(sessionID, rootPageNo);
    // Rejects a page number that points inside a tree or at a non-root page, since the recursive
    // check assumes it starts at the top.
    if (!root.IsRoot()) throw ENRDException(20020, "Internal index error");
    // The path starts empty; the check fills it level by level while it descends.
    root.Controller().CheckIntegrity(sessionID, path);
    return "ok";
  } catch (const std::exception& e) {
    return std::string("damaged: ") + e.what();
  }
}

// One table: its record count and every index. False when something is damaged.
bool CheckTable(TNRDDiskPageManager& pm, const TNRDTableListItem& item, std::ostream& out, std::int32_t sessionID) {
  TNRDDatabaseData database;
  auto* table = new TNRDTableData(&database);  // owned by the database object
  TNRDIndexDefs indexDefs;
  std::int32_t recordPageIndexRoot = -1;
  std::int32_t blobPageIndexRoot = -1;
  std::int64_t recordCount = 0;
  try {
    // The metadata stream is read strictly in sequence: fields, index definitions, constraints,
    // then the 8 root bytes. The constraints are loaded only to move the position past them.
    std::vector<std::uint8_t> meta = ReadInternalFile(pm, sessionID, item.MetaDataFilePageNo, ptTableMetaData);
    TNRDMemoryStream stream;
    stream.SetSize(static_cast<std::int64_t>(meta.size()));
    if (!meta.empty()) std::memcpy(stream.Buffer(), meta.data(), meta.size());
    stream.SetPosition(0);
    table->FFieldManager = std::make_unique<TNRDBaseFieldManager>(table);
    table->FFieldManager->LoadMetadata(stream);
    indexDefs.LoadFromStream(stream);
    TNRDConstraintDefs constraints;
    constraints.LoadFromStream(stream);
    std::uint8_t roots[8] = {};
    // Fewer than 8 bytes left means the header was cut short.
    if (stream.Read(roots, 8) != 8) throw ENRDException(20164, "Invalid table header data");
    // Two little-endian 32-bit page numbers: record page index root first, then BLOB page index
    // root.
    recordPageIndexRoot = static_cast<std::int32_t>(GetLE32(roots));
    blobPageIndexRoot = static_cast<std::int32_t>(GetLE32(roots + 4));
    std::vector<std::uint8_t> most = ReadInternalFile(pm, sessionID, item.MostUpdatedFilePageNo, ptTableMostUpdated);
    // The first 4 bytes hold a count n, and the record count sits after 8 + 8n bytes. For n = 2 it
    // is at offset 24, so the file needs at least 28 bytes. Files shorter than 4 bytes give n = -1
    // and fail the test below. n is widened to 64 bits, so 8 * n cannot overflow.
    const std::int64_t n = most.size() >= 4 ? static_cast<std::int32_t>(GetLE32(most.data())) : -1;
    if (n < 0 || static_cast<std::int64_t>(most.size()) < 12 + 8 * n)
      throw ENRDException(20164, "Invalid table header data");
    recordCount = static_cast<std::int32_t>(GetLE32(most.data() + 8 + 8 * n));
  } catch (const std::exception& e) {
    out << "table " << item.TableName << " damaged: " << e.what() << "\n";
    return false;
  }
  out << "table " << item.TableName << " records " << recordCount << "\n";
  bool sound = true;
  // Once any result differs from "ok", sound stays false for the rest of the table.
  auto report = [&](const std::string& name, const std::string& result) {
    out << "index " << item.TableName << "." << name << " " << result << "\n";
    sound = sound && result == "ok";
  };
  for (std::int32_t i = 0; i < indexDefs.GetCount(); ++i) {
    const TNRDIndexDef& def = *indexDefs.GetIndexDef(i);
    std::string result;
    try {
      TNRDRecordKeyRef keyRef;
      keyRef.Assign(def, table);
      // Record indexes are checked with 6-byte references.
      keyRef.SetReferenceSize(6);
      result = CheckTree(pm, keyRef, def.FRootPageNo, sessionID);
    } catch (const std::exception& e) {
      result = std::string("damaged: ") + e.what();
    }
    report(def.FName, result);
  }
  TNRDPageKeyRef pageKeys;
  report("RecordPageIndex", CheckTree(pm, pageKeys, recordPageIndexRoot, sessionID));
  // A BLOB root of -1 means the table has no BLOB page index; the record page index is always
  // checked.
  if (blobPageIndexRoot != -1) report("BlobPageIndex", CheckTree(pm, pageKeys, blobPageIndexRoot, sessionID));
  return sound;
}

}  // namespace

bool CheckDatabaseIndexes(TNRDDiskPageManager& pm, std::ostream& out, std::int32_t sessionID) {
  std::vector<TNRDTableListItem> tables;
  try {
    TNRDSystemDirectory directory(&pm);
    directory.LoadDirectory();
    TNRDTableListFile list(&pm);
    list.OpenFile(directory.GetFileFirstPageNo(dbftTablesList));
    list.Load();
    tables = list.Items();
  } catch (const std::exception&) {
    // No table list: a bare page file.
    try {
      // Drops what the failed directory load left pending for this session and for session -2;
      // errors from this are ignored.
      pm.CancelChanges(sessionID);
      pm.CancelChanges(-2);
    } catch (const std::exception&) {
    }
    return CheckIndexTreeRoots(pm, out, sessionID);
  }
  bool sound = true;
  // CheckTable runs before the && test, so every table is checked even after an earlier failure.
  for (const TNRDTableListItem& item : tables) sound = CheckTable(pm, item, out, sessionID) && sound;
  try {
    pm.CancelChanges(sessionID);
    pm.CancelChanges(-2);
  } catch (const std::exception&) {
  }
  out << (sound ? "ok" : "damaged") << "\n";
  return sound;
}

bool CheckIndexTreeRoots(TNRDPageManager& pm, std::ostream& out, std::int32_t sessionID) {
  bool damaged = false;
  std::vector<std::int32_t> roots;
  std::vector<std::uint16_t> keySizes;
  const std::int32_t pageCount = pm.GetPageCount();
  for (std::int32_t no = 0; no < pageCount; ++no) {
    try {
      TNRDPage* page = pm.GetPage(sessionID, no, AnyPageType, false);
      const std::uint8_t* data = page->PageData();
      // A root is an index page that is not marked removed and whose first data byte is 1. Its key
      // size is the little-endian 16-bit value at data offset 12.
      const bool isIndexRoot = page->PageHeader()->PageType == ptTableIndex &&
                               page->PageHeader()->State != PageStateRemoved && data[0] == 1;
      const std::uint16_t keySize = GetLE16(data + 12);
      // The page is handed back before its values are used; only the copied flag and key size are
      // kept.
      pm.PutPage(page);
      if (isIndexRoot) {
        roots.push_back(no);
        keySizes.push_back(keySize);
      }
    } catch (const std::exception&) {
      // Free and unreadable pages hold no tree root.
    }
  }
  for (std::size_t i = 0; i < roots.size(); ++i) {
    std::string result = "ok";
    try {
      // Trees with 4-byte keys are opened as record page indexes and checked with their real key
      // order. Any other tree is checked for structure only, with every key comparing equal and
      // 6-byte references.
      if (keySizes[i] == 4) {
        TNRDBTreeRecordPageIndex index(&pm);
        index.OpenIndex(roots[i]);
        index.CheckIntegrity(sessionID);
      } else {
        TStructureKeyRef keyRef(keySizes[i], 6);
        TNRDKeyPath path;
        TNRDBTreePage page(&pm, &keyRef);
        page.Get(sessionID, roots[i]);
        page.Controller().CheckIntegrity(sessionID, path);
      }
    } catch (const std::exception& e) {
      result = std::string("damaged: ") + e.what();
      damaged = true;
    }
    out << "index #" << roots[i] << " " << result << "\n";
  }
  try {
    // Here only the given session's changes are cancelled.
    pm.CancelChanges(sessionID);
  } catch (const std::exception&) {
  }
  out << (damaged ? "damaged" : "ok") << "\n";
  return !damaged;
}

}  // namespace nrd
