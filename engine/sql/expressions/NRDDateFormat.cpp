// Parsing a format, and the two conversions.
#include "engine/sql/expressions/NRDDateFormat.h"

#include <array>
#include <cmath>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"

namespace nrd {
namespace {

// Each entry sits at the index of its TDateFormatType, so a match at index t becomes a token by a
// plain cast, and DebugGetTotenList prints a type's name by that same index.
constexpr std::array<std::string_view, 26> kTokenTexts = {
    "YYYY", "YY", "YEAR", "Q", "MONTH", "MON", "MM", "M", "RM", "DDD", "DD", "DAY", "DY",
    "DW", "D", "HH12", "HH24", "HH", "H12", "H24", "H", "NN", "N", "SS", "S", "AMPM"};
// This is the length of "MONTH", the longest entry, and the constructor tries lengths down from
// it.
constexpr std::size_t kLongestToken = 5;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Pads to at least two characters: 5 gives "05", and 12 stays "12".
std::string TwoDigits(int v) {
  std::string r = std::to_string(v);
  return r.size() < 2 ? "0" + r : r;
}

}  // namespace

// The constructor cuts the format in one pass. `pending` marks the start of literal text not yet
// emitted, and `flush` emits it as a single dfText token, so runs of unmatched characters join
// into one token. For "YYYY-MM" the scan emits YYYY, keeps "-" pending, and on reaching "MM"
// flushes "-" before it emits MM.
TDateFormater::TDateFormater(std::string_view dateFormat) : FFormat(dateFormat) {
  const std::string_view f = FFormat;
  std::size_t pending = 0;
  char quote = 0;
  auto flush = [&](std::size_t end) {
    if (end > pending) FDateFormat.push_back({dfText, std::string(f.substr(pending, end - pending))});
  };
  std::size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    // An opening quote ends the literal before it. The quote character itself never enters any
    // token.
    if (quote == 0 && (c == '\'' || c == '"')) {
      flush(i);
      quote = c;
      pending = ++i;
      continue;
    }
    if (quote != 0) {
      if (c == quote) {
        // The quoted part becomes its own text token, even when it is empty, as with ''.
        FDateFormat.push_back({dfText, std::string(f.substr(pending, i - pending))});
        quote = 0;
        pending = i + 1;
      }
      ++i;
      continue;
    }
    bool matched = false;
    // Lengths are tried from the longest still available down to 1, so the first match is the
    // longest one. "HH24" therefore wins over "HH" and "H", and "DAY" wins over "DD". The break
    // leaves the table loop, and `matched` ends the length loop.
    for (std::size_t len = std::min(kLongestToken, f.size() - i); len >= 1 && !matched; --len) {
      const std::string upper = AnsiUpperCase(f.substr(i, len));
      for (std::size_t t = 0; t < kTokenTexts.size(); ++t) {
        if (upper == kTokenTexts[t]) {
          flush(i);
          // The token keeps the format's own spelling; only the comparison is uppercased.
          FDateFormat.push_back({static_cast<TDateFormatType>(t), std::string(f.substr(i, len))});
          i += len;
          pending = i;
          matched = true;
          break;
        }
      }
    }
    // An unmatched character stays in the pending literal.
    if (!matched) ++i;
  }
  // This emits the trailing literal. Because the last quote's `pending` runs to the end, an
  // unclosed quote makes the rest of the format literal.
  flush(f.size());
}

