// The set operator (UNION [ALL], INTERSECT, EXCEPT) and the grouping operator.
#include <algorithm>
#include <span>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDNamedList.h"
#include "engine/sql/operators/NRDFreeNames.h"
#include "engine/sql/operators/NRDRelOps.h"
#include "engine/sql/operators/NRDStatementBounds.h"

namespace nrd::sql {

namespace {

bool IsComparableType(TNRDAdvancedFieldType t) {
  switch (t) {
    case aftUnknown:
    case aftBytes:
    case aftVarBytes:
    case aftBlob:
    case aftGraphic:
    case aftGuid:
      return false;
    default:
      return true;
  }
}

bool RowLessThan(const TNRDRow& a, const TNRDRow& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int c = CompareForOrder(a[i], b[i]);
    if (c != 0) return c < 0;
  }
  return false;
}

std::string ShownName(const TNRDFieldLink& l) { return l.DisplayName.empty() ? l.FieldName : l.DisplayName; }

}  // namespace

// ----- set operator ------------------------------------------------------------------------------------

TNRDAOUnion::TNRDAOUnion(std::unique_ptr<TNRDAO> left, std::unique_ptr<TNRDAO> right, TNRDUnionType unionType,
                         TNRDAO* parentQueryAO, TNRDCursor*, bool isCorresponding, bool distinct,
                         const TNRDFields* fieldList)
    : FUnionType(unionType) {
  InitAO(std::move(left), std::move(right), "", "");
  BindToParentQuery(parentQueryAO);
  const std::vector<std::int32_t> lOut = LeftAO()->OutputLinks(), rOut = RightAO()->OutputLinks();
  auto findRight = [&](const std::string& name) -> std::int32_t {
    for (std::int32_t r : rOut)
      if (SameText(ShownName(RightAO()->Link(r)), name)) return r;
    return -1;
  };
  auto findLeft = [&](const std::string& name) -> std::int32_t {
    for (std::int32_t l : lOut)
      if (SameText(ShownName(LeftAO()->Link(l)), name)) return l;
    return -1;
  };
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  if (fieldList == nullptr) {
    for (std::size_t i = 0; i < lOut.size(); ++i) {
      std::int32_t r = -1;
      if (isCorresponding)
        r = findRight(ShownName(LeftAO()->Link(lOut[i])));
      else if (i < rOut.size())
        r = rOut[i];
      if (r >= 0) pairs.emplace_back(lOut[i], r);
    }
  } else {
    if (fieldList->ItemCount() == 0) throw ENRDException(10337, "Empty field list, item count = %d", {0});
    for (const TNRDSelectListItem& item : fieldList->Items) {
      const std::int32_t l = findLeft(item.FieldName), r = findRight(item.FieldName);
      if (l >= 0 && r >= 0) pairs.emplace_back(l, r);
    }
  }
  const bool keepAll = unionType == autUnion;
  std::vector<std::string> names;
  for (const auto& [l, r] : pairs) {
    const TNRDFieldLink& a = LeftAO()->Link(l);
    const TNRDFieldLink& b = RightAO()->Link(r);
    if (!keepAll && (!IsComparableType(a.FieldType) || !IsComparableType(b.FieldType))) continue;
    TNRDFieldLink link;
    link.FieldName = ShownName(a);
    link.DisplayName = link.FieldName;
    link.FieldType = a.FieldType;
    link.FieldSize = std::max(a.FieldSize, b.FieldSize);
    link.FieldPrecision = a.FieldPrecision;
    link.BLOBCompressionAlgorithm = a.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = a.BLOBCompressionMode;
    link.BLOBBlockSize = a.BLOBBlockSize;
    link.AO = LeftAO();
    link.FieldNo = l;
    link.IsHidden = false;
    AddOutputColumn(std::move(link));
    FFields1.push_back(l);
    FFields2.push_back(r);
    names.push_back(Links().back().FieldName);
  }
  if (FFields1.empty()) throw ENRDException(10339, "Empty field list, item count = %d", {0});
  // Two output columns of one name: the later ones get a name of their own, as the result table
  // needs; the name is free of every output column's, so that it never shadows one the query named.
  const std::span<TNRDFieldLink> links = Links();
  TNRDFreeNames taken(TNRDFreeNames::TNumbering::FirstFree);
  std::vector<bool> first(links.size(), false);
  for (std::size_t i = 0; i < links.size(); ++i)
    if (!taken.Taken(links[i].FieldName)) {
      taken.Add(links[i].FieldName);
      first[i] = true;
    }
  for (std::size_t i = 0; i < links.size(); ++i)
    if (!first[i]) {
      links[i].FieldName = taken.Take(links[i].FieldName);
      links[i].DisplayName = links[i].FieldName;
      names[i] = links[i].FieldName;
    }
  if (distinct) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) list += (i > 0 ? ";" : "") + names[i];
    ApplyDistinct(list);
  }
}

