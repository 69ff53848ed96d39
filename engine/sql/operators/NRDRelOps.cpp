// The relational operator base and the table leaf: links, name lookup, the streaming of filter,
// DISTINCT and TOP, and the writing of the root's result table.
#include "engine/sql/operators/NRDRelOps.h"
#include "engine/sql/operators/NRDFreeNames.h"
#include "engine/sql/operators/NRDStatementBounds.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDNamedList.h"
#include "engine/foundation/NRDRuntime.h"
#include "engine/storage/tables/NRDCursor.h"

namespace nrd::sql {

namespace {

std::string Upper(std::string_view s) { return AnsiUpperCase(s); }

std::string NewGuidName(const char* prefix) {
  std::string g = GUIDToString(CreateGUID());
  // Names are plain identifiers: keep the hexadecimal digits.
  std::string out = prefix;
  for (char c : g)
    if (c != '{' && c != '}' && c != '-') out += c;
  return out;
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += ';';
    s += items[i];
  }
  return s;
}

}  // namespace

// A copy into `dest` that keeps dest's own buffer when it has the size of the value: reading the
// same column row after row then allocates nothing.
void CopyValue(TNRDVariant& dest, const TNRDVariant& source) {
  if (&dest == &source) return;
  if (source.IsNull()) {
    dest.Clear(source.DataType());
    return;
  }
  dest.SetData(source.pData(), source.DataSize(), source.DataType(), true);
}

void TNRDRowStore::Keep(TNRDVariant& slot, const TNRDVariant& value) {
  if (value.IsNull()) {
    slot.Clear(value.DataType());
    return;
  }
  const auto size = static_cast<std::size_t>(value.DataSize());
  // Eight-byte steps keep every kept value aligned as a block of its own would be.
  const std::size_t step = (size + 7) & ~static_cast<std::size_t>(7);
  if (FBlocks.empty() || FBlockSize - FUsed < step) {
    constexpr std::size_t kBlockSize = 64 * 1024;
    FBlockSize = std::max(kBlockSize, step);
    CountTemporaryBytes(static_cast<std::int64_t>(FBlockSize));
    FBlocks.push_back(std::make_unique<std::uint8_t[]>(FBlockSize));
    FUsed = 0;
  }
  std::uint8_t* p = FBlocks.back().get() + FUsed;
  std::memcpy(p, value.pData(), size);
  FUsed += step;
  slot.SetData(p, value.DataSize(), value.DataType(), false);
}

void TNRDRowStore::Clear() {
  FBlocks.clear();
  FUsed = FBlockSize = 0;
}

namespace {

// A sort key column whose values are all integers or NULL (`all`), kept by row number; NULL first.
struct IntColumn {
  bool all = true;
  std::vector<std::int64_t> values;
  std::vector<std::uint8_t> nulls;

  // Negative when row a's value comes before row b's, 0 when equal.
  int Compare(std::size_t a, std::size_t b) const {
    const bool an = nulls[a] != 0, bn = nulls[b] != 0;
    if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
    return values[a] < values[b] ? -1 : values[a] > values[b] ? 1 : 0;
  }
};

// SortedRowOrder over `n` rows whose value in column c of row r is at(r, c).
template <typename At>
std::vector<std::size_t> SortedOrderOf(std::size_t n, const At& at, const std::vector<std::size_t>& keys,
                                       const std::vector<bool>& desc, std::vector<std::uint8_t>* newKey) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  if (keys.empty()) {
    if (newKey != nullptr) newKey->assign(n, 0);
    if (newKey != nullptr && n > 0) (*newKey)[0] = 1;
    return order;
  }
  // Per key column: the integers and NULL flags when every value is an integer or NULL.
  std::vector<IntColumn> ints(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    IntColumn& col = ints[k];
    col.values.resize(n);
    col.nulls.resize(n);
    for (std::size_t r = 0; r < n && col.all; ++r) {
      const TNRDVariant& v = at(r, keys[k]);
      if (v.IsNull())
        col.nulls[r] = 1;
      else if (!ReadStoredInteger(v, col.values[r]))
        col.all = false;
    }
    if (!col.all) {
      col.values.clear();
      col.nulls.clear();
    }
  }
  // Negative when row a comes before row b, 0 for equal keys.
  auto compareKeys = [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      int c;
      const IntColumn& col = ints[k];
      if (col.all) {
        c = col.Compare(a, b);
      } else {
        c = CompareForOrder(at(a, keys[k]), at(b, keys[k]));
      }
      if (c != 0) return desc[k] ? -c : c;
    }
    return 0;
  };
  if (keys.size() == 1 && ints[0].all) {
    // One integer key: sort compact items instead of reaching into the columns per comparison.
    struct Item {
      std::int64_t value;
      std::size_t row;
      bool null;
    };
    std::vector<Item> items(n);
    for (std::size_t r = 0; r < n; ++r) items[r] = {ints[0].values[r], r, ints[0].nulls[r] != 0};
    const bool down = desc[0];
    std::sort(items.begin(), items.end(), [down](const Item& x, const Item& y) {
      if (x.null != y.null) return down ? y.null : x.null;
      if (!x.null && x.value != y.value) return down ? x.value > y.value : x.value < y.value;
      return x.row < y.row;
    });
    for (std::size_t i = 0; i < n; ++i) order[i] = items[i].row;
  } else {
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const int c = compareKeys(a, b);
      return c != 0 ? c < 0 : a < b;
    });
  }
  if (newKey != nullptr) {
    newKey->assign(n, 1);
    for (std::size_t i = 1; i < n; ++i) (*newKey)[i] = compareKeys(order[i - 1], order[i]) != 0 ? 1 : 0;
  }
  return order;
}

}  // namespace

std::vector<std::size_t> SortedRowOrder(const std::vector<TNRDRow>& rows, const std::vector<std::size_t>& keys,
                                        const std::vector<bool>& desc, std::vector<std::uint8_t>* newKey) {
  auto at = [&rows](std::size_t r, std::size_t c) -> const TNRDVariant& { return rows[r][c]; };
  return SortedOrderOf(rows.size(), at, keys, desc, newKey);
}

std::int64_t& InputRowsReadCounter() {
  thread_local std::int64_t count = 0;
  return count;
}

std::int64_t& LinkWorkCounter() {
  thread_local std::int64_t count = 0;
  return count;
}

int CompareForOrder(const TNRDVariant& a, const TNRDVariant& b) {
  const bool an = a.IsNull(), bn = b.IsNull();
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  // Two integers of any widths compare by value, as the general comparison does, without its
  // conversions: sorting and grouping spend most of their time here.
  std::int64_t x = 0, y = 0;
  if (ReadStoredInteger(a, x) && ReadStoredInteger(b, y)) return x < y ? -1 : x > y ? 1 : 0;
  switch (a.Compare(b, false, false, false)) {
    case cmprLower: return -1;
    case cmprGreater: return 1;
    default: return 0;
  }
}

bool TNRDAO::RowLess::operator()(const TNRDRow& a, const TNRDRow& b) const {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int c = CompareForOrder(a[i], b[i]);
    if (c != 0) return c < 0;
  }
  return a.size() < b.size();
}

// ----- life cycle -----------------------------------------------------------------------------------

void TNRDAO::ReorderLinks(const std::vector<std::size_t>& order) {
  std::vector<TNRDFieldLink> links;
  links.reserve(order.size());
  for (std::size_t from : order) links.push_back(std::move(FFieldLinks[from]));
  FFieldLinks = std::move(links);
  FSourceNames.clear();
  FChildLinks.clear();
}

void TNRDAO::InitAO(std::unique_ptr<TNRDAO> leftAO, std::unique_ptr<TNRDAO> rightAO, const std::string& tableAlias,
                    const std::string& tableName) {
  FLeftAO = std::move(leftAO);
  FRightAO = std::move(rightAO);
  FTableAlias = tableAlias;
  FTableName = tableName;
  if (FLeftAO) FSessionName = FLeftAO->FSessionName;
  if (FRightAO && !FRightAO->FSessionName.empty()) FSessionName = FRightAO->FSessionName;
  FDisableTempFiles = (FLeftAO && FLeftAO->FDisableTempFiles) || (FRightAO && FRightAO->FDisableTempFiles);
  FIsMaterialized = false;
}

void TNRDAO::HoldTable(std::unique_ptr<TNRDTable> table) {
  FDisableTempFiles = table->DisableTempFiles();
  FSessionName = table->SessionName();
  FResultDataset = std::move(table);
}

