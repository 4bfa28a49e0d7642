// Box means: every variant and mode against a direct window sum with
// clamped coordinates, the documented examples, and allocation failure.
#include "image/filter_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/fast_rows.h"
#include "support/memory.h"
#include "support/random.h"
#include "vantrel_hdr.h"

namespace {

using vtrtest::Rng;
using vtrtest::TestPool;

// Window sum of (x, y) with every coordinate clamped into the plane: each
// source sample counts as often as window positions clamp onto it.
template <typename T>
int64_t WindowSum(const std::vector<T>& d, int w, int h, int pitch, int r, int x, int y) {
  // How many of the window positions c - r .. c + r clamp onto index i.
  auto mult = [r](int c, int i, int size) -> int64_t {
    // The window spans 2r + 1 positions, lo to hi, and may stick out on both sides of the plane.
    // The sides are kept in 64 bits.
    const int64_t lo = int64_t(c) - r, hi = int64_t(c) + r;
    // A single sample takes the whole window. This has to come before the i == 0 case, which
    // counts only positions up to 0: for c = 0 and r = 2 that would give 3 instead of 5.
    if (size == 1) return hi - lo + 1;
    // The first index collects itself and everything left of it: c = 1, r = 2 spans -1 to 3, so
    // index 0 counts twice. The outer max turns the negative count of a window that starts beyond
    // index 0 into 0.
    if (i == 0) return std::max<int64_t>(0, std::min<int64_t>(hi, 0) - lo + 1);
    // The mirror case at the far edge: size 7, c = 5, r = 3 spans 2 to 8, so index 6 stands for 6,
    // 7 and 8 and counts three times.
    if (i == size - 1) return std::max<int64_t>(0, hi - std::max<int64_t>(lo, size - 1) + 1);
    return (i >= lo && i <= hi) ? 1 : 0;
  };
  int64_t s = 0;
  for (int j = 0; j < h; ++j) {
    const int64_t my = mult(y, j, h);
    if (my == 0) continue;
    // Clamping works on each axis alone, so a sample's weight is the product of its row and column
    // counts, and the weights of a window add up to (2r + 1)^2.
    for (int i = 0; i < w; ++i) s += my * mult(x, i, w) * int64_t(d[size_t(j) * pitch + i]);
  }
  return s;
}

// 65536 / n^2 rounded to nearest, for a window of n x n samples. Radius 1 gives (9 + 131072) / 18
// = 7282; from radius 181 on the result is 0.
int64_t Recip(int r) {
  const int64_t n = 2 * int64_t(r) + 1;
  return (n * n + 131072) / (2 * n * n);
}

int64_t Mean(int64_t s, int r) { return (Recip(r) * s + 32768) >> 16; }
// Shifting by 15 doubles before rounding, which is not the same as doubling Mean: for s = 5 and r
// = 1 this gives 52794 >> 15 = 1, while Mean is 1 and its double 2.
int64_t Twice(int64_t s, int r) { return (Recip(r) * s + 16384) >> 15; }

// The caps matter even for a plain mean, because a rounded-up reciprocal overshoots: a uniform 255
// at radius 64 comes to 259. Modes outside 0 to 3 expect the sample back unchanged.
int64_t RefU8(int64_t s, int64_t v, int r, int mode) {
  switch (mode) {
    case 0:
    case 1:
      return std::min<int64_t>(Mean(s, r), 255);
    case 2:
      return std::min<int64_t>(Twice(s, r), 255);
    case 3:
      return std::max<int64_t>(v, std::min<int64_t>(Mean(s, r), 255));
    default:
      return v;
  }
}

// Modes 0 and 1 have no cap, so an overshooting mean wraps in the cast: a uniform 32767 at radius
// 64 comes to 33281 and is expected as -32255. Mode 2 is capped from above only.
int64_t RefS16(int64_t s, int64_t v, int r, int mode) {
  switch (mode) {
    case 0:
      return v >= 0 ? int16_t(Mean(s, r)) : v;
    case 1:
      return int16_t(Mean(s, r));
    case 2:
      return int16_t(std::min<int64_t>(Twice(s, r), 256));
    default:
      return v;
  }
}

// Divides by the window's sample count instead of using Recip, so the mean stays within the range
// of its inputs and the cast loses nothing.
int64_t RefS8(int64_t s, int r) {
  const int64_t n = 2 * int64_t(r) + 1;
  return int8_t(s / (n * n));
}

// Fills w x h samples with random values in [lo, hi] (sometimes the
// extremes) and the padding of every row with a sentinel.
template <typename T>
std::vector<T> RandomPlane(int w, int h, int pitch, int lo, int hi, uint32_t seed, T sentinel) {
  std::vector<T> d(size_t(pitch) * h, sentinel);
  Rng rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // One sample in eight is expected at each extreme, on top of those the uniform draw happens
      // to hit.
      uint32_t pick = rng.below(8);
      int v = pick == 0 ? lo : (pick == 1 ? hi : lo + int(rng.below(uint32_t(hi - lo + 1))));
      d[size_t(y) * pitch + x] = T(v);
    }
  }
  return d;
}

