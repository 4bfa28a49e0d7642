// Histogram of 8-bit planes and in-place look-up tables.
#include "image/histogram_lut.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/random.h"

namespace {

TEST(ImageHistogram, CountsOnlyWidthTimesHeightSamples) {
  // 5 x 3 samples in rows of pitch 8; the padding holds 200.
  std::vector<uint8_t> plane(8 * 3, 200);
  const uint8_t values[3][5] = {{0, 1, 1, 7, 255}, {7, 7, 7, 0, 3}, {1, 2, 3, 4, 5}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) plane[size_t(y * 8 + x)] = values[y][x];
  uint32_t hist[256];
  // The starting value 99 would show up in the total if the function added to the array instead of
  // clearing it first.
  for (uint32_t& h : hist) h = 99;
  ASSERT_EQ(imgHistogram(hist, plane.data(), 5, 3, 8), HDR_OK);
  uint32_t total = 0;
  for (uint32_t h : hist) total += h;
  EXPECT_EQ(total, 15u);
  EXPECT_EQ(hist[0], 2u);
  EXPECT_EQ(hist[1], 3u);
  EXPECT_EQ(hist[3], 2u);
  EXPECT_EQ(hist[7], 4u);
  EXPECT_EQ(hist[255], 1u);
  // The padding holds nine bytes of 200, three in each row, so counting by pitch instead of by
  // width would give 9 here and a total of 24.
  EXPECT_EQ(hist[200], 0u);
}

TEST(ImageHistogram, MatchesPlainCountOnRandomPlanes) {
  for (int32_t w : {1, 3, 4, 17, 64}) {
    const int32_t h = 5, pitch = w + 3;
    // The three padding bytes per row are random too, so reading them would disturb the counts.
    // The result array below starts uninitialised, which means all 256 entries must be written by
    // the call.
    std::vector<uint8_t> plane(size_t(pitch * h));
    vtrtest::FillRandom(plane.data(), plane.size(), uint32_t(w));
    uint32_t want[256] = {};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) want[plane[size_t(y * pitch + x)]]++;
    uint32_t got[256];
    ASSERT_EQ(imgHistogram(got, plane.data(), w, h, pitch), HDR_OK);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(got[v], want[v]) << "width " << w << " level " << v;
  }
}

TEST(ImageHistogram, EmptyAreaAndNullArguments) {
  uint32_t hist[256];
  for (uint32_t& h : hist) h = 5;
  // A zero width means that no sample is read, so a null plane is accepted, but the histogram is
  // still cleared. With a 1 x 1 area the same null plane is an error.
  EXPECT_EQ(imgHistogram(hist, nullptr, 0, 4, 4), HDR_OK);
  for (uint32_t h : hist) EXPECT_EQ(h, 0u);
  uint8_t one = 9;
  EXPECT_EQ(imgHistogram(nullptr, &one, 1, 1, 1), HDR_ERR_PARAM);
  EXPECT_EQ(imgHistogram(hist, nullptr, 1, 1, 1), HDR_ERR_PARAM);
}

// A GRAY8-like record over a buffer with a second plane behind it.
struct LutImage {
  // The record points into this buffer, so a copy of the whole struct would still refer to the
  // original's bytes. The tests copy only the buffer.
  std::vector<uint8_t> buf;
  PlanarImage img;
  LutImage(int32_t w, int32_t h, int32_t pitch) : buf(size_t(pitch * h * 2)) {
    vtrtest::FillRandom(buf.data(), buf.size(), 77);
    img = PlanarImage{IMG_FMT_NV16,
                      w,
                      h,
                      {buf.data(), buf.data() + pitch * h, nullptr, nullptr},
                      {pitch, pitch, 0, 0}};
  }
};

TEST(ImageApplyLut, IdentityReturnsOneAndChangesNothing) {
  LutImage li(7, 3, 12);
  std::vector<uint8_t> before = li.buf;
  uint8_t identity[256];
  for (int v = 0; v < 256; ++v) identity[v] = uint8_t(v);
  EXPECT_EQ(imgApplyLut(&li.img, identity), IMG_LUT_APPLIED);
  // Success is 1 here and not 0, and this pins the number for callers that compare against it.
  EXPECT_EQ(IMG_LUT_APPLIED, 1);
  EXPECT_EQ(li.buf, before);
}

