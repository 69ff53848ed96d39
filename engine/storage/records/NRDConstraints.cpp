// Constraint manager: linking, automatic names, index constraints and the record check.
#include "engine/storage/records/NRDConstraints.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDVariant.h"
#include "engine/storage/database/NRDDatabaseData.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/tables/NRDIndexManager.h"
#include "engine/storage/records/NRDRowChangePlan.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

namespace {

// Serves as the random source of automatic names when FRandom is empty. There is one engine per
// thread, seeded once from std::random_device, and it draws uniformly from 0 to 65534 inclusive.
int DefaultRandom() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<int>(std::uniform_int_distribution<int>(0, 65534)(rng));
}

// Whether a change leaves these columns' stored bytes (and NULL flags) as they were: a row that keeps
// its key cannot collide with another row through it, as it held that key before.
bool SameColumnBytes(const TNRDFieldDefs& fields, const std::vector<TNRDConstraintColumn>& columns,
                     const void* oldRecordBuffer, const void* newRecordBuffer) {
  // Null flags are compared before bytes, and a column that is NULL in both buffers has no bytes
  // compared, so whatever a NULL column's room holds never counts as a change.
  const auto* o = static_cast<const std::uint8_t*>(oldRecordBuffer);
  const auto* n = static_cast<const std::uint8_t*>(newRecordBuffer);
  for (const TNRDConstraintColumn& c : columns) {
    const std::int32_t no = fields.GetDefNumberByObjectId(c.ColumnObjectID);
    if (no < 0) return false;  // left to the index search, which reports it
    const bool null = IsFieldNull(o, no);
    if (null != IsFieldNull(n, no)) return false;
    if (null) continue;
    const TNRDFieldDef* f = fields.GetFieldDef(no);
    if (std::memcmp(o + f->FMemoryOffset, n + f->FMemoryOffset, static_cast<std::size_t>(f->FMemoryDataSize)) != 0)
      return false;
  }
  return true;
}

// Primary keys raise 30319 and unique constraints 30320. Being noreturn, it can stand where a
// throw would, after the RaiseException test.
[[noreturn]] void RaiseDuplicate(const TNRDConstraintDef& def) {
  if (def.FConstraintType == ctPK)
    throw ENRDException(30319, "Primary Key constraint '%s' violated. Duplicate found.", {def.FName});
  throw ENRDException(30320, "Constraint unique '%s' violated. Duplicate found.", {def.FName});
}

}  // namespace

// Null definitions and kinds other than primary key and unique are skipped. The first one in list
// order whose index object ID is in the list raises through RaiseDuplicate, so the code and
// message match a failed CheckOne.
void TNRDBaseConstraintManager::RaiseRepeatedKey(const std::vector<std::int32_t>& indexObjectIDs) const {
  for (std::int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
    const TNRDConstraintDef* def = FConstraintDefs.GetConstraintDef(i);
    if (def == nullptr || (def->FConstraintType != ctPK && def->FConstraintType != ctUnique)) continue;
    const std::int32_t index = static_cast<const TNRDConstraintDefUnique*>(def)->FIndexObjectID;
    if (std::find(indexObjectIDs.begin(), indexObjectIDs.end(), index) != indexObjectIDs.end()) RaiseDuplicate(*def);
  }
}

