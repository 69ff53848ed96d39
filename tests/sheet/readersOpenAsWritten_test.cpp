// Workbooks that readers open as written: hostile cell texts, values, sheet titles, border styles, fill
// patterns and charsets, checked in the written XML and, where the readers are installed, by openpyxl and
// by a LibreOffice round trip of both file kinds.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>

#include "sheet/bookSave.h"
#include "sheet/bookSaveXML2003.h"
#include "sheet/booksavecommon.h"
#include "sheet/bookxlsx.h"
#include "tests/sheet/BookSaveTestUtil.h"

namespace fs = std::filesystem;

namespace {

// The checks pin fragments, not whole parts, so other text around a fragment may change.
bool Has(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

// Writes worksheet 0 as an XLSX part. A nonzero result fails the test, but the bytes written are
// still returned.
std::string XlsxSheetPart(const TSHEVRIX& book) {
  TZMemoryStream s;
  EXPECT_EQ(WriteXlsxWorksheet(book, 0, &s, TZXlsxPartOptions()), 0);
  return s.Data();
}

// Writes the styles part the same way, also returning the bytes even when the writer fails.
std::string XlsxStylesPart(const TSHEVRIX& book) {
  TZMemoryStream s;
  EXPECT_EQ(WriteXlsxStyles(book, &s, TZXlsxPartOptions()), 0);
  return s.Data();
}

// Writes the whole book in the 2003 XML format to memory as utf-8, with the given sheet titles,
// and returns the bytes.
std::string Xml2003(const TSHEVRIX& book, const std::vector<std::u16string>& titles = {}) {
  TZMemoryStream s;
  EXPECT_EQ(SaveBookAsSpreadsheetMLToStream(book, &s, {}, titles, "", u"utf-8", nullptr), 0);
  return s.Data();
}

// A one-sheet book whose cell A1 the case fills.
void OneCellBook(TSHEVRIX& book, const std::function<void(TZCell&)>& fill) {
  book.Sheets().SetCount(1);
  book.Sheets().Sheet(0)->SetColCount(1);
  book.Sheets().Sheet(0)->SetRowCount(1);
  // The case's fill gets cell A1, column 0 and row 0.
  fill(*book.Sheets().Sheet(0)->Cell(0, 0));
}

std::function<void(TZCell&)> Text(const std::u16string& text) {
  // The text is captured by value, so the function stays valid after the argument is gone.
  return [text](TZCell& c) { c.SetData(text); };
}

std::function<void(TZCell&)> Typed(const std::u16string& text, TZCellType type) {
  // Sets the text and then forces the cell type, so the writers must decide whether the text
  // actually fits that type.
  return [text, type](TZCell& c) {
    c.SetData(text);
    c.SetCellType(type);
  };
}

// ---------------------------------------------------------------------------------------------------
// Cell values: what each writer puts into the file for a hostile value.

TEST(ReadersOpenAsWritten, HostileCellValuesInBothWriters) {
  // Each case fills A1 once, and the same book is written by both writers.
  struct Case {
    const char* name;
    std::function<void(TZCell&)> fill;
    const char* xlsx;     // a fragment of the XLSX worksheet
    const char* xml2003;  // a fragment of the Excel 2003 XML file (null: not checked)
    const char* absent;   // a fragment neither file may hold (null: none)
  } cases[] = {
      {"formula keeps one '='",
       [](TZCell& c) {
         // The leading equals sign is dropped in the XLSX f element and kept in the 2003 file's
         // R1C1 text, where A1 seen from A1 is RC. The data set here is the formula's result. The
         // doubled sign must appear in neither file.
         c.SetFormula(u"=A1*3");
         c.SetData(u"6");
       },
       "<f aca=\"false\">A1*3</f>", "ss:Formula=\"=RC*3\"", "==A1"},
      {"blanks at both ends", Text(u"  two blanks  "), "<t xml:space=\"preserve\">  two blanks  </t>",
       "<ss:Data ss:Type=\"String\">  two blanks  </ss:Data>", nullptr},
      {"CR LF and a lone CR", Text(u"a\r\nb\rc"), "<t xml:space=\"preserve\">a&#13;\nb&#13;c</t>", nullptr, nullptr},
      {"a tab inside", Text(u"a\tb"), "<t xml:space=\"preserve\">a\tb</t>", nullptr, nullptr},
      {"a lone CR is a reference in both", Text(u"a\rb"), "<t xml:space=\"preserve\">a&#13;b</t>",
       "<ss:Data ss:Type=\"String\">a&#13;b</ss:Data>", nullptr},
      {"a literal XLSX escape keeps its text", Text(u"a_x000D_b_x41_c_X0041_"), "<t>a_x005F_x000D_b_x41_c_X0041_</t>",
       "<ss:Data ss:Type=\"String\">a_x000D_b_x41_c_X0041_</ss:Data>", nullptr},
      {"a formula's text result keeps a literal escape",
       [](TZCell& c) {
         // A text result goes into the v element, where a literal _x0041_ is escaped as
         // _x005F_x0041_, just as inline strings escape it.
         c.SetFormula(u"=B1");
         c.SetData(u"a_x0041_");
       },
       "<v>a_x005F_x0041_</v>", nullptr, nullptr},
      {"an error value stays an error", Typed(u"#DIV/0!", ZEError), "t=\"e\">\r\n    <v>#DIV/0!</v>",
       "<ss:Data ss:Type=\"Error\">#DIV/0!</ss:Data>", nullptr},
      {"an error cell without an error value is text", Typed(u"oops", ZEError), "<t>oops</t>",
       "<ss:Data ss:Type=\"String\">oops</ss:Data>", "t=\"e\""},
      {"undefined tags stay text", Text(u"Иван <b>Петров</b>"), "<t>Иван &lt;b&gt;Петров&lt;/b&gt;</t>",
       "<ss:Data ss:Type=\"String\">Иван &lt;b&gt;Петров&lt;/b&gt;</ss:Data>", "<b>"},
      {"defined tags stay markup", Text(u"<B>Анна</B>"), "<t>&lt;B&gt;Анна&lt;/B&gt;</t>",
       "<ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\"><B>Анна</B></ss:Data>", nullptr},
      {"a decimal comma is no number", Typed(u"1,5", ZENumber), "t=\"inlineStr\">\r\n    <is>\r\n     <t>1,5</t>",
       "<ss:Data ss:Type=\"String\">1,5</ss:Data>", "t=\"n\""},
      {"blanks around a number", Typed(u" 3.25 ", ZENumber), "t=\"n\">\r\n    <v>3.25</v>",
       "<ss:Data ss:Type=\"Number\">3.25</ss:Data>", nullptr},
      {"a number beyond the largest double", Typed(u"1e999", ZENumber), "<t>1e999</t>",
       "<ss:Data ss:Type=\"String\">1e999</ss:Data>", "t=\"n\""},
      {"inf is no number", Typed(u"inf", ZENumber), "<t>inf</t>", "<ss:Data ss:Type=\"String\">inf</ss:Data>",
       "t=\"n\""},
      {"nan is no number", Typed(u"NaN", ZENumber), "<t>NaN</t>", nullptr, "t=\"n\""},
      {"hexadecimal is no number", Typed(u"0x1A", ZENumber), "<t>0x1A</t>", nullptr, "t=\"n\""},
      {"a Boolean word", Typed(u"yes", ZEBoolean), "<t>yes</t>", "<ss:Data ss:Type=\"String\">yes</ss:Data>",
       "t=\"b\""},
      {"a Boolean true word", Typed(u"true", ZEBoolean), "<t>true</t>", nullptr, "t=\"b\""},
      {"a Boolean 1", Typed(u"1", ZEBoolean), "t=\"b\">\r\n    <v>1</v>", "<ss:Data ss:Type=\"Boolean\">1</ss:Data>",
       nullptr},
      {"the largest double", [](TZCell& c) { c.SetAsDouble(DBL_MAX); }, "<v>1.79769313486231E+0308</v>",
       "<ss:Data ss:Type=\"Number\">1.79769313486231E+0308</ss:Data>", nullptr},
      {"the most negative double", [](TZCell& c) { c.SetAsDouble(-DBL_MAX); }, "<v>-1.79769313486231E+0308</v>",
       nullptr, nullptr},
  };
  // A number type keeps its number only when the whole text parses as a finite decimal: 1,5,
  // 1e999, inf, NaN and 0x1A stay text, while blanks around 3.25 are dropped. A Boolean type
  // accepts 1 but not yes or true, and an error type accepts #DIV/0! but not oops.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own book, so no cell or style of one case reaches the next.
    TSHEVRIX book;
    OneCellBook(book, c.fill);
    const std::string xlsx = XlsxSheetPart(book);
    const std::string xml = Xml2003(book);
    // On failure, the 300 bytes from sheetData onward are shown.
    EXPECT_TRUE(Has(xlsx, c.xlsx)) << xlsx.substr(xlsx.find("<sheetData>"), 300);
    if (c.xml2003 != nullptr) {
      EXPECT_TRUE(Has(xml, c.xml2003)) << xml.substr(xml.find("<Table"), 500);
    }
    // An absent fragment is checked in both files.
    if (c.absent != nullptr) {
      EXPECT_FALSE(Has(xlsx, c.absent));
      EXPECT_FALSE(Has(xml, c.absent));
    }
  }
}

// The largest doubles are stored so that they read back finite, and close to the value.
TEST(ReadersOpenAsWritten, LargestDoublesReadBackFinite) {
  // The list holds DBL_MAX, its negation, the next double below it and two decimals near it. The
  // writers above show DBL_MAX with 15 significant digits, a value below DBL_MAX. Here, the cell's
  // own round trip must likewise stay finite and within a relative 1e-14.
  for (double v : {DBL_MAX, -DBL_MAX, std::nextafter(DBL_MAX, 0.0), 1.797693134862315e308, 1.79769313486231e308}) {
    TZCell cell;
    cell.SetAsDouble(v);
    const double back = cell.AsDouble();
    EXPECT_TRUE(std::isfinite(back)) << v;
    EXPECT_NEAR(back / v, 1.0, 1e-14) << v;
  }
}

// ---------------------------------------------------------------------------------------------------
// Sheet titles

TEST(ReadersOpenAsWritten, HostileSheetTitles) {
  using V = std::vector<std::u16string>;
  struct Case {
    V given;
    V written;
  } cases[] = {
      {{u" 'Quoted' "}, {u"Quoted"}},
      {{u"'a'b'"}, {u"a'b"}},
      {{u"' ' '"}, {u"Sheet 1"}},
      {{u"''", u"'"}, {u"Sheet 1", u"Sheet 2"}},
      {{u"Отчёт", u"ОТЧЁТ"}, {u"Отчёт", u"ОТЧЁТ(1)"}},
      {{u"ёж", u"Ёж", u"ЁЖ"}, {u"ёж", u"Ёж(1)", u"ЁЖ(2)"}},
      {{u"Ωmega", u"ωMEGA"}, {u"Ωmega", u"ωMEGA(1)"}},
      {{u"Ärger", u"äRGER"}, {u"Ärger", u"äRGER(1)"}},
      {{u"Дата", u"Дати"}, {u"Дата", u"Дати"}},
  };
  // Blanks and one enclosing quote at each end are trimmed, so 'a'b' keeps its inner quote. A
  // title left empty becomes "Sheet n" after its position. A title equal to an earlier one
  // regardless of case, in Cyrillic, Greek or accented Latin letters too, gets "(1)", and the next
  // gets "(2)". Дата and Дати differ in a letter, not in case, and stay.
  for (const Case& c : cases) {
    TSHEVRIX book;
    book.Sheets().SetCount(static_cast<int>(c.given.size()));
    TZPageList pages;
    // With an empty page selection, every sheet is taken, in order.
    ASSERT_TRUE(PreparePageList(book, {}, c.given, pages));
    // On failure, the first given title is shown as UTF-8.
    EXPECT_EQ(pages.Titles, c.written) << Utf16ToXmlUtf8(c.given[0]);
  }
}

// ---------------------------------------------------------------------------------------------------
// Borders: every line style at every weight gives a name of the format's own list, the same line in both
// writers.

const std::vector<std::string> kFormatBorderStyles = {
    "none",   "thin",    "medium",        "dashed",     "dotted",           "thick",       "double",
    "hair",   "mediumDashed", "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};

TEST(ReadersOpenAsWritten, EveryBorderStyleAndWeightHasAFormatName) {
  // Whatever name the XLSX writer gives must be in the format's own list. A missing style
  // attribute, meaning no line, is also accepted.
  for (int type = ZENone; type <= ZEDouble; ++type) {
    for (int weight = 0; weight <= 3; ++weight) {
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(weight));
      TSHEVRIX book;
      book.Styles().SetCount(1);
      TZBorderStyle& line = book.Styles().Items(0)->Border.Left();
      line.LineStyle = static_cast<TZBorderType>(type);
      line.SetWeight(static_cast<std::uint8_t>(weight));
      const std::string styles = XlsxStylesPart(book);
      const std::size_t at = styles.find("<left style=\"");
      if (at != std::string::npos) {
        // 13 is the length of the text <left style=" so the name runs from there to the next
        // quote.
        const std::size_t from = at + 13;
        const std::string name = styles.substr(from, styles.find('"', from) - from);
        EXPECT_NE(std::find(kFormatBorderStyles.begin(), kFormatBorderStyles.end(), name), kFormatBorderStyles.end())
            << name;
      }
      // A continuous line of weight 0 is a thin line in both writers.
      if (type == ZEContinuous && weight == 0) {
        EXPECT_TRUE(Has(styles, "<left style=\"thin\"/>"));
        // A1 is given style 0 so that the 2003 file has a cell with this border, which it must
        // write as Continuous of weight 1.
        OneCellBook(book, [](TZCell& c) { c.SetCellStyle(0); });
        EXPECT_TRUE(Has(Xml2003(book), "<Border ss:Position=\"Left\" ss:LineStyle=\"Continuous\" ss:Weight=\"1\"/>"));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Charsets

class CharsetTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory, which is removed with its files afterwards.
  void SetUp() override { dir_ = MakeTestDir("charset"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(CharsetTest, ACodePageWithoutConverterWritesItsOwnBytes) {
  TSHEVRIX book;
  OneCellBook(book, Text(u"Отчёт 中 €"));
  book.Sheets().Sheet(0)->SetTitle(u"Лист");
  // A numeric code page, which the declaration names as windows-1251.
  ASSERT_EQ(TZBookSave::From(&book).Charset(1251).Save(Path("cp.xml")), 0);
  const std::string bytes = ReadFile(Path("cp.xml"));
  EXPECT_TRUE(Has(bytes, "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"));
  // Отчёт in windows-1251; the Chinese character has no place there and becomes a reference.
  EXPECT_TRUE(Has(bytes, "\xCE\xF2\xF7\xB8\xF2 &#20013; \x88")) << bytes.substr(bytes.find("<Table"), 400);
  // The sheet title is written in the same code page.
  EXPECT_TRUE(Has(bytes, "ss:Name=\"\xCB\xE8\xF1\xF2\""));
  EXPECT_FALSE(Has(bytes, "\xD0\x9E"));  // no UTF-8 left

  // A charset given by its label also works for XLSX; openpyxl reads this file back at the end.
  ASSERT_EQ(TZBookSave::From(&book).Charset("KOI8-R").Save(Path("koi.xlsx")), 0);
  // A caller's own converter is kept.
  int calls = 0;
  // A converter passed with the charset is used for the text, so it must be called at least once.
  ASSERT_EQ(TZBookSave::From(&book)
                .Charset("windows-1251", [&](const std::string& piece) {
                  ++calls;
                  return piece;
                })
                .Save(Path("own.xml")),
            0);
  EXPECT_GT(calls, 0);

  // An unknown charset throws EZXSaveException with this message, and no file is created.
  std::string error;
  try {
    TZBookSave::From(&book).Charset("x-no-such-charset").Save(Path("none.xml"));
  } catch (const EZXSaveException& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "No converter for the charset x-no-such-charset");
  EXPECT_FALSE(fs::exists(Path("none.xml")));

  ASSERT_TRUE(HavePython()) << "python3 missing (scripts/install-deps.sh installs it)";
  // ElementTree decodes the file by its declaration. The reference written for the character
  // outside the code page turns back into that character.
  const std::string script =
      "import sys, xml.etree.ElementTree as ET\n"
      "ns='{urn:schemas-microsoft-com:office:spreadsheet}'\n"
      "root=ET.parse(sys.argv[1]).getroot()\n"
      "ws=root.find(ns+'Worksheet')\n"
      "print(ws.get(ns+'Name'), ws.find('.//'+ns+'Data').text)\n";
  EXPECT_EQ(RunPython(script, {Path("cp.xml")}), "Лист Отчёт 中 €\n");
  ASSERT_TRUE(HaveOpenpyxl()) << "python3-openpyxl missing (scripts/install-deps.sh installs it)";
  const std::string read =
      "import sys, warnings\nwarnings.simplefilter('ignore')\nimport openpyxl\n"
      "wb=openpyxl.load_workbook(sys.argv[1]); print(wb.sheetnames[0], wb.active['A1'].value)\n";
  // The KOI8-R package reads back the same title and text.
  EXPECT_EQ(RunPython(read, {Path("koi.xlsx")}), "Лист Отчёт 中 €\n");
}

// ---------------------------------------------------------------------------------------------------
// Readers

class ReadersTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTestDir("readers"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Every border style at every weight and every fill pattern in one package, loaded by openpyxl: each
// cell reads back with its line and its pattern.
TEST_F(ReadersTest, OpenpyxlLoadsEveryBorderAndFill) {
  ASSERT_TRUE(HaveOpenpyxl()) << "python3-openpyxl missing (scripts/install-deps.sh installs it)";
  // The expected XLSX name of each line style (rows) at weights 0..3 (columns); "-" no line.
  const char* const kLines[8][4] = {
      {"-", "-", "-", "-"},
      {"thin", "hair", "medium", "thick"},
      {"-", "dotted", "dotted", "dotted"},
      {"-", "dashed", "mediumDashed", "mediumDashed"},
      {"-", "dashDot", "mediumDashDot", "mediumDashDot"},
      {"-", "dashDotDot", "mediumDashDotDot", "mediumDashDotDot"},
      {"slantDashDot", "slantDashDot", "slantDashDot", "slantDashDot"},
      {"double", "double", "double", "double"},
  };
  // The pattern names, in the order of TZCellPattern as the cast below uses them, with none first.
  const char* const kPatterns[] = {"none",         "solid",         "darkGray",       "mediumGray",
                                   "lightGray",    "gray125",       "gray0625",       "darkHorizontal",
                                   "darkVertical", "darkDown",      "darkUp",         "darkGrid",
                                   "darkTrellis",  "lightHorizontal", "lightVertical", "lightDown",
                                   "lightUp",      "lightGrid",     "lightTrellis"};
  const int patterns = static_cast<int>(sizeof kPatterns / sizeof kPatterns[0]);
  TSHEVRIX book;
  book.Sheets().SetCount(1);
  TZSheet& sheet = *book.Sheets().Sheet(0);
  sheet.SetColCount(5);
  sheet.SetRowCount(8 + patterns);
  // A formula in E1, read back at the end to show that the reader adds its own equals sign.
  sheet.Cell(4, 0)->SetFormula(u"=A1*3");
  // Styles 0 to 31 cover the eight line types at four weights each, followed by one style per
  // pattern.
  book.Styles().SetCount(32 + patterns);
  std::string expected;
  for (int type = 0; type < 8; ++type) {
    for (int weight = 0; weight < 4; ++weight) {
      // The style number is type*4+weight; for example, type 2 at weight 3 is style 11. The cell
      // sits in column weight and row type, so each sheet row is one line type.
      const int style = type * 4 + weight;
      // All six sides get the line, and the script reads back left, top and diagonal.
      for (int side = 0; side < 6; ++side) {
        TZBorderStyle& line = *book.Styles().Items(style)->Border.Border(side);
        line.LineStyle = static_cast<TZBorderType>(type);
        line.SetWeight(static_cast<std::uint8_t>(weight));
        line.Color = 0x0000FF;
      }
      TZCell& cell = *sheet.Cell(weight, type);
      cell.SetData(u"b");
      cell.SetCellStyle(style);
      const std::string name = kLines[type][weight];
      // openpyxl prints None where no line is written.
      const std::string shown = name == "-" ? "None" : name;
      // Each expected row holds four left/top/diagonal triples separated by blanks, matching the
      // script's print.
      if (weight > 0) expected += " ";
      expected += shown + "/" + shown + "/" + shown;
      if (weight == 3) expected += "\n";
    }
  }
  // Pattern cells go to column A from row 9 on, one per row.
  for (int p = 0; p < patterns; ++p) {
    TZStyle& s = *book.Styles().Items(32 + p);
    s.CellPattern = static_cast<TZCellPattern>(p);
    // Every pattern gets the same colors, so only the pattern name is checked.
    s.BGColor = 0x00CCFF;
    s.PatternColor = 0xFF0000;
    sheet.Cell(0, 8 + p)->SetData(u"f");
    sheet.Cell(0, 8 + p)->SetCellStyle(32 + p);
    expected += p == 0 ? std::string("None\n") : std::string(kPatterns[p]) + "\n";  // "none" reads as no fill
  }
  expected += "=A1*3\n";  // the reader adds the "=" itself
  const std::string file = Path("borders.xlsx");
  ASSERT_EQ(TZBookSave::From(&book).Save(file), 0);
  const std::string script =
      "import sys, warnings\nwarnings.simplefilter('ignore')\nimport openpyxl\n"
      "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
      "for r in range(1, 9):\n"
      "  print(' '.join('%s/%s/%s' % (c.border.left.style, c.border.top.style, c.border.diagonal.style)\n"
      "                 for c in ws[r][:4]))\n"
      "for r in range(9, ws.max_row + 1): print(ws.cell(r, 1).fill.patternType)\n"
      "print(ws['E1'].value)\n";
  EXPECT_EQ(RunPython(script, {file}), expected);
}

// A book of hostile sheet titles and cell texts written in both formats and converted by LibreOffice to
// one CSV file per sheet: the titles and the values read back as written.
const std::vector<std::u16string> kHostileTitles = {u"'Quoted'", u"Отчёт", u"ОТЧЁТ", u"A:B"};
// Texts with markup, blanks at the ends, line breaks, quotes, entity text and literal XLSX
// escapes.
const std::vector<std::u16string> kHostileTexts = {
    u"Иван <b>Петров</b>", u"  two blanks  ", u"line1\r\nline2", u"cr\ronly", u"O'Neil & \"Co\" <tag/>",
    u"&amp; stays", u"tab\there", u"<p>para</p>", u"<B>Анна</B> Мария", u"a_x000D_b _x00e9_ _x005F_x0041_"};

// Registering during static initialization puts this book into the shared LibreOffice batch before
// any test runs. The builder writes both files into the batch directory, lists them in files, and
// returns the name of a file that failed to save, or an empty string.
const bool kHostileBooksForLibreOffice = LibreOfficeBatch::Instance().Add(
    "hostile texts", kLibreOfficeCsvOfEverySheet, [](const fs::path& dir, std::vector<std::string>& files) {
      const std::vector<std::u16string>& titles = kHostileTitles;
      const std::vector<std::u16string>& texts = kHostileTexts;
      TSHEVRIX book;
      book.Sheets().SetCount(static_cast<int>(titles.size()));
      for (std::size_t i = 0; i < titles.size(); ++i) {
        TZSheet& sheet = *book.Sheets().Sheet(static_cast<int>(i));
        sheet.SetTitle(titles[i]);
        sheet.SetColCount(2);
        // Four rows beyond the texts hold the extra values below.
        sheet.SetRowCount(static_cast<int>(texts.size()) + 4);
        for (std::size_t r = 0; r < texts.size(); ++r) {
          sheet.Cell(0, static_cast<int>(r))->SetData(texts[r]);
          // The integer r + 100·i names both row and sheet, so a row read from the wrong sheet is
          // caught.
          sheet.Cell(1, static_cast<int>(r))->SetAsInteger(static_cast<std::int64_t>(r + i * 100));
        }
        // After the texts: 1,5 typed as a number, yes typed as Boolean, =not a formula set as
        // data, and DBL_MAX.
        const int r = static_cast<int>(texts.size());
        sheet.Cell(0, r)->SetData(u"1,5");
        sheet.Cell(0, r)->SetCellType(ZENumber);
        sheet.Cell(1, r)->SetAsDouble(3.25);
        sheet.Cell(0, r + 1)->SetData(u"yes");
        sheet.Cell(0, r + 1)->SetCellType(ZEBoolean);
        sheet.Cell(1, r + 1)->SetAsInteger(static_cast<std::int64_t>(i * 100 + 2));
        sheet.Cell(0, r + 2)->SetData(u"=not a formula");
        sheet.Cell(1, r + 2)->SetAsDouble(-2.5e-7);
        sheet.Cell(0, r + 3)->SetAsDouble(DBL_MAX);
      }
      // The saver picks the format from the extension: hx.xlsx as XLSX and hm.xml as the 2003 XML
      // format.
      for (const char* name : {"hx.xlsx", "hm.xml"}) {
        if (TZBookSave::From(&book).Save((dir / name).string()) != 0) return std::string(name);
        files.push_back(name);
      }
      return std::string();
    });

TEST_F(ReadersTest, LibreOfficeReadsHostileTextsInBothFormats) {
  ASSERT_TRUE(HaveProgram("soffice")) << "LibreOffice missing (scripts/install-deps.sh installs it)";
  ASSERT_TRUE(HaveProgram("timeout")) << "timeout missing (scripts/install-deps.sh installs it)";
  ASSERT_TRUE(HavePython()) << "python3 missing (scripts/install-deps.sh installs it)";
  // The titles as written: quotes trimmed, ОТЧЁТ equal to Отчёт but for case and so given (1), and
  // the colon in A:B turned into a semicolon.
  const std::vector<std::u16string> written = {u"Quoted", u"Отчёт", u"ОТЧЁТ(1)", u"A;B"};
  const std::vector<std::u16string>& texts = kHostileTexts;
  // Every sheet to its own CSV file (sheet number -1), values as stored, not as shown.
  const LibreOfficeBatch::Result& run = LibreOfficeBatch::Instance().Run();
  // 124 is the exit status timeout gives when its time limit is reached.
  ASSERT_NE(run.rc, 124) << "LibreOffice did not finish in time";
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.rc, 0);
  const std::string out = run.out.string();
  // Each CSV file as "== <sheet>" and its cells, one row per line, "|" between cells, CR as "<CR>" and
  // LF as "<LF>", tab as "<TAB>".
  const std::string script =
      "import csv, sys\n"
      "base, names = sys.argv[1], sys.argv[2:]\n"
      "for n in names:\n"
      "  print('==', n)\n"
      "  for row in csv.reader(open(base + '-' + n + '.csv', encoding='utf-8', newline='')):\n"
      "    print('|'.join(c.replace('\\r','<CR>').replace('\\n','<LF>').replace('\\t','<TAB>') for c in row))\n";
  // Builds the CSV form expected for one text.
  auto shown = [](std::u16string s, bool xml2003) {
    auto replaceAll = [&](const std::u16string& from, const std::u16string& to) {
      // Advancing past the replacement keeps the replaced text from being scanned again.
      for (std::size_t at = 0; (at = s.find(from, at)) != std::u16string::npos; at += to.size()) s.replace(at, from.size(), to);
    };
    // A CR LF pair is one line break in both: Excel 2003 XML stores it as LF, and LibreOffice keeps line
    // breaks as LF (the XLSX file holds the CR, as openpyxl shows). A lone CR stays.
    replaceAll(u"\r\n", u"\n");
    if (xml2003) {
      // Defined tags show as formatting, entity references as their characters.
      replaceAll(u"<B>", u"");
      replaceAll(u"</B>", u"");
      replaceAll(u"&amp;", u"&");
    }
    // These markers match the ones the script prints.
    replaceAll(u"\r", u"<CR>");
    replaceAll(u"\n", u"<LF>");
    replaceAll(u"\t", u"<TAB>");
    return Utf16ToXmlUtf8(s);
  };
  for (const bool xml2003 : {false, true}) {
    SCOPED_TRACE(xml2003 ? "Excel 2003 XML" : "XLSX");
    std::string expected;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < written.size(); ++i) {
      names.push_back(Utf16ToXmlUtf8(written[i]));
      expected += "== " + names.back() + "\n";
      // Each text row holds its text and the integer r + 100·i.
      for (std::size_t r = 0; r < texts.size(); ++r) expected += shown(texts[r], xml2003) + "|" + std::to_string(r + i * 100) + "\n";
      // 1,5 and yes come back as text, =not a formula comes back as text rather than a computed
      // value, and -2.5e-7 comes back as -0.00000025.
      expected += "1,5|3.25\nyes|" + std::to_string(i * 100 + 2) + "\n=not a formula|-0.00000025\n";
      // DBL_MAX comes back in its 15-digit form, and its row has an empty second cell.
      expected += "1.79769313486231E+308|\n";
    }
    // The CSV files are named after the base path, a dash and the sheet title.
    std::vector<std::string> args{out + (xml2003 ? "/hm" : "/hx")};
    args.insert(args.end(), names.begin(), names.end());
    EXPECT_EQ(RunPython(script, args), expected);
  }
}

// Whole-column and whole-row ranges, plain, absolute and sheet-qualified, in formulas of both formats:
// LibreOffice computes the same values from both (Excel 2003 XML holds them in R1C1 notation, where the
// letters of C:C would otherwise be the formula's own column and 1:1 no reference at all).
const bool kRangeBooksForLibreOffice = LibreOfficeBatch::Instance().Add(
    "whole ranges", kLibreOfficeCsvOfEverySheet, [](const fs::path& dir, std::vector<std::string>& files) {
      TSHEVRIX book;
      book.Sheets().SetCount(2);
      TZSheet& data = *book.Sheets().Sheet(0);
      data.SetTitle(u"Data");
      data.SetColCount(6);
      data.SetRowCount(6);
      // Each cell is (c+1) times 1, 10 or 100 by row: row 1 holds 1 2 3, row 2 holds 10 20 30, and
      // row 3 holds 100 200 300.
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) data.Cell(c, r)->SetAsInteger((c + 1) * (r == 0 ? 1 : r == 1 ? 10 : 100));
      // Columns A, B, C hold 111, 222, 333; rows 1, 2, 3 hold 6, 60, 600.
      data.Cell(4, 0)->SetFormula(u"=SUM(C:C)");          // 333
      // The lower-case b:c must still be read as a column range.
      data.Cell(5, 4)->SetFormula(u"=SUM($A:$A)+SUM(b:c)");  // 450 + 1215 (A5 and B6 in them)
      data.Cell(0, 4)->SetFormula(u"=SUM(1:1)");          // 6 + 333 in E1
      data.Cell(1, 5)->SetFormula(u"=SUM($2:$3)");        // 660
      TZSheet& sums = *book.Sheets().Sheet(1);
      sums.SetTitle(u"Sums");
      sums.SetColCount(1);
      sums.SetRowCount(4);
      sums.Cell(0, 0)->SetFormula(u"=SUM(Data!C:C)");       // 333
      sums.Cell(0, 1)->SetFormula(u"=SUM('Data'!$2:$2)");   // 60
      sums.Cell(0, 2)->SetFormula(u"=SUM(Data!$A:$B)");     // 450 + 882
      sums.Cell(0, 3)->SetFormula(u"=SUM(Data!3:3)+Data!C3");  // 900
      // Both formats are written from the same book.
      for (const char* name : {"fx.xlsx", "fm.xml"}) {
        if (TZBookSave::From(&book).Save((dir / name).string()) != 0) return std::string(name);
        files.push_back(name);
      }
      return std::string();
    });

TEST_F(ReadersTest, LibreOfficeComputesWholeColumnAndRowRangesInBothFormats) {
  ASSERT_TRUE(HaveProgram("soffice")) << "LibreOffice missing (scripts/install-deps.sh installs it)";
  ASSERT_TRUE(HaveProgram("timeout")) << "timeout missing (scripts/install-deps.sh installs it)";
  ASSERT_TRUE(HavePython()) << "python3 missing (scripts/install-deps.sh installs it)";
  const LibreOfficeBatch::Result& run = LibreOfficeBatch::Instance().Run();
  ASSERT_NE(run.rc, 124) << "LibreOffice did not finish in time";
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.rc, 0);
  const std::string out = run.out.string();
  // The computed cells: Data E1, F5, A5, B6, then Sums A1 to A4.
  const std::string script =
      "import csv, sys\n"
      "def rows(name): return list(csv.reader(open(sys.argv[1] + '-' + name + '.csv', encoding='utf-8', newline='')))\n"
      "d, s = rows('Data'), rows('Sums')\n"
      "print(d[0][4], d[4][5], d[4][0], d[5][1], s[0][0], s[1][0], s[2][0], s[3][0])\n";
  // Both files must give equal results. Several sums take in other formulas' cells; for example,
  // A5 is 1+2+3 plus E1's 333, which is 339.
  EXPECT_EQ(RunPython(script, {out + "/fx"}), "333 1665 339 660 333 60 1332 900\n");
  EXPECT_EQ(RunPython(script, {out + "/fm"}), "333 1665 339 660 333 60 1332 900\n");
}

}  // namespace
