// A GEDCOM file's lines, kept so that they save back byte for byte; see GedLines.h.
#include "sources/groupedit/GedLines.h"

#include "app/core/GedcomSource.h"
#include "platform/CodePage.h"
#include "platform/NativeFile.h"
#include "platform/SaveFile.h"
#include "platform/qt/MessageFormat.h"
#include "platform/qt/TargetFile.h"
#include "sources/groupedit/GroupEdit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The text of a key with its "%s" made the file's name.
QString Text(platform::TIniFile* lang, const char* key, const QString& arg) {
  return QString(ToolText(lang, key)).replace(QStringLiteral("%s"), arg);
}

// The same with the system's reason for errno after it.
QString Error(platform::TIniFile* lang, const char* key, const QString& path) {
  return Text(lang, key, path) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Reads the regular file at `path` whole. Opening never waits: a FIFO or device put in the file's place
// (which would block an open for reading until a writer came, or never end) is refused before a byte is
// read. Ok, or what failed with the system's error in err.
enum class TRead { Ok, OpenFailed, NotRegular, ReadFailed };
TRead ReadRegular(const QString& path, QByteArray& out, int& err) {
  out.clear();
  err = 0;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return TRead::OpenFailed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = errno;
    ::close(fd);
    return TRead::NotRegular;
  }
  out.reserve(qsizetype(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      ::close(fd);
      return TRead::ReadFailed;
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  ::close(fd);
  if (out.isNull()) out = QByteArray("");
  return TRead::Ok;
}

// ReadRegular's failure as the tools' message, or "" for Ok.
QString ReadFailure(platform::TIniFile* lang, TRead r, int err, const QString& path) {
  const QString reason = QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
  switch (r) {
    case TRead::Ok: return {};
    case TRead::OpenFailed: return Text(lang, "GedOpenFailed", path) + reason;
    case TRead::NotRegular: return Text(lang, "ToolNotRegular", path);
    case TRead::ReadFailed: return Text(lang, "GedReadFailed", path) + reason;
  }
  return {};
}

// UTF-8 bytes as text; a mark at the start of a line is kept as a character, so it is written back.
QString FromUtf8(const char* data, qsizetype n) {
  QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  return d(QByteArrayView(data, n));
}

// Trimmed bytes of a line, for the header test.
QByteArray Trimmed(const QByteArray& b) { return b.trimmed(); }

QString DecodeCp1251(const QByteArray& b) {
  const std::u16string u = platform::Cp1251ToUtf16(std::string_view(b.constData(), std::size_t(b.size())));
  return QString::fromUtf16(u.data(), qsizetype(u.size()));
}

bool Ascii(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() >= 0x80) return false;
  return true;
}

// The length of the UTF-8 sequence a lead byte begins (0: no lead byte).
int SequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

bool Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether the bytes of a line hold letters in UTF-8: more of its characters outside ASCII are whole UTF-8
// sequences than are bytes that belong to none. A stray byte among UTF-8 letters (a sign pasted in from
// Latin-1, a character cut at the line's end) does not make them Windows-1251; Windows-1251 text seldom
// comes out so, since its letters are bytes from 0xC0 on, which a UTF-8 sequence goes on with bytes below
// 0xC0 only. A line that is ASCII holds none.
bool HoldsUtf8Letters(const QByteArray& l) {
  int whole = 0, stray = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(l.constData());
  const qsizetype n = l.size();
  for (qsizetype i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // A whole sequence: its lead, then continuation bytes, neither overlong, nor a surrogate, nor beyond
    // U+10FFFF (the second byte's range after E0, ED, F0 and F4).
    const int len = SequenceLength(p[i]);
    bool ok = len > 1 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) ok = Continuation(p[i + k]);
    if (ok && len > 2) {
      const unsigned char a = p[i], b = p[i + 1];
      ok = !(a == 0xE0 && b < 0xA0) && !(a == 0xED && b >= 0xA0) && !(a == 0xF0 && b < 0x90) && !(a == 0xF4 && b >= 0x90);
    }
    if (ok) {
      ++whole;
      i += len;
    } else {
      ++stray;
      ++i;
    }
  }
  return whole > stray;
}

