/*
 * Converts a long double to and from the ten-byte extended form: a plain copy where the host's
 * mantissa has 64 bits, otherwise by splitting and rebuilding the fields.
 */
#include "common/uQvBytes.h"

#include <cfloat>
#include <cmath>

void QvPutExtended(std::string& out, long double v) {
#if LDBL_MANT_DIG == 64
  // x86: long double is the 80-bit format itself (padded to 12 or 16 bytes in memory).
  unsigned char b[sizeof(long double)];
  std::memcpy(b, &v, sizeof v);
  out.append(reinterpret_cast<const char*>(b), 10);
#else
  uint64_t mantissa = 0;
  uint16_t signExp = std::signbit(v) ? 0x8000 : 0;
  if (std::isnan(v)) {
    signExp |= 0x7FFF;
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(v)) {
    signExp |= 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (v != 0) {
    int e = 0;
    long double m = std::frexp(std::fabs(v), &e);  // 0.5 <= m < 1
    // frexp gives 1.0 as 0.5 with e = 1, so biased is 16383 and the mantissa 2^63.
    int biased = e - 1 + 16383;
    if (biased <= 0) {
      m = std::ldexp(m, biased - 1);
      biased = 0;
    }
    mantissa = uint64_t(std::ldexp(m, 64));
    signExp |= uint16_t(biased);
  }
  QvPutU64(out, mantissa);
  QvPutU16(out, signExp);
#endif
}

long double QvGetExtended(const uint8_t* p) {
#if LDBL_MANT_DIG == 64
  long double v = 0;
  std::memcpy(&v, p, 10);
  return v;
#else
  uint64_t mantissa = QvGetU64(p);
  uint16_t signExp = QvGetU16(p + 8);
  int exp = signExp & 0x7FFF;
  long double v;
  // The shift drops the explicit integer bit, so only fraction bits make a NaN. Below, exponent 0
  // scales like 1, as the writer's subnormals expect.
  if (exp == 0x7FFF)
    v = (mantissa << 1) ? NAN : INFINITY;
  else
    v = std::ldexp((long double)mantissa, (exp == 0 ? 1 : exp) - 16383 - 63);
  return (signExp & 0x8000) ? -v : v;
#endif
}
