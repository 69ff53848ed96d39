// Crash recovery beside other processes, on tables with records and BLOB values: a writer killed
// in the middle of its commit while another process has the file open, readers while a process
// commits, and openers of a file whose header lies behind other data.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/tables/NRDDiskTable.h"
#include "engine/storage/tables/NRDTableCheck.h"
#include "tests/engine-foundation/EngineTestUtil.h"
#include "tests/engine-storage/EngineTestTables.h"
#include "tests/engine-storage/StorageTestUtil.h"

using namespace nrd;
using enginetest::CodeOf;
using namespace enginetest_tables;
using storagetest::FaultFileSystem;
using storagetest::ReadAll;
using storagetest::TempDir;
using storagetest::WriteAll;

namespace {

constexpr int kInitialRecords = 30;
constexpr int kWriterRecords = 50;

// The password of the files the tests below make and open (none by default).
TNRDPassword gPassword;

// Runs the body on a plain file and on files encrypted with each cipher in `ciphers`.
void ForPlainAndEncrypted(const std::vector<TNRDCryptoAlgorithm>& ciphers, const std::function<void()>& body) {
  std::vector<TNRDPassword> passwords(1);
  for (const TNRDCryptoAlgorithm a : ciphers) passwords.push_back(TNRDPassword{"secret", a});
  for (const TNRDPassword& pw : passwords) {
    gPassword = pw;
    SCOPED_TRACE(pw.Password.empty() ? std::string("plain file")
                                     : "encrypted, cipher " + std::to_string(static_cast<int>(pw.CryptoAlgorithm)));
    body();
    gPassword = {};
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// One multi-user connection to a file.
struct Connection {
  explicit Connection(const std::string& file, platform::FileSystem* fs = nullptr) : db(fs) {
    db.FDatabaseName = file;
    db.FPassword = gPassword;
    db.FLockTryCount = 200;
    db.FLockDelayMS = 5;
    session.SetMultiUser(true);
    db.ConnectSession(&session);
  }
  ~Connection() {
    if (table) table->table->CloseTable(&table->cursor);
    table.reset();
    db.DisconnectSession(&session);
  }
  TableCursor& Table() {
    if (!table) {
      table = std::make_unique<TableCursor>(db, session, "Shared");
      table->Open();
    }
    return *table;
  }
  TNRDDiskTableData& Disk() { return *static_cast<TNRDDiskTableData*>(Table().table); }
  std::int32_t Id() const { return session.SessionID(); }
  // Inserts under an RW lock taken first, as a writer of a shared table does; one commit for all.
  void InsertLocked(int from, int count, std::size_t blobSize) {
    TableCursor& t = Table();
    ASSERT_TRUE(Disk().LockTable(Id(), ltRW, 100, 10, false));
    Disk().LoadMostUpdated(Id());
    t.cursor.FBatchUpdate = true;
    for (int i = from; i < from + count; ++i) {
      t.Fill(i, "r" + std::to_string(i));
      if (blobSize > 0) t.SetBlob(Pattern(blobSize, static_cast<unsigned>(i)));
      TNRDCursor* c = &t.cursor;
      ASSERT_TRUE(t.table->InsertRecord(c)) << i;
    }
    t.table->ApplyChanges(Id(), false);
    t.cursor.FBatchUpdate = false;
    Disk().UnlockTable(Id(), ltRW, false);
  }

  TNRDDiskDatabaseData db;
  TestSession session;
  std::unique_ptr<TableCursor> table;
};

// A file with one table (id, name, BLOB) of kInitialRecords records. Built once per password,
// cipher and value size in this process; later callers get a copy of the closed file's bytes.
std::vector<std::uint8_t> MakeTableFile(const std::string& file, std::size_t blobSize = 700) {
  static std::map<std::tuple<std::string, int, std::size_t>, std::vector<std::uint8_t>> built;
  const auto key = std::make_tuple(gPassword.Password, static_cast<int>(gPassword.CryptoAlgorithm), blobSize);
  if (const auto it = built.find(key); it != built.end()) {
    WriteAll(file, it->second);
    return it->second;
  }
  {
    TNRDDiskDatabaseData creator;
    creator.FDatabaseName = file;
    creator.FPassword = gPassword;
    creator.FPageSize = 1024;
    creator.FMaxSessionCount = 8;
    creator.CreateDatabase();
  }
  {
    Connection c(file);
    TableCursor t(c.db, c.session, "Shared");
    t.Create(true);
    // Structure changes are one-off: their session keeps no pages in reserve.
    EXPECT_TRUE(c.db.DiskPageManager()->ReservedPages(-2).empty());
    t.table->CloseTable(&t.cursor);
  }
  {
    Connection c(file);
    c.InsertLocked(0, kInitialRecords, blobSize);
  }
  std::vector<std::uint8_t> bytes = ReadAll(file);
  if (!::testing::Test::HasFailure()) built.emplace(key, bytes);
  return bytes;
}

std::int64_t RecordCount(const std::string& file) {
  Connection c(file);
  return c.Table().table->InternalGetRecordCount(&c.Table().cursor);
}

// What the checker says of the file, opened afresh (empty when all is sound), and the number of
// records the same opener then counts.
std::pair<std::string, std::int64_t> DamageAndRecordCount(const std::string& file) {
  Connection c(file);
  std::ostringstream out;
  std::string damage = CheckDatabaseTables(*c.db.DiskPageManager(), out) ? std::string() : out.str();
  return {damage, c.Table().table->InternalGetRecordCount(&c.Table().cursor)};
}

// The changing file operations of the writer's commit of kWriterRecords records with BLOB values.
std::int64_t CommitOperations(const std::vector<std::uint8_t>& initial, const std::string& file) {
  WriteAll(file, initial);
  FaultFileSystem fs;
  fs.Granularity = 1024;
  Connection w(file, &fs);
  w.Table();
  const std::int64_t before = fs.Used;
  w.InsertLocked(1000, kWriterRecords, 700);
  return fs.Used - before;
}

// A child connects, starts the commit of kWriterRecords records and dies after `budget` changing
// file operations of it, leaving its journal and part of its commit in the file.
void KillWriterInCommit(const std::string& file, std::int64_t budget) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      FaultFileSystem fs;
      fs.Granularity = 1024;
      fs.KillOnExhaustion = true;
      Connection w(file, &fs);
      w.Table();
      fs.Budget = fs.Used + budget;
      w.InsertLocked(1000, kWriterRecords, 700);
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not killed at operation " << budget;
}

// Another process has the table open when the writer dies; it then locks the table, reads its
// counters and inserts, before anyone else takes the header lock. Whatever moment of the commit
// the writer died at, the survivor builds on the file as it was before that commit.
TEST(Recovery, SurvivorNeverBuildsOnAKilledWritersHalfCommit) {
  ForPlainAndEncrypted({craRijndael_128}, [&] {
    TempDir dir;
    const std::vector<std::uint8_t> initial = MakeTableFile(dir.File("initial.at4"));
    const std::int64_t total = CommitOperations(initial, dir.File("reference.at4"));
    ASSERT_GT(total, 8);
    for (std::int64_t k = 1; k < total; k += std::max<std::int64_t>(1, total / 10)) {
      const std::string file = dir.File("run" + std::to_string(k) + ".at4");
      WriteAll(file, initial);
      {
        Connection survivor(file);
        survivor.Table();
        KillWriterInCommit(file, k);
        survivor.InsertLocked(5000, 1, 0);
        EXPECT_EQ(survivor.Table().ScanIds().size(), static_cast<std::size_t>(kInitialRecords + 1)) << "killed at " << k;
      }
      const auto [damage, records] = DamageAndRecordCount(file);
      EXPECT_EQ(damage, "") << "killed at " << k << " of " << total;
      EXPECT_EQ(records, kInitialRecords + 1) << "killed at " << k;
    }
  });
}

// A session whose changes rest on pages read while a gone writer's journal lay beside the file
// does not commit them once that journal was rolled back; read again, its change goes through.
TEST(Recovery, ChangesReadBeforeARollbackAreRefused) {
  TempDir dir;
  const std::vector<std::uint8_t> initial = MakeTableFile(dir.File("initial.at4"));
  const std::int64_t total = CommitOperations(initial, dir.File("reference.at4"));
  const std::string file = dir.File("t.at4");
  WriteAll(file, initial);
  Connection survivor(file);
  survivor.Table();
  KillWriterInCommit(file, total - 2);
  TNRDDiskPageManager& pm = *survivor.db.DiskPageManager();
  // Raw page reads look at no journal: the page comes from the half-written file.
  const std::int32_t page = pm.FreeSpaceManager()->LastUsedPageNo();
  storagetest::FillPage(pm, survivor.Id(), page, 0x5A);
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(survivor.Id()); }), 20302);
  EXPECT_EQ(pm.RecoveredChangeSets(), 1);
  EXPECT_FALSE(pm.HasChanges(survivor.Id()));
  storagetest::FillPage(pm, survivor.Id(), page, 0x5A);
  pm.ApplyChanges(survivor.Id());
  EXPECT_EQ(storagetest::FirstDataByte(pm, survivor.Id(), page), 0x5A);
  EXPECT_EQ(survivor.Table().ScanIds().size(), static_cast<std::size_t>(kInitialRecords));
}

