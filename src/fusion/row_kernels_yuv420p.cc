// row_kernels_yuv420p.cc: the grid-mode row kernels of planar 4:2:0 frames
// (the coarse ones are in row_kernels_coarse.cc): one blend with up to two
// fetched frames, sums in 64 bits (32-bit lanes where they are exact).
#include "fusion/row_kernels_yuv420p.h"

#include "fusion/band_vec.h"
#include "fusion/row_layouts.h"
#include "image/numeric.h"

namespace {

using L = FusPlanarRows;

// A fetched frame of the blend, or none.
struct Source {
  const int16_t* fetch;  // null: not blended
  int32_t role;
};

// Group g of the blend (x0 <= g, a multiple of four from x0).
void gridGroup(const FusKernelRows* k, int32_t g, Source dark, Source bright, bool chroma) {
  const Source sources[2] = {bright, dark};
  int64_t weights[2] = {0, 0};
  int64_t offsets[2] = {0, 0};
  int64_t wr = 256;
  for (int32_t s = 0; s < 2; ++s) {
    if (sources[s].fetch == nullptr) continue;
    weights[s] = (sources[s].role == kFusRoleDark ? k->darkWeight : k->brightWeight)[g];
    offsets[s] = int64_t(k->offsets[sources[s].role][g]) - 256;
    wr -= weights[s];
  }
  const int64_t oR = int64_t(k->offsets[kFusRoleRef][g]) - 256;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t x = g + i;
    int64_t sum = wr * (L::refY(k, x) + oR);
    for (int32_t s = 0; s < 2; ++s) {
      if (sources[s].fetch != nullptr) {
        sum += weights[s] * (fusFetchedY(sources[s].fetch, x) + offsets[s]);
      }
    }
    L::putY(k, x, k->globalCurve8[fusClamp12(sum >> 4)]);
  }
  if (!chroma) return;
  for (int32_t j = 0; j < 2; ++j) {
    const int32_t col = g + 2 * j;
    for (int32_t comp = 0; comp < 2; ++comp) {
      const int16_t* const* chromaOffsets = comp == 0 ? k->firstOffsets : k->secondOffsets;
      int64_t sum = wr * imgClampU8(L::refC(k, col, comp) + chromaOffsets[kFusRoleRef][g]);
      for (int32_t s = 0; s < 2; ++s) {
        if (sources[s].fetch == nullptr) continue;
        const int32_t c = fusFetchedC(sources[s].fetch, col + comp);
        sum += weights[s] * imgClampU8(c + chromaOffsets[sources[s].role][g]);
      }
      L::putC(k, col, comp, k->strengthCurve8[fusClamp12(sum >> 4)]);
    }
  }
}

#if defined(FUS_VEC)
// The fast form (band_vec.h): a group on four lanes, for chunks starting on
// a multiple of four, where a group's fetched values are the sixteen i16 at
// 4 g. The sums are rewritten around the reference's term,
// wr R0 + wB RB + wD RD = 256 R0 + wB (RB - R0) + wD (RD - R0) with
// wr = 256 - wB - wD, the same value modulo 2^32. A group whose weights lie
// within +-2^12 and whose offset luma values R within +-32767 has sums below
// (256 + 2^13 + 2^13) 32767 < 2^30 in magnitude, so the 32-bit lanes give
// the 64-bit sums; any other group takes the reference's own code.
constexpr int32_t kFastWeight = 1 << 12;
constexpr int32_t kFastValue = 32767;

bool fastApplies(int32_t x0) { return (x0 & 3) == 0 && imgFastRows(); }

bool weightFits(int32_t w) { return w >= -kFastWeight && w <= kFastWeight; }

// Where a lane of v lies outside +-kFastValue: the lane's mask bits set.
FusV32 outside(FusV32 v) {
  return fusV32Greater(v, fusV32(kFastValue)) | fusV32Greater(fusV32(-kFastValue), v);
}

