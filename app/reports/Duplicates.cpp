// Duplicate search: compact records, the scoring rule, the plain and the pruned pair scan, the report.
#include "app/reports/Duplicates.h"

#include "app/core/UnitFunc.h"
#include "platform/WorkerThreads.h"
#include "platform/qt/MessageFormat.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTextDocument>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace {

constexpr TColor kRed = 255;
constexpr TColor kBlue = 0xFF0000;
const QString kCrLf = QStringLiteral("\r\n");

std::atomic<TDuplicateWorkHook> gWorkHook{nullptr};

// The first failure of the threads of a step, kept to be thrown on the calling thread once every thread is
// joined: an exception that left a thread would end the program.
using FirstFailure = platform::TWorkerFailure;

// Starts up to `count` threads running `body` into `pool`, fewer (or none) when the system gives no more;
// the caller joins them.
template <class Body>
void StartThreads(platform::TWorkerThreads& pool, int count, const Body& body) {
  for (int k = 0; k < count && pool.Start(body); ++k) {
  }
}

// A date whose text is empty is unknown, whatever its day number says.
TDateTime DayOf(const TDATES& d) {
  if (d.ORIG.isEmpty() && d.NORM.isEmpty()) return kUnknownDate;
  return d.DDATE;
}

// The year of a sort key's first four characters, 0 when it is no number or lies outside 1000..2500.
std::int32_t KeyYear(const QString& key) {
  bool ok = false;
  const int y = key.left(4).toInt(&ok);
  return ok && y >= 1000 && y <= 2500 ? y : 0;
}

// A family year counts when its four-character text lies strictly between "1000" and "2500" in text
// order (and is a number); returns 0 otherwise.
std::int32_t FamilyYear(const QString& key) {
  const QString y4 = key.left(4);
  if (!(y4 > QLatin1String("1000") && y4 < QLatin1String("2500"))) return 0;
  bool ok = false;
  const int y = y4.toInt(&ok);
  return ok ? y : 0;
}

enum TextState { kNotBoth, kEqual, kDiffer };
enum SexKind { kOther, kMale, kFemale };
enum TextField { fFam, fFamR, fIm, fOt };

SexKind KindOf(const QString& sex) {
  if (sex == u"M") return kMale;
  if (sex == u"F") return kFemale;
  return kOther;
}

const QString& FieldText(const TPers4& r, TextField f) {
  switch (f) {
    case fFam: return r.Fam;
    case fFamR: return r.FamR;
    case fIm: return r.Im;
    case fOt: return r.Ot;
  }
  return r.Fam;
}

// The men's surnames in the similarity mode: two different surnames score by SimilarityPercent, but a
// pair whose first letters differ keeps only one hundredth of a point when they had any similarity at
// all (a different initial rarely is the same family). Returns -1 for "replace by 1".
int SurnameInitial(const QString& a, const QString& b, int s) {
  if (s > 0 && !a.isEmpty() && !b.isEmpty() && a[0].toLower() != b[0].toLower()) return -1;
  return s;
}

struct Parts {
  int S = 0, N = 0, O = 0, R = 0, D = 0, M = 0;
  int Sum() const { return S + N + O + R + D + M; }
};

int DateScore(TDateTime da, TDateTime db, std::int32_t ya, std::int32_t yb, int w) {
  if (da != kUnknownDate && db != kUnknownDate && da != db) return 0;
  if (ya != 0 && yb != 0) return w * (10 - std::abs(ya - yb)) * 10;
  return w * 30;
}

// The one scoring rule. `state(field)` tells whether the two texts of a field are both present, and
// equal or different; `similarity(field)` gives SimilarityPercent of two different texts.
template <class Rec, class State, class Similarity>
Parts ScoreParts(const Rec& A, const Rec& B, SexKind kind, bool parents, const TDuplicateOptions& o, State state,
                 Similarity similarity) {
  Parts p;
  const auto text = [&](TextField f, int w, int notBoth) {
    switch (state(f)) {
      case kNotBoth: return w * notBoth;
      case kEqual: return w * 100;
      case kDiffer: return o.Similarity ? w * similarity(f) : 0;
    }
    return 0;
  };
  if (!parents) {
    if (kind == kMale && o.SurnameMen) {
      const int w = o.SurnameMenWeight;
      const TextState s = state(fFam);
      if (s == kNotBoth) {
        p.S = w * 20;
      } else if (s == kEqual) {
        p.S = w * 100;
      } else if (o.Similarity) {
        const int sim = SurnameInitial(FieldText(A, fFam), FieldText(B, fFam), similarity(fFam));
        p.S = sim < 0 ? 1 : w * sim;
      }
    } else if (kind == kFemale && o.SurnameWomen) {
      p.S = text(fFam, o.SurnameWomenWeight, 50);
    }
  }
  if (o.FirstName) p.N = text(fIm, o.FirstNameWeight, 10);
  if (o.Patronymic) p.O = text(fOt, o.PatronymicWeight, 30);
  if (o.Birth) p.R = DateScore(A.dDateR, B.dDateR, A.iYearR, B.iYearR, o.BirthWeight);
  if (o.Death) p.D = DateScore(A.dDateS, B.dDateS, A.iYearS, B.iYearS, o.DeathWeight);
  if (kind == kFemale && o.Maiden) p.M = text(fFamR, o.MaidenWeight, 20);
  return p;
}

QString DetailText(const Parts& p, SexKind kind, bool parents, int total) {
  // Every match gets up to three of these texts: written as plain digits into one buffer and made a text
  // once, instead of a temporary text per number and per joint.
  char buf[160];
  int at = 0;
  const auto add = [&](const char* format, auto... values) {
    at += std::snprintf(buf + at, sizeof buf - std::size_t(at), format, values...);
  };
  add("(");
  if (!parents) add("%d+", p.S / 100);
  if (kind == kFemale) add("(%d)+", p.M / 100);
  add("%d+%d+%d+%d=%d/%d)", p.N / 100, p.O / 100, p.R / 100, p.D / 100, p.Sum() / 100, total);
  return QString::fromLatin1(buf, at);
}

// ---------------------------------------------------------------- the scan

// A record of the scan: interned texts (0 = empty, so that equal texts are equal numbers), the years and
// days the rule reads, and the record's own texts for the similarity.
struct ScanRec {
  const TPers4* src = nullptr;
  int text[4] = {0, 0, 0, 0};  // by TextField
  int sex = 0;                 // interned sex text
  int father = 0, mother = 0;  // interned id_0 / id_1 texts; kNoParent for "0"
  std::int64_t i0 = 0, i1 = 0;
  std::int32_t iYearR = 0, iYearS = 0;
  TDateTime dDateR = kUnknownDate, dDateS = kUnknownDate;
};
constexpr int kNoParent = -1;

const QString& FieldText(const ScanRec& r, TextField f) { return FieldText(*r.src, f); }

// The years of a record that the year rules read, packed small: the scan sweeps these for every pair.
struct Years {
  std::int16_t born = 0, died = 0, first = 9999, last = 0;
  bool viable = true;  // the record's score bound reaches the threshold
};

// Whether the years rule a pair out: one died before the other's first family year, one was born after
// the other's last family year, or both birth years are known and lie more than 30 years apart.
bool YearsRuleOut(const Years& d, const Years& p) {
  const auto diedBefore = [](const Years& x, const Years& y) { return x.died > 0 && y.first != 9999 && x.died < y.first; };
  const auto bornAfter = [](const Years& x, const Years& y) { return x.born > 0 && y.last != 0 && x.born > y.last; };
  if (diedBefore(p, d) || diedBefore(d, p) || bornAfter(p, d) || bornAfter(d, p)) return true;
  return d.born > 0 && p.born > 0 && std::abs(d.born - p.born) > 30;
}

std::int16_t Small(std::int32_t year) { return std::int16_t(std::clamp(year, -30000, 30000)); }

// SimilarityPercent of two interned texts, kept for the pairs of texts met last: the names of a tree are
// few, so that most pairs of persons compare texts compared before (a worker has a cache of its own).
class SimilarityCache {
 public:
  int Get(int a, int b, const std::vector<QString>& texts) {
    if (a > b) std::swap(a, b);  // the similarity is symmetric
    const std::uint64_t key = std::uint64_t(std::uint32_t(a)) << 32 | std::uint32_t(b);
    Slot& s = slots_[std::size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits))];
    if (s.key != key) {
      s.key = key;
      s.value = SimilarityPercent(texts[std::size_t(a)], texts[std::size_t(b)]);
    }
    return s.value;
  }

 private:
  static constexpr int kBits = 14;
  struct Slot {
    std::uint64_t key = ~0ull;  // no pair of texts: ids are below 2^31
    int value = 0;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(std::size_t(1) << kBits);
};

