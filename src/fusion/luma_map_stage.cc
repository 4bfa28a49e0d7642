// luma_map_stage.cc: the luma offset map stage: tone step, corrections of
// the toned luma near highlights and saturation, the three luma offset
// grids, and the per-pixel adjustment of the ghost weights.
#include "fusion/luma_map_stage.h"

#include <stdlib.h>

#include "fusion/tone_working.h"
#include "image/alloc.h"
#include "image/filter_box.h"
#include "image/morphology.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kNoChange = 256;  // an offset grid entry that changes nothing
constexpr int32_t kFullWeight = 256;
// Bright spots are grown twice by 32; M0 and M1 are twice their 17 x 17 mean.
constexpr int32_t kSpotGrowth = 32;
constexpr int32_t kMaskMeanRadius = 8;
// The difference maps take the larger of the value and their 9 x 9 mean;
// A is twice the 65 x 65 mean of the reference weight.
constexpr int32_t kDiffMeanRadius = 4;
constexpr int32_t kRefMeanRadius = 32;
// Bright reference areas are pulled toward the darkest frame by the share
// a / 16384, a = darkHighLevel x (Yr - 224), unless the ghost stage found
// more than 20 bright reference cells. The blend with M0 is in Q17: u is
// 512 times a luma and the M0 weights sum to 256.
constexpr int32_t kBrightRefCells = 20;
constexpr int32_t kBrightRefLuma = 224;
constexpr int64_t kShareOne = 16384;
constexpr int64_t kUScale = 512;

inline int32_t clamp8(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }

inline const uint8_t* row8(const uint8_t* plane, int32_t pitch, int32_t y) {
  return plane + int64_t(y) * pitch;
}
inline uint8_t* row8(uint8_t* plane, int32_t pitch, int32_t y) {
  return plane + int64_t(y) * pitch;
}
inline int16_t* row16(uint16_t* plane, int32_t pitch, int32_t y) {
  return reinterpret_cast<int16_t*>(plane + int64_t(y) * pitch);
}

// Sizes and roles of one run: W, H and P of the reference thumbnail.
struct Run {
  CvxMemHandle mem;
  HdrEngine* e;
  PlanarImage* ref;
  PlanarImage* dark;
  PlanarImage* bright;
  int32_t w, h, p;
  int64_t plane() const { return int64_t(h) * p; }
};

bool sameSize(const PlanarImage* img, int32_t w, int32_t h, int32_t planes) {
  if (img == nullptr || img->width != w || img->height != h) return false;
  for (int32_t k = 0; k < planes; ++k) {
    if (img->plane[k] == nullptr || img->pitch[k] < w) return false;
  }
  return true;
}

bool rolesValid(const HdrEngine* e) {
  const int32_t roles[3] = {e->refIndex, e->darkIndex, e->brightIndex};
  for (int32_t r : roles) {
    if (r < 0 || r > 2) return false;
  }
  return true;
}

// Everything the stage reads or writes is there and fits the reference
// thumbnail's size (engine planes are taken to have its pitch).
bool inputsFit(HdrEngine* e, PlanarImage* thumbs[3], Run* r) {
  if (e == nullptr || thumbs == nullptr || !rolesValid(e)) return false;
  PlanarImage* ref = thumbs[e->refIndex];
  if (ref == nullptr || ref->width < 1 || ref->height < 1) return false;
  const int32_t w = ref->width, h = ref->height;
  if (!sameSize(ref, w, h, 3) || !sameSize(thumbs[e->darkIndex], w, h, 1) ||
      !sameSize(thumbs[e->brightIndex], w, h, 1) || !sameSize(e->workImage, w, h, 1)) {
    return false;
  }
  const void* planes[] = {e->levelCurves[0],      e->levelCurves[1],        e->lumaOffsetGrids[0],
                          e->lumaOffsetGrids[1],  e->lumaOffsetGrids[2],    e->ghostMaskDark,
                          e->ghostMaskDarkSure,   e->ghostMaskBrightSure,   e->ghostMaskAny,
                          e->ghostDensityDarkSure, e->ghostDensityBrightSure, e->ghostDensityAny,
                          e->ghostSaturated,      e->ghostDarkDiff,         e->ghostBrightDiff,
                          e->brightSpotMask,      e->ghostWeightRef,        e->ghostWeightDark,
                          e->ghostWeightBright};
  for (const void* p : planes) {
    if (p == nullptr) return false;
  }
  *r = Run{nullptr, e, ref, thumbs[e->darkIndex], thumbs[e->brightIndex], w, h, ref->pitch[0]};
  return true;
}

