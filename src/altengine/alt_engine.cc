// alt_engine.cc: creation, destruction and the process entry of the
// alternative engine.
#include "altengine/alt_engine.h"

#include "altengine/process_steps.h"
#include "engine/tables.h"
#include "image/alloc.h"

// Allocates a cleared context from mem, tags it, points its three tables at
// the library's fixed tables and marks it as owning its work images.
int32_t altCreateEngine(CvxMemHandle mem, AltEngine** out) {
  if (out == nullptr) return HDR_ERR_PARAM;
  AltEngine* e = imgMemAllocZeroed<AltEngine>(mem, 1);
  if (e == nullptr) return HDR_ERR_NOMEM;
  e->tag = ALT_ENGINE_TAG;
  e->linearLut8 = kHdrLinearLut8;
  e->linearLut10 = kHdrLinearLut10;
  e->outputLut12 = kHdrOutputLut12;
  e->ownsImages = 1;
  *out = e;
  return HDR_OK;
}

// Frees the context block; a context without the tag is left alone (31).
int32_t altDestroyEngine(CvxMemHandle mem, AltEngine* engine) {
  if (engine == nullptr || engine->tag != ALT_ENGINE_TAG) return HDR_ERR_BAD_ENGINE;
  imgMemRelease(mem, engine);
  return HDR_OK;
}

// Copies the words unchanged: the main engine's range corrections do not apply.
AltParams altBuildParams(const AltEngine* engine, const HdrParams* params,
                         const FaceDetectResult* faces) {
  AltParams block{};
  block.mode = engine->params.mode;
  block.strength = params->strength;
  block.gammaBias = params->gammaBias;
  block.curveStrength = params->curveStrength;
  block.blackPoint = params->modeWords[0];
  block.gammaStrength = params->modeWords[1];
  block.whitePoint = params->modeWords[2];
  block.contrast = params->modeWords[3];
  block.level = engine->params.level;
  block.faces = faces;
  return block;
}

namespace {

bool hasPlanes(const PlanarImage& img) {
  return img.plane[0] != nullptr && img.plane[1] != nullptr;
}

bool pitchesHold(const PlanarImage& img) {
  return img.pitch[0] >= img.width && img.pitch[1] >= img.width;
}

// The checks of a call in their order, before anything is written.
int32_t checkCall(const AltEngine* engine, const PlanarImage frames[], int32_t count,
                  const PlanarImage* out, const AltParams* params) {
  if (count != 2 && count != 3) return HDR_ERR_PARAM;
  if (engine == nullptr || engine->tag != ALT_ENGINE_TAG) return HDR_ERR_BAD_ENGINE;
  if (frames == nullptr || out == nullptr || params == nullptr || !hasPlanes(*out)) {
    return HDR_ERR_PARAM;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!hasPlanes(frames[i])) return HDR_ERR_PARAM;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (frames[i].format != IMG_FMT_NV21) return HDR_ERR_FORMAT;
  }
  if (out->format != IMG_FMT_NV21) return HDR_ERR_FORMAT;
  const int32_t W = frames[0].width, H = frames[0].height;
  for (int32_t i = 0; i < count; ++i) {
    if (frames[i].width != W || frames[i].height != H || !pitchesHold(frames[i])) {
      return HDR_ERR_PARAM;
    }
  }
  if (W <= 0 || H <= 0 || (W & 1) != 0 || (H & 1) != 0) return HDR_ERR_PARAM;
  const AltGeometry g =
      altCallGeometry(W, H, count == 3 ? kAltScaleSideTriple : kAltScaleSidePair);
  if (g.w < kAltMinWorkSide || g.h < kAltMinWorkSide) return HDR_ERR_PARAM;
  if (out->width < 1 || out->height < 1 || !pitchesHold(*out)) return HDR_ERR_PARAM;
  return HDR_OK;
}

}  // namespace

// Every check runs here for both counts, before either driver writes
// anything; the per-call fields are cleared so that no call depends on the
// handle's earlier ones.
int32_t altProcess(CvxMemHandle mem, AltEngine* engine, PlanarImage frames[], int32_t count,
                   PlanarImage* out, const AltParams* params, ProgressCallback cb, void* user) {
  const int32_t rc = checkCall(engine, frames, count, out, params);
  if (rc != HDR_OK) return rc;
  altClearCallState(engine);
  if (count == 2) return altProcessPair(mem, engine, frames, count, out, params, cb, user);
  return altProcessTriple(mem, engine, frames, out, params, cb, user);
}
