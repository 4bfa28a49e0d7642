// align_frame.cc: registration of one work image to the reference.
#include "altengine/align_frame.h"

#include "align/grid.h"
#include "align/homography.h"
#include "align/poly_match.h"
#include "align/ransac.h"
#include "align/register.h"
#include "align/tracker.h"
#include "align/warp.h"
#include "altengine/borders.h"
#include "image/alloc.h"
#include "image/copy.h"
#include "image/histogram_lut.h"
#include "image/histogram_match.h"

AltTrackFn altTrackPoints = alnTrackerTrack;

namespace {

// Grid of the full-size model: nodes every 2^8 = 256 pixels.
constexpr int32_t kGridShift = 8;
constexpr int64_t kTwentieths = 20;

bool workImageOk(const PlanarImage* img, int32_t w, int32_t h) {
  return img != nullptr && img->format == IMG_FMT_YUV444P && img->width == w &&
         img->height == h && img->plane[0] != nullptr && img->plane[1] != nullptr &&
         img->plane[2] != nullptr;
}

bool inputsOk(const AltEngine* e, int32_t ref, int32_t frame, int32_t scale) {
  if (e == nullptr || ref < 0 || ref > 2 || frame < 0 || frame > 2 || ref == frame ||
      scale < 1 || (frame != e->darkIndex && frame != e->brightIndex)) {
    return false;
  }
  const PlanarImage* R = e->thumbnails[ref];
  if (R == nullptr || R->width < 1 || R->height < 1) return false;
  const int32_t slot = frame == e->darkIndex ? 0 : 1;
  const int32_t n = e->pointCount;
  if (n < 0 || n > kAltPointCapacity) return false;
  if (n > 3 && (e->tracker == nullptr || e->tracker->pointCount < n)) return false;
  return workImageOk(R, R->width, R->height) &&
         workImageOk(e->thumbnails[frame], R->width, R->height) &&
         workImageOk(e->matched[frame], R->width, R->height) && e->histograms[ref] != nullptr &&
         e->histograms[frame] != nullptr && e->brightLuts[slot] != nullptr &&
         e->pointsX[ref] != nullptr && e->pointsY[ref] != nullptr &&
         e->pointsX[frame] != nullptr && e->pointsY[frame] != nullptr &&
         e->pointFlags[frame] != nullptr && e->gridX[frame] != nullptr &&
         e->gridY[frame] != nullptr && e->gridCols >= 1 && e->gridRows >= 1;
}

// Step 1: the frame's brightness table.
int32_t buildBrightnessTable(CvxMemHandle mem, const AltEngine* e, int32_t ref, int32_t frame,
                             uint8_t* table, int32_t total) {
  const uint32_t* hF = e->histograms[frame];
  const uint32_t* hR = e->histograms[ref];
  fusHistogramMatchLut(table, hF, hR, total, 0, 0);
  if (frame != e->darkIndex) return HDR_OK;
  uint8_t* poly = imgMemAllocArray<uint8_t>(mem, 256);
  if (poly == nullptr) return HDR_ERR_NOMEM;
  alnPolyMatchLut(poly, hF, hR, total);
  alnBlendPolyTable(table, poly);
  imgMemRelease(mem, poly);
  return HDR_OK;
}

// Steps 4 and 5: tracks the points into L, compacts the pairs with a status
// of 0 .. 44 into the front of the four point arrays, in point order, and
// fits the model; a failed fit leaves the identity and flags the frame.
int32_t trackAndFit(CvxMemHandle mem, AltEngine* e, const PlanarImage* L, int32_t ref,
                    int32_t frame, Homography* model) {
  const int32_t n = e->pointCount;
  void* work = imgMemAlloc(mem, ALN_RANSAC_WORK_PER_POINT * n);
  if (work == nullptr) return HDR_ERR_NOMEM;
  FeatureTracker* tracker = e->tracker;
  float* rx = e->pointsX[ref];
  float* ry = e->pointsY[ref];
  float* fx = e->pointsX[frame];
  float* fy = e->pointsY[frame];
  altTrackPoints(tracker, L, fx, fy, 0);
  const int32_t* status = tracker->trackStatus;
  int32_t kept = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (status[k] < 0 || status[k] > ALN_MAX_MATCH_DISTANCE) continue;
    rx[kept] = tracker->refX[k];
    ry[kept] = tracker->refY[k];
    fx[kept] = fx[k];
    fy[kept] = fy[k];
    ++kept;
  }
  const int32_t r = alnRansacHomography(work, L->width, L->height, rx, ry, fx, fy, kept, model->m,
                                        model->t, model->p);
  imgMemRelease(mem, work);
  if (r != ALN_RANSAC_OK) {
    alnSetIdentity(model->m, model->t, model->p);
    e->regFailed[frame] = 1;
  }
  return HDR_OK;
}

