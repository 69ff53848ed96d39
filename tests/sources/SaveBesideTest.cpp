// Every save of the program goes through one way of saving beside a file (platform/SaveTemp.h): a tree's
// write run and its backup, the CSV export, both workbook formats, the three picture formats, a rich-text
// report and the settings. Each, beside a user's files of every name shape our temporary files have had,
// keeps them byte for byte and removes only a leftover of ours; a save whose new file another save takes
// at once goes on. (A save killed after any of its system calls: tests/sources/SaveDoorTest.cpp.)
#include "app/reports/CsvExport.h"
#include "app/reports/WorkbookExport.h"
#include "platform/SaveTemp.h"
#include "platform/qt/IniFile.h"
#include "platform/qt/PictureFile.h"
#include "platform/qt/TargetFile.h"
#include "sheet/shevrix.h"
#include "sources/readers/FamilyTreeFile.h"
#include "sources/groupedit/GroupEdit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct SaveCase {
  const char* what;
  const char* name;    // the file the save writes
  QByteArray before;   // the file the save finds (empty: none)
  std::function<void(const QString& path)> save;   // the save, as the program makes it
  std::function<void(const QString& path)> check;  // what it leaves when it finds `before`
};

const QByteArray kTree = "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Ivan /petrov/\n2 SURN petrov\n1 SEX M\n0 TRLR\n";

QImage Picture() {
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(0xFF336699u);
  return picture;
}

void SaveBook(const QString& path) {
  TSHEVRIX book;
  book.Sheets().SetCount(1);
  book.Sheets().Sheet(0)->SetColCount(1);
  book.Sheets().Sheet(0)->SetRowCount(1);
  book.Sheets().Sheet(0)->Cell(0, 0)->SetData(u"v");
  SaveWorkbook(book, path);
}

// Every kind of save of the program.
std::vector<SaveCase> EverySave() {
  return {
      {"tree (write run and backup)", "tree.ged", kTree,
       [](const QString& path) {
         Model m;
         LoadFamilyTree(m, path);
         TToolContext ctx{m, path};
         ctx.write = true;
         TToolOptions o;
         o.ComboBox4 = gtSurnameCase;
         RunGroupEdit(ctx, o);
       },
       [](const QString& path) {
         EXPECT_TRUE(FileBytes(path).contains("/PETROV/"));
         EXPECT_EQ(FileBytes(path + QStringLiteral(".~1")), kTree);
       }},
      {"CSV export", "persons.csv", {},
       [](const QString& path) { EXPECT_TRUE(WriteCsvFile(path, {QStringLiteral("a;b"), QStringLiteral("1;2")})); },
       [](const QString& path) { EXPECT_EQ(FileBytes(path), QByteArray("\xEF\xBB\xBF" "a;b\r\n1;2\r\n")); }},
      {"workbook XLSX", "list.xlsx", {}, SaveBook,
       [](const QString& path) { EXPECT_TRUE(FileBytes(path).startsWith("PK")); }},
      {"workbook Excel 2003 XML", "list.xml", {}, SaveBook,
       [](const QString& path) { EXPECT_TRUE(FileBytes(path).startsWith("<?xml")); }},
      {"picture BMP", "chart.bmp", {},
       [](const QString& path) { EXPECT_EQ(platform::WritePicture(path, platform::TPictureFormat::Bmp, Picture()), QString()); },
       [](const QString& path) { EXPECT_EQ(QImage(path).size(), Picture().size()); }},
      {"picture JPEG", "chart.jpg", {},
       [](const QString& path) { EXPECT_EQ(platform::WritePicture(path, platform::TPictureFormat::Jpeg, Picture()), QString()); },
       [](const QString& path) { EXPECT_EQ(QImage(path).size(), Picture().size()); }},
      {"picture PNG", "chart.png", {},
       [](const QString& path) { EXPECT_EQ(platform::WritePicture(path, platform::TPictureFormat::Png, Picture()), QString()); },
       [](const QString& path) { EXPECT_EQ(QImage(path), Picture().convertToFormat(QImage(path).format())); }},
      {"report (rich text or plain text)", "report.rtf", {},
       [](const QString& path) { EXPECT_EQ(platform::WriteWholeFile(path, "{\\rtf1 x}"), QString()); },
       [](const QString& path) { EXPECT_EQ(FileBytes(path), QByteArray("{\\rtf1 x}")); }},
      {"settings", "trevolan.ini", {},
       [](const QString& path) {
         platform::TIniFile ini(path);
         EXPECT_TRUE(ini.WriteString(QStringLiteral("Main"), QStringLiteral("Key"), QStringLiteral("v")));
       },
       [](const QString& path) { EXPECT_TRUE(FileBytes(path).contains("Key=v")); }},
  };
}

