// run_buffers.h: the per-call buffers of the main engine, which live from
// frame preparation to the end of one VTR_HDR_Process call.
#ifndef ENGINE_RUN_BUFFERS_H_
#define ENGINE_RUN_BUFFERS_H_

#include <stdint.h>

#include "engine/engine.h"

// Frees every per-call buffer that is set and nulls its field. 0, or 4 for a
// null engine.
int32_t hdrFreeRunBuffers(CvxMemHandle mem, HdrEngine* engine);

#endif  // ENGINE_RUN_BUFFERS_H_