// The toned luma w of one pixel after the bright-reference pull (m0, M0)
// and the saturation pull (m1, M1).
inline int32_t correctedLuma(const HdrEngine* e, int32_t w, int32_t yr, int32_t yd, int32_t m0,
                             int32_t m1) {
  if (e->ghostBrightRefCells <= kBrightRefCells && m0 < 255 && yr > kBrightRefLuma) {
    const int64_t a = int64_t(e->darkHighLevel) * (yr - kBrightRefLuma);
    const int64_t u = ((kShareOne - a) * w + a * yd + 16) >> 5;
    const int64_t v = (u * (kFullWeight - m0) + kUScale * m0 * w + 65536) >> 17;
    w = int32_t(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  if (m1 > 0) w = ((kFullWeight - m1) * w + m1 * yr + 128) >> 8;
  return w;
}

// The offset grids from the corrected luma, which also goes back into the
// work image.
void writeOffsets(const Run& r, const uint8_t* m0, const uint8_t* m1) {
  HdrEngine* e = r.e;
  PlanarImage* work = e->workImage;
  const uint16_t* level0 = e->levelCurves[0];
  const uint16_t* level1 = e->levelCurves[1];
  for (int32_t y = 0; y < r.h; ++y) {
    uint8_t* wl = row8(work->plane[0], work->pitch[0], y);
    const uint8_t* yr = row8(r.ref->plane[0], r.ref->pitch[0], y);
    const uint8_t* yd = row8(r.dark->plane[0], r.dark->pitch[0], y);
    const uint8_t* yb = row8(r.bright->plane[0], r.bright->pitch[0], y);
    const uint8_t* a = row8(m0, r.p, y);
    const uint8_t* b = row8(m1, r.p, y);
    uint16_t* g0 = e->lumaOffsetGrids[0] + int64_t(y) * r.w;
    uint16_t* g1 = e->lumaOffsetGrids[1] + int64_t(y) * r.w;
    uint16_t* g2 = e->lumaOffsetGrids[2] + int64_t(y) * r.w;
    for (int32_t x = 0; x < r.w; ++x) {
      const int32_t w = correctedLuma(e, wl[x], yr[x], yd[x], a[x], b[x]);
      wl[x] = uint8_t(w);
      g0[x] = uint16_t(kNoChange + w - level0[yr[x]]);
      g1[x] = uint16_t(kNoChange + w - level1[yd[x]]);
      g2[x] = uint16_t(kNoChange + w - yb[x]);
    }
  }
}

// M0 (the dark ghost mask, set wherever the twice-grown bright spots are)
// and M1 (the saturated areas), each as twice its 17 x 17 mean. 0 or
// HDR_ERR_NOMEM; the planes are the caller's to free.
int32_t pullMasks(const Run& r, uint8_t* m0, uint8_t* m1) {
  HdrEngine* e = r.e;
  const size_t bytes = size_t(r.plane());
  CvxMemCpy(m0, e->ghostMaskDark, bytes);
  if (e->brightSpotCount > 0) {
    uint8_t* grown = imgMemAllocArray<uint8_t>(r.mem, r.plane());
    if (grown == nullptr) return HDR_ERR_NOMEM;
    // The grown mask stays in the engine for the grid refinement.
    mskDilate(e->brightSpotMask, r.p, r.w, r.h, kSpotGrowth);
    CvxMemCpy(grown, e->brightSpotMask, bytes);
    mskDilate(grown, r.p, r.w, r.h, kSpotGrowth);
    for (int32_t y = 0; y < r.h; ++y) {
      const uint8_t* g = row8(grown, r.p, y);
      uint8_t* m = row8(m0, r.p, y);
      for (int32_t x = 0; x < r.w; ++x) {
        if (g[x] != 0) m[x] = 255;
      }
    }
    imgMemRelease(r.mem, grown);
  }
  int32_t rc = fltBoxMeanU8(r.mem, m0, r.w, r.h, r.p, kMaskMeanRadius, FLT_BOX_MEAN_TWICE);
  if (rc != HDR_OK) return rc;
  CvxMemCpy(m1, e->ghostSaturated, bytes);
  return fltBoxMeanU8(r.mem, m1, r.w, r.h, r.p, kMaskMeanRadius, FLT_BOX_MEAN_TWICE);
}

int32_t lumaMaps(const Run& r) {
  uint8_t* m0 = imgMemAllocArray<uint8_t>(r.mem, r.plane());
  uint8_t* m1 = imgMemAllocArray<uint8_t>(r.mem, r.plane());
  int32_t rc = m0 != nullptr && m1 != nullptr ? pullMasks(r, m0, m1) : HDR_ERR_NOMEM;
  if (rc == HDR_OK) {
    writeOffsets(r, m0, m1);
    r.e->gridsReady = 1;
  }
  imgMemRelease(r.mem, m0);
  imgMemRelease(r.mem, m1);
  return rc;
}

// Bit 0 of excludedFrames clears the darkest weight, bit 1 the brightest.
void clearExcluded(const Run& r) {
  const size_t bytes = size_t(r.plane()) * sizeof(uint16_t);
  if ((r.e->excludedFrames & 1) != 0) CvxMemSet(r.e->ghostWeightDark, 0, bytes);
  if ((r.e->excludedFrames & 2) != 0) CvxMemSet(r.e->ghostWeightBright, 0, bytes);
}

// The rules over every pixel with the smoothed reference weight and the
// darkest weight as it came in.
void adjustPixels(const Run& r, const uint16_t* refMean, const uint16_t* darkBefore) {
  HdrEngine* e = r.e;
  TmGhostPixel px{};
  px.shadowLevel = e->shadowLevel;
  for (int32_t y = 0; y < r.h; ++y) {
    const int64_t o = int64_t(y) * r.p, od = int64_t(y) * r.w;
    const uint8_t* yr = row8(r.ref->plane[0], r.ref->pitch[0], y);
    const uint8_t* ur = row8(r.ref->plane[1], r.ref->pitch[1], y);
    const uint8_t* vr = row8(r.ref->plane[2], r.ref->pitch[2], y);
    const uint8_t* yd = row8(r.dark->plane[0], r.dark->pitch[0], y);
    const uint8_t* yb = row8(r.bright->plane[0], r.bright->pitch[0], y);
    int16_t* wr = row16(e->ghostWeightRef, r.p, y);
    int16_t* wd = row16(e->ghostWeightDark, r.p, y);
    int16_t* wb = row16(e->ghostWeightBright, r.p, y);
    for (int32_t x = 0; x < r.w; ++x) {
      px.yr = yr[x];
      px.ur = ur[x];
      px.vr = vr[x];
      px.yd = yd[x];
      px.yb = yb[x];
      px.refMean = int16_t(refMean[o + x]);
      px.darkBefore = int16_t(darkBefore[o + x]);
      px.dd = e->ghostDarkDiff[od + x];
      px.bd = e->ghostBrightDiff[od + x];
      px.darkSure = e->ghostMaskDarkSure[o + x];
      px.brightSure = e->ghostMaskBrightSure[o + x];
      px.any = e->ghostMaskAny[o + x];
      px.densDarkSure = e->ghostDensityDarkSure[o + x];
      px.densBrightSure = e->ghostDensityBrightSure[o + x];
      px.densAny = e->ghostDensityAny[o + x];
      int32_t a = wr[x], d = wd[x], b = wb[x];
      tmAdjustGhostPixel(px, &a, &d, &b);
      wr[x] = int16_t(a);
      wd[x] = int16_t(d);
      wb[x] = int16_t(b);
    }
  }
}

// The ghost weight adjustment. A memory failure ends it where it occurs.
void adjustWeights(const Run& r) {
  HdrEngine* e = r.e;
  clearExcluded(r);
  if (fltBoxMeanU8(r.mem, e->ghostDarkDiff, r.w, r.h, r.w, kDiffMeanRadius, FLT_BOX_MEAN_RAISE) !=
          HDR_OK ||
      fltBoxMeanU8(r.mem, e->ghostBrightDiff, r.w, r.h, r.w, kDiffMeanRadius,
                   FLT_BOX_MEAN_RAISE) != HDR_OK) {
    return;
  }
  const size_t bytes = size_t(r.plane()) * sizeof(uint16_t);
  uint16_t* refMean = imgMemAllocArray<uint16_t>(r.mem, r.plane());
  uint16_t* darkBefore = imgMemAllocArray<uint16_t>(r.mem, r.plane());
  if (refMean != nullptr && darkBefore != nullptr) {
    CvxMemCpy(refMean, e->ghostWeightRef, bytes);
    CvxMemCpy(darkBefore, e->ghostWeightDark, bytes);
    if (fltBoxMeanS16(r.mem, reinterpret_cast<int16_t*>(refMean), r.w, r.h, r.p, kRefMeanRadius,
                      FLT_BOX_MEAN_TWICE) == HDR_OK) {
      adjustPixels(r, refMean, darkBefore);
      clearExcluded(r);
    }
  }
  imgMemRelease(r.mem, refMean);
  imgMemRelease(r.mem, darkBefore);
}

// Case wB <= 128, wD > 128; a return is where the pixel ends.
void darkCase(const TmGhostPixel& p, int32_t s, int32_t& wR, int32_t& wD, int32_t& wB) {
  if (s <= 239 && p.refMean > 0) {
    if (p.darkSure != 0) return;
    const int32_t t = minI(wR + 8 * (240 - s), 255) - 32 * p.dd;
    if (t >= 0 && t <= 255) {
      wR = t;
      wD = minI(wD, kFullWeight - (t >> 1));
    } else {
      wR = 0;
      wD = minI(wD, kFullWeight);
    }
  }
  if (p.yd > 63) {
    if (p.darkSure == 0 && p.densAny != 0 && s <= 239 && p.darkBefore <= 254) {
      wR = p.densAny;
      wD = kFullWeight - wR;
    }
    return;
  }
  if (p.darkSure != 0) return;
  const int32_t t = clamp8(4 * (64 - p.yd) - 32 * p.dd);
  if (p.yr <= 63 && p.yb <= 191) {
    wB = t;
  } else {
    wR = t;
  }
  wD = minI(wD, kFullWeight - t);
}

// Case wB <= 128, wD <= 128; a return is where the pixel ends.
void lowCase(const TmGhostPixel& p, int32_t& wR, int32_t& wD, int32_t& wB) {
  if ((wD > 0 || wB > 0) && wR == 0 && p.refMean > 0) wR = 255;
  if (p.densDarkSure != 0 && wD == 0) {
    wD = p.densDarkSure;
    return;
  }
  if (p.densBrightSure != 0 && wB == 0) {
    wB = p.densBrightSure;
    return;
  }
  if (p.any != 0) return;
  const int32_t m = p.dd > p.bd ? p.dd : p.bd;
  if (p.densAny != 0) {
    if (p.yr <= 63) {
      const int32_t t = 2 * (128 - p.yr) - p.densAny - 32 * m;
      wB = t >= 0 && t <= 255 ? t : 0;
    }
    return;
  }
  int32_t t = 2 * (p.shadowLevel + 32 - p.yr) - 16 * m;
  if (p.yb > 192) t += 192 - p.yb;
  wB = clamp8(minI(t, wB));
}

}  // namespace

void tmAdjustGhostPixel(const TmGhostPixel& p, int32_t* wRp, int32_t* wDp, int32_t* wBp) {
  int32_t wR = *wRp, wD = *wDp, wB = *wBp;
  const int32_t s = p.yr + ((abs(p.ur - 128) + abs(p.vr - 128)) >> 1);
  const int32_t level = p.shadowLevel;
  if (wB > 128) {
    if (p.brightSure == 0) {
      if (level < s && s <= level + 31 && p.refMean > 0) {
        const int32_t t = clamp8(p.refMean + 16 * (s - level) - 32 * p.bd);
        wR = t;
        wB = kFullWeight - (t >> 1);
      }
      if (p.densDarkSure != 0 && p.any == 0) {
        wD = p.densDarkSure;
        wB = kFullWeight - wD;
      } else if (p.densAny != 0) {
        wR = p.densAny;
        wB = kFullWeight - wR;
      }
    }
    if (wD > 0) wB = minI(wB, kFullWeight - wD);
  } else if (wD > 128) {
    darkCase(p, s, wR, wD, wB);
  } else {
    lowCase(p, wR, wD, wB);
  }
  *wRp = wR;
  *wDp = wD;
  *wBp = wB;
}

int32_t tmLumaMapStage(CvxMemHandle mem, HdrEngine* e, PlanarImage* thumbs[3], void*) {
  Run r{};
  if (!inputsFit(e, thumbs, &r)) return HDR_ERR_NOMEM;
  r.mem = mem;
  // The tone step's own failures leave the work image's luma as it was.
  tmApplyToneWorking(mem, e);
  const int32_t rc = lumaMaps(r);
  if (rc != HDR_OK) return rc;
  adjustWeights(r);
  return HDR_OK;
}
