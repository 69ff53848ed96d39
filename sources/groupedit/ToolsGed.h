// The group edit tools on a GEDCOM file. The file's lines are edited in memory; a write run that changed
// a line replaces the file as a whole (GedLines.h). Persons are matched to their records by the record's
// identifier (the model's INDI), never by counting records, so a record the reader did not take as a
// person cannot shift an edit onto another person.
// The surname tools work on every line the reader takes a surname from: the text between the NAME
// line's slashes (nothing else of that line), SURN, and the married name's _MARNM and LAST2 under NAME.
// Which of them hold the surname a person is shown with and which the birth surname follows the rules
// by which the reader took that person's names, so that a change asked of one never reaches the other.
// The first-name and patronymic tools work on the given names (a NAME line's text before the slashes, or
// after them when the surname comes first; GIVN) and each changes only its own part of them, as a
// database keeps the two apart; MIDDLE holds a patronymic alone. The first name is the word the reader
// took it from on every such line: never a title before it (the one NPFX gives, or, beside a GIVN line,
// any other) nor a nickname in quotes, which both stay as they are.
// The technical field is the line the reader takes it from: its tag at level 2 under a residence (the
// prefix and the suffix under a name). Of several such lines the reader shows the last: a set changes
// that one, a clear erases them all, and the protocol names each line so changed.
//
// The tools' bodies are in one file per tool (TechFieldTool.cpp, NamesTool.cpp, SurnameCaseTool.cpp,
// TranslitTool.cpp), the run in RunGroupEdit.cpp, and what they share in ToolsGed.cpp. Internal to
// sources/groupedit/.
#pragma once

#include "sources/groupedit/GedLines.h"
#include "sources/groupedit/PersonChoice.h"
#include "sources/groupedit/ToolsImpl.h"

#include "app/core/GedcomReader.h"
#include "app/core/UnitFunc.h"
#include "platform/FileLocks.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace gedtools {

// One GEDCOM line cut into its parts: blanks before the level, level, tag, and where the value begins
// (the line's end when there is none).
struct TLine {
  QString level, tag;
  qsizetype valueAt = 0;
  QString value;  // up to the line's end, blanks kept
  bool ok = false;
};

inline TLine Parse(const QString& line) {
  TLine t;
  qsizetype i = 0;
  const qsizetype n = line.size();
  while (i < n && line[i].unicode() <= u' ') ++i;
  const qsizetype l0 = i;
  while (i < n && line[i] != u' ') ++i;
  t.level = line.mid(l0, i - l0);
  if (i < n) ++i;
  const qsizetype t0 = i;
  while (i < n && line[i] != u' ') ++i;
  t.tag = line.mid(t0, i - t0);
  if (i < n) ++i;
  t.valueAt = i;
  t.value = line.mid(i);
  t.ok = !t.level.isEmpty() && t.level[0].isDigit();
  return t;
}

// The line with its value replaced.
inline QString WithValue(const QString& line, const TLine& t, const QString& value) {
  QString head = line.left(t.valueAt);
  if (t.valueAt >= line.size() && !head.endsWith(u' ') && !value.isEmpty()) head += u' ';
  return head + value;
}

// Persons by record identifier; identifiers held by two persons map to 0 (never edited).
inline QHash<QString, std::int64_t> PersonsById(const Model& m) {
  QHash<QString, std::int64_t> ids;
  for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
    const QString& id = m.aIndi[i].INDI;
    if (id.isEmpty()) continue;
    auto it = ids.find(id);
    if (it == ids.end())
      ids.insert(id, std::int64_t(i));
    else
      it.value() = 0;
  }
  return ids;
}

class TGedTools {
 public:
  TGedTools(TToolContext& ctx, const TToolOptions& o) : ctx_(ctx), o_(o), lines_(Open()) {}

  TToolResult Run();

 private:
  // The file's lines; a write run first refuses a read-only file, takes the file's hold against other
  // write runs (kept until the run ends) and clears what a killed write left. A file in a character set the
  // reader does not read it in, with characters outside ASCII, is refused (TGedLines::ForeignLetters).
  TGedLines Open();

