// What the ".at5" tools share (see ToolsAt5.h): the rows of ValuesStr read into memory and their
// changes, each in the one transaction of the run.
#include "sources/groupedit/ToolsAt5.h"

using namespace toolsimpl;

namespace at5tools {

namespace {

// vstr holds at most this many UTF-16 characters; BindText puts the whole text of any longer one
// into vblob.
constexpr int kShortChars = 150;

}  // namespace

// Every change is counted in both runs, but afterChange is called only in a write run, with the
// running count.
void TAt5Tools::Changed() {
  ++changes_;
  if (ctx_.write && ctx_.afterChange) ctx_.afterChange(changes_);
}

std::unordered_map<std::int64_t, TRow>& TAt5Tools::Rows(int table, int field, bool shown) {
  // A field number below 100000 keeps keys distinct. For example, table 13, field 7 and shown give
  // (1300007)*2+1 = 2600015, and the same rows without shown give 2600014.
  const std::int64_t key = (std::int64_t(table) * 100000 + field) * 2 + (shown ? 1 : 0);
  auto it = rows_.find(key);
  if (it != rows_.end()) return it->second;
  auto& map = rows_[key];
  TSqliteStatement st(conn_, shown ? "SELECT rowid, rec_id, vstr, vblob FROM ValuesStr WHERE rec_table = ? AND f_id = ? "
                                     "AND rec_db_id = 0 ORDER BY rowid"
                                   : "SELECT rowid, rec_id, vstr, vblob FROM ValuesStr WHERE rec_table = ? AND f_id = ? "
                                     "ORDER BY rowid");
  st.Bind(1, std::int64_t(table));
  st.Bind(2, std::int64_t(field));
  while (st.Step()) {
    const TSqliteValue rec = st.Column(1);
    // Rows whose rec_id is not an integer cannot be keyed and are skipped.
    if (rec.GetKind() != TSqliteValue::Kind::Integer) continue;
    // Rows come in rowid order, so without shown the first row of a record stays, while with shown
    // insert_or_assign leaves the last row of rec_db_id 0.
    if (!shown && map.count(rec.AsInteger())) continue;
    TRow r;
    r.rowid = st.ColumnInteger(0);
    r.table = table;
    r.field = field;
    r.rec = rec.AsInteger();
    const TSqliteValue blob = st.Column(3);
    r.blob = !blob.IsNull();
    SetFullText(r, st.Column(2), blob);
    map.insert_or_assign(r.rec, std::move(r));
  }
  return map;
}

TRow* TAt5Tools::Find(int table, int field, std::int64_t rec, bool shown) {
  auto& map = Rows(table, field, shown);
  auto it = map.find(rec);
  return it == map.end() ? nullptr : &it->second;
}

void TAt5Tools::SetText(TRow& row, const QString& text, bool fromOld) {
  // The refusal comes before the cached row or the file is touched.
  if (fromOld && row.undecodable)
    throw EGroupEdit(platform::FormatMsg(ToolText(ctx_.lang, "At5Undecodable"), {row.text, ctx_.file}));
  row.text = text;
  row.undecodable = false;
  if (ctx_.write) {
    // The statement is prepared once per run and reused after each Reset.
    if (!update_) update_ = std::make_unique<TSqliteStatement>(conn_, "UPDATE ValuesStr SET vstr = ?, vblob = ? WHERE rowid = ?");
    BindText(*update_, 1, 2, text, row.blob);
    update_->Bind(3, row.rowid);
    update_->Step();
    update_->Reset();
  }
  Changed();
}

void TAt5Tools::BindText(TSqliteStatement& st, int vstr, int vblob, const QString& text, bool hadBlob) {
  qsizetype cut = text.size();
  if (cut > kShortChars) {
    cut = kShortChars;
    // This avoids splitting a surrogate pair: if the 150th unit is a high surrogate, vstr takes
    // 149 units.
    if (text[cut - 1].isHighSurrogate()) --cut;
  }
  st.Bind(vstr, std::string_view(text.left(cut).toUtf8().toStdString()));
  // A 200-character text gives 150 characters in vstr and all 200 in vblob, while a 100-character
  // text in a row without a vblob binds NULL there.
  if (hadBlob || cut < text.size()) {
    const QByteArray whole = text.toUtf8();
    st.BindBlob(vblob, std::string_view(whole.constData(), std::size_t(whole.size())));
  } else {
    st.BindNull(vblob);
  }
}

void TAt5Tools::Insert(int field, std::int64_t rec, const QString& text) {
  if (ctx_.write) {
    if (!insert_)
      insert_ = std::make_unique<TSqliteStatement>(
          conn_,
          "INSERT INTO ValuesStr (f_id, f_db_id, rec_id, rec_db_id, rec_table, lang_id, lconf, ltrust, vstr, vblob) "
          "VALUES (?, -1, ?, 0, 13, 2, 0, 10, ?, ?)");
    insert_->Bind(1, std::int64_t(field));
    insert_->Bind(2, rec);
    BindText(*insert_, 3, 4, text, false);
    insert_->Step();
    insert_->Reset();
  }
  Changed();
}

void TAt5Tools::Erase(const TRow& row) {
  if (ctx_.write) {
    if (!erase_) erase_ = std::make_unique<TSqliteStatement>(conn_, "DELETE FROM ValuesStr WHERE rowid = ?");
    erase_->Bind(1, row.rowid);
    erase_->Step();
    erase_->Reset();
  }
  Changed();
}

// The id is 0 and the result false when the trimmed _UID is not a whole number.
bool TAt5Tools::Id(const TINDI& p, std::int64_t& id) {
  bool ok = false;
  id = p._UID.trimmed().toLongLong(&ok);
  return ok;
}

bool TAt5Tools::Passes(const TINDI& p) const {
  // RadioGroup13 0 drops persons recorded as female, 1 drops those recorded as male, and any other
  // value lets everyone pass.
  if (o_.RadioGroup13 == 0) return p.SEX != u"F";
  if (o_.RadioGroup13 == 1) return p.SEX != u"M";
  return true;
}

}  // namespace at5tools
