// What the ".at4" tools share (see ToolsAt4.h): the rows read into memory, the value
// changes planned and applied in the order of the file, the full names rebuilt, the persons walked.
#include "sources/groupedit/ToolsAt4.h"

using namespace toolsimpl;

namespace at4tools {

namespace {

// The full-name layouts read so far, by database file (its path and its identity on disk): a layout is
// read once per file, and a file opened later gets its own.
struct LayoutCache {
  // Taken around every lookup and every store in byFile, and released while a layout is being
  // read.
  std::mutex lock;
  std::map<QString, std::vector<TFullName>> byFile;
};

// A single cache for the whole process. The function-local static is built on the first call, and
// C++ makes that first initialisation thread-safe.
LayoutCache& Layouts() {
  static LayoutCache cache;
  return cache;
}

// The key is the canonical path, or the absolute path when the file does not exist
// (canonicalFilePath is then empty). When stat succeeds, "|device:inode" is appended. A new file
// at the same path gets a new inode, so its layout is read again.
QString FileKey(const QString& path) {
  const QFileInfo fi(path);
  QString key = fi.canonicalFilePath();
  if (key.isEmpty()) key = fi.absoluteFilePath();
  struct stat st {};
  if (::stat(QFile::encodeName(key).constData(), &st) == 0)
    key += QStringLiteral("|%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino));
  return key;
}

}  // namespace

// Each open table is closed and reset even if its Close throws, because nothing may leave a
// noexcept function. The data module is closed only after its tables.
void TAt4Tools::Close() noexcept {
  for (auto* t : {&values_, &persons_, &events_, &roles_, &places_})
    if (t->has_value()) {
      try {
        (*t)->T().Close();
      } catch (...) {
      }
      t->reset();
    }
  if (dm_) dm_->CloseAll();
  dm_.reset();
}

void TAt4Tools::Changed() { ++changes_; }

// Only positions divisible by 100 are reported (0, 100, 200, …). The last position reaches the
// callback only when it is itself such a multiple.
void TAt4Tools::Progress(std::int64_t pos, std::int64_t max) {
  if (ctx_.progress && pos % 100 == 0) ctx_.progress(pos, max);
}

// Needs dm_ open. The lock is dropped while LoadFullNameLayout runs, so two tools on the same file
// may both read the layout. The later store then replaces the earlier one.
void TAt4Tools::Layout() {
  const QString key = FileKey(ctx_.file);
  {
    std::lock_guard<std::mutex> g(Layouts().lock);
    auto it = Layouts().byFile.find(key);
    if (it != Layouts().byFile.end()) {
      layout_ = it->second;
      return;
    }
  }
  layout_ = LoadFullNameLayout(*dm_);
  std::lock_guard<std::mutex> g(Layouts().lock);
  Layouts().byFile[key] = layout_;
}

// Each code first gets an empty map in values_by_. The find on f_id below keeps only rows of these
// codes. Needs values_ to hold a table.
void TAt4Tools::LoadValues(const QStringList& codes, bool allIds) {
  for (const QString& c : codes) values_by_[c.toStdString()];
  TTable& t = *values_;
  t.Open();
  nrd::TField &id = t.F("id"), &fid = t.F("f_id"), &rid = t.F("r_id"), &vstr = t.F("vstr"), &vblob = t.F("vblob");
  // A column that reports no size is taken as kLongText wide.
  vstrSize_ = vstr.Size() > 0 ? vstr.Size() : kLongText;
  vstrCodePage_ = CodePageColumn(vstr);
  for (t.T().First(); !t.T().Eof(); t.T().Next()) {
    // With allIds, the id of every row of any code is collected. Only then does ids_ let
    // InsertValue avoid clashes with rows already in the file.
    if (allIds && !id.IsNull()) ids_.insert(id.AsString());
    if (fid.IsNull()) continue;
    auto code = values_by_.find(fid.AsString());
    if (code == values_by_.end()) continue;
    TValueRow v;
    v.mark = t.Mark();
    v.id = Bytes(id);
    v.text = WideOf(vstr);
    v.blob = !vblob.IsNull();
    // vblob is read only when vstr is at least kLongText long. It replaces the text only if it is
    // not shorter, so a blob shorter than vstr is ignored. FromUtf16Le stops at the first zero
    // character.
    if (v.blob && v.text.size() >= kLongText) {
      const std::string bytes = vblob.AsBytes();
      const QString whole = FromUtf16Le(bytes);
      if (whole.size() >= v.text.size()) v.text = whole;
    }
    // The first row of a code and record is the one the reader shows; the later ones go with it when
    // the value is cleared.
    const auto [it, added] = code->second.try_emplace(Bytes(rid), v);
    if (!added) later_[code->first][it->first].push_back(std::move(v));
  }
}

// The pointer stays valid until that code and record entry is erased or replaced (EraseValue,
// InsertValue).
TValueRow* TAt4Tools::Value(const std::string& code, const std::string& rid) {
  auto c = values_by_.find(code);
  if (c == values_by_.end()) return nullptr;
  auto it = c->second.find(rid);
  return it == c->second.end() ? nullptr : &it->second;
}

// A repeated id keeps its first row. fioSize_ may be 0, which Fits treats as no limit.
void TAt4Tools::LoadPersons() {
  TTable& t = *persons_;
  t.Open();
  nrd::TField &id = t.F("id"), &fio = t.F("fullname"), &sex = t.F("sex");
  fioSize_ = fio.Size();
  fioCodePage_ = CodePageColumn(fio);
  for (t.T().First(); !t.T().Eof(); t.T().Next()) {
    const auto [it, added] = persons_by_.try_emplace(Bytes(id));
    if (!added) continue;
    it->second.mark = t.Mark();
    it->second.fio = WideOf(fio);
    it->second.sex = Wide(Bytes(sex));
  }
}

// The table is read-only and is closed right after reading. Later steps use only roleRows_ and its
// two indexes.
void TAt4Tools::LoadRoles() {
  roles_.emplace(dm_->DatabaseName(), "EventDetails", false);
  TTable& t = *roles_;
  t.Open();
  nrd::TField &p = t.F("p_id"), &e = t.F("e_id"), &er = t.F("er_id");
  for (t.T().First(); !t.T().Eof(); t.T().Next()) {
    TRoleRow r;
    r.p = Bytes(p);
    r.e = Bytes(e);
    r.er = Bytes(er);
    bool ok = false;
    // A non-numeric or empty er_id gives role -1.
    const int n = QString::fromLatin1(r.er).trimmed().toInt(&ok);
    r.role = ok ? n : -1;
    roleRows_.push_back(std::move(r));
  }
  t.T().Close();
  roles_.reset();
  for (std::uint32_t i = 0; i < roleRows_.size(); ++i) {
    byPerson_[roleRows_[i].p].push_back(i);
    // Rows without an event id are indexed by person only.
    if (!roleRows_[i].e.empty()) byEvent_[roleRows_[i].e].push_back(i);
  }
  // Stable, so rows of one person with equal er_id keep storage order.
  for (auto& [p, rows] : byPerson_)
    std::stable_sort(rows.begin(), rows.end(), [this](std::uint32_t a, std::uint32_t b) {
      return nrd::AnsiCompareText(roleRows_[a].er, roleRows_[b].er, false) == nrd::CSTR_LESS_THAN;
    });
}

void TAt4Tools::LoadEvents() {
  // Writable only in a write run, because Apply edits mainpers in place.
  events_.emplace(dm_->DatabaseName(), "Events", ctx_.write);
  TTable& t = *events_;
  t.Open();
  nrd::TField &id = t.F("id"), &mp = t.F("mainpers");
  mainpersSize_ = mp.Size();
  mainpersCodePage_ = CodePageColumn(mp);
  for (t.T().First(); !t.T().Eof(); t.T().Next()) {
    const auto [it, added] = events_by_.try_emplace(Bytes(id));
    if (!added) continue;
    it->second.mark = t.Mark();
    it->second.mainpers = WideOf(mp);
  }
}

// Only the part that goes to vstr is checked, since vblob holds UTF-16. The check comes before
// planning, so a refused text changes nothing. Two SetValue calls on one row plan two ops at the
// same mark; Apply's stable sort keeps their order, so the later text wins.
void TAt4Tools::SetValue(TValueRow& row, const QString& text) {
  RefuseOutsideCodePage(vstrCodePage_, Cut(text, vstrSize_), "Values.vstr");
  // The op carries the blob flag from before this change. A row that had a blob gets it rewritten
  // even for a short new text.
  if (ctx_.write && !PlannedInsert(row, text)) Plan({TOp::ValueText, row.mark, text, QString(), {}, {}, {}, row.blob});
  row.text = text;
  row.blob = row.blob || text.size() >= kLongText;
  Changed();
}

// Example: a 150-character text puts its first 120 characters (119 if the 120th is a high
// surrogate) into vstr and all 150 into vblob.
void TAt4Tools::WriteText(TTable& t, const QString& text, bool hadBlob) {
  const QString shortText = Cut(text, vstrSize_);
  if (shortText.isEmpty()) t.F("vstr").Clear();
  else t.F("vstr").SetAsWideString(shortText.toStdU16String());
  if (text.size() >= kLongText || hadBlob) t.F("vblob").SetAsBytes(Utf16Le(text));
}

// The new id is checked against ids_ and then added to it, so two inserts in one run never share
// an id. Any existing entry for the code and record is replaced.
void TAt4Tools::InsertValue(const std::string& code, const std::string& rid, const QString& text) {
  RefuseOutsideCodePage(vstrCodePage_, Cut(text, vstrSize_), "Values.vstr");
  const QString id = NewRecordId(QDateTime::currentDateTime(), random_,
                                 [this](const QString& s) { return ids_.count(s.toStdString()) > 0; });
  ids_.insert(id.toStdString());
  TValueRow row;
  row.id = id.toStdString();
  row.text = text;
  row.blob = text.size() >= kLongText;
  // The index the op gets from the Plan call below. A dry run has no op, so it stays -1.
  row.planned = ctx_.write ? std::int64_t(ops_.size()) : -1;
  if (ctx_.write) Plan({TOp::ValueInsert, TMark{}, text, QString(), row.id, code, rid, false});
  values_by_[code][rid] = std::move(row);
  Changed();
}

// Returns empty when there is no value. Otherwise one change is counted for the first row and one
// for each later row.
QStringList TAt4Tools::EraseValue(const std::string& code, const std::string& rid) {
  TValueRow* row = Value(code, rid);
  if (row == nullptr) return {};
  if (ctx_.write) {
    // Turned to None rather than removed, so the planned indexes held by other rows stay correct.
    if (row->planned >= 0) ops_[std::size_t(row->planned)].kind = TOp::None;  // never written
    else Plan({TOp::ValueErase, row->mark, {}, {}, {}, {}, {}, false});
  }
  values_by_[code].erase(rid);
  Changed();
  QStringList texts;
  const auto c = later_.find(code);
  if (c == later_.end()) return texts;
  const auto r = c->second.find(rid);
  if (r == c->second.end()) return texts;
  for (const TValueRow& v : r->second) {
    if (ctx_.write) Plan({TOp::ValueErase, v.mark, {}, {}, {}, {}, {}, false});
    texts << v.text;
    Changed();
  }
  c->second.erase(r);
  return texts;
}

void TAt4Tools::Plan(TOp op) { ops_.push_back(std::move(op)); }

bool TAt4Tools::PlannedInsert(TValueRow& row, const QString& text) {
  if (row.planned < 0) return false;
  ops_[std::size_t(row.planned)].text = text;
  return true;
}

// Ops are ranked, then sorted by mark within ranks 0 to 3, so each table is written page by page.
// ValueText and ValueErase share a rank and interleave by mark. Inserts (rank 4) keep plan order.
// Example: plan [Insert, Text@p3, PersonName@p1, Erase@p2] runs as Erase@p2, Text@p3,
// PersonName@p1, Insert.
void TAt4Tools::Apply() {
  std::vector<std::size_t> order(ops_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto rank = [](TOp::Kind k) {
    switch (k) {
      case TOp::ValueText: case TOp::ValueErase: return 0;
      case TOp::PersonName: return 1;
      case TOp::EventText: return 2;
      case TOp::PlaceNames: return 3;
      default: return 4;
    }
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const TOp &x = ops_[a], &y = ops_[b];
    const int rx = rank(x.kind), ry = rank(y.kind);
    if (rx != ry) return rx < ry;
    return rx < 4 && x.mark < y.mark;
  });
  int applied = 0;
  for (std::size_t i : order) {
    const TOp& op = ops_[i];
    // Cancelled inserts are skipped and do not count toward applied.
    if (op.kind == TOp::None) continue;
    switch (op.kind) {
      case TOp::ValueText: {
        TTable& t = *values_;
        t.Go(op.mark);
        t.T().Edit();
        WriteText(t, op.text, op.blob);
        t.T().Post();
        break;
      }
      case TOp::ValueErase:
        values_->Go(op.mark);
        values_->T().Delete();
        break;
      case TOp::ValueInsert: {
        TTable& t = *values_;
        // The row gets its record id from the engine on Post; no mark is needed.
        t.T().Insert();
        t.F("id").SetAsString(op.id);
        t.F("f_id").SetAsString(op.code);
        t.F("r_id").SetAsString(op.rid);
        WriteText(t, op.text, false);
        t.T().Post();
        break;
      }
      case TOp::PersonName:
        persons_->Go(op.mark);
        persons_->T().Edit();
        persons_->F("fullname").SetAsWideString(op.text.toStdU16String());
        persons_->T().Post();
        break;
      case TOp::EventText:
        events_->Go(op.mark);
        events_->T().Edit();
        events_->F("mainpers").SetAsWideString(op.text.toStdU16String());
        events_->T().Post();
        break;
      case TOp::PlaceNames:
        places_->Go(op.mark);
        places_->T().Edit();
        places_->F("shortname").SetAsWideString(op.text.toStdU16String());
        places_->F("fullname").SetAsWideString(op.text2.toStdU16String());
        places_->T().Post();
        break;
      default: break;
    }
    ++applied;
    // afterChange receives the running count of applied ops: 1, 2, 3, ….
    if (ctx_.afterChange) ctx_.afterChange(applied);
  }
}

// A column that keeps wide text passes anything. An empty result means every character fits the
// code page.
void TAt4Tools::RefuseOutsideCodePage(bool codePage, const QString& text, const char* column) const {
  if (!codePage) return;
  const std::string unit = nrd::FirstUnitOutsideAnsi(text.toStdU16String());
  if (unit.empty()) return;
  throw EGroupEdit(platform::FormatMsg(ToolText(ctx_.lang, "At4NoCodePage"),
                                       {QLatin1String(column), ctx_.file, QString::fromStdString(unit), text}));
}

// A size of 0 or less means no known limit. Sizes are counted in UTF-16 units, as QString counts.
// The protocol line reads "who: message: text", with %s in the message replaced by the column
// name.
bool TAt4Tools::Fits(qsizetype size, const QString& text, const char* column, const QString& who) {
  if (size <= 0 || text.size() <= size) return true;
  r_.protocol << who + QStringLiteral(": ") +
                     QString(ToolText(ctx_.lang, "TextTooLong")).replace(QStringLiteral("%s"), QLatin1String(column)) +
                     QStringLiteral(": ") + text;
  return false;
}

// The code page is checked before the rename is planned. With no old name there is nothing to find
// in event texts.
int TAt4Tools::RenamePersonAt4(const std::string& id, TPersonRow& p, const QString& full, int count) {
  const QString old = p.fio;
  RefuseOutsideCodePage(fioCodePage_, full, "Persons.fullname");
  if (ctx_.write) Plan({TOp::PersonName, p.mark, full, {}, {}, {}, {}, false});
  p.fio = full;
  Changed();
  if (old.isEmpty()) return count;
  auto rows = byPerson_.find(id);
  if (rows == byPerson_.end()) return count;
  for (std::uint32_t i : rows->second) {
    const TRoleRow& r = roleRows_[i];
    // A role that is not a number is passed on as 99.
    if (!At4RoleCarriesName(r.role < 0 ? 99 : r.role)) continue;
    auto ev = events_by_.find(r.e);
    if (ev == events_by_.end() || ev->second.mainpers.isEmpty()) continue;
    // The old name where it stands as a whole name: not inside a longer name ("Ян" in "Марьяна").
    const QString text = ReplaceWords(ev->second.mainpers, old, full, true, false);
    // The event's text is updated in memory. A second role row of the same person on that event
    // finds the old name already replaced and is usually skipped here.
    if (text == ev->second.mainpers) continue;
    if (!Fits(mainpersSize_, text, "Events.mainpers", full)) continue;
    RefuseOutsideCodePage(mainpersCodePage_, text, "Events.mainpers");
    r_.protocol << ev->second.mainpers + QStringLiteral(" -> ") + text;
    if (ctx_.write) Plan({TOp::EventText, ev->second.mark, text, {}, {}, {}, {}, false});
    ev->second.mainpers = text;
    Changed();
    ++count;
  }
  return count;
}

bool TAt4Tools::SexPassesAt4(const QString& sex) const { return SexPasses(sex, o_.RadioGroup13); }

// The cache is held by shared_ptr, so every copy of the returned function shares it for as long as
// any copy lives.
std::function<QString(const QString&)> TAt4Tools::Memo(std::function<QString(const QString&)> change) {
  auto cache = std::make_shared<QHash<QString, QString>>();
  return [change = std::move(change), cache](const QString& v) {
    auto it = cache->constFind(v);
    if (it != cache->constEnd()) return *it;
    const QString r = change(v);
    cache->insert(v, r);
    return r;
  };
}

// change runs up to three times per value here. Passing a Memo keeps repeated texts cheap.
void TAt4Tools::NamesOfPerson(const std::string& id, TPersonRow& p, const QStringList& codes,
                              const std::function<QString(const QString&)>& change) {
  const auto value = [&](const QString& code) {
    const TValueRow* v = Value(code.toStdString(), id);
    return v ? v->text : QString();
  };
  // Only a person whose values the tool changes is renamed: a stored full name that merely differs
  // from what the layout builds (written by another layout, or by hand) is the user's and stays.
  bool valueChanges = false;
  for (const QString& code : codes) {
    const TValueRow* v = Value(code.toStdString(), id);
    if (v != nullptr && change(v->text) != v->text) valueChanges = true;
  }
  if (!valueChanges) return;
  const QString full = At4FullName(layout_, value, [&](const QString& c) { return codes.contains(c); }, change);
  bool nameLine = false;
  // A layout whose parts the person lacks (or a layout without parts) builds an empty name: the
  // person keeps the stored one, never an empty one.
  if (!full.isEmpty() && full != p.fio && Fits(fioSize_, full, "Persons.fullname", p.fio)) {
    // k_ counts renamed persons, e_ the event texts they changed, and l_ the changed values.
    ++k_;
    r_.protocol << p.fio + QStringLiteral(" -> ") + full;
    nameLine = true;
    e_ = RenamePersonAt4(id, p, full, e_);
  }
  for (const QString& code : codes) {
    TValueRow* v = Value(code.toStdString(), id);
    if (v == nullptr) continue;
    const QString now = change(v->text);
    if (now == v->text) continue;
    ++l_;
    // A renamed person's value changes are covered by the rename's line, so they get no line of
    // their own.
    if (!nameLine) r_.protocol << p.fio + QStringLiteral(": ") + v->text + QStringLiteral(" -> ") + now;
    SetValue(*v, now);
  }
}

void TAt4Tools::CountLines() {
  r_.protocol << CountLine(ctx_.lang, "AllChangePerson", k_);
  r_.protocol << CountLine(ctx_.lang, "AllChangeValues", l_);
  // The events line is written only when some event text changed.
  if (e_ > 0) r_.protocol << CountLine(ctx_.lang, "AllChangeEvents", e_);
}

// Needs Layout() first. The layout's own field codes are loaded too, so the full name can be built
// from parts the tool does not change.
void TAt4Tools::LoadForNames(const QStringList& codes) {
  QStringList all = codes;
  for (const TFullName& e : layout_)
    if (!all.contains(e.fieldID)) all << e.fieldID;
  LoadValues(all);
  LoadPersons();
  LoadRoles();
  LoadEvents();
}

}  // namespace at4tools
