// The group edit tools on an ".at4" database (a file of the program's own engine). They change rows of
// Values (the persons' name and technical values, the places' name values), Persons.fullname (rebuilt
// from the database's full-name layout, for the persons whose values change, never to an empty name),
// Events.mainpers (the renamed person's old name, where it stands as a whole name in the texts of its
// events) and the names of Places. A write run opens the file writable through the engine and makes all
// its changes inside one transaction, which any exception rolls back before it leaves the tool; a dry
// run opens the file read-only and writes nothing.
//
// The rows a tool needs are read once, in storage order, into memory with their record ids. A tool
// works on that copy (which follows every change, in both runs, so a dry run writes the same protocol
// as the write run) and, in a write run, plans each change; the plan is applied after the tool, in the
// order of the rows in the file (page by page, inserts last), each change to its row by record id (rows
// keep their ids when they are updated or others deleted). Persons are taken in the order of the person
// list (the model read from the same file: the person query's order by id).
//
// Texts: Values.vstr holds a short text (its field size, 120 characters in the files we know); a longer
// text is written cut to that size into vstr and whole into vblob as UTF-16LE (the reader takes vblob
// when vstr is that long). Columns without a long form (Persons.fullname, Events.mainpers, the names of
// Places) are never cut: a text too long for its column is left as it was and the protocol says so.
//
// The tools' bodies are in one file per tool (TechFieldTool.cpp, NamesTool.cpp, SurnameCaseTool.cpp,
// TranslitTool.cpp), the run in RunGroupEdit.cpp, and what they share in ToolsAt4.cpp. Internal to
// sources/groupedit/.
#pragma once

#include "sources/groupedit/At4Layout.h"
#include "sources/readers/At4Reader.h"
#include "sources/readers/DbValues.h"
#include "sources/groupedit/PersonChoice.h"
#include "sources/groupedit/ToolsImpl.h"
#include "sources/readers/Unit2.h"

#include "engine/components/NRDField.h"
#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTypes.h"
#include "platform/NativeFile.h"
#include "platform/qt/MessageFormat.h"
#include "app/core/trans.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace at4tools {

// The short text a reader takes as possibly cut (and then reads vblob).
inline constexpr qsizetype kLongText = 120;

inline QString Wide(const std::string& bytes) { return QString::fromStdU16String(nrd::AnsiToWide(bytes)); }

inline std::string Bytes(const nrd::TField& f) { return f.IsNull() ? std::string() : f.AsString(); }

inline QString WideOf(const nrd::TField& f) { return f.IsNull() ? QString() : QString::fromStdU16String(f.AsWideString()); }

inline std::string Utf16Le(const QString& s) { return dbvalues::Utf16LeOf(s); }

inline QString FromUtf16Le(const std::string& bytes) {
  QString s;
  s.reserve(qsizetype(bytes.size() / 2));
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t c = char16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8));
    if (c == 0) break;
    s += QChar(c);
  }
  return s;
}

// The first `size` characters of a text, never ending in half a surrogate pair.
inline QString Cut(const QString& text, qsizetype size) {
  if (text.size() <= size) return text;
  qsizetype n = size;
  if (n > 0 && text[n - 1].isHighSurrogate()) --n;
  return text.left(n);
}

// Whether a text column keeps 8-bit text in the database's code page (Windows-1251), which lacks most
// characters of other alphabets: the engine refuses another (20343) when the row is written.
inline bool CodePageColumn(const nrd::TField& f) {
  const nrd::TNRDBaseFieldType t = nrd::FieldTypeToBaseType(f.DataType());
  return t != nrd::bftWideClob && !nrd::IsWideStringBaseFieldType(t);
}

// A row's place in its table (page and slot): its bookmark, kept small.
struct TMark {
  std::int32_t page = -1;
  std::uint16_t item = 0;
  bool operator<(const TMark& o) const { return page != o.page ? page < o.page : item < o.item; }
};

// A table of the tool's database, read in storage order; rows are found again by record id.
class TTable {
 public:
  TTable(const std::string& db, const char* name, bool write) : name_(name) {
    t_.SetDatabaseName(db);
    t_.SetTableName(name);
    t_.SetReadOnly(!write);
  }
  void Open() {
    try {
      t_.Open();
    } catch (const std::exception& e) {
      throw EGroupEdit(QStringLiteral("%1: %2").arg(QLatin1String(name_), QString::fromStdString(e.what())));
    }
  }
  nrd::TNRDTable& T() { return t_; }
  nrd::TField& F(const char* field) {
    nrd::TField* f = t_.FindField(field);
    if (f == nullptr) throw EGroupEdit(QStringLiteral("%1.%2: no such column").arg(QLatin1String(name_), QLatin1String(field)));
    return *f;
  }
  TMark Mark() {
    const nrd::TBookmark b = t_.GetBookmark();
    if (b.size() != nrd::TNRDPageItemID::kSize) throw EGroupEdit(QStringLiteral("%1: no record id").arg(QLatin1String(name_)));
    const nrd::TNRDPageItemID id = nrd::TNRDPageItemID::Decode(b.data());
    return {id.PageNo, id.PageItemNo};
  }
  void Go(const TMark& m) {
    nrd::TBookmark b(nrd::TNRDPageItemID::kSize);
    nrd::TNRDPageItemID{m.page, m.item}.Encode(b.data());
    t_.GotoBookmark(b);
  }

 private:
  const char* name_;
  nrd::TNRDTable t_;
};

struct TValueRow {
  TMark mark;
  std::string id;
  QString text;     // the whole text
  bool blob = false;
  std::int64_t planned = -1;  // a row not yet in the file: its insert in the plan
};

