// grid.cc: displacement grids and point residuals from a Homography.
#include "align/grid.h"

#include <float.h>
#include <math.h>

#include "align/homography.h"
#include "vantrel_hdr.h"

namespace {

constexpr double kTinyW = 1e-10;
// Saturation bound of grid values, far beyond any frame: it only guards the
// i32 conversion (and node-plus-position sums) against near-singular models.
constexpr int32_t kGridLimit = int32_t(1) << 30;

// The model's image of (X, Y) with |w| < 1e-10 replaced by +1e-10.
inline void MapPoint(const double m[4], const double t[2], const double p[2], double X, double Y,
                     double* u, double* v) {
  double w = alnDenominator(p, X, Y);
  if (w > -kTinyW && w < kTinyW) w = kTinyW;
  double nu, nv;
  alnNumerators(m, t, X, Y, &nu, &nv);
  *u = nu / w;
  *v = nv / w;
}

// f64 to f32 with finite values beyond the f32 range saturated (the plain
// conversion of such values is undefined).
inline float ToF32(double v) {
  if (isinf(v)) return float(v);
  if (v > double(FLT_MAX)) return FLT_MAX;
  if (v < -double(FLT_MAX)) return -FLT_MAX;
  return float(v);
}

}  // namespace

int32_t alnGridFromHomography(const double m[4], const double t[2], const double p[2],
                              int32_t* gridX, int32_t* gridY, int32_t k, int32_t cols,
                              int32_t rows) {
  if (cols < 1 || rows < 1) return HDR_OK;
  if (m == nullptr || t == nullptr || p == nullptr || gridX == nullptr || gridY == nullptr ||
      k < 1 || k > 30)
    return HDR_ERR_PARAM;
  // A node whose denominator nearly vanishes maps very far away; its value
  // saturates at +-2^30. Any displacement a real model gives is kept whole,
  // also on small grids whose span it exceeds.
  const int64_t cell = int64_t(1) << k, half = cell >> 1;
  for (int32_t j = 0; j < rows; ++j) {
    const double Y = double(int64_t(j) * cell - half);
    int32_t* outX = gridX + int64_t(j) * cols;
    int32_t* outY = gridY + int64_t(j) * cols;
    for (int32_t i = 0; i < cols; ++i) {
      const double X = double(int64_t(i) * cell - half);
      double u, v;
      MapPoint(m, t, p, X, Y, &u, &v);
      outX[i] = alnRoundToRange(X - u, -kGridLimit, kGridLimit);
      outY[i] = alnRoundToRange(Y - v, -kGridLimit, kGridLimit);
    }
  }
  return HDR_OK;
}

int32_t alnPointResiduals(const float* xRef, const float* yRef, float* x, float* y, int32_t n,
                          const double m[4], const double t[2], const double p[2]) {
  if (n < 1) return 1;
  if (xRef == nullptr || yRef == nullptr || x == nullptr || y == nullptr || m == nullptr ||
      t == nullptr || p == nullptr)
    return HDR_ERR_PARAM;
  for (int32_t j = 0; j < n; ++j) {
    double u, v;
    MapPoint(m, t, p, xRef[j], yRef[j], &u, &v);
    x[j] = ToF32(double(x[j]) - u);
    y[j] = ToF32(double(y[j]) - v);
  }
  return 1;
}
