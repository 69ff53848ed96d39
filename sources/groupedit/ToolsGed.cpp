// The group edit tools on a GEDCOM file. The file's lines are edited in memory; a write run that changed
// a line replaces the file as a whole (GedLines.h). Persons are matched to their records by the record's
// identifier (the model's INDI), never by counting records, so a record the reader did not take as a
// person cannot shift an edit onto another person.
// The surname tools work on every line the reader takes a surname from: the text between the NAME
// line's slashes (nothing else of that line), SURN, and the married name's _MARNM and LAST2 under NAME.
// Which of them hold the surname a person is shown with and which the birth surname follows the rules
// by which the reader took that person's names, so that a change asked of one never reaches the other.
// The first-name and patronymic tools work on the given names (a NAME line's text before the slashes, or
// after them when the surname comes first; GIVN) and each changes only its own part of them, as a
// database keeps the two apart; MIDDLE holds a patronymic alone. The first name is the word the reader
// took it from on every such line: never a title before it (the one NPFX gives, or, beside a GIVN line,
// any other) nor a nickname in quotes, which both stay as they are.
// The technical field is the line the reader takes it from: its tag at level 2 under a residence (the
// prefix and the suffix under a name). Of several such lines the reader shows the last: a set changes
// that one, a clear erases them all, and the protocol names each line so changed.
#include "sources/groupedit/GedLines.h"
#include "sources/groupedit/PersonChoice.h"
#include "sources/groupedit/ToolsImpl.h"

#include "app/core/GedcomReader.h"
#include "app/core/UnitFunc.h"
#include "platform/FileLocks.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

using namespace toolsimpl;

namespace {

// One GEDCOM line cut into its parts: blanks before the level, level, tag, and where the value begins
// (the line's end when there is none).
struct TLine {
  QString level, tag;
  qsizetype valueAt = 0;
  QString value;  // up to the line's end, blanks kept
  bool ok = false;
};

TLine Parse(const QString& line) {
  TLine t;
  qsizetype i = 0;
  const qsizetype n = line.size();
  while (i < n && line[i].unicode() <= u' ') ++i;
  const qsizetype l0 = i;
  while (i < n && line[i] != u' ') ++i;
  t.level = line.mid(l0, i - l0);
  if (i < n) ++i;
  const qsizetype t0 = i;
  while (i < n && line[i] != u' ') ++i;
  t.tag = line.mid(t0, i - t0);
  if (i < n) ++i;
  t.valueAt = i;
  t.value = line.mid(i);
  t.ok = !t.level.isEmpty() && t.level[0].isDigit();
  return t;
}

// The line with its value replaced.
QString WithValue(const QString& line, const TLine& t, const QString& value) {
  QString head = line.left(t.valueAt);
  if (t.valueAt >= line.size() && !head.endsWith(u' ') && !value.isEmpty()) head += u' ';
  return head + value;
}

// Persons by record identifier; identifiers held by two persons map to 0 (never edited).
QHash<QString, std::int64_t> PersonsById(const Model& m) {
  QHash<QString, std::int64_t> ids;
  for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
    const QString& id = m.aIndi[i].INDI;
    if (id.isEmpty()) continue;
    auto it = ids.find(id);
    if (it == ids.end())
      ids.insert(id, std::int64_t(i));
    else
      it.value() = 0;
  }
  return ids;
}

// The level-2 lines under NAME that hold a surname the reader takes: its own (SURN) and the married
// name's (_MARNM, LAST2).
bool IsSurnameTag(const QString& tag) { return tag == u"SURN" || tag == u"_MARNM" || tag == u"LAST2"; }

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

class TGedTools {
 public:
  TGedTools(TToolContext& ctx, const TToolOptions& o) : ctx_(ctx), o_(o), lines_(Open()) {}

  TToolResult Run() {
    r_.protocol << HeaderLine(ctx_);
    switch (o_.ComboBox4) {
      case gtTechField: TechField(); break;
      case gtNames: Names(); break;
      case gtSurnameCase: SurnameCase(); break;
      case gtTranslit: Translit(); break;
      default: break;
    }
    r_.changes = changes_;
    if (ctx_.write && changes_ > 0) Save();
    return r_;
  }

