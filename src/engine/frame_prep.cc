// frame_prep.cc: the first half of a main-engine call. Every frame is
// reduced by 8 into a thumbnail and measured, the frames get their roles, a
// tracker is built on the reference thumbnail, and the darkest and then the
// brightest frame are registered to the reference.
#include "engine/frame_prep.h"

#include "align/register.h"
#include "align/tracker.h"
#include "engine/frame_roles.h"
#include "engine/run_buffers.h"
#include "fusion/tone_curves.h"
#include "image/alloc.h"
#include "image/copy.h"
#include "image/downscale.h"
#include "image/image.h"
#include "image/numeric.h"
#include "image/yuyv_nv21.h"

namespace {

static_assert(sizeof(HdrEngine::regScratch) / sizeof(uint8_t*) == HDR_REG_SCRATCH_COUNT,
              "one engine field per scratch buffer of the registration setup");

// Q10 scale of the exposure ratios.
constexpr double kRatioQ10 = 1024.0;

// Bytes a row of plane 0 needs, and whether the format's chroma planes are
// used, for the formats the engine reads; false for any other format.
bool frameLayout(uint32_t format, int32_t width, int64_t* rowBytes, int32_t* planes) {
  switch (format) {
    case IMG_FMT_YUYV:
      *rowBytes = 2 * int64_t(width);
      *planes = 1;
      return true;
    case IMG_FMT_YUV420P:
      *rowBytes = width;
      *planes = 3;
      return true;
    case IMG_FMT_NV12:
    case IMG_FMT_NV21:
    case IMG_FMT_NV16:
      *rowBytes = width;
      *planes = 2;
      return true;
    case IMG_FMT_BAYER16_RGGB:
    case IMG_FMT_BAYER16_GRBG:
    case IMG_FMT_BAYER16_GBRG:
    case IMG_FMT_BAYER16_BGGR:
      *rowBytes = 2 * int64_t(width);
      *planes = 1;
      return true;
    default:
      return false;
  }
}

// Clears every word of the engine that a stage of the call only ever sets,
// so that a reused engine starts each call as a fresh one.
void resetCallState(HdrEngine* engine) {
  engine->refIndex = 0;
  engine->darkIndex = 0;
  engine->brightIndex = 0;
  engine->progress = 0;
  engine->status = 0;
  engine->bypass = 0;
  engine->gridsReady = 0;
  engine->excludedFrames = 0;
  engine->ghostDarkBlack = 0;
  engine->ghostShare = 0;
  engine->ghostBrightRefCells = 0;
  engine->brightSpotCount = 0;
  engine->darkMatchLevel = 0;
  engine->refPointCount = 0;
  engine->dispCols = 0;
  engine->dispRows = 0;
  for (int32_t i = 0; i < HDR_FRAME_SLOTS; ++i) {
    engine->regFailed[i] = 0;
    engine->frameOffsets[i][0] = 0;
    engine->frameOffsets[i][1] = 0;
    engine->exposureRatio[i] = 0.0;
    engine->exposureRatioQ10[i] = 0;
    for (int32_t k = 0; k < 3; ++k) engine->rawStats[i][k] = 0;
  }
  for (int32_t& edge : engine->cropRect) edge = 0;
}

// NV21 work copies of packed frames, from the heap.
int32_t makeNv21Copies(HdrEngine* engine, const PlanarImage frames[], int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t rc = imgAllocPlanes(&engine->nv21Copies[i], frames[i].width, frames[i].height,
                                IMG_FMT_NV21, nullptr);
    if (rc != HDR_OK) return rc;
    imgYuyvToNv21(&frames[i], &engine->nv21Copies[i]);
  }
  return HDR_OK;
}

