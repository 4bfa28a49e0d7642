// Grid refinement: the weight normalisation as a table, the fused working
// luma and the Q7 gains on hand values, the gradient map and blend on step
// edges; the main path on small synthetic thumbnails (constant grids stay
// constant, the darkest frame's model gives S2 away from its weight, short
// or narrow thumbnails get no bluish smoothing, ghost cells are cell means,
// RAW nodes without change are 128, every allocation failure) and the
// single-frame fallback (which frame is kept, neutral grids, 255 weights,
// zeroed offsets, the rebuilt thumbnail, a missing ghost grid).
#include "fusion/grid_refine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/burst.h"
#include "engine/tables.h"
#include "image/copy.h"
#include "image/downscale.h"
#include "planning_engine.h"
#include "platform/corvex_test.h"
#include "support/random.h"

namespace {

using vtrtest::Burst;
using vtrtest::PlanningEngine;
using vtrtest::Scene;
using vtrtest::TestPool;
using vtrtest::View;

// ---- Pure rules ----

TEST(GridWeights, NormalisationTable) {
  struct Case {
    int32_t in[3];   // wR, wD, wB
    int32_t out[3];
  };
  const Case cases[] = {
      {{100, 50, 156}, {100, 50, 156}},    // wR + wB = 256: kept
      {{100, 300, 156}, {100, 256, 156}},  // whatever wD is (clamped)
      {{0, 0, 0}, {255, 0, 0}},
      {{0, -4, -9}, {255, 0, 0}},          // zero after the clamps
      {{-20, 0, 10}, {-20, 0, 10}},        // a sum of -10 is not 0
      {{200, 100, 100}, {128, 64, 64}},    // s = 400: (25600 + 200) / 400 = 64
      {{300, 0, 400}, {138, 0, 118}},      // wB clamped to 256, s = 556
  };
  for (const Case& c : cases) {
    int32_t w[3] = {c.in[0], c.in[1], c.in[2]};
    fusNormaliseWeights(&w[0], &w[1], &w[2]);
    EXPECT_EQ(w[0], c.out[0]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    EXPECT_EQ(w[1], c.out[1]);
    EXPECT_EQ(w[2], c.out[2]);
  }
  // Sums above 256 come to 256 within 1.
  vtrtest::Rng rng(5);
  for (int32_t i = 0; i < 2000; ++i) {
    int32_t w[3] = {int32_t(rng.below(600)), int32_t(rng.below(400)), int32_t(rng.below(400))};
    if (w[0] + std::min(w[2], 256) <= 256) continue;
    fusNormaliseWeights(&w[0], &w[1], &w[2]);
    const int32_t s = w[0] + w[1] + w[2];
    ASSERT_GE(s, 255);
    ASSERT_LE(s, 257);
  }
}

// 128 (L(y') - 256) / (L(y) - 256), y' = y + g - 256, L = linearLut8.
TEST(GridWeights, RawGainIsTheBlackFreeRatio) {
  const uint16_t* L = kHdrLinearLut8;
  for (int32_t y = 0; y < 256; ++y) EXPECT_EQ(fusRawGain(256, y, L), 128) << y;
  int32_t pedestal = 0;  // the last code at or below the black of 256
  while (L[pedestal + 1] <= 256) ++pedestal;
  EXPECT_EQ(fusRawGain(256 + 40, pedestal, L), 128);
  EXPECT_EQ(fusRawGain(0, 200, L), 0);
  EXPECT_EQ(fusRawGain(256 + 150, pedestal + 1, L), 32767);
  EXPECT_EQ(fusRawGain(256 + 60, 120, L), 128 * (L[180] - 256) / (L[120] - 256));
  EXPECT_EQ(fusRawGain(256 - 30, 120, L), 128 * (L[90] - 256) / (L[120] - 256));
  EXPECT_EQ(fusRawGain(256 + 300, 120, L), 128 * (L[255] - 256) / (L[120] - 256));
}

// The last term of the gradient map compares the rows above and below: on
// a horizontal step from 0 to 100 the first row of 100 gives 100 + 100.
TEST(GridGradient, MapComparesAboveWithBelow) {
  const int32_t w = 6, h = 6;
  std::vector<int16_t> p(size_t(w * h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p[size_t(y * w + x)] = int16_t(y < 3 ? 0 : 100);
  std::vector<uint8_t> g(size_t(8 * h), 9);
  fusGradientMap(p.data(), w, h, g.data(), 8);
  const uint8_t want[6] = {0, 0, 100, 200, 0, 0};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(g[size_t(y * 8 + x)], want[y]) << x << "," << y;
    EXPECT_EQ(g[size_t(y * 8 + 6)], 9);  // past the width untouched
  }
  // Capped at 255; neighbours clamp at the edges.
  p.assign(size_t(w * h), 0);
  p[size_t(2 * w + 2)] = 1000;
  fusGradientMap(p.data(), w, h, g.data(), 8);
  EXPECT_EQ(g[size_t(2 * 8 + 2)], 255);
  EXPECT_EQ(g[size_t(0)], 0);
}

// Copies with steps (256 | 320 | 256 at x = 32 and 56) against grids of
// 288, on 64 x 48: the brightest copy moves by e = min(7 x 7 mean of its
// gradient, 64) everywhere: the gradient is 64 on the two columns of each
// step, so the mean is (1337 x 7 x 64 m + 32768) >> 16 for m such columns
// in the window: 18 for two, 9 for one; the reference copy only inside the
// ring around where the reference holds the weight (x < 32), by the larger
// of the gradient and its mean.
TEST(GridGradient, StepEdges) {
  const int32_t w = 64, h = 48;
  auto step = [](int32_t x) { return int16_t(x < 32 || x >= 56 ? 256 : 320); };
  std::vector<int16_t> refCopy(size_t(w * h)), brightCopy(size_t(w * h)), grid(size_t(w * h), 288);
  std::vector<int16_t> wRef(size_t(w * h)), wBright(size_t(w * h), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      refCopy[size_t(y * w + x)] = brightCopy[size_t(y * w + x)] = step(x);
      wRef[size_t(y * w + x)] = int16_t(x < 32 ? 256 : 0);
    }
  }
  TestPool pool;
  ASSERT_EQ(fusGridGradientBlend(pool.mem(), refCopy.data(), grid.data(), brightCopy.data(),
                                 grid.data(), wRef.data(), wBright.data(), w, h, w),
            HDR_OK);
  auto blend = [](int32_t e, int32_t v) { return (e * 288 + (64 - e) * v + 32) >> 6; };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int32_t steps = 0;  // step columns (31, 32, 55, 56) in the 7-column window
      for (int32_t c : {31, 32, 55, 56}) steps += std::abs(c - x) <= 3 ? 1 : 0;
      const int32_t e = steps == 2 ? 18 : (steps == 1 ? 9 : 0);
      ASSERT_EQ(brightCopy[size_t(y * w + x)], blend(e, step(x))) << x << "," << y;
    }
  }
  // Reference: the step at 32 lies in the ring (full weight there: e = 64
  // on the step columns), the one at 56 does not.
  EXPECT_EQ(refCopy[size_t(24 * w + 31)], 288);
  EXPECT_EQ(refCopy[size_t(24 * w + 32)], 288);
  EXPECT_EQ(refCopy[size_t(24 * w + 55)], 320);
  EXPECT_EQ(refCopy[size_t(24 * w + 56)], 256);
  EXPECT_EQ(refCopy[size_t(24 * w + 10)], 256);
}

