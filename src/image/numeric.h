// numeric.h: float-to-integer conversions that behave the same on every
// target. C++ leaves out-of-range conversions undefined and x86 and ARM
// disagree on them, so every value is clamped first and NaN becomes 0.
#ifndef IMAGE_NUMERIC_H_
#define IMAGE_NUMERIC_H_

#include <stdint.h>

// Truncates toward zero into [lo, hi]; NaN gives 0 clamped into the range.
inline int32_t imgTruncToRange(double v, int32_t lo, int32_t hi) {
  if (!(v == v)) v = 0.0;
  if (v <= double(lo)) return lo;
  if (v >= double(hi)) return hi;
  return int32_t(v);
}

// Truncates toward zero into the whole i32 range; NaN gives 0.
inline int32_t imgTruncToI32(double v) { return imgTruncToRange(v, INT32_MIN, INT32_MAX); }

// 64-bit variant for sums and sizes.
inline int64_t imgTruncToI64(double v) {
  if (!(v == v)) return 0;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  return int64_t(v);
}

inline uint8_t imgClampU8(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline uint16_t imgClampU16(int32_t v) { return uint16_t(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }
inline int32_t imgClampI32(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

#endif  // IMAGE_NUMERIC_H_
