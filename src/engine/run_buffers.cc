// run_buffers.cc: release of the main engine's per-call buffers.
#include "engine/run_buffers.h"

// No stage allocates per-call buffers yet, so there is nothing to free.
int32_t hdrFreeRunBuffers(CvxMemHandle, HdrEngine* engine) {
  if (engine == nullptr) return HDR_ERR_NOMEM;
  return HDR_OK;
}
