// The ".at4" reader's person pass: the person rows by a scan of Persons (or by the person query), then
// filled from the store on one or several threads.
#include "sources/readers/At4IndexCheck.h"
#include "sources/readers/At4ReaderParts.h"

using namespace at4parts;

bool TAt4Reader::PersonsByScan(std::vector<PersonRow>& rows) {
  // The query orders single-byte ids through the collation; ids of another type, or a locale without a
  // collation (the query then fails), are left to the query itself.
  if (!PersonsScannable(true)) return false;
  Scan s(dm_, path_, "Persons");
  const PersonColumns<TRecordColumn> c{s.C(path_, "id"), s.C(path_, "fullname"), s.C(path_, "sex"),
                                       s.C(path_, "birth_id"), s.C(path_, "death_id")};
  const nrd::TNRDBaseFieldType idType = nrd::FieldTypeToBaseType(c.id.Field().DataType());
  if (!PersonsScannable(idType == nrd::bftChar || idType == nrd::bftVarchar)) return false;
  std::vector<PersonRow> stored;
  stored.reserve(std::size_t(std::max<std::int64_t>(0, s.T().RecordCount())));
  std::unique_ptr<nrd::TIndexKeysOfRecords> checked = check_ ? check_->KeysFor("Persons", s.T()) : nullptr;
  for (s.T().First(); !s.T().Eof(); s.T().Next()) {
    IndexCheck::Add(checked.get(), s.T());
    c.Read(stored.emplace_back());
  }
  if (check_) check_->Done("Persons", std::move(checked));
  InQueryOrder(stored, rows);
  return true;
}

bool TAt4Reader::PersonsScannable(bool idNarrow) {
  // The query orders single-byte ids through the collation; ids of another type, or a locale without a
  // collation (the query then fails), are left to the query itself.
  return idNarrow && nrd::AnsiCompareText("a", "b", false) != 0;
}

void TAt4Reader::InQueryOrder(std::vector<PersonRow>& stored, std::vector<PersonRow>& rows) {
  // The query's order: NULL ids first, then by the collation of the ids, rows of equal ids in the table's
  // order. The collation key of each id turns its comparisons into byte comparisons.
  struct Item {
    TKeyHead head;
    std::uint32_t row;
    bool null;
  };
  std::vector<Item> items;
  ResizeReady(items, stored.size());
  std::vector<const std::string*> ids;
  ReserveReady(ids, stored.size());
  for (const PersonRow& r : stored)
    if (!r.idNull) ids.push_back(&r.id);
  // Plain ids are their own keys.
  const bool plain = At4PlainIds(ids);
  std::vector<std::string> keys(plain ? 0 : stored.size());
  const std::string none;
  const auto key = [&](std::size_t i) -> const std::string& {
    return stored[i].idNull ? none : plain ? stored[i].id : keys[i];
  };
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (!plain && !stored[i].idNull) keys[i] = nrd::AnsiSortKey(stored[i].id, false);
    items[i] = {TKeyHead(key(i)), std::uint32_t(i), stored[i].idNull};
  }
  std::sort(items.begin(), items.end(), [&key](const Item& a, const Item& b) {
    if (a.null != b.null) return a.null;
    const int c = TKeyHead::Compare(a.head, key(a.row), b.head, key(b.row));
    return c != 0 ? c < 0 : a.row < b.row;
  });
  // The rows put in that order where they are (each cycle of the permutation followed once), rather than
  // moved into a second list as large: no fresh memory for a copy of every row.
  std::vector<bool> placed(stored.size(), false);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (placed[i]) continue;
    // Position j takes the row items[j] names; the row first at i goes where the cycle closes.
    PersonRow first = std::move(stored[i]);
    std::size_t j = i;
    for (;;) {
      placed[j] = true;
      const std::size_t from = items[j].row;
      if (from == i) break;
      stored[j] = std::move(stored[from]);
      j = from;
    }
    stored[j] = std::move(first);
  }
  rows = std::move(stored);
  stored.clear();
}

