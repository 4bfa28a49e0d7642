// Block-wise perspective warp: block size, translations, clipping, the
// affine oracle and every format's kernel.
#include "align/warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "align/homography.h"
#include "align/warp_kernels.h"
#include "support/fast_rows.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::TestPool;

// A created image that frees itself.
class Image {
 public:
  Image(TestPool& pool, int32_t w, int32_t h, uint32_t format) : pool_(pool) {
    EXPECT_EQ(imgCreate(&img_, w, h, format, pool.mem()), HDR_OK);
  }
  ~Image() { imgDestroy(&img_, pool_.mem()); }
  PlanarImage* get() const { return img_; }
  PlanarImage* operator->() const { return img_; }
  uint8_t& At(int32_t plane, int32_t x, int32_t y) const {
    return img_->plane[plane][int64_t(y) * img_->pitch[plane] + x];
  }
  uint16_t Get16(int32_t x, int32_t y) const {  // 16-bit sample x of row y
    uint16_t v;
    std::memcpy(&v, &img_->plane[0][int64_t(y) * img_->pitch[0] + 2 * x], 2);
    return v;
  }
  void Set16(int32_t x, int32_t y, uint16_t v) const {
    std::memcpy(&img_->plane[0][int64_t(y) * img_->pitch[0] + 2 * x], &v, 2);
  }
  void FillPlane(int32_t plane, int32_t rows, uint8_t v) const {
    std::memset(img_->plane[plane], v, size_t(img_->pitch[plane]) * rows);
  }

 private:
  TestPool& pool_;
  PlanarImage* img_ = nullptr;
};

// A smooth pattern in 20..230.
uint8_t Smooth(int32_t x, int32_t y, int32_t plane) {
  return uint8_t(125 + 105 * std::sin(0.11 * x + 0.05 * plane) * std::cos(0.08 * y - 0.03 * plane));
}

// Every plane of img (the first `planes`) filled with Smooth.
void FillSmooth(const Image& img, int32_t planes) {
  for (int pl = 0; pl < planes; ++pl)
    for (int y = 0; y < img->height; ++y)
      for (int x = 0; x < img->width; ++x) img.At(pl, x, y) = Smooth(x, y, pl);
}

void Map(const Homography& h, double x, double y, double* u, double* v) {
  double w = 1.0 - h.p[0] * x - h.p[1] * y;
  *u = (h.m[0] * x + h.m[1] * y + h.t[0]) / w;
  *v = (h.m[2] * x + h.m[3] * y + h.t[1]) / w;
}

// Per-pixel reference: the exact source position, floored to sixteenths,
// blended like the warp. -1 when the position has no right or lower
// neighbour in a w x h source.
int32_t Oracle(const Image& src, int32_t plane, const Homography& h, int32_t x, int32_t y) {
  double u, v;
  Map(h, x, y, &u, &v);
  int64_t u16 = int64_t(std::floor(16 * u)), v16 = int64_t(std::floor(16 * v));
  int64_t sx = u16 >> 4, sy = v16 >> 4;
  if (sx < 0 || sy < 0 || sx + 1 >= src->width || sy + 1 >= src->height) return -1;
  auto s = [&](int64_t cx, int64_t cy) { return int32_t(src.At(plane, int32_t(cx), int32_t(cy))); };
  return alnBilinear4(s(sx, sy), s(sx + 1, sy), s(sx, sy + 1), s(sx + 1, sy + 1), int32_t(u16 & 15),
                      int32_t(v16 & 15));
}

const Homography kIdentity = {{1, 0, 0, 1}, {0, 0}, {0, 0}};
// A small rotation and scale about the middle of a 97 x 75 image.
const Homography kAffine = {{1.01 * std::cos(0.02), -std::sin(0.02), std::sin(0.02), 0.995 * std::cos(0.02)},
                            {0.7, -1.3},
                            {0, 0}};
const Homography kPerspective = {{1.01, 0.012, -0.01, 0.99}, {1.4, -0.6}, {2e-4, -1.5e-4}};

TEST(WarpBlocks, ExponentFromTheLongerSide) {
  struct Case {
    int32_t w, h, k;
  } cases[] = {{500, 374, 5}, {4000, 3000, 8}, {40, 30, 1},     {16, 16, 10}, {19, 5, 10},
               {20, 5, 1},    {43, 10, 1},     {44, 10, 2},     {11263, 9, 9}, {11264, 9, 10},
               {374, 500, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(alnBlockExponent(c.w, c.h), c.k) << c.w << " x " << c.h;
    EXPECT_EQ(1 << alnBlockExponent(c.w, c.h), 1 << c.k);
  }
}

TEST(WarpTranslation, CornersRoundedHalfAwayFromZero) {
  int32_t out[4];
  EXPECT_EQ(alnIsPureTranslation(kIdentity.m, kIdentity.t, kIdentity.p, 50, 40, out), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[3], 40);
  const Homography shift = {{1, 0, 0, 1}, {3, -2}, {0, 0}};
  EXPECT_EQ(alnIsPureTranslation(shift.m, shift.t, shift.p, 50, 40, out), 1);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], -2);
  EXPECT_EQ(out[2], 53);
  EXPECT_EQ(out[3], 38);
  // A half-pixel shift rounds to a whole one.
  const Homography half = {{1, 0, 0, 1}, {0.5, 0}, {0, 0}};
  EXPECT_EQ(alnIsPureTranslation(half.m, half.t, half.p, 50, 40, out), 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  // Rounding away from zero stretches a shift of -0.5: y -0.5 and 39.5
  // become -1 and 40, 41 rows apart.
  const Homography up = {{1, 0, 0, 1}, {0, -0.5}, {0, 0}};
  EXPECT_EQ(alnIsPureTranslation(up.m, up.t, up.p, 50, 40, out), 0);
  EXPECT_EQ(alnIsPureTranslation(kAffine.m, kAffine.t, kAffine.p, 97, 75, nullptr), 0);
  // Corners whose denominator is not above 0 keep their own positions.
  const Homography fold = {{1, 0, 0, 1}, {0, 0}, {2.0 / 50, 0}};
  EXPECT_EQ(alnIsPureTranslation(fold.m, fold.t, fold.p, 50, 40, out), 1);
  EXPECT_EQ(out[2], 50);
}

