// A disk that fills up while a transaction commits: whatever write meets the full disk, the file
// is left as the last acknowledged commit made it, and another process opens and reads it while
// the disk is still full. The error says whether the change set was undone or its journal stays.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDQuery.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/sql/NRDEngine.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/file/NRDJournal.h"
#include "engine/storage/tables/NRDTableCheck.h"
#include "tests/engine-components/ToolRun.h"
#include "tests/engine-storage/EngineTestTables.h"
#include "tests/engine-storage/StorageTestUtil.h"
#include "tests/support/ForkedChildren.h"

using namespace nrd;
using namespace enginetest_tables;
using storagetest::TempDir;

namespace {

// The end of the part of [pos, ...) the file system keeps data for: a write inside it takes no new
// space. pos itself when pos lies in a hole or past the file's end.
std::int64_t BackedEnd(const std::string& path, std::int64_t pos) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pos;
  struct stat st {};
  std::int64_t end = pos;
  if (::fstat(fd, &st) == 0 && pos < static_cast<std::int64_t>(st.st_size)) {
    const off_t hole = ::lseek(fd, static_cast<off_t>(pos), SEEK_HOLE);
    if (hole >= 0) end = std::min<std::int64_t>(hole, st.st_size);
  }
  ::close(fd);
  return end;
}

// The real file system, on a disk that fills up: once `FillAt` writes have gone through, a write
// that needs space (a part of the file the file system keeps no data for, or past the file's end)
// writes what lies where blocks exist and fails with ENOSPC. Overwrites of stored parts, size
// changes (a file grown by them holds no data), creations, removals and renames go through, as on
// a real full disk. With `GoneAtFull` every change after the first refused write fails: the writer
// is gone from that moment, whatever it would have done next.
class FullDiskFileSystem : public platform::FileSystem {
 public:
  std::int64_t FillAt = -1;  // -1: the disk never fills
  std::int64_t Writes = 0;
  std::int64_t Refused = 0;
  bool GoneAtFull = false;

  bool Gone() const { return GoneAtFull && Refused > 0; }

  class File : public platform::NativeFile {
   public:
    File(FullDiskFileSystem& fs, std::unique_ptr<platform::NativeFile> inner) : fs_(fs), inner_(std::move(inner)) {}
    bool Read(void* b, std::int64_t c, std::int64_t p) override { return inner_->Read(b, c, p); }
    bool IsHole(std::int64_t p, std::int64_t c) override { return inner_->IsHole(p, c); }
    std::int64_t HoleEnd(std::int64_t p) override { return inner_->HoleEnd(p); }
    bool Write(const void* b, std::int64_t c, std::int64_t p) override {
      if (fs_.Gone()) return Fail(EIO);
      const bool full = fs_.FillAt >= 0 && fs_.Writes >= fs_.FillAt;
      ++fs_.Writes;
      if (full) {
        const std::int64_t backed = std::min(BackedEnd(inner_->Path(), p), p + c);
        if (backed < p + c) {
          if (backed > p && !inner_->Write(b, backed - p, p)) return Fail(inner_->LastError());
          ++fs_.Refused;
          return Fail(ENOSPC);
        }
      }
      return Pass(inner_->Write(b, c, p));
    }
    bool GetSize(std::int64_t& s) override { return inner_->GetSize(s); }
    bool SetSize(std::int64_t s) override { return fs_.Gone() ? Fail(EIO) : Pass(inner_->SetSize(s)); }
    bool Flush() override { return fs_.Gone() ? Fail(EIO) : Pass(true); }
    bool LockRegion(std::int64_t o, std::int64_t c) override { return inner_->LockRegion(o, c); }
    bool UnlockRegion(std::int64_t o, std::int64_t c) override { return inner_->UnlockRegion(o, c); }
    bool IsRegionLocked(std::int64_t o, std::int64_t c) override { return inner_->IsRegionLocked(o, c); }
    bool IsOtherOpenerPresent() override { return inner_->IsOtherOpenerPresent(); }
    bool IsHandleValid() override { return inner_->IsHandleValid(); }
    bool Reopen() override { return inner_->Reopen(); }
    bool Close() override { return inner_->Close(); }
    int LastError() const override { return error_ != 0 ? error_ : inner_->LastError(); }
    bool IsWritable() const override { return inner_->IsWritable(); }
    bool HasSharedLocksOnly() const override { return inner_->HasSharedLocksOnly(); }
    const std::string& Path() const override { return inner_->Path(); }

