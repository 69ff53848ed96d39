// The XLSX writer and its styles part: exact fragments of the parts, the package order, failure
// handling, and the whole package checked by independent readers (zipfile, openpyxl, xmllint, unzip -t).
#include "sheet/bookxlsx.h"

#include <gtest/gtest.h>

#include "sheet/bookSave.h"
#include "sheet/bookZipArchive.h"
#include "sheet/booksavecommon.h"
#include "tests/sheet/BookSaveTestUtil.h"

namespace fs = std::filesystem;

namespace {

// Runs one part writer into a memory stream and returns the bytes it wrote. A nonzero result fails
// the test through EXPECT_EQ but still returns what was written, so the fragment checks that
// follow still report their own failures.
std::string Part(const std::function<int(TZStream*)>& write) {
  TZMemoryStream s;
  EXPECT_EQ(write(&s), 0);
  return s.Data();
}

// Writes the styles part of the book with default part options.
std::string Styles(const TSHEVRIX& book) {
  return Part([&](TZStream* s) { return WriteXlsxStyles(book, s, TZXlsxPartOptions()); });
}

// Writes worksheet number index, zero-based and the first by default, with default part options.
std::string Sheet(const TSHEVRIX& book, int index = 0) {
  return Part([&](TZStream* s) { return WriteXlsxWorksheet(book, index, s, TZXlsxPartOptions()); });
}

// The tests check fragments, so other attributes or elements before and after a fragment may
// change without breaking them.
bool Has(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

// Each test gets a fresh directory from MakeTestDir, and TearDown removes it with everything in
// it. Files left by one test never reach another, and ListDir sees only what the test itself
// wrote.
class XlsxTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTestDir("xlsx"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

}  // namespace

// A book with no styles still yields one font, one border, one cell style format and one cell
// format. The fills are the none and gray125 pair plus a third none fill, which the default cell
// format uses through fillId 2. The expected text pins CRLF line ends and one-space indentation
// per nesting level.
TEST(XlsxStyles, BookWithoutStyles) {
  TSHEVRIX book;
  const std::string xml = Styles(book);
  EXPECT_TRUE(Has(xml, "<fonts count=\"1\">"));
  EXPECT_TRUE(Has(xml, "<fills count=\"3\">\r\n  <fill>\r\n   <patternFill patternType=\"none\"/>\r\n  </fill>\r\n"
                       "  <fill>\r\n   <patternFill patternType=\"gray125\"/>\r\n  </fill>\r\n"
                       "  <fill>\r\n   <patternFill patternType=\"none\"/>\r\n  </fill>\r\n </fills>"));
  EXPECT_TRUE(Has(xml, "<borders count=\"1\">"));
  EXPECT_TRUE(Has(xml, "<cellStyleXfs count=\"1\">"));
  EXPECT_TRUE(Has(xml, "<cellXfs count=\"1\">\r\n  <xf applyAlignment=\"false\" applyBorder=\"true\" applyFont=\"true\" "
                       "applyProtection=\"true\" borderId=\"0\" fillId=\"2\" fontId=\"0\" numFmtId=\"0\" xfId=\"0\">\r\n"
                       "   <protection hidden=\"false\" locked=\"true\"/>\r\n  </xf>\r\n </cellXfs>"));
  // rfind starting at 0 can only match at position 0, so this is a starts-with check: the
  // declaration and the root element must be the very first bytes, with nothing before them.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<styleSheet xmlns=\"http://schemas."
                      "openxmlformats.org/spreadsheetml/2006/main\">",
                      0),
            0u);
}

