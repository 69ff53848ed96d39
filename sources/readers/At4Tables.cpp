// The ".at4" reader's table reads (see At4Reader.h): Values, Dates and Places into the store, and the
// person and role rows, from the tables' stored records on threads of their own (ReadStored), or through
// the data sets of the module's database one after another (LoadStore) when a column has a type the stored
// read does not take.
#include "sources/readers/At4IndexCheck.h"
#include "sources/readers/At4ReaderParts.h"

using namespace at4parts;

namespace {
// A short text this long may have been cut; the whole text is then in vblob.
constexpr qsizetype kShortTextLimit = 120;
// The most parts Values is read in at once.
constexpr std::size_t kMostValueParts = 4;
// The fewest rows worth a thread of their own: a thread's start and end cost about what reading a
// thousand rows does, so a small tree is read on the caller's thread (or few), a large one on many.
constexpr std::size_t kRowsPerThread = 1024;
using at4memory::RowsReady;
}  // namespace

namespace {
// Ids one after another in one buffer (an id costs its bytes and one number, no string each).
class IdList {
 public:
  void Reserve(std::size_t ids, std::size_t bytes) {
    ReserveLarge(end_, ids);
    bytes_.reserve(bytes);
    AdviseLargePages(bytes_.data(), bytes_.capacity());
  }
  void Add(std::string_view id) {
    bytesReady_.Before(bytes_, bytes_.size() + id.size());
    endReady_.Before(end_, end_.size() + 1);
    bytes_.append(id);
    end_.push_back(std::uint32_t(bytes_.size()));
    if (bytes_.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many ids in one list");
  }
  std::size_t Size() const { return end_.size(); }
  bool Empty() const { return end_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t from = i == 0 ? 0 : end_[i - 1];
    return std::string_view(bytes_.data() + from, end_[i] - from);
  }
  std::string_view Back() const { return (*this)[end_.size() - 1]; }
  void Clear() {
    std::string().swap(bytes_);
    std::vector<std::uint32_t>().swap(end_);
  }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> end_;
  // The room reserved is a bound: it is made present as the ids come.
  at4memory::AheadReady bytesReady_, endReady_;
};
}  // namespace

// What the reader takes from the rows of Values, row by row, whichever way the table is read.
struct TAt4Reader::ValueScan {
  std::vector<Value> values;  // this part's values
  // Texts that many persons share (names), one node each: a model of a hundred thousand persons then
  // holds and frees a fraction of the texts it would. Found by their stored bytes where the column is
  // a wide text read where it lies (no text made for a name met before), else by their text.
  struct BytesHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, TText, BytesHash, std::equal_to<>> namesByBytes;
  QHash<QString, TText> namesByText;
  template <class Column>
  TText Name(const Column& vstr) {
    if constexpr (std::is_same_v<Column, TBoundColumn>) {
      if (vstr.Column().Wide()) {
        const std::string_view bytes = vstr.WideBytes();
        if (bytes.empty()) return TText();
        if (const auto it = namesByBytes.find(bytes); it != namesByBytes.end()) return it->second;
        TText t(vstr.AsQString());
        namesByBytes.emplace(std::string(bytes), t);
        return t;
      }
    }
    QString text = vstr.AsQString();
    if (text.isEmpty()) return TText();
    if (const auto it = namesByText.constFind(text); it != namesByText.cend()) return *it;
    return *namesByText.insert(text, TText(text));
  }

  // The values are numbered by record after the scan: rows of one record that lie together make a
  // run, and the runs' ids are then found in one tight loop that asks for the table's memory some
  // ids ahead, instead of one wait for memory per id between the engine's reads.
  IdList runIds;
  std::vector<std::uint8_t> runShard;  // the shard of each run's record (Store::ShardOf)
  struct Pending {
    std::uint32_t run;
    int code;
  };
  std::vector<Pending> pending;
  // The values' links, resolved once the dates and places are known, in one tight loop as the runs' ids.
  struct ValueLink {
    std::uint32_t value;
    bool date;
  };
  std::vector<ValueLink> links;
  at4memory::AheadReady linksReady;  // a link per date, place or residence: a part of the rows
  IdList linkIds;

