// Small stateless helpers; see UnitFunc.h for the contracts.
#include "app/core/UnitFunc.h"

#include <QColor>
#include <QFont>
#include <QRandomGenerator>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Parses an optionally signed decimal integer filling the whole text; false on anything else or overflow.
bool ParseInt64(QStringView s, std::int64_t& out) {
  // An empty text and a lone sign both fail. Only ASCII digits are accepted.
  qsizetype i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    neg = s[i] == u'-';
    ++i;
  }
  if (i >= s.size()) return false;
  std::uint64_t v = 0;
  // A negative number may reach max + 1, so the int64 minimum parses; a positive one stops at max.
  const std::uint64_t limit = neg ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                  : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    if (c < u'0' || c > u'9') return false;
    const std::uint64_t digit = c - u'0';
    // The check runs before the multiplication, so v never overflows. With limit = max,
    // "9223372036854775807" passes and "...808" fails at its last digit.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  // Negating in unsigned arithmetic and then converting gives the negative value, including the
  // minimum, whose magnitude has no positive int64.
  out = neg ? std::int64_t(0 - v) : std::int64_t(v);
  return true;
}

bool ParseInt(QStringView s, int& out) {
  std::int64_t v = 0;
  if (!ParseInt64(s, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return false;
  out = int(v);
  return true;
}

// The serial day count has this date as day 0; DateToSerial subtracts it from the Julian day.
const qint64 kSerialBaseJd = QDate(1899, 12, 30).toJulianDay();

// TColor keeps red in the low byte, then green, then blue.
QColor ToQColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

// ---------------------------------------------------------------- text and fields

QString TrimCtl(const QString& s) {
  qsizetype b = 0;
  qsizetype e = s.size();
  while (b < e && s[b].unicode() <= u' ') ++b;
  while (e > b && s[e - 1].unicode() <= u' ') --e;
  if (b == 0 && e == s.size()) return s;
  return s.mid(b, e - b);
}

QString SplitPart(int n, const QString& text, const TCharSet& delims) {
  if (text.isEmpty()) return QString();
  QString t = text;
  // Only blanks are squeezed, and only when a blank is among the delimiters. SplitPart(2, " a  b
  // c", {' '}) works on "a b c" and gives "b". Other delimiters side by side still give empty
  // fields: field 2 of "a,,b" is empty.
  if (delims.Has(u' ')) {
    t = TrimCtl(text);
    // Runs of blanks count as one; the text is rebuilt only when it has such a run.
    if (t.contains(u"  ")) {
      QString squeezed;
      squeezed.reserve(t.size());
      bool prevBlank = false;
      for (QChar c : std::as_const(t)) {
        if (c == u' ') {
          if (prevBlank) continue;
          prevBlank = true;
        } else {
          prevBlank = false;
        }
        squeezed.append(c);
      }
      t = squeezed;
    }
  }
  // Walk the fields; remember the last for n <= 0. A field that is the whole text shares its buffer.
  const auto piece = [&t](qsizetype from, qsizetype to) {
    return from == 0 && to == t.size() ? t : t.mid(from, to - from);
  };
  int field = 1;
  qsizetype start = 0;
  const qsizetype size = t.size();
  const QChar* data = t.constData();
  // The end of the text counts as a delimiter, so the last field is handled in the same branch. n
  // <= 0 gives the last field; n past the count gives an empty text.
  for (qsizetype i = 0; i <= size; ++i) {
    if (i == size || delims.Has(data[i])) {
      if (n > 0 && field == n) return piece(start, i);
      if (i == size) return n <= 0 ? piece(start, size) : QString();
      ++field;
      start = i + 1;
    }
  }
  return QString();
}

int PartCount(const QString& text, const TCharSet& delims) {
  if (text.isEmpty()) return 0;
  int n = 1;
  // Every delimiter is counted, with no trimming or squeezing of blanks, so "a  b" with a blank
  // delimiter counts 3.
  for (QChar c : text)
    if (delims.Has(c)) ++n;
  return n;
}

QString PadLeftTo(const QString& text, int width, QChar fill) {
  if (width <= 0) return QString();
  // The text is padded on the left and then cut on the right. ("7", 3, '0') gives "007", and
  // ("12345", 3) gives "123".
  QString r = text.size() < width ? QString(width - text.size(), fill) + text : text;
  return r.left(width);
}

QString ZeroPadInt(std::int64_t value, int width) {
  const QString s = QString::number(value);
  return s.size() < width ? QString(width - s.size(), u'0') + s : s;
}

int CountCharNoCase(const QString& text, QChar c) {
  const QChar lc = c.toLower();
  int n = 0;
  for (QChar t : text)
    if (t.toLower() == lc) ++n;
  return n;
}

int TextScript(const QString& text) {
  int r = 0;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    // The function returns 2 as soon as one character is at or above U+0410. Otherwise it returns
    // 1 if any character lies above '?' and is not '~', and 0 when every character is at or below
    // '?' or is '~'.
    if (u >= 0x0410) return 2;
    if (u > u'?' && u != u'~') r = 1;
  }
  return r;
}

QString CapitalizeWords(const QString& text, bool eachWord) {
  QString r = text;
  if (!eachWord) {
    for (qsizetype i = 0; i < r.size(); ++i) r[i] = i == 0 ? r[i].toUpper() : r[i].toLower();
    return r;
  }
  // A character after any of these starts a word, while an apostrophe does not. "JOHN
  // o'neil-smith" becomes "John O'neil-Smith".
  const TCharSet delims{u' ', u'(', u')', u',', u'-', u'/'};
  bool wordStart = true;
  for (qsizetype i = 0; i < r.size(); ++i) {
    if (delims.Has(r[i])) {
      wordStart = true;
      continue;
    }
    r[i] = wordStart ? r[i].toUpper() : r[i].toLower();
    wordStart = false;
  }
  return r;
}

namespace {

// Wraps text at width: a line is broken after the last blank, "-" or tab that keeps it within width;
// a piece without such a character stays whole. Existing line breaks end a line.
QStringList WrapAt(const QString& text, int width) {
  QStringList out;
  auto isBreak = [](QChar c) { return c == u' ' || c == u'-' || c == u'\t'; };
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i <= n) {
    // One source line.
    qsizetype e = i;
    while (e < n && text[e] != u'\r' && text[e] != u'\n') ++e;
    qsizetype s = i;
    // The break character stays at the end of the broken line; FitTextLines trims it. With width
    // 5, "aaa bbb ccc" splits after the blanks at 3 and 7 into "aaa ", "bbb " and "ccc".
    while (e - s > width) {
      qsizetype cut = -1;
      for (qsizetype k = s + width - 1; k > s; --k) {
        if (isBreak(text[k])) {
          cut = k + 1;
          break;
        }
      }
      if (cut < 0) {  // no break within width: break at the first break character after it
        for (qsizetype k = s + width; k < e; ++k) {
          if (isBreak(text[k])) {
            cut = k + 1;
            break;
          }
        }
      }
      // If no break is found, or the only one ends the line, the rest of the line stays whole and
      // may be longer than width.
      if (cut < 0 || cut >= e) break;
      out << text.mid(s, cut - s);
      s = cut;
    }
    out << text.mid(s, e - s);
    // An empty text yields one empty line, and a text ending in a line break yields a trailing
    // empty line.
    if (e >= n) break;
    // CR LF counts as one line break.
    if (text[e] == u'\r' && e + 1 < n && text[e + 1] == u'\n') ++e;
    i = e + 1;
  }
  return out;
}

}  // namespace

