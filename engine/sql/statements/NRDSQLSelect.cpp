// SELECT: parsing, the operator tree, execution and nested SELECTs.
#include "engine/sql/statements/NRDSQLSelect.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <limits>
#include <map>
#include <new>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDNamedList.h"
#include "engine/sql/operators/NRDFreeNames.h"
#include "engine/sql/operators/NRDStatementBounds.h"
#include "engine/sql/statements/NRDSQLProcessor.h"

namespace nrd::sql {

namespace {

// SELECTs nested in one another (in FROM, in conditions, in the select list) and parenthesised table
// references are read by recursion; deeper text than this is an error rather than a stack overflow.
constexpr int kMaxQueryDepth = 64;
constexpr int kMaxTableReferences = 1000;
thread_local int tQueryDepth = 0;

// Holds `levels` of depth while in scope (a chain of set operators holds the height of what it
// has built so far, so that what its next operand nests adds to it).
struct QueryDepthGuard {
  explicit QueryDepthGuard(const TToken& at, int levels = 1) : levels_(levels) {
    if (tQueryDepth + levels_ > kMaxQueryDepth)
      throw ENRDException(30507, "Expression is nested too deeply at line %d, column %d", {at.LineNum, at.ColumnNum});
    tQueryDepth += levels_;
  }
  ~QueryDepthGuard() { tQueryDepth -= levels_; }
  QueryDepthGuard(const QueryDepthGuard&) = delete;
  QueryDepthGuard& operator=(const QueryDepthGuard&) = delete;

