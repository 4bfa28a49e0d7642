// tone_curve_stage.cc: the tone-curve stage and the allocation of the offset
// and chroma grids. YUV frames are fused by the 16-bit pyramid with its tone
// output, then toned to 10 bits; RAW frames are blended to 10 bits directly
// and corrected in the ghost regions by single-level fusions of the
// reference and the brightest frame, guided-filtered and blended in.
#include "fusion/tone_curve_stage.h"

#include <cstring>

#include "engine/exposure_stats.h"
#include "fusion/gamma_tables.h"
#include "fusion/map_tools.h"
#include "fusion/pyramid_fusion.h"
#include "fusion/pyramid_kernels.h"
#include "fusion/tone_stage_curves.h"
#include "fusion/weight_override.h"
#include "image/alloc.h"
#include "image/filter_box.h"
#include "image/filter_guided.h"
#include "image/histogram_match.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kGridsPerBlock = 3;
constexpr int32_t kNoChange = 256;  // a luma offset grid entry that changes nothing
constexpr int32_t kBins = 256;
constexpr int32_t kTenBitMax = 1023;
constexpr uint8_t kNeutralChroma = 128;
constexpr int32_t kGuidedRadius = 16;
constexpr double kGuidedEps = 4.0;
constexpr int32_t kCellMeanRadius = 2;
constexpr int32_t kPercent = 10;
constexpr int32_t kPercentVariant = 30;

// The three grid groups: the luma grids and the two halves of the chroma grids.
uint16_t** gridGroup(HdrEngine* e, int32_t g) {
  return g == 0 ? e->lumaOffsetGrids : e->chromaGrids + kGridsPerBlock * (g - 1);
}

void releaseGroup(CvxMemHandle mem, uint16_t** grids) {
  imgMemRelease(mem, grids[0]);
  for (int32_t k = 1; k < kGridsPerBlock; ++k) grids[k] = nullptr;
}

inline uint8_t* row8(uint8_t* plane, int32_t pitch, int32_t y) {
  return plane + int64_t(y) * pitch;
}
inline uint16_t* row16(PlanarImage* img, int32_t y) {
  return reinterpret_cast<uint16_t*>(img->plane[0] + int64_t(y) * img->pitch[0]);
}

// The frame roles, the sizes and the temporaries of one run.
struct Stage {
  CvxMemHandle mem;
  HdrEngine* e;
  PlanarImage** thumbs;
  const int32_t* modeWords;
  int32_t w, h, p;
  int32_t dark, bright, ref;
  PlanarImage* E;   // enlarged ghost cells
  PlanarImage* C1;  // the brightest luma, later fusion results
  PlanarImage* F;
  PlanarImage* S;
  uint8_t* cells;  // blockColsPadded x blockRowsPadded
  uint32_t* hist;  // the fused luma's histogram

  uint8_t* luma(int32_t frame) const { return thumbs[frame]->plane[0]; }
  uint8_t* weight(int32_t role) const { return e->weightMaps[role]; }

  void release() {
    imgDestroy(&E, mem);
    imgDestroy(&C1, mem);
    imgDestroy(&F, mem);
    imgDestroy(&S, mem);
    imgMemRelease(mem, cells);
    imgMemRelease(mem, hist);
  }
};

// Weight map slots of the roles.
enum { kDarkMap = 0, kBrightMap = 1, kRefMap = 2 };

bool thumbFits(const PlanarImage* t, uint32_t format, int32_t w, int32_t h, int32_t pitch,
               int32_t planes) {
  if (t == nullptr || t->format != format || t->width != w || t->height != h) return false;
  for (int32_t k = 0; k < planes; ++k) {
    if (t->plane[k] == nullptr || t->pitch[k] != pitch) return false;
  }
  return true;
}

