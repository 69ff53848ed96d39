// The door to a family tree on disk; see FamilyTreeFile.h.
#include "sources/FamilyTreeFile.h"

#include "sources/At4Reader.h"
#include "sources/At5Reader.h"
#include "sources/Unit3.h"

#include <memory>

// The type rests on the last three characters alone, compared without case: "a.ged" and "A.GED"
// both give Gedcom, and no dot is required before them.
TFamilyTreeType FamilyTreeType(const QString& path) {
  const QString ext = path.right(3).toUpper();
  if (ext == u"GED") return TFamilyTreeType::Gedcom;
  if (ext == u"AT4") return TFamilyTreeType::At4;
  if (ext == u"AT5") return TFamilyTreeType::At5;
  return TFamilyTreeType::Unknown;
}

bool LoadFamilyTree(Model& model, const QString& path, const GedProgress& progress, const QString& nameTemplate,
                    std::vector<TSkippedValue>* skipped) {
  // Cleared first so a caller never keeps skipped values of an earlier load; only the At4 path
  // refills it.
  if (skipped) skipped->clear();
  switch (FamilyTreeType(path)) {
    case TFamilyTreeType::Gedcom:
      Ged_Indi(model, path, progress, nameTemplate);
      return true;
    case TFamilyTreeType::At5: {
      // Without a shared data module, one is made here; own frees it when the case ends, after the
      // read.
      std::unique_ptr<TDataModule3> own;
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
      if (skipped) *skipped = reader.Skipped();
      return true;
    }
    case TFamilyTreeType::Unknown:
      break;
  }
  // An unknown ending reads nothing and gives false.
  return false;
}