// Readers of records, BLOB values and indexes never see "Database is locked" while another
// process holds the header lock for its commit.
TEST(Recovery, ReadersDoNotNeedTheHeaderLock) {
  TempDir dir;
  const std::string file = dir.File("t.at4");
  MakeTableFile(file, 3000);  // values longer than a page: chains of BLOB pages
  Connection reader(file);
  TableCursor& t = reader.Table();
  auto committer = storagetest::OpenDb(file, {}, nullptr, true);
  ASSERT_TRUE(committer->LockDBHeader());
  ASSERT_TRUE(reader.Disk().LockTable(reader.Id(), ltS, 10, 1, false));
  reader.Disk().LoadMostUpdated(reader.Id());
  std::vector<std::int32_t> ids;
  t.cursor.FirstPosition = true;
  t.cursor.LastPosition = false;
  while (t.Read(grmNext) == grrOK) {
    ids.push_back(t.Id());
    EXPECT_EQ(t.GetBlob(), Pattern(3000, static_cast<unsigned>(t.Id())));
  }
  reader.Disk().UnlockTable(reader.Id(), ltS, false);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kInitialRecords));
  committer->UnlockDBHeader();
}

// Pages the file's free space marks used that the check calls leaked.
std::vector<std::int32_t> Leaked(const std::string& file, bool& sound, std::string& report) {
  auto pm = storagetest::OpenDb(file, gPassword);  // a bare page manager gives nothing back
  std::ostringstream out;
  std::vector<std::int32_t> leaked;
  sound = CheckDatabaseTables(*pm, out, 1, &leaked);
  report = out.str();
  return leaked;
}

