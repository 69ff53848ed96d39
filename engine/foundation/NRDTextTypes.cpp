// Text types and the conversion of a text into a text column's bytes.
#include "engine/foundation/NRDTextTypes.h"

#include <cstring>

#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDVariant.h"

namespace nrd {

bool IsTextBaseFieldType(TNRDBaseFieldType t) { return IsStringBaseFieldType(t) || t == bftClob || t == bftWideClob; }
bool IsWideTextBaseFieldType(TNRDBaseFieldType t) { return IsWideStringBaseFieldType(t) || t == bftWideClob; }

bool IsTextFieldType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftMemo || t == ftFmtMemo || IsWideTextFieldType(t);
}
bool IsWideTextFieldType(TFieldType t) { return t == ftWideString || t == ftFixedWideChar || t == ftWideMemo; }

// The value's text is first read as either UTF-16 units or single bytes, whichever form it already
// has, and is converted at most once, into the column's form.
std::string TextBytesForColumn(const TNRDVariant& value, TNRDBaseFieldType column, std::string_view fieldName) {
  const TNRDBaseFieldType vt = value.DataType();
  const auto* p = static_cast<const char*>(value.pData());
  // A null value or one without data yields an empty text rather than an error, so both column
  // forms return an empty string.
  const auto size = static_cast<std::size_t>(value.IsNull() || p == nullptr ? 0 : value.DataSize());
  const bool wideValue = IsWideTextBaseFieldType(vt);
  std::u16string wide;
  std::string ansi;
  if (vt == bftWideClob) {
    // WideClob data is raw UTF-16, two bytes per unit, so an odd trailing byte is dropped: 7 bytes
    // give 3 units.
    wide.resize(size / 2);
    if (!wide.empty()) std::memcpy(wide.data(), p, wide.size() * 2);
  } else if (wideValue) {
    wide = value.AsWideString();
  } else if (vt == bftClob) {
    ansi.assign(p, size);
  } else {
    ansi = value.AsAnsiString();
  }
  if (!IsWideTextBaseFieldType(column)) {
    if (wideValue) {
      // The check comes before WideToAnsi, which would otherwise store '?' for a unit outside the
      // code page without complaint.
      CheckFitsCodePage(wide, fieldName);
      ansi = WideToAnsi(wide);
    }
    return ansi;
  }
  if (!wideValue) wide = AnsiToWide(ansi);
  // A wide column keeps the units in host byte order, two bytes each, with no terminator: "ab"
  // gives 4 bytes.
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

}  // namespace nrd