// ToDate reads by position. Each token uses a fixed number of characters, or one or two for the
// short forms, and it never searches for separators.
TDateTime TDateFormater::ToDate(std::string_view str) const {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  auto invalid = [&]() -> ENRDException {
    return ENRDException(30510, "Invalid date '%s' for format '%s'", {std::string(str), FFormat});
  };
  // `pos` moves on by `count` even at the end of the text, so every later token gets an empty or
  // shortened view.
  auto take = [&](std::size_t count) {
    std::string_view r = pos < str.size() ? str.substr(pos, count) : std::string_view();
    pos += count;
    return r;
  };
  auto number = [&](std::string_view text) {
    std::int32_t v = 0;
    if (!TryStrToInt(text, v)) throw invalid();
    return v;
  };
  // One digit, or two when a digit follows the first.
  auto oneOrTwo = [&]() { return number(take(pos + 1 < str.size() && IsDigit(str[pos + 1]) ? 2 : 1)); };
  for (const TDateFormatToken& t : FDateFormat) {
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR: year = number(take(4)); break;
      case dfYY: {
        const int y = number(take(2));
        // This is a two-digit year window: "29" gives 2029 and "30" gives 1930.
        year = y < 30 ? y + 2000 : y + 1900;
        break;
      }
      case dfQ: {
        const int q = number(take(1));
        // A quarter sets the first month of that quarter, so Q=3 gives month 7. An MM token later
        // in the format overwrites it.
        month = (q - 1) * 3 + 1;
        break;
      }
      case dfMM: month = number(take(2)); break;
      case dfM: month = oneOrTwo(); break;
      case dfDD: day = number(take(2)); break;
      case dfD: day = oneOrTwo(); break;
      case dfHH24: hour = number(take(2)); break;
      case dfHH12:
      case dfHH:
      case dfH24:
      case dfH12:
      case dfH: hour = oneOrTwo(); break;
      case dfNN: minute = number(take(2)); break;
      case dfN: minute = oneOrTwo(); break;
      case dfSS: second = number(take(2)); break;
      case dfS: second = oneOrTwo(); break;
      // AM/PM changes only an hour already read, so it must follow the hour token in the format.
      // "7 PM" gives 19 and "12 AM" gives 0.
      case dfAMPM: {
        const std::string w(take(2));
        const std::string u = AnsiUpperCase(w);
        if (u == "PM") {
          if (hour < 12) hour += 12;
        } else if (u == "AM") {
          if (hour == 12) hour = 0;
        } else {
          throw ENRDException(30129, "AM/PM word expected, but '%s' found", {w});
        }
        break;
      }
      // The literal's characters are skipped without being compared to the text.
      case dfText: take(t.Text.size()); break;
      // Names, Roman months, day of year and day of week skip as many characters as their token
      // text has in the format. For example, "MONTH" skips 5.
      default: take(t.Text.size()); break;  // names and numbers that are not read
    }
  }
  TDateTime date = 0;
  // The date is encoded only when year, month and day were all read. Otherwise it stays 0, which
  // is the case for a time-only format.
  if (year != 0 && month != 0 && day != 0 && !TryEncodeDate(year, month, day, date)) throw invalid();
  TDateTime time = 0;
  // The time is always encoded, so a value out of range, such as hour 24 or minute 60, raises
  // 30510.
  if (!TryEncodeTime(hour, minute, second, 0, time)) throw invalid();
  // Before 1899-12-30 the serial is negative and its fraction still counts forward from midnight.
  return ComposeDateTime(date, time);
}