// Every buffer the stage reads or writes is there: HDR_ERR_NOMEM otherwise;
// sizes and pitches agree with the thumbnails': HDR_ERR_PARAM otherwise.
int32_t checkInputs(const HdrEngine* e, PlanarImage* const thumbs[3]) {
  if (e == nullptr || thumbs == nullptr || e->thumbCopies[0] == nullptr) return HDR_ERR_NOMEM;
  const int32_t roles[3] = {e->darkIndex, e->brightIndex, e->refIndex};
  for (int32_t r : roles) {
    if (r < 0 || r > 2 || thumbs[r] == nullptr || e->histograms[r][0] == nullptr) {
      return HDR_ERR_NOMEM;
    }
  }
  for (uint8_t* map : e->weightMaps) {
    if (map == nullptr) return HDR_ERR_NOMEM;
  }
  if (e->workImage == nullptr || e->workImage16 == nullptr || e->levelCurves[0] == nullptr ||
      e->levelCurves[1] == nullptr || e->matchLutToRef[1] == nullptr) {
    return HDR_ERR_NOMEM;
  }
  if (e->rawMode == 1) {
    if (e->ghostCellsDark == nullptr || e->ghostCellsBrightSure == nullptr ||
        e->matchLutFromRef[0] == nullptr || e->matchLutFromRef[1] == nullptr) {
      return HDR_ERR_NOMEM;
    }
  } else if (e->ghostDensityDarkSure == nullptr || e->ghostDensityBrightSure == nullptr ||
             e->ghostDensityAny == nullptr || e->ghostWeightDark == nullptr ||
             e->ghostWeightBright == nullptr || e->ghostWeightRef == nullptr) {
    return HDR_ERR_NOMEM;
  }
  // The 8-bit planes of the stage share one pitch: the rounded width that
  // every thumbnail-size image gets.
  const PlanarImage* size = e->thumbCopies[0];
  const int32_t w = size->width, h = size->height, p = size->pitch[0];
  if (w < 1 || h < 1 || p != ((w + 3) & ~3)) return HDR_ERR_PARAM;
  // Thumbnail 0 also gives the grids their size.
  if (!thumbFits(thumbs[0], IMG_FMT_YUV444P, w, h, p, 1)) return HDR_ERR_PARAM;
  for (int32_t r : roles) {
    if (!thumbFits(thumbs[r], IMG_FMT_YUV444P, w, h, p, 1)) return HDR_ERR_PARAM;
  }
  if (!thumbFits(e->workImage, IMG_FMT_YUV444P, w, h, p, 3) ||
      !thumbFits(e->workImage16, IMG_FMT_GRAY16, w, h, e->workImage16->pitch[0], 1) ||
      e->workImage16->pitch[0] < 2 * w || e->sampleBits < 8 || e->sampleBits > 16 ||
      (e->rawMode == 1 && (e->blockColsPadded < 2 || e->blockRowsPadded < 2))) {
    return HDR_ERR_PARAM;
  }
  return HDR_OK;
}

void copyLuma(const Stage& s, const uint8_t* src, PlanarImage* dst) {
  CvxMemCpy(dst->plane[0], src, size_t(int64_t(s.p) * s.h));
}

struct IdentityLut {
  uint8_t t[kBins];
  constexpr IdentityLut() : t() {
    for (int32_t i = 0; i < kBins; ++i) t[i] = uint8_t(i);
  }
};
constexpr IdentityLut kIdentityLut;

// The identity, for a matching table whose slot registration did not write
// this call (the role is the reference itself).
const uint8_t* matchTable(const Stage& s, const uint8_t* table, int32_t role) {
  return role == s.ref ? kIdentityLut.t : table;
}

