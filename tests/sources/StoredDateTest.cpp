// The texts of a stored date made straight from its numbers (dbvalues::StoredDate) against the general
// rules that join the display texts and rewrite them (dbvalues::StoredDateByRules), and the shared year
// and sort-key texts (dbvalues::TDateTexts).
#include "sources/readers/DbValues.h"

#include "app/core/UnitFunc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using dbvalues::TStoredDate;
using Part = TStoredDate::Part;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::string Show(const Part& p) { return p.known ? std::to_string(p.number) : std::string("NULL"); }

std::string Show(const TStoredDate& d) {
  return Show(d.day) + "," + Show(d.month) + "," + Show(d.year) + "," + Show(d.day2) + "," + Show(d.month2) + "," +
         Show(d.year2) + " julian " + std::to_string(d.isJulian) + " bc " + std::to_string(d.isDateBC) + " type " +
         std::to_string(d.type) + " sort " + std::to_string(d.sort1) + "," + std::to_string(d.sort2);
}

// Every field, its characters and whether it is null.
void ExpectSame(const TDATES& a, const TDATES& b, const TStoredDate& d) {
  const auto same = [&](const QString& x, const QString& y, const char* field) {
    // Compared as they are; their UTF-8 is made only for the message of a difference.
    EXPECT_TRUE(x == y) << field << " of " << Show(d) << "\n  " << x.toStdString() << "\n  " << y.toStdString();
    EXPECT_EQ(x.isNull(), y.isNull()) << field << " null of " << Show(d);
  };
  same(a.NORM, b.NORM, "NORM");
  same(a.ORIG, b.ORIG, "ORIG");
  same(a.STYPE, b.STYPE, "STYPE");
  same(a.SORT1, b.SORT1, "SORT1");
  same(a.SORT2, b.SORT2, "SORT2");
  same(a.YEARS, b.YEARS, "YEARS");
  same(a.CALEN, b.CALEN, "CALEN");
  EXPECT_EQ(a.DDATE, b.DDATE) << "DDATE of " << Show(d);
}

// Days and months: unknown, 0, within and just outside their range, negative (a sign in the text, which
// FROM ... TO rewrites), long and the extremes. Years: unknown, outside 1..9999 on both sides, its edges.
const std::vector<Part> kDays = {{false, 0}, {true, 0},  {true, 1},   {true, 5},    {true, 12},   {true, 13},
                                 {true, 31}, {true, 32}, {true, -1},  {true, -12},  {true, 123},  {true, kMin},
                                 {true, kMax}};
const std::vector<Part> kYears = {{false, 0}, {true, 0},    {true, 1},     {true, 99},   {true, 1900},
                                  {true, 9999}, {true, 10000}, {true, -5}, {true, kMax}, {true, kMin}};
// Every type code, and codes outside them (below, above, and beyond an int).
const std::int64_t kTypes[] = {kMin, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 101, kMax};

// The other date of a case while one date runs over all its parts: none known, a year alone, a whole
// day, a day alone, a negative month.
const Part kOther[][3] = {{{false, 0}, {false, 0}, {false, 0}},
                          {{false, 0}, {false, 0}, {true, 1902}},
                          {{true, 7}, {true, 3}, {true, 1901}},
                          {{true, 12}, {false, 0}, {false, 0}},
                          {{true, 3}, {true, -4}, {true, 1903}},
                          {{false, 0}, {true, 11}, {false, 0}}};

// Stored sort keys: equal and unequal, zero, negative, short, long, the extremes, and the first or
// second date's own "yyyymmdd" and digit (or a neighbour's), whose text is made from the day.
void SetSortKeys(TStoredDate& d, std::size_t variant) {
  const auto small = [](const Part& p) { return p.number > -100000 && p.number < 100000 ? p.number : 0; };
  const std::int64_t own = small(d.year) * 100000 + small(d.month) * 1000 + small(d.day) * 10;
  const std::int64_t own2 = small(d.year2) * 100000 + small(d.month2) * 1000 + small(d.day2) * 10;
  const std::int64_t pairs[][2] = {{0, 0},           {190003120, 190003120}, {190003129, 190003121}, {-5, 5},
                                   {kMin, kMax},     {own + 7, own + 7},     {own, own + 10},        {own + 10, own + 3},
                                   {12, 1234567890}, {own + 1, -own},        {own + 3, own2 + 4},    {own2 + 9, own2},
                                   {own2 - 1, own2 + 10}};
  const std::size_t k = variant % std::size(pairs);
  d.sort1 = pairs[k][0];
  d.sort2 = pairs[k][1];
}

// One date and the general rules, with and without shared texts.
void Check(const TStoredDate& d, dbvalues::TDateTexts& texts) {
  const TDATES rules = dbvalues::StoredDateByRules(d);
  ExpectSame(dbvalues::StoredDate(d), rules, d);
  ExpectSame(dbvalues::StoredDate(d, &texts), rules, d);
}

