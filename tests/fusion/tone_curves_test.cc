// Tone curves: contrast, strength, global and frame curves, their keys and
// their composition into the 8-bit output table.
#include "fusion/tone_curves.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "support/memory.h"

namespace {

using vtrtest::TestPool;

// An engine made by hdrCreateEngine, so its curve buffers exist.
class ToneCurves : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(hdrCreateEngine(pool_.mem(), 0, &e_), HDR_OK); }
  void TearDown() override {
    EXPECT_EQ(hdrDestroyEngine(pool_.mem(), e_), HDR_OK);
    EXPECT_EQ(pool_.live(), 0);
  }
  std::vector<uint8_t> output() const { return {e_->outputCurve8, e_->outputCurve8 + 4096}; }
  std::vector<uint16_t> global() const { return {e_->globalCurve, e_->globalCurve + 4096}; }
  std::vector<uint8_t> strength() const {
    return {e_->strengthCurve8, e_->strengthCurve8 + 4096};
  }

  TestPool pool_;
  HdrEngine* e_ = nullptr;
};

TEST_F(ToneCurves, CreationBuildsBothCurvesWithStrength30) {
  EXPECT_EQ(e_->contrastKey, 30);
  EXPECT_EQ(e_->strengthKey, 30);
  // k = (1 + 0.15) - 1 is a hair below 0.15: c(20) = 20 - trunc(2.9999...) = 18.
  EXPECT_EQ(e_->globalCurve[20], 18);
  EXPECT_EQ(e_->outputCurve8[20], 1);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(e_->outputCurve8[i], e_->globalCurve[i] >> 4) << i;
}

TEST_F(ToneCurves, ContrastStrength0IsTheIdentity) {
  ASSERT_EQ(tmBuildContrastCurve(e_, pool_.mem(), 0), HDR_OK);
  EXPECT_EQ(e_->contrastKey, 0);
  for (int i = 0; i < 4096; ++i) {
    ASSERT_EQ(e_->globalCurve[i], i) << i;
    ASSERT_EQ(e_->outputCurve8[i], i >> 4) << i;
  }
  // With bias 0 and gain 1 the global curve is the identity: the output stays.
  ASSERT_EQ(tmBuildGlobalCurve(e_, pool_.mem(), 0, 0, 4096, 1.0), HDR_OK);
  for (int i = 0; i < 4096; ++i) {
    ASSERT_EQ(e_->globalCurve[i], i) << i;
    ASSERT_EQ(e_->outputCurve8[i], i >> 4) << i;
  }
}

TEST_F(ToneCurves, ContrastStrength100SamplePoints) {
  ASSERT_EQ(tmBuildContrastCurve(e_, pool_.mem(), 100), HDR_OK);
  struct {
    int i, c;
  } points[] = {{0, 0}, {368, 184}, {736, 736}, {737, 737}, {2416, 3255}, {4095, 4095}};
  for (const auto& p : points) EXPECT_EQ(e_->globalCurve[p.i], p.c) << p.i;
}

TEST_F(ToneCurves, ContrastIsMonotonicInRangeAndExactAtItsKnots) {
  for (int32_t s = 0; s <= 200; s += 5) {
    SCOPED_TRACE(s);
    ASSERT_EQ(tmBuildContrastCurve(e_, pool_.mem(), s), HDR_OK);
    for (int i : {0, 736, 737, 4095}) EXPECT_EQ(e_->globalCurve[i], i);
    for (int i = 1; i < 4096; ++i) ASSERT_GE(e_->globalCurve[i], e_->globalCurve[i - 1]) << i;
    EXPECT_LE(e_->globalCurve[2416], 4095);
    if (s == 195) {
      EXPECT_EQ(e_->globalCurve[368], 10);
      EXPECT_EQ(e_->globalCurve[2416], 4053);
    }
  }
}