// Step 9: the fused 12-bit samples through gamma and contrast to 10 bits,
// or only to 10 bits when the tables cannot be had.
void toneStep(const Stage& s) {
  HdrEngine* e = s.e;
  uint16_t* tables = imgMemAllocArray<uint16_t>(s.mem, 3 * int64_t(kTmToneEntries));
  uint16_t* combined = nullptr;
  if (tables != nullptr) {
    uint16_t* mirrored = tables;
    uint16_t* contrast = tables + kTmToneEntries;
    combined = tables + 2 * kTmToneEntries;
    tmToneMirroredGamma(mirrored, tmToneGammaExponent(e->gammaBias));
    tmToneContrastTable(contrast, tmToneContrastAmount(e->strength, e->faceMask != nullptr));
    for (int32_t i = 0; i < kTmToneEntries; ++i) combined[i] = contrast[mirrored[i]];
  }
  for (int32_t y = 0; y < s.h; ++y) {
    uint16_t* row = row16(e->workImage16, y);
    for (int32_t x = 0; x < s.w; ++x) {
      const int32_t v = row[x] < kTmToneEntries ? row[x] : kTmToneEntries - 1;
      const int32_t t = combined != nullptr ? combined[v] >> 2 : v >> 2;
      row[x] = uint16_t(t < kTenBitMax ? t : kTenBitMax);
    }
  }
  imgMemRelease(s.mem, tables);
}

// Steps 7 to 11.
int32_t yuvPath(const Stage& s) {
  HdrEngine* e = s.e;
  fusGhostWeightOverride(s.mem, s.weight(kDarkMap), s.weight(kBrightMap), s.weight(kRefMap), s.w,
                         s.h, s.p, e->ghostDensityDarkSure, e->ghostDensityBrightSure,
                         e->ghostDensityAny, s.p);
  const int32_t rc = fusPyramidFuseTone(s.mem, s.luma(s.dark), s.C1->plane[0], s.luma(s.ref),
                                        reinterpret_cast<uint16_t*>(e->workImage16->plane[0]),
                                        e->workImage16->pitch[0], s.w, s.h, s.p, s.weight(kDarkMap),
                                        s.weight(kBrightMap), s.weight(kRefMap), s.modeWords);
  if (rc != HDR_OK) return rc;
  toneStep(s);
  for (int32_t k = 1; k <= 2; ++k) {
    CvxMemSet(e->workImage->plane[k], kNeutralChroma, size_t(int64_t(s.p) * s.h));
  }
  fusBinarizeWeights(s.weight(kDarkMap), s.weight(kBrightMap), s.weight(kRefMap), s.w, s.h, s.p,
                     reinterpret_cast<const int16_t*>(e->ghostWeightDark),
                     reinterpret_cast<const int16_t*>(e->ghostWeightBright),
                     reinterpret_cast<const int16_t*>(e->ghostWeightRef), s.luma(s.ref));
  return HDR_OK;
}

// A cell plane onto E: its cp - 1 x rp - 1 cells from (1, 1) are packed to
// the start of the cell buffer and enlarged 4 times, so that thumbnail pixel
// (4i, 4j) lies on inner cell (i, j).
void enlargeCells(const Stage& s) {
  const int32_t cp = s.e->blockColsPadded, rp = s.e->blockRowsPadded;
  for (int32_t y = 0; y + 1 < rp; ++y) {
    std::memmove(s.cells + int64_t(y) * (cp - 1), s.cells + int64_t(y + 1) * cp + 1,
                 size_t(cp - 1));
  }
  fusUpsample4x(s.cells, s.E->plane[0], cp - 1, rp - 1, s.w, s.h, s.E->pitch[0]);
}

