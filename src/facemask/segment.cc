// segment.cc: the segmentation of one face, step by step. Every work
// matrix is freed on every path; on an error the output keeps what the
// completed steps left in it.
#include "facemask/segment.h"

#include "facemask/cleanup.h"
#include "facemask/components.h"
#include "facemask/draw.h"
#include "facemask/facemask.h"
#include "facemask/graph_cut.h"
#include "facemask/histogram.h"
#include "facemask/landmarks.h"
#include "facemask/numeric.h"
#include "facemask/skin_seed.h"
#include "facemask/work_image.h"
#include "image/numeric.h"

namespace {

// Far above any real distance, yet low enough that adding 1 in the relaxation and negating it at
// the end both stay within int32_t.
constexpr int32_t kFmFarAway = 1 << 30;  // distance without a shape border

inline int32_t fmMinI(int32_t a, int32_t b) { return a < b ? a : b; }
// hi itself is a possible result, which suits the exclusive ends that fmCoreHalfDisc clamps to the
// width and height.
inline int32_t fmClampTo(int64_t v, int32_t hi) { return int32_t(v < 0 ? 0 : (v > hi ? hi : v)); }

// 1 for a 16-point set, 2 for a 95-point set, else 0.
int32_t fmLandmarkMode(const FaceRecord* rec) {
  // A 4-point set also gives 0: it gets no trimap or distance map, but fmFaceShape still has a
  // branch of its own for it.
  if (rec->points == nullptr) return 0;
  return rec->pointCount == 16 ? 1 : (rec->pointCount == 95 ? 2 : 0);
}

// The neck disc and the wide face ellipse of the landmarks, value 200.
int32_t fmDrawTrimap(const FacePoint* pts16, MaskMatrix* trimap) {
  int32_t centre[2], r, pts[6];
  fmNeckDisc(pts16, centre, &r);
  fmDrawDisc(trimap, centre, r, 200);
  int32_t rc = fmLandmarkEllipse(pts16, pts, 0.2f, 0.2f);
  if (rc == FM_OK) fmDrawEllipse(trimap, pts, 200);
  return rc;
}

// The seeds; a code 16 image is read through a code 32 copy.
int32_t fmSeeds(CvxMemHandle mem, const PlanarImage* work, const FaceRecord* rec,
                MaskMatrix* out) {
  if (int32_t(work->format) != FM_FMT_BGR24) return fmSkinSeedMask(mem, work, rec, out);
  PlanarImage yuv{};
  int32_t rc = fmImageCreate(mem, &yuv, FM_FMT_YUV444, work->width, work->height);
  if (rc == FM_OK) rc = fmBgrToYuv(work, &yuv);
  if (rc == FM_OK) rc = fmSkinSeedMask(mem, &yuv, rec, out);
  fmImageFree(mem, &yuv);
  return rc;
}

// Draws the face-shaped prior on a map of its own and merges it into out.
int32_t fmMergeFaceShape(CvxMemHandle mem, const FaceRecord* rec, const FacePoint* pts16,
                         int32_t flag, MaskMatrix* out) {
  int32_t pts[6];
  uint8_t value;
  int32_t rc = fmFaceShape(rec, pts16, pts, &value);
  if (rc != FM_OK) return rc;
  MaskMatrix* shape = fmMatrixCreate(mem, out->cols, out->rows, 8, 1);
  if (shape == nullptr) return FM_ERR_NOMEM;
  // With a non-zero flag the ellipse is drawn with 0, which cannot raise a pixel in the merge by
  // maximum. fmFaceShape has run by then, so its errors are returned for either flag.
  fmDrawEllipse(shape, pts, flag != 0 ? 0 : value);
  MaskView src, dst;
  fmMatrixView(&src, shape);
  fmMatrixView(&dst, out);
  rc = fmMaskMergeMax(&src, &dst);
  fmMatrixFree(mem, &shape);
  return rc;
}

// Fills every enclosed background region of out through a 32-bit copy.
int32_t fmFillOutputHoles(CvxMemHandle mem, MaskMatrix* out, MaskMatrix* wide) {
  fmMatrixWiden(out, wide);
  int32_t rc = fmFillHoles(mem, wide, 0);
  // Narrowed back only on success, so after an error out still holds the mask from before the
  // filling.
  if (rc == FM_OK) fmMatrixNarrow(wide, out);
  return rc;
}

// Raises the pixels of the forehead half disc that the cut left out to the
// likelihood of their colour under the histogram of the face (bins 4, 16,
// 16), in whole pixel pairs within the working width.
int32_t fmSoftRefine(CvxMemHandle mem, const PlanarImage* work, const FaceRecord* rec,
                     MaskMatrix* out) {
  const int32_t W = out->cols, H = out->rows;
  int32_t rect[4], centre[2], r;
  // A face between the quarter turns has no half disc and keeps its mask as it is; this is not an
  // error.
  if (!fmCoreHalfDisc(rec, W, H, rect, centre, &r)) return FM_OK;
  MaskMatrix* core = fmMatrixCreate(mem, W, H, 8, 1);
  if (core == nullptr) return FM_ERR_NOMEM;
  const int64_t r2 = int64_t(r) * r;
  for (int32_t y = rect[1]; y < rect[3]; ++y) {
    for (int32_t x = rect[0]; x < rect[2]; ++x) {
      const int64_t dx = x - centre[0], dy = y - centre[1];
      if (dx * dx + dy * dy <= r2) core->rowPtrs[y][x] = 255;
    }
  }
  // The bins make 4 x 16 x 16 = 1024 cells. bg is copied while data is still null, so the two
  // histograms never share a buffer.
  ColourHistogram3D fg{{4, 16, 16}, 0, nullptr}, bg = fg;
  int32_t rc = fmHistAlloc(mem, &fg);
  if (rc == FM_OK) rc = fmHistAlloc(mem, &bg);
  if (rc == FM_OK) rc = fmHistFromLabels(work, out, 255, 0, &fg, &bg);
  // The maxCount test protects the division below; it is 0 when no pixel was counted as face, and
  // the mask then stays unchanged.
  for (int32_t y = rect[1]; rc == FM_OK && fg.maxCount != 0 && y < rect[3]; ++y) {
    const uint8_t* row = work->plane[0] + int64_t(y) * work->pitch[0];
    const uint8_t* c = core->rowPtrs[y];
    uint8_t* o = out->rowPtrs[y];
    // A YUYV pair shares its two chroma samples, so the walk starts on an even column: a rectangle
    // from column 7 starts at 6, and the test of c[x] keeps pixel 6 itself unchanged. With an odd
    // width the last pair has one pixel.
    for (int32_t x0 = rect[0] & ~1; x0 < rect[2]; x0 += 2) {
      const int32_t x1 = fmMinI(x0 + 2, W);
      bool allFace = true, anyCore = false;
      for (int32_t x = x0; x < x1; ++x) {
        allFace = allFace && o[x] == 255;
        anyCore = anyCore || c[x] == 255;
      }
      // Only a shortcut: the test of each pixel below would skip the same pixels.
      if (allFace || !anyCore) continue;
      for (int32_t x = x0; x < x1; ++x) {
        if (o[x] == 255 || c[x] != 255) continue;
        int32_t ch[3];
        fmPixelChannels(row, x, true, ch);
        // The shifts take 8-bit channels to 0..3, 0..15 and 0..15, matching the bins above.
        // Channels 200, 120, 140 give 3 x 256 + 7 x 16 + 8 = cell 888.
        const int64_t cell = fg.data[(ch[0] >> 6) * 256 + (ch[1] >> 4) * 16 + (ch[2] >> 4)];
        // Scaled so that a cell equal to maxCount gives 255; a cell of 30 with a maxCount of 120
        // gives 7650 / 120 = 63.
        const int64_t v = cell * 255 / fg.maxCount;
        o[x] = uint8_t(v > 255 ? 255 : v);
      }
    }
  }
  fmHistFree(mem, &fg);
  fmHistFree(mem, &bg);
  fmMatrixFree(mem, &core);
  return rc;
}

// Everything after the work matrices are made.
int32_t fmSegmentSteps(CvxMemHandle mem, const PlanarImage* work, FaceRecord* rec,
                       MaskMatrix* out, int32_t flag, MaskMatrix* wide, MaskMatrix* trimap,
                       MaskMatrix* dist) {
  const int32_t lmMode = fmLandmarkMode(rec);
  // Passed on to fmMergeFaceShape even when it stays all zero; fmFaceShape reads it only for 16 or
  // 95 points, the same counts that fill it here.
  FacePoint pts16[16] = {};
  int32_t rc = FM_OK;
  if (lmMode != 0) {
    if (lmMode == 2) {
      fmPoints95To16(rec->points, pts16, work->width, work->height);
    } else {
      for (int32_t k = 0; k < 16; ++k) pts16[k] = rec->points[k];
    }
    rc = fmDrawTrimap(pts16, trimap);
    if (rc == FM_OK) rc = fmDistanceMap(trimap, dist);
  }
  // From here on out is both the input and the result of each step, so the order matters; the
  // first error skips all later steps and is returned.
  if (rc == FM_OK) rc = fmSeeds(mem, work, rec, out);
  if (rc == FM_OK) rc = fmMergeFaceShape(mem, rec, pts16, flag, out);
  if (rc == FM_OK) rc = fmColourGraphCut(mem, work, out, dist);
  if (rc == FM_OK) rc = fmMaskBlurThreshold(mem, out, 2, 1, 100, 130);
  if (rc == FM_OK) rc = fmMaskCleanup(mem, out, 1, lmMode, rec);
  if (rc == FM_OK) rc = fmFillOutputHoles(mem, out, wide);
  // Limited to YUYV because fmSoftRefine reads plane 0 as packed pairs. It runs after the hole
  // filling, so filled pixels count as face in its histogram, and its in-between values come too
  // late to disturb the cut or the cleanup.
  if (rc == FM_OK && flag == 0 && int32_t(work->format) == FM_FMT_YUYV) {
    rc = fmSoftRefine(mem, work, rec, out);
  }
  if (rc == FM_OK) rc = fmMaskDilate(mem, out, 1);
  return rc;
}

}  // namespace

