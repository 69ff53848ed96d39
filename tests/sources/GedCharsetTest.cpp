// The group edit tools on a GEDCOM file in every character set it comes in, run as a user runs them
// (trevolan-edit --write) and read back by the reader (trevolan-dump). Each run either changes the file
// exactly as the same run changes the same tree written in UTF-8 under "1 CHAR UTF-8", every other line
// byte for byte as it was, or refuses with a message that names the file's character set and leaves the
// file as it was, with no backup. A file the reader reads in another character set than its own (a header
// that spells UTF-8 otherwise than "UTF-8", ANSEL, UTF-8 letters under a header of Windows-1251) is
// refused when it holds a character outside ASCII or the change would write one; a Windows-1251 file when
// the change would write a letter that code page lacks. The same for ".at5" values that are no UTF-8.
#include "ToolProcess.h"
#include "platform/CodePage.h"
#include "platform/SqliteDb.h"
#include "tools/At5Synth.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(TREVOLAN_EDIT) && defined(TREVOLAN_DUMP)

namespace {

QByteArray Utf8(const QString& s) { return s.toUtf8(); }
QByteArray Utf8Mark(const QString& s) { return "\xEF\xBB\xBF" + s.toUtf8(); }
QByteArray Cp1251(const QString& s) {
  const std::string b =
      platform::Utf16ToCp1251(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size())));
  return QByteArray(b.data(), qsizetype(b.size()));
}
QByteArray Utf16(const QString& s, bool bigEndian) {
  QByteArray out;
  for (const QChar c : QChar(0xFEFF) + s) {
    const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
    out.append(bigEndian ? hi : lo);
    out.append(bigEndian ? lo : hi);
  }
  return out;
}
// ANSEL: ASCII, and a letter with a diaeresis as the combining diaeresis (0xE8) before the letter.
QByteArray Ansel(const QString& s) {
  static const std::map<char16_t, char> kDiaeresis = {{u'ü', 'u'}, {u'ö', 'o'}, {u'ä', 'a'}, {u'Ü', 'U'}};
  QByteArray out;
  for (const QChar c : s) {
    if (c.unicode() < 0x80) {
      out.append(char(c.unicode()));
    } else if (const auto it = kDiaeresis.find(c.unicode()); it != kDiaeresis.end()) {
      out.append('\xE8');
      out.append(it->second);
    } else {
      ADD_FAILURE() << "no ANSEL for U+" << std::hex << unsigned(c.unicode());
    }
  }
  return out;
}

// The persons of the trees: one named in letters outside ASCII (or, in the ASCII tree, not), one in ASCII
// with a phone.
const char16_t kCyrillic[] =
    u"0 @I1@ INDI\n1 NAME Иван Петрович /Иванов/\n2 GIVN Иван Петрович\n2 SURN Иванов\n1 SEX M\n1 BIRT\n2 PLAC Тула\n"
    u"0 @I2@ INDI\n1 NAME John /Smith/\n2 SURN Smith\n1 SEX M\n1 RESI\n2 PHON 12-34\n1 NOTE note\n0 TRLR\n";
const char16_t kLatin[] =
    u"0 @I1@ INDI\n1 NAME Hans /Müller/\n2 GIVN Hans\n2 SURN Müller\n1 SEX M\n1 BIRT\n2 PLAC Köln\n"
    u"0 @I2@ INDI\n1 NAME John /Smith/\n2 SURN Smith\n1 SEX M\n1 RESI\n2 PHON 12-34\n1 NOTE note\n0 TRLR\n";
const char16_t kAscii[] =
    u"0 @I1@ INDI\n1 NAME Ivan Petrovich /Ivanov/\n2 GIVN Ivan Petrovich\n2 SURN Ivanov\n1 SEX M\n1 BIRT\n2 PLAC Tula\n"
    u"0 @I2@ INDI\n1 NAME John /Smith/\n2 SURN Smith\n1 SEX M\n1 RESI\n2 PHON 12-34\n1 NOTE note\n0 TRLR\n";

