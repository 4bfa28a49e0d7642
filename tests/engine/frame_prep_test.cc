// Frame preparation and registration, run whole on synthetic bursts: buffer
// geometry, ratios and roles, the tracker, registration of shifted and
// rotated frames, failures, cancellation, memory failures, reuse of one
// engine, packed and RAW input.
#include "engine/frame_prep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "align/poly_match.h"
#include "align/register.h"
#include "align/tracker.h"
#include "burst.h"
#include "engine/engine.h"
#include "engine/run_buffers.h"
#include "image/histogram_match.h"
#include "prepared_engine.h"
#include "support/memory.h"

namespace {

using vtrtest::Burst;
using vtrtest::Scene;
using vtrtest::View;

using Engine = vtrtest::PreparedEngine;

// Runs call(engine) on a fresh engine with its n-th allocation failing, for
// n = 1, 2, ... until a run reaches no n-th allocation. Each injected failure
// must give HDR_ERR_NOMEM and the clean run HDR_OK; ~Engine checks that no
// block is left. Returns the allocations of the clean run.
template <typename Call>
int64_t SweepAllocations(size_t poolBytes, Call call) {
  for (int64_t n = 1;; ++n) {
    Engine e(HDR_MODE_DEFAULT, poolBytes);
    const int64_t before = CvxTestAllocCount();
    int32_t rc;
    {
      vtrtest::FailNthAlloc fail(n);
      rc = call(e);
    }
    const bool injected = CvxTestAllocCount() - before >= n;
    EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "allocation " << n;
    if (!injected) return n - 1;
    if (n >= 2000) {
      ADD_FAILURE() << "the allocation sweep does not end";
      return n;
    }
  }
}

// Mean absolute difference of plane 0 of two images inside r.
double MeanAbsDiff(const PlanarImage* a, const PlanarImage* b, const ImgRect& r) {
  double sum = 0;
  int64_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t x = r.left; x < r.right; ++x) {
      sum +=
          std::abs(int(a->plane[0][y * a->pitch[0] + x]) - int(b->plane[0][y * b->pitch[0] + x]));
      ++n;
    }
  }
  return n == 0 ? 1e9 : sum / double(n);
}

bool GridAllZero(const HdrEngine* e, int32_t slot) {
  for (int32_t i = 0; i < e->dispCols * e->dispRows; ++i) {
    if (e->dispGridX[slot][i] != 0 || e->dispGridY[slot][i] != 0) return false;
  }
  return true;
}

// Expects the grid of a frame moved by (dx, dy) to hold (-dx, -dy) at every
// node inside the frame, and within a pixel at the nodes outside it, where
// the fitted model is extrapolated.
void ExpectShiftGrid(HdrEngine* e, int32_t slot, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  for (int32_t j = 0; j < e->dispRows; ++j) {
    for (int32_t i = 0; i < e->dispCols; ++i) {
      const int32_t x = i * 256 - 128, y = j * 256 - 128;
      const bool inside = x >= 0 && x < w && y >= 0 && y < h;
      const int32_t n = j * e->dispCols + i;
      EXPECT_NEAR(e->dispGridX[slot][n], -dx, inside ? 0 : 1) << "node " << i << "," << j;
      EXPECT_NEAR(e->dispGridY[slot][n], -dy, inside ? 0 : 1) << "node " << i << "," << j;
    }
  }
}

// Views of a three-exposure burst: ref, dark, bright gains.
constexpr double kRefGain = 0.8, kDarkGain = 0.45, kBrightGain = 1.3;

// ---------------------------------------------------------------- geometry

struct GeometryCase {
  int32_t w, h;
  int32_t thumbW, thumbH, blockCols, blockRows;
};

