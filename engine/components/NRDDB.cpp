// The engine's data-set layer: components, values, definitions, parameters, fields, data sources
// and the data set's state machine.
#include "engine/components/NRDDB.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/NRDText.h"

namespace nrd {

// ----- errors -----------------------------------------------------------------------------------------------

void DatabaseError(std::string_view message, const TComponent* component) {
  // With a named component the message gets the name and ": " in front; both branches throw, so
  // callers never go on after a call.
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  throw EDatabaseError(std::string(message));
}

void DatabaseErrorFmt(std::string_view format, TVarRecs args, const TComponent* component) {
  DatabaseError(Format(format, args), component);
}

namespace {

// Counts TDataSet objects that have been constructed and not yet destroyed; atomic so data sets
// made and freed on different threads don't lose counts. LiveDataSetCount reads it.
std::atomic<std::int64_t> gLiveDataSets{0};

}  // namespace

// ----- components -------------------------------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
  // Children go into the owner's list in creation order, and the destructor deletes them from the
  // back.
  if (owner != nullptr) owner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  // Owned components go first, the last made first; each leaves our list as it goes.
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    for (TComponent* other : FComponents)
      if (other != c) other->Notification(c);
    // Without this the child's destructor would call RemoveComponent and erase from the list this
    // loop is still popping.
    c->FOwner = nullptr;
    FComponents.pop_back();
    delete c;
  }
  // This component leaves its own owner last, and that call tells the siblings it is gone.
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // SameText makes the search case-insensitive; unnamed components are skipped and the first match
  // in creation order is returned.
  for (TComponent* c : FComponents)
    if (!c->Name().empty() && SameText(c->Name(), name)) return c;
  return nullptr;
}

// The base class ignores the notice; a subclass that holds pointers to other components overrides
// it to forget one that is going away.
void TComponent::Notification(TComponent*) {}

void TComponent::RemoveComponent(TComponent* component) {
  // Erase-remove drops every occurrence, so a component listed twice leaves the list completely.
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), component), FComponents.end());
  for (TComponent* other : FComponents) other->Notification(component);
}

// ----- values -----------------------------------------------------------------------------------------------

TVariantValue NullValue() { return TVariantValue::Null(); }
// A boolean is kept in the integer slot of a varBoolean value as 1 or 0, and ValueToText reads it
// back from there.
TVariantValue BoolValue(bool v) { return TVariantValue::Of(varBoolean, v ? 1 : 0); }
TVariantValue IntValue(std::int64_t v) { return TVariantValue::Of(varInt64, v); }
TVariantValue FloatValue(double v) { return TVariantValue::OfFloat(varDouble, v); }
TVariantValue TextValue(std::string_view v) {
  TVariantValue r{varString};
  r.Ansi = std::string(v);
  return r;
}
TVariantValue WideValue(std::u16string_view v) {
  TVariantValue r{varUString};
  r.Wide = std::u16string(v);
  return r;
}
TVariantValue DateTimeValue(TDateTime v) { return TVariantValue::OfFloat(varDate, v); }

// std::to_chars without a precision gives the shortest text that reads back to the same double, so
// 0.1 gives "0.1" and 100.0 gives "100"; NaN and the infinities get fixed upper-case words
// instead.
std::string FloatToShortestText(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

namespace {

// Pads to two digits, so 7 gives "07" and 12 gives "12".
std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

std::string DateToISO(TDateTime v) {
  int y = 0, m = 0, d = 0;
  // When TryDecodeDate refuses the value, the number's own text comes back, so the result is not
  // always in date form.
  if (!TryDecodeDate(v, y, m, d)) return FloatToShortestText(v);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}

std::string TimeToISO(TDateTime v) {
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(v, h, n, s, ms);
  std::string r = Two(h) + ":" + Two(n) + ":" + Two(s);
  // Milliseconds show only when they are not zero: 250 ms gives "hh:mm:ss.250", and 0 ms gives
  // just "hh:mm:ss".
  if (ms != 0) {
    char b[8];
    std::snprintf(b, sizeof b, ".%03d", ms);
    r += b;
  }
  return r;
}

// The date, one space, then the time, as "YYYY-MM-DD hh:mm:ss"; ParseISODateTime reads this form
// back.
std::string DateTimeToISO(TDateTime v) { return DateToISO(v) + " " + TimeToISO(v); }

// Empty and null give empty text. Every integer kind is read from Int except varUInt64, which is
// read from UInt. Floats and currency go through the shortest float text, a varDate's number is
// written as an ISO date and time, and wide strings are converted to ANSI. Any other type returns
// the Ansi member as it is.
std::string ValueToText(const TVariantValue& v) {
  switch (v.VType) {
    case varEmpty:
    case varNull: return "";
    case varBoolean: return v.Int != 0 ? "True" : "False";
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: return IntToStr(v.Int);
    case varUInt64: return UIntToStr(v.UInt);
    case varSingle: case varDouble: case varCurrency: return FloatToShortestText(v.Float);
    case varDate: return DateTimeToISO(v.Float);
    case varOleStr: case varUString: return WideToAnsi(v.Wide);
    default: return v.Ansi;
  }
}

bool SameValue(const TVariantValue& a, const TVariantValue& b) {
  // Two nulls count as equal, and a null never equals a value.
  if (IsNullValue(a) || IsNullValue(b)) return IsNullValue(a) && IsNullValue(b);
  TNRDVariant x, y;
  x.SetAsVariant(a);
  y.SetAsVariant(b);
  // A pair that the comparison cannot handle counts as different, and its exception does not reach
  // the caller.
  try {
    return x.Compare(y, false, false, false) == cmprEqual;
  } catch (const Exception&) {
    return false;
  }
}

// ----- definitions ------------------------------------------------------------------------------------------

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType dataType, std::int32_t size, bool required) {
  // AddFieldDef has already given the definition its number; Add only fills in the rest.
  TFieldDef& d = AddFieldDef();
  d.Name = name;
  d.DataType = dataType;
  d.Size = size;
  d.Required = required;
  return d;
}

TFieldDef& TFieldDefs::AddFieldDef() {
  TFieldDef& d = FItems.AddNew();
  // FieldNo starts at 1: after the add Count() includes the new definition, so the first one gets
  // 1 and the third gets 3.
  d.FieldNo = Count();
  return d;
}

void TFieldDefs::Delete(std::int32_t i) {
  FItems.Delete(i);
  // All remaining definitions are numbered again, so FieldNo stays position plus one: deleting the
  // second of three leaves 1 and 2.
  for (std::int32_t k = 0; k < Count(); ++k) FItems.Item(k).FieldNo = k + 1;
}

TFieldDef& TFieldDefs::Find(std::string_view name) {
  TFieldDef* d = FItems.Find(name);
  // DatabaseErrorFmt always throws, so the null pointer is never dereferenced.
  if (d == nullptr) DatabaseErrorFmt("Field '%s' not found", {std::string(name)});
  return *d;
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  TIndexDef& d = AddIndexDef();
  d.Name = name;
  d.Fields = fields;
  d.Options = options;
  return d;
}

TIndexDef& TIndexDefs::Find(std::string_view name) {
  TIndexDef* d = FItems.Find(name);
  if (d == nullptr) DatabaseErrorFmt("Index '%s' not found", {std::string(name)});
  return *d;
}

// Both ';' and ',' end a name, names are trimmed, and empty names are dropped, so " a ;; b," gives
// {"a", "b"}.
std::vector<std::string> SplitFieldNames(std::string_view fields) {
  std::vector<std::string> names;
  std::string cur;
  auto flush = [&] {
    std::string t = Trim(cur);
    if (!t.empty()) names.push_back(t);
    cur.clear();
  };
  for (char c : fields) {
    if (c == ';' || c == ',') flush();
    else cur += c;
  }
  flush();
  return names;
}

namespace {

// Turns a list into upper-case names joined by ';', e.g. "id, Name" gives "ID;NAME"; the result
// splits the same way as the wanted list.
std::string UpperList(std::string_view fields) {
  std::string r;
  for (const std::string& n : SplitFieldNames(fields)) {
    if (!r.empty()) r += ';';
    r += AnsiUpperCase(n);
  }
  return r;
}

}  // namespace

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) {
  // The wanted names are upper-cased before splitting, and each index's list is normalised by
  // UpperList, so the two sides compare name by name without regard to case or separators.
  const std::vector<std::string> want = SplitFieldNames(AnsiUpperCase(fields));
  if (want.empty()) return nullptr;
  // The first pass takes an index over exactly these fields in this order.
  for (auto& d : FItems)
    if (SplitFieldNames(UpperList(d->Fields)) == want) return d.get();
  // The second pass takes the first index whose leading fields are the wanted ones: wanting "A"
  // matches an index on "A;B", but wanting "B" does not.
  for (auto& d : FItems) {
    const std::vector<std::string> have = SplitFieldNames(UpperList(d->Fields));
    if (have.size() >= want.size() && std::equal(want.begin(), want.end(), have.begin())) return d.get();
  }
  return nullptr;
}

