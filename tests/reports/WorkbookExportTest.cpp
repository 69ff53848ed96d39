// The workbook exports of the marriage list and the calendar: the rows the grid shows, the header, the
// styles by the shared colour rule, the written files of both formats read by openpyxl and converted by
// LibreOffice (values, bold frozen header, fills), an empty list, and a write that fails.
#include "app/reports/WorkbookExport.h"

#include "app/core/trans.h"
#include "app/reports/Calendar.h"
#include "platform/qt/ClientDataSet.h"
#include "sheet/shevrix.h"
#include "tests/reports/MarriagesTestTree.h"
#include "tests/sheet/BookSaveTestUtil.h"

#include <functional>
#include <map>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Four marriage rows of the four colours; the second has its estimate reversed.
void MarriageRows(platform::TClientDataSet& cds) {
  mtree::EnsureApp();
  CreateMarriageDataSet(cds);
  auto row = [&](const char* main, const char* husband, const char* calc, const char* ok, const char* eid) {
    platform::TClientDataSet::Row r(22);
    r[0] = QString::fromUtf8(main);
    r[1] = QStringLiteral("Ветров");
    r[2] = QString::fromUtf8(husband);
    r[6] = QStringLiteral("Никита 16.03.1948, \r\nСофья ?");
    r[8] = QString::fromUtf8(calc);
    r[9] = QStringLiteral("Белова & <дочь>");
    r[19] = QString::fromUtf8(eid);
    r[20] = QString::fromUtf8(ok);
    r[21] = 1;
    cds.AppendRecord(r);
  };
  row("1*", "Андрей", "1973-2026", "+", "010");
  row("2*", "Тимофей", "1880-1875", "-", "0200");
  row("2.", "Тимофей", "1950-1960", "+", "0200");
  row("2 .", "Степан", "1950-1960", "-", "0201");
  cds.First();
}

int StyleAt(const TSHEVRIX& book, int col, int row) { return book.Sheets().Sheet(0)->Cell(col, row)->CellStyle(); }
std::u16string DataAt(const TSHEVRIX& book, int col, int row) { return book.Sheets().Sheet(0)->Cell(col, row)->Data(); }

TEST(WorkbookExport, MarriageBookFollowsTheGrid) {
  platform::TClientDataSet cds;
  MarriageRows(cds);
  TMarriageOptions o;
  o.OtherMen = false;
  ApplyMarriageFilter(cds, o);
  std::vector<TReportColumn> cols = MarriageColumns();
  cols[2].title += QChar(kTitleMark);  // a translated title carries the mark
  TSHEVRIX book;
  BuildMarriageBook(book, cds, cols);
  ASSERT_EQ(book.Sheets().Count(), 1);
  const TZSheet& sheet = *book.Sheets().Sheet(0);
  EXPECT_EQ(sheet.Title(), u"Marriages");
  EXPECT_EQ(sheet.RowCount(), 4);  // three shown rows + the header
  EXPECT_EQ(sheet.ColCount(), int(cols.size()));
  EXPECT_EQ(sheet.SheetOptions().SplitHorizontalMode, ZSplitFrozen);
  EXPECT_EQ(sheet.SheetOptions().SplitHorizontalValue, 1);
  EXPECT_EQ(book.Styles().Count(), 6);
  EXPECT_EQ(DataAt(book, 2, 0), u"Имя");
  EXPECT_EQ(sheet.Columns(6)->WidthPix(), cols[6].width);
  for (int c = 0; c < sheet.ColCount(); ++c) EXPECT_EQ(StyleAt(book, c, 0), 1);
  EXPECT_EQ(DataAt(book, 0, 3), u"2 .");
  EXPECT_EQ(DataAt(book, 6, 1), u"Никита 16.03.1948, \r\nСофья ?");
  // Row styles by the shared rule: green, yellow (its reversed estimate red), none.
  EXPECT_EQ(StyleAt(book, 0, 1), 2);
  EXPECT_EQ(StyleAt(book, 0, 2), 3);
  EXPECT_EQ(StyleAt(book, 8, 2), 5);
  EXPECT_EQ(StyleAt(book, 9, 2), 3);
  EXPECT_EQ(StyleAt(book, 0, 3), 0);
  const TZStyle& s5 = *book.Styles().Items(5);
  EXPECT_EQ(s5.BGColor, 0xCCCCFFu);
  EXPECT_EQ(s5.CellPattern, ZPSolid);
  EXPECT_EQ(book.Styles().Items(3)->BGColor, 0xE0FFFFu);
  EXPECT_TRUE(book.Styles().Items(1)->Font.Style & fsBold);
  EXPECT_EQ(book.Styles().Items(0)->Font.Name, u"Tahoma");
  EXPECT_EQ(book.Styles().Items(0)->Border.Left().Color, 0xC0C0C0u);
  EXPECT_EQ(book.Styles().Items(1)->Border.Left().Color, 0u);
}