int FitTextLines(const QString& text, QStringList* lines, int startWidth, int maxLines) {
  if (maxLines < 1) maxLines = 1;
  int width = startWidth < 1 ? 1 : startWidth;
  QStringList wrapped;
  for (;;) {
    // The width grows by one until the lines fit. For "aaa bbb ccc" with maxLines 2 and startWidth
    // 5: width 5 and width 6 each give 3 lines, while width 7 gives "aaa " and "bbb ccc", so 7 is
    // returned.
    wrapped = WrapAt(text, width);
    // A width at or beyond the text's length cannot wrap any further.
    if (wrapped.size() <= maxLines || width >= text.size()) break;
    ++width;
  }
  if (lines) {
    lines->clear();
    for (const QString& l : wrapped) lines->append(TrimCtl(l));
  }
  return width;
}

int SimilarityPercent(const QString& a, const QString& b) {
  const qsizetype n = std::max(a.size(), b.size());
  if (n == 0) return 0;
  qsizetype count = 0;
  for (qsizetype p = 0; p < n; ++p) {
    if (p < a.size() && p < b.size() && a[p] == b[p]) ++count;
    // The scan stops early when none of the first 3 positions match or only one of the first 5
    // does, so the rest of the text is not counted. "ABCDEF" against "XBYZWF" stops after 5
    // positions with 1 match and gives 1*100/6 = 16.
    if (p + 1 == 3 && count == 0) break;
    if (p + 1 == 5 && count == 1) break;
  }
  return int(count * 100 / n);
}

