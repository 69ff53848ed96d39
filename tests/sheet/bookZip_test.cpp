// The zip generator layer: part names, states, the registry and the zip archive generator checked by
// independent readers (python3 zipfile, unzip -t).
#include "sheet/bookZip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sheet/bookZipArchive.h"
#include "tests/sheet/BookSaveTestUtil.h"

namespace fs = std::filesystem;

namespace {

// Fixture giving each test its own scratch folder. The folder is removed with everything in it
// afterwards, so archives or temporaries left by one test cannot affect another test's folder
// listings.
class ZipGenTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTestDir("zipgen"); }
  void TearDown() override { fs::remove_all(dir_); }
  // Builds a path inside the scratch folder. The tests compare ListDir(dir_), so every file they
  // make must land here.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Writes one whole part in the order the generator requires: open a stream by name, write its
// bytes, then seal it. An empty string still produces an entry, as empty.xml shows below.
void WritePart(TZxZipGen& gen, const std::string& name, const std::string& bytes) {
  TZxStream* s = gen.NewStream(name);
  s->Write(bytes);
  gen.SealStream(s);
}

// Runs f and returns the message of the EZxZipGen it throws, or the marker text when nothing is
// thrown. Exceptions of any other type propagate and fail the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EZxZipGen& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(ZipPartNames, NormalisationAndRefusals) {
  struct Case {
    const char* in;
    const char* out;  // null: refused with `error`
    const char* error;
  };
  // Backslashes become slashes and leading or repeated separators collapse. A trailing separator,
  // an empty name, or a whole "." or ".." segment is refused, while "..b" and ".c" are ordinary
  // names. The ".." message shows xl/../../evil.xml, so separators are converted before segments
  // are checked.
  const Case cases[] = {
      {"xl\\worksheets\\sheet1.xml", "xl/worksheets/sheet1.xml", nullptr},
      {"\\xl\\\\styles.xml", "xl/styles.xml", nullptr},
      {"//a///b", "a/b", nullptr},
      {"[Content_Types].xml", "[Content_Types].xml", nullptr},
      {"\\", nullptr, "Сжатие Zip: нельзя сохранить папку вместо файла:\\"},
      {"xl\\", nullptr, "Сжатие Zip: нельзя сохранить папку вместо файла:xl\\"},
      {"/", nullptr, "Сжатие Zip: нельзя сохранить безымянный файл"},
      {"", nullptr, "Сжатие Zip: нельзя сохранить безымянный файл"},
      {"../evil.xml", nullptr, "Сжатие Zip: недопустимое имя файла: ../evil.xml"},
      {"xl\\..\\..\\evil.xml", nullptr, "Сжатие Zip: недопустимое имя файла: xl/../../evil.xml"},
      {"a/./b", nullptr, "Сжатие Zip: недопустимое имя файла: a/./b"},
      {"a/..", nullptr, "Сжатие Zip: недопустимое имя файла: a/.."},
      {"a/..b/.c", "a/..b/.c", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    if (c.out != nullptr) {
      EXPECT_EQ(TZxZipGen::NormalizePartName(c.in), c.out);
    } else {
      // The returned name is discarded; only the thrown message is compared.
      EXPECT_EQ(ErrorOf([&] { TZxZipGen::NormalizePartName(c.in); }), c.error);
    }
  }
}

// Duplicates are found after normalising and ignoring case: "/xl/styles.xml" and "XL/Styles.xml"
// both clash with "xl\\styles.xml". The message still echoes the new name in its normalised form.
TEST_F(ZipGenTest, DuplicateNamesIgnoreCaseAndStateChecks) {
  auto gen = TZxZipArchive::Create(Path("a.zip"));
  TZxStream* s = gen->NewStream("xl\\styles.xml");
  const std::string dup = "Сжатие Zip: нельзя сохранить два файла с одинаковым именем\r\n\txl/styles.xml";
  EXPECT_EQ(ErrorOf([&] { gen->NewStream("/xl/styles.xml"); }), dup);
  EXPECT_EQ(ErrorOf([&] { gen->NewStream("XL/Styles.xml"); }), "Сжатие Zip: нельзя сохранить два файла с одинаковым именем\r\n\tXL/Styles.xml");
  // Saving while a stream is open is refused and the generator stays accepting, which is why s can
  // still be sealed afterwards.
  EXPECT_EQ(ErrorOf([&] { gen->SaveAndSeal(); }), "Сжатие Zip: нельзя сохранить файл - есть неподтверждённые данные.");
  EXPECT_EQ(gen->State(), TZxZipGenState::zgsAccepting);
  gen->SealStream(s);
  // A stream that is already sealed is treated as foreign, so a sealed stream pointer must never
  // be passed again.
  EXPECT_EQ(ErrorOf([&] { gen->SealStream(s); }),
            "Сжатие Zip: переданны данные (TZxStream) не принадлежащие создаваемому файлу.");
  EXPECT_EQ(ErrorOf([&] { gen->SealStream(nullptr); }), "Сжатие Zip: переданны незаполненныe данные (NIL).");
  // Sealed names stay taken.
  EXPECT_EQ(ErrorOf([&] { gen->NewStream("xl/STYLES.xml"); }),
            "Сжатие Zip: нельзя сохранить два файла с одинаковым именем\r\n\txl/STYLES.xml");
  // After SaveAndSeal the state is zgsSealed, and both a second save and a new stream are refused
  // with the state message.
  gen->SaveAndSeal();
  EXPECT_EQ(ErrorOf([&] { gen->SaveAndSeal(); }),
            "Сжатие Zip: текущий режим \"zgsSealed\", для продолжения работы требуется режим \"zgsAccepting\".");
  EXPECT_EQ(ErrorOf([&] { gen->NewStream("x"); }),
            "Сжатие Zip: текущий режим \"zgsSealed\", для продолжения работы требуется режим \"zgsAccepting\".");
  // Free is silent on a sealed generator, and the archive exists only because it was saved.
  EXPECT_NO_THROW(TZxZipGen::Free(gen));
  EXPECT_TRUE(fs::exists(Path("a.zip")));
}

