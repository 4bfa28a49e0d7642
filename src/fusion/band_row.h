// band_row.h: row kernels of the band renderers' fast paths. Each kernel has
// a plain _C form that fixes its arithmetic and SIMD forms that give the
// same values: _SSE2 (every x86-64 host) and _NEON (the ARMv7-A device).
// The dispatching form runs the SIMD kernel on whole steps (its comment
// says how many items) and _C on the rest, or _C alone. The renderers take
// these paths only while imgFastRows() holds (image_row.h); with it off (a
// test hook) they run their reference loops, which the fast ones must equal.
#ifndef FUSION_BAND_ROW_H_
#define FUSION_BAND_ROW_H_

#include <stdint.h>

#include "image/image_row.h"

// ---- Fetch ----

// One group of four fetched pixels: its luma samples a_j = top[step j] and
// b_j = top[step (j + 1)] (j = 0..3) of the upper row, p_j and q_j of the
// lower row likewise; 8 bytes (step 1) or 16 bytes (step 2) readable from
// each pointer. chroma: the chroma value of each pixel. fx, fy: 0..15.
struct FusQuad {
  const uint8_t* top;
  const uint8_t* bottom;
  uint8_t chroma[4];
  int16_t fx;
  int16_t fy;
};

// n groups of fetched pixels into their places: group i's eight i16 at
// out + 16 i, Y_0, C_0, Y_1, C_1, ..., with t = 16 a + fx (b - a),
// u = 16 p + fx (q - p), Y = (16 t + fy (u - t)) >> 8 (fx = fy = 0: Y = a).
void fusBilinearQuads_C(const FusQuad* q, int32_t n, int32_t step, int16_t* out);
// 2 groups a step, on 16-bit lanes: 16 t + fy (u - t) lies in 0 .. 65280,
// so its value modulo 2^16 is the value itself.
void fusBilinearQuads_SSE2(const FusQuad* q, int32_t n, int32_t step, int16_t* out);
void fusBilinearQuads_NEON(const FusQuad* q, int32_t n, int32_t step, int16_t* out);
void fusBilinearQuads(const FusQuad* q, int32_t n, int32_t step, int16_t* out, bool simd);

#endif  // FUSION_BAND_ROW_H_
