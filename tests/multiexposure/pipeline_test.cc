// The pipeline driver through its seam, in whole calls of the exported
// functions on small synthetic bursts: the stage order with the progress
// reports, cancellation at every report, each stage's failure, the status
// and RAW exits, the bypass clone, calls without a callback; and the
// driver's own stages: the face boxes, the first stage and the tone
// parameters.
#include "multiexposure/pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "call_fixture.h"
#include "engine/prepared_engine.h"
#include "fusion/stage_engine.h"
#include "fusion/tone_curves.h"
#include "seam_stages.h"

namespace {

using ::testing::ElementsAreArray;
using vtrtest::Burst;
using vtrtest::CallSet;
using vtrtest::GuardedImage;
using vtrtest::Handle;
using vtrtest::Scene;
using vtrtest::Seam;
using vtrtest::View;

constexpr int32_t kW = 256, kH = 192;

// A burst in the order darkest, reference, brightest (count 1 to 3), the
// brighter ones shifted a little.
std::vector<View> Views(int32_t count) {
  std::vector<View> views = {View{vtrtest::kStageDarkGain, 6, -4},
                             View{vtrtest::kStageRefGain},
                             View{vtrtest::kStageBrightGain, -4, 2}};
  views.resize(size_t(count));
  return views;
}

// The stages of a call in order, with every group report after its group.
const std::vector<std::string> kYuvLog = {
    "prepare",     "report 5",      "face",     "weightMaps",  "matchLuminance",
    "ghosts",      "toneCurve",     "report 10", "toneParams", "lumaMap",
    "refineGrids", "report 15",     "blendPrep", "report 20",  "chromaFusion",
    "finalizeGrids", "report 25",   "finalBlend"};

// The log from the first stage on (registration's reports come before it).
std::vector<std::string> FromPrepare(const std::vector<std::string>& log) {
  auto it = std::find(log.begin(), log.end(), "prepare");
  return std::vector<std::string>(it, log.end());
}

TEST(PipelineSeam, StageOrderAndRisingProgressBelow100) {
  for (int32_t count : {3, 2, 1}) {
    SCOPED_TRACE(count);
    Scene scene(5);
    Burst burst(scene, Views(count), kW, kH, IMG_FMT_NV21);
    CallSet set(burst);
    GuardedImage out(kW, kH, IMG_FMT_NV21);
    vtrtest::ResetSeam(vtrtest::NeutralStages());
    Handle h(HDR_MODE_DEFAULT, vtrtest::RecordingStages());
    VTR_HDR_SetCallback(h.get(), vtrtest::SeamReport, nullptr);
    ASSERT_EQ(h.process(set.set(), out.get()), HDR_OK);
    const std::vector<std::string>& log = Seam().log;
    // Registration reports 0 once per registered frame.
    EXPECT_EQ(std::count(log.begin(), log.end(), "report 0"), count - 1);
    std::vector<std::string> calls = FromPrepare(log);
    ASSERT_GE(calls.size(), kYuvLog.size());
    EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + kYuvLog.size()),
                ElementsAreArray(kYuvLog));
    // Band 0's reports, then the crop (none with one frame).
    std::vector<std::string> tail(calls.begin() + kYuvLog.size(), calls.end());
    if (count > 1) {
      ASSERT_FALSE(tail.empty());
      EXPECT_EQ(tail.back(), "cropRescale");
      tail.pop_back();
    }
    ASSERT_FALSE(tail.empty());
    int32_t last = 25;
    for (const std::string& r : tail) {
      ASSERT_EQ(r.rfind("report ", 0), 0u) << r;
      const int32_t p = std::stoi(r.substr(7));
      EXPECT_GE(p, last);
      EXPECT_LT(p, 100);
      last = p;
    }
    EXPECT_EQ(h.engine()->progress, 25);
    EXPECT_TRUE(out.guardsIntact());
  }
}

