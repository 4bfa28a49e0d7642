// The engine entry: the output contract of VTR_HDR_Process for every frame
// and output format on success and failure, the guarded copies of frame 0
// (mode 256 too), packed input on NV21 work copies, sets refused before
// anything is written, and the parameter corrections.
#include "engine/engine_entry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "altengine/alt_engine.h"
#include "engine/burst.h"
#include "multiexposure/call_fixture.h"
#include "multiexposure/seam_stages.h"

namespace {

using vtrtest::Burst;
using vtrtest::CallSet;
using vtrtest::GuardedImage;
using vtrtest::Handle;
using vtrtest::Scene;
using vtrtest::Seam;
using vtrtest::View;

constexpr int32_t kW = 256, kH = 192;

// Two exposures of one view (the crop is then the whole frame): the
// reference is frame 1, so frame 0 differs from it.
std::vector<View> TwoExposures() { return {View{0.45}, View{0.8}}; }

// The bytes of an image's planes as the caller sees them.
std::vector<uint8_t> Planes(const PlanarImage& f) {
  int32_t rows[3] = {0, 0, 0};
  PlanarImage layout{};
  imgSetLayout(&layout, f.width, f.height, f.format, rows);
  std::vector<uint8_t> v;
  for (int p = 0; p < 3; ++p) {
    for (int32_t y = 0; y < rows[p]; ++y) {
      const uint8_t* row = f.plane[p] + int64_t(y) * f.pitch[p];
      v.insert(v.end(), row, row + f.pitch[p]);
    }
  }
  return v;
}

// A blend that writes: the reference's luma turned over (ref-only weights
// leave it as it is otherwise).
void TurnReferenceAtBlend(int32_t stage, HdrEngine* e) {
  if (stage != vtrtest::kSeamFinalBlend) return;
  PlanarImage& ref = e->workFrames[e->refIndex];
  for (int32_t y = 0; y < ref.height; ++y) {
    for (int32_t x = 0; x < ref.width; ++x) {
      uint8_t& v = ref.plane[0][y * ref.pitch[0] + x];
      v = uint8_t(255 - v);
    }
  }
}

struct ContractCase {
  uint32_t frames;
  uint32_t out;
  bool fail;
};

// Frames x outputs x success/failure: an NV21 output of NV21 frames holds
// the reference on success and frame 0 on failure; a YUYV output of packed
// frames holds the converted result on success; every other output keeps
// its bytes; the caller's packed frames are never written.
TEST(EngineEntry, OutputContract) {
  const uint32_t formats[] = {IMG_FMT_NV21, IMG_FMT_NV12, IMG_FMT_YUYV};
  Scene scene(31);
  for (uint32_t frames : formats) {
    for (uint32_t outFormat : formats) {
      for (bool fail : {false, true}) {
        SCOPED_TRACE(testing::Message() << std::hex << frames << " -> " << outFormat
                                        << (fail ? " failing" : " succeeding"));
        Burst burst(scene, TwoExposures(), kW, kH, frames);
        const std::vector<uint8_t> frame0 = Planes(burst.images[0]);
        const std::vector<uint8_t> frame1 = Planes(burst.images[1]);
        CallSet set(burst);
        GuardedImage out(kW, kH, outFormat);
        vtrtest::ResetSeam(vtrtest::NeutralStages());
        Seam().before = TurnReferenceAtBlend;
        if (fail) Seam().failStage = vtrtest::kSeamToneParams;
        Handle h(HDR_MODE_DEFAULT, vtrtest::RecordingStages());
        ASSERT_EQ(h.process(set.set(), out.get()), fail ? HDR_ERR_NOMEM : HDR_OK);
        ASSERT_EQ(h.engine()->refIndex, 1);
        EXPECT_TRUE(out.guardsIntact());
        const PlanarImage& ref = burst.images[1];
        if (frames == IMG_FMT_YUYV) {
          EXPECT_EQ(Planes(burst.images[0]), frame0);
          EXPECT_EQ(Planes(burst.images[1]), frame1);
        }
        if (frames == IMG_FMT_NV21 && outFormat == IMG_FMT_NV21) {
          EXPECT_EQ(vtrtest::VisibleNv(*out.get()), vtrtest::VisibleNv(fail ? burst.images[0] : ref));
          if (!fail) {
            EXPECT_NE(Planes(ref), frame1);
          }
        } else if (frames == IMG_FMT_YUYV && outFormat == IMG_FMT_YUYV && !fail) {
          // Luma turned over; chroma of each row pair from its even row.
          const PlanarImage& o = *out.get();
          for (int32_t y = 0; y < kH; ++y) {
            const uint8_t* src = ref.plane[0] + (y & ~1) * ref.pitch[0];
            const uint8_t* luma = ref.plane[0] + y * ref.pitch[0];
            const uint8_t* row = o.plane[0] + y * o.pitch[0];
            for (int32_t x = 0; x < 2 * kW; ++x) {
              const uint8_t want = (x & 1) == 0 ? uint8_t(255 - luma[x]) : src[x];
              ASSERT_EQ(row[x], want) << x << "," << y;
            }
          }
        } else {
          EXPECT_TRUE(out.untouched());
        }
      }
    }
  }
}

// Mode 256: when the alternative engine fails (here: its context tag is
// damaged for the call), frame 0 reaches an NV21 output of its size only; a
// smaller output, packed frames and a set whose count became 0 leave the
// output and its guard bytes alone.
TEST(EngineEntry, Mode256FailureCopiesFrameZeroOnlyWhereItFits) {
  struct Case {
    const char* name;
    uint32_t frames;
    int32_t count;  // the set's count at the call
    int32_t outW, outH;
    bool copied;
  };
  const Case cases[] = {
      {"NV21 output of the frames' size", IMG_FMT_NV21, 3, kW, kH, true},
      {"smaller NV21 output", IMG_FMT_NV21, 3, kW / 2, kH / 2, false},
      {"packed frames", IMG_FMT_YUYV, 2, kW, kH, false},
      {"count 0", IMG_FMT_YUYV, 0, kW, kH, false},
  };
  Scene scene(32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Burst burst(scene, {View{0.45}, View{0.8}, View{1.3}}, kW, kH, c.frames);
    CallSet set(burst);
    GuardedImage out(c.outW, c.outH, IMG_FMT_NV21);
    Handle h(HDR_MODE_ENGINE2);
    ASSERT_EQ(VTR_HDR_PreProcess(h.get(), set.set(), 0), HDR_OK);
    set.set()->count = c.count;
    const HdrUserParams params{20, -10, 0};
    AltEngine* alt = h.engine()->altEngine;
    alt->tag = 0;
    EXPECT_EQ(VTR_HDR_Process(h.get(), &params, nullptr, out.get()),
              c.count == 0 ? HDR_ERR_PARAM : HDR_ERR_BAD_ENGINE);
    alt->tag = ALT_ENGINE_TAG;
    EXPECT_TRUE(out.guardsIntact());
    if (c.copied) {
      EXPECT_EQ(vtrtest::VisibleNv(*out.get()), vtrtest::VisibleNv(burst.images[0]));
    } else {
      EXPECT_TRUE(out.untouched());
    }
  }
}

// Sets the stages cannot read are refused before anything is written: a
// format outside the engine's list (3), a count above 3 or frames of
// another size (2); the frames and the NV21 output keep their bytes.
TEST(EngineEntry, UnreadableSetsAreRefusedBeforeAnythingIsWritten) {
  Scene scene(33);
  struct Case {
    const char* name;
    uint32_t format;
    int32_t count;
    bool resize;
    int32_t result;
  };
  const Case cases[] = {
      {"YUV422P", IMG_FMT_YUV422P, 2, false, HDR_ERR_FORMAT},
      {"GRAY8", IMG_FMT_GRAY8, 2, false, HDR_ERR_FORMAT},
      {"four frames", IMG_FMT_NV21, 4, false, HDR_ERR_PARAM},
      {"another size", IMG_FMT_NV21, 2, true, HDR_ERR_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<View> views(size_t(c.count), View{0.6});
    Burst burst(scene, views, kW, kH, c.format);
    if (c.resize) burst.images[1].height = kH - 2;
    std::vector<std::vector<uint8_t>> before;
    for (const PlanarImage& f : burst.images) before.push_back(Planes(f));
    CallSet set(burst);
    GuardedImage out(kW, kH, IMG_FMT_NV21);
    Handle h;
    const int64_t allocs = CvxTestAllocCount();
    EXPECT_EQ(h.process(set.set(), out.get()), c.result);
    EXPECT_EQ(CvxTestAllocCount(), allocs);
    EXPECT_TRUE(out.untouched());
    EXPECT_TRUE(out.guardsIntact());
    for (size_t i = 0; i < burst.images.size() && !c.resize; ++i) {
      EXPECT_EQ(Planes(burst.images[i]), before[i]);
    }
  }
}

// Packed input runs on NV21 copies from the heap: a three-frame call and
// then a two-frame call leave no heap block; a call that fails in frame
// preparation leaves no tracker, and the next call prepares again.
TEST(EngineEntry, PackedCopiesAndTheTrackerLastOneCall) {
  Scene scene(34);
  Burst three(scene, {View{0.45}, View{0.8}, View{1.3}}, kW, kH, IMG_FMT_YUYV);
  Burst two(scene, TwoExposures(), kW, kH, IMG_FMT_YUYV);
  CallSet set3(three), set2(two);
  GuardedImage out(kW, kH, IMG_FMT_YUYV);
  vtrtest::ResetSeam(vtrtest::NeutralStages());
  Handle h(HDR_MODE_DEFAULT, vtrtest::RecordingStages());
  const int64_t heap = CvxTestLiveBlocks(nullptr);
  ASSERT_EQ(h.process(set3.set(), out.get()), HDR_OK);
  EXPECT_EQ(CvxTestLiveBlocks(nullptr), heap);
  ASSERT_EQ(h.process(set2.set(), out.get()), HDR_OK);
  EXPECT_EQ(CvxTestLiveBlocks(nullptr), heap);
  for (const PlanarImage& copy : h.engine()->nv21Copies) EXPECT_EQ(copy.plane[0], nullptr);
  // Cancelled at registration's report: frame preparation fails.
  VTR_HDR_SetCallback(h.get(), vtrtest::SeamReport, nullptr);
  Seam().reports = 0;
  Seam().cancelAt = 1;
  EXPECT_EQ(h.process(set3.set(), out.get()), HDR_CANCELLED);
  EXPECT_EQ(h.engine()->tracker, nullptr);
  EXPECT_EQ(CvxTestLiveBlocks(nullptr), heap);
  Seam().cancelAt = 0;
  EXPECT_EQ(h.process(set3.set(), out.get()), HDR_OK);
  EXPECT_EQ(h.engine()->tracker, nullptr);
}

struct ParamCase {
  HdrParams in;
  HdrParams kept;
};

// Each word tested as unsigned: strength outside 0..100 becomes 25, the
// signed words outside -100..100 and the others outside 0..100 become 0.
TEST(EngineEntry, ParameterCorrections) {
  const ParamCase cases[] = {
      {{-3, 101, 100, {100, 101, -1, -100}}, {25, 0, 100, {100, 0, 0, -100}}},
      {{101, -100, 101, {0, 50, 100, 100}}, {25, -100, 0, {0, 50, 100, 100}}},
      {{100, 100, -1, {-1, 0, 0, 101}}, {100, 100, 0, {0, 0, 0, 0}}},
      {{0, -101, 0, {0, 0, 0, -101}}, {0, 0, 0, {0, 0, 0, 0}}},
      {{INT_MIN, INT_MIN, INT_MIN, {INT_MIN, INT_MIN, INT_MIN, INT_MIN}}, {25, 0, 0, {0, 0, 0, 0}}},
      {{INT_MAX, INT_MAX, INT_MAX, {INT_MAX, INT_MAX, INT_MAX, INT_MAX}}, {25, 0, 0, {0, 0, 0, 0}}},
  };
  vtrtest::TestPool pool;
  HdrEngine* e = nullptr;
  ASSERT_EQ(hdrCreateEngine(pool.mem(), HDR_MODE_DEFAULT, &e), HDR_OK);
  for (const ParamCase& c : cases) {
    hdrTakeParams(e, &c.in);
    EXPECT_EQ(e->strength, c.kept.strength) << c.in.strength;
    EXPECT_EQ(e->gammaBias, c.kept.gammaBias) << c.in.gammaBias;
    EXPECT_EQ(e->curveStrength, c.kept.curveStrength) << c.in.curveStrength;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e->modeWords[i], c.kept.modeWords[i]) << i;
  }
  EXPECT_EQ(hdrDestroyEngine(pool.mem(), e), HDR_OK);
}

// Through the exported function the corrected words are in the engine by the
// first stage and stay after the call.
TEST(EngineEntry, CorrectedParametersReachTheStagesAndStay) {
  Scene scene(35);
  Burst burst(scene, TwoExposures(), kW, kH, IMG_FMT_NV21);
  CallSet set(burst);
  PlanarImage out{};
  vtrtest::ResetSeam(vtrtest::NeutralStages());
  int32_t seen[3] = {-1, -1, -1};
  Seam().before = [&seen](int32_t stage, HdrEngine* e) {
    if (stage != vtrtest::kSeamPrepare) return;
    seen[0] = e->strength;
    seen[1] = e->gammaBias;
    seen[2] = e->curveStrength;
  };
  Handle h(HDR_MODE_DEFAULT, vtrtest::RecordingStages());
  ASSERT_EQ(h.process(set.set(), &out, HdrUserParams{-3, 101, 100}), HDR_OK);
  EXPECT_EQ(seen[0], 25);
  EXPECT_EQ(seen[1], 0);
  EXPECT_EQ(seen[2], 100);
  EXPECT_EQ(h.engine()->strength, 25);
  EXPECT_EQ(h.engine()->modeWords[0], 100);
  EXPECT_EQ(h.engine()->modeWords[3], 25);
}

}  // namespace