class Interner {
 public:
  int Id(const QString& s) {
    if (s.isEmpty()) return 0;
    const auto it = ids_.constFind(s);
    if (it != ids_.constEnd()) return it.value();
    const int id = int(ids_.size()) + 1;
    ids_.insert(s, id);
    texts_.push_back(s);
    return id;
  }
  // The texts by id (0 the empty text).
  const std::vector<QString>& Texts() const { return texts_; }

 private:
  QHash<QString, int> ids_;
  std::vector<QString> texts_{QString()};
};

// ---------------------------------------------------------------- the index of the pruned scan

// A date as a key: the year (0 when unknown) above the day's number among the distinct known days (0 when
// the day is unknown), so that keys sort by year, then day.
constexpr int kYearShift = 20;
constexpr std::uint32_t kDayMask = (1u << kYearShift) - 1;
constexpr std::int32_t kMaxKeyYear = 4000;  // years read are 0 or 1000..2500

std::uint32_t DateKey(std::int32_t year, std::uint32_t day) { return (std::uint32_t(year) << kYearShift) | day; }

// One compared field of a sex: whose record it reads (0 the person's own, 1 the father's, 2 the mother's)
// and so its group (the own fields, or the parents' together: the parents' names alone are too few to
// narrow much), a text (slot = TextField) or a date (slot 0 birth, 1 death), its weight and "not both"
// part, and its column of the key matrix.
struct IndexField {
  int whose = 0;
  int group = 0;  // GroupOf
  bool date = false;
  int slot = 0;
  int w = 0;
  int notBoth = 0;
  bool menSurname = false;
  int column = 0;
};

// The groups of the fields: the person's own, his father's, his mother's. A match loses at most d's slack
// in all of them together, so in one group at least it loses at most that group's share. Names drawn from a
// small pool (a first name and its other form, a patronymic) lose little one by one, so that the father's
// and the mother's fields walked as one group let in most persons of similar parents' names within a few
// decades; apart, each parent's share is the smaller. (The own names and dates apart cost more than they
// narrow on trees whose names are mostly exact.)
constexpr int kGroups = 3;
int GroupOf(int whose) { return whose; }

// The fields ScoreParts reads for a person of this kind and for the two parents, in the same rules.
std::vector<IndexField> FieldsOf(SexKind kind, const TDuplicateOptions& o) {
  std::vector<IndexField> v;
  const auto text = [&](int whose, TextField t, bool on, int w, int notBoth, bool men = false) {
    if (on && w > 0) v.push_back({whose, GroupOf(whose), false, int(t), w, notBoth, men, 0});
  };
  const auto date = [&](int whose, int which, bool on, int w) {
    if (on && w > 0) v.push_back({whose, GroupOf(whose), true, which, w, 0, false, 0});
  };
  if (kind == kMale) text(0, fFam, o.SurnameMen, o.SurnameMenWeight, 20, true);
  if (kind == kFemale) {
    text(0, fFam, o.SurnameWomen, o.SurnameWomenWeight, 50);
    text(0, fFamR, o.Maiden, o.MaidenWeight, 20);
  }
  text(0, fIm, o.FirstName, o.FirstNameWeight, 10);
  text(0, fOt, o.Patronymic, o.PatronymicWeight, 30);
  date(0, 0, o.Birth, o.BirthWeight);
  date(0, 1, o.Death, o.DeathWeight);
  if (o.Father) {
    text(1, fIm, o.FirstName, o.FirstNameWeight, 10);
    text(1, fOt, o.Patronymic, o.PatronymicWeight, 30);
    date(1, 0, o.Birth, o.BirthWeight);
    date(1, 1, o.Death, o.DeathWeight);
  }
  if (o.Mother) {
    text(2, fFamR, o.Maiden, o.MaidenWeight, 20);
    text(2, fIm, o.FirstName, o.FirstNameWeight, 10);
    text(2, fOt, o.Patronymic, o.PatronymicWeight, 30);
    date(2, 0, o.Birth, o.BirthWeight);
    date(2, 1, o.Death, o.DeathWeight);
  }
  for (IndexField& f : v) f.column = f.whose * 6 + (f.date ? 4 + f.slot : f.slot);
  return v;
}

// The part a field scores for d's key a and p's key b, as ScoreParts gives it, and what d's own key can
// score at most there; their difference is p's loss in that field, never below 0.
struct FieldRule {
  bool similarity = false;
  const std::vector<QString>* texts = nullptr;

  // `cache` keeps the similarity of the pairs of texts met last (the walk meets the same few names again
  // and again).
  int Score(const IndexField& f, std::uint32_t a, std::uint32_t b, SimilarityCache& cache) const {
    if (f.date) {
      const std::uint32_t da = a & kDayMask, db = b & kDayMask;
      if (da != 0 && db != 0 && da != db) return 0;
      const int ya = int(a >> kYearShift), yb = int(b >> kYearShift);
      if (ya != 0 && yb != 0) return f.w * (10 - std::abs(ya - yb)) * 10;
      return f.w * 30;
    }
    if (a == 0 || b == 0) return f.w * f.notBoth;
    if (a == b) return f.w * 100;
    if (!similarity) return 0;
    const int percent = cache.Get(int(a), int(b), *texts);
    if (f.menSurname) {
      const int sim = SurnameInitial((*texts)[a], (*texts)[b], percent);
      return sim < 0 ? 1 : f.w * sim;
    }
    return f.w * percent;
  }
  static int Bound(const IndexField& f, std::uint32_t a) {
    if (f.date) return (a >> kYearShift) != 0 ? 100 * f.w : 30 * f.w;
    return a != 0 ? 100 * f.w : f.notBoth * f.w;
  }
  int Loss(const IndexField& f, std::uint32_t a, std::uint32_t b, SimilarityCache& cache) const {
    return Bound(f, a) - Score(f, a, b, cache);
  }
};

// Whether d's key narrows the partners in a field: a text d lacks scores its "not both" part with
// everyone, and a date without d's year scores 30 per point with everyone but a different known day.
bool Narrows(const IndexField& f, std::uint32_t a) { return f.date ? (a >> kYearShift) != 0 : a != 0; }

// One order of the persons of a sex: the levels it sorts by (a field, and whether the level reads its
// whole key, only the year of a date, or a date's day), how many of them belong to the group it serves,
// and the persons sorted by the levels' keys, then by index.
enum LevelMode : char { kWhole, kYearOnly, kDayCheck };
struct IndexLevel {
  int field = 0;  // position in the sex's field list
  LevelMode mode = kWhole;
};
struct IndexOrder {
  std::vector<IndexLevel> levels;
  int groupLen = 0;
  std::vector<std::int32_t> perm;
  // The keys of the group's levels in the order's sequence, a level after the other: the walk searches
  // these most, and read through `perm` each key would be a fetch from another record's row.
  std::vector<std::uint32_t> lead;
};

// The persons of one sex text that can take part in a match, in the orders of the walk: for each group
// and each choice of the group's dates kept in it (a bit per date), one order.
constexpr int kMaxGroupDates = 2;
struct SexIndex {
  SexKind kind = kOther;
  std::vector<IndexField> fields;
  std::array<std::vector<int>, kGroups> texts, dates;  // by group: positions in `fields`, texts by weight
  // group << kMaxGroupDates | kept dates, and the same again (OrderAt) for the persons who lack the
  // group's first text.
  std::array<IndexOrder, 2 * kGroups << kMaxGroupDates> orders;
};

std::uint32_t LevelKey(LevelMode mode, std::uint32_t key) { return mode == kYearOnly ? key >> kYearShift : key; }

// The order of a group with the kept dates; `lacking`: the one for a person who lacks the group's first
// text. A text he lacks costs nothing whoever the partner is, so that at the head of the order every run
// of it would be entered: there it follows the other groups' fields instead.
int OrderAt(int group, int kept, bool lacking) {
  return ((lacking ? kGroups : 0) + group) << kMaxGroupDates | kept;
}

// The walk of one order for record d: enters each key whose loss, added to the losses so far, stays within
// the group's share on the group's levels and within d's slack after them; hands the persons it reaches
// to the sink.
//
// The group's dates are kept only where d has the year, and are read there by year alone: a partner
// loses 10 per point for each year apart, 70 per point without a year. That is his loss unless both days
// are known and differ; such partners lose the date's whole part whatever the year and are walked in the
// order without that date, its part charged in advance, so the kept date's day is checked last and they
// are passed over here.
template <class Sink>
class IndexWalk {
 public:
  IndexWalk(const SexIndex& si, const IndexOrder& ord, const std::uint32_t* keys, int stride, const FieldRule& rule,
            SimilarityCache& cache, const std::uint32_t* dkeys, long long share, long long slack,
            std::int64_t& visits, std::int64_t& budget, Sink& sink)
      : si_(si), ord_(ord), keys_(keys), stride_(stride), rule_(rule), cache_(cache), d_(dkeys), share_(share),
        slack_(slack), visits_(visits), budget_(budget), sink_(sink) {}

