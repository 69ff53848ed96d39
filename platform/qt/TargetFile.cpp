#include "platform/qt/TargetFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The file `path` leads to with its links followed; a link to a file that does not exist yet gives that
// file's path. A loop of links ends after 40 steps at a link, which the checks then refuse.
QString FollowLinks(const QString& path) {
  QString at = path;
  for (int i = 0; i < 40; ++i) {
    const QFileInfo info(at);
    if (!info.isSymLink()) return at;
    at = info.symLinkTarget();
  }
  return at;
}

// Empty when `path` is missing or a regular file; `mode` gets the permissions of an existing one.
QString CheckRegular(const QString& shown, const QString& path, int* mode, TSaveError* why) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP) return SaveFailure(why, shown, TSaveError::System(ELOOP));
    return {};  // the folder's own faults are said when the file is made
  }
  if (!S_ISREG(st.st_mode)) return SaveFailure(why, shown, TSaveError::NotRegular());
  if (mode) *mode = int(st.st_mode & 07777);
  return {};
}

}  // namespace

QString SaveFailure(TSaveError* why, const QString& fileName, TSaveError error) {
  QString reason;
  switch (error.Fault) {
    case TSaveFault::None: return {};
    case TSaveFault::System: reason = QString::fromLocal8Bit(std::strerror(error.Errno)); break;
    case TSaveFault::NotRegular: reason = QStringLiteral("it is not a regular file"); break;
    case TSaveFault::TooLarge:
      reason = error.Format.isEmpty()
                   ? QStringLiteral("a picture of %1 x %2 pixels is larger than picture readers open")
                         .arg(error.Width).arg(error.Height)
                   : QStringLiteral("a picture of %1 x %2 pixels is too large for a %3 file")
                         .arg(error.Width).arg(error.Height).arg(error.Format);
      break;
    case TSaveFault::Encoder: reason = error.Detail; break;
  }
  if (why) *why = std::move(error);
  return QStringLiteral("Cannot write %1: %2").arg(fileName, reason);
}

QString CheckTargetPath(const QString& target, TSaveError* why) {
  return CheckRegular(target, FollowLinks(target), nullptr, why);
}

TTargetFile::TTargetFile(const QString& target) : target_(target), final_(FollowLinks(target)) {}

QString TTargetFile::Open(TSaveError* why) {
  const QString refused = CheckRegular(target_, final_, &mode_, why);
  if (!refused.isEmpty()) return refused;
  // Beside the final file, so that the rename stays on one file system and is atomic.
  if (const int err = file_.Create(QFile::encodeName(final_).toStdString()); err != 0)
    return SaveFailure(why, target_, TSaveError::System(err));
  temp_ = QFile::decodeName(QByteArray::fromStdString(file_.Path()));
  return {};
}

QString TTargetFile::Commit(TSaveError* why) {
  if (const int err = file_.Commit(QFile::encodeName(final_).toStdString(), mode_); err != 0)
    return SaveFailure(why, target_, TSaveError::System(err));
  return {};
}

int TTargetFile::Write(const char* data, qint64 size) {
  if (!file_.IsOpen()) return EBADF;
  return size > 0 ? file_.Write(data, std::size_t(size)) : 0;
}

namespace {

ssize_t StreamWrite(void* cookie, const char* data, std::size_t size) {
  if (const int err = static_cast<TTargetFile*>(cookie)->Write(data, qint64(size)); err != 0) {
    errno = err;
    return -1;
  }
  return ssize_t(size);
}

}  // namespace

std::FILE* TTargetFile::OpenStream() {
  if (!file_.IsOpen()) {
    errno = EBADF;
    return nullptr;
  }
  cookie_io_functions_t io{};
  io.write = StreamWrite;
  return ::fopencookie(this, "w", io);
}

QString WriteWholeFile(const QString& fileName, const QByteArray& bytes, TSaveError* why) {
  TTargetFile target(fileName);
  if (const QString refused = target.Open(why); !refused.isEmpty()) return refused;
  if (const int err = target.Write(bytes.constData(), bytes.size()); err != 0)
    return SaveFailure(why, fileName, TSaveError::System(err));
  return target.Commit(why);
}

}  // namespace platform
