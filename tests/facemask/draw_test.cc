// Disc and ellipse drawing: the disc against its definition with clipping,
// equal and zero half axes, ellipses against the real curve and their
// symmetry, and the half shapes on P1's side.
#include "facemask/draw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/fm_test.h"
#include "support/memory.h"

namespace {

using fmtest::Mat;
using vtrtest::TestPool;

constexpr int32_t kW = 50, kH = 40;

std::vector<uint8_t> Draw(int32_t (*draw)(MaskMatrix*, const int32_t*, uint8_t),
                          std::vector<int32_t> pts) {
  TestPool pool{fmtest::kSmallPool};
  Mat m(pool.mem(), kW, kH);
  EXPECT_EQ(draw(m.get(), pts.data(), 7), FM_OK);
  return m.bytes();
}

std::vector<uint8_t> Disc(int32_t cx, int32_t cy, int32_t r) {
  TestPool pool{fmtest::kSmallPool};
  Mat m(pool.mem(), kW, kH);
  const int32_t c[2] = {cx, cy};
  EXPECT_EQ(fmDrawDisc(m.get(), c, r, 7), FM_OK);
  return m.bytes();
}

int32_t Count(const std::vector<uint8_t>& v) {
  int32_t n = 0;
  for (uint8_t b : v) n += b == 7;
  return n;
}

TEST(FmDrawTest, DiscsAreTheirDefinitionClipped) {
  for (int32_t r = -1; r <= 14; ++r) {
    for (auto [cx, cy] : {std::pair{25, 20}, std::pair{0, 0}, std::pair{48, 3}, std::pair{-5, 39},
                          std::pair{60, 20}}) {
      const std::vector<uint8_t> d = Disc(cx, cy, r);
      for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
          const bool in = r >= 0 && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
          ASSERT_EQ(d[size_t(y * kW + x)], in ? 7 : 0) << cx << "," << cy << " r " << r;
        }
      }
    }
  }
  EXPECT_EQ(Count(Disc(25, 20, 3)), 29);
}

TEST(FmDrawTest, EqualAndZeroHalfAxes) {
  // Half axes of 5 both, level and turned: the disc of radius 5 around C.
  EXPECT_EQ(Draw(fmDrawEllipse, {20, 20, 25, 25, 30, 20}), Disc(25, 20, 5));
  EXPECT_EQ(Draw(fmDrawEllipse, {22, 16, 29, 17, 28, 24}), Disc(25, 20, 5));
  // A zero half axis draws nothing.
  EXPECT_EQ(Count(Draw(fmDrawEllipse, {20, 20, 25, 20, 30, 20})), 0);
  EXPECT_EQ(Count(Draw(fmDrawEllipse, {25, 20, 25, 30, 25, 20})), 0);
  EXPECT_EQ(Count(Draw(fmDrawHalfEllipse, {25, 20, 25, 30, 25, 20})), 0);
}

// Against the real ellipse of the same half axes: everything well inside is
// drawn, nothing far outside (the floored focal distances and foci widen
// the drawn curve by up to a few pixels); and the drawing is symmetric
// about C.
TEST(FmDrawTest, EllipsesFollowTheCurve) {
  struct Case {
    std::vector<int32_t> pts;
    double ux, uy, a, b;  // long axis direction and the half axes
  } cases[] = {
      {{5, 20, 25, 30, 45, 20}, 1, 0, 20, 10},
      {{25, 5, 33, 20, 25, 35}, 0, 1, 15, 8},
      {{11, 6, 32, 13, 39, 34}, 0.70710678, 0.70710678, 19, 9},  // 14, 14 and 7, -7 from C
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> e = Draw(fmDrawEllipse, c.pts);
    const double cx = (c.pts[0] + c.pts[4]) / 2, cy = (c.pts[1] + c.pts[5]) / 2;
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        const double dx = x - cx, dy = y - cy;
        const double u = dx * c.ux + dy * c.uy, v = -dx * c.uy + dy * c.ux;
        const double q = u * u / (c.a * c.a) + v * v / (c.b * c.b);
        const bool on = e[size_t(y * kW + x)] == 7;
        if (q <= 0.8) {
          EXPECT_TRUE(on) << x << "," << y;
        }
        if (q >= 2.2) {
          EXPECT_FALSE(on) << x << "," << y;
        }
        const int32_t mx = int32_t(2 * cx) - x, my = int32_t(2 * cy) - y;
        if (mx >= 0 && mx < kW && my >= 0 && my < kH) {
          EXPECT_EQ(on, e[size_t(my * kW + mx)] == 7) << x << "," << y;
        }
      }
    }
  }
}