TEST(WarpTranslation, IdentityCopiesTheWholeImage) {
  TestPool pool;
  Image src(pool, 37, 29, IMG_FMT_YUV444P), dst(pool, 37, 29, IMG_FMT_YUV444P);
  FillSmooth(src, 3);
  for (int pl = 0; pl < 3; ++pl) dst.FillPlane(pl, 29, 1);
  ImgRect valid = {-1, -1, -1, -1};
  ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), kIdentity.m, kIdentity.t, kIdentity.p,
                               nullptr, &valid),
            ALN_WARP_DONE);
  EXPECT_EQ(valid.left, 0);
  EXPECT_EQ(valid.top, 0);
  EXPECT_EQ(valid.right, 37);
  EXPECT_EQ(valid.bottom, 29);
  for (int pl = 0; pl < 3; ++pl)
    for (int y = 0; y < 29; ++y)
      for (int x = 0; x < 37; ++x) ASSERT_EQ(dst.At(pl, x, y), src.At(pl, x, y));
}

// Whole-pixel shifts, and a half-pixel one that rounds to a whole pixel,
// copy exactly the source rectangle that stays inside the image.
TEST(WarpTranslation, WholePixelShiftsCopyTheirRectangle) {
  struct Case {
    double tx, ty;
    int32_t sx, sy;  // whole-pixel shift the copy applies
  } cases[] = {{3, -2, 3, -2}, {-4, 5, -4, 5}, {0.5, 0, 1, 0}, {0.49, -0.49, 0, 0}, {40, 0, 40, 0}};
  const int32_t W = 31, H = 23;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << c.tx << ", " << c.ty);
    TestPool pool;
    Image src(pool, W, H, IMG_FMT_GRAY8), dst(pool, W, H, IMG_FMT_GRAY8);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) src.At(0, x, y) = uint8_t(1 + (x * 7 + y * 13) % 250);
    dst.FillPlane(0, H, 0);
    const Homography h = {{1, 0, 0, 1}, {c.tx, c.ty}, {0, 0}};
    ImgRect valid;
    ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), h.m, h.t, h.p, nullptr, &valid),
              ALN_WARP_DONE);
    ImgRect expect = {std::max(0, -c.sx), std::max(0, -c.sy), std::min(W, W - c.sx),
                      std::min(H, H - c.sy)};
    if (expect.right <= expect.left) expect = {0, 0, 0, 0};
    EXPECT_EQ(valid.left, expect.left);
    EXPECT_EQ(valid.top, expect.top);
    EXPECT_EQ(valid.right, expect.right);
    EXPECT_EQ(valid.bottom, expect.bottom);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        bool inside = x >= expect.left && x < expect.right && y >= expect.top && y < expect.bottom;
        ASSERT_EQ(dst.At(0, x, y), inside ? src.At(0, x + c.sx, y + c.sy) : 0) << x << "," << y;
      }
  }
}

TEST(WarpTranslation, ShiftInsideARectangle) {
  TestPool pool;
  const int32_t W = 40, H = 30;
  Image src(pool, W, H, IMG_FMT_GRAY8), dst(pool, W, H, IMG_FMT_GRAY8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) src.At(0, x, y) = uint8_t(1 + (x * 5 + y * 11) % 250);
  dst.FillPlane(0, H, 0);
  const Homography h = {{1, 0, 0, 1}, {2, 1}, {0, 0}};
  const ImgRect rect = {8, 8, 32, 22};
  ImgRect valid;
  ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), h.m, h.t, h.p, &rect, &valid), ALN_WARP_DONE);
  EXPECT_EQ(valid.left, 8);
  EXPECT_EQ(valid.top, 8);
  EXPECT_EQ(valid.right, 32);
  EXPECT_EQ(valid.bottom, 22);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool inside = x >= 8 && x < 32 && y >= 8 && y < 22;
      ASSERT_EQ(dst.At(0, x, y), inside ? src.At(0, x + 2, y + 1) : 0) << x << "," << y;
    }
}

