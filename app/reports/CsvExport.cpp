/*
 * Turns the Model's persons into ";"-separated CSV lines and writes them to a file. CsvLineMaker
 * builds the header and each person's line for both paths. GedcomDataExport keeps every line in
 * memory and learns the largest family count as it goes, so it adds the header, padding and
 * favourite mark only after the loop. ExportCsvFile counts groups in a first pass, so it can write
 * the header first and pad and stream each line at once. CsvFile buffers UTF-8 text behind a
 * byte-order mark for platform::TSaveFile and must be opened before Put, then committed or
 * abandoned. Both exports start at person index 1.
 */
#include "app/reports/CsvExport.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>

#include "app/core/UnitFunc.h"

namespace {

// Built-in captions indexed by item number. The index of a caption is the item number that On,
// Line and Header use, so moving an entry means moving its field in Line too.
const char* const kCaptions[kCsvFieldCount] = {
    "Код (INDI)", "Код (_UID)", "Полное имя (ФИО)", "Пол", "Фамилия", "Фамилия при рождении", "Имя", "Отчество",
    "Префикс имени", "Суффикс имени", "Место жительства", "Примечание к персоне", "Дата рождения", "Год рождения",
    "Место рождения", "Комментарий к рождению", "Дата смерти", "Год смерти", "Место смерти", "Причина смерти",
    "Комментарий к смерти", "Род", "Основное занятие", "Время создания персоны", "Время последнего изменения",
    "Отец", "Дата рождения отца", "Дата смерти отца", "Мать", "Фамилия при рождении матери",
    "Дата рождения матери", "Дата смерти матери", "Братья-сестры", "Супруг", "Статус в браке",
    "Дата рождения супруга", "Дата смерти супруга", "Дата брака", "Место брака", "Комментарий к браку ", "Дети",
    "Признак Фаворита"};

// Items 33 to 40 make one family group, repeated once per family of the person. Item 33 also
// switches all groups on or off. Item 41 always comes last, after the padding.
constexpr int kFirstGroupItem = 33, kLastGroupItem = 40, kFavorite = 41;

// Bare fields get no quotes and no formula neutralising. They are used only for always empty
// fields and the date-time texts made here.
QString Bare(const QString& value) { return value + QLatin1Char(';'); }

// A zero TDateTime means no time and gives an empty field.
QString DateTimeText(TDateTime t) { return t == 0 ? QString() : DateTimeToDmy(t); }

}  // namespace

QStringList CsvFieldCaptions() {
  QStringList out;
  // Converts the UTF-8 table in item order, so entry n of the list is the caption of item n.
  for (const char* c : kCaptions) out << QString::fromUtf8(c);
  return out;
}

TCsvFields DefaultCsvFields() {
  TCsvFields f{};
  // Item 33 is among these, so the command-line export writes one group per family.
  for (int i : {0, 2, 3, 12, 14, 16, 18, 25, 28, 33, 34, 37, 40}) f[static_cast<std::size_t>(i)] = true;
  return f;
}

