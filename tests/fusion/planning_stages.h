// planning_stages.h: the real planning stages of a main-engine call in the
// pipeline's order, for tests that run them on a prepared engine: the
// pipeline's first stage (hdrPrepareStage), the weight maps, luminance
// matching, ghost detection, the tone-curve stage, the pipeline's tone
// parameters (hdrToneParamStage), the luma offset maps and the grid
// refinement; after the blend preparation, the pipeline's chroma stage
// (hdrChromaStage). The parameter words are the defaults of a mode-0 call.
#ifndef TESTS_FUSION_PLANNING_STAGES_H_
#define TESTS_FUSION_PLANNING_STAGES_H_

#include <cstdint>

#include "align/ghost.h"
#include "engine/engine.h"
#include "fusion/grid_refine.h"
#include "fusion/luma_map_stage.h"
#include "fusion/luma_match.h"
#include "fusion/tone_curve_stage.h"
#include "fusion/weight_maps.h"
#include "multiexposure/pipeline.h"

namespace vtrtest {

// The call's words as a default mode-0 call hands them over.
inline void SetDefaultWords(HdrEngine* e) {
  e->strength = 20;
  e->gammaBias = -10;
  e->curveStrength = 0;
  const int32_t words[4] = {100, 20, 70, 25};
  for (int32_t i = 0; i < 4; ++i) e->modeWords[i] = words[i];
}

// Weight maps; then luminance matching, ghost detection and the tone-curve
// stage.
inline int32_t EarlyPlanning(CvxMemHandle mem, HdrEngine* e) {
  int32_t rc = e->rawMode == 1 ? fusWeightMapsRaw(mem, e, e->thumbnails)
                               : fusWeightMaps(mem, e, e->thumbnails);
  if (rc == HDR_OK) rc = fusMatchLuminance(mem, e, e->thumbnails);
  if (rc == HDR_OK) rc = gstDetectGhosts(mem, e);
  if (rc == HDR_OK) rc = tmToneCurveStage(mem, e, e->thumbnails, e->modeWords);
  return rc;
}

// From the first stage to the grid refinement on the engine's work frames,
// for output frames like out[0].
inline int32_t PlanningThroughRefinement(CvxMemHandle mem, HdrEngine* e, const PlanarImage* out) {
  SetDefaultWords(e);
  int32_t rc = hdrPrepareStage(mem, e, e->workFrames);
  if (rc == HDR_OK) rc = EarlyPlanning(mem, e);
  if (rc == HDR_OK) rc = hdrToneParamStage(mem, e, e->workFrames, out);
  if (rc == HDR_OK) rc = tmLumaMapStage(mem, e, e->thumbnails, nullptr);
  if (rc == HDR_OK) rc = fusRefineGrids(mem, e);
  return rc;
}

// The pipeline's chroma stage: chroma fusion, then the thumbnails and work
// images go.
inline int32_t ChromaStage(CvxMemHandle mem, HdrEngine* e) {
  return hdrChromaStage(mem, e, e->workFrames);
}

}  // namespace vtrtest

#endif  // TESTS_FUSION_PLANNING_STAGES_H_
