// The paste of one face's matrix: Q10 sampling on a hand matrix, merge by
// maximum, clipping at the plane's edges, ratios, and empty regions.
#include "facemask/paste.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/memory.h"

namespace {

constexpr uint8_t kPad = 0xA5;

// A 12 x 12 plane (pitch 16, padding kPad) and a 5 x 5 matrix holding
// 10 row + col + 1.
struct PasteFixture {
  vtrtest::TestPool pool;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(16 * 12, kPad);
  MaskPlane plane{bytes.data(), 16, 12, 12};
  MaskMatrix* m = nullptr;
  explicit PasteFixture(uint8_t fill = 0) {
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) bytes[y * 16 + x] = fill;
    }
    m = fmMatrixCreate(pool.mem(), 5, 5, 8, 1);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 5; ++x) m->rowPtrs[y][x] = uint8_t(10 * y + x + 1);
    }
  }
  ~PasteFixture() { fmMatrixFree(pool.mem(), &m); }
  int at(int x, int y) const { return bytes[y * 16 + x]; }
  void expectPaddingKept() const {
    for (int y = 0; y < 12; ++y) {
      for (int x = 12; x < 16; ++x) ASSERT_EQ(bytes[y * 16 + x], kPad);
    }
  }
};

// Region 0..10 over 5 columns: step 1024 / (10 / 5) = 512, so target j reads
// (512 + 512 j) >> 10 = 0, 1, 1, 2, 2, 3, 3, 4, 4, and j = 9 (column 5) is
// skipped; rows alike, and the loop stops at row 9.
TEST(FmPasteTest, SamplesInQ10Steps) {
  for (int32_t imageWidth : {12, 24}) {  // ratio 1, and 2 with the region doubled
    PasteFixture f;
    const int32_t s = imageWidth / 12;
    const FaceRect roi{0, 0, 10 * s, 10 * s};
    ASSERT_EQ(fmPasteFace(f.m, &roi, imageWidth, &f.plane), FM_OK);
    const int src[] = {0, 1, 1, 2, 2, 3, 3, 4, 4};
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) {
        int want = x < 9 && y < 9 ? 10 * src[y] + src[x] + 1 : 0;
        EXPECT_EQ(f.at(x, y), want) << x << " " << y;
      }
    }
    f.expectPaddingKept();
  }
}

TEST(FmPasteTest, MergesByMaximumAndClipsAtTheEdges) {
  PasteFixture f(25);
  // From (5, 5): the plane ends after 7 columns and rows.
  const FaceRect roi{5, 5, 15, 15};
  ASSERT_EQ(fmPasteFace(f.m, &roi, 12, &f.plane), FM_OK);
  const int src[] = {0, 1, 1, 2, 2, 3, 3};
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      int v = x >= 5 && y >= 5 ? 10 * src[y - 5] + src[x - 5] + 1 : 0;
      EXPECT_EQ(f.at(x, y), v > 25 ? v : 25) << x << " " << y;
    }
  }
  f.expectPaddingKept();
  // A region starting left of and above the plane is clipped to it; its
  // rows and columns count from the clipped corner.
  PasteFixture g;
  const FaceRect before{-4, -4, 6, 6};
  ASSERT_EQ(fmPasteFace(g.m, &before, 12, &g.plane), FM_OK);
  EXPECT_EQ(g.at(0, 0), 1);
  EXPECT_EQ(g.at(5, 5), 10 * 3 + 3 + 1);
  EXPECT_EQ(g.at(6, 6), 0);
}

TEST(FmPasteTest, EmptyRegionsAndErrors) {
  PasteFixture f;
  for (FaceRect roi : {FaceRect{3, 3, 3, 9}, FaceRect{3, 3, 9, 3}, FaceRect{8, 3, 2, 9}}) {
    ASSERT_EQ(fmPasteFace(f.m, &roi, 12, &f.plane), FM_OK);
  }
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) ASSERT_EQ(f.at(x, y), 0);
  }
  // A matrix without columns gives an infinite quotient and a step of 0;
  // nothing is read.
  MaskMatrix* none = fmMatrixCreate(f.pool.mem(), 0, 0, 8, 1);
  const FaceRect roi{0, 0, 10, 10};
  EXPECT_EQ(fmPasteFace(none, &roi, 12, &f.plane), FM_OK);
  EXPECT_EQ(f.at(0, 0), 0);
  fmMatrixFree(f.pool.mem(), &none);
  EXPECT_EQ(fmPasteFace(f.m, &roi, 0, &f.plane), FM_ERR_ZERO_SCALE);
  EXPECT_EQ(fmPasteFace(nullptr, &roi, 12, &f.plane), FM_ERR_NULL);
  EXPECT_EQ(fmPasteFace(f.m, nullptr, 12, &f.plane), FM_ERR_NULL);
  MaskMatrix* wide = fmMatrixCreate(f.pool.mem(), 5, 5, 32, 1);
  EXPECT_EQ(fmPasteFace(wide, &roi, 12, &f.plane), FM_ERR_BAD_VALUE);
  fmMatrixFree(f.pool.mem(), &wide);
}

}  // namespace
