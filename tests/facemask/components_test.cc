// Connected components: the labeller against a flood fill on random, comb
// and W-shaped masks (numbers, boxes, areas, centres), the exhausted table,
// the union of two chains, and hole filling.
#include "facemask/components.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/fm_test.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fmtest::Mat;
using vtrtest::TestPool;
using Grid = std::vector<std::vector<uint32_t>>;  // [y][x]

// The loops follow the grid's extents, not the matrix's, so g must be no larger than m and m must
// hold 32-bit elements. Read takes its size from the matrix instead.
void Write(const Mat& m, const Grid& g) {
  for (size_t y = 0; y < g.size(); ++y) {
    for (size_t x = 0; x < g[y].size(); ++x) m.u32(int32_t(x), int32_t(y)) = g[y][x];
  }
}

Grid Read(const Mat& m) {
  Grid g(size_t(m.get()->rows), std::vector<uint32_t>(size_t(m.get()->cols)));
  for (size_t y = 0; y < g.size(); ++y) {
    for (size_t x = 0; x < g[y].size(); ++x) g[y][x] = m.u32(int32_t(x), int32_t(y));
  }
  return g;
}

// Reference result: labels holds the background value wherever no component lies, and records[k]
// describes component k + 1.
struct Labelled {
  Grid labels;
  std::vector<ComponentRecord> records;
};

// 8-connected flood fill of the elements other than background outside the
// first row and column, numbered in raster order of their first element;
// areas and centres over rows 1..H - 2 and columns 1..W - 2.
Labelled FloodFill(const Grid& g, uint32_t background) {
  // The width comes from the first row, so a grid needs at least one row.
  const int32_t H = int32_t(g.size()), W = int32_t(g[0].size());
  Labelled out{Grid(size_t(H), std::vector<uint32_t>(size_t(W), background)), {}};
  std::vector<std::vector<int32_t>> seen(size_t(H), std::vector<int32_t>(size_t(W), 0));
  // The range tests stand before the grid access, and the caller tests fg before it indexes seen,
  // so neighbours beyond the last row or column are rejected without being read.
  auto fg = [&](int32_t x, int32_t y) {
    return x >= 1 && y >= 1 && x < W && y < H && g[size_t(y)][size_t(x)] != background;
  };
  for (int32_t y = 1; y < H; ++y) {
    for (int32_t x = 1; x < W; ++x) {
      if (!fg(x, y) || seen[size_t(y)][size_t(x)]) continue;
      const int32_t n = int32_t(out.records.size()) + 1;
      ComponentRecord r{n, x, y, x, y, 0, 0, 0};
      int64_t sx = 0, sy = 0;
      std::vector<std::pair<int32_t, int32_t>> stack{{x, y}};
      // Marked when pushed, not when popped: an element with several filled neighbours would
      // otherwise enter the stack more than once and be counted repeatedly in the area and the
      // sums.
      seen[size_t(y)][size_t(x)] = 1;
      while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        out.labels[size_t(py)][size_t(px)] = uint32_t(n);
        r.minX = std::min(r.minX, px), r.maxX = std::max(r.maxX, px);
        r.minY = std::min(r.minY, py), r.maxY = std::max(r.maxY, py);
        // The commas put all three updates under the condition. Elements in the last row or column
        // still widen the box above, but add nothing to the area or the centre.
        if (px < W - 1 && py < H - 1) ++r.area, sx += px, sy += py;
        for (int32_t dy = -1; dy <= 1; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) {
            if (fg(px + dx, py + dy) && !seen[size_t(py + dy)][size_t(px + dx)]) {
              seen[size_t(py + dy)][size_t(px + dx)] = 1;
              stack.push_back({px + dx, py + dy});
            }
          }
        }
      }
      // A component lying wholly in the last row or column has area 0 and keeps the centre (0, 0).
      // Otherwise the division truncates: columns 3 and 4 alone give 7 / 2 = 3.
      if (r.area > 0) r.centreX = int32_t(sx / r.area), r.centreY = int32_t(sy / r.area);
      out.records.push_back(r);
    }
  }
  return out;
}

