// ghost_candidates.cc: difference maps, point windows, thresholds and the
// growth of ghost candidates on the block grid.
#include "altengine/ghost_candidates.h"

#include <math.h>

#include "altengine/ghost_masks.h"
#include "altengine/mask_view.h"
#include "altengine/plane_view.h"
#include "image/alloc.h"
#include "image/border.h"
#include "image/filter_box.h"
#include "image/morphology.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxI(int32_t a, int32_t b) { return a > b ? a : b; }

// Radius of the box mean of the matched luma.
constexpr int32_t kMatchedMeanRadius = 8;
// Half side of a moved point's window.
constexpr int32_t kPointWindow = 4;
// A window with a frame sample above this is left alone.
constexpr int32_t kPointSaturated = 240;

// Labels the 255 cells with 8-connectivity; 0, or 4 when memory runs out.
inline int32_t labelCells(CvxMemHandle mem, Labeler* lab, const uint8_t* cells) {
  return gstLabel8(mem, lab, cells) < 0 ? HDR_ERR_NOMEM : HDR_OK;
}

// A point's reference coordinate rounded half away from zero, held to
// lo .. hi (NaN gives 0 before the limit).
inline int32_t roundPoint(float v, int32_t lo, int32_t hi) {
  return imgTruncToRange(round(double(v)), lo, hi);
}

// True when the window holds a sample above 240 of img or a set pixel of
// mask (either may be null).
bool windowBlocked(const PlanarImage* img, const PlanarImage* mask, int32_t x0, int32_t x1,
                   int32_t y0, int32_t y1) {
  // The window is half open, and the caller has already clipped it to the size of d1, so both test
  // images need at least that size. One hit blocks the whole window; a sample of exactly 240 still
  // passes.
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* t = img != nullptr ? img->plane[0] + int64_t(y) * img->pitch[0] : nullptr;
    const uint8_t* m = mask != nullptr ? mask->plane[0] + int64_t(y) * mask->pitch[0] : nullptr;
    for (int32_t x = x0; x < x1; ++x) {
      if ((t != nullptr && t[x] > kPointSaturated) || (m != nullptr && m[x] != 0)) return true;
    }
  }
  return false;
}

// The residual and flag come from the frame's own row of the tables, while the window position
// later comes from refIndex. A NaN residual compares false here, so such a point does not count as
// moved.
inline bool pointMoved(const AltMovedPoints& p, int32_t k) {
  return p.flags[p.frameIndex][k] == 1 && fabsf(p.ys[p.frameIndex][k]) >= p.minResidual;
}

}  // namespace

int32_t altDampDiff(int32_t d, int32_t R, int32_t T, int32_t C, int32_t Cb,
                    const AltDiffRules& rules) {
  // Scales d by R / 64, so a difference of 40 at R = 48 becomes 30. Below R = 32 this result is
  // replaced further down, so the scaling matters for R from 32 to 63.
  if (R < 64 && T < 16) d = (d * R) >> 6;
  // A zero set here survives the remaining rules, since for R above 240 they can only scale d.
  if (R > 240 && T > rules.saturatedLevel) d = 0;
  if (R > 160) {
    // The factor is 1 at R = 160, so damping sets in without a jump, and it falls to 97 / 192 at R
    // = 255. When both tests hold it applies twice, truncating each time: d = 100 at R = 208 gives
    // 75, then 56.
    if (rules.testMatched != 0 && C > 128) d = d * (352 - R) / 192;
    if (Cb > 128) d = d * (352 - R) / 192;
  }
  // This replaces d instead of scaling it, so it has to follow the scaling rules. The 128 also
  // passes the next rule unchanged, because that one needs T < R.
  if (R < 32) d = T > R ? 128 : 0;
  // T is a sample of at least 0, so T < R means R is at least 1 and the division never meets zero.
  // With d = 60, R = 100, T = 50 and C = 120 the result is 30.
  if (T < R && R < C) d = d * T / R;
  return d;
}

