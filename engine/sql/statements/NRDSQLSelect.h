// SELECT and query expressions: parsing a SELECT text (UNION, EXCEPT/MINUS, INTERSECT, the select
// list, FROM with joins and subqueries, WHERE, GROUP BY, HAVING, ORDER BY, TOP, INTO), building the
// relational operator tree from it (BuildAOTree), running it, and the runner through which nested
// SELECTs of expressions execute (an uncorrelated one once, a correlated one per outer row).
//
// A statement runs for a TNRDSQLContext: the database and session its tables are opened in.
// Errors raise ENRDException. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/lexer/NRDLexer.h"
#include "engine/sql/operators/NRDRelOps.h"
#include "engine/sql/statements/NRDSQLCommand.h"

namespace nrd::sql {

// Where a statement's tables live.
struct TNRDSQLContext {
  std::string DatabaseName = "MEMORY";
  std::string SessionName;
  bool InMemory = false;
  // The open tables of the query's database component kept between statements; empty without one.
  std::weak_ptr<TNRDIdleTables> IdleTables;
  // How the statement's column references find qualified columns (AliasOnly while the runner asks
  // whether a nested SELECT needs an enclosing row).
  TNRDQualifierBinding QualifierBinding = TNRDQualifierBinding::AliasOrTableName;
};

class TNRDSQLUnion;

enum TNRDTableType : std::uint8_t { attTable, attJoinedTable, attSubQuery };

class TNRDTableReference {
 public:
  TNRDTableType TableType = attTable;
  std::string DatabaseName, TableName, Pseudonym, Password;
  bool InMemory = false;
  bool NaturalJoin = false;
  TNRDJoinType JoinType = ajtInner;
  std::unique_ptr<TNRDTableReference> LeftTable, RightTable;
  std::vector<std::string> UsingFields;
  std::unique_ptr<TNRDExpression> SearchCondition;
  std::unique_ptr<TNRDSQLUnion> SubQuery;
  void MakeJoin(std::unique_ptr<TNRDTableReference> rightNode, TNRDJoinType jType, bool isNatural,
                std::vector<std::string> fields, std::unique_ptr<TNRDExpression> onCondition);
};

class TNRDSQLCursorCommand : public TNRDSQLCommand {
 public:
  ~TNRDSQLCursorCommand() override;
  virtual bool AllConditionsApplied() = 0;
  virtual std::unique_ptr<TNRDAO> BuildAOTree(const TNRDSQLContext& context, bool requestLive, TNRDAO* parentQueryAO,
                                              TNRDCursor* parentCursor, bool allowNotAppliedConditions) = 0;
  // Builds, locks, runs; the result stays until the next run or the statement's end. A statement
  // that is no nested SELECT of an expression (a query's, or the source of INSERT .. SELECT) takes
  // the read locks of its nested SELECTs' tables together with its own, all or none, before it
  // reads a row: it never waits for a table while it holds another.
  void ExecSQL(const TNRDSQLContext& context, TNRDAO* parentQueryAO = nullptr, TNRDCursor* parentCursor = nullptr);
  // The processor's entry: runs for the query's database and session; the result is read-only.
  void ExecSQL(TNRDDataSet* query, bool isRoot, bool requestLive, bool& readOnly, TNRDAO* parentQueryAO,
               TNRDCursor* parentCursor) override;
  TNRDTable* GetResultDataset() override;
  TNRDCursor* GetResultCursor() override;
  // Marks the statement as a SELECT nested in another statement's expression, run by that
  // statement's runner: its tables' read locks were taken by the statement that holds it.
  void SetNestedRun() { FNestedRun = true; }
  bool ResultIsOwnTable() override { return RootAO && RootAO->IsMaterialized() && IntoTable.empty(); }

  std::string IntoDatabase, IntoTable;
  bool IntoImmediate = false;
  std::vector<TNRDSortSpecification> OrderBySpecs;
  std::unique_ptr<TNRDAO> RootAO;
  std::int32_t RowsAffected = 0;

