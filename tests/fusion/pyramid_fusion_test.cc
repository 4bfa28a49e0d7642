// Pyramid fusion drivers: equal inputs, zero weights, one level, the level
// count, the 8-bit stretch and the tone output on hand planes, the tone
// levels and gamma, long planes whose levels reach one row, and allocation
// failures.
#include "fusion/pyramid_fusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fusion/gamma_tables.h"
#include "fusion/pyramid_kernels.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::FillRandom;
using vtrtest::ForEachAllocFailure;
using vtrtest::HeapLeakCheck;
using Bytes = std::vector<uint8_t>;

// Three images and three weights of one size, random unless overwritten.
struct Inputs {
  int32_t width, height, pitch;
  Bytes image[3], weight[3];
  Inputs(int32_t w, int32_t h, int32_t p, uint32_t seed) : width(w), height(h), pitch(p) {
    for (int i = 0; i < 3; ++i) {
      image[i].assign(size_t(p) * h, 0);
      weight[i].assign(size_t(p) * h, 0);
      FillRandom(image[i].data(), image[i].size(), seed + i);
      FillRandom(weight[i].data(), weight[i].size(), seed + 10 + i);
    }
  }
  int32_t fuse12(CvxMemHandle mem, uint8_t* dst, int32_t levels) const {
    return fusPyramidFuse12(mem, image[0].data(), image[1].data(), image[2].data(), dst, width,
                            height, pitch, weight[0].data(), weight[1].data(), weight[2].data(),
                            pitch, levels);
  }
  int32_t fuseTone(CvxMemHandle mem, uint16_t* dst, const int32_t* words) const {
    return fusPyramidFuseTone(mem, image[0].data(), image[1].data(), image[2].data(), dst,
                              2 * width, width, height, pitch, weight[0].data(), weight[1].data(),
                              weight[2].data(), words);
  }
};

// Row-major 16-bit plane of fused values 16 x v.
std::vector<int16_t> FusedOf(const std::vector<int32_t>& v) {
  std::vector<int16_t> f(v.size());
  for (size_t i = 0; i < v.size(); ++i) f[i] = int16_t(16 * v[i]);
  return f;
}

// count copies of value appended to v.
void Append(std::vector<int32_t>* v, size_t count, int32_t value) { v->insert(v->end(), count, value); }

const int32_t kEngineWords[4] = {100, 20, 70, 25};

TEST(PyramidFusion, LevelCount) {
  EXPECT_EQ(fusPyramidLevels(500, 375), 9);  // top level 2 x 2
  EXPECT_EQ(fusPyramidLevels(375, 500), 9);
  EXPECT_EQ(fusPyramidLevels(500, 124), 9);
  EXPECT_EQ(fusPyramidLevels(1, 1), 0);
  EXPECT_EQ(fusPyramidLevels(2, 1), 1);
  EXPECT_EQ(fusPyramidLevels(3, 3), 2);
}

TEST(PyramidFusion, EqualInputsComeBackAndZeroWeightsFollowC) {
  HeapLeakCheck leaks;
  Inputs in(61, 37, 64, 3);
  in.image[1] = in.image[0];
  in.image[2] = in.image[0];
  for (int32_t levels : {0, 1, 2, 4}) {
    Bytes dst(in.image[0].size(), 7);
    ASSERT_EQ(in.fuse12(nullptr, dst.data(), levels), 0);
    for (int32_t y = 0; y < in.height; ++y) {
      for (int32_t x = 0; x < in.width; ++x) {
        ASSERT_EQ(dst[size_t(y) * in.pitch + x], in.image[0][size_t(y) * in.pitch + x]) << levels;
      }
    }
  }
  Inputs z(61, 37, 64, 4);
  for (Bytes& w : z.weight) w.assign(w.size(), 0);
  Bytes dst(z.image[0].size(), 7);
  ASSERT_EQ(z.fuse12(nullptr, dst.data(), 0), 0);
  for (int32_t y = 0; y < z.height; ++y) {
    for (int32_t x = 0; x < z.width; ++x) {
      ASSERT_EQ(dst[size_t(y) * z.pitch + x], z.image[2][size_t(y) * z.pitch + x]);
    }
  }
}

