// The GEDCOM reader's tables: an open-addressing hash table from texts to values (the identifier indexes),
// a set of 64-bit pairs, a pool that shares repeated texts and a cache of parsed dates. Internal to the
// reader; each thread of the record pass keeps a pool and a cache of its own (none of them locks).
#pragma once

#include "app/core/GDate.h"
#include "app/core/LargeMemory.h"
#include "app/core/Model.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace gedcom {

// An open-addressing hash table from texts to values, for the reader's hot lookups: one probe run over a
// flat array with each key's hash beside it, instead of a chain of separately allocated nodes. Keys are
// views: whoever inserts keeps the text alive and unchanged while the table is used. Inserting never
// replaces, so the first value given for a text stays. Reads from several threads at once are safe once
// no thread inserts.
template <typename V>
class TextMap {
 public:
  void Reserve(std::size_t n) {
    if (n * 2 > slots_.size()) Rehash(n * 2);
  }

  const V* Find(QStringView key) const {
    if (slots_.empty()) return nullptr;
    const std::size_t h = Hash(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.size < 0) return nullptr;
      if (s.hash == h && QStringView(s.data, s.size) == key) return &s.value;
    }
  }

  // The value stored for key, after storing value for it when it had none; true when stored now.
  std::pair<V*, bool> Insert(QStringView key, const V& value) {
    if ((count_ + 1) * 2 > slots_.size()) Rehash(std::max<std::size_t>(16, slots_.size() * 2));
    const std::size_t h = Hash(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.size < 0) {
        s = Slot{key.utf16(), key.size(), h, value};
        ++count_;
        return {&s.value, true};
      }
      if (s.hash == h && QStringView(s.data, s.size) == key) return {&s.value, false};
    }
  }

 private:
  struct Slot {
    const char16_t* data = nullptr;
    qsizetype size = -1;  // -1: an empty slot
    std::size_t hash = 0;
    V value{};
  };

  static std::size_t Hash(QStringView v) {
    return std::hash<std::u16string_view>{}(std::u16string_view(v.utf16(), std::size_t(v.size())));
  }

  void Rehash(std::size_t want) {
    std::size_t size = 16;
    while (size < want) size *= 2;
    // The identifier tables of a large tree take megabytes and are probed at random.
    std::vector<Slot> old;
    ResizeLarge(old, size);
    old.swap(slots_);
    mask_ = size - 1;
    for (const Slot& s : old) {
      if (s.size < 0) continue;
      std::size_t i = s.hash & mask_;
      while (slots_[i].size >= 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0, mask_ = 0;
};

// A set of nonzero 64-bit keys for a number of keys known in advance: open addressing over one flat array
// sized once (0 marks an empty slot), so a large set costs neither a node per key nor growth on the way.
class PairSet {
 public:
  // most: the most keys that will be inserted.
  explicit PairSet(std::size_t most) {
    std::size_t size = 16;
    while (size < most * 2) size *= 2;
    ResizeLarge(slots_, size);
    mask_ = size - 1;
  }

  // Adds key (never 0); false when it was there already.
  bool Insert(std::uint64_t key) {
    for (std::size_t i = Mix(key) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == key) return false;
      if (slots_[i] == 0) {
        slots_[i] = key;
        return true;
      }
    }
  }

 private:
  // Spreads the bits of both halves over the low bits the slots are picked by.
  static std::size_t Mix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return std::size_t(k);
  }

  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
};

// Whether a kind of text that may or may not repeat in a tree (whole name lines, display names) is worth
// interning: the first kProbe texts of the kind are interned and counted, and when fewer than a quarter
// of them had been met before, the rest are kept as they come. Interning a text that never repeats costs
// a table entry and saves nothing; one that repeats costs one allocation in all.
struct RepeatGate {
  static constexpr int kProbe = 1024;
  int seen = 0, repeated = 0;
  bool Open() const { return seen < kProbe || repeated * 4 >= seen; }
  void Count(bool found) {
    if (seen >= kProbe) return;
    ++seen;
    repeated += found ? 1 : 0;
  }
};

// Texts that repeat across a tree (surnames, given names, places, sexes, date parts) are stored once and
// shared by every record that holds them (one TText node): a large tree then costs one allocation per
// distinct text instead of one per field. One pool per thread: a pool is never shared.
class StringPool {
 public:
  TText Intern(QStringView v) {
    bool found = false;
    return Intern(v, found);
  }
  void Intern(TText& s) {
    if (!s.isEmpty()) s = Intern(QStringView(s.str()));
  }
  // The same for a kind of text that may not repeat (see RepeatGate).
  TText Intern(QStringView v, RepeatGate& gate) {
    if (!gate.Open()) return TText(v.toString());
    bool found = false;
    TText r = Intern(v, found);
    gate.Count(found);
    return r;
  }
  TText Intern(QString&& s, RepeatGate& gate) {
    if (!gate.Open()) return TText(std::move(s));
    bool found = false;
    TText r = Intern(QStringView(s), found);
    gate.Count(found);
    return r;
  }

 private:
  TText Intern(QStringView v, bool& found) {
    if (v.isEmpty()) return TText();
    if (const std::size_t* k = map_.Find(v)) {
      found = true;
      return texts_[*k];
    }
    // The map's key is a view of the stored text's buffer, which stays in place when the list grows.
    texts_.emplace_back(v.toString());
    map_.Insert(QStringView(texts_.back().str()), texts_.size() - 1);
    return texts_.back();
  }

  std::vector<TText> texts_;
  TextMap<std::size_t> map_;
};

// The parsed date of a date text; equal texts parse alike, so a text met again is not parsed again and
// its parts are shared. One cache per thread, like the pool it fills. The cache holds a bounded number of
// dates and starts afresh when full: dates that repeat (years alone, common qualifiers) are found again
// at once, while a tree of mostly distinct days costs no more memory than its own dates.
class DateCache {
 public:
  DateCache(StringPool& pool, const TDateContext& ctx) : pool_(pool), ctx_(ctx) {}

  // The reference lives until the next call.
  const TDATES& Date(QStringView text) {
    if (const std::size_t* k = map_.Find(text)) return dates_[*k];
    TDATES d = GDate_RDates(text.toString(), ctx_);
    // Qualifiers, years and calendars repeat across dates; equal parts of one date share one buffer.
    for (TText* part : {&d.STYPE, &d.YEARS, &d.CALEN}) pool_.Intern(*part);
    if (d.NORM == d.ORIG) d.NORM = d.ORIG;
    if (d.SORT2 == d.SORT1) d.SORT2 = d.SORT1;
    if (dates_.size() == kMax) {
      dates_.clear();
      map_ = TextMap<std::size_t>();
    }
    // The list and the table grow with the dates met: a part of a small file meets a handful, and room
    // for kMax of them up front (half a megabyte, the table zeroed) would cost every part that much.
    dates_.push_back(std::move(d));
    // The key is the date's own text as read (ORIG is the text given), whose buffer stays in place.
    const TDATES& stored = dates_.back();
    if (QStringView(stored.ORIG.str()) == text) map_.Insert(QStringView(stored.ORIG.str()), dates_.size() - 1);
    return stored;
  }

 private:
  static constexpr std::size_t kMax = 4096;
  StringPool& pool_;
  const TDateContext& ctx_;
  std::vector<TDATES> dates_;
  TextMap<std::size_t> map_;
};

}  // namespace gedcom
