// A file the user named as the output of a save (a picture, a rich-text report, the settings), written
// whole or not at all through the program's one door for saving (platform/SaveFile.h): its rules for
// links (followed; the file they lead to is replaced), for targets that are no regular file (refused
// before anything is opened) and for permissions (a replaced file keeps its own) hold here. A failed
// write, a full disk or a stopped process leaves the old file as it was (or no file), never a cut one
// under the target's name.
// Messages are in English, like the writers that use this; TSaveError says the same for a caller that
// speaks the user's language. Single thread per object.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <functional>

#include "platform/SaveFile.h"

namespace platform {

// Why a save failed, for a message in the user's language: the system's reason (errno) or one of ours.
enum class TSaveFault {
  None,
  System,      // the system refused: Errno
  NotRegular,  // the target exists and is no regular file
  SameAsInput, // the target is the file the data was read from (the open tree's file)
  TooLarge,    // the picture (Width x Height) is larger than Format ("BMP", "JPEG", or "" for any reader) allows
  Encoder      // the picture encoder failed: Detail is its own message
};
struct TSaveError {
  TSaveFault Fault = TSaveFault::None;
  int Errno = 0;
  int Width = 0;
  int Height = 0;
  QString Format;
  QString Detail;
  explicit operator bool() const { return Fault != TSaveFault::None; }

  static TSaveError System(int err) { return Make(TSaveFault::System, err); }
  static TSaveError NotRegular() { return Make(TSaveFault::NotRegular, 0); }
  static TSaveError SameAsInput() { return Make(TSaveFault::SameAsInput, 0); }
  // A failure of the door: a target that is no regular file is ours to say; any other failure is the
  // system's (its errno, EIO where the stage gave none). None for a save that succeeded.
  static TSaveError Of(const TSaveResult& r);
  // `format` "" : larger than the common readers open (PictureOpensInCommonReaders).
  static TSaveError TooLarge(int width, int height, const QString& format) {
    TSaveError e = Make(TSaveFault::TooLarge, 0);
    e.Width = width;
    e.Height = height;
    e.Format = format;
    return e;
  }
  static TSaveError Encoder(const QString& detail) {
    TSaveError e = Make(TSaveFault::Encoder, 0);
    e.Detail = detail;
    return e;
  }

 private:
  static TSaveError Make(TSaveFault fault, int err) {
    TSaveError e;
    e.Fault = fault;
    e.Errno = err;
    return e;
  }
};

// Sets *why (when given) and returns the English message for it.
QString SaveFailure(TSaveError* why, const QString& fileName, TSaveError error);

// The one wording of a failed save for its user, whichever writer failed (a tree, a workbook, the CSV
// export, a picture, a report, the settings): the text of "SaveFailed", the file's name and the reason,
// the system's own where the system refused and a keyed text of ours otherwise ("SaveNotRegular",
// "SaveSameAsInput", "PictureTooLarge", "PictureTooLargeFor", and "SaveNotWritten" for a failure without
// a reason). `text` looks a key up in the user's language and gives the default when it has none; empty,
// the defaults are said.
using TSaveTexts = std::function<QString(const QString& key, const QString& def)>;
QString SaveFailureReason(const TSaveTexts& text, const TSaveError& why);
QString SaveFailedText(const TSaveTexts& text, const QString& fileName, const TSaveError& why);

class TTargetFile {
 public:
  explicit TTargetFile(const QString& target);
  TTargetFile(const TTargetFile&) = delete;
  TTargetFile& operator=(const TTargetFile&) = delete;

  // Makes the temporary file. Empty on success, else why the target cannot be written.
  QString Open(TSaveError* why = nullptr);
  // REQUIRES: Open() succeeded. The temporary file's path (the writer writes through Write or OpenStream
  // only).
  QString TempPath() const;
  // Appends bytes to the new file. 0, or the errno of the failure.
  int Write(const char* data, qint64 size);
  // A stdio stream whose writes go to Write, for an encoder that writes to a FILE*; the caller closes it
  // (fclose flushes it) before Commit. Null with errno set when it cannot be made.
  std::FILE* OpenStream();
  // Renames the temporary file over the target. Empty on success, else the reason (the old file stays).
  QString Commit(TSaveError* why = nullptr);

 private:
  QString target_;
  TSaveFile file_;  // its temporary file is removed unless committed
};

// Writes `bytes` as the whole file through TTargetFile. Empty on success, else the reason.
QString WriteWholeFile(const QString& fileName, const QByteArray& bytes, TSaveError* why = nullptr);

// Empty when `target` may be written by TTargetFile, else the reason (it exists and is no regular file).
QString CheckTargetPath(const QString& target, TSaveError* why = nullptr);

}  // namespace platform
