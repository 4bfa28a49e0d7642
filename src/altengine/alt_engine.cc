// alt_engine.cc: creation, destruction and the process entry of the
// alternative engine.
#include "altengine/alt_engine.h"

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

// Two frames go straight to the two-frame driver; any count but 2 or 3 is
// refused before the tag is looked at, as the drivers expect.
int32_t altProcess(CvxMemHandle mem, AltEngine* engine, PlanarImage frames[], int32_t count,
                   PlanarImage* out, const AltParams* params, ProgressCallback cb, void* user) {
  if (count == 2) return altProcessPair(mem, engine, frames, count, out, params, cb, user);
  if (count != 3) return HDR_ERR_PARAM;
  if (engine == nullptr || engine->tag != ALT_ENGINE_TAG) return HDR_ERR_BAD_ENGINE;
  return altProcessTriple(mem, engine, frames, out, params, cb, user);
}
