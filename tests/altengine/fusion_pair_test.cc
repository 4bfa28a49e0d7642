// Two-frame fusion: the weight rules, the luma fusion, the face luma blend
// and the chroma-fusion task on its own thread and private manager.
#include "altengine/fusion_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "altengine/plane_view.h"
#include "altengine/tone_pair.h"
#include "fusion_fixture.h"
#include "image/thread.h"
#include "support/coded_image.h"

namespace {

using vtrtest::At;
using vtrtest::FillPlane;
using vtrtest::FillRandomPlane;
using vtrtest::FusionCall;
using vtrtest::Snapshot;

TEST(AltFaceLiftTable, EndsMiddleAndHash) {
  uint8_t lut[256];
  altFaceLiftTable(lut);
  EXPECT_EQ(lut[0], 1);
  EXPECT_EQ(lut[128], 140);
  EXPECT_EQ(lut[255], 255);
  for (int32_t i = 1; i < 256; ++i) EXPECT_GE(lut[i], lut[i - 1]) << i;
  // Built with pow in double precision: the same table on every target.
  EXPECT_EQ(vtrtest::HashRows(lut, 256, 256, 1), 236270224u);
}

TEST(AltPairWeights, RulesByTable) {
  struct Case {
    uint8_t x, y, z, wa, wr;  // soft maps, face mask, weights before
    uint8_t ea, er;           // after
  };
  const Case cases[] = {
      {100, 100, 0, 1, 2, 200, 50},  // x >= y > 0
      {200, 10, 90, 1, 2, 255, 5},   // 2x limited to 255; z not read
      {9, 150, 90, 1, 2, 4, 255},    // x < y
      {0, 0, 33, 70, 80, 0, 128},    // z > 32
      {0, 0, 32, 70, 100, 0, 128},   // z <= 32: WR = max(4z, WR), WA = 128 - WR
      {0, 0, 32, 70, 130, 0, 130},   // WR above 128: WA held at 0
      {0, 0, 10, 70, 20, 88, 40},   {0, 0, 10, 70, 60, 68, 60},
      {0, 0, 0, 70, 60, 70, 60},  // no face: unchanged
  };
  const int32_t n = int32_t(sizeof(cases) / sizeof(cases[0]));
  for (bool withFace : {true, false}) {
    for (int32_t i = 0; i < n; ++i) {
      const Case& c = cases[i];
      uint8_t wa = c.wa, wr = c.wr;
      altPairWeights(&wa, 1, &wr, 1, &c.x, 1, &c.y, 1, withFace ? &c.z : nullptr, 1, 1, 1);
      const bool faceRule = c.x == 0 && c.y == 0;
      EXPECT_EQ(wa, withFace || !faceRule ? c.ea : c.wa) << "case " << i << " face " << withFace;
      EXPECT_EQ(wr, withFace || !faceRule ? c.er : c.wr) << "case " << i << " face " << withFace;
    }
  }
}

// Random work images, weights, soft maps and masks of a two-frame call.
void FillPair(FusionCall& c, uint32_t seed) {
  AltEngine* e = c.e();
  for (int32_t i = 0; i < 2; ++i) {
    for (int p = 0; p < 3; ++p) {
      FillRandomPlane(e->thumbnails[i], p, seed + 10 * i + p, p == 0 ? 5 : 60, p == 0 ? 250 : 200);
      FillRandomPlane(e->corrections[i], p, seed + 20 + 10 * i + p);
    }
    FillRandomPlane(e->weights[i], 0, seed + 40 + i);
    FillRandomPlane(e->blendMasks[i], 0, seed + 50 + i);
  }
  FillRandomPlane(e->darkUseSoft, 0, seed + 60, 0, 40);
  FillRandomPlane(e->ghostSoft, 0, seed + 61, 0, 40);
  FillRandomPlane(e->pairMaskA, 0, seed + 62, 0, 64);
  FillPlane(e->pairMaskB, 0, [](int32_t x, int32_t y) { return x > 3 && y > 2 ? 255 : 0; });
  FillPlane(e->darkUseMask, 0, [](int32_t x, int32_t) { return x % 7 == 0 ? 255 : 0; });
  FillPlane(e->darkGhostMask, 0, [](int32_t, int32_t y) { return y % 5 == 0 ? 255 : 0; });
  for (int p = 0; p < 3; ++p) FillRandomPlane(e->fused, p, seed + 70 + p);
  for (int32_t y = 0; y < c.h(); ++y) {
    vtrtest::FillRandom(e->fusedLuma->plane[0] + int64_t(y) * e->fusedLuma->pitch[0],
                        size_t(2 * c.w()), seed + 80 + uint32_t(y));
  }
  e->ghostOverSaturation = 0;
  e->ghostOverHighlight = 1;
  e->faceCount = 1;
  // The tone words as mode 256 passes them, with a caller's strength.
  e->params.mode = 256;
  e->params.strength = 20;
  e->params.contrast = 30;
}

std::vector<int16_t> Luma16(const PlanarImage* img) {
  std::vector<int16_t> v;
  for (int32_t y = 0; y < img->height; ++y) {
    const auto* row = reinterpret_cast<const int16_t*>(img->plane[0] + int64_t(y) * img->pitch[0]);
    v.insert(v.end(), row, row + img->width);
  }
  return v;
}

std::vector<int16_t> Times16(const PlanarImage* img) {
  std::vector<int16_t> v;
  for (uint8_t s : Snapshot(img, 0)) v.push_back(int16_t(16 * s));
  return v;
}

// Weights that leave one input alone give it back exactly (times 16),
// before the tone stage.
TEST(AltFuseLumaPair, OneSidedWeightsGiveThatFrame) {
  FusionCall c(60, 44);
  AltEngine* e = c.e();
  FillPair(c, 5);
  FillPlane(e->darkUseSoft, 0, 0);
  FillPlane(e->ghostSoft, 0, 0);
  FillPlane(e->pairMaskA, 0, 0);
  FillPlane(e->weights[0], 0, 0);
  FillPlane(e->weights[1], 0, 0);
  ASSERT_EQ(altFuseLumaUntonedPair(c.mem(), e), HDR_OK);
  EXPECT_EQ(Luma16(e->fusedLuma), Times16(e->thumbnails[1])) << "both weights 0: the reference";
  FillRandomPlane(e->weights[0], 0, 9);
  FillPlane(e->pairMaskA, 0, 200);  // z > 32: WA = 0, WR = 128
  ASSERT_EQ(altFuseLumaUntonedPair(c.mem(), e), HDR_OK);
  EXPECT_EQ(Luma16(e->fusedLuma), Times16(e->thumbnails[1])) << "face: the reference";
  FillPlane(e->darkUseSoft, 0, 255);  // WA = 255, WR = 0
  ASSERT_EQ(altFuseLumaUntonedPair(c.mem(), e), HDR_OK);
  EXPECT_EQ(Luma16(e->fusedLuma), Times16(e->thumbnails[0])) << "dark frame wins";
  // The roles come from the engine.
  e->darkIndex = 1;
  e->refIndex = 0;
  ASSERT_EQ(altFuseLumaUntonedPair(c.mem(), e), HDR_OK);
  EXPECT_EQ(Luma16(e->fusedLuma), Times16(e->thumbnails[1]));
  e->refIndex = -1;
  EXPECT_EQ(altFuseLumaUntonedPair(c.mem(), e), HDR_ERR_PARAM);
}

// The tone stage runs last, on the fused luma, with the engine's tone words
// and ghost flag: the result is the luma part followed by the tone stage.
TEST(AltFuseLumaPair, TheToneStageRunsAtItsEnd) {
  FusionCall c(60, 44);
  AltEngine* e = c.e();
  FillPair(c, 21);
  ASSERT_EQ(altFuseLumaPair(c.mem(), e), HDR_OK);
  const std::vector<int16_t> toned = Luma16(e->fusedLuma);
  for (int16_t v : toned) {
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 1023);
  }
  ASSERT_EQ(altFuseLumaUntonedPair(c.mem(), e), HDR_OK);
  EXPECT_NE(Luma16(e->fusedLuma), toned);
  ASSERT_EQ(altToneStagePair(c.mem(), e), HDR_OK);
  EXPECT_EQ(Luma16(e->fusedLuma), toned);
  // Another contrast gives another result.
  e->params.contrast = 0;
  ASSERT_EQ(altFuseLumaPair(c.mem(), e), HDR_OK);
  EXPECT_NE(Luma16(e->fusedLuma), toned);
}

