// numeric.cc: integer and table-driven float functions of the face mask
// engine. The order of every f32 operation is part of the result: the
// landmark angles of 45 and 315 degrees depend on it.
#include "facemask/numeric.h"

#include <math.h>
#include <string.h>

#include "image/numeric.h"

namespace {

inline uint32_t fmFloatBits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof(b));
  return b;
}

inline float fmBitsFloat(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof(f));
  return f;
}

// Degrees of t radians ((t x 180) / pi in f32), brought into [0, 360). The
// reduction is exact, as repeated subtraction of 360 is below 2^26 degrees,
// and takes constant time for any value; NaN and infinities give NaN.
float fmDegrees(float t) {
  float d = t * 180.0f / kFmPi;
  if (d >= 0.0f && d < 360.0f) return d;
  d = fmodf(d, 360.0f);
  if (d < 0.0f) d += 360.0f;
  if (d >= 360.0f) d -= 360.0f;  // a tiny negative value rounds up to 360
  return d;
}

// Index of the cosine table entry nearest to target (the smaller angle on a
// tie; an equal entry when one exists). The table falls from 1024 to 4.
int32_t fmCosIndex(int32_t target) {
  int32_t lo = 0;
  int32_t hi = 359;
  if (target >= FM_COS_TABLE[lo]) return lo;
  if (target <= FM_COS_TABLE[hi]) return hi;
  while (hi - lo > 1) {
    int32_t mid = (lo + hi) / 2;
    if (FM_COS_TABLE[mid] == target) return mid;
    if (FM_COS_TABLE[mid] > target) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // FM_COS_TABLE[lo] > target > FM_COS_TABLE[hi].
  return FM_COS_TABLE[lo] - target <= target - FM_COS_TABLE[hi] ? lo : hi;
}

}  // namespace

// One result bit per step, from bit pair 30 down to bit pair 0.
uint32_t isqrt32(uint32_t v) {
  uint32_t rem = v;
  uint32_t root = 0;
  uint32_t bit = 1u << 30;
  for (int32_t i = 0; i < 16; ++i) {
    if (rem >= root + bit) {
      rem -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

// First estimate: half the sum of the exponent-halving guess and x times the
// reciprocal-square-root guess; then three Newton steps.
float fmSqrt(float x) {
  uint32_t half = fmFloatBits(x) >> 1;
  float e = (fmBitsFloat(half + 0x1fbcf800u) + x * fmBitsFloat(0x5f3759dfu - half)) / 2.0f;
  for (int32_t i = 0; i < 3; ++i) e = (x / e + e) / 2.0f;
  return e;
}

// The quarter turns are exact; other angles fold into the first quadrant and
// read the table at the nearest quarter degree.
float fmSin(float t) {
  float d = fmDegrees(t);
  if (d == 0.0f || d == 180.0f) return 0.0f;
  if (d == 90.0f) return 1.0f;
  if (d == 270.0f) return -1.0f;
  float folded;
  bool negative = false;
  if (d < 90.0f) {
    folded = d;
  } else if (d < 180.0f) {
    folded = 180.0f - d;
  } else if (d < 270.0f) {
    folded = d - 180.0f;
    negative = true;
  } else {
    folded = 360.0f - d;
    negative = true;
  }
  int32_t index = imgTruncToRange(4.0f * folded + 0.5f, 0, 360);
  float s = float(FM_SIN_TABLE[index]) / 1024.0f;
  return negative ? -s : s;
}

// The sign comes from the same degrees as fmSin's, so 91 degrees (90.99999
// after the round trip through radians) is negative.
float fmCos(float t) {
  float s = fmSin(t);
  float c = fmSqrt(1.0f - s * s);
  float d = fmDegrees(t);
  return d > 90.0f && d < 270.0f ? -c : c;
}

float fmAcos(float v) {
  int32_t target = imgTruncToI32(fabsf(v) * 1024.0f + 0.5f);
  float degrees = float(fmCosIndex(target)) * 0.25f;
  if (v < 0.0f) degrees = 180.0f - degrees;
  return degrees * kFmPi / 180.0f;
}

float fmAtan(float x) {
  float a = fmAcos(1.0f / fmSqrt(1.0f + x * x));
  return x < 0.0f ? -a : a;
}

float fmLog(int32_t v) {
  if (v < 2) return 0.0f;
  int32_t p = 1;
  while (p < 31 && int64_t(v) > (int64_t(1) << p)) ++p;
  const int32_t m = p <= 12 ? v << (13 - p) : v >> (p - 13);
  return float(FM_LOG_TABLE[m - 4096] + double(p - 1) * 0.693147);
}