TEST(PipelineSeam, RawFramesEndInTheMergeWithoutFinalisationBlendOrCrop) {
  Scene scene(6);
  Burst burst(scene, Views(2), kW, kH, IMG_FMT_BAYER16_RGGB);
  CallSet set(burst);
  PlanarImage out{};
  vtrtest::ResetSeam(vtrtest::NeutralStages());
  Handle h(HDR_MODE_DEFAULT, vtrtest::RecordingStages());
  VTR_HDR_SetCallback(h.get(), vtrtest::SeamReport, nullptr);
  ASSERT_EQ(h.process(set.set(), &out), HDR_OK);
  const std::vector<std::string> expect = {
      "prepare",     "report 5",  "face",      "weightMapsRaw", "matchLuminance",
      "ghosts",      "toneCurve", "report 10", "toneParams",    "lumaMap",
      "refineGrids", "report 15", "blendPrep", "report 20",     "chromaFusion",
      "report 25",   "mergeRaw"};
  // No registration report for RAW frames.
  EXPECT_THAT(Seam().log, ElementsAreArray(expect));
  EXPECT_EQ(h.engine()->rawMode, 1);
}

// Without a callback the same stages run, no report is made and progress
// stays 0.
TEST(PipelineSeam, NoCallbackNoReport) {
  Scene scene(7);
  Burst burst(scene, Views(3), kW, kH, IMG_FMT_NV21);
  CallSet set(burst);
  PlanarImage out{};
  vtrtest::ResetSeam(vtrtest::NeutralStages());
  Handle h(HDR_MODE_DEFAULT, vtrtest::RecordingStages());
  ASSERT_EQ(h.process(set.set(), &out), HDR_OK);
  EXPECT_EQ(Seam().reports, 0);
  EXPECT_EQ(h.engine()->progress, 0);
  std::vector<std::string> stages = vtrtest::StagesOf(kYuvLog);
  stages.push_back("cropRescale");
  EXPECT_THAT(Seam().log, ElementsAreArray(stages));
}

// A callback answering 6 at any report, registration's and band 0's
// included, ends the call with 6: no stage after that report runs, no block
// is left, and frame 0 is in the NV21 output.
TEST(PipelineSeam, CancellationAtEveryReport) {
  Scene scene(8);
  int32_t total = 0;
  {
    Burst burst(scene, Views(3), kW, kH, IMG_FMT_NV21);
    CallSet set(burst);
    PlanarImage out{};
    vtrtest::ResetSeam(vtrtest::NeutralStages());
    Handle h(HDR_MODE_DEFAULT, vtrtest::RecordingStages());
    VTR_HDR_SetCallback(h.get(), vtrtest::SeamReport, nullptr);
    ASSERT_EQ(h.process(set.set(), &out), HDR_OK);
    total = Seam().reports;
  }
  ASSERT_GE(total, 8);  // two registrations, five groups, band 0
  for (int32_t k = 1; k <= total; ++k) {
    SCOPED_TRACE(k);
    Burst burst(scene, Views(3), kW, kH, IMG_FMT_NV21);
    CallSet set(burst);
    GuardedImage out(kW, kH, IMG_FMT_NV21);
    vtrtest::ResetSeam(vtrtest::NeutralStages());
    Seam().cancelAt = k;
    Handle h(HDR_MODE_DEFAULT, vtrtest::RecordingStages());
    VTR_HDR_SetCallback(h.get(), vtrtest::SeamReport, nullptr);
    ASSERT_EQ(h.process(set.set(), out.get()), HDR_CANCELLED);
    const std::vector<std::string>& log = Seam().log;
    int32_t seen = 0;
    size_t at = 0;
    for (size_t i = 0; i < log.size() && seen < k; ++i) {
      if (log[i].rfind("report", 0) == 0 && ++seen == k) at = i;
    }
    // Only band 0's own later rows may still have reported (the other bands
    // run to their end, band 0 stops at once).
    for (size_t i = at + 1; i < log.size(); ++i) ADD_FAILURE() << "after the cancel: " << log[i];
    EXPECT_EQ(vtrtest::VisibleNv(*out.get()), vtrtest::VisibleNv(burst.images[0]));
  }
}

