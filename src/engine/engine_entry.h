// engine_entry.h: the entry through which VTR_HDR_Process hands one call to
// an engine, and the placeholders that stand in while the main engine's
// pipeline and the exposure recommendation are not built.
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

// Placeholder exposure recommendation: 2 for bad arguments (negLimit not
// below 0, posLimit or scale not above 0, a null pointer), else 3 with
// nothing written, since the recommendation is not built yet.
int32_t hdrDetectParametersPending(CvxMemHandle mem, const PlanarImage* preview, int32_t negLimit,
                                   int32_t posLimit, int32_t scale, int32_t outOffsets[3],
                                   int32_t* outCount);

#endif  // ENGINE_ENGINE_ENTRY_H_
