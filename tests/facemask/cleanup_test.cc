// Mask cleanup: thin runs as a table, the choice of the face component, the
// neck and landmark rules, the border trim on the smallest masks and the
// upright frame.
#include "facemask/cleanup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/fm_test.h"
#include "support/memory.h"

namespace {

using fmtest::Mat;
using vtrtest::TestPool;

struct Block {
  int32_t x0, y0, x1, y1;  // inclusive
  bool contains(int32_t x, int32_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

void Paint(const Mat& m, const std::vector<Block>& blocks) {
  m.fill([&](int32_t x, int32_t y) {
    for (const Block& b : blocks) {
      if (b.contains(x, y)) return 255;
    }
    return 0;
  });
}

void ExpectPainted(const Mat& m, const std::vector<Block>& blocks, const char* what) {
  for (int32_t y = 0; y < m.get()->rows; ++y) {
    for (int32_t x = 0; x < m.get()->cols; ++x) {
      bool on = false;
      for (const Block& b : blocks) on = on || b.contains(x, y);
      ASSERT_EQ(m.at(x, y), on ? 255 : 0) << what << " at " << x << "," << y;
    }
  }
}

// A 20 x 12 mask, F = (5, 4, 14): columns 5..14 from row 4 down.
TEST(FmCleanupTest, ThinRuns) {
  struct Case {
    const char* what;
    Block block;
    int32_t minRun;
    bool stays;
  } cases[] = {
      {"isolated pixel", {10, 6, 10, 6}, 4, false},
      {"isolated pixel in the last column (the column pass)", {19, 6, 19, 6}, 4, false},
      {"isolated pixel in the last row and column", {19, 11, 19, 11}, 4, true},
      {"3-run above F's top", {8, 2, 10, 2}, 4, false},
      {"3-run inside F (its one-pixel columns)", {8, 6, 10, 6}, 4, false},
      {"3 x 3 inside F", {8, 6, 10, 8}, 4, true},
      {"3 x 3 inside F's columns above its top", {8, 0, 10, 2}, 4, false},
      {"3 x 3 right of F", {16, 6, 18, 8}, 4, false},
      {"4 x 4 right of F", {15, 6, 18, 9}, 4, true},
      {"4 x 4 right of F, runs of 5", {15, 6, 18, 9}, 5, false},
      {"3 x 5 ending at F.left", {2, 6, 4, 10}, 4, true},
      {"3 x 5 ending before F.left", {1, 6, 3, 10}, 4, false},
      {"3 x 5 starting at F.right", {14, 6, 16, 10}, 4, true},
      {"3 x 3 at the right end", {17, 6, 19, 8}, 4, false},
      {"3 x 3 in the bottom right corner", {17, 9, 19, 11}, 4, true},
  };
  TestPool pool{fmtest::kSmallPool};
  const int32_t f[4] = {5, 4, 14, 11};
  for (const Case& c : cases) {
    Mat m(pool.mem(), 20, 12);
    Paint(m, {c.block});
    EXPECT_EQ(fmRemoveThinRuns(m.get(), f, c.minRun), FM_OK);
    ExpectPainted(m, c.stays ? std::vector<Block>{c.block} : std::vector<Block>{}, c.what);
  }
}

TEST(FmCleanupTest, FaceRectanglePerLandmarkMode) {
  TestPool pool{fmtest::kSmallPool};
  Mat src(pool.mem(), 40, 40), dst(pool.mem(), 40, 40);
  Paint(src, {{10, 10, 20, 20}});
  // Mode 0: (L, T - (B - T) / 5, R) = (8, 12 - 20 / 5, 30), and a copy.
  int32_t rect[4] = {8, 12, 30, 32};
  ASSERT_EQ(fmCleanupRuns(src.get(), rect, 0, nullptr, dst.get()), FM_OK);
  EXPECT_EQ(rect[0], 8);
  EXPECT_EQ(rect[1], 8);
  EXPECT_EQ(rect[2], 30);
  ExpectPainted(dst, {{10, 10, 20, 20}}, "copy");
  int32_t high[4] = {8, 2, 30, 32};
  ASSERT_EQ(fmCleanupRuns(src.get(), high, 0, nullptr, dst.get()), FM_OK);
  EXPECT_EQ(high[1], 0);
  // 16 points: Q12.x, 2 Q2.y - Q14.y, Q13.x; 95 points: Q1.x, 2 Q21.y - Q9.y, Q17.x.
  std::vector<FacePoint> p(95, FacePoint{0, 0});
  p[12] = {7, 0}, p[2] = {0, 15}, p[14] = {0, 20}, p[13] = {33, 0};
  p[1] = {6, 0}, p[21] = {0, 12}, p[9] = {0, 30}, p[17] = {31, 0};
  int32_t r16[4] = {0, 0, 0, 0}, r95[4] = {0, 0, 0, 0};
  ASSERT_EQ(fmCleanupRuns(src.get(), r16, 1, p.data(), dst.get()), FM_OK);
  EXPECT_EQ((std::vector<int32_t>{r16[0], r16[1], r16[2]}), (std::vector<int32_t>{7, 10, 33}));
  ASSERT_EQ(fmCleanupRuns(src.get(), r95, 2, p.data(), dst.get()), FM_OK);
  EXPECT_EQ((std::vector<int32_t>{r95[0], r95[1], r95[2]}), (std::vector<int32_t>{6, 0, 31}));
  EXPECT_EQ(fmCleanupRuns(src.get(), r16, 1, nullptr, dst.get()), FM_ERR_BAD_VALUE);
  Mat other(pool.mem(), 39, 40);
  EXPECT_EQ(fmCleanupRuns(src.get(), rect, 0, nullptr, other.get()), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmCleanupRuns(nullptr, rect, 0, nullptr, dst.get()), FM_ERR_BAD_VALUE);
}

FaceRecord Upright(FaceRect box) { return FaceRecord{box, 0, 0, nullptr}; }

// Face box (20, 10)-(40, 40). The larger blob A overlaps it by 4 columns
// (120 pixels inside), the smaller B lies inside it (198 pixels inside).
TEST(FmCleanupTest, TheBlobWithMorePixelsInTheBoxIsTheFace) {
  TestPool pool{fmtest::kSmallPool};
  Mat m(pool.mem(), 60, 50);
  const Block a{5, 5, 24, 44}, b{27, 12, 38, 30};
  Paint(m, {a, b});
  const FaceRecord rec = Upright({20, 10, 40, 40});
  ASSERT_EQ(fmMaskCleanup(pool.mem(), m.get(), 0, 0, &rec), FM_OK);
  ExpectPainted(m, {b}, "mode 0");
  // Without a pixel inside the box the first component stays.
  Paint(m, {{2, 2, 8, 8}, {12, 2, 18, 8}});
  const FaceRecord away = Upright({30, 30, 50, 45});
  ASSERT_EQ(fmMaskCleanup(pool.mem(), m.get(), 0, 0, &away), FM_OK);
  ExpectPainted(m, {{2, 2, 8, 8}}, "no pixel inside");
  EXPECT_EQ(pool.live(), 3);
}

// Mode 1: a 6 x 5 blob two rows under the face component (maxY 37) is the
// neck when the face box is 30 rows tall ((fB - fT) / 10 = 3), not when it
// is 29 (2); beside the face (13 columns from its centre) it never is.
TEST(FmCleanupTest, TheNeckBelowTheFace) {
  struct Case {
    int32_t bottom;
    Block blob;
    bool kept;
  } cases[] = {
      {40, {26, 39, 31, 43}, true},
      {39, {26, 39, 31, 43}, false},
      {40, {40, 39, 45, 43}, false},
      {40, {26, 40, 31, 44}, false},  // three rows under it
  };
  for (const Case& c : cases) {
    TestPool pool{fmtest::kSmallPool};
    Mat m(pool.mem(), 60, 50);
    const Block face{22, 12, 37, 37};
    Paint(m, {face, c.blob});
    const FaceRecord rec = Upright({20, 10, 40, c.bottom});
    ASSERT_EQ(fmMaskCleanup(pool.mem(), m.get(), 1, 0, &rec), FM_OK);
    if (c.kept) {
      ExpectPainted(m, {face, c.blob}, "kept");
    } else {
      ExpectPainted(m, {face}, "removed");
    }
  }
}

// A 16-point set spanning (24..36, 14..30): a small part inside it is kept
// beside the face component, the same part outside it is not.
TEST(FmCleanupTest, SmallPartsInsideTheLandmarks) {
  std::vector<FacePoint> p(16, FacePoint{30, 20});
  p[0] = {24, 14}, p[1] = {36, 30};
  p[12] = {20, 20}, p[13] = {40, 20}, p[2] = {30, 12}, p[14] = {30, 14};  // F = (20, 10, 40)
  for (bool inside : {true, false}) {
    TestPool pool{fmtest::kSmallPool};
    Mat m(pool.mem(), 60, 50);
    const Block face{10, 20, 45, 45};
    // Five rows, so that the thin-run pass keeps both.
    const Block part = inside ? Block{27, 10, 32, 14} : Block{50, 10, 55, 14};
    Paint(m, {face, part});
    FaceRecord rec{{12, 10, 44, 46}, 0, 16, p.data()};
    ASSERT_EQ(fmMaskCleanup(pool.mem(), m.get(), 1, 1, &rec), FM_OK);
    if (inside) {
      ExpectPainted(m, {face, part}, "inside");
    } else {
      ExpectPainted(m, {face}, "outside");
    }
  }
}

TEST(FmCleanupTest, BorderTrimOnTheSmallestMasks) {
  struct Case {
    int32_t w, h;
    std::vector<uint8_t> in, out;
  } cases[] = {
      {1, 5, {255, 255, 0, 255, 255}, {255, 255, 0, 255, 255}},
      {1, 5, {255, 0, 0, 0, 255}, {0, 0, 0, 0, 0}},
      {4, 1, {255, 0, 255, 255}, {0, 0, 255, 255}},
      {4, 1, {255, 255, 0, 255}, {255, 255, 0, 0}},
      {1, 1, {255}, {255}},
      {2, 2, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {2, 2, {255, 0, 0, 0}, {0, 0, 0, 0}},
      {2, 2, {255, 255, 0, 255}, {0, 0, 0, 0}},  // each rule sees the earlier ones' result
  };
  for (const Case& c : cases) {
    TestPool pool{fmtest::kSmallPool};
    Mat m(pool.mem(), c.w, c.h);
    m.fill([&](int32_t x, int32_t y) { return c.in[size_t(y * c.w + x)]; });
    fmTrimBorder(m.get());
    EXPECT_EQ(m.bytes(), c.out) << c.w << "x" << c.h;
    // The whole cleanup on such masks reads nothing outside them.
    m.fill([&](int32_t x, int32_t y) { return c.in[size_t(y * c.w + x)]; });
    const FaceRecord rec = Upright({0, 0, c.w, c.h});
    EXPECT_EQ(fmMaskCleanup(pool.mem(), m.get(), 1, 0, &rec), FM_OK);
  }
}

TEST(FmCleanupTest, UprightFrame) {
  const int32_t W = 7, H = 5;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      int32_t p[2] = {x, y};
      fmToUpright(90, W, H, nullptr, p);
      EXPECT_EQ(p[0], H - 1 - y);
      EXPECT_EQ(p[1], x);
      fmToUpright(270, H, W, nullptr, p);  // the turned frame is H x W
      EXPECT_EQ(p[0], x);
      EXPECT_EQ(p[1], y);
      fmToUpright(180, W, H, nullptr, p);
      fmToUpright(180, W, H, nullptr, p);
      EXPECT_EQ(p[0], x);
      EXPECT_EQ(p[1], y);
    }
  }
  // Rectangles map like their corners; angles outside the sectors (and 45,
  // 316) keep them.
  for (int32_t a : {46, 90, 135, 136, 180, 225, 226, 270, 315}) {
    int32_t r[4] = {1, 2, 4, 3}, c0[2] = {1, 2}, c1[2] = {4, 3};
    fmToUpright(a, W, H, r, nullptr);
    fmToUpright(a, W, H, nullptr, c0);
    fmToUpright(a, W, H, nullptr, c1);
    EXPECT_EQ(r[0], std::min(c0[0], c1[0])) << a;
    EXPECT_EQ(r[1], std::min(c0[1], c1[1])) << a;
    EXPECT_EQ(r[2], std::max(c0[0], c1[0])) << a;
    EXPECT_EQ(r[3], std::max(c0[1], c1[1])) << a;
  }
  for (int32_t a : {-90, 0, 45, 316, 359}) {
    int32_t r[4] = {1, 2, 4, 3}, p[2] = {1, 2};
    fmToUpright(a, W, H, r, p);
    EXPECT_EQ((std::vector<int32_t>{r[0], r[1], r[2], r[3], p[0], p[1]}),
              (std::vector<int32_t>{1, 2, 4, 3, 1, 2}))
        << a;
  }
}

TEST(FmCleanupTest, RefusesBadArgumentsAndSurvivesFailedAllocations) {
  TestPool pool{fmtest::kSmallPool};
  Mat m(pool.mem(), 10, 10), m32(pool.mem(), 10, 10, 32);
  const FaceRecord rec = Upright({2, 2, 8, 8});
  EXPECT_EQ(fmMaskCleanup(pool.mem(), nullptr, 1, 0, &rec), FM_ERR_NULL);
  EXPECT_EQ(fmMaskCleanup(pool.mem(), m.get(), 1, 0, nullptr), FM_ERR_NULL);
  EXPECT_EQ(fmMaskCleanup(pool.mem(), m32.get(), 1, 0, &rec), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmMaskCleanup(pool.mem(), m.get(), 1, 1, &rec), FM_ERR_BAD_VALUE);  // no points
  vtrtest::ForEachAllocFailure(
      [](CvxMemHandle mem) {
        Mat mask(mem, 30, 30);
        if (mask.get() == nullptr) return int32_t(FM_ERR_NOMEM);
        Paint(mask, {{5, 5, 20, 20}, {24, 5, 27, 8}});
        const FaceRecord face = Upright({5, 5, 21, 21});
        const int32_t rc = fmMaskCleanup(mem, mask.get(), 1, 0, &face);
        if (rc == FM_OK) {
          ExpectPainted(mask, {{5, 5, 20, 20}}, "after the sweep");
        }
        return rc;
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK) << "failing allocation " << n;
      });
}

}  // namespace