void TAt4Reader::PersonsByQuery(std::vector<PersonRow>& rows) {
  nrd::TNRDQuery& q = dm_.Query_;
  q.Close();
  q.SetSQL(TDataModule2::kPersonSQL);
  OpenNamed(q, path_, "Persons");
  const auto column = [&](const char* name) { return TRecordColumn(q, FieldOf(q, path_, "Persons", name)); };
  const PersonColumns<TRecordColumn> c{column("id"), column("fio"), column("sex"), column("birth_id"), column("death_id")};
  rows.clear();
  for (q.First(); !q.Eof(); q.Next()) c.Read(rows.emplace_back());
  q.Close();
}

namespace {
// Persons filled on one thread; more rows go to several, each taking blocks of rows in turn.
constexpr std::size_t kPersonBlock = 512;
constexpr std::size_t kPersonsPerThread = 2048;
constexpr unsigned kMostPersonThreads = 8;
}  // namespace

// What one thread of the person pass keeps for itself: texts it makes once and shares among its
// persons, and the damaged values its persons met (listed in the persons' order after the pass).
struct TAt4Reader::PersonFill {
  FewTexts sexes;
  QHash<QString, TText> given;  // GIVN texts the store did not hold yet
  QString givenText;             // where the GIVN text to look up is put together
  struct Odd {
    std::size_t row;
    const Value* value;
  };
  std::vector<Odd> odd;
  // Texts every person may take, as nodes of this thread's own (the same texts): the threads then never
  // count holders of one node at once. The empty date, and the places' full names by place (made as met).
  std::optional<TDATES> empty;
  std::vector<TText> places;
};

namespace {
// A copy of a date whose texts are nodes of its own.
TDATES OwnTexts(const TDATES& d) {
  TDATES r = d;
  for (TText* t : {&r.ORIG, &r.NORM, &r.SORT1, &r.SORT2, &r.STYPE, &r.YEARS, &r.CALEN})
    if (!t->isEmpty()) *t = TText(t->str());
  return r;
}
}  // namespace

