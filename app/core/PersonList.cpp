/*
 * Builds the person list's dataset from the model and answers the list's lookups. The column order
 * from PersonFieldDefs matches the PersonField positions that PersonRow, FillPersonRows and the
 * filter index rows by. FillPersonRows stores only each row's index and favourite mark, and
 * installs a callback that turns pfIndex back into a person and asks PersonText for the text
 * columns. That callback holds the model by reference, so the model must outlive the dataset. Slot
 * 0 of aIndi is never a person: every loop starts at 1, and index 0 stands for "no person".
 */
#include "app/core/PersonList.h"

#include <QCollator>
#include <QLocale>
#include <QSet>
#include <algorithm>

#include "app/core/GDate.h"

using platform::TClientDataSet;
using platform::TFieldDef;
using platform::TFieldType;

// The order here must stay the order of PersonField, since rows are read and written by those
// positions.
std::vector<TFieldDef> PersonFieldDefs() {
  return {{QStringLiteral("fio"), TFieldType::WideString, 100}, {QStringLiteral("id"), TFieldType::Integer, 0},
          {QStringLiteral("d1"), TFieldType::String, 30},       {QStringLiteral("d2"), TFieldType::String, 0},
          {QStringLiteral("index"), TFieldType::Integer, 0},    {QStringLiteral("isFav"), TFieldType::String, 1},
          {QStringLiteral("sd1"), TFieldType::String, 17},      {QStringLiteral("sd2"), TFieldType::String, 17}};
}

QString BirthSortText(const TINDI& p) { return p.BIRT_DATE.SORT1 + QLatin1Char('-') + p.BIRT_DATE.SORT2; }

QString DeathSortText(const TINDI& p) {
  // The keys are compared as text. An empty death key sorts before any birth key, so it is
  // replaced by the birth's key and the death column never sorts ahead of the birth.
  return (p.DEAT_DATE.SORT1 < p.BIRT_DATE.SORT1 ? p.BIRT_DATE.SORT1 : p.DEAT_DATE.SORT1) + QLatin1Char('-') +
         p.DEAT_DATE.SORT2;
}

QVariant PersonText(const TINDI& p, int field) {
  switch (field) {
    case pfFio: return p.FIO1.str();
    case pfD1: return p.BIRT_DATE.NORM.isEmpty() ? QStringLiteral("?") : p.BIRT_DATE.NORM.str();
    case pfD2:
      // "?" appears only when DEAT is "+" and no date is known, so a person not marked dead has an
      // empty d2, which is the test the living filter at row level relies on.
      return p.DEAT_DATE.NORM.isEmpty() && p.DEAT == QLatin1String("+") ? QStringLiteral("?") : p.DEAT_DATE.NORM.str();
    case pfSd1: return BirthSortText(p);
    case pfSd2: return DeathSortText(p);
    default: return QVariant();
  }
}

TClientDataSet::Row PersonRow(const TINDI& p, std::int64_t index, bool withFav) {
  // The record number is kept as a number: a text of its digits would cost an allocation per person.
  return {PersonText(p, pfFio),
          QVariant(static_cast<qlonglong>(index)),
          PersonText(p, pfD1),
          PersonText(p, pfD2),
          QVariant(static_cast<qlonglong>(index)),
          withFav ? p.FAVOR : QString(),
          PersonText(p, pfSd1),
          PersonText(p, pfSd2)};
}

void FillPersonRows(const Model& m, TClientDataSet& data, bool withFav,
                    const std::function<void(std::int64_t)>& progress) {
  // The texts of a row are made from its person when the grid, a sort or a filter asks for them: kept with
  // every row they would copy most of what the model holds, and a million rows would cost a second model.
  data.SetCalcFields({pfFio, pfD1, pfD2, pfSd1, pfSd2},
                     [&m](const TClientDataSet& ds, int row, int field) -> QVariant {
                       // An index that is 0 or past the end of aIndi, for example after the model
                       // shrank, gives an invalid QVariant rather than reading outside the vector.
                       const qlonglong i = ds.Value(row, pfIndex).toLongLong();
                       if (i <= 0 || i >= static_cast<qlonglong>(m.aIndi.size())) return QVariant();
                       return PersonText(m.aIndi[static_cast<std::size_t>(i)], field);
                     });
  // The calculated fields stay installed even when there are no persons to append.
  if (m.aIndi.size() <= 1) return;
  // Record k (counted from 0) is person k + 1; with 5 entries in aIndi, records 0..3 are persons
  // 1..4.
  data.AppendRecords(m.aIndi.size() - 1, [&](std::size_t k, TClientDataSet::Row& row) {
    const std::size_t i = k + 1;
    row[pfId] = row[pfIndex] = QVariant(static_cast<qlonglong>(i));
    if (withFav) row[pfIsFav] = m.aIndi[i].FAVOR.str();
    if (progress && i % 100 == 0) progress(static_cast<std::int64_t>(i));
  });
}

void PreparePersonsAfterLoad(Model& m) {
  for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
    m.aIndi[i].iPr = -1;
    m.aIndi[i].iPot = -1;
  }
  const auto n = static_cast<std::int64_t>(m.aIndi.size());
  // A child index outside aIndi gets an empty key, which sorts before every real birth key.
  auto key = [&](std::int64_t c) { return c > 0 && c < n ? m.aIndi[c].BIRT_DATE.SORT1 : QString(); };
  for (TFAM& f : m.aFam) {
    if (!f.MARR.isEmpty() && f.MARR_DATE.ORIG.isEmpty()) f.MARR_DATE = GDate_RDates(QString());
    // Equal keys keep their order, as the exchange sort did.
    std::stable_sort(f.CHIL.begin(), f.CHIL.end(),
                     [&](std::int64_t a, std::int64_t b) { return key(a) < key(b); });
  }
}

