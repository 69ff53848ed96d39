// The ".at5" reader's role query in memory; see At5RoleRows.h.
#include "sources/readers/At5RoleRows.h"

#include "sources/readers/At5Common.h"
#include "sources/readers/EventRows.h"

#include <algorithm>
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

using namespace at5parts;

TAt5RoleRows::TAt5RoleRows(const platform::TSqliteRowSet& roles) : roles_(roles) {
  consts_.Reset(3);
  consts_.Append(platform::TSqliteValue());
  consts_.Append(platform::TSqliteValue::Integer(0));
  consts_.Append(platform::TSqliteValue::Integer(1));
}

TAt5RoleRows::Ref TAt5RoleRows::Cell(const Row& r, int col) const {
  const Ref null{&consts_, 0, 0};
  switch (col) {
    case 0:
    case 1:
    case 2: {
      const std::uint32_t who = r.couple ? r.a : r.b;
      if (who == kNone) return null;
      return {&roles_, who, col == 0 ? rPerson : col == 1 ? rRole : rOrder};
    }
    case 3:
    case 4:
    case 5: {
      const std::uint32_t who = r.couple ? r.b : r.c;
      if (who == kNone) return null;
      return {&roles_, who, col == 3 ? rPerson : col == 4 ? rRole : rOrder};
    }
    case 6:
      return {&roles_, r.a, r.couple ? rEvent : rPerson};
    default:
      return {&consts_, 0, r.couple ? 1 : 2};
  }
}

int TAt5RoleRows::Compare(const Row& x, const Row& y, int col) const {
  const Ref a = Cell(x, col), b = Cell(y, col);
  return platform::TSqliteRowSet::Compare(*a.set, a.row, a.col, *b.set, b.row, b.col);
}

std::ptrdiff_t TAt5RoleRows::PersonRow(std::size_t row, int col) const {
  const Ref a = Cell(rows_[row], col);
  return a.set == &roles_ && a.col == rPerson ? std::ptrdiff_t(a.row) : -1;
}

platform::TSqliteValue TAt5RoleRows::Value(std::size_t row, int col) const {
  const Ref a = Cell(rows_[row], col);
  return a.set->Value(a.row, a.col);
}

