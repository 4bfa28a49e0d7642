// The tone stages in the pipeline's order on prepared bursts (NV21 and
// Bayer): weight maps, luminance matching and ghost detection, then the
// tone-curve stage, the base layer, the detail gains and the working tone
// step. Every stage succeeds, the outputs hold their relations, and a
// reused engine gives the same result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "align/ghost.h"
#include "engine/burst.h"
#include "engine/prepared_engine.h"
#include "fusion/base_layer.h"
#include "fusion/detail_gain.h"
#include "fusion/luma_match.h"
#include "fusion/tone_curve_stage.h"
#include "fusion/tone_working.h"
#include "fusion/weight_maps.h"
#include "stage_engine.h"

namespace {

using vtrtest::Burst;
using vtrtest::PreparedEngine;
using vtrtest::Scene;
using vtrtest::View;

// The luma plane of the work image and the luma offset grids after a run.
struct ToneResult {
  std::vector<uint8_t> work;
  std::vector<uint16_t> grids;
  std::vector<uint16_t> base;
};

ToneResult RunToneStages(PreparedEngine& e, Burst& burst) {
  ToneResult r;
  EXPECT_EQ(e.prepare(burst), HDR_OK);
  HdrEngine* h = e.get();
  h->level = 8;
  h->strength = 20;
  h->gammaBias = -10;
  const int32_t words[4] = {100, 20, 70, 25};
  for (int i = 0; i < 4; ++i) h->modeWords[i] = words[i];
  const bool raw = h->rawMode == 1;
  EXPECT_EQ(
      raw ? fusWeightMapsRaw(e.mem(), h, h->thumbnails) : fusWeightMaps(e.mem(), h, h->thumbnails),
      HDR_OK);
  EXPECT_EQ(fusMatchLuminance(e.mem(), h, h->thumbnails), HDR_OK);
  EXPECT_EQ(gstDetectGhosts(e.mem(), h), HDR_OK);
  EXPECT_EQ(tmToneCurveStage(e.mem(), h, h->thumbnails, h->modeWords), HDR_OK);
  EXPECT_EQ(h->gridsReady, 1);
  const PlanarImage* frame = &burst.images[0];
  EXPECT_EQ(raw ? tmBaseLayerRaw(e.mem(), h) : tmBaseLayer(e.mem(), h, frame->width, frame->height),
            HDR_OK);
  EXPECT_EQ(raw ? tmDetailGainLutRaw(e.mem(), h, h->strength)
                : tmDetailGainLutMain(e.mem(), h, h->strength),
            HDR_OK);
  const PlanarImage* w = h->workImage;
  const int64_t n = int64_t(w->width) * w->height;
  r.base.assign(h->baseLayer, h->baseLayer + n);
  r.grids.assign(h->lumaOffsetGrids[0],
                 h->lumaOffsetGrids[0] + 3 * (w->width + 2) * (w->height + 2));
  EXPECT_EQ(tmApplyToneWorking(e.mem(), h), HDR_OK);
  for (int32_t y = 0; y < w->height; ++y)
    for (int32_t x = 0; x < w->width; ++x) r.work.push_back(w->plane[0][y * w->pitch[0] + x]);
  return r;
}

TEST(ToneStages, PreparedNv21Burst) {
  Scene scene(41);
  Burst burst(scene,
              {View{vtrtest::kStageDarkGain, 8, -4}, View{vtrtest::kStageRefGain},
               View{vtrtest::kStageBrightGain, -4, 4}},
              320, 240, IMG_FMT_NV21);
  PreparedEngine e(HDR_MODE_DEFAULT, size_t(40) << 20);
  const ToneResult first = RunToneStages(e, burst);
  HdrEngine* h = e.get();
  const int32_t w = h->workImage->width, ht = h->workImage->height;
  EXPECT_EQ(h->baseLayerWidth, 40);
  EXPECT_EQ(h->baseLayerHeight, 30);
  // Dense grid entries 1..511. The scene is dark (fused luma below 160), so
  // every tone index brightens: all positive, and not all alike.
  for (uint16_t g : std::vector<uint16_t>(first.grids.begin(), first.grids.begin() + w * ht)) {
    ASSERT_GE(g, 1);
    ASSERT_LE(g, 511);
  }
  int16_t low = INT16_MAX, high = INT16_MIN;
  for (uint16_t d : first.base) {
    low = std::min(low, int16_t(d));
    high = std::max(high, int16_t(d));
  }
  EXPECT_GT(low, 0);
  EXPECT_GT(high, low + 1000);
  e.release();
  const ToneResult second = RunToneStages(e, burst);
  EXPECT_EQ(second.grids, first.grids);
  EXPECT_EQ(second.base, first.base);
  EXPECT_EQ(second.work, first.work);
  e.release();
}

TEST(ToneStages, PreparedBayerBurst) {
  Scene scene(17);
  Burst burst(scene, {View{vtrtest::kStageDarkGain, 16, -8}, View{vtrtest::kStageRefGain}}, 256,
              192, IMG_FMT_BAYER16_RGGB);
  PreparedEngine e(HDR_MODE_DEFAULT, size_t(40) << 20);
  const ToneResult first = RunToneStages(e, burst);
  for (uint16_t g : first.grids) ASSERT_EQ(g, 0);
  e.release();
  const ToneResult second = RunToneStages(e, burst);
  EXPECT_EQ(second.base, first.base);
  EXPECT_EQ(second.work, first.work);
  e.release();
}

}  // namespace
