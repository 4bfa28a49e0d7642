// Mask matrices: layout, 8/32-bit copies, and the closing, box mean and
// threshold against direct references on random matrices.
#include "facemask/matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "facemask/facemask.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::TestPool;

using Grid = std::vector<std::vector<int>>;  // [y][x]

// Goes through rowPtrs and stops at cols, so the padding at the end of a row never enters a
// comparison.
Grid Read(const MaskMatrix* m) {
  Grid g(m->rows, std::vector<int>(m->cols));
  for (int y = 0; y < m->rows; ++y) {
    for (int x = 0; x < m->cols; ++x) g[y][x] = m->rowPtrs[y][x];
  }
  return g;
}

// Each value is cut to its low byte, so g must hold 0..255, and it needs at least m->rows rows of
// m->cols values.
void Write(MaskMatrix* m, const Grid& g) {
  for (int y = 0; y < m->rows; ++y) {
    for (int x = 0; x < m->cols; ++x) m->rowPtrs[y][x] = uint8_t(g[y][x]);
  }
}

// The same seed gives the same grid. A binary mask sets about one element in three to 255;
// otherwise the values run over 0..255.
Grid RandomMask(int cols, int rows, uint32_t seed, bool binary) {
  vtrtest::Rng rng(seed);
  Grid g(rows, std::vector<int>(cols));
  for (auto& row : g) {
    for (int& v : row) v = binary ? (rng.below(3) == 0 ? 255 : 0) : int(rng.below(256));
  }
  return g;
}

// Closing by definition: the min over the square around each element of the
// max over the square around that, the max taken inside the matrix only.
Grid RefClose(const Grid& g, int r) {
  const int rows = int(g.size()), cols = int(g[0].size());
  Grid out = g;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      // Window centres (u, v) may lie up to r outside the matrix, yet their clipped max window is
      // never empty: for v = -r it is row 0 alone. Each of these windows also contains (x, y)
      // itself, so the closing can raise an element but never lower it.
      int lo = 255;
      for (int v = y - r; v <= y + r; ++v) {
        for (int u = x - r; u <= x + r; ++u) {
          int hi = 0;
          for (int t = std::max(0, v - r); t <= std::min(rows - 1, v + r); ++t) {
            for (int s = std::max(0, u - r); s <= std::min(cols - 1, u + r); ++s) {
              hi = std::max(hi, g[t][s]);
            }
          }
          lo = std::min(lo, hi);
        }
      }
      out[y][x] = lo;
    }
  }
  return out;
}

// Box mean by definition, with the truncated reciprocal of the window area.
Grid RefBoxMean(const Grid& g, int r) {
  const int rows = int(g.size()), cols = int(g[0].size());
  // Radius 1 gives 65536 / 9 = 7281 and radius 0 gives 65536, which returns the input exactly.
  // Area times q is at most 65536, so sum * q stays within 255 x 65536 and fits 32 bits.
  const uint32_t q = 65536u / uint32_t((2 * r + 1) * (2 * r + 1));
  // Starting from a copy matters: elements closer than r to an edge have no full window, are
  // skipped by the loops and keep their input value.
  Grid out = g;
  for (int y = r; y < rows - r; ++y) {
    for (int x = r; x < cols - r; ++x) {
      uint32_t sum = 0;
      for (int t = y - r; t <= y + r; ++t) {
        for (int s = x - r; s <= x + r; ++s) sum += uint32_t(g[t][s]);
      }
      out[y][x] = int((sum * q) >> 16);
    }
  }
  return out;
}

struct RandomCase {
  int cols, rows, r;
};

// Runs op(m, r) on random matrices of each case and compares with ref(g, r).
template <typename Op, typename Ref>
void CompareOnRandom(const std::vector<RandomCase>& cases, uint32_t seed, bool binary, Op op,
                     Ref ref) {
  TestPool pool;
  for (const RandomCase& c : cases) {
    MaskMatrix* m = fmMatrixCreate(pool.mem(), c.cols, c.rows, 8, 1);
    // The seed moves on with each case, so no two cases of a call share one.
    const Grid g = RandomMask(c.cols, c.rows, seed++, binary);
    Write(m, g);
    ASSERT_EQ(op(pool.mem(), m, c.r), FM_OK);
    // op works in place, so the reference is computed from g, the untouched copy of the input.
    EXPECT_EQ(Read(m), ref(g, c.r)) << c.cols << "x" << c.rows << " r " << c.r;
    fmMatrixFree(pool.mem(), &m);
  }
}

