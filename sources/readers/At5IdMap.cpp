// The ".at5" reader's id maps; see At5IdMap.h.
#include "sources/readers/At5IdMap.h"

#include "sources/readers/At5Common.h"

#include <algorithm>

using namespace at5parts;

void TAt5IdMap::Reserve(std::size_t n, std::int64_t least, std::int64_t most) {
  if (count_ == 0 && least >= 0 && least <= most && std::uint64_t(most) < DenseLimit(n)) {
    // Dense from the start: no hash is made only to be turned into the array.
    GiveBack(slots_);
    GiveBack(dense_);
    ReserveReady(narrow_, std::size_t(most) + 1);
    narrow_.assign(std::size_t(most) + 1, kNarrowAbsent);
    return;
  }
  std::size_t cap = 16;
  while (cap < n * 2) cap *= 2;
  if (cap > slots_.size()) Rehash(cap);
}

void TAt5IdMap::Rehash(std::size_t capacity) {
  std::vector<Slot> grown(capacity);
  const std::size_t mask = capacity - 1;
  for (const Slot& old : slots_) {
    if (!old.used) continue;
    std::size_t s = Hash(old.key) & mask;
    while (grown[s].used) s = (s + 1) & mask;
    grown[s] = old;
  }
  slots_.swap(grown);
}

void TAt5IdMap::Widen() {
  ReserveReady(dense_, narrow_.size());
  dense_.assign(narrow_.size(), kAbsent);
  for (std::size_t k = 0; k < narrow_.size(); ++k)
    if (narrow_[k] != kNarrowAbsent) dense_[k] = narrow_[k];
  GiveBack(narrow_);
}

void TAt5IdMap::Freeze() {
  if (slots_.empty()) return;
  // Dense: every id below DenseLimit (a few words per id at most), no value kAbsent.
  const std::uint64_t limit = DenseLimit(count_);
  std::uint64_t end = 0;
  bool narrow = true;
  for (const Slot& s : slots_) {
    if (!s.used) continue;
    if (std::uint64_t(s.key) >= limit || s.value == kAbsent) return;
    end = std::max(end, std::uint64_t(s.key) + 1);
    narrow = narrow && Narrow(s.value);
  }
  if (narrow) {
    ReserveReady(narrow_, std::size_t(end));
    narrow_.assign(std::size_t(end), kNarrowAbsent);
    for (const Slot& s : slots_)
      if (s.used) narrow_[std::size_t(s.key)] = std::uint32_t(s.value);
  } else {
    ReserveReady(dense_, std::size_t(end));
    dense_.assign(std::size_t(end), kAbsent);
    for (const Slot& s : slots_)
      if (s.used) dense_[std::size_t(s.key)] = s.value;
  }
  GiveBack(slots_);
}

bool TAt5IdMap::TryEmplace(std::int64_t id, std::int64_t v) {
  if (!narrow_.empty()) {
    if (std::uint64_t(id) < narrow_.size() && Narrow(v)) {
      std::uint32_t& at = narrow_[std::size_t(id)];
      if (at != kNarrowAbsent) return false;
      at = std::uint32_t(v);
      ++count_;
      return true;
    }
    Widen();  // a value beyond four bytes, or an id beyond the array
  }
  if (!dense_.empty() && std::uint64_t(id) < dense_.size() && v != kAbsent) {
    std::int64_t& at = dense_[std::size_t(id)];
    if (at != kAbsent) return false;
    at = v;
    ++count_;
    return true;
  }
  if (!dense_.empty()) {
    // Back to the hash: the ids held go in first.
    std::vector<std::int64_t> dense;
    dense.swap(dense_);
    const std::size_t count = count_;
    count_ = 0;
    Reserve(count + 1);
    for (std::size_t k = 0; k < dense.size(); ++k)
      if (dense[k] != kAbsent) TryEmplace(std::int64_t(k), dense[k]);
  }
  if ((count_ + 1) * 2 > slots_.size()) Rehash(std::max<std::size_t>(16, slots_.size() * 2));
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = Hash(id) & mask;
  for (; slots_[s].used; s = (s + 1) & mask)
    if (slots_[s].key == id) return false;
  slots_[s] = {id, v, true};
  ++count_;
  return true;
}