std::unique_ptr<TNRDTable> TNRDAO::ReleaseTableForReuse() {
  if (FIsRootAO || !FResultDataset) return nullptr;
  try {
    if (FIsLocked && FResultDataset->Active() && FResultDataset->Cursor() != nullptr)
      FResultDataset->Cursor()->UnlockTable(ltS, true);
    FIsLocked = false;
  } catch (...) {
    return nullptr;
  }
  return std::move(FResultDataset);
}

TNRDAO::~TNRDAO() {
  try {
    if (FIsAOTable && FIsLocked && FResultDataset && FResultDataset->Active() && FResultDataset->Cursor() != nullptr)
      FResultDataset->Cursor()->UnlockTable(ltS, true);
  } catch (...) {
  }
  try {
    if (FIsAOTable && FResultDataset && FResultDataset->Cursor() != nullptr)
      FResultDataset->Cursor()->SetSQLFilter(nullptr, nullptr, nullptr);
  } catch (...) {
  }
  if (FResultDataset) {
    try {
      FResultDataset->Close();
    } catch (...) {
    }
    if (FTemporaryResult) {
      try {
        FResultDataset->DeleteTable();
      } catch (...) {
      }
    }
  }
  FFieldLinks.clear();
  FFilterExpr.reset();
}

// ----- links ----------------------------------------------------------------------------------------

const TNRDFieldLink& TNRDAO::Link(std::int32_t no) const {
  if (no < 0 || no >= FieldCount())
    throw ENRDException(10306, "Invalid field number - FieldNo = %d, FieldCount = %d", {no, FieldCount()});
  return FFieldLinks[static_cast<std::size_t>(no)];
}

void TNRDAO::RenameLink(std::int32_t no, std::string name) {
  static_cast<void>(Link(no));  // 10306 when there is no such link
  FFieldLinks[static_cast<std::size_t>(no)].FieldName = std::move(name);
}

std::int32_t TNRDAO::AddLink(TNRDFieldLink link) {
  FFieldLinks.push_back(std::move(link));
  return FieldCount() - 1;
}

void TNRDAO::AddOutputColumn(TNRDFieldLink link) {
  FResultFieldsOrder.push_back(AddLink(std::move(link)));
  FHasSetResultFields = true;
}

TNRDFieldLink& TNRDAO::AddChildLink(TNRDAO* child, std::int32_t fieldNo, bool keepHidden) {
  const TNRDFieldLink& c = child->Link(fieldNo);
  TNRDFieldLink l;
  l.FieldName = child->FHasSetResultFields && !c.DisplayName.empty() ? c.DisplayName : c.FieldName;
  l.FieldType = c.FieldType;
  l.FieldPrecision = c.FieldPrecision;
  l.FieldSize = c.FieldSize;
  l.BLOBCompressionAlgorithm = c.BLOBCompressionAlgorithm;
  l.BLOBCompressionMode = c.BLOBCompressionMode;
  l.BLOBBlockSize = c.BLOBBlockSize;
  l.AO = child;
  l.FieldNo = fieldNo;
  l.IsHidden = keepHidden ? c.IsHidden : true;
  FFieldLinks.push_back(std::move(l));
  return FFieldLinks.back();
}

void TNRDAO::TakeChildColumns(bool asOwnOutput) {
  TNRDAO& child = *FLeftAO;
  if (!child.FHasSetResultFields) {
    for (std::int32_t i = 0; i < child.FieldCount(); ++i) AddChildLink(&child, i, true);
    return;
  }
  for (std::int32_t f : child.OutputLinks()) {
    TNRDFieldLink& l = AddChildLink(&child, f, false);
    if (!asOwnOutput) continue;
    l.IsHidden = false;
    l.DisplayName = l.FieldName;
    FResultFieldsOrder.push_back(FieldCount() - 1);
  }
  if (asOwnOutput) FHasSetResultFields = true;
}

bool TNRDAO::FindFieldInFieldLinks(const std::string& fieldName, std::int32_t& fieldNo) const {
  const std::string u = Upper(fieldName);
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i)
    if (Upper(FFieldLinks[i].FieldName) == u || Upper(FFieldLinks[i].DisplayName) == u) {
      fieldNo = static_cast<std::int32_t>(i);
      return true;
    }
  return false;
}

std::string TNRDAO::GetFieldName(std::int32_t fieldNo, bool applyOrderBy) {
  const TNRDFieldLink& l = Link(fieldNo);
  if (l.AO != nullptr && !applyOrderBy) return l.AO->GetFieldName(l.FieldNo, false);
  return l.FieldName;
}

std::int32_t TNRDAO::VisibleFieldCount() const { return static_cast<std::int32_t>(OutputLinks().size()); }

std::vector<std::int32_t> TNRDAO::OutputLinks() const {
  if (!FResultFieldsOrder.empty()) return FResultFieldsOrder;
  std::vector<std::int32_t> v;
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i)
    if (!FFieldLinks[i].IsHidden) v.push_back(static_cast<std::int32_t>(i));
  return v;
}

std::string TNRDAO::GetFieldNameByVisibleNumber(std::int32_t n) {
  const std::vector<std::int32_t> out = OutputLinks();
  if (n < 0 || n >= static_cast<std::int32_t>(out.size()))
    throw ENRDException(20243, "Invalid field number in ORDER BY clause: %d", {static_cast<std::int64_t>(n) + 1});
  const TNRDFieldLink& l = FFieldLinks[static_cast<std::size_t>(out[static_cast<std::size_t>(n)])];
  return l.DisplayName.empty() ? l.FieldName : l.DisplayName;
}

std::int32_t TNRDAO::GetFieldNoByVisibleNumber(std::int32_t n) const {
  if (FResultFieldsOrder.empty()) return n;
  if (n < 0 || n >= static_cast<std::int32_t>(FResultFieldsOrder.size())) return -1;
  return FResultFieldsOrder[static_cast<std::size_t>(n)];
}

TNRDAdvancedFieldType TNRDAO::GetFieldType(std::int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldCount())
    throw ENRDException(10376, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, FieldCount()});
  return FFieldLinks[static_cast<std::size_t>(fieldNo)].FieldType;
}

std::int32_t TNRDAO::GetFieldSize(std::int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldCount())
    throw ENRDException(10377, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, FieldCount()});
  return FFieldLinks[static_cast<std::size_t>(fieldNo)].FieldSize;
}

std::int32_t TNRDAO::GetFieldPrecision(std::int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldCount())
    throw ENRDException(10378, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, FieldCount()});
  return FFieldLinks[static_cast<std::size_t>(fieldNo)].FieldPrecision;
}

void TNRDAO::ReadChildLink(const TNRDFieldLink& link, TNRDVariant& value) {
  link.AO->GetFieldValue(value, link.FieldNo, true);
}

void TNRDAO::PadWithNulls(const TNRDAO* child) {
  FLeftAONull = child != nullptr && child == FLeftAO.get();
  FRightAONull = child != nullptr && child == FRightAO.get();
}

bool TNRDAO::HoldsOverChildRows(TNRDExpression& condition) {
  const bool l = FLeftAONull, r = FRightAONull;
  FLeftAONull = FRightAONull = false;
  bool ok = false;
  try {
    TNRDVariant* v = condition.GetValue(false);
    ok = v != nullptr && !v->IsNull() && v->AsBoolean();
  } catch (...) {
    FLeftAONull = l;
    FRightAONull = r;
    throw;
  }
  FLeftAONull = l;
  FRightAONull = r;
  return ok;
}

