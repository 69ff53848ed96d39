/*
 * Loads an ini file into an in-memory list of sections and entries, and writes the whole list back
 * after each change. The constructor reads the bytes, Decode picks the encoding, and Parse fills
 * sections_, keeping the lines before the first header in prefix_. Reads search section and key
 * names without regard to case. Writes change the list and set dirty_, then call Flush unless
 * batch_ is open. Flush serialises everything with CRLF endings and stores WriteWholeFile's error
 * text in lastError_.
 */
#include "platform/qt/IniFile.h"

#include <QFile>
#include <QFileInfo>

#include "platform/CodePage.h"
#include "platform/qt/TargetFile.h"

namespace platform {

namespace {
// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(const QByteArray& b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.constData());
  const qsizetype n = b.size();
  for (qsizetype i = 0; i < n;) {
    const unsigned c = p[i];
    int len;
    unsigned cp;
    if (c < 0x80) { ++i; continue; }
    // Lead bytes 0xC0 and 0xC1 are refused because they could only start overlong two-byte forms,
    // and 0xF5 and above would pass U+10FFFF; a bare continuation byte 0x80–0xBF also lands in the
    // final else. For example, C3 A9 gives cp = (0x03 << 6) | 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut short by the end of the data makes the whole input invalid.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong three- and four-byte forms and surrogate halves are caught here after decoding; for
    // example, E0 80 80 decodes to 0, which is below 0x800.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

// The tests run in a fixed order: UTF-16 LE mark, UTF-8 mark, valid UTF-8, and finally
// Windows-1251. Plain ASCII and empty input pass ValidUtf8, so they are reported as Utf8.
QString TIniFile::Decode(const QByteArray& bytes, Encoding* encoding) {
  Encoding e;
  QString text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    e = Encoding::Utf16Le;
    // Each pair is read low byte first; an odd trailing byte is dropped by the integer division,
    // so 7 bytes give (7 - 2) / 2 = 2 characters.
    const qsizetype n = (bytes.size() - 2) / 2;
    text.resize(n);
    for (qsizetype i = 0; i < n; ++i)
      text[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                            (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8)));
  } else if (bytes.startsWith("\xEF\xBB\xBF")) {
    e = Encoding::Utf8Bom;
    text = QString::fromUtf8(bytes.mid(3));
  } else if (ValidUtf8(bytes)) {
    e = Encoding::Utf8;
    text = QString::fromUtf8(bytes);
  } else {
    e = Encoding::Cp1251;
    const std::u16string u = Cp1251ToUtf16(std::string_view(bytes.constData(), bytes.size()));
    text = QString::fromStdU16String(u);
  }
  // The encoding pointer is optional; a null pointer only skips reporting it.
  if (encoding) *encoding = e;
  return text;
}

QByteArray TIniFile::Encode(const QString& text, Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf16Le: {
      // Each UTF-16 code unit is written low byte first after the mark, which mirrors Decode's
      // pairing.
      QByteArray out("\xFF\xFE", 2);
      out.reserve(2 + text.size() * 2);
      for (QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
      }
      return out;
    }
    case Encoding::Utf8Bom:
      return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case Encoding::Cp1251: {
      const std::string s = Utf16ToCp1251(text.toStdU16String());
      return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
    }
    // Utf8, and any value outside the enum, falls through to UTF-8 without a mark.
    case Encoding::Utf8:
      break;
  }
  return text.toUtf8();
}

// When the path is not a regular file, or cannot be opened, nothing is parsed and encoding_ keeps
// its default Utf8, so the first write creates a UTF-8 file.
TIniFile::TIniFile(const QString& fileName) : fileName_(fileName) {
  // Only a regular file is read: opening a FIFO would wait for a writer, a device might never end.
  if (!QFileInfo(fileName_).isFile()) return;
  QFile f(fileName_);
  if (f.open(QIODevice::ReadOnly)) Parse(Decode(f.readAll(), &encoding_));
}

bool TIniFile::Exists() const { return QFileInfo::exists(fileName_); }

void TIniFile::Parse(const QString& text) {
  // Splitting on '\n' and then chopping one trailing '\r' accepts both LF and CRLF line endings.
  const QStringList lines = text.split(QLatin1Char('\n'));
  Section* cur = nullptr;
  for (QString line : lines) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
      const QString name = t.mid(1, t.size() - 2).trimmed();
      // A header whose name matches an earlier section in any case reopens that section, so the
      // entries of both merge under the first spelling.
      cur = FindSection(name);
      if (!cur) {
        sections_.push_back(Section{name, {}});
        cur = &sections_.back();
      }
      continue;
    }
    // Before the first header, non-blank lines are kept untrimmed for Flush and blank lines are
    // dropped.
    if (!cur) {
      if (!t.isEmpty()) prefix_ << line;
      continue;
    }
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    // Inside a section, lines with no '=' or with '=' first are skipped, so Flush does not write
    // them back.
    if (t.isEmpty() || eq <= 0) continue;
    // Only the first '=' splits, so "  Name = a=b " gives the key "Name" and the value "a=b".
    const QString key = t.left(eq).trimmed();
    QString value = t.mid(eq + 1).trimmed();
    bool found = false;
    for (const Entry& e : cur->entries)
      if (e.key.compare(key, Qt::CaseInsensitive) == 0) found = true;  // the first one wins
    if (!found) cur->entries.push_back(Entry{key, value});
  }
}