TIndexDef& TIndexDefs::GetIndexForFields(std::string_view fields) {
  TIndexDef* d = FindIndexForFields(fields);
  if (d == nullptr) DatabaseErrorFmt("Index for fields '%s' not found", {std::string(fields)});
  return *d;
}

// ----- parameters -------------------------------------------------------------------------------------------

TParam& TParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType) {
  // Names are not checked for duplicates, so ParseSQL makes one parameter for each occurrence of a
  // name.
  TParam& p = FItems.AddNew();
  p.Name = name;
  p.DataType = dataType;
  p.ParamType = paramType;
  return p;
}

TParam& TParams::ParamByName(std::string_view name) {
  TParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt("Parameter '%s' not found", {std::string(name)});
  return *p;
}

// Each parameter takes its value from the first source parameter with the same name, compared
// without regard to case. The data type is copied only when the source's type is known. A
// parameter with no match keeps its value, and source parameters with no match are ignored. The
// cost is one scan of the source per parameter.
void TParams::AssignValues(const TParams& source) {
  for (auto& p : FItems)
    for (const auto& s : source.FItems)
      if (SameText(p->Name, s->Name)) {
        p->Value = s->Value;
        if (s->DataType != ftUnknown) p->DataType = s->DataType;
        break;
      }
}

