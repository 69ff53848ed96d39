// The name replacement tool (gtNames): the old values of a first name, patronymic or surname (the page of
// PageControl4) replaced by the new one, whole words or anywhere, matching case or not, on each type of
// file.
#include "sources/groupedit/ToolsAt4.h"
#include "sources/groupedit/ToolsAt5.h"
#include "sources/groupedit/ToolsGed.h"

using namespace toolsimpl;

// ------------------------------------------------------------ on a GEDCOM file

namespace gedtools {

namespace {

// Which of a person's lines hold the surname the reader shows and which the birth surname, by the rules
// the reader's name pass applies to the person.
struct TSurnameLines {
  // The shown surname is the married name's (its lines _MARNM or LAST2); the NAME line's surname is then
  // not shown.
  bool married = false;
  // The SURN line is the birth surname (a woman's, or beside a married name); else it is the shown one.
  bool birthSurn = false;
  // The SURN value: in the NAME line's surname "(" + it + ")" is the birth surname, which the reader
  // takes out of the shown one.
  QString surn;
};

TSurnameLines SurnameLinesOf(const TINDI& p, bool genoPro) {
  TSurnameLines s;
  s.married = !p.SURN2.isEmpty() || (genoPro && p.SEX == u"F");
  s.birthSurn = s.married || p.SEX == u"F";
  s.surn = s.birthSurn ? p.SURN0.str() : p.SURN.str();
  return s;
}

// The old value to replace in a level-2 line under NAME for the surnames asked: the shown surname's
// (main) or the birth surname's (birth), by what the line holds; empty for other lines.
QString SurnameLineOld(const QString& tag, const TSurnameLines& roles, const QString& main, const QString& birth) {
  if (tag == u"_MARNM" || tag == u"LAST2") return main;
  if (tag == u"SURN") return roles.birthSurn ? birth : main;
  return QString();
}

// The surname between a NAME line's slashes after the replacement: "(SURN)" in it goes with the SURN
// line, the rest is the shown surname, or, beside a married name (which is shown instead), either.
template <typename Rep>
QString SurnameInName(const QString& text, const TSurnameLines& roles, Rep rep, const QString& main,
                      const QString& birth) {
  const QString own = roles.birthSurn ? birth : main;
  const auto rest = [&](const QString& s) { return roles.married ? rep(rep(s, main), birth) : rep(s, main); };
  if (roles.surn.isEmpty()) return rest(text);
  const QString mark = QStringLiteral("(") + roles.surn + QStringLiteral(")");
  QString out;
  qsizetype from = 0;
  for (qsizetype at; (at = text.indexOf(mark, from)) >= 0; from = at + mark.size())
    out += rest(text.mid(from, at - from)) + QStringLiteral("(") + rep(roles.surn, own) + QStringLiteral(")");
  return out + rest(text.mid(from));
}

}  // namespace

void TGedTools::GivenWords(const QString& g, qsizetype from, qsizetype to, const TINDI& p, qsizetype& firstFrom,
                           qsizetype& firstTo, qsizetype& patrFrom, qsizetype& patrTo) {
  while (from < to && g[from].unicode() <= u' ') ++from;
  while (to > from && g[to - 1].unicode() <= u' ') --to;
  const QStringView given = QStringView(g).mid(from, to - from);
  const qsizetype start = from + GivenNamesStart(given, p.NPFX.str());
  const QString first = p.FIRS1;
  const auto wordEnd = [&](qsizetype k) {
    while (k < to && g[k].unicode() > u' ') ++k;
    return k;
  };
  firstFrom = start;
  firstTo = first.isEmpty() ? start : wordEnd(start);
  if (!first.isEmpty()) {
    for (qsizetype k = start; k < to;) {
      const qsizetype after = k + first.size();
      if (after <= to && QStringView(g).mid(k, first.size()) == first && (after == to || g[after].unicode() <= u' ')) {
        firstFrom = k;
        firstTo = after;
        break;
      }
      k = wordEnd(k);
      while (k < to && g[k].unicode() <= u' ') ++k;
    }
  }
  patrFrom = firstTo;
  while (patrFrom < to && g[patrFrom].unicode() <= u' ') ++patrFrom;
  patrTo = to;
}

QString TGedTools::Matching(const QString& value, const QStringList& olds) const {
  const Qt::CaseSensitivity cs = o_.N5 ? Qt::CaseSensitive : Qt::CaseInsensitive;
  const QString v = value.trimmed();
  for (const QString& o : olds)
    if (o_.N4 ? QString::compare(v, o, cs) == 0 : v.contains(o, cs)) return o;
  return QString();
}

void TGedTools::Names() {
  QString oldText, newValue;
  NameReplacement(o_, oldText, newValue);
  const QStringList olds = OldValues(oldText);
  const bool surname = o_.PageControl4 == 2;
  const bool genoPro = ctx_.model.GedHead.SOUR == u"GenoPro";
  const auto rep = [&](const QString& s, const QString& old) {
    return old.isEmpty() ? s : ReplaceWords(s, old, newValue, o_.N4, o_.N5);
  };
  QSet<std::int64_t> persons;
  std::int64_t lastPerson = -1;
  // Per person: the old value that matched its first name or patronymic (given), or its shown surname
  // (main) and its birth surname (birth), each only when that name is asked for.
  QString given, main, birth;
  TSurnameLines roles;
  QString l1;
  PersonLines([&](std::size_t i, std::int64_t person, const TLine& t) {
    const TINDI& p = ctx_.model.aIndi[std::size_t(person)];
    if (person != lastPerson) {
      lastPerson = person;
      l1.clear();
      given.clear();
      main.clear();
      birth.clear();
      if (!SexPasses(p.SEX, o_.RadioGroup13)) return;
      if (!surname) {
        given = Matching(o_.PageControl4 == 0 ? p.FIRS1.str() : p.PATR1.str(), olds);
      } else {
        roles = SurnameLinesOf(p, genoPro);
        if (o_.LastNameChange != 1) main = Matching(p.SURN1, olds);
        if (o_.LastNameChange != 0) birth = Matching(p.SURN0, olds);
      }
    }
    if (given.isEmpty() && main.isEmpty() && birth.isEmpty()) return;
    if (t.level == u"1") l1 = t.tag;
    if (l1 != u"NAME") return;
    const QString& line = lines_.Line(i);
    QString now = line;
    if (t.level == u"1") {
      // Given names stand outside the slashes (before the surname or after it), the surname between them.
      const QString& v = t.value;
      qsizetype a = 0, e = 0;
      QString nv;
      if (surname) {
        if (!SlashPart(v, a, e)) return;
        nv = v.left(a) + SurnameInName(v.mid(a, e - a), roles, rep, main, birth) + v.mid(e);
      } else {
        GivenPart(v, a, e);
        nv = InGiven(v, a, e, p, rep, given);
      }
      now = WithValue(line, t, nv);
    } else if (t.level == u"2") {
      if (surname) {
        const QString old = SurnameLineOld(t.tag, roles, main, birth);
        if (!old.isEmpty()) now = WithValue(line, t, rep(t.value, old));
      } else if (t.tag == u"GIVN") {
        now = WithValue(line, t, InGiven(t.value, 0, t.value.size(), p, rep, given));
      } else if (t.tag == u"MIDDLE" && o_.PageControl4 == 1) {
        now = WithValue(line, t, rep(t.value, given));
      }
    }
    if (now != line) {
      persons.insert(person);
      Replace(i, now);
    }
  });
  r_.protocol << CountLine(ctx_.lang, "AllChangePerson", persons.size());
  r_.protocol << CountLine(ctx_.lang, "AllChangeValues", changes_);
}

}  // namespace gedtools

