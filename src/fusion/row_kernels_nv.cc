// row_kernels_nv.cc: the grid-mode row kernels of NV12 and NV21 frames (the
// coarse ones are in row_kernels_coarse.cc). Plain loops over groups of four
// with 32-bit integer arithmetic; every table index is kept inside its
// table.
#include "fusion/row_kernels_nv.h"

#include "fusion/band_vec.h"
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

#if defined(FUS_VEC)
// The fast forms (band_vec.h): a group of four on four lanes, for chunks
// starting on a multiple of four, where a group's fetched values are the
// sixteen i16 at 4 g. Each weighted sum is rewritten around one term, as
// w1 R1 + w2 R2 + (256 - w1 - w2) R0 = 256 R0 + w1 (R1 - R0) + w2 (R2 - R0):
// the same value modulo 2^32, so the same wherever the reference's int32_t
// sums are defined.
namespace fast {

bool applies(int32_t x0) { return (x0 & 3) == 0 && imgFastRows(); }

// Offset luma of the reference and of a fetched frame over a group.
FusV32 refR(const FusKernelRows* k, int32_t g) {
  return fusV32U16(k->refLumaRow + g) + fusV32S16(k->offsets[kFusRoleRef] + g) - fusV32(256);
}
FusV32 fetchedR(const FusKernelRows* k, const int16_t* f, int32_t role, int32_t g) {
  return fusV32EvenS16(f + 4 * g) + fusV32S16(k->offsets[role] + g) - fusV32(256);
}

// A group's luma bytes clamp12(sum >> 4) >> 4.
void putLuma(const FusKernelRows* k, int32_t g, FusV32 sum) {
  fusV32StoreBytes(k->outLuma + g, fusV32Sra<4>(fusV32Clamp(fusV32Sra<4>(sum), 0, 4095)));
}

// The chroma offsets of a role at column g for the group's bytes (first,
// second, first, second).
FusV32 chromaOffsets(const FusKernelRows* k, int32_t role, int32_t g) {
  const int32_t f = k->firstOffsets[role][g], s = k->secondOffsets[role][g];
  return fusV32(f, s, f, s);
}
// A frame's chroma bytes of the group plus their offsets, clamped.
FusV32 refC(const FusKernelRows* k, int32_t g) {
  return fusV32ClampU8(fusV32U8(k->refChroma + g) + chromaOffsets(k, kFusRoleRef, g));
}
FusV32 fetchedC(const FusKernelRows* k, const int16_t* f, int32_t role, int32_t g) {
  return fusV32ClampU8(fusV32OddS16(f + 4 * g) + chromaOffsets(k, role, g));
}
// The group's chroma bytes strengthCurve8[clamp12(sum >> 4)].
void putChroma(const FusKernelRows* k, int32_t g, FusV32 sum) {
  fusV32Lookup(k->strengthCurve8, fusV32Clamp(fusV32Sra<4>(sum), 0, 4095), k->outChroma + g);
}

// The weights of pixels g + 1 and g + 3 for both bytes of their pairs.
FusV32 pairWeights(const int16_t* w, int32_t g) {
  return fusV32(w[g + 1], w[g + 1], w[g + 3], w[g + 3]);
}

void blendA(const FusKernelRows* k, int32_t x0, int32_t x1) {
  const bool chroma = (k->row & 1) == 0;
  const int16_t* fd = k->fetchDark;
  const int16_t* fb = k->fetchBright;
  for (int32_t g = x0; g < x1; g += 4) {
    const FusV32 wD = fusV32(k->darkWeight[g]), wB = fusV32(k->brightWeight[g]);
    const FusV32 r = refR(k, g);
    putLuma(k, g,
            fusV32Shl<8>(r) + wB * (fetchedR(k, fb, kFusRoleBright, g) - r) +
                wD * (fetchedR(k, fd, kFusRoleDark, g) - r));
    if (!chroma) continue;
    const FusV32 c = refC(k, g);
    putChroma(k, g,
              fusV32Shl<8>(c) + wB * (fetchedC(k, fb, kFusRoleBright, g) - c) +
                  wD * (fetchedC(k, fd, kFusRoleDark, g) - c));
  }
}

// The two-way blends: the reference with one fetched frame f.
// darkWeights: w the fetched frame's weight per pixel (B), else the
// reference's (D).
void blendTwoWay(const FusKernelRows* k, int32_t x0, int32_t x1, const int16_t* f, int32_t role,
                 const int16_t* w, bool fetchedWeights) {
  const bool chroma = (k->row & 1) == 0;
  for (int32_t g = x0; g < x1; g += 4) {
    const FusV32 wl = fusV32S16(w + g);
    const FusV32 r = refR(k, g), o = fetchedR(k, f, role, g);
    putLuma(k, g, fetchedWeights ? fusV32Shl<8>(r) + wl * (o - r) : fusV32Shl<8>(o) + wl * (r - o));
    if (!chroma) continue;
    const FusV32 wc = pairWeights(w, g);
    const FusV32 c = refC(k, g), d = fetchedC(k, f, role, g);
    putChroma(k, g,
              fetchedWeights ? fusV32Shl<8>(c) + wc * (d - c) : fusV32Shl<8>(d) + wc * (c - d));
  }
}

void blendC(const FusKernelRows* k, int32_t x0, int32_t x1) {
  const bool chroma = (k->row & 1) == 0;
  const int16_t* fd = k->fetchDark;
  for (int32_t g = x0; g < x1; g += 4) {
    const FusV32 w = fusV32(k->darkWeight[g]);
    const FusV32 r = refR(k, g);
    const FusV32 sum = fusV32Shl<8>(r) + w * (fetchedR(k, fd, kFusRoleDark, g) - r);
    fusV32Lookup(k->globalCurve8, fusV32Clamp(fusV32Sra<4>(sum), 0, 4095), k->outLuma + g);
    if (!chroma) continue;
    const FusV32 c = refC(k, g);
    putChroma(k, g, fusV32Shl<8>(c) + w * (fetchedC(k, fd, kFusRoleDark, g) - c));
  }
}

void blendE(const FusKernelRows* k, int32_t x0, int32_t x1) {
  const bool chroma = (k->row & 1) == 0;
  for (int32_t g = x0; g < x1; g += 4) {
    fusV32StoreBytes(k->outLuma + g, fusV32ClampU8(refR(k, g)));
    if (!chroma) continue;
    fusV32Lookup(k->strengthCurve8, fusV32Shl<4>(refC(k, g)), k->outChroma + g);
  }
}

}  // namespace fast
#endif  // FUS_VEC

}  // namespace