void TNRDAOUnion::Execute(bool isRootAO, TNRDAO* parentQueryAO, TNRDCursor* parentCursor) {
  TNRDAO::Execute(isRootAO, parentQueryAO, parentCursor);
}

TNRDRow TNRDAOUnion::PairedRow(TNRDAO& child, const std::vector<std::int32_t>& links) {
  TNRDRow row(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) child.GetFieldValue(row[i], links[i], true);
  return row;
}

void TNRDAOUnion::ReadChildLink(const TNRDFieldLink& link, TNRDVariant& value) {
  if (FShowLeft) {
    link.AO->GetFieldValue(value, link.FieldNo, true);
    return;
  }
  const std::size_t pair = static_cast<std::size_t>(&link - Links().data());
  if (pair < FFields2.size())
    RightAO()->GetFieldValue(value, FFields2[pair], true);
  else
    value.Clear(bftUnknown);
}

void TNRDAOUnion::SkipLeftRows() {
  while (!LeftAO()->GetEof()) {
    const TNRDRow row = PairedRow(*LeftAO(), FFields1);
    const bool found = std::binary_search(FRightRows.begin(), FRightRows.end(), row, RowLessThan);
    if (found == (FUnionType == autIntersect)) return;
    LeftAO()->Next();
  }
}

void TNRDAOUnion::InternalFirst() {
  FShowLeft = true;
  FEof = false;
  if (FUnionType == autUnion) {
    LeftAO()->First();
    if (LeftAO()->GetEof()) {
      FShowLeft = false;
      RightAO()->First();
    }
    return;
  }
  if (FUnionType != autIntersect && FUnionType != autExcept)
    throw ENRDException(10336, "Invalid union type = %d", {static_cast<int>(FUnionType)});
  FRightRows.clear();
  for (RightAO()->First(); !RightAO()->GetEof(); RightAO()->Next()) {
    CountTemporaryBytes(static_cast<std::int64_t>(sizeof(TNRDVariant) * FFields2.size()));
    FRightRows.push_back(PairedRow(*RightAO(), FFields2));
  }
  std::sort(FRightRows.begin(), FRightRows.end(), RowLessThan);
  LeftAO()->First();
  SkipLeftRows();
}

void TNRDAOUnion::InternalNext() {
  if (InternalGetEof()) return;
  if (FUnionType == autUnion) {
    if (FShowLeft) {
      LeftAO()->Next();
      if (LeftAO()->GetEof()) {
        FShowLeft = false;
        RightAO()->First();
      }
    } else {
      RightAO()->Next();
    }
    return;
  }
  LeftAO()->Next();
  SkipLeftRows();
}

bool TNRDAOUnion::InternalGetEof() {
  if (FEof) return true;
  if (FUnionType == autUnion) return !FShowLeft && RightAO()->GetEof();
  return LeftAO()->GetEof();
}

// ----- grouping --------------------------------------------------------------------------------------

