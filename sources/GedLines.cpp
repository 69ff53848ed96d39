// A GEDCOM file's lines, kept so that they save back byte for byte; see GedLines.h.
#include "sources/GedLines.h"

#include "platform/CodePage.h"
#include "platform/NativeFile.h"
#include "sources/GroupEdit.h"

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
  bool utf8 = false;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    const QByteArray t = Trimmed(raw[i]);
    if (t.startsWith("0 ")) break;
    if (t.startsWith("1 CHAR ") && t.mid(7).trimmed() == "UTF-8") utf8 = true;
  }
  if (utf8) {
    // A writer that cut long values into CONC lines by bytes may have split a two-byte character: its
    // first byte ends the line before, its second begins the CONC value. The byte moves to the CONC line.
    std::vector<QByteArray> mended = raw;
    bool moved = false;
    for (std::size_t i = 1; i < mended.size(); ++i) {
      QByteArray& line = mended[i];
      QByteArray& before = mended[i - 1];
      if (line.size() < 8 || line.mid(2, 5) != "CONC " || before.isEmpty()) continue;
      const auto pc = static_cast<unsigned char>(before.back());
      const auto cc = static_cast<unsigned char>(line[7]);
      if (pc >= 0xC2 && pc <= 0xDF && cc >= 0x80 && cc <= 0xBF) {
        line.insert(7, char(pc));
        before.chop(1);
        moved = true;
      }
    }
    bool valid = true;
    for (const QByteArray& l : mended)
      valid = valid && platform::IsValidUtf8(std::string_view(l.constData(), static_cast<std::size_t>(l.size())));
    if (valid) {
      g.enc_ = Encoding::Utf8;
      g.mended_ = moved;
      for (const QByteArray& l : mended) g.lines_.push_back(FromUtf8(l.constData(), l.size()));
      return g;
    }
  }
  g.enc_ = Encoding::Ansi;
  for (const QByteArray& l : raw) {
    const std::u16string u = platform::Cp1251ToUtf16(std::string_view(l.constData(), std::size_t(l.size())));
    g.lines_.push_back(QString::fromUtf16(u.data(), qsizetype(u.size())));
  }
  return g;
}

void TGedLines::Insert(std::size_t i, const QString& text) {
  lines_.insert(lines_.begin() + std::ptrdiff_t(i), text);
  // A line added after a last line without a break gives that line the usual break.
  if (i == breaks_.size() && i > 0 && breaks_[i - 1] == bNone) breaks_[i - 1] = usual_;
  breaks_.insert(breaks_.begin() + std::ptrdiff_t(i), i == breaks_.size() && i > 0 ? bNone : usual_);
}

void TGedLines::Erase(std::size_t i) {
  // The last line's missing break stays missing.
  if (i + 1 == lines_.size() && i > 0 && breaks_[i] == bNone) breaks_[i - 1] = bNone;
  lines_.erase(lines_.begin() + std::ptrdiff_t(i));
  breaks_.erase(breaks_.begin() + std::ptrdiff_t(i));
}

