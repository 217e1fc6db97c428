// The operations behind opAssign, opPush, opCalc, opCompare, opNot, opNeg, opBitNot, opInc and opDec:
// assignment with conversion, arithmetic in place, comparison into a Boolean destination, and the unary
// operations. Each returns true on success; on failure the runtime error has been raised on the executor
// (ErTypeMismatch for an unsupported combination, ErDivideByZero, ErMathError, erOutofRecordRange,
// erInterfaceNotSupported, erInvalidOpcodeParameter, or erException with the message of a conversion
// that failed). No C++ exception leaves these routines.
//
// Integer arithmetic wraps in two's complement at the operand's width; division is checked before
// dividing (integer and float division by zero: ErDivideByZero); the lowest value div -1 gives the
// lowest value and mod -1 gives 0.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/values.h"

class TQvExec;
class IUnknown;
struct TQvGUID;
class TQvTypeRec;
class TQvTypeRec_Class;

// The operation numbers are those of the instruction table (calcAdd 0 ... calcAs 10, cmpGE 0 ... cmpIs 7).

// ---- Real arithmetic on plain numbers (values.h: QvIsPlainNumber), shared by the general operations and
// the interpreter's fast loop. Computed in extended precision and rounded to the destination's precision.

// a (op) b for the six orderings (cmpGE ... cmpEQ).
template <class T>
QV_ALWAYS_INLINE bool QvOrder(T a, T b, uint8_t op) {
  switch (op) {
    case 0: return a >= b;
    case 1: return a <= b;
    case 2: return a > b;
    case 3: return a < b;
    case 4: return a != b;
    default: return a == b;
  }
}

// A real destination's value (tcSingle, tcDouble, tcExtended).
QV_ALWAYS_INLINE long double QvLoadReal(const void* d, uint8_t code) {
  switch (code) {
    case tcSingle: return QvLoad<float>(d);
    case tcDouble: return QvLoad<double>(d);
    default: return LoadExtended(d);
  }
}

// Stores x into a real destination, rounded to its precision; false, with nothing stored, when x is not
// finite or overflows the destination (a math error for the general operations).
QV_ALWAYS_INLINE bool QvStoreReal(void* d, uint8_t code, long double x) {
  switch (code) {
    case tcSingle: {  // not finite when x is not, or overflows
      const float f = float(x);
      if (!std::isfinite(f)) return false;
      QvStore<float>(d, f);
      return true;
    }
    case tcDouble: {
      const double f = double(x);
      if (!std::isfinite(f)) return false;
      QvStore<double>(d, f);
      return true;
    }
    default:
      if (!std::isfinite(x)) return false;
      StoreExtendedBytes(d, x);
      return true;
  }
}

// x (op) y, op calcAdd to calcDiv, before rounding, for a real destination of value x or a currency
// destination (dc tcCurrency) of count x. y is the source's value, or its count when currencySource. A
// real destination takes a currency's count c as (x * 10000 +- c) / 10000, x * (c / 10000), x / (c / 10000);
// a currency destination adds and subtracts a number times 10000, multiplies and divides by it, and takes
// a currency's count as x +- c, x * c / 10000, x / c * 10000. False for a zero divisor.
QV_ALWAYS_INLINE bool QvRealResult(uint8_t dc, long double x, bool currencySource, long double y, uint8_t op,
                                    long double& r) {
  if (op == 3 && y == 0) return false;
  if (currencySource) {
    if (dc == tcCurrency) {
      switch (op) {
        case 0: r = x + y; break;
        case 1: r = x - y; break;
        case 2: r = x * y / 10000.0L; break;
        default: r = x / y * 10000.0L; break;
      }
    } else {
      switch (op) {
        case 0: r = (x * 10000.0L + y) / 10000.0L; break;
        case 1: r = (x * 10000.0L - y) / 10000.0L; break;
        case 2: r = x * (y / 10000.0L); break;
        default: r = x / (y / 10000.0L); break;
      }
    }
  } else if (dc == tcCurrency) {
    switch (op) {
      case 0: r = x + y * 10000.0L; break;
      case 1: r = x - y * 10000.0L; break;
      case 2: r = x * y; break;
      default: r = x / y; break;
    }
  } else {
    switch (op) {
      case 0: r = x + y; break;
      case 1: r = x - y; break;
      case 2: r = x * y; break;
      default: r = x / y; break;
    }
  }
  return true;
}

