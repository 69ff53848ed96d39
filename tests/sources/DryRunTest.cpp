// A dry run tells what the write run would do: wherever the write run refuses (a character the file's
// encoding or an 8-bit column cannot hold, a line of another encoding), the dry run refuses the same way,
// with the same message and exit code, and neither changes the file. And the character set of a GEDCOM file
// is decided for the text a tool changes: UTF-8 letters under a header that does not say UTF-8 are never
// rewritten as Windows-1251, whatever stray byte of another code page the file holds elsewhere, while
// Windows-1251 trees are edited as before. Run as a user runs them (trevolan-edit), read back by the reader
// (trevolan-dump) and byte for byte.
#include "ToolProcess.h"
#include "platform/CodePage.h"
#include "sources/groupedit/GedLines.h"
#include "sources/readers/FamilyTreeFile.h"
#include "sources/readers/Unit2.h"
#include "tools/At4Synth.h"
#include "tools/At5Synth.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(TREVOLAN_EDIT) && defined(TREVOLAN_DUMP)

namespace {

QByteArray Cp1251(const QString& s) {
  const std::string b = platform::Utf16ToCp1251(s.toStdU16String());
  return QByteArray(b.data(), qsizetype(b.size()));
}

QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}


QStringList Set(std::initializer_list<QString> controls) {
  QStringList args;
  for (const QString& c : controls) args << QStringLiteral("--set") << c;
  return args;
}

// A small tree in GEDCOM: the first person has every name part, a residence and a birth place.
QString GedcomText(const QString& head) {
  return QStringLiteral("0 HEAD\n1 SOUR Test\n") + head +
         QStringLiteral("0 @I1@ INDI\n1 NAME Иван Петрович /Иванов/\n2 GIVN Иван Петрович\n2 SURN Иванов\n1 SEX M\n"
                        "1 BIRT\n2 PLAC Тула\n1 RESI\n2 PHON 12-34\n"
                        "0 @I2@ INDI\n1 NAME Ольга /Смирнова/\n2 SURN Смирнова\n1 SEX F\n0 TRLR\n");
}

// --------------------------------------------------------------------- the dry run refuses as the write run

