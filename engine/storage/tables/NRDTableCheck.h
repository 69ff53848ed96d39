// The check of every disk table of an open database file, as the nrd-check tool runs it: for each
// table of the table list its record pages (type, owner, slot counts against the record page index
// and the stored record count), its BLOB values (every reference of every record read back, shared
// pages' allocated space against the BLOB page index), and over the whole file the free space
// accounting (every page the free space map marks used is owned by a system structure, a table's
// internal file, record, BLOB or index pages, and no owned page is marked free; the bitmap pages are
// marked used and no page past the end of the file is).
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

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace nrd {

class TNRDDiskPageManager;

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

}  // namespace nrd
