// Ghost candidates of the two-frame stage: the damping rules, the two
// difference images, the moved-point windows, the rectangle's edges and the
// narrowing of the highlight cells.
#include "altengine/pair_diff_masks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "altengine/ghost_candidates.h"
#include "image/image.h"
#include "support/memory.h"
#include "image/test_image.h"

namespace {

using vtrtest::TestImage;
using vtrtest::TestPool;

TEST(AltPairDampDiff, RulesInOrder) {
  struct Case {
    int32_t d, R, T, C, Cb, match240, want;
  };
  const Case cases[] = {
      {50, 20, 30, 0, 0, 255, 128},      // rule 4 after rule 1: T > R
      {50, 20, 30, 255, 255, 255, 128},  // whatever C and Cb hold
      {50, 20, 10, 255, 0, 255, 0},      // R < 32 and T <= R
      {50, 40, 10, 0, 0, 255, 31},       // rule 1: (50 x 40) >> 6
      {50, 241, 200, 0, 0, 200, 50},     // T at darkMatch240 keeps the difference
      {50, 241, 201, 0, 0, 200, 0},      // T above it clears it
      {50, 240, 255, 0, 0, 200, 50},     // R at 240 is not saturated
      {100, 200, 250, 255, 128, 255, 100},  // C above 128 alone does not damp
      {100, 200, 250, 0, 129, 255, 79},     // Cb above 128: 152 x 100 / 192
      {100, 200, 250, 255, 255, 255, 79},   // once, even with C above 128 too
      {100, 160, 250, 255, 255, 255, 100},  // R at 160 is not bright
      {90, 100, 50, 150, 100, 255, 45},     // rule 5: 90 x 50 / 100
      {90, 100, 100, 150, 100, 255, 90},    // T = R
      {90, 100, 50, 100, 100, 255, 90},     // R = C
      {100, 200, 150, 255, 200, 255, 59},   // rule 3, then rule 5: 79 x 150 / 200
  };
  for (const Case& c : cases) {
    EXPECT_EQ(altDampDiff(c.d, c.R, c.T, c.C, c.Cb, altPairDiffRules(c.match240)), c.want)
        << "d " << c.d << " R " << c.R << " T " << c.T << " C " << c.C << " Cb " << c.Cb;
  }
}

// R 100 and T 100 everywhere; C and Cb 150 but for a few matching spots;
// the rectangle x 2..7, y 2..6.
TEST(AltPairDiffImages, NeighboursHeldToTheRectangle) {
  TestPool pool(size_t(1) << 20);
  const int32_t w = 12, h = 10;
  TestImage R(pool.mem(), w, h, IMG_FMT_YUV444P), T(pool.mem(), w, h, IMG_FMT_YUV444P),
      C(pool.mem(), w, h, IMG_FMT_YUV444P), Cb(pool.mem(), w, h, IMG_FMT_GRAY8),
      d1(pool.mem(), w, h, IMG_FMT_GRAY8), d2(pool.mem(), w, h, IMG_FMT_GRAY8);
  R.fill(0, [](int32_t, int32_t) { return 100; });
  T.fill(0, [](int32_t, int32_t) { return 100; });
  C.fill(0, [](int32_t, int32_t) { return 150; });
  Cb.fill(0, [](int32_t, int32_t) { return 150; });
  d1.fill(0, [](int32_t, int32_t) { return 77; });
  d2.fill(0, [](int32_t, int32_t) { return 77; });
  C.at(0, 4, 4) = 100;   // inside
  C.at(0, 8, 5) = 100;   // right of the rectangle: not a neighbour of (7, 5)
  Cb.at(0, 2, 3) = 100;  // on the left edge
  Cb.at(0, 5, 1) = 100;  // above the rectangle: not a neighbour of (5, 2)
  const ImgRect rect{2, 2, 8, 7};
  altDiffImages(R.get(), T.get(), C.get(), Cb.get(), rect, altPairDiffRules(255), d1.get(),
                d2.get());
  const std::set<std::pair<int32_t, int32_t>> zero1 = {{4, 4}, {2, 3}};
  const std::set<std::pair<int32_t, int32_t>> zero2 = {{4, 4}, {3, 4}, {5, 4}, {4, 3}, {4, 5},
                                                       {2, 3}, {3, 3}, {2, 2}, {2, 4}};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool inside = x >= 2 && x < 8 && y >= 2 && y < 7;
      const int32_t want1 = !inside ? 77 : (zero1.count({x, y}) ? 0 : 50);
      const int32_t want2 = !inside ? 77 : (zero2.count({x, y}) ? 0 : 50);
      EXPECT_EQ(d1.at(0, x, y), want1) << x << "," << y;
      EXPECT_EQ(d2.at(0, x, y), want2) << x << "," << y;
    }
  }
}

