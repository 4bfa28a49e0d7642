// row_kernels_nv.h: the row kernels of NV12 and NV21 frames. A kernel
// writes the final luma and interleaved chroma of one chunk of one image row:
// it blends the reference row with the fetched rows of the darkest and the
// brightest frame, adds the luma and chroma offsets and maps the result to
// 8-bit codes.
//
// Kernels work in groups of four columns g .. g + 3 from the chunk's first
// column while g < x1; pair p (0, 1) of a group covers columns g + 2p and
// g + 2p + 1. Notation: clamp8 to 0..255, clamp12 to 0..4095, arithmetic
// shifts. For a frame f its offset luma is Rf(x) = luma(x) + offset_f(x)
// - 256: the reference's luma comes from refLumaRow in grid mode, the
// darkest and brightest frame's from their fetched rows.
//
// Grid mode (A to E): luma = clamp12(sum >> 4) >> 4 with the weights adding
// up to 256 (C maps clamp12(sum >> 4) through globalCurve8); chroma is
// written on even rows only, through strengthCurve8, with the offsets of
// column g for both pairs; each byte takes the offset of its own component,
// the table index is clamped to 0..4095 (weights may add up to more than
// 256). Coarse mode (F to I): the arithmetic of row_kernels_coarse.cc;
// chroma on every row.
#ifndef FUSION_ROW_KERNELS_NV_H_
#define FUSION_ROW_KERNELS_NV_H_

#include <stdint.h>

#include "fusion/row_kernels.h"

// Grid mode. A: both other frames, one set of weights per group
// (wD = darkWeight[g], wB = brightWeight[g], wR = 256 - wD - wB);
// spanWeights = {wD, wB, wR}.
void fusBlendRow80xA(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
// B: the darkest frame alone, w = darkWeight per pixel (pairs at g + 1 and
// g + 3), the reference 256 - w; spanWeights = {w(g + 3), 256 - w(g + 3)}.
void fusBlendRow80xB(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
// C: as B with w = darkWeight[g] for the whole group and luma through
// globalCurve8 (engine mode 256 only).
void fusBlendRow80xC(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
// D: the brightest frame alone, w = refWeight per pixel for the reference
// and 256 - w for the brightest; spanWeights = {256 - w(g + 3), w(g + 3)}.
void fusBlendRow80xD(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
// E: the reference alone: clamp8(R), chroma strengthCurve8[16 clamp8(c + o)].
void fusBlendRow80xE(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);

// Coarse mode. F: both other frames; G: the darkest alone; H: the brightest
// alone (its values from the section at selector 256, the reference's bright
// end always adjusted in full, its chroma not raised); I: the reference
// alone. spanWeights: F {qD, qB, qR}, G {qD, qR}, H {qB, qR}.
void fusBlendRow80xF(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow80xG(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow80xH(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);
void fusBlendRow80xI(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);

#endif  // FUSION_ROW_KERNELS_NV_H_
