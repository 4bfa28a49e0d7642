// pair_diff_masks.cc: difference images, moved points, thresholds and block
// growth of the two-frame ghost candidates.
#include "altengine/pair_diff_masks.h"

#include <initializer_list>

#include "align/ghost_planes.h"
#include "altengine/ghost_masks.h"
#include "altengine/plane_view.h"
#include "image/alloc.h"
#include "image/border.h"
#include "image/filter_box.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxI(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }

// Side of a block in work pixels at both work scales.
constexpr int32_t kBlockFactor = 4;
// Records of every block labelling, and the largest hole filled.
constexpr int32_t kBlockLabels = 256;
constexpr int32_t kHoleArea = 128;
// Box mean of the matched luma.
constexpr int32_t kMatchedBoxRadius = 8;
// Half side of the window around a moved point.
constexpr int32_t kPointWindow = 4;

// Rounded half away from zero, limited far inside the i32 range (NaN: 0).
inline int32_t roundAway(float v) {
  const double d = v;
  return imgTruncToRange(d < 0 ? d - 0.5 : d + 0.5, -(1 << 30), 1 << 30);
}

// rect held to the w x h image; null is the whole image.
ImgRect clampRect(const ImgRect* rect, int32_t w, int32_t h) {
  if (rect == nullptr) return ImgRect{0, 0, w, h};
  return ImgRect{imgClampI32(rect->left, 0, w), imgClampI32(rect->top, 0, h),
                 imgClampI32(rect->right, 0, w), imgClampI32(rect->bottom, 0, h)};
}

// cells cleared wherever mask is set (n cells).
inline void clearWhere(uint8_t* cells, const uint8_t* mask, int64_t n) {
  for (int64_t i = 0; i < n; ++i) cells[i] = mask[i] != 0 ? 0 : cells[i];
}

}  // namespace

int32_t altPairDampDiff(int32_t d, int32_t R, int32_t T, int32_t C, int32_t Cb,
                        int32_t darkMatch240) {
  if (R < 64 && T < 16) d = (d * R) >> 6;
  if (R > 240 && T > darkMatch240) d = 0;
  if (R > 160 && Cb > 128) d = (352 - R) * d / 192;
  if (R < 32) d = T > R ? 128 : 0;
  if (T < R && R < C) d = d * T / R;
  return d;
}

void altPairDiffImages(const PlanarImage* ref, const PlanarImage* other, const PlanarImage* matched,
                       const PlanarImage* cb, const ImgRect& rect, int32_t darkMatch240,
                       PlanarImage* d1, PlanarImage* d2) {
  const int32_t pc = matched->pitch[0], pb = cb->pitch[0];
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    const uint8_t* r = ref->plane[0] + int64_t(y) * ref->pitch[0];
    const uint8_t* t = other->plane[0] + int64_t(y) * other->pitch[0];
    const uint8_t* c = matched->plane[0] + int64_t(y) * pc;
    const uint8_t* b = cb->plane[0] + int64_t(y) * pb;
    // Rows above and below, held to the rectangle.
    const int32_t up = y > rect.top ? -1 : 0, down = y + 1 < rect.bottom ? 1 : 0;
    uint8_t* o1 = d1->plane[0] + int64_t(y) * d1->pitch[0];
    uint8_t* o2 = d2->plane[0] + int64_t(y) * d2->pitch[0];
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const int32_t R = r[x];
      const int32_t xl = x > rect.left ? x - 1 : x, xr = x + 1 < rect.right ? x + 1 : x;
      const int32_t dc = absI(R - c[x]), db = absI(R - b[x]);
      int32_t v1 = minI(dc, db);
      int32_t v2 = v1;
      for (int32_t n : {xl, xr}) v2 = minI(v2, minI(absI(R - c[n]), absI(R - b[n])));
      for (int32_t dy : {up, down}) {
        v2 = minI(v2, minI(absI(R - c[int64_t(dy) * pc + x]), absI(R - b[int64_t(dy) * pb + x])));
      }
      o1[x] = uint8_t(altPairDampDiff(v1, R, t[x], c[x], b[x], darkMatch240));
      o2[x] = uint8_t(altPairDampDiff(v2, R, t[x], c[x], b[x], darkMatch240));
    }
  }
}

