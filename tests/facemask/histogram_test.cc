// Colour histograms: the splat's worked examples, refused bins, mass kept
// for interior colours, and the fills with their checks.
#include "facemask/histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/fm_test.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fmtest::WorkImage;
using vtrtest::TestPool;

uint32_t Colour(int c0, int c1, int c2) { return uint32_t(c0) << 16 | uint32_t(c1) << 8 | c2; }

struct Hist {
  int32_t bins[3];
  std::vector<uint32_t> cells;
  explicit Hist(int b0, int b1, int b2) : bins{b0, b1, b2}, cells(size_t(b0) * b1 * b2, 0) {}
  uint32_t at(int i0, int i1, int i2) const { return cells[(size_t(i0) * bins[1] + i1) * bins[2] + i2]; }
  uint64_t sum() const {
    uint64_t s = 0;
    for (uint32_t v : cells) s += v;
    return s;
  }
};

TEST(FmHistogramTest, SplatExamples) {
  // (100, 100, 100) in (4, 16, 16): channel 0 bins 1, 2 weigh 60, 4;
  // channels 1 and 2 bins 5, 6 weigh 4, 12; the shift is 14.
  Hist h(4, 16, 16);
  int32_t best = fmHistSplat(Colour(100, 100, 100), h.cells.data(), 255, h.bins);
  EXPECT_EQ(h.at(1, 6, 6), 134u);  // 255 x 60 x 12 x 12 >> 14
  EXPECT_EQ(h.at(1, 5, 5), 14u);   // 255 x 60 x 4 x 4 >> 14
  EXPECT_EQ(h.at(2, 6, 6), 8u);    // 255 x 4 x 12 x 12 >> 14
  EXPECT_EQ(best, 134);
  // (10, 128, 128): the lower channel-0 centre (-32) is out of range, the
  // upper (32, bin 0) weighs 42 of 64.
  Hist e(4, 16, 16);
  fmHistSplat(Colour(10, 128, 128), e.cells.data(), 255, e.bins);
  for (int i0 = 1; i0 < 4; ++i0) {
    for (int i = 0; i < 256; ++i) EXPECT_EQ(e.at(i0, i / 16, i % 16), 0u);
  }
  EXPECT_EQ(e.at(0, 7, 7), uint32_t(255 * 42 * 8 * 8 >> 14));
  EXPECT_LE(e.sum(), uint64_t(255 * 42 / 64));
  EXPECT_GE(e.sum(), uint64_t(255 * 42 / 64 - 4));
  // Widths 85 x 16 x 16 are no power of two; counts 0 and above 256 neither.
  for (Hist bad : {Hist(3, 16, 16), Hist(0, 16, 16), Hist(512, 1, 1)}) {
    EXPECT_EQ(fmHistSplat(Colour(100, 100, 100), bad.cells.data(), 255, bad.bins), 0);
    EXPECT_EQ(bad.sum(), 0u);
  }
}

// Colours whose eight corners all lie in range keep their weight but for
// the truncation of each of the eight shares.
TEST(FmHistogramTest, InteriorColoursKeepTheirWeight) {
  vtrtest::Rng rng(11);
  for (auto bins : {std::vector<int>{4, 16, 16}, {8, 32, 32}, {16, 16, 16}}) {
    for (int i = 0; i < 500; ++i) {
      Hist h(bins[0], bins[1], bins[2]);
      int c[3];
      for (int k = 0; k < 3; ++k) {
        int d = 256 / bins[k];
        c[k] = d / 2 + 1 + int(rng.below(uint32_t(255 - d - d / 2)));
      }
      int weight = int(rng.below(256));
      fmHistSplat(Colour(c[0], c[1], c[2]), h.cells.data(), weight, h.bins);
      EXPECT_LE(h.sum(), uint64_t(weight));
      EXPECT_GE(h.sum() + 8, uint64_t(weight));
    }
  }
}

// A code 33 image of random colours and a 0/255/128 label mask.
struct Scene {
  WorkImage img{FM_FMT_YUYV, 13, 9};
  TestPool pool;
  MaskMatrix* mask = nullptr;
  Scene() {
    vtrtest::Rng rng(21);
    img.fill(0, 9, [&](int, int) { return rng.next() >> 24; });
    mask = fmMatrixCreate(pool.mem(), 13, 9, 8, 1);
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 13; ++x) mask->rowPtrs[y][x] = uint8_t((x + y) % 3 == 0 ? 255 : (x % 3) * 64);
    }
  }
  ~Scene() { fmMatrixFree(pool.mem(), &mask); }
};

