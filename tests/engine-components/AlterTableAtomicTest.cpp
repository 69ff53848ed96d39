// ALTER TABLE (ADD, DROP, MODIFY: the table's restructure) as one change of the file: a process
// killed at any moment of it leaves the old table or the new one, each with all its rows, and a
// sound file; another process that reads or writes the table meanwhile sees all of the old table,
// all of the new one, or the lock's error, never a part. nrd-check names a table left by a
// restructure that never finished (a file written before the change was one change set).
// The moments are the file operations of the ALTER itself: a file layer in the child counts the
// operations that change a file and, at the chosen one, kills the process or holds it there.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "ComponentsFixture.h"
#include "FileSound.h"
#include "ToolRun.h"
#include "engine/components/NRDQuery.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "platform/NativeFile.h"
#include "tests/support/ForkedChildren.h"

using namespace nrd;

namespace {

// The real file system, with every operation that changes a file (create, write, size change,
// remove) counted; before operation number `at` (counted from the first after `Start`), `hook`
// runs. Flushes return at once: a killed process loses nothing the system has been given, so they
// decide nothing here, and syncing every commit would only make the children slow.
class StepFileSystem : public platform::FileSystem {
 public:
  std::int64_t used = 0;
  std::int64_t at = -1;  // -1: no hook
  std::function<void()> hook;

  void Start(std::int64_t step, std::function<void()> h) {
    at = used + step;
    hook = std::move(h);
  }
  void Step() {
    if (at >= 0 && used == at && hook) hook();
    ++used;
  }

  class File : public platform::NativeFile {
   public:
    File(StepFileSystem& fs, std::unique_ptr<platform::NativeFile> inner) : fs_(fs), inner_(std::move(inner)) {}
    bool Read(void* b, std::int64_t c, std::int64_t p) override { return inner_->Read(b, c, p); }
    bool IsHole(std::int64_t p, std::int64_t c) override { return inner_->IsHole(p, c); }
    std::int64_t HoleEnd(std::int64_t p) override { return inner_->HoleEnd(p); }
    bool Write(const void* b, std::int64_t c, std::int64_t p) override {
      fs_.Step();
      return inner_->Write(b, c, p);
    }
    bool GetSize(std::int64_t& s) override { return inner_->GetSize(s); }
    bool SetSize(std::int64_t s) override {
      fs_.Step();
      return inner_->SetSize(s);
    }
    bool Flush() override { return true; }
    bool LockRegion(std::int64_t o, std::int64_t c) override { return inner_->LockRegion(o, c); }
    bool UnlockRegion(std::int64_t o, std::int64_t c) override { return inner_->UnlockRegion(o, c); }
    bool IsRegionLocked(std::int64_t o, std::int64_t c) override { return inner_->IsRegionLocked(o, c); }
    bool IsOtherOpenerPresent() override { return inner_->IsOtherOpenerPresent(); }
    bool IsHandleValid() override { return inner_->IsHandleValid(); }
    bool Reopen() override { return inner_->Reopen(); }
    bool Close() override { return inner_->Close(); }
    int LastError() const override { return inner_->LastError(); }
    bool IsWritable() const override { return inner_->IsWritable(); }
    bool HasSharedLocksOnly() const override { return inner_->HasSharedLocksOnly(); }
    const std::string& Path() const override { return inner_->Path(); }

   private:
    StepFileSystem& fs_;
    std::unique_ptr<platform::NativeFile> inner_;
  };

