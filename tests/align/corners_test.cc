// Corner selection: the integer eigenvalue, row responses, cell tiling,
// suppression, the pick rules (ties, spacing, replacement, eviction), a
// synthetic image with known corners, and memory failure.
#include "align/corners.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "align/tracker.h"
#include "support/memory.h"
#include "tracker_images.h"

namespace {

using vtrtest::TestPool;

struct EigenCase {
  int32_t a, b, c, lambda;
};

TEST(Corners, ApproximateSmallerEigenvalue) {
  const EigenCase cases[] = {
      {200, 0, 200, 200},   // q = 0
      {300, 0, 200, 200},   // q = 100 exactly
      {200, 100, 200, 100}, // q = 200
      {300, 50, 200, 179},  // 53 hi < 128 lo: q = (217 + 145) 100 / 256 rounded up = 142
      {300, -50, 200, 179}, // the sign of b does not matter
      {10, 100, 10, 0},     // q > a + c
      {1000, 30, 100, 94},  // q = 900 + ((51 * 60 + 255) >> 8) = 912
  };
  for (const EigenCase& e : cases) {
    EXPECT_EQ(alnApproxMinEigen(e.a, e.b, e.c), e.lambda) << e.a << " " << e.b << " " << e.c;
  }
}

struct RowCase {
  const char* name;
  std::vector<int32_t> sums;  // triples per column
  std::vector<int32_t> want;
};

// A, B, C sum columns x - 1..x + 1 with the edge column repeated; both
// diagonal sums and the eigenvalue must exceed 152.
TEST(Corners, ResponseRow) {
  const RowCase cases[] = {
      {"A = C = 200, B = 0", {100, 0, 100, 0, 0, 0, 100, 0, 100}, {200, 200, 200}},
      {"A = 152 is no candidate", {52, 0, 100, 0, 0, 0, 100, 0, 100}, {0, 0, 200}},
      {"lambda 152 is dropped, 153 kept", {51, 1, 51}, {0}},
      {"lambda 153", {51, 0, 51}, {153}},
      {"one column", {60, 0, 70}, {180}},
      {"edges repeat",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 90, 0, 90},
       {0, 0, 0, 180}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t n = int32_t(c.sums.size() / 3);
    std::vector<int32_t> out(size_t(n), -1);
    alnCornerResponseRow(c.sums.data(), n, out.data());
    EXPECT_EQ(out, c.want);
  }
}

TEST(Corners, CellsTileTheRegion) {
  for (int32_t i = 0; i <= 5; ++i) EXPECT_EQ(alnCellStart(0, 480, 5, i), 96 * i);
  const int32_t rows[] = {10, 99, 188, 276, 364};
  for (int32_t j = 0; j <= 4; ++j) EXPECT_EQ(alnCellStart(10, 354, 4, j), rows[j]);
  EXPECT_EQ(alnCellStart(3, 2, 4, 4), 5);
  EXPECT_EQ(alnCellStart(3, 2, 4, 1), 4);
  EXPECT_EQ(alnCellStart(3, 2, 4, 2), 5);
}

// Clears the pixels of the cell closer than the radius, and nothing else.
TEST(Corners, SuppressionStaysInTheCell) {
  const int32_t w = 12, h = 10;
  const ImgRect cell{2, 1, 8, 7};
  for (int32_t radius : {0, 1, 3, 20}) {
    SCOPED_TRACE(radius);
    std::vector<int32_t> R(size_t(w) * h, 5);
    alnSuppressNeighbours(R.data(), w, 1, 4, radius, &cell);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        bool inCell = x >= 2 && x < 8 && y >= 1 && y < 7;
        bool near = (x - 1) * (x - 1) + (y - 4) * (y - 4) < radius * radius;
        EXPECT_EQ(R[size_t(y) * w + size_t(x)], inCell && near ? 0 : 5) << x << ", " << y;
      }
    }
  }
}

