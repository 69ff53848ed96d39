// Big transactions that spill their changed pages to the file: memory stays within the budget, the
// commit keeps every row, a rollback and a crash (a cut at any write, a power loss that drops the
// journal's unsynced bytes, a kill -9) leave the file as it was, other sessions read the originals
// of spilled pages, and 500 MB commit under a 256 MB address-space limit.
#include <cstdio>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/btree/NRDBTreeRecordIndex.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/tables/NRDDiskTable.h"
#include "engine/storage/tables/NRDTableCheck.h"
#include "tests/engine-foundation/EngineTestUtil.h"
#include "tests/engine-storage/EngineTestTables.h"
#include "tests/engine-storage/StorageTestUtil.h"
#include "tests/support/ForkedChildren.h"

using namespace nrd;
using enginetest::CodeOf;
using namespace enginetest_tables;
using namespace storagetest;

namespace {

bool JournalLeft(const std::string& path) { return platform::FileSystem::Native().Exists(TNRDJournal::JournalPath(path)); }

// ----- page level ---------------------------------------------------------------------------------

constexpr std::int32_t kPage = 256;
constexpr int kFixed = 24;
constexpr int kAdded = 30;

// Rewrites the fixed pages twice (so that spilled pages are taken back) and adds pages, with
// a budget of 8 pages; reports whether a spill happened, then commits.
void SpilledTransaction(TNRDDiskPageManager& pm, const std::vector<std::int32_t>& fixed, std::vector<std::int32_t>& added,
                        bool& spilled) {
  pm.SetSpillBudget(8 * kPage);
  for (int round = 0; round < 2; ++round) {
    for (std::int32_t no : fixed) {
      FillPage(pm, 0, no, static_cast<std::uint8_t>(2 + round));
      pm.SpillIfOverBudget(0);
      spilled = spilled || pm.SpilledPageCount() > 0;
    }
  }
  for (int i = 0; i < kAdded; ++i) {
    added.push_back(AddFilledPage(pm, 0, static_cast<std::uint8_t>(10 + i)));
    pm.SpillIfOverBudget(0);
  }
  pm.ApplyChanges(0);
}

// A spilled transaction cut at every write, each cut followed by a power loss that drops what the
// journal had not synced: the file holds the old or the new state, never a mixture. A spilled page
// written before its original was synced into the journal fails here.
TEST(Spill, CutAtEveryWriteWithPowerLossLeavesOldOrNewState) {
  TempDir dir;
  const std::string path = dir.File("spill.at4");
  std::vector<std::int32_t> fixed;
  {
    auto pm = CreateDb(path, kPage, 4);
    for (int i = 0; i < kFixed; ++i) fixed.push_back(AddFilledPage(*pm, 0, 1));
    pm->ApplyChanges(0);
  }
  const std::vector<std::uint8_t> initial = ReadAll(path);
  std::int64_t ops = 0;
  std::vector<std::int32_t> newPages;
  {
    FaultFileSystem fs;
    fs.Granularity = kPage;  // a cut may fall inside a write
    fs.TrackSyncs = true;
    auto pm = OpenDb(path, {}, &fs);
    pm->DatabaseFile().SetSynchronous(true);
    bool spilled = false;
    SpilledTransaction(*pm, fixed, newPages, spilled);
    ASSERT_TRUE(spilled) << "the transaction never passed its budget";
    ops = fs.Used;
  }
  ASSERT_GT(ops, 30);
  int olds = 0;
  int news = 0;
  CutAtEveryOperation(
      path, initial, ops, CutPlan{kPage, true, true},
      [&](TNRDDiskPageManager& pm) {
        std::vector<std::int32_t> added;
        bool spilled = false;
        SpilledTransaction(pm, fixed, added, spilled);
      },
      [&](TNRDDiskPageManager& pm) {
        EXPECT_FALSE(JournalLeft(path));
        EXPECT_EQ(+pm.DBHeader()->WriteChangesState, 2);
        const std::uint8_t first = FirstDataByte(pm, 0, fixed[0]);
        for (std::int32_t no : fixed) ASSERT_EQ(FirstDataByte(pm, 0, no), first) << "page " << no;
        if (first == 1) {
          ++olds;
        } else {
          ASSERT_EQ(first, 3);
          ++news;
          for (int i = 0; i < kAdded; ++i) {
            EXPECT_EQ(FirstDataByte(pm, 0, newPages[static_cast<std::size_t>(i)]), static_cast<std::uint8_t>(10 + i));
          }
        }
      });
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}

// Another session of the same process (multi-user sessions have numbers of their own) reads the
// originals of pages that a spill put in the file, can neither take new pages nor commit until the
// spill ends, and sees the new pages after the commit; the reserve it holds does not keep the spill
// from starting and goes through the spill's rollback and commit untouched.
TEST(Spill, OtherSessionsReadOriginalsAndWaitForTheEnd) {
  TempDir dir;
  const std::string path = dir.File("other.at4");
  std::vector<std::int32_t> fixed;
  {
    auto pm = CreateDb(path, kPage, 4);
    for (int i = 0; i < kFixed; ++i) fixed.push_back(AddFilledPage(*pm, 0, 1));
    pm->ApplyChanges(0);
  }
  auto pm = OpenDb(path);
  // Session 2 holds pages in reserve for its next transaction (taken before any spill); they stay
  // its own and marked used through the spills, their rollback and their commit.
  for (int i = 0; i < 3; ++i) AddFilledPage(*pm, 2, 5);
  pm->ApplyChanges(2);
  const std::vector<std::int32_t> reserved = pm->ReservedPages(2);
  ASSERT_FALSE(reserved.empty());
  auto expectReserved = [&] {
    EXPECT_EQ(pm->ReservedPages(2), reserved);
    for (std::int32_t no : reserved) EXPECT_TRUE(pm->FreeSpaceManager()->GetPageUsageFromPFS(no)) << "page " << no;
  };
  pm->SetSpillBudget(8 * kPage);
  auto spill = [&](std::uint8_t fill) {
    for (std::int32_t no : fixed) {
      FillPage(*pm, 1, no, fill);
      pm->SpillIfOverBudget(1);
    }
    ASSERT_GT(pm->SpilledPageCount(), 0);
  };
  spill(3);
  pm->CancelChanges(1);
  EXPECT_FALSE(JournalLeft(path));
  expectReserved();
  spill(2);
  for (std::int32_t no : fixed) EXPECT_EQ(FirstDataByte(*pm, 2, no), 1) << "page " << no;
  EXPECT_EQ(CodeOf([&] { AddFilledPage(*pm, 2, 9); }), 20231);
  FillPage(*pm, 2, fixed[0], 7);
  EXPECT_EQ(CodeOf([&] { pm->ApplyChanges(2); }), 20213);
  pm->CancelChanges(2);
  pm->ApplyChanges(1);
  EXPECT_FALSE(JournalLeft(path));
  for (std::int32_t no : fixed) EXPECT_EQ(FirstDataByte(*pm, 2, no), 2) << "page " << no;
  expectReserved();
  EXPECT_EQ(AddFilledPage(*pm, 2, 9), reserved[0]);
  pm->ApplyChanges(2);
}

// ----- table level --------------------------------------------------------------------------------

constexpr int kCommitted = 200;

// One connection to a file; single-user unless asked.
struct Db {
  explicit Db(const std::string& file, bool create = false) {
    if (create) {
      TNRDDiskDatabaseData creator;
      creator.FDatabaseName = file;
      creator.FPageSize = 1024;
      creator.CreateDatabase();
    }
    db.FDatabaseName = file;
    db.ConnectSession(&session);
    db.DiskPageManager()->DatabaseFile().SetSynchronous(false);
  }
  ~Db() {
    for (auto& t : tables) t->table->CloseTable(&t->cursor);
    tables.clear();
    for (TestSession* s : others) db.DisconnectSession(s);
    db.DisconnectSession(&session);
  }
  TableCursor& Open(TestSession& s) {
    tables.push_back(std::make_unique<TableCursor>(db, s, "T"));
    tables.back()->Open();
    return *tables.back();
  }
  TestSession& Other() {
    others.push_back(new TestSession);
    owned.emplace_back(others.back());
    db.ConnectSession(others.back());
    return *others.back();
  }
  TNRDDiskPageManager& Pages() { return *db.DiskPageManager(); }
  std::int32_t Id() const { return session.SessionID(); }

