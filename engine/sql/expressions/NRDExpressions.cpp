// The expression object: parse entry points, evaluation, binding, AND flattening and the
// index-scan protocol that the search layer drives; the unit routines; the hooks that put this
// layer behind storage's and the cursor's expression interfaces.
#include "engine/sql/expressions/NRDExpressions.h"

#include <algorithm>
#include <atomic>

#include "engine/components/NRDLocalCursor.h"
#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/sql/expressions/NRDExpressionGrammar.h"
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"
#include "engine/sql/statements/NRDSQLProcessor.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/records/NRDMetadata.h"

namespace nrd::sql {

// Holds one owned tree of expression nodes and answers for it, whether the tree was parsed from a
// filter or default-value text or built directly for a Locate or a single match. Evaluation goes
// through GetValue and GetResult, while storage calls the session overload and DecideRecord, which
// tries a compiled fast program and returns -1 to ask for the general path. Every binding ends in
// PostBind, and every change to the tree's shape goes through TreeChanged, so the cached program
// and the post-binding adjustment are redone. Planning flattens the AND chain, splits BETWEEN and
// turns conjuncts into index scan conditions. Nodes a scan uses are parked in FExtractedNodes
// until AddNode puts them back.
TNRDExpression::TNRDExpression() = default;
TNRDExpression::TNRDExpression(TNRDExprNodePtr rootNode) : FRootExprNode(std::move(rootNode)) {}
TNRDExpression::~TNRDExpression() = default;

// Clears FAdjusted so the next DecideRecord or AssignCursorBuffer runs PostBind again, and drops
// the compiled program, which was built from the old tree.
void TNRDExpression::TreeChanged() {
  FAdjusted = false;
  DropFastFilter();
}

// Clearing FFastTried makes DecideRecord compile again, and clearing FBoundBuffer makes the next
// decided record bind its buffer even if it is the same pointer as before.
void TNRDExpression::DropFastFilter() {
  FFast.reset();
  FFastTried = false;
  FBoundBuffer = nullptr;
}

// Extracted nodes are destroyed too, so an AddNode(void*) after a Reset finds nothing to put back
// and does nothing.
void TNRDExpression::Reset() {
  TreeChanged();
  FRootExprNode.reset();
  FExtractedNodes.clear();
}

// The cached program is dropped before the nodes adjust, so the next compile sees the adjusted
// tree; FAdjusted is set even for an empty root so callers do not retry.
void TNRDExpression::PostBind() {
  DropFastFilter();
  if (FRootExprNode) FRootExprNode->AdjustAfterBinding();
  FAdjusted = true;
}

// ----- parse entry points -----------------------------------------------------------------------------

void TNRDExpression::ParseForFilter(TNRDCursor* cursor, std::string_view filter, bool caseInsensitive,
                                    bool partialKey) {
  Reset();
  LCursor = cursor;
  FCaseInsensitive = caseInsensitive;
  FPartialKey = partialKey;
  // The lexer stays with the expression: nested SELECT nodes read their text from it.
  FOwnLexer = std::make_unique<TNRDLexer>(filter, nullptr, false);
  // Text that yields no command raises 30119 before any token is read.
  if (FOwnLexer->NumCommands() == 0) throw ENRDException(30119, "Blank SQL command");
  FOwnLexer->GetNextCommand();
  // That call binds through PostBind only because LCursor was set just above.
  ParseForBooleanExpression(FOwnLexer.get());
}

void TNRDExpression::ParseForBooleanExpression(TNRDLexer* lexer) {
  TreeChanged();
  FRootExprNode.reset();
  TToken t;
  // A false result means no token is left; the error reports the position that t carries.
  if (!lexer->GetCurrentToken(t))
    throw ENRDException(30118, "Unexpected end of SQL command found at line %d, column %d",
                        {t.LineNum, t.ColumnNum});
  TNRDExpressionParser parser(*this, *lexer);
  TNRDExprNodePtr root = parser.ParseSearchCondition();
  // A null root means the parser found no search condition at the current token, so the error
  // names the token where it stopped.
  if (!root) {
    const TToken& c = parser.CurrentToken();
    throw ENRDException(30066, "Boolean expression expected, but '%s' found at line %d, column %d",
                        {c.Text, c.LineNum, c.ColumnNum});
  }
  FRootExprNode = std::move(root);
  // After this the root is either a single condition or one AND whose children are all non-AND
  // parts, which TakeAndParts and the planning code expect.
  MoveAndNodesToRoot();
  // Without a cursor, binding is left to AssignCursor or AssignAO, each of which ends in PostBind.
  if (LCursor != nullptr) PostBind();
}

void TNRDExpression::ParseForValueExpression(TNRDLexer* lexer) {
  TreeChanged();
  FRootExprNode.reset();
  TToken t;
  if (!lexer->GetCurrentToken(t))
    throw ENRDException(30136, "Unexpected end of SQL command found at line %d, column %d",
                        {t.LineNum, t.ColumnNum});
  TNRDExpressionParser parser(*this, *lexer);
  // Unlike the Boolean entry, a null result is not an error here and the tree is neither flattened
  // nor bound; ParseForDefaultValueExpression checks the root itself.
  FRootExprNode = parser.ParseValueExpression();
}

void TNRDExpression::ParseForRowSubqueryExpression(TNRDLexer* lexer) {
  TreeChanged();
  FRootExprNode.reset();
  TToken t;
  if (!lexer->GetCurrentToken(t))
    throw ENRDException(30497, "Unexpected end of SQL command found at line %d, column %d",
                        {t.LineNum, t.ColumnNum});
  TNRDExpressionParser parser(*this, *lexer);
  FRootExprNode = parser.ParseRowSubquery();
}

// Reports every failure as false instead of raising, leaving the root empty; a true result leaves
// a parsed but unbound value expression.
bool TNRDExpression::ParseForDefaultValueExpression(std::string_view defaultValue) {
  Reset();
  try {
    FOwnLexer = std::make_unique<TNRDLexer>(defaultValue, nullptr, true);
    if (FOwnLexer->NumCommands() == 0) return false;
    FOwnLexer->GetNextCommand();
    ParseForValueExpression(FOwnLexer.get());
    TToken rest;
    // The text counts only as one command parsed to its end: with "1 2" the parse stops at "2", a
    // token is still current, and the result is false.
    const bool whole = FOwnLexer->NumCommands() == 1 && !FOwnLexer->GetCurrentToken(rest);
    if (!FRootExprNode || !whole) {
      FRootExprNode.reset();
      return false;
    }
    return true;
  } catch (const std::exception&) {
    FRootExprNode.reset();
    return false;
  }
}

void TNRDExpression::ParseForLocate(TNRDCursor* cursor, const std::vector<std::string>& fieldNames,
                                    const std::vector<TVariantValue>& keyValues, bool caseInsensitive,
                                    bool partialKey) {
  Reset();
  LCursor = cursor;
  // Locate compares with two-valued logic, so with this setting NULL does not make a comparison
  // unknown.
  F3ValueLogic = false;
  FCaseInsensitive = caseInsensitive;
  FPartialKey = partialKey;
  std::vector<std::string> names;
  // An entry may list several fields separated by ';': {"a;b", "c"} gives A, B and C, trimmed and
  // upper-cased. The total must equal the number of key values.
  for (const std::string& f : fieldNames)
    for (std::string& n : SplitFieldList(f)) names.push_back(std::move(n));
  if (names.size() != keyValues.size())
    throw ENRDException(30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                        {static_cast<int>(names.size()), static_cast<int>(keyValues.size())});
  std::vector<TNRDExprNodePtr> comparisons;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto field = std::make_unique<TNRDExprNodeField>(cursor, names[i], std::string());
    auto k = std::make_unique<TNRDExprNodeConst>();
    TVariantValue v = keyValues[i];
    const TNRDBaseFieldType ft = field->FBaseFieldType;
    // A numeric key for a date or time column is reinterpreted as a date with the same number:
    // floating kinds keep their value, and integer kinds go through double, so integer 45000
    // becomes varDate 45000.0. Other kinds, such as strings, pass unchanged.
    if ((ft == bftDate || ft == bftTime || ft == bftDateTime) && v.VType != varDate) {
      if (v.VType == varDouble || v.VType == varSingle || v.VType == varCurrency) {
        v = TVariantValue::OfFloat(varDate, v.Float);
      } else if (v.VType == varSmallint || v.VType == varInteger || v.VType == varShortInt || v.VType == varByte ||
                 v.VType == varWord || v.VType == varLongWord || v.VType == varInt64) {
        v = TVariantValue::OfFloat(varDate, static_cast<double>(v.Int));
      }
    }
    k->Value.SetAsVariant(v);
    // Each key becomes column = constant with no quantifier; the cursor's case and partial-key
    // flags are passed to every comparison.
    comparisons.push_back(std::make_unique<TNRDExprNodeComparison>(doEQ, qUNDEFINED, std::move(field), std::move(k),
                                                                   false, caseInsensitive, partialKey));
  }
  // One key gives the bare comparison, and several keys give one AND that is already flat.
  if (comparisons.size() == 1) {
    FRootExprNode = std::move(comparisons[0]);
  } else {
    auto a = std::make_unique<TNRDExprNodeBoolean>(doAND, caseInsensitive, partialKey);
    for (auto& c : comparisons) a->AddChild(std::move(c));
    FRootExprNode = std::move(a);
  }
  PostBind();
}

