// Value readers shared by the genealogy database readers: typed column values turned into the model's
// texts, day counts and flags, the texts of a date stored as numbers, and the GEDCOM form of a date given
// as a display text and a type code. The databases are files of another program and untrusted: every
// routine here accepts any storage class and falls back (empty text, 0, false) instead of failing. The
// functions are stateless and callable from anywhere; a TDateTexts belongs to one thread.
#pragma once

#include "app/core/GDate.h"
#include "app/core/Model.h"
#include "platform/SqliteDb.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dbvalues {

// A text column as UTF-16 (invalid UTF-8 sequences become U+FFFD); NULL and BLOB give the empty text.
QString Text(const platform::TSqliteValue& v);
// Bytes taken as UTF-8 text (a BLOB that holds a long text).
QString Utf8Bytes(const std::string& bytes);
// Bytes taken as UTF-16LE characters up to the first NUL character or the end (an odd last byte is
// dropped).
QString Utf16LeBytes(const std::string& bytes);
// A text as its UTF-16LE bytes, as a long text is stored in a BLOB.
std::string Utf16LeOf(const QString& text);

// A record id as the model keeps it: an integer (or a whole REAL) as its decimal text, a text trimmed,
// NULL and BLOB as the empty text.
QString IdText(const platform::TSqliteValue& v);
// The decimal text of a whole number as QString::number writes it ("-" before a negative one), and two
// such texts with a blank between, made as one text without the general number formatting.
QString DecimalText(std::int64_t v);
QString DecimalText(std::int64_t a, std::int64_t b);

// A date-time column as a day count (days since 30 December 1899, time of day as the fraction):
// ISO-8601 text ("yyyy-mm-dd", optionally followed by "T" or a blank and "hh:mm", ":ss", ".fff" and a
// zone, which is ignored), or a number (INTEGER, REAL or a numeric text) taken as a Julian day. NULL,
// BLOB, unreadable texts and dates outside the years 1 to 9999 give 0 (no date).
TDateTime DateTime(const platform::TSqliteValue& v);
// The same for a TEXT value given as its UTF-8 bytes.
TDateTime DateTimeText(std::string_view utf8);
// The same by the general rules alone (DateTimeText reads the common form of a stamp a shorter way that
// gives the same).
TDateTime DateTimeTextByRules(std::string_view utf8);

// A Boolean column: 0/1, true/false (any case), "t"/"f", "yes"/"no"; anything else false.
inline bool Boolean(const platform::TSqliteValue& v) { return v.AsBoolean(); }

// Every CR LF pair made one blank.
QString CrLfToBlank(const QString& text);

// Date type codes of the databases, with their display symbols and GEDCOM words.
enum TDateType : int {
  dtExact = 0,
  dtAbout = 1,
  dtBefore = 2,
  dtAfter = 3,
  dtBetween = 4,
  dtOr = 5,
  dtCalculated = 6,
  dtEstimated = 7,
  dtFromTo = 8,
};

// Fills d.STYPE and d.ORIG from d.NORM (a display text written with the symbols "~", "<", ">", "..",
// "(...)" and "-") and the date's type and flags: the qualifier word, the GEDCOM text with "?" removed,
// the month of the first date as its abbreviation, and the Julian escape in front.
void SetGedcomDateText(TDATES& d, int type, bool isJulian, bool isDateBC);

// The date of an ".at4" Dates row, rebuilt from its short text (day, month and year as "dd.mm.yyyy"
// with "?" for an unknown part, and the symbols above) with the help of its day, month, year, type and
// flags: the display text NORM (unknown parts widened to "??" and "????"), the "yyyymmdd" bounds
// SORT1/SORT2 (an open end is today), YEARS, the exact day and the GEDCOM text ORIG. A text whose year
// cannot be told gives an empty NORM and the open range; an empty text gives NORM "?". CALEN stays
// empty. Pure: the same input and today give the same date.
TDATES At4Date(const QString& shortText, int day, int month, int year, int type, bool isJulian, bool isDateBC,
               const TDateContext& today);
// One stored date as its cells: the day, month and year of the first and second date (a part NULL in the
// row is not known), the stored sort keys (numbers of at least nine digits whose first eight are
// "yyyymmdd"; NULL reads as 0), the type code as stored (any number) and the two flags.
struct TStoredDate {
  struct Part {
    bool known = false;
    std::int64_t number = 0;
  };
  Part day, month, year, day2, month2, year2;
  std::int64_t sort1 = 0, sort2 = 0;
  std::int64_t type = 0;
  bool isJulian = false, isDateBC = false;
};

// Texts that many dates hold alike, made once and then shared (equal texts are one QString): the years
// 1 to 9999 and the texts of stored sort keys. Years are kept in blocks of a hundred, made when a year
// of the block is first asked for. Sort keys are kept in kSortKeys places, one per key by its hash; a
// key takes the place of another, so the memory stays bounded whatever the tree, and a key met often
// stays shared. Not thread safe: one per thread.
class TDateTexts {
 public:
  TDateTexts();
  ~TDateTexts();
  TDateTexts(const TDateTexts&) = delete;
  TDateTexts& operator=(const TDateTexts&) = delete;
  TDateTexts(TDateTexts&&) noexcept;
  TDateTexts& operator=(TDateTexts&&) noexcept;
  // The four digits of year. REQUIRES: 1 <= year <= 9999.
  const QString& Year(int year);
  // The text of a stored sort key: its first eight characters written with at least nine digits. The
  // reference lives until the next call.
  const QString& SortKey(std::int64_t stored);

  static constexpr std::size_t kSortKeys = 2048;  // a power of two

 private:
  struct Slot {
    std::int64_t key = 0;
    QString text;  // null: the place is free
  };
  static constexpr int kYearBlock = 100;
  std::unique_ptr<QString[]> years_[10000 / kYearBlock];
  std::vector<Slot> slots_;  // kSortKeys places once a key was asked for
};

// The texts of a stored date, each made from the numbers at its final size: the display text NORM
// ("dd.mm.yyyy" with "??"/"????" for unknown parts, "?" for nothing known, the year alone without day
// and month, the type's symbols and second date), ORIG (its GEDCOM form), STYPE, SORT1/SORT2 (the
// stored keys), YEARS ("????" for an unknown year) and, for an exact date, the day DDATE. Days and
// months out of range are written as they are (a sign after the zeros); a year outside 1..9999 is an
// unknown year. With texts given, years and sort keys come from there. Gives what StoredDateByRules
// gives, character for character.
TDATES StoredDate(const TStoredDate& d, TDateTexts* texts = nullptr);
// The same by the general rules: the display texts joined, then the GEDCOM text by SetGedcomDateText.
TDATES StoredDateByRules(const TStoredDate& d);

// Whether a date is exact (a day 1-31, month 1-12 and year 1-9999 of a short text of three parts, not
// B.C.): its texts then come from the numbers alone, ExactAt4Date gives them, and At4Date takes that way.
bool At4DateIsExact(const QString& shortText, int day, int month, int year, int type, bool isDateBC);
TDATES ExactAt4Date(int day, int month, int year, bool isJulian);
// The same with the year's text given (YEARS of an exact date of that year, not empty), so that dates of
// one year share it and none is made.
TDATES ExactAt4Date(int day, int month, int year, bool isJulian, const TText& years);
// The same by the general rules alone (At4Date takes a shorter way for exact dates that gives the same).
TDATES At4DateByRules(const QString& shortText, int day, int month, int year, int type, bool isJulian,
                      bool isDateBC, const TDateContext& today);

}  // namespace dbvalues
