// Full-size mesh warp: the constant and bilinear paths against a per-pixel
// transcription of the rules, edge limits, and the two thread bodies.
#include "altengine/mesh_warp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/test_image.h"
#include "image/thread.h"
#include "support/coded_image.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::TestImage;
using vtrtest::TestPool;

constexpr int32_t kShift = 8;
constexpr int32_t kCell = 256;

struct Grid {
  int32_t cols, rows;
  std::vector<int32_t> x, y;
  Grid(int32_t W, int32_t H)
      : cols((W + 255) / 256 + 2),
        rows((H + 255) / 256 + 2),
        x(cols * rows, 0),
        y(cols * rows, 0) {}
  int32_t& X(int32_t i, int32_t j) { return x[j * cols + i]; }
  int32_t& Y(int32_t i, int32_t j) { return y[j * cols + i]; }
};

void Warp(const PlanarImage* src, PlanarImage* dst, const Grid& g) {
  std::vector<int32_t> sx(g.x.size()), sy(g.y.size());
  altMeshWarpNv(src, dst, g.x.data(), g.y.data(), sx.data(), sy.data(), kCell, kShift, g.cols,
                g.rows);
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Per pixel, from the rules as written: which segment, the displacement at
// the segment start stepped to the pixel's 4-pixel group, and the path.
struct Reference {
  const PlanarImage* src;
  const Grid& g;
  int32_t W, H;

  int64_t Slope(const std::vector<int32_t>& p, int32_t i, int32_t j) const {
    const int32_t c = std::min(i, g.cols - 2);
    return int64_t(p[j * g.cols + c + 1]) - p[j * g.cols + c];
  }

  // Everything about pixel column x of row y.
  struct At {
    bool constant;
    int64_t x0, end;
    int64_t sx, sy;  // constant: at x0; bilinear: at the pixel's step start xs
    int64_t xs;
  };

  At Locate(int32_t x, int32_t y) const {
    const int64_t half = kCell / 2;
    const int64_t t = y + half, j = t >> kShift, fy = t - (j << kShift);
    const int64_t m = x < half ? 0 : 1 + (x - half) / kCell;
    At a{};
    a.x0 = m == 0 ? 0 : half + (m - 1) * kCell;
    a.end = std::min<int64_t>(half + m * kCell, W);
    const int64_t fx = (a.x0 + half) % kCell;
    auto disp = [&](const std::vector<int32_t>& p) {
      const int64_t r0 = int64_t(p[j * g.cols + m]) * kCell + fx * Slope(p, int32_t(m), int32_t(j));
      const int64_t r1 =
          int64_t(p[(j + 1) * g.cols + m]) * kCell + fx * Slope(p, int32_t(m), int32_t(j + 1));
      return r0 * kCell + fy * (r1 - r0);
    };
    auto step = [&](const std::vector<int32_t>& p) {
      const int64_t s0 = Slope(p, int32_t(m), int32_t(j)),
                    s1 = Slope(p, int32_t(m), int32_t(j + 1));
      return 4 * (s0 * kCell + fy * (s1 - s0));
    };
    const int64_t ix = step(g.x), iy = step(g.y);
    a.constant = ix == 0 && iy == 0;
    const int64_t k = a.constant ? 0 : (x - a.x0) / 4;
    a.xs = a.x0 + 4 * k;
    a.sx = 16 * a.xs - ((disp(g.x) + k * ix) >> 12);
    a.sy = 16 * int64_t(y) - ((disp(g.y) + k * iy) >> 12);
    return a;
  }

  uint8_t SrcY(int64_t x, int64_t y) const { return src->plane[0][y * src->pitch[0] + x]; }
  uint8_t SrcC(int64_t b, int64_t r) const { return src->plane[1][r * src->pitch[1] + b]; }

  // Constant path: the run's source column for the pixel, or -1 / -2 when
  // the clipped run leaves it (left fill, right fill); also the row.
  void ConstantSource(const At& a, int32_t x, int64_t* col, int64_t* row) const {
    const int64_t rx = (a.sx >> 4) + ((a.sx & 15) >= 9);
    *row = Clamp((a.sy >> 4) + ((a.sy & 15) >= 9), 0, H - 1);
    const int64_t len = a.end - a.x0;
    const int64_t s = rx < 0 ? std::min<int64_t>((1 - rx) & ~1, len) : 0;
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(len - s, W - (rx + s)));
    const int64_t o = x - a.x0;
    *col = o < s ? -1 : (o - s < n ? rx + o : -2);
  }

  uint8_t Luma(int32_t x, int32_t y) const {
    const At a = Locate(x, y);
    if (a.constant) {
      int64_t col, row;
      ConstantSource(a, x, &col, &row);
      return SrcY(col == -1 ? 0 : (col == -2 ? W - 1 : col), row);
    }
    const int64_t ix = Clamp(a.sx >> 4, 0, W - 5), iy = Clamp(a.sy >> 4, 0, H - 2);
    const int64_t ax = a.sx & 15, ay = a.sy & 15, n = x - a.xs;
    const int64_t h0 = 16 * SrcY(ix + n, iy) + ax * (SrcY(ix + n + 1, iy) - SrcY(ix + n, iy));
    const int64_t h1 =
        16 * SrcY(ix + n, iy + 1) + ax * (SrcY(ix + n + 1, iy + 1) - SrcY(ix + n, iy + 1));
    return uint8_t(Clamp((16 * h0 + ay * (h1 - h0)) >> 8, 0, 255));
  }

  // Chroma byte b of chroma row r: the odd luma row's bilinear value when it
  // has one, else what the even row wrote.
  uint8_t Chroma(int32_t b, int32_t r) const {
    for (int32_t y : {2 * r + 1, 2 * r}) {
      const At a = Locate(b, y);
      if (!a.constant) {
        const int64_t ix = Clamp(a.sx >> 4, 0, W - 5), iy = Clamp(a.sy >> 4, 0, H - 2);
        const int64_t cx = ((a.sx & 15) >= 9 ? ix + 1 : ix) & ~1;
        const int64_t cy = ((a.sy & 15) >= 9 ? iy + 1 : iy) >> 1;
        return SrcC(cx + (b - a.xs), cy);
      }
      if (y & 1) continue;
      int64_t col, row;
      ConstantSource(a, b, &col, &row);
      const int64_t rx = (a.sx >> 4) + ((a.sx & 15) >= 9);
      if (col == -1) return SrcC(b & 1, row >> 1);
      if (col == -2) return SrcC(W - 2 + (b & 1), row >> 1);
      return SrcC((rx & ~1) + (b - a.x0), row >> 1);
    }
    return 0;
  }
};