void TNRDExpression::ParseForIsAnyRecordMatchCondition(TNRDCursor* cursor, const std::string& fieldName,
                                                       TNRDDataOperator op, const TNRDVariant& value) {
  Reset();
  LCursor = cursor;
  F3ValueLogic = false;
  auto field = std::make_unique<TNRDExprNodeField>(cursor, fieldName, std::string());
  auto k = std::make_unique<TNRDExprNodeConst>();
  // The operator is used as given, so any comparison operator works, with case and partial-key
  // handling turned off.
  k->Value.Assign(value, true);
  FRootExprNode =
      std::make_unique<TNRDExprNodeComparison>(op, qUNDEFINED, std::move(field), std::move(k), false, false, false);
  PostBind();
}

// ----- evaluation -------------------------------------------------------------------------------------

TNRDVariant* TNRDExpression::GetValue(bool trueFalseNullLogic) {
  // An empty expression gives null rather than raising; GetResult turns that into error 30110.
  if (!FRootExprNode) return nullptr;
  TNRDVariant& v = FRootExprNode->GetDataValue();
  // Under two-valued use, a NULL result is overwritten inside the root's own value as logical
  // false, so an unknown condition rejects. The returned pointer addresses the root's value and is
  // rewritten by the next evaluation.
  if (v.IsNull() && !trueFalseNullLogic) {
    v.Clear(bftLogical);
    v.SetAsBoolean(false);
  }
  return &v;
}

