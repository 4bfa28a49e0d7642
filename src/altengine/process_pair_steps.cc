// process_pair_steps.cc: the two-frame driver's own steps: the reference,
// the fusion weights, the ghost stage's levels and the luma corrections of
// the band transfer.
#include <stdint.h>

#include <initializer_list>

#include "altengine/box_mean33.h"
#include "altengine/edge_blend.h"
#include "altengine/plane_view.h"
#include "altengine/process_pair.h"
#include "altengine/process_steps.h"
#include "image/filter_box.h"
#include "image/filter_guided.h"
#include "image/numeric.h"

namespace {

// The row offset is computed in 64 bits, so a large pitch times a large row number cannot overflow
// int32.
inline uint8_t* row(PlanarImage* img, int32_t p, int32_t y) {
  return img->plane[p] + int64_t(y) * img->pitch[p];
}

// Clamps before narrowing, because the model bias lives in int16 rows and a plain cast would wrap
// a large value to the opposite sign.
inline int16_t saturate16(int32_t v) {
  return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// First k from 255 down to `last` at which the upper tail of ha from k holds
// more samples than `target`; `none` when there is no such k.
int32_t upperMatch(const uint32_t ha[256], int64_t target, int32_t last, int32_t none) {
  int64_t sum = 0;
  for (int32_t k = 255; k >= last; --k) {
    sum += ha[k];
    // Strictly more than the target: with a target of 0, an empty reference highlight range, the
    // result is the brightest level that ha contains.
    if (sum > target) return k;
  }
  return none;
}

// Z = (mask >> 1) smoothed by the radius-8 box mean, in z (mask's size).
int32_t halfMaskMean(CvxMemHandle mem, PlanarImage* mask, PlanarImage* z) {
  const int32_t w = mask->width, h = mask->height;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = row(mask, 0, y);
    uint8_t* dst = row(z, 0, y);
    // Halving limits the mask to 127, so its mean stays within 127 and altPairEdgeWeight gives at
    // most 127 - 64 = 63 of 64.
    for (int32_t x = 0; x < w; ++x) dst[x] = uint8_t(src[x] >> 1);
  }
  return fltBoxMeanU8(mem, z->plane[0], w, h, z->pitch[0], 8, FLT_BOX_MEAN);
}

}  // namespace

int32_t altPairReference(double m0, double m1) { return m0 < m1 ? 1 : 0; }

AltPairWeight altPairWeightAt(int32_t v) {
  return v <= kAltPairBrightLuma ? AltPairWeight{128, 0} : AltPairWeight{36, 128};
}

int32_t altPairWeightsStage(CvxMemHandle mem, AltEngine* e) {
  PlanarImage* ref = e->thumbnails[e->refIndex];
  const PlanarImage* images[2] = {ref, e->thumbnails[e->darkIndex]};
  const int32_t w = ref->width, h = ref->height;
  PlanarImage* g = nullptr;
  int32_t rc = imgCreate(&g, w, h, IMG_FMT_GRAY8, mem);
  if (rc != HDR_OK) return HDR_ERR_NOMEM;
  // g has two lives: first the raw gradient of both frames, then, rewritten in place by
  // altStructureFilter, the map that steers the weight smoothing. The gradient must therefore come
  // first and the smoothing last.
  altGradientMax(images, 2, g);
  PlanarImage* wr = e->weights[e->refIndex];
  PlanarImage* wa = e->weights[e->darkIndex];
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* v = row(ref, 0, y);
    uint8_t* r = row(wr, 0, y);
    uint8_t* a = row(wa, 0, y);
    for (int32_t x = 0; x < w; ++x) {
      const AltPairWeight k = altPairWeightAt(v[x]);
      r[x] = k.ref;
      a[x] = k.dark;
    }
  }
  rc = altStructureFilter(mem, g, ref);
  // A's weights are smoothed before R's with the same map; after a failure the remaining filters
  // are skipped, yet g is still destroyed below.
  for (PlanarImage* weight : {wa, wr}) {
    if (rc == HDR_OK) {
      rc = altBoxMean33(mem, weight->plane[0], w, h, weight->pitch[0], g->plane[0], g->pitch[0]);
    }
  }
  imgDestroy(&g, mem);
  return rc;
}

