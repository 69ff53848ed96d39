// Fields: typed accessors, text forms, BLOB streams.
#include "engine/components/NRDField.h"
#include "engine/components/NRDDB.h"  // the layer's other classes

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"

namespace nrd {

TNRDBaseFieldType FieldTypeToBaseType(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftGuid: return bftVarchar;
    case ftWideString: case ftFixedWideChar: return bftWideVarchar;
    case ftShortint: return bftSignedInt8;
    case ftSmallint: return bftSignedInt16;
    case ftInteger: case ftAutoInc: return bftSignedInt32;
    case ftLargeint: return bftSignedInt64;
    case ftByte: return bftUnsignedInt8;
    case ftWord: return bftUnsignedInt16;
    case ftLongWord: return bftUnsignedInt32;
    case ftSingle: return bftSingle;
    case ftFloat: return bftDouble;
    case ftExtended: return bftExtended;
    case ftCurrency: case ftBCD: case ftFMTBcd: return bftCurrency;
    case ftBoolean: return bftLogical;
    case ftDate: return bftDate;
    case ftTime: return bftTime;
    case ftDateTime: case ftTimeStamp: return bftDateTime;
    case ftBytes: return bftBytes;
    case ftVarBytes: return bftVarBytes;
    case ftMemo: case ftFmtMemo: return bftClob;
    case ftWideMemo: return bftWideClob;
    case ftBlob: case ftGraphic: case ftTypedBinary: return bftBlob;
    default: return bftUnknown;
  }
}

