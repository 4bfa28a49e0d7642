// run_buffers.cc: allocation of a call's buffers from frame 0's geometry and
// their release on every path at the end of the call.
#include "engine/run_buffers.h"

#include "align/ghost.h"
#include "align/register.h"
#include "fusion/blend_prep.h"
#include "fusion/grid_refine.h"
#include "fusion/tone_curve_stage.h"
#include "image/alloc.h"
#include "image/image.h"

namespace {

// Grid constants of a call: the 256-pixel cell, its half and mask, the
// shift 8, and the further constants 12, 16 and 8.
constexpr int32_t kGridCell = 256;
constexpr int32_t kGridShift = 8;
constexpr int32_t kGridConst12 = 12;
constexpr int32_t kGridConst16 = 16;
constexpr int32_t kGridConst8 = 8;
// RAW work images: two PACKED48 and two GRAY8 at frame size.
constexpr int32_t kRawPacked48Images = 2;

// Frame 0's geometry and the grid constants.
void setGeometry(HdrEngine* engine, const PlanarImage* first) {
  const int32_t w = first->width, h = first->height;
  engine->frameWidth = w;
  engine->frameHeight = h;
  engine->framePitch = first->pitch[0];
  engine->processRect[0] = 0;
  engine->processRect[1] = 0;
  engine->processRect[2] = w;
  engine->processRect[3] = h;
  engine->blockWidth = HDR_BLOCK_SIZE;
  engine->blockHeight = HDR_BLOCK_SIZE;
  engine->blockCols = (w + HDR_BLOCK_SIZE - 1) / HDR_BLOCK_SIZE;
  engine->blockRows = (h + HDR_BLOCK_SIZE - 1) / HDR_BLOCK_SIZE;
  engine->blockColsPadded = engine->blockCols + 2;
  engine->blockRowsPadded = engine->blockRows + 2;
  engine->gridCell = kGridCell;
  engine->gridHalfCell = kGridCell / 2;
  engine->gridHalfCellMask = kGridCell / 2 - 1;
  engine->gridShift = kGridShift;
  engine->gridConst12 = kGridConst12;
  engine->gridConst16 = kGridConst16;
  engine->gridConst8 = kGridConst8;
}

// One image into *out; any failure is HDR_ERR_NOMEM.
int32_t createImage(PlanarImage** out, int32_t w, int32_t h, uint32_t format, CvxMemHandle mem) {
  return imgCreate(out, w, h, format, mem) == HDR_OK ? HDR_OK : HDR_ERR_NOMEM;
}

// Histograms, frame curve, thumbnails and point buffers of one frame slot.
int32_t allocSlot(CvxMemHandle mem, HdrEngine* engine, int32_t slot, int32_t tw, int32_t th) {
  uint32_t* hist = imgMemAllocZeroed<uint32_t>(mem, HDR_HISTOGRAMS_PER_FRAME * HDR_HISTOGRAM_BINS);
  if (hist == nullptr) return HDR_ERR_NOMEM;
  for (int32_t k = 0; k < HDR_HISTOGRAMS_PER_FRAME; ++k) {
    engine->histograms[slot][k] = hist + k * HDR_HISTOGRAM_BINS;
  }
  engine->frameCurves[slot] = imgMemAllocZeroed<uint16_t>(mem, HDR_FRAME_CURVE_ENTRIES);
  if (engine->frameCurves[slot] == nullptr) return HDR_ERR_NOMEM;
  int32_t rc = createImage(&engine->thumbnails[slot], tw, th, IMG_FMT_YUV444P, mem);
  if (rc == HDR_OK) rc = createImage(&engine->thumbCopies[slot], tw, th, IMG_FMT_YUV444P, mem);
  if (rc != HDR_OK) return rc;
  // Cleared, so that a slot never written by registration reads as no point.
  engine->pointsX[slot] = imgMemAllocZeroed<float>(mem, HDR_POINT_CAPACITY);
  if (engine->pointsX[slot] == nullptr) return HDR_ERR_NOMEM;
  engine->pointsY[slot] = imgMemAllocZeroed<float>(mem, HDR_POINT_CAPACITY);
  if (engine->pointsY[slot] == nullptr) return HDR_ERR_NOMEM;
  engine->pointFlags[slot] = imgMemAllocZeroed<int32_t>(mem, HDR_POINT_CAPACITY);
  if (engine->pointFlags[slot] == nullptr) return HDR_ERR_NOMEM;
  engine->validRects[slot] = ImgRect{0, 0, tw, th};
  return HDR_OK;
}

// The block of a slot's three histograms is freed through its first table.
void freeHistograms(CvxMemHandle mem, HdrEngine* engine, int32_t slot) {
  imgMemRelease(mem, engine->histograms[slot][0]);
  for (int32_t k = 1; k < HDR_HISTOGRAMS_PER_FRAME; ++k) engine->histograms[slot][k] = nullptr;
}

// blockMaps and the stage pointers into it.
void freeBlockMaps(CvxMemHandle mem, HdrEngine* engine) {
  imgMemRelease(mem, engine->blockMaps);
  engine->blockDarkPadded = nullptr;
  engine->blockRefPadded = nullptr;
  engine->blockRefCopy = nullptr;
  engine->blockRefU = nullptr;
  engine->blockRefV = nullptr;
  engine->blockDarkU = nullptr;
  engine->blockDarkV = nullptr;
}

// Buffers that the stages after frame preparation leave in the engine.
void freeStageBuffers(CvxMemHandle mem, HdrEngine* engine) {
  fusReleaseBlendBuffers(mem, engine);
  for (int32_t s = 0; s < HDR_FRAME_SLOTS; ++s) {
    imgMemRelease(mem, engine->dispGridX[s]);
    imgMemRelease(mem, engine->dispGridY[s]);
  }
  gstReleaseBuffers(mem, engine);
  // Grid preparation's three weight grids (the fourth is the blend's) and
  // the weight-map stage's maps.
  for (int32_t s = 0; s < HDR_FRAME_SLOTS; ++s) {
    imgMemRelease(mem, engine->weightGrids[s]);
    imgMemRelease(mem, engine->weightMaps[s]);
    imgMemRelease(mem, engine->weightMapCopies[s]);
  }
  imgMemRelease(mem, engine->weightTextureMap);
  // The tone-curve stage's grid blocks, the base layer and the grid
  // refinement's model of the darkest frame.
  fusReleaseGrids(mem, engine);
  imgMemRelease(mem, engine->baseLayer);
  fusReleaseOffsetModel(mem, engine);
}

}  // namespace