AltPairThresholds altPairThresholds(const uint32_t hr[256], const uint32_t ha[256]) {
  AltPairThresholds t{};
  // -1 marks that no sum was taken yet. The strict comparison below keeps the lowest k among equal
  // minima.
  int64_t best = -1;
  for (int32_t k = 64; k <= 191; ++k) {
    const int64_t s = int64_t(hr[k - 1]) + 2 * int64_t(hr[k]) + hr[k + 1];
    if (best < 0 || s < best) {
      best = s;
      t.dark = k;
    }
  }
  int64_t top192 = 0, top240 = 0;
  for (int32_t k = 192; k < 256; ++k) {
    top192 += hr[k];
    if (k >= 240) top240 += hr[k];
  }
  // Example: with 5000 reference samples from 192 up, and ha holding 4900 samples from 211 up but
  // 5100 from 210 up, match192 is 210.
  t.match192 = upperMatch(ha, top192, 32, 32);
  t.match240 = upperMatch(ha, top240, 0, 0);
  return t;
}

AltPairDarkCorrection altPairDarkCorrectionAt(int32_t c, int32_t x, int32_t a, int32_t b,
                                              int32_t ya, int32_t toned, int32_t e) {
  // The model reads correction = (a ya + 128 b) / 1024, so the inner term is the bias that makes
  // it reproduce c at this pixel. With c 140, a 512 and ya 100 it is 92224 >> 7 = 720; with b 700
  // and e 32 the stored bias is 45472 >> 6 = 710.
  int32_t bias = saturate16((b * e + (64 - e) * ((c * 1024 - a * ya + 64) >> 7) + 32) >> 6);
  int32_t corr = imgClampU8((x * e + c * (64 - e) + 32) >> 6);
  if (ya > kAltPairBrightLuma) {
    // d is the correction that undoes the tone table: toned + d - 128 is ya again. The two ramp
    // weights sum to 32, hence the shift by 5. At ya 240 they are 16 and 16, so toned 220 (d 148)
    // and corr 135 give 142.
    const int32_t d = ya - toned + 128;
    corr = imgClampU8((d * (ya - 224) + corr * (256 - ya) + 16) >> 5);
    bias = saturate16((((d * 1024 - a * ya) >> 7) * (ya - 224) + bias * (256 - ya) + 16) >> 5);
  }
  return AltPairDarkCorrection{uint8_t(corr), int16_t(bias)};
}

