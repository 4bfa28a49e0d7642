// band_row_neon.cc: the NEON band row kernels of the ARMv7-A device.
#include "fusion/band_row.h"

#if defined(IMG_ROW_NEON)

#include <arm_neon.h>
#include <string.h>

namespace {

// 16 x + f (y - x) on 16-bit lanes.
inline uint16x8_t lerp16(uint16x8_t x, uint16x8_t y, uint16x8_t f) {
  return vmlaq_u16(vshlq_n_u16(x, 4), f, vsubq_u16(y, x));
}

// The luma samples 0..7 and 1..8 of two groups from p, as 16-bit lanes.
inline void lumaLanes(const uint8_t* p, int32_t step, uint16x8_t* a, uint16x8_t* b) {
  if (step == 1) {
    const uint8x16_t v = vld1q_u8(p);
    *a = vmovl_u8(vget_low_u8(v));
    *b = vmovl_u8(vget_low_u8(vextq_u8(v, v, 1)));
    return;
  }
  const uint16x8_t mask = vdupq_n_u16(0x00FF);
  *a = vandq_u16(vreinterpretq_u16_u8(vld1q_u8(p)), mask);
  *b = vandq_u16(vreinterpretq_u16_u8(vld1q_u8(p + 2)), mask);
}

// The fractions of two groups from their low displacement words d and
// d + s: -(d >> 12) & 15, each on its group's four lanes.
inline uint16x8_t fractions(uint32_t d, uint32_t s) {
  const uint16_t f0 = uint16_t((0u - uint32_t(int32_t(d) >> 12)) & 15u);
  const uint16_t f1 = uint16_t((0u - uint32_t(int32_t(d + s) >> 12)) & 15u);
  return vcombine_u16(vdup_n_u16(f0), vdup_n_u16(f1));
}

// The chroma values of groups k and k + 1 as 16-bit lanes.
inline uint16x8_t chromaLanes(const FusRun& r, int32_t k) {
  switch (r.layout) {
    case kFusChromaPairs:
      return vmovl_u8(vld1_u8(r.chroma + 4 * int64_t(k)));
    case kFusChromaPacked:
      return vshrq_n_u16(vreinterpretq_u16_u8(vld1q_u8(r.chroma + 8 * int64_t(k))), 8);
    default: {
      uint32_t u, v;
      memcpy(&u, r.chroma + 2 * int64_t(k), sizeof u);
      memcpy(&v, r.chroma2 + 2 * int64_t(k), sizeof v);
      const uint8x8x2_t z =
          vzip_u8(vreinterpret_u8_u32(vdup_n_u32(u)), vreinterpret_u8_u32(vdup_n_u32(v)));
      return vmovl_u8(z.val[0]);
    }
  }
}

}  // namespace

// Two groups a step: lanes 0..3 the first group's pixels, 4..7 the
// second's.
void fusBilinearRun_NEON(const FusRun& r, int32_t n, int16_t* out) {
  const int64_t advance = 8 * int64_t(r.step);
  for (int32_t k = 0; k < n; k += 2) {
    uint16x8_t a, b, p, q;
    lumaLanes(r.top + advance * (k >> 1), r.step, &a, &b);
    lumaLanes(r.bottom + advance * (k >> 1), r.step, &p, &q);
    const uint32_t dx = r.dx + uint32_t(k) * r.sx, dy = r.dy + uint32_t(k) * r.sy;
    const uint16x8_t fx = fractions(dx, r.sx), fy = fractions(dy, r.sy);
    const uint16x8_t t = lerp16(a, b, fx);
    const uint16x8_t u = lerp16(p, q, fx);
    const uint16x8_t y = vshrq_n_u16(lerp16(t, u, fy), 8);
    const uint16x8x2_t z = vzipq_u16(y, chromaLanes(r, k));
    vst1q_s16(out + 16 * int64_t(k), vreinterpretq_s16_u16(z.val[0]));
    vst1q_s16(out + 16 * int64_t(k) + 16, vreinterpretq_s16_u16(z.val[1]));
  }
}

#endif  // IMG_ROW_NEON