QStringList CollectPlaces(const Model& m) {
  QSet<QString> seen;
  QStringList out;
  // Places are deduplicated case-sensitively, so places that differ only in case are both listed.
  // The later case-insensitive sort puts them side by side in first-seen order.
  auto add = [&](const QString& s) {
    if (!s.isEmpty() && !seen.contains(s)) {
      seen.insert(s);
      out << s;
    }
  };
  for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
    add(m.aIndi[i].BIRT_PLAC);
    add(m.aIndi[i].DEAT_PLAC);
    add(m.aIndi[i].RESI_PLAC);
  }
  for (const TFAM& f : m.aFam) add(f.MARR_PLAC);
  QCollator coll{QLocale(QLocale::Russian, QLocale::Russia)};
  coll.setCaseSensitivity(Qt::CaseInsensitive);
  std::sort(out.begin(), out.end(), [&](const QString& a, const QString& b) { return coll.compare(a, b) < 0; });
  return out;
}

bool FilterActive(const PersonFilterOptions& o) {
  return (o.nameFilter && !o.text.isEmpty()) || o.favourites || o.living;
}

TClientDataSet::Predicate MakePersonFilter(const PersonFilterOptions& o) {
  QStringList words;
  const bool byName = o.nameFilter && !o.text.isEmpty();
  // Words are upper-cased once, here. Blanks split them and runs of blanks give no empty words, so
  // "  ivan  petr" becomes IVAN and PETR.
  if (byName) words = o.text.toUpper().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const bool fav = o.favourites, live = o.living;
  return [words, byName, fav, live](const TClientDataSet& d, int row) {
    if (fav && d.Value(row, pfIsFav).toString().isEmpty()) return false;
    if (live && !d.Value(row, pfD2).toString().isEmpty()) return false;
    if (byName) {
      const QString& name = d.UpperValue(row, pfFio);
      qsizetype from = 0;
      for (const QString& w : words) {
        // Each word is searched for from the end of the previous match, so the words must appear
        // in order without overlapping. IV then AN matches IVAN at 0 and 2, but AN then IV fails.
        const qsizetype at = name.indexOf(w, from);
        if (at < 0) return false;
        from = at + w.size();
      }
    }
    return true;
  };
}

namespace {
// Both texts already in upper case.
bool MaskMatchesUpper(const QString& t, const QString& p) {
  // This is a greedy match with backtracking to the last '*'. star is the pattern position of that
  // '*', and mark is the last text position it has absorbed. On a mismatch, the star takes one
  // more character and matching resumes after it. Trace "ABC" with "A*C": A matches; '*' sets
  // star=1, mark=1; 'C' against 'B' fails, so the star takes B (ti=2); 'C' matches; the pattern is
  // used up, so the result is true.
  qsizetype ti = 0, pi = 0, star = -1, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == QLatin1Char('?') || (p[pi] != QLatin1Char('*') && p[pi] == t[ti]))) {
      ++ti;
      ++pi;
    } else if (pi < p.size() && p[pi] == QLatin1Char('*')) {
      star = pi++;
      mark = ti;
    } else if (star >= 0) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == QLatin1Char('*')) ++pi;
  return pi == p.size();
}
}  // namespace

bool MaskMatches(const QString& text, const QString& mask) { return MaskMatchesUpper(text.toUpper(), mask.toUpper()); }

QString PersonRecord(const Model& m, std::int64_t index, bool fromDatabase) {
  if (index <= 0 || index >= static_cast<std::int64_t>(m.aIndi.size())) return QString();
  const TINDI& p = m.aIndi[static_cast<std::size_t>(index)];
  return fromDatabase ? p._UID.str() : p.INDI.str();
}

// An empty record returns 0 before the scan, so persons whose INDI or _UID is empty are never
// found. The scan is linear and the first match wins.
std::int64_t FindPersonRecord(const Model& m, const QString& record, bool fromDatabase) {
  if (record.isEmpty()) return 0;
  for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
    const TINDI& p = m.aIndi[i];
    if ((fromDatabase ? p._UID : p.INDI).str() == record) return static_cast<std::int64_t>(i);
  }
  return 0;
}

std::int64_t FindPersonByText(const Model& m, const QString& text,
                              const std::function<bool(std::int64_t)>& visible) {
  QString p = text;
  // Blanks become '*', and a '*' is added at the end, which makes the text a prefix pattern. "iv
  // pe" becomes "IV*PE*" and matches "IVANOV PETR". Any '?' or '*' typed by the user also acts as
  // a wildcard.
  p.replace(QLatin1Char(' '), QLatin1Char('*'));
  p = p.toUpper() + QLatin1Char('*');
  const QString anywhere = QLatin1Char('*') + p;
  for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
    const auto idx = static_cast<std::int64_t>(i);
    // An empty visible function lets every person through.
    if (visible && !visible(idx)) continue;
    const QString name = m.aIndi[i].FIO1.toUpper();
    if (MaskMatchesUpper(name, p) || MaskMatchesUpper(name, anywhere)) return idx;
  }
  return 0;
}