  // Walks until the budget of visits is spent; a walk that stopped so has not reached every partner.
  void Walk(int level, std::int32_t lo, std::int32_t hi, long long acc) {
    if (Spent()) return;
    const int levels = int(ord_.levels.size());
    if (level == levels) {
      for (std::int32_t j = lo; j < hi; ++j) sink_(ord_.perm[std::size_t(j)]);
      return;
    }
    if (hi - lo <= kFew) {
      for (std::int32_t j = lo; j < hi; ++j) Finish(level, ord_.perm[std::size_t(j)], acc);
      return;
    }
    const IndexLevel& lv = ord_.levels[std::size_t(level)];
    const IndexField& f = si_.fields[std::size_t(lv.field)];
    const bool inGroup = level < ord_.groupLen;
    const long long room = (inGroup ? share_ : slack_) - acc;
    const std::uint32_t a = d_[f.column];
    if (lv.mode == kYearOnly) {
      // No year, and the years within reach that the range holds: found from the first one on, run by
      // run, instead of looked up year by year (most years of a reach are absent from a small range).
      const int yd = int(a >> kYearShift);
      const long long perYear = 10LL * f.w;
      if (70LL * f.w <= room) Enter(level, lo, hi, 0, acc + 70LL * f.w);
      const int reach = int(std::min<long long>(room / perYear, YearReach(f)));
      const std::uint32_t last = std::uint32_t(std::min(kMaxKeyYear, yd + reach));
      for (std::int32_t j = Lower(level, lo, hi, std::uint32_t(std::max(1, yd - reach))); j < hi;) {
        const std::uint32_t v = Key(level, j);
        if (v > last) break;
        const std::int32_t e = RunEnd(level, j, hi, v);
        Walk(level + 1, j, e, acc + perYear * std::abs(int(v) - yd));
        if (budget_ < 0) return;
        j = e;
      }
      return;
    }
    if (f.date && lv.mode == kWhole && YearReach(f) < kMaxKeyYear && (a >> kYearShift) != 0) {
      // A date read whole whose years the year rule bounds: the keys without a year, then those of the
      // years within the rule's reach.
      const int yd = int(a >> kYearShift), reach = YearReach(f);
      const std::uint32_t from = DateKey(std::max(1, yd - reach), 0);
      const std::uint32_t to = DateKey(std::min(kMaxKeyYear, yd + reach), kDayMask);
      for (std::int32_t j = lo; j < hi;) {
        std::uint32_t v = Key(level, j);
        if ((v >> kYearShift) != 0 && v < from) {
          j = Lower(level, j, hi, from);
          if (j == hi) break;
          v = Key(level, j);
        }
        if (v > to) break;
        const std::int32_t e = RunEnd(level, j, hi, v);
        const long long loss = LevelLoss(lv, f, a, v);
        if (loss <= room) Walk(level + 1, j, e, acc + loss);
        if (budget_ < 0) return;
        j = e;
      }
      return;
    }
    if (!f.date && !rule_.similarity && a != 0 && 100LL * f.w > room) {
      // Another text loses the whole part: only d's text, and a missing text when its loss fits.
      Enter(level, lo, hi, a, acc);
      const long long missing = (100LL - f.notBoth) * f.w;
      if (missing <= room) Enter(level, lo, hi, 0, acc + missing);
      return;
    }
    for (std::int32_t j = lo; j < hi;) {
      const std::uint32_t v = Key(level, j);
      const std::int32_t e = RunEnd(level, j, hi, v);
      const long long loss = LevelLoss(lv, f, a, v);
      if (loss <= room) Walk(level + 1, j, e, acc + loss);
      if (budget_ < 0) return;
      j = e;
    }
  }

 private:
  static constexpr std::int32_t kFew = 4;
  static constexpr long long kPassOver = 1LL << 40;

  // How far apart two known years of a field may lie in a pair that is not ruled out: the person's own
  // birth years by the year rule (30), any other date without a limit.
  static int YearReach(const IndexField& f) { return f.date && f.whose == 0 && f.slot == 0 ? 30 : kMaxKeyYear; }

  // The loss of a level read in whole, or the day check of a kept date (nothing, or passed over).
  long long LevelLoss(const IndexLevel& lv, const IndexField& f, std::uint32_t a, std::uint32_t v) {
    if (lv.mode == kDayCheck) {
      const std::uint32_t da = a & kDayMask, dv = v & kDayMask;
      return da != 0 && dv != 0 && da != dv ? kPassOver : 0;
    }
    const long long ya = a >> kYearShift, yv = lv.mode == kYearOnly ? v : v >> kYearShift;
    if (f.date && ya != 0 && yv != 0 && std::abs(yv - ya) > YearReach(f)) return kPassOver;
    if (lv.mode == kYearOnly) return yv == 0 ? 70LL * f.w : 10LL * f.w * std::abs(yv - ya);
    return rule_.Loss(f, a, v, cache_);
  }
  std::uint32_t KeyOf(int level, std::int32_t p) const {
    const IndexLevel& lv = ord_.levels[std::size_t(level)];
    const std::uint32_t raw =
        keys_[std::size_t(p) * std::size_t(stride_) + std::size_t(si_.fields[std::size_t(lv.field)].column)];
    return LevelKey(lv.mode, raw);
  }
  std::uint32_t Key(int level, std::int32_t j) const {
    if (level < ord_.groupLen) return ord_.lead[std::size_t(level) * ord_.perm.size() + std::size_t(j)];
    return KeyOf(level, ord_.perm[std::size_t(j)]);
  }

