// Difference maps of ghost detection: the thirteen per-pixel rules on
// one-pixel fixtures, the motion flag, the raising radius of feature points
// and the bright-spot mask of the darkest thumbnail.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "align/ghost.h"
#include "ghost_fixture.h"
#include "image/alloc.h"
#include "support/memory.h"

namespace {

using vtrtest::OwnedThumb;

// One pixel with four neighbours: every plane is flat except where a
// neighbour value is given (-1: the centre's value).
struct PixelCase {
  const char* what;
  int32_t R, Dm, Bm, sD, sB, Dt, Bt;
  int32_t frames, darkMatchLevel, raw;
  int32_t dmAround, bmAround;
  int32_t p0, p1, p2, p3;
};

// Runs the luma task on a 3 x 3 fixture and returns P0..P3 of its centre.
std::vector<int32_t> RunPixel(const PixelCase& c) {
  auto e = std::make_unique<HdrEngine>();
  e->darkIndex = 0;
  e->refIndex = 1;
  e->brightIndex = 2;
  e->frameCount = c.frames;
  e->darkMatchLevel = c.darkMatchLevel;
  e->rawMode = c.raw;
  OwnedThumb r(3, 3, 4, uint8_t(c.R)), dm(3, 3, 4, uint8_t(c.Dm)), bm(3, 3, 4, uint8_t(c.Bm));
  OwnedThumb sd(3, 3, 4, uint8_t(c.sD)), sb(3, 3, 4, uint8_t(c.sB));
  OwnedThumb dt(3, 3, 4, uint8_t(c.Dt)), bt(3, 3, 4, uint8_t(c.Bt));
  const int32_t around[4][2] = {{0, 1}, {2, 1}, {1, 0}, {1, 2}};
  for (const auto& n : around) {
    if (c.dmAround >= 0) dm.at(0, n[0], n[1]) = uint8_t(c.dmAround);
    if (c.bmAround >= 0) bm.at(0, n[0], n[1]) = uint8_t(c.bmAround);
  }
  e->thumbCopies[1] = &r.image;
  e->thumbCopies[0] = &dm.image;
  e->thumbCopies[2] = &bm.image;
  e->thumbnails[0] = &dt.image;
  e->thumbnails[2] = &bt.image;
  e->ghostDarkSmooth = &sd.image;
  e->ghostBrightSmooth = &sb.image;
  std::vector<uint8_t> planes(5 * 9, 7);
  GstDiffBand band{};
  band.engine = e.get();
  for (int k = 0; k < 5; ++k) band.planes[k] = planes.data() + 9 * k;
  band.width = 3;
  band.height = 3;
  band.band = ImgRect{0, 0, 3, 3};
  gstLumaDiffTask(&band);
  // Only the centre has four neighbours: every other pixel stays as it was.
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 9; ++i) {
      if (i != 4) {
        EXPECT_EQ(planes[9 * k + i], 7) << c.what;
      }
    }
  }
  return {planes[4], planes[13], planes[22], planes[31]};
}