 private:
  int levels_;
};

bool IsNameToken(const TToken& t) {
  return t.TokenType == tktString || t.TokenType == tktQuotedString || t.TokenType == tktBracketedString ||
         t.TokenType == tktReservedWord || t.TokenType == tktParameter;
}

std::string NameOf(const TToken& t) {
  if (t.TokenType == tktParameter && t.ParamValue) return ParamValueAsName(t);
  return t.Text;
}

[[noreturn]] void Unexpected(int code, const char* text, const TToken& t) {
  throw ENRDException(code, text, {t.Text, t.LineNum, t.ColumnNum});
}

[[noreturn]] void Expected(int code, const char* what, const TToken& t) {
  throw ENRDException(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                      {std::string(what), t.Text, t.LineNum, t.ColumnNum});
}

// The field node of a plain column reference, or null.
TNRDExprNodeField* FieldNode(TNRDExprNode* n) { return NodeAs<TNRDExprNodeField>(n); }

std::unique_ptr<TNRDExpression> Wrap(TNRDExprNodePtr node) { return std::make_unique<TNRDExpression>(std::move(node)); }

bool Resolves(TNRDAO& ao, const TNRDExprNodeField& f) {
  return ao.FieldExists(f.FFieldName, f.FTableName, false, nullptr) > 0;
}

// Takes the column equalities between `left` and `right` out of `parts` as key pairs.
void ExtractJoinConditions(std::vector<TNRDExprNodePtr>& parts, TNRDAO& left, TNRDAO& right, TNRDFields& l,
                           TNRDFields& r) {
  for (auto it = parts.begin(); it != parts.end();) {
    auto* cmp = NodeAs<TNRDExprNodeComparison>(it->get());
    if (cmp != nullptr && cmp->Operator == doEQ && cmp->FQuantifier == qUNDEFINED && cmp->Children.size() == 2) {
      TNRDExprNodeField* a = FieldNode(cmp->Child(0));
      TNRDExprNodeField* b = FieldNode(cmp->Child(1));
      if (a != nullptr && b != nullptr) {
        const bool aL = Resolves(left, *a), aR = Resolves(right, *a), bL = Resolves(left, *b), bR = Resolves(right, *b);
        TNRDExprNodeField* lf = nullptr;
        TNRDExprNodeField* rf = nullptr;
        if (aL && !aR && bR && !bL) {
          lf = a;
          rf = b;
        } else if (bL && !bR && aR && !aL) {
          lf = b;
          rf = a;
        }
        if (lf != nullptr) {
          TNRDSelectListItem li, ri;
          li.TableName = lf->FTableName;
          li.FieldName = lf->FFieldName;
          ri.TableName = rf->FTableName;
          ri.FieldName = rf->FFieldName;
          l.Append(li);
          r.Append(ri);
          it = parts.erase(it);
          continue;
        }
      }
    }
    ++it;
  }
}

// The order in which the FROM items are joined: from the first item on, each step takes the first
// item that a column equality of WHERE joins to the items taken so far, and only when none is left
// the first item not yet taken (a cross join). Folded strictly from the left, a chain of equalities
// listed out of order built cross products of tables an equality would have joined: 64 ten-row
// tables did not finish in minutes.
std::vector<std::size_t> JoinOrder(const std::vector<TNRDExprNodePtr>& where, const std::vector<TNRDAO*>& items) {
  const std::size_t n = items.size();
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < n; ++k) order.push_back(k);
  if (n < 3) return order;
  // Per equality of two columns: which items each side resolves in, and whether the items taken
  // resolve it.
  struct Equality {
    std::vector<bool> a, b;
    bool aTaken = false, bTaken = false;
  };
  std::vector<Equality> equalities;
  for (const TNRDExprNodePtr& part : where) {
    auto* cmp = NodeAs<TNRDExprNodeComparison>(part.get());
    if (cmp == nullptr || cmp->Operator != doEQ || cmp->FQuantifier != qUNDEFINED || cmp->Children.size() != 2) continue;
    TNRDExprNodeField* x = FieldNode(cmp->Child(0));
    TNRDExprNodeField* y = FieldNode(cmp->Child(1));
    if (x == nullptr || y == nullptr) continue;
    Equality e;
    for (TNRDAO* item : items) {
      e.a.push_back(Resolves(*item, *x));
      e.b.push_back(Resolves(*item, *y));
    }
    equalities.push_back(std::move(e));
  }
  if (equalities.empty()) return order;
  std::vector<bool> taken(n, false);
  auto take = [&](std::size_t k) {
    taken[k] = true;
    for (Equality& e : equalities) {
      e.aTaken = e.aTaken || e.a[k];
      e.bTaken = e.bTaken || e.b[k];
    }
  };
  order.assign(1, 0);
  take(0);
  while (order.size() < n) {
    std::size_t pick = n;
    for (std::size_t k = 0; k < n && pick == n; ++k) {
      if (taken[k]) continue;
      for (const Equality& e : equalities)
        if ((e.aTaken && !e.a[k] && e.b[k] && !e.bTaken) || (e.bTaken && !e.b[k] && e.a[k] && !e.aTaken)) {
          pick = k;
          break;
        }
    }
    if (pick == n)
      for (std::size_t k = 0; k < n && pick == n; ++k)
        if (!taken[k]) pick = k;
    order.push_back(pick);
    take(pick);
  }
  return order;
}

// The FROM item (its index in `items`) and the item's column that link `link` of `node` reads.
std::pair<std::int32_t, std::int32_t> ItemColumn(TNRDAO* node, std::int32_t link, const std::vector<TNRDAO*>& items) {
  while (node != nullptr) {
    const auto at = std::find(items.begin(), items.end(), node);
    if (at != items.end()) return {static_cast<std::int32_t>(at - items.begin()), link};
    const TNRDFieldLink& l = node->Link(link);
    node = l.AO;
    link = l.FieldNo;
  }
  return {-1, -1};
}

// Items joined out of their FROM order still show their columns in FROM order, under the names the
// FROM order gives them (a second "id" is "id_1" after the first one's table, whichever table was
// joined first): `expr`, just made over the joins, takes its columns in FROM order and the joins
// below it take the same names.
void ShowInFromOrder(TNRDAOTableExpr& expr, const std::vector<TNRDAO*>& items, const std::vector<TNRDAO*>& joins) {
  TNRDAO* child = expr.LeftAO();
  std::vector<std::pair<std::pair<std::int32_t, std::int32_t>, std::size_t>> at;
  for (std::int32_t i = 0; i < expr.FieldCount(); ++i)
    at.push_back({ItemColumn(child, expr.Link(i).FieldNo, items), static_cast<std::size_t>(i)});
  std::stable_sort(at.begin(), at.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::size_t> order;
  order.reserve(at.size());
  for (const auto& a : at) order.push_back(a.second);
  expr.ReorderLinks(order);
  expr.MakeFieldNamesUnique();
  std::map<std::pair<std::int32_t, std::int32_t>, std::string> names;
  for (std::size_t i = 0; i < at.size(); ++i) names[at[i].first] = expr.Link(static_cast<std::int32_t>(i)).FieldName;
  for (TNRDAO* join : joins)
    for (std::int32_t i = 0; i < join->FieldCount(); ++i) {
      const auto found = names.find(ItemColumn(join, i, items));
      if (found != names.end()) join->RenameLink(i, found->second);
    }
}

// A column written again in the select list without a pseudonym shows under a name made for it,
// free of every name of the list and of every column of the tables read: a name that is also a
// column's would be found for that column (ORDER BY, an enclosing query, INTO), and the column
// labelled with it would not be the one the name says.
void NameRepeatedColumns(std::vector<TNRDSelectListItem>& list, const TNRDAO& tree) {
  if (std::none_of(list.begin(), list.end(), [](const TNRDSelectListItem& i) { return i.IsDuplicatedField && i.Pseudonym.empty(); }))
    return;
  TNRDFreeNames names(TNRDFreeNames::TNumbering::FirstFree);
  tree.CollectLinkNames(names);
  for (const TNRDSelectListItem& item : list) {
    if (!item.FieldName.empty()) names.Add(item.FieldName);
    if (!item.Pseudonym.empty()) names.Add(item.Pseudonym);
  }
  for (TNRDSelectListItem& item : list)
    if (item.IsDuplicatedField && item.Pseudonym.empty()) item.Pseudonym = names.Take(item.FieldName);
}

// What a WHERE part of a nested SELECT may read besides its own tables: the enclosing query's row
// (`Parent`), whose tables a reference finds after those of the SELECT's own FROM tree (`Scope`),
// as qualifiers find tables in the statement (`Binding`).
struct TOuterRow {
  TNRDFieldAccess* Scope = nullptr;
  TNRDFieldAccess* Parent = nullptr;
  TNRDQualifierBinding Binding = TNRDQualifierBinding::AliasOrTableName;
};

// True when every column reference of `node` binds to a column of `leaf` (as the cursor binds
// them) or to the enclosing row, in the order the operator above the FROM tree would try them:
// an alias of the SELECT's own tables, an alias of the enclosing query's, then (unless only
// aliases count) a table name of the SELECT's own, then of the enclosing query's. A column of
// another table of the SELECT keeps the part above the FROM tree. `readsParent` is set when a
// reference binds to the enclosing row.
bool BindsToLeafOrOuterRow(TNRDExprNode* node, TNRDAO& leaf, const TOuterRow& outer, bool& readsParent) {
  if (node == nullptr) return true;
  if (auto* f = NodeAs<TNRDExprNodeField>(node)) {
    constexpr TNRDQualifierBinding aliasOnly = TNRDQualifierBinding::AliasOnly;
    if (f->CanBeAssigned(&leaf, nullptr, aliasOnly)) return true;
    bool parent = false;
    if (f->CanBeAssigned(outer.Scope, nullptr, aliasOnly)) return false;
    if (f->CanBeAssigned(nullptr, outer.Parent, aliasOnly)) {
      parent = true;
    } else if (outer.Binding == TNRDQualifierBinding::AliasOrTableName) {
      if (f->CanBeAssigned(outer.Scope, nullptr, outer.Binding)) return false;
      parent = f->CanBeAssigned(nullptr, outer.Parent, outer.Binding);
    }
    if (!parent) return false;
    readsParent = true;
    return true;
  }
  for (auto& c : node->Children)
    if (!BindsToLeafOrOuterRow(c.get(), leaf, outer, readsParent)) return false;
  return true;
}

// Pushes a WHERE part down to a table leaf (through inner and cross joins) whose cursor can answer it.
// With `outer`, a part of a nested SELECT that reads the enclosing row goes down as well: that row
// stays the same while the SELECT runs for it, so its columns are constants of the table's filter
// and an index of the table answers a comparison with them, keyed anew each time the SELECT runs.
bool PushToLeaf(TNRDAO& ao, std::unique_ptr<TNRDExpression>& part, const TOuterRow* outer = nullptr) {
  if (ao.IsAOTable()) {
    if (part->HasSubquery() || part->IsAggregated()) return false;
    // Only a part whose qualifiers name this table as the query names it goes down: the cursor
    // binds columns by name alone, and in a nested "FROM t t2", t.g is the enclosing query's.
    if (!part->CanBeAssigned(&ao, nullptr, TNRDQualifierBinding::AliasOnly)) {
      bool readsParent = false;
      if (outer == nullptr || outer->Parent == nullptr || !BindsToLeafOrOuterRow(part->Root(), ao, *outer, readsParent) ||
          !readsParent)
        return false;
      // The references to the enclosing row are bound to it now, which the cursor keeps; the
      // table's own are bound to the cursor when the table runs.
      part->AssignAO(&ao, outer->Parent, outer->Binding);
    }
    static_cast<TNRDAOTable&>(ao).AddCursorFilter(std::move(part));
    return true;
  }
  auto* join = dynamic_cast<TNRDAOJoin*>(&ao);
  if (join == nullptr || join->IsOuterJoin()) return false;
  return (ao.LeftAO() != nullptr && PushToLeaf(*ao.LeftAO(), part, outer)) ||
         (ao.RightAO() != nullptr && PushToLeaf(*ao.RightAO(), part, outer));
}

// Whether the column `tableName`.`fieldName` is one of the row of `enclosing` or of a query around
// it (a nested SELECT's outer reference); false at the outermost level (null).
bool NamesEnclosingRow(TNRDFieldAccess* enclosing, const std::string& tableName, const std::string& fieldName,
                       TNRDQualifierBinding binding) {
  if (enclosing == nullptr) return false;
  TNRDExprNodeField column(nullptr, fieldName, tableName);
  return column.CanBeAssigned(nullptr, enclosing, binding);
}

// Whether the GROUP BY item names a computed column of the list by its pseudonym.
bool IsComputedColumnName(const std::vector<TNRDSelectListItem>& list, const TNRDSelectListItem& g) {
  if (!g.TableName.empty()) return false;
  for (const TNRDSelectListItem& item : list)
    if (item.IsExpression && SameText(item.Pseudonym, g.FieldName)) return true;
  return false;
}

// A plain column of the select list that none of the SELECT's own tables has but the row of an
// enclosing query has ("SELECT p.id FROM event e" nested in a query over p) is read from that row:
// it becomes a computed column of that one reference, shown under the column's name, which the
// operators bind to the enclosing row as they bind the columns of WHERE. A name that no query has
// stays as it is, for the list to say that it is missing.
void ReadEnclosingRowInList(std::vector<TNRDSelectListItem>& list, TNRDAO& tree, TNRDAO* parentQueryAO,
                            TNRDQualifierBinding binding) {
  if (parentQueryAO == nullptr) return;
  for (TNRDSelectListItem& item : list) {
    if (item.IsExpression || item.AllFields || item.FieldName.empty()) continue;
    if (tree.FieldExists(item.FieldName, item.TableName, false, nullptr) > 0) continue;
    if (!NamesEnclosingRow(parentQueryAO, item.TableName, item.FieldName, binding)) continue;
    item.ValueExpr = std::make_shared<TNRDExpression>(std::make_unique<TNRDExprNodeField>(nullptr, item.FieldName, item.TableName));
    item.IsExpression = true;
    if (item.Pseudonym.empty()) item.Pseudonym = item.FieldName;
  }
}

class TMemoryResult : public TNRDSubqueryResult {
 public:
  std::int32_t FieldCount() const override { return fields; }
  std::int64_t RowCount() const override { return static_cast<std::int64_t>(rows.size()); }
  void GetValue(std::int64_t row, std::int32_t field, TNRDVariant& value) const override {
    value.Assign(rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(field)], true);
  }
  std::int32_t fields = 0;
  std::vector<TNRDRow> rows;
};

// Keeps the lexer's place and puts it back.
struct LexerPlace {
  explicit LexerPlace(TNRDLexer& l) : lexer(l), command(l.CurrentCommandNo()), token(l.GetCurrentTokenNo()) {}
  ~LexerPlace() {
    lexer.SetCurrentCommandNo(command);
    lexer.SetCurrentTokenNo(token);
  }
  TNRDLexer& lexer;
  std::int32_t command, token;
};

// A nested SELECT is read again by every step that asks about it (where it ends, whether it is
// correlated, its type and size), and each reading meets the SELECTs inside it, which ask the same
// again: without memory every level of nesting doubled the work (20 levels took half a minute).
// The answers are kept while an outermost step runs, per lexer and position of the SELECT keyword;
// the text and the tables do not change meanwhile. The memory belongs to the outermost scope of
// the statement on its lexer, and the scopes inside it (a nested SELECT run, the probe of
// IsUncorrelated) share it.
struct SubqueryFacts {
  std::int32_t endCommand = -1, endToken = -1;
  std::int8_t uncorrelated = -1;
  bool typeKnown = false, sizeKnown = false;
  TNRDAdvancedFieldType type{};
  std::int32_t size = 0;
};

struct SubqueryMemory {
  int depth = 0;
  std::map<std::tuple<const TNRDLexer*, std::int32_t, std::int32_t>, SubqueryFacts> facts;
};

// One step of the runner; the outermost one starts with an empty memory.
class MemoryStep {
 public:
  explicit MemoryStep(SubqueryMemory& memory) : memory_(memory) {
    if (memory_.depth++ == 0) memory_.facts.clear();
  }
  ~MemoryStep() {
    if (--memory_.depth == 0) memory_.facts.clear();
  }
  MemoryStep(const MemoryStep&) = delete;
  MemoryStep& operator=(const MemoryStep&) = delete;
  SubqueryFacts& Facts(const TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo) {
    return memory_.facts[{&lexer, commandNo, tokenNo}];
  }