// ---- Double steps: double(x (op) y), op calcAdd to calcDiv (y nonzero for calcDiv), as QvRealResult and
// QvStoreReal compute it for a tcDouble destination and source: the exact result rounded to extended
// precision, then to double. Where long double is the x87 format, one SSE operation (correctly rounded)
// gives that double unless the extended rounding lands on a point halfway between two doubles that the
// exact result is not on. An error-free transform of the operation (the sum's error by TwoSum, the
// product's and the quotient's remainder by FMA or Dekker's split) shows how far the exact result lies
// from the halfway points; results too close to one, and those the transform cannot take as exact (near
// the ends of the range, subnormal, not finite), take the extended path.
#if (defined(__x86_64__) || defined(_M_X64)) && LDBL_MANT_DIG == 64 && FLT_EVAL_METHOD == 0
#define QV_DOUBLE_STEP_SSE 1
#else
#define QV_DOUBLE_STEP_SSE 0
#endif

namespace qvreal {
#if QV_DOUBLE_STEP_SSE
// Whether the processor has the fused multiply-add (the product's error in one instruction).
#if defined(__FMA__)
inline constexpr bool HasFma = true;
#else
inline const bool HasFma = (__builtin_cpu_init(), __builtin_cpu_supports("fma"));
#endif
#endif
// Whether |x| lies in [2^-480, 2^482): products and quotients of two such numbers, and the transforms'
// partial products, neither overflow nor leave the normal range.
QV_ALWAYS_INLINE bool InExactRange(double x) {
  return ((std::bit_cast<uint64_t>(x) >> 52 & 0x7FF) - uint64_t(1023 - 480)) <= 961;
}
// Whether |x| lies in [2^-960, 2^1001): the error of a product rounded to such a number is a double.
QV_ALWAYS_INLINE bool InProductRange(double x) {
  return ((std::bit_cast<uint64_t>(x) >> 52 & 0x7FF) - uint64_t(1023 - 960)) <= 1960;
}
// a * b + c rounded once (Fma: the processor has the instruction).
template <bool Fma>
QV_ALWAYS_INLINE double MulAdd(double a, double b, double c) {
  static_assert(Fma);
#if defined(__FMA__)
  return __builtin_fma(a, b, c);
#else
  asm("vfmadd213sd %2, %1, %0" : "+x"(a) : "x"(b), "x"(c));
  return a;
#endif
}
// The exact a * b less p = a * b rounded (Fma, or both in the exact range).
template <bool Fma>
QV_ALWAYS_INLINE double ProductError(double a, double b, double p) {
  if constexpr (Fma) {
    return MulAdd<true>(a, b, -p);
  } else {
    constexpr double split = 134217729.0;  // 2^27 + 1
    const double ca = split * a, ah = ca - (ca - a), al = a - ah;
    const double cb = split * b, bh = cb - (cb - b), bl = b - bh;
    return ((ah * bh - p) + ah * bl + al * bh) + al * bl;
  }
}
}  // namespace qvreal

