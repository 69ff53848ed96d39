// Reading a GEDCOM file's bytes and decoding them: byte-order marks, Windows-1251, UTF-8 and UTF-16.
#include "app/core/GedcomSource.h"

#include "app/core/GedcomReader.h"
#include "app/core/LargeMemory.h"
#include "platform/CodePage.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gedcom {

// Byte buffers have one-byte units, so the page-aligned stopping point from GiveBackPages comes
// back as a position unchanged.
qsizetype GiveBack(const QByteArray& bytes, qsizetype from, qsizetype to, std::size_t pageSize) {
  return qsizetype(GiveBackPages(bytes.constData(), std::size_t(from), std::size_t(to), pageSize));
}

qsizetype GiveBack(const Source& src, qsizetype from, qsizetype to, std::size_t pageSize) {
  // The text's buffer begins at an even address and pages are whole, so what is given back ends on a unit.
  const qsizetype unit = src.UnitBytes();
  // A UTF-16 source's units are scaled to bytes and back: units [0, 4096) become bytes [0, 8192),
  // and a byte position of 8192 returned comes back as unit 4096.
  return qsizetype(GiveBackPages(src.Base(), std::size_t(from * unit), std::size_t(to * unit), pageSize)) / unit;
}


QString DecodeUtf16(const QByteArray& b, bool bigEndian, qsizetype skip) {
  // An odd trailing byte is dropped: 7 bytes with skip 2 give 2 units.
  const qsizetype units = (b.size() - skip) / 2;
  QString s(units, Qt::Uninitialized);
  const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + skip;
  char16_t* o = reinterpret_cast<char16_t*>(s.data());
  for (qsizetype i = 0; i < units; ++i) {
    // Big-endian puts the high byte first; bytes 0x30 0x00 read little-endian give U+0030, the
    // digit 0.
    const unsigned hi = bigEndian ? p[2 * i] : p[2 * i + 1];
    const unsigned lo = bigEndian ? p[2 * i + 1] : p[2 * i];
    o[i] = char16_t((hi << 8) | lo);
  }
  return s;
}

void DecodeAnsiInto(QByteArrayView b, QString& out) {
  // The table is built once, on first use, from every one of the 256 byte values; each byte maps
  // to one unit, so out ends with exactly b.size() units.
  static const auto kTable = [] {
    std::array<char16_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[std::size_t(i)] = platform::Cp1251ToUnit(std::uint8_t(i));
    return t;
  }();
  out.resize(b.size());
  char16_t* o = reinterpret_cast<char16_t*>(out.data());
  const auto* in = reinterpret_cast<const unsigned char*>(b.data());
  for (qsizetype i = 0; i < b.size(); ++i) o[i] = kTable[in[i]];
}

void DecodeUtf8Into(QByteArrayView b, QString& out, QStringDecoder& decoder) {
  // UTF-8 never yields more UTF-16 units than bytes (a four-byte sequence gives two units, a bad
  // byte one U+FFFD), so this size can't be overrun; the truncate drops the unused tail.
  out.resize(b.size());
  QChar* end = decoder.appendToBuffer(out.data(), b);
  out.truncate(end - out.constData());
}


Source Decode(const QByteArray& bytes) {
  Source l;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  // The UTF-8 mark is honoured only when everything after it is valid UTF-8; otherwise no other
  // branch can match a leading 0xEF, so the file falls through to Windows-1251.
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF &&
      platform::IsValidUtf8(std::string_view(bytes.constData() + 3, static_cast<std::size_t>(n - 3)))) {
    // Line breaks never occur inside a UTF-8 sequence, so decoding line by line gives the same text as
    // decoding the whole file, without holding a second copy of it.
    l.enc = Encoding::Utf8Bom;
    l.bytes = bytes;
    l.begin = 3;
  } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    l.enc = Encoding::Utf16;
    l.text = DecodeUtf16(bytes, false, 2);
  } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    l.enc = Encoding::Utf16;
    l.text = DecodeUtf16(bytes, true, 2);
  } else if (n >= 2 && p[0] == '0' && p[1] == 0) {
    l.enc = Encoding::Utf16;
    l.text = DecodeUtf16(bytes, false, 0);
  } else if (n >= 2 && p[0] == 0 && p[1] == '0') {
    l.enc = Encoding::Utf16;
    l.text = DecodeUtf16(bytes, true, 0);
  } else {
    l.enc = Encoding::Ansi;
    l.bytes = bytes;
    // 0xEF is U+043F in Windows-1251: the first byte of a UTF-8 mark read as Windows-1251 text.
    l.markAsHead = n > 0 && p[0] == 0xEF;
  }
  return l;
}

QStringDecoder NewUtf8Decoder() {
  // Stateless keeps each line's decoding independent of the previous line; ConvertInitialBom keeps
  // a leading U+FEFF in the text instead of dropping it.
  return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
}

