// Skin seeds: the seed region of a 90 x 90 box and its turned forms, the
// sector boundaries, pruning and growth at their luma limits, an empty
// seed, the neck band of a turned face, landmark half ellipses, and the
// colour statistics by hand.
#include "facemask/skin_seed.h"

#include <gtest/gtest.h>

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

FaceRecord Box(FaceRect box, int32_t angle) { return FaceRecord{box, angle, 0, nullptr}; }

// The seed region alone: an image of a code without pruning or growth.
std::vector<uint8_t> Region(const FaceRecord& rec, int32_t w = 100, int32_t h = 100) {
  TestPool pool{fmtest::kSmallPool};
  PlanarImage img{};
  img.format = FM_FMT_NV21;
  img.width = w;
  img.height = h;
  Mat m(pool.mem(), w, h);
  EXPECT_EQ(fmSkinSeedMask(pool.mem(), &img, &rec, m.get()), FM_OK);
  return m.bytes();
}

// The upright region of the box (0, 0)-(90, 90): columns 25..64 (15 + 10,
// 75 - 10), rows 22..84 ((i32) 22.5 to (i32) 85.5), under the parabola
// 85 x 4096 - 286 (x - 45)^2 > 4096 y (k = -63 / 900 x 4096 = -286.72).
bool Upright90(int32_t x, int32_t y) {
  return x >= 25 && x < 65 && y >= 22 && y < 85 && 85 * 4096 - 286 * (x - 45) * (x - 45) > 4096 * y;
}

TEST(FmSkinSeedTest, RegionOfAnUprightBox) {
  const std::vector<uint8_t> r = Region(Box({0, 0, 90, 90}, 0));
  for (int32_t y = 0; y < 100; ++y) {
    for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(r[size_t(y * 100 + x)], Upright90(x, y) ? 255 : 0) << x << "," << y;
  }
  // Column 25 reaches row 57; the middle column the vertex line's row 84.
  EXPECT_EQ(r[57 * 100 + 25], 255);
  EXPECT_EQ(r[58 * 100 + 25], 0);
  EXPECT_EQ(r[84 * 100 + 45], 255);
  EXPECT_EQ(r[22 * 100 + 45], 255);
  EXPECT_EQ(r[21 * 100 + 45], 0);
}

// The other sectors turn the construction: 90 mirrors it about the
// diagonal, 180 flips it top to bottom (vertex row 4, far row 67), 270
// turns it (vertex column 4, far column 67).
TEST(FmSkinSeedTest, RegionOfTurnedBoxes) {
  struct Case {
    int32_t angle;
    bool (*inside)(int32_t x, int32_t y);
  } cases[] = {
      {90, [](int32_t x, int32_t y) { return Upright90(y, x); }},
      {180, [](int32_t x, int32_t y) { return Upright90(x, 89 - y); }},
      {270, [](int32_t x, int32_t y) { return Upright90(y, 89 - x); }},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> r = Region(Box({0, 0, 90, 90}, c.angle));
    for (int32_t y = 0; y < 100; ++y) {
      for (int32_t x = 0; x < 100; ++x) {
        ASSERT_EQ(r[size_t(y * 100 + x)], c.inside(x, y) ? 255 : 0) << c.angle << " at " << x << "," << y;
      }
    }
  }
  // Each sector boundary of the region table.
  const int32_t sectorOf[][2] = {{45, 0},   {46, 90},   {134, 90},  {135, 180}, {136, 180}, {224, 180},
                                 {225, 270}, {226, 270}, {314, 270}, {315, 270}, {316, 0},   {359, 0}};
  for (const auto& s : sectorOf) {
    EXPECT_EQ(Region(Box({0, 0, 90, 90}, s[0])), Region(Box({0, 0, 90, 90}, s[1]))) << s[0];
  }
}

// Plus or minus 3 at random: a variance of about 9, so that every pixel
// lies within the growth limits (2 variances) of the truncated means.
inline int32_t Noise3(vtrtest::Rng& rng) { return rng.below(2) ? 3 : -3; }

// A skin-coloured image with luma and chroma noise.
void FillSkin(WorkImage& img, uint32_t seed) {
  vtrtest::Rng rng(seed);
  fmtest::FillYuyv(img.get(), [&](int32_t, int32_t) {
    return Yuv{150 + Noise3(rng), 110 + Noise3(rng), 155 + Noise3(rng)};
  });
}

// The seeds of a face on a skin-coloured working image of w x h.
struct SkinSeeds {
  TestPool pool{fmtest::kSmallPool};
  WorkImage img;
  Mat m;
  SkinSeeds(int32_t w, int32_t h, uint32_t seed) : img(FM_FMT_YUYV, w, h), m(pool.mem(), w, h) {
    FillSkin(img, seed);
  }
  int32_t of(const FaceRecord& rec) { return fmSkinSeedMask(pool.mem(), img.get(), &rec, m.get()); }
};

