// The ".at5" reader's person pass: the persons placed by id with their record stamps and name rows,
// then filled on several threads from the kept rows; and the kept-row lookups they use.
#include "sources/readers/At5ReaderParts.h"

#include <sqlite3.h>

using namespace at5parts;

namespace {

std::atomic<At5BlockHook> blockHook{nullptr};

}  // namespace

void TAt5Reader::PlacePersons(Tables& t) const {
  const platform::TSqliteRowSet& persons = t.persons;
  const platform::TSqliteRowSet& stamps = t.stamps;
  // The person rows in the order of (id, db_id), as the person query of the data module gives them; rows
  // that compare equal keep their storage order.
  std::vector<std::uint32_t>& order = t.order;
  order.reserve(persons.Rows());
  for (std::size_t r = 0; r < persons.Rows(); ++r) order.push_back(std::uint32_t(r));
  // When every id and db_id is an integer, as in any family tree, the rows are ordered by flat keys (the
  // row last, which keeps equal rows in storage order), and not at all when they are in order already,
  // which the cells tell in place, without the keys.
  const auto integers = [&persons](std::size_t r, std::int64_t& id, std::int64_t& db) {
    const platform::TSqliteRowSet::RowView row = persons.Row(r);
    return row.Kind(pId) == platform::TSqliteValue::Kind::Integer &&
           row.Kind(pDb) == platform::TSqliteValue::Kind::Integer && row.WholeNumber(pId, id) &&
           row.WholeNumber(pDb, db);
  };
  bool flat = true, sorted = true;
  {
    std::int64_t lastId = 0, lastDb = 0;
    for (std::size_t r = 0; r < persons.Rows() && sorted; ++r) {
      std::int64_t id = 0, db = 0;
      flat = integers(r, id, db);
      sorted = flat && (r == 0 || std::make_pair(lastId, lastDb) <= std::make_pair(id, db));
      lastId = id;
      lastDb = db;
    }
  }
  if (!sorted) {
    std::vector<std::array<std::int64_t, 3>> keys;
    if (flat) {
      keys.reserve(persons.Rows());
      for (std::size_t r = 0; r < persons.Rows(); ++r) {
        std::int64_t id = 0, db = 0;
        if (!integers(r, id, db)) break;
        keys.push_back({id, db, std::int64_t(r)});
      }
    }
    if (flat && keys.size() == persons.Rows()) {
      std::sort(keys.begin(), keys.end());
      for (std::size_t k = 0; k < keys.size(); ++k) order[k] = std::uint32_t(keys[k][2]);
    } else {
      std::stable_sort(order.begin(), order.end(), [&persons](std::uint32_t a, std::uint32_t b) {
        const int c = platform::TSqliteRowSet::Compare(persons, a, pId, persons, b, pId);
        return c != 0 ? c < 0 : platform::TSqliteRowSet::Compare(persons, a, pDb, persons, b, pDb) < 0;
      });
    }
  }

  // A person is read only with its record-stamp row (record table 13, database 0, whole numbers as SQL's
  // "column = v" finds them); the first such row gives the stamps.
  const auto personStamp = [&stamps](std::size_t r, std::int64_t& id) {
    const platform::TSqliteRowSet::RowView row = stamps.Row(r);
    std::int64_t table = 0, db = 0;
    return row.WholeNumber(sTable, table) && table == kPerson && row.WholeNumber(sDb, db) && db == 0 &&
           row.WholeNumber(sRec, id);
  };
  // The least and greatest ids first: the maps below are made as arrays by id at once when the ids are
  // dense, as a family tree's are.
  std::int64_t least = std::numeric_limits<std::int64_t>::max(), most = std::numeric_limits<std::int64_t>::min();
  std::size_t count = 0;
  for (std::size_t r = 0; r < stamps.Rows(); ++r) {
    std::int64_t id = 0;
    if (!personStamp(r, id)) continue;
    least = std::min(least, id);
    most = std::max(most, id);
    ++count;
  }

  // The name values of each person read, by id (the map gives the place in the list), each person
  // placed with its stamps, read from their texts now: the stamp rows go once placed, as their texts
  // would take more memory than the numbers through the person pass.
  TAt5IdMap& nameOf = t.nameOf;
  std::vector<PersonNames>& names = t.names;
  const auto place = [&](std::size_t stamp) {
    names.emplace_back();
    names.back().created = StampOf(stamps, stamp, sCreated);
    names.back().changed = StampOf(stamps, stamp, sChanged);
  };
  // Dense ids: one array by id serves both maps. It holds each id's first stamp row, then, as the
  // persons come in storage order, the place of each person placed (marked), and last the places
  // alone.
  constexpr std::uint32_t kPlaced = 0x80000000u, kAbsent = TAt5IdMap::kNarrowAbsent;
  ReserveReady(names, std::min(count, persons.Rows()));
  if (count > 0 && least >= 0 && std::uint64_t(most) < TAt5IdMap::DenseLimit(count) && stamps.Rows() < kPlaced &&
      persons.Rows() < kPlaced) {
    std::vector<std::uint32_t> byId;
    ReserveReady(byId, std::size_t(most) + 1);
    byId.assign(std::size_t(most) + 1, kAbsent);
    for (std::size_t r = 0; r < stamps.Rows(); ++r) {
      std::int64_t id = 0;
      if (personStamp(r, id) && byId[std::size_t(id)] == kAbsent) byId[std::size_t(id)] = std::uint32_t(r);
    }
    for (std::size_t r = 0; r < persons.Rows(); ++r) {
      std::int64_t id = 0;
      if (!persons.WholeNumber(r, pId, id) || id < 0 || id > most) continue;
      std::uint32_t& at = byId[std::size_t(id)];
      if (at == kAbsent || (at & kPlaced)) continue;
      const std::uint32_t stamp = at;
      at = std::uint32_t(names.size()) | kPlaced;
      place(stamp);
    }
    for (std::uint32_t& at : byId) at = at != kAbsent && (at & kPlaced) ? at & ~kPlaced : kAbsent;
    nameOf.Adopt(std::move(byId), names.size());
  } else {
    TAt5IdMap stampOf;
    stampOf.Reserve(count, least, most);
    for (std::size_t r = 0; r < stamps.Rows(); ++r) {
      std::int64_t id = 0;
      if (personStamp(r, id)) stampOf.TryEmplace(id, std::int64_t(r));
    }
    stampOf.Freeze();
    nameOf.Reserve(stampOf.Size(), least, most);
    for (std::size_t r = 0; r < persons.Rows(); ++r) {
      std::int64_t id = 0;
      if (!persons.WholeNumber(r, pId, id)) continue;
      const std::optional<std::int64_t> stamp = stampOf.Find(id);
      if (stamp && nameOf.TryEmplace(id, std::int64_t(names.size()))) place(std::size_t(*stamp));
    }
  }
  nameOf.Freeze();
  t.stamps.Reset(0);
}

