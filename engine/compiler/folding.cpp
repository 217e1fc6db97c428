// Constant folding: arithmetic on constant value records (wrap-around at the left operand's width),
// the bottom-up folder of expression trees, casts of constants, and the constant-expression grammar of
// declarations (constants and array bounds), which is read into a small tree and then evaluated.
#include <cmath>
#include <limits>

#include "compiler/compiler_impl.h"
#include "compiler/values.h"

// ---------------------------------------------------------------------------------------------------
// Constant records

std::unique_ptr<TQvConstValue> TQvCompilerImpl::CopyConst(const TQvConstValue& V) {
  return std::make_unique<TQvConstValue>(V);
}

// A missing type gives tcNone, which lands in the default branch of the switches that use this
// code, so callers need no null test of their own.
uint8_t TQvCompilerImpl::ConstBaseCode(const TQvConstValue& V) {
  TQvType* t = ResolveTypeLink(V.ValueType);
  return t ? t->BaseType : uint8_t(tcNone);
}

// The type decides which member is read and how it widens: signed codes carry their sign, unsigned
// ones fill with zeros. The bits FF read as 255 under tcU8 and as -1 under tcS8. A float, text or
// set record gives 0 without an error, so callers check the type code first.
int64_t TQvCompilerImpl::ConstOrdinalValue(const TQvConstValue& V) {
  switch (ConstBaseCode(V)) {
    case tcU8:
    case tcChar: return V.U8;
    case tcS8: return V.S8;
    case tcU16:
    case tcWideChar: return V.U16;
    case tcS16: return V.S16;
    case tcU32:
    case tcEnum:
    case tcProcPtr: return V.U32;
    case tcS32: return V.S32;
    case tcS64: return V.S64;
    default: return 0;
  }
}

// Cuts Value to the width of the type V already has, so ValueType must be set before the call.
// Signed types are written through the unsigned member of the same width, and ConstOrdinalValue
// brings the sign back: 300 stored as tcU8 reads 44, and 200 stored as tcS8 reads -56.
void TQvCompilerImpl::StoreConstOrdinal(TQvConstValue& V, int64_t Value) {
  const uint8_t c = ConstBaseCode(V);
  // Clears the whole slot first, so a narrow store leaves no bytes of an older, wider value above
  // it.
  V.S64 = 0;
  switch (c) {
    case tcU8:
    case tcS8:
    case tcChar: V.U8 = uint8_t(uint64_t(Value)); break;
    case tcU16:
    case tcS16:
    case tcWideChar: V.U16 = uint16_t(uint64_t(Value)); break;
    case tcU32:
    case tcS32:
    case tcEnum:
    case tcProcPtr: V.U32 = uint32_t(uint64_t(Value)); break;
    default: V.S64 = Value; break;
  }
}

