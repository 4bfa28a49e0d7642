// The NV12/NV21 band renderer on small synthetic bursts with neutral
// planning: identical frames give the reference back whatever the weights,
// a darkest frame moved by (3, -2) with that displacement gives it back too,
// a frame without weight is never read, chroma offsets per component, eight
// threads equal one, cancellation and progress, coarse mode, missing buffers.
#include "fusion/band_render_nv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fusion/blend_fixture.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::AnyWeights;
using vtrtest::BlendRun;
using vtrtest::Burst;
using vtrtest::PlaneCopy;
using vtrtest::Scene;
using vtrtest::TestPool;
using vtrtest::View;

constexpr size_t kPoolBytes = size_t(32) << 20;

// Expects the frame's luma and chroma to equal the copy over the given rows
// and columns (chroma on the rows' pairs).
void ExpectPlanes(const PlanarImage& f, const PlaneCopy& want, int32_t x0, int32_t x1, int32_t y0,
                  int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const size_t i = size_t(y) * size_t(f.pitch[0]) + size_t(x);
      ASSERT_EQ(f.plane[0][i], want.luma[i]) << "luma " << x << "," << y;
      const size_t c = size_t(y / 2) * size_t(f.pitch[1]) + size_t(x);
      ASSERT_EQ(f.plane[1][c], want.chroma[c]) << "chroma " << x << "," << y;
    }
  }
}

// Identical frames without displacement: every kernel blends equal values,
// so the reference comes back bit for bit, with three frames or two (whose
// brightest frame is the reference and has no displacement grid, though its
// weight map is not zero).
TEST(BandRenderNv, IdenticalFramesGiveTheReferenceBack) {
  struct Size {
    int32_t w, h, count;
  };
  for (const Size s : {Size{64, 48, 3}, Size{264, 40, 3}, Size{264, 40, 2}, Size{72, 64, 1}}) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " frames " << s.count);
    TestPool pool(kPoolBytes);
    Scene scene(4);
    Burst burst(scene, std::vector<View>(size_t(s.count)), s.w, s.h, IMG_FMT_NV21);
    const PlaneCopy before(burst.images[0]);
    BlendRun run(pool.mem());
    ASSERT_EQ(vtrtest::RunThroughBlend(run, burst, {vtrtest::NeutralPlanning(AnyWeights)}), HDR_OK);
    ExpectPlanes(burst.images[size_t(run->refIndex)], before, 0, s.w, 0, s.h);
  }
}

// The darkest frame is the reference moved by (-3, 2) (luma and chroma
// pairs) and its displacement grid holds (3, -2): the result is the
// reference, whatever the weights, in luma everywhere (the border groups'
// blocks match as well) and in chroma wherever the source lies inside the
// frame (from column 4, above the last row pair).
TEST(BandRenderNv, MovedDarkestFrameWithItsDisplacementGivesTheReference) {
  for (int32_t w : {64, 264}) {
    SCOPED_TRACE(w);
    const int32_t h = 40;
    TestPool pool(kPoolBytes);
    Scene scene(9);
    Burst burst(scene, {View{0.5}, View{1.0}, View{2.0}}, w, h, IMG_FMT_NV21);
    BlendRun run(pool.mem());
    ASSERT_EQ(run.prepare(burst), HDR_OK);
    PlanarImage& ref = burst.images[size_t(run->refIndex)];
    PlanarImage& dark = burst.images[size_t(run->darkIndex)];
    const int32_t p = ref.pitch[0];
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const bool in = x + 3 < w && y - 2 >= 0;
        dark.plane[0][y * p + x] = in ? ref.plane[0][(y - 2) * p + x + 3] : 0;
        const bool cin = x + 2 < w && y >= 1;  // chroma row y of h / 2
        if (y < h / 2) dark.plane[1][y * p + x] = cin ? ref.plane[1][(y - 1) * p + x + 2] : 0;
      }
    }
    for (int64_t n = 0; n < int64_t(run->dispCols) * run->dispRows; ++n) {
      run->dispGridX[0][n] = 3;
      run->dispGridY[0][n] = -2;
    }
    const PlaneCopy before(ref);
    auto weights = [](int32_t role, int32_t x, int32_t y) {
      return role == kFusRoleBright ? uint16_t(0) : AnyWeights(role, x, y);
    };
    ASSERT_EQ(run.neutralPlanning(weights), HDR_OK);
    ASSERT_EQ(run.blendStages(), HDR_OK);
    ASSERT_EQ(run.finalBlend(), HDR_OK);
    ExpectPlanes(ref, before, 4, w, 0, h - 2);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        ASSERT_EQ(ref.plane[0][y * p + x], before.luma[size_t(y * p + x)]) << x << "," << y;
      }
    }
  }
}