// Each :name becomes '?' and, with doCreate, one input parameter of unknown type is added per
// occurrence. For example "a = :A and b = ':x'" gives "a = ? and b = ':x'" with the single
// parameter A, because the quoted colon is copied as it stands.
std::string TParams::ParseSQL(std::string_view sql, bool doCreate) {
  std::string out;
  out.reserve(sql.size());
  // Letters, digits, '_', '$' and every byte from 0x80 up count as name characters, so the bytes
  // of a multibyte UTF-8 name stay together.
  auto isNameChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    // Text in ', " or ` quotes is copied unchanged, so a colon inside it never starts a parameter;
    // with no closing quote, everything to the end is copied.
    if (c == '\'' || c == '"' || c == '`') {
      // A quoted text up to its closing quote (a doubled quote stays inside).
      const std::size_t start = i++;
      while (i < sql.size()) {
        if (sql[i] == c) {
          if (i + 1 < sql.size() && sql[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out.append(sql.substr(start, i - start));
      continue;
    }
    if (c == ':') {
      // A doubled colon comes out as one: "x::int" gives "x:int" and creates no parameter.
      if (i + 1 < sql.size() && sql[i + 1] == ':') {
        out += ':';
        i += 2;
        continue;
      }
      std::string name;
      std::size_t j = i + 1;
      // A quoted name such as :"my name" may hold any character except '"'. Without a closing
      // quote the name stays empty, the colon is copied, and the next step treats the '"' as the
      // start of quoted text.
      if (j < sql.size() && sql[j] == '"') {
        const std::size_t close = sql.find('"', j + 1);
        if (close != std::string_view::npos) {
          name = std::string(sql.substr(j + 1, close - j - 1));
          j = close + 1;
        }
      } else {
        while (j < sql.size() && isNameChar(sql[j])) name += sql[j++];
      }
      // A colon with no name after it, such as ": " or a colon at the end, is copied as a plain
      // character.
      if (name.empty()) {
        out += c;
        ++i;
        continue;
      }
      if (doCreate) CreateParam(ftUnknown, name, ptInput);
      out += '?';
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// ----- fields -----------------------------------------------------------------------------------------------

TNRDBaseFieldType FieldTypeToBaseType(TFieldType t) {
  // Several field types share one base type, e.g. ftGuid is stored as varchar and ftAutoInc as a
  // signed 32-bit integer; a type not listed gives bftUnknown.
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

// These types count as BLOBs for AsString's choice of buffer and for Assign's choice between byte
// and text copying.
bool IsBlobFieldType(TFieldType t) {
  return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo || t == ftTypedBinary || t == ftWideMemo ||
         t == ftOraBlob || t == ftOraClob;
}

TField::TField(TComponent* owner) : TComponent(owner) {}

// A destroyed field leaves its data set's list, so the data set never holds a pointer to it.
TField::~TField() {
  if (FDataSet != nullptr) {
    auto& list = FDataSet->FFields;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

// The new data set and the old one must both be closed; CheckInactive throws before anything is
// changed.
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
    // The name is checked against the fields already in the new data set, without regard to case.
    if (value->FindField(FFieldName) != nullptr) DatabaseErrorFmt("Duplicate field name '%s'", {FFieldName}, value);
    value->FFields.push_back(this);
  }
}

bool TField::IsBlob() const { return IsBlobFieldType(FDataType); }

// Reads go through the data set, which picks the buffer for its current state; a field that has no
// data set throws.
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

// A null of the field's base type is written through SetValue, so the same state and read-only
// checks apply as for any other write.
void TField::Clear() {
  TNRDVariant v(FieldTypeToBaseType(FDataType));
  SetValue(v);
}

namespace {

// Always throws; [[noreturn]] lets callers go on without a return after it.
[[noreturn]] void BadValue(const TField& f, std::string_view text, const char* kind) {
  DatabaseErrorFmt("'%s' is not a valid %s value for field '%s'", {std::string(text), std::string(kind), f.FieldName()});
}

// Only exactly "YYYY-MM-DD" is accepted: each part must be read by from_chars to its last digit,
// and TryEncodeDate then refuses impossible dates such as month 13.
bool ParseISODate(std::string_view s, TDateTime& out) {
  int y = 0, m = 0, d = 0;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  auto num = [&](std::size_t p, std::size_t n, int& v) {
    return std::from_chars(s.data() + p, s.data() + p + n, v).ptr == s.data() + p + n;
  };
  return num(0, 4, y) && num(5, 2, m) && num(8, 2, d) && TryEncodeDate(y, m, d, out);
}

// Accepts "hh:mm", optionally ":ss", then optionally '.' and one to three digits of fraction;
// anything else after a part fails.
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
      // The fraction is scaled up to milliseconds: ".5" gives 500, ".25" gives 250, ".123" stays
      // 123.
      for (std::size_t k = len; k < 3; ++k) ms *= 10;
    }
  }
  return TryEncodeTime(h, n, sec, ms, out);
}

bool ParseISODateTime(std::string_view s, TDateTime& out) {
  // Ten characters or fewer are read as a date alone. Longer text needs ' ' or 'T' at position 10
  // and a time after it, so "YYYY-MM-DDThh:mm" is accepted.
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
  // BLOB content is read into a local variant that goes away with the call; every other type
  // reuses the field's FReadScratch.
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
      // Binary and CLOB content comes back byte for byte, with no conversion.
      return std::string(static_cast<const char*>(v.pData()), static_cast<std::size_t>(v.DataSize()));
    case bftWideClob: {
      // Wide CLOB data are UTF-16 units of 2 bytes each; integer division drops an odd last byte.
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
  // Empty text for a text or BLOB field falls through to the switch and is stored as an empty
  // value.
  if (s.empty() && !IsStringBaseFieldType(t)) {
    SetValue(v);  // an empty text clears a non-text field
    return;
  }
  switch (t) {
    case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64: case bftUnsignedInt8:
    case bftUnsignedInt16: case bftUnsignedInt32: {
      std::int64_t i = 0;
      // The text is trimmed before parsing, so " 12 " is accepted.
      if (!TryStrToInt64(Trim(s), i)) BadValue(*this, s, "integer");
      SetAsLargeInt(i);  // refused when the field's type cannot hold it
      return;
    }
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency: {
      const std::string text = Trim(s);
      double d = 0;
      auto res = std::from_chars(text.data(), text.data() + text.size(), d);
      // from_chars must use up the whole trimmed text, so "1.5x" and "abc" are both refused.
      if (res.ec != std::errc() || res.ptr != text.data() + text.size()) BadValue(*this, s, "floating point");
      v.SetAsDouble(d);
      break;
    }
    case bftLogical: {
      const std::string u = AnsiUpperCase(Trim(s));
      // Only "TRUE", "1", "FALSE" and "0" are accepted, without regard to case or surrounding
      // blanks.
      if (u == "TRUE" || u == "1") v.SetAsBoolean(true);
      else if (u == "FALSE" || u == "0") v.SetAsBoolean(false);
      else BadValue(*this, s, "boolean");
      break;
    }
    case bftDate: case bftTime: case bftDateTime: {
      TDateTime d = 0;
      const std::string text = Trim(s);
      // A time field parses a time only; date and date-time fields accept a date alone or a date
      // with a time.
      const bool ok = t == bftTime ? ParseISOTime(text, d) : ParseISODateTime(text, d);
      if (!ok) BadValue(*this, s, "date and time");
      v.SetAsTDateTime(d);
      break;
    }
    case bftBlob: case bftBytes: case bftVarBytes: case bftClob:
      // Empty content leaves the variant null, so the field becomes null.
      if (!s.empty()) v.SetData(s.data(), static_cast<std::int32_t>(s.size()), t, true);
      break;
    case bftWideClob: {
      const std::u16string w = AnsiToWide(s);
      // The text is converted to UTF-16 and stored as raw bytes, two per unit.
      if (!w.empty()) v.SetData(w.data(), static_cast<std::int32_t>(w.size() * 2), t, true);
      break;
    }
    default: v.SetAsAnsiString(s); break;
  }
  SetValue(v);
}

// Text types return their wide form directly, a wide CLOB returns its units, and every other type
// goes through AsString and AnsiToWide.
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
  // A field that is neither text nor wide CLOB goes through SetAsString, so the same parsing
  // applies: u"12" stores 12 in an integer field.
  if (t == bftWideClob) {
    if (!s.empty()) v.SetData(s.data(), static_cast<std::int32_t>(s.size() * 2), t, true);
  } else if (IsStringBaseFieldType(t)) {
    v.SetAsWideString(s);
  } else {
    SetAsString(WideToAnsi(s));
    return;
  }
  SetValue(v);
}

std::int32_t TField::AsInteger() const {
  const std::int64_t v = AsLargeInt();
  // A value outside the 32-bit range throws, so 3000000000 fails here even though AsLargeInt reads
  // it.
  if (v < INT32_MIN || v > INT32_MAX) DatabaseErrorFmt("Value of field '%s' is out of range", {FFieldName}, this);
  return static_cast<std::int32_t>(v);
}

// Widened to 64 bits, so an integer goes through the same range check in the store as
// SetAsLargeInt.
void TField::SetAsInteger(std::int32_t v) { SetAsLargeInt(v); }

std::int64_t TField::AsLargeInt() const {
  TNRDVariant v;
  GetValue(v);
  // A null reads as 0 with no error, and so cannot be told apart from a stored 0.
  if (v.IsNull()) return 0;
  if (v.IsStringDataType()) {
    std::int64_t i = 0;
    // Text content is trimmed and parsed; text that is not a whole integer throws.
    if (!TryStrToInt64(Trim(v.AsAnsiString()), i)) BadValue(*this, v.AsAnsiString(), "integer");
    return i;
  }
  return v.AsInt64();
}

void TField::SetAsLargeInt(std::int64_t i) {
  // The field's base type decides the variant type, so text fields get decimal text and other
  // non-integer fields take the number as a 64-bit integer.
  const TNRDBaseFieldType t = FieldTypeToBaseType(FDataType);
  // An integer field gets the value as it is: the store refuses what its type cannot hold, where a
  // value of the field's own type would already be cut to its width.
  TNRDVariant v(IsIntegerBaseFieldType(t) ? bftSignedInt64 : t);
  // A text field gets the decimal form, so 42 becomes "42".
  if (v.IsStringDataType()) v.SetAsAnsiString(IntToStr(i));
  else v.SetAsInt64(i);
  SetValue(v);
}

// A null reads as 0; text is parsed like SetAsString's floats; date and time values come back as
// their TDateTime number.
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
  // A text field gets the shortest float text, and a date or time field takes the number as a
  // TDateTime.
  if (v.IsStringDataType()) v.SetAsAnsiString(FloatToShortestText(d));
  else if (v.IsDateTimeDataType()) v.SetAsTDateTime(d);
  else v.SetAsDouble(d);
  SetValue(v);
}

bool TField::AsBoolean() const {
  TNRDVariant v;
  GetValue(v);
  // A null reads as false; text accepts the same four words as SetAsString.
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
  TNRDVariant v(FieldTypeToBaseType(FDataType));
  // A text field gets "True" or "False", the same words AsBoolean reads back.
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
    // A text field of type ftDate gets only the date part; every other text field gets the date
    // and the time.
    v.SetAsAnsiString(FDataType == ftDate ? DateToISO(d) : DateTimeToISO(d));
  } else {
    v.SetAsTDateTime(d);
  }
  SetValue(v);
}

std::string TField::AsBytes() const {
  TNRDVariant v;
  GetValue(v);
  // A null gives empty bytes, text comes back as it is stored, and other types give the raw bytes
  // of their data.
  if (v.IsNull()) return "";
  if (v.IsStringDataType()) return v.AsAnsiString();
  return std::string(static_cast<const char*>(v.pData()), static_cast<std::size_t>(v.DataSize()));
}

void TField::SetAsBytes(std::string_view s) {
  const TNRDBaseFieldType t = FieldTypeToBaseType(FDataType);
  TNRDVariant v(t);
  // Text fields take the bytes as ANSI text; other fields take them raw, and an empty input leaves
  // the field null.
  if (IsStringBaseFieldType(t)) v.SetAsAnsiString(s);
  else if (!s.empty()) v.SetData(s.data(), static_cast<std::int32_t>(s.size()), t, true);
  SetValue(v);
}

TVariantValue TField::AsVariant() const {
  TNRDVariant v;
  GetValue(v);
  if (v.IsNull()) return NullValue();
  // Wide CLOBs become wide strings, other binary and CLOB types become ANSI strings of their raw
  // bytes, and date and time types become varDate; the rest convert through the variant.
  switch (v.DataType()) {
    case bftWideClob: return WideValue(AsWideString());
    case bftClob: case bftBytes: case bftVarBytes: case bftBlob: return TextValue(AsBytes());
    case bftDate: case bftTime: case bftDateTime: return DateTimeValue(v.AsTDateTime());
    default: return v.AsVariant();
  }
}

void TField::SetAsVariant(const TVariantValue& value) {
  // Null and empty values clear the field rather than being converted.
  if (IsNullValue(value)) {
    Clear();
    return;
  }
  const TNRDBaseFieldType t = FieldTypeToBaseType(FDataType);
  switch (value.VType) {
    case varString:
      // An ANSI string goes into binary and CLOB fields as raw bytes and is parsed as text for
      // every other field type.
      if (t == bftBlob || t == bftBytes || t == bftVarBytes || t == bftClob) SetAsBytes(value.Ansi);
      else SetAsString(value.Ansi);
      return;
    case varOleStr: case varUString: SetAsWideString(value.Wide); return;
    case varDate:
      // A varDate stored in a text or date-time field is formatted or kept as a date; any other
      // field, an integer field for example, takes its number through SetAsFloat.
      if (IsStringBaseFieldType(t) || IsDateTimeBaseFieldType(t)) SetAsDateTime(value.Float);
      else SetAsFloat(value.Float);
      return;
    default: break;
  }
  TNRDVariant v(t);
  TNRDVariant src;
  src.SetAsVariant(value);
  if (IsIntegerBaseFieldType(t)) {
    // The number as it is: the store converts it into the stored type (an autoincrement field's
    // may be wider than its field type says) and refuses it when that cannot hold it.
    SetValue(src);
    return;
  }
  if (IsStringBaseFieldType(t)) {
    // Numbers and booleans take their text form.
    TVariantValue tv = value;
    v.SetAsAnsiString(ValueToText(tv));
  } else {
    // Any other type is assigned as it is and then cast to the field's base type.
    v.Assign(src, true);
    v.Cast(t);
  }
  SetValue(v);
}

// A null source clears this field. When either side is a BLOB, the content is copied as wide text
// if either side is a wide memo and as raw bytes otherwise; all other pairs go through AsVariant.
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

// ----- data sources and links -------------------------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Links stay alive but lose their source, so their destructors do not touch this source's list.
  for (TDataLink* l : FDataLinks) l->FDataSource = nullptr;
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* value) {
  // Setting the same data set does nothing. The check below walks from the new data set through
  // each MasterSource's data set, and meeting the data set that owns one of this source's links
  // throws before anything changes: with a detail D linked here, D or any set whose master chain
  // reaches D is refused.
  if (value == FDataSet) return;
  // A detail data set must not become its own master through this source.
  if (value != nullptr)
    for (TDataLink* l : FDataLinks)
      if (TDataSet* owner = l->LinkOwner())
        for (TDataSet* ds = value; ds != nullptr;
             ds = ds->MasterSource() != nullptr ? ds->MasterSource()->DataSet() : nullptr)
          if (ds == owner) DatabaseError("Circular datalinks are not allowed", owner);
  if (FDataSet != nullptr) {
    auto& list = FDataSet->FDataSources;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FDataSet = value;
  if (value != nullptr) value->FDataSources.push_back(this);
  // Every link hears of the change, also when the source is detached to null.
  for (TDataLink* l : FDataLinks) l->DataEvent(deUpdateState, nullptr);
}

void TDataSource::SetEnabled(bool value) {
  // There is no check for an unchanged value, so the links are notified on every call.
  FEnabled = value;
  for (TDataLink* l : FDataLinks) l->DataEvent(deUpdateState, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, TField* field) {
  // A disabled source passes nothing on, neither to its links nor to its own handlers.
  if (!FEnabled) return;
  // A copy: a link may leave the source while it handles the event.
  const std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* l : links) l->DataEvent(event, field);
  if (event == deUpdateState && OnStateChange) OnStateChange(*this);
  if ((event == deFieldChange || event == deRecordChange || event == deDataSetChange || event == deDataSetScroll) &&
      OnDataChange)
    OnDataChange(*this, event == deFieldChange ? field : nullptr);
}

// The link removes itself from its source's list, so the source never calls a destroyed link.
TDataLink::~TDataLink() {
  if (FDataSource != nullptr) {
    auto& list = FDataSource->FDataLinks;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TDataLink::SetDataSource(TDataSource* value) {
  if (value == FDataSource) return;
  // The same cycle check from the link's side: starting at the source's data set and following the
  // master chain, meeting this link's owner throws before anything changes.
  if (TDataSet* owner = LinkOwner(); owner != nullptr && value != nullptr)
    for (TDataSet* ds = value->DataSet(); ds != nullptr;
         ds = ds->MasterSource() != nullptr ? ds->MasterSource()->DataSet() : nullptr)
      if (ds == owner) DatabaseError("Circular datalinks are not allowed", owner);
  if (FDataSource != nullptr) {
    auto& list = FDataSource->FDataLinks;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FDataSource = value;
  if (value != nullptr) value->FDataLinks.push_back(this);
  // ActiveChanged runs after every attach or detach, also when the new source is null.
  ActiveChanged();
}

TDataSet* TDataLink::DataSet() const { return FDataSource != nullptr ? FDataSource->DataSet() : nullptr; }

bool TDataLink::Active() const {
  // A link is active only when it has a source, the source is enabled, and the source has a data
  // set that is open.
  return FDataSource != nullptr && FDataSource->Enabled() && DataSet() != nullptr && DataSet()->Active();
}

// deFieldChange and deRecordChange both reach RecordChanged; deUpdateState calls ActiveChanged and
// then EditingChanged; other events are ignored.
void TDataLink::DataEvent(TDataEvent event, TField* field) {
  switch (event) {
    case deFieldChange:
    case deRecordChange: RecordChanged(field); break;
    case deDataSetChange:
    case deLayoutChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(); break;
    case deUpdateState:
      ActiveChanged();
      EditingChanged();
      break;
    default: break;
  }
}

std::vector<TField*> TMasterDataLink::Fields() const {
  std::vector<TField*> r;
  TDataSet* ds = DataSet();
  if (ds == nullptr) return r;
  // Names are resolved with FieldByName, so an unknown master field name throws; a link without a
  // data set gives an empty list.
  for (const std::string& n : SplitFieldNames(FFieldNames)) r.push_back(&ds->FieldByName(n));
  return r;
}

void TMasterDataLink::ActiveChanged() {
  // A closed detail is never refetched; it picks up the master when it opens.
  if (FDetail->Active()) FDetail->MasterChanged();
}
void TMasterDataLink::RecordChanged(TField* field) {
  // Only a change of a master key field (or of the whole record) moves the detail.
  if (field == nullptr) {
    if (FDetail->Active()) FDetail->MasterChanged();
    return;
  }
  // Names are matched without regard to case; a change to any other master field leaves the detail
  // where it is.
  for (const std::string& n : SplitFieldNames(FFieldNames))
    if (SameText(n, field->FieldName())) {
      if (FDetail->Active()) FDetail->MasterChanged();
      return;
    }
}
void TMasterDataLink::DataSetChanged() {
  if (FDetail->Active()) FDetail->MasterChanged();
}
void TMasterDataLink::DataSetScrolled() {
  // Moving to another master record refetches the detail as well.
  if (FDetail->Active()) FDetail->MasterChanged();
}

// ----- the data set -----------------------------------------------------------------------------------------

std::int64_t LiveDataSetCount() { return gLiveDataSets.load(); }

// Each construction counts one live data set; the destructor takes it off again.
TDataSet::TDataSet(TComponent* owner) : TComponent(owner) { ++gLiveDataSets; }

TDataSet::~TDataSet() {
  // A subclass closes itself in its own destructor (its hooks are gone here); this only drops
  // what the layer holds.
  for (TDataSource* s : FDataSources) s->FDataSet = nullptr;
  // Detaching the master link removes it from the master source's link list, so that source never
  // calls into a destroyed data set.
  FMasterLink.SetDataSource(nullptr);
  // Fields that the data set does not own live on, detached; owned fields are destroyed when
  // FOwnedFields is cleared.
  for (TField* f : FFields) f->FDataSet = nullptr;
  FFields.clear();
  FOwnedFields.clear();
  --gLiveDataSets;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
}

void TDataSet::SetState(TDataSetState value) {
  // Notification happens only on a real change.
  if (FState == value) return;
  FState = value;
  DataEvent(deUpdateState, nullptr);
}

// A closed data set counts as empty; a record being inserted counts as content even though no
// stored record is present yet.
bool TDataSet::IsEmpty() const { return !Active() || (!FRecordPresent && FState != dsInsert); }

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    if (BeforeOpen) BeforeOpen(*this);
    // During OpenCursor the state is dsOpening. On failure the state goes back to inactive and
    // CloseCursor tidies up what was built; its own errors are swallowed, so the caller sees the
    // first exception.
    FState = dsOpening;
    try {
      OpenCursor();
    } catch (...) {
      FState = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    // Resetting the state directly to dsInactive makes SetState(dsBrowse) see a change and send
    // deUpdateState.
    FState = dsInactive;
    SetState(dsBrowse);
    // Filters are turned on when filtering is on, a filter handler is set or there is a master
    // source, so a detail shows only matching records from the first read.
    if (FFiltered || HasFilterHandler() || MasterSource() != nullptr) ActivateFilters();
    InternalFirst();
    // The first record is read straight into the active buffer; an empty result leaves
    // FRecordPresent false and FEof true.
    TGetResult r = GetRecord(FActiveBuffer, gmNext);
    FRecordPresent = r == grOK;
    FBof = true;
    FEof = !FRecordPresent;
    CalculateFields(FActiveBuffer);
    DataEvent(deDataSetChange, nullptr);
    if (AfterOpen) AfterOpen(*this);
    DoAfterScroll();
  } else {
    // Closing while editing discards the changes rather than posting them.
    if (FState == dsEdit || FState == dsInsert) Cancel();
    if (BeforeClose) BeforeClose(*this);
    CloseCursor();
    SetState(dsInactive);
    DataEvent(deDataSetChange, nullptr);
    if (AfterClose) AfterClose(*this);
  }
}

void TDataSet::OpenCursor() {
  // Fields are made after the engine is open because CreateFields needs the definitions it
  // supplies; the two record buffers come last.
  InternalOpen();
  CreateFields();
  FActiveBuffer = AllocRecordBuffer();
  FTempBuffer = AllocRecordBuffer();
}

void TDataSet::CloseCursor() {
  // Each buffer is freed only if it was allocated, so this also works after an open that failed
  // halfway.
  if (FOldBuffer != nullptr) FreeRecordBuffer(FOldBuffer);
  if (FActiveBuffer != nullptr) FreeRecordBuffer(FActiveBuffer);
  if (FTempBuffer != nullptr) FreeRecordBuffer(FTempBuffer);
  FRecordPresent = false;
  FBof = FEof = true;
  FStateBuffer = nullptr;
  InternalClose();
  DestroyFields();
}

void TDataSet::CreateFields() {
  // For each definition a field with the same name is reused, and a data field takes the
  // definition's type and size; otherwise an owned field is created and attached directly.
  InternalInitFieldDefs();
  for (std::int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& d = FFieldDefs[i];
    TField* f = FindField(d.Name);
    if (f == nullptr) {
      auto owned = std::make_unique<TField>(nullptr);
      owned->FFieldName = d.Name;
      owned->FDataType = d.DataType;
      owned->FSize = d.Size;
      owned->FRequired = d.Required;
      owned->FDataSet = this;
      f = owned.get();
      FFields.push_back(f);
      FOwnedFields.push_back(std::move(owned));
    } else if (f->FieldKind() == fkData) {
      f->FDataType = d.DataType;
      f->FSize = d.Size;
    }
    // Only data fields take the definition's number; calculated and lookup fields keep theirs.
    if (f->FieldKind() == fkData) f->FFieldNo = d.FieldNo;
  }
  // A data field with no definition makes the open fail, e.g. a data field "Total" on a table that
  // has no such column.
  for (TField* f : FFields)
    if (f->FieldKind() == fkData && FFieldDefs.IndexOf(f->FieldName()) < 0)
      DatabaseErrorFmt("Field '%s' not found", {f->FieldName()}, this);
  OnFieldsCreated();
}

void TDataSet::DestroyFields() {
  // Owned fields leave the list and are destroyed; fields owned elsewhere stay, with FieldNo 0 and
  // their calculated value cleared.
  for (auto& owned : FOwnedFields) {
    FFields.erase(std::remove(FFields.begin(), FFields.end(), owned.get()), FFields.end());
    owned->FDataSet = nullptr;
  }
  FOwnedFields.clear();
  for (TField* f : FFields) {
    f->FFieldNo = 0;
    f->FCalcValue.Clear(bftUnknown);
  }
}

TField* TDataSet::FindField(std::string_view name) const {
  // Case-insensitive, first match in list order.
  for (TField* f : FFields)
    if (SameText(f->FieldName(), name)) return f;
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt("Field '%s' not found", {std::string(name)}, this);
  return *f;
}

std::vector<TVariantValue> TDataSet::FieldValues(std::string_view fieldNames) const {
  std::vector<TVariantValue> r;
  // One value for each name, in the order given; an unknown name throws.
  for (const std::string& n : SplitFieldNames(fieldNames)) r.push_back(FieldByName(n).AsVariant());
  return r;
}

void* TDataSet::ActiveRecordBuffer() const {
  // The state decides which buffer fields read. Browsing with no record gives null, so reads
  // return nulls. Calculation and filter states read the buffer set by SetStateTemp. Old-value
  // reads use the copy made by Edit, or the active record when there is none.
  switch (FState) {
    case dsBrowse: return FRecordPresent ? FActiveBuffer : nullptr;
    case dsEdit:
    case dsInsert: return FActiveBuffer;
    case dsCalcFields:
    case dsFilter:
    case dsInternalCalc: return FStateBuffer;
    case dsOldValue: return FOldBuffer != nullptr ? FOldBuffer : (FRecordPresent ? FActiveBuffer : nullptr);
    default: return nullptr;
  }
}

void TDataSet::GetFieldValue(const TField& field, TNRDVariant& value) const {
  // A calculated field returns its stored value whatever the state.
  if (field.Calculated()) {
    value.Assign(field.FCalcValue, true);
    return;
  }
  const void* buffer = ActiveRecordBuffer();
  // With no buffer the field reads as a null of its type rather than throwing.
  if (buffer == nullptr) {
    value.Clear(FieldTypeToBaseType(field.DataType()));
    return;
  }
  ReadFieldValue(field, buffer, value);
}

bool TDataSet::FieldIsNull(const TField& field) const {
  TNRDVariant v;
  GetFieldValue(field, v);
  return v.IsNull();
}

void TDataSet::SetFieldValue(TField& field, TNRDVariant& value) {
  // A calculated field can be written only while fields are being calculated; a data field only in
  // edit, insert, set-key or new-value state, and never when read-only.
  if (field.Calculated()) {
    if (FState != dsCalcFields && FState != dsInternalCalc)
      DatabaseErrorFmt("Field '%s' cannot be modified", {field.FieldName()}, this);
    field.FCalcValue.Assign(value, true);
    return;
  }
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey && FState != dsNewValue)
    DatabaseError("Dataset not in edit or insert mode", this);
  if (field.ReadOnly()) DatabaseErrorFmt("Field '%s' cannot be modified", {field.FieldName()}, this);
  // Writes always go to FActiveBuffer, which SetWriteTarget can point at another buffer.
  WriteFieldValue(field, value, FActiveBuffer);
  FModified = true;
  // A plain write target skips the field-change notice and the recalculation.
  if (FPlainWriteTarget) return;
  DataEvent(deFieldChange, &field);
  // Calculated fields show the record as it is being edited, not as it was read.
  if (FState == dsEdit || FState == dsInsert) CalculateFields(FActiveBuffer);
}

void TDataSet::SetStateTemp(TDataSetState state, void* buffer, TDataSetState& old, void*& oldBuffer) {
  // The old state and buffer go back through the out-parameters; every caller restores them with
  // RestoreState on both the normal and the exception path.
  old = FState;
  oldBuffer = FStateBuffer;
  FState = state;
  FStateBuffer = buffer;
}

void TDataSet::RestoreState(TDataSetState old, void* oldBuffer) {
  FState = old;
  FStateBuffer = oldBuffer;
}

void TDataSet::CalculateFields(void* buffer) {
  // Every calculated field is cleared first, even when nothing is computed afterwards.
  bool any = false;
  for (TField* f : FFields)
    if (f->Calculated()) {
      any = true;
      f->FCalcValue.Clear(FieldTypeToBaseType(f->DataType()));
    }
  // Nothing is computed without calculated fields, without a buffer, or when browsing an empty
  // active record.
  if (!any || buffer == nullptr || (!FRecordPresent && buffer == FActiveBuffer && FState == dsBrowse)) return;
  TDataSetState old;
  void* oldBuffer;
  SetStateTemp(dsCalcFields, buffer, old, oldBuffer);
  try {
    for (TField* f : FFields) {
      // A lookup field looks up this record's key values in its lookup data set; a null result
      // leaves the cleared value.
      if (f->FieldKind() != fkLookup || f->FLookupDataSet == nullptr) continue;
      std::vector<TVariantValue> keys;
      // FKeyFields are resolved on this data set, so an unknown name throws and the state is
      // restored by the catch.
      for (const std::string& n : SplitFieldNames(f->FKeyFields)) keys.push_back(FieldByName(n).AsVariant());
      const TVariantValue r = f->FLookupDataSet->Lookup(f->FLookupKeyFields, keys, f->FLookupResultField);
      if (!IsNullValue(r)) f->SetAsVariant(r);
    }
    if (OnCalcFields) OnCalcFields(*this);
  } catch (...) {
    RestoreState(old, oldBuffer);
    throw;
  }
  RestoreState(old, oldBuffer);
}

void TDataSet::ClearActive() {
  FRecordPresent = false;
  FBof = FEof = true;
}

bool TDataSet::ReadCurrent() {
  // The record is read into the temp buffer and swapped in only on success, so a failure leaves
  // the active record as it was.
  if (GetRecord(FTempBuffer, gmCurrent) != grOK) return false;
  std::swap(FTempBuffer, FActiveBuffer);
  FRecordPresent = true;
  return true;
}

void TDataSet::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(*this);
}

void TDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(*this);
}

void TDataSet::DataEvent(TDataEvent event, TField* field) {
  // While controls are disabled, events other than deUpdateState are held back and remembered.
  // Field changes still go through; in browse state they are also remembered.
  if (FDisableCount > 0 && event != deUpdateState) {
    if (event != deFieldChange || FState == dsBrowse) FPendingChange = true;
    if (event != deFieldChange) return;
  }
  // A copy, because a source may leave the list while it handles the event.
  const std::vector<TDataSource*> sources = FDataSources;
  for (TDataSource* s : sources) s->DataEvent(event, field);
}

void TDataSet::DisableControls() { ++FDisableCount; }

void TDataSet::EnableControls() {
  // Extra calls at zero are ignored; the last one sends a single deDataSetChange if anything was
  // held back.
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0 && FPendingChange) {
    FPendingChange = false;
    DataEvent(deDataSetChange, nullptr);
  }
}

// ----- navigation -----

void TDataSet::First() { MoveToEnd(false); }

void TDataSet::Last() { MoveToEnd(true); }

void TDataSet::MoveToEnd(bool last) {
  // Pending edits are posted or cancelled before the move.
  CheckBrowseMode();
  DoBeforeScroll();
  if (last)
    InternalLast();
  else
    InternalFirst();
  // After InternalFirst the first record is read with gmNext, after InternalLast the last one with
  // gmPrior; an empty view clears the active record.
  if (GetRecord(FTempBuffer, last ? gmPrior : gmNext) == grOK) {
    std::swap(FTempBuffer, FActiveBuffer);
    FRecordPresent = true;
    FBof = !last;
    FEof = last;
  } else {
    ClearActive();
  }
  CalculateFields(FActiveBuffer);
  DataEvent(deDataSetChange, nullptr);
  DoAfterScroll();
}

// Returns the signed number of records actually moved: MoveBy(5) with two records after the
// current one moves 2, sets FEof and returns 2; MoveBy(-3) that moves all three returns -3.
std::int32_t TDataSet::MoveBy(std::int32_t distance) {
  CheckBrowseMode();
  std::int32_t moved = 0;
  // A zero distance or an empty view returns 0 without any scroll events.
  if (distance == 0 || !FRecordPresent) return 0;
  const bool forward = distance > 0;
  // Already at the end in that direction, the call returns 0 without events.
  if ((forward && FEof) || (!forward && FBof)) return 0;
  DoBeforeScroll();
  FBof = FEof = false;
  std::int32_t left = forward ? distance : -distance;
  while (left > 0) {
    // The cursor is put back on the active record before each read, because other reads may have
    // moved it.
    InternalSetToRecord(FActiveBuffer);
    if (GetRecord(FTempBuffer, forward ? gmNext : gmPrior) != grOK) {
      if (forward) FEof = true;
      else FBof = true;
      // After a failed read the cursor goes back to the record still in the active buffer.
      InternalSetToRecord(FActiveBuffer);
      break;
    }
    std::swap(FTempBuffer, FActiveBuffer);
    ++moved;
    --left;
  }
  if (moved != 0) CalculateFields(FActiveBuffer);
  // The scroll events come even when the first step failed and nothing moved.
  DataEvent(deDataSetScroll, nullptr);
  DoAfterScroll();
  return forward ? moved : -moved;
}

void TDataSet::Next() {
  // At the end only pending edits are settled, and no move is tried.
  if (!FEof) MoveBy(1);
  else CheckBrowseMode();
}

void TDataSet::Prior() {
  if (!FBof) MoveBy(-1);
  else CheckBrowseMode();
}

// The base class knows no count or position: RecordCount gives 0, RecNo gives -1 and SetRecNo does
// nothing.
std::int64_t TDataSet::RecordCount() { return 0; }
std::int64_t TDataSet::RecNo() { return -1; }
void TDataSet::SetRecNo(std::int64_t) {}

void TDataSet::Resync() {
  // The current record is read again; when it has left the view the next record is taken, then the
  // prior one, then the first.
  bool found = false;
  if (FRecordPresent) {
    InternalSetToRecord(FActiveBuffer);
    found = ReadCurrent();
    if (!found) {
      // The record left the view: the next one, else the prior one.
      InternalSetToRecord(FActiveBuffer);
      if (GetRecord(FTempBuffer, gmNext) == grOK) found = true;
      else {
        InternalSetToRecord(FActiveBuffer);
        found = GetRecord(FTempBuffer, gmPrior) == grOK;
      }
      if (found) std::swap(FTempBuffer, FActiveBuffer);
    }
  }
  if (!found) {
    InternalFirst();
    found = GetRecord(FTempBuffer, gmNext) == grOK;
    if (found) std::swap(FTempBuffer, FActiveBuffer);
  }
  if (found) {
    FRecordPresent = true;
    // FBof and FEof are both cleared even when the record found is at an end.
    FBof = FEof = false;
  } else {
    ClearActive();
  }
  CalculateFields(FActiveBuffer);
  DataEvent(deDataSetChange, nullptr);
}

void TDataSet::Refresh() {
  // Pending edits are posted or cancelled before the engine refreshes; Resync then finds the
  // current record again.
  CheckBrowseMode();
  if (BeforeRefresh) BeforeRefresh(*this);
  InternalRefresh();
  Resync();
  if (AfterRefresh) AfterRefresh(*this);
}

// ----- editing -----

void TDataSet::CheckBrowseMode() {
  // deCheckBrowseMode lets linked controls write pending input first. An edit with changes is
  // posted and one without changes is cancelled; set-key state goes back to browse.
  CheckActive();
  DataEvent(deCheckBrowseMode, nullptr);
  if (FState == dsEdit || FState == dsInsert) {
    if (FModified) Post();
    else Cancel();
  } else if (FState == dsSetKey) {
    SetState(dsBrowse);
  }
}

void TDataSet::Edit() {
  // Nothing happens while already editing or inserting.
  if (FState == dsEdit || FState == dsInsert) return;
  CheckActive();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  // Editing an empty view starts an append instead.
  if (!FRecordPresent) {
    Append();
    return;
  }
  CheckBrowseMode();
  if (BeforeEdit) BeforeEdit(*this);
  // The record as it was read is kept for Cancel and for old-value reads; it is freed again if the
  // engine refuses the edit.
  FOldBuffer = AllocRecordBuffer();
  std::memcpy(FOldBuffer, FActiveBuffer, static_cast<std::size_t>(RecordBufferSize()));
  try {
    InternalSetToRecord(FActiveBuffer);
    InternalEdit();
  } catch (...) {
    FreeRecordBuffer(FOldBuffer);
    throw;
  }
  FModified = false;
  SetState(dsEdit);
  DataEvent(deRecordChange, nullptr);
  if (AfterEdit) AfterEdit(*this);
}

void TDataSet::DoInsert(bool append) {
  CheckActive();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  CheckBrowseMode();
  if (BeforeInsert) BeforeInsert(*this);
  DoBeforeScroll();
  // The current record's bookmark is kept so that a cancelled insert can go back to it.
  FInsertReturn = FRecordPresent ? GetBookmarkData(FActiveBuffer) : TBookmark{};
  if (append) InternalLast();
  InternalInitRecord(FActiveBuffer);
  // A non-zero bookmark flag makes GetBookmark return an empty bookmark while the new record is
  // shown.
  SetBookmarkFlag(FActiveBuffer, 3);
  InternalInsert();
  FModified = false;
  FBof = FEof = false;
  SetState(dsInsert);
  try {
    // A new detail record belongs to the master's current record, or it would leave the view.
    if (TDataSource* ms = MasterSource(); ms != nullptr && ms->DataSet() != nullptr && ms->DataSet()->Active() &&
                                          !FMasterLink.FieldNames().empty()) {
      const std::vector<TField*> masters = FMasterLink.Fields();
      const std::vector<TField*> details = MasterLinkedFields();
      // Master and detail fields are paired by position, and the shorter list sets the count.
      for (std::size_t i = 0; i < masters.size() && i < details.size(); ++i)
        details[i]->SetAsVariant(masters[i]->AsVariant());
    }
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    // A failure while copying keys or in OnNewRecord cancels the insert, which returns to the
    // remembered record, and rethrows.
    Cancel();
    throw;
  }
  // Master keys and OnNewRecord's values alone do not count as a change, so CheckBrowseMode would
  // cancel such a record rather than post it.
  FModified = false;
  CalculateFields(FActiveBuffer);
  DataEvent(deDataSetChange, nullptr);
  if (AfterInsert) AfterInsert(*this);
  DoAfterScroll();
}

void TDataSet::Insert() { DoInsert(false); }
void TDataSet::Append() { DoInsert(true); }

void TDataSet::CheckRequiredFields() {
  // Read-only, non-data and ftAutoInc fields are skipped; the first required field that is null
  // throws with its display name.
  for (TField* f : FFields)
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->DataType() != ftAutoInc && f->IsNull())
      DatabaseErrorFmt("Field '%s' must have a value", {f->DisplayName()}, this);
}