  void Changed();
  void Progress(std::size_t i);
  // A line that could not be decoded keeps its bytes: a change to it ends the run (both runs), naming it.
  void RefuseUndecodable(std::size_t i) const;
  // A line i that may not become `now` (RefuseUndecodable; a line of UTF-8 letters in a Windows-1251 file:
  // TGedLines::Utf8Letters; in a file in a character set the tools do not read, a text outside ASCII:
  // TGedLines::MayChange) ends the run (both runs), naming the line.
  void RefuseChange(std::size_t i, const QString& now) const;
  // The same for a new line `text` that would stand at line i (TGedLines::MayAdd).
  void RefuseNew(std::size_t i, const QString& text) const;
  // A changed line: protocol old -> new, then the line is replaced (in memory, in both runs).
  void Replace(std::size_t i, const QString& now);

  void TechField();

  // The person records in file order, wherever they stand (family and other records may come between
  // them): calls line(i, person, parsed) for each line of the record of a person of the model, found by
  // the record's identifier. Records of no single person of the model (a hyperlink record, an
  // identifier held twice) are left alone.
  template <typename F>
  void PersonLines(F&& line) {
    const QHash<QString, std::int64_t> ids = PersonsById(ctx_.model);
    std::int64_t person = 0;
    for (std::size_t i = 0; i < lines_.Size(); ++i) {
      Progress(i);
      const TLine t = Parse(lines_.Line(i));
      if (t.level == u"0") {
        person = t.value.contains(QStringLiteral("_INDI")) ? 0 : ids.value(t.tag, 0);
        continue;
      }
      if (person > 0 && t.ok) line(i, person, t);
    }
  }

  // The text between the slashes of a NAME value: from the first "/" to the second (or to the end, as
  // the reader takes it). Gives false when the value has no "/" (no surname in it).
  static bool SlashPart(const QString& v, qsizetype& from, qsizetype& to);

  // Where the given names stand in a NAME value: before the surname, or after it when the surname comes
  // first (a suffix after the surname is no given name).
  static void GivenPart(const QString& v, qsizetype& from, qsizetype& to);

  // The first name's place [firstFrom, firstTo) in the given names g[from, to), then the patronymic's: the
  // first name is the word the reader took it from. A title the person's NPFX line gives and nicknames in
  // quotes before it are never the first name (GivenNamesStart, as the reader splits them); after them, it
  // is the name the reader showed where it stands as words of their own (a title no NPFX line gives stands
  // before it, when the reader took the first name from a GIVN line: "Dr. John Henry" with GIVN
  // "John Henry"; it may be several words, when the patronymic has a line of its own), else the first word
  // there. The patronymic is what follows the first name. Titles and nicknames before it stay as they are.
  static void GivenWords(const QString& g, qsizetype from, qsizetype to, const TINDI& p, qsizetype& firstFrom,
                         qsizetype& firstTo, qsizetype& patrFrom, qsizetype& patrTo);

  // Whether the prefix is the title that the given names of the NAME value begin with.
  static bool IsTitleOf(const QString& name, const QString& npfx);

  // The first old value that matches a name of the model ("" when none does).
  QString Matching(const QString& value, const QStringList& olds) const;

  // The given names v[from, to) with the replacement made in the first name only (first-name page) or in
  // the patronymic only (patronymic page): an old first name that a patronymic holds (Иван in Иванович),
  // or the reverse, stays where it was not asked for.
  template <typename Rep>
  QString InGiven(const QString& v, qsizetype from, qsizetype to, const TINDI& p, Rep rep, const QString& old) const {
    qsizetype firstFrom = 0, firstTo = 0, patrFrom = 0, patrTo = 0;
    GivenWords(v, from, to, p, firstFrom, firstTo, patrFrom, patrTo);
    const qsizetype a = o_.PageControl4 == 0 ? firstFrom : patrFrom;
    const qsizetype b = o_.PageControl4 == 0 ? firstTo : patrTo;
    return v.left(a) + rep(v.mid(a, b - a), old) + v.mid(b);
  }

  void Names();

  void SurnameCase();

  void Translit();

  void Save();

  TToolContext& ctx_;
  const TToolOptions& o_;
  platform::TWholeFileLock lock_;  // before lines_: held from the read on
  TGedLines lines_;
  TToolResult r_;
  int changes_ = 0;
};

}  // namespace gedtools
