// The transliteration tool (gtTranslit): persons' names and places transliterated by the language file's
// table, on each type of file.
#include "sources/groupedit/ToolsAt4.h"
#include "sources/groupedit/ToolsAt5.h"
#include "sources/groupedit/ToolsGed.h"

using namespace toolsimpl;

// ------------------------------------------------------------ on a GEDCOM file

namespace gedtools {

// Takes the given part of the name through GivenPart, then compares where the given names start
// with npfx as a title against where they start with no prefix; the two differ only when npfx is
// taken as a title there.
bool TGedTools::IsTitleOf(const QString& name, const QString& npfx) {
  qsizetype from = 0, to = 0;
  GivenPart(name, from, to);
  const QStringView given = QStringView(name).mid(from, to - from);
  return GivenNamesStart(given, npfx) != GivenNamesStart(given, QStringView());
}

void TGedTools::Translit() {
  // The variant is the combo box's index plus one, so the first entry gives variant 1.
  const int variant = o_.ComboBox10 + 1;
  QString l1, nameValue;
  for (std::size_t i = 0; i < lines_.Size(); ++i) {
    Progress(i);
    const QString& line = lines_.Line(i);
    const TLine t = Parse(line);
    // l1 keeps the tag of the last level 0 or 1 line, so a level 2 line knows whether it lies
    // under NAME; nameValue keeps the last level 1 NAME's value for the title test of its NPFX.
    if (t.level == u"0" || t.level == u"1") l1 = t.tag;
    if (t.level == u"1" && t.tag == u"NAME") nameValue = t.value;
    // Lines that don't parse, record lines and empty values are never changed.
    if (!t.ok || t.level == u"0" || t.value.isEmpty()) continue;
    // The married name and the patronymic lines under NAME are names the reader shows as well; a prefix
    // that is the title the NAME line's given names begin with goes with that line, for the reader to
    // tell the title from the first name after the run as before it (a prefix used as a mark stays).
    const bool under = t.level == u"2" && l1 == u"NAME";
    const bool name = t.tag == u"NAME" || t.tag == u"SURN" || t.tag == u"GIVN" ||
                      (under && (t.tag == u"_MARNM" || t.tag == u"LAST2" || t.tag == u"MIDDLE")) ||
                      (under && t.tag == u"NPFX" && IsTitleOf(nameValue, t.value));
    // Name lines change only with TransNames, PLAC lines only with TransPlaces.
    if (!(name && o_.TransNames) && !(t.tag == u"PLAC" && o_.TransPlaces)) continue;
    // WithValue rebuilds the line around the transliterated value; TransliterateKeep leaves the
    // value as it was when the table gives nothing.
    const QString now = WithValue(line, t, TransliterateKeep(ctx_.translit, t.value, variant));
    if (now != line) Replace(i, now);
  }
  r_.protocol << CountLine(ctx_.lang, "AllChangeValues", changes_);
}

}  // namespace gedtools

// ------------------------------------------------------------ on an ".at4" database

