// tools/trevolan-edit: the tool list without arguments, the dry run's protocol equal to the write run's
// (the file untouched by the first, changed and backed up by the second), and clear failures.
#include "ToolProcess.h"
#include "sources/readers/Unit2.h"
#include "tools/At4Synth.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#ifdef TREVOLAN_EDIT

namespace {

struct Result {
  int code = -1;
  QString out, err;
};

Result Edit(const QStringList& args) {
  TToolRun r = RunToolProcess(QStringLiteral(TREVOLAN_EDIT), args);
  return {r.code, QString::fromUtf8(r.out), std::move(r.err)};
}

const char kGed[] =
    "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Ivan /petrov/\n2 SURN petrov\n1 SEX M\n0 @I2@ INDI\n"
    "1 NAME Anna /petrova/\n1 SEX F\n0 TRLR\n";

TEST(TrevolanEdit, CommandLine) {
  QTemporaryDir dir;
  const QString ged = dir.filePath(QStringLiteral("t.ged"));
  {
    QFile f(ged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kGed);
  }
  const Result usage = Edit({});
  EXPECT_EQ(usage.code, 2);
  for (const char* word : {"techfield", "names", "surnames", "translit"})
    EXPECT_TRUE(usage.err.contains(QLatin1String(word))) << word;

  const QStringList args{QStringLiteral("surnames"), ged, QStringLiteral("--set"), QStringLiteral("RadioGroup13=0")};
  const Result dry = Edit(args);
  EXPECT_EQ(dry.code, 0) << dry.err.toStdString();
  QFile f(ged);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray(kGed));
  f.close();
  const Result wet = Edit(args + QStringList{QStringLiteral("--write")});
  EXPECT_EQ(wet.code, 0) << wet.err.toStdString();
  EXPECT_EQ(dry.out.section(u'\n', 1), wet.out.section(u'\n', 1));
  EXPECT_TRUE(wet.out.contains(QStringLiteral("1 NAME Ivan /petrov/ -> 1 NAME Ivan /PETROV/")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray now = f.readAll();
  EXPECT_TRUE(now.contains("1 NAME Anna /petrova/\n"));  // a woman: filtered out
  EXPECT_TRUE(now.contains("2 SURN PETROV\n"));
  EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("t.ged.~1"))));

  struct Bad {
    QStringList args;
    int code;
  };
  const Bad bad[] = {
      {{QStringLiteral("nosuch"), ged}, 2},
      {{QStringLiteral("names"), ged, QStringLiteral("--set"), QStringLiteral("Bogus=1")}, 2},
      {{QStringLiteral("names"), ged, QStringLiteral("--set"), QStringLiteral("RadioGroup14=9")}, 2},
      {{QStringLiteral("names"), dir.filePath(QStringLiteral("missing.ged"))}, 1},
      {{QStringLiteral("translit"), ged}, 1},
      {{QStringLiteral("names"), ged, QStringLiteral("--person"), QStringLiteral("@I99@")}, 2},
  };
  for (const Bad& b : bad) {
    const Result r = Edit(b.args);
    EXPECT_EQ(r.code, b.code) << b.args.join(u' ').toStdString();
    EXPECT_FALSE(r.err.trimmed().isEmpty());
  }
}

TEST(TrevolanEdit, ReadOnlyAndLinkedTrees) {
  QTemporaryDir dir;
  const QString ged = dir.filePath(QStringLiteral("t.ged"));
  {
    QFile f(ged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kGed);
  }
  const QStringList write{QStringLiteral("--set"), QStringLiteral("RadioGroup13=0"), QStringLiteral("--write")};
  // Mode 444: refused with the reason, nothing written beside it; the dry run still works.
  ASSERT_TRUE(QFile::setPermissions(ged, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  const Result refused = Edit(QStringList{QStringLiteral("surnames"), ged} + write);
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(refused.err.contains(QStringLiteral("только для чтения"))) << refused.err.toStdString();
  EXPECT_EQ(Edit({QStringLiteral("surnames"), ged}).code, 0);
  QFile f(ged);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray(kGed));
  f.close();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("t.ged")});
  // Through a link: the link stays, the file it leads to changes.
  ASSERT_TRUE(QFile::setPermissions(ged, QFile::ReadOwner | QFile::WriteOwner));
  const QString link = dir.filePath(QStringLiteral("link.ged"));
  ASSERT_TRUE(QFile::link(ged, link));
  const Result wet = Edit(QStringList{QStringLiteral("surnames"), link} + write);
  EXPECT_EQ(wet.code, 0) << wet.err.toStdString();
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("2 SURN PETROV\n"));
}

