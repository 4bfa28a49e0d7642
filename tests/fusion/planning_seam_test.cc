// Whole runs through the seam with the real planning stages: frame
// preparation, the planning stages in pipeline order, the blend preparation,
// the chroma stage, the grid finalisation and the final blend (RAW frames:
// the merge). NV21, planar 4:2:0, NV16 and packed 4:2:2 bursts of three
// exposures, still, shifted and with a moving object, give luma block
// means between the darkest and brightest frame's; a reused engine gives
// the same bytes; RAW bursts of -2, 0 and +2 EV give neither black nor
// doubled samples, and the RAW gains scale black-free values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/tables.h"
#include "fusion/blend_fixture.h"
#include "fusion/grid_refine.h"
#include "fusion/stage_engine.h"
#include "support/memory.h"

namespace {

using vtrtest::BlendRun;
using vtrtest::Burst;
using vtrtest::Scene;
using vtrtest::TestPool;
using vtrtest::View;

constexpr size_t kPoolBytes = size_t(48) << 20;
constexpr int32_t kBlock = 32;

// Mean luma of each whole 32 x 32 block of a YUV frame.
std::vector<int32_t> FrameBlockMeans(const PlanarImage& f) {
  std::vector<int32_t> means;
  for (int32_t by = 0; by + kBlock <= f.height; by += kBlock) {
    for (int32_t bx = 0; bx + kBlock <= f.width; bx += kBlock) {
      int32_t sum = 0;
      for (int32_t y = by; y < by + kBlock; ++y) {
        for (int32_t x = bx; x < bx + kBlock; ++x) sum += vtrtest::LumaAt(f, x, y);
      }
      means.push_back(sum / (kBlock * kBlock));
    }
  }
  return means;
}

// A square of the scene's level 190 under each frame's gain, 16 pixels
// wide, at x = 40, 80 and 120 in frames 0, 1 and 2 (a moving object).
constexpr int32_t kObject = 16;
void PaintMovingObject(Burst& burst, const double gains[3]) {
  for (int32_t f = 0; f < 3; ++f) {
    const uint8_t v = uint8_t(std::min(255.0, 190.0 * gains[f]));
    for (int32_t y = 64; y < 64 + kObject; ++y) {
      for (int32_t x = 40 + 40 * f; x < 40 + 40 * f + kObject; ++x) {
        vtrtest::LumaAt(burst.images[size_t(f)], x, y) = v;
      }
    }
  }
}

// Whether 32 x 32 block i (of the row of w / 32 blocks) meets the object in
// any frame.
bool MeetsObject(size_t i, int32_t w) {
  const int32_t bx = int32_t(i) % (w / kBlock) * kBlock, by = int32_t(i) / (w / kBlock) * kBlock;
  return by < 64 + kObject && by + kBlock > 64 && bx < 120 + kObject && bx + kBlock > 40;
}

// Dark, reference and bright views (gains 0.45, 0.8, 1.3), still, shifted,
// or with the moving object; blocks the object meets follow the reference
// and are left out.
void StayBetweenDarkestAndBrightest(uint32_t format) {
  const int32_t w = 320, h = 240;
  const double gains[3] = {vtrtest::kStageDarkGain, vtrtest::kStageRefGain,
                           vtrtest::kStageBrightGain};
  struct Case {
    const char* name;
    View dark, bright;
    bool moving;
  };
  const Case cases[] = {
      {"still", View{gains[0]}, View{gains[2]}, false},
      {"shifted", View{gains[0], 6, -3}, View{gains[2], -4, 5}, false},
      {"moving object", View{gains[0]}, View{gains[2]}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPool pool(kPoolBytes);
    Scene scene(41);
    Burst burst(scene, {c.dark, View{gains[1]}, c.bright}, w, h, format);
    if (c.moving) PaintMovingObject(burst, gains);
    std::vector<std::vector<int32_t>> before;
    for (const PlanarImage& f : burst.images) before.push_back(FrameBlockMeans(f));
    BlendRun run(pool.mem());
    const int64_t baseline = pool.live();
    ASSERT_EQ(vtrtest::RunRealThroughBlend(run, burst), HDR_OK);
    EXPECT_EQ(run->status, 0);
    const std::vector<int32_t> after = FrameBlockMeans(burst.images[size_t(run->refIndex)]);
    const std::vector<int32_t>& dark = before[size_t(run->darkIndex)];
    const std::vector<int32_t>& bright = before[size_t(run->brightIndex)];
    for (size_t i = 0; i < after.size(); ++i) {
      if (c.moving && MeetsObject(i, w)) continue;
      EXPECT_GE(after[i], std::min(dark[i], bright[i])) << "block " << i;
      EXPECT_LE(after[i], std::max(dark[i], bright[i])) << "block " << i;
    }
    run.release();
    EXPECT_EQ(pool.live(), baseline);
  }
}

TEST(PlanningSeam, YuvBurstsStayBetweenTheirDarkestAndBrightestFrames) {
  for (uint32_t format : {IMG_FMT_NV21, IMG_FMT_YUV420P, IMG_FMT_NV16, IMG_FMT_YUYV}) {
    SCOPED_TRACE(format);
    StayBetweenDarkestAndBrightest(format);
  }
}

// Two calls on one engine give the same frame.
TEST(PlanningSeam, ReusedEngineGivesTheSameBytes) {
  TestPool pool(kPoolBytes);
  Scene scene(29);
  const std::vector<View> views = {View{vtrtest::kStageDarkGain, 5, 2}, View{vtrtest::kStageRefGain},
                                   View{vtrtest::kStageBrightGain, -3, -4}};
  BlendRun run(pool.mem());
  std::vector<uint8_t> first;
  for (int32_t call = 0; call < 2; ++call) {
    Burst burst(scene, views, 256, 192, IMG_FMT_NV21);
    ASSERT_EQ(vtrtest::RunRealThroughBlend(run, burst), HDR_OK);
    const vtrtest::PlaneCopy out(burst.images[size_t(run->refIndex)]);
    std::vector<uint8_t> bytes = out.luma;
    bytes.insert(bytes.end(), out.chroma.begin(), out.chroma.end());
    if (call == 0) {
      first = bytes;
    } else {
      EXPECT_EQ(bytes, first);
    }
    run.release();
  }
}

// RAW bursts of -2, 0 and +2 EV (and the two-frame -2, 0): the merge is
// neither black (every sample 64) nor doubled (the neutral offset 256 read
// as a Q7 gain): inside the crop the merged mean lies between the darkest
// and the brightest frame's.
TEST(PlanningSeam, RawBurstsAreNeitherBlackNorDoubled) {
  const std::vector<std::vector<View>> bursts = {{View{0.25}, View{1.0}, View{4.0}},
                                                 {View{0.25}, View{1.0}}};
  for (const std::vector<View>& views : bursts) {
    SCOPED_TRACE(views.size());
    TestPool pool(kPoolBytes);
    Scene scene(43);
    Burst burst(scene, views, 264, 200, IMG_FMT_BAYER16_RGGB);
    BlendRun run(pool.mem());
    std::vector<double> means;
    auto cropMean = [&](const PlanarImage& f) {
      const int32_t* crop = run->cropRect;  // top, left, bottom, right
      double sum = 0;
      int64_t n = 0;
      for (int32_t y = crop[0]; y < crop[2]; ++y) {
        const uint16_t* row = reinterpret_cast<const uint16_t*>(f.plane[0] + y * f.pitch[0]);
        for (int32_t x = crop[1]; x < crop[3]; ++x, ++n) sum += row[x];
      }
      return n > 0 ? sum / double(n) : 0.0;
    };
    auto measure = [&](BlendRun& r) {
      for (int32_t f = 0; f < r.count(); ++f) means.push_back(cropMean(r.frames()[f]));
      return HDR_OK;
    };
    ASSERT_EQ(vtrtest::RunThroughBlend(run, burst, {vtrtest::RealPlanning(), measure}, nullptr,
                                       nullptr, {vtrtest::RealChromaStage()}),
              HDR_OK);
    const double merged = cropMean(burst.images[size_t(run->refIndex)]);
    EXPECT_GT(merged, means[size_t(run->darkIndex)]);
    EXPECT_LT(merged, means[size_t(run->brightIndex)]);
  }
}

// Frames that cannot be merged (status set after frame preparation) run
// through the fallback: the status is cleared, the strength raised, and a
// RAW merge gives the kept frame (here the reference: the +2 EV frame is
// mostly bright) within the normaliser's truncation, never above it.
TEST(PlanningSeam, FallbackRunsThroughTheSeam) {
  for (uint32_t format : {IMG_FMT_NV21, IMG_FMT_BAYER16_RGGB}) {
    SCOPED_TRACE(format);
    TestPool pool(kPoolBytes);
    Scene scene(43);
    Burst burst(scene, {View{0.25}, View{1.0}, View{4.0}}, 264, 200, format);
    const std::vector<uint8_t> reference = burst.frames[1].pixels;
    BlendRun run(pool.mem());
    auto cannotMerge = [](BlendRun& r) {
      r->status = HDR_ERR_MOTION;
      return HDR_OK;
    };
    ASSERT_EQ(vtrtest::RunThroughBlend(run, burst, {cannotMerge, vtrtest::RealPlanning()}, nullptr,
                                       nullptr, {vtrtest::RealChromaStage()}),
              HDR_OK);
    EXPECT_EQ(run->status, 0);
    EXPECT_EQ(run->strength, 40);
    if (format != IMG_FMT_BAYER16_RGGB) continue;
    ASSERT_EQ(run->refIndex, 1);
    const int32_t* crop = run->cropRect;
    const PlanarImage& ref = burst.images[1];
    int32_t worst = 0;
    for (int32_t y = crop[0]; y < crop[2]; ++y) {
      const uint16_t* row = reinterpret_cast<const uint16_t*>(ref.plane[0] + y * ref.pitch[0]);
      const uint16_t* was = reinterpret_cast<const uint16_t*>(reference.data() + y * ref.pitch[0]);
      for (int32_t x = crop[1]; x < crop[3]; ++x) {
        const int32_t loss = was[x] - row[x];
        ASSERT_GE(loss, 0) << x << "," << y;
        worst = std::max(worst, loss);
      }
    }
    EXPECT_LE(worst, 4);
  }
}

// The RAW gains through the merge. Three identical frames of black (64),
// 264 and 664 in thirds; the reference alone weighted; luma offset grids
// of 256 (no change) in the top half and 256 + 30 in the bottom half
// turned into Q7 gains at the reference thumbnail's luma Y. The merge
// keeps every sample where nothing changes and black everywhere; elsewhere
// it gives 64 + gain (X - 64) / 128, the black-free linear value of Y + 30
// (L(Y + 30) - 256, in 10 bits): the gains are ratios of black-free values.
TEST(PlanningSeam, RawGainsScaleBlackFreeValuesThroughTheMerge) {
  const int32_t w = 264, h = 200;
  TestPool pool(kPoolBytes);
  Scene scene(3);
  Burst burst(scene, std::vector<View>(3), w, h, IMG_FMT_BAYER16_RGGB);
  auto level = [](int32_t x) { return x < 88 ? 64 : (x < 176 ? 264 : 664); };
  for (PlanarImage& f : burst.images) {
    for (int32_t y = 0; y < h; ++y) {
      uint16_t* row = reinterpret_cast<uint16_t*>(f.plane[0] + y * f.pitch[0]);
      for (int32_t x = 0; x < w; ++x) row[x] = uint16_t(level(x));
    }
  }
  BlendRun run(pool.mem());
  int32_t thumbLuma[3] = {};  // Y of each third, at its middle
  auto gains = [&](BlendRun& r) {
    HdrEngine* e = r.get();
    const PlanarImage* t = e->thumbnails[e->refIndex];
    for (int32_t k = 0; k < 3; ++k) thumbLuma[k] = t->plane[0][12 * t->pitch[0] + 5 + 11 * k];
    for (int32_t k = 0; k < 3; ++k) {
      for (int32_t y = 0; y < t->height; ++y) {
        for (int32_t x = 0; x < t->width; ++x) {
          const int32_t d = 8 * y < h / 2 ? 0 : 30;
          e->lumaOffsetGrids[k][y * t->width + x] =
              fusRawGain(256 + d, t->plane[0][y * t->pitch[0] + x], kHdrLinearLut8);
        }
      }
    }
    return HDR_OK;
  };
  ASSERT_EQ(vtrtest::RunThroughBlend(run, burst, {vtrtest::NeutralPlanning(vtrtest::ReferenceOnly),
                                                  gains}),
            HDR_OK);
  const int32_t* crop = run->cropRect;  // top, left, bottom, right
  ASSERT_LT(crop[0] + 16, h / 2 - 16);
  ASSERT_GT(crop[2] - 16, h / 2 + 16);
  const PlanarImage& ref = burst.images[size_t(run->refIndex)];
  for (int32_t y = crop[0]; y < crop[2]; ++y) {
    if (std::abs(y - h / 2) < 16) continue;
    const uint16_t* row = reinterpret_cast<const uint16_t*>(ref.plane[0] + y * ref.pitch[0]);
    for (int32_t x = std::max(crop[1], 8); x < std::min(crop[3], w - 8); ++x) {
      if (std::abs(x - 88) < 16 || std::abs(x - 176) < 16) continue;
      const int32_t k = x < 88 ? 0 : (x < 176 ? 1 : 2), v = level(x);
      if (y < h / 2 || v == 64) {
        ASSERT_EQ(row[x], v) << x << "," << y;
        continue;
      }
      const int32_t gain = fusRawGain(256 + 30, thumbLuma[k], kHdrLinearLut8);
      ASSERT_EQ(row[x], 64 + ((gain * (v - 64)) >> 7)) << x << "," << y;
      const double linear = (kHdrLinearLut8[thumbLuma[k] + 30] - 256) / 4.0;
      ASSERT_NEAR(row[x] - 64, linear, 0.03 * linear + 2) << x << "," << y;
    }
  }
  // The black third stayed black under a gain far above 1 (its thumbnail
  // luma lies a step above the pedestal).
  EXPECT_GT(fusRawGain(256 + 30, thumbLuma[0], kHdrLinearLut8), 1280);
}

}  // namespace
