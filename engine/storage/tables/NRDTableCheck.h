// The check of every disk table of an open database file, as the nrd-check tool runs it: for each
// table of the table list its record pages (type, owner, slot counts against the record page index
// and the stored record count), its BLOB values (every reference of every record read back, shared
// pages' allocated space against the BLOB page index), and over the whole file the free space
// accounting (every page the free space map marks used is owned by a system structure, a table's
// internal file, record, BLOB or index pages, and no owned page is marked free; the bitmap pages are
// marked used and no page past the end of the file is).
//
// Every text value of every record ends inside its column: one that fills all its bytes (the zero that
// ended it was changed) would read longer than its column holds, and is damage (TextOverrunsColumn).
//
// Every index entry is compared with its record: the entry's record exists and has no other entry,
// its key is the record's key now, and the index has as many entries as the table has records.
// Index pages are owned by their trees; a page that fails its page check is damage.
//
// Output, one line each: "table <name> ok (<records> records, <blobs> BLOB values, <n> indexes)" or
// "table <name> damaged: <what>", then "pages ok (<used> used)" or "pages damaged: <what>", then,
// when there are any, "leaked pages: <count> (<bytes> bytes): <page numbers>": pages a transaction
// took and never committed (used, owned by nothing, never written or written as removed). They
// are not damage. Reads only, as the given session, whose page list is dropped afterwards. Returns
// true when all is sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/foundation/NRDTypes.h"

namespace nrd {

class TNRDDiskPageManager;
class TNRDFieldDefs;
class TNRDIndexDefs;
class TNRDTableData;

// Whether the value of a text column of storage type `type` and declared size `fieldSize` (in characters),
// as it lies in a record (its bytes are the same in the memory and the stored form), is longer than the
// column holds: no zero character ends it within its fieldSize + 1 characters. The engine ends every text
// it stores inside those bytes, so such a value is damage, which the check reports and a reader must not
// take for data. False for a column of another type. REQUIRES: value holds fieldSize + 1 characters.
bool TextOverrunsColumn(TNRDBaseFieldType type, std::int32_t fieldSize, const std::uint8_t* value);

// leakedPages, when given, receives the used pages that nothing owns and that hold no live content
// (reported on the "leaked pages" line, which is not damage).
bool CheckDatabaseTables(TNRDDiskPageManager& pageManager, std::ostream& out, std::int32_t sessionID = 1,
                         std::vector<std::int32_t>* leakedPages = nullptr);

// The entries of the named indexes of one table held against its records, as the check above holds
// every index: each entry names a record of the table once, under the key that record has now, and
// every record has its entry. For a reader that took the table's records and must know that they are
// what the file's indexes say; it reads each record page and each index page once. Throws
// ENRDException 20020 naming the table and index at the first disagreement, 20153 for a record page
// that is not the table's, 30396 for a table that is not listed; a page that fails its read raises its
// own error. A name the table has no index of is passed over. Reads only, as the given session.
// `stopped` is asked at each page; when it says yes the check ends early without a verdict.
void CheckTableIndexEntries(TNRDDiskPageManager& pageManager, std::int32_t sessionID, const std::string& tableName,
                            const std::vector<std::string>& indexNames, const std::function<bool()>& stopped = {});

// The same for several tables of the database file at path, through a page manager of its own that opens
// the file read-only (beside any other opener of this process or another, as nrd-check does) and closes
// it again: objects of nobody else, so the check may run on a thread of its own while the file is read.
// `stopped` is asked at each page; when it says yes the check ends early without a verdict.
struct TIndexEntriesToCheck {
  std::string table;
  std::vector<std::string> indexes;
};
void CheckFileIndexEntries(const std::string& path, const std::string& password,
                           const std::vector<TIndexEntriesToCheck>& tables, const std::function<bool()>& stopped = {});

// The records' side of that check taken from a reader's own scan of a table, so that the check reads
// only the index pages instead of every record page a second time: for each record the scan met, its
// id and its key in each index asked for, made from the record as the scan holds it in memory (the
// stored bytes followed by zeros, in the memory layout of `table`'s fields). The scan's pages pass the
// record page test of the table (type, owner, state) as the check's own read of them does. Made and
// filled on the scan's thread; then handed whole to the check (not shared while filled).
class TIndexKeysOfRecords {
 public:
  // table/defs: the scanning cursor's table and its index definitions; names as TIndexEntriesToCheck's
  // (a name the table has no index of is passed over). Throws what TNRDRecordKeyRef::Assign throws.
  TIndexKeysOfRecords(std::string tableName, TNRDTableData& table, const TNRDIndexDefs& defs,
                      const std::vector<std::string>& indexNames);
  ~TIndexKeysOfRecords();
  TIndexKeysOfRecords(TIndexKeysOfRecords&&) noexcept;
  TIndexKeysOfRecords& operator=(TIndexKeysOfRecords&&) noexcept;
  // Keeps, for each index, only sums of the pairs (record, key) of the records added from now on, not each
  // record's key: no room per record, and a check that costs one pass over the index's entries. A
  // disagreement is then named by the check's own read of the table's records (or, when that read finds
  // none, by 20020 "the entries differ from the records the scan read"). Before the first record.
  void KeepSumsOnly() { FSumsOnly = true; }
  // Room for this many records, made at once.
  void Reserve(std::size_t records);
  // The records added.
  std::size_t Size() const { return FSumsOnly ? FCount : FIds.size(); }
  // The record the scan is on. REQUIRES: each record of the table once, in any order.
  void Add(const TNRDPageItemID& id, const void* recordBuffer);
  // The same for a record in its stored form (as TStoredTableScan hands it over), where it lies.
  void AddStored(const TNRDPageItemID& id, const std::uint8_t* storedRecord);
  // The records of other (keys of the same table and indexes, made by another part of the scan) after
  // these; other is left empty. 20020 when other's table or indexes differ.
  void Append(TIndexKeysOfRecords&& other);
  const std::string& Table() const { return FTable; }

