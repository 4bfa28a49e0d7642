// Working images: pitches per code, nearest-sample crops on coordinate-
// encoded sources, conversions with their byte orders and edges, and the
// colour conversions.
#include "facemask/work_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/fm_test.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fmtest::WorkImage;
using vtrtest::TestPool;

TEST(FmWorkImageTest, PitchesPerCode) {
  struct Case {
    int32_t code, width, height;
    int32_t pitch[3];
  } cases[] = {
      {FM_FMT_NV21, 641, 481, {644, 640, 0}},  // chroma: 640 even, 240 rows
      {FM_FMT_BGR24, 641, 3, {1924, 0, 0}},    // 3 x 642 rounded down
      {FM_FMT_BGR24, 7, 5, {24, 0, 0}},
      {FM_FMT_YUV444, 7, 5, {24, 0, 0}},
      {FM_FMT_YUYV, 7, 5, {16, 0, 0}},
      {FM_FMT_NV12, 7, 5, {8, 8, 0}},
      {FM_FMT_P420, 7, 5, {8, 4, 4}},
      {FM_FMT_SP422, 7, 5, {8, 8, 0}},
      {FM_FMT_P422, 7, 5, {8, 4, 4}},
      {FM_FMT_P422, 10, 5, {12, 8, 8}},
  };
  for (const Case& c : cases) {
    WorkImage img(c.code, c.width, c.height);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(img.get()->pitch[p], c.pitch[p]) << c.code << " " << p;
    EXPECT_EQ(img.get()->plane[3], nullptr);
  }
  // The last chroma row of the 641 x 481 image is row 239.
  WorkImage nv(FM_FMT_NV21, 641, 481);
  nv.fill(1, 240, [](int, int) { return 1; });
  // Codes 16, 32, 33 start zero-filled.
  WorkImage yuyv(FM_FMT_YUYV, 5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 12; ++x) EXPECT_EQ(*yuyv.at(0, x, y), 0);
  }
}

TEST(FmWorkImageTest, CreateErrorsAndFree) {
  TestPool pool;
  PlanarImage img{};
  for (int32_t code : {0, 15, 17, 31, 34, 47, 51, 63, 66, 0x802}) {
    EXPECT_EQ(fmImageCreate(pool.mem(), &img, code, 4, 4), FM_ERR_FORMAT) << code;
  }
  EXPECT_EQ(fmImageCreate(pool.mem(), &img, FM_FMT_NV21, -2, 4), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmImageCreate(pool.mem(), &img, FM_FMT_NV21, INT32_MAX, 4), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmImageCreate(pool.mem(), nullptr, FM_FMT_NV21, 4, 4), FM_ERR_NULL);
  // An empty image has no planes; freeing is null-safe.
  EXPECT_EQ(fmImageCreate(pool.mem(), &img, FM_FMT_P420, 0, 5), FM_OK);
  EXPECT_EQ(img.plane[0], nullptr);
  fmImageFree(pool.mem(), &img);
  fmImageFree(pool.mem(), nullptr);
  EXPECT_EQ(fmImageCreate(pool.mem(), &img, FM_FMT_P420, 6, 6), FM_OK);
  EXPECT_EQ(pool.live(), 3);
  fmImageFree(pool.mem(), &img);
  EXPECT_EQ(img.plane[0], nullptr);
  EXPECT_EQ(img.plane[2], nullptr);
  EXPECT_EQ(pool.live(), 0);
  // A failed plane leaves the ones before it for fmImageFree.
  vtrtest::ForEachAllocFailure(
      [](CvxMemHandle mem) {
        PlanarImage im{};
        int32_t rc = fmImageCreate(mem, &im, FM_FMT_P422, 9, 9);
        fmImageFree(mem, &im);
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK); });
}

// The Q8 rule: output index k reads start + ((128 + k x step) >> 8), clamped.
int32_t Sampled(int32_t start, int32_t k, float scale, int32_t size) {
  int32_t v = start + ((128 + k * int32_t(scale * 256.0f)) >> 8);
  return v < 0 ? 0 : (v > size - 1 ? (size > 0 ? size - 1 : 0) : v);
}