void TNRDAO::GetFieldValue(TNRDVariant& value, std::int32_t fieldNo, bool accessToHidden) {
  if (fieldNo < 0 || fieldNo >= FieldCount())
    throw ENRDException(10307, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, FieldCount()});
  // Every path sets the value (NULL where there is none) without clearing it first, so that a
  // value read again and again keeps its buffer.
  if (FOrderedRows) {
    const auto link = static_cast<std::size_t>(fieldNo);
    const std::int32_t slot = link < FOrderedRows->SlotOf.size() ? FOrderedRows->SlotOf[link] : -1;
    if (FOrderedPos < FOrderedRows->Count() && slot >= 0)
      CopyValue(value, FOrderedRows->Values(FOrderedPos)[static_cast<std::size_t>(slot)]);
    else
      value.Clear(bftUnknown);
    return;
  }
  TNRDFieldLink& l = FFieldLinks[static_cast<std::size_t>(fieldNo)];
  if (l.IsHidden && !accessToHidden)
    throw ENRDException(10310, "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
                        {FTableName, l.FieldName, l.DisplayName, fieldNo});
  if (l.IsExpression && l.Expr) {
    TNRDVariant* v = l.Expr->GetValue(true);
    if (v != nullptr)
      CopyValue(value, *v);
    else
      value.Clear(bftUnknown);
    return;
  }
  if (l.AO != nullptr) {
    if ((l.AO == FLeftAO.get() && FLeftAONull) || (l.AO == FRightAO.get() && FRightAONull)) {
      value.Clear(bftUnknown);
      return;
    }
    ReadChildLink(l, value);
    return;
  }
  if (l.Dataset != nullptr) {
    if (l.Dataset->Eof() && l.Dataset->Bof()) {  // empty
      value.Clear(bftUnknown);
      return;
    }
    l.Dataset->GetFieldValue(l.Dataset->Fields(l.FieldNo), value);
    return;
  }
  value.Clear(bftUnknown);
  throw ENRDException(10309, "Invalid field link: table name = %s, FieldNo = %d", {FTableName, fieldNo});
}

// ----- expressions' view ----------------------------------------------------------------------------

std::int32_t TNRDAO::FindFieldForExpression(const std::string& tableName, const std::string& fieldName) {
  std::vector<std::int32_t> found;
  if (FieldExists(fieldName, tableName, true, &found) == 0 || found.empty()) return -1;
  return found.front();
}

// A leaf with an alias answers to its alias only.
std::int32_t TNRDAO::FindFieldByAlias(const std::string& tableName, const std::string& fieldName) {
  std::vector<std::int32_t> found;
  if (FieldExists(fieldName, tableName, true, &found, false, false, true) == 0 || found.empty()) return -1;
  return found.front();
}

void TNRDAO::ReadFieldForExpression(std::int32_t fieldNo, TNRDVariant& value) { GetFieldValue(value, fieldNo, true); }

TNRDAdvancedFieldType TNRDAO::FieldTypeForExpression(std::int32_t fieldNo) { return GetFieldType(fieldNo); }

std::int32_t TNRDAO::FieldSizeForExpression(std::int32_t fieldNo) { return GetFieldSize(fieldNo); }

// ----- building ---------------------------------------------------------------------------------------

std::string TNRDAO::SourceName(std::int32_t no) {
  const TNRDFieldLink& l = Link(no);
  // A column of a FROM subquery is named as the subquery shows it.
  if (l.AO != nullptr && l.AO->FHasSetResultFields && l.FieldNo >= 0 && l.FieldNo < l.AO->FieldCount() &&
      !l.AO->FFieldLinks[static_cast<std::size_t>(l.FieldNo)].DisplayName.empty())
    return l.AO->FFieldLinks[static_cast<std::size_t>(l.FieldNo)].DisplayName;
  const bool known = l.AO != nullptr && l.AO->FSourceNames.size() == l.AO->FFieldLinks.size() && l.FieldNo >= 0 &&
                     static_cast<std::size_t>(l.FieldNo) < l.AO->FSourceNames.size();
  return known ? l.AO->FSourceNames[static_cast<std::size_t>(l.FieldNo)] : GetFieldName(no, false);
}

void TNRDAO::MakeFieldNamesUnique() {
  std::vector<std::string> source(FFieldLinks.size());
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
    CheckStatementCancelled();
    source[i] = SourceName(static_cast<std::int32_t>(i));
  }
  // Every input column keeps its own name where it is the first of that name, and a made-up name is
  // free of all of them: a second "k" that became "k_1" beside an input column named "k_1" would
  // shadow that column, and a query naming k_1 would read the other one. The numbers go above the
  // highest one given or met, so that neither the names nor the search for a free one grow with
  // the number of same-named columns.
  TNRDFreeNames names;
  std::vector<bool> own(FFieldLinks.size(), false);
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i)
    if (!source[i].empty() && !names.Taken(source[i])) {
      names.Add(source[i]);
      own[i] = true;
    }
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i)
    FFieldLinks[i].FieldName = own[i] ? source[i] : names.Take(source[i].empty() ? NewGuidName("Expr") : source[i]);
  FSourceNames = std::move(source);
}

std::int32_t TNRDAO::FieldExists(const std::string& fieldName, const std::string& tableName, bool unhide,
                                 std::vector<std::int32_t>* fieldNumbers, bool unhideChildrenOnly,
                                 bool scanOnlyVisibleFields, bool aliasHidesTableName, bool realNamesOnly) {
  std::vector<std::int32_t> matches;
  const std::string uName = Upper(fieldName), uTable = Upper(tableName);
  auto add = [&](std::int32_t i) {
    if (std::find(matches.begin(), matches.end(), i) == matches.end()) matches.push_back(i);
  };
  if (FIsAOTable) {
    if (!tableName.empty() && uTable != Upper(FTableAlias) &&
        ((aliasHidesTableName && !FTableAlias.empty()) || uTable != Upper(FTableName)))
      return 0;
    for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
      ++LinkWorkCounter();
      const TNRDFieldLink& l = FFieldLinks[i];
      if (scanOnlyVisibleFields && l.IsHidden) continue;
      if (fieldName == "*" || Upper(l.FieldName) == uName || Upper(l.DisplayName) == uName) {
        add(static_cast<std::int32_t>(i));
        if (fieldName != "*") break;
      }
    }
  } else {
    // A qualified name that is this operator's own alias (a FROM subquery) names its columns.
    const bool ownAlias = !tableName.empty() && !FTableAlias.empty() && uTable == Upper(FTableAlias);
    if (!ownAlias) {
      for (TNRDAO* child : {FLeftAO.get(), FRightAO.get()}) {
        if (child == nullptr) continue;
        std::vector<std::int32_t> childNos;
        if (child->FieldExists(fieldName, tableName, unhide, &childNos, false, false, aliasHidesTableName, true) == 0) continue;
        const std::vector<std::vector<std::int32_t>>& own = OwnLinksOf(child);
        std::vector<std::int32_t> hits;
        for (const std::int32_t c : childNos) {
          if (c < 0 || static_cast<std::size_t>(c) >= own.size()) continue;
          for (const std::int32_t i : own[static_cast<std::size_t>(c)])
            if (!(scanOnlyVisibleFields && FFieldLinks[static_cast<std::size_t>(i)].IsHidden)) hits.push_back(i);
        }
        // In link order, as a scan of the links finds them.
        std::sort(hits.begin(), hits.end());
        for (const std::int32_t i : hits) add(i);
      }
    }
    if (fieldName == "*") {
      if (tableName.empty() || ownAlias)
        for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
          const TNRDFieldLink& l = FFieldLinks[i];
          if ((l.IsExpression && tableName.empty()) || (ownAlias && !l.IsHidden)) add(static_cast<std::int32_t>(i));
        }
    } else if (tableName.empty() || ownAlias) {
      // Asked from above, an operator that made its names unique (a join) answers to its columns'
      // own names only: a name it made up knows only its own inputs and may be the name of a
      // column joined later, which the operator above names apart.
      const bool bySource = realNamesOnly && !FHasSetResultFields && FSourceNames.size() == FFieldLinks.size();
      for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
        ++LinkWorkCounter();
        const TNRDFieldLink& l = FFieldLinks[i];
        if (scanOnlyVisibleFields && l.IsHidden) continue;
        if (ownAlias && l.IsHidden) continue;
        if (bySource ? Upper(FSourceNames[i]) == uName : (Upper(l.FieldName) == uName || Upper(l.DisplayName) == uName)) {
          add(static_cast<std::int32_t>(i));
          break;
        }
      }
    }
  }
  if (unhide && !unhideChildrenOnly)
    for (std::int32_t i : matches) {
      // A group shows what it finds through its input only when asked by name.
      if (FIsAOGroupBy && fieldName == "*" && FFieldLinks[static_cast<std::size_t>(i)].AO != nullptr) continue;
      FFieldLinks[static_cast<std::size_t>(i)].IsHidden = false;
    }
  if (fieldNumbers != nullptr)
    for (std::int32_t i : matches) fieldNumbers->push_back(i);
  return static_cast<std::int32_t>(matches.size());
}