TEST(XlsxStyles, FillsBordersFontsAlignment) {
  TSHEVRIX book;
  // Six styles, each changing one thing, so each fragment below traces back to one style.
  book.Styles().SetCount(6);
  TZStyles& st = book.Styles();
  // A solid pattern writes the background color as fgColor (00FF0000 below) and no bgColor.
  st.Items(0)->CellPattern = ZPSolid;
  st.Items(0)->BGColor = clRed;
  // ZPGray50 becomes mediumGray. With a pattern, PatternColor goes to fgColor and BGColor goes to
  // bgColor. The color value is written with its bytes reversed: 0xFF0000 appears as rgb 000000FF.
  st.Items(1)->CellPattern = ZPGray50;
  st.Items(1)->BGColor = clRed;
  st.Items(1)->PatternColor = 0xFF0000;  // blue
  // A continuous line of weight 1 is written as hair, not thin. The left line has a color child;
  // the top line has none, so its element closes itself.
  st.Items(2)->Border.Left().LineStyle = ZEContinuous;
  st.Items(2)->Border.Left().SetWeight(1);
  st.Items(2)->Border.Left().Color = 0xC0C0C0;
  st.Items(2)->Border.Top().LineStyle = ZEContinuous;
  st.Items(2)->Border.Top().SetWeight(1);
  // A rotation of -45 is written as 135, that is 90 plus 45.
  st.Items(2)->Alignment.Rotate = -45;
  // Vertical text is written as the rotation 255.
  st.Items(3)->Alignment.VerticalText = true;
  // Styles 4 and 5 differ from the default only in the font's character set: one font for both.
  st.Items(4)->Font.Charset = 204;
  st.Items(4)->Font.Name = u"Tahoma";
  st.Items(5)->Font.Charset = 0;
  st.Items(5)->Font.Name = u"Tahoma";
  const std::string xml = Styles(book);
  EXPECT_TRUE(Has(xml, "<patternFill patternType=\"solid\">\r\n    <fgColor rgb=\"00FF0000\"/>\r\n   </patternFill>"));
  EXPECT_TRUE(Has(xml, "<patternFill patternType=\"mediumGray\">\r\n    <fgColor rgb=\"000000FF\"/>\r\n"
                       "    <bgColor rgb=\"00FF0000\"/>\r\n   </patternFill>"));
  EXPECT_TRUE(Has(xml, "<left style=\"hair\">\r\n    <color rgb=\"00C0C0C0\"/>\r\n   </left>\r\n   <right/>\r\n"
                       "   <top style=\"hair\"/>\r\n   <bottom/>\r\n   <diagonal/>"));
  EXPECT_TRUE(Has(xml, "textRotation=\"135\""));
  EXPECT_TRUE(Has(xml, "textRotation=\"255\""));
  // Only the default font and one Tahoma font are written. The Tahoma font keeps charset 204 from
  // style 4, the first style that uses it.
  EXPECT_TRUE(Has(xml, "<fonts count=\"2\">"));
  EXPECT_TRUE(Has(xml, "<name val=\"Tahoma\"/>\r\n   <charset val=\"204\"/>"));
  // No line here has weight 0, so no thin border appears anywhere.
  EXPECT_FALSE(Has(xml, "thin"));
  // Cell formats 5 and 6 (styles 4 and 5) point to the same font.
  const auto xfs = xml.substr(xml.find("<cellXfs"));
  std::vector<std::string> fontIds;
  // The offset 8 is the length of the text fontId=" so the substring is the number up to the
  // closing quote.
  for (auto at = xfs.find("fontId=\""); at != std::string::npos; at = xfs.find("fontId=\"", at + 1))
    fontIds.push_back(xfs.substr(at + 8, xfs.find('"', at + 8) - at - 8));
  EXPECT_EQ(fontIds, (std::vector<std::string>{"0", "0", "0", "0", "0", "1", "1"}));
}

