// The GEDCOM reader: reads a GEDCOM file into a Model.
// Stages: decoding (byte-order mark, else Windows-1251, then UTF-8 when the header says so), a header
// pass, a record pass that creates records, copies tag values, links persons and families by exact
// identifier text and builds every person's display name, and post-passes for notes, marriage records,
// hyperlink records and association back links.
// The reader is tolerant: unknown tags and malformed lines are skipped; it never ends a load because of
// the content of a line. It throws EGedcomRead only when the file cannot be read at all; the model is
// then left in an unspecified but valid state and the caller resets it.
// Stopping: when a progress call has set the model's AbortFlag (the window's Stop or Esc), the read ends
// soon after (the worker threads look at it every 128 lines) and leaves the model empty, as a new model,
// with AbortFlag still set; a file whose records were read on several threads at once gives no
// consistent part of a tree. Threads: the record pass runs on worker threads (parts that begin at
// level-0 lines, one part for a small file; a thread for every 64 KB of lines at most, so the parts of a
// small file share one); the caller's thread waits for them and makes every progress call, so the
// window's gauge, events and Stop stay on it (a read with no progress callback reads parts on the caller's
// thread too: it has nothing to keep live). The model is the same for any number of parts and threads. The reader touches no shared state but the model it is given, so two reads into two models
// may run at once.
#pragma once

#include "app/core/Model.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <stdexcept>

// Progress of a long pass: position of maximum. Called on the caller's thread, about every 20 ms while
// the record pass runs on worker threads and at the start and end of each pass; the window updates its
// gauge and processes pending events here.
using GedProgress = std::function<void(std::int64_t position, std::int64_t maximum)>;

// A family-tree file that cannot be read, as the user is told: a translation key, its Russian text with
// "%s" standing for the file name (and, where the text has a second "%s", for a detail), and those
// arguments. Every reader raises a kind of it, so the window and the tools show any of them one way.
class EFamilyTreeRead : public std::runtime_error {
 public:
  EFamilyTreeRead(QString key, QString defaultText, QStringList args)
      : std::runtime_error(Format(defaultText, args).toStdString()),
        key_(std::move(key)),
        text_(std::move(defaultText)),
        args_(std::move(args)) {}
  const QString& Key() const { return key_; }
  const QString& DefaultText() const { return text_; }
  const QStringList& Args() const { return args_; }
  // The message in Russian; the window shows it through the translation file (Key, DefaultText).
  QString Message() const { return Format(text_, args_); }

 private:
  static QString Format(const QString& text, const QStringList& args) {
    QString r;
    qsizetype from = 0, a = 0;
    for (qsizetype at; (at = text.indexOf(QStringLiteral("%s"), from)) >= 0; from = at + 2) {
      r += QStringView(text).mid(from, at - from);
      r += a < args.size() ? args[a++] : QString();
    }
    r += QStringView(text).mid(from);
    return r;
  }
  QString key_, text_;
  QStringList args_;
};

// A value a reader could not take (its bytes are damaged) and left out, while the rest of the tree was
// read: as the user is told, a translation key, its Russian text with "%s" for the file name and a
// second "%s" for the value, and those arguments.
struct TSkippedValue {
  QString key, text;
  QStringList args;
  // The message in Russian.
  QString Message() const { return EFamilyTreeRead(key, text, args).Message(); }
};

// A GEDCOM file that cannot be read (missing, unreadable, a directory) or that holds no family tree
// (empty, or text or bytes of another kind: see GedHoldsFamilyTree).
class EGedcomRead : public EFamilyTreeRead {
 public:
  enum Kind { OpenFailed, ReadFailed, NotFamilyTree };
  EGedcomRead(Kind kind, const QString& path) : EFamilyTreeRead(Key(kind), DefaultText(kind), {path}), kind_(kind) {}
  Kind What() const { return kind_; }
  const QString& Path() const { return Args().front(); }
  using EFamilyTreeRead::DefaultText;
  using EFamilyTreeRead::Key;
  // The translation key of the message and its Russian text, with "%s" standing for the file name.
  static QString Key(Kind kind) {
    switch (kind) {
      case OpenFailed: return QStringLiteral("FileOpenError");
      case ReadFailed: return QStringLiteral("FileReadError");
      case NotFamilyTree: break;
    }
    return QStringLiteral("GedNotFamilyTree");
  }
  static QString DefaultText(Kind kind) {
    switch (kind) {
      case OpenFailed: return QStringLiteral("Не удалось открыть файл \"%s\"");
      case ReadFailed: return QStringLiteral("Не удалось прочитать файл \"%s\"");
      case NotFamilyTree: break;
    }
    return QStringLiteral("Файл \"%s\" не содержит семейного дерева GEDCOM");
  }

 private:
  Kind kind_;
};

// The default display-name template: surname, birth surname in brackets, first name, patronymic.
inline const char16_t kDefaultNameTemplate[] = u"14)23";

// Whether the bytes can be a GEDCOM family tree: the first line with a visible character (after a byte-order
// mark) is a record of level 0, as every GEDCOM file begins ("0 HEAD"). An empty file, a file of blank
// lines and bytes of another kind (a picture, an archive, a letter) are not.
bool GedHoldsFamilyTree(const QByteArray& bytes);

// Where the given names proper begin in a text of given names (a GIVN value, or a NAME line's text outside
// the slashes), as the reader splits them into first name and patronymic: after a title that the name
// prefix (npfx, the NPFX line) gives, standing at the start as words of its own, and after nicknames in
// quotes ("...", «...», “...”) that stand before the first name, with the blanks after them. A nickname
// is never the first name. 0 when neither stands at the start (a leading blank, an empty first name, then
// stays); the text's size when nothing else follows them.
qsizetype GivenNamesStart(QStringView given, QStringView npfx);

// Reads the GEDCOM file at path into model (replacing what the model held). Throws EGedcomRead when the
// file cannot be read or holds no family tree (GedHoldsFamilyTree; the model is then left as it was).
// nameTemplate is the person-list name template used for FIO1.
void Ged_Indi(Model& model, const QString& path, const GedProgress& progress = {},
              const QString& nameTemplate = QString::fromUtf16(kDefaultNameTemplate));

// The same from the file's bytes already in memory; never throws for any content (only when memory runs
// out). threads: the most parts of the record pass; 0 chooses by the machine's cores and the file's size
// (a small file is read in one part). However many parts, a small input's parts share one thread.
void Ged_IndiFromBytes(Model& model, const QByteArray& bytes, const GedProgress& progress = {},
                       const QString& nameTemplate = QString::fromUtf16(kDefaultNameTemplate), int threads = 0);

// A seam for tests: when set, every part of the record pass calls it on its worker thread (a read with a
// progress callback; without one parts run on the caller's thread too) each time it
// has published its count of lines read (every 128 lines), before it looks at the stop again. A test
// holds the parts there until the caller's thread has made a progress call inside the pass, so that a
// stop lands inside it however fast the machine is. Null (the default) in the program.
using GedRecordPassHook = void (*)();
void SetGedRecordPassHook(GedRecordPassHook hook);