void TNRDAO::SetResultFields(std::vector<TNRDSelectListItem>& fieldRefs, bool distinct) {
  if (fieldRefs.empty()) {
    FieldExists("*", "", true, &FResultFieldsOrder);
  } else {
    // A pseudonym can find a column only by a name some link of this operator or below it has: a
    // set of those names (grown with the computed columns) answers most pseudonyms at once, where a
    // search of every link for every item made a long select list quadratic.
    auto leafNames = std::make_unique<TNRDFreeNames>();
    CollectLinkNames(*leafNames);
    // The names the list gives, for the name of a column's second copy to be free of them too.
    std::unordered_set<std::string> listNames;
    for (const TNRDSelectListItem& item : fieldRefs) {
      if (!item.FieldName.empty()) listNames.insert(Upper(item.FieldName));
      if (!item.Pseudonym.empty()) listNames.insert(Upper(item.Pseudonym));
    }
    std::unordered_set<std::int32_t> ordered(FResultFieldsOrder.begin(), FResultFieldsOrder.end());
    for (TNRDSelectListItem& item : fieldRefs) {
      CheckStatementCancelled();
      if (item.IsExpression && item.ValueExpr && (!item.ValueExpr->IsAggregated() || FIsAOGroupBy)) {
        TNRDFieldLink l;
        // The column is found by its name from the operators above (DISTINCT, a grouping, the
        // output): a pseudonym that is also the name of an input column would find that column,
        // so such a column gets a name of its own and shows the pseudonym.
        const bool taken = !item.Pseudonym.empty() && leafNames->Taken(item.Pseudonym) &&
                           FieldExists(item.Pseudonym, "", false, nullptr) > 0;
        l.FieldName = !item.Pseudonym.empty() && !taken ? item.Pseudonym : NewGuidName("Expr");
        l.DisplayName = !item.Pseudonym.empty() ? item.Pseudonym : l.FieldName;
        l.Expr = std::make_unique<TNRDExpression>(item.ValueExpr->Root()->Clone());
        l.Expr->F3ValueLogic = true;
        BindExpression(*l.Expr, FParentQueryAO);
        l.FieldType = l.Expr->GetDataType();
        l.FieldSize = l.Expr->GetDataSize();
        l.AO = nullptr;
        l.IsHidden = false;
        l.IsExpression = true;
        l.IsAggregate = l.Expr->IsAggregated();
        if (leafNames) {
          leafNames->Add(l.FieldName);
          leafNames->Add(l.DisplayName);
        }
        FFieldLinks.push_back(std::move(l));
        FResultFieldsOrder.push_back(FieldCount() - 1);
        ordered.insert(FieldCount() - 1);
        if (!FIsAOGroupBy && !item.ValueExpr->IsAggregated()) {
          // Operators above find the computed column by its name.
          item.IsExpression = false;
          item.FieldName = FFieldLinks.back().FieldName;
          item.TableName.clear();
          item.Pseudonym = FFieldLinks.back().DisplayName;
        }
        continue;
      }
      const std::string name = item.AllFields ? std::string("*") : item.FieldName;
      if (name.empty()) continue;
      std::vector<std::int32_t> found;
      if (FieldExists(name, item.TableName, true, &found) == 0 || found.empty())
        throw ENRDException(10305, "Cannot find field %s",
                            {item.TableName.empty() ? name : item.TableName + "." + name});
      if (name == "*") {
        for (std::int32_t f : found) {
          FResultFieldsOrder.push_back(f);
          ordered.insert(f);
        }
      } else {
        const std::int32_t f = found.front();
        TNRDFieldLink& l = FFieldLinks[static_cast<std::size_t>(f)];
        if (ordered.count(f) != 0) {
          // The same column twice: a computed copy of it under its own name, which no column read
          // and no item of the list has.
          TNRDFieldLink copy;
          copy.FieldName = item.Pseudonym;
          while (copy.FieldName.empty() || (item.Pseudonym.empty() && listNames.count(Upper(copy.FieldName)) != 0)) {
            copy.FieldName = leafNames->Free(l.FieldName);
            leafNames->Add(copy.FieldName);
          }
          copy.DisplayName = copy.FieldName;
          copy.FieldType = l.FieldType;
          copy.FieldSize = l.FieldSize;
          copy.FieldPrecision = l.FieldPrecision;
          copy.AO = l.AO;
          copy.Dataset = l.Dataset;
          copy.FieldNo = l.FieldNo;
          copy.IsHidden = false;
          if (leafNames) leafNames->Add(copy.FieldName);
          FFieldLinks.push_back(std::move(copy));
          FResultFieldsOrder.push_back(FieldCount() - 1);
          ordered.insert(FieldCount() - 1);
          continue;
        }
        l.DisplayName = !item.Pseudonym.empty() ? item.Pseudonym : item.FieldName;
        if (leafNames) leafNames->Add(l.DisplayName);
        FResultFieldsOrder.push_back(f);
        ordered.insert(f);
      }
    }
  }
  for (std::int32_t f : FResultFieldsOrder) {
    TNRDFieldLink& l = FFieldLinks[static_cast<std::size_t>(f)];
    if (l.DisplayName.empty()) l.DisplayName = l.FieldName;
  }
  if (distinct) {
    std::vector<std::string> names;
    for (std::int32_t f : FResultFieldsOrder) names.push_back(FFieldLinks[static_cast<std::size_t>(f)].FieldName);
    ApplyDistinct(JoinList(names));
  }
  FHasSetResultFields = true;
}

const std::vector<std::vector<std::int32_t>>& TNRDAO::OwnLinksOf(const TNRDAO* child) {
  // Links are appended one by one while a long select list is bound: the lists already built take
  // the new links in, instead of being built again from every link for each item.
  const std::size_t count = FFieldLinks.size();
  if (FChildLinksOf > count) {
    FChildLinks.clear();
  } else if (FChildLinksOf < count) {
    for (TChildLinks& c : FChildLinks)
      for (std::size_t i = FChildLinksOf; i < count; ++i) {
        ++LinkWorkCounter();
        const TNRDFieldLink& l = FFieldLinks[i];
        if (l.AO != c.Child || l.FieldNo < 0) continue;
        if (static_cast<std::size_t>(l.FieldNo) >= c.Own.size()) c.Own.resize(static_cast<std::size_t>(l.FieldNo) + 1);
        c.Own[static_cast<std::size_t>(l.FieldNo)].push_back(static_cast<std::int32_t>(i));
      }
  }
  FChildLinksOf = count;
  for (const TChildLinks& c : FChildLinks)
    if (c.Child == child) return c.Own;
  TChildLinks built;
  built.Child = child;
  built.Own.resize(static_cast<std::size_t>(child->FieldCount()));
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
    ++LinkWorkCounter();
    const TNRDFieldLink& l = FFieldLinks[i];
    if (l.AO != child || l.FieldNo < 0) continue;
    if (static_cast<std::size_t>(l.FieldNo) >= built.Own.size()) built.Own.resize(static_cast<std::size_t>(l.FieldNo) + 1);
    built.Own[static_cast<std::size_t>(l.FieldNo)].push_back(static_cast<std::int32_t>(i));
  }
  FChildLinks.push_back(std::move(built));
  return FChildLinks.back().Own;
}

void TNRDAO::CollectLinkNames(TNRDFreeNames& names) const {
  for (const TNRDFieldLink& l : FFieldLinks) {
    names.Add(l.FieldName);
    if (!l.DisplayName.empty()) names.Add(l.DisplayName);
  }
  if (FLeftAO) FLeftAO->CollectLinkNames(names);
  if (FRightAO) FRightAO->CollectLinkNames(names);
}

void TNRDAO::ApplyDistinct(const std::string& distinctFields) {
  FDistinctFieldsMap.clear();
  for (const std::string& n : SplitFieldList(distinctFields)) {
    std::int32_t no = -1;
    if (FindFieldInFieldLinks(n, no)) FDistinctFieldsMap.push_back(no);
  }
  FDistinctApplied = !FDistinctFieldsMap.empty();
}

void TNRDAO::SetIndex(const std::string& indexFieldNames, const std::string& descFields,
                      const std::string& caseInsensitiveFields) {
  FResultIndexFieldsList.clear();
  FResultIndexAscDescFieldsList.clear();
  FResultIndexCaseInsFieldsList.clear();
  const std::vector<std::string> desc = SplitFieldList(descFields), ci = SplitFieldList(caseInsensitiveFields);
  for (const std::string& n : SplitFieldList(indexFieldNames)) {
    if (n.empty()) continue;
    FResultIndexFieldsList.push_back(n);
    FResultIndexAscDescFieldsList.push_back(std::find(desc.begin(), desc.end(), n) != desc.end() ? "DESC" : "ASC");
    FResultIndexCaseInsFieldsList.push_back(std::find(ci.begin(), ci.end(), n) != ci.end() ? "NO_CASE" : "CASE");
  }
}

