// The name tools (name replacement of each name and of each choice of surnames, surname case, both
// modes, transliteration) on one table of name shapes (married names, a birth surname in brackets, the
// surname first, a suffix, a patronymic line, a name kept in two languages, titles with and without a
// prefix line, nicknames in quotes and on a NICK line, initials) in a GEDCOM file, an ".at5" and an ".at4"
// database. Every format shows each person's first name and patronymic alike. Each write run is read back
// through the reader: every person shows the names the tool was asked to change changed, and every other
// name as it was; a GEDCOM person's NAME line holds the given names its GIVN shows, around the same title,
// nickname, surname and suffix as before; and the protocol lists every line or row the run changed.
#include "sources/readers/FamilyTreeFile.h"
#include "sources/groupedit/GroupEdit.h"
#include "sources/groupedit/ToolsImpl.h"
#include "sources/readers/Unit2.h"

#include "app/core/trans.h"
#include "platform/SqliteDb.h"
#include "tests/sources/NamedTrees.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <set>

namespace {

using namespace toolsimpl;

// One person's names: its GEDCOM lines after "1 SEX", and the values a database keeps (surname, birth
// surname, first name, patronymic). `other`: the same names in another language, kept beside them
// (GEDCOM: an earlier NAME structure; a database: more rows of the same fields, which the reader does
// not show).
struct Shape {
  const char* what;
  const char* sex;  // "M" or "F"
  const char* ged;
  const char *sur, *birthSur, *first, *patr;
  const char* other[4];
};

const Shape kShapes[] = {
    {"married", "F", "1 NAME Евдокия Фёдоровна /Сидорова/\n2 SURN Гончарова\n2 _MARNM Сидорова", "Сидорова",
     "Гончарова", "Евдокия", "Фёдоровна", {}},
    {"married (LAST2), the birth surname in NAME", "F", "1 NAME Анна Ивановна /Федорова/\n2 SURN Федорова\n2 LAST2 Сидорова",
     "Сидорова", "Федорова", "Анна", "Ивановна", {}},
    {"married a namesake", "F", "1 NAME Ольга Петровна /Федорова/\n2 SURN Федорова\n2 _MARNM Федорова", "Федорова",
     "Федорова", "Ольга", "Петровна", {}},
    {"birth surname in brackets", "F", "1 NAME Мария Ивановна /Иванова (Федорова)/\n2 SURN Федорова", "Иванова",
     "Федорова", "Мария", "Ивановна", {}},
    {"a woman's one surname", "F", "1 NAME Вера Ильинична /Федорова/\n2 SURN Федорова", "Федорова", "Федорова", "Вера",
     "Ильинична", {}},
    {"surname first", "M", "1 NAME /Федоров/ Иван Петрович\n2 GIVN Иван Петрович", "Федоров", "", "Иван", "Петрович", {}},
    {"suffix", "M", "1 NAME Пётр Ильич /Федоров/ мл.\n2 NSFX мл.", "Федоров", "", "Пётр", "Ильич", {}},
    {"patronymic line", "M", "1 NAME Илья /Орлов/\n2 GIVN Илья\n2 MIDDLE Фёдорович", "Орлов", "", "Илья", "Фёдорович", {}},
    {"two languages", "M", "1 NAME Ivan Petrovich /Fedorov/\n1 NAME Иван Петрович /Федоров/", "Федоров", "", "Иван",
     "Петрович", {"Fedorov", "", "Ваня", "Petrovich"}},
    // A title or a nickname before the first name: the first name is the word the reader takes it from, on
    // the NAME line as on GIVN. A title the NPFX line gives is no first name; one that no NPFX line gives
    // is, unless a GIVN line says otherwise; a nickname in quotes never is.
    {"a title the NPFX line gives, GIVN", "M",
     "1 NAME Lt. Cmndr. Joseph /Allen/ jr.\n2 NPFX Lt. Cmndr.\n2 GIVN Joseph\n2 SURN Allen\n2 NSFX jr.", "Allen", "",
     "Joseph", "", {}},
    {"a title the NPFX line gives, no GIVN", "M", "1 NAME Прот. Іоанн Іоаннович /Сидоренко/\n2 NPFX Прот.", "Сидоренко",
     "", "Іоанн", "Іоаннович", {}},
    {"a title the NPFX line gives, surname first", "M",
     "1 NAME /Сидоренко/ Прот. Іоанн Петрович\n2 NPFX Прот.\n2 GIVN Іоанн Петрович", "Сидоренко", "", "Іоанн",
     "Петрович", {}},
    {"a title no NPFX line gives, GIVN", "M", "1 NAME Dr. John Henry /Smith/\n2 GIVN John Henry", "Smith", "", "John",
     "Henry", {}},
    {"a title no NPFX line gives, no GIVN: the reader's first name", "M", "1 NAME Dr. John Henry /Smith/", "Smith", "",
     "Dr.", "John Henry", {}},
    {"a nickname in quotes, GIVN", "M", "1 NAME \"Сашко\" Олександр Петрович /Чорновол/\n2 GIVN Олександр Петрович",
     "Чорновол", "", "Олександр", "Петрович", {}},
    {"a nickname in quotes, no GIVN", "F", "1 NAME «Ліна😀» Ангеліна Іванівна /Чорновол/\n2 SURN Чорновол", "Чорновол",
     "Чорновол", "Ангеліна", "Іванівна", {}},
    {"a NICK line, the nickname after the first name", "M", "1 NAME Олександр \"Сашко\" /Коваль/\n2 GIVN Олександр\n2 NICK Сашко",
     "Коваль", "", "Олександр", "", {}},
    {"a NICK line, a title and the nickname first, no GIVN", "M",
     "1 NAME Прот. \"Сашко\" Олександр Іоаннович /Коваль/\n2 NPFX Прот.\n2 NICK Сашко", "Коваль", "", "Олександр",
     "Іоаннович", {}},
    {"initials", "M", "1 NAME И. П. /Сидоров/", "Сидоров", "", "И.", "П.", {}},
    {"initials after a title the NPFX line gives", "F", "1 NAME Проф. І. П. /Сидоренко/\n2 NPFX Проф.\n2 SURN Сидоренко",
     "Сидоренко", "Сидоренко", "І.", "П.", {}},
    {"an initial after a title no NPFX line gives, GIVN", "M", "1 NAME Dr. J. Henry /Smith/\n2 GIVN J. Henry", "Smith", "",
     "J.", "Henry", {}},
};

// The shown names of a person, as the reader gives them.
struct Shown {
  QString sur, birth, first, patr, full, name, givn;
};
Shown Of(const TINDI& p) { return {p.SURN1, p.SURN0, p.FIRS1, p.PATR1, p.FIO1, p.NAME, p.GIVN}; }

// A NAME value with its given names (the reader's GIVN, where they stand in it as words of their own)
// made `now`; null when they do not stand in it.
QString WithGiven(const QString& name, const QString& givn, const QString& now) {
  const auto edge = [&](qsizetype k) { return k < 0 || k >= name.size() || name[k] == u' ' || name[k] == u'/'; };
  for (qsizetype at = name.indexOf(givn); at >= 0 && !givn.isEmpty(); at = name.indexOf(givn, at + 1))
    if (edge(at - 1) && edge(at + givn.size())) return name.left(at) + now + name.mid(at + givn.size());
  return QString();
}

// The text between the slashes of a NAME value and what stands around it.
std::pair<QString, QString> SurnameAndRest(const QString& name) {
  const qsizetype a = name.indexOf(u'/');
  if (a < 0) return {QString(), name};
  qsizetype b = name.indexOf(u'/', a + 1);
  if (b < 0) b = name.size();
  return {name.mid(a + 1, b - a - 1), name.left(a + 1) + u'|' + name.mid(b)};
}

// GedGenoPro: a GEDCOM file of the source whose surnames the reader takes by other rules (a man's from
// SURN, a woman's from the married name).
enum class Format { Ged, GedGenoPro, At4, At5 };

struct ToolRun {
  const char* what;
  TToolOptions o;
  bool again = false;  // on the file the run before left, not on a new one
};

TToolOptions Replace(int page, const char* olds, const char* now, int which = 2) {
  TToolOptions o;
  o.ComboBox4 = gtNames;
  o.PageControl4 = page;
  const QString a = QString::fromUtf8(olds), b = QString::fromUtf8(now);
  (page == 0 ? o.Edit13 : page == 1 ? o.Edit15 : o.Edit9) = a;
  (page == 0 ? o.Edit14 : page == 1 ? o.Edit16 : o.Edit10) = b;
  o.LastNameChange = which;
  return o;
}
TToolOptions Case(int mode) {
  TToolOptions o;
  o.ComboBox4 = gtSurnameCase;
  o.ComboBox11 = mode;
  return o;
}
TToolOptions Translit() {
  TToolOptions o;
  o.ComboBox4 = gtTranslit;
  o.TransNames = true;
  return o;
}

// The text of the rows of another database (rec_db_id 1) beside a person's own.
const char kForeign[] = "Чужов";

const char kSurnames[] = "Федорова~Сидорова~Федоров~Гончарова";

class NameShapes : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QFile f(dir_.filePath(QStringLiteral("t.lng")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QString table = QStringLiteral("[Transliteration]\n");
    const QString from = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
    const QString to = QStringLiteral("abvgdeejziiklmnoprstufhccss'y'eua");
    for (qsizetype i = 0; i < from.size(); ++i) table += from[i] + QStringLiteral("=") + to[i] + QStringLiteral("\n");
    f.write(table.toUtf8());
    f.close();
    table_ = std::make_unique<platform::TIniFile>(f.fileName());
  }

  QString Write(Format format) {
    ++made_;
    switch (format) {
      case Format::Ged:
      case Format::GedGenoPro: {
        const QString path = dir_.filePath(QStringLiteral("t%1.ged").arg(made_));
        EXPECT_TRUE(namedtrees::WriteGedcom(
            path, kShapes, format == Format::Ged ? "0 HEAD\n1 CHAR UTF-8\n" : "0 HEAD\n1 SOUR GenoPro\n1 CHAR UTF-8\n"));
        return path;
      }
      case Format::At5: {
        const QString path = dir_.filePath(QStringLiteral("t%1.at5").arg(made_));
        namedtrees::WriteAt5(path, kShapes);
        // The other language: the first rows of the fields (the reader shows the last), and after them a
        // row of another database, which the reader does not take for the person.
        platform::TSqliteConnection c;
        c.Open(path.toStdString(), platform::TSqliteConnection::Access::ReadWrite);
        std::int64_t id = 101;
        for (const Shape& s : kShapes) {
          for (int k = 0; k < 4 && s.other[0]; ++k) {
            if (!*s.other[k]) continue;
            const std::string cols = "f_id, f_db_id, rec_id, rec_db_id, rec_table, lang_id, vstr, vblob, lconf, ltrust";
            const std::string where = " FROM ValuesStr WHERE rec_table = 13 AND f_id = " + std::to_string(64 + k) +
                                      " AND rec_id = " + std::to_string(id);
            c.Exec("INSERT INTO ValuesStr (" + cols + ") SELECT " + cols + where);
            c.Exec("UPDATE ValuesStr SET vstr = '" + std::string(s.other[k]) + "', lang_id = 1 WHERE rowid = (SELECT min(rowid)" +
                   where + ")");
            c.Exec("INSERT INTO ValuesStr (" + cols + ") SELECT f_id, f_db_id, rec_id, 1, rec_table, lang_id, '" + kForeign +
                   "', vblob, lconf, ltrust" + where + " AND rowid = (SELECT min(rowid)" + where + ")");
          }
          ++id;
        }
        c.Close();
        return path;
      }
      case Format::At4: {
        const QString path = dir_.filePath(QStringLiteral("t%1.at4").arg(made_));
        engine_.CloseAll();
        namedtrees::WriteAt4(path, kShapes, "names" + std::to_string(made_));
        // The other language: rows of the same fields after the person's own (the reader shows the first).
        TDataModule2 dm;
        dm.dbAT4.SetDatabaseFileName(path.toStdString());
        dm.dbAT4.SetReadOnly(false);
        dm.dbAT4.Open();
        nrd::TNRDTable v;
        v.SetDatabaseName(dm.DatabaseName());
        v.SetTableName("Values");
        v.Open();
        int n = 0;
        for (std::size_t i = 0; i < std::size(kShapes); ++i)
          for (int k = 0; k < 4 && kShapes[i].other[0]; ++k) {
            if (!*kShapes[i].other[k]) continue;
            v.Append();
            v.FieldByName("id").SetAsWideString(QStringLiteral("X%1").arg(++n, 9, 10, QLatin1Char('0')).toStdU16String());
            v.FieldByName("f_id").SetAsWideString(QStringLiteral("P_%1").arg(8 + k).toStdU16String());
            v.FieldByName("r_id").SetAsWideString(
                QStringLiteral("A%1").arg(i + 1, 9, 10, QLatin1Char('0')).toStdU16String());
            v.FieldByName("vstr").SetAsWideString(QString::fromUtf8(kShapes[i].other[k]).toStdU16String());
            v.Post();
          }
        v.Close();
        dm.CloseAll();
        return path;
      }
    }
    return QString();
  }

  Model Load(const QString& path) {
    Model m;
    EXPECT_TRUE(LoadFamilyTree(m, path));
    engine_.CloseAll();
    return m;
  }
  // The file's lines (GEDCOM) or the name rows (".at5": "rowid|text", ".at4": "id|f_id|r_id|text").
  QStringList Stored(Format format, const QString& path) {
    QStringList out;
    if (format != Format::At4 && format != Format::At5) {
      QFile f(path);
      EXPECT_TRUE(f.open(QIODevice::ReadOnly));
      return QString::fromUtf8(f.readAll()).split(u'\n');
    }
    if (format == Format::At5) {
      platform::TSqliteConnection c;
      c.Open(path.toStdString(), platform::TSqliteConnection::Access::ReadOnly);
      platform::TSqliteQuery q(c);
      q.SetSQL("SELECT rowid, vstr FROM ValuesStr WHERE rec_table = 13 AND f_id BETWEEN 64 AND 67 ORDER BY rowid");
      q.Open();
      for (; !q.Eof(); q.Next())
        out << QString::fromStdString(q.Field(0).AsString()) + u'|' + QString::fromStdString(q.Field(1).AsString());
      return out;
    }
    TDataModule2 dm;
    dm.dbAT4.SetDatabaseFileName(path.toStdString());
    dm.dbAT4.Open();
    nrd::TNRDTable t;
    t.SetDatabaseName(dm.DatabaseName());
    t.SetTableName("Values");
    t.SetReadOnly(true);
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
      QStringList r;
      for (const char* col : {"id", "f_id", "r_id", "vstr"})
        r << (t.FieldByName(col).IsNull() ? QString() : QString::fromStdU16String(t.FieldByName(col).AsWideString()));
      if (r[1].startsWith(QStringLiteral("P_")) && r[1].mid(2).toInt() >= 8 && r[1].mid(2).toInt() <= 11) out << r.join(u'|');
    }
    t.Close();
    dm.CloseAll();
    std::sort(out.begin(), out.end());
    return out;
  }

