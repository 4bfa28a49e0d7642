// Tone-curve stage: the grid blocks, whole YUV and RAW runs on 32 x 24
// thumbnails (the result rebuilt from the stage's services, the grid
// relation, percent 30 in mode 1024, the level curves, excluded frames,
// the RAW ghost correction's cell origin), missing inputs, a refused thread,
// and every allocation failure.
#include "fusion/tone_curve_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/exposure_stats.h"
#include "fusion/gamma_tables.h"
#include "fusion/pyramid_fusion.h"
#include "fusion/tone_stage_curves.h"
#include "image/failing_starter.h"
#include "tone_engine.h"

namespace {

using vtrtest::TestPool;
using vtrtest::ToneEngine;
using Samples = std::vector<uint16_t>;

constexpr int32_t kW = 32, kH = 24;
constexpr int32_t kModeWords[4] = {100, 20, 70, 25};

uint8_t DarkLuma(int32_t x, int32_t y) { return uint8_t((3 * x + y) / 2); }
uint8_t RefLuma(int32_t x, int32_t y) { return uint8_t(x < 8 ? 20 + y : 60 + 5 * x + y); }
uint8_t BrightLuma(int32_t x, int32_t y) { return uint8_t(std::min(255, 90 + 6 * x + 2 * y)); }

// A ToneEngine with the three ramps and the engine's default parameters.
class StageEngine : public ToneEngine {
 public:
  explicit StageEngine(CvxMemHandle mem, bool raw = false) : ToneEngine(kW, kH, mem) {
    fillLuma(0, DarkLuma);
    fillLuma(1, RefLuma);
    fillLuma(2, BrightLuma);
    measure();
    HdrEngine* e = get();
    e->rawMode = raw ? 1 : 0;
    e->strength = 20;
    e->gammaBias = -10;
    std::copy(kModeWords, kModeWords + 4, e->modeWords);
    e->exposureRatio[0] = 0.5;
  }
  int32_t run() { return tmToneCurveStage(mem(), get(), get()->thumbnails, get()->modeWords); }
  // Sample (x, y) of a grid of the dense W-wide layout.
  uint16_t grid(int32_t k, int32_t x, int32_t y) { return get()->lumaOffsetGrids[k][y * kW + x]; }
  uint8_t work(int32_t plane, int32_t x, int32_t y) { return at(get()->workImage, plane, x, y); }
};

// The YUV result rebuilt from the services in the stage's order: the tone
// fusion under the given weights, the gamma and contrast step to 10 bits,
// then the stretch curve from the percentiles of that histogram.
struct Rebuilt {
  Samples toned;  // after the tone step
  Samples final;
  std::vector<uint32_t> hist;
};
Rebuilt Rebuild(StageEngine& s, int32_t percent) {
  HdrEngine* e = s.get();
  const int32_t p = s.pitch();
  Rebuilt r;
  r.toned.assign(kW * kH, 0);
  EXPECT_EQ(fusPyramidFuseTone(s.mem(), e->thumbnails[0]->plane[0], e->thumbnails[2]->plane[0],
                               e->thumbnails[1]->plane[0], r.toned.data(), 2 * kW, kW, kH, p,
                               e->weightMaps[0], e->weightMaps[1], e->weightMaps[2], e->modeWords),
            HDR_OK);
  Samples m(4096), q(4096);
  tmToneMirroredGamma(m.data(), tmToneGammaExponent(e->gammaBias));
  tmToneContrastTable(q.data(), tmToneContrastAmount(e->strength, false));
  r.hist.assign(256, 0);
  for (uint16_t& v : r.toned) {
    v = uint16_t(std::min(q[m[v]] >> 2, 1023));
    ++r.hist[v >> 2];
  }
  int32_t fh, fl, rh, rl;
  hdrHistogramPercentiles(e->workImage, r.hist.data(), &fh, &fl);
  hdrHistogramPercentiles(e->thumbnails[1], e->histograms[1][0], &rh, &rl);
  Samples curve(1024);
  for (int32_t i = 0; i < 1024; ++i) curve[size_t(i)] = uint16_t(i);
  tmCurveFromPercentiles(curve.data(), r.hist.data(), e->histograms[1][0], fh << 2, fl << 2,
                         rh << 2, 10, percent);
  for (uint16_t v : r.toned) r.final.push_back(curve[v]);
  return r;
}

Samples Work16(StageEngine& s) {
  Samples out;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) out.push_back(s.sample16(x, y));
  return out;
}

