// Gradient-map alignment: map geometry, counting window, the two-level
// search with its tie rules and balance test, and the luma window cut.
#include "align/mtb_align.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/memory.h"
#include "texture.h"

namespace {

using vtrtest::ForEachAllocFailure;
using vtrtest::MakeTexture;
using vtrtest::TestPool;

struct BitCounts {
  uint8_t lut[256];
  BitCounts() {
    for (int v = 0; v < 256; ++v) lut[v] = uint8_t(__builtin_popcount(unsigned(v)));
  }
};
const BitCounts kBits;

// A patch buffer of w x h bytes plus room for the 2 x 2 reduction.
std::vector<uint8_t> PatchBuffer(int32_t w, int32_t h) {
  return std::vector<uint8_t>(size_t(w) * h + size_t(w / 2) * (h / 2), 0xEE);
}

// The w x h window at (x0, y0) of a texture of texWidth columns.
std::vector<uint8_t> Window(const std::vector<uint8_t>& tex, int32_t texWidth, int32_t x0,
                            int32_t y0, int32_t w, int32_t h) {
  std::vector<uint8_t> out = PatchBuffer(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x)
      out[size_t(y) * w + x] = tex[size_t(y0 + y) * texWidth + x0 + x];
  }
  return out;
}

struct AlignResult {
  int32_t rc, dx, dy;
};

AlignResult Align(std::vector<uint8_t> ref, std::vector<uint8_t> frame, int32_t w, int32_t h) {
  TestPool pool;
  AlignResult r{-1, 99, 99};
  r.rc = mtbAlignCounts(pool.mem(), kBits.lut, ref.data(), frame.data(), w, h, &r.dx, &r.dy);
  EXPECT_EQ(pool.live(), 0);
  return r;
}

TEST(MtbGeometry, FullSizePatchHas64x64MapsOf16x16Tiles) {
  MtbMapGeometry fine = mtbMapGeometry(256, 256, 2);
  EXPECT_EQ(fine.mapWidth, 64);
  EXPECT_EQ(fine.tileWidth, 16);
  EXPECT_EQ(fine.blockWidth, 64);
  EXPECT_EQ(fine.insetX, 24);
  MtbMapGeometry coarse = mtbMapGeometry(128, 128, 1);
  EXPECT_EQ(coarse.mapHeight, 64);
  EXPECT_EQ(coarse.tileHeight, 16);
  EXPECT_EQ(coarse.blockHeight, 32);
  EXPECT_EQ(coarse.insetY, 8);
}

TEST(MtbDownsample, RoundsHalfUp) {
  const uint8_t src[8] = {0, 1, 10, 10,  //
                          0, 1, 10, 11};
  uint8_t dst[2] = {0, 0};
  mtbDownsample2x2(src, 4, 2, dst, 2, 1);
  EXPECT_EQ(dst[0], 1);   // (2 + 2) >> 2
  EXPECT_EQ(dst[1], 10);  // (41 + 2) >> 2
}

TEST(MtbBitmap, MosaicPixelShowsImagePixelOneColumnLeft) {
  // Only I(X - 1, Y) is bright: code 2 at (X, Y) and code 1 at (X - 1, Y + 1).
  const int32_t X = 64 + 24 + 5 - 1;  // tile column 1, lx 5
  const int32_t Y = 128 + 24 + 7;     // tile row 2, ly 7
  std::vector<uint8_t> img(256 * 256, 50);
  img[size_t(Y) * 256 + X - 1] = 150;
  std::vector<uint8_t> map(64 * 64, 0xAA);
  mtbBitmapBytesRegion(img.data(), 256, 256, 2, map.data());
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      uint8_t want = 0;
      if (x == 16 + 5 && y == 32 + 7) want = 2;
      if (x == 16 + 4 && y == 32 + 8) want = 1;
      ASSERT_EQ(map[size_t(y) * 64 + x], want) << x << "," << y;
    }
  }
}