// ---------------------------------------------------------------- dates

TDateTime DateToSerial(const QDate& d) {
  if (!d.isValid()) return kUnknownDate;
  return TDateTime(d.toJulianDay() - kSerialBaseJd);
}

TDateTime DayOfYmd(int y, int m, int d) {
  if (y < 1 || m < 1 || m > 12 || d < 1) return kUnknownDate;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return kUnknownDate;
  // Days from 1 March of year 0, then shifted to the day count's origin, 30 December 1899.
  const int yy = m <= 2 ? y - 1 : y;
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days1970 = (long long)era * 146097 + doe - 719468;
  // Trace 1 January 1970: yy=1969, era=4, yoe=369, doy=306, doe=135080, days1970=0, so the result
  // is 25569. The same steps give 0 for 30 December 1899.
  return TDateTime(days1970 + 25569);
}

QDate SerialToDate(TDateTime dt) {
  // Non-finite values, the unknown marker and serials beyond ±1e7 days give an invalid date. The
  // time of day is dropped by truncation.
  if (!std::isfinite(dt) || dt == kUnknownDate || std::fabs(dt) > 1.0e7) return QDate();
  return QDate::fromJulianDay(kSerialBaseJd + qint64(std::trunc(dt)));
}

QString DateKey(const QDate& d) {
  if (!d.isValid()) return QString();
  // The key is "YYYYMMDD", and 5 March 1900 gives "19000305", so keys sort in date order as text.
  return ZeroPadInt(d.year(), 4) + ZeroPadInt(d.month(), 2) + ZeroPadInt(d.day(), 2);
}

namespace {

QDate ValidDate(int y, int m, int d) {
  // The year is limited to 1..9999. QDate itself makes a month or day that does not exist invalid.
  if (y < 1 || y > 9999) return QDate();
  QDate r(y, m, d);
  return r;
}

// Splits a day count into its date and its time of day in whole seconds (milliseconds rounded).
bool SplitDateTime(TDateTime dt, QDate& date, int& hh, int& mm, int& ss) {
  date = SerialToDate(dt);
  if (!date.isValid()) return false;
  const double frac = std::fabs(dt - std::trunc(dt));
  long long ms = std::llround(frac * 86400000.0);
  // Rounding may reach a full day; the cap keeps it at 23:59:59 instead of spilling into the next
  // date.
  if (ms >= 86400000) ms = 86399999;
  const long long secs = ms / 1000;
  hh = int(secs / 3600);
  mm = int(secs / 60 % 60);
  ss = int(secs % 60);
  return true;
}

}  // namespace

TDateTime DmyToDate(const QString& text) {
  if (text.isEmpty()) return kUnknownDate;
  int d = 0, m = 0, y = 0;
  // The positions are fixed, "DD.MM.YYYY": day 0-1, month 3-4, year from 6. The separators are not
  // checked. A text of 7 to 9 characters gives a shorter year.
  if (text.size() < 7 || !ParseInt(QStringView(text).mid(0, 2), d) ||
      !ParseInt(QStringView(text).mid(3, 2), m) || !ParseInt(QStringView(text).mid(6, 4), y))
    return kUnknownDate;
  const QDate date = ValidDate(y, m, d);
  return date.isValid() ? DateToSerial(date) : kUnknownDate;
}

QString DateTimeToDmy(TDateTime dt) {
  // Serial 0 is taken as "no date", and the time is written only when it is not midnight.
  if (dt == 0) return QString();
  QDate date;
  int hh = 0, mm = 0, ss = 0;
  if (!SplitDateTime(dt, date, hh, mm, ss)) return QString();
  QString r = ZeroPadInt(date.day(), 2) + u'.' + ZeroPadInt(date.month(), 2) + u'.' + ZeroPadInt(date.year(), 4);
  if (hh || mm || ss) r += u' ' + ZeroPadInt(hh, 2) + u':' + ZeroPadInt(mm, 2) + u':' + ZeroPadInt(ss, 2);
  return r;
}

QString DateTimeToSortKey(bool withTime, TDateTime dt) {
  if (dt == 0) return QString();
  QDate date;
  int hh = 0, mm = 0, ss = 0;
  if (!SplitDateTime(dt, date, hh, mm, ss)) return QString();
  QString r = DateKey(date);
  if (withTime) r += ZeroPadInt(hh, 2) + ZeroPadInt(mm, 2) + ZeroPadInt(ss, 2);
  return r;
}

