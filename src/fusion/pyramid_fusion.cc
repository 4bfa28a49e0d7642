// pyramid_fusion.cc: the pyramid build, level blend and collapse shared by
// the two 16-bit drivers, and their output stages.
#include "fusion/pyramid_fusion.h"

#include <cmath>

#include "fusion/gamma_tables.h"
#include "fusion/pyramid_kernels.h"
#include "image/alloc.h"
#include "image/histogram_lut.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

// Enough levels for any i32 side.
constexpr int32_t kMaxLevels = 32;
constexpr int32_t kImages = 3;
constexpr int32_t kToneEntries = 4096;
constexpr int32_t kToneMax = 4095;

// The planes of one fusion: per level the Gaussian levels of the images and
// weights, the Laplacian levels below the top, and the fused level O.
struct Pyramid {
  // block is the only allocation; every plane pointer points into it, so releasing block ends the
  // life of all of them.
  int32_t levels;
  int32_t width[kMaxLevels];
  int32_t height[kMaxLevels];
  int32_t pitch[kMaxLevels];
  int16_t* image[kImages][kMaxLevels];
  int16_t* laplace[kImages][kMaxLevels];
  int16_t* weight[kImages][kMaxLevels];
  int16_t* out[kMaxLevels];
  int16_t* block;
};

// Which levels blend on eight bands: all, or the top and level 0 only.
enum BandPolicy { kBandsEveryLevel, kBandsTopAndBase };

// Level sizes and one block for every plane; false when it cannot be had.
bool allocPyramid(CvxMemHandle mem, int32_t width, int32_t height, int32_t pitch, int32_t levels,
                  Pyramid* p) {
  p->levels = levels;
  int64_t total = 0;
  for (int32_t k = 0; k < levels; ++k) {
    // Halving rounds up, so odd sides keep their last sample: 500, 250, 125, 63, 32 and so on.
    p->width[k] = k == 0 ? width : (p->width[k - 1] + 1) >> 1;
    p->height[k] = k == 0 ? height : (p->height[k - 1] + 1) >> 1;
    p->pitch[k] = k == 0 ? pitch : p->width[k];
    // Three images with a Gaussian, a weight and a Laplacian plane each, plus the fused plane,
    // make 10. The top level has no Laplacian, which leaves 7. This count must agree with the
    // take() calls below, or the planes would run past the block.
    const int64_t planes = k + 1 < levels ? 10 : 7;
    total += planes * p->height[k] * p->pitch[k];
  }
  p->block = imgMemAllocArray<int16_t>(mem, total);
  // The plane pointers are not set yet at this point, so a caller must not use the pyramid after
  // false.
  if (p->block == nullptr) return false;
  int16_t* next = p->block;
  for (int32_t k = 0; k < levels; ++k) {
    const int64_t size = int64_t(p->height[k]) * p->pitch[k];
    auto take = [&]() {
      int16_t* plane = next;
      next += size;
      return plane;
    };
    for (int32_t i = 0; i < kImages; ++i) {
      p->image[i][k] = take();
      p->weight[i][k] = take();
      // The top level keeps its Gaussian plane itself, so there is no difference to store.
      p->laplace[i][k] = k + 1 < levels ? take() : nullptr;
    }
    p->out[k] = take();
  }
  return true;
}

// dst = 16 x src over count samples.
void scaleBy16(const uint8_t* src, int16_t* dst, int64_t count) {
  // The largest input becomes 255 x 16 = 4080, which leaves four fraction bits and ample headroom
  // in 16 bits.
  for (int64_t i = 0; i < count; ++i) dst[i] = int16_t(src[i] << 4);
}

// dst = a - b (or a + b) over a width x height region, 16-bit wrap-around.
void subtractPlane(const int16_t* a, const int16_t* b, int16_t* dst, int32_t width, int32_t height,
                   int32_t pitch) {
  for (int32_t y = 0; y < height; ++y) {
    const int64_t o = int64_t(y) * pitch;
    // Wrap-around does no harm to the round trip: adding the same plane back with addPlane
    // restores the original 16-bit value.
    for (int32_t x = 0; x < width; ++x) dst[o + x] = int16_t(a[o + x] - b[o + x]);
  }
}
void addPlane(const int16_t* a, const int16_t* b, int16_t* dst, int32_t width, int32_t height,
              int32_t pitch) {
  for (int32_t y = 0; y < height; ++y) {
    const int64_t o = int64_t(y) * pitch;
    for (int32_t x = 0; x < width; ++x) dst[o + x] = int16_t(a[o + x] + b[o + x]);
  }
}

