// The workbook model: book, sheets, cells, options, styles, conditional formats, size conversions.
#include "sheet/shevrix.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <limits>

// ---------------------------------------------------------------------------------------------------------
// Colours, fonts, date-times

TColor ColorToRGB(TColor color) {
  // Values whose top byte is not 0xFF are plain colours, and only the low 24 bits are kept. A top
  // byte of exactly 0xFF marks a system colour, and its low byte selects an entry of the table
  // below.
  if ((color & 0xFF000000u) != 0xFF000000u) return color & 0x00FFFFFFu;
  // Usual values of the desktop's system colours, as 0x00BBGGRR.
  static const TColor kSystem[] = {
      0xC8D0D4, 0x984E00, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000,
      0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000,
      0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF, 0xB5B5B5, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF3399,
      0xF0F0F0};
  // Only the low byte is used as the index, so any bits between it and the top byte are ignored.
  std::uint32_t index = color & 0xFFu;
  if (index < sizeof(kSystem) / sizeof(kSystem[0])) return kSystem[index];
  // A system colour whose index lies past the table's last entry comes out as 0.
  return 0;
}

// The height is a negative pixel count at 96 per inch. For example, a height of -13 gives -13 * 72
// / 96 = -9.75, which lround makes -10, so the size is 10.
int TFont::Size() const {
  // Height = -round(size * 96 / 72); the inverse rounds the same way.
  return static_cast<int>(-std::lround(static_cast<double>(height_) * 72.0 / 96.0));
}

// Stores the height negated. For example, 10 points gives 10 * 96 / 72 = 13.33, lround gives 13,
// and the height is -13, which Size() turns back into 10. 11 points gives a height of -15 and
// reads back as 11.
void TFont::SetSize(int points) { height_ = static_cast<int>(-std::lround(static_cast<double>(points) * 96.0 / 72.0)); }

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // January and February count as months 13 and 14 of the year before, so a leap day falls last in
  // the shifted year. The shifted year is then split into 400-year eras.
  y -= m <= 2;
  // Floor division for negative years, so each era starts on a multiple of 400.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the shifted year, counted from March 1. For example, January 1 gives (153 * 10 + 2) / 5
  // = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from the era origin to 1970-01-01. For example, 1970-01-01 gives era
  // 4, doe 135080 and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of DaysFromCivil. It moves the day count to the era origin, finds the era, the year of
// the era and the day of the shifted year, then maps the month back to January-first numbering.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections for four-, hundred- and four-hundred-year leap cycles make this division
  // exact. For example, z = 0 gives doe 135080 and yoe (135080 - 92 + 3) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

constexpr long long kUnixEpochDay = 25569;  // 1970-01-01 as a day count from 1899-12-30

}  // namespace

// The result is days since 1899-12-30 plus the fraction of the day. For example, 1970-01-01 00:00
// gives 0 + 25569 = 25569.0.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  long long days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixEpochDay;
  // Fraction of a 24-hour day. For example, 12:00 gives 0.5.
  double time = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
  // Before the epoch day the time of day counts away from zero.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond) {
  // Years 1..9999 lie within about -693,593 .. 2,958,466 days.
  if (!std::isfinite(value) || value < -693594.0 || value >= 2958466.0)
    throw EZxConvertError("Invalid date-time value");
  // trunc rounds toward zero, so -1.5 splits into day -1 and a time of 0.5. This matches the way
  // EncodeDateTime counts away from zero.
  double whole = std::trunc(value);
  long long days = static_cast<long long>(whole);
  long long ms = std::llround(std::fabs(value - whole) * 86400000.0);
  // Rounding to whole milliseconds can reach a full day. For example, 1.9999999999 rounds to
  // 86400000 ms, which becomes day 2 at 00:00. On the negative side the carry moves the day
  // further from zero.
  if (ms >= 86400000) {
    ms -= 86400000;
    days += value >= 0 ? 1 : -1;
  }
  CivilFromDays(days - kUnixEpochDay, year, month, day);
  // The date is checked a second time after the carry, because the carry can move a value just
  // inside the range onto a day outside years 1..9999.
  if (year < 1 || year > 9999) throw EZxConvertError("Invalid date-time value");
  // ms stays below 86400000 here, so the hour is at most 23.
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}

