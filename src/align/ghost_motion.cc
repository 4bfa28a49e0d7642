// ghost_motion.cc: the motion core. Difference maps of the reference against
// the darkest and brightest frame on eight band threads, the motion flag,
// edge smoothing, the copies for the luma offset maps, the bright-spot mask
// of the darkest frame, the raising of differences around badly registered
// feature points and the border outside the common valid rectangle; then
// the candidate cells (ghost_cells.cc).
#include <math.h>

#include "align/ghost.h"
#include "align/ghost_planes.h"
#include "engine/run_buffers.h"
#include "image/alloc.h"
#include "image/border.h"
#include "image/filter_box.h"
#include "image/filter_guided.h"
#include "image/morphology.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

// Planes 0 and 2 hold the tight and the plain difference against the darkest frame, 1 and 3 the
// same pair for the brightest, and 4 the chroma change mask.
constexpr int32_t kDiffPlanes = 5;
constexpr int32_t kBands = 8;
// Motion flag: more than 1 % of the pixels with a tight dark difference of 97.
constexpr int32_t kMotionDiff = 97;
// A divisor, not a percentage: 100 stands for 1 %, and a larger value makes the flag trip sooner.
constexpr int32_t kMotionPercent = 100;
// Edge smoothing: gradients above 64, grown by 2.
constexpr int32_t kEdgeGradient = 64;
constexpr int32_t kEdgeGrow = 2;
// Bright spots of the darkest frame: pixels above 224 at least 16 pixels
// from the edge; closed by 4; components of 101..6000 pixels counted, larger
// ones removed; the mask then opened by 2 and grown by 16.
constexpr int32_t kSpotLevel = 224;
constexpr int32_t kSpotMargin = 16;
constexpr int32_t kSpotClose = 4;
constexpr int32_t kSpotMinArea = 101;
constexpr int32_t kSpotMaxArea = 6000;
constexpr int32_t kSpotOpen = 2;
constexpr int32_t kSpotGrow = 16;
// Feature points: flags and residual limits (thumbnail pixels).
constexpr int32_t kMoverMaxFlag = 25;
constexpr int32_t kStampMaxFlag = 30;
constexpr double kMoverResidual = 1.5;
constexpr double kStampResidual = 0.5;
constexpr double kSpreadResidual = 0.25;
constexpr double kResidualCap = 4.0;
constexpr double kRadiusPerPixel = 32.0;
constexpr int32_t kBrightWindow = 4;
constexpr int32_t kBrightSpread = 64;
constexpr int32_t kBrightHot = 241;
// Point positions are held to this range before any window arithmetic.
constexpr int32_t kPositionLimit = 1 << 20;

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
inline int32_t clampInt(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Rounded half away from zero, held to kPositionLimit (NaN gives 0).
int32_t roundPosition(float v) {
  // Half is added away from zero before the cut to an integer: -2.5 becomes -3.0 and gives -3,
  // while 2.4 becomes 2.9 and gives 2.
  const double d = double(v);
  return imgTruncToRange(d < 0 ? d - 0.5 : d + 0.5, -kPositionLimit, kPositionLimit);
}

// |v| capped at kResidualCap, 0 for NaN.
double cappedResidual(float v) {
  const double a = fabs(double(v));
  // Both comparisons are false for NaN, so it falls through to 0; an infinite residual gives the
  // cap.
  return a >= kResidualCap ? kResidualCap : (a >= 0.0 ? a : 0.0);
}

bool residualAtLeast(float rx, float ry, double limit) {
  // One axis reaching the limit is enough. A NaN component compares false, so it cannot qualify a
  // point by itself.
  return fabs(double(rx)) >= limit || fabs(double(ry)) >= limit;
}

// Runs one round of band tasks over the rows of rect.
int32_t runDiffRound(ThreadFn task, HdrEngine* e, uint8_t* const* planes, int32_t w, int32_t h,
                     const ImgRect& rect) {
  // The task arguments point into this stack array, so no band may still be running when the
  // function returns.
  GstDiffBand bands[kBands];
  void* args[kBands];
  const int64_t rows = int64_t(rect.bottom) - rect.top;
  for (int32_t i = 0; i < kBands; ++i) {
    GstDiffBand& b = bands[i];
    b.engine = e;
    for (int32_t k = 0; k < kDiffPlanes; ++k) b.planes[k] = planes[k];
    b.width = w;
    b.height = h;
    // Bands are cut by proportion, so their sizes differ by at most one row: 100 rows start at 0,
    // 12, 25, 37, 50, 62, 75 and 87. Fewer than eight rows leave some bands empty. The tasks write
    // only their own rows, which lets them share the planes without locking.
    b.band = ImgRect{rect.left, rect.top + int32_t(i * rows / kBands), rect.right,
                     i == kBands - 1 ? rect.bottom : rect.top + int32_t((i + 1) * rows / kBands)};
    args[i] = &b;
  }
  return fltGuidedRunBands(task, args, kBands, kFltStopStarting);
}

// The 3 x 3 mean of plane 0 of a matched copy in a new GRAY8 image.
int32_t makeSmoothed(CvxMemHandle mem, const PlanarImage* copy, PlanarImage** out) {
  const int32_t w = copy->width, h = copy->height;
  if (imgCreate(out, w, h, IMG_FMT_GRAY8, mem) != HDR_OK) return HDR_ERR_NOMEM;
  // Copied row by row because the two pitches may differ; the filter then works in place on the
  // new image and the matched copy stays unchanged. If the filter fails, the image stays in *out
  // for the caller to destroy.
  for (int32_t y = 0; y < h; ++y) {
    CvxMemCpy((*out)->plane[0] + ptrdiff_t(y) * (*out)->pitch[0],
              copy->plane[0] + ptrdiff_t(y) * copy->pitch[0], size_t(w));
  }
  return fltBoxMeanU8(mem, (*out)->plane[0], w, h, (*out)->pitch[0], 1, FLT_BOX_MEAN) == HDR_OK
             ? HDR_OK
             : HDR_ERR_NOMEM;
}

// Twice the 3 x 3 mean of the dark difference wherever the reference has a
// strong edge; skipped when its planes cannot be had.
void smoothEdges(CvxMemHandle mem, const PlanarImage* refThumb, uint8_t* p2, int32_t w, int32_t h) {
  PlanarImage* edges = nullptr;
  uint8_t* work = imgMemAllocArray<uint8_t>(mem, int64_t(w) * h);
  if (work == nullptr || imgCreate(&edges, w, h, IMG_FMT_GRAY8, mem) != HDR_OK) {
    imgDestroy(&edges, mem);
    imgMemRelease(mem, work);
    return;
  }
  const uint8_t* t = refThumb->plane[0];
  const ptrdiff_t tp = refThumb->pitch[0];
  uint8_t* ed = edges->plane[0];
  const int32_t ep = edges->pitch[0];
  for (int32_t y = 0; y < h; ++y) {
    // Rows and columns beyond the plane repeat the outermost one, so a border pixel is compared
    // with its single inner neighbour.
    const uint8_t* up = t + ptrdiff_t(y > 0 ? y - 1 : 0) * tp;
    const uint8_t* down = t + ptrdiff_t(y < h - 1 ? y + 1 : h - 1) * tp;
    const uint8_t* row = t + ptrdiff_t(y) * tp;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t left = row[x > 0 ? x - 1 : 0], right = row[x < w - 1 ? x + 1 : w - 1];
      // Half the sum of the vertical and horizontal central differences. With flat rows, a
      // vertical step of 130 gives 65 and counts as an edge, while 129 gives 64 and does not.
      const int32_t g = (absDiff(up[x], down[x]) + absDiff(left, right)) >> 1;
      ed[ptrdiff_t(y) * ep + x] = g > kEdgeGradient ? 255 : 0;
    }
  }
  mskDilate(ed, ep, w, h, kEdgeGrow);
  // The mean is taken on a copy, so that p2 keeps its own values away from the edges.
  CvxMemCpy(work, p2, size_t(int64_t(w) * h));
  fltBoxMeanU8(mem, work, w, h, w, 1, FLT_BOX_MEAN_TWICE);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (ed[ptrdiff_t(y) * ep + x] != 0) p2[ptrdiff_t(y) * w + x] = work[ptrdiff_t(y) * w + x];
    }
  }
  imgDestroy(&edges, mem);
  imgMemRelease(mem, work);
}

}  // namespace