struct Point {
  float refX, refY;  // the reference frame's position
  float resX, resY;  // the other frame's residual
  int32_t flag;
};

// The pixels that the windows of the given centres (already rounded) cover.
std::set<std::pair<int32_t, int32_t>> Windows(const std::vector<std::pair<int32_t, int32_t>>& c,
                                              int32_t w, int32_t h) {
  std::set<std::pair<int32_t, int32_t>> s;
  for (auto [cx, cy] : c) {
    for (int32_t y = cy - 4; y < cy + 4; ++y) {
      for (int32_t x = cx - 4; x < cx + 4; ++x) {
        if (x >= 0 && y >= 0 && x < w && y < h) s.insert({x, y});
      }
    }
  }
  return s;
}

TEST(AltPairMarkMovedPoints, TwoMovedPointsMarkClippedWindows) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    std::vector<std::pair<int32_t, int32_t>> centres;
  };
  const Case cases[] = {
      {"one moved point", {{10, 10, 0, 2.0f, 1}, {20, 10, 0, 0.5f, 1}}, {}},
      {"two, clipped at the borders",
       {{1.4f, 2.5f, 0, 1.5f, 1}, {30.5f, 21.6f, 0, -3.0f, 1}},
       {{1, 3}, {31, 22}}},
      {"1.49 does not count, -1.5 does",
       {{10, 10, 0, 1.5f, 1}, {20, 10, 0, -1.5f, 1}, {16, 16, 0, 1.49f, 1}},
       {{10, 10}, {20, 10}}},
      {"a large x residual alone", {{10, 10, 40.0f, 0.5f, 1}, {20, 12, 0, 2.0f, 1}}, {}},
      {"a point without its flag", {{10, 10, 0, 2.0f, 0}, {20, 12, 0, 2.0f, 1}}, {}},
      {"rounding half away from zero",
       {{-0.5f, 12.5f, 0, 2.0f, 1}, {-5.5f, 2.49f, 0, 2.0f, 1}},
       {{-1, 13}, {-6, 2}}},
  };
  TestPool pool(size_t(1) << 20);
  const int32_t w = 32, h = 24;
  for (const Case& c : cases) {
    TestImage d1(pool.mem(), w, h, IMG_FMT_GRAY8), d2(pool.mem(), w, h, IMG_FMT_GRAY8);
    d1.fill(0, [](int32_t, int32_t) { return 0; });
    d2.fill(0, [](int32_t, int32_t) { return 0; });
    // Frame 0 is the other frame, frame 1 the reference.
    std::vector<float> xs[2], ys[2];
    std::vector<int32_t> flags[2];
    for (const Point& p : c.points) {
      xs[0].push_back(p.resX);
      ys[0].push_back(p.resY);
      flags[0].push_back(p.flag);
      xs[1].push_back(p.refX);
      ys[1].push_back(p.refY);
      flags[1].push_back(0);
    }
    float* px[3] = {xs[0].data(), xs[1].data(), nullptr};
    float* py[3] = {ys[0].data(), ys[1].data(), nullptr};
    int32_t* pf[3] = {flags[0].data(), flags[1].data(), nullptr};
    altMarkMovedPoints(altPairMovedPoints(px, py, pf, int32_t(c.points.size()), 0, 1), d1.get(),
                       d2.get());
    const auto marked = Windows(c.centres, w, h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int32_t want = marked.count({x, y}) ? 255 : 0;
        ASSERT_EQ(d1.at(0, x, y), want) << c.name << " at " << x << "," << y;
        ASSERT_EQ(d2.at(0, x, y), want) << c.name << " at " << x << "," << y;
      }
    }
  }
}

