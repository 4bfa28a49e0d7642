// tracker.cc: the feature tracker: reference pyramid with gradients, corner
// points and descriptors, and tracking into other images slot by slot.
#include "align/tracker.h"

#include <string.h>

#include "align/corners.h"
#include "align/descriptor.h"
#include "align/lucas_kanade.h"
#include "image/alloc.h"
#include "image/image.h"

namespace {

// The corner spacing is the cell size of the longer side divided by this.
constexpr int32_t kMinDistDivisor = 4;

inline int32_t maxI32(int32_t a, int32_t b) { return a > b ? a : b; }

// Horizontal 1-2-1 sums of one row, edge columns repeated.
void smoothRow121(const uint8_t* p, int32_t n, int32_t* out) {
  if (n <= 0) return;
  out[0] = 3 * p[0] + p[n > 1 ? 1 : 0];
  for (int32_t x = 1; x + 1 < n; ++x) out[x] = p[x - 1] + 2 * p[x] + p[x + 1];
  if (n > 1) out[n - 1] = p[n - 2] + 3 * p[n - 1];
}

// Vertical 1-2-1 sums of three rows.
void sumRows121(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int32_t n,
                int32_t* out) {
  for (int32_t x = 0; x < n; ++x) out[x] = up[x] + 2 * mid[x] + down[x];
}

// Frees every plane of the tracker (null entries skipped).
void freeTrackerPlanes(CvxMemHandle mem, FeatureTracker* t) {
  for (int32_t L = 0; L < ALN_MAX_LEVELS; ++L) {
    alnPlaneFree(mem, t->refLevels[L]);
    alnGradPlaneFree(mem, t->gradX[L]);
    alnGradPlaneFree(mem, t->gradY[L]);
    for (int32_t s = 0; s < ALN_MAX_SLOTS; ++s) alnPlaneFree(mem, t->slotLevels[s][L]);
  }
}

// Makes levelCount planes of the reference level sizes into levels[];
// false when one cannot be made.
bool makePyramid(CvxMemHandle mem, int32_t w, int32_t h, int32_t levelCount,
                 TrackerPlane* levels[]) {
  for (int32_t L = 0; L < levelCount; ++L) {
    levels[L] = alnPlaneCreate(mem, w >> L, h >> L);
    if (levels[L] == nullptr) return false;
  }
  return true;
}

// Reference levels 1 and up from level 0, and the gradients of every level.
bool buildReferencePyramid(CvxMemHandle mem, FeatureTracker* t) {
  int32_t* scratch = imgMemAllocArray<int32_t>(mem, 3 * int64_t(t->refLevels[0]->width));
  if (scratch == nullptr) return false;
  for (int32_t L = 0; L < t->levelCount; ++L) {
    TrackerPlane* next = L + 1 < t->levelCount ? t->refLevels[L + 1] : nullptr;
    alnLevelGradients(scratch, t->refLevels[L], t->gradX[L], t->gradY[L], next);
  }
  imgMemRelease(mem, scratch);
  return true;
}

// Corners inside the margin, their descriptors and their f32 positions;
// false when memory runs out. Integer positions go through a scratch of
// their own before they become the f32 reference points.
bool findReferencePoints(CvxMemHandle mem, FeatureTracker* t, int32_t minDist) {
  t->pointCount = 0;
  if (t->maxPoints == 0) return true;
  const TrackerPlane* level0 = t->refLevels[0];
  const int32_t w = level0->width, h = level0->height;
  int32_t* pos = imgMemAllocArray<int32_t>(mem, 2 * int64_t(t->maxPoints));
  if (pos == nullptr) return false;
  int32_t* px = pos;
  int32_t* py = pos + t->maxPoints;
  const ImgRect region{ALN_CORNER_MARGIN, ALN_CORNER_MARGIN,
                       maxI32(w - ALN_CORNER_MARGIN, ALN_CORNER_MARGIN),
                       maxI32(h - ALN_CORNER_MARGIN, ALN_CORNER_MARGIN)};
  int32_t n = alnDetectCorners(mem, t->refLevels, t->gradX, t->gradY, t->levelCount, minDist,
                               t->cellCols, t->cellRows, t->perCell, t->maxPoints, px, py,
                               &region);
  if (n < 0) {
    imgMemRelease(mem, pos);
    return false;
  }
  for (int32_t j = 0; j < n; ++j) {
    alnDescribePoint(level0->data, level0->stride, w, h, px[j], py[j],
                     t->refDesc + int64_t(j) * ALN_DESC_BYTES);
    t->refX[j] = float(px[j]);
    t->refY[j] = float(py[j]);
  }
  t->pointCount = n;
  imgMemRelease(mem, pos);
  return true;
}

// Copies n floats when both destinations are given.
void copyPoints(const float* x, const float* y, int32_t n, float* outX, float* outY) {
  if (outX == nullptr || outY == nullptr || n <= 0) return;
  memcpy(outX, x, size_t(n) * sizeof(float));
  memcpy(outY, y, size_t(n) * sizeof(float));
}

// The tracked frame becomes the reference: its gradients replace the
// reference gradients, its levels swap places with the reference levels,
// and the tracked positions become the reference points. Only tracked
// points take their new descriptor; a lost point was not described where it
// stands and keeps its reference descriptor with its reference position.
void keepTrackedAsReference(FeatureTracker* t, int32_t slot) {
  TrackerPlane** levels = t->slotLevels[slot];
  for (int32_t L = 0; L < t->levelCount; ++L) {
    alnLevelGradients(t->slotScratch[slot], levels[L], t->gradX[L], t->gradY[L], nullptr);
    TrackerPlane* ref = t->refLevels[L];
    t->refLevels[L] = levels[L];
    levels[L] = ref;
  }
  copyPoints(t->slotTrackX[slot], t->slotTrackY[slot], t->pointCount, t->refX, t->refY);
  for (int32_t j = 0; j < t->pointCount; ++j) {
    if (t->slotStatus[slot][j] < 0) continue;
    memcpy(t->refDesc + int64_t(j) * ALN_DESC_BYTES,
           t->slotDesc[slot] + int64_t(j) * ALN_DESC_BYTES, ALN_DESC_BYTES);
  }
}

}  // namespace