// Every tool (the technical field with each of its fields, name replacement on each page, surname case both
// ways, transliteration in each variant and range) on every kind of file where a write run can refuse what a
// dry run would do: a GEDCOM file in Windows-1251 and in UTF-8 (one with a line that is no UTF-8), an ".at4"
// file of 8-bit text columns and one of UTF-16 columns, an ".at5" file. The dry run runs first, then the write
// run on the same file: the same exit code and the same message; after a refusal the file is byte for byte
// as it was, with no backup; after a done run the dry run's protocol is the write run's (but its first line).
TEST(DryRun, RefusesWhereTheWriteRunRefusesWithTheSameMessage) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString table = dir.filePath(QStringLiteral("English.lng"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/English.lng"), table));
  QFile::setPermissions(table, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

  struct Kind {
    const char* what;
    QString name;  // the file's name
    QByteArray bytes;
    int fields;    // the technical fields offered
    QString first, patronymic, surname;  // the first person's names, for the replacement
  };
  std::vector<Kind> kinds = {
      {"GEDCOM in Windows-1251", QStringLiteral("cp1251.ged"), Cp1251(GedcomText(QStringLiteral("1 CHAR ANSI\n"))), 6, {}, {}, {}},
      {"GEDCOM in UTF-8", QStringLiteral("utf8.ged"), GedcomText(QStringLiteral("1 CHAR UTF-8\n")).toUtf8(), 6, {}, {}, {}},
      {"GEDCOM in UTF-8, a phone in Windows-1251", QStringLiteral("utf8-phone.ged"),
       GedcomText(QStringLiteral("1 CHAR UTF-8\n")).toUtf8().replace("2 PHON 12-34", "2 PHON " + Cp1251(QStringLiteral("доб. 12"))),
       6, {}, {}, {}},
  };
  {
    TDataModule2 engine;  // keeps the engine started while the files are written
    const QString at4Narrow = dir.filePath(QStringLiteral("narrow.at4")), at4Wide = dir.filePath(QStringLiteral("wide.at4"));
    at4synth::Damage narrow;
    narrow.codePageTexts = true;
    at4synth::WriteAt4(at4synth::MakeTree(12), at4Narrow.toStdString(), "dryrun1", narrow);
    at4synth::WriteAt4(at4synth::MakeTree(12), at4Wide.toStdString(), "dryrun2");
    const QString at5 = dir.filePath(QStringLiteral("tree.at5"));
    at5synth::WriteAt5(at5synth::MakeTree(12), at5.toStdString(), true);
    kinds.push_back({".at4 of 8-bit texts", QStringLiteral("narrow.at4"), Read(at4Narrow), 4, {}, {}, {}});
    kinds.push_back({".at4 of UTF-16 texts", QStringLiteral("wide.at4"), Read(at4Wide), 4, {}, {}, {}});
    kinds.push_back({".at5", QStringLiteral("tree.at5"), Read(at5), 4, {}, {}, {}});
  }
  for (Kind& k : kinds) {
    if (k.name.endsWith(QStringLiteral(".ged"))) {
      k.first = QStringLiteral("Иван");
      k.patronymic = QStringLiteral("Петрович");
      k.surname = QStringLiteral("Иванов");
      continue;
    }
    // The first person's names as the reader shows them (the tools' current person).
    const QString path = dir.filePath(QStringLiteral("names-") + k.name);
    Write(path, k.bytes);
    Model m;
    ASSERT_TRUE(LoadFamilyTree(m, path)) << k.what;
    ASSERT_GT(m.aIndi.size(), std::size_t(1)) << k.what;
    k.first = m.aIndi[1].FIRS1;
    k.patronymic = m.aIndi[1].PATR1;
    k.surname = m.aIndi[1].SURN1;
    if (TDataModule2* dm = DataModule2()) dm->CloseAll();
  }

  struct Row {
    const Kind* kind;
    QString what;
    QStringList args;  // the tool and its controls (the file goes after the tool)
  };
  std::vector<Row> rows;
  // Texts a file in Windows-1251 cannot hold, and one it can.
  const QStringList values = {QStringLiteral("☎ 5"), QStringLiteral("Jörg"), QStringLiteral("Пётр")};
  for (const Kind& k : kinds) {
    for (int field = 0; field < k.fields; ++field)
      for (const QString& v : values)
        rows.push_back({&k, QStringLiteral("techfield %1 %2").arg(field).arg(v),
                        QStringList{QStringLiteral("techfield")} +
                            Set({QStringLiteral("ComboBox5=%1").arg(field), QStringLiteral("Edit24=") + v,
                                 QStringLiteral("RadioGroup14=0")})});
    const QString olds[] = {k.first, k.patronymic, k.surname};
    const char* const pages[][2] = {{"Edit13", "Edit14"}, {"Edit15", "Edit16"}, {"Edit9", "Edit10"}};
    for (int page = 0; page < 3; ++page)
      for (const QString& v : values)
        rows.push_back({&k, QStringLiteral("names page %1 %2").arg(page).arg(v),
                        QStringList{QStringLiteral("names")} +
                            Set({QStringLiteral("PageControl4=%1").arg(page),
                                 QLatin1String(pages[page][0]) + QStringLiteral("=") + olds[page],
                                 QLatin1String(pages[page][1]) + QStringLiteral("=") + v, QStringLiteral("N4=0")})});
    for (int mode = 0; mode < 2; ++mode)
      rows.push_back({&k, QStringLiteral("surnames %1").arg(mode),
                      QStringList{QStringLiteral("surnames")} + Set({QStringLiteral("ComboBox11=%1").arg(mode)})});
    for (int variant = 0; variant < 3; ++variant)
      for (const char* range : {"0", "1"})
        rows.push_back({&k, QStringLiteral("translit %1 %2").arg(variant).arg(QLatin1String(range)),
                        QStringList{QStringLiteral("translit")} +
                            Set({QStringLiteral("ComboBox10=%1").arg(variant),
                                 QStringLiteral("CheckListBox2=") + QLatin1String(range)}) +
                            QStringList{QStringLiteral("--lang"), table}});
  }

  // Every row on a file of its own: the dry runs first, then the write runs on the same files.
  std::vector<QString> paths;
  std::vector<QStringList> dry, write;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const QString folder = dir.filePath(QStringLiteral("row%1").arg(r));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/") + rows[r].kind->name;
    Write(path, rows[r].kind->bytes);
    paths.push_back(path);
    QStringList args = rows[r].args;
    args.insert(1, path);
    dry.push_back(args);
    write.push_back(args + QStringList{QStringLiteral("--write")});
  }
  const std::vector<TToolRun> dryRuns = RunToolProcesses(QStringLiteral(TREVOLAN_EDIT), dry);
  std::vector<QByteArray> afterDry;
  for (const QString& p : paths) afterDry.push_back(Read(p));
  const std::vector<TToolRun> writeRuns = RunToolProcesses(QStringLiteral(TREVOLAN_EDIT), write);

  std::map<std::string, int> refused;
  int done = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    SCOPED_TRACE(std::string(row.kind->what) + ": " + row.what.toStdString());
    const TToolRun &d = dryRuns[r], &w = writeRuns[r];
    EXPECT_EQ(afterDry[r], row.kind->bytes) << "the dry run changed the file";
    EXPECT_NE(w.code, -1);
    EXPECT_EQ(d.code, w.code) << "dry: " << d.err.toStdString() << "\nwrite: " << w.err.toStdString();
    EXPECT_EQ(d.err.toStdString(), w.err.toStdString());
    if (w.code != 0) {
      ++refused[row.kind->what];
      EXPECT_EQ(Read(paths[r]), row.kind->bytes) << "a refused write run changed the file";
      EXPECT_TRUE(d.out.isEmpty()) << d.out.toStdString();
      if (row.kind->name.endsWith(QStringLiteral(".ged"))) {
        EXPECT_FALSE(QFile::exists(QString(paths[r]).replace(QStringLiteral(".ged"), QStringLiteral(".ged.~1"))));
      }
      continue;
    }
    ++done;
    QStringList dp = QString::fromUtf8(d.out).split(u'\n'), wp = QString::fromUtf8(w.out).split(u'\n');
    ASSERT_FALSE(dp.isEmpty());
    ASSERT_FALSE(wp.isEmpty());
    dp.removeFirst();
    wp.removeFirst();
    EXPECT_EQ(dp.join(u'\n').toStdString(), wp.join(u'\n').toStdString());
  }
  // Where the file's encoding lacks the letters, runs are refused; elsewhere they are done.
  EXPECT_GE(refused["GEDCOM in Windows-1251"], 18);
  EXPECT_GE(refused[".at4 of 8-bit texts"], 14);
  EXPECT_EQ(refused["GEDCOM in UTF-8"], 0);
  EXPECT_EQ(refused["GEDCOM in UTF-8, a phone in Windows-1251"], 3);
  EXPECT_EQ(refused[".at4 of UTF-16 texts"], 0);
  EXPECT_EQ(refused[".at5"], 0);
  EXPECT_GT(done, 80);
}

