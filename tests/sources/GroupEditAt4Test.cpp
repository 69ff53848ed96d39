// The group edit tools on ".at4" databases: record ids and full names, the role walk of the person
// choice on a four-generation tree with pedigree collapse (and a loop of roles), each tool's dry run
// against its write run, the rows a write run changes (a small golden fixture), long texts, the layout
// per file, a fault after every change rolled back, and a killed writer.
#include "DatabaseCheck.h"
#include "JournalWatch.h"

#include "sources/groupedit/GroupEdit.h"
#include "sources/groupedit/PersonChoice.h"
#include "sources/groupedit/ToolsImpl.h"
#include "sources/readers/Unit2.h"

#include "app/core/ModelDump.h"
#include "app/core/GDate.h"
#include "sources/readers/At4Reader.h"
#include "tools/At4Synth.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace toolsimpl;

TToolOptions Opt(const std::function<void(TToolOptions&)>& f) {
  TToolOptions o;
  f(o);
  return o;
}

// ------------------------------------------------------------------ ids and names

TEST(At4RecordId, StampsAndDigits) {
  EXPECT_EQ(IntToBase62(0), QStringLiteral("0"));
  EXPECT_EQ(IntToBase62(9), QStringLiteral("9"));
  EXPECT_EQ(IntToBase62(10), QStringLiteral("a"));
  EXPECT_EQ(IntToBase62(61), QStringLiteral("Z"));
  EXPECT_EQ(IntToBase62(62), QStringLiteral("10"));
  EXPECT_EQ(IntToBase62(62 * 62 + 61), QStringLiteral("10Z"));
  const QDateTime start(QDate(2004, 1, 1), QTime(0, 0, 0));
  EXPECT_EQ(Base62TimeStamp(true, start), QStringLiteral("0000"));
  EXPECT_EQ(Base62TimeStamp(false, start.addDays(62)), QStringLiteral("1000"));
  EXPECT_EQ(Base62TimeStamp(true, QDateTime(QDate(2004, 1, 2), QTime(23, 59, 58))), QStringLiteral("1GYy"));
  // Before 2004 the days count as 0.
  EXPECT_TRUE(Base62TimeStamp(false, QDateTime(QDate(1999, 5, 5), QTime(1, 2))).startsWith(u'0'));

  std::mt19937 rnd(5);
  const QString a = NewRecordId(start, rnd, {});
  EXPECT_EQ(a.size(), 10);
  EXPECT_TRUE(a.startsWith(QStringLiteral("0000")));
  EXPECT_TRUE(NewRecordId(start.addDays(62), rnd, {}).startsWith(QStringLiteral("10")));
  for (QChar c : a) EXPECT_NE(std::strchr(kBase62Digits, char(c.unicode())), nullptr);
  // An id that is taken is drawn again: with every id of this stamp but the 50th draw taken, the 50th
  // comes out.
  int draws = 0;
  std::set<QString> seen;
  const QString id = NewRecordId(start, rnd, [&](const QString& s) {
    seen.insert(s);
    return ++draws < 50;
  });
  EXPECT_EQ(draws, 50);
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_TRUE(seen.count(id));
  // Even when every id of ten characters is taken the drawing ends (ids grow).
  const QString longer = NewRecordId(start, rnd, [](const QString& s) { return s.size() <= 10; });
  EXPECT_EQ(longer.size(), 11);
}

