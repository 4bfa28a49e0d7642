// skin_seed.cc: seed region, colour statistics, pruning and growth of the
// skin seeds. Integer divisions round toward zero; f32 products are
// truncated (clamped first).
#include "facemask/skin_seed.h"

#include "facemask/draw.h"
#include "facemask/facemask.h"
#include "facemask/numeric.h"
#include "facemask/work_image.h"
#include "image/numeric.h"

namespace {

// A region box: columns [xS, xE), rows [yS, yE).
struct FmBox {
  int32_t xS, yS, xE, yE;
};

inline int32_t fmClampI64(int64_t v, int64_t lo, int64_t hi) {
  return int32_t(v < lo ? lo : (v > hi ? hi : v));
}

inline int32_t fmMinI(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t fmMaxI(int32_t a, int32_t b) { return a > b ? a : b; }

inline bool fmHasCode(const PlanarImage* img, int32_t code) { return int32_t(img->format) == code; }

// Pixels [*x0, *x1) that a span of columns [left, right) covers: whole pairs
// for code 33 (from the even column at or before left, every pair starting
// before right), the columns themselves otherwise; clipped to the width.
void fmPixelSpan(int32_t left, int32_t right, bool yuyv, int32_t width, int32_t* x0,
                 int32_t* x1) {
  int64_t a = left, b = right;
  if (yuyv) {
    a = a & ~int64_t(1);
    b = (b + 1) & ~int64_t(1);
  }
  *x0 = fmClampI64(a, 0, width);
  *x1 = fmClampI64(b, 0, width);
}

inline const uint8_t* fmImageRow(const PlanarImage* img, int32_t y) {
  return img->plane[0] + int64_t(y) * img->pitch[0];
}

// Sector of a face angle for the seed region: 0 upright (a < 46 or a > 315),
// 1 for 46..134, 2 for 135..224, 3 for 225..315.
int32_t fmRegionSector(int32_t a) {
  if (a < 46 || a > 315) return 0;
  if (a <= 134) return 1;
  if (a <= 224) return 2;
  return 3;
}

// Sector for the growth bands: 0 upright, 1 for 46..135, 2 for 136..225,
// 3 for 226..315.
int32_t fmGrowthSector(int32_t a) {
  if (a < 46 || a > 315) return 0;
  if (a <= 135) return 1;
  if (a <= 225) return 2;
  return 3;
}

// (i32)(base + f x v) in f32, truncated.
inline int32_t fmAlong(int32_t base, float f, int32_t v) {
  return imgTruncToI32(float(base) + f * float(v));
}

// The chin-side region bounded by a parabola, in the face's turned frame:
// t runs along the face axis and c across it. The vertex line lies near the
// chin, the far line a quarter of the face into it; a pixel between them at
// u lines from the vertex (1 on the first line past it, the far line
// included) and d from the axis is set when 4096 u > |k| d^2, with
// k = (far - vertex) / half^2 in Q12.
FmBox fmParabolaRegion(const FaceRecord* rec, MaskMatrix* out) {
  const int32_t L = rec->box.left, T = rec->box.top, R = rec->box.right, B = rec->box.bottom;
  const int32_t w = R - L, h = B - T;
  const int32_t sector = fmRegionSector(rec->angle);
  const bool alongRows = sector == 0 || sector == 2;  // the axis runs down the rows
  const int32_t axisSize = alongRows ? out->rows : out->cols;
  const int32_t acrossSize = alongRows ? out->cols : out->rows;
  int32_t vertex, far, dir;  // dir: +1 when the region lies past the vertex
  switch (sector) {
    case 0: vertex = fmAlong(B, -0.05f, h), far = fmAlong(T, 0.25f, h), dir = -1; break;
    case 1: vertex = fmAlong(R, -0.05f, w), far = fmAlong(L, 0.25f, w), dir = -1; break;
    case 2: vertex = fmAlong(T, 0.05f, h), far = fmAlong(B, -0.25f, h), dir = 1; break;
    default: vertex = fmAlong(L, 0.05f, w), far = fmAlong(R, -0.25f, w), dir = 1; break;
  }
  far = fmClampI64(far, 0, int64_t(axisSize) - 1);
  vertex = dir < 0 ? fmClampI64(vertex, 0, axisSize) : fmClampI64(vertex, -1, int64_t(axisSize) - 1);
  const int32_t t0 = dir < 0 ? far : vertex + 1;
  const int32_t t1 = dir < 0 ? vertex : far + 1;
  // Across: the inner two thirds of the box side less a sixth at each end.
  const int32_t lo = alongRows ? L : T, hi = alongRows ? R : B, len = alongRows ? w : h;
  const int32_t cB = lo + len / 6, cA = hi - len / 6;
  const int32_t c0 = fmMinI(cA, cB), c1 = fmMaxI(cA, cB);
  const int32_t span = c1 - c0, half = span / 2, centre = (cA + cB) / 2;
  const int32_t a0 = fmClampI64(c0 + span / 6, 0, int64_t(acrossSize) - 1);
  const int32_t a1 = fmClampI64(c1 - span / 6, 0, acrossSize);
  if (half != 0) {
    const int64_t k = imgTruncToI32(float(far - vertex) / float(int64_t(half) * half) * 4096.0f);
    const int64_t kAbs = k < 0 ? -k : k;
    for (int32_t t = t0; t < t1; ++t) {
      const int64_t u = dir < 0 ? int64_t(vertex) - t : int64_t(t) - vertex;
      for (int32_t c = a0; c < a1; ++c) {
        const int64_t d = int64_t(c) - centre;
        if (4096 * u > kAbs * d * d) {
          if (alongRows) {
            out->rowPtrs[t][c] = 255;
          } else {
            out->rowPtrs[c][t] = 255;
          }
        }
      }
    }
  }
  return alongRows ? FmBox{a0, t0, a1, t1} : FmBox{t0, a0, t1, a1};
}

inline bool fmHasShapeLandmarks(const FaceRecord* rec) {
  return rec->points != nullptr &&
         (rec->pointCount == 4 || rec->pointCount == 16 || rec->pointCount == 95);
}

// The half ellipse from the landmarks, on the chin's side of the chord
// between the outer eye points (the eyes for 4 points).
FmBox fmLandmarkRegion(const FaceRecord* rec, MaskMatrix* out) {
  const FacePoint* q = rec->points;
  int32_t pts[6];
  if (rec->pointCount == 4) {
    const int32_t ex = (q[0].x + q[1].x) / 2, ey = (q[0].y + q[1].y) / 2;
    const int32_t mx = (q[2].x + q[3].x) / 2, my = (q[2].y + q[3].y) / 2;
    pts[0] = q[0].x + (q[0].x - q[1].x) / 6, pts[1] = q[0].y + (q[0].y - q[1].y) / 6;
    pts[4] = q[1].x + (q[1].x - q[0].x) / 6, pts[5] = q[1].y + (q[1].y - q[0].y) / 6;
    pts[2] = mx + 2 * (mx - ex) / 5, pts[3] = my + 2 * (my - ey) / 5;
  } else {
    const bool p16 = rec->pointCount == 16;
    const FacePoint a = q[p16 ? 0 : 39], b = q[p16 ? 7 : 57], c = q[p16 ? 14 : 9];
    pts[0] = a.x + (a.x - b.x) / 6, pts[1] = a.y + (a.y - b.y) / 6;
    pts[4] = b.x + (b.x - a.x) / 6, pts[5] = b.y + (b.y - a.y) / 6;
    pts[2] = c.x, pts[3] = c.y;
  }
  fmDrawHalfEllipse(out, pts, 255);
  FmBox box{pts[0], pts[1], pts[0], pts[1]};
  for (int32_t i = 1; i < 3; ++i) {
    box.xS = fmMinI(box.xS, pts[2 * i]), box.xE = fmMaxI(box.xE, pts[2 * i]);
    box.yS = fmMinI(box.yS, pts[2 * i + 1]), box.yE = fmMaxI(box.yE, pts[2 * i + 1]);
  }
  return box;
}

// Keeps a seed pixel of the region box only when each channel lies within
// factor x variance of the mean (strictly) and, for code 33, Y >= 15.
void fmPruneSeeds(const PlanarImage* img, const FmBox& box, const ColourStats& s,
                  const int32_t factor[3], MaskMatrix* mask) {
  const bool yuyv = fmHasCode(img, FM_FMT_YUYV);
  int32_t x0, x1;
  fmPixelSpan(box.xS, box.xE, yuyv, img->width, &x0, &x1);
  for (int32_t y = box.yS; y < box.yE; ++y) {
    const uint8_t* row = fmImageRow(img, y);
    uint8_t* m = mask->rowPtrs[y];
    for (int32_t x = x0; x < x1; ++x) {
      if (m[x] != 255) continue;
      int32_t c[3];
      fmPixelChannels(row, x, yuyv, c);
      bool keep = !yuyv || c[0] >= 15;
      for (int32_t k = 0; k < 3 && keep; ++k) {
        const int64_t d = c[k] - s.mean[k];
        keep = d * d < int64_t(factor[k]) * s.var[k];
      }
      if (!keep) m[x] = 0;
    }
  }
}

// Grows one rectangle: a pixel below 255 becomes 255 when every channel's
// squared difference to the mean is within its threshold (at most it with
// orEqual, else strictly below) and its luma is above lumaFloor.
void fmGrow(const PlanarImage* img, const int32_t rect[4], const int32_t stats[6], bool orEqual,
            int32_t lumaFloor, MaskMatrix* mask) {
  const bool yuyv = fmHasCode(img, FM_FMT_YUYV);
  int32_t x0, x1;
  fmPixelSpan(rect[0], rect[2], yuyv, img->width, &x0, &x1);
  const int32_t y0 = fmClampI64(rect[1], 0, img->height);
  const int32_t y1 = fmClampI64(rect[3], 0, img->height);
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* row = fmImageRow(img, y);
    uint8_t* m = mask->rowPtrs[y];
    for (int32_t x = x0; x < x1; ++x) {
      if (m[x] == 255) continue;
      int32_t c[3];
      fmPixelChannels(row, x, yuyv, c);
      bool grow = c[0] > lumaFloor;
      for (int32_t k = 0; k < 3 && grow; ++k) {
        const int64_t d = c[k] - stats[k];
        grow = orEqual ? d * d <= stats[3 + k] : d * d < stats[3 + k];
      }
      if (grow) m[x] = 255;
    }
  }
}

int32_t fmCheckGrow(const PlanarImage* img, const int32_t rect[4], const int32_t stats[6],
                    const MaskMatrix* mask) {
  if (img == nullptr || rect == nullptr || stats == nullptr || mask == nullptr ||
      img->plane[0] == nullptr)
    return FM_ERR_NULL;
  return fmMatrixIsOf(mask, 8, img->width, img->height) ? FM_OK : FM_ERR_BAD_VALUE;
}

// Sums over the 255 pixels of the mask, then squared differences to the
// integer means, all in 64 bits.
void fmStats(const PlanarImage* img, const MaskMatrix* mask, bool yuyv, ColourStats* out) {
  int64_t sum[3] = {0, 0, 0}, sq[3] = {0, 0, 0}, count = 0;
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t y = 0; y < img->height; ++y) {
      const uint8_t* row = fmImageRow(img, y);
      const uint8_t* m = mask->rowPtrs[y];
      for (int32_t x = 0; x < img->width; ++x) {
        if (m[x] != 255) continue;
        int32_t c[3];
        fmPixelChannels(row, x, yuyv, c);
        for (int32_t k = 0; k < 3; ++k) {
          if (pass == 0) {
            sum[k] += c[k];
          } else {
            const int64_t d = c[k] - out->mean[k];
            sq[k] += d * d;
          }
        }
        count += pass == 0;
      }
    }
    for (int32_t k = 0; k < 3; ++k) {
      if (pass == 0) {
        out->mean[k] = count > 0 ? int32_t(sum[k] / count) : 0;
      } else {
        out->var[k] = count > 0 ? int32_t(sq[k] / count) : 0;
      }
    }
  }
}

}  // namespace