// A level with gradient planes set by hand.
class HandPlanes {
 public:
  HandPlanes(CvxMemHandle mem, int32_t w, int32_t h) : mem_(mem) {
    level_ = alnPlaneCreate(mem, w, h);
    gx_ = alnGradPlaneCreate(mem, w, h);
    gy_ = alnGradPlaneCreate(mem, w, h);
    std::memset(level_->data, 0, size_t(level_->stride) * size_t(h));
    std::memset(gx_->data, 0, size_t(gx_->stride) * size_t(h));
    std::memset(gy_->data, 0, size_t(gy_->stride) * size_t(h));
  }
  ~HandPlanes() {
    alnPlaneFree(mem_, level_);
    alnGradPlaneFree(mem_, gx_);
    alnGradPlaneFree(mem_, gy_);
  }
  // A corner of strength s * s: gx = s at (x, y) and gy = s at (x + 1, y).
  // Its response s * s covers columns x, x + 1 and rows y - 1..y + 1, so its
  // first maximum in row order is (x, y - 1).
  void Blob(int32_t x, int32_t y, int32_t s) {
    gx_->data[y * gx_->stride + x] = uint8_t(int8_t(s));
    gy_->data[y * gy_->stride + x + 1] = uint8_t(int8_t(s));
  }
  int32_t Detect(int32_t minDist, int32_t cols, int32_t rows, int32_t perCell,
                 int32_t maxPoints, const ImgRect* region = nullptr) {
    X.assign(size_t(maxPoints) + 1, -7);
    Y.assign(size_t(maxPoints) + 1, -7);
    const TrackerPlane* levels[] = {level_};
    const TrackerPlane* gx[] = {gx_};
    const TrackerPlane* gy[] = {gy_};
    return alnDetectCorners(mem_, levels, gx, gy, 1, minDist, cols, rows, perCell, maxPoints,
                            X.data(), Y.data(), region);
  }
  std::vector<int32_t> X, Y;

 private:
  CvxMemHandle mem_;
  TrackerPlane* level_;
  TrackerPlane* gx_;
  TrackerPlane* gy_;
};

struct Point {
  int32_t x, y;
  bool operator==(const Point&) const = default;
};

std::vector<Point> Points(const HandPlanes& p, int32_t n) {
  std::vector<Point> out;
  for (int32_t i = 0; i < n; ++i) out.push_back({p.X[size_t(i)], p.Y[size_t(i)]});
  return out;
}

struct PickCase {
  const char* name;
  std::vector<std::array<int32_t, 3>> blobs;  // x, y, strength
  int32_t minDist, cols, perCell, maxPoints;
  std::vector<Point> want;
};

// Region 60 x 30 split into columns of cells of equal width.
TEST(Corners, PickRules) {
  const PickCase cases[] = {
      {"equal maxima: the first in row order", {{10, 20, 20}, {30, 8, 20}}, 5, 1, 1, 8,
       {{30, 7}}},
      {"both when there is room", {{10, 20, 20}, {30, 8, 20}}, 5, 1, 2, 8, {{30, 7}, {10, 19}}},
      {"stronger first", {{10, 20, 30}, {30, 8, 20}}, 5, 1, 2, 8, {{10, 19}, {30, 7}}},
      {"minDist 0 repeats the maximum", {{10, 20, 20}}, 0, 1, 3, 8,
       {{10, 19}, {10, 19}, {10, 19}}},
      {"a suppressed blob gives one point", {{10, 20, 20}}, 4, 1, 3, 8, {{10, 19}}},
      {"a stronger neighbour across a cell edge moves the point",
       {{17, 10, 20}, {21, 10, 40}}, 6, 3, 1, 8, {{21, 9}}},
      {"a weaker neighbour across a cell edge is dropped", {{17, 10, 40}, {21, 10, 20}}, 6, 3,
       1, 8, {{17, 9}}},
      {"a full set evicts its weakest point", {{5, 10, 30}, {25, 10, 20}, {45, 10, 25}}, 3, 3,
       1, 2, {{5, 9}, {45, 9}}},
      {"ties among the weakest: the first index goes",
       {{5, 10, 20}, {25, 10, 20}, {45, 10, 25}}, 3, 3, 1, 2, {{45, 9}, {25, 9}}},
      {"a full set ends a weaker cell", {{5, 10, 30}, {25, 10, 20}, {45, 10, 15}, {50, 20, 14}},
       3, 3, 2, 2, {{5, 9}, {25, 9}}},
      {"perCell caps a cell", {{5, 5, 20}, {15, 5, 20}, {5, 15, 20}, {15, 15, 20}}, 3, 1, 3, 8,
       {{5, 4}, {15, 4}, {5, 14}}},
      {"maxPoints caps the set", {{5, 5, 30}, {25, 5, 20}, {45, 5, 20}}, 3, 3, 1, 1, {{5, 4}}},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestPool pool;
    HandPlanes planes(pool.mem(), 60, 30);
    for (const auto& b : c.blobs) planes.Blob(b[0], b[1], b[2]);
    int32_t n = planes.Detect(c.minDist, c.cols, 1, c.perCell, c.maxPoints);
    EXPECT_EQ(Points(planes, n), c.want);
    EXPECT_EQ(planes.X[size_t(c.maxPoints)], -7) << "wrote past maxPoints";
  }
}