 private:
  SubqueryMemory& memory_;
};

}  // namespace

// The runner of one statement scope: it runs the nested SELECTs of its lexer in the statement's
// context. The context outlives it (the scope that made it holds a reference to the caller's).
class TNRDSQLContextScope::TSelectRunner : public TNRDSubqueryRunner {
 public:
  TSelectRunner(const TNRDSQLContext& context, TNRDSubqueryRunner* outer) : FContext(context) {
    auto* enclosing = dynamic_cast<TSelectRunner*>(outer);
    if (enclosing != nullptr) {
      FMemory = enclosing->FMemory;
    } else {
      FOwnMemory = std::make_unique<SubqueryMemory>();
      FMemory = FOwnMemory.get();
    }
  }
  void Skip(TNRDLexer& lexer) override {
    MemoryStep step(*FMemory);
    SubqueryFacts& f = step.Facts(lexer, lexer.CurrentCommandNo(), lexer.GetCurrentTokenNo());
    if (f.endToken >= 0) {
      lexer.SetCurrentCommandNo(f.endCommand);
      lexer.SetCurrentTokenNo(f.endToken);
      return;
    }
    const std::int32_t command = lexer.CurrentCommandNo(), token = lexer.GetCurrentTokenNo();
    { TNRDSQLUnion skipped(lexer); }
    SubqueryFacts& g = step.Facts(lexer, command, token);  // the map may have grown meanwhile
    g.endCommand = lexer.CurrentCommandNo();
    g.endToken = lexer.GetCurrentTokenNo();
  }
  bool IsUncorrelated(TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo) override {
    MemoryStep step(*FMemory);
    if (const std::int8_t known = step.Facts(lexer, commandNo, tokenNo).uncorrelated; known >= 0) return known == 1;
    bool uncorrelated = false;
    {
      LexerPlace place(lexer);
      // A qualifier that names an aliased inner table by its own name may mean an enclosing table.
      // The SELECTs nested in this one are asked the same way: they see the probe's context.
      TNRDSQLContext probe = FContext;
      probe.QualifierBinding = TNRDQualifierBinding::AliasOnly;
      TNRDSQLContextScope scope(lexer, probe);
      try {
        lexer.SetCurrentCommandNo(commandNo);
        lexer.SetCurrentTokenNo(tokenNo);
        TNRDSQLUnion u(lexer);
        std::unique_ptr<TNRDAO> tree = u.BuildAOTree(probe, true, nullptr, nullptr, true);
        uncorrelated = u.AllConditionsApplied();
      } catch (const std::exception&) {
        uncorrelated = false;
      }
    }
    step.Facts(lexer, commandNo, tokenNo).uncorrelated = uncorrelated ? 1 : 0;
    return uncorrelated;
  }
  std::unique_ptr<TNRDSubqueryResult> Execute(TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo,
                                              TNRDCursor* outerCursor, void* outerRecord) override {
    return ExecuteInAO(lexer, commandNo, tokenNo, outerCursor, outerRecord, nullptr);
  }
  std::unique_ptr<TNRDSubqueryResult> ExecuteInAO(TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo,
                                                  TNRDCursor* outerCursor, void*, void* outerAO) override {
    MemoryStep step(*FMemory);
    std::unique_ptr<TNRDSQLUnion> u;
    {
      LexerPlace place(lexer);
      lexer.SetCurrentCommandNo(commandNo);
      lexer.SetCurrentTokenNo(tokenNo);
      u = std::make_unique<TNRDSQLUnion>(lexer);
    }
    auto* parent = dynamic_cast<TNRDAO*>(static_cast<TNRDFieldAccess*>(outerAO));
    u->SetNestedRun();
    u->ExecSQL(FContext, parent, outerCursor);
    auto result = std::make_unique<TMemoryResult>();
    TNRDTable* t = u->GetResultDataset();
    result->fields = t->FieldCount();
    for (t->First(); !t->Eof(); t->Next()) {
      TNRDRow row(static_cast<std::size_t>(result->fields));
      for (std::int32_t i = 0; i < result->fields; ++i) t->GetFieldValue(t->Fields(i), row[static_cast<std::size_t>(i)]);
      result->rows.push_back(std::move(row));
    }
    return result;
  }
  TNRDAdvancedFieldType GetDataType(TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo) override {
    return GetDataTypeWithin(lexer, commandNo, tokenNo, nullptr);
  }
  std::int32_t GetDataSize(TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo) override {
    return GetDataSizeWithin(lexer, commandNo, tokenNo, nullptr);
  }
  // The type and size of a column do not depend on which row of the enclosing query is current, so
  // they are kept per SELECT as the other facts are.
  TNRDAdvancedFieldType GetDataTypeWithin(TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo,
                                          TNRDFieldAccess* outerAO) override {
    MemoryStep step(*FMemory);
    if (const SubqueryFacts& f = step.Facts(lexer, commandNo, tokenNo); f.typeKnown) return f.type;
    std::unique_ptr<TNRDSQLUnion> u;
    std::unique_ptr<TNRDAO> tree = Build(lexer, commandNo, tokenNo, u, outerAO);
    const std::vector<std::int32_t> out = tree->OutputLinks();
    if (out.empty()) throw ENRDException(30283, "Cannot determine expression type");
    SubqueryFacts& f = step.Facts(lexer, commandNo, tokenNo);
    f.type = tree->GetFieldType(out.front());
    f.typeKnown = true;
    return f.type;
  }
  std::int32_t GetDataSizeWithin(TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo,
                                 TNRDFieldAccess* outerAO) override {
    MemoryStep step(*FMemory);
    if (const SubqueryFacts& f = step.Facts(lexer, commandNo, tokenNo); f.sizeKnown) return f.size;
    std::int32_t size = 0;
    std::unique_ptr<TNRDSQLUnion> u;
    try {
      std::unique_ptr<TNRDAO> tree = Build(lexer, commandNo, tokenNo, u, outerAO);
      const std::vector<std::int32_t> out = tree->OutputLinks();
      size = out.empty() ? 0 : tree->GetFieldSize(out.front());
    } catch (const std::exception&) {
      size = 0;
    }
    SubqueryFacts& f = step.Facts(lexer, commandNo, tokenNo);
    f.size = size;
    f.sizeKnown = true;
    return size;
  }
  // Builds the SELECT nested in the query of `outerAO` and asks whether every condition found its
  // columns there. A build that fails for a name it cannot find says no while the correlation
  // probe asks (its enclosing queries are missing on purpose); otherwise the failure is the
  // SELECT's own, which its run reports, so the answer is yes.
  bool BindsWithin(TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo, TNRDFieldAccess* outerAO) override {
    MemoryStep step(*FMemory);
    std::unique_ptr<TNRDSQLUnion> u;
    try {
      std::unique_ptr<TNRDAO> tree = Build(lexer, commandNo, tokenNo, u, outerAO);
      return u->AllConditionsApplied();
    } catch (const ENRDException& e) {
      if (e.NativeError == 20341) throw;  // cancelled
      return FContext.QualifierBinding != TNRDQualifierBinding::AliasOnly;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      return FContext.QualifierBinding != TNRDQualifierBinding::AliasOnly;
    }
  }

 private:
  std::unique_ptr<TNRDAO> Build(TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo,
                                std::unique_ptr<TNRDSQLUnion>& u, TNRDFieldAccess* outerAO) {
    LexerPlace place(lexer);
    lexer.SetCurrentCommandNo(commandNo);
    lexer.SetCurrentTokenNo(tokenNo);
    u = std::make_unique<TNRDSQLUnion>(lexer);
    return u->BuildAOTree(FContext, true, dynamic_cast<TNRDAO*>(outerAO), nullptr, true);
  }

  const TNRDSQLContext& FContext;
  std::unique_ptr<SubqueryMemory> FOwnMemory;
  SubqueryMemory* FMemory = nullptr;
};

// ----- context ------------------------------------------------------------------------------------------

TNRDSQLContextScope::TNRDSQLContextScope(TNRDLexer& lexer, const TNRDSQLContext& context)
    : FLexer(lexer), FPrevious(lexer.SubqueryRunner()), FRunner(std::make_unique<TSelectRunner>(context, FPrevious)) {
  FLexer.SetSubqueryRunner(FRunner.get());
}

