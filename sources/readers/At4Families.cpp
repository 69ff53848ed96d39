// The families of the ".at4" reader: the role query's rows made in memory (TAt4RoleRows) and the families
// assembled from them (TAt4FamilyBuilder); see At4Reader.h.
#include "sources/readers/At4Reader.h"

#include "app/core/LargeMemory.h"
#include "sources/readers/At4Memory.h"
#include "sources/readers/At4IdIndex.h"
#include "sources/readers/EventRows.h"
#include "sources/readers/RecordColumn.h"

#include "engine/foundation/NRDText.h"
#include "platform/WorkerThreads.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

// ---------------------------------------------------------------- families

namespace {
// A person id as index bytes: its characters as single bytes when all are below 256 (ids are plain
// ASCII texts), else its UTF-16 units; the second form is kept in an index of its own, so the two
// forms of different ids never meet.
bool IdBytes(const QString& id, std::string& out) {
  const qsizetype n = id.size();
  const QChar* c = id.constData();
  out.resize(std::size_t(n));
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = c[i].unicode();
    if (u > 0xFF) {
      out.assign(reinterpret_cast<const char*>(c), std::size_t(n) * sizeof(char16_t));
      return false;
    }
    out[std::size_t(i)] = char(u);
  }
  return true;
}
}  // namespace

TAt4FamilyBuilder::TAt4FamilyBuilder(Model& model)
    : TAt4FamilyBuilder(model, model.aIndi.size() - 1, [&model](std::size_t i, std::string& bytes) {
        return IdBytes(model.aIndi[i]._UID, bytes);
      }) {}

TAt4FamilyBuilder::TAt4FamilyBuilder(Model& model, std::size_t persons,
                                     const std::function<bool(std::size_t, std::string&)>& idBytes)
    : model_(model), next_(persons + 1, 0) {
  const std::size_t n = persons + 1;
  narrowIds_.Reserve(n);
  narrowFirst_.reserve(n);
  // Built from the last person back, so that each id's chain runs in index order.
  for (std::size_t i = n; i-- > 1;) {
    const bool narrow = idBytes(i, bytes_);
    std::vector<std::int64_t>& firstOf = narrow ? narrowFirst_ : wideFirst_;
    const auto [number, added] = (narrow ? narrowIds_ : wideIds_).Add(bytes_);
    if (added) firstOf.push_back(0);
    next_[i] = firstOf[number];
    firstOf[number] = std::int64_t(i);
  }
}

bool TAt4FamilyBuilder::AnsiIdBytes(std::string_view ansi, std::string& out) {
  // The id's text is its bytes through the code page (as the reader makes _UID); its index bytes as
  // IdBytes makes them of that text.
  out.resize(ansi.size());
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    const char16_t u = nrd::AnsiCharToWide(static_cast<std::uint8_t>(ansi[i]));
    if (u > 0xFF) {
      out.resize(ansi.size() * sizeof(char16_t));
      for (std::size_t k = 0; k < ansi.size(); ++k) {
        const char16_t w = nrd::AnsiCharToWide(static_cast<std::uint8_t>(ansi[k]));
        std::memcpy(out.data() + k * sizeof(char16_t), &w, sizeof w);
      }
      return false;
    }
    out[i] = char(u);
  }
  return true;
}

std::int64_t TAt4FamilyBuilder::FirstOf(const QString& id) {
  const bool narrow = IdBytes(id, bytes_);
  const std::uint32_t number = (narrow ? narrowIds_ : wideIds_).Find(bytes_);
  return number == TAt4IdIndex::kNone ? 0 : (narrow ? narrowFirst_ : wideFirst_)[number];
}

std::int64_t TAt4FamilyBuilder::First(std::string_view ansi) const {
  std::string bytes;  // an id of up to 15 bytes needs no memory of its own
  const bool narrow = AnsiIdBytes(ansi, bytes);
  const std::uint32_t number = (narrow ? narrowIds_ : wideIds_).Find(bytes);
  return number == TAt4IdIndex::kNone ? 0 : (narrow ? narrowFirst_ : wideFirst_)[number];
}

