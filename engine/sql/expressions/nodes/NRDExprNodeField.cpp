// The TNRDExprNodeField node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

TNRDExprNodeField::TNRDExprNodeField(TNRDCursor* cursor, std::string fieldName, std::string tableName)
    : TNRDExprNode(doUNDEFINED, false, false), FTableName(std::move(tableName)), FFieldName(std::move(fieldName)) {
  if (cursor != nullptr) AssignCursor(cursor, nullptr, nullptr);
}

TNRDExprNodePtr TNRDExprNodeField::Clone() const {
  auto c = std::make_unique<TNRDExprNodeField>(nullptr, FFieldName, FTableName);
  c->LCursor = LCursor;
  c->LRecordBuffer = LRecordBuffer;
  c->FFieldNo = FFieldNo;
  c->FFieldOffsetInBuffer = FFieldOffsetInBuffer;
  c->FFieldType = FFieldType;
  c->FBaseFieldType = FBaseFieldType;
  c->FFieldSize = FFieldSize;
  c->FMemoryDataSize = FMemoryDataSize;
  c->FGetFromParent = FGetFromParent;
  c->LAO = LAO;
  c->FAOFieldNo = FAOFieldNo;
  return CloneInto(std::move(c));
}

namespace {

// The column a reference binds to: by alias on its own operator, then on the enclosing queries from
// the nearest out; then, unless only aliases count, by table name in the same order. -1 when none
// answers.
std::int32_t FindForBinding(TNRDFieldAccess* ao, TNRDFieldAccess* parentAO, const std::string& tableName,
                            const std::string& fieldName, TNRDQualifierBinding binding, TNRDFieldAccess*& bound) {
  const std::vector<TNRDFieldAccess*> scopes = BindingScopes(ao, parentAO);
  for (const bool byAlias : {true, false}) {
    if (!byAlias && (tableName.empty() || binding == TNRDQualifierBinding::AliasOnly)) break;
    for (TNRDFieldAccess* a : scopes) {
      const std::int32_t no =
          byAlias ? a->FindFieldByAlias(tableName, fieldName) : a->FindFieldForExpression(tableName, fieldName);
      if (no >= 0) {
        bound = a;
        return no;
      }
    }
  }
  return -1;
}

}  // namespace

void TNRDExprNodeField::AssignAO(TNRDFieldAccess* ao, TNRDFieldAccess* parentAO, TNRDQualifierBinding binding) {
  TNRDFieldAccess* bound = nullptr;
  const std::int32_t no = FindForBinding(ao, parentAO, FTableName, FFieldName, binding, bound);
  if (no < 0)
    throw ENRDException(30115, "Field '%s' not found",
                        {FTableName.empty() ? FFieldName : FTableName + "." + FFieldName});
  FGetFromParent = bound != ao;
  LAO = bound;
  FAOFieldNo = no;
  LCursor = nullptr;
  LRecordBuffer = nullptr;
  FFieldNo = -1;
  FFieldType = bound->FieldTypeForExpression(no);
  FBaseFieldType = AdvancedToBaseFieldType(FFieldType);
  FFieldSize = bound->FieldSizeForExpression(no);
}

bool TNRDExprNodeField::CanBeAssigned(TNRDFieldAccess* ao, TNRDFieldAccess* parentAO, TNRDQualifierBinding binding) {
  TNRDFieldAccess* bound = nullptr;
  return FindForBinding(ao, parentAO, FTableName, FFieldName, binding, bound) >= 0;
}

bool TNRDExprNodeField::FindFieldInCursor(TNRDCursor* cursor, std::int32_t& fieldNo) const {
  if (cursor == nullptr) return false;
  const std::int32_t n = cursor->FieldDefs().GetDefNumberByName(FFieldName);
  if (n >= 0) {
    fieldNo = n;
    return true;
  }
  const std::int32_t v = cursor->VisibleFieldDefs().GetDefNumberByName(FFieldName);
  if (v >= 0) {
    fieldNo = cursor->VisibleFieldDefs().GetFieldDef(v)->FFieldNoReference;
    return fieldNo >= 0 && fieldNo < cursor->FieldDefs().GetCount();
  }
  return false;
}

