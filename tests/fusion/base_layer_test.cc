// Base layer: the level reduction of flat odd sources, the expansion by hand,
// the row-mean truncation, the smoothing of uniform and all-zero planes, a
// uniform map through the whole filter, the saturating detail step, extreme
// aspect ratios, and the base layer of the work image (size, RAW map,
// allocation failures).
#include "fusion/base_layer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "engine/tables.h"
#include "image/alloc.h"
#include "image/image.h"
#include "support/memory.h"
#include "tone_engine.h"

namespace {

using vtrtest::TestPool;
using Plane = std::vector<int16_t>;

TEST(BaseLayerRoutines, FlatOddSourcesKeepTheirSumNearZero) {
  // 15 x 11 gives a 7 x 5 level: flat 3 becomes 4 (Ne (off + 3) follows the
  // source's sum), -3 becomes -4, 0 stays; beyond |5| the level stays flat.
  const std::pair<int16_t, int16_t> cases[] = {{3, 4}, {-3, -4}, {0, 0},     {5, 6},
                                               {6, 6}, {-6, -6}, {100, 100}, {-2000, -2000}};
  for (auto [c, level] : cases) {
    Plane src(15 * 11, c), dst(7 * 5, 99);
    const double mean = tmDownsampleMean(src.data(), 15, 11, dst.data());
    EXPECT_EQ(dst, Plane(7 * 5, level)) << c;
    EXPECT_DOUBLE_EQ(mean, level) << c;
  }
  // Even sources take no offset; a 2 x 2 source gives one 1 x 1 level.
  Plane even(16 * 12, 3), half(8 * 6, 0);
  tmDownsampleMean(even.data(), 16, 12, half.data());
  EXPECT_EQ(half, Plane(8 * 6, 3));
  const Plane quad = {-7, 2, 9, 100};
  int16_t one = 0;
  EXPECT_DOUBLE_EQ(tmDownsampleMean(quad.data(), 2, 2, &one), 26.0);
  EXPECT_EQ(one, 26);  // 104 >> 2
}

TEST(BaseLayerRoutines, MeanRowsTruncatesEachRowTowardZero) {
  // Rows -4 / 3 = -1 and -1 / 3 = 0, then -1 / 2 = 0 (floor would give -2).
  const Plane p = {-1, -1, -2, -1, 0, 0};
  EXPECT_EQ(tmMeanRows(p.data(), 3, 2), 0);
  const Plane q = {-5, -5, -5, 7, 7, 8};
  EXPECT_EQ(tmMeanRows(q.data(), 3, 2), (-5 + 7) / 2);
}

// tmExpandBlend with the weights (coarse 1, fine 0): out is the expansion E.
Plane Expand(const Plane& coarse, int32_t cw, int32_t ch, int32_t fw, int32_t fh) {
  Plane fine(size_t(fw) * fh, 1000), out(size_t(fw) * fh, -1), lines(size_t(6) * (cw + 4));
  tmExpandBlend(coarse.data(), cw, ch, fine.data(), fw, fh, out.data(), 1.0, 0.0, lines.data());
  return out;
}

TEST(BaseLayerRoutines, ExpandByHand) {
  // Rows 0 and 64: S of rows -2..3 is 16, 16, 16, 48, 64, 64 (row 2 is row
  // 1 smoothed with itself); T = (25 S(i) + 9 S(i -/+ 1) - S(i +/- 1) -
  // S(i -/+ 2)) >> 5 gives 15, 23, 39, 53, and row 4 (5 high) 61.
  {
    const Plane out = Expand({0, 0, 64, 64}, 2, 2, 4, 4);
    const int16_t rows[4] = {15, 23, 39, 53};
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(out[size_t(y) * 4 + x], rows[y]) << x << "," << y;
    const Plane tall = Expand({0, 0, 64, 64}, 2, 2, 4, 5);
    EXPECT_EQ(tall[16], 61);
  }
  // Columns 0 and 64: T is 16, 48 extended by repetition, so E is 15, 24,
  // 40, 49, and column 4 (5 wide) repeats column 3.
  {
    const Plane out = Expand({0, 64, 0, 64}, 2, 2, 5, 5);
    const int16_t cols[5] = {15, 24, 40, 49, 49};
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(out[size_t(y) * 5 + x], cols[x]) << x << "," << y;
  }
  // 3 x 3 rows 0, 32, 64 into 5 x 5: S = 8, 32, 56, 64 (row 3 clamped), so
  // the rows are 7, 13, 25, 38 and 50.
  {
    const Plane out = Expand({0, 0, 0, 32, 32, 32, 64, 64, 64}, 3, 3, 5, 5);
    const int16_t rows[5] = {7, 13, 25, 38, 50};
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(out[size_t(y) * 5 + x], rows[y]) << x << "," << y;
  }
  // Weights 0.5 and 0.5 (128 each) blend with the fine plane in place:
  // (128 x 100 + 128 x 15) >> 8 = 57.
  {
    const Plane coarse = {0, 0, 64, 64};
    Plane fine(16, 100), lines(36);
    tmExpandBlend(coarse.data(), 2, 2, fine.data(), 4, 4, fine.data(), 0.5, 0.5, lines.data());
    EXPECT_EQ(fine[0], 57);
    EXPECT_EQ(fine[15], (128 * 100 + 128 * 53) >> 8);
  }
}

int64_t Cap(int32_t w, int32_t h) { return int64_t(w) * h > 2049 ? int64_t(w) * h / 2 : 1024; }

TEST(BaseLayerRoutines, SmoothingOfUniformAndZeroPlanes) {
  for (auto [w, h] : {std::pair{40, 30}, std::pair{37, 23}, std::pair{2, 2}}) {
    for (int16_t c : {int16_t(-341), int16_t(0), int16_t(250)}) {
      Plane src(size_t(w) * h, c), dst(size_t(w) * h, 0), scratch(size_t(Cap(w, h)));
      tmPyramidSmooth(src.data(), dst.data(), w, h, scratch.data(), Cap(w, h));
      for (int16_t v : dst) ASSERT_LE(std::abs(v - c), 2) << w << "x" << h << " c " << c;
      if (c == 0) {
        EXPECT_EQ(dst, src);  // every level mean is 0: no 0 / 0
      }
    }
  }
}

TEST(BaseLayerRoutines, ExtremeAspectRatiosLeaveTheBaseUnchanged) {
  // 4000 x 2: the one level (2000 x 1) fits the scratch of 4000 entries, its
  // six line buffers of 2004 do not. 1 x 50: no level at all.
  for (auto [w, h] : {std::pair{4000, 2}, std::pair{1, 50}}) {
    Plane src(size_t(w) * h), dst(size_t(w) * h, 0), scratch(size_t(Cap(w, h)));
    for (size_t i = 0; i < src.size(); ++i) src[i] = int16_t(i % 97 - 40);
    tmPyramidSmooth(src.data(), dst.data(), w, h, scratch.data(), Cap(w, h));
    EXPECT_EQ(dst, Plane(dst.size(), 0)) << w << "x" << h;
  }
  TestPool pool;
  Plane map(4000 * 2, 500);
  std::vector<uint16_t> out(map.size(), 7);
  EXPECT_EQ(tmBaseDetailFilter(pool.mem(), nullptr, map.data(), 4000, 2, out.data()), HDR_OK);
  EXPECT_EQ(pool.live(), 0);
}

TEST(BaseDetailFilter, UniformMapGivesMinusTheShiftedLog) {
  // Linear 1000: L = trunc(1024 ln 1030) = 7103 = mu, off = trunc(512 +
  // (6761.44 - 7103) / 2) + 7103 = 7444, L' = -341. B = L' up to rounding,
  // V = 0, s = 256, F = 512: out = 2 (L' - B) - L'.
  TestPool pool;
  for (auto [w, h] : {std::pair{40, 30}, std::pair{37, 23}}) {
    Plane map(size_t(w) * h, 1000);
    std::vector<uint16_t> out(map.size(), 7);
    ASSERT_EQ(tmBaseDetailFilter(pool.mem(), nullptr, map.data(), w, h, out.data()), HDR_OK);
    EXPECT_EQ(map, Plane(map.size(), -341));
    for (uint16_t v : out) ASSERT_LE(std::abs(int16_t(v) - 341), 2) << w << "x" << h;
  }
  EXPECT_EQ(pool.live(), 0);
}

TEST(BaseDetailFilter, StepEdgeRowsAgreeAndSidesKeepTheirSigns) {
  // A vertical full-contrast edge (linear 0 | 16383): every row is the same,
  // the dark side far from the edge gets positive indices, the bright side
  // negative ones.
  TestPool pool;
  const int32_t w = 64, h = 48;
  Plane map(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) map[size_t(y) * w + x] = x < w / 2 ? 0 : 16383;
  std::vector<uint16_t> out(map.size(), 7);
  ASSERT_EQ(tmBaseDetailFilter(pool.mem(), nullptr, map.data(), w, h, out.data()), HDR_OK);
  for (int32_t y = 1; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(out[size_t(y) * w + x], out[x]) << x << "," << y;
  for (int32_t x = 0; x < 8; ++x) {
    EXPECT_GT(int16_t(out[x]), 0) << x;
    EXPECT_LT(int16_t(out[size_t(w) - 1 - x]), 0) << x;
  }
}

TEST(BaseDetailFilter, DetailStepSaturates) {
  // Each factor at its extreme: a detail of the whole log range of linear
  // 0..16383 (L' -3765 against a base at 2691, and back), the smallest
  // contrast (s 256, recip 2048) and the largest F (2436). The product
  // 2048 x ((2436 x 6456) >> 4) = 2013032448 nears 2^31; the first term,
  // +-61432, with -L' passes the 16-bit range, where wrapping would flip the
  // sign of the gain. A detail of half the range fits.
  std::vector<int32_t> recip(kTmRecipEntries);
  tmBuildRecipTable(recip.data());
  EXPECT_EQ(recip[256], 2048);
  EXPECT_EQ(recip[5999], 87);
  const Plane shifted = {2691, -3765, -3765, 2691}, base = {-3765, 2691, -537, -537};
  const Plane s = {256, 256, 256, 256};
  std::vector<uint16_t> out(4);
  tmNormaliseDetail(shifted.data(), base.data(), s.data(), 2436, recip.data(), 4, out.data());
  EXPECT_EQ(int16_t(out[0]), 32767);          // 61432 - 2691
  EXPECT_EQ(int16_t(out[1]), -32768);         // -61433 + 3765
  EXPECT_EQ(int16_t(out[2]), -30717 + 3765);  // (2048 x -491463) >> 15 = -30717
  EXPECT_EQ(int16_t(out[3]), 30716 - 2691);
}

TEST(BaseDetailFilter, BadArgumentsAndMemory) {
  TestPool pool;
  Plane map(16, 100);
  std::vector<uint16_t> out(16, 7);
  EXPECT_EQ(tmBaseDetailFilter(pool.mem(), nullptr, nullptr, 4, 4, out.data()), HDR_ERR_PARAM);
  EXPECT_EQ(tmBaseDetailFilter(pool.mem(), nullptr, map.data(), 4, 4, nullptr), HDR_ERR_PARAM);
  EXPECT_EQ(tmBaseDetailFilter(pool.mem(), nullptr, map.data(), 0, 4, out.data()), HDR_ERR_PARAM);
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        Plane m(16, 100);
        std::vector<uint16_t> o(16, 7);
        const int32_t rc = tmBaseDetailFilter(mem, nullptr, m.data(), 4, 4, o.data());
        if (rc != HDR_OK) {
          EXPECT_EQ(o, std::vector<uint16_t>(16, 7));
        }
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : 0); });
}

