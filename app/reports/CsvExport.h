// The CSV export of persons: every person of the tree as one line of ";"-separated fields, with the
// columns chosen from a list of 42 fields (identity and names, notes, birth and death, parents, siblings,
// one group of spouse, marriage and children fields per family of the person, the favourite mark).
//
// The file is UTF-8 with a byte-order mark, lines end with CR LF. A value is written between double
// quotes with its quotes doubled and every line break (CR LF, lone CR or LF) as ". "; the always empty and
// the date-time fields are bare. A value that begins with "=", "+", "-" or "@" gets a leading apostrophe,
// as spreadsheet users write it, so that a spreadsheet program shows it as text instead of running it as
// a formula (a stranger's tree may hold a name "=HYPERLINK(...)"); the identifier column keeps a plain
// cross-reference such as "@I1@" as it is. The header names as many family groups as the largest family count among
// the exported persons, and every line is padded to that many groups, so the columns line up.
//
// Headless: reads the Model, reports progress through a callback that may stop the run.
#pragma once

#include "app/core/Model.h"
#include "app/reports/Statistics.h"
#include "platform/qt/TargetFile.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>

inline constexpr int kCsvFieldCount = 42;
using TCsvFields = std::array<bool, kCsvFieldCount>;

// The Russian captions of the 42 items (translated through the keys "ExportFields_<n>").
QStringList CsvFieldCaptions();
// The fields checked when the export runs from the command line: code, full name, sex, birth and death
// dates and places, father, mother and the family group's spouse, marriage date and children.
TCsvFields DefaultCsvFields();

struct TCsvResult {
  QStringList Lines;  // the header first
  int Persons = 0;    // persons written
  bool Stopped = false;
};

// Builds the lines. `captions` are the (translated) captions of the 42 items; `lang` gives the role
// texts ("*A", "*H", "*B", "*W"); `progress` (may be empty) gets the person's index and the last index
// and returns true to stop (the lines made so far are kept).
TCsvResult GedcomDataExport(const Model& m, const TCsvFields& checked, const QStringList& captions,
                            const TLangFn& lang = {},
                            const std::function<bool(std::int64_t, std::int64_t)>& progress = {});

// One value as a quoted field with its ";" (a formula-like start neutralised, see above).
QString CsvQuoted(const QString& value);

// Why WriteCsvFile wrote nothing, as every save says it (platform::SaveFailedText): the system's errno, a
// target that is no regular file, or the tree's own file.
using TCsvWriteError = platform::TSaveError;
// Writes the lines to `path` as UTF-8 with a BOM, CR LF after each line, through the program's one door for
// whole files (platform::TSaveFile: written beside the target and renamed over it, links written through,
// only a regular file replaced, its permissions and group kept). `input`, when given, is the file the tree
// was read from: it is never overwritten. False when the file cannot be written (then no partial file is
// left and an old file is untouched); `error` (may be null) then says why.
bool WriteCsvFile(const QString& path, const QStringList& lines, const QString& input = {},
                  TCsvWriteError* error = nullptr);

struct TCsvStreamResult {
  int Persons = 0;       // persons written
  bool Stopped = false;  // `progress` asked to stop
  bool Written = false;  // the file is in place
  TCsvWriteError Error;  // why it was not written, when it was not stopped
};
// What a stop leaves: nothing (the command line's export), or the lines made so far as a whole file (the
// window's, which has always offered a stopped export's lines).
enum class TCsvOnStop { WriteNothing, KeepLinesMade };
// The export written to `path` as it is made, line by line, so that the whole text is never held in
// memory: the same bytes as GedcomDataExport's lines written by WriteCsvFile, through the same writer (a
// temporary file beside the target, renamed over it at the end). A failure part-way leaves no file and no
// temporary, and an old file untouched; so does a stop, unless `onStop` keeps the lines made so far (the
// header still names the groups of every person, so a later export of the same tree lines up with it).
TCsvStreamResult ExportCsvFile(const QString& path, const Model& m, const TCsvFields& checked,
                               const QStringList& captions, const TLangFn& lang = {},
                               const std::function<bool(std::int64_t, std::int64_t)>& progress = {},
                               const QString& input = {}, TCsvOnStop onStop = TCsvOnStop::WriteNothing);
