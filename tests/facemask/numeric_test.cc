// Numeric library of the face mask engine: the tables against their rule,
// the integer square root exhaustively on squares, the table functions at
// hand-computed angles, and the table logarithm against ln.
#include "facemask/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "support/random.h"

namespace {

// Radians of whole degrees as the region of interest computes them (f64,
// stored as f32).
float Rad(int32_t degrees) { return float(double(degrees) * M_PI / 180.0); }

TEST(FmNumericTest, TablesFollowTheirRule) {
  for (int i = 0; i <= 360; ++i) {
    EXPECT_EQ(FM_SIN_TABLE[i], int(std::floor(1024.0 * std::sin(i * 0.25 * M_PI / 180.0))))
        << i;
  }
  for (int i = 0; i < 360; ++i) {
    EXPECT_EQ(FM_COS_TABLE[i], int(std::floor(1024.0 * std::cos(i * 0.25 * M_PI / 180.0))))
        << i;
  }
  EXPECT_EQ(FM_SIN_TABLE[120], 511);  // sin 30 degrees rounds below 0.5 in f64
  EXPECT_EQ(FM_SIN_TABLE[360], 1024);
  EXPECT_EQ(FM_SIN_TABLE[361], 0);
  EXPECT_EQ(FM_COS_TABLE[0], 1024);
  EXPECT_EQ(FM_COS_TABLE[359], 4);
}

TEST(FmNumericTest, IntegerSquareRootIsTheFloor) {
  EXPECT_EQ(isqrt32(0), 0u);
  EXPECT_EQ(isqrt32(15), 3u);
  EXPECT_EQ(isqrt32(16), 4u);
  EXPECT_EQ(isqrt32(0xFFFFFFFFu), 65535u);
  for (uint32_t k = 1; k <= 65535; ++k) {
    ASSERT_EQ(isqrt32(k * k), k) << k;
    ASSERT_EQ(isqrt32(k * k - 1), k - 1) << k;
  }
  vtrtest::Rng rng(17);
  for (int i = 0; i < 10000; ++i) {
    uint32_t v = rng.next();
    ASSERT_EQ(isqrt32(v), uint32_t(std::floor(std::sqrt(double(v))))) << v;
  }
}

TEST(FmNumericTest, FloatSquareRoot) {
  for (float x = 1e-6f; x < 1e9f; x *= 1.37f) {
    EXPECT_NEAR(fmSqrt(x) / std::sqrt(x), 1.0f, 1e-6f) << x;
  }
  // Zero is not exact: the estimate halves three times from about 4e-20.
  float zero = fmSqrt(0.0f);
  EXPECT_GT(zero, 0.0f);
  EXPECT_LT(zero, 1e-20f);
  EXPECT_TRUE(std::isnan(fmSqrt(std::numeric_limits<float>::infinity())));
}

TEST(FmNumericTest, SineAndCosineAtKnownAngles) {
  EXPECT_EQ(fmSin(Rad(0)), 0.0f);
  EXPECT_EQ(fmSin(Rad(90)), 1.0f);
  EXPECT_EQ(fmSin(Rad(180)), 0.0f);
  EXPECT_EQ(fmSin(Rad(270)), -1.0f);
  EXPECT_EQ(fmSin(Rad(30)), 511.0f / 1024.0f);
  EXPECT_EQ(fmSin(Rad(210)), -511.0f / 1024.0f);
  EXPECT_EQ(fmSin(Rad(-30)), -511.0f / 1024.0f);
  EXPECT_EQ(fmSin(Rad(390)), 511.0f / 1024.0f);
  EXPECT_EQ(fmCos(Rad(0)), 1.0f);
  // 91 degrees comes back from radians as 90.99999: still the second
  // quadrant, so the cosine is negative; sqrt(1 - (1023 / 1024)^2) = 0.0442.
  EXPECT_NEAR(fmCos(Rad(91)), -0.0442f, 0.0001f);
  EXPECT_EQ(fmCos(Rad(91)), -fmCos(Rad(89)));
  EXPECT_LT(fmCos(Rad(180)), -0.999f);
  EXPECT_GT(fmCos(Rad(-60)), 0.49f);
  EXPECT_LT(fmCos(Rad(-150)), -0.86f);
  // Far outside one turn the reduction takes constant time; no turn at all
  // for infinity.
  EXPECT_LE(std::fabs(fmSin(1e30f)), 1.0f);
  EXPECT_EQ(fmSin(std::numeric_limits<float>::infinity()), 0.0f);
}

TEST(FmNumericTest, InverseFunctionsInQuarterDegrees) {
  // Radians of table index i, in the function's own order.
  auto quarter = [](int i) { return float(i) * 0.25f * kFmPi / 180.0f; };
  EXPECT_EQ(fmAtan(1.0f), quarter(180));  // 45 degrees, 0.78539819
  EXPECT_EQ(fmAtan(1.0f), 0.78539819f);
  EXPECT_EQ(fmAtan(-1.0f), -quarter(180));
  EXPECT_EQ(fmAtan(0.5f), quarter(106));  // 26.5 degrees
  EXPECT_EQ(fmAtan(2.0f), quarter(253));  // 63.25 degrees
  EXPECT_EQ(fmAtan(1000.0f), quarter(359));
  EXPECT_EQ(fmAcos(1.0f), 0.0f);
  EXPECT_EQ(fmAcos(2.0f), 0.0f);           // above the table
  EXPECT_EQ(fmAcos(0.0f), quarter(359));   // below its last entry, 4
  EXPECT_EQ(fmAcos(-2.0f), 180.0f * kFmPi / 180.0f);
  EXPECT_EQ(fmAcos(0.5f), quarter(240));   // 512 is entry 240
  EXPECT_EQ(fmAcos(-0.5f), (180.0f - 60.0f) * kFmPi / 180.0f);
  EXPECT_EQ(fmAcos(std::nanf("")), fmAcos(0.0f));
}

TEST(FmNumericTest, LogTableFollowsItsRule) {
  for (int k = 0; k <= 4096; ++k) {
    const double rounded = std::round(std::log1p(k / 4096.0) * 1e6) / 1e6;
    ASSERT_NEAR(FM_LOG_TABLE[k], rounded, 1e-12) << k;
  }
  EXPECT_EQ(FM_LOG_TABLE[4096], 0.693147);
}

TEST(FmNumericTest, LogFromTheTable) {
  EXPECT_FLOAT_EQ(fmLog(2), 0.693147f);
  EXPECT_FLOAT_EQ(fmLog(3), 1.098612f);  // 0.405465 + 0.693147
  EXPECT_EQ(fmLog(1), 0.0f);
  EXPECT_EQ(fmLog(0), 0.0f);
  EXPECT_EQ(fmLog(-5), 0.0f);
  EXPECT_FLOAT_EQ(fmLog(4), float(2 * 0.693147));
  // 8193 keeps 13 bits, 4096 x 2: the table's first entry.
  EXPECT_FLOAT_EQ(fmLog(8193), float(13 * 0.693147));
  // Up to 2^13 every value keeps all its bits: within 1e-5 of ln.
  for (int32_t v = 2; v <= 8192; ++v) {
    ASSERT_NEAR(fmLog(v), std::log(double(v)), 1e-5 * std::log(double(v))) << v;
  }
  // Above, v loses its low bits: at most ln(1 + 1/4096) below ln, on
  // every value to 2^17 and on samples to 2^30.
  const double bound = std::log1p(1.0 / 4096.0) + 1e-5;
  vtrtest::Rng rng(30);
  for (int32_t i = 0; i < 200000; ++i) {
    const int32_t v = i < 131072 - 8192 ? 8193 + i : int32_t(8193 + rng.below((1u << 30) - 8192));
    const double d = std::log(double(v)) - fmLog(v);
    ASSERT_LE(d, bound) << v;
    ASSERT_GE(d, -1e-5) << v;
  }
  EXPECT_NEAR(fmLog(1 << 30), 30 * std::log(2.0), 1e-5);
}

TEST(FmNumericTest, LogIsMonotone) {
  float last = fmLog(1);
  for (int32_t v = 2; v <= (1 << 17); ++v) {
    const float l = fmLog(v);
    ASSERT_GE(l, last) << v;
    last = l;
  }
  // Around every power of two, and at random places above.
  vtrtest::Rng rng(31);
  for (int32_t p = 1; p <= 30; ++p) {
    const int32_t v = int32_t(1u << p);
    EXPECT_LE(fmLog(v - 1), fmLog(v)) << p;
    EXPECT_LE(fmLog(v), fmLog(v + 1)) << p;
  }
  for (int32_t i = 0; i < 20000; ++i) {
    const int32_t v = int32_t(2 + rng.below((1u << 30) - 2));
    ASSERT_LE(fmLog(v), fmLog(v + 1)) << v;
  }
}

}  // namespace
