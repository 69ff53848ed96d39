// The technical-field tool (gtTechField): sets a person's technical field (name prefix or suffix, phone,
// e-mail, home page, fax) to the value given, or clears it, for the persons chosen from the current one
// (PersonChoice.h on the model; on an ".at4" database through the roles persons play in events), on each
// type of file.
#include "sources/groupedit/ToolsAt4.h"
#include "sources/groupedit/ToolsAt5.h"
#include "sources/groupedit/ToolsGed.h"

using namespace toolsimpl;

// ------------------------------------------------------------ on a GEDCOM file

namespace gedtools {

void TGedTools::TechField() {
  Model& m = ctx_.model;
  const int entry = o_.ComboBox5;
  if (entry < 0 || entry > 5) throw EGroupEdit(QStringLiteral("ComboBox5: no such field"));
  // Where each chosen person's protocol line stands, for the lines that say which of several lines of
  // the field changed.
  QHash<std::int64_t, qsizetype> protocolAt;
  ChooseModelPersons(m, o_, ctx_.current, ctx_.LinkChain, true, [&](std::int64_t i) {
    const TINDI& p = m.aIndi[std::size_t(i)];
    protocolAt.insert(i, r_.protocol.size());
    if (p.TECH == u"-")
      r_.protocol << p.FIO1 + QStringLiteral(", ") + ToolText(ctx_.lang, "SignClear");
    else
      r_.protocol << p.FIO1 + QStringLiteral(" ") + SignChangeNote(ctx_.lang, o_.Edit24, GetTechField(p, entry));
  });
  const qint64 marked = r_.protocol.size() - 1;
  r_.protocol << CountLine(ctx_.lang, o_.RadioGroup14 == 8 ? "AllClearSign" : "AllChangePerson", marked);
  if (marked == 0) return;

  static const char* const kTags[] = {"NPFX", "NSFX", "PHON", "EMAIL", "WWW", "FAX"};
  const QString tag = QString::fromLatin1(kTags[entry]);
  const bool resi = entry >= 2;
  // Record heads by their text; a head that occurs twice is never edited.
  QHash<QString, std::int64_t> heads;
  for (std::size_t i = 0; i < lines_.Size(); ++i) {
    const QString t = lines_.Line(i).trimmed();
    if (!t.startsWith(QStringLiteral("0 @")) || !t.endsWith(QStringLiteral(" INDI"))) continue;
    auto it = heads.find(t);
    if (it == heads.end())
      heads.insert(t, std::int64_t(i));
    else
      it.value() = -1;
  }
  // The edits, one per record, applied from the end of the file so positions stay valid.
  struct Edit {
    std::size_t at;
    enum { Set, Erase, InsertAfter, InsertResi } kind;
    QString text;
  };
  std::vector<Edit> edits;
  // Protocol lines that follow a person's line, by the person.
  std::map<std::int64_t, QStringList> which;
  for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
    const TINDI& p = m.aIndi[i];
    if (p.TECH.isEmpty()) continue;
    const auto head = heads.find(QStringLiteral("0 ") + p.INDI + QStringLiteral(" INDI"));
    if (head == heads.end() || head.value() < 0) continue;
    // The lines the reader takes the field from: the tag at level 2 under a residence (or, for the
    // prefix and the suffix, under a name). Of several, the reader shows the last.
    std::vector<std::size_t> found;
    std::size_t name = SIZE_MAX, resiLine = SIZE_MAX, end = lines_.Size();
    QString l1;
    for (std::size_t k = std::size_t(head.value()) + 1; k < lines_.Size(); ++k) {
      const TLine t = Parse(lines_.Line(k));
      if (t.level == u"0") {
        end = k;
        break;
      }
      if (t.level == u"1") l1 = t.tag;
      if (t.level == u"2" && t.tag == tag && l1 == (resi ? u"RESI" : u"NAME")) found.push_back(k);
      if (t.level == u"1" && t.tag == u"NAME") name = k;
      if (t.level == u"1" && t.tag == u"RESI") resiLine = k;
    }
    const QString value = o_.Edit24;
    const auto tagLine = [&](const QString& level) {
      return level + QStringLiteral(" ") + tag + (value.isEmpty() ? QString() : QStringLiteral(" ") + value);
    };
    if (!found.empty()) {
      if (p.TECH == u"-") {
        // Cleared is every line of the field: an earlier one left would be shown instead.
        for (std::size_t k : found) RefuseUndecodable(k);
        for (std::size_t k : found) {
          edits.push_back({k, Edit::Erase, {}});
          if (found.size() > 1)
            which[std::int64_t(i)] << lines_.Line(k).trimmed() + QStringLiteral(": ") + ToolText(ctx_.lang, "SignClear");
        }
      } else {
        const std::size_t shown = found.back();
        RefuseUndecodable(shown);
        const QString& line = lines_.Line(shown);
        const TLine t = Parse(line);
        const qsizetype lead = line.indexOf(t.level);
        const QString now = line.left(lead) + tagLine(t.level);
        if (now != line) {
          RefuseChange(shown, now);
          edits.push_back({shown, Edit::Set, now});
          if (found.size() > 1) which[std::int64_t(i)] << line.trimmed() + QStringLiteral(" -> ") + now.trimmed();
        }
      }
    } else if (p.TECH != u"-") {
      // The new line's number as the file will have it, for the message that refuses it.
      const std::size_t at = resi && resiLine != SIZE_MAX ? resiLine + 1 : resi ? end + 1 : name + 1;
      if (resi || name != SIZE_MAX) RefuseNew(at, tagLine(QStringLiteral("2")));
      if (resi && resiLine != SIZE_MAX)
        edits.push_back({resiLine, Edit::InsertAfter, tagLine(QStringLiteral("2"))});
      else if (resi)
        edits.push_back({end, Edit::InsertResi, tagLine(QStringLiteral("2"))});
      else if (name != SIZE_MAX)
        edits.push_back({name, Edit::InsertAfter, tagLine(QStringLiteral("2"))});
    }
  }
  // One pass over the file, whatever the number of edits.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  std::vector<std::pair<std::size_t, std::vector<QString>>> splice;
  for (const Edit& e : edits) {
    std::size_t at = e.at;
    std::vector<QString> with;
    switch (e.kind) {
      case Edit::Set: with = {e.text}; break;
      case Edit::Erase: break;
      case Edit::InsertAfter: with = {lines_.Line(at), e.text}; break;
      case Edit::InsertResi:
        if (at < lines_.Size()) {
          with = {QStringLiteral("1 RESI"), e.text, lines_.Line(at)};
        } else {  // the record ends with the file
          at = lines_.Size() - 1;
          with = {lines_.Line(at), QStringLiteral("1 RESI"), e.text};
        }
        break;
    }
    if (!splice.empty() && splice.back().first == at) continue;  // one edit per line (never two)
    splice.emplace_back(at, std::move(with));
    Changed();
  }
  lines_.Splice(splice);
  // A person with several lines of the field: the lines changed follow the person's line.
  if (which.empty()) return;
  std::map<qsizetype, const QStringList*> after;
  for (const auto& [person, texts] : which)
    if (const auto at = protocolAt.find(person); at != protocolAt.end()) after[at.value()] = &texts;
  QStringList protocol;
  for (qsizetype k = 0; k < r_.protocol.size(); ++k) {
    protocol << r_.protocol[k];
    if (const auto it = after.find(k); it != after.end())
      protocol << *it->second;
  }
  r_.protocol = protocol;
}

}  // namespace gedtools

