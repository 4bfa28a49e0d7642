// lucas_kanade.cc: pyramidal Lucas-Kanade point tracking. The structure
// tensor comes from the reference gradients only, so each iteration only
// resamples the tracked image.
#include "align/lucas_kanade.h"

#include <math.h>

#include "align/corners.h"
#include "align/descriptor.h"
#include "image/numeric.h"

namespace {

// Iterations per level.
constexpr int32_t kMaxIterations = 10;
// A tensor whose determinant is below this in magnitude cannot be inverted.
constexpr double kMinDet = 108.0;
// The start test's smallest eigenvalue.
constexpr int32_t kMinEigen = 3;
// Convergence limits: pixels of a coarse level, pixels of level 0.
constexpr double kCoarseStop = 0.4;
constexpr double kFineStop = 0.04;

// Nearest integer, halves away from zero; clamped to i32, NaN gives 0.
inline int32_t roundHalfAway(double v) { return imgTruncToI32(round(v)); }

inline int64_t absI64(int64_t v) { return v < 0 ? -v : v; }

// Rows (or columns) c of c0 - r..c0 + r such that c + shift + k lies in
// 0..size - 1 for every k of 0..extra; first and end (exclusive) in 64 bits.
struct Span {
  int64_t first;
  int64_t end;
};
inline Span windowSpan(int64_t c0, int32_t r, int64_t shift, int32_t extra, int32_t size) {
  int64_t first = c0 - r, end = c0 + r + 1;
  if (first < 0) first = 0;
  if (first < -shift) first = -shift;
  if (end > size) end = size;
  if (end > size - extra - shift) end = size - extra - shift;
  return Span{first, end};
}

// The tensor of (x, y) and its determinant; false when it cannot be inverted.
struct Tensor {
  double xx, xy, yy, det;
};
bool invertibleTensor(const TrackerPlane* gx, const TrackerPlane* gy, int32_t x, int32_t y,
                      int32_t r, Tensor* t) {
  double g[4];
  alnLkTensor(gx, reinterpret_cast<const int8_t*>(gy->data), x, y, r, g);
  t->xx = g[0];
  t->xy = g[1];
  t->yy = g[3];
  t->det = g[0] * g[3] - g[1] * g[1];
  return fabs(t->det) >= kMinDet;
}

// Mismatch sums over the window of radius r around (cx, cy) with the frame
// displaced by (ox + fx / 16, oy + fy / 16): sum gx diff, sum gy diff and the
// pixel count, diff = 16 I - J16 in sixteenths of a grey level, with
// h = 16 J + (J right - J) fx per row and J16 = (16 h0 + (h1 - h0) fy + 8) >> 4
// from the row and the row below. reach is 1 when those neighbours are read
// (level 0), 0 for whole-pixel displacements (fx = fy = 0, J16 = 16 J); the
// window keeps the rows and columns whose displaced pixels and neighbours lie
// inside the level.
struct Mismatch {
  int64_t bx, by, n;
};
Mismatch windowMismatch(const TrackerPlane* I, const TrackerPlane* gx, const TrackerPlane* gy,
                        const TrackerPlane* J, int32_t cx, int32_t cy, int32_t r, int64_t ox,
                        int64_t oy, int32_t fx, int32_t fy, int32_t reach) {
  Mismatch m{0, 0, 0};
  Span rows = windowSpan(cy, r, oy, reach, I->height);
  Span cols = windowSpan(cx, r, ox, reach, I->width);
  if (rows.end <= rows.first || cols.end <= cols.first) return m;
  for (int64_t y = rows.first; y < rows.end; ++y) {
    const uint8_t* ri = I->data + y * I->stride;
    const uint8_t* j0 = J->data + (y + oy) * J->stride;
    const uint8_t* j1 = j0 + reach * J->stride;
    const int8_t* rgx = alnGradRow(gx, int32_t(y));
    const int8_t* rgy = alnGradRow(gy, int32_t(y));
    int64_t sumX = 0, sumY = 0;
    for (int64_t x = cols.first; x < cols.end; ++x) {
      const int64_t q = x + ox;
      int32_t h0 = 16 * j0[q] + (j0[q + reach] - j0[q]) * fx;
      int32_t h1 = 16 * j1[q] + (j1[q + reach] - j1[q]) * fx;
      int32_t j16 = (16 * h0 + (h1 - h0) * fy + 8) >> 4;
      int32_t diff = 16 * int32_t(ri[x]) - j16;
      sumX += rgx[x] * diff;
      sumY += rgy[x] * diff;
    }
    m.bx += sumX;
    m.by += sumY;
  }
  m.n = (rows.end - rows.first) * (cols.end - cols.first);
  return m;
}

// The Lucas-Kanade step (dx, dy) = G^-1 b for the mean mismatch b.
inline void solveStep(const Tensor& t, double bx, double by, double* dx, double* dy) {
  *dx = (t.yy * bx - t.xy * by) / t.det;
  *dy = (t.xx * by - t.xy * bx) / t.det;
}

// True when a level moved the point by the radius or more away from twice
// the coarser result and its whole displacement there reaches the radius.
inline bool jumpedTooFar(int64_t stepX, int64_t stepY, int64_t totalX, int64_t totalY,
                         int32_t r) {
  if (absI64(stepX) < r && absI64(stepY) < r) return false;
  return absI64(totalX) >= r || absI64(totalY) >= r;
}

// Coarse levels, integer displacement g per level; false when lost.
bool trackCoarse(const TrackerPlane* const refLevels[], const TrackerPlane* const gx[],
                 const TrackerPlane* const gy[], const TrackerPlane* const frameLevels[],
                 int32_t levelCount, int32_t r, int32_t rx, int32_t ry, int64_t prev[2]) {
  prev[0] = prev[1] = 0;
  for (int32_t L = levelCount - 1; L >= 1; --L) {
    const TrackerPlane* I = refLevels[L];
    const TrackerPlane* J = frameLevels[L];
    const int32_t lx = rx >> L, ly = ry >> L;
    Tensor t;
    if (!invertibleTensor(gx[L], gy[L], lx, ly, r, &t)) return false;
    int64_t g[2] = {2 * prev[0], 2 * prev[1]};
    int64_t X = lx + g[0], Y = ly + g[1];
    for (int32_t it = 0; it < kMaxIterations; ++it) {
      // Whole-pixel sums come out 16 times the grey-level sums; dividing by
      // 16 n instead of n is exact scaling and gives the same quotient.
      Mismatch m = windowMismatch(I, gx[L], gy[L], J, lx, ly, r, g[0], g[1], 0, 0, 0);
      if (m.n == 0) return false;
      double dx, dy;
      const double scale = 16.0 * double(m.n);
      solveStep(t, double(m.bx) / scale, double(m.by) / scale, &dx, &dy);
      g[0] = roundHalfAway(double(g[0]) + dx);
      g[1] = roundHalfAway(double(g[1]) + dy);
      X = lx + g[0];
      Y = ly + g[1];
      if (X < 1) return false;
      if (fabs(dx) < kCoarseStop && fabs(dy) < kCoarseStop) break;
      if (X >= J->width - 1 || Y <= 0 || Y >= J->height) break;
    }
    if (X < 1 || X > J->width - 2 || Y < 1 || Y > J->height - 1) return false;
    if (jumpedTooFar(g[0] - 2 * prev[0], g[1] - 2 * prev[1], g[0], g[1], r)) return false;
    prev[0] = g[0];
    prev[1] = g[1];
  }
  return true;
}

// Level 0, displacement d in sixteenths of a pixel starting from the
// level-1 result; on success writes d and the tracked integer position.
bool trackFine(const TrackerPlane* I, const TrackerPlane* gx, const TrackerPlane* gy,
               const TrackerPlane* J, int32_t r, int32_t rx, int32_t ry, const int64_t prev[2],
               int64_t d[2], int64_t* ix, int64_t* iy) {
  Tensor t;
  if (!invertibleTensor(gx, gy, rx, ry, r, &t)) return false;
  d[0] = 32 * prev[0];
  d[1] = 32 * prev[1];
  *ix = (16 * int64_t(rx) + d[0]) >> 4;
  *iy = (16 * int64_t(ry) + d[1]) >> 4;
  for (int32_t it = 0; it < kMaxIterations; ++it) {
    Mismatch m = windowMismatch(I, gx, gy, J, rx, ry, r, d[0] >> 4, d[1] >> 4,
                                int32_t(d[0] & 15), int32_t(d[1] & 15), 1);
    if (m.n == 0) return false;
    double dx, dy;
    const double scale = 16.0 * double(m.n);
    solveStep(t, double(m.bx) / scale, double(m.by) / scale, &dx, &dy);
    d[0] += alnLkSixteenths(dx);
    d[1] += alnLkSixteenths(dy);
    *ix = (16 * int64_t(rx) + d[0]) >> 4;
    *iy = (16 * int64_t(ry) + d[1]) >> 4;
    if (*ix < 3) return false;
    if (fabs(dx) < kFineStop && fabs(dy) < kFineStop) break;
    if (*ix >= J->width - 3 || *iy < 3 || *iy >= J->height - 2) break;
  }
  if (*ix < 3 || *ix > J->width - 4 || *iy < 3 || *iy > J->height - 3) return false;
  if (jumpedTooFar((d[0] - 32 * prev[0]) >> 4, (d[1] - 32 * prev[1]) >> 4, d[0] >> 4, d[1] >> 4,
                   r)) {
    return false;
  }
  return true;
}

// Every level plane present, with pixels, and each frame level of its
// reference level's size.
bool pyramidsUsable(const TrackerPlane* const refLevels[], const TrackerPlane* const gx[],
                    const TrackerPlane* const gy[], const TrackerPlane* const frameLevels[],
                    int32_t levelCount) {
  if (refLevels == nullptr || gx == nullptr || gy == nullptr || frameLevels == nullptr ||
      levelCount < 1) {
    return false;
  }
  for (int32_t L = 0; L < levelCount; ++L) {
    const TrackerPlane* planes[4] = {refLevels[L], gx[L], gy[L], frameLevels[L]};
    for (const TrackerPlane* p : planes) {
      if (p == nullptr || p->data == nullptr || p->width != planes[0]->width ||
          p->height != planes[0]->height || p->stride != planes[0]->stride) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int64_t alnLkSixteenths(double d) { return imgTruncToI64(16.0 * d + 0.5); }

// Sums in 64 bits over the clipped window (inclusive bounds), then means.
void alnLkTensor(const TrackerPlane* gx, const int8_t* gyData, int32_t x, int32_t y, int32_t r,
                 double out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0.0;
  if (gx == nullptr || gyData == nullptr || r < 0) return;
  int64_t top = int64_t(y) - r, bottom = int64_t(y) + r;
  int64_t left = int64_t(x) - r, right = int64_t(x) + r;
  if (top < 0) top = 0;
  if (left < 0) left = 0;
  if (bottom > gx->height - 1) bottom = gx->height - 1;
  if (right > gx->width - 1) right = gx->width - 1;
  if (bottom < top || right < left) return;
  int64_t sxx = 0, sxy = 0, syy = 0;
  for (int64_t row = top; row <= bottom; ++row) {
    const int8_t* rx = alnGradRow(gx, int32_t(row));
    const int8_t* ry = gyData + row * gx->stride;
    int64_t rowXX = 0, rowXY = 0, rowYY = 0;
    for (int64_t col = left; col <= right; ++col) {
      int32_t a = rx[col], b = ry[col];
      rowXX += a * a;
      rowXY += a * b;
      rowYY += b * b;
    }
    sxx += rowXX;
    sxy += rowXY;
    syy += rowYY;
  }
  double n = double((bottom - top + 1) * (right - left + 1));
  out[0] = double(sxx) / n;
  out[1] = out[2] = double(sxy) / n;
  out[3] = double(syy) / n;
}

// Start test on level 0, the coarse levels, then level 0 in sixteenths.
int32_t alnLkTrackPoint(const TrackerPlane* const refLevels[], const TrackerPlane* const gx[],
                        const TrackerPlane* const gy[], const TrackerPlane* const frameLevels[],
                        int32_t levelCount, int32_t r, float x, float y, float* outX, float* outY,
                        const uint8_t* refDesc, uint8_t* curDesc) {
  if (outX == nullptr || outY == nullptr) return ALN_LK_LOST;
  *outX = x;
  *outY = y;
  if (r < 0 || levelCount > 31 ||
      !pyramidsUsable(refLevels, gx, gy, frameLevels, levelCount)) {
    return ALN_LK_LOST;
  }
  const TrackerPlane* I0 = refLevels[0];
  const int32_t rx = roundHalfAway(x), ry = roundHalfAway(y);
  if (!(1 < rx && rx < I0->width - 2 && 1 < ry && ry < I0->height - 1)) return ALN_LK_LOST;
  double g[4];
  alnLkTensor(gx[0], reinterpret_cast<const int8_t*>(gy[0]->data), rx, ry, r, g);
  int32_t lambda = alnApproxMinEigen(imgTruncToI32(g[0]), imgTruncToI32(g[1]),
                                     imgTruncToI32(g[3]));
  if (lambda < kMinEigen) return ALN_LK_LOST;

  int64_t prev[2];
  if (!trackCoarse(refLevels, gx, gy, frameLevels, levelCount, r, rx, ry, prev)) {
    return ALN_LK_LOST;
  }
  int64_t d[2], ix, iy;
  if (!trackFine(I0, gx[0], gy[0], frameLevels[0], r, rx, ry, prev, d, &ix, &iy)) {
    return ALN_LK_LOST;
  }
  *outX = x + float(d[0]) / 16.0f;
  *outY = y + float(d[1]) / 16.0f;
  if (refDesc == nullptr || curDesc == nullptr) return 0;
  const TrackerPlane* J0 = frameLevels[0];
  alnDescribePoint(J0->data, J0->stride, J0->width, J0->height, int32_t(ix), int32_t(iy),
                   curDesc);
  return alnHamming256(refDesc, curDesc);
}

// Descriptors only when both arrays are given.
int32_t alnLkTrackPoints(const TrackerPlane* const refLevels[], const TrackerPlane* const gx[],
                         const TrackerPlane* const gy[], const TrackerPlane* const frameLevels[],
                         int32_t levelCount, int32_t r, const float* x, const float* y, int32_t n,
                         float* outX, float* outY, int32_t* status, const uint8_t* refDesc,
                         uint8_t* curDesc) {
  if (x == nullptr || y == nullptr || outX == nullptr || outY == nullptr || status == nullptr ||
      n <= 0 || r < 0 || levelCount > 31 ||
      !pyramidsUsable(refLevels, gx, gy, frameLevels, levelCount)) {
    return 0;
  }
  const bool describe = refDesc != nullptr && curDesc != nullptr;
  int32_t tracked = 0;
  for (int32_t j = 0; j < n; ++j) {
    const int64_t at = int64_t(j) * ALN_DESC_BYTES;
    status[j] = alnLkTrackPoint(refLevels, gx, gy, frameLevels, levelCount, r, x[j], y[j],
                                &outX[j], &outY[j], describe ? refDesc + at : nullptr,
                                describe ? curDesc + at : nullptr);
    if (status[j] >= 0) ++tracked;
  }
  return tracked;
}
