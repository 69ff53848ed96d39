// The ".at4" reader's family pass: the role rows read by one scan, the families assembled from them
// with their marriages' details, and the families dropped when a read stops.
#include "sources/readers/At4IndexCheck.h"
#include "sources/readers/At4ReaderParts.h"

using namespace at4parts;

void TAt4Reader::ReadRoles(TAt4RoleRows& rows, bool& made) {
  // The role query's rows, made in memory from one scan of the role table (see TAt4RoleRows).
  {
    Scan s(dm_, path_, "EventDetails");
    std::unique_ptr<nrd::TIndexKeysOfRecords> keys = check_ ? check_->KeysFor("EventDetails", s.T()) : nullptr;
    s.T().First();
    rows.Read(s.T(), path_, [&] { IndexCheck::Add(keys.get(), s.T()); });
    if (check_) check_->Done("EventDetails", std::move(keys));
  }
  made = rows.Make(kCombinationsPerRole * rows.roles.size() + kCombinationAllowance);
}

std::vector<TAt4Reader::Marriage> TAt4Reader::Families(TAt4FamilyBuilder& families, const TAt4RoleRows& rows,
                                                       std::size_t end) {
  std::vector<Marriage> marriages;
  // A family per row at most: room made at once, so that the list never moves its families as it grows.
  ReserveLarge(model_.aFam, model_.aFam.size() + end);
  // The rows as the builder takes them, made first by several threads at once, each for a run of rows
  // (the lookups only read the builder's index): the builder then reads one array in order, and looks
  // at the role rows only where the father or mother changes. The rows are made and taken a window at a
  // time: a window's array is small enough to stay in the cache and to be reused, where one array for all
  // rows took tens of megabytes of fresh memory while the rest of the tree was read.
  const std::vector<TAt4RoleRows::Role>& roles = rows.roles;
  constexpr std::size_t kWindow = 32768;
  const std::size_t window = std::min(end, kWindow);
  const std::unique_ptr<TAt4FamilyBuilder::Row[]> steps(new TAt4FamilyBuilder::Row[std::max<std::size_t>(window, 1)]);
  const std::string none;  // the id of no father or mother, which the steps point to
  const std::int64_t noOne = families.First(none);
  // Makes the steps of rows [from, to) of the window that starts at row base.
  const auto make = [&](std::size_t base, std::size_t from, std::size_t to) {
    const std::string* previousFather = nullptr;
    const std::string* previousMother = nullptr;
    for (std::size_t row = from; row < to; ++row) {
      const TAt4RoleRows::Made made = rows.RolesOf(row);
      const auto text = [&](std::uint32_t role) -> const std::string& {
        return role == TAt4RoleRows::kNoRole ? none : roles[role].p;
      };
      const auto first = [&](std::uint32_t role) {
        return role == TAt4RoleRows::kNoRole ? noOne : families.First(roles[role].p);
      };
      TAt4FamilyBuilder::Row& step = steps[row - base];
      step.father = &text(made.father);
      step.mother = &text(made.mother);
      step.noFather = step.father->empty();
      step.noMother = step.mother->empty();
      step.fatherFirst = first(made.father);
      step.motherFirst = first(made.mother);
      step.childFirst = rows.Couple(row) ? 0 : first(made.third);
      if (row == from && row > 0) {
        const TAt4RoleRows::Made before = rows.RolesOf(row - 1);
        previousFather = &text(before.father);
        previousMother = &text(before.mother);
      }
      step.same = previousFather != nullptr && *previousFather == *step.father && *previousMother == *step.mother;
      previousFather = step.father;
      previousMother = step.mother;
    }
  };
  const std::size_t parts =
      std::clamp<std::size_t>(std::min<std::size_t>(std::thread::hardware_concurrency(), 4), 1, window / 8192 + 1);
  constexpr std::size_t kAhead = 8;
  for (std::size_t base = 0; base < end; base += window) {
    const std::size_t count = std::min(window, end - base);
    // The texts the window's families take (their keys, the spouses' ids), readied on this thread first.
    ReadyHeap(count * at4memory::kBytesPerRoleRow, (end - base) * at4memory::kBytesPerRoleRow);
    {
      const auto cut = [&](std::size_t k) { return base + count * k / parts; };
      platform::TWorkerThreads helpers("at4.familypass");
      for (std::size_t k = 1; k < parts; ++k) {
        const auto part = [&, k] { make(base, cut(k), cut(k + 1)); };
        if (!helpers.Start(part)) helpers.RunHere(part);  // no thread to be had: this one does the part
      }
      helpers.RunHere([&] { make(base, cut(0), cut(1)); });
      helpers.JoinAndRethrow();
    }
    for (std::size_t row = base; row < base + count; ++row) {
      if (row + kAhead < base + count) {
        const TAt4FamilyBuilder::Row& ahead = steps[row + kAhead - base];
        families.Prefetch(ahead.fatherFirst);
        families.Prefetch(ahead.motherFirst);
        families.Prefetch(ahead.childFirst);
      }
      if (!rows.Couple(row)) {
        families.ChildRow(steps[row - base]);
        continue;
      }
      // A couple row: husband in column 1, wife in column 4, the event in column 7.
      const std::string& event = rows.Text(row, 6);
      const std::int64_t f = families.CoupleRow(steps[row - base], !event.empty());
      if (f != 0 && !event.empty()) marriages.push_back({f, row});
    }
  }
  return marriages;
}