// ------------------------------------------------------------ on an ".at4" database

namespace at4tools {

void TAt4Tools::TechField() {
  static const char* const kCodes[] = {"P_13", "P_14", "P_32", "P_33"};
  if (o_.ComboBox5 < 0 || o_.ComboBox5 > 3)
    throw EGroupEdit(QStringLiteral("ComboBox5: no such field in this database"));
  const std::string code = kCodes[o_.ComboBox5];
  LoadValues({QString::fromLatin1(code)}, true);
  LoadPersons();
  if (o_.RadioGroup14 == 8) {
    // Every value of the code, in the order of the index (f_id; r_id).
    std::vector<std::pair<std::string, TValueRow*>> rows;
    for (auto& [rid, row] : values_by_[code]) rows.emplace_back(rid, &row);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      const int c = nrd::AnsiCompareText(a.first, b.first, false);
      return c != nrd::CSTR_EQUAL ? c == nrd::CSTR_LESS_THAN : a.first < b.first;
    });
    qint64 count = 0;
    for (const auto& [rid, row] : rows) {
      auto p = persons_by_.find(rid);
      const QString fio = p == persons_by_.end() ? QString() : p->second.fio;
      ++count;
      const auto cleared = [&](const QString& text) {
        r_.protocol << fio + QStringLiteral(", ") + ToolText(ctx_.lang, "SignClear") + QStringLiteral(" \"") + text +
                           QStringLiteral("\"");
      };
      cleared(row->text);
      const std::string key = rid;
      for (const QString& text : EraseValue(code, key)) cleared(text);
    }
    r_.protocol << CountLine(ctx_.lang, "AllClearSign", count);
    return;
  }
  LoadRoles();
  const qsizetype before = r_.protocol.size();
  SpreadSignAt4(code);
  r_.protocol << CountLine(ctx_.lang, "AllChangePerson", r_.protocol.size() - before - rowLines_);
}