TEST(MtbBitmap, TileEdgesCopyTheirInnerNeighbours) {
  std::vector<uint8_t> tex = MakeTexture(256, 256, 7);
  std::vector<uint8_t> map(64 * 64);
  mtbBitmapBytesRegion(tex.data(), 256, 256, 2, map.data());
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(map[size_t(y) * 64 + 16 * c], map[size_t(y) * 64 + 16 * c + 1]);
      EXPECT_EQ(map[size_t(y) * 64 + 16 * c + 15], map[size_t(y) * 64 + 16 * c + 14]);
    }
  }
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t x = 0; x < 64; ++x) {
      EXPECT_EQ(map[size_t(16 * r) * 64 + x], map[size_t(16 * r + 1) * 64 + x]);
      EXPECT_EQ(map[size_t(16 * r + 15) * 64 + x], map[size_t(16 * r + 14) * 64 + x]);
    }
  }
}

TEST(MtbShift, MovesContentAndZeroesMissingSource) {
  const uint8_t src[6] = {1, 2, 3,  //
                          4, 5, 6};
  uint8_t dst[6];
  mtbShiftBytes(src, dst, 3, 2, 1, -1);  // dst(x, y) = src(x - 1, y + 1)
  const uint8_t want[6] = {0, 4, 5, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], want[i]) << i;
  mtbShiftBytes(src, dst, 3, 2, 0, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], src[i]);
  mtbShiftBytes(src, dst, 3, 2, -5, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], 0);
}

TEST(MtbCount, WindowPerOffset) {
  MtbMapGeometry g = mtbMapGeometry(256, 256, 2);
  std::vector<uint8_t> ones(64 * 64, 1);
  struct Case {
    int32_t ox, oy;
    int64_t count;
  };
  const Case cases[] = {
      {0, 0, 16 * 14 * 14},  // the 14 x 14 interior of every tile
      {2, 0, 16 * 12 * 14},  {-3, 0, 16 * 11 * 14},
      {1, -2, 16 * 13 * 12}, {14, 0, 0},  // an empty window counts nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mtbCountBytes(ones.data(), g, c.ox, c.oy, kBits.lut), c.count) << c.ox << "," << c.oy;
  }
  // The extra columns of a wider last tile are never counted.
  MtbMapGeometry wide = mtbMapGeometry(264, 256, 2);  // mw 66: last tile 18 wide
  std::vector<uint8_t> wideMap(66 * 64, 0);
  for (int32_t y = 0; y < 64; ++y) wideMap[size_t(y) * 66 + 64] = 0xFF;
  EXPECT_EQ(mtbCountBytes(wideMap.data(), wide, 0, 0, kBits.lut), 0);
}

TEST(MtbAlign, IdenticalPatchesGiveZero) {
  std::vector<uint8_t> tex = MakeTexture(256, 256, 3);
  AlignResult r =
      Align(Window(tex, 256, 0, 0, 256, 256), Window(tex, 256, 0, 0, 256, 256), 256, 256);
  EXPECT_EQ(r.rc, HDR_OK);
  EXPECT_EQ(r.dx, 0);
  EXPECT_EQ(r.dy, 0);
}

TEST(MtbAlign, RecoversShiftsUpToThreeOnEitherAxis) {
  std::vector<uint8_t> tex = MakeTexture(272, 272, 11);
  for (int32_t axis = 0; axis < 2; ++axis) {
    for (int32_t d = -3; d <= 3; ++d) {
      SCOPED_TRACE(testing::Message() << "axis " << axis << " d " << d);
      // frame(x, y) = ref(x - d, y) (or the same along y).
      int32_t fx = axis == 0 ? 8 - d : 8, fy = axis == 1 ? 8 - d : 8;
      AlignResult r =
          Align(Window(tex, 272, 8, 8, 256, 256), Window(tex, 272, fx, fy, 256, 256), 256, 256);
      ASSERT_EQ(r.rc, HDR_OK);
      EXPECT_EQ(r.dx, axis == 0 ? -d : 0);
      EXPECT_EQ(r.dy, axis == 1 ? -d : 0);
    }
  }
}

TEST(MtbAlign, RecoversADiagonalShift) {
  std::vector<uint8_t> tex = MakeTexture(272, 272, 12);
  AlignResult r =
      Align(Window(tex, 272, 8, 8, 256, 256), Window(tex, 272, 6, 11, 256, 256), 256, 256);
  ASSERT_EQ(r.rc, HDR_OK);
  // frame(x, y) = ref(x - 2, y + 3)
  EXPECT_EQ(r.dx, -2);
  EXPECT_EQ(r.dy, 3);
}

