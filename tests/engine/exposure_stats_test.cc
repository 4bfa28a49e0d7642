// Luma histograms, percentile bins and dark and bright shares.
#include "engine/exposure_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::TestPool;

// A caller-owned image with planes of its own; pitches wider than the rows.
struct Image {
  // These vectors own the bytes that img.plane points into, so a copied Image would still point at
  // the planes of its source.
  std::vector<uint8_t> planes[3];
  PlanarImage img{};
  // Row sizes are in bytes, and each pitch adds padding: 5 bytes in plane 0, 3 in the others. With
  // rows1 left at 0, planes 1 and 2 stay null; otherwise both get the same size, even for a format
  // with two planes.
  Image(uint32_t format, int32_t w, int32_t h, int32_t rowBytes0, int32_t rows1 = 0,
        int32_t rowBytes1 = 0) {
    img.format = format;
    img.width = w;
    img.height = h;
    img.pitch[0] = rowBytes0 + 5;
    planes[0].assign(size_t(img.pitch[0]) * size_t(h), 0);
    img.plane[0] = planes[0].data();
    for (int i = 1; i < 3 && rows1 > 0; ++i) {
      img.pitch[i] = rowBytes1 + 3;
      planes[i].assign(size_t(img.pitch[i]) * size_t(rows1), 0);
      img.plane[i] = planes[i].data();
    }
  }
  // x is a byte offset, not a pixel index: 16-bit and packed samples need it doubled by the
  // caller.
  uint8_t& at(int p, int x, int y) { return planes[p][size_t(y) * img.pitch[p] + x]; }
};

TEST(LumaHistogram, CountsPlaneZeroOfPlanarFormats) {
  TestPool pool;
  for (uint32_t format :
       {uint32_t(IMG_FMT_YUV420P), uint32_t(IMG_FMT_YUV422P), uint32_t(IMG_FMT_YUV444P),
        uint32_t(IMG_FMT_GRAY8), uint32_t(IMG_FMT_NV12), uint32_t(IMG_FMT_NV21)}) {
    Image im(format, 7, 5, 7, 5, 8);
    // The padding is filled too: of 12 x 5 = 60 bytes only 35 are pixels, so a histogram that ran
    // over the pitch would count too much.
    vtrtest::FillRandom(im.planes[0].data(), im.planes[0].size(), format);
    std::vector<uint32_t> expected(256, 0);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) ++expected[im.at(0, x, y)];
    }
    // Starting from 99 shows that the function overwrites the output and does not add to it.
    std::vector<uint32_t> hist(256, 99);
    ASSERT_EQ(hdrLumaHistogram(pool.mem(), &im.img, hist.data()), HDR_OK);
    EXPECT_EQ(hist, expected) << std::hex << format;
  }
  EXPECT_EQ(pool.live(), 0);
}

TEST(LumaHistogram, PackedCountsEverySecondByteAndOtherFormatsNothing) {
  TestPool pool;
  Image yuyv(IMG_FMT_YUYV, 4, 2, 8);
  for (int y = 0; y < 2; ++y) {
    // Even bytes hold the luma 10, 12, 14 and 16, odd bytes the chroma 200. Two equal rows give a
    // count of 2 for each luma level and none at 200.
    for (int x = 0; x < 8; ++x) yuyv.at(0, x, y) = uint8_t(x % 2 == 0 ? 10 + x : 200);
  }
  std::vector<uint32_t> hist(256, 99);
  ASSERT_EQ(hdrLumaHistogram(pool.mem(), &yuyv.img, hist.data()), HDR_OK);
  for (int v = 0; v < 256; ++v) {
    const bool luma = v == 10 || v == 12 || v == 14 || v == 16;
    EXPECT_EQ(hist[size_t(v)], luma ? 2u : 0u) << "level " << v;
  }
  for (uint32_t format : {uint32_t(IMG_FMT_NV16), uint32_t(IMG_FMT_GRAY16), 0x605u}) {
    Image other(format, 8, 4, 16, 4, 16);
    // With every byte at 7, a format counted by mistake would show up in the bins instead of
    // leaving them all zero.
    for (auto& b : other.planes[0]) b = 7;
    std::vector<uint32_t> h(256, 99);
    ASSERT_EQ(hdrLumaHistogram(pool.mem(), &other.img, h.data()), HDR_OK);
    EXPECT_EQ(h, std::vector<uint32_t>(256, 0)) << std::hex << format;
  }
}

