// Crop and rescale: rectangle correction, the chroma maps and band copies of
// every format, the luma resize behind them, and failures.
#include "multiexposure/crop_rescale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/failing_starter.h"
#include "image/resize_bicubic.h"
#include "image/test_image.h"
#include "support/coded_image.h"
#include "support/memory.h"

namespace {

using vtrtest::CodedImage;
using vtrtest::TestImage;
using vtrtest::TestPool;

// The map by the rule, computed here with the same float expression.
int32_t MapOf(int32_t i, int32_t n, int32_t lo, int32_t hi) {
  const float q = float(int64_t(i) * (int64_t(hi) - 1 - lo)) / float(n - 1);
  return int32_t(float(lo) + q);
}

// Every chroma byte of dst against the format's rule, with the maps of the
// corrected rectangle r.
void ExpectChroma(const PlanarImage* src, const PlanarImage* dst, const ImgRect& r) {
  const int32_t W = dst->width, H = dst->height;
  const int32_t lastPair = (W - 2) & ~1;
  auto sc = [&](int p, int32_t b, int32_t row) { return src->plane[p][row * src->pitch[p] + b]; };
  auto dc = [&](int p, int32_t b, int32_t row) { return dst->plane[p][row * dst->pitch[p] + b]; };
  auto xmap = [&](int32_t x) { return MapOf(x, W, r.left, r.right); };
  auto ymap = [&](int32_t y) { return MapOf(y, H, r.top, r.bottom); };
  switch (src->format) {
    case IMG_FMT_NV12:
    case IMG_FMT_NV21:
    case IMG_FMT_NV16: {
      const bool nv16 = src->format == IMG_FMT_NV16;
      const int32_t rows = nv16 ? H : H / 2;
      for (int32_t cr = 0; cr < rows; ++cr) {
        const int32_t sr = nv16 ? ymap(cr) : std::min(ymap(2 * cr + 1) / 2, H / 2 - 1);
        for (int32_t b = 0; b < W; ++b) {
          const int32_t x = b & ~1;
          const int32_t pair = std::min(nv16 ? xmap(x) & ~1 : (xmap(x) + 1) & ~1, lastPair);
          ASSERT_EQ(dc(1, b, cr), sc(1, pair + (b & 1), sr)) << b << "," << cr;
        }
      }
      break;
    }
    case IMG_FMT_YUV420P:
      for (int p = 1; p <= 2; ++p) {
        for (int32_t cr = 0; cr < H / 2; ++cr) {
          const int32_t sr = std::min(ymap(2 * cr + 1) / 2, H / 2 - 1);
          for (int32_t s = 0; s < W / 2; ++s) {
            ASSERT_EQ(dc(p, s, cr), sc(p, std::min(xmap(2 * s) / 2, W / 2 - 1), sr))
                << p << ": " << s << "," << cr;
          }
        }
      }
      break;
    default:
      FAIL() << "no chroma rule for " << src->format;
  }
}

// dst's luma equals the bicubic resize of the corrected window.
void ExpectLuma(CvxMemHandle mem, const PlanarImage* src, const PlanarImage* dst,
                const ImgRect& r) {
  TestImage want(mem, dst->width, dst->height, IMG_FMT_GRAY8);
  ASSERT_EQ(imgResizeBicubic(mem, src, want.get(), &r, 1), HDR_OK);
  for (int32_t y = 0; y < dst->height; ++y) {
    for (int32_t x = 0; x < dst->width; ++x) {
      ASSERT_EQ(dst->plane[0][y * dst->pitch[0] + x], want.at(0, x, y)) << x << "," << y;
    }
  }
}

bool PlanesEqual(const PlanarImage* a, const PlanarImage* b) {
  for (int p = 0; p < 3; ++p) {
    if (a->plane[p] == nullptr) continue;
    const int32_t rows = vtrtest::PlaneRows(a, p);
    const int32_t bytes = std::min(a->pitch[p], b->pitch[p]);
    if (vtrtest::HashRows(a->plane[p], a->pitch[p], bytes, rows) !=
        vtrtest::HashRows(b->plane[p], b->pitch[p], bytes, rows)) {
      return false;
    }
  }
  return true;
}

TEST(HdrCropMap, EndsAndRoundingOfTheWorkedExample) {
  // 400 x 300 with {10, 6, 390, 290}: column 0 maps to 10, 399 to 389.
  std::vector<int32_t> cols(400), rows(300);
  hdrCropMap(cols.data(), 400, 10, 390);
  hdrCropMap(rows.data(), 300, 6, 290);
  EXPECT_EQ(cols[0], 10);
  EXPECT_EQ(cols[399], 389);
  EXPECT_EQ(rows[0], 6);
  EXPECT_EQ(rows[299], 289);
  for (int32_t x = 0; x < 400; ++x) EXPECT_EQ(cols[x], MapOf(x, 400, 10, 390));
  // A rectangle of the frame's aspect, width a multiple of 8: monotonic,
  // covering [left, right - 1].
  std::vector<int32_t> m(4000);
  hdrCropMap(m.data(), 4000, 40, 3960);
  EXPECT_EQ(m[0], 40);
  EXPECT_EQ(m[3999], 3959);
  for (int32_t i = 1; i < 4000; ++i) ASSERT_LE(m[i - 1], m[i]);
  for (int32_t i = 1; i < 4000; ++i) ASSERT_LE(m[i] - m[i - 1], 1);
  // Products past 2^24 round in single precision: the same bits everywhere.
  std::vector<int32_t> wide(8000);
  hdrCropMap(wide.data(), 8000, 333, 7777);
  const uint32_t h = vtrtest::HashRows(reinterpret_cast<const uint8_t*>(wide.data()), 0,
                                       int64_t(wide.size()) * 4, 1);
  EXPECT_EQ(h, 1897771961u);
}

TEST(HdrCropRescale, WorkedExampleCorrectsTheHeight) {
  TestPool pool;
  CodedImage src(pool.mem(), 400, 300, IMG_FMT_NV21);
  TestImage dst(pool.mem(), 400, 300, IMG_FMT_NV21);
  vtrtest::FillBytes(dst.get(), 0xCD);
  // 380 x 288 is not wider than the frame (380 x 300 <= 288 x 400): the
  // height becomes 380 x 300 / 400 = 285, rounded down to even.
  ImgRect r{10, 6, 390, 294};
  ASSERT_EQ(hdrCropRescale(pool.mem(), src.get(), dst.get(), &r), HDR_OK);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 6);
  EXPECT_EQ(r.right, 390);
  EXPECT_EQ(r.bottom, 290);
  ExpectChroma(src.get(), dst.get(), r);
  ExpectLuma(pool.mem(), src.get(), dst.get(), r);
  EXPECT_EQ(dst.at(1, 0, 0), src.at(1, 10, MapOf(1, 300, 6, 290) / 2));
  EXPECT_EQ(pool.live(), 4);  // the two images
}

