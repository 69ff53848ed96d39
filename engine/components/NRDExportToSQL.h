// The SQL script of a table: DROP TABLE, CREATE TABLE with its column and index clauses, and one
// INSERT per record, in the engine's own SQL dialect, as TNRDTable::ExportToSQL writes it under
// its ExportToSqlOptions.
//
// Identifiers are quoted ('name', inner quotes doubled) unless they are plain names: letters
// (ASCII or of the code page), digits and '_', not starting with a digit, and no reserved word of the
// SQL language. The reserved words belong to the SQL layer, which registers its lookup here at the
// engine's start-up (engine/sql/NRDEngine.h); without it SQLIdentifier raises 20007. The script is text of the code
// page (Windows-1251); a wide text the code page cannot hold, and every wide memo, is written as its
// UTF-16 little-endian bytes (MIMETOBIN), which INSERT stores back into a wide text column as the same
// text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace nrd {

// The ordinal of a reserved word (0 or more), or -1 for any other text.
using TNRDReservedWordFinder = std::function<int(std::string_view text)>;
void SetReservedWordFinder(TNRDReservedWordFinder finder);

// A name as the script writes it.
std::string SQLIdentifier(const std::string& name);
// A text between single quotes with inner single quotes doubled.
std::string SQLQuoted(std::string_view text);

}  // namespace nrd