TNRDAOGroupBy::TNRDAOGroupBy(std::unique_ptr<TNRDAO> child, const TNRDFields* fieldList,
                             std::vector<TNRDSelectListItem>& fieldRefs)
    : TNRDAO(TKind::Grouping) {
  InitAO(std::move(child), nullptr, "", "");
  FAllFields = fieldList == nullptr || fieldList->ItemCount() == 0;
  for (std::int32_t i = 0; i < LeftAO()->FieldCount(); ++i) AddChildLink(LeftAO(), i, false);
  if (!FAllFields) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < fieldList->ItemCount(); ++i) {
      const TNRDSelectListItem& item = fieldList->Items[static_cast<std::size_t>(i)];
      std::vector<std::int32_t> found;
      std::int32_t n = FieldExists(item.FieldName, item.TableName, true, &found);
      if (n == 0) {
        for (const TNRDSelectListItem& ref : fieldRefs)
          if (!ref.Pseudonym.empty() && SameText(ref.Pseudonym, item.FieldName) &&
              !(ref.IsExpression && ref.ValueExpr && ref.ValueExpr->IsAggregated())) {
            n = FieldExists(ref.FieldName, ref.TableName, true, &found);
            break;
          }
      }
      if (n == 0 || found.empty())
        throw ENRDException(20245, "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
                            {item.TableName, item.FieldName, i, n});
      FFields.push_back(found.front());
      names.push_back(Links()[static_cast<std::size_t>(found.front())].FieldName);
      // Group columns are read but shown only when selected.
      Links()[static_cast<std::size_t>(found.front())].IsHidden = true;
    }
    for (std::size_t i = 0; i < names.size(); ++i) FGroupByFields += (i > 0 ? ";" : "") + names[i];
  }
}

// A second copy of a selected column (SELECT y.a, y.a ... GROUP BY y.a) is an expression of that column
// alone, named as the query names it; a join may have shown the column under another name ("a_1" beside
// another table's "a"), so the expression is matched to the group columns by the column it reads.
bool TNRDAOGroupBy::ReadsAGroupColumn(TNRDExpression& e) {
  const auto* field = dynamic_cast<const TNRDExprNodeField*>(e.Root());
  if (field == nullptr || FAllFields) return false;
  const std::int32_t no = LeftAO()->FindFieldForExpression(field->FTableName, field->FFieldName);
  return no >= 0 && std::find(FFields.begin(), FFields.end(), no) != FFields.end();
}

void TNRDAOGroupBy::SetResultFields(std::vector<TNRDSelectListItem>& fieldRefs, bool distinct) {
  // Groups differ in their group columns, but the rows shown need not: a list that leaves out a group
  // column, or shows only aggregates, can show one row twice, so DISTINCT applies to the groups' rows.
  TNRDAO::SetResultFields(fieldRefs, distinct);
  for (const TNRDFieldLink& l : Links())
    if (l.IsAggregate && l.Expr) TNRDExprNodeAggregated::RefuseOverEnclosingRowOnly(l.Expr->Root());
  for (std::int32_t no : ResultFieldsOrder()) {
    TNRDFieldLink& l = Links()[static_cast<std::size_t>(no)];
    if (l.IsExpression && l.Expr && !ReadsAGroupColumn(*l.Expr) && !l.Expr->CanBeUsedInGroupBy(FGroupByFields))
      throw ENRDException(20269,
                          "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly expression is "
                          "not aggregate, but it uses fields not included into group fields",
                          {l.FieldName, l.DisplayName});
  }
  for (const TNRDSelectListItem& item : fieldRefs) {
    if (item.IsExpression || item.AllFields || item.FieldName.empty()) continue;
    std::vector<std::int32_t> found;
    if (FieldExists(item.FieldName, item.TableName, false, &found) == 0)
      throw ENRDException(10341, "Cannot find field %s in table %s", {item.FieldName, item.TableName});
    for (std::int32_t f : found) {
      const TNRDFieldLink& l = Links()[static_cast<std::size_t>(f)];
      if (l.IsExpression) continue;
      std::int32_t source = f;
      if (l.AO == nullptr && l.Dataset == nullptr) continue;
      bool grouped = std::find(FFields.begin(), FFields.end(), source) != FFields.end();
      // A repeated selection of a group column reads the same child column.
      if (!grouped && l.AO == LeftAO())
        for (std::int32_t g : FFields)
          if (Links()[static_cast<std::size_t>(g)].AO == l.AO && Links()[static_cast<std::size_t>(g)].FieldNo == l.FieldNo)
            grouped = true;
      if (!grouped)
        throw ENRDException(10342,
                            "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, Found "
                            "field name = '%s'",
                            {item.TableName, item.FieldName, f, l.FieldName});
    }
  }
}

