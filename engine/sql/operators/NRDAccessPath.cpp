// The access paths of the table leaves: how each way of reading a table otherwise than row by
// row (its record count for COUNT(*), an index for the first rows of an order) is chosen once the
// statement's tree is bound, and the reading of an order's first rows through the index chosen.
// Every condition of these shortcuts is here, so that they are seen together.
#include "engine/sql/operators/NRDRelOps.h"
#include "engine/sql/operators/NRDStatementBounds.h"

#include <algorithm>

#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDNamedList.h"
#include "engine/storage/tables/NRDCursor.h"

namespace nrd::sql {

// ----- choosing ------------------------------------------------------------------------------------------

// The children choose first (each leaf starts from a scan), then the operator above may choose a
// path for a leaf below it. A leaf whose path an operator below chose keeps it.
void TNRDAO::ChooseAccessPaths(bool isRootAO) {
  if (FLeftAO) FLeftAO->ChooseAccessPaths(false);
  if (FRightAO) FRightAO->ChooseAccessPaths(false);
  TNRDAccessPath path;
  FChosenLeaf = ChooseLeafPath(isRootAO, path);
  if (FChosenLeaf == nullptr) return;
  if (FChosenLeaf->FAccessPath.Kind != TNRDAccessKind::Scan) {
    FChosenLeaf = nullptr;
    return;
  }
  FChosenLeaf->FAccessPath = std::move(path);
}

TNRDAOTable* TNRDAO::ChooseLeafPath(bool, TNRDAccessPath&) { return nullptr; }

TNRDAOTable* TNRDAOTable::ChooseLeafPath(bool, TNRDAccessPath&) {
  FAccessPath = TNRDAccessPath{};
  return nullptr;
}

bool TNRDAO::PassesEveryRow() const {
  return !FFilterExpr && !FDistinctApplied && FTopRowCount < 0 && FFirstRowNo <= 1;
}

TNRDAOTable* TNRDAOTable::WholeTableLeaf() { return PassesEveryRow() && !HasCursorFilter() ? this : nullptr; }

TNRDAOTable* TNRDAOTableExpr::WholeTableLeaf() {
  return PassesEveryRow() && !IsMaterialized() && LeftAO() != nullptr ? LeftAO()->WholeTableLeaf() : nullptr;
}

// SELECT COUNT(*) over a whole unfiltered table reads no row: the table's record count answers it,
// the count the table keeps for this session (its own uncommitted inserts and deletes included),
// not a walk over its records. So where nothing else is asked of the rows: no group columns, no
// HAVING, every column shown a COUNT(*), and the input every record of one table.
TNRDAOTable* TNRDAOGroupBy::ChooseLeafPath(bool, TNRDAccessPath& path) {
  if (!FAllFields || Filter() != nullptr || LeftAO() == nullptr) return nullptr;
  bool anyAggregate = false;
  for (const TNRDFieldLink& l : Links()) {
    if (l.IsAggregate && l.Expr) {
      if (!l.Expr->IsAggregatedCountAll()) return nullptr;
      anyAggregate = true;
    } else if (!l.IsHidden && l.IsExpression) {
      return nullptr;
    }
  }
  TNRDAOTable* leaf = anyAggregate ? LeftAO()->WholeTableLeaf() : nullptr;
  if (leaf != nullptr) path.Kind = TNRDAccessKind::RecordCount;
  return leaf;
}

// The first rows of an order over the table read right below, through an index that gives it.
TNRDAOTable* TNRDAOTableExpr::ChooseLeafPath(bool isRootAO, TNRDAccessPath& path) {
  TNRDAOTable* leaf = LeftAO() != nullptr ? LeftAO()->WholeTableLeaf() : nullptr;
  if (leaf == nullptr || leaf != LeftAO()) return nullptr;
  path = OrderIndexPath(*leaf, isRootAO);
  return path.Kind == TNRDAccessKind::Scan ? nullptr : leaf;
}

// The first rows of an order, read through an index instead of sorting the whole table. The sort
// orders rows on their keys (NULL first, each key ascending or descending) and keeps rows of equal
// keys in the order the table gives them, its record order. An index whose columns are exactly the
// keys, with the sort's case rule, holds its entries in key order and equal keys in record
// order, so read forward where every column's direction is the one asked for, it gives the sort's
// order itself; read backward where every direction is the other one, it gives the keys in order
// but each run of equal keys in reverse, which the reading turns round.
TNRDAccessPath TNRDAO::OrderIndexPath(TNRDAOTable& leaf, bool isRootAO) {
  TNRDAccessPath path;
  // The order is buffered below the root and, at the root, for a temporary result (a named one
  // gets the order as an index instead); only the rows up to a known limit are asked for.
  if (FResultIndexFieldsList.empty() || (isRootAO && !FResultTableName.empty())) return path;
  if (FOrderedLimit < 0 || FDistinctApplied) return path;
  std::vector<std::int32_t> keys;
  std::vector<bool> desc;
  OrderKeys(keys, desc);
  if (keys.empty()) return path;
  TNRDTable& table = leaf.Table();
  // Temporary tables number their records in an order of their own.
  if (!table.Active() || table.Cursor() == nullptr || SameText(table.DatabaseName(), "TEMP")) return path;
  // The table columns the keys read.
  std::vector<std::string> columns;
  for (const std::int32_t k : keys) {
    const TNRDFieldLink& l = FFieldLinks[static_cast<std::size_t>(k)];
    if (l.IsExpression || l.AO != &leaf || l.FieldNo < 0 || l.FieldNo >= leaf.FieldCount()) return path;
    const TNRDFieldLink& column = leaf.Link(l.FieldNo);
    if (column.IsExpression || column.Dataset != &table || column.FieldNo < 0 || column.FieldNo >= table.FieldCount())
      return path;
    columns.push_back(table.Fields(column.FieldNo).FieldName());
  }
  std::string indexName;
  bool backward = false;
  TNRDIndexDefs& defs = table.Cursor()->GetIndexDefs();
  for (std::int32_t i = 0; i < defs.GetCount() && indexName.empty(); ++i) {
    const TNRDIndexDef* def = defs.GetIndexDef(i);
    if (def == nullptr || def->FIndexType != itBTree || def->ColumnCount() != static_cast<std::int32_t>(keys.size()))
      continue;
    bool forwardFits = true, backwardFits = true;
    for (std::size_t c = 0; c < keys.size(); ++c) {
      const TNRDIndexColumn& column = def->GetIndexColumn(static_cast<std::int32_t>(c));
      if (!SameText(column.FFieldName, columns[c]) || column.FCaseInsensitive) {
        forwardFits = backwardFits = false;
        break;
      }
      (column.FDescending == desc[c] ? backwardFits : forwardFits) = false;
    }
    if (forwardFits || backwardFits) {
      indexName = def->FName;
      backward = !forwardFits;
    }
  }
  if (indexName.empty()) return path;
  path.Kind = backward ? TNRDAccessKind::IndexBackward : TNRDAccessKind::IndexForward;
  path.IndexName = indexName;
  return path;
}

// ----- reading -------------------------------------------------------------------------------------------

// Reading stops once the limit is reached (backward, at the end of the run of keys equal to the
// last row's).
bool TNRDAO::BufferOrderedByIndex(TNRDOrderedRows& sorted, const std::vector<std::int32_t>& keys,
                                  const std::vector<std::int32_t>& links) {
  TNRDAOTable* leaf = FChosenLeaf;
  if (leaf == nullptr || keys.empty()) return false;
  const TNRDAccessPath& path = leaf->AccessPath();
  if (path.Kind != TNRDAccessKind::IndexForward && path.Kind != TNRDAccessKind::IndexBackward) return false;
  const bool backward = path.Kind == TNRDAccessKind::IndexBackward;
  const std::string& indexName = path.IndexName;
  TNRDTable& table = leaf->Table();
  const std::string oldIndexName = table.IndexName(), oldIndexFields = table.IndexFieldNames();
  auto restore = [&] {
    if (!oldIndexFields.empty()) table.SetIndexFieldNames(oldIndexFields);
    else table.SetIndexName(oldIndexName);
  };
  table.SetIndexName(indexName);
  std::vector<TNRDVariant> values(links.size());
  TNRDRow previous(keys.size()), current(keys.size());
  std::vector<std::uint8_t> startsRun;  // per row read: its keys differ from the row before
  const auto limit = static_cast<std::size_t>(std::min<std::int64_t>(FOrderedLimit, INT64_MAX / 2));
  try {
    if (backward) table.Last();
    else table.First();
    while (backward ? !table.Bof() : !table.Eof()) {
      CheckStatementCancelled();
      if (RowAccepted()) {
        for (std::size_t k = 0; k < keys.size(); ++k) GetFieldValue(current[k], keys[k], true);
        bool sameKeys = !startsRun.empty();
        for (std::size_t k = 0; sameKeys && k < keys.size(); ++k) sameKeys = CompareForOrder(current[k], previous[k]) == 0;
        if (startsRun.size() >= limit && (!backward || !sameKeys)) break;
        for (std::size_t i = 0; i < links.size(); ++i) GetFieldValue(values[i], links[i], true);
        sorted.Append(values);
        ++InputRowsReadCounter();
        startsRun.push_back(sameKeys ? 0 : 1);
        for (std::size_t k = 0; k < keys.size(); ++k) CopyValue(previous[k], current[k]);
      }
      if (backward) table.Prior();
      else table.Next();
    }
  } catch (...) {
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
  restore();
  // The items in the order read, each run of equal keys turned round when read backward.
  std::vector<TNRDOrderedRows::Item> inRead;
  inRead.reserve(startsRun.size());
  for (std::size_t b = 0; b < sorted.Blocks.size(); ++b) {
    const std::uint8_t* block = sorted.Blocks[b].get();
    for (std::size_t at = 0; at < sorted.Used[b]; at += sorted.RowSize(block + at))
      inRead.push_back({static_cast<std::int64_t>(inRead.size()), (static_cast<std::uint64_t>(b) << 32) | at});
  }
  if (backward)
    for (std::size_t from = 0; from < inRead.size();) {
      std::size_t to = from + 1;
      while (to < inRead.size() && startsRun[to] == 0) ++to;
      std::reverse(inRead.begin() + static_cast<std::ptrdiff_t>(from), inRead.begin() + static_cast<std::ptrdiff_t>(to));
      from = to;
    }
  // Backward, the last run may go beyond the limit: its first rows in record order are the ones kept.
  if (inRead.size() > limit) inRead.resize(limit);
  sorted.Order = std::move(inRead);
  return true;
}


}  // namespace nrd::sql
