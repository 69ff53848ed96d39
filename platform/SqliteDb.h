// A thin layer over the sqlite3 C API for the ".at5" family-tree databases: a connection opened by path
// (never created, never a URI, defensive), prepared queries read row by row with typed getters by
// position and by name, transactions, keyed lookups over a table (FindKey) and keyed edits.
//
// The files it opens come from elsewhere and are untrusted:
//   - the connection runs with SQLITE_DBCONFIG_DEFENSIVE on and SQLITE_DBCONFIG_TRUSTED_SCHEMA off, cell
//     size checks on, and a bound on the size of one value;
//   - a value of an unexpected storage class reads as 0, 0.0, an empty text or NULL (see TSqliteValue),
//     never as undefined behaviour; the typed getters never throw for any content.
//   - a read-only connection never writes beside the file: a file in write-ahead mode, or with the
//     journal of another program's unfinished change beside it, is read from a private copy in the
//     temporary folder (removed at Close), where SQLite may replay or roll back what it needs to;
//   - a progress handler may interrupt any statement (the caller's abort flag, a deadline).
// Every failure of SQLite (missing file, not a database, missing table or column, damaged page, busy
// file) raises ESqliteError with SQLite's message, prefixed with the file path where that helps.
// Texts are UTF-8 std::string; blobs are bytes. Plain C++ (no Qt). Single thread: one connection and
// its statements are used by one thread at a time. A query or table must not outlive its connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class ESqliteError : public std::runtime_error {
 public:
  ESqliteError(int code, const std::string& message, int systemErrno = 0)
      : std::runtime_error(message), code_(code), errno_(systemErrno) {}
  // SQLite's extended result code, or 0 for a misuse found by this layer.
  int Code() const { return code_; }
  // The system's errno behind a failed read or write of the file (a full disk: ENOSPC), or 0 when the
  // system gave none; the caller can say the system's reason in the user's language.
  int SystemErrno() const { return errno_; }

 private:
  int code_;
  int errno_;
};

// One value read from a row: its storage class and a copy of its content. Conversions never fail.
class TSqliteValue {
 public:
  enum class Kind { Null, Integer, Float, Text, Blob };

  TSqliteValue() = default;
  static TSqliteValue Integer(std::int64_t v);
  static TSqliteValue Float(double v);
  static TSqliteValue Text(std::string v);
  static TSqliteValue Blob(std::string bytes);

  Kind GetKind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  // INTEGER as is; REAL when it is a whole number within range; TEXT holding exactly a decimal integer
  // (blanks around it allowed); anything else 0.
  std::int64_t AsInteger() const;
  // INTEGER and REAL as numbers; TEXT holding exactly a decimal number; anything else 0.
  double AsFloat() const;
  // TEXT as is; INTEGER and REAL as their decimal text; NULL and BLOB empty.
  std::string AsString() const;
  // BLOB and TEXT as bytes; anything else empty.
  const std::string& AsBytes() const;
  // Boolean read: INTEGER/REAL non-zero, TEXT "1"/"true"/"t"/"yes" (any case) are true; all else false.
  bool AsBoolean() const;

 private:
  Kind kind_ = Kind::Null;
  std::int64_t i_ = 0;
  double f_ = 0;
  std::string s_;
};

class TSqliteConnection {
 public:
  enum class Access { ReadOnly, ReadWrite };

  TSqliteConnection() = default;
  ~TSqliteConnection();
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;

  // Opens an existing database file. The path is a plain file name (made absolute, so it is never taken
  // as a URI); a missing file, a directory or a file that is not an SQLite database raise ESqliteError.
  // Closes a connection that was open before. ReadOnly: see the snapshot rule at the top of this file.
  void Open(const std::string& path, Access access);
  // Finalises every statement of the connection's queries and tables and closes the file (and removes
  // a private copy). Never throws.
  void Close() noexcept;
  bool Connected() const { return db_ != nullptr; }
  const std::string& Path() const { return path_; }
  sqlite3* Handle() const { return db_; }
  // True when the open file is a private copy (see the top of this file).
  bool ReadsCopy() const { return !copyDir_.empty(); }

