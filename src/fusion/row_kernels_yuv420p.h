// row_kernels_yuv420p.h: the row kernels of planar 4:2:0 frames. They read
// the reference frame's luma, U and V input rows (U and V at half width)
// and write the output luma, U and V rows; a group of four pixels at column
// x covers chroma samples x >> 1 and (x >> 1) + 1.
//
// Grid mode (A to D): one weight, one luma offset and one chroma offset per
// frame and group, all read at the group's first column x: wd =
// darkWeight[x], wb = brightWeight[x], wr = 256 - wd - wb; o = offset - 256.
// Luma of pixel i: globalCurve8[clamp12((wb (B_i + ob) + wd (D_i + od) +
// wr (R_i + or)) >> 4)], R from the reference's input row, D and B from the
// fetched rows (the darkest frame's luma already through its level curve).
// Chroma on even rows only (the chroma row of rows 2k and 2k + 1 is written
// by row 2k): U_j = strengthCurve8[(wr clamp8(RU_j + cuR) + wb clamp8(BU_j +
// cuB) + wd clamp8(DU_j + cuD)) >> 4] with the U offsets (firstOffsets), V
// likewise with the V offsets; every table index is clamped to 0..4095, so
// weights outside 0..256 or adding up to more than 256 stay inside the
// curves. The grid kernels leave spanWeights alone.
//
// Coarse mode (E to H): the arithmetic of the NV12/NV21 kernels F to I with
// the U and V rows; chroma on every row.
#ifndef FUSION_ROW_KERNELS_YUV420P_H_
#define FUSION_ROW_KERNELS_YUV420P_H_

#include <stdint.h>

#include "fusion/row_kernels.h"

// A: the darkest, the brightest and the reference frame.
void fusBlendRow601A(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
// B: the darkest frame and the reference (wb = 0).
void fusBlendRow601B(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
// C: the brightest frame and the reference (wd = 0), the brightest read
// from fetchBright.
void fusBlendRow601C(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
// D: the reference alone: globalCurve8[16 (R + or)], 0 below 0 and 4095
// above 255; chroma strengthCurve8[16 clamp8(c + o)]. A with wd = wb = 0.
void fusBlendRow601D(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);

// Coarse mode: E both other frames, F the darkest, G the brightest, H the
// reference alone.
void fusBlendRow601E(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow601F(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow601G(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow601H(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);

#endif  // FUSION_ROW_KERNELS_YUV420P_H_