// The growth bands have their own sector table. Probes beside the seed
// regions of the box (0, 0)-(90, 90): column 95 (only the neck band of
// 46..135), column 85 (that band, or the forehead band of 226..315) and row
// 95 (the neck band of upright faces). At 135 the region is the upside-down
// one but the bands lie beside it; at 136 they lie above and below it.
TEST(FmSkinSeedTest, GrowthBandsAtTheirSectorBoundaries) {
  SkinSeeds s(100, 100, 1);
  const Mat& m = s.m;
  struct Case {
    int32_t angle;
    bool column95, row95, column85;
  } cases[] = {{45, false, true, false},   {46, true, false, true},    {134, true, false, true},
               {135, true, false, true},   {136, false, false, false}, {225, false, false, false},
               {226, false, false, true},  {315, false, false, true},  {316, false, true, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(s.of(Box({0, 0, 90, 90}, c.angle)), FM_OK);
    int32_t column95 = 0, row95 = 0, column85 = 0;
    for (int32_t k = 30; k < 60; ++k) {
      column95 += m.at(95, k) == 255;
      row95 += m.at(k, 95) == 255;
      column85 += m.at(85, k) == 255;
    }
    EXPECT_EQ(column95, c.column95 ? 30 : 0) << c.angle;
    EXPECT_EQ(row95, c.row95 ? 30 : 0) << c.angle;
    EXPECT_EQ(column85, c.column85 ? 30 : 0) << c.angle;
  }
}

// Lumas 13..17 with chroma noise: pruning keeps 15 and above (dY^2 within
// 6 varY), growth in the bands adds only lumas above 15 within 2.5 and 3
// variances of the pruned mean, which leaves 16 alone.
TEST(FmSkinSeedTest, LumaLimitsOfPruningAndGrowth) {
  TestPool pool{fmtest::kSmallPool};
  WorkImage img(FM_FMT_YUYV, 100, 150);
  vtrtest::Rng rng(2);
  fmtest::FillYuyv(img.get(), [&](int32_t x, int32_t y) {
    return Yuv{13 + (x + 2 * y) % 5, 120 + Noise3(rng), 128 + Noise3(rng)};
  });
  Mat m(pool.mem(), 100, 150);
  const FaceRecord rec = Box({0, 0, 90, 90}, 0);
  ASSERT_EQ(fmSkinSeedMask(pool.mem(), img.get(), &rec, m.get()), FM_OK);
  int32_t kept15 = 0, grown16 = 0;
  for (int32_t y = 0; y < 150; ++y) {
    for (int32_t x = 0; x < 100; ++x) {
      const int32_t luma = 13 + (x + 2 * y) % 5;
      const bool set = m.at(x, y) == 255;
      if (luma < 15) {
        ASSERT_FALSE(set) << x << "," << y;
      }
      if (Upright90(x, y)) {
        ASSERT_TRUE(set || luma < 15) << x << "," << y;
        kept15 += luma == 15 && set;
      } else if (set) {
        ASSERT_EQ(luma, 16) << x << "," << y;
        ++grown16;
      }
      // Growth stays inside the bands' pixel pairs: columns 24..65.
      if (x < 24 || x > 65) {
        ASSERT_FALSE(set) << x << "," << y;
      }
    }
  }
  EXPECT_GT(kept15, 100);
  EXPECT_GT(grown16, 100);
}

TEST(FmSkinSeedTest, AnEmptySeedGrowsNothing) {
  SkinSeeds s(60, 60, 3);
  // A box one pixel wide: half of the parabola's span is 0.
  ASSERT_EQ(s.of(Box({20, 10, 21, 50}, 0)), FM_OK);
  const std::vector<uint8_t> bytes = s.m.bytes();
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
  ColourStats stats{{1, 2, 3}, {4, 5, 6}};
  ASSERT_EQ(fmColourStats(s.img.get(), s.m.get(), &stats), FM_OK);
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(stats.mean[k], 0);
    EXPECT_EQ(stats.var[k], 0);
  }
}

// Angle 90: the seed lies in columns 22..84, rows 25..64; the neck band is
// columns 85..138 (up to xE + 3 w / 5) right of it, the forehead band from
// column 0 to 33 left of it.
TEST(FmSkinSeedTest, TheNeckBandOfATurnedFace) {
  SkinSeeds s(160, 100, 4);
  const Mat& m = s.m;
  ASSERT_EQ(s.of(Box({0, 0, 90, 90}, 90)), FM_OK);
  int32_t neck = 0;
  for (int32_t y = 0; y < 100; ++y) {
    for (int32_t x = 85; x < 160; ++x) {
      const bool set = m.at(x, y) == 255;
      if (x >= 140 || y < 25 || y >= 65) {
        ASSERT_FALSE(set) << x << "," << y;
      }
      neck += set;
    }
  }
  EXPECT_EQ(neck, 55 * 40);  // the pair that starts at 138 takes column 139 as well
  EXPECT_EQ(m.at(10, 40), 255);
  EXPECT_EQ(m.at(10, 70), 0);
}