  // Called every kProgressSteps virtual-machine steps of any statement; returning true interrupts the
  // statement, which then raises ESqliteError with SQLITE_INTERRUPT. An empty handler interrupts nothing.
  // The handler stays until it is replaced; it must not use this connection.
  static constexpr int kProgressSteps = 1000;
  void SetProgressHandler(std::function<bool()> handler) { handler_ = std::move(handler); }
  // How many times the progress point was reached since Open: a measure of the work SQLite did
  // (about kProgressSteps virtual-machine steps each), for tests that count work instead of timing it.
  std::uint64_t ProgressTicks() const { return ticks_; }
  // Adds the progress points of other connections that worked for this one (reading its file beside it).
  void CountWork(std::uint64_t ticks) { ticks_ += ticks; }

  // What a schema name is: a table, a view, a virtual table, another object (index, trigger) or none.
  enum class ObjectKind { None, Table, View, Virtual, Other };
  ObjectKind KindOf(const std::string& name);
  // The column names of a table, in order (empty when there is no such table).
  std::vector<std::string> ColumnsOf(const std::string& table);

  // Runs statements without results (";"-separated).
  void Exec(const std::string& sql);

  // Transactions. Commit and Rollback without a transaction raise ESqliteError.
  void StartTransaction();
  void Commit();
  void Rollback() noexcept;
  bool InTransaction() const;

  // True when the table exists (any case of the name).
  bool TableExists(const std::string& table);
  // True when a full (not partial) index of the table has exactly these leading columns, in this order
  // (any case): only such an index serves every lookup on them.
  bool HasIndexOn(const std::string& table, const std::vector<std::string>& columns);

  // Raises ESqliteError for rc with the connection's message. Used by the query and table classes.
  [[noreturn]] void Fail(int rc, const std::string& context) const;

 private:
  friend class TSqliteStatement;
  static int OnProgress(void* self);
  sqlite3* db_ = nullptr;
  std::string path_;
  std::string copyDir_;  // the folder of the private copy, when reading one
  std::function<bool()> handler_;
  std::uint64_t ticks_ = 0;
};

class TSqliteRowSet;

// Column names by lower-case name, looked up by std::string_view without allocating.
struct TNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};
using TColumnNames = std::unordered_map<std::string, int, TNameHash, std::equal_to<>>;

// One prepared statement with its current row. Owned by a query or table; finalised by them.
class TSqliteStatement {
 public:
  TSqliteStatement(TSqliteConnection& conn, const std::string& sql);
  ~TSqliteStatement();
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  void Reset();
  void Bind(int index, std::int64_t v);  // 1-based parameter index
  void Bind(int index, double v);
  void Bind(int index, std::string_view text);
  void BindBlob(int index, std::string_view bytes);
  void BindNull(int index);
  void Bind(int index, const TSqliteValue& v);
  // Steps once; true when a row is current.
  bool Step();

  int ColumnCount() const;
  std::string ColumnName(int i) const;
  // Position of a column by name (any case), -1 when the result has no such column.
  int ColumnIndex(std::string_view name) const;
  // REQUIRES: a row is current and 0 <= i < ColumnCount(); else a NULL value.
  TSqliteValue Column(int i) const;
  std::int64_t ColumnInteger(int i) const;
  bool ColumnIsNull(int i) const;
  // Appends columns first..first+count-1 of the current row to the row set.
  void AppendTo(TSqliteRowSet& rows, int first, int count) const;

 private:
  TSqliteConnection& conn_;
  sqlite3_stmt* stmt_ = nullptr;
  bool row_ = false;
  TColumnNames names_;  // lower-case column name -> first position
};