namespace {

// A value that a spreadsheet program would take for a formula.
bool FormulaLike(const QString& value) {
  // Only the first UTF-16 unit decides. An empty value never needs neutralising.
  if (value.isEmpty()) return false;
  const char16_t c = value.front().unicode();
  return c == u'=' || c == u'+' || c == u'-' || c == u'@';
}

// A plain cross-reference identifier: "@", letters, digits or "_", "@". Only these pass unneutralised in
// the identifier column.
bool PlainReference(const QString& value) {
  // At least one character must sit between the two "@". "@I1@" passes, but "@@" (too short) and
  // "@I 1@" (a space) do not.
  if (value.size() < 3 || value.front() != u'@' || value.back() != u'@') return false;
  for (qsizetype i = 1; i + 1 < value.size(); ++i) {
    const char16_t c = value[i].unicode();
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_')) return false;
  }
  return true;
}

// Appends the value as a quoted field with its ";": quotes doubled, a CR LF pair or a lone CR or LF as ". ",
// a formula-like start behind an apostrophe.
void AppendQuoted(QString& line, const QString& value) {
  line += QLatin1Char('"');
  // The apostrophe goes inside the quotes, so "=SUM(A1)" is written as "'=SUM(A1)";.
  if (FormulaLike(value)) line += QLatin1Char('\'');
  const QChar* c = value.constData();
  const qsizetype n = value.size();
  // Unchanged runs are copied in one append each; every quote or break first flushes the run
  // before it.
  qsizetype plain = 0;  // the start of the run not yet copied
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = c[i].unicode();
    if (u != u'"' && u != u'\r' && u != u'\n') continue;
    line.append(c + plain, i - plain);
    if (u == u'"') {
      line += QStringLiteral("\"\"");
    } else {
      line += QStringLiteral(". ");
      // Skipping the LF of a CR LF pair makes the pair a single ". ". So "a\r\nb" gives "a. b",
      // but "a\n\rb" gives "a. . b".
      if (u == u'\r' && i + 1 < n && c[i + 1] == u'\n') ++i;
    }
    plain = i + 1;
  }
  line.append(c + plain, n - plain);
  line += QStringLiteral("\";");
}

}  // namespace

QString CsvQuoted(const QString& value) {
  QString out;
  // The extra 3 covers the two quotes and the ";". Doubled quotes, replaced breaks or an
  // apostrophe can still grow the string.
  out.reserve(value.size() + 3);
  AppendQuoted(out, value);
  return out;
}

namespace {

// Makes the lines of the export: the header and each person's line with the fields of its own families
// (the padding to the common group count and the favourite mark are added by the caller).
class CsvLineMaker {
 public:
  CsvLineMaker(const Model& m, const TCsvFields& checked, const QStringList& captions, const TLangFn& lang)
      : m_(m), checked_(checked), captions_(captions) {
    // With no translation function, the Russian defaults are used.
    auto text = [&](const QString& key, const QString& def) { return lang ? lang(key, def) : def; };
    // Groups exist only when item 33 is checked. With it off, items 34 to 40 are written nowhere,
    // even when checked.
    groups_ = On(kFirstGroupItem);
    // groupFields_ is the number of empty fields one missing group needs. With items 33, 34 and 37
    // checked it is 3.
    for (int i = kFirstGroupItem; i <= kLastGroupItem; ++i) groupFields_ += On(i) ? 1 : 0;
    roleA_ = text(QStringLiteral("*A"), QStringLiteral("Муж"));
    roleH_ = text(QStringLiteral("*H"), QStringLiteral("Супруг"));
    roleB_ = text(QStringLiteral("*B"), QStringLiteral("Жена"));
    roleW_ = text(QStringLiteral("*W"), QStringLiteral("Супруга"));
    // The empty quoted field "";, built once and reused by Pad.
    emptyField_ = CsvQuoted(QString());
  }

  bool On(int i) const { return checked_[static_cast<std::size_t>(i)]; }
  std::int64_t Persons() const { return static_cast<std::int64_t>(m_.aIndi.size()); }

  // The number of family groups person i's line carries.
  int GroupsOf(std::int64_t i) const {
    // Counts every FAMS entry, even links that Line resolves to family 0, so it equals what Line
    // returns for the same person.
    return groups_ ? static_cast<int>(m_.aIndi[static_cast<std::size_t>(i)].FAMS.size()) : 0;
  }

  QString Header(int maxGroups) const {
    // A caption missing from the given list falls back to the built-in one.
    auto caption = [&](int i) { return captions_.value(i, QString::fromUtf8(kCaptions[i])); };
    QString header;
    for (int i = 0; i < kFirstGroupItem; ++i)
      if (On(i)) header += CsvQuoted(caption(i));
    // Each group's captions carry the group number: in the second family, the caption of item 33
    // becomes "<caption> 2".
    if (groups_)
      for (int g = 1; g <= maxGroups; ++g)
        for (int i = kFirstGroupItem; i <= kLastGroupItem; ++i)
          if (On(i)) header += CsvQuoted(caption(i) + QLatin1Char(' ') + QString::number(g));
    if (On(kFavorite)) header += CsvQuoted(caption(kFavorite));
    return header;
  }