TEST(HdrCropRescale, WiderRectangleCorrectsTheWidth) {
  TestPool pool;
  CodedImage src(pool.mem(), 400, 300, IMG_FMT_NV21);
  TestImage dst(pool.mem(), 400, 300, IMG_FMT_NV21);
  // 390 x 200 is wider: the width becomes 200 x 400 / 300 = 266 -> 264.
  ImgRect r{4, 50, 394, 250};
  ASSERT_EQ(hdrCropRescale(pool.mem(), src.get(), dst.get(), &r), HDR_OK);
  EXPECT_EQ(r.right, 4 + 264);
  EXPECT_EQ(r.bottom, 250);
  ExpectChroma(src.get(), dst.get(), r);
  ExpectLuma(pool.mem(), src.get(), dst.get(), r);
}

TEST(HdrCropRescale, WholeFrameAndDegenerateRectanglesCopy) {
  TestPool pool;
  CodedImage src(pool.mem(), 120, 90, IMG_FMT_NV21);
  TestImage dst(pool.mem(), 120, 90, IMG_FMT_NV21);
  const ImgRect cases[] = {
      {0, 0, 120, 90},   {-3, -7, 500, 91},     // whole, and whole after the clamp
      {50, 50, 50, 60},  {60, 10, 40, 80},      // empty
      {200, 0, 300, 90}, {-90, -90, -10, -10},  // outside the frame
      {10, 10, 14, 80},  {10, 10, 100, 13},     // a side below 5
      {10, 10, 200, 15},                        // wider: the width becomes 5 x 120 / 90 = 6 -> 0
  };
  for (ImgRect r : cases) {
    SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << "," << r.bottom);
    vtrtest::FillBytes(dst.get(), 0xCD);
    ASSERT_EQ(hdrCropRescale(pool.mem(), src.get(), dst.get(), &r), HDR_OK);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 120);
    EXPECT_EQ(r.bottom, 90);
    EXPECT_TRUE(PlanesEqual(src.get(), dst.get()));
  }
}