TEST(FramePrepGeometry, BuffersFollowFrameZero) {
  const GeometryCase cases[] = {
      {4000, 3000, 500, 374, 125, 94},
      {1001, 751, 124, 92, 32, 24},
      {64, 48, 8, 6, 2, 2},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    Engine e;
    PlanarImage first{};
    imgSetLayout(&first, c.w, c.h, IMG_FMT_NV21, nullptr);
    ASSERT_EQ(hdrAllocRunBuffers(e.mem(), e.get(), &first), HDR_OK);
    EXPECT_EQ(e->frameWidth, c.w);
    EXPECT_EQ(e->frameHeight, c.h);
    EXPECT_EQ(e->framePitch, first.pitch[0]);
    EXPECT_EQ(e->blockCols, c.blockCols);
    EXPECT_EQ(e->blockRows, c.blockRows);
    EXPECT_EQ(e->blockColsPadded, c.blockCols + 2);
    EXPECT_EQ(e->blockRowsPadded, c.blockRows + 2);
    EXPECT_EQ(e->processRect[2], c.w);
    EXPECT_EQ(e->processRect[3], c.h);
    EXPECT_EQ(e->gridCell, 256);
    EXPECT_EQ(e->gridShift, 8);
    for (int32_t s = 0; s < 3; ++s) {
      ASSERT_NE(e->thumbnails[s], nullptr);
      EXPECT_EQ(e->thumbnails[s]->width, c.thumbW);
      EXPECT_EQ(e->thumbnails[s]->height, c.thumbH);
      EXPECT_EQ(e->thumbnails[s]->format, uint32_t(IMG_FMT_YUV444P));
      EXPECT_EQ(e->thumbCopies[s]->width, c.thumbW);
      EXPECT_EQ(e->validRects[s].right, c.thumbW);
      EXPECT_EQ(e->validRects[s].bottom, c.thumbH);
      EXPECT_EQ(e->histograms[s][1], e->histograms[s][0] + 256);
      for (int32_t k = 0; k < 128; ++k) {
        EXPECT_EQ(e->pointsX[s][k], 0.0f);
        EXPECT_EQ(e->pointFlags[s][k], 0);
      }
    }
    EXPECT_EQ(e->workImage->width, c.thumbW);
    EXPECT_EQ(e->workImage16->format, uint32_t(IMG_FMT_GRAY16));
    EXPECT_EQ(e->rawImages[0], nullptr);
  }
}

// RAW frames are merged row by row: a 12-megapixel Bayer call makes nothing
// at frame size (two full-size images alone would pass the 24 MiB pool).
TEST(FramePrepGeometry, RawModeMakesNoFullSizeWorkImages) {
  Engine e;
  e->rawMode = 1;
  PlanarImage first{};
  imgSetLayout(&first, 4000, 3000, IMG_FMT_BAYER16_RGGB, nullptr);
  ASSERT_EQ(hdrAllocRunBuffers(e.mem(), e.get(), &first), HDR_OK);
  for (const PlanarImage* raw : e->rawImages) EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(e->thumbnails[2]->width, 500);
  EXPECT_LT(CvxTestBytesInUse(e.mem()), int64_t(8) << 20);
}

TEST(FramePrepGeometry, EveryAllocationFailureIsNoMemoryAndFreesClean) {
  PlanarImage first{};
  imgSetLayout(&first, 200, 120, IMG_FMT_BAYER16_GBRG, nullptr);
  SweepAllocations(size_t(3) << 20, [&](Engine& e) {
    e->rawMode = 1;
    return hdrAllocRunBuffers(e.mem(), e.get(), &first);
  });
}

TEST(FramePrep, RatioInQ10) {
  EXPECT_EQ(hdrRatioQ10(1.0), 1024);
  EXPECT_EQ(hdrRatioQ10(0.5), 512);
  EXPECT_EQ(hdrRatioQ10(2.0), 2048);
  EXPECT_EQ(hdrRatioQ10(16.0), 16384);
  EXPECT_EQ(hdrRatioQ10(1.0 / 2048.0), 1);  // 0.5 + 0.5 truncates to 1
}

// ----------------------------------------------------------- bad frame sets