// Thumbnail, exposure ratio and frame curve of frame i.
int32_t measureFrame(CvxMemHandle mem, HdrEngine* engine, int32_t i) {
  int32_t rc = imgDownscale(&engine->workFrames[i], engine->thumbnails[i], nullptr,
                            HDR_THUMB_FACTOR, engine->rawStats[i]);
  if (rc != HDR_OK) return rc;
  const double ratio = hdrExposureRatio(engine, engine->thumbnails[i], engine->histograms[i][0], i,
                                        engine->linearLut8);
  engine->exposureRatio[i] = ratio;
  engine->exposureRatioQ10[i] = hdrRatioQ10(ratio);
  return tmBuildFrameCurve(mem, ratio > 1.0 ? ratio : 1.0, engine->frameCurves[i]);
}

// Registers one frame and measures its aligned thumbnail again (the ratio
// keeps the first measurement).
int32_t registerAndRemeasure(CvxMemHandle mem, HdrEngine* engine, int32_t frame,
                             ProgressCallback cb, void* user) {
  int32_t rc = imgCopy(engine->regWorkImage, engine->thumbnails[frame]);
  if (rc != HDR_OK) return rc;
  rc = alnRegisterFrame(mem, engine, frame, cb, user);
  if (rc != HDR_OK) return rc;
  hdrExposureRatio(engine, engine->thumbnails[frame], engine->histograms[frame][0], frame,
                   engine->linearLut8);
  return HDR_OK;
}

}  // namespace

// Same format, size and readable planes for every frame of the set.
int32_t hdrCheckFrameSet(const PlanarImage frames[], int32_t count) {
  if (frames == nullptr || count < 1 || count > HDR_FRAME_SLOTS) return HDR_ERR_PARAM;
  int64_t rowBytes = 0;
  int32_t planes = 0;
  if (!frameLayout(frames[0].format, frames[0].width, &rowBytes, &planes)) return HDR_ERR_FORMAT;
  for (int32_t i = 0; i < count; ++i) {
    const PlanarImage& f = frames[i];
    if (f.format != frames[0].format || f.width != frames[0].width ||
        f.height != frames[0].height) {
      return HDR_ERR_PARAM;
    }
    if (f.width < HDR_MIN_FRAME_SIDE || f.height < HDR_MIN_FRAME_SIDE) return HDR_ERR_PARAM;
    // Every stage addresses all frames of the set with frame 0's pitches.
    for (int32_t p = 0; p < planes; ++p) {
      if (f.plane[p] == nullptr || f.pitch[p] != frames[0].pitch[p]) return HDR_ERR_PARAM;
    }
    if (f.pitch[0] < rowBytes) return HDR_ERR_PARAM;
    if (planes > 1 && f.pitch[1] < (planes == 3 ? int64_t(f.width / 2) : rowBytes)) {
      return HDR_ERR_PARAM;
    }
    if (planes == 3 && f.pitch[2] < int64_t(f.width / 2)) return HDR_ERR_PARAM;
  }
  return HDR_OK;
}

// Steps of one call's preparation; see the header.
int32_t hdrPrepareFrames(CvxMemHandle mem, HdrEngine* engine, PlanarImage frames[], int32_t count,
                         ProgressCallback cb, void* user) {
  if (engine == nullptr) return HDR_ERR_PARAM;
  int32_t rc = hdrCheckFrameSet(frames, count);
  if (rc != HDR_OK) return rc;
  resetCallState(engine);
  if (frames[0].format == IMG_FMT_YUYV) {
    rc = makeNv21Copies(engine, frames, count);
    if (rc == HDR_OK) rc = hdrAllocRunBuffers(mem, engine, &engine->nv21Copies[0]);
    engine->workFrames = engine->nv21Copies;
  } else {
    engine->workFrames = frames;
    rc = hdrAllocRunBuffers(mem, engine, &frames[0]);
  }
  if (rc != HDR_OK) return rc;
  for (int32_t i = 0; i < count; ++i) {
    rc = measureFrame(mem, engine, i);
    if (rc != HDR_OK) return rc;
  }
  hdrOrderFrames(engine, engine->exposureRatio, count);
  const int32_t ref = engine->refIndex;
  rc = imgCopy(engine->thumbCopies[ref], engine->thumbnails[ref]);
  if (rc == HDR_OK) rc = hdrSetupRegistration(mem, engine, engine->thumbCopies[ref]);
  if (rc != HDR_OK || count == 1) return rc;
  if (engine->darkIndex != engine->refIndex) {
    rc = registerAndRemeasure(mem, engine, engine->darkIndex, cb, user);
    if (rc != HDR_OK) return rc;
  }
  if (engine->brightIndex != engine->refIndex) {
    rc = registerAndRemeasure(mem, engine, engine->brightIndex, cb, user);
    if (rc != HDR_OK) return rc;
  }
  // Registration failures stay in regFailed; the ghost stage turns them into
  // the status word by role.
  return HDR_OK;
}