// Planar and semi-planar crops on sources whose bytes encode their position:
// luma x & 255 (plane rows by y in a second pass), chroma bytes the chroma
// column and row with a tag per byte.
TEST(FmWorkImageTest, CropScaleSamplesEveryIndexByTheRule) {
  const int32_t W = 230, H = 150;
  struct Region {
    FaceRect roi;
    float scale;
  } regions[] = {
      {{20, 10, 220, 110}, 2.5f},  // 200 x 100 -> 80 x 40
      {{21, 11, 80, 70}, 1.0f},    // odd start
      {{7, 3, 229, 149}, 1.3f},
      {{180, 100, 400, 300}, 1.0f},  // beyond the far edges: clamped
  };
  for (int32_t code : {FM_FMT_NV21, FM_FMT_NV12, FM_FMT_P420, FM_FMT_SP422, FM_FMT_P422}) {
    const bool is420 = fmCodeIs420(code);
    const bool planar = code == FM_FMT_P420 || code == FM_FMT_P422;
    const int32_t chromaRows = is420 ? H / 2 : H;
    for (int pass = 0; pass < 2; ++pass) {
      WorkImage src(code, W, H);
      src.fill(0, H, [&](int x, int y) { return pass == 0 ? x & 255 : y; });
      for (int p = 1; p < fmImagePlaneCount(code); ++p) {
        // Interleaved: byte 2c holds the column c (pass 0) or row, byte
        // 2c + 1 the same plus 128. Planar: U plane as pass, V plus 128.
        src.fill(p, chromaRows, [&](int x, int y) {
          int c = planar ? x : x / 2;
          int v = pass == 0 ? c : y;
          bool second = planar ? p == 2 : (x & 1) == 1;
          return (v & 127) + (second ? 128 : 0);
        });
      }
      for (const Region& r : regions) {
        PlanarImage out{};
        ASSERT_EQ(fmImageCropScale(src.mem(), src.get(), r.scale, &r.roi, &out), FM_OK);
        const int32_t outW = int32_t(float(r.roi.right - r.roi.left) / r.scale);
        const int32_t outH = int32_t(float(r.roi.bottom - r.roi.top) / r.scale);
        ASSERT_EQ(out.width, outW);
        ASSERT_EQ(out.height, outH);
        ASSERT_EQ(int32_t(out.format), code);
        const bool nv = code == FM_FMT_NV21 || code == FM_FMT_NV12;
        const int32_t lx = nv ? r.roi.left & ~1 : r.roi.left;
        const int32_t ly = nv ? r.roi.top & ~1 : r.roi.top;
        for (int32_t y = 0; y < outH; ++y) {
          for (int32_t x = 0; x < outW; ++x) {
            int32_t want = pass == 0 ? Sampled(lx, x, r.scale, W) & 255 : Sampled(ly, y, r.scale, H);
            ASSERT_EQ(out.plane[0][y * out.pitch[0] + x], want) << code << " " << x << " " << y;
          }
        }
        const int32_t cy0 = is420 ? r.roi.top / 2 : r.roi.top;
        const int32_t rows = is420 ? outH / 2 : outH;
        for (int32_t y = 0; y < rows; ++y) {
          for (int32_t i = 0; i < outW / 2; ++i) {
            int32_t col = Sampled(r.roi.left / 2, i, r.scale, W / 2);
            int32_t row = Sampled(cy0, y, r.scale, chromaRows);
            int32_t v = (pass == 0 ? col : row) & 127;
            const uint8_t* first = planar ? &out.plane[1][y * out.pitch[1] + i]
                                          : &out.plane[1][y * out.pitch[1] + 2 * i];
            const uint8_t* second = planar ? &out.plane[2][y * out.pitch[2] + i] : first + 1;
            ASSERT_EQ(*first, v) << code << " " << i << " " << y;
            ASSERT_EQ(*second, v + 128) << code << " " << i << " " << y;
          }
        }
        fmImageFree(src.mem(), &out);
      }
    }
  }
}