// A writer inserts 300 records with BLOB values in one transaction it never commits, and is killed
// (or closes the file) with its pages taken. The killed one is a child; one that closes the file
// runs here, where nothing else has the file open, as a process of its own would.
void LeaveUnfinishedTransaction(const std::string& file, bool killed) {
  const auto insert = [&] {
    Connection w(file);
    TableCursor& t = w.Table();
    if (w.Disk().LockTable(w.Id(), ltRW, 100, 10, false)) {
      w.Disk().LoadMostUpdated(w.Id());
      t.cursor.FBatchUpdate = true;
      for (int i = 0; i < 300; ++i) {
        t.Fill(2000 + i, "big");
        t.SetBlob(Pattern(700, static_cast<unsigned>(i)));
        TNRDCursor* c = &t.cursor;
        t.table->InsertRecord(c);
      }
    }
    if (killed) ::kill(::getpid(), SIGKILL);
  };
  if (!killed) {
    EXPECT_NO_THROW(insert());
    return;
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      insert();
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WIFSIGNALED(status), killed);
}

// A writer that dies in the middle of a big transaction leaves the pages it took for it marked
// used. The check reports them on their own line, not as damage; the next opener that has the
// file to itself gives them back, and while another opener is there nothing is touched. A writer
// that closes the file with its batch never applied leaves nothing behind.
TEST(Recovery, PagesOfAnUnfinishedTransactionAreGivenBack) {
  ForPlainAndEncrypted({craRijndael_128, craRijndael_256, craDES_Single, craDES_Triple, craBlowfish, craTwofish_128, craTwofish_256, craSquare}, [&] {
    for (const bool killed : {true, false}) {
      TempDir dir;
      const std::string file = dir.File("t.at4");
      MakeTableFile(file);
      LeaveUnfinishedTransaction(file, killed);
      if (::testing::Test::HasFatalFailure()) return;
      bool sound = false;
      std::string report;
      const std::size_t leaked = Leaked(file, sound, report).size();
      EXPECT_TRUE(sound) << report;
      // The dead writer's record in the register stays for the next opener; a closed one leaves none.
      EXPECT_EQ(std::filesystem::exists(file + "-reserves"), killed);
      if (!killed) {
        EXPECT_EQ(leaked, 0u) << report;
        continue;
      }
      EXPECT_GT(leaked, 30u) << report;
      EXPECT_NE(report.find("leaked pages: " + std::to_string(leaked) + " ("), std::string::npos) << report;
      {
        auto other = storagetest::OpenDb(file, gPassword, nullptr, true);
        Connection c(file);
        EXPECT_EQ(c.Table().ScanIds().size(), static_cast<std::size_t>(kInitialRecords));
        // A writer beside it registers too, and leaves the dead writer's record where it is.
        c.InsertLocked(4000, 3, 700);
      }
      EXPECT_EQ(Leaked(file, sound, report).size(), leaked) << "pages were given back beside another opener";
      EXPECT_TRUE(std::filesystem::exists(file + "-reserves"));
      { Connection alone(file); }
      EXPECT_FALSE(std::filesystem::exists(file + "-reserves"));
      EXPECT_TRUE(Leaked(file, sound, report).empty()) << report;
      EXPECT_TRUE(sound) << report;
      EXPECT_EQ(RecordCount(file), kInitialRecords + 3);
    }
  });
}

