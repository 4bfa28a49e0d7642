// Level and patch integrals, block means and the integer square roots.
#include "facedetect/integral.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/random.h"

namespace {

// An integral has one column more than its image, so the widest level that fits is 1023 pixels.
constexpr int32_t kCols = 1024;  // the level integrals' width
// Marks elements that must not be written. The same value fills the 16-bit and the 32-bit
// integrals.
constexpr int16_t kUntouched = 0x5A5A;

// Exact 64-bit integral of an image (of its squares when squared).
std::vector<int64_t> bruteIntegral(const std::vector<uint8_t>& img, int32_t w, int32_t h,
                                   bool squared) {
  // Row 0 and column 0 stay zero, so the recurrence below needs no special case at the edges.
  std::vector<int64_t> out(size_t(w + 1) * (h + 1), 0);
  for (int32_t y = 1; y <= h; ++y)
    for (int32_t x = 1; x <= w; ++x) {
      int64_t p = img[size_t(y - 1) * w + x - 1];
      // Sum above plus sum to the left, minus the part counted twice, plus the pixel itself or its
      // square.
      out[size_t(y) * (w + 1) + x] = out[size_t(y - 1) * (w + 1) + x] +
                                     out[size_t(y) * (w + 1) + x - 1] -
                                     out[size_t(y - 1) * (w + 1) + x - 1] + (squared ? p * p : p);
    }
  return out;
}

// An integral of h rows of pixels fills h + 1 rows. The two spare rows stay at the marker and
// reveal writes past the end.
struct Level {
  int32_t w, h;
  std::vector<uint8_t> pixels;
  std::vector<int16_t> integral;   // kCols x (h + 3)
  std::vector<int32_t> squares;    // kCols x (h + 3)
};

// A negative fill asks for random pixels from the seed. With 0 to 255 every pixel gets that value
// and the seed is unused.
Level buildLevel(int32_t w, int32_t h, uint32_t seed, int fill = -1) {
  Level lv{w, h, std::vector<uint8_t>(size_t(w) * h), {}, {}};
  if (fill < 0) vtrtest::FillRandom(lv.pixels.data(), lv.pixels.size(), seed);
  else std::fill(lv.pixels.begin(), lv.pixels.end(), uint8_t(fill));
  lv.integral.assign(size_t(kCols) * (h + 3), kUntouched);
  lv.squares.assign(size_t(kCols) * (h + 3), kUntouched);
  // Steps are in bytes: 2 per element for the 16-bit sums and 4 for the 32-bit squares.
  fdIntegralSq(lv.pixels.data(), w, lv.integral.data(), 2 * kCols, lv.squares.data(), 4 * kCols, w,
               h);
  return lv;
}

TEST(FdIntegralTest, LevelIntegralsEqualBruteForceModulo) {
  // Covers a single pixel, the full 1023 width and a level tall enough for its sums to pass 16
  // bits.
  const int32_t sizes[][2] = {{1, 1}, {7, 5}, {20, 20}, {300, 17}, {1023, 12}, {64, 129}};
  uint32_t seed = 1;
  for (auto [w, h] : sizes) {
    Level lv = buildLevel(w, h, seed++);
    std::vector<int64_t> sum = bruteIntegral(lv.pixels, w, h, false);
    std::vector<int64_t> sq = bruteIntegral(lv.pixels, w, h, true);
    for (int32_t y = 0; y <= h + 2; ++y)
      for (int32_t x = 0; x < kCols; ++x) {
        size_t at = size_t(y) * kCols + x;
        // Everything right of column w and below row h must still hold the marker.
        if (y > h || x > w) {
          ASSERT_EQ(lv.integral[at], kUntouched) << w << "x" << h << " at " << x << "," << y;
          ASSERT_EQ(lv.squares[at], kUntouched) << w << "x" << h << " at " << x << "," << y;
          continue;
        }
        int64_t s = sum[size_t(y) * (w + 1) + x], q = sq[size_t(y) * (w + 1) + x];
        // The stored sums may wrap, so only the low 16 bits are compared, and the low 32 bits for
        // squares. Unsigned casts keep the sign out of it.
        ASSERT_EQ(uint16_t(lv.integral[at]), uint16_t(s)) << w << "x" << h << " at " << x << "," << y;
        ASSERT_EQ(uint32_t(lv.squares[at]), uint32_t(q)) << w << "x" << h << " at " << x << "," << y;
      }
  }
  // Without squares only the 16-bit integral is written.
  std::vector<uint8_t> px(6, 9);
  std::vector<int16_t> integral(size_t(kCols) * 5, kUntouched);
  fdIntegralSq(px.data(), 3, integral.data(), 2 * kCols, nullptr, 0, 3, 2);
  // Row 2, column 3 is the corner of the 3 x 2 image: six pixels of 9 make 54.
  EXPECT_EQ(integral[2 * kCols + 3], 54);
}

// Plane byte (y, x) of block means of side n at origin (x0, y0) of the image.
uint8_t bruteMean(const Level& lv, int32_t x, int32_t y, int32_t n) {
  int32_t s = 0;
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) s += lv.pixels[size_t(y + j) * lv.w + x + i];
  // The sum is not negative, so integer division is the floor. For the largest block, n = 8, it is
  // at most 64 x 255 = 16320.
  return uint8_t(s / (n * n));
}