  std::unique_ptr<platform::NativeFile> Open(const std::string& path, platform::FileAccess access,
                                             platform::FileShare share, platform::FileDisposition disposition,
                                             int& error) override {
    if (disposition == platform::FileDisposition::CreateAlways) Step();
    auto inner = platform::FileSystem::Native().Open(path, access, share, disposition, error);
    if (!inner) return nullptr;
    return std::make_unique<File>(*this, std::move(inner));
  }
  bool Exists(const std::string& path) override { return platform::FileSystem::Native().Exists(path); }
  bool Remove(const std::string& path, int& error) override {
    Step();
    return platform::FileSystem::Native().Remove(path, error);
  }
  bool IsReadOnlyFile(const std::string& path) override { return platform::FileSystem::Native().IsReadOnlyFile(path); }
  bool SyncDirectoryOf(const std::string&) override { return true; }
  bool Rename(const std::string& from, const std::string& to, int& error) override {
    Step();
    return platform::FileSystem::Native().Rename(from, to, error);
  }
};

// Database files opened from now on go through `fs` (nullptr: the real file system) and wait for a
// lock of another process `lockTries` times 1 ms (0: the engine's own waits). `made`, when given,
// is told of the last file data made.
class DiskMaker {
 public:
  DiskMaker(platform::FileSystem* fs, int lockTries, TNRDDiskDatabaseData** made = nullptr) {
    RegisterDiskDatabaseMaker([fs, lockTries, made](TNRDLocalSession& session) {
      auto* disk = new TNRDDiskDatabaseData(fs);
      if (made != nullptr) *made = disk;
      disk->FPassword = session.FPassword;
      disk->FPageSize = session.FPageSize;
      disk->FPageCountInExtent = session.FPageCountInExtent;
      if (lockTries > 0) {
        disk->FLockTryCount = lockTries;
        disk->FLockDelayMS = 1;
      }
      return disk;
    });
  }
  ~DiskMaker() { RegisterDiskDatabaseMaker(nullptr); }
  DiskMaker(const DiskMaker&) = delete;
  DiskMaker& operator=(const DiskMaker&) = delete;
};

std::vector<std::uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void PutBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// "rows N", or "E<code>" with the code of the failure; a statement's error that wraps a lock error
// (the table could not be opened for it) is "lock".
std::string Exec(const std::string& database, const std::string& sql) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName(database);
  q.SetParamCheck(false);
  try {
    q.SetSQL(sql);
    q.ExecSQL();
    return "rows " + std::to_string(q.RowsAffected());
  } catch (const ENRDException& e) {
    const std::string m = e.what();
    for (std::size_t at = m.find("Native error:"); at != std::string::npos; at = m.find("Native error:", at + 1)) {
      if (IsLockConflict(std::atoi(m.c_str() + at + 13))) return "lock";
    }
    return "E" + std::to_string(e.NativeError);
  } catch (const std::exception& e) {
    return std::string("E? ") + e.what();
  }
}

// The single value of a one-row, one-column SELECT as text, or what Exec would say of its failure.
std::string Single(const std::string& database, const std::string& sql) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName(database);
  q.SetParamCheck(false);
  try {
    q.SetSQL(sql);
    q.Open();
    const std::string v = q.Fields(0).AsString();
    q.Close();
    return v;
  } catch (const ENRDException& e) {
    const std::string m = e.what();
    for (std::size_t at = m.find("Native error:"); at != std::string::npos; at = m.find("Native error:", at + 1)) {
      if (IsLockConflict(std::atoi(m.c_str() + at + 13))) return "lock";
    }
    return "E" + std::to_string(e.NativeError);
  }
}

constexpr int kRows = 120;

class AlterTableAtomic : public ComponentsTest {
 protected:
  // Table T: id (primary key), w (0..4, indexed), name, note; kRows rows.
  void MakeTable() {
    TNRDDatabase& db = Database("Family", file_);
    db.Open();
    ASSERT_EQ(Exec("Family", "CREATE TABLE T (id INTEGER NOT NULL, w INTEGER, name VARCHAR(20), note VARCHAR(30), "
                             "PRIMARY KEY (id))"),
              "rows 0");
    ASSERT_EQ(Exec("Family", "CREATE INDEX byW ON T (w)"), "rows 0");
    db.StartTransaction();
    for (int i = 1; i <= kRows; ++i) {
      const std::string r = Exec("Family", "INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(i % 5) +
                                               ", 'name " + std::to_string(i) + "', 'note " + std::to_string(i * 7) + "')");
      ASSERT_EQ(r, "rows 1");
    }
    db.Commit(true);
    dbs_.clear();
  }
  // The tables of the file, its table T's columns and its rows ("a|b|c" in key order), each on a line.
  std::string Content(const std::string& file) {
    auto db = std::make_unique<TNRDDatabase>(nullptr);
    db->SetDatabaseName("Look");
    db->SetDatabaseFileName(file);
    db->SetSilentMode(true);
    db->Open();
    std::vector<std::string> tables;
    db->GetTablesList(tables);
    std::string out = "tables:";
    for (const std::string& t : tables) out += " " + t;
    out += "\n";
    if (std::find(tables.begin(), tables.end(), "T") != tables.end()) {
      auto t = Table("Look", "T");
      t->Open();
      out += "columns:";
      for (std::int32_t i = 0; i < t->FieldCount(); ++i) {
        out += " " + t->Fields(i).FieldName();
        if (t->Fields(i).DataType() == ftString) out += "(" + std::to_string(t->Fields(i).Size()) + ")";
      }
      out += "\n";
      t->SetIndexName("C_PK$id");
      for (t->First(); !t->Eof(); t->Next()) {
        for (std::int32_t i = 0; i < t->FieldCount(); ++i) out += (i ? "|" : "") + t->Fields(i).AsString();
        out += "\n";
      }
      t->Close();
    }
    db->Close();
    return out;
  }
};

