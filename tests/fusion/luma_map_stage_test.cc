// Luma offset map stage: the ghost weight rules as a table of hand values
// (a row per numbered rule and per "the pixel ends"), the same rules through
// the stage on a 30 x 24 set painted in quadrants, the offsets from the tone
// step, the bright-reference and saturation pulls by hand, the bright-spot
// growth, excluded frames, missing inputs and every allocation failure.
#include "fusion/luma_map_stage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fusion/detail_gain.h"
#include "fusion/tone_working.h"
#include "image/filter_box.h"
#include "image/morphology.h"
#include "planning_engine.h"
#include "platform/corvex_test.h"

namespace {

using vtrtest::PlanningEngine;
using vtrtest::TestPool;

// ---- The rules, one pixel at a time ----

struct RuleCase {
  const char* name;
  TmGhostPixel p;
  int32_t in[3];   // wR, wD, wB
  int32_t out[3];  // expected
};

// A pixel of reference luma yr with neutral chroma (s = yr), darkest and
// brightest luma 100, shadowLevel 64 and nothing else set.
TmGhostPixel Pixel(int32_t yr) {
  TmGhostPixel p{};
  p.yr = yr;
  p.ur = p.vr = 128;
  p.yd = p.yb = 100;
  p.shadowLevel = 64;
  return p;
}
template <typename F>
TmGhostPixel With(int32_t yr, F f) {
  TmGhostPixel p = Pixel(yr);
  f(p);
  return p;
}

TEST(LumaMapRules, EveryRuleByHand) {
  const RuleCase cases[] = {
      // wB > 128, rule 1: s = 80 in (64, 95], A = 100, bd = 1: t = clamp8(100 + 256 - 32).
      {"bright 1, t saturates", With(80, [](TmGhostPixel& p) { p.refMean = 100; p.bd = 1; }),
       {10, 0, 200}, {255, 0, 129}},
      // t = 20 + 16 x 6 - 32 x 2 = 52.
      {"bright 1, t", With(70, [](TmGhostPixel& p) { p.refMean = 20; p.bd = 2; }),
       {10, 0, 200}, {52, 0, 230}},
      // The density rules apply outside the shadow range too (s = 100).
      {"bright 1, dark density", With(100, [](TmGhostPixel& p) { p.densDarkSure = 40; }),
       {10, 0, 200}, {10, 40, 216}},
      {"bright 1, any density", With(100, [](TmGhostPixel& p) { p.densAny = 70; }),
       {10, 0, 200}, {70, 0, 186}},
      {"bright 1, dark density under the any mask",
       With(100, [](TmGhostPixel& p) { p.densDarkSure = 40; p.any = 255; p.densAny = 70; }),
       {10, 30, 200}, {70, 30, 186}},
      {"bright 1 then its density rule", With(70, [](TmGhostPixel& p) {
         p.refMean = 20; p.bd = 2; p.densDarkSure = 40; }),
       {10, 0, 200}, {52, 40, 216}},
      // With ghostMaskBrightSure only rule 2 applies: wB limited to 256 - wD.
      {"bright sure", With(80, [](TmGhostPixel& p) {
         p.brightSure = 255; p.refMean = 100; p.densDarkSure = 40; p.densAny = 70; }),
       {10, 50, 250}, {10, 50, 206}},
      // wB <= 128, wD > 128, rule 1: a sure dark ghost ends the pixel.
      {"dark 1 ends", With(200, [](TmGhostPixel& p) {
         p.refMean = 1; p.darkSure = 255; p.densAny = 60; }),
       {10, 200, 0}, {10, 200, 0}},
      // t0 = 10 + 8 x 40 = 330, t = 255 - 32 = 223; then rule 2 ends it.
      {"dark 1, t", With(200, [](TmGhostPixel& p) { p.refMean = 1; p.dd = 1; }),
       {10, 200, 0}, {223, 145, 0}},
      {"dark 1, t below 0", With(200, [](TmGhostPixel& p) { p.refMean = 1; p.dd = 10; }),
       {10, 200, 0}, {0, 200, 0}},
      {"dark 2", With(200, [](TmGhostPixel& p) { p.densAny = 60; p.darkBefore = 254; }),
       {10, 200, 0}, {60, 196, 0}},
      {"dark 2, full darkest weight before", With(200, [](TmGhostPixel& p) {
         p.densAny = 60; p.darkBefore = 255; }),
       {10, 200, 0}, {10, 200, 0}},
      // Yd = 40: t = clamp8(4 x 24 - 32) = 64.
      {"dark 3, dark reference", With(50, [](TmGhostPixel& p) {
         p.yd = 40; p.yb = 150; p.dd = 1; }),
       {10, 200, 0}, {10, 192, 64}},
      {"dark 3", With(100, [](TmGhostPixel& p) { p.yd = 40; p.dd = 1; }),
       {10, 200, 0}, {64, 192, 0}},
      {"dark 3 ends", With(100, [](TmGhostPixel& p) { p.yd = 40; p.darkSure = 255; }),
       {10, 200, 0}, {10, 200, 0}},
      // Both low, rule 1, then rule 5 with t = 2 (64 + 32 - 100) < 0.
      {"low 1", With(100, [](TmGhostPixel& p) { p.refMean = 5; }),
       {0, 50, 0}, {255, 50, 0}},
      {"low 2 ends", With(30, [](TmGhostPixel& p) { p.densDarkSure = 30; }),
       {0, 0, 0}, {0, 30, 0}},
      {"low 3 ends", With(30, [](TmGhostPixel& p) { p.densBrightSure = 20; }),
       {0, 10, 0}, {0, 10, 20}},
      {"low 4 ends", With(30, [](TmGhostPixel& p) { p.any = 255; }),
       {0, 10, 50}, {0, 10, 50}},
      // t = 2 x 78 - 40 - 32 = 84.
      {"low 5, density", With(50, [](TmGhostPixel& p) { p.densAny = 40; p.bd = 1; }),
       {0, 10, 50}, {0, 10, 84}},
      {"low 5, density, t below 0", With(50, [](TmGhostPixel& p) { p.densAny = 40; p.dd = 4; }),
       {0, 10, 50}, {0, 10, 0}},
      {"low 5, density, bright reference", With(64, [](TmGhostPixel& p) { p.densAny = 40; }),
       {0, 10, 50}, {0, 10, 50}},
      // t = 2 x 56 - 16 + (192 - 200) = 88.
      {"low 5", With(40, [](TmGhostPixel& p) { p.yb = 200; p.dd = 1; }),
       {0, 10, 100}, {0, 10, 88}},
      {"low 5, lower weight kept", With(40, [](TmGhostPixel& p) { p.yb = 200; p.dd = 1; }),
       {0, 10, 50}, {0, 10, 50}},
  };
  for (const RuleCase& c : cases) {
    int32_t w[3] = {c.in[0], c.in[1], c.in[2]};
    tmAdjustGhostPixel(c.p, &w[0], &w[1], &w[2]);
    EXPECT_EQ(w[0], c.out[0]) << c.name;
    EXPECT_EQ(w[1], c.out[1]) << c.name;
    EXPECT_EQ(w[2], c.out[2]) << c.name;
  }
}

// ---- The stage ----

constexpr int32_t kW = 30, kH = 24;  // pitch 32

// A stage engine: thumbnails of the given lumas (chroma 128), the work
// image's luma w, darkHighLevel 255 and no tone step (no base layer).
class LumaMapEngine : public PlanningEngine {
 public:
  LumaMapEngine(CvxMemHandle mem, uint8_t yr, uint8_t yd, uint8_t yb, uint8_t w)
      : PlanningEngine(kW, kH, mem) {
    fillLuma(get()->refIndex, vtrtest::Constant(yr));
    fillLuma(get()->darkIndex, vtrtest::Constant(yd));
    fillLuma(get()->brightIndex, vtrtest::Constant(yb));
    fill(get()->workImage, 0, vtrtest::Constant(w));
    get()->darkHighLevel = 255;
  }
  int32_t run() { return tmLumaMapStage(mem(), get(), get()->thumbnails, nullptr); }
};

// Rule 4.1 and 4.2 on whole planes: a pull toward the darkest frame by
// darkHighLevel (Yr - 224) / 16384 where M0 < 255, then toward the
// reference by M1 / 256; the offsets follow the corrected luma.
TEST(LumaMapStage, BrightReferenceAndSaturationPulls) {
  struct Case {
    const char* name;
    uint8_t yr;
    bool darkMask, saturated;
    int32_t cells;
    int32_t want;
  };
  const Case cases[] = {
      {"Yr 224 untouched", 224, false, false, 0, 200},
      // a = 255 x 31: u = (8479 x 200 + 7905 x 100 + 16) >> 5 = 77697,
      // (77697 x 256 + 65536) >> 17 = 152 (a pull of 48 % toward 100).
      {"Yr 255 pulled", 255, false, false, 0, 152},
      {"Yr 255 under M0 255", 255, true, false, 0, 200},
      {"Yr 255 with many bright cells", 255, false, false, 21, 200},
      // M1 = 255: (152 + 255 x 255 + 128) >> 8.
      {"Yr 255 pulled, then saturated", 255, false, true, 0, 255},
      {"Yr 100 saturated", 100, false, true, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPool pool;
    LumaMapEngine e(pool.mem(), c.yr, 100, 128, 200);
    e->ghostBrightRefCells = c.cells;
    if (c.darkMask) e.paintMask(e->ghostMaskDark, vtrtest::Constant(255));
    if (c.saturated) e.paintMask(e->ghostSaturated, vtrtest::Constant(255));
    ASSERT_EQ(e.run(), HDR_OK);
    EXPECT_EQ(e->gridsReady, 1);
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        ASSERT_EQ(e.workLuma(x, y), c.want);
        ASSERT_EQ(e.grid(0, x, y), 256 + c.want - c.yr);
        ASSERT_EQ(e.grid(1, x, y), 256 + c.want - 100);
        ASSERT_EQ(e.grid(2, x, y), 256 + c.want - 128);
      }
    }
  }
}