bool IsBlobFieldType(TFieldType t) {
  return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo || t == ftTypedBinary || t == ftWideMemo ||
         t == ftOraBlob || t == ftOraClob;
}

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
  if (FDataSet != nullptr) {
    auto& list = FDataSet->FFields;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TField::SetDataSet(TDataSet* value) {
  if (value == FDataSet) return;
  if (value != nullptr) value->CheckInactive();
  if (FDataSet != nullptr) {
    FDataSet->CheckInactive();
    auto& list = FDataSet->FFields;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FDataSet = value;
  if (value != nullptr) {
    if (value->FindField(FFieldName) != nullptr) DatabaseErrorFmt("Duplicate field name '%s'", {FFieldName}, value);
    value->FFields.push_back(this);
  }
}

bool TField::IsBlob() const { return IsBlobFieldType(FDataType); }

void TField::GetValue(TNRDVariant& value) const {
  if (FDataSet == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {FFieldName}, this);
  FDataSet->GetFieldValue(*this, value);
}

void TField::SetValue(TNRDVariant& value) {
  if (FDataSet == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {FFieldName}, this);
  FDataSet->SetFieldValue(*this, value);
}

bool TField::IsNull() const {
  if (FDataSet == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {FFieldName}, this);
  return FDataSet->FieldIsNull(*this);
}

void TField::Clear() {
  TNRDVariant v(FieldTypeToBaseType(FDataType));
  SetValue(v);
}

namespace {

[[noreturn]] void BadValue(const TField& f, std::string_view text, const char* kind) {
  DatabaseErrorFmt("'%s' is not a valid %s value for field '%s'", {std::string(text), std::string(kind), f.FieldName()});
}

bool ParseISODate(std::string_view s, TDateTime& out) {
  int y = 0, m = 0, d = 0;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  auto num = [&](std::size_t p, std::size_t n, int& v) {
    return std::from_chars(s.data() + p, s.data() + p + n, v).ptr == s.data() + p + n;
  };
  return num(0, 4, y) && num(5, 2, m) && num(8, 2, d) && TryEncodeDate(y, m, d, out);
}

bool ParseISOTime(std::string_view s, TDateTime& out) {
  int h = 0, n = 0, sec = 0, ms = 0;
  if (s.size() < 5 || s[2] != ':') return false;
  auto num = [&](std::size_t p, std::size_t len, int& v) {
    return p + len <= s.size() && std::from_chars(s.data() + p, s.data() + p + len, v).ptr == s.data() + p + len;
  };
  if (!num(0, 2, h) || !num(3, 2, n)) return false;
  std::size_t p = 5;
  if (p < s.size()) {
    if (s[p] != ':' || !num(p + 1, 2, sec)) return false;
    p += 3;
    if (p < s.size()) {
      if (s[p] != '.' || p + 1 >= s.size()) return false;
      const std::size_t len = s.size() - p - 1;
      if (len > 3 || !num(p + 1, len, ms)) return false;
      for (std::size_t k = len; k < 3; ++k) ms *= 10;
    }
  }
  return TryEncodeTime(h, n, sec, ms, out);
}

// A decimal number written as text ("42", "-0.25", "1e3"), surrounding blanks aside.
bool ParseNumberText(std::string_view s, double& out) {
  const std::string text = Trim(s);
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && res.ec == std::errc() && res.ptr == text.data() + text.size();
}

// The bytes of a binary value: no text type holds a zero byte, so a text field refuses such a value
// rather than keep what comes before its first zero.
[[noreturn]] void RefuseBinary(TNRDBaseFieldType fieldType) {
  throw ENRDException(30052, "Cannot cast from '%s' to '%s'",
                      {BaseFieldTypeToSQLName(bftBlob), BaseFieldTypeToSQLName(fieldType)});
}

// BLOB, GRAPHIC, BYTES, VARBYTES and MEMO fields hold a value's bytes as they are.
bool TakesBytesAsTheyAre(TNRDBaseFieldType t) { return IsBinaryBaseFieldType(t) || t == bftClob; }

bool ParseISODateTime(std::string_view s, TDateTime& out) {
  if (s.size() <= 10) return ParseISODate(s, out);
  TDateTime d = 0, t = 0;
  if ((s[10] != ' ' && s[10] != 'T') || !ParseISODate(s.substr(0, 10), d) || !ParseISOTime(s.substr(11), t))
    return false;
  out = ComposeDateTime(d, t);
  return true;
}

}  // namespace

std::string TField::AsString() const {
  TNRDVariant own;
  TNRDVariant& v = IsBlob() ? own : FReadScratch;
  GetValue(v);
  if (v.IsNull()) return "";
  switch (v.DataType()) {
    case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64: case bftUnsignedInt8:
    case bftUnsignedInt16: case bftUnsignedInt32: return IntToStr(v.AsInt64());
    case bftSingle: return FloatToShortestText(static_cast<double>(v.AsSingle()));
    case bftDouble: case bftExtended: case bftCurrency: return FloatToShortestText(v.AsDouble());
    case bftLogical: return v.AsBoolean() ? "True" : "False";
    case bftDate: return DateToISO(v.AsTDate());
    case bftTime: return TimeToISO(v.AsTTime());
    case bftDateTime: return DateTimeToISO(v.AsTDateTime());
    case bftBlob: case bftBytes: case bftVarBytes: case bftClob:
      return std::string(static_cast<const char*>(v.pData()), static_cast<std::size_t>(v.DataSize()));
    case bftWideClob: {
      std::u16string w(static_cast<std::size_t>(v.DataSize()) / 2, u'\0');
      std::memcpy(w.data(), v.pData(), w.size() * 2);
      return WideToAnsi(w);
    }
    default: return v.AsAnsiString();
  }
}

void TField::SetAsString(std::string_view s) {
  const TNRDBaseFieldType t = FieldTypeToBaseType(FDataType);
  TNRDVariant v(t);
  if (s.empty() && !IsStringBaseFieldType(t)) {
    SetValue(v);  // an empty text clears a non-text field
    return;
  }
  switch (t) {
    // A number's text is the number: stored as the setter of that number stores it, so that a text
    // and the number it writes are one value to every setter.
    case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64: case bftUnsignedInt8:
    case bftUnsignedInt16: case bftUnsignedInt32: {
      std::int64_t i = 0;
      double d = 0;
      if (TryStrToInt64(Trim(s), i)) SetAsLargeInt(i);  // refused when the field's type cannot hold it
      else if (ParseNumberText(s, d)) SetAsFloat(d);
      else BadValue(*this, s, "integer");
      return;
    }
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency: {
      double d = 0;
      if (!ParseNumberText(s, d)) BadValue(*this, s, "floating point");
      SetAsFloat(d);
      return;
    }
    case bftLogical: {
      const std::string u = AnsiUpperCase(Trim(s));
      double d = 0;
      if (u == "TRUE") SetAsBoolean(true);
      else if (u == "FALSE") SetAsBoolean(false);
      else if (ParseNumberText(s, d)) SetAsFloat(d);
      else BadValue(*this, s, "boolean");
      return;
    }
    case bftDate: case bftTime: case bftDateTime: {
      TDateTime d = 0;
      const std::string text = Trim(s);
      // A TIME takes the time of a date-time's text, as SetAsDateTime takes the time of its value.
      const bool ok = (t == bftTime && ParseISOTime(text, d)) || ParseISODateTime(text, d);
      if (!ok) BadValue(*this, s, "date and time");
      SetAsDateTime(d);
      return;
    }
    case bftBlob: case bftBytes: case bftVarBytes: case bftClob:
      if (!s.empty()) v.SetData(s.data(), static_cast<std::int32_t>(s.size()), t, true);
      break;
    case bftWideClob: {
      const std::u16string w = AnsiToWide(s);
      if (!w.empty()) v.SetData(w.data(), static_cast<std::int32_t>(w.size() * 2), t, true);
      break;
    }
    default:
      if (s.find('\0') != std::string_view::npos) RefuseBinary(t);
      v.SetAsAnsiString(s);
      break;
  }
  SetValue(v);
}

std::u16string TField::AsWideString() const {
  TNRDVariant v;
  GetValue(v);
  if (v.IsNull()) return u"";
  if (v.IsStringDataType()) return v.AsWideString();
  if (v.DataType() == bftWideClob) {
    std::u16string w(static_cast<std::size_t>(v.DataSize()) / 2, u'\0');
    std::memcpy(w.data(), v.pData(), w.size() * 2);
    return w;
  }
  return AnsiToWide(AsString());
}

void TField::SetAsWideString(std::u16string_view s) {
  const TNRDBaseFieldType t = FieldTypeToBaseType(FDataType);
  TNRDVariant v(t);
  if (t == bftWideClob) {
    if (!s.empty()) v.SetData(s.data(), static_cast<std::int32_t>(s.size() * 2), t, true);
  } else if (IsStringBaseFieldType(t)) {
    if (s.find(u'\0') != std::u16string_view::npos) RefuseBinary(t);
    // The value takes the field's type at once: a character an 8-bit column's code page lacks is
    // refused before it would become '?'.
    if (!IsWideStringBaseFieldType(t)) CheckFitsCodePage(s, FFieldName);
    v.SetAsWideString(s);
  } else {
    // A MEMO or BLOB takes the text's bytes in the code page: a character it lacks is refused,
    // never stored as '?'.
    if (t == bftClob || t == bftBlob) CheckFitsCodePage(s, FFieldName);
    SetAsString(WideToAnsi(s));
    return;
  }
  SetValue(v);
}

std::int32_t TField::AsInteger() const {
  const std::int64_t v = AsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) DatabaseErrorFmt("Value of field '%s' is out of range", {FFieldName}, this);
  return static_cast<std::int32_t>(v);
}

void TField::SetAsInteger(std::int32_t v) { SetAsLargeInt(v); }

std::int64_t TField::AsLargeInt() const {
  TNRDVariant v;
  GetValue(v);
  if (v.IsNull()) return 0;
  if (v.IsStringDataType()) {
    std::int64_t i = 0;
    if (!TryStrToInt64(Trim(v.AsAnsiString()), i)) BadValue(*this, v.AsAnsiString(), "integer");
    return i;
  }
  // A date's number is its date-time serial, as AsFloat reads it and SetAsLargeInt writes it.
  if (v.IsDateTimeDataType()) return static_cast<std::int64_t>(std::trunc(AsFloat()));
  return v.AsInt64();
}

void TField::SetAsLargeInt(std::int64_t i) {
  const TNRDBaseFieldType t = FieldTypeToBaseType(FDataType);
  // A number is a date-time serial to a date field, whichever setter brings it.
  if (IsDateTimeBaseFieldType(t)) {
    SetAsDateTime(static_cast<TDateTime>(i));
    return;
  }
  // An integer field gets the value as it is: the store refuses what its type cannot hold, where a
  // value of the field's own type would already be cut to its width.
  TNRDVariant v(IsIntegerBaseFieldType(t) ? bftSignedInt64 : t);
  if (v.IsStringDataType()) v.SetAsAnsiString(IntToStr(i));
  else v.SetAsInt64(i);
  SetValue(v);
}

double TField::AsFloat() const {
  TNRDVariant v;
  GetValue(v);
  if (v.IsNull()) return 0;
  if (v.IsStringDataType()) {
    const std::string text = Trim(v.AsAnsiString());
    double d = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), d);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) BadValue(*this, text, "floating point");
    return d;
  }
  if (v.IsDateTimeDataType()) return v.AsTDateTime();
  return v.AsDouble();
}

