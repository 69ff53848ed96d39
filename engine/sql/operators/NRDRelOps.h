// Relational operators: the tree a SELECT runs as. A leaf (TNRDAOTable) reads one table through a
// table component, with the WHERE parts it can answer set as the cursor's filter (so an equality or
// range on an indexed column is answered through the index). Inner operators join, combine,
// compute, group or cut rows. Every operator describes its output columns by field links and is read
// as a row stream (First, Next, Eof, GetFieldValue); expressions bound to an operator read its
// current row through TNRDFieldAccess.
//
// Where rows are kept: inner operators stream; what must be seen more than once is buffered in
// memory and sorted (the scanned input of a join, the input of a grouping, the right input of
// INTERSECT and EXCEPT, an ordered input cut by TOP), so no operator rescans an input per row and
// no step is quadratic. The root operator writes its rows into a result table: a temporary table
// "TEMPORARY_TABLE_" + GUID of the database "TEMP", its rows written in the ORDER BY order (sorted in
// memory), or the INTO target, with ORDER BY as an index on it; the statement hands that table to
// its caller.
//
// Errors raise ENRDException with the codes of the operators. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDVariant.h"
#include "engine/sql/expressions/NRDExpressions.h"

namespace nrd {
namespace sql {

class TNRDAO;
class TNRDAOTable;
class TNRDFreeNames;

// One select-list item; also the items of GROUP BY, USING and CORRESPONDING lists. The expression
// is shared: operators take copies of it.
struct TNRDSelectListItem {
  std::string TableName;
  bool AllFields = false;
  std::string FieldName;
  bool IsExpression = false;
  bool IsDuplicatedField = false;
  std::shared_ptr<TNRDExpression> ValueExpr;
  std::string Pseudonym;
};

class TNRDFields {
 public:
  std::vector<TNRDSelectListItem> Items;
  std::int32_t ItemCount() const { return static_cast<std::int32_t>(Items.size()); }
  void Append(const TNRDSelectListItem& item) { Items.push_back(item); }
};

// One output column of an operator.
struct TNRDFieldLink {
  std::string FieldName;    // unique within the operator after MakeFieldNamesUnique
  std::string DisplayName;  // the name shown in the result; empty when none
  TNRDAdvancedFieldType FieldType = aftUnknown;
  std::int32_t FieldPrecision = 0;
  std::int32_t FieldSize = 0;
  std::uint8_t BLOBCompressionAlgorithm = 0;
  std::uint8_t BLOBCompressionMode = 0;
  std::int32_t BLOBBlockSize = 0;
  TNRDAO* AO = nullptr;              // the child that supplies the value
  TNRDDataSet* Dataset = nullptr;    // or the data set it is read from
  bool IsHidden = true;              // carried but not shown
  std::int32_t FieldNo = -1;         // column of Dataset, or link of AO
  bool IsExpression = false;
  bool IsAggregate = false;
  std::unique_ptr<TNRDExpression> Expr;  // a computed column's expression, owned
};

using TNRDRow = std::vector<TNRDVariant>;

// How a table leaf's rows are reached, chosen once per statement after its tree is bound
// (TNRDAO::ChooseAccessPaths): read one by one through the table's cursor (Scan); not read at all,
// the table's record count answering a COUNT(*) (RecordCount); or the first rows of an order read
// through an index that gives that order, from its first entry (IndexForward) or from its last
// (IndexBackward).
enum class TNRDAccessKind { Scan, RecordCount, IndexForward, IndexBackward };
struct TNRDAccessPath {
  TNRDAccessKind Kind = TNRDAccessKind::Scan;
  std::string IndexName;  // the index of the index paths
};


// Input rows read on this thread by groupings (rows accumulated) and by orders (rows buffered), so
// that a test can see what a statement reads.
std::int64_t& InputRowsReadCounter();
// Links looked at on this thread while names are bound to them and results are laid out, so that
// a test can see how the work of preparing a statement grows with it (beside the name lookups of
// NameWorkCounter).
std::int64_t& LinkWorkCounter();

// Compares two values for sorting and grouping: NULL equals NULL and sorts first.
int CompareForOrder(const TNRDVariant& a, const TNRDVariant& b);
// Copies `source` into `dest` (NULL as NULL of its type), keeping dest's buffer when it has the
// value's size.
void CopyValue(TNRDVariant& dest, const TNRDVariant& source);

// Values an operator keeps beyond the current row (a buffered input): their bytes are copied into
// large blocks that the kept values view (linked values), so keeping a value allocates no block of
// its own. Kept values are read-only views that stay valid until Clear or the store's end; rows
// holding them must not outlive the store.
class TNRDRowStore {
 public:
  // `slot` becomes a view of a copy of `value` (NULL stays NULL of its type).
  void Keep(TNRDVariant& slot, const TNRDVariant& value);
  void Clear();

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> FBlocks;
  std::size_t FUsed = 0;       // bytes used in the last block
  std::size_t FBlockSize = 0;  // size of the last block
};

// The order of `rows` on the key columns `keys` (each ascending, or descending where desc[k]) as
// row numbers; equal keys keep their input order. A key column whose values are all integers (or
// NULL) is compared on integers read once; other columns through CompareForOrder. Same order as a
// stable sort with CompareForOrder. With `newKey`, newKey[i] is 1 where the i-th row of the order
// starts a new key (always for the first), else 0.
std::vector<std::size_t> SortedRowOrder(const std::vector<TNRDRow>& rows, const std::vector<std::size_t>& keys,
                                        const std::vector<bool>& desc, std::vector<std::uint8_t>* newKey = nullptr);

// The base of every operator: its links, the streaming of filter, DISTINCT, TOP and order over the
// raw row stream a kind of operator gives (InternalFirst..), and the writing of the root's result.
// Its state is its own: the kinds of operator reach it through the protected operations.
class TNRDAO : public TNRDFieldAccess {
 public:
  ~TNRDAO() override;
  TNRDAO(const TNRDAO&) = delete;
  TNRDAO& operator=(const TNRDAO&) = delete;