TEST(At4FullName, LayoutRules) {
  const auto layout = [](std::initializer_list<TFullName> l) { return std::vector<TFullName>(l); };
  const auto el = [](const char* id, const char* prefix = "", const char* suffix = "", const char* emptyval = "",
                     const char* abbr = "0") {
    return TFullName{QString::fromLatin1(id), QString::fromLatin1(abbr), QString::fromUtf8(prefix),
                     QString::fromUtf8(suffix), QString::fromUtf8(emptyval)};
  };
  const std::vector<TFullName> standard =
      layout({el("P_8"), el("P_9", "(", ")"), el("P_10"), el("P_11")});
  struct Case {
    const char* what;
    std::vector<TFullName> layout;
    std::map<QString, QString> values;
    const char* full;
  };
  const std::vector<Case> cases = {
      {"all parts", standard, {{"P_8", "Орлова"}, {"P_9", "Ильина"}, {"P_10", "Ольга"}, {"P_11", "Ивановна"}},
       "Орлова (Ильина) Ольга Ивановна"},
      {"birth surname equal to the surname is left out", standard,
       {{"P_8", "Орлова"}, {"P_9", "Орлова"}, {"P_10", "Ольга"}}, "Орлова Ольга"},
      {"the birth surname before the surname is kept", layout({el("P_9"), el("P_8")}),
       {{"P_8", "Орлова"}, {"P_9", "Орлова"}}, "Орлова Орлова"},
      {"abbreviated", layout({el("P_8"), el("P_10", "", "", "", "1"), el("P_11", "", "", "", "1")}),
       {{"P_8", "Petrov"}, {"P_10", "Ivan"}}, "Petrov I. ."},
      {"empty value takes emptyval", layout({el("P_8", "", "", "?"), el("P_10", "[", "]")}), {{"P_10", "Ivan"}},
       "? [Ivan]"},
      {"nothing", standard, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto value = [&c](const QString& code) {
      auto it = c.values.find(code);
      return it == c.values.end() ? QString() : it->second;
    };
    EXPECT_EQ(At4FullName(c.layout, value, {}, {}), QString::fromUtf8(c.full));
  }
  // The changed codes go through the change, after the birth surname was compared.
  const std::map<QString, QString> v = {{"P_8", "орлова"}, {"P_9", "орлова"}, {"P_10", "ольга"}};
  EXPECT_EQ(At4FullName(
                standard, [&v](const QString& c) { return v.count(c) ? v.at(c) : QString(); },
                [](const QString& c) { return c == u"P_8" || c == u"P_9"; }, [](const QString& s) { return s.toUpper(); }),
            QStringLiteral("ОРЛОВА ольга"));
}

TEST(At4RoleWalk, ExclusionRules) {
  struct Case {
    int item, r1, r2;
    const char* path;
    bool spouses, siblings, excluded;
  };
  const std::vector<Case> cases = {
      {2, 1, 2, "", false, false, false},   // to the father
      {2, 2, 3, "", false, false, true},    // the other parent of the same child
      {2, 1, 1, "", false, false, true},    // a brother, without the box
      {2, 1, 1, "", false, true, true},     // a brother from the start is no sibling of the start's line
      {2, 2, 1, "2", false, true, false},   // the father's child: a sibling
      {2, 2, 1, "21", false, true, true},   // nothing below a sibling
      {2, 1, 6, "", false, false, true},    // a wife without the box
      {2, 1, 6, "", true, false, false},    // with it
      {2, 6, 2, "6", true, false, true},    // nothing beyond a spouse
      {6, 2, 1, "", false, false, false},   // item 6 goes down
      {6, 1, 2, "1", false, false, true},   // and not up again
      {6, 1, 2, "21", true, false, false},  // with spouses: up again after a "1" with no parent step since
      {6, 1, 3, "12", true, false, true},   // ... but not after one
      {3, 1, 3, "", false, false, true},    // fathers only
      {3, 1, 2, "", false, false, false},
      {3, 1, 3, "2", true, false, false},   // with spouses a mother is reached once
      {3, 1, 2, "3", true, false, true},
      {4, 1, 2, "", false, false, true},    // mothers only
      {4, 1, 3, "", false, false, false},
      {7, 2, 1, "", false, false, true},    // outside the chain: children not without the box
      {7, 1, 2, "", false, false, true},    // X in the chain with R1 1
      {7, 5, 6, "", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.item << " " << c.r1 << "->" << c.r2 << " path " << c.path);
    EXPECT_EQ(At4Excluded(c.item, c.r1, c.r2, QString::fromLatin1(c.path), c.spouses, c.siblings, false, true),
              c.excluded);
  }
  // A person of the chain is never excluded; outside it X must be in the chain.
  EXPECT_FALSE(At4Excluded(7, 1, 2, QString(), false, false, true, false));
  EXPECT_TRUE(At4Excluded(7, 2, 1, QString(), true, true, false, false));
  EXPECT_TRUE(At4RoleCarriesName(1));
  EXPECT_FALSE(At4RoleCarriesName(2));
  EXPECT_FALSE(At4RoleCarriesName(3));
  EXPECT_TRUE(At4RoleCarriesName(99));
}

// ------------------------------------------------------------------ files

// The engine stays started for the fixture's files.
class At4Tools : public testing::Test {
 protected:
  static inline const TDateContext kDay = TDateContext::ForDate(QDate(2026, 5, 17));
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  // The tools' language file: a file of the given name and text in the test's folder.
  void UseLanguage(const char* name, const char* text) {
    QFile f(Path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    lang_ = std::make_unique<platform::TIniFile>(Path(name));
  }
  static QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void Write(const at4synth::Tree& t, const QString& path) {
    engine_.CloseAll();
    at4synth::WriteAt4(t, path.toStdString(), "at4tools" + std::to_string(++made_));
  }
  // The tree as the reader gives it, read against one fixed day. An open or unknown date ends on the day
  // of the read: two reads of an unchanged file on either side of midnight would differ there.
  Model Load(const QString& path) {
    Model m;
    TAt4Reader(m, engine_, kDay).At4_Indi(path, {});
    engine_.CloseAll();  // the reader leaves the file open in the module
    return m;
  }
  // The model's dump against the same day, as a std::string so that a failure shows the lines that differ.
  static std::string Dump(const Model& m) { return DumpModel(m, kDay.today).toStdString(); }
  TToolResult Run(const QString& path, const TToolOptions& o, bool write, std::int64_t current = 1,
                  std::function<void(int)> afterChange = {}, const QString& chain = QString()) {
    return RunOn(Load(path), path, o, write, current, std::move(afterChange), chain);
  }
  // A run on a model read from the file before: for the runs of a test on a file it asserts unchanged
  // since that read (a read of the tree is the dearest part of a run on a small file).
  TToolResult RunOn(Model loaded, const QString& path, const TToolOptions& o, bool write, std::int64_t current = 1,
                    std::function<void(int)> afterChange = {}, const QString& chain = QString()) {
    model_ = std::move(loaded);
    TToolContext ctx{model_, path};
    ctx.write = write;
    ctx.current = current;
    ctx.LinkChain = chain;
    ctx.translit = lang_.get();
    ctx.afterChange = std::move(afterChange);
    return RunGroupEdit(ctx, o);
  }
  // Rows of a table as "col|col|..." texts (BLOBs as their UTF-16LE text), sorted.
  std::multiset<QString> Rows(const QString& path, const char* table, std::initializer_list<const char*> cols) {
    TDataModule2 dm;
    dm.dbAT4.SetDatabaseFileName(path.toStdString());
    dm.dbAT4.Open();
    nrd::TNRDTable t;
    t.SetDatabaseName(dm.DatabaseName());
    t.SetTableName(table);
    t.SetReadOnly(true);
    t.Open();
    std::multiset<QString> out;
    for (t.First(); !t.Eof(); t.Next()) {
      QStringList r;
      for (const char* c : cols) {
        nrd::TField& f = t.FieldByName(c);
        if (f.IsNull()) r << QStringLiteral("<null>");
        else if (f.IsBlob()) {
          const std::string b = f.AsBytes();
          r << QString::fromUtf16(reinterpret_cast<const char16_t*>(b.data()), qsizetype(b.size() / 2));
        } else {
          r << QString::fromStdU16String(f.AsWideString());
        }
      }
      out.insert(r.join(u'|'));
    }
    t.Close();
    dm.CloseAll();
    return out;
  }
  // What changed between two row sets: the rows gone and the rows new.
  static std::pair<std::vector<QString>, std::vector<QString>> Diff(const std::multiset<QString>& a,
                                                                    const std::multiset<QString>& b) {
    std::vector<QString> gone, added;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
    return {gone, added};
  }
  // Sets the main-person text of an event.
  static void SetMainpers(const QString& path, const QString& event, const QString& text) {
    TDataModule2 dm;
    dm.dbAT4.SetDatabaseFileName(path.toStdString());
    dm.dbAT4.SetReadOnly(false);
    dm.dbAT4.Open();
    nrd::TNRDTable t;
    t.SetDatabaseName(dm.DatabaseName());
    t.SetTableName("Events");
    t.Open();
    bool found = false;
    for (t.First(); !t.Eof(); t.Next()) {
      if (QString::fromStdU16String(t.FieldByName("id").AsWideString()) != event) continue;
      t.Edit();
      t.FieldByName("mainpers").SetAsWideString(text.toStdU16String());
      t.Post();
      found = true;
      break;
    }
    t.Close();
    dm.CloseAll();
    EXPECT_TRUE(found) << event.toStdString();
  }
  // Puts another full-name layout into the file's "global" row.
  static void SetLayout(const QString& path, const QString& xml) {
    TDataModule2 dm;
    dm.dbAT4.SetDatabaseFileName(path.toStdString());
    dm.dbAT4.SetReadOnly(false);
    dm.dbAT4.Open();
    nrd::TNRDTable g;
    g.SetDatabaseName(dm.DatabaseName());
    g.SetTableName("global");
    g.Open();
    g.First();
    g.Edit();
    std::string bytes;
    for (QChar ch : xml) bytes += char(ch.unicode() & 0xFF), bytes += char(ch.unicode() >> 8);
    g.FieldByName("fullname").SetAsBytes(bytes);
    g.Post();
    g.Close();
    dm.CloseAll();
  }
  // The check nrd-check makes, in this process.
  static std::string NrdCheck(const QString& path) { return CheckDatabase(path); }
  // A copy of a file written before, under another name: the same bytes without writing the tree again.
  void Copy(const QString& from, const QString& to) {
    engine_.CloseAll();
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
  }

  QTemporaryDir dir_;
  TDataModule2 engine_;  // keeps the engine started
  std::unique_ptr<platform::TIniFile> lang_;
  Model model_;
  int made_ = 0;
};

// The four-generation tree of the model walk's tests, as database roles: 1 x 2 have 3 (M) and 4 (F);
// 3 x 5 have 7; 6 x 4 have 8; the cousins 7 x 8 have 9 (M) and 10 (F); 9 x 11 have 12 (no sex).
// Every couple also has a marriage event (roles 5 and 6).
at4synth::Tree ChoiceTree(const std::vector<std::tuple<int, int, std::vector<std::int64_t>>>& families = {}) {
  at4synth::Tree t;
  const char* sex = "MFMFFMMFMFF?";
  for (int i = 1; i <= 12; ++i) {
    at4synth::Person p;
    p.id = QStringLiteral("I%1").arg(i, 9, 10, QLatin1Char('0'));
    p.sex = sex[i - 1] == '?' ? QString() : QString(QChar(sex[i - 1]));
    p.sur = QStringLiteral("S%1").arg(i);
    p.first = QStringLiteral("F%1").arg(i);
    p.fullname = QStringLiteral("P%1").arg(i);
    at4synth::Event b;
    b.id = QStringLiteral("B%1").arg(i, 9, 10, QLatin1Char('0'));
    p.birth = b;
    t.persons.push_back(p);
  }
  const auto fams = families.empty() ? std::vector<std::tuple<int, int, std::vector<std::int64_t>>>{
                                           {1, 2, {3, 4}}, {3, 5, {7}}, {6, 4, {8}}, {7, 8, {9, 10}}, {9, 11, {12}}}
                                     : families;
  int n = 0;
  for (const auto& [h, w, ch] : fams) {
    at4synth::Family f;
    f.father = h;
    f.mother = w;
    f.children = ch;
    at4synth::Event m;
    m.id = QStringLiteral("M%1").arg(++n, 9, 10, QLatin1Char('0'));
    f.marriage = m;
    t.families.push_back(f);
  }
  return t;
}

// The persons a technical-field dry run notes, by their number ("P9" -> 9).
std::set<std::int64_t> Noted(const TToolResult& r) {
  std::set<std::int64_t> s;
  for (qsizetype i = 1; i + 1 < r.protocol.size(); ++i) s.insert(r.protocol[i].section(u' ', 0, 0).mid(1).toLongLong());
  return s;
}

TEST_F(At4Tools, RoleWalkChoosesTheExpectedPersons) {
  const QString path = Path("choice.at4");
  Write(ChoiceTree(), path);
  const Model m = Load(path);
  ASSERT_EQ(m.PersonCount(), 12);
  // Ids sort as the numbers: model index = person number.
  for (int i = 1; i <= 12; ++i) ASSERT_EQ(m.aIndi[std::size_t(i)].FIO1, QStringLiteral("P%1").arg(i));
  struct Case {
    int item, sex;
    bool spouses, siblings;
    std::int64_t current;
    std::set<std::int64_t> at4;  // empty: as the model walk
  };
  const std::vector<Case> cases = {
      {0, 2, false, false, 9, {}},
      {0, 1, false, false, 9, {}},
      {1, 2, false, false, 9, {}},
      {1, 2, false, false, 3, {}},
      {2, 2, false, false, 9, {}},
      {2, 0, false, false, 9, {}},
      {3, 2, false, false, 9, {}},
      {4, 2, false, false, 9, {}},
      {5, 2, false, false, 9, {}},
      {5, 2, false, false, 8, {}},
      {6, 2, false, false, 9, {}},
      {6, 1, false, false, 9, {}},
      // With spouses the role walk also walks on from each spouse it reaches.
      {1, 2, true, false, 3, {3, 5, 7, 8, 9, 10, 11, 12}},
      // With spouses the mothers of the fathers' line too (no further line from a mother).
      {3, 2, true, false, 9, {1, 2, 3, 5, 7, 8, 9}},
      // With siblings: the brothers and sisters of each person of the line, and nothing below them.
      {2, 2, false, true, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {3, 2, false, true, 9, {1, 3, 4, 7, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "item " << c.item << " sex " << c.sex << " spouses " << c.spouses << " siblings "
                                    << c.siblings << " from " << c.current);
    const TToolOptions o = Opt([&c](TToolOptions& x) {
      x.ComboBox5 = 2;
      x.Edit24 = QStringLiteral("5");
      x.RadioGroup14 = c.item;
      x.RadioGroup13 = c.sex;
      x.CheckBox55 = c.spouses;
      x.CheckBox56 = c.siblings;
    });
    const TToolResult r = RunOn(m, path, o, false, c.current);  // dry runs: the file stays as read
    std::set<std::int64_t> expected = c.at4;
    if (expected.empty()) {
      Model mm = m;
      ChooseModelPersons(mm, o, c.current, {}, false, {});
      for (std::size_t i = 1; i < mm.aIndi.size(); ++i)
        if (!mm.aIndi[i].TECH.isEmpty()) expected.insert(std::int64_t(i));
    }
    EXPECT_EQ(Noted(r), expected) << r.protocol.join(u'\n').toStdString();
    // Each person once; the count line counts the person lines.
    EXPECT_EQ(r.protocol.size(), qsizetype(expected.size()) + 2);
    EXPECT_EQ(r.protocol.last(), QStringLiteral("Всего изменений у персон: %1").arg(expected.size()));
  }
  // The kinship path: the current person, and through its roles the persons of the chain.
  const TToolOptions chain = Opt([](TToolOptions& x) {
    x.ComboBox5 = 2;
    x.RadioGroup14 = 7;
  });
  EXPECT_EQ(Noted(RunOn(m, path, chain, false, 9, {}, QStringLiteral("9;7;3"))), (std::set<std::int64_t>{3, 7, 9}));
  EXPECT_EQ(Noted(RunOn(m, path, chain, false, 9, {}, QStringLiteral("9;8;4;1"))), (std::set<std::int64_t>{1, 4, 8, 9}));
}

TEST_F(At4Tools, ALoopOfRolesEnds) {
  // 1 is the child of 3, and 3 the child of 1 and 2; 5 the child of 5.
  const QString path = Path("loop.at4");
  Write(ChoiceTree({{1, 2, {3}}, {3, 4, {1}}, {5, 6, {5}}}), path);
  const Model m = Load(path);  // dry runs: the file stays as read
  for (int item : {1, 2, 5, 6}) {
    SCOPED_TRACE(item);
    const TToolOptions o = Opt([item](TToolOptions& x) {
      x.ComboBox5 = 2;
      x.RadioGroup14 = item;
      x.CheckBox55 = true;
    });
    const std::set<std::int64_t> noted = Noted(RunOn(m, path, o, false, 1));
    EXPECT_TRUE(noted.count(1));
    EXPECT_LE(noted.size(), 4u);
    EXPECT_FALSE(noted.count(5));
  }
}

TEST_F(At4Tools, EachToolDryRunEqualsWriteRunAndChangesOnlyWhatItSays) {
  ASSERT_NO_FATAL_FAILURE(UseLanguage(
      "tr.lng", "[Transliteration]\nА=A;A;A\nа=a;a;a\nО=O;O;O\nо=o;o;o\nИ=I;I;I\nи=i;i;i\nе=e;e;e\nв=v;v;v\nл=l;l;l\n"));
  struct Case {
    const char* what;
    TToolOptions o;
    std::vector<const char*> fields;  // the dump's person fields the tool may change
  };
  const std::vector<Case> cases = {
      {"phone of the descendants", Opt([](TToolOptions& o) {
         o.ComboBox5 = 2;
         o.Edit24 = QStringLiteral("5");
         o.RadioGroup14 = 6;
         o.CheckBox55 = true;
       }),
       {}},
      {"clear the e-mails", Opt([](TToolOptions& o) {
         o.ComboBox5 = 3;
         o.RadioGroup14 = 8;
         o.RadioGroup13 = 0;  // whatever the sex
       }),
       {}},
      {"first names", Opt([](TToolOptions& o) {
         o.ComboBox4 = gtNames;
         o.Edit13 = QStringLiteral("иван~ ~Анна");
         o.Edit14 = QStringLiteral("Ioann");
         o.N5 = false;
       }),
       {"FIRS1", "GIVN", "FIO1"}},
      {"surnames upper", Opt([](TToolOptions& o) { o.ComboBox4 = gtSurnameCase; }), {"SURN", "SURN0", "SURN1", "FIO1"}},
      {"transliteration", Opt([](TToolOptions& o) {
         o.ComboBox4 = gtTranslit;
         o.TransNames = o.TransPlaces = true;
       }),
       {"SURN", "SURN0", "SURN1", "FIRS1", "PATR1", "GIVN", "FIO1", "RESI_PLAC", "BIRT_PLAC", "DEAT_PLAC"}},
  };
  // The tree is written and read once; each case runs on a copy of the file, and both of its runs on
  // the model of that first read (the dry run must leave the file as it was, which is asserted).
  const QString original = Path("original.at4");
  Write(at4synth::MakeTree(40), original);
  const Model m0 = Load(original);
  const std::multiset<QString> values0 = Rows(original, "Values", {"f_id", "r_id", "vstr"});
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir_.filePath(QStringLiteral("tree%1.at4").arg(++made));
    ASSERT_NO_FATAL_FAILURE(Copy(original, path));
    const QByteArray before = Bytes(path);
    const QDateTime mtime = QFileInfo(path).lastModified();
    const TToolResult dry = RunOn(m0, path, c.o, false);
    EXPECT_EQ(Bytes(path), before);
    EXPECT_EQ(QFileInfo(path).lastModified(), mtime);
    const TToolResult wet = RunOn(m0, path, c.o, true);
    EXPECT_EQ(dry.protocol.mid(1), wet.protocol.mid(1));
    EXPECT_GT(wet.changes, 0) << wet.protocol.join(u'\n').toStdString();
    EXPECT_EQ(wet.changes, dry.changes);
    EXPECT_TRUE(wet.reload);
    EXPECT_EQ(NrdCheck(path), "ok");
    // Read back: every person and family as before but for the fields the tool changes.
    const Model m1 = Load(path);
    ASSERT_EQ(m1.PersonCount(), m0.PersonCount());
    Model a = m0, b = m1;
    int changedPersons = 0;
    for (std::size_t i = 1; i < a.aIndi.size(); ++i) {
      bool changed = false;
      for (const char* f : c.fields) {
        TText* x = nullptr;
        TText* y = nullptr;
        const QString name = QString::fromLatin1(f);
        for (auto [p, q] : {std::pair{&a.aIndi[i], &x}, std::pair{&b.aIndi[i], &y}}) {
          TINDI& t = *p;
          *q = name == u"SURN" ? &t.SURN : name == u"SURN0" ? &t.SURN0 : name == u"SURN1" ? &t.SURN1 : name == u"FIRS1" ? &t.FIRS1
             : name == u"PATR1" ? &t.PATR1 : name == u"GIVN" ? &t.GIVN : name == u"FIO1" ? &t.FIO1
             : name == u"RESI_PLAC" ? &t.RESI_PLAC : name == u"BIRT_PLAC" ? &t.BIRT_PLAC : &t.DEAT_PLAC;
        }
        if (*x != *y) changed = true;
        if (c.o.ComboBox4 == gtSurnameCase && name != u"FIO1") { EXPECT_EQ(*y, x->toUpper()); }
        x->clear();
        y->clear();
      }
      if (changed) ++changedPersons;
    }
    for (auto& f : a.aFam) f.MARR_PLAC.clear();
    for (auto& f : b.aFam) f.MARR_PLAC.clear();
    EXPECT_EQ(Dump(a), Dump(b));
    if (!c.fields.empty()) { EXPECT_GT(changedPersons, 0); }
    // The Values rows: as many differ as the protocol's value count says (tools 1 to 3), and only rows
    // of the tool's codes.
    const auto [gone, added] = Diff(values0, Rows(path, "Values", {"f_id", "r_id", "vstr"}));
    for (const QString& r : gone) {
      const QString code = r.section(u'|', 0, 0);
      if (c.o.ComboBox4 == gtTechField) { EXPECT_EQ(code, c.o.ComboBox5 == 2 ? u"P_32" : u"P_33") << r.toStdString(); } else if (c.o.ComboBox4 == gtNames) { EXPECT_EQ(code, u"P_10") << r.toStdString(); } else if (c.o.ComboBox4 == gtSurnameCase) { EXPECT_TRUE(code == u"P_8" || code == u"P_9") << r.toStdString(); }
    }
    if (c.o.ComboBox4 == gtTechField && c.o.RadioGroup14 == 8) {
      EXPECT_TRUE(added.empty());
      EXPECT_EQ(qsizetype(gone.size()), wet.protocol.size() - 2);
    } else if (c.o.ComboBox4 == gtTechField) {
      EXPECT_TRUE(gone.empty());
      EXPECT_EQ(qsizetype(added.size()), wet.protocol.size() - 2);
    } else if (c.o.ComboBox4 != gtTranslit) {
      const QString values = wet.protocol.filter(QStringLiteral("Всего изменений в значениях")).value(0);
      EXPECT_EQ(QString::number(gone.size()), values.section(u' ', -1)) << values.toStdString();
      EXPECT_EQ(gone.size(), added.size());
    }
    // A second dry run finds nothing more to do.
    const TToolResult again = Run(path, c.o, false);
    if (c.o.ComboBox4 != gtTechField) { EXPECT_EQ(again.changes, 0) << again.protocol.join(u'\n').toStdString(); }
  }
}

TEST_F(At4Tools, GoldenRowsOfASmallTree) {
  // Three persons and their birth events; the surname Иванова is replaced wherever it is a whole value:
  // both surnames of 1 (her birth surname, equal to her surname, is not shown in her full name) and
  // the birth surname of her mother 3; both are renamed, and 1's name also in the text of her birth
  // event, where she is the child.
  at4synth::Tree t;
  const auto person = [&t](const char* id, const char* sex, const char* sur, const char* birthSur, const char* first,
                           const char* full) {
    at4synth::Person p;
    p.id = QString::fromLatin1(id);
    p.sex = QString::fromLatin1(sex);
    p.sur = QString::fromUtf8(sur);
    p.birthSur = QString::fromUtf8(birthSur);
    p.first = QString::fromUtf8(first);
    p.fullname = QString::fromUtf8(full);
    at4synth::Event b;
    b.id = QStringLiteral("B") + p.id.mid(1);
    p.birth = b;
    t.persons.push_back(p);
  };
  person("A000000001", "F", "Иванова", "Иванова", "Анна", "Иванова Анна");
  person("A000000002", "M", "Петров", "", "Иван", "Петров Иван");
  person("A000000003", "F", "Орлова", "Иванова", "Мария", "Орлова (Иванова) Мария");
  at4synth::Family f;  // 1 is the child of 2 and 3
  f.father = 2;
  f.mother = 3;
  f.children = {1};
  t.families.push_back(f);
  const QString path = Path("golden.at4");
  Write(t, path);
  const TToolOptions o = Opt([](TToolOptions& x) {
    x.ComboBox4 = gtNames;
    x.PageControl4 = 2;
    x.Edit9 = QStringLiteral("Иванова");
    x.Edit10 = QStringLiteral("Сидорова");
  });
  const auto persons0 = Rows(path, "Persons", {"id", "fullname"});
  const auto values0 = Rows(path, "Values", {"f_id", "r_id", "vstr"});
  const auto events0 = Rows(path, "Events", {"id", "mainpers"});
  const TToolResult r = Run(path, o, true);
  EXPECT_EQ(r.protocol.mid(1), (QStringList{QStringLiteral("Иванова Анна -> Сидорова Анна"),
                                            QStringLiteral("Иванова Анна -> Сидорова Анна"),  // her birth
                                            QStringLiteral("Орлова (Иванова) Мария -> Орлова (Сидорова) Мария"),
                                            QStringLiteral("Всего изменений у персон: 2"),
                                            QStringLiteral("Всего изменений в значениях: 3"),
                                            QStringLiteral("Всего изменений в событиях: 1")}));
  using Rows_ = std::vector<QString>;
  const auto [pg, pa] = Diff(persons0, Rows(path, "Persons", {"id", "fullname"}));
  EXPECT_EQ(pg, (Rows_{QStringLiteral("A000000001|Иванова Анна"), QStringLiteral("A000000003|Орлова (Иванова) Мария")}));
  EXPECT_EQ(pa, (Rows_{QStringLiteral("A000000001|Сидорова Анна"), QStringLiteral("A000000003|Орлова (Сидорова) Мария")}));
  const auto [vg, va] = Diff(values0, Rows(path, "Values", {"f_id", "r_id", "vstr"}));
  EXPECT_EQ(vg, (Rows_{QStringLiteral("P_8|A000000001|Иванова"), QStringLiteral("P_9|A000000001|Иванова"),
                       QStringLiteral("P_9|A000000003|Иванова")}));
  EXPECT_EQ(va, (Rows_{QStringLiteral("P_8|A000000001|Сидорова"), QStringLiteral("P_9|A000000001|Сидорова"),
                       QStringLiteral("P_9|A000000003|Сидорова")}));
  const auto [eg, ea] = Diff(events0, Rows(path, "Events", {"id", "mainpers"}));
  EXPECT_EQ(eg, (Rows_{QStringLiteral("B000000001|Иванова Анна")}));
  EXPECT_EQ(ea, (Rows_{QStringLiteral("B000000001|Сидорова Анна")}));
  EXPECT_EQ(NrdCheck(path), "ok");
}

TEST_F(At4Tools, LongTextsAndNewIds) {
  const QString path = Path("long.at4");
  Write(at4synth::MakeTree(30), path);
  // A value longer than vstr: cut short text, whole text in vblob.
  const QString text = QString(200, u'ж') + QStringLiteral("!");
  TToolOptions o = Opt([&text](TToolOptions& x) {
    x.ComboBox5 = 2;
    x.Edit24 = text;
    x.RadioGroup14 = 6;
  });
  const TToolResult r = Run(path, o, true);
  const auto rows = Rows(path, "Values", {"f_id", "vstr", "vblob", "id"});
  int phones = 0;
  std::set<QString> ids;
  for (const QString& row : rows) {
    ids.insert(row.section(u'|', 3, 3));
    if (!row.startsWith(QStringLiteral("P_32|"))) continue;
    ++phones;
    EXPECT_EQ(row.section(u'|', 1, 1), QString(120, u'ж'));
    EXPECT_EQ(row.section(u'|', 2, 2), text);
    const QString id = row.section(u'|', 3, 3);
    EXPECT_EQ(id.size(), 10);
    for (QChar ch : id) EXPECT_NE(std::strchr(kBase62Digits, char(ch.unicode())), nullptr);
  }
  EXPECT_EQ(phones, r.protocol.size() - 2);
  EXPECT_GT(phones, 5);
  EXPECT_EQ(ids.size(), rows.size());  // every record id once
  // Clearing with an empty value deletes the rows of the persons chosen.
  o.Edit24.clear();
  Run(path, o, true);
  for (const QString& row : Rows(path, "Values", {"f_id"})) EXPECT_NE(row, QStringLiteral("P_32"));
}

// A person with two rows of one technical value: the reader shows the first; clearing the value, by an
// empty value or by the clear of all persons, removes both, or the second would be shown instead.
TEST_F(At4Tools, ClearingAValueRemovesEveryRowOfIt) {
  const QString path = Path("twice.at4");
  for (const int item : {0, 8}) {
    SCOPED_TRACE(item);
    Write(at4synth::MakeTree(12), path);
    const QString person = Load(path).aIndi.at(1)._UID;
    {
      TDataModule2 dm;
      dm.dbAT4.SetDatabaseFileName(path.toStdString());
      dm.dbAT4.SetReadOnly(false);
      dm.dbAT4.Open();
      nrd::TNRDTable t;
      t.SetDatabaseName(dm.DatabaseName());
      t.SetTableName("Values");
      t.Open();
      t.Append();
      t.FieldByName("id").SetAsWideString(u"Vtwice0001");
      t.FieldByName("f_id").SetAsWideString(u"P_33");
      t.FieldByName("r_id").SetAsWideString(person.toStdU16String());
      t.FieldByName("vstr").SetAsWideString(u"second@example.org");
      t.Post();
      t.Close();
      dm.CloseAll();
    }
    const auto mails = [&] {
      std::multiset<QString> out;
      for (const QString& row : Rows(path, "Values", {"f_id", "r_id", "vstr"}))
        if (row.startsWith(QStringLiteral("P_33|") + person + u'|')) out.insert(row.section(u'|', 2));
      return out;
    };
    ASSERT_EQ(mails(), (std::multiset<QString>{QStringLiteral("mail@example.org"), QStringLiteral("second@example.org")}));
    const TToolResult r = Run(path, Opt([item](TToolOptions& x) {
                                x.ComboBox5 = 3;
                                x.Edit24.clear();
                                x.RadioGroup14 = item;
                              }),
                              true);
    EXPECT_EQ(mails(), std::multiset<QString>{}) << r.protocol.join(u'\n').toStdString();
    EXPECT_TRUE(r.protocol.join(u'\n').contains(QStringLiteral("second@example.org"))) << r.protocol.join(u'\n').toStdString();
    if (item == 0) {
      EXPECT_EQ(r.protocol.last(), QStringLiteral("Всего изменений у персон: 1"));
    }
    EXPECT_EQ(NrdCheck(path), "ok");
  }
}

TEST_F(At4Tools, APlaceNameThatWouldNotFitIsLeftAndSaid) {
  // Transliteration makes "ж" two letters: a short name of 150 of them would need 300 of its 200
  // characters. It is kept as it was, with a protocol line; the full name, which fits, changes.
  ASSERT_NO_FATAL_FAILURE(UseLanguage("zh.lng", "[Transliteration]\nж=zh;zh;zh\n"));
  at4synth::Tree t = ChoiceTree();
  at4synth::Place pl;
  pl.id = QStringLiteral("L000000001");
  pl.shortName = QString(150, u'ж');
  pl.fullName = QStringLiteral("жжж");
  t.places.push_back(pl);
  const QString path = Path("place.at4");
  Write(t, path);
  const TToolOptions o = Opt([](TToolOptions& x) {
    x.ComboBox4 = gtTranslit;
    x.TransPlaces = true;
  });
  const TToolResult r = Run(path, o, true);
  ASSERT_EQ(r.protocol.size(), 3) << r.protocol.join(u'\n').toStdString();
  EXPECT_TRUE(r.protocol[1].contains(QStringLiteral("Places.shortname"))) << r.protocol[1].toStdString();
  EXPECT_EQ(r.protocol[2], QStringLiteral("Place FullName: жжж -> zhzhzh"));
  EXPECT_EQ(Rows(path, "Places", {"shortname", "fullname"}),
            (std::multiset<QString>{QString(150, u'ж') + QStringLiteral("|zhzhzh")}));
}

TEST_F(At4Tools, TheLayoutIsKeptPerFile) {
  // Two files, the second with a layout of its own (the first name first): each run uses its file's.
  const QString a = Path("a.at4"), b = Path("b.at4");
  at4synth::Tree lowerAll = ChoiceTree();  // surnames the tool changes
  for (at4synth::Person& p : lowerAll.persons) p.sur = p.sur.toLower();
  Write(lowerAll, a);
  Write(lowerAll, b);
  SetLayout(b, QStringLiteral("<fullname><f fieldID=\"P_10\"/><f fieldID=\"P_8\" prefix=\"/\" suffix=\"/\"/></fullname>"));
  const TToolOptions o = Opt([](TToolOptions& x) {
    x.ComboBox4 = gtSurnameCase;
    x.RadioGroup8 = 0;
  });
  EXPECT_EQ(Run(a, o, false, 9).protocol.value(1), QStringLiteral("P9 -> S9 F9"));
  EXPECT_EQ(Run(b, o, false, 9).protocol.value(1), QStringLiteral("P9 -> F9 /S9/"));
  EXPECT_EQ(Run(a, o, false, 9).protocol.value(1), QStringLiteral("P9 -> S9 F9"));
  // A layout without parts renames nobody (every full name would be empty); the values still change.
  const QString c = Path("c.at4");
  at4synth::Tree lower = ChoiceTree();
  lower.persons[8].sur = QStringLiteral("s9");
  Write(lower, c);
  SetLayout(c, QStringLiteral("<fullname/>"));
  EXPECT_EQ(Run(c, o, false, 9).protocol.mid(1),
            (QStringList{QStringLiteral("P9: s9 -> S9"), QStringLiteral("Всего изменений у персон: 0"),
                         QStringLiteral("Всего изменений в значениях: 1")}));
}

TEST_F(At4Tools, OnlyPersonsWhoseValuesChangeAreRenamed) {
  // Every stored full name ("P1" ...) differs from what the layout builds ("S1 F1" ...): a replacement
  // that matches nobody changes nothing, and one that matches renames only the persons it changes.
  const QString path = Path("names.at4");
  Write(ChoiceTree(), path);
  const auto persons0 = Rows(path, "Persons", {"id", "fullname"});
  const auto events0 = Rows(path, "Events", {"id", "mainpers"});
  const auto values0 = Rows(path, "Values", {"f_id", "r_id", "vstr"});
  struct Case {
    const char* what;
    TToolOptions o;
    QStringList protocol;
  };
  const std::vector<Case> cases = {
      {"names, nobody", Opt([](TToolOptions& x) {
         x.ComboBox4 = gtNames;
         x.Edit13 = QStringLiteral("Nobody");
         x.Edit14 = QStringLiteral("Somebody");
       }),
       {QStringLiteral("Всего изменений у персон: 0"), QStringLiteral("Всего изменений в значениях: 0")}},
      {"surname case, already upper", Opt([](TToolOptions& x) { x.ComboBox4 = gtSurnameCase; }),
       {QStringLiteral("Всего изменений у персон: 0"), QStringLiteral("Всего изменений в значениях: 0")}},
      {"names, one person", Opt([](TToolOptions& x) {
         x.ComboBox4 = gtNames;
         x.Edit13 = QStringLiteral("F9");
         x.Edit14 = QStringLiteral("G9");
       }),
       {QStringLiteral("P9 -> S9 G9"), QStringLiteral("P9 -> S9 G9"), QStringLiteral("Всего изменений у персон: 1"),
        QStringLiteral("Всего изменений в значениях: 1"), QStringLiteral("Всего изменений в событиях: 1")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(path, c.o, false).protocol.mid(1), c.protocol);
    const TToolResult r = Run(path, c.o, true);
    EXPECT_EQ(r.protocol.mid(1), c.protocol);
    if (r.changes == 0) {
      EXPECT_EQ(Rows(path, "Persons", {"id", "fullname"}), persons0);
      EXPECT_EQ(Rows(path, "Events", {"id", "mainpers"}), events0);
      EXPECT_EQ(Rows(path, "Values", {"f_id", "r_id", "vstr"}), values0);
    } else {
      using Rows_ = std::vector<QString>;
      const auto [pg, pa] = Diff(persons0, Rows(path, "Persons", {"id", "fullname"}));
      EXPECT_EQ(pa, (Rows_{QStringLiteral("I000000009|S9 G9")}));
      const auto [eg, ea] = Diff(events0, Rows(path, "Events", {"id", "mainpers"}));
      EXPECT_EQ(ea, (Rows_{QStringLiteral("B000000009|S9 G9")}));
    }
  }
}

TEST_F(At4Tools, ALayoutThatBuildsNothingLeavesTheFullNames) {
  // The layout's only part is a value nobody has: every built name is empty, and no person loses the
  // stored one; the surnames change all the same.
  const QString path = Path("empty.at4");
  at4synth::Tree t = ChoiceTree();
  for (at4synth::Person& p : t.persons) p.sur = p.sur.toLower();
  Write(t, path);
  SetLayout(path, QStringLiteral("<fullname><field fieldID=\"P_13\" prefix=\"\" suffix=\"\" emptyval=\"\" abbr=\"0\"/></fullname>"));
  const auto persons0 = Rows(path, "Persons", {"id", "fullname"});
  const auto events0 = Rows(path, "Events", {"id", "mainpers"});
  const TToolOptions o = Opt([](TToolOptions& x) { x.ComboBox4 = gtSurnameCase; });
  const TToolResult r = Run(path, o, true);
  EXPECT_EQ(r.protocol.value(1), QStringLiteral("P1: s1 -> S1"));
  EXPECT_EQ(r.protocol.mid(r.protocol.size() - 2),
            (QStringList{QStringLiteral("Всего изменений у персон: 0"), QStringLiteral("Всего изменений в значениях: 12")}));
  EXPECT_EQ(Rows(path, "Persons", {"id", "fullname"}), persons0);
  EXPECT_EQ(Rows(path, "Events", {"id", "mainpers"}), events0);
  for (const QString& row : Rows(path, "Values", {"f_id", "vstr"}))
    if (row.startsWith(QStringLiteral("P_8|"))) { EXPECT_EQ(row, row.toUpper()); }
}

TEST_F(At4Tools, TheOldNameIsReplacedOnlyAsAWholeName) {
  // "Ян" is renamed "Иоанн"; the text of his birth also names his mother Марьяна, who keeps her name.
  // Every event text changed is in the protocol.
  at4synth::Tree t;
  const auto person = [&t](const char* id, const char* sex, const char* sur, const char* first) {
    at4synth::Person p;
    p.id = QString::fromLatin1(id);
    p.sex = QString::fromLatin1(sex);
    p.sur = QString::fromUtf8(sur);
    p.first = QString::fromUtf8(first);
    p.fullname = (p.sur + QStringLiteral(" ") + p.first).trimmed();
    at4synth::Event b;
    b.id = QStringLiteral("B") + p.id.mid(1);
    p.birth = b;
    t.persons.push_back(p);
  };
  person("A000000001", "M", "", "Ян");
  person("A000000002", "M", "Ясный", "Пётр");
  person("A000000003", "F", "Ясная", "Марьяна");
  at4synth::Family f;  // 1 is the child of 2 and 3
  f.father = 2;
  f.mother = 3;
  f.children = {1};
  t.families.push_back(f);
  const QString path = Path("whole.at4");
  Write(t, path);
  SetMainpers(path, QStringLiteral("B000000001"), QStringLiteral("Ян и Марьяна Ясная, ЯН-младший, Янина"));
  const TToolOptions o = Opt([](TToolOptions& x) {
    x.ComboBox4 = gtNames;
    x.Edit13 = QStringLiteral("Ян");
    x.Edit14 = QStringLiteral("Иоанн");
  });
  const QStringList expected{QStringLiteral("Ян -> Иоанн"),
                             QStringLiteral("Ян и Марьяна Ясная, ЯН-младший, Янина -> Иоанн и Марьяна Ясная, Иоанн-младший, Янина"),
                             QStringLiteral("Всего изменений у персон: 1"), QStringLiteral("Всего изменений в значениях: 1"),
                             QStringLiteral("Всего изменений в событиях: 1")};
  EXPECT_EQ(Run(path, o, false).protocol.mid(1), expected);
  EXPECT_EQ(Run(path, o, true).protocol.mid(1), expected);
  const auto events = Rows(path, "Events", {"id", "mainpers"});
  EXPECT_EQ(events.count(QStringLiteral("B000000001|Иоанн и Марьяна Ясная, Иоанн-младший, Янина")), 1u);
  EXPECT_EQ(events.count(QStringLiteral("B000000003|Ясная Марьяна")), 1u);
  EXPECT_EQ(Rows(path, "Persons", {"id", "fullname"}).count(QStringLiteral("A000000001|Иоанн")), 1u);
}

TEST_F(At4Tools, AFaultAfterAnyChangeRollsBack) {
  const QString path = Path("fault.at4");
  Write(at4synth::MakeTree(12), path);
  const TToolOptions o = Opt([](TToolOptions& x) { x.ComboBox4 = gtSurnameCase; });
  // Every run starts from this one read of the file: each round asserts that the file still reads as it.
  const Model loaded = Load(path);
  const std::string dump0 = Dump(loaded);
  const auto values0 = Rows(path, "Values", {"id", "f_id", "r_id", "vstr"});
  const int total = RunOn(loaded, path, o, false).changes;
  ASSERT_GT(total, 5);
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE(k);
    EXPECT_THROW(RunOn(loaded, path, o, true, 1, [k](int n) { if (n == k) throw std::runtime_error("fault"); }),
                 std::runtime_error);
    EXPECT_EQ(Dump(Load(path)), dump0);
    EXPECT_EQ(Rows(path, "Values", {"id", "f_id", "r_id", "vstr"}), values0);
    if (k == 1 || k == total || k % 5 == 0) { EXPECT_EQ(NrdCheck(path), "ok"); }
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
  }
  // And the tool still runs to its end afterwards.
  EXPECT_EQ(Run(path, o, true).changes, total);
}

TEST_F(At4Tools, AKilledWriterLeavesTheOldOrTheNewDatabase) {
  const QString path = Path("kill.at4"), done = Path("done.at4");
  const TToolOptions o = Opt([](TToolOptions& x) { x.ComboBox4 = gtSurnameCase; });
  Write(at4synth::MakeTree(150), done);
  const QByteArray original = Bytes(done);
  // Every run starts from this one read of the unchanged file (a child of the fork has it already), so
  // that the child's time goes to the write run the kill is meant for.
  const Model loaded = Load(done);
  const std::string before = Dump(loaded);
  // An uninterrupted run, watched: how many journals it makes (the last is its commit's) and how long
  // the last one lives, from its creation to its deletion (the commit's end).
  using Clock = TJournalWatch::Clock;
  std::vector<std::pair<TJournalWatch::Kind, Clock::time_point>> seen;
  {
    TJournalWatch watch(done, true);
    ASSERT_TRUE(watch.Ok());
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
      for (bool last = false; !last;) {
        last = stop.load();
        Clock::time_point at;
        for (TJournalWatch::Kind k; (k = watch.Next(std::chrono::milliseconds(last ? 200 : 5), &at)) != TJournalWatch::None;)
          seen.emplace_back(k, at);
      }
    });
    RunOn(loaded, done, o, true, 1);
    stop = true;
    watcher.join();
  }
  int journals = 0;
  for (const auto& e : seen) journals += e.first == TJournalWatch::Created;
  ASSERT_GE(journals, 1);
  ASSERT_GE(seen.size(), 2u);
  ASSERT_EQ(seen.back().first, TJournalWatch::Deleted);
  ASSERT_EQ(seen[seen.size() - 2].first, TJournalWatch::Created);
  const auto commitMicroseconds = std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(seen.back().second - seen[seen.size() - 2].second).count(), 1);
  const std::string after = Dump(Load(done));
  ASSERT_NE(before, after);
  // Each child is killed from the moment it starts its commit's journal: at once (even rounds) or at a
  // random moment of the commit's time. A journal left beside the file (whole, or still under its pending
  // name) says that the kill fell inside the commit: then the old database comes back; else the commit
  // was over and the new one stays. A kill at once can still come after the commit when the test waits
  // for a processor meanwhile: such a round is checked all the same, and more rounds are run until half of
  // kRounds fell inside (a bound of four times as many, so that a commit no kill can reach still fails).
  std::mt19937 rnd(11);
  int inside = 0;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds || (inside < kRounds / 2 && round < 4 * kRounds); ++round) {
    SCOPED_TRACE(round);
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(original);
    }
    // A journal the last child left under its pending name is only replaced by the next commit, which
    // then makes no new file for the watch to see: it goes with the rest of the last round.
    QFile::remove(path + QStringLiteral("-journal-new"));
    TJournalWatch watch(path, true);
    ASSERT_TRUE(watch.Ok());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        RunOn(loaded, path, o, true, 1);
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    bool committing = false;
    for (int made = 0; made < journals;) {
      const TJournalWatch::Kind k = watch.Next(std::chrono::seconds(120));
      if (k == TJournalWatch::None) break;
      if (k == TJournalWatch::Created && ++made == journals) committing = true;
    }
    if (round % 2) ::usleep(useconds_t(std::uint64_t(rnd()) % std::uint64_t(commitMicroseconds)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(committing);
    // The journal, or the journal still being written under its pending name, says that the kill
    // fell inside the commit (in the second case the file was not touched yet).
    const bool journalLeft =
        QFile::exists(path + QStringLiteral("-journal")) || QFile::exists(path + QStringLiteral("-journal-new"));
    // A kill inside the commit ends the child; one after it may find the child ended.
    if (journalLeft) {
      EXPECT_TRUE(WIFSIGNALED(status)) << status;
    }
    inside += journalLeft;
    const std::string now = Dump(Load(path));
    EXPECT_EQ(now == before, journalLeft) << (now == before ? "the old database" : now == after ? "the new one" : "neither");
    EXPECT_TRUE(now == before || now == after);
    EXPECT_EQ(NrdCheck(path), "ok");
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
  }
  EXPECT_GE(inside, kRounds / 2) << "the kills at the journal's creation fell outside the commit";
  std::printf("killed writers: %d inside the commit (its journal lived %lld us when not killed)\n", inside,
              static_cast<long long>(commitMicroseconds));
}

}  // namespace
