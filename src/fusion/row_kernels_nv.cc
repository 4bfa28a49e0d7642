// row_kernels_nv.cc: the grid-mode row kernels of NV12 and NV21 frames (the
// coarse ones are in row_kernels_coarse.cc). Plain loops over groups of four
// with 32-bit integer arithmetic; every table index is kept inside its
// table.
#include "fusion/row_kernels_nv.h"

#include "fusion/row_layouts.h"
#include "image/numeric.h"

namespace {

// Offset luma of the reference and of a fetched frame at x.
inline int32_t refR(const FusKernelRows* k, int32_t x) {
  return int32_t(k->refLumaRow[x]) + k->offsets[kFusRoleRef][x] - 256;
}
inline int32_t fetchedR(const FusKernelRows* k, const int16_t* f, int32_t role, int32_t x) {
  return fusFetchedY(f, x) + k->offsets[role][x] - 256;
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
    first += s.weight * offsetByte(fusFetchedC(s.fetch, col), k->firstOffsets[s.role][g]);
    second += s.weight * offsetByte(fusFetchedC(s.fetch, col + 1), k->secondOffsets[s.role][g]);
  }
  k->outChroma[col] = k->strengthCurve8[fusClamp12(first >> 4)];
  k->outChroma[col + 1] = k->strengthCurve8[fusClamp12(second >> 4)];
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
      k->outLuma[x] = uint8_t(fusClamp12(sum >> 4) >> 4);
    }
    if (!chroma) continue;
    for (int32_t p = 0; p < 2; ++p) {
      const int32_t w = refWeightOf(g + 2 * p + 1);
      gridPair(k, g, g + 2 * p, w, {f, role, 256 - w}, {nullptr, 0, 0});
    }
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
      k->outLuma[x] = uint8_t(fusClamp12(sum >> 4) >> 4);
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
      k->outLuma[x] = k->globalCurve8[fusClamp12(sum >> 4)];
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