// No masks, no saturation, few bright cells matter not (Yr <= 224): the
// offsets are 256 + w - levelCurves[0][Yr], 256 + w - levelCurves[1][Yd]
// and 256 + w - Yb with w straight from the tone step.
TEST(LumaMapStage, OffsetsFromTheToneStep) {
  TestPool pool;
  PlanningEngine e(kW, kH, pool.mem());
  HdrEngine* h = e.get();
  e.fillLuma(h->refIndex, [](int32_t x, int32_t y) { return uint8_t(20 + 6 * x + y); });
  e.fillLuma(h->darkIndex, [](int32_t x, int32_t y) { return uint8_t(10 + 3 * x + 2 * y); });
  e.fillLuma(h->brightIndex, [](int32_t x, int32_t y) { return uint8_t(60 + 5 * x + y); });
  for (int32_t i = 0; i < 256; ++i) {
    h->levelCurves[0][i] = uint16_t(i / 2 + 10);
    h->levelCurves[1][i] = uint16_t(i < 200 ? i + 20 : 220);
  }
  h->baseLayer = imgMemAllocZeroed<uint16_t>(pool.mem(), kW * kH);
  h->baseLayerWidth = kW;
  h->baseLayerHeight = kH;
  tmBuildDetailGainLut(h->detailGainLut, 30, 1024);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) e.setSample16(x, y, uint16_t(40 + 20 * x + 9 * y));
  ASSERT_EQ(tmLumaMapStage(pool.mem(), h, h->thumbnails, nullptr), HDR_OK);
  const std::vector<uint8_t> corrected = [&] {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) v.push_back(e.workLuma(x, y));
    return v;
  }();
  // The tone step once more gives w.
  ASSERT_EQ(tmApplyToneWorking(pool.mem(), h), HDR_OK);
  int32_t distinct = 0;
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      const int32_t w = e.workLuma(x, y);
      ASSERT_EQ(corrected[size_t(y * kW + x)], w);
      const int32_t yr = e.at(e.ref(), 0, x, y), yd = e.at(e.dark(), 0, x, y);
      const int32_t yb = e.at(e.bright(), 0, x, y);
      ASSERT_EQ(e.grid(0, x, y), 256 + w - h->levelCurves[0][yr]);
      ASSERT_EQ(e.grid(1, x, y), 256 + w - h->levelCurves[1][yd]);
      ASSERT_EQ(e.grid(2, x, y), 256 + w - yb);
      distinct += w != e.at(e.ref(), 0, x, y) ? 1 : 0;
    }
  }
  EXPECT_GT(distinct, 0);
}