void TGedLines::Splice(const std::vector<std::pair<std::size_t, std::vector<QString>>>& edits) {
  std::vector<QString> lines;
  std::vector<Break> breaks;
  lines.reserve(lines_.size() + edits.size());
  breaks.reserve(lines_.size() + edits.size());
  std::size_t e = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    while (e < edits.size() && edits[e].first < i) ++e;
    if (e == edits.size() || edits[e].first != i) {
      lines.push_back(std::move(lines_[i]));
      breaks.push_back(breaks_[i]);
      continue;
    }
    const std::vector<QString>& with = edits[e].second;
    if (with.empty()) {
      // A last line without a break leaves the line before it without one.
      if (i + 1 == lines_.size() && breaks_[i] == bNone && !breaks.empty()) breaks.back() = bNone;
      continue;
    }
    for (std::size_t k = 0; k < with.size(); ++k) {
      lines.push_back(with[k]);
      breaks.push_back(k + 1 == with.size() ? breaks_[i] : usual_);
    }
  }
  lines_ = std::move(lines);
  breaks_ = std::move(breaks);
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
        // A lone surrogate cannot be written as UTF-8 (it could only come from an edit).
        for (qsizetype k = 0; k < l.size(); ++k) {
          const QChar c = l[k];
          if (c.isHighSurrogate() && k + 1 < l.size() && l[k + 1].isLowSurrogate()) {
            ++k;
          } else if (c.isSurrogate()) {
            throw EGroupEdit(Text(lang, "GedNoUtf8", l));
          }
        }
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
        for (QChar c : l) {
          bool ok = false;
          const std::uint8_t b = platform::UnitToCp1251(c.unicode(), &ok);
          if (!ok)
            throw EGroupEdit(Text(lang, "GedNoCp1251", l));
          out.append(char(b));
        }
        out.append(br);
        break;
      }
    }
  }
  out.append(tail_);
  return out;
}

QString GedTempNamePattern(const QString& fileName) {
  return QStringLiteral(".") + fileName + QStringLiteral(".trevolan-save-XXXXXX");
}

QString GedBackupName(const QString& path, int n) {
  const QFileInfo fi(path);
  const QString suffix = fi.suffix();
  const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
  return stem + QStringLiteral(".ged.~") + QString::number(n);
}

namespace {

// Writes all bytes to fd; false with errno on failure.
bool WriteAll(int fd, const char* data, qsizetype n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, std::size_t(n));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= w;
  }
  return true;
}