  struct Index;  // one index asked for: its key maker and the keys made, record by record

 private:
  friend void CheckTableIndexEntries(TNRDDiskPageManager&, std::int32_t, const TIndexKeysOfRecords&,
                                     const std::function<bool()>&);
  std::string FTable;
  std::vector<std::unique_ptr<Index>> FIndexes;
  std::vector<TNRDPageItemID> FIds;
  bool FSumsOnly = false;
  std::size_t FCount = 0;  // records added when only sums are kept
};

// One table of the database file at path read whole, in storage order, for a reader that takes whole
// tables: through a page manager of its own that opens the file read-only (beside any other opener, as
// the index check opens it), so that several tables may be read at once on threads of their own. Each
// record is handed over in its stored form where it lies in its page: no cursor, no record buffer. Record
// pages of a file without a password are read straight from the file, runs of them at once, and are never
// copied again; those of an encrypted file come through the page manager, decrypted. Every record page
// passes the record page test of the table (type, owner, state): 20153 otherwise, as the index check
// raises it; a page that cannot be read raises 20299. 30396 for a table that is not listed. One thread at
// a time; the objects it hands over live until the next call.
class TStoredTableScan {
 public:
  TStoredTableScan(const std::string& path, const std::string& password, const std::string& tableName);
  ~TStoredTableScan();
  TStoredTableScan(const TStoredTableScan&) = delete;
  TStoredTableScan& operator=(const TStoredTableScan&) = delete;

  // The stored form: IsFieldNull(record, n), and field n's FDiskDataSize bytes at its FDiskOffset.
  const TNRDFieldDefs& FieldDefs() const;
  // The number of the field named name (names compare ignoring case), -1 when the table has none.
  std::int32_t FieldNo(const std::string& name) const;
  // At least as many records as the table holds (its record pages times the records a page holds), for
  // reserving room; walks the record page index, which the next ForEach then uses again.
  std::int64_t RecordBound();
  // Every record of the table, once, in storage order. `stopped` is asked at each page; when it says
  // yes the scan ends early. With parts > 1 only the records of part `part` (from 0) of the table's record
  // pages cut into `parts` runs of about equal length, in storage order: the parts one after another are
  // the whole scan, so that scans of several objects (threads) over one table may share it.
  void ForEach(const std::function<void(const TNRDPageItemID& id, const std::uint8_t* record)>& each,
               const std::function<bool()>& stopped = {}, std::size_t part = 0, std::size_t parts = 1);
  // The value of BLOB field fieldNo of a record ForEach handed over (during that call), its bytes as the
  // field's data set gives them; empty for NULL. Raises what the data set's read of the value raises.
  std::string BlobBytes(const std::uint8_t* record, std::int32_t fieldNo);
  // Keys of the named indexes of this table for the index check, to be filled by AddStored from the
  // records ForEach hands over (a name the table has no index of is passed over).
  std::unique_ptr<TIndexKeysOfRecords> KeysOf(const std::vector<std::string>& indexNames) const;

 private:
  struct State;
  std::unique_ptr<State> FState;
};

// The entries of the indexes of keys.Table() held against the records keys lists, as
// CheckTableIndexEntries holds them against the records it reads itself (the same errors; 20020 also
// when the index's key layout in the file differs from the one the keys were made with). The entries of
// an index are first summed as pairs (record, key) in the order they come and held against the records'
// sums: only an index that disagrees is walked again entry by entry, which names the first entry that
// differs, so a sound index costs one pass over its pages and no lookup of a record per entry.
void CheckTableIndexEntries(TNRDDiskPageManager& pageManager, std::int32_t sessionID, const TIndexKeysOfRecords& keys,
                            const std::function<bool()>& stopped = {});

// The check of several tables of the file at path on a thread of the caller's choosing, through a page
// manager of its own (as CheckFileIndexEntries): each table either from the records of a reader's scan
// (Records) or from its own read of them (Entries), in the order given. Next blocks until the next
// table is given or the list is closed; a reader gives each table as its scan of it ends.
class TIndexCheckQueue {
 public:
  struct Item {
    std::unique_ptr<TIndexKeysOfRecords> records;  // or
    TIndexEntriesToCheck entries;
  };
  TIndexCheckQueue();
  ~TIndexCheckQueue();
  void Give(Item item);
  // No more tables: Next then returns false once the given ones are taken.
  void Close();
  // The next table, or false when the list is closed and empty or `stopped` says yes (asked every
  // few milliseconds while waiting).
  bool Next(Item& item, const std::function<bool()>& stopped);

 private:
  struct State;
  std::unique_ptr<State> FState;
};
void CheckFileIndexEntries(const std::string& path, const std::string& password, TIndexCheckQueue& queue,
                           const std::function<bool()>& stopped = {});

}  // namespace nrd