void TNRDAO::SetTopRowCount(std::int64_t firstRowNo, std::int64_t topRowCount) {
  if (!FDistinctApplied && !FResultIndexFieldsList.empty() && topRowCount >= 0) {
    const std::int64_t skipped = firstRowNo > 1 ? firstRowNo - 1 : 0;
    FOrderedLimit = skipped > INT64_MAX - topRowCount ? INT64_MAX : skipped + topRowCount;
  }
  if (FDistinctApplied || !FResultIndexFieldsList.empty()) return;
  FTopRowCount = topRowCount;
  FFirstRowNo = firstRowNo < 0 ? 1 : firstRowNo;
}

void TNRDAO::SetFilter(std::unique_ptr<TNRDExpression> filterExpr, TNRDAO* parentQueryAO) {
  if (!filterExpr || filterExpr->IsEmpty()) return;
  BindExpression(*filterExpr, parentQueryAO);
  if (!FFilterExpr)
    FFilterExpr = std::move(filterExpr);
  else
    FFilterExpr->AddAndMoveNodesFromExpression(*filterExpr);
}

void TNRDAO::SetResultTable(bool inMemory, bool /*immediate*/, const std::string& tableName,
                            const std::string& databaseName) {
  FResultInMemory = inMemory;
  FResultTableName = tableName;
  FResultDatabaseName = databaseName;
}

// ----- tables and locks -------------------------------------------------------------------------------

bool TNRDAO::OpenTables() {
  if (FIsAOTable) {
    try {
      if (!FResultDataset->Active()) FResultDataset->Open();
      return true;
    } catch (...) {
      try {
        FResultDataset->Close();
      } catch (...) {
      }
      return false;
    }
  }
  if (FLeftAO && !FLeftAO->OpenTables()) return false;
  if (FRightAO && !FRightAO->OpenTables()) return false;
  return true;
}

void TNRDAO::CloseTables() {
  if (FIsAOTable) {
    FResultDataset->Close();
    return;
  }
  if (FLeftAO) FLeftAO->CloseTables();
  if (FRightAO) FRightAO->CloseTables();
}

bool TNRDAO::LockTables() {
  if (FIsAOTable) {
    if (FResultDataset->Active() && FResultDataset->Cursor() != nullptr && !FIsLocked)
      FIsLocked = FResultDataset->Cursor()->LockTable(ltS, 2, 20, true);
    return FIsLocked || !FResultDataset->Active();
  }
  if (FLeftAO && !FLeftAO->LockTables()) return false;
  if (FRightAO && !FRightAO->LockTables()) return false;
  return true;
}

bool TNRDAO::UnlockTables() {
  bool ok = true;
  if (FIsAOTable) {
    if (FIsLocked && FResultDataset->Active() && FResultDataset->Cursor() != nullptr) {
      ok = FResultDataset->Cursor()->UnlockTable(ltS, true);
      if (ok) FIsLocked = false;
    }
    return ok;
  }
  if (FLeftAO) ok = FLeftAO->UnlockTables() && ok;
  if (FRightAO) ok = FRightAO->UnlockTables() && ok;
  return ok;
}

// ----- streaming ----------------------------------------------------------------------------------------

bool TNRDAO::RowAccepted() {
  if (!FFilterExpr) return true;
  TNRDVariant* v = FFilterExpr->GetValue(false);
  return v != nullptr && !v->IsNull() && v->AsBoolean();
}

bool TNRDAO::IsDuplicateRow() {
  if (!FSeenRows) FSeenRows = std::make_unique<std::set<TNRDRow, RowLess>>();
  // The row is read into one reused row. Its exact bytes (type, NULL flag, data of each value) are
  // looked up first: a row whose bytes were seen is a repeat for certain, since equal bytes compare
  // equal, and most rows of a DISTINCT are such repeats. Only a row not seen byte for byte is
  // looked up by comparison (values equal by collation but not by bytes) and kept when new.
  FDistinctProbe.resize(FDistinctFieldsMap.size());
  FDistinctBytes.clear();
  for (std::size_t i = 0; i < FDistinctFieldsMap.size(); ++i) {
    TNRDVariant& v = FDistinctProbe[i];
    GetFieldValue(v, FDistinctFieldsMap[i], true);
    const bool isNull = v.IsNull();
    const std::int32_t size = isNull ? 0 : v.DataSize();
    FDistinctBytes.push_back(static_cast<char>(v.DataType()));
    FDistinctBytes.push_back(isNull ? 1 : 0);
    FDistinctBytes.append(reinterpret_cast<const char*>(&size), sizeof size);
    if (size > 0) FDistinctBytes.append(static_cast<const char*>(v.pData()), static_cast<std::size_t>(size));
  }
  if (FSeenBytes.count(FDistinctBytes) != 0) return true;
  FSeenBytes.insert(FDistinctBytes);
  if (FSeenRows->find(FDistinctProbe) != FSeenRows->end()) return true;
  TNRDRow kept(FDistinctProbe.size());
  for (std::size_t i = 0; i < kept.size(); ++i) CopyValue(kept[i], FDistinctProbe[i]);
  FSeenRows->insert(std::move(kept));
  return false;
}

void TNRDAO::SkipRejected() {
  while (!InternalGetEof()) {
    // A filter that rejects row after row of a large product is where a long statement spends its
    // time without producing anything.
    CheckStatementCancelled();
    ++FRowNo;
    if (FTopRowCount >= 0 && FEmitted >= FTopRowCount) {
      FTopReached = true;
      return;
    }
    if (FFirstRowNo > 1 && FRowNo < FFirstRowNo) {
      InternalNext();
      continue;
    }
    if (!RowAccepted() || (FDistinctApplied && IsDuplicateRow())) {
      InternalNext();
      continue;
    }
    ++FEmitted;
    return;
  }
}

namespace {

// The bytes a value takes in an ordered row: its header and its data, padded to 8.
constexpr std::size_t kValueHeader = 8;
// A row without values still takes a few bytes, so that every row has a position of its own.
constexpr std::size_t kMinRowSize = 8;
std::size_t EncodedSize(const TNRDVariant& v) {
  const std::size_t data = v.IsNull() ? 0 : static_cast<std::size_t>(v.DataSize());
  return kValueHeader + ((data + 7) & ~static_cast<std::size_t>(7));
}

// What a row of these values takes in a temporary result, for the statement's limit.
std::int64_t RowBytes(const std::vector<TNRDVariant*>& values) {
  std::int64_t bytes = 8;
  for (const TNRDVariant* v : values) bytes += v->IsNull() ? 1 : 1 + v->DataSize();
  return bytes;
}

}  // namespace

void TNRDAO::TNRDOrderedRows::Append(const std::vector<TNRDVariant>& values) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < Width; ++i) bytes += EncodedSize(values[i]);
  bytes = std::max(bytes, kMinRowSize);
  if (Blocks.empty() || LastBlockSize - Used.back() < bytes) {
    // Blocks of a few hundred KB come from the heap's free memory of earlier statements where one
    // large array would be mapped, and faulted in page by page, afresh each time.
    constexpr std::size_t kBlockSize = 256 * 1024;
    LastBlockSize = std::max(kBlockSize, bytes);
    CountTemporaryBytes(static_cast<std::int64_t>(LastBlockSize));
    Blocks.push_back(std::unique_ptr<std::uint8_t[]>(new std::uint8_t[LastBlockSize]));
    Used.push_back(0);
  }
  std::uint8_t* p = Blocks.back().get() + Used.back();
  for (std::size_t i = 0; i < Width; ++i) {
    const TNRDVariant& v = values[i];
    const std::int32_t size = v.IsNull() ? -1 : v.DataSize();
    const auto type = static_cast<std::int32_t>(v.DataType());
    std::memcpy(p, &size, 4);
    std::memcpy(p + 4, &type, 4);
    if (size > 0) std::memcpy(p + kValueHeader, v.pData(), static_cast<std::size_t>(size));
    p += EncodedSize(v);
  }
  Used.back() += bytes;
}

