// pyramid.cc: halving, doubling, bilinear resize, Laplacian analysis and the
// three-input level blend of 16-bit pyramid levels.
#include "altengine/pyramid.h"

#include "image/numeric.h"

namespace {

// Shrinks, enlarges, subtracts and blends 16-bit image levels in buffers the caller owns.
// altLaplacianBuild ties the resampling together: from the finest level on it takes the next size,
// halves image and weight, enlarges the halved image again and stores what was lost as a
// difference. A level's smaller side decides which halving and enlarging are used, and a collapse
// must choose alike to undo the analysis. The blends then mix levels by their weights.
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }

// The 1-2-1 kernel over a srcW x srcH source: neighbours past the last row
// or column are the last one. Both halvings run through it.
void altReduceKernel(const int16_t* src, int32_t srcPitch, int32_t srcW, int32_t srcH,
                     uint16_t* dst, int32_t dstPitch, int32_t dstW, int32_t dstH) {
  for (int32_t r = 0; r < dstH; ++r) {
    const int16_t* up = src + int64_t(r == 0 ? 0 : 2 * r - 1) * srcPitch;
    const int16_t* mid = src + int64_t(2 * r) * srcPitch;
    const int16_t* lo = src + int64_t(minI(2 * r + 1, srcH - 1)) * srcPitch;
    uint16_t* out = dst + int64_t(r) * dstPitch;
    // left carries V(2c + 1) over as V(2c - 1) of the next column, so odd columns are summed once.
    // The weights add up to 16: a flat 4080 gives V = 16320, then 65280 >> 4 = 4080.
    int32_t left = int32_t(up[0]) + 2 * int32_t(mid[0]) + int32_t(lo[0]);  // V(-1) = V(0)
    for (int32_t c = 0; c < dstW; ++c) {
      const int32_t xm = 2 * c;
      const int32_t xr = minI(2 * c + 1, srcW - 1);
      const int32_t vm = int32_t(up[xm]) + 2 * int32_t(mid[xm]) + int32_t(lo[xm]);
      const int32_t vr = int32_t(up[xr]) + 2 * int32_t(mid[xr]) + int32_t(lo[xr]);
      out[c] = uint16_t((left + 2 * vm + vr) >> 4);
      left = vr;
    }
  }
}

// One axis of the resize: the two source indices and the weight in 1/256.
// Where the limit makes both indices the last one the weight multiplies a
// zero difference, so it is kept within 0 .. 256.
inline void altResizeTap(int32_t i, float step, int32_t last, int32_t* i0, int32_t* i1,
                         int32_t* f) {
  const float s = (float(i) + 0.5f) * step;
  // Enlarging 2 to 4 has step 0.5. Index 1 gives s = 0.75, so sources 0 and 1 with weight 64;
  // index 0 gives s - 0.5 = -0.25, which ends as source 0 twice with weight 0.
  const int32_t a = imgTruncToRange(double(s - 0.5f), 0, last);
  *i0 = a;
  *i1 = imgTruncToRange(double(s + 0.5f), 0, last);
  *f = imgTruncToRange(double((s - 0.5f - float(a)) * 256.0f), 0, 256);
}

}  // namespace

void altPyramidNextSize(int32_t w, int32_t h, int32_t* nextW, int32_t* nextH) {
  // The smaller side decides for both: 41 x 15 becomes 21 x 8, but 41 x 17 becomes 20 x 8.
  // Rounding up keeps a side of 1 at 1, so repeated halving does not reach 0.
  if (minI(w, h) < kAltPyramidFloorSide) {
    *nextW = (w + 1) >> 1;
    *nextH = (h + 1) >> 1;
  } else {
    *nextW = w >> 1;
    *nextH = h >> 1;
  }
}

int32_t altPyramidLevelCount(int32_t w, int32_t h, AltLevelRule rule) {
  int32_t halvings = 0;
  // Follows the smaller side alone, so the longer one can end larger: 40 x 20 goes to 20 x 10, 10
  // x 5, 5 x 3, 3 x 2 and 2 x 1. That is five halvings, and the first rule stops at 3 x 2.
  for (int32_t m = minI(w, h); m >= 2; m = m < kAltPyramidFloorSide ? (m + 1) >> 1 : m >> 1) {
    ++halvings;
  }
  const int32_t levels = rule == kAltLevelsTo1x1 ? halvings + 1 : halvings;
  return levels < 1 ? 1 : levels;
}