bool AsciiBytes(const QByteArray& l) {
  return std::all_of(l.begin(), l.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The character set a file is really written in when it is read as Windows-1251 (the reader's reading of
// it), or "" when that is its own. A UTF-8 mark (before bytes that are no UTF-8) makes it UTF-8. A header
// that names a character set other than Windows-1251 (ANSEL, "utf-8" in lower case, "UTF8", IBMPC, ...)
// gives that one. The names of Windows-1251 are "ANSI" (the system's code page), its own spellings, and
// "ASCII", whose files hold letters outside ASCII only in the system's code page when they hold any. Under
// such a header (or none) the letters decide, line by line (utf8Lines of the lines outside ASCII hold
// UTF-8 letters, the other cp1251Lines not): the file is UTF-8 when more of them hold UTF-8 letters, so
// that a stray byte somewhere (a note pasted in another code page, a last byte cut) cannot make a UTF-8
// file Windows-1251.
QString RealCharset(const QByteArray& bytes, const QString& charset, std::size_t utf8Lines, std::size_t cp1251Lines) {
  if (bytes.startsWith("\xEF\xBB\xBF")) return QStringLiteral("UTF-8");
  const QString name = charset.trimmed().toUpper();
  static const char* const kCp1251[] = {"", "ANSI", "ASCII", "WINDOWS-1251", "WINDOWS1251", "CP1251", "CP-1251",
                                        "WIN1251", "WIN-1251"};
  if (std::none_of(std::begin(kCp1251), std::end(kCp1251), [&](const char* n) { return name == QLatin1String(n); }))
    return charset.trimmed();
  if (utf8Lines > cp1251Lines) return QStringLiteral("UTF-8");
  return {};
}

// Whether a line is a CONC line ("n CONC ..."): its value starts at byte 7.
bool IsConc(const QByteArray& l) { return l.size() >= 7 && l.mid(2, 5) == "CONC "; }

// A writer that cut long values into CONC lines by bytes may have split a character (of two, three or four
// bytes): its first bytes end the line before, the rest begin the CONC value. Those first bytes move to
// the CONC line, so both lines are text again and the joined value is the same. A move is made only when
// it completes a valid character and leaves both lines valid UTF-8: a line that stays undecodable keeps
// its bytes exactly (a line in another encoding whose last byte looks like a lead byte is not cut).
std::vector<QByteArray> MendSplitCharacters(const std::vector<QByteArray>& raw, bool& mended) {
  const std::size_t n = raw.size();
  // moved[i]: bytes moved from the end of line i - 1 to the value of line i (0: no move); own[i]: the
  // bytes of line i's value that complete that character.
  std::vector<int> moved(n + 1, 0), own(n + 1, 0);
  for (std::size_t i = 1; i < n; ++i) {
    const QByteArray& before = raw[i - 1];
    const QByteArray& line = raw[i];
    if (!IsConc(line)) continue;
    // The unfinished character at the end of the line before, after what that line itself completes.
    const qsizetype floor = moved[i - 1] ? 7 + own[i - 1] : 0;
    qsizetype lead = -1;
    for (qsizetype k = 1; k <= 3 && before.size() - k >= floor; ++k) {
      const auto c = static_cast<unsigned char>(before[before.size() - k]);
      if (Continuation(c)) continue;
      if (SequenceLength(c) > k) lead = before.size() - k;
      break;
    }
    if (lead < 0) continue;
    const int have = int(before.size() - lead);
    const int need = SequenceLength(static_cast<unsigned char>(before[lead])) - have;
    if (line.size() < 7 + need) continue;
    const QByteArray whole = before.mid(lead) + line.mid(7, need);
    if (!platform::IsValidUtf8(std::string_view(whole.constData(), std::size_t(whole.size())))) continue;
    moved[i] = have;
    own[i] = need;
  }
  const auto build = [&](std::size_t i) {
    const QByteArray& l = raw[i];
    const qsizetype keep = l.size() - (i + 1 < n ? moved[i + 1] : 0);
    if (!moved[i]) return l.left(keep);
    const QByteArray& before = raw[i - 1];
    return l.left(7) + before.right(moved[i]) + l.mid(7, keep - 7);
  };
  const auto valid = [](const QByteArray& l) {
    return platform::IsValidUtf8(std::string_view(l.constData(), static_cast<std::size_t>(l.size())));
  };
  // A move whose lines do not both come out valid is undone, and its neighbours are looked at again.
  std::vector<std::size_t> work;
  for (std::size_t i = 1; i < n; ++i)
    if (moved[i]) work.insert(work.end(), {i - 1, i});
  while (!work.empty()) {
    const std::size_t i = work.back();
    work.pop_back();
    const bool touched = moved[i] || (i + 1 < n && moved[i + 1]);
    if (!touched || valid(build(i))) continue;
    if (moved[i]) {
      moved[i] = 0;
      work.push_back(i - 1);
    }
    if (i + 1 < n && moved[i + 1]) {
      moved[i + 1] = 0;
      work.push_back(i + 1);
    }
  }
  std::vector<QByteArray> out;
  out.reserve(n);
  mended = false;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(build(i));
    mended = mended || moved[i];
  }
  return out;
}

}  // namespace

TGedLines TGedLines::Load(const QString& path, platform::TIniFile* lang) {
  QByteArray bytes;
  int err = 0;
  if (const TRead r = ReadRegular(path, bytes, err); r != TRead::Ok) throw EGroupEdit(ReadFailure(lang, r, err, path));
  TGedLines g = Decode(bytes);
  g.digest_ = GedDigest(bytes);
  return g;
}

TGedLines TGedLines::FromBytes(const QByteArray& bytes) {
  TGedLines g = Decode(bytes);
  g.digest_ = GedDigest(bytes);
  return g;
}

QByteArray GedDigest(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

TGedLines TGedLines::Decode(const QByteArray& bytes) {
  TGedLines g;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  // Lines of a text or a byte string, each with its break.
  const auto split = [&g](const auto& seq, auto&& add) {
    const qsizetype len = seq.size();
    qsizetype start = 0;
    int crlf = 0, lf = 0, cr = 0;
    for (qsizetype i = 0; i < len; ++i) {
      const auto c = seq[i];
      if (c != '\r' && c != '\n') continue;
      Break b = bLf;
      qsizetype end = i;
      if (c == '\r' && i + 1 < len && seq[i + 1] == '\n') {
        b = bCrLf;
        ++i;
        ++crlf;
      } else if (c == '\r') {
        b = bCr;
        ++cr;
      } else {
        ++lf;
      }
      add(start, end - start);
      g.breaks_.push_back(b);
      start = i + 1;
    }
    if (start < len) {
      add(start, len - start);
      g.breaks_.push_back(bNone);
    }
    g.usual_ = crlf >= lf && crlf >= cr ? bCrLf : lf >= cr ? bLf : bCr;
    if (crlf == 0 && lf == 0 && cr == 0) g.usual_ = bCrLf;
  };

  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF &&
      platform::IsValidUtf8(std::string_view(bytes.constData() + 3, static_cast<std::size_t>(n - 3)))) {
    g.enc_ = Encoding::Utf8Bom;
    g.bom_ = true;
    const QByteArray body = bytes.mid(3);
    split(body, [&](qsizetype s, qsizetype len) { g.lines_.push_back(FromUtf8(body.constData() + s, len)); });
    return g;
  }
  const bool le = (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) || (n >= 2 && p[0] == '0' && p[1] == 0);
  const bool be = !le && ((n >= 2 && p[0] == 0xFE && p[1] == 0xFF) || (n >= 2 && p[0] == 0 && p[1] == '0'));
  if (le || be) {
    g.enc_ = le ? Encoding::Utf16Le : Encoding::Utf16Be;
    g.bom_ = p[0] == 0xFF || p[0] == 0xFE;
    const qsizetype skip = g.bom_ ? 2 : 0;
    const qsizetype units = (n - skip) / 2;
    QString text(units, Qt::Uninitialized);
    for (qsizetype i = 0; i < units; ++i) {
      const unsigned a = p[skip + 2 * i], b = p[skip + 2 * i + 1];
      text[i] = QChar(char16_t(le ? (b << 8 | a) : (a << 8 | b)));
    }
    if ((n - skip) % 2) g.tail_ = bytes.right(1);
    split(text, [&](qsizetype s, qsizetype len) { g.lines_.push_back(text.mid(s, len)); });
    return g;
  }

  // Single bytes: the raw lines first.
  std::vector<QByteArray> raw;
  split(bytes, [&](qsizetype s, qsizetype len) { raw.push_back(bytes.mid(s, len)); });
  // The header's last character set and its GEDC version decide, as in the reader.
  QByteArray charset, version;
  bool gedc = false;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    const QByteArray t = Trimmed(raw[i]);
    if (t.startsWith("0 ")) break;
    const auto value = [&t] { return t.mid(7).trimmed(); };
    if (t.startsWith("1 ")) gedc = t == "1 GEDC" || t.startsWith("1 GEDC ");
    if (t == "1 CHAR" || t.startsWith("1 CHAR ")) charset = value();
    if (gedc && (t == "2 VERS" || t.startsWith("2 VERS "))) version = value();
  }
  const QString charText = DecodeCp1251(charset);
  if (gedcom::HeaderSaysUtf8(charText, DecodeCp1251(version))) {
    // Line by line, as the reader decodes: a line that is UTF-8 becomes its text; one that is not keeps
    // its bytes as they are (its text is the reader's, bad bytes shown as U+FFFD) and may not be changed.
    std::vector<QByteArray> lines = MendSplitCharacters(raw, g.mended_);
    g.enc_ = Encoding::Utf8;
    g.raw_.resize(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const QByteArray& l = lines[i];
      g.lines_.push_back(FromUtf8(l.constData(), l.size()));
      if (!platform::IsValidUtf8(std::string_view(l.constData(), static_cast<std::size_t>(l.size())))) g.raw_[i] = l;
    }
    return g;
  }
  g.enc_ = Encoding::Ansi;
  for (const QByteArray& l : raw) g.lines_.push_back(DecodeCp1251(l));
  // Which lines hold UTF-8 letters, a character a writer split between a line and its CONC line joined
  // first (only for this look: the lines keep their bytes). Most files have no line that could be so
  // joined, and are looked at as they are.
  bool joined = false;
  bool joinable = false;
  for (std::size_t i = 1; i < raw.size() && !joinable; ++i)
    joinable = IsConc(raw[i]) && raw[i].size() > 7 && Continuation(static_cast<unsigned char>(raw[i][7])) &&
               !raw[i - 1].isEmpty() && static_cast<unsigned char>(raw[i - 1].back()) >= 0x80;
  const std::vector<QByteArray> whole = joinable ? MendSplitCharacters(raw, joined) : std::vector<QByteArray>();
  const std::vector<QByteArray>& look = joinable ? whole : raw;
  g.utf8_.assign(look.size(), false);
  std::size_t utf8Lines = 0, cp1251Lines = 0;
  for (std::size_t i = 0; i < look.size(); ++i) {
    if (AsciiBytes(look[i])) continue;
    g.utf8_[i] = HoldsUtf8Letters(look[i]);
    ++(g.utf8_[i] ? utf8Lines : cp1251Lines);
  }
  g.foreign_ = RealCharset(bytes, charText, utf8Lines, cp1251Lines);
  return g;
}

