// A GEDCOM file as the group edit tools edit it: its lines as text, each with its own line break, in the
// encoding the file was written in, so that saving the lines unchanged gives back the very same bytes.
//
// Encodings: a UTF-8 byte-order mark (with valid UTF-8 after it), a UTF-16 mark (either order), UTF-16
// without a mark (the file begins with "0" and a zero byte, or the reverse), else single bytes. Single
// bytes are read as UTF-8 when the header says "1 CHAR UTF-8" and the bytes are valid UTF-8 (after
// mending characters that a writer split between a line and its CONC line, see Load), else as
// Windows-1251, in which every byte value round-trips.
//
// Writing (SaveReplacing) never leaves a half-written file in the original's place: the bytes go to a
// temporary file in the same folder, which is synced and renamed over the original; the backup copy is
// made first, synced, under a name taken with exclusive creation. A file that is read-only for us is
// refused; a symbolic link stays a link (the file it leads to is replaced, in that file's folder). The
// temporary file is removed on every failure and on SIGINT or SIGTERM; one left by a killed process
// (SIGKILL, a power cut) is removed by the next write, but only when it is provably ours: its name is
// ".<file>.trevolan-save-" and six letters or digits, and it carries our mark (a partial copy begins with
// kPartialCopyMark, which the last write of the copy replaces by the copy's own first bytes; from then
// to the rename the copy's modification time has kCompleteCopyNanoseconds as its nanoseconds), or it is
// empty. A user's file that merely looks like one, such as ".family.ged.notes1", is never touched.
// A write run holds the file against the other write runs of our programs from its read to its rename
// (platform::TWholeFileLock, taken by the caller), and refuses to replace a file that changed since it
// was read (a program that does not ask for that hold). Errors: EGroupEdit with the reason, in the texts
// of the language file given (null: the Russian defaults). Single thread.
#pragma once

#include "platform/qt/IniFile.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

#include <functional>
#include <vector>

class TGedLines {
 public:
  enum class Encoding { Ansi, Utf8, Utf8Bom, Utf16Le, Utf16Be };

  // Reads the file. Throws EGroupEdit when it cannot be read.
  static TGedLines Load(const QString& path, platform::TIniFile* lang = nullptr);
  // The same from bytes (tests).
  static TGedLines FromBytes(const QByteArray& bytes);

  // The file's bytes for the current lines. Throws EGroupEdit when a line holds a character the file's
  // encoding cannot hold (a Windows-1251 file and a character outside that code page).
  QByteArray Bytes(platform::TIniFile* lang = nullptr) const;

  std::size_t Size() const { return lines_.size(); }
  const QString& Line(std::size_t i) const { return lines_[i]; }
  void SetLine(std::size_t i, const QString& text) { lines_[i] = text; }
  // Inserts a line before position i (i == Size() appends) with the file's usual line break.
  void Insert(std::size_t i, const QString& text);
  void Erase(std::size_t i);
  // Many edits in one pass: line i (a key) is replaced by the lines of its value (none: erased); added
  // lines get the file's usual break, the last of them the break the line had. Linear in the file.
  void Splice(const std::vector<std::pair<std::size_t, std::vector<QString>>>& edits);
  Encoding GetEncoding() const { return enc_; }
  // Whether lines were mended while loading (a split UTF-8 character moved to its CONC line).
  bool Mended() const { return mended_; }
  // The digest (GedDigest) of the bytes the lines were read from.
  const QByteArray& SourceDigest() const { return digest_; }

 private:
  enum Break : unsigned char { bNone, bLf, bCrLf, bCr };
  static TGedLines Decode(const QByteArray& bytes);
  Encoding enc_ = Encoding::Ansi;
  bool bom_ = false;
  bool mended_ = false;
  Break usual_ = bCrLf;
  std::vector<QString> lines_;
  std::vector<Break> breaks_;
  QByteArray tail_;  // an odd last byte of a UTF-16 file
  QByteArray digest_;
};

// A digest of a file's bytes (SHA-256), to tell whether the file is still the one that was read.
QByteArray GedDigest(const QByteArray& bytes);

// The backup name N of a GEDCOM file: its extension replaced by ".ged.~N".
QString GedBackupName(const QString& path, int n);

// The file a path leads to, its symbolic links followed (the path itself when it does not exist).
QString GedRealFile(const QString& path);
// Whether the file may not be written by us: no write permission bit at all (mode 444, also for root),
// or no write access for this user.
bool GedReadOnly(const QString& path);
// Removes the temporary files a killed write left beside the file (path's links followed): ours by name
// and by mark (see above), regular, of this user, held by no running write. Returns how many were removed.
int ClearStaleTemporaries(const QString& path);

// The first bytes of a partial copy while it is written (a name alone proves nothing: a user may have
// chosen it). Bytes no GEDCOM file begins with.
inline constexpr char kPartialCopyMark[] = "\x00\x7F" "TREVOLAN PARTIAL COPY" "\x7F\x00";
inline constexpr std::size_t kPartialCopyMarkSize = sizeof kPartialCopyMark - 1;
// The nanoseconds of the modification time of a whole copy from its last write to its rename (the
// replaced file keeps them: a time within the second of its save).
inline constexpr long kCompleteCopyNanoseconds = 271828182;
// The name a write gives its copy of the file `fileName` (mkstemp's six characters at the end).
QString GedTempNamePattern(const QString& fileName);

// The points of SaveReplacing at which its test hook is called.
enum TSaveStep : int {
  kSaveBackupMade = 1,   // the backup is written and synced
  kSaveTempWritten = 2,  // every byte is in the temporary file, which is still marked as partial
  kSaveReplaced = 3,     // it was renamed over the file
  kSaveTempMade = 4,     // the temporary file exists, holding the partial copy's mark alone
  kSaveHalfWritten = 5,  // half of the bytes are in the temporary file
};

// Replaces the file at path (its links followed) by `bytes`: copies the original to the first free backup
// name (1 to 500) beside it and returns that name; with every name taken, `noBackup` decides (false:
// nothing is written and the result is null). A read-only file is refused before anything is written.
// readDigest, when not empty, is the GedDigest of the bytes the caller read and changed: a file that no
// longer holds them, when the backup is made or just before the rename, is refused ("GedChanged") and
// left as it is now, with no backup and no temporary file made by this call.
// Test hook: `step` is called at the points of TSaveStep.
QString SaveReplacing(const QString& path, const QByteArray& bytes, const std::function<bool()>& noBackup,
                      platform::TIniFile* lang = nullptr, const std::function<void(int)>& step = {},
                      const QByteArray& readDigest = {});
