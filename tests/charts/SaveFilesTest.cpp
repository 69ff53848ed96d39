// The saves of pictures and rich text as a hostile caller meets them: a tree picture too large for the
// common readers is refused before it is painted and its pages open in Qt's reader (libpng beneath it);
// a failed save says so by the one message rule, in the user's language, with the system's reason; a save
// stopped by SIGTERM leaves no temporary file, and one killed outright leaves one the next save removes.
#include "app/charts/ChartFiles.h"
#include "app/charts/TreePicture.h"
#include "app/core/trans.h"
#include "platform/qt/IniFile.h"
#include "platform/qt/PictureFile.h"
#include "platform/qt/RtfWriter.h"
#include "tests/support/ForkedChildren.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<TTreeRow> Rows(int n, int deepest = 2) {
  std::vector<TTreeRow> rows;
  rows.push_back({0, QStringLiteral("root"), 1});
  for (int i = 1; i < n; ++i) rows.push_back({1 + i % deepest, QStringLiteral("n%1").arg(i), 1 + i % 2});
  return rows;
}

QStringList Files(const QTemporaryDir& dir) {
  return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The charts' messages in English, from the shipped translation file, for the scope of one test.
class English {
 public:
  English() {
    // A copy: lookups may write missing keys back.
    const QString path = dir_.filePath(QStringLiteral("English.lng"));
    QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/English.lng"), path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ini_ = std::make_unique<platform::TIniFile>(path);
    SetChartTranslator([this](const QString& key, const QString& def) { return GetLangString(key, ini_.get(), def); });
  }
  ~English() { SetChartTranslator({}); }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<platform::TIniFile> ini_;
};

TEST(TreePictureFiles, StayWithinWhatReadersOpen) {
  English english;
  QTemporaryDir dir;
  QString message;
  // 700 nodes make 1000 x 35150 pixels: more than Qt's reader allocates for one picture. Refused whole,
  // before anything is painted or written; in portrait pages every file opens.
  const auto rows = Rows(700);
  const QString whole = dir.filePath(QStringLiteral("tree.png"));
  EXPECT_FALSE(WriteTreePicture(rows, whole, TSplit::None, message));
  EXPECT_EQ(message, QStringLiteral("Could not save the file: %1: a picture of 1000 x 35150 pixels is larger than "
                                    "picture viewers open: save it split into pages").arg(whole));
  EXPECT_TRUE(Files(dir).isEmpty());
  ASSERT_TRUE(WriteTreePicture(rows, whole, TSplit::Portrait, message)) << message.toStdString();
  const QStringList pages = Files(dir);
  EXPECT_EQ(pages.size(), 26);
  QImage page;  // each page read whole, into the one image (the reader reuses one of the page's size)
  for (const QString& name : pages) {
    QImageReader reader(dir.filePath(name));
    ASSERT_TRUE(reader.read(&page)) << name.toStdString() << ": " << reader.errorString().toStdString();
    ASSERT_FALSE(page.isNull()) << name.toStdString();
    EXPECT_EQ(page.size(), QSize(1000, 1400));
    EXPECT_TRUE(platform::PictureOpensInCommonReaders(page.width(), page.height()));
  }
  // A 20,000-node tree (a picture a million pixels tall, beyond libpng's side too) is refused at once.
  EXPECT_FALSE(WriteTreePicture(Rows(20000), dir.filePath(QStringLiteral("big.png")), TSplit::None, message));
  EXPECT_TRUE(message.contains(QStringLiteral("1000 x 1000150 pixels"))) << message.toStdString();
  // A tree 150 levels deep is too wide for pages of either proportion.
  for (const TSplit split : {TSplit::Portrait, TSplit::Landscape}) {
    EXPECT_FALSE(WriteTreePicture(Rows(300, 150), dir.filePath(QStringLiteral("deep.bmp")), split, message));
    EXPECT_TRUE(message.contains(QStringLiteral("the picture's pages ("))) << message.toStdString();
  }
  EXPECT_EQ(Files(dir), pages) << "no file written and no temporary file left";
  // What the readers open is written as before.
  EXPECT_TRUE(WriteTreePicture(Rows(600), dir.filePath(QStringLiteral("six.jpg")), TSplit::None, message));
  QImageReader six(dir.filePath(QStringLiteral("six.jpg")));
  EXPECT_EQ(six.read().size(), QSize(1000, 30150));
}

// Writes are refused by the system beyond a file size; the process ignores the signal that would
// otherwise stop it, so the write itself fails with EFBIG. Restored when the scope ends.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit old_{};
  void (*previous_)(int) = nullptr;
};