TEST(AllocGrids, ReplacesBlocksAndKeepsEarlierGroupsOnFailure) {
  TestPool pool;
  StageEngine s(pool.mem());
  HdrEngine* e = s.get();
  const int64_t before = pool.live();
  const int64_t n = (kW + 2) * (kH + 2);
  ASSERT_EQ(fusAllocGrids(pool.mem(), e, e->thumbnails), HDR_OK);
  EXPECT_EQ(e->offsetGridWidth, kW);
  EXPECT_EQ(e->offsetGridHeight, kH);
  EXPECT_EQ(e->offsetGridPitch, s.pitch());
  EXPECT_EQ(pool.live(), before + 3);
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(e->lumaOffsetGrids[k], e->lumaOffsetGrids[0] + k * n);
    EXPECT_EQ(e->chromaGrids[k], e->chromaGrids[0] + k * n);
    EXPECT_EQ(e->chromaGrids[3 + k], e->chromaGrids[3] + k * n);
  }
  EXPECT_TRUE(
      std::all_of(e->chromaGrids[3], e->chromaGrids[3] + 3 * n, [](uint16_t v) { return v == 0; }));
  // A second call replaces the three blocks.
  ASSERT_EQ(fusAllocGrids(pool.mem(), e, e->thumbnails), HDR_OK);
  EXPECT_EQ(pool.live(), before + 3);
  // The second group fails: the new luma block stays, the chroma blocks of
  // the previous call too.
  uint16_t* oldLuma = e->lumaOffsetGrids[0];
  uint16_t* oldChroma = e->chromaGrids[0];
  {
    vtrtest::FailNthAlloc fail(2);
    EXPECT_EQ(fusAllocGrids(pool.mem(), e, e->thumbnails), HDR_ERR_NOMEM);
  }
  EXPECT_NE(e->lumaOffsetGrids[0], nullptr);
  EXPECT_NE(e->lumaOffsetGrids[0], oldLuma);
  EXPECT_EQ(e->chromaGrids[0], oldChroma);
  EXPECT_EQ(pool.live(), before + 3);
  fusReleaseGrids(pool.mem(), e);
  EXPECT_EQ(pool.live(), before);
  for (uint16_t* g : e->chromaGrids) EXPECT_EQ(g, nullptr);
  // On a fresh engine the failure leaves only the first group.
  {
    vtrtest::FailNthAlloc fail(2);
    EXPECT_EQ(fusAllocGrids(pool.mem(), e, e->thumbnails), HDR_ERR_NOMEM);
  }
  EXPECT_NE(e->lumaOffsetGrids[2], nullptr);
  EXPECT_EQ(e->chromaGrids[0], nullptr);
  EXPECT_EQ(e->chromaGrids[3], nullptr);
  EXPECT_EQ(fusAllocGrids(pool.mem(), e, nullptr), HDR_ERR_NOMEM);
}

TEST(ToneCurveStage, YuvResultFromItsServices) {
  for (uint32_t mode : {uint32_t(HDR_MODE_DEFAULT), uint32_t(HDR_MODE_VARIANT)}) {
    TestPool pool;
    StageEngine s(pool.mem());
    s->mode = mode;
    const Rebuilt r = Rebuild(s, mode == HDR_MODE_VARIANT ? 30 : 10);
    // The two percents give different curves on these ramps.
    EXPECT_NE(r.final, Rebuild(s, mode == HDR_MODE_VARIANT ? 10 : 30).final);
    ASSERT_EQ(s.run(), HDR_OK);
    EXPECT_EQ(s->gridsReady, 1);
    EXPECT_EQ(Work16(s), r.final) << mode;
    int32_t matched = 0;
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        const int32_t f = s.work(0, x, y);
        ASSERT_EQ(f, s.sample16(x, y) >> 2);
        ASSERT_EQ(s.work(1, x, y), 128);
        ASSERT_EQ(s.work(2, x, y), 128);
        // 256 exactly where the fused value equals the frame's luma.
        ASSERT_EQ(s.grid(0, x, y), 256 + f - RefLuma(x, y));
        ASSERT_EQ(s.grid(1, x, y), 256 + f - DarkLuma(x, y));
        ASSERT_EQ(s.grid(2, x, y), 256 + f - BrightLuma(x, y));
        matched += s.grid(0, x, y) == 256;
      }
    }
    EXPECT_GT(matched, 0);
    // The dense grids end after W x H entries; the rest of each buffer is 0.
    for (int32_t k = 0; k < 3; ++k) {
      const uint16_t* g = s->lumaOffsetGrids[k];
      EXPECT_TRUE(
          std::all_of(g + kW * kH, g + (kW + 2) * (kH + 2), [](uint16_t v) { return v == 0; }));
    }
    // Level curves: [0] the identity, [1] from the toned histogram.
    std::vector<uint16_t> levels(256);
    tmGammaLutFromHistograms(levels.data(), 0.5f, r.hist.data(), s->histograms[0][0],
                             s->thumbnails[0]);
    EXPECT_TRUE(std::equal(levels.begin(), levels.end(), s->levelCurves[1]));
    bool identity = true;
    for (int32_t i = 0; i < 256; ++i) {
      EXPECT_EQ(s->levelCurves[0][i], i);
      identity = identity && levels[size_t(i)] == i;
    }
    EXPECT_FALSE(identity);
    uint32_t expectHigh;
    {
      int32_t hi, lo;
      hdrHistogramPercentiles(s->thumbnails[0], s->histograms[0][0], &hi, &lo);
      expectHigh = uint32_t(hi);
    }
    EXPECT_EQ(uint32_t(s->darkHighLevel), expectHigh);
  }
}