void TAt4FamilyBuilder::Candidates(std::int64_t first, std::size_t limit, std::uint8_t is, std::vector<Candidate>& out) {
  for (std::int64_t i = first; i != 0 && limit > 0; i = next_[std::size_t(i)], --limit) out.push_back({i, is});
}

void TAt4FamilyBuilder::Prefetch(std::int64_t person) const {
  if (person == 0) return;
  __builtin_prefetch(&model_.aIndi[std::size_t(person)].FAMS);
  __builtin_prefetch(&next_[std::size_t(person)]);
}

void TAt4FamilyBuilder::SortCandidates() {
  // A person found through two ids has both (they are one text), so either entry says the same.
  std::sort(who_.begin(), who_.end(), [](const Candidate& a, const Candidate& b) { return a.person < b.person; });
  who_.erase(std::unique(who_.begin(), who_.end(), [](const Candidate& a, const Candidate& b) { return a.person == b.person; }),
             who_.end());
}

std::int64_t TAt4FamilyBuilder::FamilyOf(const QString& father, const QString& mother) {
  // Rows of one family come together: the same two ids need no key. Other ids may still give the same
  // key (ids with blanks), which then is the same family.
  if (family_ != 0 && father == previousFather_ && mother == previousMother_) return family_;
  const QString key = father + u' ' + mother;
  previousFather_ = father;
  previousMother_ = mother;
  if (key != previousKey_) {
    model_.aFam.emplace_back();
    family_ = model_.FamilyCount();
    model_.aFam.back().FAM = key;
    model_.aFam.back().CHIL.reserve(4);  // a family's children mostly fit: one allocation for them
    previousKey_ = key;
  }
  return family_;
}


std::int64_t TAt4FamilyBuilder::FamilyOf(const Row& row) {
  // Equal stored bytes are equal texts: the texts are made only where the ids change.
  if (family_ != 0 && ansiKnown_ &&
      (row.same || (*row.father == previousFatherAnsi_ && *row.mother == previousMotherAnsi_)))
    return family_;
  const std::int64_t f = FamilyOf(WideFromAnsi(*row.father), WideFromAnsi(*row.mother));
  previousFatherAnsi_ = *row.father;
  previousMotherAnsi_ = *row.mother;
  ansiKnown_ = true;
  return f;
}

std::int64_t TAt4FamilyBuilder::ChildRow(const QString& father, const QString& mother, const QString& child) {
  if (father.isEmpty() && mother.isEmpty()) return 0;
  ansiKnown_ = false;
  const std::int64_t f = FamilyOf(father, mother);
  ChildOf(f, father.isEmpty(), mother.isEmpty(), FirstOf(father), FirstOf(mother), FirstOf(child));
  return f;
}

std::int64_t TAt4FamilyBuilder::ChildRow(const Row& row) {
  if (row.noFather && row.noMother) return 0;
  const std::int64_t f = FamilyOf(row);
  ChildOf(f, row.noFather, row.noMother, row.fatherFirst, row.motherFirst, row.childFirst);
  return f;
}