// The SSE step: true with s the result when it is the extended path's double and finite, false when it
// may not be.
// Fma: the product's error by the processor's fused multiply-add, else by Dekker's split.
template <bool Fma>
QV_ALWAYS_INLINE bool QvDoubleStepFast(double x, double y, uint8_t op, double& s) {
  double e;  // the exact result less s
  switch (op) {
    case 0: case 1: {  // TwoSum: exact for a sum that does not overflow
      const double b = op == 0 ? y : -y;
      s = x + b;
      // Exponents at most 10 apart: the exact sum has at most 64 bits, so the extended rounding is exact (also
      // for a sum that overflows or is subnormal, and for zeros).
      const uint32_t ex = uint32_t(std::bit_cast<uint64_t>(x) >> 52) & 0x7FF;
      const uint32_t ey = uint32_t(std::bit_cast<uint64_t>(y) >> 52) & 0x7FF;
      if (ex - ey + 10 <= 20) return std::fabs(s) <= DBL_MAX;
      if (!(std::fabs(s) <= 0x1p1000)) return false;
      const double bv = s - x;
      e = (x - (s - bv)) + (b - bv);
      if (e == 0) return true;
      break;
    }
    case 2:
      s = x * y;
      if (Fma ? !qvreal::InProductRange(s) : !qvreal::InExactRange(x) || !qvreal::InExactRange(y))
        return s == 0 && (x == 0 || y == 0);
      e = qvreal::ProductError<Fma>(x, y, s);
      if (e == 0) return true;
      break;
    default: {  // the remainder x - s * y, exact; the exact result less s is the remainder / y
      s = x / y;
      if (!qvreal::InExactRange(x) || !qvreal::InExactRange(y)) return s == 0 && x == 0;
      double r;
      if constexpr (Fma) {
        r = qvreal::MulAdd<true>(-s, y, x);
      } else {
        const double p = s * y;
        r = (x - p) - qvreal::ProductError<false>(s, y, p);
      }
      if (r == 0) return true;
      const double half = std::bit_cast<double>(std::bit_cast<uint64_t>(s) & 0x7FF0000000000000u) * 0x1p-53;
      return std::fabs(r) < (half - half * 0x1p-10) * std::fabs(y);  // as below, with a margin for the product
    }
  }
  // |e| is at most half an ulp of s; the extended rounding lands on the halfway point of that side only from
  // within 2^-11 of half an ulp of it, and an exact result on that point (|e| half an ulp) stays there.
  // (Below a power of two the halfway point is closer, but a result rounded there goes back to the power of
  // two, which is even.) Compared as bit patterns: half is s's exponent less 53, 2^-10 of it less 2^43.
  const int64_t half = int64_t(std::bit_cast<uint64_t>(s) & 0x7FF0000000000000u) - (int64_t(53) << 52);
  const int64_t a = int64_t(std::bit_cast<uint64_t>(e) & 0x7FFFFFFFFFFFFFFFu);
  return a < half - (int64_t(1) << 43) || a == half;
}

// x (op) y when its exact result is a double (in range, y nonzero for calcDiv): true with s that result
// (also the step's result in extended precision); false when it may not be one.
template <bool Fma>
QV_ALWAYS_INLINE bool QvDoubleExactFast(double x, double y, uint8_t op, double& s) {
  switch (op) {
    case 0: case 1: {
      const double b = op == 0 ? y : -y;
      s = x + b;
      if (!(std::fabs(s) <= 0x1p1000)) return false;
      const double bv = s - x;
      return (x - (s - bv)) + (b - bv) == 0;
    }
    case 2:
      s = x * y;
      if (Fma ? !qvreal::InProductRange(s) : !qvreal::InExactRange(x) || !qvreal::InExactRange(y))
        return s == 0 && (x == 0 || y == 0);
      return qvreal::ProductError<Fma>(x, y, s) == 0;
    default: {
      s = x / y;
      if (!qvreal::InExactRange(x) || !qvreal::InExactRange(y)) return s == 0 && x == 0;
      if constexpr (Fma) {
        return qvreal::MulAdd<true>(-s, y, x) == 0;
      } else {
        const double p = s * y;
        return (x - p) - qvreal::ProductError<false>(s, y, p) == 0;
      }
    }
  }
}

// QvDoubleExactFast where the SSE step is taken, else false.
QV_ALWAYS_INLINE bool QvDoubleExact(double x, double y, uint8_t op, double& s) {
#if QV_DOUBLE_STEP_SSE
  return qvreal::HasFma ? QvDoubleExactFast<true>(x, y, op, s) : QvDoubleExactFast<false>(x, y, op, s);
#else
  (void)x, (void)y, (void)op, (void)s;
  return false;
#endif
}

// QvDoubleStepFast where the SSE step is taken, else false.
QV_ALWAYS_INLINE bool QvDoubleStepSse(double x, double y, uint8_t op, double& s) {
#if QV_DOUBLE_STEP_SSE
  return qvreal::HasFma ? QvDoubleStepFast<true>(x, y, op, s) : QvDoubleStepFast<false>(x, y, op, s);
#else
  (void)x, (void)y, (void)op, (void)s;
  return false;
#endif
}

// The extended path itself.
QV_ALWAYS_INLINE double QvDoubleStepExtended(double x, double y, uint8_t op) {
  const long double a = x, b = y;
  switch (op) {
    case 0: return double(a + b);
    case 1: return double(a - b);
    case 2: return double(a * b);
    default: return double(a / b);
  }
}