void TAt4Reader::FillPersons(std::vector<PersonRow>& rows, std::size_t from, std::size_t to, PersonFill& fill) {
  // A name's text (a short text, as TextOf(v, 0, 1) gives it) as the node every equal name shares.
  const auto name = [this](const Record* r, int code) {
    const Value* v = ValueOf(r, code);
    return v ? v->text : TText();
  };
  // A place's full name, as PlaceOf(v, 2) gives it, as the node every value of this thread that links
  // there shares.
  if (store_ && fill.places.size() != store_->places.size()) fill.places.assign(store_->places.size(), TText());
  const auto place = [this, &fill](const Value& v) {
    if (v.target == Value::kNoTarget) return TText();
    TText& own = fill.places[v.target];
    if (own.isEmpty() && !store_->places[v.target].full.isEmpty()) own = TText(store_->places[v.target].full.str());
    return own;
  };
  if (!fill.empty) fill.empty = OwnTexts(empty_);
  const TDATES& empty = *fill.empty;
  // A note's whole text, as TextOf(v, 1, 1) gives it; a damaged one is kept to be listed.
  const auto note = [&fill](std::size_t k, const Value& v) {
    if (!v.oddBlob) return v.text;
    fill.odd.push_back({k, &v});
    return TText();
  };
  // GIVN (first name, a blank, patronymic) as one node for every equal text of this thread. The text is
  // put together in one buffer of the thread, kept from person to person: only a text not met before
  // costs an allocation.
  const auto given = [&fill](const QString& first, const QString& patronymic) {
    QString& text = fill.givenText;
    text.resize(0);
    text.append(first).append(u' ').append(patronymic);
    const auto it = fill.given.constFind(text);
    if (it != fill.given.cend()) return *it;
    return *fill.given.insert(text, TText(text));
  };
  // Each person's records (its own, its birth's and its death's), found first in one tight loop that asks
  // for the id table some rows ahead (see TAt4IdIndex::Prefetch). The person loop then asks some rows
  // ahead for the records, and a few rows ahead for their values: each wait for memory overlaps others.
  struct Records {
    const Record *self, *birth, *death;
  };
  std::vector<Records> records(to - from);
  constexpr std::size_t kAhead = 8, kValuesAhead = 4, kDatesAhead = 2;
  for (std::size_t k = from; k < to; ++k) {
    if (k + kAhead < to && store_) {
      const PersonRow& ahead = rows[k + kAhead];
      store_->Prefetch(ahead.id);
      store_->Prefetch(ahead.birth);
      store_->Prefetch(ahead.death);
    }
    const PersonRow& row = rows[k];
    records[k - from] = {RecordOf(row.id), RecordOf(row.birth), row.death.empty() ? nullptr : RecordOf(row.death)};
  }
  const auto askValues = [this](const Record* r) {
    if (r == nullptr) return;
    for (const std::int32_t v : r->value)
      if (v >= 0) __builtin_prefetch(&store_->V(v));
  };
  const TText dead(QStringLiteral("+"));
  for (std::size_t k = from; k < to; ++k) {
    const Records* ahead = k + kAhead < to ? &records[k + kAhead - from] : nullptr;
    if (ahead != nullptr)
      for (const Record* r : {ahead->self, ahead->birth, ahead->death})
        if (r != nullptr) __builtin_prefetch(r);
    if (k + kValuesAhead < to) {
      const Records& a = records[k + kValuesAhead - from];
      askValues(a.self);
      askValues(a.birth);
      askValues(a.death);
    }
    if (k + kDatesAhead < to)
      for (const Record* r : {records[k + kDatesAhead - from].birth, records[k + kDatesAhead - from].death})
        if (const Value* v = ValueOf(r, cEventDate); v != nullptr && v->target != Value::kNoTarget)
          __builtin_prefetch(&store_->dates[v->target]);
    PersonRow& row = rows[k];
    TINDI& p = model_.aIndi[k + 1];
    p.INDI = QString::number(k + 1);
    p._UID = WideFromAnsi(row.id);
    p.SEX = fill.sexes.Of(row.sex);
    p.FIO1 = std::move(row.fio);
    const Record* self = records[k - from].self;
    if (const Value* v = ValueOf(self, cResidence)) {
      p.RESI_PLAC = place(*v);
      p.NOTE = note(k, *v);
    }
    const Record* birthEvent = records[k - from].birth;
    if (!EventDate(birthEvent, p.BIRT_DATE)) p.BIRT_DATE = empty;
    p.BIRT_DATE.CALEN = WideFromAnsi(row.birth);
    if (const Value* v = ValueOf(birthEvent, cEventPlace)) p.BIRT_PLAC = place(*v);
    if (const Value* v = ValueOf(birthEvent, cEventNote)) p.BIRT_NOTE = note(k, *v);
    if (!row.death.empty()) {
      const Record* deathEvent = records[k - from].death;
      p.DEAT = dead;
      if (!EventDate(deathEvent, p.DEAT_DATE)) p.DEAT_DATE = empty;
      p.DEAT_DATE.CALEN = WideFromAnsi(row.death);
      if (const Value* v = ValueOf(deathEvent, cEventPlace)) p.DEAT_PLAC = place(*v);
      if (const Value* v = ValueOf(deathEvent, cEventNote)) p.DEAT_NOTE = note(k, *v);
    }
    p.SURN = p.SURN1 = name(self, cSurname);
    p.FIRS1 = name(self, cFirstName);
    p.PATR1 = name(self, cPatronymic);
    p.SURN0 = name(self, cBirthSurname);
    p.GIVN = given(p.FIRS1, p.PATR1);
    p.iPr = -1;
    p.iPot = -1;
  }
}