TEST(MtbAlign, LargerShiftStaysWithinThree) {
  std::vector<uint8_t> tex = MakeTexture(272, 272, 13);
  for (int32_t d : {-5, 5, 8}) {
    AlignResult r =
        Align(Window(tex, 272, 8, 8, 256, 256), Window(tex, 272, 8 - d, 8 + d, 256, 256), 256, 256);
    ASSERT_EQ(r.rc, HDR_OK);
    EXPECT_LE(r.dx < 0 ? -r.dx : r.dx, 3);
    EXPECT_LE(r.dy < 0 ? -r.dy : r.dy, 3);
  }
}

TEST(MtbAlign, UniformPatchGivesZero) {
  std::vector<uint8_t> flat = PatchBuffer(256, 256);
  std::fill(flat.begin(), flat.begin() + 256 * 256, uint8_t(90));
  AlignResult r = Align(flat, flat, 256, 256);
  EXPECT_EQ(r.rc, HDR_OK);
  EXPECT_EQ(r.dx, 0);
  EXPECT_EQ(r.dy, 0);
}

TEST(MtbAlign, UnbalancedFineLevelDropsTheCoarseResult) {
  // A ramp falling 1.25 levels per pixel: neighbours two pixels apart differ
  // by at most 3 (no flag at the fine level), while the reduction's
  // neighbours differ by about 5 (flags at the coarse level, where every
  // candidate ties and (-1, -1) wins).
  std::vector<uint8_t> ramp = PatchBuffer(256, 256);
  for (int32_t y = 0; y < 256; ++y) {
    for (int32_t x = 0; x < 256; ++x) {
      int32_t v = 240 - (5 * x) / 4;
      ramp[size_t(y) * 256 + x] = uint8_t(v < 0 ? 0 : v);
    }
  }
  std::vector<uint8_t> half(128 * 128), map(64 * 64);
  mtbDownsample2x2(ramp.data(), 256, 256, half.data(), 128, 128);
  mtbBitmapBytesRegion(half.data(), 128, 128, 1, map.data());
  MtbMapGeometry coarse = mtbMapGeometry(128, 128, 1);
  ASSERT_GE(mtbCountBytes(map.data(), coarse, 0, 0, kBits.lut), 4096 / 8) << "coarse balanced";
  mtbBitmapBytesRegion(ramp.data(), 256, 256, 2, map.data());
  ASSERT_EQ(mtbCountBytes(map.data(), mtbMapGeometry(256, 256, 2), 0, 0, kBits.lut), 0);
  AlignResult r = Align(ramp, ramp, 256, 256);
  EXPECT_EQ(r.rc, HDR_OK);
  EXPECT_EQ(r.dx, 0);
  EXPECT_EQ(r.dy, 0);
}