bool TNRDExpression::GetResult() {
  TNRDVariant* v = GetValue(false);
  // Only an empty expression raises here; a NULL result has already become false.
  if (v == nullptr) throw ENRDException(30110, "Value is Null");
  return v->AsBoolean();
}

namespace {
// A count over the process for tests; statements of several threads add to it at once.
std::atomic<std::int64_t> gStorageEvaluations{0};
}

// A relaxed load is enough because the counter orders no other memory; it is only read as a total.
std::int64_t StorageEvaluationCount() { return gStorageEvaluations.load(std::memory_order_relaxed); }

// Storage's entry counts every call and keeps three-valued results, so NULL reaches storage as
// NULL.
void TNRDExpression::GetValue(TNRDBaseSession*, TNRDVariant& value) {
  gStorageEvaluations.fetch_add(1, std::memory_order_relaxed);
  TNRDVariant* v = GetValue(true);
  if (v == nullptr) {
    // An empty expression reports a NULL of unknown type.
    value.Clear(bftUnknown);
    return;
  }
  // Storage reads the result before it evaluates again (a filter once per record), so the value
  // views the root's result instead of copying it.
  value.Assign(*v, false);
}

// Returns 1 to accept, 0 to reject and -1 when the caller must use the general evaluation: no
// root, no buffer, no program could be compiled, or the program left the record undecided.
int TNRDExpression::DecideRecord(void* recordBuffer) {
  if (!FRootExprNode || recordBuffer == nullptr) return -1;
  // The program is compiled from the adjusted tree, so binding's adjustment must come first.
  if (!FAdjusted) PostBind();
  // Made again when the tree's shape moved away from the program's (a node taken out or put back).
  if (!FFastTried || (FFast && !FFast->Matches(FRootExprNode.get()))) {
    FFast = TNRDFastFilter::Compile(FRootExprNode.get());
    // FFastTried also records a compile that gave null, so Compile is not tried again for every
    // record until the tree changes.
    FFastTried = true;
    FBoundBuffer = nullptr;
  }
  if (!FFast) return -1;
  const TNRDFastResult r = FFast->Evaluate(recordBuffer);
  if (r == TNRDFastResult::Undecided) return -1;
  // The nodes read the buffer afterwards as they would after the general evaluation.
  if (FBoundBuffer != recordBuffer) AssignCursorBuffer(recordBuffer, false);
  // Only decided records are counted here; a -1 adds nothing to the counter.
  gStorageEvaluations.fetch_add(1, std::memory_order_relaxed);
  return r == TNRDFastResult::True ? 1 : 0;
}

// An AND with no children counts as empty, which is what is left when Detach has taken every
// conjunct out of the root.
bool TNRDExpression::IsEmpty() const {
  if (!FRootExprNode) return true;
  auto* b = NodeAs<TNRDExprNodeBoolean>(FRootExprNode.get());
  return b != nullptr && b->Operator == doAND && b->Children.empty();
}

bool TNRDExpression::IsField() const { return NodeAs<TNRDExprNodeField>(FRootExprNode.get()) != nullptr; }

void TNRDExpression::GetFieldInfo(std::string& tableName, std::string& fieldName) const {
  auto* f = NodeAs<TNRDExprNodeField>(FRootExprNode.get());
  if (f == nullptr) throw ENRDException(30198, "Node is not a field");
  tableName = f->FTableName;
  fieldName = f->FFieldName;
}

// Looks only at the root and its direct children: A + 1 counts, but (A + 1) * 2 does not, because
// the field sits two levels down.
bool TNRDExpression::IsFieldsExpression() const {
  if (!FRootExprNode) return false;
  if (IsField()) return true;
  for (auto& c : FRootExprNode->Children)
    if (NodeAs<TNRDExprNodeField>(c.get()) != nullptr) return true;
  return false;
}

// These forward to the root with neutral answers for an empty expression: aftUnknown, 0 and false,
// while CanBeUsedInGroupBy and CanBeAssigned answer true.
TNRDAdvancedFieldType TNRDExpression::GetDataType() { return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown; }
std::int32_t TNRDExpression::GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }
bool TNRDExpression::IsAggregated() { return FRootExprNode && FRootExprNode->IsAggregated(); }
bool TNRDExpression::IsAggregatedCountAll() { return FRootExprNode && FRootExprNode->IsAggregatedCountAll(); }
void TNRDExpression::Init() {
  if (FRootExprNode) FRootExprNode->Init();
}
void TNRDExpression::Accumulate() {
  if (FRootExprNode) FRootExprNode->Accumulate();
}
void TNRDExpression::SetCountAll(std::int64_t recordCount) {
  if (FRootExprNode) FRootExprNode->SetCountAll(recordCount);
}
bool TNRDExpression::CanBeUsedInGroupBy(const std::string& groupByFields) {
  return !FRootExprNode || FRootExprNode->CanBeUsedInGroupBy(groupByFields);
}

// ----- binding ----------------------------------------------------------------------------------------

