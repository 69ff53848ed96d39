// Texts continued by CONC lines: a value that a CONC line continues keeps the blanks it ended with
// (writers often split a text at a blank), every other value stays trimmed, in every encoding the
// reader knows and with every line break.
#include "app/core/GedcomReader.h"
#include "app/core/ModelCheck.h"
#include "platform/CodePage.h"

#include <QStringEncoder>

#include <functional>

#include <gtest/gtest.h>

#include "tests/core/QtPrint.h"

namespace {

// Decodes a UTF-8 literal, so the Cyrillic texts compare as characters.
QString Q(const char* s) { return QString::fromUtf8(s); }

// The encodings each case is written in; the trace prints them as numbers 0 to 3, in this order.
enum class Enc { Cp1251, Utf8, Utf8Bom, Utf16Le };

// The file's bytes: the lines joined by `eol`, encoded; a UTF-8 file without a mark says so in its header.
QByteArray FileBytes(const QString& body, Enc enc, const char* eol) {
  // The header and trailer wrap the records, so each case is a complete file.
  QString text = QStringLiteral("0 HEAD\n1 SOUR Test\n") + (enc == Enc::Utf8 ? QStringLiteral("1 CHAR UTF-8\n") : QString()) +
                 body + QStringLiteral("0 TRLR\n");
  // The replacement runs after assembly, so the header, records and trailer all share one line
  // break, a lone CR included.
  text.replace(u'\n', QString::fromLatin1(eol));
  switch (enc) {
    case Enc::Cp1251: {
      // Windows-1251 through the platform converter; every case text is ASCII or Cyrillic.
      const std::string b = platform::Utf16ToCp1251(
          std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())));
      return QByteArray(b.data(), qsizetype(b.size()));
    }
    case Enc::Utf8: return text.toUtf8();
    case Enc::Utf8Bom: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case Enc::Utf16Le: {
      // WriteBom puts the byte order mark first.
      QStringEncoder e(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
      return e.encode(text);
    }
  }
  // Reached only for a value outside the enum.
  return {};
}

// One scenario: the records to load, a getter that reads the value under test from the loaded
// model, and the text it must equal.
struct NoteCase {
  const char* what;
  QString body;  // records between the header and the trailer, lines ended by "\n"
  std::function<QString(const Model&)> field;
  QString expected;
};

// Reads field f of the person at index 1, the one @I1@ record, and returns it as a QString.
QString Person(const Model& m, TText TINDI::*f) { return (m.aIndi.at(1).*f).str(); }