TEST(MtbAlign, AllCountsEqualGivesTheFirstCandidateAtBothLevels) {
  // Inside the sampled centre of every 64-pixel block the image falls 3
  // levels per pixel along x and y, so every map pixel holds code 3 and every
  // shift's XOR is empty: coarse (-1, -1), fine prev (-2, -2) gives (-3, -3),
  // and the search around zero only ties. Each map's window holds 3136 pixels
  // of two flags, 6272 bits, well inside the balance bounds; the upper bound
  // 2N - N/8 = 7680 can never fail for a 256 x 256 patch.
  std::vector<uint8_t> img = PatchBuffer(256, 256);
  for (int32_t y = 0; y < 256; ++y) {
    for (int32_t x = 0; x < 256; ++x) {
      int32_t v = 255 - 3 * (x % 64 - 10) - 3 * (y % 64 - 10);
      img[size_t(y) * 256 + x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  AlignResult r = Align(img, img, 256, 256);
  EXPECT_EQ(r.rc, HDR_OK);
  EXPECT_EQ(r.dx, -3);
  EXPECT_EQ(r.dy, -3);
}

TEST(MtbAlign, SmallPatchesSearchOneLevelOnly) {
  std::vector<uint8_t> tex = MakeTexture(80, 80, 5);
  struct Size {
    int32_t w, h;
  };
  for (Size s : {Size{32, 64}, Size{64, 24}, Size{20, 20}}) {
    AlignResult r =
        Align(Window(tex, 80, 4, 4, s.w, s.h), Window(tex, 80, 6, 5, s.w, s.h), s.w, s.h);
    EXPECT_EQ(r.rc, HDR_OK);
    EXPECT_GE(r.dx, -1);
    EXPECT_LE(r.dx, 1);
    EXPECT_GE(r.dy, -1);
    EXPECT_LE(r.dy, 1);
  }
}

TEST(MtbAlign, BadArgumentsAreRefused) {
  std::vector<uint8_t> buf = PatchBuffer(64, 64);
  int32_t dx = 7, dy = 7;
  EXPECT_EQ(mtbAlignCounts(nullptr, kBits.lut, nullptr, buf.data(), 64, 64, &dx, &dy),
            HDR_ERR_PARAM);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(mtbAlignCounts(nullptr, kBits.lut, buf.data(), buf.data(), 0, 64, &dx, &dy),
            HDR_ERR_PARAM);
  EXPECT_EQ(mtbAlignCounts(nullptr, nullptr, buf.data(), buf.data(), 64, 64, &dx, &dy),
            HDR_ERR_PARAM);
}

TEST(MtbAlign, ThirdMapFailureIsNoMemoryWithNothingLeft) {
  std::vector<uint8_t> tex = MakeTexture(256, 256, 9);
  TestPool pool;
  int32_t dx = 9, dy = 9;
  std::vector<uint8_t> a = Window(tex, 256, 0, 0, 256, 256), b = a;
  {
    vtrtest::FailNthAlloc fail(3);
    EXPECT_EQ(mtbAlignCounts(pool.mem(), kBits.lut, a.data(), b.data(), 256, 256, &dx, &dy),
              HDR_ERR_NOMEM);
  }
  EXPECT_EQ(pool.live(), 0);
  ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        return mtbAlignCounts(mem, kBits.lut, a.data(), b.data(), 256, 256, &dx, &dy);
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK); });
}

// One level of the search, step by step from the building blocks: every
// candidate of both searches counted in the window of prev, ties kept.
void ExpectedLevel(const uint8_t* ref, const uint8_t* frame, int32_t w, int32_t h, int32_t mode,
                   int32_t prevX, int32_t prevY, int32_t* outX, int32_t* outY) {
  const MtbMapGeometry g = mtbMapGeometry(w, h, mode);
  const int64_t n = int64_t(g.mapWidth) * g.mapHeight;
  std::vector<uint8_t> refMap(n), frameMap(n), shifted(n), diff(n);
  mtbMakeByteMaps(ref, frame, w, h, mode, refMap.data(), frameMap.data());
  *outX = 0;
  *outY = 0;
  const int64_t a = mtbCountBytes(refMap.data(), g, 0, 0, kBits.lut);
  const int64_t b = mtbCountBytes(frameMap.data(), g, 0, 0, kBits.lut);
  if (a < n / 8 || a > 2 * n - n / 8 || b < n / 8 || b > 2 * n - n / 8) return;
  int64_t best[2] = {8 * n, 8 * n};
  int32_t bx[2] = {prevX, 0}, by[2] = {prevY, 0};
  for (int32_t pass = 0; pass < ((prevX != 0 || prevY != 0) ? 2 : 1); ++pass) {
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t sx = (pass == 0 ? prevX : 0) + dx, sy = (pass == 0 ? prevY : 0) + dy;
        mtbShiftBytes(frameMap.data(), shifted.data(), g.mapWidth, g.mapHeight, sx, sy);
        mtbXorMask(shifted.data(), refMap.data(), diff.data(), n);
        const int64_t count = mtbCountBytes(diff.data(), g, prevX, prevY, kBits.lut);
        if (count < best[pass]) {
          best[pass] = count;
          bx[pass] = sx;
          by[pass] = sy;
        }
      }
    }
  }
  const int32_t win = best[1] < best[0] ? 1 : 0;
  *outX = bx[win];
  *outY = by[win];
}

