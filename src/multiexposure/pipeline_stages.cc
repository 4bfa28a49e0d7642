// pipeline_stages.cc: the driver's own stages: the first stage, the tone
// parameters with the global curve, and the chroma stage.
#include "engine/frame_roles.h"
#include "fusion/base_layer.h"
#include "fusion/detail_gain.h"
#include "fusion/grid_prep.h"
#include "fusion/tone_curves.h"
#include "image/image.h"
#include "multiexposure/pipeline.h"

namespace {

// Block-map planes of the block chroma means: reference U and V (or V and
// U), then the darkest frame's.
constexpr int32_t kRefChromaPlane = 3;
constexpr int32_t kDarkChromaPlane = 8;
// Largest frame offset the grids can follow, in pixels.
constexpr int64_t kMaxFrameOffset = 64;
// Tone parameters: the strength above which the curves get stronger, the
// contrast base and its step with ready grids, the bias step, the gap sum
// below which the strength curve follows the contrast, the strength curve's
// offset otherwise, the cap of the strength curve.
constexpr int32_t kStrengthKnee = 25;
constexpr int32_t kContrastBase = 5;
constexpr int32_t kContrastGridStep = 20;
constexpr int32_t kBiasStep = 5;
constexpr int64_t kSmallGaps = 16;
constexpr int32_t kStrengthCurveOffset = 50;
constexpr int32_t kStrengthCurveCap = 100;
// The global curve's gain with and without the shadow boost.
constexpr double kShadowBoostGain = 1.2;

inline int64_t absI64(int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); }

}  // namespace

int32_t hdrPrepareStage(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[]) {
  if (engine == nullptr || frames == nullptr || engine->blockMaps == nullptr) return HDR_ERR_NOMEM;
  hdrOrderFrames(engine, engine->exposureRatio, engine->frameCount);
  const int64_t cells = int64_t(engine->blockColsPadded) * engine->blockRowsPadded;
  uint16_t* maps = engine->blockMaps;
  hdrBlockChromaSums(engine, frames, engine->refIndex, maps + kRefChromaPlane * cells,
                     maps + (kRefChromaPlane + 1) * cells);
  hdrBlockChromaSums(engine, frames, engine->darkIndex, maps + kDarkChromaPlane * cells,
                     maps + (kDarkChromaPlane + 1) * cells);
  // Both pairs are read before slot 0 or 1 is written.
  const int32_t dx = engine->frameOffsets[engine->darkIndex][0];
  const int32_t dy = engine->frameOffsets[engine->darkIndex][1];
  const int32_t bx = engine->frameOffsets[engine->brightIndex][0];
  const int32_t by = engine->frameOffsets[engine->brightIndex][1];
  engine->frameOffsets[0][0] = dx;
  engine->frameOffsets[0][1] = dy;
  engine->frameOffsets[1][0] = bx;
  engine->frameOffsets[1][1] = by;
  engine->slotShiftX[0] = dx;
  engine->slotShiftX[1] = bx;
  engine->slotShiftY[0] = dy;
  engine->slotShiftY[1] = by;
  if (absI64(dx) > kMaxFrameOffset || absI64(bx) > kMaxFrameOffset ||
      absI64(dy) > kMaxFrameOffset || absI64(by) > kMaxFrameOffset) {
    engine->status = HDR_ERR_MOTION;
  }
  return fusPrepareGrids(mem, engine);
}

int32_t hdrGlobalCurveStage(CvxMemHandle mem, HdrEngine* engine, int32_t bias) {
  if (engine == nullptr) return HDR_ERR_NOMEM;
  const double gain = engine->shadowBoost != 0 ? kShadowBoostGain : 1.0;
  return tmBuildGlobalCurve(engine, mem, bias, 0, kHdrCurveEntries, gain);
}

int32_t hdrToneParamStage(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[],
                          const PlanarImage out[]) {
  if (engine == nullptr || frames == nullptr || out == nullptr) return HDR_ERR_NOMEM;
  const int32_t width = frames[0].width;
  engine->blendRowWidth = width;
  const bool nv = out[0].format == IMG_FMT_NV12 || out[0].format == IMG_FMT_NV21;
  engine->blendChromaWidth = nv ? width : width / 2;
  const int32_t s = engine->strength, g = engine->gammaBias, c = engine->curveStrength;
  const int32_t extra = s > kStrengthKnee ? 2 * (s - kStrengthKnee) : 0;
  const int64_t gaps = absI64(engine->refBrightGapB) + absI64(engine->refBrightGapC);
  int32_t a = gaps < kSmallGaps ? extra : s - kStrengthCurveOffset;
  if (a < 0) a = 0;
  const int32_t contrast = extra + kContrastBase + (engine->gridsReady != 0 ? kContrastGridStep : 0);
  const int32_t curve = c + a < kStrengthCurveCap ? c + a : kStrengthCurveCap;
  const bool raw = engine->rawMode == 1;
  int32_t rc = tmBuildContrastCurve(engine, mem, contrast);
  if (rc == HDR_OK) rc = tmBuildStrengthCurve(engine, mem, curve);
  if (rc == HDR_OK) rc = hdrGlobalCurveStage(mem, engine, s > kStrengthKnee ? g - kBiasStep : g);
  if (rc == HDR_OK) {
    rc = raw ? tmBaseLayerRaw(mem, engine) : tmBaseLayer(mem, engine, out[0].width, out[0].height);
  }
  if (rc == HDR_OK) {
    rc = raw ? tmDetailGainLutRaw(mem, engine, s) : tmDetailGainLutMain(mem, engine, s);
  }
  return rc;
}

int32_t hdrChromaStage(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[]) {
  if (engine == nullptr) return HDR_ERR_NOMEM;
  const int32_t rc = hdrStagesOf(engine)->chromaFusion(mem, engine, frames);
  if (rc != HDR_OK) return rc;
  for (int32_t i = 0; i < engine->frameCount && i < 3; ++i) imgDestroy(&engine->thumbnails[i], mem);
  imgDestroy(&engine->workImage, mem);
  imgDestroy(&engine->workImage16, mem);
  return HDR_OK;
}