struct AlterCase {
  const char* what;
  const char* sql;
};

const AlterCase kAlters[] = {
    {"MODIFY", "ALTER TABLE T MODIFY (name VARCHAR(40))"},
    {"ADD", "ALTER TABLE T ADD (extra INTEGER)"},
    {"DROP", "ALTER TABLE T DROP COLUMN note"},
};

}  // namespace

// Each ALTER, killed before each of a spread of its file operations (the first, the last and five
// between; single-user and multi-user in turn; twice in a row in one round, where the second
// process first meets what the first left): the next opener finds table T alone, with the old
// structure and every old row or the new structure and every row, and the file checks sound.
class AlterTableKilled : public AlterTableAtomic, public ::testing::WithParamInterface<AlterCase> {};

INSTANTIATE_TEST_SUITE_P(Alters, AlterTableKilled, ::testing::ValuesIn(kAlters),
                         [](const ::testing::TestParamInfo<AlterCase>& info) { return std::string(info.param.what); });

TEST_P(AlterTableKilled, AtAnyMomentLeavesTheOldTableOrTheNew) {
  MakeTable();
  const std::vector<std::uint8_t> original = Bytes(file_);
  const std::string before = Content(file_);
  const AlterCase& c = GetParam();
  // The ALTER whole, with its file operations counted, here: single-user and multi-user.
  std::string after;
  std::int64_t steps[2] = {0, 0};
  for (const bool multiUser : {false, true}) {
    PutBytes(file_, original);
    StepFileSystem fs;
    DiskMaker maker(&fs, 0);
    TNRDDatabase& db = Database("Alter", file_, false);
    db.SetMultiUser(multiUser);
    db.Open();
    const std::int64_t start = fs.used;
    ASSERT_EQ(Exec("Alter", c.sql), "rows 0");
    steps[multiUser] = fs.used - start;
    dbs_.clear();
    after = Content(file_);
    ASSERT_NE(after, before);
    ASSERT_GT(steps[multiUser], 20);
  }
  int unfinished = 0;  // kills that left a change for the next opener to undo
  for (int i = 0; i <= 6; ++i) {
    const bool multiUser = i % 2 == 1;
    const std::int64_t k = i == 6 ? steps[multiUser] - 1 : steps[multiUser] * i / 6;
    SCOPED_TRACE(std::string(multiUser ? "multi-user" : "single-user") + ", killed before file operation " +
                 std::to_string(k) + " of " + std::to_string(steps[multiUser]));
    PutBytes(file_, original);
    std::filesystem::remove(file_ + "-journal");
    const int kills = i == 3 ? 2 : 1;
    for (int n = 0; n < kills; ++n) {
      const std::int64_t step = n == 0 ? k : steps[multiUser] / 2;
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int code = 0;
        {
          StepFileSystem fs;
          DiskMaker maker(&fs, 0);
          const auto child = ChildProcessDatabase("Child", file_);
          child->SetMultiUser(multiUser);
          try {
            child->Open();
            fs.Start(step, [] { ::kill(::getpid(), SIGKILL); });
            code = Exec("Child", c.sql) == "rows 0" ? 4 : 5;
          } catch (...) {
            code = 6;
          }
        }
        ::_exit(code);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << "the ALTER was not killed: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    if (std::filesystem::exists(file_ + "-journal")) ++unfinished;
    const std::string now = Content(file_);
    EXPECT_TRUE(now == before || now == after) << now;
    EXPECT_TRUE(FileSound(file_, ""));
  }
  EXPECT_GE(unfinished, 5) << "the kills came before or after the change rather than inside it";
  // The tool agrees on the last file.
  const ToolRun check = RunTool(NRD_CHECK_PATH, "'" + file_ + "'");
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out.substr(check.out.size() - 3), "ok\n") << check.out;
}