// Another program that takes no hold changes the tree when the write run's new file is whole and on the
// disk, just before the run's last look and its rename (the command's test hook runs it as a process of its
// own at that moment). The run refuses (exit code 1, the reason), the other program's file stays as it
// made it, and the run leaves no backup and nothing beside it. The same hook with a command that changes
// nothing lets the run write.
TEST(TrevolanEdit, AnotherProgramsChangeJustBeforeTheRenameIsKept) {
  QTemporaryDir dir;
  const QString ged = dir.filePath(QStringLiteral("t.ged"));
  const QString theirs = dir.filePath(QStringLiteral("theirs"));
  const auto put = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  };
  const auto read = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const auto quoted = [](const QString& path) { return QStringLiteral("'") + path + QStringLiteral("'"); };
  struct Case {
    const char* what;
    QByteArray other;  // the other program's file
    QString command;   // how it puts it in place
    bool refused;
  };
  const QByteArray renamed = QByteArray(kGed).replace("Anna", "Hanna Maria");
  const QByteArray sameSize = QByteArray(kGed).replace("Anna", "Anne");
  const std::vector<Case> cases = {
      {"a new file renamed over the tree", renamed,
       QStringLiteral("cp %1 %2.new && mv %2.new %2").arg(quoted(theirs), quoted(ged)), true},
      {"the same number of bytes written into the tree", sameSize,
       QStringLiteral("cat %1 > %2").arg(quoted(theirs), quoted(ged)), true},
      {"nothing changed", QByteArray(kGed), QStringLiteral("true"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const QString& f : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) QFile::remove(dir.filePath(f));
    put(ged, kGed);
    put(theirs, c.other);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TREVOLAN_EDIT_TEST_BEFORE_RENAME"), c.command);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TREVOLAN_EDIT), {QStringLiteral("surnames"), ged, QStringLiteral("--write")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (!c.refused) {
      EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
      EXPECT_TRUE(read(ged).contains("2 SURN PETROV\n"));
      EXPECT_EQ(read(dir.filePath(QStringLiteral("t.ged.~1"))), QByteArray(kGed));
      continue;
    }
    EXPECT_EQ(p.exitCode(), 1) << "the run replaced a file another program had just written";
    EXPECT_EQ(err.toStdString(), QStringLiteral("trevolan-edit: Файл \"%1\" изменила другая программа после его чтения: он "
                                                "оставлен как есть, запустите правку снова\n").arg(ged).toStdString());
    EXPECT_EQ(read(ged).toStdString(), c.other.toStdString());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name).join(u' ').toStdString(), "t.ged theirs");
  }
}

