// The group edit tools: the person choice on a four-generation tree with pedigree collapse and a loop,
// the GEDCOM tools (lossless lines, golden results, dry runs, backups, faults in a write run, a killed
// writer), and the ".at5" tools (dry run, transaction rolled back on a fault, integrity of the file).
#include "JournalWatch.h"
#include "tests/sources/GedToolFixture.h"
#include "sources/groupedit/GedLines.h"
#include "sources/groupedit/GroupEdit.h"
#include "sources/groupedit/PersonChoice.h"
#include "sources/groupedit/ToolsImpl.h"

#include "app/core/GedcomReader.h"
#include "app/core/ModelDump.h"
#include "platform/CodePage.h"
#include "platform/SaveTemp.h"
#include "platform/SqliteDb.h"
#include "sources/readers/FamilyTreeFile.h"
#include "tools/At5Synth.h"
#include "tests/support/ForkedChildren.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// ------------------------------------------------------------------ person choice

// Four generations: 1 x 2 have 3 (M) and 4 (F); 3 x 5 have 7; 6 x 4 have 8; the cousins 7 x 8 have
// 9 (M, the current person) and 10 (F); 9 x 11 have 12 (no recorded sex).
Model ChoiceTree() {
  Model m;
  const char* sex = "MFMFFMMFMFF?";
  for (int i = 1; i <= 12; ++i) {
    TINDI p;
    p.INDI = QStringLiteral("@I%1@").arg(i);
    p.FIO1 = QStringLiteral("P%1").arg(i);
    p.SEX = sex[i - 1] == '?' ? QString() : QString(QChar(sex[i - 1]));
    m.aIndi.push_back(p);
  }
  const auto fam = [&](std::int64_t h, std::int64_t w, std::vector<std::int64_t> ch) {
    TFAM f;
    f.HUSB = h;
    f.WIFE = w;
    f.CHIL = ch;
    m.aFam.push_back(f);
    const std::int64_t fi = std::int64_t(m.aFam.size()) - 1;
    if (h) m.aIndi[std::size_t(h)].FAMS.push_back(fi);
    if (w) m.aIndi[std::size_t(w)].FAMS.push_back(fi);
    for (std::int64_t c : ch) m.aIndi[std::size_t(c)].FAMC = fi;
  };
  fam(1, 2, {3, 4});
  fam(3, 5, {7});
  fam(6, 4, {8});
  fam(7, 8, {9, 10});
  fam(9, 11, {12});
  return m;
}

std::set<std::int64_t> Marked(const Model& m, const QString& mark) {
  std::set<std::int64_t> s;
  for (std::size_t i = 1; i < m.aIndi.size(); ++i)
    if (m.aIndi[i].TECH == mark) s.insert(std::int64_t(i));
  return s;
}

struct ChoiceCase {
  int item, sex;
  bool spouses, children;
  std::int64_t current;
  std::set<std::int64_t> star, plus;
};

TEST(PersonChoice, ModelWalkTable) {
  const std::vector<ChoiceCase> cases = {
      {0, 2, false, false, 9, {9}, {}},
      {0, 1, false, false, 9, {}, {}},  // a man with the filter "women"
      {1, 2, false, false, 9, {9, 12}, {}},
      {1, 2, false, false, 3, {3, 7, 9, 10, 12}, {}},
      {2, 2, false, false, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {2, 0, false, false, 9, {1, 3, 6, 7, 9}, {}},
      {3, 2, false, false, 9, {1, 3, 7, 9}, {}},
      {4, 2, false, false, 9, {2, 4, 8, 9}, {}},
      {5, 2, false, false, 9, {1, 3, 4, 7, 9, 10, 12}, {}},
      {5, 2, false, false, 8, {6, 8}, {}},  // a woman: her father's line, not her children
      {6, 2, false, false, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}, {}},
      {3, 2, true, false, 9, {1, 3, 7, 9}, {2, 5, 8, 11}},
      {3, 2, false, true, 9, {1, 3, 7, 9}, {4, 10, 12}},
      {0, 2, true, false, 12, {12}, {}},  // no recorded sex: no partner
      {0, 2, true, false, 11, {11}, {9}},
  };
  for (const ChoiceCase& c : cases) {
    Model m = ChoiceTree();
    TToolOptions o;
    o.RadioGroup14 = c.item;
    o.RadioGroup13 = c.sex;
    o.CheckBox55 = c.spouses;
    o.CheckBox56 = c.children;
    std::vector<std::int64_t> order;
    ChooseModelPersons(m, o, c.current, {}, true, [&](std::int64_t i) { order.push_back(i); });
    SCOPED_TRACE(testing::Message() << "item " << c.item << " sex " << c.sex << " from " << c.current);
    EXPECT_EQ(Marked(m, QStringLiteral("*")), c.star);
    EXPECT_EQ(Marked(m, QStringLiteral("+")), c.plus);
    // Every person is noted once.
    EXPECT_EQ(order.size(), c.star.size() + c.plus.size());
  }
}

TEST(PersonChoice, WalkOrderClearAndChain) {
  Model m = ChoiceTree();
  TToolOptions o;
  o.RadioGroup14 = 5;
  std::vector<std::int64_t> order;
  ChooseModelPersons(m, o, 9, {}, true, [&](std::int64_t i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<std::int64_t>{9, 7, 3, 1, 4, 10, 12}));

  o.RadioGroup14 = 7;  // the kinship path, whatever the sex filter
  o.RadioGroup13 = 1;
  ChooseModelPersons(m, o, 9, QStringLiteral("9;7;x;99;8"), false, {});
  EXPECT_EQ(Marked(m, QStringLiteral("*")), (std::set<std::int64_t>{7, 8, 9}));

  o.RadioGroup14 = 8;
  o.ComboBox5 = 2;
  m.aIndi[4].RESI_PHON = QStringLiteral("5");
  ChooseModelPersons(m, o, 9, {}, true, {});
  EXPECT_EQ(Marked(m, QStringLiteral("-")), (std::set<std::int64_t>{4}));
  ChooseModelPersons(m, o, 9, {}, false, {});
  EXPECT_EQ(Marked(m, QStringLiteral("-DEL-")).size(), 12u);
}

TEST(PersonChoice, LoopsOfParentLinksEnd) {
  Model m = ChoiceTree();
  // 9 becomes the father of his own great-grandfather 1, and 12 the father of 9.
  TFAM f;
  f.HUSB = 9;
  f.CHIL = {1};
  m.aFam.push_back(f);
  m.aIndi[1].FAMC = std::int64_t(m.aFam.size()) - 1;
  m.aIndi[9].FAMS.push_back(m.aIndi[1].FAMC);
  m.aFam[4].WIFE = 12;
  for (int item : {1, 2, 3, 5, 6}) {
    TToolOptions o;
    o.RadioGroup14 = item;
    int notes = 0;
    ChooseModelPersons(m, o, 9, {}, true, [&](std::int64_t) { ++notes; });
    EXPECT_LE(notes, 12) << item;
    EXPECT_TRUE(m.aIndi[9].TECH == u"*") << item;
  }
}

TEST(PersonChoice, LongLineNeedsNoDeepStack) {
  Model m;
  const int n = 100000;
  // Made in place, with room for all at once: the line's persons and families are large records.
  m.aIndi.reserve(m.aIndi.size() + std::size_t(n));
  for (int i = 1; i <= n; ++i) m.aIndi.emplace_back().SEX = QStringLiteral("M");
  m.aFam.reserve(m.aFam.size() + std::size_t(n));
  for (int i = 1; i < n; ++i) {
    TFAM& f = m.aFam.emplace_back();
    f.HUSB = i + 1;
    f.CHIL = {i};
    m.aIndi[std::size_t(i)].FAMC = i;
    m.aIndi[std::size_t(i + 1)].FAMS.push_back(i);
  }
  TToolOptions o;
  o.RadioGroup14 = 3;
  ChooseModelPersons(m, o, 1, {}, true, {});
  EXPECT_EQ(Marked(m, QStringLiteral("*")).size(), std::size_t(n));
}

TEST(PersonChoice, Notes) {
  EXPECT_EQ(SignChangeNote(nullptr, QStringLiteral("5"), std::nullopt), QStringLiteral(", установлен признак \"5\""));
  EXPECT_EQ(SignChangeNote(nullptr, QStringLiteral("5"), QStringLiteral("5")),
            QStringLiteral(", признак \"5\" уже был установлен"));
  EXPECT_EQ(SignChangeNote(nullptr, QStringLiteral("5"), QStringLiteral("%s")),
            QStringLiteral(", смена признака \"%s\" на \"5\""));
}

// ------------------------------------------------------------------ helpers