void TAt4Reader::PersonPass(const GedProgress& progress, std::vector<PersonRow>& rows, const std::function<void()>& beside) {
  const std::size_t n = rows.size();
  const auto max = static_cast<std::int64_t>(n);
  // Every person is made at once and filled in place (a person is some forty texts, moved one by one
  // when made beside the list); a stop or failure drops those after the last whole one. Persons made
  // already are left alone: the families may be being made on them.
  if (model_.aIndi.size() != n + 1) ResizeLarge(model_.aIndi, n + 1);
  if (progress) progress(0, max);
  // The rows are filled in blocks, on several threads for a large tree. This thread gives progress as
  // one pass over the rows would (every kProgressStep rows, counted over the blocks done from the first
  // on) and looks at the stop flag after each call: a stop seen at row `pos` keeps the persons before it,
  // as one pass would.
  const std::size_t blocks = (n + kPersonBlock - 1) / kPersonBlock;
  const unsigned threads =
      unsigned(std::clamp<std::size_t>(std::min<std::size_t>(std::thread::hardware_concurrency(), kMostPersonThreads), 1,
                                       std::max<std::size_t>(1, n / kPersonsPerThread)));
  std::vector<PersonFill> fills(threads);
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[blocks]);
  for (std::size_t b = 0; b < blocks; ++b) done[b] = false;
  std::atomic<std::size_t> nextBlock{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable blockDone;
  const auto work = [&](unsigned t) {
    for (;;) {
      if (stop) return;
      const std::size_t b = nextBlock++;
      if (b >= blocks) return;
      const std::size_t end = std::min(n, (b + 1) * kPersonBlock);
      ReadyHeap((end - b * kPersonBlock) * at4memory::kBytesPerPerson, n / threads * at4memory::kBytesPerPerson);
      FillPersons(rows, b * kPersonBlock, end, fills[t]);
      {
        const std::lock_guard<std::mutex> lock(mu);
        done[b] = true;
      }
      blockDone.notify_one();
    }
  };
  std::int64_t pos = max;  // the row a stop was seen at, as one pass counts them; all rows when none
  bool stopped = false;
  {
    Workers workers(stop);
    // One thread's rows are filled here when they are few; else a worker fills them while this thread
    // gives progress.
    if (threads > 1 || (progress && n >= kPersonsPerThread))
      for (unsigned t = 0; t < threads; ++t) workers.Run([&work, t] { work(t); });
    else
      work(0);
    if (beside) beside();
    const auto seen = [&](std::int64_t at) {
      if (!model_.AbortFlag) return false;
      pos = at;
      return true;
    };
    stopped = n > 0 && seen(1);
    std::int64_t reported = 0;
    std::size_t prefix = 0;  // blocks done from the first on
    while (!stopped && prefix < blocks && !stop) {
      {
        std::unique_lock<std::mutex> lock(mu);
        blockDone.wait_for(lock, std::chrono::milliseconds(20), [&] { return done[prefix].load() || stop.load(); });
        while (prefix < blocks && done[prefix]) ++prefix;
      }
      const auto filled = static_cast<std::int64_t>(std::min(n, prefix * kPersonBlock));
      while (!stopped && reported + kProgressStep <= filled) {
        reported += kProgressStep;
        if (progress) progress(reported, max);
        stopped = seen(reported);
      }
    }
    if (stopped) stop = true;
    workers.Join();
    workers.Rethrow();
  }
  const std::size_t kept = stopped ? std::size_t(pos - 1) : n;
  model_.aIndi.resize(kept + 1);
  // The damaged values of the persons kept, listed in the order one pass meets them.
  std::vector<std::pair<std::size_t, const Value*>> odd;
  for (const PersonFill& f : fills)
    for (const PersonFill::Odd& o : f.odd)
      if (o.row < kept) odd.emplace_back(o.row, o.value);
  std::stable_sort(odd.begin(), odd.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& o : odd) TextOf(*o.second, 1, 1);
  if (progress) progress(pos, max);
}
