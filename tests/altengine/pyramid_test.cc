// Pyramid helpers: halving, doubling, bilinear resize, Laplacian analysis
// and the three-input blend.
#include "altengine/pyramid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/coded_image.h"
#include "support/random.h"

namespace {

using Plane = std::vector<uint16_t>;

struct Size {
  int32_t w;
  int32_t h;
};

std::vector<Size> LevelSizes(int32_t W, int32_t H, int32_t L) {
  std::vector<Size> s{{W, H}};
  for (int32_t l = 1; l < L; ++l) {
    Size n;
    altPyramidNextSize(s.back().w, s.back().h, &n.w, &n.h);
    s.push_back(n);
  }
  return s;
}

const int16_t* S16(const Plane& p) { return reinterpret_cast<const int16_t*>(p.data()); }

// The level buffers of one build, level 0 of image and weights random at 16
// times the 8-bit scale.
struct Pyramid {
  std::vector<Size> sz;
  std::vector<Plane> img, wgt, lap;
  Plane scratch;

  Pyramid(int32_t W, int32_t H, int32_t L, uint32_t seed)
      : sz(LevelSizes(W, H, L)), img(L), wgt(L), lap(L - 1) {
    for (int32_t l = 0; l < L; ++l) {
      img[l].resize(size_t(sz[l].w) * sz[l].h);
      wgt[l].resize(img[l].size());
      if (l + 1 < L) lap[l].resize(img[l].size());
    }
    vtrtest::Rng rng(seed);
    for (size_t i = 0; i < img[0].size(); ++i) {
      img[0][i] = uint16_t(16 * (rng.next() >> 24));
      wgt[0][i] = uint16_t(16 * (rng.next() >> 24));
    }
    scratch.resize(img[0].size());
  }