// Works in three stages: border elements become 0 and all others far away, four passes spread the
// distances, and the sign is set last. An element three columns outside a straight border gets 3,
// one two columns inside it gets -2.
int32_t fmDistanceMap(const MaskMatrix* trimap, MaskMatrix* dist) {
  if (trimap == nullptr || dist == nullptr) return FM_ERR_NULL;
  const int32_t W = trimap->cols, H = trimap->rows;
  if (!fmMatrixIs(trimap, 8) || !fmMatrixIsOf(dist, 32, W, H)) return FM_ERR_BAD_VALUE;
  auto inside = [&](int32_t x, int32_t y) { return trimap->rowPtrs[y][x] > 100; };
  for (int32_t y = 0; y < H; ++y) {
    int32_t* d = fmMatrixRowI32(dist, y);
    for (int32_t x = 0; x < W; ++x) {
      bool border = false;
      // Leaving out the outermost rows and columns keeps the 3 x 3 neighbourhood inside the
      // matrix.
      if (y >= 1 && y <= H - 2 && x >= 1 && x <= W - 2 && inside(x, y)) {
        for (int32_t dy = -1; dy <= 1 && !border; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) border = border || !inside(x + dx, y + dy);
        }
      }
      d[x] = border ? 0 : kFmFarAway;
    }
  }
  // Four raster passes, each relaxing from the two neighbours already
  // visited; neighbours outside the matrix count as far away.
  auto at = [&](int32_t x, int32_t y) {
    return x < 0 || y < 0 || x >= W || y >= H ? kFmFarAway : fmMatrixRowI32(dist, y)[x];
  };
  // The passes look up and left, up and right, down and left, then down and right. The nearest
  // border element lies in one of these four quadrants, so the pass for that quadrant reaches it
  // and the distance is exact.
  for (int32_t pass = 0; pass < 4; ++pass) {
    const bool down = pass < 2, rightward = pass % 2 == 0;
    const int32_t dy = down ? -1 : 1, dx = rightward ? -1 : 1;
    for (int32_t k = 0; k < H; ++k) {
      const int32_t y = down ? k : H - 1 - k;
      int32_t* d = fmMatrixRowI32(dist, y);
      for (int32_t j = 0; j < W; ++j) {
        const int32_t x = rightward ? j : W - 1 - j;
        // Without any border, best is 2^30 + 1, which is not below the stored 2^30, so the far
        // value survives unchanged.
        const int32_t best = fmMinI(at(x, y + dy), at(x + dx, y)) + 1;
        if (best < d[x]) d[x] = best;
      }
    }
  }
  for (int32_t y = 0; y < H; ++y) {
    int32_t* d = fmMatrixRowI32(dist, y);
    for (int32_t x = 0; x < W; ++x) {
      // Done only after all passes, because a negative distance would win every minimum and spread
      // outward.
      if (inside(x, y)) d[x] = -d[x];
    }
  }
  return FM_OK;
}

