// Displacement grid and point residuals.
#include "align/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "align/homography.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kSentinel = 0x5A5A5A5A;

struct Grid {
  Grid(int32_t c, int32_t r) : cols(c), rows(r), x(size_t(c) * r + 1, kSentinel), y(x) {}
  int32_t Fill(const Homography& h, int32_t k) {
    return alnGridFromHomography(h.m, h.t, h.p, x.data(), y.data(), k, cols, rows);
  }
  int32_t cols, rows;
  std::vector<int32_t> x, y;  // one guard entry after the nodes
};

TEST(Grid, IdentityGivesZeros) {
  Grid g(5, 4);
  Homography id;
  alnSetIdentity(id.m, id.t, id.p);
  ASSERT_EQ(g.Fill(id, 8), HDR_OK);
  for (int32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(g.x[i], 0);
    EXPECT_EQ(g.y[i], 0);
  }
  EXPECT_EQ(g.x[20], kSentinel);
  EXPECT_EQ(g.y[20], kSentinel);
}

TEST(Grid, HalfPixelTranslationRoundsAwayFromZero) {
  Grid g(4, 3);
  const Homography shift = {{1, 0, 0, 1}, {3.5, -2.5}, {0, 0}};
  ASSERT_EQ(g.Fill(shift, 8), HDR_OK);
  for (int32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(g.x[i], -4) << i;
    EXPECT_EQ(g.y[i], 3) << i;
  }
}

TEST(Grid, NodesSitHalfACellBeforeEachCellCentre) {
  // Doubling maps a node at (X, Y) to (2X, 2Y): its values are (-X, -Y).
  const Homography twice = {{2, 0, 0, 2}, {0, 0}, {0, 0}};
  Grid g(4, 3);
  ASSERT_EQ(g.Fill(twice, 8), HDR_OK);
  const int32_t pos[4] = {-128, 128, 384, 640};
  for (int32_t j = 0; j < 3; ++j) {
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(g.x[j * 4 + i], -pos[i]);
      EXPECT_EQ(g.y[j * 4 + i], -pos[j]);
    }
  }
  Grid small(3, 2);
  ASSERT_EQ(small.Fill(twice, 1), HDR_OK);  // nodes at -1, 1, 3
  EXPECT_EQ(small.x[0], 1);
  EXPECT_EQ(small.x[2], -3);
  EXPECT_EQ(small.y[3], -1);
}

TEST(Grid, FullFrameNodeCountIsWrittenExactly) {
  // A 4000 x 3000 frame with 256-pixel cells: 18 x 14 nodes.
  const int32_t cols = (4000 + 255) / 256 + 2, rows = (3000 + 255) / 256 + 2;
  ASSERT_EQ(cols, 18);
  ASSERT_EQ(rows, 14);
  Grid g(cols, rows);
  const Homography shift = {{1, 0, 0, 1}, {-16, 8}, {0, 0}};
  ASSERT_EQ(g.Fill(shift, 8), HDR_OK);
  EXPECT_EQ(g.x[cols * rows - 1], 16);
  EXPECT_EQ(g.y[cols * rows - 1], -8);
  EXPECT_EQ(g.x[cols * rows], kSentinel);
}

TEST(Grid, VanishingDenominatorSaturatesFarBeyondTheFrame) {
  // w = 1 - X / 128 is exactly 0 at node column 1 (X = 128).
  const Homography h = {{1, 0, 0, 1}, {0, 0}, {1.0 / 128, 0}};
  Grid g(4, 3);
  ASSERT_EQ(g.Fill(h, 8), HDR_OK);
  EXPECT_EQ(g.x[1], -(1 << 30));  // X - 128 / 1e-10, saturated
  EXPECT_EQ(g.y[4 + 1], -(1 << 30));  // node (1, 1): Y = 128
  // A NaN model gives 0, not an undefined conversion.
  const Homography bad = {{NAN, 0, 0, 1}, {0, 0}, {0, 0}};
  ASSERT_EQ(g.Fill(bad, 8), HDR_OK);
  EXPECT_EQ(g.x[5], 0);
}