// An engine with a work image of w x h whose luma (and RAW low byte) are set.
class WorkEngine {
 public:
  WorkEngine(int32_t w, int32_t h, CvxMemHandle mem) : mem_(mem) {
    EXPECT_EQ(hdrCreateEngine(mem, HDR_MODE_DEFAULT, &e_), HDR_OK);
    EXPECT_EQ(imgCreate(&e_->workImage, w, h, IMG_FMT_YUV444P, mem), HDR_OK);
  }
  ~WorkEngine() {
    imgDestroy(&e_->workImage, mem_);
    EXPECT_EQ(hdrDestroyEngine(mem_, e_), HDR_OK);
  }
  void fill(int32_t plane, uint8_t (*f)(int32_t x, int32_t y)) {
    PlanarImage* img = e_->workImage;
    for (int32_t y = 0; y < img->height; ++y)
      for (int32_t x = 0; x < img->width; ++x)
        img->plane[plane][y * img->pitch[plane] + x] = f(x, y);
  }
  HdrEngine* operator->() { return e_; }
  HdrEngine* get() { return e_; }

 private:
  CvxMemHandle mem_;
  HdrEngine* e_ = nullptr;
};

uint8_t Ramp(int32_t x, int32_t y) { return uint8_t((x * 7 + y * 13) & 255); }
uint8_t High(int32_t x, int32_t y) { return uint8_t((x + y) & 3); }