  // ----- reading (slots 0..7) -----
  void First();
  void Next();
  bool GetEof();
  std::int64_t GetRecordCount();

  // ----- building -----
  virtual void MakeFieldNamesUnique();
  // Adds the names (FieldName, DisplayName) of every link of this operator and of those below it.
  void CollectLinkNames(TNRDFreeNames& names) const;
  virtual void Execute(bool isRootAO, TNRDAO* parentQueryAO, TNRDCursor* parentCursor);
  // Chooses the access path of every table leaf of this tree, `isRootAO` when this operator is the
  // statement's root. Execute does it on the root once the tree is bound; every way of reading a
  // table otherwise than row by row is decided here, from the operator that asks for it and the
  // leaf below it, and the operators then read their leaves as chosen.
  void ChooseAccessPaths(bool isRootAO);
  virtual void SetTopRowCount(std::int64_t firstRowNo, std::int64_t topRowCount);
  virtual void SetResultFields(std::vector<TNRDSelectListItem>& fieldRefs, bool distinct);
  // The number of links matching; their numbers are appended to `fieldNumbers` when given. With
  // `aliasHidesTableName`, a table leaf that has an alias answers a qualifier by its alias only.
  // With `realNamesOnly`, an operator that made its links' names unique matches a name against the
  // names its inputs gave the columns, never against a name it made up (operators ask their
  // inputs so).
  virtual std::int32_t FieldExists(const std::string& fieldName, const std::string& tableName, bool unhide,
                                   std::vector<std::int32_t>* fieldNumbers, bool unhideChildrenOnly = false,
                                   bool scanOnlyVisibleFields = false, bool aliasHidesTableName = false,
                                   bool realNamesOnly = false);
  // ';'-separated link names; a descending or case-insensitive field is listed in the other lists.
  virtual void SetIndex(const std::string& indexFieldNames, const std::string& descFields,
                        const std::string& caseInsensitiveFields);

  bool OpenTables();
  void CloseTables();
  bool LockTables();
  bool UnlockTables();
  // Takes the filter over; a further one is ANDed to it. Binds it to this operator.
  void SetFilter(std::unique_ptr<TNRDExpression> filterExpr, TNRDAO* parentQueryAO);
  // The INTO target of the root. `immediate` (INTO MEMORY IMMEDIATE) changes nothing: the result is
  // written when the statement runs either way.
  void SetResultTable(bool inMemory, bool immediate, const std::string& tableName, const std::string& databaseName);
  void ApplyDistinct(const std::string& distinctFields);

