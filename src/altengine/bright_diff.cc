// bright_diff.cc: difference maps, chroma mask, thresholds and candidate
// growth of the brightest frame.
#include "altengine/bright_diff.h"

#include "altengine/ghost_candidates.h"
#include "altengine/ghost_masks.h"
#include "altengine/mask_view.h"
#include "altengine/plane_view.h"
#include "image/morphology.h"
#include "vantrel_hdr.h"

namespace {

inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }

// Points whose vertical residual reaches this count as moved.
constexpr float kMovedResidual = 0.5f;

// Coordinates are not checked; brightMaps passes only positions inside the clamped rectangle.
inline uint8_t sampleAt(const PlanarImage* img, int32_t p, int32_t x, int32_t y) {
  return img->plane[p][int64_t(y) * img->pitch[p] + x];
}

// d1, d2 and the chroma mask over the rectangle r (not empty; all three
// cleared before), neighbours held to r.
void brightMaps(const AltBrightDiff& a, const ImgRect& r, PlanarImage* d1, PlanarImage* d2,
                PlanarImage* chroma) {
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* o1 = d1->plane[0] + int64_t(y) * d1->pitch[0];
    uint8_t* o2 = d2->plane[0] + int64_t(y) * d2->pitch[0];
    uint8_t* oc = chroma->plane[0] + int64_t(y) * chroma->pitch[0];
    for (int32_t x = r.left; x < r.right; ++x) {
      // Entry 0 is the centre pixel and 1 to 4 are its neighbours, the order altBrightDiffPixel
      // relies on.
      uint8_t rv[5], tv[5], cv[5];
      altCrossSamples(a.ref, 0, x, y, r, rv);
      altCrossSamples(a.other, 0, x, y, r, tv);
      altCrossSamples(a.matched, 0, x, y, r, cv);
      int32_t v1, v2;
      altBrightDiffPixel(rv, tv, cv, &v1, &v2);
      // The cast loses nothing: both values are absolute differences of bytes, possibly reduced,
      // or the constant 128.
      o1[x] = uint8_t(v1);
      o2[x] = uint8_t(v2);
      oc[x] = altBrightChromaMask(rv[0], sampleAt(a.ref, 1, x, y), sampleAt(a.ref, 2, x, y),
                                  sampleAt(a.matched, 1, x, y), sampleAt(a.matched, 2, x, y));
    }
  }
}

}  // namespace

// Worked example: R = 200, T = 210 and all C = 150 give a = b = 50; |R - T| limits both to 10, and
// the highlight scaling leaves 10 * 152 / 192 = 7. R = 64 enters neither branch and keeps the
// plain differences.
void altBrightDiffPixel(const uint8_t r[5], const uint8_t t[5], const uint8_t c[5], int32_t* d1,
                        int32_t* d2) {
  const int32_t R = r[0], T = t[0];
  int32_t a = absI(R - c[0]);
  // Starting from a and then applying the same limits to both keeps d2 from ever exceeding d1.
  int32_t b = a;
  for (int32_t n = 1; n < 5; ++n) b = minI(b, absI(R - c[n]));
  if (R > 64) {
    if (T > 224) {
      a = b = 0;
    } else {
      const int32_t dt = absI(R - T);
      a = minI(a, dt);
      b = minI(b, dt);
      if (R > 160 && T > 192) {
        // The factor falls from 191/192 at R = 161 to 97/192 at R = 255, so differences count
        // about half in the brightest areas. Multiplying first keeps the fraction until the final
        // truncation.
        a = a * (352 - R) / 192;
        b = b * (352 - R) / 192;
      }
    }
  }
  if (R < 64) {
    // The comparison is strict: one equal or brighter sample among the five keeps the computed
    // differences.
    bool darker = true;
    for (int32_t n = 0; n < 5; ++n) darker = darker && t[n] < r[n];
    if (darker) a = b = 128;
  }
  *d1 = a;
  *d2 = b;
}

