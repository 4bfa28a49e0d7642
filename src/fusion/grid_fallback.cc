// grid_fallback.cc: the grid refinement when the frames cannot be merged:
// one frame is kept whole, the grids are neutral, the displacements zero,
// and the kept frame's thumbnail is made again from the unwarped frame.
#include "fusion/grid_refine.h"
#include "fusion/grid_refine_internal.h"
#include "image/copy.h"
#include "image/downscale.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kThumbFactor = 8;
// Neutral luma grids: no offset (256) for YUV frames, a gain of 1 (Q7) for
// RAW frames.
constexpr uint16_t kNeutralYuv = 256;
constexpr uint16_t kNeutralRaw = 128;
// The brightest frame is mostly bright when half its pixels or more lie in
// bins 186 to 255.
constexpr int32_t kBrightBin = 186;
constexpr int32_t kSelected = 255;

// Scene modes under which the brightest frame may be kept.
bool brightAllowed(uint16_t sceneMode) {
  return sceneMode == 0 || sceneMode == 5 || sceneMode == 8 || sceneMode == 9;
}

// The frame to keep: the reference when the brightest frame's histogram is
// empty or at least half in its top bins, else the brightest.
int32_t keptFrame(const HdrEngine* e) {
  if (!brightAllowed(e->sceneMode)) return e->refIndex;
  const uint32_t* hist = e->histograms[e->brightIndex][0];
  int64_t total = 0, bright = 0;
  for (int32_t i = 0; i < 256; ++i) {
    total += hist[i];
    if (i >= kBrightBin) bright += hist[i];
  }
  return total == 0 || 2 * bright >= total ? e->refIndex : e->brightIndex;
}

bool fallbackInputs(const HdrEngine* e) {
  const int32_t roles[3] = {e->refIndex, e->darkIndex, e->brightIndex};
  for (int32_t role : roles) {
    if (role < 0 || role > 2 || role >= e->frameCount) return false;
  }
  const PlanarImage* t0 = e->thumbnails[0];
  if (t0 == nullptr || t0->width < 1 || t0->height < 1 || e->workFrames == nullptr ||
      e->workImage == nullptr || e->histograms[e->brightIndex][0] == nullptr ||
      e->blockRefCopy == nullptr || e->levelCurves[0] == nullptr ||
      e->ghostWeightRef == nullptr || e->ghostWeightDark == nullptr ||
      e->ghostWeightBright == nullptr || e->thumbnails[e->refIndex] == nullptr ||
      e->thumbnails[e->brightIndex] == nullptr) {
    return false;
  }
  for (const uint16_t* g : e->lumaOffsetGrids) {
    if (g == nullptr) return false;
  }
  for (const uint16_t* g : e->chromaGrids) {
    if (g == nullptr) return false;
  }
  for (const uint8_t* m : e->weightMaps) {
    if (m == nullptr) return false;
  }
  return true;
}

}  // namespace

int32_t fusSelectFrameWeights16(uint16_t* a, uint16_t* b, uint16_t* c, int32_t width,
                                int32_t height, int32_t mode) {
  if (a == nullptr) return HDR_OK;
  const int64_t n = int64_t(width) * height;
  uint16_t* planes[3] = {a, b, c};
  const int32_t chosen = mode == 0 ? 0 : (mode == 1 ? 1 : 2);
  for (int32_t k = 0; k < 3; ++k) {
    if (planes[k] == nullptr) continue;
    const uint16_t v = k == chosen ? kSelected : 0;
    for (int64_t i = 0; i < n; ++i) planes[k][i] = v;
  }
  return HDR_OK;
}

int32_t fusSelectFrameWeights8(uint8_t* a, uint8_t* b, uint8_t* c, int32_t width, int32_t height,
                               int32_t mode) {
  if (a == nullptr) return HDR_OK;
  const int64_t n = int64_t(width) * height;
  uint8_t* planes[3] = {a, b, c};
  const int32_t chosen = mode == 0 ? 0 : (mode == 1 ? 1 : 2);
  for (int32_t k = 0; k < 3; ++k) {
    if (planes[k] != nullptr && n > 0) {
      CvxMemSet(planes[k], k == chosen ? kSelected : 0, size_t(n));
    }
  }
  return HDR_OK;
}

int32_t fusRefineFallback(CvxMemHandle, HdrEngine* e) {
  if (e->ghostGrid0 == nullptr) return HDR_OK;
  if (!fallbackInputs(e)) return HDR_ERR_NOMEM;
  const PlanarImage* t0 = e->thumbnails[0];
  const int32_t w = t0->width, h = t0->height, p = t0->pitch[0];
  const int64_t n = int64_t(w) * h;
  const int32_t cp = e->blockColsPadded, rp = e->blockRowsPadded;
  const int64_t c = int64_t(cp) * rp;
  e->ghostGrid1 = e->ghostGrid0 + c;
  e->ghostGrid2 = e->ghostGrid0 + 2 * c;
  const uint16_t neutral = e->rawMode != 0 ? kNeutralRaw : kNeutralYuv;
  for (uint16_t* g : e->lumaOffsetGrids) {
    for (int64_t i = 0; i < n; ++i) g[i] = neutral;
  }
  for (uint16_t* g : e->chromaGrids) CvxMemSet(g, 0, size_t(n) * sizeof(uint16_t));
  if (c > 0) CvxMemSet(e->blockRefCopy, 0, size_t(c) * sizeof(uint16_t));
  const int32_t s = keptFrame(e);
  for (int32_t k = 0; k < 3; ++k) e->frameOffsets[k][0] = e->frameOffsets[k][1] = 0;
  const int64_t nodes = int64_t(e->dispCols) * e->dispRows;
  for (int32_t slot = 0; slot < e->frameCount && slot < 3 && nodes > 0; ++slot) {
    if (e->dispGridX[slot] != nullptr) {
      CvxMemSet(e->dispGridX[slot], 0, size_t(nodes) * sizeof(int32_t));
    }
    if (e->dispGridY[slot] != nullptr) {
      CvxMemSet(e->dispGridY[slot], 0, size_t(nodes) * sizeof(int32_t));
    }
  }
  // The weight maps are ordered darkest, brightest, reference.
  const int32_t mode = s == e->brightIndex && s != e->refIndex && s != e->darkIndex ? 2 : 0;
  fusSelectFrameWeights16(e->ghostGrid0, e->ghostGrid1, e->ghostGrid2, cp, rp, mode);
  fusSelectFrameWeights16(e->ghostWeightRef, e->ghostWeightDark, e->ghostWeightBright, p, h, mode);
  fusSelectFrameWeights8(e->weightMaps[0], e->weightMaps[2], e->weightMaps[1], p, h,
                         mode == 0 ? 1 : 2);
  // The registration's warp is undone for the kept frame; its white balance
  // goes to fallbackRawStats, with no black level taken off.
  e->fallbackRawStats[0] = e->fallbackRawStats[1] = e->fallbackRawStats[2] = 0;
  int32_t rc = imgDownscale(&e->workFrames[s], e->thumbnails[s], nullptr, kThumbFactor,
                            e->fallbackRawStats);
  if (rc == HDR_OK) rc = imgCopy(e->workImage, e->thumbnails[s]);
  if (rc != HDR_OK) return rc;
  for (int32_t i = 0; i < 256; ++i) e->levelCurves[0][i] = uint16_t(i);
  e->strength += 20;
  e->status = 0;
  return HDR_OK;
}