TEST(GedcomContinuation, AValueContinuedByConcKeepsItsBlanks) {
  const auto note = [](const Model& m) { return Person(m, &TINDI::NOTE); };
  // The last two cases show the cuts. A person note keeps 120 characters, so 119 letters and two
  // blanks keep one blank. A note record line keeps 250, so the blank after 250 x's is lost before
  // the CONC join.
  const std::vector<NoteCase> cases = {
      {"person note", "0 @I1@ INDI\n1 NOTE Родился в \n2 CONC деревне\n", note, "Родился в деревне"},
      {"birth note", "0 @I1@ INDI\n1 BIRT\n2 NOTE Oscar \n3 CONC WILLIS\n",
       [](const Model& m) { return Person(m, &TINDI::BIRT_NOTE); }, "Oscar WILLIS"},
      {"death note, three pieces", "0 @I1@ INDI\n1 DEAT\n2 NOTE M, \n3 CONC M, \n3 CONC W, 33\n",
       [](const Model& m) { return Person(m, &TINDI::DEAT_NOTE); }, "M, M, W, 33"},
      {"event note", "0 @I1@ INDI\n1 EVEN Переезд\n2 NOTE в \n3 CONC Тулу\n",
       [](const Model& m) { return m.aIndi.at(1).EVEN.at(0).NOTE.str(); }, "в Тулу"},
      {"marriage note", "0 @I1@ INDI\n0 @F1@ FAM\n1 HUSB @I1@\n1 MARR\n2 NOTE венчались в \n3 CONC церкви\n",
       [](const Model& m) { return m.aFam.at(1).MARR_NOTE.str(); }, "венчались в церкви"},
      {"note record, text on its head line and CONC lines",
       "0 @I1@ INDI\n1 NOTE @N1@\n0 @N1@ NOTE Жил в \n1 CONC селе \n1 CONC Бор\n", note, "Жил в селе Бор"},
      {"note record, empty head line", "0 @I1@ INDI\n1 NOTE @N1@\n0 @N1@ NOTE\n1 CONC a \n1 CONC b\n", note, "a b"},
      {"a CONT line continued by CONC", "0 @I1@ INDI\n1 NOTE первая\n2 CONT вторая \n2 CONC строка\n", note,
       "первая\r\nвторая строка"},
      {"two blanks and a tab: the blanks stay, the tab goes", "0 @I1@ INDI\n1 NOTE a  \t\n2 CONC b\n", note, "a  b"},
      {"a value of blanks alone", "0 @I1@ INDI\n1 NOTE a\n2 CONC   \n2 CONC b\n", note, "a  b"},
      {"a line with no value but its tag and blanks", "0 @I1@ INDI\n1 NOTE  \n2 CONC b\n", note, " b"},
      {"a blank line between keeps the continuation", "0 @I1@ INDI\n1 NOTE a \n\n2 CONC b\n", note, "a b"},
      // Values no CONC line continues stay trimmed.
      {"a blank before a CONT line", "0 @I1@ INDI\n1 NOTE a \n2 CONT b\n", note, "a\r\nb"},
      {"the last line of a note", "0 @I1@ INDI\n1 NOTE a\n2 CONC b \n1 SEX M\n", note, "ab"},
      {"a CONC line at another level", "0 @I1@ INDI\n1 NOTE a \n3 CONC b\n", note, "a"},
      {"a place the reader does not continue", "0 @I1@ INDI\n1 BIRT\n2 PLAC Тула \n3 CONC x\n",
       [](const Model& m) { return Person(m, &TINDI::BIRT_PLAC); }, "Тула"},
      {"a name", "0 @I1@ INDI\n1 NAME Иван /Петров/ \n2 CONC x\n",
       [](const Model& m) { return Person(m, &TINDI::NAME); }, "Иван /Петров/"},
      // A value cut to its length keeps no blank past the cut.
      {"a person note of 119 characters and two blanks",
       Q("0 @I1@ INDI\n1 NOTE ") + QString(119, QChar(0x430)) + Q("  \n2 CONC b\n"), note,
       QString(119, QChar(0x430)) + Q(" b")},
      {"a note record's line of 250 characters and a blank",
       Q("0 @I1@ INDI\n1 NOTE @N1@\n0 @N1@ NOTE a\n1 CONC ") + QString(250, u'x') + Q(" \n1 CONC b\n"), note,
       Q("a") + QString(250, u'x') + Q("b")},
  };
  // 19 cases × 4 encodings × 3 line breaks = 228 loads.
  for (const Enc enc : {Enc::Cp1251, Enc::Utf8, Enc::Utf8Bom, Enc::Utf16Le})
    for (const char* eol : {"\n", "\r\n", "\r"})
      for (const NoteCase& c : cases) {
        // The line break is printed as hex (0a, 0d0a, 0d), because raw CR and LF would not show in
        // the trace.
        SCOPED_TRACE(testing::Message() << c.what << ", encoding " << int(enc) << ", line break "
                                        << QByteArray(eol).toHex().constData());
        // A fresh model for each load, so no case sees another case's records.
        Model m;
        Ged_IndiFromBytes(m, FileBytes(c.body, enc, eol));
        // Every load must also pass the model checker with no problems.
        const QStringList problems = CheckModel(m);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
        // Element zero plus @I1@; stops the case before c.field calls at(1) on a model without
        // that person.
        ASSERT_GE(m.aIndi.size(), 2u);
        EXPECT_EQ(c.field(m), c.expected);
      }
}

}  // namespace