TEST_F(ZipGenTest, UnsealedDestructionReportsAndLeavesOldFileAndNoTemporary) {
  { std::ofstream(Path("old.zip")) << "old contents"; }
  auto gen = TZxZipArchive::Create(Path("old.zip"));
  TZxStream* s = gen->NewStream("part.xml");
  s->Write("half written");
  // Freeing with a part still open throws, yet still releases the generator: gen becomes null, the
  // old file is unchanged and no temporary remains.
  EXPECT_EQ(ErrorOf([&] { TZxZipGen::Free(gen); }),
            "Сжатие Zip: файл частично заполнен, нужно или сохранить, или отменить.");
  EXPECT_EQ(gen, nullptr);
  EXPECT_EQ(ReadFile(Path("old.zip")), "old contents");
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"old.zip"});

  // Abandoning explicitly does the same without an error.
  auto gen2 = TZxZipArchive::Create(Path("old.zip"));
  WritePart(*gen2, "a.xml", "a");
  gen2->NewStream("b.xml");
  // Aborting with one sealed part and one open part moves to zgsSealed, so the following Free does
  // not throw.
  gen2->AbortAndDelete();
  EXPECT_EQ(gen2->State(), TZxZipGenState::zgsSealed);
  EXPECT_NO_THROW(TZxZipGen::Free(gen2));
  EXPECT_EQ(ReadFile(Path("old.zip")), "old contents");
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"old.zip"});
}

TEST_F(ZipGenTest, TargetThatCannotBeReplaced) {
  fs::create_directory(Path("taken.zip"));
  // A folder at the target path cannot be removed, so Create fails at once. A missing parent
  // folder fails when the file is created; only the message prefix is checked because the rest
  // varies.
  EXPECT_EQ(ErrorOf([&] { TZxZipArchive::Create(Path("taken.zip")); }),
            "Невозможно удалить старый файл " + Path("taken.zip"));
  EXPECT_EQ(ErrorOf([&] { TZxZipArchive::Create(Path("no/such/dir/x.zip")); }).rfind("Сжатие Zip: невозможно создать файл", 0),
            0u);
}

TEST_F(ZipGenTest, ArchiveReadByIndependentReaders) {
  const std::string zip = Path("parts.zip");
  std::string big;
  // About 20000 rows with Cyrillic text and CRLF endings give a part large enough to need many
  // writes.
  for (int i = 0; i < 20000; ++i) big += "<row r=\"" + std::to_string(i) + "\">Ключ &amp; значение</row>\r\n";
  auto gen = TZxZipArchive::Create(zip);
  // Two parts open at once: entries follow the order of sealing.
  TZxStream* first = gen->NewStream("xl\\worksheets\\sheet1.xml");
  TZxStream* second = gen->NewStream("docProps/app.xml");
  // Writes in 777-byte slices, so the part arrives through many Write calls instead of one.
  for (std::size_t at = 0; at < big.size(); at += 777) first->Write(big.substr(at, 777));
  second->Write("<Properties/>");
  gen->SealStream(second);
  gen->SealStream(first);
  WritePart(*gen, "empty.xml", "");
  WritePart(*gen, "Папка/файл.xml", "utf-8 name");
  gen->SaveAndSeal();
  TZxZipGen::Free(gen);

  ASSERT_TRUE(HaveProgram("unzip")) << "unzip missing (scripts/install-deps.sh installs it)";
  // unzip -tq tests every entry's CRC; exit code 0 means no errors.
  EXPECT_EQ(RunCommand("unzip -tq '" + zip + "' >/dev/null 2>&1"), 0);
  ASSERT_TRUE(HavePython()) << "python3 missing (scripts/install-deps.sh installs it)";
  // The script requires every entry to be deflated with flag bit 0x800 (UTF-8 name) set. It prints
  // name and size in directory order, then compares the big part with big.txt, written in binary
  // mode with newline='' so CRLF survives.
  const std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "  assert i.compress_type==zipfile.ZIP_DEFLATED, i.filename\n"
      "  assert i.flag_bits & 0x800\n"
      "  print(i.filename, i.file_size)\n"
      "print(z.read('xl/worksheets/sheet1.xml').decode('utf-8')==open(sys.argv[2],encoding='utf-8',newline='').read())\n";
  { std::ofstream(Path("big.txt"), std::ios::binary) << big; }
  const std::string out = RunPython(script, {zip, Path("big.txt")});
  // Order follows sealing: app.xml (13 bytes, "<Properties/>") comes before sheet1.xml, then
  // empty.xml with size 0, then the Cyrillic name with the 10 bytes of "utf-8 name".
  EXPECT_EQ(out, "docProps/app.xml 13\nxl/worksheets/sheet1.xml " + std::to_string(big.size()) +
                     "\nempty.xml 0\nПапка/файл.xml 10\nTrue\n");
}