// Maps each line type and weight to the name written for the bottom border. Weight 0 is thin for a
// continuous line but no line at all for a dotted one. Dotted stays dotted at weights 1 and 3.
// Dash and dash-dot-dot at weight 2 take the medium names, and slant-dash-dot is written even at
// weight 0.
TEST(XlsxStyles, BorderStyleTable) {
  struct Case {
    TZBorderType type;
    int weight;
    const char* style;  // null: no attribute
  };
  const Case cases[] = {
      {ZENone, 1, nullptr},          {ZEContinuous, 1, "hair"},        {ZEContinuous, 2, "medium"},
      {ZEContinuous, 3, "thick"},    {ZEContinuous, 0, "thin"},        {ZEDot, 1, "dotted"},
      {ZEDot, 3, "dotted"},          {ZEDot, 0, nullptr},              {ZEDash, 2, "mediumDashed"},
      {ZEDashDot, 1, "dashDot"},     {ZEDashDotDot, 2, "mediumDashDotDot"}, {ZESlantDashDot, 0, "slantDashDot"},
      {ZEDouble, 1, "double"},
  };
  for (const Case& c : cases) {
    // The trace names the failing case as type/weight, since one loop runs every case.
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.weight));
    TSHEVRIX book;
    // One style whose bottom line is its only setting, so the borders list can hold at most this
    // one bottom style attribute.
    book.Styles().SetCount(1);
    book.Styles().Items(0)->Border.Bottom().LineStyle = c.type;
    book.Styles().Items(0)->Border.Bottom().SetWeight(static_cast<std::uint8_t>(c.weight));
    const std::string xml = Styles(book);
    // Only the borders element is searched, so a style name elsewhere in the part cannot satisfy
    // the check.
    const std::string borders = xml.substr(xml.find("<borders"), xml.find("</borders>") - xml.find("<borders"));
    // For a null name, the bottom element must carry no style attribute at all.
    if (c.style == nullptr) EXPECT_FALSE(Has(borders, "<bottom style=")) << borders;
    else EXPECT_TRUE(Has(borders, std::string("<bottom style=\"") + c.style + "\"/>")) << borders;
  }
}

TEST(XlsxStyles, CompactStyleIdsKeepsRanksApartFromStyleIndexes) {
  // Position 2 repeats the default style (-1), position 4 repeats style 0 (position 1).
  std::vector<int> ids{-2, -2, -1, -2, 0};
  // Each -2 is a new entry that takes the next rank. Any other value is a style index whose entry
  // sits at position index plus 1 (-1 at position 0) and takes that position's rank. Traced:
  // positions 0 and 1 get ranks 0 and 1. Position 2 takes rank 0, position 3 gets rank 2, and
  // position 4 takes rank 1.
  CompactStyleIds(ids, 3);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 0, 2, 1}));

  // The same through the part: the default style and style 1 share a font, style 0 has its own.
  TSHEVRIX book;
  book.Styles().SetCount(2);
  book.Styles().Items(0)->Font.Name = u"Tahoma";
  const std::string xml = Styles(book);
  const auto xfs = xml.substr(xml.find("<cellXfs"));
  // The default format, with font 0, must be followed directly by style 0's format, with font 1.
  EXPECT_TRUE(Has(xfs, "fontId=\"0\" numFmtId=\"0\" xfId=\"0\">\r\n   <protection hidden=\"false\" locked=\"true\"/>"
                       "\r\n  </xf>\r\n  <xf applyAlignment=\"false\" applyBorder=\"true\" applyFont=\"true\" "
                       "applyProtection=\"true\" borderId=\"0\" fillId=\"2\" fontId=\"1\""));
  // The last fontId="0" must be the first one after fontId="1": style 1 goes back to font 0, and
  // no later format names font 0 again.
  EXPECT_EQ(xfs.rfind("fontId=\"0\""), xfs.find("fontId=\"0\"", xfs.find("fontId=\"1\"")));
}