// The journal an ALTER killed in the middle of its change leaves, damaged: cut to each of a spread
// of lengths, or with one byte changed at each of a spread of offsets. Each time the next opener
// either refuses the file with the journal's error and keeps the journal as it found it, applying
// nothing of it, or rolls the ALTER back whole (a change past the part the journal vouches for);
// never a half-changed file, a table renamed for the change beside one that cannot be read.
// nrd-check says the same of the refused file and ends with 2, not with a verdict on the file.
TEST_F(AlterTableAtomic, ADamagedJournalOfAKilledAlterIsRefusedOrRolledBackWhole) {
  MakeTable();
  const std::vector<std::uint8_t> original = Bytes(file_);
  const std::string before = Content(file_);
  const std::string journalPath = file_ + "-journal";
  std::int64_t steps = 0;
  {
    StepFileSystem fs;
    DiskMaker maker(&fs, 0);
    Database("Alter", file_, false).Open();
    const std::int64_t start = fs.used;
    ASSERT_EQ(Exec("Alter", kAlters[0].sql), "rows 0");
    steps = fs.used - start;
    dbs_.clear();
  }
  // Killed late in the change: the file holds much of the new table, the journal many records.
  std::vector<std::uint8_t> killed, journal;
  for (int eighth = 7; eighth >= 3 && journal.empty(); --eighth) {
    PutBytes(file_, original);
    std::filesystem::remove(journalPath);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      {
        StepFileSystem fs;
        DiskMaker maker(&fs, 0);
        const auto child = ChildProcessDatabase("Child", file_);
        try {
          child->Open();
          fs.Start(steps * eighth / 8, [] { ::kill(::getpid(), SIGKILL); });
          Exec("Child", kAlters[0].sql);
        } catch (...) {
        }
      }
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    if (std::filesystem::exists(journalPath) && Bytes(file_) != original) {
      killed = Bytes(file_);
      journal = Bytes(journalPath);
    }
  }
  ASSERT_FALSE(journal.empty()) << "no kill left a journal beside a changed file";
  std::set<std::size_t> points;
  for (std::size_t i = 0; i < 72 && i < journal.size(); i += 3) points.insert(i);
  for (int k = 1; k < 20; ++k) points.insert(journal.size() * static_cast<std::size_t>(k) / 20);
  points.insert(journal.size() - 1);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> damaged;
  for (const std::size_t n : points)
    damaged.emplace_back("cut to " + std::to_string(n) + " bytes",
                         std::vector<std::uint8_t>(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(n)));
  for (const std::size_t at : points) {
    std::vector<std::uint8_t> j = journal;
    j[at] ^= 0x5A;
    damaged.emplace_back("byte " + std::to_string(at) + " changed", std::move(j));
  }
  int refused = 0;
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    PutBytes(file_, killed);
    PutBytes(journalPath, bytes);
    std::string now, error;
    try {
      now = Content(file_);
    } catch (const std::exception& e) {
      error = e.what();
    }
    dbs_.clear();
    if (!error.empty()) {
      ++refused;
      EXPECT_NE(error.find("is damaged: nothing of it was applied, and the journal is kept"), std::string::npos) << error;
      EXPECT_TRUE(Bytes(journalPath) == bytes) << "the journal was not kept as found";
      EXPECT_TRUE(Bytes(file_) == killed) << "part of a damaged journal was applied";
    } else {
      EXPECT_EQ(now, before);
      EXPECT_FALSE(std::filesystem::exists(journalPath));
      EXPECT_TRUE(FileSound(file_, ""));
    }
  }
  // Every cut short of the end takes records the file needs, and so does a change in a record.
  EXPECT_GE(refused, static_cast<int>(damaged.size()) / 2);
  // The tool on a refused file: the journal's error, code 2, no verdict on the file.
  PutBytes(file_, killed);
  PutBytes(journalPath, damaged.front().second);
  const ToolRun check = RunTool(NRD_CHECK_PATH, "'" + file_ + "'");
  EXPECT_EQ(check.code, 2) << check.out;
  EXPECT_NE(check.out.find("is damaged: nothing of it was applied, and the journal is kept"), std::string::npos)
      << check.out;
  EXPECT_EQ(check.out.find("damaged\n"), std::string::npos) << check.out;
  // The journal whole again: the ALTER is rolled back.
  PutBytes(journalPath, journal);
  EXPECT_EQ(Content(file_), before);
  EXPECT_FALSE(std::filesystem::exists(journalPath));
  EXPECT_TRUE(FileSound(file_, ""));
}