std::size_t TNRDAO::TNRDOrderedRows::RowSize(const std::uint8_t* row) const {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < Width; ++i) {
    std::int32_t size = 0;
    std::memcpy(&size, row + bytes, 4);
    bytes += kValueHeader + ((size > 0 ? static_cast<std::size_t>(size) + 7 : 0) & ~static_cast<std::size_t>(7));
  }
  return std::max(bytes, kMinRowSize);
}

void TNRDAO::TNRDOrderedRows::View(const std::uint8_t* row, std::size_t slot, TNRDVariant& view) {
  std::int32_t size = 0, type = 0;
  for (std::size_t i = 0;; ++i) {
    std::memcpy(&size, row, 4);
    if (i == slot) break;
    row += kValueHeader + ((size > 0 ? static_cast<std::size_t>(size) + 7 : 0) & ~static_cast<std::size_t>(7));
  }
  std::memcpy(&type, row + 4, 4);
  if (size < 0)
    view.Clear(static_cast<TNRDBaseFieldType>(type));
  else
    view.SetData(row + kValueHeader, size, static_cast<TNRDBaseFieldType>(type), false);
}

TNRDVariant* TNRDAO::TNRDOrderedRows::Values(std::size_t n) {
  if (ViewsOf != n) {
    if (Views.size() != Width) Views = std::vector<TNRDVariant>(Width);
    const std::uint8_t* row = At(Order[n].Pos);
    for (std::size_t i = 0; i < Width; ++i) {
      std::int32_t size = 0, type = 0;
      std::memcpy(&size, row, 4);
      std::memcpy(&type, row + 4, 4);
      if (size < 0)
        Views[i].Clear(static_cast<TNRDBaseFieldType>(type));
      else
        Views[i].SetData(row + kValueHeader, size, static_cast<TNRDBaseFieldType>(type), false);
      row += kValueHeader + ((size > 0 ? static_cast<std::size_t>(size) + 7 : 0) & ~static_cast<std::size_t>(7));
    }
    ViewsOf = n;
  }
  return Views.data();
}

void TNRDAO::OrderKeys(std::vector<std::int32_t>& keys, std::vector<bool>& desc) {
  keys.clear();
  desc.clear();
  for (std::size_t i = 0; i < FResultIndexFieldsList.size(); ++i) {
    std::int32_t no = -1;
    if (!FindFieldInFieldLinks(FResultIndexFieldsList[i], no)) continue;
    keys.push_back(no);
    desc.push_back(FResultIndexAscDescFieldsList[i] == "DESC");
  }
}

void TNRDAO::BufferOrdered() {
  // Every accepted row, sorted on the order columns.
  std::vector<std::int32_t> keys;
  std::vector<bool> desc;
  OrderKeys(keys, desc);
  // Sorted for a temporary result, the rows feed only its output columns (Materialize): a link
  // neither shown nor sorted on is neither read nor kept (it reads as NULL). Elsewhere any link may
  // be read from the sorted rows. A row holds the kept links only: the sort keys first (reached
  // without walking past other values), then the others in link order.
  auto sorted = std::make_unique<TNRDOrderedRows>();
  std::vector<std::uint8_t> needed(FFieldLinks.size(), 1);
  if (FIsRootAO && FSortBeforeWriting) {
    needed.assign(FFieldLinks.size(), 0);
    for (const std::int32_t c : OutputLinks()) needed[static_cast<std::size_t>(c)] = 1;
    for (const std::int32_t k : keys) needed[static_cast<std::size_t>(k)] = 1;
  }
  std::vector<std::int32_t> links;
  sorted->SlotOf.assign(FFieldLinks.size(), -1);
  auto keep = [&](std::size_t link) {
    if (sorted->SlotOf[link] >= 0) return;
    sorted->SlotOf[link] = static_cast<std::int32_t>(links.size());
    links.push_back(static_cast<std::int32_t>(link));
  };
  for (const std::int32_t k : keys) keep(static_cast<std::size_t>(k));
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i)
    if (needed[i] != 0) keep(i);
  const std::size_t width = links.size();
  sorted->Width = width;
  std::vector<std::size_t> keySlots;
  for (const std::int32_t k : keys) keySlots.push_back(static_cast<std::size_t>(sorted->SlotOf[static_cast<std::size_t>(k)]));
  FOrderedRows.reset();
  if (BufferOrderedByIndex(*sorted, keys, links)) {
    FOrderedRows = std::move(sorted);
    FOrderedPos = 0;
    return;
  }
  InternalFirst();
  FRowNo = FEmitted = 0;
  FTopReached = false;
  SkipRejected();
  // One value per link, so that reading a column into it row after row keeps its buffer.
  std::vector<TNRDVariant> values(width);
  std::size_t count = 0;
  while (!FTopReached && !InternalGetEof()) {
    for (std::size_t i = 0; i < width; ++i) GetFieldValue(values[i], links[i], true);
    sorted->Append(values);
    ++InputRowsReadCounter();
    ++count;
    InternalNext();
    SkipRejected();
  }
  // The items, made once the count is known: one array of the exact size, not one that grows by
  // copies. Integer keys are read once here. One integer key (the common case) goes into the items
  // themselves; with several keys, each key column whose values are all integers or NULL keeps
  // them in arrays by row number, the others are compared on their values in the rows.
  const bool oneKey = keys.size() == 1;
  bool oneIntKey = oneKey;
  std::vector<IntColumn> ints(oneKey ? 0 : keys.size());
  for (IntColumn& col : ints) {
    col.values.reserve(count);
    col.nulls.reserve(count);
  }
  std::vector<TNRDOrderedRows::Item>& items = sorted->Order;
  items.reserve(count);
  TNRDVariant key;
  for (std::size_t b = 0; b < sorted->Blocks.size(); ++b) {
    const std::uint8_t* block = sorted->Blocks[b].get();
    for (std::size_t at = 0; at < sorted->Used[b]; at += sorted->RowSize(block + at)) {
      TNRDOrderedRows::Item item{static_cast<std::int64_t>(items.size()), (static_cast<std::uint64_t>(b) << 32) | at};
      if (oneIntKey) {
        TNRDOrderedRows::View(block + at, keySlots[0], key);
        if (key.IsNull())
          item.Pos |= TNRDOrderedRows::kNullKey;
        else if (!ReadStoredInteger(key, item.Key))
          oneIntKey = false;
      }
      for (std::size_t k = 0; k < ints.size(); ++k) {
        IntColumn& col = ints[k];
        if (!col.all) continue;
        TNRDOrderedRows::View(block + at, keySlots[k], key);
        std::int64_t x = 0;
        if (key.IsNull() || ReadStoredInteger(key, x)) {
          col.values.push_back(x);
          col.nulls.push_back(key.IsNull() ? 1 : 0);
        } else {
          col.all = false;
          col.values = {};
          col.nulls = {};
        }
      }
      items.push_back(item);
    }
  }
  if (oneIntKey) {
    const bool down = desc[0];
    std::sort(items.begin(), items.end(), [down](const TNRDOrderedRows::Item& x, const TNRDOrderedRows::Item& y) {
      const bool xn = (x.Pos & TNRDOrderedRows::kNullKey) != 0, yn = (y.Pos & TNRDOrderedRows::kNullKey) != 0;
      if (xn != yn) return down ? yn : xn;
      if (!xn && x.Key != y.Key) return down ? x.Key > y.Key : x.Key < y.Key;
      return x.Pos < y.Pos;
    });
  } else if (!keys.empty()) {
    if (oneKey) {
      // The key was not an integer in every row: the items carry row numbers again.
      for (std::size_t r = 0; r < items.size(); ++r) {
        items[r].Key = static_cast<std::int64_t>(r);
        items[r].Pos &= ~TNRDOrderedRows::kNullKey;
      }
      ints.assign(1, IntColumn{false, {}, {}});
    }
    // Negative when row a comes before row b, 0 for equal keys; the same order as CompareForOrder.
    TNRDVariant va, vb;
    const TNRDOrderedRows& rows = *sorted;
    auto compareKeys = [&](const TNRDOrderedRows::Item& a, const TNRDOrderedRows::Item& b) {
      for (std::size_t k = 0; k < keys.size(); ++k) {
        int c;
        const IntColumn& col = ints[k];
        if (col.all) {
          c = col.Compare(static_cast<std::size_t>(a.Key), static_cast<std::size_t>(b.Key));
        } else {
          TNRDOrderedRows::View(rows.At(a.Pos), keySlots[k], va);
          TNRDOrderedRows::View(rows.At(b.Pos), keySlots[k], vb);
          c = CompareForOrder(va, vb);
        }
        if (c != 0) return desc[k] ? -c : c;
      }
      return 0;
    };
    std::sort(items.begin(), items.end(), [&](const TNRDOrderedRows::Item& a, const TNRDOrderedRows::Item& b) {
      const int c = compareKeys(a, b);
      return c != 0 ? c < 0 : a.Pos < b.Pos;
    });
  }
  FOrderedRows = std::move(sorted);
  FOrderedPos = 0;
}