TEST(LumaHistogram, SixteenBitAndSplitTenBitBins) {
  TestPool pool;
  Image g16(IMG_FMT_GRAY16, 3, 2, 6);
  const uint16_t samples[6] = {0, 4, 1023, 1024, 65535, 515};
  for (int i = 0; i < 6; ++i) {
    uint8_t* p = &g16.at(0, 2 * (i % 3), i / 3);
    // Samples are stored low byte first: 515 becomes the bytes 3 and 2.
    p[0] = uint8_t(samples[i] & 255);
    p[1] = uint8_t(samples[i] >> 8);
  }
  std::vector<uint32_t> hist(256, 99);
  ASSERT_EQ(hdrLumaHistogram16(pool.mem(), &g16.img, hist.data(), 10), HDR_OK);
  // Bins v >> 2, at most 255: 0, 1, 255, 255, 255, 128.
  EXPECT_EQ(hist[0], 1u);
  EXPECT_EQ(hist[1], 1u);
  EXPECT_EQ(hist[128], 1u);
  EXPECT_EQ(hist[255], 3u);
  // Shifts outside 0..16 are kept inside: bits 4 reads v itself (capped).
  ASSERT_EQ(hdrLumaHistogram16(pool.mem(), &g16.img, hist.data(), 4), HDR_OK);
  EXPECT_EQ(hist[0], 1u);
  // Bits 10 shifts by 2, so bits 4 would shift by -4, which is raised to 0. Sample 4 then lands in
  // bin 4, and 515, 1023, 1024 and 65535 are all capped at 255.
  EXPECT_EQ(hist[4], 1u);
  EXPECT_EQ(hist[255], 4u);
  // An 8-bit format is not read as 16-bit samples.
  Image gray(IMG_FMT_GRAY8, 3, 2, 3);
  ASSERT_EQ(hdrLumaHistogram16(pool.mem(), &gray.img, hist.data(), 10), HDR_OK);
  EXPECT_EQ(hist, std::vector<uint32_t>(256, 0));

  Image split(IMG_FMT_YUV444P, 3, 1, 3, 1, 3);
  // Plane 0 gives the top two bits and plane 1 the low eight of a 10-bit sample, and the bin is
  // that sample / 4: (2 x 256 + 200) / 4 = 178.
  split.at(0, 0, 0) = 2, split.at(1, 0, 0) = 200;  // 2 x 64 + 50
  split.at(0, 1, 0) = 7, split.at(1, 1, 0) = 5;    // high bits masked: 3 x 64 + 1
  split.at(0, 2, 0) = 0, split.at(1, 2, 0) = 255;  // 63
  ASSERT_EQ(hdrLumaHistogramSplit10(pool.mem(), &split.img, hist.data()), HDR_OK);
  EXPECT_EQ(hist[178], 1u);
  EXPECT_EQ(hist[193], 1u);
  EXPECT_EQ(hist[63], 1u);
  // Layouts whose plane 1 does not cover every pixel give all zeros.
  Image nv21(IMG_FMT_NV21, 4, 4, 4, 2, 4);
  ASSERT_EQ(hdrLumaHistogramSplit10(pool.mem(), &nv21.img, hist.data()), HDR_OK);
  EXPECT_EQ(hist, std::vector<uint32_t>(256, 0));
  EXPECT_EQ(pool.live(), 0);
}

TEST(LumaHistogram, ErrorsLeaveTheOutputAlone) {
  Image im(IMG_FMT_GRAY8, 4, 4, 4);
  std::vector<uint32_t> hist(256, 99);
  EXPECT_EQ(hdrLumaHistogram(nullptr, nullptr, hist.data()), HDR_ERR_PARAM);
  EXPECT_EQ(hdrLumaHistogram(nullptr, &im.img, nullptr), HDR_ERR_PARAM);
  Image noPlane(IMG_FMT_YUV444P, 4, 4, 4);
  noPlane.img.plane[1] = nullptr;
  EXPECT_EQ(hdrLumaHistogramSplit10(nullptr, &noPlane.img, hist.data()), HDR_ERR_PARAM);
  noPlane.img.plane[0] = nullptr;
  EXPECT_EQ(hdrLumaHistogram(nullptr, &noPlane.img, hist.data()), HDR_ERR_PARAM);
  // One check covers all the refused calls above, since they share this array.
  EXPECT_EQ(hist, std::vector<uint32_t>(256, 99));
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        std::vector<uint32_t> h(256, 99);
        const int32_t rc = hdrLumaHistogram(mem, &im.img, h.data());
        if (rc != HDR_OK) {
          // Running out of memory must not leave a half-written histogram, so the caller's values
          // have to survive whole.
          EXPECT_EQ(h, std::vector<uint32_t>(256, 99));
        }
        return rc;
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "failing allocation " << n;
      });
}

