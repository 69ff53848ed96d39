// The family tree readers (sources/readers/): they turn a file into the model and never change the file.
// This header is their door; beside it stand the readers themselves (At4Reader.h, At5Reader.h; the
// GEDCOM reader is app/core's), the data modules that hold the engine's and SQLite's components
// (Unit2.h, Unit3.h) and the value readers both formats share (DbValues.h). The readers stand on app/core,
// the engine and platform/ only: nothing here includes the group edit tools (sources/groupedit/), which
// stand on the readers.
//
// One door to a family tree on disk: the reader is chosen by the file's type, taken from the last three
// letters of its name in upper case ("GED" the GEDCOM reader, "AT4" the ".at4" reader, "AT5" the ".at5"
// reader), as the window opens a file. The window (TForm1::OpenDataFiles) and every tool load through it,
// so a file opens the same way everywhere and a new reader is plugged in here once.
// Errors: the readers' EFamilyTreeRead (a keyed message), after which the model is in an unspecified but
// valid state and the caller resets it; a shortage of memory while reading is the keyed "NotEnoughMemory",
// after which the model is empty. Single thread.
#pragma once

#include "app/core/GedcomReader.h"
#include "app/core/Model.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

enum class TFamilyTreeType { Unknown, Gedcom, At4, At5 };

// The type of the file at path, by its name alone.
TFamilyTreeType FamilyTreeType(const QString& path);

// One state of a family tree on disk, to tell whether the tree a reader would read now differs from the
// one read earlier. It covers the file and each file beside it that the file's reader reads with it: the
// rollback journal of an ".at4" file ("-journal"), the rollback journal ("-journal") or write-ahead log
// ("-wal") of an ".at5" file, whose commit may reach the log alone. For each: whether it is there, its
// device and inode (a save that renames a new file over the old one), its size, and its modification
// and status-change times to the nanosecond.
struct TFamilyTreeStamp {
  struct File {
    bool exists = false;
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = -1;
    std::int64_t modified = 0, changed = 0;  // nanoseconds since 1970
    bool operator==(const File&) const = default;
  };
  std::array<File, 3> files{};  // the file, its journal, its write-ahead log (absent where the type has none)
  bool operator==(const TFamilyTreeStamp&) const = default;
};

// The stamp of the family tree at path as it is now. A reader's caller takes it before the read: a
// change made while the read runs then makes the next stamp differ, whatever the read saw of it.
TFamilyTreeStamp FamilyTreeStamp(const QString& path);

// Reads the file at path into model (replacing what it held) and returns true; returns false, reading
// nothing and leaving the model as it was, for a type that has no reader (an unknown name). progress is
// called as the readers say (every 100 lines or 10 rows); nameTemplate is the person-list name template
// for the display names (an ".at4" file keeps its own full names). An ".at4" or ".at5" file is read
// through the program's data module when there is one (its database or connection then stays open, as
// the module's does), else through one of its own. skipped, when given, receives the values the reader
// left out of a tree it read (damaged values; see TSkippedValue), empty when there were none.
bool LoadFamilyTree(Model& model, const QString& path, const GedProgress& progress = {},
                    const QString& nameTemplate = QString::fromUtf16(kDefaultNameTemplate),
                    std::vector<TSkippedValue>* skipped = nullptr);