void TNRDAO::First() {
  if (FIsMaterialized) {
    FResultDataset->First();
    return;
  }
  if (!FResultIndexFieldsList.empty() && (!FIsRootAO || FSortBeforeWriting)) {
    if (!FOrderedRows) BufferOrdered();
    FOrderedPos = 0;
    return;
  }
  FRowNo = FEmitted = 0;
  FTopReached = false;
  if (FSeenRows) FSeenRows->clear();
  FSeenBytes.clear();
  InternalFirst();
  SkipRejected();
}

void TNRDAO::Next() {
  if (FIsMaterialized) {
    FResultDataset->Next();
    return;
  }
  if (FOrderedRows) {
    if (FOrderedPos < FOrderedRows->Count()) ++FOrderedPos;
    // The rows lie scattered over the blocks in the order they were read: ask for one a few rows
    // ahead, so that its miss overlaps the work on the rows before it. Only a hint.
    constexpr std::size_t kRowsAhead = 8;
    if (FOrderedPos + kRowsAhead < FOrderedRows->Count())
      __builtin_prefetch(FOrderedRows->At(FOrderedRows->Order[FOrderedPos + kRowsAhead].Pos));
    return;
  }
  if (FTopReached || InternalGetEof()) return;
  InternalNext();
  SkipRejected();
}

bool TNRDAO::GetEof() {
  if (FIsMaterialized) return FResultDataset->Eof();
  if (FOrderedRows) return FOrderedPos >= FOrderedRows->Count();
  return FTopReached || InternalGetEof();
}

std::int64_t TNRDAO::GetRecordCount() {
  if (FIsMaterialized) return FResultDataset->RecordCount();
  if (FOrderedRows) return static_cast<std::int64_t>(FOrderedRows->Count());
  return InternalGetRecordCount();
}

// ----- execution ---------------------------------------------------------------------------------------

void TNRDAO::Execute(bool isRootAO, TNRDAO* parentQueryAO, TNRDCursor* parentCursor) {
  FIsRootAO = isRootAO;
  if (FLeftAO) FLeftAO->Execute(false, parentQueryAO, parentCursor);
  if (FRightAO) FRightAO->Execute(false, parentQueryAO, parentCursor);
  if (isRootAO) ChooseAccessPaths(true);
  if (isRootAO && !FIsAOTable) Materialize();
}

void TNRDAO::Materialize() {
  if (FIsMaterialized) return;
  // Columns: the output in order, then other visible links (sort columns not shown).
  // A temporary result keeps only the output: it is sorted before it is written and read only
  // through the output, so a column that a filter or sort used but the output does not show is
  // neither written nor hidden again by a projection. A named target (INTO) keeps them all, as its
  // order index and its readers after this statement may need them.
  const bool named = !FResultTableName.empty();
  std::vector<std::int32_t> cols = OutputLinks();
  const std::size_t shown = cols.size();
  std::vector<std::int32_t> dropped;
  std::vector<bool> output(FFieldLinks.size(), false);
  for (const std::int32_t c : cols) output[static_cast<std::size_t>(c)] = true;
  LinkWorkCounter() += static_cast<std::int64_t>(FFieldLinks.size());
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i)
    if (!FFieldLinks[i].IsHidden && !output[i]) (named ? cols : dropped).push_back(static_cast<std::int32_t>(i));
  for (std::int32_t c : cols)
    if (FFieldLinks[static_cast<std::size_t>(c)].IsHidden && !FFieldLinks[static_cast<std::size_t>(c)].IsExpression)
      FFieldLinks[static_cast<std::size_t>(c)].IsHidden = false;
  // Physical names: unique, the link names first.
  std::vector<std::string> physical;
  TNRDFreeNames taken(TNRDFreeNames::TNumbering::FirstFree);
  for (std::int32_t c : cols) {
    CheckStatementCancelled();
    const TNRDFieldLink& l = FFieldLinks[static_cast<std::size_t>(c)];
    // A computed column is stored under the name it shows (its own name may be an internal one).
    std::string n = l.IsExpression && !l.DisplayName.empty() ? l.DisplayName : l.FieldName;
    if (n.empty()) n = "Expr";
    physical.push_back(taken.Take(n));
  }
  auto table = std::make_unique<TNRDTable>(nullptr);
  // The statement's own session from the first look on: a table's lookups in the default session would
  // share that session's database lists with every other thread's statements.
  if (!FSessionName.empty()) table->SetSessionName(FSessionName);
  if (named) {
    table->SetDatabaseName(FResultDatabaseName);
    table->SetInMemory(FResultInMemory);
    table->SetTableName(FResultTableName);
    if (table->Exists()) table->DeleteTable();
  } else {
    table->SetTemporary(true);
    table->SetDisableTempFiles(FDisableTempFiles);
    std::string name = NewGuidName("TEMPORARY_TABLE_");
    table->SetTableName(name);
    while (table->Exists()) table->SetTableName(NewGuidName("TEMPORARY_TABLE_"));
  }
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const TNRDFieldLink& l = FFieldLinks[static_cast<std::size_t>(cols[i])];
    TNRDAdvancedFieldType t = l.FieldType;
    switch (t) {  // a result column counts nothing itself
      case aftAutoInc: case aftAutoIncInteger: t = aftInteger; break;
      case aftAutoIncShortint: t = aftShortint; break;
      case aftAutoIncSmallint: t = aftSmallint; break;
      case aftAutoIncLargeint: t = aftLargeint; break;
      case aftAutoIncByte: t = aftByte; break;
      case aftAutoIncWord: t = aftWord; break;
      case aftAutoIncCardinal: t = aftCardinal; break;
      case aftUnknown: t = aftString; break;
      default: break;
    }
    std::int32_t size = l.FieldSize;
    if ((t == aftString || t == aftWideString || t == aftChar || t == aftWideChar) && size <= 0) size = 255;
    table->AdvFieldDefs().Add(physical[i], t, size, false);
  }
  table->CreateTable();
  FTemporaryResult = !named;
  table->Open();
  // A temporary result is written in its order, sorted in memory, and read in the order it was
  // written: an index on it would cost a B-tree insert per row here and a B-tree step per row read.
  // A named target (INTO) gets the order as an index, as it keeps it beyond this statement.
  FSortBeforeWriting = !named && !FResultIndexFieldsList.empty();
  // Rows: stored straight through the result's cursor where it has no BLOB column (the result is
  // read from its first row afterwards, so nothing needs the data set's insert state).
  std::vector<TNRDVariant> values(cols.size());
  std::vector<TNRDVariant*> direct(cols.size());
  bool canDirect = true;
  for (First(); !GetEof(); Next()) {
    if (canDirect) {
      // A sorted buffer's values are stored as they are kept, without a copy in between.
      TNRDVariant* kept =
          FOrderedRows && FOrderedPos < FOrderedRows->Count() ? FOrderedRows->Values(FOrderedPos) : nullptr;
      for (std::size_t i = 0; i < cols.size(); ++i) {
        const std::int32_t slot = kept != nullptr ? FOrderedRows->SlotOf[static_cast<std::size_t>(cols[i])] : -1;
        if (slot >= 0) {
          direct[i] = &kept[static_cast<std::size_t>(slot)];
        } else {
          GetFieldValue(values[i], cols[i], true);
          direct[i] = &values[i];
        }
      }
      if (named) CheckStatementCancelled();
      else CountTemporaryBytes(RowBytes(direct));
      if (table->AppendValuesDirect(direct)) continue;
      canDirect = false;
      for (std::size_t i = 0; i < cols.size(); ++i)
        if (direct[i] != &values[i]) CopyValue(values[i], *direct[i]);
    } else {
      for (std::size_t i = 0; i < cols.size(); ++i) GetFieldValue(values[i], cols[i], true);
      for (std::size_t i = 0; i < cols.size(); ++i) direct[i] = &values[i];
      if (named) CheckStatementCancelled();
      else CountTemporaryBytes(RowBytes(direct));
    }
    table->Append();
    try {
      for (std::size_t i = 0; i < cols.size(); ++i)
        if (!values[i].IsNull()) table->SetFieldValue(table->Fields(static_cast<std::int32_t>(i)), values[i]);
      table->Post();
    } catch (...) {
      table->Cancel();
      throw;
    }
  }
  FSeenRows.reset();
  FSeenBytes.clear();
  FOrderedRows.reset();
  // The order as an index on a named result.
  if (!FResultIndexFieldsList.empty() && !FSortBeforeWriting) {
    std::vector<std::string> fields, descs, cis;
    for (std::size_t i = 0; i < FResultIndexFieldsList.size(); ++i) {
      std::int32_t no = -1;
      if (!FindFieldInFieldLinks(FResultIndexFieldsList[i], no)) continue;
      const auto at = std::find(cols.begin(), cols.end(), no);
      if (at == cols.end()) continue;
      const std::string& p = physical[static_cast<std::size_t>(at - cols.begin())];
      fields.push_back(p);
      if (FResultIndexAscDescFieldsList[i] == "DESC") descs.push_back(p);
      if (FResultIndexCaseInsFieldsList[i] == "NO_CASE") cis.push_back(p);
    }
    if (!fields.empty()) {
      const std::string indexName = NewGuidName("TEMPORARY_INDEX_");
      table->AddIndex(indexName, JoinList(fields), 0, JoinList(descs), JoinList(cis));
      table->SetIndexName(indexName);
    }
  }
  // Show the output columns under their display names.
  std::vector<std::string> names, aliases;
  bool projection = cols.size() != shown;
  for (std::size_t i = 0; i < shown; ++i) {
    const TNRDFieldLink& l = FFieldLinks[static_cast<std::size_t>(cols[i])];
    names.push_back(physical[i]);
    const std::string display = l.DisplayName.empty() ? l.FieldName : l.DisplayName;
    aliases.push_back(display);
    if (display != physical[i]) projection = true;
  }
  if (projection && !names.empty()) table->ApplyProjection(names, aliases);
  FResultDataset = std::move(table);
  // The links now read the result.
  for (std::size_t i = 0; i < shown; ++i) {
    TNRDFieldLink& l = FFieldLinks[static_cast<std::size_t>(cols[i])];
    l.Expr.reset();
    l.IsExpression = false;
    l.AO = nullptr;
    l.Dataset = FResultDataset.get();
    l.FieldNo = static_cast<std::int32_t>(i);
  }
  for (std::size_t i = shown; i < cols.size(); ++i) dropped.push_back(cols[i]);
  for (const std::int32_t c : dropped) {
    TNRDFieldLink& l = FFieldLinks[static_cast<std::size_t>(c)];
    l.Expr.reset();
    l.AO = nullptr;
    l.Dataset = nullptr;
    l.IsHidden = true;
  }
  FSourceNames.clear();
  FChildLinks.clear();
  FFilterExpr.reset();
  FIsMaterialized = true;
  FResultDataset->First();
}

