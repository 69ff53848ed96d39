// Value readers shared by the genealogy database readers; see DbValues.h.
#include "sources/readers/DbValues.h"

#include "app/core/UnitFunc.h"

#include <QDate>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace dbvalues {

using platform::TSqliteValue;

QString Text(const TSqliteValue& v) {
  if (v.GetKind() == TSqliteValue::Kind::Text) return Utf8Bytes(v.AsBytes());
  if (v.GetKind() == TSqliteValue::Kind::Integer || v.GetKind() == TSqliteValue::Kind::Float)
    return QString::fromStdString(v.AsString());
  return QString();
}

QString Utf8Bytes(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string Utf16LeOf(const QString& text) {
  std::string b;
  b.reserve(std::size_t(text.size()) * 2);
  for (QChar c : text) {
    b.push_back(char(c.unicode() & 0xFF));
    b.push_back(char(c.unicode() >> 8));
  }
  return b;
}

QString Utf16LeBytes(const std::string& bytes) {
  QString r;
  const std::size_t n = bytes.size() / 2;
  r.reserve(static_cast<qsizetype>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const auto lo = static_cast<unsigned char>(bytes[2 * i]);
    const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
    const char16_t c = static_cast<char16_t>(lo | (hi << 8));
    if (c == 0) break;
    r.append(QChar(c));
  }
  return r;
}

QString IdText(const TSqliteValue& v) {
  switch (v.GetKind()) {
    case TSqliteValue::Kind::Integer:
      return DecimalText(v.AsInteger());
    case TSqliteValue::Kind::Float: {
      const double f = v.AsFloat();
      if (f == std::trunc(f) && std::fabs(f) < 9e18) return QString::number(static_cast<qint64>(f));
      return QString::fromStdString(v.AsString());
    }
    case TSqliteValue::Kind::Text:
      return Utf8Bytes(v.AsBytes()).trimmed();
    default:
      return QString();
  }
}

namespace {

// Julian day of 30 December 1899 00:00, the day count's origin.
constexpr double kJulianOfOrigin = 2415018.5;
// Julian days of 1 January 0001 and of 31 December 9999 (end of day).
constexpr double kJulianFirst = 1721425.5;
constexpr double kJulianLast = 5373484.5;

TDateTime FromJulian(double jd) {
  if (!std::isfinite(jd) || jd < kJulianFirst || jd > kJulianLast) return 0;
  const double days = jd - kJulianOfOrigin;
  // 0 is "no date" in the model; a stamp that falls exactly on the origin is one millisecond later.
  return days == 0 ? 1.0 / 86400000.0 : days;
}

bool Digits(QStringView s, int& out) {
  if (s.isEmpty()) return false;
  int v = 0;
  for (QChar c : s) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c.unicode() - u'0');
  }
  out = v;
  return true;
}

TDateTime FromIso(QStringView text) {
  const QStringView t = text.trimmed();
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  double frac = 0;
  if (t.size() < 10 || t[4] != u'-' || t[7] != u'-' || !Digits(t.mid(0, 4), y) ||
      !Digits(t.mid(5, 2), mo) || !Digits(t.mid(8, 2), d))
    return 0;
  qsizetype i = 10;
  if (i < t.size() && (t[i] == u'T' || t[i] == u' ')) {
    if (t.size() < i + 6 || t[i + 3] != u':' || !Digits(t.mid(i + 1, 2), h) ||
        !Digits(t.mid(i + 4, 2), mi))
      return 0;
    i += 6;
    if (i < t.size() && t[i] == u':') {
      if (t.size() < i + 3 || !Digits(t.mid(i + 1, 2), s)) return 0;
      i += 3;
      if (i < t.size() && t[i] == u'.') {
        qsizetype j = i + 1;
        double scale = 0.1;
        while (j < t.size() && t[j] >= u'0' && t[j] <= u'9') {
          frac += scale * (t[j].unicode() - u'0');
          scale /= 10;
          ++j;
        }
        i = j;
      }
    }
  }
  // What may follow is a zone ("Z", "+hh:mm", "-hhmm"); the stamps are shown as written, so it is ignored.
  if (i < t.size() && t[i] != u'Z' && t[i] != u'z' && t[i] != u'+' && t[i] != u'-') return 0;
  const QDate date(y, mo, d);
  if (!date.isValid() || y < 1 || h > 23 || mi > 59 || s > 59) return 0;
  const double days = static_cast<double>(QDate(1899, 12, 30).daysTo(date));
  const double time = (h * 3600.0 + mi * 60.0 + s + frac) / 86400.0;
  const double r = days + (days < 0 ? -time : time);
  return r == 0 ? 1.0 / 86400000.0 : r;
}

}  // namespace

