// Frame statistics: histogram, block map, mean linear luma and ratio, and the
// block plane of a mask.
#include "altengine/frame_stats.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/tables.h"
#include "image/test_image.h"
#include "support/coded_image.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::TestImage;
using vtrtest::TestPool;

constexpr int32_t kScale = 4;
constexpr int32_t kCell = 16;  // blocks of 4 work pixels

struct Stats {
  std::vector<uint16_t> map;
  uint32_t hist[256];
  double mean = -1.0;
  double ratio = -1.0;
};

Stats Measure(const PlanarImage* img, int32_t mapW, int32_t mapH) {
  Stats s;
  s.map.assign(size_t(mapW) * mapH + 8, 0xBEEF);
  altBlockStats(img, s.map.data(), mapW, mapH, s.hist, &s.mean, &s.ratio, kHdrLinearLut8, kScale,
                kCell);
  return s;
}

// Y from f, U and V at u and v.
void FillYuv(const TestImage& img, uint8_t (*f)(int32_t, int32_t), uint8_t u, uint8_t v) {
  img.fill(0, f);
  img.fill(1, [u](int32_t, int32_t) { return u; });
  img.fill(2, [v](int32_t, int32_t) { return v; });
}

TEST(AltBlockStats, GreyImageGivesBlockMeansOfLuma) {
  TestPool pool;
  TestImage img(pool.mem(), 16, 12, IMG_FMT_YUV444P);
  vtrtest::Rng rng(3);
  std::vector<uint8_t> y(16 * 12);
  for (uint8_t& v : y) v = uint8_t(rng.next() >> 24);
  img.fill(0, [&](int32_t x, int32_t r) { return y[r * 16 + x]; });
  img.fill(1, [](int32_t, int32_t) { return uint8_t(128); });
  img.fill(2, [](int32_t, int32_t) { return uint8_t(128); });
  Stats s = Measure(img.get(), 4, 3);
  for (int32_t j = 0; j < 3; ++j) {
    for (int32_t i = 0; i < 4; ++i) {
      int32_t sum = 0;
      for (int32_t r = 0; r < 4; ++r) {
        for (int32_t x = 0; x < 4; ++x) sum += y[(4 * j + r) * 16 + 4 * i + x];
      }
      EXPECT_EQ(s.map[j * 4 + i], (sum + 8) / 16) << i << "," << j;
    }
  }
  EXPECT_EQ(s.map[12], 0xBEEF);  // nothing past mapW x mapH
  uint32_t total = 0;
  for (uint32_t c : s.hist) total += c;
  EXPECT_EQ(total, 16u * 12u);
  // Colour adds half the summed distance from grey: 10 + ((10 + 28 + 1) >> 1) = 29.
  FillYuv(
      img, [](int32_t, int32_t) { return uint8_t(10); }, 138, 100);
  s = Measure(img.get(), 4, 3);
  EXPECT_EQ(s.map[5], 29);
}

TEST(AltBlockStats, MeanAndRatio) {
  TestPool pool;
  TestImage black(pool.mem(), 8, 8, IMG_FMT_YUV444P);
  FillYuv(
      black, [](int32_t, int32_t) { return uint8_t(0); }, 128, 128);
  Stats s = Measure(black.get(), 2, 2);
  EXPECT_EQ(s.mean, 0.0);
  EXPECT_EQ(s.ratio, 16.0);
  EXPECT_EQ(s.hist[0], 64u);

  // 24 pixels at code 27 (linear 45) and one at 76 (296): mean 1376 / 25 =
  // 55.04, where 880.64 / mean is exactly 16; one at 77 gives a larger mean.
  TestImage small(pool.mem(), 5, 5, IMG_FMT_YUV444P);
  FillYuv(
      small, [](int32_t x, int32_t y) { return uint8_t(x == 4 && y == 4 ? 76 : 27); }, 128, 128);
  ASSERT_EQ(kHdrLinearLut8[27], 45);
  ASSERT_EQ(kHdrLinearLut8[76], 296);
  s = Measure(small.get(), 2, 2);
  EXPECT_DOUBLE_EQ(s.mean, 55.04);
  EXPECT_EQ(s.ratio, 16.0);
  small.at(0, 4, 4) = 77;
  s = Measure(small.get(), 2, 2);
  EXPECT_GT(s.mean, 55.04);
  EXPECT_LT(s.ratio, 16.0);
  EXPECT_DOUBLE_EQ(s.ratio, 880.64 / s.mean);
}