TEST(FramePrep, BadFrameSetsAreRefusedBeforeAnythingIsWritten) {
  Scene scene(1);
  Burst good(scene, {View{}, View{}}, 64, 64, IMG_FMT_NV21);
  struct Case {
    const char* name;
    int32_t expect;
    void (*spoil)(std::vector<PlanarImage>& f);
    int32_t count;
  };
  const Case cases[] = {
      {"no frames", HDR_ERR_PARAM, nullptr, 0},
      {"four frames", HDR_ERR_PARAM, nullptr, 4},
      {"other width", HDR_ERR_PARAM, [](std::vector<PlanarImage>& f) { f[1].width = 62; }, 2},
      {"other height", HDR_ERR_PARAM, [](std::vector<PlanarImage>& f) { f[1].height = 60; }, 2},
      {"other format", HDR_ERR_PARAM,
       [](std::vector<PlanarImage>& f) { f[1].format = IMG_FMT_NV12; }, 2},
      {"too narrow", HDR_ERR_PARAM,
       [](std::vector<PlanarImage>& f) { f[0].width = f[1].width = 31; }, 2},
      {"too low", HDR_ERR_PARAM,
       [](std::vector<PlanarImage>& f) { f[0].height = f[1].height = 16; }, 2},
      {"no chroma plane", HDR_ERR_PARAM,
       [](std::vector<PlanarImage>& f) { f[1].plane[1] = nullptr; }, 2},
      {"pitch too small", HDR_ERR_PARAM,
       [](std::vector<PlanarImage>& f) { f[0].pitch[0] = f[1].pitch[0] = 60; }, 2},
      {"other luma pitch", HDR_ERR_PARAM, [](std::vector<PlanarImage>& f) { f[1].pitch[0] = 68; },
       2},
      {"other chroma pitch", HDR_ERR_PARAM,
       [](std::vector<PlanarImage>& f) { f[2].pitch[1] = 68; }, 3},
      {"thumbnail format", HDR_ERR_FORMAT,
       [](std::vector<PlanarImage>& f) { f[0].format = f[1].format = IMG_FMT_YUV444P; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PlanarImage> frames = good.images;
    frames.resize(4, good.images[0]);
    if (c.spoil != nullptr) c.spoil(frames);
    Engine e;
    e->status = 77;  // untouched by a refused call
    EXPECT_EQ(hdrPrepareFrames(e.mem(), e.get(), frames.data(), c.count, nullptr, nullptr),
              c.expect);
    EXPECT_EQ(e->status, 77);
    EXPECT_EQ(e->workFrames, nullptr);
    EXPECT_EQ(e->thumbnails[0], nullptr);
  }
  Engine e;
  EXPECT_EQ(hdrPrepareFrames(e.mem(), e.get(), nullptr, 2, nullptr, nullptr), HDR_ERR_PARAM);
  EXPECT_EQ(hdrPrepareFrames(e.mem(), nullptr, good.data(), 2, nullptr, nullptr), HDR_ERR_PARAM);
}

// ------------------------------------------------------------ whole calls

// Records the progress reports of registration and which grids existed.
struct Reports {
  int32_t calls = 0;
  int32_t percent[4] = {-1, -1, -1, -1};
  bool slot0[4] = {}, slot1[4] = {};
  HdrEngine* engine = nullptr;
  int32_t answer = 0;  // returned to the engine
};

int32_t Record(int32_t percent, int32_t status, void* user) {
  Reports* r = static_cast<Reports*>(user);
  EXPECT_EQ(status, 0);
  if (r->calls < 4) {
    r->percent[r->calls] = percent;
    r->slot0[r->calls] = r->engine->dispGridX[0] != nullptr;
    r->slot1[r->calls] = r->engine->dispGridX[1] != nullptr;
  }
  ++r->calls;
  return r->answer;
}

TEST(FramePrep, SingleFrameIsMeasuredWithoutRegistration) {
  Scene scene(2);
  Burst burst(scene, {View{kRefGain}}, 256, 192, IMG_FMT_NV21);
  Engine e;
  Reports rep;
  rep.engine = e.get();
  ASSERT_EQ(e.prepare(burst, Record, &rep), HDR_OK);
  EXPECT_EQ(rep.calls, 0);
  EXPECT_EQ(e->refIndex, 0);
  ASSERT_NE(e->tracker, nullptr);
  EXPECT_GT(e->refPointCount, 2);
  EXPECT_EQ(e->dispGridX[0], nullptr);
  const PlanarImage* t = e->thumbnails[0];
  EXPECT_EQ(std::memcmp(t->plane[0], e->thumbCopies[0]->plane[0], size_t(t->pitch[0]) * t->height),
            0);
  EXPECT_GT(e->exposureRatioQ10[0], 0);
  EXPECT_EQ(e->exposureRatioQ10[0], hdrRatioQ10(e->exposureRatio[0]));
  for (int32_t v = 0; v < 4096; v += 455) EXPECT_EQ(e->frameCurves[0][v], v);
}

TEST(FramePrep, TrackerGridRunsAlongTheLongerSide) {
  Scene scene(3);
  struct Case {
    int32_t w, h, cols, rows;
  };
  for (Case c : {Case{256, 192, 5, 4}, Case{192, 256, 4, 5}, Case{192, 192, 5, 4}}) {
    Burst burst(scene, {View{kRefGain}}, c.w, c.h, IMG_FMT_NV12);
    Engine e;
    ASSERT_EQ(e.prepare(burst), HDR_OK);
    EXPECT_EQ(e->tracker->cellCols, c.cols) << c.w << "x" << c.h;
    EXPECT_EQ(e->tracker->cellRows, c.rows) << c.w << "x" << c.h;
  }
}

// Expects the grid of slot to hold, at every node, the node minus its
// image under the view (within tol pixels).
void ExpectGridOfView(HdrEngine* e, int32_t slot, const View& v, int32_t w, int32_t h, double tol) {
  for (int32_t j = 0; j < e->dispRows; ++j) {
    for (int32_t i = 0; i < e->dispCols; ++i) {
      const double px = i * 256.0 - 128.0, py = j * 256.0 - 128.0;
      double fx, fy;
      vtrtest::ViewImage(v, w / 2.0, h / 2.0, px, py, &fx, &fy);
      const int32_t n = j * e->dispCols + i;
      EXPECT_NEAR(e->dispGridX[slot][n], px - fx, tol) << "node " << i << "," << j;
      EXPECT_NEAR(e->dispGridY[slot][n], py - fy, tol) << "node " << i << "," << j;
    }
  }
}

TEST(FramePrep, TwoFramesRegisterAShiftedFrame) {
  Scene scene(4);
  const int32_t w = 512, h = 384;
  const View ref{kRefGain}, dark{kDarkGain, 16, -8};
  Burst burst(scene, {dark, ref}, w, h, IMG_FMT_NV21);
  Engine e;
  Reports rep;
  rep.engine = e.get();
  ASSERT_EQ(e.prepare(burst, Record, &rep), HDR_OK);
  ASSERT_EQ(e->refIndex, 1);
  ASSERT_EQ(e->brightIndex, 1);
  ASSERT_EQ(e->darkIndex, 0);
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(e->regFailed[0], 0);
  EXPECT_EQ(e->regFailed[1], 0);
  EXPECT_EQ(rep.calls, 1);
  EXPECT_EQ(rep.percent[0], 0);
  ASSERT_NE(e->dispGridX[0], nullptr);
  EXPECT_EQ(e->dispGridX[1], nullptr);
  EXPECT_EQ(e->dispCols, 2 + 2);
  EXPECT_EQ(e->dispRows, 2 + 2);
  ExpectShiftGrid(e.get(), 0, 16, -8, w, h);
  // (+2, -1) thumbnail pixels: two columns lost on the right, a row on top.
  const int32_t tw = e->thumbnails[0]->width, th = e->thumbnails[0]->height;
  EXPECT_EQ(e->validRects[0].left, 0);
  EXPECT_EQ(e->validRects[0].top, 1);
  EXPECT_EQ(e->validRects[0].right, tw - 2);
  EXPECT_EQ(e->validRects[0].bottom, th);
  // The matched, warped thumbnail matches the reference.
  EXPECT_LT(MeanAbsDiff(e->thumbCopies[0], e->thumbnails[1], e->validRects[0]), 3.0);
  // The reference's point flags are never written.
  for (int32_t k = 0; k < 128; ++k) EXPECT_EQ(e->pointFlags[1][k], 0);
  // The reference's positions are the tracker's; each kept point's flag is
  // its descriptor distance + 1, and its residual against the fitted shift
  // is small (not the tracked position, nor minus the shift).
  const FeatureTracker* tracker = e->tracker;
  int32_t flagged = 0, close = 0;
  for (int32_t k = 0; k < e->refPointCount; ++k) {
    EXPECT_EQ(e->pointsX[1][k], tracker->refX[k]) << k;
    EXPECT_EQ(e->pointsY[1][k], tracker->refY[k]) << k;
    const int32_t distance = tracker->trackStatus[k];
    EXPECT_EQ(e->pointFlags[0][k], distance >= 0 && distance <= 44 ? distance + 1 : 0) << k;
    if (e->pointFlags[0][k] == 0) continue;
    ++flagged;
    close += std::fabs(e->pointsX[0][k]) < 0.25f && std::fabs(e->pointsY[0][k]) < 0.25f;
  }
  EXPECT_GT(flagged, 4);
  EXPECT_GE(4 * close, 3 * flagged);
}

TEST(FramePrep, ThreeFramesRegisterDarkThenBright) {
  Scene scene(5);
  const int32_t w = 640, h = 480;
  // Order dark, reference, bright: index 0 is registered first, then 2.
  const View dark{kDarkGain, 16, -8}, ref{kRefGain}, bright{kBrightGain, -9.0, 5.0, 0.004};
  Burst burst(scene, {dark, ref, bright}, w, h, IMG_FMT_NV21);
  Engine e;
  Reports rep;
  rep.engine = e.get();
  ASSERT_EQ(e.prepare(burst, Record, &rep), HDR_OK);
  ASSERT_EQ(e->darkIndex, 0);
  ASSERT_EQ(e->refIndex, 1);
  ASSERT_EQ(e->brightIndex, 2);
  EXPECT_EQ(e->status, 0);
  ASSERT_EQ(rep.calls, 2);
  EXPECT_TRUE(rep.slot0[0]);
  EXPECT_FALSE(rep.slot1[0]);  // the brightest frame comes second
  EXPECT_TRUE(rep.slot1[1]);
  EXPECT_EQ(rep.percent[1], 0);
  EXPECT_EQ(e->regFailed[0], 0);
  EXPECT_EQ(e->regFailed[2], 0);
  ExpectShiftGrid(e.get(), 0, 16, -8, w, h);
  ExpectGridOfView(e.get(), 1, bright, w, h, 1.5);
  EXPECT_LT(MeanAbsDiff(e->thumbCopies[2], e->thumbnails[1], e->validRects[2]), 4.0);
}

// The luma histogram of one frame's unregistered thumbnail, as a
// single-frame preparation measures it.
std::vector<uint32_t> ThumbnailHistogram(const Scene& scene, const View& v, int32_t w, int32_t h) {
  Burst alone(scene, {v}, w, h, IMG_FMT_NV21);
  Engine e;
  EXPECT_EQ(e.prepare(alone), HDR_OK);
  return std::vector<uint32_t>(e->histograms[0][0], e->histograms[0][0] + 256);
}

TEST(FramePrep, BrightnessTablesOfEachSlot) {
  Scene scene(16);
  const int32_t w = 384, h = 256;
  const View dark{kDarkGain, 16, -8}, ref{kRefGain}, bright{kBrightGain, -8, 8};
  const std::vector<uint32_t> hD = ThumbnailHistogram(scene, dark, w, h);
  const std::vector<uint32_t> hR = ThumbnailHistogram(scene, ref, w, h);
  const std::vector<uint32_t> hB = ThumbnailHistogram(scene, bright, w, h);
  Burst burst(scene, {ref, dark, bright}, w, h, IMG_FMT_NV21);
  Engine e;
  ASSERT_EQ(e.prepare(burst), HDR_OK);
  ASSERT_EQ(e->refIndex, 0);
  ASSERT_EQ(e->darkIndex, 1);
  ASSERT_EQ(e->brightIndex, 2);
  const int32_t total = e->thumbnails[0]->width * e->thumbnails[0]->height;
  // Darkest frame: the histogram table with the rising polynomial blended in.
  uint8_t poly[256], toRef[256], fromRef[256];
  alnPolyMatchLut(poly, hD.data(), hR.data(), total);
  fusHistogramMatchLut(toRef, hD.data(), hR.data(), total, 0, 0);
  ASSERT_EQ(alnBlendPolyTable(toRef, poly), 1) << "the case must blend";
  fusHistogramMatchLut(fromRef, hR.data(), hD.data(), total, 0, 1);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(e->matchLutToRef[0][v], toRef[v]) << "dark to ref " << v;
    EXPECT_EQ(e->matchLutFromRef[0][v], fromRef[v]) << "ref to dark " << v;
  }
  EXPECT_EQ(e->darkMatchLevel, alnDarkMatchLevel(hD.data(), hR.data()));
  // Brightest frame: the histogram table alone.
  fusHistogramMatchLut(toRef, hB.data(), hR.data(), total, 0, 0);
  fusHistogramMatchLut(fromRef, hR.data(), hB.data(), total, 0, 1);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(e->matchLutToRef[1][v], toRef[v]) << "bright to ref " << v;
    EXPECT_EQ(e->matchLutFromRef[1][v], fromRef[v]) << "ref to bright " << v;
  }
}