  void Reserve(std::size_t count) {
    ReserveReady(values, count);
    ReserveReady(pending, count);
    // A row makes at most one run and one link: room for that many, which only takes the addresses (the
    // memory comes as it is written). Room for a guess (a run per record, a link per third of the values)
    // was too little for the links of a tree whose events have both a date and a place, and each list then
    // grew by a copy of itself into fresh memory.
    runIds.Reserve(count, count * 10);
    ReserveReady(runShard, count);
    ReserveLarge(links, count);
    linkIds.Reserve(count, count * 10);
  }
  // One row; the number of the value it made when the value's whole text may be wanted (a residence or
  // note whose short text may be cut), else -1.
  std::size_t shards = 1;  // of the store the part is numbered in
  template <class Column>
  std::int64_t Row(const Column& fid, const Column& rid, const Column& vstr, const Column& vlink) {
    if (fid.IsNull()) return -1;
    const int code = CodeOf(fid.AsString());
    if (code < 0) return -1;
    const std::string id = rid.AsString();
    if (id.empty()) return -1;  // no lookup finds a value of no record
    if (runIds.Empty() || id != runIds.Back()) {
      runIds.Add(id);
      runShard.push_back(std::uint8_t(Store::ShardOf(id, shards)));
    }
    pending.push_back({std::uint32_t(runIds.Size() - 1), code});
    Value& v = values.emplace_back();
    if (code == cEventPlace || code == cEventDate || code == cResidence) {
      if (std::string link = vlink.AsString(); !link.empty()) {
        linksReady.Before(links, links.size() + 1);
        links.push_back({std::uint32_t(values.size() - 1), code == cEventDate});
        linkIds.Add(link);
      }
    }
    if (code == cEventPlace || code == cEventDate) return -1;
    if (code == cSurname || code == cBirthSurname || code == cFirstName || code == cPatronymic) {
      v.text = Name(vstr);
      return -1;
    }
    v.text = TText(vstr.AsQString());
    if ((code == cResidence || code == cEventNote) && v.text.size() >= kShortTextLimit)
      return std::int64_t(values.size() - 1);
    return -1;
  }
  // The whole text of a value whose short text may be cut, from its BLOB vblob (not NULL; empty when it
  // holds nothing, which leaves the short text).
  static void Whole(Value& v, const std::string& bytes) {
    // A text of UTF-16 units has an even number of bytes: an odd one is a damaged value, reported when
    // the value is used.
    if (bytes.size() % 2 != 0) {
      v.oddBlob = true;
    } else if (QString whole = dbvalues::Utf16LeBytes(bytes); !whole.isEmpty()) {
      // An empty BLOB leaves the short text rather than losing it.
      v.shortText = std::move(v.text);
      v.text = TText(std::move(whole));
      v.whole = true;
    }
  }
  // After the last row of the part: the records of its runs that belong to shard `shard` of the store
  // `into` (whose records are numbered in the order first seen), and their values. A record's first value
  // of a code wins: a shard numbers the parts in order. Reads only this part's runs and writes only the
  // shard: the shards may be numbered at once. runRecord: room the caller keeps from part to part (fresh
  // memory for each part would cost its faults).
  void Number(Store& into, std::size_t part, std::size_t parts, std::size_t shard, std::vector<std::uint32_t>& runRecord) const {
    TAt4IdIndex& records = into.records[shard];
    std::vector<Record>& recordValues = into.recordValues[shard];
    if (part == 0) {
      // A person or event has a few values: half the values of all parts is room for the records.
      const std::size_t room = pending.size() * parts / 2 / into.records.size() + 16;
      records.Reserve(room);
      ReserveLarge(recordValues, room);
    }
    constexpr std::size_t kAhead = 8;
    ReserveReady(runRecord, runIds.Size());
    runRecord.assign(runIds.Size(), TAt4IdIndex::kNone);
    at4memory::AheadReady recordsReady;
    for (std::size_t r = 0; r < runIds.Size(); ++r) {
      if (r + kAhead < runIds.Size() && runShard[r + kAhead] == shard) records.Prefetch(runIds[r + kAhead]);
      if (runShard[r] != shard) continue;
      const auto [number, added] = records.Add(runIds[r]);
      if (added) {
        Record rec;
        std::fill(std::begin(rec.value), std::end(rec.value), -1);
        recordsReady.Before(recordValues, recordValues.size() + 1);
        recordValues.push_back(rec);
      }
      runRecord[r] = number;
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const std::uint32_t record = runRecord[pending[i].run];
      if (record == TAt4IdIndex::kNone) continue;
      std::int32_t& slot = recordValues[record].value[pending[i].code];
      if (slot < 0) slot = Store::Number(part, i);
    }
  }
  // Whether the part's values can be numbered as part `part`; throws when not. Before Number.
  void CheckSize(std::size_t part) const {
    if (values.size() > std::size_t(Store::kPartValues) || part >= Store::kMostParts)
      throw std::length_error("too many values for one part of a scan");
  }
  // The part's values handed over to the store as its part `part` (the store's list of parts made whole
  // first: it never moves).
  void Hand(Store& into, std::size_t part) {
    into.values[part] = std::move(values);
    values.clear();
  }
  // Once every shard has numbered the part: what only the numbering read.
  void Numbered() {
    runIds.Clear();
    std::vector<std::uint8_t>().swap(runShard);
    std::vector<Pending>().swap(pending);
  }
  // Once the dates and places are known.
  // ids: the store that holds the ids of the dates and places (read only here); into: this part's values,
  // where they are now (here, or in the store once numbered).
  void Link(const Store& ids) { Link(ids, values); }
  void Link(const Store& ids, std::vector<Value>& into) {
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (i + kAhead < links.size()) (links[i + kAhead].date ? ids.dateIds : ids.placeIds).Prefetch(linkIds[i + kAhead]);
      into[links[i].value].target = (links[i].date ? ids.dateIds : ids.placeIds).Find(linkIds[i]);
    }
    links.clear();
    linkIds.Clear();
  }
};