const TIniFile::Section* TIniFile::FindSection(const QString& name) const {
  for (const Section& s : sections_)
    if (s.name.compare(name, Qt::CaseInsensitive) == 0) return &s;
  return nullptr;
}

// Reuses the const search and strips const from the result, which points into the non-const
// sections_.
TIniFile::Section* TIniFile::FindSection(const QString& name) {
  return const_cast<Section*>(static_cast<const TIniFile*>(this)->FindSection(name));
}

const TIniFile::Entry* TIniFile::FindEntry(const QString& section, const QString& key) const {
  const Section* s = FindSection(section);
  if (!s) return nullptr;
  for (const Entry& e : s->entries)
    if (e.key.compare(key, Qt::CaseInsensitive) == 0) return &e;
  return nullptr;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  // The key is trimmed to match the trimmed keys that Parse stores; the section name is passed as
  // given.
  const Entry* e = FindEntry(section, key.trimmed());
  if (!e) return def;
  QString v = e->value;
  // A value in matching quotes is read without them.
  if (v.size() >= 2 && ((v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) ||
                        (v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))))
    v = v.mid(1, v.size() - 2);
  return v;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
  // A missing key yields an empty QString, so it gives def just as an empty value does.
  QString s = ReadString(section, key, QString()).trimmed();
  if (s.isEmpty()) return def;
  bool ok = false;
  int v;
  // Both "$1F" and "0x1f" give 31, while "12abc" fails toInt and gives def.
  if (s.startsWith(QLatin1Char('$')))
    v = s.mid(1).toInt(&ok, 16);
  else if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
    v = s.mid(2).toInt(&ok, 16);
  else
    v = s.toInt(&ok, 10);
  return ok ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  // Any non-zero integer is true; text such as "true" is not a number, so it gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
  // Unlike ReadString, the key is not trimmed here.
  return FindEntry(section, key) != nullptr;
}

bool TIniFile::SectionExists(const QString& section) const { return FindSection(section) != nullptr; }

QStringList TIniFile::ReadSection(const QString& section) const {
  QStringList out;
  if (const Section* s = FindSection(section))
    for (const Entry& e : s->entries) out << e.key;
  return out;
}

bool TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  Section* s = FindSection(section);
  // A new section is appended at the end under the name exactly as passed.
  if (!s) {
    sections_.push_back(Section{section, {}});
    s = &sections_.back();
  }
  const QString k = key.trimmed();
  // Line breaks would split the entry; values are single lines.
  QString v = value;
  // For example, "a\r\nb" becomes "a  b". The value is not trimmed here, but Parse trims it when
  // the file is read again.
  v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  bool found = false;
  // An existing key keeps its stored spelling and position; only its value is replaced.
  for (Entry& e : s->entries)
    if (e.key.compare(k, Qt::CaseInsensitive) == 0) {
      e.value = v;
      found = true;
      break;
    }
  if (!found) s->entries.push_back(Entry{k, v});
  dirty_ = true;
  // Inside a batch the change stays in memory and reports success; EndUpdate writes it later.
  return batch_ > 0 ? true : Flush();
}

bool TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
  return WriteString(section, key, QString::number(value));
}

bool TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
  return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::EraseKey(const QString& section, const QString& key) {
  Section* s = FindSection(section);
  // A missing section or key counts as success and changes nothing; the key is not trimmed.
  if (!s) return true;
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
    if (it->key.compare(key, Qt::CaseInsensitive) == 0) {
      s->entries.erase(it);
      dirty_ = true;
      return batch_ > 0 ? true : Flush();
    }
  return true;
}

bool TIniFile::EndUpdate() {
  // Extra EndUpdate calls never push batch_ below 0. Only the close of the outermost batch writes,
  // and only when something changed.
  if (batch_ > 0) --batch_;
  return batch_ == 0 && dirty_ ? Flush() : true;
}

bool TIniFile::Flush() {
  // The output holds the prefix lines, then each section header followed by its key=value lines,
  // all ending in CRLF.
  QString text;
  for (const QString& l : prefix_) text += l + QLatin1String("\r\n");
  for (const Section& s : sections_) {
    text += QLatin1Char('[') + s.name + QLatin1String("]\r\n");
    for (const Entry& e : s.entries) text += e.key + QLatin1Char('=') + e.value + QLatin1String("\r\n");
  }
  // Windows-1251 holds only some of the characters a value may carry (a folder "Müller Zoë", a name in
  // another script); rather than lose them to "?", such a file is written in UTF-8 from now on, which the
  // reader tells from Windows-1251 by its bytes.
  if (encoding_ == Encoding::Cp1251 && !FitsCp1251(text.toStdU16String())) encoding_ = Encoding::Utf8;
  // Whole or not at all, like every save of the program.
  lastError_ = WriteWholeFile(fileName_, Encode(text, encoding_));
  // After a failed write dirty_ stays set, so a later EndUpdate tries again with the values still
  // in memory.
  if (!lastError_.isEmpty()) return false;
  dirty_ = false;
  return true;
}

}  // namespace platform
