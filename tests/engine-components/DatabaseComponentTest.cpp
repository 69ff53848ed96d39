// The database component: opening with and without a password (a wrong one asks again through
// the password event or the registered dialog), the session's database lookups, and the
// maintenance operations that rebuild the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "ComponentsFixture.h"
#include "platform/EngineDialogs.h"
#include "platform/NativeFile.h"
#include "engine/foundation/NRDExcept.h"
#include "FileSound.h"

using namespace nrd;

namespace {

int NativeError(const std::function<void()>& f) {
  try {
    f();
  } catch (const ENRDException& e) {
    return e.NativeError;
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

// Answers the password dialog from a list; records every wait form shown.
class FakeDialogs : public platform::TEngineDialogs {
 public:
  std::vector<std::string> answers;
  int asked = 0;
  std::vector<std::string> waitTexts;
  std::vector<int> positions;
  int abortAt = -1;  // the wait form's Abort is pressed once progress reaches this

  class Form : public platform::TEngineWaitForm {
   public:
    explicit Form(FakeDialogs& d) : d_(d) {}
    void Show(const std::string& text) override { d_.waitTexts.push_back(text); }
    void SetPosition(int p) override {
      d_.positions.push_back(p);
      if (d_.abortAt >= 0 && p >= d_.abortAt) terminated_ = true;
    }
    bool Terminated() const override { return terminated_; }
    void ProcessMessages() override {}
    void Close() override { d_.closed++; }

   private:
    FakeDialogs& d_;
    bool terminated_ = false;
  };
  int closed = 0;

  std::unique_ptr<platform::TEngineWaitForm> CreateWaitForm() override { return std::make_unique<Form>(*this); }
  bool ShowPasswordDialog(const std::string&, std::string& password) override {
    if (asked >= static_cast<int>(answers.size())) return false;
    password = answers[static_cast<std::size_t>(asked++)];
    return true;
  }
  bool Confirm(const std::string&) override { return false; }
  void ShowMessage(platform::TEngineMessageKind, const std::string&) override {}
};

class DialogsScope {
 public:
  explicit DialogsScope(platform::TEngineDialogs* d) : old_(platform::SetEngineDialogs(d)) {}
  ~DialogsScope() { platform::SetEngineDialogs(old_); }

 private:
  platform::TEngineDialogs* old_;
};

// A table "T" of n records (id, text, blob) in the database `dbName`.
void MakeTable(ComponentsTest& fx, const std::string& dbName, int n, const std::string& name = "T") {
  auto t = std::make_unique<TNRDTable>(nullptr);
  t->SetDatabaseName(dbName);
  t->SetTableName(name);
  t->AdvFieldDefs().Add("id", aftInteger, 0, true);
  t->AdvFieldDefs().Add("text", aftString, 40, false);
  t->AdvFieldDefs().Add("data", aftBlob, 0, false);
  t->AdvIndexDefs().Add("pk", "id", ixPrimary);
  t->CreateTable();
  t->Open();
  for (int i = 1; i <= n; ++i)
    t->AppendRecord({IntValue(i), TextValue("row " + std::to_string(i)), TextValue(std::string(i % 7 * 100, 'b'))});
  t->Close();
  (void)fx;
}

// The records of "T" as text, in key order.
std::string Dump(const std::string& dbName, const std::string& name = "T") {
  TNRDTable t(nullptr);
  t.SetDatabaseName(dbName);
  t.SetTableName(name);
  t.SetIndexName("pk");
  t.Open();
  std::string out;
  for (t.First(); !t.Eof(); t.Next())
    out += t.FieldByName("id").AsString() + "|" + t.FieldByName("text").AsString() + "|" +
           std::to_string(t.FieldByName("data").AsBytes().size()) + "\n";
  return out;
}

using DatabaseComponent = ComponentsTest;

}  // namespace

TEST_F(DatabaseComponent, WrongPasswordAsksAgain) {
  TNRDDatabase& db = Database("Secret", file_, true, "right", craTwofish_256);
  MakeTable(*this, "Secret", 3);
  db.Close();

  // The event gives the right password on the second question.
  db.SetPassword("wrong");
  int asked = 0;
  db.OnPassword = [&](TComponent& sender, bool& cont) {
    ++asked;
    static_cast<TNRDDatabase&>(sender).SetPassword(asked == 1 ? "still wrong" : "right");
    cont = true;
  };
  db.Open();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(db.CryptoAlgorithm(), craTwofish_256);
  EXPECT_EQ(Dump("Secret"), "1|row 1|100\n2|row 2|200\n3|row 3|300\n");
  db.Close();

  // Continue false re-raises the file's refusal.
  db.SetPassword("wrong");
  db.OnPassword = [](TComponent&, bool& cont) { cont = false; };
  EXPECT_EQ(NativeError([&] { db.Open(); }), 30445);
  EXPECT_FALSE(db.Connected());

  // Without an event: the registered dialog asks, unless the database is silent.
  db.OnPassword = nullptr;
  FakeDialogs dialogs;
  dialogs.answers = {"nope", "right"};
  DialogsScope scope(&dialogs);
  EXPECT_EQ(NativeError([&] { db.Open(); }), 30445);
  EXPECT_EQ(dialogs.asked, 0) << "a silent database asks nobody";
  db.SetSilentMode(false);
  db.Open();
  EXPECT_EQ(dialogs.asked, 2);
  EXPECT_EQ(db.Password(), "right");
}

TEST_F(DatabaseComponent, UnknownNameOpensATemporarySilentDatabase) {
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 2);
  db.SetKeepConnection(false);
  TNRDSession& session = DefaultSession();
  EXPECT_EQ(session.FindDatabase("FAMILY"), &db);
  {
    TNRDTable t(nullptr);
    t.SetDatabaseName("Family");
    t.SetTableName("T");
    t.Open();
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(db.DataSetCount(), 1);
  }
  EXPECT_FALSE(db.Connected()) << "the last data set closed a database without KeepConnection";
  std::vector<std::string> names;
  session.GetTableNames("Family", names);
  EXPECT_EQ(names, std::vector<std::string>{"T"});

  // A data set naming no database component: the session makes a temporary one and frees it.
  TNRDTable m(nullptr);
  m.SetDatabaseName("memory");
  EXPECT_TRUE(m.InMemory());
  m.SetTableName("M");
  m.FieldDefs().Add("x", ftInteger);
  m.CreateTable();
  const std::int32_t before = session.DatabaseCount();
  session.DropConnections();
  EXPECT_LE(session.DatabaseCount(), before);
  m.Open();
  m.AppendRecord({IntValue(7)});
  EXPECT_EQ(m.RecordCount(), 1);
  m.Close();
}

TEST_F(DatabaseComponent, CompactionReplacesTheFileWithASoundSmallerOne) {
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 150);
  {
    TNRDTable t(nullptr);
    t.SetDatabaseName("Family");
    t.SetTableName("T");
    t.Open();
    // Delete most records so the file has room to give back.
    t.First();
    while (!t.Eof()) {
      if (t.FieldByName("id").AsInteger() % 10 != 0) t.Delete();
      else t.Next();
    }
  }
  db.Close();
  const std::string before = Dump("Family");
  db.Close();
  const auto sizeBefore = std::filesystem::file_size(file_);
  FakeDialogs dialogs;
  DialogsScope scope(&dialogs);
  db.SetSilentMode(false);
  ASSERT_TRUE(db.CompactDatabase());
  EXPECT_EQ(dialogs.waitTexts, std::vector<std::string>{"Compacting Database..."});
  EXPECT_EQ(dialogs.positions.back(), 100);
  EXPECT_EQ(dialogs.closed, 1);
  EXPECT_LT(std::filesystem::file_size(file_), sizeBefore);
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
  EXPECT_TRUE(FileSound(file_, ""));
  EXPECT_EQ(Dump("Family"), before);
  db.Close();