int32_t gstBrightSpotMask(CvxMemHandle mem, HdrEngine* e) {
  const PlanarImage* dark = e->thumbnails[e->darkIndex];
  const int32_t w = dark->width, h = dark->height, p = dark->pitch[0];
  uint8_t* m = imgMemAllocZeroed<uint8_t>(mem, int64_t(h) * p);
  if (m == nullptr) return HDR_ERR_NOMEM;
  // Handed to the engine before the later steps that can fail, so an error return leaves the mask
  // there. It has the pitch of the darkest thumbnail, not its width, and readers must index it
  // that way.
  e->brightSpotMask = m;
  e->brightSpotCount = 0;
  // A thumbnail of 32 pixels or less in either direction has no pixel inside the margin; the mask
  // stays empty and that is a success.
  if (h <= 2 * kSpotMargin || w <= 2 * kSpotMargin) return HDR_OK;
  for (int32_t y = kSpotMargin; y <= h - 1 - kSpotMargin; ++y) {
    const uint8_t* dt = dark->plane[0] + ptrdiff_t(y) * p;
    uint8_t* row = m + ptrdiff_t(y) * p;
    for (int32_t x = kSpotMargin; x <= w - 1 - kSpotMargin; ++x)
      row[x] = dt[x] > kSpotLevel ? 255 : 0;
  }
  uint8_t* k = imgMemAllocArray<uint8_t>(mem, int64_t(w) * h);
  Labeler lab{};
  if (k == nullptr || gstLabelerCreate(mem, &lab, w, h, w) != HDR_OK) {
    imgMemRelease(mem, k);
    return HDR_ERR_NOMEM;
  }
  // Only this copy is closed, so fragments lying close together are labelled and measured as one
  // component, while m keeps the original pixels.
  gstMaskCopy(GstMask{k, w}, GstMask{m, p}, w, h);
  gstMaskClose(GstMask{k, w}, w, h, kSpotClose, kSpotClose);
  const int32_t count = gstLabel8(mem, &lab, k);
  // A negative count skips the loop below, but the releases and the final mask steps still run
  // before the error is returned.
  int32_t rc = count < 0 ? HDR_ERR_NOMEM : HDR_OK;
  for (int32_t c = 0; c < count; ++c) {
    const BlobRecord& b = lab.records[c];
    if (b.area > kSpotMaxArea) {
      // The component comes from the closed copy of pitch w, but passing p makes the offsets fit
      // m. Components of 100 pixels or fewer are neither counted nor cleared here.
      gstForComponent(lab, c, p, [&](ptrdiff_t i) { m[i] = 0; });
    } else if (b.area >= kSpotMinArea) {
      ++e->brightSpotCount;
    }
  }
  mskLabelerDestroy(mem, &lab);
  imgMemRelease(mem, k);
  // The opening has to come before the growth, or the small specks it removes would be widened by
  // 16 as well.
  gstMaskOpen(GstMask{m, p}, w, h, kSpotOpen);
  mskDilate(m, p, w, h, kSpotGrow);
  return rc;
}

