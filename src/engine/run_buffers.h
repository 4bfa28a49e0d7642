// run_buffers.h: the per-call buffers of a main-engine call, sized from the
// first frame, and their release at the end of the call.
#ifndef ENGINE_RUN_BUFFERS_H_
#define ENGINE_RUN_BUFFERS_H_

#include <stdint.h>

#include "engine/engine.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Frame slots of every per-frame table.
constexpr int32_t HDR_FRAME_SLOTS = 3;
// Side of the engine's block grid in frame pixels, and the thumbnail scale.
constexpr int32_t HDR_BLOCK_SIZE = 32;
constexpr int32_t HDR_THUMB_FACTOR = 8;
// u16 planes of blockMaps.
constexpr int32_t HDR_BLOCK_MAP_PLANES = 12;
// Entries of a frame curve, of one histogram, and histograms per frame slot.
constexpr int32_t HDR_FRAME_CURVE_ENTRIES = 4096;
constexpr int32_t HDR_HISTOGRAM_BINS = 256;
constexpr int32_t HDR_HISTOGRAMS_PER_FRAME = 3;
// Entries of each registration point buffer (512 bytes of f32 or i32).
constexpr int32_t HDR_POINT_CAPACITY = 128;

// Thumbnail width or height of a frame side: an eighth, rounded down to even.
inline int32_t hdrThumbSide(int32_t frameSide) { return (frameSide / 16) * 2; }

// Sets frame 0's geometry and grid constants and allocates blockMaps, the
// histograms, frame curves, thumbnails, thumbnail copies and point buffers
// (cleared) of all three slots, the work images and the valid rectangles.
// Nothing is made at frame size: RAW frames are merged row by row. 0, or
// HDR_ERR_NOMEM at the first failure (what was made stays for
// hdrFreeRunBuffers).
int32_t hdrAllocRunBuffers(CvxMemHandle mem, HdrEngine* engine, const PlanarImage* first);

// Frees every per-call buffer that is set and nulls its field: the
// registration setup, thumbnails, copies, work images, face masks, maps,
// grids and the buffers later stages leave; sets sceneMode to 0. 0, or
// HDR_ERR_NOMEM for a null engine.
int32_t hdrFreeRunBuffers(CvxMemHandle mem, HdrEngine* engine);

#endif  // ENGINE_RUN_BUFFERS_H_
