// Colour graph cut: terminal capacities by hand, cuts that follow a colour
// edge, the empty colour model, the node limit, a seed without variance,
// argument errors and every failed allocation.
#include "facemask/graph_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/fm_test.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fmtest::Mat;
using fmtest::WorkImage;
using fmtest::Yuv;
using vtrtest::TestPool;

FmCutModel Model(Yuv mean, Yuv var, int32_t maxCount) {
  return FmCutModel{{{mean.y, mean.u, mean.v}, {var.y, var.u, var.v}}, maxCount, true};
}

TEST(FmGraphCutTest, TerminalCapacitiesByHand) {
  int32_t src, snk;
  const int32_t c[3] = {120, 110, 150};
  // q = 0 on a seed: 100 + ((335544320 / 1000) x 400 + 167772160) >> 24
  // = 100 + 301989760 >> 24 = 117; a full cell gives nll 0.
  FmCutModel m = Model({120, 110, 150}, {4, 2, 2}, 1000);
  fmCutTerminals(&m, c, 255, 0, 400, &src, &snk);
  EXPECT_EQ(src, 117 << 16);
  fmCutTerminals(&m, c, 255, 0, 1000, &src, &snk);
  EXPECT_EQ(src, 129 << 16);  // 335544000 + 167772160 >> 24 = 29.99
  EXPECT_EQ(snk, 0);
  // Not a seed, an empty cell: nll 15, sink (52428 x 15) >> 16 = 11; twice
  // the distance outside a landmark shape, nothing inside it.
  fmCutTerminals(&m, c, 50, 5, 0, &src, &snk);
  EXPECT_EQ(src, 10 << 16);  // 167772160 >> 24
  EXPECT_EQ(snk, (11 + 10) << 16);
  fmCutTerminals(&m, c, 50, -5, 0, &src, &snk);
  EXPECT_EQ(snk, 11 << 16);
  // The distance term reaches 2^31: the capacity saturates.
  fmCutTerminals(&m, c, 0, 1 << 30, 0, &src, &snk);
  EXPECT_EQ(snk, INT32_MAX);
  // Zero variances and a colour 255 off on every channel: q =
  // 3 x 255^2 x 65536 = 12784435200, beyond 32 bits; q >> 16 = 195075
  // leaves no colour term, sink (13107 x 97537 + 52428 x 15) >> 16 = 19519.
  FmCutModel flat = Model({0, 0, 0}, {0, 0, 0}, 1000);
  const int32_t far[3] = {255, 255, 255};
  fmCutTerminals(&flat, far, 0, 0, 0, &src, &snk);
  EXPECT_EQ(src, 0);
  EXPECT_EQ(snk, 19519 << 16);
  // Three-byte images: no source weight outside the prior, 50 more sink.
  FmCutModel bgr = m;
  bgr.yuyv = false;
  fmCutTerminals(&bgr, c, 0, 9, 0, &src, &snk);
  EXPECT_EQ(src, 0);
  EXPECT_EQ(snk, (11 + 50) << 16);
  fmCutTerminals(&bgr, c, 255, 9, 1000, &src, &snk);
  EXPECT_EQ(src, 119 << 16);  // (167772000 + 167772160) >> 24 = 19.99
}

// Two colours split at column 20, with luma noise; seeds inside the left
// colour only.
struct TwoColours {
  static constexpr int32_t kW = 40, kH = 30;
  TestPool pool{size_t(8) << 20};
  WorkImage img{FM_FMT_YUYV, kW, kH};
  Mat mask{pool.mem(), kW, kH};
  Mat dist{pool.mem(), kW, kH, 32};
  explicit TwoColours(uint32_t seed) {
    vtrtest::Rng rng(seed);
    fmtest::FillYuyv(img.get(), [&](int32_t x, int32_t) {
      const int32_t n = int32_t(rng.below(5)) - 2;
      return x < 20 ? Yuv{150 + n, 110, 160} : Yuv{60 + n, 150, 100};
    });
    mask.fill([](int32_t x, int32_t y) { return x >= 4 && x < 16 && y >= 8 && y < 22 ? 255 : 0; });
  }
};

TEST(FmGraphCutTest, TheCutFollowsTheColourEdge) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    TwoColours s(seed);
    const int64_t live = s.pool.live();
    ASSERT_EQ(fmColourGraphCut(s.pool.mem(), s.img.get(), s.mask.get(), s.dist.get()), FM_OK);
    for (int32_t y = 0; y < s.kH; ++y) {
      for (int32_t x = 0; x < s.kW; ++x) ASSERT_EQ(s.mask.at(x, y), x < 20 ? 255 : 0) << x << "," << y;
    }
    EXPECT_EQ(s.pool.live(), live);
  }
}

TEST(FmGraphCutTest, ThreeByteImagesCutByAllThreeBytes) {
  TestPool pool{fmtest::kSmallPool};
  WorkImage img(FM_FMT_BGR24, 24, 16);
  vtrtest::Rng rng(9);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 24; ++x) {
      uint8_t* p = img.at(0, 3 * x, y);
      const int32_t n = int32_t(rng.below(5)) - 2;
      p[0] = uint8_t(x < 12 ? 60 + n : 200 + n), p[1] = uint8_t(x < 12 ? 90 : 40), p[2] = 150;
    }
  }
  Mat mask(pool.mem(), 24, 16), dist(pool.mem(), 24, 16, 32);
  mask.fill([](int32_t x, int32_t y) { return x >= 2 && x < 8 && y >= 4 && y < 12 ? 255 : 50 * (x < 12); });
  ASSERT_EQ(fmColourGraphCut(pool.mem(), img.get(), mask.get(), dist.get()), FM_OK);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 24; ++x) ASSERT_EQ(mask.at(x, y), x < 12 ? 255 : 0) << x << "," << y;
  }
}

