// Every kind of save of the program through its one door for whole files (platform/SaveFile.h): each
// system call of a save failed in turn, the save killed after each of them in turn, a target reached
// through a symbolic link, the group and the time a saved file carries. The same cases for every writer: a tree's write run (with its backup), the CSV export,
// both workbook formats, the three picture formats, a rich-text report, the settings, the engine's SQL
// script export and its executable database.
#include "app/reports/CsvExport.h"
#include "app/reports/WorkbookExport.h"
#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/sql/NRDEngine.h"
#include "platform/SaveFile.h"
#include "platform/qt/IniFile.h"
#include "platform/qt/PictureFile.h"
#include "platform/qt/TargetFile.h"
#include "sheet/shevrix.h"
#include "sources/readers/FamilyTreeFile.h"
#include "sources/groupedit/GroupEdit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>

namespace {

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Put(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

QStringList Listing(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

const QByteArray kTree = "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Ivan /petrov/\n2 SURN petrov\n1 SEX M\n0 TRLR\n";

struct SaveKind {
  const char* what;
  const char* name;  // the file the save writes
  QByteArray old;    // what the file held before (a tree the run can read; any bytes for the others)
  // Saves; the failure's text, empty on success.
  std::function<QString(const QString& path)> save;
  // Whether the file holds what the save writes.
  std::function<bool(const QString& path)> written;
};

QString Said(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The spreadsheet library's messages keep their own texts; the reason the window adds is the errno carried.
QString Said(const EZxZipGen& e) {
  return QString::fromUtf8(e.what()) + QStringLiteral(" / ") + QString::fromLocal8Bit(std::strerror(e.Errno()));
}

std::vector<SaveKind> EveryKindOfSave() {
  static bool started = (nrd::EngineStartup(), true);
  (void)started;
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(0xFF336699u);
  const QByteArray other = "the old file's bytes, more of them than any mark\n";
  const auto book = [](const QString& path) -> QString {
    TSHEVRIX b;
    b.DocumentProperties().Created = 45000.5;  // the same bytes at every save
    b.Sheets().SetCount(1);
    b.Sheets().Sheet(0)->SetColCount(1);
    b.Sheets().Sheet(0)->SetRowCount(1);
    b.Sheets().Sheet(0)->Cell(0, 0)->SetData(u"v");
    try {
      SaveWorkbook(b, path);
    } catch (const EZxZipGen& e) {
      return Said(e);
    } catch (const std::exception& e) {
      return Said(e);
    }
    return {};
  };
  return {
      {"tree (write run and backup)", "tree.ged", kTree,
       [](const QString& path) -> QString {
         try {
           Model m;
           LoadFamilyTree(m, path);
           TToolContext ctx{m, path};
           ctx.write = true;
           TToolOptions o;
           o.ComboBox4 = gtSurnameCase;
           if (!RunGroupEdit(ctx, o).reload) return QStringLiteral("nothing written");
         } catch (const EGroupEdit& e) {
           return e.Text();
         }
         return {};
       },
       [](const QString& path) { return FileBytes(path).contains("/PETROV/"); }},
      {"CSV export", "persons.csv", other,
       [](const QString& path) -> QString {
         TCsvWriteError error;
         if (WriteCsvFile(path, {QStringLiteral("a;b"), QStringLiteral("1;2")}, {}, &error)) return {};
         return platform::SaveFailedText({}, path, error);
       },
       [](const QString& path) { return FileBytes(path) == QByteArray("\xEF\xBB\xBF" "a;b\r\n1;2\r\n"); }},
      {"workbook XLSX", "list.xlsx", other, book, [](const QString& path) { return FileBytes(path).startsWith("PK"); }},
      {"workbook Excel 2003 XML", "list.xml", other, book,
       [](const QString& path) { return FileBytes(path).startsWith("<?xml"); }},
      {"picture BMP", "chart.bmp", other,
       [=](const QString& path) { return platform::WritePicture(path, platform::TPictureFormat::Bmp, picture); },
       [=](const QString& path) { return QImage(path).size() == picture.size(); }},
      {"picture JPEG", "chart.jpg", other,
       [=](const QString& path) { return platform::WritePicture(path, platform::TPictureFormat::Jpeg, picture); },
       [=](const QString& path) { return QImage(path).size() == picture.size(); }},
      {"picture PNG", "chart.png", other,
       [=](const QString& path) { return platform::WritePicture(path, platform::TPictureFormat::Png, picture); },
       [=](const QString& path) { return QImage(path) == picture.convertToFormat(QImage(path).format()); }},
      {"report", "report.rtf", other,
       [](const QString& path) { return platform::WriteWholeFile(path, "{\\rtf1 a report of some length}"); },
       [](const QString& path) { return FileBytes(path) == "{\\rtf1 a report of some length}"; }},
      {"settings", "trevolan.ini", "[Old]\r\nKey=old\r\n",
       [](const QString& path) -> QString {
         platform::TIniFile ini(path);
         return ini.WriteString(QStringLiteral("Main"), QStringLiteral("Key"), QStringLiteral("v")) ? QString()
                                                                                                    : ini.LastError();
       },
       [](const QString& path) { return FileBytes(path).contains("Key=v"); }},
      {"SQL script export", "table.sql", other,
       [](const QString& path) -> QString {
         try {
           nrd::TNRDTable t(nullptr);
           t.SetDatabaseName("memory");
           t.SetTableName("Saved");
           t.FieldDefs().Add("x", nrd::ftInteger);
           t.CreateTable();
           t.ExportToSQL(Native(path));
           t.DeleteTable();
         } catch (const std::exception& e) {
           return Said(e);
         }
         return {};
       },
       [](const QString& path) { return FileBytes(path).contains("CREATE TABLE"); }},
      {"executable database", "family.exe", other,
       [](const QString& path) -> QString {
         const QString db = QFileInfo(path).dir().filePath(QStringLiteral("family.at4"));
         const QString stub = QFileInfo(path).dir().filePath(QStringLiteral("stub"));
         try {
           nrd::TNRDDatabase d(nullptr);
           d.SetDatabaseFileName(Native(db));
           d.MakeExecutableDatabase(Native(stub), Native(path));
         } catch (const std::exception& e) {
           return Said(e);
         }
         return {};
       },
       [](const QString& path) { return FileBytes(path) == "the stub|the database"; }},
  };
}

// Puts the files a save kind needs beside its target (the executable database's stub and database).
void PutInputs(const QString& folder) {
  Put(QDir(folder).filePath(QStringLiteral("stub")), "the stub|");
  Put(QDir(folder).filePath(QStringLiteral("family.at4")), "the database");
}

enum class Call { Create, Write, Chgrp, Chmod, Sync, Rename, SyncFolder };

// Fails every call of one kind with one errno (or only the first `times` of them); the others reach the
// system.
class FailingCalls : public platform::TSaveCalls {
 public:
  FailingCalls(Call which, int err, int times = -1) : which_(which), err_(err), times_(times) {}
  int failed = 0;

  int Create(const std::string& path, mode_t mode, int& fd) override {
    return Fails(Call::Create) ? err_ : TSaveCalls::Create(path, mode, fd);
  }
  int Write(int fd, const void* data, std::size_t size, off_t at, std::size_t& written) override {
    if (Fails(Call::Write)) return err_;
    return TSaveCalls::Write(fd, data, size, at, written);
  }
  int Chgrp(int fd, gid_t group) override { return Fails(Call::Chgrp) ? err_ : TSaveCalls::Chgrp(fd, group); }
  int Chmod(int fd, mode_t mode) override { return Fails(Call::Chmod) ? err_ : TSaveCalls::Chmod(fd, mode); }
  int Sync(int fd) override { return Fails(Call::Sync) ? err_ : TSaveCalls::Sync(fd); }
  int Rename(const std::string& from, const std::string& to, bool replace) override {
    return Fails(Call::Rename) ? err_ : TSaveCalls::Rename(from, to, replace);
  }
  int Link(const std::string& from, const std::string& to) override {
    return Fails(Call::Rename) ? err_ : TSaveCalls::Link(from, to);
  }
  int SyncFolder(const std::string& folder) override {
    return Fails(Call::SyncFolder) ? err_ : TSaveCalls::SyncFolder(folder);
  }

 private:
  bool Fails(Call c) {
    if (c != which_ || (times_ >= 0 && failed >= times_)) return false;
    ++failed;
    return true;
  }
  Call which_;
  int err_;
  int times_;
};

TEST(SaveDoor, EverySaveSurvivesAFailureOfEachSystemCall) {
  struct Fault {
    const char* what;
    Call call;
    int err;
    int times = -1;
  };
  // A full disk at the creation that is gone by a second try: the save says the failure it met.
  const Fault faults[] = {{"create", Call::Create, EACCES}, {"create, once", Call::Create, ENOSPC, 1},
                          {"write", Call::Write, ENOSPC},
                          {"fchown", Call::Chgrp, EIO},      {"fchmod", Call::Chmod, EPERM},
                          {"fsync", Call::Sync, EIO},
                          {"rename", Call::Rename, EXDEV},   {"the folder's sync", Call::SyncFolder, EIO}};
  for (const SaveKind& kind : EveryKindOfSave()) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(kind.what) + ", failed " + f.what);
      QTemporaryDir dir;
      ASSERT_TRUE(dir.isValid());
      PutInputs(dir.path());
      const QString path = dir.filePath(QString::fromLatin1(kind.name));
      Put(path, kind.old);
      const QStringList before = Listing(dir.path());
      QString said;
      FailingCalls calls(f.call, f.err, f.times);
      {
        const platform::TSaveCallsOverride faulty(calls);
        said = kind.save(path);
      }
      EXPECT_GT(calls.failed, 0) << "the save made that call";
      EXPECT_TRUE(said.contains(QString::fromLocal8Bit(std::strerror(f.err)))) << "the failure says its reason: "
                                                                               << said.toStdString();
      EXPECT_EQ(Listing(dir.path()), before) << "nothing is left beside the file";
      if (f.call == Call::SyncFolder)
        // The folder's entry is synced after the rename: the file holds the old bytes or the new ones, whole.
        EXPECT_TRUE(FileBytes(path) == kind.old || kind.written(path));
      else
        EXPECT_EQ(FileBytes(path), kind.old) << "the old file is kept byte for byte";
      // The next save works.
      EXPECT_EQ(kind.save(path), QString());
      EXPECT_TRUE(kind.written(path));
    }
  }
}

// The calls of every save of the process, counted; after the `killAt`-th one (0: never) the process is
// killed, as a power cut or SIGKILL would stop it: no handler runs.
class KilledAfterCall : public platform::TSaveCalls {
 public:
  explicit KilledAfterCall(int killAt) : killAt_(killAt) {}
  int Count() const { return count_; }
  int Create(const std::string& path, mode_t mode, int& fd) override { return After(TSaveCalls::Create(path, mode, fd)); }
  int Write(int fd, const void* data, std::size_t size, off_t at, std::size_t& written) override {
    return After(TSaveCalls::Write(fd, data, size, at, written));
  }
  int Chmod(int fd, mode_t mode) override { return After(TSaveCalls::Chmod(fd, mode)); }
  int Chgrp(int fd, gid_t group) override { return After(TSaveCalls::Chgrp(fd, group)); }
  int Sync(int fd) override { return After(TSaveCalls::Sync(fd)); }
  int Rename(const std::string& from, const std::string& to, bool replace) override {
    return After(TSaveCalls::Rename(from, to, replace));
  }
  int Link(const std::string& from, const std::string& to) override { return After(TSaveCalls::Link(from, to)); }
  int SyncFolder(const std::string& folder) override { return After(TSaveCalls::SyncFolder(folder)); }

