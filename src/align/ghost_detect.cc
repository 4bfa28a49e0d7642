// ghost_detect.cc: the ghost-detection stage entry. It pads the block maps
// of the three roles, prepares the cell and pixel planes, runs the motion
// core and the refinement between which it makes the dark and bright masks,
// and owns the release of everything the stage leaves in the engine.
#include "align/ghost.h"
#include "align/ghost_planes.h"
#include "engine/run_buffers.h"
#include "image/alloc.h"
#include "image/border.h"
#include "vantrel_hdr.h"

namespace {

// The ghost cell block: three u16 grids, then four u8 cell planes.
constexpr int32_t kCellBlockBytesPerCell = 10;
// Temporary cell planes: A (4), B (2) and C (2).
constexpr int32_t kTempCellPlanes = 8;
// Pixel planes: the two masks (pitch p) and the four planes Q (pitch w).
constexpr int32_t kMaskPlanes = 2;
constexpr int32_t kQPlanes = 4;
// Mask thresholds: the dark mask below min(max(shadowLevel, 64),
// darkClipLevel), the bright mask above 192.
constexpr int32_t kMinShadow = 64;
constexpr int32_t kBrightMaskLevel = 192;

// The ghost cell block and the seven pointers into it.
void releaseCellBlock(CvxMemHandle mem, HdrEngine* e) {
  imgMemRelease(mem, e->ghostGrid0);
  e->ghostGrid1 = nullptr;
  e->ghostGrid2 = nullptr;
  e->ghostCellsDarkSure = nullptr;
  e->ghostCellsDark = nullptr;
  e->ghostCellsBright = nullptr;
  e->ghostCellsBrightSure = nullptr;
}

// Everything else the stage leaves in the engine.
void releaseOutputs(CvxMemHandle mem, HdrEngine* e) {
  imgMemRelease(mem, e->ghostDarkDiff);
  e->ghostBrightDiff = nullptr;
  imgMemRelease(mem, e->brightSpotMask);
  imgMemRelease(mem, e->ghostMaskDarkSure);
  e->ghostMaskDark = nullptr;
  e->ghostMaskBrightSure = nullptr;
  e->ghostMaskAny = nullptr;
  e->ghostDensityDarkSure = nullptr;
  e->ghostDensityBrightSure = nullptr;
  e->ghostDensityAny = nullptr;
  imgMemRelease(mem, e->ghostWeightRef);
  e->ghostWeightDark = nullptr;
  e->ghostWeightBright = nullptr;
  imgMemRelease(mem, e->ghostSaturated);
  imgDestroy(&e->ghostDarkSmooth, mem);
  imgDestroy(&e->ghostBrightSmooth, mem);
}

// A YUV444P thumbnail of w x h with room for its rows.
bool thumbnailFits(const PlanarImage* t, int32_t w, int32_t h) {
  if (t == nullptr || t->format != IMG_FMT_YUV444P || t->width != w || t->height != h) return false;
  for (int32_t k = 0; k < 3; ++k) {
    if (t->plane[k] == nullptr || t->pitch[k] < w) return false;
  }
  return true;
}

// Everything the stage reads is there and consistent.
bool inputsPresent(const HdrEngine* e) {
  const int32_t roles[3] = {e->darkIndex, e->refIndex, e->brightIndex};
  for (int32_t role : roles) {
    if (role < 0 || role >= HDR_FRAME_SLOTS) return false;
  }
  const PlanarImage* ref = e->thumbnails[e->refIndex];
  if (ref == nullptr || ref->width < 1 || ref->height < 1) return false;
  for (int32_t role : roles) {
    if (!thumbnailFits(e->thumbnails[role], ref->width, ref->height) ||
        !thumbnailFits(e->thumbCopies[role], ref->width, ref->height) ||
        e->histograms[role][0] == nullptr) {
      return false;
    }
  }
  return e->blockMaps != nullptr && e->blockCols >= 1 && e->blockRows >= 1 &&
         e->blockColsPadded == e->blockCols + 2 && e->blockRowsPadded == e->blockRows + 2 &&
         e->thumbnails[e->refIndex]->pitch[0] == e->thumbnails[e->darkIndex]->pitch[0] &&
         e->thumbnails[e->refIndex]->pitch[0] == e->thumbnails[e->brightIndex]->pitch[0];
}

// Pads the compact block map of each distinct role slot once: a second
// padding would read a padded grid as compact.
int32_t padBlockMaps(CvxMemHandle mem, HdrEngine* e) {
  const int64_t c = int64_t(e->blockColsPadded) * e->blockRowsPadded;
  uint16_t* scratch = imgMemAllocZeroed<uint16_t>(mem, HDR_FRAME_SLOTS * c);
  if (scratch == nullptr) return HDR_ERR_NOMEM;
  const int32_t roles[3] = {e->darkIndex, e->brightIndex, e->refIndex};
  bool padded[HDR_FRAME_SLOTS] = {};
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t slot = roles[k];
    if (padded[slot]) continue;
    padded[slot] = true;
    uint16_t* map = e->blockMaps + slot * c;
    uint16_t* pad = scratch + k * c;
    imgPadBorderU16(map, pad, e->blockCols, e->blockRows);
    CvxMemCpy(map, pad, size_t(c) * sizeof(uint16_t));
  }
  imgMemRelease(mem, scratch);
  return HDR_OK;
}

