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
// 256). Coarse mode (F to I): Q15 weights from the luma-weighted weight rows
// normalised by blendLutCoarse, smoothed from spanWeights across the group,
// values from the sections of blendLutCoarse, gains from kernelScratch
// (1024 = 1.0 at the tables' 4x scale) and globalCurve8; chroma on every row.
#ifndef FUSION_ROW_KERNELS_NV_H_
#define FUSION_ROW_KERNELS_NV_H_

#include <stdint.h>

// 1.0 of the coarse-mode weights (Q15).
constexpr int32_t kFusQ15One = 32768;

// Frame roles of the per-frame rows and tables of the band renderers.
enum FusRole { kFusRoleRef = 0, kFusRoleDark = 1, kFusRoleBright = 2 };

// Index of pixel x's luma in a frame's fetched row (its chroma value follows):
// a group of four takes sixteen i16, the frame's eight first.
inline int32_t fusFetchIndex(int32_t x) { return 4 * (x & ~3) + 2 * (x & 3); }

// Everything a kernel reads and writes for one image row; every pointer is
// at column 0 of its row (the column counted from blendRect's left edge).
struct FusKernelRows {
  int32_t row;                 // image row (chroma on even rows in grid mode)
  const uint16_t* refLumaRow;  // grid mode: reference luma through refLumaLut
  const uint8_t* refLuma;      // coarse mode: the reference frame's input luma
  const uint8_t* refChroma;    // the reference frame's input chroma pairs
  uint8_t* outLuma;
  uint8_t* outChroma;
  const int16_t* fetchDark;  // fetched rows: Y, C per pixel, 16 i16 a group
  const int16_t* fetchBright;
  const int16_t* offsets[3];        // luma offsets by role, 256 = no change
  const int16_t* firstOffsets[3];   // chroma offsets of each pair's first byte, by role
  const int16_t* secondOffsets[3];  // and of its second byte
  const int16_t* refWeight;         // 256 = 1.0
  const int16_t* darkWeight;
  const int16_t* brightWeight;
  const int16_t* mask;            // coarse mode, 0..255
  const int16_t* coarse[4];       // block-map rows of planes 3, 5, 8, 9
  const uint16_t* kernelScratch;  // coarse-mode gains
  const uint16_t* lut;            // blendLutCoarse
  const uint16_t* linearLut8;
  int32_t mapExtraBits;
  const uint8_t* globalCurve8;
  const uint8_t* strengthCurve8;
};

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