// A give-back that finds damage on its walk frees nothing, says why, and keeps the record of the
// dead writer's pages for an opener after the damage is mended.
TEST(Recovery, RefusedGiveBackIsReportedAndKeepsTheRecord) {
  TempDir dir;
  const std::string file = dir.File("t.at4");
  MakeTableFile(file);
  LeaveUnfinishedTransaction(file, true);
  if (::testing::Test::HasFatalFailure()) return;
  bool sound = false;
  std::string report;
  const std::vector<std::int32_t> leaked = Leaked(file, sound, report);
  ASSERT_TRUE(sound) << report;
  ASSERT_FALSE(leaked.empty());
  // A used page that nothing owns and that holds live content is damage.
  std::int32_t live = -1;
  {
    auto pm = storagetest::OpenDb(file);
    live = storagetest::AddFilledPage(*pm, 0, 0x33);
    pm->ApplyChanges(0);
  }
  {
    Connection alone(file);
    EXPECT_NE(alone.db.GiveBackRefusal().find("page " + std::to_string(live) + " is used but belongs to nothing"),
              std::string::npos)
        << alone.db.GiveBackRefusal();
  }
  EXPECT_TRUE(std::filesystem::exists(file + "-reserves"));
  EXPECT_EQ(Leaked(file, sound, report), leaked);
  EXPECT_FALSE(sound);
}

