// Power-curve tables and quartile-matched tone tables: hand-computed
// entries, the toes, entry 0 near exponent 1, and the quartile cases.
#include "altengine/gamma_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/image.h"
#include "support/memory.h"

namespace {

using Table = std::vector<uint16_t>;

Table Darkening(int32_t bits, float p) {
  Table t(size_t(1) << bits, 0xFFFF);
  altGammaLut(t.data(), bits, p);
  return t;
}

Table Brightening(int32_t bits, float g) {
  Table t(size_t(1) << bits, 0xFFFF);
  altGammaLutHigh(t.data(), bits, g);
  return t;
}

Table Identity() {
  Table t(256);
  for (int i = 0; i < 256; ++i) t[size_t(i)] = uint16_t(i);
  return t;
}

// p = 2: a = 32^-2 = 1/1024, c = sqrt(2a) = 0.0442, and the toe's slope
// 2a / c = 0.0442 as well.
TEST(GammaLut, SquareWithStraightToe) {
  const Table t8 = Darkening(8, 2.0f);
  for (int i = 0; i <= 11; ++i) EXPECT_EQ(t8[size_t(i)], 0) << i;  // toe: 11 x 0.0442 < 0.5
  EXPECT_EQ(t8[12], 1);  // 144 / 255 = 0.56 on the power
  EXPECT_EQ(t8[255], 255);
  // At 12 bits the toe is visible: c x 4095 = 181.
  const Table t12 = Darkening(12, 2.0f);
  EXPECT_EQ(t12[100], 4);  // 100 x 0.0442 = 4.42; the power alone gives 2
  EXPECT_EQ(t12[180], 8);
  EXPECT_EQ(t12[2048], 1024);  // 2048^2 / 4095 = 1024.25
  EXPECT_EQ(t12[4095], 4095);
}

// g = 2: A = 2 / 1024, so at 12 bits entries 1 .. 7 lie on the cubic toe
// (slope 32 at 0 instead of the square root's infinite one).
TEST(GammaLutHigh, SquareRootWithCubicToe) {
  const Table t = Brightening(12, 2.0f);
  const double A = 2.0 / 1024.0, q = 0.5, c = std::sqrt(A), d = q / std::sqrt(A);
  EXPECT_EQ(t[0], 0);
  for (int i = 1; i <= 7; ++i) {
    const double x = i / 4095.0, u = x / A, s = 1.0 - u;
    const double y = c * u * u * (3 - 2 * u) - d * A * s * u * u + 32 * A * u * s * s;
    EXPECT_NEAR(t[size_t(i)], y * 4095.0 + 0.5, 1.0) << i;
  }
  EXPECT_NEAR(t[1], 31, 1);  // the power alone gives 64
  for (int i = 8; i < 4096; i += 97) EXPECT_NEAR(t[size_t(i)], std::sqrt(i * 4095.0), 1.0) << i;
  EXPECT_EQ(t[4095], 4095);
  const Table t8 = Brightening(8, 2.0f);  // A x 255 = 0.5: all on the power
  EXPECT_EQ(t8[1], 16);
  EXPECT_EQ(t8[64], 128);
  EXPECT_EQ(t8[255], 255);
}

// Exponents just above 1 make a (or A) underflow to 0 in f32; entry 0 must
// still be 0 and every entry a number in range (the conversions are clamped,
// so the sanitizers see no out-of-range float cast).
TEST(GammaLut, EntryZeroIsZeroNearExponentOne) {
  for (float e : {1.001f, 1.01f, 1.03f}) {
    for (int32_t bits : {8, 12}) {
      const Table d = Darkening(bits, e);
      const Table b = Brightening(bits, e);
      EXPECT_EQ(d[0], 0) << e;
      EXPECT_EQ(b[0], 0) << e;
      const size_t last = (size_t(1) << bits) - 1;
      EXPECT_EQ(d[last], last);
      EXPECT_EQ(b[last], last);
      for (size_t i = 1; i <= last; ++i) {
        ASSERT_GE(d[i], d[i - 1]) << e << " " << i;
        ASSERT_GE(b[i], b[i - 1]) << e << " " << i;
        ASSERT_LE(d[i], i);  // darkening stays below the identity
        ASSERT_GE(b[i] + 1, i);
      }
    }
  }
}

TEST(GammaLut, BadBitsWriteNothing) {
  Table t(4, 7);
  altGammaLut(t.data(), 0, 2.0f);
  altGammaLutHigh(t.data(), 17, 2.0f);
  altGammaLut(nullptr, 8, 2.0f);
  for (uint16_t v : t) EXPECT_EQ(v, 7);
}

// Histograms of 16 x 16 = 256 samples all at one level: that level is the
// quartile (the running count passes 64 there).
struct Quartiles {
  uint32_t fused[256] = {};
  uint32_t frame[256] = {};
  Quartiles(int qF, int qX) {
    fused[qF] = 256;
    frame[qX] = 256;
  }
  Table Run(float ratio) const {
    Table t(256, 0xFFFF);
    altGammaFromQuartiles(t.data(), fused, frame, 16, 16, ratio);
    return t;
  }
};

TEST(GammaFromQuartiles, DegenerateAndEqualQuartiles) {
  struct Case {
    int qF, qX;
    Table expected;
  };
  const Case cases[] = {
      {100, 100, Identity()},         // g = 1
      {100, 0, Brightening(8, 2.0f)},  // ln 0 / ln(100 / 255) = +inf: brightening limit
      {0, 100, Darkening(8, 2.0f)},    // a finite log over -inf gives -0: darkening limit
      {0, 0, Identity()},              // -inf / -inf is not a number
      {255, 100, Darkening(8, 2.0f)},  // over ln 1 = 0: -inf
      {255, 255, Identity()},          // 0 / 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quartiles(c.qF, c.qX).Run(1.0f), c.expected) << c.qF << " " << c.qX;
  }
}

// qF = 100, qX = 121 gives g = ln(121/255) / ln(100/255) = 0.796: below 1 the
// darkening table of 1 / g; with ratio 0.5 it becomes 1.59, brightening.
TEST(GammaFromQuartiles, ExponentAndRatio) {
  const Quartiles q(100, 121);
  const float g = logf(121.0f / 255.0f) / logf(100.0f / 255.0f);
  ASSERT_NEAR(g, 0.796, 0.001);
  EXPECT_EQ(q.Run(1.0f), Darkening(8, 1.0f / g));
  EXPECT_EQ(q.Run(4.0f), Darkening(8, 1.0f / g));  // ratios of 1 and more leave g
  EXPECT_EQ(q.Run(0.5f), Brightening(8, g / 0.5f));
  // g in 1.00001 .. 2: its own brightening table; 0.25 pushes g past 2.
  const Quartiles r(121, 100);
  const float h = logf(100.0f / 255.0f) / logf(121.0f / 255.0f);
  EXPECT_EQ(r.Run(1.0f), Brightening(8, h));
  EXPECT_EQ(r.Run(0.25f), Brightening(8, 2.0f));
  // A quartile just past the quarter: 64 samples at 10 do not exceed 64.
  Quartiles s(100, 100);
  s.frame[100] = 192;
  s.frame[10] = 64;
  EXPECT_EQ(s.Run(1.0f), Identity());
  s.frame[10] = 65;
  s.frame[100] = 191;
  EXPECT_EQ(s.Run(1.0f), Brightening(8, 2.0f));  // qX = 10: g = 3.5
}

TEST(MatchLuts, BothTablesFromTheFusedLuma) {
  vtrtest::TestPool pool;
  auto e = std::make_unique<AltEngine>();
  ASSERT_EQ(imgCreate(&e->fused, 16, 16, IMG_FMT_YUV444P, pool.mem()), HDR_OK);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) e->fused->plane[0][y * e->fused->pitch[0] + x] = 100;
  }
  uint32_t refHist[256] = {}, darkHist[256] = {};
  refHist[121] = 256;
  darkHist[0] = 256;
  e->refIndex = 2;
  e->darkIndex = 0;
  e->histograms[2] = refHist;
  e->histograms[0] = darkHist;
  e->ratios[2] = 0.5;
  e->ratios[0] = 2.0;
  EXPECT_EQ(altMatchLuts(e.get()), HDR_OK);
  const Quartiles refQ(100, 121);
  const Table refTable(e->refToneLut, e->refToneLut + 256);
  const Table darkTable(e->darkToneLut, e->darkToneLut + 256);
  EXPECT_EQ(refTable, refQ.Run(0.5f));
  EXPECT_EQ(darkTable, Brightening(8, 2.0f));
  e->histograms[0] = nullptr;
  EXPECT_EQ(altMatchLuts(e.get()), HDR_ERR_PARAM);
  imgDestroy(&e->fused, pool.mem());
}

}  // namespace
