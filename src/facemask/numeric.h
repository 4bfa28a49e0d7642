// numeric.h: the face mask engine's small numeric library: a floor integer
// square root, a float square root, and sine, cosine, inverse cosine and
// inverse tangent from quarter-degree tables. Every step is plain f32 (or
// the stated f64) arithmetic, so results are the same bits on every target.
#ifndef FACEMASK_NUMERIC_H_
#define FACEMASK_NUMERIC_H_

#include <stdint.h>

// v clamped into 0..size - 1 (size at most 2^31); a size of 1 or less
// gives 0.
inline int32_t fmClampToSize(int64_t v, int64_t size) {
  if (v > size - 1) v = size - 1;
  return v < 0 ? 0 : int32_t(v);
}

// The f32 pi used by the table functions.
constexpr float kFmPi = 3.1415927f;

// Entry i = floor(1024 sin(i / 4 degrees)) for i = 0..360 (360: 1024), then
// one pad entry 0.
extern const uint16_t FM_SIN_TABLE[362];
// Entry i = floor(1024 cos(i / 4 degrees)) for i = 0..359 (1024 falling to 4).
extern const uint16_t FM_COS_TABLE[360];

// Entry k = ln(1 + k / 4096) rounded to six decimals, k = 0..4096.
extern const double FM_LOG_TABLE[4097];

// Floor of the square root (bit-pair method, never rounded up).
uint32_t isqrt32(uint32_t v);

// Square root from two bit-level estimates and three Newton steps; gives
// about 5e-21 for 0, and NaN for infinity.
float fmSqrt(float x);

// Sine of t radians from the table (exact 0, 1, 0, -1 at the quarter turns).
float fmSin(float t);

// Cosine as sqrt(1 - sin^2), negative for 90 < d < 270 with d the degrees
// that fmSin works with.
float fmCos(float t);

// Inverse cosine in radians, in quarter degrees, by a search of the cosine
// table; 89.75 degrees for targets below the table's end, 0 above 1.
float fmAcos(float v);

// Inverse tangent in radians: fmAcos(1 / sqrt(1 + x^2)), negated for x < 0.
float fmAtan(float x);

// Natural logarithm from the table: 0 below 2; otherwise v is brought to
// 13 significant bits m (4096 <= m <= 8192, truncated from v above 2^13)
// and the result is FM_LOG_TABLE[m - 4096] + (p - 1) x 0.693147 with
// 2^(p - 1) < v <= 2^p, summed in f64. Within 3e-6 of ln v up to 2^13;
// above it the truncation of v costs up to ln(1 + 1/4096) = 2.4e-4.
float fmLog(int32_t v);

#endif  // FACEMASK_NUMERIC_H_