// The larger axis decides: residuals (0.75, -2) give 2 * 32 = 64, and anything from 4 pixels up
// gives 128.
int32_t gstPointRadius(float rx, float ry) {
  const double a = cappedResidual(rx), b = cappedResidual(ry);
  return imgTruncToRange(kRadiusPerPixel * (a > b ? a : b), 0, 128);
}

int32_t gstMotionFlag(const uint8_t* tight, int32_t w, int32_t h) {
  const int64_t pixels = int64_t(w) * h;
  int64_t moving = 0;
  // Pixels outside the valid rectangle are still zero here, so they count in the total but not as
  // moving. At 320 x 240 the limit is 76800 / 100 = 768, so 769 pixels are needed; below 100
  // pixels the limit is 0 and one pixel is enough.
  for (int64_t i = 0; i < pixels; ++i) moving += tight[i] >= kMotionDiff ? 1 : 0;
  return moving > pixels / kMotionPercent ? 1 : 0;
}

namespace {

// In place and in raster order over [x0, x1) x [y0, y1): m is the rounded
// mean of the four neighbours in `from`, and both planes are raised to it.
void raiseWindow(uint8_t* tight, uint8_t* from, int32_t w, int32_t x0, int32_t x1, int32_t y0,
                 int32_t y1) {
  // The neighbours are read without a bounds check, so callers must keep the window at least one
  // pixel inside the plane. Because f is updated as the scan goes, a raised pixel feeds the next
  // one and high values spread to the right and downwards.
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* f = from + ptrdiff_t(y) * w;
    uint8_t* t = tight + ptrdiff_t(y) * w;
    for (int32_t x = x0; x < x1; ++x) {
      // With 200 to the left and above and 0 elsewhere, m is 402 >> 2 = 100. Four times 255 still
      // gives 255, so the byte stores cannot overflow.
      const int32_t m = (f[x - 1] + f[x + 1] + f[x - w] + f[x + w] + 2) >> 2;
      if (t[x] < m) t[x] = uint8_t(m);
      if (f[x] < m) f[x] = uint8_t(m);
    }
  }
}

