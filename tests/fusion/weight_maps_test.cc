// Weight maps: the weight tables of both stages where the flat mask keeps
// the unsmoothed weights, their sums, texture codes, short thumbnails, the
// release with the call's buffers, allocation failures; and the small map
// tools by hand.
#include "fusion/weight_maps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fusion/map_tools.h"
#include "image/filter_box.h"
#include "stage_engine.h"
#include "support/memory.h"

namespace {

using vtrtest::TestPool;
using vtrtest::Constant;
using vtrtest::PlaneFill;

// A ThumbEngine with the three lumas, and the stage to run.
class WeightEngine : public vtrtest::ThumbEngine {
 public:
  // Thumbnail order is dark, reference, bright, while the weight maps the tests read come out as
  // dark, bright, reference. Index 1 therefore means the reference among thumbnails but the bright
  // frame among maps.
  WeightEngine(int32_t w, int32_t h, const PlaneFill& dark, const PlaneFill& ref,
               const PlaneFill& bright, CvxMemHandle mem)
      : ThumbEngine(w, h, mem) {
    fill((*this)->thumbnails[0], 0, dark);
    fill((*this)->thumbnails[1], 0, ref);
    fill((*this)->thumbnails[2], 0, bright);
  }
  // Returns the stage's own code, so a test can compare it with 0 or with the out-of-memory error.
  int32_t run(bool raw) {
    HdrEngine* e = get();
    return raw ? fusWeightMapsRaw(mem(), e, e->thumbnails) : fusWeightMaps(mem(), e, e->thumbnails);
  }
};

// The fields follow the order of weightMaps (0 dark, 1 bright, 2 reference), so the brace lists
// below read in map order.
struct Weights {
  int32_t dark, bright, ref;
};

TEST(WeightMaps, TablesWhereTheFlatMaskKeepsTheUnsmoothedWeights) {
  // Constant thumbnails are flat everywhere: far from the border the
  // smoothed flat mask is 255, so the maps hold the table's weights.
  struct Case {
    bool raw;
    uint8_t r, d;
    Weights w;
  };
  // The rows sit on both sides of each breakpoint of the tables. In the YUV stage, reference 65
  // gives dark 65 - 64 = 1 and bright 192 - 65 = 127, and 191 gives 127 and 1. From 192 on the
  // dark weight is r - 65, so 192 repeats 127 and 255 gives 190.
  const Case cases[] = {
      {false, 0, 100, {0, 255, 0}},     {false, 64, 100, {0, 127, 128}},
      {false, 65, 100, {1, 127, 128}},  {false, 191, 100, {127, 1, 128}},
      {false, 192, 100, {127, 0, 128}}, {false, 255, 100, {190, 0, 65}},
      {true, 0, 100, {0, 128, 0}},      {true, 63, 100, {0, 128, 126}},
      {true, 64, 100, {0, 128, 128}},   {true, 192, 100, {128, 0, 128}},
      {true, 193, 100, {128, 0, 127}},  {true, 255, 100, {128, 0, 65}},
      // The RAW darkest weight scales with its own luma up to 63.
      {true, 255, 32, {64, 0, 65}},     {true, 130, 0, {0, 62, 128}},
      {false, 130, 0, {66, 62, 128}},
  };
  TestPool pool(size_t(2) << 20);
  for (const Case& c : cases) {
    // The sample at (28, 24) is the centre of the 56 x 48 maps, as far from the zero border as
    // this size allows. The engine lives for one pass of the loop, so each case starts from new
    // buffers.
    WeightEngine e(56, 48, Constant(c.d), Constant(c.r), Constant(200), pool.mem());
    ASSERT_EQ(e.run(c.raw), 0);
    const Weights got = {e.at(e->weightMaps[0], 28, 24), e.at(e->weightMaps[1], 28, 24),
                         e.at(e->weightMaps[2], 28, 24)};
    EXPECT_EQ(got.dark, c.w.dark) << c.raw << " r " << int(c.r) << " d " << int(c.d);
    EXPECT_EQ(got.bright, c.w.bright) << c.raw << " r " << int(c.r);
    EXPECT_EQ(got.ref, c.w.ref) << c.raw << " r " << int(c.r);
    EXPECT_EQ(e.at(e->weightTextureMap, 28, 24), 0);
    // Copies only in the YUV stage.
    if (c.raw) {
      EXPECT_EQ(e->weightMapCopies[0], nullptr);
    } else {
      // This must stop the test on failure, because the next line reads through the pointer.
      ASSERT_NE(e->weightMapCopies[2], nullptr);
      EXPECT_EQ(e.at(e->weightMapCopies[2], 28, 24), got.ref);
    }
  }
  // Each engine was destroyed at the end of its loop pass, so a block still live here is one that
  // the stage allocated and the release missed.
  EXPECT_EQ(pool.live(), 0);
}

TEST(WeightMaps, UnsmoothedWeightsSumTo255Or256) {
  // A reference ramp through every code (gradient 1: flat), W = 300.
  TestPool pool(size_t(2) << 20);
  // The ramp puts code r at column r + 22: column 22 holds 0 and column 277 holds 255. The
  // constant margins on either side keep the sampled columns away from the left and right borders.
  WeightEngine e(300, 48, Constant(90), [](int32_t x, int32_t) {
    return uint8_t(x < 22 ? 0 : (x > 277 ? 255 : x - 22));
  }, Constant(200), pool.mem());
  ASSERT_EQ(e.run(false), 0);
  // Rows 17 to 30 are those whose window of radius 16 misses the zero border rows 0 and 47: 17 -
  // 16 = 1 and 30 + 16 = 46.
  for (int32_t y = 17; y <= 30; ++y) {
    for (int32_t x = 22; x <= 277; ++x) {
      const int32_t r = x - 22;
      const int32_t sum = e.at(e->weightMaps[0], x, y) + e.at(e->weightMaps[1], x, y) +
                          e.at(e->weightMaps[2], x, y);
      // The extra one comes from the middle of the table: at r = 100 the weights are 36 + 92 + 128
      // = 256, while at r = 64 they are 0 + 127 + 128 = 255.
      ASSERT_EQ(sum, (r >= 65 && r <= 191) ? 256 : 255) << r;
    }
  }
}

TEST(WeightMaps, TextureCodesOfTheSmoothedGradient) {
  // Reference r = k x: gradient k everywhere inside, texture (63 k + 4) mod
  // 256 for k = 5..8, 0 up to 4 and 255 from 9.
  TestPool pool(size_t(2) << 20);
  // The codes wrap at 8 bits: k = 5 gives 63 x 5 + 4 = 319, stored as 63, and k = 8 gives 508,
  // stored as 252.
  const std::pair<int32_t, int32_t> cases[] = {{4, 0}, {5, 63}, {6, 126}, {7, 189}, {8, 252}, {9, 255}};
  for (auto [k, code] : cases) {
    // With 28 columns the steepest ramp ends at 9 x 27 = 243, so the luma itself never wraps and
    // the gradient stays constant inside.
    WeightEngine e(28, 20, Constant(90), [k](int32_t x, int32_t) { return uint8_t(k * x); },
                   Constant(200), pool.mem());
    ASSERT_EQ(e.run(false), 0);
    EXPECT_EQ(e.at(e->weightTextureMap, 14, 10), code) << k;
  }
}

TEST(WeightMaps, ShortThumbnails) {
  TestPool pool(size_t(2) << 20);
  // Height 2: no interior, every map stays 0 through the smoothing.
  {
    WeightEngine e(40, 2, Constant(50), Constant(100), Constant(200), pool.mem());
    // Having no interior is not an error: the stage still has to report success and leave zeroed
    // maps.
    ASSERT_EQ(e.run(false), 0);
    for (int32_t x = 0; x < 40; ++x) {
      for (int32_t y = 0; y < 2; ++y) {
        for (int m = 0; m < 3; ++m) ASSERT_EQ(e.at(e->weightMaps[m], x, y), 0);
        ASSERT_EQ(e.at(e->weightTextureMap, x, y), 0);
      }
    }
  }
  // Height 8: no masked blend; each map is the 33 x 33 mean of its
  // unsmoothed weights (zero on the border).
  WeightEngine e(40, 8, Constant(50), Constant(100), Constant(200), pool.mem());
  ASSERT_EQ(e.run(false), 0);
  const int32_t pitch = e->thumbnails[0]->pitch[0];
  // In map order: dark 100 - 64 = 36, bright 192 - 100 = 92, reference 128. The dark luma of 50
  // plays no part in the YUV stage.
  const uint8_t table[3] = {36, 92, 128};  // r = 100
  for (int m = 0; m < 3; ++m) {
    std::vector<uint8_t> expect(size_t(pitch) * 8, 0);
    // Only the interior gets the table weight; the one-pixel border stays 0 and pulls the means
    // down near the edges.
    for (int32_t y = 1; y < 7; ++y) {
      for (int32_t x = 1; x < 39; ++x) expect[size_t(y * pitch + x)] = table[m];
    }
    // Radius 16 gives the 33 x 33 window, which is taller than the 8 rows. The expected map goes
    // through the library's own box filter, so this checks how the stage combines its steps and
    // not the filter itself.
    ASSERT_EQ(fltBoxMeanU8(pool.mem(), expect.data(), 40, 8, pitch, 16, FLT_BOX_MEAN), 0);
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 40; ++x) {
        ASSERT_EQ(e.at(e->weightMaps[m], x, y), expect[size_t(y * pitch + x)]) << m;
      }
    }
  }
}