TEST(GridGradient, AllocationFailuresAreReportedWithoutLeaks) {
  const int32_t w = 20, h = 16;
  std::vector<int16_t> grid(size_t(w * h), 300), weights(size_t(w * h), 200);
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        std::vector<int16_t> a(size_t(w * h)), b(size_t(w * h));
        for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = int16_t(i % 3 == 0 ? 256 : 200);
        const std::vector<int16_t> before = b;
        const int32_t rc = fusGridGradientBlend(mem, a.data(), grid.data(), b.data(), grid.data(),
                                                weights.data(), weights.data(), w, h, w);
        // The brightest copy, blended last, is untouched by any failure.
        if (rc != HDR_OK && b != before) return int32_t(-1);
        return rc;
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << n;
      });
}

// ---- Main path ----

// A refinement engine of w x h: textured thumbnails (reference, darkest,
// brightest), grids, weights and the work image set by the test.
class RefineEngine : public PlanningEngine {
 public:
  RefineEngine(int32_t w, int32_t h, CvxMemHandle mem) : PlanningEngine(w, h, mem) {
    HdrEngine* e = get();
    fillLuma(e->refIndex, [](int32_t x, int32_t y) { return uint8_t(90 + (x * 37 + y * 11) % 60); });
    fillLuma(e->darkIndex, [](int32_t x, int32_t y) { return uint8_t(40 + (x * 13 + y * 29) % 70); });
    fillLuma(e->brightIndex, [](int32_t x, int32_t y) { return uint8_t(150 + (x * 7 + y * 5) % 90); });
    e->shadowLevel = 64;
  }
  int32_t run() { return fusRefineGrids(mem(), get()); }
  // The slope and intercept at (x, y) (pitch W).
  int32_t model(int32_t x, int32_t y) {
    const HdrEngine* e = get();
    const int32_t a = int16_t(e->darkOffsetSlope[y * width() + x]);
    const int32_t b = e->darkOffsetIntercept[y * width() + x];
    return (a * at(dark(), 0, x, y) + b) >> 10;
  }
};

