// nrd-check run again and again on a file that other processes write all the while: a sound file is
// never called damaged (exit 0, or 2 when a writer holds the file too long to be checked now), and a
// damaged one is still called damaged. The writers are processes of their own, each on a table of
// its own, with transactions that commit, roll back, free pages and (one of them) spill their pages
// into the file before the commit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ComponentsFixture.h"
#include "FileSound.h"
#include "ToolRun.h"
#include "engine/components/NRDQuery.h"
#include "tests/support/ForkedChildren.h"

using namespace nrd;

namespace {

struct CheckRun {
  int code;
  std::string out;
};

CheckRun RunNrdCheck(const std::string& file) {
  const std::string cmd = std::string(NRD_CHECK_PATH) + " '" + file + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

void Exec(const std::string& db, const std::string& sql) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName(db);
  q.SetSQL(sql);
  q.ExecSQL();
}

// A BLOB literal of about `bytes` bytes (MIMETOBIN of a run of 'A's).
std::string Blob(int bytes) { return "MIMETOBIN('" + std::string(static_cast<std::size_t>((bytes + 2) / 3 * 4), 'A') + "')"; }

// The work of one writer until the stop pipe reads its end: rounds of a committed transaction of
// BLOB records of changing sizes, single committed inserts, a delete of the older records (pages
// go back to the free space), an update that rewrites BLOB values, and a transaction rolled back.
// A spilling writer's transactions put their pages into the file before they commit.
int WriterMain(const std::string& file, const std::string& table, bool multiUser, bool spills, int stopFd, int readyFd) {
  try {
    if (spills) SetDefaultSpillBudget(64 << 10);
    const auto db = ChildProcessDatabase("Writer", file);
    db->SetMultiUser(multiUser);
    db->Open();
    int id = 0;
    for (int round = 0;; ++round) {
      if (round == 1) {
        const char c = 'r';
        if (::write(readyFd, &c, 1) != 1) return 3;
      }
      char c = 0;
      if (round > 0 && ::read(stopFd, &c, 1) == 0) break;  // the test closed its end: stop
      auto insert = [&](int size) {
        Exec("Writer", "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", 'w" + std::to_string(id) + "', " +
                           Blob(size) + ")");
        ++id;
      };
      switch (round % 5) {
        case 0:
          db->StartTransaction();
          for (int i = 0; i < 30; ++i) insert(100 + (id * 1237) % 12000);
          db->Commit();
          break;
        case 1:
          for (int i = 0; i < 3; ++i) insert(50 + (id * 331) % 5000);
          break;
        case 2:
          Exec("Writer", "DELETE FROM " + table + " WHERE id < " + std::to_string(id - 40));
          break;
        case 3:
          Exec("Writer", "UPDATE " + table + " SET b = " + Blob(3000 + round % 7 * 1000) + " WHERE id >= " +
                             std::to_string(id - 30) + " AND id < " + std::to_string(id - 20));
          break;
        default:
          db->StartTransaction();
          for (int i = 0; i < 12; ++i) insert(8000);
          db->Rollback();
          break;
      }
    }
    db->Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer on %s: %s\n", table.c_str(), e.what());
    return 1;
  }
  return 0;
}

// `count` writer processes on tables W0.. of the file (created beforehand), the first of them
// spilling when asked; several share the file in multi-user mode, one alone has it in single-user mode. Stop() closes the pipe they poll and returns how many ended with code 0.
class Writers {
 public:
  Writers(const std::string& file, int count, bool firstSpills) {
    int stop[2], ready[2];
    if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) return;
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    for (int k = 0; k < count; ++k) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(stop[1]);
        ::close(ready[0]);
        ::_exit(WriterMain(file, "W" + std::to_string(k), count > 1, firstSpills && k == 0, stop[0], ready[1]));
      }
      if (pid > 0) pids_.push_back(pid);
    }
    ::close(stop[0]);
    ::close(ready[1]);
    stop_ = stop[1];
    ready_ = ready[0];
  }
  ~Writers() { Stop(); }
  // Waits until every writer has done its first round.
  bool Ready() {
    for (std::size_t k = 0; k < pids_.size(); ++k) {
      char c = 0;
      if (forkedchildren::Read(ready_, &c, 1) != 1) return false;
    }
    return !pids_.empty();
  }
  int Stop() {
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
    int clean = 0;
    for (const pid_t pid : pids_) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++clean;
    }
    pids_.clear();
    if (ready_ >= 0) ::close(ready_);
    ready_ = -1;
    return clean;
  }
  std::size_t Count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
  int stop_ = -1;
  int ready_ = -1;
};

using NrdCheckBesideWriters = ComponentsTest;

// Creates the writers' tables W0..W(count-1) and a table D of 200 records.
void CreateTables(int count) {
  for (int k = 0; k < count; ++k) Exec("Family", "CREATE TABLE W" + std::to_string(k) + " (id INTEGER, s CHAR(20), b BLOB)");
  Exec("Family", "CREATE TABLE D (id INTEGER, s CHAR(20))");
  for (int i = 1; i <= 200; ++i) Exec("Family", "INSERT INTO D VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')");
}

}  // namespace