// The hidden files of a folder, sorted.
QStringList Hidden(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name).filter(QRegularExpression(QStringLiteral("^\\.")));
}

// The temporary name a save of today gives a copy of `name` with the random part `random`.
QString TodaysName(const QString& name, const std::string& random) {
  const std::string stem = platform::SaveTempStem(QFile::encodeName(name).toStdString());
  return QFile::decodeName(QByteArray::fromStdString(stem + random + platform::SaveTempCheck(stem, random)));
}

// A user's files named as our temporary files were and are: the shape of the writers of workbooks, CSV
// and pictures (process id of no running process, counter), the trees' first shape, the shape of the
// versions before without their mark, today's shape whose check does not hold, and today's name of a copy
// of another file.
QStringList UsersFiles(const QString& name) {
  const QString stem = QStringLiteral(".%1.trevolan-save-").arg(name);
  QStringList users = {QStringLiteral(".%1.2147483646.7.tmp").arg(name), QStringLiteral(".%1.12345.0.tmp").arg(name),
                       QStringLiteral(".%1.Ab12Cd").arg(name), stem + QStringLiteral("Mine01"),
                       stem + QStringLiteral("Mine01Mine02"), TodaysName(QStringLiteral("x") + name, "Abc123")};
  EXPECT_NE(TodaysName(name, "Mine01"), users[4]);
  users.sort();
  return users;
}

TEST(SaveBeside, EverySaveKeepsAUsersFileOfEveryOldShapeAndRemovesOnlyOurs) {
  for (const SaveCase& c : EverySave()) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = QString::fromLatin1(c.name);
    const QString path = dir.filePath(name);
    const QStringList users = UsersFiles(name);
    for (const QString& u : users) Put(dir.filePath(u), "a user's notes\n");
    // What a killed save of ours left: of today, just made, partial and whole; of the versions before,
    // partial (their mark first), whole (the whole copy's time), just made.
    const QString stem = QStringLiteral(".%1.trevolan-save-").arg(name);
    const QStringList ours = {stem + QStringLiteral("Part01"), stem + QStringLiteral("Whole1"), stem + QStringLiteral("Empty1"),
                              TodaysName(name, "Made01"), TodaysName(name, "Part01"), TodaysName(name, "Whole1")};
    Put(dir.filePath(ours[0]), QByteArray(platform::kPartialSaveMark, qsizetype(platform::kPartialSaveMarkSize)) + "0 HE");
    Put(dir.filePath(ours[1]), "complete");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, platform::kWholeSaveNanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath(ours[1])).constData(), times, 0), 0);
    Put(dir.filePath(ours[2]), "");
    Put(dir.filePath(ours[3]), "");
    Put(dir.filePath(ours[4]), "0 HE");
    Put(dir.filePath(ours[5]), "complete");
    if (!c.before.isEmpty()) Put(path, c.before);
    c.save(path);
    c.check(path);
    EXPECT_EQ(Hidden(dir.path()), users) << "every user's file stays, every leftover of ours goes, nothing else is left";
    for (const QString& u : users) EXPECT_EQ(FileBytes(dir.filePath(u)), QByteArray("a user's notes\n")) << u.toStdString();
  }
}

