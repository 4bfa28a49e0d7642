// Output writing: centre crops and aspect-keeping enlargements of a 400 x 300
// result (the frame sizes of the worked examples at one tenth), and refused
// records.
#include "altengine/output_write.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/test_image.h"
#include "multiexposure/crop_rescale.h"
#include "support/coded_image.h"
#include "support/memory.h"

namespace {

using vtrtest::CodedImage;
using vtrtest::TestImage;
using vtrtest::TestPool;

constexpr int32_t kSw = 400;
constexpr int32_t kSh = 300;

// The luma hash seeds the chroma hash, so one number covers both planes in order. Interleaved
// chroma has width bytes per row and height / 2 rows; with an odd height such as 345 that makes
// 172 rows.
uint32_t HashNv(const PlanarImage* img) {
  uint32_t h = vtrtest::HashRows(img->plane[0], img->pitch[0], img->width, img->height);
  return vtrtest::HashRows(img->plane[1], img->pitch[1], img->width, img->height / 2, h);
}

TEST(AltWriteOutputPair, CentreCropsAreUnscaled) {
  TestPool pool;
  CodedImage src(pool.mem(), kSw, kSh, IMG_FMT_NV21);
  // x0 and y0 are half of what the crop leaves over, rounded down: 192 columns leave 208, so x0 is
  // 104; 225 rows leave 75, so y0 is 37. The 1 x 1 case leaves 399 and 299, giving 199 and 149.
  struct Case {
    int32_t ow, oh, x0, y0;
  };
  // 1920 x 1080 from column 1040, row 960; 4000 x 2250 from row 375 with
  // chroma from row 187 (half a row out of phase); one column narrower from
  // column 0; the frames' own size.
  const Case cases[] = {
      {192, 108, 104, 96}, {400, 225, 0, 37}, {399, 300, 0, 0}, {400, 300, 0, 0}, {1, 1, 199, 149}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ow << "x" << c.oh);
    TestImage out(pool.mem(), c.ow, c.oh, IMG_FMT_NV21);
    vtrtest::FillBytes(out.get(), 0xCD);
    ASSERT_EQ(altWriteOutputPair(pool.mem(), src.get(), out.get()), HDR_OK);
    for (int32_t y = 0; y < c.oh; ++y) {
      for (int32_t x = 0; x < c.ow; ++x) {
        ASSERT_EQ(out.at(0, x, y), src.at(0, c.x0 + x, c.y0 + y)) << x << "," << y;
      }
    }
    // Chroma bytes come in pairs, so the start column is made even; an odd start would swap the
    // two components. Row 37 of luma goes with chroma row 37 / 2 = 18. For the 1 x 1 output oh / 2
    // is 0 and no chroma is compared.
    for (int32_t r = 0; r < c.oh / 2; ++r) {
      for (int32_t b = 0; b < c.ow; ++b) {
        ASSERT_EQ(out.at(1, b, r), src.at(1, (c.x0 & ~1) + b, c.y0 / 2 + r)) << b << "," << r;
      }
    }
  }
  // Each out image is gone by the end of its pass, so the 2 live blocks belong to src. A temporary
  // left behind by one of the calls would raise the count.
  EXPECT_EQ(pool.live(), 2);
}