// ------------------------------------------------------------ on an ".at4" database

namespace at4tools {

void TAt4Tools::Names() {
  QString oldText, newValue;
  NameReplacement(o_, oldText, newValue);
  const QStringList olds = OldValues(oldText);
  QStringList codes;
  if (o_.PageControl4 == 0) codes = {QStringLiteral("P_10")};
  else if (o_.PageControl4 == 1) codes = {QStringLiteral("P_11")};
  else if (o_.LastNameChange == 0) codes = {QStringLiteral("P_8")};
  else if (o_.LastNameChange == 1) codes = {QStringLiteral("P_9")};
  else codes = {QStringLiteral("P_8"), QStringLiteral("P_9")};
  LoadForNames(codes);
  const Qt::CaseSensitivity cs = o_.N5 ? Qt::CaseSensitive : Qt::CaseInsensitive;
  const auto change = Memo([&](const QString& v) {
    QString out = v;
    for (const QString& o : olds) {
      const bool match = o_.N4 ? QString::compare(o, out, cs) == 0 : out.contains(o, cs);
      if (match) out = ReplaceWords(out, o, newValue, o_.N4, o_.N5);
    }
    return out;
  });
  ForPersons([this](std::size_t i) { return SexPassesAt4(ctx_.model.aIndi[i].SEX); },
             [&](const std::string& id, TPersonRow& p) { NamesOfPerson(id, p, codes, change); });
  CountLines();
}

}  // namespace at4tools

// ------------------------------------------------------------ on an ".at5" database

namespace at5tools {

void TAt5Tools::Names() {
  QString oldText, newValue;
  NameReplacement(o_, oldText, newValue);
  const QStringList olds = OldValues(oldText);
  std::vector<int> codes;
  if (o_.PageControl4 == 0) codes = {66};
  else if (o_.PageControl4 == 1) codes = {67};
  else if (o_.LastNameChange == 0) codes = {64};
  else if (o_.LastNameChange == 1) codes = {65};
  else codes = {64, 65};
  const Qt::CaseSensitivity cs = o_.N5 ? Qt::CaseSensitive : Qt::CaseInsensitive;
  Model& m = ctx_.model;
  qint64 persons = 0;
  for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
    const TINDI& p = m.aIndi[i];
    std::int64_t id = 0;
    if (!Passes(p) || !Id(p, id)) continue;
    bool changed = false;
    for (const QString& o : olds) {
      for (int code : codes) {
        const QString value = code == 66 ? p.FIRS1 : code == 67 ? p.PATR1 : code == 64 ? p.SURN1 : p.SURN0;
        const bool match = o_.N4 ? QString::compare(o, value, cs) == 0 : value.contains(o, cs);
        if (!match) continue;
        // The row the reader shows: the value matched is its text.
        TRow* row = Find(13, code, id, true);
        if (!row) continue;
        const QString now = ReplaceWords(row->text, o, newValue, o_.N4, o_.N5);
        if (now == row->text) continue;
        r_.protocol << p.FIO1 + QStringLiteral(": ") + row->text + QStringLiteral(" -> ") + now;
        SetText(*row, now);
        changed = true;
      }
    }
    if (changed) ++persons;
  }
  r_.protocol << CountLine(ctx_.lang, "AllChangePerson", persons);
  r_.protocol << CountLine(ctx_.lang, "AllChangeValues", changes_);
}

}  // namespace at5tools
