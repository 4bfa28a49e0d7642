// pipeline.cc: the stage order of a main-engine call, its progress reports,
// the status and RAW exits, and the final blend with the crop and rescale.
#include "multiexposure/pipeline.h"

#include "align/ghost.h"
#include "engine/run_buffers.h"
#include "fusion/blend_prep.h"
#include "fusion/chroma_fusion.h"
#include "fusion/grid_refine.h"
#include "fusion/luma_map_stage.h"
#include "fusion/luma_match.h"
#include "fusion/raw_merge.h"
#include "fusion/tone_curve_stage.h"
#include "fusion/weight_maps.h"
#include "image/copy.h"
#include "multiexposure/crop_rescale.h"
#include "multiexposure/face_stage.h"
#include "multiexposure/final_blend.h"

namespace {

// Percent added after each of the five groups of stages.
constexpr int32_t kGroupProgress = 5;
// Mask value of a face box.
constexpr uint8_t kFaceBoxValue = 255;

const HdrStageTable kRealStages = {
    hdrPrepareStage,   hdrFaceStage,      fusWeightMaps,      fusWeightMapsRaw,
    fusMatchLuminance, gstDetectGhosts,   tmToneCurveStage,   hdrToneParamStage,
    tmLumaMapStage,    fusRefineGrids,    fusBlendPrepStage,  fusChromaFusion,
    fusFinalizeGrids,  fusMergeRaw,       hdrFinalBlend,      hdrCropRescale,
};

// With a callback, progress grows by 5 and is reported. 0, or HDR_CANCELLED
// when the callback answers 6.
int32_t reportGroup(HdrEngine* e, ProgressCallback cb, void* user) {
  if (cb == nullptr) return HDR_OK;
  e->progress += kGroupProgress;
  return cb(e->progress, 0, user) == HDR_CANCELLED ? HDR_CANCELLED : HDR_OK;
}

// The five groups of stages, each followed by its report; the first
// failure or cancellation ends them.
int32_t runGroups(CvxMemHandle mem, HdrEngine* e, const HdrStageTable* s, PlanarImage frames[],
                  int32_t count, PlanarImage out[], int32_t outIndex, ProgressCallback cb,
                  void* user) {
  PlanarImage** thumbs = e->thumbnails;
  int32_t rc = s->prepare(mem, e, frames);
  if (rc == HDR_OK) rc = reportGroup(e, cb, user);
  if (rc == HDR_OK) rc = s->face(mem, e);
  if (rc == HDR_OK) rc = (e->rawMode == 1 ? s->weightMapsRaw : s->weightMaps)(mem, e, thumbs);
  if (rc == HDR_OK) rc = s->matchLuminance(mem, e, thumbs);
  if (rc == HDR_OK) rc = s->ghosts(mem, e);
  if (rc == HDR_OK) rc = s->toneCurve(mem, e, thumbs, e->modeWords);
  if (rc == HDR_OK) rc = reportGroup(e, cb, user);
  if (rc == HDR_OK) rc = s->toneParams(mem, e, frames, out);
  if (rc == HDR_OK) rc = s->lumaMap(mem, e, thumbs, nullptr);
  if (rc == HDR_OK) rc = s->refineGrids(mem, e);
  if (rc == HDR_OK) rc = reportGroup(e, cb, user);
  if (rc == HDR_OK) rc = s->blendPrep(mem, e, frames, count, out, outIndex, cb, user);
  if (rc == HDR_OK) rc = reportGroup(e, cb, user);
  if (rc == HDR_OK) rc = hdrChromaStage(mem, e, frames);
  if (rc == HDR_OK && e->gridsReady == 1 && e->rawMode == 0) rc = s->finalizeGrids(mem, e);
  if (rc == HDR_OK) rc = reportGroup(e, cb, user);
  return rc;
}

// The common valid rectangle of the blended reference, rescaled into the
// other frame (two frames) or the brightest (three) and copied back only
// when that succeeded; then the unblended clone over it, when there is one.
int32_t cropAndRescale(CvxMemHandle mem, HdrEngine* e, const HdrStageTable* s,
                       PlanarImage frames[], int32_t count, const PlanarImage* clone) {
  if (count < 2) return HDR_OK;
  const int32_t ref = e->refIndex;
  const int32_t target = count == 2 ? (ref == 1 ? 0 : 1) : e->brightIndex;
  // cropRect is held as top, left, bottom, right.
  ImgRect rect{e->cropRect[1], e->cropRect[0], e->cropRect[3], e->cropRect[2]};
  int32_t rc = s->cropRescale(mem, &frames[ref], &frames[target], &rect);
  if (rc == HDR_OK) rc = imgCopy(&frames[ref], &frames[target]);
  if (rc == HDR_OK && clone != nullptr) rc = imgCopy(&frames[ref], clone);
  return rc;
}

// Sums the luma of a clipped box of a thumbnail plane.
int64_t boxSum(const PlanarImage* t, const ImgRect& r) {
  int64_t sum = 0;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t* row = t->plane[0] + int64_t(y) * t->pitch[0];
    for (int32_t x = r.left; x < r.right; ++x) sum += row[x];
  }
  return sum;
}

}  // namespace