// Runs the warp over every format's kernel against the per-pixel oracle:
// every written pixel within tol of it, every pixel of the valid rectangle
// written, and nothing written where the source has no neighbours.
void CheckAgainstOracle(const Homography& h, int32_t W, int32_t H, int32_t tol,
                        uint32_t format = IMG_FMT_YUV444P) {
  TestPool pool;
  Image src(pool, W, H, format), dst(pool, W, H, format);
  const int32_t planes = format == IMG_FMT_GRAY8 ? 1 : 3;
  FillSmooth(src, planes);
  for (int pl = 0; pl < planes; ++pl) dst.FillPlane(pl, H, 255);  // Smooth never gives 255
  ImgRect valid;
  ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), h.m, h.t, h.p, nullptr, &valid),
            ALN_WARP_DONE);
  EXPECT_GT(valid.right - valid.left, W / 2);
  EXPECT_GT(valid.bottom - valid.top, H / 2);
  int64_t written = 0;
  for (int pl = 0; pl < planes; ++pl)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int32_t got = dst.At(pl, x, y);
        const bool inValid = x >= valid.left && x < valid.right && y >= valid.top && y < valid.bottom;
        if (got == 255) {
          ASSERT_FALSE(inValid) << "unwritten pixel " << x << "," << y << " in the valid rectangle";
          continue;
        }
        ++written;
        const int32_t want = Oracle(src, pl, h, x, y);
        if (want < 0) {
          // Corner truncation may keep a pixel whose exact source lies just
          // past the last pair of pixels: it must still be near the edge.
          double u, v;
          Map(h, x, y, &u, &v);
          ASSERT_TRUE(u > -0.1 && v > -0.1 && u < W - 1 + 0.1 && v < H - 1 + 0.1) << x << "," << y;
          continue;
        }
        ASSERT_LE(std::abs(got - want), tol) << "plane " << pl << " at " << x << "," << y;
      }
  EXPECT_GT(written, int64_t(W) * H * planes / 3);
}

TEST(WarpOracle, AffineModelMatchesPerPixelReference) { CheckAgainstOracle(kAffine, 97, 75, 1); }

TEST(WarpOracle, MildPerspectiveMatchesPerPixelReference) {
  CheckAgainstOracle(kPerspective, 97, 75, 2);
}

TEST(WarpOracle, SmallImagesAndOddSizes) {
  CheckAgainstOracle(kAffine, 41, 23, 1);
  CheckAgainstOracle(kPerspective, 23, 17, 2);
}

// The grey kernel is its own: the same oracle, one plane.
TEST(WarpOracle, GrayKernelMatchesPerPixelReference) {
  CheckAgainstOracle(kAffine, 97, 75, 1, IMG_FMT_GRAY8);
  CheckAgainstOracle(kPerspective, 41, 23, 2, IMG_FMT_GRAY8);
}

TEST(WarpClip, HalfPixelShiftOfAThumbnail) {
  // What the blocks of a (0.5, 0) model keep on a 500 x 374 image (blocks
  // of 32): the last block column local columns 0 to 18, the last block row
  // rows 0 to 20, and the valid rectangle {0, 0, 499, 373}.
  const Homography half = {{1, 0, 0, 1}, {0.5, 0}, {0, 0}};
  const int32_t k = alnBlockExponent(500, 374);
  ASSERT_EQ(k, 5);
  ImgRect valid = {0, 0, 500, 374};
  ImgRect last = {}, corner = {};
  for (int32_t by = 0; by < 12; ++by)
    for (int32_t bx = 0; bx < 16; ++bx) {
      int32_t cx[4], cy[4], mx[4], my[4], dx[4], dy[4];
      alnMapBlockCorners(bx, by, k, half.m, half.t, half.p, cx, cy, mx, my, dx, dy);
      for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(dx[i], 8);
        ASSERT_EQ(dy[i], 0);
      }
      ImgRect sub;
      ASSERT_EQ(alnClipBlock(bx, by, 500, 374, k, dx, dy, mx, my, &sub, &valid), ALN_CLIP_WARP);
      EXPECT_EQ(mx[1], 16 * (bx + 1) * 32 + 8);
      if (bx == 15 && by == 0) last = sub;
      if (bx == 15 && by == 11) corner = sub;
    }
  EXPECT_EQ(last.left, 0);
  EXPECT_EQ(last.right, 19);
  EXPECT_EQ(last.bottom, 32);
  EXPECT_EQ(corner.bottom, 21);
  EXPECT_EQ(valid.left, 0);
  EXPECT_EQ(valid.top, 0);
  EXPECT_EQ(valid.right, 499);
  EXPECT_EQ(valid.bottom, 373);
}

TEST(WarpClip, FoldedBlocksAreSkipped) {
  const int32_t flat[4] = {0, 0, 0, 0};
  const int32_t foldX[4] = {0, -16 * 8, 0, 0};  // X1 = X0: top edge folded
  const int32_t foldY[4] = {0, 0, -16 * 8, 0};  // Y2 = Y0: left edge folded
  ImgRect valid = {0, 0, 40, 30}, sub = {-7, -7, -7, -7};
  int32_t mx[4], my[4];
  EXPECT_EQ(alnClipBlock(1, 1, 40, 30, 3, foldX, flat, mx, my, &sub, &valid), ALN_CLIP_FOLDED);
  EXPECT_EQ(alnClipBlock(1, 1, 40, 30, 3, flat, foldY, mx, my, &sub, &valid), ALN_CLIP_FOLDED);
  EXPECT_EQ(alnClipBlock(1, 1, 40, 30, 3, flat, flat, mx, my, &sub, nullptr), ALN_CLIP_FOLDED);
  EXPECT_EQ(sub.left, -7);
  EXPECT_EQ(valid.right, 40);
  EXPECT_EQ(valid.bottom, 30);
  // A mirrored model folds every block: nothing is written at all.
  TestPool pool;
  Image src(pool, 40, 30, IMG_FMT_GRAY8), dst(pool, 40, 30, IMG_FMT_GRAY8);
  src.FillPlane(0, 30, 9);
  dst.FillPlane(0, 30, 3);
  const Homography mirror = {{-1, 0, 0, 1}, {39.5, 0}, {0, 0}};
  ImgRect v;
  ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), mirror.m, mirror.t, mirror.p, nullptr, &v),
            ALN_WARP_DONE);
  EXPECT_EQ(v.left, 0);
  EXPECT_EQ(v.right, 40);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(dst.At(0, x, y), 3);
}

