// The three-frame ghost stage: thresholds, block classes, whole runs on
// synthetic frames, failures and a hash of every output.
#include "altengine/ghost_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ghost_fixture.h"
#include "image/failing_starter.h"
#include "support/random.h"

namespace {

using vtrtest::At;
using vtrtest::CountIn;
using vtrtest::FillPlane;
using vtrtest::GhostCall;

inline bool In(int32_t x, int32_t y, int32_t x0, int32_t y0, int32_t side) {
  return x >= x0 && x < x0 + side && y >= y0 && y < y0 + side;
}

// Reference: 150 with a 70 square at (24, 16); the darkest frame half as
// bright, the brightest 1.5 times (224 at most), their matched copies equal
// to the reference. The moving frame shows the square at (40, 16) instead.
void MovingSquare(GhostCall& c, bool darkMoves) {
  const int32_t sx = 24, sy = 16, mx = 40, side = 32;
  auto sq = [&](int32_t x0, uint8_t in, uint8_t out) {
    return [=](int32_t x, int32_t y) { return In(x, y, x0, sy, side) ? in : out; };
  };
  const int32_t dx = darkMoves ? mx : sx, bx = darkMoves ? sx : mx;
  c.SetPlane(1, 0, sq(sx, 70, 150));
  c.SetPlane(0, 0, sq(dx, 35, 75), false);
  FillPlane(c.matched(0), 0, sq(dx, 70, 150));
  c.SetPlane(2, 0, sq(bx, 105, 224), false);
  FillPlane(c.matched(2), 0, sq(bx, 70, 150));
  c.Measure();
}

TEST(AltGhostStage, ThresholdsFromTheHistograms) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint32_t>> hr, hb, hd;
    int32_t threshold, match;
  };
  // Hb below 192 holds 1500 (or 1000); the reference's running count passes
  // it at bin 65, at 71 (after a valley with equal minima at 66 and 68), or
  // never. From the top, the darkest frame passes the reference's count at
  // 192 and above at 200, or not by bin 64.
  const Case cases[] = {
      {"i 65", {{65, 1001}, {200, 10}}, {{100, 1000}}, {{200, 11}}, 64, 200},
      {"valley",
       {{63, 300},
        {64, 300},
        {65, 100},
        {66, 5},
        {67, 300},
        {68, 5},
        {69, 100},
        {70, 300},
        {71, 200},
        {200, 10}},
       {{100, 1500}},
       {{200, 10}, {63, 500}},
       66,
       64},
      {"never", {{100, 500}, {200, 10}}, {{100, 1500}}, {{201, 5}, {199, 6}}, 64, 199},
  };
  for (const Case& k : cases) {
    GhostCall c(64, 48);
    AltEngine* e = c.e();
    for (int i = 0; i < 3; ++i) std::fill(e->histograms[i], e->histograms[i] + 256, 0u);
    for (auto [bin, n] : k.hr) e->histograms[1][bin] = n;
    for (auto [bin, n] : k.hb) e->histograms[2][bin] = n;
    for (auto [bin, n] : k.hd) e->histograms[0][bin] = n;
    ASSERT_EQ(altGhostStage(c.mem(), e), HDR_OK) << k.what;
    EXPECT_EQ(e->darkThreshold, k.threshold) << k.what;
    EXPECT_EQ(e->darkMatch192, k.match) << k.what;
  }
}

