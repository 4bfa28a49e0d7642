// planning_stages.h: the real planning stages of a main-engine call in the
// pipeline's order, for tests that run them on a prepared engine: the first
// stage (block chroma means, offsets in role order, grid preparation), the
// weight maps, luminance matching, ghost detection, the tone-curve stage,
// the tone parameters (curves, base layer, detail gains), the luma offset
// maps and the grid refinement; after the blend preparation, the chroma
// stage (chroma fusion, then the thumbnails and work images go). The
// pipeline driver does the same around them; the parameter words are the
// defaults of a mode-0 call.
#ifndef TESTS_FUSION_PLANNING_STAGES_H_
#define TESTS_FUSION_PLANNING_STAGES_H_

#include <cstdint>
#include <cstdlib>

#include "align/ghost.h"
#include "engine/engine.h"
#include "engine/frame_roles.h"
#include "fusion/base_layer.h"
#include "fusion/chroma_fusion.h"
#include "fusion/detail_gain.h"
#include "fusion/grid_prep.h"
#include "fusion/grid_refine.h"
#include "fusion/luma_map_stage.h"
#include "fusion/luma_match.h"
#include "fusion/tone_curve_stage.h"
#include "fusion/tone_curves.h"
#include "fusion/weight_maps.h"

namespace vtrtest {

// The call's words as a default mode-0 call hands them over.
inline void SetDefaultWords(HdrEngine* e) {
  e->strength = 20;
  e->gammaBias = -10;
  e->curveStrength = 0;
  const int32_t words[4] = {100, 20, 70, 25};
  for (int32_t i = 0; i < 4; ++i) e->modeWords[i] = words[i];
}

// The pipeline's first stage: block chroma means of the reference and the
// darkest frame, offsets in role order, the offset status, grid preparation.
inline int32_t PrepareStage(CvxMemHandle mem, HdrEngine* e, const PlanarImage* frames) {
  const int64_t c = int64_t(e->blockColsPadded) * e->blockRowsPadded;
  hdrBlockChromaSums(e, frames, e->refIndex, e->blockMaps + 3 * c, e->blockMaps + 4 * c);
  hdrBlockChromaSums(e, frames, e->darkIndex, e->blockMaps + 8 * c, e->blockMaps + 9 * c);
  const int32_t dark[2] = {e->frameOffsets[e->darkIndex][0], e->frameOffsets[e->darkIndex][1]};
  const int32_t bright[2] = {e->frameOffsets[e->brightIndex][0],
                             e->frameOffsets[e->brightIndex][1]};
  e->frameOffsets[0][0] = dark[0];
  e->frameOffsets[0][1] = dark[1];
  e->frameOffsets[1][0] = bright[0];
  e->frameOffsets[1][1] = bright[1];
  e->slotShiftX[0] = dark[0];
  e->slotShiftX[1] = bright[0];
  e->slotShiftY[0] = dark[1];
  e->slotShiftY[1] = bright[1];
  const int32_t far = 64;
  if (std::abs(dark[0]) > far || std::abs(bright[0]) > far || std::abs(dark[1]) > far ||
      std::abs(bright[1]) > far) {
    e->status = HDR_ERR_MOTION;
  }
  return fusPrepareGrids(mem, e);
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

// The tone-parameter stage for output frames of out0's format and size.
inline int32_t ToneParamStage(CvxMemHandle mem, HdrEngine* e, const PlanarImage& out0) {
  const int32_t s = e->strength, g = e->gammaBias, c = e->curveStrength;
  const int32_t extra = s > 25 ? 2 * (s - 25) : 0;
  e->blendRowWidth = out0.width;
  const bool nv = out0.format == IMG_FMT_NV12 || out0.format == IMG_FMT_NV21;
  e->blendChromaWidth = nv ? out0.width : out0.width / 2;
  int32_t a = std::abs(e->refBrightGapB) + std::abs(e->refBrightGapC) < 16 ? extra : s - 50;
  if (a < 0) a = 0;
  int32_t rc = tmBuildContrastCurve(e, mem, extra + 5 + (e->gridsReady != 0 ? 20 : 0));
  if (rc == HDR_OK) rc = tmBuildStrengthCurve(e, mem, c + a < 100 ? c + a : 100);
  if (rc == HDR_OK) {
    rc = tmBuildGlobalCurve(e, mem, s > 25 ? g - 5 : g, 0, 4096, e->shadowBoost != 0 ? 1.2 : 1.0);
  }
  if (rc != HDR_OK) return rc;
  if (e->rawMode == 1) {
    rc = tmBaseLayerRaw(mem, e);
    if (rc == HDR_OK) rc = tmDetailGainLutRaw(mem, e, s);
  } else {
    rc = tmBaseLayer(mem, e, out0.width, out0.height);
    if (rc == HDR_OK) rc = tmDetailGainLutMain(mem, e, s);
  }
  return rc;
}

// From the first stage to the grid refinement on the engine's work frames,
// for output frames like out[0].
inline int32_t PlanningThroughRefinement(CvxMemHandle mem, HdrEngine* e, const PlanarImage* out) {
  SetDefaultWords(e);
  int32_t rc = PrepareStage(mem, e, e->workFrames);
  if (rc == HDR_OK) rc = EarlyPlanning(mem, e);
  if (rc == HDR_OK) rc = ToneParamStage(mem, e, out[0]);
  if (rc == HDR_OK) rc = tmLumaMapStage(mem, e, e->thumbnails, nullptr);
  if (rc == HDR_OK) rc = fusRefineGrids(mem, e);
  return rc;
}

// The chroma stage: chroma fusion, then the thumbnails and work images are
// destroyed, as the pipeline does after it.
inline int32_t ChromaStage(CvxMemHandle mem, HdrEngine* e) {
  const int32_t rc = fusChromaFusion(mem, e, e->workFrames);
  if (rc != HDR_OK) return rc;
  for (PlanarImage*& t : e->thumbnails) imgDestroy(&t, mem);
  imgDestroy(&e->workImage, mem);
  imgDestroy(&e->workImage16, mem);
  return HDR_OK;
}

}  // namespace vtrtest

#endif  // TESTS_FUSION_PLANNING_STAGES_H_