const QString kUtf8Head = QStringLiteral("1 CHAR UTF-8\n");

struct Form {
  const char* what;
  QString head;  // the header's lines after "0 HEAD"
  const char16_t* tree;
  std::function<QByteArray(const QString&)> encode;
  // The file's character set as a refusal names it; null: the tools read the file in its own.
  const char* charset = nullptr;
  QByteArray bad = {};  // the one bad byte put into the note line (bytes after "1 NOTE ")
  // Whether a text can be written in the file's character set (Windows-1251 has no "č").
  std::function<bool(const QString&)> holds = [](const QString&) { return true; };
};

// The file's text: its header, then the tree.
QString Text(const QString& head, const char16_t* tree) {
  return QStringLiteral("0 HEAD\n1 SOUR Test\n") + head + QString::fromUtf16(tree);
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

// The file's bytes, a bad byte put into its note.
QByteArray Bytes(const Form& f, const QString& text) {
  QByteArray b = f.encode(text);
  if (!f.bad.isEmpty()) b.replace(QByteArray("1 NOTE note"), "1 NOTE " + f.bad);
  return b;
}

bool Ascii(const QString& s) {
  for (const QChar c : s)
    if (c.unicode() >= 0x80) return false;
  return true;
}

// The lines of one text that the other does not have (as many times as it lacks them).
QStringList Missing(QStringList from, QStringList in) {
  QStringList out;
  for (const QString& l : from)
    if (!in.removeOne(l)) out << l;
  return out;
}


// The model as the reader showed it, but its header line (which names the character set).
QString WithoutHead(const TToolRun& dump) {
  EXPECT_EQ(dump.code, 0) << dump.err.toStdString();
  QStringList lines = QString::fromUtf8(dump.out).split(u'\n');
  lines.removeIf([](const QString& l) { return l.startsWith(QStringLiteral("HEAD ")); });
  return lines.join(u'\n');
}

TEST(GedCharsets, EveryToolChangesAFileInItsOwnLettersOrRefusesNamingThem) {
  const auto utf16le = [](const QString& s) { return Utf16(s, false); };
  const auto utf16be = [](const QString& s) { return Utf16(s, true); };
  const QString gedc551 = QStringLiteral("1 GEDC\n2 VERS 5.5.1\n2 FORM LINEAGE-LINKED\n");
  const auto cp1251 = [](const QString& s) {
    return QString::fromStdU16String(platform::Cp1251ToUtf16(Cp1251(s).toStdString())) == s;
  };
  const std::vector<Form> forms = {
      {"UTF-8 with its mark", kUtf8Head, kCyrillic, Utf8Mark},
      {"UTF-8 with its mark under ANSEL", QStringLiteral("1 CHAR ANSEL\n"), kCyrillic, Utf8Mark},
      {"UTF-8, CHAR UTF-8", gedc551 + kUtf8Head, kCyrillic, Utf8},
      {"UTF-8, CHAR utf-8", QStringLiteral("1 CHAR utf-8\n"), kCyrillic, Utf8, "utf-8"},
      {"UTF-8, CHAR UTF8", QStringLiteral("1 CHAR UTF8\n"), kCyrillic, Utf8, "UTF8"},
      {"GEDCOM 7, no CHAR", QStringLiteral("1 GEDC\n2 VERS 7.0\n"), kCyrillic, Utf8},
      {"UTF-8 letters, GEDCOM 5.5.1 with no CHAR", gedc551, kCyrillic, Utf8, "UTF-8"},
      {"UTF-8 letters, CHAR ANSI", QStringLiteral("1 CHAR ANSI\n"), kCyrillic, Utf8, "UTF-8"},
      {"Windows-1251, CHAR ANSI", QStringLiteral("1 CHAR ANSI\n"), kCyrillic, Cp1251, nullptr, {}, cp1251},
      {"Windows-1251, no CHAR", gedc551, kCyrillic, Cp1251, nullptr, {}, cp1251},
      {"ANSEL with accents", QStringLiteral("1 CHAR ANSEL\n"), kLatin, Ansel, "ANSEL"},
      {"ANSEL without accents", QStringLiteral("1 CHAR ANSEL\n"), kAscii, Ansel, "ANSEL"},
      {"UTF-16 little-endian", QStringLiteral("1 CHAR UNICODE\n"), kCyrillic, utf16le},
      {"UTF-16 big-endian", QStringLiteral("1 CHAR UNICODE\n"), kCyrillic, utf16be},
      {"UTF-8, CHAR UTF-8, one bad byte in a note", kUtf8Head, kCyrillic, Utf8, nullptr, "n\xFFte"},
      {"UTF-8 with its mark, CHAR UTF-8, one bad byte in a note", kUtf8Head, kCyrillic, Utf8Mark, nullptr, "n\xFFte"},
      {"UTF-8 with its mark, CHAR ANSI, one bad byte in a note", QStringLiteral("1 CHAR ANSI\n"), kCyrillic, Utf8Mark,
       "UTF-8", "n\xFFte"},
  };
  struct Tool {
    const char* what;
    QStringList args;  // after the tool's name and the file
  };
  const auto set = [](std::initializer_list<const char*> controls) {
    QStringList args;
    for (const char* c : controls) args << QStringLiteral("--set") << QString::fromUtf8(c);
    return args;
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A copy of the shipped language file, for its transliteration table (a lookup may write keys back).
  const QString table = dir.filePath(QStringLiteral("English.lng"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/English.lng"), table));
  QFile::setPermissions(table, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QStringList lang{QStringLiteral("--lang"), table};
  const std::vector<Tool> tools = {
      {"techfield", set({"ComboBox5=2", "Edit24=555", "RadioGroup14=0"})},
      {"techfield", set({"ComboBox5=2", "Edit24=доб. 5", "RadioGroup14=0"}) + QStringList{QStringLiteral("--person"), QStringLiteral("@I2@")}},
      {"techfield", set({"ComboBox5=2", "RadioGroup14=8"})},
      {"techfield", set({"ComboBox5=0", "Edit24=Dr.", "RadioGroup14=0"})},
      {"names", set({"PageControl4=0", "Edit13=Иван~Hans~Ivan", "Edit14=Ioann"})},
      {"names", set({"PageControl4=1", "Edit15=Петрович~Petrovich", "Edit16=Pavlovich"})},
      {"names", set({"PageControl4=2", "Edit9=Иванов~Müller~Ivanov~Smith", "Edit10=Petrov"})},
      {"surnames", set({"ComboBox11=0"})},
      {"translit", set({"CheckListBox2=0"}) + lang},
      {"translit", set({"CheckListBox2=1"}) + lang},
  };
  // Every run works on a file of its own, in a folder of its own; the runs go a few at a time.
  const auto folder = [&](const QString& name) {
    EXPECT_TRUE(QDir(dir.path()).mkpath(name));
    return dir.filePath(name);
  };
  const auto editArgs = [&](const Tool& t, const QString& path) {
    return QStringList{QString::fromUtf8(t.what), path, QStringLiteral("--write")} + t.args;
  };
  // The runs on each tree in UTF-8 under "1 CHAR UTF-8": the text each gives and the tree the reader shows.
  struct Reference {
    QString text, dump;
    bool changed = false;
  };
  const char16_t* const trees[] = {kCyrillic, kLatin, kAscii};
  std::map<std::pair<const char16_t*, std::size_t>, Reference> references;
  {
    std::vector<QStringList> edits;
    std::vector<std::pair<const char16_t*, std::size_t>> keys;
    std::vector<QString> paths;
    for (const char16_t* tree : trees)
      for (std::size_t k = 0; k < tools.size(); ++k) {
        const QString path = folder(QStringLiteral("ref-%1-%2").arg(keys.size()).arg(k)) + QStringLiteral("/tree.ged");
        Write(path, Utf8(Text(kUtf8Head, tree)));
        edits.push_back(editArgs(tools[k], path));
        keys.emplace_back(tree, k);
        paths.push_back(path);
      }
    const std::vector<TToolRun> runs = RunToolProcesses(QStringLiteral(TREVOLAN_EDIT), edits);
    std::vector<QStringList> dumps;
    for (const QString& path : paths) dumps.push_back({path});
    const std::vector<TToolRun> shown = RunToolProcesses(QStringLiteral(TREVOLAN_DUMP), dumps);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(runs[i].code, 0) << runs[i].err.toStdString();
      const QString after = QString::fromUtf8(Read(paths[i]));
      references[keys[i]] = Reference{after, WithoutHead(shown[i]), after != Text(kUtf8Head, keys[i].first)};
    }
  }
  struct Case {
    const Form* form;
    std::size_t tool;
    QString path;
    QByteArray original;
  };
  std::vector<Case> cases;
  std::vector<QStringList> edits;
  for (const Form& f : forms)
    for (std::size_t k = 0; k < tools.size(); ++k) {
      const QString path = folder(QStringLiteral("%1-%2").arg(cases.size()).arg(k)) + QStringLiteral("/tree.ged");
      const QByteArray original = Bytes(f, Text(f.head, f.tree));
      Write(path, original);
      cases.push_back({&f, k, path, original});
      edits.push_back(editArgs(tools[k], path));
    }
  const std::vector<TToolRun> runs = RunToolProcesses(QStringLiteral(TREVOLAN_EDIT), edits);
  // The cases whose tree the reader is to show as the reference's, read back after the checks.
  std::vector<std::size_t> readBack;
  int refused = 0, changed = 0;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Form& f = *cases[c].form;
    const Tool& t = tools[cases[c].tool];
    const QString& path = cases[c].path;
    const QString backup = path + QStringLiteral(".~1");
    const QByteArray& original = cases[c].original;
    const TToolRun& r = runs[c];
    SCOPED_TRACE(std::string(f.what) + ": " + t.what + " " + t.args.join(u' ').toStdString());
    const Reference& ref = references[{f.tree, cases[c].tool}];
    // What the run is to do: the reference's change in the file's own letters; in a file the tools do
    // not read in its own letters, nothing when it holds any outside ASCII or the change would write one.
    const QString meant = QString(ref.text).replace(kUtf8Head, f.head);
    const QStringList was = Text(kUtf8Head, f.tree).split(u'\n'), now = ref.text.split(u'\n');
    bool letters = std::any_of(original.begin(), original.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
    for (const QString& l : Missing(now, was)) letters = letters || !Ascii(l);
    if (!f.holds(meant)) {
      // A letter the file's own character set lacks: refused, naming it, the file as it was.
      ++refused;
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(r.err.contains(QStringLiteral("(Windows-1251)"))) << r.err.toStdString();
      EXPECT_EQ(Read(path), original);
      EXPECT_FALSE(QFile::exists(backup));
      continue;
    }
    if (f.charset && letters) {
      ++refused;
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(r.err.contains(QStringLiteral("в кодировке \"%1\"").arg(QLatin1String(f.charset))))
          << r.err.toStdString();
      EXPECT_TRUE(r.err.contains(QStringLiteral("файл не изменен"))) << r.err.toStdString();
      EXPECT_EQ(Read(path), original);
      EXPECT_FALSE(QFile::exists(backup));
      continue;
    }
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    if (r.code != 0) continue;
    EXPECT_EQ(Read(path).toHex(' ').toStdString(), Bytes(f, meant).toHex(' ').toStdString());
    EXPECT_EQ(QFile::exists(backup), ref.changed);
    if (!ref.changed) continue;
    ++changed;
    EXPECT_EQ(Read(backup), original);
    // Where the reader reads the file's own letters, it shows the reference's tree.
    if (!f.charset && f.bad.isEmpty()) readBack.push_back(c);
  }
  std::vector<QStringList> dumps;
  for (const std::size_t c : readBack) dumps.push_back({cases[c].path});
  const std::vector<TToolRun> shown = RunToolProcesses(QStringLiteral(TREVOLAN_DUMP), dumps);
  for (std::size_t i = 0; i < readBack.size(); ++i) {
    const Case& c = cases[readBack[i]];
    SCOPED_TRACE(std::string(c.form->what) + ": " + tools[c.tool].what + " " + tools[c.tool].args.join(u' ').toStdString());
    const Reference& ref = references[std::make_pair(c.form->tree, c.tool)];
    EXPECT_EQ(WithoutHead(shown[i]).toStdString(), ref.dump.toStdString());
  }
  EXPECT_GT(readBack.size(), 50u);
  // The table holds both outcomes, and runs that change something.
  EXPECT_GT(refused, 20);
  EXPECT_GT(changed, 80);
}

// An ".at5" value whose bytes are no UTF-8 (another program's code page, one bad byte after a name) is
// read with U+FFFD for them: no tool that makes a new text from it writes that back. Each run, as a user
// runs it, refuses, naming the value, and the database stays byte for byte as it was, as the reader shows.
TEST(GedCharsets, NoAt5ToolRewritesAValueThatIsNoUtf8) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("tree.at5"));
  at5synth::WriteAt5(at5synth::MakeTree(12), path.toStdString(), true);
  {
    platform::TSqliteConnection c;
    c.Open(path.toStdString(), platform::TSqliteConnection::Access::ReadWrite);
    // The first person's surname: "Иванов" and one byte that ends no UTF-8 character.
    c.Exec("UPDATE ValuesStr SET vstr = CAST(X'" + QStringLiteral("Иванов").toUtf8().toHex().toStdString() +
           "FF' AS TEXT) WHERE rowid = (SELECT min(rowid) FROM ValuesStr WHERE rec_table = 13 AND f_id = 64 AND "
           "rec_db_id = 0)");
  }
  const QByteArray original = Read(path);
  const TToolRun before = RunToolProcess(QStringLiteral(TREVOLAN_DUMP), {path});
  ASSERT_EQ(before.code, 0) << before.err.toStdString();
  const QString table = dir.filePath(QStringLiteral("English.lng"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/English.lng"), table));
  QFile::setPermissions(table, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QStringList runs[] = {
      {QStringLiteral("surnames"), QStringLiteral("--set"), QStringLiteral("ComboBox11=0")},
      {QStringLiteral("translit"), QStringLiteral("--set"), QStringLiteral("CheckListBox2=0"), QStringLiteral("--lang"), table},
      {QStringLiteral("names"), QStringLiteral("--set"), QStringLiteral("PageControl4=2"), QStringLiteral("--set"),
       QStringLiteral("Edit9=Иванов"), QStringLiteral("--set"), QStringLiteral("Edit10=Петров"), QStringLiteral("--set"),
       QStringLiteral("N4=0")},
  };
  for (const QStringList& run : runs) {
    SCOPED_TRACE(run.join(u' ').toStdString());
    Write(path, original);
    QStringList args = run;
    args.insert(1, path);
    args << QStringLiteral("--write");
    const TToolRun r = RunToolProcess(QStringLiteral(TREVOLAN_EDIT), args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Значение \"Иванов\uFFFD\"")) && r.err.contains(QStringLiteral("не в UTF-8")))
        << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(Read(path), original);
    const TToolRun after = RunToolProcess(QStringLiteral(TREVOLAN_DUMP), {path});
    EXPECT_EQ(after.out, before.out);
  }
}

}  // namespace

#endif