void TNRDAOGroupBy::Execute(bool isRootAO, TNRDAO* parentQueryAO, TNRDCursor* parentCursor) {
  TNRDAO::Execute(isRootAO, parentQueryAO, parentCursor);
}

void TNRDAOGroupBy::ReadChildLink(const TNRDFieldLink& link, TNRDVariant& value) {
  if (link.AO != LeftAO()) {
    value.Clear(bftUnknown);
  } else if (FReadingInput) {
    LeftAO()->GetFieldValue(value, link.FieldNo, true);
  } else if (FCurrent >= 0) {
    CopyValue(value, FGroups[static_cast<std::size_t>(FCurrent)].row[static_cast<std::size_t>(link.FieldNo)]);
  } else {
    value.Clear(bftUnknown);
  }
}

bool TNRDAOGroupBy::TGroupLess::operator()(std::size_t a, std::size_t b) const {
  const TNRDRow& x = a == kProbe ? owner->FProbe : owner->FGroups[a].row;
  const TNRDRow& y = b == kProbe ? owner->FProbe : owner->FGroups[b].row;
  for (std::size_t k = 0; k < owner->FKeys.size(); ++k) {
    const std::size_t column = a == kProbe ? k : owner->FKeys[k];
    const std::size_t other = b == kProbe ? k : owner->FKeys[k];
    const int c = CompareForOrder(x[column], y[other]);
    if (c != 0) return c < 0;
  }
  return false;
}

void TNRDAOGroupBy::InitGroup() {
  if (Filter() != nullptr) Filter()->Init();
  for (TNRDFieldLink& l : Links())
    if (l.IsAggregate && l.Expr) l.Expr->Init();
}

void TNRDAOGroupBy::AccumulateRow() {
  if (Filter() != nullptr) Filter()->Accumulate();
  for (TNRDFieldLink& l : Links())
    if (l.IsAggregate && l.Expr) l.Expr->Accumulate();
}

void TNRDAOGroupBy::LoadGroup(std::int64_t no) {
  if (no == FLoaded) return;
  // The nodes hold the loaded group's states; its slots hold what they held before it was loaded.
  if (FLoaded >= 0) {
    auto& states = FGroups[static_cast<std::size_t>(FLoaded)].states;
    for (std::size_t i = 0; i < FAggregates.size(); ++i) FAggregates[i]->SwapGroupState(states[i]);
  }
  auto& states = FGroups[static_cast<std::size_t>(no)].states;
  for (std::size_t i = 0; i < FAggregates.size(); ++i) FAggregates[i]->SwapGroupState(states[i]);
  FLoaded = no;
}