  // Abort in the wait form: false, the old file stays, no ".tmp" is left.
  const std::string bytesBefore = [&] {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  dialogs.abortAt = 1;
  EXPECT_FALSE(db.CompactDatabase());
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
  std::ifstream in(file_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytesBefore);
}

TEST_F(DatabaseComponent, EveryRebuildKeepsTheGroupAndPermissionsOfTheFile) {
  // Another group than the one this process gives its new files: any for root, else one it belongs to.
  gid_t other = ::geteuid() == 0 ? (::getegid() == 100 ? 101 : 100) : gid_t(-1);
  if (other == gid_t(-1)) {
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    for (int i = 0; i < n && other == gid_t(-1); ++i)
      if (groups[i] != ::getegid()) other = groups[i];
  }
  if (other == gid_t(-1)) GTEST_SKIP() << "this user belongs to one group only: no file of another group can be made";
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 20);
  db.Close();
  const std::string before = Dump("Family");
  db.Close();
  const std::pair<const char*, std::function<void()>> rebuilds[] = {
      {"compact", [&] { ASSERT_TRUE(db.CompactDatabase()); }},
      {"repair", [&] { EXPECT_EQ(db.RepairDatabase(), ""); }},
      {"new password", [&] { EXPECT_EQ(db.ChangePassword("secret"), ""); }},
  };
  for (const auto& [what, rebuild] : rebuilds) {
    SCOPED_TRACE(what);
    ASSERT_EQ(::chown(file_.c_str(), uid_t(-1), other), 0);
    ASSERT_EQ(::chmod(file_.c_str(), 0660), 0);
    rebuild();
    db.Close();
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, other) << "the group's members keep their access";
    EXPECT_EQ(st.st_mode & 07777, 0660u);
  }
  EXPECT_EQ(Dump("Family"), before);
}