TEST(FmWorkImageTest, CropScaleHandExamples) {
  WorkImage src(FM_FMT_NV21, 300, 200);
  src.fill(0, 200, [](int x, int) { return x & 255; });
  src.fill(1, 100, [](int, int) { return 128; });
  // 200 x 100 at 2.5: 80 x 40; columns 0 and 1 read the start plus 0 and 3.
  FaceRect roi{20, 10, 220, 110};
  PlanarImage out{};
  ASSERT_EQ(fmImageCropScale(src.mem(), src.get(), 2.5f, &roi, &out), FM_OK);
  EXPECT_EQ(out.width, 80);
  EXPECT_EQ(out.height, 40);
  EXPECT_EQ(out.plane[0][0], 20);
  EXPECT_EQ(out.plane[0][1], 23);
  fmImageFree(src.mem(), &out);
  // An odd start column reads one column earlier.
  roi = FaceRect{21, 11, 41, 31};
  ASSERT_EQ(fmImageCropScale(src.mem(), src.get(), 1.0f, &roi, &out), FM_OK);
  EXPECT_EQ(out.plane[0][0], 20);
  EXPECT_EQ(out.plane[0][19], 39);
  fmImageFree(src.mem(), &out);
  // Code 32 and unknown codes do nothing; a scale of 0 is refused.
  PlanarImage other = *src.get();
  other.format = FM_FMT_YUV444;
  EXPECT_EQ(fmImageCropScale(src.mem(), &other, 1.0f, &roi, &out), FM_OK);
  EXPECT_EQ(out.plane[0], nullptr);
  EXPECT_EQ(fmImageCropScale(src.mem(), src.get(), 0.0f, &roi, &out), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmImageCropScale(src.mem(), nullptr, 1.0f, &roi, &out), FM_ERR_NULL);
}

// Packed source: Y = x, U = y, V = pair index + 100.
TEST(FmWorkImageTest, CropScaleYuyvUsesQ16Steps) {
  WorkImage src(FM_FMT_YUYV, 60, 40);
  src.fill(0, 40, [](int b, int y) {
    int pair = b / 4;
    switch (b & 3) {
      case 0: return 2 * pair;
      case 2: return 2 * pair + 1;
      case 1: return y;
      default: return pair + 100;
    }
  });
  // Region (11, 4)-(31, 14) at scale 2: 10 x 5, sx = sy = 2.0 in Q16; the
  // origin is the pair of column 11 (pixel 10).
  FaceRect roi{11, 4, 31, 14};
  PlanarImage out{};
  ASSERT_EQ(fmImageCropScale(src.mem(), src.get(), 2.0f, &roi, &out), FM_OK);
  ASSERT_EQ(out.width, 10);
  ASSERT_EQ(out.height, 5);
  for (int r = 0; r < 5; ++r) {
    for (int p = 0; p < 5; ++p) {
      const uint8_t* d = out.plane[0] + r * out.pitch[0] + 4 * p;
      EXPECT_EQ(d[0], 10 + 4 * p);                // pixel a = 4 p
      EXPECT_EQ(d[2], 10 + 4 * p + 2);            // pixel b = a + 2
      EXPECT_EQ(d[1], 4 + 2 * r);                 // source row 2 r
      EXPECT_EQ(d[3], 100 + (10 + 4 * p + 2) / 2);  // V of b's pair
    }
  }
  fmImageFree(src.mem(), &out);
  // Beyond the far edges: clamped to the last pixel and row.
  roi = FaceRect{50, 30, 90, 70};
  ASSERT_EQ(fmImageCropScale(src.mem(), src.get(), 1.0f, &roi, &out), FM_OK);
  EXPECT_EQ(out.width, 10);
  EXPECT_EQ(out.height, 10);
  for (int r = 0; r < out.height; ++r) {
    const uint8_t* d = out.plane[0] + r * out.pitch[0];
    for (int p = 0; p < 5; ++p) EXPECT_LE(d[4 * p + 2], 59);
    EXPECT_LE(d[1], 39);
  }
  fmImageFree(src.mem(), &out);
  // Below one pixel at the scale, or an inverted region: refused before an
  // image is made.
  for (FaceRect bad : {FaceRect{10, 4, 11, 14}, FaceRect{30, 4, 20, 14}, FaceRect{5, 20, 30, 20}}) {
    PlanarImage none{};
    EXPECT_EQ(fmImageCropScale(src.mem(), src.get(), 2.0f, &bad, &none), FM_ERR_BAD_VALUE);
    EXPECT_EQ(none.plane[0], nullptr);
  }
}