bool TGedLines::MayChange(std::size_t i, const QString& text) const {
  if (text == lines_[i]) return true;
  return !Undecodable(i) && !Utf8Letters(i) && (foreign_.isEmpty() || (Ascii(lines_[i]) && Ascii(text)));
}

bool TGedLines::MayAdd(const QString& text) const { return foreign_.isEmpty() || Ascii(text); }

void TGedLines::Insert(std::size_t i, const QString& text) {
  if (!MayAdd(text)) throw std::logic_error("a line would be written in a character set the file is not in");
  lines_.insert(lines_.begin() + std::ptrdiff_t(i), text);
  if (!raw_.empty()) raw_.insert(raw_.begin() + std::ptrdiff_t(i), QByteArray());
  if (!utf8_.empty()) utf8_.insert(utf8_.begin() + std::ptrdiff_t(i), false);
  // A line added after a last line without a break gives that line the usual break.
  if (i == breaks_.size() && i > 0 && breaks_[i - 1] == bNone) breaks_[i - 1] = usual_;
  breaks_.insert(breaks_.begin() + std::ptrdiff_t(i), i == breaks_.size() && i > 0 ? bNone : usual_);
}

void TGedLines::SetLine(std::size_t i, const QString& text) {
  if (text == lines_[i]) return;
  if (Undecodable(i)) throw std::logic_error("a line that is no UTF-8 would be changed");
  if (!MayChange(i, text)) throw std::logic_error("a line not read in the file's character set would be changed");
  lines_[i] = text;
}