// --------------------------------------------------------------------- UTF-8 letters under another header

// The tree of the table below as text, the one person's lines outside ASCII in the encoding given.
struct TreeFile {
  const char* what;
  QByteArray bytes;
  // Whether the tools read it as it is written (Windows-1251) and edit it; else every tool refuses it.
  bool edited;
};

// Lines of the tree, put together in each file's own way.
QByteArray Utf8(const char16_t* s) { return QString::fromUtf16(s).toUtf8(); }
QByteArray Cp(const char16_t* s) { return Cp1251(QString::fromUtf16(s)); }

// The files: UTF-8 letters under "1 CHAR ANSI" or no CHAR at all with one byte that is no UTF-8 in various
// places, and Windows-1251 trees (one with a person pasted in UTF-8) that are edited as ever.
std::vector<TreeFile> TreeFiles() {
  const QByteArray ansi = "0 HEAD\n1 SOUR Test\n1 CHAR ANSI\n";
  const QByteArray none = "0 HEAD\n1 SOUR Test\n1 GEDC\n2 VERS 5.5.1\n2 FORM LINEAGE-LINKED\n";
  // The first person, then a note far from the names, then the second person.
  const auto tree = [](const auto& enc, const QByteArray& note, const QByteArray& second) {
    return "0 @I1@ INDI\n1 NAME " + enc(u"Иван Петрович /Иванов/") + "\n2 GIVN " + enc(u"Иван Петрович") +
           "\n2 SURN " + enc(u"Иванов") + "\n1 SEX M\n1 BIRT\n2 PLAC " + enc(u"Тула") + "\n1 NOTE " + note +
           "\n0 @I2@ INDI\n" + second + "1 SEX F\n1 RESI\n2 PHON 12-34\n0 TRLR\n";
  };
  const auto second = [](const auto& enc) {
    return "1 NAME " + enc(u"Ольга /Смирнова/") + "\n2 SURN " + enc(u"Смирнова") + "\n";
  };
  const QByteArray note = Utf8(u"Заметка о семье");
  const QByteArray cpNote = Cp(u"Заметка о семье");
  // A letter cut between a note line and its CONC line, as writers cut by bytes ("ж": D0 B6).
  const QByteArray split = Utf8(u"Дом и ") + "\xD0" + "\n2 CONC " + "\xB6" + Utf8(u"ильё");
  std::vector<TreeFile> files = {
      {"UTF-8 under ANSI, a Latin-1 sign in a far note", ansi + tree(Utf8, note + " \xA9 1900", second(Utf8)), false},
      {"UTF-8 under no CHAR, a Latin-1 sign in a far note", none + tree(Utf8, note + " \xA9 1900", second(Utf8)), false},
      {"UTF-8 under ANSI, a stray byte inside the surname",
       ansi + tree(Utf8, note, "1 NAME " + Utf8(u"Ольга /Смир") + "\xFF" + Utf8(u"нова/") + "\n2 SURN " + Utf8(u"Смирнова") + "\n"),
       false},
      {"UTF-8 under ANSI, a letter split between a note and its CONC", ansi + tree(Utf8, split, second(Utf8)), false},
      {"UTF-8 under no CHAR, a letter split between a note and its CONC", none + tree(Utf8, split, second(Utf8)), false},
      {"UTF-8 under ANSI, a cut letter as the last byte", ansi + tree(Utf8, note, second(Utf8)) + "\xD0", false},
      {"Windows-1251 under ANSI", ansi + tree(Cp, cpNote, second(Cp)), true},
      {"Windows-1251 under no CHAR", none + tree(Cp, cpNote, second(Cp)), true},
      {"Windows-1251 with the second person in UTF-8", ansi + tree(Cp, cpNote, second(Utf8)), true},
      {"Windows-1251 with the second person in UTF-8 and a stray byte in her name",
       ansi + tree(Cp, cpNote, "1 NAME " + Utf8(u"Ольга /Смир") + "\xA9" + Utf8(u"нова/") + "\n2 SURN " + Utf8(u"Смирнова") + "\n"),
       true},
  };
  return files;
}

