// One column of an engine data set, read where the value lies in the current record's buffer.
// A field's own getters copy the value into an engine value first (an allocation from the engine's
// tracked memory per read); a reader that walks whole tables reads millions of fields, and this view
// reads them without that copy. The results are the field's own: a text column gives what
// TField::AsString and AsWideString give, an integer column what AsInteger gives, a Boolean column
// what AsBoolean gives, NULL as the field shows it ("" , 0, false). Any other column (BLOBs,
// numbers with fractions, dates, calculated fields) and a data set that is not browsing are read
// through the field itself, so the view never changes what is read.
// The view lives while its data set stays open with the same fields; a value is read from the record
// current at the call. Throws what the field's getters throw (a value out of range, a bad number), and
// ENRDException 20296 for a text that is longer than its column's declared size (no zero ends it inside
// its bytes: the byte that ended it was changed), which is damage, not data.
#pragma once

#include "engine/components/NRDDataSet.h"
#include "engine/components/NRDField.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nrd {
class TNRDFieldDefs;
}

class TRecordColumn {
 public:
  TRecordColumn(nrd::TNRDDataSet& ds, nrd::TField& field);

  bool IsNull() const;
  std::string AsString() const;
  std::u16string AsWideString() const;
  // AsWideString as a QString, without the detour through std::u16string.
  QString AsQString() const;
  std::int32_t AsInteger() const;
  bool AsBoolean() const;
  nrd::TField& Field() const { return field_; }

 private:
  enum class Kind { Field, Narrow, Wide, Integer, Logical };
  // The value's bytes in the current record, or null when it is NULL; false when the view cannot look
  // (no record buffer of a browsing data set): the caller then asks the field.
  bool Look(const std::uint8_t*& at) const;

  nrd::TNRDDataSet& ds_;
  nrd::TField& field_;
  Kind kind_ = Kind::Field;
  nrd::TNRDBaseFieldType type_ = nrd::bftUnknown;
  std::int32_t tableFieldNo_ = 0;
  std::int32_t offset_ = 0;
  std::int32_t size_ = 0;
  std::int32_t declared_ = 0;  // characters of a text column
};

// Single-byte text (a Narrow() column's View()) through the code page, straight into the text (one
// allocation).
QString WideFromAnsi(std::string_view bytes);

// A column of a table read in its stored form (nrd::TStoredTableScan: a record where it lies in its page),
// giving what TRecordColumn gives for the same record: the stored bytes of a value are its bytes in a
// record buffer, followed there by zeros. A text longer than its column's declared size raises
// ENRDException 20296, as TRecordColumn does. Texts, integers of up to 32 bits (unsigned up to 16) and
// Booleans only: for a column of another type (or a table without it) Readable() is false, and the
// caller reads the table through its data set instead. One thread at a time (a scratch buffer).
class TStoredColumn {
 public:
  // field: the column's number in defs, -1 for none.
  TStoredColumn(const nrd::TNRDFieldDefs& defs, std::int32_t field);
  bool Readable() const { return kind_ != Kind::None; }

  bool IsNull(const std::uint8_t* record) const;
  std::string AsString(const std::uint8_t* record) const;
  // A single-byte variable text as it lies in the record (empty for NULL); REQUIRES: Narrow().
  std::string_view View(const std::uint8_t* record) const;
  // A wide text's stored bytes where they lie in the record, up to its first NUL character or the value's
  // end (empty for NULL): two bytes a character, the low one first, as AsQString reads them; REQUIRES: Wide().
  std::string_view WideBytes(const std::uint8_t* record) const;
  bool Narrow() const { return kind_ == Kind::Narrow; }
  bool Wide() const { return kind_ == Kind::Wide; }
  bool Text() const { return kind_ == Kind::Narrow || kind_ == Kind::Wide; }
  bool Integer() const { return kind_ == Kind::Integer; }
  bool Logical() const { return kind_ == Kind::Logical; }
  QString AsQString(const std::uint8_t* record) const;
  // REQUIRES: Integer().
  std::int32_t AsInteger(const std::uint8_t* record) const;
  // REQUIRES: Logical().
  bool AsBoolean(const std::uint8_t* record) const;

 private:
  enum class Kind { None, Narrow, Wide, Integer, Logical };
  // The value as its memory form holds it (the stored bytes, then zeros), for the engine's conversions.
  const std::uint8_t* Memory(const std::uint8_t* record) const;

  Kind kind_ = Kind::None;
  nrd::TNRDBaseFieldType type_ = nrd::bftUnknown;
  std::int32_t field_ = -1;
  std::int32_t offset_ = 0;      // in the stored record
  std::int32_t diskSize_ = 0;    // stored bytes
  std::int32_t memorySize_ = 0;  // bytes of the memory form
  std::int32_t declared_ = 0;    // characters of a text column
  std::string name_;
  mutable std::vector<std::uint8_t> scratch_;
};

// A stored column bound to the record a scan is on (*at): TRecordColumn's calls, so that one row reader
// serves a data set and a stored scan alike.
class TBoundColumn {
 public:
  TBoundColumn(const nrd::TNRDFieldDefs& defs, std::int32_t field, const std::uint8_t* const* at)
      : column_(defs, field), at_(at) {}
  const TStoredColumn& Column() const { return column_; }
  bool IsNull() const { return column_.IsNull(*at_); }
  std::string AsString() const { return column_.AsString(*at_); }
  QString AsQString() const { return column_.AsQString(*at_); }
  std::string_view WideBytes() const { return column_.WideBytes(*at_); }
  std::int32_t AsInteger() const { return column_.AsInteger(*at_); }
  bool AsBoolean() const { return column_.AsBoolean(*at_); }

 private:
  TStoredColumn column_;
  const std::uint8_t* const* at_;
};