QV_ALWAYS_INLINE double QvDoubleStep(double x, double y, uint8_t op) {
  double s;
  if (QvDoubleStepSse(x, y, op, s)) [[likely]]
    return s;
  return QvDoubleStepExtended(x, y, op);
}

// QvDoubleStepFinite where whether the processor has the fused multiply-add is known (Fma; it is the value
// of qvreal::HasFma wherever the SSE step is taken).
template <bool Fma>
QV_ALWAYS_INLINE bool QvDoubleStepFiniteWith(double x, double y, uint8_t op, double& r) {
#if QV_DOUBLE_STEP_SSE
  if (QvDoubleStepFast<Fma>(x, y, op, r)) [[likely]]
    return true;
#endif
  if (op == 3 && y == 0) return false;
  r = QvDoubleStepExtended(x, y, op);
  return std::isfinite(r);
}

// r := QvDoubleStep(x, y, op) for any y; false for a zero divisor and for a result that is not finite (a
// math error for the general operations).
QV_ALWAYS_INLINE bool QvDoubleStepFinite(double x, double y, uint8_t op, double& r) {
#if QV_DOUBLE_STEP_SSE
  if (qvreal::HasFma) return QvDoubleStepFiniteWith<true>(x, y, op, r);
#endif
  return QvDoubleStepFiniteWith<false>(x, y, op, r);
}
// QvDoubleExact where whether the processor has the fused multiply-add is known (Fma).
template <bool Fma>
QV_ALWAYS_INLINE bool QvDoubleExactWith(double x, double y, uint8_t op, double& s) {
#if QV_DOUBLE_STEP_SSE
  return QvDoubleExactFast<Fma>(x, y, op, s);
#else
  (void)x, (void)y, (void)op, (void)s;
  return false;
#endif
}

// A plain-number source of QvRealResult: its value, or its count for a currency; false for other codes.
QV_ALWAYS_INLINE bool QvRealSource(const void* s, uint8_t sc, bool& currency, long double& y) {
  currency = sc == tcCurrency;
  if (!currency) return QvPlainExtended(s, sc, y);
  y = (long double)QvLoad<int64_t>(s);
  return true;
}

// dest := dest (op) src for a real or currency destination and a plain-number source, as CalcValue computes
// it; false, with nothing written, for anything else and for every case that raises an error (a zero
// divisor, a result that is not finite or does not fit): CalcValue then decides.
QV_ALWAYS_INLINE bool QvRealCalc(void* d, uint8_t dc, const void* s, uint8_t sc, uint8_t op) {
  bool currency;
  long double y, r;
  if (op > 3) return false;
  if (dc == tcDouble && sc == tcDouble) {  // the commonest pair, with its rules resolved here
    const double b = QvLoad<double>(s);
    if (op == 3 && b == 0) return false;
    const double f = QvDoubleStep(QvLoad<double>(d), b, op);
    if (!std::isfinite(f)) return false;
    QvStore<double>(d, f);
    return true;
  }
  if (!QvRealSource(s, sc, currency, y)) return false;
  // Each destination code by itself, so that its rules are resolved here and not per operation.
  switch (dc) {
    case tcDouble:
      return QvRealResult(tcDouble, QvLoadReal(d, tcDouble), currency, y, op, r) && QvStoreReal(d, tcDouble, r);
    case tcExtended:
      return QvRealResult(tcExtended, QvLoadReal(d, tcExtended), currency, y, op, r) && QvStoreReal(d, tcExtended, r);
    case tcSingle:
      return QvRealResult(tcSingle, QvLoadReal(d, tcSingle), currency, y, op, r) && QvStoreReal(d, tcSingle, r);
    case tcCurrency: {
      int64_t count;
      if (!QvRealResult(tcCurrency, (long double)QvLoad<int64_t>(d), currency, y, op, r) ||
          !QvTryScaledToCount(r, count))
        return false;
      QvStore<int64_t>(d, count);
      return true;
    }
    default: return false;
  }
}