// The check of one constraint. `columns` gives its columns' field numbers: FieldNo(k, missingCode)
// for the k-th (raising missingCode when there is none) and KeyKept(), whether an update leaves the
// key's bytes as they were; the two callers differ only in how they find them.
template <typename TColumns>
bool TNRDBaseConstraintManager::CheckOne(const TNRDConstraintDef* def, TColumns& columns, const TCheck& c) {
  const TNRDFieldDefs& fields = FTableData->FieldManager().FFieldDefs;
  // Whether the unique index already holds the new key for another record. An update that keeps a
  // unique key's bytes needs no search of its index.
  const auto duplicate = [&](std::int32_t indexObjectId) {
    // KeyMayBeKept holds only for an update that has an old buffer, and KeyKept compares the key
    // columns' bytes; the index search is skipped only when both hold. For example, an update that
    // changes only a non-key column never searches the unique index.
    return !(c.KeyMayBeKept && columns.KeyKept()) &&
           FTableData->IsUniqueConstraintFailed(c.SessionID, indexObjectId, c.NewRecordBuffer, c.OldRecordBuffer,
                                                c.ToInsert, c.CurrentRecordID);
  };
  switch (def->FConstraintType) {
    case ctPK: {
      if (!c.CheckUniqueIndexes) break;
      const auto* pk = static_cast<const TNRDConstraintDefUnique*>(def);
      // The primary key fails here only when every column is NULL: with column A NULL and B = 5
      // the loop clears allNull and the check goes on to the duplicate search. FieldNo raises
      // 30329 for a column that is not found.
      bool allNull = true;
      for (std::size_t k = 0; k < pk->Columns.size(); ++k)
        if (!IsFieldNull(c.NewRecordBuffer, columns.FieldNo(k, 30329))) allNull = false;
      if (allNull) {
        if (!c.RaiseException) return false;
        // The message names all key columns joined by commas, for example "A,B".
        std::string names;
        for (const TNRDConstraintColumn& col : pk->Columns) {
          if (!names.empty()) names += ",";
          names += col.ColumnName;
        }
        throw ENRDException(30330, "Constraint '%s' violated. Value in field '%s' cannot be null", {def->FName, names});
      }
      // The all-NULL test runs before this, so a kept key whose columns are all NULL still raises
      // 30330 instead of being skipped.
      if (duplicate(pk->FIndexObjectID)) {
        if (!c.RaiseException) return false;
        RaiseDuplicate(*def);
      }
      break;
    }
    case ctUnique: {
      if (!c.CheckUniqueIndexes) break;
      const auto* u = static_cast<const TNRDConstraintDefUnique*>(def);
      if (duplicate(u->FIndexObjectID)) {
        if (!c.RaiseException) return false;
        RaiseDuplicate(*def);
      }
      break;
    }
    case ctNotNull: {
      // A not-null constraint has one column, taken as the first; 30024 is raised when its field
      // is not found.
      const std::int32_t no = columns.FieldNo(0, 30024);
      if (IsFieldNull(c.NewRecordBuffer, no)) {
        if (!c.RaiseException) return false;
        throw ENRDException(30026, "Constraint '%s' violated. Value in field '%s' cannot be null",
                            {def->FName, fields.GetFieldDef(no)->FName});
      }
      break;
    }
    case ctCheck: {
      const auto* ck = static_cast<const TNRDConstraintDefCheck*>(def);
      const std::int32_t no = columns.FieldNo(0, 30028);
      // A NULL value passes a check constraint; the bounds apply only to a value that is present.
      if (IsFieldNull(c.NewRecordBuffer, no)) break;
      const TNRDFieldDef* f = fields.GetFieldDef(no);
      const auto* value = static_cast<const std::uint8_t*>(c.NewRecordBuffer) + f->FMemoryOffset;
      // For byte fields this is the stored length rather than the room, so a short VarBytes value
      // is compared by its own bytes, without its padding.
      const std::int32_t valueSize = StoredValueSize(f->FBaseFieldType, value, f->FMemoryDataSize);
      // The bound is passed first, so the result reads bound against value: with a minimum of 10
      // and a value of 7 the comparison gives cmprGreater and 30029 is raised.
      auto compareBound = [&](const TNRDVariant& bound) {
        return CompareValues(bound.pData(), value, bound.DataType(), f->FBaseFieldType, false, false, -1, false,
                             LOCALE_USER_DEFAULT, bound.DataSize(), valueSize);
      };
      if (!ck->FMinValue.IsNull() && compareBound(ck->FMinValue) == cmprGreater) {
        if (!c.RaiseException) return false;
        throw ENRDException(30029, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
                            {def->FName, f->FName, ck->FMinValue.AsAnsiString()});
      }
      // cmprLower means the maximum lies below the value; a value equal to either bound passes.
      if (!ck->FMaxValue.IsNull() && compareBound(ck->FMaxValue) == cmprLower) {
        if (!c.RaiseException) return false;
        throw ENRDException(30030, "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
                            {def->FName, f->FName, ck->FMaxValue.AsAnsiString()});
      }
      break;
    }
    default:
      throw ENRDException(30036, "Not implemented yet");
  }
  return true;
}