TEST(WarpClip, BlocksOutsideTheSourceNarrowTheValidRectangle) {
  // Shift right by 20.25 pixels with a slight scale: the right part of the
  // destination takes no source and keeps its sentinel.
  const Homography h = {{1.004, 0, 0, 1}, {20.25, 0}, {0, 0}};
  TestPool pool;
  const int32_t W = 64, H = 24;
  Image src(pool, W, H, IMG_FMT_GRAY8), dst(pool, W, H, IMG_FMT_GRAY8);
  FillSmooth(src, 1);
  dst.FillPlane(0, H, 255);
  ImgRect v;
  ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), h.m, h.t, h.p, nullptr, &v), ALN_WARP_DONE);
  // u = 1.004 x + 20.25 stays below 63 up to x = 42.58. Blocks of 4: block
  // column 10 maps its corners to 966 and 1030 sixteenths, and the last
  // column below 16 * 63 = 1008 is floor(((1008 - 966) * 4 - 1) / 64) = 2,
  // so the block writes local columns 0 to 2 and the valid part ends at 43.
  EXPECT_EQ(v.left, 0);
  EXPECT_EQ(v.top, 0);
  EXPECT_EQ(v.right, 43);
  EXPECT_EQ(v.bottom, H - 1);
  for (int y = 0; y < H; ++y)
    for (int x = 43; x < W; ++x) ASSERT_EQ(dst.At(0, x, y), 255) << x << "," << y;
}

TEST(WarpRect, OnlyTheRectangleIsWritten) {
  TestPool pool;
  const int32_t W = 61, H = 45;
  Image src(pool, W, H, IMG_FMT_GRAY8), dst(pool, W, H, IMG_FMT_GRAY8);
  FillSmooth(src, 1);
  dst.FillPlane(0, H, 255);
  const ImgRect rect = {5, 4, 55, 42};
  ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), kAffine.m, kAffine.t, kAffine.p, &rect,
                               nullptr),
            ALN_WARP_DONE);
  int64_t inside = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool in = x >= 5 && x < 55 && y >= 4 && y < 42;
      if (!in) {
        ASSERT_EQ(dst.At(0, x, y), 255) << x << "," << y;
      } else if (dst.At(0, x, y) != 255) {
        ++inside;
        int32_t want = Oracle(src, 0, kAffine, x, y);
        if (want >= 0) {
          ASSERT_LE(std::abs(int32_t(dst.At(0, x, y)) - want), 1);
        }
      }
    }
  EXPECT_GT(inside, 40 * 30);
}

TEST(WarpRow, WideDisplacementsNeedSixtyFourBits) {
  // Blocks of 1024 and a 200-pixel shift: 16 * 200 * 2^20 is beyond i32.
  std::vector<uint8_t> src(2 * 320), dst(320, 0);
  for (int x = 0; x < 320; ++x) src[x] = src[320 + x] = uint8_t(x % 200);
  const int32_t k = 10;
  const int64_t acc = int64_t(200 * 16) << (2 * k);
  alnWarpRow(src.data(), dst.data(), 320, 0, 0, 100, acc, 0, 0, 0, k);
  for (int x = 0; x < 100; ++x) ASSERT_EQ(dst[x], uint8_t(x)) << x;
  // Half a pixel to the right: the mean of two neighbours, rounded down.
  alnWarpRow(src.data(), dst.data(), 320, 0, 0, 100, acc + (int64_t(8) << (2 * k)), 0, 0, 0, k);
  for (int x = 0; x < 100; ++x) ASSERT_EQ(dst[x], uint8_t(x)) << x;
}

TEST(WarpCorners, TinyDenominatorsSaturate) {
  const Homography h = {{1, 0, 0, 1}, {0, 0}, {(1 - std::ldexp(1.0, -40)) / 32, 0}};  // w(32) = 2^-40
  int32_t cx[4], cy[4], mx[4], my[4], dx[4], dy[4];
  alnMapBlockCorners(0, 0, 5, h.m, h.t, h.p, cx, cy, mx, my, dx, dy);
  EXPECT_EQ(cx[1], 16 * 32);
  EXPECT_EQ(mx[1], 1 << 29);
  EXPECT_EQ(dx[1], (1 << 29) - 16 * 32);
  EXPECT_EQ(mx[0], 0);
  // w <= 0: the corner maps to itself.
  const Homography back = {{1, 0, 0, 1}, {5, 5}, {1.0 / 16, 0}};
  alnMapBlockCorners(1, 0, 5, back.m, back.t, back.p, cx, cy, mx, my, dx, dy);
  EXPECT_EQ(dx[0], 0);
  EXPECT_EQ(dy[0], 0);
}