TEST(FramePrep, CallbackAnsweringSixCancels) {
  Scene scene(6);
  Burst burst(scene, {View{kDarkGain, 8, 0}, View{kRefGain}, View{kBrightGain}}, 256, 192,
              IMG_FMT_NV21);
  Engine e;
  Reports rep;
  rep.engine = e.get();
  rep.answer = HDR_CANCELLED;
  EXPECT_EQ(e.prepare(burst, Record, &rep), HDR_CANCELLED);
  EXPECT_EQ(rep.calls, 1);  // the second frame is not registered
}

struct ValidCase {
  double shiftX, shiftY;
  int32_t failed;
};

TEST(FramePrep, ValidRectangleOf95And90PercentDecidesTheFlag) {
  // 320 x 240: thumbnails of 40 x 30. 19 x 40 = 20 x 38 and 18 x 30 = 20 x 27.
  const ValidCase cases[] = {
      {16, 0, 0},
      {24, 0, 1},
      {0, 24, 0},
      {0, 32, 1},
  };
  Scene scene(7);
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << c.shiftX << "," << c.shiftY);
    Burst burst(scene, {View{kDarkGain, c.shiftX, c.shiftY}, View{kRefGain}}, 320, 240,
                IMG_FMT_NV21);
    Engine e;
    ASSERT_EQ(e.prepare(burst), HDR_OK);
    ASSERT_EQ(e->darkIndex, 0);
    EXPECT_EQ(e->regFailed[0], c.failed);
    // A failed registration is only flagged; the ghost stage decides by role.
    EXPECT_EQ(e->status, 0);
    if (c.failed) {
      EXPECT_TRUE(GridAllZero(e.get(), 0));
    } else {
      EXPECT_EQ(e->dispGridX[0][5], -int32_t(c.shiftX));
      EXPECT_EQ(e->dispGridY[0][5], -int32_t(c.shiftY));
    }
  }
}