// Raises the differences around reference points whose registration left a
// large residual. Returns movers, the points of the darkest frame that moved.
int32_t stampPoints(const HdrEngine* e, uint8_t* const* P, int32_t w, int32_t h) {
  int32_t n = e->refPointCount;
  if (n > HDR_POINT_CAPACITY) n = HDR_POINT_CAPACITY;
  const int32_t ref = e->refIndex, dark = e->darkIndex, bright = e->brightIndex;
  // Without points or one of these arrays nothing is raised, and the caller sees the same 0 as
  // when no point moved.
  if (n < 1 || e->pointsX[ref] == nullptr || e->pointsY[ref] == nullptr ||
      e->pointsX[dark] == nullptr || e->pointsY[dark] == nullptr ||
      e->pointFlags[dark] == nullptr || e->pointsX[bright] == nullptr ||
      e->pointsY[bright] == nullptr || e->pointFlags[bright] == nullptr) {
    return 0;
  }
  // For the darkest and brightest frame these arrays are read as residuals; only the reference's
  // arrays are read as positions.
  const float* dx = e->pointsX[dark];
  const float* dy = e->pointsY[dark];
  const int32_t* df = e->pointFlags[dark];
  const float* bx = e->pointsX[bright];
  const float* by = e->pointsY[bright];
  const int32_t* bf = e->pointFlags[bright];
  int32_t movers = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (df[i] >= 1 && df[i] <= kMoverMaxFlag && residualAtLeast(dx[i], dy[i], kMoverResidual)) {
      ++movers;
    }
  }
  // One clear mover, at 1.5 pixels or more, is needed before the weaker points, from 0.5 pixels
  // and with flags up to 30, may raise anything.
  if (movers > 0) {
    for (int32_t i = 0; i < n; ++i) {
      if (df[i] < 1 || df[i] > kStampMaxFlag || !residualAtLeast(dx[i], dy[i], kStampResidual)) {
        continue;
      }
      const int32_t r = gstPointRadius(dx[i], dy[i]);
      const int32_t x = roundPosition(e->pointsX[ref][i]), y = roundPosition(e->pointsY[ref][i]);
      // The radius is 16 to 128 here, since the residual is at least 0.5. The bounds keep a
      // one-pixel frame free for raiseWindow; a point far off the plane gives a start at or past
      // the end, so its loops do nothing.
      raiseWindow(P[0], P[2], w, clampInt(x - r, 1, w), clampInt(x + r, 0, w - 1),
                  clampInt(y - r, 1, h), clampInt(y + r, 0, h - 1));
    }
  }
  const uint8_t* bt = e->thumbnails[bright]->plane[0];
  const int32_t btp = e->thumbnails[bright]->pitch[0];
  const uint8_t* spots = e->brightSpotMask;
  const int32_t spotsPitch = e->thumbnails[dark]->pitch[0];
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (bf[i] == 0 || !residualAtLeast(bx[i], by[i], kStampResidual)) continue;
    // Counted before the window tests, so a point whose window is rejected below still helps to
    // enable the spreading step.
    ++k;
    const int32_t x = roundPosition(e->pointsX[ref][i]), y = roundPosition(e->pointsY[ref][i]);
    // The window is half open: a point at 50 covers 46 to 53, 8 pixels. A point well outside the
    // plane clamps to an empty window and is skipped.
    const int32_t x0 = clampInt(x - kBrightWindow, 0, w), x1 = clampInt(x + kBrightWindow, 0, w);
    const int32_t y0 = clampInt(y - kBrightWindow, 0, h), y1 = clampInt(y + kBrightWindow, 0, h);
    if (x0 >= x1 || y0 >= y1) continue;
    bool clean = true;
    for (int32_t yy = y0; yy < y1 && clean; ++yy) {
      for (int32_t xx = x0; xx < x1; ++xx) {
        // A single nearly clipped or bright-spot pixel rejects the whole window.
        if (bt[ptrdiff_t(yy) * btp + xx] >= kBrightHot ||
            spots[ptrdiff_t(yy) * spotsPitch + xx] != 0) {
          clean = false;
          break;
        }
      }
    }
    if (!clean) continue;
    for (int32_t yy = y0; yy < y1; ++yy) {
      CvxMemSet(P[1] + ptrdiff_t(yy) * w + x0, 255, size_t(x1 - x0));
      CvxMemSet(P[3] + ptrdiff_t(yy) * w + x0, 255, size_t(x1 - x0));
    }
  }
  // At least two points must have passed the 0.5 limit. Points from 0.25 pixels then spread P[3],
  // including the 255 squares just stamped, so this pass must follow the stamping.
  if (k > 1) {
    for (int32_t i = 0; i < n; ++i) {
      if (bf[i] == 0 || !residualAtLeast(bx[i], by[i], kSpreadResidual)) continue;
      const int32_t x = roundPosition(e->pointsX[ref][i]), y = roundPosition(e->pointsY[ref][i]);
      raiseWindow(P[1], P[3], w, clampInt(x - kBrightSpread, 1, w),
                  clampInt(x + kBrightSpread, 0, w - 1), clampInt(y - kBrightSpread, 1, h),
                  clampInt(y + kBrightSpread, 0, h - 1));
    }
  }
  return movers;
}

