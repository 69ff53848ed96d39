// The CSV export of persons: the chosen columns, quoting with doubled quotes and line breaks as ". ",
// the bare fields, the family groups with the spouse's role and the padding to the largest family count,
// a stopped run, and the written file read back by Python's csv module.
#include "app/reports/CsvExport.h"

#include "tests/reports/MarriagesTestTree.h"
#include "tests/sheet/BookSaveTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using mtree::Tree;

TCsvFields Only(std::initializer_list<int> items) {
  TCsvFields f{};
  for (int i : items) f[std::size_t(i)] = true;
  return f;
}

TEST(CsvExport, ChosenColumnsQuotingAndBareFields) {
  Tree t;
  const auto p = t.Person(QStringLiteral("Иванов Иван Петрович"), QStringLiteral("M"), QStringLiteral("5 MAR 1950"));
  t.P(p).NOTE = QStringLiteral("Первая строка\r\nвторая \"цитата\"\rтретья\nчетвёртая");
  const QStringList captions = CsvFieldCaptions();
  ASSERT_EQ(captions.size(), kCsvFieldCount);

  struct Case {
    const char* name;
    std::initializer_list<int> items;
    const char* header;
    const char* line;
  } cases[] = {
      {"code and full name", {0, 2}, "\"Код (INDI)\";\"Полное имя (ФИО)\";", "\"@I1@\";\"Иванов Иван Петрович\";"},
      {"note: quotes doubled, every line break as \". \"", {11},
       "\"Примечание к персоне\";", "\"Первая строка. вторая \"\"цитата\"\". третья. четвёртая\";"},
      {"always empty and unset times are bare", {8, 9, 21, 23, 24, 13},
       "\"Префикс имени\";\"Суффикс имени\";\"Год рождения\";\"Род\";\"Время создания персоны\";\"Время последнего изменения\";",
       ";;\"1950\";;;;"},
      {"favourite mark last", {41, 12}, "\"Дата рождения\";\"Признак Фаворита\";", "\"05.03.1950\";\"\";"},
  };
  for (const Case& c : cases) {
    TCsvFields f{};
    for (int i : c.items) f[std::size_t(i)] = true;
    const TCsvResult r = GedcomDataExport(t.m, f, captions);
    ASSERT_EQ(r.Lines.size(), 2) << c.name;
    EXPECT_EQ(r.Lines[0], QString::fromUtf8(c.header)) << c.name;
    EXPECT_EQ(r.Lines[1], QString::fromUtf8(c.line)) << c.name;
  }
  t.P(p).INSE = 45000.5;  // 15.03.2023 12:00
  const TCsvResult r = GedcomDataExport(t.m, Only({23}), captions);
  EXPECT_EQ(r.Lines[1], QStringLiteral("15.03.2023 12:00:00;"));
}

// Values that a spreadsheet program would run as formulas are written behind an apostrophe, in every
// quoted column; the identifier column keeps a plain cross-reference as it is.
TEST(CsvExport, FormulaLikeValuesAreNeutralised) {
  struct Case {
    const char* indi;
    const char* name;
    const char* line;  // columns 0 (code), 2 (full name), 11 (note)
  } cases[] = {
      {"@I1@", "=HYPERLINK(\"http://x\";\"y\")", "\"@I1@\";\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\";\"\";"},
      {"@P_12@", "+1+2", "\"@P_12@\";\"'+1+2\";\"\";"},
      {"@I3@", "-2+3", "\"@I3@\";\"'-2+3\";\"\";"},
      {"@I4@", "@SUM(A1)", "\"@I4@\";\"'@SUM(A1)\";\"\";"},
      {"=1+1", "Иванов", "\"'=1+1\";\"Иванов\";\"\";"},
      {"@=1+1@", "a=b", "\"'@=1+1@\";\"a=b\";\"\";"},
      {"@I7@", " =1", "\"@I7@\";\" =1\";\"\";"},
  };
  for (const Case& c : cases) {
    Tree t;
    const auto p = t.Person(QString::fromUtf8(c.name), QStringLiteral("M"));
    t.P(p).INDI = QString::fromUtf8(c.indi);
    const TCsvResult r = GedcomDataExport(t.m, Only({0, 2, 11}), CsvFieldCaptions());
    ASSERT_EQ(r.Lines.size(), 2) << c.name;
    EXPECT_EQ(r.Lines[1], QString::fromUtf8(c.line)) << c.name;
  }
  // The lists of siblings and children are values too.
  Tree t;
  const auto father = t.Person(QStringLiteral("Отец"), QStringLiteral("M"));
  const auto a = t.Person(QStringLiteral("Иванов =cmd"), QStringLiteral("M"));
  const auto b = t.Person(QStringLiteral("Иванов Пётр"), QStringLiteral("M"));
  t.P(a).FIRS1 = QStringLiteral("=cmd");
  t.Family(father, 0, {a, b});
  const TCsvResult r = GedcomDataExport(t.m, Only({32}), CsvFieldCaptions());
  EXPECT_EQ(r.Lines[3], QStringLiteral("\"'=cmd ?\";"));
}

