// engine_entry.cc: the engine entry that VTR_HDR_Process calls, and the
// placeholders for the parts of the engine that do not exist yet.
#include "engine/engine_entry.h"

#include <atomic>

namespace {

std::atomic<HdrEngineProcessFn> g_engineProcess{hdrEngineProcessPending};

}  // namespace

// The current entry (relaxed: it changes only in tests, between calls).
HdrEngineProcessFn hdrGetEngineProcessEntry() {
  return g_engineProcess.load(std::memory_order_relaxed);
}

// Installs fn (null restores the default) and returns the previous entry.
HdrEngineProcessFn hdrSetEngineProcessEntry(HdrEngineProcessFn fn) {
  return g_engineProcess.exchange(fn != nullptr ? fn : hdrEngineProcessPending);
}

// Reports every format as not handled: fusion is not available yet.
int32_t hdrEngineProcessPending(CvxMemHandle, HdrEngine*, PlanarImage[], int32_t, PlanarImage*,
                                const HdrParams*, ProgressCallback, void*, FaceDetectResult*) {
  return HDR_ERR_FORMAT;
}