TEST(WorkbookExport, EmptyListAndFailedWrite) {
  mtree::EnsureApp();
  platform::TClientDataSet cds;
  CreateCalendarDataSet(cds);
  TSHEVRIX book;
  BuildInformerBook(book, cds, CalendarColumns());
  EXPECT_EQ(book.Sheets().Sheet(0)->RowCount(), 1);
  EXPECT_EQ(book.Sheets().Sheet(0)->Columns(2)->WidthPix(), CalendarColumns()[2].width + 10);
  QTemporaryDir dir;
  EXPECT_THROW(InformerToXLS(cds, CalendarColumns(), dir.filePath(QStringLiteral("none/Informer.XLSX"))), std::exception);
  EXPECT_THROW(InformerToXLS(cds, CalendarColumns(), dir.filePath(QStringLiteral("Informer.txt"))), std::exception);
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Informer.txt"))));
  // A dataset that is not open writes nothing.
  platform::TClientDataSet closed;
  InformerToXLS(closed, CalendarColumns(), dir.filePath(QStringLiteral("closed.xlsx")));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("closed.xlsx"))));
  InformerToXLS(cds, CalendarColumns(), dir.filePath(QStringLiteral("Informer.XLSX")));
  EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Informer.XLSX"))));
}

// Reads each file with openpyxl in one of two ways: 'D' describes the first sheet (its title, the frozen
// cell, then per row its values and per cell the fill colour and boldness and font colour where set); 'C'
// lists its first column (line breaks as "<LF>"). Each file's text ends with the line "\x1e"; a file
// openpyxl cannot read gives its error as its text.
const char* const kRead =
    "import sys, warnings\nwarnings.simplefilter('ignore')\nimport openpyxl\n"
    "def describe(ws):\n"
    "  print(ws.title, ws.freeze_panes)\n"
    "  for row in ws.iter_rows():\n"
    "    out = []\n"
    "    for c in row:\n"
    "      v = '' if c.value is None else str(c.value).replace('\\r', '<CR>').replace('\\n', '<LF>')\n"
    "      f = c.fill.fgColor.rgb[-6:] if c.fill is not None and c.fill.patternType == 'solid' else ''\n"
    "      b = 'B' if c.font.b else ''\n"
    "      k = c.font.color.rgb[-6:] if c.font.color is not None and isinstance(c.font.color.rgb, str) and c.font.color.rgb[-6:] not in ('000000',) else ''\n"
    "      out.append(v + ('{' + f + b + k + '}' if f or b or k else ''))\n"
    "    print('|'.join(out))\n"
    "def column(ws):\n"
    "  for row in ws.iter_rows(min_col=1, max_col=1):\n"
    "    v = row[0].value or ''\n"
    "    print(v.replace('\\r', '').replace('\\n', '<LF>'))\n"
    "for arg in sys.argv[1:]:\n"
    "  try:\n"
    "    (describe if arg[0] == 'D' else column)(openpyxl.load_workbook(arg[1:]).worksheets[0])\n"
    "  except Exception as e:\n"
    "    print('cannot read:', e)\n"
    "  print('\\x1e')\n";

// The files of the LibreOffice cases as each reads them: the written books and LibreOffice's own of them.
std::vector<std::pair<char, std::string>> FilesOfTheCases();