TEST(XlsxWorksheet, CellsColumnsRowsAndPage) {
  TSHEVRIX book;
  // Two styles and a 3 by 2 sheet. The cell checks pin the s attribute, the cell type and the
  // escaping.
  book.Styles().SetCount(2);
  book.Sheets().SetCount(1);
  TZSheet& sheet = *book.Sheets().Sheet(0);
  sheet.SetColCount(3);
  sheet.SetRowCount(2);
  // The less-than sign must come out as &lt; inside the inline string.
  sheet.Cell(0, 0)->SetData(u"a<b");
  sheet.Cell(1, 0)->SetData(u"x");
  // Style k is written as s="k+1" because format 0 in cellXfs is the default one, so style 0 gives
  // s="1".
  sheet.Cell(1, 0)->SetCellStyle(0);
  sheet.Cell(2, 0)->SetData(u"y");
  sheet.Cell(2, 0)->SetCellStyle(2);  // equal to the style count: the default format
  // An integer cell becomes a number cell with a v element.
  sheet.Cell(0, 1)->SetAsInteger(42);
  // The formula's ampersand, quotes and less-than sign all become entity references in the f
  // element, and the cell type is str.
  sheet.Cell(1, 1)->SetFormula(u"A2&\"<\"");
  // Row 1 is the second row: it gets customHeight true and ht 20, while the first row keeps 12.76
  // with customHeight false.
  sheet.SetRowHeight(1, 20);
  const std::string xml = Sheet(book);
  EXPECT_TRUE(Has(xml, "<dimension ref=\"A1:C2\"/>"));
  EXPECT_TRUE(Has(xml, "<c r=\"A1\" s=\"0\" t=\"inlineStr\">\r\n    <is>\r\n     <t>a&lt;b</t>\r\n    </is>\r\n   </c>"));
  EXPECT_TRUE(Has(xml, "<c r=\"B1\" s=\"1\" t=\"inlineStr\">"));
  EXPECT_TRUE(Has(xml, "<c r=\"C1\" s=\"0\" t=\"inlineStr\">"));
  EXPECT_TRUE(Has(xml, "<c r=\"A2\" s=\"0\" t=\"n\">\r\n    <v>42</v>\r\n   </c>"));
  EXPECT_TRUE(Has(xml, "<c r=\"B2\" s=\"0\" t=\"str\">\r\n    <f aca=\"false\">A2&amp;&quot;&lt;&quot;</f>\r\n   </c>"));
  // Cell C2 was never set but is still written, as an empty str cell.
  EXPECT_TRUE(Has(xml, "<c r=\"C2\" s=\"0\" t=\"str\"/>"));
  // One col element covers columns 3 to 1025 with a single width.
  EXPECT_TRUE(Has(xml, "<col collapsed=\"false\" hidden=\"false\" max=\"1025\" min=\"3\" style=\"0\" "
                       "width=\"8.7106509804\" bestFit=\"1\"/>"));
  EXPECT_TRUE(Has(xml, "<row collapsed=\"false\" customFormat=\"false\" customHeight=\"false\" hidden=\"false\" "
                       "ht=\"12.76\" outlineLevel=\"0\" r=\"1\">"));
  EXPECT_TRUE(Has(xml, "customHeight=\"true\" hidden=\"false\" ht=\"20"));
  EXPECT_TRUE(Has(xml, "<pageMargins left=\"0.7874015748\" right=\"0.7874015748\" top=\"0.9842519685\" "
                       "bottom=\"0.9842519685\" header=\"0.5118110236\" footer=\"0.5118110236\"/>"));
  // The default page setup: portrait, down then over, paper size 9.
  EXPECT_TRUE(Has(xml, "orientation=\"portrait\" pageOrder=\"downThenOver\" paperSize=\"9\""));
  // No split was set, so no pane element is written, only the selection at A1.
  EXPECT_FALSE(Has(xml, "<pane"));
  EXPECT_TRUE(Has(xml, "<selection activeCell=\"A1\" sqref=\"A1\"/>"));
}