TEST(FmMatrixTest, LayoutAndCreation) {
  TestPool pool;
  // The expected step is the row's bytes rounded up to a multiple of 4: 5 one-byte elements take
  // 8, 5 of three channels take 16 for 15, and 4 stay 4. The size is step times rows.
  struct Case {
    int cols, rows, bits, channels, step, size;
  } cases[] = {{5, 3, 8, 1, 8, 24},   {5, 3, 32, 1, 20, 60}, {5, 3, 128, 1, 80, 240},
               {5, 3, 8, 3, 16, 48},  {4, 2, 8, 1, 4, 8},    {0, 3, 8, 1, 0, 0}};
  for (const Case& c : cases) {
    MaskMatrix* m = fmMatrixCreate(pool.mem(), c.cols, c.rows, c.bits, c.channels);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->step, c.step);
    EXPECT_EQ(m->size, c.size);
    EXPECT_EQ(m->cols, c.cols);
    EXPECT_EQ(m->rows, c.rows);
    for (int y = 0; y < c.rows; ++y) EXPECT_EQ(m->rowPtrs[y], m->data + y * c.step);
    // Runs over the whole size, so the padding bytes must be zero as well.
    for (int i = 0; i < c.size; ++i) EXPECT_EQ(m->data[i], 0);
    fmMatrixFree(pool.mem(), &m);
    EXPECT_EQ(m, nullptr);
  }
  EXPECT_EQ(pool.live(), 0);
  EXPECT_EQ(fmMatrixCreate(pool.mem(), 5, 3, 16, 1), nullptr);
  EXPECT_EQ(fmMatrixCreate(pool.mem(), 5, 3, 8, 0), nullptr);
  EXPECT_EQ(fmMatrixCreate(pool.mem(), -1, 3, 8, 1), nullptr);
  // Here a single row of 32-bit elements already needs more bytes than an int32_t can count.
  EXPECT_EQ(fmMatrixCreate(pool.mem(), INT32_MAX, 2, 32, 1), nullptr);
  fmMatrixFree(pool.mem(), nullptr);
  vtrtest::ForEachAllocFailure(
      [](CvxMemHandle mem) {
        MaskMatrix* m = fmMatrixCreate(mem, 7, 5, 32, 1);
        int32_t rc = m != nullptr ? FM_OK : FM_ERR_NOMEM;
        // Also reached with m null after a failed creation, so freeing has to accept a pointer to
        // null.
        fmMatrixFree(mem, &m);
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK); });
}

TEST(FmMatrixTest, WidenAndNarrow) {
  TestPool pool;
  MaskMatrix* m8 = fmMatrixCreate(pool.mem(), 7, 3, 8, 1);
  MaskMatrix* m32 = fmMatrixCreate(pool.mem(), 7, 3, 32, 1);
  MaskMatrix* other = fmMatrixCreate(pool.mem(), 6, 3, 32, 1);
  const Grid g = RandomMask(7, 3, 5, false);
  Write(m8, g);
  fmMatrixWiden(m8, m32);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) EXPECT_EQ(fmMatrixRowU32(m32, y)[x], uint32_t(g[y][x]));
  }
  fmMatrixRowU32(m32, 1)[2] = 0x1234;  // the low byte is kept
  // The matrices differ by one column, so nothing may be copied and the element keeps the zero
  // from its creation.
  fmMatrixWiden(m8, other);
  EXPECT_EQ(fmMatrixRowU32(other, 0)[0], 0u);
  fmMatrixNarrow(m32, m8);
  EXPECT_EQ(m8->rowPtrs[1][2], 0x34);
  EXPECT_EQ(m8->rowPtrs[2][6], g[2][6]);
  fmMatrixFree(pool.mem(), &m8);
  fmMatrixFree(pool.mem(), &m32);
  fmMatrixFree(pool.mem(), &other);
}

TEST(FmMatrixTest, ClosingAgainstReference) {
  // The cases include a window wider than the matrix (5 x 4, r 3), a single element, and r 0,
  // where closing changes nothing.
  const std::vector<RandomCase> cases = {{9, 7, 1},  {13, 11, 2}, {5, 4, 3},
                                         {1, 1, 1},  {20, 3, 1},  {6, 6, 0}};
  // fmMaskDilate is held to a full closing, the max followed by the min, not to the max alone.
  CompareOnRandom(cases, 1, true, fmMaskDilate, RefClose);
  CompareOnRandom(cases, 20, false, fmMaskDilate, RefClose);
  TestPool pool;
  // r 1 fills a one-pixel gap between two set regions and keeps a lone pixel.
  MaskMatrix* m = fmMatrixCreate(pool.mem(), 11, 5, 8, 1);
  Grid g(5, std::vector<int>(11, 0));
  for (int y = 1; y <= 3; ++y) g[y][1] = g[y][2] = g[y][4] = g[y][5] = 255;
  g[2][9] = 255;
  Write(m, g);
  ASSERT_EQ(fmMaskDilate(pool.mem(), m, 1), FM_OK);
  Grid want = g;
  // Only column 3 fills. Rows 0 and 4 stay clear because the max window centred just outside the
  // matrix sees only that empty edge row, and the three-column gap between columns 5 and 9 is too
  // wide for r 1.
  for (int y = 1; y <= 3; ++y) want[y][3] = 255;
  EXPECT_EQ(Read(m), want);
  EXPECT_EQ(fmMaskDilate(pool.mem(), m, -1), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmMaskDilate(pool.mem(), nullptr, 1), FM_ERR_BAD_VALUE);
  fmMatrixFree(pool.mem(), &m);
  vtrtest::ForEachAllocFailure(
      [](CvxMemHandle mem) {
        MaskMatrix* mm = fmMatrixCreate(mem, 6, 5, 8, 1);
        if (mm == nullptr) return int32_t(FM_ERR_NOMEM);
        int32_t rc = fmMaskDilate(mem, mm, 2);
        fmMatrixFree(mem, &mm);
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK); });
}