TEST_F(DatabaseComponent, PasswordAndCipherChange) {
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 50);
  const std::string before = Dump("Family");
  db.Close();
  EXPECT_EQ(db.ChangePassword("new secret", craBlowfish), "");
  EXPECT_EQ(db.Password(), "new secret");
  EXPECT_EQ(db.CryptoAlgorithm(), craBlowfish);
  EXPECT_FALSE(FileSound(file_, "")) << "the file is encrypted now";
  EXPECT_TRUE(FileSound(file_, "new secret"));
  EXPECT_EQ(Dump("Family"), before);
  db.Close();
  db.SetPassword("");
  db.OnPassword = [](TComponent&, bool& cont) { cont = false; };
  EXPECT_EQ(NativeError([&] { db.Open(); }), 30445);

  std::string log;
  EXPECT_EQ(NativeError([&] { db.ChangeDatabaseSettings(log, false, "", craRijndael_128, 4096, 8, 0); }), 20274);
}

TEST_F(DatabaseComponent, RepairCopiesEverythingReadable) {
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 30);
  MakeTable(*this, "Family", 5, "U");
  const std::string before = Dump("Family");
  db.Close();
  EXPECT_EQ(db.RepairDatabase(), "");
  EXPECT_FALSE(std::filesystem::exists(file_ + ".bak")) << "nothing skipped, no copy kept";
  EXPECT_EQ(Dump("Family"), before);
  EXPECT_EQ(Dump("Family", "U"), "1|row 1|100\n2|row 2|200\n3|row 3|300\n4|row 4|400\n5|row 5|500\n");
}

// Children killed at random points of a compaction and of a password change leave the old file or
// the new one, sound, never neither.
TEST_F(DatabaseComponent, KilledMaintenanceLeavesOldOrNewFile) {
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 300);
  const std::string expected = Dump("Family");
  db.Close();
  std::mt19937 random(12345);
  for (int round = 0; round < 8; ++round) {
    const bool passwordChange = round % 2 == 1;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      try {
        const auto childOwned = ChildProcessDatabase("Child", file_);
        TNRDDatabase& child = *childOwned;
        // Whatever password the file has now: the old one or, after a finished change, the new one.
        child.OnPassword = [](TComponent& s, bool& cont) {
          auto& d = static_cast<TNRDDatabase&>(s);
          cont = d.Password().empty();
          d.SetPassword("pw");
        };
        for (int k = 0; k < 50; ++k) {
          if (passwordChange) child.ChangePassword(child.Password().empty() ? "pw" : "", craRijndael_256);
          else child.CompactDatabase();
        }
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    std::uniform_int_distribution<int> delay(5, 400);
    ::usleep(static_cast<useconds_t>(delay(random) * 1000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(std::filesystem::exists(file_)) << "round " << round;
    const bool plain = FileSound(file_, "");
    const bool encrypted = FileSound(file_, "pw");
    EXPECT_TRUE(plain || encrypted) << "round " << round;
    db.SetPassword(plain ? "" : "pw");
    db.OnPassword = nullptr;
    db.SetNoRequestAutoRepair(true);
    EXPECT_EQ(Dump("Family"), expected) << "round " << round;
    db.Close();
  }
  // The work files (and their journals) the killed rebuilds left go with the next rebuild.
  ASSERT_TRUE(db.CompactDatabase());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"family.at4"});
}