// Grids of 256 everywhere stay 256 within 1 (every filter maps a constant
// to itself within its rounding), for any weights.
TEST(RefineGrids, ConstantGridsStayConstant) {
  TestPool pool(size_t(16) << 20);
  RefineEngine e(40, 32, pool.mem());
  for (int32_t k = 0; k < 3; ++k) e.fillGrid(k, [](int32_t, int32_t) { return int16_t(256); });
  e.paintWeight(e->ghostWeightRef, [](int32_t x, int32_t) { return int16_t(x < 20 ? 256 : 0); });
  e.paintWeight(e->ghostWeightDark, [](int32_t, int32_t y) { return int16_t(y < 16 ? 200 : 0); });
  e.paintWeight(e->ghostWeightBright, [](int32_t x, int32_t y) { return int16_t((x + y) % 257); });
  ASSERT_EQ(e.run(), HDR_OK);
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t y = 0; y < 32; ++y) {
      for (int32_t x = 0; x < 40; ++x) {
        ASSERT_GE(e.grid(k, x, y), 255) << k << " " << x << "," << y;
        ASSERT_LE(e.grid(k, x, y), 257) << k << " " << x << "," << y;
      }
    }
  }
}

// Without any weight of the darkest frame and with wB <= 15 (k = 0
// everywhere in step 12.2) the model gives exactly the grid, S2.
TEST(RefineGrids, DarkModelGivesTheGridAwayFromTheDarkestWeight) {
  TestPool pool(size_t(16) << 20);
  RefineEngine e(40, 32, pool.mem());
  for (int32_t k = 0; k < 3; ++k) {
    e.fillGrid(k, [k](int32_t x, int32_t y) { return int16_t(230 + (x * 5 + y * 3 + k * 7) % 60); });
  }
  e.setWeights(256, 0, 15);
  ASSERT_EQ(e.run(), HDR_OK);
  int32_t changed = 0;
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      ASSERT_EQ(e.model(x, y), e.grid(1, x, y)) << x << "," << y;
      changed += e.grid(1, x, y) != int16_t(230 + (x * 5 + y * 3 + 7) % 60) ? 1 : 0;
    }
  }
  EXPECT_GT(changed, 0);  // g1 is not simply kept: S2 took the filtered values at edges
}