  TToolResult Edit(const QString& path, Model& m, const TToolOptions& o) {
    TToolContext ctx{m, path};
    ctx.write = true;
    ctx.current = 1;
    ctx.translit = table_.get();
    return RunGroupEdit(ctx, o);
  }

  QTemporaryDir dir_;
  std::unique_ptr<platform::TIniFile> table_;
  TDataModule2 engine_;  // keeps the engine started
  int made_ = 0;
};

// What a name becomes: `asked` says whether the tool was asked to change it.
QString Expected(const TToolOptions& o, platform::TIniFile* table, const QString& v, bool asked) {
  if (!asked) return v;
  switch (o.ComboBox4) {
    case gtSurnameCase: return ConvertCase(v, o.ComboBox11);
    case gtTranslit: return TransliterateKeep(table, v, o.ComboBox10 + 1);
    default: break;
  }
  QString olds, now;
  NameReplacement(o, olds, now);
  // The first old value the name is (whole word) or holds (part of a word) is replaced in it.
  const Qt::CaseSensitivity cs = o.N5 ? Qt::CaseSensitive : Qt::CaseInsensitive;
  for (const QString& old : OldValues(olds))
    if (o.N4 ? QString::compare(v, old, cs) == 0 : v.contains(old, cs)) return ReplaceWords(v, old, now, o.N4, o.N5);
  return v;
}

