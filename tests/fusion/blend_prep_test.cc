// Blend preparation and grid finalisation: the rectangles by hand, the blend
// tables for one to three frames, the displacement steps, the block-map
// passes on 5 x 5 grids, the padded grids and row blocks, every allocation
// failure, and a later call on wider frames.
#include "fusion/blend_prep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "fusion/blend_fixture.h"
#include "fusion/block_maps.h"
#include "support/memory.h"

namespace {

using vtrtest::BlendRun;
using vtrtest::Burst;
using vtrtest::Scene;
using vtrtest::TestPool;
using vtrtest::View;

constexpr size_t kPoolBytes = size_t(32) << 20;

// An engine with only what fusValidRect reads.
struct RectEngine {
  HdrEngine e{};
  std::vector<int32_t> gx, gy;
  int32_t offsets[3][2] = {};

  // One displacement slot of cols x rows nodes (whole pixels).
  void grid(int32_t slot, int32_t cols, int32_t rows, std::vector<int32_t> x,
            std::vector<int32_t> y) {
    gx = std::move(x);
    gy = std::move(y);
    e.dispGridX[slot] = gx.data();
    e.dispGridY[slot] = gy.data();
    e.dispCols = cols;
    e.dispRows = rows;
  }
  void run(int32_t count, int32_t w, int32_t h) {
    fusValidRect(&e, offsets, count, w, h, e.blendRect);
  }
  void expectProcess(int32_t x, int32_t y, int32_t w, int32_t h) const {
    EXPECT_EQ(e.processRect[0], x);
    EXPECT_EQ(e.processRect[1], y);
    EXPECT_EQ(e.processRect[2], w);
    EXPECT_EQ(e.processRect[3], h);
  }
  void expectCrop(int32_t top, int32_t left, int32_t bottom, int32_t right) const {
    EXPECT_EQ(e.cropRect[0], top);
    EXPECT_EQ(e.cropRect[1], left);
    EXPECT_EQ(e.cropRect[2], bottom);
    EXPECT_EQ(e.cropRect[3], right);
  }
};

// Offsets (4, -6) of one frame keep columns 4 .. W - 1 and rows 0 .. H - 7.
TEST(ValidRect, FrameOffsetsLimitTheArea) {
  RectEngine r;
  r.offsets[0][0] = 4;
  r.offsets[0][1] = -6;
  r.run(2, 64, 48);
  EXPECT_EQ(r.e.blendRect[2], 64);
  EXPECT_EQ(r.e.blendRect[3], 48);
  r.expectProcess(4, 0, 56, 42);
  r.expectCrop(0, 4, 42, 64);
}

// A set status word makes every rectangle the whole frame.
TEST(ValidRect, StatusMakesTheWholeFrame) {
  RectEngine r;
  r.offsets[0][0] = 20;
  r.e.status = HDR_ERR_MOTION;
  r.run(3, 67, 45);
  EXPECT_EQ(r.e.blendRect[2], 64);
  EXPECT_EQ(r.e.blendRect[3], 44);
  r.expectProcess(0, 0, 64, 44);
  r.expectCrop(0, 0, 45, 67);
}

// Grid rows with first and last values (5, -3), (2, -10), (7, 4) and columns
// with top and bottom values (3, -1), (-2, -6), (1, 2): left 7, right
// 64 - 10, top 3, bottom 48 - 6; rounded to even values 8, 54, 4, 42.
TEST(ValidRect, DisplacementGridsByHand) {
  RectEngine r;
  r.grid(0, 3, 3, {5, 0, -3, 2, 0, -10, 7, 0, 4}, {3, -2, 1, 0, 0, 0, -1, -6, 2});
  r.run(2, 64, 48);
  r.expectProcess(8, 4, 40, 38);
  r.expectCrop(4, 8, 42, 54);
  // RAW: the registration's crop {10, 12, 40, 60} narrowed to multiples of
  // 16 (16, 16, then right 54 & ~15 = 48, bottom 42 & ~15 = 32).
  r.e.rawMode = 1;
  r.e.cropRect[0] = 10;
  r.e.cropRect[1] = 12;
  r.e.cropRect[2] = 40;
  r.e.cropRect[3] = 60;
  r.run(2, 64, 48);
  r.expectCrop(16, 16, 32, 48);
  // A crop that registration never set starts from the whole frame.
  for (int32_t& v : r.e.cropRect) v = 0;
  r.run(2, 64, 48);
  r.expectCrop(16, 16, 32, 48);
}

// Nodes so large that no column stays valid (or beyond the i32 range once
// the offset is added) give the whole frame, with no overflow.
TEST(ValidRect, EmptyAreaFallsBackToTheWholeFrame) {
  RectEngine r;
  r.offsets[0][0] = INT32_MAX;
  r.offsets[0][1] = INT32_MIN;
  r.grid(0, 2, 2, {INT32_MAX, INT32_MIN, 0, 0}, {INT32_MIN, 0, INT32_MAX, 0});
  r.run(2, 64, 48);
  r.expectProcess(0, 0, 64, 48);
  r.expectCrop(0, 0, 48, 64);
}

// fusSuppressIsolated: a peak above 20 with at least two of its four
// neighbours at most 9 becomes min(neighbours, -10); one low neighbour, or
// the outer ring, keeps it.
TEST(BlockMaps, SuppressIsolatedOnFiveByFive) {
  const int16_t src[25] = {
      30, 0,   0,  0,  0,   //
      0,  25,  5,  60, 0,   //
      0,  8,   30, 40, 0,   //
      0,  50,  50, 21, 15,  //
      0,  -20, 0,  9,  0,
  };
  const int16_t want[25] = {
      30, 0,   0,   0,   0,   // the ring stays
      0,  -10, 5,   -10, 0,   // 0, 0, 5, 8 low; 5, 0, 0 low
      0,  8,   -10, 40,  0,   // 8, 5 low; only 0 low
      0,  -20, 50,  21,  15,  // 0, 8, -20 low: the least -20; one low; one low
      0,  -20, 0,   9,   0,
  };
  int16_t dst[25];
  fusSuppressIsolated(src, dst, 5, 5);
  for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(dst[i], want[i]) << i;
}

// fusMapBlockPlane with T[i] = 16 i and O[t] = t / 16 + 2 up to 20, t / 16
// - 1 above (d = +2 up to 20, -1 above; lo = -1, hi = 2, d(32) = -1), and
// T[50] = 960 (O = 59).
TEST(BlockMaps, MapBlockPlaneModes) {
  std::vector<uint16_t> table(768);
  for (int32_t i = 0; i < 768; ++i) table[size_t(i)] = uint16_t(16 * (i & 255));
  table[50] = 960;
  std::vector<uint8_t> curve(4096);
  for (int32_t t = 0; t < 4096; ++t)
    curve[size_t(t)] = uint8_t(t / 16 <= 20 ? t / 16 + 2 : t / 16 - 1);
  const int16_t p4[25] = {10, 100, 0, 255, 300};
  int16_t p3[25] = {5, 200, 0, 1000, -7};
  fusMapBlockPlane(p3, p4, 5, 5, table.data(), curve.data(), 0);
  // max(O[T[512 + plane4]] - plane3, lo): 12 - 5, 99 - 200 -> -1, 2 - 0,
  // 254 - 1000 -> -1, plane4 300 held to 255: 254 + 7.
  const int16_t want0[5] = {7, -1, 2, -1, 261};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(p3[i], want0[i]) << i;
  int16_t m1[25] = {10, 50, 0, 40, -3};
  fusMapBlockPlane(m1, nullptr, 5, 5, table.data(), curve.data(), 1);
  const int16_t want1[5] = {2, 2, 2, -1, 2};  // O[T[v]] - v held to -1 .. 2
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(m1[i], want1[i]) << i;
  int16_t m2[25] = {10, 50, 0, 40, 31};
  fusMapBlockPlane(m2, nullptr, 5, 5, table.data(), curve.data(), 2);
  const int16_t want2[5] = {-1, 9, -1, -1, -1};  // above 31: max(O[T[v]] - v, d(32))
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(m2[i], want2[i]) << i;
}

// One cell above the exclusion level where the darkest frame has no weight
// grows into a 3 x 3 block of 255; a cell where it has weight and plane 5 is
// at least 16 is not excluded, one with plane 5 below 16 is.
TEST(BlockMaps, ExclusionMaskGrowsEachCell) {
  TestPool pool;
  HdrEngine e{};
  std::vector<uint16_t> maps(12 * 7 * 7, 0), dark(49, 0);
  e.blockMaps = maps.data();
  e.weightGrids[1] = dark.data();
  e.exclusionLevel = 100;
  std::vector<int16_t> p4(49, 50);
  p4[2 * 7 + 2] = 101;  // excluded, grows
  p4[5 * 7 + 5] = 200;  // darkest weighted, plane 5 high: kept
  dark[5 * 7 + 5] = 30;
  maps[5 * 49 + 5 * 7 + 5] = 16;
  p4[1 * 7 + 5] = 200;  // darkest weighted, plane 5 low: excluded
  dark[1 * 7 + 5] = 30;
  maps[5 * 49 + 1 * 7 + 5] = 15;
  ASSERT_EQ(fusExclusionMask(pool.mem(), &e, p4.data(), 7, 7), HDR_OK);
  const int16_t* mask = reinterpret_cast<const int16_t*>(e.weightGrids[3]);
  for (int32_t y = 0; y < 7; ++y) {
    for (int32_t x = 0; x < 7; ++x) {
      const bool near1 = std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1;
      const bool near2 = std::abs(x - 5) <= 1 && std::abs(y - 1) <= 1;
      EXPECT_EQ(mask[y * 7 + x], near1 || near2 ? 255 : 0) << x << "," << y;
    }
  }
  imgMemRelease(pool.mem(), e.weightGrids[3]);
  {
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(fusExclusionMask(pool.mem(), &e, p4.data(), 7, 7), HDR_ERR_NOMEM);
  }
  EXPECT_EQ(pool.live(), 0);
}

// A burst of count frames with gains 0.5, 1 and 2, prepared and planned.
struct Prepared {
  TestPool pool{kPoolBytes};
  Scene scene{7};
  Burst burst;
  BlendRun run{pool.mem()};
  explicit Prepared(int32_t count, int32_t w = 64, int32_t h = 48)
      : burst(scene, Views(count), w, h, IMG_FMT_NV21) {
    EXPECT_EQ(run.prepare(burst), HDR_OK);
    EXPECT_EQ(run.neutralPlanning(vtrtest::ReferenceOnly), HDR_OK);
  }
  static std::vector<View> Views(int32_t count) {
    const double gains[3] = {0.5, 1.0, 2.0};
    std::vector<View> v;
    for (int32_t i = 0; i < count; ++i) v.push_back(View{gains[i]});
    return v;
  }
};

// blendLutCoarse: the darkest, brightest and reference curves at linearLut8
// (the darkest shifted by blendShift, the reference by blendShift -
// blendShiftDelta unless there are two frames), fallLut, then 256 x count + 1
// reciprocals; blendLut 4 x linearLut8 in 256..511 and 4 x linearLut8[255]
// in 512..767 and the same weight factors and reciprocals. With fewer than
// three frames plane 4 is cleared.
TEST(BlendPrep, BlendTablesForOneToThreeFrames) {
  for (int32_t count = 1; count <= 3; ++count) {
    SCOPED_TRACE(count);
    Prepared p(count);
    HdrEngine* e = p.run.get();
    for (int32_t f = 0; f < 3; ++f) {
      for (int32_t v = 0; v < 4096; ++v) e->frameCurves[f][v] = uint16_t(v + 1000 * f + 17);
    }
    e->blendShiftDelta = 1;
    const int64_t cells = int64_t(e->blockColsPadded) * e->blockRowsPadded;
    for (int64_t c = 0; c < cells; ++c) e->blockMaps[4 * cells + c] = 9;
    ASSERT_EQ(p.run.blendStages(), HDR_OK);
    const uint16_t* t = e->blendLutCoarse;
    const uint16_t* lin = e->linearLut8;
    const int32_t refShift = count == 2 ? 0 : 1;
    for (int32_t i = 0; i < 256; ++i) {
      ASSERT_EQ(t[i], uint16_t((lin[i] + 1000 * e->darkIndex + 17) << 2)) << i;
      ASSERT_EQ(t[256 + i], uint16_t(lin[i] + 1000 * e->brightIndex + 17)) << i;
      ASSERT_EQ(t[512 + i], uint16_t((lin[i] + 1000 * e->refIndex + 17) << refShift)) << i;
      ASSERT_EQ(t[768 + i], e->fallLut[i]);
      ASSERT_EQ(e->blendLut[i], 0);
      ASSERT_EQ(e->blendLut[256 + i], 4 * lin[i]);
      ASSERT_EQ(e->blendLut[512 + i], 4 * lin[255]);
      ASSERT_EQ(e->blendLut[768 + i], e->fallLut[i]);
    }
    for (int32_t n = 0; n <= 256 * count; ++n) {
      ASSERT_EQ(t[1024 + n], uint16_t(e->reciprocalLut[n]));
      ASSERT_EQ(e->blendLut[1024 + n], uint16_t(e->reciprocalLut[n]));
    }
    EXPECT_EQ(t[1024 + 256 * count + 1], 0);
    EXPECT_EQ(e->blendLut[1024 + 256 * count + 1], 0);
    EXPECT_EQ(e->blockMaps[4 * cells], count == 3 ? 9 : 0);
    EXPECT_EQ(e->blendOut[0], p.burst.images[size_t(e->refIndex)].plane[0]);
    EXPECT_EQ(e->blendOut[1], p.burst.images[size_t(e->refIndex)].plane[1]);
  }
}

// The displacement slots: nodes plus the slot's frame offset, held to
// +-(W + H), steps to the right neighbour (0 in the last column), then the
// nodes in 1/256 pixel. The weight grids are copies of the ghost grids.
TEST(BlendPrep, DisplacementStepsAndWeightGrids) {
  Prepared p(3);
  HdrEngine* e = p.run.get();
  ASSERT_NE(e->dispGridX[0], nullptr);
  const int32_t cols = e->dispCols, rows = e->dispRows;
  const int64_t nodes = int64_t(cols) * rows;
  std::vector<int32_t> x(static_cast<size_t>(nodes)), y(static_cast<size_t>(nodes));
  for (int64_t n = 0; n < nodes; ++n) {
    x[size_t(n)] = e->dispGridX[0][n] = int32_t(n % 7) - 3;
    y[size_t(n)] = e->dispGridY[0][n] = int32_t(n % 5);
  }
  e->dispGridX[0][1] = INT32_MAX;
  x[1] = 64 + 48 - 2;  // held to W + H after the offset
  e->frameOffsets[0][0] = 2;
  e->frameOffsets[0][1] = -1;
  const int64_t cells = int64_t(e->blockColsPadded) * e->blockRowsPadded;
  for (int64_t c = 0; c < cells; ++c) {
    e->ghostGrid0[c] = uint16_t(c);
    e->ghostGrid1[c] = uint16_t(c + 1);
    e->ghostGrid2[c] = uint16_t(c + 2);
  }
  ASSERT_EQ(p.run.blendStages(), HDR_OK);
  for (int32_t j = 0; j < rows; ++j) {
    for (int32_t i = 0; i < cols; ++i) {
      const int64_t n = int64_t(j) * cols + i;
      EXPECT_EQ(e->dispGridX[0][n], (x[size_t(n)] + 2) * 256);
      EXPECT_EQ(e->dispGridY[0][n], (y[size_t(n)] - 1) * 256);
      EXPECT_EQ(e->dispStepX[0][n], i + 1 < cols ? x[size_t(n + 1)] - x[size_t(n)] : 0);
      EXPECT_EQ(e->dispStepY[0][n], i + 1 < cols ? y[size_t(n + 1)] - y[size_t(n)] : 0);
    }
  }
  EXPECT_EQ(e->dispStepX[2], nullptr);
  for (int64_t c = 0; c < cells; ++c) {
    ASSERT_EQ(e->weightGrids[0][c], uint16_t(c));
    ASSERT_EQ(e->weightGrids[1][c], uint16_t(c + 1));
    ASSERT_EQ(e->weightGrids[2][c], uint16_t(c + 2));
  }
}

// Grid finalisation: every grid gains its replicated border in place, the
// darkest frame's bias grid only with its gain grid; each band's row block
// is zeroed and carved at 0, 2, ... 20 units of (w + 64) bytes.
TEST(GridFinalize, PadsEveryGridAndCarvesTheRowBlocks) {
  TestPool pool;
  HdrEngine e{};
  const int32_t w = 5, h = 3, pw = w + 2, ph = h + 2;
  std::vector<std::vector<uint16_t>> grids(11, std::vector<uint16_t>(size_t(pw * ph), 0xFFFF));
  std::vector<int32_t> bias(size_t(pw * ph), -1);
  for (size_t g = 0; g < grids.size(); ++g) {
    for (int32_t i = 0; i < w * h; ++i) grids[g][size_t(i)] = uint16_t(100 * g + i);
  }
  for (int32_t i = 0; i < w * h; ++i) bias[size_t(i)] = -1000 * i;
  for (int32_t f = 0; f < 3; ++f) e.lumaOffsetGrids[f] = grids[size_t(f)].data();
  for (int32_t f = 0; f < 6; ++f) e.chromaGrids[f] = grids[size_t(3 + f)].data();
  e.darkOffsetIntercept = bias.data();
  e.offsetGridWidth = w;
  e.offsetGridHeight = h;
  e.bandWidth = 40;
  ASSERT_EQ(fusFinalizeGrids(pool.mem(), &e), HDR_OK);
  for (size_t g = 0; g < 9; ++g) {
    for (int32_t y = 0; y < ph; ++y) {
      for (int32_t x = 0; x < pw; ++x) {
        const int32_t sx = std::min(std::max(x - 1, 0), w - 1),
                      sy = std::min(std::max(y - 1, 0), h - 1);
        ASSERT_EQ(grids[g][size_t(y * pw + x)], uint16_t(100 * g + sy * w + sx)) << g;
      }
    }
  }
  for (int32_t i = 0; i < w * h; ++i) EXPECT_EQ(bias[size_t(i)], -1000 * i);  // no gain grid
  // With the gain grid both are padded.
  e.darkOffsetSlope = grids[9].data();
  e.offsetGridWidth = 1;
  e.offsetGridHeight = 1;
  grids[9][0] = 77;
  bias[0] = -5;
  ASSERT_EQ(fusFinalizeGrids(pool.mem(), &e), HDR_OK);
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(grids[9][size_t(i)], 77);
    EXPECT_EQ(bias[size_t(i)], -5);
  }
  for (const FusBandBuffers& b : e.fusBandBuffers) {
    const int64_t unit = 40 + 64;
    ASSERT_NE(b.rowBlock, nullptr);
    for (int32_t f = 0; f < 3; ++f) {
      EXPECT_EQ(reinterpret_cast<uint8_t*>(b.offsetRows[f]), b.rowBlock + 2 * f * unit);
      EXPECT_EQ(reinterpret_cast<uint8_t*>(b.chromaRows0[f]), b.rowBlock + (6 + 2 * f) * unit);
      EXPECT_EQ(reinterpret_cast<uint8_t*>(b.chromaRows1[f]), b.rowBlock + (12 + 2 * f) * unit);
    }
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b.darkGainRow), b.rowBlock + 18 * unit);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b.darkBiasRow), b.rowBlock + 20 * unit);
    for (int64_t i = 0; i < 28 * unit; ++i) ASSERT_EQ(b.rowBlock[i], 0);
  }
  fusReleaseBlendBuffers(pool.mem(), &e);
  EXPECT_EQ(pool.live(), 0);
  for (const FusBandBuffers& b : e.fusBandBuffers) EXPECT_EQ(b.offsetRows[0], nullptr);
}