void TGedLines::Erase(std::size_t i) {
  if (Undecodable(i)) throw std::logic_error("a line that is no UTF-8 would be erased");
  // The last line's missing break stays missing.
  if (i + 1 == lines_.size() && i > 0 && breaks_[i] == bNone) breaks_[i - 1] = bNone;
  lines_.erase(lines_.begin() + std::ptrdiff_t(i));
  breaks_.erase(breaks_.begin() + std::ptrdiff_t(i));
  if (!raw_.empty()) raw_.erase(raw_.begin() + std::ptrdiff_t(i));
  if (!utf8_.empty()) utf8_.erase(utf8_.begin() + std::ptrdiff_t(i));
}

void TGedLines::Splice(const std::vector<std::pair<std::size_t, std::vector<QString>>>& edits) {
  std::vector<QString> lines;
  std::vector<Break> breaks;
  std::vector<QByteArray> raw;
  std::vector<bool> utf8;
  lines.reserve(lines_.size() + edits.size());
  breaks.reserve(lines_.size() + edits.size());
  const bool keepRaw = !raw_.empty();
  if (keepRaw) raw.reserve(lines_.size() + edits.size());
  const bool keepUtf8 = !utf8_.empty();
  if (keepUtf8) utf8.reserve(lines_.size() + edits.size());
  std::size_t e = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    while (e < edits.size() && edits[e].first < i) ++e;
    if (e == edits.size() || edits[e].first != i) {
      lines.push_back(std::move(lines_[i]));
      breaks.push_back(breaks_[i]);
      if (keepRaw) raw.push_back(std::move(raw_[i]));
      if (keepUtf8) utf8.push_back(utf8_[i]);
      continue;
    }
    const std::vector<QString>& with = edits[e].second;
    // A line that is no UTF-8 may stay among the lines that take its place, never be changed or erased.
    bool kept = !Undecodable(i);
    if (with.empty()) {
      if (!kept) throw std::logic_error("a line that is no UTF-8 would be erased");
      // A last line without a break leaves the line before it without one.
      if (i + 1 == lines_.size() && breaks_[i] == bNone && !breaks.empty()) breaks.back() = bNone;
      continue;
    }
    // In a file read in another character set than its own, a line outside ASCII stays as it is, and
    // what takes its place or joins it is ASCII.
    bool stays = false;
    for (std::size_t k = 0; k < with.size() && !stays; ++k) stays = with[k] == lines_[i];
    if (!stays && !MayChange(i, QString()))
      throw std::logic_error("a line not read in the file's character set would be changed");
    for (std::size_t k = 0; k < with.size(); ++k)
      if (with[k] != lines_[i] && !MayAdd(with[k]))
        throw std::logic_error("a line would be written in a character set the file is not in");
    for (std::size_t k = 0; k < with.size(); ++k) {
      const bool same = !kept && with[k] == lines_[i];
      if (keepRaw) raw.push_back(same ? raw_[i] : QByteArray());
      if (keepUtf8) utf8.push_back(with[k] == lines_[i] && utf8_[i]);
      kept = kept || same;
      lines.push_back(with[k]);
      breaks.push_back(k + 1 == with.size() ? breaks_[i] : usual_);
    }
    if (!kept) throw std::logic_error("a line that is no UTF-8 would be changed");
  }
  lines_ = std::move(lines);
  breaks_ = std::move(breaks);
  raw_ = std::move(raw);
  utf8_ = std::move(utf8);
}