// Each stage's failure code ends the call: no later stage, no block left,
// frame 0 in the NV21 output.
TEST(PipelineSeam, EachStageFailureEndsTheCallWithItsCode) {
  Scene scene(9);
  struct Road {
    uint32_t format;
    int32_t count;
    std::vector<int32_t> stages;
  };
  using namespace vtrtest;
  const Road roads[] = {
      {IMG_FMT_NV21, 3,
       {kSeamPrepare, kSeamFace, kSeamWeightMaps, kSeamMatchLuminance, kSeamGhosts, kSeamToneCurve,
        kSeamToneParams, kSeamLumaMap, kSeamRefineGrids, kSeamBlendPrep, kSeamChromaFusion,
        kSeamFinalizeGrids, kSeamFinalBlend, kSeamCropRescale}},
      {IMG_FMT_BAYER16_GRBG, 2, {kSeamWeightMapsRaw, kSeamMergeRaw}},
  };
  const int32_t codes[] = {HDR_ERR_NOMEM, HDR_ERR_FORMAT, HDR_ERR_THREAD, HDR_ERR_PARAM};
  for (const Road& road : roads) {
    for (size_t i = 0; i < road.stages.size(); ++i) {
      const int32_t stage = road.stages[i];
      const int32_t code = codes[i % 4];
      SCOPED_TRACE(SeamName(stage));
      Burst burst(scene, Views(road.count), kW, kH, road.format);
      CallSet set(burst);
      GuardedImage out(kW, kH, IMG_FMT_NV21);
      ResetSeam(NeutralStages());
      Seam().failStage = stage;
      Seam().failCode = code;
      Handle h(HDR_MODE_DEFAULT, RecordingStages());
      ASSERT_EQ(h.process(set.set(), out.get()), code);
      ASSERT_FALSE(Seam().log.empty());
      EXPECT_EQ(Seam().log.back(), SeamName(stage));
      if (road.format == IMG_FMT_NV21) {
        EXPECT_EQ(VisibleNv(*out.get()), VisibleNv(burst.images[0]));
      } else {
        EXPECT_TRUE(out.untouched());
      }
      EXPECT_TRUE(out.guardsIntact());
    }
  }
}