  // ----- field access -----
  std::int32_t FieldCount() const { return static_cast<std::int32_t>(FFieldLinks.size()); }
  // Link `no` (10306 when there is none).
  const TNRDFieldLink& Link(std::int32_t no) const;
  // Gives link `no` another name (its display name stays).
  void RenameLink(std::int32_t no, std::string name);
  // The name link `no` has before names are made unique: the column's name in the child it reads.
  std::string SourceName(std::int32_t no);
  bool FindFieldInFieldLinks(const std::string& fieldName, std::int32_t& fieldNo) const;
  std::string GetFieldName(std::int32_t fieldNo, bool applyOrderBy);
  std::string GetFieldNameByVisibleNumber(std::int32_t n);
  std::int32_t GetFieldNoByVisibleNumber(std::int32_t n) const;
  std::int32_t VisibleFieldCount() const;
  void GetFieldValue(TNRDVariant& value, std::int32_t fieldNo, bool accessToHidden);
  TNRDAdvancedFieldType GetFieldType(std::int32_t fieldNo);
  std::int32_t GetFieldSize(std::int32_t fieldNo);
  std::int32_t GetFieldPrecision(std::int32_t fieldNo);
  // The output columns in order: link numbers.
  const std::vector<std::int32_t>& ResultFieldsOrder() const { return FResultFieldsOrder; }
  std::vector<std::int32_t> OutputLinks() const;

  // TNRDFieldAccess: column references of expressions bound to this operator.
  std::int32_t FindFieldForExpression(const std::string& tableName, const std::string& fieldName) override;
  std::int32_t FindFieldByAlias(const std::string& tableName, const std::string& fieldName) override;
  void ReadFieldForExpression(std::int32_t fieldNo, TNRDVariant& value) override;
  TNRDAdvancedFieldType FieldTypeForExpression(std::int32_t fieldNo) override;
  std::int32_t FieldSizeForExpression(std::int32_t fieldNo) override;
  // The enclosing query given by BindToParentQuery.
  TNRDFieldAccess* EnclosingQuery() const override { return FParentQueryAO; }

  // ----- shape and state, as the statements read and set them -----
  // The children this operator owns (null where it has none).
  TNRDAO* LeftAO() const { return FLeftAO.get(); }
  TNRDAO* RightAO() const { return FRightAO.get(); }
  bool IsAOTable() const { return FIsAOTable; }
  bool IsAOGroupBy() const { return FIsAOGroupBy; }
  bool HasSetResultFields() const { return FHasSetResultFields; }
  // The row limit this operator applies itself, -1 for none.
  std::int64_t TopRowCount() const { return FTopRowCount; }
  // The table leaf whose every record this operator gives out as it is (the leaf itself without a
  // WHERE part, DISTINCT or row limit, or an expression operator that passes such a leaf's rows on
  // unfiltered); null otherwise. Its record count is then the number of rows here.
  virtual TNRDAOTable* WholeTableLeaf() { return nullptr; }
  // True when the operator, bound and about to be read, is known to give no row without reading
  // one (see the table leaf and the join); false when that is not known.
  virtual bool GivesNoRow() { return false; }
  // The materialized result (null until the operator materializes it).
  TNRDTable* ResultDataset() const { return FResultDataset.get(); }
  // True once the result is a table this operator made and filled (not a table it reads).
  bool IsMaterialized() const { return FIsMaterialized; }
  const std::string& TableAlias() const { return FTableAlias; }
  void SetTableAlias(std::string alias) { FTableAlias = std::move(alias); }
  // The enclosing query whose columns this operator's expressions may reference, and how they find
  // qualified columns; set by the statement that builds the operator.
  void BindToParentQuery(TNRDAO* parentQueryAO,
                         TNRDQualifierBinding binding = TNRDQualifierBinding::AliasOrTableName) {
    FParentQueryAO = parentQueryAO;
    FQualifierBinding = binding;
  }
  // Puts the links in a new order: the i-th link becomes the one numbered order[i] before.
  void ReorderLinks(const std::vector<std::size_t>& order);