// The writer follows the project's one whole-file rule: a link is written through, a FIFO or the tree's
// own file is refused with its reason and left as it was.
TEST(CsvExport, WriterTargets) {
  QTemporaryDir dir;
  const QString real = dir.filePath(QStringLiteral("real.csv")), link = dir.filePath(QStringLiteral("link.csv"));
  const QString tree = dir.filePath(QStringLiteral("tree.ged")), fifo = dir.filePath(QStringLiteral("pipe.csv"));
  {
    QFile f(tree);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0 HEAD\r\n");
  }
  ASSERT_TRUE(QFile::link(real, link));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QStringList lines{QStringLiteral("\"a\";")};
  ASSERT_TRUE(WriteCsvFile(link, lines, tree));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  QFile back(real);
  ASSERT_TRUE(back.open(QIODevice::ReadOnly));
  EXPECT_EQ(back.readAll(), QByteArray("\xEF\xBB\xBF\"a\";\r\n"));

  struct Case {
    QString target;
    platform::TSaveFault fault;
  } cases[] = {{fifo, platform::TSaveFault::NotRegular}, {tree, platform::TSaveFault::SameAsInput}};
  for (const Case& c : cases) {
    TCsvWriteError error;
    EXPECT_FALSE(WriteCsvFile(c.target, lines, tree, &error)) << c.target.toStdString();
    EXPECT_EQ(error.Fault, c.fault) << c.target.toStdString();
  }
  EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
  QFile t(tree);
  ASSERT_TRUE(t.open(QIODevice::ReadOnly));
  EXPECT_EQ(t.readAll(), QByteArray("0 HEAD\r\n"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 4);
}

// A man with two marriages, his wife, a child, the wife's sibling, and a person of unknown sex.
struct Families : Tree {
  std::int64_t man, wife1, wife2, child, sibling, other, father;
  Families() {
    father = Person(QStringLiteral("Петров Сергей"), QStringLiteral("M"), QStringLiteral("1900"));
    man = Person(QStringLiteral("Иванов Иван"), QStringLiteral("M"), QStringLiteral("1925"));
    wife1 = Person(QStringLiteral("Петрова Анна"), QStringLiteral("F"), QStringLiteral("1927"));
    sibling = Person(QStringLiteral("Петров Олег"), QStringLiteral("M"), QStringLiteral("1930"));
    wife2 = Person(QStringLiteral("Сидорова Мария"), QStringLiteral("F"));
    child = Person(QStringLiteral("Иванов Пётр"), QStringLiteral("M"), QStringLiteral("12 MAY 1950"));
    other = Person(QStringLiteral("Кто То"), QStringLiteral("U"));
    Family(father, 0, {wife1, sibling});
    const auto f1 = Family(man, wife1, {child}, QStringLiteral("1949"));
    F(f1).MARR_PLAC = QStringLiteral("Тула");
    Family(man, wife2, {}, {}, true);  // not married
    Family(0, other, {});
  }
};

TEST(CsvExport, FamilyGroupsRolesAndPadding) {
  Families t;
  const TCsvResult r = GedcomDataExport(t.m, Only({2, 32, 33, 34, 37, 38, 40}), CsvFieldCaptions());
  ASSERT_EQ(r.Lines.size(), 8);
  EXPECT_EQ(r.Lines[0],
            QStringLiteral("\"Полное имя (ФИО)\";\"Братья-сестры\";\"Супруг 1\";\"Статус в браке 1\";\"Дата брака 1\";"
                           "\"Место брака 1\";\"Дети 1\";\"Супруг 2\";\"Статус в браке 2\";\"Дата брака 2\";"
                           "\"Место брака 2\";\"Дети 2\";"));
  // The man: two groups, the first married ("Жена"), the second not ("Супруга").
  EXPECT_EQ(r.Lines[t.man],
            QStringLiteral("\"Иванов Иван\";\"\";\"Петрова Анна\";\"Жена\";\"1949\";\"Тула\";\"1. Пётр 12.05.1950\";"
                           "\"Сидорова Мария\";\"Супруга\";\"?\";\"\";\"\";"));
  // The wife: her sibling, one group ("Муж"), padded with empty fields to two groups.
  EXPECT_EQ(r.Lines[t.wife1],
            QStringLiteral("\"Петрова Анна\";\"Олег 1930\";\"Иванов Иван\";\"Муж\";\"1949\";\"Тула\";\"1. Пётр 12.05.1950\";"
                           "\"\";\"\";\"\";\"\";\"\";"));
  EXPECT_EQ(r.Lines[t.wife2].section(u';', 2, 3), QStringLiteral("\"Иванов Иван\";\"Супруг\""));
  // Unknown sex: the group is there, without a spouse or a role.
  EXPECT_EQ(r.Lines[t.other].section(u';', 2, 3), QStringLiteral("\"\";\"\""));
  for (const QString& line : r.Lines) EXPECT_EQ(line.count(u';'), 12) << line.toStdString();

  // Without item 33 no group is written and the header names none.
  const TCsvResult none = GedcomDataExport(t.m, Only({2, 34, 37}), CsvFieldCaptions());
  EXPECT_EQ(none.Lines[0], QStringLiteral("\"Полное имя (ФИО)\";"));
  EXPECT_EQ(none.Lines[t.man], QStringLiteral("\"Иванов Иван\";"));

  // Translated roles.
  const TCsvResult en = GedcomDataExport(t.m, Only({33, 34}), CsvFieldCaptions(),
                                         [](const QString& key, const QString&) { return key == u"*B" ? QStringLiteral("wife") : QStringLiteral("?"); });
  EXPECT_EQ(en.Lines[t.man].section(u';', 1, 1), QStringLiteral("\"wife\""));
}

TEST(CsvExport, StoppedRunKeepsItsLines) {
  Families t;
  int calls = 0;
  const TCsvResult r = GedcomDataExport(t.m, Only({0}), CsvFieldCaptions(), {}, [&](std::int64_t i, std::int64_t last) {
    ++calls;
    EXPECT_EQ(last, 7);
    return i == 4;
  });
  EXPECT_TRUE(r.Stopped);
  EXPECT_EQ(r.Persons, 3);
  EXPECT_EQ(r.Lines.size(), 4);
  EXPECT_EQ(calls, 4);
}

TEST(CsvExport, FileReadBackByPythonCsv) {
  Families t;
  t.P(t.man).NOTE = QStringLiteral("Сказал: \"да\";\r\nпотом ушёл");
  t.P(t.wife1).BIRT_PLAC = QStringLiteral("Село; \"Новое\"");
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("persons.csv"));
  const TCsvResult r = GedcomDataExport(t.m, Only({0, 2, 11, 14, 33, 34, 40, 41}), CsvFieldCaptions());
  ASSERT_TRUE(WriteCsvFile(path, r.Lines));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"Код (INDI)\";"));
  EXPECT_TRUE(bytes.endsWith(";\r\n"));
  EXPECT_FALSE(WriteCsvFile(dir.filePath(QStringLiteral("no/such/folder.csv")), r.Lines));

  ASSERT_TRUE(HavePython()) << "python3 missing (scripts/install-deps.sh installs it)";
  // Each record as its field count and the fields joined with "|" (the ";" after the last field makes an
  // empty last field).
  const std::string script =
      "import csv, sys\n"
      "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
      "  for row in csv.reader(f, delimiter=';'):\n"
      "    print(len(row), '|'.join(row))\n";
  const std::string out = RunPython(script, {path.toStdString()});
  const std::string expected =
      "12 Код (INDI)|Полное имя (ФИО)|Примечание к персоне|Место рождения|Супруг 1|Статус в браке 1|Дети 1|"
      "Супруг 2|Статус в браке 2|Дети 2|Признак Фаворита|\n";
  ASSERT_EQ(out.substr(0, out.find('\n') + 1), expected);
  EXPECT_NE(out.find("12 @I2@|Иванов Иван|Сказал: \"да\";. потом ушёл||Петрова Анна|Жена|1. Пётр 12.05.1950|"
                     "Сидорова Мария|Супруга|||\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("12 @I3@|Петрова Анна||Село; \"Новое\"|Иванов Иван|Муж|1. Пётр 12.05.1950|||||\n"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 8);
}

}  // namespace

