// A GEDCOM file as the group edit tools edit it: its lines as text, each with its own line break, in the
// encoding the file was written in, so that saving the lines unchanged gives back the very same bytes.
//
// Encodings: a UTF-8 byte-order mark (with valid UTF-8 after it), a UTF-16 mark (either order), UTF-16
// without a mark (the file begins with "0" and a zero byte, or the reverse), else single bytes. Single
// bytes are read as UTF-8 when the header says so as the reader takes it (gedcom::HeaderSaysUtf8: a last
// CHAR value of exactly "UTF-8", or none in a GEDCOM 7 file), line by line as the reader
// decodes them: after mending the characters that a writer split between a line and its CONC line (of two,
// three or four bytes), each line that is UTF-8 is its text; a line that is not (a note pasted in another
// encoding, a character cut with no CONC line to mend it) keeps its bytes exactly, is written back as it was
// read, and may not be changed (the tools refuse such a change, naming the line). Other single-byte files
// are Windows-1251, in which every byte value round-trips. A file read so that is in another character
// set (a header's ANSEL, "utf-8" or "UTF8", a UTF-8 mark before bytes that are no UTF-8, letters that are
// mostly UTF-8 under a header of Windows-1251, a stray byte of another code page among them or not) has
// its lines read as the reader reads them, which is right for ASCII alone: the tools do not edit such a
// file that holds a character outside ASCII (ForeignLetters), in one that does not no line outside ASCII
// may be changed or written (ForeignCharset, MayChange, MayAdd), so that no letter read in the wrong
// character set is written back and none is written in a character set the file is not in. In a
// Windows-1251 file the decision is also made for each line a tool would change: a line whose letters are
// UTF-8 (a name pasted from a UTF-8 file; a character split between it and its CONC line joined first) may
// not be changed (Utf8Letters), whatever the rest of the file holds.
//
// Writing (SaveReplacing) never leaves a half-written file in the original's place, nor a cut backup: the
// backup copy and the new bytes each go to a temporary file in the same folder (platform/SaveFile.h, the
// program's one door for saving, with its backup and its last look), which is synced and renamed when
// whole: the backup to the first free
// backup name, the new file over the original. A file that is read-only for us is refused; a symbolic link
// stays a link (the file it leads to is replaced, in that file's folder). The temporary files are removed
// on every failure and on SIGINT, SIGTERM or SIGHUP; one left by a killed process (SIGKILL, a power cut) is
// removed by the next save beside the file, but only when it is provably ours (by its name). A user's
// file that merely looks like one, such as ".family.ged.notes1", is never touched.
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
  // Throws what Bytes throws, for the same line, without making the bytes (a dry run's look).
  void CheckWritable(platform::TIniFile* lang = nullptr) const;

  std::size_t Size() const { return lines_.size(); }
  const QString& Line(std::size_t i) const { return lines_[i]; }
  // Whether line i could not be decoded (a UTF-8 file's line that is no UTF-8): its text is the reader's
  // (bad bytes as U+FFFD), its bytes are written back as they were read, and it may not be changed.
  bool Undecodable(std::size_t i) const { return i < raw_.size() && !raw_[i].isNull(); }
  // The message that refuses a change of the undecodable line i of the file `path`, naming the line.
  static QString UndecodableRefusal(platform::TIniFile* lang, const QString& path, std::size_t i, const QString& line);
  // Whether line i of a file read as Windows-1251 holds letters in UTF-8 (read so they show wrong, and a
  // change would write them back in Windows-1251): it may not be changed. Lines added or changed by the
  // tools hold none.
  bool Utf8Letters(std::size_t i) const { return i < utf8_.size() && utf8_[i]; }
  // The message that refuses a change of line i (its text `line`) of the file `path` for its Utf8Letters.
  static QString Utf8LineRefusal(platform::TIniFile* lang, const QString& path, std::size_t i, const QString& line);
  // The character set of a file that is read as Windows-1251 but written in another ("" when the lines are
  // read in the file's own character set): its name as the header spells it, or "UTF-8".
  const QString& ForeignCharset() const { return foreign_; }
  // Whether line i may become `text`: an undecodable line may not change, nor a line that holds UTF-8
  // letters (Utf8Letters), nor, in a file of a foreign character set, a line outside ASCII or into a text
  // outside ASCII. Its text itself it may always stay.
  bool MayChange(std::size_t i, const QString& text) const;
  // Whether a new line `text` may be added: in a file of a foreign character set only ASCII.
  bool MayAdd(const QString& text) const;
  // Whether the file is in a foreign character set and holds a character outside ASCII: the reader showed
  // it in the wrong letters, which the tools would write back; they refuse to edit it (ForeignRefusal).
  bool ForeignLetters() const;
  // The message that refuses to edit the file `path` for its ForeignLetters, naming its character set.
  QString ForeignRefusal(platform::TIniFile* lang, const QString& path) const;
  // The message that refuses line i (its text `line`) of the file `path` in a foreign character set that
  // MayChange or MayAdd does not allow, naming that character set.
  QString ForeignRefusal(platform::TIniFile* lang, const QString& path, std::size_t i, const QString& line) const;
  // Changing, erasing or splicing away an undecodable line, and a change or a new line that MayChange or
  // MayAdd refuses, throw std::logic_error: the tools refuse such a change first (UndecodableRefusal,
  // ForeignRefusal).
  void SetLine(std::size_t i, const QString& text);
  // Inserts a line before position i (i == Size() appends) with the file's usual line break.
  void Insert(std::size_t i, const QString& text);
  void Erase(std::size_t i);
  // Many edits in one pass: line i (a key) is replaced by the lines of its value (none: erased); added
  // lines get the file's usual break, the last of them the break the line had. Linear in the file. A
  // value line equal to the line it replaces is that line (an undecodable one keeps its bytes).
  void Splice(const std::vector<std::pair<std::size_t, std::vector<QString>>>& edits);
  Encoding GetEncoding() const { return enc_; }
  // Whether lines were mended while loading (a split UTF-8 character moved to its CONC line).
  bool Mended() const { return mended_; }
  // The digest (GedDigest) of the bytes the lines were read from.
  const QByteArray& SourceDigest() const { return digest_; }

 private:
  enum Break : unsigned char { bNone, bLf, bCrLf, bCr };
  static TGedLines Decode(const QByteArray& bytes);
  // The key of the text that refuses line i because the file's encoding cannot hold it, or null.
  const char* Unwritable(std::size_t i) const;
  Encoding enc_ = Encoding::Ansi;
  bool bom_ = false;
  bool mended_ = false;
  Break usual_ = bCrLf;
  std::vector<QString> lines_;
  std::vector<Break> breaks_;
  std::vector<QByteArray> raw_;  // per line: its bytes when it is undecodable, else null (or empty vector)
  std::vector<bool> utf8_;       // per line of a Windows-1251 file: Utf8Letters (or empty vector)
  QByteArray tail_;  // an odd last byte of a UTF-16 file
  QString foreign_;  // ForeignCharset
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
// Removes the temporary files a killed write left beside the file (path's links followed): those that are
// provably ours (platform/SaveTemp.h). Returns how many were removed.
int ClearStaleTemporaries(const QString& path);