  // The first position in [lo, hi) whose key at `level` is not below v.
  // (each search counts as a visit: a lookup of an absent key costs as much as one that finds it)
  std::int32_t Lower(int level, std::int32_t lo, std::int32_t hi, std::uint32_t v) const {
    ++visits_;
    --budget_;
    while (lo < hi) {
      const std::int32_t mid = lo + (hi - lo) / 2;
      if (Key(level, mid) < v)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
  // The end of the run of key v that starts at j: a galloping search, as runs are mostly short.
  std::int32_t RunEnd(int level, std::int32_t j, std::int32_t hi, std::uint32_t v) const {
    std::int32_t last = j, step = 1;
    while (last + step < hi && Key(level, last + step) == v) {
      last += step;
      step *= 2;
    }
    return Lower(level, last + 1, std::min(hi, last + step), v + 1);
  }
  void Enter(int level, std::int32_t lo, std::int32_t hi, std::uint32_t v, long long acc) {
    const std::int32_t b = Lower(level, lo, hi, v);
    if (b < hi && Key(level, b) == v) Walk(level + 1, b, RunEnd(level, b, hi, v), acc);
  }
  // A person of a small range: the remaining levels' losses one by one.
  void Finish(int level, std::int32_t p, long long acc) {
    if (Spent()) return;
    const int levels = int(ord_.levels.size());
    for (; level < levels; ++level) {
      const IndexLevel& lv = ord_.levels[std::size_t(level)];
      const IndexField& f = si_.fields[std::size_t(lv.field)];
      acc += LevelLoss(lv, f, d_[f.column], KeyOf(level, p));
      if (acc > (level < ord_.groupLen ? share_ : slack_)) return;
    }
    sink_(p);
  }

  bool Spent() const {
    ++visits_;
    return --budget_ < 0;
  }

  const SexIndex& si_;
  const IndexOrder& ord_;
  const std::uint32_t* keys_;
  int stride_;
  const FieldRule& rule_;
  SimilarityCache& cache_;
  const std::uint32_t* d_;
  long long share_, slack_;
  std::int64_t& visits_;
  std::int64_t& budget_;
  Sink& sink_;
};

}  // namespace

TDuplicateWeights DuplicateWeights(const TDuplicateOptions& o) {
  const auto w = [](bool on, int weight) { return on ? weight : 0; };
  TDuplicateWeights r;
  const int common = w(o.FirstName, o.FirstNameWeight) + w(o.Patronymic, o.PatronymicWeight) +
                     w(o.Birth, o.BirthWeight) + w(o.Death, o.DeathWeight);
  r.Common = std::max(1, common);
  r.CommonF = std::max(1, common + w(o.Maiden, o.MaidenWeight));
  r.TotalM = w(o.SurnameMen, o.SurnameMenWeight) + r.Common;
  r.TotalF = w(o.SurnameWomen, o.SurnameWomenWeight) + r.CommonF;
  return r;
}

TPers4 MakeDuplicateRecord(const Model& m, std::int64_t index) {
  TPers4 r;
  if (index <= 0 || index >= std::int64_t(m.aIndi.size())) return r;
  const TINDI& p = m.aIndi[std::size_t(index)];
  r.ID = QString::number(index);
  const bool famOk = p.FAMC > 0 && p.FAMC < std::int64_t(m.aFam.size());
  const TFAM& f = m.aFam[famOk ? std::size_t(p.FAMC) : 0];
  r.id_0 = QString::number(f.HUSB);
  r.id_1 = QString::number(f.WIFE);
  r.sex = p.SEX;
  r.Name = p.FIO1;
  r.DateR = p.BIRT_DATE.NORM;
  r.iYearR = KeyYear(p.BIRT_DATE.SORT1);
  r.dDateR = DayOf(p.BIRT_DATE);
  r.DateS = p.DEAT_DATE.NORM;
  r.iYearS = KeyYear(p.DEAT_DATE.SORT1);
  r.dDateS = DayOf(p.DEAT_DATE);
  r.Fam = p.SURN1;
  r.FamR = p.SURN0;
  r.Im = p.FIRS1;
  r.Ot = p.PATR1;
  const auto feed = [&r](const TDATES& d) {
    if (const int y = FamilyYear(d.SORT1)) r.iYearFirst = std::min(r.iYearFirst, y);
    if (const int y = FamilyYear(d.SORT2)) r.iYearLast = std::max(r.iYearLast, y);
  };
  for (std::int64_t fi : p.FAMS) {
    if (fi <= 0 || fi >= std::int64_t(m.aFam.size())) continue;
    const TFAM& fam = m.aFam[std::size_t(fi)];
    feed(fam.MARR_DATE);
    for (std::int64_t c : fam.CHIL)
      if (c > 0 && c < std::int64_t(m.aIndi.size())) feed(m.aIndi[std::size_t(c)].BIRT_DATE);
  }
  return r;
}

bool BuildDuplicateRecords(Model& m, const TDuplicateProgress& progress) {
  const std::int64_t n = std::int64_t(m.aIndi.size());
  if (!m.aPers4.empty()) {
    if (progress) progress(0, std::int64_t(m.aPers4.size()) - 1);
    return true;
  }
  // A build that ends early (a stop, memory that ran out) leaves no records: the next search builds them
  // again instead of taking a half-built list for the whole.
  try {
    m.aPers4.assign(std::size_t(n), TPers4{});
    for (std::int64_t i = 1; i < n; ++i) {
      if (m.AbortFlag) {
        m.aPers4.clear();
        return false;
      }
      m.aPers4[std::size_t(i)] = MakeDuplicateRecord(m, i);
      if (progress) progress(i, n - 1);
    }
  } catch (...) {
    TaPers4().swap(m.aPers4);
    throw;
  }
  return true;
}

void ResolveDuplicateParents(Model& m, const TDuplicateProgress& progress) {
  // The ID of record r is r's index text, so an id_0 text names the record of that number; an id_0 that
  // names no record stays unresolved (0).
  const std::int64_t n = std::int64_t(m.aPers4.size());
  const auto resolve = [&](const QString& id) -> std::int32_t {
    bool ok = false;
    const qlonglong v = id.toLongLong(&ok);
    if (!ok || v <= 0 || v >= n) return 0;
    return m.aPers4[std::size_t(v)].ID == id ? std::int32_t(v) : 0;
  };
  for (std::int64_t i = 0; i < n && !m.AbortFlag; ++i) {
    if (progress) progress(i, n - 1);
    TPers4& r = m.aPers4[std::size_t(i)];
    if (r.i_0 == 0) r.i_0 = resolve(r.id_0);
    if (r.i_1 == 0) r.i_1 = resolve(r.id_1);
  }
}

int ScoreDuplicatePair(const TaPers4& recs, std::int64_t a, std::int64_t b, int total, QString& detail,
                       bool parents, const TDuplicateOptions& o) {
  static const TPers4 kEmpty;
  const auto rec = [&](std::int64_t i) -> const TPers4& {
    return i >= 0 && i < std::int64_t(recs.size()) ? recs[std::size_t(i)] : kEmpty;
  };
  const TPers4& A = rec(a);
  const TPers4& B = rec(b);
  const SexKind kind = KindOf(detail);
  const Parts p = ScoreParts(A, B, kind, parents, o, [&](TextField f) {
    const QString& x = FieldText(A, f);
    const QString& y = FieldText(B, f);
    if (x.isEmpty() || y.isEmpty()) return kNotBoth;
    return x == y ? kEqual : kDiffer;
  }, [&](TextField f) { return SimilarityPercent(FieldText(A, f), FieldText(B, f)); });
  detail = DetailText(p, kind, parents, total);
  return p.Sum();
}

namespace {

// ---------------------------------------------------------------- the stages of the scan
//
// FindDuplicatePairs runs these in turn: the table of records (1), the pair test (2), the persons by sex
// (3), the index of the pruned scan (4) and the scan of one record (5) run over every record in chunks on
// worker threads (6); the detail texts of a match are made only when it is written (DuplicatePairDetail).
// Only stage 4 writes to what another stage reads (the records it marks as taking part in no match); the
// scan's threads read shared state only.

// Stage 1. Takes the records; gives them as the scan reads them: the texts interned (equal texts, equal
// numbers; 0 the empty text), the parents' indexes within the records, the years packed small (each
// record still viable). Reads nothing of the options.
struct ScanTable {
  Interner names, sexes, parentIds;
  std::vector<ScanRec> recs;
  std::vector<Years> years;
};

ScanTable MakeScanTable(const TaPers4& recs) {
  const std::int64_t n = std::int64_t(recs.size());
  ScanTable t;
  t.recs.resize(static_cast<std::size_t>(n));
  t.years.resize(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const TPers4& r = recs[std::size_t(i)];
    ScanRec& s = t.recs[std::size_t(i)];
    s.src = &r;
    for (TextField f : {fFam, fFamR, fIm, fOt}) s.text[f] = t.names.Id(FieldText(r, f));
    s.sex = t.sexes.Id(r.sex);
    s.father = r.id_0 == u"0" ? kNoParent : t.parentIds.Id(r.id_0);
    s.mother = r.id_1 == u"0" ? kNoParent : t.parentIds.Id(r.id_1);
    s.i0 = r.i_0 >= 0 && r.i_0 < n ? r.i_0 : 0;
    s.i1 = r.i_1 >= 0 && r.i_1 < n ? r.i_1 : 0;
    s.iYearR = r.iYearR;
    s.iYearS = r.iYearS;
    s.dDateR = r.dDateR;
    s.dDateS = r.dDateS;
    t.years[std::size_t(i)] = {Small(r.iYearR), Small(r.iYearS), Small(r.iYearFirst), Small(r.iYearLast), true};
  }
  return t;
}

// Stage 2. Takes the table and the options; says whether the pair (d, p) matches, in the rule's order (the
// years, the siblings, the score against the threshold), and fills the pair's indexes, score, total and
// sibling mark (not its detail texts). Reads only: one SimilarityCache per thread.
class PairTest {
 public:
  PairTest(const ScanTable& t, const TDuplicateOptions& o) : t_(t), o_(o), w_(DuplicateWeights(o)) {}

  // The total a pair of this kind is scored against.
  int TotalOf(SexKind kind) const {
    return (kind == kFemale ? w_.TotalF : w_.TotalM) + (o_.Father ? w_.Common : 0) + (o_.Mother ? w_.CommonF : 0);
  }

  bool operator()(std::int64_t d, std::int64_t p, TDuplicatePair& pair, SimilarityCache& cache) const {
    if (YearsRuleOut(t_.years[std::size_t(d)], t_.years[std::size_t(p)])) return false;
    const ScanRec& sd = t_.recs[std::size_t(d)];
    const ScanRec& sp = t_.recs[std::size_t(p)];
    const bool siblings =
        (sd.father != kNoParent && sd.father == sp.father) || (sd.mother != kNoParent && sd.mother == sp.mother);
    if (o_.ExcludeSiblings && siblings) return false;
    const SexKind kind = KindOf(sd.src->sex);
    int sc = Score(d, p, kind, false, cache);
    if (o_.Father) sc += Score(sd.i0, sp.i0, kMale, true, cache);
    if (o_.Mother) sc += Score(sd.i1, sp.i1, kFemale, true, cache);
    const int total = TotalOf(kind);
    if (double(sc) / double(total) < double(o_.Threshold)) return false;
    pair.d = d;
    pair.p = p;
    pair.score = sc;
    pair.total = total;
    pair.siblings = siblings;
    return true;
  }

