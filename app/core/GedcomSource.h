// The GEDCOM reader's first stage: a file's bytes as the passes read them. Reads a whole regular file
// (never a FIFO or a device), tells the encoding by the byte-order mark (else Windows-1251, or UTF-8 once
// the header asks for it), and decodes Windows-1251, UTF-8 and UTF-16 text. Holds no record state; the
// line lexer (GedcomLexer.h) walks and splits the lines of a Source. Internal to the reader.
// Thread safety: a Source is read by several threads at once and changed by none; each thread keeps its
// own UTF-8 decoder.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <cstddef>

namespace gedcom {

enum class Encoding { Ansi, Utf8Bom, Utf16 };

// The file as the passes read it. In Ansi and Utf8Bom mode the lines stay raw bytes (`bytes`, shared
// with the caller's buffer, never copied), decoded one at a time: Ansi lines as Windows-1251 or, once the
// header asks for it, as UTF-8; Utf8Bom lines always as UTF-8. In Utf16 mode `text` holds the decoded
// file. Positions are offsets into `bytes` or `text`; no list of lines is built, so a line costs nothing
// until it is read (a file of blank lines costs no memory per line).
struct Source {
  Encoding enc = Encoding::Ansi;
  QByteArray bytes;
  QString text;
  qsizetype begin = 0;  // where the first line starts (after a UTF-8 mark)
  // A UTF-8 mark read as Windows-1251 text (U+043F first): the first line then reads as "0 HEAD".
  bool markAsHead = false;
  // The units are pages of the reader's own (the bytes of a file it read, or the text it decoded): what
  // the record pass has passed is given back (GiveBack).
  bool release = false;

  qsizetype Size() const { return enc == Encoding::Utf16 ? text.size() : bytes.size(); }
  // The unit at a position (a byte in Ansi and Utf8Bom mode), for the scans of line breaks and levels.
  char16_t At(qsizetype pos) const {
    return enc == Encoding::Utf16 ? text[pos].unicode() : char16_t(static_cast<unsigned char>(bytes.constData()[pos]));
  }
  // Where position 0 is in memory, and the bytes of one unit.
  const char* Base() const {
    return enc == Encoding::Utf16 ? reinterpret_cast<const char*>(text.constData()) : bytes.constData();
  }
  qsizetype UnitBytes() const { return enc == Encoding::Utf16 ? 2 : 1; }
};

// Gives the whole pages of the given size inside [from, to) of a buffer of pages back to the system; they
// read as zeros afterwards, so only bytes that no pass reads again are given back. Returns where the next
// call starts. The buffer asked for large pages: a reader gives back whole large pages as it goes (giving
// back part of one makes the system split it first) and the small pages of what is left once at its end.
qsizetype GiveBack(const QByteArray& bytes, qsizetype from, qsizetype to, std::size_t pageSize);
// The same for the units [from, to) of a source (bytes, or the decoded text of a UTF-16 file).
qsizetype GiveBack(const Source& src, qsizetype from, qsizetype to, std::size_t pageSize);

// Decodes by the byte-order mark, else as Windows-1251. A file with a UTF-8 mark whose content is not
// UTF-8 is read as Windows-1251; a mark read that way ("п" first) turns the first line into "0 HEAD".
// Files without a mark that begin with "0" followed by a zero byte (or the reverse) are UTF-16 written
// without a mark: a GEDCOM file always begins with the digit 0.
Source Decode(const QByteArray& bytes);

// Decodes Windows-1251 bytes into out, reusing its buffer.
void DecodeAnsiInto(QByteArrayView b, QString& out);

// Decodes one line of UTF-8 into out, reusing its buffer; the same text as QString::fromUtf8 of the line
// (each line on its own: no state is carried over, a leading mark is kept, bad bytes become U+FFFD).
// The decoder keeps its own state, so each thread uses its own (NewUtf8Decoder).
void DecodeUtf8Into(QByteArrayView b, QString& out, QStringDecoder& decoder);
QStringDecoder NewUtf8Decoder();

// Whether a file read without a byte-order mark holds UTF-8 by its header: its character set (the last
// CHAR value of the header) is exactly "UTF-8", or the header names none and the file is GEDCOM 7 (the
// version under GEDC is 7 or begins "7."), which is UTF-8 by its standard and has no CHAR line. Any other
// value is read as Windows-1251, "utf-8" in lower case among them. The group edit tools take the same
// decision, so that they edit the text the window shows.
bool HeaderSaysUtf8(QStringView charValue, QStringView gedcVersion);

// A text read as Windows-1251 read again as UTF-8 (the header's values, note texts joined before decoding).
QString DecodeUtf8Again(const QString& ansiText);

// The bytes of a file read whole. When the file's size holds while it is read, they sit in anonymous pages
// of their own, which the record pass gives back to the system as it passes them (a large file then does
// not stay in memory beside the tree made from it); otherwise in a QByteArray that grew with the file.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  // Pages for size bytes; false when none are to be had (the caller then reads into bytes alone).
  bool Map(std::size_t size);
  char* Pages() const { return static_cast<char*>(pages_); }
  // The read is complete in the pages: bytes views them without a copy.
  void UsePages(std::size_t filled) { bytes = QByteArray::fromRawData(Pages(), qsizetype(filled)); }
  // The file grew: its bytes move into bytes, which owns them, and the pages go.
  void LeavePages(std::size_t filled);
  bool Releasable() const { return pages_ != nullptr; }

  QByteArray bytes;

 private:
  void* pages_ = nullptr;
  std::size_t mapped_ = 0;
};

// Reads a whole regular file. Anything else (a directory, a FIFO, a device such as /dev/zero, also behind a
// link) is refused before a byte is read: opening a FIFO would wait for a writer, a device could be endless.
// The descriptor is opened without blocking and checked with fstat, so the check and the read see one file.
bool ReadRegularFile(const QString& path, FileBytes& file, bool& opened);

}  // namespace gedcom
