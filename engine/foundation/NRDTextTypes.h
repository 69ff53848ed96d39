// Which storage and field types hold a text, and which of them a wide (UTF-16) one: the one answer
// the definitions, the stores and the conversions ask for; and the one conversion of a text value
// into the bytes a text column keeps. (Which column types are written with a size is
// IsSizedAdvancedFieldType, beside the other column type tests.)
#pragma once

#include <string>
#include <string_view>

#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDTypes.h"

namespace nrd {

class TNRDVariant;

// Char, Varchar, WideChar, WideVarchar and the character large objects Clob and WideClob.
bool IsTextBaseFieldType(TNRDBaseFieldType t);
// WideChar, WideVarchar and WideClob: UTF-16 texts.
bool IsWideTextBaseFieldType(TNRDBaseFieldType t);
// The field types of text columns: ftString, ftFixedChar, ftMemo, ftFmtMemo and the wide ones.
bool IsTextFieldType(TFieldType t);
// ftWideString, ftFixedWideChar, ftWideMemo.
bool IsWideTextFieldType(TFieldType t);

// The bytes a text column of storage type `column` keeps for the text `value` (of any text type,
// the bytes of a MEMO or WIDEMEMO value included): 8-bit text in the code page or UTF-16, without a
// terminator. A wide text with a character the code page lacks raises 20343 naming `fieldName`
// when the column is an 8-bit one.
std::string TextBytesForColumn(const TNRDVariant& value, TNRDBaseFieldType column, std::string_view fieldName);

}  // namespace nrd