 private:
  int Score(std::int64_t a, std::int64_t b, SexKind kind, bool parents, SimilarityCache& cache) const {
    const ScanRec& A = t_.recs[std::size_t(a)];
    const ScanRec& B = t_.recs[std::size_t(b)];
    return ScoreParts(
               A, B, kind, parents, o_,
               [&A, &B](TextField f) {
                 const int x = A.text[f], y = B.text[f];
                 if (x == 0 || y == 0) return kNotBoth;
                 return x == y ? kEqual : kDiffer;
               },
               [&](TextField f) { return cache.Get(A.text[f], B.text[f], t_.names.Texts()); })
        .Sum();
  }

  const ScanTable& t_;
  const TDuplicateOptions& o_;
  const TDuplicateWeights w_;
};

// Stage 3. Takes the table; gives the persons of each sex text (by its interned number), in index order
// (record 0 is nobody's).
using SexGroups = std::unordered_map<int, std::vector<std::int64_t>>;

SexGroups GroupBySex(const ScanTable& t) {
  SexGroups groups;
  for (std::int64_t i = 1; i < std::int64_t(t.recs.size()); ++i) groups[t.recs[std::size_t(i)].sex].push_back(i);
  return groups;
}

// Stage 4's result: whether the scan is pruned, and then the compared fields and the sorted orders of each
// sex, the key matrix (a row per record, a column per field read) and each record's score bound.
struct ScanIndex {
  bool pruned = false;
  std::unordered_map<int, SexIndex> bySex;
  std::vector<std::uint32_t> keys;
  int stride = 0;
  std::vector<long long> best;
  const std::uint32_t* Row(std::int64_t i) const { return &keys[std::size_t(i) * std::size_t(stride)]; }
};

// Whether the pruned scan finds the plain scan's pairs with these options. The bounds hold for weights of
// 0 and above, which the page's spin edits give. The current person alone is compared with everyone of his
// sex in one plain pass, cheaper than any index.
bool PruningHolds(const TDuplicateOptions& o) {
  for (int wt : {o.SurnameMenWeight, o.SurnameWomenWeight, o.MaidenWeight, o.FirstNameWeight, o.PatronymicWeight,
                 o.BirthWeight, o.DeathWeight})
    if (wt < 0) return false;
  return o.Who != TDuplicateWho::CurrentOnly;
}

// Stage 4a. Takes the table; gives each record's birth and death days numbered among the distinct known
// days (0 unknown), or false where a key cannot hold them: a year beyond the keys' range (records made
// elsewhere than from a tree may hold any year; their search is the plain one) or too many distinct days.
bool NumberDays(const ScanTable& t, std::vector<std::uint32_t>& dayR, std::vector<std::uint32_t>& dayS) {
  const std::size_t n = t.recs.size();
  dayR.assign(n, 0);
  dayS.assign(n, 0);
  std::unordered_map<double, std::uint32_t> days;
  const auto dayId = [&days](TDateTime d) -> std::uint32_t {
    if (d == kUnknownDate) return 0;
    return days.try_emplace(d, std::uint32_t(days.size() + 1)).first->second;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const ScanRec& r = t.recs[i];
    if (r.iYearR < 0 || r.iYearR > kMaxKeyYear || r.iYearS < 0 || r.iYearS > kMaxKeyYear) return false;
    dayR[i] = dayId(r.dDateR);
    dayS[i] = dayId(r.dDateS);
  }
  return days.size() < kDayMask;
}

// Stage 4b. Takes the table, the groups, the options and the numbered days; gives the compared fields of
// each sex (texts by weight within their group, dates) and the key matrix: a row per record, a column per
// field any sex reads (its text's number, or its date's key, of the person, his father or his mother).
void MakeKeyMatrix(const ScanTable& t, const SexGroups& groups, const TDuplicateOptions& o,
                   const std::vector<std::uint32_t>& dayR, const std::vector<std::uint32_t>& dayS, ScanIndex& ix) {
  const std::int64_t n = std::int64_t(t.recs.size());
  const std::vector<ScanRec>& scan = t.recs;
  std::array<int, 18> columnOf;
  columnOf.fill(-1);
  for (const auto& [sexId, members] : groups) {
    SexIndex& si = ix.bySex[sexId];
    si.kind = KindOf(scan[std::size_t(members.front())].src->sex);
    si.fields = FieldsOf(si.kind, o);
    for (const IndexField& f : si.fields)
      if (columnOf[std::size_t(f.column)] < 0) columnOf[std::size_t(f.column)] = ix.stride++;
  }
  const int stride = ix.stride;
  ix.keys.assign(std::size_t(n) * std::size_t(std::max(stride, 1)), 0);
  for (int c = 0; c < 18; ++c) {
    const int at = columnOf[std::size_t(c)];
    if (at < 0) continue;
    const int whose = c / 6, slot = c % 6;
    for (std::int64_t i = 0; i < n; ++i) {
      const ScanRec& self = scan[std::size_t(i)];
      const std::int64_t rec = whose == 0 ? i : whose == 1 ? self.i0 : self.i1;
      const ScanRec& r = scan[std::size_t(rec)];
      ix.keys[std::size_t(i) * std::size_t(stride) + std::size_t(at)] =
          slot < 4   ? std::uint32_t(r.text[slot])
          : slot == 4 ? DateKey(r.iYearR, dayR[std::size_t(rec)])
                      : DateKey(r.iYearS, dayS[std::size_t(rec)]);
    }
  }
  for (auto& [sexId, si] : ix.bySex) {
    for (IndexField& f : si.fields) f.column = columnOf[std::size_t(f.column)];
    for (int p = 0; p < int(si.fields.size()); ++p) {
      const IndexField& f = si.fields[std::size_t(p)];
      (f.date ? si.dates : si.texts)[std::size_t(f.group)].push_back(p);
    }
    for (std::vector<int>& tx : si.texts)
      std::stable_sort(tx.begin(), tx.end(), [&](int a, int b) { return si.fields[std::size_t(a)].w > si.fields[std::size_t(b)].w; });
  }
}

// Stage 4c. Takes the key matrix, the options and the totals; gives each record's score bound and marks
// in the table's years the records whose bound stays below the threshold. A pair scores at most the bound
// of either of its records, so such a record takes part in no match.
void BoundRecords(ScanTable& t, const TDuplicateOptions& o, const PairTest& test, ScanIndex& ix) {
  const std::int64_t n = std::int64_t(t.recs.size());
  ix.best.assign(std::size_t(n), 0);
  for (std::int64_t i = 1; i < n; ++i) {
    const SexIndex& si = ix.bySex.find(t.recs[std::size_t(i)].sex)->second;
    const std::uint32_t* row = ix.Row(i);
    long long b = 0;
    for (const IndexField& f : si.fields) b += FieldRule::Bound(f, row[f.column]);
    ix.best[std::size_t(i)] = b;
    t.years[std::size_t(i)].viable = b >= (long long)o.Threshold * test.TotalOf(si.kind);
  }
}

// Stage 4d. Takes the fields, the key matrix, the groups and the viable records; gives each sex's orders
// their levels and their persons (not yet sorted), and returns them as the jobs of the sort: for each
// group, the group's texts (heaviest first) and the kept dates, then the other groups' texts and dates.
std::vector<std::pair<SexIndex*, int>> PlanOrders(const ScanTable& t, const SexGroups& groups, ScanIndex& ix) {
  std::vector<std::pair<SexIndex*, int>> jobs;
  for (auto& [sexId, si] : ix.bySex) {
    std::vector<std::int32_t> viable;
    for (std::int64_t i : groups.find(sexId)->second)
      if (t.years[std::size_t(i)].viable) viable.push_back(std::int32_t(i));
    for (int g = 0; g < kGroups; ++g) {
      const std::vector<int>& texts = si.texts[std::size_t(g)];
      if (texts.empty() && si.dates[std::size_t(g)].empty()) continue;
      const int dateCount = int(si.dates[std::size_t(g)].size());
      // The orders for the persons who lack the group's first text, where there are such persons and the
      // group has other texts to lead with.
      bool someLack = false;
      if (texts.size() >= 2) {
        const int column = si.fields[std::size_t(texts.front())].column;
        for (const std::int32_t i : viable)
          if (ix.Row(i)[column] == 0) {
            someLack = true;
            break;
          }
      }
      for (const bool lacking : {false, true}) {
        if (lacking && !someLack) continue;
        for (int kept = 0; kept < (1 << dateCount); ++kept) {
          IndexOrder& ord = si.orders[std::size_t(OrderAt(g, kept, lacking))];
          const auto add = [&](const std::vector<int>& fields, LevelMode mode, int mask) {
            for (std::size_t k = 0; k < fields.size(); ++k)
              if (mask & (1 << k)) ord.levels.push_back({fields[k], mode});
          };
          add(texts, kWhole, lacking ? -2 : -1);
          add(si.dates[std::size_t(g)], kYearOnly, kept);
          ord.groupLen = int(ord.levels.size());
          for (int h = 0; h < kGroups; ++h)
            if (h != g) add(si.texts[std::size_t(h)], kWhole, -1);
          for (int h = 0; h < kGroups; ++h)
            if (h != g) add(si.dates[std::size_t(h)], kWhole, -1);
          if (lacking) add(texts, kWhole, 1);
          add(si.dates[std::size_t(g)], kDayCheck, kept);
          ord.perm = viable;
          jobs.push_back({&si, OrderAt(g, kept, lacking)});
        }
      }
    }
  }
  return jobs;
}

// Stage 4e. Takes the planned orders and the key matrix; sorts each order's persons by its levels' keys,
// then by index, and gives it the keys of its group's levels in that sequence. The orders of a small tree
// sort in less time than a thread takes to start: the calling thread sorts them alone; a large tree's
// orders are shared out over the cores, and every thread is joined before it returns.
void SortOrders(const std::vector<std::pair<SexIndex*, int>>& jobs, const ScanIndex& ix) {
  const std::vector<std::uint32_t>& keys = ix.keys;
  const int stride = ix.stride;
  std::atomic<std::size_t> nextJob{0};
  FirstFailure failure;
  const TDuplicateWorkHook hook = gWorkHook.load();
  // (a failed job stops the others and is thrown once every thread is joined)
  const auto sortJobs = [&]() noexcept {
    try {
      for (std::size_t j; !failure.Failed() && (j = nextJob.fetch_add(1)) < jobs.size();) {
        if (hook) hook(kDuplicateSortStage, std::int64_t(j));
        const SexIndex& si = *jobs[j].first;
        IndexOrder& ord = jobs[j].first->orders[std::size_t(jobs[j].second)];
        std::vector<std::pair<int, LevelMode>> columns;
        for (const IndexLevel& lv : ord.levels) columns.push_back({si.fields[std::size_t(lv.field)].column, lv.mode});
        std::sort(ord.perm.begin(), ord.perm.end(), [&](std::int32_t a, std::int32_t b) {
          const std::uint32_t* ra = &keys[std::size_t(a) * std::size_t(stride)];
          const std::uint32_t* rb = &keys[std::size_t(b) * std::size_t(stride)];
          for (const auto& [c, mode] : columns) {
            const std::uint32_t ka = LevelKey(mode, ra[c]), kb = LevelKey(mode, rb[c]);
            if (ka != kb) return ka < kb;
          }
          return a < b;
        });
        const std::size_t count = ord.perm.size();
        ord.lead.resize(std::size_t(ord.groupLen) * count);
        for (int level = 0; level < ord.groupLen; ++level)
          for (std::size_t k = 0; k < count; ++k)
            ord.lead[std::size_t(level) * count + k] =
                LevelKey(columns[std::size_t(level)].second,
                         keys[std::size_t(ord.perm[k]) * std::size_t(stride) + std::size_t(columns[std::size_t(level)].first)]);
      }
    } catch (...) {
      failure.Keep();
    }
  };
  std::size_t sortWork = 0;
  for (const auto& job : jobs) sortWork += job.first->orders[std::size_t(job.second)].perm.size();
  constexpr std::size_t kSortWorkPerThread = 1 << 15;
  const unsigned sorters = std::clamp<unsigned>(
      std::min<unsigned>(std::thread::hardware_concurrency(), unsigned(sortWork / kSortWorkPerThread)), 1u,
      unsigned(std::max<std::size_t>(jobs.size(), 1)));
  platform::TWorkerThreads pool("duplicates.sort", [&failure] { failure.Keep(); });
  StartThreads(pool, int(sorters) - 1, sortJobs);
  sortJobs();
  pool.Join();
  failure.Rethrow();
}

// Stage 4. Takes the table, the groups, the options and the pair test's totals; gives the index of the
// pruned scan (4a to 4e), or no index (pruned false) where pruning does not hold for the options or the
// keys cannot hold the records' dates.
ScanIndex BuildScanIndex(ScanTable& t, const SexGroups& groups, const TDuplicateOptions& o, const PairTest& test) {
  ScanIndex ix;
  std::vector<std::uint32_t> dayR, dayS;
  if (!PruningHolds(o) || !NumberDays(t, dayR, dayS)) return ix;
  ix.pruned = true;
  MakeKeyMatrix(t, groups, o, dayR, dayS, ix);
  BoundRecords(t, o, test, ix);
  SortOrders(PlanOrders(t, groups, ix), ix);
  return ix;
}

// The scratch of one worker of the scan.
struct Scratch {
  std::vector<std::int64_t> mark;  // the record whose walk last reached each person
  std::int64_t visits = 0;
  std::int64_t scored = 0;
  int spentRun = 0;  // walks in a row, up to the last, that ran out of their budget
  SimilarityCache similarity;
};

// Stage 5. Takes the table, the groups, the index (pruned or not), the pair test, the options and the
// current person; appends to `res` the matches of record d in the order of p: the plain scan's matches of
// d, each pair taken once from its lower index (the current person alone is paired with everyone of his
// sex). With the index, a walk of its orders finds them; a walk that runs out of its budget gives way to
// the plain pass. Reads only shared state that no worker writes; the scratch is the worker's own.
class RecordScan {
 public:
  RecordScan(const ScanTable& t, const SexGroups& groups, const ScanIndex& ix, const PairTest& test,
             const TDuplicateOptions& o, std::int64_t current)
      : t_(t), groups_(groups), ix_(ix), test_(test), o_(o), current_(current), rule_{o.Similarity, &t.names.Texts()} {}