void altDarkDiffPixel(int32_t R, int32_t T, const uint8_t c[5], const uint8_t cb[5],
                      const AltDiffRules& rules, int32_t* d1, int32_t* d2) {
  // 255 is the largest difference two 8-bit samples can have, so the first comparison always
  // replaces or equals it.
  int32_t m1 = 0, m2 = 255;
  for (int32_t n = 0; n < 5; ++n) {
    const int32_t m = minI(absI(R - c[n]), absI(R - cb[n]));
    // Index 0 is the pixel itself, so m1 ignores the neighbours while m2 keeps the best match of
    // all five. With R = 100, 130 at the pixel in both planes and 104 at one neighbour, m1 is 30
    // and m2 is 4. Both are then damped with the centre samples, so the second result never
    // exceeds the first.
    if (n == 0) m1 = m;
    m2 = minI(m2, m);
  }
  *d1 = altDampDiff(m1, R, T, c[0], cb[0], rules);
  *d2 = altDampDiff(m2, R, T, c[0], cb[0], rules);
}

void altMarkMovedPoints(const AltMovedPoints& p, PlanarImage* d1, PlanarImage* d2) {
  if (p.xs == nullptr || p.ys == nullptr || p.flags == nullptr || d1 == nullptr || d2 == nullptr) {
    return;
  }
  const int32_t w = d1->width, h = d1->height;
  // The tables hold 128 values per frame, so a larger count is cut and a negative one becomes 0.
  const int32_t count = minI(maxI(p.count, 0), 128);
  int32_t moved = 0;
  // Points are counted before any window test, so a point whose window is later blocked or falls
  // outside the image still helps to reach minPoints.
  for (int32_t k = 0; k < count; ++k) moved += pointMoved(p, k) ? 1 : 0;
  if (moved == 0 || moved < p.minPoints) return;
  for (int32_t k = 0; k < count; ++k) {
    if (!pointMoved(p, k)) continue;
    // The limits lie two half windows outside the image. A point far to the left is held at -8,
    // giving columns -12 to -5, which clip to an empty window and are skipped. Limiting to 0
    // instead would mark a false window at the edge. A point at -2.5 rounds to -3 and still marks
    // column 0.
    const int32_t x0 = roundPoint(p.xs[p.refIndex][k], -2 * kPointWindow, w + 2 * kPointWindow);
    const int32_t y0 = roundPoint(p.ys[p.refIndex][k], -2 * kPointWindow, h + 2 * kPointWindow);
    const int32_t wx0 = maxI(x0 - kPointWindow, 0), wx1 = minI(x0 + kPointWindow, w);
    const int32_t wy0 = maxI(y0 - kPointWindow, 0), wy1 = minI(y0 + kPointWindow, h);
    if (wx0 >= wx1 || wy0 >= wy1) continue;
    if (windowBlocked(p.saturation, p.highlight, wx0, wx1, wy0, wy1)) continue;
    for (int32_t y = wy0; y < wy1; ++y) {
      // The maximum overwrites whatever the damping left, including zeros, in both maps alike, so
      // that each threshold pass sees the moved point.
      CvxMemSet(d1->plane[0] + int64_t(y) * d1->pitch[0] + wx0, 255, size_t(wx1 - wx0));
      CvxMemSet(d2->plane[0] + int64_t(y) * d2->pitch[0] + wx0, 255, size_t(wx1 - wx0));
    }
  }
}

ImgRect altClampRect(const ImgRect* rect, int32_t w, int32_t h) {
  if (rect == nullptr) return ImgRect{0, 0, w, h};
  // Each edge is limited by itself and edges are not swapped. With w = 100, left 120 and right 150
  // both become 100, an empty rectangle that callers detect by left >= right.
  ImgRect r{minI(maxI(rect->left, 0), w), minI(maxI(rect->top, 0), h),
            minI(maxI(rect->right, 0), w), minI(maxI(rect->bottom, 0), h)};
  return r;
}