// The rows of a family tree's role table: every cell of the rows that take part (their role one of the
// query's) an integer that four bytes hold above their least, or NULL; their joinable events of one
// e_db_id and er_db_id; and the query's eight columns of a row, each counted from its least value (NULL
// as 0), in at most 96 bits. Then the cells are read from the row set in place (no flat copy of the
// role rows; only the joinable rows' event ids and roles are kept), the rows of an event are brought
// together by one count per event id (by a sort when the ids lie far apart; not moved at all when the
// rows of each event come together already), and each query row sorts by one 128-bit key: its columns in sort
// order, then its place among the rows made. As every row is placed by its key alone, the order in
// which the events and their rows are met does not matter. Keys of equal columns are equal rows (their
// cells are equal integers or NULLs), so one of them stays, whichever. The same rows in the same order
// as the general way below.
std::optional<bool> TAt5RoleRows::MakePacked(std::uint64_t bound, const std::atomic<bool>* cancel) {
  using Kind = platform::TSqliteValue::Kind;
  using Key = unsigned __int128;
  const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  const platform::TSqliteRowSet& roles = roles_;
  const std::size_t n = roles.Rows();
  // The least and greatest of the values a column takes (none: least > most).
  struct Span {
    std::int64_t least = std::numeric_limits<std::int64_t>::max(), most = std::numeric_limits<std::int64_t>::min();
    void Add(std::int64_t v) {
      least = std::min(least, v);
      most = std::max(most, v);
    }
    // The bits of a value counted from the least, NULL as 0.
    int Bits() const { return least > most ? 0 : std::bit_width(std::uint64_t(most - least) + 1); }
    std::uint64_t Code(bool null, std::int64_t v) const { return null ? 0 : std::uint64_t(v - least) + 1; }
  };
  Span person, order, event, shown;  // shown: column 6, a child's p_id or a couple's e_id
  // The joinable rows in row order (each its row times 8 plus its role's place in kRoles) with their
  // event ids, and the children that cannot be joined; whether the joinable ones come by event already.
  static constexpr std::int64_t kRoles[] = {1, 2, 3, 5, 6, 40, 41};
  enum { kChild, kFather, kMother, kHusband, kWife, kFirst, kSecond };
  if (n >= std::size_t(1) << 29) return std::nullopt;
  std::vector<std::uint32_t> byEvent, lone;
  std::vector<std::int32_t> events;
  ReserveReady(byEvent, n);
  ReserveReady(events, n);
  bool inOrder = true, dbSeen = false;
  std::int64_t eventDb = 0, roleDb = 0, lastEvent = std::numeric_limits<std::int64_t>::min();
  for (std::size_t r = 0; r < n; ++r) {
    const platform::TSqliteRowSet::RowView row = roles.Row(r);
    std::int64_t role = 0;
    if (!row.WholeNumber(rRole, role)) continue;
    const std::int64_t* const known = std::find(std::begin(kRoles), std::end(kRoles), role);
    if (known == std::end(kRoles)) continue;
    if (row.Kind(rRole) != Kind::Integer) return std::nullopt;
    std::int64_t v[6] = {};
    bool null[6] = {};
    v[rRole] = role;
    for (int c = 0; c < 6; ++c) {
      if (c == rRole) continue;
      const Kind kind = row.Kind(c);
      null[c] = kind == Kind::Null;
      if (null[c]) continue;
      if (kind != Kind::Integer || !row.WholeNumber(c, v[c]) || v[c] <= std::numeric_limits<std::int32_t>::min() ||
          v[c] > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    }
    if (!null[rPerson]) person.Add(v[rPerson]);
    if (!null[rOrder]) order.Add(v[rOrder]);
    if (!null[rEvent] && !null[rEventDb] && !null[rRoleDb]) {
      if (!dbSeen) {
        eventDb = v[rEventDb];
        roleDb = v[rRoleDb];
        dbSeen = true;
      } else if (v[rEventDb] != eventDb || v[rRoleDb] != roleDb) {
        return std::nullopt;
      }
      event.Add(v[rEvent]);
      inOrder = inOrder && v[rEvent] >= lastEvent;
      lastEvent = v[rEvent];
      byEvent.push_back(std::uint32_t(r) << 3 | std::uint32_t(known - std::begin(kRoles)));
      events.push_back(std::int32_t(v[rEvent]));
    } else if (role == 1) {
      lone.push_back(std::uint32_t(r));
    }
  }
  for (const Span& s : {person, event}) {
    if (s.least > s.most) continue;
    shown.Add(s.least);
    shown.Add(s.most);
  }
  const int personBits = person.Bits(), orderBits = order.Bits(), shownBits = shown.Bits();
  if (2 * personBits + 2 * orderBits + 2 + 2 + shownBits + 1 > 96) return std::nullopt;
  const std::uint64_t width = inOrder ? 0 : std::uint64_t(event.most - event.least) + 1;
  const bool near = width <= 16 * std::uint64_t(byEvent.size()) + 1024;
  // The rows of an event are written together, as a rule, when not by event id: then they need not
  // move, which one bit per event id tells (an event met again after another is not together).
  bool together = inOrder;
  if (!together && near) {
    std::vector<std::uint64_t> seen(std::size_t((width + 63) / 64), 0);
    together = true;
    for (std::size_t k = 0; k < events.size() && together; ++k) {
      if (k > 0 && events[k] == events[k - 1]) continue;
      const std::size_t e = std::size_t(events[k] - event.least);
      together = !(seen[e / 64] >> (e % 64) & 1);
      seen[e / 64] |= std::uint64_t(1) << (e % 64);
    }
  }
  if (!together) {
    // By event id, then row; the event ids follow.
    if (near) {
      std::vector<std::uint32_t> start(std::size_t(width) + 1, 0);  // by event: its first place in the order
      for (const std::int32_t e : events) ++start[std::size_t(e - event.least) + 1];
      for (std::size_t e = 1; e < start.size(); ++e) start[e] += start[e - 1];
      std::vector<std::uint32_t> ordered;
      ReserveLarge(ordered, byEvent.size());
      ordered.resize(byEvent.size());
      for (std::size_t k = 0; k < byEvent.size(); ++k) ordered[start[std::size_t(events[k] - event.least)]++] = byEvent[k];
      byEvent.swap(ordered);
      // Each event's places now end where the next one's begin.
      std::size_t at = 0;
      for (std::size_t e = 0; e < width; ++e)
        for (; at < start[e]; ++at) events[at] = std::int32_t(event.least + std::int64_t(e));
    } else {
      std::vector<std::uint64_t> keyed;
      ReserveLarge(keyed, byEvent.size());
      for (std::size_t k = 0; k < byEvent.size(); ++k)
        keyed.push_back(std::uint64_t(events[k] - event.least) << 32 | byEvent[k]);
      std::sort(keyed.begin(), keyed.end());
      for (std::size_t k = 0; k < keyed.size(); ++k) {
        byEvent[k] = std::uint32_t(keyed[k]);
        events[k] = std::int32_t(event.least + std::int64_t(keyed[k] >> 32));
      }
    }
  }
  if (cancelled()) return false;

  // A role row as a column of the query shows it: its row, and its p_id and e_ord as codes.
  struct Member {
    std::uint32_t row;
    std::uint64_t person, order, shown;  // shown: its p_id as column 6 shows a child's
  };
  const auto member = [&](std::uint32_t r) {
    const platform::TSqliteRowSet::RowView row = roles.Row(r);
    std::int64_t p = 0, o = 0;
    const bool noPerson = !row.WholeNumber(rPerson, p), noOrder = !row.WholeNumber(rOrder, o);
    return Member{r, person.Code(noPerson, p), order.Code(noOrder, o), shown.Code(noPerson, p)};
  };
  // A row's key: its columns in sort order (father's p_id, mother's p_id, father's e_ord, father's
  // er_id, mother's er_id, mother's e_ord, column 6, column 7), then its place. A father's er_id is
  // NULL, 2, 5 or 40 (codes 0 to 3), a mother's NULL, 3, 6 or 41.
  std::vector<Key> keys;
  ReserveReady(keys, byEvent.size() + lone.size());
  ReserveReady(rows_, byEvent.size() + lone.size());
  const auto add = [&](const Member* father, const Member* mother, int roleCode, std::uint64_t shownCode, bool child,
                       const Row& row) {
    Key k = 0;
    const auto put = [&k](std::uint64_t v, int bits) { k = k << bits | v; };
    put(father ? father->person : 0, personBits);
    put(mother ? mother->person : 0, personBits);
    put(father ? father->order : 0, orderBits);
    put(father ? std::uint64_t(roleCode) : 0, 2);
    put(mother ? std::uint64_t(roleCode) : 0, 2);
    put(mother ? mother->order : 0, orderBits);
    put(shownCode, shownBits);
    put(child ? 1 : 0, 1);
    put(rows_.size(), 32);
    keys.push_back(k);
    rows_.push_back(row);
  };
  std::vector<Member> lists[std::size(kRoles)];  // the rows of one event by role
  const std::vector<Member> &child = lists[kChild], &father = lists[kFather], &mother = lists[kMother],
                            &husband = lists[kHusband], &wife = lists[kWife], &first = lists[kFirst],
                            &second = lists[kSecond];
  for (std::size_t i = 0, groups = 0; i < byEvent.size(); ++groups) {
    if (groups % 4096 == 0 && cancelled()) return rows_.clear(), false;
    for (std::vector<Member>& list : lists) list.clear();
    const std::int32_t e = events[i];
    std::size_t j = i;
    for (; j < byEvent.size() && events[j] == e; ++j) lists[byEvent[j] & 7].push_back(member(byEvent[j] >> 3));
    i = j;
    if (rows_.size() + EventRows(child.size(), father.size(), mother.size(), husband.size(), wife.size(),
                                 first.size(), second.size()) > bound)
      return rows_.clear(), false;
    const std::size_t fathers = std::max<std::size_t>(1, father.size());
    const std::size_t mothers = std::max<std::size_t>(1, mother.size());
    const std::uint64_t eventCode = shown.Code(false, e);
    for (const Member& c : child) {
      for (std::size_t f = 0; f < fathers; ++f)
        for (std::size_t m = 0; m < mothers; ++m) {
          const Member* fm = father.empty() ? nullptr : &father[f];
          const Member* mm = mother.empty() ? nullptr : &mother[m];
          add(fm, mm, 1, c.shown, true, {c.row, fm ? fm->row : kNone, mm ? mm->row : kNone, false});
        }
    }
    for (const Member& h : husband)
      for (const Member& w : wife) add(&h, &w, 2, eventCode, false, {h.row, w.row, kNone, true});
    for (const Member& h : first)
      for (const Member& w : second) add(&h, &w, 3, eventCode, false, {h.row, w.row, kNone, true});
  }
  GiveBack(byEvent);
  GiveBack(events);
  if (rows_.size() + lone.size() > bound) return rows_.clear(), false;
  for (const std::uint32_t r : lone) {
    add(nullptr, nullptr, 0, member(r).shown, true, {r, kNone, kNone, false});
  }
  GiveBack(lone);

  if (cancelled()) return rows_.clear(), false;
  std::sort(keys.begin(), keys.end());
  // The rows to the order of their keys, in place: the place of the row that goes to place j is the low
  // 32 bits of key j, set to j once it is there.
  const auto from = [&keys](std::size_t j) { return std::size_t(std::uint32_t(keys[j])); };
  const auto mark = [&keys](std::size_t j) { keys[j] = keys[j] >> 32 << 32 | Key(j); };
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (from(i) == i) continue;
    const Row held = rows_[i];
    for (std::size_t j = i;;) {
      const std::size_t k = from(j);
      mark(j);
      if (k == i) {
        rows_[j] = held;
        break;
      }
      rows_[j] = rows_[k];
      j = k;
    }
  }
  // Without repeated rows.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < rows_.size(); ++k)
    if (k == 0 || keys[k] >> 32 != keys[k - 1] >> 32) rows_[kept++] = rows_[k];
  rows_.resize(kept);
  return true;
}