TNRDSQLContextScope::~TNRDSQLContextScope() { FLexer.SetSubqueryRunner(FPrevious); }

// ----- table references ------------------------------------------------------------------------------

void TNRDTableReference::MakeJoin(std::unique_ptr<TNRDTableReference> rightNode, TNRDJoinType jType, bool isNatural,
                                  std::vector<std::string> fields, std::unique_ptr<TNRDExpression> onCondition) {
  auto left = std::make_unique<TNRDTableReference>();
  left->TableType = TableType;
  left->DatabaseName = DatabaseName;
  left->TableName = TableName;
  left->Pseudonym = Pseudonym;
  left->Password = Password;
  left->InMemory = InMemory;
  left->NaturalJoin = NaturalJoin;
  left->JoinType = JoinType;
  left->LeftTable = std::move(LeftTable);
  left->RightTable = std::move(RightTable);
  left->UsingFields = std::move(UsingFields);
  left->SearchCondition = std::move(SearchCondition);
  left->SubQuery = std::move(SubQuery);
  TableType = attJoinedTable;
  DatabaseName.clear();
  TableName.clear();
  Pseudonym.clear();
  Password.clear();
  LeftTable = std::move(left);
  RightTable = std::move(rightNode);
  JoinType = jType;
  NaturalJoin = isNatural;
  UsingFields = std::move(fields);
  SearchCondition = std::move(onCondition);
}

// ----- the statement base ------------------------------------------------------------------------------

TNRDSQLCursorCommand::~TNRDSQLCursorCommand() = default;

TToken TNRDSQLCursorCommand::Current() const {
  TToken t;
  LLex->GetCurrentToken(t);
  return t;
}

void TNRDSQLCursorCommand::Advance() {
  TToken t;
  LLex->GetNextToken(t);
}

bool TNRDSQLCursorCommand::IsAt(TReservedWord w) const {
  const TToken t = Current();
  return t.TokenType == tktReservedWord && t.ReservedWord == w;
}

TNRDTable* TNRDSQLCursorCommand::GetResultDataset() { return RootAO ? RootAO->ResultDataset() : nullptr; }

TNRDCursor* TNRDSQLCursorCommand::GetResultCursor() {
  TNRDTable* t = GetResultDataset();
  return t != nullptr ? t->Cursor() : nullptr;
}

void TNRDSQLCursorCommand::ParseOrderBy() {
  if (!IsAt(rwORDER)) return;
  Advance();
  if (!IsAt(rwBY)) Expected(30188, "BY", Current());
  Advance();
  while (true) {
    TToken t = Current();
    if (t.TokenType != tktString && t.TokenType != tktQuotedString && t.TokenType != tktBracketedString &&
        t.TokenType != tktInt && t.TokenType != tktReservedWord && t.TokenType != tktParameter)
      Unexpected(30187, "Field name expected, but '%s' found at line %d, column %d", t);
    TNRDSortSpecification sortItem;
    sortItem.ColumnName = NameOf(t);
    Advance();
    if (Current().TokenType == tktDot) {
      Advance();
      t = Current();
      if (!IsNameToken(t) || t.TokenType == tktInt) Unexpected(30186, "Unexpected token '%s' found at line %d, column %d", t);
      sortItem.TableName = sortItem.ColumnName;
      sortItem.ColumnName = NameOf(t);
      Advance();
    }
    if (IsAt(rwASC)) {
      Advance();
    } else if (IsAt(rwDESC)) {
      sortItem.Descending = true;
      Advance();
    }
    OrderBySpecs.push_back(sortItem);
    if (Current().TokenType != tktComma) break;
    Advance();
    t = Current();
    if (!IsNameToken(t) && t.TokenType != tktInt) Unexpected(30189, "Unexpected token '%s' found at line %d, column %d", t);
  }
}

void TNRDSQLCursorCommand::ApplyOrderBy(TNRDAO& ao) {
  if (OrderBySpecs.empty()) return;
  std::string fields, desc;
  std::vector<std::string> used;  // upper case, as the operator's key lists compare them
  for (const TNRDSortSpecification& sortItem : OrderBySpecs) {
    std::string column = sortItem.ColumnName;
    std::vector<std::int32_t> found;
    if (sortItem.TableName.empty() && !column.empty() &&
        column.find_first_not_of("0123456789") == std::string::npos) {
      // A column number: read whole, never cut to a narrower type, so that a number past the
      // select list is refused whatever its size rather than taken for a column it wraps onto.
      const std::size_t first = std::min(column.find_first_not_of('0'), column.size());
      const std::string digits = column.substr(first);
      if (digits.size() > 18)
        throw ENRDException(20243, "Invalid field number in ORDER BY clause: %s", {digits});
      const std::int64_t n = digits.empty() ? 0 : std::stoll(digits);
      const std::vector<std::int32_t> shown = ao.OutputLinks();
      if (n < 1 || n > static_cast<std::int64_t>(shown.size()))
        throw ENRDException(20243, "Invalid field number in ORDER BY clause: %d", {n});
      // The column itself, not the first one that has its shown name (x.b and y.b both show "b").
      found.push_back(shown[static_cast<std::size_t>(n - 1)]);
    }
    if (found.empty() && (ao.FieldExists(column, sortItem.TableName, !ao.IsAOGroupBy(), &found) == 0 || found.empty())) {
      // A column of an enclosing query's row has one value for all the rows here: it orders nothing.
      if (NamesEnclosingRow(ao.EnclosingQuery(), sortItem.TableName, column, TNRDQualifierBinding::AliasOrTableName))
        continue;
      throw ENRDException(30195, "Column '%s' from ORDER BY clause not found", {column});
    }
    const std::string name = ao.GetFieldName(found.front(), true);
    // A column named again orders nothing more (rows equal on it stay equal); its direction must
    // not replace the one it was first named with, so only its first mention is kept.
    const std::vector<std::string> key = SplitFieldList(name);
    if (key.size() == 1 && std::find(used.begin(), used.end(), key.front()) != used.end()) continue;
    if (key.size() == 1) used.push_back(key.front());
    fields += (fields.empty() ? "" : ";") + name;
    if (sortItem.Descending) desc += (desc.empty() ? "" : ";") + name;
  }
  ao.SetIndex(fields, desc, "");
}

namespace {
std::atomic<TNRDStatementLockedHook> gStatementLockedHook{nullptr};
}  // namespace

namespace {

// Stands in for the rows around a nested SELECT that is built only to open and lock its tables: it
// has every column a name can ask for, so that a SELECT that names the enclosing row (in its select
// list, GROUP BY, ORDER BY, a condition, one level out or more) is built as far as its tables, as
// its run builds it. No row of it is ever read.
class TAnyEnclosingRow final : public TNRDAO {
 public:
  std::int32_t FindFieldForExpression(const std::string&, const std::string&) override { return 0; }
  std::int32_t FindFieldByAlias(const std::string&, const std::string&) override { return 0; }
  void ReadFieldForExpression(std::int32_t, TNRDVariant& value) override { value.Clear(bftUnknown); }
  TNRDAdvancedFieldType FieldTypeForExpression(std::int32_t) override { return aftInteger; }
  std::int32_t FieldSizeForExpression(std::int32_t) override { return 0; }
};

}  // namespace

// A SELECT nested in a statement's text, built as its own run builds it, with its tables open.
struct TNRDNestedSelects::TNested {
  std::unique_ptr<TNRDAO> Enclosing;  // what the tree's references to the rows around it are bound to
  std::unique_ptr<TNRDSQLUnion> Select;
  std::unique_ptr<TNRDAO> Tree;  // freed before the statement it was built from
  TNested(std::unique_ptr<TNRDAO> e, std::unique_ptr<TNRDSQLUnion> s, std::unique_ptr<TNRDAO> t)
      : Enclosing(std::move(e)), Select(std::move(s)), Tree(std::move(t)) {}
  TNested(TNested&&) = default;
  TNested& operator=(TNested&&) = default;
  ~TNested() { Tree.reset(); }
};

TNRDNestedSelects::TNRDNestedSelects() = default;
TNRDNestedSelects::~TNRDNestedSelects() = default;
TNRDNestedSelects::TNRDNestedSelects(TNRDNestedSelects&&) noexcept = default;
TNRDNestedSelects& TNRDNestedSelects::operator=(TNRDNestedSelects&&) noexcept = default;

