// Feature tracker: pyramid sizes, grid orientation, halving and gradients,
// tracking of known motions, slots, keep, bad input and memory failures.
#include "align/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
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

class TrackedMotion : public testing::TestWithParam<MotionCase> {};

// Every point whose descriptor still matches lands near the true position.
TEST_P(TrackedMotion, LandsNearTheTruth) {
  const MotionCase& c = GetParam();
  const int32_t w = 160, h = 120;
  GrayImage ref = MakeTexture(w, h);
  TestPool pool;
  FeatureTracker* t = MakeTracker(pool.mem(), ref);
  ASSERT_NE(t, nullptr);
  ASSERT_GT(t->pointCount, 30);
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
  alnTrackerDestroy(pool.mem(), t);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(pool.live(), 0);
}

const MotionCase kMotions[] = {
    {"integer_3_m2", 3.0, -2.0, 0.0, 1.0 / 16, 1.0 / 16, 30},
    {"integer_m7_5", -7.0, 5.0, 0.0, 1.0 / 16, 1.0 / 16, 25},
    {"integer_12_9", 12.0, 9.0, 0.0, 1.0 / 16, 1.0 / 16, 15},
    {"integer_1_0", 1.0, 0.0, 0.0, 1.0 / 16, 1.0 / 16, 30},
    {"subpixel_0p5_m0p25", 0.5, -0.25, 0.0, 1.0 / 8, 1.0 / 16, 30},
    {"subpixel_2p3_1p7", 2.3, 1.7, 0.0, 1.0 / 8, 1.0 / 16, 30},
    // Level-0 corrections are truncated after adding half a sixteenth, so
    // negative ones below 1.5 sixteenths are dropped: up to 3/32 of bias.
    {"subpixel_m4p6_3p1", -4.6, 3.1, 0.0, 1.0 / 8, 3.0 / 32, 25},
    {"subpixel_m0p3_m0p8", -0.3, -0.8, 0.0, 1.0 / 8, 3.0 / 32, 25},
    {"rotation_1_degree", 1.0, 0.5, 0.01745, 1.0 / 4, 1.0 / 8, 25},
};
INSTANTIATE_TEST_SUITE_P(Motions, TrackedMotion, testing::ValuesIn(kMotions),
                         [](const testing::TestParamInfo<MotionCase>& info) {
                           return std::string(info.param.name);
                         });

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

struct LevelCase {
  int32_t width, height;
  int32_t levels;
};

// 3 levels below 921601 pixels, 4 from there on; level L is (w >> L) x (h >> L).
TEST(FeatureTracker, PyramidLevels) {
  const LevelCase cases[] = {{500, 374, 3}, {1280, 720, 3}, {1281, 720, 4}, {33, 21, 3}};
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    GrayImage ref(c.width, c.height, 90);
    TestPool pool(size_t(32) << 20);
    FeatureTracker* t = MakeTracker(pool.mem(), ref);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->levelCount, c.levels);
    for (int32_t L = 0; L < ALN_MAX_LEVELS; ++L) {
      if (L >= c.levels) {
        EXPECT_EQ(t->refLevels[L], nullptr);
        EXPECT_EQ(t->slotLevels[0][L], nullptr);
        continue;
      }
      const TrackerPlane* planes[] = {t->refLevels[L], t->gradX[L], t->gradY[L],
                                      t->slotLevels[0][L]};
      for (const TrackerPlane* p : planes) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->width, c.width >> L);
        EXPECT_EQ(p->height, c.height >> L);
        EXPECT_EQ(p->stride, ((c.width >> L) + 3) & ~3);
      }
    }
    EXPECT_EQ(t->slotTable, &t->slotLevels[0][0]);
    // A uniform reference has no gradients and so no corners.
    EXPECT_EQ(t->pointCount, 0);
    PlanarImage img = ref.view();
    EXPECT_EQ(alnTrackerTrack(t, &img, nullptr, nullptr, 0), 0);
    alnTrackerDestroy(pool.mem(), t);
    EXPECT_EQ(pool.live(), 0);
  }
}