std::vector<TNRDFieldAccess*> BindingScopes(TNRDFieldAccess* ao, TNRDFieldAccess* parentAO) {
  // Lists scopes innermost first: ao, then parentAO and its chain of enclosing queries. With ao A,
  // parent B and B inside C, the result is [A, B, C]. The walk stops at the first scope already
  // listed, so a repeated or cyclic chain ends; a parent equal to A gives [A].
  std::vector<TNRDFieldAccess*> scopes;
  if (ao != nullptr) scopes.push_back(ao);
  for (TNRDFieldAccess* a = parentAO; a != nullptr; a = a->EnclosingQuery()) {
    if (std::find(scopes.begin(), scopes.end(), a) != scopes.end()) break;
    scopes.push_back(a);
  }
  return scopes;
}

void TNRDExpression::AssignCursor(TNRDCursor* cursor, void* parentQueryAO, TNRDCursor* parentCursor) {
  if (!FRootExprNode) return;
  FRootExprNode->AssignCursor(cursor, parentQueryAO, parentCursor);
  // Parked nodes are bound with the same arguments so they match the tree's binding when AddNode
  // puts them back.
  for (auto& n : FExtractedNodes) n->AssignCursor(cursor, parentQueryAO, parentCursor);
  PostBind();
}

void TNRDExpression::AssignAO(TNRDFieldAccess* ao, TNRDFieldAccess* parentAO, TNRDQualifierBinding binding) {
  if (!FRootExprNode) return;
  FRootExprNode->AssignAO(ao, parentAO, binding);
  PostBind();
}

bool TNRDExpression::CanBeAssigned(TNRDFieldAccess* ao, TNRDFieldAccess* parentAO, TNRDQualifierBinding binding) {
  return !FRootExprNode || FRootExprNode->CanBeAssigned(ao, parentAO, binding);
}

bool TNRDExpression::HasSubquery() { return FRootExprNode && FRootExprNode->HasSubquery(); }

// Hands the conjuncts' ownership to the caller and leaves the expression empty: A AND (B AND C)
// gives [A, B, C], and a single OR gives [that OR].
std::vector<TNRDExprNodePtr> TNRDExpression::TakeAndParts() {
  std::vector<TNRDExprNodePtr> parts;
  if (!FRootExprNode) return parts;
  MoveAndNodesToRoot();
  auto* b = NodeAs<TNRDExprNodeBoolean>(FRootExprNode.get());
  if (b != nullptr && b->Operator == doAND) {
    for (auto& c : b->Children) parts.push_back(std::move(c));
    FRootExprNode.reset();
  } else {
    parts.push_back(std::move(FRootExprNode));
  }
  return parts;
}

void TNRDExpression::AssignCursorBuffer(void* buffer, bool applyToParentQueryFields) {
  // An empty expression leaves FBoundBuffer as it was.
  if (!FRootExprNode) return;
  FRootExprNode->AssignCursorBuffer(buffer, applyToParentQueryFields);
  // Fields of an enclosing query were bound, not this table's: the table's binding is not known.
  FBoundBuffer = applyToParentQueryFields ? nullptr : buffer;
  // A new buffer changes no column's type, so the adjustment that follows binding is made once per
  // tree, not once per record the table layer hands over.
  if (!FAdjusted) PostBind();
}

// ----- planning ---------------------------------------------------------------------------------------

void TNRDExpression::MoveAndNodesToRoot() {
  // Only an AND root is flattened. Children go onto the list in reverse so that popping restores
  // left-to-right order: AND(A, AND(B, C), D) pops A, expands the inner AND to B and C, then takes
  // D, giving A, B, C, D. The inner AND nodes and their own flags are dropped.
  auto* root = NodeAs<TNRDExprNodeBoolean>(FRootExprNode.get());
  if (root == nullptr || root->Operator != doAND) return;
  std::vector<TNRDExprNodePtr> flat;
  // A work list instead of recursion: AND nodes nested to any depth dissolve in one pass.
  std::vector<TNRDExprNodePtr> pending;
  for (auto it = root->Children.rbegin(); it != root->Children.rend(); ++it) pending.push_back(std::move(*it));
  root->Children.clear();
  while (!pending.empty()) {
    TNRDExprNodePtr n = std::move(pending.back());
    pending.pop_back();
    auto* b = NodeAs<TNRDExprNodeBoolean>(n.get());
    if (b != nullptr && b->Operator == doAND) {
      for (auto it = b->Children.rbegin(); it != b->Children.rend(); ++it) pending.push_back(std::move(*it));
      continue;
    }
    flat.push_back(std::move(n));
  }
  root->Children = std::move(flat);
}

// A node is appended under the current root whatever that root's operator is; an empty expression
// simply takes the node as its root.
void TNRDExpression::AddNode(TNRDExprNodePtr node) {
  TreeChanged();
  if (!FRootExprNode) {
    FRootExprNode = std::move(node);
    return;
  }
  FRootExprNode->AddChild(std::move(node));
}

