// band_row_neon.cc: the NEON band row kernels of the ARMv7-A device.
#include "fusion/band_row.h"

#if defined(IMG_ROW_NEON)

#include <arm_neon.h>
#include <string.h>

namespace {

// The luma samples s_0 .. s_7 of a group's row as 16-bit lanes.
inline uint16x8_t lumaLanes(const uint8_t* p, int32_t step) {
  if (step == 1) return vmovl_u8(vld1_u8(p));
  return vmovl_u8(vld2_u8(p).val[0]);
}

inline uint8x8_t chromaBytes(const FusQuad& g0, const FusQuad& g1) {
  uint8_t c[8];
  memcpy(c, g0.chroma, 4);
  memcpy(c + 4, g1.chroma, 4);
  return vld1_u8(c);
}

// 16 x + f (y - x) on 16-bit lanes.
inline uint16x8_t lerp16(uint16x8_t x, uint16x8_t y, uint16x8_t f) {
  return vmlaq_u16(vshlq_n_u16(x, 4), f, vsubq_u16(y, x));
}

}  // namespace

// Two groups a step: lanes 0..3 the first group's pixels, 4..7 the
// second's; a and b are the row's lanes 0..3 and 1..4 of each group.
void fusBilinearQuads_NEON(const FusQuad* q, int32_t n, int32_t step, int16_t* out) {
  for (int32_t i = 0; i < n; i += 2) {
    const FusQuad& g0 = q[i];
    const FusQuad& g1 = q[i + 1];
    const uint16x8_t t0 = lumaLanes(g0.top, step), t1 = lumaLanes(g1.top, step);
    const uint16x8_t b0 = lumaLanes(g0.bottom, step), b1 = lumaLanes(g1.bottom, step);
    const uint16x8_t a = vcombine_u16(vget_low_u16(t0), vget_low_u16(t1));
    const uint16x8_t b =
        vcombine_u16(vget_low_u16(vextq_u16(t0, t0, 1)), vget_low_u16(vextq_u16(t1, t1, 1)));
    const uint16x8_t p = vcombine_u16(vget_low_u16(b0), vget_low_u16(b1));
    const uint16x8_t r =
        vcombine_u16(vget_low_u16(vextq_u16(b0, b0, 1)), vget_low_u16(vextq_u16(b1, b1, 1)));
    const uint16x8_t fx = vcombine_u16(vdup_n_u16(uint16_t(g0.fx)), vdup_n_u16(uint16_t(g1.fx)));
    const uint16x8_t fy = vcombine_u16(vdup_n_u16(uint16_t(g0.fy)), vdup_n_u16(uint16_t(g1.fy)));
    const uint16x8_t t = lerp16(a, b, fx);
    const uint16x8_t u = lerp16(p, r, fx);
    const uint16x8_t y = vshrq_n_u16(lerp16(t, u, fy), 8);
    const uint16x8x2_t z = vzipq_u16(y, vmovl_u8(chromaBytes(g0, g1)));
    vst1q_s16(out + 16 * i, vreinterpretq_s16_u16(z.val[0]));
    vst1q_s16(out + 16 * i + 16, vreinterpretq_s16_u16(z.val[1]));
  }
}

#endif  // IMG_ROW_NEON