namespace at4tools {

void TAt4Tools::Translit() {
  const int variant = o_.ComboBox10 + 1;
  const auto change = Memo([this, variant](const QString& v) { return TransliterateKeep(ctx_.translit, v, variant); });
  // Person name codes; the place codes are loaded on top of them only when places are
  // transliterated.
  const QStringList codes = {QStringLiteral("P_8"), QStringLiteral("P_9"), QStringLiteral("P_10"),
                             QStringLiteral("P_11")};
  QStringList load = codes;
  if (o_.TransPlaces) load << QStringLiteral("PL_10") << QStringLiteral("PL_11");
  if (o_.TransNames) LoadForNames(load);
  else LoadValues(load);
  if (o_.TransPlaces) Places(change);
  // Without names the run ends after the places, with no count lines.
  if (!o_.TransNames) return;
  ForPersons({}, [&](const std::string& id, TPersonRow& p) { NamesOfPerson(id, p, codes, change); });
  CountLines();
}

void TAt4Tools::Places(const std::function<QString(const QString&)>& change) {
  places_.emplace(dm_->DatabaseName(), "Places", ctx_.write);
  TTable& t = *places_;
  t.T().SetIndexName("id");
  t.Open();
  nrd::TField &id = t.F("id"), &sn = t.F("shortname"), &fn = t.F("fullname");
  const bool snCodePage = CodePageColumn(sn), fnCodePage = CodePageColumn(fn);
  struct Place {
    TMark mark;
    std::string id;
    QString shortName, fullName;
  };
  // Every row is read, with its mark, before anything changes; the changes are then planned by
  // mark rather than made while the table is walked.
  std::vector<Place> places;
  for (t.T().First(); !t.T().Eof(); t.T().Next())
    places.push_back({t.Mark(), Bytes(id), WideOf(sn), WideOf(fn)});
  for (Place& p : places) {
    for (const char* code : {"PL_10", "PL_11"})
      if (TValueRow* v = Value(code, p.id)) {
        const QString now = change(v->text);
        if (now != v->text) SetValue(*v, now);
      }
    // A new name that Fits rejects for the column's size falls back to the old one, so a place
    // whose two new names both fall back counts as unchanged and is skipped.
    QString shortName = change(p.shortName), fullName = change(p.fullName);
    if (shortName != p.shortName) {
      if (Fits(sn.Size(), shortName, "Places.shortname", p.shortName))
        r_.protocol << QStringLiteral("Place ShortName: ") + p.shortName + QStringLiteral(" -> ") + shortName;
      else
        shortName = p.shortName;
    }
    if (fullName != p.fullName) {
      if (Fits(fn.Size(), fullName, "Places.fullname", p.fullName))
        r_.protocol << QStringLiteral("Place FullName: ") + p.fullName + QStringLiteral(" -> ") + fullName;
      else
        fullName = p.fullName;
    }
    if (shortName == p.shortName && fullName == p.fullName) continue;
    // The code page check is made only for places that really change.
    RefuseOutsideCodePage(snCodePage, shortName, "Places.shortname");
    RefuseOutsideCodePage(fnCodePage, fullName, "Places.fullname");
    // A dry run plans nothing; the place is still counted through Changed.
    if (ctx_.write) Plan({TOp::PlaceNames, p.mark, shortName, fullName, {}, {}, {}, false});
    Changed();
  }
}

}  // namespace at4tools

// ------------------------------------------------------------ on an ".at5" database

namespace at5tools {

void TAt5Tools::Translit() {
  const int variant = o_.ComboBox10 + 1;
  // Binding ?1 and ?2 to 1 or 0 switches each half of the WHERE on or off, so one statement serves
  // every mix of the two options; table 13 holds the person values and table 14 the place values.
  TSqliteStatement st(conn_,
                      "SELECT rowid, rec_table, f_id, rec_id, vstr, vblob FROM ValuesStr WHERE (?1 AND rec_table = 13 AND "
                      "f_id IN (64, 65, 66, 67)) OR (?2 AND rec_table = 14 AND f_id IN (93, 94)) ORDER BY rowid");
  st.Bind(1, std::int64_t(o_.TransNames ? 1 : 0));
  st.Bind(2, std::int64_t(o_.TransPlaces ? 1 : 0));
  // Every row is collected before any is changed, so nothing is written while the statement still
  // steps over the table.
  std::vector<TRow> rows;
  while (st.Step()) {
    TRow r;
    r.rowid = st.ColumnInteger(0);
    r.table = int(st.ColumnInteger(1));
    r.field = int(st.ColumnInteger(2));
    const TSqliteValue blob = st.Column(5);
    // r.blob records whether the value has a blob; SetFullText builds the row's text from vstr and
    // the blob.
    r.blob = !blob.IsNull();
    SetFullText(r, st.Column(4), blob);
    rows.push_back(std::move(r));
  }
  for (TRow& row : rows) {
    const QString now = TransliterateKeep(ctx_.translit, row.text, variant);
    if (now == row.text) continue;
    // The protocol names the kind of value by its table: 14 is a place, anything else a person.
    r_.protocol << (row.table == 14 ? QStringLiteral("Place: ") : QStringLiteral("Person: ")) + row.text +
                       QStringLiteral(" -> ") + now;
    SetText(row, now);
  }
  r_.protocol << CountLine(ctx_.lang, "AllChangeValues", changes_);
}

}  // namespace at5tools