// A record page damaged on disk: the repair copies what it can read, says what it skipped, and
// keeps the original beside the repaired file.
TEST_F(DatabaseComponent, RepairOfADamagedPageKeepsTheOriginal) {
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 200);
  MakeTable(*this, "Family", 3, "U");
  db.Close();
  std::string bytes;
  {
    std::ifstream in(file_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t at = bytes.find("row 150");
  ASSERT_NE(at, std::string::npos);
  const std::size_t page = at / 4096 * 4096;
  for (std::size_t i = page; i < page + 64; ++i) bytes[i] = static_cast<char>(0xA5);
  {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string log = db.RepairDatabase();
  EXPECT_FALSE(log.empty());
  ASSERT_TRUE(std::filesystem::exists(file_ + ".bak")) << log;
  EXPECT_EQ(std::filesystem::file_size(file_ + ".bak"), bytes.size());
  EXPECT_TRUE(FileSound(file_, ""));
  EXPECT_EQ(Dump("Family", "U"), "1|row 1|100\n2|row 2|200\n3|row 3|300\n") << "the sound table is whole";
  const std::string repaired = Dump("Family");
  EXPECT_NE(repaired.find("1|row 1|100\n"), std::string::npos) << log;
  EXPECT_NE(repaired.find("200|row 200|"), std::string::npos) << "records past the damage are copied";
  EXPECT_NE(log.find("Error copying table \"T\". Record #"), std::string::npos) << log;
}

namespace {

std::string Contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process id that no process has now: a child's that has ended and been waited for.
pid_t GonePid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

}  // namespace

// Files beside the database that the engine did not make are never written over nor removed: a
// "<file>.tmp", "<file>.bak" and "<file>.2.bak" of the user's stay as they were through a compaction,
// a password change and a repair that skips records (which keeps the original under the next free
// name, "<file>.3.bak"), and a "<target>.tmp" beside the target of an SQL script export and of an
// executable database stays too. The engine's own work file that a killed rebuild left (its process
// is gone) goes with its journal; one whose process still runs stays. A journal or reserve register
// that outlived its work file goes only when its content is the engine's.
TEST_F(DatabaseComponent, MaintenanceLeavesEveryFileItDidNotMake) {
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 200);
  db.Close();
  const std::vector<std::string> mine = {file_ + ".tmp", file_ + ".bak", file_ + ".2.bak"};
  for (const std::string& name : mine) std::ofstream(name) << "the user's own " << name;
  const std::string stale = (dir_ / (".family.at4.nrd-rebuild-" + std::to_string(GonePid()) + "-0")).string();
  const std::string live = (dir_ / (".family.at4.nrd-rebuild-" + std::to_string(::getppid()) + "-0")).string();
  std::filesystem::copy_file(file_, stale);  // a database file under the work file's name, as a killed run leaves it
  for (const std::string& name : {stale + "-journal", live}) std::ofstream(name) << "left";
  // A journal and a register whose work file went before them (the content the engine gives them,
  // a journal cut short to nothing too) go; the same names with other content, or of a process that
  // still runs, stay.
  const std::string gone = (dir_ / (".family.at4.nrd-rebuild-" + std::to_string(GonePid()) + "-")).string();
  std::ofstream(gone + "1-journal", std::ios::binary) << "NRDJRNL2" << std::string(24, '\x7f');
  std::ofstream(gone + "1-reserves", std::ios::binary) << std::string("\1\0\1", 3);
  std::ofstream(gone + "2-journal", std::ios::binary) << "";
  std::ofstream(gone + "3-journal") << "the user's own journal";
  std::ofstream(gone + "3-reserves") << "the user's own list";
  std::ofstream(live + "-reserves", std::ios::binary) << '\1';
  auto userFilesKept = [&](const char* after) {
    for (const std::string& name : mine) EXPECT_EQ(Contents(name), "the user's own " + name) << after;
  };

  ASSERT_TRUE(db.CompactDatabase());
  userFilesKept("compaction");
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_FALSE(std::filesystem::exists(stale + "-journal"));
  EXPECT_TRUE(std::filesystem::exists(live));
  for (const char* left : {"1-journal", "1-reserves", "2-journal"})
    EXPECT_FALSE(std::filesystem::exists(gone + left)) << left;
  EXPECT_EQ(Contents(gone + "3-journal"), "the user's own journal");
  EXPECT_EQ(Contents(gone + "3-reserves"), "the user's own list");
  EXPECT_EQ(db.ChangePassword("pw"), "");
  EXPECT_EQ(db.ChangePassword(""), "");
  userFilesKept("password change");
  EXPECT_EQ(db.BackupFileName(), "");

  std::string bytes = Contents(file_);
  const std::size_t at = bytes.find("row 150");
  ASSERT_NE(at, std::string::npos);
  const std::size_t page = at / 4096 * 4096;
  for (std::size_t i = page; i < page + 64; ++i) bytes[i] = static_cast<char>(0xA5);
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
  const std::string log = db.RepairDatabase();
  EXPECT_FALSE(log.empty());
  userFilesKept("repair");
  EXPECT_EQ(db.BackupFileName(), file_ + ".3.bak");
  EXPECT_EQ(Contents(file_ + ".3.bak"), bytes);
  EXPECT_TRUE(FileSound(file_, ""));

  auto t = Table("Family", "T");
  const std::string script = (dir_ / "t.sql").string();
  std::ofstream(script + ".tmp") << "the user's own script.tmp";
  t->ExportToSQL(script);
  EXPECT_EQ(Contents(script + ".tmp"), "the user's own script.tmp");
  EXPECT_NE(Contents(script).find("CREATE TABLE"), std::string::npos);
  db.Close();
  const std::string stub = (dir_ / "stub").string();
  std::ofstream(stub) << "stub";
  const std::string exe = (dir_ / "family.exe").string();
  std::ofstream(exe + ".tmp") << "the user's own exe.tmp";
  db.MakeExecutableDatabase(stub, exe);
  EXPECT_EQ(Contents(exe + ".tmp"), "the user's own exe.tmp");
  EXPECT_EQ(Contents(exe).substr(0, 4), "stub");

  // Nothing else of the engine's is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  const std::string goneName = std::filesystem::path(gone).filename().string();
  std::vector<std::string> expected = {".family.at4.nrd-rebuild-" + std::to_string(::getppid()) + "-0",
                                       ".family.at4.nrd-rebuild-" + std::to_string(::getppid()) + "-0-reserves",
                                       goneName + "3-journal",
                                       goneName + "3-reserves",
                                       "family.at4",
                                       "family.at4.2.bak",
                                       "family.at4.3.bak",
                                       "family.at4.bak",
                                       "family.at4.tmp",
                                       "family.exe",
                                       "family.exe.tmp",
                                       "stub",
                                       "t.sql",
                                       "t.sql.tmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

namespace {

// The moments a kill can find a process at, taken exactly: the child's engine works on a file
// system that passes everything on to the real one and kills the process right after its `n`th
// completed removal or rename of a file whose name holds `namePart`, whatever the load of the
// machine.
class KilledAfterRemoval final : public platform::FileSystem {
 public:
  KilledAfterRemoval(int n, std::string namePart) : n_(n), namePart_(std::move(namePart)) {}
  std::unique_ptr<platform::NativeFile> Open(const std::string& path, platform::FileAccess access,
                                             platform::FileShare share, platform::FileDisposition disposition,
                                             int& error) override {
    return Native().Open(path, access, share, disposition, error);
  }
  bool Exists(const std::string& path) override { return Native().Exists(path); }
  bool Remove(const std::string& path, int& error) override { return Counted(path, Native().Remove(path, error)); }
  bool Rename(const std::string& from, const std::string& to, int& error) override {
    return Counted(from, Native().Rename(from, to, error));
  }
  bool IsReadOnlyFile(const std::string& path) override { return Native().IsReadOnlyFile(path); }
  bool SyncDirectoryOf(const std::string& path) override { return Native().SyncDirectoryOf(path); }

 private:
  bool Counted(const std::string& name, bool done) {
    if (done && name.find(namePart_) != std::string::npos && ++seen_ == n_) ::kill(::getpid(), SIGKILL);
    return done;
  }
  int n_;
  std::string namePart_;
  int seen_ = 0;
};

enum class KilledRun { Killed, Finished, Failed };

KilledRun RunKilledAfterRemoval(int n, const std::string& namePart, const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return KilledRun::Failed;
  if (pid == 0) {
    KilledAfterRemoval fs(n, namePart);
    RegisterEngineFileSystem(&fs);
    int code = 0;
    try {
      work();
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return KilledRun::Failed;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return KilledRun::Killed;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? KilledRun::Finished : KilledRun::Failed;
}

std::vector<std::string> FolderNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A rebuild killed right after any one of its removals and renames (of its work file, the work
// file's journal and reserve register, the leftovers of an earlier killed run, or the rename of the
// rebuilt file over the database) leaves the database whole, and the next maintenance run leaves
// nothing of the engine's beside it: every file a killed run can leave is one a later run
// recognises and removes.
TEST_F(DatabaseComponent, RebuildKilledAfterEveryRemovalOrRenameLeavesNothingForLater) {
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 40);
  const std::string expected = Dump("Family");
  db.Close();

  struct Case {
    const char* name;
    bool leftoversOfAKilledRun;  // a work file with its journal and register, of a process that is gone
    bool stoppedByUser;          // the compaction is stopped half way and removes its work file
  };
  // A compaction after a killed one goes through every moment of a compaction that finishes, after
  // the clean-up of what the killed one left.
  const Case cases[] = {{"compaction after a killed one", true, false}, {"compaction stopped by the user", false, true}};
  for (const Case& c : cases) {
    int kills = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", killed after removal or rename " + std::to_string(n));
      if (c.leftoversOfAKilledRun) {
        // What a run killed while copying leaves: the work file, the journal of its unfinished
        // change set, and its reserve register with its byte set.
        const std::string work = (dir_ / (".family.at4.nrd-rebuild-" + std::to_string(GonePid()) + "-0")).string();
        std::filesystem::copy_file(file_, work);
        std::ofstream(work + "-journal", std::ios::binary) << "NRDJRNL1" << std::string(40, '\0');
        std::ofstream(work + "-reserves", std::ios::binary) << '\1';
      }
      const KilledRun run = RunKilledAfterRemoval(n, ".nrd-rebuild-", [&] {
        const auto childOwned = ChildProcessDatabase("Child", file_);
        TNRDDatabase& child = *childOwned;
        if (c.stoppedByUser)
          child.OnCompactProgress = [](TComponent&, std::int32_t percent, bool& cont) { cont = percent < 50; };
        child.CompactDatabase();
      });
      ASSERT_NE(run, KilledRun::Failed);
      ASSERT_TRUE(FileSound(file_, ""));
      ASSERT_TRUE(db.CompactDatabase());
      EXPECT_EQ(FolderNames(dir_), std::vector<std::string>{"family.at4"});
      EXPECT_EQ(Dump("Family"), expected);
      db.Close();
      if (run == KilledRun::Finished) break;
      ++kills;
    }
    EXPECT_GE(kills, 3) << c.name;
  }
}

// A file under a name of the shape of the rebuild's work file is the engine's only when it holds
// what a killed rebuild leaves there: a database file, or the start of one cut short, down to
// nothing. Anything else is the user's, and every maintenance run leaves it as it was, however
// gone the process its name names.
TEST_F(DatabaseComponent, AFileWithTheWorkFilesNameIsKeptUnlessItHoldsADatabase) {
  const std::string file = (dir_ / "u.at4").string();
  TNRDDatabase& db = Database("U", file);
  MakeTable(*this, "U", 30);
  const std::string rows = Dump("U");
  db.Close();
  const std::string encrypted = (dir_ / "e.at4").string();
  Database("E", encrypted, true, "secret", craRijndael_256).Close();
  const std::string plainBytes = Contents(file);
  const std::string encryptedBytes = Contents(encrypted);
  std::filesystem::remove(encrypted);

  errno = 0;
  const pid_t gone = ::kill(999999, 0) != 0 && errno == ESRCH ? 999999 : GonePid();
  struct Case {
    const char* what;
    std::string content;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"the user's notes", "notes on the Ulrich family\n", true},
      {"notes that start like a database", "N0RELDKX notes", true},
      {"a database's mark with one byte changed", "N0RELDKXDATABASF" + plainBytes.substr(16), true},
      {"nothing (the run died creating it)", "", false},
      {"the mark cut short", "N0RELDKXDATA", false},
      {"a database file", plainBytes, false},
      {"an encrypted database file", encryptedBytes, false},
  };
  const std::string stem = (dir_ / (".u.at4.nrd-rebuild-" + std::to_string(gone) + "-")).string();
  struct Op {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Op> ops = {
      {"compaction", [&] { ASSERT_TRUE(db.CompactDatabase()); }},
      {"password change", [&] { EXPECT_EQ(db.ChangePassword(db.Password().empty() ? "pw" : ""), ""); }},
      {"repair", [&] { EXPECT_EQ(db.RepairDatabase(), ""); }},
      {"settings change",
       [&] {
         std::string log;
         EXPECT_TRUE(db.ChangeDatabaseSettings(log, false, db.Password(), db.CryptoAlgorithm(), 8192, 8, 100)) << log;
       }},
  };
  for (const Op& op : ops) {
    for (std::size_t i = 0; i < cases.size(); ++i)
      std::ofstream(stem + std::to_string(i + 1), std::ios::binary) << cases[i].content;
    op.run();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(op.name) + ": " + cases[i].what);
      const std::string name = stem + std::to_string(i + 1);
      if (cases[i].kept) {
        ASSERT_TRUE(std::filesystem::exists(name));
        EXPECT_TRUE(Contents(name) == cases[i].content);
      } else {
        EXPECT_FALSE(std::filesystem::exists(name));
      }
      std::filesystem::remove(name);
    }
    EXPECT_EQ(Dump("U"), rows) << op.name;
    db.Close();
    EXPECT_EQ(FolderNames(dir_), std::vector<std::string>{"u.at4"}) << op.name;
  }
}

// One BLOB page damaged on disk: the repair keeps every record, the damaged value alone is lost
// (and logged), and the record after it keeps all of its values.
TEST_F(DatabaseComponent, RepairOfADamagedBlobPageLosesOnlyThatValue) {
  TNRDDatabase& db = Database("Family", file_);
  {
    auto t = Table("Family", "T");
    t->AdvFieldDefs().Add("id", aftInteger, 0, true);
    t->AdvFieldDefs().Add("text", aftString, 40, false);
    t->AdvFieldDefs().Add("data", aftBlob, 0, false);
    t->AdvIndexDefs().Add("pk", "id", ixPrimary);
    t->CreateTable();
    t->Open();
    std::string pattern;
    for (int i = 0; pattern.size() < 20000; ++i) pattern += "damaged-blob-" + std::to_string(i) + ";";
    t->AppendRecord({IntValue(1), TextValue("row 1"), TextValue(std::string(300, 'a'))});
    t->AppendRecord({IntValue(2), TextValue("row 2"), TextValue(pattern)});
    t->AppendRecord({IntValue(3), TextValue("row 3"), TextValue(std::string(500, 'c'))});
    t->AppendRecord({IntValue(4), TextValue("row 4"), TextValue(std::string(700, 'd'))});
    t->Close();
  }
  db.Close();
  std::string bytes;
  {
    std::ifstream in(file_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t at = bytes.find("damaged-blob-0;");
  ASSERT_NE(at, std::string::npos) << "the value is stored as it is";
  // Pages follow the 380 bytes of the file header; the headers of the value's first page go.
  const std::size_t page = 380 + (at - 380) / 4096 * 4096;
  for (std::size_t i = page; i < page + 64; ++i) bytes[i] = static_cast<char>(0xA5);
  {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Read as it is, the damage shows on that value alone.
  {
    auto t = Table("Family", "T");
    t->SetIndexName("pk");
    t->Open();
    t->Next();
    EXPECT_ANY_THROW(t->FieldByName("data").AsBytes());
    t->Next();
    EXPECT_EQ(t->FieldByName("id").AsInteger(), 3);
    EXPECT_EQ(t->FieldByName("text").AsString(), "row 3");
  }
  db.Close();
  const std::string log = db.RepairDatabase();
  EXPECT_NE(log.find("Record #2, field 'data' was copied with Null value"), std::string::npos) << log;
  EXPECT_TRUE(FileSound(file_, ""));
  EXPECT_EQ(Dump("Family"), "1|row 1|300\n2|row 2|0\n3|row 3|500\n4|row 4|700\n") << log;
}

namespace {

// Runs nrd-sql on `file` with one statement; true when it says the statement was done.
bool NrdSqlInsert(const std::string& file, const std::string& password, const std::string& statement) {
  std::string cmd = std::string(NRD_SQL_PATH) + " '" + file + "'";
  if (!password.empty()) cmd += " --password '" + password + "'";
  cmd += " \"" + statement + "\" >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::int64_t Rows(const std::string& dbName) {
  TNRDTable t(nullptr);
  t.SetDatabaseName(dbName);
  t.SetTableName("T");
  t.Open();
  return t.RecordCount();
}

}  // namespace

// Between the last table copied and the rename of the new file over the old one, neither another
// process nor another component of this process may write to the old file: whatever a writer was
// told it stored must be in the file afterwards.
TEST_F(DatabaseComponent, MaintenanceHoldsTheFileUntilTheNewOneIsInPlace) {
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 20);
  db.Close();
  TNRDDatabase& other = Database("Other", file_, false);
  struct Op {
    const char* name;
    std::function<void(const TNRDProgressEvent&)> run;
  };
  const std::vector<Op> ops = {
      {"compact", [&](const TNRDProgressEvent& p) { db.OnCompactProgress = p; ASSERT_TRUE(db.CompactDatabase()); }},
      {"repair", [&](const TNRDProgressEvent& p) { db.OnRepairProgress = p; EXPECT_EQ(db.RepairDatabase(), ""); }},
      {"password", [&](const TNRDProgressEvent& p) {
         db.OnChangePasswordProgress = p;
         EXPECT_EQ(db.ChangePassword(db.Password().empty() ? "pw" : ""), "");
       }},
  };
  std::int64_t expected = 20;
  int id = 1000;
  for (const Op& op : ops) {
    int acknowledged = 0;
    const std::string oldPassword = db.Password();
    // The last report, at 100, comes after every table was copied.
    const TNRDProgressEvent progress = [&](TComponent&, std::int32_t percent, bool&) {
      if (percent != 100) return;
      const std::string values = " (id, text) VALUES (" + std::to_string(++id) + ", 'late')";
      if (NrdSqlInsert(file_, oldPassword, "INSERT INTO T" + values)) ++acknowledged;
      other.SetPassword(oldPassword);
      try {
        auto t = Table("Other", "T");
        t->Open();
        t->AppendRecord({IntValue(++id), TextValue("late")});
        t->Close();
        ++acknowledged;
      } catch (const std::exception&) {
      }
      other.Close();
    };
    op.run(progress);
    expected += acknowledged;
    EXPECT_EQ(acknowledged, 0) << op.name << ": a writer got through while the file was being replaced";
    EXPECT_EQ(Rows("Family"), expected) << op.name << ": an acknowledged write is gone";
    db.Close();
  }
}

// Another component of this process has a table of the file open: maintenance, renaming and
// deleting are refused, and the open table's later appends reach the file.
TEST_F(DatabaseComponent, NoMaintenanceUnderAnotherComponentsOpenTable) {
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 20);
  db.Close();
  TNRDDatabase& other = Database("Other", file_, false);
  auto t = Table("Family", "T");
  t->Open();
  const std::string moved = (dir_ / "moved.at4").string();
  EXPECT_NE(NativeError([&] { other.CompactDatabase(); }), 0);
  EXPECT_NE(NativeError([&] { other.CompactDatabase((dir_ / "copy.at4").string()); }), 0);
  EXPECT_NE(other.RepairDatabase(), "");
  EXPECT_NE(NativeError([&] { other.ChangePassword("pw"); }), 0);
  EXPECT_EQ(NativeError([&] { other.RenameDatabase(moved); }), 10462);
  EXPECT_EQ(NativeError([&] { other.DeleteDatabase(); }), 10462);
  EXPECT_NE(NativeError([&] { other.TruncateDatabase(); }), 0);
  EXPECT_FALSE(other.Connected());
  EXPECT_EQ(other.DatabaseFileName(), file_);
  EXPECT_FALSE(std::filesystem::exists(moved));
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(file_ + ".bak"));
  for (int i = 21; i <= 30; ++i) t->AppendRecord({IntValue(i), TextValue("row " + std::to_string(i)), TextValue("")});
  t->Close();
  db.Close();
  EXPECT_EQ(Rows("Family"), 30);
  db.Close();
  EXPECT_TRUE(FileSound(file_, ""));
  // Nobody holds it now: the same calls go through.
  other.RenameDatabase(moved);
  other.DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(moved));

  // A rebuild into this database's own file, by another name, is refused before anything is written.
  TNRDDatabase& fresh = Database("Fresh", file_);
  MakeTable(*this, "Fresh", 5);
  fresh.Close();
  const std::string link = (dir_ / "link.at4").string();
  std::filesystem::create_symlink(file_, link);
  EXPECT_EQ(NativeError([&] { fresh.CompactDatabase(link); }), 10461);
  std::string log;
  EXPECT_EQ(NativeError([&] { fresh.RepairDatabase(link, log); }), 10461);
  EXPECT_EQ(Rows("Fresh"), 5);
}

// A rebuild needs room for the new file and for the journal of its copy, about twice the file:
// with less it is refused before anything is written.
TEST_F(DatabaseComponent, RebuildNeedsRoomForTwiceTheFile) {
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 5);
  db.Close();
  // The file reaches further than its pages (an end nothing refers to, kept sparse), so that the
  // drive's free space lies between once and twice its size.
  const std::uintmax_t apparent = std::filesystem::space(dir_).available / 4 * 3;
  std::filesystem::resize_file(file_, apparent);
  EXPECT_EQ(NativeError([&] { db.ChangePassword("pw"); }), 20303);
  EXPECT_EQ(NativeError([&] { db.CompactDatabase(); }), 20303);
  EXPECT_EQ(db.Password(), "");
  EXPECT_EQ(std::filesystem::file_size(file_), apparent);
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
  EXPECT_EQ(Dump("Family"), "1|row 1|100\n2|row 2|200\n3|row 3|300\n4|row 4|400\n5|row 5|500\n");
}