// Steps up to the border extension; the smoothed images are gone afterwards.
int32_t differenceMaps(CvxMemHandle mem, HdrEngine* e, uint8_t* const* P, const ImgRect& rect,
                       int32_t* motionFlag) {
  const PlanarImage* refThumb = e->thumbnails[e->refIndex];
  const int32_t w = refThumb->width, h = refThumb->height;
  // The luma task reads both smoothed images through the engine, so they must exist before its
  // round. They are destroyed below on success and failure alike.
  int32_t rc = makeSmoothed(mem, e->thumbCopies[e->darkIndex], &e->ghostDarkSmooth);
  if (rc == HDR_OK) rc = makeSmoothed(mem, e->thumbCopies[e->brightIndex], &e->ghostBrightSmooth);
  if (rc == HDR_OK) rc = runDiffRound(gstLumaDiffTask, e, P, w, h, rect);
  if (rc == HDR_OK) rc = runDiffRound(gstChromaDiffTask, e, P, w, h, rect);
  imgDestroy(&e->ghostDarkSmooth, mem);
  imgDestroy(&e->ghostBrightSmooth, mem);
  if (rc != HDR_OK) return rc;

  const int64_t pixels = int64_t(w) * h;
  *motionFlag = gstMotionFlag(P[0], w, h);
  const bool faces = e->faces != nullptr && e->faces->count > 0;
  // The motion flag is taken from P[0] first; the smoothing then changes only P[2].
  if (*motionFlag != 0 || faces) smoothEdges(mem, refThumb, P[2], w, h);

  // One block serves both maps and ghostBrightDiff points into its middle, so the memory must be
  // released through ghostDarkDiff alone. The copies include the edge smoothing but not the point
  // raising or border extension that follow.
  uint8_t* copies = imgMemAllocArray<uint8_t>(mem, 2 * pixels);
  if (copies == nullptr) return HDR_ERR_NOMEM;
  e->ghostDarkDiff = copies;
  e->ghostBrightDiff = copies + pixels;
  CvxMemCpy(e->ghostDarkDiff, P[2], size_t(pixels));
  CvxMemCpy(e->ghostBrightDiff, P[3], size_t(pixels));

  // Has to run before stampPoints, which reads the mask to reject windows.
  rc = gstBrightSpotMask(mem, e);
  if (rc != HDR_OK) return rc;
  const int32_t movers = stampPoints(e, P, w, h);
  // Plane 4 is left out, so chroma changes are not carried into the border.
  for (int32_t k = 0; k < 4; ++k) {
    imgExtendRectBorderU8(P[k], w, h, w, rect.left, rect.right, rect.top, rect.bottom);
  }
  // Without movers the chroma mask loses its small specks; with movers it is used as it is.
  if (movers == 0) gstMaskOpen(GstMask{P[4], w}, w, h, 1);
  for (int64_t i = 0; i < pixels; ++i) {
    // Plane 4 holds 0 or 255, so a chroma change sets the tight bright difference to its maximum;
    // P[3] is not touched.
    if (P[4][i] > P[1][i]) P[1][i] = P[4][i];
  }
  return HDR_OK;
}

}  // namespace