void altDiffImages(const PlanarImage* ref, const PlanarImage* other, const PlanarImage* matched,
                   const PlanarImage* cb, const ImgRect& rect, const AltDiffRules& rules,
                   PlanarImage* d1, PlanarImage* d2) {
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    const uint8_t* rr = ref->plane[0] + int64_t(y) * ref->pitch[0];
    const uint8_t* tr = other->plane[0] + int64_t(y) * other->pitch[0];
    uint8_t* o1 = d1->plane[0] + int64_t(y) * d1->pitch[0];
    uint8_t* o2 = d2->plane[0] + int64_t(y) * d2->pitch[0];
    for (int32_t x = rect.left; x < rect.right; ++x) {
      uint8_t c[5], b[5];
      // Neighbours are held to rect, so matched samples outside the valid area are not compared
      // directly. At an edge the pixel stands in for the missing neighbour. The box mean in cb was
      // taken over the full plane before this.
      altCrossSamples(matched, 0, x, y, rect, c);
      altCrossSamples(cb, 0, x, y, rect, b);
      int32_t v1, v2;
      altDarkDiffPixel(rr[x], tr[x], c, b, rules, &v1, &v2);
      // The narrowing loses nothing: the raw differences are at most 255, each damping factor is
      // at most 1, and the one replacement value is 128.
      o1[x] = uint8_t(v1);
      o2[x] = uint8_t(v2);
    }
  }
}

int32_t altGrowCandidates(CvxMemHandle mem, Labeler* a, Labeler* b, uint8_t* p0, uint8_t* p1,
                          const uint8_t* p2, uint8_t* scratch, int32_t bw, int32_t bh,
                          const uint8_t* excludeWeak, const uint8_t* excludeStrong) {
  // Labeller a keeps the components of p0 as they are now for both growth steps. It must not be
  // relabelled in between, or cells gained from p1 would count as overlap for p2.
  if (labelCells(mem, a, p0) != HDR_OK || labelCells(mem, b, p1) != HDR_OK) return HDR_ERR_NOMEM;
  altGrowBlobs(a, p0, bw, bh, b, scratch, excludeWeak, 1);
  // Labeller b is reused, so the growth by p1 has to be finished before p2 is labelled. If this
  // labelling fails, p0 has already grown by p1 and the caller must drop it.
  if (labelCells(mem, b, p2) != HDR_OK) return HDR_ERR_NOMEM;
  altGrowBlobs(a, p0, bw, bh, b, scratch, excludeStrong, 0);
  return HDR_OK;
}

int32_t altFinishCandidates(CvxMemHandle mem, Labeler* a, uint8_t* p0, uint8_t* scratch, int32_t bw,
                            int32_t bh, uint8_t* out) {
  // The growth changed p0 after a was last labelled, so the hole filling needs fresh labels.
  if (labelCells(mem, a, p0) != HDR_OK) return HDR_ERR_NOMEM;
  const int32_t rc = mskFillHoles(mem, a, p0, scratch, kAltBlockHoleArea);
  if (rc != HDR_OK) return rc;
  // Opening comes after the filling: a thin ring around a small hole would be erased if opened
  // first, but once filled it is solid enough to survive.
  gstMaskOpen(GstMask{p0, bw}, bw, bh, 1);
  CvxMemCpy(out, p0, size_t(int64_t(bw) * bh));
  return HDR_OK;
}

int32_t altCandidateWorkMake(CvxMemHandle mem, AltCandidateWork* work, int32_t w, int32_t h,
                             int32_t count, int32_t bw, int32_t bh, int32_t blocks) {
  *work = AltCandidateWork{};
  // One allocation holds all block planes back to back, so plane k starts at k * bw * bh. The
  // product is formed in 64 bits.
  work->planes = imgMemAllocArray<uint8_t>(mem, int64_t(blocks) * bw * bh);
  if (work->planes == nullptr) return HDR_ERR_NOMEM;
  // The bound of 5 is the size of the img array; a larger count is cut without an error. Image
  // pointers not reached stay null from the zeroing above.
  for (int32_t i = 0; i < count && i < 5; ++i) {
    if (imgCreate(&work->img[i], w, h, IMG_FMT_GRAY8, mem) != HDR_OK) return HDR_ERR_NOMEM;
  }
  if (gstLabelerCreate(mem, &work->a, bw, bh, bw) != HDR_OK ||
      gstLabelerCreate(mem, &work->b, bw, bh, bw) != HDR_OK) {
    return HDR_ERR_NOMEM;
  }
  return HDR_OK;
}