TEST(GhostDiff, EachRuleOnOnePixel) {
  // R, Dm, Bm, sD, sB, Dt, Bt; frames, darkMatchLevel, raw; Dm and Bm of the
  // neighbours; expected P0, P1, P2, P3.
  const PixelCase cases[] = {
      {"rules 1 to 4 only", 100, 80, 130, 90, 95, 80, 130, 3, 0, 0, -1, -1, 5, 30, 5, 30},
      {"rule 2: a close neighbour", 100, 100, 150, 100, 100, 100, 150, 3, 0, 0, -1, 110, 0, 10, 0,
       50},
      {"rule 4: the neighbours agree", 100, 60, 100, 60, 100, 100, 100, 3, 0, 0, 100, -1, 0, 0, 40,
       0},
      {"rule 5: Bt 241", 200, 180, 100, 190, 200, 100, 241, 3, 0, 0, -1, -1, 10, 0, 10, 0},
      {"rule 5: Bt 240 keeps", 200, 180, 100, 190, 200, 100, 240, 3, 0, 0, -1, -1, 10, 100, 10,
       100},
      {"rules 6, 7: R 40 over Dt 10", 40, 20, 50, 30, 45, 10, 50, 3, 0, 0, -1, -1, 3, 10, 4, 10},
      {"rule 7: Dt 15 halves", 100, 70, 100, 80, 90, 15, 100, 3, 0, 0, -1, -1, 5, 0, 5, 0},
      {"rule 7: Dt 20 two thirds", 100, 70, 100, 80, 90, 20, 100, 3, 0, 0, -1, -1, 6, 0, 6, 0},
      {"rule 8: three frames, T 128", 255, 200, 255, 200, 250, 200, 255, 3, 0, 0, -1, -1, 0, 0, 0,
       0},
      {"rule 8: two frames, level 200 keeps", 255, 200, 255, 200, 250, 200, 255, 2, 200, 0, -1, -1,
       12, 0, 12, 0},
      {"rule 8: two frames, level 199", 255, 200, 255, 200, 250, 200, 255, 2, 199, 0, -1, -1, 0, 0,
       0, 0},
      {"rule 9: Bt 200 keeps", 150, 150, 200, 150, 150, 100, 200, 3, 0, 0, -1, -1, 0, 50, 0, 50},
      {"rule 9: Bt 230", 150, 150, 200, 150, 150, 100, 230, 3, 0, 0, -1, -1, 0, 0, 0, 0},
      {"rule 9: RAW, Bt 200", 150, 150, 200, 150, 150, 100, 200, 3, 0, 1, -1, -1, 0, 0, 0, 0},
      {"rule 9: RAW, R 80 keeps", 80, 80, 130, 80, 80, 100, 200, 3, 0, 1, -1, -1, 0, 50, 0, 50},
      {"rule 10: 100 -> 79 -> 62", 200, 100, 200, 100, 200, 150, 200, 3, 0, 0, -1, -1, 62, 0, 62,
       0},
      {"rule 11: R 20 over Dt 40", 20, 20, 20, 20, 20, 40, 20, 3, 0, 0, -1, -1, 128, 0, 128, 0},
      {"rule 11: Dt 32 clears", 20, 60, 20, 60, 80, 32, 20, 3, 0, 0, -1, -1, 0, 0, 0, 0},
      {"rule 12: Bt below R", 50, 50, 50, 50, 50, 100, 40, 3, 0, 0, -1, -1, 0, 128, 0, 128},
      {"rule 13: Dt below, Dm above R", 100, 140, 100, 60, 100, 50, 100, 3, 0, 0, -1, -1, 20, 0, 20,
       0},
  };
  for (const PixelCase& c : cases) {
    const std::vector<int32_t> got = RunPixel(c);
    EXPECT_EQ(got, (std::vector<int32_t>{c.p0, c.p1, c.p2, c.p3})) << c.what;
  }
}

TEST(GhostDiff, ChromaChangeOfDarkReferencePixels) {
  auto e = std::make_unique<HdrEngine>();
  e->refIndex = 1;
  e->brightIndex = 2;
  // Columns 1..4 of row 1 handled: R 63, 63, 64, 63 with chroma differences
  // 9, 8, 9 and 9 (split over U and V).
  OwnedThumb r(6, 3, 8, 63), b(6, 3, 8, 63);
  r.at(0, 3, 1) = 64;
  const int32_t du[4] = {9, 8, 9, 4}, dv[4] = {0, 0, 0, 5};
  for (int i = 0; i < 4; ++i) {
    b.at(1, 1 + i, 1) = uint8_t(128 + du[i]);
    b.at(2, 1 + i, 1) = uint8_t(128 - dv[i]);
  }
  e->thumbCopies[1] = &r.image;
  e->thumbCopies[2] = &b.image;
  std::vector<uint8_t> p4(18, 7);
  GstDiffBand band{};
  band.engine = e.get();
  band.planes[4] = p4.data();
  band.width = 6;
  band.height = 3;
  band.band = ImgRect{0, 0, 6, 3};
  gstChromaDiffTask(&band);
  EXPECT_EQ((std::vector<uint8_t>(p4.begin() + 6, p4.begin() + 12)),
            (std::vector<uint8_t>{7, 255, 0, 0, 255, 7}));
}