namespace {
// A row of Dates and of Places; a row whose id came before is passed over, as a lookup by id finds the first.
template <class Row, class Column>
void FillDate(Row& r, const Column& sn, const Column& d, const Column& m, const Column& y, const Column& type,
              const Column& julian, const Column& bc) {
  r.shortText = sn.AsQString();
  r.d = d.AsInteger(), r.m = m.AsInteger(), r.y = y.AsInteger(), r.type = type.AsInteger();
  r.julian = julian.AsBoolean();
  r.bc = bc.AsBoolean();
  r.exact = dbvalues::At4DateIsExact(r.shortText, r.d, r.m, r.y, r.type, r.bc);
}
template <class Store, class Column>
void DateRow(Store& store, const Column& id, const Column& sn, const Column& d, const Column& m, const Column& y,
             const Column& type, const Column& julian, const Column& bc) {
  if (!store.dateIds.Add(id.AsString()).second) return;
  FillDate(store.dates.emplace_back(), sn, d, m, y, type, julian, bc);
}
template <class Store, class Column>
void PlaceRow(Store& store, const Column& id, const Column& sn, const Column& fn) {
  if (!store.placeIds.Add(id.AsString()).second) return;
  auto& r = store.places.emplace_back();
  r.shortName = sn.AsQString();
  r.fullName = fn.AsQString();
  r.full = TText(r.fullName);
}
}  // namespace

void TAt4Reader::LoadStore() {
  auto store = std::make_unique<Store>();
  std::optional<ValueScan> vs;
  {
    Scan s(dm_, path_, "Values");
    const TRecordColumn fid = s.C(path_, "f_id"), rid = s.C(path_, "r_id"), vstr = s.C(path_, "vstr"),
                        vlink = s.C(path_, "vlink"), vblob = s.C(path_, "vblob");
    vs.emplace();
    vs->Reserve(std::size_t(std::max<std::int64_t>(0, s.T().RecordCount())));
    std::unique_ptr<nrd::TIndexKeysOfRecords> keys = check_ ? check_->KeysFor("Values", s.T()) : nullptr;
    for (s.T().First(); !s.T().Eof(); s.T().Next()) {
      IndexCheck::Add(keys.get(), s.T());
      if (const std::int64_t v = vs->Row(fid, rid, vstr, vlink); v >= 0 && !vblob.IsNull())
        ValueScan::Whole(vs->values[std::size_t(v)], vblob.Field().AsBytes());
    }
    if (check_) check_->Done("Values", std::move(keys));
  }
  {
    Scan s(dm_, path_, "Dates");
    const TRecordColumn id = s.C(path_, "id"), sn = s.C(path_, "shortname"), d = s.C(path_, "d"),
                        m = s.C(path_, "m"), y = s.C(path_, "y"), type = s.C(path_, "type"),
                        julian = s.C(path_, "isjulian"), bc = s.C(path_, "isdateBC");
    const auto count = std::size_t(std::max<std::int64_t>(0, s.T().RecordCount()));
    store->dateIds.Reserve(count);
    store->dates.reserve(count);
    std::unique_ptr<nrd::TIndexKeysOfRecords> keys = check_ ? check_->KeysFor("Dates", s.T()) : nullptr;
    for (s.T().First(); !s.T().Eof(); s.T().Next()) {
      IndexCheck::Add(keys.get(), s.T());
      DateRow(*store, id, sn, d, m, y, type, julian, bc);
    }
    if (check_) check_->Done("Dates", std::move(keys));
    store->MakeDates(today_);
  }
  {
    Scan s(dm_, path_, "Places");
    const TRecordColumn id = s.C(path_, "id"), sn = s.C(path_, "shortname"), fn = s.C(path_, "fullname");
    const auto count = std::size_t(std::max<std::int64_t>(0, s.T().RecordCount()));
    store->placeIds.Reserve(count);
    store->places.reserve(count);
    std::unique_ptr<nrd::TIndexKeysOfRecords> keys = check_ ? check_->KeysFor("Places", s.T()) : nullptr;
    for (s.T().First(); !s.T().Eof(); s.T().Next()) {
      IndexCheck::Add(keys.get(), s.T());
      PlaceRow(*store, id, sn, fn);
    }
    if (check_) check_->Done("Places", std::move(keys));
  }
  vs->Link(*store);
  store->Shards(1);
  store->values.resize(1);
  vs->CheckSize(0);
  std::vector<std::uint32_t> runRecord;
  vs->Number(*store, 0, 1, 0, runRecord);
  vs->Hand(*store, 0);
  store_ = std::move(store);
}