// Of three frames, one that cannot be registered is flagged with an all-zero
// grid while the other is registered; the call's status stays 0.
TEST(FramePrep, OneUnregistrableFrameOfThreeIsOnlyFlagged) {
  Scene scene(7);
  const int32_t w = 320, h = 240;
  // 32 rows of motion leave less than 90 % of the thumbnail's height.
  Burst burst(scene, {View{kDarkGain, 16, -8}, View{kRefGain}, View{kBrightGain, 0, 32}}, w, h,
              IMG_FMT_NV21);
  Engine e;
  ASSERT_EQ(e.prepare(burst), HDR_OK);
  const int32_t roles[3] = {e->darkIndex, e->refIndex, e->brightIndex};
  const int32_t failed[3] = {e->regFailed[0], e->regFailed[1], e->regFailed[2]};
  ASSERT_THAT(roles, testing::ElementsAre(0, 1, 2));
  EXPECT_THAT(failed, testing::ElementsAre(0, 0, 1));
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(e->dispGridX[0][5], -16);  // node (1, 1), inside the frame
  EXPECT_EQ(e->dispGridY[0][5], 8);
  EXPECT_TRUE(GridAllZero(e.get(), 1));
}

TEST(FramePrep, FlatReferenceLeavesAlignStatusAndZeroGrid) {
  Scene scene(8);
  Burst burst(scene, {View{kDarkGain, 16, -8}, View{kRefGain}}, 256, 192, IMG_FMT_NV21);
  // A uniform reference: no feature points.
  std::memset(burst.frames[1].image.plane[0], 150, size_t(burst.frames[1].image.pitch[0]) * 192);
  Engine e;
  Reports rep;
  rep.engine = e.get();
  ASSERT_EQ(e.prepare(burst, Record, &rep), HDR_OK);
  ASSERT_EQ(e->refIndex, 1);
  EXPECT_LE(e->refPointCount, 2);
  EXPECT_EQ(e->status, HDR_ERR_ALIGN);
  EXPECT_EQ(e->regFailed[0], 0);
  EXPECT_TRUE(GridAllZero(e.get(), 0));
  EXPECT_EQ(e->validRects[0].right, e->thumbnails[0]->width);
  EXPECT_EQ(rep.calls, 1);
  // The thumbnail is the unregistered one; its copy is matched, not warped.
  Burst alone(scene, {View{kDarkGain, 16, -8}}, 256, 192, IMG_FMT_NV21);
  Engine single;
  ASSERT_EQ(single.prepare(alone), HDR_OK);
  const PlanarImage* t = e->thumbnails[0];
  const PlanarImage* c = e->thumbCopies[0];
  const PlanarImage* u = single->thumbnails[0];
  int64_t moved = 0, unmatched = 0;
  for (int32_t y = 0; y < t->height; ++y) {
    for (int32_t x = 0; x < t->width; ++x) {
      const uint8_t v = t->plane[0][y * t->pitch[0] + x];
      moved += v != u->plane[0][y * u->pitch[0] + x];
      unmatched += c->plane[0][y * c->pitch[0] + x] != e->matchLutToRef[0][v];
    }
  }
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(unmatched, 0);
}