  // The favourite field of person i ("" when the item is off).
  QString Favorite(std::int64_t i) const {
    return On(kFavorite) ? CsvQuoted(m_.aIndi[static_cast<std::size_t>(i)].FAVOR) : QString();
  }

  // Appends the empty fields of `groups` missing family groups.
  void Pad(QString& line, int groups) const {
    // Zero or negative groups add nothing, since the loop does not run.
    const int missing = groups * groupFields_;
    for (int j = 0; j < missing; ++j) line += emptyField_;
  }

  // Person i's fields up to its last family group; returns the number of groups written.
  int Line(std::int64_t i, QString& line) const {
    const std::int64_t persons = Persons();
    const std::int64_t families = static_cast<std::int64_t>(m_.aFam.size());
    auto person = [&](std::int64_t k) -> const TINDI& {
      // An out-of-range link reads record 0 instead, so a broken FAMC, HUSB, WIFE or CHIL gives
      // record 0's fields.
      return m_.aIndi[static_cast<std::size_t>(k >= 0 && k < persons ? k : 0)];
    };
    auto family = [&](std::int64_t f) -> const TFAM& {
      return m_.aFam[static_cast<std::size_t>(f >= 0 && f < families ? f : 0)];
    };
    // i itself is not range-checked; both callers pass 1 to Persons() - 1.
    const TINDI& p = m_.aIndi[static_cast<std::size_t>(i)];
    const TFAM& parents = family(p.FAMC);
    const TINDI& father = person(parents.HUSB);
    const TINDI& mother = person(parents.WIFE);
    auto q = [&](int item, const QString& v) {
      if (On(item)) AppendQuoted(line, v);
    };
    auto identifier = [&](int item, const QString& v) {
      if (!On(item)) return;
      // Only the identifier column may skip neutralising, and only for a plain reference.
      if (PlainReference(v))
        line += QLatin1Char('"') + v + QStringLiteral("\";");
      else
        AppendQuoted(line, v);
    };
    auto bare = [&](int item, const QString& v) {
      if (On(item)) line += Bare(v);
    };
    identifier(0, p.INDI);
    q(1, p._UID);
    q(2, p.FIO1);
    q(3, p.SEX);
    q(4, p.SURN1);
    q(5, p.SURN0);
    q(6, p.FIRS1);
    q(7, p.PATR1);
    // Items 8, 9 and 21 are always written as empty bare fields.
    bare(8, {});
    bare(9, {});
    q(10, p.RESI_PLAC);
    q(11, p.NOTE);
    q(12, p.BIRT_DATE.NORM);
    q(13, p.BIRT_DATE.YEARS);
    q(14, p.BIRT_PLAC);
    q(15, p.BIRT_NOTE);
    q(16, p.DEAT_DATE.NORM);
    q(17, p.DEAT_DATE.YEARS);
    q(18, p.DEAT_PLAC);
    q(19, p.DEAT_CAUS);
    q(20, p.DEAT_NOTE);
    bare(21, {});
    q(22, p.OCCU);
    // Creation and edit times are bare fields; a zero time leaves the field empty.
    bare(23, DateTimeText(p.INSE));
    bare(24, DateTimeText(p.EDIT));
    q(25, father.FIO1);
    q(26, father.BIRT_DATE.NORM);
    q(27, father.DEAT_DATE.NORM);
    q(28, mother.GIVN);
    q(29, mother.SURN0);
    q(30, mother.BIRT_DATE.NORM);
    q(31, mother.DEAT_DATE.NORM);
    if (On(32)) {
      QStringList siblings;
      // Siblings are listed only when FAMC is above 0. Each other child of that family appears as
      // its first name and birth date.
      if (p.FAMC > 0)
        for (std::int64_t c : parents.CHIL)
          if (c != i) siblings << person(c).FIRS1 + QLatin1Char(' ') + person(c).BIRT_DATE.NORM;
      line += CsvQuoted(siblings.join(QStringLiteral(", ")));
    }
    int count = 0;
    if (groups_) {
      // A woman's spouse is the family's husband and a man's is the wife.
      const bool woman = p.SEX == QLatin1String("F"), man = p.SEX == QLatin1String("M");
      for (std::int64_t fi : p.FAMS) {
        const TFAM& f = family(fi);
        // No spouse is determined for a person whose sex is neither "M" nor "F".
        const TINDI& s = person(woman ? f.HUSB : man ? f.WIFE : 0);
        const bool married = !f.MARR.isEmpty();
        q(33, s.FIO1);
        // A family with a MARR record gives a woman *A and a man *B; without one, *H and *W. Any
        // other sex gets an empty role.
        q(34, woman ? (married ? roleA_ : roleH_) : man ? (married ? roleB_ : roleW_) : QString());
        q(35, s.BIRT_DATE.NORM);
        q(36, s.DEAT_DATE.NORM);
        q(37, f.MARR_DATE.NORM);
        q(38, f.MARR_PLAC);
        q(39, f.MARR_NOTE);
        if (On(40)) {
          QStringList children;
          int n = 0;
          // Children are numbered from 1 within each family: "1. <first name> <birth date>, 2.
          // ...".
          for (std::int64_t c : f.CHIL)
            children << QString::number(++n) + QStringLiteral(". ") + person(c).FIRS1 + QLatin1Char(' ') + person(c).BIRT_DATE.NORM;
          line += CsvQuoted(children.join(QStringLiteral(", ")));
        }
        ++count;
      }
    }
    // One per FAMS entry, so it equals GroupsOf(i).
    return count;
  }