// Runs the labeller and the flood fill on the same grid and compares records by position, so the
// numbering order is tested along with the boxes. It also requires an unchanged input, a null
// record pointer when there are no components, and no allocation left besides the matrices once
// the records are freed.
void ExpectSameAsFloodFill(const Grid& g, uint32_t background, const std::string& what) {
  TestPool pool{fmtest::kSmallPool};
  const int32_t W = int32_t(g[0].size()), H = int32_t(g.size());
  Mat in(pool.mem(), W, H, 32), labels(pool.mem(), W, H, 32);
  Write(in, g);
  ComponentRecord* recs = nullptr;
  const int32_t n = fmLabelComponents(pool.mem(), in.get(), background, labels.get(), &recs);
  const Labelled ref = FloodFill(g, background);
  // A fatal check, because the loop below indexes both record arrays with n.
  ASSERT_EQ(n, int32_t(ref.records.size())) << what;
  for (int32_t k = 0; k < n; ++k) {
    const ComponentRecord &a = recs[k], &b = ref.records[size_t(k)];
    EXPECT_EQ(a.label, b.label) << what << " component " << k;
    EXPECT_EQ(a.minX, b.minX) << what << " component " << k;
    EXPECT_EQ(a.minY, b.minY) << what << " component " << k;
    EXPECT_EQ(a.maxX, b.maxX) << what << " component " << k;
    EXPECT_EQ(a.maxY, b.maxY) << what << " component " << k;
    EXPECT_EQ(a.area, b.area) << what << " component " << k;
    EXPECT_EQ(a.centreX, b.centreX) << what << " component " << k;
    EXPECT_EQ(a.centreY, b.centreY) << what << " component " << k;
  }
  EXPECT_EQ(Read(labels), ref.labels) << what;
  EXPECT_EQ(Read(in), g) << what;
  if (n == 0) {
    EXPECT_EQ(recs, nullptr);
  }
  CvxMemFree(pool.mem(), recs);
  EXPECT_EQ(pool.live(), 6) << what;  // the two matrices
}

TEST(FmComponentsTest, LabelsLikeAFloodFill) {
  // The fixed seed gives each run the same grids, so a trial number in a failure message
  // identifies its grid.
  vtrtest::Rng rng(108);
  for (int trial = 0; trial < 200; ++trial) {
    // A width or height of 1 leaves just the row or column that labelling skips, so such a grid
    // has no component at all.
    const int32_t W = 1 + int32_t(rng.below(40)), H = 1 + int32_t(rng.below(30));
    const uint32_t density = 1 + rng.below(7);
    const uint32_t background = trial % 3 == 0 ? 255u : 0u;
    Grid g(size_t(H), std::vector<uint32_t>(size_t(W), 0));
    for (auto& row : g) {
      for (auto& v : row) {
        // Foreground values vary but never equal the background: 1 + below(255) avoids 0 and
        // below(255) stays under 255. Unequal neighbours must still join, since membership depends
        // only on differing from the background.
        v = rng.below(10) >= density ? background : (background == 0 ? 1 + rng.below(255) : rng.below(255));
      }
    }
    ExpectSameAsFloodFill(g, background, "trial " + std::to_string(trial));
  }
}

// Teeth that only a last row joins, combs of two heights and W strokes
// chain many labels before they meet.
TEST(FmComponentsTest, CombsAndWShapesKeepTheirWholeBoxes) {
  // Row and column 0 stay empty in each variant, as the labeller ignores them.
  for (int32_t variant = 0; variant < 4; ++variant) {
    const int32_t W = 33, H = 17;
    Grid g(size_t(H), std::vector<uint32_t>(size_t(W), 0));
    for (int32_t y = 1; y < H; ++y) {
      for (int32_t x = 1; x < W; ++x) {
        bool on = false;
        switch (variant) {
          // The 16 teeth at columns 1 to 31 start separately in row 1 and meet only in row 15,
          // which still counts towards the area.
          case 0: on = (x % 2 == 1 && y < H - 2) || y == H - 2; break;        // comb, teeth up
          // Teeth start at rows 3 to 7 and meet in row 16, the last one, which joins them and
          // extends the box but is left out of the area.
          case 1: on = (x % 2 == 1 && y >= 3 + (x % 5)) || y == H - 1; break;  // ragged comb
          // Neighbouring elements of a diagonal stroke touch only at corners, so this needs
          // 8-connectivity.
          case 2: on = (x + y) % 8 == 0 || (x - y + 64) % 8 == 0; break;       // W strokes
          // The joining row begins at column 4, so the tooth at column 1 stays a component of its
          // own. It starts at row 8, after the tooth at column 5 has started at row 3, and is
          // therefore number 2.
          default: on = (x % 4 == 1 && y > (x * 7) % 11) || (y == H - 1 && x > 3); break;
        }
        g[size_t(y)][size_t(x)] = on ? 255u : 0u;
      }
    }
    ExpectSameAsFloodFill(g, 0, "variant " + std::to_string(variant));
  }
}