// The input is read once, in its order; each row is placed in its group through an ordered set
// of the groups met so far and accumulated into that group's aggregate states. A group's rows are
// thus accumulated in input order and its columns come from its last input row, as a stable sort
// on the group links followed by one pass would give, without keeping or sorting the input.
void TNRDAOGroupBy::InternalFirst() {
  FGroups.clear();
  FOrder.clear();
  FPos = 0;
  FCurrent = -1;
  FLoaded = -1;
  FEOF = false;
  // Where the table's record count was chosen to answer a COUNT(*), no row is read.
  FCountOnly = ChosenLeaf() != nullptr;
  InitGroup();
  if (FCountOnly) {
    const std::int64_t n = LeftAO()->GetRecordCount();
    for (TNRDFieldLink& l : Links())
      if (l.IsAggregate && l.Expr) l.Expr->SetCountAll(n);
    FEOF = FNoGroupWithoutRows && n == 0;
    return;
  }
  FAggregates.clear();
  if (Filter() != nullptr) TNRDExprNodeAggregated::Collect(Filter()->Root(), FAggregates);
  for (TNRDFieldLink& l : Links())
    if (l.IsAggregate && l.Expr) TNRDExprNodeAggregated::Collect(l.Expr->Root(), FAggregates);
  // Only the child columns something reads are kept.
  std::vector<bool> needed(static_cast<std::size_t>(LeftAO()->FieldCount()), false);
  for (const TNRDFieldLink& l : Links())
    if (l.AO == LeftAO() && !l.IsHidden) needed[static_cast<std::size_t>(l.FieldNo)] = true;
  FKeys.clear();
  for (std::int32_t g : FFields) {
    const auto column = static_cast<std::size_t>(Links()[static_cast<std::size_t>(g)].FieldNo);
    needed[column] = true;
    FKeys.push_back(column);
  }
  FProbe.clear();
  FProbe.resize(FKeys.size());
  auto newGroup = [&] {
    FGroups.emplace_back();
    FGroups.back().row.resize(needed.size());
    FGroups.back().states.resize(FAggregates.size());
    return static_cast<std::int64_t>(FGroups.size() - 1);
  };
  std::set<std::size_t, TGroupLess> groups(TGroupLess{this});
  // The whole input is one group when there are no group links, also when it is empty (unless
  // SetNoGroupWithoutRows: then the first row makes it).
  if (FAllFields && !FNoGroupWithoutRows) newGroup();
  FReadingInput = true;
  try {
    for (LeftAO()->First(); !LeftAO()->GetEof(); LeftAO()->Next()) {
      CheckStatementCancelled();
      ++InputRowsReadCounter();
      std::int64_t no = 0;
      bool fresh = false;
      if (FAllFields && FGroups.empty()) newGroup();
      if (!FAllFields) {
        for (std::size_t k = 0; k < FKeys.size(); ++k)
          LeftAO()->GetFieldValue(FProbe[k], static_cast<std::int32_t>(FKeys[k]), true);
        const auto found = groups.find(TGroupLess::kProbe);
        fresh = found == groups.end();
        no = fresh ? newGroup() : static_cast<std::int64_t>(*found);
      }
      // A group's links change only to values that compare equal, so its place in the set holds.
      TNRDRow& row = FGroups[static_cast<std::size_t>(no)].row;
      for (std::size_t i = 0; i < needed.size(); ++i)
        if (needed[i]) LeftAO()->GetFieldValue(row[i], static_cast<std::int32_t>(i), true);
      if (fresh) groups.insert(static_cast<std::size_t>(no));
      LoadGroup(no);
      AccumulateRow();
    }
  } catch (...) {
    FReadingInput = false;
    throw;
  }
  FReadingInput = false;
  if (FAllFields) {
    // An empty input shows NULL columns and the aggregates as Init left them.
    FCurrent = FLoaded;
    FEOF = FGroups.empty();
    return;
  }
  FOrder.assign(groups.begin(), groups.end());
  ShowGroup();
}

void TNRDAOGroupBy::ShowGroup() {
  if (FPos >= FOrder.size()) {
    FEOF = true;
    FCurrent = -1;
    return;
  }
  FCurrent = static_cast<std::int64_t>(FOrder[FPos++]);
  LoadGroup(FCurrent);
}

void TNRDAOGroupBy::InternalNext() {
  if (FEOF) return;
  if (FAllFields || FCountOnly) {
    FEOF = true;
    return;
  }
  ShowGroup();
}

bool TNRDAOGroupBy::InternalGetEof() { return FEOF; }

std::int64_t TNRDAOGroupBy::InternalGetRecordCount() { return LeftAO()->GetRecordCount(); }

}  // namespace nrd::sql
