// row_kernels_nv.cc: NV12 and NV21 row kernels. Plain loops over groups of
// four with 32-bit integer arithmetic; every table index is kept inside its
// table.
#include "fusion/row_kernels_nv.h"

#include "engine/engine.h"
#include "fusion/blend_prep.h"
#include "image/numeric.h"

namespace {

constexpr int32_t kNormaliserLast = HDR_BLEND_LUT_ENTRIES - kFusLutNormaliser - 1;

inline int32_t clamp12(int32_t v) { return v < 0 ? 0 : (v > 4095 ? 4095 : v); }

// Fetched luma and chroma value of pixel x.
inline int32_t fetchedY(const int16_t* f, int32_t x) { return f[fusFetchIndex(x)]; }
inline int32_t fetchedC(const int16_t* f, int32_t x) { return f[fusFetchIndex(x) + 1]; }

// Offset luma of the reference and of a fetched frame at x.
inline int32_t refR(const FusKernelRows* k, int32_t x) {
  return int32_t(k->refLumaRow[x]) + k->offsets[kFusRoleRef][x] - 256;
}
inline int32_t fetchedR(const FusKernelRows* k, const int16_t* f, int32_t role, int32_t x) {
  return fetchedY(f, x) + k->offsets[role][x] - 256;
}

// A chroma byte plus its offset, clamped before it is weighted.
inline int32_t offsetByte(int32_t c, int32_t offset) { return imgClampU8(c + offset); }

// Grid-mode chroma of one pair: the reference's bytes and those of up to two
// fetched frames, weights wR, wA, wB (256 = 1.0), offsets of column g.
struct PairSource {
  const int16_t* fetch;  // null: no such frame
  int32_t role;
  int32_t weight;
};

void gridPair(const FusKernelRows* k, int32_t g, int32_t col, int32_t wRef, PairSource a,
              PairSource b) {
  const int32_t c0 = k->refChroma[col], c1 = k->refChroma[col + 1];
  int32_t first = wRef * offsetByte(c0, k->firstOffsets[kFusRoleRef][g]);
  int32_t second = wRef * offsetByte(c1, k->secondOffsets[kFusRoleRef][g]);
  const PairSource sources[2] = {a, b};
  for (const PairSource& s : sources) {
    if (s.fetch == nullptr) continue;
    first += s.weight * offsetByte(fetchedC(s.fetch, col), k->firstOffsets[s.role][g]);
    second += s.weight * offsetByte(fetchedC(s.fetch, col + 1), k->secondOffsets[s.role][g]);
  }
  k->outChroma[col] = k->strengthCurve8[clamp12(first >> 4)];
  k->outChroma[col + 1] = k->strengthCurve8[clamp12(second >> 4)];
}

// Two-way grid-mode blend of the reference with one fetched frame: the
// reference's weight of pixel x is refWeightOf(x), the frame's 256 minus it.
template <typename RefWeight>
void gridTwoWay(const FusKernelRows* k, int32_t x0, int32_t x1, const int16_t* f, int32_t role,
                RefWeight refWeightOf) {
  const bool chroma = (k->row & 1) == 0;
  for (int32_t g = x0; g < x1; g += 4) {
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t x = g + i;
      const int32_t w = refWeightOf(x);
      const int32_t sum = w * refR(k, x) + (256 - w) * fetchedR(k, f, role, x);
      k->outLuma[x] = uint8_t(clamp12(sum >> 4) >> 4);
    }
    if (!chroma) continue;
    for (int32_t p = 0; p < 2; ++p) {
      const int32_t w = refWeightOf(g + 2 * p + 1);
      gridPair(k, g, g + 2 * p, w, {f, role, 256 - w}, {nullptr, 0, 0});
    }
  }
}

// ---- Coarse mode ----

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

// The smoothed Q15 weight of column i (0..3) of a group from the previous
// group's s and this group's q.
inline int32_t smoothed(int32_t s, int32_t q, int32_t i) {
  switch (i) {
    case 0:
      return (3 * s + q + 2) >> 2;
    case 1:
      return (s + q) >> 1;
    case 2:
      return (s + 3 * q + 2) >> 2;
    default:
      return q;
  }
}

