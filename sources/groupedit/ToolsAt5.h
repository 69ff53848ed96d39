// The group edit tools on an ".at5" database: they change only rows of ValuesStr, a write run inside one
// transaction that any exception rolls back before it goes on. Persons come from the model read from the
// same file (_UID is the person's id). The rows a tool needs are read once, keyed in memory (the file's
// indexes are not relied on); changes go by row id. A value may be kept in several rows of one field (a
// name in two languages): name replacement, surname case and the technical field change the row the
// reader shows (the last row of the person's own database, rec_db_id 0), a clear of the technical field
// removes every such row, transliteration changes every row.
//
// Text columns: vstr holds at most 150 characters, vblob the whole text as UTF-8. A tool works on the
// whole text (vblob when vstr may be cut) and writes vstr cut to 150 characters plus the whole text in
// vblob when the text is longer or the row had a vblob, so a long text is never cut.
//
// The tools' bodies are in one file per tool (TechFieldTool.cpp, NamesTool.cpp, SurnameCaseTool.cpp,
// TranslitTool.cpp), the run in RunGroupEdit.cpp, and what they share in ToolsAt5.cpp. Internal to
// sources/groupedit/.
#pragma once

#include "sources/groupedit/PersonChoice.h"
#include "sources/groupedit/ToolsImpl.h"
#include "sources/readers/Unit3.h"

#include "platform/CodePage.h"
#include "platform/SqliteDb.h"
#include "platform/qt/MessageFormat.h"

#include <sqlite3.h>

#include <QSet>

#include <unordered_map>

namespace at5tools {

using platform::TSqliteStatement;
using platform::TSqliteValue;

struct TRow {
  std::int64_t rowid = 0;
  int table = 0, field = 0;
  std::int64_t rec = 0;
  QString text;       // the whole text
  bool blob = false;  // the row has a vblob
  // The text's bytes are no UTF-8 (a value another program stored in another code page): its text shows
  // them as U+FFFD, so no text made from it may replace it (SetText).
  bool undecodable = false;
};

// A row's whole text from its columns: vstr, or vblob when vstr may be cut and vblob holds more.
inline void SetFullText(TRow& r, const TSqliteValue& vstr, const TSqliteValue& vblob) {
  const auto utf8 = [](const std::string& b) { return platform::IsValidUtf8(std::string_view(b)); };
  const std::string s8 = vstr.AsString();
  const QString s = QString::fromUtf8(s8.data(), qsizetype(s8.size()));
  const std::string& b = vblob.AsBytes();
  if (s.size() >= 120 && !b.empty()) {
    const QString whole = QString::fromUtf8(b.data(), qsizetype(b.size()));
    if (whole.size() >= s.size()) {
      r.text = whole;
      r.undecodable = !utf8(b);
      return;
    }
  }
  r.text = s;
  r.undecodable = !utf8(s8);
}

class TAt5Tools {
 public:
  TAt5Tools(TToolContext& ctx, const TToolOptions& o) : ctx_(ctx), o_(o) {}

  TToolResult Run();

 private:
  void Changed();

  // The rows of table `table` with field `field`, one per record: the first (by row id), or with `shown`
  // the one the reader shows: of the rows of the main database (rec_db_id 0) the last.
  std::unordered_map<std::int64_t, TRow>& Rows(int table, int field, bool shown = false);
  TRow* Find(int table, int field, std::int64_t rec, bool shown = false);

  // Writes a new text into a row (write run); the cached row follows in both runs. A text made from the
  // row's own (fromOld) may not replace one whose bytes are no UTF-8: that ends the run (both runs),
  // naming the value, before anything is written.
  void SetText(TRow& row, const QString& text, bool fromOld = true);
  void BindText(TSqliteStatement& st, int vstr, int vblob, const QString& text, bool hadBlob);
  void Insert(int field, std::int64_t rec, const QString& text);
  void Erase(const TRow& row);

  static bool Id(const TINDI& p, std::int64_t& id);
  // The sex filter of these tools: a person of no recorded sex passes both.
  bool Passes(const TINDI& p) const;

  void TechField();

  void Names();

  void SurnameCase();

  // Every row of the names and places asked (a value may be kept in several rows, in several languages),
  // from the first row to the last.
  void Translit();

  TToolContext& ctx_;
  const TToolOptions& o_;
  platform::TSqliteConnection conn_;
  std::unique_ptr<TSqliteStatement> update_, insert_, erase_;
  std::unordered_map<std::int64_t, std::unordered_map<std::int64_t, TRow>> rows_;
  TToolResult r_;
  int changes_ = 0;
};

}  // namespace at5tools