// Rows kept in memory in a compact form, column by column: each column keeps its values' words (an
// integer, the bits of a real, or where a text or blob's bytes lie) in the fewest bytes that hold every
// word of the column so far (none while all are 0, else 1, 2, 4 or 8 bytes each; a wider word widens the
// column), and its values' storage classes in one byte for all while they are alike (one byte each once
// they differ). Texts and blobs lie in a pool of fixed-size blocks (each a 4-byte length and its bytes),
// so that a growing pool never moves what it holds. A family tree's columns are small integers, short
// texts or mostly NULL, which costs some bytes per row instead of nine per value. The rows may sit in
// several parts (see Adopt), each with its own columns and pool, so that parts read apart (on several
// threads) join without being copied; a row never spans two parts.
class TSqliteRowSet {
 public:
  void Reset(int columns);
  int Columns() const { return columns_; }
  std::size_t Rows() const { return columns_ ? cellCount_ / std::size_t(columns_) : 0; }
  // Room for this many more rows in the last part, so that reading them moves no row.
  void Reserve(std::size_t rows);
  // Appends the rows of other (same number of columns, whole rows in both) after this set's rows, taking
  // over its storage without a copy; other is left empty with the same columns.
  void Adopt(TSqliteRowSet&& other);
  // REQUIRES: row < Rows(), 0 <= col < Columns().
  TSqliteValue Value(std::size_t row, int col) const;
  TSqliteValue::Kind Kind(std::size_t row, int col) const { return Row(row).Kind(col); }
  // The value when it is an INTEGER or a whole REAL; false otherwise (the key rule of FindKey).
  bool WholeNumber(std::size_t row, int col, std::int64_t& out) const { return Row(row).WholeNumber(col, out); }
  // The bytes of a TEXT value, without a copy (valid until the set changes); false for other values.
  bool TextBytes(std::size_t row, int col, std::string_view& out) const {
    const RowView v = Row(row);
    if (v.Kind(col) != TSqliteValue::Kind::Text) return false;
    out = v.Bytes(col);
    return true;
  }

 private:
  // Bytes a column owns, not initialised until written.
  using Block = std::unique_ptr<std::uint8_t[]>;
  // One column of a part (see the top of the class). The word of cell r is base + step * r plus what
  // words holds for it (modulo 2^64): while the words so far are one value or a run by a fixed step (row
  // ids, constant codes), nothing is held per cell; the first word off the run turns the column into
  // plain words (base and step 0).
  struct Column {
    std::uint8_t width = 0;  // bytes per word held: 0 (none), 1, 2, 4 or 8, sign-extended
    std::uint8_t kind = 0;   // the class of every cell while not mixed
    bool mixed = false;      // the classes differ: one byte per cell in kinds
    bool run = true;         // the words so far are base + step * r
    std::int64_t base = 0, step = 0;
    Block words, kinds;      // room cells each
  };
  // Texts and blobs: a 4-byte length and the bytes, at a place that never moves. Blocks of kBlock bytes
  // are filled in turn; a value longer than a block takes a block of its own (and the places of as many
  // blocks as it spans), so the block of a place is its place / kBlock. A short value met lately (names,
  // places, codes repeat from row to row) is not stored again: its place is given once more.
  class Pool {
   public:
    std::uint64_t Add(const void* p, std::size_t n);
    // Lets go of the recent values (their table's memory), as after the last Add; a later Add starts anew.
    void ForgetRecent() { recent_.reset(); }
    std::string_view At(std::uint64_t place) const {
      const char* b = blocks_[std::size_t(place / kBlock)].get() + place % kBlock;
      std::uint32_t len = 0;
      std::memcpy(&len, b, sizeof len);
      return std::string_view(b + sizeof len, len);
    }