// A failure in the fusion leaves the luma as it was; one in the tone stage
// (its last two allocations) leaves the fused luma before tone mapping.
TEST(AltFuseLumaPair, EveryFailedAllocationLeavesTheLumaUnchanged) {
  FusionCall c(42, 34);
  AltEngine* e = c.e();
  FillPair(c, 8);
  FusionCall untonedRun(42, 34);
  FillPair(untonedRun, 8);
  ASSERT_EQ(altFuseLumaUntonedPair(untonedRun.mem(), untonedRun.e()), HDR_OK);
  const std::vector<int16_t> untoned = Luma16(untonedRun.e()->fusedLuma);
  const std::vector<int16_t> before = Luma16(e->fusedLuma);
  int32_t failures = 0;
  vtrtest::ForEachAllocFailureIn(
      c.pool(), [&]() { return altFuseLumaPair(c.mem(), e); },
      [&](int32_t rc, int64_t n, bool injected) {
        if (!injected) {
          EXPECT_EQ(rc, HDR_OK);
          EXPECT_NE(Luma16(e->fusedLuma), before);
          EXPECT_NE(Luma16(e->fusedLuma), untoned);
          return;
        }
        ++failures;
        EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
        EXPECT_EQ(Luma16(e->fusedLuma), n <= 5 ? before : untoned) << n;
      });
  EXPECT_EQ(failures, 7);  // two images of two blocks each, one pyramid; the tone stage's two
}

