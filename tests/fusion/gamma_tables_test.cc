// Gamma tables: the straight toe of g = 2, both ends and monotonicity of
// both tables for exponents near 1 (where the toe constants underflow in
// single precision), and the branch table of the quartile level table.
#include "fusion/gamma_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using Table = std::vector<uint16_t>;

Table Identity(int32_t n) {
  Table t(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) t[size_t(i)] = uint16_t(i);
  return t;
}

TEST(GammaTable, StraightToeOfTwoAtEightBits) {
  Table t(256, 0xffff);
  tmGammaTable(t.data(), 2.0f, 8);
  // The toe ends at B = 0.0442 (entry 11): all 0 there; entry 12 is
  // trunc(0.5 + (12 / 255)^2 x 255) = 1.
  for (int i = 0; i <= 11; ++i) EXPECT_EQ(t[i], 0) << i;
  EXPECT_EQ(t[12], 1);
  EXPECT_EQ(t[128], 64);  // trunc(0.5 + 0.50196^2 x 255) = 64
  EXPECT_EQ(t[255], 255);
}

TEST(GammaTable, EndsAndMonotoneForExponentsNearOne) {
  // Below about 1.035 the toe constants underflow to 0 in single precision:
  // entry 0 must still be 0 (not 0 / 0) and no conversion may overflow.
  for (float g : {1.001f, 1.01f, 1.03f, 1.1f, 2.0f}) {
    for (int bits : {8, 12}) {
      const int32_t max = (1 << bits) - 1;
      Table straight(size_t(max) + 1, 0xffff), smooth(size_t(max) + 1, 0xffff);
      tmGammaTable(straight.data(), g, bits);
      tmGammaTableSmooth(smooth.data(), g, bits);
      for (const Table* t : {&straight, &smooth}) {
        EXPECT_EQ((*t)[0], 0) << g << " " << bits;
        EXPECT_EQ((*t)[size_t(max)], max) << g << " " << bits;
        for (int32_t i = 1; i <= max; ++i) ASSERT_GE((*t)[size_t(i)], (*t)[size_t(i - 1)]) << g << " " << i;
      }
      // The straight table darkens, the smooth one brightens.
      EXPECT_LE(straight[size_t(max) / 2], max / 2);
      EXPECT_GE(smooth[size_t(max) / 2], max / 2);
    }
  }
}

TEST(GammaTable, SmoothToeOfOnePointOneIsOnlyEntryZero) {
  // K = 2 x 32^-11 is far below 1 / 4095: every entry above 0 is x^(1 / 1.1).
  Table t(4096);
  tmGammaTableSmooth(t.data(), 1.1f, 12);
  const float p = 1.0f / 1.1f;
  for (int i : {1, 2, 10, 100, 2048, 4094}) {
    const float y = std::pow(float(i) * (1.0f / 4095.0f), p);
    EXPECT_EQ(t[size_t(i)], uint16_t(0.5f + y * 4095.0f)) << i;
  }
}

// Histograms whose first quartile (running count above a quarter of 100
// samples) lies at the given level.
std::vector<uint32_t> QuartileAt(int32_t level) {
  std::vector<uint32_t> h(256, 0);
  h[size_t(level)] = 30;
  h[255] += 70;
  return h;
}

TEST(GammaLut, BranchTable) {
  PlanarImage image{};
  image.width = 10;
  image.height = 10;
  auto smooth = [](float g) {
    Table t(256);
    tmGammaTableSmooth(t.data(), g, 8);
    return t;
  };
  auto straight = [](float g) {
    Table t(256);
    tmGammaTable(t.data(), g, 8);
    return t;
  };
  const float lnA = std::log(100.0f / 255.0f);
  struct Case {
    int32_t qA, qB;
    float ratio;
    Table expected;
  };
  const Case cases[] = {
      {100, 100, 1.0f, Identity(256)},                        // equal quartiles: gamma 1
      {255, 100, 1.0f, straight(2.0f)},                       // ln 1 = 0: minus infinity
      {255, 255, 1.0f, Identity(256)},                        // 0 / 0: not a number
      {0, 100, 1.0f, straight(2.0f)},                         // x / -inf = -0: below 0.5
      {0, 0, 1.0f, Identity(256)},                            // -inf / -inf
      {100, 10, 1.0f, smooth(2.0f)},                          // gamma 3.4: capped at 2
      {100, 60, 1.0f, smooth(std::log(60.0f / 255.0f) / lnA)},  // 1.55
      {100, 150, 1.0f, straight(1.0f / (std::log(150.0f / 255.0f) / lnA))},  // 0.57
      {100, 200, 1.0f, straight(2.0f)},                       // 0.26
      {100, 130, 0.5f, smooth(2.0f * (std::log(130.0f / 255.0f) / lnA))},  // 0.72 doubled
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> a = QuartileAt(c.qA), b = QuartileAt(c.qB);
    Table t(256, 0xffff);
    tmGammaLutFromHistograms(t.data(), c.ratio, a.data(), b.data(), &image);
    EXPECT_EQ(t, c.expected) << c.qA << " " << c.qB << " " << c.ratio;
  }
}

}  // namespace