TEST(FmHistogramTest, FillsFromLabelsAndSoftMasks) {
  Scene s;
  ColourHistogram3D fg{{4, 16, 16}, -1, nullptr}, bg{{4, 16, 16}, -1, nullptr};
  ASSERT_EQ(fmHistAlloc(s.pool.mem(), &fg), FM_OK);
  ASSERT_EQ(fmHistAlloc(s.pool.mem(), &bg), FM_OK);
  ASSERT_EQ(fmHistFromLabels(s.img.get(), s.mask, 255, 0, &fg, &bg), FM_OK);
  // The same splats by hand, and maxCount as the largest cell.
  Hist wantFg(4, 16, 16), wantBg(4, 16, 16);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 13; ++x) {
      const uint8_t* pair = s.img.at(0, (x / 2) * 4, y);
      uint32_t c = Colour(pair[(x & 1) * 2], pair[1], pair[3]);
      int m = s.mask->rowPtrs[y][x];
      if (m == 255) fmHistSplat(c, wantFg.cells.data(), 255, wantFg.bins);
      if (m == 0) fmHistSplat(c, wantBg.cells.data(), 255, wantBg.bins);
    }
  }
  EXPECT_TRUE(std::equal(wantFg.cells.begin(), wantFg.cells.end(), fg.data));
  EXPECT_TRUE(std::equal(wantBg.cells.begin(), wantBg.cells.end(), bg.data));
  EXPECT_EQ(fg.maxCount, int32_t(*std::max_element(fg.data, fg.data + 1024)));
  EXPECT_EQ(bg.maxCount, int32_t(*std::max_element(bg.data, bg.data + 1024)));
  EXPECT_GT(fg.maxCount, 0);
  // Soft: every pixel's weight splits m / 255 - m; the two together hold
  // what a fill of every pixel with 255 would, up to truncation.
  ASSERT_EQ(fmHistFromMaskYuyv(s.img.get(), s.mask, &fg, &bg), FM_OK);
  EXPECT_EQ(fg.maxCount, int32_t(*std::max_element(fg.data, fg.data + 1024)));
  uint64_t soft = 0;
  for (int i = 0; i < 1024; ++i) soft += uint64_t(fg.data[i]) + bg.data[i];
  Hist all(4, 16, 16);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 13; ++x) {
      const uint8_t* pair = s.img.at(0, (x / 2) * 4, y);
      fmHistSplat(Colour(pair[(x & 1) * 2], pair[1], pair[3]), all.cells.data(), 255, all.bins);
    }
  }
  EXPECT_LE(soft, all.sum() + 8 * 117);
  EXPECT_GE(soft + 16 * 117, all.sum());
  fmHistFree(s.pool.mem(), &fg);
  fmHistFree(s.pool.mem(), &bg);
  EXPECT_EQ(fg.data, nullptr);
}

TEST(FmHistogramTest, FillChecks) {
  Scene s;
  ColourHistogram3D fg{{4, 16, 16}, 0, nullptr}, bg{{4, 16, 8}, 0, nullptr};
  ASSERT_EQ(fmHistAlloc(s.pool.mem(), &fg), FM_OK);
  ASSERT_EQ(fmHistAlloc(s.pool.mem(), &bg), FM_OK);
  // Different bins: clearing bg with fg's cell count would overrun it.
  EXPECT_EQ(fmHistFromLabels(s.img.get(), s.mask, 255, 0, &fg, &bg), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmHistFromMaskYuyv(s.img.get(), s.mask, &fg, &bg), FM_ERR_BAD_VALUE);
  fmHistFree(s.pool.mem(), &bg);
  bg.bins[2] = 16;
  EXPECT_EQ(fmHistFromLabels(s.img.get(), s.mask, 255, 0, &fg, &bg), FM_ERR_BAD_VALUE);  // no data
  ASSERT_EQ(fmHistAlloc(s.pool.mem(), &bg), FM_OK);
  EXPECT_EQ(fmHistFromMaskBgr(s.img.get(), s.mask, &fg, &bg), FM_ERR_BAD_VALUE);  // code 33
  EXPECT_EQ(fmHistFromLabels(nullptr, s.mask, 255, 0, &fg, &bg), FM_ERR_NULL);
  EXPECT_EQ(fmHistFromMaskYuyv(s.img.get(), nullptr, &fg, &bg), FM_ERR_NULL);
  MaskMatrix* small = fmMatrixCreate(s.pool.mem(), 12, 9, 8, 1);
  EXPECT_EQ(fmHistFromLabels(s.img.get(), small, 255, 0, &fg, &bg), FM_ERR_BAD_VALUE);
  fmMatrixFree(s.pool.mem(), &small);
  // A code 16 image reads (B, G, R).
  WorkImage bgr(FM_FMT_BGR24, 13, 9);
  bgr.fill(0, 9, [](int b, int) { return b % 3 == 0 ? 100 : 50; });
  ASSERT_EQ(fmHistFromMaskBgr(bgr.get(), s.mask, &fg, &bg), FM_OK);
  Hist one(4, 16, 16);
  fmHistSplat(Colour(100, 50, 50), one.cells.data(), 255, one.bins);
  EXPECT_GT(one.at(1, 3, 3), 0u);
  EXPECT_GT(fg.data[(1 * 16 + 3) * 16 + 3] + bg.data[(1 * 16 + 3) * 16 + 3], 0u);
  EXPECT_EQ(fg.data[0] + bg.data[0], 0u);
  EXPECT_EQ(fmHistAlloc(s.pool.mem(), nullptr), FM_ERR_NULL);
  ColourHistogram3D empty{{0, 4, 4}, 0, nullptr};
  EXPECT_EQ(fmHistAlloc(s.pool.mem(), &empty), FM_OK);
  EXPECT_EQ(empty.data, nullptr);
  {
    vtrtest::FailNthAlloc fail(1);
    ColourHistogram3D h{{4, 4, 4}, 0, nullptr};
    EXPECT_EQ(fmHistAlloc(s.pool.mem(), &h), FM_ERR_NOMEM);
  }
  fmHistFree(s.pool.mem(), &fg);
  fmHistFree(s.pool.mem(), &bg);
  fmHistFree(s.pool.mem(), nullptr);
}

}  // namespace
