// Polynomial brightness table: quantiles, the 5 x 5 solver and the table.
#include "align/poly_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

TEST(PolyQuantiles, SingleLevelStepsUpByOne) {
  uint32_t hist[256] = {};
  hist[100] = 400;
  int32_t q[21];
  alnHistogramQuantiles(hist, 400, q);
  EXPECT_EQ(q[0], 0);
  for (int k = 1; k <= 20; ++k) EXPECT_EQ(q[k], 100 + k - 1) << k;
}

TEST(PolyQuantiles, NearTheTopTheyStopAt255) {
  uint32_t hist[256] = {};
  hist[250] = 100;
  int32_t q[21];
  alnHistogramQuantiles(hist, 100, q);
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(q[k], 249 + k);
  for (int k = 6; k <= 20; ++k) EXPECT_EQ(q[k], 255);
}

TEST(PolyQuantiles, ZeroTotal) {
  uint32_t hist[256] = {};
  int32_t q[21];
  alnHistogramQuantiles(hist, 0, q);
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(q[1], 0);
  for (int k = 2; k <= 20; ++k) EXPECT_EQ(q[k], k - 1);
}

TEST(PolyQuantiles, UniformHistogram) {
  uint32_t hist[256];
  for (int i = 0; i < 256; ++i) hist[i] = 10;
  int32_t q[21];
  alnHistogramQuantiles(hist, 2560, q);
  // Target k * 128 is first reached at level 12.8 k - 1, rounded up.
  for (int k = 1; k <= 20; ++k) EXPECT_EQ(q[k], (128 * k + 9) / 10 - 1) << k;
}

TEST(PolySolve, PivotingSystemWithKnownSolution) {
  // A zero leading element forces a row and a column exchange.
  const double x[5] = {1.5, -2, 0.25, 4, -1};
  double a[5][5] = {{0, 2, 1, 0, 3},
                    {4, 0, 0, 1, 1},
                    {1, 1, 5, 0, 0},
                    {0, 3, 0, 2, 1},
                    {2, 0, 1, 1, 7}};
  double b[5];
  for (int i = 0; i < 5; ++i) {
    b[i] = 0;
    for (int j = 0; j < 5; ++j) b[i] += a[i][j] * x[j];
  }
  double c[5];
  ASSERT_EQ(alnSolve5x5(a, b, c), 1);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(c[i], x[i], 1e-12) << i;
}

TEST(PolySolve, SingularSystemGivesZeros) {
  double a[5][5] = {{1, 2, 3, 4, 5}, {2, 4, 6, 8, 10}, {1, 1, 1, 1, 1},
                    {3, 3, 3, 3, 3}, {0, 0, 0, 0, 0}};
  double b[5] = {1, 2, 3, 4, 5};
  double c[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(alnSolve5x5(a, b, c), 0);
  for (double v : c) EXPECT_EQ(v, 0.0);
}

// The pivot is searched over every remaining row and column, and only the
// first four pivots are held against 1e-14: one tiny diagonal element is
// pivoted last and still solved, two of them stop the elimination.
TEST(PolySolve, PivotThresholdAppliesToTheFirstFourSteps) {
  struct Case {
    double diag[5];
    int32_t solved;
  } cases[] = {
      {{1e-15, 2, 3, 4, 5}, 1},
      {{2, 3, 1e-15, 4, 5}, 1},
      {{1e-15, 1e-15, 2, 3, 4}, 0},
      {{2, 1e-13, 3, 4, 5}, 1},
  };
  for (const Case& c : cases) {
    double a[5][5] = {}, b[5], x[5];
    for (int i = 0; i < 5; ++i) {
      a[i][i] = c.diag[i];
      b[i] = (i + 1) * c.diag[i];
    }
    EXPECT_EQ(alnSolve5x5(a, b, x), c.solved) << c.diag[0] << " " << c.diag[1] << " " << c.diag[2];
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(x[i], c.solved ? i + 1 : 0, 1e-9) << i;
  }
}

TEST(PolyLut, IdenticalSpreadHistogramsGiveNearIdentity) {
  uint32_t hist[256];
  for (int i = 0; i < 256; ++i) hist[i] = 1 + (i * 7) % 13;
  uint32_t total = 0;
  for (uint32_t v : hist) total += v;
  uint8_t lut[256];
  EXPECT_EQ(alnPolyMatchLut(lut, hist, hist, int32_t(total)), 0);
  for (int i = 0; i < 256; ++i) EXPECT_LE(std::abs(int(lut[i]) - i), 1) << i;
}

TEST(PolyLut, AllAt255GivesTheZeroTable) {
  uint32_t a[256] = {}, b[256];
  a[255] = 1000;
  for (int i = 0; i < 256; ++i) b[i] = 4;
  uint8_t lut[256];
  std::fill(lut, lut + 256, 77);
  EXPECT_EQ(alnPolyMatchLut(lut, a, b, 1000), 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], 0) << i;
}

TEST(PolyLut, KnownMonotoneQuarticIsMatched) {
  // histB is histA pushed through f; the table follows f within one level.
  auto f = [](double x) { return 0.55 * x + 0.6 * x * x - 0.3 * x * x * x + 0.15 * x * x * x * x; };
  uint32_t a[256], b[256] = {};
  for (int i = 0; i < 256; ++i) a[i] = 20;
  for (int i = 0; i < 256; ++i) b[int(std::floor(255 * f(i / 255.0) + 0.5))] += a[i];
  uint8_t lut[256];
  ASSERT_EQ(alnPolyMatchLut(lut, a, b, 256 * 20), 0);
  for (int i = 0; i < 256; ++i) {
    EXPECT_LE(std::abs(int(lut[i]) - int(std::floor(255 * f(i / 255.0) + 0.5))), 1) << i;
  }
}

TEST(PolyLut, OvershootIsClampedIntoTheTable) {
  // B jumps from black to white halfway through A's levels: the quartic
  // through that step leaves 0..1 on both sides and is clamped to 0 and 255.
  uint32_t a[256], b[256] = {};
  for (int i = 0; i < 256; ++i) a[i] = 8;
  b[0] = 128 * 8;
  b[255] = 128 * 8;
  uint8_t lut[256];
  ASSERT_EQ(alnPolyMatchLut(lut, a, b, 256 * 8), 0);
  int zeros = 0, full = 0;
  for (int i = 0; i < 256; ++i) {
    zeros += lut[i] == 0;
    full += lut[i] == 255;
  }
  EXPECT_GT(zeros, 10);
  EXPECT_GT(full, 10);
}

TEST(PolyLut, NullArgumentsAreRefused) {
  uint32_t a[256] = {};
  uint8_t lut[256];
  EXPECT_EQ(alnPolyMatchLut(lut, a, nullptr, 0), 2);
  EXPECT_EQ(alnPolyMatchLut(nullptr, a, a, 0), 2);
}

}  // namespace