// Constant planes: R's luma 100, fused luma 60. Where the final mask M is
// 0 the fused luma stays; where it is 255 the lifted luma L[100] and the
// fused luma blend 4080 : 16 at every level.
TEST(AltFaceLumaPair, MaskRulesOnConstantPlanes) {
  uint8_t lut[256];
  altFaceLiftTable(lut);
  const int32_t lifted = (16 * lut[100] * 4080 + 16 * 60 * 16 + 2048) / 4096 >> 4;
  ASSERT_NE(lifted, 60);
  struct Case {
    const char* name;
    uint8_t maskA, maskB, use, ghost;
    int32_t flagSat, flagHigh;
    int32_t want;
  };
  const Case cases[] = {
      {"no masks", 0, 0, 0, 0, 0, 0, 60},
      {"face mask A", 255, 0, 0, 0, 0, 0, lifted},
      {"dark use clears", 255, 0, 255, 0, 0, 0, 60},
      {"ghost without flag", 0, 0, 0, 255, 0, 0, 60},
      {"ghost, first flag", 0, 0, 0, 255, 1, 0, lifted},
      {"ghost, second flag", 0, 0, 255, 255, 0, 1, lifted},
      {"rim of face mask B", 255, 255, 0, 0, 0, 0, 60},  // 20 x 16: all within 16 of the edge
  };
  for (const Case& k : cases) {
    FusionCall c(20, 16);
    AltEngine* e = c.e();
    FillPlane(e->thumbnails[1], 0, 100);
    FillPlane(e->fused, 0, 60);
    FillPlane(e->pairMaskA, 0, k.maskA);
    FillPlane(e->pairMaskB, 0, k.maskB);
    FillPlane(e->darkUseMask, 0, k.use);
    FillPlane(e->darkGhostMask, 0, k.ghost);
    e->ghostOverSaturation = k.flagSat;
    e->ghostOverHighlight = k.flagHigh;
    e->faceCount = 2;
    ASSERT_EQ(altFaceLumaPair(c.mem(), e), HDR_OK) << k.name;
    EXPECT_EQ(Snapshot(e->fused, 0), std::vector<uint8_t>(20 * 16, uint8_t(k.want))) << k.name;
  }
}