TDateTime DateTime(const TSqliteValue& v) {
  switch (v.GetKind()) {
    case TSqliteValue::Kind::Integer:
    case TSqliteValue::Kind::Float:
      return FromJulian(v.AsFloat());
    case TSqliteValue::Kind::Text:
      return DateTimeText(v.AsBytes());
    default:
      return 0;
  }
}

namespace {

// A stamp as databases write it, "yyyy-mm-dd", then "T" or a blank and "hh:mm" with ":ss" and ".fff",
// then a zone or nothing, read from its bytes as FromIso reads it (the same value to the last bit);
// nullopt for any other text (blanks around it, other characters), which the general rules then read.
std::optional<TDateTime> PlainStamp(std::string_view t) {
  const auto at = [&t](std::size_t i) { return i < t.size() ? t[i] : '\0'; };
  const auto number = [&t](std::size_t from, std::size_t n, int& out) {
    if (from + n > t.size()) return false;
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      const unsigned digit = unsigned(static_cast<unsigned char>(t[i])) - unsigned('0');
      if (digit > 9) return false;
      v = v * 10 + int(digit);
    }
    out = v;
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  double frac = 0;
  if (at(4) != '-' || at(7) != '-' || !number(0, 4, y) || !number(5, 2, mo) || !number(8, 2, d)) return std::nullopt;
  std::size_t i = 10;
  if (at(i) == 'T' || at(i) == ' ') {
    if (at(i + 3) != ':' || !number(i + 1, 2, h) || !number(i + 4, 2, mi)) return std::nullopt;
    i += 6;
    if (at(i) == ':') {
      if (!number(i + 1, 2, s)) return std::nullopt;
      i += 3;
      if (at(i) == '.') {
        std::size_t j = i + 1;
        double scale = 0.1;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') {
          frac += scale * (t[j] - '0');
          scale /= 10;
          ++j;
        }
        i = j;
      }
    }
  }
  // A zone and what follows it are ignored, as FromIso ignores them; anything else is left to it.
  if (i < t.size() && t[i] != 'Z' && t[i] != 'z' && t[i] != '+' && t[i] != '-') return std::nullopt;
  // A day that does not exist is left to the general rules too (they then read the text as a number).
  const double days = DayOfYmd(y, mo, d);
  if (days == kUnknownDate || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const double time = (h * 3600.0 + mi * 60.0 + s + frac) / 86400.0;
  const double r = days + (days < 0 ? -time : time);
  return r == 0 ? 1.0 / 86400000.0 : r;
}

}  // namespace

TDateTime DateTimeText(std::string_view utf8) {
  // Most stamps are written alike: read straight from their bytes.
  if (const std::optional<TDateTime> plain = PlainStamp(utf8)) return *plain;
  return DateTimeTextByRules(utf8);
}

