// register.cc: registration of one frame to the reference of a main-engine
// call. The model is fitted on the thumbnails (one eighth of the frame) and
// carried to full size for the displacement grid, whose doubtful cells are
// re-aligned on the full-size luma by the gradient-map search.
#include "align/register.h"

#include "align/grid.h"
#include "align/homography.h"
#include "align/mtb_align.h"
#include "align/poly_match.h"
#include "align/ransac.h"
#include "align/tracker.h"
#include "align/warp.h"
#include "engine/run_buffers.h"
#include "image/alloc.h"
#include "image/copy.h"
#include "image/histogram_lut.h"
#include "image/histogram_match.h"
#include "image/image.h"

namespace {

constexpr int32_t kLevels = 256;
// Levels whose reference count sets the dark match level: 240..255.
constexpr int32_t kDarkMatchFirstLevel = 240;
// The polynomial table replaces the histogram table from this level up and
// is blended in linearly from kPolyBlendLow.
constexpr int32_t kPolyBlendLow = 64;
constexpr int32_t kPolyBlendHigh = 192;
// Weight constant of the cell check: w = 128 / (d^2 + 128).
constexpr double kCellWeightScale = 128.0;
// Crop buffers hold a patch and its 2 x 2 reduction: 3 x gridCell^2 bytes.
constexpr int64_t kCropBufferCells = 3;
// Denominator of the valid-rectangle shares.
constexpr int64_t kTwentieths = 20;

// Slot of a registered frame: 0 for the darkest, 1 for the brightest.
int32_t frameSlot(const HdrEngine* engine, int32_t frame) {
  if (frame == engine->darkIndex) return 0;
  if (frame == engine->brightIndex) return 1;
  return -1;
}

// Step 1: the slot's matching tables, darkMatchLevel for the darkest frame,
// and the work thumbnail matched to the reference (copied to thumbCopies).
int32_t buildMatchTables(CvxMemHandle mem, HdrEngine* engine, int32_t frame, int32_t slot) {
  const PlanarImage* work = engine->regWorkImage;
  const int32_t total = work->width * work->height;
  const uint32_t* hF = engine->histograms[frame][0];
  const uint32_t* hR = engine->histograms[engine->refIndex][0];
  uint8_t* toRef = engine->matchLutToRef[slot];
  if (frame == engine->darkIndex) {
    uint8_t* poly = imgMemAllocArray<uint8_t>(mem, kLevels);
    if (poly == nullptr) return HDR_ERR_NOMEM;
    alnPolyMatchLut(poly, hF, hR, total);
    fusHistogramMatchLut(toRef, hF, hR, total, 0, 0);
    engine->darkMatchLevel = alnDarkMatchLevel(hF, hR);
    alnBlendPolyTable(toRef, poly);
    imgMemRelease(mem, poly);
  } else {
    fusHistogramMatchLut(toRef, hF, hR, total, 0, 0);
  }
  fusHistogramMatchLut(engine->matchLutFromRef[slot], hR, hF, total, 0, 1);
  imgApplyLut(engine->regWorkImage, toRef);
  return imgCopy(engine->thumbCopies[frame], engine->regWorkImage);
}

// Steps 3 and 4: tracks the reference points into the matched thumbnail,
// keeps the pairs with a descriptor distance of at most 44 and fits the
// model. Sets regFailed when no trusted model comes out.
int32_t trackAndFit(CvxMemHandle mem, HdrEngine* engine, int32_t frame, Homography* model) {
  FeatureTracker* tracker = engine->tracker;
  const int32_t n = engine->refPointCount;
  const int32_t ref = engine->refIndex;
  void* work = imgMemAlloc(mem, ALN_RANSAC_WORK_PER_POINT * n);
  if (work == nullptr) return HDR_ERR_NOMEM;
  alnTrackerTrack(tracker, engine->regWorkImage, engine->regFrameX, engine->regFrameY, 0);
  const int32_t* status = tracker->trackStatus;
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    engine->pointsX[ref][i] = tracker->refX[i];
    engine->pointsY[ref][i] = tracker->refY[i];
    engine->pointsX[frame][i] = engine->regFrameX[i];
    engine->pointsY[frame][i] = engine->regFrameY[i];
  }
  for (int32_t i = 0; i < n; ++i) {
    if (status[i] < 0 || status[i] > ALN_MAX_MATCH_DISTANCE) continue;
    engine->regRefX[kept] = tracker->refX[i];
    engine->regRefY[kept] = tracker->refY[i];
    engine->regFrameX[kept] = engine->pointsX[frame][i];
    engine->regFrameY[kept] = engine->pointsY[frame][i];
    ++kept;
  }
  const PlanarImage* thumb = engine->regWorkImage;
  int32_t r =
      alnRansacHomography(work, thumb->width, thumb->height, engine->regRefX, engine->regRefY,
                          engine->regFrameX, engine->regFrameY, kept, model->m, model->t, model->p);
  imgMemRelease(mem, work);
  if (alnTranslationFit(r, *model)) {
    // Residuals become the reference position minus its image, the
    // translation's own displacement (zero for the identity).
    for (int32_t i = 0; i < n; ++i) {
      engine->pointsX[frame][i] = tracker->refX[i];
      engine->pointsY[frame][i] = tracker->refY[i];
    }
  } else if (r != ALN_RANSAC_OK && r != ALN_RANSAC_TOO_FEW) {
    engine->regFailed[frame] = 1;
  }
  return HDR_OK;
}