TEST(ToneCurveStage, LevelCurveIdentityWithoutSureDarkGhosts) {
  TestPool pool;
  StageEngine s(pool.mem());
  s->ghostDarkSurePresent = 0;
  ASSERT_EQ(s.run(), HDR_OK);
  for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(s->levelCurves[1][i], i);
}

TEST(ToneCurveStage, ExcludedFramesAndGhostOverrides) {
  TestPool pool;
  StageEngine s(pool.mem());
  s->excludedFrames = 3;
  // The reference luma is mid-grey on the left, binarised on the right.
  s.fillLuma(1, [](int32_t x, int32_t) { return uint8_t(x < 16 ? 100 : 200); });
  s.measure();
  // A density of the brightest frame at (2, 3) takes that pixel over.
  s->ghostDensityBrightSure[3 * s.pitch() + 2] = 40;
  // Ghost weights decide the binarised weights: the reference's is full.
  for (int64_t i = 0; i < s.plane(); ++i) s->ghostWeightRef[i] = 256;
  ASSERT_EQ(s.run(), HDR_OK);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      const bool ghost = x == 2 && y == 3;
      const bool binary = x >= 16;
      EXPECT_EQ(s.at(s->weightMaps[0], x, y), 0) << x << "," << y;
      EXPECT_EQ(s.at(s->weightMaps[1], x, y), ghost ? 80 : 0) << x << "," << y;
      EXPECT_EQ(s.at(s->weightMaps[2], x, y), binary ? 255 : (ghost ? 0 : 85)) << x << "," << y;
    }
  }
}

TEST(ToneCurveStage, RawKeepsTenBitsAndZeroGrids) {
  TestPool pool;
  StageEngine s(pool.mem(), true);
  ASSERT_EQ(s.run(), HDR_OK);
  EXPECT_EQ(s->gridsReady, 1);
  bool rising = false;
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      ASSERT_LE(s.work(0, x, y), 3);
      rising = rising || s.work(0, x, y) > s.work(0, 0, 0);
    }
  }
  EXPECT_TRUE(rising);
  const int64_t n = (kW + 2) * (kH + 2);
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(std::all_of(s->lumaOffsetGrids[k], s->lumaOffsetGrids[k] + n,
                            [](uint16_t v) { return v == 0; }));
  }
}