// Compares dst with the reference inside W (the pitch padding is free).
void ExpectReference(const PlanarImage* src, const PlanarImage* dst, const Grid& g) {
  const Reference ref{src, g, src->width, src->height};
  for (int32_t y = 0; y < src->height; ++y) {
    for (int32_t x = 0; x < src->width; ++x) {
      ASSERT_EQ(dst->plane[0][y * dst->pitch[0] + x], ref.Luma(x, y)) << "Y " << x << "," << y;
    }
  }
  for (int32_t r = 0; r < src->height / 2; ++r) {
    for (int32_t b = 0; b < src->width; ++b) {
      ASSERT_EQ(dst->plane[1][r * dst->pitch[1] + b], ref.Chroma(b, r)) << "C " << b << "," << r;
    }
  }
}

void RandomSource(const PlanarImage* img, uint32_t seed) {
  vtrtest::FillRandom(img->plane[0], size_t(img->pitch[0]) * img->height, seed);
  vtrtest::FillRandom(img->plane[1], size_t(img->pitch[1]) * (img->height / 2), seed + 1);
}

TEST(AltMeshWarpNv, ZeroGridGivesTheSource) {
  TestPool pool;
  for (auto [W, H] : {std::pair{64, 40}, {258, 300}, {6, 2}}) {
    SCOPED_TRACE(testing::Message() << W << "x" << H);
    TestImage src(pool.mem(), W, H, IMG_FMT_NV21);
    TestImage dst(pool.mem(), W, H, IMG_FMT_NV21);
    RandomSource(src.get(), 5);
    vtrtest::FillBytes(dst.get(), 0xCD);
    Warp(src.get(), dst.get(), Grid(W, H));
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) ASSERT_EQ(dst.at(0, x, y), src.at(0, x, y)) << x << "," << y;
    }
    for (int32_t r = 0; r < H / 2; ++r) {
      for (int32_t b = 0; b < W; ++b) ASSERT_EQ(dst.at(1, b, r), src.at(1, b, r)) << b << "," << r;
    }
  }
}

