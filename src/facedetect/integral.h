// integral.h: the images the cascades read their pixels through: a 16-bit
// wrapping integral and a 32-bit integral of squares of each pyramid level,
// the level's 2x2, 4x4 and 8x8 block means, exact integrals of the
// verification patch, and the integer square roots of window variances.
#ifndef FACEDETECT_INTEGRAL_H_
#define FACEDETECT_INTEGRAL_H_

#include <stdint.h>

#include <array>

#include "facedetect/fd_image.h"

namespace fdtables {

constexpr std::array<uint32_t, 256> squares() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) t[i] = i * i;
  return t;
}

// floor(16 sqrt(i)) = floor(sqrt(256 i)), found in integers.
constexpr std::array<int32_t, 256> sqrts() {
  std::array<int32_t, 256> t{};
  for (uint32_t i = 0, r = 0; i < 256; ++i) {
    while ((r + 1) * (r + 1) <= 256 * i) ++r;
    t[i] = int32_t(r);
  }
  return t;
}

}  // namespace fdtables

// Entry i is i x i.
inline constexpr std::array<uint32_t, 256> FD_SQUARE_TABLE = fdtables::squares();
// Entry i is floor(16 sqrt(i)): 0, 16, 22, 27, 32, ..., 254, 255.
inline constexpr std::array<int32_t, 256> FD_SQRT_TABLE = fdtables::sqrts();

// Integral of a width x height u8 image: element (y, x), 1 <= y <= height and
// 1 <= x <= width, holds the sum of the pixels of rows below y and columns
// below x modulo 2^16; row 0 and column 0 are 0. With squares, the same for
// the squared pixels modulo 2^32. Pitches in bytes; the integrals need
// width + 1 columns and height + 1 rows.
void fdIntegralSq(const uint8_t* src, int32_t srcPitch, int16_t* integral, int32_t integralPitch,
                  int32_t* squares, int32_t squaresPitch, int32_t width, int32_t height);

// Plane byte (y, x) = floor of the mean of the 2^k x 2^k block at (x, y), from
// the 16-bit integral whose origin is element (y0, x0), for y <= height - 2^k
// and x <= width - 2^k; the last 2^k - 1 bytes of those rows become 0 and the
// rows below are left alone. Nothing for a height below 2^k. k is 1 to 3.
// The integral wraps at 2^16, a multiple of 4^k x 256, so the low 8 bits of
// the shifted block sum are exact.
void fdBlockSums(FdImage* plane, const FdImage* integral, int32_t width, int32_t height, int32_t k,
                 int32_t x0, int32_t y0);

// Exact i32 integral, and squares integral when given, of an 8-bit image.
// Does nothing unless both are i32 images at least one row and one column
// larger than the patch (the integral exactly so).
void fdIntegralPatch(const FdImage* patch, FdImage* integral, FdImage* squares);

// Square root by table: exact below 256, the table's 8 bits of precision
// above; -1 for a negative v.
int32_t fdIsqrt32(int32_t v);
// floor(sqrt(v)), bit-exact.
uint32_t fdIsqrt64(uint64_t v);

// Window norm of a variance term v = A x squares - sum^2 (A the area of the
// normalisation square): 2^28 / isqrt(v) with the 32-bit root below 2^31 and
// the 64-bit one above (a v that wrapped negative counts as above). 0 for 0.
inline int32_t fdNormOfVariance(int64_t v) {
  if (v == 0) return 0;
  if (v > 0 && v < (int64_t(1) << 31)) return (1 << 28) / fdIsqrt32(int32_t(v));
  return int32_t((int64_t(1) << 28) / int64_t(fdIsqrt64(uint64_t(v))));
}

#endif  // FACEDETECT_INTEGRAL_H_