bool TAt5RoleRows::Make(std::uint64_t bound, const std::atomic<bool>* cancel) {
  rows_.clear();
  const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  const platform::TSqliteRowSet& roles = roles_;
  if (roles.Rows() >= kNone) return false;
  if (const std::optional<bool> made = MakePacked(bound, cancel)) return *made;
  // The role rows of one event (same e_id, e_db_id and er_db_id, none of them NULL) meet as the query
  // joins them: child rows (a child with every father and every mother of its event, or with none) and
  // couple rows (every husband with every wife, every role 40 with every 41). A child whose event
  // cannot be joined (a NULL among those three) still gives its row, with neither father nor mother.
  constexpr std::uint32_t kLone = 0x80000000u;
  std::vector<std::uint32_t> byEvent;
  ReserveLarge(byEvent, roles.Rows());
  for (std::size_t r = 0; r < roles.Rows(); ++r) {
    std::int64_t role = 0;
    if (!roles.WholeNumber(r, rRole, role)) continue;
    if (role != 1 && role != 2 && role != 3 && role != 5 && role != 6 && role != 40 && role != 41) continue;
    const bool joinable = roles.Kind(r, rEvent) != platform::TSqliteValue::Kind::Null &&
                          roles.Kind(r, rEventDb) != platform::TSqliteValue::Kind::Null &&
                          roles.Kind(r, rRoleDb) != platform::TSqliteValue::Kind::Null;
    if (joinable)
      byEvent.push_back(std::uint32_t(r));
    else if (role == 1)
      byEvent.push_back(std::uint32_t(r) | kLone);
  }
  // When every cell of the role rows is an integer or NULL, as in any family tree, and none holds the
  // least integer (which then stands for NULL), the sorts below compare them from a flat copy of one
  // integer each, in the same order; the general comparison (any storage class) orders them alike. The
  // copy takes four bytes a cell while every integer fits in them above their least (as ids, roles and
  // orders of a family tree do), else eight.
  constexpr int kRoleColumns = 6;
  constexpr std::int32_t kNullNarrow = std::numeric_limits<std::int32_t>::min();
  std::vector<std::int32_t> narrowKeys;
  std::vector<std::int64_t> keys;
  enum Copied { kCopied, kNotFlat, kTooWide };
  const auto copy = [&](auto& into, auto null) {
    using K = decltype(null);
    ReserveLarge(into, roles.Rows() * kRoleColumns);
    for (std::size_t r = 0; r < roles.Rows(); ++r) {
      const platform::TSqliteRowSet::RowView row = roles.Row(r);
      for (int c = 0; c < kRoleColumns; ++c) {
        const platform::TSqliteValue::Kind kind = row.Kind(c);
        std::int64_t v = 0;
        if (kind == platform::TSqliteValue::Kind::Null) {
          into.push_back(null);
          continue;
        }
        if (kind != platform::TSqliteValue::Kind::Integer || !row.WholeNumber(c, v) || v == kNullKey) return kNotFlat;
        // Never for the wide copy: every integer but the least fits it.
        if (v <= std::numeric_limits<K>::min() || v > std::numeric_limits<K>::max()) return kTooWide;
        into.push_back(K(v));
      }
    }
    return kCopied;
  };
  Copied copied = copy(narrowKeys, kNullNarrow);
  const bool narrow = copied == kCopied;
  if (!narrow) GiveBack(narrowKeys);
  if (copied == kTooWide) copied = copy(keys, kNullKey);
  const bool flat = copied == kCopied;
  if (!flat) GiveBack(keys);
  const auto key = [&](std::uint32_t r, int c) -> std::int64_t {
    const std::size_t at = std::size_t(r) * kRoleColumns + std::size_t(c);
    if (!narrow) return keys[at];
    const std::int32_t k = narrowKeys[at];
    return k == kNullNarrow ? kNullKey : k;
  };
  const auto num = [&key](std::uint32_t r, int c) {
    const std::int64_t k = key(r, c);
    return Num{k == kNullKey, k};
  };
  const auto compareEvent = [&](std::uint32_t a, std::uint32_t b) {
    for (int c : {rEvent, rEventDb, rRoleDb}) {
      const int d = flat ? Num::Compare(num(a, c), num(b, c)) : platform::TSqliteRowSet::Compare(roles, a, c, roles, b, c);
      if (d != 0) return d;
    }
    return 0;
  };
  // The rows of one event in one database (as in any family tree: e_db_id and er_db_id alike in every
  // joinable row) with event ids below a bound set by the rows: ordered by event id and row through one
  // count per id, without a sort or a key per row; the same order as the sort below.
  const auto byCount = [&](std::vector<std::uint32_t>::iterator lone) {
    const std::size_t n = std::size_t(lone - byEvent.begin());
    if (n == 0) return true;
    const std::uint64_t limit = 16 * std::uint64_t(n) + 1024;
    const std::int64_t eventDb = key(byEvent[0], rEventDb), roleDb = key(byEvent[0], rRoleDb);
    std::uint64_t end = 0;
    for (auto it = byEvent.begin(); it != lone; ++it) {
      const std::int64_t e = key(*it, rEvent);
      if (key(*it, rEventDb) != eventDb || key(*it, rRoleDb) != roleDb || e < 0 || std::uint64_t(e) >= limit)
        return false;
      end = std::max(end, std::uint64_t(e) + 1);
    }
    std::vector<std::uint32_t> start(std::size_t(end) + 1, 0);  // by event id: its first place in the order
    for (auto it = byEvent.begin(); it != lone; ++it) ++start[std::size_t(key(*it, rEvent)) + 1];
    for (std::size_t e = 1; e < start.size(); ++e) start[e] += start[e - 1];
    std::vector<std::uint32_t> ordered(n);
    for (auto it = byEvent.begin(); it != lone; ++it) ordered[start[std::size_t(key(*it, rEvent))]++] = *it;
    std::copy(ordered.begin(), ordered.end(), byEvent.begin());
    return true;
  };
  if (flat) {
    // Joinable rows by event, then row; the rows that cannot be joined after them, in row order.
    const auto lone = std::stable_partition(byEvent.begin(), byEvent.end(), [](std::uint32_t r) { return !(r & kLone); });
    if (!byCount(lone)) {
      std::vector<std::pair<std::array<std::int64_t, 4>, std::uint32_t>> keyed;
      ReserveLarge(keyed, std::size_t(lone - byEvent.begin()));
      for (auto it = byEvent.begin(); it != lone; ++it)
        keyed.push_back({{key(*it, rEvent), key(*it, rEventDb), key(*it, rRoleDb), std::int64_t(*it)}, *it});
      std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t k = 0; k < keyed.size(); ++k) byEvent[k] = keyed[k].second;
    }
  } else {
    std::sort(byEvent.begin(), byEvent.end(), [&](std::uint32_t a, std::uint32_t b) {
      const bool loneA = a & kLone, loneB = b & kLone;
      if (loneA != loneB) return loneB;
      if (loneA) return a < b;
      const int d = compareEvent(a, b);
      return d != 0 ? d < 0 : a < b;
    });
  }

  if (cancelled()) return false;
  std::vector<std::uint32_t> child, father, mother, husband, wife, first, second;
  // A family tree gives fewer rows than role rows (a child row stands for three, a couple row for two):
  // room for that many, untouched until used, grows only for events of many parents.
  ReserveLarge(rows_, byEvent.size());
  for (std::size_t i = 0, groups = 0; i < byEvent.size(); ++groups) {
    if (groups % 4096 == 0 && cancelled()) return rows_.clear(), false;
    if (byEvent[i] & kLone) {
      if (rows_.size() + 1 > bound) return rows_.clear(), false;
      rows_.push_back({byEvent[i] & ~kLone, kNone, kNone, false});
      ++i;
      continue;
    }
    for (auto* v : {&child, &father, &mother, &husband, &wife, &first, &second}) v->clear();
    std::size_t j = i;
    for (; j < byEvent.size() && !(byEvent[j] & kLone) && compareEvent(byEvent[i], byEvent[j]) == 0; ++j) {
      std::int64_t role = 0;
      roles.WholeNumber(byEvent[j], rRole, role);
      auto& list = role == 1 ? child : role == 2 ? father : role == 3 ? mother : role == 5 ? husband
                   : role == 6 ? wife : role == 40 ? first : second;
      list.push_back(byEvent[j]);
    }
    i = j;
    if (rows_.size() + EventRows(child.size(), father.size(), mother.size(), husband.size(), wife.size(),
                                 first.size(), second.size()) > bound)
      return rows_.clear(), false;
    AppendChildRows(rows_, child, father, mother, kNone);
    AppendCoupleRows(rows_, husband, wife, kNone);
    AppendCoupleRows(rows_, first, second, kNone);
  }

  // Ordered by father, mother and the father's order, then by the other columns in their order (the
  // query's UNION orders by every column), without repeated rows.
  if (cancelled()) return rows_.clear(), false;
  static constexpr int kOrder[8] = {0, 3, 2, 1, 4, 5, 6, 7};
  // The value of a column of a query row, from the flat copy (as Cell gives it from the row sets).
  const auto cell = [&num](const Row& r, int col) -> Num {
    switch (col) {
      case 0:
      case 1:
      case 2: {
        const std::uint32_t who = r.couple ? r.a : r.b;
        return who == kNone ? Num{true, 0} : num(who, col == 0 ? rPerson : col == 1 ? rRole : rOrder);
      }
      case 3:
      case 4:
      case 5: {
        const std::uint32_t who = r.couple ? r.b : r.c;
        return who == kNone ? Num{true, 0} : num(who, col == 3 ? rPerson : col == 4 ? rRole : rOrder);
      }
      case 6:
        return num(r.a, r.couple ? rEvent : rPerson);
      default:
        return Num{false, r.couple ? 0 : 1};
    }
  };
  // Each row with its columns as flat keys in sort order: the sort compares arrays of integers, of four
  // bytes each when the flat copy has them (NULL as their least, below every other).
  const auto sortFlat = [&](auto null) {
    using K = decltype(null);
    std::vector<std::pair<std::array<K, 8>, Row>> keyed;
    keyed.reserve(rows_.size());
    for (const Row& r : rows_) {
      std::array<K, 8> k;
      for (std::size_t i = 0; i < k.size(); ++i) {
        const Num n = cell(r, kOrder[i]);
        k[i] = n.null ? null : K(n.v);
      }
      keyed.emplace_back(k, r);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    keyed.erase(std::unique(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                keyed.end());
    rows_.clear();
    for (const auto& k : keyed) rows_.push_back(k.second);
  };
  if (narrow) {
    sortFlat(kNullNarrow);
    return true;
  }
  if (flat) {
    sortFlat(kNullKey);
    return true;
  }
  const auto compare = [&](const Row& x, const Row& y, int col) { return Compare(x, y, col); };
  std::sort(rows_.begin(), rows_.end(), [&](const Row& x, const Row& y) {
    for (int col : kOrder) {
      const int d = compare(x, y, col);
      if (d != 0) return d < 0;
    }
    return false;
  });
  rows_.erase(std::unique(rows_.begin(), rows_.end(),
                          [&](const Row& x, const Row& y) {
                            for (int col : kOrder)
                              if (compare(x, y, col) != 0) return false;
                            return true;
                          }),
              rows_.end());
  return true;
}