FeatureTracker* alnTrackerCreate(CvxMemHandle mem, const PlanarImage* ref, int32_t gridA,
                                 int32_t gridB, int32_t perCell, int32_t maxPoints, float* outX,
                                 float* outY) {
  return alnTrackerInit(mem, ref, gridA, gridB, perCell, maxPoints, 1, outX, outY);
}

// Point block: refX, refY (f32), refDesc, slotDesc[0..slotCount-1] (32 bytes
// per point each). Slot block: per slot a scratch of 4 x width i32, then x, y
// (f32) and status (i32) of maxPoints entries.
FeatureTracker* alnTrackerInit(CvxMemHandle mem, const PlanarImage* ref, int32_t gridA,
                               int32_t gridB, int32_t perCell, int32_t maxPoints,
                               int32_t slotCount, float* outX, float* outY) {
  if (ref == nullptr || slotCount < 1 || slotCount > ALN_MAX_SLOTS) return nullptr;
  const int32_t w = ref->width, h = ref->height;
  if (ref->plane[0] == nullptr || w < 1 || h < 1 || ref->pitch[0] < w || gridA < 1 ||
      gridB < 1 || perCell < 0 || maxPoints < 0) {
    return nullptr;
  }
  if ((w < h && gridA > gridB) || (w > h && gridA < gridB)) {
    int32_t swap = gridA;
    gridA = gridB;
    gridB = swap;
  }
  FeatureTracker* t = imgMemAllocZeroed<FeatureTracker>(mem, 1);
  if (t == nullptr) return nullptr;
  t->levelCount = int64_t(w) * h >= ALN_FOUR_LEVEL_PIXELS ? 4 : 3;
  t->slotCount = slotCount;
  t->cellCols = gridA;
  t->cellRows = gridB;
  t->perCell = perCell;
  t->maxPoints = maxPoints;
  t->slotTable = &t->slotLevels[0][0];
  bool ok = makePyramid(mem, w, h, t->levelCount, t->refLevels);
  for (int32_t L = 0; ok && L < t->levelCount; ++L) {
    t->gradX[L] = alnGradPlaneCreate(mem, w >> L, h >> L);
    t->gradY[L] = alnGradPlaneCreate(mem, w >> L, h >> L);
    ok = t->gradX[L] != nullptr && t->gradY[L] != nullptr;
  }
  uint8_t* points = nullptr;
  if (ok) {
    // At least one byte, so that a tracker without points still has a block.
    int64_t bytes = int64_t(maxPoints) * (40 + 32 * int64_t(slotCount));
    points = imgMemAllocArray<uint8_t>(mem, bytes > 0 ? bytes : 1);
    ok = points != nullptr;
  }
  if (ok) {
    const int64_t m = maxPoints;
    t->refX = reinterpret_cast<float*>(points);
    t->refY = t->refX + m;
    t->refDesc = reinterpret_cast<uint8_t*>(t->refY + m);
    for (int32_t s = 0; s < slotCount; ++s) t->slotDesc[s] = t->refDesc + (s + 1) * m * 32;
    alnLoadLevel0(ref, t->refLevels[0]);
    ok = buildReferencePyramid(mem, t) &&
         findReferencePoints(mem, t, (maxI32(w, h) / maxI32(gridA, gridB)) / kMinDistDivisor);
  }
  for (int32_t s = 0; ok && s < slotCount; ++s) {
    ok = makePyramid(mem, w, h, t->levelCount, t->slotLevels[s]);
  }
  uint8_t* slots = nullptr;
  const int64_t slotBytes = 16 * int64_t(w) + 12 * int64_t(maxPoints);
  if (ok) {
    slots = imgMemAllocArray<uint8_t>(mem, slotCount * slotBytes);
    ok = slots != nullptr;
  }
  if (!ok) {
    alnTrackerDestroy(mem, t);
    return nullptr;
  }
  for (int32_t s = 0; s < slotCount; ++s) {
    uint8_t* base = slots + s * slotBytes;
    t->slotScratch[s] = reinterpret_cast<int32_t*>(base);
    t->slotTrackX[s] = reinterpret_cast<float*>(base + 16 * int64_t(w));
    t->slotTrackY[s] = t->slotTrackX[s] + maxPoints;
    t->slotStatus[s] = reinterpret_cast<int32_t*>(t->slotTrackY[s] + maxPoints);
  }
  t->trackX = t->slotTrackX[0];
  t->trackY = t->slotTrackY[0];
  t->trackStatus = t->slotStatus[0];
  t->curDesc = t->slotDesc[0];
  copyPoints(t->refX, t->refY, t->pointCount, outX, outY);
  return t;
}