TEST(AltBlockClasses, InnerCellFromItsNeighbourhood) {
  // 3 x 3 maps; the centre is classified. Reference row / column steps give
  // gR = |right - left| + |down - up|, likewise gD and gB.
  struct Case {
    int32_t r, b, low;
    int32_t gR, gD, gB;  // written as right-neighbour steps
    uint8_t hi, shadow, sat;
  };
  const Case cases[] = {
      {225, 100, 64, 0, 0, 0, 255, 0, 0},
      {63, 224, 64, 0, 0, 0, 0, 255, 0},
      {40, 225, 64, 0, 0, 0, 0, 0, 255},
      {31, 230, 64, 0, 0, 0, 0, 255, 255},
      {99, 100, 100, 0, 0, 0, 0, 255, 0},
      {100, 100, 100, 0, 0, 0, 0, 0, 0},
      // A = 3 gR b / 2 = 6000 with gR 20, b 200; D = gD b; C = gB r (r 150).
      {150, 200, 64, 20, 40, 0, 255, 0, 0},   // A < D, D >= C
      {150, 200, 64, 20, 40, 60, 0, 255, 0},  // A < D, D < C
      {150, 200, 64, 20, 30, 41, 0, 255, 0},  // A = D, A < C
      {150, 200, 64, 20, 30, 40, 0, 0, 0},    // A = D, A = C
      {224, 201, 64, 1, 1, 2, 0, 255, 0},     // A = 301 >= D = 201, A < C = 448
  };
  for (const Case& k : cases) {
    std::vector<uint16_t> ref(9, uint16_t(k.r)), dark(9, 100), bright(9, uint16_t(k.b));
    ref[5] = uint16_t(k.r + k.gR);  // right neighbour
    dark[5] = uint16_t(100 + k.gD);
    bright[5] = uint16_t(k.b + k.gB);
    std::vector<uint8_t> hi(9, 7), shadow(9, 7), sat(9, 0);
    altBlockClasses(dark.data(), ref.data(), bright.data(), 3, 3, k.low, hi.data(), shadow.data(),
                    sat.data());
    const int index = int(&k - cases);
    EXPECT_EQ(hi[4], k.hi) << index;
    EXPECT_EQ(shadow[4], k.shadow) << index;
    EXPECT_EQ(sat[4], k.sat) << index;
    EXPECT_EQ(hi[0], 7) << index;  // border cells are not classified
  }
}

TEST(AltGhostStage, IdenticalFramesFindNoGhost) {
  GhostCall c(64, 48);
  vtrtest::Rng rng(3);
  std::vector<uint8_t> tex(64 * 48);
  for (auto& v : tex) v = uint8_t(70 + rng.below(111));
  for (int32_t f = 0; f < 3; ++f) {
    c.SetPlane(f, 0, [&](int32_t x, int32_t y) { return tex[size_t(y * 64 + x)]; });
  }
  c.Measure();
  AltEngine* e = c.e();
  ASSERT_EQ(altGhostStage(c.mem(), e), HDR_OK);
  auto none = [](uint8_t v) { return v != 0; };
  for (const PlanarImage* m :
       {e->darkUseMask, e->darkGhostMask, e->brightUseMask, e->brightGhostMask, e->ghostMask,
        e->darkUseSoft, e->brightUseSoft, e->ghostSoft, e->darkDiffMap, e->brightDiffMap}) {
    EXPECT_EQ(CountIn(m, 0, 0, 64, 48, none), 0);
  }
  // No highlight or shadow: the reference alone, the filtered planes 0.
  EXPECT_EQ(CountIn(e->blendMasks[0], 0, 0, 64, 48, none), 0);
  EXPECT_EQ(CountIn(e->blendMasks[1], 0, 0, 64, 48, [](uint8_t v) { return v == 255; }), 64 * 48);
  EXPECT_EQ(CountIn(e->blendMasks[2], 0, 0, 64, 48, none), 0);
}

TEST(AltGhostStage, MovingSquareIsAGhostAtBothPositions) {
  for (bool darkMoves : {true, false}) {
    GhostCall c(96, 64);
    MovingSquare(c, darkMoves);
    AltEngine* e = c.e();
    ASSERT_EQ(altGhostStage(c.mem(), e), HDR_OK);
    const PlanarImage* ghost = darkMoves ? e->darkGhostMask : e->brightGhostMask;
    const PlanarImage* weight = e->blendMasks[darkMoves ? 0 : 2];
    // Where one frame shows the square and the other does not.
    for (int32_t x0 : {24, 56}) {
      EXPECT_EQ(CountIn(ghost, x0, 16, x0 + 16, 48, [](uint8_t v) { return v != 0; }), 16 * 32)
          << darkMoves << " " << x0;
      EXPECT_EQ(CountIn(weight, x0, 16, x0 + 16, 48, [](uint8_t v) { return v == 0; }), 16 * 32)
          << darkMoves << " " << x0;
    }
    EXPECT_EQ(CountIn(darkMoves ? e->darkUseMask : e->brightUseMask, 0, 0, 96, 64,
                      [](uint8_t v) { return v != 0; }),
              0);
    EXPECT_EQ(CountIn(ghost, 0, 0, 96, 10, [](uint8_t v) { return v != 0; }), 0);
  }
}