// ---------------------------------------------------------------- the export written as it is made

#include "app/core/GedcomReader.h"
#include "app/core/PersonList.h"
#include "tools/SyntheticGedcom.h"

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void LoadTree(Model& m, const QString& path) {
  Ged_Indi(m, path);
  PreparePersonsAfterLoad(m);
}

TCsvFields AllFields() {
  TCsvFields f;
  f.fill(true);
  return f;
}

// The streamed file holds exactly the bytes of the lines made in memory and written whole, on the sample
// tree and on a generated one, with the default columns and with every column.
TEST(CsvStream, SameBytesAsTheLinesWrittenWhole) {
  QTemporaryDir dir;
  const QString generated = dir.filePath(QStringLiteral("generated.ged"));
  {
    QFile f(generated);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(synth::MakeTree(2500, true)));
  }
  for (const QString& tree : {QStringLiteral(TREVOLAN_SOURCE_DIR "/samples/sample-utf8.ged"), generated}) {
    Model m;
    LoadTree(m, tree);
    ASSERT_GT(m.aIndi.size(), 100u) << tree.toStdString();
    for (const TCsvFields& fields : {DefaultCsvFields(), AllFields(), Only({0, 41})}) {
      const QString whole = dir.filePath(QStringLiteral("whole.csv"));
      const QString streamed = dir.filePath(QStringLiteral("streamed.csv"));
      ASSERT_TRUE(WriteCsvFile(whole, GedcomDataExport(m, fields, CsvFieldCaptions()).Lines));
      const TCsvStreamResult r = ExportCsvFile(streamed, m, fields, CsvFieldCaptions(), {}, {}, tree);
      ASSERT_TRUE(r.Written) << platform::SaveFailedText({}, streamed, r.Error).toStdString();
      EXPECT_FALSE(r.Stopped);
      EXPECT_EQ(r.Persons, int(m.aIndi.size()) - 1);
      const QByteArray a = FileBytes(whole), b = FileBytes(streamed);
      ASSERT_GT(a.size(), 1000);
      EXPECT_TRUE(a == b) << tree.toStdString() << ": " << a.size() << " against " << b.size() << " bytes";
    }
    // The tree that was read is never the target.
    EXPECT_FALSE(ExportCsvFile(tree, m, DefaultCsvFields(), CsvFieldCaptions(), {}, {}, tree).Written);
  }
}