TDataSet::TWriteTarget TDataSet::SetWriteTarget(TDataSetState state, void* buffer) {
  // Writes are sent to another buffer and state without notices; the returned settings, including
  // FModified, put everything back through RestoreWriteTarget.
  const TWriteTarget saved{FState, FActiveBuffer, FModified, FPlainWriteTarget};
  FState = state;
  FActiveBuffer = buffer;
  FPlainWriteTarget = true;
  return saved;
}

void TDataSet::RestoreWriteTarget(const TWriteTarget& saved) {
  FState = saved.State;
  FActiveBuffer = saved.Buffer;
  FModified = saved.Modified;
  FPlainWriteTarget = saved.Plain;
}

bool TDataSet::EditsArePlain() const {
  // True only when no field is calculated or non-data and nothing listens: no data sources, no
  // master, no filter handler and none of the listed handlers. Quiet writes then skip nothing that
  // any code would see.
  for (const TField* f : FFields)
    if (f->Calculated() || f->FieldKind() != fkData) return false;
  return FDataSources.empty() && MasterSource() == nullptr && !FOnFilterRecord && !BeforeInsert && !AfterInsert &&
         !BeforeEdit && !AfterEdit && !BeforePost && !AfterPost && !BeforeCancel && !AfterCancel && !BeforeScroll &&
         !AfterScroll && !OnNewRecord && !OnCalcFields;
}