TDateTime SortKeyToDate(const QString& key, bool strict) {
  const TDateTime first = DateToSerial(QDate(1, 1, 1));
  // Too short or unparsable keys give 1 January of year 1, and a key starting above '3' gives 1
  // January 3200.
  if (key.size() < 8) return first;
  if (key[0] > u'3') return DateToSerial(QDate(3200, 1, 1));
  int y = 0, m = 0, d = 0;
  if (!ParseInt(QStringView(key).mid(0, 4), y) || !ParseInt(QStringView(key).mid(4, 2), m) ||
      !ParseInt(QStringView(key).mid(6, 2), d))
    return first;
  // Non-strict mode clamps the fields: "19001399" becomes 31 December 1900. Day 29 to 31 in a
  // shorter month is not clamped, so "19000230" still falls back to year 1.
  if (!strict) {
    if (m > 12) m = 12;
    if (m == 0) m = 1;
    if (d >= 32) d = m == 12 ? 31 : 28;
    if (d == 0) d = 1;
  }
  const QDate date = ValidDate(y, m, d);
  return date.isValid() ? DateToSerial(date) : first;
}

bool ImpossibleDay(const QString& key) {
  if (key.size() != 8) return false;
  int v[8];
  for (int i = 0; i < 8; ++i) {
    const char16_t c = key[i].unicode();
    if (c < u'0' || c > u'9') return false;
    v[i] = c - u'0';
  }
  const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], m = v[4] * 10 + v[5], d = v[6] * 10 + v[7];
  // The result is true only for 8 digits whose fields are in plain range yet name no day, such as
  // "19000229" (1900 is not a leap year) or "19000431".
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  return !QDate(y, m, d).isValid();
}

QString SortKeyFromDateText(const QString& text) {
  // Up to 5 characters are taken as a year: a leading '~' is dropped, and the rest is padded and
  // cut to 4 digits, so "~812" gives "0812".
  if (text.size() <= 5) {
    QString t = text;
    if (t.startsWith(u'~')) t = t.mid(1, 5);
    return PadLeftTo(t, 4, u'0');
  }
  // Eight characters with no dot are read as DDMMYYYY, so "05031900" gives "19000305".
  if (text.size() == 8 && !text.contains(u'.')) return text.mid(4, 4) + text.mid(2, 2) + text.mid(0, 2);
  // Fields between dots, taken as views: the key is built in one buffer.
  QStringView fields[3];
  int parts = 0;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'.') {
      if (parts == 3) return QStringLiteral("00000000");
      fields[parts++] = QStringView(text).mid(start, i - start);
      start = i + 1;
    }
  }
  // Two fields are read as MM.YYYY and give "YYYYMM", and three as DD.MM.YYYY and give "YYYYMMDD",
  // so "5.3.1900" gives "19000305". One field, or more than three, gives "00000000".
  if (parts != 2 && parts != 3) return QStringLiteral("00000000");
  QString key;
  key.reserve(8);
  const auto padded = [&key](QStringView v, qsizetype width) {
    for (qsizetype k = v.size(); k < width; ++k) key.append(u'0');
    key.append(v.left(width));  // padded, then cut to the width
  };
  padded(fields[parts - 1], 4);
  padded(fields[parts - 2], 2);
  if (parts == 3) padded(fields[0], 2);
  return key;
}

// ---------------------------------------------------------------- numbers

std::int64_t BinToInt(const QString& digits) {
  std::uint64_t v = 0;
  // Each character adds its code minus '0' with no check. An empty text gives 0, and more than 64
  // digits wrap.
  for (QChar c : digits) v = v * 2 + std::uint64_t(std::int64_t(c.unicode()) - 48);
  return std::int64_t(v);
}

QString IntToBin(std::int64_t value, int n) {
  QString r;
  if (n <= 0) return r;
  r.resize(n);
  const std::uint64_t u = std::uint64_t(value);
  for (int i = 0; i < n; ++i) {
    const int bit = n - 1 - i;
    // The most significant bit comes first, so (5, 4) gives "0101". Positions beyond 63 are '0',
    // and a negative value shows its two's complement bits.
    r[i] = bit < 64 && ((u >> bit) & 1) ? u'1' : u'0';
  }
  return r;
}

std::int64_t XrefNumber(const QString& text) {
  // The text between the first two '@' is used, so "@I12@" gives "I12". The function then parses
  // ever shorter suffixes from position 1 and returns the first positive value, 12. Otherwise it
  // returns the last attempt's result: 0 for "@F0@", -1 for "@IX@", and 0 when the field is
  // shorter than 2.
  const QString f = SplitPart(2, text, u'@');
  if (f.size() < 2) return 0;
  std::int64_t last = -1;
  for (qsizetype k = 1; k < f.size(); ++k) {
    std::int64_t v = 0;
    last = ParseInt64(QStringView(f).mid(k), v) ? v : -1;
    if (last > 0) return last;
  }
  return last;
}