TEST(WarpNv, LumaInterpolatedChromaPairsCopied) {
  for (uint32_t format : {uint32_t(IMG_FMT_NV12), uint32_t(IMG_FMT_NV21)}) {
    TestPool pool;
    const int32_t W = 37, H = 29;
    Image src(pool, W, H, format), dst(pool, W, H, format);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) src.At(0, x, y) = Smooth(x, y, 0);
    // Each chroma pair names its own pair column and row.
    for (int y = 0; y < H / 2; ++y)
      for (int j = 0; j < (W + 1) / 2; ++j) {
        src.At(1, 2 * j, y) = uint8_t(j);
        src.At(1, 2 * j + 1, y) = uint8_t(100 + y);
      }
    dst.FillPlane(0, H, 255);
    dst.FillPlane(1, H / 2, 255);
    ImgRect valid;
    ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), kAffine.m, kAffine.t, kAffine.p, nullptr,
                                 &valid),
              ALN_WARP_DONE);
    int64_t pairs = 0;
    for (int cy = 0; cy < H / 2; ++cy)
      for (int j = 0; j < (W + 1) / 2; ++j) {
        const int32_t a = dst.At(1, 2 * j, cy), b = dst.At(1, 2 * j + 1, cy);
        if (a == 255) {
          ASSERT_EQ(b, 255);
          continue;
        }
        ++pairs;
        // The pair comes from near the even (or first) pixel's source.
        double u, v;
        Map(kAffine, 2 * j, 2 * cy + 1, &u, &v);
        EXPECT_LE(std::abs(2 * a - int32_t(std::floor(u + 1)) / 2 * 2), 4) << j << "," << cy;
        EXPECT_LE(std::abs((b - 100) - int32_t(std::floor(v)) / 2), 1) << j << "," << cy;
      }
    EXPECT_GT(pairs, 100);
    for (int y = valid.top; y < valid.bottom; ++y)
      for (int x = valid.left; x < valid.right; ++x) {
        int32_t want = Oracle(src, 0, kAffine, x, y);
        ASSERT_NE(dst.At(0, x, y), 255);
        if (want >= 0) {
          ASSERT_LE(std::abs(int32_t(dst.At(0, x, y)) - want), 1);
        }
      }
  }
}

TEST(WarpNv, OddWholePixelShiftKeepsChromaPairs) {
  // A copy shifted by one pixel moves whole chroma pairs: U and V are never
  // swapped.
  TestPool pool;
  const int32_t W = 36, H = 24;
  Image src(pool, W, H, IMG_FMT_NV21), dst(pool, W, H, IMG_FMT_NV21);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) src.At(0, x, y) = uint8_t(x + y);
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W; x += 2) {
      src.At(1, x, y) = 10;
      src.At(1, x + 1, y) = 200;
    }
  dst.FillPlane(0, H, 255);
  dst.FillPlane(1, H / 2, 0);
  const Homography shift = {{1, 0, 0, 1}, {1, 0}, {0, 0}};
  ImgRect valid;
  ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), shift.m, shift.t, shift.p, nullptr, &valid),
            ALN_WARP_DONE);
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W; x += 2) {
      if (dst.At(1, x, y) == 0) continue;
      ASSERT_EQ(dst.At(1, x, y), 10) << x << "," << y;
      ASSERT_EQ(dst.At(1, x + 1, y), 200) << x << "," << y;
    }
  for (int y = valid.top; y < valid.bottom; ++y)
    for (int x = valid.left; x < valid.right; ++x) ASSERT_EQ(dst.At(0, x, y), uint8_t(x + 1 + y));
}

// A Bayer plane with one constant value per colour site.
void FillCfa(const Image& img) {
  const uint16_t site[2][2] = {{1000, 2000}, {3000, 4000}};
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) img.Set16(x, y, site[y & 1][x & 1]);
}

void CheckCfaKept(const Homography& h, int32_t W, int32_t H) {
  TestPool pool;
  Image src(pool, W, H, IMG_FMT_BAYER16_RGGB), dst(pool, W, H, IMG_FMT_BAYER16_RGGB);
  FillCfa(src);
  dst.FillPlane(0, H, 0);
  ImgRect valid;
  ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), h.m, h.t, h.p, nullptr, &valid),
            ALN_WARP_DONE);
  const uint16_t site[2][2] = {{1000, 2000}, {3000, 4000}};
  int64_t written = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint16_t v = dst.Get16(x, y);
      if (v == 0) continue;
      ++written;
      ASSERT_EQ(v, site[y & 1][x & 1]) << x << "," << y;
    }
  EXPECT_GT(written, int64_t(W) * H / 2);
}

TEST(WarpBayer, ColourCellsSurviveSubPixelAndOddShifts) {
  // (0.5, 0.5) rounds to an odd whole-pixel shift: a plain copy would swap
  // colours, so it is warped on the colour lattice instead.
  CheckCfaKept({{1, 0, 0, 1}, {0.5, 0.5}, {0, 0}}, 38, 28);
  CheckCfaKept({{1, 0, 0, 1}, {1, 0}, {0, 0}}, 37, 29);
  CheckCfaKept(kAffine, 37, 29);
  CheckCfaKept(kPerspective, 41, 31);
  // Shifted left and up past the edges: the lattice clamps at the plane.
  CheckCfaKept({{1.01, 0, 0, 1.01}, {-0.7, -0.3}, {0, 0}}, 23, 17);
}