TDateTime DateTimeTextByRules(std::string_view utf8) {
  // A stamp is a short ASCII text: its UTF-16 form is made on the stack, not as a string of its own.
  constexpr std::size_t kShort = 64;
  TDateTime iso = 0;
  if (utf8.size() <= kShort && std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) {
    char16_t units[kShort];
    std::copy(utf8.begin(), utf8.end(), units);
    iso = FromIso(QStringView(units, qsizetype(utf8.size())));
  } else {
    iso = FromIso(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
  }
  if (iso != 0) return iso;
  const double jd = TSqliteValue::Text(std::string(utf8)).AsFloat();
  return jd != 0 ? FromJulian(jd) : 0;
}

QString CrLfToBlank(const QString& text) {
  QString r = text;
  r.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  return r;
}

void SetGedcomDateText(TDATES& d, int type, bool isJulian, bool isDateBC) {
  // Literal texts: a date costs no allocation for its words.
  struct Form {
    QString symbol, word, wordBlank;
  };
  static const Form kForms[9] = {
      {QString(), QString(), QString()},
      {QStringLiteral("~"), QStringLiteral("ABT"), QStringLiteral("ABT ")},
      {QStringLiteral("<"), QStringLiteral("BEF"), QStringLiteral("BEF ")},
      {QStringLiteral(">"), QStringLiteral("AFT"), QStringLiteral("AFT ")},
      {QStringLiteral(".."), QStringLiteral("BET"), QStringLiteral("BET ")},
      {QStringLiteral("("), QStringLiteral("OR"), QStringLiteral("OR ")},
      {QStringLiteral("~"), QStringLiteral("CAL"), QStringLiteral("CAL ")},
      {QStringLiteral("~"), QStringLiteral("EST"), QStringLiteral("EST ")},
      {QStringLiteral("-"), QStringLiteral("FROM"), QStringLiteral("FROM ")}};
  static const char16_t* const kMonths[12] = {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN",
                                              u"JUL", u"AUG", u"SEP", u"OCT", u"NOV", u"DEC"};
  d.STYPE = isDateBC ? QStringLiteral("B.C.") : QString();
  if (type >= 1 && type <= 8) d.STYPE = kForms[type].word;

  QString g;
  switch (type) {
    case dtAbout:
    case dtBefore:
    case dtAfter:
    case dtCalculated:
    case dtEstimated:
      g = QString(d.NORM).replace(kForms[type].symbol, kForms[type].wordBlank);
      break;
    case dtBetween:
      g = QStringLiteral("BET ") + QString(d.NORM).replace(QStringLiteral(".."), QStringLiteral(" AND "));
      break;
    case dtOr:
      g = QString(d.NORM).replace(u'(', QStringLiteral(" OR ")).remove(u')');
      break;
    case dtFromTo:
      g = QStringLiteral("FROM ") + QString(d.NORM).replace(u'-', QStringLiteral(" TO "));
      break;
    default:
      g = d.NORM;
  }
  g.remove(u'?');
  // The month of the first date only: the first ".mm." becomes " MON ".
  const QString m = SplitPart(2, g, u'.');
  bool ok = false;
  const int month = m.toInt(&ok);
  if (ok && month >= 1 && month <= 12) {
    const QString from = u'.' + m + u'.';
    const qsizetype at = g.indexOf(from);
    if (at >= 0) g.replace(at, from.size(), u' ' + QString::fromUtf16(kMonths[month - 1]) + u' ');
  }
  if (isJulian) g = QStringLiteral("@#DJULIAN@ ") + g;
  d.ORIG = g;
}

namespace {

constexpr char16_t kMonthNames[12][4] = {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN",
                                         u"JUL", u"AUG", u"SEP", u"OCT", u"NOV", u"DEC"};
constexpr QStringView kJulianEscape = u"@#DJULIAN@ ";

// The longest text a stored date gives: two parts of 20 characters (the least 64-bit number) per date,
// a year, the separators, and in the GEDCOM text the Julian escape, a word and " TO " for each sign.
constexpr std::size_t kLongestDateText = 160;

// Digits of value, zero-padded to width, written at out. REQUIRES: 0 <= value < 10^width.
void PutDigits(char16_t* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = char16_t(u'0' + value % 10);
}

char16_t* Put(char16_t* out, QStringView text) { return std::copy_n(text.utf16(), text.size(), out); }

// v written with at least width characters, zero-padded on the left, as ZeroPadInt writes it (a sign
// stays after the zeros); the end of what was written. REQUIRES: width <= 9.
char16_t* PutPadded(char16_t* out, std::int64_t v, int width) {
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, v);
  for (int i = int(res.ptr - digits); i < width; ++i) *out++ = u'0';
  return std::copy(digits, res.ptr, out);
}

QString TextOf(const char16_t* from, const char16_t* to) {
  return QString(reinterpret_cast<const QChar*>(from), qsizetype(to - from));
}

// v as ZeroPadInt(v, width) gives it, made as one text.
QString PadText(std::int64_t v, int width) {
  char16_t out[32];
  return TextOf(out, PutPadded(out, v, width));
}

// The first 8 characters of a stored sort key written with at least 9 digits, as
// ZeroPadInt(v, 9).left(8) gives them (there are always 8).
QString SortText(std::int64_t v) {
  char16_t out[32];
  PutPadded(out, v, 9);
  return TextOf(out, out + 8);
}

using Part = TStoredDate::Part;

bool KnownYear(const Part& y) { return y.known && y.number >= 1 && y.number <= 9999; }
bool KnownMonth(const Part& m) { return m.known && m.number >= 1 && m.number <= 12; }
// A date text has its dots (and a month) unless day and month are both unknown.
bool Dotted(const Part& d, const Part& m) { return d.known || m.known; }

// The display text of one date: "dd.mm.yyyy" with "??" and "????" for unknown parts; without day and
// month the year alone, or "?" when the year is unknown too.
char16_t* PutDisplay(char16_t* out, const Part& d, const Part& m, const Part& y) {
  if (!Dotted(d, m)) {
    if (KnownYear(y)) return PutPadded(out, y.number, 4);
    *out++ = u'?';
    return out;
  }
  out = d.known ? PutPadded(out, d.number, 2) : Put(out, u"??");
  *out++ = u'.';
  out = m.known ? PutPadded(out, m.number, 2) : Put(out, u"??");
  *out++ = u'.';
  return KnownYear(y) ? PutPadded(out, y.number, 4) : Put(out, u"????");
}

// A day or month of the GEDCOM text; in a FROM ... TO text every "-" of the display text became " TO ",
// the sign of a negative number too.
char16_t* PutGedcomNumber(char16_t* out, std::int64_t v, int width, bool signAsTo) {
  char16_t text[32];
  const char16_t* const end = PutPadded(text, v, width);
  for (const char16_t* c = text; c != end; ++c) {
    if (signAsTo && *c == u'-')
      out = Put(out, u" TO ");
    else
      *out++ = *c;
  }
  return out;
}

// The GEDCOM text of one date: its display text without the "?" of unknown parts, and, when monthWord,
// ".mm." written " MON ".
char16_t* PutGedcom(char16_t* out, const Part& d, const Part& m, const Part& y, bool monthWord, bool signAsTo) {
  if (Dotted(d, m)) {
    if (d.known) out = PutGedcomNumber(out, d.number, 2, signAsTo);
    if (monthWord) {
      *out++ = u' ';
      out = Put(out, QStringView(kMonthNames[m.number - 1], 3));
      *out++ = u' ';
    } else {
      *out++ = u'.';
      if (m.known) out = PutGedcomNumber(out, m.number, 2, signAsTo);
      *out++ = u'.';
    }
  }
  return KnownYear(y) ? PutPadded(out, y.number, 4) : out;
}

// The texts of an exact day that come from its numbers alone: NORM "dd.mm.yyyy", ORIG "dd MON yyyy"
// (the Julian escape in front) and the day DDATE. REQUIRES: 1 <= day <= 31, 1 <= month <= 12,
// 1 <= year <= 9999.
void PutExactDay(TDATES& r, int day, int month, int year, bool isJulian) {
  QString normText(10, Qt::Uninitialized);
  char16_t* norm = reinterpret_cast<char16_t*>(normText.data());
  PutDigits(norm, day, 2);
  norm[2] = u'.';
  PutDigits(norm + 3, month, 2);
  norm[5] = u'.';
  PutDigits(norm + 6, year, 4);
  const QDate date(year, month, day);  // what DmyToDate reads from that text
  r.DDATE = date.isValid() ? DateToSerial(date) : kUnknownDate;
  const qsizetype julian = isJulian ? kJulianEscape.size() : 0;
  QString origText(julian + 11, Qt::Uninitialized);
  char16_t* g = reinterpret_cast<char16_t*>(origText.data());
  if (isJulian) g = Put(g, kJulianEscape);
  PutDigits(g, day, 2);
  g[2] = u' ';
  std::copy_n(kMonthNames[month - 1], 3, g + 3);
  g[6] = u' ';
  PutDigits(g + 7, year, 4);
  r.NORM = std::move(normText);
  r.ORIG = std::move(origText);
}

// The "yyyymmdd" of a whole day (a day 1..31, a month 1..12, a year 1..9999), else -1.
std::int64_t DayKey(const Part& d, const Part& m, const Part& y) {
  return d.known && d.number >= 1 && d.number <= 31 && KnownMonth(m) && KnownYear(y)
             ? y.number * 10000 + m.number * 100 + d.number
             : -1;
}

// The text of a day's "yyyymmdd". REQUIRES: 0 <= key <= 99999999.
QString DayKeyText(std::int64_t key) {
  QString text(8, Qt::Uninitialized);
  PutDigits(reinterpret_cast<char16_t*>(text.data()), int(key), 8);
  return text;
}

// STYPE: the qualifier of a type code 1..8 (also the word that opens its GEDCOM text, but for OR, which
// stands between the dates), else "B.C." for a date before Christ.
QString TypeWord(int type, bool isDateBC) {
  switch (type) {
    case dtAbout: return QStringLiteral("ABT");
    case dtBefore: return QStringLiteral("BEF");
    case dtAfter: return QStringLiteral("AFT");
    case dtBetween: return QStringLiteral("BET");
    case dtOr: return QStringLiteral("OR");
    case dtCalculated: return QStringLiteral("CAL");
    case dtEstimated: return QStringLiteral("EST");
    case dtFromTo: return QStringLiteral("FROM");
    default: return isDateBC ? QStringLiteral("B.C.") : QString();
  }
}

// Any stored type code; those outside the known ones (and beyond an int) stay outside.
int TypeOf(const TStoredDate& d) { return static_cast<int>(std::clamp<std::int64_t>(d.type, -1, 100)); }

}  // namespace