TEST(StoredDate, TextsFromTheNumbersEqualTheGeneralRules) {
  dbvalues::TDateTexts texts;
  std::size_t n = 0, exact = 0;
  for (const std::int64_t type : kTypes)
    for (int flags = 0; flags < 4; ++flags) {
      TStoredDate d;
      d.type = type;
      d.isJulian = flags & 1;
      d.isDateBC = flags & 2;
      // The first date over all its parts, then the second, the other one from kOther in turn.
      for (int which = 0; which < 2; ++which)
        for (const Part& day : kDays)
          for (const Part& month : kDays)
            for (const Part& year : kYears) {
              const Part(&other)[3] = kOther[n % std::size(kOther)];
              Part* first[3] = {&d.day, &d.month, &d.year};
              Part* second[3] = {&d.day2, &d.month2, &d.year2};
              Part** runs = which == 0 ? first : second;
              Part** stays = which == 0 ? second : first;
              *runs[0] = day;
              *runs[1] = month;
              *runs[2] = year;
              for (int k = 0; k < 3; ++k) *stays[k] = other[k];
              SetSortKeys(d, n / 3);
              Check(d, texts);
              if (::testing::Test::HasFailure()) return;  // one case tells; a flood of them does not
              ++n;
              exact += d.type == 0 && d.day.known && d.month.known && d.year.known && d.day.number >= 1 &&
                       d.day.number <= 31 && d.month.number >= 1 && d.month.number <= 12 && d.year.number >= 1 &&
                       d.year.number <= 9999;
            }
    }
  EXPECT_GT(exact, 500u);
}

// A FROM ... TO date turns every sign of its display text into " TO ", a BET ... AND date does not; the
// month word goes to the second date when the first is a year alone. Written out, as a reader sees them.
TEST(StoredDate, SignsAndMonthWordsOfRanges) {
  const auto date = [](Part d, Part m, Part y, Part d2, Part m2, Part y2, std::int64_t type) {
    TStoredDate s;
    s.day = d, s.month = m, s.year = y, s.day2 = d2, s.month2 = m2, s.year2 = y2, s.type = type;
    return dbvalues::StoredDate(s);
  };
  const Part none{false, 0};
  const auto at = [](std::int64_t v) { return Part{true, v}; };
  EXPECT_EQ(date(at(-5), at(3), at(1900), at(7), at(-4), at(1901), 8).ORIG, u"FROM  TO 5 MAR 1900 TO 07. TO 4.1901");
  EXPECT_EQ(date(at(-5), at(3), at(1900), at(7), at(-4), at(1901), 8).NORM, u"-5.03.1900-07.-4.1901");
  EXPECT_EQ(date(at(-5), at(3), at(1900), at(7), at(-4), at(1901), 4).ORIG, u"BET -5 MAR 1900 AND 07.-4.1901");
  EXPECT_EQ(date(none, none, at(1900), at(7), at(4), at(1901), 5).ORIG, u"1900 OR 07 APR 1901");
  EXPECT_EQ(date(none, none, none, none, at(4), none, 4).ORIG, u"BET  AND  APR ");
  EXPECT_EQ(date(at(1), at(1), at(1), none, none, none, 9).ORIG, u"");
}

// Equal years and sort keys share one text; many distinct keys keep the table bounded and still give
// each its text.
TEST(StoredDate, SharedTextsAreOneTextAndBounded) {
  dbvalues::TDateTexts texts;
  TStoredDate a, b;
  a.day = {true, 5}, a.month = {true, 3}, a.year = {true, 1900}, a.sort1 = a.sort2 = 190003050;
  b.month = {true, 6}, b.year = {true, 1900}, b.type = dbvalues::dtAbout, b.sort1 = 190006000, b.sort2 = 190006990;
  const TDATES x = dbvalues::StoredDate(a, &texts), y = dbvalues::StoredDate(b, &texts);
  const TDATES z = dbvalues::StoredDate(b, &texts);
  EXPECT_TRUE(x.YEARS.isSharedWith(y.YEARS));
  EXPECT_TRUE(y.SORT1.isSharedWith(z.SORT1));
  EXPECT_TRUE(y.SORT2.isSharedWith(z.SORT2));
  EXPECT_TRUE(x.SORT1.isSharedWith(x.SORT2));
  for (const int year : {1, 99, 100, 101, 1899, 9999}) {
    EXPECT_EQ(texts.Year(year), QString::number(year).rightJustified(4, u'0'));
    EXPECT_TRUE(texts.Year(year).isSharedWith(texts.Year(year)));
  }
  // Past the bound the table starts afresh: every key, asked again in any order, still gives its text.
  const std::size_t keys = 3 * dbvalues::TDateTexts::kSortKeys + 17;
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < keys; ++i) {
      const std::int64_t key = round == 0 ? std::int64_t(i) * 7919 - 5000 : std::int64_t(keys - i) * 7919 - 5000;
      const QString expected = ZeroPadInt(key, 9).left(8);
      ASSERT_EQ(texts.SortKey(key), expected) << key;
      ASSERT_TRUE(texts.SortKey(key).isSharedWith(texts.SortKey(key))) << key;
    }
}

}  // namespace