// What the enlargement must give: the part cw x ch from (sx, sy) placed at
// (dx, dy) in a black ow x oh image, cropped and rescaled by hdrCropRescale.
void ExpectedEnlargement(CvxMemHandle mem, const PlanarImage* src, PlanarImage* want, int32_t cw,
                         int32_t ch, int32_t sx, int32_t sy, int32_t dx, int32_t dy) {
  // The intermediate image has the size of the output, not of the source: the part is first placed
  // unscaled, then the rectangle around it is enlarged to fill want.
  TestImage t(mem, want->width, want->height, IMG_FMT_NV21);
  PlanarImage* ti = t.get();
  vtrtest::FillBytes(ti, 0);
  // The fill above zeroed both planes, but black needs neutral chroma, which is 128, so plane 1 is
  // set again over its full pitch.
  for (int32_t r = 0; r < want->height / 2; ++r) {
    std::fill(ti->plane[1] + r * ti->pitch[1], ti->plane[1] + (r + 1) * ti->pitch[1], 128);
  }
  for (int32_t y = 0; y < ch; ++y) {
    for (int32_t x = 0; x < cw; ++x)
      t.at(0, dx + x, dy + y) = src->plane[0][(sy + y) * src->pitch[0] + sx + x];
  }
  // Both chroma columns are rounded down to a pair start. With sx 125 and dx 25 the bytes go from
  // column 124 to column 24; with sy 102 and dy 2 the rows go from 51 to 1.
  for (int32_t r = 0; r < ch / 2; ++r) {
    for (int32_t b = 0; b < cw; ++b) {
      t.at(1, (dx & ~1) + b, dy / 2 + r) =
          src->plane[1][(sy / 2 + r) * src->pitch[1] + (sx & ~1) + b];
    }
  }
  // Right and bottom are exclusive: the 460 x 345 case gives 30, 22, 430, 322. The ASSERT below
  // leaves only this helper, so the calling test goes on after a failure.
  ImgRect rect{dx, dy, dx + cw, dy + ch};
  ASSERT_EQ(hdrCropRescale(mem, ti, want, &rect), HDR_OK);
}

TEST(AltWriteOutputPair, LargerOutputsEnlargeTheCentrePartOfTheirAspect) {
  TestPool pool(size_t(16) << 20);
  CodedImage src(pool.mem(), kSw, kSh, IMG_FMT_NV21);
  struct Case {
    // The part is the largest one of the output's aspect that fits the source, and both offsets
    // are halves rounded down. For 420 x 100 the width limits it: 400 * 100 / 420 gives 95 rows,
    // sy is (300 - 95) / 2 = 102, dx is 20 / 2 = 10 and dy is 5 / 2 = 2. One output side above the
    // source's is enough to enlarge, as 200 x 400 and 420 x 100 show.
    int32_t ow, oh, cw, ch, sx, sy, dx, dy;
  };
  // 4608 x 3456 (the frames' aspect): the whole result at (304, 228); 4000 x
  // 4000: the centre 3000 x 3000 from column 500; 2000 x 4000: the centre
  // 1500 x 3000.
  const Case cases[] = {{460, 345, 400, 300, 0, 0, 30, 22},
                        {400, 400, 300, 300, 50, 0, 50, 50},
                        {200, 400, 150, 300, 125, 0, 25, 50},
                        {420, 100, 400, 95, 0, 102, 10, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ow << "x" << c.oh);
    TestImage out(pool.mem(), c.ow, c.oh, IMG_FMT_NV21);
    TestImage want(pool.mem(), c.ow, c.oh, IMG_FMT_NV21);
    ExpectedEnlargement(pool.mem(), src.get(), want.get(), c.cw, c.ch, c.sx, c.sy, c.dx, c.dy);
    ASSERT_EQ(altWriteOutputPair(pool.mem(), src.get(), out.get()), HDR_OK);
    EXPECT_EQ(HashNv(out.get()), HashNv(want.get()));
  }
  EXPECT_EQ(pool.live(), 2);
}