// A status word left by a stage is the call's result, cleared, before the
// blend and the crop, and before the RAW merge; offsets of more than 64
// pixels set it in the first stage.
TEST(PipelineSeam, StatusExitReturnsAndClearsTheWord) {
  Scene scene(10);
  struct Case {
    const char* name;
    uint32_t format;
    int32_t stage;
    int32_t status;  // set before the stage; 0: offsets (70, 0) for the darkest
    int32_t result;
  };
  using namespace vtrtest;
  const Case cases[] = {
      {"motion after the ghosts", IMG_FMT_NV21, kSeamToneCurve, HDR_ERR_MOTION, HDR_ERR_MOTION},
      {"align at the chroma stage", IMG_FMT_NV12, kSeamChromaFusion, HDR_ERR_ALIGN, HDR_ERR_ALIGN},
      {"RAW motion", IMG_FMT_BAYER16_RGGB, kSeamRefineGrids, HDR_ERR_MOTION, HDR_ERR_MOTION},
      {"darkest offset (70, 0)", IMG_FMT_NV21, kSeamPrepare, 0, HDR_ERR_MOTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Burst burst(scene, Views(3), kW, kH, c.format);
    CallSet set(burst);
    PlanarImage out{};
    ResetSeam(NeutralStages());
    Seam().before = [&c](int32_t stage, HdrEngine* e) {
      if (stage != c.stage) return;
      if (c.status != 0) {
        e->status = c.status;
      } else {
        e->frameOffsets[e->darkIndex][0] = 70;
      }
    };
    Handle h(HDR_MODE_DEFAULT, RecordingStages());
    EXPECT_EQ(h.process(set.set(), &out), c.result);
    EXPECT_EQ(h.engine()->status, 0);
    const std::vector<std::string> stages = StagesOf(Seam().log);
    EXPECT_EQ(stages.back(), c.format == IMG_FMT_NV21 || c.format == IMG_FMT_NV12
                                 ? "finalizeGrids"
                                 : "chromaFusion");
  }
}

// With three frames and bypass set, the reference after the call is the
// reference as it was before the final blend; with two frames no clone is
// made and the blended reference is the result.
TEST(PipelineSeam, BypassPutsTheUnblendedReferenceBack) {
  Scene scene(11);
  for (int32_t count : {3, 2}) {
    SCOPED_TRACE(count);
    Burst burst(scene, Views(count), kW, kH, IMG_FMT_NV21);
    CallSet set(burst);
    GuardedImage out(kW, kH, IMG_FMT_NV21);
    std::vector<uint8_t> beforeBlend;
    vtrtest::ResetSeam(vtrtest::NeutralStages());
    Seam().before = [&beforeBlend](int32_t stage, HdrEngine* e) {
      if (stage == vtrtest::kSeamGhosts) e->bypass = 1;
      if (stage != vtrtest::kSeamFinalBlend) return;
      // A blend that writes: the reference's luma turned over.
      PlanarImage& ref = e->workFrames[e->refIndex];
      beforeBlend = vtrtest::VisibleNv(ref);
      for (int32_t y = 0; y < ref.height; ++y) {
        for (int32_t x = 0; x < ref.width; ++x) {
          uint8_t& v = ref.plane[0][y * ref.pitch[0] + x];
          v = uint8_t(255 - v);
        }
      }
    };
    Handle h(HDR_MODE_DEFAULT, vtrtest::RecordingStages());
    ASSERT_EQ(h.process(set.set(), out.get()), HDR_OK);
    const PlanarImage& ref = burst.images[size_t(h.engine()->refIndex)];
    if (count == 3) {
      EXPECT_EQ(vtrtest::VisibleNv(ref), beforeBlend);
    } else {
      EXPECT_NE(vtrtest::VisibleNv(ref), beforeBlend);
    }
    EXPECT_EQ(vtrtest::VisibleNv(*out.get()), vtrtest::VisibleNv(ref));
  }
}

// ------------------------------------------------------------ face boxes

struct FaceBoxCase {
  const char* name;
  std::vector<FaceRect> boxes;
  int32_t faceLuma;
  int32_t maskPixels;
};

// A 16 x 12 darkest thumbnail of luma 10 in columns 0..7 and 200 beyond.
TEST(PipelineFaceBoxes, MaskAndDarkestMeanPerBox) {
  const FaceBoxCase cases[] = {
      {"3 x 3 box over luma 10", {{2, 2, 5, 5}}, 10, 9},
      {"top equals bottom", {{2, 4, 6, 4}}, 0, 0},
      {"box clipped by the edge", {{14, 9, 40, 40}}, 200, 6},
      {"mean rounds half up", {{7, 0, 9, 1}}, 105, 2},
      {"several faces: the smallest", {{9, 0, 12, 3}, {0, 0, 2, 2}}, 10, 13},
      {"no faces: faceLuma kept", {}, 77, 0},
  };
  for (const FaceBoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    vtrtest::TestPool pool;
    vtrtest::ThumbEngine e(16, 12, pool.mem());
    vtrtest::ThumbEngine::fill(e->thumbnails[0], 0,
                               [](int32_t x, int32_t) { return uint8_t(x < 8 ? 10 : 200); });
    std::vector<FaceRect> rects = c.boxes;
    std::vector<int32_t> values(rects.size(), 0);
    FaceDetectResult faces{rects.data(), int32_t(rects.size()), values.data()};
    e->faces = &faces;
    e->faceLuma = 77;
    ASSERT_EQ(hdrFaceBoxes(pool.mem(), e.get()), HDR_OK);
    EXPECT_EQ(e->faceLuma, c.faceLuma);
    int32_t set = 0;
    const PlanarImage* mask = e->faceRectMask;
    for (int32_t y = 0; y < 12; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        const uint8_t v = mask->plane[0][y * mask->pitch[0] + x];
        EXPECT_TRUE(v == 0 || v == 255);
        set += v == 255;
      }
    }
    EXPECT_EQ(set, c.maskPixels);
    e->faces = nullptr;
  }
}