// A 16-point set: the half ellipse below the chord between the widened
// outer eye points (25, 40) and (65, 40) through point 14 at (45, 80). The
// row of P1 itself (s(p) = s(P1)) is left out.
TEST(FmSkinSeedTest, LandmarksGiveAHalfEllipse) {
  std::vector<FacePoint> p(16, FacePoint{45, 50});
  p[0] = {30, 40}, p[7] = {60, 40}, p[14] = {45, 80};
  const FaceRecord rec{{20, 20, 70, 90}, 0, 16, p.data()};
  const std::vector<uint8_t> r = Region(rec);
  for (int32_t x = 0; x < 100; ++x) {
    for (int32_t y = 0; y <= 40; ++y) ASSERT_EQ(r[size_t(y * 100 + x)], 0) << x << "," << y;
    EXPECT_EQ(r[size_t(80 * 100 + x)], 0) << x;
  }
  EXPECT_EQ(r[79 * 100 + 45], 255);
  EXPECT_EQ(r[41 * 100 + 26], 255);
  EXPECT_EQ(r[60 * 100 + 45], 255);
}

TEST(FmSkinSeedTest, ColourStatisticsByHand) {
  TestPool pool{fmtest::kSmallPool};
  WorkImage yuyv(FM_FMT_YUYV, 4, 1);
  const Yuv px[4] = {{10, 100, 50}, {20, 0, 0}, {30, 110, 70}, {40, 0, 0}};
  fmtest::FillYuyv(yuyv.get(), [&](int32_t x, int32_t) { return px[x]; });
  Mat m(pool.mem(), 4, 1);
  m.fill([](int32_t, int32_t) { return 255; });
  ColourStats s{};
  ASSERT_EQ(fmColourStats(yuyv.get(), m.get(), &s), FM_OK);
  EXPECT_EQ((std::vector<int32_t>{s.mean[0], s.mean[1], s.mean[2], s.var[0], s.var[1], s.var[2]}),
            (std::vector<int32_t>{25, 105, 60, 125, 25, 100}));
  // Without the last pixel: means 20, 103 (310 / 3), 56; variances about
  // those integer means 200 / 3, 67 / 3, 268 / 3.
  m.at(3, 0) = 254;
  ASSERT_EQ(fmColourStats(yuyv.get(), m.get(), &s), FM_OK);
  EXPECT_EQ((std::vector<int32_t>{s.mean[0], s.mean[1], s.mean[2], s.var[0], s.var[1], s.var[2]}),
            (std::vector<int32_t>{20, 103, 56, 66, 22, 89}));
  // Three bytes per pixel for code 16.
  WorkImage bgr(FM_FMT_BGR24, 2, 1);
  *bgr.at(0, 0, 0) = 10, *bgr.at(0, 1, 0) = 20, *bgr.at(0, 2, 0) = 30;
  *bgr.at(0, 3, 0) = 14, *bgr.at(0, 4, 0) = 20, *bgr.at(0, 5, 0) = 40;
  Mat two(pool.mem(), 2, 1);
  two.fill([](int32_t, int32_t) { return 255; });
  ASSERT_EQ(fmColourStats(bgr.get(), two.get(), &s), FM_OK);
  EXPECT_EQ((std::vector<int32_t>{s.mean[0], s.mean[1], s.mean[2], s.var[0], s.var[1], s.var[2]}),
            (std::vector<int32_t>{12, 20, 35, 4, 0, 25}));
}

TEST(FmSkinSeedTest, RefusesBadArguments) {
  TestPool pool{fmtest::kSmallPool};
  WorkImage img(FM_FMT_YUYV, 8, 6), bgr(FM_FMT_BGR24, 8, 6);
  Mat m(pool.mem(), 8, 6), small(pool.mem(), 7, 6);
  const FaceRecord rec = Box({1, 1, 7, 5}, 0);
  const int32_t rect[4] = {0, 0, 8, 6}, stats[6] = {0, 0, 0, 0, 0, 0};
  ColourStats s;
  EXPECT_EQ(fmSkinSeedMask(pool.mem(), nullptr, &rec, m.get()), FM_ERR_NULL);
  EXPECT_EQ(fmSkinSeedMask(pool.mem(), img.get(), nullptr, m.get()), FM_ERR_NULL);
  EXPECT_EQ(fmSkinSeedMask(pool.mem(), img.get(), &rec, small.get()), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmColourStats(img.get(), nullptr, &s), FM_ERR_NULL);
  EXPECT_EQ(fmColourStats(img.get(), small.get(), &s), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmGrowSkinYuyv(img.get(), nullptr, stats, m.get()), FM_ERR_NULL);
  EXPECT_EQ(fmGrowSkinYuyv(bgr.get(), rect, stats, m.get()), FM_ERR_FORMAT);
  EXPECT_EQ(fmGrowSkinBgr(img.get(), rect, stats, m.get()), FM_ERR_FORMAT);
  EXPECT_EQ(fmGrowSkinBgr(bgr.get(), rect, stats, small.get()), FM_ERR_BAD_VALUE);
  // Rectangles beyond the image are clipped.
  const int32_t beyond[4] = {-50, -50, 500, 500}, grow[6] = {0, 0, 0, 255 * 255, 255 * 255, 255 * 255};
  EXPECT_EQ(fmGrowSkinBgr(bgr.get(), beyond, grow, m.get()), FM_OK);
  EXPECT_EQ(m.at(7, 5), 255);
}

}  // namespace