// Another save beside the same file comes in the moment between the creation of a save's temporary file
// and its hold, and takes the file for a leftover: it has swept it away, or it holds it while it sweeps.
// The save goes on under another name and saves; nothing is left.
class SweptAtItsCreation : public platform::TSaveCalls {
 public:
  SweptAtItsCreation(std::string target, bool held) : target_(std::move(target)), held_(held) {}
  ~SweptAtItsCreation() override { Release(); }
  int Create(const std::string& path, mode_t mode, int& fd) override {
    Release();
    const int err = TSaveCalls::Create(path, mode, fd);
    if (err != 0 || sweeps_++ > 0) return err;
    if (!held_) {
      EXPECT_EQ(platform::RemoveStaleSaveTemps(target_), 1);
    } else {
      sweeper_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(::flock(sweeper_, LOCK_EX | LOCK_NB), 0);
      swept_ = path;
    }
    return 0;
  }
  int Write(int fd, const void* data, std::size_t size, off_t at, std::size_t& written) override {
    Release();
    return TSaveCalls::Write(fd, data, size, at, written);
  }
  int Sweeps() const { return sweeps_; }

 private:
  // The other save ends its sweep, at the save's next call: it removes the file it held.
  void Release() {
    if (sweeper_ < 0) return;
    ::unlink(swept_.c_str());
    ::close(sweeper_);
    sweeper_ = -1;
  }
  std::string target_;
  bool held_;
  int sweeps_ = 0;
  int sweeper_ = -1;
  std::string swept_;
};

TEST(SaveBeside, ASaveWhoseNewFileAnotherSaveTakesAtOnceGoesOnUnderAnotherName) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held by the other's sweep" : "swept away");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.rtf"));
    Put(path, "old");
    SweptAtItsCreation calls(QFile::encodeName(path).toStdString(), held);
    {
      const platform::TSaveCallsOverride swept(calls);
      EXPECT_EQ(platform::WriteWholeFile(path, "{\\rtf1 x}"), QString());
    }
    EXPECT_EQ(calls.Sweeps(), 2);
    EXPECT_EQ(FileBytes(path), QByteArray("{\\rtf1 x}"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("report.rtf")});
  }
}

// A symbolic link or a file of another user that bears today's name of a copy is no leftover of ours:
// it stays, and so does the file the link leads to.
TEST(SaveBeside, ALinkOrAnotherUsersFileWithOurNameStays) {
  QTemporaryDir dir, elsewhere;
  ASSERT_TRUE(dir.isValid() && elsewhere.isValid());
  const QString path = dir.filePath(QStringLiteral("report.rtf"));
  const QString target = elsewhere.filePath(QStringLiteral("notes.txt"));
  Put(target, "a user's notes\n");
  QStringList kept = {TodaysName(QStringLiteral("report.rtf"), "Link01")};
  ASSERT_TRUE(QFile::link(target, dir.filePath(kept[0])));
  if (::geteuid() == 0) {
    kept << TodaysName(QStringLiteral("report.rtf"), "Other1");
    Put(dir.filePath(kept[1]), "another user's file\n");
    ASSERT_EQ(::chown(QFile::encodeName(dir.filePath(kept[1])).constData(), 65534, 65534), 0);
  }
  kept.sort();
  EXPECT_EQ(platform::WriteWholeFile(path, "{\\rtf1 x}"), QString());
  EXPECT_EQ(FileBytes(path), QByteArray("{\\rtf1 x}"));
  EXPECT_EQ(Hidden(dir.path()), kept);
  EXPECT_EQ(FileBytes(target), QByteArray("a user's notes\n"));
  if (kept.size() > 1) {
    EXPECT_EQ(FileBytes(dir.filePath(TodaysName(QStringLiteral("report.rtf"), "Other1"))), "another user's file\n");
  }
}

}  // namespace