template <bool kDark, bool kBright>
void gridBlendFast(const FusKernelRows* k, int32_t x0, int32_t x1, Source dark, Source bright) {
  const bool chroma = (k->row & 1) == 0;
  for (int32_t g = x0; g < x1; g += 4) {
    const int32_t wD = kDark ? k->darkWeight[g] : 0, wB = kBright ? k->brightWeight[g] : 0;
    const FusV32 r = fusV32U8(k->refLuma + g) + fusV32(k->offsets[kFusRoleRef][g] - 256);
    FusV32 d = r, b = r;
    FusV32 bad = outside(r);
    if (kDark) {
      d = fusV32EvenS16(dark.fetch + 4 * g) + fusV32(k->offsets[kFusRoleDark][g] - 256);
      bad = bad | outside(d);
    }
    if (kBright) {
      b = fusV32EvenS16(bright.fetch + 4 * g) + fusV32(k->offsets[kFusRoleBright][g] - 256);
      bad = bad | outside(b);
    }
    if (!weightFits(wD) || !weightFits(wB) || fusV32Any(bad)) {
      gridGroup(k, g, dark, bright, chroma);
      continue;
    }
    FusV32 sum = fusV32Shl<8>(r);
    if (kBright) sum = sum + fusV32(wB) * (b - r);
    if (kDark) sum = sum + fusV32(wD) * (d - r);
    fusV32Lookup(k->globalCurve8, fusV32Clamp(fusV32Sra<4>(sum), 0, 4095), k->outLuma + g);
    if (!chroma) continue;
    // Lanes U, V of column g, then U, V of column g + 2.
    const int32_t h = g >> 1;
    auto offsets = [&](int32_t role) {
      const int32_t f = k->firstOffsets[role][g], s = k->secondOffsets[role][g];
      return fusV32(f, s, f, s);
    };
    const FusV32 c = fusV32ClampU8(fusV32(k->refChroma[h], k->refChroma2[h], k->refChroma[h + 1],
                                          k->refChroma2[h + 1]) +
                                   offsets(kFusRoleRef));
    FusV32 cs = fusV32Shl<8>(c);
    if (kBright) {
      const FusV32 cb = fusV32ClampU8(fusV32OddS16(bright.fetch + 4 * g) + offsets(kFusRoleBright));
      cs = cs + fusV32(wB) * (cb - c);
    }
    if (kDark) {
      const FusV32 cd = fusV32ClampU8(fusV32OddS16(dark.fetch + 4 * g) + offsets(kFusRoleDark));
      cs = cs + fusV32(wD) * (cd - c);
    }
    uint8_t v[4];
    fusV32Lookup(k->strengthCurve8, fusV32Clamp(fusV32Sra<4>(cs), 0, 4095), v);
    k->outChroma[h] = v[0];
    k->outChroma2[h] = v[1];
    k->outChroma[h + 1] = v[2];
    k->outChroma2[h + 1] = v[3];
  }
}
#endif  // FUS_VEC

template <bool kDark, bool kBright>
void gridBlend(const FusKernelRows* k, int32_t x0, int32_t x1) {
  const Source dark = kDark ? Source{k->fetchDark, kFusRoleDark} : Source{nullptr, 0};
  const Source bright = kBright ? Source{k->fetchBright, kFusRoleBright} : Source{nullptr, 0};
#if defined(FUS_VEC)
  if (fastApplies(x0)) {
    gridBlendFast<kDark, kBright>(k, x0, x1, dark, bright);
    return;
  }
#endif
  const bool chroma = (k->row & 1) == 0;
  for (int32_t g = x0; g < x1; g += 4) gridGroup(k, g, dark, bright, chroma);
}

}  // namespace

void fusBlendRow601A(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  gridBlend<true, true>(k, x0, x1);
}

void fusBlendRow601B(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  gridBlend<true, false>(k, x0, x1);
}

void fusBlendRow601C(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  gridBlend<false, true>(k, x0, x1);
}

void fusBlendRow601D(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  gridBlend<false, false>(k, x0, x1);
}