void TAt5Reader::ListPersons(Tables& t) const {
  // One person per id, from the first of its rows; ids that compare equal are next to each other in the
  // order.
  const platform::TSqliteRowSet& persons = t.persons;
  std::vector<Start>& starts = t.starts;
  starts.reserve(t.names.size());
  ReserveReady(t.personOf, t.names.size());
  t.personOf.assign(t.names.size(), 0);
  for (std::uint32_t r : t.order) {
    std::int64_t id = 0;
    if (!persons.WholeNumber(r, pId, id)) continue;
    const std::optional<std::int64_t> at = t.nameOf.Find(id);  // only ids with a stamp row
    if (!at) continue;
    if (!starts.empty() && starts.back().id == id) continue;
    starts.push_back({r, id, &t.names[std::size_t(*at)]});
    t.personOf[std::size_t(*at)] = std::int64_t(t.origin + starts.size() - 1);
  }
}

void TAt5Reader::PersonPass(Tables& t, const QString& nameTemplate, const GedProgress& progress,
                            const std::function<void()>& ready) {
  const TAt5IdMap& nameOf = t.nameOf;
  std::vector<PersonNames>& names = t.names;
  // The kept rows serve every lookup of the pass; the column positions are found here, once.
  (void)Cols();
  for (const platform::TSqliteTable* k : {&dm_.FDTable_Values, &dm_.FDTable_ValuesLinks, &dm_.FDTable_Dates})
    if (k->KeptRows() == 0 && k->UsesFileIndex())
      throw platform::ESqliteError(SQLITE_MISUSE, k->TableName + ": the person pass reads kept rows");
  ready();

  // The name values gathered, the value rows split in parts.
  const platform::TSqliteTable& values = dm_.FDTable_Values;
  const int vTable = values.FieldIndex("rec_table"), vField = values.FieldIndex("f_id"),
            vRec = values.FieldIndex("rec_id"), vDb = values.FieldIndex("rec_db_id");
  const int threads = int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMaxThreads));
  const int scanParts = int(std::clamp<std::size_t>(values.KeptRows() / (16 * kPersonsPerThread), 1, std::size_t(threads)));
  // A person's name value: its place in the list, the slot of its field (-1: another field), its row.
  struct Hit {
    std::uint32_t person;
    std::int32_t slot;
    std::uint32_t row;
  };
  std::vector<std::vector<Hit>> hits(static_cast<std::size_t>(scanParts));
  const std::vector<Start>& starts = t.starts;
  const std::size_t origin = t.origin;
  std::size_t done = 0;
  // A stop keeps the whole persons only.
  struct Trim {
    std::vector<TINDI>& persons;
    std::size_t origin;
    const std::size_t& done;
    ~Trim() {
      if (persons.size() > origin + done) persons.resize(origin + done);
    }
  } trim{model_.aIndi, origin, done};
  RunParts(scanParts, [&](int job) {
    const std::size_t part = std::size_t(job), rows = values.KeptRows();
    std::vector<Hit>& mine = hits[part];
    // At most a hit a row: room for all at once (what is not written is never touched), so that the list
    // is not copied as it grows.
    mine.reserve(rows * (part + 1) / std::size_t(scanParts) - rows * part / std::size_t(scanParts));
    const int kTable = values.KeptColumn(vTable), kDb = values.KeptColumn(vDb), kRec = values.KeptColumn(vRec),
              kField = values.KeptColumn(vField);
    for (std::size_t r = rows * part / std::size_t(scanParts); r < rows * (part + 1) / std::size_t(scanParts); ++r) {
      const platform::TSqliteRowSet::RowView row = values.KeptRowView(r);
      std::int64_t x = 0, id = 0;
      if (!row.WholeNumber(kTable, x) || x != kPerson || !row.WholeNumber(kDb, x) || x != 0 ||
          !row.WholeNumber(kRec, id))
        continue;
      const std::optional<std::int64_t> at = nameOf.Find(id);
      if (!at) continue;
      std::int64_t field = 0;
      if (!row.WholeNumber(kField, field)) field = values.KeptValue(r, vField).AsInteger();
      const int slot = field == kSurname ? 0 : field == kBirthSurname ? 1 : field == kFirstName ? 2
                       : field == kPatronymic ? 3 : field == kPersonNote ? 4 : -1;
      mine.push_back({std::uint32_t(*at), slot, std::uint32_t(r)});
    }
  });
  // The parts in row order: the last row of each field wins, as in one scan.
  for (const std::vector<Hit>& part : hits)
    for (const Hit& h : part) {
      PersonNames& n = names[h.person];
      ++n.rows;
      if (h.slot >= 0) n.last[h.slot] = h.row;
    }
  GiveBack(hits);
  std::int64_t max = 0;
  for (const Start& s : starts) max += std::max<std::uint32_t>(1, s.names->rows);

  if (progress) progress(0, max);
  std::int64_t pos = 0;
  std::vector<std::vector<std::size_t>> longNotes(static_cast<std::size_t>(threads));
  std::vector<TextCache> caches(static_cast<std::size_t>(threads));
  TINDI* const filled = model_.aIndi.data() + origin;
  const auto fill = [&](std::size_t k, int part) {
    bool longNote = false;
    FillPerson(filled[k], starts[k], std::int64_t(origin + k), t, nameTemplate, longNote, caches[std::size_t(part)]);
    if (longNote) longNotes[std::size_t(part)].push_back(k);
  };
  // Whole texts beside a short text that may be cut, when not kept in memory, are read from the file on
  // this thread, for the persons kept.
  const auto finish = [&](std::size_t upTo) {
    for (std::vector<std::size_t>& list : longNotes) {
      for (std::size_t k : list)
        if (k < upTo) filled[k].NOTE = fDesc5(kPerson, kPersonNote, starts[k].id, 1, 1);
      list.clear();
    }
    for (; done < upTo; ++done) pos += std::max<std::uint32_t>(1, starts[done].names->rows);
  };
  // First a few small rounds, so that a stop soon after the start keeps a few persons: each round is
  // filled and added whole, and the stop flag is tested and progress given between rounds.
  while (done < std::min(starts.size(), kRoundsUpTo)) {
    if (model_.AbortFlag) return;
    const std::size_t round = std::min(starts.size() - done, std::max<std::size_t>(done, std::size_t(kProgressStep)));
    const int parts = int(std::clamp<std::size_t>(round / kRoundPersonsPerThread, 1, std::size_t(threads)));
    const std::size_t first = done;
    RunParts(parts, [&](int part) {
      for (std::size_t k = first + round * std::size_t(part) / std::size_t(parts);
           k < first + round * std::size_t(part + 1) / std::size_t(parts); ++k)
        fill(k, part);
    });
    finish(first + round);
    if (progress) progress(pos, max);
  }
  if (done == starts.size() || model_.AbortFlag) return;
  // Then the rest in blocks that the threads take in order as they come free, while this thread gives
  // progress about every 20 ms and passes a stop on; a stop keeps the blocks finished before the first
  // unfinished one.
  const std::size_t from = done, blocks = (starts.size() - from + kBlock - 1) / kBlock;
  std::atomic<std::size_t> nextBlock{0};
  std::atomic<bool> halt{false};
  const std::unique_ptr<std::atomic<bool>[]> finished(new std::atomic<bool>[blocks]);
  for (std::size_t b = 0; b < blocks; ++b) finished[b] = false;
  std::mutex mu;
  std::condition_variable wake;
  int running = threads;
  RunParts(threads, [&](int part) {
    // Counted out on every way out, a failure too, so that this thread stops waiting.
    struct Leave {
      std::mutex& mu;
      std::condition_variable& wake;
      int& running;
      ~Leave() {
        const std::lock_guard<std::mutex> lock(mu);
        if (--running == 0) wake.notify_all();
      }
    } leave{mu, wake, running};
    // This thread's share of the persons' texts, as far as it can be told.
    std::size_t share = (starts.size() - from) / std::size_t(threads) + kBlock;
    for (std::size_t b; !halt.load(std::memory_order_relaxed) && (b = nextBlock.fetch_add(1)) < blocks;) {
      const std::size_t end = std::min(starts.size(), from + (b + 1) * kBlock);
      // The memory of the block's texts, readied at once (see ReadyHeap).
      const std::size_t persons = end - (from + b * kBlock);
      ReadyHeap(persons * kTextBytesPerPerson, share * kTextBytesPerPerson);
      share -= std::min(share, persons);
      for (std::size_t k = from + b * kBlock; k < end; ++k) fill(k, part);
      finished[b].store(true, std::memory_order_release);
      if (const At5BlockHook hook = blockHook.load(std::memory_order_acquire)) hook(halt);
    }
  }, [&] {
    std::size_t prefix = 0, shown = from;
    std::int64_t at = pos;
    std::unique_lock<std::mutex> lock(mu);
    while (!wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) {
      lock.unlock();
      while (prefix < blocks && finished[prefix].load(std::memory_order_acquire)) ++prefix;
      for (; shown < std::min(starts.size(), from + prefix * kBlock); ++shown)
        at += std::max<std::uint32_t>(1, starts[shown].names->rows);
      if (progress) progress(at, max);
      if (model_.AbortFlag) halt = true;
      lock.lock();
    }
  });
  std::size_t prefix = 0;
  while (prefix < blocks && finished[prefix].load(std::memory_order_acquire)) ++prefix;
  finish(std::min(starts.size(), from + prefix * kBlock));
  if (progress && !model_.AbortFlag) progress(pos, max);
}

