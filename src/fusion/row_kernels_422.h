// row_kernels_422.h: the row kernels of NV16 and packed 4:2:2 (Y0 U Y1 V)
// frames, both with a chroma pair per two pixels on every row. The packed
// kernels compute what their NV16 counterparts compute on rows of the
// packed layout (a group of four pixels is 8 bytes Y U Y V Y U' Y V').
//
// Grid mode blends in the domain of the tone table T = blendLut with Q15
// weights. Per group at column x, with Y3 the luma of the group's fourth
// pixel of each frame:
//   ad = (T[768 + D3] darkWeight[x] + 255) >> 8, likewise ab (brightest)
//   and ar (refWeight, reference); q = T[1024 + ad + ab + ar] (the index
//   held to 0 .. normaliserLast); WD = q ad, WB = q ab.
// Pixel i's weights move from the previous group's (spanWeights w0, w1 at
// a chunk's start) to the group's: (3 p + W + 2) >> 2, (p + W) >> 1,
// (p + 3 W + 2) >> 2, W; the reference takes 32768 minus the others. Luma:
// S = sum of w T[256 + clamp8(Y + o - 256)] (o the frame's offsetRows
// value at x, 256-centred), v = clamp12(((S >> (13 + mapExtraBits)) g)
// >> 12) with the Q12 gain g = kernelScratch[x] for pixels 0 and 2 and
// [x + 1] for 1 and 3 (1024 is unity at the table's 4x scale); v is a
// 12-bit linear value, encoded before the curve: out =
// globalCurve8[16 outputLut12[v]]. Chroma, pair 0 with the weights of
// pixel 1 and pair 1 with those of pixel 3: strengthCurve8[clamp12((sum
// of w clamp8(c + o)) >> 11)], U with the U offsets, V with the V offsets.
// Chroma on every row. Sums in 64 bits; every table index stays inside its
// table.
//
// Coarse mode: the arithmetic of the NV12/NV21 kernels F to I.
#ifndef FUSION_ROW_KERNELS_422_H_
#define FUSION_ROW_KERNELS_422_H_

#include <stdint.h>

#include "fusion/row_kernels.h"

// NV16 grid mode. A: the darkest, brightest and reference frame, from
// spanWeights {w0, w1}; spanWeights = {WD, WB, 32768 - WD - WB}.
void fusBlendRow803A(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
// B: the darkest and the reference, from w0; spanWeights = {W, 32768 - W}.
void fusBlendRow803B(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
// C: the brightest and the reference, as B.
void fusBlendRow803C(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
// D: the reference alone: v = clamp12(((T[256 + clamp8(R + o - 256)] <<
// (2 - mapExtraBits)) g) >> 12) (0 when mapExtraBits passes 2); chroma
// strengthCurve8[16 clamp8(c + o)].
void fusBlendRow803D(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);

// NV16 coarse mode: E both other frames, F the darkest, G the brightest, H
// the reference alone.
void fusBlendRow803E(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow803F(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow803G(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow803H(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);

// Packed grid mode: H both other frames (803A), A the darkest (803B), B the
// brightest (803C), C the reference alone (803D).
void fusBlendRow501H(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow501A(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow501B(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow501C(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);

// Packed coarse mode: D both other frames, E the darkest, F the brightest,
// G the reference alone.
void fusBlendRow501D(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow501E(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow501F(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow501G(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);

#endif  // FUSION_ROW_KERNELS_422_H_
