/*
 * Connects the save door (TSaveFile, which takes native paths and returns TSaveResult) to Qt
 * callers. Failures become a TSaveError plus an English message through SaveFailure, or a text in
 * the user's language through SaveFailureReason and SaveFailedText. TTargetFile must be used in
 * this order: Open, then Write or a stream from OpenStream, then Commit. Write and OpenStream
 * refuse with EBADF while no temporary file exists. WriteWholeFile runs that sequence for one byte
 * array.
 */
#include "platform/qt/TargetFile.h"

#include <QFile>

#include "platform/qt/MessageFormat.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Paths go to the door as local 8-bit bytes via QFile::encodeName; TempPath turns them back with
// decodeName.
std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The message for a failure of the door.
QString Said(TSaveError* why, const QString& shown, const TSaveResult& r) {
  return SaveFailure(why, shown, TSaveError::Of(r));
}

QString Dec(int v) { return QString::number(v); }

}  // namespace

TSaveError TSaveError::Of(const TSaveResult& r) {
  if (r.Ok()) return {};
  // A refusal that carries no errno is the door's own non-regular-file check. Any other failure
  // with errno 0 is reported as EIO, so a System fault made here always has a nonzero errno.
  if (r.Stage == TSaveStage::Refused && r.Errno == 0) return NotRegular();
  return System(r.Errno != 0 ? r.Errno : EIO);
}

namespace {

// The text of `key` in the user's language, or its default `def`.
QString Keyed(const TSaveTexts& text, const char* key, const char* def) {
  const QString fallback = QString::fromUtf8(def);
  // An empty TSaveTexts gives the default text.
  return text ? text(QString::fromLatin1(key), fallback) : fallback;
}

}  // namespace

QString SaveFailureReason(const TSaveTexts& text, const TSaveError& why) {
  const auto said = [&text](const char* key, const char* def) { return Keyed(text, key, def); };
  // None, System with errno 0 and Encoder with an empty detail all break out to the SaveNotWritten
  // text.
  switch (why.Fault) {
    case TSaveFault::None: break;
    case TSaveFault::System:
      if (why.Errno != 0) return QString::fromLocal8Bit(std::strerror(why.Errno));
      break;
    case TSaveFault::NotRegular: return said("SaveNotRegular", "это не обычный файл");
    case TSaveFault::SameAsInput: return said("SaveSameAsInput", "это файл открытого дерева, он не изменён");
    // A 70000 x 300 picture with Format "JPEG" gets the PictureTooLargeFor text filled with 70000,
    // 300 and JPEG. An empty Format means the common readers' limit and uses the two-value
    // PictureTooLarge text.
    case TSaveFault::TooLarge:
      return why.Format.isEmpty()
                 ? FormatMsg(said("PictureTooLarge",
                             "картинка %s x %s точек больше, чем открывают программы просмотра: сохраните её по страницам"),
                        {Dec(why.Width), Dec(why.Height)})
                 : FormatMsg(said("PictureTooLargeFor", "картинка %s x %s точек слишком велика для файла %s"),
                        {Dec(why.Width), Dec(why.Height), why.Format});
    case TSaveFault::Encoder:
      if (!why.Detail.isEmpty()) return why.Detail;
      break;
  }
  return said("SaveNotWritten", "файл не записан");
}

QString SaveFailedText(const TSaveTexts& text, const QString& fileName, const TSaveError& why) {
  // Joins the heading, the file name and the reason as "heading name: reason".
  return Keyed(text, "SaveFailed", "Не удалось сохранить файл:") + QLatin1Char(' ') + fileName + QStringLiteral(": ") + SaveFailureReason(text, why);
}

QString SaveFailure(TSaveError* why, const QString& fileName, TSaveError error) {
  QString reason;
  switch (error.Fault) {
    // A success returns an empty string and leaves *why untouched.
    case TSaveFault::None: return {};
    case TSaveFault::System: reason = QString::fromLocal8Bit(std::strerror(error.Errno)); break;
    case TSaveFault::NotRegular: reason = QStringLiteral("it is not a regular file"); break;
    case TSaveFault::SameAsInput: reason = QStringLiteral("it is the file the data was read from"); break;
    case TSaveFault::TooLarge:
      reason = error.Format.isEmpty()
                   ? QStringLiteral("a picture of %1 x %2 pixels is larger than picture readers open")
                         .arg(error.Width).arg(error.Height)
                   : QStringLiteral("a picture of %1 x %2 pixels is too large for a %3 file")
                         .arg(error.Width).arg(error.Height).arg(error.Format);
      break;
    case TSaveFault::Encoder: reason = error.Detail; break;
  }
  // error is moved only after its fields have been read into reason.
  if (why) *why = std::move(error);
  return QStringLiteral("Cannot write %1: %2").arg(fileName, reason);
}

QString CheckTargetPath(const QString& target, TSaveError* why) {
  if (const TSaveResult r = CheckSaveTarget(Native(target)); !r.Ok()) return Said(why, target, r);
  return {};
}

TTargetFile::TTargetFile(const QString& target) : target_(target), file_(Native(target)) {}

QString TTargetFile::Open(TSaveError* why) {
  // Create is tried only once Open has succeeded; either failure is reported through Said.
  TSaveResult r = file_.Open();
  if (r.Ok()) r = file_.Create();
  if (!r.Ok()) return Said(why, target_, r);
  return {};
}

QString TTargetFile::TempPath() const { return QFile::decodeName(QByteArray::fromStdString(file_.TempPath())); }

QString TTargetFile::Commit(TSaveError* why) {
  if (const TSaveResult r = file_.Commit(); !r.Ok()) return Said(why, target_, r);
  return {};
}

int TTargetFile::Write(const char* data, qint64 size) {
  // No temporary path means Open has not succeeded, so nothing is written and EBADF is returned. A
  // size of zero or less writes nothing and counts as success.
  if (file_.TempPath().empty()) return EBADF;
  if (size <= 0) return 0;
  const TSaveResult r = file_.Write(data, std::size_t(size));
  // A failed write that carries no errno is reported as EIO.
  return r.Ok() ? 0 : (r.Errno != 0 ? r.Errno : EIO);
}

namespace {

// The write callback of the fopencookie stream. It returns the full size on success, else -1 with
// errno set, which the stream then reports as a write error.
ssize_t StreamWrite(void* cookie, const char* data, std::size_t size) {
  if (const int err = static_cast<TTargetFile*>(cookie)->Write(data, qint64(size)); err != 0) {
    errno = err;
    return -1;
  }
  return ssize_t(size);
}

}  // namespace

std::FILE* TTargetFile::OpenStream() {
  if (file_.TempPath().empty()) {
    errno = EBADF;
    return nullptr;
  }
  // Only write is set and the stream is opened for writing. `this` is its cookie, so this object
  // must outlive the stream until it is closed.
  cookie_io_functions_t io{};
  io.write = StreamWrite;
  return ::fopencookie(this, "w", io);
}

QString WriteWholeFile(const QString& fileName, const QByteArray& bytes, TSaveError* why) {
  TTargetFile target(fileName);
  // A failed Open or Write returns before Commit, so the target is not replaced; the temporary
  // file is dropped along with TSaveFile, as noted on file_.
  if (const QString refused = target.Open(why); !refused.isEmpty()) return refused;
  if (const int err = target.Write(bytes.constData(), bytes.size()); err != 0)
    return SaveFailure(why, fileName, TSaveError::System(err));
  return target.Commit(why);
}

}  // namespace platform