// Step 5: warps the matched and the plain thumbnail, records the valid
// rectangle, residuals and point flags, and carries the model to full size.
int32_t warpThumbnails(CvxMemHandle mem, HdrEngine* engine, int32_t frame, Homography* model) {
  PlanarImage* matched = engine->thumbCopies[frame];
  ImgRect valid{};
  alnWarpPerspective(engine->regWorkImage, matched, model->m, model->t, model->p, nullptr, &valid);
  const int64_t w = matched->width, h = matched->height;
  if (ALN_VALID_WIDTH_TWENTIETHS * w > kTwentieths * (valid.right - valid.left) ||
      ALN_VALID_HEIGHT_TWENTIETHS * h > kTwentieths * (valid.bottom - valid.top)) {
    engine->regFailed[frame] = 1;
  }
  const int32_t n = engine->refPointCount;
  const int32_t ref = engine->refIndex;
  alnPointResiduals(engine->pointsX[ref], engine->pointsY[ref], engine->pointsX[frame],
                    engine->pointsY[frame], n, model->m, model->t, model->p);
  const int32_t* status = engine->tracker->trackStatus;
  int32_t* flags = engine->pointFlags[frame];
  for (int32_t i = 0; i < n; ++i) {
    flags[i] = (status[i] >= 0 && status[i] <= ALN_MAX_MATCH_DISTANCE) ? status[i] + 1 : 0;
  }
  PlanarImage* plain = engine->thumbnails[frame];
  PlanarImage* temp = nullptr;
  int32_t rc = imgCreate(&temp, plain->width, plain->height, IMG_FMT_YUV444P, mem);
  if (rc != HDR_OK) return rc;
  rc = imgCopy(temp, plain);
  if (rc == HDR_OK) {
    ImgRect valid2{};
    alnWarpPerspective(temp, plain, model->m, model->t, model->p, nullptr, &valid2);
    engine->validRects[frame] = valid2;
  }
  imgDestroy(&temp, mem);
  model->t[0] *= double(ALN_THUMB_SCALE);
  model->t[1] *= double(ALN_THUMB_SCALE);
  model->p[0] *= 1.0 / double(ALN_THUMB_SCALE);
  model->p[1] *= 1.0 / double(ALN_THUMB_SCALE);
  return rc;
}

// Step 6 (RAW): warps the full-size frame inside the valid rectangle shrunk
// by one thumbnail pixel and narrows cropRect to it. The temporary carries
// the frame's own colour order, so the copies in and out are allowed.
int32_t warpRawFrame(CvxMemHandle mem, HdrEngine* engine, int32_t frame, const Homography& model) {
  PlanarImage* full = &engine->workFrames[frame];
  const ImgRect& e = engine->validRects[frame];
  const ImgRect r{(e.left + 1) * ALN_THUMB_SCALE, (e.top + 1) * ALN_THUMB_SCALE,
                  (e.right - 1) * ALN_THUMB_SCALE, (e.bottom - 1) * ALN_THUMB_SCALE};
  PlanarImage* temp = nullptr;
  int32_t rc = imgCreate(&temp, full->width, full->height, full->format, mem);
  if (rc != HDR_OK) return rc;
  rc = imgCopy(temp, full);
  if (rc == HDR_OK && r.right > r.left && r.bottom > r.top) {
    // The Bayer kernel samples every pixel from pixels of its own parity, so
    // one kernel serves every colour order: warp through RGGB-labelled views.
    PlanarImage src = *full, dst = *temp;
    src.format = IMG_FMT_BAYER16_RGGB;
    dst.format = IMG_FMT_BAYER16_RGGB;
    int32_t warped = alnWarpPerspective(&src, &dst, model.m, model.t, model.p, &r, nullptr);
    if (warped != ALN_WARP_DONE) rc = warped;
  }
  if (rc == HDR_OK) rc = imgCopy(full, temp);
  imgDestroy(&temp, mem);
  if (rc != HDR_OK) return rc;
  int32_t* crop = engine->cropRect;
  if (crop[HDR_CROP_RIGHT] == 0) {
    crop[HDR_CROP_TOP] = r.top;
    crop[HDR_CROP_LEFT] = r.left;
    crop[HDR_CROP_BOTTOM] = r.bottom;
    crop[HDR_CROP_RIGHT] = r.right;
  } else {
    if (r.left > crop[HDR_CROP_LEFT]) crop[HDR_CROP_LEFT] = r.left;
    if (r.top > crop[HDR_CROP_TOP]) crop[HDR_CROP_TOP] = r.top;
    if (r.right < crop[HDR_CROP_RIGHT]) crop[HDR_CROP_RIGHT] = r.right;
    if (r.bottom < crop[HDR_CROP_BOTTOM]) crop[HDR_CROP_BOTTOM] = r.bottom;
  }
  return HDR_OK;
}