// Fills a Bayer source from value(x, y), clears the destination and warps
// it by the shift (tx, ty); returns the valid rectangle.
template <typename Fn>
ImgRect ShiftBayer(const Image& src, const Image& dst, Fn value, double tx, double ty) {
  for (int y = 0; y < src->height; ++y)
    for (int x = 0; x < src->width; ++x) src.Set16(x, y, uint16_t(value(x, y)));
  dst.FillPlane(0, dst->height, 0);
  const Homography h = {{1, 0, 0, 1}, {tx, ty}, {0, 0}};
  ImgRect valid = {-1, -1, -1, -1};
  EXPECT_EQ(alnWarpPerspective(src.get(), dst.get(), h.m, h.t, h.p, nullptr, &valid),
            ALN_WARP_DONE);
  return valid;
}

TEST(WarpBayer, SameColourLatticeNeighboursAndWeights) {
  // A shift by (1.25, 0.75): the source position is (x + 1, y) with
  // fractions 4 and 12 sixteenths. On its own colour's lattice every pixel
  // lies 1.25 / 2 and 0.75 / 2 of a lattice step past itself, so it blends
  // (x, y), (x + 2, y), (x, y + 2), (x + 2, y + 2) with weights 10 and 6.
  // On a ramp of 64 per column and 32 per row over per-colour offsets that
  // is the pixel's own value plus 10 * 128 / 16 + 6 * 64 / 16 = 104.
  TestPool pool;
  const int32_t W = 30, H = 20;
  Image src(pool, W, H, IMG_FMT_BAYER16_RGGB), dst(pool, W, H, IMG_FMT_BAYER16_RGGB);
  const uint16_t site[2][2] = {{0, 8000}, {16000, 24000}};
  auto value = [&](int x, int y) { return uint16_t(1000 + 64 * x + 32 * y + site[y & 1][x & 1]); };
  const ImgRect valid = ShiftBayer(src, dst, value, 1.25, 0.75);
  EXPECT_EQ(valid.left, 0);
  EXPECT_EQ(valid.top, 0);
  EXPECT_EQ(valid.right, W - 2);
  EXPECT_EQ(valid.bottom, H - 1);
  // Rows up to H - 3 have both lattice rows inside the plane.
  for (int y = 0; y + 2 < H; ++y)
    for (int x = 0; x < valid.right; ++x)
      ASSERT_EQ(dst.Get16(x, y), value(x, y) + 104) << x << "," << y;
}

TEST(WarpBayer, EvenShiftIsAPlainCopy) {
  TestPool pool;
  const int32_t W = 30, H = 20;
  Image src(pool, W, H, IMG_FMT_BAYER16_RGGB), dst(pool, W, H, IMG_FMT_BAYER16_RGGB);
  const ImgRect valid = ShiftBayer(src, dst, [](int x, int y) { return x * 100 + y; }, 2, -4);
  EXPECT_EQ(valid.left, 0);
  EXPECT_EQ(valid.top, 4);
  EXPECT_EQ(valid.right, W - 2);
  EXPECT_EQ(valid.bottom, H);
  for (int y = 4; y < H; ++y)
    for (int x = 0; x < W - 2; ++x) ASSERT_EQ(dst.Get16(x, y), src.Get16(x + 2, y - 4));
}

TEST(WarpPacked48, ThreeChannelsLikeThe8BitSample) {
  TestPool pool;
  const int32_t W = 29, H = 19;
  Image src(pool, W, H, IMG_FMT_PACKED48), dst(pool, W, H, IMG_FMT_PACKED48);
  // Channel c of pixel x is sample 3x + c of the row.
  auto value = [](int x, int y, int c) { return uint16_t(100 * Smooth(x, y, c) + c); };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) src.Set16(3 * x + c, y, value(x, y, c));
  dst.FillPlane(0, H, 0);
  // The identity goes through the blocks (there is no 48-bit rectangle
  // copy): the last column and row have no neighbours and stay untouched.
  ImgRect valid;
  ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), kIdentity.m, kIdentity.t, kIdentity.p,
                               nullptr, &valid),
            ALN_WARP_DONE);
  EXPECT_EQ(valid.right, W - 1);
  EXPECT_EQ(valid.bottom, H - 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        const bool in = x < W - 1 && y < H - 1;
        ASSERT_EQ(dst.Get16(3 * x + c, y), in ? value(x, y, c) : 0) << x << "," << y;
      }
  // A half-pixel shift in x: each channel the mean of its two neighbours.
  const Homography half = {{1, 0, 0, 1}, {0.5, 0}, {0, 0}};
  dst.FillPlane(0, H, 0);
  const Homography nearHalf = {{1.0 + 1e-9, 0, 0, 1}, {0.5, 0}, {0, 0}};
  (void)half;
  ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), nearHalf.m, nearHalf.t, nearHalf.p, nullptr,
                               &valid),
            ALN_WARP_DONE);
  for (int y = 0; y < H - 1; ++y)
    for (int x = 0; x + 1 < valid.right; ++x)
      for (int c = 0; c < 3; ++c) {
        int32_t want = (value(x, y, c) + value(x + 1, y, c)) / 2;
        ASSERT_LE(std::abs(int32_t(dst.Get16(3 * x + c, y)) - want), 1) << x << "," << y;
      }
}

