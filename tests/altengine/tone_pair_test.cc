// Two-frame tone stage: the levels from crafted histograms, the mid-tone and
// S-curves by hand, and whole runs on small fused-luma planes.
#include "altengine/tone_pair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "altengine/gamma_lut.h"
#include "image/image.h"
#include "support/memory.h"

namespace {

using Curve = std::vector<uint16_t>;

// A histogram of v over lo .. hi from (v, count) pairs.
struct Hist {
  int32_t lo, hi;
  std::vector<uint32_t> bins;
  int64_t n = 0;
  Hist(int32_t l, int32_t h, std::initializer_list<std::pair<int32_t, uint32_t>> counts)
      : lo(l), hi(h), bins(size_t(h - l + 1), 0) {
    for (const auto& c : counts) {
      bins[size_t(c.first - l)] += c.second;
      n += c.second;
    }
  }
  AltToneLevels Levels(int32_t blackPoint, int32_t whitePoint, int32_t flag) const {
    return altToneLevelsPair(bins.data(), lo, hi, n, blackPoint, whitePoint, flag);
  }
};

// 0.5 % of the samples at 300, 1.5 % at 150, the rest at 100: the white level
// from the top (n / 100) is 150; without the ghost flag it is raised to
// hi - 24 = 276, with it only to the floor of 256.
TEST(ToneLevels, WhiteLevelAndTheGhostFlag) {
  const Hist h(100, 300, {{100, 9800}, {150, 150}, {300, 50}});
  const AltToneLevels free = h.Levels(0, 0, 0);
  EXPECT_EQ(free.hiP, 276);
  EXPECT_EQ(free.med, 100);
  EXPECT_EQ(free.loP, 100);
  EXPECT_EQ(free.black, 16);  // loP 100, at most 16
  EXPECT_EQ(free.g0, 0.0f);
  EXPECT_EQ(h.Levels(0, 0, 1).hiP, 256);
  // whitePoint 10 takes n / 190 = 52 from the top: 50 at 300 stay below it.
  EXPECT_EQ(h.Levels(0, 10, 1).hiP, 256);
  const Hist top(100, 300, {{100, 9800}, {150, 140}, {300, 60}});
  EXPECT_EQ(top.Levels(0, 10, 1).hiP, 300);
}

TEST(ToneLevels, BlackLevelAndItsBias) {
  // loP = 5 (n / 190 = 52 passed at 5), within lo + 7: g0 = -0.02 + 0.18;
  // q1 = 20 raises loP to 12; black = (12 x 40 + 10 x 0) / 50 = 9.
  const Hist near(0, 20, {{0, 30}, {5, 40}, {20, 9930}});
  AltToneLevels lv = near.Levels(10, 0, 0);
  EXPECT_EQ(lv.loP, 12);
  EXPECT_EQ(lv.black, 9);
  EXPECT_EQ(lv.med, 20);
  EXPECT_FLOAT_EQ(lv.g0, -0.002f * 10.0f + 3.0f * 0.06f);
  // loP = 30 > lo + 16: g0 = -0.02 + max(-14 x 0.06, -0.5); black 24 -> 16.
  const Hist far(0, 30, {{0, 1}, {30, 9999}});
  lv = far.Levels(10, 0, 0);
  EXPECT_EQ(lv.loP, 30);
  EXPECT_EQ(lv.black, 16);
  EXPECT_FLOAT_EQ(lv.g0, -0.02f - 0.5f);
  // From blackPoint 50 on: lo + (blackPoint - 50) / -5.
  const Hist low(7, 40, {{7, 100}, {40, 9900}});
  EXPECT_EQ(low.Levels(62, 0, 0).black, 7 - 2);
  EXPECT_EQ(low.Levels(50, 0, 0).black, 7);
}

TEST(ToneCurves, MidToneCurve) {
  Curve g(kAltCurveSize);
  altMidToneCurve(g.data(), 0);
  // b = 1: v = trunc(4095 (4095 - k) / 4096 + 0.5), one below 4095 - k while
  // (4095 - k) / 4096 > 0.5.
  for (int32_t k = 0; k < kAltCurveSize; ++k) {
    ASSERT_EQ(g[size_t(k)], k < 2047 ? k + 1 : k) << k;
  }
  altMidToneCurve(g.data(), 10);  // b = 1.14: brighter mid-tones
  EXPECT_EQ(g[1024], 1146);
  EXPECT_EQ(g[2048], 2238);
  EXPECT_EQ(g[3072], 3253);
  EXPECT_EQ(g[4095], 4095);
  altMidToneCurve(g.data(), -10);  // b = 1 / 1.14
  EXPECT_EQ(g[1024], 914);
  EXPECT_EQ(g[2048], 1867);
  EXPECT_EQ(g[3072], 2882);
}

TEST(ToneCurves, ContrastCurve) {
  Curve k(kAltCurveSize);
  altContrastCurvePair(k.data(), 0);
  for (int32_t i = 0; i < kAltCurveSize; ++i) ASSERT_EQ(k[size_t(i)], i);
  altContrastCurvePair(k.data(), 30);  // k - 1 = 0.15: 1024 x 0.15 = 153.6
  EXPECT_EQ(k[1024], 871);
  EXPECT_EQ(k[3072], 3225);
  EXPECT_EQ(k[0], 0);
  EXPECT_EQ(k[2048], 2048);
  EXPECT_EQ(k[4095], 4095);
  altContrastCurvePair(k.data(), 250);  // 1024 - 1280 and 3072 + 1280: limited
  EXPECT_EQ(k[1024], 0);
  EXPECT_EQ(k[3072], 4095);
  altContrastCurvePair(k.data(), -200);
  EXPECT_EQ(k[1024], 2048);
  EXPECT_EQ(k[3072], 2048);
}

// A fused-luma plane on a pool, its samples from f(index).
class FusedLuma {
 public:
  FusedLuma(int32_t w, int32_t h, const std::function<int32_t(int32_t)>& f) : e_(new AltEngine()) {
    EXPECT_EQ(imgCreate(&e_->fusedLuma, w, h, IMG_FMT_GRAY16, pool_.mem()), HDR_OK);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) at(x, y) = int16_t(f(y * w + x));
    }
  }
  ~FusedLuma() { imgDestroy(&e_->fusedLuma, pool_.mem()); }
  AltEngine* e() { return e_.get(); }
  int16_t& at(int32_t x, int32_t y) {
    PlanarImage* img = e_->fusedLuma;
    return reinterpret_cast<int16_t*>(img->plane[0] + int64_t(y) * img->pitch[0])[x];
  }
  std::vector<int16_t> Samples() {
    std::vector<int16_t> s;
    for (int32_t y = 0; y < e_->fusedLuma->height; ++y) {
      for (int32_t x = 0; x < e_->fusedLuma->width; ++x) s.push_back(at(x, y));
    }
    return s;
  }
  std::vector<int16_t> Run() {
    EXPECT_EQ(altToneStagePair(pool_.mem(), e()), HDR_OK);
    EXPECT_EQ(pool_.live(), 2);  // the plane's record and block
    return Samples();
  }

 private:
  vtrtest::TestPool pool_;
  std::unique_ptr<AltEngine> e_;
};