bool TNRDBaseConstraintManager::CheckConstraints(std::int32_t sessionID, const void* newRecordBuffer,
                                                 const void* oldRecordBuffer, bool toInsert,
                                                 const TNRDPageItemID& currentRecordID, bool raiseException,
                                                 bool checkUniqueIndexes, TNRDRowChangePlan* plan) {
  // KeyMayBeKept is set only for an update (not toInsert) with an old buffer; for an insert every
  // unique check searches its index.
  const TCheck c{sessionID,      newRecordBuffer, oldRecordBuffer,    toInsert,
                 currentRecordID, raiseException, checkUniqueIndexes, !toInsert && oldRecordBuffer != nullptr};
  const TNRDConstraintPlan* resolved = nullptr;
  // A plan not yet made is resolved now. One already made is used only when that resolution
  // succeeded; otherwise resolved stays null and the check takes the lookup path below.
  if (plan != nullptr) resolved = !plan->ConstraintsMade ? Resolved(*plan) : plan->ConstraintsUsable ? &plan->Constraints : nullptr;
  if (resolved != nullptr) {
    const auto* o = static_cast<const std::uint8_t*>(oldRecordBuffer);
    const auto* n = static_cast<const std::uint8_t*>(newRecordBuffer);
    // The columns as the plan found them.
    struct Planned {
      const std::vector<TNRDConstraintPlan::TColumn>& Columns;
      const std::uint8_t* O;
      const std::uint8_t* N;
      // The plan resolved every column when it was made, so the missing-field code is not used
      // here.
      std::int32_t FieldNo(std::size_t k, int) const { return Columns[k].FieldNo; }
      bool KeyKept() const {
        for (const TNRDConstraintPlan::TColumn& col : Columns) {
          const bool null = IsFieldNull(O, col.FieldNo);
          if (null != IsFieldNull(N, col.FieldNo)) return false;
          if (!null && std::memcmp(O + col.MemoryOffset, N + col.MemoryOffset,
                                   static_cast<std::size_t>(col.MemoryDataSize)) != 0)
            return false;
        }
        return true;
      }
      // Lets a primary key be skipped only when some column is not NULL, since an all-NULL key
      // must still reach CheckOne to raise 30330.
      bool AnyNotNull() const {
        for (const TNRDConstraintPlan::TColumn& col : Columns)
          if (!IsFieldNull(N, col.FieldNo)) return true;
        return false;
      }
    };
    for (const TNRDConstraintPlan::TEntry& e : resolved->Entries) {
      Planned columns{e.Columns, o, n};
      // What passes for sure passes here; anything else (a search, a failure) goes the full way.
      switch (e.Type) {
        case ctPK:
          // For example, an update that leaves a two-column key (1, NULL) byte for byte the same
          // skips the check. With (NULL, NULL) it goes on, so the NULL error is raised.
          if (!checkUniqueIndexes || (columns.AnyNotNull() && c.KeyMayBeKept && columns.KeyKept())) continue;
          break;
        case ctUnique:
          if (!checkUniqueIndexes || (c.KeyMayBeKept && columns.KeyKept())) continue;
          break;
        case ctNotNull:
          // A present value passes a not-null constraint at once; a check constraint takes the
          // default branch and always goes through CheckOne.
          if (!IsFieldNull(n, e.Columns[0].FieldNo)) continue;
          break;
        default:
          break;
      }
      if (!CheckOne(e.Def, columns, c)) return false;
    }
    return true;
  }
  // The columns looked up by their object IDs.
  const TNRDFieldDefs& fields = FTableData->FieldManager().FFieldDefs;
  // Each FieldNo call looks the column up again by object ID. KeyKept treats the definition as a
  // unique one, which holds because CheckOne calls it only for primary-key and unique constraints.
  struct Looked {
    const TNRDFieldDefs& Fields;
    const TNRDConstraintDef* Def;
    const TCheck& C;
    std::int32_t FieldNo(std::size_t k, int missingCode) const {
      const std::int32_t id = Def->FConstraintType == ctPK || Def->FConstraintType == ctUnique
                                  ? static_cast<const TNRDConstraintDefUnique*>(Def)->Columns[k].ColumnObjectID
                                  : static_cast<const TNRDConstraintDefColumn*>(Def)->FColumnObjectID;
      const std::int32_t no = Fields.GetDefNumberByObjectId(id);
      if (no < 0) throw ENRDException(missingCode, "Field #%d not found", {id});
      return no;
    }
    bool KeyKept() const {
      return SameColumnBytes(Fields, static_cast<const TNRDConstraintDefUnique*>(Def)->Columns, C.OldRecordBuffer,
                             C.NewRecordBuffer);
    }
  };
  // Without a usable plan, every definition is checked in list order and the first failure ends
  // the loop.
  for (std::int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
    const TNRDConstraintDef* def = FConstraintDefs.GetConstraintDef(i);
    Looked columns{fields, def, c};
    if (!CheckOne(def, columns, c)) return false;
  }
  return true;
}