// A writer keeps pages in reserve between its transactions, taken in its commit's change set. Killed
// after its commits, it leaves exactly those pages marked used: the check reports them as leaked
// (not damage), every committed record is there, and the next opener alone gives them back.
TEST(Recovery, ReserveKeptBetweenTransactionsIsGivenBackAfterAKill) {
  ForPlainAndEncrypted({craRijndael_128, craBlowfish}, [&] {
    TempDir dir;
    const std::string file = dir.File("t.at4");
    const std::string reservedFile = dir.File("reserved");
    MakeTableFile(file);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        Connection w(file);
        w.InsertLocked(2000, 40, 700);
        // Free pages inside the file, which the commits fill their reserves from.
        TNRDDiskPageManager& pm = *w.db.DiskPageManager();
        std::vector<std::int32_t> spare;
        for (int i = 0; i < 30; ++i) spare.push_back(storagetest::AddFilledPage(pm, w.Id(), 1));
        pm.ApplyChanges(w.Id());
        w.InsertLocked(2500, 5, 700);
        for (const std::int32_t no : spare) pm.RemovePage(w.Id(), no);
        pm.ApplyChanges(w.Id());
        w.InsertLocked(3000, 5, 700);
        const std::vector<std::int32_t> reserved = w.db.DiskPageManager()->ReservedPages(w.Id());
        std::vector<std::uint8_t> bytes(reserved.size() * 4);
        if (!reserved.empty()) std::memcpy(bytes.data(), reserved.data(), bytes.size());
        WriteAll(reservedFile, bytes);
        ::kill(::getpid(), SIGKILL);
      } catch (...) {
      }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer did not get to its kill";
    const std::vector<std::uint8_t> bytes = ReadAll(reservedFile);
    std::vector<std::int32_t> reserved(bytes.size() / 4);
    if (!reserved.empty()) std::memcpy(reserved.data(), bytes.data(), bytes.size());
    ASSERT_FALSE(reserved.empty()) << "the commits kept no reserve";
    bool sound = false;
    std::string report;
    std::vector<std::int32_t> leaked = Leaked(file, sound, report);
    std::sort(leaked.begin(), leaked.end());
    EXPECT_TRUE(sound) << report;
    EXPECT_EQ(leaked, reserved) << report;
    EXPECT_EQ(RecordCount(file), kInitialRecords + 50);
    { Connection alone(file); }
    EXPECT_TRUE(Leaked(file, sound, report).empty()) << report;
    EXPECT_TRUE(sound) << report;
    EXPECT_FALSE(std::filesystem::exists(file + "-reserves"));
    EXPECT_EQ(RecordCount(file), kInitialRecords + 50);
  });
}

