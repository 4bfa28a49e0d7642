// alt_pending.cc: placeholders for the alternative engine's two process
// drivers, which are not written yet. Both check what their callers promise
// and then report that no frame format can be fused so far.
#include "altengine/alt_engine.h"

// Placeholder two-frame driver: 31 for a bad context, else 3 (not available).
int32_t altProcessPair(CvxMemHandle, AltEngine* engine, PlanarImage[], int32_t, PlanarImage*,
                       const AltParams*, ProgressCallback, void*) {
  if (engine == nullptr || engine->tag != ALT_ENGINE_TAG) return HDR_ERR_BAD_ENGINE;
  return HDR_ERR_FORMAT;
}

// Placeholder three-frame driver: 3 (not available).
int32_t altProcessTriple(CvxMemHandle, AltEngine*, PlanarImage[], PlanarImage*,
                         const AltParams*, ProgressCallback, void*) {
  return HDR_ERR_FORMAT;
}