// Without weight the other frames are never read: two different fillings of
// them, with a displacement far outside the frame, give the same result,
// the reference itself (kernel E with neutral offsets).
TEST(BandRenderNv, FrameWithoutWeightIsNeverRead) {
  std::vector<uint8_t> results[2];
  for (uint32_t filling = 0; filling < 2; ++filling) {
    TestPool pool(kPoolBytes);
    Scene scene(2);
    Burst burst(scene, {View{0.5}, View{1.0}, View{2.0}}, 264, 40, IMG_FMT_NV21);
    BlendRun run(pool.mem());
    ASSERT_EQ(run.prepare(burst), HDR_OK);
    for (int32_t i = 0; i < 3; ++i) {
      if (i == run->refIndex) continue;
      const PlanarImage& f = burst.images[size_t(i)];
      vtrtest::FillRandom(f.plane[0], size_t(f.pitch[0]) * 40, 100 + filling);
      vtrtest::FillRandom(f.plane[1], size_t(f.pitch[1]) * 20, 200 + filling);
    }
    for (int32_t slot = 0; slot < 2; ++slot) {
      for (int64_t n = 0; n < int64_t(run->dispCols) * run->dispRows; ++n) {
        run->dispGridX[slot][n] = 100000;
        run->dispGridY[slot][n] = -77777;
      }
    }
    const PlaneCopy before(burst.images[size_t(run->refIndex)]);
    ASSERT_EQ(run.neutralPlanning(vtrtest::ReferenceOnly), HDR_OK);
    ASSERT_EQ(run.blendStages(), HDR_OK);
    ASSERT_EQ(run.finalBlend(), HDR_OK);
    const PlanarImage& ref = burst.images[size_t(run->refIndex)];
    ExpectPlanes(ref, before, 0, 264, 0, 40);
    results[filling] = PlaneCopy(ref).luma;
  }
  EXPECT_EQ(results[0], results[1]);
}

// Reference chroma offsets U +10 and V -10 with the reference alone: in
// NV21 (V, U pairs) the first byte falls by 10, in NV12 (U, V) it rises.
TEST(BandRenderNv, EachChromaByteTakesItsOwnComponentsOffset) {
  for (uint32_t format : {IMG_FMT_NV21, IMG_FMT_NV12}) {
    SCOPED_TRACE(format);
    TestPool pool(kPoolBytes);
    Scene scene(6);
    Burst burst(scene, {View{}}, 64, 48, format);
    BlendRun run(pool.mem());
    ASSERT_EQ(run.prepare(burst), HDR_OK);
    ASSERT_EQ(run.neutralPlanning(vtrtest::ReferenceOnly), HDR_OK);
    const int64_t nodes = int64_t(run->offsetGridWidth) * run->offsetGridHeight;
    for (int64_t n = 0; n < nodes; ++n) {
      run->chromaGrids[kFusRoleRef][n] = 10;
      run->chromaGrids[3 + kFusRoleRef][n] = uint16_t(-10);
    }
    ASSERT_EQ(run.blendStages(), HDR_OK);
    ASSERT_EQ(run.finalBlend(), HDR_OK);
    const PlanarImage& f = burst.images[0];
    const int32_t firstDelta = format == IMG_FMT_NV12 ? 10 : -10;
    for (int32_t y = 0; y < 24; ++y) {
      for (int32_t x = 0; x < 64; x += 2) {
        ASSERT_EQ(f.plane[1][y * f.pitch[1] + x], 128 + firstDelta) << x << "," << y;
        ASSERT_EQ(f.plane[1][y * f.pitch[1] + x + 1], 128 - firstDelta) << x << "," << y;
      }
    }
  }
}