TEST(AltMeshWarpNv, WholePixelShiftTakesTheConstantPath) {
  // Every node (5, -3): destination (x, y) takes source (x - 5, y + 3), rows
  // past the bottom the last row, columns left of 0 column 0. Chroma moves
  // by whole pairs from the run's start: 6 bytes, from even rows.
  TestPool pool;
  const int32_t W = 300, H = 40;
  TestImage src(pool.mem(), W, H, IMG_FMT_NV21);
  TestImage dst(pool.mem(), W, H, IMG_FMT_NV21);
  RandomSource(src.get(), 9);
  vtrtest::FillBytes(dst.get(), 0xCD);
  Grid g(W, H);
  for (int32_t& v : g.x) v = 5;
  for (int32_t& v : g.y) v = -3;
  Warp(src.get(), dst.get(), g);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      ASSERT_EQ(dst.at(0, x, y), src.at(0, std::max(x - 5, 0), std::min(y + 3, H - 1)))
          << x << "," << y;
    }
  }
  for (int32_t r = 0; r < H / 2; ++r) {
    const int32_t sr = std::min(2 * r + 3, H - 1) >> 1;
    for (int32_t b = 0; b < W; ++b) {
      ASSERT_EQ(dst.at(1, b, r), src.at(1, b >= 6 ? b - 6 : (b & 1), sr)) << b << "," << r;
    }
  }
  ExpectReference(src.get(), dst.get(), g);
}

TEST(AltMeshWarpNv, ConstantFractionsRoundAtNineSixteenths) {
  // Node rows 2 and 3 displaced by one pixel, rows 0 and 1 not: on the rows
  // between node rows 1 and 2 the displacement is (y - 128) / 256 pixels,
  // constant along the row. Row 256 is half a pixel off (8/16: rounds
  // down, one pixel); row 250 is 7/16 off (9/16 past the pixel before:
  // rounds up, no shift).
  TestPool pool;
  const int32_t W = 64, H = 512;
  TestImage src(pool.mem(), W, H, IMG_FMT_NV21);
  TestImage dst(pool.mem(), W, H, IMG_FMT_NV21);
  RandomSource(src.get(), 11);
  for (bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    Grid g(W, H);
    for (int32_t j = 2; j < g.rows; ++j) {
      for (int32_t i = 0; i < g.cols; ++i) (vertical ? g.Y(i, j) : g.X(i, j)) = 1;
    }
    Warp(src.get(), dst.get(), g);
    for (int32_t x = 0; x < W; ++x) {
      if (vertical) {
        EXPECT_EQ(dst.at(0, x, 256), src.at(0, x, 255));
        EXPECT_EQ(dst.at(0, x, 250), src.at(0, x, 250));
      } else {
        EXPECT_EQ(dst.at(0, x, 256), src.at(0, std::max(x - 1, 0), 256));
        EXPECT_EQ(dst.at(0, x, 250), src.at(0, x, 250));
      }
    }
    ExpectReference(src.get(), dst.get(), g);
  }
}

// Smooth random grids, some nodes equal to their left neighbour so that
// constant and bilinear segments meet, some large enough to leave the frame.
Grid RandomGrid(int32_t W, int32_t H, uint32_t seed, int32_t range) {
  Grid g(W, H);
  vtrtest::Rng rng(seed);
  for (int32_t j = 0; j < g.rows; ++j) {
    for (int32_t i = 0; i < g.cols; ++i) {
      const bool repeat = i > 0 && (rng.next() & 1);
      g.X(i, j) = repeat ? g.X(i - 1, j) : int32_t(rng.below(2 * range + 1)) - range;
      g.Y(i, j) = repeat ? g.Y(i - 1, j) : int32_t(rng.below(2 * range + 1)) - range;
    }
  }
  return g;
}