QByteArray TGedLines::Bytes(platform::TIniFile* lang) const {
  QByteArray out;
  const auto breakText = [](Break b) -> const char* {
    switch (b) {
      case bLf: return "\n";
      case bCrLf: return "\r\n";
      case bCr: return "\r";
      default: return "";
    }
  };
  const auto put16 = [&](char16_t u) {
    if (enc_ == Encoding::Utf16Le) {
      out.append(char(u & 0xFF));
      out.append(char(u >> 8));
    } else {
      out.append(char(u >> 8));
      out.append(char(u & 0xFF));
    }
  };
  if (enc_ == Encoding::Utf8Bom) out.append("\xEF\xBB\xBF");
  if ((enc_ == Encoding::Utf16Le || enc_ == Encoding::Utf16Be) && bom_) put16(0xFEFF);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const QString& l = lines_[i];
    const char* br = breakText(breaks_[i]);
    switch (enc_) {
      case Encoding::Utf8:
      case Encoding::Utf8Bom: {
        if (Undecodable(i)) {  // its own bytes, as they were read
          out.append(raw_[i]);
          out.append(br);
          break;
        }
        if (const char* key = Unwritable(i)) throw EGroupEdit(Text(lang, key, l));
        out.append(l.toUtf8());
        out.append(br);
        break;
      }
      case Encoding::Utf16Le:
      case Encoding::Utf16Be:
        for (QChar c : l) put16(c.unicode());
        for (const char* b = br; *b; ++b) put16(char16_t(*b));
        break;
      case Encoding::Ansi: {
        if (const char* key = Unwritable(i)) throw EGroupEdit(Text(lang, key, l));
        for (QChar c : l) out.append(char(platform::UnitToCp1251(c.unicode())));
        out.append(br);
        break;
      }
    }
  }
  out.append(tail_);
  return out;
}

