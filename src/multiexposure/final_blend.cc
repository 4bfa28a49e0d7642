// final_blend.cc: band split, band threads and their private memory.
#include "multiexposure/final_blend.h"

#include <atomic>

#include "fusion/band_render_nv.h"
#include "fusion/band_render_nv16.h"
#include "fusion/band_render_yuv420p.h"
#include "fusion/band_render_yuyv.h"
#include "fusion/raw_merge.h"
#include "image/alloc.h"
#include "image/filter_guided.h"

namespace {

// Bytes of band memory per pixel of frame width, per band.
constexpr int64_t kBandBytesPerColumn = 18;
// The word the NV12/NV21 renderer receives before the strength.
constexpr int32_t kKernelConstant = 21;
// fltGuidedRunBands is handed HDR_BANDS tasks in one call, so raising HDR_BANDS past its limit
// must fail the build.
static_assert(HDR_BANDS <= kFltGuidedBands, "the band runner starts every band");

// Atomic because band threads load the pointer while hdrSetBandWorker may exchange it.
std::atomic<HdrBandWorkerFn> g_bandWorker{hdrBandWorker};

}  // namespace

// Offsets are rounded down to multiples of 8 from the rectangle's top, not from row 0 of the
// frame. With height 1000 and 8 bands, band 1 starts at 125 & ~7 = 120 and band 7 at 875 & ~7 =
// 872, running to 1000. Small heights leave some bands empty: with height 40, band 0 ends at 5 &
// ~7 = 0. On a null pointer or a count below 1, out stays unwritten.
void hdrBandRows(const HdrEngine* engine, BandRange* out, int32_t index, int32_t count) {
  if (engine == nullptr || out == nullptr || count < 1) return;
  const int64_t top = engine->blendRect[1], height = engine->blendRect[3];
  const int64_t offset = (int64_t(index) * height / count) & ~int64_t(7);
  out->index = index;
  out->rowOffset = int32_t(offset);
  out->firstRow = int32_t(top + offset);
  // This repeats the offset formula for index + 1, so a band ends exactly where the next begins,
  // with no gap or overlap. The last band skips the rounding, or the final rows of a height not
  // divisible by 8 would be lost.
  out->endRow = index == count - 1
                    ? int32_t(top + height)
                    : int32_t(top + ((int64_t(index + 1) * height / count) & ~int64_t(7)));
}

void* hdrBandThread(void* arg) {
  BandTask* task = static_cast<BandTask*>(arg);
  const HdrBandWorkerFn worker = g_bandWorker.load(std::memory_order_relaxed);
  task->result = worker(task->mem, task->range, task->engine, task->frames, task->cb, task->user);
  return nullptr;
}

int32_t hdrBandWorker(CvxMemHandle mem, const BandRange* range, HdrEngine* engine,
                      const PlanarImage frames[], ProgressCallback cb, void* user) {
  if (range == nullptr || engine == nullptr || frames == nullptr) return HDR_ERR_PARAM;
  int32_t count = engine->frameCount;
  // The local arrays hold three frames, so the count is clamped to 1 to 3; frame 0 is read even
  // when frameCount is 0.
  count = count < 1 ? 1 : (count > 3 ? 3 : count);
  uint8_t* planes[3][3] = {};
  int32_t ratios[3] = {};
  for (int32_t i = 0; i < count; ++i) {
    // The plane index comes first, so planes[p] is the list of plane p over the frames, the shape
    // in which the renderers take it. Slots past count stay null with a ratio of 0.
    for (int32_t p = 0; p < 3; ++p) planes[p][i] = frames[i].plane[p];
    ratios[i] = engine->exposureRatioQ10[i];
  }
  const PlanarImage& first = frames[0];
  const int32_t w = first.width, h = first.height;
  const int32_t* pitch = first.pitch;
  const int32_t* rect = engine->blendRect;
  const int32_t* offsets = &engine->frameOffsets[0][0];
  switch (first.format) {
    case IMG_FMT_NV12:
    case IMG_FMT_NV21:
      return fusRenderBand80x(range, engine, planes[0], w, h, pitch[0], planes[1], pitch[1], rect,
                              ratios, offsets, cb, user, kKernelConstant, engine->strength);
    case IMG_FMT_YUV420P:
      return fusRenderBand601(range, engine, planes[0], w, h, pitch[0], planes[1], pitch[1],
                              planes[2], pitch[2], rect, ratios, offsets, cb, user,
                              engine->strength);
    case IMG_FMT_NV16:
      return fusRenderBand803(range, engine, planes[0], w, h, pitch[0], planes[1], pitch[1], rect,
                              ratios, offsets, cb, user, engine->strength);
    case IMG_FMT_YUYV:
      return fusRenderBand501(range, engine, planes[0], w, h, pitch[0], rect, ratios, offsets, cb,
                              user, engine->strength);
    case IMG_FMT_BAYER16_RGGB:
    case IMG_FMT_BAYER16_GRBG:
    case IMG_FMT_BAYER16_GBRG:
    case IMG_FMT_BAYER16_BGGR: {
      uint16_t* raw[3];
      // All three slots are converted, whatever the count; those without a frame pass on as null.
      for (int32_t i = 0; i < 3; ++i) raw[i] = reinterpret_cast<uint16_t*>(planes[0][i]);
      return fusMergeRawBand(mem, range, engine, raw, w, h, pitch[0], rect, ratios, offsets, cb, user,
                             engine->strength);
    }
    default:
      return HDR_ERR_FORMAT;
  }
}

int32_t hdrFinalBlend(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[],
                      ProgressCallback cb, void* user) {
  if (engine == nullptr || frames == nullptr) return HDR_ERR_PARAM;
  // The slice is computed in 64 bits, and a negative width counts as 0. A width of 4000 gives
  // 72000 bytes per band.
  const int64_t slice = int64_t(frames[0].width > 0 ? frames[0].width : 0) * kBandBytesPerColumn;
  uint8_t* block = static_cast<uint8_t*>(imgMemAlloc(mem, slice * HDR_BANDS));
  if (block == nullptr) return HDR_ERR_NOMEM;
  BandRange ranges[HDR_BANDS];
  BandTask tasks[HDR_BANDS];
  void* args[HDR_BANDS];
  for (int32_t b = 0; b < HDR_BANDS; ++b) {
    hdrBandRows(engine, &ranges[b], b, HDR_BANDS);
    // A band without a manager of its own allocates from the heap.
    CvxMemHandle band = CvxMemMgrCreate(block + b * slice, size_t(slice));
    tasks[b] = BandTask{band, engine, frames, cb, user, &ranges[b], HDR_ERR_THREAD};
    args[b] = &tasks[b];
  }
  // A thread that cannot start leaves its task's HDR_ERR_THREAD in place.
  fltGuidedRunBands(hdrBandThread, args, HDR_BANDS, kFltSkipBand);
  int32_t rc = HDR_OK;
  // The loop does not stop at a failure, because every band's manager has to be destroyed. Only
  // the first failure is kept: if bands 2 and 5 fail, band 2's code is returned.
  for (BandTask& task : tasks) {
    CvxMemMgrDestroy(task.mem);
    if (rc == HDR_OK) rc = task.result;
  }
  // The block is freed only after the loop, since the managers lie inside it.
  CvxMemFree(mem, block);
  return rc;
}

HdrBandWorkerFn hdrSetBandWorker(HdrBandWorkerFn fn) {
  // A band thread loads the pointer once at its start, so an exchange during a blend affects only
  // bands that have not loaded it yet.
  return g_bandWorker.exchange(fn != nullptr ? fn : hdrBandWorker);
}