   private:
    static constexpr std::size_t kBlock = std::size_t(64) << 10;
    // Values up to kShort bytes are looked up among the recent ones: kRecent places (+1; 0: none) by
    // the hash of their bytes, each replaced by the next value of its hash.
    static constexpr std::size_t kShort = 64;
    static constexpr std::size_t kRecent = 4096;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::unique_ptr<std::uint64_t[]> recent_;
    std::uint64_t end_ = 0;  // the place of the next value
  };
  // One part: whole rows from row base on, their columns and the pool their texts point into.
  struct Part {
    std::size_t base = 0;
    std::size_t rows = 0;
    std::size_t room = 0;  // rows the columns hold without growing
    std::vector<Column> cols;
    Pool pool;
    TSqliteValue::Kind KindOf(int col, std::size_t r) const {
      const Column& c = cols[std::size_t(col)];
      return static_cast<TSqliteValue::Kind>(c.mixed ? c.kinds[r] : c.kind);
    }
    std::int64_t Word(int col, std::size_t r) const {
      const Column& c = cols[std::size_t(col)];
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(c.base) + static_cast<std::uint64_t>(c.step) * r +
                                       static_cast<std::uint64_t>(Load(c.words.get() + r * c.width, c.width)));
    }
    // Writes cell (r, col); the first `kept` cells of the column keep their values should it widen or mix.
    // The usual cell (of the column's class or a mixed column, on its run or fitting its width) is written
    // here; the rest (the first cells, a new class, a word off the run or wider) by PutSlow.
    void Put(int col, std::size_t r, TSqliteValue::Kind kind, std::int64_t word, std::size_t kept) {
      Column& c = cols[std::size_t(col)];
      const auto k = static_cast<std::uint8_t>(kind);
      if (kept >= 2 && (c.mixed || k == c.kind)) {
        if (c.run) {
          if (word == static_cast<std::int64_t>(static_cast<std::uint64_t>(c.base) + static_cast<std::uint64_t>(c.step) * r)) {
            if (c.mixed) c.kinds[r] = k;
            return;
          }
        } else if (Fits(word, c.width)) {
          if (c.mixed) c.kinds[r] = k;
          Store(c.words.get() + r * c.width, c.width, word);
          return;
        }
      }
      PutSlow(col, r, kind, word, kept);
    }
    void PutSlow(int col, std::size_t r, TSqliteValue::Kind kind, std::int64_t word, std::size_t kept);
    // Room for at least n rows in every column.
    void Grow(std::size_t n);
  };

 public:
  // The cells of one row, read without finding the row again for each column (a few columns of one row
  // cost one lookup). Valid until the set changes. REQUIRES for every call: 0 <= col < Columns().
  class RowView {
   public:
    TSqliteValue::Kind Kind(int col) const { return part_->KindOf(col, r_); }
    // As TSqliteRowSet::WholeNumber.
    bool WholeNumber(int col, std::int64_t& out) const {
      const TSqliteValue::Kind k = Kind(col);
      if (k == TSqliteValue::Kind::Integer) {
        out = part_->Word(col, r_);
        return true;
      }
      return k == TSqliteValue::Kind::Float && WholeReal(part_->Word(col, r_), out);
    }

   private:
    friend class TSqliteRowSet;
    std::int64_t Word(int col) const { return part_->Word(col, r_); }
    // The bytes of a TEXT or BLOB cell.
    std::string_view Bytes(int col) const { return part_->pool.At(static_cast<std::uint64_t>(Word(col))); }
    const Part* part_;
    std::size_t r_;
  };
  // REQUIRES: row < Rows().
  RowView Row(std::size_t row) const {
    RowView v;
    if (row < head_.rows) {
      v.part_ = &head_;
      v.r_ = row;
    } else {
      v.part_ = AtTail(row);
      v.r_ = row - v.part_->base;
    }
    return v;
  }
  void Set(std::size_t row, int col, const TSqliteValue& v);
  // Appends one value: the next cell of the last row, or the first of a new row when that one is full.
  void Append(const TSqliteValue& v);
  // Orders two values as SQLite's ORDER BY does with the BINARY collation: NULL first, then numbers
  // (INTEGER and REAL by value), then texts, then blobs (both by their bytes); <0, 0 or >0. Equal
  // values are equal for DISTINCT and UNION as well.
  static int Compare(const TSqliteRowSet& a, std::size_t ra, int ca, const TSqliteRowSet& b, std::size_t rb, int cb);

 private:
  friend class TSqliteStatement;
  static std::int64_t Load(const std::uint8_t* p, int width) {
    switch (width) {
      case 0:
        return 0;
      case 1:
        return static_cast<std::int8_t>(*p);
      case 2: {
        std::int16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
      }
      case 4: {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
      }
      default: {
        std::int64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
      }
    }
  }
  // Whether a word is held by this width, sign-extended (see Column).
  static bool Fits(std::int64_t w, int width) {
    switch (width) {
      case 0:
        return w == 0;
      case 1:
        return w == static_cast<std::int8_t>(w);
      case 2:
        return w == static_cast<std::int16_t>(w);
      case 4:
        return w == static_cast<std::int32_t>(w);
      default:
        return true;
    }
  }
  static void Store(std::uint8_t* p, int width, std::int64_t w) {
    switch (width) {
      case 0:
        break;
      case 1:
        *p = static_cast<std::uint8_t>(w);
        break;
      case 2: {
        const auto v = static_cast<std::int16_t>(w);
        std::memcpy(p, &v, sizeof v);
        break;
      }
      case 4: {
        const auto v = static_cast<std::int32_t>(w);
        std::memcpy(p, &v, sizeof v);
        break;
      }
      default:
        std::memcpy(p, &w, sizeof w);
    }
  }
  const Part* AtTail(std::size_t row) const;
  static bool WholeReal(std::int64_t bits, std::int64_t& out);
  Part& PartOf(std::size_t row);
  Part& Last() { return tail_.empty() ? head_ : tail_.back(); }
  // Writes a whole row at the end of the last part.
  void PushRow(const std::uint8_t* kinds, const std::int64_t* words);
  // Takes one value as the next cell (a row is written once it is whole).
  void PushCell(TSqliteValue::Kind kind, std::int64_t word);
  // The word that holds a value (its bytes stored in `pool`).
  static std::int64_t WordOf(Pool& pool, const TSqliteValue& v);
  int columns_ = 0;
  std::size_t cellCount_ = 0;
  int nextCol_ = 0;  // the column of the next cell appended
  // The cells of the row being appended, until it is whole.
  std::vector<std::uint8_t> pendingKinds_;
  std::vector<std::int64_t> pendingWords_;
  Part head_;
  std::vector<Part> tail_;  // parts taken over by Adopt, in row order
  // For each block of kTailBlock rows after the head's, the first tail part that may hold its rows: a
  // row of any part is found in a step or two, however many parts there are.
  static constexpr int kTailBlockShift = 12;
  std::vector<std::uint32_t> tailStart_;
};