TEST(GhostDiff, MotionFlagNeedsMoreThanOnePercent) {
  std::vector<uint8_t> p0(100 * 100, 96);
  for (int i = 0; i < 100; ++i) p0[size_t(i) * 97] = 97;
  EXPECT_EQ(gstMotionFlag(p0.data(), 100, 100), 0);  // exactly 1 %
  p0[5] = 255;
  EXPECT_EQ(gstMotionFlag(p0.data(), 100, 100), 1);
}

TEST(GhostDiff, PointRadius) {
  EXPECT_EQ(gstPointRadius(5.0f, 0.2f), 128);
  EXPECT_EQ(gstPointRadius(0.6f, 0.6f), 19);
  EXPECT_EQ(gstPointRadius(-0.5f, 0.0f), 16);
  EXPECT_EQ(gstPointRadius(0.1f, -3.0f), 96);
  EXPECT_EQ(gstPointRadius(__builtin_nanf(""), 1.0f), 32);
}

// The darkest thumbnail with bright blobs on a dark ground, in an engine
// whose darkest role is slot 0.
struct SpotFixture {
  vtrtest::TestPool pool;
  std::unique_ptr<HdrEngine> e = std::make_unique<HdrEngine>();
  OwnedThumb dark;
  SpotFixture(int32_t w, int32_t h, int32_t pitch) : dark(w, h, pitch, 40) {
    e->thumbnails[0] = &dark.image;
  }
  void rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) dark.at(0, x, y) = 230;
    }
  }
  uint8_t spot(int32_t x, int32_t y) const {
    return e->brightSpotMask[size_t(y) * dark.image.pitch[0] + x];
  }
  ~SpotFixture() { imgMemRelease(pool.mem(), e->brightSpotMask); }
};

TEST(GhostDiff, BrightSpotsOfEachSize) {
  SpotFixture f(420, 160, 424);
  f.rect(20, 20, 120, 80);      // 6000 pixels ...
  f.dark.at(0, 60, 19) = 230;   // ... and one more: removed
  f.rect(150, 20, 250, 80);     // 6000: counted
  f.rect(300, 20, 310, 30);     // 100 ...
  f.dark.at(0, 305, 19) = 225;  // ... and one more: counted
  f.rect(300, 100, 310, 110);   // 100: not counted, but kept
  ASSERT_EQ(gstBrightSpotMask(f.pool.mem(), f.e.get()), HDR_OK);
  EXPECT_EQ(f.e->brightSpotCount, 2);
  EXPECT_EQ(f.spot(70, 50), 0);
  EXPECT_EQ(f.spot(200, 50), 255);
  EXPECT_EQ(f.spot(305, 25), 255);
  EXPECT_EQ(f.spot(305, 105), 255);
  EXPECT_EQ(f.spot(305, 109 + 16), 255);  // its bottom row grown by 16
  EXPECT_EQ(f.spot(305, 109 + 17), 0);
}

TEST(GhostDiff, BrightSpotsKeepTheirMarginAndNeedRoom) {
  {
    // Bright everywhere: only the part 16 pixels inside the edges is taken,
    // and at 88 x 80 pixels it is removed again.
    SpotFixture f(120, 112, 120);
    f.rect(0, 0, 120, 112);
    ASSERT_EQ(gstBrightSpotMask(f.pool.mem(), f.e.get()), HDR_OK);
    EXPECT_EQ(f.e->brightSpotCount, 0);
    EXPECT_EQ(f.spot(56, 48), 0);
  }
  for (const int32_t side : {32, 33}) {
    // 32 rows (or columns) leave no inner part; 33 rows one row.
    SpotFixture rows(64, side, 64), cols(side, 64, (side + 3) & ~3);
    rows.rect(0, 0, 64, side);
    cols.rect(0, 0, side, 64);
    ASSERT_EQ(gstBrightSpotMask(rows.pool.mem(), rows.e.get()), HDR_OK);
    ASSERT_EQ(gstBrightSpotMask(cols.pool.mem(), cols.e.get()), HDR_OK);
    int64_t set = 0;
    for (int32_t y = 0; y < side; ++y) set += rows.spot(32, y) != 0;
    for (int32_t x = 0; x < side; ++x) set += cols.spot(x, 32) != 0;
    EXPECT_EQ(rows.e->brightSpotCount + cols.e->brightSpotCount, 0);
    if (side == 32) {
      EXPECT_EQ(set, 0);
    }
  }
}

}  // namespace