  void operator()(std::int64_t d, Scratch& sc, std::vector<TDuplicatePair>& res) const {
    const ScanRec& sd = t_.recs[std::size_t(d)];
    const TDuplicateOptions& o = o_;
    if (o.Who == TDuplicateWho::CurrentOnly && d != current_) return;
    if (o.Who == TDuplicateWho::Women && sd.src->sex == u"M") return;
    if (o.Who == TDuplicateWho::Men && sd.src->sex == u"F") return;
    // The current person alone is paired with everyone else; otherwise each pair is taken once, from its
    // lower index.
    const bool everyOther = o.Who == TDuplicateWho::CurrentOnly;
    const auto groupIt = groups_.find(sd.sex);
    if (groupIt == groups_.end()) return;
    const std::size_t first = res.size();
    const auto take = [&](std::int64_t p) {
      if (everyOther ? p == d : p <= d) return;
      ++sc.scored;
      TDuplicatePair pair;
      if (test_(d, p, pair, sc.similarity)) res.push_back(std::move(pair));
    };
    const std::vector<std::int64_t>& members = groupIt->second;
    const auto later = std::upper_bound(members.begin(), members.end(), d);
    const auto plainPass = [&] {
      for (auto it = everyOther ? members.begin() : later; it != members.end(); ++it) take(*it);
    };
    if (!ix_.pruned) {
      plainPass();
      return;
    }
    if (!t_.years[std::size_t(d)].viable) return;
    // The walk of d may visit no more index entries than a quarter of the persons of d's sex (a few
    // thousand at least, which a small tree's plain pass costs little more than): the plain scan compares
    // each person with half of them on average, and a visit costs about two comparisons, so that the
    // walks together cost no more than the plain scan. Where the slack lets in most persons (a
    // low threshold, or names that differ little) a walk runs out, and d is compared with his later
    // persons plainly instead. After a few such walks in a row the next persons start with the plain pass
    // at once, but for every sixty-fourth, which tries the walk again: so the pruned scan costs little more
    // than the plain one where pruning cannot pay.
    constexpr int kSpentRun = 4;
    constexpr std::int64_t kRetry = 64;
    constexpr std::int64_t kVisitsPerComparison = 4;
    constexpr std::int64_t kLeast = 4096;
    if (sc.spentRun >= kSpentRun && d % kRetry != 0) {
      plainPass();
      return;
    }
    std::int64_t budget = std::max(kLeast, std::int64_t(members.size()) / kVisitsPerComparison);

    // A match loses at most d's slack over all fields, so in one group at least it loses at most that
    // group's share; the shares follow what d's values can lose in each group. A group where d has no
    // value that narrows anything gets none: whoever it is walked for, each of its fields costs nothing
    // or is left out.
    const SexIndex& si = ix_.bySex.find(sd.sex)->second;
    const std::uint32_t* dk = ix_.Row(d);
    const long long slack = ix_.best[std::size_t(d)] - (long long)o.Threshold * test_.TotalOf(si.kind);
    std::array<long long, kGroups> narrow{};
    for (const IndexField& f : si.fields)
      if (Narrows(f, dk[f.column])) narrow[std::size_t(f.group)] += FieldRule::Bound(f, dk[f.column]);
    long long all = 0;
    for (const long long b : narrow) all += b;
    const auto found = [&](std::int32_t p) {
      if (everyOther ? p == d : p <= d) return;
      if (sc.mark[std::size_t(p)] == d) return;
      sc.mark[std::size_t(p)] = d;
      take(p);
    };
    const auto walkGroup = [&](int g, long long share) {
      // Each date of the group with d's year is kept in the order; with d's day known too, a partner of
      // another known day loses the date's whole part whatever the year: such partners are walked in the
      // order without that date, its part charged in advance.
      const std::vector<int>& dates = si.dates[std::size_t(g)];
      const std::vector<int>& texts = si.texts[std::size_t(g)];
      const bool lacking = texts.size() >= 2 && dk[si.fields[std::size_t(texts.front())].column] == 0;
      int withYear = 0, withDay = 0;
      for (std::size_t k = 0; k < dates.size(); ++k) {
        const std::uint32_t a = dk[si.fields[std::size_t(dates[k])].column];
        if ((a >> kYearShift) != 0) withYear |= 1 << k;
        if ((a >> kYearShift) != 0 && (a & kDayMask) != 0) withDay |= 1 << k;
      }
      for (int left = withDay;; left = (left - 1) & withDay) {
        long long charge = 0;
        for (std::size_t k = 0; k < dates.size(); ++k)
          if (left & (1 << k)) charge += 100LL * si.fields[std::size_t(dates[k])].w;
        if (charge <= share) {
          const IndexOrder& ord = si.orders[std::size_t(OrderAt(g, withYear & ~left, lacking))];
          IndexWalk<decltype(found)> walk(si, ord, ix_.keys.data(), ix_.stride, rule_, sc.similarity, dk, share, slack,
                                          sc.visits, budget, found);
          walk.Walk(0, 0, std::int32_t(ord.perm.size()), charge);
          if (budget < 0) return;
        }
        if (left == 0) break;
      }
    };
    if (all == 0) {
      for (int g = 0; g < kGroups; ++g)
        if (!si.texts[std::size_t(g)].empty() || !si.dates[std::size_t(g)].empty()) {
          walkGroup(g, slack);
          break;
        }
    } else {
      for (int g = 0; g < kGroups && budget >= 0; ++g)
        if (narrow[std::size_t(g)] > 0) walkGroup(g, slack * narrow[std::size_t(g)] / all);
    }
    if (budget < 0) {
      // The walk ran out of its budget: its matches so far are dropped and d is scanned plainly.
      ++sc.spentRun;
      res.resize(first);
      plainPass();
      return;
    }
    sc.spentRun = 0;
    std::sort(res.begin() + std::ptrdiff_t(first), res.end(),
              [](const TDuplicatePair& a, const TDuplicatePair& b) { return a.p < b.p; });
  }

