// What the group edit tools of each file type share; see ToolsImpl.h.
#include "sources/groupedit/ToolsImpl.h"

#include "app/core/UnitFunc.h"
#include "app/core/trans.h"

namespace toolsimpl {

void RefuseNewerTree(const TToolContext& ctx) {
  if (!ctx.readStamp) return;
  // An empty write-ahead log holds no commit: an ".at5" write run lets the window's connection go (the
  // last one removes the log) and its own makes a new, empty one. Another program's commit stands in the
  // log's bytes or, moved into the file by a checkpoint, in the file's stamp.
  const auto logged = [](TFamilyTreeStamp s) {
    if (s.files[2].exists && s.files[2].size == 0) s.files[2] = {};
    return s;
  };
  if (logged(FamilyTreeStamp(ctx.file)) == logged(*ctx.readStamp)) return;
  throw EToolTreeChanged(ctx.lang, ctx.file);
}

QString HeaderLine(const TToolContext& ctx) {
  return ctx.write ? ToolText(ctx.lang, "ChangeDataIn") + QStringLiteral(" ") + ctx.file
                   : ToolText(ctx.lang, "EmulationData");
}

QString CountLine(platform::TIniFile* lang, const char* key, qint64 n) {
  return ToolText(lang, key) + QStringLiteral(": ") + QString::number(n);
}

QStringList OldValues(const QString& text) {
  QStringList out;
  for (const QString& part : text.split(u'~')) {
    const QString t = part.trimmed();
    if (!t.isEmpty()) out << t;
  }
  return out;
}

QString ConvertCase(const QString& text, int mode) {
  if (mode == 1) return CapitalizeWords(text, true);
  QString out = text;
  for (QChar& c : out) c = c.toUpper();
  return out;
}

QString TransliterateKeep(platform::TIniFile* table, const QString& text, int variant) {
  const QString t = Transliterate(table, text, variant);
  return t.isEmpty() ? text : t;
}

void NameReplacement(const TToolOptions& o, QString& oldValues, QString& newValue) {
  switch (o.PageControl4) {
    case 0:
      oldValues = o.Edit13;
      newValue = o.Edit14;
      break;
    case 1:
      oldValues = o.Edit15;
      newValue = o.Edit16;
      break;
    default:
      oldValues = o.Edit9;
      newValue = o.Edit10;
      break;
  }
}

}  // namespace toolsimpl

namespace toolsimpl {

const char kBase62Digits[] = "0123456789aAbBcCdDeEfFgGhHiIjJkKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ";

QString IntToBase62(std::int64_t n) {
  if (n <= 0) return QStringLiteral("0");
  QString out;
  while (n > 0) {
    out.prepend(QLatin1Char(kBase62Digits[n % 62]));
    n /= 62;
  }
  return out;
}

QString Base62TimeStamp(bool withSeconds, const QDateTime& when) {
  // Day 0 is 2004-01-01.
  const std::int64_t days = std::max<std::int64_t>(0, QDate(2004, 1, 1).daysTo(when.date()));
  const QTime t = when.time();
  QString s = IntToBase62(days) + IntToBase62(t.hour()) + IntToBase62(t.minute());
  if (withSeconds) s += IntToBase62(t.second());
  return s;
}

QString NewRecordId(const QDateTime& when, std::mt19937& random, const std::function<bool(const QString&)>& taken) {
  std::uniform_int_distribution<int> digit(0, 61);
  const QString stamp = Base62TimeStamp(true, when);
  // Ten random digits more than a stamp's few: a new id of the same second is unlikely to be taken, and
  // one that is gets drawn again; after many tries the id grows, which always ends.
  for (int tries = 0;; ++tries) {
    QString id = stamp;
    const qsizetype length = std::max<qsizetype>(10, stamp.size()) + tries / 64;
    while (id.size() < length) id += QLatin1Char(kBase62Digits[digit(random)]);
    if (!taken || !taken(id)) return id;
  }
}

QString At4FullName(const std::vector<TFullName>& layout, const std::function<QString(const QString& code)>& value,
                    const std::function<bool(const QString& code)>& changed,
                    const std::function<QString(const QString&)>& change) {
  QString full, surname;
  for (const TFullName& e : layout) {
    QString v = value(e.fieldID);
    if (e.fieldID == u"P_8") surname = v;
    else if (e.fieldID == u"P_9" && v == surname) v.clear();
    if (changed && changed(e.fieldID)) v = change(v);
    if (v.isEmpty()) v = e.emptyval;
    if (e.abbr == u"1") v = v.left(1) + QStringLiteral(".");
    if (!v.isEmpty()) full += e.prefix + v + e.suffix + QStringLiteral(" ");
  }
  return full.trimmed();
}

bool At4RoleCarriesName(int role) {
  return role == 1 || (role >= 4 && role <= 9) || (role >= 12 && role <= 25) || (role >= 28 && role <= 30) ||
         (role >= 33 && role <= 36) || role == 99;
}

bool At4Excluded(int item, int r1, int r2, const QString& path, bool spouses, bool siblings, bool yInChain,
                 bool xInChain) {
  const qsizetype d = path.lastIndexOf(u'1') + 1;  // position of the last "1", 0 when none
  bool excluded = false;
  if (item == 7) {
    if (yInChain) return false;
    excluded = !xInChain || r1 == 1;
    if (!excluded) {
      if (!spouses && (r1 + r2 == 5 || r2 == 5 || r2 == 6)) excluded = true;
      if (!siblings && r2 == 1) excluded = true;
    }
    return excluded;
  }
  if (item == 2 || item == 5 || item == 6) {
    excluded = r1 + r2 == 5;
    if (!spouses) {
      if (r2 == 5 || r2 == 6 || ((r2 == 2 || r2 == 3) && d > 0)) excluded = true;
    } else if (path.contains(u'5') || path.contains(u'6')) {
      excluded = true;
    } else if (d > 0) {
      const QString after = path.mid(d);
      excluded = after.contains(u'2') || after.contains(u'3');
    }
  } else if (item == 3 || item == 4) {
    excluded = r2 == 5 || r2 == 6 || r1 + r2 == 5;
    const int other = item == 3 ? 3 : 2;
    if (!spouses) {
      if (r2 == other) excluded = true;
    } else if (path.endsWith(QString::number(other))) {
      excluded = true;
    }
  }
  if (item == 2 || item == 3 || item == 4) {
    if (!siblings) {
      if (r2 == 1) excluded = true;
    } else if (d > 0 || (path.isEmpty() && r2 == 1)) {
      excluded = true;
    }
  }
  return excluded;
}

}  // namespace toolsimpl