TEST(PyramidFusion, OneLevelIsTheSixteenBitBlend) {
  HeapLeakCheck leaks;
  const Inputs in(45, 30, 48, 9);
  Bytes dst(in.image[0].size(), 7);
  ASSERT_EQ(in.fuse12(nullptr, dst.data(), 1), 0);
  for (size_t i = 0; i < dst.size(); ++i) {
    if (int32_t(i % size_t(in.pitch)) >= in.width) continue;
    const int32_t wa = 16 * in.weight[0][i], wb = 16 * in.weight[1][i], wc = 16 * in.weight[2][i];
    const int32_t s = wa + wb + wc;
    const int32_t o = s == 0 ? 16 * in.image[2][i]
                             : (s + 2 * (wa * 16 * in.image[0][i] + wb * 16 * in.image[1][i] +
                                         wc * 16 * in.image[2][i])) /
                                   (2 * s);
    ASSERT_EQ(dst[i], (o + 8) >> 4) << i;  // within 0..255, so no stretch
  }
}

TEST(PyramidFusion, StretchOnlyWhereMoreThanOnePercentOvershoots) {
  struct Case {
    std::vector<int32_t> levels;  // 100 fused values
    std::vector<int32_t> expected;  // outputs of the distinct values in order
  };
  std::vector<int32_t> within, above, below;
  Append(&within, 99, 100);
  Append(&within, 1, 300);  // 1 %: clipped, not compressed
  Append(&above, 95, 100);
  Append(&above, 2, 280);
  Append(&above, 2, 300);
  Append(&above, 1, 400);  // hi = 300: above 255 on 5 %
  Append(&below, 97, 50);
  Append(&below, 3, -20);  // lo = -20
  const Case cases[] = {
      {within, {100, 255}},
      {above, {100 * 255 / 300, 280 * 255 / 300, 255, 255}},
      {below, {70 * 255 / 275, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<int16_t> fused = FusedOf(c.levels);
    Bytes dst(100, 7);
    ASSERT_EQ(fusFusedToU8(fused.data(), 10, 10, 10, dst.data(), 10), 0);
    std::vector<int32_t> got;
    for (size_t i = 0; i < dst.size(); ++i) {
      if (i == 0 || c.levels[i] != c.levels[i - 1]) got.push_back(dst[i]);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(PyramidFusion, ToneOutputWithoutModeWordsClipsOnePercent) {
  // Half at 20, half at 200: lo = 20, hi = 200, so lo16 = 256 and
  // R = 4095 - 256; no gamma table and the identity contrast.
  std::vector<int32_t> v;
  Append(&v, 50, 20);
  Append(&v, 50, 200);
  const std::vector<int16_t> fused = FusedOf(v);
  std::vector<uint16_t> dst(100, 7);
  ASSERT_EQ(fusFusedToTone(fused.data(), 10, 10, 10, dst.data(), 20, nullptr), 0);
  EXPECT_EQ(dst[0], (320 - 256) * 4095 / 3839);
  EXPECT_EQ(dst[99], (3200 - 256) * 4095 / 3839);
  // The contrast table alone (m6 = 25: a = 0.125) lowers the quarter level.
  const int32_t words[4] = {0, 0, 0, 25};
  ASSERT_EQ(fusFusedToTone(fused.data(), 10, 10, 10, dst.data(), 20, words), 0);
  const int32_t q0 = (320 - 256) * 4095 / 3839, q1 = (3200 - 256) * 4095 / 3839;
  EXPECT_EQ(dst[0], q0 - int32_t((1024 - (1024 - q0)) * 0.125));
  EXPECT_EQ(dst[99], q1 + int32_t((1024 - (q1 - 3072 < 0 ? 3072 - q1 : q1 - 3072)) * 0.125));
}

TEST(PyramidFusion, ToneLevelsAndGamma) {
  // Median equal to lo: ln 0, e limited to 1.2, gamma 1 + 0.2 x 0.2.
  std::vector<uint32_t> hist(185, 0);
  hist[0] = 60;     // level 16
  hist[184] = 40;   // level 200
  const int32_t gammaOnly[4] = {0, 20, 0, 0};
  FusToneLevels t;
  fusToneLevels(hist.data(), 16, 200, 100, gammaOnly, &t);
  EXPECT_EQ(t.median, 16);
  EXPECT_EQ(t.lo, 16);
  EXPECT_EQ(t.hi, 256);
  EXPECT_FLOAT_EQ(t.gamma, 1.04f);
  // A median below lo: not a number, and the identity table.
  const float nan = fusToneGamma(10, 16, 256, 0.0f, 20);
  EXPECT_TRUE(std::isnan(nan));
  std::vector<uint16_t> table(4096, 0);
  fusToneGammaTable(table.data(), nan);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(table[size_t(i)], i);
  // Gamma 1 exactly (or within 1e-5) is the identity too; others the tables.
  fusToneGammaTable(table.data(), 1.000005f);
  EXPECT_EQ(table[100], 100);
  std::vector<uint16_t> smooth(4096);
  tmGammaTableSmooth(smooth.data(), 1.04f, 12);
  fusToneGammaTable(table.data(), 1.04f);
  EXPECT_EQ(table, smooth);
  // The engine's words: lo 10 below the minimum, the shadow term of a
  // dark end at the minimum (d = 0): -0.2 + 0.3.
  std::vector<uint32_t> h2(91, 0);
  h2[0] = 1;    // level 10
  h2[90] = 99;  // level 100
  fusToneLevels(h2.data(), 10, 100, 100, kEngineWords, &t);
  EXPECT_EQ(t.lo1, 10);
  EXPECT_EQ(t.lo, 0);
  EXPECT_EQ(t.hi, 256);
  EXPECT_EQ(t.median, 100);
  EXPECT_FLOAT_EQ(t.shadow, -0.2f + 0.3f);
  EXPECT_FLOAT_EQ(t.gamma, fusToneGamma(100, 0, 256, t.shadow, 20));
  EXPECT_NEAR(t.gamma, 1.0f + 0.2f * (std::log(100.0f / 256.0f) / std::log(0.45f) + 0.1f - 1.0f),
              1e-6);
  // No gamma when lo reaches hi.
  std::vector<uint32_t> flat(1, 100);
  fusToneLevels(flat.data(), 50, 50, 100, gammaOnly, &t);
  EXPECT_EQ(t.gamma, 1.0f);
}

TEST(PyramidFusion, LongPlanesReachOneRowLevelsCleanly) {
  // 500 x 124 reaches height 1 at level 7 and is reduced again; exact-size
  // buffers let AddressSanitizer see any read beyond a level. 4000 x 1000
  // (a frame of that shape) once, for the 12-bit driver.
  HeapLeakCheck leaks;
  for (auto [w, h] : {std::pair{500, 124}, std::pair{124, 500}, std::pair{4000, 1000}}) {
    const Inputs in(w, h, w, 21);
    Bytes dst(size_t(w) * h, 7);
    EXPECT_EQ(in.fuse12(nullptr, dst.data(), 0), 0);
    if (w == 4000) continue;
    std::vector<uint16_t> tone(size_t(w) * h, 7);
    EXPECT_EQ(in.fuseTone(nullptr, tone.data(), kEngineWords), 0);
    for (uint16_t v : tone) ASSERT_LE(v, 4095);
  }
}

TEST(PyramidFusion, AllocationFailureReturnsNomemWithDstUntouched) {
  HeapLeakCheck leaks;
  const Inputs in(40, 22, 44, 31);
  ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        Bytes dst(in.image[0].size(), 7);
        const int32_t rc = in.fuse12(mem, dst.data(), 0);
        if (rc != 0) {
          EXPECT_EQ(dst, Bytes(dst.size(), 7));
        }
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : 0); });
  ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        std::vector<uint16_t> dst(size_t(in.width) * in.height, 7);
        const int32_t rc = in.fuseTone(mem, dst.data(), kEngineWords);
        if (rc != 0) {
          EXPECT_EQ(dst, std::vector<uint16_t>(dst.size(), 7));
        }
        return rc;
      },
      // The gamma table is optional: its failure still gives a result.
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected && n != 3 ? HDR_ERR_NOMEM : 0) << n;
      });
  ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        Bytes a = in.image[0];
        const int32_t rc = fusPyramidFuse8(mem, a.data(), in.image[1].data(), in.image[2].data(),
                                           a.data(), in.width, in.height, in.pitch,
                                           in.weight[0].data(), in.weight[1].data(),
                                           in.weight[2].data());
        if (rc != 0) {
          EXPECT_EQ(a, in.image[0]);
        } else {
          // dst may be an input: the blend reads the copies.
          Bytes expect(a.size(), 0);
          fusBlend3U8(in.image[0].data(), in.image[1].data(), in.image[2].data(), expect.data(),
                      in.width, in.height, in.pitch, in.weight[0].data(), in.weight[1].data(),
                      in.weight[2].data(), in.pitch);
          for (int32_t y = 0; y < in.height; ++y) {
            for (int32_t x = 0; x < in.width; ++x) {
              EXPECT_EQ(a[size_t(y) * in.pitch + x], expect[size_t(y) * in.pitch + x]);
            }
          }
        }
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : 0); });
}

}  // namespace
