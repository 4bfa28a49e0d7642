// geometry.cc: face angles from landmarks, regions of interest, working
// scales and record clamps. The float steps follow a fixed order of f32 and
// f64 operations; conversions to integers are clamped, so any box and angle
// a caller passes gives a defined result.
#include "facemask/geometry.h"

#include <math.h>

#include "facemask/numeric.h"
#include "image/numeric.h"

namespace {

// Turns face boxes, angles and landmarks into the region and working scale used for each face.
// Angles are normalised or derived from the eye points, and boxes and points are clamped into the
// image, all in place. fmFaceRoi then stretches a box along the face's axis, and fmFaceScale picks
// a reduction from such a region, measuring tilted ones through fmRotatedBoxSize.
constexpr double kFmPi64 = 3.14159265358979323846;

// A 64-bit coordinate narrowed into the i32 range.
inline int32_t fmNarrow(int64_t v) {
  return int32_t(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

inline int64_t fmAbs64(int64_t v) { return v < 0 ? -v : v; }

inline float fmMaxF(float a, float b) { return b > a ? b : a; }
inline float fmMinF(float a, float b) { return b < a ? b : a; }

// Mean of two coordinates, halved toward zero.
inline int32_t fmMean2(int32_t a, int32_t b) { return int32_t((int64_t(a) + b) / 2); }

// Angle of the eye line from E1 to E2 (image rows grow downward).
int32_t fmEyeLineAngle(FacePoint e1, FacePoint e2) {
  // dy is taken upward, against the row direction, so angles grow counter-clockwise on screen.
  int64_t dx = int64_t(e2.x) - e1.x;
  int64_t dy = int64_t(e1.y) - e2.y;
  // A vertical line would divide by zero. Coinciding points also land here, with dy = 0, and give
  // 270.
  if (dx == 0) return dy > 0 ? 90 : 270;
  if (dy == 0) return dx > 0 ? 0 : 180;
  // The product by 180 in f32, the division by pi in f64.
  float product = fmAtan(float(dy) / float(dx)) * 180.0f;
  int32_t t = imgTruncToI32(double(product) / kFmPi64);
  // The arctangent covers only -90..90, so the signs pick the quadrant: dx 10, dy -5 gives -26 and
  // then 334, while dx -10, dy 5 gives 154. A slope that truncates to 0 with dy < 0 returns 360,
  // not 0.
  if (dx < 0) return t + 180;
  if (dy < 0) return t + 360;
  return t;
}

// Angle of a landmark set with points: eye centres by the set's layout.
int32_t fmLandmarkAngle(const LandmarkSet& set) {
  const FacePoint* p = set.points;
  FacePoint e1, e2;
  if (set.count == 4) {
    e1 = p[0];
    e2 = p[1];
  } else if (set.count == 16) {
    e1 = FacePoint{fmMean2(p[0].x, p[3].x), fmMean2(p[0].y, p[3].y)};
    e2 = FacePoint{fmMean2(p[4].x, p[7].x), fmMean2(p[4].y, p[7].y)};
  } else if (set.count == 95) {
    e1 = FacePoint{fmMean2(p[39].x, p[45].x), fmMean2(p[39].y, p[45].y)};
    e2 = FacePoint{fmMean2(p[51].x, p[57].x), fmMean2(p[51].y, p[57].y)};
  } else {
    // Other counts have no known eye points and get the same 270 as coinciding ones.
    return 270;
  }
  return fmEyeLineAngle(e1, e2);
}

void fmClampBox(FaceRect* b, int32_t width, int32_t height) {
  b->left = fmClampToSize(b->left, width);
  // An exclusive right edge equal to width becomes width - 1, and a box wholly to the right of the
  // image collapses to zero width.
  b->right = fmClampToSize(b->right, width);
  b->top = fmClampToSize(b->top, height);
  b->bottom = fmClampToSize(b->bottom, height);
}

void fmClampPoints(FacePoint* p, int32_t count, int32_t width, int32_t height) {
  for (int32_t i = 0; i < count; ++i) {
    p[i].x = fmClampToSize(p[i].x, width);
    p[i].y = fmClampToSize(p[i].y, height);
  }
}

// (i32) of the f64 product f x v, truncated toward zero.
inline int64_t fmMargin(double f, int64_t v) { return imgTruncToI32(f * double(v)); }

}  // namespace

void fmReduceAngles(FaceList* list) {
  if (list == nullptr || list->angles == nullptr) return;
  for (int32_t i = 0; i < list->count; ++i) {
    // The remainder keeps the sign of the dividend, so -90 stays -90 and needs the 360 added to
    // become 270.
    int32_t a = list->angles[i] % 360;
    list->angles[i] = a < 0 ? a + 360 : a;
  }
}

int32_t fmEstimateAngles(FaceList* list, int32_t width, int32_t height) {
  if (list == nullptr) return FM_ERR_NULL;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->rects != nullptr) fmClampBox(&list->rects[i], width, height);
    if (list->landmarks == nullptr) continue;
    LandmarkSet& set = list->landmarks[i];
    if (set.points == nullptr || set.count < 1) continue;
    fmClampPoints(set.points, set.count, width, height);
    // The points were clamped just above, so the angle describes the clamped positions. Faces
    // without landmarks keep the angle they came with.
    if (list->angles != nullptr) list->angles[i] = fmLandmarkAngle(set);
  }
  return FM_OK;
}