// Two archives built from the same parts must match byte for byte, so nothing that changes between
// runs may reach the output.
TEST_F(ZipGenTest, IdenticalInputGivesIdenticalBytes) {
  auto write = [&](const std::string& name) {
    auto gen = TZxZipArchive::Create(Path(name));
    WritePart(*gen, "a.xml", std::string(5000, 'a') + "b");
    WritePart(*gen, "b/c.xml", "ccc");
    gen->SaveAndSeal();
    TZxZipGen::Free(gen);
    return ReadFile(Path(name));
  };
  const std::string one = write("1.zip");
  EXPECT_EQ(one, write("2.zip"));
  // "PK\3\4" is the zip local file header signature, so the archive begins directly with its first
  // entry.
  EXPECT_EQ(one.substr(0, 4), std::string("PK\3\4"));
}

TEST_F(ZipGenTest, LimitsRaiseInsteadOfWritingADamagedArchive) {
  {
    auto gen = TZxZipArchive::Create(Path("many.zip"));
    // Lowers the entry limit to 2. The third NewStream is refused before anything is written, with
    // the same message as the real limit.
    static_cast<TZxZipArchive&>(*gen).SetLimitsForTesting(2, 0xFFFFFFFFull);
    WritePart(*gen, "1", "");
    WritePart(*gen, "2", "");
    EXPECT_EQ(ErrorOf([&] { gen->NewStream("3"); }), "Сжатие Zip: архив слишком велик (больше 65535 файлов или 4 ГиБ).");
    gen->AbortAndDelete();
    TZxZipGen::Free(gen);
  }
  {
    auto gen = TZxZipArchive::Create(Path("big.zip"));
    // With a 100-byte size limit the 200-byte part is accepted by Write and refused only at
    // SealStream.
    static_cast<TZxZipArchive&>(*gen).SetLimitsForTesting(65535, 100);
    WritePart(*gen, "small", "x");
    TZxStream* s = gen->NewStream("large");
    s->Write(std::string(200, 'q'));
    EXPECT_EQ(ErrorOf([&] { gen->SealStream(s); }), "Сжатие Zip: архив слишком велик (больше 65535 файлов или 4 ГиБ).");
    gen->AbortAndDelete();
    TZxZipGen::Free(gen);
  }
  // Both aborted archives leave neither a target nor a temporary behind.
  EXPECT_TRUE(ListDir(dir_).empty());
}

TEST_F(ZipGenTest, LongTargetNameStillGetsATemporaryFile) {
  const std::string name(250, 'n');
  // The path is cut to exactly 250 characters of file name, which drops the ".zip". The only file
  // afterwards is that name, so whatever temporary was used is gone after the save.
  auto gen = TZxZipArchive::Create(Path(name + ".zip").substr(0, Path("").size() + 250));
  WritePart(*gen, "a.xml", "a");
  gen->SaveAndSeal();
  TZxZipGen::Free(gen);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{name});
}