void altReduce2x(const int16_t* src, int32_t srcPitch, uint16_t* dst, int32_t dstPitch,
                 int32_t dstW, int32_t dstH) {
  if (src == nullptr || dst == nullptr || dstW < 1 || dstH < 1) return;
  // Passing twice the output size keeps the kernel's limits from acting. An odd last source column
  // or row is not read: width 17 gives 8 outputs from columns 0 to 15.
  altReduceKernel(src, srcPitch, 2 * dstW, 2 * dstH, dst, dstPitch, dstW, dstH);
}

void altReduce2xCeil(const int16_t* src, int32_t srcPitch, int32_t srcW, int32_t srcH,
                     uint16_t* dst, int32_t dstPitch, int32_t dstW, int32_t dstH) {
  if (src == nullptr || dst == nullptr || srcW < 1 || srcH < 1) return;
  if (dstW != (srcW + 1) >> 1 || dstH != (srcH + 1) >> 1 || srcPitch < srcW) return;
  altReduceKernel(src, srcPitch, srcW, srcH, dst, dstPitch, dstW, dstH);
}

void altExpand2x(const int16_t* src, int32_t srcW, int32_t srcH, int16_t* dst, int32_t dstW,
                 int32_t dstH) {
  if (src == nullptr || dst == nullptr || srcW < 1 || srcH < 1) return;
  if ((dstW >> 1) != srcW || (dstH >> 1) != srcH) return;
  const int64_t pitch = dstW;
  for (int32_t r = 0; r < srcH; ++r) {
    const int16_t* s0 = src + int64_t(r) * srcW;
    // On the last row s1 equals s0, yet the odd columns of d0 and d1 can still differ by rounding:
    // a = 1 and b = 2 give 3 >> 1 = 1 above and 8 >> 2 = 2 below.
    const int16_t* s1 = src + int64_t(minI(r + 1, srcH - 1)) * srcW;
    int16_t* d0 = dst + int64_t(2 * r) * pitch;
    int16_t* d1 = d0 + pitch;
    for (int32_t c = 0; c < srcW; ++c) {
      const int32_t cn = minI(c + 1, srcW - 1);
      const int32_t a = s0[c], b = s0[cn], d = s1[c], e = s1[cn];
      d0[2 * c] = int16_t(a);
      d0[2 * c + 1] = int16_t((a + b) >> 1);
      d1[2 * c] = int16_t((a + d) >> 1);
      d1[2 * c + 1] = int16_t((a + b + d + e + 2) >> 2);
    }
    if (dstW & 1) {
      d0[dstW - 1] = d0[dstW - 2];
      d1[dstW - 1] = d1[dstW - 2];
    }
  }
  // Runs after the main loop because the copied row must be complete, its odd last column
  // included.
  if (dstH & 1) {
    const int16_t* prev = dst + int64_t(dstH - 2) * pitch;
    int16_t* last = dst + int64_t(dstH - 1) * pitch;
    for (int32_t x = 0; x < dstW; ++x) last[x] = prev[x];
  }
}