TEST(FdIntegralTest, BlockMeansAreFloorsOfTheBlocks) {
  // The 3-wide level has no whole block of 4 or 8, so in its written rows every plane byte must be
  // 0.
  const int32_t sizes[][2] = {{37, 29}, {1023, 20}, {9, 9}, {3, 12}};
  uint32_t seed = 40;
  for (auto [w, h] : sizes) {
    Level lv = buildLevel(w, h, seed++);
    FdImage integral = {int32_t(sizeof(FdImage)), kCols, h + 3, FD_DEPTH_16S, 1, 2 * kCols,
                        reinterpret_cast<uint8_t*>(lv.integral.data())};
    for (int32_t k = 1; k <= 3; ++k) {
      // Blocks have sides 2, 4 and 8. Five spare bytes in each plane row catch writes past the
      // width.
      const int32_t n = 1 << k, pitch = w + 5;
      // From the origin and from an inner origin (2, 1) of the same integral.
      for (auto [x0, y0] : {std::pair{0, 0}, std::pair{2, 1}}) {
        // What remains right of and below the origin. Blocks must fit in this part, not in the
        // whole level.
        const int32_t pw = w - x0, ph = h - y0;
        std::vector<uint8_t> plane(size_t(pitch) * h, 0xEE);
        FdImage out = {int32_t(sizeof(FdImage)), pw, ph, FD_DEPTH_8U, 1, pitch, plane.data()};
        // The integral wraps at 16 bits, yet a block's sum is at most 16320, so differences taken
        // modulo 65536 still give it exactly.
        fdBlockSums(&out, &integral, pw, ph, k, x0, y0);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < pitch; ++x) {
            uint8_t got = plane[size_t(y) * pitch + x];
            uint8_t want = 0xEE;  // rows without a whole block and bytes past the width
            // Three outcomes in a row: for w = 9 and n = 2 at origin 0, bytes 0 to 7 are means,
            // byte 8 is 0 and the padding keeps 0xEE.
            if (y <= ph - n && x < pw) want = x <= pw - n ? bruteMean(lv, x0 + x, y0 + y, n) : 0;
            ASSERT_EQ(got, want) << w << "x" << h << " k " << k << " origin " << x0 << ","
                                 << y0 << " at " << x << "," << y;
          }
      }
    }
  }
}