TEST(AltBlockStats, MillionPixelsAtFullCodeGiveExactMean) {
  // hist[255] x 4095 = 4.095e9 passes the signed 32-bit range.
  TestPool pool(size_t(16) << 20);
  TestImage img(pool.mem(), 1000, 1000, IMG_FMT_YUV444P);
  FillYuv(
      img, [](int32_t, int32_t) { return uint8_t(255); }, 128, 128);
  Stats s = Measure(img.get(), 250, 250);
  EXPECT_EQ(s.hist[255], 1000000u);
  EXPECT_EQ(s.mean, 4095.0);
  EXPECT_DOUBLE_EQ(s.ratio, 880.64 / 4095.0);
  EXPECT_EQ(s.map[0], 255);
}

// Luma coded by block, so that every block has its own mean.
uint8_t BlockCoded(int32_t x, int32_t y) { return uint8_t((x / 4) * 3 + (y / 4) * 50); }

TEST(AltBlockStats, PartialBlockColumnAndRow) {
  TestPool pool;
  // 500 wide: 125 whole blocks; 498: 124, and column 124 repeats block 123.
  // 10 rows: 2 whole block rows and a half one, so row 2 repeats row 1.
  for (int32_t w : {500, 498}) {
    SCOPED_TRACE(w);
    TestImage img(pool.mem(), w, 10, IMG_FMT_YUV444P);
    FillYuv(img, BlockCoded, 128, 128);
    Stats s = Measure(img.get(), 125, 3);
    for (int32_t j = 0; j < 2; ++j) {
      for (int32_t i = 0; i < w / 4; ++i) {
        ASSERT_EQ(s.map[j * 125 + i], BlockCoded(4 * i, 4 * j)) << i << "," << j;
      }
      EXPECT_EQ(s.map[j * 125 + 124], BlockCoded(4 * (w / 4 - 1), 4 * j));
    }
    for (int32_t i = 0; i < 125; ++i) ASSERT_EQ(s.map[2 * 125 + i], s.map[125 + i]);
    // The half row and the last two columns of 498 still count in the histogram.
    uint32_t total = 0;
    for (uint32_t c : s.hist) total += c;
    EXPECT_EQ(total, uint32_t(w) * 10u);
  }
}