ImgRect gstCommonRect(const HdrEngine* e, int32_t w, int32_t h) {
  const ImgRect& d = e->validRects[e->darkIndex];
  const ImgRect& b = e->validRects[e->brightIndex];
  ImgRect r{d.left > b.left ? d.left : b.left, d.top > b.top ? d.top : b.top,
            d.right < b.right ? d.right : b.right, d.bottom < b.bottom ? d.bottom : b.bottom};
  // The left and top edges are fixed first and then serve as lower limits for the right and
  // bottom. Spans 0 to 40 and 60 to 100 give left 60 and right 40, which becomes 60: empty, never
  // negative.
  r.left = clampInt(r.left, 0, w);
  r.right = clampInt(r.right, r.left, w);
  r.top = clampInt(r.top, 0, h);
  r.bottom = clampInt(r.bottom, r.top, h);
  return r;
}

int32_t gstDetectMotion(CvxMemHandle mem, HdrEngine* engine, const uint16_t* darkMap,
                        const uint16_t* refMap, const uint16_t* brightMap, int32_t cp, int32_t rp,
                        GstPlanes* planes) {
  const PlanarImage* refThumb = engine->thumbnails[engine->refIndex];
  const int32_t w = refThumb->width, h = refThumb->height;
  const int64_t pixels = int64_t(w) * h, cells = int64_t(cp) * rp;
  // The zeroing matters: the band tasks write only pixels inside the common rectangle that have
  // four neighbours, and the motion count reads the whole plane.
  uint8_t* diff = imgMemAllocZeroed<uint8_t>(mem, kDiffPlanes * pixels);
  uint8_t* work7 = imgMemAllocZeroed<uint8_t>(mem, kGstCellWork7 * cells);
  uint8_t* work3 = imgMemAllocZeroed<uint8_t>(mem, kGstCellWork3 * cells);
  int32_t rc = diff != nullptr && work7 != nullptr && work3 != nullptr ? HDR_OK : HDR_ERR_NOMEM;
  uint8_t* P[kDiffPlanes];
  // The offsets are formed only when the block exists; otherwise the error code already set keeps
  // the steps below from using P.
  for (int32_t k = 0; k < kDiffPlanes; ++k) P[k] = diff != nullptr ? diff + k * pixels : nullptr;
  const ImgRect rect = gstCommonRect(engine, w, h);
  int32_t motionFlag = 0;
  if (rc == HDR_OK) rc = differenceMaps(mem, engine, P, rect, &motionFlag);
  if (rc == HDR_OK) {
    rc = gstCandidateCells(mem, engine, darkMap, refMap, brightMap, cp, rp, planes, P, rect,
                           motionFlag, work7, work3);
  }
  // Success and failure both end here, and only the work blocks are released; the bright-spot mask
  // and the two difference copies stay with the engine.
  imgMemRelease(mem, work3);
  imgMemRelease(mem, work7);
  imgMemRelease(mem, diff);
  return rc;
}