// ------------------------------------------------------------ first stage

// The offsets go into role order, each pair read before either slot is
// written; beyond 64 pixels either way the status is HDR_ERR_MOTION.
TEST(PipelinePrepareStage, OffsetsInRoleOrderAndTheMotionLimit) {
  struct Case {
    const char* name;
    std::vector<double> gains;  // frame order
    int32_t dark, bright;       // their indices
    int32_t darkOffset[2];
    int32_t status;
  };
  const Case cases[] = {
      {"dark, ref, bright", {0.45, 0.8, 1.3}, 0, 2, {1, 2}, 0},
      {"bright, dark, ref", {1.3, 0.45, 0.8}, 1, 0, {3, 4}, 0},
      {"64 both ways", {0.45, 0.8, 1.3}, 0, 2, {64, -64}, 0},
      {"x 70", {0.45, 0.8, 1.3}, 0, 2, {70, 0}, HDR_ERR_MOTION},
      {"y -65", {0.45, 0.8, 1.3}, 0, 2, {0, -65}, HDR_ERR_MOTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(12);
    std::vector<View> views;
    for (double g : c.gains) views.push_back(View{g});
    Burst burst(scene, views, kW, kH, IMG_FMT_NV21);
    vtrtest::PreparedEngine e;
    ASSERT_EQ(e.prepare(burst), HDR_OK);
    ASSERT_EQ(e->darkIndex, c.dark);
    ASSERT_EQ(e->brightIndex, c.bright);
    const int32_t byIndex[3][2] = {{1, 2}, {3, 4}, {5, 6}};
    for (int32_t i = 0; i < 3; ++i) {
      e->frameOffsets[i][0] = byIndex[i][0];
      e->frameOffsets[i][1] = byIndex[i][1];
    }
    e->frameOffsets[c.dark][0] = c.darkOffset[0];
    e->frameOffsets[c.dark][1] = c.darkOffset[1];
    const int32_t bx = byIndex[c.bright][0], by = byIndex[c.bright][1];
    ASSERT_EQ(hdrPrepareStage(e.mem(), e.get(), burst.data()), HDR_OK);
    EXPECT_EQ(e->frameOffsets[0][0], c.darkOffset[0]);
    EXPECT_EQ(e->frameOffsets[0][1], c.darkOffset[1]);
    EXPECT_EQ(e->frameOffsets[1][0], bx);
    EXPECT_EQ(e->frameOffsets[1][1], by);
    EXPECT_EQ(e->slotShiftX[0], c.darkOffset[0]);
    EXPECT_EQ(e->slotShiftX[1], bx);
    EXPECT_EQ(e->slotShiftY[0], c.darkOffset[1]);
    EXPECT_EQ(e->slotShiftY[1], by);
    EXPECT_EQ(e->status, c.status);
    EXPECT_NE(e->weightGrids[0], nullptr);
  }
}

// ------------------------------------------------------------ tone parameters

struct ToneCase {
  const char* name;
  int32_t s, g, c, gapB, gapC, gridsReady;
  int32_t contrast, strengthCurve, bias;
};

// The example (strength 60, gammaBias -10, curveStrength 0, small gaps:
// contrast 75, 95 with ready grids, strength curve 70, bias -15) and the
// other branches. The global curve is compared with one built from the
// expected contrast and bias on a second engine.
TEST(PipelineToneParamStage, CurveStrengthsAndBias) {
  const ToneCase cases[] = {
      {"example", 60, -10, 0, 3, -4, 0, 75, 70, -15},
      {"example, ready grids", 60, -10, 0, 3, -4, 1, 95, 70, -15},
      {"strength at most 25", 20, -10, 30, 0, 0, 1, 25, 30, -10},
      {"large gaps", 60, 4, 0, 10, -6, 0, 75, 10, -1},
      {"large gaps, weak strength", 30, 0, 40, 20, 0, 0, 15, 40, -5},
      {"strength curve capped", 40, 0, 95, 0, 0, 0, 35, 100, -5},
  };
  Scene scene(13);
  Burst burst(scene, Views(2), kW, kH, IMG_FMT_NV21);
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.name);
    vtrtest::PreparedEngine e;
    ASSERT_EQ(e.prepare(burst), HDR_OK);
    e->strength = c.s;
    e->gammaBias = c.g;
    e->curveStrength = c.c;
    e->refBrightGapB = c.gapB;
    e->refBrightGapC = c.gapC;
    e->gridsReady = c.gridsReady;
    ASSERT_EQ(hdrToneParamStage(e.mem(), e.get(), burst.data(), burst.data()), HDR_OK);
    EXPECT_EQ(e->contrastKey, c.contrast);
    EXPECT_EQ(e->strengthKey, c.strengthCurve);
    EXPECT_EQ(e->blendRowWidth, kW);
    EXPECT_EQ(e->blendChromaWidth, kW);
    EXPECT_NE(e->baseLayer, nullptr);
    vtrtest::TestPool pool;
    HdrEngine* want = nullptr;
    ASSERT_EQ(hdrCreateEngine(pool.mem(), HDR_MODE_DEFAULT, &want), HDR_OK);
    ASSERT_EQ(tmBuildContrastCurve(want, pool.mem(), c.contrast), HDR_OK);
    ASSERT_EQ(tmBuildGlobalCurve(want, pool.mem(), c.bias, 0, 4096, 1.0), HDR_OK);
    EXPECT_TRUE(std::equal(want->globalCurve, want->globalCurve + 4096, e->globalCurve));
    EXPECT_TRUE(std::equal(want->outputCurve8, want->outputCurve8 + 4096, e->outputCurve8));
    EXPECT_EQ(hdrDestroyEngine(pool.mem(), want), HDR_OK);
  }
}