// Steps 12 to 20.
int32_t rawPath(const Stage& s) {
  HdrEngine* e = s.e;
  const int64_t cellCount = int64_t(e->blockColsPadded) * e->blockRowsPadded;
  uint8_t* wd = s.weight(kDarkMap);
  uint8_t* wb = s.weight(kBrightMap);
  uint8_t* wr = s.weight(kRefMap);
  PlanarImage* work = e->workImage;
  fusBlend3To10(s.mem, s.luma(s.dark), s.luma(s.bright), s.luma(s.ref), work->plane[0],
                work->plane[1], s.w, s.h, s.p, wd, wb, wr, s.p);
  // The reference as the fusion would see it, in the ghost regions of the
  // darkest frame.
  const uint8_t* fromRefDark = matchTable(s, e->matchLutFromRef[0], s.dark);
  const uint8_t* fromRefBright = matchTable(s, e->matchLutFromRef[1], s.bright);
  copyLuma(s, s.luma(s.ref), s.S);
  fusApplyLut8(s.S, fromRefDark);
  copyLuma(s, s.luma(s.ref), s.C1);
  fusApplyLut8(s.C1, fromRefBright);
  int32_t rc = fusPyramidFuse8(s.mem, s.S->plane[0], s.C1->plane[0], s.luma(s.ref), s.F->plane[0],
                               s.w, s.h, s.p, wd, wb, wr);
  if (rc != HDR_OK) return rc;
  CvxMemCpy(s.cells, e->ghostCellsDark, size_t(cellCount));
  enlargeCells(s);
  rc = fltGuidedBandsU8(s.mem, s.thumbs[s.ref], s.F, kGuidedRadius, nullptr, s.F, kGuidedEps);
  if (rc != HDR_OK) return rc;
  fusBlendSplitTen(work, s.F, s.E);
  // The brightest frame, in its own sure ghost regions.
  copyLuma(s, s.luma(s.bright), s.S);
  fusApplyLut8(s.S, e->matchLutToRef[1]);
  fusApplyLut8(s.S, fromRefDark);
  copyLuma(s, s.luma(s.bright), s.F);
  fusApplyLut8(s.F, e->matchLutToRef[1]);
  copyLuma(s, s.luma(s.bright), s.C1);
  rc = fusPyramidFuse8(s.mem, s.S->plane[0], s.C1->plane[0], s.F->plane[0], s.C1->plane[0], s.w,
                       s.h, s.p, wd, wb, wr);
  if (rc != HDR_OK) return rc;
  CvxMemCpy(s.cells, e->ghostCellsBrightSure, size_t(cellCount));
  fltBoxMeanU8(s.mem, s.cells, e->blockColsPadded, e->blockRowsPadded, e->blockColsPadded,
               kCellMeanRadius, FLT_BOX_MEAN);
  enlargeCells(s);
  rc = fltGuidedBandsU8(s.mem, s.thumbs[s.bright], s.C1, kGuidedRadius, nullptr, s.C1, kGuidedEps);
  if (rc != HDR_OK) return rc;
  fusBlendSplitTen(work, s.C1, s.E);
  return HDR_OK;
}

// Steps 22 to 25: the fused histogram and levels, and the level curves.
void levels(const Stage& s, int32_t* fusedHigh, int32_t* fusedLow, int32_t* refHigh,
            int32_t* refLow) {
  HdrEngine* e = s.e;
  if (e->rawMode == 1) {
    hdrLumaHistogramSplit10(s.mem, e->workImage, s.hist);
  } else {
    hdrLumaHistogram16(s.mem, e->workImage16, s.hist, e->sampleBits);
  }
  hdrHistogramPercentiles(e->workImage, s.hist, fusedHigh, fusedLow);
  hdrHistogramPercentiles(s.thumbs[s.ref], e->histograms[s.ref][0], refHigh, refLow);
  tmIdentityCurve(e->levelCurves[0], kBins);
  tmGammaLutFromHistograms(e->levelCurves[1], float(e->exposureRatio[s.dark]), s.hist,
                           e->histograms[s.dark][0], s.thumbs[s.dark]);
  if (e->ghostDarkSurePresent == 0) tmIdentityCurve(e->levelCurves[1], kBins);
}