 private:
  // The file's lines; a write run first refuses a read-only file, takes the file's hold against other
  // write runs (kept until the run ends) and clears what a killed write left.
  TGedLines Open() {
    const TToolContext& ctx = ctx_;
    const auto text = [&](const char* key) { return QString(ToolText(ctx.lang, key)).replace(QStringLiteral("%s"), ctx.file); };
    if (ctx.write) {
      if (GedReadOnly(ctx.file)) throw EGroupEdit(text("GedReadOnly"));
      const int err = lock_.Acquire(QFile::encodeName(GedRealFile(ctx.file)).toStdString(), ctx.otherWriteWaitMilliseconds);
      if (err == EWOULDBLOCK) throw EGroupEdit(text("GedBusy"));
      if (err != 0)
        throw EGroupEdit(text("GedOpenFailed") + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err)));
      ClearStaleTemporaries(ctx.file);
    }
    return TGedLines::Load(ctx.file, ctx.lang);
  }

  void Changed() {
    ++changes_;
    if (ctx_.write && ctx_.afterChange) ctx_.afterChange(changes_);
  }
  void Progress(std::size_t i) {
    if (ctx_.progress && i % 100 == 0) ctx_.progress(std::int64_t(i), std::int64_t(lines_.Size()) - 1);
  }
  // A line that could not be decoded keeps its bytes: a change to it ends the run (both runs), naming it.
  void RefuseUndecodable(std::size_t i) const {
    if (lines_.Undecodable(i)) throw EGroupEdit(TGedLines::UndecodableRefusal(ctx_.lang, ctx_.file, i, lines_.Line(i)));
  }
  // A changed line: protocol old -> new, then the line is replaced (in memory, in both runs).
  void Replace(std::size_t i, const QString& now) {
    RefuseUndecodable(i);
    r_.protocol << lines_.Line(i) + QStringLiteral(" -> ") + now;
    lines_.SetLine(i, now);
    Changed();
  }

  void TechField() {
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
            edits.push_back({shown, Edit::Set, now});
            if (found.size() > 1) which[std::int64_t(i)] << line.trimmed() + QStringLiteral(" -> ") + now.trimmed();
          }
        }
      } else if (p.TECH != u"-") {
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

  // The person records in file order, wherever they stand (family and other records may come between
  // them): calls line(i, person, parsed) for each line of the record of a person of the model, found by
  // the record's identifier. Records of no single person of the model (a hyperlink record, an
  // identifier held twice) are left alone.
  template <typename F>
  void PersonLines(F&& line) {
    const QHash<QString, std::int64_t> ids = PersonsById(ctx_.model);
    std::int64_t person = 0;
    for (std::size_t i = 0; i < lines_.Size(); ++i) {
      Progress(i);
      const TLine t = Parse(lines_.Line(i));
      if (t.level == u"0") {
        person = t.value.contains(QStringLiteral("_INDI")) ? 0 : ids.value(t.tag, 0);
        continue;
      }
      if (person > 0 && t.ok) line(i, person, t);
    }
  }

  // The text between the slashes of a NAME value: from the first "/" to the second (or to the end, as
  // the reader takes it). Gives false when the value has no "/" (no surname in it).
  static bool SlashPart(const QString& v, qsizetype& from, qsizetype& to) {
    const qsizetype a = v.indexOf(u'/');
    if (a < 0) return false;
    const qsizetype b = v.indexOf(u'/', a + 1);
    from = a + 1;
    to = b < 0 ? v.size() : b;
    return true;
  }

  // Where the given names stand in a NAME value: before the surname, or after it when the surname comes
  // first (a suffix after the surname is no given name).
  static void GivenPart(const QString& v, qsizetype& from, qsizetype& to) {
    qsizetype a = 0, e = 0;
    from = 0;
    to = v.size();
    if (!SlashPart(v, a, e)) return;
    to = a - 1;
    if (!TrimCtl(v.left(to)).isEmpty()) return;
    from = std::min(e + 1, v.size());
    to = v.size();
  }

  // The first name's place [firstFrom, firstTo) in the given names g[from, to), then the patronymic's: the
  // first name is the word the reader took it from. A title the person's NPFX line gives and nicknames in
  // quotes before it are never the first name (GivenNamesStart, as the reader splits them); after them, it
  // is the name the reader showed where it stands as words of their own (a title no NPFX line gives stands
  // before it, when the reader took the first name from a GIVN line: "Dr. John Henry" with GIVN
  // "John Henry"; it may be several words, when the patronymic has a line of its own), else the first word
  // there. The patronymic is what follows the first name. Titles and nicknames before it stay as they are.
  static void GivenWords(const QString& g, qsizetype from, qsizetype to, const TINDI& p, qsizetype& firstFrom,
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

  // Whether the prefix is the title that the given names of the NAME value begin with.
  static bool IsTitleOf(const QString& name, const QString& npfx) {
    qsizetype from = 0, to = 0;
    GivenPart(name, from, to);
    const QStringView given = QStringView(name).mid(from, to - from);
    return GivenNamesStart(given, npfx) != GivenNamesStart(given, QStringView());
  }

  // The first old value that matches a name of the model ("" when none does).
  QString Matching(const QString& value, const QStringList& olds) const {
    const Qt::CaseSensitivity cs = o_.N5 ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const QString v = value.trimmed();
    for (const QString& o : olds)
      if (o_.N4 ? QString::compare(v, o, cs) == 0 : v.contains(o, cs)) return o;
    return QString();
  }

  // The given names v[from, to) with the replacement made in the first name only (first-name page) or in
  // the patronymic only (patronymic page): an old first name that a patronymic holds (Иван in Иванович),
  // or the reverse, stays where it was not asked for.
  template <typename Rep>
  QString InGiven(const QString& v, qsizetype from, qsizetype to, const TINDI& p, Rep rep, const QString& old) const {
    qsizetype firstFrom = 0, firstTo = 0, patrFrom = 0, patrTo = 0;
    GivenWords(v, from, to, p, firstFrom, firstTo, patrFrom, patrTo);
    const qsizetype a = o_.PageControl4 == 0 ? firstFrom : patrFrom;
    const qsizetype b = o_.PageControl4 == 0 ? firstTo : patrTo;
    return v.left(a) + rep(v.mid(a, b - a), old) + v.mid(b);
  }

  void Names() {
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

  void SurnameCase() {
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

  void Translit() {
    const int variant = o_.ComboBox10 + 1;
    QString l1, nameValue;
    for (std::size_t i = 0; i < lines_.Size(); ++i) {
      Progress(i);
      const QString& line = lines_.Line(i);
      const TLine t = Parse(line);
      if (t.level == u"0" || t.level == u"1") l1 = t.tag;
      if (t.level == u"1" && t.tag == u"NAME") nameValue = t.value;
      if (!t.ok || t.level == u"0" || t.value.isEmpty()) continue;
      // The married name and the patronymic lines under NAME are names the reader shows as well; a prefix
      // that is the title the NAME line's given names begin with goes with that line, for the reader to
      // tell the title from the first name after the run as before it (a prefix used as a mark stays).
      const bool under = t.level == u"2" && l1 == u"NAME";
      const bool name = t.tag == u"NAME" || t.tag == u"SURN" || t.tag == u"GIVN" ||
                        (under && (t.tag == u"_MARNM" || t.tag == u"LAST2" || t.tag == u"MIDDLE")) ||
                        (under && t.tag == u"NPFX" && IsTitleOf(nameValue, t.value));
      if (!(name && o_.TransNames) && !(t.tag == u"PLAC" && o_.TransPlaces)) continue;
      const QString now = WithValue(line, t, TransliterateKeep(ctx_.translit, t.value, variant));
      if (now != line) Replace(i, now);
    }
    r_.protocol << CountLine(ctx_.lang, "AllChangeValues", changes_);
  }

  void Save() {
    const QByteArray bytes = lines_.Bytes(ctx_.lang);
    const QString backup = SaveReplacing(ctx_.file, bytes, [&] {
      const QString line = QString(ToolText(ctx_.lang, "NoBackupFree")).replace(QStringLiteral("%s"), ctx_.file);
      r_.protocol << line;
      const bool yes = ctx_.ask && ctx_.ask(ToolText(ctx_.lang, "NoBackupAsk"));
      if (!yes) r_.protocol << ToolText(ctx_.lang, "NoBackupSkip");
      return yes;
    }, ctx_.lang, ctx_.saveStep, lines_.SourceDigest());
    r_.reload = !backup.isNull();
  }

  TToolContext& ctx_;
  const TToolOptions& o_;
  platform::TWholeFileLock lock_;  // before lines_: held from the read on
  TGedLines lines_;
  TToolResult r_;
  int changes_ = 0;
};

}  // namespace

TToolResult Tools_GED(TToolContext& ctx, const TToolOptions& o) {
  // The values a tool writes into lines, refused before anything is read.
  const auto refuse = [&](const QString& value, bool namePart) {
    if (const char* key = GedValueFault(value, namePart)) throw EGroupEdit(ToolText(ctx.lang, key));
  };
  if (o.ComboBox4 == gtTechField && o.RadioGroup14 != 8) refuse(o.Edit24, false);
  if (o.ComboBox4 == gtNames) {
    QString oldValues, newValue;
    NameReplacement(o, oldValues, newValue);
    refuse(newValue, true);
  }
  return TGedTools(ctx, o).Run();
}