// Steps 13 and 14 on bright bluish texture: the same inputs but for the
// reference's V plane (255: bluish, 128: not) give different g0 and g2 on
// a 40 x 32 thumbnail, the same ones on thumbnails of 4 rows or 4 columns
// (no texture marks there). The luma has an edge at every pixel, so no
// flat area widens the bluish mask.
TEST(RefineGrids, BluishSmoothingNeedsMoreThanFourRowsAndColumns) {
  struct Size {
    int32_t w, h;
    bool differs;
  };
  for (const Size s : {Size{40, 32, true}, Size{40, 4, false}, Size{4, 32, false}}) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    std::vector<int16_t> result[2][2];
    for (int32_t bluish = 0; bluish < 2; ++bluish) {
      TestPool pool(size_t(16) << 20);
      RefineEngine e(s.w, s.h, pool.mem());
      const vtrtest::PlaneFill stripes = [](int32_t x, int32_t) {
        return uint8_t((x & 3) < 2 ? 70 : 130);
      };
      for (int32_t f = 0; f < 3; ++f) e.fillLuma(f, stripes);
      e.fill(e.ref(), 2, vtrtest::Constant(bluish != 0 ? 255 : 128));
      for (int32_t k = 0; k < 3; ++k) {
        e.fillGrid(k, [](int32_t x, int32_t y) { return int16_t(220 + (x * 17 + y * 23) % 80); });
      }
      e.setWeights(100, 0, 100);
      ASSERT_EQ(e.run(), HDR_OK);
      for (int32_t k : {0, 2}) {
        for (int32_t y = 0; y < s.h; ++y)
          for (int32_t x = 0; x < s.w; ++x) result[bluish][k / 2].push_back(e.grid(k, x, y));
      }
    }
    EXPECT_EQ(result[0][0] != result[1][0], s.differs);
    EXPECT_EQ(result[0][1] != result[1][1], s.differs);
  }
}

// After the normalisation every inner ghost cell is the rounded mean of
// its role's weights over its 4 x 4 pixels, clipped to the 38 x 30
// thumbnail (the last column of cells covers 2 columns, the last row 2
// rows); the ring repeats the nearest inner cell.
TEST(RefineGrids, GhostCellsAreCellMeansOfTheNormalisedWeights) {
  TestPool pool(size_t(16) << 20);
  const int32_t w = 38, h = 30;
  RefineEngine e(w, h, pool.mem());
  // wR + wB <= 256: the normalisation keeps them.
  auto wr = [](int32_t x, int32_t) { return int16_t(3 * x); };
  auto wd = [](int32_t x, int32_t y) { return int16_t(5 * y + x % 3); };
  auto wb = [](int32_t x, int32_t y) { return int16_t(100 + (x * y) % 40); };
  e.paintWeight(e->ghostWeightRef, wr);
  e.paintWeight(e->ghostWeightDark, wd);
  e.paintWeight(e->ghostWeightBright, wb);
  ASSERT_EQ(e.run(), HDR_OK);
  const int32_t cols = e->blockColsPadded, rows = e->blockRowsPadded;
  ASSERT_EQ(cols, 12);
  ASSERT_EQ(rows, 10);
  const uint16_t* grids[3] = {e->ghostGrid0, e->ghostGrid1, e->ghostGrid2};
  const std::function<int16_t(int32_t, int32_t)> fills[3] = {wr, wd, wb};
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t cy = 0; cy < rows; ++cy) {
      for (int32_t cx = 0; cx < cols; ++cx) {
        const int32_t ix = std::clamp(cx - 1, 0, cols - 3), iy = std::clamp(cy - 1, 0, rows - 3);
        int32_t sum = 0, n = 0;
        for (int32_t y = 4 * iy; y < std::min(4 * iy + 4, h); ++y) {
          for (int32_t x = 4 * ix; x < std::min(4 * ix + 4, w); ++x, ++n) sum += fills[k](x, y);
        }
        ASSERT_EQ(grids[k][cy * cols + cx], (sum + n / 2) / n) << k << " " << cx << "," << cy;
      }
    }
  }
}