TEST(FmMatrixTest, BoxMeanAgainstReference) {
  // 5 x 5 with r 2 has exactly one full window; 4 x 9 with r 2 has none, so the matrix must come
  // back unchanged.
  CompareOnRandom({{9, 7, 1}, {13, 11, 2}, {12, 9, 3}, {5, 5, 2}, {4, 9, 2}, {3, 3, 0}}, 40, false,
                  fmBoxMean, RefBoxMean);
  TestPool pool;
  // An all-255 window of radius 2 gives 255 x 25 x 2621 >> 16 = 254.
  MaskMatrix* m = fmMatrixCreate(pool.mem(), 5, 5, 8, 1);
  Write(m, Grid(5, std::vector<int>(5, 255)));
  ASSERT_EQ(fmBoxMean(pool.mem(), m, 2), FM_OK);
  EXPECT_EQ(m->rowPtrs[2][2], 254);
  // One row above the centre the window no longer fits, so the input 255 remains.
  EXPECT_EQ(m->rowPtrs[1][2], 255);
  EXPECT_EQ(fmBoxMean(pool.mem(), nullptr, 2), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmBoxMean(pool.mem(), m, -1), FM_ERR_BAD_VALUE);
  {
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(fmBoxMean(pool.mem(), m, 1), FM_ERR_NOMEM);
  }
  fmMatrixFree(pool.mem(), &m);
  EXPECT_EQ(pool.live(), 0);
}

TEST(FmMatrixTest, BlurThresholdDeadBand) {
  TestPool pool;
  // 5 x 5, radius 2: only the centre has a full window. 3002 x 2621 >> 16
  // = 120, inside the dead band 100..130, so the centre keeps its value.
  for (int centre : {255, 0}) {
    Grid g(5, std::vector<int>(5, 0));
    int rest = 3002 - centre;
    // Spreads the remainder in steps of up to 255 over all elements but the centre, index 12. For
    // centre 255 that is 2747, ten elements of 255 and one of 197, so both runs have the same sum
    // of 3002.
    for (int i = 0; i < 25 && rest > 0; ++i) {
      if (i == 12) continue;
      g[i / 5][i % 5] = std::min(rest, 255);
      rest -= g[i / 5][i % 5];
    }
    g[2][2] = centre;
    MaskMatrix* m = fmMatrixCreate(pool.mem(), 5, 5, 8, 1);
    Write(m, g);
    ASSERT_EQ(fmMaskBlurThreshold(pool.mem(), m, 2, 1, 100, 130), FM_OK);
    EXPECT_EQ(m->rowPtrs[2][2], centre);
    fmMatrixFree(pool.mem(), &m);
  }
  // On a random 0/255 mask every element follows its mean.
  const Grid g = RandomMask(17, 13, 9, true);
  const Grid mean = RefBoxMean(g, 2);
  MaskMatrix* m = fmMatrixCreate(pool.mem(), 17, 13, 8, 1);
  Write(m, g);
  ASSERT_EQ(fmMaskBlurThreshold(pool.mem(), m, 2, 1, 100, 130), FM_OK);
  const Grid out = Read(m);
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 17; ++x) {
      // Both comparisons are strict, so means of exactly 100 and 130 keep the input. In the border
      // of two elements the mean is the input itself, 0 or 255, and the rule returns it unchanged.
      int want = mean[y][x] > 130 ? 255 : (mean[y][x] < 100 ? 0 : g[y][x]);
      EXPECT_EQ(out[y][x], want) << x << " " << y;
    }
  }
  // A null matrix gives FM_ERR_NULL here, while fmBoxMean and fmMaskDilate answer
  // FM_ERR_BAD_VALUE.
  EXPECT_EQ(fmMaskBlurThreshold(pool.mem(), nullptr, 2, 1, 100, 130), FM_ERR_NULL);
  {
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(fmMaskBlurThreshold(pool.mem(), m, 2, 1, 100, 130), FM_ERR_NOMEM);
  }
  fmMatrixFree(pool.mem(), &m);
  EXPECT_EQ(pool.live(), 0);
}

}  // namespace
