// The constraint manager of a table: holds the table's constraint definitions, links them to the
// object IDs of the table's fields and indexes, names unnamed ones, keeps the primary-key and
// unique constraints in step with the indexes that enforce them, and checks a record buffer
// against every constraint before a cursor posts it.
// No lock of its own: the local cursor holds the database object's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/NRDTypes.h"
#include "engine/storage/records/NRDMetadata.h"

namespace nrd {

class TNRDTableData;
struct TNRDConstraintPlan;
struct TNRDRowChangePlan;

class TNRDBaseConstraintManager {
 public:
  explicit TNRDBaseConstraintManager(TNRDTableData* tableData) : FTableData(tableData) {}
  virtual ~TNRDBaseConstraintManager() = default;
  TNRDBaseConstraintManager(const TNRDBaseConstraintManager&) = delete;
  TNRDBaseConstraintManager& operator=(const TNRDBaseConstraintManager&) = delete;

  void LoadMetadata(TStream& stream) { FConstraintDefs.LoadFromStream(stream); }
  void SaveMetadata(TStream& stream) const { FConstraintDefs.SaveToStream(stream); }

  // True when the record passes every constraint. The first violation in list order ends the
  // check: it raises (raiseException) or gives false. Unique and primary-key constraints are
  // checked only with checkUniqueIndexes. `plan`, a cursor's held row-change plan, keeps the
  // constraints' columns resolved from one record to the next (the outcome is the same).
  bool CheckConstraints(std::int32_t sessionID, const void* newRecordBuffer, const void* oldRecordBuffer,
                        bool toInsert, const TNRDPageItemID& currentRecordID, bool raiseException,
                        bool checkUniqueIndexes, TNRDRowChangePlan* plan = nullptr);
  // For a record inserted after others whose key repeats an earlier record's in the indexes
  // `indexObjectIDs`: raises what CheckConstraints raises for it (the first primary-key or unique
  // constraint over one of them, in list order); nothing when no such constraint exists.
  void RaiseRepeatedKey(const std::vector<std::int32_t>& indexObjectIDs) const;
  void LinkObjectId(TNRDConstraintDef& constraintDef);
  void LinkObjectIds();
  // "$C_NotNull$<table>$<column>" / "$C_Check$..." for unnamed definitions, with a random number
  // 0..65534 appended while the name is taken (30038 for another unnamed kind).
  void FillConstraintAutoNames();
  // The constraint a primary or unique index implies (C_PK$A$B / C_Unique$A$B), appended with a
  // new object ID and linked; nothing for another index.
  void AddConstraintFromIndex(const TNRDIndexDef& indexDef);
  void DeleteConstraintForIndexID(std::int32_t indexObjectID);

  TNRDConstraintDefs FConstraintDefs;
  TNRDTableData* FTableData;
  // The random source of automatic names (0..65534); tests may replace it.
  std::function<int()> FRandom;

 private:
  struct TCheck {
    std::int32_t SessionID;
    const void* NewRecordBuffer;
    const void* OldRecordBuffer;
    bool ToInsert;
    const TNRDPageItemID& CurrentRecordID;
    bool RaiseException;
    bool CheckUniqueIndexes;
    bool KeyMayBeKept;  // an update with the record as it was
  };
  template <typename TColumns>
  bool CheckOne(const TNRDConstraintDef* def, TColumns& columns, const TCheck& c);
  // The plan's constraints, resolved on first use; null when a column is not found.
  const TNRDConstraintPlan* Resolved(TNRDRowChangePlan& plan) const;
};

}  // namespace nrd
