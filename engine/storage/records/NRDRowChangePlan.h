// What a statement that changes many records of one table in a row looks up once instead of once
// per record: the field numbers and places of the constraints' columns, the open index object of
// every index definition, and whether the table has BLOB fields. A cursor holds a plan while such
// a statement runs (TNRDCursor::TRowChangeHold); its parts are made on first use, by the
// constraint manager, the index manager and the table, from the table's definitions as they are
// then.
// Valid only while nothing changes the table's definitions or closes its indexes: the holder keeps
// the table data locked and changes records only, so the plan dies before either can happen.
#pragma once

#include <cstdint>
#include <vector>

namespace nrd {

class TNRDConstraintDef;
class TNRDIndex;

// The constraints in list order, each with its columns resolved to table field numbers.
struct TNRDConstraintPlan {
  struct TColumn {
    std::int32_t FieldNo = -1;
    std::int32_t MemoryOffset = 0;
    std::int32_t MemoryDataSize = 0;
  };
  struct TEntry {
    const TNRDConstraintDef* Def = nullptr;
    std::int32_t Type = 0;  // the definition's TNRDConstraintType
    // Primary key and unique: the key's columns; NOT NULL and check: the one column.
    std::vector<TColumn> Columns;
  };
  std::vector<TEntry> Entries;
};

struct TNRDRowChangePlan {
  bool ConstraintsMade = false;
  // False when a column could not be resolved: the check then goes the per-record way, which
  // reports it as it always did.
  bool ConstraintsUsable = false;
  TNRDConstraintPlan Constraints;
  bool IndexesMade = false;
  // The open index of each index definition, in the definitions' order.
  std::vector<TNRDIndex*> Indexes;
  bool BlobsMade = false;
  bool BlobFields = false;  // whether any field is a BLOB, whose values a change writes apart
};

}  // namespace nrd