QString DecimalText(std::int64_t v) { return PadText(v, 0); }

QString DecimalText(std::int64_t a, std::int64_t b) {
  char16_t out[2 * 24];
  char16_t* end = PutPadded(out, a, 0);
  *end++ = u' ';
  return TextOf(out, PutPadded(end, b, 0));
}

TDateTexts::TDateTexts() = default;
TDateTexts::~TDateTexts() = default;
TDateTexts::TDateTexts(TDateTexts&&) noexcept = default;
TDateTexts& TDateTexts::operator=(TDateTexts&&) noexcept = default;

const QString& TDateTexts::Year(int year) {
  std::unique_ptr<QString[]>& block = years_[year / kYearBlock];
  if (!block) block = std::make_unique<QString[]>(kYearBlock);
  QString& text = block[year % kYearBlock];
  if (text.isNull()) text = PadText(year, 4);
  return text;
}

const QString& TDateTexts::SortKey(std::int64_t stored) {
  if (slots_.empty()) slots_.resize(kSortKeys);
  const std::uint64_t h = static_cast<std::uint64_t>(stored) * 0x9E3779B97F4A7C15ull;
  Slot& slot = slots_[static_cast<std::size_t>(h >> 32) & (kSortKeys - 1)];
  if (slot.text.isNull() || slot.key != stored) {
    // A key met for the first time, or one that another key put out of its place (the text given out
    // lives on in the dates that hold it).
    slot.key = stored;
    slot.text = SortText(stored);
  }
  return slot.text;
}