// A burst whose blend exercises every path: three exposures, sub-pixel and
// whole-pixel displacements varying across the frame, border groups, weights
// from zero to over unity.
struct Busy {
  TestPool pool{kPoolBytes};
  Scene scene{12};
  Burst burst;
  BlendRun run{pool.mem()};
  explicit Busy(int32_t w = 264, int32_t h = 96)
      : burst(scene, {View{0.6, 2.0, -1.0}, View{1.0}, View{1.7, -1.0, 3.0}}, w, h, IMG_FMT_NV21) {
    EXPECT_EQ(run.prepare(burst), HDR_OK);
    vtrtest::VaryingDisplacement(run);
    EXPECT_EQ(run.neutralPlanning(AnyWeights), HDR_OK);
    EXPECT_EQ(run.blendStages(), HDR_OK);
  }
  PlanarImage& ref() { return burst.images[size_t(run->refIndex)]; }
};

// The eight band threads write exactly what the bands give one after the
// other on one thread (ThreadSanitizer sees no race on the shared frame).
TEST(BandRenderNv, EightThreadsEqualOne) {
  Busy b;
  const PlaneCopy before(b.ref());
  ASSERT_EQ(b.run.finalBlend(), HDR_OK);
  const PlaneCopy threaded(b.ref());
  EXPECT_NE(threaded.luma, before.luma);
  std::copy(before.luma.begin(), before.luma.end(), b.ref().plane[0]);
  std::copy(before.chroma.begin(), before.chroma.end(), b.ref().plane[1]);
  ASSERT_EQ(b.run.renderSequential(), HDR_OK);
  const PlaneCopy sequential(b.ref());
  EXPECT_EQ(threaded.luma, sequential.luma);
  EXPECT_EQ(threaded.chroma, sequential.chroma);
}

// Band 0 (rows 0 to 63 of 520) reports progress + 75 (r - 0) / 64 before
// rows 0 and 32; answering 6 at the first report leaves band 0 unwritten
// while the other bands render, and the blend returns 6 after every join.
TEST(BandRenderNv, ProgressAndCancellationFromBandZero) {
  Busy b(64, 520);
  b.run->progress = 25;
  const PlaneCopy before(b.ref());
  vtrtest::Reports reports;
  ASSERT_EQ(b.run.finalBlend(vtrtest::RecordReport, &reports), HDR_OK);
  EXPECT_EQ(reports.values, (std::vector<int32_t>{25, 62}));
  std::copy(before.luma.begin(), before.luma.end(), b.ref().plane[0]);
  std::copy(before.chroma.begin(), before.chroma.end(), b.ref().plane[1]);
  vtrtest::Reports cancel;
  cancel.answer = HDR_CANCELLED;
  EXPECT_EQ(b.run.finalBlend(vtrtest::RecordReport, &cancel), HDR_CANCELLED);
  EXPECT_EQ(cancel.values, (std::vector<int32_t>{25}));
  ExpectPlanes(b.ref(), before, 0, 64, 0, 64);
  const PlaneCopy after(b.ref());
  const size_t bandSeven = size_t(456) * size_t(b.ref().pitch[0]);
  EXPECT_FALSE(std::equal(after.luma.begin() + long(bandSeven), after.luma.end(),
                          before.luma.begin() + long(bandSeven)));
}

