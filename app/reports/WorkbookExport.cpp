/*
 * Turns the rows of the marriage list and the anniversary calendar into one-sheet workbooks and
 * writes them. BaseStyles sets up six styles and each build colours styles 2 to 5. Each build then
 * writes a header row and one row per dataset record, picking each cell's style through
 * MarriageCellStyle or CalendarCellStyle. SaveWorkbook checks the target and its folder before the
 * library writes anything, and SaveErrorOf turns the library's file faults into the program's save
 * errors.
 */
#include "app/reports/WorkbookExport.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include <cerrno>
#include <sys/stat.h>

#include "app/core/trans.h"
#include "app/reports/Calendar.h"
#include "platform/qt/ClientDataSet.h"
#include "sheet/bookSave.h"
#include "sheet/bookZip.h"
#include "sheet/shevrix.h"

namespace {

std::u16string U16(const QString& s) { return s.toStdU16String(); }

// Style 0 and the header style 1 of both books; styles 2 to 5 start as copies of style 0.
void BaseStyles(TSHEVRIX& book) {
  // Style 0 is the body and 1 the header; 2 to 5 are later filled with colours.
  book.Styles().SetCount(6);
  TZStyle& s0 = *book.Styles().Items(0);
  s0.Font.Name = u"Tahoma";
  s0.Font.SetSize(9);
  s0.Alignment.WrapText = true;
  for (TZBorderStyle* line : {&s0.Border.Left(), &s0.Border.Top(), &s0.Border.Right(), &s0.Border.Bottom()}) {
    line->LineStyle = ZEContinuous;
    line->SetWeight(1);
    line->Color = 0xC0C0C0;
  }
  // Styles 1 to 5 are copied from style 0 before any change, so the header and the fills keep its
  // font, wrapping and borders.
  for (int i = 1; i < 6; ++i) book.Styles().Items(i)->Assign(s0);
  TZStyle& s1 = *book.Styles().Items(1);
  s1.Font.Style |= fsBold;
  s1.Alignment.Horizontal = ZHCenter;
  s1.Alignment.Vertical = ZVCenter;
  for (TZBorderStyle* line : {&s1.Border.Left(), &s1.Border.Top(), &s1.Border.Right(), &s1.Border.Bottom()})
    line->Color = clBlack;
}

void Fill(TSHEVRIX& book, int style, TColor color) {
  TZStyle& s = *book.Styles().Items(style);
  s.CellPattern = ZPSolid;
  s.BGColor = color;
}

// The sheet with its header row; returns it.
TZSheet& HeaderSheet(TSHEVRIX& book, const char16_t* title, const platform::TClientDataSet& cds,
                     const std::vector<TReportColumn>& columns, int widthExtra) {
  // The sheet has one header row plus one row per record, and freezing after row 1 keeps the
  // header visible while scrolling.
  book.Sheets().SetCount(1);
  TZSheet& sheet = *book.Sheets().Sheet(0);
  sheet.SetTitle(title);
  sheet.SheetOptions().SplitHorizontalMode = ZSplitFrozen;
  sheet.SheetOptions().SplitHorizontalValue = 1;
  sheet.SetRowCount(cds.RecordCount() + 1);
  sheet.SetColCount(static_cast<int>(columns.size()));
  for (std::size_t k = 0; k < columns.size(); ++k) {
    TZCell& c = *sheet.Cell(static_cast<int>(k), 0);
    c.SetData(U16(StripTitleMark(columns[k].title)));
    c.SetPlainText(true);
    c.SetCellStyle(1);
    // widthExtra widens every column by the same number of pixels (10 for the calendar).
    sheet.Columns(static_cast<int>(k))->SetWidthPix(columns[k].width + widthExtra);
  }
  return sheet;
}

// A column whose field the dataset lacks gets a negative index, which Text and Number turn into an
// empty cell.
std::vector<int> FieldsOf(const platform::TClientDataSet& cds, const std::vector<TReportColumn>& columns) {
  std::vector<int> fields;
  for (const TReportColumn& c : columns) fields.push_back(cds.FieldIndex(c.field));
  return fields;
}

QString Text(const platform::TClientDataSet& cds, int pos, int field) {
  return field < 0 ? QString() : cds.ValueAt(pos, field).toString();
}

std::optional<int> Number(const platform::TClientDataSet& cds, int pos, int field) {
  if (field < 0) return std::nullopt;
  const QVariant v = cds.ValueAt(pos, field);
  // Missing, invalid, null and empty values give no number; any other value goes through
  // QVariant::toInt, which yields 0 for non-numeric text.
  if (!v.isValid() || v.isNull() || v.toString().isEmpty()) return std::nullopt;
  return v.toInt();
}

}  // namespace