// The point block starts at refX and the slot block at slot 0's scratch.
void alnTrackerDestroy(CvxMemHandle mem, FeatureTracker*& tracker) {
  if (tracker == nullptr) return;
  freeTrackerPlanes(mem, tracker);
  imgMemRelease(mem, tracker->refX);
  imgMemRelease(mem, tracker->slotScratch[0]);
  imgMemRelease(mem, tracker);
}

// The frame's pyramid has no gradients; the reference's serve every frame.
int32_t alnTrackerTrackSlot(FeatureTracker* tracker, const PlanarImage* frame, float* outX,
                            float* outY, int32_t slot, int32_t keep) {
  if (tracker == nullptr || frame == nullptr || slot < 0 || slot >= tracker->slotCount) return 0;
  const TrackerPlane* ref0 = tracker->refLevels[0];
  if (frame->plane[0] == nullptr || frame->width != ref0->width ||
      frame->height != ref0->height || frame->pitch[0] < frame->width) {
    return 0;
  }
  TrackerPlane** levels = tracker->slotLevels[slot];
  alnLoadLevel0(frame, levels[0]);
  for (int32_t L = 1; L < tracker->levelCount; ++L) {
    alnBuildNextLevel(tracker->slotScratch[slot], levels[L - 1], levels[L]);
  }
  int32_t tracked = alnLkTrackPoints(
      tracker->refLevels, tracker->gradX, tracker->gradY, levels, tracker->levelCount,
      ALN_TRACK_RADIUS, tracker->refX, tracker->refY, tracker->pointCount,
      tracker->slotTrackX[slot], tracker->slotTrackY[slot], tracker->slotStatus[slot],
      tracker->refDesc, tracker->slotDesc[slot]);
  copyPoints(tracker->slotTrackX[slot], tracker->slotTrackY[slot], tracker->pointCount, outX,
             outY);
  if (keep != 0 && tracker->slotCount == 1) keepTrackedAsReference(tracker, slot);
  return tracked;
}

int32_t alnTrackerTrack(FeatureTracker* tracker, const PlanarImage* frame, float* outX,
                        float* outY, int32_t keep) {
  return alnTrackerTrackSlot(tracker, frame, outX, outY, 0, keep);
}