// The name lines of the second person (I2) in the file's bytes.
QByteArray SecondPerson(const QByteArray& bytes) {
  const qsizetype from = bytes.indexOf("0 @I2@ INDI");
  const qsizetype to = bytes.indexOf("1 SEX F", from);
  return from < 0 || to < 0 ? QByteArray() : bytes.mid(from, to - from);
}

// Each tool on each file, as a user runs it (trevolan-edit --write). A file whose letters are UTF-8 (the
// reader shows them wrong) is refused by every tool, naming UTF-8, and stays byte for byte as it was, with no
// backup. A Windows-1251 tree is changed, and the reader shows the change; in one with a person pasted in
// UTF-8 her lines are never changed: a tool that would change them is refused, naming the line, the file as
// it was; one that changes only others changes them and leaves her lines byte for byte.
TEST(DryRun, Utf8LettersAreNeverRewrittenAsWindows1251WhateverByteStandsElsewhere) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString table = dir.filePath(QStringLiteral("English.lng"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/English.lng"), table));
  QFile::setPermissions(table, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  struct Tool {
    const char* what;
    QStringList args;
    bool touchesSecond;      // whether it would change the second person's lines
    bool changes;            // whether it changes a Windows-1251 tree
    QStringList shownAfter;  // what the reader shows of a Windows-1251 tree after it
  };
  const std::vector<Tool> tools = {
      {"surnames upper case, everybody", QStringList{QStringLiteral("surnames")} + Set({QStringLiteral("ComboBox11=0")}),
       true, true, {QStringLiteral("ИВАНОВ")}},
      {"surnames upper case, the first person",
       QStringList{QStringLiteral("surnames")} + Set({QStringLiteral("ComboBox11=0"), QStringLiteral("RadioGroup8=0")}),
       false, true, {QStringLiteral("ИВАНОВ")}},
      // The names are capitalised already: the Windows-1251 trees stay as they are.
      {"surnames capitalised, everybody", QStringList{QStringLiteral("surnames")} + Set({QStringLiteral("ComboBox11=1")}),
       true, false, {QStringLiteral("Иванов")}},
      {"transliteration of the names (GOST)",
       QStringList{QStringLiteral("translit")} + Set({QStringLiteral("ComboBox10=1"), QStringLiteral("CheckListBox2=0")}) +
           QStringList{QStringLiteral("--lang"), table},
       true, true, {QStringLiteral("Ivanov")}},
      {"surname replacement", QStringList{QStringLiteral("names")} +
                                  Set({QStringLiteral("PageControl4=2"), QStringLiteral("Edit9=Иванов"),
                                       QStringLiteral("Edit10=Петров")}),
       false, true, {QStringLiteral("Петров")}},
      {"the second person's phone", QStringList{QStringLiteral("techfield"), QStringLiteral("--person"), QStringLiteral("@I2@")} +
                                        Set({QStringLiteral("ComboBox5=2"), QStringLiteral("Edit24=555"),
                                             QStringLiteral("RadioGroup14=0")}),
       false, true, {QStringLiteral("555")}},
  };
  const std::vector<TreeFile> files = TreeFiles();
  struct Case {
    const TreeFile* file;
    const Tool* tool;
    QString path;
  };
  std::vector<Case> cases;
  std::vector<QStringList> edits;
  for (const TreeFile& f : files)
    for (const Tool& t : tools) {
      const QString folder = dir.filePath(QStringLiteral("case%1").arg(cases.size()));
      ASSERT_TRUE(QDir().mkpath(folder));
      const QString path = folder + QStringLiteral("/tree.ged");
      Write(path, f.bytes);
      cases.push_back({&f, &t, path});
      QStringList args = t.args;
      args.insert(1, path);
      edits.push_back(args + QStringList{QStringLiteral("--write")});
    }
  const std::vector<TToolRun> runs = RunToolProcesses(QStringLiteral(TREVOLAN_EDIT), edits);
  std::vector<QStringList> dumps;
  for (const Case& c : cases) dumps.push_back({c.path});
  const std::vector<TToolRun> shown = RunToolProcesses(QStringLiteral(TREVOLAN_DUMP), dumps);
  int refusedUtf8 = 0, refusedLine = 0, done = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const TToolRun& r = runs[i];
    SCOPED_TRACE(std::string(c.file->what) + ": " + c.tool->what);
    const QByteArray now = Read(c.path);
    const bool backup = QFile::exists(dir.filePath(QStringLiteral("case%1/tree.ged.~1").arg(i)));
    const bool mixed = c.file->edited && c.file->bytes.contains("0 @I2@ INDI\n1 NAME \xD0\x9E");
    if (!c.file->edited) {
      // UTF-8 letters the reader shows wrong: no tool edits the file.
      ++refusedUtf8;
      EXPECT_EQ(r.code, 1) << r.out.toStdString();
      EXPECT_TRUE(r.err.contains(QStringLiteral("в кодировке \"UTF-8\""))) << r.err.toStdString();
      EXPECT_EQ(now, c.file->bytes);
      EXPECT_FALSE(backup);
      continue;
    }
    if (mixed && c.tool->touchesSecond) {
      // Her lines hold UTF-8 letters: the change is refused, naming her NAME line, nothing written.
      ++refusedLine;
      EXPECT_EQ(r.code, 1) << r.out.toStdString();
      EXPECT_TRUE(r.err.contains(QStringLiteral("в UTF-8, а файл читается как Windows-1251"))) << r.err.toStdString();
      EXPECT_TRUE(r.err.contains(QStringLiteral("Строка 13 "))) << r.err.toStdString();
      EXPECT_EQ(now, c.file->bytes);
      EXPECT_FALSE(backup);
      continue;
    }
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    ++done;
    EXPECT_EQ(backup, c.tool->changes);
    EXPECT_EQ(now != c.file->bytes, c.tool->changes);
    // Her name lines are as they were, byte for byte (in UTF-8 they stay UTF-8).
    if (mixed) {
      EXPECT_EQ(SecondPerson(now).toHex(' ').toStdString(), SecondPerson(c.file->bytes).toHex(' ').toStdString());
    }
    // Read back as the window shows it.
    ASSERT_EQ(shown[i].code, 0) << shown[i].err.toStdString();
    const QString dump = QString::fromUtf8(shown[i].out);
    for (const QString& s : c.tool->shownAfter) EXPECT_TRUE(dump.contains(s)) << s.toStdString() << "\n" << dump.toStdString();
    // The changed file is Windows-1251 wherever the tool wrote: every line it changed reads back as the
    // reader shows the first person.
    if (c.tool->shownAfter.first() == QStringLiteral("ИВАНОВ")) {
      EXPECT_TRUE(now.contains(Cp1251(QStringLiteral("/ИВАНОВ/"))));
    }
  }
  EXPECT_EQ(refusedUtf8, 36);
  EXPECT_EQ(refusedLine, 6);
  EXPECT_EQ(done, 18);
}

// How the tools read each of those files: which character set they take it to be, and which lines hold
// UTF-8 letters, a letter cut between a line and its CONC line joined first.
TEST(DryRun, TheCharacterSetIsDecidedByTheLettersNotByOneByte) {
  for (const TreeFile& f : TreeFiles()) {
    SCOPED_TRACE(f.what);
    const TGedLines g = TGedLines::FromBytes(f.bytes);
    EXPECT_EQ(g.ForeignCharset(), f.edited ? QString() : QStringLiteral("UTF-8"));
    EXPECT_EQ(g.ForeignLetters(), !f.edited);
    if (!f.edited) continue;
    const bool mixed = f.bytes.contains("0 @I2@ INDI\n1 NAME \xD0\x9E");
    for (std::size_t i = 0; i < g.Size(); ++i) {
      // Her NAME and SURN lines.
      const bool hers = mixed && (g.Line(i).startsWith(QStringLiteral("1 NAME Рћ")) ||
                                  g.Line(i).startsWith(QStringLiteral("2 SURN РЎ")));
      EXPECT_EQ(g.Utf8Letters(i), hers) << i << ": " << g.Line(i).toStdString();
    }
  }
}

}  // namespace

#endif