// Also runs after a failed make, which is why the make zeroes the whole structure before its first
// allocation.
void altCandidateWorkRelease(CvxMemHandle mem, AltCandidateWork* work) {
  mskLabelerDestroy(mem, &work->a);
  mskLabelerDestroy(mem, &work->b);
  for (PlanarImage*& img : work->img) imgDestroy(&img, mem);
  imgMemRelease(mem, work->planes);
}

void altSpreadDiffMaps(PlanarImage* d1, PlanarImage* d2, PlanarImage* diffMap,
                       const AltMovedPoints* points, const ImgRect& r) {
  const int32_t w = d1->width, h = d1->height;
  // The copy comes first so that diffMap keeps the plain damped difference, without point windows
  // or continued edges.
  altCopyPlane(d1->plane[0], d1->pitch[0], diffMap->plane[0], diffMap->pitch[0], w, h);
  // Marking precedes the border extension, so a window touching the rectangle's edge is continued
  // outwards with it.
  if (points != nullptr) altMarkMovedPoints(*points, d1, d2);
  // An empty rectangle has no edge values to continue; the maps then hold zeros apart from any
  // point windows.
  if (r.left >= r.right || r.top >= r.bottom) return;
  for (PlanarImage* d : {d2, d1}) {
    imgExtendRectBorderU8(d->plane[0], w, h, d->pitch[0], r.left, r.right, r.top, r.bottom);
  }
}

int32_t altDiffCandidates(CvxMemHandle mem, const AltDiffCandidates* args) {
  // clipBlocks, rect and points are not tested here because null is a valid choice for each.
  if (args == nullptr || args->hiBlocks == nullptr || args->ghostBlocks == nullptr ||
      args->bw < 3 || args->bh < 3 ||
      !altSameSize(args->ref, {args->other, args->matched, args->diffMap, args->diffPix})) {
    return HDR_ERR_PARAM;
  }
  const AltDiffCandidates& a = *args;
  const int32_t w = a.ref->width, h = a.ref->height;
  const int32_t bw = a.bw, bh = a.bh;
  const int64_t cells = int64_t(bw) * bh;
  AltCandidateWork work;
  int32_t rc = altCandidateWorkMake(mem, &work, w, h, 4, bw, bh, 4);
  // After a failed make these pointers may be null; the rc test ahead of each use keeps them from
  // being read.
  PlanarImage* cb = work.img[0];
  PlanarImage* d1 = work.img[1];
  PlanarImage* d2 = work.img[2];
  PlanarImage* thr = work.img[3];
  // The threshold writes the kept mask with its own image's pitch.
  if (rc == HDR_OK && a.diffPix->pitch[0] != thr->pitch[0]) rc = HDR_ERR_PARAM;
  if (rc == HDR_OK) {
    // The box mean works in place, so it runs on a copy; matched itself is still needed as C.
    altCopyPlane(a.matched->plane[0], a.matched->pitch[0], cb->plane[0], cb->pitch[0], w, h);
    rc = fltBoxMeanU8(mem, cb->plane[0], w, h, cb->pitch[0], kMatchedMeanRadius, FLT_BOX_MEAN);
  }
  if (rc == HDR_OK) {
    // altDiffImages writes nothing outside the rectangle and is skipped for an empty one, so
    // without this clearing diffMap and the thresholds would read undefined pixels.
    gstMaskFill(altMask(d1), w, h, 0);
    gstMaskFill(altMask(d2), w, h, 0);
    const ImgRect r = altClampRect(a.rect, w, h);
    if (r.left < r.right && r.top < r.bottom) {
      altDiffImages(a.ref, a.other, a.matched, cb, r, a.rules, d1, d2);
    }
    altSpreadDiffMaps(d1, d2, a.diffMap, a.points, r);
    uint8_t* p0 = work.planes;
    uint8_t* p1 = work.planes + cells;
    uint8_t* p2 = work.planes + 2 * cells;
    uint8_t* p3 = work.planes + 3 * cells;
    // A larger offset lowers the threshold. By the formula 16 - offset + R / 16, level 8 and R =
    // 160 give 24 here, 18 for P1, and 14 for P2 with a strongOffset of 4.
    altThresholdDiff(d2->plane[0], d2->pitch[0], thr, nullptr, a.ref, p0, bw, bh, kAltBlockFactor,
                     a.level - 6, 2, 1, 1);
    altThresholdDiff(d1->plane[0], d1->pitch[0], thr, nullptr, a.ref, p1, bw, bh, kAltBlockFactor,
                     a.level, 1, 1, 2);
    // The one call that keeps its pixel mask, which is why the pitch of diffPix was compared with
    // that of thr beforehand.
    altThresholdDiff(d1->plane[0], d1->pitch[0], thr, a.diffPix->plane[0], a.ref, p2, bw, bh,
                     kAltBlockFactor, a.level + a.rules.strongOffset, 1, 1, 3);
    const uint8_t* weakExclude = a.hiBlocks;
    // With clip cells the weak growth is barred from those alone, and hiBlocks no longer limits
    // it.
    if (a.clipBlocks != nullptr) {
      gstMaskClear(GstMask{p1, bw}, altCells(a.clipBlocks, bw), bw, bh);
      weakExclude = a.clipBlocks;
    }
    // The null lets the growth by P2 enter highlight and clip cells, which the weak growth may
    // not.
    rc = altGrowCandidates(mem, &work.a, &work.b, p0, p1, p2, p3, bw, bh, weakExclude, nullptr);
    if (rc == HDR_OK && a.clipBlocks != nullptr) {
      // Works on a copy because P0 must keep its clip cells for ghostBlocks, while hiBlocks may
      // lose only candidates outside them. It uses the grown mask before filling and opening, and
      // has to come before altFinishCandidates takes p3 as scratch.
      CvxMemCpy(p3, p0, size_t(cells));
      gstMaskClear(GstMask{p3, bw}, altCells(a.clipBlocks, bw), bw, bh);
      gstMaskClear(GstMask{a.hiBlocks, bw}, GstMask{p3, bw}, bw, bh);
    }
    if (rc == HDR_OK) rc = altFinishCandidates(mem, &work.a, p0, p3, bw, bh, a.ghostBlocks);
  }
  altCandidateWorkRelease(mem, &work);
  return rc;
}

