// What the ".at5" reader's own sources share (At5Read.cpp, At5Tables.cpp, At5PersonPass.cpp,
// At5FamilyPass.cpp): the text cache, the small cell readers and the tables of one read, over what the id
// maps and the role rows share with them (At5Common.h: the schema's codes, the passes' sizes, the thread
// helper). Internal to sources/readers/; nothing outside the reader includes it.
#pragma once

#include "sources/readers/At5Reader.h"

#include "sources/readers/At5Common.h"

#include "app/core/LargeMemory.h"
#include "app/core/UnitFunc.h"
#include "sources/readers/DbValues.h"
#include "sources/readers/EventRows.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <array>
#include <charconv>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>
#include <unordered_map>

class TAt5Reader::TextCache {
 public:
  // The text of these UTF-8 bytes; the bytes must stay in place while the cache lives (the kept rows).
  // A text met again is the same model text (one node for all the fields that hold it, as the GEDCOM
  // reader's pool gives): a node per field would cost an allocation and some fifty bytes of fresh memory
  // per name, place and code of every person.
  TText Get(std::string_view bytes) {
    // Long texts (notes) seldom repeat: they are not kept.
    if (bytes.size() > kLongest) return TText(Decode(bytes));
    // The kept rows mostly store a short text met lately once and point to it again: a text at a place
    // met before is found by its place alone, without hashing its bytes.
    if (placed_.empty()) placed_.resize(kPlaced);
    Placed& p = placed_[(reinterpret_cast<std::uintptr_t>(bytes.data()) >> 3) & (kPlaced - 1)];
    if (p.data == bytes.data() && p.size == bytes.size()) return p.text;
    const auto it = map_.find(bytes);
    const TText& text = it != map_.end() ? it->second : map_.emplace(bytes, TText(Decode(bytes))).first->second;
    p = {bytes.data(), bytes.size(), text};
    return text;
  }

  // The text make() gives for these parts, when it depends on them alone (a given name of a first name
  // and patronymic, kind 0; a display name of its name parts, kind 1): the one made before for equal
  // parts, while such texts are found to repeat, and without making it again. Of each kind the first
  // kProbe texts are kept and counted; when fewer than a quarter of them had been made before (a tree of
  // distinct names), the rest are made as they come, as keeping them would cost a table entry each and
  // save nothing.
  template <typename Make>
  TText Joined(int kind, std::initializer_list<QStringView> parts, const Make& make) {
    Gate& gate = gates_[kind];
    if (gate.seen >= kProbe && gate.repeated * 4 < gate.seen) return TText(make());
    // The key: the kind, then each part's length and its characters, so that no two lists of parts
    // share one.
    char16_t key[kLongestKey];
    qsizetype n = 0;
    key[n++] = char16_t(kind);
    for (const QStringView part : parts) {
      if (n + 1 + part.size() > qsizetype(kLongestKey)) return TText(make());
      key[n++] = char16_t(part.size());
      std::copy(part.utf16(), part.utf16() + part.size(), key + n);
      n += part.size();
    }
    const QStringView view(key, n);
    const auto it = joined_.find(view);
    const bool found = it != joined_.end();
    if (gate.seen < kProbe) {
      ++gate.seen;
      gate.repeated += found ? 1 : 0;
    }
    if (found) return it->second;
    return joined_.emplace(view.toString(), TText(make())).first->second;
  }

  // The cells of one stored date that decide its parsed form (see StoredOf): per cell its number, and in
  // two masks whether it is NULL and its flag.
  static constexpr int kDateCells = Columns::kDateCells;
  struct DateKey {
    std::int64_t number[kDateCells];
    std::uint32_t null = 0, flag = 0;
    bool operator==(const DateKey& o) const {
      return null == o.null && flag == o.flag && std::equal(std::begin(number), std::end(number), std::begin(o.number));
    }
  };
  // The date of key: the one made before for an equal key (its texts shared), else make(), kept. Equal
  // cells make equal dates, so a date met again (a year alone, a common day) costs no new texts. At most
  // kDates dates are kept; the cache then starts afresh, so a tree of distinct days costs no more memory
  // than a few thousand dates. The reference lives until the next call.
  template <typename Make>
  const TDATES& Date(const DateKey& key, const Make& make) {
    if (dateSlots_.empty()) dateSlots_.assign(2 * kDates, 0);
    const std::size_t mask = dateSlots_.size() - 1;
    std::size_t at = Hash(key) & mask;
    for (; dateSlots_[at] != 0; at = (at + 1) & mask)
      if (dateKeys_[dateSlots_[at] - 1] == key) return dates_[dateSlots_[at] - 1];
    if (dates_.size() == kDates) {
      dates_.clear();
      dateKeys_.clear();
      std::fill(dateSlots_.begin(), dateSlots_.end(), 0);
      at = Hash(key) & mask;
    }
    dates_.push_back(make());
    dateKeys_.push_back(key);
    dateSlots_[at] = std::uint32_t(dates_.size());
    return dates_.back();
  }