void altPairMarkMovedPoints(float* const pointsX[3], float* const pointsY[3],
                            int32_t* const pointFlags[3], int32_t pointCount, int32_t otherIndex,
                            int32_t refIndex, PlanarImage* d1, PlanarImage* d2) {
  const float* residual = pointsY[otherIndex];
  const int32_t* flags = pointFlags[otherIndex];
  auto moved = [&](int32_t k) {
    return flags[k] == 1 && (residual[k] >= kAltPairMovedResidual ||
                             residual[k] <= -kAltPairMovedResidual);
  };
  int32_t count = 0;
  for (int32_t k = 0; k < pointCount; ++k) count += moved(k) ? 1 : 0;
  if (count < kAltPairMovedPoints) return;
  const int32_t w = d1->width, h = d1->height;
  for (int32_t k = 0; k < pointCount; ++k) {
    if (!moved(k)) continue;
    const int32_t x = roundAway(pointsX[refIndex][k]), y = roundAway(pointsY[refIndex][k]);
    const int32_t x0 = maxI(x - kPointWindow, 0), x1 = minI(x + kPointWindow, w);
    const int32_t y0 = maxI(y - kPointWindow, 0), y1 = minI(y + kPointWindow, h);
    for (int32_t yy = y0; yy < y1; ++yy) {
      for (PlanarImage* d : {d1, d2}) {
        uint8_t* row = d->plane[0] + int64_t(yy) * d->pitch[0];
        for (int32_t xx = x0; xx < x1; ++xx) row[xx] = 255;
      }
    }
  }
}

int32_t altPairGrowCandidates(CvxMemHandle mem, Labeler* a, Labeler* b, uint8_t* p0, uint8_t* p1,
                              const uint8_t* p2, uint8_t* p3, uint8_t* hiBlocks,
                              const uint8_t* clipBlocks, uint8_t* ghostBlocks, int32_t bw,
                              int32_t bh) {
  const int64_t n = int64_t(bw) * bh;
  // Both growths judge overlaps on P0 as it is labelled here.
  if (gstLabel8(mem, a, p0) < 0) return HDR_ERR_NOMEM;
  clearWhere(p1, clipBlocks, n);
  if (gstLabel8(mem, b, p1) < 0) return HDR_ERR_NOMEM;
  altGrowBlobs(a, p0, bw, bh, b, p3, clipBlocks, 1);
  if (gstLabel8(mem, b, p2) < 0) return HDR_ERR_NOMEM;
  altGrowBlobs(a, p0, bw, bh, b, p3, nullptr, 0);
  // Candidate cells leave the highlight plane unless the reference is
  // clipped there.
  for (int64_t i = 0; i < n; ++i) {
    p3[i] = clipBlocks[i] != 0 ? 0 : p0[i];
    if (p3[i] != 0) hiBlocks[i] = 0;
  }
  if (gstLabel8(mem, a, p0) < 0) return HDR_ERR_NOMEM;
  const int32_t rc = mskFillHoles(mem, a, p0, p3, kHoleArea);
  if (rc != HDR_OK) return rc;
  gstMaskOpen(GstMask{p0, bw}, bw, bh, 1);
  CvxMemCpy(ghostBlocks, p0, size_t(n));
  return HDR_OK;
}