// A pitch shorter than a row (or negative) would read past the last row of
// an exactly sized plane: each histogram refuses it and writes nothing. A
// format that is not counted reads no row, so its pitch does not matter.
TEST(LumaHistogram, PitchesShorterThanARowAreRefused) {
  std::vector<uint32_t> hist(256, 99);
  struct Case {
    uint32_t format;
    int plane;        // the plane whose pitch is cut
    int32_t pitch;
    int which;        // 0: 8-bit luma, 1: 16-bit, 2: split 10-bit
  } cases[] = {
      {IMG_FMT_GRAY8, 0, 5, 0},     {IMG_FMT_NV21, 0, -6, 0},  {IMG_FMT_YUYV, 0, 11, 0},
      {IMG_FMT_GRAY16, 0, 11, 1},   {IMG_FMT_BAYER16_RGGB, 0, -12, 1},
      {IMG_FMT_YUV444P, 0, 5, 2},   {IMG_FMT_YUV444P, 1, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " plane " << c.plane
                                    << " pitch " << c.pitch);
    // Rows take 6 bytes for 8-bit planar luma and 12 for packed or 16-bit samples, so the cut
    // pitches 5 and 11 are one byte short. The values -6 and -12 have the full length and only the
    // wrong sign.
    Image im(c.format, 6, 3, c.which == 0 && c.format != IMG_FMT_YUYV ? 6 : 12, 3, 6);
    im.img.pitch[c.plane] = c.pitch;
    const int32_t rc = c.which == 0   ? hdrLumaHistogram(nullptr, &im.img, hist.data())
                       : c.which == 1 ? hdrLumaHistogram16(nullptr, &im.img, hist.data(), 10)
                                      : hdrLumaHistogramSplit10(nullptr, &im.img, hist.data());
    EXPECT_EQ(rc, HDR_ERR_PARAM);
    EXPECT_EQ(hist, std::vector<uint32_t>(256, 99));
  }
  Image nv16(IMG_FMT_NV16, 6, 3, 6, 3, 6);
  nv16.img.pitch[0] = -1;
  EXPECT_EQ(hdrLumaHistogram(nullptr, &nv16.img, hist.data()), HDR_OK);
  EXPECT_EQ(hist, std::vector<uint32_t>(256, 0));
}

TEST(HistogramPercentiles, TailsOfOneIn4096) {
  PlanarImage img{};
  img.width = 64;
  // The tail t is 4096 / 4096 = 1 pixel. Each percentile is the first bin, from its own end, where
  // the running count exceeds t: from the top, one pixel at 251 is not enough, and the second at
  // 250 is.
  img.height = 64;  // t = 1
  struct Case {
    std::vector<std::pair<int, uint32_t>> bins;
    int32_t low, high;
  } cases[] = {
      {{{3, 2}, {100, 4000}, {250, 1}, {251, 1}}, 3, 250},
      {{{3, 1}, {4, 1}, {100, 4094}}, 4, 100},  // running count 2 > 1 at level 4
      {{}, 0, 0},                               // never exceeds t
      {{{0, 4096}}, 0, 0},
      {{{255, 4096}}, 255, 255},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> hist(256, 0);
    for (auto [level, n] : c.bins) hist[size_t(level)] = n;
    // The high bin comes before the low one in the argument list; swapping them would compile
    // without a warning.
    int32_t high = -1, low = -1;
    ASSERT_EQ(hdrHistogramPercentiles(&img, hist.data(), &high, &low), HDR_OK);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
  }
  int32_t a = 0, b = 0;
  std::vector<uint32_t> hist(256, 0);
  EXPECT_EQ(hdrHistogramPercentiles(nullptr, hist.data(), &a, &b), HDR_ERR_PARAM);
  EXPECT_EQ(hdrHistogramPercentiles(&img, hist.data(), nullptr, &b), HDR_ERR_PARAM);
}

TEST(DarkBrightPercent, TruncatedSharesIn64Bits) {
  struct Case {
    int32_t w, h;
    // 210 of 4096 pixels is 5.1 %, cut to 5, and 500 is 12.2 %, cut to 12.
    uint32_t dark, bright;  // put in bins 31 and 192
    int32_t darkPct, brightPct;
  } cases[] = {
      {64, 64, 210, 500, 5, 12},
      {10, 10, 33, 67, 33, 67},
      {0, 10, 3, 2, 300, 200},  // no pixels: N is taken as 1
      // 50 MP: 100 x count passes 2^31.
      {10000, 5000, 25000000, 12500000, 50, 25},
  };
  for (const Case& c : cases) {
    PlanarImage img{};
    img.width = c.w;
    img.height = c.h;
    std::vector<uint32_t> hist(256, 0);
    hist[31] = c.dark;
    // Bins 32 and 191 lie just inside the two limits, so a bound off by one would add 1000 pixels
    // to a share. The bins need not add up to the image size: shares are taken of width x height.
    hist[32] = 1000;  // neither dark nor bright
    hist[191] = 1000;
    hist[192] = c.bright;
    int32_t bright = -1, dark = -1;
    ASSERT_EQ(hdrDarkBrightPercent(&img, hist.data(), &bright, &dark), HDR_OK);
    EXPECT_EQ(dark, c.darkPct) << c.w << "x" << c.h;
    EXPECT_EQ(bright, c.brightPct) << c.w << "x" << c.h;
  }
}

}  // namespace