void TField::SetAsFloat(double d) {
  const TNRDBaseFieldType t = FieldTypeToBaseType(FDataType);
  TNRDVariant v(IsIntegerBaseFieldType(t) ? bftDouble : t);  // as SetAsLargeInt
  if (v.IsStringDataType()) v.SetAsAnsiString(FloatToShortestText(d));
  else if (v.IsDateTimeDataType()) v.SetAsTDateTime(d);
  else v.SetAsDouble(d);
  SetValue(v);
}

bool TField::AsBoolean() const {
  TNRDVariant v;
  GetValue(v);
  if (v.IsNull()) return false;
  if (v.IsStringDataType()) {
    const std::string u = AnsiUpperCase(Trim(v.AsAnsiString()));
    if (u == "TRUE" || u == "1") return true;
    if (u == "FALSE" || u == "0") return false;
    BadValue(*this, v.AsAnsiString(), "boolean");
  }
  return v.AsBoolean();
}

void TField::SetAsBoolean(bool b) {
  // A number field takes 1 or 0 (a CURRENCY as well, which no conversion from a boolean reaches).
  if (IsNumericBaseFieldType(FieldTypeToBaseType(FDataType))) {
    SetAsLargeInt(b ? 1 : 0);
    return;
  }
  TNRDVariant v(FieldTypeToBaseType(FDataType));
  if (v.IsStringDataType()) v.SetAsAnsiString(b ? "True" : "False");
  else v.SetAsBoolean(b);
  SetValue(v);
}