TEST(FmComponentsTest, AnExhaustedTableReportsNothing) {
  // Isolated elements at odd columns and rows of a 100 x 100 matrix, which
  // holds 1024 table records, labels 1..1023.
  for (int32_t count : {1023, 1024}) {
    // Odd rows and columns offer 50 x 50 = 2500 places, no two touching even at a corner, so each
    // element needs its own label.
    Grid g(100, std::vector<uint32_t>(100, 0));
    int32_t placed = 0;
    for (int32_t y = 1; y < 100 && placed < count; y += 2) {
      for (int32_t x = 1; x < 100 && placed < count; x += 2, ++placed) g[size_t(y)][size_t(x)] = 9;
    }
    TestPool pool{fmtest::kSmallPool};
    Mat in(pool.mem(), 100, 100, 32), labels(pool.mem(), 100, 100, 32);
    Write(in, g);
    ComponentRecord marker{};
    // Starting from a non-null pointer shows that the labeller itself clears it when the table
    // runs out.
    ComponentRecord* recs = &marker;
    const int32_t n = fmLabelComponents(pool.mem(), in.get(), 0, labels.get(), &recs);
    EXPECT_EQ(n, count == 1023 ? 1023 : 0);
    EXPECT_EQ(recs == nullptr, n == 0);
    EXPECT_EQ(Read(in), g);
    CvxMemFree(pool.mem(), recs);
    EXPECT_EQ(pool.live(), 6);
  }
  // Above 32799 elements the table holds elements / 32 records: 40000
  // elements, 1250 records.
  Grid g(200, std::vector<uint32_t>(200, 0));
  // 99 elements per row, at columns 1 to 197; the last, k = 1248, lands at row 25, column 121.
  for (int32_t k = 0; k < 1249; ++k) g[size_t(1 + 2 * (k / 99))][size_t(1 + 2 * (k % 99))] = 1;
  ExpectSameAsFloodFill(g, 0, "1249 of 1250");
}

TEST(FmComponentsTest, UnionPointsBothChainsAtTheSmallerRoot) {
  // 1 <- 3 <- 5 and 2 <- 4 <- 6.
  std::vector<ComponentRecord> t(7);
  // A record whose label equals its own index is a root; the next line turns the others into links
  // to a smaller index.
  for (int32_t i = 0; i < 7; ++i) t[size_t(i)] = ComponentRecord{i, 10 + i, 20, 10 + i, 20 + i, 0, 0, 0};
  t[3].label = 1, t[5].label = 3, t[4].label = 2, t[6].label = 4;
  EXPECT_EQ(fmUnionLabels(t.data(), 6, 5), 1);
  for (int32_t i : {2, 3, 4, 5, 6}) EXPECT_EQ(t[size_t(i)].label, 1) << i;
  // The roots' boxes: 1 (11, 20)-(11, 21) and 2 (12, 20)-(12, 22).
  EXPECT_EQ(t[1].minX, 11);
  // Only the roots' boxes are merged: maxX is 12 from root 2, not 16 from record 6.
  EXPECT_EQ(t[1].maxX, 12);
  EXPECT_EQ(t[1].maxY, 22);
  EXPECT_EQ(fmUnionLabels(t.data(), 1, 1), 1);
}