 protected:
  // What an operator is, fixed when it is made: the leaf reading a table, a grouping, or another one.
  enum class TKind { Inner, Table, Grouping };
  explicit TNRDAO(TKind kind = TKind::Inner)
      : FIsAOTable(kind == TKind::Table), FIsAOGroupBy(kind == TKind::Grouping) {}

  // Common initialisation of every operator: it owns its children from here on.
  void InitAO(std::unique_ptr<TNRDAO> leftAO, std::unique_ptr<TNRDAO> rightAO, const std::string& tableAlias,
              const std::string& tableName);

  // ----- the row stream of a kind of operator -----
  // The raw row stream of the operator, before filter, DISTINCT and TOP.
  virtual void InternalFirst() {}
  virtual void InternalNext() {}
  virtual bool InternalGetEof() { return true; }
  virtual std::int64_t InternalGetRecordCount() { return 0; }
  // Reads a link of a child (NULL while that child is padded).
  virtual void ReadChildLink(const TNRDFieldLink& link, TNRDVariant& value);
  // Pads `child` with NULLs: its columns read as NULL in the current row (an outer join's row that
  // found no partner); null pads neither child.
  void PadWithNulls(const TNRDAO* child);
  // Whether `condition` is true over the children's current rows, with no child padded while it is
  // evaluated (NULL counts as false).
  bool HoldsOverChildRows(TNRDExpression& condition);

  // ----- links -----
  // The links in order; a link added afterwards leaves the view stale.
  std::span<TNRDFieldLink> Links() { return FFieldLinks; }
  std::span<const TNRDFieldLink> Links() const { return FFieldLinks; }
  // Appends a link; its number.
  std::int32_t AddLink(TNRDFieldLink link);
  // Appends a link as the next output column: the output is then this operator's own column list
  // (HasSetResultFields).
  void AddOutputColumn(TNRDFieldLink link);
  // Appends a link that copies the child's link `fieldNo` (hidden unless the child shows it).
  TNRDFieldLink& AddChildLink(TNRDAO* child, std::int32_t fieldNo, bool keepHidden);
  // Takes the left child's columns as links: the output columns it has set (hidden here, or with
  // `asOwnOutput` shown as this operator's output under their names), else all its links as the
  // child shows them.
  void TakeChildColumns(bool asOwnOutput);

  // ----- expressions -----
  // Binds `expr` to this operator's columns (and those of `parentQueryAO`), finding qualified
  // columns as this operator does.
  void BindExpression(TNRDExpression& expr, TNRDAO* parentQueryAO) {
    expr.AssignAO(this, parentQueryAO, FQualifierBinding);
  }
  // The filter on this operator's rows (a grouping's HAVING), null for none.
  TNRDExpression* Filter() const { return FFilterExpr.get(); }

  // ----- the leaf's table -----
  // The leaf reads `table` as its result data set (the base closes it when the operator ends) and
  // takes the table's session and temporary-file setting as its own.
  void HoldTable(std::unique_ptr<TNRDTable> table);
  // The leaf's table taken out of the operator, unlocked, for the next statement to use; null where
  // the operator is the root (the table is then the query's live result) or holds no table, and
  // where unlocking fails (the base then closes the table).
  std::unique_ptr<TNRDTable> ReleaseTableForReuse();
  // The name of the table a leaf reads (empty for other operators).
  const std::string& TableName() const { return FTableName; }

  // ----- access paths (ChooseAccessPaths) -----
  // The leaf whose access path this operator chose (the path is the leaf's), with the path; null
  // where this operator reads its input row by row. Asked once the children have chosen theirs.
  virtual TNRDAOTable* ChooseLeafPath(bool isRootAO, TNRDAccessPath& path);
  // The leaf whose path this operator chose, null for none.
  TNRDAOTable* ChosenLeaf() const { return FChosenLeaf; }
  // Whether this operator passes its rows on without a WHERE part, DISTINCT or row limit of its
  // own.
  bool PassesEveryRow() const;
  // The index path over `leaf` for the first rows of this operator's order, when this operator
  // buffers its order, a row limit above reads only the first rows of it, and an index of the leaf
  // gives that order; Scan otherwise.
  TNRDAccessPath OrderIndexPath(TNRDAOTable& leaf, bool isRootAO);