int32_t fmClampFace(FaceRecord* rec, int32_t width, int32_t height) {
  if (rec == nullptr) return FM_ERR_NULL;
  // Without landmarks the box is left unclamped as well.
  if (rec->points == nullptr) return FM_OK;
  if (rec->pointCount < 0) return FM_ERR_BAD_VALUE;
  fmClampBox(&rec->box, width, height);
  fmClampPoints(rec->points, rec->pointCount, width, height);
  return FM_OK;
}

int32_t fmFaceRoi(const FaceRect* box, int32_t angle, int32_t width, int32_t height,
                  int32_t tolerance, FaceRect* out) {
  if (box == nullptr || out == nullptr) return FM_ERR_BAD_VALUE;
  const int64_t w = int64_t(box->right) - box->left;
  const int64_t h = int64_t(box->bottom) - box->top;
  const int64_t a = angle;
  int64_t growLeft, growRight, growTop, growBottom;  // signed moves of each side
  bool aligned = false;
  // The test is strict, so a tolerance of 0 sends each angle, even 0 or 90, to the trigonometric
  // branch.
  for (int64_t k = 0; k <= 4; ++k) aligned = aligned || fmAbs64(a - 90 * k) < tolerance;
  if (aligned) {
    // Growth is lopsided along the face's axis: a 100 x 100 box at angle 0 gains 25 on either
    // side, 60 above and 100 below.
    if ((a >= 0 && a <= 45) || a > 314) {
      growLeft = fmMargin(-0.25, w), growRight = fmMargin(0.25, w);
      growTop = fmMargin(-0.6, h), growBottom = fmMargin(1.0, h);
    } else if (a >= 46 && a <= 134) {
      growLeft = fmMargin(-0.6, w), growRight = fmMargin(1.0, w);
      growTop = fmMargin(-0.25, h), growBottom = fmMargin(0.25, h);
    } else if (a >= 135 && a <= 225) {
      growLeft = fmMargin(-0.25, w), growRight = fmMargin(0.25, w);
      growTop = fmMargin(-1.0, h), growBottom = fmMargin(0.6, h);
    } else {  // 226..314, or negative
      growLeft = fmMargin(-1.0, w), growRight = fmMargin(0.6, w);
      growTop = fmMargin(-0.25, h), growBottom = fmMargin(0.25, h);
    }
  } else {
    // The face axis points along (s, c): stretch the box by L that way and
    // by L / 3 the other way.
    const float t = float(double(angle) * kFmPi64 / 180.0);
    const float s = fmSin(t);
    const float c = fmCos(t);
    float reach;
    if (a == 0 || a == 180) {
      reach = float(h);
    } else if (a == 90 || a == 270) {
      reach = float(w);
    } else {
      // r is the angle at which the axis passes through a corner of the box. Between r and its
      // mirror image the axis leaves through a vertical side, otherwise through the top or bottom,
      // and reach is the matching length.
      const float r = fmAtan(float(w) / float(h));
      if ((r < t && t < kFmPi - r) || (kFmPi + r < t && t < 2.0f * kFmPi - r)) {
        reach = float(w) / fabsf(s);
      } else {
        reach = float(h) / fabsf(c);
      }
    }
    const float back = float(double(reach) * (-1.0 / 3.0));
    const int64_t A = imgTruncToI32(back * s);
    const int64_t B = imgTruncToI32(back * c);
    const int64_t C = imgTruncToI32(s * reach);
    const int64_t D = imgTruncToI32(c * reach);
    // s and c change sign with the angle, so the moves are sorted. For a 100 x 100 box at 30
    // degrees, A = -19 and C = 57; at 210 degrees they are 19 and -57, and the long side moves
    // left.
    growLeft = A < C ? A : C, growRight = A > C ? A : C;
    growTop = B < D ? B : D, growBottom = B > D ? B : D;
  }
  const int64_t left = int64_t(box->left) + growLeft;
  const int64_t right = int64_t(box->right) + growRight;
  const int64_t top = int64_t(box->top) + growTop;
  const int64_t bottom = int64_t(box->bottom) + growBottom;
  out->left = fmNarrow(left > 0 ? left : 0);
  out->top = fmNarrow(top > 0 ? top : 0);
  // The limit is the last pixel index, not the width, even though the box's right edge is
  // exclusive.
  out->right = fmNarrow(right < int64_t(width) - 1 ? right : int64_t(width) - 1);
  out->bottom = fmNarrow(bottom < int64_t(height) - 1 ? bottom : int64_t(height) - 1);
  return FM_OK;
}

