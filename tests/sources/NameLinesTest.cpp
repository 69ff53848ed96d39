// A person's names after the name tools read the same on every line that holds them and in every file
// format: the same persons in a GEDCOM file (names on NAME, GIVN, SURN, MIDDLE and the married name's
// line), an ".at5" and an ".at4" database, each tool run for real and the file read back through the
// reader.
//   - Transliteration, with the shipped tables and a table with word-start forms, in each variant: every
//     word of a name reads as it would alone, wherever the word stands (after a slash, a parenthesis, a
//     hyphen, a quote), so the surname between a NAME line's slashes equals its SURN line and the
//     database's surname.
//   - Name replacement of a first name or a patronymic with "whole word" off: the first name changes,
//     never the patronymic that holds it (Иван in Иванович), and the reverse.
#include "sources/readers/FamilyTreeFile.h"
#include "sources/groupedit/GroupEdit.h"
#include "sources/groupedit/ToolsImpl.h"
#include "sources/readers/Unit2.h"

#include "app/core/trans.h"
#include "tests/sources/NamedTrees.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace {

// One person: its GEDCOM lines after "1 SEX", and the values a database keeps.
struct Person {
  const char* what;
  const char* sex;  // "M" or "F"
  const char* ged;
  const char *sur, *birthSur, *first, *patr;
};

enum class Format { Ged, At5, At4 };
const Format kFormats[] = {Format::Ged, Format::At5, Format::At4};
const char* Name(Format f) { return f == Format::Ged ? "GEDCOM" : f == Format::At5 ? ".at5" : ".at4"; }

// The names the reader shows, and, from a GEDCOM file, the lines it read them from.
struct Shown {
  QString sur, birth, first, patr, full;
  QString name, givn, surn;  // GEDCOM only
};
Shown Of(const TINDI& p) {
  return {p.SURN1, p.SURN0, p.FIRS1, p.PATR1, p.FIO1, p.NAME, p.GIVN, p.SURN};
}

class NameLines : public testing::Test {
 protected:
  QString Write(Format format, const std::vector<Person>& persons) {
    ++made_;
    switch (format) {
      case Format::Ged: {
        const QString path = dir_.filePath(QStringLiteral("t%1.ged").arg(made_));
        EXPECT_TRUE(namedtrees::WriteGedcom(path, persons));
        return path;
      }
      case Format::At5: {
        const QString path = dir_.filePath(QStringLiteral("t%1.at5").arg(made_));
        namedtrees::WriteAt5(path, persons);
        return path;
      }
      case Format::At4: {
        const QString path = dir_.filePath(QStringLiteral("t%1.at4").arg(made_));
        engine_.CloseAll();
        namedtrees::WriteAt4(path, persons, "namelines" + std::to_string(made_));
        return path;
      }
    }
    return QString();
  }

  std::vector<Shown> Load(const QString& path, std::size_t count) {
    Model m;
    EXPECT_TRUE(LoadFamilyTree(m, path));
    engine_.CloseAll();
    std::vector<Shown> out;
    EXPECT_EQ(m.aIndi.size(), count + 1);
    for (std::size_t i = 1; i < m.aIndi.size(); ++i) out.push_back(Of(m.aIndi[i]));
    return out;
  }

  // A write run of the tool on the file, which the reader then reads again.
  void Edit(const QString& path, const TToolOptions& o, platform::TIniFile* table) {
    Model m;
    ASSERT_TRUE(LoadFamilyTree(m, path));
    engine_.CloseAll();
    TToolContext ctx{m, path};
    ctx.write = true;
    ctx.current = 1;
    ctx.translit = table;
    const TToolResult r = RunGroupEdit(ctx, o);
    EXPECT_GT(r.changes, 0) << r.protocol.join(u'\n').toStdString();
    engine_.CloseAll();
  }

  QTemporaryDir dir_;
  TDataModule2 engine_;  // keeps the engine started
  int made_ = 0;
};

// --- transliteration ---

bool IsApostrophe(QChar c) { return c == u'\'' || c == u'\u2019' || c == u'\u02BC'; }
bool WordLetter(QChar c) { return c.isLetter() || c.isMark(); }