TDATES StoredDate(const TStoredDate& d, TDateTexts* texts) {
  const int type = TypeOf(d);
  // A stored key is mostly a whole day's "yyyymmdd" and one digit (the first date's, or the second's for
  // the upper bound): its text is made from that day, as few other dates hold it. Other keys (of a year,
  // of a month) recur and are shared.
  const std::int64_t day1 = DayKey(d.day, d.month, d.year), day2 = DayKey(d.day2, d.month2, d.year2);
  const auto sortText = [&](std::int64_t v) {
    if (v >= 0 && day1 >= 0 && v / 10 == day1) return DayKeyText(day1);
    if (v >= 0 && day2 >= 0 && v / 10 == day2) return DayKeyText(day2);
    return texts ? texts->SortKey(v) : SortText(v);
  };
  TDATES r;
  r.SORT1 = sortText(d.sort1);
  r.SORT2 = d.sort2 == d.sort1 ? r.SORT1 : sortText(d.sort2);
  const bool knownYear = KnownYear(d.year);
  r.YEARS = !knownYear ? QStringLiteral("????") : texts ? texts->Year(int(d.year.number)) : PadText(d.year.number, 4);
  if (type == dtExact && day1 >= 0) {
    // Most dates are exact days, whose texts come from the three numbers alone.
    PutExactDay(r, int(d.day.number), int(d.month.number), int(d.year.number), d.isJulian);
    if (d.isDateBC) r.STYPE = QStringLiteral("B.C.");
    return r;
  }
  r.STYPE = TypeWord(type, d.isDateBC);
  if (type < dtExact || type > dtFromTo) {
    // An unknown type shows nothing; its GEDCOM text is the Julian escape alone.
    if (d.isJulian) r.ORIG = kJulianEscape.toString();
    return r;
  }
  const bool second = type == dtBetween || type == dtOr || type == dtFromTo;
  char16_t text[kLongestDateText];
  char16_t* out = text;
  switch (type) {
    case dtAbout:
    case dtCalculated:
    case dtEstimated: *out++ = u'~'; break;
    case dtBefore: *out++ = u'<'; break;
    case dtAfter: *out++ = u'>'; break;
    default: break;
  }
  out = PutDisplay(out, d.day, d.month, d.year);
  switch (type) {
    case dtBetween: out = Put(out, u".."); break;
    case dtOr: *out++ = u'('; break;
    case dtFromTo: *out++ = u'-'; break;
    default: break;
  }
  if (second) out = PutDisplay(out, d.day2, d.month2, d.year2);
  if (type == dtOr) *out++ = u')';
  r.NORM = TextOf(text, out);
  if (type == dtExact) r.DDATE = DmyToDate(r.NORM);

  // The GEDCOM text: the word, the dates without "?", and the month of the first date that has one
  // (the second, when the first is a year alone) as its abbreviation.
  out = text;
  if (d.isJulian) out = Put(out, kJulianEscape);
  if (type != dtExact && type != dtOr) {
    out = Put(out, r.STYPE.str());
    *out++ = u' ';
  }
  const bool signAsTo = type == dtFromTo;
  const bool dotted = Dotted(d.day, d.month);
  out = PutGedcom(out, d.day, d.month, d.year, dotted && KnownMonth(d.month), signAsTo);
  if (second) {
    out = Put(out, type == dtBetween ? u" AND " : type == dtOr ? u" OR " : u" TO ");
    const bool month2 = !dotted && Dotted(d.day2, d.month2) && KnownMonth(d.month2);
    out = PutGedcom(out, d.day2, d.month2, d.year2, month2, signAsTo);
  }
  r.ORIG = TextOf(text, out);
  return r;
}

