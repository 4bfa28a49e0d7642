// call_setup.h: what VTR_HDR_Process prepares around the engine call: the
// face copies at thumbnail scale, the parameter block and the mode-dependent
// settings, and the CPU affinity of the calling thread.
#ifndef ENGINE_CALL_SETUP_H_
#define ENGINE_CALL_SETUP_H_

#include <sched.h>
#include <stdint.h>

#include "engine/engine.h"
#include "engine/handle.h"
#include "vantrel_hdr.h"

// Copies the caller's faces into the handle, every coordinate divided by 8
// toward zero. All faces or none: a missing array, a negative coordinate or
// value, or an empty box (right <= left or bottom <= top) leaves none, and
// so does a failed allocation of the copies (from the heap).
void hdrCopyFaces(HdrHandle* h, const HdrFaceInput* faces);

// Frees the face copies and empties the handle's face record.
void hdrReleaseFaces(HdrHandle* h);

// True for the modes with the full parameter set (0 and 1024).
bool hdrIsFullMode(uint32_t mode);

// The seven engine words: the caller's three, then the four of the mode.
HdrParams hdrBuildParams(uint32_t mode, const HdrUserParams& user);

// Ghost level of a call: 8 in the full modes, else 6.
int32_t hdrModeLevel(uint32_t mode);

// The calling thread's affinity mask, saved before it is pinned.
struct HdrAffinity {
  cpu_set_t saved;
  bool valid;  // saving succeeded, so the mask may be restored
};

// Saves the calling thread's mask and, when that succeeded, pins the thread
// to processors 4 to 7 (a host without them keeps its mask).
void hdrPinCallingThread(HdrAffinity* affinity);

// Restores the saved mask when saving succeeded.
void hdrRestoreCallingThread(const HdrAffinity* affinity);

#endif  // ENGINE_CALL_SETUP_H_