// Blends level k of the images under its weights into O[k].
void blendLevel(Pyramid* p, int32_t k, bool bands) {
  // The image planes hold Gaussian data only at the top; below it fusePyramid has already replaced
  // them with reconstructed images when this is called.
  const int32_t w = p->width[k], h = p->height[k], pitch = p->pitch[k];
  if (bands) {
    fusBlend3S16Bands(p->image[0][k], p->image[1][k], p->image[2][k], p->out[k], w, h, pitch,
                      p->weight[0][k], p->weight[1][k], p->weight[2][k], pitch);
  } else {
    fusBlend3S16(p->image[0][k], p->image[1][k], p->image[2][k], p->out[k], w, h, pitch,
                 p->weight[0][k], p->weight[1][k], p->weight[2][k], pitch, nullptr);
  }
}

// Builds the pyramids, blends the top, and collapses level by level,
// blending the reconstructed images at each level; O[0] holds the result.
void fusePyramid(Pyramid* p, const uint8_t* const images[kImages],
                 const uint8_t* const weights[kImages], BandPolicy policy) {
  // The count covers whole rows with their padding, so each input must have pitch x height
  // readable bytes.
  const int64_t base = int64_t(p->height[0]) * p->pitch[0];
  for (int32_t i = 0; i < kImages; ++i) {
    scaleBy16(images[i], p->image[i][0], base);
    scaleBy16(weights[i], p->weight[i][0], base);
  }
  const int32_t top = p->levels - 1;
  for (int32_t k = 1; k <= top; ++k) {
    // The loop works on level k - 1 as the source and fills level k, so each level must be
    // complete before the next begins.
    const int32_t w = p->width[k - 1], h = p->height[k - 1], pitch = p->pitch[k - 1];
    for (int32_t i = 0; i < kImages; ++i) {
      fusReduceS16(p->image[i][k - 1], pitch, w, h, p->image[i][k], p->pitch[k]);
      // O[0] serves as the scratch plane of the expanded level.
      fusExpandS16(p->out[0], pitch, w, h, p->image[i][k], p->pitch[k]);
      // The Laplacian is what the reduce step lost. It has to be taken before the next image is
      // handled, since that image overwrites the scratch plane. The scratch uses the pitch of
      // level k - 1 because subtractPlane applies one pitch to all three planes.
      subtractPlane(p->image[i][k - 1], p->out[0], p->laplace[i][k - 1], w, h, pitch);
    }
    // Weights are only smoothed and shrunk; they need no Laplacian since they are never
    // reconstructed.
    for (int32_t i = 0; i < kImages; ++i) {
      fusReduceS16(p->weight[i][k - 1], pitch, w, h, p->weight[i][k], p->pitch[k]);
    }
  }
  // With a single level, top is 0 and both loops are skipped: this call then blends the scaled
  // inputs directly into O[0].
  blendLevel(p, top, true);
  for (int32_t k = top - 1; k >= 0; --k) {
    const int32_t w = p->width[k], h = p->height[k], pitch = p->pitch[k];
    // O[k] first holds the enlarged fused result of the level above, a base common to all three
    // images.
    fusExpandS16(p->out[k], pitch, w, h, p->out[k + 1], p->pitch[k + 1]);
    for (int32_t i = 0; i < kImages; ++i) {
      // Each image becomes that common base plus its own detail, overwriting its Gaussian level,
      // which is no longer needed. All three sums must be finished before blendLevel replaces O[k]
      // with the fused level.
      addPlane(p->out[k], p->laplace[i][k], p->image[i][k], w, h, pitch);
    }
    blendLevel(p, k, policy == kBandsEveryLevel || k == 0);
  }
}

// Allocates the pyramids of a levels-deep fusion and runs it; false when
// the block cannot be had.
bool runFusion(CvxMemHandle mem, const uint8_t* a, const uint8_t* b, const uint8_t* c,
               int32_t width, int32_t height, int32_t pitch, const uint8_t* wa, const uint8_t* wb,
               const uint8_t* wc, int32_t levels, BandPolicy policy, Pyramid* p) {
  // After true the caller owns p->block and must release it to mem; after false there is nothing
  // to release.
  if (!allocPyramid(mem, width, height, pitch, levels, p)) return false;
  const uint8_t* const images[kImages] = {a, b, c};
  const uint8_t* const weights[kImages] = {wa, wb, wc};
  fusePyramid(p, images, weights, policy);
  return true;
}