TDATES StoredDateByRules(const TStoredDate& d) {
  TDATES r;
  r.SORT1 = SortText(d.sort1);
  r.SORT2 = SortText(d.sort2);
  r.DDATE = kUnknownDate;
  const int type = TypeOf(d);
  const auto part = [](const Part& v, int width, const char16_t* unknown) {
    if (!v.known) return QString::fromUtf16(unknown);
    // A year that four digits cannot hold (or none, 0 and below) would garble the text and the day
    // ("01.01.12345" read as a day of 1234): it is an unknown year.
    if (width == 4 && (v.number < 1 || v.number > 9999)) return QString::fromUtf16(unknown);
    return ZeroPadInt(v.number, width);
  };
  // "dd.mm.yyyy" with "??" and "????" for unknown parts; "?" when nothing is known; the year alone when
  // day and month are unknown.
  const auto dateText = [&](const Part& day, const Part& month, const QString& year) {
    QString s = part(day, 2, u"??") + u'.' + part(month, 2, u"??") + u'.' + year;
    if (s == u"??.??.????") return QStringLiteral("?");
    if (s.startsWith(u"??.??")) return year;
    return s;
  };
  r.YEARS = part(d.year, 4, u"????");
  const QString t1 = dateText(d.day, d.month, r.YEARS);
  const auto t2 = [&] { return dateText(d.day2, d.month2, part(d.year2, 4, u"????")); };
  switch (type) {
    case dtExact:
      r.NORM = t1;
      r.DDATE = DmyToDate(t1);
      break;
    case dtAbout:
    case dtCalculated:
    case dtEstimated:
      r.NORM = u'~' + t1;
      break;
    case dtBefore:
      r.NORM = u'<' + t1;
      break;
    case dtAfter:
      r.NORM = u'>' + t1;
      break;
    case dtBetween:
      r.NORM = t1 + QStringLiteral("..") + t2();
      break;
    case dtOr:
      r.NORM = t1 + u'(' + t2() + u')';
      break;
    case dtFromTo:
      r.NORM = t1 + u'-' + t2();
      break;
    default:
      break;
  }
  SetGedcomDateText(r, type, d.isJulian, d.isDateBC);
  return r;
}

