// A table's whole life on each engine at full size: created in "MEMORY", "TEMP" and a database
// file, filled with records carrying BLOB values of every size class (none, a few bytes, a shared
// page entry, the largest shared entry, chains of two and of many pages), read back, updated,
// deleted from, emptied, renamed and deleted. The file is closed and opened again between steps
// and checked as nrd-check does. Prints the time of each step; exits 1 at the first wrong value.
//
// Usage: bench_engine_lifecycle [records=100000] [folder=/tmp]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "engine/foundation/NRDMemory.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/database/NRDMemoryEngine.h"
#include "engine/storage/tables/NRDTableCheck.h"
#include "engine/storage/database/NRDTempEngine.h"
#include "tests/engine-storage/TestCursor.h"

using namespace nrd;

namespace {

// A session type that adds nothing to TNRDBaseSession; each engine gets its own instance.
class Session : public TNRDBaseSession {};

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The size of record i's value: i % 8 picks from the table, so i = 3 gives 4000, and i = 0 or 5
// gives 0 (the value stays null). When i % 1000 == 999 the size is 200000 instead; for i = 999
// that replaces sizes[7] = 900.
std::size_t BlobSize(std::int64_t i) {
  static const std::size_t sizes[] = {0, 5, 300, 4000, 6000, 0, 17, 900};
  if (i % 1000 == 999) return 200000;  // a long chain now and then
  return sizes[i % 8];
}

// The same n and seed always give the same bytes, so Verify can rebuild the expected value from
// the id alone. Updates pass -id as the seed, so an updated value's content differs from the
// original's.
std::string Bytes(std::size_t n, std::int64_t seed) {
  std::string s(n, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

// std::exit does not unwind the stack: local objects, including open databases and files in the
// folder, are left as they are.
[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "FAILED: " << what << "\n";
  std::exit(1);
}

// A cursor on one table of the given database. DATA is field 2, after ID (0) and NAME (1). The
// destructor only frees the buffer, so every Open needs a matching Close.
struct Table {
  TTestCursor cursor;
  TNRDTableData* table = nullptr;
  std::int32_t size = 0;
  Table(TNRDDatabaseData& db, Session& s, const std::string& name) {
    cursor.FTableName = name;
    cursor.FSession = &s;
    table = db.FindOrCreateTableData(&cursor);
  }
  ~Table() {
    if (cursor.FCurrentRecordBuffer != nullptr) GlobalMemoryManager().FreeMem(cursor.FCurrentRecordBuffer);
  }
  void Create() {
    TNRDFieldDefs fields;
    auto add = [&](const char* n, TNRDAdvancedFieldType t, std::int32_t s) {
      TNRDFieldDef* d = fields.AddCreated();
      d->FName = n;
      d->SetFieldDefDataType(t, s);
    };
    add("ID", aftInteger, 0);
    add("NAME", aftString, 20);
    add("DATA", aftBlob, 0);
    table->CreateTable(&cursor, fields, TNRDIndexDefs(), TNRDConstraintDefs());
  }
  void Open() {
    table->OpenTable(&cursor);
    size = table->GetRecordBufferSize();
    // The buffer is allocated on the first Open only and is kept across Close and Open on the same
    // object.
    if (cursor.FCurrentRecordBuffer == nullptr) cursor.FCurrentRecordBuffer = GlobalMemoryManager().AllocMem(size);
  }
  void Close() { table->CloseTable(&cursor); }
  std::uint8_t* Rec() { return static_cast<std::uint8_t*>(cursor.FCurrentRecordBuffer); }
  std::int32_t Id() {
    std::int32_t v = -1;
    GetFieldDataFromBuffer(0, table->FieldManager().FFieldDefs, &v, Rec());
    return v;
  }
  void SetBlob(const std::string& bytes) {
    std::unique_ptr<TNRDStream> s(table->InternalCreateBlobStream(&cursor, true, 2, bomWrite));
    if (!bytes.empty()) s->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    else s->SetModified(true);
    table->WriteBLOBFieldToRecordBuffer(&cursor, 2, s.get());
  }
  std::string GetBlob() {
    // A null field and an empty value both read as "". Verify therefore cannot tell them apart,
    // and want returns "" for size 0.
    if (IsFieldNull(Rec(), 2)) return "";
    std::unique_ptr<TNRDStream> s(table->InternalCreateBlobStream(&cursor, false, 2, bomRead));
    // The whole value is read in one call after rewinding to position 0.
    std::string out(static_cast<std::size_t>(s->Size()), '\0');
    s->SetPosition(0);
    if (!out.empty()) s->Read(out.data(), static_cast<std::int32_t>(out.size()));
    s.reset();
    // Called after the stream is released, once for each value read.
    table->ClearBlobsCacheInRecordBuffer(Rec());
    return out;
  }
  bool Insert(std::int64_t i) {
    // The buffer is zeroed and DATA is set null first; a value is stored only when its size is
    // above 0, so size-0 records stay null.
    std::memset(Rec(), 0, static_cast<std::size_t>(size));
    const TNRDFieldDefs& d = table->FieldManager().FFieldDefs;
    std::int32_t id = static_cast<std::int32_t>(i);
    char name[21] = {0};
    // The name is "n" followed by i; it fits NAME's 20 characters plus the terminator for any
    // 32-bit id.
    std::snprintf(name, sizeof name, "n%lld", static_cast<long long>(i));
    SetFieldDataToBuffer(0, d, &id, Rec());
    SetFieldDataToBuffer(1, d, name, Rec());
    SetFieldNull(Rec(), 2, true);
    const std::size_t n = BlobSize(i);
    if (n > 0) SetBlob(Bytes(n, i));
    TNRDCursor* c = &cursor;
    return table->InsertRecord(c);
  }
  // Advances one record in record order (IndexID -1). Only on grrOK does the cursor take the new
  // record id and clear both positions. The first call after FirstPosition = true therefore reads
  // the first record.
  TNRDGetRecordResult Next() {
    TNRDNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.RecordID = cursor.CurrentRecordID;
    nav.FirstPosition = cursor.FirstPosition;
    nav.LastPosition = cursor.LastPosition;
    nav.RecordBuffer = Rec();
    nav.IndexID = -1;
    table->RecordManager().GetRecordBuffer(cursor.SessionID(), nav);
    if (nav.GetRecordResult == grrOK) {
      cursor.CurrentRecordID = nav.RecordID;
      cursor.FirstPosition = cursor.LastPosition = false;
    }
    return nav.GetRecordResult;
  }
  // Reads every record; checks each value with want(id) ("" for none). Returns the count.
  std::int64_t Verify(const std::function<std::string(std::int32_t)>& want) {
    // The scan starts from the first position each time, whatever the cursor last read.
    cursor.FirstPosition = true;
    cursor.LastPosition = false;
    std::int64_t n = 0;
    while (Next() == grrOK) {
      const std::int32_t id = Id();
      // The first wrong value ends the program, naming the table and the record id.
      if (GetBlob() != want(id)) Fail(table->FTableName + ": value of record " + std::to_string(id));
      ++n;
    }
    return n;
  }
};

// Times body and prints its label padded to 44 characters. The flush makes each step visible while
// the next one runs, even when output goes to a pipe.
void Step(const std::string& what, const std::function<void()>& body) {
  const double t0 = Seconds();
  body();
  std::printf("  %-44s %8.2f s\n", what.c_str(), Seconds() - t0);
  std::fflush(stdout);
}

// Writes the table check's report to stdout and ends the program when the check returns false.
void Check(TNRDDiskDatabaseData& db) {
  if (!CheckDatabaseTables(*db.DiskPageManager(), std::cout)) Fail("the file's check");
}

// The same steps on any engine; reopen closes and opens the database (a file) or does nothing.
void Run(const std::string& engine, std::int64_t count, const std::function<TNRDDatabaseData&()>& db,
         Session& session, const std::function<void()>& reopen, bool canChange) {
  // Each stage uses its own Table object in its own scope, and reopen runs between stages. On the
  // file engine, each stage therefore starts from a freshly opened and checked database.
  std::printf("%s, %lld records\n", engine.c_str(), static_cast<long long>(count));
  // The value each record got when inserted.
  auto original = [](std::int32_t id) { return Bytes(BlobSize(id), id); };
  {
    Table t(db(), session, "Lifecycle");
    Step("create and fill", [&] {
      t.Create();
      t.Open();
      // Batch update is on for the whole fill, and the changes are applied once after the last
      // insert.
      t.cursor.FBatchUpdate = true;
      for (std::int64_t i = 0; i < count; ++i)
        if (!t.Insert(i)) Fail("insert " + std::to_string(i));
      t.table->ApplyChanges(session.SessionID(), false);
      t.Close();
    });
  }
  reopen();
  {
    Table t(db(), session, "Lifecycle");
    t.Open();
    Step("read back", [&] {
      if (t.Verify(original) != count) Fail("record count after filling");
    });
    // canChange is false for TEMP, whose tables take inserts only, so the update and the delete
    // are skipped there.
    if (canChange) {
      Step("update every 7th value", [&] {
        t.cursor.FirstPosition = true;
        t.cursor.FBatchUpdate = true;
        while (t.Next() == grrOK) {
          // Only ids 0, 7, 14, … are changed.
          if (t.Id() % 7 != 0) continue;
          // Both the size and the seed change. Id 7 gets BlobSize(10) = sizes[2] = 300 bytes with
          // seed -7, in place of 900 bytes (sizes[7]) with seed 7.
          t.SetBlob(Bytes(BlobSize(t.Id() + 3), -t.Id()));
          if (!t.table->UpdateRecord(&t.cursor)) Fail("update");
        }
        t.table->ApplyChanges(session.SessionID(), false);
      });
    }
    t.Close();
  }
  reopen();
  // The value each record should hold after the update stage; on TEMP this is always the original
  // value.
  auto updated = [&](std::int32_t id) {
    return canChange && id % 7 == 0 ? Bytes(BlobSize(id + 3), -id) : Bytes(BlobSize(id), id);
  };
  {
    Table t(db(), session, "Lifecycle");
    t.Open();
    if (canChange) {
      // The updates are checked after a reopen, in the same pass that then deletes ids divisible
      // by 3.
      Step("read back, delete every 3rd record", [&] {
        if (t.Verify(updated) != count) Fail("record count after updates");
        t.cursor.FirstPosition = true;
        t.cursor.FBatchUpdate = true;
        while (t.Next() == grrOK)
          if (t.Id() % 3 == 0 && !t.table->DeleteRecord(&t.cursor)) Fail("delete");
        t.table->ApplyChanges(session.SessionID(), false);
      });
    }
    t.Close();
  }
  reopen();
  {
    Table t(db(), session, "Lifecycle");
    t.Open();
    Step("read back, empty", [&] {
      const std::int64_t left = t.Verify(updated);
      // Ids 0 to count-1 that are divisible by 3 number (count + 2) / 3. For count 10 these are 0,
      // 3, 6 and 9, that is 12 / 3 = 4, leaving 6 records.
      const std::int64_t want = canChange ? count - (count + 2) / 3 : count;
      if (left != want) Fail("record count after deletes: " + std::to_string(left));
      // The table is closed around EmptyTable and opened again, so that Verify can confirm that no
      // records are left.
      t.Close();
      t.table->EmptyTable(&t.cursor);
      t.Open();
      if (t.Verify(updated) != 0) Fail("records after emptying");
    });
    t.Close();
    // Runs on the closed table; the next stage finds it under the new name.
    Step("rename", [&] { t.table->RenameTable("Renamed", &t.cursor); });
  }
  reopen();
  {
    Table t(db(), session, "Renamed");
    Step("delete", [&] { t.table->DeleteTable(&t.cursor, false); });
  }
  // After the delete the name must no longer be listed; the final reopen then checks the file
  // without the table.
  if (db().TableExists("Renamed")) Fail("table still listed");
  reopen();
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t count = argc > 1 ? std::atoll(argv[1]) : 100000;
  const std::string folder = argc > 2 ? argv[2] : "/tmp";
  {
    TNRDMemoryDatabaseData memory;
    Session s;
    memory.ConnectSession(&s);
    // For memory, reopen does nothing, so every stage works on the same database object.
    Run("MEMORY", count, [&]() -> TNRDDatabaseData& { return memory; }, s, [] {}, true);
    memory.DisconnectSession(&s);
  }
  {
    TNRDTemporaryDatabaseData temp;
    Session s;
    temp.ConnectSession(&s);
    // Temporary tables take inserts only.
    Run("TEMP", count, [&]() -> TNRDDatabaseData& { return temp; }, s, [] {}, false);
    temp.DisconnectSession(&s);
  }
  {
    // Any file left by an earlier run is removed before a new one is created.
    const std::string file = folder + "/lifecycle.at4";
    std::filesystem::remove(file);
    TNRDDiskDatabaseData creator;
    creator.FDatabaseName = file;
    creator.CreateDatabase();
    Session s;
    std::unique_ptr<TNRDDiskDatabaseData> db;
    // Each connect makes a new database object. Assigning it to db destroys the old object, which
    // reopen has already disconnected.
    auto connect = [&] {
      db = std::make_unique<TNRDDiskDatabaseData>();
      db->FDatabaseName = file;
      db->ConnectSession(&s);
    };
    connect();
    // Disconnect, reconnect and check, in that order; the check runs after every stage, including
    // after the table is deleted.
    auto reopen = [&] {
      db->DisconnectSession(&s);
      connect();
      Check(*db);
    };
    Run("database file", count, [&]() -> TNRDDatabaseData& { return *db; }, s, reopen, true);
    // Printed after the last reopen, so the size is that of the file with no table.
    std::printf("  file size after deleting the table: %lld bytes\n",
                static_cast<long long>(std::filesystem::file_size(file)));
    db->DisconnectSession(&s);
    std::filesystem::remove(file);
  }
  // Reached only when no step called Fail.
  std::printf("all steps sound\n");
  return 0;
}