void BuildMarriageBook(TSHEVRIX& book, const platform::TClientDataSet& cds, const std::vector<TReportColumn>& columns) {
  BaseStyles(book);
  Fill(book, 2, 0xCCFFCC);
  Fill(book, 3, 0xE0FFFF);
  Fill(book, 4, 0xFFFFCC);
  Fill(book, 5, 0xCCCCFF);
  TZSheet& sheet = HeaderSheet(book, u"Marriages", cds, columns, 0);
  const std::vector<int> fields = FieldsOf(cds, columns);
  // The fields that choose the style are looked up once, not per cell.
  const int ok = cds.FieldIndex(QStringLiteral("Ok")), main = cds.FieldIndex(QStringLiteral("Main")),
            calc = cds.FieldIndex(QStringLiteral("DM_CALC"));
  for (int pos = 0; pos < cds.RecordCount(); ++pos) {
    const QString okText = Text(cds, pos, ok), mainText = Text(cds, pos, main), calcText = Text(cds, pos, calc);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      TZCell& c = *sheet.Cell(static_cast<int>(k), pos + 1);
      c.SetData(U16(Text(cds, pos, fields[k])));
      c.SetPlainText(true);  // the tree's texts are never formatting markup
      // The non-negative check keeps a missing column from matching a missing DM_CALC field, since
      // both would have the same negative index.
      c.SetCellStyle(MarriageCellStyle(okText, mainText, fields[k] >= 0 && fields[k] == calc, calcText));
    }
  }
}

void BuildInformerBook(TSHEVRIX& book, const platform::TClientDataSet& cds, const std::vector<TReportColumn>& columns) {
  BaseStyles(book);
  Fill(book, 2, 0xDDFFDD);
  Fill(book, 3, 0xFFDDFF);
  Fill(book, 4, 0xFFDDDD);
  TZStyle& s5 = *book.Styles().Items(5);
  s5.Font.Style |= fsBold;
  s5.Font.Color = 0x000080;
  TZSheet& sheet = HeaderSheet(book, u"Informer", cds, columns, 10);
  const std::vector<int> fields = FieldsOf(cds, columns);
  const int type = cds.FieldIndex(QStringLiteral("Type")), years = cds.FieldIndex(QStringLiteral("Years")),
            days = cds.FieldIndex(QStringLiteral("Days"));
  for (int pos = 0; pos < cds.RecordCount(); ++pos) {
    const QString typeText = Text(cds, pos, type);
    const std::optional<int> y = Number(cds, pos, years), d = Number(cds, pos, days);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      TZCell& c = *sheet.Cell(static_cast<int>(k), pos + 1);
      c.SetData(U16(Text(cds, pos, fields[k])));
      c.SetPlainText(true);
      // The calendar rule gets the column's field name and the row's Type, Years and Days.
      c.SetCellStyle(CalendarCellStyle(typeText, columns[k].field, y, d));
    }
  }
}

void SaveWorkbook(TSHEVRIX& book, const QString& fileName, const QString& input) {
  // The library wants the folder in the name; a bare file name is in the current folder.
  const std::string path = QFile::encodeName(QFileInfo(fileName).absoluteFilePath()).toStdString();
  // Refused targets are refused before the package is made; the writer checks them again itself.
  const std::string in = input.isEmpty() ? std::string() : QFile::encodeName(input).toStdString();
  CheckTargetFile(path, in);
  // A folder that is not there is the system's "no such file" for the file to be made in it, as every other
  // save says it (the library would only say it has no such path).
  struct stat folder {};
  const std::string dir = QFile::encodeName(QFileInfo(fileName).absolutePath()).toStdString();
  // Takes the errno from stat for a folder that cannot be read, or ENOTDIR when something other
  // than a folder has that name.
  const int folderFault = ::stat(dir.c_str(), &folder) != 0 ? errno : S_ISDIR(folder.st_mode) ? 0 : ENOTDIR;
  if (folderFault != 0)
    throw EZxZipGen("The workbook was not written: " + fileName.toStdString(), TZxFileFault::ffCreate, folderFault);
  // A non-zero result from the library is reported as a runtime_error.
  const int rc = TZBookSave::From(&book).Charset("utf-8").Save(path);
  if (rc != 0) throw std::runtime_error("The workbook was not written: " + fileName.toStdString());
}

platform::TSaveError SaveErrorOf(TZxFileFault fault, int err, const QString& detail) {
  using platform::TSaveError;
  switch (fault) {
    // A not-regular target becomes a system error when the library gave an errno.
    case TZxFileFault::ffNotRegular: return err != 0 ? TSaveError::System(err) : TSaveError::NotRegular();
    case TZxFileFault::ffSameAsInput: return TSaveError::SameAsInput();
    case TZxFileFault::ffCreate:
    case TZxFileFault::ffWrite:
    case TZxFileFault::ffReplace: return TSaveError::System(err);
    case TZxFileFault::ffNone: break;
  }
  // ffNone and any fault not listed above become an encoder error carrying the library's text.
  return TSaveError::Encoder(detail);
}

void MarriageToXLS(const platform::TClientDataSet& cds, const std::vector<TReportColumn>& columns, const QString& fileName,
                   const QString& input) {
  // Returns without writing anything when the dataset is closed or no file name is given.
  if (!cds.Active() || fileName.isEmpty()) return;
  TSHEVRIX book;
  BuildMarriageBook(book, cds, columns);
  SaveWorkbook(book, fileName, input);
}

void InformerToXLS(const platform::TClientDataSet& cds, const std::vector<TReportColumn>& columns, const QString& fileName,
                   const QString& input) {
  if (!cds.Active() || fileName.isEmpty()) return;
  TSHEVRIX book;
  BuildInformerBook(book, cds, columns);
  SaveWorkbook(book, fileName, input);
}