TEST(SaveMessages, EnglishWithTheSystemsReason) {
  English english;
  QTemporaryDir dir;
  const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
  QImage noisy(300, 300, QImage::Format_RGB32);
  for (int y = 0; y < noisy.height(); ++y)
    for (int x = 0; x < noisy.width(); ++x) noisy.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x * y) % 256));
  QTextDocument doc;
  doc.setPlainText(QString(20000, QLatin1Char('x')));
  QString message;
  {
    const FileSizeLimit limit(4096);
    const QString tree = dir.filePath(QStringLiteral("t.bmp"));
    EXPECT_FALSE(WriteTreePicture(Rows(10), tree, TSplit::None, message));
    EXPECT_EQ(message, QStringLiteral("Could not save the file: %1: %2").arg(tree, tooLarge));
    for (const char* name : {"p.png", "p.jpg", "p.bmp"}) {
      const QString path = dir.filePath(QLatin1String(name));
      EXPECT_FALSE(WriteChartPicture(noisy, path, message));
      EXPECT_EQ(message, QStringLiteral("Could not save the file: %1: %2").arg(path, tooLarge));
    }
    const QString rtf = dir.filePath(QStringLiteral("card.rtf"));
    platform::TSaveError why;
    EXPECT_FALSE(platform::WriteRtfFile(rtf, doc, &why).isEmpty());
    EXPECT_EQ(SaveFailedMessage(rtf, why), QStringLiteral("Could not save the file: %1: %2").arg(rtf, tooLarge));
  }
  EXPECT_TRUE(Files(dir).isEmpty()) << "no temporary file is left by a failed save";
  // A device (through a link with a picture's ending): refused as no regular file, left as it is.
  const QString full = dir.filePath(QStringLiteral("full.png"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));
  EXPECT_FALSE(WriteChartPicture(noisy, full, message));
  EXPECT_EQ(message, QStringLiteral("Could not save the file: %1: it is not a regular file").arg(full));
  // A folder that cannot be written: the system's reason (a process that may write anywhere is told by a
  // file standing where the folder should be).
  const QString blocked = dir.filePath(QStringLiteral("blocked"));
  QString reason;
  if (geteuid() == 0) {
    QFile(blocked).open(QIODevice::WriteOnly);
    reason = QString::fromLocal8Bit(std::strerror(ENOTDIR));
  } else {
    ASSERT_TRUE(QDir().mkdir(blocked));
    QFile::setPermissions(blocked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    reason = QString::fromLocal8Bit(std::strerror(EACCES));
  }
  const QString inside = blocked + QStringLiteral("/t.png");
  EXPECT_FALSE(WriteTreePicture(Rows(3), inside, TSplit::None, message));
  EXPECT_EQ(message, QStringLiteral("Could not save the file: %1: %2").arg(inside, reason));
  platform::TSaveError why;
  EXPECT_FALSE(platform::WriteRtfFile(blocked + QStringLiteral("/c.rtf"), doc, &why).isEmpty());
  EXPECT_EQ(SaveFailedMessage(blocked + QStringLiteral("/c.rtf"), why),
            QStringLiteral("Could not save the file: %1/c.rtf: %2").arg(blocked, reason));
  QFile::setPermissions(blocked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The cases below send SIGINT and SIGTERM and expect them to stop the saving child as they stop a program
// started the usual way. A test process started with them ignored (a background job of a shell) would
// keep them ignored in every save, as a program must, and the child would wait for ever: they get their
// default action back before any save of this process.
[[maybe_unused]] const bool kStopSignalsByDefault = [] {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  return true;
}();

// A picture whose painting stops (at the first band the BMP writer asks for, its lowest) until the process
// is stopped, so that a signal lands inside the write, with the temporary file made.
class StallingSource : public platform::TBandSource {
 public:
  explicit StallingSource(int ready) : ready_(ready) {}
  int Width() const override { return 2000; }
  int Height() const override { return 3000; }
  void PaintBand(QImage& band, int y0) const override {
    band.fill(0xFF336699u);
    (void)y0;
    const char byte = 'w';
    (void)!::write(ready_, &byte, 1);
    for (;;) ::pause();
  }

 private:
  int ready_;
};

// Forks a child that saves a stalling picture to `path` and returns its pid once it is inside the write.
pid_t StalledSave(const QString& path) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    const StallingSource source(pipeFds[1]);
    platform::WritePicture(path, platform::TPictureFormat::Bmp, source);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char byte = 0;
  const bool inside = forkedchildren::Read(pipeFds[0], &byte, 1) == 1;
  ::close(pipeFds[0]);
  return inside ? child : -1;
}

TEST(InterruptedSaves, LeaveNoTemporaryFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("tree.bmp"));
  ASSERT_EQ(platform::WritePicture(path, platform::TPictureFormat::Bmp, QImage(10, 10, QImage::Format_RGB32)), QString());
  const QStringList before = Files(dir);
  int landed = 0;
  for (int round = 0; round < 3; ++round) {
    const pid_t child = StalledSave(path);
    ASSERT_GT(child, 0);
    // The kill lands inside the write: the temporary file is there.
    const bool inside = Files(dir).size() == before.size() + 1;
    landed += inside;
    ::kill(child, round == 1 ? SIGINT : SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == (round == 1 ? SIGINT : SIGTERM)) << "stopped by the signal";
    EXPECT_EQ(Files(dir), before) << "the temporary file is gone and the old file stays";
  }
  EXPECT_EQ(landed, 3);
  // SIGKILL cannot be handled: the temporary file stays, and the next save beside the same file removes it.
  const pid_t child = StalledSave(path);
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(Files(dir).size(), before.size() + 1);
  ASSERT_EQ(platform::WritePicture(path, platform::TPictureFormat::Png, QImage(20, 20, QImage::Format_RGB32)), QString());
  EXPECT_EQ(Files(dir), before);
  EXPECT_EQ(QImage(path).size(), QSize(20, 20));
}

}  // namespace
