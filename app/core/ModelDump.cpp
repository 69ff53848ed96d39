// The canonical text of a model; see ModelDump.h.
#include "app/core/ModelDump.h"

#include "app/core/GDate.h"
#include "app/core/UnitFunc.h"

namespace {

// True when v holds a backslash, CR or LF, the only three characters AppendEsc rewrites. Most
// field texts hold none, so the callers can append or return them whole.
bool NeedsEscape(QStringView v) {
  for (QChar c : v)
    if (c == u'\\' || c == u'\r' || c == u'\n') return true;
  return false;
}

// Appends v with its backslashes and line breaks written as escapes.
void AppendEsc(QString& out, QStringView v) {
  // No escape needed: the whole view is appended in one step instead of character by character.
  if (!NeedsEscape(v)) {
    out += v;
    return;
  }
  // Backslashes are doubled so a written "\n" stays apart from a real line break. A text with a
  // real LF between a and b becomes the five characters a\nb, while a text already holding a\nb
  // becomes a\\nb.
  for (QChar c : v) {
    if (c == u'\\')
      out += QLatin1String("\\\\");
    else if (c == u'\r')
      out += QLatin1String("\\r");
    else if (c == u'\n')
      out += QLatin1String("\\n");
    else
      out += c;
  }
}

// Returns v itself when nothing needs escaping. Otherwise it builds a new text with room for eight
// escapes, since each one adds a single character.
QString Esc(const QString& v) {
  if (!NeedsEscape(v)) return v;
  QString r;
  r.reserve(v.size() + 8);
  AppendEsc(r, v);
  return r;
}

// The lines are appended piece by piece to the one text: a dump of a large tree writes some forty
// fields per person, and a formatted line each would make and drop several texts per field.
class Writer {
 public:
  // today holds the SORT2 key of the current day. Date prints a matching upper bound as "today",
  // so dumps of an open-ended date taken on different days read alike.
  explicit Writer(const QString& today) : today_(today) {}

  void Head(const QString& line) {
    out_ += line;
    out_ += u'\n';
  }
  // "NAME index id": the first line of a person or family.
  void Record(const char* name, std::size_t index, const QString& id) {
    out_ += QLatin1String(name);
    out_ += u' ';
    out_ += QString::number(index);
    out_ += u' ';
    out_ += id;
    out_ += u'\n';
  }
  // An empty text is left out, so a missing key line means "not known", in line with the model's
  // rule for empty texts.
  void Text(const char* key, const QString& v) {
    if (v.isEmpty()) return;
    Key(key);
    AppendEsc(out_, v);
    out_ += u'\n';
  }
  // 0 is the model's "no link" for HUSB, WIFE and FAMC, so such a field writes no line.
  void Number(const char* key, std::int64_t v) {
    if (v == 0) return;
    Key(key);
    out_ += QString::number(v);
    out_ += u'\n';
  }
  // The indexes are written in stored order, separated by single blanks, e.g. "  FAMS 3 7". An
  // empty list writes no line.
  void List(const char* key, const std::vector<std::int64_t>& v) {
    if (v.empty()) return;
    Key(key);
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out_ += u' ';
      out_ += QString::number(v[i]);
    }
    out_ += u'\n';
  }
  // 0 is an unset stamp and is skipped. kUnknownDate prints as "unknown" rather than as a day.
  void Stamp(const char* key, TDateTime v) {
    if (v == 0) return;
    Key(key);
    out_ += v == kUnknownDate ? QStringLiteral("unknown") : DateTimeToDmy(v);
    out_ += u'\n';
  }
  // The whole date goes on one line, indented by indent: two blanks under a record, four under an
  // event.
  void Date(const char* key, const TDATES& d, const char* indent = "  ") {
    // Every parsed date has a display text; a record without texts is one no reader filled.
    if (d.ORIG.isEmpty() && d.NORM.isEmpty() && d.DDATE == kUnknownDate) return;
    out_ += QLatin1String(indent);
    out_ += QLatin1String(key);
    out_ += QLatin1String(" ORIG=\"");
    AppendEsc(out_, d.ORIG.str());
    out_ += QLatin1String("\" NORM=\"");
    AppendEsc(out_, d.NORM.str());
    out_ += QLatin1String("\" SORT1=");
    out_ += d.SORT1.str();
    out_ += QLatin1String(" SORT2=");
    // An open end's upper bound is today's key, which changes from day to day, so it is written as
    // the fixed word "today".
    if (d.SORT2 == today_)
      out_ += QLatin1String("today");
    else
      out_ += d.SORT2.str();
    out_ += QLatin1String(" YEARS=");
    out_ += d.YEARS.str();
    out_ += QLatin1String(" STYPE=");
    out_ += d.STYPE.str();
    out_ += QLatin1String(" DDATE=");
    // DateTimeToDmy gives the empty text for 0 (an unset stamp), but here day 0 is 30 December 1899.
    if (d.DDATE == kUnknownDate)
      out_ += QLatin1String("unknown");
    else if (d.DDATE == 0)
      out_ += QLatin1String("30.12.1899");
    else
      out_ += DateTimeToDmy(d.DDATE);
    // CALEN appears only when the text named a calendar or a reader set an event id, so most date
    // lines end at DDATE.
    if (!d.CALEN.isEmpty()) {
      out_ += QLatin1String(" CALEN=");
      out_ += d.CALEN.str();
    }
    out_ += u'\n';
  }
  QString Result() const { return out_; }