// Steps 26 to 29: the stretch curve (the identity when it cannot be had),
// then the final samples, the fused 8-bit luma and the luma offset grids.
void yuvFinal(const Stage& s, int32_t fusedHigh, int32_t fusedLow, int32_t refHigh) {
  HdrEngine* e = s.e;
  const int32_t bits = e->sampleBits, shift = bits - 8, n = 1 << bits;
  const int32_t high = fusedHigh << shift, low = fusedLow << shift, top = refHigh << shift;
  uint16_t* curve = imgMemAllocArray<uint16_t>(s.mem, n);
  if (curve != nullptr) {
    if (e->faceMask != nullptr) {
      tmFaceStretchCurve(curve, high, low, top, bits);
    } else {
      tmIdentityCurve(curve, n);
      const int32_t percent = e->mode == HDR_MODE_VARIANT ? kPercentVariant : kPercent;
      tmCurveFromPercentiles(curve, s.hist, e->histograms[s.ref][0], high, low, top, bits, percent);
    }
  }
  const int64_t gridPitch = s.w;
  for (int32_t y = 0; y < s.h; ++y) {
    uint16_t* row = row16(e->workImage16, y);
    uint8_t* out = row8(e->workImage->plane[0], e->workImage->pitch[0], y);
    const uint8_t* yr = row8(s.luma(s.ref), s.p, y);
    const uint8_t* yd = row8(s.luma(s.dark), s.p, y);
    const uint8_t* yb = row8(s.luma(s.bright), s.p, y);
    uint16_t* g0 = e->lumaOffsetGrids[0] + y * gridPitch;
    uint16_t* g1 = e->lumaOffsetGrids[1] + y * gridPitch;
    uint16_t* g2 = e->lumaOffsetGrids[2] + y * gridPitch;
    for (int32_t x = 0; x < s.w; ++x) {
      const int32_t v = row[x] < n ? row[x] : n - 1;
      const int32_t t = curve != nullptr ? curve[v] : v;
      row[x] = uint16_t(t);
      const int32_t f = imgClampI32(t >> shift, 0, 255);
      out[x] = uint8_t(f);
      g0[x] = uint16_t(kNoChange - yr[x] + f);
      g1[x] = uint16_t(kNoChange - yd[x] + f);
      g2[x] = uint16_t(kNoChange - yb[x] + f);
    }
  }
  imgMemRelease(s.mem, curve);
}

// Steps 30 and 31: the RAW stretch table on the split 10-bit values; none
// leaves them as they are.
void rawFinal(const Stage& s, int32_t fusedHigh, int32_t fusedLow, int32_t refHigh,
              int32_t refLow) {
  uint16_t* table = imgMemAllocArray<uint16_t>(s.mem, kTmRawEntries);
  if (table == nullptr) return;
  tmRawStretchTable(table, fusedHigh, fusedLow, refHigh, refLow);
  PlanarImage* work = s.e->workImage;
  for (int32_t y = 0; y < s.h; ++y) {
    uint8_t* high = row8(work->plane[0], work->pitch[0], y);
    uint8_t* low = row8(work->plane[1], work->pitch[1], y);
    for (int32_t x = 0; x < s.w; ++x) {
      const int32_t t = table[fusSplitTenValue(high[x], low[x])];
      high[x] = uint8_t(t >> 8);
      low[x] = uint8_t(t & 255);
    }
  }
  imgMemRelease(s.mem, table);
}