void TAt4FamilyBuilder::ChildOf(std::int64_t f, bool noFather, bool noMother, std::int64_t father, std::int64_t mother,
                                std::int64_t child) {
  TFAM& fam = model_.aFam[std::size_t(f)];
  int found = (fam.HUSB != 0 || noFather ? 1 : 0) + (fam.WIFE != 0 || noMother ? 1 : 0);
  // Only these persons can change anything in a scan from index 1: every person with the child's id
  // counts (the first three reach the end), of the father's and the mother's ids only the first two
  // (the first may become husband, and the second wife when both ids are one). A person's id is the id
  // it was found by, so which of the three ids it has is known from the row alone: ids that persons have
  // are one text when their first persons are one (ids that no person has find no one, so how they
  // compare does not matter).
  const bool cf = child == father, cm = child == mother, fm = father == mother;
  who_.clear();
  Candidates(child, 3, std::uint8_t(kChild | (cf ? kFather : 0) | (cm ? kMother : 0)), who_);
  Candidates(father, 2, std::uint8_t((cf ? kChild : 0) | kFather | (fm ? kMother : 0)), who_);
  Candidates(mother, 2, std::uint8_t((cm ? kChild : 0) | (fm ? kFather : 0) | kMother), who_);
  SortCandidates();
  for (const Candidate& c : who_) {
    if (found >= 3) break;
    const std::int64_t i = c.person;
    if (c.is & kChild) {
      fam.CHIL.push_back(i);
      model_.aIndi[std::size_t(i)].FAMC = f;
      ++found;
    } else if ((c.is & kFather) && fam.HUSB == 0) {
      fam.HUSB = i;
      model_.aIndi[std::size_t(i)].FAMS.push_back(f);
      ++found;
    } else if ((c.is & kMother) && fam.WIFE == 0) {
      fam.WIFE = i;
      model_.aIndi[std::size_t(i)].FAMS.push_back(f);
      ++found;
    }
  }
}

std::int64_t TAt4FamilyBuilder::CoupleRow(const QString& husband, const QString& wife, bool withEvent) {
  if (husband.isEmpty() && wife.isEmpty()) return 0;
  ansiKnown_ = false;
  const std::int64_t f = FamilyOf(husband, wife);
  TFAM& fam = model_.aFam[std::size_t(f)];
  fam.MARR = QStringLiteral("x");
  if (withEvent && fam.HUSB == 0) CoupleOf(f, FirstOf(husband), FirstOf(wife));
  return f;
}

std::int64_t TAt4FamilyBuilder::CoupleRow(const Row& row, bool withEvent) {
  if (row.noFather && row.noMother) return 0;
  const std::int64_t f = FamilyOf(row);
  TFAM& fam = model_.aFam[std::size_t(f)];
  fam.MARR = QStringLiteral("x");
  if (withEvent && fam.HUSB == 0) CoupleOf(f, row.fatherFirst, row.motherFirst);
  return f;
}

void TAt4FamilyBuilder::CoupleOf(std::int64_t f, std::int64_t husband, std::int64_t wife) {
  TFAM& fam = model_.aFam[std::size_t(f)];
  const bool same = husband == wife;
  who_.clear();
  Candidates(husband, 2, std::uint8_t(kFather | (same ? kMother : 0)), who_);
  Candidates(wife, 2, std::uint8_t((same ? kFather : 0) | kMother), who_);
  SortCandidates();
  int found = 0;
  for (const Candidate& c : who_) {
    if (found >= 2) break;
    const std::int64_t i = c.person;
    if (c.is & kFather) {
      fam.HUSB = i;
      model_.aIndi[std::size_t(i)].FAMS.push_back(f);
      ++found;
    } else if ((c.is & kMother) && fam.WIFE == 0) {
      // A wife already known from the child rows is the same person: listing the family in her FAMS a
      // second time would show it twice.
      fam.WIFE = i;
      model_.aIndi[std::size_t(i)].FAMS.push_back(f);
      ++found;
    }
  }
}

// ---------------------------------------------------------------- role rows

namespace {
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
const std::string kEmpty;
const std::string kZero = "0";
}  // namespace

const std::string& TAt4RoleRows::Text(std::size_t row, int col) const {
  const Row& r = rows_[row];
  const auto who = [&](std::uint32_t i) -> const Role* { return i == kNone ? nullptr : &roles[i]; };
  const Role* x = nullptr;
  switch (col) {
    case 0: case 1: case 2: x = who(r.couple ? r.a : r.b); break;
    case 3: case 4: case 5: x = who(r.couple ? r.b : r.c); break;
    case 6: return r.couple ? roles[r.a].e : roles[r.a].p;
    default: return r.couple ? kZero : Er(roles[r.a]);
  }
  if (x == nullptr) return kEmpty;
  return col % 3 == 0 ? x->p : Er(*x);  // cols 2 and 5 (orders) are numbers: see Show
}