// Each python run with openpyxl costs far more processor time to start than its reading, so the files of
// all the cases are read in one run, the first time a case asks (and any file a case asks for besides, in
// a run of its own). Returns the texts in the order of the files.
std::vector<std::string> ReadEach(char kind, const std::vector<std::string>& files) {
  static std::map<std::pair<char, std::string>, std::string> texts;
  const auto read = [](const std::vector<std::pair<char, std::string>>& what) {
    std::vector<std::string> args;
    for (const auto& [k, f] : what) args.push_back(k + f);
    const std::string all = RunPython(kRead, args);
    const std::string end = "\x1e\n";
    std::size_t from = 0, i = 0;
    for (std::size_t at; i < what.size() && (at = all.find(end, from)) != std::string::npos; from = at + end.size())
      texts[what[i++]] = all.substr(from, at - from);
  };
  if (texts.empty()) read(FilesOfTheCases());
  std::vector<std::pair<char, std::string>> missing;
  for (const std::string& f : files)
    if (!texts.count({kind, f})) missing.push_back({kind, f});
  if (!missing.empty()) read(missing);
  std::vector<std::string> out;
  for (const std::string& f : files) out.push_back(texts[{kind, f}]);
  return out;
}

class WorkbookFiles : public ::testing::Test {
 protected:
  // The executable's one LibreOffice run, which made its own XLSX of each file the cases gave it.
  static const LibreOfficeBatch::Result& Converted() { return LibreOfficeBatch::Instance().Run(); }
};

// Both lists written in both formats, with the short marriage columns: the sign, the husband, the
// estimate, the wife and the children.
void WriteBothBooks(const std::function<std::string(const std::string&)>& path) {
  platform::TClientDataSet marriages;
  MarriageRows(marriages);
  TMarriageOptions o;
  o.OtherWomen = false;
  ApplyMarriageFilter(marriages, o);
  const std::vector<TReportColumn> mcols = {{"Main", "#", 30}, {"M_Im", "Имя", 80}, {"DM_CALC", "Дата бр.расч.", 75},
                                            {"F_Fam", "Фамилия", 90}, {"R_DR", "Даты рождения детей", 160}};
  platform::TClientDataSet calendar;
  FillCalendarDataSet(calendar, {{QDate(2026, 12, 14), QDate(2001, 12, 14), QStringLiteral("Белов Иван"), QStringLiteral("*"), 25, {}},
                                 {QDate(2026, 12, 16), QDate(1911, 12, 20), QStringLiteral("А + Б"), QStringLiteral("x"), {}, 42000},
                                 {QDate(2026, 12, 20), QDate(2000, 12, 20), QStringLiteral("Орлов"), QStringLiteral("┼"), 26, {}}});
  const std::vector<TReportColumn> ccols = CalendarColumns();
  for (const char* ext : {"xlsx", "xml"}) {
    MarriageToXLS(marriages, mcols, QString::fromStdString(path(std::string("Marriage.") + ext)));
    InformerToXLS(calendar, ccols, QString::fromStdString(path(std::string("Informer.") + ext)));
  }
}

// LibreOffice names its file after the written one, so the two formats of a book get names of their own:
// "Marriage.xml" is written as "Marriage-xml.xml" and comes back as "Marriage-xml.xlsx".
std::string FormatName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return name.substr(0, dot) + "-" + name.substr(dot + 1) + name.substr(dot);
}

const bool kBothBooksForLibreOffice = LibreOfficeBatch::Instance().Add(
    "both books", "xlsx", [](const fs::path& dir, std::vector<std::string>& files) {
      WriteBothBooks([&](const std::string& name) { return (dir / FormatName(name)).string(); });
      for (const char* name : {"Marriage.xlsx", "Informer.xlsx", "Marriage.xml", "Informer.xml"})
        files.push_back(FormatName(name));
      return std::string();
    });