void TNRDExpression::AddAndMoveNodesFromExpression(TNRDExpression& expr) {
  if (!expr.FRootExprNode) return;
  // Both trees change shape, and expr ends up empty in every branch below.
  TreeChanged();
  expr.TreeChanged();
  if (!FRootExprNode) {
    FRootExprNode = std::move(expr.FRootExprNode);
    return;
  }
  auto* b = NodeAs<TNRDExprNodeBoolean>(FRootExprNode.get());
  if (b == nullptr || b->Operator != doAND) {
    // A non-AND root is wrapped in a new AND that carries this expression's case and partial-key
    // flags; since the root was not an AND, there is nothing nested to flatten yet.
    auto a = std::make_unique<TNRDExprNodeBoolean>(doAND, FCaseInsensitive, FPartialKey);
    a->AddChild(std::move(FRootExprNode));
    FRootExprNode = std::move(a);
    MoveAndNodesToRoot();
  }
  // Only the added part is flattened into the root's list: flattening the whole list again for
  // every part made a WHERE of n conjuncts, handed down part by part, cost n * n.
  TNRDExpression added(std::move(expr.FRootExprNode));
  added.MoveAndNodesToRoot();
  auto* addedAnd = NodeAs<TNRDExprNodeBoolean>(added.FRootExprNode.get());
  if (addedAnd != nullptr && addedAnd->Operator == doAND) {
    for (auto& c : addedAnd->Children) FRootExprNode->AddChild(std::move(c));
  } else {
    FRootExprNode->AddChild(std::move(added.FRootExprNode));
  }
}

// Descends only through AND nodes and collects comparisons and IS [NOT] NULL tests in
// left-to-right order; nothing under an OR or NOT is looked at, so such parts never drive an
// index.
void TNRDExpression::CollectIndexCandidates(TNRDExprNode* node, std::vector<TNRDExprNode*>& out) const {
  if (node == nullptr) return;
  std::vector<TNRDExprNode*> work{node};
  while (!work.empty()) {
    TNRDExprNode* n = work.back();
    work.pop_back();
    auto* b = NodeAs<TNRDExprNodeBoolean>(n);
    if (b != nullptr && b->Operator == doAND) {
      for (auto it = b->Children.rbegin(); it != b->Children.rend(); ++it) work.push_back(it->get());
      continue;
    }
    if (NodeAs<TNRDExprNodeComparison>(n) != nullptr ||
        (b != nullptr && (b->Operator == doISNULL || b->Operator == doISNOTNULL)))
      out.push_back(n);
  }
}

// Turns X BETWEEN 1 AND 5 into AND(X >= 1, X <= 5) so that each bound can become a scan condition.
// This happens only inside AND chains, only for a column of this table (not one read from an
// enclosing query) and only with constant bounds. NOT BETWEEN is left alone.
void TNRDExpression::SplitRangesForIndexes(TNRDExprNodePtr& node) {
  if (!node) return;
  auto* b = NodeAs<TNRDExprNodeBoolean>(node.get());
  if (b == nullptr) return;
  if (b->Operator == doAND) {
    for (auto& c : b->Children) SplitRangesForIndexes(c);
    return;
  }
  if (b->Operator != doBETWEEN || b->Children.size() != 3) return;
  auto* field = NodeAs<TNRDExprNodeField>(b->Child(0));
  if (field == nullptr || field->FGetFromParent || !nodes::CanUseNodeAsConst(b->Child(1)) ||
      !nodes::CanUseNodeAsConst(b->Child(2)))
    return;
  // The comparisons compare as BETWEEN does: three-valued, ignoring case, whole values.
  auto low = std::make_unique<TNRDExprNodeComparison>(doGE, qUNDEFINED, b->Child(0)->Clone(), std::move(b->Children[1]),
                                                      true, true, false);
  auto high = std::make_unique<TNRDExprNodeComparison>(doLE, qUNDEFINED, b->Child(0)->Clone(),
                                                       std::move(b->Children[2]), true, true, false);
  // The new comparisons did not exist when PostBind last ran, so they adjust themselves here.
  low->AdjustAfterBinding();
  high->AdjustAfterBinding();
  auto both = std::make_unique<TNRDExprNodeBoolean>(doAND, b->FCaseInsensitive, b->FPartialKey);
  both->AddChild(std::move(low));
  both->AddChild(std::move(high));
  // The AND this produces nests inside its parent chain; CreateIndexScanConditions flattens it
  // right afterwards.
  node = std::move(both);
}

namespace {

// A test of a column against a constant on a fixed-size value (a number, a date, a Boolean), or a
// column's IS [NOT] NULL: it costs a few instructions and raises nothing, where a text comparison
// goes through the collation.
bool IsCheapColumnTest(TNRDExprNode* n) {
  // Only fixed-size column types qualify; text and other types fall to the default and do not
  // count as cheap.
  auto fixedField = [](TNRDExprNode* c) {
    auto* f = NodeAs<TNRDExprNodeField>(c);
    if (f == nullptr) return false;
    switch (f->FBaseFieldType) {
      case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64: case bftUnsignedInt8:
      case bftUnsignedInt16: case bftUnsignedInt32: case bftSingle: case bftDouble: case bftExtended:
      case bftCurrency: case bftDate: case bftTime: case bftDateTime: case bftLogical: return true;
      default: return false;
    }
  };
  if (auto* c = NodeAs<TNRDExprNodeComparison>(n)) {
    if (c->FQuantifier != qUNDEFINED || c->Children.size() != 2) return false;
    TNRDExprNode* a = c->Child(0);
    TNRDExprNode* b = c->Child(1);
    // The constant may be on either side, with the right side checked first; the other operand
    // must then be a fixed-size column.
    const TNRDExprNodeConst* k = NodeAs<TNRDExprNodeConst>(b) != nullptr ? NodeAs<TNRDExprNodeConst>(b)
                                                                        : NodeAs<TNRDExprNodeConst>(a);
    TNRDExprNode* f = k == b ? a : b;
    // A NULL or numeric constant qualifies, so Age > 3 on an integer column is cheap, while a text
    // literal is not.
    return k != nullptr && fixedField(f) && (k->Value.IsNull() || k->Value.IsNumericDataType());
  }
  auto* b = NodeAs<TNRDExprNodeBoolean>(n);
  return b != nullptr && (b->Operator == doISNULL || b->Operator == doISNOTNULL) && b->Children.size() == 1 &&
         NodeAs<TNRDExprNodeField>(b->Child(0)) != nullptr;
}

}  // namespace