const std::string& TAt4RoleRows::Er(const Role& r) const { return r.er == kNone ? kEmpty : erTexts_[r.er]; }

std::uint32_t TAt4RoleRows::ErNumber(const std::string& text, int& role) {
  if (const auto it = erNumbers_.find(text); it != erNumbers_.end()) {
    role = erRoles_[it->second];
    return it->second;
  }
  // The query compares er_id with numbers: a text that is no number matches none of the roles.
  // Plain digits (the usual form) are read directly; anything else as a trimmed number text.
  const bool digits = !text.empty() && text.size() <= 9 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    role = 0;
    for (char c : text) role = role * 10 + (c - '0');
  } else {
    bool ok = false;
    const int n = QString::fromLatin1(text).trimmed().toInt(&ok);
    role = ok ? n : -1;
  }
  if (erTexts_.size() >= kNone) throw std::length_error("too many role texts");
  const auto number = std::uint32_t(erTexts_.size());
  erTexts_.push_back(text);
  erRoles_.push_back(role);
  erNumbers_.emplace(text, number);
  return number;
}

void TAt4RoleRows::Append(TAt4RoleRows&& other) {
  std::vector<std::uint32_t> number(other.erTexts_.size());
  for (std::size_t i = 0; i < number.size(); ++i) {
    int role = -1;
    number[i] = ErNumber(other.erTexts_[i], role);
  }
  roles.reserve(roles.size() + other.roles.size());
  for (Role& r : other.roles) {
    if (r.er != kNone) r.er = number[r.er];
    roles.push_back(std::move(r));
  }
  std::vector<Role>().swap(other.roles);
}

bool TAt4RoleRows::Null(std::size_t row, int col) const {
  const Row& r = rows_[row];
  const auto who = [&](std::uint32_t i) -> const Role* { return i == kNone ? nullptr : &roles[i]; };
  const Role* x = nullptr;
  switch (col) {
    case 0: case 1: case 2: x = who(r.couple ? r.a : r.b); break;
    case 3: case 4: case 5: x = who(r.couple ? r.b : r.c); break;
    case 6: return r.couple ? roles[r.a].eNull : roles[r.a].pNull;
    default: return r.couple ? false : roles[r.a].erNull;
  }
  if (x == nullptr) return true;
  return col % 3 == 0 ? x->pNull : col % 3 == 1 ? x->erNull : x->ordNull;
}

std::string TAt4RoleRows::Show(std::size_t row, int col) const {
  if (Null(row, col)) return std::string();
  if (col == 2 || col == 5) {
    const Row& r = rows_[row];
    const std::uint32_t i = col == 2 ? (r.couple ? r.a : r.b) : (r.couple ? r.b : r.c);
    return std::to_string(roles[i].ord);
  }
  return Text(row, col);
}