const std::string kMarriageExpected =
    "Marriages A2\n"
    "#{B}|Имя{B}|Дата бр.расч.{B}|Фамилия{B}|Даты рождения детей{B}\n"
    "1*{CCFFCC}|Андрей{CCFFCC}|1973-2026{CCFFCC}|Белова & <дочь>{CCFFCC}|Никита 16.03.1948, <CR><LF>Софья ?{CCFFCC}\n"
    "2*{FFFFE0}|Тимофей{FFFFE0}|1880-1875{FFCCCC}|Белова & <дочь>{FFFFE0}|Никита 16.03.1948, <CR><LF>Софья ?{FFFFE0}\n"
    "2.{CCFFFF}|Тимофей{CCFFFF}|1950-1960{CCFFFF}|Белова & <дочь>{CCFFFF}|Никита 16.03.1948, <CR><LF>Софья ?{CCFFFF}\n";
const std::string kCalendarExpected =
    "Informer A2\n"
    "День{B}|Дата{B}|Участники{B}|Тип{B}|Лет{B}|Дней{B}\n"
    "14.12.2026{DDFFDD}|14.12.2001{DDFFDD}|Белов Иван{DDFFDD}|*{DDFFDD}|25{B800000}|{DDFFDD}\n"
    "16.12.2026{FFDDFF}|20.12.1911{FFDDFF}|А + Б{FFDDFF}|x{FFDDFF}|{FFDDFF}|42000{FFDDFF}\n"
    "20.12.2026{DDDDFF}|20.12.2000{DDDDFF}|Орлов{DDDDFF}|┼{DDDDFF}|26{DDDDFF}|{DDDDFF}\n";

// LibreOffice opens each format as written: its own XLSX of each holds the same values, bold header
// and fills (line breaks become LF in its files). Run headless it keeps no view settings, so the frozen
// row is not looked for in its files (it is checked in both written files). `format` is the written one.
// `books` are the 'D' texts of ConvertedBooks.
void ExpectLibreOfficeKeepsTheBooks(const std::vector<std::string>& books, const char* format) {
  auto lf = [](std::string s) {
    for (std::size_t at; (at = s.find("<CR><LF>")) != std::string::npos;) s.replace(at, 8, "<LF>");
    const std::size_t title = s.find(' ');
    const std::size_t rows = s.find('\n');
    return title == std::string::npos || rows == std::string::npos ? s : s.substr(0, title) + s.substr(rows);
  };
  SCOPED_TRACE(format);
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(lf(books[0]), lf(kMarriageExpected));
  // The bold dark red jubilee style has no fill in both formats (in Excel 2003 XML it is listed before
  // every filled style, so no reader can give it the fill of the style listed before it).
  EXPECT_EQ(lf(books[1]), lf(kCalendarExpected));
}

// LibreOffice's own XLSX files of the marriage list and the calendar written as `format`.
std::vector<std::string> ConvertedBooks(const fs::path& folder, const char* format) {
  std::vector<std::string> files;
  for (const char* book : {"Marriage", "Informer"})
    files.push_back((folder / (std::string(book) + "-" + format + ".xlsx")).string());
  return files;
}

std::vector<std::pair<char, std::string>> FilesOfTheCases() {
  const LibreOfficeBatch::Result& run = LibreOfficeBatch::Instance().Run();
  std::vector<std::pair<char, std::string>> files;
  for (const char* name : {"Marriage.xlsx", "Informer.xlsx"}) files.push_back({'D', (run.in / FormatName(name)).string()});
  files.push_back({'C', (run.in / "Texts-xlsx.xlsx").string()});
  if (!run.error.empty()) return files;
  for (const char* format : {"xlsx", "xml"})
    for (const std::string& f : ConvertedBooks(run.out, format)) files.push_back({'D', f});
  files.push_back({'C', (run.out / "Texts-xml.xlsx").string()});
  return files;
}

// One case per format; the executable's one LibreOffice run converts the files of both.
TEST_F(WorkbookFiles, XlsxReadByOpenpyxlAndLibreOffice) {
  const LibreOfficeBatch::Result& run = Converted();
  const auto written = [&](const std::string& name) { return (run.in / FormatName(name)).string(); };
  EXPECT_EQ(ReadFile(written("Marriage.xlsx")).substr(0, 2), "PK");
  ASSERT_TRUE(HaveOpenpyxl()) << "python3-openpyxl missing (scripts/install-deps.sh installs it)";
  // The written books and, when LibreOffice ran, its own of them, in one python run.
  std::vector<std::string> files = {written("Marriage.xlsx"), written("Informer.xlsx")};
  if (run.error.empty())
    for (const std::string& f : ConvertedBooks(run.out, "xlsx")) files.push_back(f);
  const std::vector<std::string> books = ReadEach('D', files);
  EXPECT_EQ(books[0], kMarriageExpected);
  EXPECT_EQ(books[1], kCalendarExpected);
  ASSERT_EQ(run.error, "");
  ExpectLibreOfficeKeepsTheBooks({books[2], books[3]}, "xlsx");
}

