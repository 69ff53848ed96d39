// The surname case tool (gtSurnameCase): surnames in upper case or as capitalised words, for the current
// person, the current person and its ancestors, or everybody, on each type of file.
#include "sources/groupedit/ToolsAt4.h"
#include "sources/groupedit/ToolsAt5.h"
#include "sources/groupedit/ToolsGed.h"

using namespace toolsimpl;

// ------------------------------------------------------------ on a GEDCOM file

namespace gedtools {

namespace {

// The level-2 lines under NAME that hold a surname the reader takes: its own (SURN) and the married
// name's (_MARNM, LAST2).
bool IsSurnameTag(const QString& tag) { return tag == u"SURN" || tag == u"_MARNM" || tag == u"LAST2"; }

}  // namespace

void TGedTools::SurnameCase() {
  QSet<std::int64_t> chosen;
  if (o_.RadioGroup8 == 0) chosen.insert(ctx_.current);
  if (o_.RadioGroup8 == 1) {
    chosen.insert(ctx_.current);
    for (std::int64_t a : ctx_.ancestors) chosen.insert(a);
  }
  const bool all = o_.RadioGroup8 != 0 && o_.RadioGroup8 != 1;
  QSet<std::int64_t> persons;
  std::int64_t lastPerson = -1;
  QString l1;
  PersonLines([&](std::size_t i, std::int64_t person, const TLine& t) {
    if (person != lastPerson) {
      lastPerson = person;
      l1.clear();
    }
    if (!all && !chosen.contains(person)) return;
    if (!SexPasses(ctx_.model.aIndi[std::size_t(person)].SEX, o_.RadioGroup13)) return;
    if (t.level == u"1") l1 = t.tag;
    if (l1 != u"NAME") return;
    const QString& line = lines_.Line(i);
    QString now = line;
    if (t.level == u"1") {
      // Only the surname: the given names and a suffix before or after the slashes stay as they are.
      qsizetype a = 0, e = 0;
      if (!SlashPart(t.value, a, e)) return;
      now = WithValue(line, t, t.value.left(a) + ConvertCase(t.value.mid(a, e - a), o_.ComboBox11) + t.value.mid(e));
    } else if (t.level == u"2" && IsSurnameTag(t.tag)) {
      now = WithValue(line, t, ConvertCase(t.value, o_.ComboBox11));
    }
    if (now == line) return;
    persons.insert(person);
    Replace(i, now);
  });
  r_.protocol << CountLine(ctx_.lang, "AllChangePerson", persons.size());
  r_.protocol << CountLine(ctx_.lang, "AllChangeValues", changes_);
}

}  // namespace gedtools

// ------------------------------------------------------------ on an ".at4" database

namespace at4tools {

void TAt4Tools::SurnameCase() {
  const QStringList codes = {QStringLiteral("P_8"), QStringLiteral("P_9")};
  LoadForNames(codes);
  QSet<std::int64_t> chosen;
  const bool all = o_.RadioGroup8 != 0 && o_.RadioGroup8 != 1;
  chosen.insert(ctx_.current);
  if (o_.RadioGroup8 == 1)
    for (std::int64_t a : ctx_.ancestors) chosen.insert(a);
  const auto change = Memo([this](const QString& v) { return ConvertCase(v, o_.ComboBox11); });
  ForPersons(
      [&](std::size_t i) {
        return (all || chosen.contains(std::int64_t(i))) && SexPassesAt4(ctx_.model.aIndi[i].SEX);
      },
      [&](const std::string& id, TPersonRow& p) { NamesOfPerson(id, p, codes, change); });
  CountLines();
}

}  // namespace at4tools

// ------------------------------------------------------------ on an ".at5" database

namespace at5tools {

void TAt5Tools::SurnameCase() {
  QSet<std::int64_t> chosen;
  const bool all = o_.RadioGroup8 != 0 && o_.RadioGroup8 != 1;
  chosen.insert(ctx_.current);
  if (o_.RadioGroup8 == 1)
    for (std::int64_t a : ctx_.ancestors) chosen.insert(a);
  Model& m = ctx_.model;
  for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
    const TINDI& p = m.aIndi[i];
    std::int64_t id = 0;
    if (!Passes(p) || (!all && !chosen.contains(std::int64_t(i))) || !Id(p, id)) continue;
    for (int code : {64, 65}) {
      TRow* row = Find(13, code, id, true);
      if (!row) continue;
      const QString now = ConvertCase(row->text, o_.ComboBox11);
      if (now == row->text) continue;
      r_.protocol << p.FIO1 + QStringLiteral(": ") + row->text + QStringLiteral(" -> ") + now;
      SetText(*row, now);
    }
  }
  r_.protocol << CountLine(ctx_.lang, "AllChangeValues", changes_);
}

}  // namespace at5tools
