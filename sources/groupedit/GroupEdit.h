// The group edit tools (sources/groupedit/); this header is their door and their contract. Behind it: the
// run (RunGroupEdit.cpp), one file per tool (TechFieldTool.cpp, NamesTool.cpp, SurnameCaseTool.cpp,
// TranslitTool.cpp), each with its work on every type of file; below them what each type's tools share
// (ToolsGed.h, ToolsAt4.h, ToolsAt5.h) and what all share (ToolsImpl.h), the person choice of the
// technical field (PersonChoice.h), a GEDCOM file's lines (GedLines.h) and the ".at4" full-name layout
// (At4Layout.h). The tools stand on the readers (sources/readers/: the door FamilyTreeFile.h, the data
// modules), never the other way round.
//
// The group edit tools: four tools that change many persons of the open family-tree file at once (the
// technical field, name replacement, surname case, transliteration), each as a dry run that only writes
// the protocol of what would change, or as a write run that changes the file. The page of the main window
// and tools/trevolan-edit read their controls into TToolOptions and call RunGroupEdit; the protocol comes
// back as lines, the same for both runs.
//
// What a write run guarantees (this is the only place where the program writes a user's family tree):
//   - GEDCOM: the whole new file is written to a temporary file in the same folder, synced, and renamed
//     over the original, after the original was copied to the first free backup "<name>.ged.~N" (N 1 to
//     500; the copy, too, is written under a temporary name and renamed when whole). With all 500 backup names taken the protocol says so and the question callback decides; no
//     answer (a null callback) means no write. A failure at any point leaves the original as it was, and
//     no temporary file (also on SIGINT or SIGTERM; one a killed run left is cleared by the next write
//     run). A read-only file is refused before anything is written; a symbolic link stays a link (the
//     file it leads to is replaced in its own folder, its backup beside it). Persons are found in the
//     file by their record identifiers, wherever their records stand. The run holds the file against
//     every other write run of our programs from its read to its rename (it waits for one under way, up
//     to otherWriteWaitMilliseconds, then refuses), and refuses when another program changed the file
//     after it was read (looked at last just before the rename, after the new file is whole and on the
//     disk): no run's change is lost to another's. A line of a UTF-8 file that is no UTF-8 keeps its bytes;
//     a change to it is refused, naming the line. A value that would change the structure
//     of the line it goes into (a line break or another control character; a "/" in a name part) is
//     refused before anything is read.
//   - ".at5": every change runs inside one SQLite transaction; any exception rolls it back before it
//     leaves RunGroupEdit.
//   - ".at4": the file is opened writable through the engine and every change runs inside one engine
//     transaction (its journal makes a killed writer's changes go back); any exception rolls it back
//     before it leaves RunGroupEdit. A text that an 8-bit column of the file's code page cannot hold is
//     refused ("At4NoCodePage") before anything is written.
//   - A dry run opens nothing for writing and leaves every file byte-identical. It refuses whatever the
//     write run would refuse for what the tool changes (a character the file's encoding or an 8-bit column
//     cannot hold, a line that may not change), with the same message: it never promises a change that
//     cannot be written.
// Only a regular file is opened (links followed): anything else (a FIFO, a device, a folder) is refused
// with "ToolNotRegular" before it is opened, so that a run never waits on it.
// Errors: EGroupEdit (a message for the user) for a file that cannot be read or written or a tool that
// cannot run, EToolTreeChanged for a file saved since the caller's read; platform::ESqliteError from
// the database. The model's TECH marks are the only model change (the caller reloads the file after a
// write run that changed something: TToolResult::reload).
// Single thread.
#pragma once

#include "app/core/Model.h"
#include "platform/qt/IniFile.h"
#include "sources/readers/FamilyTreeFile.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

// A tool that could not run or write, with the text the user is shown.
class EGroupEdit : public std::runtime_error {
 public:
  explicit EGroupEdit(const QString& message) : std::runtime_error(message.toStdString()), text_(message) {}
  const QString& Text() const { return text_; }

 private:
  QString text_;
};

// The file was saved by another program after the caller read the tree the run's persons come from
// (TToolContext::readStamp): the run wrote nothing; the caller reads the file again.
// Its text ("ToolTreeReread") names the file; the window says the same when it finds the file saved
// before a run starts.
class EToolTreeChanged : public EGroupEdit {
 public:
  EToolTreeChanged(platform::TIniFile* lang, const QString& file);
};

// The tools in the order of the tool list ComboBox4 and the pages of PageControl3.
enum TGroupTool : int { gtTechField = 0, gtNames = 1, gtSurnameCase = 2, gtTranslit = 3 };