 private:
  const ScanTable& t_;
  const SexGroups& groups_;
  const ScanIndex& ix_;
  const PairTest& test_;
  const TDuplicateOptions& o_;
  const std::int64_t current_;
  const FieldRule rule_;
};

// Stage 6. Takes the count of records n, the scan of one record, the progress callback, the stop flag and
// the most matches kept; gives the matches of records 1 .. n-1 in index order, and adds the work's cost. The
// records are scanned in chunks by worker threads, all joined before it returns or throws. Each chunk keeps
// its own matches; joined in chunk order they are the matches of d in index order. The calling thread
// reports progress and watches the stop flag; after a stop only the chunks before the first unfinished one
// are kept, so the result is the plain scan's up to some record. When the matches found pass maxPairs
// every worker stops after its record and EDuplicateSearch (kTooManyPairs) is thrown with their count; a
// failure of a worker (or of the progress callback) stops them too and is thrown once they are joined.
std::vector<TDuplicatePair> ScanInChunks(std::int64_t n, const RecordScan& scanOne, const TDuplicateProgress& progress,
                                         const bool& abortFlag, std::int64_t maxPairs, TDuplicateScanCost* cost) {
  constexpr std::int64_t kChunk = 64;
  const std::int64_t chunks = (n - 1 + kChunk - 1) / kChunk;
  std::vector<std::vector<TDuplicatePair>> chunkOut(static_cast<std::size_t>(chunks));
  std::vector<char> chunkDone(static_cast<std::size_t>(chunks), 0);
  std::atomic<std::int64_t> nextChunk{0};
  std::atomic<std::int64_t> scanned{0};
  std::atomic<std::int64_t> found{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> tooMany{false};
  FirstFailure failure;
  const TDuplicateWorkHook hook = gWorkHook.load();
  std::mutex lock;
  std::condition_variable wake;
  int running = 0;
  std::int64_t visits = 0, scored = 0;  // under the lock
  // Progress and the stop flag, watched by the calling thread.
  const auto report = [&] {
    if (progress) progress(std::min(n - 1, scanned.load(std::memory_order_relaxed) + 1), n - 1);
    if (abortFlag) stop.store(true);
  };
  // `alone`: the calling thread is the only worker and reports between its chunks.
  const auto work = [&](bool alone) noexcept {
    try {
      Scratch sc;
      sc.mark.assign(std::size_t(n), -1);
      for (;;) {
        if (alone) report();
        const std::int64_t c = nextChunk.fetch_add(1);
        if (c >= chunks || stop.load(std::memory_order_relaxed)) break;
        const std::int64_t from = 1 + c * kChunk, to = std::min(n, from + kChunk);
        std::vector<TDuplicatePair>& res = chunkOut[std::size_t(c)];
        bool whole = true;
        for (std::int64_t d = from; d < to; ++d) {
          if (stop.load(std::memory_order_relaxed)) {
            whole = false;
            break;
          }
          if (hook) hook(kDuplicateScanStage, d);
          const std::size_t before = res.size();
          scanOne(d, sc, res);
          const std::int64_t added = std::int64_t(res.size() - before);
          if (added > 0 && found.fetch_add(added, std::memory_order_relaxed) + added > maxPairs) {
            tooMany.store(true);
            stop.store(true);
          }
        }
        chunkDone[std::size_t(c)] = whole ? 1 : 0;
        scanned.fetch_add(to - from, std::memory_order_relaxed);
      }
      std::lock_guard<std::mutex> g(lock);
      visits += sc.visits;
      scored += sc.scored;
    } catch (...) {
      failure.Keep();
      stop.store(true);
    }
    std::lock_guard<std::mutex> g(lock);
    --running;
    wake.notify_all();
  };
  // A thread takes longer to start than a few chunks take to scan: each worker gets a few chunks at
  // least, and a tree of fewer than two workers' chunks is scanned by the calling thread alone (as is any
  // tree when the system gives no thread).
  constexpr std::int64_t kFewChunks = 4;
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const int threads = int(std::clamp<std::int64_t>(chunks / kFewChunks, 1, hw));
  platform::TWorkerThreads pool("duplicates.scan", [&] {
    failure.Keep();
    stop.store(true);
  });
  running = threads;
  if (threads > 1) StartThreads(pool, threads, [&] { work(false); });
  if (pool.Running() == 0) {
    running = 1;
    work(true);
  } else {
    std::unique_lock<std::mutex> g(lock);
    running -= threads - int(pool.Running());  // the workers the system gave no thread
    while (running > 0 && !failure.Failed()) {  // after a failure the join below waits for the rest
      g.unlock();
      try {
        report();
      } catch (...) {
        failure.Keep();
        stop.store(true);
      }
      g.lock();
      wake.wait_for(g, std::chrono::milliseconds(20), [&] { return running == 0; });
    }
  }
  pool.Join();
  failure.Rethrow();
  if (tooMany) throw EDuplicateSearch(EDuplicateSearch::kTooManyPairs, "too many pairs", found.load());
  if (cost) *cost = {visits, scored};
  std::vector<TDuplicatePair> out;
  for (std::size_t c = 0; c < chunkOut.size(); ++c) {
    if (!chunkDone[c]) break;
    for (TDuplicatePair& pair : chunkOut[c]) out.push_back(std::move(pair));
  }
  return out;
}

}  // namespace

// The detail texts of a match, made only when it is written: the pair's own, and " + " and the fathers'
// or the mothers' where those are compared.
TDuplicateDetail DuplicatePairDetail(const TaPers4& recs, const TDuplicateOptions& o, const TDuplicatePair& pair) {
  const TDuplicateWeights w = DuplicateWeights(o);
  const TPers4& D = recs[std::size_t(pair.d)];
  const TPers4& P = recs[std::size_t(pair.p)];
  const SexKind kind = KindOf(D.sex);
  TDuplicateDetail out;
  out.detail = D.sex;
  ScoreDuplicatePair(recs, pair.d, pair.p, kind == kFemale ? w.TotalF : w.TotalM, out.detail, false, o);
  if (o.Father) {
    QString fd = QStringLiteral("M");
    ScoreDuplicatePair(recs, D.i_0, P.i_0, w.Common, fd, true, o);
    out.fatherDetail = QStringLiteral(" + ") + fd;
  }
  if (o.Mother) {
    QString md = QStringLiteral("F");
    ScoreDuplicatePair(recs, D.i_1, P.i_1, w.CommonF, md, true, o);
    out.motherDetail = QStringLiteral(" + ") + md;
  }
  return out;
}

void SetDuplicateWorkHook(TDuplicateWorkHook hook) { gWorkHook.store(hook); }

std::vector<TDuplicatePair> FindDuplicatePairs(const Model& m, const TDuplicateOptions& o, std::int64_t current,
                                               bool pruned, const TDuplicateProgress& progress,
                                               TDuplicateScanCost* cost) {
  if (cost) *cost = {};
  const TaPers4& recs = m.aPers4;
  const std::int64_t n = std::int64_t(recs.size());
  if (n < 2) return {};
  // Whatever fails, on this thread or on a worker, ends the search with its reason; everything it held is
  // freed by then.
  try {
    ScanTable table = MakeScanTable(recs);
    const PairTest test(table, o);
    const SexGroups groups = GroupBySex(table);
    const ScanIndex index = pruned ? BuildScanIndex(table, groups, o, test) : ScanIndex{};
    if (m.AbortFlag) return {};
    return ScanInChunks(n, RecordScan(table, groups, index, test, o, current), progress, m.AbortFlag, o.MaxPairs,
                        cost);
  } catch (const EDuplicateSearch&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw EDuplicateSearch(EDuplicateSearch::kOutOfMemory, "out of memory");
  } catch (const std::exception& e) {
    throw EDuplicateSearch(EDuplicateSearch::kFailed, e.what());
  } catch (...) {
    throw EDuplicateSearch(EDuplicateSearch::kFailed, "unknown error");
  }
}

QString DuplicateSearchErrorText(const EDuplicateSearch& e, const TDuplicateOptions& o,
                                 const TDuplicateTranslate& translate) {
  const auto tr = [&](const QString& key, const QString& def) { return translate ? translate(key, def) : def; };
  switch (e.kind()) {
    case EDuplicateSearch::kTooManyPairs:
      // A threshold that cannot go higher is no advice: the search of one person keeps fewer pairs than
      // the tree has persons.
      if (o.Threshold >= kDuplicateTopThreshold)
        return platform::FormatMsg(
            tr(QStringLiteral("DuplicatesTooManyAtTop"),
               QStringLiteral("Поиск остановлен: найдено уже %s пар, а список вмещает не больше %s, и порог "
                              "«Показывать с %% выше» уже наибольший (%s%%). Выберите «Только текущая персона»: "
                              "найдутся дубли одной персоны.")),
            {QString::number(e.found()), QString::number(o.MaxPairs), QString::number(o.Threshold)});
      return platform::FormatMsg(
          tr(QStringLiteral("DuplicatesTooMany"),
             QStringLiteral("Поиск остановлен: найдено уже %s пар, а список вмещает не больше %s. Поднимите порог "
                            "«Показывать с %% выше» (сейчас %s%%).")),
          {QString::number(e.found()), QString::number(o.MaxPairs), QString::number(o.Threshold)});
    case EDuplicateSearch::kOutOfMemory:
      if (o.Threshold >= kDuplicateTopThreshold)
        return platform::FormatMsg(
            tr(QStringLiteral("DuplicatesNoMemoryAtTop"),
               QStringLiteral("Недостаточно памяти для поиска дублей, а порог «Показывать с %% выше» уже наибольший "
                              "(%s%%). Закройте другие программы или выберите «Только текущая персона».")),
            {QString::number(o.Threshold)});
      return platform::FormatMsg(
          tr(QStringLiteral("DuplicatesNoMemory"),
             QStringLiteral("Недостаточно памяти для поиска дублей. Поднимите порог «Показывать с %% выше» "
                            "(сейчас %s%%).")),
          {QString::number(o.Threshold)});
    case EDuplicateSearch::kFailed:
      break;
  }
  return platform::FormatMsg(tr(QStringLiteral("DuplicatesFailed"), QStringLiteral("Поиск дублей не выполнен: %s")),
                             {QString::fromUtf8(e.what())});
}

QString DuplicatePercentText(int score, int total) {
  if (total == 0) return QStringLiteral("0");
  const double v = std::nearbyint(double(score) / double(total) * 10.0) / 10.0;  // halves to even
  return QString::number(v, 'g', 15);
}

std::vector<TDuplicatePair> FindDoubleGedcom(Model& m, const TDuplicateOptions& o, std::int64_t current,
                                             QTextDocument* pane, const TDuplicateTranslate& translate,
                                             const TDuplicateProgress& progress) {
  QElapsedTimer timer;
  timer.start();
  m.AbortFlag = false;
  if (pane) pane->clear();
  const auto tr = [&](const QString& key, const QString& def) { return translate ? translate(key, def) : def; };
  const QString fatherWord = tr(QStringLiteral("Father"), QStringLiteral("Отец")).toLower();
  const QString motherWord = tr(QStringLiteral("Mother"), QStringLiteral("Мать")).toLower();

  std::vector<TDuplicatePair> pairs;
  QString failure;
  try {
    if (BuildDuplicateRecords(m, progress)) {
      if (progress) progress(0, std::int64_t(m.aPers4.size()) - 1);
      if (o.Father || o.Mother) ResolveDuplicateParents(m, progress);
      if (progress) progress(0, std::int64_t(m.aPers4.size()) - 1);
      pairs = FindDuplicatePairs(m, o, current, true, progress);
    }
  } catch (const EDuplicateSearch& e) {
    failure = DuplicateSearchErrorText(e, o, translate);
  } catch (const std::bad_alloc&) {
    failure = DuplicateSearchErrorText(EDuplicateSearch(EDuplicateSearch::kOutOfMemory, "out of memory"), o, translate);
  }

  const TaPers4& recs = m.aPers4;
  const auto append = [&](const QString& text, TColor color, TFontStyles style = fsNone) {
    AppendRich(pane, text, color, style, true);
  };
  const auto life = [](const TPers4& r) { return r.Name + QStringLiteral(" (") + r.DateR + u'-' + r.DateS + u')'; };
  const auto parentLine = [&](std::int64_t i, TColor color) {
    if (i <= 0 || i >= std::int64_t(recs.size()))
      append(QStringLiteral("?") + kCrLf, color);
    else
      append(life(recs[std::size_t(i)]) + kCrLf, color);
  };
  const auto parentLines = [&](const TPers4& r, const QString& indent) {
    if (o.Father) {
      append(indent + fatherWord + QStringLiteral(" - "), kBlue);
      parentLine(r.i_0, kBlue);
    }
    if (o.Mother) {
      append(indent + motherWord + QStringLiteral(" - "), kRed);
      parentLine(r.i_1, kRed);
    }
  };
  if (pane) {
    if (!failure.isEmpty()) append(failure + kCrLf, kRed);
    std::int64_t lastD = -1;
    for (const TDuplicatePair& pair : pairs) {
      const TPers4& D = recs[std::size_t(pair.d)];
      const TPers4& P = recs[std::size_t(pair.p)];
      const bool female = D.sex == u"F";
      const TColor c = female ? kRed : kBlue;
      if (pair.d != lastD) {
        lastD = pair.d;
        append(life(D) + kCrLf, c, fsBold | fsUnderline);
        parentLines(D, QStringLiteral("  "));
      }
      append(QStringLiteral(" - "), c);
      if (pair.siblings)
        append(tr(female ? QStringLiteral("*PD") : QStringLiteral("*PS"), QString()).toLower() + u' ', c);
      append(life(P) + u' ', c, fsBold);
      if (o.Details) {
        const TDuplicateDetail detail = DuplicatePairDetail(recs, o, pair);
        append(detail.detail + detail.fatherDetail + detail.motherDetail, c);
      }
      if (o.Father || o.Mother)
        append(QStringLiteral(" = ") + QString::number(pair.score / 100) + u'/' + QString::number(pair.total), c);
      append(QStringLiteral(" = ") + DuplicatePercentText(pair.score, pair.total) + u'%' + kCrLf, c);
      parentLines(P, QStringLiteral("   "));
    }
    const QString elapsed = QTime(0, 0).addMSecs(int(timer.elapsed())).toString(QStringLiteral("hh:mm:ss.zzz"));
    append(tr(QStringLiteral("DuplicatesTime"), QStringLiteral("Time:")) + u' ' + elapsed, 0);
  }
  return pairs;
}
