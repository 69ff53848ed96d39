// The TNRDExprNodeSystem node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

// For LASTAUTOINC the table is opened when the node is built, so a missing session or column
// raises 30512 or 30337 here rather than at the first evaluation. ROWNUM opens nothing.
TNRDExprNodeSystem::TNRDExprNodeSystem(TNRDDataOperator op, std::string tableName, std::string columnName,
                                       bool inMemory, std::string sessionName, std::string databaseName,
                                       TNRDCursor* cursor)
    : TNRDExprNode(op, false, false),
      FTableName(std::move(tableName)),
      FColumnName(std::move(columnName)),
      FInMemory(inMemory),
      FSessionName(std::move(sessionName)),
      FDatabaseName(std::move(databaseName)),
      LCursor(cursor) {
  if (Operator == doLASTAUTOINC) OpenTable();
}

TNRDExprNodeSystem::~TNRDExprNodeSystem() = default;

// There are two ways to open the table. With a session or database name given, a read-only
// TNRDTable is opened by name: in the memory database when FInMemory is set, otherwise in
// FDatabaseName. With neither given, a local cursor borrows the session of the cursor the
// expression works on. Either way, FFieldNo and FFieldType are set by the column lookup.
void TNRDExprNodeSystem::OpenTable() {
  const bool named = !FSessionName.empty() || !FDatabaseName.empty();
  if (named) {
    auto table = std::make_unique<TNRDTable>(nullptr);
    if (!FSessionName.empty()) table->SetSessionName(FSessionName);
    if (FInMemory)
      table->SetInMemory(true);
    else
      table->SetDatabaseName(FDatabaseName);
    table->SetTableName(FTableName);
    table->SetReadOnly(true);
    table->Open();
    const TNRDAdvFieldDefs& defs = table->AdvFieldDefs();
    // The search stops as soon as FFieldNo has been set. Names are compared through AnsiUpperCase,
    // so case does not matter.
    for (std::int32_t i = 0; i < defs.Count() && FFieldNo < 0; ++i)
      if (SameNameCI(defs.GetDef(i).FName, FColumnName)) {
        FFieldNo = i;
        FFieldType = defs.GetDef(i).FDataType;
      }
    FTable = std::move(table);
  } else {
    if (LCursor == nullptr || LCursor->Session() == nullptr)
      throw ENRDException(30512, "'%s' is not available in this expression", {std::string("LASTAUTOINC")});
    auto cursor = std::make_unique<TNRDLocalCursor>();
    cursor->SetSession(LCursor->Session());
    cursor->SetTableName(FTableName);
    // A table of the memory database is named with MEMORY, or is found there when the expression
    // filters a memory table.
    cursor->SetInMemory(FInMemory || LCursor->InMemory());
    TNRDFieldDefs fields;
    TNRDIndexDefs indexes;
    TNRDConstraintDefs constraints;
    // The cursor is opened with empty definition lists, and the column is then looked up in the
    // cursor's own FieldDefs.
    cursor->OpenTableByFieldDefs(fields, indexes, constraints);
    const std::int32_t no = cursor->FieldDefs().GetDefNumberByName(FColumnName);
    if (no >= 0) {
      FFieldNo = no;
      FFieldType = cursor->FieldDefs().GetFieldDef(no)->FAdvancedFieldType;
    }
    FTableCursor = std::move(cursor);
  }
  if (FFieldNo < 0) throw ENRDException(30337, "Field '%s' not found", {FColumnName});
}

TNRDExprNodePtr TNRDExprNodeSystem::Clone() const {
  // The clone gets the names and LCursor rather than FTable or FTableCursor. A cloned LASTAUTOINC
  // node therefore opens its own table in its constructor.
  return CloneInto(std::make_unique<TNRDExprNodeSystem>(Operator, FTableName, FColumnName, FInMemory, FSessionName,
                                                        FDatabaseName, LCursor));
}

TNRDVariant& TNRDExprNodeSystem::GetDataValue() {
  // ROWNUM counts evaluations, and each call returns one more than the previous call. The check
  // comes before the increment, so the counter never passes INT32_MAX. For example, a counter at
  // 2147483646 returns 2147483647, and the next call raises the overflow.
  if (Operator == doROWNUM) {
    if (FRowNumValue == INT32_MAX) Overflow("ROWNUM");
    Value.Clear(bftSignedInt32);
    Value.SetAsInteger(++FRowNumValue);
    return Value;
  }
  if (Operator == doLASTAUTOINC) {
    // FTable is set only on the named path of OpenTable. Otherwise the value comes from
    // FTableCursor.
    const std::int64_t last = FTable ? static_cast<TNRDTable&>(*FTable).LastAutoincValue(FFieldNo)
                                     : FTableCursor->LastAutoincValue(FFieldNo);
    TNRDBaseFieldType type = AdvancedToBaseFieldType(FFieldType);
    std::int64_t lo = 0, hi = 0;
    // A column type that cannot hold the value (or is no integer) gives the value as a 64-bit integer.
    if (!IntegerRange(type, lo, hi) || last < lo || last > hi) type = bftSignedInt64;
    Value.Clear(type);
    Value.SetAsInt64(last);
    return Value;
  }
  throw ENRDException(30338, "Unknown operator: '%s'", {OperatorText(Operator)});
}

// For LASTAUTOINC this reports the declared column type, even when GetDataValue has widened the
// value to 64 bits.
TNRDAdvancedFieldType TNRDExprNodeSystem::GetDataType() {
  if (Operator == doROWNUM) return aftInteger;
  if (Operator == doLASTAUTOINC) return FFieldType;
  return aftUnknown;
}

}  // namespace nrd::sql