// Samples of v = 40 .. 200: black 16 (b16 = 256), white 256 (range 3840).
int32_t Ramp(int32_t i) { return 640 + (i * 37) % 2560; }

int32_t Stretch(int32_t s) {
  int32_t i = (s - 256) * 4095 / 3840;
  return i < 0 ? 0 : (i > 4095 ? 4095 : i);
}

TEST(ToneStagePair, NeutralParametersLeaveTheMidToneRounding) {
  FusedLuma f(64, 32, Ramp);
  const std::vector<int16_t> out = f.Run();
  for (int32_t i = 0; i < 64 * 32; ++i) {
    const int32_t k = Stretch(Ramp(i));
    ASSERT_EQ(out[size_t(i)], (k < 2047 ? k + 1 : k) >> 2) << i;
  }
}

// gammaBias and contrast: F = K[G[i]], the S-curve applied last.
TEST(ToneStagePair, CurvesApplyInOrder) {
  FusedLuma f(64, 32, Ramp);
  f.e()->params.gammaBias = 10;
  f.e()->params.contrast = 30;
  const std::vector<int16_t> out = f.Run();
  Curve g(kAltCurveSize), k(kAltCurveSize);
  altMidToneCurve(g.data(), 10);
  altContrastCurvePair(k.data(), 30);
  for (int32_t i = 0; i < 64 * 32; ++i) {
    ASSERT_EQ(out[size_t(i)], k[g[size_t(Stretch(Ramp(i)))]] >> 2) << i;
  }
}