// The rules through the stage, one case per quadrant (15 x 12 pixels): at
// each quadrant's centre the weights are those of tmAdjustGhostPixel with
// the quadrant's inputs, A the stage's own mean of the reference weight and
// the difference maps their painted values (a 9 x 9 window fits inside).
TEST(LumaMapStage, QuadrantsFollowTheRules) {
  struct Quadrant {
    uint8_t yr, ur, yd, yb;
    int16_t w[3];
    uint8_t dd, bd, darkSure, brightSure, any, densDarkSure, densBrightSure, densAny;
  };
  const Quadrant q[4] = {
      {80, 128, 100, 100, {60, 0, 200}, 0, 1, 0, 0, 0, 40, 0, 0},      // bright, rule 1
      {100, 140, 40, 150, {60, 200, 0}, 2, 0, 0, 0, 0, 0, 0, 0},       // dark, rules 1 and 3
      {50, 128, 90, 200, {0, 10, 50}, 1, 0, 0, 0, 0, 0, 0, 40},        // low, rules 1 and 5
      {200, 120, 120, 220, {60, 90, 220}, 0, 3, 0, 255, 0, 0, 0, 0},   // bright sure
  };
  auto at = [](int32_t x, int32_t y) { return (x >= kW / 2 ? 1 : 0) + (y >= kH / 2 ? 2 : 0); };
  TestPool pool;
  PlanningEngine e(kW, kH, pool.mem());
  HdrEngine* h = e.get();
  h->shadowLevel = 64;
  e.fill(e.ref(), 0, [&](int32_t x, int32_t y) { return q[at(x, y)].yr; });
  e.fill(e.ref(), 1, [&](int32_t x, int32_t y) { return q[at(x, y)].ur; });
  e.fill(e.dark(), 0, [&](int32_t x, int32_t y) { return q[at(x, y)].yd; });
  e.fill(e.bright(), 0, [&](int32_t x, int32_t y) { return q[at(x, y)].yb; });
  uint16_t* weights[3] = {h->ghostWeightRef, h->ghostWeightDark, h->ghostWeightBright};
  for (int32_t k = 0; k < 3; ++k) {
    e.paintWeight(weights[k], [&](int32_t x, int32_t y) { return q[at(x, y)].w[k]; });
  }
  e.paintDiff(h->ghostDarkDiff, [&](int32_t x, int32_t y) { return q[at(x, y)].dd; });
  e.paintDiff(h->ghostBrightDiff, [&](int32_t x, int32_t y) { return q[at(x, y)].bd; });
  e.paintMask(h->ghostMaskDarkSure, [&](int32_t x, int32_t y) { return q[at(x, y)].darkSure; });
  e.paintMask(h->ghostMaskBrightSure, [&](int32_t x, int32_t y) { return q[at(x, y)].brightSure; });
  e.paintMask(h->ghostMaskAny, [&](int32_t x, int32_t y) { return q[at(x, y)].any; });
  e.paintMask(h->ghostDensityDarkSure, [&](int32_t x, int32_t y) { return q[at(x, y)].densDarkSure; });
  e.paintMask(h->ghostDensityBrightSure,
              [&](int32_t x, int32_t y) { return q[at(x, y)].densBrightSure; });
  e.paintMask(h->ghostDensityAny, [&](int32_t x, int32_t y) { return q[at(x, y)].densAny; });
  // A: twice the 65 x 65 mean of the reference weight, as the stage makes it.
  std::vector<int16_t> a(size_t(e.plane()));
  std::memcpy(a.data(), h->ghostWeightRef, a.size() * 2);
  ASSERT_EQ(fltBoxMeanS16(pool.mem(), a.data(), kW, kH, e.pitch(), 32, FLT_BOX_MEAN_TWICE), HDR_OK);
  ASSERT_EQ(tmLumaMapStage(pool.mem(), h, h->thumbnails, nullptr), HDR_OK);
  for (int32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const int32_t x = (k & 1) * kW / 2 + 7, y = (k >> 1) * kH / 2 + 6;
    TmGhostPixel p{};
    p.yr = q[k].yr;
    p.ur = q[k].ur;
    p.vr = 128;
    p.yd = q[k].yd;
    p.yb = q[k].yb;
    p.refMean = a[size_t(y * e.pitch() + x)];
    p.darkBefore = q[k].w[1];
    p.dd = q[k].dd;
    p.bd = q[k].bd;
    p.darkSure = q[k].darkSure;
    p.brightSure = q[k].brightSure;
    p.any = q[k].any;
    p.densDarkSure = q[k].densDarkSure;
    p.densBrightSure = q[k].densBrightSure;
    p.densAny = q[k].densAny;
    p.shadowLevel = 64;
    int32_t w[3] = {q[k].w[0], q[k].w[1], q[k].w[2]};
    tmAdjustGhostPixel(p, &w[0], &w[1], &w[2]);
    EXPECT_EQ(e.weight(h->ghostWeightRef, x, y), w[0]);
    EXPECT_EQ(e.weight(h->ghostWeightDark, x, y), w[1]);
    EXPECT_EQ(e.weight(h->ghostWeightBright, x, y), w[2]);
    // Each quadrant's case changes a weight.
    EXPECT_TRUE(w[0] != q[k].w[0] || w[1] != q[k].w[1] || w[2] != q[k].w[2]);
    // The difference maps are left smoothed (their 9 x 9 mean or more).
    EXPECT_EQ(h->ghostDarkDiff[y * kW + x], q[k].dd);
  }
}