void ShuffleRange(std::vector<std::int32_t>& a, int n) {
  // a must hold indexes 0..n. It is filled with 0..n, and each position r from n down to 1 is
  // swapped with a position drawn from [0, r). bounded excludes r itself.
  if (n < 0 || a.size() < std::size_t(n) + 1) throw std::out_of_range("ShuffleRange: array too short");
  for (int i = 0; i <= n; ++i) a[std::size_t(i)] = i;
  for (int r = n; r >= 0; --r) {
    const int j = r > 0 ? int(QRandomGenerator::global()->bounded(r)) : 0;
    std::swap(a[std::size_t(r)], a[std::size_t(j)]);
  }
}

TColor BlendColors(TColor a, TColor b, int c, int d) {
  // Each byte is a weighted average truncated toward zero: c = 0 gives a, c = d gives b. Blending
  // 0x000000 and 0x0000FF with c=1 and d=2 gives red 255*1/2 = 127. Bad weights, or colors with
  // bits above 24, throw.
  if (d <= 0 || c < 0 || c > d || (a & ~0xFFFFFF) || (b & ~0xFFFFFF))
    throw std::out_of_range("BlendColors: arguments outside their range");
  TColor r = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::int64_t ca = (a >> shift) & 0xFF;
    const std::int64_t cb = (b >> shift) & 0xFF;
    r |= TColor((ca * (d - c) + cb * c) / d) << shift;
  }
  return r;
}

// ---------------------------------------------------------------- display name

QString FormatFullName(const QString& surname, const QString& firstName, const QString& patronymic,
                       const QString& birthSurname, const QString& tmpl) {
  // The template digits 1 to 4 give surname, first name, patronymic and birth surname, and other
  // characters add nothing. The surname falls back to the birth surname only when the template has
  // no slot of its own for it.
  const bool hasBirthSlot = tmpl.contains(u'4');
  QString result;
  for (qsizetype i = 0; i < tmpl.size(); ++i) {
    QString part;
    switch (tmpl[i].unicode()) {
      case u'1':
        part = TrimCtl(surname);
        if (part.isEmpty() && !hasBirthSlot) part = TrimCtl(birthSurname);
        break;
      case u'2':
        part = TrimCtl(firstName);
        if (part.isEmpty()) part = QStringLiteral("...");
        break;
      case u'3':
        part = TrimCtl(patronymic);
        break;
      case u'4':
        part = TrimCtl(birthSurname);
        break;
      default:
        continue;
    }
    if (part.isEmpty()) continue;
    // A ')' right after a digit puts that part in parentheses. With template "14)2", surname "A",
    // birth surname "B" and an empty first name, the result is "A (B) ...".
    if (i + 1 < tmpl.size() && tmpl[i + 1] == u')') part = u'(' + part + u')';
    if (!result.isEmpty()) result += u' ';
    result += part;
  }
  result = TrimCtl(result);
  return result.isEmpty() ? QStringLiteral("...") : result;
}

// ---------------------------------------------------------------- rich text

void InsertRich(QTextDocument* pane, const QString& text, TColor color, TFontStyles style, bool atEnd,
                TColor backColor) {
  if (!pane) return;
  QTextCursor cur(pane);
  cur.movePosition(atEnd ? QTextCursor::End : QTextCursor::Start);
  InsertRich(cur, text, color, style, backColor);
}

void InsertRich(QTextCursor& cur, const QString& text, TColor color, TFontStyles style, TColor backColor) {
  QTextCharFormat f;
  f.setForeground(ToQColor(color));
  f.setFontWeight(style & fsBold ? QFont::Bold : QFont::Normal);
  f.setFontItalic(style & fsItalic);
  f.setFontUnderline(style & fsUnderline);
  f.setFontStrikeOut(style & fsStrikeOut);
  // A non-negative background switches to a 10-point Courier New run on that background.
  // AppendRich passes -1, which leaves font and background as they are.
  if (backColor >= 0) {
    f.setFontFamilies({QStringLiteral("Courier New")});
    f.setFontPointSize(10);
    f.setBackground(ToQColor(backColor));
  }
  cur.insertText(text, f);
}

void AppendRich(QTextDocument* pane, const QString& text, TColor color, TFontStyles style, bool atEnd) {
  InsertRich(pane, text, color, style, atEnd, -1);
}