// The same refinement of YUV and RAW frames: every RAW node is the Q7 gain
// of the YUV node at its frame's thumbnail luma, so 128 where the grid was
// 256.
TEST(RefineGrids, RawNodesAreGainsOfTheRefinedGrids) {
  std::vector<int16_t> grids[2];
  for (int32_t raw = 0; raw < 2; ++raw) {
    TestPool pool(size_t(16) << 20);
    RefineEngine e(40, 32, pool.mem());
    e->rawMode = raw;
    for (int32_t k = 0; k < 3; ++k) {
      e.fillGrid(k, [k](int32_t x, int32_t y) {
        return int16_t(x < 20 ? 256 : 200 + (x * 5 + y * 3 + k * 7) % 120);
      });
    }
    e.setWeights(128, 64, 64);
    ASSERT_EQ(e.run(), HDR_OK);
    const PlanarImage* thumbs[3] = {e.ref(), e.dark(), e.bright()};
    int32_t unchanged = 0;
    for (int32_t k = 0; k < 3; ++k) {
      for (int32_t y = 0; y < 32; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
          const int16_t g = e.grid(k, x, y);
          if (raw == 0) {
            grids[0].push_back(g);
            continue;
          }
          const int16_t before = grids[0][size_t((k * 32 + y) * 40 + x)];
          ASSERT_EQ(g, fusRawGain(before, e.at(thumbs[k], 0, x, y), kHdrLinearLut8));
          if (before == 256) {
            ASSERT_EQ(g, 128);
            ++unchanged;
          }
        }
      }
    }
    if (raw == 1) {
      EXPECT_GT(unchanged, 1000);
    }
  }
}

// Every allocation of the main path failing in turn: the first buffers
// (scratch image, the four copies, the model block) report 4 with the grids
// as they were; later failures report 4 or skip their step; nothing is left
// but the model block, which stays in the engine.
TEST(RefineGrids, EveryAllocationFailureOfTheMainPath) {
  TestPool pool(size_t(16) << 20);
  RefineEngine e(16, 12, pool.mem());
  auto prepare = [&] {
    fusReleaseOffsetModel(pool.mem(), e.get());
    for (int32_t k = 0; k < 3; ++k) {
      e.fillGrid(k, [k](int32_t x, int32_t y) { return int16_t(240 + (x * 3 + y * 7 + k) % 30); });
    }
    e.paintWeight(e->ghostWeightRef, [](int32_t x, int32_t) { return int16_t(x < 8 ? 256 : 40); });
    e.paintWeight(e->ghostWeightDark, [](int32_t, int32_t y) { return int16_t(y < 6 ? 200 : 0); });
    e.paintWeight(e->ghostWeightBright, [](int32_t x, int32_t) { return int16_t(x < 12 ? 0 : 250); });
  };
  prepare();
  const std::vector<uint16_t> inputs = e.grids();
  const int64_t live = pool.live();
  ASSERT_EQ(e.run(), HDR_OK);
  const std::vector<uint16_t> full = e.grids();
  int32_t reported = 0, skipped = 0;
  for (int64_t n = 1;; ++n) {
    prepare();
    const int64_t before = CvxTestAllocCount();
    int32_t rc;
    {
      vtrtest::FailNthAlloc fail(n);
      rc = e.run();
    }
    const bool injected = CvxTestAllocCount() - before >= n;
    fusReleaseOffsetModel(pool.mem(), e.get());
    EXPECT_EQ(pool.live(), live) << n;
    if (!injected) {
      EXPECT_EQ(rc, HDR_OK);
      EXPECT_EQ(e.grids(), full);
      break;
    }
    if (n <= 3) {
      EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
      EXPECT_EQ(e.grids(), inputs) << n;
    }
    if (rc == HDR_ERR_NOMEM) {
      ++reported;
    } else {
      EXPECT_EQ(rc, HDR_OK) << n;
      skipped += e.grids() != full ? 1 : 0;
    }
  }
  EXPECT_GT(reported, 3);
  EXPECT_GT(skipped, 3);
}

TEST(RefineGrids, MissingInputsChangeNothing) {
  TestPool pool(size_t(16) << 20);
  RefineEngine e(40, 32, pool.mem());
  const std::vector<uint16_t> grids = e.grids();
  uint8_t* mask = e->ghostMaskBrightSure;
  e->ghostMaskBrightSure = nullptr;
  EXPECT_EQ(e.run(), HDR_ERR_NOMEM);
  e->ghostMaskBrightSure = mask;
  PlanarImage* work = e->workImage;
  e->workImage = nullptr;
  EXPECT_EQ(e.run(), HDR_ERR_NOMEM);
  EXPECT_EQ(fusFuseLumaWorking(pool.mem(), e.get()), HDR_ERR_NOMEM);
  e->workImage = work;
  EXPECT_EQ(e.grids(), grids);
  EXPECT_EQ(e->darkOffsetSlope, nullptr);
}