TEST(WeightMaps, AllocationFailuresFreeEverything) {
  for (bool raw : {false, true}) {
    // Fails the first allocation, then the second, and so on, until a run makes fewer than n and
    // so completes undisturbed.
    for (int64_t n = 1;; ++n) {
      TestPool pool(size_t(2) << 20);
      int64_t made;
      {
        // A wrapping pattern gives the reference strong gradients, unlike the constant planes of
        // the other tests.
        WeightEngine e(48, 40, Constant(50), [](int32_t x, int32_t y) {
          return uint8_t((x * 7 + y * 3) & 255);
        }, Constant(200), pool.mem());
        // Taken after the engine is built, so that only the stage's own allocations are counted.
        const int64_t before = CvxTestAllocCount();
        int32_t rc;
        {
          vtrtest::FailNthAlloc fail(n);
          rc = e.run(raw);
        }
        made = CvxTestAllocCount() - before;
        // The failing request counts as made. With k allocations in a clean run, n = k still
        // expects the error, and n = k + 1 expects 0 and ends the loop.
        EXPECT_EQ(rc, n <= made ? HDR_ERR_NOMEM : 0) << raw << " " << n;
      }
      // Checked outside the engine's scope, once its thumbnails and the maps have been released
      // too.
      EXPECT_EQ(pool.live(), 0) << raw << " " << n;
      if (made < n) break;
    }
  }
}