TEST_F(WorkbookFiles, Excel2003XmlReadByLibreOffice) {
  const LibreOfficeBatch::Result& run = Converted();
  // The Excel 2003 XML file names the sheet and freezes its first row.
  const std::string xml = ReadFile((run.in / FormatName("Informer.xml")).string());
  EXPECT_NE(xml.find("ss:Name=\"Informer\""), std::string::npos);
  EXPECT_NE(xml.find("<FreezePanes/>"), std::string::npos);
  EXPECT_NE(xml.find("<SplitHorizontal>1</SplitHorizontal>"), std::string::npos);
  ASSERT_TRUE(HaveOpenpyxl()) << "python3-openpyxl missing (scripts/install-deps.sh installs it)";
  ASSERT_EQ(run.error, "");
  ExpectLibreOfficeKeepsTheBooks(ReadEach('D', ConvertedBooks(run.out, "xml")), "xml");
}

}  // namespace

// The tree's texts are plain text: what looks like the cell markup of Excel 2003 XML (a formatting tag
// pair, an entity reference) reads back exactly as it stands, from both formats.
const std::vector<QString> kTreeTexts = {QStringLiteral("<B>Тула</B>&amp;"), QStringLiteral("<S>Орёл</S>"),
                                        QStringLiteral("<Font html:Color=\"#FF0000\">Ока</Font> &#1058; &lt;"),
                                        QStringLiteral("<I>Ивановы</I>\r\n<U>Курск</U>")};

const bool kTreeTextsForLibreOffice = LibreOfficeBatch::Instance().Add(
    "tree texts", "xlsx", [](const fs::path& dir, std::vector<std::string>& files) {
      std::vector<TCalendarRow> rows;
      for (const QString& t : kTreeTexts)
        rows.push_back({QDate(2026, 12, 14), QDate(2001, 12, 14), t, QStringLiteral("*"), 25, {}});
      platform::TClientDataSet calendar;
      FillCalendarDataSet(calendar, rows);
      const std::vector<TReportColumn> cols = {{"Persons", "<B>Участники</B>", 200}};
      for (const char* ext : {"xlsx", "xml"})
        InformerToXLS(calendar, cols, QString::fromStdString((dir / (std::string("Texts-") + ext + "." + ext)).string()));
      files.push_back("Texts-xml.xml");
      return std::string();
    });

TEST_F(WorkbookFiles, TreeTextsReadBackAsTheyStand) {
  const std::vector<QString>& texts = kTreeTexts;
  const LibreOfficeBatch::Result& run = Converted();
  const std::string xml = ReadFile((run.in / "Texts-xml.xml").string());
  EXPECT_EQ(xml.find("<ss:Data ss:Type=\"String\" xmlns="), std::string::npos) << "no cell is written as markup";

  std::string expected = "<B>Участники</B>\n";
  for (const QString& t : texts) expected += QString(t).remove(QChar('\r')).replace(QChar('\n'), QStringLiteral("<LF>")).toStdString() + "\n";
  ASSERT_TRUE(HaveOpenpyxl()) << "python3-openpyxl missing (scripts/install-deps.sh installs it)";
  // The written XLSX file and, when LibreOffice ran, its own of the Excel 2003 XML file, in one python run.
  std::vector<std::string> files = {(run.in / "Texts-xlsx.xlsx").string()};
  if (run.error.empty()) files.push_back((run.out / "Texts-xml.xlsx").string());
  const std::vector<std::string> read = ReadEach('C', files);
  EXPECT_EQ(read[0], expected);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(read[1], expected);
}