// Bits of excludedFrames clear the weights the rules would have set: on the
// left the dark density sets wD = 70, on the right the bright density wB =
// 90; bit 0 clears the first, bit 1 the second, 3 both.
TEST(LumaMapStage, ExcludedFramesKeepZeroWeights) {
  for (int32_t excluded : {0, 1, 2, 3}) {
    SCOPED_TRACE(excluded);
    TestPool pool;
    LumaMapEngine e(pool.mem(), 30, 100, 128, 200);
    e.setWeights(0, 0, 0);
    e.paintMask(e->ghostDensityDarkSure, [](int32_t x, int32_t) { return uint8_t(x < kW / 2 ? 70 : 0); });
    e.paintMask(e->ghostDensityBrightSure, [](int32_t x, int32_t) { return uint8_t(x < kW / 2 ? 0 : 90); });
    e->excludedFrames = excluded;
    ASSERT_EQ(e.run(), HDR_OK);
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        const bool left = x < kW / 2;
        ASSERT_EQ(e.weight(e->ghostWeightDark, x, y), left && (excluded & 1) == 0 ? 70 : 0);
        ASSERT_EQ(e.weight(e->ghostWeightBright, x, y), !left && (excluded & 2) == 0 ? 90 : 0);
      }
    }
  }
}

