// Tables of the tone-curve stage: gamma exponent, mirrored gamma and
// contrast of the tone step; the percentile, face and RAW stretch curves by
// hand; the ghost-density override and the binarisation of the weights.
#include "fusion/tone_stage_curves.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fusion/weight_override.h"

namespace {

using Curve = std::vector<uint16_t>;
using Hist = std::vector<uint32_t>;

TEST(ToneStepTables, GammaAndContrast) {
  EXPECT_DOUBLE_EQ(tmToneGammaExponent(3), 1.0);
  EXPECT_DOUBLE_EQ(tmToneGammaExponent(53), 1.7);
  EXPECT_NEAR(tmToneGammaExponent(-10), 0.846, 0.0005);  // 1 / 1.182
  Curve m(4096);
  tmToneMirroredGamma(m.data(), tmToneGammaExponent(3));
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[2048], 2048);
  EXPECT_EQ(m[4095], 4095);
  for (int32_t i = 0; i < 4096; ++i) {
    ASSERT_GE(m[i] - i, 0) << i;
    ASSERT_LE(m[i] - i, 1) << i;
  }
  tmToneMirroredGamma(m.data(), tmToneGammaExponent(-10));
  EXPECT_EQ(m[2048], 1818);
  for (int32_t i = 1; i < 4096; ++i) ASSERT_LE(m[i - 1], m[i]) << i;

  EXPECT_EQ(tmToneContrastAmount(25, false), 25);
  EXPECT_EQ(tmToneContrastAmount(0, false), 25);
  EXPECT_EQ(tmToneContrastAmount(26, false), 27);
  EXPECT_EQ(tmToneContrastAmount(100, false), 175);
  EXPECT_EQ(tmToneContrastAmount(60, true), 0);
  Curve q(4096);
  tmToneContrastTable(q.data(), 0);
  for (int32_t i = 0; i < 4096; ++i) ASSERT_EQ(q[i], i);
  // a = 0.125: 368 - floor(368 a) = 322, 2416 + floor(1679 a) = 2625; the
  // pivots' ends stay put.
  tmToneContrastTable(q.data(), 25);
  EXPECT_EQ(q[368], 322);
  EXPECT_EQ(q[2416], 2625);
  for (int32_t i : {0, 736, 737, 4095}) EXPECT_EQ(q[i], i);
  tmToneContrastTable(q.data(), 175);
  for (int32_t i = 1; i < 4096; ++i) ASSERT_LE(q[i - 1], q[i] + 1) << i;
  EXPECT_EQ(q[4095], 4095);
}

// Histograms of 1000 samples, as (bin, count) pairs.
Hist Make(std::initializer_list<std::pair<int, uint32_t>> bins) {
  Hist h(256, 0);
  for (auto [b, n] : bins) h[size_t(b)] += n;
  return h;
}

TEST(CurveFromPercentiles, BothBranchesByHand) {
  // 10 bits (shift 2). low 160, high 880, refHigh 920. With percent 10 the
  // target is 100: the fused count from bin 40 passes it at bin 100 (pF 400).
  const Hist fused = Make({{50, 100}, {100, 100}, {200, 800}});
  const Hist refA = Make({{20, 50}, {60, 100}, {180, 850}});   // pR 240
  const Hist refB = Make({{20, 50}, {120, 100}, {180, 850}});  // pR 480
  const Hist refC = Make({{10, 150}, {60, 100}, {180, 750}});  // 15 % dark
  struct Case {
    const char* what;
    const Hist* ref;
    int32_t percent;
    std::vector<std::pair<int32_t, int32_t>> entries;
  };
  const Case cases[] = {
      // pF >= pR: 160..399 rise to pR, 400..880 from pR to 920, then on.
      {"pF above pR",
       &refA,
       10,
       {{0, 0},
        {159, 0},
        {160, 0},
        {280, 120},
        {399, 239},
        {400, 240},
        {640, 580},
        {880, 920},
        {950, 970},
        {1023, 1023}}},
      // pF < pR: one rise from low to high.
      {"pF below pR", &refB, 10, {{159, 0}, {160, 0}, {520, 460}, {880, 920}, {950, 970}}},
      // 15 % dark reference samples: the same single rise.
      {"dark share", &refC, 10, {{159, 0}, {520, 460}, {880, 920}}},
      // Percent 30: target 300, pF 800, pR 720.
      {"percent 30", &refA, 30, {{480, 360}, {799, 718}, {800, 720}, {840, 820}, {880, 920}}},
  };
  for (const Case& c : cases) {
    Curve curve(1024, 7);
    EXPECT_EQ(tmCurveFromPercentiles(curve.data(), fused.data(), c.ref->data(), 880, 160, 920, 10,
                                     c.percent),
              0);
    for (auto [x, v] : c.entries) EXPECT_EQ(curve[size_t(x)], v) << c.what << " x " << x;
    for (int32_t x = 1; x < 1024; ++x) ASSERT_LE(curve[x - 1], curve[x]) << c.what << " " << x;
  }
}