// The fused luma on hand values: weights 128, 64, 64 (q = 128), adjusted
// lumas 110 (reference: 100 + 266 - 256), 60 (darkest: levelCurves[1][50]
// = 60) and 144 (brightest: 200 + 200 - 256): (64 x 60 + 128 x 110 + 64 x
// 144) / 256 = 106. RAW frames take the identity for the darkest (50).
TEST(RefineGrids, FuseLumaWorkingByHand) {
  struct Case {
    int32_t raw;
    int16_t w[3];
    int16_t g2;
    int32_t want;
  };
  const Case cases[] = {
      {0, {128, 64, 64}, 200, 106},
      {1, {128, 64, 64}, 200, (64 * 50 + 128 * 110 + 64 * 144) * 128 >> 15},
      {0, {128, 64, 64}, 0, (64 * 60 + 128 * 110) * 128 >> 15},  // the brightest held at 0
      {0, {0, 0, 0}, 200, 0},                                    // no weight: q = 0
      {0, {1, 1, 1}, 200, (60 + 110 + 144) * 10922 >> 15},
  };
  for (const Case& c : cases) {
    TestPool pool;
    PlanningEngine e(8, 4, pool.mem());
    e->rawMode = c.raw;
    e.fillLuma(e->refIndex, vtrtest::Constant(100));
    e.fillLuma(e->darkIndex, vtrtest::Constant(50));
    e.fillLuma(e->brightIndex, vtrtest::Constant(200));
    e->levelCurves[1][50] = 60;
    e.fillGrid(0, [](int32_t, int32_t) { return int16_t(266); });
    e.fillGrid(1, [](int32_t, int32_t) { return int16_t(256); });
    e.fillGrid(2, [&](int32_t, int32_t) { return c.g2; });
    e.setWeights(c.w[0], c.w[1], c.w[2]);
    ASSERT_EQ(fusFuseLumaWorking(pool.mem(), e.get()), HDR_OK);
    EXPECT_EQ(e.workLuma(3, 2), c.want) << c.raw << " " << c.w[0] << " " << c.g2;
  }
}

// ---- Fallback ----

constexpr int32_t kFw = 256, kFh = 192;  // frames of 32 x 24 thumbnails

// A fallback engine: status set, frames of three exposures (NV21 or
// Bayer) as the work frames, block maps, displacement grids, offsets.
class FallbackEngine : public PlanningEngine {
 public:
  FallbackEngine(CvxMemHandle mem, uint32_t format)
      : PlanningEngine(kFw / 8, kFh / 8, mem),
        scene_(7),
        burst_(scene_, {View{0.5}, View{0.9}, View{1.4}}, kFw, kFh, format) {
    HdrEngine* e = get();
    e->rawMode = (format & 0xFF00u) == 0xD00u ? 1 : 0;
    e->workFrames = burst_.data();
    e->status = HDR_ERR_MOTION;
    e->strength = 30;
    const int64_t c = cells();
    e->blockMaps = imgMemAllocZeroed<uint16_t>(mem, 12 * c);
    e->blockRefCopy = e->blockMaps + 7 * c;
    std::fill(e->blockRefCopy, e->blockRefCopy + c, uint16_t(77));
    e->dispCols = 3;
    e->dispRows = 3;
    for (int32_t s = 0; s < 2; ++s) {
      e->dispGridX[s] = imgMemAllocZeroed<int32_t>(mem, 9);
      e->dispGridY[s] = imgMemAllocZeroed<int32_t>(mem, 9);
      std::fill(e->dispGridX[s], e->dispGridX[s] + 9, 5);
      std::fill(e->dispGridY[s], e->dispGridY[s] + 9, -3);
    }
    for (int32_t f = 0; f < 3; ++f) e->frameOffsets[f][0] = e->frameOffsets[f][1] = 4;
    for (uint16_t* g : e->chromaGrids) std::fill(g, g + width() * height(), uint16_t(9));
    for (int32_t i = 0; i < 256; ++i) e->levelCurves[0][i] = uint16_t(255 - i);
    e->fallbackRawStats[0] = 99;
  }
  // The brightest frame's histogram: n1 samples in bin 100, n2 in bin 200.
  void histogram(uint32_t n1, uint32_t n2) {
    uint32_t* h = get()->histograms[get()->brightIndex][0];
    std::fill(h, h + 256, 0u);
    h[100] = n1;
    h[200] = n2;
  }
  int32_t run() { return fusRefineGrids(mem(), get()); }
  const PlanarImage& frame(int32_t i) { return burst_.images[size_t(i)]; }

