// The Double step (QvDoubleStep, and QvRealCalc for two Doubles, which uses it) against the extended
// reference it stands for: each operation computed in long double and rounded to double, bit for bit,
// on random operands of every range and on the cases where one SSE operation differs from that reference
// (the exact result just off a point halfway between two doubles).
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "common/uQvOpcodes.h"
#include "runtime/operations.h"

namespace {

// The reference: the operation in extended precision, rounded to double; false for a zero divisor.
bool Reference(double x, double y, uint8_t op, double& out) {
  long double r;
  if (!QvRealResult(tcDouble, x, false, y, op, r)) return false;
  out = double(r);
  return true;
}

bool SameBits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

std::string Show(double x, double y, uint8_t op) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%a %c %a", x, "+-*/"[op], y);
  return buf;
}

// Random doubles of one kind: any bits; a mantissa with an exponent in [lo, hi]; signs random.
struct Draw {
  std::mt19937_64 Rng{20270101};
  double Bits() {
    for (;;) {
      const double d = std::bit_cast<double>(Rng());
      if (std::isfinite(d)) return d;
    }
  }
  double Scaled(int lo, int hi) {
    const uint64_t mant = Rng() & 0x000FFFFFFFFFFFFFu;
    const int e = lo + int(Rng() % uint64_t(hi - lo + 1));
    const double m = std::bit_cast<double>(mant | 0x3FF0000000000000u);  // in [1, 2)
    const double d = std::ldexp(m, e);
    return Rng() & 1 ? -d : d;
  }
  // A mantissa with only its top `bits` bits random (short operands give exact and halfway results).
  double Short(int bits, int lo, int hi) {
    const double d = Scaled(lo, hi);
    const uint64_t keep = ~((uint64_t(1) << (52 - bits)) - 1);
    return std::bit_cast<double>(std::bit_cast<uint64_t>(d) & keep);
  }
};

