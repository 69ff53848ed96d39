// The waits of a writer and of an opener beside connections that read the file while that writer has
// it (single-user openers that found it writing). Every process is a forked child with an engine of
// its own; a reader's statement is held long by the page seam, which stops it at a page until the test
// lets it go, and a writer tells through the wait seam that it waits for readers: nothing here waits
// on a margin of time. The writers' and openers' lock wait is shortened to about a second where it is
// meant to run out.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/NRDSession.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/file/NRDFileReadLocks.h"
#include "tests/engine-sql/SqlStatementsFixture.h"
#include "tests/support/ForkedChildren.h"

namespace {

using namespace nrd;

// A forked child and the two pipes to it. The child answers with single bytes and with lines.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Stop(); }

  void Start(const std::function<void(Child&)>& body) {
    if (pipe(to_) != 0 || pipe(from_) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      close(to_[1]);
      close(from_[0]);
      int code = 0;
      try {
        body(*this);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child failed: %s\n", e.what());
        code = 1;
      }
      _exit(code);
    }
    close(to_[0]);
    close(from_[1]);
  }

  // In the child.
  char Get() {
    char c = 0;
    return read(to_[0], &c, 1) == 1 ? c : 'q';
  }
  void Put(char c) {
    if (write(from_[1], &c, 1) != 1) _exit(2);
  }
  void PutLine(const std::string& line) {
    for (char c : line + "\n") Put(c);
  }

  // In the parent.
  void Tell(char c) {
    if (write(to_[1], &c, 1) != 1) ADD_FAILURE() << "the child is gone";
  }
  char Answer() {
    char c = 0;
    return forkedchildren::Read(from_[0], &c, 1) == 1 ? c : 0;
  }
  std::string Line() {
    std::string line;
    for (char c = Answer(); c != 0 && c != '\n'; c = Answer()) line += c;
    return line;
  }
  // The next line, skipping the single bytes before it (a writer's 'w').
  std::string NextLine() {
    for (char c = Answer();; c = Answer()) {
      if (c == 0) return "(gone)";
      if (c == '=') return Line();
    }
  }
  bool Answered() {
    pollfd p{from_[0], POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  // Kills the child with SIGKILL wherever it is (its locks go with it) and reaps it.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(to_[1]);
    close(from_[0]);
    pid_ = -1;
  }
  int Stop() {
    if (pid_ <= 0) return 0;
    Tell('q');
    close(to_[1]);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(from_[0]);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int to_[2] = {-1, -1};
  int from_[2] = {-1, -1};
};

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
    c.Start([this, tries, delayMS](Child& self) {
      EngineShutdown();
      EngineStartup();
      LockWait(tries, delayMS);
      auto db = OpenAs("Writer");
      int waits = 0;
      TNRDFileReadLocks::SetWriterWaitObserver([&] {
        ++waits;
        self.Put('w');
      });
      self.Put('r');
      for (char cmd = self.Get(); cmd != 'q'; cmd = self.Get()) {
        waits = 0;
        const std::string sql = cmd == 'u' ? "UPDATE t SET i = i + 1" : "UPDATE b SET v = '" + BlobValue('n') + "'";
        const std::string result = Run("Writer", sql);
        self.PutLine("=" + result + " waits " + std::to_string(waits));
      }
      db->Close();
    });
    ASSERT_EQ(c.Answer(), 'r') << "the writer did not open the file";
  }