// The level sizes named for a 500 x 374 reference.
TEST(FeatureTracker, LevelSizesOf500x374) {
  GrayImage ref(500, 374, 7);
  TestPool pool;
  FeatureTracker* t = MakeTracker(pool.mem(), ref);
  ASSERT_NE(t, nullptr);
  const int32_t sizes[3][2] = {{500, 374}, {250, 187}, {125, 93}};
  for (int32_t L = 0; L < 3; ++L) {
    EXPECT_EQ(t->refLevels[L]->width, sizes[L][0]);
    EXPECT_EQ(t->refLevels[L]->height, sizes[L][1]);
  }
  alnTrackerDestroy(pool.mem(), t);
}

struct GridCase {
  int32_t width, height, gridA, gridB;
  int32_t cols, rows;
};

// The larger count runs along the longer side; a square keeps the order.
TEST(FeatureTracker, GridFollowsTheLongerSide) {
  const GridCase cases[] = {{300, 400, 5, 4, 4, 5}, {300, 400, 4, 5, 4, 5},
                            {400, 300, 4, 5, 5, 4}, {400, 300, 5, 4, 5, 4},
                            {64, 64, 4, 5, 4, 5},   {64, 64, 5, 4, 5, 4}};
  for (const GridCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " grid " << c.gridA
                                    << " x " << c.gridB);
    GrayImage ref(c.width, c.height, 50);
    PlanarImage img = ref.view();
    TestPool pool;
    FeatureTracker* t = alnTrackerInit(pool.mem(), &img, c.gridA, c.gridB, 5, 128, 1,
                                       nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cellCols, c.cols);
    EXPECT_EQ(t->cellRows, c.rows);
    alnTrackerDestroy(pool.mem(), t);
  }
}

// Points lie inside the 10-pixel margin, at least the corner spacing apart
// where taken in the same cell, and the caps hold.
TEST(FeatureTracker, PointsInsideTheMarginAndCapped) {
  GrayImage ref = MakeTexture(160, 120);
  TestPool pool;
  for (int32_t maxPoints : {128, 12, 1, 0}) {
    SCOPED_TRACE(maxPoints);
    PlanarImage img = ref.view();
    FeatureTracker* t = alnTrackerInit(pool.mem(), &img, 5, 4, 2, maxPoints, 1, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_LE(t->pointCount, maxPoints);
    EXPECT_LE(t->pointCount, 5 * 4 * 2);
    if (maxPoints > 1) {
      EXPECT_GT(t->pointCount, 0);
    }
    for (int32_t j = 0; j < t->pointCount; ++j) {
      EXPECT_GE(t->refX[j], 10.0f);
      EXPECT_LT(t->refX[j], 150.0f);
      EXPECT_GE(t->refY[j], 10.0f);
      EXPECT_LT(t->refY[j], 110.0f);
    }
    alnTrackerDestroy(pool.mem(), t);
  }
  EXPECT_EQ(pool.live(), 0);
}

// Halving a 4 x 4 ramp 16 (x + y) by hand: row 0 weighs source row 0 three
// times, and column 0 likewise.
TEST(TrackerPyramid, HalvesByHand) {
  TestPool pool;
  TrackerPlane* src = alnPlaneCreate(pool.mem(), 4, 4);
  TrackerPlane* dst = alnPlaneCreate(pool.mem(), 2, 2);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dst, nullptr);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) src->data[y * src->stride + x] = uint8_t(16 * (x + y));
  }
  int32_t scratch[16];
  ASSERT_EQ(alnBuildNextLevel(scratch, src, dst), HDR_OK);
  EXPECT_EQ(dst->data[0], 8);   // (3 (3*0 + 16) + (3*16 + 32)) >> 4
  EXPECT_EQ(dst->data[1], 36);  // (80 + 2 * 144 + 208) >> 4
  EXPECT_EQ(dst->data[dst->stride], 36);
  EXPECT_EQ(dst->data[dst->stride + 1], 64);
  alnPlaneFree(pool.mem(), src);
  alnPlaneFree(pool.mem(), dst);
}