 private:
  // What the operator is and reads.
  const bool FIsAOTable;
  const bool FIsAOGroupBy;
  bool FIsRootAO = false;
  std::string FTableName, FTableAlias;
  std::string FSessionName;  // the session of the tables read
  bool FDisableTempFiles = false;
  // The enclosing query and how this operator's expressions find qualified columns
  // (BindToParentQuery).
  TNRDAO* FParentQueryAO = nullptr;
  TNRDQualifierBinding FQualifierBinding = TNRDQualifierBinding::AliasOrTableName;
  // The columns.
  std::vector<TNRDFieldLink> FFieldLinks;
  // For a child: the numbers of this operator's links that read each of the child's links, so that
  // FieldExists goes down a join chain in steps of the matches found, not of every link at every
  // level. Built when asked; rebuilt when links were added, emptied when links move or are re-pointed.
  const std::vector<std::vector<std::int32_t>>& OwnLinksOf(const TNRDAO* child);
  struct TChildLinks {
    const TNRDAO* Child = nullptr;
    std::vector<std::vector<std::int32_t>> Own;
  };
  std::vector<TChildLinks> FChildLinks;
  std::size_t FChildLinksOf = 0;  // the number of links FChildLinks was built for
  // GetFieldName (i, false) of every link as MakeFieldNamesUnique last read them, so that an operator
  // above reads its inputs' names here instead of down through every level below (a join chain);
  // valid while it has as many entries as there are links, emptied when links move or are re-pointed.
  std::vector<std::string> FSourceNames;
  std::vector<std::int32_t> FResultFieldsOrder;
  bool FHasSetResultFields = false;
  // What cuts or orders the rows.
  std::unique_ptr<TNRDExpression> FFilterExpr;
  std::int64_t FTopRowCount = -1;
  std::int64_t FFirstRowNo = -1;
  bool FDistinctApplied = false;
  std::vector<std::int32_t> FDistinctFieldsMap;
  std::vector<std::string> FResultIndexFieldsList, FResultIndexAscDescFieldsList, FResultIndexCaseInsFieldsList;
  // The result: the leaf's table, or the table the root writes (the INTO target where one is named).
  std::unique_ptr<TNRDTable> FResultDataset;
  bool FIsMaterialized = false;
  bool FIsLocked = false;
  std::string FResultTableName;
  bool FResultInMemory = false;
  std::string FResultDatabaseName;
  // The leaf whose access path this operator chose (ChooseAccessPaths), null for none.
  TNRDAOTable* FChosenLeaf = nullptr;
  // The children, owned; declared after the result so that they end before it.
  std::unique_ptr<TNRDAO> FLeftAO, FRightAO;
  bool FLeftAONull = false, FRightAONull = false;  // the child reads as NULL (PadWithNulls)

  bool RowAccepted();
  void Materialize();
  // True when a row of this operator was already read (DISTINCT while streaming).
  bool IsDuplicateRow();
  // Streaming state of the base (filter, DISTINCT, TOP, buffered order).
  void SkipRejected();
  void BufferOrdered();
  std::int64_t FRowNo = 0;       // input rows read
  std::int64_t FEmitted = 0;     // rows given out
  bool FTopReached = false;
  struct RowLess {
    bool operator()(const TNRDRow& a, const TNRDRow& b) const;
  };
  std::unique_ptr<std::set<TNRDRow, RowLess>> FSeenRows;  // for DISTINCT
  std::unordered_set<std::string> FSeenBytes;              // the exact bytes of rows seen
  TNRDRow FDistinctProbe;                                  // the row being looked up
  std::string FDistinctBytes;                              // its exact bytes
  // An ordered, buffered copy of the stream when an order is needed: below the root all links, for
  // a temporary result the shown and sorted ones. Each row read is written once, compactly, into
  // large byte blocks: per kept value an 8-byte header (its size, -1 for NULL, and its type) and
  // its bytes padded to 8, the sort keys first. The order is an array of 16-byte items (an integer
  // key and the row's position), so sorting moves items, never rows, and no row is copied again.
  // The current row's values are views into the blocks, made once per row.
  // Why: a million-row sort held every value in a 40-byte variant, twice (as read and sorted), and
  // each fresh page of that costs a kernel fault; this layout touches about a fifth of the memory.
  struct TNRDOrderedRows {
    // A row's position: block number in the high half, offset in the low one; positions grow in
    // the order rows were read, which makes them the tie-break of equal keys.
    struct Item {
      std::int64_t Key;    // the integer key (one integer key column), else the row's number
      std::uint64_t Pos;   // kNullKey set where that key is NULL
    };
    static constexpr std::uint64_t kNullKey = std::uint64_t{1} << 63;
    std::vector<std::unique_ptr<std::uint8_t[]>> Blocks;
    std::vector<std::size_t> Used;              // bytes of rows in each block
    std::size_t LastBlockSize = 0;
    std::vector<Item> Order;                    // the rows, sorted once BufferOrdered ends
    std::vector<std::int32_t> SlotOf;           // link -> value number in a row, -1: not kept
    std::size_t Width = 0;
    std::vector<TNRDVariant> Views;             // the values of row ViewsOf, viewing the blocks
    std::size_t ViewsOf = static_cast<std::size_t>(-1);

