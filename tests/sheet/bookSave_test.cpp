// The export front end: choosing a saver by extension or format name, the target folder, page choice,
// encodings, the saver life cycle, and both formats read back by LibreOffice.
#include "sheet/bookSave.h"

#include <gtest/gtest.h>

#include "sheet/bookSaveXLSX.h"
#include "sheet/bookSaveXML2003.h"
#include "tests/sheet/BookSaveTestUtil.h"

namespace fs = std::filesystem;

namespace {

// Each case starts with three one-cell sheets titled SheetA, SheetB and SheetC, each holding "v",
// so the output shows which pages were written and under what names.
class BookSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTestDir("booksave");
    book_.Sheets().SetCount(3);
    for (int i = 0; i < 3; ++i) {
      TZSheet& s = *book_.Sheets().Sheet(i);
      s.SetTitle(u"Sheet" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
      s.SetColCount(1);
      s.SetRowCount(1);
      s.Cell(0, 0)->SetData(u"v");
    }
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Returns the what() text of an EZXSaveException thrown by f, or "(no error)". Exceptions of any
  // other type pass through and fail the test.
  template <typename F>
  std::string SaveError(F&& f) {
    try {
      f();
    } catch (const EZXSaveException& e) {
      return e.what();
    }
    return "(no error)";
  }

  fs::path dir_;
  TSHEVRIX book_;
};

// rfind at position 0 checks that the bytes start with the zip local-header signature.
bool IsZip(const std::string& bytes) { return bytes.rfind("PK\3\4", 0) == 0; }
bool IsXml2003(const std::string& bytes) { return bytes.find("<?mso-application progid=\"Excel.Sheet\"?>") != std::string::npos; }

}  // namespace

TEST_F(BookSaveTest, FormatByExtension) {
  // The extension is matched regardless of case: .Xlsx and .XLSM both give a zip.
  EXPECT_EQ(TZBookSave::From(&book_).Save(Path("a.Xlsx")), 0);
  EXPECT_TRUE(IsZip(ReadFile(Path("a.Xlsx"))));
  EXPECT_EQ(TZBookSave::From(&book_).Save(Path("b.XLSM")), 0);
  EXPECT_TRUE(IsZip(ReadFile(Path("b.XLSM"))));
  EXPECT_EQ(TZBookSave::From(&book_).Save(Path("c.xml")), 0);
  EXPECT_TRUE(IsXml2003(ReadFile(Path("c.xml"))));
  // An unknown extension is named in the message with its dot. A file without one gives an empty
  // name, and a refused save creates no file.
  EXPECT_EQ(SaveError([&] { TZBookSave::From(&book_).Save(Path("d.xls")); }),
            "Doesn't know how to save the workbook as .xls");
  EXPECT_EQ(SaveError([&] { TZBookSave::From(&book_).Save(Path("noext")); }), "Doesn't know how to save the workbook as ");
  EXPECT_FALSE(fs::exists(Path("d.xls")));
}

TEST_F(BookSaveTest, ExportFormatByName) {
  IZBookSave base = TZBookSave::From(&book_);
  struct Case {
    const char* name;
    CZBookSaves cls;
  };
  // Format names are matched after trimming spaces and ignoring case; a MIME type and an extension
  // with its leading dot are accepted too.
  const Case cases[] = {{"  office open xml ", &TZxXlsxSaver::Class},
                        {"ISO/IEC 29500", &TZxXlsxSaver::Class},
                        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", &TZxXlsxSaver::Class},
                        {"spreadsheetml", &TZxXml2003Saver::Class},
                        {"XML SS", &TZxXml2003Saver::Class},
                        {".xml", &TZxXml2003Saver::Class}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IZBookSave chosen = base.ExportFormat(c.name);
    EXPECT_EQ(TZBookSave::FindFormat(c.name), c.cls);
    // Each chosen saver is ended with Discard, so releasing its handle does not throw.
    chosen.Discard();
  }
  // An explicitly chosen saver writes its own format whatever the extension.
  IZBookSave xlsx = base.ExportFormat("OOXML");
  // The explicitly chosen XLSX saver writes a zip even though the file is named .xml.
  EXPECT_EQ(xlsx.Save(Path("really.xml")), 0);
  EXPECT_TRUE(IsZip(ReadFile(Path("really.xml"))));
  EXPECT_EQ(SaveError([&] { base.ExportFormat("Lotus"); }), "Doesn't know how to save the workbook as Lotus");
  // The saver ExportFormat was called on still needs its own end.
  EXPECT_TRUE(base.Impl()->DoNotDestroyMe());
  base.Discard();
}

TEST_F(BookSaveTest, TargetFolderMustExist) {
  // A bare file name has an empty folder part, so the message ends right after "No such path: ".
  EXPECT_EQ(SaveError([&] { TZBookSave::From(&book_).ToFile("Report.xlsx").Discard(); }), "No such path: ");
  EXPECT_EQ(SaveError([&] { TZBookSave::From(&book_).ToFile(Path("missing/Report.xlsx")).Discard(); }),
            "No such path: " + Path("missing"));
  IZBookSave s = TZBookSave::From(&book_).ToFile(Path("Report.xlsx"));
  // Path() holds the folder alone, without the file name.
  EXPECT_EQ(s.Impl()->Path(), dir_.string());
  s.Discard();
}

