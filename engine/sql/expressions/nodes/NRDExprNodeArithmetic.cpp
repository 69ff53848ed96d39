// The TNRDExprNodeArithmetic node class: evaluation, types, binding and its part of index planning.
#include "engine/sql/expressions/nodes/NRDExprNodeSupport.h"

namespace nrd::sql {

using namespace nodes;

TNRDExprNodePtr TNRDExprNodeArithmetic::Clone() const {
  return CloneInto(std::make_unique<TNRDExprNodeArithmetic>(Operator, FCaseInsensitive, FPartialKey));
}

namespace {
// The width of a signed integer type, 0 for any other type.
std::int32_t SignedWidth(TNRDBaseFieldType t) {
  switch (t) {
    case bftSignedInt8: return 1;
    case bftSignedInt16: return 2;
    case bftSignedInt32: return 4;
    case bftSignedInt64: return 8;
    default: return 0;
  }
}

// As ReadStoredInteger, for a value not NULL of a signed type of the given width.
bool ReadSigned(const TNRDVariant& v, std::int32_t width, std::int64_t& out) {
  if (v.DataSize() < width) return false;
  const auto* p = static_cast<const std::uint8_t*>(v.pData());
  switch (width) {
    case 1: out = static_cast<std::int8_t>(p[0]); break;
    case 2: out = static_cast<std::int16_t>(GetLE16(p)); break;
    case 4: out = static_cast<std::int32_t>(GetLE32(p)); break;
    default: out = static_cast<std::int64_t>(GetLE64(p)); break;
  }
  return true;
}
}  // namespace

bool TNRDExprNodeArithmetic::StoreSignedIntegerResult(const TNRDVariant& a, const TNRDVariant& b) {
  // The sum or product of two signed integers, each exact in the result type (a widening), that
  // fits the result type is what the checked step of the value layer gives; it is stored at once,
  // without that step's conversions and copies. Any other case (NULL, another type, an overflow)
  // is left to that step.
  if (a.IsNull() || b.IsNull()) return false;
  const std::int32_t wa = SignedWidth(a.DataType()), wb = SignedWidth(b.DataType());
  if (wa == 0 || wb == 0) return false;
  if (a.DataType() != FLastTypeA || b.DataType() != FLastTypeB) {
    FLastResultType = GetResultDataType(a.DataType(), b.DataType(), false);
    FLastTypeA = a.DataType();
    FLastTypeB = b.DataType();
  }
  const TNRDBaseFieldType rt = FLastResultType;
  if (SignedWidth(rt) < std::max(wa, wb)) return false;
  std::int64_t x = 0, y = 0, r = 0, lo = 0, hi = 0;
  if (!ReadSigned(a, wa, x) || !ReadSigned(b, wb, y)) return false;
  IntegerRange(rt, lo, hi);
  const bool over = Operator == doADD ? __builtin_add_overflow(x, y, &r) : __builtin_mul_overflow(x, y, &r);
  if (over || r < lo || r > hi) return false;
  if (Value.DataType() != rt || Value.IsDataLinked()) Value.Clear(rt);
  // Stored in the result's own width: a value that already holds one takes the bytes in place.
  switch (rt) {
    case bftSignedInt8: Value.SetAsShortint(static_cast<std::int8_t>(r)); break;
    case bftSignedInt16: Value.SetAsSmallint(static_cast<std::int16_t>(r)); break;
    case bftSignedInt32: Value.SetAsInteger(static_cast<std::int32_t>(r)); break;
    default: Value.SetAsInt64(r); break;
  }
  return true;
}

TNRDVariant& TNRDExprNodeArithmetic::GetDataValue() {
  auto childDouble = [&](std::size_t i, std::string_view name, double& d) {
    TNRDVariant& v = Child(i)->GetDataValue();
    if (v.IsNull()) return false;
    if (!v.IsNumericDataType() && !v.IsStringDataType())
      throw ENRDException(30132, "Not numeric argument in numeric operator '%s'", {name});
    d = v.AsDouble();
    return true;
  };
  double x = 0;
  switch (Operator) {
    case doADD:
    case doMUL:
    case doDIV: {
      TNRDVariant acc;
      const TNRDVariant& first = Child(0)->GetDataValue();
      if (Children.size() == 2 && Operator != doDIV) {
        // Each child keeps its own result, so the first needs no copy before the second is read
        // unless the checked step below takes them.
        const TNRDVariant& v = Child(1)->GetDataValue();
        if (StoreSignedIntegerResult(first, v)) return Value;
        acc.Assign(first, true);
        CheckedArithmetic(acc, v, Operator);
        Value.Assign(acc, true);
        return Value;
      }
      acc.Assign(first, true);
      for (std::size_t i = 1; i < Children.size(); ++i) {
        const TNRDVariant& v = Child(i)->GetDataValue();
        CheckedArithmetic(acc, v, Operator);
        if (Operator == doDIV) break;
      }
      Value.Assign(acc, true);
      return Value;
    }
    case doSUB: {
      TNRDVariant acc;
      acc.Assign(Child(0)->GetDataValue(), true);
      if (!acc.IsNull()) {
        std::int64_t lo = 0, hi = 0;
        if (IntegerRange(acc.DataType(), lo, hi)) {
          const std::int64_t v = acc.AsInt64();
          // The smallest signed value has no negation in its type; an unsigned value is negated
          // in 64 bits.
          if (lo < 0 && v == lo) Overflow(doSUB);
          if (lo == 0) {
            acc.Clear(bftSignedInt64);
            acc.SetAsInt64(-v);
          } else {
            acc.InvertValue();
          }
        } else {
          try {
            acc.InvertValue();
          } catch (const ENRDException&) {
            throw;
          } catch (const Exception&) {
            Overflow(doSUB);
          }
        }
      }
      Value.Assign(acc, true);
      return Value;
    }
    case doABS: {
      TNRDVariant acc;
      acc.Assign(Child(0)->GetDataValue(), true);
      if (!acc.IsNull()) {
        TNRDVariant zero(bftSignedInt32);
        zero.SetAsInteger(0);
        if (acc.Compare(zero, true, false, false) == cmprLower) {
          std::int64_t lo = 0, hi = 0;
          // The operator table names no function, so the function names itself.
          if (IntegerRange(acc.DataType(), lo, hi) && acc.AsInt64() == lo) Overflow("ABS");
          acc.InvertValue();
        }
      }
      Value.Assign(acc, true);
      return Value;
    }
    case doSQR: {
      TNRDVariant acc;
      acc.Assign(Child(0)->GetDataValue(), true);
      TNRDVariant same;
      same.Assign(acc, true);
      CheckedArithmetic(acc, same, doMUL);
      Value.Assign(acc, true);
      return Value;
    }
    default: break;
  }
  const std::string name = OperatorText(Operator);
  Value.Clear(GetDataType() == aftInteger ? bftSignedInt32 : bftDouble);
  if (Children.empty() || !childDouble(0, name, x)) return Value;
  switch (Operator) {
    case doACOS:
      if (x < -1 || x > 1) OutOfDomain("ACOS");
      Value.SetAsDouble(std::acos(x));
      break;
    case doASIN:
      if (x < -1 || x > 1) OutOfDomain("ASIN");
      Value.SetAsDouble(std::asin(x));
      break;
    case doATAN: Value.SetAsDouble(std::atan(x)); break;
    case doCOS: Value.SetAsDouble(FiniteDouble(std::cos(x), "COS")); break;
    case doSIN: Value.SetAsDouble(FiniteDouble(std::sin(x), "SIN")); break;
    case doEXP: Value.SetAsDouble(FiniteDouble(std::exp(x), "EXP")); break;
    case doSQRT:
      if (x < 0) OutOfDomain("SQRT");
      Value.SetAsDouble(std::sqrt(x));
      break;
    case doLOG:
      if (!(x > 0)) OutOfDomain("LOG");
      Value.SetAsDouble(std::log(x));
      break;
    case doCEIL: Value.SetAsInteger(ToInt32(std::ceil(x), "CEIL")); break;
    case doFLOOR: Value.SetAsInteger(ToInt32(std::floor(x), "FLOOR")); break;
    case doSIGN: Value.SetAsInteger(x > 0 ? 1 : (x < 0 ? -1 : 0)); break;
    case doPOWER: {
      double y = 0;
      if (Children.size() < 2 || !childDouble(1, name, y)) {
        Value.Clear(bftDouble);
        break;
      }
      Value.SetAsDouble(FiniteDouble(std::pow(x, y), "POWER"));
      break;
    }
    case doRAND: {
      const std::int32_t n = ToInt32(x, "RAND");
      if (n <= 0) OutOfDomain("RAND");
      static std::mt19937 rng(std::random_device{}());
      Value.SetAsInteger(std::uniform_int_distribution<std::int32_t>(0, n - 1)(rng));
      break;
    }
    case doROUND: {
      int digits = 0;
      std::uint8_t mode = 1;
      if (Children.size() >= 2) {
        double d = 0;
        if (!childDouble(1, name, d)) {
          Value.Clear(bftDouble);
          break;
        }
        digits = ToInt32(d, "ROUND");
        if (digits < -20 || digits > 20) OutOfDomain("ROUND");
      }
      if (Children.size() >= 3) {
        const std::int32_t word = Child(2)->GetDataValue().AsInteger();
        if (word < rwHALFEVEN || word > rwRNDUP)
          throw ENRDException(30513, "Unknown rounding mode '%s'",
                              {std::string(ReservedWordText(static_cast<TReservedWord>(word)))});
        mode = static_cast<std::uint8_t>(word - rwHALFEVEN + 1);
      }
      const long double r = DecimalRoundDouble(x, digits, mode);
      if (Children.size() == 1)
        Value.SetAsInteger(ToInt32(static_cast<double>(r), "ROUND"));
      else
        Value.SetAsDouble(FiniteDouble(static_cast<double>(r), "ROUND"));
      break;
    }
    default: throw ENRDException(30121, "Unknown operator: '%s'", {OperatorText(Operator)});
  }
  return Value;
}

TNRDAdvancedFieldType TNRDExprNodeArithmetic::GetDataType() {
  switch (Operator) {
    case doABS:
    case doSQR: return Child(0)->GetDataType();
    case doCEIL:
    case doFLOOR:
    case doRAND:
    case doSIGN: return aftInteger;
    case doROUND: return Children.size() == 1 ? aftInteger : aftDouble;
    case doADD:
    case doSUB:
    case doMUL:
    case doDIV: return TNRDExprNode::GetDataType();
    default: return aftDouble;
  }
}

}  // namespace nrd::sql
