// The SQL processor: command dispatch and the run of a query's statements.
#include "engine/sql/statements/NRDSQLProcessor.h"

#include "engine/components/NRDDataSet.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/sql/statements/NRDSQLDDL.h"
#include "engine/sql/statements/NRDSQLDML.h"
#include "engine/sql/statements/NRDSQLSelect.h"
#include "engine/sql/operators/NRDStatementBounds.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/sql/NRDEngine.h"
#include "engine/storage/NRDEngineLayers.h"

#include <utility>

namespace nrd::sql {

namespace {

// Null until SetSelectCommandFactory installs the function that builds SELECT commands.
TNRDSelectCommandFactory gSelectFactory = nullptr;

}  // namespace

void SetSelectCommandFactory(TNRDSelectCommandFactory factory) { gSelectFactory = factory; }
TNRDSelectCommandFactory GetSelectCommandFactory() {
  // The engine layers are started before the factory is read, so a layer that installs it has run;
  // if it is still null, MissingEngineLayer handles that case.
  StartEngineLayers();
  if (gSelectFactory == nullptr) MissingEngineLayer();
  return gSelectFactory;
}

TNRDSQLProcessor::TNRDSQLProcessor(TNRDDataSet* query) : NRDQuery(query) {}

TNRDSQLProcessor::~TNRDSQLProcessor() {
  // The statements borrow the lexer: they go first.
  Queries.clear();
  FLex.reset();
}

void TNRDSQLProcessor::PrepareStatement(const std::string& sqlText) {
  // Clearing FRunAgain makes the next Run scan and parse this text anew instead of rebinding the
  // statement parsed from the previous text.
  FSqlText = sqlText;
  FRunAgain = false;
}

TNRDVariant& TNRDSQLProcessor::AddParam(const std::string& name) {
  // FParamsFilled below zero means no parameters have been added since the last Run; the count of
  // those added this round is kept so Run can drop the rest.
  if (FParamsFilled < 0) FParamsFilled = FSQLParams.Count();
  TNRDSQLParam* p = nullptr;
  if (FParamsFilled < FSQLParams.Count()) {
    p = FSQLParams.Items(FParamsFilled);
    p->Clear(bftUnknown);
  } else {
    p = FSQLParams.AddCreated();
    // A new entry or a changed name sets FParamNamesChanged, which tells the next rebind that the
    // names may no longer match the parsed slots.
    FParamNamesChanged = true;
  }
  ++FParamsFilled;
  if (p->Name != name) {
    p->Name = name;
    FParamNamesChanged = true;
  }
  return *p;
}

TNRDCursor* TNRDSQLProcessor::Run() {
  TNRDStatementBoundsScope bounds(FCancel, FTempResultLimit);
  FRowsAffected = 0;
  // Parameters left over from a longer earlier list are truncated away, which also counts as a
  // change of names.
  if (FParamsFilled >= 0 && FParamsFilled < FSQLParams.Count()) {
    FSQLParams.Truncate(FParamsFilled);
    FParamNamesChanged = true;
  }
  FParamsFilled = -1;
  // A prepared query run once per set of parameter values: a text of one statement that takes
  // the new values as parsed runs again without a new scan and parse.
  if (FRunAgain && Queries.size() == 1 && Queries.front()->GetResultCursor() == nullptr) {
    FRunAgain = false;
    // namesAsBefore is true only when no parameter was added, renamed or dropped since the last
    // run; the exchange also clears the flag for the next round.
    const bool namesAsBefore = !std::exchange(FParamNamesChanged, false);
    if (Queries.front()->RebindParams(FSQLParams, namesAsBefore)) {
      TNRDSQLCommand& q = *Queries.front();
      q.ExecSQL(NRDQuery, true, FRequestLive, FReadOnly, nullptr, nullptr);
      FRowsAffected += q.RowsAffected;
      FRunAgain = true;
      return nullptr;
    }
  }
  FRunAgain = false;
  // The statements are cleared before the lexer they borrow is replaced.
  Queries.clear();
  FLex.reset();
  FLex = std::make_unique<TNRDLexer>(FSqlText, &FSQLParams, false);
  // Each ParseNextCommand replaces Queries with the one command it parsed, so the statements run
  // one at a time in text order and only the last is left afterwards.
  while (ParseNextCommand()) {
    TNRDSQLCommand& q = *Queries.front();
    q.ExecSQL(NRDQuery, true, FRequestLive, FReadOnly, nullptr, nullptr);
    FRowsAffected += q.RowsAffected;
  }
  // Only a text of exactly one command may be rerun by rebinding; for example "insert ...; insert
  // ..." is always parsed again.
  FRunAgain = FLex->NumCommands() == 1;
  if (Queries.empty()) return nullptr;
  // The result cursor is the last statement's, moved to its first row.
  TNRDCursor* cursor = Queries.front()->GetResultCursor();
  if (cursor != nullptr) cursor->InternalFirst();
  return cursor;
}

TNRDCursor* TNRDSQLProcessor::OpenQuery() { return Run(); }

void TNRDSQLProcessor::ExecuteQuery() { Run(); }

bool TNRDSQLProcessor::ParseNextCommand() {
  TNRDLexer& lex = *FLex;
  // Text with no commands and a command with no first token are told apart by their error codes.
  if (lex.NumCommands() == 0) throw ENRDException(30145, "Blank SQL command");
  if (!lex.GetNextCommand()) return false;
  Queries.clear();
  TToken t;
  if (!lex.GetCurrentToken(t)) throw ENRDException(30146, "Blank SQL command");

  // The second word of CREATE, DROP, ALTER and RENAME chooses the statement.
  auto second = [&](int endCode, int wrongCode, std::initializer_list<TReservedWord> words) {
    // The lambda reads the word after the current token; with wrongCode zero that word is
    // optional, rwNone is returned and the token just read stays current.
    TToken first = t;
    if (!lex.GetNextToken(t))
      throw ENRDException(endCode, "Unexpected end of SQL command found at line %d, column %d",
                          {first.LineNum, first.ColumnNum});
    for (TReservedWord w : words)
      if (IsReservedWordToken(t, w)) return w;
    if (wrongCode == 0) return rwNone;
    throw ENRDException(wrongCode, "Object type keyword expected, but '%s' found at line %d, column %d",
                        {t.Text, t.LineNum, t.ColumnNum});
  };

  std::unique_ptr<TNRDSQLCommand> command;
  bool isSelect = false;
  // A leading parenthesis or SELECT goes to the installed SELECT factory; every other statement
  // must start with a reserved word.
  if (t.TokenType == tktLeftParenthesis || IsReservedWordToken(t, rwSELECT)) {
    command = GetSelectCommandFactory()(&lex, NRDQuery);
    isSelect = true;
  } else if (t.TokenType != tktReservedWord) {
    throw ENRDException(30154, "SQL token expected, but '%s' found at line %d, column %d",
                        {t.Text, t.LineNum, t.ColumnNum});
  } else {
    switch (t.ReservedWord) {
      case rwINSERT: command = MakeCommand<TNRDSQLInsert>(&lex, NRDQuery); break;
      case rwUPDATE: command = MakeCommand<TNRDSQLUpdate>(&lex, NRDQuery); break;
      case rwDELETE: command = MakeCommand<TNRDSQLDelete>(&lex, NRDQuery); break;
      case rwCREATE:
        if (second(30148, 30147, {rwTABLE, rwUNIQUE, rwINDEX}) == rwTABLE)
          command = MakeCommand<TNRDDDLCreateTable>(&lex, NRDQuery);
        else
          command = MakeCommand<TNRDDDLCreateIndex>(&lex, NRDQuery);
        break;
      case rwDROP:
        if (second(30150, 30149, {rwTABLE, rwINDEX}) == rwTABLE)
          command = MakeCommand<TNRDDDLDropTable>(&lex, NRDQuery);
        else
          command = MakeCommand<TNRDDDLDropIndex>(&lex, NRDQuery);
        break;
      case rwALTER:
        second(30152, 30151, {rwTABLE});
        command = MakeCommand<TNRDDDLAlterTable>(&lex, NRDQuery);
        break;
      case rwRENAME:
        // After RENAME the word TABLE is optional; when it is present it is skipped so the rename
        // command starts at the table name.
        if (second(30353, 0, {rwTABLE}) == rwTABLE) lex.GetNextToken(t);
        command = MakeCommand<TNRDDDLRenameTable>(&lex, NRDQuery);
        break;
      case rwTRUNCATE: command = MakeCommand<TNRDDDLTruncateTable>(&lex, NRDQuery); break;
      case rwSTART: command = MakeCommand<TNRDSQLStartTransaction>(&lex, NRDQuery); break;
      case rwCOMMIT: command = MakeCommand<TNRDSQLCommit>(&lex, NRDQuery); break;
      case rwROLLBACK: command = MakeCommand<TNRDSQLRollback>(&lex, NRDQuery); break;
      default:
        throw ENRDException(30153, "SQL token expected, but '%s' found at line %d, column %d",
                            {t.Text, t.LineNum, t.ColumnNum});
    }
  }
  // A SELECT must use up its command's tokens; a token still current after it is an error.
  if (isSelect && lex.GetCurrentToken(t))
    throw ENRDException(20260, "End of SQL command expected, but '%s' found at line %d, column %d",
                        {t.Text, t.LineNum, t.ColumnNum});
  // Each command shares the processor's open tables, which the INSERT run cache relies on to keep
  // its target between runs.
  command->OpenTables = &FOpenTables;
  Queries.push_back(std::move(command));
  return true;
}

void InstallSQLProcessor() {
  InstallSelectCommands();
  // Every query gets its own local SQL processor, built on demand by the installed factory.
  SetQueryProcessorFactory([](TNRDDataSet& query) -> std::unique_ptr<TNRDQueryProcessor> {
    return std::make_unique<TNRDLocalSQLProcessor>(&query);
  });
}

}  // namespace nrd::sql
