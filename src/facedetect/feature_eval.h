// feature_eval.h: the responses of single prepared features, the inner
// loops of the stage sums.
#ifndef FACEDETECT_FEATURE_EVAL_H_
#define FACEDETECT_FEATURE_EVAL_H_

#include <stdint.h>

#include "facedetect/cascade.h"

// Wrapping 32-bit arithmetic, as the device's registers compute it.
inline int32_t fdWrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t fdWrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t fdWrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// Table bin of a feature response v (granule difference or weighted
// rectangle sum) at window norm n: t = (((offset + v n) >> 14) x scale +
// 2^20) >> 21 (Q28 norm to Q14, scale in Q21, rounded), 0 to 47. Both
// cascade kinds use it; the arithmetic wraps in 32 bits.
inline int32_t fdTableBin(int32_t v, int32_t n, int32_t offset, int32_t scale) {
  int32_t a = fdWrapAdd(offset, fdWrapMul(v, n)) >> 14;
  int32_t t = fdWrapAdd(fdWrapMul(a, scale), 1 << 20) >> 21;
  return t < 0 ? 0 : (t > FD_TABLE_BINS - 1 ? FD_TABLE_BINS - 1 : t);
}

// Sum over the rectangle at offset a with extents u and v of integral p:
// p[a] - p[a + u] - p[a + v] + p[a + u + v]. Extents pointing backwards
// give the sum negated once per backward axis.
inline int32_t fdRectSum(const int32_t* p, int32_t a, int32_t u, int32_t v) {
  return p[a] - p[a + u] - p[a + v] + p[a + u + v];
}

// Response of one kind-A feature (kind 1 to 11) of the window whose top-left
// integral element is `window`, from its prepared words e for rotation r
// (1 to 4). Rotations 2 and 3 turn exactly one extent backwards, which
// negates every rectangle sum; the response is negated back.
inline int32_t fdResponseA(const int32_t* window, int32_t kind, const int32_t* e,
                           int32_t rotation) {
  const int32_t* p = window;
  int32_t v;
  switch (kind) {
    case 1: v = fdRectSum(p, e[0], e[1], e[2]) - fdRectSum(p, e[0] + e[1], e[1], e[2]); break;
    case 2: v = fdRectSum(p, e[0], e[1], e[2]) - fdRectSum(p, e[0] + e[2], e[1], e[2]); break;
    case 3:
      v = 3 * fdRectSum(p, e[0] + e[1], e[1], e[2]) - fdRectSum(p, e[0], 3 * e[1], e[2]);
      break;
    case 4:
      v = 3 * fdRectSum(p, e[0] + e[2], e[1], e[2]) - fdRectSum(p, e[0], e[1], 3 * e[2]);
      break;
    case 5:
      v = fdRectSum(p, e[0], e[1], e[2]) + fdRectSum(p, e[0] + e[1] + e[2], e[1], e[2]) -
          fdRectSum(p, e[0] + e[1], e[1], e[2]) - fdRectSum(p, e[0] + e[2], e[1], e[2]);
      break;
    case 6: v = fdRectSum(p, e[3], e[1], e[2]) - fdRectSum(p, e[0], e[1], e[2]); break;
    case 7: v = fdRectSum(p, e[3], e[4], e[5]) - fdRectSum(p, e[0], e[1], e[2]); break;
    case 8:
    case 10: v = 3 * fdRectSum(p, e[3], e[1], e[2]) - fdRectSum(p, e[0], 3 * e[1], e[2]); break;
    case 9: v = 3 * fdRectSum(p, e[3], e[1], e[2]) - fdRectSum(p, e[0], e[1], 3 * e[2]); break;
    case 11: v = 4 * fdRectSum(p, e[3], e[1], e[2]) - fdRectSum(p, e[0], e[1], 4 * e[2]); break;
    default: v = 0; break;
  }
  return rotation == 2 || rotation == 3 ? -v : v;
}

// Granule difference of one kind-B feature with `pairs` code words: the sum
// of its first `pairs` samples (positive granules) minus the sum of the next
// `pairs` (negative ones), each sample the byte at base + offset.
inline int32_t fdGranuleDifference(const uint8_t* base, const int32_t* samples, int32_t pairs) {
  int32_t d = 0;
  for (int32_t i = 0; i < pairs; ++i) d += base[samples[i]] - base[samples[pairs + i]];
  return d;
}

#endif  // FACEDETECT_FEATURE_EVAL_H_