// The global curve's gain follows shadowBoost; the chroma row width of an
// output that is not NV12 or NV21 is half the frame width.
TEST(PipelineToneParamStage, ShadowBoostGainAndHalfChromaRows) {
  Scene scene(14);
  Burst burst(scene, Views(1), kW, kH, IMG_FMT_YUV420P);
  vtrtest::PreparedEngine e;
  ASSERT_EQ(e.prepare(burst), HDR_OK);
  e->shadowBoost = 1;
  ASSERT_EQ(hdrToneParamStage(e.mem(), e.get(), burst.data(), burst.data()), HDR_OK);
  EXPECT_EQ(e->blendChromaWidth, kW / 2);
  std::vector<uint16_t> boosted(e->globalCurve, e->globalCurve + 4096);
  ASSERT_EQ(hdrGlobalCurveStage(e.mem(), e.get(), e->gammaBias), HDR_OK);
  EXPECT_EQ(std::vector<uint16_t>(e->globalCurve, e->globalCurve + 4096), boosted);
  e->shadowBoost = 0;
  ASSERT_EQ(hdrGlobalCurveStage(e.mem(), e.get(), e->gammaBias), HDR_OK);
  EXPECT_NE(std::vector<uint16_t>(e->globalCurve, e->globalCurve + 4096), boosted);
}

}  // namespace