// The filters work in place, so ref gets the window sum and the old sample from a copy taken
// before the call. T also sets the sentinel checked in each row's padding.
template <typename T, typename Filter, typename Ref>
void CompareWithReference(Filter filter, Ref ref, int lo, int hi, const std::vector<int>& modes) {
  struct Size {
    int w, h, pitch;
  };
  // Single pixels, rows and columns reach the size 1 case of WindowSum, and the pitches are both
  // equal to and wider than the width.
  const Size sizes[] = {{1, 1, 1}, {7, 5, 9}, {13, 11, 16}, {3, 17, 4}, {1, 6, 3}, {9, 1, 9}};
  // Radii from 32 up exceed every side above, so those windows clamp on both ends. At 181 the
  // reciprocal is 0 and the expected means vanish.
  const int radii[] = {0, 1, 2, 3, 5, 8, 16, 32, 64, 128, 181};
  TestPool pool;
  uint32_t seed = 1;
  for (const Size& z : sizes) {
    for (int r : radii) {
      for (int mode : modes) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " r " << r << " mode " << mode);
        const T sentinel = T(0x5A);
        std::vector<T> d = RandomPlane<T>(z.w, z.h, z.pitch, lo, hi, seed++, sentinel);
        const std::vector<T> orig = d;
        ASSERT_EQ(filter(pool.mem(), d.data(), z.w, z.h, z.pitch, r, mode), HDR_OK);
        for (int y = 0; y < z.h; ++y) {
          for (int x = 0; x < z.pitch; ++x) {
            const size_t i = size_t(y) * z.pitch + x;
            if (x >= z.w) {
              ASSERT_EQ(d[i], sentinel) << "padding touched at " << x << "," << y;
              continue;
            }
            const int64_t s = WindowSum(orig, z.w, z.h, z.pitch, r, x, y);
            ASSERT_EQ(int64_t(d[i]), ref(s, int64_t(orig[i]), r, mode)) << "at " << x << "," << y;
          }
        }
        // Whatever the filter took from the pool has to be back once it returns.
        EXPECT_EQ(pool.live(), 0);
      }
    }
  }
}

TEST(BoxMean, U8MatchesWindowSumInEveryMode) {
  CompareWithReference<uint8_t>(fltBoxMeanU8, RefU8, 0, 255, {0, 1, 2, 3, 4, -1});
}

TEST(BoxMean, S16MatchesWindowSumInEveryMode) {
  CompareWithReference<int16_t>(fltBoxMeanS16, RefS16, -32768, 32767, {0, 1, 2, 3});
  // The narrow range puts doubled means on both sides of mode 2's cap of 256; full-range samples
  // mostly land far from it.
  CompareWithReference<int16_t>(fltBoxMeanS16, RefS16, -300, 300, {0, 1, 2});
}

// Random sizes, odd widths and pitches and radii: the table rows summed by
// the running-sums kernel give the bytes of the plain loops, for every
// variant and mode.
template <typename T, typename Filter>
void CompareFastWithPlain(Filter filter, int lo, int hi, const std::vector<int>& modes,
                          uint32_t seed) {
  Rng rng(seed);
  for (int trial = 0; trial < 12; ++trial) {
    const int w = 1 + int(rng.below(90)), h = 1 + int(rng.below(40));
    const int pitch = w + int(rng.below(5)), r = int(rng.below(12));
    for (int mode : modes) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " r " << r << " mode " << mode);
      // The seed depends on the trial only, so all modes of a trial see the same plane.
      const std::vector<T> orig = RandomPlane<T>(w, h, pitch, lo, hi, seed + trial, T(0x5A));
      std::vector<T> fast = orig, plain = orig;
      ASSERT_EQ(filter(nullptr, fast.data(), w, h, pitch, r, mode), HDR_OK);
      {
        // The block ends plainRows before the next mode's fast run; without it both runs could
        // take the same path.
        vtrtest::PlainRows plainRows;
        ASSERT_EQ(filter(nullptr, plain.data(), w, h, pitch, r, mode), HDR_OK);
      }
      // Compares whole vectors, so the padding has to agree too.
      ASSERT_EQ(fast, plain);
    }
  }
}