TEST(FmComponentsTest, RefusesBadArguments) {
  TestPool pool{fmtest::kSmallPool};
  // b differs from a in height only, c in element width only, so each refusal below has a single
  // cause.
  Mat a(pool.mem(), 5, 4, 32), b(pool.mem(), 5, 3, 32), c(pool.mem(), 5, 4, 8);
  ComponentRecord* recs = nullptr;
  EXPECT_EQ(fmLabelComponents(pool.mem(), nullptr, 0, a.get(), &recs), FM_ERR_NULL);
  EXPECT_EQ(fmLabelComponents(pool.mem(), a.get(), 0, a.get(), nullptr), FM_ERR_NULL);
  EXPECT_EQ(fmLabelComponents(pool.mem(), a.get(), 0, b.get(), &recs), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmLabelComponents(pool.mem(), c.get(), 0, a.get(), &recs), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmFillHoles(pool.mem(), nullptr, 0), FM_ERR_NULL);
  EXPECT_EQ(fmFillHoles(pool.mem(), c.get(), 0), FM_ERR_BAD_VALUE);
  vtrtest::ForEachAllocFailure(
      [](CvxMemHandle mem) {
        Mat m(mem, 12, 10, 32);
        // The matrix's own allocations can be the ones made to fail, which has to be reported like
        // a failure inside fmFillHoles.
        if (m.get() == nullptr) return int32_t(FM_ERR_NOMEM);
        for (int32_t y = 0; y < 10; ++y) {
          for (int32_t x = 0; x < 12; ++x) m.u32(x, y) = (x == 5 && y == 5) ? 0 : 255;
        }
        const int32_t rc = fmFillHoles(mem, m.get(), 0);
        // A failed call must leave the hole as it was, not partly processed.
        EXPECT_EQ(m.u32(5, 5), rc == FM_OK ? 255u : 0u);
        return rc;
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK) << "failing allocation " << n;
      });
}

// A 12 x 12 face of 255 with regions of 0: filled only when their box keeps
// two elements from every border.
TEST(FmComponentsTest, FillsEnclosedHolesOnly) {
  // With 12 elements a side the box must lie within 2 to 9. {2, 2, 9, 9} just fits, while a 1 or a
  // 10 on one side is enough to refuse. The region starting at column 0 is labelled from column 1
  // on, which is still too close.
  struct Case {
    int32_t x0, y0, x1, y1;  // region of 0, inclusive
    bool filled;
  } cases[] = {
      {5, 5, 6, 6, true},   {2, 2, 9, 9, true},    {1, 5, 4, 6, false},
      {5, 5, 10, 6, false}, {5, 9, 6, 10, false},  {0, 4, 3, 4, false},
      {2, 5, 3, 5, true},   {5, 2, 5, 2, true},
  };
  for (const Case& c : cases) {
    TestPool pool{fmtest::kSmallPool};
    Mat m(pool.mem(), 12, 12, 32);
    for (int32_t y = 0; y < 12; ++y) {
      for (int32_t x = 0; x < 12; ++x) {
        m.u32(x, y) = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1 ? 0 : 255;
      }
    }
    ASSERT_EQ(fmFillHoles(pool.mem(), m.get(), 0), FM_OK);
    for (int32_t y = c.y0; y <= c.y1; ++y) {
      for (int32_t x = c.x0; x <= c.x1; ++x) {
        EXPECT_EQ(m.u32(x, y), c.filled ? 255u : 0u) << c.x0 << "," << c.y0 << " at " << x << "," << y;
      }
    }
    // Only the mask's own three allocations remain, so the fill has released its working memory.
    EXPECT_EQ(pool.live(), 3);
  }
}

// The last column's element (7, 1) starts label 2, which the row below
// joins to label 1; the hole at (3, 4) starts label 3 and is the second
// component. Left with its first-pass label 2 the element would match the
// hole's number and be filled with it.
TEST(FmComponentsTest, ALastColumnElementIsNotTakenForAHole) {
  TestPool pool{fmtest::kSmallPool};
  Mat m(pool.mem(), 8, 8, 32);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      const bool zero = (y == 1 && (x == 1 || x == 7)) || (y == 2 && x >= 1) || (x == 3 && y == 4);
      m.u32(x, y) = zero ? 0 : 255;
    }
  }
  Mat labels(pool.mem(), 8, 8, 32);
  ComponentRecord* recs = nullptr;
  // Here the zeros are the foreground and 255 the background. The labels are checked directly
  // first, so a wrong number shows up apart from its effect on the fill.
  ASSERT_EQ(fmLabelComponents(pool.mem(), m.get(), 255, labels.get(), &recs), 2);
  EXPECT_EQ(labels.u32(7, 1), 1u);
  EXPECT_EQ(labels.u32(3, 4), 2u);
  CvxMemFree(pool.mem(), recs);
  ASSERT_EQ(fmFillHoles(pool.mem(), m.get(), 0), FM_OK);
  // The hole's box, (3, 4) alone, lies within 2 to 5 and is filled. The other component spans
  // columns 1 to 7 and must keep all its zeros.
  EXPECT_EQ(m.u32(3, 4), 255u);
  EXPECT_EQ(m.u32(7, 1), 0u);
  for (int32_t x = 1; x < 8; ++x) EXPECT_EQ(m.u32(x, 2), 0u) << x;
}

}  // namespace
