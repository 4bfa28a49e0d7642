// row_kernels_coarse.cc: the coarse-mode row kernels of every frame layout
// (gridsReady 0, a mode the pipeline never renders in). One arithmetic for
// all: Q15 weights from the luma-weighted weight rows normalised by
// blendLutCoarse, smoothed from spanWeights across the group; values from
// the tables' luma maps with the darkest frame's shadows and the
// reference's bright end moved toward the linear values of the block-map
// rows; gains from kernelScratch and globalCurve8; chroma on every row
// through strengthCurve8. The layouts differ only in where the reference's
// and the output's pixels lie.
#include "engine/engine.h"
#include "fusion/blend_prep.h"
#include "fusion/row_kernels_422.h"
#include "fusion/row_kernels_nv.h"
#include "fusion/row_kernels_yuv420p.h"
#include "fusion/row_layouts.h"
#include "image/numeric.h"

namespace {

constexpr int32_t kNormaliserLast = HDR_BLEND_LUT_ENTRIES - kFusLutNormaliser - 1;

// The darkest frame's value of luma d at column x (4x linear scale).
inline int32_t coarseDark(const FusKernelRows* k, int32_t d, int32_t x) {
  const uint16_t* map = k->lut + kFusLutDarkMap;
  if (d >= 33) return map[d];
  const int32_t t = 4 * int32_t(k->linearLut8[imgClampU8(d + k->coarse[0][x])]);
  if (d < 16) return t;
  return (int32_t(map[d]) * (d - 16) + t * (32 - d)) >> 4;
}

// The reference's value of luma r at column x: its bright end moves toward
// the shifted linear value by the mask m, or in full.
inline int32_t coarseRef(const FusKernelRows* k, int32_t r, int32_t m, int32_t x, bool full) {
  const int32_t base = k->lut[kFusLutRefMap + r];
  if (r < 192 || (!full && m < 1)) return base;
  const int32_t t = 4 * int32_t(k->linearLut8[imgClampU8(r + k->coarse[1][x])]);
  const int32_t a = r < 224 ? ((224 - r) * base + t * (r - 192)) >> 5 : t;
  return full ? a : (base * (256 - m) + a * m) >> 8;
}

// Weight of one frame before normalisation: the luma weight factor of its
// fourth pixel times its weight row.
inline int32_t coarseWeight(const FusKernelRows* k, int32_t luma, int32_t weight) {
  return (int32_t(k->lut[kFusLutWeightFactor + imgClampU8(luma)]) * weight + 255) >> 8;
}

inline int32_t normaliser(const FusKernelRows* k, int32_t sum) {
  return k->lut[kFusLutNormaliser + imgClampI32(sum, 0, kNormaliserLast)];
}

// Luma of a weighted sum s with the gain of column i of the group at g.
inline uint8_t coarseLuma(const FusKernelRows* k, int64_t s, int32_t g, int32_t i) {
  return k->globalCurve8[fusGainedLinear(k, s, k->kernelScratch[g + (i & 1)])];
}

// The reference's chroma byte raised toward the block-map row where the mask
// is set and the reference luma r at the pair's first column is above 192.
inline int32_t raisedRef(const FusKernelRows* k, int32_t c, int32_t m, int32_t r, int32_t row,
                         int32_t x) {
  if (m <= 0 || r <= 192) return c;
  const int32_t add = k->coarse[row][x];
  return imgClampU8(c + (r < 225 ? ((r - 192) * add) >> 5 : add));
}

inline uint8_t coarseChroma(const FusKernelRows* k, int64_t sum) {
  return k->strengthCurve8[fusClamp12(sum >> 11)];
}

// One blend: dark and bright say which fetched frames take part.
template <typename L>
void coarseBlend(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t sw[3], bool dark,
                 bool bright) {
  // Slots of spanWeights: both {dark, bright, ref}, one frame {frame, ref}.
  int32_t sD = dark ? sw[0] : 0;
  int32_t sB = bright ? sw[dark ? 1 : 0] : 0;
  int32_t qD = 0, qB = 0, qR = kFusQ15One;
  const bool fullRefEnd = bright && !dark;
  for (int32_t g = x0; g < x1; g += 4) {
    const int32_t pR = coarseWeight(k, L::refY(k, g + 3), k->refWeight[g]);
    const int32_t pD =
        dark ? coarseWeight(k, fusFetchedY(k->fetchDark, g + 3), k->darkWeight[g]) : 0;
    const int32_t pB =
        bright ? coarseWeight(k, fusFetchedY(k->fetchBright, g + 3), k->brightWeight[g]) : 0;
    const int32_t n = normaliser(k, pD + pB + pR);
    qD = n * pD;
    qB = n * pB;
    qR = kFusQ15One - qD - qB;
    const int32_t m = k->mask[g];
    int32_t wd[4], wb[4];
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t x = g + i;
      wd[i] = int32_t(fusSmoothed(sD, qD, i));
      wb[i] = int32_t(fusSmoothed(sB, qB, i));
      const int32_t wr = kFusQ15One - wd[i] - wb[i];
      int64_t s = int64_t(wr) * coarseRef(k, L::refY(k, x), m, x, fullRefEnd);
      if (dark) s += int64_t(wd[i]) * coarseDark(k, imgClampU8(fusFetchedY(k->fetchDark, x)), x);
      if (bright) {
        s += int64_t(wb[i]) * k->lut[kFusLutBrightMap + imgClampU8(fusFetchedY(k->fetchBright, x))];
      }
      L::putY(k, x, coarseLuma(k, s, g, i));
    }
    for (int32_t p = 0; p < 2; ++p) {
      const int32_t col = g + 2 * p;
      const int32_t j = 2 * p + 1;  // the weights of the pair's second column
      const int32_t wr = kFusQ15One - wd[j] - wb[j];
      const int32_t r = L::refY(k, col);
      for (int32_t comp = 0; comp < 2; ++comp) {
        int32_t c = L::refC(k, col, comp);
        if (!fullRefEnd) c = raisedRef(k, c, m, r, 2 + comp, col);
        int64_t sum = int64_t(wr) * c;
        if (dark) sum += int64_t(wd[j]) * fusFetchedC(k->fetchDark, col + comp);
        if (bright) sum += int64_t(wb[j]) * fusFetchedC(k->fetchBright, col + comp);
        L::putC(k, col, comp, coarseChroma(k, sum));
      }
    }
    sD = qD;
    sB = qB;
  }
  if (x0 >= x1) return;
  if (dark && bright) {
    sw[0] = qD;
    sw[1] = qB;
    sw[2] = qR;
  } else {
    sw[0] = dark ? qD : qB;
    sw[1] = qR;
  }
}

