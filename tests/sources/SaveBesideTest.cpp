// Every save of the program goes through one way of saving beside a file (platform/SaveTemp.h): a tree's
// write run and its backup, the CSV export, both workbook formats, the three picture formats, a rich-text
// report and the settings. Each, beside a user's files of every name shape our temporary files have had,
// keeps them byte for byte and removes only a leftover that carries our mark.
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
#include <sys/stat.h>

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
  const char* name;  // the file the save writes
  std::function<void(const QString& path)> save;
};

TEST(SaveBeside, EverySaveKeepsAUsersFileOfEveryOldShapeAndRemovesOnlyOurs) {
  const QByteArray tree =
      "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Ivan /petrov/\n2 SURN petrov\n1 SEX M\n0 TRLR\n";
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(0xFF336699u);
  const std::vector<SaveCase> saves = {
      {"tree (write run and backup)", "tree.ged",
       [&](const QString& path) {
         Put(path, tree);
         Model m;
         LoadFamilyTree(m, path);
         TToolContext ctx{m, path};
         ctx.write = true;
         TToolOptions o;
         o.ComboBox4 = gtSurnameCase;
         ASSERT_TRUE(RunGroupEdit(ctx, o).reload);
         EXPECT_TRUE(FileBytes(path).contains("/PETROV/"));
         EXPECT_EQ(FileBytes(path + QStringLiteral(".~1")), tree);
       }},
      {"CSV export", "persons.csv",
       [](const QString& path) {
         ASSERT_TRUE(WriteCsvFile(path, {QStringLiteral("a;b"), QStringLiteral("1;2")}));
         EXPECT_EQ(FileBytes(path), QByteArray("\xEF\xBB\xBF" "a;b\r\n1;2\r\n"));
       }},
      {"workbook XLSX", "list.xlsx",
       [](const QString& path) {
         TSHEVRIX book;
         book.Sheets().SetCount(1);
         book.Sheets().Sheet(0)->SetColCount(1);
         book.Sheets().Sheet(0)->SetRowCount(1);
         book.Sheets().Sheet(0)->Cell(0, 0)->SetData(u"v");
         SaveWorkbook(book, path);
         EXPECT_TRUE(FileBytes(path).startsWith("PK"));
       }},
      {"workbook Excel 2003 XML", "list.xml",
       [](const QString& path) {
         TSHEVRIX book;
         book.Sheets().SetCount(1);
         book.Sheets().Sheet(0)->SetColCount(1);
         book.Sheets().Sheet(0)->SetRowCount(1);
         book.Sheets().Sheet(0)->Cell(0, 0)->SetData(u"v");
         SaveWorkbook(book, path);
         EXPECT_TRUE(FileBytes(path).startsWith("<?xml"));
       }},
      {"picture BMP", "chart.bmp",
       [&](const QString& path) {
         EXPECT_EQ(platform::WritePicture(path, platform::TPictureFormat::Bmp, picture), QString());
         EXPECT_EQ(QImage(path).size(), picture.size());
       }},
      {"picture JPEG", "chart.jpg",
       [&](const QString& path) {
         EXPECT_EQ(platform::WritePicture(path, platform::TPictureFormat::Jpeg, picture), QString());
         EXPECT_EQ(QImage(path).size(), picture.size());
       }},
      {"picture PNG", "chart.png",
       [&](const QString& path) {
         EXPECT_EQ(platform::WritePicture(path, platform::TPictureFormat::Png, picture), QString());
         EXPECT_EQ(QImage(path), picture.convertToFormat(QImage(path).format()));
       }},
      {"report (rich text or plain text)", "report.rtf",
       [](const QString& path) {
         EXPECT_EQ(platform::WriteWholeFile(path, "{\\rtf1 x}"), QString());
         EXPECT_EQ(FileBytes(path), QByteArray("{\\rtf1 x}"));
       }},
      {"settings", "trevolan.ini",
       [](const QString& path) {
         platform::TIniFile ini(path);
         ASSERT_TRUE(ini.WriteString(QStringLiteral("Main"), QStringLiteral("Key"), QStringLiteral("v")));
         EXPECT_TRUE(FileBytes(path).contains("Key=v"));
       }},
  };
  for (const SaveCase& c : saves) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = QString::fromLatin1(c.name);
    const QString path = dir.filePath(name);
    // A user's files named as our temporary files were: the shape of the writers of workbooks, CSV and
    // pictures (process id of no running process, counter), the trees' first shape, and today's shape
    // without our mark.
    const QStringList users = {QStringLiteral(".%1.2147483646.7.tmp").arg(name), QStringLiteral(".%1.12345.0.tmp").arg(name),
                               QStringLiteral(".%1.Ab12Cd").arg(name),
                               QStringLiteral(".%1.trevolan-save-Mine01").arg(name)};
    for (const QString& u : users) Put(dir.filePath(u), "a user's notes\n");
    // What a killed save of ours left: partial (the mark first), whole (the whole copy's time), just made.
    const QString stem = QStringLiteral(".%1.trevolan-save-").arg(name);
    const QStringList ours = {stem + QStringLiteral("Part01"), stem + QStringLiteral("Whole1"), stem + QStringLiteral("Empty1")};
    Put(dir.filePath(ours[0]), QByteArray(platform::kPartialSaveMark, qsizetype(platform::kPartialSaveMarkSize)) + "0 HE");
    Put(dir.filePath(ours[1]), "complete");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, platform::kWholeSaveNanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath(ours[1])).constData(), times, 0), 0);
    Put(dir.filePath(ours[2]), "");
    c.save(path);
    QStringList hidden = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name).filter(QRegularExpression(QStringLiteral("^\\.")));
    QStringList expected = users;
    expected.sort();
    EXPECT_EQ(hidden, expected) << "every user's file stays, every leftover of ours goes, nothing else is left";
    for (const QString& u : users) EXPECT_EQ(FileBytes(dir.filePath(u)), QByteArray("a user's notes\n")) << u.toStdString();
  }
}

}  // namespace