TEST(MapTools, MaskedBlendKeepsItsFrame) {
  const int32_t w = 12, h = 10;
  std::vector<uint8_t> dst(size_t(w) * h, 100), src(dst.size(), 200), mask(dst.size(), 64);
  mask[size_t(5 * w + 5)] = 32;  // w = 128: (128 x 200 + 128 x 100 + 128) >> 8
  fusMaskedBlend(dst.data(), src.data(), mask.data(), w, h, w);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The blend leaves a frame of four pixels untouched, so in 12 x 10 only columns 4 to 7 of
      // rows 4 and 5 change.
      const bool inside = y >= 4 && y <= h - 5 && x >= 4 && x <= w - 5;
      const int32_t expected = !inside ? 100 : (x == 5 && y == 5 ? 150 : 200);
      ASSERT_EQ(dst[size_t(y * w + x)], expected) << x << ", " << y;
    }
  }
  // With 8 rows the inside would run from row 4 to row 3, so nothing may be written.
  std::vector<uint8_t> shortDst(size_t(w) * 8, 100);
  fusMaskedBlend(shortDst.data(), src.data(), mask.data(), w, 8, w);
  EXPECT_EQ(shortDst, std::vector<uint8_t>(shortDst.size(), 100));
}

TEST(MapTools, Upsample4xOfTwoByTwo) {
  const uint8_t src[4] = {0, 16, 32, 48};
  const int32_t w = 10, h = 10, pitch = 12;  // wider than 4 x 2: the source index clamps
  // The fill value shows whether the padding columns 10 and 11 are really written; they must
  // become 0.
  std::vector<uint8_t> dst(size_t(pitch) * h, 0xee);
  fusUpsample4x(src, dst.data(), 2, 2, w, h, pitch);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < pitch; ++x) {
      int32_t expected;
      if (x >= w) {
        expected = 0;
      } else if (x < 4 && y < 4) {
        // Steps of 16 / 4 = 4 across and 32 / 4 = 8 down, so (3, 3) gives 12 + 24 = 36.
        expected = 4 * x + 8 * y;  // bilinear between all four
      } else if (y < 4) {
        expected = 16 + 8 * y;     // right column: its own value
      } else if (x < 4) {
        expected = 32 + 4 * x;
      } else {
        expected = 48;
      }
      ASSERT_EQ(dst[size_t(y * pitch + x)], expected) << x << ", " << y;
    }
  }
}

