// The workbook exports shared by the report pages with a grid (marriages, calendar): the fixed workbook
// beside the settings, the grid's columns as shown, the save dialog's file name and the desktop's opener;
// and the message of a file a page could not write, in the user's language.
#pragma once

#include <QString>
#include <QTableView>

#include <exception>
#include <functional>
#include <vector>

#include "app/reports/WorkbookExport.h"
#include "app/window/PageHost.h"
#include "platform/qt/DataGrid.h"
#include "sheet/bookZip.h"

// The fixed workbook of a page: the file `name` in the host's settings folder (the program's folder when
// it is writable). An old file is deleted first; when it cannot be (a folder of that name, a folder the
// user may not change), nothing is written or opened and the user is told why. `write` writes the new
// one and returns false when it did not (it has told the user why); only a file written is opened. When
// no program opens it (`open` returns false) the user is told where the file is.
void WriteFixedWorkbook(TPageHost& host, const QString& name, const std::function<bool(const QString&)>& write,
                        const std::function<bool(const QString&)>& open);
// The grid's columns as shown: fields, titles (translated) and widths.
std::vector<TReportColumn> GridColumns(const platform::TDataSetModel* model, const QTableView* view);
// The desktop's opener; false when no program took the file.
bool OpenWithDesktop(const QString& path);
// The file name asked for by the save dialog of the workbook exports; empty when cancelled.
QString AskWorkbookName(TPageHost& host);

// Why a file was not written, as the user reads it: "SaveFailed" with the file's name, then the reason
// (the system's for a refused create, write or rename; a key of ours for a target that is no regular file
// or is the open tree's file; the library's own text only for a fault that is not the file's).
QString FileFaultMessage(TPageHost& host, const QString& fileName, TZxFileFault fault, int err,
                         const QString& detail = {});
QString FileFaultMessage(TPageHost& host, const QString& fileName, const platform::TSaveError& why);
// Runs `write` for `fileName`; true when it wrote. A file error of the writer (EZxZipGen) becomes
// FileFaultMessage in the window's error message and false; other failures pass through.
bool WriteUserFile(TPageHost& host, const QString& fileName, const std::function<void()>& write);