void TNRDExprNodeField::AssignCursor(TNRDCursor* cursor, void* parentQueryAO, TNRDCursor* parentCursor) {
  if (cursor == nullptr) throw ENRDException(30202, "Value is Null");
  // A reference already bound to the row of an enclosing query (the nearest or one further out)
  // keeps it: the cursor would find a column of its own table by the name alone, which in
  // "FROM t t2 WHERE t2.g = t.g" is t2.g.
  if (FGetFromParent && LAO != nullptr) {
    const std::vector<TNRDFieldAccess*> around = BindingScopes(nullptr, static_cast<TNRDFieldAccess*>(parentQueryAO));
    if (std::find(around.begin(), around.end(), LAO) != around.end()) return;
  }
  std::int32_t no = -1;
  TNRDCursor* bound = nullptr;
  if (FGetFromParent && FindFieldInCursor(parentCursor, no)) {
    bound = parentCursor;
  } else if (FindFieldInCursor(cursor, no)) {
    bound = cursor;
    FGetFromParent = false;
  } else if (FindFieldInCursor(parentCursor, no)) {
    bound = parentCursor;
    FGetFromParent = true;
  }
  if (bound == nullptr && parentQueryAO != nullptr) {
    // An outer column of an enclosing query that reads rows through its operators.
    AssignAO(nullptr, static_cast<TNRDFieldAccess*>(parentQueryAO), TNRDQualifierBinding::AliasOrTableName);
    return;
  }
  if (bound == nullptr) throw ENRDException(30115, "Field '%s' not found", {FFieldName});
  LAO = nullptr;
  FAOFieldNo = -1;
  LCursor = bound;
  FFieldNo = no;
  const TNRDFieldDef& def = *bound->FieldDefs().GetFieldDef(no);
  FFieldOffsetInBuffer = def.FMemoryOffset;
  FFieldType = def.FAdvancedFieldType;
  FBaseFieldType = AdvancedToBaseFieldType(def.FAdvancedFieldType);
  if (FBaseFieldType == bftUnknown) FBaseFieldType = def.FBaseFieldType;
  FFieldSize = def.FFieldSize;
  FMemoryDataSize = def.FMemoryDataSize;
  LRecordBuffer = nullptr;  // read the cursor's current record until a buffer is given
}

void TNRDExprNodeField::AssignCursorBuffer(void* buffer, bool applyToParentQueryFields) {
  if (applyToParentQueryFields == FGetFromParent) LRecordBuffer = buffer;
}

TNRDVariant& TNRDExprNodeField::GetDataValue() {
  if (LAO != nullptr) {
    // The operator sets the value on every path (NULL where there is none) and keeps the value's
    // buffer when the size is the same, so a column read row after row allocates nothing.
    LAO->ReadFieldForExpression(FAOFieldNo, Value);
    return Value;
  }
  Value.Clear(FBaseFieldType);
  if (LCursor == nullptr || FFieldNo < 0) throw ENRDException(30196, "Dataset and AO not assigned");
  const void* buffer = LRecordBuffer != nullptr ? LRecordBuffer : LCursor->CurrentRecordBuffer();
  if (buffer == nullptr || IsFieldNull(buffer, FFieldNo)) return Value;
  if (FBaseFieldType == bftClob || FBaseFieldType == bftWideClob) {
    ReadTextBlob(const_cast<void*>(buffer));
    return Value;
  }
  // A binary BLOB has no value an expression could use; its bytes in the record are a reference.
  if (FBaseFieldType == bftBlob)
    throw ENRDException(30515, "BLOB field '%s' cannot be read in an expression", {FFieldName});
  const auto* room = static_cast<const std::uint8_t*>(buffer) + FFieldOffsetInBuffer;
  Value.SetData(room, StoredValueSize(FBaseFieldType, room, FMemoryDataSize), FBaseFieldType, false);
  return Value;
}

void TNRDExprNodeField::ReadTextBlob(void* buffer) {
  auto* local = dynamic_cast<TNRDLocalCursor*>(LCursor);
  TNRDTableData* table = local != nullptr ? local->TableData() : nullptr;
  if (table == nullptr) throw ENRDException(30515, "BLOB field '%s' cannot be read in an expression", {FFieldName});
  // The table reads the BLOB of the cursor's current record: the buffer is made current meanwhile.
  std::unique_ptr<TNRDStream> stream;
  {
    TNRDCursor::TLentBuffer lent(*LCursor, buffer);
    stream.reset(table->InternalCreateBlobStream(LCursor, false, FFieldNo, bomRead));
  }
  std::string bytes;
  if (stream) {
    const std::int64_t size = stream->GetSize();
    if (size < 0 || size > INT32_MAX - 2)
      throw ENRDException(30515, "BLOB field '%s' cannot be read in an expression", {FFieldName});
    bytes.resize(static_cast<std::size_t>(size));
    stream->SetPosition(0);
    const std::int32_t got = size > 0 ? stream->Read(bytes.data(), static_cast<std::int32_t>(size)) : 0;
    bytes.resize(static_cast<std::size_t>(std::max<std::int32_t>(got, 0)));
  }
  stream.reset();
  table->ClearBlobsCacheInRecordBuffer(buffer);
  if (FBaseFieldType == bftWideClob) {
    std::u16string text(bytes.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
    Value.Clear(bftWideVarchar);
    Value.SetAsWideString(text);
  } else {
    Value.Clear(bftVarchar);
    Value.SetAsAnsiString(bytes);
  }
}

TNRDAdvancedFieldType TNRDExprNodeField::GetDataType() {
  if (FFieldType == aftUnknown) throw ENRDException(30284, "Cannot determine expression type");
  return FFieldType;
}

bool TNRDExprNodeField::CanBeUsedInGroupBy(const std::string& groupByFields) {
  // A column of an enclosing query's row is one value for every row the nested SELECT groups.
  if (FGetFromParent) return true;
  for (const std::string& n : SplitFieldList(groupByFields))
    if (SameNameCI(n, FFieldName)) return true;
  return false;
}

}  // namespace nrd::sql
