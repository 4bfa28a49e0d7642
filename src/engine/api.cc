// api.cc: the eight exported functions of libvantrel_hdr.so. No exception
// leaves them: every allocation reports failure by a null pointer.
#include "engine/call_setup.h"
#include "engine/engine.h"
#include "engine/engine_entry.h"
#include "engine/exposure_detect.h"
#include "engine/handle.h"
#include "image/alloc.h"
#include "vantrel_hdr.h"

std::atomic<uint32_t> initMode{HDR_MODE_DEFAULT};

namespace {

const VersionInfo kVersion = {2,
                              0,
                              12021,
                              1397,
                              "Vantrel_HDR_2.0.120211001.1397_#20555-6",
                              "09/21/2018",
                              "libvantrel_hdr: multi-exposure HDR fusion for camera bursts."};

}  // namespace

// Handle, 96 MiB pool and manager from the heap, then the engine for the
// mode. After a failure *out may hold a partly built handle for Uninit.
extern "C" VTR_HDR_API int32_t VTR_HDR_Init(HdrHandle** out, uint32_t mode) {
  if (out == nullptr) return HDR_ERR_PARAM;
  HdrHandle* h = imgMemAllocZeroed<HdrHandle>(nullptr, 1);
  *out = h;
  if (h == nullptr) return HDR_ERR_NOMEM;
  h->poolBlock = imgMemAlloc(nullptr, kHdrPoolBytes);
  if (h->poolBlock == nullptr) return HDR_ERR_NOMEM;
  h->memory = CvxMemMgrCreate(h->poolBlock, size_t(kHdrPoolBytes));
  if (h->memory == nullptr) return HDR_ERR_NOMEM;
  hdrReleaseFaces(h);
  initMode.store(mode, std::memory_order_relaxed);
  return hdrCreateEngine(h->memory, mode, &h->engine);
}

// Frees whatever the handle holds, partly built or not; *h keeps its value.
// Returns the engine's destruction result (4 when there was no engine).
extern "C" VTR_HDR_API int32_t VTR_HDR_Uninit(HdrHandle** h) {
  if (h == nullptr || *h == nullptr) return HDR_ERR_PARAM;
  HdrHandle* handle = *h;
  int32_t rc = hdrDestroyEngine(handle->memory, handle->engine);
  handle->engine = nullptr;
  hdrReleaseFaces(handle);
  if (handle->memory != nullptr) CvxMemMgrDestroy(handle->memory);
  handle->memory = nullptr;
  imgMemRelease(nullptr, handle->poolBlock);
  imgMemRelease(nullptr, handle);
  return rc;
}

// The same static record on every call.
extern "C" VTR_HDR_API const VersionInfo* VTR_HDR_GetVersion(void) { return &kVersion; }

// Defaults {strength 20, gammaBias -10, curveStrength 0}.
extern "C" VTR_HDR_API int32_t VTR_HDR_GetDefaultParam(HdrUserParams* out) {
  if (out == nullptr) return HDR_ERR_PARAM;
  *out = HdrUserParams{20, -10, 0};
  return HDR_OK;
}

// Index 0 records the set for the next VTR_HDR_Process; other valid indices
// only return 0.
extern "C" VTR_HDR_API int32_t VTR_HDR_PreProcess(HdrHandle* h, FrameSet* frames, int32_t index) {
  if (h == nullptr || frames == nullptr) return HDR_ERR_PARAM;
  if (index < 0 || index >= frames->count) return HDR_ERR_PARAM;
  if (index == 0) h->frames = frames;
  return HDR_OK;
}

// Keeps fn and user for every later call; a null handle is ignored.
extern "C" VTR_HDR_API void VTR_HDR_SetCallback(HdrHandle* h, ProgressCallback fn, void* user) {
  if (h == nullptr) return;
  h->callback = fn;
  h->callbackUser = user;
}

// Copies the faces, builds the parameters and settings from the process-wide
// mode (read once), pins the thread, runs the engine and undoes all three.
extern "C" VTR_HDR_API int32_t VTR_HDR_Process(HdrHandle* h, const HdrUserParams* params,
                                               const HdrFaceInput* faces, PlanarImage* out) {
  if (h == nullptr || out == nullptr || params == nullptr || h->frames == nullptr) {
    return HDR_ERR_PARAM;
  }
  HdrEngine* engine = h->engine;
  if (engine == nullptr || engine->ready == 0) return HDR_ERR_NOMEM;
  const uint32_t mode = initMode.load(std::memory_order_relaxed);
  hdrCopyFaces(h, faces);
  HdrParams engineParams = hdrBuildParams(mode, *params);
  hdrSetLevel(h->memory, engine, hdrModeLevel(mode));
  if (hdrIsFullMode(mode)) hdrSetChromaMode(h->memory, engine, 2);
  HdrAffinity affinity;
  hdrPinCallingThread(&affinity);
  HdrEngineProcessFn process = hdrGetEngineProcessEntry();
  int32_t rc = process(h->memory, engine, h->frames->frames, h->frames->count, out,
                       &engineParams, h->callback, h->callbackUser, &h->faces);
  hdrReleaseFaces(h);
  hdrRestoreCallingThread(&affinity);
  return rc;
}

// Exposure offsets for the next burst from one preview frame, on the heap.
extern "C" VTR_HDR_API int32_t VTR_HDR_ParameterDetect(const PlanarImage* preview, int32_t negLimit,
                                                       int32_t posLimit, int32_t scale,
                                                       int32_t* outCount, int32_t outOffsets[3]) {
  return hdrDetectParameters(nullptr, preview, negLimit, posLimit, scale, outOffsets, outCount);
}