// Coarse mode (gridsReady 0, not a mode of the pipeline): with the
// reference's weight alone it gives the reference back through the
// reference section of blendLutCoarse, its gain and outputLut12; with all
// three identical frames weighted, every pixel of luma from 33 up (where
// the darkest frame's shadow rule does not apply) too.
TEST(BandRenderNv, CoarseModeOnIdenticalFrames) {
  for (bool allWeighted : {false, true}) {
    SCOPED_TRACE(allWeighted);
    TestPool pool(kPoolBytes);
    Scene scene(8);
    Burst burst(scene, {View{}, View{}, View{}}, 128, 64, IMG_FMT_NV21);
    const PlaneCopy before(burst.images[0]);
    BlendRun run(pool.mem());
    ASSERT_EQ(run.prepare(burst), HDR_OK);
    ASSERT_EQ(run.neutralPlanning(vtrtest::ReferenceOnly), HDR_OK);
    const int64_t cells = int64_t(run->blockColsPadded) * run->blockRowsPadded;
    for (int64_t c = 0; c < cells; ++c) {
      run->ghostGrid0[c] = 256;
      run->ghostGrid1[c] = run->ghostGrid2[c] = allWeighted ? 200 : 0;
    }
    run->gridsReady = 0;
    ASSERT_EQ(run.blendStages(), HDR_OK);
    ASSERT_EQ(run.finalBlend(), HDR_OK);
    const PlanarImage& ref = burst.images[size_t(run->refIndex)];
    for (int32_t y = 0; y < 64; ++y) {
      for (int32_t x = 0; x < 128; ++x) {
        const size_t i = size_t(y) * size_t(ref.pitch[0]) + size_t(x);
        if (allWeighted && before.luma[i] < 33) continue;
        ASSERT_EQ(ref.plane[0][i], before.luma[i]) << x << "," << y;
      }
    }
  }
}

// Without the band's buffers, or with a frame wider than they were made
// for, the renderer returns HDR_ERR_NOMEM before it writes anything.
TEST(BandRenderNv, MissingOrSmallBuffersAreNoMemory) {
  Busy b(64, 48);
  BandRange band{0, 0, 8, 0};
  PlanarImage* f = b.run.frames();
  uint8_t* luma[3] = {f[0].plane[0], f[1].plane[0], f[2].plane[0]};
  uint8_t* chroma[3] = {f[0].plane[1], f[1].plane[1], f[2].plane[1]};
  const PlaneCopy before(b.ref());
  const int32_t rect[4] = {0, 0, 64, 48};
  EXPECT_EQ(fusRenderBand80x(&band, b.run.get(), luma, 72, 48, f[0].pitch[0], chroma, f[0].pitch[1],
                             rect, nullptr, nullptr, nullptr, nullptr, 21, 25),
            HDR_ERR_NOMEM);
  uint16_t* saved = b.run->fusBandBuffers[0].maskRow;
  b.run->fusBandBuffers[0].maskRow = nullptr;
  EXPECT_EQ(fusRenderBand80x(&band, b.run.get(), luma, 64, 48, f[0].pitch[0], chroma, f[0].pitch[1],
                             rect, nullptr, nullptr, nullptr, nullptr, 21, 25),
            HDR_ERR_NOMEM);
  b.run->fusBandBuffers[0].maskRow = saved;
  ExpectPlanes(b.ref(), before, 0, 64, 0, 48);
  // An empty band returns 0 at once.
  BandRange empty{0, 8, 8, 8};
  EXPECT_EQ(fusRenderBand80x(&empty, b.run.get(), luma, 64, 48, f[0].pitch[0], chroma,
                             f[0].pitch[1], rect, nullptr, nullptr, nullptr, nullptr, 21, 25),
            HDR_OK);
}

}  // namespace
