// row_kernels_422.cc: the grid-mode row kernels of NV16 and packed 4:2:2
// frames (the coarse ones are in row_kernels_coarse.cc): one blend in the
// tone table's domain over the two layouts.
#include "fusion/row_kernels_422.h"

#include "fusion/blend_prep.h"
#include "fusion/row_layouts.h"
#include "image/numeric.h"

namespace {

// A fetched frame of the blend: its rows, its weight row and its role.
struct Other {
  const int16_t* fetch;
  const int16_t* weight;
  int32_t role;
};

// The tone table's value of luma y with its offset o (256 = none): the
// table's linear section, the index held to it.
inline int32_t tone(const FusKernelRows* k, int32_t y, int32_t o) {
  return k->blendLut[kFusLutBrightMap + imgClampU8(y + o - 256)];
}

// A 12-bit linear value as an 8-bit code through the output curve.
inline uint8_t encoded(const FusKernelRows* k, int32_t linear) {
  return k->globalCurve8[16 * k->outputLut12[linear]];
}

// The group weight of a frame before normalisation.
inline int64_t groupWeight(const FusKernelRows* k, int32_t luma, int32_t weight) {
  return (int64_t(k->blendLut[kFusLutWeightFactor + imgClampU8(luma)]) * weight + 255) >> 8;
}

inline int32_t toWord(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : int32_t(v));
}

// The reference blended with n (1 or 2) other frames; their previous
// weights come from spanWeights[0 .. n - 1], and the group's weights go
// back there with the reference's in spanWeights[n].
template <typename L, int32_t n>
void toneBlend(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t sw[3], const Other* others) {
  int64_t previous[2] = {sw[0], n > 1 ? sw[1] : 0};
  int64_t group[2] = {0, 0};
  for (int32_t g = x0; g < x1; g += 4) {
    int64_t sum = groupWeight(k, L::refY(k, g + 3), k->refWeight[g]);
    int64_t raw[2] = {0, 0};
    for (int32_t s = 0; s < n; ++s) {
      raw[s] = groupWeight(k, fusFetchedY(others[s].fetch, g + 3), others[s].weight[g]);
      sum += raw[s];
    }
    const int64_t index = sum < 0 ? 0 : (sum > k->normaliserLast ? k->normaliserLast : sum);
    const int64_t q = k->blendLut[kFusLutNormaliser + index];
    for (int32_t s = 0; s < n; ++s) group[s] = q * raw[s];
    const int32_t oR = k->offsets[kFusRoleRef][g];
    int64_t weights[4][2] = {};
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t x = g + i;
      int64_t wr = kFusQ15One, luma = 0;
      for (int32_t s = 0; s < n; ++s) {
        const int64_t w = fusSmoothed(previous[s], group[s], i);
        weights[i][s] = w;
        wr -= w;
        luma += w * tone(k, fusFetchedY(others[s].fetch, x), k->offsets[others[s].role][g]);
      }
      luma += wr * tone(k, L::refY(k, x), oR);
      L::putY(k, x, encoded(k, fusGainedLinear(k, luma, k->kernelScratch[g + (i & 1)])));
    }
    for (int32_t p = 0; p < 2; ++p) {
      const int32_t col = g + 2 * p;
      const int64_t* w = weights[2 * p + 1];
      for (int32_t comp = 0; comp < 2; ++comp) {
        const int16_t* const* offsets = comp == 0 ? k->firstOffsets : k->secondOffsets;
        int64_t wr = kFusQ15One, c = 0;
        for (int32_t s = 0; s < n; ++s) {
          wr -= w[s];
          c += w[s] *
               imgClampU8(fusFetchedC(others[s].fetch, col + comp) + offsets[others[s].role][g]);
        }
        c += wr * imgClampU8(L::refC(k, col, comp) + offsets[kFusRoleRef][g]);
        L::putC(k, col, comp, k->strengthCurve8[fusClamp12(c >> 11)]);
      }
    }
    previous[0] = group[0];
    previous[1] = group[1];
  }
  if (x0 >= x1) return;
  int64_t rest = kFusQ15One;
  for (int32_t s = 0; s < n; ++s) {
    sw[s] = toWord(group[s]);
    rest -= group[s];
  }
  sw[n] = toWord(rest);
}

template <typename L>
void toneBoth(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t sw[3]) {
  const Other others[2] = {{k->fetchDark, k->darkWeight, kFusRoleDark},
                           {k->fetchBright, k->brightWeight, kFusRoleBright}};
  toneBlend<L, 2>(k, x0, x1, sw, others);
}

template <typename L>
void toneDark(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t sw[3]) {
  const Other dark{k->fetchDark, k->darkWeight, kFusRoleDark};
  toneBlend<L, 1>(k, x0, x1, sw, &dark);
}

template <typename L>
void toneBright(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t sw[3]) {
  const Other bright{k->fetchBright, k->brightWeight, kFusRoleBright};
  toneBlend<L, 1>(k, x0, x1, sw, &bright);
}

// The reference alone, its value brought to the others' scale by
// 2 - mapExtraBits (0 when that is negative).
template <typename L>
void toneReference(const FusKernelRows* k, int32_t x0, int32_t x1) {
  const int32_t shift = 2 - k->mapExtraBits;
  for (int32_t g = x0; g < x1; g += 4) {
    const int32_t oR = k->offsets[kFusRoleRef][g];
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t x = g + i;
      const int64_t v = shift < 0 ? 0 : int64_t(tone(k, L::refY(k, x), oR)) << shift;
      L::putY(k, x, encoded(k, fusClamp12((v * k->kernelScratch[g + (i & 1)]) >> 12)));
    }
    for (int32_t col = g; col < g + 4; col += 2) {
      L::putC(k, col, 0,
              k->strengthCurve8[16 * imgClampU8(L::refC(k, col, 0) + k->firstOffsets[0][g])]);
      L::putC(k, col, 1,
              k->strengthCurve8[16 * imgClampU8(L::refC(k, col, 1) + k->secondOffsets[0][g])]);
    }
  }
}

}  // namespace

void fusBlendRow803A(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  toneBoth<FusSemiPlanarRows>(k, x0, x1, spanWeights);
}

void fusBlendRow803B(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  toneDark<FusSemiPlanarRows>(k, x0, x1, spanWeights);
}

void fusBlendRow803C(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  toneBright<FusSemiPlanarRows>(k, x0, x1, spanWeights);
}

void fusBlendRow803D(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  toneReference<FusSemiPlanarRows>(k, x0, x1);
}

void fusBlendRow501H(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  toneBoth<FusPackedRows>(k, x0, x1, spanWeights);
}

void fusBlendRow501A(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  toneDark<FusPackedRows>(k, x0, x1, spanWeights);
}

void fusBlendRow501B(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  toneBright<FusPackedRows>(k, x0, x1, spanWeights);
}

void fusBlendRow501C(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  toneReference<FusPackedRows>(k, x0, x1);
}