TEST_F(ToneCurves, StrengthCurve100) {
  ASSERT_EQ(tmBuildStrengthCurve(e_, pool_.mem(), 100), HDR_OK);
  EXPECT_EQ(e_->strengthKey, 100);
  for (int i = 0; i <= 1024; ++i) ASSERT_EQ(e_->strengthCurve8[i], 0) << i;
  EXPECT_EQ(e_->strengthCurve8[2048], 128);
  for (int i = 3072; i < 4096; ++i) ASSERT_EQ(e_->strengthCurve8[i], 255) << i;
}

TEST_F(ToneCurves, StrengthCurve0FollowsTheFormula) {
  ASSERT_EQ(tmBuildStrengthCurve(e_, pool_.mem(), 0), HDR_OK);
  // Outside the ramps: j >> 4 below 3072 and (j - 1) >> 4 from 3072 on (the
  // upper quarter is built from 4095 - i). The ramps run between the end values.
  for (int j = 0; j < 4096; ++j) {
    int expected = j < 3072 ? j >> 4 : (j - 1) >> 4;
    if (j >= 1511 && j < 1591) expected = 94 + (j - 1511) * (99 - 94) / 80;
    if (j >= 2510 && j < 2590) expected = 156 + (j - 2510) * (161 - 156) / 80;
    ASSERT_EQ(e_->strengthCurve8[j], expected) << j;
  }
  EXPECT_EQ(e_->strengthCurve8[3072], 191);
  // The ramp's far end is a + trunc(79 (b - a) / 80), not b.
  EXPECT_EQ(e_->strengthCurve8[1590], 98);
}

TEST_F(ToneCurves, CreationStrengthCurveFloorsItsDeviations) {
  // Strength 30, d(i) = floor(30 i / 100); rounding d instead would give one
  // less below 2048 and one more above it at each of these entries.
  struct {
    int index, value;
  } points[] = {
      {22, (22 - 6) >> 4},               // i = 22: d = floor(6.6)
      {1063, (1063 - 295) >> 4},         // 2048 - i, i = 985: d = floor(295.5)
      {2614, (2614 + 169) >> 4},         // 2048 + i, i = 566: d = floor(169.8)
      {3091, (4095 - 1005 + 301) >> 4},  // 4096 - i, i = 1005: d = floor(301.5)
  };
  for (const auto& p : points) EXPECT_EQ(e_->strengthCurve8[p.index], p.value) << p.index;
  EXPECT_EQ(e_->strengthCurve8[3091], 211);  // from 4095 - i, not 4096 - i
}

TEST_F(ToneCurves, StrengthCurve100FallingRampsTruncateTowardZero) {
  ASSERT_EQ(tmBuildStrengthCurve(e_, pool_.mem(), 100), HDR_OK);
  // Left ramp from the outer line's T[1511] = (1511 - 537) >> 4 = 60 down to
  // the middle line's T[1590] = (1590 - 916) >> 4 = 42; right ramp from
  // T[2510] = (2510 + 924) >> 4 = 214 down to T[2589] = (2589 + 541) >> 4 = 195.
  // Entry lo + k is a + trunc(k (b - a) / 80): a floor would give one less.
  struct {
    int index, value;
  } points[] = {
      // Left ramp: 60 + trunc(-18 k / 80).
      {1511, 60}, {1516, 59}, {1548, 52}, {1590, 43},
      // Right ramp: 214 + trunc(-19 k / 80).
      {2510, 214}, {2511, 214}, {2515, 213}, {2547, 206}, {2589, 196},
      // Just outside the ramps: the middle line (slope 3/16) and the outer
      // line (slope 2/16 here) meet with a jump.
      {1510, (1510 - 538) >> 4}, {1591, (1591 - 914) >> 4},
      {2509, (2509 + 922) >> 4}, {2590, (2590 + 542) >> 4},
  };
  for (const auto& p : points) EXPECT_EQ(e_->strengthCurve8[p.index], p.value) << p.index;
}