// Point block, scratch buffers and work image, then the tracker.
int32_t hdrSetupRegistration(CvxMemHandle mem, HdrEngine* engine, const PlanarImage* refThumb) {
  if (engine == nullptr || refThumb == nullptr) return HDR_ERR_NOMEM;
  alnReleaseRegistration(mem, engine);
  float* block = imgMemAllocZeroed<float>(mem, 4 * int64_t(HDR_POINT_CAPACITY));
  if (block == nullptr) return HDR_ERR_NOMEM;
  engine->regRefX = block;
  engine->regRefY = block + HDR_POINT_CAPACITY;
  engine->regFrameX = block + 2 * HDR_POINT_CAPACITY;
  engine->regFrameY = block + 3 * HDR_POINT_CAPACITY;
  for (uint8_t*& scratch : engine->regScratch) {
    scratch = imgMemAllocArray<uint8_t>(mem, HDR_REG_SCRATCH_BYTES);
    if (scratch == nullptr) return HDR_ERR_NOMEM;
  }
  if (imgCreate(&engine->regWorkImage, refThumb->width, refThumb->height, IMG_FMT_YUV444P, mem) !=
      HDR_OK) {
    return HDR_ERR_NOMEM;
  }
  return hdrSetupTracker(mem, engine, refThumb);
}

// The tracker's cell grid runs its larger count along the longer side.
int32_t hdrSetupTracker(CvxMemHandle mem, HdrEngine* engine, const PlanarImage* refThumb) {
  if (engine == nullptr) return HDR_ERR_NOMEM;
  alnTrackerDestroy(mem, engine->tracker);
  engine->refPointCount = 0;
  if (refThumb == nullptr) return HDR_ERR_NOMEM;
  const bool wide = refThumb->width >= refThumb->height;
  const int32_t cols = wide ? HDR_TRACKER_CELLS_LONG : HDR_TRACKER_CELLS_SHORT;
  const int32_t rows = wide ? HDR_TRACKER_CELLS_SHORT : HDR_TRACKER_CELLS_LONG;
  engine->tracker = alnTrackerCreate(mem, refThumb, cols, rows, HDR_TRACKER_PER_CELL,
                                     HDR_TRACKER_MAX_POINTS, engine->regRefX, engine->regRefY);
  if (engine->tracker == nullptr) return HDR_ERR_NOMEM;
  engine->refPointCount = engine->tracker->pointCount;
  return HDR_OK;
}

// Rounds half up by the added 0.5.
int32_t hdrRatioQ10(double ratio) { return imgTruncToI32(0.5 + ratio * kRatioQ10); }

// Heap blocks of the NV21 copies, freed through plane 0.
void hdrFreeNv21Copies(HdrEngine* engine) {
  if (engine == nullptr) return;
  for (PlanarImage& copy : engine->nv21Copies) {
    if (copy.plane[0] != nullptr) CvxMemFree(nullptr, copy.plane[0]);
    copy = PlanarImage{};
  }
}