// Step 7: the slot's full-size grid, zero for an untrusted or missing model.
// Each plane is stored in the slot as soon as it exists, so a failure leaves
// it to the run-buffer release.
int32_t storeGrid(CvxMemHandle mem, HdrEngine* engine, int32_t frame, int32_t slot,
                  const Homography& model, bool trusted) {
  const PlanarImage* full = &engine->workFrames[frame];
  const int32_t cell = engine->gridCell;
  const int32_t cols = (full->width + cell - 1) / cell + 2;
  const int32_t rows = (full->height + cell - 1) / cell + 2;
  const int64_t nodes = int64_t(cols) * rows;
  imgMemRelease(mem, engine->dispGridX[slot]);
  imgMemRelease(mem, engine->dispGridY[slot]);
  engine->dispGridX[slot] = imgMemAllocZeroed<int32_t>(mem, nodes);
  if (engine->dispGridX[slot] == nullptr) return HDR_ERR_NOMEM;
  engine->dispGridY[slot] = imgMemAllocZeroed<int32_t>(mem, nodes);
  if (engine->dispGridY[slot] == nullptr) return HDR_ERR_NOMEM;
  engine->dispCols = cols;
  engine->dispRows = rows;
  if (trusted) {
    alnGridFromHomography(model.m, model.t, model.p, engine->dispGridX[slot],
                          engine->dispGridY[slot], engine->gridShift, cols, rows);
  }
  engine->frameOffsets[frame][0] = 0;
  engine->frameOffsets[frame][1] = 0;
  return HDR_OK;
}

// Step 9: re-aligns the flagged nodes by the gradient-map search on
// gridCell x gridCell windows of the full-size luma; the node becomes d + s.
int32_t refineCells(CvxMemHandle mem, HdrEngine* engine, int32_t frame, int32_t slot,
                    const uint8_t* flags, uint8_t* refPatch, uint8_t* framePatch) {
  const PlanarImage* refFrame = &engine->workFrames[engine->refIndex];
  const PlanarImage* full = &engine->workFrames[frame];
  const int32_t cell = engine->gridCell;
  const int32_t cols = engine->dispCols, rows = engine->dispRows;
  int32_t* gx = engine->dispGridX[slot];
  int32_t* gy = engine->dispGridY[slot];
  for (int32_t j = 1; j <= rows - 3; ++j) {
    for (int32_t i = 1; i <= cols - 3; ++i) {
      const int64_t node = int64_t(j) * cols + i;
      if (flags[node] == 0) continue;
      const int32_t dx = gx[node] + engine->frameOffsets[frame][0];
      const int32_t dy = gy[node] + engine->frameOffsets[frame][1];
      const int32_t x0 = (dx < 0 ? -dx : dx) + (i - 1) * cell;
      const int32_t y0 = (dy < 0 ? -dy : dy) + (j - 1) * cell;
      alnCropLuma(refFrame->plane[0], full->width, full->height, refFrame->pitch[0], refPatch, cell,
                  cell, cell, x0, y0, full->format);
      alnCropLuma(full->plane[0], full->width, full->height, full->pitch[0], framePatch, cell, cell,
                  cell, x0 - dx, y0 - dy, full->format);
      int32_t sx = 0, sy = 0;
      int32_t rc = mtbAlign(mem, engine, refPatch, framePatch, cell, cell, &sx, &sy);
      if (rc != HDR_OK) return rc;
      gx[node] += sx;
      gy[node] += sy;
    }
  }
  return HDR_OK;
}

