// row_kernels_yuv420p.cc: the grid-mode row kernels of planar 4:2:0 frames
// (the coarse ones are in row_kernels_coarse.cc): one blend with up to two
// fetched frames, sums in 64 bits.
#include "fusion/row_kernels_yuv420p.h"

#include "fusion/row_layouts.h"
#include "image/numeric.h"

namespace {

using L = FusPlanarRows;

// A fetched frame of the blend, or none.
struct Source {
  const int16_t* fetch;  // null: not blended
  // Picks the luma and chroma offset rows and, in gridBlend, the weight row; it goes unread when
  // fetch is null.
  int32_t role;
};

// Weights and offsets are read once per group, at column g, and serve its four pixels and both
// chroma pairs. Groups are written whole, so up to three columns past x1 are touched when the span
// is not a multiple of four.
void gridBlend(const FusKernelRows* k, int32_t x0, int32_t x1, Source dark, Source bright) {
  const bool chroma = (k->row & 1) == 0;
  for (int32_t g = x0; g < x1; g += 4) {
    const Source sources[2] = {bright, dark};
    int64_t weights[2] = {0, 0};
    int64_t offsets[2] = {0, 0};
    // The reference gets what the present frames leave of 256: weights 64 and 32 leave it 160, and
    // an absent frame's share stays with it.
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
      // Offset lumas enter the sum unclamped, so only the total is limited: 256 * 100 >> 4 gives
      // index 1600.
      L::putY(k, x, k->globalCurve8[fusClamp12(sum >> 4)]);
    }
    if (!chroma) continue;
    for (int32_t j = 0; j < 2; ++j) {
      const int32_t col = g + 2 * j;
      for (int32_t comp = 0; comp < 2; ++comp) {
        const int16_t* const* chromaOffsets = comp == 0 ? k->firstOffsets : k->secondOffsets;
        // Unlike luma, each chroma byte is clamped after its offset and before weighting.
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
}

}  // namespace

// The span weights stay untouched, as no group depends on the one before it.
void fusBlendRow601A(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  gridBlend(k, x0, x1, {k->fetchDark, kFusRoleDark}, {k->fetchBright, kFusRoleBright});
}

void fusBlendRow601B(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  gridBlend(k, x0, x1, {k->fetchDark, kFusRoleDark}, {nullptr, 0});
}

void fusBlendRow601C(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  gridBlend(k, x0, x1, {nullptr, 0}, {k->fetchBright, kFusRoleBright});
}

// With no frame fetched the reference weighs 256, so a chroma byte c after its offset reads
// strengthCurve8[16 * c].
void fusBlendRow601D(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t[3]) {
  gridBlend(k, x0, x1, {nullptr, 0}, {nullptr, 0});
}
