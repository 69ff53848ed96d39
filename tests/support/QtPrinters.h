// Readable Qt strings in the failure messages of every test: GoogleTest would print a QString, a
// QByteArray or a QStringList as a dump of bytes or of QChar objects. Each prints as quoted text instead,
// in UTF-8, with what a terminal would hide or garble escaped: control characters, a lone surrogate of a
// QString (\uD800), a byte of a QByteArray that is no UTF-8 (\xFF). Every test target includes this
// header first (trevolan_add_gtest); one without Qt gets nothing from it.
#pragma once

#if __has_include(<QString>)

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdio>
#include <ostream>

namespace trevolan_test_print {

// A UTF-16 unit as \uXXXX, a byte as \xXX.
inline void Escaped(std::ostream& os, unsigned code, bool unit) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, unit ? "\\u%04X" : "\\x%02X", code);
  os << buffer;
}

inline void Quoted(QStringView s, std::ostream& os) {
  os << '"';
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
      os << s.mid(i, 2).toUtf8().toStdString();
      ++i;
    } else if (QChar::isSurrogate(c) || c < 0x20 || c == 0x7F) {
      if (c == '\n') os << "\\n";
      else if (c == '\r') os << "\\r";
      else if (c == '\t') os << "\\t";
      else Escaped(os, c, true);
    } else if (c == '"' || c == '\\') {
      os << '\\' << char(c);
    } else {
      os << QString(QChar(c)).toUtf8().toStdString();
    }
  }
  os << '"';
}

}  // namespace trevolan_test_print

inline void PrintTo(QStringView s, std::ostream* os) { trevolan_test_print::Quoted(s, *os); }
inline void PrintTo(const QString& s, std::ostream* os) { trevolan_test_print::Quoted(s, *os); }
inline void PrintTo(QChar c, std::ostream* os) { trevolan_test_print::Quoted(QStringView(&c, 1), *os); }
inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '{';
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (i > 0) *os << ", ";
    trevolan_test_print::Quoted(list[i], *os);
  }
  *os << '}';
}
// Bytes that are UTF-8 print as text; a byte that is not prints as \xNN.
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << "b\"";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  for (qsizetype i = 0; i < n;) {
    const unsigned char b = p[i];
    qsizetype len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    bool utf8 = len > 0 && i + len <= n && !(len == 2 && b < 0xC2);
    for (qsizetype k = 1; utf8 && k < len; ++k) utf8 = (p[i + k] & 0xC0) == 0x80;
    if (utf8 && len > 1 && !QString::fromUtf8(bytes.constData() + i, len).contains(QChar::ReplacementCharacter)) {
      os->write(bytes.constData() + i, len);
      i += len;
      continue;
    }
    if (b == '"' || b == '\\') *os << '\\' << char(b);
    else if (b == '\n') *os << "\\n";
    else if (b == '\r') *os << "\\r";
    else if (b == '\t') *os << "\\t";
    else if (b >= 0x20 && b < 0x7F) *os << char(b);
    else trevolan_test_print::Escaped(*os, b, false);
    ++i;
  }
  *os << '"';
}

#endif