// The checker beside one, three and five writers: every run ends with 0 or 2, never 1, and with
// "ok" whenever it ends with 0; each case has checks that did see the file (exit 0), and once the
// writers have stopped the file checks ok and no writer failed.
TEST_F(NrdCheckBesideWriters, ASoundFileIsNeverCalledDamaged) {
  constexpr int kChecks = 15;
  for (const int count : {1, 3, 5}) {
    SCOPED_TRACE(std::to_string(count) + " writers");
    std::filesystem::remove(file_);
    TNRDDatabase& db = Database("Family", file_);
    CreateTables(count);
    db.Close();
    Writers writers(file_, count, true);
    ASSERT_TRUE(writers.Ready());
    int ok = 0, busy = 0;
    for (int i = 0; i < kChecks; ++i) {
      const CheckRun r = RunNrdCheck(file_);
      EXPECT_TRUE(r.code == 0 || r.code == 2) << "exit " << r.code << "\n" << r.out;
      if (r.code == 0) {
        ++ok;
        EXPECT_NE(r.out.find("\nok\n"), std::string::npos) << r.out;
      } else if (r.code == 2) {
        ++busy;
        EXPECT_NE(r.out.find("is in use"), std::string::npos) << r.out;
      }
    }
    EXPECT_EQ(writers.Stop(), count);
    std::printf("%d writers: %d checks ok, %d could not be made\n", count, ok, busy);
    EXPECT_GT(ok, 0);
    const CheckRun after = RunNrdCheck(file_);
    EXPECT_EQ(after.code, 0) << after.out;
    dbs_.clear();
  }
}

// A record page of table D is damaged on disk; three writers work on their own tables meanwhile.
// The checker says damaged (exit 1) of it whenever it can check the file, never ok, and names D.
TEST_F(NrdCheckBesideWriters, DamageIsStillFound) {
  TNRDDatabase& db = Database("Family", file_);
  CreateTables(3);
  db.Close();
  {
    std::fstream f(file_, std::ios::binary | std::ios::in | std::ios::out);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    const std::size_t at = bytes.find("row 150");
    ASSERT_NE(at, std::string::npos);
    std::uint16_t pageSize = 0;
    std::memcpy(&pageSize, bytes.data() + 26, 2);
    ASSERT_GT(pageSize, 40);
    // The page's type becomes that of an index page.
    const std::size_t page = (at - 380) / pageSize * pageSize + 380;
    const std::uint16_t indexPage = 12;
    f.seekp(static_cast<std::streamoff>(page + 8));
    f.write(reinterpret_cast<const char*>(&indexPage), 2);
  }
  ASSERT_EQ(RunNrdCheck(file_).code, 1);
  Writers writers(file_, 3, false);
  ASSERT_TRUE(writers.Ready());
  int damaged = 0;
  for (int i = 0; i < 12; ++i) {
    const CheckRun r = RunNrdCheck(file_);
    EXPECT_TRUE(r.code == 1 || r.code == 2) << "exit " << r.code << "\n" << r.out;
    if (r.code == 1) {
      ++damaged;
      EXPECT_NE(r.out.find("table D damaged"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\ndamaged\n"), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(writers.Stop(), 3);
  EXPECT_GT(damaged, 0);
  EXPECT_EQ(RunNrdCheck(file_).code, 1);
}

// A writer whose transaction has spilled its pages into the file holds the file until it ends. The
// checker opens the file before that transaction begins (it is stopped right after its open while
// the writer fills the transaction), so the open's own wait for the file has nothing to wait for:
// only the check's hold on the file keeps it from reading the spilled pages. It waits a while and
// then says the file could not be checked now (exit 2), judging no table; once the
// transaction has committed, the file checks ok with every record in it.
TEST_F(NrdCheckBesideWriters, ATransactionWithItsPagesInTheFileIsWaitedForNotJudged) {
  TNRDDatabase& db = Database("Family", file_);
  CreateTables(1);
  db.Close();
  int start[2], ready[2], go[2];
  ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    try {
      char c = 0;
      if (::read(start[0], &c, 1) != 1) ::_exit(3);
      SetDefaultSpillBudget(64 << 10);
      const auto child = ChildProcessDatabase("Writer", file_);
      child->Open();
      child->StartTransaction();
      for (int i = 0; i < 100; ++i) Exec("Writer", "INSERT INTO W0 VALUES (" + std::to_string(i) + ", 'x', " + Blob(6000) + ")");
      c = 'r';
      if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(3);
      child->Commit();
      child->Close();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "writer: %s\n", e.what());
      code = 1;
    }
    ::_exit(code);
  }
  ::close(start[0]);
  ::close(ready[1]);
  ::close(go[0]);
  char c = 's';
  const ToolRun busy = RunCheckStoppedAt(NRD_CHECK_PATH, file_, "open", [&] {
    ASSERT_EQ(::write(start[1], &c, 1), 1);
    ASSERT_EQ(forkedchildren::Read(ready[0], &c, 1), 1);
    // The transaction's pages are in the file by now: 600 KB against a budget of 64 KB.
    EXPECT_TRUE(std::filesystem::exists(file_ + "-journal"));
  });
  EXPECT_EQ(busy.code, 2) << busy.out;
  EXPECT_NE(busy.out.find("is in use"), std::string::npos) << busy.out;
  EXPECT_EQ(busy.out.find("table "), std::string::npos) << "it judged a table:\n" << busy.out;
  EXPECT_EQ(::write(go[1], &c, 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(start[1]);
  ::close(ready[0]);
  ::close(go[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const CheckRun after = RunNrdCheck(file_);
  EXPECT_EQ(after.code, 0) << after.out;
  EXPECT_NE(after.out.find("table W0 ok (100 records"), std::string::npos) << after.out;
}
