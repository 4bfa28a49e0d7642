// engine.cc: creation and destruction of the main engine's context, and its
// ghost-level and chroma-mode setters. In mode 256 the context only carries
// the alternative engine.
#include "engine/engine.h"

#include <cassert>

#include "altengine/alt_engine.h"
#include "engine/run_buffers.h"
#include "engine/tables.h"
#include "fusion/tone_curves.h"
#include "image/alloc.h"

namespace {

constexpr int32_t kCreationCurveStrength = 30;

// Entry i = 32768 / i truncated, entry 0 = 0.
void fillReciprocalLut(uint32_t* lut) {
  lut[0] = 0;
  for (int32_t i = 1; i < kHdrReciprocalEntries; ++i) lut[i] = uint32_t(32768 / i);
}

// Mode 256: the context holds the alternative engine and the mode only.
int32_t createAltContext(CvxMemHandle mem, HdrEngine* e) {
  int32_t rc = altCreateEngine(mem, &e->altEngine);
  if (rc != HDR_OK) return rc;
  e->altEngine->params.mode = HDR_MODE_ENGINE2;
  e->mode = HDR_MODE_ENGINE2;
  e->ready = 1;
  return HDR_OK;
}

// Allocates the main engine's kept tables and curve buffers in their fixed
// order; stops at the first failure, leaving what was made for destruction.
int32_t allocMainTables(CvxMemHandle mem, HdrEngine* e) {
  e->outputCurve8 = imgMemAllocArray<uint8_t>(mem, kHdrOutputCurveBytes);
  if (e->outputCurve8 == nullptr) return HDR_ERR_NOMEM;
  e->reciprocalLut = imgMemAllocArray<uint32_t>(mem, kHdrReciprocalEntries);
  if (e->reciprocalLut == nullptr) return HDR_ERR_NOMEM;
  e->globalCurve = imgMemAllocArray<uint16_t>(mem, kHdrCurveBufferBytes / 2);
  if (e->globalCurve == nullptr) return HDR_ERR_NOMEM;
  e->strengthCurve8 = imgMemAllocArray<uint8_t>(mem, kHdrCurveBufferBytes);
  if (e->strengthCurve8 == nullptr) return HDR_ERR_NOMEM;
  e->detailGainLut = imgMemAllocZeroed<uint16_t>(mem, kHdrDetailGainEntries);
  if (e->detailGainLut == nullptr) return HDR_ERR_NOMEM;
  for (uint8_t*& lut : e->matchLutToRef) {
    lut = imgMemAllocArray<uint8_t>(mem, kHdrMatchLutBytes);
    if (lut == nullptr) return HDR_ERR_NOMEM;
  }
  for (uint8_t*& lut : e->matchLutFromRef) {
    lut = imgMemAllocArray<uint8_t>(mem, kHdrMatchLutBytes);
    if (lut == nullptr) return HDR_ERR_NOMEM;
  }
  e->levelCurves[0] = imgMemAllocZeroed<uint16_t>(mem, 2 * kHdrLevelCurveEntries);
  if (e->levelCurves[0] == nullptr) return HDR_ERR_NOMEM;
  e->levelCurves[1] = e->levelCurves[0] + kHdrLevelCurveEntries;
  e->linearLut8 = kHdrLinearLut8;
  e->linearLut10 = kHdrLinearLut10;
  e->toneLut12 = kHdrToneLut12;
  e->outputLut12 = kHdrOutputLut12;
  e->bitCountLut = kHdrBitCountLut;
  e->fallLut = kHdrFallLut;
  return HDR_OK;
}

// The main engine: tables, the creation curves of strength 30, defaults.
int32_t createMainContext(CvxMemHandle mem, uint32_t mode, HdrEngine* e) {
  e->rawMode = 0;
  int32_t rc = allocMainTables(mem, e);
  if (rc != HDR_OK) return rc;
  fillReciprocalLut(e->reciprocalLut);
  rc = tmBuildContrastCurve(e, mem, kCreationCurveStrength);
  if (rc == HDR_OK) rc = tmBuildStrengthCurve(e, mem, kCreationCurveStrength);
  if (rc != HDR_OK) return rc;
  e->mode = mode;
  e->sceneMode = 0;
  e->gammaBias = 0;
  e->level = 0;
  e->strength = 25;
  e->sampleDivisor = 64;
  e->chromaDelta = 1;
  e->sampleBits = 10;
  e->attenuate = 1;
  e->unityLut = imgMemAllocArray<uint16_t>(mem, kHdrLevelCurveEntries);
  if (e->unityLut == nullptr) return HDR_ERR_NOMEM;
  for (int32_t i = 0; i < kHdrLevelCurveEntries; ++i) e->unityLut[i] = 256;
  e->ready = 1;
  return HDR_OK;
}

}  // namespace