void fmColourStatsYuyv(const PlanarImage* img, const MaskMatrix* mask, ColourStats* out) {
  fmStats(img, mask, true, out);
}

void fmColourStatsBgr(const PlanarImage* img, const MaskMatrix* mask, ColourStats* out) {
  fmStats(img, mask, false, out);
}

int32_t fmColourStats(const PlanarImage* img, const MaskMatrix* mask, ColourStats* out) {
  if (img == nullptr || mask == nullptr || out == nullptr) return FM_ERR_NULL;
  const bool yuyv = fmHasCode(img, FM_FMT_YUYV);
  if (!yuyv && !fmHasCode(img, FM_FMT_BGR24) && !fmHasCode(img, FM_FMT_YUV444)) return FM_OK;
  if (img->plane[0] == nullptr) return FM_ERR_NULL;
  if (!fmMatrixIsOf(mask, 8, img->width, img->height)) return FM_ERR_BAD_VALUE;
  if (yuyv) {
    fmColourStatsYuyv(img, mask, out);
  } else {
    fmColourStatsBgr(img, mask, out);
  }
  return FM_OK;
}

int32_t fmGrowSkinYuyv(const PlanarImage* img, const int32_t rect[4], const int32_t stats[6],
                       MaskMatrix* mask) {
  int32_t rc = fmCheckGrow(img, rect, stats, mask);
  if (rc != FM_OK) return rc;
  if (!fmHasCode(img, FM_FMT_YUYV)) return FM_ERR_FORMAT;
  fmGrow(img, rect, stats, true, 15, mask);
  return FM_OK;
}