bool HeaderSaysUtf8(QStringView charValue, QStringView gedcVersion) {
  // The match is exact: "UTF-8 " with a trailing blank fails here and then returns false below,
  // since its trimmed text is not empty.
  if (charValue == u"UTF-8") return true;
  if (!charValue.trimmed().isEmpty()) return false;
  const QStringView v = gedcVersion.trimmed();
  // A version of " 7.0 " gives true; "70" gives false, being neither "7" nor starting with "7.".
  return v == u"7" || v.startsWith(u"7.");
}

QString DecodeUtf8Again(const QString& ansiText) {
  // The text goes back to Windows-1251 bytes, which are then read as UTF-8.
  const std::string bytes = platform::Utf16ToCp1251(
      std::u16string_view(reinterpret_cast<const char16_t*>(ansiText.utf16()), std::size_t(ansiText.size())));
  return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

FileBytes::~FileBytes() {
  // bytes may be a view of the pages (UsePages), so it is released before they are unmapped.
  bytes = QByteArray();
  if (pages_) ::munmap(pages_, mapped_);
}

bool FileBytes::Map(std::size_t size) {
  // A zero size is refused before mmap; an empty file is then read through the growth loop alone.
  if (size == 0) return false;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  AdviseLargePages(p, size);
  pages_ = p;
  mapped_ = size;
  return true;
}

void FileBytes::LeavePages(std::size_t filled) {
  // The filled bytes are copied into an owning array before the pages are unmapped.
  bytes = QByteArray(Pages(), qsizetype(filled));
  ::munmap(pages_, mapped_);
  pages_ = nullptr;
}

bool ReadRegularFile(const QString& path, FileBytes& file, bool& opened) {
  opened = false;
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // From here a false return means a read error; before it, the path was missing or not a regular
  // file.
  opened = true;
  // The size is a hint: a file that grows or shrinks while it is read is read to its current end.
  const auto readInto = [fd](char* at, std::size_t n, bool& ok) -> qsizetype {
    for (;;) {
      const ssize_t r = ::read(fd, at, n);
      if (r >= 0) return r;
      // Interrupted reads are retried; any other error clears ok and returns 0, so every loop
      // stops as if at the end of the file.
      if (errno != EINTR) {
        ok = false;
        return 0;
      }
    }
  };
  bool ok = true;
  qsizetype filled = 0;
  const auto size = std::size_t(st.st_size);
  if (file.Map(size)) {
    for (qsizetype r = 1; ok && r > 0 && std::size_t(filled) < size;) {
      r = readInto(file.Pages() + filled, size - std::size_t(filled), ok);
      filled += r;
    }
    // One byte is probed past the expected size: if none comes, the pages hold the whole file and
    // are used as they are.
    char probe = 0;
    // A shorter read (the file shrank) or an error also keeps the pages, holding the filled part.
    if (!ok || std::size_t(filled) < size || readInto(&probe, 1, ok) == 0) {
      file.UsePages(std::size_t(filled));
      ::close(fd);
      return ok;
    }
    file.LeavePages(std::size_t(filled));
    file.bytes.append(probe);
    filled += 1;
  }
  QByteArray& out = file.bytes;
  for (;;) {
    // A full buffer grows only after a probe byte arrives, so a buffer that fits exactly is never
    // enlarged; from empty, the first byte grows it to 4096.
    if (filled == out.size()) {
      char probe = 0;
      if (readInto(&probe, 1, ok) == 0) break;
      out.resize(out.size() + std::max<qsizetype>(out.size() / 2, 4096));
      out[filled++] = probe;
      continue;
    }
    const qsizetype r = readInto(out.data() + filled, std::size_t(out.size() - filled), ok);
    if (r == 0) break;
    filled += r;
  }
  ::close(fd);
  // Drops the unfilled tail of the last growth.
  out.truncate(filled);
  return ok;
}


}  // namespace gedcom

bool GedHoldsFamilyTree(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  // Units of the text from `from` on, `step` bytes each (1, or 2 for UTF-16 of either order): the first
  // visible one is the level "0", followed by a blank, a line break or the end.
  const auto levelZeroFirst = [&](qsizetype from, int step, bool bigEndian) {
    const auto unit = [&](qsizetype i) -> unsigned {
      if (step == 1) return p[i];
      return bigEndian ? (unsigned(p[i]) << 8) | p[i + 1] : (unsigned(p[i + 1]) << 8) | p[i];
    };
    qsizetype i = from;
    while (i + step <= n && unit(i) <= 0x20) i += step;
    if (i + step > n || unit(i) != '0') return false;
    i += step;
    return i + step > n || unit(i) <= 0x20;
  };
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return levelZeroFirst(2, 2, false);
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return levelZeroFirst(2, 2, true);
  if (n >= 2 && p[0] == '0' && p[1] == 0) return levelZeroFirst(0, 2, false);
  if (n >= 2 && p[0] == 0 && p[1] == '0') return levelZeroFirst(0, 2, true);
  // The UTF-8 mark is skipped here without checking the rest, unlike Decode.
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return levelZeroFirst(3, 1, false);
  return levelZeroFirst(0, 1, false);
}