// A stop part-way and a write that fails part-way (the file size limit reached: the disk is full as far as
// the writer can tell) leave no file and no temporary beside it, and an old file as it was.
TEST(CsvStream, StopOrFailurePartWayLeavesNothing) {
  Model m;
  LoadTree(m, QStringLiteral(TREVOLAN_SOURCE_DIR "/samples/sample-utf8.ged"));
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("persons.csv"));
  const auto entries = [&] { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };

  int calls = 0;
  const TCsvStreamResult stopped = ExportCsvFile(target, m, AllFields(), CsvFieldCaptions(), {},
                                                 [&](std::int64_t, std::int64_t) { return ++calls == 50; });
  EXPECT_TRUE(stopped.Stopped);
  EXPECT_FALSE(stopped.Written);
  EXPECT_EQ(stopped.Persons, 49);
  EXPECT_TRUE(entries().isEmpty()) << entries().join(u' ').toStdString();

  {
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents\r\n");
  }
  ExportCsvFile(target, m, AllFields(), CsvFieldCaptions(), {}, [](std::int64_t i, std::int64_t) { return i == 7; });
  EXPECT_EQ(FileBytes(target), QByteArray("old contents\r\n"));
  EXPECT_EQ(entries(), QStringList{QStringLiteral("persons.csv")});

  // The failing write runs in a child whose file size is limited below the export's size.
  const QString fresh = dir.filePath(QStringLiteral("big.csv"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16384, 16384};
    setrlimit(RLIMIT_FSIZE, &limit);
    const TCsvStreamResult r = ExportCsvFile(fresh, m, AllFields(), CsvFieldCaptions());
    const TCsvStreamResult r2 = ExportCsvFile(target, m, AllFields(), CsvFieldCaptions());
    _exit(!r.Written && !r2.Written && r.Error.Fault == platform::TSaveFault::System && r.Error.Errno == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the export did not fail where the file size limit stopped it";
  EXPECT_EQ(FileBytes(target), QByteArray("old contents\r\n"));
  EXPECT_EQ(entries(), QStringList{QStringLiteral("persons.csv")});
}

}  // namespace
