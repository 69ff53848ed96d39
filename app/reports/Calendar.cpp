/*
 * Builds the anniversary calendar: each day from today through the next 730 days that falls on an
 * event's day and month, or is a whole multiple of 1000 days away from it, gives a row. Informer
 * prepares birth, death and marriage events once with MakeEvent, scans the days in order and
 * returns rows. CreateCalendarDataSet and FillCalendarDataSet turn those rows into a dataset.
 * CalendarJubilee and CalendarCellStyle mark round numbers and choose a colour style by event
 * type.
 */
#include "app/reports/Calendar.h"

#include <cmath>

#include "app/core/UnitFunc.h"
#include "platform/qt/ClientDataSet.h"

namespace {

using platform::TFieldDef;
using platform::TFieldType;

// Each Event points at one of these markers. CalendarCellStyle compares a row's Type text with
// them, so their texts must stay distinct.
const QString kBirth = QStringLiteral("*");
const QString kDeath = QString(QChar(0x253C));  // "┼"
const QString kMarriage = QStringLiteral("x");

// One event that may give rows, prepared once: its day number, the day and month its display text
// begins with ("dd.mm"; 0 when it does not), and its year for the anniversary.
struct Event {
  // The whole day number, with the time fraction dropped, so subtracting it from a scanned day
  // gives a whole count of days.
  std::int64_t day = 0;
  int dd = 0, mm = 0;
  int year = 0;
  QDate date;
  const QString* type = nullptr;
  std::int64_t a = 0, b = 0;  // person, or husband and wife
  bool family = false;
};

// Gives 0 when the text is too short or either character is not a digit. Since no day or month is
// 0, such an event never matches an anniversary.
int TwoDigits(const QString& s, int at) {
  if (s.size() < at + 2 || !s[at].isDigit() || !s[at + 1].isDigit()) return 0;
  return s[at].digitValue() * 10 + s[at + 1].digitValue();
}

// Rejects unknown dates, dates whose lower or upper sort key names an impossible day, and day
// numbers that QDate cannot represent. Only dd and mm are left untouched when the display text
// does not start "dd.mm".
bool MakeEvent(const TDATES& d, const QString* type, Event& e) {
  if (d.DDATE == kUnknownDate || ImpossibleDay(d.SORT1) || ImpossibleDay(d.SORT2)) return false;
  e.day = static_cast<std::int64_t>(std::floor(d.DDATE));
  e.date = SerialToDate(static_cast<TDateTime>(e.day));
  if (!e.date.isValid()) return false;
  // The anniversary compares "dd.mm" with the start of the display text.
  if (d.NORM.size() >= 5 && d.NORM[2] == u'.') {
    e.dd = TwoDigits(d.NORM, 0);
    e.mm = TwoDigits(d.NORM, 3);
  }
  bool ok = false;
  // Anniversary years count from YEARS when it is a number, else from the calendar year of the day
  // number.
  e.year = d.YEARS.toInt(&ok);
  if (!ok) e.year = e.date.year();
  e.type = type;
  return true;
}

}  // namespace