 private:
  void Key(const char* key) {
    out_ += QLatin1String("  ");
    out_ += QLatin1String(key);
    out_ += u' ';
  }

  QString today_;
  QString out_;
};

}  // namespace

// Dumps with today's key taken from the clock. The two-argument form lets a caller fix the day
// instead.
QString DumpModel(const Model& m) { return DumpModel(m, TDateContext::Now().today); }

// Sections come in a fixed order: header, counts, persons, families, notes, marriage records and
// hyperlink records. Each loop starts at 1, skipping the empty element 0.
QString DumpModel(const Model& m, const QString& todayKey) {
  Writer w(todayKey);
  w.Head(QStringLiteral("HEAD SOUR=\"%1\" NAME=\"%2\" CHAR=\"%3\" DATE=\"%4\"")
             .arg(Esc(m.GedHead.SOUR), Esc(m.GedHead.NAME), Esc(m.GedHead.CHAR), Esc(m.GedHead.DATE)));
  // Each count is the array size less its empty element 0.
  w.Head(QStringLiteral("COUNTS INDI %1 FAM %2 NOTE %3 MARR %4 HYPER %5")
             .arg(qint64(m.aIndi.size()) - 1)
             .arg(qint64(m.aFam.size()) - 1)
             .arg(qint64(m.aNote.size()) - 1)
             .arg(qint64(m.aMarr.size()) - 1)
             .arg(qint64(m.aIndi_.size()) - 1));
  for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
    const TINDI& p = m.aIndi[i];
    w.Record("INDI", i, p.INDI);
    w.Text("_UID", p._UID);
    w.Text("NAME", p.NAME);
    w.Text("GIVN", p.GIVN);
    w.Text("SURN", p.SURN);
    w.Text("SURN0", p.SURN0);
    w.Text("SURN1", p.SURN1);
    w.Text("SURN2", p.SURN2);
    w.Text("FIRS1", p.FIRS1);
    w.Text("PATR1", p.PATR1);
    w.Text("FIO1", p.FIO1);
    w.Text("NSFX", p.NSFX);
    w.Text("NPFX", p.NPFX);
    w.Text("SEX", p.SEX);
    w.Date("BIRT_DATE", p.BIRT_DATE);
    w.Text("BIRT_PLAC", p.BIRT_PLAC);
    w.Text("BIRT_NOTE", p.BIRT_NOTE);
    w.Text("DEAT", p.DEAT);
    w.Date("DEAT_DATE", p.DEAT_DATE);
    w.Text("DEAT_PLAC", p.DEAT_PLAC);
    w.Text("DEAT_CAUS", p.DEAT_CAUS);
    w.Text("DEAT_NOTE", p.DEAT_NOTE);
    w.Number("FAMC", p.FAMC);
    w.Text("ADOP", p.ADOP);
    w.List("FAMS", p.FAMS);
    w.Text("RESI_PLAC", p.RESI_PLAC);
    w.Text("RESI_EMAIL", p.RESI_EMAIL);
    w.Text("RESI_PHON", p.RESI_PHON);
    w.Text("RESI_FAX", p.RESI_FAX);
    w.Text("RESI_WWW", p.RESI_WWW);
    w.Text("OCCU", p.OCCU);
    w.Text("NOTE", p.NOTE);
    w.Text("OBJE_FILE", p.OBJE_FILE);
    w.Text("OBJE_TITL", p.OBJE_TITL);
    w.Text("OBJE_PRIM", p.OBJE_PRIM);
    // Each event gets a line of its own texts, followed by its date indented one level deeper.
    for (const TEVEN& e : p.EVEN) {
      w.Head(QStringLiteral("  EVEN \"%1\" TYPE=\"%2\" PLAC=\"%3\" NOTE=\"%4\"")
                 .arg(Esc(e.EVEN), Esc(e.TYP_), Esc(e.PLAC), Esc(e.NOTE)));
      w.Date("DATE", e.DATE, "    ");
    }
    for (const TASSO& a : p.ASSO)
      w.Head(QStringLiteral("  ASSO %1 %2 RELA=\"%3\"").arg(a.ID).arg(a.INDI, Esc(a.RELA)));
    w.Stamp("INSE", p.INSE);
    w.Stamp("EDIT", p.EDIT);
  }
  for (std::size_t j = 1; j < m.aFam.size(); ++j) {
    const TFAM& f = m.aFam[j];
    w.Record("FAM", j, f.FAM);
    w.Number("HUSB", f.HUSB);
    w.Number("WIFE", f.WIFE);
    w.List("CHIL", f.CHIL);
    w.Text("MARR", f.MARR);
    w.Date("MARR_DATE", f.MARR_DATE);
    w.Text("MARR_PLAC", f.MARR_PLAC);
    w.Text("MARR_NOTE", f.MARR_NOTE);
    w.Text("OBJE_FILE", f.OBJE_FILE);
    w.Text("OBJE_TITL", f.OBJE_TITL);
    w.Text("OBJE_PRIM", f.OBJE_PRIM);
    w.Stamp("CHAN", f.CHAN);
  }
  for (std::size_t k = 1; k < m.aNote.size(); ++k)
    w.Head(QStringLiteral("NOTE %1 %2 \"%3\"").arg(k).arg(m.aNote[k].NOTE, Esc(m.aNote[k].TEXT)));
  for (std::size_t k = 1; k < m.aMarr.size(); ++k)
    w.Head(QStringLiteral("MARR %1 %2 DATE=\"%3\" PLAC=\"%4\"")
               .arg(k)
               .arg(m.aMarr[k].ID, Esc(m.aMarr[k].DATE), Esc(m.aMarr[k].PLAC)));
  for (std::size_t k = 1; k < m.aIndi_.size(); ++k) {
    const TINDI_& h = m.aIndi_[k];
    QString fams;
    // Each index gets a leading blank and trimmed() drops the first one, so an empty list leaves
    // "FAMS=" with nothing after it.
    for (std::int64_t x : h.FAMS) fams += QStringLiteral(" ") + QString::number(x);
    w.Head(QStringLiteral("HYPER %1 %2 INDI=%3 FAMC=%4 FAMS=%5").arg(k).arg(h.INDI_, h.INDI).arg(h.FAMC).arg(fams.trimmed()));
  }
  return w.Result();
}
