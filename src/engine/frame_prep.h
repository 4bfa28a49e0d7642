// frame_prep.h: the first half of a main-engine call: NV21 work copies of
// packed frames, the call's buffers, thumbnails, exposure ratios, roles, the
// feature tracker on the reference thumbnail and the registration of the
// darkest and the brightest frame.
#ifndef ENGINE_FRAME_PREP_H_
#define ENGINE_FRAME_PREP_H_

#include <stdint.h>

#include "engine/engine.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Smallest frame the stages work on: one whole 32-pixel block, a 4 x 4
// thumbnail and with it every level of the tracker's pyramid.
constexpr int32_t HDR_MIN_FRAME_SIDE = 32;
// Corner cells of the tracker along the longer and the shorter thumbnail
// side, corners per cell and most points.
constexpr int32_t HDR_TRACKER_CELLS_LONG = 5;
constexpr int32_t HDR_TRACKER_CELLS_SHORT = 4;
constexpr int32_t HDR_TRACKER_PER_CELL = 5;
constexpr int32_t HDR_TRACKER_MAX_POINTS = 128;
// Scratch buffers of the registration setup and their size in bytes.
constexpr int32_t HDR_REG_SCRATCH_COUNT = 5;
constexpr int64_t HDR_REG_SCRATCH_BYTES = 512;

// 0 when count lies in 1..HDR_MAX_FRAMES and every frame has the format,
// width, height and plane pitches of frame 0, a format the engine reads, at least
// HDR_MIN_FRAME_SIDE pixels each way, and its planes with room for a row;
// HDR_ERR_PARAM or, for a format the engine does not read, HDR_ERR_FORMAT.
int32_t hdrCheckFrameSet(const PlanarImage frames[], int32_t count);

// Prepares and registers the frames of one call (see the file comment). The
// per-call words of the engine are reset first. 0 or the first error; what
// was allocated stays for hdrFreeRunBuffers and hdrFreeNv21Copies.
int32_t hdrPrepareFrames(CvxMemHandle mem, HdrEngine* engine, PlanarImage frames[], int32_t count,
                         ProgressCallback cb, void* user);

// The point block (2048 bytes, cleared: regRefX, regRefY, regFrameX,
// regFrameY 512 bytes apart), the setup's scratch buffers, regWorkImage of
// refThumb's size, then the tracker. 0 or HDR_ERR_NOMEM.
int32_t hdrSetupRegistration(CvxMemHandle mem, HdrEngine* engine, const PlanarImage* refThumb);

// Replaces the tracker by one on refThumb (5 x 4 cells when at least as wide
// as tall, else 4 x 5; 5 per cell; at most 128 points into regRefX,
// regRefY) and sets refPointCount. 0 or HDR_ERR_NOMEM.
int32_t hdrSetupTracker(CvxMemHandle mem, HdrEngine* engine, const PlanarImage* refThumb);

// An exposure ratio in Q10: 0.5 + 1024 x ratio, truncated (clamped to i32).
int32_t hdrRatioQ10(double ratio);

// Frees the heap blocks of the NV21 work copies of packed frames and clears
// their records, so that no later call frees them again.
void hdrFreeNv21Copies(HdrEngine* engine);

#endif  // ENGINE_FRAME_PREP_H_
