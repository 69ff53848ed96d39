// Values of the genealogy databases as the readers take them.
#include "sources/readers/DbValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The short way for stamps written the common way gives what the general rules give, to the last bit,
// over days at and around the bounds of months, leap years and the years, times with and without
// seconds, fractions and zones, and texts the short way leaves to the rules (blanks, other forms,
// letters, days that do not exist, which the rules then read as numbers).
TEST(DbValues, StampsTakeAShortWayWithTheSameValue) {
  const char* const times[] = {"",           " 00:00",          "T23:59:59",      " 12:34:56.789", " 12:34:56.",
                               " 24:00",     " 12:60",          " 12:34:60",      "T01:02:03Z",    " 01:02:03+03:00",
                               " 01:02:03 ", " 01:02",          "Z",              "x",             " 1:02:03",
                               "T",          " 01:02:03.5z  ", " 01:02:03\xD0\x96", " 01:02:03-0500"};
  const char* const forms[] = {"%04d-%02d-%02d", " %04d-%02d-%02d", "%04d-%d-%02d", "%04d%02d%02d", "%04d-%02d-%02d "};
  int checked = 0;
  for (const char* form : forms)
    for (int y : {0, 1, 99, 1582, 1899, 1900, 1970, 2000, 2024, 2100, 9999})
      for (int m : {0, 1, 2, 3, 12, 13})
        for (int d : {0, 1, 28, 29, 30, 31, 32})
          for (const char* time : times) {
            char date[32];
            std::snprintf(date, sizeof date, form, y, m, d);
            const std::string stamp = std::string(date) + time;
            const TDateTime a = dbvalues::DateTimeText(stamp), b = dbvalues::DateTimeTextByRules(stamp);
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << stamp << ": " << a << " against " << b;
            ++checked;
          }
  for (const char* other : {"", "2020", "2020-01", "2555018.34804398", "abc", "2020-01-01T12", "2020-01-01 12:3"}) {
    const TDateTime a = dbvalues::DateTimeText(other), b = dbvalues::DateTimeTextByRules(other);
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << other;
  }
  EXPECT_GT(checked, 10000);
  // A value the rules give, to see that the comparison is not of zeros alone.
  EXPECT_DOUBLE_EQ(dbvalues::DateTimeText("1900-01-01 12:00:00"), 2.5);
}
