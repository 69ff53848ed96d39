/*
 * Tests PersInfo, which writes a person's card into a QTextDocument and fills a TPersonCard with
 * its links and chart picture. The checks cover its plain text, its link targets, its colours and
 * styles, repeated relatives, the identifier option and empty cases. Runs and LinkTargets read the
 * document back fragment by fragment, with PersonOfAnchor turning each href into a person index.
 * The Card fixture adds places, a note, a death, record identifiers and a son to the tree of Clan.
 * Further tests check PaintTree and PaintCell through a canvas that records its calls, the RTF
 * export, and a LibreOffice conversion of the saved card.
 */
#include "app/charts/PersonCard.h"
#include "KinshipFixtures.h"
#include "platform/qt/RecordingCanvas.h"
#include "platform/qt/RtfWriter.h"
#include "tests/sheet/LibreOfficeRun.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextFragment>

#include <gtest/gtest.h>

namespace {

// One text fragment of the card: its link, text, weight and underline, and its colour as 24-bit
// RGB.
struct TCardRun {
  QString href;
  QString text;
  bool bold, underline;
  QRgb color;
};

// The text runs of a card with their links and styles, in order.
std::vector<TCardRun> Runs(const QTextDocument& doc) {
  std::vector<TCardRun> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      // Image fragments (the chart) are skipped, so only text runs are returned.
      if (!f.isValid() || f.charFormat().isImageFormat()) continue;
      const QTextCharFormat cf = f.charFormat();
      // The alpha byte is masked off so that colours compare with plain values such as 0x000080.
      out.push_back({cf.anchorHref(), f.text(), cf.fontWeight() >= QFont::Bold, cf.fontUnderline(),
                     cf.foreground().color().rgb() & 0xFFFFFF});
    }
  return out;
}

// Person indexes of the linked runs in document order; PersonOfAnchor gives 0 for an href it
// cannot parse.
std::vector<std::int64_t> LinkTargets(const QTextDocument& doc) {
  std::vector<std::int64_t> out;
  for (const TCardRun& r : Runs(doc))
    if (!r.href.isEmpty()) out.push_back(PersonOfAnchor(r.href));
  return out;
}

// Fills the person a of Clan's tree with every field the card prints, and adds a son to a's
// marriage.
struct Card : Clan {
  Card() {
    TINDI& A = m.aIndi[size_t(a)];
    A.BIRT_PLAC = QStringLiteral("Tula");
    A.BIRT_NOTE = QStringLiteral("born at home");
    A.DEAT = QStringLiteral("+");
    A.DEAT_DATE.NORM = QStringLiteral("05.06.1950");
    A.DEAT_PLAC = QStringLiteral("Orel");
    A.INDI = QStringLiteral("@I10@");
    m.aIndi[size_t(f)].INDI = QStringLiteral("@I6@");
    // The first family in which a is a spouse; its date, place and FAM identifier feed the "Брак"
    // line and the identifier mode.
    TFAM& marriage = m.aFam[size_t(A.FAMS.front())];
    marriage.MARR_DATE.NORM = QStringLiteral("07.08.1915");
    marriage.MARR_PLAC = QStringLiteral("Kaluga");
    marriage.FAM = QStringLiteral("@F7@");
    // The son is attached by hand to the existing marriage, because Family would create a new
    // family.
    son = Person(QStringLiteral("Orlov Lev"), QStringLiteral("M"), QStringLiteral("1916"));
    m.aIndi[size_t(son)].FIRS1 = QStringLiteral("Lev");
    marriage.CHIL.push_back(son);
    m.aIndi[size_t(son)].FAMC = A.FAMS.front();
    // The FAVOR mark that makes the "1. Lev" run bold in the style checks below.
    m.aIndi[size_t(son)].FAVOR = QStringLiteral("2");
  }
  std::int64_t son;
};