// ConstraintsMade is set before the columns are resolved, so a resolution that stops at a missing
// column is not tried again for this plan. ConstraintsUsable stays false, and later calls get
// null.
const TNRDConstraintPlan* TNRDBaseConstraintManager::Resolved(TNRDRowChangePlan& plan) const {
  if (!plan.ConstraintsMade) {
    plan.ConstraintsMade = true;
    plan.ConstraintsUsable = false;
    plan.Constraints.Entries.clear();
    const TNRDFieldDefs& fields = FTableData->FieldManager().FFieldDefs;
    auto column = [&](std::int32_t id, TNRDConstraintPlan::TColumn& out) {
      const std::int32_t no = fields.GetDefNumberByObjectId(id);
      if (no < 0) return false;
      const TNRDFieldDef* f = fields.GetFieldDef(no);
      // Each column keeps its field number together with the memory offset and size that KeyKept
      // compares.
      out = {no, f->FMemoryOffset, f->FMemoryDataSize};
      return true;
    };
    for (std::int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
      const TNRDConstraintDef* def = FConstraintDefs.GetConstraintDef(i);
      TNRDConstraintPlan::TEntry e;
      e.Def = def;
      e.Type = def->FConstraintType;
      // Not-null and check definitions get one column. Other kinds get none, and CheckOne raises
      // 30036 for them when their turn comes.
      if (def->FConstraintType == ctPK || def->FConstraintType == ctUnique) {
        for (const TNRDConstraintColumn& c : static_cast<const TNRDConstraintDefUnique*>(def)->Columns)
          if (!column(c.ColumnObjectID, e.Columns.emplace_back())) return nullptr;
      } else if (def->FConstraintType == ctNotNull || def->FConstraintType == ctCheck) {
        if (!column(static_cast<const TNRDConstraintDefColumn*>(def)->FColumnObjectID, e.Columns.emplace_back()))
          return nullptr;
      }
      plan.Constraints.Entries.push_back(std::move(e));
    }
    // Set only once every definition has resolved, so Entries left partly filled by an early
    // return are never used.
    plan.ConstraintsUsable = true;
  }
  return plan.ConstraintsUsable ? &plan.Constraints : nullptr;
}

// Resolves names to the object IDs the checks use. A missing index raises 30325 (primary key) or
// 30326 (unique); a missing column raises 30331, 30332, or 30027 for not-null and check. Columns
// before a missing one keep the IDs already written.
void TNRDBaseConstraintManager::LinkObjectId(TNRDConstraintDef& constraintDef) {
  const TNRDFieldDefs& fields = FTableData->FieldManager().FFieldDefs;
  switch (constraintDef.FConstraintType) {
    case ctPK:
    case ctUnique: {
      auto& u = static_cast<TNRDConstraintDefUnique&>(constraintDef);
      const bool pk = constraintDef.FConstraintType == ctPK;
      const TNRDIndexDef* index = FTableData->IndexManager().FIndexDefs.GetIndexDefByName(u.FIndexName);
      if (index == nullptr) throw ENRDException(pk ? 30325 : 30326, "Index '%s' not found", {u.FIndexName});
      u.FIndexObjectID = index->FObjectID;
      for (TNRDConstraintColumn& c : u.Columns) {
        const TNRDFieldDef* f = fields.GetFieldDefByName(c.ColumnName);
        if (f == nullptr) throw ENRDException(pk ? 30331 : 30332, "Field '%s' not found", {c.ColumnName});
        c.ColumnObjectID = f->FObjectID;
      }
      break;
    }
    case ctNotNull:
    case ctCheck: {
      auto& c = static_cast<TNRDConstraintDefColumn&>(constraintDef);
      const TNRDFieldDef* f = fields.GetFieldDefByName(c.FColumnName);
      if (f == nullptr) throw ENRDException(30027, "Field '%s' not found", {c.FColumnName});
      c.FColumnObjectID = f->FObjectID;
      break;
    }
    default:
      throw ENRDException(30037, "Not implemented yet");
  }
}

