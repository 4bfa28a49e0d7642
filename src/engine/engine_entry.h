// engine_entry.h: the entry through which VTR_HDR_Process hands one call to
// an engine, and the placeholder that stands in while the main engine's
// pipeline is not built.
#ifndef ENGINE_ENGINE_ENTRY_H_
#define ENGINE_ENGINE_ENTRY_H_

#include <stdint.h>

#include "engine/engine.h"
#include "facedetect/face_result.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// An engine entry: fuses count frames for one call and writes the output.
using HdrEngineProcessFn = int32_t (*)(CvxMemHandle mem, HdrEngine* engine, PlanarImage frames[],
                                       int32_t count, PlanarImage* out, const HdrParams* params,
                                       ProgressCallback cb, void* user, FaceDetectResult* faces);

// The entry VTR_HDR_Process calls. Tests replace it with a recorder to see a
// call's hand-off; set returns the entry it replaced.
HdrEngineProcessFn hdrGetEngineProcessEntry();
HdrEngineProcessFn hdrSetEngineProcessEntry(HdrEngineProcessFn fn);

// Placeholder engine entry until the engine's pipeline exists: 3, no frame
// format is handled yet.
int32_t hdrEngineProcessPending(CvxMemHandle mem, HdrEngine* engine, PlanarImage frames[],
                                int32_t count, PlanarImage* out, const HdrParams* params,
                                ProgressCallback cb, void* user, FaceDetectResult* faces);

#endif  // ENGINE_ENGINE_ENTRY_H_
