// Id maps of the ".at5" reader: integer ids to values in flat arrays or one open-addressing table
// (TAt5IdMap), and the full-key lookups of a kept value table (TAt5KeyIndex). They sit beside the
// ".at4" reader's id index (At4IdIndex.h), which does the same for that format's text ids.
#pragma once

#include "platform/SqliteDb.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

// Integer ids to integer values in one open-addressing table: no allocation per id, so maps of a
// million persons cost a few arrays. Not thread-safe for inserts; finds may run at once.
class TAt5IdMap {
 public:
  void Clear() {
    slots_.clear();
    narrow_.clear();
    dense_.clear();
    count_ = 0;
  }
  // Room for n ids without growing. When every id will lie in [least, most] and these are dense (see
  // Freeze), the map is the array by id from the start (while the ids inserted stay in it).
  void Reserve(std::size_t n, std::int64_t least = std::numeric_limits<std::int64_t>::min(),
               std::int64_t most = std::numeric_limits<std::int64_t>::max());
  // Maps id to v unless id is mapped already (the first value stays); true when it was added.
  bool TryEmplace(std::int64_t id, std::int64_t v);
  // The value of id, if mapped.
  std::optional<std::int64_t> Find(std::int64_t id) const {
    const std::uint64_t at = std::uint64_t(id);
    if (!narrow_.empty()) {
      if (at < narrow_.size() && narrow_[std::size_t(at)] != kNarrowAbsent) return narrow_[std::size_t(at)];
      return std::nullopt;
    }
    if (!dense_.empty() || slots_.empty()) {
      if (at < dense_.size() && dense_[std::size_t(at)] != kAbsent) return dense_[std::size_t(at)];
      return std::nullopt;
    }
    return FindSlot(id);
  }
  // Done inserting for now: when the ids are dense (0 up to a few times their number, as a family tree's
  // ids are), the values move to one array indexed by id, so a find reads one place near the last one
  // instead of a hash slot anywhere in memory. Finds the same; an insert after it goes back to the hash.
  void Freeze();
  std::size_t Size() const { return count_; }
  // Ids below this bound are dense for a map of n ids.
  static std::uint64_t DenseLimit(std::size_t n) { return 16 * std::uint64_t(n) + 1024; }
  // The array by id that marks an id not mapped (see Adopt).
  static constexpr std::uint32_t kNarrowAbsent = std::numeric_limits<std::uint32_t>::max();
  // Becomes the map whose value of id is byId[id] (kNarrowAbsent: not mapped), made by the caller in
  // one array by id (filled as a caller's own work needs). REQUIRES: count values in byId are mapped.
  void Adopt(std::vector<std::uint32_t>&& byId, std::size_t count) {
    Clear();
    narrow_ = std::move(byId);
    count_ = count;
  }

 private:
  static std::size_t Hash(std::int64_t id) {
    std::uint64_t x = static_cast<std::uint64_t>(id) + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }
  void Rehash(std::size_t capacity);
  // The array by id in eight bytes a value, from the four-byte one.
  void Widen();
  static bool Narrow(std::int64_t v) { return v >= 0 && v < std::int64_t(kNarrowAbsent); }
  // A slot holds its id, value and use together: a probe reads one place in memory.
  struct Slot {
    std::int64_t key = 0, value = 0;
    bool used = false;
  };
  std::optional<std::int64_t> FindSlot(std::int64_t id) const;
  static constexpr std::int64_t kAbsent = std::numeric_limits<std::int64_t>::min();
  std::vector<Slot> slots_;
  // The array by id (slots_ then empty): in four bytes a value while every value fits them (the values
  // are rows and places, and the ids of a large tree run to some millions), else in eight. At most one
  // of the two holds anything; kNarrowAbsent or kAbsent marks an id not mapped.
  std::vector<std::uint32_t> narrow_;
  std::vector<std::int64_t> dense_;
  std::size_t count_ = 0;
};

// The full-key lookups of a kept table (see TSqliteTable::FindKeptRow) for the few keys the reader
// asks, (record table, field, record id): per record table and field, a flat array indexed by the
// record id when its ids are dense, else its ids and rows in id order, searched. Persons are filled in
// id order, so a lookup reads near the last one instead of a hash slot and then the row's key cells.
// (The ids of a family tree's persons, events and places come from one sequence: the ids of one field
// are often a fraction of those up to the greatest, where an array would be mostly empty.) Ids from 0
// to a bound set by the table's size are held; Covers tells whether a key is answered here (else the
// table's own lookup answers). Finds the row the table's lookup finds: the first in row order of equal
// keys, whole numbers only. Finds may run at once; Build replaces all.
class TAt5KeyIndex {
 public:
  struct Field {
    int table, field;  // field 0 for a table keyed by record table and id alone
  };
  // keys: t's key columns, the record table first, then the field (if any) and the record id.
  // REQUIRES: keys.size() 2 or 3, fields.size() <= kMostFields.
  void Build(const platform::TSqliteTable& t, std::initializer_list<const char*> keys,
             std::initializer_list<Field> fields);
  // Empties the index and gives its memory back.
  void Clear() {
    for (std::size_t g = 0; g < kMostFields; ++g) {
      std::vector<std::uint32_t>().swap(rows_[g]);
      std::vector<std::uint64_t>().swap(sorted_[g]);
    }
    count_ = 0;
    limit_ = 0;
    generation_ = 0;
  }
  // Whether Find answers for this key of t: t unchanged since Build, the field held, the id in bounds.
  bool Covers(const platform::TSqliteTable& t, std::int64_t table, std::int64_t field, std::int64_t rec) const {
    return t.Generation() == generation_ && rec >= 0 && rec < limit_ && Group(table, field) >= 0;
  }
  // The kept row of the key, -1 when none. REQUIRES: Covers.
  std::ptrdiff_t Find(std::int64_t table, std::int64_t field, std::int64_t rec) const {
    const std::size_t g = std::size_t(Group(table, field));
    const std::vector<std::uint32_t>& rows = rows_[g];
    if (!rows.empty() || sorted_[g].empty())
      return std::uint64_t(rec) < rows.size() ? std::ptrdiff_t(rows[std::size_t(rec)]) - 1 : -1;
    return FindSorted(sorted_[g], rec);
  }
  static constexpr std::size_t kMostFields = 8;

 private:
  int Group(std::int64_t table, std::int64_t field) const {
    for (std::size_t g = 0; g < count_; ++g)
      if (fields_[g].table == table && fields_[g].field == field) return int(g);
    return -1;
  }
  static std::ptrdiff_t FindSorted(const std::vector<std::uint64_t>& sorted, std::int64_t rec);
  Field fields_[kMostFields] = {};
  // Dense ids: by record id, the kept row + 1 (0: none). Else, in sorted_: the record id times 2^32
  // plus the kept row, in order, one per id.
  std::vector<std::uint32_t> rows_[kMostFields];
  std::vector<std::uint64_t> sorted_[kMostFields];
  std::size_t count_ = 0;
  std::int64_t limit_ = 0;  // ids held: 0 <= id < limit_
  std::uint64_t generation_ = 0;
};
