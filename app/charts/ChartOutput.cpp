/*
 * Puts the headless writers of ChartFiles.h and TTreePicture behind the platform dialogs and a
 * page sink. Each public routine first asks its print or save dialog, and a cancelled dialog gives
 * false with no message. After that, any failure is shown through TDialogs::Message and also gives
 * false. Printing calls the sink in this order: BeginDoc, one StretchDraw per page with NewPage
 * between pages, then EndDoc. A failed step is described by PrintFailedMessage from the sink's
 * last fault.
 */
#include "app/charts/ChartOutput.h"

#include "app/charts/TreePicture.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

// Shows the message of a ChartFiles writer, if any, and passes its result on.
bool Shown(platform::TDialogs& d, bool written, const QString& message) {
  // An empty message, as for an empty tree or picture, shows nothing.
  if (!message.isEmpty()) d.Message(message);
  return written;
}

// The tree as text, written whole or not at all like every other save.
bool WriteText(const QString& fileName, const QString& text, platform::TDialogs& d) {
  platform::TSaveError why;
  // Three fixed bytes are put before the UTF-8 text, and the whole buffer is handed to
  // WriteWholeFile in one call.
  const QString error = platform::WriteWholeFile(fileName, QByteArray("\xEF\xBB\xBF") + text.toUtf8(), &why);
  if (error.isEmpty()) return true;
  // The sink's or writer's system reason wins when `why` holds one; otherwise the returned error
  // text is used.
  d.Message(why ? SaveFailedMessage(fileName, why) : SaveFailedMessage(fileName, error));
  return false;
}

bool PrintFailed(platform::TDialogs& d, const platform::TPageSink& printer) {
  d.Message(PrintFailedMessage(printer));
  return false;
}

}  // namespace

QString PrintFailedMessage(const platform::TPageSink& printer) {
  using platform::TPrintFault;
  const platform::TPrintError e = printer.LastFault();
  QString reason;
  switch (e.Fault) {
    case TPrintFault::Start:
      reason = ChartText(QStringLiteral("PrintNotStarted"), QStringLiteral("принтер не начал задание"));
      break;
    case TPrintFault::NewPage:
      reason = ChartText(QStringLiteral("PrintNoNewPage"), QStringLiteral("принтер не начал новую страницу"));
      break;
    // A fault writing to a file is reported with the file's name and the same reason texts a
    // failed save uses.
    case TPrintFault::File: reason = e.File + QStringLiteral(": ") + SaveFailureReason(e.FileError); break;
    // None shares the generic job text, so a message is produced even when the sink recorded no
    // fault.
    case TPrintFault::None:
    case TPrintFault::Job:
      reason = ChartText(QStringLiteral("PrintJobFailed"), QStringLiteral("задание печати завершилось ошибкой"));
      break;
  }
  return ChartText(QStringLiteral("PrintFailed"), QStringLiteral("Не удалось напечатать:")) + QLatin1Char(' ') + reason;
}

bool TreeToPict(const std::vector<TTreeRow>& rows, const QString& fileName, TSplit split,
                platform::TDialogs& dialogs) {
  QString message;
  const bool written = WriteTreePicture(rows, fileName, split, message);
  return Shown(dialogs, written, message);
}

bool PrintTree(const std::vector<TTreeRow>& rows, platform::TDialogs& dialogs, platform::TPageSink& printer) {
  if (rows.empty()) return false;
  // A cancelled print dialog ends here, before the picture is laid out.
  if (!dialogs.Print(printer)) return false;
  const TTreePicture picture(rows);
  // The page count uses the same ceiling division as WriteTreePicture, with the orientation taken
  // from the printer.
  const int pageH = TreePageHeight(picture.Width(), printer.Landscape());
  const int pages = (picture.Height() + pageH - 1) / pageH;
  if (!printer.BeginDoc(QStringLiteral("Trevolan"))) return PrintFailed(dialogs, printer);
  const QSize size = printer.PageSize();
  for (int p = 0; p < pages; ++p) {
    // Each stripe of the picture is stretched over the whole page size the sink reports.
    printer.StretchDraw(QRect(0, 0, size.width(), size.height()), picture.Cut(p * pageH, pageH));
    // No NewPage follows the last page. On failure, EndDoc still closes the job before the message
    // is shown.
    if (p + 1 < pages && !printer.NewPage()) {
      printer.EndDoc();
      return PrintFailed(dialogs, printer);
    }
  }
  if (!printer.EndDoc()) return PrintFailed(dialogs, printer);
  return true;
}

bool SaveTree(const std::vector<TTreeRow>& rows, platform::TDialogs& dialogs) {
  QString name;
  int index = 1;
  if (!dialogs.Save(kTreeSaveFilter, name, index)) return false;
  // `index` is the 1-based filter position: 1 is TXT and 2 is CSV. Positions 3 (BMP) and 4 (JPG)
  // go to the picture writer, which takes the format from the name's ending, not from the filter.
  switch (index) {
    case 1: return WriteText(name, TreeText(rows), dialogs);
    case 2: return WriteText(name, TreeCsv(rows), dialogs);
    default: return TreeToPict(rows, name, TSplit::None, dialogs);
  }
}

bool SaveTreeSplit(const std::vector<TTreeRow>& rows, platform::TDialogs& dialogs, bool landscape) {
  QString name;
  int index = 3;  // the picture dialog opens on PNG
  if (!dialogs.Save(kPictureSaveFilter, name, index)) return false;
  return TreeToPict(rows, name, landscape ? TSplit::Landscape : TSplit::Portrait, dialogs);
}

bool PrintBitMap(const QImage& bitmap, platform::TDialogs& dialogs, platform::TPageSink& printer) {
  if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) return false;
  if (!dialogs.Print(printer)) return false;
  if (!printer.BeginDoc(QStringLiteral("Trevolan"))) return PrintFailed(dialogs, printer);
  const QSize page = printer.PageSize();
  // v is the fit scale in whole percent, the smaller of the two ratios so both sides fit. A
  // 2000x1000 bitmap on a 4000x3000 page gives min(200, 300) = 200 and is drawn 4000x2000 from the
  // top-left corner.
  const double v = std::nearbyint(std::min(double(page.width()) / bitmap.width() * 100.0,
                                           double(page.height()) / bitmap.height() * 100.0));
  printer.StretchDraw(QRect(0, 0, int(std::nearbyint(bitmap.width() * v / 100.0)),
                            int(std::nearbyint(bitmap.height() * v / 100.0))),
                      bitmap);
  if (!printer.EndDoc()) return PrintFailed(dialogs, printer);
  return true;
}

bool SaveBitMap(const QImage& bitmap, platform::TDialogs& dialogs) {
  if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) return false;
  QString name;
  int index = 3;  // the picture dialog opens on PNG
  if (!dialogs.Save(kPictureSaveFilter, name, index)) return false;
  QString message;
  // The format follows the typed name's ending, so a chosen filter does not force it.
  const bool written = WriteChartPicture(bitmap, name, message);
  return Shown(dialogs, written, message);
}