// The half on P1's side of the chord P0-P2: inside the whole ellipse, on
// P1's side only, and together with the other side's half (P1 mirrored
// through C) and the lines s(p) = 0, s(P1) and s(mirrored P1) the whole
// ellipse.
TEST(FmDrawTest, HalvesLieOnTheSideOfP1) {
  struct Case {
    std::vector<int32_t> pts;
    int32_t (*whole)(MaskMatrix*, const int32_t*, uint8_t);
  } cases[] = {
      {{5, 15, 25, 35, 45, 15}, fmDrawEllipse},
      {{10, 30, 20, 5, 40, 20}, fmDrawEllipse},
      {{15, 20, 25, 30, 35, 20}, fmDrawEllipse},  // equal half axes: the half disc
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> whole = Draw(c.whole, c.pts);
    const std::vector<uint8_t> half = Draw(fmDrawHalfEllipse, c.pts);
    std::vector<int32_t> other = c.pts;
    other[2] = c.pts[0] + c.pts[4] - c.pts[2];
    other[3] = c.pts[1] + c.pts[5] - c.pts[3];
    const std::vector<uint8_t> otherHalf = Draw(fmDrawHalfEllipse, other);
    auto s = [&](int64_t x, int64_t y) {
      return (c.pts[5] - c.pts[1]) * (x - c.pts[0]) + (c.pts[4] - c.pts[0]) * (c.pts[1] - y);
    };
    const int64_t s1 = s(c.pts[2], c.pts[3]), s1o = s(other[2], other[3]);
    int32_t drawn = 0;
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        const size_t i = size_t(y * kW + x);
        const int64_t sp = s(x, y);
        if (half[i] == 7) {
          ++drawn;
          EXPECT_EQ(whole[i], 7);
          // The chord itself (s = 0) passes the sign test when s(P1) > 0.
          EXPECT_TRUE(sp * s1 > 0 || (sp == 0 && s1 > 0)) << x << "," << y;
          EXPECT_NE(otherHalf[i], 7);
        }
        const bool onLine = sp == 0 || sp == s1 || sp == s1o;
        if (whole[i] == 7 && !onLine) {
          EXPECT_TRUE(half[i] == 7 || otherHalf[i] == 7) << x << "," << y;
        }
      }
    }
    EXPECT_GT(drawn, 50);
  }
  // The half disc on its own: the disc around the chord's midpoint.
  EXPECT_EQ(Draw(fmDrawHalfDisc, {15, 20, 25, 30, 35, 20}),
            Draw(fmDrawHalfEllipse, {15, 20, 25, 30, 35, 20}));
}

TEST(FmDrawTest, RefusesBadArguments) {
  TestPool pool{fmtest::kSmallPool};
  Mat m(pool.mem(), 4, 4), wide(pool.mem(), 4, 4, 32);
  const int32_t pts[6] = {0, 0, 1, 1, 2, 0};
  EXPECT_EQ(fmDrawDisc(nullptr, pts, 1, 1), FM_ERR_NULL);
  EXPECT_EQ(fmDrawDisc(m.get(), nullptr, 1, 1), FM_ERR_NULL);
  EXPECT_EQ(fmDrawEllipse(m.get(), nullptr, 1), FM_ERR_NULL);
  EXPECT_EQ(fmDrawHalfDisc(nullptr, pts, 1), FM_ERR_NULL);
  EXPECT_EQ(fmDrawEllipse(wide.get(), pts, 1), FM_ERR_BAD_VALUE);
  // Points far outside the matrix draw nothing and overflow nothing.
  const int32_t far[6] = {INT32_MIN, INT32_MIN, INT32_MAX, 0, INT32_MAX, INT32_MAX};
  EXPECT_EQ(fmDrawHalfEllipse(m.get(), far, 1), FM_OK);
  EXPECT_EQ(fmDrawEllipse(m.get(), far, 1), FM_OK);
}

}  // namespace
