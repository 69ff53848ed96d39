// Moving records between data sets: the record copy routine shared by import, export, copy and
// restructure, and the batch move. The copy keeps going past bad fields and bad records and
// writes what happened into a log text (each message ends with CR LF).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "engine/components/NRDLocalCursor.h"
#include "engine/components/NRDSession.h"
#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTypes.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

namespace {

const char* const kCRLF = "\r\n";

// The data set's hold of its database for a whole restructure (a bit of its own: the steps set and
// clear the maintenance bit each).
constexpr int kFlagRestructure = 12;

// Runs a step whose failure does not matter (a cancel after a failed post, a refresh).
template <typename F>
void Quietly(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

// The record copy routine and the pieces of the table that it needs.
struct TNRDTableTransfer {
  // Copies every record of `source` into `dest`. True when nothing was logged and nothing was
  // stopped. Field pairs are matched once, before the first record: by position when the source
  // has as many fields as definitions, else by name; with matchByObjectID (two tables, a
  // restructure) through the object IDs of the source's definitions.
  static bool CopyDataSetRecords(TComponent& sender, TDataSet& source, TDataSet& dest, std::string& log, bool& cont,
                                 bool ignoreErrors, bool matchByObjectID, const TNRDProgressEvent& onProgress,
                                 std::int32_t minProgress, std::int32_t maxProgress) {
    bool result = true;
    auto* senderTable = dynamic_cast<TNRDTable*>(&sender);
    const std::string tableName = senderTable != nullptr ? senderTable->TableName() : "unknown";
    auto* sourceTable = dynamic_cast<TNRDTable*>(&source);
    const std::string sourceName = sourceTable != nullptr ? sourceTable->TableName() : "unknown";
    auto* destTable = dynamic_cast<TNRDTable*>(&dest);
    source.CheckBrowseMode();

    // Field pairs.
    std::vector<std::pair<TField*, TField*>> pairs;
    for (std::int32_t i = 0; i < source.FieldDefs().Count(); ++i) {
      const TFieldDef& def = source.FieldDefs()[i];
      TField* from = source.FieldCount() == source.FieldDefs().Count() ? &source.Fields(i) : source.FindField(def.Name);
      if (from == nullptr) {
        log += Format("Field type is not supported. Table name: \"%s\", field name: \"%s\"", {sourceName, def.Name}) + kCRLF;
        result = false;
        if (!ignoreErrors)
          throw ENRDException(10499, "Field type is not supported. Table name: \"%s\", field name: \"%s\"",
                              {sourceName, def.Name});
        continue;
      }
      TField* to = nullptr;
      if (matchByObjectID && sourceTable != nullptr && destTable != nullptr) {
        if (const TNRDAdvFieldDef* adv = sourceTable->FAdvFieldDefs.Find(from->FieldName()); adv != nullptr) {
          const TNRDAdvFieldDefs& target = sourceTable->FRestructureFieldDefs;
          for (std::int32_t k = 0; k < target.Count() && to == nullptr; ++k)
            if (target.GetDef(k).FObjectID == adv->FObjectID && adv->FObjectID != -1)
              to = dest.FindField(target.GetDef(k).FName);
        }
      }
      if (to == nullptr && !matchByObjectID) to = dest.FindField(from->FieldName());
      if (to == nullptr && matchByObjectID && (sourceTable == nullptr || destTable == nullptr))
        to = dest.FindField(from->FieldName());
      if (to != nullptr) pairs.emplace_back(from, to);
    }

    // Two tables of one record layout whose fields pair up one to one, by position: each record
    // goes over as it is stored, without a value made per field (a copy or compaction of a
    // table into a new file). Not when errors are to be logged and passed over (a repair): there
    // the values made per field are what finds a damaged record.
    std::optional<TNRDDataSet::TRecordWriter> whole;
    const std::size_t wholeSize = !ignoreErrors && !matchByObjectID && sourceTable != nullptr && destTable != nullptr &&
                                          &source == sourceTable && &dest == destTable
                                      ? SameRecordLayout(*sourceTable, *destTable, pairs)
                                      : 0;
    if (wholeSize > 0 && TNRDDataSet::TRecordWriter::Usable(*destTable))
      whole.emplace(*destTable, TNRDDataSet::TRecordWriter::TUsableSeen{});
    // Into an empty table, each index is built in one pass once every record is in, instead of an
    // insert (and a uniqueness search) per record; the record number of each record stored
    // meanwhile is kept for the report of one that repeats a unique key. Stored records are
    // numbered one after another but for the records passed over: `shifts` holds, from each
    // stored record on that follows such a gap, how far its number lies past its place
    // (a list of every number would be memory as large as the records' count, all of it fresh).
    TNRDTableData* bulkTable = nullptr;
    TNRDLocalCursor* bulkCursor = nullptr;
    std::int64_t postedCount = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> shifts;  // (stored ordinal, number - ordinal - 1)
    auto postedNumber = [&](std::int64_t ordinal) {
      auto it = std::upper_bound(shifts.begin(), shifts.end(), ordinal,
                                 [](std::int64_t o, const std::pair<std::int64_t, std::int64_t>& s) { return o < s.first; });
      return ordinal + 1 + (it == shifts.begin() ? 0 : std::prev(it)->second);
    };
    if (whole) {
      auto* to = dynamic_cast<TNRDLocalCursor*>(destTable->Cursor());
      if (to != nullptr && to->TableData() != nullptr && to->InBatchUpdate() &&
          to->BeginBulkIndexLoad(source.RecordCount())) {
        bulkTable = to->TableData();
        bulkCursor = to;
      }
    }
    struct BulkGuard {
      TNRDTableData*& table;
      ~BulkGuard() {
        if (table != nullptr) Quietly([&] { table->CancelBulkIndexLoad(); });
      }
    } bulkGuard{bulkTable};

    const std::int64_t count = source.RecordCount();
    const std::int64_t span = maxProgress - minProgress;
    const std::int64_t step = span != 0 ? count / span + 1 : 1;
    const std::int64_t every = std::max<std::int64_t>(1, std::min<std::int64_t>(step, 30));
    std::int64_t n = 1;
    Quietly([&] { source.Refresh(); });
    const TBookmark mark = source.GetBookmark();
    source.First();
    while (!source.Eof()) {
      if (whole) {
        try {
          whole->InsertCopy(sourceTable->ActiveBuffer(), wholeSize);
          whole->Post();
          if (bulkTable != nullptr) {
            if (n - postedCount - 1 != (shifts.empty() ? 0 : shifts.back().second))
              shifts.emplace_back(postedCount, n - postedCount - 1);
            ++postedCount;
          }
        } catch (const std::exception& e) {
          log += Format("Error copying table \"%s\". Record #%d was not imported due to error: %s",
                        {tableName, n, std::string(e.what())}) +
                 kCRLF;
          result = false;
          if (!ignoreErrors) throw;
        }
      } else {
        dest.Insert();
        for (auto& pair : pairs) {
          // Named members, not a structured binding: a lambda below captures `to`.
          TField* from = pair.first;
          TField* to = pair.second;
          try {
            CopyFieldValue(*from, *to);
          } catch (const std::exception& e) {
            log += Format("Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due to error: %s",
                          {tableName, n, from->FieldName(), std::string(e.what())}) +
                   kCRLF;
            Quietly([&] { to->Clear(); });
            result = false;
            if (!ignoreErrors) {
              Quietly([&] { dest.Cancel(); });
              throw;
            }
          }
        }
        try {
          dest.Post();
        } catch (const std::exception& e) {
          log += Format("Error copying table \"%s\". Record #%d was not imported due to error: %s",
                        {tableName, n, std::string(e.what())}) +
                 kCRLF;
          Quietly([&] { dest.Cancel(); });
          result = false;
          if (!ignoreErrors) throw;
        }
      }
      ++n;
      bool moved = true;
      try {
        source.Next();
      } catch (...) {
        moved = false;
      }
      // A record that cannot be read is skipped by number; when no later number can be reached
      // either, the copy ends here rather than going round in circles.
      while (!moved) {
        try {
          source.SetRecNo(n);
          moved = true;
        } catch (...) {
          log += "Record #" + std::to_string(n) + " corrupted and skipped." + kCRLF;
          result = false;
          ++n;
          if (n > count) break;
        }
      }
      if (!moved) {
        log += "Cannot move past record #" + std::to_string(n - 1) + ", copy ended." + kCRLF;
        break;
      }
      if ((n - 2) % every == 0) {
        const auto percent = static_cast<std::int32_t>(
            minProgress + std::llround(static_cast<double>(n - 1) * static_cast<double>(span) /
                                       static_cast<double>(std::max<std::int64_t>(count, 1))));
        if (onProgress) onProgress(source, percent, cont);
        if (!cont) {
          log += std::string("Terminated by User.") + kCRLF;
          result = false;
          break;
        }
      }
    }
    whole.reset();
    if (bulkTable != nullptr) {
      bulkTable = nullptr;  // ended here, not cancelled by the guard
      std::int64_t failed = -1;
      try {
        bulkCursor->EndBulkIndexLoad(failed);
      } catch (const Exception& e) {
        if (failed < 0 || failed >= postedCount) throw;
        // As the post of that record would have failed: the same error, logged the same way.
        const ENRDEngineError error(-8, e.Message());
        log += Format("Error copying table \"%s\". Record #%d was not imported due to error: %s",
                      {tableName, postedNumber(failed), std::string(error.what())}) +
               kCRLF;
        throw error;
      }
    }
    Quietly([&] {
      if (!mark.empty()) source.GotoBookmark(mark);
    });
    return result;
  }

  // The bytes of a record both tables keep in the same places (the null flags and every field's
  // value, up to the bookmark), when every field of each has its partner at the same position,
  // of the same name, type and size, and neither has BLOB fields; else 0.
  static std::size_t SameRecordLayout(TNRDTable& source, TNRDTable& dest,
                                      const std::vector<std::pair<TField*, TField*>>& pairs) {
    auto* from = dynamic_cast<TNRDLocalCursor*>(source.Cursor());
    auto* to = dynamic_cast<TNRDLocalCursor*>(dest.Cursor());
    if (from == nullptr || to == nullptr || from->TableData() == nullptr || to->TableData() == nullptr) return 0;
    if (from->BookmarkOffset() != to->BookmarkOffset() || from->BookmarkOffset() <= 0) return 0;
    const TNRDFieldDefs& a = from->TableData()->FieldManager().FFieldDefs;
    const TNRDFieldDefs& b = to->TableData()->FieldManager().FFieldDefs;
    const std::int32_t n = a.GetCount();
    if (n == 0 || b.GetCount() != n || static_cast<std::int32_t>(pairs.size()) != n || source.FieldCount() != n ||
        dest.FieldCount() != n)
      return 0;
    for (std::int32_t i = 0; i < n; ++i) {
      const TNRDFieldDef& x = *a.GetFieldDef(i);
      const TNRDFieldDef& y = *b.GetFieldDef(i);
      if (x.IsBlob() || y.IsBlob() || x.FBaseFieldType != y.FBaseFieldType || x.FFieldSize != y.FFieldSize ||
          x.FMemoryDataSize != y.FMemoryDataSize || x.FMemoryOffset != y.FMemoryOffset || !SameText(x.FName, y.FName))
        return 0;
      const auto& pair = pairs[static_cast<std::size_t>(i)];
      if (pair.first != &source.Fields(i) || pair.second != &dest.Fields(i) || pair.first->FieldKind() != fkData ||
          pair.second->FieldKind() != fkData || pair.first->FieldNo() != i + 1 || pair.second->FieldNo() != i + 1 ||
          pair.first->DataType() != pair.second->DataType())
        return 0;
    }
    return static_cast<std::size_t>(from->BookmarkOffset());
  }
};

// ----- import and export ------------------------------------------------------------------------------------

bool TNRDTable::ImportTable(TDataSet& sourceTable) {
  std::string log;
  return ImportTable(sourceTable, log, nullptr);
}

bool TNRDTable::ImportTable(TDataSet& sourceTable, std::string& log, const TIndexDefs* indexDefs) {
  SetFiltered(false);
  const std::size_t entry = log.size();
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
  IndexDefs().Clear();
  FAdvIndexDefs.Clear();
  FieldDefs().Clear();
  FAdvFieldDefs.Clear();
  if (auto* table = dynamic_cast<TNRDTable*>(&sourceTable)) {
    if (!table->Active()) table->UpdateIndexDefs();
    FAdvFieldDefs.Assign(table->FAdvFieldDefs);
    FAdvIndexDefs.Assign(table->FAdvIndexDefs, true);
  } else if (auto* nrd = dynamic_cast<TNRDDataSet*>(&sourceTable); nrd != nullptr && nrd->Cursor() != nullptr) {
    TNRDCursor& c = *nrd->Cursor();
    EngineDefsToAdvFieldDefs(c.VisibleFieldDefs(), c.FieldDefs(), c.ConstraintDefs(), FAdvFieldDefs);
    EngineIndexDefsToAdvIndexDefs(c.GetIndexDefs(), FAdvIndexDefs);
    TNRDAdvIndexDefs kept;
    kept.Assign(FAdvIndexDefs, true);
    FAdvIndexDefs.Assign(kept);
  } else {
    FieldDefs().Assign(sourceTable.FieldDefs());
    if (indexDefs != nullptr) {
      bool named = false;
      for (std::int32_t i = 0; i < indexDefs->Count(); ++i) {
        const TIndexDef& d = (*indexDefs)[i];
        if (d.Fields.empty()) {
          log += Format("Cannot import index '%s'. Index type is not supported, index skipped", {d.Name}) + kCRLF;
          continue;
        }
        TIndexDef& copy = IndexDefs().AddIndexDef();
        copy = d;
        if (copy.Name.empty() && !named) {
          copy.Name = "idxPrimaryKey";
          named = true;
        }
      }
    }
  }
  try {
    CreateTable();
  } catch (const std::exception& e) {
    log += Format("Error importing table. Cannot create table due to error: %s", {std::string(e.what())}) + kCRLF;
    return log.size() == entry;
  }
  const bool sourceWasActive = sourceTable.Active();
  Open();
  std::string errors;
  CheckedCursor().LockTableData();
  try {
    if (!sourceWasActive) sourceTable.Open();
    const WaitHandlers h = DefaultWait("Import Table...", BeforeImport, OnImportProgress, AfterImport);
    if (h.before) h.before(*this);
    bool cont = true;
    try {
      TNRDTableTransfer::CopyDataSetRecords(*this, sourceTable, *this, errors, cont, true, false, h.progress, 0, 100);
    } catch (...) {
      if (h.after) h.after(*this);
      throw;
    }
    if (h.after) h.after(*this);
  } catch (...) {
    CheckedCursor().UnlockTableData();
    if (!sourceWasActive) Quietly([&] { sourceTable.Close(); });
    Close();
    throw;
  }
  CheckedCursor().UnlockTableData();
  if (!sourceWasActive) Quietly([&] { sourceTable.Close(); });
  Close();
  if (!errors.empty()) log += Format("Error importing table. Cannot copy data due to error: %s", {errors}) + kCRLF;
  return log.size() == entry;
}

bool TNRDTable::ExportTable(TDataSet& destinationTable, const std::function<void()>& createTable) {
  std::string log;
  return ExportTable(destinationTable, createTable, log);
}

bool TNRDTable::ExportTable(TDataSet& destinationTable, const std::function<void()>& createTable, std::string& log) {
  const std::size_t entry = log.size();
  destinationTable.Close();
  const bool wasActive = Active();
  const TBookmark mark = wasActive ? GetBookmark() : TBookmark{};
  Close();
  Open();
  auto finish = [&] {
    if (wasActive) {
      Quietly([&] {
        if (!mark.empty()) GotoBookmark(mark);
      });
    } else {
      Close();
    }
    return log.size() == entry;
  };
  if (auto* table = dynamic_cast<TNRDTable*>(&destinationTable)) {
    table->FAdvFieldDefs.Assign(FAdvFieldDefs);
    table->FAdvIndexDefs.Clear();
    table->FieldDefs().Assign(FieldDefs());
    table->IndexDefs().Clear();
  } else {
    destinationTable.FieldDefs().Assign(FieldDefs());
  }
  try {
    if (createTable) createTable();
  } catch (const std::exception& e) {
    log += Format("Error exporting table. Cannot create table due to error: %s", {std::string(e.what())}) + kCRLF;
    return finish();
  }
  try {
    destinationTable.Open();
    for (std::int32_t i = 0; i < destinationTable.FieldDefs().Count(); ++i) destinationTable.FieldDefs()[i].Required = false;
    for (std::int32_t i = 0; i < destinationTable.FieldCount(); ++i) destinationTable.Fields(i).SetRequired(false);
  } catch (const std::exception& e) {
    log += Format("Error exporting table. Cannot open destination table due to error: %s", {std::string(e.what())}) + kCRLF;
    return finish();
  }
  std::string errors;
  CheckedCursor().LockTableData();
  const WaitHandlers h = DefaultWait("Export Table...", BeforeExport, OnExportProgress, AfterExport);
  try {
    if (h.before) h.before(*this);
    bool cont = true;
    TNRDTableTransfer::CopyDataSetRecords(*this, *this, destinationTable, errors, cont, true, false, h.progress, 0, 100);
    if (h.after) h.after(*this);
  } catch (...) {
    if (h.after) Quietly([&] { h.after(*this); });
    CheckedCursor().UnlockTableData();
    finish();
    throw;
  }
  CheckedCursor().UnlockTableData();
  if (!errors.empty()) log += Format("Error exporting table. Cannot copy data due to error: %s", {errors}) + kCRLF;
  return finish();
}

// ----- copy -------------------------------------------------------------------------------------------------

bool TNRDTable::CopyTable(const std::string& newTableName, const std::string& destDatabaseFileName,
                          const std::string& destDatabasePassword) {
  std::string log;
  bool cont = true;
  return CopyTable(newTableName, log, cont, destDatabaseFileName, destDatabasePassword, false, false, true, 0, 100);
}

bool TNRDTable::CopyTable(const std::string& newTableName, std::string& log, bool& continue_,
                          const std::string& destDatabaseFileName, const std::string& destDatabasePassword,
                          bool ignoreErrors, bool overwriteExistingTable, bool copyIndexes, std::int32_t minProgress,
                          std::int32_t maxProgress) {
  const bool wasActive = Active();
  const TBookmark mark = wasActive ? GetBookmark() : TBookmark{};
  if (wasActive) Close();
  Open();
  std::unique_ptr<TNRDDatabase> destDb;
  bool result = true;
  const WaitHandlers h = DefaultWait("Copy Table...", BeforeCopy, OnCopyProgress, AfterCopy);
  bool beforeCalled = false;
  auto finish = [&] {
    if (beforeCalled && h.after) Quietly([&] { h.after(*this); });
    if (wasActive) {
      Quietly([&] {
        if (!mark.empty()) GotoBookmark(mark);
      });
    } else {
      Quietly([&] { Close(); });
    }
    Quietly([&] { destDb.reset(); });
  };
  try {
    const bool toMemory = IsMemoryDatabaseName(destDatabaseFileName);
    const std::string destLabel = toMemory ? std::string("MEMORY") : destDatabaseFileName;
    std::string destDatabaseName = DatabaseName();
    std::string destSessionName = SessionName();
    if (!destDatabaseFileName.empty() && !toMemory) {
      destDb = std::make_unique<TNRDDatabase>(nullptr);
      destDb->SetDatabaseName(MakeUniqueName("TempDb"));
      destDb->SetDatabaseFileName(destDatabaseFileName);
      destDb->SetPassword(destDatabasePassword);
      destDb->SetSilentMode(true);
      try {
        destDb->Open();
      } catch (...) {
        destDb.reset();
        if (!ignoreErrors) throw;
        result = false;
        finish();
        return false;
      }
      destDatabaseName = destDb->DatabaseName();
      destSessionName = destDb->SessionName();
    } else if (toMemory) {
      destDatabaseName = "MEMORY";
      destSessionName.clear();
    }
    // The same database is recognised by the file itself, whatever name or path reaches it.
    bool sameDatabase = destDatabaseFileName.empty();
    if (!sameDatabase && !toMemory && Database() != nullptr)
      sameDatabase = SameDatabaseFile(destDatabaseFileName, Database()->DatabaseFileName());
    if (toMemory) sameDatabase = InMemory();
    if (sameDatabase && SameText(newTableName, FTableName)) {
      const std::string text = Format("Cannot copy table '%s.%s' into it self", {destDatabaseFileName, FTableName});
      if (!ignoreErrors) throw ENRDException(30447, text);
      log += text + kCRLF;
      finish();
      return false;
    }
    for (std::int32_t i = 0; i < FieldDefs().Count(); ++i)
      if (FindField(FieldDefs()[i].Name) == nullptr)
        throw ENRDException(20297, "Cannot copy table \"%s\". Field object for field \"%s\" is not created.",
                            {FTableName, FieldDefs()[i].Name});
    if (h.before) h.before(*this);
    beforeCalled = true;
    auto copy = std::make_unique<TNRDTable>(nullptr);
    copy->SetTableName(newTableName);
    if (destDatabaseFileName.empty()) {
      copy->SetSessionName(SessionName());
      copy->SetDatabaseName(DatabaseName());
      copy->FTemporary = FTemporary;
    } else {
      copy->SetSessionName(destSessionName);
      copy->SetDatabaseName(destDatabaseName);
    }
    copy->FAdvFieldDefs.Assign(FRestructureFieldDefs);
    if (copyIndexes) copy->FAdvIndexDefs.Assign(FRestructureIndexDefs, true);
    if (copy->Exists()) {
      if (overwriteExistingTable) {
        copy->DeleteTable();
      } else {
        const std::string text = Format("Table '%s.%s' already exists", {destLabel, newTableName});
        if (!ignoreErrors) throw ENRDException(toMemory ? 10515 : 30448, text);
        log += text + kCRLF;
        finish();
        return false;
      }
    }
    try {
      copy->CreateTable();
    } catch (const std::exception& e) {
      const std::string text = Format("Create table '%s.%s' error: '%s'", {destLabel, newTableName, std::string(e.what())});
      if (!ignoreErrors) throw ENRDException(30450, text);
      log += text + kCRLF;
      finish();
      return false;
    }
    copy->Open();
    // Records go in as one batch: the destination applies its changes once at the end. Into a file
    // of its own the batch goes to the file in parts meanwhile, with one sync at the end.
    auto* local = dynamic_cast<TNRDLocalCursor*>(&copy->CheckedCursor());
    if (destDb != nullptr && local != nullptr)
      local->BeginSpilledBatchUpdate();
    else
      copy->CheckedCursor().BeginBatchUpdate();
    try {
      TNRDTableTransfer::CopyDataSetRecords(*this, *this, *copy, log, continue_, ignoreErrors, false, h.progress,
                                            minProgress, maxProgress);
    } catch (...) {
      Quietly([&] { copy->CheckedCursor().CancelBatchUpdate(); });
      throw;
    }
    copy->CheckedCursor().EndBatchUpdate();
    copy->Close();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

// ----- batch move -------------------------------------------------------------------------------------------

void TNRDTable::BatchMove(TNRDDataSet& source, TNRDBatchMoveType moveType,
                          const std::string& dstTableIndexNameToIdentifyEqualRecords) {
  DisableControls();
  source.DisableControls();
  const std::string oldIndexFieldNames = IndexFieldNames();
  const std::string oldIndexName = IndexName();
  TDataSource* oldMaster = MasterSource();
  SetMasterSource(nullptr);
  if (Active()) SetIndexFieldNames("");
  std::vector<std::string> createdHere;   // index created on this table
  std::string createdOnSource;            // index created on the source table
  auto* sourceTable = dynamic_cast<TNRDTable*>(&source);
  const std::string oldSourceIndexFieldNames = sourceTable != nullptr ? sourceTable->IndexFieldNames() : "";
  const std::string oldSourceIndexName = sourceTable != nullptr ? sourceTable->IndexName() : "";
  TBookmark thisMark, sourceMark;
  const WaitHandlers h = DefaultWait("Batch Moving...", BeforeBatchMove, OnBatchMoveProgress, AfterBatchMove);
  bool beforeCalled = false;
  auto restore = [&] {
    if (beforeCalled && h.after) Quietly([&] { h.after(source); });
    Quietly([&] {
      if (!oldIndexFieldNames.empty()) SetIndexFieldNames(oldIndexFieldNames);
      else SetIndexName(oldIndexName);
    });
    Quietly([&] { SetMasterSource(oldMaster); });
    for (const std::string& name : createdHere) Quietly([&] { DeleteIndex(name); });
    if (sourceTable != nullptr && !createdOnSource.empty()) Quietly([&] { sourceTable->DeleteIndex(createdOnSource); });
    Quietly([&] {
      if (!sourceMark.empty()) source.GotoBookmark(sourceMark);
    });
    Quietly([&] {
      if (!thisMark.empty() && Active() && BookmarkValid(thisMark)) GotoBookmark(thisMark);
    });
    EnableControls();
    source.EnableControls();
  };
  try {
    if (Active()) thisMark = GetBookmark();
    if (!source.Active()) source.Open();
    sourceMark = source.GetBookmark();
    if (!Exists() || moveType == bmtCopy) {
      Close();
      FieldDefs().Assign(source.FieldDefs());
      IndexDefs().Assign(source.IndexDefs());
      FAdvFieldDefs.Clear();
      FAdvIndexDefs.Clear();
      if (auto* t = dynamic_cast<TNRDTable*>(&source)) {
        FAdvFieldDefs.Assign(t->FAdvFieldDefs);
        FAdvIndexDefs.Assign(t->FAdvIndexDefs, true);
      }
      CreateTable();
    }
    Open();
    source.First();
    if (!dstTableIndexNameToIdentifyEqualRecords.empty()) {
      SetIndexName(dstTableIndexNameToIdentifyEqualRecords);
    } else {
      std::string primary;
      for (std::int32_t i = 0; i < IndexDefs().Count() && primary.empty(); ++i)
        if ((IndexDefs()[i].Options & ixPrimary) != 0) primary = IndexDefs()[i].Name;
      if (!primary.empty()) {
        SetIndexName(primary);
      } else {
        std::vector<std::string> names, asc, cs;
        for (std::int32_t i = 0; i < source.FieldCount(); ++i)
          if (FindField(source.Fields(i).FieldName()) != nullptr && !source.Fields(i).IsBlob()) {
            names.push_back(source.Fields(i).FieldName());
            asc.emplace_back("ASC");
            cs.emplace_back("CASE");
          }
        bool created = false;
        const std::string name = FindOrCreateIndex(names, asc, cs, created);
        if (created) createdHere.push_back(name);
        SetIndexName(name);
      }
    }
    // A record that cannot be posted is passed over, so a move that another session's transaction
    // on the same change set would refuse record by record is refused here, whole, and no such
    // transaction begins before the move's end.
    std::optional<TNRDChangeSetClaim> claim;
    if (TNRDLocalSession* session = Database() != nullptr ? Database()->Handle() : nullptr;
        session != nullptr && session->DatabaseData() != nullptr)
      claim.emplace(*session->DatabaseData(), *session);
    std::int64_t total = source.RecordCount();
    if (moveType == bmtSynchronize) total += RecordCount();
    total = std::max<std::int64_t>(total, 1);
    std::int64_t i = 1;
    bool cont = true;
    if (h.before) h.before(source);
    beforeCalled = true;
    for (source.First(); !source.Eof(); source.Next(), ++i) {
      if (h.progress) h.progress(*this, static_cast<std::int32_t>(std::llround(static_cast<double>(i) / total * 100)), cont);
      if (!cont) break;
      bool exists = false;
      if (moveType != bmtCopy) {
        SetKey();
        for (std::int32_t k = 0; k < IndexFieldCount(); ++k) {
          TField& key = GetIndexField(k);
          if (TField* from = source.FindField(key.FieldName())) key.SetAsVariant(from->AsVariant());
        }
        exists = GotoKey();
      }
      auto copyFields = [&] {
        for (std::int32_t k = 0; k < source.FieldCount(); ++k)
          if (TField* to = FindField(source.Fields(k).FieldName())) nrd::CopyFieldValue(source.Fields(k), *to);
      };
      if (exists) {
        if (moveType == bmtAppendUpdate || moveType == bmtUpdate || moveType == bmtSynchronize) {
          Edit();
          copyFields();
          Post();
        } else if (moveType == bmtDelete) {
          Delete();
        }
      } else if (moveType == bmtAppend || moveType == bmtAppendUpdate || moveType == bmtCopy ||
                 moveType == bmtSynchronize) {
        try {
          Append();
          copyFields();
          Post();
        } catch (...) {
          Quietly([&] { Cancel(); });
        }
      }
    }
    if (moveType == bmtSynchronize && cont) {
      total = std::max<std::int64_t>(source.RecordCount() + RecordCount(), 1);
      // The key fields of this table's index, looked up in the source.
      std::vector<std::string> names, asc, cs;
      const TNRDIndexDef* def = CheckedCursor().IndexDefs().GetIndexDefByName(CheckedCursor().IndexName());
      if (def != nullptr)
        for (std::int32_t k = 0; k < def->ColumnCount(); ++k) {
          names.push_back(def->GetIndexColumn(k).FFieldName);
          asc.emplace_back(def->GetIndexColumn(k).FDescending ? "DESC" : "ASC");
          cs.emplace_back(def->GetIndexColumn(k).FCaseInsensitive ? "NO_CASE" : "CASE");
        }
      if (sourceTable != nullptr) {
        bool created = false;
        const std::string name = sourceTable->FindOrCreateIndex(names, asc, cs, created);
        if (created) createdOnSource = name;
        sourceTable->SetIndexName(name);
      }
      First();
      while (!Eof()) {
        if (h.progress) h.progress(*this, static_cast<std::int32_t>(std::llround(static_cast<double>(i) / total * 100)), cont);
        ++i;
        if (!cont) break;
        std::vector<TVariantValue> values;
        for (const std::string& n : names) values.push_back(FieldByName(n).AsVariant());
        bool found;
        if (sourceTable != nullptr) {
          found = sourceTable->FindKey(values);
        } else {
          std::string list;
          for (const std::string& n : names) list += (list.empty() ? "" : ";") + n;
          found = source.Locate(list, values, 0);
        }
        if (!found) Delete();
        else Next();
      }
      if (sourceTable != nullptr) {
        if (!oldSourceIndexFieldNames.empty()) sourceTable->SetIndexFieldNames(oldSourceIndexFieldNames);
        else sourceTable->SetIndexName(oldSourceIndexName);
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ----- restructure ------------------------------------------------------------------------------------------

bool TNRDTable::RestructureTable() {
  std::string log;
  return RestructureTable(log);
}

bool TNRDTable::RestructureTable(std::string& log) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
  // The database stays open from the first step to the last (each step opens and closes tables of
  // its own), and with it the change set that holds the steps together.
  struct DatabaseHold {
    TNRDTable& table;
    explicit DatabaseHold(TNRDTable& t) : table(t) { table.SetDBFlag(kFlagRestructure, true); }
    ~DatabaseHold() { Quietly([&] { table.SetDBFlag(kFlagRestructure, false); }); }
    DatabaseHold(const DatabaseHold&) = delete;
    DatabaseHold& operator=(const DatabaseHold&) = delete;
  } hold(*this);
  CheckNotInTransaction("RestructureTable", 20180);
  TNRDDatabase* db = Database();
  TNRDLocalSession* session = db != nullptr ? db->Handle() : nullptr;
  TNRDDatabaseData* data = session != nullptr ? session->DatabaseData() : nullptr;
  if (data == nullptr) throw ENRDException(10282, "Nil pointer occured");
  const std::string former = FTableName;
  // The steps below (rename, create, copy, delete) are one change set of a database file: another
  // process sees the table as it was until the last step is done and the whole as the new table
  // after it, never the half, and a process killed in the middle leaves the change to be rolled
  // back by the next opener. Every failure rolls all of it back, here and now.
  // A database without such change sets (memory) has the steps taken back one by one instead.
  // The change set is this session's from the first step to the last: a transaction or a write of
  // another session sharing its ID would join it (and be rolled back or committed with it).
  TNRDChangeSetClaim claim(*data, *session);
  const bool atomic = data->BeginStructureChange(session->SessionID());
  std::unique_ptr<TNRDTable> fresh;
  bool created = false;
  const auto undo = [&] {
    Quietly([&] { Close(); });
    if (fresh) Quietly([&] { fresh->Close(); });
    FIndexDefsUpToDate = false;
    if (atomic) {
      fresh.reset();
      FTableName = former;
      data->EndStructureChange(false);
      return;
    }
    if (fresh && created) Quietly([&] { fresh->DeleteTable(); });
    fresh.reset();
    if (!SameText(FTableName, former)) RenameTable(former);
  };
  try {
    const std::string temporaryName = RestructureTemporaryName(former);
    RenameTable(temporaryName);
    fresh = std::make_unique<TNRDTable>(nullptr);
    fresh->SetTableName(former);
    fresh->SetSessionName(SessionName());
    fresh->SetDatabaseName(DatabaseName());
    fresh->FTemporary = FTemporary;
    fresh->FAdvFieldDefs.Assign(FRestructureFieldDefs);
    fresh->FAdvIndexDefs.Assign(FRestructureIndexDefs);
    try {
      fresh->CreateTable();
      created = true;
    } catch (const std::exception& e) {
      log += Format("Error restructuring table. Cannot create table due to error: %s", {std::string(e.what())}) + kCRLF;
      undo();
      return false;
    }
    bool copied = false;
    std::string copyLog;
    fresh->Open();
    TNRDAdvFieldDefs wanted;
    wanted.Assign(FRestructureFieldDefs);
    Open();
    FRestructureFieldDefs.Assign(wanted);
    const WaitHandlers h = DefaultWait("Restructure Table...", BeforeRestructure, OnRestructureProgress, AfterRestructure);
    if (h.before) h.before(*this);
    const bool wasFiltered = Filtered();
    SetFiltered(false);
    bool cont = true;
    try {
      copied = TNRDTableTransfer::CopyDataSetRecords(*this, *this, *fresh, copyLog, cont, false, true, h.progress, 0, 99);
    } catch (...) {
      // The record and field that stopped the copy reach the caller's log with the error.
      log += copyLog;
      Quietly([&] { SetFiltered(wasFiltered); });
      if (h.after) Quietly([&] { h.after(*this); });
      throw;
    }
    SetFiltered(wasFiltered);
    if (h.after) h.after(*this);
    Close();
    fresh->Close();
    log += copyLog;
    if (!copied) {
      undo();
      return false;
    }
    try {
      DeleteTable();
    } catch (const std::exception& e) {
      log += Format("Error restructuring table. Cannot delete table due to error: %s", {std::string(e.what())}) + kCRLF;
      if (atomic) {
        undo();
      } else {
        // The new table keeps the name; the old one stays under its temporary name.
        fresh.reset();
        FTableName = former;
        FIndexDefsUpToDate = false;
      }
      return false;
    }
    fresh.reset();
    FTableName = former;
    if (atomic) data->EndStructureChange(true);
  } catch (...) {
    Quietly(undo);
    throw;
  }
  FIndexDefsUpToDate = false;
  return true;
}

std::string RestructureTemporaryName(const std::string& tableName) { return MakeUniqueName("OLD_" + tableName + "_"); }

bool IsRestructureTemporaryName(const std::string& tableName, std::string* ownName) {
  // "OLD_" name "_{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  constexpr std::size_t kGuid = 38;
  if (tableName.size() < 4 + 1 + kGuid || tableName.compare(0, 4, "OLD_") != 0) return false;
  const std::size_t at = tableName.size() - kGuid;
  if (tableName[at - 1] != '_' || tableName[at] != '{' || tableName.back() != '}') return false;
  for (std::size_t i = 1; i + 1 < kGuid; ++i) {
    const char c = tableName[at + i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  if (ownName != nullptr) *ownName = tableName.substr(4, at - 1 - 4);
  return true;
}

}  // namespace nrd