// A rebuild that runs out of room on the drive fails and leaves neither the new file nor the
// files its engine kept beside it (journal, reserve register); the database stays as it was.
TEST_F(DatabaseComponent, RebuildThatRunsOutOfRoomLeavesNothingBehind) {
  TNRDDatabase& db = Database("Family", file_);
  MakeTable(*this, "Family", 200);
  db.Close();
  const auto size = std::filesystem::file_size(file_);
  const std::filesystem::path small = dir_ / "small";
  std::filesystem::create_directories(small);
  const std::string result = (dir_ / "result").string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A drive of four times the file, mounted in a mount namespace of the child's own.
    const std::string options = "size=" + std::to_string(size * 4);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.c_str(), "tmpfs", 0, options.c_str()) != 0)
      ::_exit(77);
    std::string out;
    try {
      const std::string f = (small / "family.at4").string();
      std::filesystem::copy_file(file_, f);
      const auto dOwned = ChildProcessDatabase("Small", f);
      TNRDDatabase& d = *dOwned;
      bool filled = false;
      // When the records are read and about to be written, another writer takes the room the
      // check counted on.
      d.OnChangePasswordProgress = [&](TComponent&, std::int32_t percent, bool&) {
        if (filled || percent < 90) return;
        filled = true;
        const std::uintmax_t room = std::filesystem::space(small).available;
        std::ofstream(small / "filler", std::ios::binary) << std::string(room > 4096 ? room - 4096 : 0, 'f');
      };
      int code = 0;
      try {
        d.ChangePassword("pw");
      } catch (const ENRDException& e) {
        code = e.NativeError;
      }
      out += "failed " + std::to_string(code != 0) + "\n";
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(small)) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) out += n + "\n";
      std::filesystem::remove(small / "filler");
      out += "sound " + std::to_string(FileSound(f, "")) + "\n";
    } catch (const std::exception& e) {
      out += std::string("error ") + e.what() + "\n";
    }
    std::ofstream(result) << out;
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "a small drive is mounted for this test: it needs root";
  std::ifstream in(result);
  const std::string out((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(out, "failed 1\nfamily.at4\nfiller\nsound 1\n");
}