// The page's controls, by component name.
struct TToolOptions {
  int ComboBox4 = gtTechField;  // the tool
  // Technical field.
  int ComboBox5 = 0;                    // 0 NPFX, 1 NSFX, 2 phone, 3 e-mail, 4 WWW, 5 fax
  QString Edit24 = QStringLiteral("*");  // the value
  int RadioGroup14 = 0;                 // which persons (0..8)
  bool CheckBox55 = false;              // with spouses
  bool CheckBox56 = false;              // with brothers and sisters
  // Name replacement: page 0 first name (Edit13 old, Edit14 new), 1 patronymic (Edit15, Edit16),
  // 2 surname (Edit9, Edit10). Old values are "~"-separated.
  int PageControl4 = 0;
  QString Edit13, Edit14, Edit15, Edit16, Edit9, Edit10;
  bool N4 = true;         // whole word only
  bool N5 = true;         // match case
  int LastNameChange = 2;  // which surnames: 0 N7 main only, 1 N8 birth only, 2 N9 both
  // Surname case.
  int RadioGroup8 = 2;  // 0 current person, 1 current person and ancestors, 2 everybody
  int ComboBox11 = 0;   // 0 upper case, 1 capitalised words
  // Transliteration.
  int ComboBox10 = 0;          // variant 0 "ISO9", 1 "ГОСТ", 2 "Другой"
  bool TransNames = false;     // CheckListBox2 item 0
  bool TransPlaces = false;    // CheckListBox2 item 1
  // Sex filter (not on the transliteration page): 0 men, 1 women, 2 everybody.
  int RadioGroup13 = 2;
};

// What a run works on besides the options.
struct TToolContext {
  TToolContext(Model& m, QString path) : model(m), file(std::move(path)) {}
  Model& model;   // the tree read from `file`; its TECH marks are set by the technical-field tool
  QString file;   // the open file (its type by the last three letters)
  bool write = false;
  std::int64_t current = 0;  // person index of the person list's current row (0: none)
  // The current person and its ancestors (the ancestor list's persons) for the surname case of item 1.
  std::vector<std::int64_t> ancestors;
  QString LinkChain;                         // ";"-joined person indexes of the kinship path on show
  platform::TIniFile* lang = nullptr;        // texts; null: the Russian defaults
  platform::TIniFile* translit = nullptr;    // the transliteration table (usually the same file)
  // Asked when no GEDCOM backup can be made; true writes without one. Null: no write.
  std::function<bool(const QString& question)> ask;
  // Called at the tools' progress points; the page shows its gauge and processes events.
  std::function<void(std::int64_t position, std::int64_t maximum)> progress;
  // Test hook: called after the k-th change was made (k from 1), in a write run; what it throws ends
  // the run as any failure does.
  std::function<void(int k)> afterChange;
  // Test hook: called at the points of a GEDCOM write run's saving (TSaveStep of GedLines.h).
  std::function<void(int step)> saveStep;
  // The stamp of the file taken when `model` was read from it, when the caller has one (the window; the
  // command-line tool reads the tree itself and has none). Once a run holds the file's content (a GEDCOM
  // file's lines read, an ".at4" or ".at5" transaction begun) it compares the file's stamp with this one
  // and, when they differ, throws EToolTreeChanged having changed nothing: the persons it would act on
  // were found in a tree older than the file.
  std::optional<TFamilyTreeStamp> readStamp;
  // Test hook: called right before a run reads the file (another program's save lands there).
  std::function<void()> beforeRead;
  // How long a write run on a GEDCOM file waits for another write run of our programs on the same file
  // (another window, trevolan-edit) to end before it refuses ("GedBusy").
  int otherWriteWaitMilliseconds = 20000;
};

struct TToolResult {
  QStringList protocol;  // the header line first
  bool reload = false;   // a write run changed the file: the caller reloads it
  int changes = 0;       // changes made (write run) or that would be made (dry run)
};

// Runs the tool of o.ComboBox4 on ctx.file by its type (GEDCOM, ".at4" or ".at5"). Throws EGroupEdit for a file
// type without tools, a tool that cannot run (transliteration without a table), or a file that cannot
// be read or written.
TToolResult RunGroupEdit(TToolContext& ctx, const TToolOptions& o);

// Whether the language file has a transliteration table (the tool is offered only then).
bool HasTransliteration(const platform::TIniFile* file);

// --- shared helpers (exposed for the tests) ---

// The texts of the tools by key, with their Russian defaults.
QString ToolText(platform::TIniFile* lang, const char* key);

// Replaces `old` by `replacement` in `text`: every occurrence, or with wholeWord only those that are not
// part of a longer word (letters, digits and "_" make words); matchCase false compares ignoring case.
// An empty `old` changes nothing.
QString ReplaceWords(const QString& text, const QString& old, const QString& replacement, bool wholeWord,
                     bool matchCase);

// Whether a person of the model's sex passes the sex filter of the GEDCOM tools (0 men, 1 women,
// 2 everybody, also persons of no recorded sex).
bool SexPasses(const QString& sex, int filter);

// Why a value cannot go into a line of a GEDCOM file as it stands: the key of the tools' text that says
// so, or null when it can. A line break would end the line and begin another (a record of its own); other
// control characters have no place in a line; in a part of a name (namePart) a "/" would end the given
// names and begin the surname.
const char* GedValueFault(const QString& value, bool namePart);