// Decodes UTF-8 into UTF-16 and never fails: a byte that starts no valid sequence becomes one
// U+FFFD and decoding resumes at the very next byte. E2 82 41 thus gives U+FFFD, U+FFFD, 'A',
// since the 41 breaks the sequence and is still read in its own right.
std::u16string TQvCompilerImpl::WidenText(const std::string& S) {
  std::u16string out;
  out.reserve(S.size());
  const size_t n = S.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = uint8_t(S[i]);
    uint32_t cp;
    size_t len;
    // C0 and C1 are left out because they could start only overlong two-byte forms, which is why
    // the check further down tests overlong forms for lengths 3 and 4 alone. Stray continuation
    // bytes (80 to BF) and F5 upwards end in the last branch too.
    if (b < 0x80) cp = b, len = 1;
    else if (b >= 0xC2 && b <= 0xDF) cp = b & 0x1F, len = 2;
    else if (b >= 0xE0 && b <= 0xEF) cp = b & 0x0F, len = 3;
    else if (b >= 0xF0 && b <= 0xF4) cp = b & 0x07, len = 4;
    else {
      out.push_back(char16_t(0xFFFD));
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text is refused here, which also keeps S[i + k] inside
    // the string.
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const uint8_t cb = uint8_t(S[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cb & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are invalid too.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out.push_back(char16_t(0xFFFD));
      ++i;
      continue;
    }
    // Code points above FFFF need a surrogate pair. For 1F600 the remainder is F600: its upper ten
    // bits are 3D, giving D83D, and its lower ten are 200, giving DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

// The reverse of WidenText for well-formed text. A lone surrogate turns into U+FFFD (bytes EF BF
// BD), so such input does not survive a round trip.
std::string TQvCompilerImpl::NarrowText(const std::u16string& S) {
  std::string out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    uint32_t cp = S[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < S.size() && S[i + 1] >= 0xDC00 && S[i + 1] <= 0xDFFF) {
      // Joins the pair again: D83D DE00 gives 10000 + F400 + 200 = 1F600 (hex). The extra step of
      // i skips the low half, which would otherwise be taken for a lone surrogate.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(S[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Arithmetic on constants

namespace {

// Enumerations are not included, though ApplyConstOp computes them as unsigned; it adds tcEnum
// itself.
bool IsUnsignedCode(uint8_t c) { return c == tcU8 || c == tcU16 || c == tcU32; }
// Currency is left out on purpose of the arithmetic: it is held as a scaled integer count and has
// its own branch in ApplyConstOp.
bool IsFloatOnly(uint8_t c) { return c == tcSingle || c == tcDouble || c == tcExtended; }
bool IsTextCode(uint8_t c) {
  return c == tcAnsiString || c == tcChar || c == tcWideString || c == tcWideChar || c == tcUnicodeString;
}
bool IsNarrowCode(uint8_t c) { return c == tcAnsiString || c == tcChar; }

// The operator branches only record what went wrong; the switch at the end of ApplyConstOp turns
// it into the error, so a branch must not store a result once it has set a fault.
enum class TFoldFault { None, Mismatch, DivideByZero, Math };

// A float in the precision of its type; false when the result is no longer finite.
bool StoreFloat(TQvConstValue& V, uint8_t c, long double x) {
  // Infinity and NaN are refused before V is touched. The second test, after the conversion, is
  // needed because a finite long double may exceed the target: 1e300 fits a Double but not a
  // Single.
  if (!std::isfinite(x)) return false;
  switch (c) {
    case tcSingle:
      V.S64 = 0;
      V.Single = float(x);
      return std::isfinite(V.Single);
    case tcDouble:
      V.S64 = 0;
      V.Double = double(x);
      return std::isfinite(V.Double);
    default:
      V.Extended = x;
      return true;
  }
}

// Currency is stored in ten-thousandths, so a count of 12500 comes back as 1.25. Ordinal types
// give 0 here; callers read those with ConstOrdinalValue.
long double FloatOf(const TQvConstValue& V, uint8_t c) {
  switch (c) {
    case tcSingle: return V.Single;
    case tcDouble: return V.Double;
    case tcExtended: return V.Extended;
    case tcCurrency: return (long double)V.Currency / 10000.0L;
    default: return 0;
  }
}

// A currency count from a long double, when it fits.
bool CurrencyOf(long double x, int64_t& out) {
  if (!std::isfinite(x)) return false;
  // Rounds by the current rounding mode, by default to the nearest with ties to even, so 2.5
  // counts become 2.
  long double r = std::nearbyint(x);
  // Where long double is no wider than double, the upper constant rounds to 2^63. The test is
  // therefore >=, as a plain > would let 2^63 through to a cast that cannot hold it.
  if (r >= 9223372036854775807.0L || r < -9223372036854775808.0L) return false;
  out = int64_t(r);
  return true;
}

}  // namespace

// False means "not a 32-bit unsigned value, V unchanged", not an error; both negation paths then
// go on to their other cases.
bool TQvCompilerImpl::NegateUnsigned32(TQvConstValue& V) {
  if (ConstBaseCode(V) != tcU32) return false;
  // A literal from 2147483648 to 4294967295 is unsigned; its negation is the negative number written, in
  // the narrowest signed type that holds it, not the unsigned wrap-around.
  const int64_t negated = -int64_t(V.U32);
  // The type goes in first because StoreConstOrdinal takes the width from it. 2147483648 becomes
  // -2147483648 as tcS32, while 4294967295 becomes -4294967295 and needs tcS64.
  V.ValueType = BaseTypeOf(negated >= INT32_MIN ? tcS32 : tcS64);
  StoreConstOrdinal(V, negated);
  return true;
}

// Computes L Op R and leaves the result in L; R is not changed. The left operand's type picks the
// branch and, apart from the conversion to a floating right type, the result type. After a failure
// L may already have been converted, so it must not be used as the old operand. Mark passes the
// result type to UseType: FoldTree asks for that, EvaluateConstTree does not.
bool TQvCompilerImpl::ApplyConstOp(uint8_t Op, TQvConstValue& L, const TQvConstValue& R, bool Mark) {
  uint8_t lc = ConstBaseCode(L);
  const uint8_t rc = ConstBaseCode(R);
  const bool rOrdinal = IsIntegerCode(rc) || rc == tcEnum;
  const bool rFloat = IsFloatCode(rc);

  // An integer left operand meets a floating right one: it takes the right's type first, with its whole
  // value (an Int64 with all 64 bits, as the same sum computes at run time).
  if (IsFloatCode(rc) && IsIntegerCode(lc)) {
    // The number is read before ValueType changes, since ConstOrdinalValue goes by the type. With
    // a Currency right operand a left 3 becomes the count 30000.
    const long double x = (long double)ConstOrdinalValue(L);
    L.ValueType = R.ValueType;
    if (rc == tcCurrency) {
      L.S64 = 0;
      L.Currency = int64_t(std::llround(x * 10000.0L));
    } else {
      StoreFloat(L, rc, x);
    }
    // The branches below choose by lc, so it has to follow the new type; otherwise 1 + 2.5 would
    // enter the integer branch and be refused.
    lc = rc;
  }

  TFoldFault fault = TFoldFault::None;
  // Overwrites the left operand, its text included, so a comparison must be worked out before this
  // is called. The value goes to U32 because Boolean is an enumeration and ConstOrdinalValue reads
  // those from U32.
  auto setBool = [&](bool b) {
    L.ValueType = FBooleanType;
    L.Str.clear();
    L.WStr.clear();
    L.S64 = 0;
    L.U32 = b ? 1 : 0;
    if (Mark) UseType(FBooleanType);
  };
  const bool isCompare = Op == boGE || Op == boLE || Op == boGT || Op == boLT || Op == boEQ || Op == boNE;
  // Takes a three-way result (negative, 0, positive). The default stands for boNE, so callers make
  // sure that Op is a comparison.
  auto compareResult = [&](int cmp) {
    switch (Op) {
      case boGE: return cmp >= 0;
      case boLE: return cmp <= 0;
      case boGT: return cmp > 0;
      case boLT: return cmp < 0;
      case boEQ: return cmp == 0;
      default: return cmp != 0;
    }
  };

  // Comes before the branches on the left type, because the left operand here is an ordinary
  // element and would otherwise be handled as a number, enumeration or character.
  if (Op == boIn) {
    TQvType* rt = ResolveTypeLink(R.ValueType);
    auto* set = rc == tcSet ? dynamic_cast<TQvSetType*>(rt) : nullptr;
    if (!set || ResolveTypeLink(set->ElementType) != ResolveTypeLink(L.ValueType)) {
      fault = TFoldFault::Mismatch;
    } else {
      const int64_t v = ConstOrdinalValue(L);
      // Element v is bit v % 8 of byte v / 8, so 10 is bit 2 of byte 1. A negative element or one
      // past the stored bytes is simply not in the set, with no error.
      const bool bit = v >= 0 && uint64_t(v) / 8 < R.Str.size() && ((uint8_t(R.Str[size_t(v / 8)]) >> (v % 8)) & 1);
      setBool(bit);
    }
  } else if ((lc >= tcU8 && lc <= tcS32) || lc == tcEnum) {
    // 8-, 16- and 32-bit integers and enumerations: the right is read as a 32-bit number of the left's
    // signedness, the result wraps at the left's width.
    if (!rOrdinal) {
      fault = TFoldFault::Mismatch;
    } else {
      const bool uns = IsUnsignedCode(lc) || lc == tcEnum;
      const int64_t a = ConstOrdinalValue(L);
      // The right operand is cut to 32 bits whatever its type. With a tcU8 left operand, -1 reads
      // as 4294967295, so 5 > -1 is false, while 5 + -1 still stores 4. An Int64 of 4294967296
      // reads as 0 and counts as a zero divisor.
      const uint32_t rb = uint32_t(uint64_t(ConstOrdinalValue(R)));
      const int64_t b = uns ? int64_t(rb) : int64_t(int32_t(rb));
      const bool isEnum = lc == tcEnum;
      int64_t r = 0;
      bool store = true;
      switch (Op) {
        // Adding, subtracting and multiplying in uint64_t keeps overflow defined;
        // StoreConstOrdinal cuts the result afterwards. For tcU8, 250 + 10 = 260 is stored as 4.
        case boAdd: r = int64_t(uint64_t(a) + uint64_t(b)); break;
        case boSub: r = int64_t(uint64_t(a) - uint64_t(b)); break;
        case boMul:
          // The product is still computed below, but the fault keeps it from being stored.
          if (isEnum) fault = TFoldFault::Mismatch;
          r = int64_t(uint64_t(a) * uint64_t(b));
          break;
        case boDiv:
        case boMod:
          if (isEnum) {
            fault = TFoldFault::Mismatch;
          } else if (b == 0) {
            fault = TFoldFault::DivideByZero;
          } else if (Op == boDiv) {
            // Signed division truncates towards zero: -7 / 2 gives -3 and the remainder below is
            // -1. For tcS32, -2147483648 / -1 gives 2147483648, which wraps back to -2147483648
            // when stored.
            r = uns ? int64_t(uint64_t(a) / uint64_t(b)) : b == -1 ? int64_t(0 - uint64_t(a)) : a / b;
          } else {
            r = uns ? int64_t(uint64_t(a) % uint64_t(b)) : b == -1 ? 0 : a % b;
          }
          break;
        case boShl:
        case boShr:
          if (isEnum) {
            fault = TFoldFault::Mismatch;
          } else {
            // The count is taken modulo 32, so a shift by 33 moves one bit. C++ leaves shifts of
            // 32 or more on a 32-bit value undefined.
            const uint32_t count = rb & 31;
            // Widened to 32 bits (with the sign for the signed types), shifted, then cut to the width.
            const uint32_t w = uint32_t(uint64_t(a));
            // The right shift brings in zeros even for signed types, at 32 bits. A tcS32 -16
            // shifted by 2 gives 1073741820; a tcS8 -16 gives 3FFFFFFC (hex), whose low byte FC
            // reads as -4.
            r = Op == boShl ? int64_t(uint32_t(w << count)) : int64_t(w >> count);
          }
          break;
        case boAnd: r = a & b; break;
        case boOr: r = a | b; break;
        case boXor: r = a ^ b; break;
        default:
          // setBool writes the comparison result itself; without this flag the store after the
          // switch would replace it with the 0 still in r.
          store = false;
          if (!isCompare || (isEnum && Op != boEQ && Op != boNE)) {
            fault = TFoldFault::Mismatch;
          } else {
            const int cmp = uns ? (uint64_t(a) < uint64_t(b) ? -1 : uint64_t(a) > uint64_t(b))
                                : (a < b ? -1 : a > b);
            setBool(compareResult(cmp));
          }
          break;
      }
      if (fault == TFoldFault::None && store) StoreConstOrdinal(L, r);
    }
  } else if (lc == tcS64) {
    if (!rOrdinal) {
      fault = TFoldFault::Mismatch;
    } else {
      // Here the right operand keeps its 64 bits, unlike in the branch above, and an unsigned
      // 32-bit value stays non-negative.
      const int64_t a = L.S64, b = ConstOrdinalValue(R);
      const uint64_t ua = uint64_t(a), ub = uint64_t(b);
      switch (Op) {
        case boAdd: L.S64 = int64_t(ua + ub); break;
        case boSub: L.S64 = int64_t(ua - ub); break;
        case boMul: L.S64 = int64_t(ua * ub); break;
        case boDiv:
          // Dividing the smallest Int64 by -1 overflows, which C++ leaves undefined and some
          // processors trap. Negating in uint64_t wraps to the same smallest value instead, and
          // the remainder for -1 is given as 0 without dividing.
          if (b == 0) fault = TFoldFault::DivideByZero;
          else L.S64 = b == -1 ? int64_t(0 - ua) : a / b;
          break;
        case boMod:
          if (b == 0) fault = TFoldFault::DivideByZero;
          else L.S64 = b == -1 ? 0 : a % b;
          break;
        case boShl: L.S64 = int64_t(ua << (ub & 63)); break;
        // Shifting the unsigned copy brings in zeros: -1 shifted right by 60 gives 15. The mask
        // makes a count of 64 a shift by 0.
        case boShr: L.S64 = int64_t(ua >> (ub & 63)); break;
        case boAnd: L.S64 = a & b; break;
        case boOr: L.S64 = a | b; break;
        case boXor: L.S64 = a ^ b; break;
        default:
          if (!isCompare) fault = TFoldFault::Mismatch;
          else setBool(compareResult(a < b ? -1 : a > b));
          break;
      }
    }
  } else if (IsFloatOnly(lc)) {
    if (!rOrdinal && !rFloat) {
      fault = TFoldFault::Mismatch;
    } else {
      // Both sides are computed in long double and rounded once, by StoreFloat, to the left type:
      // a Single plus a Double stays a Single.
      const long double a = FloatOf(L, lc);
      const long double b = rFloat ? FloatOf(R, rc) : (long double)ConstOrdinalValue(R);
      long double r = 0;
      switch (Op) {
        case boAdd: r = a + b; break;
        case boSub: r = a - b; break;
        case boMul: r = a * b; break;
        case boDiv:
          if (b == 0) fault = TFoldFault::DivideByZero;
          else r = a / b;
          break;
        default:
          if (!isCompare) fault = TFoldFault::Mismatch;
          else setBool(compareResult(a < b ? -1 : a > b));
          break;
      }
      // Comparisons are kept out because setBool has already turned L into a Boolean, and storing
      // r would overwrite it.
      if (fault == TFoldFault::None && !isCompare && !StoreFloat(L, lc, r)) fault = TFoldFault::Math;
    }
  } else if (lc == tcCurrency) {
    if (!rOrdinal && !rFloat) {
      fault = TFoldFault::Mismatch;
    } else {
      // This is the raw count, not the amount. Sums, differences and comparisons therefore scale
      // the right side by 10000, while a product or quotient by a plain number keeps the scale:
      // 1.5 + 2 is 15000 + 20000 = 35000, and 1.5 * 2.5 is 15000 * 2.5 = 37500, or 3.75.
      const long double a = (long double)L.Currency;
      const long double b = rFloat ? FloatOf(R, rc) : (long double)ConstOrdinalValue(R);
      long double r = 0;
      switch (Op) {
        case boAdd: r = a + b * 10000.0L; break;
        case boSub: r = a - b * 10000.0L; break;
        case boMul: r = a * b; break;
        case boDiv:
          if (b == 0) fault = TFoldFault::DivideByZero;
          else r = a / b;
          break;
        default:
          if (!isCompare) fault = TFoldFault::Mismatch;
          else {
            const long double sb = b * 10000.0L;
            setBool(compareResult(a < sb ? -1 : a > sb));
          }
          break;
      }
      if (fault == TFoldFault::None && !isCompare) {
        int64_t count = 0;
        // Rounds to a whole count: 1 / 3 is 10000 / 3 and is stored as 3333, that is 0.3333.
        if (!CurrencyOf(r, count)) fault = TFoldFault::Math;
        else L.Currency = count;
      }
    }
  } else if (IsTextCode(lc)) {
    // Text knows concatenation and equality only. The right side is converted to the left side's
    // width, so the left operand decides whether the result is narrow or wide.
    if (!IsTextCode(rc) || (Op != boAdd && Op != boEQ && Op != boNE)) {
      fault = TFoldFault::Mismatch;
    } else if (IsNarrowCode(lc)) {
      std::string a = lc == tcChar ? std::string(1, char(L.U8)) : L.Str;
      std::string b = rc == tcChar ? std::string(1, char(R.U8))
                      : rc == tcAnsiString ? R.Str
                      : rc == tcWideChar ? NarrowText(std::u16string(1, char16_t(R.U16)))
                                         : NarrowText(R.WStr);
      if (Op == boAdd) {
        // A single character cannot hold the joined text, so the type grows to a string. S64 is
        // cleared next to drop the old character value.
        if (lc == tcChar) L.ValueType = BaseTypeOf(tcAnsiString);
        L.S64 = 0;
        L.Str = a + b;
      } else {
        setBool(Op == boEQ ? a == b : a != b);
      }
    } else {
      std::u16string a = lc == tcWideChar ? std::u16string(1, char16_t(L.U16)) : L.WStr;
      std::u16string b = rc == tcWideChar ? std::u16string(1, char16_t(R.U16))
                         : rc == tcChar ? WidenText(std::string(1, char(R.U8)))
                         : rc == tcAnsiString ? WidenText(R.Str)
                                              : R.WStr;
      if (Op == boAdd) {
        // As in the narrow case, only the single character changes its type; a wide or Unicode
        // string on the left keeps its own.
        if (lc == tcWideChar) L.ValueType = BaseTypeOf(tcUnicodeString);
        L.S64 = 0;
        L.WStr = a + b;
      } else {
        setBool(Op == boEQ ? a == b : a != b);
      }
    }
  } else if (lc == tcSet) {
    // The size test matters for the loops below, which index both strings by the length of the
    // left one.
    if (rc != tcSet || ResolveTypeLink(L.ValueType) != ResolveTypeLink(R.ValueType) || L.Str.size() != R.Str.size()) {
      fault = TFoldFault::Mismatch;
    } else {
      std::string& a = L.Str;
      const std::string& b = R.Str;
      switch (Op) {
        case boAdd:
          // Sets combine byte by byte. With {0, 1} as 03 and {1, 2} as 06, the union is 07, the
          // difference 01 and the intersection 02.
          for (size_t i = 0; i < a.size(); ++i) a[i] = char(uint8_t(a[i]) | uint8_t(b[i]));
          break;
        case boSub:
          for (size_t i = 0; i < a.size(); ++i) a[i] = char(uint8_t(a[i]) & ~uint8_t(b[i]));
          break;
        case boMul:
          for (size_t i = 0; i < a.size(); ++i) a[i] = char(uint8_t(a[i]) & uint8_t(b[i]));
          break;
        case boGE:
        case boLE: {
          // GE: the left contains the right; LE: the left is contained in the right.
          bool holds = true;
          for (size_t i = 0; i < a.size(); ++i) {
            const uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
            if (Op == boGE ? (y & ~x) != 0 : (x & ~y) != 0) holds = false;
          }
          // Must follow the loop: setBool clears L.Str, which a refers to.
          setBool(holds);
          break;
        }
        case boEQ:
        case boNE: setBool((a == b) == (Op == boEQ)); break;
        default: fault = TFoldFault::Mismatch; break;
      }
    }
  } else {
    fault = TFoldFault::Mismatch;
  }

  switch (fault) {
    case TFoldFault::None:
      if (Mark) UseType(L.ValueType);
      return true;
    case TFoldFault::Mismatch: return Error(ekTypeMismatch);
    case TFoldFault::DivideByZero: return Error(ekDivideByZero);
    case TFoldFault::Math: return Error(ekMathError);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------
// The folder of expression trees

bool TQvCompilerImpl::FoldTree(std::unique_ptr<TQvValue>& Slot) {
  // Folds in place: Slot may own a different node afterwards, so pointers taken from it before the
  // call can dangle. An empty slot and other node kinds count as success and stay as they are.
  TQvValue* n = Slot.get();
  if (!n) return true;
  if (n->Kind == TQvValueKind::BinOp) {
    // A chain of binary nodes along their left operands (a flat operator chain) is folded bottom-up in a
    // loop; right operands are folded by recursion, which only real nesting deepens.
    const size_t base = FFoldChain.size();
    // FFoldChain is one stack shared by the nested calls. A call works on the entries from base
    // upwards and this guard drops them on the way out, error returns included, so the caller
    // finds its own entries as it left them.
    struct Truncate {
      std::vector<std::unique_ptr<TQvValue>*>& V;
      size_t Size;
      ~Truncate() { V.resize(Size); }
    } truncate{FFoldChain, base};
    std::unique_ptr<TQvValue>* s = &Slot;
    // Collects the slots from the top down, so the deepest operator is last and the loop below
    // starts with it. For 1 + 2 + 3 the inner node becomes 3 first, and the outer one then sees
    // two constants and becomes 6.
    while (*s && (*s)->Kind == TQvValueKind::BinOp) {
      FFoldChain.push_back(s);
      s = &static_cast<TQvBinValueOp*>(s->get())->Left;
    }
    // Only operator nodes have anything to fold below them.
    auto hasOperator = [](const std::unique_ptr<TQvValue>& v) {
      return v && (v->Kind == TQvValueKind::BinOp || v->Kind == TQvValueKind::UnOp);
    };
    if (hasOperator(*s) && !FoldTree(*s)) return false;
    for (size_t i = FFoldChain.size(); i-- > base;) {
      // Refers to the slot in the tree, not to the element of FFoldChain, so it stays valid when
      // the recursion below makes that vector grow.
      std::unique_ptr<TQvValue>& slot = *FFoldChain[i];
      auto* b = static_cast<TQvBinValueOp*>(slot.get());
      if (hasOperator(b->Right) && !FoldTree(b->Right)) return false;
      // With a non-constant operand the node stays, keeping whatever was folded beneath it. x + 1
      // + 2 is (x + 1) + 2, so its 1 and 2 are not joined.
      if (b->Left && b->Right && b->Left->Kind == TQvValueKind::Data && b->Right->Kind == TQvValueKind::Data) {
        auto* ld = static_cast<TQvValueData*>(b->Left.get());
        auto* rd = static_cast<TQvValueData*>(b->Right.get());
        if (!ld->Data || !rd->Data) return Error(ekTypeMismatch);
        if (!ApplyConstOp(b->Op, *ld->Data, *rd->Data, true)) return false;
        auto folded = std::make_unique<TQvValueData>();
        folded->Data = std::move(ld->Data);
        folded->SourcePos = b->SourcePos;
        folded->SourceRow = b->SourceRow;
        folded->SourceCol = b->SourceCol;
        // This frees the binary node with both operands; the result and the position had to be
        // taken out before, and b, ld and rd are dangling from here on.
        slot = std::move(folded);
      }
    }
    return true;
  }
  if (n->Kind == TQvValueKind::UnOp) {
    auto* u = static_cast<TQvUnValueOp*>(n);
    if (!FoldTree(u->Operand)) return false;
    return FoldUnary(Slot);
  }
  return true;
}

// Slot must hold a unary node whose operand has been folded already, as FoldTree does. A
// non-constant operand leaves the node in place and is no error.
bool TQvCompilerImpl::FoldUnary(std::unique_ptr<TQvValue>& Slot) {
  auto* u = static_cast<TQvUnValueOp*>(Slot.get());
  if (!u->Operand || u->Operand->Kind != TQvValueKind::Data) return true;
  auto* d = static_cast<TQvValueData*>(u->Operand.get());
  if (!d->Data) return Error(ekTypeMismatch);
  TQvConstValue& v = *d->Data;
  const uint8_t c = ConstBaseCode(v);
  switch (u->Op) {
    case uoNot:
      // Boolean is tested apart from the integers because it is stored as an enumeration. The mask
      // keeps the ordinal at 0 or 1; a bare ~0 would be stored as 4294967295.
      if (IsBooleanType(ResolveTypeLink(v.ValueType))) {
        StoreConstOrdinal(v, (~ConstOrdinalValue(v)) & 1);  // true and false swap
      } else if (IsIntegerCode(c)) {
        // The store cuts the flipped bits to the type's width: NOT of a tcU8 5 is 250.
        StoreConstOrdinal(v, ~ConstOrdinalValue(v));
      } else {
        return Error(ekTypeMismatch);
      }
      break;
    case uoNeg:
      // Has to come before the integer case, which would wrap a 32-bit unsigned value: 4294967295
      // would turn into 1.
      if (NegateUnsigned32(v)) break;
      if (IsIntegerCode(c)) StoreConstOrdinal(v, int64_t(0 - uint64_t(ConstOrdinalValue(v))));
      else if (c == tcSingle) v.Single = -v.Single;
      else if (c == tcDouble) v.Double = -v.Double;
      else if (c == tcExtended) v.Extended = -v.Extended;
      else if (c == tcCurrency) v.Currency = int64_t(0 - uint64_t(v.Currency));
      else return Error(ekTypeMismatch);
      break;
    case uoCast: {
      // Integer and character conversions only. An enumeration (Boolean included) is read by its
      // ordinal as the source of an integer conversion, which ORD of an enumerated constant needs; a
      // constant cast to an enumerated or floating type is refused.
      TQvType* target = u->ResultType;
      // An unresolved target gives tcNone and is refused by the default case below.
      const uint8_t tc = [&] {
        TQvType* t = ResolveTypeLink(target);
        return t ? t->BaseType : uint8_t(tcNone);
      }();
      const bool intSource = IsIntegerCode(c) || c == tcEnum;
      bool ok;
      switch (tc) {
        case tcU8:
        case tcS8:
        case tcU16:
        case tcS16:
        case tcU32:
        case tcS32:
        case tcS64: ok = intSource || c == tcChar || c == tcWideChar; break;
        case tcChar: ok = IsIntegerCode(c) || c == tcChar; break;
        default: ok = false; break;
      }
      if (!ok) return Error(ekTypeMismatch);
      auto value = std::make_unique<TQvConstValue>(target);
      // Reads by the source type and cuts to the target's width, so 321 cast to tcChar becomes 65.
      StoreConstOrdinal(*value, ConstOrdinalValue(v));
      UseType(target);
      auto folded = std::make_unique<TQvValueData>();
      folded->Data = std::move(value);
      folded->SourcePos = u->SourcePos;
      folded->SourceRow = u->SourceRow;
      folded->SourceCol = u->SourceCol;
      // Frees the cast node together with the operand that v refers to.
      Slot = std::move(folded);
      return true;
    }
    default: return true;
  }
  // NOT and negation: the operand (with its own position) takes the operator's place.
  TQvValuePtr operand = std::move(u->Operand);
  Slot = std::move(operand);
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Constant expressions of declarations

namespace {

class TConstOperation {
 public:
  enum TKind : uint8_t { Un, Bin, Data };
  explicit TConstOperation(TKind k) : Kind(k) {}
  virtual ~TConstOperation() = default;
  // Set by the constructor of the derived class; the evaluator and the chain destructor cast by it
  // without a further check.
  const TKind Kind;
  int32_t SourcePos = 0, SourceRow = 0, SourceCol = 0;
};
using TConstPtr = std::unique_ptr<TConstOperation>;

class TUnConstOperation : public TConstOperation {
 public:
  TUnConstOperation() : TConstOperation(Un) {}
  uint8_t Op = 0;  // 0 NOT, 1 negation
  TConstPtr Operand;
};

class TBinConstOperation : public TConstOperation {
 public:
  TBinConstOperation() : TConstOperation(Bin) {}
  ~TBinConstOperation() override;
  uint8_t Op = 0;
  TConstPtr Right, Left;
};

// A flat operator chain grows along the left operands: they are freed in a loop.
TBinConstOperation::~TBinConstOperation() {
  // Left to the default, a chain of 100000 operators would nest as many destructor calls. Here a
  // node loses its left operand before it is freed, so its own destructor finds nothing to follow
  // there. Right operands are still freed by recursion.
  TConstPtr next = std::move(Left);
  while (next && next->Kind == Bin) {
    TConstPtr below = std::move(static_cast<TBinConstOperation*>(next.get())->Left);
    next = std::move(below);
  }
}

class TConstData : public TConstOperation {
 public:
  TConstData() : TConstOperation(Data) {}
  // ReadConstFactor returns no node without a value, and EvaluateConstTree relies on that when it
  // dereferences this.
  std::unique_ptr<TQvConstValue> Value;
};

// Takes the position of the current token, so it has to be called before Next.
void PlaceAt(TConstOperation* n, TQvCompilerImpl& C) {
  n->SourcePos = C.TokPos();
  n->SourceRow = C.TokRow();
  n->SourceCol = C.TokCol();
}

TConstPtr ReadConstRelation(TQvCompilerImpl& C);
TConstPtr ReadConstTerm(TQvCompilerImpl& C);

// The lowest level of the grammar; relations, simple expressions and terms are built above it, and
// parentheses lead back to the top. As in the other readers, a null result means that no tree
// could be read.
TConstPtr ReadConstFactor(TQvCompilerImpl& C) {
  // The guard below exists only after a successful entry, so a refused one is not matched by
  // LeaveNesting.
  if (!C.EnterNesting()) return nullptr;
  struct Leave {
    TQvCompilerImpl& C;
    ~Leave() { C.LeaveNesting(); }
  } leave{C};
  switch (C.Tok()) {
    case tokIdentifier: {
      const int32_t i = C.FindConstant(C.TokText());
      // A constant that is listed but has no value is reported just like an unknown name.
      if (i < 0 || !C.FConsts[size_t(i)]->Value) {
        C.Error(ekUnknownIdentifier, C.TokOriginal());
        return nullptr;
      }
      auto d = std::make_unique<TConstData>();
      PlaceAt(d.get(), C);
      d->Value = TQvCompilerImpl::CopyConst(*C.FConsts[size_t(i)]->Value);
      C.Next();
      return d;
    }
    case tokOpenRound: {
      C.Next();
      auto e = ReadConstRelation(C);
      if (!e) return nullptr;
      if (C.Tok() != tokCloseRound) {
        C.Error(ekCloseRoundExpected);
        return nullptr;
      }
      C.Next();
      return e;
    }
    case tokMinus:
    case kwNot: {
      auto u = std::make_unique<TUnConstOperation>();
      PlaceAt(u.get(), C);
      // Noted before Next moves past the sign. In -2 * 3 + 4 the minus takes the term 2 * 3,
      // giving -6 + 4 = -2.
      const bool neg = C.Tok() == tokMinus;
      u->Op = neg ? 1 : 0;
      C.Next();
      // Negation applies to a term, NOT to a factor.
      u->Operand = neg ? ReadConstTerm(C) : ReadConstFactor(C);
      if (!u->Operand) return nullptr;
      return u;
    }
    case tokInteger:
    case tokHexInteger:
    case tokReal:
    case tokString:
    case tokChar: {
      auto d = std::make_unique<TConstData>();
      PlaceAt(d.get(), C);
      d->Value = C.Tok() == tokString || C.Tok() == tokChar ? C.ReadStringLiteral() : C.ReadNumberLiteral();
      if (!d->Value) return nullptr;
      return d;
    }
    default:
      C.Error(ekSyntaxError);
      return nullptr;
  }
}

// A chain of operators at one level counts as no nesting (see ReadLevel in expressions.cpp).
template <class ReadOperand, class OperatorOf>
TConstPtr ReadConstLevel(TQvCompilerImpl& C, ReadOperand&& Read, OperatorOf&& OpOf) {
  // Builds a left-associative chain, so 10 - 3 - 2 is (10 - 3) - 2 = 5. OpOf returns 0xFF for a
  // token that is no operator of this level; the loop then stops and leaves that token to the
  // caller.
  auto left = Read(C);
  while (left) {
    const uint8_t op = OpOf(C.Tok());
    if (op == 0xFF) break;
    auto b = std::make_unique<TBinConstOperation>();
    b->SourcePos = left->SourcePos;
    b->SourceRow = left->SourceRow;
    b->SourceCol = left->SourceCol;
    b->Op = op;
    C.Next();
    b->Right = Read(C);
    if (!b->Right) {
      // A missing right operand drops the part read so far, so the caller gets null and not a
      // shortened expression.
      left.reset();
      break;
    }
    b->Left = std::move(left);
    left = std::move(b);
  }
  return left;
}

TConstPtr ReadConstTerm(TQvCompilerImpl& C) {
  return ReadConstLevel(C, ReadConstFactor, [](uint8_t t) -> uint8_t {
    const uint8_t op = MultiplyingOperator(t);
    // boAs shares this precedence but is not part of constant expressions; it ends the term like a
    // foreign token, as boIn and boIs do in ReadConstRelation.
    return op == boAs ? 0xFF : op;
  });
}

TConstPtr ReadConstSimple(TQvCompilerImpl& C) {
  return ReadConstLevel(C, ReadConstTerm, AddingOperator);
}

TConstPtr ReadConstRelation(TQvCompilerImpl& C) {
  return ReadConstLevel(C, ReadConstSimple, [](uint8_t t) -> uint8_t {
    const uint8_t op = RelationalOperator(t);
    return op == boIn || op == boIs ? 0xFF : op;
  });
}

// Returns a fresh record owned by the caller and leaves the tree unchanged; null means that the
// evaluation failed.
std::unique_ptr<TQvConstValue> EvaluateConstTree(TQvCompilerImpl& C, const TConstOperation* n) {
  switch (n->Kind) {
    case TConstOperation::Data: {
      const TQvConstValue& v = *static_cast<const TConstData*>(n)->Value;
      // A one-byte string literal or constant counts as a character when it is used as an operand
      // or as the whole expression. Joining two of them gives a string again in ApplyConstOp.
      if (TQvCompilerImpl::ConstBaseCode(v) == tcAnsiString && v.Str.size() == 1) {
        auto ch = std::make_unique<TQvConstValue>(C.BaseTypeOf(tcChar));
        ch->U8 = uint8_t(v.Str[0]);
        return ch;
      }
      return TQvCompilerImpl::CopyConst(v);
    }
    case TConstOperation::Bin: {
      // The chain along the left operands in a loop, bottom-up; right operands by recursion.
      std::vector<const TBinConstOperation*> chain;
      const TConstOperation* bottom = n;
      while (bottom->Kind == TConstOperation::Bin) {
        chain.push_back(static_cast<const TBinConstOperation*>(bottom));
        bottom = chain.back()->Left.get();
      }
      // l collects the result: for 2 * 3 + 4 it starts as 2, becomes 6 and then 10.
      auto l = EvaluateConstTree(C, bottom);
      if (!l) return nullptr;
      for (size_t i = chain.size(); i-- > 0;) {
        auto r = EvaluateConstTree(C, chain[i]->Right.get());
        if (!r) return nullptr;
        if (!C.ApplyConstOp(chain[i]->Op, *l, *r, false)) return nullptr;
      }
      return l;
    }
    case TConstOperation::Un: {
      auto* u = static_cast<const TUnConstOperation*>(n);
      auto v = EvaluateConstTree(C, u->Operand.get());
      if (!v) return nullptr;
      const uint8_t c = TQvCompilerImpl::ConstBaseCode(*v);
      if (u->Op == 0) {
        // NOT flips the bits of integers only (Boolean constants are enumerations).
        if (!IsIntegerCode(c)) {
          C.Error(ekTypeMismatch);
          return nullptr;
        }
        TQvCompilerImpl::StoreConstOrdinal(*v, ~TQvCompilerImpl::ConstOrdinalValue(*v));
      } else if (C.NegateUnsigned32(*v)) {
      } else if (IsIntegerCode(c)) {
        // Unsigned 32-bit values were dealt with by NegateUnsigned32 just above. Subtracting in
        // uint64_t lets the smallest Int64 wrap to itself without signed overflow.
        TQvCompilerImpl::StoreConstOrdinal(*v, int64_t(0 - uint64_t(TQvCompilerImpl::ConstOrdinalValue(*v))));
      } else if (c == tcSingle) {
        v->Single = -v->Single;
      } else if (c == tcDouble) {
        v->Double = -v->Double;
      } else if (c == tcExtended) {
        v->Extended = -v->Extended;
      } else if (c == tcCurrency) {
        v->Currency = int64_t(0 - uint64_t(v->Currency));
      } else {
        C.Error(ekTypeMismatch);
        return nullptr;
      }
      return v;
    }
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<TQvConstValue> TQvCompilerImpl::ReadConstExpression(uint8_t StopToken) {
  (void)StopToken;  // callers test the token that follows
  // The whole expression is read before anything is computed, so a type or arithmetic error
  // surfaces only after its last token has been consumed.
  TConstPtr tree = ReadConstRelation(*this);
  if (!tree) return nullptr;
  return EvaluateConstTree(*this, tree.get());
}