int32_t altPairDiffMasks(CvxMemHandle mem, const PlanarImage* ref, const PlanarImage* other,
                         const PlanarImage* otherMatched, uint8_t* const* diffMapPlane,
                         PlanarImage* diffPix, const ImgRect* rect, float* const pointsX[3],
                         float* const pointsY[3], int32_t* const pointFlags[3],
                         int32_t pointCount, int32_t otherIndex, int32_t refIndex,
                         uint8_t* hiBlocks, const uint8_t* clipBlocks, uint8_t* ghostBlocks,
                         int32_t bw, int32_t bh, int32_t level, int32_t darkMatch240) {
  const int32_t w = ref->width, h = ref->height;
  const int64_t n = int64_t(bw) * bh;
  enum { kCb, kD1, kD2, kT0, kT1, kT2, kImages };
  PlanarImage* img[kImages] = {};
  Labeler a{}, b{};
  // P0 to P2 and the scratch plane P3; every plane is written before it is read.
  uint8_t* planes = imgMemAllocArray<uint8_t>(mem, 4 * n);
  int32_t rc = planes != nullptr ? HDR_OK : HDR_ERR_NOMEM;
  for (int32_t i = 0; i < kImages && rc == HDR_OK; ++i) {
    if (imgCreate(&img[i], w, h, IMG_FMT_GRAY8, mem) != HDR_OK) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    PlanarImage* d1 = img[kD1];
    PlanarImage* d2 = img[kD2];
    PlanarImage* cb = img[kCb];
    for (PlanarImage* d : {d1, d2}) CvxMemSet(d->plane[0], 0, size_t(d->pitch[0]) * size_t(h));
    altCopyPlane(otherMatched->plane[0], otherMatched->pitch[0], cb->plane[0], cb->pitch[0], w, h);
    rc = fltBoxMeanU8(mem, cb->plane[0], w, h, cb->pitch[0], kMatchedBoxRadius, FLT_BOX_MEAN);
    const ImgRect r = clampRect(rect, w, h);
    if (rc == HDR_OK) {
      altPairDiffImages(ref, other, otherMatched, cb, r, darkMatch240, d1, d2);
      altCopyPlane(d1->plane[0], d1->pitch[0], *diffMapPlane, d1->pitch[0], w, h);
      altPairMarkMovedPoints(pointsX, pointsY, pointFlags, pointCount, otherIndex, refIndex, d1,
                             d2);
      for (PlanarImage* d : {d2, d1}) {
        imgExtendRectBorderU8(d->plane[0], w, h, d->pitch[0], r.left, r.right, r.top, r.bottom);
      }
      uint8_t* p0 = planes;
      uint8_t* p1 = planes + n;
      uint8_t* p2 = planes + 2 * n;
      uint8_t* p3 = planes + 3 * n;
      altThresholdDiff(d2->plane[0], d2->pitch[0], img[kT0], nullptr, ref, p0, bw, bh,
                       kBlockFactor, level - 6, 2, 1, 1);
      altThresholdDiff(d1->plane[0], d1->pitch[0], img[kT1], nullptr, ref, p1, bw, bh,
                       kBlockFactor, level, 1, 1, 2);
      altThresholdDiff(d1->plane[0], d1->pitch[0], img[kT2], diffPix->plane[0], ref, p2, bw, bh,
                       kBlockFactor, level + kAltPairStrongOffset, 1, 1, 3);
      rc = mskLabelerCreate(mem, &a, 0, 0, bw, bh, bw, bh, kBlockLabels);
      if (rc == HDR_OK) rc = mskLabelerCreate(mem, &b, 0, 0, bw, bh, bw, bh, kBlockLabels);
      if (rc == HDR_OK) {
        rc = altPairGrowCandidates(mem, &a, &b, p0, p1, p2, p3, hiBlocks, clipBlocks, ghostBlocks,
                                   bw, bh);
      }
    }
  }
  mskLabelerDestroy(mem, &b);
  mskLabelerDestroy(mem, &a);
  for (PlanarImage*& i : img) imgDestroy(&i, mem);
  imgMemRelease(mem, planes);
  return rc;
}