// Current local wall-clock time, to whole seconds. The milliseconds are always 0.
TDateTime NowLocal() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r is the POSIX re-entrant form, so no shared static buffer is touched.
  localtime_r(&now, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Size conversions

double RoundHalfEven(double value) { return std::nearbyint(value); }  // default rounding mode: to even

// Rounds to hundredths with ties to even. For example, 75.1134 becomes 7511.34, then 7511, then
// 75.11.
double RoundTo2(double value) { return RoundHalfEven(value * 100.0) / 100.0; }

// The result is rounded to hundredths. For example, 100 pixels at 0.25 mm each gives 25 / 0.3528 =
// 70.86.
double PixelsToPoints(double pixels, double mmPerPixel) { return RoundTo2(pixels * mmPerPixel / 0.3528); }

// The inverse of PixelsToPoints, rounded to a whole pixel with ties to even.
int PointsToPixels(double points, double mmPerPixel) {
  double v = RoundHalfEven(points * 0.3528 / mmPerPixel);
  // The range is checked on the double before the cast, because casting a value outside int's
  // range is undefined behaviour.
  if (!std::isfinite(v) || v < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      v > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    throw EZxConvertError("Size out of range");
  return static_cast<int>(v);
}

double PointsToMM(double points) { return RoundTo2(points * 0.3528); }

double MMToPoints(double millimetres) { return RoundTo2(millimetres / 0.3528); }

// ---------------------------------------------------------------------------------------------------------
// Styles

void TZBorderStyle::Assign(const TZBorderStyle& source) {
  // The weight goes through SetWeight, so whatever rule that setter keeps also holds for copies.
  SetWeight(source.weight_);
  Color = source.Color;
  LineStyle = source.LineStyle;
}

bool TZBorderStyle::IsEqual(const TZBorderStyle& source) const {
  return LineStyle == source.LineStyle && Color == source.Color && weight_ == source.weight_;
}

// A border holds six lines, indexed 0..5. Any other index gives null, so callers must check the
// pointer.
TZBorderStyle* TZBorder::Border(int index) {
  return index >= 0 && index < 6 ? &lines_[static_cast<std::size_t>(index)] : nullptr;
}

const TZBorderStyle* TZBorder::Border(int index) const {
  return index >= 0 && index < 6 ? &lines_[static_cast<std::size_t>(index)] : nullptr;
}

void TZBorder::SetBorder(int index, const TZBorderStyle& line) {
  // Indexes outside 0..5 are ignored without an error.
  if (index >= 0 && index < 6) lines_[static_cast<std::size_t>(index)].Assign(line);
}

void TZBorder::Assign(const TZBorder& source) {
  for (std::size_t i = 0; i < 6; ++i) lines_[i].Assign(source.lines_[i]);
}

bool TZBorder::IsEqual(const TZBorder& source) const {
  for (std::size_t i = 0; i < 6; ++i)
    if (!lines_[i].IsEqual(source.lines_[i])) return false;
  return true;
}

bool TZAlignment::IsEqual(const TZAlignment& s) const {
  return Horizontal == s.Horizontal && Indent == s.Indent && Rotate == s.Rotate && ShrinkToFit == s.ShrinkToFit &&
         Vertical == s.Vertical && VerticalText == s.VerticalText && WrapText == s.WrapText;
}

// The default style is Arial, 10 points and black. SetSize stores the size as a height of -13.
TZStyle::TZStyle() {
  Font.Name = u"Arial";
  Font.SetSize(10);
  Font.Color = clBlack;
}

void TZStyle::Assign(const TZStyle& source) {
  // Guards against self-assignment. The Assign calls below are written as member-wise copies.
  if (&source == this) return;
  Font = source.Font;
  Border.Assign(source.Border);
  Alignment.Assign(source.Alignment);
  BGColor = source.BGColor;
  PatternColor = source.PatternColor;
  CellPattern = source.CellPattern;
  SetNumberFormat(source.NumberFormat());
  Protect = source.Protect;
  HideFormula = source.HideFormula;
}

// The font is compared field by field, both by Height() and by Size().
bool TZStyle::IsEqual(const TZStyle& s) const {
  return Border.IsEqual(s.Border) && Alignment.IsEqual(s.Alignment) && BGColor == s.BGColor &&
         PatternColor == s.PatternColor && CellPattern == s.CellPattern && NumberFormat() == s.NumberFormat() &&
         Protect == s.Protect && HideFormula == s.HideFormula && Font.Color == s.Font.Color &&
         Font.Height() == s.Font.Height() && Font.Name == s.Font.Name && Font.Pitch == s.Font.Pitch &&
         Font.Size() == s.Font.Size() && Font.Style == s.Font.Style;
}

// A negative count throws. Shrinking drops the styles at the end. Growing adds copies of the
// current default style, not of a freshly built TZStyle.
void TZStyles::SetCount(int value) {
  if (value < 0) throw EZxError("The style count must not be negative");
  auto n = static_cast<std::size_t>(value);
  if (n < items_.size()) {
    items_.resize(n);
    return;
  }
  items_.reserve(n);
  while (items_.size() < n) items_.push_back(std::make_unique<TZStyle>(defaultStyle_));
}

TZStyle* TZStyles::Items(int index) {
  // An index out of range, including -1, yields the default style rather than null. For this
  // reason a cell style index of -1 resolves to the book's default.
  if (index < 0 || index >= Count()) return &defaultStyle_;
  return items_[static_cast<std::size_t>(index)].get();
}

const TZStyle* TZStyles::Items(int index) const {
  if (index < 0 || index >= Count()) return &defaultStyle_;
  return items_[static_cast<std::size_t>(index)].get();
}

// -1 addresses the default style. Any other index out of range is ignored.
void TZStyles::SetStyle(int index, const TZStyle& style) {
  if (index >= 0 && index < Count())
    items_[static_cast<std::size_t>(index)]->Assign(style);
  else if (index == -1)
    defaultStyle_.Assign(style);
}

void TZStyles::SetDefaultStyle(const TZStyle* style) {
  if (style != nullptr) defaultStyle_.Assign(*style);
}

// Returns -1 when the style equals the default, the index of the first equal style, or -2 when
// none match. The default style is checked first, so it takes priority over an equal item.
int TZStyles::Find(const TZStyle& style) const {
  if (defaultStyle_.IsEqual(style)) return -1;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->IsEqual(style)) return static_cast<int>(i);
  return -2;
}

// With checkMatch, the result may be -1 (the default style) or the index of an existing equal
// style instead of a new index. Without checkMatch, a duplicate is appended anyway.
int TZStyles::Add(const TZStyle& style, bool checkMatch) {
  if (checkMatch) {
    int found = Find(style);
    if (found != -2) return found;
  }
  items_.push_back(std::make_unique<TZStyle>(style));
  return Count() - 1;
}

// Returns -1 for an index out of range and 0 after removing the style. The styles after it move
// down by one index.
int TZStyles::DeleteStyle(int index) {
  if (index < 0 || index >= Count()) return -1;
  items_.erase(items_.begin() + index);
  return 0;
}

void TZStyles::Clear() { items_.clear(); }

void TZStyles::Assign(const TZStyles& source) {
  if (&source == this) return;
  defaultStyle_.Assign(source.defaultStyle_);
  // SetCount sizes this list to the source's count first, so the loop below can copy each source
  // item into the slot at the same index.
  SetCount(source.Count());
  for (int i = 0; i < Count(); ++i) items_[static_cast<std::size_t>(i)]->Assign(*source.Items(i));
}

// ---------------------------------------------------------------------------------------------------------
// Sheet options and print titles

bool TZHeaderFooterMargins::IsEqual(const TZHeaderFooterMargins* s) const {
  // A null argument compares as unequal rather than failing.
  return s != nullptr && MarginTopBottom == s->MarginTopBottom && MarginLeft == s->MarginLeft &&
         MarginRight == s->MarginRight && Height == s->Height && UseAutoFitHeight == s->UseAutoFitHeight;
}

bool TZSheetFooterHeader::IsEqual(const TZSheetFooterHeader* s) const {
  return s != nullptr && DataLeft == s->DataLeft && Data == s->Data && DataRight == s->DataRight &&
         IsDisplay == s->IsDisplay;
}

TZSheetOptions::TZSheetOptions() {
  HeaderMargins.Height = 13;
  FooterMargins.Height = 13;
}

// The owner is required because CheckRange reads the sheet's row or column count on every check.
TZSheetPrintTitles::TZSheetPrintTitles(TZSheet* owner, bool forColumns) : owner_(owner), columns_(forColumns) {
  if (owner == nullptr) throw EZxError("TZSheetPrintTitles requires an existing worksheet for owners.");
}

void TZSheetPrintTitles::CheckRange(int from, int till) const {
  int limit = columns_ ? owner_->ColCount() : owner_->RowCount();
  // The range must satisfy from <= till < count of columns (for column titles) or rows (for row
  // titles). For example, rows 2..5 need a sheet of at least 6 rows.
  if (!(till >= from && till < limit)) throw EZxError("Invalid printable titles for the worksheet.");
}

void TZSheetPrintTitles::SetActive(bool value) {
  // The range is checked only when titles are switched on. Switching them off never throws.
  if (value) CheckRange(from_, till_);
  active_ = value;
}

void TZSheetPrintTitles::SetFrom(std::uint16_t value) {
  // While inactive, from and till may be set to any values. They are checked together when
  // SetActive(true) is called.
  if (active_) CheckRange(value, till_);
  from_ = value;
}

void TZSheetPrintTitles::SetTill(std::uint16_t value) {
  if (active_) CheckRange(from_, value);
  till_ = value;
}

void TZSheetPrintTitles::Assign(const TZSheetPrintTitles& source) {
  if (&source == this) return;
  // The check runs before any field is copied, so a throw leaves this object unchanged.
  if (source.active_) CheckRange(source.from_, source.till_);
  from_ = source.from_;
  till_ = source.till_;
  active_ = source.active_;
}

std::u16string TZSheetPrintTitles::ToString() const {
  // Inactive titles give an empty string.
  if (!active_) return {};
  char buf[48];
  char letter = columns_ ? 'C' : 'R';
  // Stores 0-based values and writes them 1-based. For example, rows from 0 till 1 give "R1:R2",
  // and columns from 2 till 2 give "C3:C3".
  std::snprintf(buf, sizeof buf, "%c%d:%c%d", letter, from_ + 1, letter, till_ + 1);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

// ---------------------------------------------------------------------------------------------------------
// Conditional formatting

bool TZConditionalStyleItem::IsEqual(const TZConditionalStyleItem& s) const {
  return Condition == s.Condition && ConditionOperator == s.ConditionOperator && Value1 == s.Value1 &&
         Value2 == s.Value2 && ApplyStyleID == s.ApplyStyleID && BaseCellPageIndex == s.BaseCellPageIndex &&
         BaseCellRowIndex == s.BaseCellRowIndex && BaseCellColumnIndex == s.BaseCellColumnIndex;
}

// Each value goes through its setter, so the setters' rules also apply to the values given here.
TZConditionalAreaItem::TZConditionalAreaItem(int columnNum, int rowNum, int areaWidth, int areaHeight) {
  SetColumn(columnNum);
  SetRow(rowNum);
  SetWidth(areaWidth);
  SetHeight(areaHeight);
}

bool TZConditionalAreaItem::IsEqual(const TZConditionalAreaItem& s) const {
  return row_ == s.row_ && column_ == s.column_ && width_ == s.width_ && height_ == s.height_;
}

// A new area list starts with one default area. TZConditionalFormatting::Add(column, row, width,
// height) relies on this and fills item 0.
TZConditionalAreas::TZConditionalAreas() { items_.push_back(std::make_unique<TZConditionalAreaItem>()); }

void TZConditionalAreas::SetCount(int value) {
  // A negative count is ignored, not rejected. A count of 0 is allowed and leaves no areas at all.
  if (value < 0 || value == Count()) return;
  auto n = static_cast<std::size_t>(value);
  if (n < items_.size()) {
    items_.resize(n);
    return;
  }
  while (items_.size() < n) items_.push_back(std::make_unique<TZConditionalAreaItem>());
}

TZConditionalAreaItem* TZConditionalAreas::Items(int index) {
  return index >= 0 && index < Count() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

const TZConditionalAreaItem* TZConditionalAreas::Items(int index) const {
  return index >= 0 && index < Count() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

void TZConditionalAreas::SetItems(int index, const TZConditionalAreaItem* item) {
  if (item != nullptr && index >= 0 && index < Count()) items_[static_cast<std::size_t>(index)]->Assign(*item);
}

TZConditionalAreaItem* TZConditionalAreas::Add() {
  items_.push_back(std::make_unique<TZConditionalAreaItem>());
  return items_.back().get();
}

TZConditionalAreaItem* TZConditionalAreas::Add(int columnNum, int rowNum, int areaWidth, int areaHeight) {
  items_.push_back(std::make_unique<TZConditionalAreaItem>(columnNum, rowNum, areaWidth, areaHeight));
  return items_.back().get();
}

void TZConditionalAreas::Delete(int index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

bool TZConditionalAreas::IsCellInArea(int columnNum, int rowNum) const {
  for (const auto& a : items_) {
    // The bounds are held in long long so that adding the width or height to a large start cannot
    // overflow int.
    long long c = a->Column(), r = a->Row();
    if (columnNum >= c && columnNum < c + a->Width() && rowNum >= r && rowNum < r + a->Height()) return true;
  }
  return false;
}

// Replaces the whole list with independent copies of the source's areas, so no area object is
// shared between lists.
void TZConditionalAreas::Assign(const TZConditionalAreas& source) {
  if (&source == this) return;
  items_.clear();
  for (const auto& a : source.items_) items_.push_back(std::make_unique<TZConditionalAreaItem>(*a));
}

bool TZConditionalAreas::IsEqual(const TZConditionalAreas& source) const {
  if (Count() != source.Count()) return false;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (!items_[i]->IsEqual(*source.items_[i])) return false;
  return true;
}

// Three blank items are allocated up front. SetCount and Add reuse these before allocating more.
TZConditionalStyle::TZConditionalStyle() {
  for (int i = 0; i < 3; ++i) items_.push_back(std::make_unique<TZConditionalStyleItem>());
}

void TZConditionalStyle::SetCount(int value) {
  if (value < 0) return;
  // Shrinking clears the items past the new count but keeps them allocated, so a later Add reuses
  // them.
  if (value < count_) {
    for (int i = value; i < count_; ++i) items_[static_cast<std::size_t>(i)]->Clear();
  } else {
    while (Capacity() < value) items_.push_back(std::make_unique<TZConditionalStyleItem>());
  }
  count_ = value;
}

TZConditionalStyleItem* TZConditionalStyle::Items(int index) {
  return index >= 0 && index < count_ ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

const TZConditionalStyleItem* TZConditionalStyle::Items(int index) const {
  return index >= 0 && index < count_ ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

void TZConditionalStyle::SetItems(int index, const TZConditionalStyleItem& item) {
  if (index >= 0 && index < count_) items_[static_cast<std::size_t>(index)]->Assign(item);
}

TZConditionalStyleItem* TZConditionalStyle::Add() {
  // SetCount allocates a new item only if there is no spare one. The new last item is cleared
  // either way, so a reused slot never keeps old values.
  SetCount(count_ + 1);
  TZConditionalStyleItem* item = items_[static_cast<std::size_t>(count_ - 1)].get();
  item->Clear();
  return item;
}

TZConditionalStyleItem* TZConditionalStyle::Add(const TZConditionalStyleItem* styleItem) {
  TZConditionalStyleItem* item = Add();
  if (styleItem != nullptr) item->Assign(*styleItem);
  return item;
}

void TZConditionalStyle::Delete(int index) {
  if (index < 0 || index >= count_) return;
  // The removed item is cleared and moved to the end rather than freed, which keeps it available
  // as a spare slot past count_.
  auto removed = std::move(items_[static_cast<std::size_t>(index)]);
  items_.erase(items_.begin() + index);
  removed->Clear();
  items_.push_back(std::move(removed));
  --count_;
}

void TZConditionalStyle::Insert(int index) { Insert(index, nullptr); }

void TZConditionalStyle::Insert(int index, const TZConditionalStyleItem* styleItem) {
  // The index must name an existing item, so Insert cannot append. With a count of 0, every index
  // is ignored.
  if (index < 0 || index >= count_) return;
  Add();
  // Add fills the slot at count_ - 1 with a blank item, which is then moved to the index. For
  // example, with a count of 2, Insert(0) gives a count of 3 with the blank item at 0 and the old
  // items at 1 and 2.
  auto item = std::move(items_[static_cast<std::size_t>(count_ - 1)]);
  items_.erase(items_.begin() + (count_ - 1));
  items_.insert(items_.begin() + index, std::move(item));
  if (styleItem != nullptr) items_[static_cast<std::size_t>(index)]->Assign(*styleItem);
}

void TZConditionalStyle::SetAreas(const TZConditionalAreas* areas) {
  if (areas != nullptr) areas_.Assign(*areas);
}

void TZConditionalStyle::Assign(const TZConditionalStyle& source) {
  if (&source == this) return;
  // The count is set before the loop, so every item index below count_ exists on both sides.
  SetCount(source.count_);
  areas_.Assign(source.areas_);
  for (int i = 0; i < count_; ++i) items_[static_cast<std::size_t>(i)]->Assign(*source.Items(i));
}

bool TZConditionalStyle::IsEqual(const TZConditionalStyle& source) const {
  if (count_ != source.count_) return false;
  for (int i = 0; i < count_; ++i)
    if (!Items(i)->IsEqual(*source.Items(i))) return false;
  return true;
}

// A negative count is ignored. Growing adds new styles, each of which starts with three spare
// items and one default area.
void TZConditionalFormatting::SetCount(int value) {
  if (value < 0) return;
  auto n = static_cast<std::size_t>(value);
  if (n < items_.size()) {
    items_.resize(n);
    return;
  }
  while (items_.size() < n) items_.push_back(std::make_unique<TZConditionalStyle>());
}

TZConditionalStyle* TZConditionalFormatting::Items(int index) {
  return index >= 0 && index < Count() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

const TZConditionalStyle* TZConditionalFormatting::Items(int index) const {
  return index >= 0 && index < Count() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

void TZConditionalFormatting::SetItems(int index, const TZConditionalStyle* style) {
  if (style != nullptr && index >= 0 && index < Count()) items_[static_cast<std::size_t>(index)]->Assign(*style);
}

TZConditionalStyle* TZConditionalFormatting::Add() {
  items_.push_back(std::make_unique<TZConditionalStyle>());
  return items_.back().get();
}

TZConditionalStyle* TZConditionalFormatting::Add(const TZConditionalStyle* style) {
  TZConditionalStyle* added = Add();
  if (style != nullptr) added->Assign(*style);
  return added;
}

TZConditionalStyle* TZConditionalFormatting::Add(int columnNum, int rowNum, int areaWidth, int areaHeight) {
  TZConditionalStyle* added = Add();
  // Item 0 always exists here, because a new TZConditionalAreas is built holding one area.
  TZConditionalAreaItem* area = added->Areas().Items(0);
  area->SetColumn(columnNum);
  area->SetRow(rowNum);
  area->SetWidth(areaWidth);
  area->SetHeight(areaHeight);
  return added;
}

bool TZConditionalFormatting::Delete(int index) {
  if (index < 0 || index >= Count()) return false;
  items_.erase(items_.begin() + index);
  return true;
}

void TZConditionalFormatting::Assign(const TZConditionalFormatting& source) {
  if (&source == this) return;
  SetCount(source.Count());
  for (int i = 0; i < Count(); ++i) items_[static_cast<std::size_t>(i)]->Assign(*source.Items(i));
}

bool TZConditionalFormatting::IsEqual(const TZConditionalFormatting& source) const {
  if (Count() != source.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!items_[static_cast<std::size_t>(i)]->IsEqual(*source.Items(i))) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Cells

namespace {
// A shared empty string that the getters can return by reference for cells without extra data.
const std::u16string kEmpty;
}

// The extra block holding formula, link and comment texts is allocated only when one of them is
// first set.
TZCell::Extra& TZCell::MakeExtra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

// The block is freed once all five of its texts are empty, so plain cells carry no extra
// allocation.
void TZCell::DropExtraIfEmpty() {
  if (extra_ && extra_->Formula.empty() && extra_->HRef.empty() && extra_->HRefScreenTip.empty() &&
      extra_->Comment.empty() && extra_->CommentAuthor.empty())
    extra_.reset();
}

// Each generated getter returns the shared empty string when no block exists. The setter skips
// allocating the block for an empty value and frees the block again when that value leaves all
// texts empty.
#define ZX_CELL_EXTRA(Name)                                                  \
  const std::u16string& TZCell::Name() const { return extra_ ? extra_->Name : kEmpty; } \
  void TZCell::Set##Name(const std::u16string& value) {                      \
    if (value.empty() && !extra_) return;                                    \
    MakeExtra().Name = value;                                                \
    DropExtraIfEmpty();                                                      \
  }

ZX_CELL_EXTRA(Formula)
ZX_CELL_EXTRA(HRef)
ZX_CELL_EXTRA(HRefScreenTip)
ZX_CELL_EXTRA(Comment)
ZX_CELL_EXTRA(CommentAuthor)
#undef ZX_CELL_EXTRA

void TZCell::Assign(const TZCell& source) {
  if (&source == this) return;
  data_ = source.data_;
  // The block is copied by value, so the two cells never share one.
  if (source.extra_)
    extra_ = std::make_unique<Extra>(*source.extra_);
  else
    extra_.reset();
  cellStyle_ = source.cellStyle_;
  cellType_ = source.cellType_;
  alwaysShowComment_ = source.alwaysShowComment_;
  showComment_ = source.showComment_;
  plainText_ = source.plainText_;
}

void TZCell::Clear() {
  data_.clear();
  extra_.reset();
  // -1 is the style index that TZStyles::Items resolves to the book's default style.
  cellStyle_ = -1;
  cellType_ = ZEString;
  alwaysShowComment_ = false;
  showComment_ = false;
  plainText_ = false;
}

namespace {

// Widens each byte to one UTF-16 unit. It is used for number text that snprintf and to_string
// produce.
std::u16string Ascii16(const char* s) {
  std::u16string out;
  for (; *s != 0; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

// ASCII bytes of a text, or false when it holds anything else.
bool ToAscii(const std::u16string& text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (char16_t c : text) {
    // NUL and any unit from 0x80 upwards fail, so the numeric parsers below only see 7-bit text
    // without embedded zeros.
    if (c == 0 || c >= 0x80) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

// Stores the number as decimal text and marks the cell as a number.
void TZCell::SetAsInteger(std::int64_t value) {
  data_ = Ascii16(std::to_string(value).c_str());
  cellType_ = ZENumber;
}

// Accepts leading blanks, an optional sign, then decimal digits or hexadecimal after "$" or "0x".
// Trailing blanks or other characters throw. For example, "-$FF" gives -255 and " 0x10" gives 16.
int TZCell::AsInteger() const {
  std::string s;
  if (!ToAscii(data_, s)) throw EZxConvertError("'" + s + "' is not a valid integer value");
  // Whole-number text with an optional sign, optional leading blanks and "$" for hexadecimal.
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digits after it, such as "-" or "0x", throws.
  if (i >= s.size()) throw EZxConvertError("'" + s + "' is not a valid integer value");
  long long v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else throw EZxConvertError("'" + s + "' is not a valid integer value");
    v = v * base + d;
    // The accumulated value is capped just above 2^32, so long text cannot overflow long long
    // before the final range check.
    if (v > 0x100000000LL) throw EZxConvertError("'" + s + "' is not a valid integer value");
  }
  if (negative) v = -v;
  // The range is checked after negation, so "-$80000000" gives the int minimum while "$80000000"
  // throws.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw EZxConvertError("'" + s + "' is not a valid integer value");
  return static_cast<int>(v);
}

void TZCell::SetAsDouble(double value) {
  if (!std::isfinite(value)) throw EZxConvertError("ZxCell: Cannot store a value that is not a number");
  // Zero, including -0.0, is stored as the integer text "0" and not in exponent form.
  if (value == 0) {
    SetAsInteger(0);
    return;
  }
  char buf[40];
  // 15 significant digits in exponent form. For example, 1234.5 gives "1.23450000000000E+03".
  std::snprintf(buf, sizeof buf, "%.14E", value);  // d.ddddddddddddddE+xx
  if (!std::isfinite(std::strtod(buf, nullptr))) {
    // Rounded to 15 digits, a value next to the largest double lies beyond it and would read back as
    // infinity: the last digit is taken one lower (the mantissa is then cut, not rounded).
    char* last = std::strchr(buf, 'E') - 1;
    while (*last == '0') *last-- = '9';
    --*last;
  }
  std::string s(buf);
  std::size_t e = s.find('E');
  std::string mantissa = s.substr(0, e);
  char sign = s[e + 1];
  int exponent = std::atoi(s.c_str() + e + 2);
  // The exponent is rewritten with its sign and at least four digits. For example,
  // "1.23450000000000E+03" becomes "1.23450000000000E+0003".
  std::snprintf(buf, sizeof buf, "%sE%c%04d", mantissa.c_str(), sign, exponent);
  data_ = Ascii16(buf);
  cellType_ = ZENumber;
}

double TZCell::AsDouble() const {
  static const char* kMessage = "ZxCell: Cannot cast data to number";
  std::string s;
  // Text holding non-ASCII or NUL units throws before any parsing.
  if (!ToAscii(data_, s)) throw EZxConvertError(kMessage);
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  // Digits with a point and an optional exponent only: no hexadecimal, no "inf" or "nan".
  std::size_t j = i;
  // Optional sign, then digits with an optional point. At least one digit is needed on either side
  // of the point, so ".5" and "5." pass while "." throws.
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  std::size_t digits = 0;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++digits;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++digits;
  }
  if (digits == 0) throw EZxConvertError(kMessage);
  // An "e" or "E" must be followed by at least one digit after an optional sign, so "1E" and "1E+"
  // throw.
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t expDigits = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++expDigits;
    if (expDigits == 0) throw EZxConvertError(kMessage);
  }
  // The whole text after the leading blanks must match, so trailing blanks throw. For example, "
  // 1.5E+0003" gives 1500.
  if (j != s.size()) throw EZxConvertError(kMessage);
  errno = 0;
  // strtod would also read hexadecimal, "inf" and "nan". The checks above keep such text from
  // getting here.
  double v = std::strtod(s.c_str() + i, nullptr);
  // Text that matches the grammar but overflows to infinity still throws.
  if (!std::isfinite(v)) throw EZxConvertError(kMessage);
  return v;
}

// ---------------------------------------------------------------------------------------------------------
// Rows and columns

void TZRowColOptions::Assign(const TZRowColOptions& source) {
  if (&source == this) return;
  Hidden = source.Hidden;
  StyleID = source.StyleID;
  size_ = source.size_;
  auto_ = source.auto_;
  Breaked = source.Breaked;
}

void TZRowColOptions::SetSize(double value) {
  // NaN, infinities and negative sizes are ignored, and the previous size is kept.
  if (std::isfinite(value) && value >= 0) size_ = value;
}

double TZRowColOptions::PixelSize(bool horizontal) const {
  // Without an owning sheet and book, a fixed fallback size per pixel is used instead of the
  // book's setting.
  if (sheet_ == nullptr || sheet_->Store() == nullptr) return 0.265;
  return horizontal ? sheet_->Store()->HorPixelSize() : sheet_->Store()->VertPixelSize();
}

void TZColOptions::SetWidthPix(int value) {
  // The pixel count is converted to points rounded to hundredths, so reading the width back in
  // pixels may differ by rounding.
  if (value >= 0) SetSize(PixelsToPoints(value, PixelSize(true)));
}

void TZRowOptions::SetHeightPix(int value) {
  if (value >= 0) SetSize(PixelsToPoints(value, PixelSize(false)));
}

// ---------------------------------------------------------------------------------------------------------
// Merged areas

bool AreasIntersect(const TRect& a, const TRect& b) {
  // The bounds are inclusive, so rectangles that share even one cell intersect, while rectangles
  // that only lie side by side do not.
  return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
}

std::uint8_t TZMergeCells::AddRect(TRect rect) {
  // The corners are normalised first, so a rectangle given as {Left 5, Right 2} is stored as 2..5.
  if (rect.Right < rect.Left) std::swap(rect.Left, rect.Right);
  if (rect.Bottom < rect.Top) std::swap(rect.Top, rect.Bottom);
  // Returns 1 for a negative start, 3 for a single cell, 2 for an overlap with an existing merge,
  // and 0 when the merge is added.
  if (rect.Left < 0 || rect.Top < 0) return 1;
  if (rect.Left == rect.Right && rect.Top == rect.Bottom) return 3;
  // Overlaps are checked before the sheet limits, so an overlapping area past the limits returns 2
  // instead of throwing.
  for (const TRect& e : items_)
    if (AreasIntersect(e, rect)) return 2;
  if (rect.Right >= kZMaxCols || rect.Bottom >= kZMaxRows)
    throw EZxError("The merged area lies beyond the sheet's limits");
  // The sheet grows to take in the merged area. For example, merging up to column 9 on an 8-column
  // sheet sets the column count to 10.
  if (sheet_ != nullptr) {
    if (rect.Right >= sheet_->ColCount()) sheet_->SetColCount(rect.Right + 1);
    if (rect.Bottom >= sheet_->RowCount()) sheet_->SetRowCount(rect.Bottom + 1);
  }
  items_.push_back(rect);
  return 0;
}

bool TZMergeCells::DeleteItem(int index) {
  if (index < 0 || index >= Count()) return false;
  items_.erase(items_.begin() + index);
  return true;
}

// Both lookups scan in order and return the index of the first matching merge, or -1 when there is
// none.
int TZMergeCells::InLeftTopCorner(int column, int row) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Left == column && items_[i].Top == row) return static_cast<int>(i);
  return -1;
}

int TZMergeCells::InMergeRange(int column, int row) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const TRect& r = items_[i];
    if (column >= r.Left && column <= r.Right && row >= r.Top && row <= r.Bottom) return static_cast<int>(i);
  }
  return -1;
}

TRect TZMergeCells::Items(int index) const {
  // An index out of range gives a default-constructed rectangle rather than throwing.
  if (index < 0 || index >= Count()) return TRect{};
  return items_[static_cast<std::size_t>(index)];
}

// ---------------------------------------------------------------------------------------------------------
// Sheets

TZSheet::TZSheet(TSHEVRIX* store)
    : store_(store), mergeCells_(this), rowsToRepeat_(this, false), colsToRepeat_(this, true) {
  // A new sheet takes a copy of the book's default sheet options at construction. Later changes to
  // those defaults do not reach existing sheets.
  if (store != nullptr) sheetOptions_.Assign(store->DefaultSheetOptions());
}

void TZSheet::SetRowCount(int value) {
  // A negative count or an unchanged count does nothing. A count above kZMaxRows throws before any
  // vector is touched.
  if (value < 0 || value == rowCount_) return;
  if (value > kZMaxRows) throw EZxError("A sheet holds at most 1048576 rows");
  auto n = static_cast<std::size_t>(value);
  if (value > rowCount_) {
    // Cells are stored column-major, as cells_[column][row], so changing the row count resizes
    // every column vector.
    for (auto& column : cells_) column.resize(n);
    while (rows_.size() < n) rows_.emplace_back(this, defaultRowHeight_);
  } else {
    for (auto& column : cells_) column.resize(n);
    // On shrinking, the fill value of resize is never used. It is passed only because resize with
    // a count alone would need TZRowOptions to be default-constructible.
    rows_.resize(n, TZRowOptions(this));
  }
  rowCount_ = value;
}

void TZSheet::SetColCount(int value) {
  if (value < 0 || value == colCount_) return;
  if (value > kZMaxCols) throw EZxError("A sheet holds at most 16384 columns");
  auto n = static_cast<std::size_t>(value);
  // Each new column is created holding rowCount_ blank cells, so every column vector keeps the
  // sheet's row count.
  if (value > colCount_) {
    while (cells_.size() < n) cells_.emplace_back(static_cast<std::size_t>(rowCount_));
    while (columns_.size() < n) columns_.emplace_back(this, defaultColWidth_);
  } else {
    cells_.resize(n);
    columns_.resize(n, TZColOptions(this));
  }
  colCount_ = value;
}

TZCell* TZSheet::Cell(int column, int row) {
  // Returns null outside the current counts. Cells are never created on demand, so callers must
  // grow the sheet first.
  if (column < 0 || column >= colCount_ || row < 0 || row >= rowCount_) return nullptr;
  return &cells_[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)];
}

const TZCell* TZSheet::Cell(int column, int row) const {
  if (column < 0 || column >= colCount_ || row < 0 || row >= rowCount_) return nullptr;
  return &cells_[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)];
}

void TZSheet::SetCell(int column, int row, const TZCell& cell) {
  if (TZCell* target = Cell(column, row)) target->Assign(cell);
}

TZColOptions* TZSheet::Columns(int index) {
  return index >= 0 && index < colCount_ ? &columns_[static_cast<std::size_t>(index)] : nullptr;
}

const TZColOptions* TZSheet::Columns(int index) const {
  return index >= 0 && index < colCount_ ? &columns_[static_cast<std::size_t>(index)] : nullptr;
}

void TZSheet::SetColumn(int index, const TZColOptions& options) {
  if (TZColOptions* target = Columns(index)) target->Assign(options);
}

TZRowOptions* TZSheet::Rows(int index) {
  return index >= 0 && index < rowCount_ ? &rows_[static_cast<std::size_t>(index)] : nullptr;
}

const TZRowOptions* TZSheet::Rows(int index) const {
  return index >= 0 && index < rowCount_ ? &rows_[static_cast<std::size_t>(index)] : nullptr;
}

void TZSheet::SetRow(int index, const TZRowOptions& options) {
  if (TZRowOptions* target = Rows(index)) target->Assign(options);
}

double TZSheet::ColWidths(int index) const {
  const TZColOptions* c = Columns(index);
  // A column or row index out of range reads as size 0.
  return c != nullptr ? c->Width() : 0;
}

void TZSheet::SetColWidth(int index, double value) {
  if (TZColOptions* c = Columns(index)) c->SetWidth(value);
}

double TZSheet::RowHeights(int index) const {
  const TZRowOptions* r = Rows(index);
  return r != nullptr ? r->Height() : 0;
}

void TZSheet::SetRowHeight(int index, double value) {
  if (TZRowOptions* r = Rows(index)) r->SetHeight(value);
}

void TZSheet::SetDefaultColWidth(double value) {
  // NaN and negative defaults are ignored. Accepted values are rounded to hundredths.
  if (std::isfinite(value) && value >= 0) defaultColWidth_ = RoundTo2(value);
}

void TZSheet::SetDefaultRowHeight(double value) {
  if (std::isfinite(value) && value >= 0) defaultRowHeight_ = RoundTo2(value);
}

void TZSheet::SetSheetOptions(const TZSheetOptions* options) {
  if (options != nullptr) sheetOptions_.Assign(*options);
}

void TZSheet::SetConditionalFormatting(const TZConditionalFormatting* formatting) {
  if (formatting != nullptr) conditionalFormatting_.Assign(*formatting);
}

// Only cells and row and column options are dropped. Sheet options, merges, conditional formats
// and print titles stay as they were.
void TZSheet::Clear() {
  cells_.clear();
  rows_.clear();
  columns_.clear();
  rowCount_ = 0;
  colCount_ = 0;
}

void TZSheet::Assign(const TZSheet& source) {
  if (&source == this) return;
  // The counts are copied first, so the per-row and per-column loops below index vectors of the
  // same length as the source's.
  SetRowCount(source.rowCount_);
  SetColCount(source.colCount_);
  tabColor_ = source.tabColor_;
  title_ = source.title_;
  protect_ = source.protect_;
  rightToLeft_ = source.rightToLeft_;
  SetDefaultRowHeight(source.defaultRowHeight_);
  SetDefaultColWidth(source.defaultColWidth_);
  // Each row and column is copied through Assign, which keeps the link of each options object to
  // this sheet.
  for (int r = 0; r < rowCount_; ++r) rows_[static_cast<std::size_t>(r)].Assign(*source.Rows(r));
  for (int c = 0; c < colCount_; ++c) {
    columns_[static_cast<std::size_t>(c)].Assign(*source.Columns(c));
    auto& column = cells_[static_cast<std::size_t>(c)];
    const auto& sourceColumn = source.cells_[static_cast<std::size_t>(c)];
    for (std::size_t r = 0; r < column.size(); ++r) column[r].Assign(sourceColumn[r]);
  }
  selected_ = source.selected_;
  sheetOptions_.Assign(source.sheetOptions_);
  mergeCells_.Clear();
  // The merges are re-added through AddRect, so each one is checked again and may grow the sheet.
  // This happens before the print titles are copied.
  for (int i = 0; i < source.mergeCells_.Count(); ++i) mergeCells_.AddRect(source.mergeCells_.Items(i));
  conditionalFormatting_.Assign(source.conditionalFormatting_);
  // The print titles are assigned after the counts are final, because their range check reads this
  // sheet's row and column counts.
  rowsToRepeat_.Assign(source.rowsToRepeat_);
  colsToRepeat_.Assign(source.colsToRepeat_);
}

void TZSheets::SetCount(int value) {
  // A negative count throws. New sheets are bound to this book, so each one copies the book's
  // default sheet options.
  if (value < 0) throw EZxError("The sheet count must not be negative");
  auto n = static_cast<std::size_t>(value);
  if (n < items_.size()) {
    items_.resize(n);
    return;
  }
  items_.reserve(n);
  while (items_.size() < n) items_.push_back(std::make_unique<TZSheet>(store_));
}

// An index out of range gives null.
TZSheet* TZSheets::Sheet(int index) {
  return index >= 0 && index < Count() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

const TZSheet* TZSheets::Sheet(int index) const {
  return index >= 0 && index < Count() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

void TZSheets::SetSheet(int index, const TZSheet& sheet) {
  if (TZSheet* target = Sheet(index)) target->Assign(sheet);
}

void TZSheets::Assign(const TZSheets& source) {
  if (&source == this) return;
  SetCount(source.Count());
  for (int i = 0; i < Count(); ++i) items_[static_cast<std::size_t>(i)]->Assign(*source.Sheet(i));
}

// ---------------------------------------------------------------------------------------------------------
// The book

TSHEVRIXDocumentProperties::TSHEVRIXDocumentProperties() : Created(NowLocal()) {}

TSHEVRIX::TSHEVRIX() : sheets_(this) {}

// Only finite, positive millimetre sizes are accepted. Anything else keeps the previous value.
void TSHEVRIX::SetHorPixelSize(double value) {
  if (std::isfinite(value) && value > 0) horPixelSize_ = value;
}

void TSHEVRIX::SetVertPixelSize(double value) {
  if (std::isfinite(value) && value > 0) vertPixelSize_ = value;
}

void TSHEVRIX::SetDefaultSheetOptions(const TZSheetOptions* options) {
  if (options != nullptr) defaultSheetOptions_.Assign(*options);
}

// The millimetres per pixel come from a size divided by a resolution. For example, 338.7 mm over
// 1280 pixels gives about 0.2646. A resolution of 0 or below leaves that axis unchanged.
void TSHEVRIX::GetPixelSize(double horSizeMM, int horRes, double vertSizeMM, int vertRes) {
  if (horRes > 0) SetHorPixelSize(horSizeMM / horRes);
  if (vertRes > 0) SetVertPixelSize(vertSizeMM / vertRes);
}

void TSHEVRIX::Assign(const TSHEVRIX& source) {
  if (&source == this) return;
  // Only styles and sheets are copied. Pixel sizes, default sheet options and document properties
  // stay as they were.
  styles_.Assign(source.styles_);
  sheets_.Assign(source.sheets_);
}