int32_t fmGrowSkinBgr(const PlanarImage* img, const int32_t rect[4], const int32_t stats[6],
                      MaskMatrix* mask) {
  int32_t rc = fmCheckGrow(img, rect, stats, mask);
  if (rc != FM_OK) return rc;
  if (!fmHasCode(img, FM_FMT_BGR24) && !fmHasCode(img, FM_FMT_YUV444)) return FM_ERR_FORMAT;
  fmGrow(img, rect, stats, false, -1, mask);
  return FM_OK;
}

int32_t fmSkinSeedMask(CvxMemHandle, const PlanarImage* img, const FaceRecord* rec,
                       MaskMatrix* out) {
  if (img == nullptr || rec == nullptr || out == nullptr) return FM_ERR_NULL;
  if (!fmMatrixIsOf(out, 8, img->width, img->height)) return FM_ERR_BAD_VALUE;
  CvxMemSet(out->data, 0, size_t(out->size));
  FmBox box = fmHasShapeLandmarks(rec) ? fmLandmarkRegion(rec, out) : fmParabolaRegion(rec, out);
  box.xS = fmClampToSize(box.xS, out->cols);
  box.yS = fmClampToSize(box.yS, out->rows);
  box.xE = fmClampI64(box.xE, 0, out->cols);
  box.yE = fmClampI64(box.yE, 0, out->rows);

  const bool yuyv = fmHasCode(img, FM_FMT_YUYV);
  const bool bgr = fmHasCode(img, FM_FMT_BGR24);
  if (!yuyv && !bgr && !fmHasCode(img, FM_FMT_YUV444)) return FM_OK;
  ColourStats s{};
  int32_t rc = fmColourStats(img, out, &s);
  if (rc != FM_OK) return rc;
  static const int32_t kPrune33[3] = {6, 3, 3}, kPrune16[3] = {3, 3, 3}, kPrune32[3] = {4, 3, 3};
  fmPruneSeeds(img, box, s, yuyv ? kPrune33 : (bgr ? kPrune16 : kPrune32), out);

  rc = fmColourStats(img, out, &s);
  if (rc != FM_OK) return rc;
  const int32_t L = rec->box.left, T = rec->box.top, R = rec->box.right, B = rec->box.bottom;
  const int32_t w = R - L, h = B - T;
  const int32_t xS = box.xS, yS = box.yS, xE = box.xE, yE = box.yE;
  int64_t bands[2][4];
  switch (fmGrowthSector(rec->angle)) {
    case 0:
      bands[0][0] = xS, bands[0][1] = T, bands[0][2] = xE, bands[0][3] = yS + (yE - yS) / 5;
      bands[1][0] = xS, bands[1][1] = yE, bands[1][2] = xE, bands[1][3] = yE + 3 * int64_t(h) / 5;
      break;
    case 1:
      bands[0][0] = L, bands[0][1] = yS, bands[0][2] = xS + (xE - xS) / 5, bands[0][3] = yE;
      bands[1][0] = xE, bands[1][1] = yS, bands[1][2] = xE + 3 * int64_t(w) / 5, bands[1][3] = yE;
      break;
    case 2:
      bands[0][0] = xS, bands[0][1] = yE - (yE - yS) / 5, bands[0][2] = xE, bands[0][3] = B;
      bands[1][0] = xS, bands[1][1] = yS - 3 * int64_t(h) / 5, bands[1][2] = xE, bands[1][3] = yS;
      break;
    default:
      bands[0][0] = xE - (xE - xS) / 5, bands[0][1] = yS, bands[0][2] = R, bands[0][3] = yE;
      bands[1][0] = xS - 3 * int64_t(w) / 5, bands[1][1] = yS, bands[1][2] = xS, bands[1][3] = yE;
      break;
  }
  // Luma thresholds 2.5 and 3 variances (2 and 2 for code 16), chroma 2.
  const float lumaFactor[2] = {bgr ? 2.0f : 2.5f, bgr ? 2.0f : 3.0f};
  for (int32_t band = 0; band < 2 && rc == FM_OK; ++band) {
    int32_t rect[4];
    for (int32_t k = 0; k < 4; ++k) {
      rect[k] = fmClampI64(bands[band][k], 0, k % 2 == 0 ? out->cols : out->rows);
    }
    const int32_t stats[6] = {s.mean[0], s.mean[1], s.mean[2],
                              imgTruncToI32(lumaFactor[band] * float(s.var[0])),
                              imgTruncToI32(2.0f * float(s.var[1])),
                              imgTruncToI32(2.0f * float(s.var[2]))};
    rc = yuyv ? fmGrowSkinYuyv(img, rect, stats, out) : fmGrowSkinBgr(img, rect, stats, out);
  }
  return rc;
}