 private:
  Scene scene_;
  Burst burst_;
};

TEST(RefineFallback, KeepsOneFrameWithNeutralGrids) {
  struct Case {
    const char* name;
    uint32_t format;
    uint32_t n1, n2;
    uint16_t sceneMode;
    bool keepsBright;
  };
  const Case cases[] = {
      {"exactly half bright", IMG_FMT_NV21, 100, 100, 0, false},
      {"empty histogram", IMG_FMT_NV21, 0, 0, 0, false},
      {"mostly dark", IMG_FMT_NV21, 101, 100, 0, true},
      {"scene mode 3", IMG_FMT_NV21, 101, 100, 3, false},
      {"scene mode 9", IMG_FMT_NV21, 101, 100, 9, true},
      {"RAW", IMG_FMT_BAYER16_RGGB, 101, 100, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPool pool(size_t(16) << 20);
    FallbackEngine e(pool.mem(), c.format);
    HdrEngine* h = e.get();
    e.histogram(c.n1, c.n2);
    h->sceneMode = c.sceneMode;
    ASSERT_EQ(e.run(), HDR_OK);
    EXPECT_EQ(h->status, 0);
    EXPECT_EQ(h->strength, 50);
    const int32_t kept = c.keepsBright ? h->brightIndex : h->refIndex;
    const int32_t n = e.width() * e.height();
    const uint16_t neutral = h->rawMode != 0 ? 128 : 256;
    for (int32_t k = 0; k < 3; ++k) {
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(h->lumaOffsetGrids[k][i], neutral);
    }
    for (const uint16_t* g : h->chromaGrids) {
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(g[i], 0);
    }
    for (int64_t i = 0; i < e.cells(); ++i) ASSERT_EQ(h->blockRefCopy[i], 0);
    for (int32_t s = 0; s < 2; ++s) {
      for (int32_t i = 0; i < 9; ++i) {
        ASSERT_EQ(h->dispGridX[s][i], 0);
        ASSERT_EQ(h->dispGridY[s][i], 0);
      }
    }
    for (int32_t f = 0; f < 3; ++f) {
      EXPECT_EQ(h->frameOffsets[f][0], 0);
      EXPECT_EQ(h->frameOffsets[f][1], 0);
    }
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(h->levelCurves[0][i], i);
    // One frame at 255 (not 256) in the ghost cells, the ghost weights
    // (all P x H values) and the weight maps (darkest, brightest, reference).
    EXPECT_EQ(h->ghostGrid1, h->ghostGrid0 + e.cells());
    EXPECT_EQ(h->ghostGrid2, h->ghostGrid0 + 2 * e.cells());
    const int32_t role = c.keepsBright ? 2 : 0;  // reference 0, darkest 1, brightest 2
    const uint16_t* cellsOf[3] = {h->ghostGrid0, h->ghostGrid1, h->ghostGrid2};
    const uint16_t* weightsOf[3] = {h->ghostWeightRef, h->ghostWeightDark, h->ghostWeightBright};
    const uint8_t* mapsOf[3] = {h->weightMaps[2], h->weightMaps[0], h->weightMaps[1]};
    for (int32_t r = 0; r < 3; ++r) {
      const int32_t v = r == role ? 255 : 0;
      for (int64_t i = 0; i < e.cells(); ++i) ASSERT_EQ(cellsOf[r][i], v) << r;
      for (int64_t i = 0; i < e.plane(); ++i) {
        ASSERT_EQ(weightsOf[r][i], v) << r;
        ASSERT_EQ(mapsOf[r][i], v) << r;
      }
    }
    // The kept frame's thumbnail made again from its frame, and the work
    // image a copy of it; RAW gains come back in fallbackRawStats.
    PlanarImage* want = nullptr;
    ASSERT_EQ(imgCreate(&want, e.width(), e.height(), IMG_FMT_YUV444P, pool.mem()), HDR_OK);
    int32_t stats[3] = {0, 0, 0};
    ASSERT_EQ(imgDownscale(&e.frame(kept), want, nullptr, 8, stats), HDR_OK);
    for (int32_t p = 0; p < 3; ++p) {
      for (int32_t y = 0; y < e.height(); ++y) {
        for (int32_t x = 0; x < e.width(); ++x) {
          ASSERT_EQ(e.at(h->thumbnails[kept], p, x, y), e.at(want, p, x, y)) << p;
          ASSERT_EQ(e.at(h->workImage, p, x, y), e.at(want, p, x, y)) << p;
        }
      }
    }
    EXPECT_EQ(h->fallbackRawStats[0], 0);
    EXPECT_EQ(h->fallbackRawStats[1], stats[1]);
    EXPECT_EQ(h->fallbackRawStats[2], stats[2]);
    if (h->rawMode == 1) {
      EXPECT_GT(stats[1], 0);
    }
    imgDestroy(&want, pool.mem());
  }
}

// Without ghost cells the fallback changes nothing and the status stays;
// a Bayer reduction without its work memory reports 4.
TEST(RefineFallback, MissingGhostGridOrReductionMemory) {
  TestPool pool(size_t(16) << 20);
  FallbackEngine e(pool.mem(), IMG_FMT_BAYER16_RGGB);
  HdrEngine* h = e.get();
  const std::vector<uint16_t> grids = e.grids();
  const std::vector<uint16_t> weights = e.weights();
  uint16_t* cells = h->ghostGrid0;
  h->ghostGrid0 = nullptr;
  EXPECT_EQ(e.run(), HDR_OK);
  EXPECT_EQ(h->status, HDR_ERR_MOTION);
  EXPECT_EQ(h->strength, 30);
  EXPECT_EQ(e.grids(), grids);
  EXPECT_EQ(e.weights(), weights);
  EXPECT_EQ(h->dispGridX[0][0], 5);
  h->ghostGrid0 = cells;
  {
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(e.run(), HDR_ERR_NOMEM);
  }
  EXPECT_EQ(h->status, HDR_ERR_MOTION);
}

TEST(RefineFallback, SelectFrameWeights) {
  uint16_t a[6], b[6], c[6];
  uint8_t p[6], q[6], r[6];
  for (int32_t mode : {0, 1, 2, 7}) {
    std::fill(a, a + 6, 9);
    std::fill(b, b + 6, 9);
    std::fill(c, c + 6, 9);
    std::fill(p, p + 6, 9);
    std::fill(q, q + 6, 9);
    std::fill(r, r + 6, 9);
    EXPECT_EQ(fusSelectFrameWeights16(a, b, c, 3, 2, mode), HDR_OK);
    EXPECT_EQ(fusSelectFrameWeights8(p, q, r, 3, 2, mode), HDR_OK);
    const int32_t chosen = mode < 2 ? mode : 2;
    for (int32_t i = 0; i < 6; ++i) {
      EXPECT_EQ(a[i], chosen == 0 ? 255 : 0);
      EXPECT_EQ(b[i], chosen == 1 ? 255 : 0);
      EXPECT_EQ(c[i], chosen == 2 ? 255 : 0);
      EXPECT_EQ(p[i], chosen == 0 ? 255 : 0);
      EXPECT_EQ(q[i], chosen == 1 ? 255 : 0);
      EXPECT_EQ(r[i], chosen == 2 ? 255 : 0);
    }
  }
  std::fill(b, b + 6, 9);
  EXPECT_EQ(fusSelectFrameWeights16(nullptr, b, c, 3, 2, 1), HDR_OK);
  EXPECT_EQ(b[0], 9);
}

}  // namespace
