// The ".at4" reader's check that what it takes from the file is what the file's indexes say
// (TAt4Reader::IndexCheck), fed by the reader's scans. Internal to sources/readers/: the reader's own
// sources include it.
// Threads: the check runs on a thread of its own for a file of 8 MB or more (else in Verdict, on the
// reader's); the scans hand it their keys from any thread.
#pragma once

#include "sources/readers/At4Reader.h"

#include "engine/components/NRDTable.h"
#include "engine/storage/tables/NRDTableCheck.h"
#include "platform/WorkerThreads.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The check that what the reader takes from the file is what the file's indexes say: each table's entries
// of the indexes that cover the columns the reader reads (the fewest that cover them all) held against
// the table's records. A record whose bytes changed (its key differs), a record the table's pages no
// longer hold (an entry names it) or a page that fails its read is damage. The records' side comes from
// the reader's own scans: as a scan reads each record it makes the record's keys, and hands them over
// when it ends, so that the check, on a thread of its own with a page manager of its own
// (CheckFileIndexEntries), reads only the index pages. The scans' record pages pass the same page test
// (type, owner, state) as the check's own read of them. A table the reader does not scan (the person
// query run instead) is checked from the check's own read of its records. Verdict waits for it.
class TAt4Reader::IndexCheck {
 public:
  IndexCheck(TDataModule2& dm, const QString& path);
  // A read that ends otherwise (stopped, failed) needs no verdict.
  ~IndexCheck();
  IndexCheck(const IndexCheck&) = delete;
  IndexCheck& operator=(const IndexCheck&) = delete;

  // The keys a scan of the table (the open data set ds, on its first record) makes of its records, or null
  // when the table is not checked or its scan cannot make them (then the check reads the records itself).
  std::unique_ptr<nrd::TIndexKeysOfRecords> KeysFor(const char* table, nrd::TNRDTable& ds) const;
  // The same for a scan of the table's stored records (filled by AddStored).
  std::unique_ptr<nrd::TIndexKeysOfRecords> StoredKeysFor(const char* table, const nrd::TStoredTableScan& scan) const;
  // The record ds is on, for keys made by KeysFor (none: nothing to do).
  static void Add(nrd::TIndexKeysOfRecords* keys, nrd::TNRDDataSet& ds) {
    if (keys != nullptr) keys->Add(ds.ActiveRecordID(), ds.ActiveRecordBuffer());
  }
  // The scan of the table has ended: the check takes its keys, or (null) reads its records itself.
  // Any thread.
  void Done(const char* table, std::unique_ptr<nrd::TIndexKeysOfRecords> keys);

  void Verdict(const QString& path);

 private:
  // Checks the tables given, until the queue is closed and empty (or the read stops).
  void Check();

  std::vector<nrd::TIndexEntriesToCheck>::const_iterator Pending(const char* table) const {
    return std::find_if(pending_.begin(), pending_.end(), [table](const nrd::TIndexEntriesToCheck& t) { return t.table == table; });
  }
  mutable std::mutex mu_;  // pending_, for the scans of several threads
  std::vector<nrd::TIndexEntriesToCheck> pending_;  // the tables not yet given to the check, with their indexes
  nrd::TIndexCheckQueue queue_;
  std::atomic<bool> stop_{false};
  bool failed_ = false;
  std::string failure_;
  int failureCode_ = 0;  // the engine's native code of the failure, 0 for another error
  std::string file_, password_;
  platform::TWorkerThreads thread_{"at4.check"};  // none for a small file: the check runs in Verdict
};