// Luma of a weighted sum s (Q15 weights of values at 4x scale) with the gain
// of column i of the group at g.
inline uint8_t coarseLuma(const FusKernelRows* k, int64_t s, int32_t g, int32_t i) {
  const int64_t gain = k->kernelScratch[g + (i & 1)];
  const int64_t v = ((s >> (13 + k->mapExtraBits)) * gain) >> 12;
  return k->globalCurve8[v < 0 ? 0 : (v > 4095 ? 4095 : v)];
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
  const int64_t i = sum >> 11;
  return k->strengthCurve8[i < 0 ? 0 : (i > 4095 ? 4095 : i)];
}

// One coarse kernel: dark and bright say which fetched frames take part.
void coarseBlend(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t sw[3], bool dark,
                 bool bright) {
  // Slots of spanWeights: F {dark, bright, ref}, G {dark, ref}, H {bright, ref}.
  int32_t sD = dark ? sw[0] : 0;
  int32_t sB = bright ? sw[dark ? 1 : 0] : 0;
  int32_t qD = 0, qB = 0, qR = kFusQ15One;
  const bool fullRefEnd = bright && !dark;
  for (int32_t g = x0; g < x1; g += 4) {
    const int32_t yR3 = k->refLuma[g + 3];
    const int32_t pR = coarseWeight(k, yR3, k->refWeight[g]);
    const int32_t pD = dark ? coarseWeight(k, fetchedY(k->fetchDark, g + 3), k->darkWeight[g]) : 0;
    const int32_t pB =
        bright ? coarseWeight(k, fetchedY(k->fetchBright, g + 3), k->brightWeight[g]) : 0;
    const int32_t n = normaliser(k, pD + pB + pR);
    qD = n * pD;
    qB = n * pB;
    qR = kFusQ15One - qD - qB;
    const int32_t m = k->mask[g];
    int32_t wd[4], wb[4];
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t x = g + i;
      wd[i] = smoothed(sD, qD, i);
      wb[i] = smoothed(sB, qB, i);
      const int32_t wr = kFusQ15One - wd[i] - wb[i];
      int64_t s = int64_t(wr) * coarseRef(k, k->refLuma[x], m, x, fullRefEnd);
      if (dark) s += int64_t(wd[i]) * coarseDark(k, imgClampU8(fetchedY(k->fetchDark, x)), x);
      if (bright) {
        s += int64_t(wb[i]) * k->lut[kFusLutBrightMap + imgClampU8(fetchedY(k->fetchBright, x))];
      }
      k->outLuma[x] = coarseLuma(k, s, g, i);
    }
    for (int32_t p = 0; p < 2; ++p) {
      const int32_t col = g + 2 * p;
      const int32_t j = 2 * p + 1;  // the weights of the pair's second column
      const int32_t wr = kFusQ15One - wd[j] - wb[j];
      const int32_t r = k->refLuma[col];
      for (int32_t byte = 0; byte < 2; ++byte) {
        int32_t c = k->refChroma[col + byte];
        if (!fullRefEnd) c = raisedRef(k, c, m, r, 2 + byte, col);
        int64_t sum = int64_t(wr) * c;
        if (dark) sum += int64_t(wd[j]) * fetchedC(k->fetchDark, col + byte);
        if (bright) sum += int64_t(wb[j]) * fetchedC(k->fetchBright, col + byte);
        k->outChroma[col + byte] = coarseChroma(k, sum);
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

}  // namespace

void fusBlendRow80xA(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  const bool chroma = (k->row & 1) == 0;
  int32_t wD = 0, wB = 0, wR = 256;
  for (int32_t g = x0; g < x1; g += 4) {
    wD = k->darkWeight[g];
    wB = k->brightWeight[g];
    wR = 256 - wD - wB;
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t x = g + i;
      const int32_t sum = wB * fetchedR(k, k->fetchBright, kFusRoleBright, x) +
                          wD * fetchedR(k, k->fetchDark, kFusRoleDark, x) + wR * refR(k, x);
      k->outLuma[x] = uint8_t(clamp12(sum >> 4) >> 4);
    }
    if (!chroma) continue;
    for (int32_t p = 0; p < 2; ++p) {
      gridPair(k, g, g + 2 * p, wR, {k->fetchBright, kFusRoleBright, wB},
               {k->fetchDark, kFusRoleDark, wD});
    }
  }
  if (x0 >= x1) return;
  spanWeights[0] = wD;
  spanWeights[1] = wB;
  spanWeights[2] = wR;
}

void fusBlendRow80xB(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  const int16_t* w = k->darkWeight;
  gridTwoWay(k, x0, x1, k->fetchDark, kFusRoleDark, [w](int32_t x) { return 256 - w[x]; });
  if (x0 >= x1) return;
  const int32_t last = w[x0 + ((x1 - x0 - 1) & ~3) + 3];
  spanWeights[0] = last;
  spanWeights[1] = 256 - last;
}

void fusBlendRow80xC(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  const bool chroma = (k->row & 1) == 0;
  int32_t w = 0;
  for (int32_t g = x0; g < x1; g += 4) {
    w = k->darkWeight[g];
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t x = g + i;
      const int32_t sum = (256 - w) * refR(k, x) + w * fetchedR(k, k->fetchDark, kFusRoleDark, x);
      k->outLuma[x] = k->globalCurve8[clamp12(sum >> 4)];
    }
    if (!chroma) continue;
    for (int32_t p = 0; p < 2; ++p) {
      gridPair(k, g, g + 2 * p, 256 - w, {k->fetchDark, kFusRoleDark, w}, {nullptr, 0, 0});
    }
  }
  if (x0 >= x1) return;
  spanWeights[0] = w;
  spanWeights[1] = 256 - w;
}