void TAt4Tools::SignPerson(const std::string& code, const std::string& id, const TPersonRow& p) {
  TValueRow* row = Value(code, id);
  r_.protocol << p.fio + QStringLiteral(" ") +
                     SignChangeNote(ctx_.lang, o_.Edit24, row ? std::optional<QString>(row->text) : std::nullopt);
  if (row && o_.Edit24.isEmpty()) {
    for (const QString& text : EraseValue(code, id)) {
      r_.protocol << text + QStringLiteral(": ") + ToolText(ctx_.lang, "SignClear");
      ++rowLines_;
    }
  }
  else if (row && row->text != o_.Edit24) SetValue(*row, o_.Edit24);
  else if (!row && !o_.Edit24.isEmpty()) InsertValue(code, id, o_.Edit24);
}

void TAt4Tools::SpreadSignAt4(const std::string& code) {
  const int item = o_.RadioGroup14;
  const auto roleSet = [](std::initializer_list<int> r) { return std::vector<int>(r); };
  std::vector<int> own, other;
  bool otherAll = false;
  switch (item) {
    case 0: own = {}; otherAll = true; break;
    case 1:
      own = roleSet({2, 3, 5, 6});
      other = o_.CheckBox55 ? roleSet({1, 2, 3, 5, 6}) : roleSet({1});
      break;
    case 3: case 4: own = other = roleSet({1, 2, 3}); break;
    case 5: own = roleSet({1, 2, 5}); other = roleSet({1, 2, 5, 6}); break;
    default: own = other = roleSet({1, 2, 3, 5, 6}); break;
  }
  const auto in = [](const std::vector<int>& set, int r) { return std::find(set.begin(), set.end(), r) != set.end(); };
  // The persons of the kinship path, by id.
  std::unordered_set<std::string> chain;
  const Model& m = ctx_.model;
  for (const QString& part : ctx_.LinkChain.split(u';', Qt::SkipEmptyParts)) {
    bool ok = false;
    const std::int64_t i = part.trimmed().toLongLong(&ok);
    if (ok && i > 0 && i < std::int64_t(m.aIndi.size())) chain.insert(nrd::WideToAnsi(m.aIndi[std::size_t(i)]._UID.toStdU16String()));
  }
  if (ctx_.current <= 0 || ctx_.current >= std::int64_t(m.aIndi.size())) return;
  const std::string start = nrd::WideToAnsi(m.aIndi[std::size_t(ctx_.current)]._UID.toStdU16String());

  struct Item {
    std::string id;
    QString path;
  };
  struct Frame {
    std::vector<Item> next;
    std::size_t at = 0;
  };
  std::unordered_set<std::string> visited;
  std::vector<Frame> stack;
  std::int64_t steps = 0;
  const auto step = [&](const Item& x) {
    Progress(++steps, std::int64_t(persons_by_.size()));
    if (visited.empty()) visited.insert(x.id);
    auto p = persons_by_.find(x.id);
    if (p != persons_by_.end() && SexPassesAt4(p->second.sex)) SignPerson(code, x.id, p->second);
    Frame f;
    auto rows = byPerson_.find(x.id);
    if (rows != byPerson_.end()) {
      const bool xInChain = chain.count(x.id) > 0;
      for (std::uint32_t i : rows->second) {
        const TRoleRow& r1 = roleRows_[i];
        if (!in(own, r1.role) || r1.e.empty()) continue;
        auto event = byEvent_.find(r1.e);
        if (event == byEvent_.end()) continue;
        for (std::uint32_t j : event->second) {
          const TRoleRow& r2 = roleRows_[j];
          if (!otherAll && !in(other, r2.role)) continue;
          const int R1 = r1.role, R2 = r2.role < 0 ? 99 : r2.role;
          if (r2.p.empty() || R1 == R2 || visited.count(r2.p)) continue;
          if (At4Excluded(item, R1, R2, x.path, o_.CheckBox55, o_.CheckBox56, chain.count(r2.p) > 0, xInChain))
            continue;
          f.next.push_back({r2.p, x.path + QString::number(R2)});
          visited.insert(r2.p);
        }
      }
    }
    stack.push_back(std::move(f));
  };
  step({start, QString()});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.at >= f.next.size()) {
      stack.pop_back();
      continue;
    }
    const Item x = f.next[f.at++];
    step(x);  // may reallocate the stack: f is not used after this
  }
}

}  // namespace at4tools