  // Years and sort-key texts shared by the dates of this cache.
  dbvalues::TDateTexts& DateTexts() { return dateTexts_; }

  // The texts of a date made anew that recur across a tree whatever its day (the year, the type word)
  // become the equal texts met before: one node for all of them rather than one per date.
  void ShareDateTexts(TDATES& d) {
    Share(d.YEARS);
    Share(d.STYPE);
    // An exact day's two sort keys are one text.
    if (d.SORT2 == d.SORT1) d.SORT2 = d.SORT1;
  }

  // The few texts a person's fields take by a code: the sex letters and the death mark, one node each.
  const TText& Man() const { return man_; }
  const TText& Woman() const { return woman_; }
  const TText& Dead() const { return dead_; }

 private:
  static constexpr std::size_t kLongest = 64;
  static constexpr std::size_t kLongestKey = 160;  // characters of the parts of a joined text, with their lengths
  static constexpr int kProbe = 1024;
  static constexpr std::size_t kDates = 4096;
  static QString Decode(std::string_view b) { return QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())); }
  static std::size_t Hash(const DateKey& k) {
    std::uint64_t h = (std::uint64_t(k.null) << 32 | k.flag) * 0x9E3779B97F4A7C15ull;
    for (const std::int64_t n : k.number) h = (h ^ static_cast<std::uint64_t>(n)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  // t becomes the text last kept at the place of its hash when they are equal; else it is kept there.
  void Share(TText& t) {
    if (t.isEmpty()) return;
    if (shared_.empty()) shared_.resize(kShared);
    TText& kept = shared_[qHash(t.str()) & (kShared - 1)];
    if (kept == t)
      t = kept;
    else
      kept = t;
  }
  static constexpr std::size_t kShared = 4096;  // a power of two
  std::vector<TText> shared_;
  const TText man_{QStringLiteral("M")}, woman_{QStringLiteral("F")}, dead_{QStringLiteral("+")};
  std::unordered_map<std::string_view, TText> map_;
  // The texts last found, by the place of their bytes.
  struct Placed {
    const char* data = nullptr;
    std::size_t size = 0;
    TText text;
  };
  static constexpr std::size_t kPlaced = 1024;
  std::vector<Placed> placed_;
  struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(QStringView v) const noexcept { return qHash(v); }
  };
  std::unordered_map<QString, TText, ViewHash, std::equal_to<>> joined_;
  struct Gate {
    int seen = 0, repeated = 0;
  } gates_[2];
  std::vector<std::uint32_t> dateSlots_;  // place in dates_ + 1 by the key's hash (0: none)
  std::vector<DateKey> dateKeys_;
  std::vector<TDATES> dates_;
  dbvalues::TDateTexts dateTexts_;
};