// dest := src for a real or currency destination and a plain-number source, as AssignValue converts it;
// false, with nothing written, for anything else and for a value that raises an error there.
QV_ALWAYS_INLINE bool QvRealAssign(void* d, uint8_t dc, const void* s, uint8_t sc) {
  if (dc == sc) {  // copied as they are
    switch (dc) {
      case tcSingle: QvStore<uint32_t>(d, QvLoad<uint32_t>(s)); return true;
      case tcDouble: case tcCurrency: QvStore<uint64_t>(d, QvLoad<uint64_t>(s)); return true;
      case tcExtended: std::memmove(d, s, 10); return true;
      default: return false;
    }
  }
  if (dc == tcCurrency) {
    int64_t count;
    if (!QvPlainCurrency(s, sc, count)) return false;
    QvStore<int64_t>(d, count);
    return true;
  }
  long double x;
  return QvIsRealCode(dc) && QvPlainExtended(s, sc, x) && QvStoreReal(d, dc, x);
}

// l (op) r, op cmpGE to cmpEQ, for a real against a plain number other than a currency, either way round,
// as CompareValues orders them (in extended precision); false for anything else.
QV_ALWAYS_INLINE bool QvRealOrder(const void* l, uint8_t lc, const void* r, uint8_t rc, uint8_t op, bool& result) {
  long double a, b;
  if (lc == tcDouble && rc == tcDouble && op <= 5) {  // widening keeps the order: compared as they are
    result = QvOrder(QvLoad<double>(l), QvLoad<double>(r), op);
    return true;
  }
  if ((!QvIsRealCode(lc) && !QvIsRealCode(rc)) || lc == tcCurrency || rc == tcCurrency || op > 5 ||
      !QvPlainExtended(l, lc, a) || !QvPlainExtended(r, rc, b))
    return false;
  result = QvOrder(a, b, op);
  return true;
}

// The general forms of the three operations below (every case, every error).
// calcAdd of a counted string (base code sc) to a counted string variable (dc) as the general form appends
// it, for the pairs it appends without a counted copy; false, having changed nothing, for the others and
// where the general form would fail (it then decides and reports).
bool AppendCountedText(void* dest, uint8_t dc, const void* src, uint8_t sc);
// The order (-1, 0, 1) of two counted strings of one kind (code tcAnsiString or tcUnicodeString), unit by unit.
int CompareCountedTexts(const void* left, const void* right, uint8_t code);

bool AssignValueGeneral(TQvExec* exec, void* dest, const TQvTypeRec* destType, const void* src,
                        const TQvTypeRec* srcType);
bool CalcValueGeneral(TQvExec* exec, void* dest, const TQvTypeRec* destType, const void* src,
                      const TQvTypeRec* srcType, uint8_t op);
bool CompareValuesGeneral(TQvExec* exec, const void* left, const TQvTypeRec* leftType, const void* right,
                          const TQvTypeRec* rightType, void* dest, const TQvTypeRec* destType, uint8_t op);

// dest := src, converted to the destination's type. A tcPointer source is followed.
// Values of one base code as QvAssignSameCode takes them, and 32-bit integers into a 64-bit one, are
// copied here, inline; everything else goes to the general form.
// dest := src for two values of one base code that are copied as they are (plain numbers but tcExtended,
// characters, object references) or shared (counted strings), as AssignValue does; false for other codes.
QV_ALWAYS_INLINE bool QvAssignSameCode(void* dest, uint8_t code, const void* src) {
  switch (code) {
    case tcU8: case tcS8: case tcChar: QvStore<uint8_t>(dest, QvLoad<uint8_t>(src)); return true;
    case tcU16: case tcS16: case tcWideChar: QvStore<uint16_t>(dest, QvLoad<uint16_t>(src)); return true;
    case tcU32: case tcS32: case tcSingle: QvStore<uint32_t>(dest, QvLoad<uint32_t>(src)); return true;
    case tcS64: case tcDouble: case tcCurrency: QvStore<uint64_t>(dest, QvLoad<uint64_t>(src)); return true;
    case tcClass: QvStore<void*>(dest, QvLoad<void*>(src)); return true;
    case tcAnsiString: {  // one more reference to the source's text, the old text released
      char* n = AnsiRefAt(src);
      TQvAnsiStrBlock::AddRef(n);
      TQvAnsiStrBlock::Release(AnsiRefAt(dest));
      QvStore<char*>(dest, n);
      return true;
    }
    case tcUnicodeString: {
      char16_t* n = WideRefAt(src);
      TQvUStrBlock::AddRef(n);
      TQvUStrBlock::Release(WideRefAt(dest));
      QvStore<char16_t*>(dest, n);
      return true;
    }
    default: return false;
  }
}