// Chroma bytes encode (x / 2, y / 2) or (x / 2, y) with a tag per byte; the
// conversion into pairs must take U and V from the right bytes.
TEST(FmWorkImageTest, ConversionsIntoPairs) {
  const int32_t W = 9, H = 7;  // odd: the last column and row stay as made
  for (int32_t code : {FM_FMT_NV21, FM_FMT_NV12, FM_FMT_P420, FM_FMT_SP422, FM_FMT_P422}) {
    const bool is420 = fmCodeIs420(code);
    const bool planar = code == FM_FMT_P420 || code == FM_FMT_P422;
    WorkImage src(code, W, H);
    src.fill(0, H, [](int x, int y) { return 10 * y + x; });
    // U carries 100 + chroma column, V 200 + chroma row.
    auto u = [](int c, int) { return 100 + c; };
    auto v = [](int, int r) { return 200 + r; };
    const int rows = is420 ? H / 2 : H;
    if (planar) {
      src.fill(1, rows, u);
      src.fill(2, rows, v);
    } else {
      const bool vFirst = code == FM_FMT_NV21;
      src.fill(1, rows, [&](int b, int r) {
        bool first = (b & 1) == 0;
        return first == vFirst ? v(b / 2, r) : u(b / 2, r);
      });
    }
    WorkImage dst(FM_FMT_YUYV, W, H);
    ASSERT_EQ(fmImageConvert(src.get(), dst.get()), FM_OK);
    for (int y = 0; y < H; ++y) {
      for (int i = 0; i < (W + 1) / 2; ++i) {
        const uint8_t* d = dst.at(0, 4 * i, y);
        const bool written = 2 * i + 1 < W && (!is420 || y < (H & ~1));
        if (!written) {
          EXPECT_EQ(d[0] | d[1] | d[2] | d[3], 0) << code << " " << i << " " << y;
          continue;
        }
        EXPECT_EQ(d[0], 10 * y + 2 * i);
        EXPECT_EQ(d[2], 10 * y + 2 * i + 1);
        EXPECT_EQ(d[1], 100 + i) << code;
        EXPECT_EQ(d[3], 200 + (is420 ? y / 2 : y)) << code;
      }
    }
  }
}

TEST(FmWorkImageTest, ConversionsIntoYuv444AndErrors) {
  WorkImage nv(FM_FMT_NV12, 4, 4);
  nv.fill(0, 4, [](int x, int y) { return 10 * y + x; });
  nv.fill(1, 2, [](int b, int r) { return (b & 1) ? 200 + r : 100 + b / 2; });
  WorkImage yuv(FM_FMT_YUV444, 4, 4);
  ASSERT_EQ(fmImageConvert(nv.get(), yuv.get()), FM_OK);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = yuv.at(0, 3 * x, y);
      EXPECT_EQ(p[0], 10 * y + x);
      EXPECT_EQ(p[1], 100 + x / 2);
      EXPECT_EQ(p[2], 200 + y / 2);
    }
  }
  WorkImage packed(FM_FMT_YUYV, 3, 2);
  packed.fill(0, 2, [](int b, int y) { return 10 * y + b; });
  WorkImage yuv2(FM_FMT_YUV444, 3, 2);
  ASSERT_EQ(fmImageConvert(packed.get(), yuv2.get()), FM_OK);
  const uint8_t* last = yuv2.at(0, 6, 1);  // pixel 2 of row 1: Y0 of pair 1
  EXPECT_EQ(last[0], 14);
  EXPECT_EQ(last[1], 15);
  EXPECT_EQ(last[2], 17);
  // Sizes differ; a pair the table lacks leaves dst as it was.
  WorkImage small(FM_FMT_YUYV, 2, 4);
  EXPECT_EQ(fmImageConvert(nv.get(), small.get()), FM_ERR_BAD_VALUE);
  WorkImage nv21(FM_FMT_NV21, 4, 4);
  nv21.fill(0, 4, [](int, int) { return 7; });
  EXPECT_EQ(fmImageConvert(yuv.get(), nv21.get()), FM_OK);
  EXPECT_EQ(*nv21.at(0, 0, 0), 7);
  EXPECT_EQ(fmImageConvert(nullptr, nv21.get()), FM_ERR_NULL);
}

