// INSERT, UPDATE and DELETE.
#include "engine/sql/statements/NRDSQLDML.h"
#include "engine/sql/operators/NRDStatementBounds.h"

#include "engine/components/NRDDataSet.h"
#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDFinally.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/foundation/NRDTypes.h"
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "engine/foundation/NRDNamedList.h"
#include "engine/sql/expressions/NRDExpressionGrammar.h"
#include "engine/sql/statements/NRDSQLProcessor.h"
#include "engine/sql/statements/NRDSQLSelect.h"
#include "engine/storage/locks/NRDLockManager.h"
#include "engine/storage/tables/NRDCursor.h"

namespace nrd::sql {

namespace {

bool IsNameType(TTokenType t) { return t == tktString || t == tktQuotedString || t == tktBracketedString; }

constexpr std::string_view kCountMismatch =
    "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d";

void Sleep(std::int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The locks a statement that changes rows of a table outside a transaction takes at its start, all
// or none: the table's write lock (ltRW) and the read locks of the SELECTs nested in the statement,
// which read other tables (or this one) while it changes rows. Had the nested SELECTs taken theirs
// only when they ran, the statement would wait for a table while it holds its own: another writer
// holding that table and waiting for the statement's (a statement the other way round) would wait
// for it in turn, each for the other, until one side's tries ran out a minute and more later. A try
// that misses a lock lets go of all before it waits, `delayMs` apart, with the table's data
// unlocked in between (`dataLocked`) so that other sessions of this process can finish; no lock
// after `rounds` tries: `failCode` "Table is locked". An exclusive lock is then tried once. All are
// released by the destructor.
//
// Within a transaction a statement takes no table lock of its own: the transaction's ltXIRW, which
// its rows take, lets every other session read, and no other session can hold the ltXIRW that its
// commit would need beside it, so a nested SELECT that waits there closes no circle.
class TStatementLocks {
 public:
  TStatementLocks(TNRDCursor& cursor, TNRDNestedSelects& nested, bool dataLocked, std::int32_t rounds,
                  std::int32_t delayMs, std::int32_t failCode)
      : FCursor(cursor), FNested(nested) {
    // Beside nested SELECTs the write lock is tried twice in a try, as their read locks are.
    const std::int32_t tries = FNested.Empty() ? 1 : 2;
    const auto lockAll = [&] {
      FLocked = FCursor.LockTable(ltRW, tries, 20, true);
      return FLocked && FNested.LockTables();
    };
    const auto pause = [&] {
      CallLockWaitHook();
      if (dataLocked) FCursor.UnlockTableData();
      Sleep(delayMs);
      if (dataLocked) FCursor.LockTableData();
    };
    bool locked = false;
    try {
      // The writer keeps its turn before new readers through the pauses between its rounds.
      TNRDWriterWaitScope waitScope;
      locked = LockAllOrNone(lockAll, [&] { return Release(); }, rounds, pause, 20226);
    } catch (...) {
      Release();
      throw;
    }
    if (!locked) throw ENRDException(failCode, "Table is locked");
    FExclusive = FCursor.LockTable(ltXIRW, 1, 0, false);
  }
  ~TStatementLocks() {
    try {
      if (FExclusive) FCursor.UnlockTable(ltXIRW, false);
      Release();
    } catch (...) {
    }
  }
  TStatementLocks(const TStatementLocks&) = delete;
  TStatementLocks& operator=(const TStatementLocks&) = delete;

 private:
  bool Release() {
    const bool nested = FNested.UnlockTables();
    const bool own = !FLocked || FCursor.UnlockTable(ltRW, false);
    FLocked = FLocked && !own;
    return own && nested;
  }
  TNRDCursor& FCursor;
  TNRDNestedSelects& FNested;
  bool FLocked = false;
  bool FExclusive = false;
};

// The lock rounds of UPDATE and DELETE for their table and their nested SELECTs' tables.
struct TableLockRounds : TStatementLocks {
  TableLockRounds(TNRDCursor& cursor, TNRDNestedSelects& nested)
      : TStatementLocks(cursor, nested, true, SQLLockRetries().Rounds, SQLLockRetries().DelayMs, 20223) {}
};

// True when the command's text holds a SELECT in parentheses after token `firstToken`.
bool HasNestedSelect(const TNRDLexer& lexer, std::int32_t commandNo, std::int32_t firstToken) {
  if (commandNo < 0 || commandNo >= lexer.NumCommands()) return false;
  const std::vector<TToken>& tokens = lexer.Commands[static_cast<std::size_t>(commandNo)].Tokens;
  for (std::size_t k = static_cast<std::size_t>(std::max(firstToken, 0)) + 1; k < tokens.size(); ++k)
    if (IsReservedWordToken(tokens[k], rwSELECT) && tokens[k - 1].TokenType == tktLeftParenthesis) return true;
  return false;
}

}  // namespace

// ----- INSERT -------------------------------------------------------------------------------------------------

TNRDSQLInsert::~TNRDSQLInsert() = default;

void TNRDSQLInsert::Parse() {
  // Nested SELECTs of the values are read through the SELECT layer.
  const TNRDSQLContext context = ContextOf(LQuery);
  TNRDSQLContextScope scope(*LLex, context);
  FCommandNo = LLex->CurrentCommandNo();
  FFirstTokenNo = LLex->GetCurrentTokenNo();
  if (!GetCurrentToken()) throw ENRDException(30204, "Blank SQL command");
  const std::int32_t commandNo = LLex->CurrentCommandNo();
  if (commandNo >= 0 && commandNo < LLex->NumCommands())
    for (const TToken& t : LLex->Commands[static_cast<std::size_t>(commandNo)].Tokens)
      if (t.TokenType == tktParameter) ++FParamTokens;
  NextOrRaise(30205);
  if (!IsWord(rwINTO)) RaiseTokenExpected(30206, "INTO");
  constexpr std::string_view kTableExpected = "Table name expected, but '%s' found at line %d, column %d";
  auto isTableToken = [this] {
    return IsNameType(Token.TokenType) || Token.TokenType == tktReservedWord || Token.TokenType == tktParameter;
  };
  NextOrRaise(30207);
  if (!isTableToken()) RaiseAtToken(30207, kTableExpected);
  if (IsWord(rwMEMORY)) {
    IntoMemory = true;
    NextOrRaise(30208);
    if (!isTableToken()) RaiseAtToken(30208, kTableExpected);
  }
  TableName = NameText();
  NextOrRaise(30209);
  if (Token.TokenType == tktDot) {
    DatabaseFileName = TableName;
    NextOrRaise(30493);
    if (!IsNameType(Token.TokenType) && Token.TokenType != tktParameter) RaiseAtToken(30493, kTableExpected);
    TableName = NameText();
    NextOrRaise(30209);
  }
  if (IsWord(rwPASSWORD)) {
    NextOrRaise(30210);
    if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter)
      RaiseAtToken(30210, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    Password = NameText();
    NextOrRaise(30211);
  }
  if (Token.TokenType == tktLeftParenthesis) {
    TToken next;
    if (LLex->LookNextToken(next) && IsReservedWordToken(next, rwSELECT)) {
      GetNextToken();
      ParseSelect();
      if (AtEnd() || Token.TokenType != tktRightParenthesis) {
        if (!AtEnd()) GetCurrentToken();
        throw ENRDException(20256, "Missing symbol ')' at line %d, column %d", {Token.LineNum, Token.ColumnNum});
      }
      GetNextToken();
      return;
    }
    for (;;) {
      NextOrRaise(30213);
      if (!IsNameType(Token.TokenType) && Token.TokenType != tktReservedWord)
        RaiseAtToken(2156, "Field name expected, but '%s' found at line %d, column %d");
      FieldNames.push_back(Token.Text);
      NextOrRaise(30212);
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma)
        RaiseAtToken(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
    if (!GetNextToken()) RaiseUnexpectedEnd(30213);
  }
  if (IsWord(rwVALUES)) {
    ParseValues();
    return;
  }
  if (Token.TokenType == tktLeftParenthesis) {
    NextOrRaise(30213);
    ParseSelect();
    if (!AtEnd()) {
      GetCurrentToken();
      if (Token.TokenType == tktRightParenthesis) GetNextToken();
    }
    return;
  }
  if (IsWord(rwSELECT)) {
    ParseSelect();
    return;
  }
  RaiseAtToken(30213, "Unexpected token '%s' found at line %d, column %d");
}

void TNRDSQLInsert::ParseSelect() {
  if (!IsWord(rwSELECT)) RaiseTokenExpected(30213, "SELECT");
  TNRDSelectCommandFactory factory = GetSelectCommandFactory();
  if (factory == nullptr) throw ENRDException(30039, "Not implemented yet");
  InternalSelecter = factory(LLex, LQuery);
  if (!AtEnd()) GetCurrentToken();
}

void TNRDSQLInsert::ParseValues() {
  if (!GetNextToken() || Token.TokenType != tktLeftParenthesis)
    RaiseAtToken(30214, "'(' symbol expected, but '%s' found at line %d, column %d");
  for (;;) {
    // Token is the row's '('.
    FRowPositions.emplace_back(Token.LineNum, Token.ColumnNum);
    std::vector<TValueItem> row;
    // Rows are mostly as wide as the column list or the row before.
    row.reserve(!FieldNames.empty() ? FieldNames.size() : (FieldValues.empty() ? 4 : FieldValues.back().size()));
    for (;;) {
      if (!GetNextToken()) RaiseUnexpectedEnd(30203);
      // The value's first token as the lexer holds it (its token list stays as it is meanwhile).
      const std::int32_t startNo = LLex->GetCurrentTokenNo();
      auto startToken = [&]() -> const TToken& {
        return LLex->Commands[static_cast<std::size_t>(LLex->CurrentCommandNo())].Tokens[static_cast<std::size_t>(startNo)];
      };
      const TTokenType startType = Token.TokenType;
      const TTokenType nextType = LLex->NextTokenType();
      if ((startType == tktInt || startType == tktFloat || startType == tktQuotedString) &&
          (nextType == tktComma || nextType == tktRightParenthesis)) {
        // A lone literal: the value the grammar reads it as (its first choice), kept without an
        // expression of its own.
        ReadLiteralToken(Token, row.emplace_back().Literal);
        GetNextToken();
      } else {
        auto e = std::make_unique<TNRDExpression>();
        e->ParseForValueExpression(LLex);
        if (e->Root() == nullptr) {
          Token = startToken();
          RaiseAtToken(30357, "Error parsing parameter '%s' at line %d, column %d");
        }
        const bool alone = LLex->GetCurrentTokenNo() == startNo + 1;
        if (alone && startType == tktParameter && NodeAs<TNRDExprNodeConst>(e->Root()) != nullptr)
          FParamSlots.push_back({FieldValues.size(), row.size(), startToken(), nullptr});
        row.emplace_back().Expression = std::move(e);
        if (!GetCurrentToken()) RaiseUnexpectedEnd(30203);
      }
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma)
        RaiseAtToken(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
    // Every row is checked against the column list, not only the first.
    if (!FieldNames.empty() && row.size() != FieldNames.size())
      throw ENRDException(20259, kCountMismatch,
                          {static_cast<std::int32_t>(FieldNames.size()), static_cast<std::int32_t>(row.size()),
                           FRowPositions.back().first, FRowPositions.back().second});
    FieldValues.push_back(std::move(row));
    if (!GetNextToken()) return;
    if (Token.TokenType != tktComma) RaiseAtToken(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    if (!GetNextToken() || Token.TokenType != tktLeftParenthesis)
      RaiseAtToken(30214, "'(' symbol expected, but '%s' found at line %d, column %d");
  }
}

bool TNRDSQLInsert::RebindParams(const TNRDSQLParams& params, bool namesAsBefore) {
  if (InternalSelecter != nullptr || FParamTokens == 0 || static_cast<std::int32_t>(FParamSlots.size()) != FParamTokens)
    return false;
  // The kinds of value the grammar reads as the same constant; any other value is parsed anew.
  auto plain = [](const TNRDVariant& v) { return v.IsNull() || v.IsNumericDataType() || v.IsStringDataType(); };
  // The same parameter objects under the same names: each slot's parameter is the one found last
  // time (a query passes its parameters again before every run).
  if (!namesAsBefore || !FSlotsFound) {
    FSlotsFound = false;
    for (TParamSlot& slot : FParamSlots) {
      const TToken& t = slot.Token;
      if (!t.ParamValue || !plain(*t.ParamValue)) return false;  // the first parse read it otherwise
      slot.Param = t.ParamNo >= 0 ? (t.ParamNo < params.Count() ? params.Items(t.ParamNo) : nullptr)
                                  : params.GetParamByName(t.Text);
      if (slot.Param == nullptr) return false;
    }
    FSlotsFound = true;
  }
  for (const TParamSlot& slot : FParamSlots)
    if (!plain(*slot.Param)) return false;
  for (const TParamSlot& slot : FParamSlots) {
    const TNRDSQLParam& p = *slot.Param;
    TValueItem& item = FieldValues[slot.Row][slot.Column];
    // A value with bytes reads as its copy would (an empty one copies as a NULL): the row takes it
    // in place. The store leaves a value of the field's type as it is and converts any other into
    // a value of its own, so the parameter is the same for every slot that names it.
    if (!p.IsNull() && p.DataSize() > 0) {
      item.Bound = &p;
      continue;
    }
    item.Bound = nullptr;
    auto* k = NodeAs<TNRDExprNodeConst>(item.Expression->Root());
    // As the grammar reads a parameter: its value, or a NULL of its type (of Integer when it has none).
    if (p.IsNull()) k->Value.Clear(p.DataType() == bftUnknown ? bftSignedInt32 : p.DataType());
    else k->Value.Assign(p, true);
  }
  return true;
}

const TNRDSQLContext& TNRDSQLInsert::RunContext(TNRDDataSet* query) {
  TRunCache& run = FRun;
  TNRDDatabase* db = query != nullptr ? query->Database() : nullptr;
  bool same = run.Context != nullptr && run.Query == query && run.Database == db;
  if (same && query != nullptr) {
    const TNRDSQLContext& c = *run.Context;
    same = c.InMemory == query->InMemory() && c.DatabaseName == query->DatabaseName() &&
           c.SessionName == query->SessionName();
    // The database's cache of open tables is made again after the database was closed.
    if (same && db != nullptr) {
      const std::shared_ptr<TNRDIdleTables>& idle = db->IdleTables();
      same = !c.IdleTables.owner_before(idle) && !idle.owner_before(c.IdleTables);
    }
  }
  if (!same) {
    run.Query = query;
    run.Database = db;
    run.Context = std::make_unique<TNRDSQLContext>(ContextOf(query));
    run.Kept = nullptr;
  }
  return *run.Context;
}

void TNRDSQLInsert::ExecSQL(TNRDDataSet* query, bool isRoot, bool, bool&, TNRDAO*, TNRDCursor*) {
  RowsAffected = 0;
  const TNRDSQLContext& context = RunContext(query);
  TNRDSQLContextScope scope(*LLex, context);
  if (InternalSelecter == nullptr && OpenTables != nullptr && FRun.Kept != nullptr && FRun.OpenTables == OpenTables) {
    // The same target as the last run (RunContext forgets it when the query's names changed).
    if (!FRun.Kept->Active()) FRun.Kept->Open();
    InsertLiteralRows(*FRun.Kept, context);
    return;
  }
  if (InternalSelecter == nullptr && OpenTables != nullptr) {
    // Literal rows go through a table kept open for the next run of the same statement.
    const char sep = '\x01';
    std::string key = query->SessionName() + sep + query->DatabaseName() + sep + (query->InMemory() ? "M" : "") + sep +
                      DatabaseFileName + sep + TableName + sep + Password + sep + (IntoMemory ? "M" : "");
    TNRDTable* kept = OpenTables->Find(key);
    if (kept == nullptr) {
      // A table of the query's own database may come from, and goes back to, its cache of open
      // tables.
      std::weak_ptr<TNRDIdleTables> idle;
      std::unique_ptr<TNRDTable> table;
      if (DatabaseFileName.empty() && !IntoMemory && !query->InMemory() && query->Database() != nullptr) {
        idle = query->Database()->IdleTables();
        table = idle.lock()->Take(TableName);
      }
      std::unique_ptr<TNRDDatabase> database;
      if (table == nullptr) {
        OpenExternalTable(query, DatabaseFileName, TableName, Password, IntoMemory, table, database);
        table->Open();
      }
      kept = &OpenTables->Keep(std::move(key), std::move(table), std::move(database), std::move(idle));
    } else if (!kept->Active()) {
      // Its database was closed in between.
      kept->Open();
    }
    FRun.Kept = kept;
    FRun.OpenTables = OpenTables;
    InsertLiteralRows(*kept, context);
    return;
  }
  std::unique_ptr<TNRDTable> table;
  std::unique_ptr<TNRDDatabase> database;
  OpenExternalTable(query, DatabaseFileName, TableName, Password, IntoMemory, table, database);
  table->Open();
  Finally closer([&] { table->Close(); });
  if (InternalSelecter != nullptr) InsertSelectedRows(query, isRoot, *table);
  else InsertLiteralRows(*table, context);
}

namespace {
bool InTransaction(const TNRDTable& table);
bool BatchCanBeUndone(const TNRDTable& table);
// True for the codes of a wait for the file's own locks (the header lock and, for a commit, the
// readers' lock) that ran out.
bool IsFileWaitSpent(int nativeError);
}  // namespace

// Rows of a file's table are written to it once per statement, not once per row (each write is a
// journal, and each a sync of the file and its folder): several rows go through one batch. The
// rows before a failing one are kept, as when each row was written by itself: the batch is undone
// and they are stored again. Such a batch holds the table's write lock, waited for as INSERT ...
// SELECT waits for it; a single row takes no lock of its own, unless a value has a nested SELECT.
void TNRDSQLInsert::InsertLiteralRows(TNRDTable& table, const TNRDSQLContext& context) {
  std::size_t stored = 0;
  // Values with a nested SELECT read its tables under locks the statement takes at its start with
  // the table's write lock, and keeps to its end.
  TNRDNestedSelects nested;
  if (table.Cursor() != nullptr && !InTransaction(table) && HasNestedSelect(*LLex, FCommandNo, FFirstTokenNo))
    nested = TNRDNestedSelects(*LLex, context, FCommandNo, FFirstTokenNo);
  std::optional<TStatementLocks> locks;
  if (!nested.Empty()) {
    locks.emplace(*table.Cursor(), nested, false, SQLLockRetries().InsertTries, SQLLockRetries().InsertDelayMs, 20224);
    StatementLocked();
  }
  if (FieldValues.size() < 2 || InTransaction(table) || !BatchCanBeUndone(table) || table.Cursor() == nullptr) {
    StoreLiteralRows(table, FieldValues.size(), stored);
    return;
  }
  TNRDCursor& cursor = *table.Cursor();
  const bool ownLock = !locks;
  if (ownLock && !cursor.LockTable(ltRW, SQLLockRetries().InsertTries, SQLLockRetries().InsertDelayMs, true))
    throw ENRDException(20224, "Table is locked");
  const bool exclusive = ownLock && cursor.LockTable(ltXIRW, 1, 0, false);
  Finally unlock([&] {
    if (exclusive) cursor.UnlockTable(ltXIRW, false);
    if (ownLock) cursor.UnlockTable(ltRW, false);
  });
  cursor.BeginBatchUpdate();
  try {
    StoreLiteralRows(table, FieldValues.size(), stored);
    cursor.EndBatchUpdate();
  } catch (...) {
    cursor.CancelBatchUpdate();
    const std::size_t kept = stored;
    RowsAffected = 0;
    stored = 0;
    if (kept > 0) {
      cursor.BeginBatchUpdate();
      try {
        StoreLiteralRows(table, kept, stored);
        cursor.EndBatchUpdate();
      } catch (...) {
        cursor.CancelBatchUpdate();
        RowsAffected = 0;
      }
    }
    throw;
  }
}

void TNRDSQLInsert::StoreLiteralRows(TNRDTable& table, std::size_t count, std::size_t& stored) {
  std::vector<TField*> named;
  for (const std::string& name : FieldNames) named.push_back(&table.FieldByName(name));
  // Where it may, each row is built beside the data set's record and posted without the data
  // set's re-read of it afterwards.
  std::optional<TNRDDataSet::TRecordWriter> writer;
  if (TNRDDataSet::TRecordWriter::Usable(table)) writer.emplace(table, TNRDDataSet::TRecordWriter::TUsableSeen{});
  std::size_t widest = 0;
  for (const auto& row : FieldValues) widest = std::max(widest, row.size());
  std::vector<TNRDVariant>& scratch = FRun.Scratch;
  if (scratch.size() < widest) scratch.resize(widest);
  for (std::size_t r = 0; r < count; ++r) {
    auto& row = FieldValues[r];
    if (FieldNames.empty() && static_cast<std::int32_t>(row.size()) > table.FieldCount())
      throw ENRDException(20259, kCountMismatch,
                          {table.FieldCount(), static_cast<std::int32_t>(row.size()), FRowPositions[r].first,
                           FRowPositions[r].second});
    if (writer) writer->Insert();
    else table.Insert();
    try {
      for (std::size_t c = 0; c < row.size(); ++c) {
        TField& field = named.empty() ? table.Fields(static_cast<std::int32_t>(c)) : *named[c];
        const TNRDVariant* v = row[c].Value();
        if (v == nullptr)
          throw ENRDException(30356, "Parameter Value undefined (FieldName='%s', Type='%s')",
                              {field.FieldName(), AdvancedFieldTypeToSQLName(FieldTypeToAdvancedFieldType(field.DataType()))});
        AssignVariantToField(v, field, &scratch[c]);
      }
    } catch (...) {
      if (writer) writer->Cancel();
      else table.Cancel();
      throw;
    }
    if (writer) {
      writer->Post();
    } else {
      try {
        table.Post();
      } catch (...) {
        table.Cancel();
        throw;
      }
    }
    ++RowsAffected;
    ++stored;
  }
}

void TNRDSQLInsert::InsertSelectedRows(TNRDDataSet* query, bool isRoot, TNRDTable& table) {
  bool readOnly = true;
  InternalSelecter->ExecSQL(query, isRoot, false, readOnly, nullptr, nullptr);
  TNRDDataSet* result = InternalSelecter->GetResultDataset();
  if (result == nullptr) throw ENRDException(20001, "Error creating table handle");
  // A copy first when the rows are read from a stored table as it is (the target itself, maybe),
  // which must not show the rows being added. Rows the SELECT made into a table of its own are
  // read from there: a copy of them would pass every value through memory once more.
  TNRDDataSet* rows = result;
  std::unique_ptr<TNRDTable> copy;
  struct DropCopy {
    std::unique_ptr<TNRDTable>& t;
    ~DropCopy() {
      if (!t) return;
      try {
        t->Close();
        t->DeleteTable();
      } catch (...) {
      }
    }
  } dropCopy{copy};
  TNRDDatabase* db = query->Database();
  if (!InternalSelecter->ResultIsOwnTable()) {
    copy = std::make_unique<TNRDTable>(nullptr);
    copy->SetSessionName(query->SessionName());
    copy->SetTemporary(true);
    copy->SetTableName(MakeUniqueName("TmpTableForInsert"));
    copy->SetDisableTempFiles(query->InMemory() ? true : (db != nullptr && db->DisableTempFiles()));
    std::string log;
    if (!copy->ImportTable(*result, log)) throw ENRDException(20001, "Error creating table handle");
    copy->Open();
    rows = copy.get();
  }
  rows->First();

  std::vector<TField*> targets;
  const std::int32_t columns = rows->FieldCount();
  if (!FieldNames.empty()) {
    if (static_cast<std::int32_t>(FieldNames.size()) != columns)
      throw ENRDException(20259, kCountMismatch,
                          {static_cast<std::int32_t>(FieldNames.size()), columns, Token.LineNum, Token.ColumnNum});
    for (const std::string& name : FieldNames) targets.push_back(&table.FieldByName(name));
  } else {
    if (columns > table.FieldCount())
      throw ENRDException(20259, kCountMismatch, {table.FieldCount(), columns, Token.LineNum, Token.ColumnNum});
    for (std::int32_t i = 0; i < columns; ++i) targets.push_back(&table.Fields(i));
  }

  auto copyRows = [&] {
    for (; !rows->Eof(); rows->Next()) {
      CheckStatementCancelled();
      table.Insert();
      try {
        for (std::int32_t i = 0; i < columns; ++i) CopyFieldValue(rows->Fields(i), *targets[static_cast<std::size_t>(i)]);
        table.Post();
      } catch (...) {
        table.Cancel();
        throw;
      }
      ++RowsAffected;
    }
  };

  TNRDCursor& cursor = *table.Cursor();
  if (db != nullptr && db->InTransaction()) {
    copyRows();
    return;
  }
  if (!cursor.LockTable(ltRW, SQLLockRetries().InsertTries, SQLLockRetries().InsertDelayMs, true))
    throw ENRDException(20224, "Table is locked");
  const bool exclusive = cursor.LockTable(ltXIRW, 1, 0, false);
  try {
    cursor.BeginBatchUpdate();
    try {
      copyRows();
      cursor.EndBatchUpdate();
    } catch (...) {
      cursor.CancelBatchUpdate();
      throw;
    }
  } catch (...) {
    if (exclusive) cursor.UnlockTable(ltXIRW, false);
    cursor.UnlockTable(ltRW, false);
    throw;
  }
  if (exclusive) cursor.UnlockTable(ltXIRW, false);
  cursor.UnlockTable(ltRW, false);
}

// ----- UPDATE and DELETE: the shared part ---------------------------------------------------------------

TNRDSQLLockRetries& SQLLockRetries() {
  static TNRDSQLLockRetries retries;
  return retries;
}

std::size_t& SQLKeptRowBytes() {
  static std::size_t bytes = 32 << 20;
  return bytes;
}

// The row of the table being changed, as the subqueries of SET and WHERE see it: an operator
// whose columns are the table's (qualified by the table's name or pseudonym, or not at all) and
// whose current row is the record given by SetRecord. A correlated subquery reads its outer
// columns from it, as a SELECT's subquery reads them from the enclosing operator.
class TNRDSQLTargetRow final : public TNRDAO {
 public:
  TNRDSQLTargetRow(TNRDCursor& cursor, std::string tableName, std::string pseudonym)
      : FCursor(cursor), FTableName(std::move(tableName)), FPseudonym(std::move(pseudonym)) {}
  // REQUIRES: the record stays valid while expressions bound to this operator are evaluated.
  void SetRecord(void* record) { FRecord = record; }

  std::int32_t FindFieldForExpression(const std::string& tableName, const std::string& fieldName) override {
    if (!tableName.empty() && !SameText(tableName, FTableName) && !SameText(tableName, FPseudonym)) return -1;
    auto column = std::make_unique<TNRDExprNodeField>(&FCursor, fieldName, std::string());
    std::int32_t no = -1;
    if (!column->FindFieldInCursor(&FCursor, no)) return -1;
    for (std::size_t i = 0; i < FColumns.size(); ++i)
      if (FColumns[i]->FFieldNo == no) return static_cast<std::int32_t>(i);
    column->AssignCursor(&FCursor, nullptr, nullptr);
    FColumns.push_back(std::move(column));
    return static_cast<std::int32_t>(FColumns.size() - 1);
  }
  // With a pseudonym the table answers to it alone.
  std::int32_t FindFieldByAlias(const std::string& tableName, const std::string& fieldName) override {
    if (!tableName.empty() && !FPseudonym.empty() && !SameText(tableName, FPseudonym)) return -1;
    return FindFieldForExpression(tableName, fieldName);
  }
  void ReadFieldForExpression(std::int32_t fieldNo, TNRDVariant& value) override {
    TNRDExprNodeField& column = Column(fieldNo);
    column.AssignCursorBuffer(FRecord, false);
    value.Assign(column.GetDataValue(), true);
  }
  TNRDAdvancedFieldType FieldTypeForExpression(std::int32_t fieldNo) override { return Column(fieldNo).GetDataType(); }
  std::int32_t FieldSizeForExpression(std::int32_t fieldNo) override { return Column(fieldNo).GetDataSize(); }

 private:
  TNRDExprNodeField& Column(std::int32_t fieldNo) {
    if (fieldNo < 0 || static_cast<std::size_t>(fieldNo) >= FColumns.size())
      throw ENRDException(10306, "Invalid field number - FieldNo = %d, FieldCount = %d",
                          {fieldNo, static_cast<std::int32_t>(FColumns.size())});
    return *FColumns[static_cast<std::size_t>(fieldNo)];
  }
  TNRDCursor& FCursor;
  std::string FTableName, FPseudonym;
  void* FRecord = nullptr;
  std::vector<std::unique_ptr<TNRDExprNodeField>> FColumns;  // the columns asked for, in order
};

namespace {

// The one table of the internal SELECT. Its rows can be changed only when the SELECT reads that
// table alone and passes its rows on unchanged; a join, a grouping, a row limit or a set operator
// would give rows of a table of their own, so such a statement is refused.
const TNRDTableReference& TargetOf(const TNRDSQLUnion& select) {
  const TNRDQueryExprNode& root = *select.FRootNode;
  const TNRDSQLSelect* s = root.NodeType == qetSelect ? root.SelectCommand.get() : nullptr;
  bool plain = s != nullptr && s->FromTables.size() == 1 && s->FromTables.front()->TableType == attTable &&
               s->GroupByFields.ItemCount() == 0 && !s->HavingCondition && !s->Distinct && s->TopRowCount < 0 &&
               select.IntoTable.empty();
  if (plain && !s->AllFields)
    for (const TNRDSelectListItem& item : s->SelectList)
      if (item.IsExpression && item.ValueExpr && item.ValueExpr->IsAggregated()) plain = false;
  if (!plain) throw ENRDException(10107, "Dataset is in read only mode");
  return *s->FromTables.front();
}

// The WHERE of the internal SELECT, split in two. The parts without a nested SELECT become the
// table cursor's filter (an indexed column is then read through its index); the parts with one are
// tested on each row the filter lets through, bound to the row of the table, so that a
// correlated subquery sees that row.
struct TTargetWhere {
  std::unique_ptr<TNRDExpression> Filter;
  std::vector<std::unique_ptr<TNRDExpression>> RowTests;
};

TTargetWhere WhereOf(const TNRDSQLUnion& select, const TNRDSQLContext& context, TNRDSQLTargetRow& row) {
  TTargetWhere where;
  const TNRDSQLSelect& s = *select.FRootNode->SelectCommand;
  if (!s.SearchCondition || s.SearchCondition->IsEmpty()) return where;
  auto own = [&](TNRDExprNodePtr node) {
    auto e = std::make_unique<TNRDExpression>(std::move(node));
    e->FInMemory = context.InMemory;
    e->FSessionName = context.SessionName;
    e->FDatabaseName = context.DatabaseName;
    return e;
  };
  std::unique_ptr<TNRDExpression> whole = own(s.SearchCondition->Root()->Clone());
  if (!whole->HasSubquery()) {
    where.Filter = std::move(whole);
    return where;
  }
  for (TNRDExprNodePtr& part : whole->TakeAndParts()) {
    std::unique_ptr<TNRDExpression> e = own(std::move(part));
    if (e->HasSubquery()) {
      e->AssignAO(&row, nullptr);
      where.RowTests.push_back(std::move(e));
    } else if (!where.Filter) {
      where.Filter = std::move(e);
    } else {
      where.Filter->AddAndMoveNodesFromExpression(*e);
    }
  }
  return where;
}

}  // namespace

// The records of the rows an UPDATE gathered, as read, in blocks from the engine's page pool: a
// statement after another takes the memory the one before gave back instead of faulting in fresh
// pages for one large buffer (which cost more than reading the rows again).
class TNRDKeptRows {
 public:
  explicit TNRDKeptRows(std::size_t recordSize)
      : FRecordSize(recordSize), FPerBlock(std::max<std::size_t>(1, kBlockBytes / std::max<std::size_t>(1, recordSize))) {}
  ~TNRDKeptRows() { Clear(); }
  TNRDKeptRows(const TNRDKeptRows&) = delete;
  TNRDKeptRows& operator=(const TNRDKeptRows&) = delete;

  std::size_t Count() const { return FCount; }
  // The r-th record added. REQUIRES: r < Count().
  const std::uint8_t* Record(std::size_t r) const {
    return static_cast<const std::uint8_t*>(FBlocks[r / FPerBlock]) + (r % FPerBlock) * FRecordSize;
  }
  void Add(const void* record) {
    if (FCount == FBlocks.size() * FPerBlock)
      FBlocks.push_back(GlobalMemoryManager().GetPageMem(static_cast<std::int64_t>(FPerBlock * FRecordSize)));
    std::memcpy(static_cast<std::uint8_t*>(FBlocks[FCount / FPerBlock]) + (FCount % FPerBlock) * FRecordSize, record,
                FRecordSize);
    ++FCount;
  }
  void Clear() {
    for (void* b : FBlocks) GlobalMemoryManager().FreeMem(b);
    FBlocks.clear();
    FCount = 0;
  }

 private:
  static constexpr std::size_t kBlockBytes = 64 << 10;
  std::size_t FRecordSize;
  std::size_t FPerBlock;
  std::size_t FCount = 0;
  std::vector<void*> FBlocks;
};

namespace {

// The record IDs of the rows the WHERE lets through, in the cursor's order. The filter stays on
// the cursor only while they are gathered. All rows are gathered before any is changed, so a
// subquery over the table being changed reads it as it was before the statement. The rows are
// read through the cursor into a buffer of this routine's own: the data set's current row and
// calculated fields play no part in choosing them.
// `records`, when given, receives the rows as read, one record buffer each in the order of the IDs,
// as long as they fit in SQLKeptRowBytes(); past that it is left empty and the rows are read again
// when they are changed.

std::vector<TNRDPageItemID> GatherRows(TNRDTable& table, TTargetWhere& where, TNRDSQLTargetRow& row,
                                       TNRDKeptRows* records = nullptr) {
  TNRDCursor& cursor = *table.Cursor();
  std::vector<TNRDPageItemID> rows;
  const std::size_t recordSize = static_cast<std::size_t>(cursor.RecordBufferSize());
  if (records != nullptr) records->Clear();
  struct Scratch {
    TNRDCursor& c;
    void* buffer;
    ~Scratch() {
      c.SetSQLFilter(nullptr, nullptr, nullptr);
      c.DisableRecordBitmap();
      c.FreeRecordBuffer(buffer);
    }
  } scratch{cursor, cursor.AllocateRecordBuffer()};
  if (where.Filter != nullptr) {
    cursor.SetSQLFilter(where.Filter.get(), nullptr, nullptr);
    cursor.DisableRecordBitmap();
  }
  auto expect = [&](std::int64_t count) {
    // Room for the rows at once, not grown (and copied) as they come; rows that will not fit in
    // the bound are not kept from the start.
    rows.reserve(static_cast<std::size_t>(count));
    if (records == nullptr) return;
    const std::size_t bytes = static_cast<std::size_t>(count) * recordSize;
    if (bytes > SQLKeptRowBytes()) {
      records->Clear();
      records = nullptr;
    }
  };
  cursor.ReadViewRecords(scratch.buffer, [&](const TNRDPageItemID& id) {
    CheckStatementCancelled();
    if (!where.RowTests.empty()) {
      row.SetRecord(scratch.buffer);
      for (auto& test : where.RowTests)
        if (!test->GetResult()) return true;
    }
    rows.push_back(id);
    if (records != nullptr) {
      if ((records->Count() + 1) * recordSize > SQLKeptRowBytes()) {
        records->Clear();
        records = nullptr;
      } else {
        records->Add(scratch.buffer);
      }
    }
    return true;
  }, expect);
  return rows;
}

// Makes the data set's current row the record `id` (as its bookmark would).
void GotoRecord(TNRDTable& table, const TNRDPageItemID& id, TBookmark& bookmark) {
  bookmark.resize(6);
  std::memcpy(bookmark.data(), &id.PageNo, 4);
  std::memcpy(bookmark.data() + 4, &id.PageItemNo, 2);
  table.GotoBookmark(bookmark);
}

bool InTransaction(const TNRDTable& table) { return table.Database() != nullptr && table.Database()->InTransaction(); }

// A MEMORY or TEMP table writes through: a cancelled batch keeps what it changed.
bool IsFileWaitSpent(int nativeError) {
  switch (nativeError) {
    case 20213:  // commit
    case 20230:  // open, a read beside a writer
    case 20231:  // allocation
    case 20232:
    case 20236:  // page count
      return true;
    default:
      return false;
  }
}

bool BatchCanBeUndone(const TNRDTable& table) {
  return !table.InMemory() && !table.Temporary() && !SameText(table.DatabaseName(), "TEMP");
}

// Parses the internal SELECT at the lexer's current token; nothing may follow it in the command.
std::unique_ptr<TNRDSQLUnion> ParseInternalSelect(TNRDLexer& lexer, TNRDDataSet* query) {
  const TNRDSQLContext context = ContextOf(query);
  TNRDSQLContextScope scope(lexer, context);
  auto select = std::make_unique<TNRDSQLUnion>(lexer, query);
  TToken t;
  // A word the SELECT did not take would otherwise be dropped silently, and a WHERE cut short
  // changes more rows than were meant.
  if (lexer.GetCurrentToken(t))
    throw ENRDException(20260, "End of SQL command expected, but '%s' found at line %d, column %d",
                        {t.Text, t.LineNum, t.ColumnNum});
  return select;
}

TToken MakeToken(TTokenType type, std::string text, TReservedWord word = rwNone) {
  TToken t;
  t.TokenType = type;
  t.ReservedWord = word;
  t.Text = std::move(text);
  return t;
}

}  // namespace

// ----- UPDATE -------------------------------------------------------------------------------------------------

TNRDSQLUpdate::~TNRDSQLUpdate() = default;

void TNRDSQLUpdate::Parse() {
  // Nested SELECTs of the values are read through the SELECT layer.
  const TNRDSQLContext context = ContextOf(LQuery);
  TNRDSQLContextScope scope(*LLex, context);
  FCommandNo = LLex->CurrentCommandNo();
  FFirstTokenNo = LLex->GetCurrentTokenNo();
  if (!GetCurrentToken()) throw ENRDException(30216, "Blank SQL command");
  if (!GetNextToken() || (!IsNameType(Token.TokenType) && Token.TokenType != tktReservedWord &&
                          Token.TokenType != tktParameter))
    RaiseAtToken(30217, "Table name expected, but '%s' found at line %d, column %d");
  TNRDTableNameParts parts;
  ParseTableName(parts);
  DatabaseFileName = parts.DatabaseFileName;
  TableName = parts.TableName;
  IntoMemory = parts.InMemory;
  Password = parts.Password;
  FTablePseudonym = parts.Pseudonym;
  if (AtEnd() || !IsWord(rwSET)) RaiseTokenExpected(30220, "SET");
  NextOrRaise(30223);
  if (Token.TokenType == tktLeftParenthesis) ParseRowForm();
  else ParseAssignments();

  // The internal SELECT: select * from [MEMORY] ['file' .] table [pseudonym] [PASSWORD 'pw'] [WHERE ...].
  FSelectLexer = std::make_unique<TNRDLexer>("", nullptr, true);
  FSelectLexer->AddCommand();
  FSelectLexer->AddToken(MakeToken(tktReservedWord, "select", rwSELECT));
  FSelectLexer->AddToken(MakeToken(tktString, "*"));
  FSelectLexer->AddToken(MakeToken(tktReservedWord, "from", rwFROM));
  if (IntoMemory) FSelectLexer->AddToken(MakeToken(tktReservedWord, "MEMORY", rwMEMORY));
  if (!DatabaseFileName.empty()) {
    FSelectLexer->AddToken(MakeToken(tktQuotedString, DatabaseFileName));
    FSelectLexer->AddToken(MakeToken(tktDot, "."));
  }
  FSelectLexer->AddToken(MakeToken(tktBracketedString, TableName));
  if (!FTablePseudonym.empty()) FSelectLexer->AddToken(MakeToken(tktBracketedString, FTablePseudonym));
  if (!Password.empty()) {
    FSelectLexer->AddToken(MakeToken(tktReservedWord, "PASSWORD", rwPASSWORD));
    FSelectLexer->AddToken(MakeToken(tktQuotedString, Password));
  }
  if (!AtEnd() && IsWord(rwWHERE)) {
    TToken t = Token;
    do {
      FSelectLexer->AddToken(t);
    } while (LLex->GetNextToken(t));
  }
  FSelectLexer->SetCurrentTokenNo(0);
  InternalSelecter = ParseInternalSelect(*FSelectLexer, LQuery);
}

void TNRDSQLUpdate::ParseRowForm() {
  IsFieldValuesSubquery = true;
  NextOrRaise(30223);
  ParseNameList(FieldNames);
  if (AtEnd() || Token.TokenType != tktRightParenthesis) RaiseTokenExpected(30494, ")");
  if (!GetNextToken() || Token.Text != "=") RaiseTokenExpected(30495, "=");
  NextOrRaise(30223);
  FieldValuesSubqueryExpr = std::make_unique<TNRDExpression>();
  FieldValuesSubqueryExpr->ParseForRowSubqueryExpression(LLex);
  if (FieldValuesSubqueryExpr->Root() == nullptr)
    RaiseAtToken(30357, "Error parsing parameter '%s' at line %d, column %d");
  GetCurrentToken();
}

void TNRDSQLUpdate::ParseAssignments() {
  for (;;) {
    if (!IsNameType(Token.TokenType) && Token.TokenType != tktReservedWord)
      RaiseAtToken(30221, "Field name expected, but '%s' found at line %d, column %d");
    std::string name = Token.Text;
    NextOrRaise(30221);
    // table.column names the target itself; its pseudonym is no qualifier here.
    if (Token.TokenType == tktDot && SameText(name, TableName)) {
      NextOrRaise(30221);
      if (!IsNameType(Token.TokenType) && Token.TokenType != tktReservedWord)
        RaiseAtToken(30221, "Field name expected, but '%s' found at line %d, column %d");
      name = Token.Text;
      NextOrRaise(30221);
    }
    if (Token.Text != "=" || Token.TokenType == tktQuotedString || Token.TokenType == tktBracketedString)
      RaiseTokenExpected(30221, "=");
    NextOrRaise(30223);
    const TToken start = Token;
    auto value = std::make_unique<TNRDExpression>();
    value->ParseForValueExpression(LLex);
    if (value->Root() == nullptr) {
      Token = start;
      RaiseAtToken(30357, "Error parsing parameter '%s' at line %d, column %d");
    }
    FieldNames.push_back(name);
    FieldValues.push_back(std::move(value));
    if (!GetCurrentToken() || IsWord(rwWHERE)) return;
    if (Token.TokenType != tktComma) RaiseTokenExpected(30222, ",");
    NextOrRaise(30223);
  }
}

void TNRDSQLUpdate::ExecSQL(TNRDDataSet* query, bool, bool, bool&, TNRDAO*, TNRDCursor*) {
  RowsAffected = 0;
  const TNRDSQLContext context = ContextOf(query);
  TNRDSQLContextScope scope(*LLex, context);
  // The WHERE was read from the internal SELECT's own lexer: its nested SELECTs run here too.
  TNRDSQLContextScope whereScope(*FSelectLexer, context);
  const TNRDTableReference& target = TargetOf(*InternalSelecter);
  std::unique_ptr<TNRDTable> table;
  std::unique_ptr<TNRDDatabase> database;
  OpenExternalTable(query, target.DatabaseName, target.TableName, target.Password, target.InMemory || IntoMemory,
                    table, database);
  table->Open();
  Finally closer([&] { table->Close(); });
  TNRDCursor& cursor = *table->Cursor();
  TNRDSQLTargetRow targetRow(cursor, target.TableName, target.Pseudonym);
  TTargetWhere where = WhereOf(*InternalSelecter, context, targetRow);
  // A value with a nested SELECT reads the row through the target-row operator, so that a
  // correlated subquery sees it; the others read the cursor's fields directly.
  for (auto& value : FieldValues) {
    if (value->HasSubquery()) value->AssignAO(&targetRow, nullptr);
    else value->AssignCursor(&cursor, nullptr, nullptr);
  }
  if (FieldValuesSubqueryExpr) FieldValuesSubqueryExpr->AssignAO(&targetRow, nullptr);

  // The table's data stays locked for the statement (recursive within this thread).
  cursor.LockTableData();
  Finally dataLock([&] { cursor.UnlockTableData(); });
  // The rows as the gathering read them, so that changing them needs no second read: nothing but
  // this statement changes the table until it ends (its data stays locked), and it changes each
  // row once.
  TNRDKeptRows asRead(static_cast<std::size_t>(cursor.RecordBufferSize()));
  bool keepRows = !FieldValuesSubqueryExpr && TNRDDataSet::TRecordWriter::Usable(*table);
  for (auto& value : FieldValues) keepRows = keepRows && !value->HasSubquery();
  auto gatherAndChange = [&] {
    const std::vector<TNRDPageItemID> rows = GatherRows(*table, where, targetRow, keepRows ? &asRead : nullptr);
    const bool kept = !rows.empty() && asRead.Count() == rows.size();
    ChangeRows(*table, rows, targetRow, kept ? &asRead : nullptr);
  };
  if (InTransaction(*table)) {
    gatherAndChange();
    return;
  }
  // The SELECTs of SET and WHERE (both in the command's text) read their tables under locks the
  // statement takes with its own.
  TNRDNestedSelects nested(*LLex, context, FCommandNo, FFirstTokenNo);
  const TNRDSQLLockRetries& retries = SQLLockRetries();
  for (std::int32_t attempt = 1;; ++attempt) {
    TableLockRounds locks(cursor, nested);
    StatementLocked();
    cursor.BeginBatchUpdate();
    try {
      gatherAndChange();
      cursor.EndBatchUpdate();
      return;
    } catch (const ENRDException& e) {
      cursor.CancelBatchUpdate();
      RowsAffected = 0;
      // A wait for the file itself (its header and readers' locks: another process's commit or the
      // statements of readers beside this writer) has run its whole bound already; running the
      // batch again would only wait as long again.
      if (attempt >= retries.UpdateAttempts || !BatchCanBeUndone(*table) || IsFileWaitSpent(e.NativeError)) throw;
    } catch (...) {
      cursor.CancelBatchUpdate();
      RowsAffected = 0;
      if (attempt >= retries.UpdateAttempts || !BatchCanBeUndone(*table)) throw;
    }
    // The locks go with `locks` at the end of this pass; the next attempt takes them anew.
    Sleep(retries.UpdateRetryDelayMs);
  }
}

void TNRDSQLUpdate::ChangeRows(TNRDTable& table, const std::vector<TNRDPageItemID>& rows,
                               TNRDSQLTargetRow& targetRow, const TNRDKeptRows* asRead) {
  TBookmark bookmark;
  std::vector<TField*> fields;
  for (const std::string& name : FieldNames) fields.push_back(&table.FieldByName(name));
  TNRDExprNode* rowSubquery = FieldValuesSubqueryExpr ? FieldValuesSubqueryExpr->Root() : nullptr;
  // Every new value is computed from the row as it was before the first of them is stored.
  auto computeFrom = [&](void* record, std::vector<TNRDVariant>& values) {
    values.resize(fields.size());
    targetRow.SetRecord(record);
    for (auto& value : FieldValues) value->AssignCursorBuffer(record, false);
    if (rowSubquery != nullptr) rowSubquery->ResetSubqueryFieldValues();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const TNRDVariant* v = rowSubquery != nullptr ? rowSubquery->GetSubqueryFieldValue(static_cast<std::int32_t>(i))
                                                    : FieldValues[i]->GetValue(true);
      if (v == nullptr) throw ENRDException(30359, "Value is Null");
      values[i].Assign(*v, true);
    }
  };
  // The expressions read the row as the data set holds it (the cursor lends its buffer to the
  // data set only for the length of a read).
  auto compute = [&](std::vector<TNRDVariant>& values) { computeFrom(table.ActiveRecordBuffer(), values); };
  auto store = [&](std::vector<TNRDVariant>& values) {
    table.Edit();
    try {
      for (std::size_t i = 0; i < fields.size(); ++i) AssignVariantToField(&values[i], *fields[i]);
      table.Post();
    } catch (...) {
      table.Cancel();
      throw;
    }
    ++RowsAffected;
  };
  // A nested SELECT may read the table being changed: it must see the table as it was before the
  // statement, so every new value is computed before the first row is changed.
  bool readsFirst = rowSubquery != nullptr;
  for (auto& value : FieldValues) readsFirst = readsFirst || value->HasSubquery();
  if (readsFirst) {
    std::vector<std::vector<TNRDVariant>> values(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      GotoRecord(table, rows[r], bookmark);
      compute(values[r]);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      GotoRecord(table, rows[r], bookmark);
      store(values[r]);
    }
    return;
  }
  std::vector<TNRDVariant> values;
  if (TNRDDataSet::TRecordWriter::Usable(table)) {
    // Each row read once into the writer's record, changed in a copy of it and stored; the
    // values read the row as it was read.
    TNRDDataSet::TRecordWriter writer(table, TNRDDataSet::TRecordWriter::TUsableSeen{});
    // The table's definitions stay as they are while its data is locked for the statement: the
    // checks of each change resolve them once.
    TNRDCursor::TRowChangeHold plan(*table.Cursor());
    std::vector<TNRDVariant> scratch(fields.size());
    // Each value as its expression holds it: every expression reads the record as read (which
    // stays as it is until the next Edit) and keeps its own result, so no value needs a copy
    // before the fields are written.
    std::vector<const TNRDVariant*> results(fields.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      CheckStatementCancelled();
      writer.Edit(rows[r], asRead != nullptr ? asRead->Record(r) : nullptr);
      try {
        void* record = writer.OldRecord();
        targetRow.SetRecord(record);
        for (auto& value : FieldValues) value->AssignCursorBuffer(record, false);
        for (std::size_t i = 0; i < fields.size(); ++i) {
          results[i] = FieldValues[i]->GetValue(true);
          if (results[i] == nullptr) throw ENRDException(30359, "Value is Null");
        }
        for (std::size_t i = 0; i < fields.size(); ++i) AssignVariantToField(results[i], *fields[i], &scratch[i]);
      } catch (...) {
        writer.Cancel();
        throw;
      }
      writer.Post();
      ++RowsAffected;
    }
    return;
  }
  for (const TNRDPageItemID& row : rows) {
    CheckStatementCancelled();
    GotoRecord(table, row, bookmark);
    compute(values);
    store(values);
  }
}

// ----- DELETE -------------------------------------------------------------------------------------------------

TNRDSQLDelete::~TNRDSQLDelete() = default;

void TNRDSQLDelete::Parse() {
  const std::int32_t commandNo = LLex->CurrentCommandNo();
  if (commandNo < 0 || commandNo >= LLex->NumCommands() || LLex->Commands[static_cast<std::size_t>(commandNo)].Tokens.empty())
    throw ENRDException(30224, "Unexpected end of SQL command found at line %d, column %d",
                        {Token.LineNum, Token.ColumnNum});
  // DELETE FROM t WHERE c is read as select * FROM t WHERE c.
  std::vector<TToken>& tokens = LLex->Commands[static_cast<std::size_t>(commandNo)].Tokens;
  TToken select = MakeToken(tktReservedWord, "select", rwSELECT);
  select.LineNum = tokens.front().LineNum;
  select.ColumnNum = tokens.front().ColumnNum;
  tokens.insert(tokens.begin(), select);
  TToken& star = tokens[1];
  star.TokenType = tktString;
  star.ReservedWord = rwNone;
  star.Text = "*";
  LLex->SetCurrentTokenNo(0);
  FCommandNo = commandNo;
  InternalSelecter = ParseInternalSelect(*LLex, LQuery);
}

void TNRDSQLDelete::ExecSQL(TNRDDataSet* query, bool, bool, bool&, TNRDAO*, TNRDCursor*) {
  RowsAffected = 0;
  const TNRDSQLContext context = ContextOf(query);
  TNRDSQLContextScope scope(*LLex, context);
  const TNRDTableReference& target = TargetOf(*InternalSelecter);
  std::unique_ptr<TNRDTable> table;
  std::unique_ptr<TNRDDatabase> database;
  OpenExternalTable(query, target.DatabaseName, target.TableName, target.Password, target.InMemory, table, database);
  table->Open();
  Finally closer([&] { table->Close(); });
  TNRDCursor& cursor = *table->Cursor();
  TNRDSQLTargetRow targetRow(cursor, target.TableName, target.Pseudonym);
  TTargetWhere where = WhereOf(*InternalSelecter, context, targetRow);

  auto deleteRows = [&] {
    TBookmark bookmark;
    for (const TNRDPageItemID& row : GatherRows(*table, where, targetRow)) {
      CheckStatementCancelled();
      GotoRecord(*table, row, bookmark);
      table->Delete();
      ++RowsAffected;
    }
  };
  // The table's data stays locked for the statement (recursive within this thread).
  cursor.LockTableData();
  Finally dataLock([&] { cursor.UnlockTableData(); });
  if (InTransaction(*table)) {
    deleteRows();
    return;
  }
  // The SELECTs of the WHERE read their tables under locks the statement takes with its own.
  TNRDNestedSelects nested(*LLex, context, FCommandNo, 0);
  TableLockRounds locks(cursor, nested);
  StatementLocked();
  cursor.BeginBatchUpdate();
  try {
    deleteRows();
    cursor.EndBatchUpdate();
  } catch (...) {
    cursor.CancelBatchUpdate();
    throw;
  }
}

}  // namespace nrd::sql
