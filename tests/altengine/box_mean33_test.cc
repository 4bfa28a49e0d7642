// 33 x 33 box mean blended by a keep plane.
#include "altengine/box_mean33.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::TestPool;

// The window mean straight from its definition: every sample of rows and
// columns -16 .. 16 around (x, y), the edges repeated outward.
int32_t WindowMean(const std::vector<uint8_t>& p, int32_t W, int32_t H, int32_t pitch, int32_t x,
                   int32_t y) {
  // The largest total is 33 x 33 x 255 = 277695, and 15 times that is 4165425, so neither the sum
  // nor the product overflows 32 bits.
  uint32_t s = 0;
  for (int32_t dy = -16; dy <= 16; ++dy) {
    const int32_t yy = std::min(std::max(y + dy, 0), H - 1);
    for (int32_t dx = -16; dx <= 16; ++dx) {
      s += p[yy * pitch + std::min(std::max(x + dx, 0), W - 1)];
    }
  }
  // 15 / 16384 is just under 1 / 1089, so the mean comes out slightly low and is then truncated: a
  // constant 255 gives 4165425 >> 14 = 254 and a constant 100 gives 1633500 >> 14 = 99.
  return int32_t((15 * s) >> 14);
}

// Windows are read from p while results go to out, so no blended sample enters a later mean.
// Starting from a copy of p also carries the padding bytes through.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& p, const std::vector<uint8_t>& keep,
                               int32_t W, int32_t H, int32_t pitch, int32_t keepPitch) {
  std::vector<uint8_t> out = p;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const int32_t k = keep[y * keepPitch + x];
      const int32_t m = WindowMean(p, W, H, pitch, x, y);
      // The keep value weighs the sample in 256ths and the mean gets the rest: k = 0 gives exactly
      // m, while k = 255 still leaves the mean a weight of 1.
      out[y * pitch + x] =
          uint8_t(std::min((p[y * pitch + x] * k + m * (256 - k) + 128) >> 8, 255));
    }
  }
  return out;
}

TEST(AltBoxMean33, ConstantPlanesAndAnImpulse) {
  TestPool pool;
  const int32_t W = 40, H = 35;
  std::vector<uint8_t> keep(W * H, 0);
  for (auto [value, want] : {std::pair{255, 254}, {100, 99}, {0, 0}}) {
    std::vector<uint8_t> p(W * H, uint8_t(value));
    ASSERT_EQ(altBoxMean33(pool.mem(), p.data(), W, H, W, keep.data(), W), HDR_OK);
    for (uint8_t v : p) ASSERT_EQ(v, want) << value;
  }
  // (15 x 255) >> 14 = 0: a lone 255 disappears with keep 0.
  std::vector<uint8_t> p(W * H, 0);
  // (20, 17) is off the border, so repeated edges cannot count the impulse twice and no window
  // sums to more than 255.
  p[17 * W + 20] = 255;
  ASSERT_EQ(altBoxMean33(pool.mem(), p.data(), W, H, W, keep.data(), W), HDR_OK);
  for (uint8_t v : p) ASSERT_EQ(v, 0);
  EXPECT_EQ(pool.live(), 0);
}

// With keep 255 the blend equals v + ((m - v + 128) >> 8), so a sample steps up once m - v reaches
// 128 and down once it falls below -128. For v = 10, a mean of 138 gives 11 and 137 leaves 10.
TEST(AltBoxMean33, KeepPlaneMovesAtMostOneStepTowardTheMean) {
  TestPool pool;
  const int32_t W = 50, H = 20;
  std::vector<uint8_t> p(W * H);
  vtrtest::FillRandom(p.data(), p.size(), 8);
  const std::vector<uint8_t> orig = p;
  std::vector<uint8_t> keep(W * H, 255);
  ASSERT_EQ(altBoxMean33(pool.mem(), p.data(), W, H, W, keep.data(), W), HDR_OK);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const int32_t v = orig[y * W + x];
      const int32_t m = WindowMean(orig, W, H, W, x, y);
      const int32_t out = p[y * W + x];
      EXPECT_LE(std::abs(out - v), 1);
      if (out != v) {
        EXPECT_EQ(out - v, m > v ? 1 : -1);
      }
      if (m == v) {
        EXPECT_EQ(out, v);
      }
    }
  }
}

// Random planes and keep planes, padded pitches, sides below and above 33.
TEST(AltBoxMean33, EqualsTheWindowDefinition) {
  TestPool pool;
  struct Case {
    int32_t W, H, pitch, keepPitch;
  };
  // At 1 x 1 all 1089 window samples clamp to the one pixel. Where pitch and keepPitch differ,
  // mixing them up would read the wrong rows.
  const Case cases[] = {
      {1, 1, 1, 1}, {5, 40, 8, 5}, {33, 33, 36, 33}, {34, 2, 34, 40}, {200, 150, 204, 201}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
    std::vector<uint8_t> p(size_t(c.pitch) * c.H);
    std::vector<uint8_t> keep(size_t(c.keepPitch) * c.H);
    vtrtest::FillRandom(p.data(), p.size(), uint32_t(c.W * 7 + c.H));
    vtrtest::FillRandom(keep.data(), keep.size(), uint32_t(c.W + c.H * 5));
    const std::vector<uint8_t> want = Reference(p, keep, c.W, c.H, c.pitch, c.keepPitch);
    ASSERT_EQ(altBoxMean33(pool.mem(), p.data(), c.W, c.H, c.pitch, keep.data(), c.keepPitch),
              HDR_OK);
    EXPECT_EQ(p, want);  // padding bytes included: they stay as they were
  }
  EXPECT_EQ(pool.live(), 0);
}

TEST(AltBoxMean33, FailedAllocationLeavesThePlane) {
  const int32_t W = 20, H = 10;
  std::vector<uint8_t> p(W * H);
  vtrtest::FillRandom(p.data(), p.size(), 2);
  const std::vector<uint8_t> orig = p;
  const std::vector<uint8_t> keep(W * H, 0);
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        // The call works in place, so the plane is restored before each run; otherwise the
        // comparison with orig could see an earlier run's result.
        p = orig;
        return altBoxMean33(mem, p.data(), W, H, W, keep.data(), W);
      },
      [&](int32_t rc, int64_t n, bool injected) {
        if (!injected) {
          EXPECT_EQ(rc, HDR_OK);
          return;
        }
        EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
        EXPECT_EQ(p, orig) << n;
      });
  TestPool pool;
  EXPECT_EQ(altBoxMean33(pool.mem(), nullptr, W, H, W, keep.data(), W), HDR_ERR_PARAM);
  EXPECT_EQ(altBoxMean33(pool.mem(), p.data(), W, H, W - 1, keep.data(), W), HDR_ERR_PARAM);
  EXPECT_EQ(altBoxMean33(pool.mem(), p.data(), 0, H, W, keep.data(), W), HDR_ERR_PARAM);
}

}  // namespace