TEST_F(ToneCurves, StrengthCurveRebuildsOnlyForANewStrength) {
  std::memset(e_->strengthCurve8, 7, 4096);
  ASSERT_EQ(tmBuildStrengthCurve(e_, pool_.mem(), 30), HDR_OK);
  EXPECT_EQ(e_->strengthCurve8[2048], 7);  // key 30 already held
  ASSERT_EQ(tmBuildStrengthCurve(e_, pool_.mem(), 60), HDR_OK);
  EXPECT_EQ(e_->strengthCurve8[2048], 128);
  EXPECT_EQ(e_->strengthCurve8[0], 0);
}

TEST_F(ToneCurves, GlobalCurveSamples) {
  ASSERT_EQ(tmBuildContrastCurve(e_, pool_.mem(), 0), HDR_OK);
  struct {
    int32_t bias;
    double gain;
    int32_t lo, hi;
    int index[5];
    int value[5];
  } cases[] = {
      // Gain 1.2 with bias 0 is not the identity.
      {0, 1.2, 0, 4096, {0, 1, 2048, 4000, 4095}, {1, 2, 2314, 4050, 4095}},
      // A positive bias lifts the curve, a negative one lowers it.
      {50, 1.0, 0, 4096, {0, 2048, 4095, 1000, 3000}, {2, 2836, 4095, -1, -1}},
      {-105, 1.0, 0, 4096, {0, 2048, 4095, -1, -1}, {0, 1003, 4095, -1, -1}},
      // A narrower input range: 0 below lo, 4095 from hi on.
      {0, 1.0, 100, 1000, {99, 100, 500, 999, 1000}, {0, 5, 1825, 4095, 4095}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bias << " " << c.gain << " " << c.lo << " " << c.hi);
    ASSERT_EQ(tmBuildGlobalCurve(e_, pool_.mem(), c.bias, c.lo, c.hi, c.gain), HDR_OK);
    for (int k = 0; k < 5; ++k) {
      if (c.value[k] >= 0) {
        EXPECT_EQ(e_->globalCurve[c.index[k]], c.value[k]) << c.index[k];
      }
    }
    for (int i = 1; i < 4096; ++i) ASSERT_GE(e_->globalCurve[i], e_->globalCurve[i - 1]) << i;
    if (c.bias > 0) {
      for (int i = 0; i < 4096; ++i) ASSERT_GE(e_->globalCurve[i], i - 1) << i;
    }
  }
}

TEST_F(ToneCurves, GlobalCurveHasALinearToeBelow0018) {
  ASSERT_EQ(tmBuildGlobalCurve(e_, pool_.mem(), 0, 0, 4096, 1.2), HDR_OK);
  // Entry i reads x = (4095 - i) / 4096; at or below 0.018 f(x) = x t with
  // t = 0.018^1.2 / 0.018 = 0.4473..., not x^1.2.
  // i = 4054: 4095 x 41/4096 x t = 18.35 -> 4095 - 18 (x^1.2 would give 4079).
  // i = 4090: 4095 x 5/4096 x t = 2.24 -> 4095 - 2 (x^1.2 would give 4094).
  // i = 4022: x = 73/4096 is still on the toe: 32.68 -> 4095 - 33.
  EXPECT_EQ(e_->globalCurve[4054], 4077);
  EXPECT_EQ(e_->globalCurve[4090], 4093);
  EXPECT_EQ(e_->globalCurve[4022], 4062);
}

TEST_F(ToneCurves, GlobalCurveComposesOntoTheContrastCurve) {
  ASSERT_EQ(tmBuildContrastCurve(e_, pool_.mem(), 40), HDR_OK);
  std::vector<uint8_t> contrast8 = output();
  ASSERT_EQ(tmBuildGlobalCurve(e_, pool_.mem(), 20, 0, 4096, 1.2), HDR_OK);
  for (int i = 0; i < 4096; ++i) {
    ASSERT_EQ(e_->outputCurve8[i], contrast8[e_->globalCurve[i]]) << i;
  }
}