void TAt4Reader::MarriageDetails(const TAt4RoleRows& rows, const std::vector<Marriage>& marriages,
                                 std::vector<const Value*>* odd) {
  for (const Marriage& m : marriages) {
    TFAM& fam = model_.aFam[std::size_t(m.family)];
    const Record* marriage = RecordOf(rows.Text(m.row, 6));
    TDATES date;
    if (EventDate(marriage, date)) fam.MARR_DATE = date;
    const Value* place = ValueOf(marriage, cEventPlace);
    const Store::PlaceRow* row = place ? store_->Place(*place) : nullptr;
    fam.MARR_PLAC = row ? row->full : TText();
    const Value* note = ValueOf(marriage, cEventNote);
    if (note != nullptr && odd != nullptr && note->oddBlob) {
      odd->push_back(note);
      fam.MARR_NOTE = TText();
    } else if (odd != nullptr) {
      fam.MARR_NOTE = note ? note->text : TText();
    } else {
      fam.MARR_NOTE = note ? TextOf(*note, 1, 1) : QString();
    }
  }
}

void TAt4Reader::DropFamilies() {
  model_.aFam.resize(1);
  for (std::size_t i = 1; i < model_.aIndi.size(); ++i) {
    model_.aIndi[i].FAMS.clear();
    model_.aIndi[i].FAMC = 0;
  }
}

void TAt4Reader::FamilyPass(const GedProgress& progress, TAt4RoleRows& rows, bool made,
                            std::optional<std::vector<Marriage>>& built, const std::vector<const Value*>* odd) {
  if (!made) throw EAt4Read(EAt4Read::TooManyRoles, path_);
  const auto max = static_cast<std::int64_t>(rows.Size());
  // The families of all rows (made during the tables' read when the persons were known by then), then
  // the progress and the stop flag as one pass over the rows gives them; a stop seen at a row leaves
  // the families of the rows before it alone, made again.
  std::vector<Marriage> marriages;
  if (built) {
    marriages = std::move(*built);
  } else {
    TAt4FamilyBuilder families(model_);
    marriages = Families(families, rows, rows.Size());
  }
  if (progress) progress(0, max);
  std::int64_t pos = 0;
  bool stopped = false;
  for (std::size_t row = 0; row < rows.Size() && !stopped; ++row) {
    ++pos;
    if (progress && pos % kProgressStep == 0) progress(pos, max);
    stopped = model_.AbortFlag;
  }
  if (stopped) {
    DropFamilies();
    TAt4FamilyBuilder families(model_);
    marriages = Families(families, rows, std::size_t(pos - 1));
    MarriageDetails(rows, marriages);
  } else if (odd != nullptr) {
    // The details were taken beside the person pass: its damaged notes listed now, in their order.
    for (const Value* v : *odd) TextOf(*v, 1, 1);
  } else {
    MarriageDetails(rows, marriages);
  }
  if (progress) progress(pos, max);
}
