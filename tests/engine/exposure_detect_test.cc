// Exposure recommendation through VTR_HDR_ParameterDetect: previews built to
// exact dark and bright shares against offsets worked by hand, argument
// errors, extreme limits and allocation failures.
#include "engine/exposure_detect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "support/memory.h"
#include "vantrel_hdr.h"

namespace {

// A 64 x 64 preview (4096 pixels, so the 1/4096 tail is one pixel) of the
// given format whose luma holds counts[i].second pixels at level
// counts[i].first and level 128 elsewhere.
struct Preview {
  std::vector<uint8_t> luma, chroma;
  PlanarImage img{};
  Preview(uint32_t format, std::vector<std::pair<int, int>> counts) {
    const int w = 64, h = 64;
    const bool packed = format == IMG_FMT_YUYV;
    img.format = format;
    img.width = w;
    img.height = h;
    img.pitch[0] = packed ? 2 * w + 4 : w + 4;
    luma.assign(size_t(img.pitch[0]) * h, 128);
    img.plane[0] = luma.data();
    if (format == IMG_FMT_NV21 || format == IMG_FMT_NV16) {
      img.pitch[1] = w;
      chroma.assign(size_t(w) * h, 0);  // never read as luma
      img.plane[1] = chroma.data();
    }
    int i = 0;
    for (auto [level, n] : counts) {
      for (int k = 0; k < n; ++k, ++i) {
        const int x = i % w, y = i / w;
        luma[size_t(y) * img.pitch[0] + size_t(packed ? 2 * x : x)] = uint8_t(level);
      }
    }
  }
};

struct Canary {
  int32_t offsets[3] = {111, 222, 333};
  int32_t count = 444;
  bool untouched() const {
    return offsets[0] == 111 && offsets[1] == 222 && offsets[2] == 333 && count == 444;
  }
};

// 500 of 4096 pixels at 200 (12 %), 2 at level 2 and 208 at 20 (5 %, darkest
// 1/4096 at level 2).
const std::vector<std::pair<int, int>> kExample = {{200, 500}, {2, 2}, {20, 208}};

TEST(DetectParameters, OffsetsFromTheSharesByHand) {
  struct Case {
    const char* what;
    uint32_t format;
    std::vector<std::pair<int, int>> counts;
    int32_t neg, pos, scale;
    int32_t count;
    int32_t offsets[3];
  } cases[] = {
      // down = 12 x 10 / 6 = 20; up = 5 x 10 / 30 + 10 / 3 = 1 + 3.
      {"example", IMG_FMT_GRAY8, kExample, -30, 30, 10, 3, {0, -20, 4}},
      {"example NV21", IMG_FMT_NV21, kExample, -30, 30, 10, 3, {0, -20, 4}},
      {"example YUYV", IMG_FMT_YUYV, kExample, -30, 30, 10, 3, {0, -20, 4}},
      {"negative limit", IMG_FMT_GRAY8, kExample, -8, 30, 10, 3, {0, -8, 4}},
      {"positive limit", IMG_FMT_GRAY8, kExample, -30, 2, 10, 3, {0, -20, 2}},
      // No bright pixels: down 0 becomes 1; dark 2 / 4096 = 0 %: up = 10 / 3.
      {"no bright", IMG_FMT_GRAY8, {{2, 2}}, -30, 30, 10, 3, {0, -1, 3}},
      // Darkest 1/4096 above level 4: two frames.
      {"no dark", IMG_FMT_GRAY8, {{5, 2}, {250, 1000}}, -100, 30, 10, 2, {0, -40, 0}},
      // NV16 has no counted luma: lowBin 0, shares 0.
      {"NV16", IMG_FMT_NV16, kExample, -30, 30, 10, 3, {0, -1, 3}},
      {"NV16 small scale", IMG_FMT_NV16, kExample, -30, 30, 2, 3, {0, -1, 1}},
      // All dark: 100 % x 9 / 30 + 9 / 3 = 33, limited to 20.
      {"all dark", IMG_FMT_GRAY8, {{0, 4096}}, -30, 20, 9, 3, {0, -1, 20}},
      // 12 x INT32_MAX / 6 is limited by -INT32_MIN = 2^31; up =
      // 5 x INT32_MAX / 30 + INT32_MAX / 3 = 357913941 + 715827882.
      {"extreme",
       IMG_FMT_GRAY8,
       kExample,
       INT32_MIN,
       INT32_MAX,
       INT32_MAX,
       3,
       {0, INT32_MIN, 1073741823}},
      {"extreme small limits", IMG_FMT_GRAY8, kExample, -1, 1, INT32_MAX, 3, {0, -1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vtrtest::HeapLeakCheck leaks;
    Preview p(c.format, c.counts);
    int32_t offsets[3] = {7, 7, 7};
    int32_t count = 7;
    ASSERT_EQ(hdrDetectParameters(nullptr, &p.img, c.neg, c.pos, c.scale, offsets, &count), HDR_OK);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(offsets[0], c.offsets[0]);
    EXPECT_EQ(offsets[1], c.offsets[1]);
    EXPECT_EQ(offsets[2], c.offsets[2]);
    // The exported function, with its count before its offsets.
    int32_t exported[3] = {7, 7, 7};
    int32_t exportedCount = 7;
    ASSERT_EQ(VTR_HDR_ParameterDetect(&p.img, c.neg, c.pos, c.scale, &exportedCount, exported),
              HDR_OK);
    EXPECT_EQ(exportedCount, c.count);
    EXPECT_EQ(exported[0], c.offsets[0]);
    EXPECT_EQ(exported[1], c.offsets[1]);
    EXPECT_EQ(exported[2], c.offsets[2]);
  }
}

TEST(DetectParameters, ArgumentErrorsWriteNothing) {
  Preview p(IMG_FMT_GRAY8, kExample);
  PlanarImage noPlane = p.img;
  noPlane.plane[0] = nullptr;
  PlanarImage noWidth = p.img;
  noWidth.width = 0;
  PlanarImage negHeight = p.img;
  negHeight.height = -4;
  PlanarImage shortPitch = p.img;  // rows overlap: the last one would end past the plane
  shortPitch.pitch[0] = shortPitch.width - 1;
  PlanarImage negPitch = p.img;
  negPitch.pitch[0] = -negPitch.pitch[0];
  struct Case {
    const PlanarImage* img;
    int32_t neg, pos, scale;
    bool nullOffsets, nullCount;
  } cases[] = {
      {&p.img, 0, 30, 10, false, false},     {&p.img, 5, 30, 10, false, false},
      {&p.img, -30, 0, 10, false, false},    {&p.img, -30, -1, 10, false, false},
      {&p.img, -30, 30, 0, false, false},    {&p.img, -30, 30, INT32_MIN, false, false},
      {nullptr, -30, 30, 10, false, false},  {&p.img, -30, 30, 10, true, false},
      {&p.img, -30, 30, 10, false, true},    {&noPlane, -30, 30, 10, false, false},
      {&noWidth, -30, 30, 10, false, false}, {&negHeight, -30, 30, 10, false, false},
      {&shortPitch, -30, 30, 10, false, false}, {&negPitch, -30, 30, 10, false, false},
  };
  for (const Case& c : cases) {
    Canary k;
    EXPECT_EQ(
        hdrDetectParameters(nullptr, c.img, c.neg, c.pos, c.scale,
                            c.nullOffsets ? nullptr : k.offsets, c.nullCount ? nullptr : &k.count),
        HDR_ERR_PARAM);
    EXPECT_TRUE(k.untouched());
    Canary e;
    EXPECT_EQ(VTR_HDR_ParameterDetect(c.img, c.neg, c.pos, c.scale,
                                      c.nullCount ? nullptr : &e.count,
                                      c.nullOffsets ? nullptr : e.offsets),
              HDR_ERR_PARAM);
    EXPECT_TRUE(e.untouched());
  }
}

TEST(DetectParameters, AllocationFailuresWriteNothing) {
  Preview p(IMG_FMT_NV21, kExample);
  // On the heap, as the exported function runs it.
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle) {
        vtrtest::HeapLeakCheck leaks;
        Canary k;
        const int32_t rc = VTR_HDR_ParameterDetect(&p.img, -30, 30, 10, &k.count, k.offsets);
        if (rc != HDR_OK) {
          EXPECT_TRUE(k.untouched());
        }
        return rc;
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "failing allocation " << n;
      });
  // Through a memory manager.
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        Canary k;
        const int32_t rc = hdrDetectParameters(mem, &p.img, -30, 30, 10, k.offsets, &k.count);
        if (rc != HDR_OK) {
          EXPECT_TRUE(k.untouched());
        }
        return rc;
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "failing allocation " << n;
      });
}

}  // namespace