TEST(CurveFromPercentiles, FlatAndEmptyHistograms) {
  // One level (bin 128) in both: low = high = pF = pR = 512. The segment
  // pF..high has length 0 and holds its start pR; above it the identity.
  const Hist flat = Make({{128, 1000}});
  Curve curve(1024, 7);
  tmCurveFromPercentiles(curve.data(), flat.data(), flat.data(), 512, 512, 512, 10, 10);
  EXPECT_EQ(curve[511], 0);
  EXPECT_EQ(curve[512], 512);
  EXPECT_EQ(curve[513], 513);
  EXPECT_EQ(curve[1023], 1023);
  // The single rise of length 0 holds its start 0.
  const Hist dark = Make({{5, 1000}});
  tmCurveFromPercentiles(curve.data(), flat.data(), dark.data(), 512, 512, 512, 10, 10);
  EXPECT_EQ(curve[512], 0);
  EXPECT_EQ(curve[513], 513);
  // Empty histograms and high at the top: nothing divides by zero.
  const Hist empty(256, 0);
  tmCurveFromPercentiles(curve.data(), empty.data(), empty.data(), 1023, 0, 1023, 10, 10);
  EXPECT_EQ(curve[1023], 1023);
  EXPECT_EQ(curve[0], 0);
  // Bits outside 8..16 write nothing.
  Curve untouched(1024, 7);
  tmCurveFromPercentiles(untouched.data(), flat.data(), flat.data(), 512, 0, 512, 7, 10);
  EXPECT_EQ(untouched, Curve(1024, 7));
}

TEST(StretchCurves, FaceAndRaw) {
  Curve curve(1024, 7);
  // lo 160, m = min(880, 920) = 880.
  tmFaceStretchCurve(curve.data(), 880, 160, 920, 10);
  EXPECT_EQ(curve[159], 0);
  EXPECT_EQ(curve[520], 460);
  EXPECT_EQ(curve[880], 920);
  EXPECT_EQ(curve[950], 970);
  // lo >= m: the identity.
  tmFaceStretchCurve(curve.data(), 500, 600, 920, 10);
  for (int32_t x = 0; x < 1024; ++x) ASSERT_EQ(curve[x], x);
  // RAW: a 880, b 160, c 920, d 80: x / 2 below u = 160, 80 + (x - 160) 840
  // / 720 up to 880, then on to 1023.
  tmRawStretchTable(curve.data(), 220, 40, 230, 20);
  EXPECT_EQ(curve[100], 50);
  EXPECT_EQ(curve[160], 80);
  EXPECT_EQ(curve[520], 500);
  EXPECT_EQ(curve[880], 920);
  EXPECT_EQ(curve[950], 970);
  EXPECT_EQ(curve[1023], 1023);
  tmRawStretchTable(curve.data(), 40, 40, 230, 20);  // u >= m
  for (int32_t x = 0; x < 1024; ++x) ASSERT_EQ(curve[x], x);
  tmRawStretchTable(curve.data(), 255, 0, 255, 0);  // m = 1020 < 1023
  EXPECT_EQ(curve[1023], 1023);
  EXPECT_EQ(curve[1021], 1021);
}

TEST(WeightOverride, WinnerAndTies) {
  struct Case {
    uint8_t w[3], m[3], out[3];
  };
  const Case cases[] = {
      {{10, 20, 30}, {0, 0, 0}, {10, 20, 30}},  // no mask: unchanged
      {{10, 20, 30}, {5, 5, 5}, {20, 2, 2}},    // three-way tie: frame 0
      {{10, 20, 30}, {3, 7, 7}, {1, 34, 3}},    // tie of 1 and 2: frame 1
      {{10, 20, 30}, {7, 3, 7}, {24, 1, 3}},    // tie of 0 and 2: frame 0
      {{10, 20, 30}, {2, 1, 9}, {1, 0, 48}},
      {{200, 20, 30}, {100, 0, 0}, {255, 0, 0}},  // capped at 255
      {{10, 20, 30}, {0, 0, 1}, {0, 0, 32}},
  };
  const int32_t n = int32_t(sizeof(cases) / sizeof(cases[0]));
  // One row of pixels, one per case, with a row pitch of 12 and the masks'
  // pitch 16; the second row is left alone by a height of 1.
  std::vector<uint8_t> w[3], m[3];
  for (int k = 0; k < 3; ++k) {
    w[k].assign(24, 99);
    m[k].assign(32, 1);
    for (int32_t i = 0; i < n; ++i) {
      w[k][size_t(i)] = cases[i].w[k];
      m[k][size_t(i)] = cases[i].m[k];
    }
  }
  EXPECT_EQ(fusGhostWeightOverride(nullptr, w[0].data(), w[1].data(), w[2].data(), n, 1, 12,
                                   m[0].data(), m[1].data(), m[2].data(), 16),
            0);
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(w[k][size_t(i)], cases[i].out[k]) << i << " frame " << k;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(w[k][12], 99);
}

TEST(WeightOverride, BinarizeOutsideTheMidTones) {
  const uint8_t guide[4] = {24, 25, 170, 171};
  uint8_t wd[4], wb[4], wr[4];
  for (int i = 0; i < 4; ++i) {
    wd[i] = 50;
    wb[i] = 60;
    wr[i] = 70;
  }
  const int16_t md[4] = {129, 129, 129, 129}, mb[4] = {128, 128, 128, 128};
  const int16_t mr[4] = {-5, -5, -5, 300};
  fusBinarizeWeights(wd, wb, wr, 4, 1, 4, md, mb, mr, guide);
  const uint8_t expectD[4] = {255, 50, 50, 255}, expectB[4] = {0, 60, 60, 0};
  const uint8_t expectR[4] = {0, 70, 70, 255};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(wd[i], expectD[i]) << int(guide[i]);
    EXPECT_EQ(wb[i], expectB[i]) << int(guide[i]);
    EXPECT_EQ(wr[i], expectR[i]) << int(guide[i]);
  }
}

}  // namespace