// The name a write gives its copies of the file `fileName`, the new file's and the backup's (twelve letters
// or digits take the place of the Xs).
QString GedTempNamePattern(const QString& fileName);

// The points of SaveReplacing at which its test hook is called.
enum TSaveStep : int {
  kSaveBackupMade = 1,         // the backup is whole, synced and under its name
  kSaveTempWritten = 2,        // every byte is in the temporary file, which is not yet synced
  kSaveReplaced = 3,           // it was renamed over the file
  kSaveTempMade = 4,           // the temporary file exists, empty
  kSaveHalfWritten = 5,        // half of the bytes are in the temporary file
  kSaveCopySynced = 6,         // the copy is whole and on the disk; the last look at the file and the rename follow
  kSaveBackupHalfWritten = 7,  // half of the backup's bytes are in its temporary file
};

// Replaces the file at path (its links followed) by `bytes`: copies the original to the first free backup
// name (1 to 500) beside it and returns that name; with every name taken, `noBackup` decides (false:
// nothing is written and the result is null). The backup is written under a temporary name and renamed to
// its name when whole (never over a file of that name). A read-only file is refused before anything is
// written. readDigest, when not empty, is the GedDigest of the bytes the caller read and changed: a file
// that no longer holds them when it is read here or when the copy is written, or that is no longer the
// very file read here (device, inode, size, modification and change times to the nanosecond) when it is
// looked at last, just before the rename and after every write and sync of the copy, is refused
// ("GedChanged") and left as it is now, with no backup and no temporary file made by this call.
// Test hook: `step` is called at the points of TSaveStep.
QString SaveReplacing(const QString& path, const QByteArray& bytes, const std::function<bool()>& noBackup,
                      platform::TIniFile* lang = nullptr, const std::function<void(int)>& step = {},
                      const QByteArray& readDigest = {});