TEST(BoxMean, FastRowsEqualThePlainLoops) {
  CompareFastWithPlain<uint8_t>(fltBoxMeanU8, 0, 255, {0, 1, 2, 3}, 5);
  CompareFastWithPlain<int16_t>(fltBoxMeanS16, -32768, 32767, {0, 1, 2}, 6);
  CompareFastWithPlain<int8_t>(fltBoxMeanS8, -128, 127, {1}, 7);
}

TEST(BoxMean, S8IsTheExactTruncatedMean) {
  CompareWithReference<int8_t>(
      fltBoxMeanS8, [](int64_t s, int64_t, int r, int) { return RefS8(s, r); }, -128, 127, {1});
}

TEST(BoxMean, ReciprocalsOfTheRadiiInUse) {
  const struct {
    int r;
    int64_t recip;
  } cases[] = {{0, 65536}, {1, 7282}, {2, 2621}, {3, 1337}, {4, 809},
               {5, 542},   {8, 227},  {16, 60},  {32, 16},  {64, 4}};
  for (const auto& c : cases) EXPECT_EQ(Recip(c.r), c.recip) << c.r;
  // And the filter uses them: a lone 255 among zeros, radius 1, mode 1 gives
  // (7282 * 255 + 32768) >> 16 = 28 at its neighbours.
  std::vector<uint8_t> d(25, 0);
  d[12] = 255;
  ASSERT_EQ(fltBoxMeanU8(nullptr, d.data(), 5, 5, 5, 1, 1), HDR_OK);
  EXPECT_EQ(d[12], 28);
  EXPECT_EQ(d[6], 28);
  // The corner's clamped window reaches only rows and columns 0 and 1, so it misses the 255 at (2,
  // 2).
  EXPECT_EQ(d[0], 0);
}

TEST(BoxMean, UniformPlanesFollowTheCoarseReciprocal) {
  const struct {
    uint8_t value;
    int r, mode;
    uint8_t expect;
  } cases[] = {{100, 64, 1, 102}, {200, 64, 1, 203}, {250, 64, 1, 254}, {100, 1, 1, 100},
               {100, 1, 2, 200},  {255, 1, 0, 255},  {255, 1, 1, 255},  {255, 1, 3, 255},
               {255, 1, 2, 255},  {77, 0, 0, 77},    {77, 0, 2, 154},   {200, 0, 2, 255}};
  // Clamped windows of a uniform plane always sum to n^2 times the value, so all pixels agree. At
  // radius 64 the scale is 4 * 16641 / 65536, about 1.016, which turns 100 into 102.
  for (const auto& c : cases) {
    std::vector<uint8_t> d(6 * 3, c.value);
    ASSERT_EQ(fltBoxMeanU8(nullptr, d.data(), 6, 3, 6, c.r, c.mode), HDR_OK);
    for (uint8_t v : d) ASSERT_EQ(v, c.expect) << int(c.value) << " r " << c.r << " m " << c.mode;
  }
  std::vector<int16_t> s(4 * 4, 200);
  ASSERT_EQ(fltBoxMeanS16(nullptr, s.data(), 4, 4, 4, 5, 2), HDR_OK);
  for (int16_t v : s) EXPECT_EQ(v, 256);
  std::vector<int16_t> z(3, 7);
  ASSERT_EQ(fltBoxMeanS16(nullptr, z.data(), 3, 1, 3, 0, 2), HDR_OK);
  for (int16_t v : z) EXPECT_EQ(v, 14);
}

TEST(BoxMean, S16WindowSumsBeyond31BitsAreExact) {
  // Radius 128: 257^2 samples of 32767 sum past 2^31; R = 1, so twice the
  // mean is far above 256 and is capped rather than wrapping negative.
  std::vector<int16_t> d(3 * 2, 32767);
  ASSERT_EQ(fltBoxMeanS16(nullptr, d.data(), 3, 2, 3, 128, 2), HDR_OK);
  for (int16_t v : d) EXPECT_EQ(v, 256);
}

TEST(BoxMean, ModeZeroOfS16KeepsNegativeSamples) {
  std::vector<int16_t> d = {-100, 50, 50, 50, 50, 50, 50, 50, 50};
  ASSERT_EQ(fltBoxMeanS16(nullptr, d.data(), 3, 3, 3, 1, 0), HDR_OK);
  // Clamping counts this corner four times, so its sum is 5 * 50 - 400 = -150 and a mean would be
  // near -17; mode 0 keeps -100 instead.
  EXPECT_EQ(d[0], -100);
  // The windows of (1, 0), (0, 1) and (1, 1) hold the -100, that of (2, 2)
  // does not: 9 x 50 with R = 7282 gives 50.
  EXPECT_LT(d[1], 50);
  EXPECT_LT(d[3], 50);
  EXPECT_LT(d[4], 50);
  EXPECT_EQ(d[8], 50);
}

