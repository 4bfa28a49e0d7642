// Face geometry: landmark angles, regions of interest (the axis-aligned
// table and the turned stretch worked in f32), working scales, clamps, and
// angles or boxes that would otherwise reach undefined conversions.
#include "facemask/geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "facemask/fm_test.h"
#include "facemask/numeric.h"

namespace {

// The angle fmEstimateAngles gives one face with these landmarks.
int32_t AngleOf(std::vector<FacePoint> points) {
  FaceRect rect{0, 0, 10, 10};
  int32_t angle = 7;
  LandmarkSet set{points.data(), int32_t(points.size())};
  FaceList list{&rect, &angle, &set, 1};
  EXPECT_EQ(fmEstimateAngles(&list, 1000, 1000), FM_OK);
  return angle;
}

// A 16-point set whose eye means are (x1, y1) and (x2, y2): points 0 and 3
// around the first, 4 and 7 around the second.
std::vector<FacePoint> Eyes16(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  std::vector<FacePoint> p(16, FacePoint{500, 500});
  p[0] = {x1 - 5, y1 - 2};
  p[3] = {x1 + 5, y1 + 2};
  p[4] = {x2 - 5, y2 + 2};
  p[7] = {x2 + 5, y2 - 2};
  return p;
}

TEST(FmGeometryTest, AnglesFromLandmarks) {
  struct Case {
    std::vector<FacePoint> points;
    int32_t angle;
  } cases[] = {
      {{{100, 100}, {200, 100}, {0, 0}, {0, 0}}, 0},    // second eye right of the first
      {{{100, 200}, {100, 100}, {0, 0}, {0, 0}}, 90},   // straight above
      {{{200, 100}, {100, 100}, {0, 0}, {0, 0}}, 180},  // straight left
      {{{100, 100}, {100, 100}, {0, 0}, {0, 0}}, 270},  // equal
      {{{100, 100}, {100, 150}, {0, 0}, {0, 0}}, 270},  // straight below
      {{{100, 200}, {0, 100}, {0, 0}, {0, 0}}, 135},
      {{{100, 100}, {0, 200}, {0, 0}, {0, 0}}, 225},
      {Eyes16(300, 400, 400, 300), 45},  // rising 1 in 1 to the right
      {Eyes16(300, 300, 400, 400), 315},  // falling 1 in 1
      {std::vector<FacePoint>(10, FacePoint{1, 2}), 270},
  };
  for (const Case& c : cases) EXPECT_EQ(AngleOf(c.points), c.angle) << c.angle;
  std::vector<FacePoint> p95(95, FacePoint{0, 0});
  p95[39] = {100, 100}, p95[45] = {100, 100}, p95[51] = {200, 100}, p95[57] = {200, 100};
  EXPECT_EQ(AngleOf(p95), 0);
}

TEST(FmGeometryTest, EstimateClampsBoxesAndPointsAndKeepsOtherAngles) {
  FaceRect rects[2] = {{-5, -7, 120, 90}, {10, 10, 20, 20}};
  int32_t angles[2] = {33, 44};
  FacePoint pts[4] = {{-3, 5}, {150, 200}, {1, 1}, {2, 2}};
  LandmarkSet sets[2] = {{pts, 4}, {nullptr, 0}};
  FaceList list{rects, angles, sets, 2};
  EXPECT_EQ(fmEstimateAngles(&list, 100, 80), FM_OK);
  EXPECT_EQ(rects[0], (FaceRect{0, 0, 99, 79}));
  EXPECT_EQ(pts[0].x, 0);
  EXPECT_EQ(pts[1].x, 99);
  EXPECT_EQ(pts[1].y, 79);
  EXPECT_EQ(angles[0], 324);  // clamped eyes (0, 5) and (99, 79): atan(-74 / 99)
  EXPECT_EQ(angles[1], 44);
  EXPECT_EQ(fmEstimateAngles(nullptr, 100, 80), FM_ERR_NULL);
}

TEST(FmGeometryTest, ReduceAnglesIsAMathematicalModulo) {
  int32_t angles[] = {0, 359, 360, 450, -90, -360, -1, INT32_MIN, INT32_MAX};
  FaceList list{nullptr, angles, nullptr, 9};
  fmReduceAngles(&list);
  const int32_t want[] = {0, 359, 0, 90, 270, 0, 359, 232, 127};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(angles[i], want[i]) << i;
}

TEST(FmGeometryTest, RegionOfInterest) {
  const FaceRect box{200, 200, 300, 300};  // 100 x 100 in 1000 x 1000
  struct Case {
    int32_t angle;
    FaceRect roi;
  } cases[] = {
      {0, {175, 140, 325, 400}},   {90, {140, 175, 400, 325}},
      {180, {175, 100, 325, 360}}, {270, {100, 175, 360, 325}},
      {10, {175, 140, 325, 400}},  {350, {175, 140, 325, 400}},
      // Turned, worked in f32: s = 0.49902, c = 0.86659, L = h / c =
      // 115.395; A = -19, B = -33, C = 57, D = 100.
      {30, {181, 167, 357, 400}},
      // c x L = 99.99 at 45 degrees truncates to 99.
      {45, {167, 167, 399, 399}},
  };
  for (const Case& c : cases) {
    FaceRect roi;
    ASSERT_EQ(fmFaceRoi(&box, c.angle, 1000, 1000, FM_ROI_TOLERANCE, &roi), FM_OK);
    EXPECT_EQ(roi, c.roi) << c.angle;
  }
  // Clamped to the image at every side.
  const FaceRect corner{0, 0, 60, 50};
  FaceRect roi;
  fmFaceRoi(&corner, 0, 70, 80, FM_ROI_TOLERANCE, &roi);
  EXPECT_EQ(roi, (FaceRect{0, 0, 69, 79}));
  EXPECT_EQ(fmFaceRoi(nullptr, 0, 10, 10, 15, &roi), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmFaceRoi(&box, 0, 10, 10, 15, nullptr), FM_ERR_BAD_VALUE);
}

// Angles beyond one turn or below 0 and an empty box take the turned branch
// with infinite or NaN reaches; every conversion stays defined and the
// region stays inside the image.
TEST(FmGeometryTest, RegionOfInterestOfDegenerateInput) {
  const FaceRect flat{200, 300, 300, 300};
  const FaceRect box{200, 200, 300, 300};
  struct Case {
    const FaceRect* box;
    int32_t angle;
  } cases[] = {{&box, 450},  {&box, -90},       {&flat, 30},       {&flat, 0},
               {&flat, 450}, {&box, INT32_MAX}, {&box, INT32_MIN}, {&box, 1000000007}};
  for (const Case& c : cases) {
    FaceRect roi;
    ASSERT_EQ(fmFaceRoi(c.box, c.angle, 1000, 800, FM_ROI_TOLERANCE, &roi), FM_OK);
    EXPECT_GE(roi.left, 0) << c.angle;
    EXPECT_GE(roi.top, 0) << c.angle;
    EXPECT_LE(roi.right, 999) << c.angle;
    EXPECT_LE(roi.bottom, 799) << c.angle;
    EXPECT_LE(roi.left, c.box->left) << c.angle;
    EXPECT_GE(roi.right, c.box->right) << c.angle;
  }
  const FaceRect wild{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  FaceRect roi;
  EXPECT_EQ(fmFaceRoi(&wild, 30, 100, 100, FM_ROI_TOLERANCE, &roi), FM_OK);
  EXPECT_EQ(fmFaceRoi(&wild, 0, 100, 100, FM_ROI_TOLERANCE, &roi), FM_OK);
  EXPECT_EQ(roi, (FaceRect{0, 0, 99, 99}));
}

TEST(FmGeometryTest, WorkingScale) {
  struct Case {
    FaceRect roi;
    int32_t size, angle;
    float minScale, scale;
  } cases[] = {
      {{0, 0, 400, 400}, 45, 0, 1.0f, 1.0f},     // never enlarges
      {{0, 0, 100, 100}, 650, 0, 1.0f, 10.0f},   // 650 / 65 in a small region
      {{0, 0, 100, 100}, 650, 0, 12.0f, 12.0f},  // unless minScale is larger
      {{0, 0, 400, 400}, 90, 0, 1.0f, 2.0f},     // min(90 / 45, max(2.83, 1.38))
      {{0, 0, 10, 10}, 40, 0, 3.0f, 1.0f},       // the 45-pixel floor beats minScale
  };
  for (const Case& c : cases) {
    float scale = 0.0f;
    ASSERT_EQ(fmFaceScale(&c.roi, c.size, c.angle, c.minScale, &scale), FM_OK);
    EXPECT_EQ(scale, c.scale) << c.size;
  }
  // Turned regions are measured by their rotated box: 400 x 400 at 30
  // degrees spans 399 (0.866 + 0.499) + 0.5 = 545 pixels a side.
  int32_t w = 0, h = 0;
  ASSERT_EQ(fmRotatedBoxSize(400, 400, 30, &w, &h), FM_OK);
  EXPECT_EQ(w, 545);
  EXPECT_EQ(h, 545);
  const FaceRect roi{0, 0, 400, 400};
  float scale;
  fmFaceScale(&roi, 200, 30, 1.0f, &scale);  // 200 / 65 < area < 200 / 45
  EXPECT_FLOAT_EQ(scale, fmSqrt(545.0f * 545.0f / 20000.0f));
  ASSERT_EQ(fmRotatedBoxSize(101, 51, 0, &w, &h), FM_OK);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  ASSERT_EQ(fmRotatedBoxSize(101, 51, 90, &w, &h), FM_OK);
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(fmRotatedBoxSize(1, 1, 0, nullptr, &h), FM_ERR_NULL);
  EXPECT_EQ(fmFaceScale(nullptr, 1, 0, 1.0f, &scale), FM_ERR_BAD_VALUE);
}

TEST(FmGeometryTest, ClampFace) {
  FacePoint pts[2] = {{-4, 30}, {12, -1}};
  FaceRecord rec{{-3, 2, 40, 25}, 0, 2, pts};
  EXPECT_EQ(fmClampFace(&rec, 20, 10), FM_OK);
  EXPECT_EQ(rec.box, (FaceRect{0, 2, 19, 9}));
  EXPECT_EQ(pts[0].x, 0);
  EXPECT_EQ(pts[0].y, 9);
  EXPECT_EQ(pts[1].x, 12);
  EXPECT_EQ(pts[1].y, 0);
  // Without points the mapped box stays, right and bottom may equal W, H.
  FaceRecord bare{{0, 0, 20, 10}, 0, 0, nullptr};
  EXPECT_EQ(fmClampFace(&bare, 20, 10), FM_OK);
  EXPECT_EQ(bare.box, (FaceRect{0, 0, 20, 10}));
  // A side of 1 clamps everything to 0.
  FaceRecord thin{{3, 4, 5, 6}, 0, 2, pts};
  EXPECT_EQ(fmClampFace(&thin, 1, 1), FM_OK);
  EXPECT_EQ(thin.box, (FaceRect{0, 0, 0, 0}));
  FaceRecord bad{{0, 0, 1, 1}, 0, -1, pts};
  EXPECT_EQ(fmClampFace(&bad, 20, 10), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmClampFace(nullptr, 20, 10), FM_ERR_NULL);
}

}  // namespace