TEST(AltMeshWarpNv, RandomGridsEqualThePerPixelRules) {
  TestPool pool(size_t(16) << 20);
  for (int32_t W : {512, 258, 262}) {
    const int32_t H = 300;
    TestImage src(pool.mem(), W, H, IMG_FMT_NV21);
    TestImage dst(pool.mem(), W, H, IMG_FMT_NV21);
    RandomSource(src.get(), uint32_t(W));
    for (int32_t range : {3, 12, 60}) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(testing::Message() << "W " << W << " range " << range << " seed " << seed);
        const Grid g = RandomGrid(W, H, seed * 100 + uint32_t(range), range);
        vtrtest::FillBytes(dst.get(), 0xCD);
        Warp(src.get(), dst.get(), g);
        ExpectReference(src.get(), dst.get(), g);
      }
    }
  }
}

TEST(AltMeshWarpNv, SourceColumnLimitedToWidthMinusFive) {
  // Node i displaced by -64 i pixels: the source runs 1.25 times as fast as
  // the destination and leaves the frame on the right; the fraction stays 0
  // (whole pixels per 4-pixel step), so limited steps copy columns W - 5 ..
  // W - 2 of their own row.
  TestPool pool;
  const int32_t W = 258, H = 16;
  TestImage src(pool.mem(), W, H, IMG_FMT_NV21);
  TestImage dst(pool.mem(), W, H, IMG_FMT_NV21);
  RandomSource(src.get(), 21);
  Grid g(W, H);
  for (int32_t j = 0; j < g.rows; ++j) {
    for (int32_t i = 0; i < g.cols; ++i) g.X(i, j) = -64 * i;
  }
  Warp(src.get(), dst.get(), g);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t n = 0; n < 2; ++n) {
      EXPECT_EQ(dst.at(0, 256 + n, y), src.at(0, W - 5 + n, std::min(y, H - 2))) << y;
    }
  }
  ExpectReference(src.get(), dst.get(), g);
}

TEST(AltMeshWarpNv, UnusableArgumentsWriteNothing) {
  TestPool pool;
  TestImage src(pool.mem(), 64, 40, IMG_FMT_NV21);
  TestImage odd(pool.mem(), 64, 41, IMG_FMT_NV21);
  TestImage narrow(pool.mem(), 5, 40, IMG_FMT_NV21);
  TestImage dst(pool.mem(), 64, 40, IMG_FMT_NV21);
  RandomSource(src.get(), 2);
  RandomSource(odd.get(), 3);
  vtrtest::FillBytes(dst.get(), 0xCD);
  Grid g(64, 41);
  std::vector<int32_t> sx(g.x.size()), sy(g.y.size());
  const int32_t c = g.cols, r = g.rows;
  altMeshWarpNv(odd.get(), dst.get(), g.x.data(), g.y.data(), sx.data(), sy.data(), 256, 8, c, r);
  altMeshWarpNv(narrow.get(), dst.get(), g.x.data(), g.y.data(), sx.data(), sy.data(), 256, 8, c,
                r);
  altMeshWarpNv(src.get(), odd.get(), g.x.data(), g.y.data(), sx.data(), sy.data(), 256, 8, c, r);
  altMeshWarpNv(src.get(), dst.get(), g.x.data(), g.y.data(), sx.data(), sy.data(), 256, 8, 1, r);
  altMeshWarpNv(src.get(), dst.get(), g.x.data(), g.y.data(), sx.data(), sy.data(), 128, 8, c, r);
  altMeshWarpNv(src.get(), dst.get(), nullptr, g.y.data(), sx.data(), sy.data(), 256, 8, c, r);
  altMeshWarpNv(nullptr, dst.get(), g.x.data(), g.y.data(), sx.data(), sy.data(), 256, 8, c, r);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(dst.at(0, x, y), 0xCD);
  }
}