std::optional<std::int64_t> TAt5IdMap::FindSlot(std::int64_t id) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = Hash(id) & mask; slots_[s].used; s = (s + 1) & mask)
    if (slots_[s].key == id) return slots_[s].value;
  return std::nullopt;
}

void TAt5KeyIndex::Build(const platform::TSqliteTable& t, std::initializer_list<const char*> keys,
                         std::initializer_list<Field> fields) {
  count_ = 0;
  limit_ = 0;
  generation_ = t.Generation();
  for (const Field& f : fields) {
    if (count_ == kMostFields) break;
    fields_[count_] = f;
    sorted_[count_].clear();
    rows_[count_++].clear();
  }
  const std::size_t rows = t.KeptRows();
  if (t.UsesFileIndex() || rows >= kNone) {
    count_ = 0;  // nothing held: the table's own lookup answers
    return;
  }
  // The arrays hold ids up to some times the rows: the ids of a family tree's persons, events and places
  // come from one sequence, so one table's ids may run to several times its rows (a tree of 100,000
  // persons has ids up to 700,000 and 160,000 link rows). A file with sparse or huge ids costs no more
  // memory than a few words per row (those keys go to the table's lookup).
  limit_ = std::int64_t(std::min<std::uint64_t>(16 * std::uint64_t(rows) + 1024, kNone));
  std::vector<int> cols;  // the key columns' places in a kept row's view
  for (const char* k : keys) cols.push_back(t.KeptColumn(t.FieldIndex(k)));
  const bool withField = cols.size() == 3;
  // The group and id of a kept row's key (-1: not held here). The record table and field first: most
  // rows of a value table belong to fields not held, and their ids are then not read.
  const auto keyOf = [&](std::size_t r, std::int64_t& rec) {
    const platform::TSqliteRowSet::RowView row = t.KeptRowView(r);
    std::int64_t table = 0, field = 0;
    if (!row.WholeNumber(cols[0], table) || (withField && !row.WholeNumber(cols[1], field))) return -1;
    const int g = Group(table, field);
    if (g < 0 || !row.WholeNumber(cols.back(), rec) || rec < 0 || rec >= limit_) return -1;
    return g;
  };
  // Each array is made once at its final size (growing it as ids come would write it several times);
  // a field whose ids are sparse among those up to its greatest takes its ids and rows in order instead.
  std::size_t end[kMostFields] = {}, hits[kMostFields] = {};
  std::int64_t rec = 0;
  for (std::size_t r = 0; r < rows; ++r)
    if (const int g = keyOf(r, rec); g >= 0) {
      end[g] = std::max(end[g], std::size_t(rec) + 1);
      ++hits[g];
    }
  for (std::size_t g = 0; g < count_; ++g) {
    if (end[g] <= 4 * hits[g]) {
      ReserveReady(rows_[g], end[g]);
      rows_[g].assign(end[g], 0);
    } else {
      sorted_[g].reserve(hits[g]);
    }
  }
  for (std::size_t r = 0; r < rows; ++r) {
    const int g = keyOf(r, rec);
    if (g < 0) continue;
    if (rows_[g].empty()) {
      sorted_[g].push_back(std::uint64_t(rec) << 32 | std::uint64_t(r));
      continue;
    }
    // Rows come in row order: the first of equal keys stays, as the table's lookup finds it.
    std::uint32_t& at = rows_[std::size_t(g)][std::size_t(rec)];
    if (at == 0) at = std::uint32_t(r + 1);
  }
  for (std::size_t g = 0; g < count_; ++g) {
    std::vector<std::uint64_t>& v = sorted_[g];
    // By id, then row (rows of equal ids keep their order): the first row of an id stays.
    if (!std::is_sorted(v.begin(), v.end())) std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end(), [](std::uint64_t a, std::uint64_t b) { return a >> 32 == b >> 32; }),
            v.end());
  }
}

std::ptrdiff_t TAt5KeyIndex::FindSorted(const std::vector<std::uint64_t>& sorted, std::int64_t rec) {
  if (rec < 0 || std::uint64_t(rec) >= kNone) return -1;
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), std::uint64_t(rec) << 32);
  if (it == sorted.end() || *it >> 32 != std::uint64_t(rec)) return -1;
  return std::ptrdiff_t(*it & 0xFFFFFFFFu);
}
