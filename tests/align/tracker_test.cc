// Feature tracker: pyramid sizes, grid orientation, halving and gradients,
// tracking of known motions, slots, keep, bad input and memory failures.
#include "align/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "align/tracker_plane.h"
#include "image/alloc.h"
#include "support/memory.h"
#include "support/random.h"
#include "tracker_images.h"

namespace {

using vtrtest::GrayImage;
using vtrtest::MakeTexture;
using vtrtest::TestPool;

constexpr int32_t kMaxPoints = 128;

// The main engine's settings: 5 x 4 cells, 5 per cell, 128 points.
FeatureTracker* MakeTracker(CvxMemHandle mem, GrayImage& ref, int32_t slots = 1,
                            float* outX = nullptr, float* outY = nullptr) {
  PlanarImage img = ref.view();
  return alnTrackerInit(mem, &img, 5, 4, 5, kMaxPoints, slots, outX, outY);
}

// A point pair is kept downstream only when at most this many descriptor
// bits differ.
constexpr int32_t kKeptDistance = 44;

struct MotionCase {
  const char* name;
  double dx, dy, angle;  // content motion; rotation about the centre
  double worst;          // largest error of a kept point, pixels
  double median;         // largest median error, pixels
  int32_t minKept;       // kept points needed
};

// Every point whose descriptor still matches lands near the true position.
TEST(FeatureTracker, TracksKnownMotions) {
  const MotionCase cases[] = {
      {"integer (3, -2)", 3.0, -2.0, 0.0, 1.0 / 16, 1.0 / 16, 30},
      {"integer (-7, 5)", -7.0, 5.0, 0.0, 1.0 / 16, 1.0 / 16, 25},
      {"integer (12, 9)", 12.0, 9.0, 0.0, 1.0 / 16, 1.0 / 16, 15},
      {"integer (1, 0)", 1.0, 0.0, 0.0, 1.0 / 16, 1.0 / 16, 30},
      {"sub-pixel (0.5, -0.25)", 0.5, -0.25, 0.0, 1.0 / 8, 1.0 / 16, 30},
      {"sub-pixel (2.3, 1.7)", 2.3, 1.7, 0.0, 1.0 / 8, 1.0 / 16, 30},
      // Level-0 corrections are truncated after adding half a sixteenth, so
      // negative ones below 1.5 sixteenths are dropped: up to 3/32 of bias.
      {"sub-pixel (-4.6, 3.1)", -4.6, 3.1, 0.0, 1.0 / 8, 3.0 / 32, 25},
      {"sub-pixel (-0.3, -0.8)", -0.3, -0.8, 0.0, 1.0 / 8, 3.0 / 32, 25},
      {"rotation 1 degree", 1.0, 0.5, 0.01745, 1.0 / 4, 1.0 / 8, 25},
  };
  const int32_t w = 160, h = 120;
  GrayImage ref = MakeTexture(w, h);
  TestPool pool;
  FeatureTracker* t = MakeTracker(pool.mem(), ref);
  ASSERT_NE(t, nullptr);
  ASSERT_GT(t->pointCount, 30);
  for (const MotionCase& c : cases) {
    SCOPED_TRACE(c.name);
    GrayImage frame = MakeTexture(w, h, c.dx, c.dy, c.angle, w / 2.0, h / 2.0);
    PlanarImage img = frame.view();
    int32_t tracked = alnTrackerTrack(t, &img, nullptr, nullptr, 0);
    std::vector<double> errors;
    int32_t withStatus = 0;
    for (int32_t j = 0; j < t->pointCount; ++j) {
      if (t->trackStatus[j] >= 0) ++withStatus;
      if (t->trackStatus[j] < 0 || t->trackStatus[j] > kKeptDistance) continue;
      double ex, ey;
      vtrtest::MovedPoint(t->refX[j], t->refY[j], c.dx, c.dy, c.angle, w / 2.0, h / 2.0, &ex,
                          &ey);
      double err = std::fmax(std::fabs(t->trackX[j] - ex), std::fabs(t->trackY[j] - ey));
      EXPECT_LE(err, c.worst) << "point " << j << " at " << t->refX[j] << ", " << t->refY[j];
      errors.push_back(err);
    }
    EXPECT_EQ(tracked, withStatus);
    ASSERT_GE(int32_t(errors.size()), c.minKept);
    std::sort(errors.begin(), errors.end());
    EXPECT_LE(errors[errors.size() / 2], c.median);
  }
  alnTrackerDestroy(pool.mem(), t);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(pool.live(), 0);
}

// Tracking into the reference itself: every point that passes the start
// test stays where it is with identical descriptors.
TEST(FeatureTracker, IdenticalImageGivesStatusZero) {
  GrayImage ref = MakeTexture(96, 80);
  TestPool pool;
  std::vector<float> rx(kMaxPoints, -1.0f), ry(kMaxPoints, -1.0f);
  FeatureTracker* t = MakeTracker(pool.mem(), ref, 1, rx.data(), ry.data());
  ASSERT_NE(t, nullptr);
  ASSERT_GT(t->pointCount, 10);
  for (int32_t j = 0; j < t->pointCount; ++j) {
    EXPECT_EQ(rx[j], t->refX[j]);
    EXPECT_EQ(ry[j], t->refY[j]);
  }
  EXPECT_EQ(rx[t->pointCount], -1.0f);
  GrayImage same = ref;
  PlanarImage img = same.view();
  std::vector<float> ox(kMaxPoints, -1.0f), oy(kMaxPoints, -1.0f);
  EXPECT_EQ(alnTrackerTrack(t, &img, ox.data(), oy.data(), 0), t->pointCount);
  for (int32_t j = 0; j < t->pointCount; ++j) {
    EXPECT_EQ(t->trackStatus[j], 0);
    EXPECT_EQ(t->trackX[j], t->refX[j]);
    EXPECT_EQ(t->trackY[j], t->refY[j]);
    EXPECT_EQ(ox[j], t->refX[j]);
    EXPECT_EQ(oy[j], t->refY[j]);
  }
  EXPECT_EQ(ox[t->pointCount], -1.0f);
  alnTrackerDestroy(pool.mem(), t);
  EXPECT_EQ(pool.live(), 0);
}

}  // namespace