// The context is cleared and stored in *out before anything else is made.
int32_t hdrCreateEngine(CvxMemHandle mem, uint32_t mode, HdrEngine** out) {
  if (out == nullptr) return HDR_ERR_PARAM;
  HdrEngine* e = imgMemAllocZeroed<HdrEngine>(mem, 1);
  if (e == nullptr) return HDR_ERR_NOMEM;
  *out = e;
  if (mode == HDR_MODE_ENGINE2) return createAltContext(mem, e);
  return createMainContext(mem, mode, e);
}

// Frees by pointer, never by flag, so a partly built context or one whose
// per-call buffers were already released is safe; the context goes last.
int32_t hdrDestroyEngine(CvxMemHandle mem, HdrEngine* engine) {
  if (engine == nullptr) return HDR_ERR_NOMEM;
  if (engine->mode == HDR_MODE_ENGINE2) {
    int32_t rc = altDestroyEngine(mem, engine->altEngine);
    if (rc == HDR_OK) engine->altEngine = nullptr;
    imgMemRelease(mem, engine);
    return rc;
  }
  if (engine->lumaOffsetGrids[0] != nullptr) {
    imgMemRelease(mem, engine->lumaOffsetGrids[0]);
    engine->lumaOffsetGrids[1] = nullptr;
    engine->lumaOffsetGrids[2] = nullptr;
  }
  for (PlanarImage*& img : engine->rawImages) imgDestroy(&img, mem);
  hdrFreeRunBuffers(mem, engine);
  imgMemRelease(mem, engine->globalCurve);
  imgMemRelease(mem, engine->strengthCurve8);
  imgMemRelease(mem, engine->outputCurve8);
  imgMemRelease(mem, engine->levelCurves[0]);
  engine->levelCurves[1] = nullptr;
  imgMemRelease(mem, engine->reciprocalLut);
  for (uint8_t*& lut : engine->matchLutToRef) imgMemRelease(mem, lut);
  for (uint8_t*& lut : engine->matchLutFromRef) imgMemRelease(mem, lut);
  imgMemRelease(mem, engine->detailGainLut);
  imgMemRelease(mem, engine->unityLut);
  imgMemRelease(mem, engine);
  return HDR_OK;
}

// Level 0..10 for the main engine (asserted); the alternative engine takes
// any level into its parameter block's level word.
int32_t hdrSetLevel(CvxMemHandle, HdrEngine* engine, int32_t level) {
  if (engine == nullptr) return HDR_ERR_PARAM;
  if (engine->mode == HDR_MODE_ENGINE2) {
    if (engine->altEngine == nullptr) return HDR_ERR_NOMEM;
    engine->altEngine->params.level = level;
    return HDR_OK;
  }
  assert(level >= 0 && level <= 10);
  engine->level = level;
  return HDR_OK;
}

// Stores the chroma mode; the alternative engine never reads it.
int32_t hdrSetChromaMode(CvxMemHandle, HdrEngine* engine, uint16_t mode) {
  if (engine == nullptr) return HDR_ERR_PARAM;
  engine->chromaMode = mode;
  return HDR_OK;
}
