// The table "People" (id, name, born, note; primary key id) that the component benchmarks read, made
// and filled through the components in one batch. Each benchmark chooses its note width: the row size
// is part of what it compares.
#pragma once

#include <string>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDTable.h"
#include "engine/components/NRDValues.h"

namespace peopletable {

inline std::string Name(int i) { return "person " + std::to_string(i); }
// A note of `shortest` to `shortest + spread - 1` filler letters after its number.
inline std::string Note(int i, int shortest, int spread) {
  return "note " + std::to_string(i * 7919 % 100000) + std::string(static_cast<std::size_t>(shortest + i % spread), 'n');
}

// A new database `file` with People of `rows` rows; `note` makes row i's note.
template <typename NoteOf>
void Fill(const std::string& file, int rows, int noteSize, NoteOf note) {
  using namespace nrd;
  TNRDDatabase db(nullptr);
  db.SetDatabaseName("Bench");
  db.SetDatabaseFileName(file);
  db.SetSilentMode(true);
  db.CreateDatabase();
  TNRDTable t(nullptr);
  t.SetDatabaseName("Bench");
  t.SetTableName("People");
  t.AdvFieldDefs().Add("id", aftInteger, 0, true);
  t.AdvFieldDefs().Add("name", aftString, 40, false);
  t.AdvFieldDefs().Add("born", aftInteger, 0, false);
  t.AdvFieldDefs().Add("note", aftString, noteSize, false);
  t.AdvIndexDefs().Add("pk", "id", ixPrimary);
  t.CreateTable();
  t.Open();
  t.Cursor()->BeginBatchUpdate();
  for (int i = 1; i <= rows; ++i)
    t.AppendRecord({IntValue(i), TextValue(Name(i)), IntValue(1800 + i % 200), TextValue(note(i))});
  t.Cursor()->EndBatchUpdate();
  t.Close();
  db.Close();
}

}  // namespace peopletable