bool At4DateIsExact(const QString& shortText, int day, int month, int year, int type, bool isDateBC) {
  // Three parts of the trimmed text are two dots (a dot is no blank, so trimming keeps them all and the
  // text then is not empty): counted in place, without a trimmed copy.
  return type == dtExact && !isDateBC && day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 1 &&
         year <= 9999 && QStringView(shortText).count(u'.') == 2;
}

TDATES ExactAt4Date(int day, int month, int year, bool isJulian) {
  TDATES r;
  PutExactDay(r, day, month, year, isJulian);
  r.SORT1 = DayKeyText(std::int64_t(year) * 10000 + month * 100 + day);
  r.SORT2 = r.SORT1;
  r.YEARS = r.SORT1.first(4);
  return r;
}

TDATES ExactAt4Date(int day, int month, int year, bool isJulian, const TText& years) {
  TDATES r;
  PutExactDay(r, day, month, year, isJulian);
  r.SORT1 = DayKeyText(std::int64_t(year) * 10000 + month * 100 + day);
  r.SORT2 = r.SORT1;
  r.YEARS = years;
  return r;
}

TDATES At4Date(const QString& shortText, int day, int month, int year, int type, bool isJulian, bool isDateBC,
               const TDateContext& today) {
  // Most dates are exact: their texts come from the numbers alone once the short text has three parts.
  if (At4DateIsExact(shortText, day, month, year, type, isDateBC)) return ExactAt4Date(day, month, year, isJulian);
  return At4DateByRules(shortText, day, month, year, type, isJulian, isDateBC, today);
}