void TDataSet::Post() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert) DatabaseError("Dataset not in edit or insert mode", this);
  // deUpdateRecord lets linked controls write pending input before BeforePost runs.
  DataEvent(deUpdateRecord, nullptr);
  if (BeforePost) BeforePost(*this);
  // Required fields are checked after BeforePost, so the handler can still fill them; if the check
  // or InternalPost throws, the data set stays in edit or insert state.
  CheckRequiredFields();
  InternalPost();
  if (FOldBuffer != nullptr) FreeRecordBuffer(FOldBuffer);
  FModified = false;
  SetState(dsBrowse);
  // The cursor stands on the posted record; it may be hidden by a filter now.
  Resync();
  if (AfterPost) AfterPost(*this);
}

void TDataSet::Cancel() {
  // Outside edit and insert states Cancel does nothing.
  if (FState != dsEdit && FState != dsInsert) return;
  if (BeforeCancel) BeforeCancel(*this);
  const bool wasInsert = FState == dsInsert;
  InternalCancel();
  if (wasInsert) {
    FRecordPresent = false;
    // A cancelled insert goes back to the remembered record through its bookmark; with none, no
    // record is current until Resync.
    if (!FInsertReturn.empty()) {
      InternalGotoBookmark(FInsertReturn);
      FRecordPresent = ReadCurrent();
    }
    FInsertReturn.clear();
  } else if (FOldBuffer != nullptr) {
    // A cancelled edit gets the record back from the copy Edit made.
    std::memcpy(FActiveBuffer, FOldBuffer, static_cast<std::size_t>(RecordBufferSize()));
  }
  if (FOldBuffer != nullptr) FreeRecordBuffer(FOldBuffer);
  FModified = false;
  SetState(dsBrowse);
  // After a cancelled insert Resync picks the current record again, falling back to the first.
  if (wasInsert) Resync();
  else {
    CalculateFields(FActiveBuffer);
    DataEvent(deDataSetChange, nullptr);
  }
  if (AfterCancel) AfterCancel(*this);
}

