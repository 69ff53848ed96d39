// The group edit tools on a GEDCOM tree whose persons hold a field on several lines, and on notes
// continued by CONC lines: the technical-field tool changes what the tree shows (the line the reader
// shows, or every line when it clears), and no tool touches a note's lines. Read back through the reader.
#include "sources/groupedit/GroupEdit.h"

#include "app/core/Model.h"
#include "sources/readers/FamilyTreeFile.h"
#include "tests/sources/GedToolFixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

// Иван (@I1@) holds every technical field twice: a prefix and a suffix under each of his two names, a
// phone and an e-mail in each of two residences, a fax and a home page in the second and the third, and
// phone and e-mail lines of level 1 that the reader takes nothing from. Maria (@I2@) holds only such lines.
const char* const kTree =
    "0 HEAD\r\n1 SOUR Test\r\n1 CHAR UTF-8\r\n"
    "0 @I1@ INDI\r\n"
    "1 NAME Ivan /Petrov/\r\n2 NPFX p111\r\n2 NSFX s111\r\n"
    "1 NAME Иван /Петров/\r\n2 NPFX p222\r\n2 NSFX s222\r\n"
    "1 SEX M\r\n"
    "1 RESI\r\n2 PLAC Тула\r\n2 PHON 111\r\n2 EMAIL e111\r\n2 FAX f111\r\n2 WWW w111\r\n"
    "1 PHON 000\r\n1 EMAIL e000\r\n"
    "1 RESI\r\n2 PHON 222\r\n2 EMAIL e222\r\n"
    "1 RESI\r\n2 FAX f222\r\n2 WWW w222\r\n"
    "1 NOTE Родился в \r\n2 CONC деревне\r\n"
    "0 @I2@ INDI\r\n1 NAME Мария /Петрова/\r\n1 SEX F\r\n1 PHON 000\r\n1 EMAIL e000\r\n"
    "0 TRLR\r\n";

class RepeatedFieldLines : public GedToolFixture {
 protected:
  TToolResult Run(const TToolOptions& o, bool write, std::int64_t current) {
    return RunOn(Load(), o, write, current, {current});
  }
};

// A field of a person as the reader gives it.
using TPersonField = TText TINDI::*;