// What a name reads as when each of its words (a run of letters, with an apostrophe between letters
// inside it) is transliterated alone, as a database keeps a surname or a first name, and every other
// character alone.
QString ByWords(platform::TIniFile* table, const QString& text, int variant) {
  QString out;
  for (qsizetype i = 0; i < text.size();) {
    qsizetype j = i + 1;
    if (WordLetter(text[i]))
      while (j < text.size() &&
             (WordLetter(text[j]) || (IsApostrophe(text[j]) && j + 1 < text.size() && WordLetter(text[j + 1]))))
        ++j;
    out += toolsimpl::TransliterateKeep(table, text.mid(i, j - i), variant);
    i = j;
  }
  return out;
}

// Names whose surname and given names begin with letters written with more than one Latin letter
// (Ж Х Ц Ч Ш Щ Ю Я Є Ї) or with a word-start form (Е), standing where the reader takes them from.
const std::vector<Person> kToTransliterate = {
    {"surname last, in slashes", "M", "1 NAME Тарас Григорович /Шевченко/\n2 GIVN Тарас Григорович\n2 SURN Шевченко",
     "Шевченко", "", "Тарас", "Григорович"},
    {"surname first, in slashes", "M", "1 NAME /Ющенков/ Юрій Ярославович\n2 GIVN Юрій Ярославович\n2 SURN Ющенков",
     "Ющенков", "", "Юрій", "Ярославович"},
    {"birth surname in parentheses", "F",
     "1 NAME Євгенія Жоржівна /Іваненко (Щербак)/\n2 GIVN Євгенія Жоржівна\n2 SURN Щербак", "Іваненко", "Щербак",
     "Євгенія", "Жоржівна"},
    {"double-barrelled, given names only in NAME", "F", "1 NAME Яна Юріївна /Петренко-Шевченко/\n2 SURN Петренко-Шевченко",
     "Петренко-Шевченко", "Петренко-Шевченко", "Яна", "Юріївна"},
    {"apostrophes inside the words", "F", "1 NAME Мар'яна Юхимівна /Прокоп'юк/\n2 GIVN Мар'яна Юхимівна\n2 SURN Прокоп'юк",
     "Прокоп'юк", "Прокоп'юк", "Мар'яна", "Юхимівна"},
    {"married name", "F", "1 NAME Жанна Ярославівна /Чорновол/\n2 SURN Чорновол\n2 _MARNM Хмара-Ющенко",
     "Хмара-Ющенко", "Чорновол", "Жанна", "Ярославівна"},
    {"married name (LAST2), a double first name", "F", "1 NAME Анна-Ярослава Юріївна /Шуляк/\n2 SURN Шуляк\n2 LAST2 Цвях",
     "Цвях", "Шуляк", "Анна-Ярослава", "Юріївна"},
    {"patronymic line", "M", "1 NAME Ярослав /Їжакевич/\n2 GIVN Ярослав\n2 MIDDLE Євгенович", "Їжакевич", "", "Ярослав",
     "Євгенович"},
    {"word-start form after a slash", "M", "1 NAME Ерофей Юрьевич /Еременко/\n2 SURN Еременко", "Еременко", "", "Ерофей",
     "Юрьевич"},
    {"a name in quotes", "M", "1 NAME Ігор \"Чорт\" /Хмара/\n2 SURN Хмара", "Хмара", "", "Ігор", "\"Чорт\""},
    {"surname in capitals", "M", "1 NAME Жорж /ЩУКИН/\n2 SURN ЩУКИН", "ЩУКИН", "", "Жорж", ""},
};

// A table in the passport manner: word-start forms for є ї й ю я (ye yi y yu ya), other forms inside a
// word; some letters with a form for each variant.
const char kPassportTable[] =
    "[Transliteration]\n"
    "а=a\nб=b\nв=v\nг=g;h;h\nґ=g\nд=d\nе=e\n1е=e;e;ye\nє=ê;ie\n1є=ê;ye\nж=ž;zh\nз=z\nи=i;y\nі=i\nї=ï;i\n1ї=ï;yi\n"
    "й=j;i\n1й=j;y\nк=k\nл=l\nм=m\nн=n\nо=o\nп=p\nр=r\nс=s\nт=t\nу=u\nф=f\nх=h;kh\nц=c;ts\nч=č;ch\nш=š;sh\n"
    "щ=ŝ;shch\nь=ʹ;\nю=û;iu\n1ю=û;yu\nя=â;ia\n1я=â;ya\nы=y\nэ=è;e\nъ=ʺ;\nё=ë;e\n";

