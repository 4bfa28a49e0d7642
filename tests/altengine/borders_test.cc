// Borders: padded maps and images, the 5-pixel frame and the fill outside a
// rectangle.
#include "altengine/borders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/alloc.h"
#include "image/test_image.h"
#include "image/upscale.h"
#include "support/coded_image.h"
#include "support/memory.h"

namespace {

using vtrtest::TestPool;

// Checks the border helpers, which come in two kinds. The padding functions take the address of a
// plane or image pointer and swap in a new one that is two samples wider and higher, so a caller
// must reread the pointer afterwards; on failure the old one stays in place. The other two,
// altExtendBorder5 and altFillOutsideRect, overwrite pixels in the given buffer and must leave the
// bytes between width and pitch alone. Expected values come from clamping coordinates to the
// source area or from a plain reference loop.
TEST(AltPadBorderU16, ReplicatesTheEdgeAroundANewPlane) {
  TestPool pool;
  uint16_t* plane = imgMemAllocArray<uint16_t>(pool.mem(), 6);
  for (int32_t i = 0; i < 6; ++i) plane[i] = uint16_t(100 + i);  // 3 x 2
  ASSERT_EQ(altPadBorderU16(pool.mem(), &plane, 3, 2), HDR_OK);
  const uint16_t want[20] = {100, 100, 101, 102, 102,  //
                             100, 100, 101, 102, 102,  //
                             103, 103, 104, 105, 105,  //
                             103, 103, 104, 105, 105};
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(plane[i], want[i]) << i;
  // One live block means the 3 x 2 plane was freed when the 5 x 4 one took its place.
  EXPECT_EQ(pool.live(), 1);
  imgMemRelease(pool.mem(), plane);
}

TEST(AltPadBorderU16, PaddedConstantPlaneUpsamplesExactly) {
  // The band transfer enlarges the bordered map by 2^k; a constant stays.
  TestPool pool;
  const int32_t w = 7, h = 5;
  uint16_t* plane = imgMemAllocArray<uint16_t>(pool.mem(), w * h);
  for (int32_t i = 0; i < w * h; ++i) plane[i] = 1234;
  ASSERT_EQ(altPadBorderU16(pool.mem(), &plane, w, h), HDR_OK);
  // The padded map is 9 x 7, so the enlarged one is 36 x 28.
  std::vector<int16_t> big(size_t(4 * (w + 2)) * 4 * (h + 2), 0);
  // The cast to signed samples keeps the value, since 1234 fits in int16_t.
  ASSERT_EQ(imgUpscaleU16(big.data(), 4 * (w + 2), 4 * (h + 2), 4 * (w + 2),
                          reinterpret_cast<const int16_t*>(plane), w + 2, h + 2, w + 2, nullptr, 2),
            HDR_OK);
  for (int16_t v : big) ASSERT_EQ(v, 1234);
  imgMemRelease(pool.mem(), plane);
}

TEST(AltPadBorder1, GrayAndYuvImages) {
  TestPool pool;
  for (uint32_t format : {uint32_t(IMG_FMT_GRAY8), uint32_t(IMG_FMT_YUV444P)}) {
    SCOPED_TRACE(format);
    PlanarImage* img = nullptr;
    ASSERT_EQ(imgCreate(&img, 5, 3, format, pool.mem()), HDR_OK);
    vtrtest::FillCoded(img);
    PlanarImage* before = nullptr;
    // A second image with the same pattern, because padding replaces img and its old pixels are
    // gone.
    ASSERT_EQ(imgCreate(&before, 5, 3, format, pool.mem()), HDR_OK);
    vtrtest::FillCoded(before);
    const int32_t rc = format == IMG_FMT_GRAY8 ? altPadBorder1(pool.mem(), &img)
                                               : altPadBorder1Yuv(pool.mem(), &img);
    ASSERT_EQ(rc, HDR_OK);
    EXPECT_EQ(img->format, format);
    EXPECT_EQ(img->width, 7);
    EXPECT_EQ(img->height, 5);
    const int planes = format == IMG_FMT_GRAY8 ? 1 : 3;
    for (int p = 0; p < planes; ++p) {
      for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 7; ++x) {
          // Undo the shift by one, then clamp to the 5 x 3 source: x = 0 and x = 1 both read
          // column 0, x = 6 reads column 4.
          const int32_t sx = std::min(std::max(x - 1, 0), 4);
          const int32_t sy = std::min(std::max(y - 1, 0), 2);
          EXPECT_EQ(img->plane[p][y * img->pitch[p] + x],
                    before->plane[p][sy * before->pitch[p] + sx])
              << p << ": " << x << "," << y;
        }
      }
    }
    imgDestroy(&img, pool.mem());
    imgDestroy(&before, pool.mem());
    EXPECT_EQ(pool.live(), 0);
  }
}