// Reference halving straight from the formula, edges replicated.
uint8_t HalvedPixel(const TrackerPlane* s, int32_t x, int32_t y) {
  auto at = [&](int32_t c, int32_t r) {
    return int32_t(s->data[std::max(r, 0) * s->stride + std::max(c, 0)]);
  };
  auto col = [&](int32_t c) { return at(c, 2 * y - 1) + 2 * at(c, 2 * y) + at(c, 2 * y + 1); };
  return uint8_t((col(2 * x - 1) + 2 * col(2 * x) + col(2 * x + 1)) >> 4);
}

// Odd sizes lose the last column and row; every pixel equals the formula.
TEST(TrackerPyramid, HalvingMatchesTheFormulaOnOddSizes) {
  TestPool pool;
  for (int32_t w : {1, 2, 3, 7, 17}) {
    for (int32_t h : {1, 2, 5, 9}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      TrackerPlane* src = alnPlaneCreate(pool.mem(), w, h);
      TrackerPlane* dst = alnPlaneCreate(pool.mem(), w / 2, h / 2);
      ASSERT_NE(src, nullptr);
      ASSERT_NE(dst, nullptr);
      vtrtest::FillRandom(src->data, size_t(src->stride) * h, uint32_t(w * 31 + h));
      std::vector<int32_t> scratch(size_t(w) + 1);
      ASSERT_EQ(alnBuildNextLevel(scratch.data(), src, dst), HDR_OK);
      for (int32_t y = 0; y < h / 2; ++y) {
        for (int32_t x = 0; x < w / 2; ++x) {
          EXPECT_EQ(dst->data[y * dst->stride + x], HalvedPixel(src, x, y)) << x << ", " << y;
        }
      }
      alnPlaneFree(pool.mem(), src);
      alnPlaneFree(pool.mem(), dst);
    }
  }
  EXPECT_EQ(pool.live(), 0);
}

// Too small a source, or a null pointer, builds nothing.
TEST(TrackerPyramid, BuildNextLevelRejectsBadSizes) {
  TestPool pool;
  TrackerPlane* src = alnPlaneCreate(pool.mem(), 5, 4);
  TrackerPlane* dst = alnPlaneCreate(pool.mem(), 3, 2);
  TrackerPlane* low = alnPlaneCreate(pool.mem(), 2, 3);
  std::memset(dst->data, 0xAB, size_t(dst->stride) * 2);
  int32_t scratch[32];
  EXPECT_EQ(alnBuildNextLevel(scratch, src, dst), HDR_ERR_PARAM);
  EXPECT_EQ(alnBuildNextLevel(scratch, src, low), HDR_ERR_PARAM);
  EXPECT_EQ(alnBuildNextLevel(nullptr, src, low), HDR_ERR_PARAM);
  EXPECT_EQ(alnBuildNextLevel(scratch, nullptr, dst), HDR_ERR_PARAM);
  EXPECT_EQ(alnBuildNextLevel(scratch, src, nullptr), HDR_ERR_PARAM);
  EXPECT_EQ(dst->data[0], 0xAB);
  alnPlaneFree(pool.mem(), src);
  alnPlaneFree(pool.mem(), dst);
  alnPlaneFree(pool.mem(), low);
}

// Reference gradients straight from the formulas, edges replicated.
void ReferenceGradients(const TrackerPlane* p, int32_t x, int32_t y, int32_t* gx, int32_t* gy) {
  auto at = [&](int32_t c, int32_t r) {
    c = std::clamp(c, 0, p->width - 1);
    r = std::clamp(r, 0, p->height - 1);
    return int32_t(p->data[r * p->stride + c]);
  };
  auto S = [&](int32_t c) { return at(c, y - 1) + 2 * at(c, y) + at(c, y + 1); };
  auto R = [&](int32_t r) { return at(x - 1, r) + 2 * at(x, r) + at(x + 1, r); };
  *gx = (S(x + 1) - S(x - 1)) >> 3;
  *gy = (R(y + 1) - R(y - 1)) >> 3;
}

struct GradientFill {
  const char* name;
  int32_t (*pixel)(int32_t x, int32_t y);
};