TEST(MtbAlign, EqualsTheStepByStepSearchOnUnrelatedPatches) {
  // Unrelated patches give nearly equal counts for every candidate, so the
  // result depends on the window each count uses and on the tie rules.
  int32_t nonZero = 0;
  for (uint32_t seed = 40; seed < 52; ++seed) {
    std::vector<uint8_t> a = Window(MakeTexture(256, 256, seed), 256, 0, 0, 256, 256);
    std::vector<uint8_t> b = Window(MakeTexture(256, 256, seed + 100), 256, 0, 0, 256, 256);
    std::vector<uint8_t> ha(128 * 128), hb(128 * 128);
    mtbDownsample2x2(a.data(), 256, 256, ha.data(), 128, 128);
    mtbDownsample2x2(b.data(), 256, 256, hb.data(), 128, 128);
    int32_t cx, cy, ex, ey;
    ExpectedLevel(ha.data(), hb.data(), 128, 128, 1, 0, 0, &cx, &cy);
    ExpectedLevel(a.data(), b.data(), 256, 256, 2, 2 * cx, 2 * cy, &ex, &ey);
    AlignResult r = Align(a, b, 256, 256);
    ASSERT_EQ(r.rc, HDR_OK);
    EXPECT_EQ(r.dx, ex) << "seed " << seed;
    EXPECT_EQ(r.dy, ey) << "seed " << seed;
    nonZero += (ex != 0 || ey != 0) ? 1 : 0;
  }
  EXPECT_GT(nonZero, 3);
}

// alnCropLuma ------------------------------------------------------------

struct CropCase {
  const char* name;
  int32_t x0, y0;
};

TEST(CropLuma, ZeroFillOutsideTheSource) {
  // A 6 x 4 source with value 10 y + x + 1 (pitch 8).
  std::vector<uint8_t> src(8 * 4, 0xFF);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 6; ++x) src[size_t(y) * 8 + x] = uint8_t(10 * y + x + 1);
  }
  const CropCase cases[] = {
      {"inside", 1, 1},     {"left and above", -2, -1}, {"right and below", 3, 2},
      {"all above", 0, -9}, {"all left", -9, 0},        {"all right", 6, 0},
  };
  for (const CropCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> dst(5 * 3, 0xAB);  // 4 x 3 window, pitch 5
    EXPECT_EQ(alnCropLuma(src.data(), 6, 4, 8, dst.data(), 4, 3, 5, c.x0, c.y0, IMG_FMT_NV21), 0);
    for (int32_t j = 0; j < 3; ++j) {
      const int32_t sy = c.y0 + j;
      for (int32_t i = 0; i < 5; ++i) {
        const int32_t sx = c.x0 + i;
        uint8_t want;
        if (sy < 0 || sy >= 4) {
          want = 0;  // whole row of dstPitch bytes
        } else if (i >= 4) {
          want = 0xAB;  // past the window: untouched
        } else {
          want = (sx < 0 || sx >= 6) ? 0 : uint8_t(10 * sy + sx + 1);
        }
        EXPECT_EQ(dst[size_t(j) * 5 + i], want) << i << "," << j;
      }
    }
  }
}

TEST(CropLuma, PackedFormatsReadTheirLumaBytes) {
  const uint8_t row[8] = {10, 20, 11, 21, 12, 22, 13, 23};
  struct Case {
    uint32_t format;
    uint8_t want[3];
  };
  const Case cases[] = {
      {IMG_FMT_YUYV, {11, 12, 13}},     // byte 2x
      {0x503, {21, 22, 23}},            // byte 2x + 1
      {IMG_FMT_YUV420P, {20, 11, 21}},  // byte x
      {IMG_FMT_NV16, {20, 11, 21}},
  };
  for (const Case& c : cases) {
    uint8_t dst[3] = {0, 0, 0};
    alnCropLuma(row, 4, 1, 8, dst, 3, 1, 3, 1, 0, c.format);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dst[i], c.want[i]) << std::hex << c.format << " " << i;
  }
  uint8_t untouched[3] = {7, 7, 7};
  EXPECT_EQ(alnCropLuma(row, 4, 1, 8, untouched, 3, 1, 3, 0, 0, IMG_FMT_YUV444P), 0);
  EXPECT_EQ(untouched[0], 7);
}

}  // namespace