 private:
  int After(int result) {
    if (++count_ == killAt_) ::kill(::getpid(), SIGKILL);
    return result;
  }
  int killAt_;
  int count_ = 0;
};

TEST(SaveDoor, ASaveKilledAfterAnyOfItsCallsLeavesTheOldOrTheNewFileAndNothingForTheNextSave) {
  for (const SaveKind& kind : EveryKindOfSave()) {
    SCOPED_TRACE(kind.what);
    const QString name = QString::fromLatin1(kind.name);
    // A user's files with names like our temporary files: of the versions before, without their mark, and
    // of today's shape with a check that does not hold.
    const QString stem = QStringLiteral(".%1.trevolan-save-").arg(name);
    const QStringList users = {stem + QStringLiteral("Mine01"), stem + QStringLiteral("Mine01Mine02")};
    // The folder as the save finds it: the file, the save's inputs and the user's files.
    const auto prepare = [&](const QString& folder) {
      PutInputs(folder);
      Put(QDir(folder).filePath(name), kind.old);
      for (const QString& u : users) Put(QDir(folder).filePath(u), "a user's notes\n");
      return Listing(folder);
    };
    // The calls of a whole save, and the bytes it writes.
    QByteArray fresh;
    int calls = 0;
    {
      QTemporaryDir dir;
      ASSERT_TRUE(dir.isValid());
      prepare(dir.path());
      KilledAfterCall counting(0);
      {
        const platform::TSaveCallsOverride counted(counting);
        ASSERT_EQ(kind.save(dir.filePath(name)), QString());
      }
      calls = counting.Count();
      fresh = FileBytes(dir.filePath(name));
      ASSERT_TRUE(kind.written(dir.filePath(name)));
      ASSERT_GT(calls, 3);
    }
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE(testing::Message() << "killed after call " << k << " of " << calls);
      QTemporaryDir dir;
      ASSERT_TRUE(dir.isValid());
      const QStringList before = prepare(dir.path());
      const QString path = dir.filePath(name);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        KilledAfterCall killing(k);
        const platform::TSaveCallsOverride killed(killing);
        (void)kind.save(path);
        ::_exit(3);  // never reached: the save makes `calls` calls
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      // Read by this process, not the killed one: the old file or the new one, whole.
      const QByteArray now = FileBytes(path);
      if (now != kind.old) {
        EXPECT_EQ(now, fresh);
      }
      // The next save removes whatever the kill left of ours, and only that: beside the file stay its
      // inputs, the user's files and what a save makes, the backups of a tree (each the file as it was).
      // (A tree the killed run wrote whole has nothing left to change: that run writes nothing.)
      const QString said = kind.save(path);
      if (now == kind.old || name != u"tree.ged") {
        EXPECT_EQ(said, QString());
      }
      EXPECT_TRUE(kind.written(path));
      for (const QString& u : users) EXPECT_EQ(FileBytes(dir.filePath(u)), QByteArray("a user's notes\n")) << u.toStdString();
      QStringList expected = before;
      for (const QString& f : Listing(dir.path()))
        if (f.startsWith(name + QStringLiteral(".~"))) {
          expected << f;
          const QByteArray kept = FileBytes(dir.filePath(f));
          EXPECT_TRUE(kept == kind.old || kept == fresh) << f.toStdString();
        }
      expected.sort();
      EXPECT_EQ(Listing(dir.path()), expected);
    }
  }
}

