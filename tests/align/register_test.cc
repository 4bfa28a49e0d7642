// Registration helpers: the dark match level, the polynomial blend and the
// grid cell check, on hand-computed cases.
#include "align/register.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(DarkMatchLevel, FirstLevelFromTheTopThatReachesTheReferenceHighlights) {
  uint32_t ref[256] = {}, frame[256] = {};
  ref[250] = 30;  // T = 30 + 20 = 50 over 240..255
  ref[240] = 20;
  ref[100] = 999;  // below 240: not counted
  frame[200] = 40;
  frame[180] = 9;
  frame[170] = 1;  // 40 + 9 + 1 = 50 reached at 170
  EXPECT_EQ(alnDarkMatchLevel(frame, ref), 170);
  frame[170] = 0;
  EXPECT_EQ(alnDarkMatchLevel(frame, ref), 0);  // never reached
  uint32_t empty[256] = {};
  EXPECT_EQ(alnDarkMatchLevel(frame, empty), 255);  // T = 0 is reached at once
}

TEST(PolyBlend, NonDecreasingTableIsBlendedIn) {
  uint8_t table[256], poly[256];
  for (int i = 0; i < 256; ++i) {
    table[i] = uint8_t(i / 2);
    poly[i] = uint8_t(i);
  }
  ASSERT_EQ(alnBlendPolyTable(table, poly), 1);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[63], 31);                                   // unchanged
  EXPECT_EQ(table[64], (32 * 128 + 64 * 0 + 64) >> 7);        // 32
  EXPECT_EQ(table[128], (64 * 64 + 128 * 64 + 64) >> 7);      // 96
  EXPECT_EQ(table[191], (95 * 1 + 191 * 127 + 64) >> 7);      // 190
  EXPECT_EQ(table[192], 192);
  EXPECT_EQ(table[255], 255);
}

TEST(PolyBlend, DecreasingTableIsDropped) {
  uint8_t table[256], poly[256];
  for (int i = 0; i < 256; ++i) {
    table[i] = uint8_t(i / 2);
    poly[i] = uint8_t(i);
  }
  poly[10] = 9;  // poly[10] < poly[9]
  poly[9] = 10;
  EXPECT_EQ(alnBlendPolyTable(table, poly), 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i / 2);
}

// Four points around the middle of a 3 x 2 cell grid (cells of 256 pixels).
struct Points {
  std::vector<float> rx{40, 56, 40, 56}, ry{24, 24, 40, 40};
  std::vector<float> ex{0, 0, 0, 0}, ey{0, 0, 0, 0};
  std::vector<int32_t> flags{1, 1, 1, 1};
};

std::vector<uint8_t> Flag(const Points& p, int32_t cols, int32_t rows) {
  std::vector<uint8_t> flags(size_t(cols + 2) * (rows + 2), 0xEE);
  alnFlagGridCells(p.rx.data(), p.ry.data(), p.ex.data(), p.ey.data(), p.flags.data(),
                   int32_t(p.rx.size()), cols, rows, 256, flags.data());
  return flags;
}

TEST(GridCellCheck, UniformResidualAboveAnEighthFlagsEveryExaminedNode) {
  Points p;
  for (float& v : p.ex) v = -0.25f;  // minus a translation of 1/4 thumbnail pixel
  std::vector<uint8_t> f = Flag(p, 3, 3);
  for (int32_t j = 0; j < 5; ++j) {
    for (int32_t i = 0; i < 5; ++i) {
      const bool examined = i >= 1 && i <= 2 && j >= 1 && j <= 2;
      EXPECT_EQ(f[size_t(j) * 5 + i], examined ? 1 : 0) << i << "," << j;
    }
  }
}

TEST(GridCellCheck, CasesThatFlagNothing) {
  struct Case {
    const char* name;
    void (*change)(Points& p);
  };
  const Case cases[] = {
      {"an eighth exactly", [](Points& p) { for (float& v : p.ey) v = 0.125f; }},
      {"three points", [](Points& p) { for (float& v : p.ex) v = 1.0f; p.flags[2] = 0; }},
      {"residual of unflagged points", [](Points& p) { p.ex[0] = 50.0f; p.flags[0] = 0; }},
  };
  for (const Case& c : cases) {
    Points p;
    c.change(p);
    std::vector<uint8_t> f = Flag(p, 3, 3);
    for (uint8_t v : f) EXPECT_EQ(v, 0) << c.name;
  }
}

TEST(GridCellCheck, NearbyPointsOutweighFarOnes) {
  // Node (1, 1) sits at thumbnail (16, 16), node (2, 1) at (48, 16).
  Points p;
  p.rx = {14, 18, 16, 16, 100, 104, 100, 104};
  p.ry = {16, 16, 14, 18, 60, 60, 64, 64};
  p.ex = {0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0};
  p.ey.assign(8, 0.0f);
  p.flags.assign(8, 1);
  std::vector<uint8_t> f = Flag(p, 6, 3);
  EXPECT_EQ(f[1 * 8 + 1], 1);
  EXPECT_EQ(f[2 * 8 + 5], 0);  // (5, 2) at (144, 48): near the still points
  EXPECT_EQ(f[0], 0);
}

TEST(GridCellCheck, NarrowFrameExaminesNoNode) {
  Points p;
  for (float& v : p.ex) v = 3.0f;
  std::vector<uint8_t> f = Flag(p, 1, 1);  // a frame of 256 pixels or less
  for (uint8_t v : f) EXPECT_EQ(v, 0);
}

}  // namespace
