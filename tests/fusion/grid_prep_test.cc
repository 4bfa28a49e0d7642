// Grid preparation: sub-cell shifts by hand, the block-plane layout of one,
// two and three frames, the subtraction, and the whole stage after frame
// preparation: grid size, weight grids, reuse of the engine, and every
// allocation failure.
#include "fusion/grid_prep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/burst.h"
#include "fusion/exposure_mapping.h"
#include "engine/prepared_engine.h"
#include "stage_engine.h"
#include "support/memory.h"

namespace {

using vtrtest::Burst;
using vtrtest::FailNthAlloc;
using vtrtest::Scene;
using vtrtest::PreparedEngine;
using vtrtest::TestPool;
using vtrtest::View;
using Cells = std::vector<int16_t>;

TEST(ShiftGrid, ZeroOneCellHalfCellAndMinusOne) {
  TestPool pool;
  HdrEngine e{};
  e.blockCols = 5;
  e.blockRows = 4;
  const Cells g = {0,   64,  0,   64,  0,    //
                   60,  70,  80,  90,  100,  //
                   -10, -20, -30, -40, -50,  //
                   1,   2,   3,   4,   5};
  struct Case {
    int32_t dx, dy;
    Cells expected;
  };
  const Case cases[] = {
      {0, 0, g},
      // c = -1, f = 32: the content moves one cell right; only columns 1..2
      // of rows 0..2 are computed.
      {32, 0, {0, 0, 64, 64, 0, 60, 60, 70, 90, 100, -10, -10, -20, -40, -50, 1, 2, 3, 4, 5}},
      {0, 32, {0, 64, 0, 64, 0, 0, 64, 0, 64, 100, -10, -20, -30, -40, -50, 1, 2, 3, 4, 5}},
      // f = 16: the mean of a cell and its left neighbour, rounded down.
      {16, 0, {0, 32, 32, 64, 0, 60, 65, 75, 90, 100, -10, -15, -25, -40, -50, 1, 2, 3, 4, 5}},
      // d = -1: c = 0, f = 31: (31 G[x] + G[x + 1]) >> 5 on columns 0..3.
      {-1, 0, {2, 62, 2, 62, 0, 60, 70, 80, 90, 100, -11, -21, -31, -41, -50, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    Cells plane = g;
    EXPECT_EQ(fusShiftGrid(pool.mem(), &e, plane.data(), c.dx, c.dy), 0);
    EXPECT_EQ(plane, c.expected) << c.dx << ", " << c.dy;
  }
  Cells plane = g;
  {
    FailNthAlloc fail(1);
    EXPECT_EQ(fusShiftGrid(pool.mem(), &e, plane.data(), 32, 0), HDR_ERR_NOMEM);
  }
  EXPECT_EQ(plane, g);
  EXPECT_EQ(pool.live(), 0);
}

TEST(SubtractGrid, WrapsAroundInSixteenBits) {
  const std::vector<uint16_t> a = {1, 200, 0};
  std::vector<uint16_t> b = {0, 100, 7};
  fusSubtractGrid(a.data(), b.data(), 3, 1);
  EXPECT_EQ(b, (std::vector<uint16_t>{65535, 65436, 7}));
}

// A 4 x 4 block grid (6 x 6 padded) with planes of known contents.
class Layout : public testing::Test {
 protected:
  static constexpr int32_t kW = 4, kH = 4, kCells = 36;
  void SetUp() override {
    e_.blockCols = kW;
    e_.blockRows = kH;
    e_.blockColsPadded = kW + 2;
    e_.blockRowsPadded = kH + 2;
    e_.chromaDelta = 1;
    maps_.assign(12 * kCells, 0);
    e_.blockMaps = maps_.data();
    for (int32_t p : {0, 1, 2, 3, 4, 8, 9}) {
      for (int32_t i = 0; i < kW * kH; ++i) maps_[size_t(p * kCells + i)] = uint16_t(100 * p + i);
    }
  }
  std::vector<uint16_t> plane(int32_t p, int32_t cells) const {
    return {maps_.begin() + p * kCells, maps_.begin() + p * kCells + cells};
  }
  // The unpadded contents of plane p as set up; shifted right by one cell
  // (dx = 32: column 1 of rows 0..2) or down (dy = 32: row 1, columns 0..2).
  std::vector<uint16_t> initial(int32_t p) const {
    std::vector<uint16_t> v(kW * kH);
    for (int32_t i = 0; i < kW * kH; ++i) v[size_t(i)] = uint16_t(100 * p + i);
    return v;
  }
  static std::vector<uint16_t> shiftedRight(std::vector<uint16_t> v) {
    for (int32_t y = 0; y <= 2; ++y) v[size_t(y * kW + 1)] = v[size_t(y * kW)];
    return v;
  }
  static std::vector<uint16_t> shiftedDown(std::vector<uint16_t> v) {
    for (int32_t x = 0; x <= 2; ++x) v[size_t(kW + x)] = v[size_t(x)];
    return v;
  }
  static std::vector<uint16_t> padded(const std::vector<uint16_t>& v) {
    std::vector<uint16_t> out(kCells);
    for (int32_t y = 0; y < kH + 2; ++y) {
      for (int32_t x = 0; x < kW + 2; ++x) {
        const int32_t sx = x == 0 ? 0 : (x > kW ? kW - 1 : x - 1);
        const int32_t sy = y == 0 ? 0 : (y > kH ? kH - 1 : y - 1);
        out[size_t(y * (kW + 2) + x)] = v[size_t(sy * kW + sx)];
      }
    }
    return out;
  }
  static std::vector<uint16_t> minus(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint16_t(a[i] - b[i]);
    return a;
  }

  TestPool pool_;
  HdrEngine e_{};
  std::vector<uint16_t> maps_;
};

TEST_F(Layout, ThreeFramesShiftDarkestAndBrightestThenPad) {
  e_.darkIndex = 0;
  e_.refIndex = 1;
  e_.brightIndex = 2;
  ASSERT_EQ(fusLayoutGrids(pool_.mem(), &e_, 32, 0, 0, 32), 0);
  EXPECT_EQ(pool_.live(), 0);
  EXPECT_EQ(plane(0, 16), shiftedRight(initial(0)));
  EXPECT_EQ(plane(1, 16), initial(1));
  EXPECT_EQ(plane(2, 16), shiftedDown(initial(2)));
  EXPECT_EQ(plane(5, kCells), padded(shiftedRight(initial(0))));
  EXPECT_EQ(plane(6, kCells), padded(initial(1)));
  EXPECT_EQ(plane(7, kCells), padded(initial(1)));
  EXPECT_EQ(plane(3, kCells), padded(initial(3)));
  EXPECT_EQ(plane(4, kCells), padded(initial(4)));
  EXPECT_EQ(plane(8, kCells), minus(padded(shiftedRight(initial(8))), padded(initial(3))));
  EXPECT_EQ(plane(9, kCells), minus(padded(shiftedRight(initial(9))), padded(initial(4))));
  EXPECT_EQ(e_.blockDarkPadded, maps_.data() + 5 * kCells);
  EXPECT_EQ(e_.blockRefPadded, maps_.data() + 6 * kCells);
  EXPECT_EQ(e_.blockRefCopy, maps_.data() + 7 * kCells);
  EXPECT_EQ(e_.blockRefU, maps_.data() + 3 * kCells);
  EXPECT_EQ(e_.blockRefV, maps_.data() + 4 * kCells);
  EXPECT_EQ(e_.blockDarkU, maps_.data() + 8 * kCells);
  EXPECT_EQ(e_.blockDarkV, maps_.data() + 9 * kCells);
}

TEST_F(Layout, TwoFramesShiftTheReferenceByTheBrightSlot) {
  e_.darkIndex = 0;
  e_.refIndex = e_.brightIndex = 1;
  e_.chromaDelta = 0;  // no difference form: planes 8 and 9 stay sums
  ASSERT_EQ(fusLayoutGrids(pool_.mem(), &e_, 0, 0, 32, 0), 0);
  EXPECT_EQ(plane(0, 16), initial(0));
  EXPECT_EQ(plane(1, 16), shiftedRight(initial(1)));
  EXPECT_EQ(plane(2, 16), initial(2));
  EXPECT_EQ(plane(5, kCells), padded(initial(0)));
  EXPECT_EQ(plane(6, kCells), padded(shiftedRight(initial(1))));
  EXPECT_EQ(plane(8, kCells), padded(initial(8)));
}

TEST_F(Layout, OneFrameAndAFailedScratchPlane) {
  // One frame: every role is frame 0, whose plane is padded twice.
  ASSERT_EQ(fusLayoutGrids(pool_.mem(), &e_, 0, 0, 0, 0), 0);
  EXPECT_EQ(plane(5, kCells), padded(initial(0)));
  EXPECT_EQ(plane(6, kCells), padded(initial(0)));
  SetUp();
  {
    FailNthAlloc fail(1);
    EXPECT_EQ(fusLayoutGrids(pool_.mem(), &e_, 32, 0, 32, 0), HDR_ERR_NOMEM);
  }
  for (int32_t p : {0, 3, 8}) EXPECT_EQ(plane(p, 16), initial(p)) << p;
  EXPECT_EQ(plane(5, kCells), std::vector<uint16_t>(kCells, 0));
  EXPECT_EQ(pool_.live(), 0);
}

// A three-frame burst of w x h after frame preparation.
Burst ThreeFrames(const Scene& scene, int32_t w, int32_t h) {
  return Burst(scene,
               {View{vtrtest::kStageDarkGain, 8, -4}, View{vtrtest::kStageRefGain},
                View{vtrtest::kStageBrightGain, -4, 4}},
               w, h, IMG_FMT_NV21);
}

TEST(PrepareGrids, AfterFramePreparation) {
  Scene scene(41);
  Burst burst = ThreeFrames(scene, 320, 240);
  std::vector<uint16_t> firstCurves[3];
  PreparedEngine e;
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(e.prepare(burst), HDR_OK);
    ASSERT_EQ(e->frameCount, 3);
    ASSERT_GT(e->dispCols, 0);
    ASSERT_EQ(fusPrepareGrids(e.mem(), e.get()), 0);
    // The 256-pixel grid of registration: ceil(320 / 256) + 2, ceil(240 / 256) + 2.
    EXPECT_EQ(e->gridCols, 4);
    EXPECT_EQ(e->gridRows, 3);
    EXPECT_EQ(e->gridCols, e->dispCols);
    EXPECT_EQ(e->gridRows, e->dispRows);
    EXPECT_EQ(e->blendShift, 2);
    const int32_t cells = e->blockColsPadded * e->blockRowsPadded;
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(e->weightGrids[i], nullptr);
      EXPECT_EQ(std::vector<uint16_t>(e->weightGrids[i], e->weightGrids[i] + cells),
                std::vector<uint16_t>(size_t(cells), 0));
      const std::vector<uint16_t> curve(e->frameCurves[i], e->frameCurves[i] + 4096);
      for (int j = 1; j < 4096; ++j) ASSERT_GE(curve[size_t(j)], curve[size_t(j - 1)]) << i;
      if (call == 0) firstCurves[i] = curve;
      EXPECT_EQ(curve, firstCurves[i]) << "a reused engine gives the same curves";
    }
    // The darkest frame's curve lifts it toward the reference.
    EXPECT_GT(e->frameCurves[e->darkIndex][1000], 1000);
    // Grid preparation again: new grids replace the old ones (no leak at
    // release); a failed second grid keeps them.
    ASSERT_EQ(fusPrepareGrids(e.mem(), e.get()), 0);
    uint16_t* const before = e->weightGrids[0];
    {
      // Layout scratch, four shifts, then the grids: the 7th is the second grid.
      FailNthAlloc fail(7);
      EXPECT_EQ(fusPrepareGrids(e.mem(), e.get()), HDR_ERR_NOMEM);
    }
    EXPECT_EQ(e->weightGrids[0], before);
    e.release();
  }
}

TEST(PrepareGrids, OneFrameKeepsIdentityCurvesAndTheCarriedWords) {
  Scene scene(42);
  Burst burst(scene, {View{vtrtest::kStageRefGain}}, 256, 192, IMG_FMT_NV21);
  PreparedEngine e;
  ASSERT_EQ(e.prepare(burst), HDR_OK);
  e->shadowBoost = 1;
  e->darkSceneClass = 2;
  ASSERT_EQ(fusPrepareGrids(e.mem(), e.get()), 0);
  EXPECT_EQ(e->gridCols, 3);
  EXPECT_EQ(e->gridRows, 3);
  EXPECT_EQ(e->blendShift, 2);
  EXPECT_EQ(e->shadowBoost, 1);
  EXPECT_EQ(e->darkSceneClass, 2);
  for (int j = 0; j < 4096; ++j) ASSERT_EQ(e->frameCurves[0][j], j);
  EXPECT_NE(e->blockRefPadded, nullptr);
  EXPECT_NE(e->weightGrids[2], nullptr);
}

TEST(PrepareGrids, EveryAllocationFailureIsReportedWithoutLeaks) {
  Scene scene(43);
  Burst burst = ThreeFrames(scene, 192, 128);
  for (int64_t n = 1;; ++n) {
    PreparedEngine e;
    ASSERT_EQ(e.prepare(burst), HDR_OK);
    const int64_t before = CvxTestAllocCount();
    int32_t rc;
    {
      FailNthAlloc fail(n);
      rc = fusPrepareGrids(e.mem(), e.get());
    }
    const int64_t made = CvxTestAllocCount() - before;
    // Scratch planes fail quietly; only the weight grids are reported.
    EXPECT_EQ(rc, n >= 6 && n <= made ? HDR_ERR_NOMEM : 0) << n;
    if (made < n) break;
  }
}

}  // namespace