TEST(MapTools, LutPadAndSplitTenBlend) {
  TestPool pool;
  PlanarImage* img = nullptr;
  ASSERT_EQ(imgCreate(&img, 3, 2, IMG_FMT_GRAY8, pool.mem()), HDR_OK);
  uint8_t lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = uint8_t(255 - i);
  for (int i = 0; i < 3; ++i) img->plane[0][i] = uint8_t(i);
  // The second row is reached through the pitch, which may be wider than the 3 pixels.
  for (int i = 0; i < 3; ++i) img->plane[0][img->pitch[0] + i] = uint8_t(100 + i);
  fusApplyLut8(img, lut);
  EXPECT_EQ(img->plane[0][2], 253);
  EXPECT_EQ(img->plane[0][img->pitch[0] + 1], 154);
  imgDestroy(&img, pool.mem());

  // The 2 x 2 grid grows by one repeated cell on each side, so the buffer must already hold 4 x 4
  // entries, with the input packed at its start.
  std::vector<uint16_t> grid = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint16_t> scratch(16, 9);
  fusPadGridInPlace(grid.data(), scratch.data(), 2, 2);
  EXPECT_EQ(grid, (std::vector<uint16_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));

  // Work value V = 1023 (3, 255) at four pixels; masks 0, 1, 128, 255.
  PlanarImage *work = nullptr, *src = nullptr, *mask = nullptr;
  ASSERT_EQ(imgCreate(&work, 4, 1, IMG_FMT_YUV444P, pool.mem()), HDR_OK);
  ASSERT_EQ(imgCreate(&src, 4, 1, IMG_FMT_GRAY8, pool.mem()), HDR_OK);
  ASSERT_EQ(imgCreate(&mask, 4, 1, IMG_FMT_GRAY8, pool.mem()), HDR_OK);
  const uint8_t masks[4] = {0, 1, 128, 255}, srcs[4] = {0, 255, 100, 200};
  for (int i = 0; i < 4; ++i) {
    work->plane[0][i] = 3;
    work->plane[1][i] = 255;
    src->plane[0][i] = srcs[i];
    mask->plane[0][i] = masks[i];
  }
  fusBlendSplitTen(work, src, mask);
  // The weights m and 255 - m add up to 255 but the sum is divided by 256, so results lean low:
  // (1020 + 259842) >> 8 = 1018. Mask 0 has to skip the formula, which would turn 1023 into 1019.
  const int32_t expected[4] = {
      1023,                                       // m = 0: kept
      (4 * 255 * 1 + 254 * 1023) >> 8,            // 1018: the 255 / 256 bias
      (4 * 100 * 128 + 127 * 1023) >> 8,          // 707
      (4 * 200 * 255) >> 8,                       // 796
  };
  // Plane 0 holds the high part and plane 1 the low byte, so 1018 is stored as 3 and 250.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(work->plane[0][i] * 256 + work->plane[1][i], expected[i]);
  EXPECT_EQ(expected[1], 1018);
  imgDestroy(&work, pool.mem());
  imgDestroy(&src, pool.mem());
  imgDestroy(&mask, pool.mem());
}

}  // namespace