 protected:
  TNRDSQLCursorCommand(TNRDLexer& lexer, TNRDDataSet* query)
      : TNRDSQLCommand(&lexer, query), FCommandNo(lexer.CurrentCommandNo()), FFirstTokenNo(lexer.GetCurrentTokenNo()) {}
  void ParseOrderBy();
  void ApplyOrderBy(TNRDAO& ao);
  // Token helpers over the lexer's current token.
  TToken Current() const;
  void Advance();
  bool IsAt(TReservedWord w) const;

 private:
  // Where the statement's text begins in its lexer (its nested SELECTs are found after it).
  std::int32_t FCommandNo, FFirstTokenNo;
  bool FNestedRun = false;
};

class TNRDSQLSelect : public TNRDSQLCursorCommand {
 public:
  explicit TNRDSQLSelect(TNRDLexer& lexer, TNRDDataSet* query = nullptr);
  bool AllConditionsApplied() override;
  std::unique_ptr<TNRDAO> BuildAOTree(const TNRDSQLContext& context, bool requestLive, TNRDAO* parentQueryAO,
                                      TNRDCursor* parentCursor, bool allowNotAppliedConditions) override;

  bool Distinct = false;
  std::int32_t TopRowCount = -1, FirstRowNo = -1;
  bool AllFields = false;
  std::vector<TNRDSelectListItem> SelectList;
  std::vector<std::unique_ptr<TNRDTableReference>> FromTables;
  std::unique_ptr<TNRDExpression> SearchCondition;
  TNRDFields GroupByFields;
  std::unique_ptr<TNRDExpression> HavingCondition;
  bool FSubqueryHasNotAppliedConditions = false;
  bool FHasNotAppliedConditions = false;

 private:
  void Parse() override;
  std::unique_ptr<TNRDTableReference> ParseTableReference();
  // Table references read so far in this SELECT's FROM (joined tables included).
  int FTableReferences = 0;
  void ParseJoins(std::unique_ptr<TNRDTableReference>& ref);
  // With `allowNotAppliedConditions`, a condition that needs a row of a query further out than
  // `parentQueryAO` is left out and noted (FHasNotAppliedConditions) instead of refused.
  std::unique_ptr<TNRDAO> BuildReference(TNRDTableReference& ref, const TNRDSQLContext& context, TNRDAO* parentQueryAO,
                                         TNRDCursor* parentCursor, bool allowNotAppliedConditions);
};

enum TNRDQueryExprType : std::uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

class TNRDQueryExprNode {
 public:
  TNRDQueryExprType NodeType = qetSelect;
  std::unique_ptr<TNRDQueryExprNode> Left, Right;
  bool All = false, Corresponding = false;
  std::vector<std::string> CorrespondingFields;
  bool HasCorrespondingList = false;
  std::unique_ptr<TNRDSQLSelect> SelectCommand;
  // Set operators below this node on its longest path (0 for a SELECT).
  int Height = 0;
  bool AllConditionsApplied() const;
  bool HasInto() const;
};

class TNRDSQLUnion : public TNRDSQLCursorCommand {
 public:
  // Parses the query expression at the lexer's current token; leaves the lexer after it.
  explicit TNRDSQLUnion(TNRDLexer& lexer, TNRDDataSet* query = nullptr);
  bool AllConditionsApplied() override;
  std::unique_ptr<TNRDAO> BuildAOTree(const TNRDSQLContext& context, bool requestLive, TNRDAO* parentQueryAO,
                                      TNRDCursor* parentCursor, bool allowNotAppliedConditions) override;
  std::unique_ptr<TNRDQueryExprNode> FRootNode;