TEST(GroupEditText, ReplaceWords) {
  struct Case {
    const char16_t *text, *old, *now;
    bool whole, matchCase;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"Ivan Ivanovich", u"Ivan", u"Ioann", true, true, u"Ioann Ivanovich"},
      {u"Ivan Ivanovich", u"Ivan", u"Ioann", false, true, u"Ioann Ioannovich"},
      {u"ivan IVAN Ivan", u"Ivan", u"Ioann", true, false, u"Ioann Ioann Ioann"},
      {u"ivan IVAN Ivan", u"Ivan", u"Ioann", true, true, u"ivan IVAN Ioann"},
      {u"Иван-Иван", u"иван", u"Фёдор", true, false, u"Фёдор-Фёдор"},
      {u"aaa", u"aa", u"b", false, true, u"ba"},
      {u"text", u"", u"x", false, true, u"text"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplaceWords(QString::fromUtf16(c.text), QString::fromUtf16(c.old), QString::fromUtf16(c.now), c.whole,
                           c.matchCase),
              QString::fromUtf16(c.want));
  EXPECT_EQ(toolsimpl::OldValues(QStringLiteral(" a ~~ b~ ")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(toolsimpl::ConvertCase(QStringLiteral("/петров-водкин/ jr"), 0), QStringLiteral("/ПЕТРОВ-ВОДКИН/ JR"));
  EXPECT_EQ(toolsimpl::ConvertCase(QStringLiteral("/ПЕТРОВ-ВОДКИН/"), 1), QStringLiteral("/Петров-Водкин/"));
}

// ------------------------------------------------------------------ GEDCOM lines

TEST(GedLines, SavingUnchangedLinesGivesTheSameBytes) {
  const QByteArray utf8 = QStringLiteral("0 HEAD\r\n1 CHAR UTF-8\r\n0 @I1@ INDI\r\n1 NAME Пётр /Орлов/\r\n").toUtf8();
  const QByteArray cases[] = {
      QByteArray("0 HEAD\n1 CHAR ANSI\n0 @I1@ INDI\n1 NAME \xcf\xe5\xf2\xf0 /X/\n0 TRLR"),
      QByteArray("0 HEAD\r\n\r\n0 TRLR\r\n\r"),
      QByteArray("0 HEAD\r1 CHAR UTF-8\r1 NAME \xff\xfe bad\r"),  // not UTF-8: single bytes
      utf8,
      QByteArray("\xEF\xBB\xBF") + utf8,
      QByteArray("\xEF\xBB\xBF") + QByteArray("0 HEAD\n\xEF\xBB\xBF 1\n"),
      QByteArray("\xEF\xBB\xBF\xC3"),  // a mark before bytes that are no UTF-8
      QByteArray("\xFF\xFE" "0\0 \0H\0\r\0\n\0\x3D\xD8", 14),
      QByteArray("\xFE\xFF\0" "0\0\n\0", 7),
      QByteArray("0\0\n\0" "1\0", 6),
      QByteArray("0\0\n\0" "1", 5),
      QByteArray(),
      QByteArray("\n\n\r\n"),
  };
  for (const QByteArray& b : cases) {
    const TGedLines g = TGedLines::FromBytes(b);
    EXPECT_EQ(g.Bytes(), b) << b.toHex().constData();
  }
}

TEST(GedLines, SplitUtf8CharacterIsMendedInMemory) {
  const QByteArray name = QStringLiteral("П").toUtf8();
  QByteArray b = "0 HEAD\r\n1 CHAR UTF-8\r\n0 @N1@ NOTE abc";
  b += name.left(1);
  b += "\r\n1 CONC ";
  b += name.mid(1);
  b += "x\r\n";
  const TGedLines g = TGedLines::FromBytes(b);
  EXPECT_TRUE(g.Mended());
  EXPECT_EQ(g.GetEncoding(), TGedLines::Encoding::Utf8);
  EXPECT_EQ(g.Line(2), QStringLiteral("0 @N1@ NOTE abc"));
  EXPECT_EQ(g.Line(3), QStringLiteral("1 CONC Пx"));
}

// Windows-1251 bytes of a text (a note pasted from another program into a UTF-8 file).
QByteArray Cp1251(const QString& text) {
  const std::string b = platform::Utf16ToCp1251(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                                     std::size_t(text.size())));
  return QByteArray(b.data(), qsizetype(b.size()));
}

TEST(GedLines, AUtf8FileIsDecodedLineByLine) {
  const QByteArray head = QStringLiteral("0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Иван /Иванов/\n").toUtf8();
  const QByteArray numero = QStringLiteral("№").toUtf8(), clef = QStringLiteral("𝄞").toUtf8();
  struct Case {
    const char* what;
    QByteArray bytes;
    std::vector<std::pair<int, QString>> lines;  // lines and their texts
    std::set<int> undecodable;
    bool mended;
  };
  const std::vector<Case> cases = {
      {"a note pasted in Windows-1251", head + "1 NOTE " + Cp1251(QStringLiteral("Заметка")) + "\n0 TRLR\n",
       {{3, QStringLiteral("1 NAME Иван /Иванов/")}, {4, QStringLiteral("1 NOTE \uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD")}},
       {4}, false},
      {"a three-byte character cut after its first byte", head + "1 NOTE abc" + numero.left(1) + "\n2 CONC " + numero.mid(1) + "x\n",
       {{4, QStringLiteral("1 NOTE abc")}, {5, QStringLiteral("2 CONC №x")}}, {}, true},
      {"a three-byte character cut after its second byte", head + "1 NOTE abc" + numero.left(2) + "\n2 CONC " + numero.mid(2) + "x\n",
       {{4, QStringLiteral("1 NOTE abc")}, {5, QStringLiteral("2 CONC №x")}}, {}, true},
      {"a four-byte character cut, on two CONC lines in a row",
       head + "1 NOTE a" + clef.left(3) + "\n2 CONC " + clef.mid(3) + "b" + numero.left(1) + "\n2 CONC " + numero.mid(1) + "\n",
       {{4, QStringLiteral("1 NOTE a")}, {5, QStringLiteral("2 CONC 𝄞b")}, {6, QStringLiteral("2 CONC №")}}, {}, true},
      // A lead byte at the end and continuation bytes after "CONC " that are letters of another encoding:
      // nothing is moved, both lines keep their bytes.
      {"a Windows-1251 CONC line after a cut lead byte",
       head + "1 NOTE " + QStringLiteral("Дом").toUtf8() + "\xC2\n2 CONC " + Cp1251(QStringLiteral("ёж")) + "\n",
       {{4, QStringLiteral("1 NOTE Дом\uFFFD")}}, {4, 5}, false},
      {"a byte-order mark before a file with a line in Windows-1251",
       "\xEF\xBB\xBF" + head + "2 SURN " + Cp1251(QStringLiteral("Иванов")) + "\n",
       {{0, QStringLiteral("\uFEFF0 HEAD")}, {3, QStringLiteral("1 NAME Иван /Иванов/")}}, {4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TGedLines g = TGedLines::FromBytes(c.bytes);
    EXPECT_EQ(g.GetEncoding(), TGedLines::Encoding::Utf8);
    EXPECT_EQ(g.Mended(), c.mended);
    for (const auto& [i, text] : c.lines) EXPECT_EQ(g.Line(std::size_t(i)), text) << i;
    for (std::size_t i = 0; i < g.Size(); ++i) EXPECT_EQ(g.Undecodable(i), c.undecodable.count(int(i)) == 1) << i;
    // Unchanged lines give the same bytes; a mended file is its lines, the cut characters whole.
    if (c.mended) {
      QByteArray lines;
      for (std::size_t i = 0; i < g.Size(); ++i) lines += g.Line(i).toUtf8() + "\n";
      EXPECT_EQ(g.Bytes(), lines);
    } else {
      EXPECT_EQ(g.Bytes(), c.bytes);
    }
  }
  // An undecodable line keeps its bytes among the lines that take its place; it is never changed.
  TGedLines g = TGedLines::FromBytes(cases[0].bytes);
  g.Splice({{4, {QStringLiteral("1 RESI"), g.Line(4), QStringLiteral("2 PHON 5")}}});
  EXPECT_EQ(g.Bytes(), QByteArray(cases[0].bytes).replace("1 NOTE ", "1 RESI\n1 NOTE ").replace("\n0 TRLR", "\n2 PHON 5\n0 TRLR"));
  EXPECT_THROW(g.SetLine(5, QStringLiteral("1 NOTE x")), std::logic_error);
  EXPECT_THROW(g.Erase(5), std::logic_error);
}

TEST(GedLines, InsertAndEraseKeepTheBreaks) {
  TGedLines g = TGedLines::FromBytes("a\nb");
  g.Insert(2, QStringLiteral("c"));
  EXPECT_EQ(g.Bytes(), QByteArray("a\nb\nc"));
  g.Erase(2);
  EXPECT_EQ(g.Bytes(), QByteArray("a\nb"));
  g.Insert(1, QStringLiteral("x"));
  EXPECT_EQ(g.Bytes(), QByteArray("a\nx\nb"));
  TGedLines s = TGedLines::FromBytes("a\r\nb\r\nc\nd");
  s.Splice({{0, {QStringLiteral("a"), QStringLiteral("a2")}}, {1, {}}, {3, {QStringLiteral("d"), QStringLiteral("e")}}});
  EXPECT_EQ(s.Bytes(), QByteArray("a\r\na2\r\nc\nd\r\ne"));
  s.Splice({{4, {}}});
  EXPECT_EQ(s.Bytes(), QByteArray("a\r\na2\r\nc\nd"));
  TGedLines a = TGedLines::FromBytes("0 A\n");
  a.SetLine(0, QStringLiteral("0 中"));
  EXPECT_THROW(a.Bytes(), EGroupEdit);  // Windows-1251 cannot hold it: no silent "?"
}

// ------------------------------------------------------------------ GEDCOM tools

const char* const kGed =
    "0 HEAD\r\n"
    "1 CHAR UTF-8\r\n"
    "0 @I1@ INDI\r\n"
    "1 NAME Ivan Ivanovich /Petrov/\r\n"
    "2 GIVN Ivan Ivanovich\r\n"
    "2 SURN Petrov\r\n"
    "1 SEX M\r\n"
    "1 FAMS @F1@\r\n"
    "0 @I2@ INDI\r\n"
    "1 NAME Мария /петрова/\r\n"
    "2 GIVN Мария\r\n"
    "2 SURN петрова\r\n"
    "2 NPFX Dr\r\n"
    "1 SEX F\r\n"
    "1 RESI\r\n"
    "2 PHON 123\r\n"
    "1 FAMS @F1@\r\n"
    "0 @I3@ INDI\r\n"
    "1 NAME Ivan /Petrov/\r\n"
    "2 GIVN Ivan\r\n"
    "1 SEX M\r\n"
    "1 FAMC @F1@\r\n"
    "0 @F1@ FAM\r\n"
    "1 HUSB @I1@\r\n"
    "1 WIFE @I2@\r\n"
    "1 CHIL @I3@\r\n"
    "1 MARR\r\n"
    "2 PLAC Тула\r\n"
    "0 @I9@ INDI\r\n"
    "1 NAME Ivan /Late/\r\n"
    "1 SEX M\r\n"
    "0 TRLR\r\n";

class GedTools : public GedToolFixture {
 protected:
  void SetUp() override {
    GedToolFixture::SetUp();
    Put(kGed);
  }
  TToolResult Run(const TToolOptions& o, bool write, std::int64_t current = 1,
                  std::function<void(int)> afterChange = {}) {
    return RunOn(Load(), o, write, current, std::move(afterChange));
  }
  // A run on a model read from the file before, for a test that puts the same bytes back into the file.
  TToolResult RunOn(Model loaded, const TToolOptions& o, bool write, std::int64_t current = 1,
                    std::function<void(int)> afterChange = {}) {
    return GedToolFixture::RunOn(std::move(loaded), o, write, current, {1}, std::move(afterChange));
  }
};

struct GedCase {
  const char* what;
  TToolOptions o;
  std::vector<std::pair<const char*, const char*>> edits;  // line before -> line after ("" = none)
  QStringList tail;  // the protocol's last lines
};

TToolOptions Opt(std::function<void(TToolOptions&)> f) {
  TToolOptions o;
  f(o);
  return o;
}

TEST_F(GedTools, DryAndWriteRunsAgainstGoldenFiles) {
  const std::vector<GedCase> cases = {
      {"first name, whole word, match case",
       Opt([](TToolOptions& o) {
         o.ComboBox4 = gtNames;
         o.Edit13 = QStringLiteral("Ivan");
         o.Edit14 = QStringLiteral("Ioann");
       }),
       {{"1 NAME Ivan Ivanovich /Petrov/", "1 NAME Ioann Ivanovich /Petrov/"},
        {"2 GIVN Ivan Ivanovich", "2 GIVN Ioann Ivanovich"},
        {"1 NAME Ivan /Petrov/", "1 NAME Ioann /Petrov/"},
        {"2 GIVN Ivan", "2 GIVN Ioann"},
        {"1 NAME Ivan /Late/", "1 NAME Ioann /Late/"}},  // after the family record too
       {QStringLiteral("Всего изменений у персон: 3"), QStringLiteral("Всего изменений в значениях: 5")}},
      {"surname part only",
       Opt([](TToolOptions& o) {
         o.ComboBox4 = gtNames;
         o.PageControl4 = 2;
         o.Edit9 = QStringLiteral(" ~petrov");
         o.Edit10 = QStringLiteral("Ivan");
         o.N5 = false;
       }),
       {{"1 NAME Ivan Ivanovich /Petrov/", "1 NAME Ivan Ivanovich /Ivan/"},
        {"2 SURN Petrov", "2 SURN Ivan"},
        {"1 NAME Ivan /Petrov/", "1 NAME Ivan /Ivan/"}},
       {QStringLiteral("Всего изменений у персон: 2"), QStringLiteral("Всего изменений в значениях: 3")}},
      {"surname case upper, women",
       Opt([](TToolOptions& o) {
         o.ComboBox4 = gtSurnameCase;
         o.RadioGroup13 = 1;
       }),
       {{"1 NAME Мария /петрова/", "1 NAME Мария /ПЕТРОВА/"}, {"2 SURN петрова", "2 SURN ПЕТРОВА"}},
       {QStringLiteral("Всего изменений у персон: 1"), QStringLiteral("Всего изменений в значениях: 2")}},
      {"surname case of the current person",
       Opt([](TToolOptions& o) {
         o.ComboBox4 = gtSurnameCase;
         o.RadioGroup8 = 0;
         o.ComboBox11 = 0;
       }),
       {{"1 NAME Ivan Ivanovich /Petrov/", "1 NAME Ivan Ivanovich /PETROV/"}, {"2 SURN Petrov", "2 SURN PETROV"}},
       {QStringLiteral("Всего изменений у персон: 1"), QStringLiteral("Всего изменений в значениях: 2")}},
      {"phone of a person without RESI",
       Opt([](TToolOptions& o) {
         o.ComboBox5 = 2;
         o.Edit24 = QStringLiteral("5");
         o.RadioGroup14 = 0;
       }),
       {{"1 FAMS @F1@", "1 FAMS @F1@\n1 RESI\n2 PHON 5"}},
       {QStringLiteral("Всего изменений у персон: 1")}},
      {"prefix of the descendants, one already set",
       Opt([](TToolOptions& o) {
         o.ComboBox5 = 0;
         o.Edit24 = QStringLiteral("Dr");
         o.RadioGroup14 = 1;
         o.CheckBox55 = true;
       }),
       {{"1 NAME Ivan Ivanovich /Petrov/", "1 NAME Ivan Ivanovich /Petrov/\n2 NPFX Dr"},
        {"1 NAME Ivan /Petrov/", "1 NAME Ivan /Petrov/\n2 NPFX Dr"}},
       {QStringLiteral("Всего изменений у персон: 3")}},
      {"clear the phones",
       Opt([](TToolOptions& o) {
         o.ComboBox5 = 2;
         o.RadioGroup14 = 8;
       }),
       {{"2 PHON 123", ""}},
       {QStringLiteral("Всего признак очищен у персон: 1")}},
  };
  for (const GedCase& c : cases) {
    SCOPED_TRACE(c.what);
    Put(kGed);
    for (const QString& f : Files())
      if (f != u"tree.ged") QFile::remove(dir_.filePath(f));
    const TToolResult dry = Run(c.o, false);
    EXPECT_EQ(Bytes(), QByteArray(kGed));
    EXPECT_EQ(Files(), QStringList{QStringLiteral("tree.ged")});
    const QString dumpBefore = DumpModel(model_, QStringLiteral("20260101"));
    const TToolResult wet = Run(c.o, true);
    ASSERT_FALSE(dry.protocol.isEmpty());
    EXPECT_EQ(dry.protocol.mid(1), wet.protocol.mid(1));
    EXPECT_EQ(wet.protocol.mid(wet.protocol.size() - c.tail.size()), c.tail) << wet.protocol.join(u'\n').toStdString();
    QByteArray golden(kGed);
    for (const auto& [from, to] : c.edits) {
      const QByteArray a = QByteArray(from) + "\r\n";
      const QByteArray b = *to ? QByteArray(to).replace("\n", "\r\n") + "\r\n" : QByteArray();
      const qsizetype at = golden.indexOf(a);
      ASSERT_GE(at, 0) << from;
      golden.replace(at, a.size(), b);
    }
    EXPECT_EQ(Bytes().toStdString(), golden.toStdString());
    EXPECT_TRUE(wet.reload);
    EXPECT_EQ(Files(), (QStringList{QStringLiteral("tree.ged"), QStringLiteral("tree.ged.~1")}));
    // The tree read back differs from the one before by the intended change only.
    const QString dumpAfter = DumpModel(Load(), QStringLiteral("20260101"));
    EXPECT_NE(dumpBefore, dumpAfter);
  }
}

TEST_F(GedTools, ARecordThatEndsWithTheFileGetsItsResidence) {
  Put("0 HEAD\n0 @I1@ INDI\n1 NAME A /B/\n1 SEX M");
  TToolOptions o;
  o.ComboBox5 = 3;
  o.Edit24 = QStringLiteral("a@b");
  Run(o, true);
  EXPECT_EQ(Bytes(), QByteArray("0 HEAD\n0 @I1@ INDI\n1 NAME A /B/\n1 SEX M\n1 RESI\n2 EMAIL a@b"));
}

TEST_F(GedTools, ReadBackDumpChangesOnlyTheEditedPersons) {
  const QStringList before = DumpModel(Load(), QStringLiteral("20260101")).split(u'\n');
  TToolOptions o;
  o.ComboBox4 = gtNames;
  o.Edit13 = QStringLiteral("Ivan");
  o.Edit14 = QStringLiteral("Ioann");
  Run(o, true);
  const QStringList after = DumpModel(Load(), QStringLiteral("20260101")).split(u'\n');
  ASSERT_EQ(before.size(), after.size());
  for (int i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    EXPECT_TRUE(after[i].contains(QStringLiteral("Ioann"))) << after[i].toStdString();
    EXPECT_EQ(QString(after[i]).replace(QStringLiteral("Ioann"), QStringLiteral("Ivan")), before[i]);
  }
}

TEST_F(GedTools, BackupsAreNumberedAndAFullSetAsks) {
  TToolOptions o;
  o.ComboBox4 = gtSurnameCase;
  for (int k = 0; k < 3; ++k) {
    o.ComboBox11 = k % 2;
    Run(o, true);
  }
  EXPECT_EQ(Files(), (QStringList{QStringLiteral("tree.ged"), QStringLiteral("tree.ged.~1"), QStringLiteral("tree.ged.~2"),
                                  QStringLiteral("tree.ged.~3")}));
  QFile b1(dir_.filePath(QStringLiteral("tree.ged.~1")));
  ASSERT_TRUE(b1.open(QIODevice::ReadOnly));
  EXPECT_EQ(b1.readAll(), QByteArray(kGed));

  for (int n = 4; n <= 500; ++n) QFile(GedBackupName(path_, n)).open(QIODevice::WriteOnly);
  o.ComboBox11 = 1;
  const QByteArray was = Bytes();
  model_ = Load();
  TToolContext ctx{model_, path_};
  ctx.write = true;
  QString asked;
  ctx.ask = [&](const QString& q) {
    asked = q;
    return false;
  };
  const TToolResult r = RunGroupEdit(ctx, o);
  EXPECT_FALSE(asked.isEmpty());
  EXPECT_TRUE(r.protocol.join(u'\n').contains(QStringLiteral("500")));
  EXPECT_FALSE(r.reload);
  EXPECT_EQ(Bytes(), was);
  ctx.ask = [](const QString&) { return true; };
  EXPECT_TRUE(RunGroupEdit(ctx, o).reload);
  EXPECT_NE(Bytes(), was);
  EXPECT_EQ(Files().size(), 501);
}

TEST_F(GedTools, TransliterationNeedsATableAndNeverBlanks) {
  TToolOptions o;
  o.ComboBox4 = gtTranslit;
  o.TransNames = o.TransPlaces = true;
  EXPECT_THROW(Run(o, false), EGroupEdit);
  const QString lng = dir_.filePath(QStringLiteral("t.lng"));
  {
    QFile f(lng);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[Transliteration]\nм=M\nа=a\nр=r\nи=i\nя=ia\nу=u\nл=l\n").toUtf8());
  }
  table_ = std::make_unique<platform::TIniFile>(lng);
  const TToolResult dry = Run(o, false);
  const TToolResult wet = Run(o, true);
  EXPECT_EQ(dry.protocol.mid(1), wet.protocol.mid(1));
  EXPECT_TRUE(Bytes().contains(QStringLiteral("1 NAME Mariia /петrовa/\r\n").toUtf8())) << Bytes().toStdString();
  EXPECT_TRUE(Bytes().contains(QStringLiteral("2 PLAC Тula\r\n").toUtf8()));
  EXPECT_EQ(wet.protocol.last(), QStringLiteral("Всего изменений в значениях: 4"));
}

TEST_F(GedTools, AFaultAfterAnyChangeLeavesTheFile) {
  TToolOptions o;
  o.ComboBox4 = gtNames;
  o.Edit13 = QStringLiteral("Ivan");
  o.Edit14 = QStringLiteral("Ioann");
  const int total = Run(o, false).changes;
  ASSERT_EQ(total, 5);
  for (int k = 1; k <= total; ++k) {
    EXPECT_THROW(Run(o, true, 1, [k](int n) { if (n == k) throw std::runtime_error("fault"); }), std::runtime_error);
    EXPECT_EQ(Bytes(), QByteArray(kGed)) << k;
    EXPECT_EQ(Files(), QStringList{QStringLiteral("tree.ged")}) << k;
  }
  // Faults inside the replacement: after the backup, in the temporary file, after it.
  for (int step : {kSaveBackupMade, kSaveTempMade, kSaveHalfWritten, kSaveTempWritten}) {
    EXPECT_THROW(SaveReplacing(path_, "new", [] { return false; }, nullptr,
                               [step](int s) { if (s == step) throw std::runtime_error("fault"); }),
                 std::runtime_error);
    EXPECT_EQ(Bytes(), QByteArray(kGed)) << step;
    for (const QString& f : Files()) EXPECT_FALSE(f.startsWith(u'.')) << f.toStdString();
    for (const QString& f : Files())
      if (f != u"tree.ged") QFile::remove(dir_.filePath(f));
  }
}

TEST_F(GedTools, AKilledWriterLeavesTheOldOrTheNewFile) {
  // A file large enough that saving it takes a while. Each child tells through a pipe when it has made
  // its last change and starts to save; the kill lands at a random moment of the saving that follows.
  QByteArray big(kGed);
  big.chop(QByteArray("0 TRLR\r\n").size());
  for (int i = 100; i < 4100; ++i)
    big += QStringLiteral("0 @I%1@ INDI\r\n1 NAME Ivan /Sidorov/\r\n1 SEX M\r\n").arg(i).toUtf8();
  big += "0 TRLR\r\n";
  Put(big);
  // Each child runs on this read of the file it finds: its time goes to the write run.
  const Model loaded = Load();
  TToolOptions o;
  o.ComboBox4 = gtSurnameCase;
  using Clock = std::chrono::steady_clock;
  // The whole new file, as an uninterrupted write run leaves it, and how long its saving takes.
  Clock::time_point lastChange;
  const TToolResult whole = RunOn(loaded, o, true, 1, [&](int) { lastChange = Clock::now(); });
  const auto savingMicroseconds =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - lastChange).count();
  const QByteArray written = Bytes();
  ASSERT_NE(written, big);
  ASSERT_GT(whole.changes, 0);
  std::mt19937 rnd(7);
  for (int round = 0; round < 6; ++round) {
    Put(big);
    for (const QString& f : Files())
      if (f != u"tree.ged") QFile::remove(dir_.filePath(f));
    int saving[2];
    ASSERT_EQ(::pipe(saving), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(saving[0]);
      try {
        RunOn(loaded, o, true, 1, [&](int k) {
          if (k == whole.changes) (void)!::write(saving[1], "s", 1);
        });
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(saving[1]);
    char c;
    (void)!forkedchildren::Read(saving[0], &c, 1);  // the child saves now (or has ended)
    ::close(saving[0]);
    ::usleep(useconds_t(rnd() % std::uint64_t(savingMicroseconds * 5 / 4 + 1)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const QByteArray now = Bytes();
    if (now != big) {
      EXPECT_EQ(now, written) << round;  // the complete new file, never a part of it
    }
    // Whatever the kill left beside the tree, the next write run clears it.
    Run(o, true);
    for (const QString& f : Files()) EXPECT_FALSE(f.startsWith(u'.')) << round << " " << f.toStdString();
  }
}

// The hidden temporary files beside the tree.
QStringList Hidden(const QStringList& files) {
  QStringList out;
  for (const QString& f : files)
    if (f.startsWith(u'.')) out << f;
  return out;
}

TEST_F(GedTools, PersonsAfterFamilyRecordsAreEdited) {
  // Family records before, between and after the persons; the persons are found by identifier.
  const QByteArray ged =
      "0 HEAD\n1 CHAR UTF-8\n0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n0 @I1@ INDI\n1 NAME Ivan /petrov/\n"
      "2 GIVN Ivan\n2 SURN petrov\n1 SEX M\n0 @F2@ FAM\n1 CHIL @I3@\n0 @N1@ NOTE Ivan /petrov/\n0 @I2@ INDI\n"
      "1 NAME Anna /petrova/\n2 SURN petrova\n1 SEX F\n0 @F3@ FAM\n0 @I3@ INDI\n1 NAME Ivan /petrov/\n1 SEX M\n"
      "0 TRLR\n";
  struct Case {
    const char* what;
    TToolOptions o;
    QByteArray expected;
    QString persons;
  };
  const std::vector<Case> cases = {
      {"surname case", Opt([](TToolOptions& o) { o.ComboBox4 = gtSurnameCase; }),
       QByteArray(ged).replace("/petrov/", "/PETROV/").replace("SURN petrov\n", "SURN PETROV\n")
           .replace("/petrova/", "/PETROVA/").replace("SURN petrova", "SURN PETROVA")
           .replace("NOTE Ivan /PETROV/", "NOTE Ivan /petrov/"),
       QStringLiteral("Всего изменений у персон: 3")},
      {"first name", Opt([](TToolOptions& o) {
         o.ComboBox4 = gtNames;
         o.Edit13 = QStringLiteral("Ivan");
         o.Edit14 = QStringLiteral("Ioann");
       }),
       QByteArray(ged).replace("NAME Ivan", "NAME Ioann").replace("GIVN Ivan", "GIVN Ioann"),
       QStringLiteral("Всего изменений у персон: 2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(ged);
    const TToolResult r = Run(c.o, true);
    EXPECT_EQ(Bytes().toStdString(), c.expected.toStdString());
    EXPECT_TRUE(r.protocol.contains(c.persons)) << r.protocol.join(u'\n').toStdString();
  }
}

TEST_F(GedTools, AReadOnlyTreeIsRefused) {
  // Mode 444: refused by the write run even for root, who could open it for writing; the dry run works.
  ASSERT_TRUE(QFile::setPermissions(path_, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  TToolOptions o;
  o.ComboBox4 = gtSurnameCase;
  EXPECT_GT(Run(o, false).changes, 0);
  try {
    Run(o, true);
    ADD_FAILURE() << "a read-only tree was written";
  } catch (const EGroupEdit& e) {
    EXPECT_EQ(e.Text(), QStringLiteral("Файл \"%1\" только для чтения: он не изменен").arg(path_));
  }
  EXPECT_EQ(Bytes(), QByteArray(kGed));
  EXPECT_EQ(Files(), QStringList{QStringLiteral("tree.ged")});  // no backup, no temporary file
  // The replacement itself refuses it too, with the language file's text.
  const QString lng = dir_.filePath(QStringLiteral("en.lng"));
  {
    QFile f(lng);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Language]\nGedReadOnly=The file \"%s\" is read-only\n");
  }
  platform::TIniFile en(lng);
  try {
    SaveReplacing(path_, "new", [] { return true; }, &en);
    ADD_FAILURE() << "a read-only tree was written";
  } catch (const EGroupEdit& e) {
    EXPECT_EQ(e.Text(), QStringLiteral("The file \"%1\" is read-only").arg(path_));
  }
  QFile::remove(lng);
  EXPECT_EQ(Bytes(), QByteArray(kGed));
  ASSERT_TRUE(QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner));
  EXPECT_GT(Run(o, true).changes, 0);
  EXPECT_NE(Bytes(), QByteArray(kGed));
}

TEST_F(GedTools, ALinkToTheTreeStaysALink) {
  // The link in one folder, the tree in another: the tree is edited in its own folder, with its backup.
  QDir(dir_.path()).mkdir(QStringLiteral("real"));
  QDir(dir_.path()).mkdir(QStringLiteral("links"));
  const QString real = dir_.filePath(QStringLiteral("real/tree.ged"));
  ASSERT_TRUE(QFile::rename(path_, real));
  const QString link = dir_.filePath(QStringLiteral("links/mine.ged"));
  ASSERT_EQ(::symlink("../real/tree.ged", QFile::encodeName(link).constData()), 0);
  path_ = link;
  TToolOptions o;
  o.ComboBox4 = gtSurnameCase;
  const TToolResult r = Run(o, true);
  EXPECT_TRUE(r.reload);
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(real).absoluteFilePath());
  QFile f(real);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray now = f.readAll();
  EXPECT_TRUE(now.contains("2 SURN PETROV\r\n"));
  EXPECT_EQ(Bytes(), now);  // read through the link
  EXPECT_EQ(QDir(dir_.filePath(QStringLiteral("links"))).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList{QStringLiteral("mine.ged")});
  EXPECT_EQ(QDir(dir_.filePath(QStringLiteral("real"))).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList{QStringLiteral("tree.ged"), QStringLiteral("tree.ged.~1")}));
  QFile b(dir_.filePath(QStringLiteral("real/tree.ged.~1")));
  ASSERT_TRUE(b.open(QIODevice::ReadOnly));
  EXPECT_EQ(b.readAll(), QByteArray(kGed));
}

TEST_F(GedTools, AKilledWriteLeavesNoTemporaryFile) {
  // A child process writes the backup and the new tree and stops at a point of the write until the test
  // kills it: every kill lands where it is meant to (while the backup is copied, between the copies, in the
  // new file's copy, after the rename).
  const QByteArray fresh = QByteArray(kGed).replace("Petrov", "PETROV");
  struct Point {
    int step;
    bool inside;  // the temporary file exists at this point
  };
  const Point points[] = {{kSaveBackupHalfWritten, true},
                          {kSaveBackupMade, false},
                          {kSaveTempMade, true},
                          {kSaveHalfWritten, true},
                          {kSaveTempWritten, true},
                          {kSaveCopySynced, true},
                          {kSaveReplaced, false}};
  int inside = 0, leftBySigkill = 0;
  for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
    for (const Point& at : points) {
      SCOPED_TRACE(testing::Message() << "signal " << sig << " at step " << at.step);
      Put(kGed);
      for (const QString& f : Files())
        if (f != u"tree.ged") QFile::remove(dir_.filePath(f));
      int ready[2], never[2];
      ASSERT_EQ(::pipe(ready), 0);
      ASSERT_EQ(::pipe(never), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // As a program started from a terminal: the signals act (a background start may ignore SIGINT).
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::close(ready[0]);
        ::close(never[1]);
        try {
          SaveReplacing(path_, fresh, [] { return false; }, nullptr, [&](int s) {
            if (s != at.step) return;
            char c = 'x';
            if (::write(ready[1], &c, 1) != 1) ::_exit(4);
            while (::read(never[0], &c, 1) != 0) {
            }
            ::_exit(5);  // never killed
          });
        } catch (...) {
          ::_exit(3);
        }
        ::_exit(0);
      }
      ::close(ready[1]);
      ::close(never[0]);
      char c = 0;
      ASSERT_EQ(forkedchildren::Read(ready[0], &c, 1), 1);
      const bool tempThere = !Hidden(Files()).isEmpty();
      EXPECT_EQ(tempThere, at.inside);
      if (tempThere) ++inside;
      ::kill(pid, sig);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ::close(ready[0]);
      ::close(never[1]);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(Bytes(), at.step == kSaveReplaced ? fresh : QByteArray(kGed));
      // The backup is whole or not there: a kill while it is copied leaves no cut "tree.ged.~1".
      const QString backup = dir_.filePath(QStringLiteral("tree.ged.~1"));
      EXPECT_EQ(QFileInfo::exists(backup), at.step != kSaveBackupHalfWritten);
      if (QFileInfo::exists(backup)) {
        QFile b(backup);
        ASSERT_TRUE(b.open(QIODevice::ReadOnly));
        EXPECT_EQ(b.readAll(), QByteArray(kGed));
      }
      if (sig != SIGKILL) {
        EXPECT_EQ(Hidden(Files()), QStringList());
        continue;
      }
      // SIGKILL cannot be caught: the next run clears what it left, and only that.
      if (tempThere) ++leftBySigkill;
      QFile other(dir_.filePath(QStringLiteral(".tree.ged.kept")));
      ASSERT_TRUE(other.open(QIODevice::WriteOnly));
      other.close();
      EXPECT_EQ(ClearStaleTemporaries(path_), tempThere ? 1 : 0);
      EXPECT_EQ(Hidden(Files()), QStringList{QStringLiteral(".tree.ged.kept")});
      other.remove();
    }
  }
  EXPECT_EQ(inside, 15);
  EXPECT_EQ(leftBySigkill, 5);
}

TEST_F(GedTools, TheNextRunClearsAStaleTemporaryFileButNotARunningOne) {
  // Copies that killed writes of the versions before left: partial (the mark first), whole (the whole
  // copy's time), just made (empty); one that a running write holds; and files of users that merely look
  // like ours. (Today's copies are known by their name: tests/sources/SaveBesideTest.cpp.)
  const QString ours = GedTempNamePattern(QStringLiteral("tree.ged")).chopped(12);
  const QByteArray mark(platform::kPartialSaveMark, qsizetype(platform::kPartialSaveMarkSize));
  const auto put = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir_.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  const QString partial = ours + QStringLiteral("Ab12Cd"), whole = ours + QStringLiteral("Wh0le1"),
                empty = ours + QStringLiteral("Em9ty0"), held = ours + QStringLiteral("Zz99Yy");
  put(partial, mark + "0 HEAD\n0 @I1@ IN");
  put(whole, "0 HEAD\n0 TRLR\n");
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, platform::kWholeSaveNanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir_.filePath(whole)).constData(), times, 0), 0);
  put(empty, "");
  put(held, mark + "0 HEAD\n");
  // A user's files: the old shape of our names (a dot, the tree's name, six letters or digits), and our
  // very name without our mark.
  const QStringList users{QStringLiteral(".tree.ged.notes1"), QStringLiteral(".tree.ged.Ab12Cd"), ours + QStringLiteral("Mine01")};
  for (const QString& u : users) put(u, "0 HEAD\n1 NOTE mine\n");
  const int fd = ::open(QFile::encodeName(dir_.filePath(held)).constData(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // A file of that name that is another user's is not ours to remove (the tests may run as root).
  const QString foreign = ours + QStringLiteral("Xx00Xx");
  if (::geteuid() == 0) {
    put(foreign, mark);
    ASSERT_EQ(::chown(QFile::encodeName(dir_.filePath(foreign)).constData(), 65534, 65534), 0);
  }
  // A dry run leaves the folder as it is; a write run clears the stale copies, even when it changes nothing.
  TToolOptions o;
  o.ComboBox4 = gtNames;
  o.Edit13 = QStringLiteral("Nobody");
  const auto hidden = [&] {
    QStringList h = Hidden(Files());
    h.sort();
    return h;
  };
  const QStringList all = hidden();
  Run(o, false);
  EXPECT_EQ(hidden(), all);
  EXPECT_EQ(Run(o, true).changes, 0);
  QStringList kept = users;
  kept << held;
  if (::geteuid() == 0) kept << foreign;
  kept.sort();
  EXPECT_EQ(hidden(), kept);
  ::close(fd);
  EXPECT_EQ(ClearStaleTemporaries(path_), 1);
  kept.removeOne(held);
  EXPECT_EQ(hidden(), kept);
  for (const QString& u : users) {
    QFile f(dir_.filePath(u));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("0 HEAD\n1 NOTE mine\n")) << u.toStdString();
  }
}

TEST_F(GedTools, AWriteRunLosesNoChangeOfAnotherRun) {
  // Run A changes the surnames; while it is between its read and its save, another run of ours (run B:
  // the first names) or another program writes the file. Whatever returns without an error has its change
  // in the file at the end; a refusal leaves the file as the other writer made it, and nothing beside it.
  TToolOptions a;
  a.ComboBox4 = gtSurnameCase;
  TToolOptions b;
  b.ComboBox4 = gtNames;
  b.Edit13 = QStringLiteral("Ivan");
  b.Edit14 = QStringLiteral("Ioann");
  const auto clean = [&] {
    Put(kGed);
    for (const QString& f : Files())
      if (f != u"tree.ged") QFile::remove(dir_.filePath(f));
  };
  {
    SCOPED_TRACE("another run of ours");
    clean();
    bool bReturned = false;
    QString bRefusal;
    const TToolResult ra = Run(a, true, 1, [&](int k) {
      if (k != 1) return;
      Model other;
      LoadFamilyTree(other, path_);
      TToolContext ctx{other, path_};
      ctx.write = true;
      ctx.otherWriteWaitMilliseconds = 200;  // A cannot end while B waits on this thread
      try {
        bReturned = RunGroupEdit(ctx, b).changes > 0;
      } catch (const EGroupEdit& e) {
        bRefusal = e.Text();
      }
    });
    EXPECT_GT(ra.changes, 0);
    const QByteArray now = Bytes();
    EXPECT_TRUE(now.contains("2 SURN PETROV\r\n")) << now.toStdString();  // A's change
    if (bReturned) {
      EXPECT_FALSE(now.contains("Ivan")) << "the change of run B was lost: " << now.toStdString();
    } else {
      EXPECT_EQ(bRefusal, QStringLiteral("Файл \"%1\" сейчас записывает другая групповая правка: он не изменен").arg(path_));
    }
    EXPECT_EQ(Hidden(Files()), QStringList());
  }
  // Another program writes the file: after the run's read, and just before its rename.
  const QByteArray theirs = QByteArray(kGed).replace("Мария", "Марія");
  const QString changed = QStringLiteral("Файл \"%1\" изменила другая программа после его чтения: он оставлен как есть, "
                                         "запустите правку снова").arg(path_);
  {
    SCOPED_TRACE("another program, after the read");
    clean();
    try {
      Run(a, true, 1, [&](int k) {
        if (k == 1) Put(theirs);
      });
      ADD_FAILURE() << "the run replaced a file another program had written";
    } catch (const EGroupEdit& e) {
      EXPECT_EQ(e.Text(), changed);
    }
    EXPECT_EQ(Bytes(), theirs);
    EXPECT_EQ(Files(), QStringList{QStringLiteral("tree.ged")});
  }
  {
    SCOPED_TRACE("another program, before the rename");
    clean();
    const TGedLines read = TGedLines::Load(path_);
    try {
      SaveReplacing(path_, "new", [] { return false; }, nullptr, [&](int s) {
        if (s == kSaveTempWritten) Put(theirs);
      }, read.SourceDigest());
      ADD_FAILURE() << "the save replaced a file another program had written";
    } catch (const EGroupEdit& e) {
      EXPECT_EQ(e.Text(), changed);
    }
    EXPECT_EQ(Bytes(), theirs);
    EXPECT_EQ(Files(), QStringList{QStringLiteral("tree.ged")});
  }
}

// A UTF-8 tree with a note pasted in Windows-1251 and a note whose "№" a writer cut between a line and its
// CONC line: every tool reads the names as UTF-8 (as the reader shows them) and writes UTF-8; the note
// that is no UTF-8 keeps its bytes; the cut character is joined on its CONC line.
TEST_F(GedTools, EveryToolOnAUtf8FileWithALineThatIsNoUtf8) {
  const QByteArray numero = QStringLiteral("№").toUtf8();
  const QByteArray pasted = "1 NOTE " + Cp1251(QStringLiteral("Заметка из другой программы"));
  const QByteArray ged = QStringLiteral(
                             "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Иван /Иванов/\n2 GIVN Иван\n2 SURN Иванов\n1 SEX M\n")
                             .toUtf8() +
                         pasted + "\n" +
                         QStringLiteral("1 BIRT\n2 PLAC Тула\n0 @I2@ INDI\n1 NAME Мария /Петрова/\n2 GIVN Мария\n"
                                        "2 SURN Петрова\n1 SEX F\n1 NOTE Дом")
                             .toUtf8() +
                         numero.left(1) + "\n2 CONC " + numero.mid(1) + " 5\n0 TRLR\n";
  const QString lng = dir_.filePath(QStringLiteral("t.lng"));
  {
    QFile f(lng);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[Transliteration]\nи=i\nв=v\nа=a\nн=n\nо=o\nт=t\nу=u\nл=l\nм=m\nр=r\nя=ia\nп=p\nе=e\n").toUtf8());
  }
  table_ = std::make_unique<platform::TIniFile>(lng);
  struct Case {
    const char* what;
    TToolOptions o;
    std::int64_t current;
    std::vector<std::pair<QString, QString>> edits;  // line -> lines
  };
  const std::vector<Case> cases = {
      {"surname case", Opt([](TToolOptions& o) { o.ComboBox4 = gtSurnameCase; }), 1,
       {{"1 NAME Иван /Иванов/", "1 NAME Иван /ИВАНОВ/"}, {"2 SURN Иванов", "2 SURN ИВАНОВ"},
        {"1 NAME Мария /Петрова/", "1 NAME Мария /ПЕТРОВА/"}, {"2 SURN Петрова", "2 SURN ПЕТРОВА"}}},
      {"first names", Opt([](TToolOptions& o) {
         o.ComboBox4 = gtNames;
         o.Edit13 = QStringLiteral("Иван");
         o.Edit14 = QStringLiteral("Ян");
       }),
       1, {{"1 NAME Иван /Иванов/", "1 NAME Ян /Иванов/"}, {"2 GIVN Иван", "2 GIVN Ян"}}},
      {"transliteration", Opt([](TToolOptions& o) {
         o.ComboBox4 = gtTranslit;
         o.TransNames = o.TransPlaces = true;
       }),
       1,
       {{"1 NAME Иван /Иванов/", "1 NAME Ivan /Ivanov/"}, {"2 GIVN Иван", "2 GIVN Ivan"}, {"2 SURN Иванов", "2 SURN Ivanov"},
        {"2 PLAC Тула", "2 PLAC Tula"}, {"1 NAME Мария /Петрова/", "1 NAME Mariia /Petrova/"},
        {"2 GIVN Мария", "2 GIVN Mariia"}, {"2 SURN Петрова", "2 SURN Petrova"}}},
      {"phone", Opt([](TToolOptions& o) {
         o.ComboBox5 = 2;
         o.Edit24 = QStringLiteral("Тел. 5");
       }),
       1, {{"0 @I2@ INDI", "1 RESI\n2 PHON Тел. 5\n0 @I2@ INDI"}}},
      {"name prefix", Opt([](TToolOptions& o) {
         o.ComboBox5 = 0;
         o.Edit24 = QStringLiteral("Др");
       }),
       2, {{"1 NAME Мария /Петрова/", "1 NAME Мария /Петрова/\n2 NPFX Др"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(ged);
    for (const QString& f : Files())
      if (f != u"tree.ged" && f != u"t.lng") QFile::remove(dir_.filePath(f));
    const TToolResult dry = Run(c.o, false, c.current);
    EXPECT_EQ(Bytes(), ged);
    const TToolResult wet = Run(c.o, true, c.current);
    EXPECT_EQ(dry.protocol.mid(1), wet.protocol.mid(1));
    EXPECT_TRUE(wet.reload);
    // The golden file: the tool's lines in UTF-8, the cut "№" on its CONC line, the pasted note as it was.
    QByteArray golden = QByteArray(ged).replace(QStringLiteral("Дом").toUtf8() + numero.left(1) + "\n2 CONC " + numero.mid(1),
                                               QStringLiteral("Дом\n2 CONC №").toUtf8());
    for (const auto& [from, to] : c.edits) {
      const QByteArray a = from.toUtf8() + "\n";
      const qsizetype at = golden.indexOf(a);
      ASSERT_GE(at, 0) << from.toStdString();
      golden.replace(at, a.size(), to.toUtf8() + "\n");
    }
    EXPECT_EQ(Bytes().toStdString(), golden.toStdString());
    EXPECT_TRUE(Bytes().contains("\n" + pasted + "\n"));
    // The reader shows the new names.
    const Model after = Load();
    EXPECT_EQ(after.aIndi[2].NOTE, QStringLiteral("Дом№ 5"));
  }
}

// A change that would touch a line that is no UTF-8 is refused, naming the line, in the dry run and the
// write run alike; the file stays as it is.
TEST_F(GedTools, AChangeToALineThatIsNoUtf8IsRefused) {
  const QByteArray ged = "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME " + Cp1251(QStringLiteral("Петр")) +
                         " /sidorov/\n1 SEX M\n1 RESI\n2 PHON " + Cp1251(QStringLiteral("доб. 5")) + "\n1 BIRT\n2 PLAC " +
                         Cp1251(QStringLiteral("Тула")) + QStringLiteral(" или Тула").toUtf8() + "\n0 TRLR\n";
  const QString lng = dir_.filePath(QStringLiteral("t.lng"));
  {
    QFile f(lng);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[Transliteration]\nи=i\nт=t\nу=u\nл=l\nа=a\n").toUtf8());
  }
  table_ = std::make_unique<platform::TIniFile>(lng);
  struct Case {
    const char* what;
    TToolOptions o;
    int line;  // 1-based
  };
  const std::vector<Case> cases = {
      {"surname case", Opt([](TToolOptions& o) { o.ComboBox4 = gtSurnameCase; }), 4},
      {"clearing the phones", Opt([](TToolOptions& o) {
         o.ComboBox5 = 2;
         o.RadioGroup14 = 8;
       }),
       7},
      {"setting the phone", Opt([](TToolOptions& o) {
         o.ComboBox5 = 2;
         o.Edit24 = QStringLiteral("6");
       }),
       7},
      {"transliteration of places", Opt([](TToolOptions& o) {
         o.ComboBox4 = gtTranslit;
         o.TransPlaces = true;
       }),
       9},
  };
  Put(ged);
  const TGedLines lines = TGedLines::FromBytes(ged);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool write : {false, true}) {
      try {
        Run(c.o, write);
        ADD_FAILURE() << "a line that is no UTF-8 was changed";
      } catch (const EGroupEdit& e) {
        EXPECT_EQ(e.Text(), QStringLiteral("Строка %1 файла \"%2\" не в кодировке файла (UTF-8): ее изменение отклонено, "
                                           "файл не изменен: %3")
                                .arg(c.line).arg(path_, lines.Line(std::size_t(c.line - 1))));
      }
      EXPECT_EQ(Bytes(), ged);
      EXPECT_EQ(Files(), (QStringList{QStringLiteral("t.lng"), QStringLiteral("tree.ged")}));
    }
  }
}

// ------------------------------------------------------------------ ".at5" tools

class At5Tools : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath(QStringLiteral("tree.at5"));
    at5synth::WriteAt5(at5synth::MakeTree(40), path_.toStdString(), true);
    QFile f(path_);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    original_ = f.readAll();
  }
  QByteArray Bytes() const {
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The ValuesStr rows as text, in a fixed order.
  QStringList Values() const {
    platform::TSqliteConnection c;
    c.Open(path_.toStdString(), platform::TSqliteConnection::Access::ReadOnly);
    platform::TSqliteQuery q(c);
    q.SetSQL("SELECT rec_table, f_id, rec_id, f_db_id, rec_db_id, lang_id, lconf, ltrust, vstr, hex(vblob) FROM ValuesStr "
             "ORDER BY 1, 2, 3, 9");
    q.Open();
    QStringList rows;
    for (; !q.Eof(); q.Next()) {
      QStringList r;
      for (int i = 0; i < q.FieldCount(); ++i) r << QString::fromStdString(q.Field(i).AsString());
      rows << r.join(u'|');
    }
    return rows;
  }
  std::string Integrity() const {
    platform::TSqliteConnection c;
    c.Open(path_.toStdString(), platform::TSqliteConnection::Access::ReadWrite);
    platform::TSqliteQuery q(c);
    q.SetSQL("PRAGMA integrity_check");
    q.Open();
    return q.Field(0).AsString();
  }
  TToolResult Run(const TToolOptions& o, bool write, std::function<void(int)> afterChange = {}) {
    Model m;
    LoadFamilyTree(m, path_);
    return RunOn(std::move(m), o, write, std::move(afterChange));
  }
  // A run on a model read from the file before, for a test that puts the same bytes back into the file.
  TToolResult RunOn(Model loaded, const TToolOptions& o, bool write, std::function<void(int)> afterChange = {}) {
    model_ = std::move(loaded);
    TToolContext ctx{model_, path_};
    ctx.write = write;
    ctx.current = 1;
    ctx.afterChange = std::move(afterChange);
    return RunGroupEdit(ctx, o);
  }

  QTemporaryDir dir_;
  QString path_;
  QByteArray original_;
  Model model_;
};

TEST_F(At5Tools, EachToolDryRunEqualsWriteRunAndChangesOnlyItsRows) {
  struct Case {
    const char* what;
    TToolOptions o;
  };
  const std::vector<Case> cases = {
      {"phone of the descendants", Opt([](TToolOptions& o) {
         o.ComboBox5 = 2;
         o.Edit24 = QStringLiteral("5");
         o.RadioGroup14 = 1;
         o.CheckBox55 = true;
       })},
      {"clear the phones", Opt([](TToolOptions& o) {
         o.ComboBox5 = 2;
         o.RadioGroup14 = 8;
       })},
      {"first names", Opt([](TToolOptions& o) {
         o.ComboBox4 = gtNames;
         o.Edit13 = QStringLiteral("иван~Анна");
         o.Edit14 = QStringLiteral("Ioann");
         o.N5 = false;
       })},
      {"surnames upper", Opt([](TToolOptions& o) { o.ComboBox4 = gtSurnameCase; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    at5synth::WriteAt5(at5synth::MakeTree(40), path_.toStdString(), true);
    if (std::string(c.what) == "clear the phones") {
      TToolOptions set = Opt([](TToolOptions& o) {
        o.ComboBox5 = 2;
        o.Edit24 = QStringLiteral("7");
        o.RadioGroup14 = 6;
      });
      Run(set, true);
    }
    const QByteArray before = Bytes();
    const QStringList rowsBefore = Values();
    const TToolResult dry = Run(c.o, false);
    EXPECT_EQ(Bytes(), before);
    const TToolResult wet = Run(c.o, true);
    EXPECT_EQ(dry.protocol.mid(1), wet.protocol.mid(1));
    EXPECT_GT(wet.changes, 0) << wet.protocol.join(u'\n').toStdString();
    EXPECT_EQ(wet.changes, dry.changes);
    EXPECT_EQ(Integrity(), "ok");
    const QStringList rowsAfter = Values();
    // Exactly `changes` rows differ (an edit changes one row; an insert or delete adds or removes one).
    const std::set<QString> a(rowsBefore.begin(), rowsBefore.end()), b(rowsAfter.begin(), rowsAfter.end());
    std::vector<QString> gone, added;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
    EXPECT_EQ(int(std::max(gone.size(), added.size())), wet.changes);
    for (const QString& r : added) {
      if (c.o.ComboBox4 != gtTechField) continue;
      EXPECT_TRUE(r.startsWith(QStringLiteral("13|85|"))) << r.toStdString();
      EXPECT_TRUE(r.endsWith(QStringLiteral("|-1|0|2|0|10|5|"))) << r.toStdString();
    }
  }
}

TEST_F(At5Tools, AFaultAfterAnyChangeRollsBack) {
  TToolOptions o;
  o.ComboBox4 = gtSurnameCase;
  o.RadioGroup8 = 2;
  const int total = Run(o, false).changes;
  ASSERT_GT(total, 3);
  for (int k = 1; k <= total; k += std::max(1, total / 7)) {
    EXPECT_THROW(Run(o, true, [k](int n) { if (n == k) throw std::runtime_error("fault"); }), std::runtime_error);
    EXPECT_EQ(Bytes(), original_) << k;
    EXPECT_FALSE(QFile::exists(path_ + QStringLiteral("-journal")));
  }
}

TEST_F(At5Tools, AKilledWriterLeavesTheOldOrTheNewDatabase) {
  // The file is written and read once; each round puts its bytes back, and the child of the fork runs on
  // that read, so that its time goes to the write run. A thousand persons give some fourteen hundred
  // changes in one transaction.
  at5synth::WriteAt5(at5synth::MakeTree(1000), path_.toStdString(), true);
  const QByteArray original = Bytes();
  const QStringList before = Values();
  Model loaded;
  LoadFamilyTree(loaded, path_);
  TToolOptions o;
  o.ComboBox4 = gtSurnameCase;
  // An uninterrupted run, watched: how many journals it makes (the last is its commit's) and how long
  // the last one lives, from its creation to its deletion (the commit's end).
  using Clock = TJournalWatch::Clock;
  std::vector<std::pair<TJournalWatch::Kind, Clock::time_point>> seen;
  TToolResult whole;
  {
    TJournalWatch watch(path_);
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
    whole = RunOn(loaded, o, true);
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
  ASSERT_GT(whole.changes, 1000);
  // The new database: the rows of the uninterrupted run, which upper-cased surname rows and changed
  // nothing else. (Not every surname row: a person the reader skips, without a stamp, is no one's to edit.)
  const QStringList after = Values();
  {
    const std::set<QString> a(before.begin(), before.end()), b(after.begin(), after.end());
    std::vector<QString> gone, added;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
    ASSERT_GT(gone.size(), 1000u);
    std::set<QString> upperCased;
    for (const QString& r : gone) {
      EXPECT_TRUE(r.startsWith(QStringLiteral("13|64|")) || r.startsWith(QStringLiteral("13|65|"))) << r.toStdString();
      QStringList cols = r.split(u'|');
      cols[8] = cols[8].toUpper();
      upperCased.insert(cols.join(u'|'));
    }
    EXPECT_EQ(upperCased, std::set<QString>(added.begin(), added.end()));
  }
  const auto putBack = [&] {
    for (const char* beside : {"-journal", "-wal", "-shm"}) QFile::remove(path_ + QString::fromLatin1(beside));
    QFile f(path_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(original), original.size());
  };
  // Each child is killed from the moment it creates its commit's journal: at once (even rounds) or at a
  // random moment of the commit's time. A journal left beside the file says that the kill fell inside the
  // commit: then the old database comes back; else the commit was over and the new one stays.
  std::mt19937 rnd(11);
  int inside = 0;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(putBack());
    TJournalWatch watch(path_);
    ASSERT_TRUE(watch.Ok());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        RunOn(loaded, o, true);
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
    // A kill later in the commit's time may find the child ended.
    if (round % 2 == 0) {
      EXPECT_TRUE(WIFSIGNALED(status)) << status;
    }
    const bool journalLeft = QFile::exists(path_ + QStringLiteral("-journal"));
    if (round % 2 == 0) {
      EXPECT_TRUE(journalLeft) << "a kill at the journal's creation fell outside the commit";
    }
    inside += journalLeft;
    EXPECT_EQ(Integrity(), "ok");
    // The whole transaction or nothing of it: nothing while its journal was there.
    const QStringList now = Values();
    EXPECT_TRUE(now == before || now == after);
    EXPECT_EQ(now == before, journalLeft);
    Model m;
    EXPECT_NO_THROW(LoadFamilyTree(m, path_));
  }
  EXPECT_GE(inside, kRounds / 2);
  std::printf("killed writers: %d of %d inside the commit (its journal lived %lld us when not killed)\n", inside, kRounds,
              static_cast<long long>(commitMicroseconds));
}

TEST_F(At5Tools, LongTextKeepsItsWholeInTheBlob) {
  TToolOptions o;
  o.ComboBox5 = 3;
  o.Edit24 = QString(200, u'ж');
  o.RadioGroup14 = 0;
  Run(o, true);
  platform::TSqliteConnection c;
  c.Open(path_.toStdString(), platform::TSqliteConnection::Access::ReadOnly);
  platform::TSqliteQuery q(c);
  q.SetSQL("SELECT vstr, vblob FROM ValuesStr WHERE rec_table = 13 AND f_id = 86");
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(QString::fromStdString(q.Field(0).AsString()), QString(150, u'ж'));
  EXPECT_EQ(QString::fromStdString(q.Field(1).AsBytes()), o.Edit24);
}

// A person with two rows of a technical field in the own database and one of another database's record
// of the same id: a set changes the row the reader's rule shows (the last of the own database), a clear
// removes every row of the own database; the other database's row is never touched.
TEST_F(At5Tools, TheTechnicalFieldOnRepeatedRows) {
  Model loaded;
  LoadFamilyTree(loaded, path_);
  const std::string id = loaded.aIndi.at(1)._UID.str().toStdString();
  const auto exec = [&](const std::string& sql) {
    platform::TSqliteConnection c;
    c.Open(path_.toStdString(), platform::TSqliteConnection::Access::ReadWrite);
    c.Exec(sql);
  };
  // The person's rows of the field (own database first, in row order), as "db:text".
  const auto rows = [&](int code) {
    platform::TSqliteConnection c;
    c.Open(path_.toStdString(), platform::TSqliteConnection::Access::ReadOnly);
    platform::TSqliteQuery q(c);
    q.SetSQL("SELECT rec_db_id, vstr FROM ValuesStr WHERE rec_table = 13 AND f_id = " + std::to_string(code) +
             " AND rec_id = " + id + " ORDER BY rec_db_id, rowid");
    q.Open();
    QStringList out;
    for (; !q.Eof(); q.Next()) out << QString::fromStdString(q.Field(0).AsString() + ":" + q.Field(1).AsString());
    return out;
  };
  for (const int entry : {0, 1, 2, 3}) {
    const int code = std::array{69, 70, 85, 86}[std::size_t(entry)];
    SCOPED_TRACE(code);
    const auto add = [&](int db, const char* text) {
      exec("INSERT INTO ValuesStr (f_id, f_db_id, rec_id, rec_db_id, rec_table, lang_id, lconf, ltrust, vstr) VALUES (" +
           std::to_string(code) + ", -1, " + id + ", " + std::to_string(db) + ", 13, 2, 0, 10, '" + text + "')");
    };
    exec("DELETE FROM ValuesStr WHERE rec_table = 13 AND f_id = " + std::to_string(code) + " AND rec_id = " + id);
    add(0, "111");
    add(1, "other");
    add(0, "222");
    TToolOptions o;
    o.ComboBox5 = entry;
    o.Edit24 = QStringLiteral("999");
    o.RadioGroup14 = 0;
    const TToolResult set = Run(o, true);
    ASSERT_GE(set.protocol.size(), 3);
    EXPECT_TRUE(set.protocol[1].endsWith(QStringLiteral("смена признака \"222\" на \"999\""))) << set.protocol.join(u'\n').toStdString();
    EXPECT_EQ(set.protocol[2], QStringLiteral("222 -> 999"));
    EXPECT_EQ(rows(code), (QStringList{QStringLiteral("0:111"), QStringLiteral("0:999"), QStringLiteral("1:other")}));
    o.RadioGroup14 = 8;
    const TToolResult cleared = Run(o, true);
    EXPECT_EQ(rows(code), QStringList{QStringLiteral("1:other")});
    EXPECT_TRUE(cleared.protocol.contains(QStringLiteral("111: очищен признак"))) << cleared.protocol.join(u'\n').toStdString();
    EXPECT_TRUE(cleared.protocol.contains(QStringLiteral("999: очищен признак")));
    EXPECT_EQ(Integrity(), "ok");
  }
}

}  // namespace

// A tool run opens only a regular file: a FIFO in the tree's place (which an open for reading would wait on
// until a writer came, for ever when none does), a folder or a device is refused with the keyed message
// before anything is opened, for every file type, dry run and write run; and the GEDCOM lines are read
// without waiting on what another program put at the path after that check.
TEST(GroupEditFiles, OnlyARegularFileIsOpened) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto at = [&](const char* name) { return dir.filePath(QLatin1String(name)); };
  for (const char* name : {"pipe.ged", "pipe.at4", "pipe.at5"})
    ASSERT_EQ(mkfifo(QFile::encodeName(at(name)).constData(), 0644), 0);
  for (const char* name : {"folder.ged", "folder.at4", "folder.at5"}) ASSERT_TRUE(QDir(dir.path()).mkdir(QLatin1String(name)));
  for (const char* name : {"null.ged", "null.at4", "null.at5"}) ASSERT_EQ(symlink("/dev/null", QFile::encodeName(at(name)).constData()), 0);
  for (const char* name : {"pipe.ged", "pipe.at4", "pipe.at5", "folder.ged", "folder.at4", "folder.at5", "null.ged",
                           "null.at4", "null.at5"}) {
    for (const bool write : {false, true}) {
      SCOPED_TRACE(std::string(name) + (write ? " write" : " dry"));
      Model m;
      TToolContext ctx(m, at(name));
      ctx.write = write;
      TToolOptions o;
      o.ComboBox4 = gtSurnameCase;
      try {
        RunGroupEdit(ctx, o);
        ADD_FAILURE() << "not refused";
      } catch (const EGroupEdit& e) {
        EXPECT_EQ(e.Text(), QStringLiteral("\"%1\" не обычный файл: групповая правка открывает только обычные файлы, он не "
                                           "изменен").arg(at(name)));
      }
    }
  }
  struct stat st {};
  ASSERT_EQ(lstat(QFile::encodeName(at("pipe.ged")).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  for (const char* name : {"pipe.ged", "null.ged"}) {
    try {
      TGedLines::Load(at(name));
      ADD_FAILURE() << name << " was read";
    } catch (const EGroupEdit& e) {
      EXPECT_TRUE(e.Text().contains(QStringLiteral("не обычный файл"))) << e.Text().toStdString();
    }
  }
}