// With bright spots the mask stays grown by 32 in the engine, and M0 (the
// spots grown twice) keeps the bright reference from the pull.
TEST(LumaMapStage, BrightSpotsAreGrownAndHoldThePull) {
  TestPool pool;
  LumaMapEngine e(pool.mem(), 255, 100, 128, 200);
  e->ghostBrightRefCells = 0;
  e->brightSpotMask[3 * e.pitch() + 3] = 255;
  std::vector<uint8_t> grown(e->brightSpotMask, e->brightSpotMask + e.plane());
  mskDilate(grown.data(), e.pitch(), kW, kH, 32);
  e->brightSpotCount = 1;
  ASSERT_EQ(e.run(), HDR_OK);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      ASSERT_EQ(e->brightSpotMask[y * e.pitch() + x], grown[size_t(y * e.pitch() + x)]);
      ASSERT_EQ(e.workLuma(x, y), 200);
    }
  }
}

// A missing input changes nothing; every allocation failure leaves no
// block behind, and before the grids are written it is reported (the grids
// keep what they held).
TEST(LumaMapStage, MissingInputsAndAllocationFailures) {
  TestPool pool;
  LumaMapEngine e(pool.mem(), 255, 100, 128, 200);
  e->ghostBrightRefCells = 0;
  e->brightSpotCount = 1;
  auto prepare = [&] {
    for (uint16_t* g : e->lumaOffsetGrids) std::fill(g, g + kW * kH, uint16_t(7));
    e.fill(e->workImage, 0, vtrtest::Constant(200));
    e.setWeights(0, 0, 0);
    e.paintMask(e->ghostDensityBrightSure, vtrtest::Constant(90));
  };
  prepare();
  const std::vector<uint16_t> grids = e.grids();
  const std::vector<uint16_t> weights = e.weights();
  uint8_t* saturated = e->ghostSaturated;
  e->ghostSaturated = nullptr;
  EXPECT_EQ(e.run(), HDR_ERR_NOMEM);
  e->ghostSaturated = saturated;
  EXPECT_EQ(e.grids(), grids);
  EXPECT_EQ(e.weights(), weights);
  EXPECT_EQ(e.run(), HDR_OK);
  const std::vector<uint16_t> done = e.grids();
  int32_t reported = 0;
  for (int64_t n = 1;; ++n) {
    prepare();
    const int64_t live = pool.live(), before = CvxTestAllocCount();
    int32_t rc;
    {
      vtrtest::FailNthAlloc fail(n);
      rc = e.run();
    }
    const bool injected = CvxTestAllocCount() - before >= n;
    EXPECT_EQ(pool.live(), live) << n;
    if (!injected) {
      EXPECT_EQ(rc, HDR_OK);
      break;
    }
    if (rc == HDR_ERR_NOMEM) {
      ++reported;
      EXPECT_EQ(e.grids(), grids) << n;
    } else {
      EXPECT_EQ(rc, HDR_OK) << n;
      EXPECT_EQ(e.grids(), done) << n;
    }
  }
  // M0, M1, the bright-spot plane and the two means' tables.
  EXPECT_EQ(reported, 5);
}

}  // namespace