TEST(FdIntegralTest, AllWhiteLevelAndShortLevel) {
  Level lv = buildLevel(20, 20, 0, 255);
  // 20 x 20 x 255 = 102000, less 65536 is 36464. That is above the int16_t maximum, so the stored
  // value is negative and needs the cast.
  EXPECT_EQ(uint16_t(lv.integral[20 * kCols + 20]), 36464);  // 102000 mod 2^16
  EXPECT_EQ(lv.squares[20 * kCols + 20], 20 * 20 * 255 * 255);
  FdImage integral = {int32_t(sizeof(FdImage)), kCols, 23, FD_DEPTH_16S, 1, 2 * kCols,
                      reinterpret_cast<uint8_t*>(lv.integral.data())};
  std::vector<uint8_t> plane(20 * 20, 0xEE);
  FdImage out = {int32_t(sizeof(FdImage)), 20, 20, FD_DEPTH_8U, 1, 20, plane.data()};
  fdBlockSums(&out, &integral, 20, 20, 3, 0, 0);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      // An 8-wide block fits up to 20 - 8 = 12 in both directions. Later rows are not written,
      // while later columns in a written row are set to 0.
      uint8_t want = y > 12 ? 0xEE : (x <= 12 ? 255 : 0);
      ASSERT_EQ(plane[size_t(y) * 20 + x], want) << x << "," << y;
    }
  // A level of height 4 has no 8 x 8 block: plane 3 stays as it was.
  std::fill(plane.begin(), plane.end(), 0xEE);
  fdBlockSums(&out, &integral, 20, 4, 3, 0, 0);
  for (uint8_t b : plane) ASSERT_EQ(b, 0xEE);
}

TEST(FdIntegralTest, PatchIntegralsAreExact) {
  // Rows are 52 bytes apart but only 50 are pixels. An integral that ignored the step would take
  // in the padding.
  std::vector<uint8_t> px(50 * 52);
  vtrtest::FillRandom(px.data(), px.size(), 77);
  px[0] = 255;
  // The sums are stored densely, 51 to a row, the squares 1024 to a row, so the two outputs have
  // different steps.
  std::vector<int32_t> integral(51 * 51, -7), squares(size_t(kCols) * 60, -7);
  FdImage patch = {int32_t(sizeof(FdImage)), 50, 50, FD_DEPTH_8U, 1, 52, px.data()};
  FdImage ii = {int32_t(sizeof(FdImage)), 51, 51, FD_DEPTH_32S, 1, 204,
                reinterpret_cast<uint8_t*>(integral.data())};
  FdImage sq = {int32_t(sizeof(FdImage)), kCols, 60, FD_DEPTH_32S, 1, 4 * kCols,
                reinterpret_cast<uint8_t*>(squares.data())};
  fdIntegralPatch(&patch, &ii, &sq);
  // A copy without the padding, since bruteIntegral takes rows that follow each other directly.
  std::vector<uint8_t> dense(50 * 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) dense[size_t(y) * 50 + x] = px[size_t(y) * 52 + x];
  std::vector<int64_t> sum = bruteIntegral(dense, 50, 50, false);
  std::vector<int64_t> sumSq = bruteIntegral(dense, 50, 50, true);
  for (int y = 0; y <= 50; ++y)
    for (int x = 0; x <= 50; ++x) {
      ASSERT_EQ(integral[size_t(y) * 51 + x], sum[size_t(y) * 51 + x]) << x << "," << y;
      ASSERT_EQ(squares[size_t(y) * kCols + x], sumSq[size_t(y) * 51 + x]) << x << "," << y;
    }
  // Column 51 of row 0 is the first element past the 51 written ones.
  EXPECT_EQ(squares[51], -7);

  // Images that do not fit are left alone.
  std::fill(integral.begin(), integral.end(), -7);
  FdImage small = ii;
  // A patch 50 wide needs 51 columns, so this is one too few.
  small.width = 50;
  fdIntegralPatch(&patch, &small, nullptr);
  FdImage wrongDepth = ii;
  wrongDepth.depth = FD_DEPTH_32F;
  fdIntegralPatch(&patch, &wrongDepth, nullptr);
  FdImage wide = sq;
  wide.depth = FD_DEPTH_64F;
  // Here the sum integral is valid and only the squares have the wrong depth. The loop below shows
  // that the sums are not written either.
  fdIntegralPatch(&patch, &ii, &wide);
  for (int32_t v : integral) ASSERT_EQ(v, -7);
}