void SyncFolder(const QString& path) {
  const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The temporary file's name beside the file.
QString TempPattern(const QFileInfo& file) { return file.absolutePath() + u'/' + GedTempNamePattern(file.fileName()); }

// Whether `name` has the shape of our temporary names for the file `fileName`.
bool IsTempName(const QString& name, const QString& fileName) {
  const QString stem = GedTempNamePattern(fileName).chopped(6);
  if (name.size() != stem.size() + 6 || !name.startsWith(stem)) return false;
  for (qsizetype i = stem.size(); i < name.size(); ++i) {
    const QChar c = name[i];
    if (!(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
  }
  return true;
}

// The temporary file of the write under way, for the handler of SIGINT and SIGTERM: set before the file
// exists, cleared once it is renamed or removed. One write at a time per process (gWriteLock).
std::mutex gWriteLock;
char gTempPath[PATH_MAX + 1];
volatile sig_atomic_t gTempSet = 0;
struct sigaction gOldInt {}, gOldTerm {};

extern "C" void RemoveTempOnSignal(int sig) {
  if (gTempSet) ::unlink(gTempPath);
  gTempSet = 0;
  // The signal then acts as it would have without us: the old disposition again, the signal again
  // (blocked while this handler runs, it arrives when it returns).
  ::sigaction(sig, sig == SIGINT ? &gOldInt : &gOldTerm, nullptr);
  ::raise(sig);
}

// Removes the temporary file when the write fails or is interrupted, and keeps the handlers of SIGINT and
// SIGTERM for as long as the file may exist. A signal that is ignored stays ignored.
class TTempFile {
 public:
  explicit TTempFile(const QByteArray& pattern) : lock_(gWriteLock) {
    struct sigaction a {};
    a.sa_handler = RemoveTempOnSignal;
    a.sa_flags = SA_RESTART;
    sigemptyset(&a.sa_mask);
    sigaddset(&a.sa_mask, SIGINT);
    sigaddset(&a.sa_mask, SIGTERM);
    for (auto [sig, old] : {std::pair{SIGINT, &gOldInt}, std::pair{SIGTERM, &gOldTerm}}) {
      struct sigaction was {};
      ::sigaction(sig, nullptr, &was);
      if (was.sa_handler == SIG_IGN && !(was.sa_flags & SA_SIGINFO)) continue;
      *old = was;
      ::sigaction(sig, &a, nullptr);
      (sig == SIGINT ? int_ : term_) = true;
    }
    if (pattern.size() >= qsizetype(sizeof gTempPath)) {
      errno = ENAMETOOLONG;
      return;
    }
    std::memcpy(gTempPath, pattern.constData(), std::size_t(pattern.size()) + 1);
    fd_ = ::mkostemp(gTempPath, O_CLOEXEC);
    if (fd_ < 0) return;
    gTempSet = 1;
    path_ = QByteArray(gTempPath);
    // Held while the file exists: a later run removes only a temporary file nobody holds.
    ::flock(fd_, LOCK_EX | LOCK_NB);
  }
  ~TTempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.isEmpty() && !renamed_) ::unlink(path_.constData());
    gTempSet = 0;
    if (int_) ::sigaction(SIGINT, &gOldInt, nullptr);
    if (term_) ::sigaction(SIGTERM, &gOldTerm, nullptr);
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  int Fd() const { return fd_; }
  const QByteArray& Path() const { return path_; }
  // Closes the file; false with errno when the close fails.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  // Renames the file over target; false with errno on failure (the file is then removed).
  bool RenameOver(const QByteArray& target) {
    if (::rename(path_.constData(), target.constData()) != 0) return false;
    gTempSet = 0;
    renamed_ = true;
    return true;
  }

 private:
  std::lock_guard<std::mutex> lock_;
  int fd_ = -1;
  QByteArray path_;
  bool renamed_ = false;
  bool int_ = false, term_ = false;
};

}  // namespace

namespace {

// Whether a file with one of our temporary names is a copy of ours: empty (made, nothing written yet:
// nothing to lose), beginning with the partial copy's mark, or whole with the mark of a whole copy.
bool CarriesOurMark(int fd, const struct stat& st) {
  if (st.st_size == 0) return true;
  if (st.st_mtim.tv_nsec == kCompleteCopyNanoseconds) return true;
  char head[kPartialCopyMarkSize];
  return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && std::memcmp(head, kPartialCopyMark, sizeof head) == 0;
}

// Writes all bytes at offset; false with errno on failure.
bool WriteAllAt(int fd, const char* data, qsizetype n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, std::size_t(n), at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= w;
    at += w;
  }
  return true;
}

// The file's bytes now, or a null array when it cannot be read.
QByteArray ReadNow(const QString& path) {
  QByteArray b;
  int err = 0;
  return ReadRegular(path, b, err) == TRead::Ok ? b : QByteArray();
}

}  // namespace

QString GedRealFile(const QString& path) {
  const QString real = QFileInfo(path).canonicalFilePath();
  return real.isEmpty() ? path : real;
}

bool GedReadOnly(const QString& path) {
  return platform::FileSystem::Native().IsReadOnlyFile(QFile::encodeName(GedRealFile(path)).toStdString());
}

