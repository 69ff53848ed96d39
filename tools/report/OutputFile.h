// The files the export words write: the checks made before anything is built, and the file layer's faults
// said in the tool's own language (English, like every message of this command).
#pragma once

#include <QString>

#include "platform/qt/TargetFile.h"
#include "sheet/bookZip.h"

// Throws std::runtime_error when `out` cannot be written as the export's file: it is no regular file (a
// folder, FIFO or device), it is the family tree that was read (`input`, links followed), or its name is
// only an extension (".xlsx" would make a hidden file).
void CheckOutputFile(const QString& out, const QString& input);
// The tool's message for a failed save of `out`, and for a fault of the spreadsheet library on it.
QString OutputFaultText(const platform::TSaveError& why, const QString& out);
QString OutputFaultText(TZxFileFault fault, int err, const QString& out);

// The tool's English texts of the charts' save messages and of the duplicate search's failures (the keys of
// the program's translation files); any other key gets its default. Installed as the charts' translator, so that a failed picture or rich-text
// save is said by the program's one message rule, in the tool's language.
QString ToolMessageText(const QString& key, const QString& def);
