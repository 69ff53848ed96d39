// The workbook exports shared by the report pages; see PageWorkbooks.h.
#include "app/window/PageWorkbooks.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/qt/Dialogs.h"
#include "platform/qt/MessageFormat.h"

bool OpenWithDesktop(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

QString FileFaultMessage(TPageHost& host, const QString& fileName, const platform::TSaveError& why) {
  return platform::SaveFailedText([&host](const QString& key, const QString& def) { return host.Lang(key, def); },
                                  QDir::toNativeSeparators(fileName), why);
}

QString FileFaultMessage(TPageHost& host, const QString& fileName, TZxFileFault fault, int err, const QString& detail) {
  return FileFaultMessage(host, fileName, SaveErrorOf(fault, err, detail));
}

bool WriteUserFile(TPageHost& host, const QString& fileName, const std::function<void()>& write) {
  try {
    write();
    return true;
  } catch (const EZxZipGen& e) {
    host.ShowError(FileFaultMessage(host, fileName, e.Fault(), e.Errno(), QString::fromUtf8(e.what())));
  } catch (const EZxError&) {
    // The library's other refusals speak its own language: the user hears the one phrasing of a failed save.
    host.ShowError(FileFaultMessage(host, fileName, TZxFileFault::ffNone, 0, QString()));
  }
  return false;
}

void WriteFixedWorkbook(TPageHost& host, const QString& name, const std::function<bool(const QString&)>& write,
                        const std::function<bool(const QString&)>& open) {
  const QString path = host.SettingsFolder() + name;
  const QByteArray native = QFile::encodeName(path);
  // The old file goes first. One that stays means the new one cannot take its place: the user learns
  // why, and the old data is not opened as if it were the new.
  if ((QFileInfo::exists(path) || QFileInfo(path).isSymLink()) && ::unlink(native.constData()) != 0) {
    host.ShowError(FileFaultMessage(host, path, TZxFileFault::ffReplace, errno));
    return;
  }
  if (!write(path)) return;
  if (open && open(path)) return;
  host.Dialogs().Message(platform::FormatMsg(
      host.Lang(QStringLiteral("WorkbookWritten"), QStringLiteral("Таблица записана в файл \"%s\"")), {QDir::toNativeSeparators(path)}));
}

std::vector<TReportColumn> GridColumns(const platform::TDataSetModel* model, const QTableView* view) {
  std::vector<TReportColumn> out;
  for (int k = 0; k < model->columnCount(); ++k)
    out.push_back({model->Columns()[static_cast<std::size_t>(k)].field, model->ColumnTitle(k), view->columnWidth(k)});
  return out;
}

QString AskWorkbookName(TPageHost& host) {
  QString name;
  int filter = 2;
  if (!host.Dialogs().Save(QStringLiteral("Excel XML 2002 (*.xml)|*.xml|Excel|*.xlsx"), name, filter)) return {};
  if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty()) name += filter == 1 ? QStringLiteral(".xml") : QStringLiteral(".xlsx");
  return name;
}