TEST(BoxMean, S8TruncatesTowardZero) {
  // Radius 1 on a 3 x 3 plane: the centre's window is the whole plane.
  const struct {
    int8_t centre;
    int8_t expect;
  } cases[] = {{-5, 0}, {-14, -1}, {14, 1}, {-9, -1}};
  // The sum equals the centre and is divided by 9. Flooring would show in -5, giving -1, and in
  // -14, giving -2.
  for (const auto& c : cases) {
    std::vector<int8_t> d(9, 0);
    d[4] = c.centre;
    ASSERT_EQ(fltBoxMeanS8(nullptr, d.data(), 3, 3, 3, 1, 1), HDR_OK);
    EXPECT_EQ(d[4], c.expect) << int(c.centre);
  }
}

TEST(BoxMean, ModeThreeOnlyRaises) {
  std::vector<uint8_t> d(7 * 7, 0);
  d[3 * 7 + 3] = 200;
  ASSERT_EQ(fltBoxMeanU8(nullptr, d.data(), 7, 7, 7, 1, 3), HDR_OK);
  EXPECT_EQ(d[3 * 7 + 3], 200);
  // The diagonal neighbour rises from 0 to 22, while the centre has the same mean but keeps its
  // larger 200.
  EXPECT_EQ(d[2 * 7 + 2], (7282 * 200 + 32768) >> 16);
  EXPECT_EQ(d[0], 0);
}

TEST(BoxMean, BadArgumentsAreRefusedUntouched) {
  std::vector<uint8_t> d(16, 9);
  EXPECT_EQ(fltBoxMeanU8(nullptr, nullptr, 4, 4, 4, 1, 1), HDR_ERR_PARAM);
  EXPECT_EQ(fltBoxMeanU8(nullptr, d.data(), 0, 4, 4, 1, 1), HDR_ERR_PARAM);
  EXPECT_EQ(fltBoxMeanU8(nullptr, d.data(), 4, -1, 4, 1, 1), HDR_ERR_PARAM);
  EXPECT_EQ(fltBoxMeanU8(nullptr, d.data(), 4, 4, 3, 1, 1), HDR_ERR_PARAM);
  EXPECT_EQ(fltBoxMeanU8(nullptr, d.data(), 4, 4, 4, -1, 1), HDR_ERR_PARAM);
  std::vector<int16_t> s(16, 9);
  EXPECT_EQ(fltBoxMeanS16(nullptr, s.data(), 4, 0, 4, 1, 1), HDR_ERR_PARAM);
  std::vector<int8_t> c(16, 9);
  EXPECT_EQ(fltBoxMeanS8(nullptr, c.data(), 4, 4, 2, 1, 1), HDR_ERR_PARAM);
  for (uint8_t v : d) EXPECT_EQ(v, 9);
  // A radius whose table cannot be addressed is an allocation failure.
  EXPECT_EQ(fltBoxMeanU8(nullptr, d.data(), 4, 4, 4, INT32_MAX, 1), HDR_ERR_NOMEM);
}

TEST(BoxMean, AllocationFailureLeavesThePlaneUnchanged) {
  std::vector<uint8_t> u(5 * 4);
  vtrtest::FillRandom(u.data(), u.size(), 3);
  const std::vector<uint8_t> u0 = u;
  // Uniform planes that these calls map onto themselves: at radius 2, -7 and 3 both come back as
  // they were. The checks below therefore hold whether or not the filter ran; other values or
  // radii may need a restore like the one for u.
  std::vector<int16_t> s(5 * 4, -7);
  std::vector<int8_t> c(5 * 4, 3);
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        int32_t rc = fltBoxMeanU8(mem, u.data(), 5, 4, 5, 2, 1);
        if (rc != HDR_OK) return rc;
        // A successful U8 pass has changed the plane, so it is put back before a later allocation
        // can fail and the check compares u with u0.
        u = u0;
        rc = fltBoxMeanS16(mem, s.data(), 5, 4, 5, 2, 1);
        if (rc != HDR_OK) return rc;
        return fltBoxMeanS8(mem, c.data(), 5, 4, 5, 2, 1);
      },
      [&](int32_t rc, int64_t, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK);
        EXPECT_EQ(u, u0);
        for (int16_t v : s) EXPECT_EQ(v, -7);
        for (int8_t v : c) EXPECT_EQ(v, 3);
      });
}

}  // namespace