TEST(XlsxWorksheet, PanesMergesAndEmptySheet) {
  TSHEVRIX book;
  book.Sheets().SetCount(2);
  TZSheet& sheet = *book.Sheets().Sheet(0);
  sheet.SetColCount(4);
  sheet.SetRowCount(4);
  // A frozen horizontal split after one row gives ySplit 1, with the lower pane's top-left cell at
  // A2.
  sheet.SheetOptions().SplitHorizontalMode = ZSplitFrozen;
  sheet.SheetOptions().SplitHorizontalValue = 1;
  sheet.Cell(1, 1)->SetCellStyle(-1);
  book.Styles().SetCount(1);
  // Style 0 exists now, so B2 is written with s="1".
  sheet.Cell(1, 1)->SetCellStyle(0);
  // The arguments are the zero-based column and row of the two corners: (1,1) and (2,2) give
  // B2:C3. A result of 0 means the area was added.
  EXPECT_EQ(sheet.MergeCells().AddRectXY(1, 1, 2, 2), 0);
  const std::string xml = Sheet(book);
  EXPECT_TRUE(Has(xml, "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"topLeft\" state=\"frozen\"/>"));
  EXPECT_TRUE(Has(xml, "<c r=\"C3\" s=\"1\" t=\"str\"/>"));  // inside the area: the top-left cell's style
  EXPECT_TRUE(Has(xml, "<mergeCells count=\"1\">\r\n  <mergeCell ref=\"B2:C3\"/>\r\n </mergeCells>"));

  // The second sheet has columns but no rows.
  TZSheet& empty = *book.Sheets().Sheet(1);
  empty.SetColCount(2);
  empty.SheetOptions().SplitVerticalMode = ZSplitSplit;
  empty.SheetOptions().SplitVerticalValue = 100;
  const std::string e = Sheet(book, 1);
  // With a row count of 0, the dimension ends in row 0, as B0.
  EXPECT_TRUE(Has(e, "<dimension ref=\"A1:B0\"/>"));
  EXPECT_TRUE(Has(e, "<cols>"));
  // Either empty form of sheetData is accepted.
  EXPECT_TRUE(Has(e, "<sheetData/>") || Has(e, "<sheetData>\r\n </sheetData>"));
  // 100 pixels at 0.265 mm are 75.11 points, 1502 twentieths.
  EXPECT_TRUE(Has(e, "<pane xSplit=\"1502\" activePane=\"topLeft\" state=\"split\"/>"));
}

TEST(XlsxParts, WorkbookRelsAndContentTypes) {
  // Sheets get sheetIds 1 and 2 in the given order, with relationship ids starting at rId2. The
  // ampersand in A&B is escaped.
  const std::string wb = Part([](TZStream* s) { return WriteXlsxWorkbook({u"Second", u"A&B"}, s, TZXlsxPartOptions()); });
  EXPECT_TRUE(Has(wb, "<sheet name=\"Second\" sheetId=\"1\" state=\"visible\" r:id=\"rId2\"/>\r\n"
                      "  <sheet name=\"A&amp;B\" sheetId=\"2\" state=\"visible\" r:id=\"rId3\"/>"));
  // For two sheets, sheet 2 gets rId3 and the shared strings part comes next as rId4.
  const std::string rels = Part([](TZStream* s) { return WriteXlsxWorkbookRels(s, 2, TZXlsxPartOptions()); });
  EXPECT_TRUE(Has(rels, "Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                        "worksheet\" Target=\"worksheets/sheet2.xml\"/>"));
  EXPECT_TRUE(Has(rels, "Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                        "sharedStrings\" Target=\"sharedStrings.xml\"/>"));
  const std::string types = Part([](TZStream* s) { return WriteXlsxContentTypes(s, 1, TZXlsxPartOptions()); });
  // The content types hold only Override entries, one per part, and no Default by extension.
  EXPECT_FALSE(Has(types, "<Default"));
  EXPECT_TRUE(Has(types, "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"));
  // With a null stream, the writer returns 2.
  EXPECT_EQ(WriteXlsxSharedStrings(nullptr, TZXlsxPartOptions()), 2);
}