void fusBlendRow80xD(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  const int16_t* w = k->refWeight;
  gridTwoWay(k, x0, x1, k->fetchBright, kFusRoleBright, [w](int32_t x) { return int32_t(w[x]); });
  if (x0 >= x1) return;
  const int32_t last = w[x0 + ((x1 - x0 - 1) & ~3) + 3];
  spanWeights[0] = 256 - last;
  spanWeights[1] = last;
}

void fusBlendRow80xE(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  const bool chroma = (k->row & 1) == 0;
  for (int32_t g = x0; g < x1; g += 4) {
    for (int32_t i = 0; i < 4; ++i) k->outLuma[g + i] = imgClampU8(refR(k, g + i));
    if (!chroma) continue;
    const int32_t o1 = k->firstOffsets[kFusRoleRef][g], o0 = k->secondOffsets[kFusRoleRef][g];
    for (int32_t col = g; col < g + 4; col += 2) {
      k->outChroma[col] = k->strengthCurve8[16 * offsetByte(k->refChroma[col], o1)];
      k->outChroma[col + 1] = k->strengthCurve8[16 * offsetByte(k->refChroma[col + 1], o0)];
    }
  }
}

void fusBlendRow80xF(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  coarseBlend(k, x0, x1, spanWeights, true, true);
}

void fusBlendRow80xG(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  coarseBlend(k, x0, x1, spanWeights, true, false);
}

void fusBlendRow80xH(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  coarseBlend(k, x0, x1, spanWeights, false, true);
}

// The reference's value shifted to the others' scale, its gain and curve;
// chroma raised as in the blends, through strengthCurve8[16 byte].
void fusBlendRow80xI(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  const int32_t shift = 2 - k->mapExtraBits;
  for (int32_t g = x0; g < x1; g += 4) {
    const int32_t m = k->mask[g];
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t x = g + i;
      int64_t v = coarseRef(k, k->refLuma[x], m, x, false);
      v = shift >= 0 ? v * (int64_t(1) << shift) : v >> -shift;
      v = (v * k->kernelScratch[g + (i & 1)]) >> 12;
      k->outLuma[x] = k->globalCurve8[v < 0 ? 0 : (v > 4095 ? 4095 : v)];
    }
    for (int32_t col = g; col < g + 4; col += 2) {
      const int32_t r = k->refLuma[col];
      for (int32_t byte = 0; byte < 2; ++byte) {
        const int32_t c = raisedRef(k, k->refChroma[col + byte], m, r, 2 + byte, col);
        k->outChroma[col + byte] = k->strengthCurve8[16 * c];
      }
    }
  }
}