TEST(HdrCropRescale, NegativeLeftIsZero) {
  TestPool pool;
  CodedImage src(pool.mem(), 400, 300, IMG_FMT_NV21);
  TestImage a(pool.mem(), 400, 300, IMG_FMT_NV21);
  TestImage b(pool.mem(), 400, 300, IMG_FMT_NV21);
  ImgRect ra{-5, 6, 390, 294};
  ImgRect rb{0, 6, 390, 294};
  ASSERT_EQ(hdrCropRescale(pool.mem(), src.get(), a.get(), &ra), HDR_OK);
  ASSERT_EQ(hdrCropRescale(pool.mem(), src.get(), b.get(), &rb), HDR_OK);
  EXPECT_EQ(ra.left, 0);
  EXPECT_EQ(ra.bottom, rb.bottom);
  EXPECT_TRUE(PlanesEqual(a.get(), b.get()));
}

// Heap images, so that AddressSanitizer sees a write or read past a block;
// odd sizes, a rectangle reaching the right edge, every chroma format.
TEST(HdrCropRescale, OddSizesAndTheRightEdgeStayInsideEveryFormat) {
  vtrtest::HeapLeakCheck leaks;
  struct Case {
    int32_t w, h;
    ImgRect r;
    bool keepsRight;
  };
  // Right = W after the height correction: the last pair read is limited
  // to the row's last whole pair (W - 2, or W - 3 for an odd width).
  const Case cases[] = {{101, 75, {3, 0, 101, 75}, true},
                        {100, 76, {2, 0, 100, 76}, true},
                        {99, 71, {0, 5, 99, 71}, false},
                        {64, 48, {7, 1, 57, 40}, false}};
  for (uint32_t format : {uint32_t(IMG_FMT_NV21), uint32_t(IMG_FMT_NV12), uint32_t(IMG_FMT_NV16),
                          uint32_t(IMG_FMT_YUV420P)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << format << std::dec << " " << c.w << "x" << c.h);
      CodedImage src(nullptr, c.w, c.h, format);
      TestImage dst(nullptr, c.w, c.h, format);
      ImgRect r = c.r;
      ASSERT_EQ(hdrCropRescale(nullptr, src.get(), dst.get(), &r), HDR_OK);
      EXPECT_LT(r.left, r.right);
      EXPECT_EQ(r.right == c.w, c.keepsRight);
      ExpectChroma(src.get(), dst.get(), r);
      ExpectLuma(nullptr, src.get(), dst.get(), r);
    }
  }
}