TEST(AltPadBorder, FailureKeepsTheOldPlane) {
  TestPool pool;
  uint16_t* plane = imgMemAllocArray<uint16_t>(pool.mem(), 4);
  plane[3] = 77;
  // Keep the old addresses, to prove that a failed call leaves the caller's pointer as well as the
  // pixels.
  uint16_t* const oldPlane = plane;
  PlanarImage* gray = nullptr;
  PlanarImage* yuv = nullptr;
  ASSERT_EQ(imgCreate(&gray, 4, 4, IMG_FMT_GRAY8, pool.mem()), HDR_OK);
  ASSERT_EQ(imgCreate(&yuv, 4, 4, IMG_FMT_YUV444P, pool.mem()), HDR_OK);
  gray->plane[0][5] = 66;
  PlanarImage* const oldGray = gray;
  PlanarImage* const oldYuv = yuv;
  {
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(altPadBorderU16(pool.mem(), &plane, 2, 2), HDR_ERR_NOMEM);
  }
  {
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(altPadBorder1(pool.mem(), &gray), HDR_ERR_NOMEM);
  }
  {
    vtrtest::FailNthAlloc fail(2);  // the pixel block after the record
    EXPECT_EQ(altPadBorder1Yuv(pool.mem(), &yuv), HDR_ERR_NOMEM);
  }
  EXPECT_EQ(plane, oldPlane);
  EXPECT_EQ(plane[3], 77);
  EXPECT_EQ(gray, oldGray);
  EXPECT_EQ(gray->width, 4);
  EXPECT_EQ(gray->plane[0][5], 66);
  EXPECT_EQ(yuv, oldYuv);
  EXPECT_EQ(pool.live(), 5);  // the plane and two records with their blocks
  // Wrong formats and missing records.
  EXPECT_EQ(altPadBorder1(pool.mem(), &yuv), HDR_ERR_FORMAT);
  EXPECT_EQ(altPadBorder1Yuv(pool.mem(), &gray), HDR_ERR_FORMAT);
  PlanarImage* none = nullptr;
  EXPECT_EQ(altPadBorder1(pool.mem(), &none), HDR_ERR_PARAM);
  EXPECT_EQ(altPadBorder1(pool.mem(), nullptr), HDR_ERR_PARAM);
  uint16_t* nothing = nullptr;
  EXPECT_EQ(altPadBorderU16(pool.mem(), &nothing, 2, 2), HDR_ERR_PARAM);
  // An empty size is refused before the plane is replaced, so the old pointer is still the one to
  // release below.
  EXPECT_EQ(altPadBorderU16(pool.mem(), &plane, 0, 2), HDR_ERR_PARAM);
  imgMemRelease(pool.mem(), plane);
  imgDestroy(&gray, pool.mem());
  imgDestroy(&yuv, pool.mem());
  EXPECT_EQ(pool.live(), 0);
}

// The letter of the 5-pixel frame, for comparison.
void ExtendBorder5Letter(uint8_t* p, int32_t W, int32_t H, int32_t pitch) {
  // Columns come first: the rows copied below then already carry their extended ends, which fills
  // the corners with the nearest inner pixel.
  for (int32_t y = 5; y <= H - 6; ++y) {
    uint8_t* row = p + y * pitch;
    for (int32_t x = 0; x < 5; ++x) row[x] = row[5];
    for (int32_t x = W - 5; x < W; ++x) row[x] = row[W - 6];
  }
  // Just W bytes are copied, so the gap up to the pitch keeps its content.
  for (int32_t y = 0; y < 5; ++y) std::copy(p + 5 * pitch, p + 5 * pitch + W, p + y * pitch);
  for (int32_t y = H - 5; y < H; ++y) {
    std::copy(p + (H - 6) * pitch, p + (H - 6) * pitch + W, p + y * pitch);
  }
}

TEST(AltExtendBorder5, MatchesTheRuleFromElevenUpAndSkipsSmaller) {
  // At 11 the row or column 5 is the only source, as H - 6 is 5 too. With 10 x 30 and 30 x 10 one
  // short side is enough to skip the work.
  for (auto [W, H] : {std::pair{11, 11}, {14, 12}, {40, 23}, {10, 30}, {30, 10}, {6, 6}}) {
    SCOPED_TRACE(testing::Message() << W << "x" << H);
    // Three spare bytes per row take part in the comparison, so a write past W shows.
    const int32_t pitch = W + 3;
    std::vector<uint8_t> a(size_t(pitch) * H);
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7 + 1);
    std::vector<uint8_t> b = a;
    altExtendBorder5(a.data(), W, H, pitch);
    // For smaller sizes b stays the untouched copy, so equality means that nothing was written.
    if (W >= 11 && H >= 11) ExtendBorder5Letter(b.data(), W, H, pitch);
    EXPECT_EQ(a, b);
  }
}

TEST(AltFillOutsideRect, NearestPixelOfTheRectangle) {
  const int32_t W = 9, H = 7, pitch = 12;
  std::vector<uint8_t> a(pitch * H);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 5 + 3);
  const std::vector<uint8_t> orig = a;
  // Right and bottom are exclusive: the rectangle covers columns 2 to 5 and rows 1 to 3.
  const ImgRect r{2, 1, 6, 4};
  altFillOutsideRect(a.data(), W, H, pitch, &r);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < pitch; ++x) {
      const int32_t sx = std::min(std::max(x, 2), 5);
      const int32_t sy = std::min(std::max(y, 1), 3);
      // Pixel (8, 0) takes the one at (5, 1), byte 17 of the original, which is 17 * 5 + 3 = 88.
      // Inside the rectangle the clamp changes nothing, and columns 9 to 11 are row gap that must
      // stay as it was.
      const uint8_t want = x < W ? orig[sy * pitch + sx] : orig[y * pitch + x];
      EXPECT_EQ(a[y * pitch + x], want) << x << "," << y;
    }
  }
  std::vector<uint8_t> b = orig;
  altFillOutsideRect(b.data(), W, H, pitch, nullptr);
  // Left equals right, so there is no nearest pixel to copy; like a null rectangle, this must
  // leave the buffer unchanged.
  const ImgRect empty{4, 4, 4, 6};
  altFillOutsideRect(b.data(), W, H, pitch, &empty);
  EXPECT_EQ(b, orig);
}

}  // namespace