inline bool AssignValue(TQvExec* exec, void* dest, const TQvTypeRec* destType, const void* src,
                        const TQvTypeRec* srcType) {
  if (destType && srcType && dest && src && destType->FBaseCode == srcType->FBaseCode &&
      QvAssignSameCode(dest, destType->FBaseCode, src))
    return true;
  if (destType && srcType && dest && src && destType->FBaseCode == tcS64) {  // a 32-bit integer widened
    switch (srcType->FBaseCode) {
      case tcS32: QvStore<int64_t>(dest, QvLoad<int32_t>(src)); return true;
      case tcU32: QvStore<int64_t>(dest, QvLoad<uint32_t>(src)); return true;
      default: break;
    }
  }
  return AssignValueGeneral(exec, dest, destType, src, srcType);
}

// dest := dest (op) src. 32-bit and 64-bit integer operations that cannot fail are computed here,
// inline (two's-complement wrap; a tcU32 destination divides unsigned); everything else goes to the
// general form.
inline bool CalcValue(TQvExec* exec, void* dest, const TQvTypeRec* destType, const void* src,
                      const TQvTypeRec* srcType, uint8_t op) {
  if (destType && srcType && dest && src) {
    const uint8_t dc = destType->FBaseCode, sc = srcType->FBaseCode;
    if ((dc == tcS32 || dc == tcU32) && (sc == tcS32 || sc == tcU32)) {
      const uint32_t a = QvLoad<uint32_t>(dest), b = QvLoad<uint32_t>(src);
      switch (op) {
        case 0: QvStore<uint32_t>(dest, a + b); return true;
        case 1: QvStore<uint32_t>(dest, a - b); return true;
        case 2: QvStore<uint32_t>(dest, a * b); return true;
        case 3:  // div and mod by zero: the general form raises the error
        case 4:
          if (b == 0) break;
          if (dc == tcU32) {
            QvStore<uint32_t>(dest, op == 3 ? a / b : a % b);
          } else if (b == 0xFFFFFFFFu) {  // -1: the lowest value wraps, the remainder is 0
            QvStore<uint32_t>(dest, op == 3 ? 0u - a : 0u);
          } else {
            const int32_t x = int32_t(a), y = int32_t(b);
            QvStore<int32_t>(dest, op == 3 ? x / y : x % y);
          }
          return true;
        case 5: QvStore<uint32_t>(dest, a << (b & 31)); return true;
        case 6: QvStore<uint32_t>(dest, a >> (b & 31)); return true;
        case 7: QvStore<uint32_t>(dest, a & b); return true;
        case 8: QvStore<uint32_t>(dest, a | b); return true;
        case 9: QvStore<uint32_t>(dest, a ^ b); return true;
        default: break;
      }
    } else if (dc == tcS64 && (sc == tcS64 || sc == tcS32) && op <= 2) {
      const uint64_t a = QvLoad<uint64_t>(dest);
      const uint64_t b = sc == tcS64 ? QvLoad<uint64_t>(src) : uint64_t(int64_t(QvLoad<int32_t>(src)));
      QvStore<uint64_t>(dest, op == 0 ? a + b : op == 1 ? a - b : a * b);
      return true;
    } else if (op == 0 && (dc == tcUnicodeString || dc == tcAnsiString) && AppendCountedText(dest, dc, src, sc)) {
      return true;
    }
  }
  return CalcValueGeneral(exec, dest, destType, src, srcType, op);
}