struct TaskImages {
  TestImage srcA, dstA, dstB, refA, refB;
  Grid gA, gB;
  std::vector<int32_t> slopes;
  MeshWarpTask task{};
  TaskImages(CvxMemHandle mem, int32_t W, int32_t H)
      : srcA(mem, W, H, IMG_FMT_NV21),
        dstA(mem, W, H, IMG_FMT_NV21),
        dstB(mem, W, H, IMG_FMT_NV21),
        refA(mem, W, H, IMG_FMT_NV21),
        refB(mem, W, H, IMG_FMT_NV21),
        gA(RandomGrid(W, H, 7, 9)),
        gB(RandomGrid(W, H, 8, 9)),
        slopes(4 * gA.x.size()) {
    RandomSource(srcA.get(), 31);
    const size_t q = gA.x.size();
    task = MeshWarpTask{srcA.get(),
                        dstA.get(),
                        dstA.get(),
                        dstB.get(),
                        gA.x.data(),
                        gA.y.data(),
                        slopes.data(),
                        slopes.data() + q,
                        gB.x.data(),
                        gB.y.data(),
                        slopes.data() + 2 * q,
                        slopes.data() + 3 * q,
                        256,
                        8,
                        gA.cols,
                        gA.rows};
    // B's source is A's destination: B sees A's result only if A ran first.
    Warp(srcA.get(), refA.get(), gA);
    Warp(refA.get(), refB.get(), gB);
  }
};

bool SameImage(const TestImage& a, const TestImage& b) {
  const PlanarImage* x = a.get();
  const PlanarImage* y = b.get();
  return vtrtest::HashRows(x->plane[0], x->pitch[0], x->width, x->height) ==
             vtrtest::HashRows(y->plane[0], y->pitch[0], y->width, y->height) &&
         vtrtest::HashRows(x->plane[1], x->pitch[1], x->width, x->height / 2) ==
             vtrtest::HashRows(y->plane[1], y->pitch[1], y->width, y->height / 2);
}

TEST(AltMeshWarpTask, ThreeFrameBodyWarpsAThenB) {
  TestPool pool;
  TaskImages t(pool.mem(), 262, 60);
  EXPECT_EQ(altMeshWarpTask(&t.task), nullptr);
  EXPECT_TRUE(SameImage(t.dstA, t.refA));
  EXPECT_TRUE(SameImage(t.dstB, t.refB));
  EXPECT_EQ(altMeshWarpTask(nullptr), nullptr);
  EXPECT_EQ(altMeshWarpTaskPair(nullptr), nullptr);
}

TEST(AltMeshWarpTask, OnItsOwnThreadEqualsInline) {
  TestPool pool;
  TaskImages t(pool.mem(), 262, 60);
  ThreadHandle h = thrCreate(altMeshWarpTask, &t.task);
  ASSERT_NE(h, 0u);
  thrJoin(h, -1);
  thrRelease(h);
  EXPECT_TRUE(SameImage(t.dstA, t.refA));
  EXPECT_TRUE(SameImage(t.dstB, t.refB));
  // The two-frame body warps A alone.
  vtrtest::FillBytes(t.dstA.get(), 0);
  vtrtest::FillBytes(t.dstB.get(), 0x11);
  h = thrCreate(altMeshWarpTaskPair, &t.task);
  ASSERT_NE(h, 0u);
  thrJoin(h, -1);
  EXPECT_TRUE(SameImage(t.dstA, t.refA));
  EXPECT_EQ(t.dstB.at(0, 0, 0), 0x11);
}

TEST(AltMeshWarpNv, ResultHashIsTheSameOnEveryTarget) {
  TestPool pool;
  const int32_t W = 262, H = 60;
  vtrtest::CodedImage src(pool.mem(), W, H, IMG_FMT_NV21);
  TestImage dst(pool.mem(), W, H, IMG_FMT_NV21);
  Warp(src.get(), dst.get(), RandomGrid(W, H, 5, 30));
  const PlanarImage* d = dst.get();
  uint32_t h = vtrtest::HashRows(d->plane[0], d->pitch[0], W, H);
  h = vtrtest::HashRows(d->plane[1], d->pitch[1], W, H / 2, h);
  EXPECT_EQ(h, 737419503u);
}

}  // namespace