// Row by row, the plane's width bytes from src's pitch.
int32_t alnLoadLevel0(const PlanarImage* src, TrackerPlane* level0) {
  if (src == nullptr || level0 == nullptr || src->plane[0] == nullptr ||
      level0->data == nullptr || src->width < level0->width ||
      src->height < level0->height || src->pitch[0] < level0->width) {
    return HDR_ERR_PARAM;
  }
  for (int32_t y = 0; y < level0->height; ++y) {
    memcpy(level0->data + int64_t(y) * level0->stride,
           src->plane[0] + int64_t(y) * src->pitch[0], size_t(level0->width));
  }
  return HDR_OK;
}

int32_t alnBuildNextLevel(int32_t* scratch, const TrackerPlane* src, TrackerPlane* dst) {
  if (scratch == nullptr || src == nullptr || dst == nullptr || src->data == nullptr ||
      dst->data == nullptr || int64_t(src->width) < 2 * int64_t(dst->width) ||
      int64_t(src->height) < 2 * int64_t(dst->height)) {
    return HDR_ERR_PARAM;
  }
  alnHalveLevel(scratch, src, dst);
  return HDR_OK;
}

// s[c] = S(c, 2y - 1) + 2 S(c, 2y) + S(c, 2y + 1) with row -1 read as row 0,
// then dst(x, y) = (s[2x - 1] + 2 s[2x] + s[2x + 1]) >> 4 with s[-1] = s[0].
void alnHalveLevel(int32_t* scratch, const TrackerPlane* src, TrackerPlane* dst) {
  const int32_t dw = dst->width, dh = dst->height;
  if (dw <= 0) return;
  for (int32_t y = 0; y < dh; ++y) {
    const uint8_t* mid = src->data + int64_t(2 * y) * src->stride;
    const uint8_t* up = y > 0 ? mid - src->stride : mid;
    sumRows121(up, mid, mid + src->stride, 2 * dw, scratch);
    uint8_t* out = dst->data + int64_t(y) * dst->stride;
    out[0] = uint8_t((3 * scratch[0] + scratch[1]) >> 4);
    for (int32_t x = 1; x < dw; ++x) {
      out[x] = uint8_t((scratch[2 * x - 1] + 2 * scratch[2 * x] + scratch[2 * x + 1]) >> 4);
    }
  }
}

// Per row: S = vertical 1-2-1 sums of the row, and the horizontal 1-2-1
// sums of the rows above and below; gx = (S[x + 1] - S[x - 1]) >> 3 and
// gy = (below[x] - above[x]) >> 3, each in -128..127.
int32_t alnLevelGradients(int32_t* scratch, const TrackerPlane* level, TrackerPlane* gx,
                          TrackerPlane* gy, TrackerPlane* next) {
  if (scratch == nullptr || level == nullptr || gx == nullptr || gy == nullptr ||
      level->data == nullptr || gx->data == nullptr || gy->data == nullptr ||
      gx->width != level->width || gx->height != level->height || gy->width != level->width ||
      gy->height != level->height || gx->stride != level->stride ||
      gy->stride != level->stride) {
    return HDR_ERR_PARAM;
  }
  if (next != nullptr) {
    int32_t rc = alnBuildNextLevel(scratch, level, next);
    if (rc != HDR_OK) return rc;
  }
  const int32_t w = level->width, h = level->height;
  if (w <= 0) return HDR_OK;
  int32_t* S = scratch;
  int32_t* above = scratch + w;
  int32_t* below = scratch + 2 * int64_t(w);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* mid = level->data + int64_t(y) * level->stride;
    const uint8_t* up = y > 0 ? mid - level->stride : mid;
    const uint8_t* down = y + 1 < h ? mid + level->stride : mid;
    sumRows121(up, mid, down, w, S);
    smoothRow121(up, w, above);
    smoothRow121(down, w, below);
    int8_t* ox = reinterpret_cast<int8_t*>(gx->data + int64_t(y) * gx->stride);
    int8_t* oy = reinterpret_cast<int8_t*>(gy->data + int64_t(y) * gy->stride);
    for (int32_t x = 0; x < w; ++x) {
      int32_t l = x > 0 ? x - 1 : 0;
      int32_t r = x + 1 < w ? x + 1 : w - 1;
      ox[x] = int8_t((S[r] - S[l]) >> 3);
      oy[x] = int8_t((below[x] - above[x]) >> 3);
    }
  }
  return HDR_OK;
}