TEST(Grid, DisplacementsBeyondTheGridSpanAreKept) {
  // A 6 x 6 grid of 2-pixel cells spans 12 pixels; the shift is larger.
  const Homography shift = {{1, 0, 0, 1}, {-22.911, 16.561}, {0, 0}};
  Grid g(6, 6);
  ASSERT_EQ(g.Fill(shift, 1), HDR_OK);
  for (int32_t i = 0; i < 36; ++i) {
    EXPECT_EQ(g.x[i], 23) << i;
    EXPECT_EQ(g.y[i], -17) << i;
  }
  // Large but finite displacements of a projective model stay whole too:
  // node 2 of a 3 x 2 grid of 4-pixel cells (span 12 by 8) lies at X = 6,
  // where w = 1 - 0.15 X = 0.1.
  const Homography tilt = {{1, 0, 0, 1}, {0, 0}, {0.15, 0}};
  Grid t(3, 2);
  ASSERT_EQ(t.Fill(tilt, 2), HDR_OK);
  EXPECT_EQ(t.x[2], -54);      // 6 - 6 / 0.1
  EXPECT_EQ(t.y[3 + 2], -18);  // node (2, 1) at Y = 2: 2 - 2 / 0.1
  EXPECT_EQ(t.x[1], -1);       // X = 2: 2 - 2 / 0.7
}

TEST(Grid, NothingWrittenForEmptyGridsAndBadArguments) {
  Grid g(2, 2);
  Homography id;
  alnSetIdentity(id.m, id.t, id.p);
  EXPECT_EQ(alnGridFromHomography(id.m, id.t, id.p, g.x.data(), g.y.data(), 8, 2, 0), HDR_OK);
  EXPECT_EQ(alnGridFromHomography(id.m, id.t, id.p, g.x.data(), g.y.data(), 8, 0, 2), HDR_OK);
  EXPECT_EQ(g.x[0], kSentinel);
  EXPECT_EQ(alnGridFromHomography(id.m, id.t, id.p, nullptr, g.y.data(), 8, 2, 2), HDR_ERR_PARAM);
  EXPECT_EQ(alnGridFromHomography(id.m, id.t, id.p, g.x.data(), g.y.data(), 0, 2, 2),
            HDR_ERR_PARAM);
  EXPECT_EQ(g.y[0], kSentinel);
}

TEST(PointResiduals, TrackedMinusModelImage) {
  const float xr[3] = {10, 20.5f, 100}, yr[3] = {5, 40, 80};
  float x[3] = {13.25f, 23.5f, 100}, y[3] = {3, 38, 80};
  const Homography shift = {{1, 0, 0, 1}, {3, -2}, {0, 0}};
  EXPECT_EQ(alnPointResiduals(xr, yr, x, y, 3, shift.m, shift.t, shift.p), 1);
  EXPECT_EQ(x[0], 0.25f);
  EXPECT_EQ(y[0], 0.0f);
  EXPECT_EQ(x[1], 0.0f);
  EXPECT_EQ(y[1], 0.0f);
  EXPECT_EQ(x[2], -3.0f);
  EXPECT_EQ(y[2], 2.0f);
}

TEST(PointResiduals, IdentityAndExactPairs) {
  const Homography h = {{1.01, 0.02, -0.01, 0.99}, {2, 1}, {1e-4, -5e-5}};
  const float xr[2] = {10, 150}, yr[2] = {20, 90};
  float x[2], y[2];
  for (int i = 0; i < 2; ++i) {
    double w = 1 - h.p[0] * xr[i] - h.p[1] * yr[i];
    x[i] = float((h.m[0] * xr[i] + h.m[1] * yr[i] + h.t[0]) / w);
    y[i] = float((h.m[2] * xr[i] + h.m[3] * yr[i] + h.t[1]) / w);
  }
  ASSERT_EQ(alnPointResiduals(xr, yr, x, y, 2, h.m, h.t, h.p), 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(x[i], 0.0f, 2e-5);
    EXPECT_NEAR(y[i], 0.0f, 2e-5);
  }
  Homography id;
  alnSetIdentity(id.m, id.t, id.p);
  float tx[2] = {12, 149}, ty[2] = {21, 95};
  ASSERT_EQ(alnPointResiduals(xr, yr, tx, ty, 2, id.m, id.t, id.p), 1);
  EXPECT_EQ(tx[0], 2.0f);
  EXPECT_EQ(ty[1], 5.0f);
  EXPECT_EQ(alnPointResiduals(xr, yr, tx, ty, 0, id.m, id.t, id.p), 1);
  EXPECT_EQ(tx[0], 2.0f);
  EXPECT_EQ(alnPointResiduals(nullptr, yr, tx, ty, 2, id.m, id.t, id.p), HDR_ERR_PARAM);
}

}  // namespace