// Ramps give their slope; a full step gives the extremes 127 and -128.
TEST(TrackerPyramid, GradientsMatchTheFormulas) {
  const GradientFill fills[] = {
      {"x ramp 3", [](int32_t x, int32_t) { return 3 * x; }},
      {"y ramp -5", [](int32_t, int32_t y) { return 250 - 5 * y; }},
      {"step up", [](int32_t x, int32_t) { return x < 4 ? 0 : 255; }},
      {"step down", [](int32_t, int32_t y) { return y < 3 ? 255 : 0; }},
      {"noise", [](int32_t x, int32_t y) { return int32_t((x * 7919 + y * 104729) % 251); }},
  };
  TestPool pool;
  for (const GradientFill& f : fills) {
    SCOPED_TRACE(f.name);
    const int32_t w = 9, h = 7;
    TrackerPlane* level = alnPlaneCreate(pool.mem(), w, h);
    TrackerPlane* gx = alnGradPlaneCreate(pool.mem(), w, h);
    TrackerPlane* gy = alnGradPlaneCreate(pool.mem(), w, h);
    TrackerPlane* next = alnPlaneCreate(pool.mem(), w / 2, h / 2);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) level->data[y * level->stride + x] = uint8_t(f.pixel(x, y));
    }
    int32_t scratch[3 * 9];
    ASSERT_EQ(alnLevelGradients(scratch, level, gx, gy, next), HDR_OK);
    int32_t lo = 0, hi = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        int32_t ex, ey;
        ReferenceGradients(level, x, y, &ex, &ey);
        EXPECT_EQ(alnGradRow(gx, y)[x], ex) << x << ", " << y;
        EXPECT_EQ(alnGradRow(gy, y)[x], ey) << x << ", " << y;
        lo = std::min({lo, ex, ey});
        hi = std::max({hi, ex, ey});
      }
    }
    if (f.name[0] == 'x') {
      EXPECT_EQ(alnGradRow(gx, 3)[4], 3);
    }
    if (f.name[0] == 'y') {
      EXPECT_EQ(alnGradRow(gy, 3)[4], -5);
    }
    if (std::strcmp(f.name, "step up") == 0) {
      EXPECT_EQ(hi, 127);
    }
    if (std::strcmp(f.name, "step down") == 0) {
      EXPECT_EQ(lo, -128);
    }
    for (int32_t y = 0; y < h / 2; ++y) {
      for (int32_t x = 0; x < w / 2; ++x) {
        EXPECT_EQ(next->data[y * next->stride + x], HalvedPixel(level, x, y));
      }
    }
    EXPECT_EQ(alnLevelGradients(scratch, level, gx, next, nullptr), HDR_ERR_PARAM);
    EXPECT_EQ(alnLevelGradients(nullptr, level, gx, gy, nullptr), HDR_ERR_PARAM);
    EXPECT_EQ(alnLevelGradients(scratch, level, nullptr, gy, nullptr), HDR_ERR_PARAM);
    alnPlaneFree(pool.mem(), level);
    alnGradPlaneFree(pool.mem(), gx);
    alnGradPlaneFree(pool.mem(), gy);
    alnPlaneFree(pool.mem(), next);
  }
  EXPECT_EQ(pool.live(), 0);
}