// ------------------------------------------------------------ on an ".at5" database

namespace at5tools {

void TAt5Tools::TechField() {
  static const int kCodes[] = {69, 70, 85, 86};
  if (o_.ComboBox5 < 0 || o_.ComboBox5 > 3) throw EGroupEdit(QStringLiteral("ComboBox5: no such field in this database"));
  const int code = kCodes[o_.ComboBox5];
  Model& m = ctx_.model;
  ChooseModelPersons(m, o_, ctx_.current, ctx_.LinkChain, false, {});
  // A person's rows of the field: those of the person's own database (rec_db_id 0; a row of another
  // database is another database's record), in row order. Of several, the last is the one shown, as for
  // every value the reader takes.
  std::unordered_map<std::int64_t, std::vector<TRow>> own;
  {
    TSqliteStatement st(conn_, "SELECT rowid, rec_id, vstr, vblob FROM ValuesStr WHERE rec_table = 13 AND f_id = ? "
                               "AND rec_db_id = 0 ORDER BY rowid");
    st.Bind(1, std::int64_t(code));
    while (st.Step()) {
      const TSqliteValue rec = st.Column(1);
      if (rec.GetKind() != TSqliteValue::Kind::Integer) continue;
      TRow r;
      r.rowid = st.ColumnInteger(0);
      r.table = 13;
      r.field = code;
      r.rec = rec.AsInteger();
      const TSqliteValue blob = st.Column(3);
      r.blob = !blob.IsNull();
      SetFullText(r, st.Column(2), blob);
      own[r.rec].push_back(std::move(r));
    }
  }
  qint64 lines = 0;
  QSet<std::int64_t> done;  // a record id met twice is written once
  for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
    const TINDI& p = m.aIndi[i];
    std::int64_t id = 0;
    if (p.TECH.isEmpty() || !Id(p, id) || done.contains(id)) continue;
    done.insert(id);
    std::vector<TRow>* rows = nullptr;
    if (const auto it = own.find(id); it != own.end()) rows = &it->second;
    if (p.TECH == u"-DEL-") {
      if (!rows) continue;
      // Every row goes: one left would be shown instead.
      r_.protocol << p.FIO1 + QStringLiteral(", ") + ToolText(ctx_.lang, "SignClear");
      ++lines;
      for (const TRow& row : *rows) {
        if (rows->size() > 1) r_.protocol << row.text + QStringLiteral(": ") + ToolText(ctx_.lang, "SignClear");
        Erase(row);
      }
    } else {
      TRow* row = rows ? &rows->back() : nullptr;
      r_.protocol << p.FIO1 + QStringLiteral(" ") +
                         SignChangeNote(ctx_.lang, o_.Edit24, row ? std::optional<QString>(row->text) : std::nullopt);
      ++lines;
      if (row && row->text == o_.Edit24) continue;
      if (row) {
        if (rows->size() > 1) r_.protocol << row->text + QStringLiteral(" -> ") + o_.Edit24;
        SetText(*row, o_.Edit24, false);
      } else {
        Insert(code, id, o_.Edit24);
      }
    }
  }
  r_.protocol << CountLine(ctx_.lang, o_.RadioGroup14 == 8 ? "AllClearSign" : "AllChangePerson", lines);
}

}  // namespace at5tools