// A second process beside an ALTER TABLE .. MODIFY (the table's restructure, held between two
// records of its copy at a quarter, half and three quarters of it; statements run silent, so the
// hold is the restructure's progress event, in a child that runs the restructure the statement
// runs): its SELECT COUNT, UPDATE and DELETE of the table either do their whole work or are
// refused with a lock error, and one refused changes nothing. Once the ALTER is done, the same
// statements see the new table whole.
TEST_F(AlterTableAtomic, AnotherProcessSeesTheWholeTableOrWaits) {
  MakeTable();
  const std::vector<std::uint8_t> original = Bytes(file_);
  const int w3 = kRows / 5, w2 = kRows / 5;
  for (const int percent : {25, 50, 75}) {
    SCOPED_TRACE("the ALTER held at " + std::to_string(percent) + " % of its copy");
    PutBytes(file_, original);
    int held[2], go[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(held[0]);
      ::close(go[1]);
      int code = 0;
      {
        const auto child = ChildProcessDatabase("Child", file_);
        child->SetMultiUser(true);
        try {
          child->Open();
          TNRDTable t(nullptr);
          t.SetDatabaseName("Child");
          t.SetTableName("T");
          t.Open();  // loads the definitions into the restructure definitions, as the ALTER does
          t.Close();
          t.RestructureFieldDefs().Find("name")->FSize = 40;
          // The ALTER holds the file's header from its start to its end, and an opening waits
          // for that: it starts once the other process has the file open.
          char opened = 0;
          if (::read(go[0], &opened, 1) != 1) ::_exit(9);
          bool done = false;
          t.OnRestructureProgress = [&](TComponent&, std::int32_t p, bool&) {
            if (p < percent || done) return;
            done = true;
            char b = 'h';
            if (::write(held[1], &b, 1) != 1 || ::read(go[0], &b, 1) != 1) ::_exit(7);
          };
          std::string log;
          code = t.RestructureTable(log) ? 0 : 5;
          if (!done) code = 8;
          if (code != 0) std::fprintf(stderr, "restructure: %d %s\n", code, log.c_str());
        } catch (const std::exception& e) {
          std::fprintf(stderr, "restructure: %s\n", e.what());
          code = 6;
        }
      }
      ::_exit(code);
    }
    ::close(held[1]);
    ::close(go[0]);
    {
      // This process opens the file with the engine's own wait (the child's opening may hold the
      // file's header a moment meanwhile), and the ALTER begins after that. Once open, it waits
      // for a lock of the other only a few milliseconds: a refusal comes at once.
      TNRDDiskDatabaseData* disk = nullptr;
      DiskMaker maker(nullptr, 0, &disk);
      TNRDDatabase& db = Database("Other", file_, false);
      db.SetMultiUser(true);
      db.Open();
      ASSERT_NE(disk, nullptr);
      ASSERT_NE(disk->DiskPageManager(), nullptr);
      disk->FLockTryCount = 5;
      disk->FLockDelayMS = 1;
      disk->DiskPageManager()->SetLockRetry(5, 1);
      char b = 'o';
      ASSERT_EQ(::write(go[1], &b, 1), 1);
      ASSERT_EQ(forkedchildren::Read(held[0], &b, 1), 1) << "the ALTER never came to the moment";
      const std::string count = Single("Other", "SELECT COUNT(*) FROM T");
      const std::string update = Exec("Other", "UPDATE T SET note = 'changed' WHERE w = 3");
      const std::string del = Exec("Other", "DELETE FROM T WHERE w = 2");
      EXPECT_TRUE(count == std::to_string(kRows) || count == "lock") << count;
      EXPECT_TRUE(update == "rows " + std::to_string(w3) || update == "lock") << update;
      EXPECT_TRUE(del == "rows " + std::to_string(w2) || del == "lock") << del;
      b = 'g';
      ASSERT_EQ(::write(go[1], &b, 1), 1);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ::close(held[0]);
      ::close(go[1]);
      ASSERT_TRUE(WIFEXITED(status)) << "the ALTER died";
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the ALTER failed";
      // Whatever was refused left no trace; whatever ran, ran on every row.
      const int left = kRows - (del == "lock" ? 0 : w2);
      EXPECT_EQ(Single("Other", "SELECT COUNT(*) FROM T"), std::to_string(left));
      EXPECT_EQ(Single("Other", "SELECT COUNT(*) FROM T WHERE note = 'changed'"),
                update == "lock" ? "0" : std::to_string(w3));
      EXPECT_EQ(Exec("Other", "UPDATE T SET note = 'later' WHERE w = 4"), "rows " + std::to_string(kRows / 5));
      EXPECT_EQ(Exec("Other", "DELETE FROM T WHERE w = 1"), "rows " + std::to_string(kRows / 5));
      EXPECT_EQ(Single("Other", "SELECT COUNT(*) FROM T"), std::to_string(left - kRows / 5));
      dbs_.clear();
    }
    EXPECT_TRUE(FileSound(file_, ""));
    const std::string now = Content(file_);
    EXPECT_NE(now.find("columns: id w name(40) note(30)\n"), std::string::npos) << now;
  }
}