// The observable results of a preparation, for comparing two engines.
struct Outcome {
  int32_t status, regFailed[3], roles[3], points;
  std::vector<int32_t> grids;
  std::vector<uint8_t> thumbs;
  ImgRect valid[3];
  int32_t crop[4];
  std::vector<int32_t> flags;
};

Outcome Observe(HdrEngine* e) {
  Outcome o{};
  o.status = e->status;
  o.points = e->refPointCount;
  o.roles[0] = e->darkIndex;
  o.roles[1] = e->refIndex;
  o.roles[2] = e->brightIndex;
  for (int i = 0; i < 3; ++i) {
    o.regFailed[i] = e->regFailed[i];
    o.valid[i] = e->validRects[i];
    const PlanarImage* t = e->thumbCopies[i];
    o.thumbs.insert(o.thumbs.end(), t->plane[0], t->plane[0] + size_t(t->pitch[0]) * t->height);
    o.flags.insert(o.flags.end(), e->pointFlags[i], e->pointFlags[i] + 128);
  }
  for (int s = 0; s < 2; ++s) {
    if (e->dispGridX[s] == nullptr) continue;
    o.grids.insert(o.grids.end(), e->dispGridX[s], e->dispGridX[s] + e->dispCols * e->dispRows);
    o.grids.insert(o.grids.end(), e->dispGridY[s], e->dispGridY[s] + e->dispCols * e->dispRows);
  }
  for (int i = 0; i < 4; ++i) o.crop[i] = e->cropRect[i];
  return o;
}