TEST(FmGraphCutTest, SeedsWithoutVarianceCutCleanly) {
  // All seed pixels share one colour; the others lie up to 245 away, so
  // every colour distance passes 32 bits.
  TestPool pool{fmtest::kSmallPool};
  WorkImage img(FM_FMT_YUYV, 16, 12);
  fmtest::FillYuyv(img.get(), [](int32_t x, int32_t) {
    return x < 8 ? Yuv{10, 20, 30} : Yuv{255, 255, 255};
  });
  Mat mask(pool.mem(), 16, 12), dist(pool.mem(), 16, 12, 32);
  mask.fill([](int32_t x, int32_t) { return x < 8 ? 255 : 0; });
  ASSERT_EQ(fmColourGraphCut(pool.mem(), img.get(), mask.get(), dist.get()), FM_OK);
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(mask.at(x, y), x < 8 ? 255 : 0) << x << "," << y;
  }
}

TEST(FmGraphCutTest, AMaskWithoutWeightGivesNoColourModel) {
  TwoColours s(5);
  s.mask.fill([](int32_t, int32_t) { return 0; });
  const int64_t live = s.pool.live();
  EXPECT_EQ(fmColourGraphCut(s.pool.mem(), s.img.get(), s.mask.get(), s.dist.get()),
            FM_ERR_ZERO_SCALE);
  const std::vector<uint8_t> bytes = s.mask.bytes();
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(s.pool.live(), live);
}

// 10 x 8191 = 81910 pixels, plus 11 nodes, is the limit of 81921; 101 x 811
// = 81911 pixels is refused before anything is allocated.
TEST(FmGraphCutTest, TheNodeLimit) {
  TestPool pool(size_t(40) << 20);
  {
    WorkImage img(FM_FMT_YUYV, 10, 8191);
    vtrtest::Rng rng(6);
    fmtest::FillYuyv(img.get(), [&](int32_t, int32_t) {
      return Yuv{140 + int32_t(rng.below(5)), 110 + int32_t(rng.below(3)), 150};
    });
    Mat mask(pool.mem(), 10, 8191), dist(pool.mem(), 10, 8191, 32);
    mask.fill([](int32_t, int32_t y) { return y < 4000 ? 255 : 100; });
    ASSERT_EQ(fmColourGraphCut(pool.mem(), img.get(), mask.get(), dist.get()), FM_OK);
    const std::vector<uint8_t> bytes = mask.bytes();
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 255; }));
  }
  WorkImage img(FM_FMT_YUYV, 101, 811);
  Mat mask(pool.mem(), 101, 811), dist(pool.mem(), 101, 811, 32);
  mask.fill([](int32_t, int32_t) { return 255; });
  const int64_t before = CvxTestAllocCount();
  {
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(fmColourGraphCut(pool.mem(), img.get(), mask.get(), dist.get()),
              FM_ERR_GRAPH_TOO_LARGE);
  }
  EXPECT_EQ(CvxTestAllocCount(), before);
  EXPECT_EQ(mask.at(50, 400), 255);
}

TEST(FmGraphCutTest, RefusesBadArguments) {
  TwoColours s(7);
  CvxMemHandle mem = s.pool.mem();
  const int64_t live = s.pool.live();
  EXPECT_EQ(fmColourGraphCut(mem, nullptr, s.mask.get(), s.dist.get()), FM_ERR_NULL);
  EXPECT_EQ(fmColourGraphCut(mem, s.img.get(), nullptr, s.dist.get()), FM_ERR_NULL);
  EXPECT_EQ(fmColourGraphCut(mem, s.img.get(), s.mask.get(), nullptr), FM_ERR_NULL);
  // The distance map must be 32-bit, both matrices of the image's size.
  EXPECT_EQ(fmColourGraphCut(mem, s.img.get(), s.mask.get(), s.mask.get()), FM_ERR_BAD_VALUE);
  Mat small(mem, 39, 30);
  EXPECT_EQ(fmColourGraphCut(mem, s.img.get(), small.get(), s.dist.get()), FM_ERR_BAD_VALUE);
  PlanarImage other = *s.img.get();
  other.format = FM_FMT_NV21;
  EXPECT_EQ(fmColourGraphCut(mem, &other, s.mask.get(), s.dist.get()), FM_ERR_FORMAT);
  // Code 32 has no colour histogram of its own.
  WorkImage yuv(FM_FMT_YUV444, 40, 30);
  EXPECT_EQ(fmColourGraphCut(mem, yuv.get(), s.mask.get(), s.dist.get()), FM_ERR_BAD_VALUE);
  EXPECT_EQ(s.mask.at(5, 10), 255);
  EXPECT_EQ(s.pool.live(), live + 3);  // the small matrix
}

TEST(FmGraphCutTest, EveryFailedAllocationLeavesTheMask) {
  TwoColours s(8);
  const std::vector<uint8_t> before = s.mask.bytes();
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        Mat mask(mem, s.kW, s.kH), dist(mem, s.kW, s.kH, 32);
        if (mask.get() == nullptr || dist.get() == nullptr) return int32_t(FM_ERR_NOMEM);
        mask.fill([&](int32_t x, int32_t y) { return s.mask.at(x, y); });
        const int32_t rc = fmColourGraphCut(mem, s.img.get(), mask.get(), dist.get());
        if (rc != FM_OK) {
          EXPECT_EQ(mask.bytes(), before);
        }
        return rc;
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK) << "failing allocation " << n;
      });
}

}  // namespace