TEST(AltFaceLumaPair, NoFacesChangesAndAllocatesNothing) {
  FusionCall c(42, 34);
  AltEngine* e = c.e();
  FillPair(c, 2);
  e->faceCount = 0;
  const std::vector<uint8_t> y = Snapshot(e->fused, 0);
  const int64_t allocs = CvxTestAllocCount();
  EXPECT_EQ(altFaceLumaPair(c.mem(), e), HDR_OK);
  EXPECT_EQ(CvxTestAllocCount(), allocs);
  EXPECT_EQ(Snapshot(e->fused, 0), y);
}

TEST(AltFaceLumaPair, EveryFailedAllocationLeavesFusedUnchanged) {
  FusionCall c(42, 34);
  AltEngine* e = c.e();
  FillPair(c, 4);
  const std::vector<uint8_t> before = Snapshot(e->fused, 0);
  int32_t failures = 0;
  vtrtest::ForEachAllocFailureIn(
      c.pool(), [&]() { return altFaceLumaPair(c.mem(), e); },
      [&](int32_t rc, int64_t n, bool injected) {
        if (!injected) {
          EXPECT_EQ(rc, HDR_OK);
          EXPECT_NE(Snapshot(e->fused, 0), before);
          return;
        }
        ++failures;
        EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
        EXPECT_EQ(Snapshot(e->fused, 0), before) << n;
      });
  EXPECT_EQ(failures, 12);  // five images of two blocks each, two pyramids
}

TEST(AltFuseLumaPair, LumaAndFaceLumaHashTheSameOnEveryTarget) {
  FusionCall c(90, 160);
  AltEngine* e = c.e();
  FillPair(c, 13);
  // The luma before tone mapping (the tone stage has its own tests).
  ASSERT_EQ(altFuseLumaUntonedPair(c.mem(), e), HDR_OK);
  ASSERT_EQ(altFaceLumaPair(c.mem(), e), HDR_OK);
  const PlanarImage* l = e->fusedLuma;
  uint32_t h = vtrtest::HashRows(l->plane[0], l->pitch[0], 2 * l->width, l->height);
  h = vtrtest::HashRows(e->fused->plane[0], e->fused->pitch[0], c.w(), c.h(), h);
  EXPECT_EQ(h, 1753049414u);
}

