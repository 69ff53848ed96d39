// The waits of a writer and of an opener beside connections that read the file while that writer has
// it (single-user openers that found it writing). Every process is a forked child with an engine of
// its own; a reader's statement is held long by the page seam, which stops it at a page until the test
// lets it go, and a writer tells through the wait seam that it waits for readers: nothing here waits
// on a margin of time. The writers' and openers' lock wait is shortened to about a second where it is
// meant to run out.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/components/NRDSession.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/file/NRDFileReadLocks.h"
#include "engine/storage/file/NRDLockBytes.h"
#include "tests/engine-sql/SqlStatementsFixture.h"
#include "tests/support/ForkedChildren.h"

namespace {

using namespace nrd;

using forkedchildren::Child;
using forkedchildren::End;
using forkedchildren::Hear;
using forkedchildren::Line;
using forkedchildren::Next;
using forkedchildren::Say;
using forkedchildren::SayLine;
using forkedchildren::Tell;

// The next line a child tells, passing over the single letters before it (a writer's 'w').
std::string NextLine(const Child& c) {
  for (char letter = Next(c);; letter = Next(c)) {
    if (letter == 0) return "(gone)";
    if (letter == '=') return Line(c);
  }
}

// Whether process `pid` holds a lock of `byte` of `file`, as the kernel lists the locks of the
// process's open files (/proc/<pid>/fdinfo): what it holds in fact, whatever it tells.
bool HoldsLock(pid_t pid, const std::string& file, std::int64_t byte) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    ADD_FAILURE() << "no file " << file;
    return false;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", error)) {
    std::ifstream in(entry.path());
    for (std::string row; std::getline(in, row);) {
      // "lock:\t1: OFDLCK ADVISORY  READ -1 fe:00:10953493 4611686018427387902 4611686018427387902"
      if (row.rfind("lock:", 0) != 0) continue;
      std::istringstream words(row.substr(5));
      std::string id, kind, mode, type, owner, device, from, to;
      words >> id >> kind;
      if (kind == "->") continue;  // a request that waits, not a lock held
      words >> mode >> type >> owner >> device >> from >> to;
      const std::string inode = device.substr(device.rfind(':') + 1);
      if (inode != std::to_string(st.st_ino) || from.empty()) continue;
      if (byte >= std::stoll(from) && (to == "EOF" || byte <= std::stoll(to))) return true;
    }
  }
  if (error) ADD_FAILURE() << "the locks of process " << pid << " cannot be read: " << error.message();
  return false;
}

// Database files opened from now on in this process wait for another process's locks `tries` times
// `delayMS` apart.
void LockWait(int tries, int delayMS) {
  RegisterDiskDatabaseMaker([tries, delayMS](TNRDLocalSession& session) {
    auto* disk = new TNRDDiskDatabaseData();
    disk->FPassword = session.FPassword;
    disk->FPageSize = session.FPageSize;
    disk->FPageCountInExtent = session.FPageCountInExtent;
    disk->FLockTryCount = tries;
    disk->FLockDelayMS = delayMS;
    return disk;
  });
}

// About a second; the long wait: about twenty seconds, past which a sound program never waits here.
constexpr int kShortTries = 40, kShortDelay = 25;
constexpr int kLongTries = 4000, kLongDelay = 5;

std::string BlobValue(char fill) { return std::string(5000, fill) + std::string(40000, 'b') + std::string(5000, fill); }

class SqlWaitsBesideReaders : public SqlStatements {
 protected:
  void SetUp() override { SqlStatements::SetUp(); }

 public:
  // A fresh file: t holds one row (0), b one BLOB value; this process keeps no lock of it.
  void Fresh() {
    SetUpDatabaseAgain();
    ASSERT_EQ(Exec("CREATE TABLE t (i INTEGER)"), "rows 0");
    ASSERT_EQ(Exec("INSERT INTO t VALUES (0)"), "rows 1");
    ASSERT_EQ(Exec("CREATE TABLE b (id INTEGER, v BLOB)"), "rows 0");
    TNRDTable blobs(nullptr);
    blobs.SetDatabaseName("Family");
    blobs.SetTableName("b");
    blobs.Open();
    blobs.Append();
    blobs.FieldByName("id").SetAsInteger(1);
    blobs.FieldByName("v").SetAsString(BlobValue('o'));
    blobs.Post();
    blobs.Close();
    // The children open the file afresh; this process keeps no lock of it.
    db_->Close();
  }

