// engine_entry.cc: the engine entry that VTR_HDR_Process calls, and the main
// engine's hand-off to frame preparation and the pipeline with its output.
#include "engine/engine_entry.h"

#include <atomic>

#include "align/tracker.h"
#include "altengine/alt_engine.h"
#include "engine/frame_prep.h"
#include "engine/run_buffers.h"
#include "image/yuyv_nv21.h"
#include "multiexposure/pipeline.h"

namespace {

// Parameter ranges: strength and the curve words 0..100, the two signed
// words -100..100, and what an out-of-range word becomes.
constexpr uint32_t kWordMax = 100;
constexpr uint32_t kSignedOffset = 100;
constexpr uint32_t kSignedSpan = 200;
constexpr int32_t kStrengthFallback = 25;

std::atomic<HdrEngineProcessFn> g_engineProcess{hdrEngineProcess};

bool isBayer(uint32_t format) {
  return format == IMG_FMT_BAYER16_RGGB || format == IMG_FMT_BAYER16_GRBG ||
         format == IMG_FMT_BAYER16_GBRG || format == IMG_FMT_BAYER16_BGGR;
}

// An NV21 record with both planes and pitches of at least its width.
bool nv21Usable(const PlanarImage& img) {
  return img.format == IMG_FMT_NV21 && img.width > 0 && img.height > 0 &&
         img.plane[0] != nullptr && img.plane[1] != nullptr && img.pitch[0] >= img.width &&
         img.pitch[1] >= img.width;
}

// Copies rows of bytes between planes of their own pitches.
void copyRows(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t bytes,
              int32_t rows) {
  for (int32_t y = 0; y < rows; ++y) {
    CvxMemCpy(dst + int64_t(y) * dstPitch, src + int64_t(y) * srcPitch, size_t(bytes));
  }
}

// The alternative engine; its failure sends frame 0 to an NV21 output.
int32_t altEntry(CvxMemHandle mem, HdrEngine* engine, PlanarImage frames[], int32_t count,
                 PlanarImage* out, const HdrParams* params, ProgressCallback cb, void* user,
                 const FaceDetectResult* faces) {
  if (engine->altEngine == nullptr) return HDR_ERR_BAD_ENGINE;
  const AltParams block = altBuildParams(engine->altEngine, params, faces);
  const int32_t rc = altProcess(mem, engine->altEngine, frames, count, out, &block, cb, user);
  if (rc != HDR_OK) hdrCopyFrameToOutput(out, frames, count, 0);
  return rc;
}

// The NV21 work copies of packed frames and their twin records.
void releasePackedCopies(HdrEngine* engine) {
  hdrFreeNv21Copies(engine);
  for (PlanarImage& rec : engine->nv21Out) rec = PlanarImage{};
}

// Everything of a failed call: buffers, copies, frame 0 into the output.
int32_t failCall(CvxMemHandle mem, HdrEngine* engine, PlanarImage frames[], int32_t count,
                 PlanarImage* out, int32_t rc) {
  hdrFreeRunBuffers(mem, engine);
  releasePackedCopies(engine);
  hdrCopyFrameToOutput(out, frames, count, 0);
  return rc;
}

}  // namespace

// The current entry (relaxed: it changes only in tests, between calls).
HdrEngineProcessFn hdrGetEngineProcessEntry() {
  return g_engineProcess.load(std::memory_order_relaxed);
}

HdrEngineProcessFn hdrSetEngineProcessEntry(HdrEngineProcessFn fn) {
  return g_engineProcess.exchange(fn != nullptr ? fn : hdrEngineProcess);
}

void hdrCopyFrameToOutput(PlanarImage* out, const PlanarImage frames[], int32_t count,
                          int32_t frameIndex) {
  if (out == nullptr || frames == nullptr || frameIndex < 0 || frameIndex >= count) return;
  const PlanarImage& f = frames[frameIndex];
  if (!nv21Usable(*out) || !nv21Usable(f) || f.width != out->width || f.height != out->height) {
    return;
  }
  copyRows(out->plane[0], out->pitch[0], f.plane[0], f.pitch[0], f.width, f.height);
  copyRows(out->plane[1], out->pitch[1], f.plane[1], f.pitch[1], f.width, f.height / 2);
}

void hdrTakeParams(HdrEngine* engine, const HdrParams* params) {
  const uint32_t strength = uint32_t(params->strength);
  const uint32_t bias = uint32_t(params->gammaBias);
  const uint32_t curve = uint32_t(params->curveStrength);
  engine->strength = strength > kWordMax ? kStrengthFallback : params->strength;
  engine->gammaBias = bias + kSignedOffset > kSignedSpan ? 0 : params->gammaBias;
  engine->curveStrength = curve > kWordMax ? 0 : params->curveStrength;
  for (int32_t i = 0; i < 3; ++i) {
    engine->modeWords[i] = uint32_t(params->modeWords[i]) > kWordMax ? 0 : params->modeWords[i];
  }
  const uint32_t last = uint32_t(params->modeWords[3]);
  engine->modeWords[3] = last + kSignedOffset > kSignedSpan ? 0 : params->modeWords[3];
}

int32_t hdrEngineProcess(CvxMemHandle mem, HdrEngine* engine, PlanarImage frames[], int32_t count,
                         PlanarImage* out, const HdrParams* params, ProgressCallback cb,
                         void* user, FaceDetectResult* faces) {
  if (engine == nullptr || params == nullptr) return HDR_ERR_PARAM;
  engine->faces = faces;
  if (engine->mode == HDR_MODE_ENGINE2) {
    return altEntry(mem, engine, frames, count, out, params, cb, user, faces);
  }
  // A set the stages cannot read is refused before anything is written.
  int32_t rc = hdrCheckFrameSet(frames, count);
  if (rc != HDR_OK) return rc;
  engine->rawMode = isBayer(frames[0].format) ? 1 : 0;
  rc = hdrPrepareFrames(mem, engine, frames, count, cb, user);
  if (rc != HDR_OK) return failCall(mem, engine, frames, count, out, rc);
  alnTrackerDestroy(mem, engine->tracker);
  hdrTakeParams(engine, params);

  const bool packed = frames[0].format == IMG_FMT_YUYV;
  PlanarImage* work = frames;
  PlanarImage* outSet = frames;
  if (packed) {
    for (int32_t i = 0; i < count; ++i) engine->nv21Out[i] = engine->nv21Copies[i];
    work = engine->nv21Copies;
    outSet = engine->nv21Out;
  }
  rc = hdrRunPipeline(mem, engine, work, count, outSet, 0, cb, user);
  if (rc != HDR_OK) return failCall(mem, engine, frames, count, out, rc);
  if (packed) {
    // A YUYV output of at most the frames' size; any other stays untouched.
    if (out != nullptr && out->format == IMG_FMT_YUYV) {
      (void)imgNv21ToYuyv(&engine->nv21Out[engine->refIndex], out);
    }
    releasePackedCopies(engine);
    return HDR_OK;
  }
  hdrCopyFrameToOutput(out, frames, count, engine->refIndex);
  return HDR_OK;
}
