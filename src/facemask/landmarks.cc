// landmarks.cc: landmark layouts and the shapes built from them. Sums and
// squares are taken in 64 bits; square roots clamp their argument.
#include "facemask/landmarks.h"

#include "facemask/numeric.h"
#include "image/numeric.h"

namespace {

// 95-point indices of the 16-point layout; the last point is the mean of
// points 67 and 70.
constexpr int32_t kFm95To16[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};

// The clamp comes before the narrowing, so a huge squared distance gives the largest root instead
// of wrapping to a small one.
inline uint32_t fmIsqrt64(int64_t v) {
  return isqrt32(v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v < 0 ? 0 : v));
}

inline int32_t fmNarrow(int64_t v) {
  return int32_t(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

// Mean of n points (sums divided by n toward zero).
FacePoint fmMeanOf(const FacePoint* p, const int32_t* idx, int32_t n) {
  // Sums in 64 bits, so large coordinates cannot overflow; n must be at least 1.
  int64_t x = 0, y = 0;
  for (int32_t i = 0; i < n; ++i) x += p[idx[i]].x, y += p[idx[i]].y;
  return FacePoint{fmNarrow(x / n), fmNarrow(y / n)};
}

}  // namespace

int32_t fmPoints95To16(const FacePoint* pts95, FacePoint pts16[16], int32_t width,
                       int32_t height) {
  if (pts95 == nullptr || pts16 == nullptr) return FM_ERR_NULL;
  for (int32_t k = 0; k < 15; ++k) pts16[k] = pts95[kFm95To16[k]];
  static const int32_t kMouth[2] = {67, 70};
  pts16[15] = fmMeanOf(pts95, kMouth, 2);
  // Clamping comes after the mean, so point 15 averages the raw positions of its two points.
  for (int32_t k = 0; k < 16; ++k) {
    pts16[k].x = fmClampToSize(pts16[k].x, width);
    pts16[k].y = fmClampToSize(pts16[k].y, height);
  }
  return FM_OK;
}

int32_t fmNeckDisc(const FacePoint pts16[16], int32_t centre[2], int32_t* r) {
  if (pts16 == nullptr || centre == nullptr || r == nullptr) return FM_ERR_NULL;
  static const int32_t kEyes[4] = {0, 3, 4, 7}, kMouth[4] = {8, 9, 10, 11};
  const FacePoint e = fmMeanOf(pts16, kEyes, 4), mo = fmMeanOf(pts16, kMouth, 4);
  const int64_t dx = int64_t(mo.x) - e.x, dy = int64_t(mo.y) - e.y;
  // The + 1 avoids a division by zero when both means coincide; the centre is then Mo itself. It
  // also makes the step slightly short: E = (100, 100) and Mo = (100, 160) give n = 61, a step of
  // 7680 / 61 = 125 and the centre (100, 285).
  const int64_t n = int64_t(fmIsqrt64(dx * dx + dy * dy)) + 1;
  centre[0] = fmNarrow(mo.x + dx * 128 / n);
  centre[1] = fmNarrow(mo.y + dy * 128 / n);
  *r = 128;
  return FM_OK;
}

int32_t fmLandmarkEllipse(const FacePoint pts16[16], int32_t pts[6], float widen, float lengthen) {
  if (pts16 == nullptr || pts == nullptr) return FM_ERR_NULL;
  const FacePoint A = pts16[12], B = pts16[13];
  const int64_t bx = int64_t(B.x) - A.x, by = int64_t(B.y) - A.y;
  const int64_t d = fmIsqrt64(bx * bx + by * by);
  // Every division below is by d, so coinciding points must be refused first.
  if (d == 0) return FM_ERR_BAD_VALUE;
  static const int32_t kChin[3] = {3, 4, 15};
  const FacePoint Q = fmMeanOf(pts16, kChin, 3);
  const int64_t midX = (int64_t(A.x) + B.x) / 2, midY = (int64_t(A.y) + B.y) / 2;
  // Signed offset of Q from the midpoint along A-B. Removing it centres E between A and B: for A =
  // (100, 100), B = (200, 100), Q = (160, 120), t is 10 and E is (150, 120).
  const int64_t t = (bx * (Q.x - midX) + by * (Q.y - midY)) / d;
  const int64_t ex = Q.x - bx * t / d, ey = Q.y - by * t / d;
  const int64_t hx = ex - pts16[14].x, hy = ey - pts16[14].y;
  const int64_t h = fmIsqrt64(hx * hx + hy * hy);
  const float w = 1.0f + widen, l = 1.0f + lengthen;
  const float fx = float(ex), fy = float(ey);
  pts[0] = imgTruncToI32(fx + float(bx) * w / 2.0f);
  pts[1] = imgTruncToI32(fy + float(by) * w / 2.0f);
  pts[4] = imgTruncToI32(fx - float(bx) * w / 2.0f);
  pts[5] = imgTruncToI32(fy - float(by) * w / 2.0f);
  // The perpendicular is (-by, bx), so swapping A and B puts P1 on the opposite side of E. In the
  // example above, with point 14 at (150, 180) and lengthen 0, h is 60 and P1 is (150, 180).
  pts[2] = imgTruncToI32(fx + float(-by * h) * l / float(d));
  pts[3] = imgTruncToI32(fy + float(bx * h) * l / float(d));
  return FM_OK;
}