TNRDNestedSelects::TNRDNestedSelects(TNRDLexer& lexer, const TNRDSQLContext& context, std::int32_t commandNo,
                                     std::int32_t firstToken) {
  if (commandNo < 0 || commandNo >= lexer.NumCommands()) return;
  LexerPlace place(lexer);
  const std::vector<TToken>& tokens = lexer.Commands[static_cast<std::size_t>(commandNo)].Tokens;
  for (std::size_t k = static_cast<std::size_t>(std::max(firstToken, 0)) + 1; k < tokens.size(); ++k) {
    if (!IsReservedWordToken(tokens[k], rwSELECT) || tokens[k - 1].TokenType != tktLeftParenthesis) continue;
    try {
      lexer.SetCurrentCommandNo(commandNo);
      lexer.SetCurrentTokenNo(static_cast<std::int32_t>(k));
      auto select = std::make_unique<TNRDSQLUnion>(lexer);
      // The rows around it are those of the statement, not read yet: a stand-in has their columns.
      auto enclosing = std::make_unique<TAnyEnclosingRow>();
      std::unique_ptr<TNRDAO> tree = select->BuildAOTree(context, true, enclosing.get(), nullptr, true);
      if (tree->OpenTables()) FNested.emplace_back(std::move(enclosing), std::move(select), std::move(tree));
    } catch (const ENRDException& e) {
      if (e.NativeError == 20341) throw;  // cancelled
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      // Its own run meets the same and says so, where the statement would have said it.
    }
  }
}

bool TNRDNestedSelects::LockTables() {
  for (TNested& n : FNested)
    if (!n.Tree->LockTables()) return false;
  return true;
}

bool TNRDNestedSelects::UnlockTables() {
  bool ok = true;
  for (TNested& n : FNested) ok = n.Tree->UnlockTables() && ok;
  return ok;
}

bool LockAllOrNone(const std::function<bool()>& lockAll, const std::function<bool()>& unlockAll, std::int32_t rounds,
                   const std::function<void()>& pause, std::int32_t unlockFailCode) {
  for (std::int32_t i = 0; i < rounds; ++i) {
    if (lockAll()) return true;
    if (!unlockAll()) throw ENRDException(unlockFailCode, "Cannot unlock table");
    pause();
  }
  return false;
}

void SetStatementLockedHook(TNRDStatementLockedHook hook) { gStatementLockedHook.store(hook); }

void StatementLocked() {
  if (TNRDStatementLockedHook hook = gStatementLockedHook.load()) hook();
}

void TNRDSQLCursorCommand::ExecSQL(const TNRDSQLContext& context, TNRDAO* parentQueryAO, TNRDCursor* parentCursor) {
  // A nested SELECT of an expression runs under the locks its statement took for it.
  const bool outermost = !FNestedRun;
  TNRDSQLContextScope scope(*LLex, context);
  RowsAffected = 0;
  RootAO.reset();
  RootAO = BuildAOTree(context, false, parentQueryAO, parentCursor, false);
  if (!IntoTable.empty())
    RootAO->SetResultTable(IntoMemory || context.InMemory, IntoImmediate, IntoTable,
                           IntoMemory ? std::string("MEMORY") : (IntoDatabase.empty() ? context.DatabaseName : IntoDatabase));
  if (!RootAO->OpenTables()) throw ENRDException(20225, "Table is locked");
  TNRDNestedSelects nested;
  if (outermost) nested = TNRDNestedSelects(*LLex, context, FCommandNo, FFirstTokenNo);
  const auto lockAll = [&] { return RootAO->LockTables() && nested.LockTables(); };
  const auto unlockAll = [&] {
    const bool own = RootAO->UnlockTables();
    return nested.UnlockTables() && own;
  };
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
  if (!LockAllOrNone(lockAll, unlockAll, 900, pause, 20226)) throw ENRDException(20225, "Table is locked");
  try {
    if (outermost) StatementLocked();
    RootAO->Execute(true, parentQueryAO, parentCursor);
  } catch (...) {
    unlockAll();
    throw;
  }
  if (!unlockAll()) throw ENRDException(20227, "Cannot unlock table");
}

// ----- SELECT ----------------------------------------------------------------------------------------------

TNRDSQLSelect::TNRDSQLSelect(TNRDLexer& lexer, TNRDDataSet* query) : TNRDSQLCursorCommand(lexer, query) { Parse(); }

void TNRDSQLSelect::Parse() {
  TToken t = Current();
  if (t.TokenType == tktNone) throw ENRDException(30155, "Blank SQL command");
  if (!IsAt(rwSELECT)) Unexpected(30156, "SQL token expected, but '%s' found at line %d, column %d", t);
  Advance();
  if (IsAt(rwALL)) {
    Advance();
  } else if (IsAt(rwDISTINCT)) {
    Distinct = true;
    Advance();
  }
  if (IsAt(rwTOP)) {
    Advance();
    auto integer = [&](int code) {
      const TToken n = Current();
      if (n.TokenType == tktInt) {
        // A count past the 32-bit range is no count this engine can keep: an error with its code.
        std::int64_t v = 0;
        for (char c : n.Text) {
          if (c < '0' || c > '9' || v > std::numeric_limits<std::int32_t>::max()) break;
          v = v * 10 + (c - '0');
        }
        if (v > std::numeric_limits<std::int32_t>::max())
          Unexpected(code, "Integer expected, but '%s' found at line %d, column %d", n);
        Advance();
        return static_cast<int>(v);
      }
      if (n.TokenType == tktParameter && n.ParamValue) {
        Advance();
        return static_cast<int>(n.ParamValue->AsInteger());
      }
      Unexpected(code, "Integer expected, but '%s' found at line %d, column %d", n);
    };
    TopRowCount = integer(30158);
    if (Current().TokenType == tktComma) {
      Advance();
      FirstRowNo = integer(30159);
    }
  }
  // Select list.
  t = Current();
  if (t.TokenType == tktString && t.Text == "*") {
    AllFields = true;
    Advance();
  } else {
    std::unordered_set<std::string> plainColumns;
    while (true) {
      CheckStatementCancelled();
      TNRDSelectListItem item;
      t = Current();
      TToken dot, star;
      LLex->LookNextToken(dot);
      const std::int32_t here = LLex->GetCurrentTokenNo();
      bool tableStar = false;
      if (IsNameToken(t) && dot.TokenType == tktDot) {
        LLex->SetCurrentTokenNo(here + 2);
        LLex->GetCurrentToken(star);
        if (star.TokenType == tktString && star.Text == "*") {
          tableStar = true;
          item.TableName = t.Text;
          item.FieldName = "*";
          item.AllFields = true;
          Advance();
        } else {
          LLex->SetCurrentTokenNo(here);
        }
      }
      if (!tableStar) {
        auto e = std::make_shared<TNRDExpression>();
        e->ParseForValueExpression(LLex);
        if (e->IsEmpty()) Unexpected(30160, "Expression expected, but '%s' found at line %d, column %d", Current());
        if (e->IsField()) {
          e->GetFieldInfo(item.TableName, item.FieldName);
        } else {
          item.IsExpression = true;
          item.ValueExpr = e;
        }
      }
      if (IsAt(rwAS)) {
        Advance();
        t = Current();
        if (t.TokenType != tktString && t.TokenType != tktQuotedString && t.TokenType != tktBracketedString)
          Unexpected(30162, "Field pseudonym expected, but '%s' found at line %d, column %d", t);
        item.Pseudonym = t.Text;
        Advance();
      } else {
        t = Current();
        if ((t.TokenType == tktString && t.Text != "*" && t.Text != "," && !t.Text.empty() &&
             (std::isalpha(static_cast<unsigned char>(t.Text[0])) || t.Text[0] == '_')) ||
            t.TokenType == tktQuotedString || t.TokenType == tktBracketedString) {
          item.Pseudonym = t.Text;
          Advance();
        }
      }
      if (!item.IsExpression && !item.AllFields) {
        // The plain columns so far by table and name are looked up rather than compared one by
        // one: a list repeating a column thousands of times took minutes.
        if (!plainColumns.insert(AnsiUpperCase(item.TableName) + '.' + AnsiUpperCase(item.FieldName)).second) {
          // Without a pseudonym of its own it is named when the tables are known (NameRepeatedColumns).
          item.IsDuplicatedField = true;
          // A second copy of a column is computed from it.
          TNRDLexer lex(item.TableName.empty() ? item.FieldName : item.TableName + "." + item.FieldName, nullptr, true);
          lex.GetNextCommand();
          auto e = std::make_shared<TNRDExpression>();
          e->ParseForValueExpression(&lex);
          item.ValueExpr = e;
          item.IsExpression = true;
        }
      }
      SelectList.push_back(std::move(item));
      if (Current().TokenType != tktComma) break;
      Advance();
    }
  }
  // INTO
  if (IsAt(rwINTO)) {
    Advance();
    if (IsAt(rwMEMORY)) {
      IntoMemory = true;
      Advance();
      if (IsAt(rwIMMEDIATE)) {
        IntoImmediate = true;
        Advance();
      }
    }
    t = Current();
    if (!IsNameToken(t) || t.TokenType == tktInt) Unexpected(30165, "Table name expected, but '%s' found at line %d, column %d", t);
    IntoTable = NameOf(t);
    Advance();
    if (Current().TokenType == tktDot) {
      Advance();
      t = Current();
      if (!IsNameToken(t)) Unexpected(30166, "Table name expected, but '%s' found at line %d, column %d", t);
      IntoDatabase = IntoTable;
      IntoTable = NameOf(t);
      Advance();
    }
  }
  // FROM
  if (!IsAt(rwFROM)) Expected(30184, "FROM", Current());
  Advance();
  while (true) {
    t = Current();
    if (!IsNameToken(t) && t.TokenType != tktLeftParenthesis)
      Unexpected(FromTables.empty() ? 30180 : 30181, "Table name expected, but '%s' found at line %d, column %d", t);
    FromTables.push_back(ParseTableReference());
    if (Current().TokenType != tktComma) break;
    Advance();
  }
  if (IsAt(rwWHERE)) {
    Advance();
    SearchCondition = std::make_unique<TNRDExpression>();
    SearchCondition->ParseForBooleanExpression(LLex);
    // Rows are chosen before any group exists: an aggregate here has nothing to count.
    if (SearchCondition->IsAggregated()) throw ENRDException(30144, "Search condition is not applicable");
  }
  if (IsAt(rwGROUP)) {
    Advance();
    if (!IsAt(rwBY)) Expected(30185, "BY", Current());
    Advance();
    while (true) {
      t = Current();
      if (!IsNameToken(t) || t.TokenType == tktInt)
        Unexpected(30187, "Field name expected, but '%s' found at line %d, column %d", t);
      TNRDSelectListItem item;
      item.FieldName = NameOf(t);
      Advance();
      if (Current().TokenType == tktDot) {
        Advance();
        item.TableName = item.FieldName;
        item.FieldName = NameOf(Current());
        Advance();
      }
      GroupByFields.Append(item);
      if (Current().TokenType != tktComma) break;
      Advance();
    }
  }
  if (IsAt(rwHAVING)) {
    Advance();
    HavingCondition = std::make_unique<TNRDExpression>();
    HavingCondition->ParseForBooleanExpression(LLex);
    // HAVING tests groups; a statement that forms none would drop the condition unseen.
    bool grouping = GroupByFields.ItemCount() > 0;
    if (!AllFields)
      for (const TNRDSelectListItem& item : SelectList)
        if (item.IsExpression && item.ValueExpr && item.ValueExpr->IsAggregated()) grouping = true;
    if (!grouping) throw ENRDException(20244, "'Having' condition is not applicable");
  }
  ParseOrderBy();
}