TEST(BaseLayer, SizeFromTheFrameAndTheLinearMap) {
  TestPool pool(size_t(16) << 20);
  WorkEngine e(500, 8, pool.mem());
  e.fill(0, Ramp);
  // W = 4008 and H = 64 give 4008 / 16 x 16 / 8 = 500 by 8.
  ASSERT_EQ(tmBaseLayer(pool.mem(), e.get(), 4008, 64), HDR_OK);
  EXPECT_EQ(e->baseLayerWidth, 500);
  EXPECT_EQ(e->baseLayerHeight, 8);
  Plane map(500 * 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 500; ++x)
      map[size_t(y) * 500 + x] = int16_t(kHdrLinearLut8[Ramp(x, y)]);
  std::vector<uint16_t> expect(map.size());
  ASSERT_EQ(tmBaseDetailFilter(pool.mem(), nullptr, map.data(), 500, 8, expect.data()), HDR_OK);
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), e->baseLayer));
  // A smaller frame uses the top-left part; a larger one does not fit.
  ASSERT_EQ(tmBaseLayer(pool.mem(), e.get(), 2000, 47), HDR_OK);
  EXPECT_EQ(e->baseLayerWidth, 250);
  EXPECT_EQ(e->baseLayerHeight, 4);
  EXPECT_EQ(tmBaseLayer(pool.mem(), e.get(), 4016, 64), HDR_ERR_PARAM);
  EXPECT_EQ(tmBaseLayer(pool.mem(), e.get(), 15, 64), HDR_ERR_PARAM);
  imgMemRelease(pool.mem(), e->baseLayer);
}