void ExpectSameOutcome(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.points, b.points);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.regFailed[i], b.regFailed[i]) << i;
    EXPECT_EQ(a.roles[i], b.roles[i]) << i;
    EXPECT_EQ(a.valid[i].left, b.valid[i].left);
    EXPECT_EQ(a.valid[i].top, b.valid[i].top);
    EXPECT_EQ(a.valid[i].right, b.valid[i].right);
    EXPECT_EQ(a.valid[i].bottom, b.valid[i].bottom);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.crop[i], b.crop[i]) << i;
  EXPECT_EQ(a.grids, b.grids);
  EXPECT_EQ(a.thumbs, b.thumbs);
  EXPECT_EQ(a.flags, b.flags);
}

TEST(FramePrep, ReusedEngineEqualsAFreshOne) {
  Scene scene(9);
  const int32_t w = 256, h = 192;
  // A first call that fails: a flat reference (status 23), an unregistrable
  // bright frame (regFailed), cancelled at the first report.
  Burst bad(scene, {View{kDarkGain, 40, 0}, View{kRefGain}, View{kBrightGain, 0, 60}}, w, h,
            IMG_FMT_NV21);
  std::memset(bad.frames[1].image.plane[0], 120, size_t(bad.frames[1].image.pitch[0]) * h);
  const std::vector<View> goodViews = {View{kDarkGain, 16, -8}, View{kRefGain},
                                       View{kBrightGain, -8, 8}};
  Burst good(scene, goodViews, w, h, IMG_FMT_NV21);
  Engine reused;
  Reports cancel;
  cancel.engine = reused.get();
  cancel.answer = HDR_CANCELLED;
  reused.prepare(bad, Record, &cancel);
  reused->bypass = 1;  // as a later stage of that call would leave it
  reused.release();
  ASSERT_EQ(reused.prepare(good), HDR_OK);
  EXPECT_EQ(reused->bypass, 0);
  Outcome second = Observe(reused.get());
  reused.release();
  // And a third call in a row.
  Burst good3(scene, goodViews, w, h, IMG_FMT_NV21);
  ASSERT_EQ(reused.prepare(good3), HDR_OK);
  Outcome third = Observe(reused.get());
  Burst good2(scene, goodViews, w, h, IMG_FMT_NV21);
  Engine fresh;
  ASSERT_EQ(fresh.prepare(good2), HDR_OK);
  Outcome first = Observe(fresh.get());
  ExpectSameOutcome(first, second);
  ExpectSameOutcome(first, third);
}

TEST(FramePrep, EveryAllocationFailureIsNoMemoryWithNothingLeft) {
  Scene scene(10);
  vtrtest::HeapLeakCheck heap;  // the NV21 copies of packed frames
  // Packed frames are only read: the NV21 copies are the work frames.
  Burst burst(scene, {View{kDarkGain, 16, -8}, View{kRefGain}}, 384, 256, IMG_FMT_YUYV);
  const int64_t made =
      SweepAllocations(size_t(3) << 19, [&](Engine& e) { return e.prepare(burst); });
  RecordProperty("allocations", int(made));
}

TEST(FramePrep, EveryAllocationFailureOfARawCallIsNoMemory) {
  Scene scene(15);
  Burst burst(scene, {View{kDarkGain, 16, -8}, View{kRefGain}}, 256, 192, IMG_FMT_BAYER16_RGGB);
  const std::vector<uint8_t> moved = burst.frames[0].pixels;  // registration warps frame 0
  SweepAllocations(size_t(3) << 19, [&](Engine& e) {
    std::memcpy(burst.frames[0].pixels.data(), moved.data(), moved.size());
    return e.prepare(burst);
  });
}