// Bad arguments build nothing.
TEST(FeatureTracker, InitRejectsBadArguments) {
  GrayImage ref = MakeTexture(40, 30);
  PlanarImage img = ref.view();
  TestPool pool;
  EXPECT_EQ(alnTrackerInit(pool.mem(), nullptr, 5, 4, 5, 128, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(alnTrackerInit(pool.mem(), &img, 5, 4, 5, 128, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(alnTrackerInit(pool.mem(), &img, 5, 4, 5, 128, 9, nullptr, nullptr), nullptr);
  EXPECT_EQ(alnTrackerInit(pool.mem(), &img, 0, 4, 5, 128, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(alnTrackerInit(pool.mem(), &img, 5, -1, 5, 128, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(alnTrackerInit(pool.mem(), &img, 5, 4, -1, 128, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(alnTrackerInit(pool.mem(), &img, 5, 4, 5, -1, 1, nullptr, nullptr), nullptr);
  PlanarImage bad = img;
  bad.plane[0] = nullptr;
  EXPECT_EQ(alnTrackerInit(pool.mem(), &bad, 5, 4, 5, 128, 1, nullptr, nullptr), nullptr);
  bad = img;
  bad.pitch[0] = img.width - 1;
  EXPECT_EQ(alnTrackerInit(pool.mem(), &bad, 5, 4, 5, 128, 1, nullptr, nullptr), nullptr);
  bad = img;
  bad.width = 0;
  EXPECT_EQ(alnTrackerInit(pool.mem(), &bad, 5, 4, 5, 128, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(pool.live(), 0);
  FeatureTracker* none = nullptr;
  alnTrackerDestroy(pool.mem(), none);
}

// A null tracker or frame, a bad slot, a frame of another size or without
// pixels: 0, and nothing written.
TEST(FeatureTracker, TrackRejectsBadArguments) {
  GrayImage ref = MakeTexture(64, 48);
  TestPool pool;
  FeatureTracker* t = MakeTracker(pool.mem(), ref, 2);
  ASSERT_NE(t, nullptr);
  ASSERT_GT(t->pointCount, 0);
  GrayImage frame = MakeTexture(64, 48, 1.0, 1.0);
  PlanarImage img = frame.view();
  std::vector<float> ox(kMaxPoints, -5.0f), oy(kMaxPoints, -5.0f);
  EXPECT_EQ(alnTrackerTrack(nullptr, &img, ox.data(), oy.data(), 0), 0);
  EXPECT_EQ(alnTrackerTrack(t, nullptr, ox.data(), oy.data(), 0), 0);
  EXPECT_EQ(alnTrackerTrackSlot(t, &img, ox.data(), oy.data(), -1, 0), 0);
  EXPECT_EQ(alnTrackerTrackSlot(t, &img, ox.data(), oy.data(), 2, 0), 0);
  GrayImage larger = MakeTexture(65, 48);
  GrayImage smaller = MakeTexture(64, 47);
  for (GrayImage* other : {&larger, &smaller}) {
    PlanarImage o = other->view();
    EXPECT_EQ(alnTrackerTrack(t, &o, ox.data(), oy.data(), 0), 0);
  }
  PlanarImage noPixels = img;
  noPixels.plane[0] = nullptr;
  EXPECT_EQ(alnTrackerTrack(t, &noPixels, ox.data(), oy.data(), 0), 0);
  PlanarImage shortPitch = img;
  shortPitch.pitch[0] = 63;
  EXPECT_EQ(alnTrackerTrack(t, &shortPitch, ox.data(), oy.data(), 0), 0);
  EXPECT_EQ(ox[0], -5.0f);
  EXPECT_EQ(oy[0], -5.0f);
  alnTrackerDestroy(pool.mem(), t);
  EXPECT_EQ(pool.live(), 0);
}

// Each slot keeps its own pyramid and results; slot 0 is what trackX shows.
TEST(FeatureTracker, SlotsAreIndependent) {
  GrayImage ref = MakeTexture(96, 80);
  TestPool pool;
  FeatureTracker* t = MakeTracker(pool.mem(), ref, 2);
  ASSERT_NE(t, nullptr);
  ASSERT_GT(t->pointCount, 5);
  EXPECT_EQ(t->trackX, t->slotTrackX[0]);
  EXPECT_EQ(t->trackStatus, t->slotStatus[0]);
  EXPECT_EQ(t->curDesc, t->slotDesc[0]);
  GrayImage same = ref;
  GrayImage moved = MakeTexture(96, 80, 2.0, -1.0);
  PlanarImage a = same.view(), b = moved.view();
  EXPECT_EQ(alnTrackerTrackSlot(t, &a, nullptr, nullptr, 0, 0), t->pointCount);
  EXPECT_GT(alnTrackerTrackSlot(t, &b, nullptr, nullptr, 1, 0), 0);
  int32_t moved2 = 0;
  for (int32_t j = 0; j < t->pointCount; ++j) {
    EXPECT_EQ(t->slotTrackX[0][j], t->refX[j]);
    if (t->slotStatus[1][j] >= 0 && t->slotStatus[1][j] <= kKeptDistance) {
      EXPECT_NEAR(t->slotTrackX[1][j], t->refX[j] + 2.0f, 1.0 / 16);
      EXPECT_NEAR(t->slotTrackY[1][j], t->refY[j] - 1.0f, 1.0 / 16);
      ++moved2;
    }
  }
  EXPECT_GT(moved2, 5);
  // keep is ignored with more than one slot.
  float x0 = t->refX[0];
  alnTrackerTrackSlot(t, &b, nullptr, nullptr, 1, 1);
  EXPECT_EQ(t->refX[0], x0);
  alnTrackerDestroy(pool.mem(), t);
  EXPECT_EQ(pool.live(), 0);
}

// keep makes the tracked frame the reference: tracking it again changes
// nothing, and lost points keep their old descriptors.
TEST(FeatureTracker, KeepMakesTheFrameTheReference) {
  GrayImage ref = MakeTexture(96, 80);
  TestPool pool;
  FeatureTracker* t = MakeTracker(pool.mem(), ref);
  ASSERT_NE(t, nullptr);
  const int32_t n = t->pointCount;
  ASSERT_GT(n, 5);
  std::vector<uint8_t> oldDesc(t->refDesc, t->refDesc + 32 * n);
  GrayImage moved = MakeTexture(96, 80, 3.0, 2.0);
  PlanarImage img = moved.view();
  const TrackerPlane* frameLevel0 = t->slotLevels[0][0];
  int32_t tracked = alnTrackerTrack(t, &img, nullptr, nullptr, 1);
  EXPECT_GT(tracked, 0);
  EXPECT_EQ(t->refLevels[0], frameLevel0);
  std::vector<int32_t> status(t->trackStatus, t->trackStatus + n);
  for (int32_t j = 0; j < n; ++j) {
    EXPECT_EQ(t->refX[j], t->trackX[j]);
    EXPECT_EQ(t->refY[j], t->trackY[j]);
    const uint8_t* want = status[j] >= 0 ? t->curDesc + 32 * j : oldDesc.data() + 32 * j;
    EXPECT_EQ(std::memcmp(t->refDesc + 32 * j, want, 32), 0) << "point " << j;
  }
  GrayImage again = moved;
  PlanarImage img2 = again.view();
  alnTrackerTrack(t, &img2, nullptr, nullptr, 0);
  for (int32_t j = 0; j < n; ++j) {
    if (status[j] < 0) continue;
    // The reference points now sit at sub-pixel positions, so the start test
    // may drop a few; those that pass stay in place.
    if (t->trackStatus[j] < 0) continue;
    EXPECT_NEAR(t->trackX[j], t->refX[j], 1.0 / 16);
    EXPECT_NEAR(t->trackY[j], t->refY[j], 1.0 / 16);
  }
  alnTrackerDestroy(pool.mem(), t);
  EXPECT_EQ(pool.live(), 0);
}

// keep with a point that cannot be tracked: the reference levels and gradients
// become exactly those of a tracker built on the frame, tracked points take
// their new descriptors and lost points keep their old ones.
TEST(FeatureTracker, KeepRefreshesGradientsAndKeepsLostDescriptors) {
  const int32_t w = 96, h = 80;
  GrayImage ref = MakeTexture(w, h);
  GrayImage moved = MakeTexture(w, h, 4.0, -3.0);
  TestPool pool;
  FeatureTracker* t = MakeTracker(pool.mem(), ref);
  FeatureTracker* fresh = MakeTracker(pool.mem(), moved);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(fresh, nullptr);
  const int32_t n = t->pointCount;
  ASSERT_GT(n, 5);
  // Column 1 fails the start test: the last point is lost.
  t->refX[n - 1] = 1.0f;
  std::vector<uint8_t> oldDesc(t->refDesc, t->refDesc + 32 * n);
  // Stale bytes where no descriptor is written, so a copy of them would show.
  std::memset(t->curDesc, 0xA5, size_t(32) * size_t(n));
  PlanarImage img = moved.view();
  alnTrackerTrack(t, &img, nullptr, nullptr, 1);
  int32_t lost = 0, tracked = 0;
  for (int32_t j = 0; j < n; ++j) {
    bool kept = t->trackStatus[j] >= 0;
    lost += !kept;
    tracked += kept;
    const uint8_t* want = kept ? t->curDesc + 32 * j : oldDesc.data() + 32 * j;
    EXPECT_EQ(std::memcmp(t->refDesc + 32 * j, want, 32), 0) << "point " << j;
  }
  EXPECT_GT(lost, 0);
  EXPECT_GT(tracked, 0);
  for (int32_t L = 0; L < t->levelCount; ++L) {
    SCOPED_TRACE(L);
    const TrackerPlane* got[] = {t->refLevels[L], t->gradX[L], t->gradY[L]};
    const TrackerPlane* want[] = {fresh->refLevels[L], fresh->gradX[L], fresh->gradY[L]};
    for (int32_t k = 0; k < 3; ++k) {
      for (int32_t y = 0; y < got[k]->height; ++y) {
        EXPECT_EQ(std::memcmp(got[k]->data + y * got[k]->stride,
                              want[k]->data + y * want[k]->stride, size_t(got[k]->width)),
                  0)
            << "plane " << k << " row " << y;
      }
    }
  }
  alnTrackerDestroy(pool.mem(), t);
  alnTrackerDestroy(pool.mem(), fresh);
  EXPECT_EQ(pool.live(), 0);
}

// FNV-1a over the bytes of n values.
template <typename T>
uint64_t Digest(uint64_t h, const T* v, int32_t n) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
  for (size_t i = 0; i < size_t(n) * sizeof(T); ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The reference points, tracked positions and statuses of a fixed case are
// the same bits on every target (the ARM build runs this test too).
TEST(FeatureTracker, FixedResultsOnEveryTarget) {
  GrayImage ref = vtrtest::MakeIntegerTexture(120, 96);
  GrayImage frame = vtrtest::MakeIntegerTexture(120, 96, 37, -22);
  // The inputs first, so that a difference below points at the tracker.
  uint64_t pixels = Digest(14695981039346656037ull, ref.pixels.data(), int32_t(ref.pixels.size()));
  pixels = Digest(pixels, frame.pixels.data(), int32_t(frame.pixels.size()));
  EXPECT_EQ(pixels, 1965907801216657910ull);
  TestPool pool;
  FeatureTracker* t = MakeTracker(pool.mem(), ref);
  ASSERT_NE(t, nullptr);
  PlanarImage img = frame.view();
  const int32_t tracked = alnTrackerTrack(t, &img, nullptr, nullptr, 0);
  const int32_t n = t->pointCount;
  uint64_t h = 14695981039346656037ull;
  h = Digest(h, t->refX, n);
  h = Digest(h, t->refY, n);
  h = Digest(h, t->trackX, n);
  h = Digest(h, t->trackY, n);
  h = Digest(h, t->trackStatus, n);
  EXPECT_EQ(n, 67);
  EXPECT_EQ(tracked, 67);
  EXPECT_EQ(h, 15108775568602402600ull);
  int32_t close = 0;
  for (int32_t j = 0; j < n; ++j) {
    close += std::fabs(t->trackX[j] - t->refX[j] - 37 / 16.0f) <= 1 / 8.0f &&
             std::fabs(t->trackY[j] - t->refY[j] + 22 / 16.0f) <= 1 / 8.0f;
  }
  EXPECT_GT(close, n / 2);
  alnTrackerDestroy(pool.mem(), t);
}

// Every allocation of the build fails in turn: null and no leak each time;
// tracking with the tracker that is built makes no allocation.
TEST(FeatureTracker, OutOfMemoryAtEveryAllocation) {
  GrayImage ref = MakeTexture(64, 48);
  GrayImage frame = MakeTexture(64, 48, 1.0, 2.0);
  int32_t runs = 0;
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) -> int32_t {
        FeatureTracker* t = MakeTracker(mem, ref, 2);
        if (t == nullptr) return HDR_ERR_NOMEM;
        PlanarImage img = frame.view();
        int64_t before = CvxTestAllocCount();
        int32_t tracked = alnTrackerTrackSlot(t, &img, nullptr, nullptr, 1, 0);
        EXPECT_EQ(CvxTestAllocCount(), before);
        EXPECT_GT(tracked, 0);
        alnTrackerDestroy(mem, t);
        return HDR_OK;
      },
      [&](int32_t rc, int64_t n, bool injected) {
        ++runs;
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "allocation " << n;
      });
  // record, 3 levels x 3 planes x 2 blocks, point block, gradient scratch,
  // corner positions, corner work, 2 slots x 3 levels x 2 blocks, slot block
  EXPECT_EQ(runs, 1 + 18 + 1 + 1 + 1 + 1 + 12 + 1 + 1);
}

// Odd sizes, exact-size buffers (no row padding), points everywhere: clean
// under AddressSanitizer, and every result in range.
TEST(FeatureTracker, OddSizesStayInBounds) {
  TestPool pool;
  int32_t points = 0;
  for (int32_t w : {21, 37, 53}) {
    for (int32_t h : {23, 31}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      GrayImage ref = MakeTexture(w, h);
      PlanarImage img = ref.view();
      FeatureTracker* t = alnTrackerInit(pool.mem(), &img, 3, 3, 3, 16, 1, nullptr, nullptr);
      ASSERT_NE(t, nullptr);
      GrayImage frame = MakeTexture(w, h, -1.5, 2.25);
      PlanarImage f = frame.view();
      int32_t tracked = alnTrackerTrack(t, &f, nullptr, nullptr, 0);
      EXPECT_LE(tracked, t->pointCount);
      points += t->pointCount;
      for (int32_t j = 0; j < t->pointCount; ++j) {
        EXPECT_LE(t->trackStatus[j], 256);
        EXPECT_GE(t->trackStatus[j], -1);
      }
      alnTrackerDestroy(pool.mem(), t);
    }
  }
  EXPECT_GT(points, 0);
  EXPECT_EQ(pool.live(), 0);
}

// References too small for corners or for every level: empty levels are
// valid planes, nothing is found, and tracking returns 0.
TEST(FeatureTracker, TinyReferences) {
  const int32_t sizes[][2] = {{1, 1}, {3, 2}, {2, 9}, {20, 20}};
  TestPool pool;
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
    GrayImage ref = MakeTexture(s[0], s[1]);
    FeatureTracker* t = MakeTracker(pool.mem(), ref);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->refLevels[2]->width, s[0] >> 2);
    EXPECT_NE(t->refLevels[2]->data, nullptr);
    EXPECT_EQ(t->pointCount, 0);
    GrayImage frame = MakeTexture(s[0], s[1], 1.0, 1.0);
    PlanarImage img = frame.view();
    EXPECT_EQ(alnTrackerTrack(t, &img, nullptr, nullptr, 0), 0);
    alnTrackerDestroy(pool.mem(), t);
  }
  EXPECT_EQ(pool.live(), 0);
}

// A 4-level pyramid (1281 x 720) follows an integer shift to 1/16 pixel.
// The reference tiles one small texture; the frame is the reference moved
// by whole pixels, edges repeated.
TEST(FeatureTracker, FourLevelPyramidTracksAnIntegerShift) {
  const int32_t w = 1281, h = 720, dx = 6, dy = -5;
  GrayImage tile = MakeTexture(160, 120);
  GrayImage ref(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) ref.at(x, y) = tile.at(x % 160, y % 120);
  }
  GrayImage frame(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      frame.at(x, y) = ref.at(std::clamp(x - dx, 0, w - 1), std::clamp(y - dy, 0, h - 1));
    }
  }
  TestPool pool(size_t(32) << 20);
  FeatureTracker* t = MakeTracker(pool.mem(), ref);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->levelCount, 4);
  ASSERT_GT(t->pointCount, 40);
  PlanarImage img = frame.view();
  EXPECT_GT(alnTrackerTrack(t, &img, nullptr, nullptr, 0), 0);
  int32_t kept = 0;
  for (int32_t j = 0; j < t->pointCount; ++j) {
    if (t->trackStatus[j] < 0 || t->trackStatus[j] > kKeptDistance) continue;
    ++kept;
    EXPECT_NEAR(t->trackX[j], t->refX[j] + dx, 1.0 / 16) << "point " << j;
    EXPECT_NEAR(t->trackY[j], t->refY[j] + dy, 1.0 / 16) << "point " << j;
  }
  EXPECT_GT(kept, 40);
  alnTrackerDestroy(pool.mem(), t);
  EXPECT_EQ(pool.live(), 0);
}

}  // namespace