const char* TGedLines::Unwritable(std::size_t i) const {
  const QString& l = lines_[i];
  switch (enc_) {
    case Encoding::Utf8:
    case Encoding::Utf8Bom:
      if (Undecodable(i)) return nullptr;  // its own bytes, as they were read
      // A lone surrogate cannot be written as UTF-8 (it could only come from an edit).
      for (qsizetype k = 0; k < l.size(); ++k) {
        const QChar c = l[k];
        if (c.isHighSurrogate() && k + 1 < l.size() && l[k + 1].isLowSurrogate())
          ++k;
        else if (c.isSurrogate())
          return "GedNoUtf8";
      }
      return nullptr;
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: return nullptr;
    case Encoding::Ansi:
      for (const QChar c : l) {
        // ASCII and the Russian alphabet (but Ё and ё) are all in the code page.
        if (c.unicode() < 0x80 || (c.unicode() >= 0x0410 && c.unicode() <= 0x044F)) continue;
        bool ok = false;
        platform::UnitToCp1251(c.unicode(), &ok);
        if (!ok) return "GedNoCp1251";
      }
      return nullptr;
  }
  return nullptr;
}

void TGedLines::CheckWritable(platform::TIniFile* lang) const {
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (const char* key = Unwritable(i)) throw EGroupEdit(Text(lang, key, lines_[i]));
}

QString TGedLines::Utf8LineRefusal(platform::TIniFile* lang, const QString& path, std::size_t i, const QString& line) {
  return QString(ToolText(lang, "GedUtf8Line"))
             .replace(QStringLiteral("%d"), QString::number(qulonglong(i) + 1))
             .replace(QStringLiteral("%s"), path) +
         QStringLiteral(": ") + line;
}

QString TGedLines::UndecodableRefusal(platform::TIniFile* lang, const QString& path, std::size_t i, const QString& line) {
  return QString(ToolText(lang, "GedUndecodable"))
             .replace(QStringLiteral("%d"), QString::number(qulonglong(i) + 1))
             .replace(QStringLiteral("%s"), path) +
         QStringLiteral(": ") + line;
}

bool TGedLines::ForeignLetters() const {
  return !foreign_.isEmpty() && !std::all_of(lines_.begin(), lines_.end(), Ascii);
}

QString TGedLines::ForeignRefusal(platform::TIniFile* lang, const QString& path) const {
  return platform::FormatMsg(ToolText(lang, "GedForeignCharset"), {path, foreign_});
}

QString TGedLines::ForeignRefusal(platform::TIniFile* lang, const QString& path, std::size_t i, const QString& line) const {
  return platform::FormatMsg(ToolText(lang, "GedForeignLine"), {path, foreign_, QString::number(qulonglong(i) + 1)}) +
         QStringLiteral(": ") + line;
}

QString GedTempNamePattern(const QString& fileName) {
  return QFile::decodeName(QByteArray::fromStdString(platform::SaveTempStem(QFile::encodeName(fileName).toStdString()))) +
         QStringLiteral("XXXXXXXXXXXX");
}

QString GedBackupName(const QString& path, int n) {
  const QFileInfo fi(path);
  const QString suffix = fi.suffix();
  const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
  return stem + QStringLiteral(".ged.~") + QString::number(n);
}

QString GedRealFile(const QString& path) {
  const QString real = QFileInfo(path).canonicalFilePath();
  return real.isEmpty() ? path : real;
}

bool GedReadOnly(const QString& path) {
  return platform::FileSystem::Native().IsReadOnlyFile(QFile::encodeName(GedRealFile(path)).toStdString());
}