// The reference alone: its value shifted to the others' scale, its gain and
// curve; chroma raised as in the blends, through strengthCurve8[16 byte].
template <typename L>
void coarseReference(const FusKernelRows* k, int32_t x0, int32_t x1) {
  const int32_t shift = 2 - k->mapExtraBits;
  for (int32_t g = x0; g < x1; g += 4) {
    const int32_t m = k->mask[g];
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t x = g + i;
      int64_t v = coarseRef(k, L::refY(k, x), m, x, false);
      v = shift >= 0 ? v * (int64_t(1) << shift) : v >> -shift;
      v = (v * k->kernelScratch[g + (i & 1)]) >> 12;
      L::putY(k, x, k->globalCurve8[fusClamp12(v)]);
    }
    for (int32_t col = g; col < g + 4; col += 2) {
      const int32_t r = L::refY(k, col);
      for (int32_t comp = 0; comp < 2; ++comp) {
        const int32_t c = raisedRef(k, L::refC(k, col, comp), m, r, 2 + comp, col);
        L::putC(k, col, comp, k->strengthCurve8[16 * c]);
      }
    }
  }
}

}  // namespace

void fusBlendRow80xF(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  coarseBlend<FusSemiPlanarRows>(k, x0, x1, spanWeights, true, true);
}

void fusBlendRow80xG(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  coarseBlend<FusSemiPlanarRows>(k, x0, x1, spanWeights, true, false);
}

void fusBlendRow80xH(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  coarseBlend<FusSemiPlanarRows>(k, x0, x1, spanWeights, false, true);
}

void fusBlendRow80xI(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  coarseReference<FusSemiPlanarRows>(k, x0, x1);
}

void fusBlendRow601E(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  coarseBlend<FusPlanarRows>(k, x0, x1, spanWeights, true, true);
}

void fusBlendRow601F(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  coarseBlend<FusPlanarRows>(k, x0, x1, spanWeights, true, false);
}

void fusBlendRow601G(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  coarseBlend<FusPlanarRows>(k, x0, x1, spanWeights, false, true);
}

void fusBlendRow601H(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  coarseReference<FusPlanarRows>(k, x0, x1);
}

// NV16 rows are NV12/NV21 rows with a chroma row of their own.
void fusBlendRow803E(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  fusBlendRow80xF(k, x0, x1, spanWeights);
}

void fusBlendRow803F(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  fusBlendRow80xG(k, x0, x1, spanWeights);
}

void fusBlendRow803G(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  fusBlendRow80xH(k, x0, x1, spanWeights);
}

void fusBlendRow803H(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  fusBlendRow80xI(k, x0, x1, spanWeights);
}

void fusBlendRow501D(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  coarseBlend<FusPackedRows>(k, x0, x1, spanWeights, true, true);
}

void fusBlendRow501E(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  coarseBlend<FusPackedRows>(k, x0, x1, spanWeights, true, false);
}

void fusBlendRow501F(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  coarseBlend<FusPackedRows>(k, x0, x1, spanWeights, false, true);
}

void fusBlendRow501G(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  coarseReference<FusPackedRows>(k, x0, x1);
}