// A query: SQL text, Open, then walk the rows with Eof/Next. FetchAll reads the remaining rows into
// memory at once (the statement runs once), after which RecordCount is exact and the walk reads from
// memory.
class TSqliteQuery {
 public:
  explicit TSqliteQuery(TSqliteConnection& conn) : conn_(conn) {}

  void SetSQL(const std::string& sql);
  const std::string& SQL() const { return sql_; }
  // Parameters bound before Open / ExecSQL (1-based), kept until the SQL text changes.
  void SetParam(int index, TSqliteValue v);
  void Open();
  void Close() noexcept;
  bool Active() const { return stmt_ != nullptr; }
  // Runs a statement that returns no rows (INSERT, UPDATE, DELETE); returns the number of changed rows.
  std::int64_t ExecSQL();

  // Fetches the current and all further rows into memory. REQUIRES: Active().
  void FetchAll();
  // All rows after FetchAll; before it, the number of rows read so far.
  std::int64_t RecordCount() const { return read_; }
  bool Eof() const { return !Active() || eof_; }
  void Next();

  int FieldCount() const;
  // By position (0-based) or name; a missing column raises ESqliteError, a missing row reads NULL.
  TSqliteValue Field(int i) const;
  TSqliteValue FieldByName(std::string_view name) const;
  // Position of a column by name (any case); raises ESqliteError when there is none.
  int FieldIndex(std::string_view name) const;

 private:
  void Bind(TSqliteStatement& st) const;
  TSqliteConnection& conn_;
  std::string sql_;
  std::vector<std::pair<int, TSqliteValue>> params_;
  std::unique_ptr<TSqliteStatement> stmt_;
  bool eof_ = true;
  bool fetched_ = false;
  TSqliteRowSet rows_;
  std::size_t at_ = 0;  // current row in rows_ after FetchAll
  std::int64_t read_ = 0;
};

