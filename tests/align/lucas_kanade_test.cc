// Lucas-Kanade tracking: the tensor, the level-0 rounding, the start test,
// loss rules, identical images, descriptors, and points anywhere.
#include "align/lucas_kanade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "align/descriptor.h"
#include "align/tracker.h"
#include "support/memory.h"
#include "tracker_images.h"

namespace {

using vtrtest::GrayImage;
using vtrtest::MakeTexture;
using vtrtest::TestPool;

// The reference descriptor of a point at its nearest pixel.
void DescribeAt(const TrackerPlane* p, float x, float y, uint8_t* out) {
  alnDescribePoint(p->data, p->stride, p->width, p->height, int32_t(std::lround(x)),
                   int32_t(std::lround(y)), out);
}

// Points on a grid: columns x0, x0 + step, ... below x1, rows likewise.
void GridPoints(int32_t x0, int32_t x1, int32_t xStep, int32_t y0, int32_t y1, int32_t yStep,
                std::vector<float>* x, std::vector<float>* y) {
  for (int32_t py = y0; py < y1; py += yStep) {
    for (int32_t px = x0; px < x1; px += xStep) {
      x->push_back(float(px));
      y->push_back(float(py));
    }
  }
}

// Reference pyramid with gradients (from a tracker without points) and the
// pyramid of a frame (its slot 0 after tracking).
class Pyramids {
 public:
  Pyramids(CvxMemHandle mem, GrayImage& ref, GrayImage& frame) : mem_(mem) {
    PlanarImage r = ref.view(), f = frame.view();
    t_ = alnTrackerInit(mem, &r, 5, 4, 5, 0, 1, nullptr, nullptr);
    if (t_ != nullptr) alnTrackerTrack(t_, &f, nullptr, nullptr, 0);
  }
  ~Pyramids() { alnTrackerDestroy(mem_, t_); }
  bool ok() const { return t_ != nullptr; }
  // Tracks points with radius r over the first levels levels.
  int32_t Track(const std::vector<float>& x, const std::vector<float>& y, int32_t r,
                int32_t levels, bool describe) {
    size_t n = x.size();
    outX.assign(n, -1.0f);
    outY.assign(n, -1.0f);
    status.assign(n, -9);
    refDesc.assign(32 * n, 0);
    curDesc.assign(32 * n, 0);
    if (describe) {
      const TrackerPlane* p = t_->refLevels[0];
      for (size_t j = 0; j < n; ++j) {
        DescribeAt(p, x[j], y[j], refDesc.data() + 32 * j);
      }
    }
    return alnLkTrackPoints(t_->refLevels, t_->gradX, t_->gradY, t_->slotLevels[0], levels, r,
                            x.data(), y.data(), int32_t(n), outX.data(), outY.data(),
                            status.data(), describe ? refDesc.data() : nullptr,
                            describe ? curDesc.data() : nullptr);
  }
  std::vector<float> outX, outY;
  std::vector<int32_t> status;
  std::vector<uint8_t> refDesc, curDesc;
  FeatureTracker* tracker() const { return t_; }