// Half the samples at v = 40, half at 200: med 40, black 16, white 256, so
// g1 = ln(24 / 240) / ln 0.45 = 2.88, limited to 1.2; with gammaStrength 100
// gam = 1.2 and C is the brightening curve of 1.2.
TEST(ToneStagePair, GammaFromTheMedian) {
  auto halves = [](int32_t i) { return i < 1024 ? 640 : 3200; };
  FusedLuma f(64, 32, halves);
  f.e()->params.gammaStrength = 100;
  const std::vector<int16_t> out = f.Run();
  const float gam = ((1.2f + 0.0f) - 1.0f) * 100.0f * 0.01f + 1.0f;
  Curve c(kAltCurveSize);
  altGammaLutHigh(c.data(), 12, gam);
  for (int32_t i : {0, 1023, 1024, 2047}) {
    const int32_t k = c[size_t(Stretch(halves(i)))];
    EXPECT_EQ(out[size_t(i)], (k < 2047 ? k + 1 : k) >> 2) << i;
  }
}

// blackPoint -100 on 0.5 % at v = 0, 60 % at 13 and the rest at 100: loP
// is raised to q1 - 8 = 5 and black = 5 x 150 / 50 = 15 lies above the
// median 13; g1 is not a number, survives the limit and leaves C the
// identity whatever gammaStrength is (the samples at 100 show it).
TEST(ToneStagePair, MedianBelowBlackLeavesTheGammaCurveOut) {
  auto data = [](int32_t i) { return i < 50 ? 0 : (i < 6050 ? 208 : 1600); };
  const Hist h(0, 100, {{0, 50}, {13, 6000}, {100, 3950}});
  const AltToneLevels lv = h.Levels(-100, 0, 0);
  ASSERT_EQ(lv.black, 15);
  ASSERT_EQ(lv.med, 13);
  FusedLuma strong(100, 100, data), none(100, 100, data);
  strong.e()->params.blackPoint = -100;
  strong.e()->params.gammaStrength = 100;
  none.e()->params.blackPoint = -100;
  const std::vector<int16_t> out = strong.Run();
  EXPECT_EQ(out, none.Run());
  EXPECT_GT(out[9999], 0);
  // With blackPoint 0 the median sits on black (13): g1 = +inf, limited to
  // 1.2, and gammaStrength 100 brightens.
  FusedLuma lifted(100, 100, data), plain(100, 100, data);
  lifted.e()->params.gammaStrength = 100;
  const std::vector<int16_t> bright = lifted.Run();
  EXPECT_GT(bright[9999], plain.Run()[9999]);
}

TEST(ToneStagePair, ResultStaysTenBitAtExtremeContrast) {
  for (int32_t contrast : {250, -250, 30}) {
    FusedLuma f(90, 50, [](int32_t i) { return -200 + i * 4500 / 4500; });
    f.e()->params.contrast = contrast;
    f.e()->params.gammaStrength = 100;
    for (int16_t v : f.Run()) {
      ASSERT_GE(v, 0) << contrast;
      ASSERT_LE(v, 1023) << contrast;
    }
  }
}

TEST(ToneStagePair, OutOfMemoryChangesNothing) {
  for (int64_t n : {1, 2}) {
    FusedLuma f(64, 32, Ramp);
    const std::vector<int16_t> before = f.Samples();
    vtrtest::TestPool pool;
    {
      vtrtest::FailNthAlloc fail(n);
      EXPECT_EQ(altToneStagePair(pool.mem(), f.e()), HDR_ERR_NOMEM) << n;
    }
    EXPECT_EQ(pool.live(), 0);
    EXPECT_EQ(f.Samples(), before);
  }
  FusedLuma f(4, 4, Ramp);
  vtrtest::TestPool pool;
  {
    vtrtest::FailNthAlloc fail(3);
    EXPECT_EQ(altToneStagePair(pool.mem(), f.e()), HDR_OK);  // two allocations only
  }
  EXPECT_EQ(pool.live(), 0);
  EXPECT_EQ(altToneStagePair(pool.mem(), nullptr), HDR_ERR_PARAM);
}

}  // namespace