 private:
  std::unique_ptr<TNRDQueryExprNode> ParseExpression();
  std::unique_ptr<TNRDQueryExprNode> ParseTerm();
  std::unique_ptr<TNRDQueryExprNode> ParsePrimary();
  // The set operator at the current token (UNION, EXCEPT, MINUS or INTERSECT) with what follows it:
  // [ALL] [CORRESPONDING [BY ( name-list )]]. Every operator takes the same words.
  std::unique_ptr<TNRDQueryExprNode> ParseSetOperator(TNRDQueryExprType type);
  std::unique_ptr<TNRDAO> BuildNode(TNRDQueryExprNode& node, const TNRDSQLContext& context, bool requestLive,
                                    TNRDAO* parentQueryAO, TNRDCursor* parentCursor, bool allow);
};

// The context of a query data set: its database, session and in-memory flag.
TNRDSQLContext ContextOf(TNRDDataSet* query);
// Tells the SQL processor that SELECT texts are built here.
void InstallSelectCommands();

// A seam for tests: when set, a statement that is no nested SELECT of an expression calls
// it once the read locks of all its tables, its nested SELECTs' included, are held and before it
// reads a row; a test holds it there to let another process meet those locks. Null (the default)
// in the program.
using TNRDStatementLockedHook = void (*)();
void SetStatementLockedHook(TNRDStatementLockedHook hook);
// Calls the seam above when it is set; the statements that change rows call it too, once every
// lock they take at their start is held and before they read a row.
void StatementLocked();

// The SELECTs nested in one statement's text (in its conditions, its select list, FROM, the values
// of an INSERT or the SET of an UPDATE), each built as its own run builds it and with its tables
// open. A nested SELECT runs while its statement holds its own tables; had it to wait for its
// tables then, a writer that took them and waits for the statement's would wait for it in turn,
// each for the other, until one side's tries ran out. So the statement takes their read locks with
// its own at its start (LockAllOrNone), and each nested run finds them held by its session.
class TNRDNestedSelects {
 public:
  // None.
  TNRDNestedSelects();
  // The SELECTs in parentheses after token `firstToken` of command `commandNo` of `lexer`, built
  // for `context`. The columns it names of the rows around it are bound to a stand-in for those
  // rows, which are not read here. One that cannot be built even so (a fault its own run reports)
  // is left to its own run. REQUIRES: a context scope on `lexer` while this is built.
  TNRDNestedSelects(TNRDLexer& lexer, const TNRDSQLContext& context, std::int32_t commandNo, std::int32_t firstToken);
  ~TNRDNestedSelects();
  TNRDNestedSelects(TNRDNestedSelects&&) noexcept;
  TNRDNestedSelects& operator=(TNRDNestedSelects&&) noexcept;
  bool Empty() const { return FNested.empty(); }
  // Takes the read locks of every nested SELECT's tables; false at the first that another session
  // holds (those taken stay until UnlockTables).
  bool LockTables();
  // Lets go of every read lock LockTables took; false when one could not be let go.
  bool UnlockTables();

 private:
  struct TNested;
  std::vector<TNested> FNested;
};

// Takes a statement's locks all or none, in up to `rounds` tries: `lockAll` tries to take every
// one (false when another session holds one), `unlockAll` lets go of every one taken (false when
// one could not be let go: ENRDException `unlockFailCode` "Cannot unlock table"). After a try that
// missed one the statement holds none of them while `pause` waits before the next, so it never
// waits for a table while it holds another that the holder of the first may be waiting for.
// False when the last try missed one.
bool LockAllOrNone(const std::function<bool()>& lockAll, const std::function<bool()>& unlockAll, std::int32_t rounds,
                   const std::function<void()>& pause, std::int32_t unlockFailCode);

// Runs `sql` (one SELECT text) for the context and gives the statement holding its result.
std::unique_ptr<TNRDSQLUnion> RunSelect(TNRDLexer& lexer, const TNRDSQLContext& context);

// Makes the nested SELECTs read from `lexer` run through this layer, in `context`, while alive:
// the statement's runner is attached to its own lexer, never to anything the process shares, so
// statements of different sessions run in different threads at once. Scopes on one lexer nest
// (the one before comes back at the end) and share what they learnt about the nested SELECTs.
// `context` must outlive the scope.
class TNRDSQLContextScope {
 public:
  TNRDSQLContextScope(TNRDLexer& lexer, const TNRDSQLContext& context);
  ~TNRDSQLContextScope();
  TNRDSQLContextScope(const TNRDSQLContextScope&) = delete;
  TNRDSQLContextScope& operator=(const TNRDSQLContextScope&) = delete;

 private:
  class TSelectRunner;
  TNRDLexer& FLexer;
  TNRDSubqueryRunner* FPrevious;
  std::unique_ptr<TSelectRunner> FRunner;
};

}  // namespace nrd::sql