void fusBlendRow80xA(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  const bool chroma = (k->row & 1) == 0;
  int32_t wD = 0, wB = 0, wR = 256;
#if defined(FUS_VEC)
  if (fast::applies(x0)) {
    fast::blendA(k, x0, x1);
    if (x0 >= x1) return;
    const int32_t last = x0 + ((x1 - x0 - 1) & ~3);
    wD = k->darkWeight[last];
    wB = k->brightWeight[last];
    spanWeights[0] = wD;
    spanWeights[1] = wB;
    spanWeights[2] = 256 - wD - wB;
    return;
  }
#endif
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
#if defined(FUS_VEC)
  if (fast::applies(x0)) {
    fast::blendTwoWay(k, x0, x1, k->fetchDark, kFusRoleDark, w, true);
  } else {
    gridTwoWay(k, x0, x1, k->fetchDark, kFusRoleDark, [w](int32_t x) { return 256 - w[x]; });
  }
#else
  gridTwoWay(k, x0, x1, k->fetchDark, kFusRoleDark, [w](int32_t x) { return 256 - w[x]; });
#endif
  if (x0 >= x1) return;
  const int32_t last = w[x0 + ((x1 - x0 - 1) & ~3) + 3];
  spanWeights[0] = last;
  spanWeights[1] = 256 - last;
}

void fusBlendRow80xC(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]) {
  const bool chroma = (k->row & 1) == 0;
  int32_t w = 0;
#if defined(FUS_VEC)
  if (fast::applies(x0)) {
    fast::blendC(k, x0, x1);
    if (x0 >= x1) return;
    w = k->darkWeight[x0 + ((x1 - x0 - 1) & ~3)];
    spanWeights[0] = w;
    spanWeights[1] = 256 - w;
    return;
  }
#endif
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
#if defined(FUS_VEC)
  if (fast::applies(x0)) {
    fast::blendTwoWay(k, x0, x1, k->fetchBright, kFusRoleBright, w, false);
  } else {
    gridTwoWay(k, x0, x1, k->fetchBright, kFusRoleBright,
               [w](int32_t x) { return int32_t(w[x]); });
  }
#else
  gridTwoWay(k, x0, x1, k->fetchBright, kFusRoleBright, [w](int32_t x) { return int32_t(w[x]); });
#endif
  if (x0 >= x1) return;
  const int32_t last = w[x0 + ((x1 - x0 - 1) & ~3) + 3];
  spanWeights[0] = 256 - last;
  spanWeights[1] = last;
}

void fusBlendRow80xE(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
#if defined(FUS_VEC)
  if (fast::applies(x0)) {
    fast::blendE(k, x0, x1);
    return;
  }
#endif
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
