// The transliteration tool with the shipped translation files on a tree named in Russian and Ukrainian:
// after a write run in each variant the reader shows no Cyrillic letter in any name or place.
#include "ToolProcess.h"
#include "app/core/GedcomReader.h"
#include "app/core/Model.h"
#include "sources/readers/FamilyTreeFile.h"
#include "tools/SyntheticGedcom.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#ifdef TREVOLAN_EDIT

namespace {

bool IsCyrillic(QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x052F; }

QString FirstCyrillic(const QString& s) {
  for (QChar c : s)
    if (IsCyrillic(c)) return QString(c);
  return {};
}

// Every letter of both alphabets in both cases, in names and places, at a word's start and inside it.
const char kBothAlphabets[] =
    "0 @I9001@ INDI\n"
    "1 NAME Ґалаґан Євгенія Їжаківна /Іваненко-Щербаків/\n"
    "2 GIVN Ґалаґан Євгенія Їжаківна\n"
    "2 SURN Іваненко-Щербаків\n"
    "1 SEX F\n"
    "1 BIRT\n2 DATE 1 JAN 1900\n2 PLAC Їжакевичі, Ґорґани, Єнакієве, Іршава\n"
    "0 @I9002@ INDI\n"
    "1 NAME Абвгґдеєжзиіїйклмнопрстуфхцчшщьюя Ёёъыэ /АБВГҐДЕЄЖЗИІЇЙКЛМНОПРСТУФХЦЧШЩЬЮЯ/\n"
    "2 SURN АБВГҐДЕЄЖЗИІЇЙКЛМНОПРСТУФХЦЧШЩЬЮЯ\n"
    "1 SEX M\n"
    "1 DEAT\n2 PLAC абвгґдеєжзиіїйклмнопрстуфхцчшщьюяёъыэ ЁЪЫЭ\n";

TEST(TransliterationTree, ShippedTablesLeaveNoCyrillicLetterInATreeOfBothLanguages) {
  std::string tree = synth::MakeTree(300, true, 10, synth::Names::Pool);
  // Before the first record: the tools edit person records up to the first family record.
  const std::size_t first = tree.find("\n0 @");
  ASSERT_NE(first, std::string::npos);
  tree.insert(first + 1, kBothAlphabets);
  for (const char* lng : {"English.lng", "Ukrainian.lng"}) {
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(std::string(lng) + " variant " + std::to_string(variant));
      QTemporaryDir dir;
      const QString ged = dir.filePath(QStringLiteral("both.ged"));
      const QString table = dir.filePath(QLatin1String(lng));
      {
        QFile f(ged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(tree.data(), qint64(tree.size()));
      }
      // A copy: lookups may write missing keys back.
      ASSERT_TRUE(QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/") + QLatin1String(lng), table));
      QFile::setPermissions(table, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

      const TToolRun run = RunToolProcess(
          QStringLiteral(TREVOLAN_EDIT),
          {QStringLiteral("translit"), ged, QStringLiteral("--write"), QStringLiteral("--lang"), table,
           QStringLiteral("--set"), QStringLiteral("ComboBox10=%1").arg(variant), QStringLiteral("--set"),
           QStringLiteral("CheckListBox2=0,1")});
      ASSERT_EQ(run.code, 0) << run.err.toStdString();

      // Read back as the window shows the tree.
      Model m;
      ASSERT_TRUE(LoadFamilyTree(m, ged));
      ASSERT_GE(m.aIndi.size(), std::size_t(302));
      int left = 0;
      for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
        const TINDI& p = m.aIndi[i];
        const std::pair<const char*, QString> shown[] = {
            {"NAME", p.NAME.str()},   {"GIVN", p.GIVN.str()},   {"SURN", p.SURN.str()},
            {"SURN0", p.SURN0.str()}, {"SURN1", p.SURN1.str()}, {"FIRS1", p.FIRS1.str()},
            {"PATR1", p.PATR1.str()}, {"FIO1", p.FIO1.str()},   {"BIRT_PLAC", p.BIRT_PLAC.str()},
            {"DEAT_PLAC", p.DEAT_PLAC.str()}};
        for (const auto& [field, text] : shown) {
          const QString c = FirstCyrillic(text);
          if (!c.isEmpty() && ++left <= 10)
            ADD_FAILURE() << p.INDI.str().toStdString() << " " << field << " keeps " << c.toStdString() << ": "
                          << text.toStdString();
        }
      }
      EXPECT_EQ(left, 0);
    }
  }
}

}  // namespace

#endif