// True when the registration setup and the frame's buffers are in place.
bool setupComplete(const HdrEngine* engine, int32_t frame) {
  const int32_t slot = frameSlot(engine, frame);
  return engine->regWorkImage != nullptr && engine->tracker != nullptr &&
         engine->regRefX != nullptr && engine->workFrames != nullptr &&
         engine->refPointCount >= 0 && engine->refPointCount <= HDR_POINT_CAPACITY &&
         engine->matchLutToRef[slot] != nullptr && engine->matchLutFromRef[slot] != nullptr &&
         engine->thumbnails[frame] != nullptr && engine->thumbCopies[frame] != nullptr &&
         engine->histograms[frame][0] != nullptr &&
         engine->histograms[engine->refIndex][0] != nullptr && engine->pointsX[frame] != nullptr &&
         engine->pointsY[frame] != nullptr && engine->pointFlags[frame] != nullptr &&
         engine->pointsX[engine->refIndex] != nullptr &&
         engine->pointsY[engine->refIndex] != nullptr && engine->gridCell > 0;
}

}  // namespace

// Steps 8 and 9 with their buffers: node flags and two crop buffers.
int32_t alnRefineGridCells(CvxMemHandle mem, HdrEngine* engine, int32_t frame, int32_t slot) {
  if (engine == nullptr || slot < 0 || slot > 1 || engine->dispGridX[slot] == nullptr ||
      engine->dispGridY[slot] == nullptr || engine->workFrames == nullptr || engine->gridCell < 1 ||
      engine->dispCols < 2 || engine->dispRows < 2) {
    return HDR_ERR_PARAM;
  }
  const int32_t cols = engine->dispCols, rows = engine->dispRows;
  const int32_t cell = engine->gridCell;
  uint8_t* flags = imgMemAllocArray<uint8_t>(mem, int64_t(cols) * rows);
  if (flags == nullptr) return HDR_ERR_NOMEM;
  const int32_t ref = engine->refIndex;
  alnFlagGridCells(engine->pointsX[ref], engine->pointsY[ref], engine->pointsX[frame],
                   engine->pointsY[frame], engine->pointFlags[frame], engine->refPointCount,
                   cols - 2, rows - 2, cell, flags);
  const int64_t patchBytes = kCropBufferCells * int64_t(cell) * cell;
  uint8_t* refPatch = imgMemAllocArray<uint8_t>(mem, patchBytes);
  uint8_t* framePatch = refPatch == nullptr ? nullptr : imgMemAllocArray<uint8_t>(mem, patchBytes);
  int32_t rc = HDR_OK;
  if (framePatch == nullptr) {
    rc = HDR_ERR_NOMEM;
  } else if (engine->mode != HDR_MODE_VARIANT) {
    rc = refineCells(mem, engine, frame, slot, flags, refPatch, framePatch);
  }
  imgMemRelease(mem, framePatch);
  imgMemRelease(mem, refPatch);
  imgMemRelease(mem, flags);
  return rc;
}

// Sum of the frame's counts from level 255 down until it reaches the
// reference's count of levels 240..255.
int32_t alnDarkMatchLevel(const uint32_t frameHist[256], const uint32_t refHist[256]) {
  uint64_t target = 0;
  for (int32_t v = kDarkMatchFirstLevel; v < kLevels; ++v) target += refHist[v];
  uint64_t sum = 0;
  for (int32_t v = kLevels - 1; v >= 0; --v) {
    sum += frameHist[v];
    if (sum >= target) return v;
  }
  return 0;
}

// Blend of a non-decreasing polynomial table into the histogram table. An
// all-zero table is what a degenerate fit gives; blending it would turn the
// frame's bright levels black, so it is dropped like a decreasing one.
int32_t alnBlendPolyTable(uint8_t table[256], const uint8_t poly[256]) {
  for (int32_t i = 0; i + 1 < kLevels; ++i) {
    if (poly[i + 1] < poly[i]) return 0;
  }
  if (poly[kLevels - 1] == 0) return 0;  // non-decreasing, so all zero
  for (int32_t i = kPolyBlendLow; i < kPolyBlendHigh; ++i) {
    table[i] = uint8_t((table[i] * (kPolyBlendHigh - i) + poly[i] * (i - kPolyBlendLow) + 64) >> 7);
  }
  for (int32_t i = kPolyBlendHigh; i < kLevels; ++i) table[i] = poly[i];
  return 1;
}