TEST_F(XlsxTest, PackageOrderPagesAndIndependentReaders) {
  TSHEVRIX book;
  // The creation time is set so that core.xml can be checked for it below.
  book.DocumentProperties().Created = EncodeDateTime(2024, 3, 5, 7, 8, 9, 0);
  book.Sheets().SetCount(3);
  for (int i = 0; i < 3; ++i) {
    // Sheet i is titled Si and its A1 holds "sheet i", so each worksheet part can be matched to
    // its source sheet.
    book.Sheets().Sheet(i)->SetTitle(u"S" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    book.Sheets().Sheet(i)->SetColCount(1);
    book.Sheets().Sheet(i)->SetRowCount(1);
    book.Sheets().Sheet(i)->Cell(0, 0)->SetData(u"sheet " + std::u16string(1, static_cast<char16_t>(u'0' + i)));
  }
  const std::string file = Path("pages.xlsx");
  // The page list {2, 0} writes sheet 2 first and sheet 0 second and leaves out sheet 1. The
  // workbook then names S2 with sheetId 1 and S0 with sheetId 2, and sheet1.xml holds "sheet 2".
  EXPECT_EQ(SaveBookAsXlsx(book, file, {2, 0}, {}, nullptr, "", u"UTF-8", nullptr), 0);
  // The package is saved before this check, so a missing interpreter stops only the reading half.
  ASSERT_TRUE(HavePython()) << "python3 missing (scripts/install-deps.sh installs it)";
  const std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None\n"
      "print(' '.join(z.namelist()))\n"
      "w=z.read('xl/workbook.xml').decode()\n"
      "print(w.count('<sheet '), 'name=\"S2\" sheetId=\"1\"' in w, 'name=\"S0\" sheetId=\"2\"' in w)\n"
      "print('sheet 2' in z.read('xl/worksheets/sheet1.xml').decode(), 'sheet 0' in z.read('xl/worksheets/sheet2.xml').decode())\n"
      "print(z.read('docProps/core.xml').decode().count('2024-03-05T'))\n";
  // The expected names pin the order of the archive's entries: styles and shared strings first,
  // then the relationships, worksheets, workbook, content types and document properties. The last
  // line finds the day set above twice in core.xml.
  EXPECT_EQ(RunPython(script, {file}),
            "xl/styles.xml xl/sharedStrings.xml _rels/.rels xl/_rels/workbook.xml.rels xl/worksheets/sheet1.xml "
            "xl/worksheets/sheet2.xml xl/workbook.xml [Content_Types].xml docProps/app.xml docProps/core.xml\n"
            "2 True True\nTrue True\n2\n");
}

TEST_F(XlsxTest, MarriageBookReadByOpenpyxlXmllintAndUnzip) {
  TSHEVRIX book;
  MakeMarriageBook(book);
  const std::string file = Path("Marriage.XLSX");
  // The saver writes XLSX for this file name even though its extension is upper-case.
  EXPECT_EQ(TZBookSave::From(&book).Charset("utf-8").Save(file), 0);
  ASSERT_TRUE(fs::exists(file));
  // Only the target file is left in the directory, with no temporary file beside it.
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"Marriage.XLSX"});

  ASSERT_TRUE(HaveProgram("unzip")) << "unzip missing (scripts/install-deps.sh installs it)";
  ASSERT_TRUE(HaveProgram("xmllint")) << "xmllint missing (scripts/install-deps.sh installs it)";
  // unzip -t checks every entry's CRC without extracting anything.
  EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(file) + " >/dev/null 2>&1"), 0);
  const auto parts = dir_ / "parts";
  // The parts are extracted so that each one can be checked on its own.
  ASSERT_EQ(RunCommand("unzip -q " + ShellQuote(file) + " -d " + ShellQuote(parts.string())), 0);
  int checked = 0;
  std::string every;  // every part to one xmllint run, which fails when any part fails and names it
  for (const auto& e : fs::recursive_directory_iterator(parts)) {
    if (!e.is_regular_file()) continue;
    every += " " + ShellQuote(e.path().string());
    // Every part begins with a declaration that names the charset as given to the saver,
    // lower-case utf-8, whereas the part writers on their own write UTF-8.
    EXPECT_EQ(ReadFile(e.path().string()).rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << e.path();
    ++checked;
  }
  // Nine parts: the ten entries of the two-sheet package above, less one worksheet, since this
  // book has one sheet.
  EXPECT_EQ(checked, 9);
  EXPECT_EQ(RunCommand("xmllint --noout" + every), 0) << "xmllint's complaint is above";
  ASSERT_TRUE(HaveOpenpyxl()) << "python3-openpyxl missing (scripts/install-deps.sh installs it)";
  const std::string script =
      "import sys, warnings, zipfile\n"
      "warnings.simplefilter('ignore')\n"
      "import openpyxl\n"
      "z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None\n"
      "wb=openpyxl.load_workbook(sys.argv[1]); ws=wb.active\n"
      "print(wb.sheetnames, ws.freeze_panes)\n"
      "for row in ws.iter_rows(): print('|'.join('' if c.value is None else c.value for c in row).replace('\\n','/'))\n"
      "h=ws['A1']; print(h.font.b, h.font.name, h.font.sz, h.alignment.horizontal, h.alignment.vertical, h.border.left.style)\n"
      "c=ws['A2']; print(c.font.b, c.fill.patternType, c.fill.fgColor.rgb, c.border.top.style, c.border.top.color.rgb)\n"
      "print(ws['D2'].fill.fgColor.rgb, ws['A5'].fill.patternType, ws['A5'].alignment.wrap_text)\n"
      "print(' '.join('%.4f' % ws.column_dimensions[x].width for x in 'ABCD'))\n";
  const std::string out = RunPython(script, {file});
  // The first line names the only sheet and the frozen pane at A2. Texts with angle brackets,
  // ampersands and quotes come back unchanged, <B>Анна</B> included. In the line-break cell, the
  // CR survives and only the LF becomes "/". The last line gives the four column widths to four
  // decimals.
  EXPECT_EQ(out,
            "['Marriages'] A2\n"
            "Муж|Жена|Дата & место|Лет\n"
            "Иванов Иван*|Петрова Мария|1880, Київ|1880-1875\n"
            "Сидоров & сын|<B>Анна</B>|первая\r/вторая строка|12\n"
            "Smith <John>|O'Neil \"Kate\"|a/b|\n"
            "Ёжиков||&amp; stays|3\n"
            "True Tahoma 9.0 center center hair\n"
            "False solid 00CCFFCC hair 00C0C0C0\n"
            "00FFCCCC None True\n"
            "16.3614 19.0883 13.6345 5.4538\n");
}