 private:
  const Model& m_;
  const TCsvFields& checked_;
  const QStringList& captions_;
  bool groups_ = false;
  int groupFields_ = 0;
  QString roleA_, roleH_, roleB_, roleW_;
  QString emptyField_;
};

}  // namespace

TCsvResult GedcomDataExport(const Model& m, const TCsvFields& checked, const QStringList& captions,
                            const TLangFn& lang, const std::function<bool(std::int64_t, std::int64_t)>& progress) {
  TCsvResult r;
  const CsvLineMaker maker(m, checked, captions, lang);
  const std::int64_t persons = maker.Persons();
  QStringList lines;
  std::vector<int> familyCounts;
  int maxGroups = 0;
  // Record 0 is never exported.
  for (std::int64_t i = 1; i < persons; ++i) {
    // progress gets the index and the last index (i, persons - 1). Returning true stops before
    // person i, and the lines made so far are kept.
    if (progress && progress(i, persons - 1)) {
      r.Stopped = true;
      break;
    }
    QString line;
    line.reserve(256);
    const int count = maker.Line(i, line);
    maxGroups = std::max(maxGroups, count);
    familyCounts.push_back(count);
    lines << line;
    ++r.Persons;
  }

  r.Lines.reserve(lines.size() + 1);
  // The header is made after the loop because it names the largest group count among the lines
  // actually made. For a stopped run, that covers only those persons.
  r.Lines << maker.Header(maxGroups);
  for (qsizetype k = 0; k < lines.size(); ++k) {
    QString& line = lines[k];
    // familyCounts[k] belongs to lines[k]. A person with 1 family when the maximum is 3 gets 2
    // groups of empty fields.
    maker.Pad(line, maxGroups - familyCounts[static_cast<std::size_t>(k)]);
    // lines[k] holds person k + 1, because lines start at person 1 and none is skipped.
    line += maker.Favorite(k + 1);
    r.Lines << std::move(line);
  }
  return r;
}

namespace {

// The export's file, saved through the program's one door for whole files; the text comes in pieces of up
// to a megabyte.
class CsvFile {
 public:
  // The path is converted with QFile::encodeName into the byte form the platform writer takes.
  CsvFile(const QString& path, const QString& input) : file_(QFile::encodeName(path).toStdString()), input_(input) {}