namespace {

// A NULL that no record gives, as operand `n`.
bool IsNullOfNoRecord(TNRDExprNode* n) {
  // True for an operand whose value needs no record and is NULL, so it is the same for every row.
  if (!nodes::ReadsNoRecord(n)) return false;
  const TNRDVariant* v = nodes::ValueOfNoRecord(n);
  return v != nullptr && v->IsNull();
}

// True when `n`, a part of a filter's AND chain, is true for no record (see RejectsEveryRecord).
bool IsTrueForNoRecord(TNRDExprNode* n) {
  // A part that reads no record rejects everything when it is a logical FALSE or NULL; a constant
  // of another type is not treated as deciding anything.
  if (nodes::ReadsNoRecord(n)) {
    const TNRDVariant* v = nodes::ValueOfNoRecord(n);
    return v != nullptr && v->DataType() == bftLogical && (v->IsNull() || !v->AsBoolean());
  }
  if (auto* c = NodeAs<TNRDExprNodeComparison>(n)) {
    // Without three-valued logic NULL equals NULL and sorts below every value.
    if (c->FQuantifier != qUNDEFINED || !c->F3ValueLogic || c->Children.size() != 2) return false;
    // Under three-valued logic, x = NULL is unknown for every x, so the AND can never be true.
    return IsNullOfNoRecord(c->Child(0)) || IsNullOfNoRecord(c->Child(1));
  }
  auto* b = NodeAs<TNRDExprNodeBoolean>(n);
  if (b == nullptr || b->Children.empty()) return false;
  switch (b->Operator) {
    // A NULL value against a pattern reads as an empty text; a NULL pattern matches nothing.
    case doLIKE:
    case doNOTLIKE: return b->Children.size() == 2 && IsNullOfNoRecord(b->Child(1));
    // A NULL value is in no list (and in no list is NULL too); a nested SELECT finds a NULL row.
    case doIN:
    case doNOTIN:
      return NodeAs<TNRDExprNodeSubquery>(b->Children.back().get()) == nullptr && IsNullOfNoRecord(b->Child(0));
    case doBETWEEN:
    case doNOTBETWEEN:
      for (const auto& c : b->Children)
        if (IsNullOfNoRecord(c.get())) return true;
      return false;
    default: return false;
  }
}

}  // namespace

// One such conjunct is enough because AND with a part that is never true is never true; parts
// under an OR are not inspected, and the order of the walk does not matter since any hit returns.
bool TNRDExpression::RejectsEveryRecord() {
  if (!FRootExprNode) return false;
  std::vector<TNRDExprNode*> work{FRootExprNode.get()};
  while (!work.empty()) {
    TNRDExprNode* n = work.back();
    work.pop_back();
    auto* b = NodeAs<TNRDExprNodeBoolean>(n);
    if (b != nullptr && b->Operator == doAND) {
      for (const auto& c : b->Children) work.push_back(c.get());
      continue;
    }
    if (IsTrueForNoRecord(n)) return true;
  }
  return false;
}

void TNRDExpression::CreateIndexScanConditions(const TNRDIndexDefs& indexDefs,
                                               TNRDScanSearchConditionArray& scanConditions, std::int32_t sessionID) {
  // Splitting comes first so the new bounds join the flat list that the partition and the
  // collection below see.
  SplitRangesForIndexes(FRootExprNode);
  // The filter's AND chain, flat, with the cheap column tests first: a record that fails one of
  // them is rejected before any text is collated. AND gives the same answer in any order.
  MoveAndNodesToRoot();
  if (auto* root = NodeAs<TNRDExprNodeBoolean>(FRootExprNode.get()); root != nullptr && root->Operator == doAND)
    std::stable_partition(root->Children.begin(), root->Children.end(),
                          [](const TNRDExprNodePtr& c) { return IsCheapColumnTest(c.get()); });
  std::vector<TNRDExprNode*> candidates;
  CollectIndexCandidates(FRootExprNode.get(), candidates);
  for (TNRDExprNode* n : candidates)
    for (std::int32_t i = 0; i < indexDefs.GetCount(); ++i) {
      const TNRDIndexDef& def = *indexDefs.GetIndexDef(i);
      // Each candidate is tried as the leading column of every index with no earlier condition, so
      // a candidate that fits several indexes adds one condition per index.
      if (def.ColumnCount() > 0 && n->CanUseIndex(0, scNone, def, sessionID))
        n->AddAsIndexScanCondition(scanConditions, def, this);
    }
}