// Each image keeps its own pitch; bytes past the shorter row stay.
TEST(FmWorkImageTest, CopyRowByRowWithEachPitch) {
  std::vector<uint8_t> a(5 * 8, 0), b(5 * 16, 0xEE);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i);
  PlanarImage src{FM_FMT_BGR24, 2, 5, {a.data()}, {8}};
  PlanarImage dst{FM_FMT_BGR24, 2, 5, {b.data()}, {16}};
  ASSERT_EQ(fmImageCopy(&src, &dst), FM_OK);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(b[y * 16 + x], y * 8 + x);
    for (int x = 8; x < 16; ++x) EXPECT_EQ(b[y * 16 + x], 0xEE);
  }
  // Into a smaller pitch nothing is written past its rows.
  std::vector<uint8_t> c(5 * 6 + 1, 0xEE);
  PlanarImage narrow{FM_FMT_BGR24, 2, 5, {c.data()}, {6}};
  ASSERT_EQ(fmImageCopy(&src, &narrow), FM_OK);
  EXPECT_EQ(c[4 * 6 + 5], 4 * 8 + 5);
  EXPECT_EQ(c[5 * 6], 0xEE);
  dst.format = FM_FMT_YUV444;
  EXPECT_EQ(fmImageCopy(&src, &dst), FM_ERR_FORMAT);
  narrow.height = 4;
  EXPECT_EQ(fmImageCopy(&src, &narrow), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmImageCopy(nullptr, &dst), FM_ERR_NULL);
}

uint8_t Px(WorkImage& img, int x, int y, int c) { return *img.at(0, 3 * x + c, y); }

TEST(FmWorkImageTest, ColourConversions) {
  // Grey, and the three primaries by hand from the Q15 formulas.
  struct Case {
    uint8_t b, g, r, y, u, v;
  } cases[] = {
      {128, 128, 128, 128, 128, 128},
      {0, 0, 255, 76, 85, 255},
      {0, 255, 0, 150, 44, 21},
      {255, 0, 0, 29, 255, 107},
  };
  WorkImage bgr(FM_FMT_BGR24, 4, 1);
  for (int i = 0; i < 4; ++i) {
    *bgr.at(0, 3 * i, 0) = cases[i].b;
    *bgr.at(0, 3 * i + 1, 0) = cases[i].g;
    *bgr.at(0, 3 * i + 2, 0) = cases[i].r;
  }
  WorkImage yuv(FM_FMT_YUV444, 4, 1);
  ASSERT_EQ(fmBgrToYuv(bgr.get(), yuv.get()), FM_OK);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Px(yuv, i, 0, 0), cases[i].y) << i;
    EXPECT_EQ(Px(yuv, i, 0, 1), cases[i].u) << i;
    EXPECT_EQ(Px(yuv, i, 0, 2), cases[i].v) << i;
  }
  WorkImage back(FM_FMT_BGR24, 4, 1);
  ASSERT_EQ(fmYuvToBgr(yuv.get(), back.get()), FM_OK);
  EXPECT_EQ(Px(back, 0, 0, 0), 128);
  EXPECT_EQ(Px(back, 0, 0, 1), 128);
  EXPECT_EQ(Px(back, 0, 0, 2), 128);
  // Pairs take the rounded mean of their pixels' U and V.
  WorkImage yuyv(FM_FMT_YUYV, 4, 1);
  ASSERT_EQ(fmBgrToYuyv(bgr.get(), yuyv.get()), FM_OK);
  const uint8_t* p = yuyv.at(0, 0, 0);
  EXPECT_EQ(p[0], 128);
  EXPECT_EQ(p[1], (128 + 1 + 85) >> 1);
  EXPECT_EQ(p[2], 76);
  EXPECT_EQ(p[3], (128 + 1 + 255) >> 1);
  EXPECT_EQ(fmYuvToBgr(bgr.get(), back.get()), FM_ERR_FORMAT);
  EXPECT_EQ(fmBgrToYuv(bgr.get(), yuyv.get()), FM_ERR_FORMAT);
}

