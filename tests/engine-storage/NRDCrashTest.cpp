// Crash safety of a commit: cut after each of its writes (through a file layer that stops writing,
// as a dead process would), with one failing write that the process survives, in a child process
// killed at a chosen write, and in a child killed at random moments of a run of commits.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "engine/storage/file/NRDJournal.h"
#include "tests/engine-storage/StorageTestUtil.h"
#include "tests/support/ForkedChildren.h"

using namespace nrd;
using enginetest::CodeOf;
using namespace storagetest;

namespace {

constexpr std::int32_t kPageSize = 256;

struct CrashFixture {
  TempDir dir;
  std::string path = dir.File("crash.at4");
  std::vector<std::int32_t> pages;
  std::vector<std::uint8_t> initial;

  CrashFixture() {
    auto pm = CreateDb(path, kPageSize, 4);
    for (int i = 0; i < 120; ++i) pages.push_back(AddFilledPage(*pm, 0, static_cast<std::uint8_t>(i)));
    pm->ApplyChanges(0);
    pm.reset();
    initial = ReadAll(path);
  }

  // A commit of 50 changed pages that also releases the last 60 pages (which shrinks the file).
  void Scenario(TNRDDiskPageManager& pm) const {
    for (int i = 0; i < 50; ++i) FillPage(pm, 0, pages[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(0xA0 + i));
    for (int i = 60; i < 120; ++i) pm.RemovePage(0, pages[static_cast<std::size_t>(i)]);
    pm.ApplyChanges(0);
  }
};

// An existing file opened through fs, as the journal opens it.
std::unique_ptr<platform::NativeFile> OpenExistingFile(platform::FileSystem& fs, const std::string& path,
                                                       platform::FileAccess access = platform::FileAccess::ReadWrite) {
  int error = 0;
  return fs.Open(path, access, platform::FileShare::DenyNone, platform::FileDisposition::OpenExisting, error);
}

// The whole file in one piece into `bytes`: byte-wise reading of megabytes is slow in the checked
// build, and a loop that reads a file of megabytes after every cut keeps one buffer for it rather
// than mapping and zeroing fresh memory each time.
void ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  bytes.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  ReadWholeFile(path, bytes);
  return bytes;
}

// Cuts the change set apply() makes after each of its commitWrites writes in turn (restore() puts the
// old file back first) and checks that recovery leaves the old bytes or the new ones, and no journal.
void ExpectEveryCutRecovers(const std::string& path, std::int64_t commitWrites, const std::function<void()>& restore,
                            const std::function<void(platform::FileSystem&)>& apply,
                            const std::vector<std::uint8_t>& old, const std::vector<std::uint8_t>& after) {
  std::vector<std::uint8_t> now;
  for (std::int64_t k = 0; k < commitWrites; ++k) {
    restore();
    {
      FaultFileSystem fs;
      fs.Granularity = 256 * 1024;
      fs.Budget = k;
      EXPECT_NE(CodeOf([&] { apply(fs); }), 0) << k;
    }
    {
      auto file = OpenExistingFile(platform::FileSystem::Native(), path);
      ASSERT_TRUE(file);
      TNRDJournal::Recover(platform::FileSystem::Native(), *file, false);
    }
    ReadWholeFile(path, now);
    EXPECT_TRUE(now == old || now == after) << "cut after write " << k << " of " << commitWrites;
    EXPECT_FALSE(platform::FileSystem::Native().Exists(path + "-journal")) << k;
  }
}

// Every page the free space marks used is readable and of a known type; the header and the file
// size agree. Returns the number of used data pages.
int CheckConsistent(const std::string& path) {
  auto pm = OpenDb(path);
  TNRDDatabaseFreeSpaceManager& fsm = *pm->FreeSpaceManager();
  const std::int32_t total = TotalPages(*pm);
  EXPECT_EQ(pm->DatabaseFile().GetSize(), pm->OffsetToFirstPage() + static_cast<std::int64_t>(total) * pm->PageSize());
  EXPECT_EQ(+pm->DBHeader()->WriteChangesState, 2);
  int used = 0;
  std::int32_t last = -1;
  for (std::int32_t n = 0; n < total; ++n) {
    if (fsm.IsSystemPage(n)) {
      EXPECT_TRUE(fsm.GetPageUsageFromPFS(n)) << n;
      continue;
    }
    if (!fsm.GetPageUsageFromPFS(n)) continue;
    ++used;
    last = n;
    TNRDPage* page = pm->GetPage(0, n, AnyPageType);
    const std::uint16_t type = page->PageHeader()->PageType;
    EXPECT_TRUE(type == ptTableRecord || type == 0) << "page " << n << " type " << type;
    pm->PutPage(page);
  }
  EXPECT_EQ(LastUsed(*pm), last);
  return used;
}

TEST(NRDCrashSafety, CommitCutAfterEveryWriteLeavesOldOrNewFile) {
  CrashFixture fx;
  // The reference run: the new file, and the number of changing file operations of the commit.
  // Writes are cut in pieces of two pages: a cut may also fall inside one write.
  constexpr std::int64_t kPiece = 2 * kPageSize;
  std::int64_t commitWrites = 0;
  std::vector<std::uint8_t> after;
  {
    FaultFileSystem fs;
    fs.Granularity = kPiece;
    auto pm = OpenDb(fx.path, {}, &fs);
    fx.Scenario(*pm);
    commitWrites = fs.Used;
    pm.reset();
    after = ReadAll(fx.path);
  }
  ASSERT_GT(commitWrites, 50);
  ASSERT_LT(after.size(), fx.initial.size());  // the commit shrank the file
  int oldCount = 0;
  int newCount = 0;
  for (std::int64_t k = 0; k <= commitWrites; ++k) {
    WriteAll(fx.path, fx.initial);
    {
      FaultFileSystem fs;
      fs.Granularity = kPiece;
      auto pm = OpenDb(fx.path, {}, &fs);
      fs.Budget = fs.Used + k;
      const int code = CodeOf([&] { fx.Scenario(*pm); });
      if (k < commitWrites) {
        EXPECT_NE(code, 0) << k;
      }
    }
    { OpenDb(fx.path); }  // the next opener rolls an unfinished commit back
    const std::vector<std::uint8_t> now = ReadAll(fx.path);
    const bool isOld = now == fx.initial;
    const bool isNew = now == after;
    EXPECT_TRUE(isOld || isNew) << "cut after write " << k << " of " << commitWrites;
    oldCount += isOld;
    newCount += isNew;
    EXPECT_FALSE(platform::FileSystem::Native().Exists(fx.path + "-journal")) << k;
  }
  EXPECT_GT(oldCount, 0);
  EXPECT_GT(newCount, 0);
  EXPECT_EQ(CheckConsistent(fx.path), 60);
}

// A change set of writes at every kind of spacing (touching, a few bytes or pages apart, far apart,
// across 256 KB and 1 MB boundaries, one of megabytes) with the file shrunk and grown again: its
// before-images are gathered from spans of the file, and a commit cut after any of its writes
// still rolls back to exactly the old bytes.
TEST(NRDCrashSafety, ScatteredWritesCutAfterEveryWriteLeaveOldOrNewBytes) {
  TempDir dir;
  const std::string path = dir.File("scattered.bin");
  std::vector<std::uint8_t> old(3'500'000);
  std::mt19937 random(7);
  for (auto& b : old) b = static_cast<std::uint8_t>(random());
  struct Change {
    std::int64_t pos;
    std::int64_t count;  // 0: the file's size becomes pos
  };
  const Change changes[] = {
      {100, 10},          {4096, 4096},         {12288, 4096},        {16385, 1},
      {16386 + 16384, 5}, {16392 + 16385, 7},   {200'000, 300},       {1'000'000, 100},
      {1'048'000, 2000},  {1'048'576 + 40, 8},  {3'200'000, 0},       {1'100'000, 2'000'000},
      {3'150'000, 60'000}, {3'300'000, 50},
  };
  std::vector<std::vector<std::uint8_t>> written;
  for (const Change& c : changes) {
    written.emplace_back(static_cast<std::size_t>(c.count));
    for (auto& b : written.back()) b = static_cast<std::uint8_t>(random());
  }
  // The change set is made once: every cut falls in its writes to the file, which Apply makes
  // afresh from the same batch each time.
  TNRDWriteBatch batch;
  batch.Begin(static_cast<std::int64_t>(old.size()));
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    if (changes[i].count == 0) {
      batch.SetSize(changes[i].pos);
    } else {
      batch.Write(written[i].data(), changes[i].count, changes[i].pos);
    }
  }
  auto apply = [&](platform::FileSystem& fs) {
    auto file = OpenExistingFile(fs, path);
    ASSERT_TRUE(file);
    TNRDJournal::Apply(fs, *file, batch, false);
  };
  WriteAll(path, old);
  std::int64_t commitWrites = 0;
  {
    FaultFileSystem fs;
    fs.Granularity = 256 * 1024;
    apply(fs);
    commitWrites = fs.Used;
  }
  const std::vector<std::uint8_t> after = ReadWholeFile(path);
  ASSERT_NE(after, old);
  ASSERT_GT(commitWrites, 10);
  ExpectEveryCutRecovers(path, commitWrites, [&] { WriteAll(path, old); }, apply, old, after);
}

// A change set over a file with holes (parts it was grown by and that nothing wrote since, as the
// pages a transaction takes from the file's grown end): before-images of a hole are taken as the
// zeros it reads as, without reading them, and those of data beside it are read. Writes in the
// holes (page headers a page apart, a run of pages), across the edges of holes and data, and in the
// data; a commit cut after any of its writes rolls back to exactly the old bytes.
TEST(NRDCrashSafety, WritesInHolesCutAfterEveryWriteLeaveOldOrNewBytes) {
  TempDir dir;
  const std::string path = dir.File("holes.bin");
  constexpr std::int64_t kSize = 3'000'000;
  constexpr std::int64_t kIsland = 1'572'864;  // data in the middle: [kIsland, kIsland + 65536)
  std::mt19937 random(11);
  std::vector<std::uint8_t> head(200'000), island(65'536);
  for (auto& b : head) b = static_cast<std::uint8_t>(random());
  for (auto& b : island) b = static_cast<std::uint8_t>(random());
  auto makeOld = [&] {
    std::filesystem::remove(path);
    int error = 0;
    auto file = platform::FileSystem::Native().Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                                    platform::FileDisposition::CreateAlways, error);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write(head.data(), static_cast<std::int64_t>(head.size()), 0));
    ASSERT_TRUE(file->SetSize(kSize));
    ASSERT_TRUE(file->Write(island.data(), static_cast<std::int64_t>(island.size()), kIsland));
  };
  std::vector<std::uint8_t> old(static_cast<std::size_t>(kSize), 0);
  std::copy(head.begin(), head.end(), old.begin());
  std::copy(island.begin(), island.end(), old.begin() + kIsland);
  struct Change {
    std::int64_t pos;
    std::int64_t count;
  };
  std::vector<Change> changes;
  for (std::int64_t page = 262'144; page < 393'216; page += 4096) changes.push_back({page, 40});  // headers
  changes.push_back({1'100'000, 200'000});                                                      // a run of pages
  changes.push_back({kIsland - 5000, 10'000});           // the hole's end and the island's start
  changes.push_back({kIsland + 65'536 - 100, 4196});      // the island's end and the next hole
  changes.push_back({150'000, 100'000});                  // the head's end and the first hole
  changes.push_back({kIsland + 30'000, 8});               // inside the island
  changes.push_back({2'900'000, 50'000});                 // in the last hole
  std::vector<std::vector<std::uint8_t>> written;
  for (const Change& c : changes) {
    written.emplace_back(static_cast<std::size_t>(c.count));
    for (auto& b : written.back()) b = static_cast<std::uint8_t>(random() | 1);
  }
  // Made once, applied afresh at every cut (as above).
  TNRDWriteBatch batch;
  batch.Begin(kSize);
  for (std::size_t i = 0; i < changes.size(); ++i) batch.Write(written[i].data(), changes[i].count, changes[i].pos);
  auto apply = [&](platform::FileSystem& fs) {
    auto file = OpenExistingFile(fs, path);
    ASSERT_TRUE(file);
    TNRDJournal::Apply(fs, *file, batch, false);
  };
  makeOld();
  ASSERT_EQ(ReadWholeFile(path), old);
  {
    // What the file system tells of the file's parts (a file system without holes tells data
    // everywhere, and the before-images are all read).
    auto file = OpenExistingFile(platform::FileSystem::Native(), path, platform::FileAccess::ReadOnly);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->IsHole(0, 4096));
    EXPECT_FALSE(file->IsHole(150'000, 100'000));         // data, then a hole
    EXPECT_FALSE(file->IsHole(kIsland - 4096, 8192));     // a hole, then data
    EXPECT_FALSE(file->IsHole(kIsland + 100, 8));
    EXPECT_FALSE(file->IsHole(kSize - 4096, 8192));       // beyond the end
    if (file->IsHole(262'144, 4096)) {
      EXPECT_TRUE(file->IsHole(262'144, kIsland - 262'144));
      EXPECT_TRUE(file->IsHole(kIsland + 65'536, kSize - kIsland - 65'536));
    }
  }
  std::int64_t commitWrites = 0;
  {
    FaultFileSystem fs;
    fs.Granularity = 256 * 1024;
    apply(fs);
    commitWrites = fs.Used;
  }
  std::vector<std::uint8_t> after = old;
  for (std::size_t i = 0; i < changes.size(); ++i)
    std::copy(written[i].begin(), written[i].end(), after.begin() + changes[i].pos);
  ASSERT_EQ(ReadWholeFile(path), after);
  ASSERT_GT(commitWrites, 4);
  ExpectEveryCutRecovers(path, commitWrites, makeOld, apply, old, after);
}

TEST(NRDCrashSafety, AFailedWriteRollsTheCommitBackAtOnce) {
  CrashFixture fx;
  for (std::int64_t k : {std::int64_t{1}, std::int64_t{5}, std::int64_t{30}}) {
    WriteAll(fx.path, fx.initial);
    FaultFileSystem fs;
    fs.Granularity = kPageSize;
    auto pm = OpenDb(fx.path, {}, &fs);
    fs.Budget = fs.Used + k;
    fs.TransientFailures = 1;
    EXPECT_NE(CodeOf([&] { fx.Scenario(*pm); }), 0) << k;
    // Without any reopen the file is the old one again and no journal is left.
    EXPECT_EQ(ReadAll(fx.path), fx.initial) << k;
    EXPECT_FALSE(platform::FileSystem::Native().Exists(fx.path + "-journal")) << k;
    // The manager goes on working: the cached pages were dropped with the failed commit.
    EXPECT_EQ(FirstDataByte(*pm, 0, fx.pages[0]), 0);
    EXPECT_EQ(TotalPages(*pm), static_cast<std::int32_t>((fx.initial.size() - 380) / kPageSize));
    fx.Scenario(*pm);
    EXPECT_EQ(FirstDataByte(*pm, 0, fx.pages[0]), 0xA0);
    pm.reset();
    EXPECT_EQ(CheckConsistent(fx.path), 60);
  }
}

// Runs the fixture's scenario over its initial file in a child process whose file layer kills it
// with SIGKILL at its k-th write (counted in pages); the child's wait status, or that of an exit with
// 127 when no child could be started or waited for (so no caller takes it for the kill).
int RunScenarioKilledAtWrite(CrashFixture& fx, std::int64_t k) {
  constexpr int kNoChild = 127 << 8;
  const pid_t pid = ::fork();
  if (pid < 0) return kNoChild;
  if (pid == 0) {
    try {
      FaultFileSystem fs;
      fs.Granularity = kPageSize;
      fs.KillOnExhaustion = true;
      auto pm = OpenDb(fx.path, {}, &fs);
      fs.Budget = fs.Used + k;
      fx.Scenario(*pm);
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid ? status : kNoChild;
}

// A writer killed while it writes its journal leaves it under its pending name: the database file
// was not touched yet, and the open ignores it. Under the journal's own name the same bytes are a
// journal cut after it was whole: the open is refused and the journal kept. The writer is killed at
// each of its writes in turn, through the file layer, until its journal has its name.
TEST(NRDCrashSafety, JournalCutWhileWrittenIsIgnoredButACutJournalIsRefused) {
  CrashFixture fx;
  const std::string pending = TNRDJournal::PendingJournalPath(fx.path);
  const std::string journal = fx.path + "-journal";
  platform::FileSystem& native = platform::FileSystem::Native();
  int error = 0;
  std::int64_t whole = 0;  // the journal's length once written
  {
    FaultFileSystem fs;
    auto pm = OpenDb(fx.path, {}, &fs);
    fx.Scenario(*pm);
    whole = fs.BytesWritten[pending];
  }
  ASSERT_GT(whole, kPageSize);
  std::set<std::size_t> cutLengths;
  for (std::int64_t k = 0;; ++k) {
    SCOPED_TRACE("killed at write " + std::to_string(k));
    WriteAll(fx.path, fx.initial);
    const int status = RunScenarioKilledAtWrite(fx, k);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed";
    if (native.Exists(journal)) break;  // past the writing: the journal has its name
    if (!native.Exists(pending)) {
      ASSERT_TRUE(cutLengths.empty()) << "the pending journal went while it was written";
      continue;  // killed before the journal was begun
    }
    const std::vector<std::uint8_t> cut = ReadAll(pending);
    ASSERT_EQ(ReadAll(fx.path), fx.initial) << "the file was written before its journal had its name";
    { OpenDb(fx.path); }
    EXPECT_FALSE(native.Exists(journal));
    EXPECT_EQ(ReadAll(fx.path), fx.initial);
    if (static_cast<std::int64_t>(cut.size()) == whole) {
      native.Remove(pending, error);
      continue;  // killed after the last write, before the rename: a whole journal rolls back
    }
    cutLengths.insert(cut.size());

    WriteAll(fx.path, fx.initial);
    if (!native.Exists(pending)) WriteAll(pending, cut);
    ASSERT_TRUE(native.Rename(pending, journal, error));
    EXPECT_EQ(CodeOf([&] { OpenDb(fx.path); }), 30375) << cut.size() << " bytes";
    EXPECT_EQ(ReadAll(journal), cut);
    EXPECT_EQ(ReadAll(fx.path), fx.initial);
    native.Remove(journal, error);
  }
  // Cut inside its header and inside its before-images.
  ASSERT_GE(cutLengths.size(), 3u);
  EXPECT_LT(*cutLengths.begin(), 32u);
  EXPECT_GT(*cutLengths.rbegin(), std::size_t{kPageSize});
}

// Lengths to cut a journal of `size` bytes to, and offsets to change a byte at: every one of its
// first 80 bytes (header, mark, first region or record head) and a spread over the rest.
std::vector<std::size_t> JournalSpread(std::size_t size) {
  std::set<std::size_t> at;
  for (std::size_t i = 0; i < std::min<std::size_t>(80, size); ++i) at.insert(i);
  for (int k = 1; k < 24; ++k) at.insert(size * static_cast<std::size_t>(k) / 24);
  for (std::size_t back = 1; back <= 16 && back <= size; ++back) at.insert(size - back);
  return {at.begin(), at.end()};
}

// The journal of a commit cut while it wrote the database file, then damaged: cut to each of a
// spread of lengths, or with one byte changed at each of a spread of offsets. The open refuses each
// with 30375 and applies nothing of it: the file stays as the cut commit left it and the journal as
// it was found. The journal put back whole rolls the commit back.
TEST(NRDCrashSafety, DamagedJournalIsRefusedAndKept) {
  CrashFixture fx;
  {
    FaultFileSystem fs;
    fs.Granularity = kPageSize;
    auto pm = OpenDb(fx.path, {}, &fs);
    fs.Budget = fs.Used + 150;  // inside the writing of the file
    EXPECT_NE(CodeOf([&] { fx.Scenario(*pm); }), 0);
  }
  const std::string journalPath = fx.path + "-journal";
  ASSERT_TRUE(platform::FileSystem::Native().Exists(journalPath));
  const std::vector<std::uint8_t> killed = ReadAll(fx.path);
  const std::vector<std::uint8_t> journal = ReadAll(journalPath);
  ASSERT_NE(killed, fx.initial) << "the commit was cut before it wrote the file";
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> damaged;
  for (const std::size_t n : JournalSpread(journal.size()))
    damaged.emplace_back("cut to " + std::to_string(n) + " bytes", std::vector<std::uint8_t>(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(n)));
  for (const std::size_t at : JournalSpread(journal.size())) {
    std::vector<std::uint8_t> j = journal;
    j[at] ^= 0x5A;
    damaged.emplace_back("byte " + std::to_string(at) + " changed", std::move(j));
  }
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    WriteAll(fx.path, killed);
    WriteAll(journalPath, bytes);
    EXPECT_EQ(CodeOf([&] { OpenDb(fx.path); }), 30375);
    EXPECT_TRUE(ReadAll(journalPath) == bytes) << "the journal was not kept as found";
    EXPECT_TRUE(ReadAll(fx.path) == killed) << "part of a damaged journal was applied";
  }
  WriteAll(fx.path, killed);
  WriteAll(journalPath, journal);
  { OpenDb(fx.path); }
  EXPECT_FALSE(platform::FileSystem::Native().Exists(journalPath));
  EXPECT_EQ(ReadAll(fx.path), fx.initial);
}

// Runs the scenario in a child process that kills itself at its k-th changing file operation.
TEST(NRDCrashSafety, ChildKilledMidCommit) {
  CrashFixture fx;
  std::vector<std::uint8_t> after;
  std::int64_t commitWrites = 0;
  {
    FaultFileSystem fs;
    fs.Granularity = kPageSize;
    auto pm = OpenDb(fx.path, {}, &fs);
    fx.Scenario(*pm);
    commitWrites = fs.Used;
    pm.reset();
    after = ReadAll(fx.path);
  }
  for (std::int64_t k : {std::int64_t{0}, std::int64_t{1}, commitWrites / 2, commitWrites - 1}) {
    WriteAll(fx.path, fx.initial);
    const int status = RunScenarioKilledAtWrite(fx, k);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child was not killed at write " << k;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    { OpenDb(fx.path); }
    const std::vector<std::uint8_t> now = ReadAll(fx.path);
    EXPECT_TRUE(now == fx.initial || now == after) << "killed at write " << k;
  }
}

// A commit that frees the end of a file above 16 MB, cut right after the file shrank: its journal
// holds far more before-images than the file has bytes left, and is rolled back all the same.
TEST(NRDCrashSafety, ShrinkingCommitOfABigFileIsRolledBack) {
  TempDir dir;
  const std::string path = dir.File("big.at4");
  std::vector<std::int32_t> pages;
  {
    auto pm = CreateDb(path, 4096, 8);
    for (int i = 0; i < 6200; ++i) pages.push_back(AddFilledPage(*pm, 0, static_cast<std::uint8_t>(i % 251)));
    pm->ApplyChanges(0);
  }
  const std::vector<std::uint8_t> initial = ReadAll(path);
  ASSERT_GT(initial.size(), std::size_t{24} << 20);
  {
    FaultFileSystem fs;
    fs.DieAfterShrink = true;
    auto pm = OpenDb(path, {}, &fs);
    for (std::size_t i = 500; i < pages.size(); ++i) pm->RemovePage(0, pages[i]);
    EXPECT_NE(CodeOf([&] { pm->ApplyChanges(0); }), 0);
  }
  ASSERT_LT(std::filesystem::file_size(path), initial.size()) << "the commit was not cut after the file shrank";
  ASSERT_TRUE(platform::FileSystem::Native().Exists(path + "-journal"));
  { OpenDb(path); }
  EXPECT_FALSE(platform::FileSystem::Native().Exists(path + "-journal"));
  EXPECT_TRUE(ReadAll(path) == initial) << "the rolled-back file differs from the file before the commit";
}

// A child commits 100 change sets in a row and reports each finished one through a pipe; it is
// killed at a random moment. The file then holds the last reported state or the one in flight.
// Every commit sets ten fixed pages to the commit number and replaces an extra page by a new one.
void RunCommits(const std::string& path, const std::vector<std::int32_t>& fixed, int from, int count, int reportFd) {
  auto pm = OpenDb(path);
  pm->DatabaseFile().SetSynchronous(true);
  // The extra page of the last commit, and any page a killed predecessor allocated and never used.
  std::vector<std::int32_t> extras;
  const std::int32_t total = TotalPages(*pm);
  for (std::int32_t n = 0; n < total; ++n) {
    if (pm->FreeSpaceManager()->IsSystemPage(n) || !pm->FreeSpaceManager()->GetPageUsageFromPFS(n)) continue;
    if (std::find(fixed.begin(), fixed.end(), n) == fixed.end()) extras.push_back(n);
  }
  for (int c = from; c < from + count; ++c) {
    const auto value = static_cast<std::uint8_t>(c % 251);
    for (std::int32_t no : fixed) FillPage(*pm, 0, no, value);
    for (std::int32_t no : extras) pm->RemovePage(0, no);
    extras = {AddFilledPage(*pm, 0, value)};
    pm->ApplyChanges(0);
    const std::int32_t done = c;
    if (::write(reportFd, &done, sizeof done) != sizeof done) ::_exit(4);
  }
}

TEST(NRDCrashSafety, ChildKilledAtRandomDuringManyCommits) {
  TempDir dir;
  const std::string path = dir.File("random.at4");
  std::vector<std::int32_t> fixed;
  {
    auto pm = CreateDb(path, kPageSize, 4);
    for (int i = 0; i < 10; ++i) fixed.push_back(AddFilledPage(*pm, 0, 0));
    pm->ApplyChanges(0);
  }
  std::mt19937 rng(2024);
  int committed = -1;  // the last commit reported by a child
  int rollbacks = 0;   // kills that left a journal behind
  // A few kills here; bench/engine-storage/crash_kills.sh runs many more.
  const char* env = std::getenv("NRD_CRASH_KILLS");
  const int kills = env != nullptr ? std::max(1, std::atoi(env)) : 6;
  for (int round = 0; round < kills; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int from = committed + 1;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      try {
        RunCommits(path, fixed, from, 100, fds[1]);
      } catch (...) {
        ::_exit(5);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    // Wait for at least one commit, then kill at a random moment.
    std::int32_t value = 0;
    ASSERT_EQ(forkedchildren::Read(fds[0], &value, sizeof value), static_cast<ssize_t>(sizeof value));
    committed = value;
    std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    while (forkedchildren::Read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) committed = value;
    ::close(fds[0]);

    // The reopened file holds the last reported commit, or the one that was in flight.
    if (platform::FileSystem::Native().Exists(path + "-journal")) ++rollbacks;
    const int used = CheckConsistent(path);
    auto pm = OpenDb(path);
    const std::uint8_t first = FirstDataByte(*pm, 0, fixed[0]);
    for (std::int32_t no : fixed) EXPECT_EQ(FirstDataByte(*pm, 0, no), first) << "round " << round;
    const bool inFlightDone = first == static_cast<std::uint8_t>((committed + 1) % 251);
    EXPECT_TRUE(first == static_cast<std::uint8_t>(committed % 251) || inFlightDone) << "round " << round;
    if (inFlightDone) ++committed;
    // Ten fixed pages and one extra page; the run the commit in flight took may stay behind (twice
    // the one page the transaction before it took).
    EXPECT_GE(used, 11);
    EXPECT_LE(used, 13);
  }
  RecordProperty("kills", kills);
  RecordProperty("rollbacks", rollbacks);
}

}  // namespace

namespace {

// A writer killed mid-commit while another opener has the file open: that opener rolls the commit
// back as soon as it takes the header lock. Its own change, made on a page read while the killed
// commit was half in the file, is refused; made again on the page as restored, it goes through.
TEST(NRDCrashSafety, OtherOpenerRollsBackUnderTheHeaderLock) {
  CrashFixture fx;
  auto survivor = OpenDb(fx.path, {}, nullptr, true);
  ASSERT_TRUE(survivor->MultiUser());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      FaultFileSystem fs;
      fs.Granularity = kPageSize;
      fs.KillOnExhaustion = true;
      auto pm = OpenDb(fx.path, {}, &fs, true);
      fs.Budget = fs.Used + 150;  // inside the writing of the pages
      fx.Scenario(*pm);
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(platform::FileSystem::Native().Exists(fx.path + "-journal"));
  FillPage(*survivor, 0, fx.pages[100], 0x77);
  EXPECT_EQ(CodeOf([&] { survivor->ApplyChanges(0); }), 20302);
  EXPECT_FALSE(platform::FileSystem::Native().Exists(fx.path + "-journal"));
  FillPage(*survivor, 0, fx.pages[100], 0x77);
  survivor->ApplyChanges(0);
  EXPECT_FALSE(platform::FileSystem::Native().Exists(fx.path + "-journal"));
  survivor.reset();
  auto pm = OpenDb(fx.path);
  EXPECT_EQ(FirstDataByte(*pm, 0, fx.pages[0]), 0);  // the killed commit is gone
  EXPECT_EQ(FirstDataByte(*pm, 0, fx.pages[100]), 0x77);
  EXPECT_EQ(FirstDataByte(*pm, 0, fx.pages[119]), 119);
  pm.reset();
  EXPECT_EQ(CheckConsistent(fx.path), 120);
}

// Two openers of one file in multi-user mode: the header lock of one refuses the other's commit,
// allocation and page count; a page the other changed is read again.
TEST(NRDMultiUser, HeaderLockAndChangedPages) {
  CrashFixture fx;
  auto a = OpenDb(fx.path, {}, nullptr, true);
  auto b = OpenDb(fx.path, {}, nullptr, true);
  b->SetLockRetry(3, 1);
  EXPECT_EQ(FirstDataByte(*b, 0, fx.pages[5]), 5);  // b caches the page
  ASSERT_TRUE(a->LockDBHeader());
  EXPECT_TRUE(b->DatabaseFile().IsByteLocked(b->OffsetToLockedBytes() + 4));
  FillPage(*b, 0, fx.pages[6], 0x66);
  EXPECT_EQ(CodeOf([&] { b->ApplyChanges(0); }), 20213);
  EXPECT_EQ(CodeOf([&] { b->GetPageCount(); }), 20236);
  EXPECT_EQ(CodeOf([&] { b->AddPage(0, ptTableRecord); }), 20231);
  EXPECT_TRUE(a->UnlockDBHeader());
  FillPage(*a, 0, fx.pages[5], 0x55);
  a->ApplyChanges(0);
  EXPECT_EQ(FirstDataByte(*b, 0, fx.pages[5]), 0x55) << "the cached copy was not compared with the file";
  EXPECT_EQ(b->GetPageCount(), TotalPages(*a));
}

}  // namespace

namespace {

// The journal of a commit cut while the file was open through a link is found by an opener that
// uses the real path.
TEST(NRDCrashSafety, JournalIsFoundWhateverPathOpenedTheFile) {
  CrashFixture fx;
  const std::string link = fx.dir.File("link.at4");
  ASSERT_EQ(::symlink(fx.path.c_str(), link.c_str()), 0);
  {
    FaultFileSystem fs;
    fs.Granularity = kPageSize;
    auto pm = OpenDb(link, {}, &fs);
    fs.Budget = fs.Used + 150;
    EXPECT_NE(CodeOf([&] { fx.Scenario(*pm); }), 0);
  }
  EXPECT_TRUE(platform::FileSystem::Native().Exists(fx.path + "-journal"));
  EXPECT_NE(ReadAll(fx.path), fx.initial);
  { OpenDb(fx.path); }
  EXPECT_EQ(ReadAll(fx.path), fx.initial);
  EXPECT_FALSE(platform::FileSystem::Native().Exists(fx.path + "-journal"));
}

}  // namespace