// A fused level 0: 16 x levels, pitch in samples.
struct Fused {
  const int16_t* data;
  int32_t pitch;
  int32_t width;
  int32_t height;
};

// (v + 8) >> 4 of the fused plane over its region, with its extremes.
inline int32_t levelOf(int16_t v) { return (v + 8) >> 4; }
void levelRange(const Fused& f, int32_t* minV, int32_t* maxV) {
  // The starting values are replaced by the first sample, so the plane needs at least one; the
  // callers reject sides below 1 beforehand.
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (int32_t y = 0; y < f.height; ++y) {
    const int16_t* row = f.data + int64_t(y) * f.pitch;
    for (int32_t x = 0; x < f.width; ++x) {
      // Adding 8 rounds to the nearest level with halves going up: 24 gives 2, -8 gives 0 and -9
      // gives -1.
      const int32_t v = levelOf(row[x]);
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
  }
  *minV = lo;
  *maxV = hi;
}

// Histogram of the levels minus minV into bins entries from the heap; null
// when it cannot be had.
uint32_t* levelHistogram(const Fused& f, int32_t minV, int32_t bins) {
  // The null handle selects the heap, so the histogram must be released with a null handle too.
  uint32_t* hist = imgMemAllocZeroed<uint32_t>(nullptr, bins);
  if (hist == nullptr) return nullptr;
  for (int32_t y = 0; y < f.height; ++y) {
    const int16_t* row = f.data + int64_t(y) * f.pitch;
    // minV and bins must come from levelRange on the same plane; otherwise the index could be
    // negative or run past the end.
    for (int32_t x = 0; x < f.width; ++x) ++hist[levelOf(row[x]) - minV];
  }
  return hist;
}

// The largest bin whose count of samples at or above it exceeds t (0 when
// none), and the smallest whose count at or below it exceeds t (the last
// when none).
inline int32_t binFromTop(const uint32_t* hist, int32_t bins, int64_t t) {
  return imgBinFromTop(hist, bins, t, 0);
}
inline int32_t binFromBottom(const uint32_t* hist, int32_t bins, int64_t t) {
  return imgBinFromBottom(hist, bins, t, bins - 1);
}

// count / (100 + 9 m), the divisor kept at least 1 for any mode word.
int64_t clipShare(int64_t count, int32_t m) {
  // m = 0 clips 1 % of the samples and m = 100 clips 0.1 %. From m = -11 downward the divisor is
  // held at 1, so the share is the full count.
  const int64_t divisor = 100 + 9 * int64_t(m);
  return count / (divisor < 1 ? 1 : divisor);
}

bool validPlanes(const uint8_t* a, const uint8_t* b, const uint8_t* c, const void* dst,
                 int32_t width, int32_t height, int32_t pitch, const uint8_t* wa,
                 const uint8_t* wb, const uint8_t* wc) {
  return a != nullptr && b != nullptr && c != nullptr && dst != nullptr && wa != nullptr &&
         wb != nullptr && wc != nullptr && width >= 1 && height >= 1 && pitch >= width;
}

}  // namespace

// A 1 x 1 plane gives 0, which the drivers raise to 1. Level 0 is counted as a level, so the top
// does not shrink to one sample: 500 x 375 has 9 levels and its top is 2 x 2.
int32_t fusPyramidLevels(int32_t width, int32_t height) {
  int32_t side = width > height ? width : height;
  int32_t levels = 0;
  while (side > 1) {
    side = (side + 1) >> 1;
    ++levels;
  }
  return levels;
}

int32_t fusPyramidFuse12(CvxMemHandle mem, const uint8_t* a, const uint8_t* b, const uint8_t* c,
                         uint8_t* dst, int32_t width, int32_t height, int32_t pitch,
                         const uint8_t* wa, const uint8_t* wb, const uint8_t* wc,
                         int32_t weightPitch, int32_t levels) {
  (void)weightPitch;
  if (!validPlanes(a, b, c, dst, width, height, pitch, wa, wb, wc)) return HDR_ERR_PARAM;
  const int32_t full = fusPyramidLevels(width, height);
  // With a full depth of 9, levels = 3 builds 6 levels, 0 builds all 9, and 9 or more would give
  // none and is raised to 1 below.
  int32_t count = levels == 1 ? 1 : (levels < 1 ? full : full - levels);
  if (count < 1) count = 1;
  Pyramid p;
  if (!runFusion(mem, a, b, c, width, height, pitch, wa, wb, wc, count, kBandsEveryLevel, &p)) {
    return HDR_ERR_NOMEM;
  }
  const int32_t rc = fusFusedToU8(p.out[0], p.pitch[0], width, height, dst, pitch);
  // The output stage reads O[0] from this block, so it is released only afterwards, whether or not
  // that stage succeeded.
  imgMemRelease(mem, p.block);
  return rc;
}