// Tries to extend a scan to the next key column at position KeyFieldCount: with index (A, B) and a
// condition already on A, a part B = 5 extends it. It returns false once every column is used or
// no part fits, and it extends by at most one part per call.
bool TNRDExpression::ExtendMultiFieldIndexCondition(TNRDScanSearchCondition& scanCondition,
                                                    const TNRDIndexDef& indexDef) {
  std::vector<TNRDExprNode*> candidates;
  CollectIndexCandidates(FRootExprNode.get(), candidates);
  for (TNRDExprNode* n : candidates) {
    if (scanCondition.KeyFieldCount >= indexDef.ColumnCount()) return false;
    if (n->CanUseIndex(scanCondition.KeyFieldCount, scanCondition.Condition, indexDef, -1)) {
      n->ExtendIndexScanCondition(scanCondition, indexDef, this);
      return true;
    }
  }
  return false;
}

namespace {

// Detaches `node` from the tree under `parent` (through AND nodes); null when it is not there.
TNRDExprNodePtr Detach(TNRDExprNode* parent, TNRDExprNode* node) {
  // Searches only through AND nodes, removes the matching owner from its parent's child list, and
  // returns that owner.
  std::vector<TNRDExprNode*> work{parent};
  while (!work.empty()) {
    TNRDExprNode* p = work.back();
    work.pop_back();
    auto* b = NodeAs<TNRDExprNodeBoolean>(p);
    if (b == nullptr || b->Operator != doAND) continue;
    for (auto it = b->Children.begin(); it != b->Children.end(); ++it) {
      if (it->get() == node) {
        TNRDExprNodePtr r = std::move(*it);
        b->Children.erase(it);
        return r;
      }
      work.push_back(it->get());
    }
  }
  return nullptr;
}

}  // namespace

void TNRDExpression::RemoveExtractedNodes(const TNRDScanSearchConditionArray& scanConditions,
                                          std::int32_t scanConditionNo, std::int32_t scanEndConditionNo) {
  // The tree is about to lose nodes, so the compiled program goes now.
  DropFastFilter();
  for (std::int32_t no : {scanConditionNo, scanEndConditionNo}) {
    // Negative numbers, which stand for no condition, numbers above 255 and numbers past the
    // array's end are skipped.
    if (no < 0 || no > 255 || no >= scanConditions.Count()) continue;
    const TNRDScanSearchCondition& c = *scanConditions.Item(no);
    for (std::size_t k = 0; k < c.ParentExpressions.size() && k < c.ParentExpressionNodes.size(); ++k) {
      // Entries that belong to other expressions sharing the same scan condition are skipped.
      if (c.ParentExpressions[k] != static_cast<nrd::TNRDExpression*>(this)) continue;
      auto* node = static_cast<TNRDExprNode*>(c.ParentExpressionNodes[k]);
      if (FRootExprNode.get() == node) {
        // When the root itself was extracted the expression becomes empty, and GetValue then
        // returns null.
        FExtractedNodes.push_back(std::move(FRootExprNode));
        continue;
      }
      // Parked rather than destroyed, so the node object stays alive and AddNode(void*) can put it
      // back.
      if (TNRDExprNodePtr d = Detach(FRootExprNode.get(), node)) FExtractedNodes.push_back(std::move(d));
    }
  }
}

// Puts a parked node back at the end of the root's AND chain, not at its old place. A pointer that
// is not parked is ignored without error.
void TNRDExpression::AddNode(void* node) {
  for (auto it = FExtractedNodes.begin(); it != FExtractedNodes.end(); ++it) {
    if (it->get() != node) continue;
    TNRDExprNodePtr n = std::move(*it);
    FExtractedNodes.erase(it);
    TreeChanged();
    auto* b = NodeAs<TNRDExprNodeBoolean>(FRootExprNode.get());
    if (!FRootExprNode) {
      FRootExprNode = std::move(n);
    } else if (b != nullptr && b->Operator == doAND) {
      b->AddChild(std::move(n));
    } else {
      // A non-AND root is wrapped in a new AND that carries this expression's flags, so the result
      // is still the conjunction of both parts.
      auto a = std::make_unique<TNRDExprNodeBoolean>(doAND, FCaseInsensitive, FPartialKey);
      a->AddChild(std::move(FRootExprNode));
      a->AddChild(std::move(n));
      FRootExprNode = std::move(a);
    }
    return;
  }
}

// ----- unit routines ----------------------------------------------------------------------------------

std::string OperatorText(TNRDDataOperator op) {
  // Gives display text for operators; any operator not listed, such as BETWEEN or IN, gives
  // "unknown".
  switch (op) {
    case doEQ: return "=";
    case doNE: return "<>";
    case doGT: return ">";
    case doLT: return "<";
    case doGE: return ">=";
    case doLE: return "<=";
    case doNOT: return "NOT";
    case doAND: return "AND";
    case doOR: return "OR";
    case doLIKE: return "LIKE";
    case doNOTLIKE: return "NOT LIKE";
    case doISNULL: return "IS NULL";
    case doISNOTNULL: return "IS NOT NULL";
    case doADD: return "+";
    case doSUB: return "-";
    case doMUL: return "*";
    case doDIV: return "/";
    case doCONCAT: return "||";
    case doUPPER: return "UPPER";
    case doLOWER: return "LOWER";
    case doTRIM: return "TRIM";
    case doLTRIM: return "LTRIM";
    case doRTRIM: return "RTRIM";
    case doSUM: return "SUM";
    case doAVG: return "AVG";
    case doMIN: return "MIN";
    case doMAX: return "MAX";
    case doCOUNT: return "COUNT";
    case doCOUNTALL: return "COUNT(*)";
    default: return "unknown";
  }
}

