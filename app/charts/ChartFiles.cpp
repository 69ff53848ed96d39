/*
 * Writes a scheme tree or a finished picture to files, with no widget involved. TreeText and
 * TreeCsv flatten a TTreeRow list into a string. WriteTreePicture and WriteChartPicture choose the
 * image format from the file name's ending and pass the pixels to platform::WritePicture. A tree
 * picture is first checked against the size common readers open, then written whole or as numbered
 * page parts cut from one TTreePicture in turn. Every text goes through ChartText, which uses the
 * translator from SetChartTranslator or else the built-in default, and a failure comes back as one
 * text in the caller's `message`.
 */
#include "app/charts/ChartFiles.h"

#include "app/charts/TreePicture.h"
#include "platform/qt/MessageFormat.h"
#include "platform/qt/PictureFile.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// A function-local static: it is built on first use, and ChartText returns the default text while
// it is still empty.
TChartTranslate& Translator() {
  static TChartTranslate t;
  return t;
}

// Only the last three characters decide, case-insensitively, so "a.png" and "A.PNG" both give Png;
// a name ending in ".jpeg" reaches Jpeg through the five-character check. Any other ending, or
// none, gives nullopt, which the writers report as an unknown type.
std::optional<platform::TPictureFormat> FormatOf(const QString& fileName) {
  const QString end = fileName.right(3).toUpper();
  if (end == QLatin1String("BMP")) return platform::TPictureFormat::Bmp;
  if (end == QLatin1String("JPG") || fileName.right(5).toUpper() == QLatin1String(".JPEG"))
    return platform::TPictureFormat::Jpeg;
  if (end == QLatin1String("PNG")) return platform::TPictureFormat::Png;
  return std::nullopt;
}

// The message of a failed write (the writer's English `error` only when it gave no reason of its own), or
// "" when nothing failed.
QString SaveFailed(const QString& fileName, const QString& error, const platform::TSaveError& why) {
  // An empty error from the writer means success, whatever `why` holds.
  if (error.isEmpty()) return QString();
  // When `why` tests true its reason is used, and the writer's own text is only the fallback.
  return why ? SaveFailedMessage(fileName, why) : SaveFailedMessage(fileName, error);
}

QString Dec(int v) { return QString::number(v); }

// The name without its last extension.
QString StripExtension(const QString& fileName) {
  // A dot counts only when it follows the last forward or back slash. "out/tree.png" gives
  // "out/tree", while "dir.v2/tree" (dot 3, slash 6) comes back unchanged.
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  const int slash = std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
  return dot > slash ? fileName.left(dot) : fileName;
}

QString Extension(const QString& fileName) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  const int slash = std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
  // The returned extension keeps its dot ("tree.png" gives ".png"), so base + number + ext becomes
  // "tree1.png".
  return dot > slash ? fileName.mid(dot) : QString();
}

}  // namespace

QString SaveFailedMessage(const QString& fileName, const QString& reason) {
  return ChartText(QStringLiteral("SaveFailed"), QStringLiteral("Не удалось сохранить файл:")) + QLatin1Char(' ') + fileName +
         QStringLiteral(": ") + reason;
}

QString SaveFailedMessage(const QString& fileName, const platform::TSaveError& why) {
  return platform::SaveFailedText(ChartText, fileName, why);
}

QString SaveFailureReason(const platform::TSaveError& why) { return platform::SaveFailureReason(ChartText, why); }

void SetChartTranslator(TChartTranslate translate) { Translator() = std::move(translate); }

QString ChartText(const QString& key, const QString& def) {
  return Translator() ? Translator()(key, def) : def;
}

QString TreeText(const std::vector<TTreeRow>& rows) {
  QString out;
  for (const TTreeRow& r : rows) {
    // A negative level is written like level 0, with no tabs.
    out += QString(std::max(0, r.Level), QLatin1Char('\t'));
    out += TTreePicture::DrawnText(r.Text);
    out += QStringLiteral("\r\n");
  }
  return out;
}