// A day can give both a 1000-day row and an anniversary row for the same event. The cap is checked
// only after a whole day, so a run may end with more than 100 rows.
std::vector<TCalendarRow> Informer(const Model& m, const TCalendarOptions& o) {
  const QDate today = o.Today.isValid() ? o.Today : QDate::currentDate();
  const std::int64_t first = static_cast<std::int64_t>(std::floor(DateToSerial(today)));
  const std::int64_t persons = static_cast<std::int64_t>(m.aIndi.size());
  const std::int64_t families = static_cast<std::int64_t>(m.aFam.size());
  // Index 0 and out-of-range indices count as neither dead nor favourite, so a missing spouse
  // never excludes a family.
  auto dead = [&](std::int64_t i) { return i > 0 && i < persons && m.aIndi[static_cast<std::size_t>(i)].DEAT == QLatin1String("+"); };
  auto favorite = [&](std::int64_t i) { return i > 0 && i < persons && !m.aIndi[static_cast<std::size_t>(i)].FAVOR.isEmpty(); };

  // The events in the order the days are scanned: per person its birth and death, then the families.
  std::vector<Event> events;
  if (o.Births || o.Deaths) {
    for (std::int64_t j = 1; j < persons; ++j) {
      const TINDI& p = m.aIndi[static_cast<std::size_t>(j)];
      if (o.OnlyFavorites && p.FAVOR.isEmpty()) continue;
      if (o.OnlyAlive && p.DEAT == QLatin1String("+")) continue;
      Event e;
      e.a = j;
      if (o.Births && MakeEvent(p.BIRT_DATE, &kBirth, e)) events.push_back(e);
      if (o.Deaths && p.DEAT == QLatin1String("+") && MakeEvent(p.DEAT_DATE, &kDeath, e)) events.push_back(e);
    }
  }
  if (o.Marriages) {
    for (std::int64_t j = 1; j < families; ++j) {
      const TFAM& f = m.aFam[static_cast<std::size_t>(j)];
      if (f.MARR.isEmpty()) continue;
      // With OnlyFavorites, a marriage is kept when either spouse is a favourite. With OnlyAlive,
      // it is dropped when either spouse is dead.
      if (o.OnlyFavorites && !favorite(f.HUSB) && !favorite(f.WIFE)) continue;
      if (o.OnlyAlive && (dead(f.HUSB) || dead(f.WIFE))) continue;
      Event e;
      e.a = f.HUSB;
      e.b = f.WIFE;
      e.family = true;
      if (MakeEvent(f.MARR_DATE, &kMarriage, e)) events.push_back(e);
    }
  }

  // Out-of-range indices read person 0's name instead of failing.
  auto fio = [&](std::int64_t i) -> const QString& {
    return m.aIndi[static_cast<std::size_t>(i >= 0 && i < persons ? i : 0)].FIO1;
  };
  std::vector<TCalendarRow> rows;
  // 731 days, from today through today + 730.
  for (int i = 0; i <= 730; ++i) {
    const std::int64_t d = first + i;
    const QDate day = today.addDays(i);
    const int dd = day.day(), mm = day.month();
    for (const Event& e : events) {
      const std::int64_t since = d - e.day;
      // Example: an event on day 45000 seen on day 46000 gives since 1000 and a row with Days
      // 1000. since 0, the event's own day, also matches.
      const bool thousand = since % 1000 == 0;
      const bool anniversary = e.dd == dd && e.mm == mm;
      if (!thousand && !anniversary) continue;
      TCalendarRow r;
      r.DateCalend = day;
      r.DateOrig = e.date;
      r.Persons = e.family ? fio(e.a) + QStringLiteral(" + ") + fio(e.b) : fio(e.a);
      r.Type = *e.type;
      // Days is cleared after its row is pushed, so an anniversary row on the same day carries
      // only Years.
      if (thousand) {
        r.Days = static_cast<int>(since);
        rows.push_back(r);
        r.Days.reset();
      }
      if (anniversary) {
        r.Years = day.year() - e.year;
        rows.push_back(std::move(r));
      }
    }
    if (rows.size() > 100) break;
  }
  return rows;
}

std::vector<TReportColumn> CalendarColumns() {
  return {{QStringLiteral("DateCalend"), QStringLiteral("День"), 85},
          {QStringLiteral("DateOrig"), QStringLiteral("Дата"), 85},
          {QStringLiteral("Persons"), QStringLiteral("Участники"), 330},
          {QStringLiteral("Type"), QStringLiteral("Тип"), 40},
          {QStringLiteral("Years"), QStringLiteral("Лет"), 45},
          {QStringLiteral("Days"), QStringLiteral("Дней"), 55}};
}

// The field widths are those the dataset stores. Persons is cut to 120 characters when filled.
void CreateCalendarDataSet(platform::TClientDataSet& cds) {
  cds.Close();
  cds.SetFieldDefs({{QStringLiteral("DateCalend"), TFieldType::WideString, 10},
                    {QStringLiteral("DateOrig"), TFieldType::WideString, 10},
                    {QStringLiteral("Persons"), TFieldType::WideString, 120},
                    {QStringLiteral("Type"), TFieldType::WideString, 9},
                    {QStringLiteral("Years"), TFieldType::Integer, 0},
                    {QStringLiteral("Days"), TFieldType::Integer, 0}});
  cds.CreateDataSet();
}

// Controls are disabled while appending rows in bulk. An absent Years or Days becomes a null value
// rather than 0.
void FillCalendarDataSet(platform::TClientDataSet& cds, const std::vector<TCalendarRow>& rows) {
  CreateCalendarDataSet(cds);
  cds.DisableControls();
  cds.Reserve(rows.size());
  const QString format = QStringLiteral("dd.MM.yyyy");
  for (const TCalendarRow& r : rows)
    cds.AppendRecord({r.DateCalend.toString(format), r.DateOrig.toString(format), CutField(r.Persons, 120), r.Type,
                      r.Years ? QVariant(*r.Years) : QVariant(), r.Days ? QVariant(*r.Days) : QVariant()});
  // Leaves the dataset positioned on its first row before controls refresh.
  cds.First();
  cds.EnableControls();
}

bool CalendarJubilee(const std::optional<int>& years, const std::optional<int>& days) {
  // Example: a birth on 5 March 1950, seen on 5 March 2025, gives Years 75, which is a jubilee
  // because 75 % 5 == 0.
  return (years && *years % 5 == 0) || (days && *days % 5000 == 0);
}

int CalendarCellStyle(const QString& type, const QString& field, const std::optional<int>& years,
                      const std::optional<int>& days) {
  // A round number is highlighted with style 5 only in its own column. Other cells take the style
  // of their event type.
  if ((field == QLatin1String("Years") && years && *years % 5 == 0) ||
      (field == QLatin1String("Days") && days && *days % 5000 == 0))
    return 5;
  if (type == kBirth) return 2;
  if (type == kMarriage) return 3;
  if (type == kDeath) return 4;
  return 0;
}
