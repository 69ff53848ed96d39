// The model's compact text fields: a person record stays small, a copy shares its text, a change never
// shows in a field that shared it, an empty text is the null text, and texts grown line by line keep
// what was appended.
#include "app/core/GedcomReader.h"
#include "app/core/Model.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <utility>

namespace {

// The records of a large tree: a million persons once took 1,256 bytes each before a text was set.
TEST(ModelText, RecordsStaySmall) {
  EXPECT_EQ(sizeof(TText), sizeof(void*));
  EXPECT_LE(sizeof(TDATES), 8 * sizeof(void*));
  EXPECT_LE(sizeof(TINDI), 560u);
  EXPECT_LE(sizeof(TFAM), 200u);
}

TEST(ModelText, CopiesShareAndChangesStayTheirOwn) {
  TText a;
  EXPECT_TRUE(a.isEmpty());
  EXPECT_TRUE(a.str().isNull());
  a = QStringLiteral("Северцев");
  TText b = a;
  EXPECT_TRUE(b.isSharedWith(a));
  EXPECT_EQ(b, a);
  EXPECT_EQ(b, QStringLiteral("Северцев"));
  EXPECT_EQ(b, u"Северцев");

  // Each kind of change leaves the other holder as it was.
  struct Case {
    const char* what;
    void (*change)(TText&);
    QString expected;
  };
  const Case cases[] = {
      {"assign", [](TText& t) { t = QStringLiteral("Орлов"); }, QStringLiteral("Орлов")},
      {"append", [](TText& t) { t += QStringLiteral("а"); }, QStringLiteral("Северцева")},
      {"replace", [](TText& t) { t.replace(u'в', u'В'); }, QStringLiteral("СеВерцеВ")},
      {"remove", [](TText& t) { t.remove(0, 3); }, QStringLiteral("ерцев")},
      {"truncate", [](TText& t) { t.truncate(4); }, QStringLiteral("Севе")},
      {"clear", [](TText& t) { t.clear(); }, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TText changed = a;
    c.change(changed);
    EXPECT_EQ(changed.str(), c.expected);
    EXPECT_EQ(a.str(), QStringLiteral("Северцев"));
    EXPECT_EQ(b.str(), QStringLiteral("Северцев"));
  }

  // A change that empties the text leaves the null text; an empty text set is the null text too.
  TText c = a;
  c.remove(0, c.size());
  EXPECT_TRUE(c.isEmpty());
  EXPECT_TRUE(c.str().isNull());
  c = QStringLiteral("");
  EXPECT_TRUE(c.str().isNull());
  EXPECT_EQ(c, QString());

  // Moving hands the text over.
  TText d = std::move(b);
  EXPECT_TRUE(d.isSharedWith(a));
  EXPECT_TRUE(b.isEmpty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
}

TEST(ModelText, ReadsAsItsText) {
  TText t(QStringLiteral("@I12@"));
  const QString& ref = t;
  EXPECT_EQ(ref, QStringLiteral("@I12@"));
  EXPECT_TRUE(t.startsWith(u'@'));
  EXPECT_EQ(t.mid(1, 3), QStringLiteral("I12"));
  EXPECT_EQ(t.size(), 5);
  EXPECT_EQ(QStringLiteral("x") + t, QStringLiteral("x@I12@"));
  EXPECT_TRUE(TText(QStringLiteral("a")) < TText(QStringLiteral("b")));
  EXPECT_NE(t, QStringLiteral("@I13@"));
  const QString picked = t.isEmpty() ? QString() : t;
  EXPECT_EQ(picked, QStringLiteral("@I12@"));
}

// Notes continued over many lines are appended in place: the text holds every line, in order.
TEST(ModelText, LongContinuedNoteKeepsEveryLine) {
  QByteArray ged("0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Иван /Орлов/\n1 NOTE начало\n");
  QString expected = QStringLiteral("начало");
  for (int i = 0; i < 5000; ++i) {
    const QByteArray line = QByteArray::number(i);
    ged += (i % 2 ? "2 CONC " : "2 CONT ") + line + "\n";
    expected += (i % 2 ? QString() : QStringLiteral("\r\n")) + QString::fromLatin1(line);
  }
  Model m;
  Ged_IndiFromBytes(m, ged);
  ASSERT_EQ(m.PersonCount(), 1);
  EXPECT_EQ(m.aIndi[1].NOTE.str(), expected);
}

// Persons that hold one surname or one date text from the reader share it.
TEST(ModelText, ReaderSharesRepeatedTexts) {
  QByteArray ged("0 HEAD\n1 CHAR UTF-8\n");
  for (int i = 1; i <= 3; ++i)
    ged += "0 @I" + QByteArray::number(i) + "@ INDI\n1 NAME Иван /Орлов/\n1 BIRT\n2 DATE ABT 1800\n2 PLAC Тула\n";
  Model m;
  Ged_IndiFromBytes(m, ged, {}, QString::fromUtf16(kDefaultNameTemplate), 1);
  ASSERT_EQ(m.PersonCount(), 3);
  for (int i = 2; i <= 3; ++i) {
    EXPECT_TRUE(m.aIndi[1].SURN1.isSharedWith(m.aIndi[std::size_t(i)].SURN1));
    EXPECT_TRUE(m.aIndi[1].BIRT_PLAC.isSharedWith(m.aIndi[std::size_t(i)].BIRT_PLAC));
    EXPECT_TRUE(m.aIndi[1].BIRT_DATE.SORT1.isSharedWith(m.aIndi[std::size_t(i)].BIRT_DATE.SORT1));
  }
  EXPECT_EQ(m.aIndi[3].SURN1, QStringLiteral("Орлов"));
}

}  // namespace