int ClearStaleTemporaries(const QString& path) {
  const QFileInfo file(GedRealFile(path));
  const QDir dir = file.absoluteDir();
  int removed = 0;
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
    if (!IsTempName(name, file.fileName())) continue;
    const QByteArray p = QFile::encodeName(dir.filePath(name));
    const int fd = ::open(p.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Only a regular file of this user that no running write holds and that carries our mark.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        CarriesOurMark(fd, st) && ::unlink(p.constData()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

QString SaveReplacing(const QString& path, const QByteArray& bytes, const std::function<bool()>& noBackup,
                      platform::TIniFile* lang, const std::function<void(int)>& step, const QByteArray& readDigest) {
  // A link is kept: the file it leads to is replaced, in its own folder.
  const QString real = GedRealFile(path);
  const QByteArray target = QFile::encodeName(real);
  struct stat st {};
  if (::stat(target.constData(), &st) != 0) throw EGroupEdit(Error(lang, "GedNoFile", path));
  if (GedReadOnly(real)) throw EGroupEdit(Text(lang, "GedReadOnly", path));
  ClearStaleTemporaries(real);
  QByteArray old;
  int readErr = 0;
  if (const TRead r = ReadRegular(real, old, readErr); r != TRead::Ok) throw EGroupEdit(ReadFailure(lang, r, readErr, path));
  // Another program wrote the file after the caller read it: its work is not to be undone.
  if (!readDigest.isEmpty() && GedDigest(old) != readDigest) throw EGroupEdit(Text(lang, "GedChanged", path));
  const mode_t mode = st.st_mode & 07777;

  // The backup: the first name that does not exist, taken by exclusive creation.
  QString backup;
  for (int n = 1; n <= 500 && backup.isNull(); ++n) {
    const QString name = GedBackupName(real, n);
    const QByteArray b = QFile::encodeName(name);
    const int fd = ::open(b.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode | S_IRUSR | S_IWUSR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw EGroupEdit(Error(lang, "GedBackupFailed", name));
    }
    const bool ok = WriteAll(fd, old.constData(), old.size()) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) {
      ::unlink(b.constData());
      errno = err;
      throw EGroupEdit(Error(lang, "GedBackupWriteFailed", name));
    }
    backup = name;
  }
  if (backup.isNull()) {
    if (!noBackup || !noBackup()) return {};
    backup = QStringLiteral("");
  }
  if (step) step(kSaveBackupMade);

  // The new content beside the file, then renamed over it; the temporary file never outlives a
  // failure, an exception or SIGINT/SIGTERM.
  // A refusal after the backup was made takes the backup away again: this call wrote nothing.
  struct BackupGuard {
    QString name;
    bool keep = false;
    ~BackupGuard() {
      if (!keep && !name.isEmpty()) QFile::remove(name);
    }
  } backupGuard{backup};
  TTempFile temp(QFile::encodeName(TempPattern(QFileInfo(real))));
  if (temp.Fd() < 0) throw EGroupEdit(Error(lang, "GedTempFailed", path));
  // The copy is marked as ours from its first bytes on: the mark first, then the copy's bytes after it;
  // the copy's own first bytes replace the mark last, and the mark of a whole copy follows at once.
  const qsizetype markSize = qsizetype(kPartialCopyMarkSize);
  const qsizetype head = std::min(markSize, bytes.size());
  bool ok = WriteAll(temp.Fd(), kPartialCopyMark, markSize);
  if (ok && step) step(kSaveTempMade);
  const qsizetype rest = bytes.size() - head, half = rest / 2;
  ok = ok && ::fchmod(temp.Fd(), mode) == 0 && WriteAllAt(temp.Fd(), bytes.constData() + head, half, off_t(head));
  if (ok && step) step(kSaveHalfWritten);
  ok = ok && WriteAllAt(temp.Fd(), bytes.constData() + head + half, rest - half, off_t(head + half));
  if (!ok) throw EGroupEdit(Error(lang, "GedTempWriteFailed", path));
  if (step) step(kSaveTempWritten);
  // The last look: the file must still hold what was read (and backed up) when it is replaced.
  if (!readDigest.isEmpty() && ReadNow(real) != old) throw EGroupEdit(Text(lang, "GedChanged", path));
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec, kCompleteCopyNanoseconds}};
  ok = WriteAllAt(temp.Fd(), bytes.constData(), head, 0) && (bytes.size() >= markSize || ::ftruncate(temp.Fd(), off_t(bytes.size())) == 0) &&
       ::futimens(temp.Fd(), times) == 0 && ::fsync(temp.Fd()) == 0;
  int err = errno;
  if (!temp.Close() && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    errno = err;
    throw EGroupEdit(Error(lang, "GedTempWriteFailed", path));
  }
  if (!temp.RenameOver(target)) throw EGroupEdit(Error(lang, "GedReplaceFailed", path));
  backupGuard.keep = true;
  SyncFolder(real);
  if (step) step(kSaveReplaced);
  return backup;
}