// The one whole-file writer: a link is written through (the file it names is replaced, the link stays),
// only a regular file is replaced, the input file never is, and a refusal leaves everything as it was.
TEST_F(ZipGenTest, TargetFileLinkAndIdentityRules) {
  // Writes "new" and commits. A refusal surfaces as an EZxZipGen from construction, Write or
  // Commit.
  const auto write = [](const std::string& target, const std::string& input = {}) {
    TZxTargetFile f(target, input);
    f.Write("new");
    f.Commit();
  };
  // ffNone on success, otherwise the thrown exception's fault code.
  const auto faultOf = [&](const std::string& target, const std::string& input = {}) {
    try {
      write(target, input);
    } catch (const EZxZipGen& e) {
      return e.Fault();
    }
    return TZxFileFault::ffNone;
  };

  // Written through links: absolute, relative from another folder, two in a chain, one to no file yet.
  WriteFile(Path("real.txt"), "old");
  fs::create_directory(Path("sub"));
  fs::create_symlink(Path("real.txt"), Path("abs.lnk"));
  fs::create_symlink("../real.txt", Path("sub/rel.lnk"));
  fs::create_symlink(Path("abs.lnk"), Path("chain.lnk"));
  // The relative target resolves inside the scratch folder, so writing through it creates
  // later.txt.
  fs::create_symlink("later.txt", Path("dangling.lnk"));
  for (const char* link : {"abs.lnk", "sub/rel.lnk", "chain.lnk"}) {
    SCOPED_TRACE(link);
    // Resets the file before each link so each check sees only that link's write.
    WriteFile(Path("real.txt"), "old");
    write(Path(link));
    EXPECT_TRUE(fs::is_symlink(Path(link)));
    EXPECT_EQ(ReadFile(Path("real.txt")), "new");
  }
  write(Path("dangling.lnk"));
  EXPECT_TRUE(fs::is_symlink(Path("dangling.lnk")));
  EXPECT_EQ(ReadFile(Path("later.txt")), "new");

  // The replaced file keeps its permissions.
  fs::permissions(Path("real.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Mode 0640 differs from what a usual umask gives a new file, so a match afterwards shows the
  // old mode was carried over.
  write(Path("real.txt"));
  EXPECT_EQ(fs::status(Path("real.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Refusals: nothing written, nothing replaced, no temporary file left.
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  // A device of our own (the null device's numbers) where the system allows one: a writer that failed
  // this test must never be able to replace a device the system uses.
  const bool device = ::mknod(Path("null.dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  fs::create_symlink(Path("pipe"), Path("pipe.lnk"));
  // A link to itself cannot be resolved; it is reported as ffNotRegular, like a pipe or a folder.
  fs::create_symlink(Path("loop.lnk"), Path("loop.lnk"));
  WriteFile(Path("tree.ged"), "0 HEAD");
  fs::create_symlink(Path("tree.ged"), Path("tree.lnk"));
  // The hard link shares the file, so identity is judged by file rather than path: it counts as
  // the input.
  fs::create_hard_link(Path("tree.ged"), Path("tree-hard.ged"));
  struct Refusal {
    std::string target, input;
    TZxFileFault fault;
  } refusals[] = {
      {Path("pipe"), "", TZxFileFault::ffNotRegular},
      {Path("pipe.lnk"), "", TZxFileFault::ffNotRegular},
      {Path("sub"), "", TZxFileFault::ffNotRegular},
      {Path("loop.lnk"), "", TZxFileFault::ffNotRegular},
      {Path("tree.ged"), Path("tree.ged"), TZxFileFault::ffSameAsInput},
      {Path("tree.lnk"), Path("tree.ged"), TZxFileFault::ffSameAsInput},
      {Path("tree.ged"), Path("tree.lnk"), TZxFileFault::ffSameAsInput},
      {Path("tree-hard.ged"), Path("tree.ged"), TZxFileFault::ffSameAsInput},
      {Path("no/such/dir/x"), "", TZxFileFault::ffCreate},
  };
  // Copied into a vector so the device case is added only where mknod succeeded.
  std::vector<Refusal> cases(std::begin(refusals), std::end(refusals));
  if (device) cases.push_back({Path("null.dev"), "", TZxFileFault::ffNotRegular});
  // Snapshot taken before the refusals; an identical listing afterwards shows that no temporary or
  // partial file stayed.
  const auto before = ListDir(dir_);
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.target);
    EXPECT_EQ(faultOf(r.target, r.input), r.fault);
    // The check alone refuses what no file may replace; a folder that is missing shows only on creation.
    if (r.fault != TZxFileFault::ffCreate) {
      EXPECT_THROW(CheckTargetFile(r.target, r.input), EZxZipGen);
    }
  }
  EXPECT_EQ(ListDir(dir_), before);
  EXPECT_EQ(fs::status(Path("pipe")).type(), fs::file_type::fifo);
  if (device) {
    EXPECT_EQ(fs::status(Path("null.dev")).type(), fs::file_type::character);
  }
  EXPECT_EQ(ReadFile(Path("tree.ged")), "0 HEAD");
  // Another file than the input, and a missing input, are fine.
  EXPECT_NO_THROW(CheckTargetFile(Path("real.txt"), Path("tree.ged")));
  // A target not yet created and an input that does not exist both pass the check.
  EXPECT_NO_THROW(CheckTargetFile(Path("new.txt"), Path("missing.ged")));
}

