// What the GEDCOM tools share (see ToolsGed.h): opening the file's lines, the protocol of a changed line, a person's
// lines and the parts of a name line, and the save.
#include "sources/groupedit/ToolsGed.h"

using namespace toolsimpl;

namespace gedtools {

TGedLines TGedTools::Open() {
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
  if (ctx.beforeRead) ctx.beforeRead();
  TGedLines lines = TGedLines::Load(ctx.file, ctx.lang);
  // The lines read are the file the run works on: saved by another program since the caller read its
  // persons, it may hold others at their places.
  toolsimpl::RefuseNewerTree(ctx);
  // A file the reader showed in the wrong letters: any tool would write them back (or match the user's
  // names against them), so none runs, in a dry run neither.
  if (lines.ForeignLetters()) throw EGroupEdit(lines.ForeignRefusal(ctx.lang, ctx.file));
  return lines;
}

void TGedTools::Changed() {
  ++changes_;
  if (ctx_.write && ctx_.afterChange) ctx_.afterChange(changes_);
}

void TGedTools::Progress(std::size_t i) {
  if (ctx_.progress && i % 100 == 0) ctx_.progress(std::int64_t(i), std::int64_t(lines_.Size()) - 1);
}

void TGedTools::RefuseUndecodable(std::size_t i) const {
  if (lines_.Undecodable(i)) throw EGroupEdit(TGedLines::UndecodableRefusal(ctx_.lang, ctx_.file, i, lines_.Line(i)));
}

void TGedTools::RefuseChange(std::size_t i, const QString& now) const {
  RefuseUndecodable(i);
  if (now != lines_.Line(i) && lines_.Utf8Letters(i))
    throw EGroupEdit(TGedLines::Utf8LineRefusal(ctx_.lang, ctx_.file, i, lines_.Line(i)));
  if (!lines_.MayChange(i, now)) throw EGroupEdit(lines_.ForeignRefusal(ctx_.lang, ctx_.file, i, lines_.Line(i)));
}

void TGedTools::RefuseNew(std::size_t i, const QString& text) const {
  if (!lines_.MayAdd(text)) throw EGroupEdit(lines_.ForeignRefusal(ctx_.lang, ctx_.file, i, text));
}

void TGedTools::Replace(std::size_t i, const QString& now) {
  RefuseChange(i, now);
  r_.protocol << lines_.Line(i) + QStringLiteral(" -> ") + now;
  lines_.SetLine(i, now);
  Changed();
}

bool TGedTools::SlashPart(const QString& v, qsizetype& from, qsizetype& to) {
  const qsizetype a = v.indexOf(u'/');
  if (a < 0) return false;
  const qsizetype b = v.indexOf(u'/', a + 1);
  from = a + 1;
  to = b < 0 ? v.size() : b;
  return true;
}

void TGedTools::GivenPart(const QString& v, qsizetype& from, qsizetype& to) {
  qsizetype a = 0, e = 0;
  from = 0;
  to = v.size();
  if (!SlashPart(v, a, e)) return;
  to = a - 1;
  if (!TrimCtl(v.left(to)).isEmpty()) return;
  from = std::min(e + 1, v.size());
  to = v.size();
}

void TGedTools::Save() {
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

}  // namespace gedtools