void SetAt5BlockHook(At5BlockHook hook) { blockHook.store(hook, std::memory_order_release); }

void TAt5Reader::FillPerson(TINDI& p, const Start& s, std::int64_t index, const Tables& t,
                            const QString& nameTemplate, bool& longNote, TextCache& cache) const {
  const platform::TSqliteRowSet& persons = t.persons;
  const platform::TSqliteTable& values = dm_.FDTable_Values;
  p._UID = dbvalues::DecimalText(s.id);
  p.INDI = dbvalues::DecimalText(index);
  p.FAMS.clear();
  // Sex as its id text: "1" a man, "2" a woman (an integer cell is that text exactly when it is 1 or 2).
  std::int64_t code = 0;
  if (persons.Kind(s.row, pSex) != platform::TSqliteValue::Kind::Integer || !persons.WholeNumber(s.row, pSex, code)) {
    const QString sex = dbvalues::IdText(persons.Value(s.row, pSex));
    code = sex == u"1" ? 1 : sex == u"2" ? 2 : 0;
  }
  p.SEX = code == 1 ? cache.Man() : code == 2 ? cache.Woman() : TText();
  p.INSE = s.names->created;
  p.EDIT = s.names->changed;
  const std::int64_t birth = IntegerOf(persons, s.row, pBirth);
  // Every person gets a parsed birth date, as a GEDCOM or ".at4" person without one does.
  p.BIRT_DATE = birth > 0 ? KeptDate(kEvent, birth, &cache) : empty_;
  p.BIRT_DATE.CALEN = dbvalues::DecimalText(birth);
  // No event, no lookups: an event with id 0 must not lend its place to every person without a birth.
  if (birth > 0) {
    p.BIRT_PLAC = KeptPlace(kEvent, kEventPlace, birth, 2, &cache);
    // Notes are free texts that seldom repeat: they are not kept in the cache.
    p.BIRT_NOTE = KeptText(kEvent, kEventNote, birth);
  }
  const std::int64_t death = IntegerOf(persons, s.row, pDeath);
  if (death > 0) {
    p.DEAT = cache.Dead();
    p.DEAT_DATE = KeptDate(kEvent, death, &cache);
    p.DEAT_PLAC = KeptPlace(kEvent, kEventPlace, death, 2, &cache);
    p.DEAT_NOTE = KeptText(kEvent, kEventNote, death);
    p.DEAT_CAUS = KeptText(kEvent, kDeathCause, death, &cache);
  }
  const PersonNames& n = *s.names;
  const auto text = [&](int slot) { return KeptString(values, n.last[slot], cols_.vstr, &cache); };
  if (n.last[0] != kNone) p.SURN = p.SURN1 = text(0);
  if (n.last[1] != kNone) p.SURN0 = text(1);
  if (n.last[2] != kNone) p.FIRS1 = text(2);
  if (n.last[3] != kNone) p.PATR1 = text(3);
  if (n.last[4] != kNone) {
    const std::ptrdiff_t r = Kept(valuesKeys_, values, kPerson, kPersonNote, s.id);
    if (r >= 0) {
      p.NOTE = KeptString(values, std::size_t(r), cols_.vstr);
      if (p.NOTE.size() >= kShortTextLimit) {
        // The whole text is in vblob; an empty vblob leaves the short text rather than losing it.
        if (values.Kept(cols_.vblob)) {
          QString whole = dbvalues::Utf8Bytes(values.KeptValue(std::size_t(r), cols_.vblob).AsBytes());
          if (!whole.isEmpty()) p.NOTE = std::move(whole);
        } else {
          longNote = true;
        }
      }
    }
  }
  p.RESI_PLAC = KeptPlace(kPerson, kResidence, s.id, 2, &cache);
  // Given names and display names repeat from person to person: equal ones share one text.
  if (p.GIVN.isEmpty()) p.GIVN = cache.Joined(0, {p.FIRS1.str(), p.PATR1.str()}, [&p] { return QString(p.FIRS1 + u' ' + p.PATR1); });
  p.FIO1 = cache.Joined(1, {p.SURN1.str(), p.FIRS1.str(), p.PATR1.str(), p.SURN0.str()},
                        [&] { return FormatFullName(p.SURN1, p.FIRS1, p.PATR1, p.SURN0, nameTemplate); });
  p.iPr = -1;
  p.iPot = -1;
}