QString TreeCsv(const std::vector<TTreeRow>& rows) {
  QString out;
  for (const TTreeRow& r : rows) {
    QString text = TTreePicture::DrawnText(r.Text).trimmed();
    // Doubles every inner quote, as CSV expects: a "b" becomes a ""b"" inside the outer quotes.
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    // The level becomes that many empty leading fields, so a node at level 2 starts its line with
    // ";;".
    out += QString(std::max(0, r.Level), QLatin1Char(';'));
    out += QLatin1Char('"') + text + QStringLiteral("\"\r\n");
  }
  return out;
}

namespace {

QString UnknownType(const QString& fileName) {
  return ChartText(QStringLiteral("UnknownPictureType"),
                   QStringLiteral("Неизвестный тип файла картинки (BMP, JPG или PNG):")) + QLatin1Char(' ') + fileName;
}

}  // namespace

bool WriteChartPicture(const QImage& picture, const QString& fileName, QString& message) {
  message.clear();
  // An empty or zero-sized picture is refused with `message` left empty, so callers show nothing.
  if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return false;
  const auto format = FormatOf(fileName);
  if (!format) {
    message = UnknownType(fileName);
    return false;
  }
  platform::TSaveError why;
  const QString error = platform::WritePicture(fileName, *format, picture, &why);
  message = SaveFailed(fileName, error, why);
  // Success is exactly an empty message, because SaveFailed returns "" only when the writer
  // reported no error.
  return message.isEmpty();
}

bool WriteTreePicture(const std::vector<TTreeRow>& rows, const QString& fileName, TSplit split, QString& message) {
  message.clear();
  // An empty tree gives false with no message, the same as an empty picture.
  if (rows.empty()) return false;
  const auto format = FormatOf(fileName);
  if (!format) {
    message = UnknownType(fileName);
    return false;
  }
  // Laid out once; its width and height drive both the size check and the page cutting.
  const TTreePicture picture(rows);
  // The picture grows with the tree (50 pixels a node, wider with deeper levels and longer texts): one that
  // no common reader would open is refused before anything is painted or written. Pages are cut from it
  // in its full width, so a tree too wide is refused in pages too.
  if (split == TSplit::None) {
    if (!platform::PictureOpensInCommonReaders(picture.Width(), picture.Height())) {
      message = SaveFailedMessage(fileName, platform::TSaveError::TooLarge(picture.Width(), picture.Height(), QString()));
      return false;
    }
    platform::TSaveError why;
    const QString error = platform::WritePicture(fileName, *format, picture, &why);
    message = SaveFailed(fileName, error, why);
    return message.isEmpty();
  }
  // The page height comes from the picture's width and the orientation, so every part keeps the
  // full width.
  const int pageH = TreePageHeight(picture.Width(), split == TSplit::Landscape);
  if (!platform::PictureOpensInCommonReaders(picture.Width(), pageH)) {
    message = SaveFailedMessage(
        fileName, platform::FormatMsg(ChartText(QStringLiteral("PicturePagesTooLarge"),
                                                QStringLiteral("страницы картинки (%s x %s точек) больше, чем "
                                                               "открывают программы просмотра")),
                                      {Dec(picture.Width()), Dec(pageH)}));
    return false;
  }
  // Ceiling division: a height of 1200 with pageH 500 gives (1200 + 499) / 500 = 3 parts, the last
  // starting at row 1000.
  const int pages = (picture.Height() + pageH - 1) / pageH;
  const QString base = StripExtension(fileName);
  const QString ext = Extension(fileName);
  // Reused for every part, so only one page-sized image exists at a time.
  QImage page;  // one image, painted anew for each page
  for (int p = 0; p < pages; ++p) {
    picture.CutInto(page, p * pageH, pageH);
    // The part number goes before the ending: "tree.png" gives "tree1.png", "tree2.png" and so on.
    const QString name = base + QString::number(p + 1) + ext;
    platform::TSaveError why;
    const QString error = platform::WritePicture(name, *format, page, &why);
    message = SaveFailed(name, error, why);
    // Stops at the first part that fails, leaving the parts already written on disk.
    if (!message.isEmpty()) return false;
  }
  return true;
}