TEST(ToneCurveStage, RawGhostCellsEnlargeFromTheInnerCells) {
  // Uniform frames (dark 20, reference 128, bright 240) under the darkest
  // weight alone: the blend is 80 everywhere, the reference's synthetic
  // fusion 4 x 128. One darkest ghost cell, inner cell (2, 2) (padded
  // (3, 3)), lies on thumbnail pixels 8..11; the bilinear enlargement
  // reaches 5..11 in each direction.
  TestPool pool;
  StageEngine s(pool.mem(), true);
  s.fillLuma(0, vtrtest::Constant(20));
  s.fillLuma(1, vtrtest::Constant(128));
  s.fillLuma(2, vtrtest::Constant(240));
  s.measure();
  std::memset(s->weightMaps[0], 255, size_t(s.plane()));
  std::memset(s->weightMaps[1], 0, size_t(s.plane()));
  std::memset(s->weightMaps[2], 0, size_t(s.plane()));
  s->ghostCellsDark[3 * s->blockColsPadded + 3] = 255;
  ASSERT_EQ(s.run(), HDR_OK);
  const int32_t outside = s.work(0, 0, 0) * 256 + s.work(1, 0, 0);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      const int32_t v = s.work(0, x, y) * 256 + s.work(1, x, y);
      const bool inside = x >= 5 && x <= 11 && y >= 5 && y <= 11;
      if (!inside) {
        EXPECT_EQ(v, outside) << x << "," << y;
      }
    }
  }
  EXPECT_GT(s.work(0, 8, 8) * 256 + s.work(1, 8, 8), outside + 100);
}

TEST(ToneCurveStage, MissingInputsAndRefusedThreads) {
  TestPool pool;
  {
    StageEngine s(pool.mem());
    uint8_t* map = s->weightMaps[1];
    s->weightMaps[1] = nullptr;
    EXPECT_EQ(s.run(), HDR_ERR_NOMEM);
    s->weightMaps[1] = map;
    uint16_t* weights = s->ghostWeightBright;
    s->ghostWeightBright = nullptr;
    EXPECT_EQ(s.run(), HDR_ERR_NOMEM);
    s->ghostWeightBright = weights;
    s->refIndex = 3;
    EXPECT_EQ(s.run(), HDR_ERR_NOMEM);
    s->refIndex = 1;
    s->sampleBits = 7;
    EXPECT_EQ(s.run(), HDR_ERR_PARAM);
    s->sampleBits = 10;
    EXPECT_EQ(s->gridsReady, 0);
    EXPECT_EQ(s->lumaOffsetGrids[0], nullptr);
    EXPECT_EQ(tmToneCurveStage(pool.mem(), nullptr, s->thumbnails, nullptr), HDR_ERR_NOMEM);
  }
  {
    StageEngine s(pool.mem(), true);
    uint8_t* cells = s->ghostCellsBrightSure;
    s->ghostCellsBrightSure = nullptr;
    EXPECT_EQ(s.run(), HDR_ERR_NOMEM);
    s->ghostCellsBrightSure = cells;
    vtrtest::FailThreadStartsAfter fail(0);
    EXPECT_EQ(s.run(), HDR_ERR_THREAD);
  }
  EXPECT_EQ(pool.live(), 0);
}

TEST(ToneCurveStage, EveryAllocationFailure) {
  for (bool raw : {false, true}) {
    vtrtest::HeapLeakCheck heap;
    TestPool pool;
    StageEngine s(pool.mem(), raw);
    const int64_t live = pool.live();
    int32_t optional = 0, failed = 0;
    vtrtest::ForEachCallFailure(
        [&] {
          fusReleaseGrids(pool.mem(), s.get());
          s.fillWeights(85);
          s->gridsReady = 0;
        },
        [&] { return s.run(); },
        [&](int32_t rc, bool injected) {
          if (rc != HDR_OK) {
            EXPECT_TRUE(injected);
            EXPECT_EQ(rc, HDR_ERR_NOMEM);
            EXPECT_EQ(s->gridsReady, 0);
            ++failed;
          } else {
            optional += injected;
            EXPECT_EQ(s->gridsReady, 1);
            // A skipped table or curve still leaves 10-bit samples and
            // grids that hold the fused luma, never zeros.
            for (int32_t y = 0; y < kH; ++y) {
              for (int32_t x = 0; x < kW; ++x) {
                if (raw) {
                  ASSERT_LE(s.work(0, x, y), 3);
                } else {
                  ASSERT_LE(s.sample16(x, y), 1023);
                  ASSERT_EQ(s.grid(0, x, y), 256 + s.work(0, x, y) - RefLuma(x, y));
                }
              }
            }
          }
          fusReleaseGrids(pool.mem(), s.get());
          EXPECT_EQ(pool.live(), live) << "blocks left by the stage";
        });
    // YUV: the tone buffer, the final curve, the fused histogram's work
    // table and the fusion's gamma table are optional; RAW: the final
    // table, the histogram's table and the cell mean's table.
    EXPECT_GE(optional, 3) << raw;
    EXPECT_GE(failed, 6) << raw;
  }
}

}  // namespace
