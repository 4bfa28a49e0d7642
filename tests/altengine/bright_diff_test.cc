// The brightest frame's candidates: per-pixel rules, chroma mask, point
// windows, rectangles and the dark-area rule through the thresholds.
#include "altengine/bright_diff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "altengine/ghost_candidates.h"
#include "ghost_fixture.h"

namespace {

using vtrtest::At;
using vtrtest::CountIn;
using vtrtest::FillPlane;
using vtrtest::GhostCall;
using Cells = std::vector<uint8_t>;

TEST(AltBrightDiffPixel, RulesAtTheirBoundaries) {
  struct Case {
    uint8_t r[5], t[5], c[5];
    int32_t d1, d2;
  };
  const Case cases[] = {
      // R 64: neither the bright rules nor the dark-area rule.
      {{64, 64, 64, 64, 64}, {230, 230, 230, 230, 230}, {100, 70, 64, 20, 90}, 36, 0},
      {{64, 64, 64, 64, 64}, {230, 230, 230, 230, 230}, {100, 70, 90, 20, 90}, 36, 6},
      // R > 64: T above 224 clears both, else both are limited to |R - T|.
      {{65, 65, 65, 65, 65}, {225, 0, 0, 0, 0}, {100, 70, 90, 20, 90}, 0, 0},
      {{65, 65, 65, 65, 65}, {224, 0, 0, 0, 0}, {100, 70, 90, 20, 90}, 35, 5},
      {{100, 100, 100, 100, 100}, {90, 0, 0, 0, 0}, {130, 120, 110, 140, 150}, 10, 10},
      // R > 160 with T > 192: (352 - R) d / 192, truncated.
      {{161, 0, 0, 0, 0}, {193, 0, 0, 0, 0}, {61, 141, 0, 0, 0}, 31, 19},
      {{160, 0, 0, 0, 0}, {193, 0, 0, 0, 0}, {60, 140, 0, 0, 0}, 33, 20},
      {{161, 0, 0, 0, 0}, {192, 0, 0, 0, 0}, {61, 141, 0, 0, 0}, 31, 20},
      // R < 64 with T below R at all five positions: 128.
      {{60, 60, 60, 60, 60}, {59, 59, 59, 59, 59}, {60, 60, 60, 60, 60}, 128, 128},
      {{60, 60, 60, 60, 60}, {59, 59, 59, 60, 59}, {70, 50, 60, 60, 60}, 10, 0},
      // Each neighbour is compared with the reference there, not at the centre.
      {{60, 10, 60, 60, 60}, {59, 20, 59, 59, 59}, {70, 65, 62, 61, 63}, 10, 1},
  };
  for (const Case& k : cases) {
    int32_t d1 = -1, d2 = -1;
    altBrightDiffPixel(k.r, k.t, k.c, &d1, &d2);
    EXPECT_EQ(d1, k.d1) << "R " << int(k.r[0]) << " T " << int(k.t[0]);
    EXPECT_EQ(d2, k.d2) << "R " << int(k.r[0]) << " T " << int(k.t[0]);
  }
}

TEST(AltBrightChromaMask, DarkReferenceAndSeventeenLevels) {
  EXPECT_EQ(altBrightChromaMask(63, 128, 128, 136, 137), 255);
  EXPECT_EQ(altBrightChromaMask(63, 128, 128, 120, 119), 255);
  EXPECT_EQ(altBrightChromaMask(63, 128, 128, 136, 136), 0);
  EXPECT_EQ(altBrightChromaMask(64, 128, 128, 136, 137), 0);
}

// The brightest frame's search on a call, with its own block planes.
struct BrightSearch {
  explicit BrightSearch(GhostCall& call)
      : c(call),
        cells(size_t(call.e()->paddedCols) * call.e()->paddedRows),
        hi(cells, 0),
        sat(cells, 0),
        ghost(cells, 77) {
    AltEngine* e = c.e();
    a.ref = e->thumbnails[e->refIndex];
    a.other = e->thumbnails[e->brightIndex];
    a.matched = e->matched[e->brightIndex];
    a.highlightMask = e->highlightMask;
    a.diffMap = e->brightDiffMap;
    a.diffPix = e->ghostMask;  // any work-size mask of the call
    a.xs = e->pointsX;
    a.ys = e->pointsY;
    a.flags = e->pointFlags;
    a.refIndex = e->refIndex;
    a.frameIndex = e->brightIndex;
    a.hiBlocks = hi.data();
    a.brightSatBlocks = sat.data();
    a.ghostBlocks = ghost.data();
    a.bw = e->paddedCols;
    a.bh = e->paddedRows;
    a.level = 6;
    a.f = 4;
  }
  int32_t Run() {
    a.pointCount = c.e()->pointCount;
    return altBrightDiffMasks(c.mem(), &a);
  }
  int64_t Marked(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    return CountIn(a.diffPix, x0, y0, x1, y1, [](uint8_t v) { return v != 0; });
  }
  GhostCall& c;
  size_t cells;
  Cells hi, sat, ghost;
  AltBrightDiff a{};
};

TEST(AltBrightDiffMasks, MovedPointWindows) {
  GhostCall c(40, 32);
  BrightSearch s(c);
  // No difference anywhere: only point windows can mark pixels.
  struct Case {
    float x, y, rx, ry;
    int32_t flag;
    int32_t x0, y0, x1, y1;  // the window expected, empty for none
  };
  const Case cases[] = {
      {16.0f, 16.0f, 0.0f, 0.49f, 1, 0, 0, 0, 0},     {16.0f, 16.0f, 0.0f, 0.5f, 1, 12, 12, 20, 20},
      {16.0f, 16.0f, 0.0f, -0.5f, 1, 12, 12, 20, 20}, {16.0f, 16.0f, 0.0f, 0.5f, 0, 0, 0, 0, 0},
      {16.0f, 16.0f, 7.0f, 0.1f, 1, 0, 0, 0, 0},      // the x residual does not count
      {15.5f, 16.4f, 0.0f, 0.7f, 1, 12, 12, 20, 20},  // rounded half away from zero
      {1.0f, 1.0f, 0.0f, 0.6f, 1, 0, 0, 5, 5},        // clipped at the corner
      {38.0f, 31.0f, 0.0f, 0.6f, 1, 34, 27, 40, 32},
  };
  for (const Case& k : cases) {
    c.SetPoint(0, k.x, k.y, 2, k.rx, k.ry, k.flag);
    ASSERT_EQ(s.Run(), HDR_OK);
    const int64_t area = int64_t(k.x1 - k.x0) * (k.y1 - k.y0);
    EXPECT_EQ(s.Marked(0, 0, 40, 32), area) << k.x << "," << k.y << " ry " << k.ry;
    if (area > 0) {
      EXPECT_EQ(s.Marked(k.x0, k.y0, k.x1, k.y1), area);
    }
    EXPECT_EQ(CountIn(c.e()->brightDiffMap, 0, 0, 40, 32, [](uint8_t v) { return v != 0; }), 0);
  }
  // A saturated sample of the frame or a highlight pixel in the window
  // leaves it unmarked; just outside, it does not.
  c.SetPoint(0, 16.0f, 16.0f, 2, 0.0f, 0.5f, 1);
  AltEngine* e = c.e();
  for (int32_t x : {19, 20}) {
    FillPlane(e->thumbnails[2], 0,
              [x](int32_t px, int32_t py) { return uint8_t(px == x && py == 15 ? 241 : 128); });
    ASSERT_EQ(s.Run(), HDR_OK);
    EXPECT_EQ(s.Marked(0, 0, 40, 32), x == 19 ? 0 : 64) << x;
  }
  FillPlane(e->thumbnails[2], 0, 128);
  FillPlane(e->highlightMask, 0,
            [](int32_t px, int32_t py) { return uint8_t(px == 12 && py == 19 ? 255 : 0); });
  ASSERT_EQ(s.Run(), HDR_OK);
  EXPECT_EQ(s.Marked(0, 0, 40, 32), 0);
}

TEST(AltBrightDiffMasks, RectangleAndDarkAreaRule) {
  GhostCall c(64, 48);
  AltEngine* e = c.e();
  c.SetPlane(1, 0, [](int32_t, int32_t) { return 100; });
  c.SetPlane(2, 0, [](int32_t, int32_t) { return 130; });
  BrightSearch s(c);
  const ImgRect rect{8, 4, 40, 30};
  s.a.rect = &rect;
  ASSERT_EQ(s.Run(), HDR_OK);
  const int64_t inside = 32 * 26;
  EXPECT_EQ(CountIn(e->brightDiffMap, 8, 4, 40, 30, [](uint8_t v) { return v == 30; }), inside);
  EXPECT_EQ(CountIn(e->brightDiffMap, 0, 0, 64, 48, [](uint8_t v) { return v != 0; }), inside);
  // The maps continue the rectangle outside it.
  EXPECT_EQ(At(e->ghostMask, 0, 60, 44), 255);
  EXPECT_EQ(s.ghost[size_t(e->paddedCols) * 10 + 14], 255);

  // An empty rectangle writes no difference and finds no candidate.
  FillPlane(e->brightDiffMap, 0, 9);
  const ImgRect empty{20, 10, 20, 30};
  s.a.rect = &empty;
  ASSERT_EQ(s.Run(), HDR_OK);
  EXPECT_EQ(CountIn(e->brightDiffMap, 0, 0, 64, 48, [](uint8_t v) { return v != 0; }), 0);
  EXPECT_EQ(s.Marked(0, 0, 64, 48), 0);
  EXPECT_EQ(s.ghost, Cells(s.cells, 0));

  // A dark reference area where the frame is darker still scores 128 and
  // passes the thresholds.
  s.a.rect = nullptr;
  c.SetPlane(1, 0, [](int32_t x, int32_t y) {
    return uint8_t(x >= 16 && x < 32 && y >= 16 && y < 32 ? 40 : 100);
  });
  c.SetPlane(
      2, 0,
      [](int32_t x, int32_t y) {
        return uint8_t(x >= 16 && x < 32 && y >= 16 && y < 32 ? 30 : 100);
      },
      false);
  FillPlane(e->matched[2], 0, [](int32_t x, int32_t y) {
    return uint8_t(x >= 16 && x < 32 && y >= 16 && y < 32 ? 40 : 100);
  });
  ASSERT_EQ(s.Run(), HDR_OK);
  EXPECT_EQ(CountIn(e->brightDiffMap, 17, 17, 31, 31, [](uint8_t v) { return v == 128; }), 14 * 14);
  // (The square's edge pixels have a neighbour outside it, where the frame
  // is not darker.)
  EXPECT_EQ(s.Marked(17, 17, 31, 31), 14 * 14);
  EXPECT_EQ(s.Marked(0, 0, 64, 48), 14 * 14);
  EXPECT_EQ(s.ghost[size_t(e->paddedCols) * 6 + 6], 255);
}

TEST(AltBrightDiffMasks, DarkChromaDifferencesJoinTheStrongCells) {
  GhostCall c(64, 48);
  AltEngine* e = c.e();
  c.SetPlane(1, 0, [](int32_t, int32_t) { return 50; });
  c.SetPlane(2, 0, [](int32_t, int32_t) { return 50; });
  // Matched chroma differs by 20 over a 12 x 12 square.
  FillPlane(e->matched[2], 1, [](int32_t x, int32_t y) {
    return uint8_t(x >= 20 && x < 32 && y >= 20 && y < 32 ? 148 : 128);
  });
  BrightSearch s(c);
  ASSERT_EQ(s.Run(), HDR_OK);
  EXPECT_EQ(CountIn(e->brightDiffMap, 0, 0, 64, 48, [](uint8_t v) { return v != 0; }), 0);
  const int32_t bw = e->paddedCols;
  EXPECT_EQ(s.ghost[size_t(bw * 7 + 7)], 255);  // cell of block (6, 6), inside the square
  EXPECT_EQ(s.ghost[size_t(bw * 2 + 14)], 0);
}

}  // namespace