// A region reaching past the level is clipped to it; nothing outside the
// region is picked.
TEST(Corners, RegionIsClippedAndRespected) {
  TestPool pool;
  HandPlanes planes(pool.mem(), 40, 30);
  planes.Blob(3, 15, 30);
  planes.Blob(20, 15, 20);
  const ImgRect inside{8, 2, 38, 28};
  int32_t n = planes.Detect(3, 2, 2, 2, 8, &inside);
  EXPECT_EQ(Points(planes, n), (std::vector<Point>{{20, 14}}));
  const ImgRect beyond{-50, -50, 500, 500};
  n = planes.Detect(3, 2, 2, 2, 8, &beyond);
  EXPECT_EQ(n, 2);
  const ImgRect outside{45, 0, 60, 30};
  EXPECT_EQ(planes.Detect(3, 1, 1, 2, 8, &outside), 0);
}

TEST(Corners, BadArgumentsGiveNoPoints) {
  TestPool pool;
  HandPlanes planes(pool.mem(), 20, 20);
  planes.Blob(10, 10, 30);
  EXPECT_EQ(planes.Detect(3, 0, 1, 2, 8), 0);
  EXPECT_EQ(planes.Detect(3, 1, -1, 2, 8), 0);
  EXPECT_EQ(planes.Detect(-1, 1, 1, 2, 8), 0);
  EXPECT_EQ(planes.Detect(3, 1, 1, 0, 8), 0);
  EXPECT_EQ(planes.Detect(3, 1, 1, 2, 0), 0);
  int32_t X[4], Y[4];
  EXPECT_EQ(alnDetectCorners(pool.mem(), nullptr, nullptr, nullptr, 1, 3, 1, 1, 2, 4, X, Y,
                             nullptr),
            0);
  EXPECT_EQ(pool.live(), 3 * 2);
}

// Bright squares on black, gradients computed from the image: every point
// sits at a square's corner, in the cell that holds that corner, inside the
// margin, and every corner inside the margin is found.
TEST(Corners, FindsTheCornersOfSquares) {
  const int32_t w = 96, h = 72;
  vtrtest::GrayImage img(w, h, 20);
  // Squares as {left, top, size}; pixel corners at left - 0.5 and left + size - 0.5.
  const int32_t squares[][3] = {{16, 14, 12}, {50, 20, 14}, {30, 44, 10}, {66, 46, 12}};
  std::vector<std::array<double, 2>> truth;
  for (const auto& s : squares) {
    for (int32_t y = s[1]; y < s[1] + s[2]; ++y) {
      for (int32_t x = s[0]; x < s[0] + s[2]; ++x) img.at(x, y) = 220;
    }
    for (int32_t k = 0; k < 4; ++k) {
      truth.push_back({s[0] - 0.5 + (k & 1) * s[2], s[1] - 0.5 + (k >> 1) * s[2]});
    }
  }
  TestPool pool;
  PlanarImage ref = img.view();
  FeatureTracker* t = alnTrackerInit(pool.mem(), &ref, 4, 3, 4, 128, 1, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  int32_t perCell[3][4] = {};
  std::vector<bool> found(truth.size(), false);
  for (int32_t j = 0; j < t->pointCount; ++j) {
    double x = t->refX[j], y = t->refY[j];
    EXPECT_GE(x, 10);
    EXPECT_LT(x, w - 10);
    EXPECT_GE(y, 10);
    EXPECT_LT(y, h - 10);
    size_t best = 0;
    double bestDist = 1e9;
    for (size_t k = 0; k < truth.size(); ++k) {
      double d = std::hypot(x - truth[k][0], y - truth[k][1]);
      if (d < bestDist) {
        bestDist = d;
        best = k;
      }
    }
    EXPECT_LE(bestDist, 1.5) << "point " << x << ", " << y;
    found[best] = true;
    // Cells of the 76 x 52 region inside the margin: 19 x 18, 18, 16.
    int32_t cx = (int32_t(x) - 10) / 19;
    int32_t cy = int32_t(y) < 28 ? 0 : (int32_t(y) < 46 ? 1 : 2);
    ++perCell[cy][cx];
  }
  for (size_t k = 0; k < truth.size(); ++k) EXPECT_TRUE(found[k]) << "corner " << k;
  for (auto& row : perCell) {
    for (int32_t n : row) EXPECT_LE(n, 4);
  }
  alnTrackerDestroy(pool.mem(), t);
}

// Without work memory the search says so instead of finding no corners.
TEST(Corners, OutOfMemoryIsReported) {
  TestPool pool;
  HandPlanes planes(pool.mem(), 30, 20);
  planes.Blob(10, 10, 30);
  int64_t live = pool.live();
  {
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(planes.Detect(3, 1, 1, 2, 8), ALN_CORNERS_NOMEM);
  }
  EXPECT_EQ(pool.live(), live);
  EXPECT_EQ(planes.Detect(3, 1, 1, 2, 8), 1);
  EXPECT_EQ(pool.live(), live);
}

}  // namespace
