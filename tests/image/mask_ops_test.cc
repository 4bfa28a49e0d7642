// Shared mask operations: blob growth with a radius and labeller windows
// away from the origin, and the failure codes and narrow planes of the cut.
// The engines' own tests cover the rules through their wrappers.
#include "image/mask_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/memory.h"
#include "test_image.h"
#include "vantrel_hdr.h"

namespace {

using vtrtest::TestPool;
using Image = vtrtest::TestImage;
using Plane = std::vector<uint8_t>;

TEST(MskGrowBlobs, RadiusThreeWithWindowsAwayFromTheOrigin) {
  constexpr int32_t w = 22, h = 18, radius = 3;
  TestPool pool;
  const auto rect = [&](Plane& m, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) m[size_t(y) * w + x] = 255;
    }
  };
  Plane a(w * h, 0), b(w * h, 0), touching(w * h, 0);
  rect(a, 3, 3, 8, 8);           // 36 cells
  rect(b, 8, 8, 11, 10);         // shares cell (8, 8) with a
  rect(touching, 8, 8, 11, 10);
  rect(b, 16, 2, 17, 3);         // apart from a: never grows
  Labeler la{}, lb{};
  // a's window starts at (1, 2), b's at (2, 1): labels are in window cells.
  ASSERT_EQ(mskLabelerCreate(pool.mem(), &la, 1, 2, w - 1, h - 2, w, h, 256), HDR_OK);
  ASSERT_EQ(mskLabelerCreate(pool.mem(), &lb, 2, 1, w - 2, h - 1, w, h, 256), HDR_OK);
  ASSERT_EQ(mskLabel(pool.mem(), &la, a.data(), 8, 255, 1), 1);
  ASSERT_EQ(mskLabel(pool.mem(), &lb, b.data(), 8, 255, 1), 2);
  Plane exclude(w * h, 0);
  exclude[size_t(12) * w + 12] = 255;
  // Within city-block distance 3 of the touching blob, rows up to h - 2.
  Plane want = a;
  for (int32_t y = 0; y <= h - 2; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      bool near = false;
      for (int32_t i = 0; i < w * h; ++i) {
        if (touching[i] != 0 && std::abs(i % w - x) + std::abs(i / w - y) <= radius) near = true;
      }
      if (near && exclude[size_t(y) * w + x] == 0) want[size_t(y) * w + x] = 255;
    }
  }
  Plane scratch(w * h, 7);
  for (int32_t areaCheck : {0, 1}) {
    Plane out = a;
    mskGrowBlobs(&la, out.data(), w, h, &lb, scratch.data(), exclude.data(), radius, areaCheck);
    EXPECT_EQ(out, areaCheck == 0 ? want : a) << "area check " << areaCheck;
  }
  EXPECT_EQ(want[size_t(10) * w + 14], 255);  // three cells right of the blob
  EXPECT_EQ(want[size_t(11) * w + 14], 0);
  EXPECT_EQ(want[size_t(12) * w + 12], 0);    // excluded
  mskLabelerDestroy(pool.mem(), &la);
  mskLabelerDestroy(pool.mem(), &lb);
}

TEST(MskGraphCutPlanes, FailuresKeepThePlaneAndNarrowPlanesStayInside) {
  constexpr int32_t w = 8, h = 6, pitch = 11;
  TestPool pool;
  Image a(pool.mem(), w, h, IMG_FMT_GRAY8), b(pool.mem(), w, h, IMG_FMT_GRAY8);
  Image small(pool.mem(), w - 1, h, IMG_FMT_GRAY8);
  a.fill(0, [](int32_t x, int32_t y) { return uint8_t(x * 13 + y * 7); });
  b.fill(0, [](int32_t x, int32_t y) { return uint8_t(x * 13 + y * 7); });
  Plane seeds(size_t(pitch) * h, 0), bound(size_t(pitch) * h, 255);
  for (int32_t y = 2; y < 4; ++y) {
    for (int32_t x = 2; x < 5; ++x) seeds[size_t(y) * pitch + x] = 255;
  }
  for (int32_t y = 0; y < h; ++y) seeds[size_t(y) * pitch + w] = 77;  // past the width
  struct Case {
    const char* what;
    const PlanarImage* b;
    int64_t failAlloc;
    int32_t rc;
  };
  const Case cases[] = {{"missing edge image: the cut's 2", nullptr, 0, HDR_ERR_PARAM},
                        {"undersized edge image: the cut's 2", small.get(), 0, HDR_ERR_PARAM},
                        {"first image cannot be made", b.get(), 1, HDR_ERR_NOMEM},
                        {"second image cannot be made", b.get(), 3, HDR_ERR_NOMEM},
                        {"the cut runs out of memory", b.get(), 5, HDR_ERR_NOMEM}};
  for (const Case& c : cases) {
    Plane plane = seeds;
    int32_t rc;
    {
      vtrtest::FailNthAlloc fail(c.failAlloc);
      rc = mskGraphCutPlanes(pool.mem(), a.get(), c.b, plane.data(), bound.data(), w, h, pitch);
    }
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(plane, seeds) << c.what;
  }
  // Two columns lie wholly in the cut's margin: the result is 0 there, no
  // column is repeated, and the bytes past the width are kept.
  Image narrowA(pool.mem(), 2, h, IMG_FMT_GRAY8), narrowB(pool.mem(), 2, h, IMG_FMT_GRAY8);
  narrowA.fill(0, [](int32_t x, int32_t y) { return uint8_t(x * 40 + y * 9); });
  narrowB.fill(0, [](int32_t x, int32_t) { return uint8_t(x * 90); });
  Plane plane = seeds;
  ASSERT_EQ(mskGraphCutPlanes(pool.mem(), narrowA.get(), narrowB.get(), plane.data(), bound.data(),
                              2, h, pitch),
            HDR_OK);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < pitch; ++x) {
      EXPECT_EQ(plane[size_t(y) * pitch + x], x < 2 ? 0 : seeds[size_t(y) * pitch + x])
          << x << "," << y;
    }
  }
  EXPECT_EQ(pool.live(), 10);  // only the five edge images
}

}  // namespace