void altResizeBilinear16(const int16_t* src, int32_t srcW, int32_t srcH, int32_t srcPitch,
                         uint16_t* dst, int32_t dstW, int32_t dstH, int32_t dstPitch,
                         AltResizeStep step) {
  if (src == nullptr || dst == nullptr || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return;
  const float stepX = float(srcW) / float(dstW);
  // Enlarging 3 x 3 to 6 x 5 steps down by 0.5 with the width rule and by 0.6 per axis, so
  // analysis and collapse must pass the same step.
  const float stepY = step == kAltStepPerAxis ? float(srcH) / float(dstH) : stepX;
  for (int32_t y = 0; y < dstH; ++y) {
    int32_t y0, y1, fy;
    altResizeTap(y, stepY, srcH - 1, &y0, &y1, &fy);
    const int16_t* r0 = src + int64_t(y0) * srcPitch;
    const int16_t* r1 = src + int64_t(y1) * srcPitch;
    uint16_t* out = dst + int64_t(y) * dstPitch;
    for (int32_t x = 0; x < dstW; ++x) {
      int32_t x0, x1, fx;
      altResizeTap(x, stepX, srcW - 1, &x0, &x1, &fx);
      const int32_t top = fx * (int32_t(r0[x1]) - r0[x0]) + 256 * int32_t(r0[x0]);
      const int32_t bottom = fx * (int32_t(r1[x1]) - r1[x0]) + 256 * int32_t(r1[x0]);
      // Both weights are scaled by 256, hence the shift by 16. bottom - top can reach 256 x 65535,
      // and fy times that needs 64 bits.
      out[x] = uint16_t((int64_t(fy) * (bottom - top) + 256 * int64_t(top)) >> 16);
    }
  }
}

void altLaplacianBuild(uint16_t* const img[], uint16_t* const wgt[], uint16_t* const lap[],
                       int32_t W, int32_t H, int32_t L, uint16_t* scratch, AltResizeStep step) {
  if (img == nullptr || wgt == nullptr || lap == nullptr || scratch == nullptr) return;
  int32_t w = W;
  int32_t h = H;
  for (int32_t l = 0; l + 1 < L; ++l) {
    int32_t nw, nh;
    altPyramidNextSize(w, h, &nw, &nh);
    const int16_t* cur = reinterpret_cast<const int16_t*>(img[l]);
    const int16_t* next = reinterpret_cast<const int16_t*>(img[l + 1]);
    const int16_t* curW = reinterpret_cast<const int16_t*>(wgt[l]);
    // Must stay the same test as in altPyramidNextSize: altReduce2xCeil and altExpand2x return
    // without writing when the sizes do not fit their rounding.
    if (minI(w, h) < kAltPyramidFloorSide) {
      altReduce2xCeil(cur, w, w, h, img[l + 1], nw, nw, nh);
      altReduce2xCeil(curW, w, w, h, wgt[l + 1], nw, nw, nh);
      altResizeBilinear16(next, nw, nh, nw, scratch, w, h, w, step);
    } else {
      altReduce2x(cur, w, img[l + 1], nw, nw, nh);
      altReduce2x(curW, w, wgt[l + 1], nw, nw, nh);
      altExpand2x(next, nw, nh, reinterpret_cast<int16_t*>(scratch), w, h);
    }
    const int64_t n = int64_t(w) * h;
    uint16_t* out = lap[l];
    // A difference of -5 is stored as 65531, and adding it back wraps to the original sample.
    // lap[L - 1] is never touched, so the top level needs no buffer.
    for (int64_t i = 0; i < n; ++i) out[i] = uint16_t(img[l][i] - scratch[i]);
    w = nw;
    h = nh;
  }
}

void altBlendLevel3(const uint16_t* lA, const uint16_t* lR, const uint16_t* lB, const int16_t* wA,
                    const int16_t* wR, const int16_t* wB, uint16_t* out, int32_t w, int32_t h) {
  if (w < 1 || h < 1) return;
  const int64_t n = int64_t(w) * h;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t s = int64_t(wA[i]) + wR[i] + wB[i];
    if (s == 0) {
      out[i] = lR[i];
      continue;
    }
    // Half of s rounds positive results: 100, 200, 301 with weights 1, 1, 2 give (902 + 2) / 4 =
    // 226. The negated values give -900 / 4 = -225.
    const int64_t num = int64_t(int16_t(lA[i])) * wA[i] + int64_t(int16_t(lR[i])) * wR[i] +
                        int64_t(int16_t(lB[i])) * wB[i] + (s >> 1);
    out[i] = uint16_t(num / s);
  }
}

void altBlendLevel2(const uint16_t* lA, const uint16_t* lB, const int16_t* wA, const int16_t* wB,
                    uint16_t* out, int32_t w, int32_t h) {
  if (w < 1 || h < 1) return;
  const int64_t n = int64_t(w) * h;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t s = int32_t(wA[i]) + wB[i];
    if (s == 0) {
      out[i] = lB[i];
      continue;
    }
    // Two products of i16 extremes can sum to 2^31, one more than 32 signed bits hold.
    const int64_t num =
        int64_t(int16_t(lA[i])) * wA[i] + int64_t(int16_t(lB[i])) * wB[i] + (s >> 1);
    out[i] = uint16_t(num / s);
  }
}

void altGray16To8(const int16_t* src, int32_t w, int32_t h, int32_t srcPitch, uint8_t* dst,
                  int32_t dstPitch) {
  if (src == nullptr || dst == nullptr) return;
  for (int32_t y = 0; y < h; ++y) {
    const int16_t* s = src + int64_t(y) * srcPitch;
    uint8_t* d = dst + int64_t(y) * dstPitch;
    // The shift drops the fraction without rounding: 4079 becomes 254, 4080 becomes 255, and -3
    // becomes -1 and then 0.
    for (int32_t x = 0; x < w; ++x) d[x] = imgClampU8(int32_t(s[x]) >> 4);
  }
}