TText TAt5Reader::KeptText(int iTable, int iField, std::int64_t iRec, TextCache* cache) const {
  const platform::TSqliteTable& t = dm_.FDTable_Values;
  const std::ptrdiff_t r = Kept(valuesKeys_, t, iTable, iField, iRec);
  return r < 0 ? TText() : KeptString(t, std::size_t(r), cols_.vstr, cache);
}

TText TAt5Reader::KeptPlace(int iTable, int iField, std::int64_t iRec, int iType, TextCache* cache) const {
  const platform::TSqliteTable& links = dm_.FDTable_ValuesLinks;
  const std::ptrdiff_t r = Kept(linksKeys_, links, iTable, iField, iRec);
  if (r < 0) return TText();
  std::int64_t place = 0;
  switch (links.KeptKind(std::size_t(r), cols_.vlink)) {
    case platform::TSqliteValue::Kind::Null:
      return TText();
    case platform::TSqliteValue::Kind::Integer:
      links.KeptWhole(std::size_t(r), cols_.vlink, place);
      break;
    default:
      place = links.KeptValue(std::size_t(r), cols_.vlink).AsInteger();
  }
  return KeptText(kPlace, iType == 1 ? kPlaceShort : kPlaceFull, place, cache);
}

TDATES TAt5Reader::KeptDate(int iTable, std::int64_t iRec, TextCache* cache) const {
  const platform::TSqliteTable& t = dm_.FDTable_Dates;
  const std::ptrdiff_t r =
      datesKeys_.Covers(t, iTable, 0, iRec) ? datesKeys_.Find(iTable, 0, iRec) : t.FindKeptRow({iTable, iRec});
  if (r < 0) return empty_;
  const platform::TSqliteRowSet::RowView row = t.KeptRowView(std::size_t(r));
  // A date is made of these cells and nothing else: equal cells make an equal date.
  DateCell cells[kDateCells];
  for (int k = 0; k < kDateCells; ++k) cells[k] = DateCell::Kept(t, row, std::size_t(r), cols_.date[k]);
  if (!cache) return dbvalues::StoredDate(StoredOf(cells));
  TextCache::DateKey key;
  for (int k = 0; k < kDateCells; ++k) {
    key.number[k] = cells[k].number;
    key.null |= std::uint32_t(cells[k].null) << k;
    key.flag |= std::uint32_t(cells[k].flag) << k;
  }
  const auto make = [&] {
    TDATES d = dbvalues::StoredDate(StoredOf(cells), &cache->DateTexts());
    cache->ShareDateTexts(d);
    return d;
  };
  // A date without its day (a year, a month, a qualified year) recurs across a tree; one with its day
  // seldom does, and keeping it would cost more than it saves.
  return cells[0].null ? cache->Date(key, make) : make();
}

std::int64_t TAt5Reader::PersonById(const Tables& t, std::int64_t id) {
  const std::optional<std::int64_t> at = t.nameOf.Find(id);
  return at ? t.personOf[std::size_t(*at)] : 0;
}

std::int64_t TAt5Reader::PersonByUid(const Tables& t, const QString& id) {
  if (id.isEmpty()) return 0;
  bool ok = false;
  const qint64 n = id.toLongLong(&ok);
  if (!ok || QString::number(n) != id) return 0;
  return PersonById(t, n);
}