// Two write runs started together on one GEDCOM file (two windows, or a window and this command): the
// first names of one and the surnames of the other change the same NAME lines. No run that says it is
// done (exit code 0) has lost its change to the other; a run that cannot write says so (exit code 1 and
// the reason) and leaves the file as the other made it.
TEST(TrevolanEdit, TwoWriteRunsAtOnceLoseNoAcknowledgedChange) {
  QTemporaryDir dir;
  const QString ged = dir.filePath(QStringLiteral("t.ged"));
  QByteArray tree = "0 HEAD\n1 CHAR UTF-8\n";
  for (int i = 1; i <= 3000; ++i)
    tree += QStringLiteral("0 @I%1@ INDI\n1 NAME Ivan /petrov/\n2 GIVN Ivan\n2 SURN petrov\n1 SEX M\n").arg(i).toUtf8();
  tree += "0 TRLR\n";
  const QStringList names{QStringLiteral("names"), ged, QStringLiteral("--set"), QStringLiteral("Edit13=Ivan"),
                          QStringLiteral("--set"), QStringLiteral("Edit14=Ioann"), QStringLiteral("--write")};
  const QStringList surnames{QStringLiteral("surnames"), ged, QStringLiteral("--write")};
  int bothDone = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    for (const QString& f : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) QFile::remove(dir.filePath(f));
    {
      QFile f(ged);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(tree);
    }
    QProcess first, second;
    first.start(QStringLiteral(TREVOLAN_EDIT), round % 2 ? surnames : names);
    second.start(QStringLiteral(TREVOLAN_EDIT), round % 2 ? names : surnames);
    ASSERT_TRUE(first.waitForFinished(120000));
    ASSERT_TRUE(second.waitForFinished(120000));
    QFile f(ged);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray now = f.readAll();
    const bool namesIn = !now.contains("Ivan") && now.count("Ioann") == 6000;
    const bool surnamesIn = !now.contains("petrov") && now.count("PETROV") == 6000;
    int done = 0;
    for (QProcess* p : {&first, &second}) {
      const bool isNames = p->arguments().first() == u"names";
      const QString err = QString::fromUtf8(p->readAllStandardError());
      ASSERT_EQ(p->exitStatus(), QProcess::NormalExit);
      if (p->exitCode() == 0) {
        ++done;
        EXPECT_TRUE(isNames ? namesIn : surnamesIn) << (isNames ? "names" : "surnames") << ": its change was lost";
      } else {
        EXPECT_EQ(p->exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(ged)) << err.toStdString();
      }
    }
    EXPECT_GE(done, 1);
    if (done == 2) ++bothDone;
    // Nothing but the file and one backup for each run that wrote.
    QStringList expected{QStringLiteral("t.ged")};
    for (int n = 1; n <= done; ++n) expected << QStringLiteral("t.ged.~%1").arg(n);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
  }
  // The second run waits for the first: both are done each time.
  EXPECT_EQ(bothDone, 5);
}