void TDataSet::Delete() {
  CheckActive();
  // In insert state Delete only drops the new record.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  // There must be a record to delete, and the data set must allow changes.
  if (!FRecordPresent) DatabaseError("Cannot perform this operation on an empty dataset", this);
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  if (BeforeDelete) BeforeDelete(*this);
  DoBeforeScroll();
  InternalSetToRecord(FActiveBuffer);
  InternalDelete();
  if (FOldBuffer != nullptr) FreeRecordBuffer(FOldBuffer);
  FModified = false;
  SetState(dsBrowse);
  // The record that takes the deleted one's place: where the cursor now stands (an engine
  // moves it there), else the next one, else the prior one.
  const TBookmark deleted = GetBookmarkData(FActiveBuffer);
  // The active buffer still holds the deleted record, which gives its bookmark; the replacement is
  // read into the temp buffer.
  bool found = GetRecord(FTempBuffer, gmCurrent) == grOK;
  if (!found) {
    InternalSetToRecord(FActiveBuffer);
    found = GetRecord(FTempBuffer, gmNext) == grOK;
  }
  if (!found) {
    InternalSetToRecord(FActiveBuffer);
    found = GetRecord(FTempBuffer, gmPrior) == grOK;
  }
  // FEof is set only when a replacement was found and CompareBookmarks puts it before the deleted
  // record; the base CompareBookmarks calls two non-empty bookmarks equal.
  FEof = found && CompareBookmarks(GetBookmarkData(FTempBuffer), deleted) < 0;
  if (found) {
    std::swap(FTempBuffer, FActiveBuffer);
    FRecordPresent = true;
    FBof = false;
  } else {
    ClearActive();
  }
  CalculateFields(FActiveBuffer);
  DataEvent(deDataSetChange, nullptr);
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
}