// dest := Boolean result of left (op) right. Same-kind integers and doubles into a byte or 32-bit
// Boolean are compared here, inline; everything else goes to the general form.
inline bool CompareValues(TQvExec* exec, const void* left, const TQvTypeRec* leftType, const void* right,
                          const TQvTypeRec* rightType, void* dest, const TQvTypeRec* destType, uint8_t op) {
  if (leftType && rightType && destType && left && right && dest && op <= 5 &&
      (destType->FBaseCode == tcU8 || destType->FBaseCode == tcS8)) {
    const uint8_t lc = leftType->FBaseCode, rc = rightType->FBaseCode;
    int c = 0;
    bool known = true;
    if (lc == tcS32 && (rc == tcS32 || rc == tcU32)) {
      const int32_t a = QvLoad<int32_t>(left), b = QvLoad<int32_t>(right);
      c = a < b ? -1 : a > b;
    } else if ((lc == tcU8 && rc == tcU8) || (lc == tcChar && rc == tcChar)) {
      const uint8_t a = QvLoad<uint8_t>(left), b = QvLoad<uint8_t>(right);
      c = a < b ? -1 : a > b;
    } else if (lc == tcU32 && rc == tcU32) {
      const uint32_t a = QvLoad<uint32_t>(left), b = QvLoad<uint32_t>(right);
      c = a < b ? -1 : a > b;
    } else if (lc == tcS64 && rc == tcS64) {
      const int64_t a = QvLoad<int64_t>(left), b = QvLoad<int64_t>(right);
      c = a < b ? -1 : a > b;
    } else if (lc == tcDouble && rc == tcDouble) {
      const double a = QvLoad<double>(left), b = QvLoad<double>(right);
      c = a < b ? -1 : a > b;
      known = a == a && b == b;  // not a number: the general form decides
    } else if (lc == rc && (lc == tcAnsiString || lc == tcUnicodeString)) {
      c = CompareCountedTexts(left, right, lc);
    } else {
      known = false;
    }
    if (known) {
      bool r;
      switch (op) {
        case 0: r = c >= 0; break;
        case 1: r = c <= 0; break;
        case 2: r = c > 0; break;
        case 3: r = c < 0; break;
        case 4: r = c != 0; break;
        default: r = c == 0; break;
      }
      QvStore<uint8_t>(dest, r ? 1 : 0);
      return true;
    }
  }
  return CompareValuesGeneral(exec, left, leftType, right, rightType, dest, destType, op);
}

// In-place unary operations.
bool NotValue(TQvExec* exec, void* value, const TQvTypeRec* type);     // opNot (logical)
bool NegValue(TQvExec* exec, void* value, const TQvTypeRec* type);     // opNeg
bool BitNotValue(TQvExec* exec, void* value, const TQvTypeRec* type);  // opBitNot
// opInc / opDec: add delta (+1 or -1) with wrap-around; tcU8..tcS32 and tcS64, else ErTypeMismatch.
bool IncValue(TQvExec* exec, void* value, const TQvTypeRec* type, int32_t delta);

// Stores a Boolean into tcU8/tcS8 (byte), tcU16/tcS16 (word), tcU32/tcS32 (32 bits) or tcVariant;
// false for any other destination (the caller raises ErTypeMismatch).
bool StoreBoolean(bool b, void* dest, const TQvTypeRec* destType);

// Object test of cmpIs and calcAs: false for a null object or without a membership test.
bool IsInstanceOfClassType(TQvExec* exec, void* object, const TQvTypeRec_Class* classType);

// The class-membership test, supplied by the runtime class importer: finds the runtime class registered
// under classType->FTypeName for this executor and tests the object against it. Null: every test is false.
using TQvInstanceTest = bool (*)(TQvExec* exec, void* object, const TQvTypeRec_Class* classType);
void SetInstanceTest(TQvInstanceTest test);

// The interface query of an assignment from an object to an interface variable, supplied by the host
// binding: stores the object's implementation of iid (with a reference added) into out and returns
// true, or returns false when the object does not implement it. Null: no object implements any.
using TQvInterfaceQuery = bool (*)(TQvExec* exec, void* object, const TQvGUID& iid, IUnknown** out);
void SetInterfaceQuery(TQvInterfaceQuery query);

// opAssign and opCalc (calcAdd) of an 8-bit text constant of the code into an 8-bit or UTF-16 counted
// string variable at dest (base code destCode), as the byte-code loop does it with its counted copy of the
// constant, but without that copy. False, having changed nothing, for a variable of another kind, or when
// the data memory bounds could refuse a block that way takes (the copy still counts): the caller then runs
// the instruction the general way, which decides and reports as always.
bool AssignAnsiText(void* dest, uint8_t destCode, const char* text, size_t length);
bool AppendAnsiText(void* dest, uint8_t destCode, const char* text, size_t length);
// opCompare of an 8-bit or UTF-16 counted string at left (base code leftCode) with an 8-bit text constant
// (op one of the orders): its outcome into result, as the byte-code loop finds it; false, with the same
// rule for the bounds, where the general way must decide.
bool CompareAnsiText(const void* left, uint8_t leftCode, const char* text, size_t length, uint8_t op, bool& result);