// A value that would change the structure of the line it goes into: a line break (a record of its own
// after it), another control character, a "/" in a part of a name (the rest of it would become the
// surname). Each tool that writes a value refuses it, in the dry run and the write run, and the file
// stays as it was; what does fit is written.
TEST(TrevolanEdit, AValueThatWouldChangeALinesStructureIsRefused) {
  QTemporaryDir dir;
  const QString ged = dir.filePath(QStringLiteral("t.ged"));
  {
    QFile f(ged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kGed);
  }
  const QString control = QStringLiteral("Новое значение содержит перевод строки или другой управляющий символ");
  const QString slash = QStringLiteral("Знак \"/\" в части имени");
  struct Case {
    const char* tool;
    QStringList set;  // the controls, the value last
    QString value;
    QString refusal;  // empty: written
  };
  const QStringList tech{QStringLiteral("RadioGroup14=5"), QStringLiteral("ComboBox5=2")};
  const QStringList first{QStringLiteral("Edit13=Ivan")}, patr{QStringLiteral("PageControl4=1"), QStringLiteral("N4=0"),
                                                               QStringLiteral("Edit15=Ivan")};
  const QStringList sur{QStringLiteral("PageControl4=2"), QStringLiteral("Edit9=petrov")};
  const QString injected = QStringLiteral("123\n0 @I99@ INDI\n1 NAME Injected /Person/");
  const std::vector<Case> cases = {
      {"techfield", tech, injected, control},
      {"techfield", tech, QStringLiteral("12\r3"), control},
      {"techfield", tech, QStringLiteral("12\t3"), control},
      {"techfield", tech, QStringLiteral("12") + QChar(0x01) + QStringLiteral("3"), control},
      {"techfield", tech, QStringLiteral("12") + QChar(0x7F), control},
      {"techfield", tech, QStringLiteral("12") + QChar(0x85) + QStringLiteral("3"), control},
      {"techfield", tech, QStringLiteral("12") + QChar(0x2028) + QStringLiteral("3"), control},
      {"techfield", tech, QStringLiteral("http://example.org/~me"), QString()},
      {"names", first, QStringLiteral("Ioann\n1 NAME Injected /Person/"), control},
      {"names", first, QStringLiteral("Io/ann"), slash},
      {"names", first, QStringLiteral("Io ann"), QString()},
      {"names", patr, QStringLiteral("Ivanovich\r\n0 @F9@ FAM"), control},
      {"names", patr, QStringLiteral("Iva/novich"), slash},
      {"names", sur, QStringLiteral("Pet/rov"), slash},
      {"names", sur, QStringLiteral("Pet\nrov"), control},
      {"names", sur, QStringLiteral("Petrov-Vodkin"), QString()},
  };
  const auto option = [](const Case& c) {
    const QString tool = QString::fromLatin1(c.tool);
    const char* control = tool == u"techfield" ? "Edit24" : c.set.first().startsWith(u"PageControl4=1") ? "Edit16"
                          : c.set.first().startsWith(u"PageControl4=2") ? "Edit10" : "Edit14";
    QStringList args{tool, QString()};
    for (const QString& v : c.set) args << QStringLiteral("--set") << v;
    args << QStringLiteral("--set") << QString::fromLatin1(control) + u'=' + c.value;
    return args;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tool << " " << c.value.toStdString());
    {
      QFile f(ged);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(kGed);
    }
    QStringList args = option(c);
    args[1] = ged;
    for (bool write : {false, true}) {
      const Result r = Edit(write ? args + QStringList{QStringLiteral("--write")} : args);
      QFile f(ged);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      const QByteArray now = f.readAll();
      if (!c.refusal.isEmpty()) {
        EXPECT_EQ(r.code, 1) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(c.refusal)) << r.err.toStdString();
        EXPECT_EQ(now, QByteArray(kGed));
      } else {
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(now.contains(c.value.toUtf8()), write) << now.toStdString();
      }
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("t.ged.~1"))) && !c.refusal.isEmpty());
    for (const QString& f : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
      if (f != u"t.ged") QFile::remove(dir.filePath(f));
  }
}

TEST(TrevolanEdit, At4Database) {
  QTemporaryDir dir;
  const QString at4 = dir.filePath(QStringLiteral("t.at4"));
  {
    TDataModule2 engine;  // the engine, started while the file is written
    at4synth::WriteAt4(at4synth::MakeTree(20), at4.toStdString(), "editcli");
  }
  QFile f(at4);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  // The current person by its database id.
  const QStringList args{QStringLiteral("techfield"), at4, QStringLiteral("--set"), QStringLiteral("ComboBox5=3"),
                         QStringLiteral("--set"), QStringLiteral("Edit24=a@b"), QStringLiteral("--set"),
                         QStringLiteral("RadioGroup14=1"), QStringLiteral("--person"), at4synth::Id('I', 1)};
  const Result dry = Edit(args);
  EXPECT_EQ(dry.code, 0) << dry.err.toStdString();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  f.close();
  const Result wet = Edit(args + QStringList{QStringLiteral("--write")});
  EXPECT_EQ(wet.code, 0) << wet.err.toStdString();
  EXPECT_TRUE(wet.out.startsWith(QStringLiteral("Изменение данных в ")));
  EXPECT_EQ(dry.out.section(u'\n', 1), wet.out.section(u'\n', 1));
  EXPECT_TRUE(wet.out.contains(QStringLiteral("смена признака \"mail@example.org\" на \"a@b\""))) << wet.out.toStdString();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_NE(f.readAll(), before);
  // The phone field of entry 4 is not in these databases.
  const Result bad = Edit({QStringLiteral("techfield"), at4, QStringLiteral("--set"), QStringLiteral("ComboBox5=4")});
  EXPECT_EQ(bad.code, 1);
  EXPECT_FALSE(bad.err.trimmed().isEmpty());
}

}  // namespace

#endif