  // Runs a statement: "rows N", the first column of a SELECT's first row, or "E<code>".
  static std::string Run(const std::string& database, const std::string& sql) {
    TNRDQuery q(nullptr);
    q.SetDatabaseName(database);
    q.SetParamCheck(false);
    try {
      q.SetSQL(sql);
      if (sql.rfind("SELECT", 0) != 0) {
        q.ExecSQL();
        return "rows " + std::to_string(q.RowsAffected());
      }
      q.Open();
      const std::string value = FieldText(q.Fields(0));
      q.Close();
      return value;
    } catch (const std::exception& e) {
      return CodeOf(e);
    }
  }

  std::unique_ptr<TNRDDatabase> OpenAs(const std::string& name) {
    auto db = std::make_unique<TNRDDatabase>(nullptr);
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(file_);
    db->SetSilentMode(true);
    db->Open();
    return db;
  }

  // The writer: the file's single user. Commands: 'u' adds 1 to t.i, 'b' replaces the BLOB value;
  // each answers "=<result> waits <n>" (n: how many times it waited for readers), and says 'w' at
  // once when it starts to wait.
  void StartWriter(Child& c, int tries, int delayMS) {
    forkedchildren::Start(c, [this, tries, delayMS] {
      EngineShutdown();
      EngineStartup();
      LockWait(tries, delayMS);
      auto db = OpenAs("Writer");
      int waits = 0;
      TNRDFileReadLocks::SetWriterWaitObserver([&] {
        ++waits;
        Say('w');
      });
      Say('r');
      for (char cmd = Hear(); cmd != 0 && cmd != 'q'; cmd = Hear()) {
        waits = 0;
        const std::string sql = cmd == 'u' ? "UPDATE t SET i = i + 1" : "UPDATE b SET v = '" + BlobValue('n') + "'";
        const std::string result = Run("Writer", sql);
        SayLine("=" + result + " waits " + std::to_string(waits));
      }
      db->Close();
    });
    ASSERT_EQ(Next(c), 'r') << "the writer did not open the file";
  }

  // A reader beside the writer. Commands: 's' reads t.i in a statement held at its first record
  // page, 't' as 's' but stopping in each round in which the statement gives a waiting writer the
  // turn, 'n' reads it without a hold, 'b' reads the BLOB value through a table held at its second
  // BLOB page. A hold says 'h' and lasts until the test sends a byte; a read that finds a writer
  // waiting and gives it the turn says 'W' (in each round of its wait), and with 't' goes on only
  // when the test sends 'c'. Answers "=<value>".
  void StartReader(Child& c) {
    forkedchildren::Start(c, [this] {
      EngineShutdown();
      EngineStartup();
      LockWait(kLongTries, kLongDelay);
      auto db = OpenAs("Reader");
      std::uint16_t holdAt = 0;
      int skip = 0;
      bool stopAtTurn = false;
      TNRDFileReadLocks::SetReadGivesWayObserver([&] {
        Say('W');
        if (stopAtTurn && Hear() != 'c') _exit(4);
      });
      TNRDDiskPageManager::SetPageTakenObserver([&](std::int32_t, std::uint16_t pageType) {
        if (holdAt == 0 || pageType != holdAt || skip-- > 0) return;
        holdAt = 0;
        Say('h');
        Hear();
      });
      Say('r');
      for (char cmd = Hear(); cmd != 0 && cmd != 'q'; cmd = Hear()) {
        if (cmd == 'b') {
          TNRDTable blobs(nullptr);
          blobs.SetDatabaseName("Reader");
          blobs.SetTableName("b");
          blobs.Open();
          blobs.First();
          holdAt = ptTableBlob;
          skip = 1;
          const std::string v = blobs.FieldByName("v").AsString();
          holdAt = 0;
          blobs.Close();
          SayLine("=" + std::string(v == BlobValue('o') ? "old" : v == BlobValue('n') ? "new" : "mixed"));
          continue;
        }
        // The table's first record page is taken when the statement opens the table, and again when
        // it reads its rows, under the statement's read: the hold is at the second.
        holdAt = cmd == 's' || cmd == 't' ? ptTableRecord : 0;
        skip = 1;
        stopAtTurn = cmd == 't';
        const std::string v = Run("Reader", "SELECT MAX(i) FROM t");
        holdAt = 0;
        stopAtTurn = false;
        SayLine("=" + v);
      }
      db->Close();
    });
    ASSERT_EQ(Next(c), 'r') << "the reader did not open the file";
  }