TEST(HdrCropRescale, ThreadAndFormatFailures) {
  TestPool pool;
  CodedImage src(pool.mem(), 120, 90, IMG_FMT_NV21);
  TestImage dst(pool.mem(), 120, 90, IMG_FMT_NV21);
  for (int starts : {0, 3, 7}) {
    SCOPED_TRACE(starts);
    vtrtest::FillBytes(dst.get(), 0xCD);
    ImgRect r{10, 10, 100, 80};
    {
      vtrtest::FailThreadStartsAfter fail(starts, true);
      EXPECT_EQ(hdrCropRescale(pool.mem(), src.get(), dst.get(), &r), HDR_ERR_THREAD);
    }
    EXPECT_EQ(dst.at(0, 5, 5), 0xCD);  // the luma is not resized after a failed chroma step
    EXPECT_EQ(pool.live(), 4);
  }
  // Every band of a format without a chroma rule gives 3.
  CodedImage p422(pool.mem(), 120, 90, IMG_FMT_YUV422P);
  TestImage d422(pool.mem(), 120, 90, IMG_FMT_YUV422P);
  ImgRect r{10, 10, 100, 80};
  EXPECT_EQ(hdrCropRescale(pool.mem(), p422.get(), d422.get(), &r), HDR_ERR_FORMAT);
  HdrCropChromaBand band{p422.get(), d422.get(), 0, 8, nullptr, nullptr, 0};
  EXPECT_EQ(hdrCropChromaTask(&band), HDR_ERR_FORMAT);
  EXPECT_EQ(hdrCropChromaTask(nullptr), HDR_ERR_PARAM);
  // Packed frames have no chroma step.
  CodedImage yuyv(pool.mem(), 16, 8, IMG_FMT_YUYV);
  band = HdrCropChromaBand{yuyv.get(), yuyv.get(), 0, 8, nullptr, nullptr, 0};
  EXPECT_EQ(hdrCropChromaTask(&band), HDR_OK);
  // Records that cannot be cropped into each other.
  TestImage small(pool.mem(), 60, 90, IMG_FMT_NV21);
  EXPECT_EQ(hdrCropRescale(pool.mem(), src.get(), small.get(), &r), HDR_ERR_PARAM);
  EXPECT_EQ(hdrCropRescale(pool.mem(), src.get(), d422.get(), &r), HDR_ERR_PARAM);
  EXPECT_EQ(hdrCropRescale(pool.mem(), src.get(), const_cast<PlanarImage*>(src.get()), &r),
            HDR_ERR_PARAM);
  EXPECT_EQ(hdrCropRescale(pool.mem(), src.get(), dst.get(), nullptr), HDR_ERR_PARAM);
}

TEST(HdrCropRescale, OutOfMemoryAtEveryAllocation) {
  std::vector<uint8_t> block(size_t(2) << 20);
  CvxMemHandle imgs = CvxMemMgrCreate(block.data(), block.size());
  {
    CodedImage src(imgs, 200, 150, IMG_FMT_NV21);
    TestImage dst(imgs, 200, 150, IMG_FMT_NV21);
    vtrtest::ForEachAllocFailure(
        [&](CvxMemHandle mem) {
          ImgRect r{10, 6, 190, 144};
          return hdrCropRescale(mem, src.get(), dst.get(), &r);
        },
        [&](int32_t rc, int64_t n, bool injected) {
          EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << n;
        });
  }
  CvxMemMgrDestroy(imgs);
}

TEST(HdrCropRescale, ResultHashIsTheSameOnEveryTarget) {
  TestPool pool;
  CodedImage src(pool.mem(), 333, 250, IMG_FMT_NV21);
  TestImage dst(pool.mem(), 333, 250, IMG_FMT_NV21);
  ImgRect r{17, 9, 311, 241};
  ASSERT_EQ(hdrCropRescale(pool.mem(), src.get(), dst.get(), &r), HDR_OK);
  const PlanarImage* d = dst.get();
  uint32_t h = vtrtest::HashRows(d->plane[0], d->pitch[0], d->width, d->height);
  h = vtrtest::HashRows(d->plane[1], d->pitch[1], d->width, d->height / 2, h);
  EXPECT_EQ(h, 2624544380u);
}

}  // namespace