TEST(AltBlockStats, ImagesSmallerThanABlockStayInsideTheMap) {
  TestPool pool;
  // cols0 = 0 (no column to repeat) and mapH = 1 (no row to repeat).
  for (auto [w, h, mapW, mapH] :
       {std::array<int32_t, 4>{3, 9, 1, 3}, {9, 3, 3, 1}, {2, 2, 1, 1}, {1, 1, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    TestImage img(pool.mem(), w, h, IMG_FMT_YUV444P);
    FillYuv(
        img, [](int32_t, int32_t) { return uint8_t(40); }, 128, 128);
    Stats s = Measure(img.get(), mapW, mapH);
    EXPECT_EQ(s.hist[40], uint32_t(w * h));
    EXPECT_EQ(s.mean, double(kHdrLinearLut8[40]));
    EXPECT_EQ(s.map[size_t(mapW) * mapH], 0xBEEF);
  }
}

TEST(AltBlockStats, OtherFormatsAndMissingPointers) {
  TestPool pool;
  TestImage gray(pool.mem(), 8, 8, IMG_FMT_GRAY8);
  gray.fill(0, [](int32_t, int32_t) { return uint8_t(9); });
  Stats s;
  s.map.assign(4, 0xBEEF);
  for (uint32_t& c : s.hist) c = 7;
  altBlockStats(gray.get(), s.map.data(), 2, 2, s.hist, &s.mean, &s.ratio, kHdrLinearLut8, kScale,
                kCell);
  altFrameStatsPair(gray.get(), s.map.data(), 2, 2, s.hist, &s.mean, kHdrLinearLut8, kScale, kCell);
  for (uint16_t v : s.map) EXPECT_EQ(v, 0xBEEF);
  for (uint32_t c : s.hist) EXPECT_EQ(c, 7u);
  EXPECT_EQ(s.mean, -1.0);
  EXPECT_EQ(s.ratio, -1.0);

  // Mean and ratio only with both pointers; the pair twin has no ratio.
  TestImage img(pool.mem(), 8, 8, IMG_FMT_YUV444P);
  FillYuv(
      img, [](int32_t, int32_t) { return uint8_t(200); }, 128, 128);
  double mean = -1.0;
  altBlockStats(img.get(), s.map.data(), 2, 2, s.hist, &mean, nullptr, kHdrLinearLut8, kScale,
                kCell);
  EXPECT_EQ(mean, -1.0);
  EXPECT_EQ(s.hist[200], 64u);
  altFrameStatsPair(img.get(), s.map.data(), 2, 2, s.hist, &mean, kHdrLinearLut8, kScale, kCell);
  EXPECT_EQ(mean, double(kHdrLinearLut8[200]));
  altFrameStatsPair(img.get(), s.map.data(), 2, 2, s.hist, nullptr, kHdrLinearLut8, kScale, kCell);
  EXPECT_EQ(s.map[3], 200);
}

TEST(AltFrameStatsPair, EqualsTheThreeFrameRoutine) {
  TestPool pool;
  vtrtest::CodedImage img(pool.mem(), 37, 23, IMG_FMT_YUV444P);
  Stats a = Measure(img.get(), 10, 6);
  Stats b;
  b.map.assign(a.map.size(), 0xBEEF);
  altFrameStatsPair(img.get(), b.map.data(), 10, 6, b.hist, &b.mean, kHdrLinearLut8, kScale, kCell);
  EXPECT_EQ(a.map, b.map);
  EXPECT_EQ(std::vector<uint32_t>(a.hist, a.hist + 256),
            std::vector<uint32_t>(b.hist, b.hist + 256));
  EXPECT_EQ(a.mean, b.mean);
  // The same numbers on every target.
  uint32_t h = vtrtest::HashRows(reinterpret_cast<const uint8_t*>(a.map.data()), 0,
                                 int64_t(a.map.size()) * 2, 1);
  h = vtrtest::HashRows(reinterpret_cast<const uint8_t*>(a.hist), 0, sizeof(a.hist), 1, h);
  h = vtrtest::HashRows(reinterpret_cast<const uint8_t*>(&a.mean), 0, sizeof(a.mean), 1, h);
  EXPECT_EQ(h, 3297212384u);
}

TEST(AltMaskToBlocksPair, OnlyRowsZeroAndTwoOfABlockCount) {
  TestPool pool;
  TestImage mask(pool.mem(), 18, 13, IMG_FMT_GRAY8);  // 4 x 3 whole blocks
  const int32_t bw = 6;
  const int32_t bh = 5;
  std::vector<uint8_t> blocks(bw * bh + 4, 0x5A);
  mask.fill(0, [](int32_t, int32_t y) { return uint8_t((y & 3) == 1 || (y & 3) == 3 ? 255 : 0); });
  altMaskToBlocksPair(mask.get(), blocks.data(), bw, bh);
  for (int32_t i = 0; i < bw * bh; ++i) EXPECT_EQ(blocks[i], 0) << i;
  EXPECT_EQ(blocks[bw * bh], 0x5A);

  // One pixel on row 2 of block (2, 1), one on row 0 of block (0, 2), and
  // pixels outside the whole blocks (column 16, row 12) that do not count.
  mask.fill(0, [](int32_t, int32_t) { return uint8_t(0); });
  mask.at(0, 9, 6) = 1;
  mask.at(0, 3, 8) = 200;
  mask.at(0, 16, 0) = 255;
  mask.at(0, 0, 12) = 255;
  altMaskToBlocksPair(mask.get(), blocks.data(), bw, bh);
  for (int32_t y = 0; y < bh; ++y) {
    for (int32_t x = 0; x < bw; ++x) {
      const bool set = (x == 3 && y == 2) || (x == 1 && y == 3);
      EXPECT_EQ(blocks[y * bw + x], set ? 255 : 0) << x << "," << y;
    }
  }
  // A plane too small for the mask keeps to its own cells.
  std::vector<uint8_t> small(2 * 2 + 4, 0x5A);
  altMaskToBlocksPair(mask.get(), small.data(), 2, 2);
  EXPECT_EQ(small[3], 0);
  EXPECT_EQ(small[4], 0x5A);
}

}  // namespace