   private:
    bool Fail(int error) {
      error_ = error;
      return false;
    }
    bool Pass(bool ok) {
      error_ = 0;
      return ok;
    }
    FullDiskFileSystem& fs_;
    std::unique_ptr<platform::NativeFile> inner_;
    int error_ = 0;
  };

  std::unique_ptr<platform::NativeFile> Open(const std::string& path, platform::FileAccess access,
                                             platform::FileShare share, platform::FileDisposition disposition,
                                             int& error) override {
    if (disposition == platform::FileDisposition::CreateAlways && Gone()) {
      error = EIO;
      return nullptr;
    }
    auto inner = platform::FileSystem::Native().Open(path, access, share, disposition, error);
    if (!inner) return nullptr;
    return std::make_unique<File>(*this, std::move(inner));
  }
  bool Exists(const std::string& path) override { return platform::FileSystem::Native().Exists(path); }
  bool Remove(const std::string& path, int& error) override {
    if (Gone()) {
      error = EIO;
      return false;
    }
    return platform::FileSystem::Native().Remove(path, error);
  }
  bool IsReadOnlyFile(const std::string& path) override { return platform::FileSystem::Native().IsReadOnlyFile(path); }
  bool SyncDirectoryOf(const std::string&) override { return !Gone(); }
  bool Rename(const std::string& from, const std::string& to, int& error) override {
    if (Gone()) {
      error = EIO;
      return false;
    }
    return platform::FileSystem::Native().Rename(from, to, error);
  }
};

constexpr int kAcknowledged = 40;  // records committed before the disk fills
constexpr int kAdded = 20;         // records of the transaction that meets the full disk
constexpr std::size_t kBlob = 1500;

// A connection to the file through `fs`, with the table PEOPLE (id, name, BLOB).
struct Connection {
  Connection(const std::string& file, platform::FileSystem* fs) : db(fs) {
    db.FDatabaseName = file;
    db.FLockTryCount = 20;
    db.FLockDelayMS = 1;
    db.ConnectSession(&session);
  }
  ~Connection() {
    try {
      if (table) table->table->CloseTable(&table->cursor);
      table.reset();
      db.DisconnectSession(&session);
    } catch (...) {
      // A close on a full disk may fail to give back its reserved pages; the file keeps a record.
    }
  }
  TableCursor& Table() {
    if (!table) {
      table = std::make_unique<TableCursor>(db, session, "PEOPLE");
      table->Open();
    }
    return *table;
  }
  // Inserts records [from, from + count) with their BLOB values in one commit; a failure cancels
  // the transaction, and the text of both failures is thrown.
  void Insert(int from, int count) {
    try {
      InsertOrFail(from, count);
    } catch (const std::exception& e) {
      std::string text = e.what();
      try {
        Table().table->CancelChanges(session.SessionID(), false);
      } catch (const std::exception& cancel) {
        text += "; the cancel: " + std::string(cancel.what());
      }
      throw std::runtime_error(text);
    }
  }
  void InsertOrFail(int from, int count) {
    TableCursor& t = Table();
    t.cursor.FBatchUpdate = true;
    for (int i = from; i < from + count; ++i) {
      t.Fill(i, "p" + std::to_string(i));
      t.SetBlob(Pattern(kBlob, static_cast<unsigned>(i)));
      TNRDCursor* c = &t.cursor;
      if (!t.table->InsertRecord(c)) throw ENRDException(1, "insert refused");
    }
    t.table->ApplyChanges(session.SessionID(), false);
    t.cursor.FBatchUpdate = false;
  }
  // "<records> ids <first>..<last> blobs ok|bad <check>": what a reader sees of the table.
  std::string Read() {
    TableCursor& t = Table();
    std::vector<std::int32_t> ids;
    bool blobsOk = true;
    t.cursor.FirstPosition = true;
    t.cursor.LastPosition = false;
    while (t.Read(grmNext) == grrOK) {
      ids.push_back(t.Id());
      blobsOk = blobsOk && t.GetBlob() == Pattern(kBlob, static_cast<unsigned>(t.Id()));
    }
    std::ostringstream out;
    out << ids.size() << " records";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] != static_cast<std::int32_t>(i)) {
        out << ", record " << i << " has id " << ids[i];
        break;
      }
    }
    out << (blobsOk ? "" : ", a BLOB value differs");
    std::ostringstream check;
    if (!CheckDatabaseTables(*db.DiskPageManager(), check)) out << ", check: " << check.str();
    return out.str();
  }

  TNRDDiskDatabaseData db;
  TestSession session;
  std::unique_ptr<TableCursor> table;
};