std::string TDateFormater::ToString(TDateTime dateTime) const {
  int year = 0, month = 0, day = 0;
  if (!TryDecodeDate(dateTime, year, month, day))
    throw ENRDException(30510, "Invalid date '%s' for format '%s'", {FloatToStr(dateTime), FFormat});
  int hour = 0, minute = 0, second = 0, ms = 0;
  DecodeTime(dateTime, hour, minute, second, ms);
  const TFormatSettings& fs = FormatSettings();
  // Converts to twelve-hour form: 0 gives 12, 13 gives 1, and 12 stays 12.
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  static const char* const kRoman[12] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"};
  // Day of week with Monday first: the platform numbers Sunday 1.
  const int dayOfWeek = (DayOfWeek(dateTime) + 5) % 7 + 1;
  std::string r;
  for (const TDateFormatToken& t : FDateFormat) {
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR: {
        std::string y = std::to_string(year);
        // Pads the year to four digits, so 812 gives "0812".
        r += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
        break;
      }
      // Keeps the last two digits, so 2005 gives "05".
      case dfYY: r += TwoDigits(year % 100); break;
      case dfQ: r += std::to_string((month - 1) / 3 + 1); break;
      case dfMONTH: r += fs.LongMonthNames[month - 1]; break;
      case dfMON: r += fs.ShortMonthNames[month - 1]; break;
      case dfMM: r += TwoDigits(month); break;
      case dfM: r += std::to_string(month); break;
      case dfRM: r += kRoman[month - 1]; break;
      // Name tables are indexed by the platform's day of week, in which Sunday is 1.
      case dfDDD: r += fs.ShortDayNames[DayOfWeek(dateTime) - 1]; break;
      case dfDD: r += TwoDigits(day); break;
      case dfDAY: r += fs.LongDayNames[DayOfWeek(dateTime) - 1]; break;
      case dfD: r += std::to_string(day); break;
      case dfDY: {
        TDateTime start = 0;
        TryEncodeDate(year, 1, 1, start);
        // Gives the day of the year: the whole days since January 1 plus one, so February 1 gives
        // 31 + 1 = 32.
        r += std::to_string(static_cast<int>(std::floor(DatePart(dateTime)) - std::floor(start)) + 1);
        break;
      }
      case dfDW: r += std::to_string(dayOfWeek); break;
      case dfHH12:
      case dfHH: r += TwoDigits(hour12); break;
      case dfH12:
      case dfH: r += std::to_string(hour12); break;
      case dfHH24: r += TwoDigits(hour); break;
      case dfH24: r += std::to_string(hour); break;
      case dfNN: r += TwoDigits(minute); break;
      case dfN: r += std::to_string(minute); break;
      case dfSS: r += TwoDigits(second); break;
      case dfS: r += std::to_string(second); break;
      // Hours 12 to 23 are PM, so noon is PM and midnight (hour 0) is AM.
      case dfAMPM: r += hour > 11 ? "PM" : "AM"; break;
      case dfText: r += t.Text; break;
    }
  }
  return r;
}

// Sums a fixed width per token and the full length of each literal; every token not listed counts
// 2. "YYYY-MM-DD" gives 4+1+2+1+2 = 10.
std::int32_t TDateFormater::GetStringMaxSize() const {
  std::int32_t n = 0;
  for (const TDateFormatToken& t : FDateFormat) {
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR:
      case dfRM:
      case dfDY: n += 4; break;
      case dfQ: n += 1; break;
      case dfMONTH: n += 9; break;
      case dfMON:
      case dfDDD: n += 3; break;
      case dfDAY: n += 12; break;
      case dfText: n += static_cast<std::int32_t>(t.Text.size()); break;
      default: n += 2; break;
    }
  }
  return n;
}

// This relies on the enum's order: every type from dfHH12 on (hours, minutes, seconds, AMPM) marks
// a time. dfText, the last type, is skipped before the check. A format made only of literals falls
// through to aftDateTime.
TNRDAdvancedFieldType TDateFormater::GetDataType() const {
  bool date = false, time = false;
  for (const TDateFormatToken& t : FDateFormat) {
    if (t.TokenType == dfText) continue;
    if (t.TokenType >= dfHH12) time = true;
    else date = true;
  }
  if (time && !date) return aftTime;
  if (date && !time) return aftDate;
  return aftDateTime;
}

// Lists the tokens one per line, numbered from 1, with CRLF endings, for example "1 <dfYYYY> =
// 'yyyy'".
std::string TDateFormater::DebugGetTotenList() const {
  std::string r;
  for (std::size_t i = 0; i < FDateFormat.size(); ++i) {
    const TDateFormatToken& t = FDateFormat[i];
    r += std::to_string(i + 1);
    r += t.TokenType == dfText ? std::string(" <dfText> = '")
                               : " <df" + std::string(kTokenTexts[t.TokenType]) + "> = '";
    r += t.Text + "'\r\n";
  }
  return r;
}

}  // namespace nrd