// Every allocation of a whole run through the final blend, failed in turn,
// ends it with HDR_ERR_NOMEM and leaves no block once the call's buffers
// are released (ForEachAllocFailure checks the pool).
TEST(BlendPrep, EveryAllocationFailureIsNoMemoryWithNothingLeft) {
  Scene scene(3);
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        Burst burst(scene, Prepared::Views(3), 64, 48, IMG_FMT_NV21);
        BlendRun run(mem);
        if (run.created() != HDR_OK) return run.created();
        return vtrtest::RunThroughBlend(run, burst,
                                        {vtrtest::NeutralPlanning(vtrtest::ReferenceOnly)});
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "allocation " << n;
      });
}

// After a call the per-call blocks are all gone; a later call on wider
// frames makes every band buffer anew for its width.
TEST(BlendPrep, ReleasedAfterTheCallAndRemadeForWiderFrames) {
  TestPool pool(kPoolBytes);
  Scene scene(5);
  BlendRun run(pool.mem());
  const int64_t baseline = pool.live();
  for (int32_t width : {64, 200}) {
    SCOPED_TRACE(width);
    Burst burst(scene, {View{}, View{}, View{}}, width, 40, IMG_FMT_NV21);
    const vtrtest::PlaneCopy before(burst.images[0]);
    ASSERT_EQ(
        vtrtest::RunThroughBlend(run, burst, {vtrtest::NeutralPlanning(vtrtest::ReferenceOnly)}),
        HDR_OK);
    EXPECT_EQ(run->bandWidth, width);
    const PlanarImage& ref = burst.images[size_t(run->refIndex)];
    for (int32_t y = 0; y < 40; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        ASSERT_EQ(ref.plane[0][y * ref.pitch[0] + x], before.luma[size_t(y * ref.pitch[0] + x)]);
      }
    }
    run.release();
    EXPECT_EQ(pool.live(), baseline);
    EXPECT_EQ(run->blendLut, nullptr);
    EXPECT_EQ(run->weightGrids[3], nullptr);
    EXPECT_EQ(run->fusBandBuffers[7].spanBlock, nullptr);
  }
}

}  // namespace