TEST_F(RepeatedFieldLines, TheTechnicalFieldChangesWhatTheTreeShows) {
  struct Case {
    int entry;           // the tool's choice of field
    TPersonField field;  // where the reader puts that field
    const char* tag;
    const char* shown;    // the value the tree shows before: the last line's
    const char* earlier;  // the line before it, which a set keeps
  };
  const std::vector<Case> cases = {
      {0, &TINDI::NPFX, "NPFX", "p222", "2 NPFX p111"},       {1, &TINDI::NSFX, "NSFX", "s222", "2 NSFX s111"},
      {2, &TINDI::RESI_PHON, "PHON", "222", "2 PHON 111"},    {3, &TINDI::RESI_EMAIL, "EMAIL", "e222", "2 EMAIL e111"},
      {4, &TINDI::RESI_WWW, "WWW", "w222", "2 WWW w111"},     {5, &TINDI::RESI_FAX, "FAX", "f222", "2 FAX f111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const QString tag = QString::fromLatin1(c.tag);
    Put(kTree);
    ASSERT_EQ(Load().aIndi.at(1).*c.field, QString::fromLatin1(c.shown));

    // Set: the line the tree shows takes the value; the protocol's old value is that line's, and the
    // line that changed is named.
    TToolOptions set;
    set.ComboBox5 = c.entry;
    set.Edit24 = QStringLiteral("999");
    set.RadioGroup14 = 0;
    const TToolResult dry = Run(set, false, 1);
    EXPECT_EQ(Bytes(), QByteArray(kTree));
    const TToolResult wet = Run(set, true, 1);
    EXPECT_EQ(dry.protocol.mid(1), wet.protocol.mid(1));
    const QString note = QStringLiteral("смена признака \"%1\" на \"999\"").arg(QString::fromLatin1(c.shown));
    ASSERT_GE(wet.protocol.size(), 3);
    EXPECT_TRUE(wet.protocol[1].endsWith(note)) << wet.protocol.join(u'\n').toStdString();
    EXPECT_EQ(wet.protocol[2], QStringLiteral("2 %1 %2 -> 2 %1 999").arg(tag, QString::fromLatin1(c.shown)));
    Model after = Load();
    EXPECT_EQ(after.aIndi.at(1).*c.field, QStringLiteral("999"));
    EXPECT_TRUE(Bytes().contains(QByteArray(c.earlier) + "\r\n")) << Bytes().toStdString();
    EXPECT_TRUE(Bytes().contains("1 PHON 000\r\n1 EMAIL e000\r\n"));

    // Clear: every line of the field goes, else an earlier one would be shown; each is named.
    TToolOptions clear;
    clear.ComboBox5 = c.entry;
    clear.RadioGroup14 = 8;
    const TToolResult cleared = Run(clear, true, 1);
    after = Load();
    EXPECT_EQ(after.aIndi.at(1).*c.field, QString());
    for (const QString& line : QString::fromUtf8(Bytes()).split(QStringLiteral("\r\n")))
      EXPECT_FALSE(line.startsWith(QStringLiteral("2 ") + tag + u' ')) << line.toStdString();
    EXPECT_EQ(cleared.protocol.mid(1),
              (QStringList{QStringLiteral("Петров Иван, очищен признак"),
                           QString::fromLatin1(c.earlier) + QStringLiteral(": очищен признак"),
                           QStringLiteral("2 %1 999: очищен признак").arg(tag),
                           QStringLiteral("Всего признак очищен у персон: 1")}));
    EXPECT_TRUE(Bytes().contains("1 PHON 000\r\n1 EMAIL e000\r\n"));
  }
}

// Lines of the field that the reader does not read (level 1 under the person) are not the field: the
// value goes where the reader takes it from.
TEST_F(RepeatedFieldLines, ALineTheReaderDoesNotReadIsNotTheField) {
  const std::pair<int, TPersonField> fields[] = {{2, &TINDI::RESI_PHON}, {3, &TINDI::RESI_EMAIL}};
  for (const auto& [entry, field] : fields) {
    SCOPED_TRACE(entry);
    Put(kTree);
    TToolOptions set;
    set.ComboBox5 = entry;
    set.Edit24 = QStringLiteral("999");
    set.RadioGroup14 = 0;
    Run(set, true, 2);
    EXPECT_EQ(Load().aIndi.at(2).*field, QStringLiteral("999"));
    EXPECT_TRUE(Bytes().contains("0 @I2@ INDI\r\n1 NAME Мария /Петрова/\r\n1 SEX F\r\n1 PHON 000\r\n1 EMAIL e000\r\n1 RESI\r\n"))
        << Bytes().toStdString();
  }
}

// A note split at a blank keeps the blank when read, and no tool changes a line of it.
TEST_F(RepeatedFieldLines, NoToolTouchesTheLinesOfANote) {
  const QString lng = dir_.filePath(QStringLiteral("t.lng"));
  {
    QFile f(lng);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[Transliteration]\nи=i\nв=v\nа=a\nн=n\nп=p\nе=e\nт=t\nр=r\nо=o\nд=d\nь=\nс=s\nя=ia\n").toUtf8());
  }
  table_ = std::make_unique<platform::TIniFile>(lng);
  const QByteArray noteLines = "1 NOTE Родился в \r\n2 CONC деревне\r\n";
  std::vector<std::pair<const char*, TToolOptions>> runs;
  TToolOptions o;
  o.ComboBox4 = gtNames;
  o.Edit13 = QStringLiteral("Иван");
  o.Edit14 = QStringLiteral("Иоанн");
  o.N4 = false;
  runs.emplace_back("names", o);
  o = {};
  o.ComboBox4 = gtSurnameCase;
  runs.emplace_back("surname case", o);
  o = {};
  o.ComboBox4 = gtTranslit;
  o.TransNames = o.TransPlaces = true;
  runs.emplace_back("transliteration", o);
  o = {};
  o.ComboBox5 = 2;
  o.Edit24 = QStringLiteral("5");
  runs.emplace_back("technical field", o);
  for (const auto& [what, options] : runs) {
    SCOPED_TRACE(what);
    Put(QByteArray(kTree).replace(noteLines, QStringLiteral("1 NOTE Иван родился в \r\n2 CONC деревне \r\n2 CONC Петровка\r\n").toUtf8()));
    EXPECT_EQ(Load().aIndi.at(1).NOTE, QStringLiteral("Иван родился в деревне Петровка"));
    const TToolResult r = Run(options, true, 1);
    EXPECT_GT(r.changes, 0);
    EXPECT_TRUE(Bytes().contains(QStringLiteral("\r\n1 NOTE Иван родился в \r\n2 CONC деревне \r\n2 CONC Петровка\r\n").toUtf8()))
        << Bytes().toStdString();
    EXPECT_EQ(Load().aIndi.at(1).NOTE, QStringLiteral("Иван родился в деревне Петровка"));
  }
}

}  // namespace