TDateTime TField::AsDateTime() const {
  TNRDVariant v;
  GetValue(v);
  if (v.IsNull()) return 0;
  if (v.IsStringDataType()) {
    TDateTime d = 0;
    if (!ParseISODateTime(Trim(v.AsAnsiString()), d)) BadValue(*this, v.AsAnsiString(), "date and time");
    return d;
  }
  return v.AsTDateTime();
}

void TField::SetAsDateTime(TDateTime d) {
  TNRDVariant v(FieldTypeToBaseType(FDataType));
  if (v.IsStringDataType()) {
    v.SetAsAnsiString(FDataType == ftDate ? DateToISO(d) : DateTimeToISO(d));
  } else if (v.IsDateTimeDataType()) {
    v.SetAsTDateTime(d);
  } else {
    // Any other field takes the date-time serial, the number SetAsFloat and a date variant give it.
    SetAsFloat(d);
    return;
  }
  SetValue(v);
}

std::string TField::AsBytes() const {
  TNRDVariant v;
  GetValue(v);
  if (v.IsNull()) return "";
  if (v.IsStringDataType()) return v.AsAnsiString();
  return std::string(static_cast<const char*>(v.pData()), static_cast<std::size_t>(v.DataSize()));
}

void TField::SetAsBytes(std::string_view s) {
  const TNRDBaseFieldType t = FieldTypeToBaseType(FDataType);
  // The bytes of a number, date or boolean field are its text, as SetAsString reads it; raw bytes
  // there would be a value nobody wrote.
  if (!TakesBytesAsTheyAre(t) && t != bftWideClob) {
    SetAsString(s);
    return;
  }
  TNRDVariant v(t);
  if (!s.empty()) v.SetData(s.data(), static_cast<std::int32_t>(s.size()), t, true);
  SetValue(v);
}

TVariantValue TField::AsVariant() const {
  TNRDVariant v;
  GetValue(v);
  if (v.IsNull()) return NullValue();
  switch (v.DataType()) {
    case bftWideClob: return WideValue(AsWideString());
    case bftClob: case bftBytes: case bftVarBytes: case bftBlob: return TextValue(AsBytes());
    case bftDate: case bftTime: case bftDateTime: return DateTimeValue(v.AsTDateTime());
    default: return v.AsVariant();
  }
}

void TField::SetAsVariant(const TVariantValue& value) {
  if (IsNullValue(value)) {
    Clear();
    return;
  }
  // Each kind of value goes through the setter of its kind, so that a value reads the same whether
  // it comes as a variant or through its own setter.
  const TNRDBaseFieldType t = FieldTypeToBaseType(FDataType);
  switch (value.VType) {
    case varOleStr: case varUString: SetAsWideString(value.Wide); return;
    case varDate: SetAsDateTime(value.Float); return;
    case varBoolean: SetAsBoolean(value.Int != 0); return;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: SetAsLargeInt(value.Int); return;
    case varUInt64:
      if (value.UInt <= static_cast<std::uint64_t>(INT64_MAX)) SetAsLargeInt(static_cast<std::int64_t>(value.UInt));
      else if (IsStringBaseFieldType(t)) SetAsString(UIntToStr(value.UInt));
      else SetAsFloat(static_cast<double>(value.UInt));
      return;
    case varSingle: case varDouble: case varCurrency: SetAsFloat(value.Float); return;
    default: break;
  }
  if (value.VType >= varString && value.VType <= 287 && value.VType != varUString) {
    // Every byte of a binary value (one with a zero byte: no text has one) is kept or refused.
    if (TakesBytesAsTheyAre(t)) SetAsBytes(value.Ansi);
    else SetAsString(value.Ansi);
    return;
  }
  TNRDVariant src;
  src.SetAsVariant(value);  // raises for a kind of variant it does not know
  SetValue(src);
}

void TField::Assign(const TField& source) {
  if (source.IsNull()) {
    Clear();
    return;
  }
  if (source.IsBlob() || IsBlob()) {
    if (FDataType == ftWideMemo || source.FDataType == ftWideMemo) SetAsWideString(source.AsWideString());
    else SetAsBytes(source.AsBytes());
    return;
  }
  SetAsVariant(source.AsVariant());
}

}  // namespace nrd