TEST(PersInfo, WritesTheCardOfAPerson) {
  Card t;
  QTextDocument doc;
  TPersonCard card;
  PersInfo(t.m, t.a, {}, doc, card);
  EXPECT_EQ(PersonCardPlainText(doc),
            QStringLiteral("Orlov Anton\n"
                           "\n"
                           "Рождение: 01.01.1890 Tula\n"
                           "born at home\n"
                           "\n"
                           "Отец: Orlov Fedor 01.01.1860\n"
                           "Мать: Orlova Maria 01.01.1862\n"
                           "Сестра: Orlova Sofia 01.01.1892\n"
                           "Брат: Orlov Boris 01.01.1894\n"
                           "\n"
                           "Жена: Orlova Zoya 01.01.1893\n"
                           "Брак: 07.08.1915 Kaluga\n"
                           "\n"
                           "Дети:\n"
                           "1. Lev 01.01.1916\n"
                           "\n"
                           "Смерть: 05.06.1950 Orel\n"
                           "\n"));
  // The link order follows the card: father, mother, sister, brother, wife, son; a's own name has
  // no link.
  EXPECT_EQ(LinkTargets(doc), (std::vector<std::int64_t>{t.f, t.m_, t.sis, t.bro, t.wife, t.son}));
  // One "text=index;" entry per link, in the same order as the links in the document.
  EXPECT_EQ(card.PersInfoLinks, QStringLiteral("Orlov Fedor 01.01.1860=%1;Orlova Maria 01.01.1862=%2;Orlova Sofia "
                                               "01.01.1892=%3;Orlov Boris 01.01.1894=%4;Orlova Zoya 01.01.1893=%5;1. "
                                               "Lev 01.01.1916=%6;")
                                    .arg(t.f).arg(t.m_).arg(t.sis).arg(t.bro).arg(t.wife).arg(t.son));
  // Colours and styles: navy for men, maroon for women, labels bold, links underlined; the child with a
  // relation mark is bold.
  for (const TCardRun& r : Runs(doc)) {
    if (r.text == QStringLiteral("Отец: ")) {
      EXPECT_TRUE(r.bold);
      EXPECT_EQ(r.color, 0x000080u);
    }
    if (r.text.startsWith(QStringLiteral("Orlova Maria"))) {
      EXPECT_TRUE(r.underline);
      EXPECT_FALSE(r.bold);
      EXPECT_EQ(r.color, 0x800000u);
    }
    if (r.text.startsWith(QStringLiteral("1. Lev"))) {
      EXPECT_TRUE(r.bold && r.underline);
    }
    // The person's own name is bold and underlined like a link, but it has no href.
    if (r.text == QStringLiteral("Orlov Anton")) {
      EXPECT_TRUE(r.bold && r.underline);
      EXPECT_TRUE(r.href.isEmpty()) << "the person's own name is no link";
    }
  }
  // The chart sits at the end of the text.
  ASSERT_FALSE(card.Chart.isNull());
  // The chart is 600 x 220 pixels; the same size appears as picw600/pich220 in the RTF test.
  EXPECT_EQ(card.Chart.size(), QSize(600, 220));
  // The chart is an image object at the end, which shows in plain text as U+FFFC.
  EXPECT_TRUE(doc.toPlainText().endsWith(QChar::ObjectReplacementCharacter));
}

// A family listed again in the person's families, and a child listed again in a family (a hostile file
// lists one a million times), is the same relative: the card shows it once, as the other reports do.
TEST(PersInfo, ARepeatedLinkCountsOnce) {
  Card t;
  TINDI& A = t.m.aIndi[size_t(t.a)];
  const std::int64_t marriage = A.FAMS.front();
  // A million entries for one family; the card must still list that spouse once.
  A.FAMS.assign(1000000, marriage);
  // The son is listed three times in his parents' family.
  t.m.aFam[size_t(marriage)].CHIL.assign(3, t.son);
  const std::int64_t parents = A.FAMC;
  std::vector<std::int64_t>& siblings = t.m.aFam[size_t(parents)].CHIL;
  const std::vector<std::int64_t> once = siblings;
  // Every sibling appears twice after this, so the father's family lists each one twice.
  siblings.insert(siblings.end(), once.begin(), once.end());
  QTextDocument doc;
  TPersonCard card;
  PersInfo(t.m, t.a, {}, doc, card);
  EXPECT_EQ(LinkTargets(doc), (std::vector<std::int64_t>{t.f, t.m_, t.sis, t.bro, t.wife, t.son}));
  // Six links, one per distinct relative, as in the unrepeated card.
  EXPECT_EQ(card.Links.size(), 6u);
  EXPECT_EQ(PersonCardPlainText(doc).count(QStringLiteral("Жена: ")), 1);
}

TEST(PersInfo, EqualRelativeTextsLinkToTheirOwnPersons) {
  TreeBuilder t;
  const auto f = t.Person(QStringLiteral("Ivanov Ivan"), QStringLiteral("M"), QStringLiteral("1900"));
  const auto c1 = t.Person(QStringLiteral("Ivanov Petr"), QStringLiteral("M"), QStringLiteral("1930"));
  const auto c2 = t.Person(QStringLiteral("Ivanov Petr"), QStringLiteral("M"), QStringLiteral("1930"));
  const auto c3 = t.Person(QStringLiteral("Ivanov Petr Ivanovich"), QStringLiteral("M"), QStringLiteral("1930"));
  const auto me = t.Person(QStringLiteral("Ivanov Oleg"), QStringLiteral("M"), QStringLiteral("1932"));
  // No mother: index 0 gets no FAMS entry, and the card prints an empty "Мать:" line.
  t.Family(f, 0, {c1, c2, c3, me});
  QTextDocument doc;
  TPersonCard card;
  // c1 and c2 give the same link text, so each link must be told apart by person, not by text.
  PersInfo(t.m, me, {}, doc, card);
  // The missing mother's line has no link; the three brothers link to themselves.
  EXPECT_EQ(LinkTargets(doc), (std::vector<std::int64_t>{f, c1, c2, c3}));
  EXPECT_TRUE(PersonCardPlainText(doc).contains(QStringLiteral("\nМать: ")));
  // The father and the three brothers; the person's own name adds no link.
  EXPECT_EQ(card.Links.size(), 4u);
}