// ----- the table leaf ------------------------------------------------------------------------------------

TNRDAOTable::TNRDAOTable(const std::string& tableName, const std::string& tableAlias, std::unique_ptr<TNRDTable> table,
                         std::weak_ptr<TNRDIdleTables> giveBackTo)
    : TNRDAO(TKind::Table), FGiveBackTo(std::move(giveBackTo)) {
  InitAO(nullptr, nullptr, tableAlias, tableName);
  HoldTable(std::move(table));
  TNRDTable& t = Table();
  try {
    if (!t.Active()) t.Open();
  } catch (const std::exception& e) {
    throw ENRDException(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        {tableName, t.InMemory() ? 1 : 0, std::string(e.what())});
  }
  for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
    const TField& f = t.Fields(i);
    TNRDFieldLink l;
    l.FieldName = f.FieldName();
    l.Dataset = &t;
    l.FieldNo = i;
    l.IsHidden = true;
    if (const TNRDAdvFieldDef* d = t.AdvFieldDefs().Find(f.FieldName())) {
      l.FieldType = d->FDataType;
      l.FieldSize = d->FSize;
      l.BLOBCompressionAlgorithm = static_cast<std::uint8_t>(d->FBLOBCompressionAlgorithm);
      l.BLOBCompressionMode = d->FBLOBCompressionMode;
      l.BLOBBlockSize = d->FBLOBBlockSize;
    }
    AddLink(std::move(l));
  }
}

TNRDAOTable::~TNRDAOTable() {
  // A leaf that is the query's live result hands its cursor to the query: that table is not
  // given back. Otherwise the table leaves unlocked, without this statement's filter, for the
  // next statement on it.
  std::shared_ptr<TNRDIdleTables> idle = FGiveBackTo.lock();
  if (idle == nullptr) return;
  if (std::unique_ptr<TNRDTable> table = ReleaseTableForReuse()) idle->Give(std::move(table));
}

void TNRDAOTable::SetResultFields(std::vector<TNRDSelectListItem>& fieldRefs, bool distinct) {
  for (const TNRDSelectListItem& item : fieldRefs)
    if (!item.TableName.empty() && !SameText(item.TableName, TableName()) && !SameText(item.TableName, TableAlias()))
      throw ENRDException(30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
                          {TableName(), TableAlias(), item.TableName});
  TNRDAO::SetResultFields(fieldRefs, distinct);
}

void TNRDAOTable::AddCursorFilter(std::unique_ptr<TNRDExpression> part) {
  if (!part || part->IsEmpty()) return;
  if (!FCursorFilter)
    FCursorFilter = std::move(part);
  else
    FCursorFilter->AddAndMoveNodesFromExpression(*part);
}

void TNRDAOTable::Execute(bool isRootAO, TNRDAO* parentQueryAO, TNRDCursor* parentCursor) {
  if (FCursorFilter && Table().Cursor() != nullptr) {
    Table().Cursor()->SetSQLFilter(FCursorFilter.get(), static_cast<TNRDFieldAccess*>(parentQueryAO), parentCursor);
    Table().Cursor()->DisableRecordBitmap();
  }
  TNRDAO::Execute(isRootAO, parentQueryAO, parentCursor);
}

bool TNRDAOTable::GivesNoRow() {
  TNRDCursor* cursor = Table().Cursor();
  // Asked only of the filter the cursor holds: it is bound to the cursor and the enclosing row.
  return FCursorFilter && cursor != nullptr && cursor->SQLFilterExpression() == FCursorFilter.get() &&
         FCursorFilter->RejectsEveryRecord();
}

void TNRDAOTable::InternalFirst() { Table().First(); }
void TNRDAOTable::InternalNext() { Table().Next(); }
bool TNRDAOTable::InternalGetEof() { return Table().Eof(); }
std::int64_t TNRDAOTable::InternalGetRecordCount() { return Table().RecordCount(); }

// ----- the expression operator ------------------------------------------------------------------------

TNRDAOTableExpr::TNRDAOTableExpr(std::unique_ptr<TNRDAO> child) {
  InitAO(std::move(child), nullptr, "", "");
  TakeChildColumns(false);
}

void TNRDAOTableExpr::InternalFirst() { LeftAO()->First(); }
void TNRDAOTableExpr::InternalNext() { LeftAO()->Next(); }
bool TNRDAOTableExpr::InternalGetEof() { return LeftAO()->GetEof(); }
std::int64_t TNRDAOTableExpr::InternalGetRecordCount() { return LeftAO()->GetRecordCount(); }

// ----- the row limit -----------------------------------------------------------------------------------

TNRDAOSQLTopRowCount::TNRDAOSQLTopRowCount(std::unique_ptr<TNRDAO> child) {
  InitAO(std::move(child), nullptr, "", "");
  TakeChildColumns(true);
}

// The limit goes to the lowest operator that can apply it; it is applied once.
void TNRDAOSQLTopRowCount::SetTopRowCount(std::int64_t firstRowNo, std::int64_t topRowCount) {
  LeftAO()->SetTopRowCount(firstRowNo, topRowCount);
  if (LeftAO()->TopRowCount() < 0) TNRDAO::SetTopRowCount(firstRowNo, topRowCount);
}

void TNRDAOSQLTopRowCount::InternalFirst() { LeftAO()->First(); }
void TNRDAOSQLTopRowCount::InternalNext() { LeftAO()->Next(); }
bool TNRDAOSQLTopRowCount::InternalGetEof() { return LeftAO()->GetEof(); }

}  // namespace nrd::sql