  // Whether the child holds the readers' lock (shared by every read beside a writer) in fact.
  bool HoldsReadersLock(const Child& c) const { return HoldsLock(c.pid, file_, lockbytes::kReadersByte); }
};

TEST_F(SqlWaitsBesideReaders, AWriterWaitsOnceAndFirstAndAnOpenerNever) {
  struct Case {
    const char* name;
    std::function<void(SqlWaitsBesideReaders&)> run;
  };
  const std::vector<Case> cases = {
      {"a long statement holds an autocommit UPDATE for the lock wait once, not once per run of its batch",
       [](SqlWaitsBesideReaders& f) {
         Child writer, reader;
         f.StartWriter(writer, kShortTries, kShortDelay);
         f.StartReader(reader);
         Tell(reader, 's');
         ASSERT_EQ(Next(reader), 'h');
         Tell(writer, 'u');
         const std::string result = NextLine(writer);
         EXPECT_EQ(result.substr(0, 6), "E20213") << result;
         EXPECT_EQ(result.substr(result.find(" waits ") + 7), "1") << result;
         Tell(reader, 'g');
         EXPECT_EQ(NextLine(reader), "0");
         // Once the statement has ended the writer goes through, and the next statement sees it.
         Tell(writer, 'u');
         EXPECT_EQ(NextLine(writer), "rows 1 waits 0");
         Tell(reader, 'n');
         EXPECT_EQ(NextLine(reader), "1");
       }},
      {"a writer that waits goes before a statement that starts meanwhile (two readers back to back)",
       [](SqlWaitsBesideReaders& f) {
         Child writer, first, second;
         f.StartWriter(writer, kLongTries, kLongDelay);
         f.StartReader(first);
         f.StartReader(second);
         Tell(first, 's');
         ASSERT_EQ(Next(first), 'h');
         Tell(writer, 'u');
         ASSERT_EQ(Next(writer), 'w') << "the writer did not wait for the statement";
         // The second reader's statement starts while the writer waits for the first one's. It
         // stops in each round in which it gives the writer the turn, and what it holds then is
         // read from the kernel's list of its locks, not taken from its word. Let on after each,
         // it must come back to the turn, round after round, as long as the writer waits: had it
         // gone in instead, it would stop at its hold ('h') with the readers' lock, and the writer
         // would wait for it as well.
         Tell(second, 't');
         for (int round = 1; round <= 20; ++round) {
           SCOPED_TRACE("round " + std::to_string(round));
           ASSERT_EQ(Next(second), 'W') << "the statement that started later went in while the writer waits";
           EXPECT_FALSE(f.HoldsReadersLock(second)) << "the statement that started later holds the readers' lock";
           ASSERT_TRUE(f.HoldsReadersLock(first)) << "the held statement's read lock is not where it is looked for";
           Tell(second, 'c');
         }
         Tell(first, 'g');
         EXPECT_EQ(NextLine(first), "0");
         EXPECT_EQ(NextLine(writer), "rows 1 waits 1") << "the statement that started later went before the writer";
         // Let on, the second gives way while the writer still has its turn, then goes in.
         char said = 0;
         while ((said = Next(second)) == 'W') Tell(second, 'c');
         EXPECT_EQ(said, 'h');
         Tell(second, 'g');
         EXPECT_EQ(NextLine(second), "1") << "the statement that started later went before the writer";
       }},
      {"a reader killed inside its statement lets the writer that waits for it through",
       [](SqlWaitsBesideReaders& f) {
         Child writer, reader, next;
         f.StartWriter(writer, kLongTries, kLongDelay);
         f.StartReader(reader);
         Tell(reader, 's');
         ASSERT_EQ(Next(reader), 'h');
         Tell(writer, 'u');
         ASSERT_EQ(Next(writer), 'w') << "the writer did not wait for the statement";
         End(reader, true);
         EXPECT_EQ(NextLine(writer), "rows 1 waits 1");
         f.StartReader(next);
         Tell(next, 'n');
         EXPECT_EQ(NextLine(next), "1");
       }},
      {"a writer killed while it waits with its mark keeps no statement and no writer waiting",
       [](SqlWaitsBesideReaders& f) {
         Child writer, reader, second, next;
         f.StartWriter(writer, kLongTries, kLongDelay);
         f.StartReader(reader);
         f.StartReader(second);
         Tell(reader, 's');
         ASSERT_EQ(Next(reader), 'h');
         Tell(writer, 'u');
         ASSERT_EQ(Next(writer), 'w') << "the writer did not wait for the statement";
         End(writer, true);
         Tell(second, 'n');
         EXPECT_EQ(NextLine(second), "0");
         Tell(reader, 'g');
         EXPECT_EQ(NextLine(reader), "0");
         f.StartWriter(next, kLongTries, kLongDelay);
         Tell(next, 'u');
         EXPECT_EQ(NextLine(next), "rows 1 waits 0");
         Tell(reader, 'n');
         EXPECT_EQ(NextLine(reader), "1");
       }},
      {"an opener opens the file and a table beside a long statement",
       [](SqlWaitsBesideReaders& f) {
         Child writer, reader, opener;
         f.StartWriter(writer, kLongTries, kLongDelay);
         f.StartReader(reader);
         Tell(reader, 's');
         ASSERT_EQ(Next(reader), 'h');
         forkedchildren::Start(opener, [&f] {
           EngineShutdown();
           EngineStartup();
           LockWait(kShortTries, kShortDelay);
           std::string said;
           try {
             auto db = f.OpenAs("Opener");
             TNRDTable t(nullptr);
             t.SetDatabaseName("Opener");
             t.SetTableName("t");
             t.Open();
             said = "opened " + std::to_string(t.RecordCount());
             t.Close();
             db->Close();
           } catch (const std::exception& e) {
             said = CodeOf(e);
           }
           SayLine("=" + said);
           Hear();
         });
         EXPECT_EQ(NextLine(opener), "opened 1");
         Tell(reader, 'g');
         EXPECT_EQ(NextLine(reader), "0");
       }},
      {"a BLOB value read beside a writer holds the writer's commit off until it is read whole",
       [](SqlWaitsBesideReaders& f) {
         Child writer, reader;
         f.StartWriter(writer, kLongTries, kLongDelay);
         f.StartReader(reader);
         Tell(reader, 'b');
         ASSERT_EQ(Next(reader), 'h');
         Tell(writer, 'b');
         // The writer either waits for the read or (the fault) commits in the middle of it.
         EXPECT_EQ(Next(writer), 'w') << "the writer committed while a BLOB value was being read";
         Tell(reader, 'g');
         EXPECT_EQ(NextLine(reader), "old");
         EXPECT_EQ(NextLine(writer), "rows 1 waits 1");
         Tell(reader, 'b');
         ASSERT_EQ(Next(reader), 'h');
         Tell(reader, 'g');
         EXPECT_EQ(NextLine(reader), "new");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (HasFatalFailure()) return;
    c.run(*this);
  }
}

}  // namespace