void TDataSet::InsertRecord(const std::vector<TVariantValue>& values) {
  Insert();
  try {
    // Values go to fields in field-list order; extra values are ignored and fields without a value
    // keep their defaults. A failure cancels the insert and rethrows.
    for (std::size_t i = 0; i < values.size() && i < FFields.size(); ++i) FFields[i]->SetAsVariant(values[i]);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

void TDataSet::AppendRecord(const std::vector<TVariantValue>& values) {
  Append();
  try {
    for (std::size_t i = 0; i < values.size() && i < FFields.size(); ++i) FFields[i]->SetAsVariant(values[i]);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

// ----- bookmarks -----

TBookmark TDataSet::GetBookmark() {
  // An empty bookmark when closed, when there is no record, or when the record is flagged, as a
  // new record is.
  if (!Active() || !FRecordPresent || GetBookmarkFlag(FActiveBuffer) != 0) return {};
  return GetBookmarkData(FActiveBuffer);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // An empty bookmark is ignored without an error.
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  // When the record is missing, the cursor goes back to the current record before the throw.
  if (!ReadCurrent()) {
    if (FRecordPresent) InternalSetToRecord(FActiveBuffer);
    DatabaseError("Record not found", this);
  }
  FBof = FEof = false;
  CalculateFields(FActiveBuffer);
  DataEvent(deDataSetChange, nullptr);
  DoAfterScroll();
}

// The base class calls every bookmark invalid.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

std::int32_t TDataSet::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
  // Empty bookmarks sort after non-empty ones and equal each other; two non-empty bookmarks
  // compare equal in the base class.
  if (b1.empty()) return b2.empty() ? 0 : 1;
  if (b2.empty()) return -1;
  return 0;
}

// ----- filters -----

void TDataSet::SetFilter(const std::string& value) {
  // Pending edits are settled first; the new filter takes effect at once, moving to the first
  // record, only when the data set is open and filtered.
  if (Active()) CheckBrowseMode();
  FFilterText = value;
  if (Active() && FFiltered) {
    ActivateFilters();
    First();
  }
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
  if (Active()) CheckBrowseMode();
  FFilterOptions = value;
  if (Active() && FFiltered) {
    ActivateFilters();
    First();
  }
}

void TDataSet::SetFiltered(bool value) {
  // A closed data set only stores the flag.
  if (!Active()) {
    FFiltered = value;
    return;
  }
  CheckBrowseMode();
  if (value != FFiltered) {
    FFiltered = value;
    if (value) ActivateFilters();
    else DeactivateFilters();
  }
  // With the filter on the view moves to the first record; with it off the view is refreshed.
  if (value) First();
  else Refresh();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  // Filters are turned on again only when a handler appears or disappears; an open, filtered data
  // set always moves to the first record.
  const bool changed = static_cast<bool>(handler) != static_cast<bool>(FOnFilterRecord);
  FOnFilterRecord = std::move(handler);
  if (Active() && changed && FFiltered) ActivateFilters();
  if (Active() && FFiltered) First();
}

bool TDataSet::FilterRecordBuffer(void* buffer) {
  // A detail shows only the records whose key fields equal the master's.
  if (TDataSource* ms = MasterSource(); ms != nullptr && ms->DataSet() != nullptr && ms->DataSet()->Active() &&
                                        !FMasterLink.FieldNames().empty() && !FDetailFields.empty()) {
    const std::vector<TField*> masters = FMasterLink.Fields();
    const std::vector<std::string> details = SplitFieldNames(FDetailFields);
    TDataSetState old;
    void* oldBuffer;
    SetStateTemp(dsFilter, buffer, old, oldBuffer);
    bool match = true;
    try {
      // Fields are compared by position through SameValue, so a null master key matches only null
      // detail keys.
      for (std::size_t i = 0; i < masters.size() && i < details.size() && match; ++i)
        match = SameValue(masters[i]->AsVariant(), FieldByName(details[i]).AsVariant());
    } catch (...) {
      RestoreState(old, oldBuffer);
      throw;
    }
    RestoreState(old, oldBuffer);
    if (!match) return false;
  }
  // After the master check, the handler is asked only when filtering is on or FindRecord is
  // searching, and only when a handler is set.
  if ((!FFiltered && FFindingRecord == 0) || !FOnFilterRecord) return true;
  // The handler may read calculated fields: they are computed for the record under test and the
  // current record's values come back afterwards.
  std::vector<std::pair<TField*, std::unique_ptr<TNRDVariant>>> saved;
  for (TField* f : FFields)
    if (f->Calculated()) {
      saved.emplace_back(f, std::make_unique<TNRDVariant>());
      saved.back().second->Assign(f->FCalcValue, true);
    }
  // The destructor puts the saved calculated values back on every return, including an exception.
  struct RestoreCalc {
    std::vector<std::pair<TField*, std::unique_ptr<TNRDVariant>>>& values;
    ~RestoreCalc() {
      for (auto& [field, value] : values) field->FCalcValue.Assign(*value, true);
    }
  } restoreCalc{saved};
  if (!saved.empty()) CalculateFields(buffer);
  TDataSetState old;
  void* oldBuffer;
  SetStateTemp(dsFilter, buffer, old, oldBuffer);
  bool accept = true;
  try {
    FOnFilterRecord(*this, accept);
  } catch (...) {
    // A handler that throws rejects the record; the exception goes to InternalHandleException,
    // which does nothing in the base class, and is not passed on.
    accept = false;
    RestoreState(old, oldBuffer);
    InternalHandleException();
    return false;
  }
  RestoreState(old, oldBuffer);
  return accept;
}

void TDataSet::InternalHandleException() {}

// Without an active filter, filters are turned on for this search only; FFindingRecord makes
// FilterRecordBuffer ask the handler, and both are undone on every path.
bool TDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  const bool temporary = !FFiltered;
  if (temporary) {
    ++FFindingRecord;
    ActivateFilters();
  }
  try {
    if (restart) {
      if (goForward) InternalFirst();
      else InternalLast();
    } else if (FRecordPresent) {
      InternalSetToRecord(FActiveBuffer);
    }
    // One read: with restart the first or last matching record, otherwise the next or prior one
    // after the current record.
    found = GetRecord(FTempBuffer, goForward ? gmNext : gmPrior) == grOK;
  } catch (...) {
    if (temporary) {
      --FFindingRecord;
      DeactivateFilters();
    }
    throw;
  }
  if (temporary) {
    --FFindingRecord;
    DeactivateFilters();
  }
  if (found) {
    std::swap(FTempBuffer, FActiveBuffer);
    FRecordPresent = true;
    FBof = FEof = false;
    CalculateFields(FActiveBuffer);
    DataEvent(deDataSetChange, nullptr);
    DoAfterScroll();
  } else if (FRecordPresent) {
    InternalSetToRecord(FActiveBuffer);
  }
  return found;
}

// ----- searching -----

bool TDataSet::Locate(std::string_view keyFields, const std::vector<TVariantValue>& keyValues,
                      TLocateOptions options) {
  CheckBrowseMode();
  DoBeforeScroll();
  const std::vector<std::string> names = SplitFieldNames(keyFields);
  // Each key name is checked first, so an unknown field throws before any search.
  for (const std::string& n : names) FieldByName(n);
  // The match is read into the temp buffer and swapped in only when found, so a failed search
  // keeps the current record.
  const bool found = LocateRecord(names, keyValues, options, FTempBuffer);
  if (!found) {
    if (FRecordPresent) InternalSetToRecord(FActiveBuffer);
    return false;
  }
  std::swap(FTempBuffer, FActiveBuffer);
  FRecordPresent = true;
  FBof = FEof = false;
  CalculateFields(FActiveBuffer);
  DataEvent(deDataSetChange, nullptr);
  DoAfterScroll();
  return true;
}

// Reads a value without moving. The match is read into the temp buffer and its calculated fields
// are computed there. Only the first result field is read, so "Name;City" returns Name's value. No
// match returns null.
TVariantValue TDataSet::Lookup(std::string_view keyFields, const std::vector<TVariantValue>& keyValues,
                               std::string_view resultFields) {
  CheckBrowseMode();
  const std::vector<std::string> names = SplitFieldNames(keyFields);
  TVariantValue result = NullValue();
  if (!LocateRecord(names, keyValues, 0, FTempBuffer)) {
    if (FRecordPresent) InternalSetToRecord(FActiveBuffer);
    return result;
  }
  CalculateFields(FTempBuffer);
  TDataSetState old;
  void* oldBuffer;
  SetStateTemp(dsCalcFields, FTempBuffer, old, oldBuffer);
  try {
    const std::vector<std::string> results = SplitFieldNames(resultFields);
    if (!results.empty()) result = FieldByName(results.front()).AsVariant();
  } catch (...) {
    RestoreState(old, oldBuffer);
    throw;
  }
  RestoreState(old, oldBuffer);
  if (FRecordPresent) InternalSetToRecord(FActiveBuffer);
  // Computing the match's calculated fields overwrote the current record's, so they are computed
  // again for the active buffer.
  CalculateFields(FActiveBuffer);
  return result;
}

std::vector<TField*> TDataSet::MasterLinkedFields() {
  std::vector<TField*> fields;
  // Detail fields in the order of FDetailFields; an unknown name throws.
  for (const std::string& name : SplitFieldNames(FDetailFields)) fields.push_back(&FieldByName(name));
  return fields;
}

void TDataSet::MasterChanged() {
  // A closed detail ignores the change. An open one settles pending edits, reapplies the filters
  // with the new master values and moves to its first record.
  if (!Active()) return;
  CheckBrowseMode();
  ActivateFilters();
  First();
}

}  // namespace nrd