TEST_F(ToneCurves, RepeatedCallsGiveTheTablesOfOneCall) {
  ASSERT_EQ(tmBuildContrastCurve(e_, pool_.mem(), 55), HDR_OK);
  ASSERT_EQ(tmBuildGlobalCurve(e_, pool_.mem(), -15, 0, 4096, 1.2), HDR_OK);
  std::vector<uint8_t> once = output();
  std::vector<uint16_t> onceGlobal = global();
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(tmBuildContrastCurve(e_, pool_.mem(), 55), HDR_OK);
    ASSERT_EQ(tmBuildGlobalCurve(e_, pool_.mem(), -15, 0, 4096, 1.2), HDR_OK);
    EXPECT_EQ(output(), once);
    EXPECT_EQ(global(), onceGlobal);
  }
  // Two contrast builds in a row with one strength equal one build.
  ASSERT_EQ(tmBuildContrastCurve(e_, pool_.mem(), 55), HDR_OK);
  std::vector<uint8_t> single = output();
  ASSERT_EQ(tmBuildContrastCurve(e_, pool_.mem(), 55), HDR_OK);
  EXPECT_EQ(output(), single);
}

TEST_F(ToneCurves, GlobalCurveRefusesRangesOutsideTheTable) {
  std::vector<uint16_t> before = global();
  std::vector<uint8_t> beforeOut = output();
  struct {
    int32_t lo, hi;
  } bad[] = {{-1, 4096}, {0, 4097}, {2000, 1000}, {-5, -1}};
  for (const auto& b : bad) {
    EXPECT_EQ(tmBuildGlobalCurve(e_, pool_.mem(), 0, b.lo, b.hi, 1.0), HDR_ERR_PARAM);
  }
  EXPECT_EQ(global(), before);
  EXPECT_EQ(output(), beforeOut);
}

TEST_F(ToneCurves, StrengthsOutsideTheirRangeStayInsideTheTables) {
  // Not passed by the pipeline; the builders still compute without overflow.
  for (int32_t s : {INT32_MIN, -1000, -100, 201, 1000, INT32_MAX}) {
    SCOPED_TRACE(s);
    ASSERT_EQ(tmBuildContrastCurve(e_, pool_.mem(), s), HDR_OK);
    ASSERT_EQ(tmBuildStrengthCurve(e_, pool_.mem(), s), HDR_OK);
    for (int i = 0; i < 4096; ++i) {
      ASSERT_LE(e_->globalCurve[i], 4095) << i;
      ASSERT_EQ(e_->outputCurve8[i], e_->globalCurve[i] >> 4) << i;
    }
    EXPECT_EQ(e_->strengthCurve8[2048], 128);
  }
}

TEST(ToneCurveBuffers, MissingBuffersAreReported) {
  HdrEngine bare{};
  EXPECT_EQ(tmBuildContrastCurve(&bare, nullptr, 30), HDR_ERR_NOMEM);
  EXPECT_EQ(tmBuildStrengthCurve(&bare, nullptr, 31), HDR_ERR_NOMEM);
  EXPECT_EQ(tmBuildGlobalCurve(&bare, nullptr, 0, 0, 4096, 1.0), HDR_ERR_NOMEM);
  EXPECT_EQ(tmBuildFrameCurve(nullptr, 1.0, nullptr), HDR_ERR_NOMEM);
}

TEST(FrameCurve, IdentityForEveryRatio) {
  std::vector<uint16_t> curve(4096, 9999);
  for (double r : {1.0, 2.0, 0.5, 16.0}) {
    ASSERT_EQ(tmBuildFrameCurve(nullptr, r, curve.data()), HDR_OK);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(curve[i], i) << i;
  }
}

}  // namespace