// Distance-weighted mean residual per examined node, in double precision.
void alnFlagGridCells(const float* refX, const float* refY, const float* residualX,
                      const float* residualY, const int32_t* pointFlags, int32_t count,
                      int32_t cols, int32_t rows, int32_t gridCell, uint8_t* flags) {
  const int32_t stride = cols + 2;
  CvxMemSet(flags, 0, size_t(int64_t(stride) * (rows + 2)));
  for (int32_t j = 1; j <= rows - 1; ++j) {
    const double cy = double((j * gridCell - gridCell / 2) / ALN_THUMB_SCALE);
    for (int32_t i = 1; i <= cols - 1; ++i) {
      const double cx = double((i * gridCell - gridCell / 2) / ALN_THUMB_SCALE);
      double sumW = 0.0, sumX = 0.0, sumY = 0.0;
      int32_t used = 0;
      for (int32_t k = 0; k < count; ++k) {
        if (pointFlags[k] == 0) continue;
        const double dx = cx - double(refX[k]);
        const double dy = cy - double(refY[k]);
        const double w = kCellWeightScale / (dx * dx + dy * dy + kCellWeightScale);
        sumW += w;
        sumX += w * double(residualX[k]);
        sumY += w * double(residualY[k]);
        ++used;
      }
      if (used < ALN_CELL_MIN_POINTS) continue;
      const double mx = sumX / sumW, my = sumY / sumW;
      if (mx < -ALN_CELL_MAX_RESIDUAL || mx > ALN_CELL_MAX_RESIDUAL ||
          my < -ALN_CELL_MAX_RESIDUAL || my > ALN_CELL_MAX_RESIDUAL) {
        flags[int64_t(j) * stride + i] = 1;
      }
    }
  }
}

// Only the translation part of the model may differ from the identity.
bool alnTranslationFit(int32_t r, const Homography& model) {
  return r == ALN_RANSAC_TOO_FEW && model.m[0] == 1.0 && model.m[1] == 0.0 && model.m[2] == 0.0 &&
         model.m[3] == 1.0 && model.p[0] == 0.0 && model.p[1] == 0.0;
}

// Steps 1 to 10 of one frame's registration; see the header.
int32_t alnRegisterFrame(CvxMemHandle mem, HdrEngine* engine, int32_t frame,
                         ProgressCallback callback, void* user) {
  if (engine == nullptr || frame < 0 || frame >= HDR_FRAME_SLOTS || engine->refIndex < 0 ||
      engine->refIndex >= HDR_FRAME_SLOTS) {
    return HDR_ERR_PARAM;
  }
  const int32_t slot = frameSlot(engine, frame);
  if (slot < 0 || frame == engine->refIndex || !setupComplete(engine, frame)) {
    return HDR_ERR_PARAM;
  }
  Homography model;
  alnSetIdentity(model.m, model.t, model.p);
  int32_t rc = buildMatchTables(mem, engine, frame, slot);
  if (rc != HDR_OK) return rc;
  const bool canStart = engine->refPointCount > 2;
  if (!canStart) {
    engine->status = HDR_ERR_ALIGN;
  } else {
    rc = trackAndFit(mem, engine, frame, &model);
    if (rc == HDR_OK) rc = warpThumbnails(mem, engine, frame, &model);
    if (rc != HDR_OK) return rc;
  }
  if (engine->rawMode == 1) {
    rc = warpRawFrame(mem, engine, frame, model);
    if (rc != HDR_OK) return rc;
  }
  const bool trusted = engine->status != HDR_ERR_ALIGN && engine->regFailed[frame] == 0;
  rc = storeGrid(mem, engine, frame, slot, model, trusted);
  if (rc != HDR_OK || engine->rawMode == 1) return rc;
  // An untrusted model leaves the grid zero; its residuals refine nothing.
  if (trusted) {
    rc = alnRefineGridCells(mem, engine, frame, slot);
    if (rc != HDR_OK) return rc;
  }
  if (callback != nullptr && callback(engine->progress, 0, user) == HDR_CANCELLED) {
    return HDR_CANCELLED;
  }
  return HDR_OK;
}

// Frees the registration setup; null pointers are skipped.
int32_t alnReleaseRegistration(CvxMemHandle mem, HdrEngine* engine) {
  if (engine == nullptr) return 0;
  imgMemRelease(mem, engine->regRefX);
  engine->regRefY = nullptr;
  engine->regFrameX = nullptr;
  engine->regFrameY = nullptr;
  for (uint8_t*& scratch : engine->regScratch) imgMemRelease(mem, scratch);
  alnTrackerDestroy(mem, engine->tracker);
  imgDestroy(&engine->regWorkImage, mem);
  return 0;
}