namespace at5parts {

// The text of a kept value as dbvalues::Text gives it; a TEXT value is read without a copy of its bytes
// (and made once per cache, when one is given).
inline TText KeptString(const platform::TSqliteTable& t, std::size_t r, int col, TAt5Reader::TextCache* cache = nullptr) {
  std::string_view bytes;
  if (t.KeptText(r, col, bytes))
    return cache ? cache->Get(bytes) : TText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return TText(dbvalues::Text(t.KeptValue(r, col)));
}

// The kept row of a full key of a value or link table: through the reader's lookup when it holds the
// key, else through the table's own.
inline std::ptrdiff_t Kept(const TAt5KeyIndex& index, const platform::TSqliteTable& t, int table, int field, std::int64_t rec) {
  return index.Covers(t, table, field, rec) ? index.Find(table, field, rec) : t.FindKeptRow({table, field, rec});
}

// A cell as TSqliteValue::AsInteger reads it; an integer cell without making a value.
inline std::int64_t IntegerOf(const platform::TSqliteRowSet& rows, std::size_t r, int c) {
  std::int64_t x = 0;
  if (rows.Kind(r, c) == platform::TSqliteValue::Kind::Integer && rows.WholeNumber(r, c, x)) return x;
  return rows.Value(r, c).AsInteger();
}

// A record stamp as dbvalues::DateTime reads it; a text without a copy of its bytes.
inline TDateTime StampOf(const platform::TSqliteRowSet& rows, std::size_t r, int c) {
  std::string_view bytes;
  if (rows.TextBytes(r, c, bytes)) return dbvalues::DateTimeText(bytes);
  return dbvalues::DateTime(rows.Value(r, c));
}

// One column of a date row as the date rules read it: NULL or not, the value as a whole number
// (TSqliteValue::AsInteger) and as a flag (AsBoolean). A kept cell that is an integer or NULL, as in any
// family tree, is read without making a value.
struct DateCell {
  bool null;
  std::int64_t number;
  bool flag;
  static DateCell Of(const platform::TSqliteValue& v) { return {v.IsNull(), v.AsInteger(), v.AsBoolean()}; }
  // Column col of kept row r of t, whose view is row.
  static DateCell Kept(const platform::TSqliteTable& t, const platform::TSqliteRowSet::RowView& row, std::size_t r,
                       int col) {
    const int at = t.KeptColumn(col);
    switch (row.Kind(at)) {
      case platform::TSqliteValue::Kind::Null:
        return {true, 0, false};
      case platform::TSqliteValue::Kind::Integer: {
        std::int64_t x = 0;
        row.WholeNumber(at, x);
        return {false, x, x != 0};
      }
      default:
        return Of(t.KeptValue(r, col));
    }
  }
};

// The cells of a date row, in the order d, m, y, d2, m2, y2, isjulian, isdateBC, type, sortdate,
// sortdate2, as the date of the row.
inline constexpr int kDateCells = TAt5Reader::TextCache::kDateCells;
inline dbvalues::TStoredDate StoredOf(const DateCell (&cells)[kDateCells]) {
  const auto part = [](const DateCell& c) { return dbvalues::TStoredDate::Part{!c.null, c.number}; };
  dbvalues::TStoredDate d;
  d.day = part(cells[0]);
  d.month = part(cells[1]);
  d.year = part(cells[2]);
  d.day2 = part(cells[3]);
  d.month2 = part(cells[4]);
  d.year2 = part(cells[5]);
  d.isJulian = cells[6].flag;
  d.isDateBC = cells[7].flag;
  d.type = cells[8].number;
  d.sort1 = cells[9].number;
  d.sort2 = cells[10].number;
  return d;
}

// A person read: its record stamps, and of its name values (record table 13, database 0) how many rows it
// has (each counts as one row of progress) and the last row of each name field in storage order.
struct PersonNames {
  TDateTime created = 0, changed = 0;  // from the person's record-stamp row
  std::uint32_t rows = 0;
  std::uint32_t last[5] = {kNone, kNone, kNone, kNone, kNone};  // surname, birth surname, first, patronymic, note
};

}  // namespace at5parts

// A person of the person pass: its first row, its record-stamp row, its id and its name values.
struct TAt5Reader::Start {
  std::uint32_t row;
  std::int64_t id;
  const at5parts::PersonNames* names;
};

// The tables of one read, held in memory while the passes run, and the persons' places (see
// PlacePersons and ListPersons).
struct TAt5Reader::Tables {
  platform::TSqliteRowSet persons, stamps, roles;
  std::vector<std::uint32_t> order;  // person rows in the order of (id, db_id)
  TAt5IdMap nameOf;                  // person id (with a stamp row) -> its place in names
  std::vector<at5parts::PersonNames> names;
  std::vector<std::int64_t> personOf;  // place in names -> the person's index (0: none), once listed
  std::vector<Start> starts;           // the persons read, in the order of their indexes from origin on
  std::size_t origin = 0;  // the index of the first person read
  std::vector<TINDI> room;  // the persons' room, made while the tables are read (see TakeRoom)
};