TEST(FmWorkImageTest, ColourRoundTripWithinTwo) {
  const int W = 64, H = 16;
  WorkImage bgr(FM_FMT_BGR24, W, H);
  vtrtest::Rng rng(3);
  bgr.fill(0, H, [&](int, int) { return rng.next() >> 24; });
  WorkImage yuv(FM_FMT_YUV444, W, H);
  WorkImage back(FM_FMT_BGR24, W, H);
  ASSERT_EQ(fmImageConvert(bgr.get(), yuv.get()), FM_OK);
  ASSERT_EQ(fmImageConvert(yuv.get(), back.get()), FM_OK);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < 3 * W; ++x) {
      ASSERT_LE(std::abs(*bgr.at(0, x, y) - *back.at(0, x, y)), 2) << x << " " << y;
    }
  }
  // Packed pairs back to BGR: both pixels of a pair share its chroma; an
  // odd width converts its last pixel alone.
  WorkImage yuyv(FM_FMT_YUYV, 5, 2);
  yuyv.fill(0, 2, [](int b, int) { return (b & 1) ? 128 : 40 + b; });
  WorkImage out(FM_FMT_BGR24, 5, 2);
  ASSERT_EQ(fmImageConvert(yuyv.get(), out.get()), FM_OK);
  for (int x = 0; x < 5; ++x) {
    const int luma = 40 + (x / 2) * 4 + (x & 1) * 2;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(Px(out, x, 1, c), luma) << x;
  }
}

// The code 16 path: bilinear reduction of the whole frame, then the crop.
TEST(FmWorkImageTest, BgrReductionAndCrop) {
  WorkImage src(FM_FMT_BGR24, 8, 4);
  src.fill(0, 4, [](int b, int y) { return 10 * (b / 3) + y; });
  WorkImage half(FM_FMT_BGR24, 4, 2);
  ASSERT_EQ(fmImageResizeBgr(src.get(), half.get()), FM_OK);
  // Column j samples x = 2 j with frac 0; row i, y = 2 i.
  EXPECT_EQ(Px(half, 1, 1, 0), 10 * 2 + 2);
  EXPECT_EQ(Px(half, 3, 0, 2), 10 * 6);
  // A larger target is left alone.
  WorkImage big(FM_FMT_BGR24, 9, 4);
  ASSERT_EQ(fmImageResizeBgr(src.get(), big.get()), FM_OK);
  EXPECT_EQ(Px(big, 8, 3, 0), 0);
  const FaceRect roi{2, 0, 8, 4};
  PlanarImage out{};
  ASSERT_EQ(fmCropConvert(src.mem(), src.get(), 2.0f, &roi, &out), FM_OK);
  EXPECT_EQ(int32_t(out.format), FM_FMT_BGR24);
  EXPECT_EQ(out.width, 3);
  EXPECT_EQ(out.height, 2);
  EXPECT_EQ(out.plane[0][0], 10 * 2);  // reduced column 1 is source column 2
  fmImageFree(src.mem(), &out);
  const FaceRect outside{2, 0, 9, 4};
  EXPECT_EQ(fmImageCrop(src.mem(), src.get(), &outside, &out), FM_ERR_BAD_VALUE);
  WorkImage yuyv(FM_FMT_YUYV, 8, 4);
  const FaceRect odd{2, 0, 3, 4};  // left and right rounded to 2: empty
  EXPECT_EQ(fmImageCrop(yuyv.mem(), yuyv.get(), &odd, &out), FM_ERR_BAD_VALUE);
}

// Every allocation of the 48 to 33 path failing in turn: -201, nothing left.
TEST(FmWorkImageTest, CropConvertReleasesOnEveryPath) {
  WorkImage src(FM_FMT_NV21, 64, 48);
  src.fill(0, 48, [](int x, int y) { return x + y; });
  src.fill(1, 24, [](int x, int) { return x; });
  const FaceRect roi{5, 3, 60, 45};
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        PlanarImage out{};
        int32_t rc = fmCropConvert(mem, src.get(), 1.5f, &roi, &out);
        if (rc == FM_OK) {
          EXPECT_EQ(int32_t(out.format), FM_FMT_YUYV);
          EXPECT_EQ(out.width, 36);
          EXPECT_EQ(out.height, 28);
        }
        fmImageFree(mem, &out);
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK); });
  PlanarImage out{};
  EXPECT_EQ(fmCropConvert(src.mem(), src.get(), 0.0f, &roi, &out), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmCropConvert(src.mem(), src.get(), 1.0f, nullptr, &out), FM_ERR_NULL);
}

}  // namespace