TEST_F(BookSaveTest, PagesAndNames) {
  IZBookSave s = TZBookSave::From(&book_);
  s.Pages(std::vector<int>{2, 0});
  // A rejected page list leaves the earlier choice of {2, 0} in place.
  EXPECT_EQ(SaveError([&] { s.Pages(std::vector<int>{0, 5}); }), "There is no sheet #5 in the workbook");
  // This overload takes TZxPageInfo and words its message with "book" rather than "workbook".
  EXPECT_EQ(SaveError([&] { s.Pages(std::vector<TZxPageInfo>{{u"x", -1}}); }), "There is no sheet #-1 in the book");
  ASSERT_EQ(s.Impl()->PageList().size(), 2u);  // the earlier choice stays
  EXPECT_EQ(s.Impl()->PageList()[0].no, 2);
  // Only one title was given for two chosen pages, so the names are rejected.
  EXPECT_EQ(SaveError([&] { s.PageNames({u"one"}); }), "Sheets titles do not match sheet numbers");
  // Titles follow the page order: sheet 2 becomes Second and sheet 0 becomes First.
  s.PageNames({u"Second", u"First"});
  EXPECT_EQ(s.Save(Path("pages.xml")), 0);
  const std::string doc = ReadFile(Path("pages.xml"));
  const auto second = doc.find("<Worksheet ss:Name=\"Second\">");
  const auto first = doc.find("<Worksheet ss:Name=\"First\">");
  EXPECT_NE(second, std::string::npos);
  // Sheets are written in the chosen order, and sheet 1 (SheetB), which was not chosen, does not
  // appear.
  EXPECT_LT(second, first);
  EXPECT_EQ(doc.find("SheetB"), std::string::npos);
}

TEST_F(BookSaveTest, NothingToWrite) {
  TSHEVRIX empty;
  WriteFile(Path("old.xml"), "old");
  // A book with no sheets gives 2, leaves the existing file as it was, and creates no new one.
  EXPECT_EQ(TZBookSave::From(&empty).Save(Path("old.xml")), 2);
  EXPECT_EQ(ReadFile(Path("old.xml")), "old");
  EXPECT_EQ(TZBookSave::From(&empty).Save(Path("new.xlsx")), 2);
  EXPECT_FALSE(fs::exists(Path("new.xlsx")));
}