TEST(FdIsqrtTest, TablesAndTheRuleAtEveryBranch) {
  // Entry i is the floor of sqrt(256 x i): sqrt(512) is about 22.6, so entry 2 is 22.
  const int32_t prefix[] = {0, 16, 22, 27, 32};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(FD_SQRT_TABLE[i], prefix[i]);
  EXPECT_EQ(FD_SQRT_TABLE[254], 254);
  EXPECT_EQ(FD_SQRT_TABLE[255], 255);
  for (uint32_t i = 0; i < 256; ++i) {
    ASSERT_EQ(FD_SQUARE_TABLE[i], i * i);
    int64_t t = FD_SQRT_TABLE[i];
    // Checks the floor in integers, without floating point: t squared does not exceed 256 x i, but
    // the square of t + 1 does.
    ASSERT_TRUE(t * t <= 256 * int64_t(i) && (t + 1) * (t + 1) > 256 * int64_t(i)) << i;
  }
  // Below 256 the result is the exact floor of the root.
  for (int32_t v = 0; v < 256; ++v) ASSERT_EQ(fdIsqrt32(v), int32_t(std::sqrt(double(v)))) << v;
  // First and last value of each branch, by hand from the table rule.
  const int32_t cases[][2] = {
      {-1, -1},           {INT32_MIN, -1},     {255, 15},        {256, 16},
      {1000, 31},         {1023, 31},          {1024, 32},       {4095, 63},
      {4096, 64},         {16383, 127},        {16384, 128},     {65535, 255},
      {65536, 256},       {70000, 262},        {262143, 510},    {1 << 18, 512},
      {(1 << 20) - 1, 1020}, {1 << 20, 1024},  {(1 << 22) - 1, 2040}, {1 << 22, 2048},
      {(1 << 24) - 1, 4080}, {1 << 24, 4096},  {(1 << 26) - 1, 8160}, {1 << 26, 8192},
      {(1 << 28) - 1, 16320}, {1 << 28, 16384}, {(1 << 30) - 1, 32640}, {1 << 30, 32768},
      {INT32_MAX, 46080},
  };
  // Larger values may fall short of the true floor: 70000 gives 262, not 264, and INT32_MAX gives
  // 46080, not 46340. Negative input gives -1.
  for (auto [v, want] : cases) EXPECT_EQ(fdIsqrt32(v), want) << v;
}

TEST(FdIsqrtTest, SixtyFourBitRootIsTheFloor) {
  EXPECT_EQ(fdIsqrt64(0), 0u);
  EXPECT_EQ(fdIsqrt64(1), 1u);
  EXPECT_EQ(fdIsqrt64(uint64_t(1) << 32), 65536u);
  EXPECT_EQ(fdIsqrt64(UINT64_MAX), 0xFFFFFFFFu);
  EXPECT_EQ(fdIsqrt64(uint64_t(0xFFFFFFFFu) * 0xFFFFFFFFu), 0xFFFFFFFFu);
  // One below a perfect square must drop to the next lower root, which a rounded floating-point
  // root could miss.
  EXPECT_EQ(fdIsqrt64(uint64_t(0xFFFFFFFFu) * 0xFFFFFFFFu - 1), 0xFFFFFFFEu);
  vtrtest::Rng rng(5);
  for (int i = 0; i < 20000; ++i) {
    uint64_t high = rng.next(), low = rng.next();
    // The random shift of 0 to 63 bits spreads the values over all magnitudes. Without it nearly
    // all would be close to the top of the range.
    uint64_t v = (high << 32 | low) >> (rng.next() % 64);
    uint64_t r = fdIsqrt64(v);
    ASSERT_LE(r * r, v) << v;
    // For the largest root, r + 1 is 2^32 and its square would wrap to 0 in 64 bits, so the upper
    // bound is checked only below it.
    if (r < 0xFFFFFFFFu) {
      ASSERT_GT((r + 1) * (r + 1), v) << v;
    }
    // Where long double resolves the root exactly enough.
    if (v < (uint64_t(1) << 48)) {
      ASSERT_EQ(r, uint64_t(std::floor(std::sqrt((long double)v)))) << v;
    }
  }
}

}  // namespace