TEST(WarpArguments, BadRecordsAreRefused) {
  TestPool pool;
  Image a(pool, 20, 16, IMG_FMT_GRAY8), b(pool, 20, 16, IMG_FMT_GRAY8);
  Image smaller(pool, 19, 16, IMG_FMT_GRAY8), nv(pool, 20, 16, IMG_FMT_NV21);
  Image planar(pool, 20, 16, IMG_FMT_YUV420P), planar2(pool, 20, 16, IMG_FMT_YUV420P);
  const Homography& h = kAffine;
  EXPECT_EQ(alnWarpPerspective(nullptr, b.get(), h.m, h.t, h.p, nullptr, nullptr), HDR_ERR_PARAM);
  EXPECT_EQ(alnWarpPerspective(a.get(), nullptr, h.m, h.t, h.p, nullptr, nullptr), HDR_ERR_PARAM);
  EXPECT_EQ(alnWarpPerspective(a.get(), b.get(), nullptr, h.t, h.p, nullptr, nullptr),
            HDR_ERR_PARAM);
  EXPECT_EQ(alnWarpPerspective(a.get(), smaller.get(), h.m, h.t, h.p, nullptr, nullptr),
            HDR_ERR_PARAM);
  EXPECT_EQ(alnWarpPerspective(a.get(), nv.get(), h.m, h.t, h.p, nullptr, nullptr), HDR_ERR_PARAM);
  planar2.FillPlane(0, 16, 7);
  ImgRect valid = {1, 2, 3, 4};
  EXPECT_EQ(alnWarpPerspective(planar.get(), planar2.get(), h.m, h.t, h.p, nullptr, &valid),
            HDR_ERR_FORMAT);
  EXPECT_EQ(valid.left, 1);
  EXPECT_EQ(planar2.At(0, 5, 5), 7);
  PlanarImage narrow = *b.get();
  narrow.pitch[0] = 19;
  EXPECT_EQ(alnWarpPerspective(a.get(), &narrow, h.m, h.t, h.p, nullptr, nullptr), HDR_ERR_PARAM);
  PlanarImage noChroma = *nv.get();
  noChroma.plane[1] = nullptr;
  EXPECT_EQ(alnWarpPerspective(nv.get(), &noChroma, h.m, h.t, h.p, nullptr, nullptr),
            HDR_ERR_PARAM);
  // An empty or outside rectangle writes nothing.
  b.FillPlane(0, 16, 4);
  const ImgRect outside = {30, 30, 40, 40};
  EXPECT_EQ(alnWarpPerspective(a.get(), b.get(), h.m, h.t, h.p, &outside, nullptr), ALN_WARP_DONE);
  EXPECT_EQ(b.At(0, 19, 15), 4);
}

TEST(WarpArguments, TinyImagesOfEveryFormat) {
  // Too small for any bilinear pair, or just large enough: no access
  // outside the planes (checked under AddressSanitizer) and a success.
  const uint32_t formats[] = {IMG_FMT_YUV444P, IMG_FMT_GRAY8, IMG_FMT_NV12, IMG_FMT_NV21,
                              IMG_FMT_BAYER16_RGGB, IMG_FMT_PACKED48};
  const int32_t sizes[][2] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 3}, {7, 2}};
  const Homography models[] = {kAffine, kPerspective, {{1, 0, 0, 1}, {0.5, 0.5}, {0, 0}}};
  TestPool pool(size_t(1) << 16);
  for (uint32_t format : formats)
    for (const auto& size : sizes)
      for (const Homography& h : models) {
        Image src(pool, size[0], size[1], format), dst(pool, size[0], size[1], format);
        for (int pl = 0; pl < 3 && src->plane[pl] != nullptr; ++pl) {
          const int32_t rows = (format == IMG_FMT_NV12 || format == IMG_FMT_NV21) && pl == 1
                                   ? size[1] / 2
                                   : size[1];
          src.FillPlane(pl, rows, 50);
          dst.FillPlane(pl, rows, 60);
        }
        ImgRect valid;
        EXPECT_EQ(alnWarpPerspective(src.get(), dst.get(), h.m, h.t, h.p, nullptr, &valid),
                  ALN_WARP_DONE)
            << std::hex << format << std::dec << " " << size[0] << "x" << size[1];
        EXPECT_LE(valid.right, size[0]);
        EXPECT_LE(valid.bottom, size[1]);
      }
  EXPECT_EQ(pool.live(), 0);
}

