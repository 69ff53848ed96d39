// The ".at5" reader's role query, made in memory from the role table (see TAt5RoleRows).
#pragma once

#include "platform/SqliteDb.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// The rows of the data module's role query (TDataModule3::kRoleSQL), made in memory from the rows of the
// role table (columns p_id, e_id, er_id, e_ord, e_db_id, er_db_id; rows in any order): the same rows in
// the same order, whatever indexes the file has, in n log n time. The query's columns: the father's p_id,
// er_id and e_ord, the mother's p_id, er_id and e_ord, the child's p_id (a couple row: the event), and 1
// for a child row, 0 for a couple row (husband and wife, or roles 40 and 41, stand for father and mother).
// The role row set must outlive this object.
class TAt5RoleRows {
 public:
  explicit TAt5RoleRows(const platform::TSqliteRowSet& roles);
  // Makes the rows; false, with no rows, when they would be more than bound (a few events with hundreds
  // of fathers, mothers and children make millions of combinations), or when cancel was set meanwhile
  // (tested between its steps). Changes nothing but this object, so it may run on a thread of its own
  // while others read the role rows.
  bool Make(std::uint64_t bound, const std::atomic<bool>* cancel = nullptr);
  std::size_t Size() const { return rows_.size(); }
  // Gives the rows' memory back; the object then has no rows.
  void Release() { std::vector<Row>().swap(rows_); }
  // REQUIRES: row < Size(), 0 <= col < 8.
  platform::TSqliteValue Value(std::size_t row, int col) const;
  bool Couple(std::size_t row) const { return rows_[row].couple; }
  // The role row whose person column 0 or 3 shows (the father or husband, the mother or wife), or whose
  // person column 6 of a child row shows; -1 when the column is NULL there. REQUIRES: row < Size().
  std::ptrdiff_t PersonRow(std::size_t row, int col) const;

 private:
  struct Row {
    std::uint32_t a, b, c;  // child row: child, father, mother; couple row: husband, wife
    bool couple;
  };
  struct Ref {
    const platform::TSqliteRowSet* set;
    std::size_t row;
    int col;
  };
  Ref Cell(const Row& r, int col) const;
  int Compare(const Row& x, const Row& y, int col) const;
  // Make for role rows as family trees hold them (see the .cpp); nullopt, with no rows, for others.
  std::optional<bool> MakePacked(std::uint64_t bound, const std::atomic<bool>* cancel);
  const platform::TSqliteRowSet& roles_;
  platform::TSqliteRowSet consts_;  // NULL, 0, 1
  std::vector<Row> rows_;
};
