// The TNRDExprNodeCast node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

// Child 0 is the value to convert; child 1, when given, is the size expression that HasSizeNode
// and GetDataSize read.
TNRDExprNodeCast::TNRDExprNodeCast(TNRDExprNodePtr node, TNRDAdvancedFieldType castType, TNRDExprNodePtr castSizeNode)
    : TNRDExprNode(doCAST, false, false), FCastType(castType) {
  if (node) AddChild(std::move(node));
  if (castSizeNode) AddChild(std::move(castSizeNode));
}

TNRDExprNodePtr TNRDExprNodeCast::Clone() const {
  return CloneInto(std::make_unique<TNRDExprNodeCast>(nullptr, FCastType, nullptr));
}

TNRDVariant& TNRDExprNodeCast::GetDataValue() {
  TNRDVariant v;
  // Child 0's value is copied so the conversions below never touch the child's own variant, and
  // Value is written only once all checks pass.
  v.Assign(Child(0)->GetDataValue(), true);
  const TNRDBaseFieldType target = AdvancedToBaseFieldType(FCastType);
  auto castError = [&]() {
    return ENRDException(30051, "Cannot cast from '%s' to '%s'",
                         {BaseFieldTypeToSQLName(v.DataType()), AdvancedFieldTypeToSQLName(FCastType)});
  };
  // The value layer narrows integers by wrapping (70000 as SMALLINT would read 4464); a value
  // that the target cannot hold is a failed conversion instead.
  std::int64_t lo = 0, hi = 0;
  // The range check runs only for targets IntegerRange gives bounds for, other than 64-bit itself,
  // through a widened copy; NULL passes through unchecked.
  if (!v.IsNull() && target != bftSignedInt64 && IntegerRange(target, lo, hi)) {
    TNRDVariant wide;
    wide.Assign(v, true);
    try {
      wide.Cast(bftSignedInt64);
    } catch (const ENRDException&) {
      throw;
    } catch (const Exception&) {
      throw castError();
    }
    const std::int64_t x = wide.AsInt64();
    if (x < lo || x > hi) throw castError();
  }
  try {
    v.Cast(target);
  } catch (const ENRDException&) {
    throw;
  } catch (const Exception&) {
    throw castError();
  }
  // Length limits apply to text and GUID targets: without a size node the limit is 4096, a NULL
  // size gives 0 and so an empty text, and a negative one is error 30517.
  if (!v.IsNull() && (IsStringAft(FCastType) || FCastType == aftGuid)) {
    std::int64_t size = 4096;
    if (HasSizeNode()) {
      TNRDVariant& s = Child(1)->GetDataValue();
      size = s.IsNull() ? 0 : s.AsInt64();
    }
    CheckSize(size);
    if (v.IsWideStringDataType()) {
      std::u16string t = v.AsWideString();
      if (static_cast<std::int64_t>(t.size()) > size) {
        // The size counts units; a character of two is left out whole rather than cut in half.
        t.resize(CutBetweenChars(t, static_cast<std::size_t>(size)));
        v.Clear(target);
        v.SetAsWideString(t);
      }
    } else {
      std::string t = v.AsAnsiString();
      if (static_cast<std::int64_t>(t.size()) > size) {
        // 8-bit text is cut at the byte count with no character boundary check.
        t.resize(static_cast<std::size_t>(size));
        v.Clear(target);
        v.SetAsAnsiString(t);
      }
    }
  }
  Value.Assign(v, true);
  return Value;
}

// A text of negative length does not exist: such a size is a mistake, not an empty text.
void TNRDExprNodeCast::CheckSize(std::int64_t size) const {
  if (size < 0)
    throw ENRDException(30517, "Invalid size %d in CAST to type '%s'", {size, AdvancedFieldTypeToSQLName(FCastType)});
}

std::int32_t TNRDExprNodeCast::GetDataSize() {
  if (HasSizeNode()) {
    TNRDVariant& s = Child(1)->GetDataValue();
    // A NULL size reports 0; AsInteger then narrows the checked 64-bit size.
    if (s.IsNull()) return 0;
    CheckSize(s.AsInt64());
    return s.AsInteger();
  }
  // Without a size node, only text and GUID targets have a size; the others report 0.
  if (!IsStringAft(FCastType) && FCastType != aftGuid) return 0;
  const TNRDAdvancedFieldType t = Child(0)->GetDataType();
  switch (t) {
    case aftChar: case aftString: case aftWideChar: case aftWideString: case aftBytes: case aftVarBytes:
    case aftBlob: case aftGraphic: return Child(0)->GetDataSize();
    // These are the longest decimal forms of each type: Shortint 4 for -128, Smallint 6 for
    // -32768, Integer 11 for -2147483648, Largeint 20 for -9223372036854775808, Byte 3 for 255,
    // Word 5 for 65535, Cardinal 10 for 4294967295.
    case aftShortint: case aftAutoIncShortint: return 4;
    case aftSmallint: case aftAutoIncSmallint: return 6;
    case aftInteger: case aftAutoInc: case aftAutoIncInteger: return 11;
    case aftLargeint: case aftAutoIncLargeint: return 20;
    case aftByte: case aftAutoIncByte: return 3;
    case aftWord: case aftAutoIncWord: return 5;
    case aftCardinal: case aftAutoIncCardinal: return 10;
    case aftSingle: case aftDouble: case aftExtended: case aftDate: case aftTime: case aftDateTime:
    case aftTimeStamp: return 26;
    case aftBoolean: return 5;
    case aftCurrency: return 21;
    case aftMemo: case aftFormattedMemo: case aftWideMemo: return 4096;
    // 38 is a GUID's 32 hex digits, four hyphens and two braces.
    case aftGuid: return 38;
    // A source type with no text length listed here is error 30466 rather than a guessed size.
    default: throw ENRDException(30466, "Unsupported data type '%s'", {AdvancedFieldTypeToSQLName(t)});
  }
}

}  // namespace nrd::sql