 private:
  CvxMemHandle mem_;
  FeatureTracker* t_ = nullptr;
};

struct SixteenthCase {
  double d;
  int64_t want;
};

// trunc(16 d + 0.5): +1/32 moves by one sixteenth, -1/32 by none.
TEST(LucasKanade, LevelZeroCorrectionRounding) {
  const SixteenthCase cases[] = {{1.0 / 32, 1},  {-1.0 / 32, 0}, {0.0, 0},   {1.0, 16},
                                 {-1.0, -15},    {-0.1, -1},     {0.03, 0},  {2.5, 40},
                                 {std::nan(""), 0}};
  for (const SixteenthCase& c : cases) EXPECT_EQ(alnLkSixteenths(c.d), c.want) << c.d;
  EXPECT_EQ(alnLkSixteenths(1e300), std::numeric_limits<int64_t>::max());
}

// Means over the window clipped to the plane.
TEST(LucasKanade, TensorOfAClippedWindow) {
  TestPool pool;
  TrackerPlane* gx = alnGradPlaneCreate(pool.mem(), 5, 4);
  TrackerPlane* gy = alnGradPlaneCreate(pool.mem(), 5, 4);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      gx->data[y * gx->stride + x] = uint8_t(int8_t(x - 2));
      gy->data[y * gy->stride + x] = uint8_t(int8_t(y == 0 ? -3 : 1));
    }
  }
  const int8_t* gyData = reinterpret_cast<const int8_t*>(gy->data);
  double t[4];
  // Window (0..1) x (0..1): gx -2, -1; gy -3 (row 0), 1 (row 1).
  alnLkTensor(gx, gyData, 0, 0, 1, t);
  EXPECT_DOUBLE_EQ(t[0], (4 + 1 + 4 + 1) / 4.0);
  EXPECT_DOUBLE_EQ(t[1], (6 + 3 - 2 - 1) / 4.0);
  EXPECT_DOUBLE_EQ(t[2], t[1]);
  EXPECT_DOUBLE_EQ(t[3], (9 + 9 + 1 + 1) / 4.0);
  // Radius 0: the pixel itself.
  alnLkTensor(gx, gyData, 4, 3, 0, t);
  EXPECT_DOUBLE_EQ(t[0], 4.0);
  EXPECT_DOUBLE_EQ(t[1], 2.0);
  EXPECT_DOUBLE_EQ(t[3], 1.0);
  // The whole plane.
  alnLkTensor(gx, gyData, 2, 2, 10, t);
  EXPECT_DOUBLE_EQ(t[0], 4 * 10 / 20.0);
  EXPECT_DOUBLE_EQ(t[1], 0.0);
  EXPECT_DOUBLE_EQ(t[3], (5 * 9 + 15) / 20.0);
  // A window entirely outside the plane is empty: zeros, no division.
  alnLkTensor(gx, gyData, 40, -30, 2, t);
  for (double v : t) EXPECT_EQ(v, 0.0);
  alnGradPlaneFree(pool.mem(), gx);
  alnGradPlaneFree(pool.mem(), gy);
}

// Identical images: every point that passes the start test stays in place
// with status 0; flat points and points too near the border are lost and
// keep their (unrounded) position.
TEST(LucasKanade, IdenticalImageAndStartTest) {
  const int32_t w = 80, h = 64;
  GrayImage ref = MakeTexture(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 50; x < w; ++x) ref.at(x, y) = 140;  // flat right part
  }
  GrayImage frame = ref;
  TestPool pool;
  Pyramids p(pool.mem(), ref, frame);
  ASSERT_TRUE(p.ok());
  std::vector<float> x, y;
  GridPoints(12, 40, 3, 12, 52, 4, &x, &y);
  const size_t textured = x.size();
  const float lostX[] = {65.3f, 1.0f, 2.0f, 77.0f, 20.0f, 20.0f, -4.0f, 1e9f};
  const float lostY[] = {30.6f, 30.0f, 30.0f, 30.0f, 1.0f, 63.0f, 9.0f, 20.0f};
  for (size_t k = 0; k < std::size(lostX); ++k) {
    x.push_back(lostX[k]);
    y.push_back(lostY[k]);
  }
  int32_t tracked = p.Track(x, y, 10, 3, true);
  int32_t kept = 0;
  for (size_t j = 0; j < textured; ++j) {
    if (p.status[j] < 0) {
      EXPECT_EQ(p.outX[j], x[j]);
      continue;
    }
    ++kept;
    EXPECT_EQ(p.status[j], 0);
    EXPECT_EQ(p.outX[j], x[j]);
    EXPECT_EQ(p.outY[j], y[j]);
  }
  EXPECT_GT(kept, int32_t(textured * 3 / 4));
  EXPECT_EQ(tracked, kept);
  for (size_t j = textured; j < x.size(); ++j) {
    SCOPED_TRACE(testing::Message() << x[j] << ", " << y[j]);
    EXPECT_EQ(p.status[j], ALN_LK_LOST);
    EXPECT_EQ(p.outX[j], x[j]);
    EXPECT_EQ(p.outY[j], y[j]);
  }
  // Without descriptors the status of a tracked point is 0.
  p.Track(x, y, 10, 3, false);
  for (size_t j = 0; j < textured; ++j) EXPECT_LE(p.status[j], 0);
}

// rx = 2 passes the start test but survives level 0 only when tracked to
// the right (one level, so that no coarse level loses it first).
TEST(LucasKanade, ColumnTwoSurvivesOnlyMovingRight) {
  const int32_t w = 64, h = 48;
  GrayImage ref = MakeTexture(w, h, 5.0, 0.0);
  GrayImage same = ref;
  GrayImage right = MakeTexture(w, h, 7.0, 0.0);
  TestPool pool;
  std::vector<float> x, y;
  for (int32_t py = 8; py < 40; ++py) {
    x.push_back(2.0f);
    y.push_back(float(py));
  }
  Pyramids still(pool.mem(), ref, same);
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(still.Track(x, y, 10, 1, false), 0);
  Pyramids moved(pool.mem(), ref, right);
  ASSERT_TRUE(moved.ok());
  EXPECT_GT(moved.Track(x, y, 10, 1, false), 0);
  for (size_t j = 0; j < x.size(); ++j) {
    if (moved.status[j] >= 0) {
      EXPECT_NEAR(moved.outX[j], 4.0f, 0.25f);
    }
  }
}

