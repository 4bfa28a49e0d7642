// final_blend.h: the full-resolution rendering of the fused, tone-mapped
// result on eight threads, one per row band of blendRect.
//
// The blend takes one block of W x 144 bytes (W = frame 0's width) from the
// engine's memory handle and gives each band a private memory manager over
// its W x 18-byte slice (a band whose manager cannot be made uses the heap);
// no two threads ever share a manager. Band 0 calls the progress callback
// on its own thread, not the caller's: a callback that touches thread-bound
// state (a JNI environment, for instance) must attach that thread itself.
#ifndef MULTIEXPOSURE_FINAL_BLEND_H_
#define MULTIEXPOSURE_FINAL_BLEND_H_

#include <stdint.h>

#include "engine/engine.h"
#include "multiexposure/band_range.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// What one band thread receives, and its result.
struct BandTask {
  CvxMemHandle mem;  // the band's private manager, or null for the heap
  HdrEngine* engine;
  const PlanarImage* frames;
  ProgressCallback cb;
  void* user;
  const BandRange* range;
  int32_t result;
};

// Band index of count (8) over blendRect's height H from its top y:
// rowOffset = (index H / count) & ~7, firstRow = y + rowOffset, endRow =
// y + (((index + 1) H / count) & ~7), the last band ending at y + H.
void hdrBandRows(const HdrEngine* engine, BandRange* out, int32_t index, int32_t count);

// Thread entry: runs the band worker with the task's fields into its result.
void* hdrBandThread(void* task);

// Renders one band with the renderer of frame 0's format: NV12 and NV21
// by fusRenderBand80x, YUV420P by fusRenderBand601, NV16 by
// fusRenderBand803, YUYV by fusRenderBand501 (the pipeline hands packed
// input over as NV21 work copies), the four Bayer formats by
// fusMergeRawBand (with the band's memory handle); every other format gives
// HDR_ERR_FORMAT. The frames are addressed with frame 0's size and pitches.
int32_t hdrBandWorker(CvxMemHandle mem, const BandRange* range, HdrEngine* engine,
                      const PlanarImage frames[], ProgressCallback cb, void* user);

// The final blend: the band block and managers, eight band threads joined
// in band order, the managers destroyed and the block freed. 0, or the first
// failure in band order: HDR_ERR_NOMEM when the block cannot be allocated
// (no thread starts), HDR_ERR_THREAD for a band whose thread cannot start
// (its rows stay as they were), or a band's own result (HDR_CANCELLED from
// band 0's callback once every band is joined).
int32_t hdrFinalBlend(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[],
                      ProgressCallback cb, void* user);

// The worker the band threads run; tests install a recorder. Set returns
// the worker it replaced (null restores hdrBandWorker).
using HdrBandWorkerFn = int32_t (*)(CvxMemHandle mem, const BandRange* range, HdrEngine* engine,
                                    const PlanarImage frames[], ProgressCallback cb, void* user);
HdrBandWorkerFn hdrSetBandWorker(HdrBandWorkerFn fn);

#endif  // MULTIEXPOSURE_FINAL_BLEND_H_