// Steps 2 to 32 once the inputs are known to be there.
int32_t run(Stage& s) {
  HdrEngine* e = s.e;
  if (imgCreate(&s.E, s.w, s.h, IMG_FMT_GRAY8, s.mem) != HDR_OK ||
      imgCreate(&s.C1, s.w, s.h, IMG_FMT_GRAY8, s.mem) != HDR_OK ||
      imgCreate(&s.F, s.w, s.h, IMG_FMT_GRAY8, s.mem) != HDR_OK ||
      imgCreate(&s.S, s.w, s.h, IMG_FMT_GRAY8, s.mem) != HDR_OK) {
    return HDR_ERR_NOMEM;
  }
  int32_t rc = fusAllocGrids(s.mem, e, s.thumbs);
  if (rc != HDR_OK) return rc;
  fusHistogramMatchLut(e->matchLutToRef[1], e->histograms[s.bright][0], e->histograms[s.ref][0],
                       s.w * s.h, 0, 1);
  s.cells = imgMemAllocZeroed<uint8_t>(s.mem, int64_t(e->blockColsPadded) * e->blockRowsPadded);
  s.hist = imgMemAllocZeroed<uint32_t>(s.mem, kBins);
  if (s.cells == nullptr || s.hist == nullptr) return HDR_ERR_NOMEM;
  copyLuma(s, s.luma(s.bright), s.C1);
  int32_t darkLow = 0;
  hdrHistogramPercentiles(s.thumbs[s.dark], e->histograms[s.dark][0], &e->darkHighLevel, &darkLow);
  rc = e->rawMode == 1 ? rawPath(s) : yuvPath(s);
  if (rc != HDR_OK) return rc;
  int32_t fusedHigh = 0, fusedLow = 0, refHigh = 0, refLow = 0;
  levels(s, &fusedHigh, &fusedLow, &refHigh, &refLow);
  if (e->rawMode == 1) {
    rawFinal(s, fusedHigh, fusedLow, refHigh, refLow);
  } else {
    yuvFinal(s, fusedHigh, fusedLow, refHigh);
  }
  e->gridsReady = 1;
  return HDR_OK;
}

}  // namespace

int32_t tmToneCurveStage(CvxMemHandle mem, HdrEngine* e, PlanarImage* thumbnails[3],
                         const int32_t* modeWords) {
  const int32_t rc = checkInputs(e, thumbnails);
  if (rc != HDR_OK) return rc;
  Stage s{};
  s.mem = mem;
  s.e = e;
  s.thumbs = thumbnails;
  s.modeWords = modeWords;
  s.w = e->thumbCopies[0]->width;
  s.h = e->thumbCopies[0]->height;
  s.p = e->thumbCopies[0]->pitch[0];
  s.dark = e->darkIndex;
  s.bright = e->brightIndex;
  s.ref = e->refIndex;
  // Step 1: excluded frames contribute nothing.
  const size_t mapBytes = size_t(int64_t(s.p) * s.h);
  if ((e->excludedFrames & 1) != 0) CvxMemSet(e->weightMaps[kDarkMap], 0, mapBytes);
  if ((e->excludedFrames & 2) != 0) CvxMemSet(e->weightMaps[kBrightMap], 0, mapBytes);
  const int32_t result = run(s);
  s.release();
  return result;
}

int32_t fusAllocGrids(CvxMemHandle mem, HdrEngine* e, PlanarImage* thumbnails[]) {
  if (e == nullptr || thumbnails == nullptr || thumbnails[0] == nullptr) return HDR_ERR_NOMEM;
  const PlanarImage* t = thumbnails[0];
  e->offsetGridWidth = t->width;
  e->offsetGridHeight = t->height;
  e->offsetGridPitch = t->pitch[0];
  const int64_t n = (int64_t(t->width) + 2) * (int64_t(t->height) + 2);
  for (int32_t g = 0; g < 3; ++g) {
    uint16_t* block = imgMemAllocZeroed<uint16_t>(mem, kGridsPerBlock * n);
    if (block == nullptr) return HDR_ERR_NOMEM;
    uint16_t** grids = gridGroup(e, g);
    releaseGroup(mem, grids);
    for (int32_t k = 0; k < kGridsPerBlock; ++k) grids[k] = block + k * n;
  }
  return HDR_OK;
}

void fusReleaseGrids(CvxMemHandle mem, HdrEngine* e) {
  if (e == nullptr) return;
  for (int32_t g = 0; g < 3; ++g) releaseGroup(mem, gridGroup(e, g));
}