// Over one level, a move of the window radius or more is lost: a 3-pixel
// shift tracked with radius 4 survives, with radius 3 it is lost.
TEST(LucasKanade, MoveOfTheRadiusIsLost) {
  const int32_t w = 64, h = 48;
  GrayImage ref = MakeTexture(w, h);
  GrayImage frame = MakeTexture(w, h, 3.0, 0.0);
  TestPool pool;
  Pyramids p(pool.mem(), ref, frame);
  ASSERT_TRUE(p.ok());
  std::vector<float> x, y;
  GridPoints(12, 48, 3, 12, 36, 3, &x, &y);
  int32_t wide = p.Track(x, y, 4, 1, false);
  int32_t near = 0;
  for (size_t j = 0; j < x.size(); ++j) {
    if (p.status[j] >= 0 && std::fabs(p.outX[j] - (x[j] + 3.0f)) <= 0.25f) ++near;
  }
  EXPECT_GT(near, 10);
  EXPECT_GT(wide, 0);
  int32_t lostByRadius = 0;
  p.Track(x, y, 3, 1, false);
  for (size_t j = 0; j < x.size(); ++j) {
    // Nothing that moved three pixels or more survives radius 3.
    if (p.status[j] >= 0) {
      EXPECT_LT(std::fabs(p.outX[j] - x[j]), 3.0f);
    } else {
      ++lostByRadius;
    }
  }
  EXPECT_GE(lostByRadius, near);
}

// Null or inconsistent arguments track nothing and write nothing.
TEST(LucasKanade, BadArguments) {
  GrayImage ref = MakeTexture(40, 32);
  GrayImage frame = ref;
  TestPool pool;
  Pyramids p(pool.mem(), ref, frame);
  ASSERT_TRUE(p.ok());
  FeatureTracker* t = p.tracker();
  float x = 20, y = 16, ox = -1, oy = -1;
  int32_t st = -9;
  EXPECT_EQ(alnLkTrackPoints(t->refLevels, t->gradX, t->gradY, t->slotLevels[0], 3, 10, &x, &y,
                             1, &ox, &oy, &st, nullptr, nullptr),
            1);
  st = -9;
  ox = -1;
  EXPECT_EQ(alnLkTrackPoints(nullptr, t->gradX, t->gradY, t->slotLevels[0], 3, 10, &x, &y, 1,
                             &ox, &oy, &st, nullptr, nullptr),
            0);
  EXPECT_EQ(alnLkTrackPoints(t->refLevels, t->gradX, t->gradY, t->slotLevels[0], 0, 10, &x, &y,
                             1, &ox, &oy, &st, nullptr, nullptr),
            0);
  EXPECT_EQ(alnLkTrackPoints(t->refLevels, t->gradX, t->gradY, t->slotLevels[0], 3, -1, &x, &y,
                             1, &ox, &oy, &st, nullptr, nullptr),
            0);
  // Level 3 does not exist in a 3-level tracker.
  EXPECT_EQ(alnLkTrackPoints(t->refLevels, t->gradX, t->gradY, t->slotLevels[0], 4, 10, &x, &y,
                             1, &ox, &oy, &st, nullptr, nullptr),
            0);
  EXPECT_EQ(alnLkTrackPoints(t->refLevels, t->gradX, t->gradY, t->slotLevels[0], 3, 10, &x, &y,
                             1, nullptr, &oy, &st, nullptr, nullptr),
            0);
  EXPECT_EQ(st, -9);
  EXPECT_EQ(ox, -1);
  // A frame level of another size is refused.
  TrackerPlane* other = alnPlaneCreate(pool.mem(), 41, 32);
  const TrackerPlane* mixed[] = {other, t->slotLevels[0][1], t->slotLevels[0][2]};
  EXPECT_EQ(alnLkTrackPoints(t->refLevels, t->gradX, t->gradY, mixed, 3, 10, &x, &y, 1, &ox,
                             &oy, &st, nullptr, nullptr),
            0);
  alnPlaneFree(pool.mem(), other);
}

}  // namespace