  // Refuses a target that is no regular file or that is the tree's own file, then makes the temporary file.
  TCsvWriteError Open() {
    // The writer is opened first so that FinalPath is known for the comparison with the input.
    platform::TSaveResult r = file_.Open();
    if (!r.Ok()) return TCsvWriteError::Of(r);
    if (!input_.isEmpty()) {
      struct stat target {}, in {};
      // Device and inode identify the file, so another path, a link or a hard link to the input is
      // also caught. If either stat fails, the test is skipped.
      if (::stat(file_.FinalPath().c_str(), &target) == 0 &&
          ::stat(QFile::encodeName(input_).constData(), &in) == 0 && target.st_dev == in.st_dev &&
          target.st_ino == in.st_ino)
        return TCsvWriteError::SameAsInput();
    }
    // The temporary file is created only after the target has passed both tests.
    return TCsvWriteError::Of(file_.Create());
  }
  // Adds a line and its CR LF; writes the text held once it passes a megabyte.
  TCsvWriteError Put(const QString& line) {
    bytes_ += line.toUtf8();
    bytes_ += "\r\n";
    // Writes once the buffer exceeds 1 << 20 = 1048576 bytes; smaller text waits for Commit.
    return bytes_.size() > (1 << 20) ? Flush() : TCsvWriteError();
  }
  TCsvWriteError Commit() {
    // The rest of the buffer is written first. If that fails, Commit is not reached.
    if (TCsvWriteError e = Flush()) return e;
    return TCsvWriteError::Of(file_.Commit());
  }
  void Abandon() { file_.Abandon(); }

 private:
  TCsvWriteError Flush() {
    const platform::TSaveResult r = file_.Write(bytes_.constData(), std::size_t(bytes_.size()));
    // The buffer is cleared even after a failed write.
    bytes_.clear();
    return TCsvWriteError::Of(r);
  }
  platform::TSaveFile file_;
  QString input_;
  // The buffer starts with the UTF-8 byte-order mark, so the first Flush writes it before the
  // header.
  QByteArray bytes_{"\xEF\xBB\xBF"};
};

}  // namespace

TCsvStreamResult ExportCsvFile(const QString& path, const Model& m, const TCsvFields& checked,
                               const QStringList& captions, const TLangFn& lang,
                               const std::function<bool(std::int64_t, std::int64_t)>& progress,
                               const QString& input, TCsvOnStop onStop) {
  TCsvStreamResult r;
  const CsvLineMaker maker(m, checked, captions, lang);
  const std::int64_t persons = maker.Persons();
  // The header names as many groups as the largest family count; known before any line is made.
  int maxGroups = 0;
  // This first pass lets the header go out before any line. A stop later on still leaves a header
  // naming the groups of every person.
  for (std::int64_t i = 1; i < persons; ++i) maxGroups = std::max(maxGroups, maker.GroupsOf(i));
  CsvFile file(path, input);
  // A refused target or a failed create returns at once, before the header.
  if ((r.Error = file.Open())) return r;
  if ((r.Error = file.Put(maker.Header(maxGroups)))) return r;
  QString line;
  for (std::int64_t i = 1; i < persons; ++i) {
    if (progress && progress(i, persons - 1)) {
      r.Stopped = true;
      // WriteNothing abandons the temporary. KeepLinesMade breaks out and commits the lines
      // written so far.
      if (onStop == TCsvOnStop::WriteNothing) {
        file.Abandon();
        return r;
      }
      break;
    }
    // One QString is reused for all persons, so its capacity carries over.
    line.clear();
    const int count = maker.Line(i, line);
    maker.Pad(line, maxGroups - count);
    // Here i is the person index itself, unlike the k + 1 of GedcomDataExport.
    line += maker.Favorite(i);
    if ((r.Error = file.Put(line))) return r;
    ++r.Persons;
  }
  if ((r.Error = file.Commit())) return r;
  r.Written = true;
  return r;
}

bool WriteCsvFile(const QString& path, const QStringList& lines, const QString& input, TCsvWriteError* error) {
  CsvFile file(path, input);
  TCsvWriteError e = file.Open();
  // Stops at the first failing Open or Put; Commit runs only if all succeeded.
  for (qsizetype k = 0; !e && k < lines.size(); ++k) e = file.Put(lines[k]);
  if (!e) e = file.Commit();
  // error is filled on success too, with the empty error.
  if (error) *error = e;
  return !e;
}