TEST_F(NameLines, TransliterationReadsTheSameOnEveryLineAndInEveryFormat) {
  ASSERT_TRUE(dir_.isValid());
  std::vector<std::pair<std::string, QString>> tables;
  for (const char* lng : {"English.lng", "Ukrainian.lng"}) {
    // A copy: lookups may write missing keys back.
    const QString path = dir_.filePath(QLatin1String(lng));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/") + QLatin1String(lng), path));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    tables.emplace_back(lng, path);
  }
  {
    const QString path = dir_.filePath(QStringLiteral("passport.lng"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kPassportTable);
    tables.emplace_back("passport", path);
  }
  const std::size_t n = kToTransliterate.size();
  // The same persons read the same from each format before the run.
  std::vector<std::vector<Shown>> before;
  std::vector<QString> originals;
  for (Format format : kFormats) {
    originals.push_back(Write(format, kToTransliterate));
    before.push_back(Load(originals.back(), n));
    ASSERT_EQ(before.back().size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const Person& s = kToTransliterate[i];
      const Shown& b = before.back()[i];
      SCOPED_TRACE(std::string(Name(format)) + ", " + s.what);
      EXPECT_EQ(b.sur.toStdString(), s.sur);
      EXPECT_EQ(b.birth.toStdString(), s.birthSur);
      EXPECT_EQ(b.first.toStdString(), s.first);
      EXPECT_EQ(b.patr.toStdString(), s.patr);
    }
  }
  if (HasFailure()) return;

  for (const auto& [tableName, tablePath] : tables) {
    platform::TIniFile table(tablePath);
    for (int variant = 1; variant <= 3; ++variant) {
      TToolOptions o;
      o.ComboBox4 = gtTranslit;
      o.TransNames = true;
      o.ComboBox10 = variant - 1;
      for (std::size_t f = 0; f < std::size(kFormats); ++f) {
        const Format format = kFormats[f];
        SCOPED_TRACE(tableName + ", variant " + std::to_string(variant) + ", " + Name(format));
        const QString path = dir_.filePath(QStringLiteral("run%1%2").arg(++made_).arg(originals[f].right(4)));
        ASSERT_TRUE(QFile::copy(originals[f], path));
        Edit(path, o, &table);
        const std::vector<Shown> after = Load(path, n);
        ASSERT_EQ(after.size(), n);
        const auto alone = [&](const QString& v) { return ByWords(&table, v, variant).toStdString(); };
        for (std::size_t i = 0; i < n; ++i) {
          SCOPED_TRACE(kToTransliterate[i].what);
          const Shown &b = before[f][i], &a = after[i];
          EXPECT_EQ(a.sur.toStdString(), alone(b.sur));
          EXPECT_EQ(a.birth.toStdString(), alone(b.birth));
          EXPECT_EQ(a.first.toStdString(), alone(b.first));
          EXPECT_EQ(a.patr.toStdString(), alone(b.patr));
          EXPECT_EQ(a.full.toStdString(), alone(b.full));
          if (format == Format::Ged) {
            EXPECT_EQ(a.name.toStdString(), alone(b.name));
            EXPECT_EQ(a.givn.toStdString(), alone(b.givn));
            EXPECT_EQ(a.surn.toStdString(), alone(b.surn));
          }
          // And the same as the first format gives the person.
          if (f > 0 && i < before[0].size()) {
            EXPECT_EQ(a.sur.toStdString(), alone(before[0][i].sur));
            EXPECT_EQ(a.first.toStdString(), alone(before[0][i].first));
            EXPECT_EQ(a.patr.toStdString(), alone(before[0][i].patr));
          }
        }
      }
    }
  }
}

// Spelled out for one table and variant, so that the oracle above cannot share a fault with the tool.
TEST(NameLinesTransliterate, EachWordOfANameReadsAsItWouldAlone) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("English.lng"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/English.lng"), path));
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  platform::TIniFile table(path);
  struct Case {
    const char* text;
    int variant;
    const char* out;
  };
  const Case cases[] = {
      {"Тарас /Шевченко/", 2, "Taras /Shevchenko/"},
      {"/Ющенков/ Юрій", 2, "/Iushchenkov/ Iurii"},
      {"Іваненко (Щербак)", 3, "Ivanenko (Shcherbak)"},
      {"Петренко-Шевченко", 2, "Petrenko-Shevchenko"},
      {"Мар'яна Прокоп'юк", 2, "Mar'iana Prokop'iuk"},
      {"Ігор \"Чорт\" «Жук»", 2, "Igor \"Chort\" «Zhuk»"},
      {"/Еременко/", 3, "/Yeremenko/"},   // the word-start form after a slash
      {"Д'Еон", 3, "D'Eon"},              // no word-start form after an apostrophe inside a word
      {"'Еон'", 3, "'Yeon'"},             // a quote before the word
      {"/ЩЕРБАК/ Тарас", 2, "/SHCHERBAK/ Taras"},  // a word in capitals stays in capitals
      {"Тарас ЩЕРБАК", 2, "Taras SHCHERBAK"},
      {"Шевченко Т. Ю.", 2, "Shevchenko T. Iu."},  // initials of a name in title case
      {"ЮЩЕНКО Ю.", 2, "IUSHCHENKO IU."},          // of a name in capitals
      {"Щ", 2, "Shch"},
      {"😀Шевченко", 2, "😀Shevchenko"},  // a letter after a character beyond the basic plane
  };
  for (const Case& c : cases)
    EXPECT_EQ(Transliterate(&table, QString::fromUtf8(c.text), c.variant).toStdString(), c.out) << c.text;
}

// --- first name and patronymic ---

// Given names where a first name stands inside a patronymic (Иван, Иванович) and inside another first name
// (Иванна), on every line the reader takes them from.
const std::vector<Person> kGiven = {
    {"NAME and GIVN", "M", "1 NAME Иван Иванович /Петров/\n2 GIVN Иван Иванович", "Петров", "", "Иван", "Иванович"},
    {"surname first", "M", "1 NAME /Петров/ Иван Иванович\n2 GIVN Иван Иванович", "Петров", "", "Иван", "Иванович"},
    {"patronymic line", "M", "1 NAME Иван /Сидоров/\n2 GIVN Иван\n2 MIDDLE Иванович", "Сидоров", "", "Иван", "Иванович"},
    {"NAME only, a longer first name", "F", "1 NAME Иванна Ивановна /Петрова/\n2 SURN Петрова", "Петрова", "Петрова",
     "Иванна", "Ивановна"},
    {"a first name with its short form", "M", "1 NAME Иван (Ваня) Иванович /Орлов/\n2 GIVN Иван (Ваня) Иванович", "Орлов",
     "", "Иван (Ваня)", "Иванович"},
    {"a surname that holds it", "M", "1 NAME Пётр Иванович /Иванов/\n2 GIVN Пётр Иванович\n2 SURN Иванов", "Иванов", "",
     "Пётр", "Иванович"},
};

// The given names outside the slashes of a NAME value (after them when the surname comes first), and the
// surname between them.
QString GivenOfName(const QString& name) {
  const qsizetype a = name.indexOf(u'/');
  if (a < 0) return name.trimmed();
  const QString left = name.left(a).trimmed();
  if (!left.isEmpty()) return left;
  const qsizetype b = name.indexOf(u'/', a + 1);
  return b < 0 ? QString() : name.mid(b + 1).trimmed();
}
QString SurnameOfName(const QString& name) { return name.section(u'/', 1, 1); }

TEST_F(NameLines, AFirstNameOrAPatronymicChangesAloneInEveryFormat) {
  ASSERT_TRUE(dir_.isValid());
  struct Run {
    const char* what;
    int page;  // 0 first name, 1 patronymic
    const char *olds, *now;
    bool wholeWord, matchCase;
    // The first name and patronymic after the run, person by person.
    std::vector<std::pair<const char*, const char*>> expected;
  };
  const std::vector<Run> runs = {
      {"first name, part of a word", 0, "Иван", "Иоанн", false, true,
       {{"Иоанн", "Иванович"},
        {"Иоанн", "Иванович"},
        {"Иоанн", "Иванович"},
        {"Иоаннна", "Ивановна"},
        {"Иоанн (Ваня)", "Иванович"},
        {"Пётр", "Иванович"}}},
      {"first name, part of a word, any case", 0, "иВАН", "Иоанн", false, false,
       {{"Иоанн", "Иванович"},
        {"Иоанн", "Иванович"},
        {"Иоанн", "Иванович"},
        {"Иоаннна", "Ивановна"},
        {"Иоанн (Ваня)", "Иванович"},
        {"Пётр", "Иванович"}}},
      {"first name, whole word", 0, "Иван", "Иоанн", true, true,
       {{"Иоанн", "Иванович"},
        {"Иоанн", "Иванович"},
        {"Иоанн", "Иванович"},
        {"Иванна", "Ивановна"},
        {"Иван (Ваня)", "Иванович"},
        {"Пётр", "Иванович"}}},
      {"patronymic, part of a word", 1, "Иван", "Иоанн", false, true,
       {{"Иван", "Иоаннович"},
        {"Иван", "Иоаннович"},
        {"Иван", "Иоаннович"},
        {"Иванна", "Иоанновна"},
        {"Иван (Ваня)", "Иоаннович"},
        {"Пётр", "Иоаннович"}}},
      {"patronymic, whole word", 1, "Иванович", "Петрович", true, true,
       {{"Иван", "Петрович"},
        {"Иван", "Петрович"},
        {"Иван", "Петрович"},
        {"Иванна", "Ивановна"},
        {"Иван (Ваня)", "Петрович"},
        {"Пётр", "Петрович"}}},
  };
  const std::size_t n = kGiven.size();
  for (Format format : kFormats) {
    const QString original = Write(format, kGiven);
    const std::vector<Shown> before = Load(original, n);
    ASSERT_EQ(before.size(), n);
    for (const Run& r : runs) {
      SCOPED_TRACE(std::string(Name(format)) + ", " + r.what);
      ASSERT_EQ(r.expected.size(), n);
      TToolOptions o;
      o.ComboBox4 = gtNames;
      o.PageControl4 = r.page;
      (r.page == 0 ? o.Edit13 : o.Edit15) = QString::fromUtf8(r.olds);
      (r.page == 0 ? o.Edit14 : o.Edit16) = QString::fromUtf8(r.now);
      o.N4 = r.wholeWord;
      o.N5 = r.matchCase;
      const QString path = dir_.filePath(QStringLiteral("run%1%2").arg(++made_).arg(original.right(4)));
      ASSERT_TRUE(QFile::copy(original, path));
      Edit(path, o, nullptr);
      const std::vector<Shown> after = Load(path, n);
      ASSERT_EQ(after.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(kGiven[i].what);
        const Shown &b = before[i], &a = after[i];
        EXPECT_EQ(a.first.toStdString(), r.expected[i].first);
        EXPECT_EQ(a.patr.toStdString(), r.expected[i].second);
        EXPECT_EQ(a.sur.toStdString(), b.sur.toStdString());
        EXPECT_EQ(a.birth.toStdString(), b.birth.toStdString());
        if (format != Format::Ged) continue;
        // Every line of the GEDCOM person says the same: the NAME line's given names and the GIVN line
        // hold the first name and the patronymic shown (or the first name alone, beside a MIDDLE line),
        // and the NAME line keeps its surname.
        const QString first = QString::fromUtf8(r.expected[i].first), patr = QString::fromUtf8(r.expected[i].second);
        const auto expect = [&](const QString& was) {
          return (was == b.first ? first : first + u' ' + patr).toStdString();
        };
        EXPECT_EQ(GivenOfName(a.name).toStdString(), expect(GivenOfName(b.name)));
        if (!b.givn.isEmpty()) {
          EXPECT_EQ(a.givn.toStdString(), expect(b.givn));
        }
        EXPECT_EQ(SurnameOfName(a.name).toStdString(), SurnameOfName(b.name).toStdString());
      }
    }
  }
}

}  // namespace