TEST(AltWriteOutputPair, RefusedFormatsAndRecordsWriteNothing) {
  TestPool pool;
  CodedImage src(pool.mem(), kSw, kSh, IMG_FMT_NV21);
  TestImage nv12(pool.mem(), 460, 345, IMG_FMT_NV12);
  vtrtest::FillBytes(nv12.get(), 0xCD);
  EXPECT_EQ(altWriteOutputPair(pool.mem(), src.get(), nv12.get()), HDR_ERR_FORMAT);
  // Here the source has the refused format as well, and the result is still the format error.
  EXPECT_EQ(altWriteOutputPair(pool.mem(), nv12.get(), nv12.get()), HDR_ERR_FORMAT);
  EXPECT_EQ(nv12.at(0, 0, 0), 0xCD);

  TestImage out(pool.mem(), 192, 108, IMG_FMT_NV21);
  vtrtest::FillBytes(out.get(), 0xCD);
  // The copied record keeps the plane pointers of out, so a write made through an edited copy
  // lands in out and shows up in the final loop.
  const PlanarImage good = *out.get();
  auto bad = [&](auto edit) {
    PlanarImage rec = good;
    edit(rec);
    return altWriteOutputPair(pool.mem(), src.get(), &rec);
  };
  EXPECT_EQ(bad([](PlanarImage& r) { r.width = -192; }), HDR_ERR_PARAM);
  EXPECT_EQ(bad([](PlanarImage& r) { r.width = 0; }), HDR_ERR_PARAM);
  EXPECT_EQ(bad([](PlanarImage& r) { r.height = 0; }), HDR_ERR_PARAM);
  EXPECT_EQ(bad([](PlanarImage& r) { r.plane[0] = nullptr; }), HDR_ERR_PARAM);
  EXPECT_EQ(bad([](PlanarImage& r) { r.plane[1] = nullptr; }), HDR_ERR_PARAM);
  // One byte less than the 192 a luma row needs. The chroma pitch below has the same lower limit,
  // since a row of pairs is also 192 bytes.
  EXPECT_EQ(bad([](PlanarImage& r) { r.pitch[0] = 191; }), HDR_ERR_PARAM);
  EXPECT_EQ(bad([](PlanarImage& r) { r.pitch[1] = 100; }), HDR_ERR_PARAM);
  PlanarImage badSrc = *src.get();
  badSrc.plane[1] = nullptr;
  EXPECT_EQ(altWriteOutputPair(pool.mem(), &badSrc, out.get()), HDR_ERR_PARAM);
  EXPECT_EQ(altWriteOutputPair(pool.mem(), nullptr, out.get()), HDR_ERR_PARAM);
  EXPECT_EQ(altWriteOutputPair(pool.mem(), src.get(), nullptr), HDR_ERR_PARAM);
  for (int32_t y = 0; y < 108; ++y) {
    for (int32_t x = 0; x < 192; ++x) ASSERT_EQ(out.at(0, x, y), 0xCD);
  }
}

TEST(AltWriteOutputPair, OutOfMemory) {
  std::vector<uint8_t> block(size_t(4) << 20);
  CvxMemHandle imgs = CvxMemMgrCreate(block.data(), block.size());
  {
    // The inner scope returns both images to imgs before the manager is destroyed; block is
    // declared first because it backs that memory to the end.
    CodedImage src(imgs, kSw, kSh, IMG_FMT_NV21);
    TestImage out(imgs, 460, 345, IMG_FMT_NV21);
    // The temporary not made: 4, the output untouched.
    vtrtest::FillBytes(out.get(), 0xCD);
    {
      TestPool pool(size_t(4) << 20);
      // Armed after the images and the pool exist, so allocation 1 is the first one made inside
      // the call. Leaving the scope ends the injection before the next part.
      vtrtest::FailNthAlloc fail(1);
      EXPECT_EQ(altWriteOutputPair(pool.mem(), src.get(), out.get()), HDR_ERR_NOMEM);
    }
    for (int32_t y = 0; y < 345; ++y) {
      for (int32_t x = 0; x < 460; ++x) ASSERT_EQ(out.at(0, x, y), 0xCD);
    }
    // Every later allocation (maps, task pool, resize buffers) too: 4, and
    // the temporary freed.
    vtrtest::ForEachAllocFailure(
        [&](CvxMemHandle mem) { return altWriteOutputPair(mem, src.get(), out.get()); },
        [&](int32_t rc, int64_t n, bool injected) {
          // A run in which no failure was injected has to succeed.
          EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << n;
        });
  }
  CvxMemMgrDestroy(imgs);
}

// 330 rows exceed the source's 300, so this covers the enlarging path although 250 columns would
// fit. The constant also depends on the CodedImage pattern and on HashRows; changing either
// changes it.
TEST(AltWriteOutputPair, ResultHashIsTheSameOnEveryTarget) {
  TestPool pool;
  CodedImage src(pool.mem(), kSw, kSh, IMG_FMT_NV21);
  TestImage out(pool.mem(), 250, 330, IMG_FMT_NV21);
  ASSERT_EQ(altWriteOutputPair(pool.mem(), src.get(), out.get()), HDR_OK);
  EXPECT_EQ(HashNv(out.get()), 951841156u);
}

}  // namespace