TEST(ImageApplyLut, MapsPlaneZeroOnlyWithinTheWidth) {
  LutImage li(7, 3, 12);
  std::vector<uint8_t> before = li.buf;
  uint8_t invert[256];
  for (int v = 0; v < 256; ++v) invert[v] = uint8_t(255 - v);
  ASSERT_EQ(imgApplyLut(&li.img, invert), IMG_LUT_APPLIED);
  for (size_t i = 0; i < li.buf.size(); ++i) {
    // Rows 3 to 5 of this walk are the second plane. Byte 30 is column 6 of row 2 and is mapped,
    // byte 31 is padding, and byte 43 belongs to the second plane; the last two must keep their
    // values.
    size_t x = i % 12, y = i / 12;
    bool mapped = y < 3 && x < 7;
    EXPECT_EQ(li.buf[i], mapped ? uint8_t(255 - before[i]) : before[i]) << "byte " << i;
  }
}

TEST(ImageApplyLut, NullArguments) {
  uint8_t lut[256] = {};
  LutImage li(2, 2, 4);
  EXPECT_EQ(imgApplyLut(nullptr, lut), HDR_ERR_PARAM);
  EXPECT_EQ(imgApplyLut(&li.img, nullptr), HDR_ERR_PARAM);
  li.img.plane[0] = nullptr;
  EXPECT_EQ(imgApplyLut(&li.img, lut), HDR_ERR_PARAM);
}

// Rows shorter than the width (overlapping, or walking backwards) would end
// past a plane of pitch x height bytes: refused with hist cleared, and the
// table leaves the plane as it was.
TEST(ImageHistogram, PitchBelowTheWidthIsRefused) {
  std::vector<uint8_t> plane(4 * 3, 7);
  uint32_t hist[256];
  for (int32_t pitch : {3, 0, -4}) {
    for (uint32_t& h : hist) h = 5;
    EXPECT_EQ(imgHistogram(hist, plane.data(), 4, 3, pitch), HDR_ERR_PARAM);
    for (uint32_t h : hist) EXPECT_EQ(h, 0u);
    // The image is built with a valid pitch of 4 and changed afterwards, because the constructor
    // sizes its buffer from the pitch.
    LutImage li(4, 3, 4);
    const std::vector<uint8_t> before = li.buf;
    li.img.pitch[0] = pitch;
    uint8_t lut[256] = {};
    EXPECT_EQ(imgApplyLut(&li.img, lut), HDR_ERR_PARAM);
    EXPECT_EQ(li.buf, before);
  }
}

// Running counts: counts 2, 0, 3, 1 (6 in all). From the bottom the sums are
// 2, 2, 5, 6; from the top 1, 4, 4, 6.
TEST(ImageHistogram, BinWhereTheRunningCountExceedsABound) {
  const uint32_t hist[4] = {2, 0, 3, 1};
  struct Case {
    int64_t bound;
    int32_t bottom, top;
  };
  // The bound must be exceeded, not just reached. With bound 2, the sums from the bottom first
  // pass it at bin 2 with 5, and those from the top at bin 2 with 4. Bound 6 equals the total, so
  // no bin qualifies and the fallback -9 comes back.
  for (const Case c : {Case{-1, 0, 3}, Case{0, 0, 3}, Case{1, 0, 2}, Case{2, 2, 2}, Case{4, 2, 0},
                       Case{5, 3, 0}, Case{6, -9, -9}}) {
    EXPECT_EQ(imgBinFromBottom(hist, 4, c.bound, -9), c.bottom) << c.bound;
    EXPECT_EQ(imgBinFromTop(hist, 4, c.bound, -9), c.top) << c.bound;
  }
  // Any bin would satisfy a bound of -1, so the fallback returned here is due to the empty range
  // alone.
  EXPECT_EQ(imgBinFromBottom(hist, 0, -1, 7), 7);
  EXPECT_EQ(imgBinFromTop(hist, 0, -1, 7), 7);
}

}  // namespace