struct TPersonRow {
  TMark mark;
  QString fio, sex;
};

struct TRoleRow {
  std::string p, e, er;
  int role = -1;  // er_id as a number, -1 when it is none
};

struct TEventRow {
  TMark mark;
  QString mainpers;
};

class TAt4Tools {
 public:
  TAt4Tools(TToolContext& ctx, const TToolOptions& o) : ctx_(ctx), o_(o), random_(std::random_device{}()) {}

  TToolResult Run();

 private:
  void Close() noexcept;

  void Changed();
  void Progress(std::int64_t pos, std::int64_t max);

  void Layout();

  // ------------------------------------------------------------ reading

  // The values of the given codes, the first row (in storage order) of each code and record.
  void LoadValues(const QStringList& codes, bool allIds = false);
  TValueRow* Value(const std::string& code, const std::string& rid);

  void LoadPersons();

  // The role rows: by person in the order of the index (p_id; er_id), by event in storage order.
  void LoadRoles();

  void LoadEvents();

  // ------------------------------------------------------------ writing

  void SetValue(TValueRow& row, const QString& text);
  void WriteText(TTable& t, const QString& text, bool hadBlob);
  // A new row: it has no record id yet; a later change of it in the same run changes the planned row.
  void InsertValue(const std::string& code, const std::string& rid, const QString& text);
  // Erases the value of a code and record: its row and every later row of the same code and record
  // (which the reader would show next). Returns the texts of those later rows.
  QStringList EraseValue(const std::string& code, const std::string& rid);

  // One change of a write run, applied after the tool.
  struct TOp {
    enum Kind { None, ValueText, ValueInsert, ValueErase, PersonName, EventText, PlaceNames } kind = None;
    TMark mark;
    QString text, text2;
    std::string id, code, rid;
    bool blob = false;
  };
  void Plan(TOp op);
  // A change of a row that is itself a planned insert goes into the insert.
  bool PlannedInsert(TValueRow& row, const QString& text);

  // Applies the plan: table by table, in the order of the rows in the file, then the inserts.
  void Apply();

  // A text for a column without a long form: false (and a protocol line) when it does not fit.
  bool Fits(qsizetype size, const QString& text, const char* column, const QString& who);
  // A text that an 8-bit column (codePage: CodePageColumn) cannot hold ends the run, in a dry run as in a
  // write run, before anything is written, naming the column, the character and the text.
  void RefuseOutsideCodePage(bool codePage, const QString& text, const char* column) const;

  // Gives the person (the query's row) a new full name and puts it into the texts of its events in
  // which it is a main person; returns count plus the event texts changed.
  int RenamePersonAt4(const std::string& id, TPersonRow& p, const QString& full, int count);

  // ------------------------------------------------------------ the tools

  bool SexPassesAt4(const QString& sex) const;

  // A change function that works each distinct text once (names repeat across a tree).
  static std::function<QString(const QString&)> Memo(std::function<QString(const QString&)> change);

  // Tools 1 to 3 on one person: the full name with the changed codes, then each code's value.
  void NamesOfPerson(const std::string& id, TPersonRow& p, const QStringList& codes,
                     const std::function<QString(const QString&)>& change);
  void CountLines();
  // The persons in the person list's order (the model of the same file), each record once.
  template <typename F>
  void ForPersons(const std::function<bool(std::size_t index)>& chosen, F each) {
    const Model& m = ctx_.model;
    std::unordered_set<std::string> done;
    const std::int64_t max = std::int64_t(m.aIndi.size()) - 1;
    for (std::size_t i = 1; i < m.aIndi.size(); ++i) {
      Progress(std::int64_t(i), max);
      if (chosen && !chosen(i)) continue;
      const std::string id = nrd::WideToAnsi(m.aIndi[i]._UID.toStdU16String());
      auto it = persons_by_.find(id);
      if (it == persons_by_.end() || !done.insert(id).second) continue;
      each(id, it->second);
    }
  }
  void LoadForNames(const QStringList& codes);

  void Names();

  void SurnameCase();

  void Translit();

  void Places(const std::function<QString(const QString&)>& change);

  void TechField();

  // The value written to one person the walk reaches.
  void SignPerson(const std::string& code, const std::string& id, const TPersonRow& p);

  // The walk over the event roles from the current person (a depth-first walk that queues the persons
  // a step reaches and walks each queued one in turn; every person is queued once, so it ends).
  void SpreadSignAt4(const std::string& code);

  TToolContext& ctx_;
  const TToolOptions& o_;
  std::mt19937 random_;
  std::unique_ptr<TDataModule2> dm_;
  std::optional<TTable> values_, persons_, events_, roles_, places_;
  std::vector<TFullName> layout_;
  std::unordered_map<std::string, std::unordered_map<std::string, TValueRow>> values_by_;
  qsizetype rowLines_ = 0;  // protocol lines that name a row of a person, not a person
  // The rows of a code and record after its first (values_by_), in storage order.
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<TValueRow>>> later_;
  std::unordered_set<std::string> ids_;
  std::unordered_map<std::string, TPersonRow> persons_by_;
  std::vector<TRoleRow> roleRows_;
  std::unordered_map<std::string, std::vector<std::uint32_t>> byPerson_, byEvent_;
  std::unordered_map<std::string, TEventRow> events_by_;
  qsizetype vstrSize_ = kLongText, fioSize_ = 0, mainpersSize_ = 0;
  bool vstrCodePage_ = false, fioCodePage_ = false, mainpersCodePage_ = false;  // CodePageColumn
  std::vector<TOp> ops_;
  TToolResult r_;
  int changes_ = 0;
  qint64 k_ = 0, l_ = 0, e_ = 0;
};

}  // namespace at4tools