// Two saves of the same book must give byte-identical files, so nothing in the package may vary
// between runs.
TEST_F(XlsxTest, FixedClockGivesIdenticalBytes) {
  TSHEVRIX book;
  MakeMarriageBook(book);
  ASSERT_EQ(TZBookSave::From(&book).Save(Path("1.xlsx")), 0);
  ASSERT_EQ(TZBookSave::From(&book).Save(Path("2.xlsx")), 0);
  const std::string one = ReadFile(Path("1.xlsx"));
  // Without this check, two failed reads, both empty, would pass as equal.
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(one, ReadFile(Path("2.xlsx")));
}

TEST_F(XlsxTest, FailureInTheMiddleKeepsOldFileAndReportsTheOriginalError) {
  TSHEVRIX book;
  MakeMarriageBook(book);
  const std::string file = Path("Marriage.xlsx");
  // A prior file with known content, which the failed save must leave as it was.
  WriteFile(file, "old workbook");
  // A converter that fails once the worksheet is being written.
  auto failing = [](const std::string& piece) -> std::string {
    // The converter sees the text in pieces. Failing on the first piece that holds sheetData stops
    // the save after earlier parts have already been written.
    if (piece.find("sheetData") != std::string::npos) throw std::runtime_error("injected write failure");
    return piece;
  };
  try {
    TZBookSave::From(&book).Charset("utf-8", failing).Save(file);
    // Reached only if Save returns without throwing.
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    // The exception reaches the caller as thrown, with its own message.
    EXPECT_STREQ(e.what(), "injected write failure");
  }
  EXPECT_EQ(ReadFile(file), "old workbook");
  // No temporary file is left beside the old one.
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"Marriage.xlsx"});
}

TEST_F(XlsxTest, NothingToWriteAndTheArchiveWithoutAGeneratorGiven) {
  TSHEVRIX empty;
  const std::string file = Path("none.xlsx");
  // An empty book gives 2 and creates no file.
  EXPECT_EQ(TZBookSave::From(&empty).Save(file), 2);
  EXPECT_FALSE(fs::exists(file));

  // No generator given: the package is a zip archive, the same as the saver's.
  TSHEVRIX book;
  MakeMarriageBook(book);
  ASSERT_EQ(SaveBookAsXlsx(book, file, {}, {}, nullptr, "", u"UTF-8", nullptr), 0);
  ASSERT_EQ(TZBookSave::From(&book).Save(Path("saver.xlsx")), 0);
  // The file starts with the zip local file header signature.
  EXPECT_EQ(ReadFile(file).rfind("PK\x03\x04", 0), 0u);
  // The file holds the same bytes the saver writes for the same book.
  EXPECT_EQ(ReadFile(file), ReadFile(Path("saver.xlsx")));
}