// A table reached by key: IndexFieldNames lists the key columns (";"-separated, as "rec_table;f_id;
// rec_id"); FindKey with the leading key values makes the first matching row (in key, then row order)
// current. How a lookup runs:
//   - with Prefetch, or when the file has no index on the key columns, Open reads the key columns (and
//     the FieldNames columns, when Prefetch) of every row once into memory with a hash over the whole
//     key: a FindKey with every key value then costs no SQL, and other columns are read by row id when
//     asked for;
//   - otherwise, and for lookups with fewer key values than key columns, FindKey is one SQL statement
//     (indexed when the file has the index).
// A table without row ids (WITHOUT ROWID) is always kept in memory whole, as nothing can be read back by
// row id. The table is read in its own storage order (no index the file may hold is used for it), so
// what is kept does not depend on the file's indexes.
class TSqliteTable {
 public:
  explicit TSqliteTable(TSqliteConnection& conn) : conn_(conn) {}

  std::string TableName;
  std::string IndexFieldNames;
  bool Prefetch = false;
  std::string FieldNames;  // with Prefetch: the columns kept in memory besides the keys (";"-separated)

  void Open();
  // Open in two steps, so that the rows may be read through another connection to the same file (on
  // another thread): Prepare does everything Open does but read the kept rows; while NeedsFill, Fill
  // reads them through from, and until then the table finds no row. Fill touches nothing of the table's
  // own connection, and nothing else may use the table while it runs.
  void Prepare();
  bool NeedsFill() const { return active_ && !fillSql_.empty(); }
  void Fill(TSqliteConnection& from);
  // Fill in parts, for reading on several threads: PlanFill splits the rows into at most parts ranges
  // of row ids (one for a table without row ids) and returns how many it made; FillPart(from, k) reads
  // range k through from into a part of its own (parts may be read at once, each by one thread, through
  // connections of their own, and one that failed may be read again); FinishFill joins the parts in row
  // order without copying them and builds the lookup. The rows kept are those Fill keeps, in its order.
  // REQUIRES: NeedsFill(); FillPart and FinishFill after PlanFill.
  int PlanFill(int parts);
  void FillPart(TSqliteConnection& from, int k);
  void FinishFill();
  void Close() noexcept;
  bool Active() const { return active_; }
  // True when full-key lookups run as SQL over the file's index, false when the in-memory hash serves
  // them. REQUIRES: Active().
  bool UsesFileIndex() const { return !keyed_; }
  // Counts the Open calls: column positions a caller found stay valid while it is unchanged.
  std::uint64_t Generation() const { return generation_; }

  // Integer key values for the first keys.size() key columns (1 to the number of key columns).
  bool FindKey(std::initializer_list<std::int64_t> keys);
  bool FindKey(const std::int64_t* keys, std::size_t n);
  // The current row (the last found); NULL values when there is none.
  bool HasRow() const { return hasRow_; }
  TSqliteValue FieldByName(std::string_view name) const;
  TSqliteValue Field(int i) const;
  // Position of a column by name (any case); raises ESqliteError when there is none.
  int FieldIndex(std::string_view name) const;
  int FieldCount() const { return static_cast<int>(columns_.size()); }

  // The rows kept in memory (see above), in storage order; 0 when the table is reached by SQL.
  std::size_t KeptRows() const { return keyed_ ? rows_.Rows() : 0; }
  // Whether table column i (see FieldIndex) is kept in memory.
  bool Kept(int i) const { return keyed_ && i >= 0 && i < FieldCount() && colMap_[std::size_t(i)] >= 0; }
  // Column i of kept row r. REQUIRES: r < KeptRows(), Kept(i).
  TSqliteValue KeptValue(std::size_t r, int i) const { return rows_.Value(r, colMap_[std::size_t(i)]); }
  // The storage class of column i of kept row r, without making its value. REQUIRES: as KeptValue.
  TSqliteValue::Kind KeptKind(std::size_t r, int i) const { return rows_.Kind(r, colMap_[std::size_t(i)]); }
  // Kept row r, whose column i is at KeptColumn(i) in the view. REQUIRES: r < KeptRows(), Kept(i).
  TSqliteRowSet::RowView KeptRowView(std::size_t r) const { return rows_.Row(r); }
  int KeptColumn(int i) const { return colMap_[std::size_t(i)]; }
  // The value of column i of kept row r when it is an INTEGER or a whole REAL. REQUIRES: as KeptValue.
  bool KeptWhole(std::size_t r, int i, std::int64_t& out) const { return rows_.WholeNumber(r, colMap_[std::size_t(i)], out); }
  // The bytes of column i of kept row r when it is TEXT, without a copy. REQUIRES: as KeptValue.
  bool KeptText(std::size_t r, int i, std::string_view& out) const { return rows_.TextBytes(r, colMap_[std::size_t(i)], out); }
  // The kept row FindKey would make current for every key value, -1 when none; the current row stays.
  // Changes nothing but the hash over the kept keys, which the first lookup that needs it builds (once,
  // under a lock), so threads may look up at once while no one edits or reopens the table. Raises
  // ESqliteError unless the rows are kept (KeptRows) and keys holds one value per key column.
  std::ptrdiff_t FindKeptRow(std::initializer_list<std::int64_t> keys) const;