int ClearStaleTemporaries(const QString& path) {
  return platform::RemoveStaleSaveTemps(QFile::encodeName(GedRealFile(path)).toStdString());
}

// The save calls the hook at its own points with the same numbers.
static_assert(int(kSaveBackupMade) == int(platform::kSaveFileBackupMade) &&
              int(kSaveTempWritten) == int(platform::kSaveFileWritten) &&
              int(kSaveReplaced) == int(platform::kSaveFileReplaced) &&
              int(kSaveTempMade) == int(platform::kSaveFileTempMade) &&
              int(kSaveCopySynced) == int(platform::kSaveFileCopySynced) &&
              int(kSaveBackupHalfWritten) == int(platform::kSaveFileBackupHalfWritten));

QString SaveReplacing(const QString& path, const QByteArray& bytes, const std::function<bool()>& noBackup,
                      platform::TIniFile* lang, const std::function<void(int)>& step, const QByteArray& readDigest) {
  // A link is kept: the file it leads to is replaced, in its own folder.
  const QString real = GedRealFile(path);
  const QByteArray target = QFile::encodeName(real);
  struct stat st {};
  if (::stat(target.constData(), &st) != 0) throw EGroupEdit(Error(lang, "GedNoFile", path));
  if (GedReadOnly(real)) throw EGroupEdit(Text(lang, "GedReadOnly", path));
  // The file is read by the save itself, for its backup and for the last look before the rename.
  platform::TSaveOptions options;
  options.BackupName = [&real](int n) { return QFile::encodeName(GedBackupName(real, n)).toStdString(); };
  options.BackupLast = 500;
  options.LastLook = !readDigest.isEmpty();
  options.Step = step;
  platform::TSaveFile file(target.toStdString(), options);
  // The tree's own keyed text of the step that failed, with the reason every save gives.
  const auto fail = [&](const char* key, const platform::TSaveResult& r, const QString& name) {
    errno = platform::TSaveError::Of(r).Errno;
    return EGroupEdit(Error(lang, key, name));
  };
  const auto backupName = [&] { return QFile::decodeName(QByteArray::fromStdString(file.FailedBackupName())); };
  using platform::TSaveStage;
  if (const platform::TSaveResult r = file.Open(); !r.Ok()) {
    if (r.Stage == TSaveStage::Refused) throw EGroupEdit(ReadFailure(lang, TRead::NotRegular, 0, path));
    throw fail(r.Stage == TSaveStage::OpenOld ? "GedOpenFailed" : "GedReadFailed", r, path);
  }
  // Another program wrote the file after the caller read it: its work is not to be undone.
  const QByteArray old = QByteArray::fromStdString(file.Old());
  if (!readDigest.isEmpty() && GedDigest(old) != readDigest) throw EGroupEdit(Text(lang, "GedChanged", path));

  QString backup;
  if (const platform::TSaveResult r = file.MakeBackup(); r.Ok()) {
    backup = QFile::decodeName(QByteArray::fromStdString(file.BackupPath()));
  } else if (r.Stage == TSaveStage::NoBackupName) {
    if (!noBackup || !noBackup()) return {};
    backup = QStringLiteral("");
    if (step) step(kSaveBackupMade);
  } else {
    throw fail(r.Stage == TSaveStage::Write || r.Stage == TSaveStage::Finish ? "GedBackupWriteFailed" : "GedBackupFailed",
               r, backupName());
  }

  // The new content beside the file, then renamed over it; a refusal or a failure before the rename takes
  // the backup away again: this call wrote nothing.
  platform::TSaveResult r = file.Create();
  if (!r.Ok()) throw fail("GedTempFailed", r, path);
  const std::size_t half = std::size_t(bytes.size()) / 2;
  r = file.Write(bytes.constData(), half);
  if (r.Ok() && step) step(kSaveHalfWritten);
  if (r.Ok()) r = file.Write(bytes.constData() + half, std::size_t(bytes.size()) - half);
  if (!r.Ok()) throw fail("GedTempWriteFailed", r, path);
  r = file.Commit();
  switch (r.Stage) {
    case TSaveStage::Done: return backup;
    case TSaveStage::Changed: throw EGroupEdit(Text(lang, "GedChanged", path));
    case TSaveStage::Replace:
    case TSaveStage::FolderSync: throw fail("GedReplaceFailed", r, path);
    default: throw fail("GedTempWriteFailed", r, path);
  }
}
