// process_pair_tasks.cc: the threads the two-frame driver starts itself: the
// full-size warp of the other frame and the chroma fusion in its private
// memory manager.
#include <initializer_list>

#include "altengine/fusion_pair.h"
#include "altengine/mesh_warp.h"
#include "altengine/plane_view.h"
#include "altengine/process_pair.h"
#include "altengine/process_stages.h"
#include "image/alloc.h"

int32_t altStartWarpPair(CvxMemHandle mem, AltEngine* e) {
  const int32_t a = e->darkIndex;
  const PlanarImage* src = &e->frames[a];
  int32_t rc = imgCreate(&e->warped[0], src->width, src->height, IMG_FMT_NV21, mem);
  if (rc != HDR_OK) return HDR_ERR_NOMEM;
  MeshWarpTask* t = imgMemAllocZeroed<MeshWarpTask>(mem, 1);
  e->warpTask = t;
  if (t == nullptr) return HDR_ERR_NOMEM;
  const int64_t nodes = int64_t(e->gridCols) * e->gridRows;
  int32_t* slopes = imgMemAllocArray<int32_t>(mem, 2 * nodes);
  if (slopes == nullptr) return HDR_ERR_NOMEM;
  t->srcA = src;
  t->dstA = e->warped[0];
  t->gridXA = e->gridX[a];
  t->gridYA = e->gridY[a];
  t->slopeXA = slopes;
  t->slopeYA = slopes + nodes;
  t->cell = e->gridCell;
  t->shift = e->gridShift;
  t->cols = e->gridCols;
  t->rows = e->gridRows;
  e->warpThread = altStages.startThread(altMeshWarpTaskPair, t);
  return e->warpThread != 0 ? HDR_OK : HDR_ERR_THREAD;
}

int32_t altStartFusionTaskPair(CvxMemHandle mem, AltEngine* e) {
  const int32_t iA = e->darkIndex, iR = e->refIndex;
  const int32_t w = e->fused->width, h = e->fused->height;
  FusionTaskPair* t = imgMemAllocZeroed<FusionTaskPair>(mem, 1);
  e->fusionTask = t;
  if (t == nullptr) return HDR_ERR_NOMEM;
  const int64_t bytes = kAltFusionBlockPerPixel * w * h;
  e->fusionBlock = imgMemAlloc(mem, bytes);
  if (e->fusionBlock == nullptr) return HDR_ERR_NOMEM;
  // A null manager would be the heap, outside the engine's pool.
  t->memory = CvxMemMgrCreate(e->fusionBlock, size_t(bytes));
  if (t->memory == nullptr) return HDR_ERR_NOMEM;
  t->weightDark = e->weights[iA];
  t->weightRef = e->weights[iR];
  t->blendRef = e->blendMasks[iR];
  t->useSoft = e->darkUseSoft;
  t->ghostSoft = e->ghostSoft;
  const PlanarImage* thumbA = e->thumbnails[iA];
  const PlanarImage* thumbR = e->thumbnails[iR];
  t->darkU = altPlaneView(thumbA, 1);
  t->darkV = altPlaneView(thumbA, 2);
  t->refU = altPlaneView(thumbR, 1);
  t->refV = altPlaneView(thumbR, 2);
  t->thumbDark = e->thumbnails[iA];
  t->fused = e->fused;
  t->corrDark = e->corrections[iA];
  t->corrRef = e->corrections[iR];
  int32_t rc = HDR_OK;
  for (PlanarImage** img : {&t->workDark, &t->workRef, &t->chromaU, &t->chromaV}) {
    if (rc == HDR_OK) rc = imgCreate(img, w, h, IMG_FMT_GRAY8, mem);
  }
  if (rc == HDR_OK) rc = imgCreate(&t->result, w, h, IMG_FMT_GRAY16, mem);
  if (rc != HDR_OK) return HDR_ERR_NOMEM;
  e->fusionThread = altStages.startThread(altFusionTaskPair, t);
  return e->fusionThread != 0 ? HDR_OK : HDR_ERR_THREAD;
}

int32_t altReleaseFusionTaskPair(CvxMemHandle mem, AltEngine* e) {
  FusionTaskPair* t = static_cast<FusionTaskPair*>(e->fusionTask);
  int32_t status = HDR_OK;
  if (e->fusionThread != 0) {
    thrJoin(e->fusionThread, 0);
    thrRelease(e->fusionThread);
    e->fusionThread = 0;
    status = t->status;
  }
  if (t != nullptr) {
    for (PlanarImage** img : {&t->workDark, &t->workRef, &t->chromaU, &t->chromaV, &t->result}) {
      imgDestroy(img, mem);
    }
    if (t->memory != nullptr) CvxMemMgrDestroy(t->memory);
    t->memory = nullptr;
  }
  imgMemRelease(mem, e->fusionBlock);
  imgMemRelease(mem, t);
  e->fusionTask = nullptr;
  return status;
}