  // A reader beside the writer. Commands: 's' reads t.i in a statement held at its first record
  // page, 'n' reads it without a hold, 'b' reads the BLOB value through a table held at its second
  // BLOB page. A hold says 'h' and lasts until the test sends a byte; a read that finds a writer
  // waiting and gives it the turn says 'W'. Answers "=<value>".
  void StartReader(Child& c) {
    c.Start([this](Child& self) {
      EngineShutdown();
      EngineStartup();
      LockWait(kLongTries, kLongDelay);
      auto db = OpenAs("Reader");
      std::uint16_t holdAt = 0;
      int skip = 0;
      TNRDFileReadLocks::SetReadGivesWayObserver([&] { self.Put('W'); });
      TNRDDiskPageManager::SetPageTakenObserver([&](std::int32_t, std::uint16_t pageType) {
        if (holdAt == 0 || pageType != holdAt || skip-- > 0) return;
        holdAt = 0;
        self.Put('h');
        self.Get();
      });
      self.Put('r');
      for (char cmd = self.Get(); cmd != 'q'; cmd = self.Get()) {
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
          self.PutLine("=" + std::string(v == BlobValue('o') ? "old" : v == BlobValue('n') ? "new" : "mixed"));
          continue;
        }
        // The table's first record page is taken when the statement opens the table, and again when
        // it reads its rows, under the statement's read: the hold is at the second.
        holdAt = cmd == 's' ? ptTableRecord : 0;
        skip = 1;
        const std::string v = Run("Reader", "SELECT MAX(i) FROM t");
        holdAt = 0;
        self.PutLine("=" + v);
      }
      db->Close();
    });
    ASSERT_EQ(c.Answer(), 'r') << "the reader did not open the file";
  }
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
         reader.Tell('s');
         ASSERT_EQ(reader.Answer(), 'h');
         writer.Tell('u');
         const std::string result = writer.NextLine();
         EXPECT_EQ(result.substr(0, 6), "E20213") << result;
         EXPECT_EQ(result.substr(result.find(" waits ") + 7), "1") << result;
         reader.Tell('g');
         EXPECT_EQ(reader.NextLine(), "0");
         // Once the statement has ended the writer goes through, and the next statement sees it.
         writer.Tell('u');
         EXPECT_EQ(writer.NextLine(), "rows 1 waits 0");
         reader.Tell('n');
         EXPECT_EQ(reader.NextLine(), "1");
       }},
      {"a writer that waits goes before a statement that starts meanwhile (two readers back to back)",
       [](SqlWaitsBesideReaders& f) {
         Child writer, first, second;
         f.StartWriter(writer, kLongTries, kLongDelay);
         f.StartReader(first);
         f.StartReader(second);
         first.Tell('s');
         ASSERT_EQ(first.Answer(), 'h');
         writer.Tell('u');
         ASSERT_EQ(writer.Answer(), 'w') << "the writer did not wait for the statement";
         // The second reader's statement starts while the writer waits for the first one's, and
         // would hold its read at its first record page: the first lets go only once the second
         // has found the writer waiting. Had the second gone in, it would hold the writer off.
         second.Tell('s');
         ASSERT_EQ(second.Answer(), 'W') << "the statement that started later did not find the writer waiting";
         first.Tell('g');
         EXPECT_EQ(first.NextLine(), "0");
         EXPECT_EQ(writer.NextLine(), "rows 1 waits 1") << "the statement that started later went before the writer";
         EXPECT_EQ(second.Answer(), 'h');
         second.Tell('g');
         EXPECT_EQ(second.NextLine(), "1") << "the statement that started later went before the writer";
       }},
      {"a reader killed inside its statement lets the writer that waits for it through",
       [](SqlWaitsBesideReaders& f) {
         Child writer, reader, next;
         f.StartWriter(writer, kLongTries, kLongDelay);
         f.StartReader(reader);
         reader.Tell('s');
         ASSERT_EQ(reader.Answer(), 'h');
         writer.Tell('u');
         ASSERT_EQ(writer.Answer(), 'w') << "the writer did not wait for the statement";
         reader.Kill();
         EXPECT_EQ(writer.NextLine(), "rows 1 waits 1");
         f.StartReader(next);
         next.Tell('n');
         EXPECT_EQ(next.NextLine(), "1");
       }},
      {"a writer killed while it waits with its mark keeps no statement and no writer waiting",
       [](SqlWaitsBesideReaders& f) {
         Child writer, reader, second, next;
         f.StartWriter(writer, kLongTries, kLongDelay);
         f.StartReader(reader);
         f.StartReader(second);
         reader.Tell('s');
         ASSERT_EQ(reader.Answer(), 'h');
         writer.Tell('u');
         ASSERT_EQ(writer.Answer(), 'w') << "the writer did not wait for the statement";
         writer.Kill();
         second.Tell('n');
         EXPECT_EQ(second.NextLine(), "0");
         reader.Tell('g');
         EXPECT_EQ(reader.NextLine(), "0");
         f.StartWriter(next, kLongTries, kLongDelay);
         next.Tell('u');
         EXPECT_EQ(next.NextLine(), "rows 1 waits 0");
         reader.Tell('n');
         EXPECT_EQ(reader.NextLine(), "1");
       }},
      {"an opener opens the file and a table beside a long statement",
       [](SqlWaitsBesideReaders& f) {
         Child writer, reader, opener;
         f.StartWriter(writer, kLongTries, kLongDelay);
         f.StartReader(reader);
         reader.Tell('s');
         ASSERT_EQ(reader.Answer(), 'h');
         opener.Start([&f](Child& self) {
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
           self.PutLine("=" + said);
           self.Get();
         });
         EXPECT_EQ(opener.NextLine(), "opened 1");
         reader.Tell('g');
         EXPECT_EQ(reader.NextLine(), "0");
       }},
      {"a BLOB value read beside a writer holds the writer's commit off until it is read whole",
       [](SqlWaitsBesideReaders& f) {
         Child writer, reader;
         f.StartWriter(writer, kLongTries, kLongDelay);
         f.StartReader(reader);
         reader.Tell('b');
         ASSERT_EQ(reader.Answer(), 'h');
         writer.Tell('b');
         // The writer either waits for the read or (the fault) commits in the middle of it.
         EXPECT_EQ(writer.Answer(), 'w') << "the writer committed while a BLOB value was being read";
         reader.Tell('g');
         EXPECT_EQ(reader.NextLine(), "old");
         EXPECT_EQ(writer.NextLine(), "rows 1 waits 1");
         reader.Tell('b');
         ASSERT_EQ(reader.Answer(), 'h');
         reader.Tell('g');
         EXPECT_EQ(reader.NextLine(), "new");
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