TEST_F(NameShapes, EveryToolOnEveryShapeInEveryFormatChangesTheShownNamesAsked) {
  const std::vector<ToolRun> runs = {
      {"first names", Replace(0, "Иван~Илья~Евдокия~Вера~Joseph~John~Іоанн~Олександр~Ангеліна~И.~І.~J.~Dr.", "Иоанн")},
      {"patronymics", Replace(1, "Петрович~Фёдорович~Ивановна~Фёдоровна~Henry~Іоаннович~Іванівна~П.~John Henry", "Павлович")},
      {"first names, part of a word", [] {
         TToolOptions o = Replace(0, "Іоанн~Олекс~Ф", "Іван");
         o.N4 = false;
         return o;
       }()},
      {"patronymics, part of a word", [] {
         TToolOptions o = Replace(1, "Іоанн~Ф", "Іван");
         o.N4 = false;
         return o;
       }()},
      {"main surnames", Replace(2, kSurnames, "Кротова", 0)},
      {"birth surnames", Replace(2, kSurnames, "Кротова", 1)},
      {"both surnames", Replace(2, kSurnames, "Кротова", 2)},
      {"main surnames, part of a word, any case", [] {
         TToolOptions o = Replace(2, "фЕДОРОВ", "Кротов", 0);
         o.N4 = o.N5 = false;
         return o;
       }()},
      {"surnames upper", Case(0)},
      {"surnames capitalised", Case(1), true},
      {"transliteration", Translit()},
  };
  for (Format format : {Format::Ged, Format::GedGenoPro, Format::At5, Format::At4}) {
    QString path;
    for (const ToolRun& r : runs) {
      SCOPED_TRACE(std::string(format == Format::Ged          ? "GEDCOM"
                               : format == Format::GedGenoPro ? "GEDCOM of GenoPro"
                               : format == Format::At5        ? ".at5"
                                                              : ".at4") + ", " + r.what);
      if (!r.again) path = Write(format);
      Model before = Load(path);
      const QStringList stored = Stored(format, path);
      Model m = Load(path);
      const TToolResult res = Edit(path, m, r.o);
      const Model after = Load(path);
      ASSERT_EQ(before.aIndi.size(), std::size(kShapes) + 1);
      ASSERT_EQ(after.aIndi.size(), before.aIndi.size());
      // Every format shows a person's first name and patronymic alike (a database keeps them apart).
      if (!r.again)
        for (std::size_t i = 1; i < before.aIndi.size(); ++i) {
          SCOPED_TRACE(kShapes[i - 1].what);
          EXPECT_EQ(before.aIndi[i].FIRS1.str().toStdString(), kShapes[i - 1].first);
          EXPECT_EQ(before.aIndi[i].PATR1.str().toStdString(), kShapes[i - 1].patr);
        }
      const bool surnames = r.o.ComboBox4 == gtSurnameCase || (r.o.ComboBox4 == gtNames && r.o.PageControl4 == 2);
      const bool all = r.o.ComboBox4 == gtTranslit;
      const bool ged = format == Format::Ged || format == Format::GedGenoPro;
      for (std::size_t i = 1; i < before.aIndi.size(); ++i) {
        SCOPED_TRACE(kShapes[i - 1].what);
        const Shown b = Of(before.aIndi[i]), a = Of(after.aIndi[i]);
        const int page = r.o.ComboBox4 == gtNames ? r.o.PageControl4 : -1;
        const bool main = all || r.o.ComboBox4 == gtSurnameCase || (page == 2 && r.o.LastNameChange != 1);
        const bool birth = all || r.o.ComboBox4 == gtSurnameCase || (page == 2 && r.o.LastNameChange != 0);
        EXPECT_EQ(a.sur.toStdString(), Expected(r.o, table_.get(), b.sur, main).toStdString());
        EXPECT_EQ(a.birth.toStdString(), Expected(r.o, table_.get(), b.birth, birth).toStdString());
        EXPECT_EQ(a.first.toStdString(), Expected(r.o, table_.get(), b.first, all || page == 0).toStdString());
        EXPECT_EQ(a.patr.toStdString(), Expected(r.o, table_.get(), b.patr, all || page == 1).toStdString());
        // The name shown is made of these parts and holds no part that changed.
        for (const QString& word : a.full.split(u' ', Qt::SkipEmptyParts)) {
          const QString w = QString(word).remove(u'(').remove(u')');
          EXPECT_TRUE(w == a.sur || w == a.birth || a.first.split(u' ').contains(w) || a.patr.split(u' ').contains(w) ||
                      a.sur.split(u' ').contains(w))
              << a.full.toStdString();
        }
        for (const QString& part : {a.sur, a.first, a.patr})
          if (!part.isEmpty()) {
            EXPECT_TRUE(a.full.contains(part)) << a.full.toStdString() << " / " << part.toStdString();
          }
        // The first-name and patronymic tools change the NAME line's given names as they change GIVN: its
        // title, nickname, surname and suffix stay, and every other program reads the name this one shows.
        if (ged && (page == 0 || page == 1)) {
          const QString expected = WithGiven(b.name, b.givn, a.givn);
          EXPECT_FALSE(expected.isNull()) << b.name.toStdString() << " / " << b.givn.toStdString();
          EXPECT_EQ(a.name.toStdString(), expected.toStdString());
        }
        // A surname tool changes the text between the slashes only; the other tools leave it.
        if (ged && !all) {
          const auto [sb, rb] = SurnameAndRest(b.name);
          const auto [sa, ra] = SurnameAndRest(a.name);
          if (surnames) {
            EXPECT_EQ(ra.toStdString(), rb.toStdString());
          } else {
            EXPECT_EQ(sa.toStdString(), sb.toStdString());
          }
        }
      }
      // The protocol lists every line or row changed ("old -> new"), and the count says how many.
      const QStringList now = Stored(format, path);
      int changed = 0;
      if (format == Format::At4) {
        std::set<QString> b(stored.begin(), stored.end()), a(now.begin(), now.end());
        std::vector<QString> gone;
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(gone));
        changed = int(gone.size());
      } else {
        ASSERT_EQ(now.size(), stored.size());
        std::set<QString> shown;
        for (std::size_t i = 1; i < before.aIndi.size(); ++i)
          for (const QString& part : {before.aIndi[i].SURN1.str(), before.aIndi[i].SURN0.str(), before.aIndi[i].FIRS1.str(),
                                      before.aIndi[i].PATR1.str()})
            shown.insert(part);
        for (qsizetype k = 0; k < now.size(); ++k) {
          const QString from = ged ? stored[k] : stored[k].section(u'|', 1);
          const QString to = ged ? now[k] : now[k].section(u'|', 1);
          // Transliteration changes every row of the names; the other tools only the rows the reader shows.
          if (format == Format::At5 && all) {
            EXPECT_EQ(to.toStdString(), TransliterateKeep(table_.get(), from, 1).toStdString());
          }
          if (now[k] == stored[k]) continue;
          ++changed;
          if (format == Format::At5 && !all) {
            EXPECT_TRUE(from != QString::fromUtf8(kForeign) && shown.count(from)) << from.toStdString();
          }
          const QString line = from + QStringLiteral(" -> ") + to;
          EXPECT_TRUE(std::any_of(res.protocol.begin(), res.protocol.end(), [&](const QString& l) { return l.endsWith(line); }))
              << line.toStdString() << "\n" << res.protocol.join(u'\n').toStdString();
        }
      }
      EXPECT_GT(changed, 0);
      EXPECT_TRUE(res.protocol.contains(CountLine(nullptr, "AllChangeValues", changed))) << res.protocol.join(u'\n').toStdString();
    }
  }
}

}  // namespace