TDATES At4DateByRules(const QString& shortText, int day, int month, int year, int type, bool isJulian,
                      bool isDateBC, const TDateContext& today) {
  QString s = shortText.trimmed();
  const int n = PartCount(s, u'.');
  // An exact date is rewritten from its numbers, but only with a year four digits hold: an unknown year
  // (0) would become the year 0000 and a day that never was, a longer one a garbled text.
  if (type == dtExact && n == 3 && day > 0 && month > 0 && year >= 1 && year <= 9999)
    s = ZeroPadInt(day, 2) + u'.' + ZeroPadInt(month, 2) + u'.' + ZeroPadInt(year, 4);
  // Unknown parts are written "?" (and a month and year alone as "mm.yyyy"): widened to the display
  // form "??.mm.yyyy", "dd.??.yyyy", "dd.mm.????".
  if (n == 2 && type != dtAfter) {
    s = QStringLiteral("??.") + s;
  } else if (n == 3 && s.contains(u'?')) {
    if (SplitPart(1, s, u'.') == u"?") s = QStringLiteral("??.") + s.mid(2, 100);
    if (SplitPart(2, s, u'.') == u"?") s = s.left(3) + QStringLiteral("??") + s.mid(4);
    if (SplitPart(3, s, u'.') == u"?") s = s.left(6) + QStringLiteral("????");
  }
  TDATES r;
  r.NORM = s;
  // The lower and upper bound, by the first symbol the text holds.
  QString a, b;
  if (s.isEmpty()) {
    a = QStringLiteral("00000000");
    b = today.today;
  } else if (const qsizetype at = s.indexOf(QStringLiteral("..")); at >= 0) {
    a = SortKeyFromDateText(s.left(at));
    b = SortKeyFromDateText(s.mid(at + 2, 20));
  } else if (s.contains(u'-')) {
    a = SortKeyFromDateText(SplitPart(1, s, u'-'));
    b = SortKeyFromDateText(SplitPart(2, s, u'-'));
  } else if (s.contains(u'<')) {
    a = QStringLiteral("00000000");
    b = SortKeyFromDateText(SplitPart(2, s, u'<'));
  } else if (s.contains(u'>')) {
    a = SortKeyFromDateText(SplitPart(2, s, u'>'));
    b = today.today;
  } else if (s.contains(u'~')) {
    a = SortKeyFromDateText(SplitPart(2, s, u'~'));
    b = a;
  } else if (s.contains(u'(')) {
    a = SortKeyFromDateText(SplitPart(1, s, {u'(', u')'}));
    b = SortKeyFromDateText(SplitPart(2, s, {u'(', u')'}));
    if (a > b) std::swap(a, b);
  } else if (isDateBC) {
    a = u'-' + s;
    b = a;
  } else {
    a = SortKeyFromDateText(s);
    b = a == u"00000000" ? today.today : a;
  }
  r.DDATE = DmyToDate(s);
  if (a.size() == 8)
    r.SORT1 = QString(a).replace(u'?', u'0');
  else if (a.size() == 4)
    r.SORT1 = a + QStringLiteral("0000");
  r.SORT2 = b.size() == 8 ? QString(b).replace(u'?', u'9') : b + QStringLiteral("9999");
  if (QStringView(a).left(4) != u"0000")
    r.YEARS = a.left(4);
  else if (QStringView(b).left(4) != today.year)
    r.YEARS = b.left(4);
  if (s.isEmpty()) {
    r.NORM = QStringLiteral("?");
  } else {
    bool ok = false;
    r.YEARS.toInt(&ok);
    if (!ok) {
      r.NORM.clear();
      r.YEARS.clear();
      r.SORT1 = QStringLiteral("00000000");
      r.SORT2 = today.today;
    }
  }
  // The GEDCOM text: a qualified date from the short text as widened, any other from the display text.
  TDATES g;
  g.NORM = type >= dtAbout && type <= dtFromTo ? s : r.NORM;
  SetGedcomDateText(g, type, isJulian, isDateBC);
  r.STYPE = g.STYPE;
  r.ORIG = g.ORIG;
  return r;
}

}  // namespace dbvalues