TEST(PersInfo, SpouseWordsWithoutAMarriageAndRecordIdentifiers) {
  Card t;
  TFAM& marriage = t.m.aFam[size_t(t.m.aIndi[size_t(t.a)].FAMS.front())];
  // With MARR empty the spouse is called "Супруга" rather than "Жена", and no "Брак" line is
  // written.
  marriage.MARR.clear();
  QTextDocument doc;
  TPersonCard card;
  PersInfo(t.m, t.a, {}, doc, card);
  QString text = PersonCardPlainText(doc);
  EXPECT_TRUE(text.contains(QStringLiteral("\nСупруга: Orlova Zoya 01.01.1893\n\nДети:")));
  EXPECT_FALSE(text.contains(QStringLiteral("Брак")));
  // The same doc and card are reused, so each call must replace the earlier contents. With the
  // option set, the person's own INDI and index appear in parentheses, and relatives' INDI appear
  // in brackets (empty brackets when they have none). The marriage FAM appears in parentheses on
  // its own line.
  PersInfo(t.m, t.a, {true}, doc, card);
  text = PersonCardPlainText(doc);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Orlov Anton (@I10@ %1)\n").arg(t.a)));
  EXPECT_TRUE(text.contains(QStringLiteral("Отец: Orlov Fedor 01.01.1860 [@I6@]\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("Супруга: Orlova Zoya 01.01.1893 []\n(@F7@)\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("1. Lev 01.01.1916 []\n")));
  // A woman's husband; a dead relative shows both dates.
  PersInfo(t.m, t.wife, {}, doc, card);
  text = PersonCardPlainText(doc);
  EXPECT_TRUE(text.contains(QStringLiteral("Супруг: Orlov Anton (01.01.1890-05.06.1950)\n")));
}

TEST(PersInfo, NoPersonGivesAnEmptyCard) {
  Card t;
  QTextDocument doc;
  TPersonCard card;
  // Index 0, a negative index and one past the end all leave the document empty and give no links.
  for (std::int64_t p : {std::int64_t(0), std::int64_t(-1), std::int64_t(t.m.aIndi.size())}) {
    PersInfo(t.m, p, {}, doc, card);
    EXPECT_TRUE(doc.isEmpty());
    EXPECT_TRUE(card.Links.empty());
  }
  // Only "person:" followed by a number parses; anything else gives 0.
  EXPECT_EQ(PersonOfAnchor(QStringLiteral("person:12")), 12);
  EXPECT_EQ(PersonOfAnchor(QStringLiteral("person:x")), 0);
  EXPECT_EQ(PersonOfAnchor(QStringLiteral("12")), 0);
}

TEST(PaintTree, ThreeGenerationsOn600PixelsAtHalfScale) {
  Clan t;
  const auto mp = t.Person(QStringLiteral("Popov Pavel"), QStringLiteral("M"));
  const auto mm = t.Person(QStringLiteral("Popova Polina"), QStringLiteral("F"));
  // Gives m_ parents, so all four grandparents exist: 3 generations make 1 + 2 + 4 = 7 entries.
  t.Family(mp, mm, {t.m_});
  std::vector<TPers> a;
  FillTreeGenerations(t.m, a, t.a, 3);
  ASSERT_EQ(a.size(), 7u);
  platform::TRecordingCanvas c;
  c.SetSize(600, 105);
  c.Clear();
  PaintTree(a, 3, c);
  const QStringList calls = c.Calls();
  // PaintTree resizes the canvas from 600 x 105 to 600 x 220 before it draws.
  EXPECT_EQ(calls.front(), QStringLiteral("SetSize 600,220"));
  QStringList frames;
  for (const QString& s : calls)
    if (s.startsWith(QStringLiteral("StretchDraw"))) frames << s;
  // Cells of 136 x 60, rows 75 apart; the root centred, parents at the quarters, grandparents at eighths.
  EXPECT_EQ(frames, (QStringList{QStringLiteral("StretchDraw 232,0,368,60 from 273x121 smooth"),
                                 QStringLiteral("StretchDraw 82,75,218,135 from 273x121 smooth"),
                                 QStringLiteral("StretchDraw 382,75,518,135 from 273x121 smooth"),
                                 QStringLiteral("StretchDraw 7,150,143,210 from 273x121 smooth"),
                                 QStringLiteral("StretchDraw 157,150,293,210 from 273x121 smooth"),
                                 QStringLiteral("StretchDraw 307,150,443,210 from 273x121 smooth"),
                                 QStringLiteral("StretchDraw 457,150,593,210 from 273x121 smooth")}));
  // Each connector goes down 8 pixels from the bottom of the child's cell (300,60), across to the
  // parent's centre (150), then down to the top of the parent's cell at 75.
  EXPECT_TRUE(calls.contains(QStringLiteral("Polyline 300,60 300,68 150,68 150,75 pen=808080/1/masknotpen")));
  EXPECT_TRUE(calls.contains(QStringLiteral("Polyline 450,135 450,143 525,143 525,150 pen=808080/1/masknotpen")));
  // The last grandparent's centre: 457 + 136 / 2 = 525.
  EXPECT_EQ(a[6].iX, 525);
}

TEST(PaintTree, FramesBySexAndTallTextClipped) {
  platform::TRecordingCanvas c;
  c.SetSize(600, 105);
  PaintCell(300, 0, 0.5, c, QStringLiteral("x"), 1, QStringLiteral("F"));
  PaintCell(300, 0, 0.5, c, QStringLiteral("x"), 1, QString());  // odd position: male
  PaintCell(300, 0, 0.5, c, QStringLiteral("x"), 2, QString());  // even position: female
  PaintCell(300, 0, 0.5, c, QStringLiteral("x"), 2, QStringLiteral("U"));  // another letter: no frame
  int frames = 0;
  for (const QString& s : c.Calls()) frames += s.startsWith(QStringLiteral("StretchDraw"));
  // Three of the four cells get a frame; the one marked "U" gets none.
  EXPECT_EQ(frames, 3);
  c.Clear();
  // 40 copies of "word " make a text far taller than one cell.
  PaintCell(300, 1, 0.5, c, QString(40, QLatin1Char('w')).replace(QLatin1Char('w'), QStringLiteral("word ")), 1,
            QStringLiteral("M"));
  const QString draw = c.Calls().last();
  // The text box spans 75 to 130, inside the cell's 75 to 135, so the overflowing text is clipped.
  EXPECT_TRUE(draw.startsWith(QStringLiteral("DrawTextCentered 232,75,368,130 "))) << draw.toStdString();
}

TEST(PersonCardRtf, KeepsThePicture) {
  Card t;
  QTextDocument doc;
  TPersonCard card;
  PersInfo(t.m, t.a, {}, doc, card);
  const QByteArray rtf = platform::DocumentToRtf(doc);
  // The chart is embedded as a PNG at its 600 x 220 size.
  EXPECT_TRUE(rtf.contains("{\\pict\\pngblip\\picw600\\pich220"));
  // RTF sizes are in half-points, so \fs18 is a 9-point font.
  EXPECT_TRUE(rtf.contains("\\fs18"));
  EXPECT_TRUE(rtf.contains("Tahoma"));
}

// The saved card opens in LibreOffice with its picture.
TEST(PersonCardRtf, LibreOfficeOpensItWithThePicture) {
  Card t;
  QTextDocument doc;
  TPersonCard card;
  PersInfo(t.m, t.a, {}, doc, card);
  const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  ASSERT_FALSE(office.isEmpty()) << "LibreOffice missing (scripts/install-deps.sh installs it)";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("card.rtf"));
  ASSERT_EQ(platform::WriteRtfFile(file, doc), QString());
  // On the profile kept beside the executable, as the sheet and report tests run it.
  const int rc = RunLibreOffice("--convert-to html --outdir " + ShellQuote(dir.path().toStdString()) + " " +
                                    ShellQuote(file.toStdString()),
                                dir.filePath(QStringLiteral("profile")).toStdString(), 120);
  // The test reads 124 as LibreOffice not finishing within the 120-second limit passed to
  // RunLibreOffice.
  ASSERT_NE(rc, 124) << "LibreOffice did not finish in time";
  // The converted file takes the input's base name, with .html in the output folder.
  QFile html(dir.filePath(QStringLiteral("card.html")));
  ASSERT_TRUE(html.open(QIODevice::ReadOnly)) << "LibreOffice exited with " << rc;
  // The HTML writer wraps long lines: compare with blank runs collapsed.
  const QString body = QString::fromUtf8(html.readAll()).simplified();
  EXPECT_TRUE(body.contains(QStringLiteral("Orlov Anton")));
  EXPECT_TRUE(body.contains(QStringLiteral("Рождение")));
  EXPECT_TRUE(body.contains(QStringLiteral("<img"))) << "the chart picture";
}

}  // namespace