// The record of the chroma task over a call's images, with its own work
// images from the call's pool and a private manager over a block of the
// given size (28 x w x h by default, as the two-frame process gives it).
class PairTask {
 public:
  explicit PairTask(FusionCall& c, size_t block = 0)
      : c_(c), block_(block != 0 ? block : size_t(28) * c.w() * c.h()) {
    AltEngine* e = c.e();
    mgr_ = CvxMemMgrCreate(block_.data(), block_.size());
    t.memory = mgr_;
    t.weightDark = e->weights[0];
    t.weightRef = e->weights[1];
    t.blendRef = e->blendMasks[1];
    t.useSoft = e->darkUseSoft;
    t.ghostSoft = e->ghostSoft;
    t.darkU = altPlaneView(e->thumbnails[0], 1);
    t.darkV = altPlaneView(e->thumbnails[0], 2);
    t.refU = altPlaneView(e->thumbnails[1], 1);
    t.refV = altPlaneView(e->thumbnails[1], 2);
    t.thumbDark = e->thumbnails[0];
    t.fused = e->fused;
    t.corrDark = e->corrections[0];
    t.corrRef = e->corrections[1];
    for (PlanarImage** img : {&t.workDark, &t.workRef, &t.chromaU, &t.chromaV}) {
      EXPECT_EQ(imgCreate(img, c.w(), c.h(), IMG_FMT_GRAY8, c.mem()), HDR_OK);
    }
    EXPECT_EQ(imgCreate(&t.result, c.w(), c.h(), IMG_FMT_GRAY16, c.mem()), HDR_OK);
    t.status = -1;
  }
  ~PairTask() {
    for (PlanarImage** img : {&t.workDark, &t.workRef, &t.chromaU, &t.chromaV, &t.result}) {
      imgDestroy(img, c_.mem());
    }
    CvxMemMgrDestroy(mgr_);
  }
  PairTask(const PairTask&) = delete;
  PairTask& operator=(const PairTask&) = delete;

  int64_t live() const { return CvxTestLiveBlocks(mgr_); }
  int32_t RunInline() {
    altFusionTaskPair(&t);
    return t.status;
  }

  FusionTaskPair t{};

 private:
  FusionCall& c_;
  std::vector<uint8_t> block_;
  CvxMemHandle mgr_ = nullptr;
};

// What the task writes: U and V of fused, planes 1 and 2 of both corrections.
std::vector<std::vector<uint8_t>> TaskOutputs(const AltEngine* e) {
  return {Snapshot(e->fused, 1),          Snapshot(e->fused, 2),
          Snapshot(e->corrections[0], 1), Snapshot(e->corrections[0], 2),
          Snapshot(e->corrections[1], 1), Snapshot(e->corrections[1], 2)};
}

// Fused chroma equal to the dark chroma (weight on it alone, fused luma
// equal to its luma so it is not rescaled), R's chroma 128: the difference
// d per column passes the dead zone under a smoothed mask of 255, and stays
// under a mask of 0.
TEST(AltFusionTaskPair, DeadZoneUnderTheSmoothedBlendMask) {
  const int32_t d[] = {4, 10, -4, -5, 5, -3, 0, 40, -40};
  const int32_t at255[] = {0, 6, 0, -1, 1, 0, 0, 36, -36};
  for (uint8_t g : {255, 0}) {
    FusionCall c(20, 16);
    AltEngine* e = c.e();
    FillPair(c, 1);
    FillPlane(e->thumbnails[0], 0, 100);
    FillPlane(e->fused, 0, 100);
    FillPlane(e->darkUseSoft, 0, 100);  // workDark 200, workRef 0
    FillPlane(e->ghostSoft, 0, 0);
    for (int p = 1; p <= 2; ++p) {
      FillPlane(e->thumbnails[0], p, [&](int32_t x, int32_t) { return uint8_t(128 + d[x % 9]); });
      FillPlane(e->thumbnails[1], p, 128);
    }
    FillPlane(e->blendMasks[1], 0, g);
    PairTask task(c);
    ASSERT_EQ(task.RunInline(), HDR_OK);
    for (int p = 1; p <= 2; ++p) {
      for (int32_t x = 0; x < 20; ++x) {
        const int32_t dd = g == 255 ? at255[x % 9] : d[x % 9];
        SCOPED_TRACE(testing::Message() << "g " << int(g) << " d " << d[x % 9] << " plane " << p);
        EXPECT_EQ(At(e->fused, p, x, 7), 128 + dd);
        EXPECT_EQ(At(e->corrections[1], p, x, 7), 128 + dd);
        EXPECT_EQ(At(e->corrections[0], p, x, 7), 128 + dd - d[x % 9]);
      }
    }
    EXPECT_EQ(task.live(), 0);
  }
}