// Two writers of one table take turns, each under its RW lock, in the same pages (record pages, the
// record page index, BLOB pages): a writer whose cached pages the other changed meanwhile reads them
// again, whatever it did with them under its own earlier locks, and no record is lost.
TEST(Recovery, WritersTakingTurnsBuildOnEachOthersPages) {
  TempDir dir;
  const std::string file = dir.File("t.at4");
  MakeTableFile(file, 300);
  std::set<std::int32_t> expected;
  for (int i = 0; i < kInitialRecords; ++i) expected.insert(i);
  {
    Connection a(file);
    Connection b(file);
    for (int round = 0; round < 12; ++round) {
      Connection& w = round % 2 == 0 ? a : b;
      const int from = 1000 + round * 10;
      w.InsertLocked(from, 7, 300);
      for (int i = from; i < from + 7; ++i) expected.insert(i);
      Connection& r = round % 2 == 0 ? b : a;
      const std::vector<std::int32_t> ids = r.Table().ScanIds();
      EXPECT_EQ(std::set<std::int32_t>(ids.begin(), ids.end()), expected) << "round " << round;
    }
  }
  const auto [damage, records] = DamageAndRecordCount(file);
  EXPECT_EQ(records, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(damage, "");
}

// A commit ends the transaction's ltRW locks, also one its caller took and has not released yet:
// from then on another process may change the table, and the committer's next reads and writes
// compare its cached pages with the file again.
TEST(Recovery, ACommitEndsTheCachedPagesTrustOfItsRWLock) {
  TempDir dir;
  const std::string file = dir.File("t.at4");
  MakeTableFile(file, 300);
  Connection a(file);
  Connection b(file);
  TableCursor& t = a.Table();
  ASSERT_TRUE(a.Disk().LockTable(a.Id(), ltRW, 100, 10, false));
  a.Disk().LoadMostUpdated(a.Id());
  a.session.SetInTransaction(true);
  for (int i = 100; i < 105; ++i) ASSERT_TRUE(t.Insert(i));
  a.db.Commit(a.Id(), true);
  a.session.SetInTransaction(false);
  // No UnlockTable: the commit released the lock.
  b.InsertLocked(200, 6, 300);
  EXPECT_EQ(t.ScanIds().size(), static_cast<std::size_t>(kInitialRecords + 11));
  a.Disk().LoadMostUpdated(a.Id());
  ASSERT_TRUE(t.Insert(300));
  EXPECT_EQ(b.Table().ScanIds().size(), static_cast<std::size_t>(kInitialRecords + 12));
  a.Disk().UnlockTable(a.Id(), ltRW, true);
}

// The reserve register lives as long as its openers: it stays while one of them is left and goes
// with the last, so closing a database leaves nothing beside it.
TEST(Recovery, TheReserveRegisterGoesWithItsLastOpener) {
  TempDir dir;
  const std::string file = dir.File("t.at4");
  const std::string reg = file + "-reserves";
  MakeTableFile(file);
  EXPECT_FALSE(std::filesystem::exists(reg));
  {
    Connection a(file);
    {
      Connection b(file);
      a.InsertLocked(5000, 20, 3000);  // values longer than a page: new pages from a reserve
      b.InsertLocked(6000, 20, 3000);
      EXPECT_TRUE(std::filesystem::exists(reg));
    }
    EXPECT_TRUE(std::filesystem::exists(reg)) << "taken away from under an opener";
    a.InsertLocked(7000, 20, 3000);
  }
  EXPECT_FALSE(std::filesystem::exists(reg));
  const auto [damage, records] = DamageAndRecordCount(file);
  EXPECT_EQ(records, kInitialRecords + 60);
  EXPECT_EQ(damage, "");
}

// A file whose header lies behind other data: every opener locks the header byte at the same
// place, so an opener waits for a live writer instead of rolling its change set back.
TEST(Recovery, OpenerOfAFileWithDataInFrontWaitsForTheLiveWriter) {
  TempDir dir;
  const std::string file = dir.File("t.at4");
  std::vector<std::uint8_t> bytes(3000, 'x');
  {
    auto pm = storagetest::CreateDb(dir.File("plain.at4"), 512, 4);
    for (int i = 0; i < 20; ++i) storagetest::AddFilledPage(*pm, 0, static_cast<std::uint8_t>(i));
    pm->ApplyChanges(0);
  }
  const std::vector<std::uint8_t> plain = ReadAll(dir.File("plain.at4"));
  bytes.insert(bytes.end(), plain.begin(), plain.end());
  WriteAll(file, bytes);
  // A journal of a change set that is still being written, as its live writer leaves it.
  std::vector<std::uint8_t> journal;
  {
    FaultFileSystem fs;
    auto pm = storagetest::OpenDb(file, {}, &fs);
    ASSERT_EQ(pm->OffsetToDBHeader(), 3000);
    storagetest::FillPage(*pm, 0, 2, 0xEE);
    fs.Budget = fs.Used + 5;  // the journal (made, three writes, named), then nothing: the file's first write fails
    EXPECT_NE(CodeOf([&] { pm->ApplyChanges(0); }), 0);
  }
  journal = ReadAll(file + "-journal");
  ASSERT_FALSE(journal.empty());
  ::unlink((file + "-journal").c_str());
  const std::vector<std::uint8_t> inFlight = ReadAll(file);
  auto writer = storagetest::OpenDb(file, {}, nullptr, true);
  ASSERT_TRUE(writer->LockDBHeader());
  WriteAll(file + "-journal", journal);
  EXPECT_EQ(CodeOf([&] { storagetest::OpenDb(file, {}, nullptr, true); }), 20230);
  EXPECT_EQ(ReadAll(file), inFlight) << "the live writer's change set was rolled back";
  writer->UnlockDBHeader();
  writer.reset();
  { storagetest::OpenDb(file); }
  EXPECT_EQ(ReadAll(file), bytes);
}

}  // namespace