TEST(SaveDoor, EverySaveWritesThroughASymbolicLinkAndKeepsTheFilesPermissions) {
  for (const SaveKind& kind : EveryKindOfSave()) {
    SCOPED_TRACE(kind.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("links")));
    const QString real = dir.filePath(QStringLiteral("real/") + QString::fromLatin1(kind.name));
    const QString link = dir.filePath(QStringLiteral("links/") + QString::fromLatin1(kind.name));
    PutInputs(dir.filePath(QStringLiteral("links")));
    Put(real, kind.old);
    ASSERT_EQ(::chmod(Native(real).c_str(), 0640), 0);
    ASSERT_EQ(::symlink(Native(real).c_str(), Native(link).c_str()), 0);
    const QStringList realBefore = Listing(dir.filePath(QStringLiteral("real")));
    const QStringList linksBefore = Listing(dir.filePath(QStringLiteral("links")));
    EXPECT_EQ(kind.save(link), QString());
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link stays a link";
    EXPECT_TRUE(kind.written(real)) << "the file it leads to is replaced";
    struct stat st {};
    ASSERT_EQ(::stat(Native(real).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its permissions";
    QStringList realAfter = realBefore;
    if (QByteArray(kind.name) == "tree.ged") realAfter << QStringLiteral("tree.ged.~1");
    realAfter.sort();
    EXPECT_EQ(Listing(dir.filePath(QStringLiteral("real"))), realAfter);
    EXPECT_EQ(Listing(dir.filePath(QStringLiteral("links"))), linksBefore);
  }
}

// A group other than the one this process gives its new files, that it may give a file: any group for root,
// else another group this user belongs to; -1 when there is none.
gid_t OtherGroup() {
  const gid_t own = ::getegid();
  if (::geteuid() == 0) return own == 100 ? 101 : 100;
  gid_t groups[256];
  const int n = ::getgroups(256, groups);
  for (int i = 0; i < n; ++i)
    if (groups[i] != own) return groups[i];
  return gid_t(-1);
}

TEST(SaveDoor, EverySaveKeepsTheGroupOfTheFileItReplaces) {
  const gid_t other = OtherGroup();
  if (other == gid_t(-1)) GTEST_SKIP() << "this user belongs to one group only: no file of another group can be made";
  for (const SaveKind& kind : EveryKindOfSave()) {
    SCOPED_TRACE(kind.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PutInputs(dir.path());
    const QString path = dir.filePath(QString::fromLatin1(kind.name));
    Put(path, kind.old);
    ASSERT_EQ(::chown(Native(path).c_str(), uid_t(-1), other), 0);
    ASSERT_EQ(::chmod(Native(path).c_str(), 0660), 0);
    ASSERT_EQ(kind.save(path), QString());
    ASSERT_TRUE(kind.written(path));
    struct stat st {};
    ASSERT_EQ(::stat(Native(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, other) << "the group's members keep their access";
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    if (QByteArray(kind.name) == "tree.ged") {
      ASSERT_EQ(::stat(Native(path + QStringLiteral(".~1")).c_str(), &st), 0);
      EXPECT_EQ(st.st_gid, other) << "the backup is the group's as the file was";
    }
  }
}

TEST(SaveDoor, AGroupTheUserMayNotGiveLeavesTheSaveWhole) {
  const gid_t other = OtherGroup();
  if (other == gid_t(-1)) GTEST_SKIP() << "this user belongs to one group only: no file of another group can be made";
  for (const SaveKind& kind : EveryKindOfSave()) {
    SCOPED_TRACE(kind.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PutInputs(dir.path());
    const QString path = dir.filePath(QString::fromLatin1(kind.name));
    Put(path, kind.old);
    ASSERT_EQ(::chown(Native(path).c_str(), uid_t(-1), other), 0);
    // What the system answers a user who is no member of the file's group.
    FailingCalls calls(Call::Chgrp, EPERM);
    QString said;
    {
      const platform::TSaveCallsOverride refusing(calls);
      said = kind.save(path);
    }
    EXPECT_GT(calls.failed, 0);
    EXPECT_EQ(said, QString());
    EXPECT_TRUE(kind.written(path));
    struct stat st {};
    ASSERT_EQ(::stat(Native(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, ::getegid()) << "the group a new file of this user gets";
  }
}

TEST(SaveDoor, EverySaveRefusesATargetThatIsNoRegularFile) {
  for (const SaveKind& kind : EveryKindOfSave()) {
    // A write run reads its tree first, and refuses anything but a regular file before it opens it; the
    // settings are read when they are opened, before any save.
    if (QByteArray(kind.name) == "tree.ged" || QByteArray(kind.name) == "trevolan.ini") continue;
    SCOPED_TRACE(kind.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PutInputs(dir.path());
    const QString path = dir.filePath(QString::fromLatin1(kind.name));
    ASSERT_EQ(::mkfifo(Native(path).c_str(), 0600), 0);
    const QStringList before = Listing(dir.path());
    EXPECT_NE(kind.save(path), QString());
    struct stat st {};
    ASSERT_EQ(::lstat(Native(path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays";
    EXPECT_EQ(Listing(dir.path()), before);
  }
}

TEST(SaveDoor, ASavedFileCarriesTheTimeItWasWrittenNotAMark) {
  for (const SaveKind& kind : EveryKindOfSave()) {
    SCOPED_TRACE(kind.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PutInputs(dir.path());
    const QString path = dir.filePath(QString::fromLatin1(kind.name));
    Put(path, kind.old);
    struct timespec start {};
    ::clock_gettime(CLOCK_REALTIME, &start);
    ASSERT_EQ(kind.save(path), QString());
    struct timespec end {};
    ::clock_gettime(CLOCK_REALTIME, &end);
    struct stat st {};
    ASSERT_EQ(::stat(Native(path).c_str(), &st), 0);
    EXPECT_NE(st.st_mtim.tv_nsec, platform::kWholeSaveNanoseconds) << "the mark of a temporary file";
    // File times come from a coarser clock than clock_gettime: a tick may lie between them.
    const auto ns = [](const struct timespec& t) { return (long long)t.tv_sec * 1000000000LL + t.tv_nsec; };
    EXPECT_GE(ns(st.st_mtim), ns(start) - 50000000LL);
    EXPECT_LE(ns(st.st_mtim), ns(end));
  }
}

}  // namespace