// Copies the file block by block, leaving out blocks of zeros: the copy has holes where the file
// had (or could have had) them, as a file the engine grew and has not written there yet.
bool SparseCopy(const std::string& from, const std::string& to) {
  const std::vector<std::uint8_t> bytes = storagetest::ReadAll(from);
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || bytes.empty()) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  for (std::size_t at = 0; ok && at < bytes.size(); at += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, bytes.size() - at);
    if (std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n),
                    [](std::uint8_t b) { return b == 0; }))
      continue;
    ok = ::pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

// A file whose table holds kAcknowledged records, made on the real file system.
void MakeFile(const std::string& file) {
  {
    TNRDDiskDatabaseData creator;
    creator.FDatabaseName = file;
    creator.FPageSize = 4096;
    creator.FMaxSessionCount = 8;
    creator.CreateDatabase();
  }
  Connection c(file, nullptr);
  TableCursor t(c.db, c.session, "PEOPLE");
  t.Create(true);
  t.table->CloseTable(&t.cursor);
  c.Insert(0, kAcknowledged);
}

// What another process sees of each file when it opens it afresh on the full disk, one line per
// file: Connection::Read, or "error <code> <text>" when the open or the read fails. One process
// for all: a process start of the checked build costs more than all its reads.
std::vector<std::string> ReadInAnotherProcess(const std::vector<std::string>& files) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {"no pipe"};
  const pid_t pid = ::fork();
  if (pid < 0) return {"no fork"};
  if (pid == 0) {
    ::close(pipeEnds[0]);
    std::string seen;
    for (const std::string& file : files) {
      try {
        FullDiskFileSystem full;
        full.FillAt = 0;
        Connection c(file, &full);
        seen += c.Read();
        if (platform::FileSystem::Native().Exists(TNRDJournal::JournalPath(file))) seen += ", the journal stays";
      } catch (const ENRDException& e) {
        seen += "error " + std::to_string(e.NativeError) + " " + e.what();
      }
      seen += '\n';
    }
    for (std::size_t at = 0; at < seen.size();) {
      const ssize_t n = ::write(pipeEnds[1], seen.data() + at, seen.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string seen;
  char buf[4096];
  for (ssize_t n; (n = forkedchildren::Read(pipeEnds[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  std::istringstream in(seen);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) lines.push_back("the reader did not end normally");
  return lines;
}

// Whether the error tells that the change set is not undone yet and its journal stays.
bool SaysTheJournalStays(const std::string& error) {
  return error.find("is kept") != std::string::npos ||
         error.find("Cannot roll back the unfinished change set") != std::string::npos;
}

std::string Expected(int records) { return std::to_string(records) + " records"; }

struct DiskFullCase {
  const char* Name;
  std::int64_t SpillBudget;  // 0: the change set is written at its commit in one piece
  bool WriterGone;           // the writer is gone at the first refused write, leaving its journal
};

// Every write of the transaction in turn meets the full disk: the commit is refused with an error
// that tells whether its change set was undone, or it is acknowledged; either way a reader in
// another process, on the disk still full, opens the file at once and finds every acknowledged
// record and a sound file.
TEST(DiskFull, EveryWriteOfACommitMeetingAFullDiskLeavesAFileThatOpensAndReads) {
  const DiskFullCase cases[] = {
      {"the commit's change set", 0, false},
      {"the commit's change set, writer gone at the failure", 0, true},
      {"a change set written in parts", 4 * 4096, false},
      {"a change set written in parts, writer gone at the failure", 4 * 4096, true},
  };
  TempDir dir;
  const std::string base = dir.File("base.at4");
  MakeFile(base);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (const DiskFullCase& dc : cases) {
    SCOPED_TRACE(dc.Name);
    // Each try's file, kept for the reader, with the records it must show and the commit's error.
    std::vector<std::string> files;
    std::vector<std::string> expected;
    std::vector<std::string> errors;
    bool acknowledged = false;
    for (std::int64_t k = 0; !acknowledged && k < 400; ++k) {
      SCOPED_TRACE("the disk is full from write " + std::to_string(k));
      const std::string file = dir.File("full" + std::to_string(k) + ".at4");
      for (const char* side : {"", "-journal", "-reserves"}) std::filesystem::remove(file + side);
      ASSERT_TRUE(SparseCopy(base, file));
      FullDiskFileSystem fs;
      fs.GoneAtFull = dc.WriterGone;
      std::string error;
      TNRDDiskPageManager::SetDefaultSpillBudget(dc.SpillBudget);
      {
        Connection writer(file, &fs);
        writer.Table();
        fs.FillAt = fs.Writes + k;
        try {
          writer.Insert(kAcknowledged, kAdded);
          acknowledged = true;
        } catch (const std::exception& e) {
          error = e.what();
        }
        const bool journalStays = platform::FileSystem::Native().Exists(TNRDJournal::JournalPath(file));
        if (error.find("rolled back") != std::string::npos) {
          EXPECT_FALSE(journalStays) << "the error says the change set was undone, but its journal stays: " << error;
        }
        if (journalStays) {
          EXPECT_TRUE(SaysTheJournalStays(error)) << "the journal stays, and the error says: " << error;
        }
      }
      TNRDDiskPageManager::SetDefaultSpillBudget(0);
      if (!acknowledged) {
        EXPECT_GT(fs.Refused, 0) << "refused without meeting the full disk: " << error;
      }
      files.push_back(file);
      expected.push_back(Expected(acknowledged ? kAcknowledged + kAdded : kAcknowledged));
      errors.push_back(error);
    }
    EXPECT_TRUE(acknowledged) << "the commit never got past the full disk";
    const std::vector<std::string> seen = ReadInAnotherProcess(files);
    ASSERT_EQ(seen.size(), files.size()) << (seen.empty() ? std::string() : seen.back());
    for (std::size_t k = 0; k < files.size(); ++k) {
      EXPECT_EQ(seen[k], expected[k]) << "the disk full from write " << k << "; the commit's error: " << errors[k];
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// A change set that cuts the file and grows it again, inside its old end and past it, meets the
// full disk at each of its writes in turn: it is undone on the full disk (the cut part was never
// taken from the file, so its bytes go back into blocks the file has), or it is whole, the part
// it cut reading as zeros wherever it did not write.
TEST(DiskFull, AChangeSetThatCutsAndGrowsTheFileIsUndoneOnTheFullDisk) {
  constexpr std::int64_t kB = 4096;
  TempDir dir;
  const std::string path = dir.File("cut.bin");
  const std::string oldBytes = Pattern(8 * kB, 7);
  const std::string newBytes = Pattern(kB, 9);
  // Cut at 4 blocks, written at block 5 and at block 9: the rest of the old first 8 blocks and the
  // grown block 8 read as zeros.
  const std::string expected =
      oldBytes.substr(0, 4 * kB) + std::string(kB, '\0') + newBytes + std::string(3 * kB, '\0') + newBytes;
  bool whole = false;
  for (std::int64_t k = 0; !whole && k < 40; ++k) {
    SCOPED_TRACE("the disk is full from write " + std::to_string(k));
    storagetest::WriteAll(path, std::vector<std::uint8_t>(oldBytes.begin(), oldBytes.end()));
    FullDiskFileSystem fs;
    int error = 0;
    auto file = fs.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                        platform::FileDisposition::OpenExisting, error);
    ASSERT_TRUE(file);
    TNRDWriteBatch batch;
    batch.Begin(8 * kB);
    batch.SetSize(4 * kB);
    batch.Write(newBytes.data(), kB, 5 * kB);
    batch.Write(newBytes.data(), kB, 9 * kB);
    fs.FillAt = k;
    std::string failure;
    try {
      TNRDJournal::Apply(fs, *file, batch, true);
      whole = true;
    } catch (const ENRDException& e) {
      failure = e.what();
    }
    file->Close();
    const std::vector<std::uint8_t> now = storagetest::ReadAll(path);
    EXPECT_TRUE(std::string(now.begin(), now.end()) == (whole ? expected : oldBytes))
        << (whole ? "the change set's bytes differ" : "the old bytes differ") << "; " << failure;
    EXPECT_FALSE(platform::FileSystem::Native().Exists(TNRDJournal::JournalPath(path))) << failure;
    if (!whole) {
      // Refused before the file was touched, or undone.
      EXPECT_TRUE(failure.find("Cannot write journal file") != std::string::npos ||
                  failure.find("rolled back") != std::string::npos)
          << failure;
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(whole);
}

// A small tmpfs of its own, mounted for the test and taken away after it.
class SmallDisk {
 public:
  SmallDisk() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nrdfullXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      Reason = std::string("no folder for the mount: ") + std::strerror(errno);
      return;
    }
    path_ = pattern;
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") != 0) {
      Reason = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) +
               "): it takes root, or a container that allows mounts";
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Takes every free byte of the disk into the filler file, then gives `leave` bytes back.
  bool Fill(std::int64_t leave) {
    const int fd = ::open(File("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    struct stat st {};
    bool ok = full && ::fstat(fd, &st) == 0;
    if (ok && leave > 0) ok = ::ftruncate(fd, std::max<off_t>(0, st.st_size - static_cast<off_t>(leave))) == 0;
    ::close(fd);
    return ok;
  }
  // Removes every file of the disk.
  void Clear() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove(entry.path(), ec);
  }
  std::string Reason;

 private:
  std::string path_;
  bool mounted_ = false;
};

// The same on a real disk that fills: the tools write a file on a small tmpfs, the disk fills with
// a few blocks left, at every count of them in turn, and a statement that adds records in one
// commit meets the full disk. nrd-sql then reads every acknowledged record and nrd-check finds the
// file sound, with the disk still full.
TEST(DiskFull, ACommitOnATmpfsThatFillsLeavesAFileTheToolsReadWhileItIsFull) {
  SmallDisk disk;
  if (!disk.Mounted()) GTEST_SKIP() << disk.Reason << "; the file-system seam of the test before covers every write";
  // The file with its records is made once, off the small disk, and copied onto it for every try.
  TempDir made;
  const std::string base = made.File("base.at4");
  {
    std::ofstream script(made.File("load.sql"));
    script << "CREATE TABLE p (id INTEGER, name VARCHAR(200), PRIMARY KEY (id));\n";
    for (int i = 0; i < 200; ++i) script << "INSERT INTO p VALUES (" << i << ", '" << std::string(150, static_cast<char>('a' + i % 26)) << "');\n";
  }
  const ToolRun load = RunTool(NRD_SQL_PATH, "'" + base + "' --create < '" + made.File("load.sql") + "'");
  ASSERT_EQ(load.code, 0) << load.out;
  const std::string file = disk.File("full.at4");
  const std::string q = "'" + file + "'";
  bool acknowledged = false;
  for (std::int64_t left = 0; !acknowledged && left <= 64 * 4096; left += 4096) {
    SCOPED_TRACE(std::to_string(left / 4096) + " blocks left on the disk");
    disk.Clear();
    ASSERT_TRUE(SparseCopy(base, file));
    ASSERT_TRUE(disk.Fill(left));
    const ToolRun add = RunTool(NRD_SQL_PATH, q + " 'INSERT INTO p SELECT id + 1000, name FROM p'");
    acknowledged = add.code == 0;
    if (!acknowledged) {
      EXPECT_EQ(add.code, 1) << add.out;
      const bool journalStays = std::filesystem::exists(TNRDJournal::JournalPath(file));
      if (add.out.find("rolled back") != std::string::npos) {
        EXPECT_FALSE(journalStays) << add.out;
      }
      if (journalStays) {
        EXPECT_TRUE(SaysTheJournalStays(add.out)) << add.out;
      }
    }
    // Whatever the failed commit gave back is taken again: the disk stays full.
    ASSERT_TRUE(disk.Fill(0));
    const ToolRun count = RunTool(NRD_SQL_PATH, q + " 'SELECT COUNT(*) AS n FROM p'");
    EXPECT_EQ(count.out, acknowledged ? "n\n400\n" : "n\n200\n") << "the commit said: " << add.out;
    const ToolRun check = RunTool(NRD_CHECK_PATH, q);
    EXPECT_EQ(check.code, 0) << check.out;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(acknowledged) << "the statement never got past the full disk";
}

// A reader in a process of its own that opens the file beside a writer that has it already: each
// of its statements holds the readers' lock shared, so that it reads one committed moment of the
// file (the header lock only for a moment at the statement's start); or it holds the file still
// under the header lock, as a check of the whole file does. Forked before the test's own engine
// opens anything; told by one byte what to do next.
class ReaderBeside {
 public:
  explicit ReaderBeside(const std::string& file) {
    forkedchildren::Start(child_, [file] { Run(file); });
  }
  // The reader ends at the end of its commands (the child's end, forkedchildren::End).

  // Opens the file, which the writer has: "beside" when it reads beside that writer.
  std::string Open() { return Ask('o'); }
  // Begins a statement and holds it (with the readers' lock) until Read: "held".
  std::string Hold() { return Ask('h'); }
  // Holds the file still (with the header lock) until Read: "still".
  std::string HoldStill() { return Ask('s'); }
  // Ends the statement or the hold and reads the table as a new statement: Connection::Read.
  std::string Read() { return Ask('r'); }

 private:
  std::string Ask(char command) {
    if (child_.pid <= 0 || ::write(child_.toChild, &command, 1) != 1) return "no reader";
    return forkedchildren::Line(child_);
  }
  [[noreturn]] static void Run(const std::string& file) {
    std::unique_ptr<Connection> c;
    bool held = false;
    bool still = false;
    for (char command = forkedchildren::Hear(); command != 0; command = forkedchildren::Hear()) {
      std::string answer;
      try {
        if (command == 'o') {
          c = std::make_unique<Connection>(file, nullptr);
          c->Table();
          answer = c->db.DiskPageManager()->BesideWriter() ? "beside" : "alone";
        } else if (command == 'h') {
          c->db.DiskPageManager()->BeginCommittedRead();
          held = true;
          answer = "held";
        } else if (command == 's') {
          still = c->db.DiskPageManager()->HoldFileStill(1000, 5);
          answer = still ? "still" : "not still";
        } else if (command == 'r') {
          if (held) c->db.DiskPageManager()->EndCommittedRead();
          held = false;
          if (still) c->db.DiskPageManager()->UnlockDBHeader();
          still = false;
          answer = c->Read();
        }
      } catch (const std::exception& e) {
        answer = std::string("error ") + e.what();
      }
      forkedchildren::SayLine(answer);
    }
    // Leaves as it stands, holds and connection with it, without closing anything on a full disk.
    ::_exit(0);
  }

  forkedchildren::Child child_;
};

bool NamesTheFullDisk(const std::string& error) { return error.find("No space left on device") != std::string::npos; }

// Inserts `count` records from `from` on, with BLOB values or without; the error, or "".
std::string InsertedOrError(Connection& writer, int from, int count, bool blobs) {
  try {
    if (blobs) {
      writer.Insert(from, count);
    } else {
      TableCursor& t = writer.Table();
      t.cursor.FBatchUpdate = true;
      for (int i = from; i < from + count; ++i) {
        t.Fill(i, "p" + std::to_string(i));
        TNRDCursor* c = &t.cursor;
        if (!t.table->InsertRecord(c)) throw ENRDException(1, "insert refused without a reason");
      }
      t.table->ApplyChanges(writer.session.SessionID(), false);
      t.cursor.FBatchUpdate = false;
    }
  } catch (const std::exception& e) {
    writer.Table().cursor.FBatchUpdate = false;
    try {
      writer.Table().table->CancelChanges(writer.session.SessionID(), false);
    } catch (...) {
    }
    return e.what();
  }
  return "";
}

// Readers beside a writer, on a full disk: while a reader's statement holds the readers' lock, the
// writer's transaction takes pages (for BLOB values, for records), the first of which meets the
// full disk. The writer is told so at once, by an error that names the full disk: not after waiting
// for the reader's statement (which ends only after the writer's call has returned), and not as a
// lock. The reader then reads every acknowledged record.
TEST(DiskFull, AWriterBesideAReadersStatementIsToldOfTheFullDiskAtOnce) {
  struct Case {
    const char* Name;
    bool Blobs;
    int Count;  // enough records for a page of their own
  };
  const Case cases[] = {{"records with BLOB values", true, kAdded}, {"records alone", false, 400}};
  TempDir dir;
  const std::string base = dir.File("base.at4");
  MakeFile(base);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const std::string file = dir.File(std::string("beside-") + (tc.Blobs ? "blobs" : "records") + ".at4");
    ASSERT_TRUE(SparseCopy(base, file));
    ReaderBeside reader(file);
    FullDiskFileSystem fs;
    Connection writer(file, &fs);
    writer.Table();
    ASSERT_EQ(reader.Open(), "beside");
    ASSERT_EQ(reader.Hold(), "held");
    fs.FillAt = fs.Writes;
    const std::string error = InsertedOrError(writer, kAcknowledged, tc.Count, tc.Blobs);
    EXPECT_TRUE(NamesTheFullDisk(error)) << error;
    EXPECT_EQ(reader.Read(), Expected(kAcknowledged));
  }
}

// The same on a real disk that fills (a small tmpfs), with the writer a multi-user connection that
// runs SQL, as nrd-sql does: its INSERT .. SELECT of records alone (more than the pages the table
// has hold), and of records with their BLOB values, fails at once with the full disk named while a reader's statement goes on beside it.
TEST(DiskFull, AStatementBesideAReadersStatementOnAFullTmpfsIsToldOfTheFullDiskAtOnce) {
  SmallDisk disk;
  if (!disk.Mounted()) GTEST_SKIP() << disk.Reason << "; the file-system seam of the test before covers the case";
  TempDir made;
  const std::string base = made.File("base.at4");
  MakeFile(base);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const char* statements[] = {"INSERT INTO PEOPLE (ID, NAME) SELECT a.ID * 100 + b.ID + 1000, a.NAME FROM PEOPLE a, PEOPLE b",
                              "INSERT INTO PEOPLE SELECT ID + 2000, NAME, DATA FROM PEOPLE"};
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    disk.Clear();
    const std::string file = disk.File("beside.at4");
    ASSERT_TRUE(SparseCopy(base, file));
    ReaderBeside reader(file);
    EngineStartup();
    std::string error;
    {
      TNRDDatabase db(nullptr);
      db.SetDatabaseName("Writer");
      db.SetDatabaseFileName(file);
      db.SetMultiUser(true);
      db.SetSilentMode(true);
      db.Open();
      ASSERT_EQ(reader.Open(), "beside");
      ASSERT_TRUE(disk.Fill(0));
      ASSERT_EQ(reader.Hold(), "held");
      TNRDQuery q(nullptr);
      q.SetDatabaseName("Writer");
      q.SetSQL(statement);
      try {
        q.ExecSQL();
      } catch (const std::exception& e) {
        error = e.what();
      }
      db.Close();
    }
    EngineShutdown();
    EXPECT_TRUE(NamesTheFullDisk(error)) << error;
    EXPECT_EQ(reader.Read(), Expected(kAcknowledged));
  }
}

// A writer as in AWriterBesideAReadersStatementIsToldOfTheFullDiskAtOnce, beside a process that
// holds the file still under the header lock for as long as it reads (a check of the whole file):
// the writer's first page needs its registration in the reserve register, which waits for the
// header lock. The full disk is told at once, by an error that names it, not as a locked file after
// the lock wait (the hold ends only after the writer's call has returned).
TEST(DiskFull, AWriterBesideAProcessThatHoldsTheFileStillIsToldOfTheFullDiskAtOnce) {
  struct Case {
    const char* Name;
    bool Blobs;
    int Count;
  };
  const Case cases[] = {{"records with BLOB values", true, kAdded}, {"records alone", false, 400}};
  TempDir dir;
  const std::string base = dir.File("base.at4");
  MakeFile(base);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const std::string file = dir.File(std::string("still-") + (tc.Blobs ? "blobs" : "records") + ".at4");
    ASSERT_TRUE(SparseCopy(base, file));
    ReaderBeside reader(file);
    FullDiskFileSystem fs;
    Connection writer(file, &fs);
    writer.Table();
    ASSERT_EQ(reader.Open(), "beside");
    ASSERT_EQ(reader.HoldStill(), "still");
    fs.FillAt = fs.Writes;
    const std::string error = InsertedOrError(writer, kAcknowledged, tc.Count, tc.Blobs);
    EXPECT_TRUE(NamesTheFullDisk(error)) << error;
    EXPECT_EQ(reader.Read(), Expected(kAcknowledged));
  }
}

}  // namespace