TEST_F(BookSaveTest, CharsetGoesIntoEveryDeclaration) {
  EXPECT_EQ(TZBookSave::From(&book_).Charset("utf-8").Save(Path("c.xml")), 0);
  EXPECT_EQ(ReadFile(Path("c.xml")).rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
  // A code page gives its MIME name; a converter turns the UTF-8 text into the code page's bytes.
  auto toUpper = [](const std::string& piece) {
    std::string out = piece;
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  };
  EXPECT_EQ(TZBookSave::From(&book_).Charset(1251).Converter(toUpper).BOM("BOM").Save(Path("d.xml")), 0);
  const std::string d = ReadFile(Path("d.xml"));
  // The BOM string comes first, followed by the converted declaration carrying the code page's
  // name, WINDOWS-1251.
  EXPECT_EQ(d.rfind("BOM<?XML VERSION=\"1.0\" ENCODING=\"WINDOWS-1251\"?>", 0), 0u) << d.substr(0, 60);
  struct Case {
    int cp;
    const char* name;
  };
  // Code pages without a known name, and -1, give an empty string.
  for (const Case& c : {Case{1251, "windows-1251"}, Case{1258, "windows-1258"}, Case{866, "cp866"},
                        Case{20866, "koi8-r"}, Case{28595, "iso-8859-5"}, Case{28605, "iso-8859-15"},
                        Case{65001, "utf-8"}, Case{28602, ""}, Case{437, ""}, Case{-1, ""}})
    EXPECT_EQ(CodePageCharsetName(c.cp), c.name) << c.cp;
  IZBookSave s = TZBookSave::From(&book_);
  // Code page 437 has no name, so Charset refuses it.
  EXPECT_EQ(SaveError([&] { s.Charset(437); }), "No charset (MIME id) found for codepage 437");
  s.Discard();
}

TEST_F(BookSaveTest, LifeCycle) {
  EXPECT_EQ(SaveError([] { TZBookSave::From(nullptr); }), "Cannot export nil book. Do not use inherited TObject.Create");
  const std::string premature =
      "Premature exporter destroying: worksheet export process should end either with .Save or with .Discard.";
  {
    IZBookSave s = TZBookSave::From(&book_);
    // The copy shares the same saver as s.
    IZBookSave copy = s;
    // Releasing a handle that is not the last one does not throw.
    EXPECT_EQ(SaveError([&] { copy.Release(); }), "(no error)");  // not the last handle
    // Releasing the last handle before Save or Discard throws the "premature" message and still
    // empties the handle.
    EXPECT_EQ(SaveError([&] { s.Release(); }), premature);
    EXPECT_EQ(s.Impl(), nullptr);
  }
  {
    IZBookSave s = TZBookSave::From(&book_);
    s.Discard();
    EXPECT_EQ(SaveError([&] { s.Release(); }), "(no error)");
  }
  {
    IZBookSave s = TZBookSave::From(&book_);
    s.Save(Path("x.xlsx"));
    EXPECT_EQ(SaveError([&] { s.Release(); }), "(no error)");
  }
  // A handle that just goes out of scope never throws.
  { IZBookSave s = TZBookSave::From(&book_); }
}

TEST_F(BookSaveTest, RegistryOrderAndUnregister) {
  // Exactly two savers are registered, XLSX first and then Excel 2003 XML.
  ASSERT_EQ(TZBookSave::Registered().size(), 2u);
  EXPECT_EQ(TZBookSave::Registered()[0], &TZxXlsxSaver::Class);
  EXPECT_EQ(TZBookSave::Registered()[1], &TZxXml2003Saver::Class);
  // With the XML saver unregistered, .xml becomes unknown. Registering it again restores it for
  // the tests that run later in the process.
  TZBookSave::UnRegister(&TZxXml2003Saver::Class);
  EXPECT_EQ(SaveError([&] { TZBookSave::From(&book_).Save(Path("u.xml")); }), "Doesn't know how to save the workbook as .xml");
  TZBookSave::Register(&TZxXml2003Saver::Class);
  EXPECT_EQ(TZBookSave::From(&book_).Save(Path("u.xml")), 0);
}

// Both formats converted to CSV by LibreOffice, in the executable's one bounded run.
const bool kMarriageBooksForLibreOffice = LibreOfficeBatch::Instance().Add(
    "marriage books", kLibreOfficeCsvOfEverySheet, [](const fs::path& dir, std::vector<std::string>& files) {
      // Runs inside LibreOfficeBatch::Run. A failed save returns that file's name as the error,
      // and a file is listed only after it has been saved.
      TSHEVRIX book;
      MarriageBookShape shape;
      MakeMarriageBook(book, shape);
      // The two names stay unique within the executable, and LibreOffice's CSV file names are
      // derived from them.
      for (const char* name : {"marriage_x.xlsx", "marriage_m.xml"}) {
        if (TZBookSave::From(&book).Charset("utf-8").Save((dir / name).string()) != 0) return std::string(name);
        files.push_back(name);
      }
      return std::string();
    });

TEST_F(BookSaveTest, LibreOfficeReadsBothFormats) {
  ASSERT_TRUE(HaveProgram("soffice")) << "LibreOffice missing (scripts/install-deps.sh installs it)";
  ASSERT_TRUE(HaveProgram("timeout")) << "timeout missing (scripts/install-deps.sh installs it)";
  MarriageBookShape shape;
  // Only the first call converts; every later call returns the same stored result.
  const LibreOfficeBatch::Result& run = LibreOfficeBatch::Instance().Run();
  // Checked before the error text, so a timeout reports its own message.
  ASSERT_NE(run.rc, 124) << "LibreOffice did not finish in time";
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.rc, 0);
  const std::string out = run.out.string();
  ASSERT_TRUE(HavePython()) << "python3 missing (scripts/install-deps.sh installs it)";
  // The cells as python's csv module reads them, one row per line, cells joined by "|", line breaks as "/".
  const std::string script =
      "import csv,sys\n"
      "for row in csv.reader(open(sys.argv[1], encoding='utf-8', newline='')):\n"
      "  print('|'.join(c.replace('\\r\\n','/').replace('\\n','/') for c in row))\n";
  std::string expected;
  // Mirrors the python script: "\r\n" is replaced before "\n", so a CRLF becomes a single "/".
  // Cells are joined with "|" and the line is turned into UTF-8 to compare with python's output.
  auto line = [](std::vector<std::u16string> cells) {
    std::u16string joined;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) joined += u"|";
      std::u16string c = cells[i];
      for (std::size_t at; (at = c.find(u"\r\n")) != std::u16string::npos;) c.replace(at, 2, u"/");
      for (std::size_t at; (at = c.find(u'\n')) != std::u16string::npos;) c.replace(at, 1, u"/");
      joined += c;
    }
    return Utf16ToXmlUtf8(joined) + "\n";
  };
  expected += line(shape.Header);
  for (const auto& row : shape.Rows) expected += line(row);
  EXPECT_EQ(RunPython(script, {out + "/marriage_x-Marriages.csv"}), expected);
  // In Excel 2003 XML the cell texts keep their markup and entity references: they show as formatted text.
  std::string shown = expected;
  // Only the XML 2003 form renders the markup and the entity, so only these two cells differ from
  // the XLSX result.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"<B>Анна</B>", "Анна"},
                                                                                 {"&amp; stays", "& stays"}})
    shown.replace(shown.find(from), from.size(), to);
  EXPECT_EQ(RunPython(script, {out + "/marriage_m-Marriages.csv"}), shown);
}
