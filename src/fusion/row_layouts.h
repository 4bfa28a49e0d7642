// row_layouts.h: the frame layouts as the row kernels see them, and the
// small helpers the kernel families share. A layout reads the reference
// frame's luma of pixel x and the component (0 first, 1 second) of the
// chroma pair whose first pixel is the even column col, and writes the same
// places of the output rows (row_kernels.h gives the addressing).
#ifndef FUSION_ROW_LAYOUTS_H_
#define FUSION_ROW_LAYOUTS_H_

#include <stdint.h>

#include "fusion/row_kernels.h"

// Semi-planar rows: NV12, NV21 and NV16.
struct FusSemiPlanarRows {
  static int32_t refY(const FusKernelRows* k, int32_t x) { return k->refLuma[x]; }
  static int32_t refC(const FusKernelRows* k, int32_t col, int32_t comp) {
    return k->refChroma[col + comp];
  }
  static void putY(const FusKernelRows* k, int32_t x, uint8_t v) { k->outLuma[x] = v; }
  static void putC(const FusKernelRows* k, int32_t col, int32_t comp, uint8_t v) {
    k->outChroma[col + comp] = v;
  }
};

// Planar 4:2:0 rows: U and V rows at half width.
struct FusPlanarRows {
  static int32_t refY(const FusKernelRows* k, int32_t x) { return k->refLuma[x]; }
  static int32_t refC(const FusKernelRows* k, int32_t col, int32_t comp) {
    if (comp == 0) return k->refChroma[col >> 1];
    return k->refChroma2[col >> 1];
  }
  static void putY(const FusKernelRows* k, int32_t x, uint8_t v) { k->outLuma[x] = v; }
  static void putC(const FusKernelRows* k, int32_t col, int32_t comp, uint8_t v) {
    if (comp == 0) {
      k->outChroma[col >> 1] = v;
    } else {
      k->outChroma2[col >> 1] = v;
    }
  }
};

// Packed 4:2:2 rows, Y0 U Y1 V.
struct FusPackedRows {
  static int32_t refY(const FusKernelRows* k, int32_t x) { return k->refLuma[2 * x]; }
  static int32_t refC(const FusKernelRows* k, int32_t col, int32_t comp) {
    return k->refLuma[2 * col + 1 + 2 * comp];
  }
  static void putY(const FusKernelRows* k, int32_t x, uint8_t v) { k->outLuma[2 * x] = v; }
  static void putC(const FusKernelRows* k, int32_t col, int32_t comp, uint8_t v) {
    k->outLuma[2 * col + 1 + 2 * comp] = v;
  }
};

inline int32_t fusClamp12(int64_t v) { return v < 0 ? 0 : (v > 4095 ? 4095 : int32_t(v)); }

// Fetched luma and chroma value of pixel x.
inline int32_t fusFetchedY(const int16_t* f, int32_t x) { return f[fusFetchIndex(x)]; }
inline int32_t fusFetchedC(const int16_t* f, int32_t x) { return f[fusFetchIndex(x) + 1]; }

// The Q15 weight of column i (0..3) of a group, moving from the previous
// group's s to this group's q.
inline int64_t fusSmoothed(int64_t s, int64_t q, int32_t i) {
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

// The 12-bit linear value of a sum s of Q15-weighted values at the tables'
// 4x scale (with mapExtraBits), times a Q12 gain.
inline int32_t fusGainedLinear(const FusKernelRows* k, int64_t s, int64_t gain) {
  return fusClamp12(((s >> (13 + k->mapExtraBits)) * gain) >> 12);
}

#endif  // FUSION_ROW_LAYOUTS_H_