    std::size_t Count() const { return Order.size(); }
    const std::uint8_t* At(std::uint64_t pos) const {
      pos &= ~kNullKey;
      return Blocks[pos >> 32].get() + (pos & 0xFFFFFFFFu);
    }
    // Appends a row of `values` (Width of them).
    void Append(const std::vector<TNRDVariant>& values);
    // The bytes of the row at `row`.
    std::size_t RowSize(const std::uint8_t* row) const;
    // Points `view` at value `slot` of the row at `row` (NULL of its type where it is NULL).
    static void View(const std::uint8_t* row, std::size_t slot, TNRDVariant& view);
    // The values of the n-th row of the order (n < Count()); valid until another row is asked for.
    TNRDVariant* Values(std::size_t n);
  };
  std::unique_ptr<TNRDOrderedRows> FOrderedRows;
  std::size_t FOrderedPos = 0;
  bool FTemporaryResult = false;
  bool FSortBeforeWriting = false;  // the root writes its temporary result in order, without an index
  // The rows of the order a row limit above reads (the first row number less one plus the count),
  // -1 when no limit is known: an index of the table read that gives the order then serves it, and
  // only about that many rows are read.
  std::int64_t FOrderedLimit = -1;
  // The order's key links and, per key, whether it goes down.
  void OrderKeys(std::vector<std::int32_t>& keys, std::vector<bool>& desc);
  // Reads the first FOrderedLimit rows of the order through the index of the table leaf below
  // chosen for it, into `sorted` in their final order (rows the filter rejects left out). False,
  // having read nothing, where no index path was chosen.
  bool BufferOrderedByIndex(TNRDOrderedRows& sorted, const std::vector<std::int32_t>& keys,
                            const std::vector<std::int32_t>& links);
};

// The leaf: one table through a table component.
class TNRDAOTable : public TNRDAO {
 public:
  // Takes the table component over and opens it (10303 on failure). With `giveBackTo`, the open
  // table goes back to that cache when the operator ends, unless it became the query's own result.
  TNRDAOTable(const std::string& tableName, const std::string& tableAlias, std::unique_ptr<TNRDTable> table,
              std::weak_ptr<TNRDIdleTables> giveBackTo = {});
  ~TNRDAOTable() override;
  void Execute(bool isRootAO, TNRDAO* parentQueryAO, TNRDCursor* parentCursor) override;
  void SetResultFields(std::vector<TNRDSelectListItem>& fieldRefs, bool distinct) override;
  // The WHERE parts the table's cursor answers (index scans included); not bound to the operator.
  void AddCursorFilter(std::unique_ptr<TNRDExpression> part);
  bool HasCursorFilter() const { return FCursorFilter != nullptr; }
  TNRDTable& Table() { return *ResultDataset(); }
  TNRDAOTable* WholeTableLeaf() override;
  // True when the table's cursor answers WHERE parts of which one no record can pass (one false
  // whatever the record holds, as a comparison with a NULL of the enclosing row).
  bool GivesNoRow() override;
  // How the statement reads this table, as ChooseAccessPaths chose (Scan before it ran).
  const TNRDAccessPath& AccessPath() const { return FAccessPath; }

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override;
  std::int64_t InternalGetRecordCount() override;
  TNRDAOTable* ChooseLeafPath(bool isRootAO, TNRDAccessPath& path) override;