// The images and block planes of one candidate search over w x h.
struct DiffScene {
  DiffScene(int32_t width, int32_t height)
      : w(width), h(height), bw(width / 4 + 2), bh(height / 4 + 2),
        R(pool.mem(), w, h, IMG_FMT_YUV444P), T(pool.mem(), w, h, IMG_FMT_YUV444P),
        C(pool.mem(), w, h, IMG_FMT_YUV444P), map(pool.mem(), w, h, IMG_FMT_GRAY8),
        pix(pool.mem(), w, h, IMG_FMT_GRAY8), hi(size_t(bw) * bh, 255), clip(size_t(bw) * bh, 0),
        ghost(size_t(bw) * bh, 77) {
    for (TestImage* img : {&R, &T, &C}) img->fill(0, [](int32_t, int32_t) { return 100; });
    map.fill(0, [](int32_t, int32_t) { return 77; });
  }
  int32_t Run(const ImgRect* rect) {
    float* none[3] = {nullptr, nullptr, nullptr};
    int32_t* noFlags[3] = {nullptr, nullptr, nullptr};
    return altPairDiffMasks(pool.mem(), R.get(), T.get(), C.get(), &map.get()->plane[0],
                            pix.get(), rect, none, none, noFlags, 0, 0, 1, hi.data(),
                            clip.data(), ghost.data(), bw, bh, 6, 255);
  }
  uint8_t cell(const std::vector<uint8_t>& p, int32_t x, int32_t y) const {
    return p[size_t(y) * bw + x];
  }

  TestPool pool{size_t(2) << 20};
  int32_t w, h, bw, bh;
  TestImage R, T, C, map, pix;
  std::vector<uint8_t> hi, clip, ghost;
};

// C 200 from column 48 on, the rectangle ends at column 64: inside, d1 is
// large from column 48; darkDiffMap is 0 from column 64, but the
// difference images carry column 63 on, so the strong mask and the
// candidates go on to the right edge. (The planes are large enough for the
// background not to count as a hole.)
TEST(AltPairDiffMasks, DiffMapIsZeroOutsideTheRectangleWhileTheMapsContinueItsEdge) {
  DiffScene s(96, 48);
  s.C.fill(0, [](int32_t x, int32_t) { return x >= 48 ? 200 : 100; });
  const ImgRect rect{0, 0, 64, 48};
  ASSERT_EQ(s.Run(&rect), HDR_OK);
  for (int32_t y = 0; y < s.h; ++y) {
    for (int32_t x = 0; x < s.w; ++x) {
      if (x >= 48 && x < 64) {
        ASSERT_GT(s.map.at(0, x, y), 40) << x << "," << y;
      } else {
        ASSERT_EQ(s.map.at(0, x, y), 0) << x << "," << y;
      }
    }
  }
  for (int32_t y = 2; y < s.h - 2; ++y) {
    for (int32_t x = 0; x < s.w; ++x) {
      ASSERT_EQ(s.pix.at(0, x, y), x >= 48 ? 255 : 0) << x << "," << y;
    }
  }
  // Block column 20 covers pixel columns 80 to 83, outside the rectangle.
  for (int32_t y = 2; y < s.bh - 2; ++y) {
    EXPECT_EQ(s.cell(s.ghost, 1 + 20, y), 255) << y;
    EXPECT_EQ(s.cell(s.ghost, 1 + 4, y), 0) << y;
  }
}

// A candidate region over blocks X 9..14, Y 6..9: its cells leave the
// highlight plane but for the one in clipBlocks; far cells keep theirs.
TEST(AltPairDiffMasks, ClippedCandidateCellsStayInTheHighlights) {
  DiffScene s(96, 64);
  s.C.fill(0, [](int32_t x, int32_t y) {
    return x >= 36 && x < 60 && y >= 24 && y < 40 ? 200 : 100;
  });
  s.clip[size_t(1 + 7) * s.bw + 1 + 12] = 255;
  ASSERT_EQ(s.Run(nullptr), HDR_OK);
  EXPECT_EQ(s.cell(s.ghost, 1 + 11, 1 + 7), 255);
  EXPECT_EQ(s.cell(s.ghost, 1 + 12, 1 + 7), 255);
  EXPECT_EQ(s.cell(s.hi, 1 + 11, 1 + 7), 0);
  EXPECT_EQ(s.cell(s.hi, 1 + 12, 1 + 7), 255);
  EXPECT_EQ(s.cell(s.ghost, 2, 2), 0);
  EXPECT_EQ(s.cell(s.hi, 2, 2), 255);
}

TEST(AltPairDiffMasks, EveryFailedAllocationReturnsNoMemory) {
  DiffScene s(32, 24);
  s.C.fill(0, [](int32_t x, int32_t y) { return x >= 8 && y >= 8 ? 200 : 100; });
  vtrtest::ForEachAllocFailureIn(
      s.pool, [&] { return s.Run(nullptr); },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "allocation " << n;
      });
}

}  // namespace