// Odd sizes of every format under models that push part of the image out
// of the source, rotate it, or fold the far blocks (denominator below 0):
// no access outside the planes (checked under AddressSanitizer), and a
// valid rectangle inside the image.
TEST(WarpArguments, OddSizesOfEveryFormatUnderHardModels) {
  const uint32_t formats[] = {IMG_FMT_YUV444P, IMG_FMT_GRAY8, IMG_FMT_NV12, IMG_FMT_NV21,
                              IMG_FMT_BAYER16_RGGB, IMG_FMT_PACKED48};
  const int32_t sizes[][2] = {{37, 29}, {23, 17}, {45, 11}};
  const Homography models[] = {
      kPerspective,
      {{0.99, -0.03, 0.03, 0.99}, {-9.7, 6.2}, {0, 0}},
      {{1.02, 0, 0, 0.98}, {7.6, -5.3}, {0, 0}},
      {{1, 0, 0, 1}, {0.3, -0.2}, {0.02, 0.01}},
  };
  TestPool pool;
  for (uint32_t format : formats)
    for (const auto& size : sizes)
      for (const Homography& h : models) {
        SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << size[0]
                                        << "x" << size[1] << " t " << h.t[0] << "," << h.t[1]);
        Image src(pool, size[0], size[1], format), dst(pool, size[0], size[1], format);
        for (int pl = 0; pl < 3 && src->plane[pl] != nullptr; ++pl) {
          const bool nvChroma = (format == IMG_FMT_NV12 || format == IMG_FMT_NV21) && pl == 1;
          src.FillPlane(pl, nvChroma ? size[1] / 2 : size[1], 90);
          dst.FillPlane(pl, nvChroma ? size[1] / 2 : size[1], 10);
        }
        ImgRect valid = {-1, -1, -1, -1};
        ASSERT_EQ(alnWarpPerspective(src.get(), dst.get(), h.m, h.t, h.p, nullptr, &valid),
                  ALN_WARP_DONE);
        EXPECT_GE(valid.left, 0);
        EXPECT_GE(valid.top, 0);
        EXPECT_LE(valid.left, valid.right);
        EXPECT_LE(valid.top, valid.bottom);
        EXPECT_LE(valid.right, size[0]);
        EXPECT_LE(valid.bottom, size[1]);
      }
  EXPECT_EQ(pool.live(), 0);
}

// The YUV444P kernel steps each row's source positions once for its three
// planes (in 32 bits where they fit): byte for byte the rows of the plain
// per-plane loop, on random sizes, planes of unequal pitches, rectangles and
// models up to a shift that needs the 64-bit steps (blocks of 256, 2100
// pixels across).
TEST(WarpYuv444, SharedRowPositionsEqualThePlanePerPlaneRows) {
  struct Planes {
    PlanarImage img{};
    std::vector<uint8_t> bytes[3];
    Planes(int32_t w, int32_t h, const int32_t pitch[3], uint32_t seed) {
      img.format = IMG_FMT_YUV444P;
      img.width = w;
      img.height = h;
      for (int pl = 0; pl < 3; ++pl) {
        bytes[pl].resize(size_t(pitch[pl]) * h);
        vtrtest::FillRandom(bytes[pl].data(), bytes[pl].size(), seed + uint32_t(pl));
        img.plane[pl] = bytes[pl].data();
        img.pitch[pl] = pitch[pl];
      }
    }
  };
  vtrtest::Rng rng(31);
  for (int trial = 0; trial < 24; ++trial) {
    const bool wide = trial % 8 == 7;
    const int32_t w = wide ? 5200 : 3 + int32_t(rng.below(400));
    const int32_t h = wide ? 12 : 3 + int32_t(rng.below(200));
    int32_t pitch[3];
    for (int32_t& p : pitch) p = w + int32_t(rng.below(9));
    const double angle = (double(rng.below(2001)) - 1000.0) * 1e-5;
    Homography model = {{(1 + double(rng.below(41)) * 1e-3) * std::cos(angle), -std::sin(angle),
                         std::sin(angle), (1 - double(rng.below(41)) * 1e-3) * std::cos(angle)},
                        {double(rng.below(2001)) * 0.01 - 10, double(rng.below(2001)) * 0.01 - 10},
                        {0, 0}};
    if (trial % 3 == 1) model.p[0] = 2e-5 * (double(rng.below(21)) - 10);
    if (wide) model = {{1.0001, 0, 0, 1}, {2100.3, 0.4}, {0, 0}};
    ImgRect rect = {int32_t(rng.below(uint32_t(w))) - 2, int32_t(rng.below(uint32_t(h))) - 2, 0, 0};
    rect.right = rect.left + 1 + int32_t(rng.below(uint32_t(w)));
    rect.bottom = rect.top + 1 + int32_t(rng.below(uint32_t(h)));
    const ImgRect* r = trial % 2 == 0 ? nullptr : &rect;
    SCOPED_TRACE(testing::Message() << "trial " << trial << " " << w << "x" << h);
    const Planes src(w, h, pitch, 100 + uint32_t(trial));
    Planes fast(w, h, pitch, 200), plain(w, h, pitch, 200);
    ImgRect validFast, validPlain;
    ASSERT_EQ(alnWarpPerspective(&src.img, &fast.img, model.m, model.t, model.p, r, &validFast),
              ALN_WARP_DONE);
    {
      vtrtest::PlainRows plainRows;
      ASSERT_EQ(alnWarpPerspective(&src.img, &plain.img, model.m, model.t, model.p, r, &validPlain),
                ALN_WARP_DONE);
    }
    for (int pl = 0; pl < 3; ++pl) ASSERT_EQ(fast.bytes[pl], plain.bytes[pl]) << "plane " << pl;
    EXPECT_EQ(validFast.left, validPlain.left);
    EXPECT_EQ(validFast.right, validPlain.right);
  }
}

}  // namespace
