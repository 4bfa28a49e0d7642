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

// Where a run's groups take their chroma values: pairs, group k's four
// bytes at chroma + 4 k (semi-planar rows); packed, at chroma + 8 k + 1,
// 3, 5, 7 (Y0 U Y1 V rows); planar, U at chroma + 2 k and 2 k + 1, V at
// chroma2 likewise, in the order U, V, U, V.
enum FusRunChroma : int32_t { kFusChromaPairs = 0, kFusChromaPacked = 1, kFusChromaPlanar = 2 };

// A run of consecutive groups of four fetched pixels whose sources follow
// one another along the same two rows: group k's luma samples a_j =
// top[step (4 k + j)] and b_j = top[step (4 k + j + 1)] (j = 0..3) of the
// upper row, p_j and q_j of the lower row likewise. Its fractions come
// from the low 32 bits of the displacement at the first group (dx, dy) and
// its change per group (sx, sy), in 1/65536 pixel: group k's
// D = int32_t(dx + k sx) >> 12 gives fx = -D & 15, and fy likewise, the
// fractions 16 x - (dx >> 12) & 15 of any x, since they depend only on
// bits 12 to 15.
struct FusRun {
  const uint8_t* top;
  const uint8_t* bottom;
  const uint8_t* chroma;
  const uint8_t* chroma2;
  int32_t step;  // luma bytes per pixel: 1, or 2 (packed)
  int32_t layout;  // FusRunChroma
  uint32_t dx, dy, sx, sy;
};

// Groups first .. first + n - 1 of a run into their places: group k's
// eight i16 at out + 16 (k - first), Y_0, C_0, Y_1, C_1, ..., with
// t = 16 a + fx (b - a), u = 16 p + fx (q - p), Y = (16 t + fy (u - t)) >> 8
// (fx = fy = 0: Y = a).
void fusBilinearRun_C(const FusRun& r, int32_t first, int32_t n, int16_t* out);
// Groups 0 .. n - 1 (n even), 2 a step on 16-bit lanes: 16 t + fy (u - t)
// lies in 0 .. 65280, so its value modulo 2^16 is the value itself. Each
// step reads 16 bytes from top, bottom and the chroma rows from its first
// group's places (18 from top and bottom for packed rows).
void fusBilinearRun_SSE2(const FusRun& r, int32_t n, int16_t* out);
void fusBilinearRun_NEON(const FusRun& r, int32_t n, int16_t* out);
// n groups, the first simdGroups of them (even) by the SIMD kernel when
// there is one, the rest by _C.
void fusBilinearRun(const FusRun& r, int32_t n, int32_t simdGroups, int16_t* out, bool simd);

#endif  // FUSION_BAND_ROW_H_
