// The door to a family tree on disk: the type by the name's last three letters, the reader it runs, and
// one form of error for every reader.
#include "sources/readers/FamilyTreeFile.h"

#include "sources/readers/Unit2.h"
#include "tools/At4Synth.h"
#include "tools/At5Synth.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

TEST(FamilyTreeFile, TypeByTheLastThreeLettersInAnyCase) {
  const struct {
    const char* name;
    TFamilyTreeType type;
  } cases[] = {
      {"tree.ged", TFamilyTreeType::Gedcom}, {"TREE.GED", TFamilyTreeType::Gedcom}, {"x.Ged", TFamilyTreeType::Gedcom},
      {"treeged", TFamilyTreeType::Gedcom},  {"a.at4", TFamilyTreeType::At4},       {"a.AT5", TFamilyTreeType::At5},
      {"a.ged.bak", TFamilyTreeType::Unknown}, {"a.txt", TFamilyTreeType::Unknown}, {"", TFamilyTreeType::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(FamilyTreeType(QString::fromLatin1(c.name)), c.type) << c.name;
}

namespace {

// One small tree of each readable type (the GEDCOM and ".at5" files are twins) and a GEDCOM under a name
// no reader takes.
struct TreeFiles {
  QTemporaryDir dir;
  at5synth::Tree tree = at5synth::MakeTree(40, 3);
  QString ged = dir.filePath("t.GED"), at5 = dir.filePath("t.at5"), at4 = dir.filePath("t.at4"),
          other = dir.filePath("t.txt");
  TreeFiles() {
    QFile f(ged);
    if (f.open(QIODevice::WriteOnly)) f.write(at5synth::Gedcom(tree));
    f.close();
    at5synth::WriteAt5(tree, at5.toStdString(), true);
    QFile::copy(ged, other);
    TDataModule2 engine;  // the engine, started while the file is written
    at4synth::WriteAt4(at4synth::MakeTree(30, 3), at4.toStdString());
  }
};

}  // namespace

TEST(FamilyTreeFile, LoadsByTypeAndLeavesTheModelAloneWithoutAReader) {
  const TreeFiles files;
  const at5synth::Tree& tree = files.tree;
  const QString &ged = files.ged, &at5 = files.at5, &at4 = files.at4, &other = files.other;

  Model g, a, b;
  std::int64_t calls = 0;
  ASSERT_TRUE(LoadFamilyTree(g, ged, [&](std::int64_t, std::int64_t) { ++calls; }));
  ASSERT_TRUE(LoadFamilyTree(a, at5));
  EXPECT_GT(calls, 0);
  EXPECT_GT(g.PersonCount(), 20);
  EXPECT_EQ(a.PersonCount(), g.PersonCount());
  EXPECT_EQ(a.aIndi[1]._UID, QString::number(tree.persons[0].id));  // the ".at5" reader's mark
  calls = 0;
  ASSERT_TRUE(LoadFamilyTree(b, at4, [&](std::int64_t, std::int64_t) { ++calls; }));
  EXPECT_GT(calls, 0);
  EXPECT_EQ(b.PersonCount(), 30);
  EXPECT_EQ(b.aIndi[1]._UID.size(), 10);  // the ".at4" reader's ids

  Model m = g;
  EXPECT_FALSE(LoadFamilyTree(m, other));
  EXPECT_EQ(m.PersonCount(), g.PersonCount());  // nothing read, nothing cleared
}

TEST(FamilyTreeFile, EveryReaderFailsWithAKeyedMessage) {
  QTemporaryDir dir;
  for (const char* name : {"missing.ged", "missing.at4", "missing.at5"}) {
    Model m;
    try {
      LoadFamilyTree(m, dir.filePath(QString::fromLatin1(name)));
      ADD_FAILURE() << name << ": no error";
    } catch (const EFamilyTreeRead& e) {
      EXPECT_EQ(e.Key(), u"FileOpenError") << name;
      EXPECT_EQ(e.Args().value(0), dir.filePath(QString::fromLatin1(name)));
    }
  }
}

// A tree too large for the memory at hand: every reader's shortage becomes one keyed message naming the
// file (not a raw "std::bad_alloc", not "damaged"), and what was read is given back.
TEST(FamilyTreeFile, AMemoryShortageIsAKeyedMessageAndLeavesAnEmptyModel) {
  const TreeFiles files;
  for (const QString& path : {files.ged, files.at5, files.at4}) {
    Model m;
    try {
      // The progress call stands for any allocation of the read that fails.
      LoadFamilyTree(m, path, [](std::int64_t, std::int64_t) { throw std::bad_alloc(); });
      ADD_FAILURE() << path.toStdString() << ": no error";
    } catch (const EFamilyTreeRead& e) {
      EXPECT_EQ(e.Key(), u"NotEnoughMemory") << path.toStdString();
      EXPECT_EQ(e.Args(), QStringList{path});
      EXPECT_EQ(e.Message(), QStringLiteral("Недостаточно памяти, чтобы прочитать файл \"%1\"").arg(path));
    }
    EXPECT_EQ(m.PersonCount(), 0) << path.toStdString();
  }
}