namespace {

// One table's stored scan and the record it is on, to which its columns are bound.
struct StoredTable {
  std::shared_ptr<nrd::TStoredTableScan> scan;  // shared by the two halves of a table read one after the other
  const std::uint8_t* at = nullptr;
  nrd::TNRDPageItemID id;
  TBoundColumn Column(const char* name) const { return TBoundColumn(scan->FieldDefs(), scan->FieldNo(name), &at); }
};

// PopulatePages for the room a vector has beyond its elements, on a thread of its own until this ends (or
// here, when no thread is to be had).
class MemoryTaker {
 public:
  MemoryTaker() = default;
  ~MemoryTaker() = default;  // the thread is joined
  MemoryTaker(const MemoryTaker&) = delete;
  MemoryTaker& operator=(const MemoryTaker&) = delete;
  template <class T>
  void Take(std::vector<T>& v) {
    Wait();
    T* const free = v.data() + v.size();
    const std::size_t bytes = (v.capacity() - v.size()) * sizeof(T);
    if (bytes < kBytesPerThread) {
      PopulatePages(free, bytes);  // a few pages: not worth a thread
      return;
    }
    if (!thread_.Start([free, bytes] { PopulatePages(free, bytes); })) PopulatePages(free, bytes);
  }
  void Wait() { thread_.JoinAndRethrow(); }

 private:
  static constexpr std::size_t kBytesPerThread = std::size_t(1) << 20;
  platform::TWorkerThreads thread_{"at4.memory"};
};

}  // namespace