  TNRDDiskDatabaseData db;
  TestSession session;
  std::vector<TestSession*> others;
  std::vector<std::unique_ptr<TestSession>> owned;
  std::vector<std::unique_ptr<TableCursor>> tables;
};

std::string NameOf(int id, int version) {
  char text[24];
  std::snprintf(text, sizeof text, "v%d-%d", version, id);
  return text;
}

// The primary index "PK" on the integer column ID.
void AddIdPrimaryKey(TNRDIndexDefs& indexes) {
  TNRDIndexDef* pk = indexes.AddCreated();
  pk->FName = "PK";
  pk->FPrimary = true;
  pk->FUnique = true;
  pk->SetColumnCount(1);
  pk->GetIndexColumn(0).FFieldName = "ID";
  pk->GetIndexColumn(0).FMaxIndexedSize = 4;
}

// A file with table T (ID, NAME, DATA; a primary index on ID) of kCommitted rows of version 0.
void BuildFile(const std::string& file) {
  Db d(file, true);
  {
    TableCursor t(d.db, d.session, "T");
    TNRDFieldDefs fields;
    DefineFields(fields, {{"ID", aftInteger, 0}, {"NAME", aftString, 20}, {"DATA", aftBlob, 0}});
    TNRDIndexDefs indexes;
    AddIdPrimaryKey(indexes);
    t.table->CreateTable(&t.cursor, fields, indexes, TNRDConstraintDefs());
    t.table->CloseTable(&t.cursor);
  }
  TableCursor& t = d.Open(d.session);
  for (int i = 0; i < kCommitted; ++i) {
    t.Fill(i, NameOf(i, 0));
    t.SetBlob(Pattern(300, static_cast<unsigned>(i)));
    TNRDCursor* c = &t.cursor;
    ASSERT_TRUE(t.table->InsertRecord(c));
  }
}

// Built once per process (a commit per row); later callers get a copy of the closed file's bytes.
void MakeFile(const std::string& file) {
  RegisterBTreeRecordIndex();
  static std::vector<std::uint8_t> built;
  if (!built.empty()) {
    WriteAll(file, built);
    return;
  }
  BuildFile(file);
  if (!::testing::Test::HasFailure()) built = ReadAll(file);
}

// Inside the session's transaction: every committed row gets version 1, then `extra` rows with
// BLOB values are added. The budget is small, so pages go to the file on the way; the session's
// changed pages never pass it by more than one operation's pages.
void BigTransaction(Db& d, TableCursor& t, int extra, std::int64_t budget) {
  d.Pages().SetSpillBudget(budget);
  d.session.SetInTransaction(true);
  std::int32_t most = 0;
  auto track = [&] {
    const TNRDSessionPageInfo* info = d.Pages().FindSession(d.Id());
    if (info != nullptr) most = std::max(most, info->DirtyPages.Count());
  };
  t.cursor.FirstPosition = true;
  t.cursor.LastPosition = false;
  int updated = 0;
  std::vector<std::uint8_t> old(static_cast<std::size_t>(t.size));
  t.cursor.FEditRecordBuffer = old.data();
  while (t.Read(grmNext) == grrOK) {
    std::memcpy(old.data(), t.Rec(), old.size());
    const std::int32_t id = t.Id();
    char text[21] = {0};
    std::snprintf(text, sizeof text, "%s", NameOf(id, 1).c_str());
    SetFieldDataToBuffer(1, t.table->FieldManager().FFieldDefs, text, t.Rec());
    ASSERT_TRUE(t.table->UpdateRecord(&t.cursor)) << id;
    ++updated;
    track();
  }
  t.cursor.FEditRecordBuffer = nullptr;
  ASSERT_EQ(updated, kCommitted);
  for (int i = 0; i < extra; ++i) {
    const int id = kCommitted + i;
    t.Fill(id, NameOf(id, 1));
    t.SetBlob(Pattern(300, static_cast<unsigned>(id)));
    TNRDCursor* c = &t.cursor;
    ASSERT_TRUE(t.table->InsertRecord(c)) << id;
    track();
  }
  EXPECT_GT(d.Pages().SpilledPageCount(), 0) << "the transaction never passed its budget";
  EXPECT_LE(most * 1024, budget + 64 * 1024) << "changed pages held in memory";
}

// Every row of the table by ID: its name and whether its BLOB value is the one written for it.
std::map<int, std::string> Rows(TableCursor& t) {
  std::map<int, std::string> rows;
  t.cursor.FirstPosition = true;
  t.cursor.LastPosition = false;
  while (t.Read(grmNext) == grrOK) {
    char text[21] = {0};
    GetFieldDataFromBuffer(1, t.table->FieldManager().FFieldDefs, text, t.Rec());
    const int id = t.Id();
    rows[id] = std::string(text) + (t.GetBlob() == Pattern(300, static_cast<unsigned>(id)) ? "" : " <blob differs>");
  }
  return rows;
}

std::map<int, std::string> Expected(int count, int committedVersion) {
  std::map<int, std::string> rows;
  for (int i = 0; i < count; ++i) rows[i] = NameOf(i, i < kCommitted ? committedVersion : 1);
  return rows;
}

// The file reopened: no journal, checker content, no page that nothing owns.
void ExpectSound(const std::string& file) {
  EXPECT_FALSE(JournalLeft(file));
  Db d(file);
  std::ostringstream report;
  std::vector<std::int32_t> leaked;
  EXPECT_TRUE(CheckDatabaseTables(d.Pages(), report, 1, &leaked)) << report.str();
  EXPECT_TRUE(leaked.empty()) << leaked.size() << " pages leaked";
}

// Record changes of a transaction keep the table's header data (record count, table state) in
// memory and write it once, into the commit's own change set. The commit is cut after each of its
// writes: the reopened file holds the rows and the header data of before or of after the commit,
// never a mixture (the table check compares the record count with the record pages), and a rollback
// restores both.
TEST(Spill, HeaderDataKeptUntilTheCommitIsCutWithItAtEveryWrite) {
  TempDir dir;
  const std::string file = dir.File("header.at4");
  MakeFile(file);
  const std::vector<std::uint8_t> initial = ReadAll(file);
  struct Run {
    explicit Run(const std::string& file, platform::FileSystem* fs) : db(fs) {
      db.FDatabaseName = file;
      db.ConnectSession(&session);
      t = std::make_unique<TableCursor>(db, session, "T");
      t->Open();
    }
    ~Run() {
      // After a cut the file layer refuses every write, as a dead process would write nothing.
      try {
        t->table->CloseTable(&t->cursor);
      } catch (...) {
      }
      t.reset();
      try {
        db.DisconnectSession(&session);
      } catch (...) {
      }
    }
    // In one transaction: 40 rows change their names, 30 rows come, 20 go; then the commit.
    void Changes(bool commit) {
      session.SetInTransaction(true);
      std::vector<std::uint8_t> old(static_cast<std::size_t>(t->size));
      t->cursor.FEditRecordBuffer = old.data();
      t->cursor.FirstPosition = true;
      t->cursor.LastPosition = false;
      std::vector<TNRDPageItemID> doomed;
      while (t->Read(grmNext) == grrOK) {
        const std::int32_t id = t->Id();
        if (id >= 100 && id < 120) doomed.push_back(t->cursor.CurrentRecordID);
        if (id >= 40) continue;
        std::memcpy(old.data(), t->Rec(), old.size());
        char text[21] = {0};
        std::snprintf(text, sizeof text, "%s", NameOf(id, 1).c_str());
        SetFieldDataToBuffer(1, t->table->FieldManager().FFieldDefs, text, t->Rec());
        ASSERT_TRUE(t->table->UpdateRecord(&t->cursor)) << id;
      }
      t->cursor.FEditRecordBuffer = nullptr;
      for (int i = 0; i < 30; ++i) {
        const int id = kCommitted + i;
        t->Fill(id, NameOf(id, 1));
        t->SetBlob(Pattern(300, static_cast<unsigned>(id)));
        TNRDCursor* c = &t->cursor;
        ASSERT_TRUE(t->table->InsertRecord(c)) << id;
      }
      for (const TNRDPageItemID& at : doomed) {
        t->cursor.CurrentRecordID = at;
        ASSERT_EQ(t->Read(grmCurrent), grrOK);
        ASSERT_TRUE(t->table->DeleteRecord(&t->cursor));
      }
      if (commit) db.Commit(session.SessionID(), true);
      else db.Rollback(session.SessionID());
      session.SetInTransaction(false);
    }
    TNRDDiskDatabaseData db;
    TestSession session;
    std::unique_ptr<TableCursor> t;
  };
  auto rowsAndCount = [&](std::int64_t& count) {
    Run r(file, nullptr);
    count = r.t->table->InternalGetRecordCount(&r.t->cursor);
    return Rows(*r.t);
  };
  const std::map<int, std::string> before = Expected(kCommitted, 0);
  std::map<int, std::string> after = before;
  for (int id = 0; id < 40; ++id) after[id] = NameOf(id, 1);
  for (int i = 0; i < 30; ++i) after[kCommitted + i] = NameOf(kCommitted + i, 1);
  for (int id = 100; id < 120; ++id) after.erase(id);
  // A rollback leaves the file as it was.
  { Run(file, nullptr).Changes(false); }
  std::int64_t count = 0;
  EXPECT_EQ(rowsAndCount(count), before);
  EXPECT_EQ(count, kCommitted);
  // The reference run: the commit's writes.
  std::int64_t commitWrites = 0;
  {
    FaultFileSystem fs;
    fs.Granularity = 1024;
    Run r(file, &fs);
    const std::int64_t start = fs.Used;
    r.Changes(true);
    commitWrites = fs.Used - start;
  }
  EXPECT_EQ(rowsAndCount(count), after);
  EXPECT_EQ(count, static_cast<std::int64_t>(after.size()));
  ExpectSound(file);
  ASSERT_GT(commitWrites, 10);
  int olds = 0, news = 0;
  for (std::int64_t k = 0; k < commitWrites; k += std::max<std::int64_t>(1, commitWrites / 40)) {
    WriteAll(file, initial);
    {
      FaultFileSystem fs;
      fs.Granularity = 1024;
      Run r(file, &fs);
      fs.Budget = fs.Used + k;
      EXPECT_NE(CodeOf([&] { r.Changes(true); }), 0) << k;
    }
    const std::map<int, std::string> now = rowsAndCount(count);
    const bool isOld = now == before, isNew = now == after;
    EXPECT_TRUE(isOld || isNew) << "cut after write " << k << " of " << commitWrites;
    EXPECT_EQ(count, static_cast<std::int64_t>(now.size())) << k;
    olds += isOld;
    news += isNew;
    ExpectSound(file);
  }
  EXPECT_GT(olds, 0);
}

TEST(Spill, BigTransactionCommitsEveryRowWithinItsBudget) {
  TempDir dir;
  const std::string file = dir.File("commit.at4");
  MakeFile(file);
  {
    Db d(file);
    TableCursor& t = d.Open(d.session);
    BigTransaction(d, t, 1500, 128 * 1024);
    d.db.Commit(d.Id(), true);
    d.session.SetInTransaction(false);
    EXPECT_EQ(d.Pages().SpilledPageCount(), 0);
    EXPECT_FALSE(JournalLeft(file));
    EXPECT_EQ(Rows(t), Expected(kCommitted + 1500, 1));
  }
  Db d(file);
  EXPECT_EQ(Rows(d.Open(d.session)), Expected(kCommitted + 1500, 1));
  ExpectSound(file);
}

// A batch into an empty table whose indexes all load in bulk only appends records to fresh pages:
// its spill keeps a sixteenth of the budget in memory, also while the indexes are built at its
// end. An index that cannot load in bulk (one whose keys are cut) is changed by every insert, and
// that batch keeps the whole budget. Either way every row arrives, its index finds it, and the file
// is sound.
TEST(Spill, ABatchThatOnlyAppendsKeepsASixteenthOfTheBudget) {
  RegisterBTreeRecordIndex();
  constexpr int kRows = 20000;
  constexpr std::int64_t kBudget = 128 * 1024;  // 128 pages of 1 KB
  for (const bool cutIndex : {false, true}) {
    SCOPED_TRACE(cutIndex ? "with an index of cut keys" : "every index in bulk");
    TempDir dir;
    const std::string file = dir.File("append.at4");
    {
      Db d(file, true);
      {
        TableCursor t(d.db, d.session, "T");
        TNRDFieldDefs fields;
        DefineFields(fields, {{"ID", aftInteger, 0}, {"NAME", aftString, 20}});
        TNRDIndexDefs indexes;
        AddIdPrimaryKey(indexes);
        if (cutIndex) {
          TNRDIndexDef* byName = indexes.AddCreated();
          byName->FName = "BYNAME";
          byName->SetColumnCount(1);
          byName->GetIndexColumn(0).FFieldName = "NAME";
          byName->GetIndexColumn(0).FMaxIndexedSize = 4;
        }
        t.table->CreateTable(&t.cursor, fields, indexes, TNRDConstraintDefs());
        t.table->CloseTable(&t.cursor);
      }
      TableCursor& t = d.Open(d.session);
      d.Pages().SetSpillBudget(kBudget);
      t.cursor.FBatchUpdate = true;
      ASSERT_TRUE(t.table->BeginSpilledBatch(d.Id()));
      ASSERT_TRUE(t.table->BeginBulkIndexLoad(&t.cursor, kRows));
      std::int32_t most = 0;
      for (int i = 0; i < kRows; ++i) {
        const int id = i * 7919 % kRows;
        ASSERT_TRUE(t.Insert(id, NameOf(id, 0))) << id;
        if (const TNRDSessionPageInfo* info = d.Pages().FindSession(d.Id())) most = std::max(most, info->DirtyPages.Count());
      }
      std::int64_t failed = -1;
      t.table->EndBulkIndexLoad(&t.cursor, failed);
      EXPECT_EQ(failed, -1);
      // The index built at the end (over 200 leaves) went to the file in parts as well.
      if (!cutIndex) {
        EXPECT_LE(d.Pages().FindSession(d.Id())->DirtyPages.Count() * 1024, kBudget / 16 + 20 * 1024);
      }
      EXPECT_GT(d.Pages().SpilledPageCount(), 0) << "the batch never passed its budget";
      t.table->ApplyChanges(d.Id(), false);
      t.cursor.FBatchUpdate = false;
      EXPECT_EQ(d.Pages().SpilledPageCount(), 0);
      if (cutIndex) {
        EXPECT_GT(most * 1024, kBudget / 2) << "changed pages held in memory";
      } else {
        EXPECT_LE(most * 1024, kBudget / 16 + 4 * 1024) << "changed pages held in memory";
      }
      // The budget is narrowed for that batch only: the next one has the whole of it again.
      EXPECT_EQ(d.Pages().SpillBudget(), kBudget);
    }
    Db d(file);
    TableCursor& t = d.Open(d.session);
    std::map<int, std::string> rows;
    t.cursor.FirstPosition = true;
    t.cursor.LastPosition = false;
    while (t.Read(grmNext) == grrOK) {
      char text[21] = {0};
      GetFieldDataFromBuffer(1, t.table->FieldManager().FFieldDefs, text, t.Rec());
      rows[t.Id()] = text;
    }
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    for (const auto& [id, name] : rows) ASSERT_EQ(name, NameOf(id, 0)) << id;
    ExpectSound(file);
  }
}

TEST(Spill, RollbackAfterSpillRestoresTheFile) {
  TempDir dir;
  const std::string file = dir.File("rollback.at4");
  MakeFile(file);
  {
    Db d(file);
    TableCursor& t = d.Open(d.session);
    BigTransaction(d, t, 1500, 128 * 1024);
    d.db.Rollback(d.Id());
    d.session.SetInTransaction(false);
    EXPECT_FALSE(JournalLeft(file));
    // The same connection goes on: a small commit after the rollback.
    EXPECT_TRUE(t.Insert(5000, NameOf(5000, 1)));
  }
  Db d(file);
  std::map<int, std::string> expected = Expected(kCommitted, 0);
  std::map<int, std::string> rows = Rows(d.Open(d.session));
  EXPECT_EQ(rows.erase(5000), 1u);
  EXPECT_EQ(rows, expected);
  ExpectSound(file);
}

// A process that spilled part of its transaction is killed: the next opener rolls it back.
TEST(Spill, KilledAfterSpillRecoversTheOldState) {
  TempDir dir;
  const std::string file = dir.File("killed.at4");
  MakeFile(file);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    try {
      Db d(file);
      d.Pages().DatabaseFile().SetSynchronous(true);
      TableCursor& t = d.Open(d.session);
      BigTransaction(d, t, 1500, 128 * 1024);
      const char ready = d.Pages().SpilledPageCount() > 0 ? 'y' : 'n';
      if (::write(fds[1], &ready, 1) != 1) ::_exit(4);
      ::pause();
    } catch (...) {
    }
    ::_exit(3);
  }
  ::close(fds[1]);
  char ready = 0;
  ASSERT_EQ(forkedchildren::Read(fds[0], &ready, 1), 1);
  ::close(fds[0]);
  EXPECT_EQ(ready, 'y');
  EXPECT_TRUE(JournalLeft(file));
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  {
    Db d(file);
    EXPECT_EQ(Rows(d.Open(d.session)), Expected(kCommitted, 0));
  }
  ExpectSound(file);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A child limited to 256 MB of address space commits 500 MB of records in one transaction. The
// sanitizers reserve terabytes of address space, so a sanitized build cannot run it; the bench
// program bench_engine_big_transaction makes the same check in a release build.
TEST(Spill, HalfAGigabyteCommitsUnderAQuarterGigabyteAddressLimit) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  TempDir dir;
  const std::string file = dir.File("big.at4");
  MakeFile(file);
  constexpr int kRows = 130000;  // 4000-byte BLOB values: about 520 MB
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlim_t bytes = rlim_t{256} << 20;
    rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(5);
    try {
      Db d(file);
      TableCursor& t = d.Open(d.session);
      d.session.SetInTransaction(true);
      const std::string blob = Pattern(4000, 7);
      for (int i = 0; i < kRows; ++i) {
        t.Fill(kCommitted + i, "big");
        t.SetBlob(blob);
        TNRDCursor* c = &t.cursor;
        if (!t.table->InsertRecord(c)) ::_exit(6);
      }
      d.db.Commit(d.Id(), true);
      d.session.SetInTransaction(false);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      ::_exit(7);
    } catch (...) {
      ::_exit(8);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  Db d(file);
  TableCursor& t = d.Open(d.session);
  EXPECT_EQ(t.table->InternalGetRecordCount(&t.cursor), kCommitted + kRows);
}

}  // namespace