const HdrStageTable* hdrDefaultStages() { return &kRealStages; }

const HdrStageTable* hdrStagesOf(const HdrEngine* engine) {
  return engine != nullptr && engine->stages != nullptr ? engine->stages : &kRealStages;
}

int32_t hdrFaceBoxes(CvxMemHandle mem, HdrEngine* e) {
  const PlanarImage* t0 = e->thumbnails[0];
  if (t0 == nullptr) return HDR_ERR_NOMEM;
  imgDestroy(&e->faceRectMask, mem);
  if (imgCreate(&e->faceRectMask, t0->width, t0->height, IMG_FMT_GRAY8, mem) != HDR_OK) {
    return HDR_ERR_NOMEM;
  }
  PlanarImage* mask = e->faceRectMask;
  CvxMemSet(mask->plane[0], 0, size_t(int64_t(mask->pitch[0]) * mask->height));
  const FaceDetectResult* faces = e->faces;
  if (faces == nullptr || faces->count < 1 || faces->rects == nullptr) return HDR_OK;
  const PlanarImage* dark = e->thumbnails[e->darkIndex];
  int64_t lowest = kFaceBoxValue;
  for (int32_t i = 0; i < faces->count; ++i) {
    const FaceRect& f = faces->rects[i];
    ImgRect r{f.left < 0 ? 0 : f.left, f.top < 0 ? 0 : f.top,
              f.right > t0->width ? t0->width : f.right,
              f.bottom > t0->height ? t0->height : f.bottom};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    const int64_t n = int64_t(r.right - r.left) * (r.bottom - r.top);
    for (int32_t y = r.top; y < r.bottom; ++y) {
      CvxMemSet(mask->plane[0] + int64_t(y) * mask->pitch[0] + r.left, kFaceBoxValue,
                size_t(r.right - r.left));
    }
    const int64_t mean = n == 0 || dark == nullptr ? 0 : (boxSum(dark, r) + n / 2) / n;
    if (mean < lowest) lowest = mean;
  }
  e->faceLuma = int32_t(lowest);
  return HDR_OK;
}

int32_t hdrRunPipeline(CvxMemHandle mem, HdrEngine* engine, PlanarImage frames[], int32_t count,
                       PlanarImage out[], int32_t outIndex, ProgressCallback cb, void* user) {
  if (engine == nullptr || frames == nullptr || out == nullptr) return HDR_ERR_PARAM;
  const HdrStageTable* s = hdrStagesOf(engine);
  engine->frameCount = count;
  engine->progress = 0;
  int32_t rc = hdrFaceBoxes(mem, engine);
  if (rc == HDR_OK) rc = runGroups(mem, engine, s, frames, count, out, outIndex, cb, user);
  if (rc != HDR_OK) return rc;
  // A condition a stage left in the status word ends the call, RAW or not.
  if (engine->status != 0) {
    rc = engine->status;
    engine->status = 0;
    hdrFreeRunBuffers(mem, engine);
    return rc;
  }
  if (engine->rawMode == 1) {
    rc = s->mergeRaw(mem, engine);
    hdrFreeRunBuffers(mem, engine);
    return rc;
  }
  // The unblended reference, for a ghost stage that chose it (three frames).
  PlanarImage* clone = nullptr;
  if (engine->bypass != 0 && count == 3) {
    rc = imgClone(&clone, &frames[engine->refIndex], mem);
  }
  if (rc == HDR_OK) rc = s->finalBlend(mem, engine, frames, cb, user);
  if (rc == HDR_OK) rc = cropAndRescale(mem, engine, s, frames, count, clone);
  imgDestroy(&clone, mem);
  hdrFreeRunBuffers(mem, engine);
  return rc;
}