int32_t altBrightDiffMasks(CvxMemHandle mem, const AltBrightDiff* args) {
  if (args == nullptr || args->hiBlocks == nullptr || args->brightSatBlocks == nullptr ||
      args->ghostBlocks == nullptr || args->bw < 3 || args->bh < 3 ||
      !altSameSize(args->ref, {args->other, args->matched, args->highlightMask, args->diffMap,
                               args->diffPix}) ||
      !altAllYuv444({args->ref, args->matched})) {
    return HDR_ERR_PARAM;
  }
  const AltBrightDiff& a = *args;
  const int32_t w = a.ref->width, h = a.ref->height;
  const int32_t bw = a.bw, bh = a.bh;
  const int64_t cells = int64_t(bw) * bh;
  AltCandidateWork work;
  // Five full-size images and five cell planes serve all the steps below; several are reused, so
  // the order of the steps matters.
  int32_t rc = altCandidateWorkMake(mem, &work, w, h, 5, bw, bh, 5);
  PlanarImage* d1 = work.img[0];
  PlanarImage* d2 = work.img[1];
  PlanarImage* thr = work.img[2];
  PlanarImage* spare = work.img[3];
  PlanarImage* chroma = work.img[4];
  // The threshold writes the kept masks with its own image's pitch.
  if (rc == HDR_OK && a.diffPix->pitch[0] != thr->pitch[0]) rc = HDR_ERR_PARAM;
  if (rc == HDR_OK) {
    // brightMaps writes only inside the rectangle, so everything outside it, or the whole map when
    // the rectangle is empty, depends on this clearing.
    for (PlanarImage* img : {d1, d2, chroma}) gstMaskFill(altMask(img), w, h, 0);
    const ImgRect r = altClampRect(a.rect, w, h);
    if (r.left < r.right && r.top < r.bottom) brightMaps(a, r, d1, d2, chroma);
    const AltMovedPoints points{a.xs,       a.ys,           a.flags, a.pointCount, a.frameIndex,
                                a.refIndex, kMovedResidual, 1,       a.other,      a.highlightMask};
    // This runs before the chroma mask is merged, so diffMap carries luma differences and point
    // windows but no chroma.
    altSpreadDiffMaps(d1, d2, a.diffMap, &points, r);
    gstMaskOpen(altMask(chroma), w, h, 1);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* o = d2->plane[0] + int64_t(y) * d2->pitch[0];
      const uint8_t* c = chroma->plane[0] + int64_t(y) * chroma->pitch[0];
      // The larger value wins, so a set chroma pixel raises d2 to 255; d1 stays free of chroma.
      for (int32_t x = 0; x < w; ++x) o[x] = o[x] > c[x] ? o[x] : c[x];
    }
    uint8_t* q[5];
    for (int32_t i = 0; i < 5; ++i) q[i] = work.planes + i * cells;
    // This pass reads d2 and keeps no pixel mask; it yields only the cells of q[0]. thr is
    // overwritten by each of the three passes.
    altThresholdDiff(d2->plane[0], d2->pitch[0], thr, nullptr, a.ref, q[0], bw, bh, a.f,
                     a.level - 6, 1, 0, 1);
    // The pixel mask goes to spare because diffPix is filled by the next pass and joined with it
    // afterwards.
    altThresholdDiff(d1->plane[0], d1->pitch[0], thr, spare->plane[0], a.ref, q[1], bw, bh, a.f,
                     a.level, 1, 0, 2);
    altThresholdDiff(d1->plane[0], d1->pitch[0], thr, a.diffPix->plane[0], a.ref, q[2], bw, bh, a.f,
                     a.level + 6, 1, 0, 3);
    gstMaskOr(altMask(a.diffPix), altMask(spare), w, h);
    altMaskToBlocks(chroma, q[3], bw, bh, a.f);
    // Block masks: the chroma cells join the strong plane; the middle plane
    // keeps its closed cells within its wider closing, and its core.
    gstMaskOr(GstMask{q[2], bw}, GstMask{q[3], bw}, bw, bh);
    // q[3] can be reused here because its chroma cells are already merged into q[2].
    CvxMemCpy(q[3], q[1], size_t(cells));
    gstMaskClose(GstMask{q[3], bw}, bw, bh, 2, 2);
    gstMaskClose(GstMask{q[1], bw}, bw, bh, 4, 2);
    // The wider closing is saved before the AND below narrows q[1]; its eroded copy then restores
    // the core.
    CvxMemCpy(q[4], q[1], size_t(cells));
    mskErode(q[4], bw, bw, bh, 2);
    altMaskAnd(q[1], bw, bh, bw, q[3], bw);
    gstMaskOr(GstMask{q[1], bw}, GstMask{q[4], bw}, bw, bh);
    // The core is already merged into q[1], so q[4] is free to hold the union of both exclusion
    // planes, leaving the caller's planes unmodified.
    CvxMemCpy(q[4], a.hiBlocks, size_t(cells));
    gstMaskOr(GstMask{q[4], bw}, altCells(a.brightSatBlocks, bw), bw, bh);
    rc = altGrowCandidates(mem, &work.a, &work.b, q[0], q[1], q[2], q[3], bw, bh, q[4], a.hiBlocks);
    // ghostBlocks is passed only to this last step, which is skipped when growing fails.
    if (rc == HDR_OK) rc = altFinishCandidates(mem, &work.a, q[0], q[3], bw, bh, a.ghostBlocks);
  }
  // Reached on failure as well as success, including when the work buffers could not all be made.
  altCandidateWorkRelease(mem, &work);
  return rc;
}