int32_t fusFusedToU8(const int16_t* fused, int32_t fusedPitch, int32_t width, int32_t height,
                     uint8_t* dst, int32_t dstPitch) {
  if (fused == nullptr || dst == nullptr || width < 1 || height < 1) return HDR_ERR_PARAM;
  const Fused f{fused, fusedPitch, width, height};
  int32_t minV, maxV;
  levelRange(f, &minV, &maxV);
  const int32_t bins = maxV - minV + 1;
  uint32_t* hist = levelHistogram(f, minV, bins);
  if (hist == nullptr) return HDR_ERR_NOMEM;
  // The searches look for a count above this share, so up to 1 % of outlying samples at either end
  // cannot set the limits.
  const int64_t share = int64_t(width) * height / 100;
  int32_t hi = binFromTop(hist, bins, share) + minV;
  int32_t lo = binFromBottom(hist, bins, share) + minV;
  imgMemRelease(nullptr, hist);
  // The limits may only widen 0..255. The divisor hi - lo is therefore at least 255, and a plane
  // whose limits stay at 0 and 255 keeps its levels.
  lo = lo < 0 ? lo : 0;
  hi = hi > 255 ? hi : 255;
  for (int32_t y = 0; y < height; ++y) {
    const int16_t* row = fused + int64_t(y) * fusedPitch;
    uint8_t* d = dst + int64_t(y) * dstPitch;
    for (int32_t x = 0; x < width; ++x) {
      // With lo = -10 and hi = 290, level 140 maps to 150 x 255 / 300 = 127. Samples beyond the
      // limits are clamped.
      d[x] = imgClampU8((levelOf(row[x]) - lo) * 255 / (hi - lo));
    }
  }
  return HDR_OK;
}

float fusToneGamma(int32_t median, int32_t lo, int32_t hi, float shadow, int32_t m4) {
  // e is 1 when the median lies at 45 % of the range and grows as it gets darker. At 20.25 %, the
  // square of 0.45, it is 2 and gets limited to 1.2. A median equal to lo gives infinity, which is
  // limited the same way.
  float e = std::log(float(int64_t(median) - lo) / float(int64_t(hi) - lo)) / std::log(0.45f);
  // Written so that NaN passes: a median below lo gives no gamma.
  if (e < 0.8f) {
    e = 0.8f;
  } else if (e > 1.2f) {
    e = 1.2f;
  }
  // With m4 = 50, shadow 0 and e = 1.2 the gamma is 1 + 0.5 x 0.2 = 1.1; an e below 1 pulls it
  // under 1 instead.
  return 1.0f + float(0.01 * double(m4) * double(e + shadow - 1.0f));
}