TEST(FramePrep, PackedFramesWorkOnNv21Copies) {
  Scene scene(11);
  vtrtest::HeapLeakCheck heap;
  Burst burst(scene, {View{kDarkGain, 16, -8}, View{kRefGain}}, 384, 256, IMG_FMT_YUYV);
  const std::vector<uint8_t> before0 = burst.frames[0].pixels;
  Engine e;
  ASSERT_EQ(e.prepare(burst), HDR_OK);
  EXPECT_EQ(e->workFrames, e->nv21Copies);
  EXPECT_EQ(e->nv21Copies[0].format, uint32_t(IMG_FMT_NV21));
  EXPECT_EQ(e->nv21Copies[1].plane[0][5], burst.frames[1].pixels[10]);
  EXPECT_EQ(e->regFailed[0], 0);
  EXPECT_EQ(e->dispGridX[0][5], -16);
  EXPECT_EQ(e->dispGridY[0][5], 8);
  EXPECT_EQ(burst.frames[0].pixels, before0);
  e.release();
  EXPECT_EQ(e->nv21Copies[0].plane[0], nullptr);
}

TEST(FramePrep, RawBurstIsWarpedAndCropped) {
  Scene scene(12);
  for (uint32_t format : {uint32_t(IMG_FMT_BAYER16_RGGB), uint32_t(IMG_FMT_BAYER16_GRBG)}) {
    SCOPED_TRACE(testing::Message() << std::hex << format);
    const int32_t w = 384, h = 256;
    const View dark{kDarkGain, 16, -8};
    Burst burst(scene, {dark, View{kRefGain}}, w, h, format);
    // What the dark frame would show without the motion.
    const vtrtest::OwnedFrame still = vtrtest::RenderFrame(scene, View{kDarkGain}, w, h, format);
    Engine e;
    Reports rep;
    rep.engine = e.get();
    ASSERT_EQ(e.prepare(burst, Record, &rep), HDR_OK);
    EXPECT_EQ(rep.calls, 0);  // RAW registration reports nothing
    ASSERT_EQ(e->darkIndex, 0);
    EXPECT_EQ(e->regFailed[0], 0);
    const ImgRect& v = e->validRects[0];
    const ImgRect r{(v.left + 1) * 8, (v.top + 1) * 8, (v.right - 1) * 8, (v.bottom - 1) * 8};
    EXPECT_EQ(e->cropRect[HDR_CROP_TOP], r.top);
    EXPECT_EQ(e->cropRect[HDR_CROP_LEFT], r.left);
    EXPECT_EQ(e->cropRect[HDR_CROP_BOTTOM], r.bottom);
    EXPECT_EQ(e->cropRect[HDR_CROP_RIGHT], r.right);
    const PlanarImage& f = burst.frames[0].image;
    int64_t differ = 0;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      for (int32_t x = 2 * r.left; x < 2 * r.right; ++x) {
        differ += f.plane[0][y * f.pitch[0] + x] != still.image.plane[0][y * f.pitch[0] + x];
      }
    }
    EXPECT_EQ(differ, 0) << "the warped frame equals the unmoved one inside the crop";
    EXPECT_EQ(e->dispGridX[0][5], -16);
    EXPECT_EQ(e->dispGridY[0][5], 8);
  }
}

// The crop rectangle of a RAW call is its own: a second call on the engine
// does not intersect it with the first call's.
TEST(FramePrep, RawCropRectangleStartsAfreshEveryCall) {
  Scene scene(14);
  const int32_t w = 384, h = 256;
  Engine e;
  Burst first(scene, {View{kDarkGain, 32, 16}, View{kRefGain}}, w, h, IMG_FMT_BAYER16_RGGB);
  ASSERT_EQ(e.prepare(first), HDR_OK);
  EXPECT_EQ(e->cropRect[HDR_CROP_TOP], 8);  // nothing lost above: one thumbnail pixel in
  e.release();
  Burst second(scene, {View{kDarkGain, -16, -16}, View{kRefGain}}, w, h, IMG_FMT_BAYER16_RGGB);
  ASSERT_EQ(e.prepare(second), HDR_OK);
  const ImgRect& v = e->validRects[0];
  EXPECT_EQ(e->cropRect[HDR_CROP_LEFT], (v.left + 1) * 8);
  EXPECT_EQ(e->cropRect[HDR_CROP_TOP], (v.top + 1) * 8);
  EXPECT_EQ(e->cropRect[HDR_CROP_RIGHT], (v.right - 1) * 8);
  EXPECT_EQ(e->cropRect[HDR_CROP_BOTTOM], (v.bottom - 1) * 8);
  EXPECT_EQ(e->cropRect[HDR_CROP_TOP], 3 * 8);  // the frame moved up by 2 thumbnail rows
}

}  // namespace
