// A settings or language file that is no regular file (a FIFO, a folder) reads as an empty
// file at once: the program must not wait at its start for a writer that never comes.
#include "platform/qt/IniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(IniFileSpecial, ANonRegularFileReadsAsEmptyWithoutWaiting) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("trevolan.ini"));
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.ini")));
  const QString cases[] = {fifo, dir.filePath(QStringLiteral("folder.ini"))};
  for (const QString& path : cases) {
    SCOPED_TRACE(path.toStdString());
    auto read = std::async(std::launch::async, [path] {
      platform::TIniFile ini(path);
      return ini.ReadSection(QStringLiteral("Main")).size();
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "reading the file waited";
      // Let the blocked reader go: a writer opens the FIFO and closes it at once.
      const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    EXPECT_EQ(read.get(), 0);
  }
}

}  // namespace