 private:
  friend class TNRDAO;  // ChooseAccessPaths records the path here
  TNRDAccessPath FAccessPath;
  std::unique_ptr<TNRDExpression> FCursorFilter;
  std::weak_ptr<TNRDIdleTables> FGiveBackTo;
};

class TNRDAOJoin : public TNRDAO {
 public:
  TNRDAOJoin(std::unique_ptr<TNRDAO> left, std::unique_ptr<TNRDAO> right, TNRDJoinType joinType, bool isNatural,
             const TNRDFields* fieldList1, const TNRDFields* fieldList2, std::unique_ptr<TNRDExpression> joinCondition,
             TNRDQualifierBinding binding = TNRDQualifierBinding::AliasOrTableName);
  void Execute(bool isRootAO, TNRDAO* parentQueryAO, TNRDCursor* parentCursor) override;
  TNRDJoinType JoinType() const { return FJoinType; }
  bool IsOuterJoin() const { return FOuterJoin; }
  bool GivesNoRow() override;
  // The condition an outer join keeps (null for none).
  TNRDExpression* JoinCondition() const { return FJoinCondition.get(); }
  // Binds that condition to the join's columns and those of `parentQueryAO` and the queries around
  // it (30115 for a column none of them has).
  void BindJoinCondition(TNRDAO* parentQueryAO);
  // Rows of the scanned input read so far: once each into the buffer, then the rows each driving
  // row's key range visits. A keyed join stays near the sizes of its inputs and its result.
  std::int64_t ScannedRowsRead() const { return FScannedRowsRead; }

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override;
  std::int64_t InternalGetRecordCount() override;
  void ReadChildLink(const TNRDFieldLink& link, TNRDVariant& value) override;

 private:
  // The scanned input: every row of one child, its key values, sorted by key.
  struct Buffered {
    std::vector<TNRDRow> rows;            // values of the child's links (all of them)
    TNRDRowStore store;                   // the values of rows
    std::vector<std::size_t> order;       // row numbers sorted by key
    std::vector<std::int32_t> keyLinks;   // child link numbers of the keys
    std::vector<bool> matched;            // full join: rows that found a partner
    std::vector<bool> kept;               // child columns whose values `rows` holds
    // One key column whose values are all integers or NULL: the keys in `order`'s order, the
    // NULLs (first in that order) left out; `intKeysFrom` is the position of the first non-NULL.
    bool intKeys = false;
    std::vector<std::int64_t> keys;
    std::size_t intKeysFrom = 0;
  };
  void BufferScanned();
  // Reads the scanned child again for one column it did not keep, into the rows already buffered.
  void KeepScannedColumn(std::int32_t column);
  bool ConditionHolds();
  bool KeysOfDrivingRow(TNRDRow& keys);
  // Positions on the next output row; false at the end.
  bool Step();
  bool FDekart = false, FOuterJoin = false;
  TNRDJoinType FJoinType = ajtInner;
  std::vector<std::int32_t> FFields1, FFields2;  // key links, left and right
  std::unique_ptr<TNRDExpression> FJoinCondition;
  bool FFieldsLink = false;
  bool FDrivingIsLeft = true;
  Buffered FScanned;
  TNRDRow FDrivingKeys;             // the driving row's key values, kept between rows
  bool FEof = false;
  bool FInRightRest = false;        // full join: emitting unmatched scanned rows
  std::size_t FRangeBegin = 0, FRangeEnd = 0, FRangePos = 0;
  bool FDrivingMatched = false;
  std::int64_t FScannedRow = -1;   // row of FScanned shown, -1 none
  bool FDrivingStarted = false;
  std::int64_t FScannedRowsRead = 0;
};

class TNRDAOUnion : public TNRDAO {
 public:
  TNRDAOUnion(std::unique_ptr<TNRDAO> left, std::unique_ptr<TNRDAO> right, TNRDUnionType unionType,
              TNRDAO* parentQueryAO, TNRDCursor* parentCursor, bool isCorresponding, bool distinct,
              const TNRDFields* fieldList);
  void Execute(bool isRootAO, TNRDAO* parentQueryAO, TNRDCursor* parentCursor) override;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override;
  void ReadChildLink(const TNRDFieldLink& link, TNRDVariant& value) override;