// The dark and bright masks of the unmatched, warped thumbnails.
void frameMasks(const HdrEngine* e, GstPlanes* planes) {
  const PlanarImage* dark = e->thumbnails[e->darkIndex];
  const PlanarImage* bright = e->thumbnails[e->brightIndex];
  const int32_t w = dark->width, h = dark->height, p = dark->pitch[0];
  const int32_t shadow = e->shadowLevel > kMinShadow ? e->shadowLevel : kMinShadow;
  const int32_t t = shadow < e->darkClipLevel ? shadow : e->darkClipLevel;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* d = dark->plane[0] + ptrdiff_t(y) * dark->pitch[0];
    const uint8_t* b = bright->plane[0] + ptrdiff_t(y) * bright->pitch[0];
    uint8_t* dm = planes->darkMask + ptrdiff_t(y) * p;
    uint8_t* bm = planes->brightMask + ptrdiff_t(y) * p;
    for (int32_t x = 0; x < w; ++x) {
      dm[x] = d[x] < t ? 255 : 0;
      bm[x] = b[x] > kBrightMaskLevel ? 255 : 0;
    }
  }
}

// The stage after padding, with its temporary planes.
int32_t detect(CvxMemHandle mem, HdrEngine* e) {
  const int32_t cp = e->blockColsPadded, rp = e->blockRowsPadded;
  const int64_t c = int64_t(cp) * rp;
  uint8_t* cellBlock = imgMemAllocZeroed<uint8_t>(mem, kCellBlockBytesPerCell * c);
  if (cellBlock == nullptr) return HDR_ERR_NOMEM;
  e->ghostGrid0 = reinterpret_cast<uint16_t*>(cellBlock);
  e->ghostGrid1 = reinterpret_cast<uint16_t*>(cellBlock + 2 * c);
  e->ghostGrid2 = reinterpret_cast<uint16_t*>(cellBlock + 4 * c);
  e->ghostCellsDarkSure = cellBlock + 6 * c;
  e->ghostCellsDark = cellBlock + 7 * c;
  e->ghostCellsBright = cellBlock + 8 * c;
  e->ghostCellsBrightSure = cellBlock + 9 * c;

  const PlanarImage* ref = e->thumbnails[e->refIndex];
  const int32_t w = ref->width, h = ref->height, p = ref->pitch[0];
  const int64_t maskBytes = int64_t(h) * p, qBytes = int64_t(w) * h;
  uint8_t* temp = imgMemAllocZeroed<uint8_t>(
      mem, kTempCellPlanes * c + kMaskPlanes * maskBytes + kQPlanes * qBytes);
  if (temp == nullptr) return HDR_ERR_NOMEM;
  GstPlanes planes{};
  uint8_t* const cells[kTempCellPlanes] = {temp,         temp + c,     temp + 2 * c, temp + 3 * c,
                                           temp + 4 * c, temp + 5 * c, temp + 6 * c, temp + 7 * c};
  planes.darkSourceCells = cells[0];
  planes.brightSourceCells = cells[1];
  planes.refClippedCells = cells[2];
  planes.refBlackCells = cells[3];
  planes.darkBlackCells = cells[4];
  planes.brightClippedCells = cells[5];
  planes.darkGhostCells = cells[6];
  planes.brightGhostCells = cells[7];
  uint8_t* pixels = temp + kTempCellPlanes * c;
  planes.darkMask = pixels;
  planes.brightMask = pixels + maskBytes;
  uint8_t* q = pixels + kMaskPlanes * maskBytes;
  planes.darkDiffStrong = q;
  planes.brightDiffStrong = q + qBytes;
  planes.darkDiffWeak = q + 2 * qBytes;
  planes.brightDiffWeak = q + 3 * qBytes;

  const uint16_t* darkMap = e->blockMaps + e->darkIndex * c;
  const uint16_t* refMap = e->blockMaps + e->refIndex * c;
  const uint16_t* brightMap = e->blockMaps + e->brightIndex * c;
  int32_t rc = gstDetectMotion(mem, e, darkMap, refMap, brightMap, cp, rp, &planes);
  if (rc == HDR_OK) {
    frameMasks(e, &planes);
    rc = gstRefineMasks(mem, e, darkMap, refMap, brightMap, cp, rp, &planes);
  }
  imgMemRelease(mem, temp);
  return rc;
}

}  // namespace

int32_t gstDetectGhosts(CvxMemHandle mem, HdrEngine* engine) {
  if (engine == nullptr || !inputsPresent(engine)) return HDR_ERR_NOMEM;
  gstReleaseBuffers(mem, engine);
  int32_t rc = padBlockMaps(mem, engine);
  if (rc == HDR_OK) rc = detect(mem, engine);
  if (rc != HDR_OK) releaseOutputs(mem, engine);
  return rc;
}

void gstReleaseBuffers(CvxMemHandle mem, HdrEngine* engine) {
  if (engine == nullptr) return;
  releaseCellBlock(mem, engine);
  releaseOutputs(mem, engine);
}
