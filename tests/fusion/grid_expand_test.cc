// Grid row expansion: every expander against a per-pixel bilinear reference
// on random grids, the 2^k expander against imgUpscaleRowU16, span lists,
// and the rows at the grid's edges read with exact-size buffers.
#include "fusion/grid_expand.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "image/upscale.h"
#include "support/fast_rows.h"
#include "support/random.h"

namespace {

using vtrtest::Rng;

// Bilinear value of a bordered grid at pixel x of a row with fraction fy:
// nodes at C i - C / 2 (the column read at x - phase), the weights
// (C - fx)(C - fy), fx (C - fy), (C - fx) fy and fx fy, divided by C^2
// rounding toward minus infinity. Node columns and rows beyond the grid are
// its edge nodes.
int64_t BilinearAt(const std::vector<int64_t>& grid, int32_t pitch, int32_t rows, int32_t shift,
                   int32_t gridRow, int32_t fy, int32_t x, int32_t phase, bool lastRowAlone) {
  const int64_t c = int64_t(1) << shift;
  const int64_t pos = x - phase + c / 2;
  const int64_t i = pos >= 0 ? pos / c : -((-pos + c - 1) / c);
  const int64_t fx = pos - i * c;
  auto col = [&](int64_t k) { return k < 0 ? 0 : (k > pitch - 1 ? pitch - 1 : k); };
  int32_t r0 = gridRow, r1 = gridRow + 1;
  if (lastRowAlone && gridRow >= rows - 1) r0 = r1 = rows - 1;
  const int64_t a = grid[r0 * pitch + col(i)], b = grid[r0 * pitch + col(i + 1)];
  const int64_t p = grid[r1 * pitch + col(i)], q = grid[r1 * pitch + col(i + 1)];
  const int64_t v = (c - fx) * (c - fy) * a + fx * (c - fy) * b + (c - fx) * fy * p + fx * fy * q;
  const int64_t d = c * c;
  return v >= 0 ? v / d : -((-v + d - 1) / d);
}

enum class Variant { k32, k32Spans, k8, k8Phase, k8I32 };

// Random grids, rows, fractions and ranges starting on a group of four:
// every written column equals the reference, nothing is written beyond the
// last group.
TEST(GridExpand, BorderedExpandersEqualTheBilinearReference) {
  const Variant variants[] = {Variant::k32, Variant::k32Spans, Variant::k8, Variant::k8Phase,
                              Variant::k8I32};
  Rng rng(11);
  for (Variant v : variants) {
    SCOPED_TRACE(int(v));
    const bool wide = v == Variant::k32 || v == Variant::k32Spans;
    const int32_t shift = wide ? 5 : 3;
    for (int trial = 0; trial < 150; ++trial) {
      const int32_t pitch = 3 + int32_t(rng.below(30));
      const int32_t rows = 2 + int32_t(rng.below(5));
      const int64_t range =
          v == Variant::k8I32 ? (int64_t(1) << 26) : (trial % 3 == 0 ? 300 : 32767);
      std::vector<int64_t> grid(size_t(pitch) * rows);
      for (int64_t& g : grid) g = int64_t(rng.below(uint32_t(2 * range + 1))) - range;
      // Sparse grids too, so that the span lists see zero segments.
      if (trial % 2 == 0) {
        for (int64_t& g : grid) g = rng.below(3) == 0 ? g : 0;
      }
      const int32_t gridRow = int32_t(rng.below(uint32_t(rows)));
      const int32_t fy = int32_t(rng.below(1u << shift));
      // Phases that keep the node columns on groups of four (the renderers
      // pass 0); other phases follow the segment rule pinned below.
      const int32_t phase =
          v == Variant::k8Phase || v == Variant::k8I32 ? 4 * int32_t(rng.below(2)) : 0;
      const int32_t x0 = 4 * int32_t(rng.below(uint32_t(pitch) * (1u << shift) / 4));
      const int32_t x1 = x0 + 1 + int32_t(rng.below(300));
      const bool lastRowAlone = !wide;
      const int32_t usedRow = wide && gridRow >= rows - 1 ? rows - 2 : gridRow;
      std::vector<int16_t> g16(grid.begin(), grid.end());
      std::vector<int32_t> g32(grid.begin(), grid.end());
      std::vector<uint16_t> out16(size_t(x1) + 8, 0xBEEF);
      std::vector<int32_t> out32(size_t(x1) + 8, 0x5A5A5A5A);
      std::vector<int32_t> spans(size_t(x1 - x0) / 8 + 3 + 8, -7);
      int32_t allZero = -1, count = -1;
      switch (v) {
        case Variant::k32:
          fusExpandGridRow32(out16.data(), x0, x1, usedRow, g16.data(), pitch, fy);
          break;
        case Variant::k32Spans:
          fusExpandGridRow32Spans(out16.data(), x0, x1, usedRow, g16.data(), pitch, fy, &allZero,
                                  spans.data(), &count);
          break;
        case Variant::k8:
          fusExpandGridRow8(out16.data(), x0, x1, gridRow, g16.data(), pitch, rows, fy);
          break;
        case Variant::k8Phase:
          fusExpandGridRow8Phase(out16.data(), x0, x1, gridRow, g16.data(), pitch, rows, fy, phase);
          break;
        case Variant::k8I32:
          fusExpandGridRow8I32(out32.data(), x0, x1, gridRow, g32.data(), pitch, rows, fy, phase);
          break;
      }
      const int32_t written = x0 + ((x1 - x0 + 3) & ~3);
      for (int32_t x = x0; x < x1; ++x) {
        const int64_t want =
            BilinearAt(grid, pitch, rows, shift, usedRow, fy, x, phase, lastRowAlone);
        if (v == Variant::k8I32) {
          ASSERT_EQ(out32[size_t(x)], want) << "trial " << trial << " x " << x;
        } else {
          ASSERT_EQ(out16[size_t(x)], uint16_t(int16_t(want))) << "trial " << trial << " x " << x;
        }
      }
      for (size_t x = size_t(written); x < out16.size(); ++x) ASSERT_EQ(out16[x], 0xBEEF);
      for (int32_t x = 0; x < x0; ++x) ASSERT_EQ(out16[size_t(x)], 0xBEEF);
      if (v != Variant::k32Spans) continue;
      // The span list: ascending from x0 to x1; odd spans are exactly the
      // columns whose segment is not zero on this row.
      ASSERT_GE(count, 2);
      EXPECT_EQ(spans[0], x0);
      EXPECT_EQ(spans[size_t(count - 1)], x1);
      bool anyNonZero = false;
      int32_t k = 0;
      for (int32_t x = x0; x < x1; ++x) {
        while (k + 1 < count - 1 && spans[size_t(k + 1)] <= x) ++k;
        const int64_t pos = x + 16;
        const int32_t i = int32_t(pos >> 5);
        auto colv = [&](int32_t c, int32_t r) {
          const int32_t cc = c > pitch - 1 ? pitch - 1 : c;
          return grid[size_t(r * pitch + cc)];
        };
        const bool segZero = (32 - fy) * colv(i, usedRow) + fy * colv(i, usedRow + 1) == 0 &&
                             (32 - fy) * colv(i + 1, usedRow) + fy * colv(i + 1, usedRow + 1) == 0;
        anyNonZero |= !segZero;
        ASSERT_EQ((k & 1) == 1, !segZero) << "trial " << trial << " x " << x;
      }
      EXPECT_EQ(allZero, anyNonZero ? 0 : 1);
    }
  }
}

// The 2^k expander is imgUpscaleRowU16 on the same map, and records the
// span list of its 8-pixel segments.
TEST(GridExpand, PowerOfTwoEqualsTheEnlargerRow) {
  Rng rng(5);
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t w = 2 + int32_t(rng.below(40)), h = 1 + int32_t(rng.below(6));
    const int32_t pitch = w + int32_t(rng.below(4));
    const int32_t k = 1 + int32_t(rng.below(4));
    std::vector<int16_t> map(size_t(pitch) * h);
    for (int16_t& s : map) {
      s = trial % 2 == 0 ? int16_t(rng.below(3) == 0 ? rng.below(257) : 0)
                         : int16_t(int32_t(rng.below(4001)) - 2000);
    }
    const int32_t mapRow = int32_t(rng.below(uint32_t(h + 1)));
    const int32_t fy = int32_t(rng.below(1u << k));
    const int32_t xe = (w - 1) << k;
    const int32_t x0 = int32_t(rng.below(uint32_t(xe)));
    const int32_t x1 = x0 + 1 + int32_t(rng.below(200));
    std::vector<uint16_t> got(size_t(x1) + 4, 0xBEEF);
    std::vector<int16_t> want(size_t(x1) + 4, int16_t(0xBEEF));
    std::vector<int32_t> spans(size_t(x1 - x0) / 2 + 4);
    int32_t allZero = -1, count = -1;
    fusExpandGridRowPow2(got.data(), x0, x1, mapRow, fy, map.data(), w, h, pitch, k, &allZero,
                         spans.data(), &count);
    imgUpscaleRowU16(want.data(), x0, x1, mapRow, fy, map.data(), w, h, pitch, k);
    for (size_t x = 0; x < got.size(); ++x) {
      ASSERT_EQ(got[x], uint16_t(want[x])) << "trial " << trial << " x " << x;
    }
    EXPECT_EQ(spans[0], x0);
    EXPECT_EQ(spans[size_t(count - 1)], x1);
    for (int32_t i = 1; i < count; ++i) EXPECT_LE(spans[size_t(i - 1)], spans[size_t(i)]);
  }
  // Beyond the last sample row both rows are the last: no interpolation
  // toward it from the row above.
  const int16_t rows[2][3] = {{0, 0, 0}, {100, 100, 100}};
  uint16_t out[24] = {};
  int32_t allZero = 0, count = 0, spans[8];
  fusExpandGridRowPow2(out, 0, 24, 1, 7, &rows[0][0], 3, 2, 3, 3, &allZero, spans, &count);
  for (uint16_t v : out) EXPECT_EQ(v, 100);
  fusExpandGridRowPow2(out, 0, 24, 0, 7, &rows[0][0], 3, 2, 3, 3, &allZero, spans, &count);
  for (uint16_t v : out) EXPECT_EQ(v, 0);
  EXPECT_EQ(allZero, 1);
}