// A file with a table left by a restructure that never finished (its rows in the renamed table, a
// few in the table of its name), as a program before the change set wrote it on a kill: nrd-check
// names it and does not say ok. A table of a name that only looks alike is no such leftover.
TEST_F(AlterTableAtomic, NrdCheckNamesALeftoverOfAnUnfinishedAlter) {
  MakeTable();
  Database("Family", file_, false).Open();
  const std::string leftover = RestructureTemporaryName("T");
  std::string own;
  ASSERT_TRUE(IsRestructureTemporaryName(leftover, &own));
  EXPECT_EQ(own, "T");
  for (const char* name : {"OLD_T", "OLD_T_{1234}", "OLD_T_{0123456789AB-CDEF-0123-4567-89ABCDEF0123}", "OLDT_{01234567-89AB-CDEF-0123-456789ABCDEF}"})
    EXPECT_FALSE(IsRestructureTemporaryName(name)) << name;
  ASSERT_EQ(Exec("Family", "CREATE TABLE \"OLD_T_{1234}\" (a INTEGER)"), "rows 0");
  const ToolRun clean = RunTool(NRD_CHECK_PATH, "'" + file_ + "'");
  EXPECT_EQ(clean.code, 0) << clean.out;
  auto t = Table("Family", "T");
  t->RenameTable(leftover);
  ASSERT_EQ(Exec("Family", "CREATE TABLE T (id INTEGER NOT NULL, w INTEGER, name VARCHAR(40), note VARCHAR(30), "
                           "PRIMARY KEY (id))"),
            "rows 0");
  ASSERT_EQ(Exec("Family", "INSERT INTO T SELECT * FROM \"" + leftover + "\" WHERE id <= 36"), "rows 36");
  dbs_.clear();
  const ToolRun check = RunTool(NRD_CHECK_PATH, "'" + file_ + "'");
  EXPECT_EQ(check.code, 1) << check.out;
  EXPECT_NE(check.out.find("unfinished change: table " + leftover + " is table T as it was before"), std::string::npos)
      << check.out;
  EXPECT_EQ(check.out.substr(check.out.size() - 8), "damaged\n") << check.out;
}

// Inside a transaction of its session the restructure is refused before its first step (the steps
// commit as they go, which a transaction's rollback could not take back): the table stays as it was.
TEST_F(AlterTableAtomic, AnAlterInATransactionIsRefusedBeforeItsFirstStep) {
  MakeTable();
  TNRDDatabase& db = Database("Family", file_, false);
  db.Open();
  const std::string before = Content(file_);
  db.StartTransaction();
  TNRDQuery q(nullptr);
  q.SetDatabaseName("Family");
  q.SetSQL(kAlters[1].sql);
  std::string message;
  try {
    q.ExecSQL();
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("Cannot perform 'RestructureTable' operation on a database in transaction"), std::string::npos)
      << message;
  db.Rollback();
  dbs_.clear();
  EXPECT_EQ(Content(file_), before);
}