// Geometry first, then the buffers in the order of their fields.
int32_t hdrAllocRunBuffers(CvxMemHandle mem, HdrEngine* engine, const PlanarImage* first) {
  if (engine == nullptr || first == nullptr) return HDR_ERR_NOMEM;
  setGeometry(engine, first);
  const int32_t tw = hdrThumbSide(first->width), th = hdrThumbSide(first->height);
  const int64_t cells = int64_t(engine->blockColsPadded) * engine->blockRowsPadded;
  engine->blockMaps = imgMemAllocZeroed<uint16_t>(mem, HDR_BLOCK_MAP_PLANES * cells);
  if (engine->blockMaps == nullptr) return HDR_ERR_NOMEM;
  for (int32_t slot = 0; slot < HDR_FRAME_SLOTS; ++slot) {
    int32_t rc = allocSlot(mem, engine, slot, tw, th);
    if (rc != HDR_OK) return rc;
  }
  int32_t rc = createImage(&engine->workImage, tw, th, IMG_FMT_YUV444P, mem);
  if (rc == HDR_OK) rc = createImage(&engine->workImage16, tw, th, IMG_FMT_GRAY16, mem);
  for (int32_t i = 0; rc == HDR_OK && engine->rawMode == 1 && i < HDR_RAW_IMAGES; ++i) {
    const uint32_t format = i < kRawPacked48Images ? IMG_FMT_PACKED48 : IMG_FMT_GRAY8;
    rc = createImage(&engine->rawImages[i], first->width, first->height, format, mem);
  }
  return rc;
}

// Everything that is set is freed, the registration setup first.
int32_t hdrFreeRunBuffers(CvxMemHandle mem, HdrEngine* engine) {
  if (engine == nullptr) return HDR_ERR_NOMEM;
  alnReleaseRegistration(mem, engine);
  for (int32_t s = 0; s < HDR_FRAME_SLOTS; ++s) {
    imgDestroy(&engine->thumbnails[s], mem);
    imgDestroy(&engine->thumbCopies[s], mem);
    freeHistograms(mem, engine, s);
    imgMemRelease(mem, engine->frameCurves[s]);
    imgMemRelease(mem, engine->pointsX[s]);
    imgMemRelease(mem, engine->pointsY[s]);
    imgMemRelease(mem, engine->pointFlags[s]);
  }
  imgDestroy(&engine->workImage, mem);
  imgDestroy(&engine->workImage16, mem);
  imgDestroy(&engine->faceMask, mem);
  imgDestroy(&engine->faceRectMask, mem);
  for (PlanarImage*& raw : engine->rawImages) imgDestroy(&raw, mem);
  freeBlockMaps(mem, engine);
  freeStageBuffers(mem, engine);
  engine->sceneMode = 0;
  return HDR_OK;
}