void clearPlanes(PlanarImage* img) {
  for (int32_t p = 0; p < 3; ++p) {
    CvxMemSet(img->plane[p], 0, size_t(int64_t(img->pitch[p]) * img->height));
  }
}

// Steps 9 and 10: the full point lists back, the frame's residuals against
// the model and its flags; entries past the point count are 0.
void storePoints(AltEngine* e, int32_t ref, int32_t frame, const Homography& model) {
  const int32_t n = e->pointCount;
  float* fx = e->pointsX[frame];
  float* fy = e->pointsY[frame];
  int32_t* flags = e->pointFlags[frame];
  int32_t k = 0;
  if (n > 3) {
    const FeatureTracker* tracker = e->tracker;
    const int32_t limit = frame == e->darkIndex ? kAltDarkFlagDistance : ALN_MAX_MATCH_DISTANCE;
    for (; k < n; ++k) {
      e->pointsX[ref][k] = tracker->refX[k];
      e->pointsY[ref][k] = tracker->refY[k];
      fx[k] = tracker->trackX[k];
      fy[k] = tracker->trackY[k];
      const int32_t s = tracker->trackStatus[k];
      flags[k] = (s >= 0 && s <= limit) ? 1 : 0;
    }
    alnPointResiduals(e->pointsX[ref], e->pointsY[ref], fx, fy, n, model.m, model.t, model.p);
  }
  for (; k < kAltPointCapacity; ++k) {
    fx[k] = 0.0f;
    fy[k] = 0.0f;
    flags[k] = 0;
  }
}

}  // namespace

int32_t altAlignFrame(CvxMemHandle mem, AltEngine* e, int32_t ref, int32_t frame,
                      int32_t scale) {
  if (!inputsOk(e, ref, frame, scale)) return HDR_ERR_PARAM;
  e->regFailed[frame] = 0;
  PlanarImage* F = e->thumbnails[frame];
  PlanarImage* matched = e->matched[frame];
  const int32_t w = e->thumbnails[ref]->width, h = e->thumbnails[ref]->height;
  uint8_t* table = e->brightLuts[frame == e->darkIndex ? 0 : 1];

  // Steps 1 and 2: L = the frame with its luma through the table.
  PlanarImage* L = nullptr;
  int32_t rc = imgCreate(&L, w, h, IMG_FMT_YUV444P, mem);
  if (rc != HDR_OK) return rc;
  rc = buildBrightnessTable(mem, e, ref, frame, table, w * h);
  if (rc == HDR_OK) rc = imgCopy(L, F);
  Homography model;
  alnSetIdentity(model.m, model.t, model.p);
  if (rc == HDR_OK) {
    imgApplyLut(L, table);
    // Step 3: too few points to register.
    if (e->pointCount <= 3) {
      e->regFailed[frame] = 1;
    } else {
      rc = trackAndFit(mem, e, L, ref, frame, &model);
    }
  }
  if (rc != HDR_OK) {
    imgDestroy(&L, mem);
    return rc;
  }

  // Step 6: the matched copy, warped, its luma filled outside the valid part.
  ImgRect valid{0, 0, w, h};
  clearPlanes(matched);
  alnWarpPerspective(L, matched, model.m, model.t, model.p, nullptr, &valid);
  altFillOutsideRect(matched->plane[0], w, h, matched->pitch[0], &valid);
  // Step 7: 95 % of the width and 90 % of the height must stay valid.
  if (kTwentieths * (int64_t(valid.right) - valid.left) < ALN_VALID_WIDTH_TWENTIETHS * int64_t(w) ||
      kTwentieths * (int64_t(valid.bottom) - valid.top) <
          ALN_VALID_HEIGHT_TWENTIETHS * int64_t(h)) {
    e->regFailed[frame] = 1;
  }
  // Step 8: the aligned work image, through L.
  ImgRect aligned{0, 0, w, h};
  alnWarpPerspective(F, L, model.m, model.t, model.p, nullptr, &aligned);
  altFillOutsideRect(L->plane[0], w, h, L->pitch[0], &aligned);
  clearPlanes(F);
  rc = imgCopy(F, L);
  e->validRects[frame] = aligned;
  imgDestroy(&L, mem);
  if (rc != HDR_OK) return rc;

  // Steps 9 to 12: points, the full-size model and its grid.
  storePoints(e, ref, frame, model);
  model.t[0] *= double(scale);
  model.t[1] *= double(scale);
  model.p[0] /= double(scale);
  model.p[1] /= double(scale);
  alnGridFromHomography(model.m, model.t, model.p, e->gridX[frame], e->gridY[frame], kGridShift,
                        e->gridCols, e->gridRows);
  return HDR_OK;
}
