// The process drivers' own steps as rules: work geometry, the chroma table,
// roles, weights, the bright frame's chroma, tone levels and curves, the
// stretch table, the detail blend, the blend-map normalisation and the
// common rectangle.
#include "altengine/process_steps.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "altengine/detail_pair.h"
#include "engine/tables.h"

namespace {

TEST(AltGeometry, ScaleThresholdsAndWorkSizes) {
  struct Case {
    int32_t W, H, side, scale, w, h;
  } cases[] = {
      {4000, 3000, kAltScaleSideTriple, 8, 500, 374},
      {3000, 2000, kAltScaleSideTriple, 4, 750, 500},
      {3002, 2000, kAltScaleSideTriple, 8, 374, 250},
      {2000, 3002, kAltScaleSideTriple, 8, 250, 374},
      {4000, 3000, kAltScaleSidePair, 4, 1000, 750},
      {4002, 3000, kAltScaleSidePair, 8, 500, 374},
      {16, 16, kAltScaleSideTriple, 4, 4, 4},
      {14, 16, kAltScaleSideTriple, 4, 2, 4},
  };
  for (const Case& c : cases) {
    const AltGeometry g = altCallGeometry(c.W, c.H, c.side);
    EXPECT_EQ(g.scale, c.scale) << c.W << "x" << c.H;
    EXPECT_EQ(g.scaleLog2, c.scale == 8 ? 3 : 2);
    EXPECT_EQ(g.cell, c.scale * 4);
    EXPECT_EQ(g.w, c.w) << c.W << "x" << c.H;
    EXPECT_EQ(g.h, c.h) << c.W << "x" << c.H;
  }
  AltEngine e{};
  altSetGeometry(&e, 4000, 3000, altCallGeometry(4000, 3000, kAltScaleSideTriple));
  EXPECT_EQ(e.cellCols, 125);
  EXPECT_EQ(e.cellRows, 94);
  EXPECT_EQ(e.paddedCols, 127);
  EXPECT_EQ(e.paddedRows, 96);
  EXPECT_EQ(e.gridCols, 16 + 2);
  EXPECT_EQ(e.gridRows, 12 + 2);
}

// The same, read the long way: every joined and overwritten segment.
std::vector<uint8_t> SaturationByHand(int64_t p) {
  std::vector<int64_t> t(4096, 0);
  for (int64_t i = 1; i < 1024; ++i) {
    const int64_t q = p * i / 100;
    t[i] = (i - q) >> 4;
    t[2048 - i] = (2048 - i - q) >> 4;
    t[2048 + i] = (2048 + i + q) >> 4;
    t[4096 - i] = (4095 - i + q) >> 4;
  }
  t[1024] = (1024 - p * 1024 / 100) >> 4;
  t[2048] = 128;
  t[3072] = (3071 + p * 1024 / 100) >> 4;
  for (int64_t i = 1; i < 500; ++i) {
    t[2048 - i] = (2048 - i - p * i / 50) >> 4;
    t[2048 + i] = (2048 + i + p * i / 50) >> 4;
  }
  std::vector<uint8_t> out(4096);
  for (int i = 0; i < 4096; ++i) out[i] = uint8_t(t[i] & 0xFF);
  for (int start : {1511, 2510}) {
    const int a = out[start], b = out[start + 79];
    for (int k = 0; k < 80; ++k) out[start + k] = uint8_t((a + k * (b - a) / 80) & 0xFF);
  }
  return out;
}

TEST(AltSaturationLut, ZeroStrengthIsAShiftWithTheJoins) {
  uint8_t t[kAltSaturationSize];
  altSaturationLut(t, 0);
  for (int32_t x = 0; x < 4096; ++x) {
    if ((x >= 1511 && x < 1591) || (x >= 2510 && x < 2590)) continue;
    EXPECT_EQ(t[x], x < 3072 ? x >> 4 : (x - 1) >> 4) << x;
  }
  // The joins run from the values present: 94 + trunc(5k / 80).
  EXPECT_EQ(t[1520], 94);
  EXPECT_EQ(t[1590], 98);
  EXPECT_EQ(t[2048], 128);
}

TEST(AltSaturationLut, StrengthsMatchTheRuleAndStayInRange) {
  for (int32_t p : {0, 50, 100, -40, 1000, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(p);
    uint8_t t[kAltSaturationSize];
    altSaturationLut(t, p);
    const std::vector<uint8_t> want = SaturationByHand(p);
    for (int32_t x = 0; x < 4096; ++x) ASSERT_EQ(t[x], want[x]) << x;
    if (p >= 0 && p <= 100) {
      // Within the ordinary range no value wraps: chroma keeps its side of
      // grey, and the ends stay at 0 and 255.
      for (int32_t x = 0; x < 4096; ++x) ASSERT_TRUE(x < 2048 ? t[x] <= 128 : t[x] >= 128) << x;
      EXPECT_EQ(t[0], 0);
      EXPECT_EQ(t[4095], 255);
    }
  }
}

TEST(AltRoles, EveryOrderingAndTies) {
  struct Case {
    double m0, m1, m2;
    int32_t ref, dark, bright;
  } cases[] = {
      {1, 2, 3, 1, 0, 2}, {1, 3, 2, 2, 0, 1}, {2, 3, 1, 0, 2, 1},
      {2, 1, 3, 0, 1, 2}, {3, 2, 1, 1, 2, 0}, {3, 1, 2, 2, 1, 0},
      // Ties: equal means take frame 2 as the reference, 1 dark, 0 bright.
      {5, 5, 5, 2, 1, 0}, {1, 2, 2, 2, 0, 1}, {2, 2, 1, 1, 2, 0}, {2, 1, 2, 2, 1, 0},
  };
  for (const Case& c : cases) {
    const AltRoles r = altRolesTriple(c.m0, c.m1, c.m2);
    EXPECT_EQ(r.ref, c.ref) << c.m0 << " " << c.m1 << " " << c.m2;
    EXPECT_EQ(r.dark, c.dark) << c.m0 << " " << c.m1 << " " << c.m2;
    EXPECT_EQ(r.bright, c.bright) << c.m0 << " " << c.m1 << " " << c.m2;
  }
}

TEST(AltWeights, TableAtItsJoins) {
  struct Case {
    int32_t v, ref, dark, bright;
  } cases[] = {{0, 0, 0, 255},     {64, 128, 0, 127},   {65, 128, 1, 127},
               {191, 128, 127, 1}, {192, 128, 127, 0}, {255, 65, 190, 0}};
  for (const Case& c : cases) {
    const AltWeights3 w = altWeightAt(c.v);
    EXPECT_EQ(w.ref, c.ref) << c.v;
    EXPECT_EQ(w.dark, c.dark) << c.v;
    EXPECT_EQ(w.bright, c.bright) << c.v;
  }
}

TEST(AltBrightChroma, ScaledByTheLumaRatioWithinItsLimits) {
  struct Case {
    int32_t x, a, r, want;
  } cases[] = {
      {128, 100, 50, 128},  // grey stays grey
      {168, 100, 50, 148},  // half: 128 + (2 * 50 * 40 + 100) / 200 = 148
      {88, 100, 50, 108},   // 128 + (-4000 - 100) / 200 = 128 - 20
      {168, 100, 10, 138},  // a quarter at least: g = 25
      {168, 100, 255, 228},  // two and a half at most: g = 250
      {255, 10, 255, 255},  // limited
      {0, 10, 255, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(altBrightChromaAt(c.x, c.a, c.r), c.want) << c.x << " " << c.a << " " << c.r;
  }
}

TEST(AltToneCurve, ContrastAndMidTone) {
  uint16_t s[kAltToneSize];
  altContrastCurve(s, 30);
  EXPECT_EQ(s[1024], 871);
  EXPECT_EQ(s[3072], 3225);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[2048], 2048);
  altContrastCurve(s, 0);
  for (int32_t x = 0; x < kAltToneSize; ++x) ASSERT_EQ(s[x], x);
  // An extreme word keeps the curve inside the table.
  altContrastCurve(s, INT_MAX);
  for (int32_t x = 0; x < kAltToneSize; ++x) ASSERT_LE(s[x], 4095);
  // Mode 256's words (gamma 1, contrast 0, gammaBias 0) leave the identity
  // but for the mid-tone rounding.
  uint16_t c[kAltToneSize];
  altToneCurve3(c, 1.0f, 0, 0);
  for (int32_t x = 0; x < kAltToneSize; ++x) ASSERT_NEAR(c[x], x, 1) << x;
  // gammaBias -10: e = 1 / 1.14, so the mid-tones rise: 4095 - M[4095 - i]
  // = round(4095 (i / 4096)^e).
  altToneCurve3(c, 1.0f, -10, 0);
  const double e = 1.0 / 1.14;
  const int32_t i = 1024;
  EXPECT_NEAR(4095 - c[4095 - i], int32_t(4095.0 * std::pow(i / 4096.0, e) + 0.5), 1);
  EXPECT_GT(4095 - c[4095 - i], 1024 + 150);
}

TEST(AltToneLevels, LevelsAndTheNaNGamma) {
  // 1001 samples: 10 at 20, 980 at 100, 11 at 300.
  std::vector<uint32_t> hist(300 - 20 + 1, 0);
  hist[0] = 10;
  hist[80] = 980;
  hist[280] = 11;
  AltToneLevels3 lv = altToneLevels3(hist.data(), 20, 300, 1001, 0, 0, 0);
  EXPECT_EQ(lv.med, 100);
  EXPECT_EQ(lv.hi, 300);   // above 256, the 1 % from the top
  EXPECT_EQ(lv.lo, 100);   // first bin above 10 from the bottom
  EXPECT_EQ(lv.black, 16);  // lo, limited
  EXPECT_EQ(lv.gamma, 1.0f);  // gammaStrength 0
  // With gammaStrength 100: g = ln(84 / 284) / ln(0.45) = 1.526, limited to 1.2.
  lv = altToneLevels3(hist.data(), 20, 300, 1001, 0, 0, 100);
  EXPECT_FLOAT_EQ(lv.gamma, 1.2f);
  // A median below the black point: 5 at 0, 995 at 14, blackPoint -100. p1 =
  // 14 lifts lo to 6, b = 6 x 150 / 50 = 18 -> 16 > 14: no number.
  std::vector<uint32_t> dark(15, 0);
  dark[0] = 5;
  dark[14] = 995;
  lv = altToneLevels3(dark.data(), 0, 14, 1000, -100, 0, 20);
  EXPECT_EQ(lv.med, 14);
  EXPECT_EQ(lv.black, 16);
  EXPECT_TRUE(std::isnan(lv.gamma));
  EXPECT_EQ(lv.hi, 256);
  // ... and the curve of a NaN gamma is the identity's.
  uint16_t a[kAltToneSize], b[kAltToneSize];
  altToneCurve3(a, lv.gamma, 0, 30);
  altToneCurve3(b, 1.0f, 0, 30);
  for (int32_t x = 0; x < kAltToneSize; ++x) ASSERT_EQ(a[x], b[x]) << x;
}

TEST(AltStretch, IdentityOrTwoLines) {
  uint16_t t[kAltStretchSize];
  altStretchTable(t, 400, 400, 800);
  for (int32_t x = 0; x < kAltStretchSize; ++x) ASSERT_EQ(t[x], x);
  altStretchTable(t, 40, 800, 960);
  EXPECT_EQ(t[39], 0);
  EXPECT_EQ(t[40], 0);
  EXPECT_EQ(t[420], (380 * 960) / 760);
  EXPECT_EQ(t[800], 960);
  EXPECT_EQ(t[801], 960 + (1 * 63) / 223);
  EXPECT_EQ(t[1023], 1023);
  for (int32_t x = 1; x < kAltStretchSize; ++x) ASSERT_GE(t[x], t[x - 1]) << x;
}

TEST(AltDetailBlend, HighlightsRollOffUnderALowGain) {
  // f8 = 193 and 255 with a gain below unity: ((256 - f8) y + (f8 - 192) f8
  // + 32) >> 6, y the gained output code.
  for (int32_t s : {772, 1020}) {
    const uint32_t g = 900;
    const int32_t f8 = s >> 2;
    int32_t lin = (kHdrLinearLut10[s] * int32_t(g)) >> 10;
    lin = lin > 4095 ? 4095 : lin;
    const int32_t y = kHdrOutputLut12[lin];
    int32_t want = ((256 - f8) * y + (f8 - 192) * f8 + 32) >> 6;
    want = want > 255 ? 255 : want;
    EXPECT_EQ(altDetailLuma(s, g, kHdrLinearLut10, kHdrOutputLut12), want) << s;
  }
  // Unity gain: the output table alone.
  EXPECT_EQ(altDetailLuma(1020, 1024, kHdrLinearLut10, kHdrOutputLut12),
            kHdrOutputLut12[kHdrLinearLut10[1020]]);
}

TEST(AltBlendMaps, NormalisedOnlyWhenBAndRExceed256) {
  struct Case {
    int32_t a, r, b, wa, wr, wb;
  } cases[] = {
      {0, 0, 0, 0, 255, 0},            // nothing: the reference
      {100, 100, 56, 100, 100, 56},    // b + r = 156: as they are
      {0, 200, 100, 0, 171, 85},       // S 300: (150 + 256 v) / 300
      {255, 255, 255, 85, 85, 85},
      {200, 128, 129, 112, 72, 72},    // a large and un-normalised before
  };
  for (const Case& c : cases) {
    const AltBlend3 m = altNormalizeBlend3(c.a, c.r, c.b);
    EXPECT_EQ(m.a, c.wa) << c.a << " " << c.r << " " << c.b;
    EXPECT_EQ(m.r, c.wr) << c.a << " " << c.r << " " << c.b;
    EXPECT_EQ(m.b, c.wb) << c.a << " " << c.r << " " << c.b;
  }
}

TEST(AltCommonRect, FromTheOuterColumnsAndRowsOfBothGrids) {
  const int32_t cols = 4, rows = 3;
  std::vector<int32_t> xa(cols * rows, 0), ya(cols * rows, 0), xb(cols * rows, 0),
      yb(cols * rows, 0);
  xa[0 * cols + 0] = 7;     // left: largest positive of column 0
  xb[2 * cols + 0] = 3;
  xa[1 * cols + 3] = -9;    // right: W + smallest negative of the last column
  xb[0 * cols + 3] = 5;     // positive values there do not count
  ya[0 * cols + 2] = 12;    // top
  yb[2 * cols + 1] = -4;    // bottom
  yb[0 * cols + 1] = -20;   // negative values on the first row do not count
  const int32_t* gx[2] = {xa.data(), xb.data()};
  const int32_t* gy[2] = {ya.data(), yb.data()};
  ImgRect r = altCommonRect(gx, gy, 2, cols, rows, 640, 480);
  EXPECT_EQ(r.left, 8);
  EXPECT_EQ(r.top, 12);
  EXPECT_EQ(r.right, 630);   // 631 rounded down to even
  EXPECT_EQ(r.bottom, 476);
  // Zero grids: the whole frame; one grid alone for two frames.
  std::vector<int32_t> zero(cols * rows, 0);
  const int32_t* z[1] = {zero.data()};
  r = altCommonRect(z, z, 1, cols, rows, 640, 480);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 480);
}

}  // namespace