void fusToneLevels(const uint32_t* hist, int32_t minV, int32_t maxV, int64_t count,
                   const int32_t* modeWords, FusToneLevels* out) {
  const int32_t m3 = modeWords != nullptr ? modeWords[0] : 0;
  const int32_t m4 = modeWords != nullptr ? modeWords[1] : 0;
  const int32_t m5 = modeWords != nullptr ? modeWords[2] : 0;
  const int32_t bins = maxV - minV + 1;
  FusToneLevels t = {0, 0, 0, 0, 0.0f, 1.0f};
  // The median is the largest value with more than half the samples at or above it; without gamma
  // it is not needed and stays 0.
  if (m4 > 0) t.median = binFromTop(hist, bins, count / 2) + minV;
  t.hi = binFromTop(hist, bins, clipShare(count, m5)) + minV;
  const int32_t lo1Bin = binFromBottom(hist, bins, clipShare(count, m3));
  t.lo1 = lo1Bin + minV;
  // lo2 counts lo1's own bin twice, then climbs until 1 % is passed.
  int64_t running = hist[lo1Bin];
  for (int32_t i = 0; i <= lo1Bin; ++i) running += hist[i];
  int32_t lo2Bin = lo1Bin;
  while (running <= count / 100 && lo2Bin < bins - 1) running += hist[++lo2Bin];
  const int32_t lo2 = lo2Bin + minV;
  // The dark point moves above lo1 only if the 1 % point lies more than 8 levels higher: lo1 = 3
  // and lo2 = 20 give 12.
  int64_t lo = lo2 - 8 > t.lo1 ? lo2 - 8 : t.lo1;
  if (m3 > 0) {
    // Up to m3 = 50 the dark point slides linearly toward the minimum, then it goes below it by
    // one level per 5. With lo = 12 and minV = -4, m3 = 25 gives 4 and m3 = 100 gives -14.
    lo = m3 < 50 ? (lo * (50 - m3) + int64_t(minV) * m3) / 50 : minV - (int64_t(m3) - 50) / 5;
    // d is the length of the dark tail between the minimum and lo1. It decides whether the shadow
    // term is raised, left alone (8 to 16) or lowered.
    const int32_t d = t.lo1 - minV;
    t.shadow = -0.002f * float(m3);
    if (d <= 7) {
      // The boost is 0.06 at d = 7 and reaches its limit of 0.3 at d = 3.
      const float boost = 0.06f * float(8 - d);
      t.shadow += boost < 0.3f ? boost : 0.3f;
    } else if (d > 16) {
      // The cut starts with -0.06 at d = 17 and stops at -0.5 from d = 25.
      const float cut = 0.06f * float(16 - d);
      t.shadow += cut > -0.5f ? cut : -0.5f;
    }
  }
  t.lo = int32_t(lo < INT32_MIN ? INT32_MIN : lo);
  if (m4 > 0 && t.lo < t.hi) {
    // The limits are widened before gamma is computed, so that the median is placed in the same
    // range over which fusFusedToTone later spreads the samples: 16 x 16 = 256 is that function's
    // largest lo16.
    t.lo = t.lo < 16 ? t.lo : 16;
    t.hi = t.hi > 256 ? t.hi : 256;
    t.gamma = fusToneGamma(t.median, t.lo, t.hi, t.shadow, m4);
  }
  *out = t;
}

void fusToneGammaTable(uint16_t table[4096], float gamma) {
  // A NaN gamma fails both comparisons and so ends in the identity, as does a gamma within 0.00001
  // of 1.
  if (gamma > 1.00001f) {
    tmGammaTableSmooth(table, gamma, 12);
  } else if (gamma < 0.99999f) {
    tmGammaTable(table, 1.0f / gamma, 12);
  } else {
    tmIdentityCurve(table, kToneEntries);
  }
}

int32_t fusPyramidFuseTone(CvxMemHandle mem, const uint8_t* a, const uint8_t* b, const uint8_t* c,
                           uint16_t* dst, int32_t dstPitch, int32_t width, int32_t height,
                           int32_t pitch, const uint8_t* wa, const uint8_t* wb, const uint8_t* wc,
                           const int32_t* modeWords) {
  if (!validPlanes(a, b, c, dst, width, height, pitch, wa, wb, wc)) return HDR_ERR_PARAM;
  int32_t count = fusPyramidLevels(width, height);
  if (count < 1) count = 1;
  Pyramid p;
  if (!runFusion(mem, a, b, c, width, height, pitch, wa, wb, wc, count, kBandsTopAndBase, &p)) {
    return HDR_ERR_NOMEM;
  }
  const int32_t rc =
      fusFusedToTone(p.out[0], p.pitch[0], width, height, dst, dstPitch, modeWords);
  imgMemRelease(mem, p.block);
  return rc;
}

