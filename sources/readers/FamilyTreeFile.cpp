// The door to a family tree on disk; see FamilyTreeFile.h.
#include "sources/readers/FamilyTreeFile.h"

#include "sources/readers/At4Reader.h"
#include "sources/readers/At5Reader.h"
#include "sources/readers/Unit3.h"

#include <QFile>

#include <memory>

#include <sys/stat.h>

// The type comes from the last three characters alone, upper-cased first, so "tree.ged" and
// "TREE.GED" are both GEDCOM; no dot is looked for, and a name shorter than three letters or with
// another ending is Unknown.
TFamilyTreeType FamilyTreeType(const QString& path) {
  const QString ext = path.right(3).toUpper();
  if (ext == u"GED") return TFamilyTreeType::Gedcom;
  if (ext == u"AT4") return TFamilyTreeType::At4;
  if (ext == u"AT5") return TFamilyTreeType::At5;
  return TFamilyTreeType::Unknown;
}

namespace {

TFamilyTreeStamp::File StampOf(const QString& path) {
  TFamilyTreeStamp::File f;
  struct stat st {};
  // A failed stat (no such file, no access) returns the default File: exists false and size -1, so
  // two absent files compare equal.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return f;
  constexpr std::int64_t kNano = 1000000000;
  f.exists = true;
  f.device = std::uint64_t(st.st_dev);
  f.inode = std::uint64_t(st.st_ino);
  f.size = std::int64_t(st.st_size);
  // Seconds and nanoseconds are joined into one count; for example, 5 s and 20 ns give 5000000020.
  f.modified = std::int64_t(st.st_mtim.tv_sec) * kNano + st.st_mtim.tv_nsec;
  f.changed = std::int64_t(st.st_ctim.tv_sec) * kNano + st.st_ctim.tv_nsec;
  return f;
}

}  // namespace

TFamilyTreeStamp FamilyTreeStamp(const QString& path) {
  TFamilyTreeStamp s;
  s.files[0] = StampOf(path);
  const TFamilyTreeType type = FamilyTreeType(path);
  // GEDCOM files get no side files, so their files[1] and files[2] stay at the defaults and always
  // compare equal.
  if (type == TFamilyTreeType::At4 || type == TFamilyTreeType::At5)
    s.files[1] = StampOf(path + QStringLiteral("-journal"));
  if (type == TFamilyTreeType::At5) s.files[2] = StampOf(path + QStringLiteral("-wal"));
  return s;
}

namespace {

bool LoadByType(Model& model, const QString& path, const GedProgress& progress, const QString& nameTemplate,
                std::vector<TSkippedValue>* skipped) {
  switch (FamilyTreeType(path)) {
    case TFamilyTreeType::Gedcom:
      Ged_Indi(model, path, progress, nameTemplate);
      return true;
    case TFamilyTreeType::At5: {
      std::unique_ptr<TDataModule3> own;
      // The program's module is borrowed when there is one; otherwise `own` holds a fresh module
      // that is destroyed when this case ends, after the read.
      TDataModule3* dm = DataModule3();
      if (!dm) {
        own = std::make_unique<TDataModule3>();
        dm = own.get();
      }
      TAt5Reader(model, *dm).At5_Indi(path, nameTemplate, progress);
      return true;
    }
    case TFamilyTreeType::At4: {
      std::unique_ptr<TDataModule2> own;
      TDataModule2* dm = DataModule2();
      if (!dm) {
        own = std::make_unique<TDataModule2>();
        dm = own.get();
      }
      TAt4Reader reader(model, *dm);
      reader.At4_Indi(path, progress);
      // Only the ".at4" reader reports skipped values; for the other types the list stays as
      // LoadFamilyTree cleared it.
      if (skipped) *skipped = reader.Skipped();
      return true;
    }
    case TFamilyTreeType::Unknown:
      break;
  }
  return false;
}

}  // namespace

bool LoadFamilyTree(Model& model, const QString& path, const GedProgress& progress, const QString& nameTemplate,
                    std::vector<TSkippedValue>* skipped) {
  // Cleared first, so a false return leaves no values from an earlier call.
  if (skipped) skipped->clear();
  try {
    return LoadByType(model, path, progress, nameTemplate, skipped);
  } catch (const std::bad_alloc&) {
    // A tree too large for the memory at hand is no fault of the file: say so, in a keyed message like
    // the readers' own. What was read is given back first, so that the message itself can be made.
    model.Reset();
    // Cleared again, so the memory error comes with no skipped values, matching the emptied model.
    if (skipped) skipped->clear();
    throw EFamilyTreeRead(QStringLiteral("NotEnoughMemory"),
                          QStringLiteral("Недостаточно памяти, чтобы прочитать файл \"%s\""), {path});
  }
}
