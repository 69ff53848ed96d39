/*
 * Counts persons by the day of the year or the year of birth or death, or by first name, and turns
 * the counts into chart bars. Persons are first filtered by optional year bounds, name and surname
 * masks, and sex. Day and year groupings add zero bars for the gaps between counted keys. Keys
 * with no usable day or year add to Unknown, which becomes a localised footer.
 */
#include "app/reports/Statistics.h"

#include <QCollator>
#include <QDate>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "app/core/UnitFunc.h"
#include "platform/qt/MessageFormat.h"

// Masks are split on runs of spaces, commas and slashes with empty parts dropped, so "Jo* ,
// Ann?/Max" gives three masks.
QStringList StatMaskParts(const QString& masks) {
  static const QRegularExpression separators(QStringLiteral("[ ,/]+"));
  return masks.split(separators, Qt::SkipEmptyParts);
}

bool MatchesMask(const QString& text, const QString& mask) {
  // Iterative wildcard match with one backtrack point, per UTF-16 unit, case folded per character.
  const QString t = text.toUpper(), p = mask.toUpper();
  qsizetype i = 0, j = 0, star = -1, mark = 0;
  while (i < t.size()) {
    // "?" matches any one unit; after a mismatch, the code returns to the last "*" and lets it
    // take one more character of the text.
    if (j < p.size() && (p[j] == u'?' || p[j] == t[i])) {
      ++i;
      ++j;
    } else if (j < p.size() && p[j] == u'*') {
      star = j++;
      mark = i;
    } else if (star >= 0) {
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == u'*') ++j;
  // An empty mask matches only an empty text.
  return j == p.size();
}

namespace {

bool MatchesAny(const QString& text, const QStringList& masks) {
  for (const QString& mk : masks)
    if (MatchesMask(text, mk)) return true;
  return false;
}

}  // namespace

TStatResult StatGedcom(const Model& m, const TStatOptions& o, const TLangFn& lang) {
  TStatResult r;
  const QString from = QString::number(o.From), to = QString::number(o.To);
  const QStringList names = o.NamesOn ? StatMaskParts(o.Names) : QStringList();
  const QStringList surnames = o.SurnamesOn ? StatMaskParts(o.Surnames) : QStringList();
  QMap<QString, int> counts;
  // Entry 0 is skipped; the walk starts at 1.
  for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
    const TINDI& p = m.aIndi[i];
    const TDATES& date = o.Event == 0 ? p.BIRT_DATE : p.DEAT_DATE;
    // An impossible day (29 February 1900) is no day, as in the detector and the calendar; its year is
    // still known and counts (and is filtered) as any other.
    static const QString kNoDate = QStringLiteral("00000000");
    // A key with an impossible day is replaced by zeros, so its "0000" day never maps to a valid
    // bar, while the year is still taken from SORT1.
    const QString& k = ImpossibleDay(date.SORT1) || ImpossibleDay(date.SORT2) ? kNoDate : date.SORT1;
    const QString year = date.SORT1.left(4);
    // Years are compared as text, which orders four-digit years correctly, e.g. "1895" < "1900".
    if (o.FromOn && year < from) continue;
    if (o.ToOn && year > to) continue;
    if (!names.isEmpty() && !MatchesAny(p.FIRS1, names)) continue;
    if (!surnames.isEmpty() && !MatchesAny(p.SURN1, surnames)) continue;
    // Sex 1 drops women and 2 drops men; persons with any other SEX value are kept.
    if (o.Sex == 1 && p.SEX == QLatin1String("F")) continue;
    if (o.Sex == 2 && p.SEX == QLatin1String("M")) continue;
    // Grouping 0 keys by the MMDD part, 1 by the year and 2 by first name.
    const QString key = o.Grouping == 0 ? k.mid(4, 4) : o.Grouping == 1 ? year : p.FIRS1;
    ++counts[key];
  }
  QStringList keys = counts.keys();  // sorted as texts
  if (o.Grouping == 2) {
    // Names are reordered with a Russian collator; stable_sort keeps the text order among names
    // the collator treats as equal.
    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    std::stable_sort(keys.begin(), keys.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  }

  if (o.Grouping == 0) {
    // Year 2000 is a leap year, so a 29 February key also gets a day.
    const double yearStart = DateToSerial(QDate(2000, 1, 1)), yearEnd = DateToSerial(QDate(2000, 12, 31));
    double prev = yearStart - 1;
    auto bar = [&](double d, int count) {
      r.Bars.push_back({d, count, SerialToDate(d).toString(QStringLiteral("dd.MM"))});
    };
    for (const QString& key : keys) {
      const double d = SortKeyToDate(QStringLiteral("2000") + key, true);
      const int count = counts.value(key);
      // Keys arrive sorted, so a key whose day is not after the last bar counts as unknown.
      if (d > prev) {
        // Gap days get zero bars: keys 0101 and 0104 give 01.01, then zero bars for 02.01 and
        // 03.01, then 04.01.
        for (double z = prev + 1; z < d; z += 1) bar(z, 0);
        bar(d, count);
        prev = d;
      } else {
        r.Unknown += count;
      }
    }
    // The closing zero bar follows the last day drawn: a key without a valid day draws nothing.
    if (!r.Bars.empty() && prev < yearEnd) bar(yearEnd, 0);
  } else if (o.Grouping == 1) {
    // With a lower bound set, zero bars start right after From; otherwise they start at the first
    // valid year.
    int prev = o.FromOn ? o.From : 0;
    int lastY = 0;
    for (const QString& key : keys) {
      bool ok = false;
      int y = key.toInt(&ok);
      if (!ok) y = 0;
      lastY = y;
      const int count = counts.value(key);
      // Non-numbers and years outside 1 to 2999 count as unknown.
      if (y < 1 || y > 2999) {
        r.Unknown += count;
        continue;
      }
      if (prev == 0) prev = y;
      for (int z = prev + 1; z < y; ++z) r.Bars.push_back({double(z), 0, QString::number(z)});
      r.Bars.push_back({double(y), count, QString::number(y)});
      prev = y;
    }
    // Closes the axis at To with a zero bar when the last key falls before it.
    if (o.ToOn && !keys.isEmpty() && lastY < o.To) r.Bars.push_back({double(o.To), 0, QString::number(o.To)});
  } else {
    int position = 0;
    // Names are placed at positions 0, 1, 2 and so on, in collated order.
    for (const QString& key : keys) r.Bars.push_back({double(position++), counts.value(key), key});
  }

  if (r.Unknown > 0 && o.Grouping != 2) {
    const bool byDay = o.Grouping == 0;
    const QString key = byDay ? QStringLiteral("UnknDatePers") : QStringLiteral("UnknYearPers");
    const QString def = byDay ? QStringLiteral("Дата неизвестна: %s персон") : QStringLiteral("Год неизвестен: %s персон");
    const QString text = lang ? lang(key, def) : def;
    // The count replaces the %s in the localised text.
    r.SubFooter = platform::FormatMsg(text, {QString::number(r.Unknown)});
  }
  return r;
}