int32_t fmFaceScale(const FaceRect* roi, int32_t size, int32_t angle, float minScale,
                    float* out) {
  if (roi == nullptr || out == nullptr) return FM_ERR_BAD_VALUE;
  int32_t rw = fmNarrow(int64_t(roi->right) - roi->left);
  int32_t rh = fmNarrow(int64_t(roi->bottom) - roi->top);
  // The dimensions are passed by value, so writing the results back into rw and rh is fine.
  if (angle >= 20 && angle <= 340) fmRotatedBoxSize(rw, rh, angle, &rw, &rh);
  // Aims at about 20000 pixels after scaling: 400 x 200 gives sqrt(4) = 2.
  const float area = fmSqrt(float(int64_t(rw) * rh) / 20000.0f);
  const float shortest = float(double(size) / 65.0);
  const float longest = float(double(size) / 45.0);
  float scale = fmMaxF(fmMaxF(area, shortest), minScale);
  // The cap comes after minScale and can override it, and the final floor of 1 rules out
  // enlarging. With size 180 the bounds are about 2.77 and 4, so an area scale of 2 rises to 2.77.
  scale = fmMinF(scale, longest);
  *out = fmMaxF(scale, 1.0f);
  return FM_OK;
}

int32_t fmRotatedBoxSize(int32_t width, int32_t height, int32_t angle, int32_t* outWidth,
                         int32_t* outHeight) {
  if (outWidth == nullptr || outHeight == nullptr) return FM_ERR_NULL;
  const float t = float(angle) * kFmPi / 180.0f;
  const float c = fabsf(fmCos(t));
  const float s = fabsf(fmSin(t));
  // Measures between the outermost pixel centres, so results are one below a pixel count: 101 x 51
  // at 90 degrees gives 50 x 100. The 0.5 below rounds to nearest.
  const float w = float(int64_t(width) - 1);
  const float h = float(int64_t(height) - 1);
  *outWidth = imgTruncToI32(w * c + h * s + 0.5f);
  *outHeight = imgTruncToI32(w * s + h * c + 0.5f);
  return FM_OK;
}
