// warp_kernels.h: the per-pixel stepping shared by the block kernels of the
// perspective warp.
#ifndef ALIGN_WARP_KERNELS_H_
#define ALIGN_WARP_KERNELS_H_

#include <stdint.h>

// Bilinear blend with 4-bit weights fx, fy (sixteenths) of s00 (at the
// position), s10 (right), s01 (below) and s11; rounded down (arithmetic >> 8).
inline int32_t alnBilinear4(int32_t s00, int32_t s10, int32_t s01, int32_t s11, int32_t fx,
                            int32_t fy) {
  const int32_t left = 16 * s00 + fy * (s01 - s00);
  const int32_t right = 16 * s10 + fy * (s11 - s10);
  return (16 * left + fx * (right - left)) >> 8;
}

// Calls fn(x, sx, sy, fx, fy) for destination columns x0 to x1 - 1 of row y:
// (sx, sy) the integer source position, fx, fy its fraction in sixteenths.
// acc is 2^(2k) times the displacement in sixteenths, stepped per pixel.
template <typename Fn>
inline void alnForEachRowPixel(int32_t y, int32_t x0, int32_t x1, int64_t accX, int64_t accY,
                               int64_t stepX, int64_t stepY, int32_t k, Fn fn) {
  const int32_t whole = 2 * k + 4, frac = 2 * k;
  for (int32_t x = x0; x < x1; ++x) {
    const int32_t sx = x + int32_t(accX >> whole);
    const int32_t sy = y + int32_t(accY >> whole);
    fn(x, sx, sy, int32_t((accX >> frac) & 15), int32_t((accY >> frac) & 15));
    accX += stepX;
    accY += stepY;
  }
}

// The interpolation state at block-local column c0 of local row r: acc =
// D0 B^2 + (D1 - D0) c B + (D2 - D0) r B + (D3 - D2 - D1 + D0) r c, which is
// B^2 times the bilinear blend of the corner displacements; step is its
// growth per column. B = 2^k.
struct AlnRowAcc {
  int64_t accX, accY, stepX, stepY;
};

inline AlnRowAcc alnBlockRowAcc(const int32_t dx[4], const int32_t dy[4], int32_t k, int32_t c0,
                                int32_t r) {
  const int64_t B = int64_t(1) << k;
  auto axis = [&](const int32_t d[4], int64_t* acc, int64_t* step) {
    const int64_t d0 = d[0], d10 = int64_t(d[1]) - d0, d20 = int64_t(d[2]) - d0;
    const int64_t dm = int64_t(d[3]) - d[2] - d[1] + d0;
    *acc = d0 * B * B + d10 * c0 * B + d20 * r * B + dm * r * c0;
    *step = d10 * B + dm * r;
  };
  AlnRowAcc a;
  axis(dx, &a.accX, &a.stepX);
  axis(dy, &a.accY, &a.stepY);
  return a;
}

#endif  // ALIGN_WARP_KERNELS_H_