  void Build(AltResizeStep step) {
    std::vector<uint16_t*> ip, wp, lp;
    for (auto& p : img) ip.push_back(p.data());
    for (auto& p : wgt) wp.push_back(p.data());
    for (auto& p : lap) lp.push_back(p.data());
    altLaplacianBuild(ip.data(), wp.data(), lp.data(), sz[0].w, sz[0].h, int32_t(img.size()),
                      scratch.data(), step);
  }
};

// Enlarges level l + 1 (size n) to level l (size c) the way the build does.
void ExpandLike(const Plane& coarse, Size n, Plane& out, Size c, AltResizeStep step) {
  if (std::min(c.w, c.h) < kAltPyramidFloorSide) {
    altResizeBilinear16(S16(coarse), n.w, n.h, n.w, out.data(), c.w, c.h, c.w, step);
  } else {
    altExpand2x(S16(coarse), n.w, n.h, reinterpret_cast<int16_t*>(out.data()), c.w, c.h);
  }
}

TEST(AltPyramid, LevelSizes) {
  int32_t w, h;
  altPyramidNextSize(15, 9, &w, &h);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 5);
  altPyramidNextSize(16, 16, &w, &h);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  altPyramidNextSize(31, 17, &w, &h);
  EXPECT_EQ(w, 15);
  EXPECT_EQ(h, 8);
  altPyramidNextSize(1, 1, &w, &h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
}

// Build, then collapse without blending: each level enlarged the same way
// plus its Laplacian gives level 0 back exactly, with either resize step.
TEST(AltLaplacianBuild, CollapseGivesLevelZeroBack) {
  const Size sizes[] = {{1, 1},   {2, 3},     {15, 9},    {16, 16}, {33, 41},
                        {41, 33}, {180, 320}, {500, 374}, {11, 20}, {7, 30}};
  for (AltResizeStep step : {kAltStepWidth, kAltStepPerAxis}) {
    for (Size s0 : sizes) {
      SCOPED_TRACE(testing::Message() << s0.w << "x" << s0.h << " step " << int(step));
      int32_t L = 1;
      for (int32_t m = std::min(s0.w, s0.h); m > 1; m = m < 16 ? (m + 1) >> 1 : m >> 1) ++L;
      L = std::max(L, 3);  // small sizes keep halving at 1 x 1
      Pyramid p(s0.w, s0.h, L, uint32_t(s0.w * 31 + s0.h));
      const Plane level0 = p.img[0];
      p.Build(step);
      EXPECT_EQ(p.img[0], level0);
      Plane out = p.img[L - 1];
      for (int32_t l = L - 2; l >= 0; --l) {
        Plane up(size_t(p.sz[l].w) * p.sz[l].h);
        ExpandLike(out, p.sz[l + 1], up, p.sz[l], step);
        for (size_t i = 0; i < up.size(); ++i) up[i] = uint16_t(up[i] + p.lap[l][i]);
        out.swap(up);
      }
      EXPECT_EQ(out, level0);
    }
  }
}

TEST(AltReduce, KernelByHand) {
  // A 4 x 4 source halved to 2 x 2: output (0, 0) weighs rows 0, 0, 1 and
  // columns 0, 0, 1 by 1, 2, 1 (row and column -1 taken as 0).
  Plane src(16);
  for (int32_t i = 0; i < 16; ++i) src[i] = uint16_t(16 * i);
  Plane dst(4, 0xFFFF);
  altReduce2x(S16(src), 4, dst.data(), 2, 2, 2);
  auto v = [&](int32_t r0, int32_t r1, int32_t r2, int32_t c) {
    return src[r0 * 4 + c] + 2 * src[r1 * 4 + c] + src[r2 * 4 + c];
  };
  EXPECT_EQ(dst[0], (v(0, 0, 1, 0) + 2 * v(0, 0, 1, 0) + v(0, 0, 1, 1)) >> 4);
  EXPECT_EQ(dst[3], (v(1, 2, 3, 1) + 2 * v(1, 2, 3, 2) + v(1, 2, 3, 3)) >> 4);
  // The rounding-up twin on 3 x 3: the last row and column repeat.
  Plane odd(9);
  for (int32_t i = 0; i < 9; ++i) odd[i] = uint16_t(16 * i);
  Plane half(4, 0xFFFF);
  altReduce2xCeil(S16(odd), 3, 3, 3, half.data(), 2, 2, 2);
  // Output (1, 1): rows 1, 2, 2 and columns 1, 2, 2 of the source.
  auto w = [&](int32_t c) { return odd[3 + c] + 2 * odd[6 + c] + odd[6 + c]; };
  EXPECT_EQ(half[3], (w(1) + 2 * w(2) + w(2)) >> 4);
  // Negative samples floor.
  Plane neg(4, uint16_t(-1));
  Plane one(1);
  altReduce2x(S16(neg), 2, one.data(), 1, 1, 1);
  EXPECT_EQ(int16_t(one[0]), -1);
  // A size that is not the rounded-up half writes nothing.
  Plane untouched(4, 0x7777);
  altReduce2xCeil(S16(odd), 3, 3, 3, untouched.data(), 2, 1, 2);
  EXPECT_EQ(untouched[0], 0x7777);
}

TEST(AltExpand2x, ByHand) {
  const int16_t one[1] = {-37};
  for (int32_t side : {2, 3}) {
    std::vector<int16_t> d(side * side, 0);
    altExpand2x(one, 1, 1, d.data(), side, side);
    for (int16_t v : d) EXPECT_EQ(v, -37) << side;
  }
  // a = 0, b = 16, d = 32, e = 64; the odd last column and row repeat.
  const int16_t s[4] = {0, 16, 32, 64};
  std::vector<int16_t> d(25, 0);
  altExpand2x(s, 2, 2, d.data(), 5, 5);
  const int16_t want[25] = {0,  8,  16, 16, 16,  //
                            16, 28, 40, 40, 40,  //
                            32, 48, 64, 64, 64,  //
                            32, 48, 64, 64, 64,  //
                            32, 48, 64, 64, 64};
  for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(d[i], want[i]) << i;
  // Signed sums floor: (-1 - 2) >> 1 = -2, (-1 - 2 - 2 - 2 + 2) >> 2 = -2.
  const int16_t n[4] = {-1, -2, -2, -2};
  std::vector<int16_t> e(16, 0);
  altExpand2x(n, 2, 2, e.data(), 4, 4);
  EXPECT_EQ(e[1], -2);
  EXPECT_EQ(e[4], -2);
  EXPECT_EQ(e[5], -2);
  // Sizes other than twice the source (or one more) write nothing.
  std::vector<int16_t> f(36, 9);
  altExpand2x(n, 2, 2, f.data(), 6, 6);
  EXPECT_EQ(f[0], 9);
}

TEST(AltResizeBilinear16, DoublingWeightsAndFirstRowAndColumn) {
  Plane src(16);
  for (int32_t i = 0; i < 16; ++i) src[i] = uint16_t((i * 37 + 5) * 16 % 4000);
  for (AltResizeStep step : {kAltStepWidth, kAltStepPerAxis}) {
    Plane dst(64, 0);
    altResizeBilinear16(S16(src), 4, 4, 4, dst.data(), 8, 8, 8, step);
    EXPECT_EQ(dst[0], src[0]);
    // Columns 1 and 2 of row 0 lie 1/4 and 3/4 from column 0 to column 1:
    // weights 64 and 192 in 1/256; rows likewise.
    EXPECT_EQ(dst[1], (192 * src[0] + 64 * src[1]) >> 8);
    EXPECT_EQ(dst[2], (64 * src[0] + 192 * src[1]) >> 8);
    EXPECT_EQ(dst[8], (192 * src[0] + 64 * src[4]) >> 8);
    EXPECT_EQ(dst[16], (64 * src[0] + 192 * src[4]) >> 8);
    EXPECT_EQ(dst[9],
              (192 * ((192 * src[0] + 64 * src[1])) + 64 * (192 * src[4] + 64 * src[5])) >> 16);
    // The first output row comes from source row 0 alone, the first column
    // from source column 0 alone: they sit before the first source centre.
    Plane row(8, 0), col(8, 0);
    const Plane col0{src[0], src[4], src[8], src[12]};
    altResizeBilinear16(S16(src), 4, 1, 4, row.data(), 8, 1, 8, kAltStepPerAxis);
    altResizeBilinear16(S16(col0), 1, 4, 1, col.data(), 1, 8, 1, kAltStepPerAxis);
    for (int32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(dst[i], row[i]) << i;
      EXPECT_EQ(dst[i * 8], col[i]) << i;
    }
    EXPECT_EQ(dst[7], src[3]);
  }
}

// The three-frame copy steps down by srcW / dstW: a 6 x 10 level enlarged
// to 11 x 20 (as in a 720 x 1280 frame's level 4) reaches source row 10 at
// output row 19, which the limit keeps on row 9. The source buffer is exact,
// so AddressSanitizer sees any read past it.
TEST(AltResizeBilinear16, WidthStepStaysInsideThePortraitLevel) {
  Plane src(6 * 10);
  for (int32_t i = 0; i < 60; ++i) src[i] = uint16_t(16 * ((i * 29 + 3) % 256));
  Plane dst(11 * 20, 0);
  altResizeBilinear16(S16(src), 6, 10, 6, dst.data(), 11, 20, 11, kAltStepWidth);
  Plane row9(11, 0);
  altResizeBilinear16(S16(src) + 9 * 6, 6, 1, 6, row9.data(), 11, 1, 11, kAltStepWidth);
  for (int32_t x = 0; x < 11; ++x) EXPECT_EQ(dst[19 * 11 + x], row9[x]) << x;
  // The two-frame copy steps down by srcH / dstH and differs inside.
  Plane pair(11 * 20, 0);
  altResizeBilinear16(S16(src), 6, 10, 6, pair.data(), 11, 20, 11, kAltStepPerAxis);
  EXPECT_NE(pair, dst);
  for (int32_t x = 0; x < 11; ++x) EXPECT_EQ(pair[x], dst[x]);  // row 0 the same
}

TEST(AltBlendLevel3, WeightedMeanTruncatedAndZeroWeights) {
  const uint16_t lA[4] = {100, uint16_t(-7), 5, 1000};
  const uint16_t lR[4] = {200, 50, 6, 2000};
  const uint16_t lB[4] = {300, 60, 7, 3000};
  const int16_t wA[4] = {1, 2, 0, 4080};
  const int16_t wR[4] = {2, 0, 0, 4080};
  const int16_t wB[4] = {3, 0, 0, 4080};
  uint16_t out[4] = {};
  altBlendLevel3(lA, lR, lB, wA, wR, wB, out, 2, 2);
  EXPECT_EQ(out[0], (100 + 400 + 900 + 3) / 6);
  EXPECT_EQ(int16_t(out[1]), -6);  // (-14 + 1) / 2 truncates toward zero
  EXPECT_EQ(out[2], 6);            // no weight: the reference
  EXPECT_EQ(out[3], 2000);
}

// The resize steps are single precision: the levels hash the same on every
// target.
TEST(AltLaplacianBuild, LevelsHashTheSameOnEveryTarget) {
  uint32_t h = 2166136261u;
  for (AltResizeStep step : {kAltStepWidth, kAltStepPerAxis}) {
    Pyramid p(41, 23, 5, 77);
    p.Build(step);
    for (const auto* set : {&p.img, &p.wgt, &p.lap}) {
      for (const Plane& level : *set) {
        h = vtrtest::HashRows(reinterpret_cast<const uint8_t*>(level.data()), 0,
                              int64_t(level.size()) * 2, 1, h);
      }
    }
  }
  EXPECT_EQ(h, 1759284828u);
}

}  // namespace