bool At4PlainId(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

bool At4PlainIds(const std::vector<const std::string*>& ids) {
  return std::all_of(ids.begin(), ids.end(), [](const std::string* id) { return At4PlainId(*id); });
}

namespace {

// Ranks of texts under the engine's collation (its ORDER BY of single-byte texts), from 1; equal texts
// under the collation share a rank. Each distinct text (by its bytes) gets its collation key once, and
// keys compare as the collation does, so rows then sort by numbers.
class CollationRanks {
 public:
  explicit CollationRanks(std::size_t expected) { index_.Reserve(expected); }
  // The text's number; REQUIRES: text outlives this object and stays unchanged.
  std::uint32_t Add(const std::string& text) {
    const auto [number, added] = index_.Add(text);
    if (added) texts_.push_back(&text);
    return number;
  }
  // A hint for an Add of text soon (see TAt4IdIndex::Prefetch).
  void Prefetch(const std::string& text) const { index_.Prefetch(text); }
  // After the last Add.
  void Rank() {
    struct Keyed {
      TKeyHead head;
      std::uint32_t d;
    };
    std::vector<Keyed> keyed(texts_.size());
    // Plain ids are their own keys.
    const bool plain = At4PlainIds(texts_);
    std::vector<std::string> keys(plain ? 0 : texts_.size());
    const auto key = [&](std::size_t d) -> const std::string& { return plain ? *texts_[d] : keys[d]; };
    for (std::size_t d = 0; d < texts_.size(); ++d) {
      if (!plain) keys[d] = nrd::AnsiSortKey(*texts_[d], false);
      keyed[d] = {TKeyHead(key(d)), std::uint32_t(d)};
    }
    const auto compare = [&key](const Keyed& a, const Keyed& b) { return TKeyHead::Compare(a.head, key(a.d), b.head, key(b.d)); };
    std::sort(keyed.begin(), keyed.end(), [&compare](const Keyed& a, const Keyed& b) { return compare(a, b) < 0; });
    rank_.assign(texts_.size(), 0);
    for (std::size_t k = 0; k < keyed.size(); ++k)
      rank_[keyed[k].d] = k > 0 && compare(keyed[k], keyed[k - 1]) == 0 ? rank_[keyed[k - 1].d] : std::uint32_t(k + 1);
  }
  std::uint32_t Of(std::uint32_t number) const { return rank_[number]; }

 private:
  TAt4IdIndex index_;
  std::vector<const std::string*> texts_;
  std::vector<std::uint32_t> rank_;
};

// Sorts [first, last) as std::sort does, its two halves at once (one on a thread of its own, when one is
// to be had) and then merged: with a strict order that tells every two elements apart the result is the
// one std::sort gives.
template <class It, class Less>
void SortInTwo(It first, It last, Less less) {
  const auto n = last - first;
  if (n < 65536) return std::sort(first, last, less);
  const It middle = first + n / 2;
  platform::TWorkerThreads helper("at4.sort");
  if (!helper.Start([first, middle, less] { std::sort(first, middle, less); })) std::sort(first, middle, less);
  std::sort(middle, last, less);
  helper.JoinAndRethrow();
  // The first half moved aside into memory made present at once (a merge in place takes a fresh buffer
  // and touches it page by page), then merged back from the front: the next place written never lies
  // beyond the next element of the second half still to be read. Stable, as a merge in place is.
  using T = typename std::iterator_traits<It>::value_type;
  std::vector<T> low;
  ReserveReady(low, std::size_t(middle - first));
  low.assign(std::make_move_iterator(first), std::make_move_iterator(middle));
  auto a = low.begin();
  It b = middle, out = first;
  while (a != low.end() && b != last) *out++ = less(*b, *a) ? std::move(*b++) : std::move(*a++);
  std::move(a, low.end(), out);
}

// A number that orders as the query orders a nullable integer column: NULL first, then by value.
std::uint64_t NullableInt(bool null, std::int64_t v) {
  return null ? 0 : std::uint64_t(v - std::int64_t(std::numeric_limits<std::int32_t>::min())) + 1;
}

}  // namespace

void TAt4RoleRows::Read(nrd::TNRDDataSet& table, const QString& path, const std::function<void()>& each) {
  const auto field = [&](const char* name) -> nrd::TField& {
    nrd::TField* f = table.FindField(name);
    if (f == nullptr) throw EAt4Read(EAt4Read::NotFamilyTree, path, QStringLiteral("EventDetails.") + QLatin1String(name));
    return *f;
  };
  const TRecordColumn p(table, field("p_id")), e(table, field("e_id")), er(table, field("er_id")),
      ord(table, field("e_ord"));
  ReserveLarge(roles, roles.size() + std::size_t(std::max<std::int64_t>(0, table.RecordCount())));
  for (; !table.Eof(); table.Next()) {
    if (each) each();
    Add(p, e, er, ord);
  }
}

template <class Column>
void TAt4RoleRows::Add(const Column& p, const Column& e, const Column& er, const Column& ord) {
  Role r;
  r.pNull = p.IsNull(), r.eNull = e.IsNull(), r.erNull = er.IsNull(), r.ordNull = ord.IsNull();
  if (!r.pNull) r.p = p.AsString();
  if (!r.eNull) r.e = e.AsString();
  if (!r.erNull) r.er = ErNumber(er.AsString(), r.role);
  if (!r.ordNull) r.ord = ord.AsInteger();
  roles.push_back(std::move(r));
}

void TAt4RoleRows::Add(const TBoundColumn& p, const TBoundColumn& e, const TBoundColumn& er, const TBoundColumn& ord) {
  Add<TBoundColumn>(p, e, er, ord);
}

bool TAt4RoleRows::Make(std::uint64_t bound) {
  rows_.clear();
  if (roles.size() >= kNone) return false;
  // Every cell the query orders by, turned into a number that orders as the cell does: the person ids
  // (and the event ids of couple rows, which share their column with the children's ids) and the role
  // texts ranked under the collation, the orders and roles as nullable numbers; 0 is NULL.
  // The arrays of a number per role row lie in one block, whose memory comes at once, in large pages where
  // the system gives them (see ReserveReady): one call rather than a fault per small page.
  const std::size_t n = roles.size();
  std::vector<std::uint32_t> block;
  ReserveReady(block, 6 * n);
  block.assign(4 * n, 0);
  block.resize(6 * n, kNone);
  std::uint32_t* const idRank = block.data();
  std::uint32_t* const eventRank = idRank + n;
  std::uint32_t* const roleRank = eventRank + n;
  std::uint32_t* const group = roleRank + n;
  {
    CollationRanks roleTexts(16);
    std::uint32_t* const idNumber = group + n;
    std::uint32_t* const eventNumber = idNumber + n;
    // The distinct texts ranked once each; a row takes its text's rank.
    std::vector<std::uint32_t> textNumber(erTexts_.size());
    for (std::size_t t = 0; t < erTexts_.size(); ++t) textNumber[t] = roleTexts.Add(erTexts_[t]);
    roleTexts.Rank();
    for (std::size_t i = 0; i < roles.size(); ++i)
      if (!roles[i].erNull) roleRank[i] = roleTexts.Of(textNumber[roles[i].er]);
    // The id cells: plain ids (At4PlainId) order as their bytes, so all their cells are ranked by one sort
    // of the cells, without a table of the distinct ids; others through their collation keys.
    std::size_t cells = 0;
    bool plain = true;
    for (const Role& r : roles) {
      if (!r.pNull) ++cells, plain = plain && At4PlainId(r.p);
      if (r.role == 5 && !r.eNull) ++cells, plain = plain && At4PlainId(r.e);
    }
    if (plain) {
      struct Cell {
        TKeyHead head;
        const std::string* text;
        std::uint32_t* rank;
      };
      std::vector<Cell> sorted;
      ReserveReady(sorted, cells);
      for (std::size_t i = 0; i < roles.size(); ++i) {
        const Role& r = roles[i];
        if (!r.pNull) sorted.push_back({TKeyHead(r.p), &r.p, &idRank[i]});
        if (r.role == 5 && !r.eNull) sorted.push_back({TKeyHead(r.e), &r.e, &eventRank[i]});
      }
      // A plain id of at most 16 bytes holds no zero byte: its head is all of it, and equal heads are
      // equal ids.
      const bool heads = std::all_of(sorted.begin(), sorted.end(), [](const Cell& c) { return c.text->size() <= 16; });
      const auto compare = [heads](const Cell& a, const Cell& b) {
        if (heads) return a.head.hi != b.head.hi ? (a.head.hi < b.head.hi ? -1 : 1) : a.head.lo != b.head.lo ? (a.head.lo < b.head.lo ? -1 : 1) : 0;
        return TKeyHead::Compare(a.head, *a.text, b.head, *b.text);
      };
      // Cells of one id may end in any order: they get one rank.
      SortInTwo(sorted.begin(), sorted.end(), [&compare](const Cell& a, const Cell& b) { return compare(a, b) < 0; });
      std::uint32_t rank = 0;
      for (std::size_t k = 0; k < sorted.size(); ++k) {
        if (k == 0 || compare(sorted[k - 1], sorted[k]) != 0) ++rank;
        *sorted[k].rank = rank;
      }
    } else {
      CollationRanks ids(roles.size() / 2 + 1);
      constexpr std::size_t kAhead = 8;
      for (std::size_t i = 0; i < roles.size(); ++i) {
        if (i + kAhead < roles.size()) ids.Prefetch(roles[i + kAhead].p);
        const Role& r = roles[i];
        if (!r.pNull) idNumber[i] = ids.Add(r.p);
        if (r.role == 5 && !r.eNull) eventNumber[i] = ids.Add(r.e);
      }
      ids.Rank();
      for (std::size_t i = 0; i < roles.size(); ++i) {
        if (idNumber[i] != kNone) idRank[i] = ids.Of(idNumber[i]);
        if (eventNumber[i] != kNone) eventRank[i] = ids.Of(eventNumber[i]);
      }
    }
  }
  // The role rows of one event (same e_id, not NULL) meet as the query joins them: child rows (a child
  // with every father and every mother of its event, or with none) and couple rows (every husband with
  // every wife). A child whose event is NULL still gives its row, with neither father nor mother.
  std::vector<std::uint32_t> byEvent;
  ReserveReady(byEvent, roles.size());
  ReserveReady(rows_, roles.size());
  for (std::size_t i = 0; i < roles.size(); ++i) {
    const int r = roles[i].role;
    if (r != 1 && r != 2 && r != 3 && r != 5 && r != 6) continue;
    if (!roles[i].eNull) {
      byEvent.push_back(std::uint32_t(i));
    } else if (r == 1) {
      if (rows_.size() + 1 > bound) return rows_.clear(), false;
      rows_.push_back({std::uint32_t(i), kNone, kNone, false});
    }
  }
  // Events are grouped by their bytes (the join's equality of texts is equality of the stored values),
  // the roles of one event in table order. The groups' order does not matter: the rows are sorted below.
  {
    TAt4IdIndex distinctOf;
    distinctOf.Reserve(byEvent.size() / 2 + 1);
    for (std::size_t i = 0; i < byEvent.size(); ++i) {
      constexpr std::size_t kAhead = 8;
      if (i + kAhead < byEvent.size()) distinctOf.Prefetch(roles[byEvent[i + kAhead]].e);
      group[byEvent[i]] = distinctOf.Add(roles[byEvent[i]].e).first;
    }
    // Counting sort by the event's number; byEvent is in table order, which it keeps within an event.
    std::vector<std::uint32_t> start(distinctOf.Size() + 1, 0);
    for (const std::uint32_t k : byEvent) ++start[group[k] + 1];
    for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    std::vector<std::uint32_t> sorted;
    ResizeReady(sorted, byEvent.size());
    for (const std::uint32_t k : byEvent) sorted[start[group[k]]++] = k;
    std::vector<std::uint32_t> child, father, mother, husband, wife;
    for (std::size_t i = 0; i < sorted.size();) {
      for (auto* v : {&child, &father, &mother, &husband, &wife}) v->clear();
      std::size_t j = i;
      for (; j < sorted.size() && group[sorted[j]] == group[sorted[i]]; ++j) {
        const std::uint32_t k = sorted[j];
        const int r = roles[k].role;
        (r == 1 ? child : r == 2 ? father : r == 3 ? mother : r == 5 ? husband : wife).push_back(k);
      }
      i = j;
      if (rows_.size() + EventRows(child.size(), father.size(), mother.size(), husband.size(), wife.size()) > bound)
        return rows_.clear(), false;
      AppendChildRows(rows_, child, father, mother, kNone);
      AppendCoupleRows(rows_, husband, wife, kNone);
    }
  }
  // The query's order, as the engine gives it: the union keeps the first of equal rows in the order its
  // two parts make them (child rows by the child's role row, then its fathers, then its mothers, each in
  // table order; then couple rows by husband, then wife), and ORDER BY sorts by father, mother and the
  // father's order without moving rows that tie there. Every cell is a number that orders as the cell.
  struct Keyed {
    std::uint32_t father, mother;
    std::uint64_t fatherOrd;
    std::uint32_t fatherRole, motherRole;
    std::uint64_t motherOrd;
    std::uint32_t third;
    std::uint64_t thirdRole;
    std::uint64_t made;  // the row's place in the union's order: part and first role (see below)
    std::uint64_t madeNext;  // then the second and third role
    std::uint32_t row;
    auto Sorted() const { return std::tie(father, mother, fatherOrd, made, madeNext); }
    auto Cells() const {
      return std::tie(father, mother, fatherOrd, fatherRole, motherRole, motherOrd, third, thirdRole);
    }
    auto CellsMade() const {
      return std::tie(father, mother, fatherOrd, fatherRole, motherRole, motherOrd, third, thirdRole, made,
                      madeNext);
    }
  };
  const auto plusOne = [](std::uint32_t i) { return i == kNone ? std::uint64_t(0) : std::uint64_t(i) + 1; };
  std::vector<Keyed> keyed;
  ResizeReady(keyed, rows_.size());
  for (std::size_t k = 0; k < rows_.size(); ++k) {
    const Row& r = rows_[k];
    const std::uint32_t f = r.couple ? r.a : r.b, m = r.couple ? r.b : r.c;
    Keyed& x = keyed[k];
    x.father = f == kNone ? 0 : idRank[f];
    x.mother = m == kNone ? 0 : idRank[m];
    x.fatherOrd = f == kNone ? 0 : NullableInt(roles[f].ordNull, roles[f].ord);
    x.fatherRole = f == kNone ? 0 : roleRank[f];
    x.motherRole = m == kNone ? 0 : roleRank[m];
    x.motherOrd = m == kNone ? 0 : NullableInt(roles[m].ordNull, roles[m].ord);
    x.third = r.couple ? eventRank[r.a] : idRank[r.a];
    // The child's role (a text) against the couple rows' number 0: the numbers compare by value.
    x.thirdRole = r.couple ? NullableInt(false, 0) : NullableInt(roles[r.a].erNull, roles[r.a].role);
    x.made = (r.couple ? std::uint64_t(1) << 32 : 0) | r.a;
    x.madeNext = plusOne(r.b) << 32 | plusOne(r.c);
    x.row = std::uint32_t(k);
  }
  // Every two rows differ in the roles they are made of (made, madeNext): the order is strict.
  SortInTwo(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) { return x.Sorted() < y.Sorted(); });
  // Equal rows tie in the order's columns: each run of ties keeps the first of its equal rows. A run is
  // mostly a row or two; a long one (the children without parents) is sorted by its cells.
  std::vector<Row> ordered;
  ReserveReady(ordered, keyed.size());
  std::vector<std::uint32_t> run;
  std::vector<char> keep;
  for (std::size_t i = 0; i < keyed.size();) {
    std::size_t j = i + 1;
    while (j < keyed.size() && keyed[j].father == keyed[i].father && keyed[j].mother == keyed[i].mother &&
           keyed[j].fatherOrd == keyed[i].fatherOrd)
      ++j;
    keep.assign(j - i, 1);
    if (j - i <= 8) {
      for (std::size_t k = i + 1; k < j; ++k)
        for (std::size_t e = i; e < k && keep[k - i]; ++e)
          if (keep[e - i] && keyed[e].Cells() == keyed[k].Cells()) keep[k - i] = 0;
    } else {
      run.resize(j - i);
      for (std::size_t k = 0; k < run.size(); ++k) run[k] = std::uint32_t(i + k);
      std::sort(run.begin(), run.end(),
                [&keyed](std::uint32_t x, std::uint32_t y) { return keyed[x].CellsMade() < keyed[y].CellsMade(); });
      for (std::size_t k = 1; k < run.size(); ++k)
        if (keyed[run[k]].Cells() == keyed[run[k - 1]].Cells()) keep[run[k] - i] = 0;
    }
    for (std::size_t k = i; k < j; ++k)
      if (keep[k - i]) ordered.push_back(rows_[keyed[k].row]);
    i = j;
  }
  rows_ = std::move(ordered);
  return true;
}