TNRDAdvancedFieldType SQLTypeNameToFieldType(std::string_view typeName) {
  // Only the input is upper-cased, so the table's names are matched exactly as they are stored; no
  // match gives aftUnknown.
  const std::string upper = AnsiUpperCase(typeName);
  for (const TSQLFieldType& row : SQLFieldTypeTable)
    if (upper == row.SqlName) return row.AdvancedFieldType;
  return aftUnknown;
}

// Trims control bytes and spaces from both ends of each item and upper-cases it. Empty items in
// the middle are kept, while a final ';' adds nothing: "a;;b" gives ["A", "", "B"], "a;" gives
// ["A"], and empty text gives an empty list.
std::vector<std::string> SplitFieldList(std::string_view text) {
  std::vector<std::string> r;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && static_cast<unsigned char>(item.front()) <= ' ') item.remove_prefix(1);
    while (!item.empty() && static_cast<unsigned char>(item.back()) <= ' ') item.remove_suffix(1);
    r.push_back(AnsiUpperCase(item));
    start = end + 1;
  }
  return r;
}

// Gives the operator to use after swapping the operands: 5 > x is x < 5. Operators other than the
// six comparisons give doUNDEFINED.
TNRDDataOperator MirrorCompareOperator(TNRDDataOperator op) {
  switch (op) {
    case doEQ:
    case doNE: return op;
    case doGT: return doLT;
    case doLT: return doGT;
    case doGE: return doLE;
    case doLE: return doGE;
    default: return doUNDEFINED;
  }
}

// Gives the logical complement: NOT (x > 5) is x <= 5. This holds as long as neither side is NULL;
// other operators give doUNDEFINED.
TNRDDataOperator NegateCompareOperator(TNRDDataOperator op) {
  switch (op) {
    case doEQ: return doNE;
    case doNE: return doEQ;
    case doGT: return doLE;
    case doLE: return doGT;
    case doLT: return doGE;
    case doGE: return doLT;
    default: return doUNDEFINED;
  }
}

// True only when non-empty text parses whole as a value expression, refers to no field at the root
// or its children, evaluates to non-NULL and yields text different from its own. For example,
// '2+3' evaluates to 5, which differs from "2+3", so it counts as an expression.
bool IsExpressionDefaultValue(const TNRDVariant& value) {
  if (value.IsNull() || !value.IsStringDataType() || value.StrLen() <= 0) return false;
  TNRDExpression e;
  if (!e.ParseForDefaultValueExpression(value.AsAnsiString())) return false;
  if (e.IsFieldsExpression()) return false;
  try {
    // Evaluation runs without any cursor, and errors raised while evaluating count as false.
    TNRDVariant* v = e.GetValue(true);
    if (v == nullptr || v->IsNull()) return false;
    return v->AsWideString() != value.AsWideString();
  } catch (const std::exception&) {
    return false;
  }
}

// ----- hooks ------------------------------------------------------------------------------------------

namespace {

class DefaultValueFactory : public TNRDExpressionFactory {
 public:
  // Unlike IsExpressionDefaultValue, this one does not evaluate: it returns the parsed tree, or
  // null for NULL, non-text, unparsable or field-referencing defaults.
  std::unique_ptr<nrd::TNRDExpression> ParseForDefaultValueExpression(const TNRDVariant& defaultValue) override {
    if (defaultValue.IsNull() || !defaultValue.IsStringDataType()) return nullptr;
    auto e = std::make_unique<TNRDExpression>();
    if (!e->ParseForDefaultValueExpression(defaultValue.AsAnsiString()) || e->IsFieldsExpression()) return nullptr;
    return e;
  }
};

class CursorFactory : public TNRDCursorExpressionFactory {
 public:
  std::unique_ptr<nrd::TNRDExpression> ParseForFilter(TNRDCursor& cursor, const std::string& filterText,
                                                      bool caseInsensitive, bool partialKey) override {
    auto e = std::make_unique<TNRDExpression>();
    e->ParseForFilter(&cursor, filterText, caseInsensitive, partialKey);
    return e;
  }
  std::unique_ptr<nrd::TNRDExpression> ParseForLocate(TNRDCursor& cursor, const std::vector<std::string>& keyFields,
                                                      const std::vector<TVariantValue>& keyValues,
                                                      bool caseInsensitive, bool partialKey) override {
    auto e = std::make_unique<TNRDExpression>();
    e->ParseForLocate(&cursor, keyFields, keyValues, caseInsensitive, partialKey);
    return e;
  }
  std::unique_ptr<nrd::TNRDExpression> ParseForIsAnyRecordMatchCondition(TNRDCursor& cursor,
                                                                         const std::string& fieldName,
                                                                         TNRDDataOperator op,
                                                                         const TNRDVariant& value) override {
    auto e = std::make_unique<TNRDExpression>();
    e->ParseForIsAnyRecordMatchCondition(&cursor, fieldName, op, value);
    return e;
  }
};

// These live at namespace scope so the addresses handed over by InstallExpressionHooks stay valid
// for the life of the program.
DefaultValueFactory gDefaultValueFactory;
CursorFactory gCursorFactory;

}  // namespace

// Registers both factories by address and then installs the SQL processor.
void InstallExpressionHooks() {
  SetExpressionFactory(&gDefaultValueFactory);
  SetCursorExpressionFactory(&gCursorFactory);
  InstallSQLProcessor();
}

}  // namespace nrd::sql