void altRefExposureMasks(const PlanarImage* ref, PlanarImage* refHigh, PlanarImage* refPeak,
                         PlanarImage* refLow, int32_t low, PlanarImage* scratch) {
  const int32_t w = ref->width, h = ref->height;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* Y = ref->plane[0] + int64_t(y) * ref->pitch[0];
    // U and V are read at the luma coordinates, so the chroma planes must have the full size of
    // plane 0.
    const uint8_t* U = ref->plane[1] + int64_t(y) * ref->pitch[1];
    const uint8_t* V = ref->plane[2] + int64_t(y) * ref->pitch[2];
    uint8_t* hi = refHigh->plane[0] + int64_t(y) * refHigh->pitch[0];
    uint8_t* pk = refPeak->plane[0] + int64_t(y) * refPeak->pitch[0];
    uint8_t* lo = refLow != nullptr ? refLow->plane[0] + int64_t(y) * refLow->pitch[0] : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      // Strong colour raises the level: Y = 220, U = 140, V = 118 gives 220 + 11 = 231, a
      // highlight although the luma is below 224. The level can reach 383, so it stays in 32 bits.
      const int32_t s = altRefLevel(Y[x], U[x], V[x]);
      hi[x] = s > 224 ? 255 : 0;
      pk[x] = s > 248 ? 255 : 0;
      // The test against 224 keeps refLow and refHigh apart even when low is larger than 224.
      if (lo != nullptr) lo[x] = s <= 224 && s < low ? 255 : 0;
    }
  }
  const GstMask high = altMask(refHigh);
  const GstMask peak = altMask(refPeak);
  const GstMask tmp = altMask(scratch);
  // The copy is taken before refHigh is opened. Every peak pixel is also a high pixel, so the AND
  // below keeps all original peaks and just limits their dilation to one pixel around the
  // highlights. Opening first would drop peaks inside small or thin highlights.
  gstMaskCopy(tmp, high, w, h);
  mskDilate(tmp.data, tmp.pitch, w, h, 1);
  mskDilate(peak.data, peak.pitch, w, h, 4);
  altMaskAnd(peak.data, w, h, peak.pitch, tmp.data, tmp.pitch);
  gstMaskOpen(high, w, h, 1);
}
