// seam_stages.h: stage tables for whole calls through the pipeline's seam.
//
// The neutral table runs frame preparation's successors for real where they
// do not plan (the first stage, the face stage, the blend preparation, the
// grid finalisation, the RAW merge, the final blend, the crop) and replaces
// the planning stages: the grid refinement's slot writes the neutral
// planning of tests/fusion/blend_fixture.h into engine-owned blocks (the
// call's release frees them), the others do nothing.
//
// The recording table logs each stage's name, runs a test's hook, returns an
// injected code for one chosen stage and otherwise calls the inner table.
// One test uses it at a time (the state is global, as the table holds plain
// function pointers).
#ifndef TESTS_MULTIEXPOSURE_SEAM_STAGES_H_
#define TESTS_MULTIEXPOSURE_SEAM_STAGES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "fusion/blend_fixture.h"
#include "image/alloc.h"
#include "multiexposure/pipeline.h"

namespace vtrtest {

enum SeamStage {
  kSeamPrepare,
  kSeamFace,
  kSeamWeightMaps,
  kSeamWeightMapsRaw,
  kSeamMatchLuminance,
  kSeamGhosts,
  kSeamToneCurve,
  kSeamToneParams,
  kSeamLumaMap,
  kSeamRefineGrids,
  kSeamBlendPrep,
  kSeamChromaFusion,
  kSeamFinalizeGrids,
  kSeamMergeRaw,
  kSeamFinalBlend,
  kSeamCropRescale,
  kSeamStageCount
};

inline const char* SeamName(int32_t stage) {
  static const char* const kNames[kSeamStageCount] = {
      "prepare",     "face",         "weightMaps",   "weightMapsRaw", "matchLuminance",
      "ghosts",      "toneCurve",    "toneParams",   "lumaMap",       "refineGrids",
      "blendPrep",   "chromaFusion", "finalizeGrids", "mergeRaw",     "finalBlend",
      "cropRescale"};
  return stage >= 0 && stage < kSeamStageCount ? kNames[stage] : "?";
}

// Weights of the neutral planning (reference only unless a test says).
inline WeightFn& SeamWeights() {
  static WeightFn weights = ReferenceOnly;
  return weights;
}

// The neutral planning with engine-owned blocks.
inline int32_t SeamNeutralPlanning(CvxMemHandle mem, HdrEngine* e) {
  return NeutralPlanningOn(e, e->frameCount, SeamWeights(),
                           [mem](int64_t n) { return imgMemAllocZeroed<uint16_t>(mem, n); });
}

inline const HdrStageTable* NeutralStages() {
  static const HdrStageTable table = [] {
    HdrStageTable t = *hdrDefaultStages();
    t.weightMaps = [](CvxMemHandle, HdrEngine*, PlanarImage*[3]) { return int32_t(HDR_OK); };
    t.weightMapsRaw = t.weightMaps;
    t.matchLuminance = t.weightMaps;
    t.ghosts = [](CvxMemHandle, HdrEngine*) { return int32_t(HDR_OK); };
    t.toneCurve = [](CvxMemHandle, HdrEngine*, PlanarImage*[3], const int32_t*) {
      return int32_t(HDR_OK);
    };
    t.toneParams = [](CvxMemHandle, HdrEngine*, const PlanarImage[], const PlanarImage[]) {
      return int32_t(HDR_OK);
    };
    t.lumaMap = [](CvxMemHandle, HdrEngine*, PlanarImage*[3], void*) { return int32_t(HDR_OK); };
    t.refineGrids = SeamNeutralPlanning;
    t.chromaFusion = [](CvxMemHandle, HdrEngine*, const PlanarImage[]) { return int32_t(HDR_OK); };
    return t;
  }();
  return &table;
}

// What the recording table does in the current test.
struct SeamState {
  std::vector<std::string> log;  // stage names and "report N"
  int32_t failStage = -1;        // the stage that returns failCode instead of running
  int32_t failCode = HDR_ERR_NOMEM;
  int32_t cancelAt = 0;          // the report (1, 2, ...) the callback answers 6 to; 0 none
  int32_t reports = 0;
  const HdrStageTable* inner = nullptr;
  HdrEngine* engine = nullptr;  // the call's engine (the crop is not handed it)
  std::function<void(int32_t stage, HdrEngine* e)> before;  // runs before each stage
};

inline SeamState& Seam() {
  static SeamState state;
  return state;
}

// Starts a test's record over the inner table.
inline void ResetSeam(const HdrStageTable* inner) {
  Seam() = SeamState();
  Seam().inner = inner;
  SeamWeights() = ReferenceOnly;
}

// Logs a stage and runs the hook; true when the stage must fail.
inline bool SeamEnter(int32_t stage, HdrEngine* e) {
  SeamState& s = Seam();
  s.log.push_back(SeamName(stage));
  if (e != nullptr) s.engine = e;
  if (s.before) s.before(stage, s.engine);
  return s.failStage == stage;
}

// The progress callback of seam runs: logs "report N" and answers 6 at the
// chosen report.
inline int32_t SeamReport(int32_t percent, int32_t status, void*) {
  SeamState& s = Seam();
  EXPECT_EQ(status, 0);
  s.log.push_back("report " + std::to_string(percent));
  ++s.reports;
  return s.reports == s.cancelAt ? HDR_CANCELLED : 0;
}

inline const HdrStageTable* RecordingStages() {
  static const HdrStageTable table = {
      [](CvxMemHandle m, HdrEngine* e, const PlanarImage f[]) {
        return SeamEnter(kSeamPrepare, e) ? Seam().failCode : Seam().inner->prepare(m, e, f);
      },
      [](CvxMemHandle m, HdrEngine* e) {
        return SeamEnter(kSeamFace, e) ? Seam().failCode : Seam().inner->face(m, e);
      },
      [](CvxMemHandle m, HdrEngine* e, PlanarImage* t[3]) {
        return SeamEnter(kSeamWeightMaps, e) ? Seam().failCode : Seam().inner->weightMaps(m, e, t);
      },
      [](CvxMemHandle m, HdrEngine* e, PlanarImage* t[3]) {
        return SeamEnter(kSeamWeightMapsRaw, e) ? Seam().failCode
                                                : Seam().inner->weightMapsRaw(m, e, t);
      },
      [](CvxMemHandle m, HdrEngine* e, PlanarImage* t[3]) {
        return SeamEnter(kSeamMatchLuminance, e) ? Seam().failCode
                                                 : Seam().inner->matchLuminance(m, e, t);
      },
      [](CvxMemHandle m, HdrEngine* e) {
        return SeamEnter(kSeamGhosts, e) ? Seam().failCode : Seam().inner->ghosts(m, e);
      },
      [](CvxMemHandle m, HdrEngine* e, PlanarImage* t[3], const int32_t* w) {
        return SeamEnter(kSeamToneCurve, e) ? Seam().failCode : Seam().inner->toneCurve(m, e, t, w);
      },
      [](CvxMemHandle m, HdrEngine* e, const PlanarImage f[], const PlanarImage o[]) {
        return SeamEnter(kSeamToneParams, e) ? Seam().failCode
                                             : Seam().inner->toneParams(m, e, f, o);
      },
      [](CvxMemHandle m, HdrEngine* e, PlanarImage* t[3], void* u) {
        return SeamEnter(kSeamLumaMap, e) ? Seam().failCode : Seam().inner->lumaMap(m, e, t, u);
      },
      [](CvxMemHandle m, HdrEngine* e) {
        return SeamEnter(kSeamRefineGrids, e) ? Seam().failCode : Seam().inner->refineGrids(m, e);
      },
      [](CvxMemHandle m, HdrEngine* e, const PlanarImage f[], int32_t n, PlanarImage o[],
         int32_t i, ProgressCallback cb, void* u) {
        return SeamEnter(kSeamBlendPrep, e) ? Seam().failCode
                                            : Seam().inner->blendPrep(m, e, f, n, o, i, cb, u);
      },
      [](CvxMemHandle m, HdrEngine* e, const PlanarImage f[]) {
        return SeamEnter(kSeamChromaFusion, e) ? Seam().failCode
                                               : Seam().inner->chromaFusion(m, e, f);
      },
      [](CvxMemHandle m, HdrEngine* e) {
        return SeamEnter(kSeamFinalizeGrids, e) ? Seam().failCode
                                                : Seam().inner->finalizeGrids(m, e);
      },
      [](CvxMemHandle m, HdrEngine* e) {
        return SeamEnter(kSeamMergeRaw, e) ? Seam().failCode : Seam().inner->mergeRaw(m, e);
      },
      [](CvxMemHandle m, HdrEngine* e, const PlanarImage f[], ProgressCallback cb, void* u) {
        return SeamEnter(kSeamFinalBlend, e) ? Seam().failCode
                                             : Seam().inner->finalBlend(m, e, f, cb, u);
      },
      [](CvxMemHandle m, const PlanarImage* s, PlanarImage* d, ImgRect* r) {
        return SeamEnter(kSeamCropRescale, nullptr) ? Seam().failCode
                                                    : Seam().inner->cropRescale(m, s, d, r);
      },
  };
  return &table;
}

// The stage names of a log, reports left out.
inline std::vector<std::string> StagesOf(const std::vector<std::string>& log) {
  std::vector<std::string> stages;
  for (const std::string& entry : log) {
    if (entry.rfind("report", 0) != 0) stages.push_back(entry);
  }
  return stages;
}

}  // namespace vtrtest

#endif  // TESTS_MULTIEXPOSURE_SEAM_STAGES_H_