int32_t altPairLumaCorrections(CvxMemHandle mem, AltEngine* e) {
  const int32_t iA = e->darkIndex, iR = e->refIndex;
  PlanarImage* thumbA = e->thumbnails[iA];
  PlanarImage* thumbR = e->thumbnails[iR];
  PlanarImage* corrA = e->corrections[iA];
  PlanarImage* corrR = e->corrections[iR];
  PlanarImage* fused = e->fused;
  const int32_t w = fused->width, h = fused->height;
  // coeffA and coeffB are packed w-sample rows; the masks and the maps share
  // the work images' pitch.
  const int32_t pitch = corrA->pitch[0];
  // One pitch is passed on for several planes below, so a plane with another pitch would be read
  // along skewed rows.
  if (corrR->pitch[0] != pitch || thumbA->pitch[0] != pitch || thumbR->pitch[0] != pitch ||
      fused->pitch[0] != pitch || e->blendMasks[iA]->pitch[0] != pitch ||
      e->blendMasks[iR]->pitch[0] != pitch) {
    return HDR_ERR_PARAM;
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* f = row(fused, 0, y);
    const uint8_t* ya = row(thumbA, 0, y);
    uint8_t* ca = row(corrA, 0, y);
    for (int32_t x = 0; x < w; ++x) {
      // Corrections are stored around 128: a fused luma of 150 over a toned luma of 140 gives 138.
      // Differences outside -128..127 are clipped.
      ca[x] = imgClampU8(int32_t(f[x]) - int32_t(e->darkToneLut[ya[x]]) + 128);
    }
  }
  altCorrectionPlane(fused->plane[0], pitch, thumbR->plane[0], pitch, corrR->plane[0], pitch, w, h);
  PlanarImage* X = nullptr;
  PlanarImage* Y = nullptr;
  PlanarImage* Z = nullptr;
  int32_t rc = imgCreate(&X, w, h, IMG_FMT_GRAY8, mem);
  if (rc == HDR_OK) rc = imgCreate(&Y, w, h, IMG_FMT_GRAY8, mem);
  if (rc == HDR_OK) rc = imgCreate(&Z, w, h, IMG_FMT_GRAY8, mem);
  if (rc != HDR_OK) rc = HDR_ERR_NOMEM;
  if (rc == HDR_OK) rc = fltGuided(mem, thumbR, corrR, 16, nullptr, Y, 4.0);
  if (rc == HDR_OK) {
    // For A the coefficients themselves are kept, since the bias is adjusted per pixel later. The
    // casts only change the pointer type; the values are read back as signed.
    rc = fltGuidedCoeffs(mem, thumbA, corrA, 16, nullptr, reinterpret_cast<uint16_t*>(e->coeffA),
                         reinterpret_cast<uint16_t*>(e->coeffB), 4.0);
  }
  if (rc == HDR_OK) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* ya = row(thumbA, 0, y);
      const int16_t* ga = e->coeffA + int64_t(y) * w;
      const int16_t* gb = e->coeffB + int64_t(y) * w;
      uint8_t* xr = row(X, 0, y);
      for (int32_t x = 0; x < w; ++x) {
        // Evaluates the guided model in fixed point: a 512, ya 100 and b 720 give 143872 >> 10 =
        // 140. X must be complete before altEdgeBlend takes it.
        xr[x] = imgClampU8((ga[x] * ya[x] + gb[x] * 128 + 512) >> 10);
      }
    }
    rc = altEdgeBlend(mem, corrA, X->plane);
  }
  if (rc == HDR_OK) rc = altEdgeBlend(mem, corrR, Y->plane);
  if (rc == HDR_OK) rc = halfMaskMean(mem, e->blendMasks[iR], Z);
  if (rc == HDR_OK) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* z = row(Z, 0, y);
      const uint8_t* yv = row(Y, 0, y);
      uint8_t* cr = row(corrR, 0, y);
      for (int32_t x = 0; x < w; ++x) {
        const int32_t k = altPairEdgeWeight(z[x]);
        // A high R mask favours the filtered Y, a low one keeps the correction. This loop must end
        // before Z is refilled with A's mask.
        cr[x] = imgClampU8((yv[x] * k + (64 - k) * cr[x] + 32) >> 6);
      }
    }
    rc = halfMaskMean(mem, e->blendMasks[iA], Z);
  }
  if (rc == HDR_OK) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* z = row(Z, 0, y);
      const uint8_t* xv = row(X, 0, y);
      const uint8_t* ya = row(thumbA, 0, y);
      const int16_t* ga = e->coeffA + int64_t(y) * w;
      int16_t* gb = e->coeffB + int64_t(y) * w;
      uint8_t* ca = row(corrA, 0, y);
      for (int32_t x = 0; x < w; ++x) {
        const AltPairDarkCorrection r =
            altPairDarkCorrectionAt(ca[x], xv[x], ga[x], gb[x], ya[x],
                                    e->darkToneLut[ya[x]], altPairEdgeWeight(z[x]));
        // Correction and bias are written back together so that the model still matches the plane;
        // coeffA stays as the filter left it.
        ca[x] = r.corr;
        gb[x] = r.bias;
      }
    }
  }
  imgDestroy(&X, mem);
  imgDestroy(&Y, mem);
  imgDestroy(&Z, mem);
  return rc;
}