int32_t fusFusedToTone(const int16_t* fused, int32_t fusedPitch, int32_t width, int32_t height,
                       uint16_t* dst, int32_t dstPitch, const int32_t* modeWords) {
  if (fused == nullptr || dst == nullptr || width < 1 || height < 1) return HDR_ERR_PARAM;
  const Fused f{fused, fusedPitch, width, height};
  int32_t minV, maxV;
  levelRange(f, &minV, &maxV);
  // For a plane with only negative levels the histogram is extended by empty bins up to 0, so bins
  // must be computed after this line.
  maxV = maxV > 0 ? maxV : 0;
  const int32_t bins = maxV - minV + 1;
  uint32_t* hist = levelHistogram(f, minV, bins);
  if (hist == nullptr) return HDR_ERR_NOMEM;
  FusToneLevels t;
  fusToneLevels(hist, minV, maxV, int64_t(width) * height, modeWords, &t);
  imgMemRelease(nullptr, hist);
  const int32_t m4 = modeWords != nullptr ? modeWords[1] : 0;
  const int32_t m6 = modeWords != nullptr ? modeWords[3] : 0;
  // A null table covers both m4 <= 0 and a failed allocation; the pixel loop then skips the gamma
  // step.
  uint16_t* gammaTable = m4 > 0 ? imgMemAllocArray<uint16_t>(nullptr, kToneEntries) : nullptr;
  if (gammaTable != nullptr) fusToneGammaTable(gammaTable, t.gamma);
  uint16_t* contrast = imgMemAllocArray<uint16_t>(nullptr, kToneEntries);
  // Nothing has been written to dst yet, so this failure leaves it untouched; the gamma table must
  // be released here because the normal exit is bypassed.
  if (contrast == nullptr) {
    imgMemRelease(nullptr, gammaTable);
    return HDR_ERR_NOMEM;
  }
  const double strength = 0.005 * m6;
  for (int32_t i = 0; i < kToneEntries; ++i) {
    // The ramp is two triangles: 0 at 0 and 2048, with peaks of 1024 at 1024 and 3072.
    const int32_t ramp = i < 2048 ? 1024 - (i > 1024 ? i - 1024 : 1024 - i)
                                  : 1024 - (i > 3072 ? i - 3072 : 3072 - i);
    const int32_t shift = imgTruncToI32(ramp * strength);
    // A positive m6 lowers the dark half and raises the bright half around a fixed 2048. With m6 =
    // 20 the strength is 0.1, so 1024 becomes 922 and 3072 becomes 3174. m6 = 0 gives the
    // identity.
    contrast[i] = imgClampU16(i < 2048 ? i - shift : i + shift);
  }
  const int64_t lo16 = int64_t(t.lo) * 16 < 256 ? int64_t(t.lo) * 16 : 256;
  // lo16 is at most 256 and the upper end at least 4095, so the divisor is never below 3839.
  const int64_t range = (int64_t(t.hi) * 16 > kToneMax ? int64_t(t.hi) * 16 : kToneMax) - lo16;
  for (int32_t y = 0; y < height; ++y) {
    const int16_t* row = fused + int64_t(y) * fusedPitch;
    // dstPitch counts bytes, so the row offset is applied to a byte pointer, unlike fusedPitch,
    // which counts samples.
    uint16_t* d = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(dst) +
                                              int64_t(y) * dstPitch);
    for (int32_t x = 0; x < width; ++x) {
      // Fused samples carry 16 steps per level, so the result spans 12 bits directly. With lo16 =
      // 256 and range 3840, sample 2176 gives 1920 x 4095 / 3840 = 2047. The 64-bit product cannot
      // overflow with such values.
      int64_t q = (row[x] - lo16) * kToneMax / range;
      // The clamp must precede the look-ups, since q indexes tables of 4096 entries.
      q = q < 0 ? 0 : (q > kToneMax ? kToneMax : q);
      int32_t g = int32_t(q);
      // The gamma result is an index into contrast, so entries above 4095 are capped.
      if (gammaTable != nullptr) g = gammaTable[q] < kToneMax ? gammaTable[q] : kToneMax;
      d[x] = contrast[g];
    }
  }
  imgMemRelease(nullptr, contrast);
  imgMemRelease(nullptr, gammaTable);
  return HDR_OK;
}

int32_t fusPyramidFuse8(CvxMemHandle mem, const uint8_t* a, const uint8_t* b, const uint8_t* c,
                        uint8_t* dst, int32_t width, int32_t height, int32_t pitch,
                        const uint8_t* wa, const uint8_t* wb, const uint8_t* wc) {
  if (!validPlanes(a, b, c, dst, width, height, pitch, wa, wb, wc)) return HDR_ERR_PARAM;
  const int64_t bytes = int64_t(pitch) * height;
  // One block holds the three copies one after another, padding included. They let dst be one of
  // the images without the blend reading already written pixels. The weight maps are passed on
  // without a copy.
  uint8_t* copies = imgMemAllocArray<uint8_t>(mem, 3 * bytes);
  if (copies == nullptr) return HDR_ERR_NOMEM;
  CvxMemCpy(copies, a, size_t(bytes));
  CvxMemCpy(copies + bytes, b, size_t(bytes));
  CvxMemCpy(copies + 2 * bytes, c, size_t(bytes));
  fusBlend3U8(copies, copies + bytes, copies + 2 * bytes, dst, width, height, pitch, wa, wb, wc,
              pitch);
  imgMemRelease(mem, copies);
  return HDR_OK;
}