int32_t fmFaceShape(const FaceRecord* rec, const FacePoint* pts16, int32_t pts[6],
                    uint8_t* value) {
  const FacePoint* q = rec->points;
  const int32_t n = q != nullptr ? rec->pointCount : 0;
  if (n == 16 || n == 95) {
    *value = 100;
    return fmLandmarkEllipse(pts16, pts, 0.008f, 0.01f);
  }
  if (n == 4) {
    *value = 100;
    // Takes the midpoint e of the first two points, m of the last two, and g from e to m. Points
    // (40,50), (70,50), (45,80), (65,80) give e = (55,50), m = (55,80), g = (0,30). The sides move
    // out by a third of the first pair's spacing and a quarter of g, to (30,57) and (80,57); the
    // far end is m + 1.2 g = (55,116).
    const int32_t ex = (q[0].x + q[1].x) / 2, ey = (q[0].y + q[1].y) / 2;
    const int32_t mx = (q[2].x + q[3].x) / 2, my = (q[2].y + q[3].y) / 2;
    const int32_t gx = mx - ex, gy = my - ey;
    pts[0] = q[0].x + (q[0].x - q[1].x) / 3 + gx / 4, pts[1] = q[0].y + (q[0].y - q[1].y) / 3 + gy / 4;
    pts[4] = q[1].x + (q[1].x - q[0].x) / 3 + gx / 4, pts[5] = q[1].y + (q[1].y - q[0].y) / 3 + gy / 4;
    pts[2] = imgTruncToI32(double(mx) + 1.2 * double(gx));
    pts[3] = imgTruncToI32(double(my) + 1.2 * double(gy));
    return FM_OK;
  }
  *value = 50;
  const int32_t L = rec->box.left, T = rec->box.top, R = rec->box.right, B = rec->box.bottom;
  const int32_t w = R - L, h = B - T, a = rec->angle;
  // For a box of 100..200 by 50..150 this gives (110,100), (150,170) and (190,100); the other
  // branch gives (150,140), (220,100) and (150,60). The divisions are integer, so a side under 10
  // pixels gets no inset.
  if (a <= 45 || (a >= 136 && a <= 224) || a >= 316) {
    pts[0] = L + w / 10, pts[1] = (T + B) / 2;
    pts[2] = (L + R) / 2, pts[3] = B + h / 5;
    pts[4] = R - w / 10, pts[5] = (T + B) / 2;
  } else {
    pts[0] = (L + R) / 2, pts[1] = B - h / 10;
    pts[2] = R + w / 5, pts[3] = (T + B) / 2;
    pts[4] = (L + R) / 2, pts[5] = T + h / 10;
  }
  return FM_OK;
}