 private:
  TNRDRow PairedRow(TNRDAO& child, const std::vector<std::int32_t>& links);
  void SkipLeftRows();
  TNRDUnionType FUnionType;
  std::vector<std::int32_t> FFields1, FFields2;  // paired output links of the left and right inputs
  bool FShowLeft = true;
  bool FEof = false;
  std::vector<TNRDRow> FRightRows;  // INTERSECT, EXCEPT: the right input, sorted
};

class TNRDAOTableExpr : public TNRDAO {
 public:
  explicit TNRDAOTableExpr(std::unique_ptr<TNRDAO> child);
  TNRDAOTable* WholeTableLeaf() override;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override;
  std::int64_t InternalGetRecordCount() override;
  TNRDAOTable* ChooseLeafPath(bool isRootAO, TNRDAccessPath& path) override;
};

class TNRDAOGroupBy : public TNRDAO {
 public:
  TNRDAOGroupBy(std::unique_ptr<TNRDAO> child, const TNRDFields* fieldList, std::vector<TNRDSelectListItem>& fieldRefs);
  void SetResultFields(std::vector<TNRDSelectListItem>& fieldRefs, bool distinct) override;
  void Execute(bool isRootAO, TNRDAO* parentQueryAO, TNRDCursor* parentCursor) override;
  // Without group links the whole input is one group; after this call an empty input forms none
  // (a GROUP BY whose every column has one value for all rows, as one of an enclosing query's row).
  void SetNoGroupWithoutRows() { FNoGroupWithoutRows = true; }

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override;
  std::int64_t InternalGetRecordCount() override;
  void ReadChildLink(const TNRDFieldLink& link, TNRDVariant& value) override;
  TNRDAOTable* ChooseLeafPath(bool isRootAO, TNRDAccessPath& path) override;

 private:
  // Whether the expression is a plain reference to one of the group columns.
  bool ReadsAGroupColumn(TNRDExpression& e);
  // One group met in the input: the values of its last input row (the columns something reads)
  // and the states of the aggregates over its rows.
  struct TGroup {
    TNRDRow row;
    std::vector<TNRDExprNodeAggregated::TGroupState> states;
  };
  // Orders group numbers on the group links of their rows; kProbe stands for FProbe, the group
  // links of the input row being placed.
  struct TGroupLess {
    static constexpr std::size_t kProbe = static_cast<std::size_t>(-1);
    const TNRDAOGroupBy* owner;
    bool operator()(std::size_t a, std::size_t b) const;
  };
  void InitGroup();
  void AccumulateRow();
  // Makes group `no`'s aggregate states the nodes' own (the group loaded before gets its back).
  void LoadGroup(std::int64_t no);
  void ShowGroup();
  bool FAllFields = false;            // no group links: the whole input is one group
  bool FNoGroupWithoutRows = false;   // ... and an empty input none (SetNoGroupWithoutRows)
  std::vector<std::int32_t> FFields;  // group links
  std::string FGroupByFields;         // their names, ';'-separated
  std::vector<TNRDExprNodeAggregated*> FAggregates;  // every aggregate node of the links and HAVING
  std::vector<TGroup> FGroups;
  std::vector<std::size_t> FKeys;     // the child columns of the group links
  TNRDRow FProbe;                     // per key: the current input row's value
  std::vector<std::size_t> FOrder;    // group numbers in the order of their group links
  std::size_t FPos = 0;               // next group of FOrder to show
  std::int64_t FCurrent = -1;         // the group shown; its row answers the child columns
  std::int64_t FLoaded = -1;          // the group whose aggregate states the nodes hold
  bool FReadingInput = false;         // child columns come from the child's current row
  bool FEOF = true;
  bool FCountOnly = false;
};

class TNRDAOSQLTopRowCount : public TNRDAO {
 public:
  explicit TNRDAOSQLTopRowCount(std::unique_ptr<TNRDAO> child);
  void SetTopRowCount(std::int64_t firstRowNo, std::int64_t topRowCount) override;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override;
};

}  // namespace sql
}  // namespace nrd