// On its own thread, while this thread writes plane 0 of both correction
// maps and the guided-filter coefficients, the task gives what an inline run
// gives.
TEST(AltFusionTaskPair, OwnThreadEqualsInlineRun) {
  FusionCall c(42, 34);
  AltEngine* e = c.e();
  FillPair(c, 17);
  PairTask task(c);
  ASSERT_EQ(task.RunInline(), HDR_OK);
  const auto inlineOut = TaskOutputs(e);
  FillPair(c, 17);
  const std::vector<uint8_t> fusedY = Snapshot(e->fused, 0);
  task.t.status = -1;
  ThreadHandle th = thrCreate(altFusionTaskPair, &task.t);
  ASSERT_NE(th, ThreadHandle(0));
  const int64_t n = int64_t(c.w()) * c.h();
  for (int32_t pass = 0; pass < 20; ++pass) {
    for (int32_t i = 0; i < 2; ++i) FillPlane(e->corrections[i], 0, uint8_t(pass + i));
    for (int64_t k = 0; k < n; ++k) {
      e->coeffA[k] = int16_t(pass * k);
      e->coeffB[k] = int16_t(-pass);
    }
  }
  thrJoin(th, 0);
  thrRelease(th);
  EXPECT_EQ(task.t.status, HDR_OK);
  EXPECT_EQ(TaskOutputs(e), inlineOut);
  EXPECT_EQ(Snapshot(e->fused, 0), fusedY);
  EXPECT_EQ(task.live(), 0);
}

// Every allocation of the task is from its private manager: each failing
// one gives status 4 and leaves no block there (nor in the engine's pool).
TEST(AltFusionTaskPair, OutOfMemoryInThePrivateManager) {
  FusionCall c(42, 34);
  FillPair(c, 6);
  PairTask task(c);
  int32_t failures = 0;
  vtrtest::ForEachAllocFailureIn(
      c.pool(), [&]() { return task.RunInline(); },
      [&](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << n;
        EXPECT_EQ(task.live(), 0) << n;
        failures += injected ? 1 : 0;
      });
  EXPECT_EQ(failures, 5);  // two pyramids, the smoothed mask (two blocks), its table
  // A block too small for the first pyramid.
  PairTask small(c, 2048);
  EXPECT_EQ(small.RunInline(), HDR_ERR_NOMEM);
  EXPECT_EQ(small.live(), 0);
  // A missing image.
  PlanarImage* keep = task.t.chromaV;
  task.t.chromaV = nullptr;
  EXPECT_EQ(task.RunInline(), HDR_ERR_PARAM);
  task.t.chromaV = keep;
}

// The block of 28 x w x h bytes holds the task's pyramid and mask from
// small work sizes up. Below about 12 x 12 the box filter's table alone
// outgrows it: the task then reports 4 and leaves nothing behind.
TEST(AltFusionTaskPair, TheProcessBlockIsLargeEnough) {
  struct Case {
    int32_t w, h, status;
  };
  for (const Case& k : {Case{20, 16, HDR_OK}, Case{500, 374, HDR_OK}, Case{4, 6, HDR_ERR_NOMEM}}) {
    FusionCall c(k.w, k.h);
    FillPair(c, 3);
    PairTask task(c);
    EXPECT_EQ(task.RunInline(), k.status) << k.w << "x" << k.h;
    EXPECT_EQ(task.live(), 0);
  }
}

TEST(AltFusionTaskPair, ResultHashIsTheSameOnEveryTarget) {
  FusionCall c(90, 160);
  FillPair(c, 23);
  PairTask task(c);
  ASSERT_EQ(task.RunInline(), HDR_OK);
  uint32_t h = 2166136261u;
  for (const std::vector<uint8_t>& plane : TaskOutputs(c.e())) {
    h = vtrtest::HashRows(plane.data(), int64_t(plane.size()), int64_t(plane.size()), 1, h);
  }
  EXPECT_EQ(h, 2035549620u);
}

}  // namespace