bool TAt4Reader::ReadStored(std::vector<PersonRow>& persons, TAt4RoleRows& roles, bool& made,
                            std::optional<std::vector<Marriage>>& built, Work& familyWork) {
  const std::string file = dm_.dbAT4.DatabaseFileName(), password = dm_.dbAT4.Password();
  // Values, the largest table by far, is read in several parts at once, as many as its rows are worth.
  const auto open = [&](const char* name) { return std::make_shared<nrd::TStoredTableScan>(file, password, name); };
  std::shared_ptr<nrd::TStoredTableScan> firstValues = open("Values");
  const auto valueRows = std::size_t(std::max<std::int64_t>(0, firstValues->RecordBound()));
  const std::size_t valueParts = std::max<std::size_t>(
      1, std::min(std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, kMostValueParts), valueRows / kRowsPerThread));
  std::vector<StoredTable> values(valueParts);
  StoredTable dates, dates2, places, people, people2, events, events2;
  values[0].scan = std::move(firstValues);
  for (std::size_t k = 1; k < valueParts; ++k) values[k].scan = open("Values");
  for (auto [t, name] : {std::pair{&dates, "Dates"}, {&places, "Places"}, {&people, "Persons"}, {&events, "EventDetails"}})
    t->scan = open(name);
  // Rows that are worth a thread of their own (a bound of a table's rows, or of a half of them).
  const auto many = [](const StoredTable& t, std::size_t parts) {
    return std::size_t(std::max<std::int64_t>(0, t.scan->RecordBound())) / parts >= kRowsPerThread;
  };
  // The second half of a table is read on a thread of its own, with a scan of its own, when it has many
  // rows; else after the first half, by the same scan.
  const bool datesApart = many(dates, 2), peopleApart = many(people, 2), eventsApart = many(events, 2);
  dates2.scan = datesApart ? open("Dates") : dates.scan;
  people2.scan = peopleApart ? open("Persons") : people.scan;
  events2.scan = eventsApart ? open("EventDetails") : events.scan;
  struct ValueColumns {
    TBoundColumn fid, rid, vstr, vlink;
  };
  std::vector<ValueColumns> valueColumns;
  for (const StoredTable& t : values)
    valueColumns.push_back({t.Column("f_id"), t.Column("r_id"), t.Column("vstr"), t.Column("vlink")});
  const TBoundColumn &fid = valueColumns[0].fid, &rid = valueColumns[0].rid, &vstr = valueColumns[0].vstr,
                     &vlink = valueColumns[0].vlink;
  const std::int32_t vblob = values[0].scan->FieldNo("vblob");
  const TBoundColumn dateId = dates.Column("id"), dateText = dates.Column("shortname"), d = dates.Column("d"),
                     m = dates.Column("m"), y = dates.Column("y"), type = dates.Column("type"),
                     julian = dates.Column("isjulian"), bc = dates.Column("isdateBC");
  const TBoundColumn dateId2 = dates2.Column("id"), dateText2 = dates2.Column("shortname"), d2 = dates2.Column("d"),
                     m2 = dates2.Column("m"), y2 = dates2.Column("y"), type2 = dates2.Column("type"),
                     julian2 = dates2.Column("isjulian"), bc2 = dates2.Column("isdateBC");
  const TBoundColumn placeId = places.Column("id"), placeShort = places.Column("shortname"),
                     placeFull = places.Column("fullname");
  const PersonColumns<TBoundColumn> person{people.Column("id"), people.Column("fullname"), people.Column("sex"),
                                           people.Column("birth_id"), people.Column("death_id")};
  const PersonColumns<TBoundColumn> person2{people2.Column("id"), people2.Column("fullname"), people2.Column("sex"),
                                            people2.Column("birth_id"), people2.Column("death_id")};
  const TBoundColumn p = events.Column("p_id"), e = events.Column("e_id"), er = events.Column("er_id"),
                     ord = events.Column("e_ord");
  const TBoundColumn p2 = events2.Column("p_id"), e2 = events2.Column("e_id"), er2 = events2.Column("er_id"),
                     ord2 = events2.Column("e_ord");
  const auto all = [](std::initializer_list<const TBoundColumn*> columns, bool (TStoredColumn::*is)() const) {
    return std::all_of(columns.begin(), columns.end(), [is](const TBoundColumn* c) { return (c->Column().*is)(); });
  };
  if (!all({&fid, &rid, &vstr, &vlink, &dateId, &dateText, &placeId, &placeShort, &placeFull, &person.id, &person.fio,
            &person.sex, &person.birth, &person.death, &p, &e, &er},
           &TStoredColumn::Text) ||
      !all({&d, &m, &y, &type, &ord}, &TStoredColumn::Integer) || !all({&julian, &bc}, &TStoredColumn::Logical) ||
      vblob < 0)
    return false;
  const bool personsScanned = PersonsScannable(person.id.Column().Narrow());

  auto store = std::make_unique<Store>();
  store->values.resize(valueParts);
  store->Shards(valueParts);
  std::deque<ValueScan> scans(valueParts);
  for (ValueScan& vs : scans) vs.shards = valueParts;
  std::atomic<bool> stop{false};
  const std::function<bool()> stopped = [&stop] { return stop.load(); };
  // A table's scan (part `part` of `parts`) with its records' keys for the index check (null without one),
  // kept as sums: a damaged table is then named by the check's own read of it.
  const auto scanPart = [this, &stopped](StoredTable& t, const char* table, std::size_t part, std::size_t parts,
                                         const std::function<void(std::size_t)>& reserve, const std::function<void()>& row) {
    std::unique_ptr<nrd::TIndexKeysOfRecords> keys = check_ ? check_->StoredKeysFor(table, *t.scan) : nullptr;
    if (keys) keys->KeepSumsOnly();
    reserve(std::size_t(t.scan->RecordBound()) / parts + 1);
    t.scan->ForEach(
        [&](const nrd::TNRDPageItemID& id, const std::uint8_t* record) {
          if (keys) keys->AddStored(id, record);
          t.at = record;
          t.id = id;
          row();
        },
        stopped, part, parts);
    return keys;
  };
  // A whole table's scan, its keys given to the check.
  const auto scan = [this, &stopped, &scanPart](StoredTable& t, const char* table,
                                                const std::function<void(std::size_t)>& reserve,
                                                const std::function<void()>& row) {
    std::unique_ptr<nrd::TIndexKeysOfRecords> keys = scanPart(t, table, 0, 1, reserve, row);
    if (!stopped() && check_) check_->Done(table, std::move(keys));
  };
  std::vector<std::unique_ptr<nrd::TIndexKeysOfRecords>> valueKeys(valueParts);
  // The ids of the dates and places are known (their rows read): the values' links can be resolved.
  std::mutex idsMutex;
  std::condition_variable idsKnown;
  bool idsRead = false;
  const auto awaitIds = [&] {
    std::unique_lock<std::mutex> lock(idsMutex);
    while (!idsRead && !stopped()) idsKnown.wait_for(lock, std::chrono::milliseconds(5));
    return idsRead;
  };
  // The persons are known (in the query's order) and made, not yet filled: the families can be made.
  std::mutex personsMutex;
  std::condition_variable personsKnown;
  bool personsMade = false;
  // The records are numbered by the parts' threads at once, each thread its own shard of them, and each
  // shard the parts in their order (a record's first value of a code wins) as soon as they are read.
  std::mutex numberMutex;
  std::condition_variable partRead;
  std::vector<char> read(valueParts, 0);
  std::size_t shardsDone = 0;
  {
    Workers workers(stop);
    // Part k of the values: read, numbered into its shard of the records, linked to the dates and places.
    const auto valueWork = [&](std::size_t k) {
      ValueScan& vs = scans[k];
      StoredTable& t = values[k];
      const ValueColumns& c = valueColumns[k];
      RowsReady ready(at4memory::kBytesPerValue);
      valueKeys[k] = scanPart(t, "Values", k, valueParts, [&](std::size_t n) { vs.Reserve(n), ready.Expect(n); }, [&] {
        ready.Row();
        if (const std::int64_t v = vs.Row(c.fid, c.rid, c.vstr, c.vlink); v >= 0)
          ValueScan::Whole(vs.values[std::size_t(v)], t.scan->BlobBytes(t.at, vblob));
      });
      vs.CheckSize(k);
      {
        const std::lock_guard<std::mutex> lock(numberMutex);
        read[k] = 1;
      }
      partRead.notify_all();
      // This thread's shard of the records, while the other parts and the dates may still be read.
      std::vector<std::uint32_t> runRecord;
      for (std::size_t j = 0; j < valueParts; ++j) {
        {
          std::unique_lock<std::mutex> lock(numberMutex);
          while (!read[j] && !stopped()) partRead.wait_for(lock, std::chrono::milliseconds(5));
          if (!read[j]) return;
        }
        scans[j].Number(*store, j, valueParts, k, runRecord);
      }
      bool last = false;
      {
        const std::lock_guard<std::mutex> lock(numberMutex);
        last = ++shardsDone == valueParts;
      }
      if (last) {
        // Every shard has numbered every part: what the numbering read goes, and every part has made its
        // keys: the check takes the table's now, while the other tables are still being read.
        for (ValueScan& other : scans) other.Numbered();
        if (valueKeys[0]) {
          for (std::size_t j = 1; j < valueParts; ++j) valueKeys[0]->Append(std::move(*valueKeys[j]));
          check_->Done("Values", std::move(valueKeys[0]));
        }
      }
      if (!awaitIds()) return;
      vs.Link(*store);
      vs.Hand(*store, k);
    };
    // A single part of few rows is read here, after the dates and places it links to; several parts wait
    // for one another, each on a thread of its own.
    const bool valuesHere = valueParts == 1 && valueRows < kRowsPerThread;
    if (!valuesHere)
      for (std::size_t k = 0; k < valueParts; ++k) workers.Run([&valueWork, k] { valueWork(k); });
    workers.Run([&] {
      scan(places, "Places", [&](std::size_t n) { store->placeIds.Reserve(n), ReserveLarge(store->places, n); }, [&] { PlaceRow(*store, placeId, placeShort, placeFull); });
      // The dates are parsed by helpers as their rows come: the rows never move (room for all is made
      // first), and a helper takes the next run of rows once they are read. This thread joins them after
      // the scan.
      constexpr std::size_t kDateRun = 2048, kDateHelpers = 3;
      std::atomic<std::size_t> readRows{0}, nextRun{0};
      std::atomic<bool> allRead{false};
      const auto parse = [&] {
        Store::DateParse p;
        for (;;) {
          const std::size_t from = nextRun++ * kDateRun;
          std::size_t ready = 0;
          for (;;) {
            const bool all = allRead.load();
            ready = readRows.load();
            if (ready >= from + kDateRun || all || stopped()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          if (stopped() || from >= ready) return;
          store->ParseDates(from, std::min(ready, from + kDateRun), today_, p);
        }
      };
      platform::TWorkerThreads helpers("at4.dateparse", [&stop] { stop = true; });
      std::vector<std::exception_ptr> helperErrors(kDateHelpers);
      struct Joined {
        platform::TWorkerThreads& threads;
        std::atomic<bool>& all;
        ~Joined() {
          all = true;
          threads.Join();
        }
      } joined{helpers, allRead};
      // The second half of the table is read on a thread of its own (when it has many rows); its rows join
      // the first half's after them (a row whose id came before is passed over, as a lookup by id finds
      // the first).
      struct LaterDate {
        std::string id;
        Store::DateRow row;
      };
      std::vector<LaterDate> later;
      std::unique_ptr<nrd::TIndexKeysOfRecords> laterKeys;
      Work laterWork;
      laterWork.Start([&] {
        RowsReady ready(at4memory::kBytesPerDateRow);
        laterKeys = scanPart(dates2, "Dates", 1, 2, [&](std::size_t n) { ReserveLarge(later, n), ready.Expect(n); }, [&] {
          ready.Row();
          LaterDate& l = later.emplace_back();
          l.id = dateId2.AsString();
          FillDate(l.row, dateText2, d2, m2, y2, type2, julian2, bc2);
        });
      }, !datesApart);
      const Store::DateRow* rows = nullptr;
      RowsReady ready(at4memory::kBytesPerDateRow);
      std::unique_ptr<nrd::TIndexKeysOfRecords> dateKeys = scanPart(dates, "Dates", 0, 2, [&](std::size_t half) {
        ready.Expect(half);
        const auto n = std::size_t(dates.scan->RecordBound()) + 1;
        store->dateIds.Reserve(n), ReserveLarge(store->dates, n);
        rows = store->dates.data();
        // A helper for each full run of rows (up to kDateHelpers): fewer rows are parsed here.
        for (std::size_t k = 0; k < std::min(kDateHelpers, n / kDateRun); ++k) {
          if (!helpers.Start([&, k] {
                try {
                  parse();
                } catch (...) {
                  helperErrors[k] = std::current_exception();
                  stop = true;
                }
              }))
            break;  // no thread to be had: the dates are parsed here after the scan
        }
      }, [&] {
        ready.Row();
        DateRow(*store, dateId, dateText, d, m, y, type, julian, bc);
        if (store->dates.data() != rows) throw std::logic_error("the dates moved while they were parsed");
        readRows.store(store->dates.size());
      });
      laterWork.Join();
      if (!stopped()) {
        for (LaterDate& l : later) {
          if (!store->dateIds.Add(l.id).second) continue;
          store->dates.push_back(std::move(l.row));
          if (store->dates.data() != rows) throw std::logic_error("the dates moved while they were parsed");
          readRows.store(store->dates.size());
        }
        std::vector<LaterDate>().swap(later);  // while the values are still read, not after the parsing
        if (dateKeys && laterKeys) {
          dateKeys->Append(std::move(*laterKeys));
          check_->Done("Dates", std::move(dateKeys));
        }
      }
      if (!stopped()) {
        const std::lock_guard<std::mutex> lock(idsMutex);
        idsRead = true;
      }
      idsKnown.notify_all();
      allRead = true;
      parse();
      helpers.Join();
      for (const std::exception_ptr& e : helperErrors)
        if (e) std::rethrow_exception(e);
      helpers.Rethrow();
    }, !many(dates, 1) && !many(places, 1));
    if (valuesHere) workers.Run([&valueWork] { valueWork(0); }, true);
    if (personsScanned)
      workers.Run([&] {
        std::vector<PersonRow> stored, later;
        // The second half of the table is read on a thread of its own (when it has many rows); its rows
        // follow the first half's.
        std::unique_ptr<nrd::TIndexKeysOfRecords> laterKeys;
        Work laterWork;
        laterWork.Start([&] {
          RowsReady ready(at4memory::kBytesPerPersonRow);
          laterKeys = scanPart(people2, "Persons", 1, 2, [&](std::size_t n) { ReserveReady(later, n), ready.Expect(n); },
                               [&] { ready.Row(), person2.Read(later.emplace_back()); });
        }, !peopleApart);
        // Room for the persons' list at once, its memory taken from the system on a thread of its own while
        // the table is read: the list is then made without waiting for it.
        MemoryTaker room;
        RowsReady ready(at4memory::kBytesPerPersonRow);
        std::unique_ptr<nrd::TIndexKeysOfRecords> keys = scanPart(people, "Persons", 0, 2, [&](std::size_t half) {
          ready.Expect(half);
          const auto n = std::size_t(people.scan->RecordBound()) + 1;
          ReserveReady(stored, n);
          ReserveLarge(model_.aIndi, n + 1);
          room.Take(model_.aIndi);
        }, [&] { ready.Row(), person.Read(stored.emplace_back()); });
        laterWork.Join();
        if (stopped()) return;
        stored.insert(stored.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
        std::vector<PersonRow>().swap(later);
        if (keys && laterKeys) {
          keys->Append(std::move(*laterKeys));
          check_->Done("Persons", std::move(keys));
        }
        room.Wait();
        InQueryOrder(stored, persons);
        // The persons made here, beside the other scans (a large tree's list takes a while).
        ResizeLarge(model_.aIndi, persons.size() + 1);
        {
          const std::lock_guard<std::mutex> lock(personsMutex);
          personsMade = true;
        }
        personsKnown.notify_all();
      }, !many(people, 1));
    // The role table in two parts, the second on a thread of its own (when it has many rows); its rows
    // then join the first's.
    TAt4RoleRows roles2;
    std::unique_ptr<nrd::TIndexKeysOfRecords> roleKeys2;
    std::mutex rolesMutex;
    std::condition_variable secondRead;
    bool second = false;
    workers.Run([&] {
      MemoryTaker room;
      roleKeys2 = scanPart(events2, "EventDetails", 1, 2, [&](std::size_t n) { ReserveLarge(roles2.roles, n), room.Take(roles2.roles); },
                           [&] { roles2.Add(p2, e2, er2, ord2); });
      {
        const std::lock_guard<std::mutex> lock(rolesMutex);
        second = true;
      }
      secondRead.notify_all();
    }, !eventsApart);
    MemoryTaker room;
    std::unique_ptr<nrd::TIndexKeysOfRecords> roleKeys =
        scanPart(events, "EventDetails", 0, 2, [&](std::size_t n) { ReserveLarge(roles.roles, 2 * n), room.Take(roles.roles); },
                 [&] { roles.Add(p, e, er, ord); });
    {
      std::unique_lock<std::mutex> lock(rolesMutex);
      while (!second && !stopped()) secondRead.wait_for(lock, std::chrono::milliseconds(5));
    }
    if (!stopped()) {
      roles.Append(std::move(roles2));
      if (roleKeys) {
        roleKeys->Append(std::move(*roleKeys2));
        check_->Done("EventDetails", std::move(roleKeys));
      }
    }
    made = !stopped() && roles.Make(kCombinationsPerRole * roles.roles.size() + kCombinationAllowance);
    // The families, on a thread of their own while the values are read and the persons filled (here, when
    // the role rows are few): they need only the persons' ids and the role rows, and touch no person's
    // field but FAMS and FAMC.
    if (made && personsScanned) {
      bool known = false;
      {
        std::unique_lock<std::mutex> lock(personsMutex);
        while (!personsMade && !stopped()) personsKnown.wait_for(lock, std::chrono::milliseconds(5));
        known = personsMade;
      }
      if (known)
        familyWork.Start([this, &persons, &roles, &built] {
          TAt4FamilyBuilder families(model_, persons.size(), [&persons](std::size_t i, std::string& bytes) {
            return TAt4FamilyBuilder::AnsiIdBytes(persons[i - 1].id, bytes);
          });
          built = Families(families, roles, roles.Size());
        }, roles.Size() < kRowsPerThread);
    }
    workers.Join();
    workers.Rethrow();
  }
  store_ = std::move(store);
  if (!personsScanned) PersonsByQuery(persons);
  return true;
}