// A row that is zero everywhere is {x0, x1}; one that is not zero anywhere
// {x0, x0, x1} (an empty zero span first).
TEST(GridExpand, SpanListsOfZeroAndNonZeroRows) {
  std::vector<int16_t> zero(12 * 4, 0), full(12 * 4, 40);
  uint16_t row[400];
  int32_t spans[64], count = 0, allZero = -1;
  fusExpandGridRow32Spans(row, 16, 304, 1, zero.data(), 12, 9, &allZero, spans, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(spans[0], 16);
  EXPECT_EQ(spans[1], 304);
  EXPECT_EQ(allZero, 1);
  fusExpandGridRow32Spans(row, 16, 304, 1, full.data(), 12, 9, &allZero, spans, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(spans[0], 16);
  EXPECT_EQ(spans[1], 16);
  EXPECT_EQ(spans[2], 304);
  EXPECT_EQ(allZero, 0);
  for (int32_t x = 16; x < 304; ++x) ASSERT_EQ(row[x], 40);
  fusExpandGridRowPow2(row, 0, 88, 2, 3, zero.data(), 12, 4, 12, 3, &allZero, spans, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(allZero, 1);
  fusExpandGridRowPow2(row, 0, 88, 2, 3, full.data(), 12, 4, 12, 3, &allZero, spans, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(spans[1], 0);
  EXPECT_EQ(spans[2], 88);
}

// Samples 0, 0, v repeated toggle the weight row twice every three 8-pixel
// segments: at W = 4000 more than 300 entries, inside span lists of exactly
// (W >> 3) + 3 entries (AddressSanitizer reports any write past them).
TEST(GridExpand, AlternatingSegmentsStayInsideExactSpanLists) {
  for (int32_t width : {4000, 1080}) {
    SCOPED_TRACE(width);
    const int32_t mapWidth = width / 8;
    std::vector<int16_t> map(size_t(mapWidth) * 2);
    for (int32_t i = 0; i < mapWidth; ++i)
      map[size_t(i)] = map[size_t(mapWidth + i)] = i % 3 == 2 ? 200 : 0;
    std::vector<uint16_t> row(static_cast<size_t>(width));
    std::vector<int32_t> spans(size_t(width >> 3) + 3);
    int32_t allZero = -1, count = -1;
    fusExpandGridRowPow2(row.data(), 0, width, 1, 0, map.data(), mapWidth, 2, mapWidth, 3, &allZero,
                         spans.data(), &count);
    EXPECT_GT(count, (width / 8) * 2 / 3 - 2);
    EXPECT_LE(count, int32_t(spans.size()));
    EXPECT_EQ(allZero, 0);
    for (int32_t i = 1; i < count; ++i) ASSERT_LT(spans[size_t(i - 1)], spans[size_t(i)]);
  }
}

// The reference row of a 1080-wide frame on its 8-pixel grid (2 x (1080 /
// 16) = 134 nodes plus the border) reaches columns whose right node would
// lie past the row; below the last row the grid's last row is used. Each
// grid is exactly its size, so AddressSanitizer reports any read beyond.
TEST(GridExpand, EightPixelGridEdgesReadOnlyTheGrid) {
  const int32_t pitch = 134 + 2, rows = 4;
  std::vector<int16_t> grid(size_t(pitch) * rows);
  std::vector<int32_t> grid32(grid.size());
  for (size_t i = 0; i < grid.size(); ++i) grid32[i] = int32_t(grid[i] = int16_t(i % 97));
  std::vector<uint16_t> row(1080 + 64);
  std::vector<int32_t> row32(row.size());
  for (int32_t gridRow : {rows - 2, rows - 1, rows, rows + 3}) {
    fusExpandGridRow8(row.data(), 0, 1080, gridRow, grid.data(), pitch, rows, 5);
    fusExpandGridRow8Phase(row.data(), 0, 1080, gridRow, grid.data(), pitch, rows, 5, 0);
    fusExpandGridRow8I32(row32.data(), 0, 1080, gridRow, grid32.data(), pitch, rows, 5, 0);
  }
  // On the last row only that row counts, and from the last node's column
  // on (x >= 8 x 135 - 4) every column is that node.
  fusExpandGridRow8(row.data(), 0, 1080, rows - 1, grid.data(), pitch, rows, 5);
  const int16_t last = grid[size_t((rows - 1) * pitch + pitch - 1)];
  for (int32_t x = 8 * (pitch - 1) - 4; x < 1080; ++x) EXPECT_EQ(row[size_t(x)], uint16_t(last));
}

// A range that does not start on a node's group of four: the segment's last
// group runs past the node column with the segment's own nodes, and the next
// segment starts after that group. Row {0, 80, 80}: 10 per pixel up to the
// node at x = 4, so x = 5 extrapolates to 90; from x = 6 on the flat cell.
TEST(GridExpand, UnalignedStartExtendsItsLastGroupPastTheNode) {
  const int16_t grid[6] = {0, 80, 80, 0, 80, 80};
  uint16_t row[16] = {};
  fusExpandGridRow8(row, 2, 12, 0, grid, 3, 2, 0);
  const uint16_t want[12] = {0, 0, 60, 70, 80, 90, 80, 80, 80, 80, 80, 80};
  for (int32_t x = 2; x < 12; ++x) EXPECT_EQ(row[x], want[x]) << x;
}

}  // namespace

// Every expander's fast form against its reference loops (PlainRows): random
// grids of the full node range, starts on and off groups of four, phases,
// rows far longer than one piece of cells, grid rows past the grid and
// 32-bit nodes near and beyond the 32-bit form's limit; rows, guards and
// span lists equal.
TEST(GridExpand, FastFormsEqualTheReferenceLoops) {
  Rng rng(23);
  for (int trial = 0; trial < 600; ++trial) {
    const int32_t variant = trial % 6;
    const int32_t shift = variant <= 1 ? 5 : 3;
    const int32_t pitch = 2 + int32_t(rng.below(trial % 7 == 0 ? 400 : 40));
    const int32_t rows = 2 + int32_t(rng.below(4));
    const int32_t k = int32_t(rng.below(8));
    const int64_t range = variant == 4 ? (int64_t(1) << (4 + rng.below(24))) : 32768;
    std::vector<int16_t> g16(size_t(pitch) * rows);
    std::vector<int32_t> g32(g16.size());
    for (size_t i = 0; i < g16.size(); ++i) {
      const int64_t v = int64_t(rng.below(uint32_t(2 * range))) - range;
      g16[i] = int16_t(rng.below(4) == 0 ? 0 : v);
      g32[i] = rng.below(4) == 0 ? 0 : int32_t(v);
    }
    const int32_t gridRow = int32_t(rng.below(uint32_t(rows + 1))) - (variant == 5 ? 1 : 0);
    const int32_t fy = int32_t(rng.below(1u << (variant == 5 ? k : shift)));
    const int32_t phase = rng.below(3) == 0 ? int32_t(rng.below(12)) - 4 : 0;
    const int32_t span = int32_t(pitch << shift);
    const int32_t x0 = rng.below(2) == 0 ? 4 * int32_t(rng.below(uint32_t(span) / 4 + 1))
                                         : int32_t(rng.below(uint32_t(span) + 1)) - 8;
    const int32_t x1 = x0 + 1 + int32_t(rng.below(trial % 5 == 0 ? 9000 : 300));
    const int32_t base = x0 < 0 ? -x0 : 0;  // the row's column 0 inside the buffer
    struct Result {
      std::vector<uint16_t> row16;
      std::vector<int32_t> row32, spans;
      int32_t allZero = -1, count = -1;
    } results[2];
    for (int32_t pass = 0; pass < 2; ++pass) {
      Result& r = results[pass];
      r.row16.assign(size_t(base + x1) + 16, 0xBEEF);
      r.row32.assign(r.row16.size(), 0x5A5A5A5A);
      r.spans.assign(size_t(x1 - x0) / 8 + 3 + 8, -7);
      vtrtest::PlainRows* plain = pass == 1 ? new vtrtest::PlainRows : nullptr;
      uint16_t* o16 = r.row16.data() + base;
      const int32_t usedRow = gridRow < 0 ? 0 : (gridRow > rows - 2 ? rows - 2 : gridRow);
      switch (variant) {
        case 0:
          fusExpandGridRow32(o16, x0, x1, usedRow, g16.data(), pitch, fy);
          break;
        case 1:
          fusExpandGridRow32Spans(o16, x0, x1, usedRow, g16.data(), pitch, fy, &r.allZero,
                                  r.spans.data(), &r.count);
          break;
        case 2:
          fusExpandGridRow8(o16, x0, x1, gridRow, g16.data(), pitch, rows, fy);
          break;
        case 3:
          fusExpandGridRow8Phase(o16, x0, x1, gridRow, g16.data(), pitch, rows, fy, phase);
          break;
        case 4:
          fusExpandGridRow8I32(r.row32.data() + base, x0, x1, gridRow, g32.data(), pitch, rows,
                               fy, phase);
          break;
        default:
          fusExpandGridRowPow2(o16, x0, x1, gridRow, fy, g16.data(), pitch, rows, pitch, k,
                               &r.allZero, r.spans.data(), &r.count);
          break;
      }
      delete plain;
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << " variant " << variant << " x0 " << x0
                                    << " x1 " << x1 << " phase " << phase);
    ASSERT_EQ(results[0].row16, results[1].row16);
    ASSERT_EQ(results[0].row32, results[1].row32);
    ASSERT_EQ(results[0].count, results[1].count);
    ASSERT_EQ(results[0].allZero, results[1].allZero);
    ASSERT_EQ(results[0].spans, results[1].spans);
  }
}