TEST(BaseLayer, RawMapFromTheSplitTenBitLuma) {
  TestPool pool;
  WorkEngine e(40, 30, pool.mem());
  e.fill(0, High);
  e.fill(1, Ramp);
  e->baseLayerWidth = 11;
  ASSERT_EQ(tmBaseLayerRaw(pool.mem(), e.get()), HDR_OK);
  EXPECT_EQ(e->baseLayerWidth, 11);  // size words untouched
  Plane map(40 * 30);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x)
      map[size_t(y) * 40 + x] = int16_t(kHdrLinearLut10[(High(x, y) << 8) | Ramp(x, y)] + 2);
  std::vector<uint16_t> expect(map.size());
  ASSERT_EQ(tmBaseDetailFilter(pool.mem(), nullptr, map.data(), 40, 30, expect.data()), HDR_OK);
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), e->baseLayer));
  imgMemRelease(pool.mem(), e->baseLayer);
}

TEST(BaseLayer, FailedAllocationKeepsThePreviousLayer) {
  for (bool raw : {false, true}) {
    TestPool pool;
    WorkEngine e(40, 30, pool.mem());
    e.fill(0, raw ? High : Ramp);
    e.fill(1, Ramp);
    uint16_t* previous = imgMemAllocZeroed<uint16_t>(pool.mem(), 4);
    previous[0] = 77;
    e->baseLayer = previous;
    const int64_t live = pool.live();
    vtrtest::ForEachCallFailure(
        [&] {
          return raw ? tmBaseLayerRaw(pool.mem(), e.get())
                     : tmBaseLayer(pool.mem(), e.get(), 320, 240);
        },
        [&](int32_t rc, bool injected) {
          if (!injected) {
            EXPECT_EQ(rc, HDR_OK);
            EXPECT_NE(e->baseLayer, previous);
            EXPECT_EQ(pool.live(), live);  // the old layer went, the new one came
            return;
          }
          EXPECT_EQ(rc, HDR_ERR_NOMEM);
          EXPECT_EQ(e->baseLayer, previous);
          EXPECT_EQ(previous[0], 77);
          EXPECT_EQ(pool.live(), live) << "blocks left by a failed call";
        });
    imgMemRelease(pool.mem(), e->baseLayer);
    // A missing work image or table.
    PlanarImage* work = e->workImage;
    e->workImage = nullptr;
    EXPECT_EQ(tmBaseLayer(pool.mem(), e.get(), 320, 240), HDR_ERR_NOMEM);
    EXPECT_EQ(tmBaseLayerRaw(pool.mem(), e.get()), HDR_ERR_NOMEM);
    e->workImage = work;
  }
}

}  // namespace