// First finds a centre and radius from the box or the landmarks, then picks the half by angle. A
// landmark count other than 4, 16 or 95 leaves all three at 0, so the rectangle is empty and
// fmSoftRefine changes no pixel.
bool fmCoreHalfDisc(const FaceRecord* rec, int32_t width, int32_t height, int32_t rect[4],
                    int32_t centre[2], int32_t* r) {
  const int32_t L = rec->box.left, T = rec->box.top, R = rec->box.right, B = rec->box.bottom;
  const int32_t w = R - L, h = B - T, a = rec->angle;
  const FacePoint* q = rec->points;
  const int32_t n = q != nullptr && rec->pointCount > 0 ? rec->pointCount : -1;
  int32_t cx = 0, cy = 0, radius = 0;
  auto length = [](FacePoint p, FacePoint o) {
    const double dx = double(p.x) - o.x, dy = double(p.y) - o.y;
    return double(fmSqrt(float(dx * dx + dy * dy)));
  };
  if (n < 0) {
    // A box 100 wide and 120 high gives 220 x 0.22 = 48.4, so 48; upright with top 50, the centre
    // row is 50 + 48 = 98.
    radius = imgTruncToI32(double(h + w) * 0.22);
    if (a < 45 || a > 315) {
      cx = (L + R) / 2, cy = imgTruncToI32(T + 0.4 * h);
    } else if (a <= 134) {
      cx = imgTruncToI32(L + 0.4 * w), cy = (T + B) / 2;
    } else if (a <= 224) {
      cx = (L + R) / 2, cy = imgTruncToI32(B - 0.4 * h);
    } else {
      cx = imgTruncToI32(R - 0.4 * w), cy = (T + B) / 2;
    }
  } else if (n == 95 || n == 16) {
    static const int32_t kEyes95[4] = {39, 45, 51, 57}, kEyes16[4] = {0, 3, 4, 7};
    const int32_t* idx = n == 95 ? kEyes95 : kEyes16;
    cx = (q[idx[0]].x + q[idx[1]].x + q[idx[2]].x + q[idx[3]].x) / 4;
    cy = (q[idx[0]].y + q[idx[1]].y + q[idx[2]].y + q[idx[3]].y) / 4;
    radius = n == 95 ? imgTruncToI32(length(q[18], q[0]) * 0.6)
                     : imgTruncToI32(length(q[12], q[13]) * 0.65);
  } else if (n == 4) {
    cx = (q[0].x + q[1].x) / 2, cy = (q[0].y + q[1].y) / 2;
    radius = imgTruncToI32(length(q[1], q[0]) * 0.8);
  }
  const int64_t x = cx, y = cy, rr = radius;
  int64_t box[4];
  // Each band reaches 14 degrees to either side of a quarter turn. The ends are exclusive, so the
  // upper half stops just above the centre row, while the lower half, which starts at y, includes
  // it.
  if (a < 15 || a > 345) {
    box[0] = x - rr, box[1] = y - rr, box[2] = x + rr, box[3] = y;
  } else if (a >= 76 && a <= 104) {
    box[0] = x - rr, box[1] = y - rr, box[2] = x, box[3] = y + rr;
  } else if (a >= 166 && a <= 194) {
    box[0] = x - rr, box[1] = y, box[2] = x + rr, box[3] = y + rr;
  } else if (a >= 256 && a <= 284) {
    box[0] = x, box[1] = y - rr, box[2] = x + rr, box[3] = y + rr;
  } else {
    return false;
  }
  // Clamped to the full width and height, not one less, because the ends are exclusive; a box
  // wholly outside the image collapses to an empty one.
  for (int32_t k = 0; k < 4; ++k) rect[k] = fmClampTo(box[k], k % 2 == 0 ? width : height);
  centre[0] = cx, centre[1] = cy;
  *r = radius;
  return true;
}

int32_t fmSegmentFace(CvxMemHandle mem, const PlanarImage* work, FaceRecord* rec, MaskMatrix* out,
                      int32_t flag) {
  if (work == nullptr || rec == nullptr || out == nullptr) return FM_ERR_NULL;
  const int32_t W = work->width, H = work->height;
  if (!fmMatrixIsOf(out, 8, W, H)) return FM_ERR_BAD_VALUE;
  CvxMemSet(out->data, 0, size_t(out->size));
  // All three are requested before the one test, so a single set of frees below serves success, a
  // failed step and a partly failed allocation.
  MaskMatrix* wide = fmMatrixCreate(mem, W, H, 32, 1);
  MaskMatrix* trimap = fmMatrixCreate(mem, W, H, 8, 1);
  MaskMatrix* dist = fmMatrixCreate(mem, W, H, 32, 1);
  int32_t rc = wide != nullptr && trimap != nullptr && dist != nullptr ? FM_OK : FM_ERR_NOMEM;
  if (rc == FM_OK) rc = fmSegmentSteps(mem, work, rec, out, flag, wide, trimap, dist);
  fmMatrixFree(mem, &wide);
  fmMatrixFree(mem, &trimap);
  fmMatrixFree(mem, &dist);
  return rc;
}