void TNRDBaseConstraintManager::LinkObjectIds() {
  for (std::int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) LinkObjectId(*FConstraintDefs.GetConstraintDef(i));
}

void TNRDBaseConstraintManager::FillConstraintAutoNames() {
  for (std::int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
    TNRDConstraintDef* def = FConstraintDefs.GetConstraintDef(i);
    // Named definitions are kept as they are; only unnamed ones get an automatic name.
    if (!def->FName.empty()) continue;
    const char* kind = def->FConstraintType == ctNotNull ? "C_NotNull" : def->FConstraintType == ctCheck ? "C_Check" : nullptr;
    if (kind == nullptr) throw ENRDException(30038, "Not implemented yet");
    const auto* c = static_cast<const TNRDConstraintDefColumn*>(def);
    const std::string base = std::string("$") + kind + "$" + c->FTableName + "$" + c->FColumnName;
    // A name counts as taken when any other definition has it by SameName; the definition being
    // named is not compared with itself.
    auto taken = [&](const std::string& name) {
      for (std::int32_t k = 0; k < FConstraintDefs.GetCount(); ++k)
        if (k != i && SameName(FConstraintDefs.GetDef(k)->FName, name)) return true;
      return false;
    };
    std::string name = CutShortName(base);
    // The number must survive the cut to 255 bytes, or a long base would never become free.
    const std::string stem = base.substr(0, std::min<std::size_t>(base.size(), kMaxShortNameLength - 5));
    while (taken(name)) name = stem + std::to_string(FRandom ? FRandom() : DefaultRandom());
    def->FName = name;
  }
}

void TNRDBaseConstraintManager::AddConstraintFromIndex(const TNRDIndexDef& indexDef) {
  // An index flagged both primary and unique gets a primary-key constraint.
  if (!indexDef.FPrimary && !indexDef.FUnique) return;
  TNRDConstraintDefUnique* def = indexDef.FPrimary ? FConstraintDefs.AddPK() : FConstraintDefs.AddUnique();
  std::string name = indexDef.FPrimary ? "C_PK" : "C_Unique";
  // Builds the name as C_PK$A$B from the column names. Each column starts with object ID -1 until
  // LinkObjectId fills it in.
  for (std::int32_t c = 0; c < indexDef.ColumnCount(); ++c) {
    const std::string& field = indexDef.GetIndexColumn(c).FFieldName;
    name += "$" + field;
    def->Columns.push_back(TNRDConstraintColumn{CutShortName(field), -1});
  }
  def->FName = CutShortName(name);
  def->FTableName = CutShortName(FTableData->FTableName);
  def->FIndexName = CutShortName(indexDef.FName);
  def->FIndexObjectID = indexDef.FObjectID;
  // The definition is already in the list when the object ID is taken and linking runs. On any
  // failure, the last definition, the one just added, is deleted before the exception goes on.
  try {
    def->FObjectID = FTableData->FDatabaseData->GetNewObjectId();
    LinkObjectId(*def);
  } catch (...) {
    // A constraint that cannot be linked is not kept.
    FConstraintDefs.Delete(FConstraintDefs.GetCount() - 1);
    throw;
  }
}

// Only the first matching definition is deleted; returning at once keeps the loop from going on
// over entries shifted by the delete.
void TNRDBaseConstraintManager::DeleteConstraintForIndexID(std::int32_t indexObjectID) {
  for (std::int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
    const TNRDConstraintDef* def = FConstraintDefs.GetConstraintDef(i);
    if ((def->FConstraintType == ctPK || def->FConstraintType == ctUnique) &&
        static_cast<const TNRDConstraintDefUnique*>(def)->FIndexObjectID == indexObjectID) {
      FConstraintDefs.Delete(i);
      return;
    }
  }
}

}  // namespace nrd
