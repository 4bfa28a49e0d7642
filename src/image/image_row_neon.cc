// image_row_neon.cc: the NEON row kernels of the ARMv7-A device.
#include "image/image_row.h"

#if defined(IMG_ROW_NEON)

#include <arm_neon.h>

namespace {

// Sum of the four lanes of each of two products: (a, b) column sums.
inline int32x2_t pairSums(int32x4_t a, int32x4_t b) {
  return vpadd_s32(vpadd_s32(vget_low_s32(a), vget_high_s32(a)),
                   vpadd_s32(vget_low_s32(b), vget_high_s32(b)));
}

}  // namespace

// Four columns a step: their sample quads widened to 16 bits, multiplied
// with their weights into 32 bits and each column's four products added.
void imgCubicTapsRow_NEON(const uint8_t* s, const uint16_t* columns, const int16_t* taps,
                          int32_t* out, int32_t n) {
  for (int32_t x = 0; x < n; x += 4) {
    uint32x4_t q = vdupq_n_u32(imgCubicQuad(s, columns, x));
    q = vsetq_lane_u32(imgCubicQuad(s, columns, x + 1), q, 1);
    q = vsetq_lane_u32(imgCubicQuad(s, columns, x + 2), q, 2);
    q = vsetq_lane_u32(imgCubicQuad(s, columns, x + 3), q, 3);
    const uint8x16_t bytes = vreinterpretq_u8_u32(q);
    const int16x8_t lo = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(bytes)));
    const int16x8_t hi = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(bytes)));
    const int16x8_t w01 = vld1q_s16(taps + 4 * x);
    const int16x8_t w23 = vld1q_s16(taps + 4 * x + 8);
    const int32x2_t s01 = pairSums(vmull_s16(vget_low_s16(lo), vget_low_s16(w01)),
                                   vmull_s16(vget_high_s16(lo), vget_high_s16(w01)));
    const int32x2_t s23 = pairSums(vmull_s16(vget_low_s16(hi), vget_low_s16(w23)),
                                   vmull_s16(vget_high_s16(hi), vget_high_s16(w23)));
    vst1q_s32(out + x, vcombine_s32(s01, s23));
  }
}

// Four values a step: |v|, its 64-bit products with m (vmull), shifted
// right by s and narrowed, and the sign put back.
void fltExactQuotientsRow_NEON(int32_t* v, int32_t n, uint32_t m, int32_t s) {
  const uint32x2_t mul = vdup_n_u32(m);
  const int64x2_t shift = vdupq_n_s64(-int64_t(s));
  for (int32_t i = 0; i < n; i += 4) {
    const int32x4_t x = vld1q_s32(v + i);
    const uint32x4_t ax = vreinterpretq_u32_s32(vabsq_s32(x));
    const uint64x2_t lo = vshlq_u64(vmull_u32(vget_low_u32(ax), mul), shift);
    const uint64x2_t hi = vshlq_u64(vmull_u32(vget_high_u32(ax), mul), shift);
    const int32x4_t q = vreinterpretq_s32_u32(vcombine_u32(vmovn_u64(lo), vmovn_u64(hi)));
    const uint32x4_t negative = vcltq_s32(x, vdupq_n_s32(0));
    vst1q_s32(v + i, vbslq_s32(negative, vnegq_s32(q), q));
  }
}

// 4 sums a step: the register's own running sums by two shifted adds, then
// the carry of every sum before it, then the row above. Each step loads its
// 4 values before it stores their sums, so out may be c.
void imgRunningSums32Row_NEON(const uint32_t* c, const uint32_t* above, uint32_t* out,
                              int32_t n) {
  const uint32x4_t zero = vdupq_n_u32(0);
  uint32x4_t carry = zero;
  for (int32_t i = 0; i < n; i += 4) {
    uint32x4_t v = vld1q_u32(c + i);
    v = vaddq_u32(v, vextq_u32(zero, v, 3));
    v = vaddq_u32(v, vextq_u32(zero, v, 2));
    v = vaddq_u32(v, carry);
    carry = vdupq_n_u32(vgetq_lane_u32(v, 3));
    if (above != nullptr) v = vaddq_u32(v, vld1q_u32(above + i));
    vst1q_u32(out + i, v);
  }
}