std::unique_ptr<TNRDTableReference> TNRDSQLSelect::ParseTableReference() {
  auto ref = std::make_unique<TNRDTableReference>();
  TToken t = Current();
  // Every table of a FROM is one more level of the join tree, which is built, run and freed by
  // recursion: past this many the statement is refused rather than overflowing the stack.
  if (++FTableReferences > kMaxTableReferences)
    throw ENRDException(30507, "Expression is nested too deeply at line %d, column %d", {t.LineNum, t.ColumnNum});
  if (t.TokenType == tktLeftParenthesis) {
    Advance();
    if (IsAt(rwSELECT)) {
      ref->TableType = attSubQuery;
      ref->SubQuery = std::make_unique<TNRDSQLUnion>(*LLex, LQuery);
    } else {
      QueryDepthGuard depth(t);
      ref = ParseTableReference();
    }
    if (Current().TokenType == tktRightParenthesis) Advance();
  } else if (IsAt(rwSELECT)) {
    ref->TableType = attSubQuery;
    ref->SubQuery = std::make_unique<TNRDSQLUnion>(*LLex, LQuery);
  } else {
    if (IsAt(rwMEMORY)) {
      ref->InMemory = true;
      Advance();
    }
    t = Current();
    ref->TableName = NameOf(t);
    Advance();
    if (Current().TokenType == tktDot) {
      Advance();
      ref->DatabaseName = ref->TableName;
      ref->TableName = NameOf(Current());
      Advance();
    }
  }
  // Pseudonym: [AS] name, not a word that continues the statement.
  if (IsAt(rwAS)) Advance();
  t = Current();
  if ((t.TokenType == tktString && !t.Text.empty() && (std::isalpha(static_cast<unsigned char>(t.Text[0])) || t.Text[0] == '_')) ||
      t.TokenType == tktQuotedString || t.TokenType == tktBracketedString) {
    ref->Pseudonym = t.Text;
    Advance();
  }
  if (IsAt(rwPASSWORD)) {
    Advance();
    t = Current();
    if (t.TokenType != tktQuotedString && t.TokenType != tktParameter)
      Unexpected(30178, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d", t);
    ref->Password = NameOf(t);
    Advance();
  }
  ParseJoins(ref);
  return ref;
}

void TNRDSQLSelect::ParseJoins(std::unique_ptr<TNRDTableReference>& ref) {
  while (true) {
    TNRDJoinType type = ajtInner;
    bool natural = false, typed = false;
    if (IsAt(rwCROSS)) {
      type = ajtCross;
      typed = true;
      Advance();
    } else {
      if (IsAt(rwNATURAL)) {
        natural = true;
        typed = true;
        Advance();
      }
      if (IsAt(rwINNER)) {
        typed = true;
        Advance();
      } else if (IsAt(rwLEFT) || IsAt(rwRIGHT) || IsAt(rwFULL)) {
        type = IsAt(rwLEFT) ? ajtLeftOuter : IsAt(rwRIGHT) ? ajtRightOuter : ajtFullOuter;
        typed = true;
        Advance();
        if (IsAt(rwOUTER)) Advance();
      }
    }
    if (!IsAt(rwJOIN)) {
      if (typed) Expected(30175, "JOIN", Current());
      return;
    }
    Advance();
    const TToken t = Current();
    if (!IsNameToken(t) && t.TokenType != tktLeftParenthesis)
      Unexpected(30176, "Table name expected, but '%s' found at line %d, column %d", t);
    // The right side may continue with joins of its own (a JOIN b JOIN c ON .. ON ..), which nest.
    QueryDepthGuard depth(t);
    std::unique_ptr<TNRDTableReference> right = ParseTableReference();
    std::vector<std::string> usingFields;
    std::unique_ptr<TNRDExpression> on;
    if (IsAt(rwON)) {
      Advance();
      on = std::make_unique<TNRDExpression>();
      on->ParseForBooleanExpression(LLex);
    } else if (IsAt(rwUSING)) {
      Advance();
      if (Current().TokenType != tktLeftParenthesis) Expected(30167, "(", Current());
      Advance();
      while (Current().TokenType != tktRightParenthesis && Current().TokenType != tktNone) {
        usingFields.push_back(NameOf(Current()));
        Advance();
        if (Current().TokenType == tktComma) Advance();
      }
      Advance();
    }
    ref->MakeJoin(std::move(right), type, natural, std::move(usingFields), std::move(on));
  }
}

bool TNRDSQLSelect::AllConditionsApplied() { return !FHasNotAppliedConditions && !FSubqueryHasNotAppliedConditions; }

std::unique_ptr<TNRDAO> TNRDSQLSelect::BuildReference(TNRDTableReference& ref, const TNRDSQLContext& context,
                                                      TNRDAO* parentQueryAO, TNRDCursor* parentCursor,
                                                      bool allowNotAppliedConditions) {
  CheckStatementCancelled();
  if (ref.TableType == attTable) {
    // A table of the query's own database that an earlier statement left open is taken as it is.
    if (!ref.InMemory)
      if (std::shared_ptr<TNRDIdleTables> idle = context.IdleTables.lock())
        if (std::unique_ptr<TNRDTable> kept = idle->Take(ref.TableName))
          return std::make_unique<TNRDAOTable>(ref.TableName, ref.Pseudonym, std::move(kept), context.IdleTables);
    auto table = std::make_unique<TNRDTable>(nullptr);
    table->SetDatabaseName(ref.InMemory ? std::string("MEMORY") : context.DatabaseName);
    if (!context.SessionName.empty()) table->SetSessionName(context.SessionName);
    table->SetTableName(ref.TableName);
    return std::make_unique<TNRDAOTable>(ref.TableName, ref.Pseudonym, std::move(table),
                                         ref.InMemory ? std::weak_ptr<TNRDIdleTables>() : context.IdleTables);
  }
  if (ref.TableType == attSubQuery) {
    // A condition of the derived table that no table of it nor any query around it answers is
    // refused as one of this SELECT's own would be: left out, it let every row through.
    std::unique_ptr<TNRDAO> sub =
        ref.SubQuery->BuildAOTree(context, true, parentQueryAO, parentCursor, allowNotAppliedConditions);
    if (!ref.SubQuery->AllConditionsApplied()) FSubqueryHasNotAppliedConditions = true;
    sub->SetTableAlias(ref.Pseudonym);
    return sub;
  }
  std::unique_ptr<TNRDAO> left = BuildReference(*ref.LeftTable, context, parentQueryAO, parentCursor, allowNotAppliedConditions);
  std::unique_ptr<TNRDAO> right =
      BuildReference(*ref.RightTable, context, parentQueryAO, parentCursor, allowNotAppliedConditions);
  TNRDFields l, r;
  std::vector<TNRDExprNodePtr> rest;
  if (ref.JoinType != ajtCross && !ref.NaturalJoin) {
    if (!ref.UsingFields.empty()) {
      for (const std::string& name : ref.UsingFields) {
        TNRDSelectListItem item;
        item.FieldName = name;
        l.Append(item);
        r.Append(item);
      }
    } else if (ref.SearchCondition) {
      TNRDExpression on;
      rest = ref.SearchCondition->TakeAndParts();
      ExtractJoinConditions(rest, *left, *right, l, r);
    }
  }
  const bool outer = ref.JoinType == ajtLeftOuter || ref.JoinType == ajtRightOuter || ref.JoinType == ajtFullOuter;
  std::unique_ptr<TNRDExpression> condition;
  if (outer && !rest.empty()) {
    // Every remaining conjunct must hold for a pair to match: they stay joined by AND.
    if (rest.size() == 1) {
      condition = Wrap(std::move(rest.front()));
    } else {
      auto all = std::make_unique<TNRDExprNodeBoolean>(doAND, false, false);
      for (auto& p : rest) all->AddChild(std::move(p));
      condition = Wrap(std::move(all));
    }
    rest.clear();
  }
  auto join = std::make_unique<TNRDAOJoin>(std::move(left), std::move(right), ref.JoinType, ref.NaturalJoin, &l, &r,
                                           std::move(condition), context.QualifierBinding);
  join->BindToParentQuery(parentQueryAO, context.QualifierBinding);
  if (TNRDExpression* kept = join->JoinCondition()) {
    if (allowNotAppliedConditions && !kept->CanBeAssigned(join.get(), parentQueryAO, context.QualifierBinding))
      FHasNotAppliedConditions = true;
    else
      join->BindJoinCondition(parentQueryAO);
  }
  const TOuterRow outerRow{join.get(), parentQueryAO, context.QualifierBinding};
  for (auto& p : rest) {
    std::unique_ptr<TNRDExpression> part = Wrap(std::move(p));
    if (PushToLeaf(*join, part, &outerRow)) continue;
    if (!part->CanBeAssigned(join.get(), parentQueryAO, context.QualifierBinding)) {
      if (!allowNotAppliedConditions) throw ENRDException(20270, "ON condition for JOIN is not applicable");
      FHasNotAppliedConditions = true;
      continue;
    }
    join->SetFilter(std::move(part), parentQueryAO);
  }
  return join;
}

std::unique_ptr<TNRDAO> TNRDSQLSelect::BuildAOTree(const TNRDSQLContext& context, bool, TNRDAO* parentQueryAO,
                                                   TNRDCursor* parentCursor, bool allowNotAppliedConditions) {
  FSubqueryHasNotAppliedConditions = false;
  FHasNotAppliedConditions = false;
  // Work on copies: the statement can be built again.
  std::vector<TNRDSelectListItem> list = SelectList;
  std::vector<TNRDExprNodePtr> where;
  if (SearchCondition && !SearchCondition->IsEmpty()) {
    TNRDExpression copy(SearchCondition->Root()->Clone());
    where = copy.TakeAndParts();
  }
  // FROM: column equalities of WHERE join the items, in the order JoinOrder gives.
  std::vector<std::unique_ptr<TNRDAO>> built;
  for (auto& ref : FromTables)
    built.push_back(BuildReference(*ref, context, parentQueryAO, parentCursor, allowNotAppliedConditions));
  std::vector<TNRDAO*> items;
  for (const auto& item : built) items.push_back(item.get());
  const std::vector<std::size_t> order = JoinOrder(where, items);
  const bool reordered = !std::is_sorted(order.begin(), order.end());
  std::vector<TNRDAO*> joins;
  std::unique_ptr<TNRDAO> tree;
  for (const std::size_t k : order) {
    std::unique_ptr<TNRDAO> item = std::move(built[k]);
    if (!tree) {
      tree = std::move(item);
      continue;
    }
    TNRDFields l, r;
    ExtractJoinConditions(where, *tree, *item, l, r);
    tree = std::make_unique<TNRDAOJoin>(std::move(tree), std::move(item), l.ItemCount() > 0 ? ajtInner : ajtCross, false,
                                        &l, &r, nullptr, context.QualifierBinding);
    tree->BindToParentQuery(parentQueryAO, context.QualifierBinding);
    joins.push_back(tree.get());
  }
  // WHERE: parts a table's cursor answers go down to it; the rest is tested over the FROM rows.
  std::vector<std::unique_ptr<TNRDExpression>> rest;
  const TOuterRow outer{tree.get(), parentQueryAO, context.QualifierBinding};
  for (auto& p : where) {
    std::unique_ptr<TNRDExpression> part = Wrap(std::move(p));
    if (!PushToLeaf(*tree, part, &outer)) rest.push_back(std::move(part));
  }
  if (!rest.empty() || tree->IsAOTable() || reordered) {
    auto expr = std::make_unique<TNRDAOTableExpr>(std::move(tree));
    if (reordered) ShowInFromOrder(*expr, items, joins);
    expr->BindToParentQuery(parentQueryAO, context.QualifierBinding);
    for (auto& part : rest) {
      if (!part->CanBeAssigned(expr.get(), parentQueryAO, context.QualifierBinding)) {
        if (!allowNotAppliedConditions) throw ENRDException(30144, "Search condition is not applicable");
        FHasNotAppliedConditions = true;
        continue;
      }
      expr->SetFilter(std::move(part), parentQueryAO);
    }
    tree = std::move(expr);
  }
  if (!AllFields) {
    ReadEnclosingRowInList(list, *tree, parentQueryAO, context.QualifierBinding);
    NameRepeatedColumns(list, *tree);
    // A nested SELECT of the list that needs a row of a query further out than this one's makes
    // this SELECT need it too (WHERE and HAVING ask the same of theirs).
    if (allowNotAppliedConditions)
      for (const TNRDSelectListItem& item : list)
        if (item.IsExpression && item.ValueExpr && item.ValueExpr->HasSubquery() &&
            !item.ValueExpr->CanBeAssigned(tree.get(), parentQueryAO, context.QualifierBinding))
          FHasNotAppliedConditions = true;
  }
  // A GROUP BY column of an enclosing query's row has one value for all the rows of this SELECT:
  // it splits no group, so it is left out; grouped on nothing else, the rows form one group, and
  // no rows form none.
  TNRDFields groupBy;
  for (const TNRDSelectListItem& g : GroupByFields.Items)
    if (!IsComputedColumnName(list, g) && tree->FieldExists(g.FieldName, g.TableName, false, nullptr) == 0 &&
        NamesEnclosingRow(tree->EnclosingQuery(), g.TableName, g.FieldName, context.QualifierBinding))
      continue;
    else
      groupBy.Append(g);
  bool grouping = GroupByFields.ItemCount() > 0;
  if (!AllFields)
    for (const TNRDSelectListItem& item : list)
      if (item.IsExpression && item.ValueExpr && item.ValueExpr->IsAggregated()) grouping = true;
  if (grouping) {
    // A GROUP BY on a computed column's name groups on that column, unless an input column has that
    // name: GROUP BY names the input first.
    bool computedGroup = false;
    for (const TNRDSelectListItem& g : groupBy.Items)
      for (const TNRDSelectListItem& item : list)
        if (item.IsExpression && item.ValueExpr && !item.ValueExpr->IsAggregated() && SameText(item.Pseudonym, g.FieldName) &&
            tree->FieldExists(g.FieldName, g.TableName, false, nullptr) == 0)
          computedGroup = true;
    if (computedGroup) {
      auto below = std::make_unique<TNRDAOTableExpr>(std::move(tree));
      below->BindToParentQuery(parentQueryAO, context.QualifierBinding);
      below->SetResultFields(list, false);
      tree = std::move(below);
    }
    auto group = std::make_unique<TNRDAOGroupBy>(std::move(tree), &groupBy, list);
    group->BindToParentQuery(parentQueryAO, context.QualifierBinding);
    if (GroupByFields.ItemCount() > 0 && groupBy.ItemCount() == 0) group->SetNoGroupWithoutRows();
    std::vector<TNRDSelectListItem> none;
    group->SetResultFields(AllFields ? none : list, Distinct);
    if (HavingCondition && !HavingCondition->IsEmpty()) {
      auto having = std::make_unique<TNRDExpression>(HavingCondition->Root()->Clone());
      if (!having->CanBeAssigned(group.get(), parentQueryAO, context.QualifierBinding)) {
        if (!allowNotAppliedConditions) throw ENRDException(20244, "'Having' condition is not applicable");
        FHasNotAppliedConditions = true;
      } else {
        having->AssignAO(group.get(), parentQueryAO, context.QualifierBinding);
        TNRDExprNodeAggregated::RefuseOverEnclosingRowOnly(having->Root());
        group->SetFilter(std::move(having), parentQueryAO);
      }
    }
    tree = std::move(group);
  } else {
    if (tree->HasSetResultFields()) tree = std::make_unique<TNRDAOTableExpr>(std::move(tree));
    tree->BindToParentQuery(parentQueryAO, context.QualifierBinding);
    std::vector<TNRDSelectListItem> none;
    tree->SetResultFields(AllFields ? none : list, Distinct);
  }
  ApplyOrderBy(*tree);
  if (TopRowCount >= 0) {
    auto top = std::make_unique<TNRDAOSQLTopRowCount>(std::move(tree));
    top->BindToParentQuery(parentQueryAO, context.QualifierBinding);
    top->SetTopRowCount(FirstRowNo, TopRowCount);
    tree = std::move(top);
  }
  return tree;
}

// ----- query expressions --------------------------------------------------------------------------------

bool TNRDQueryExprNode::AllConditionsApplied() const {
  if (NodeType == qetSelect) return SelectCommand->AllConditionsApplied();
  return Left->AllConditionsApplied() && Right->AllConditionsApplied();
}

bool TNRDQueryExprNode::HasInto() const {
  if (NodeType == qetSelect) return !SelectCommand->IntoTable.empty();
  return Left->HasInto() || Right->HasInto();
}

TNRDSQLUnion::TNRDSQLUnion(TNRDLexer& lexer, TNRDDataSet* query) : TNRDSQLCursorCommand(lexer, query) {
  GetCurrentToken();
  QueryDepthGuard depth(Token);
  FRootNode = ParseExpression();
  ParseOrderBy();
  if (OrderBySpecs.empty() && FRootNode->NodeType != qetSelect && FRootNode->Right->NodeType == qetSelect) {
    OrderBySpecs = std::move(FRootNode->Right->SelectCommand->OrderBySpecs);
    FRootNode->Right->SelectCommand->OrderBySpecs.clear();
  }
  if (FRootNode->NodeType == qetSelect) {
    TNRDSQLSelect& s = *FRootNode->SelectCommand;
    IntoTable = s.IntoTable;
    IntoDatabase = s.IntoDatabase;
    IntoMemory = s.IntoMemory;
    IntoImmediate = s.IntoImmediate;
    s.IntoTable.clear();
  } else if (FRootNode->HasInto()) {
    throw ENRDException(20272,
                        "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union "
                        "select ...) instead");
  }
}

std::unique_ptr<TNRDQueryExprNode> TNRDSQLUnion::ParseSetOperator(TNRDQueryExprType type) {
  Advance();
  auto op = std::make_unique<TNRDQueryExprNode>();
  op->NodeType = type;
  if (IsAt(rwALL)) {
    op->All = true;
    Advance();
  }
  if (IsAt(rwCORRESPONDING)) {
    op->Corresponding = true;
    Advance();
    if (IsAt(rwBY)) {
      Advance();
      if (Current().TokenType != tktLeftParenthesis) Expected(30193, "(", Current());
      Advance();
      op->HasCorrespondingList = true;
      while (Current().TokenType != tktRightParenthesis && Current().TokenType != tktNone) {
        op->CorrespondingFields.push_back(NameOf(Current()));
        Advance();
        if (Current().TokenType == tktComma) Advance();
      }
      Advance();
    }
  }
  return op;
}

std::unique_ptr<TNRDQueryExprNode> TNRDSQLUnion::ParseExpression() {
  std::unique_ptr<TNRDQueryExprNode> node = ParseTerm();
  while (IsAt(rwUNION) || IsAt(rwEXCEPT) || IsAt(rwMINUS)) {
    auto op = ParseSetOperator(IsAt(rwUNION) ? qetUnion : qetExcept);
    // Set operators associate to the left, so every one makes the tree one level deeper.
    op->Height = node->Height + 1;
    QueryDepthGuard depth(Current(), op->Height);
    op->Left = std::move(node);
    op->Right = ParseTerm();
    op->Height = std::max(op->Height, op->Right->Height + 1);
    node = std::move(op);
  }
  return node;
}

std::unique_ptr<TNRDQueryExprNode> TNRDSQLUnion::ParseTerm() {
  std::unique_ptr<TNRDQueryExprNode> node = ParsePrimary();
  while (IsAt(rwINTERSECT)) {
    auto op = ParseSetOperator(qetIntersect);
    op->Height = node->Height + 1;
    QueryDepthGuard depth(Current(), op->Height);
    op->Left = std::move(node);
    op->Right = ParsePrimary();
    op->Height = std::max(op->Height, op->Right->Height + 1);
    node = std::move(op);
  }
  return node;
}

std::unique_ptr<TNRDQueryExprNode> TNRDSQLUnion::ParsePrimary() {
  if (Current().TokenType == tktLeftParenthesis) {
    QueryDepthGuard depth(Current());
    Advance();
    std::unique_ptr<TNRDQueryExprNode> node = ParseExpression();
    if (Current().TokenType == tktRightParenthesis) Advance();
    return node;
  }
  if (!IsAt(rwSELECT)) {
    if (Current().TokenType == tktNone) throw ENRDException(30155, "Blank SQL command");
    Expected(30194, "SELECT", Current());
  }
  auto node = std::make_unique<TNRDQueryExprNode>();
  node->SelectCommand = std::make_unique<TNRDSQLSelect>(*LLex, LQuery);
  return node;
}

bool TNRDSQLUnion::AllConditionsApplied() { return FRootNode->AllConditionsApplied(); }

std::unique_ptr<TNRDAO> TNRDSQLUnion::BuildNode(TNRDQueryExprNode& node, const TNRDSQLContext& context, bool requestLive,
                                                TNRDAO* parentQueryAO, TNRDCursor* parentCursor, bool allow) {
  if (node.NodeType == qetSelect)
    return node.SelectCommand->BuildAOTree(context, requestLive, parentQueryAO, parentCursor, allow);
  std::unique_ptr<TNRDAO> left = BuildNode(*node.Left, context, true, parentQueryAO, parentCursor, allow);
  std::unique_ptr<TNRDAO> right = BuildNode(*node.Right, context, true, parentQueryAO, parentCursor, allow);
  TNRDFields list;
  for (const std::string& n : node.CorrespondingFields) {
    TNRDSelectListItem item;
    item.FieldName = n;
    list.Append(item);
  }
  const TNRDUnionType type = node.NodeType == qetUnion ? autUnion : node.NodeType == qetExcept ? autExcept : autIntersect;
  return std::make_unique<TNRDAOUnion>(std::move(left), std::move(right), type, parentQueryAO, parentCursor,
                                       node.Corresponding, !node.All, node.HasCorrespondingList ? &list : nullptr);
}

std::unique_ptr<TNRDAO> TNRDSQLUnion::BuildAOTree(const TNRDSQLContext& context, bool requestLive,
                                                  TNRDAO* parentQueryAO, TNRDCursor* parentCursor, bool allow) {
  std::unique_ptr<TNRDAO> root = BuildNode(*FRootNode, context, requestLive, parentQueryAO, parentCursor, allow);
  ApplyOrderBy(*root);
  return root;
}

TNRDSQLContext ContextOf(TNRDDataSet* query) {
  TNRDSQLContext c;
  if (query == nullptr) return c;
  c.DatabaseName = query->DatabaseName();
  c.SessionName = query->SessionName();
  c.InMemory = query->InMemory();
  if (TNRDDatabase* db = query->Database()) c.IdleTables = db->IdleTables();
  return c;
}

void TNRDSQLCursorCommand::ExecSQL(TNRDDataSet* query, bool, bool, bool& readOnly, TNRDAO* parentQueryAO,
                                   TNRDCursor* parentCursor) {
  const TNRDSQLContext context = ContextOf(query != nullptr ? query : LQuery);
  ExecSQL(context, parentQueryAO, parentCursor);
  // The result is a table of its own: edits would not reach the tables read.
  readOnly = true;
}

void InstallSelectCommands() {
  SetSelectCommandFactory([](TNRDLexer* lexer, TNRDDataSet* query) -> std::unique_ptr<TNRDSQLCommand> {
    const TNRDSQLContext context = ContextOf(query);
    TNRDSQLContextScope scope(*lexer, context);
    return std::make_unique<TNRDSQLUnion>(*lexer, query);
  });
}

std::unique_ptr<TNRDSQLUnion> RunSelect(TNRDLexer& lexer, const TNRDSQLContext& context) {
  TNRDSQLContextScope scope(lexer, context);
  auto u = std::make_unique<TNRDSQLUnion>(lexer);
  u->ExecSQL(context);
  return u;
}

}  // namespace nrd::sql