  // Sets one column of the current row (keyed by the row id) and returns true when a row changed.
  // REQUIRES: HasRow() and a read-write connection; the table must have row ids.
  bool UpdateCurrent(std::string_view column, const TSqliteValue& v);

 private:
  std::uint64_t HashKey(const std::int64_t* keys) const;
  std::ptrdiff_t FindKept(const std::int64_t* keys) const;
  // The hash over the kept keys, built at the first lookup that needs it: a reader that finds its rows
  // another way never pays for it.
  void EnsureHash() const;
  void BuildHash() const;
  TSqliteConnection& conn_;
  bool active_ = false;
  bool useIndex_ = false;
  bool hasRowid_ = false;
  bool keyed_ = false;
  std::uint64_t generation_ = 0;
  bool dirty_ = false;  // a key column was edited: the hash is rebuilt before the next keyed lookup
  std::vector<std::string> keys_;
  std::vector<std::string> columns_;
  TColumnNames names_;
  // SQL lookups: one statement per number of leading keys used.
  std::vector<std::unique_ptr<TSqliteStatement>> byKeys_;
  // In memory: column 0 the row id, 1..n the keys, then the prefetched columns; colMap_ gives each
  // table column's place there (-1: read by row id on demand through byRowid_).
  TSqliteRowSet rows_;
  std::vector<int> colMap_;
  std::string fillSql_;  // the statement that reads the kept rows, until Fill has run
  // The row-id ranges of a fill in parts ([first, last] each; none: the whole table at once), the rows
  // read for each, and a bound on the rows a part makes room for ahead.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges_;
  std::vector<TSqliteRowSet> parts_;
  std::size_t reserveBound_ = 0;
  // Open addressing: the key hash's upper 32 bits and row index + 1 (0 = empty slot), so a probe that
  // meets another key rarely touches the row.
  mutable std::vector<std::uint64_t> slots_;
  mutable std::mutex hashMutex_;
  mutable std::atomic<bool> hashed_{false};
  mutable std::unordered_map<int, std::unique_ptr<TSqliteStatement>> byRowid_;
  // The current row: a row of rows_ (cachedRow_ >= 0) or the copy of a row read by SQL.
  std::ptrdiff_t cachedRow_ = -1;
  std::vector<TSqliteValue> row_;
  std::int64_t rowid_ = 0;
  bool hasRow_ = false;
};

// Row-id ranges that split the rows of a table into at most parts pieces of about equal width, in row
// order ([first, last] each, found through the table's own key in a few page reads); none when the table
// has no row ids or no rows. A scan of each range in turn reads the rows a full scan reads, in its order.
std::vector<std::pair<std::int64_t, std::int64_t>> RowidRanges(TSqliteConnection& c, const std::string& table,
                                                               int parts);
// A bound on the rows worth making room for ahead in a table of this file (from the file's size), so that
// a table whose row ids are far apart costs no large reservation.
std::size_t RowReserveBound(TSqliteConnection& c);

// Quotes an identifier for SQL text ("name" with inner quotes doubled).
std::string SqlIdent(std::string_view name);

}  // namespace platform