// Running sums of 8 16-bit lanes within the register: three shifted adds.
inline uint16x8_t runningSums16(uint16x8_t v) {
  const uint16x8_t zero = vdupq_n_u16(0);
  v = vaddq_u16(v, vextq_u16(zero, v, 7));
  v = vaddq_u16(v, vextq_u16(zero, v, 6));
  return vaddq_u16(v, vextq_u16(zero, v, 4));
}

// 16 sums a step: the bytes widened to two halves of 8 16-bit lanes, each
// summed within the register, the second carried on from the first's last
// sum (at most 16 x 255), then widened to 32 bits onto the sums before and
// the row above added.
void imgRunningSums8Row_NEON(const uint8_t* c, const uint32_t* above, uint32_t* out, int32_t n,
                             uint32_t start) {
  uint32x4_t carry = vdupq_n_u32(start);
  for (int32_t i = 0; i < n; i += 16) {
    const uint8x16_t b = vld1q_u8(c + i);
    const uint16x8_t lo = runningSums16(vmovl_u8(vget_low_u8(b)));
    const uint16x8_t hi = vaddq_u16(runningSums16(vmovl_u8(vget_high_u8(b))),
                                    vdupq_n_u16(vgetq_lane_u16(lo, 7)));
    uint32x4_t s[4] = {vaddw_u16(carry, vget_low_u16(lo)), vaddw_u16(carry, vget_high_u16(lo)),
                       vaddw_u16(carry, vget_low_u16(hi)), vaddw_u16(carry, vget_high_u16(hi))};
    carry = vdupq_n_u32(vgetq_lane_u32(s[3], 3));
    for (int32_t k = 0; k < 4; ++k) {
      if (above != nullptr) s[k] = vaddq_u32(s[k], vld1q_u32(above + i + 4 * k));
      vst1q_u32(out + i + 4 * k, s[k]);
    }
  }
}

namespace {

// Steps 0, 1, 2, 3 of a cell's first four columns.
inline int32x4_t cellSteps() {
  const int32_t j[4] = {0, 1, 2, 3};
  return vld1q_s32(j);
}

}  // namespace

// One cell a step: columns base + j d, four at a time (vmla by the steps),
// shifted by 2k and narrowed.
void imgCellExpand16Row_NEON(const int32_t* l, int32_t cells, int32_t k, int16_t* out) {
  const int32x4_t steps = cellSteps();
  if (k == 3) {
    for (int32_t i = 0; i < cells; ++i) {
      const int32_t d = l[i + 1] - l[i];
      const int32x4_t v0 = vmlaq_n_s32(vdupq_n_s32(l[i] * 8), steps, d);
      const int32x4_t v1 = vaddq_s32(v0, vdupq_n_s32(4 * d));
      vst1q_s16(out + 8 * int64_t(i), vcombine_s16(vshrn_n_s32(v0, 6), vshrn_n_s32(v1, 6)));
    }
    return;
  }
  for (int32_t i = 0; i < cells; ++i) {
    const int32_t d = l[i + 1] - l[i];
    int32x4_t v = vmlaq_n_s32(vdupq_n_s32(l[i] * 32), steps, d);
    const int32x4_t d4 = vdupq_n_s32(4 * d);
    int16_t* o = out + 32 * int64_t(i);
    for (int32_t j = 0; j < 4; ++j) {
      const int32x4_t v1 = vaddq_s32(v, d4);
      vst1q_s16(o + 8 * j, vcombine_s16(vshrn_n_s32(v, 10), vshrn_n_s32(v1, 10)));
      v = vaddq_s32(v1, d4);
    }
  }
}

void imgCellExpand32Row_NEON(const int32_t* l, int32_t cells, int32_t k, int32_t* out) {
  const int32x4_t steps = cellSteps();
  const int32_t one = 1 << k;
  const int32x4_t shift = vdupq_n_s32(-2 * k);
  for (int32_t i = 0; i < cells; ++i) {
    const int32_t d = l[i + 1] - l[i];
    int32x4_t v = vmlaq_n_s32(vdupq_n_s32(l[i] * one), steps, d);
    const int32x4_t d4 = vdupq_n_s32(4 * d);
    int32_t* o = out + int64_t(i) * one;
    for (int32_t j = 0; j < one; j += 4) {
      vst1q_s32(o + j, vshlq_s32(v, shift));
      v = vaddq_s32(v, d4);
    }
  }
}

#endif  // IMG_ROW_NEON