// The 128-bit product of a and b, in halves.
void Multiply(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
  const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
  hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

// Checks QvDoubleStep and QvRealCalc against the reference on one pair; counts where one plain double
// operation would have differed, and where the SSE step took it.
struct Checker {
  int Differing = 0;  // pairs where x op y in double is not the reference
  int Taken = 0;      // pairs the SSE step took (returned true), with Dekker's split and with FMA
  int TakenFma = 0;
  int Exact = 0;  // pairs taken as exact (QvDoubleExactFast)
  int Pairs = 0;
  void operator()(double x, double y, uint8_t op) {
    ++Pairs;
    double want;
    uint8_t d[8], s[8];
    QvStore<double>(d, x);
    QvStore<double>(s, y);
    const bool calc = QvRealCalc(d, tcDouble, s, tcDouble, op);
    if (!Reference(x, y, op, want)) {
      double finite;
      EXPECT_FALSE(QvDoubleStepFinite(x, y, op, finite)) << Show(x, y, op);
      EXPECT_FALSE(QvDoubleStepFiniteWith<false>(x, y, op, finite)) << Show(x, y, op);
      EXPECT_FALSE(calc) << Show(x, y, op);
      EXPECT_EQ(QvLoad<double>(d), x) << "nothing written: " << Show(x, y, op);
      return;
    }
    const double got = QvDoubleStep(x, y, op);
    ASSERT_TRUE(SameBits(got, want)) << Show(x, y, op) << " gives " << got << ", the reference " << want;
    double finite = x;
    EXPECT_EQ(QvDoubleStepFinite(x, y, op, finite), std::isfinite(want)) << Show(x, y, op);
    if (std::isfinite(want)) {
      EXPECT_TRUE(SameBits(finite, want)) << Show(x, y, op);
    }
    // As the fast loop's real programs take it, with the processor's fused multiply-add known.
    finite = x;
    EXPECT_EQ(QvDoubleStepFiniteWith<false>(x, y, op, finite), std::isfinite(want)) << Show(x, y, op);
    if (std::isfinite(want)) {
      EXPECT_TRUE(SameBits(finite, want)) << Show(x, y, op);
    }
#if QV_DOUBLE_STEP_SSE
    finite = x;
    if (qvreal::HasFma) {
      EXPECT_EQ(QvDoubleStepFiniteWith<true>(x, y, op, finite), std::isfinite(want)) << "FMA: " << Show(x, y, op);
      if (std::isfinite(want)) {
        EXPECT_TRUE(SameBits(finite, want)) << "FMA: " << Show(x, y, op);
      }
    }
#endif
    EXPECT_EQ(calc, std::isfinite(want)) << Show(x, y, op);
    EXPECT_TRUE(SameBits(QvLoad<double>(d), calc ? want : x)) << Show(x, y, op);
#if QV_DOUBLE_STEP_SSE
    const double plain = op == 0 ? x + y : op == 1 ? x - y : op == 2 ? x * y : x / y;
    if (!SameBits(plain, want)) ++Differing;
    double fast;
    if (QvDoubleStepFast<false>(x, y, op, fast)) {  // Dekker's split
      ++Taken;
      EXPECT_TRUE(SameBits(fast, want) && std::isfinite(fast)) << Show(x, y, op);
    }
    if (qvreal::HasFma && QvDoubleStepFast<true>(x, y, op, fast)) {
      ++TakenFma;
      EXPECT_TRUE(SameBits(fast, want) && std::isfinite(fast)) << "FMA: " << Show(x, y, op);
    }
    // A result taken as exact is the extended one as it is.
    long double wide;
    QvRealResult(tcDouble, x, false, y, op, wide);
    if (QvDoubleExactFast<false>(x, y, op, fast)) {
      ++Exact;
      EXPECT_TRUE((long double)fast == wide && std::isfinite(fast)) << "exact: " << Show(x, y, op);
    }
    if (qvreal::HasFma && QvDoubleExactFast<true>(x, y, op, fast)) {
      EXPECT_TRUE((long double)fast == wide && std::isfinite(fast)) << "exact, FMA: " << Show(x, y, op);
    }
#endif
  }
};

TEST(DoubleStep, RandomOperandsOfEveryRange) {
  Draw r;
  for (uint8_t op = 0; op <= 3; ++op) {
    Checker check, everyday;
    for (int i = 0; i < 200000; ++i) {
      check(r.Bits(), r.Bits(), op);                          // the whole range, subnormals included
      everyday(r.Scaled(-8, 8), r.Scaled(-8, 8), op);
      const double x = r.Scaled(-3, 3);
      check(x, std::ldexp(r.Scaled(0, 0), int(r.Rng() % 90) - 20) * x, op);  // far apart magnitudes
      check(r.Scaled(-1022, -900), r.Scaled(-200, 200), op);  // near the bottom of the range
      check(r.Scaled(900, 1023), r.Scaled(-200, 200), op);    // near the top: overflow
      check(r.Scaled(-600, -400), r.Scaled(-600, -400), op);  // products that underflow
      check(r.Short(20, -4, 4), r.Short(20, -4, 4), op);      // exact results
      check(r.Short(40, -4, 4), r.Short(40, -4, 4), op);      // results of about 80 bits
      const double q = r.Short(20, -4, 4), f = r.Short(20, -4, 4);
      check(q * f, f, op);                                    // exact quotients
    }
    if (testing::Test::HasFatalFailure()) return;
#if QV_DOUBLE_STEP_SSE
    // The transform takes nearly every pair of everyday values, and the random pairs include ones where
    // a plain double operation differs.
    EXPECT_GT(everyday.Taken, everyday.Pairs * 99 / 100) << "op " << int(op);
    if (qvreal::HasFma) {
      EXPECT_GT(everyday.TakenFma, everyday.Pairs * 99 / 100) << "op " << int(op);
    }
    EXPECT_GT(check.Exact, 1000) << "op " << int(op) << ": no exact results";
    EXPECT_GT(check.Differing + everyday.Differing, 20) << "op " << int(op) << ": the random pairs reached no halfway case";
#endif
  }
}

// Pairs whose exact result lies within 2^-64 of a halfway point (found by an exact integer product or by
// construction), where the extended rounding lands on the halfway point.
TEST(DoubleStep, ResultsNearHalfwayPoints) {
  Draw r;
  Checker check;
  // Sums: x + y with y just over or under half an ulp of x, and just over or under a quarter ulp below a
  // power of two.
  for (int i = 0; i < 100000; ++i) {
    const double x = r.Scaled(-2, 2);
    const int ex = std::ilogb(x);
    const double half = std::ldexp(1.0, ex - 53);
    const double nudge = std::ldexp(r.Scaled(0, 0), ex - 64 - int(r.Rng() % 30));
    const double y = (r.Rng() & 1 ? half : -half) + (r.Rng() & 1 ? nudge : -nudge);
    check(x, y, 0);
    check(x, -y, 1);
    const double p = std::ldexp(1.0, ex);  // a power of two, and just below it
    check(p, -half / 2 + nudge, 0);
    check(p, -half / 2 - nudge, 0);
    check(p, half / 2 + nudge, 1);
  }
  // Sums whose operands' exponents are 10 to 12 apart, just under a power of two (the sum carries into it):
  // from 11 apart the exact sum can have more bits than the extended format.
  for (int i = 0; i < 400000; ++i) {
    const double x = 2 - std::ldexp(r.Scaled(0, 0), -11 - int(r.Rng() % 4));
    const double y = std::ldexp(std::fabs(r.Scaled(0, 0)), -10 - int(r.Rng() % 3));
    check(x, y, 0);
    check(-x, y, 1);
  }
  // Products and quotients: odd 53-bit mantissas whose exact product has bits 54 to 64 of one
  // halfway pattern (x * y), and its quotient by either factor.
  int found = 0;
  for (int i = 0; i < 4000000 && found < 3000; ++i) {
    const uint64_t a = (r.Rng() >> 11) | (uint64_t(1) << 52), b = (r.Rng() >> 11) | (uint64_t(1) << 52);
    uint64_t hi, lo;  // the exact product: 105 or 106 bits
    Multiply(a, b, hi, lo);
    const int shift = (hi >> 41) ? 53 : 52;  // the bits below a double's 53
    const uint64_t tail = lo & ((uint64_t(1) << shift) - 1);
    const uint64_t top12 = tail >> (shift - 12);
    if (top12 != 0x800 && top12 != 0x7FF) continue;
    ++found;
    const double x = std::ldexp(double(a), -52 + int(r.Rng() % 8) - 4);
    const double y = std::ldexp(double(b), -52 + int(r.Rng() % 8) - 4);
    check(x, y, 2);
    check(-x, y, 2);
    const double q = QvDoubleStep(x, y, 2);
    check(q, y, 3);
    check(q, x, 3);
  }
  EXPECT_GE(found, 1000);
#if QV_DOUBLE_STEP_SSE
  EXPECT_GT(check.Differing, 200) << "no pair differed from one plain double operation";
#endif
}

TEST(DoubleStep, KnownCases) {
  Checker check;
  const double tiny = DBL_TRUE_MIN, least = DBL_MIN, big = DBL_MAX;
  const double cases[][2] = {
      {1, 0x1p-53 + 0x1p-80},  // double rounding: 1 + 2^-53 + 2^-80 goes to 1 + 2^-53 first, then to 1
      {1, 0x1p-53 - 0x1p-80},   {1, 0x1p-53},          {1, -0x1p-54 - 0x1p-81},
      {0x1.0000000000001p0, 0x1p-53 + 0x1p-90},         {1e16, 1 + 0x1p-40},
      {big, big},               {big, -big},           {big, 2},           {-big, 0.5},
      {least, 0.5},             {least, 3},            {tiny, 0.5},        {tiny, tiny},
      {least, -least},          {0x1p-1000, 0x1p-60},  {0x1p-600, 0x1p-600}, {0x1p-480, 0x1p-480},
      {0, -1},                  {-0.0, 0},             {0, big},           {3, 0},
      {0, 0},                   {1, 3},                {2, 3},             {1, 10},
      {0x1p481, 0x1p481},       {0x1p512, 0x1p512},    {1e300, 1e-300},    {1e-300, 1e300},
      {0x1.fffffffffffffp0, 0x1.fffffffffffffp0},      {0x1p-1022, 0x1p52},
  };
  for (const auto& c : cases)
    for (uint8_t op = 0; op <= 3; ++op) {
      check(c[0], c[1], op);
      check(c[1], c[0], op);
      check(-c[0], c[1], op);
    }
#if QV_DOUBLE_STEP_SSE
  // The first case is one where the extended result differs from one double addition.
  EXPECT_NE(1 + (0x1p-53 + 0x1p-80), QvDoubleStep(1, 0x1p-53 + 0x1p-80, 0));
#endif
}

}  // namespace