TEST(AltGhostStage, SaturatedReferenceTakesTheDarkestFrame) {
  GhostCall c(96, 64);
  vtrtest::Rng rng(5);
  auto region = [](int32_t x, int32_t y) { return In(x, y, 24, 16, 32); };
  std::vector<uint8_t> tex(96 * 64);
  for (auto& v : tex) v = uint8_t(120 + rng.below(81));
  auto texAt = [&](int32_t x, int32_t y) { return int32_t(tex[size_t(y * 96 + x)]); };
  c.SetPlane(1, 0, [&](int32_t x, int32_t y) { return uint8_t(region(x, y) ? 255 : 100); });
  c.SetPlane(
      0, 0, [&](int32_t x, int32_t y) { return uint8_t(region(x, y) ? texAt(x, y) : 50); }, false);
  FillPlane(c.matched(0), 0, [&](int32_t x, int32_t y) {
    return uint8_t(region(x, y) ? std::min(2 * texAt(x, y), 255) : 100);
  });
  c.SetPlane(
      2, 0, [&](int32_t x, int32_t y) { return uint8_t(region(x, y) ? 255 : 150); }, false);
  FillPlane(c.matched(2), 0,
            [&](int32_t x, int32_t y) { return uint8_t(region(x, y) ? 255 : 100); });
  c.Measure();
  AltEngine* e = c.e();
  ASSERT_EQ(altGhostStage(c.mem(), e), HDR_OK);
  EXPECT_EQ(CountIn(e->blendMasks[0], 24, 16, 56, 48, [](uint8_t v) { return v > 128; }), 32 * 32);
  EXPECT_EQ(CountIn(e->ghostMask, 0, 0, 96, 64, [](uint8_t v) { return v != 0; }), 0);
  EXPECT_EQ(CountIn(e->blendMasks[0], 0, 0, 10, 64, [](uint8_t v) { return v != 0; }), 0);
}

TEST(AltGhostStage, OutOfMemoryReleasesEverything) {
  GhostCall c(64, 48);
  MovingSquare(c, true);
  vtrtest::ForEachAllocFailureIn(
      c.pool(),
      [&] {
        c.Measure();
        return altGhostStage(c.mem(), c.e());
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << n;
      });
}

TEST(AltGhostStage, RefusedGuidedThreadReleasesEverything) {
  GhostCall c(64, 48);
  MovingSquare(c, false);
  const int64_t live = c.pool().live();
  for (int starts : {0, 5, 8, 19}) {
    c.Measure();
    vtrtest::FailThreadStartsAfter fail(starts);
    EXPECT_EQ(altGhostStage(c.mem(), c.e()), HDR_ERR_THREAD) << starts;
    EXPECT_EQ(c.pool().live(), live) << starts;
  }
}

TEST(AltGhostStage, SmallWorkSizesAndBadInputs) {
  for (auto [w, h] : {std::pair{4, 4}, {6, 4}, {4, 6}, {8, 8}, {10, 6}, {12, 20}}) {
    GhostCall c(w, h);
    for (int32_t f = 0; f < 3; ++f) {
      for (int p = 0; p < 3; ++p) {
        vtrtest::FillRandomPlane(c.thumb(f), p, uint32_t(10 * f + p + 1));
        vtrtest::FillRandomPlane(c.matched(f), p, uint32_t(10 * f + p + 5));
      }
    }
    c.Measure();
    c.SetPoint(0, 1.0f, 1.0f, 2, 0.0f, 0.8f, 1);
    EXPECT_EQ(altGhostStage(c.mem(), c.e()), HDR_OK) << w << "x" << h;
  }
  GhostCall c(16, 16);
  AltEngine* e = c.e();
  e->brightIndex = 1;
  EXPECT_EQ(altGhostStage(c.mem(), e), HDR_ERR_PARAM);
  e->brightIndex = 2;
  std::swap(e->ghostMask, e->fusedLuma);
  EXPECT_EQ(altGhostStage(c.mem(), e), HDR_OK);  // same size, plane 0 present
  std::swap(e->ghostMask, e->fusedLuma);
  PlanarImage* small = nullptr;
  ASSERT_EQ(imgCreate(&small, 8, 16, IMG_FMT_GRAY8, c.mem()), HDR_OK);
  std::swap(e->darkDiffMap, small);
  EXPECT_EQ(altGhostStage(c.mem(), e), HDR_ERR_PARAM);
  std::swap(e->darkDiffMap, small);
  imgDestroy(&small, c.mem());
  EXPECT_EQ(altGhostStage(c.mem(), nullptr), HDR_ERR_PARAM);
}

}  // namespace
