// process_pair_tasks.cc: the chroma fusion task of the two-frame driver:
// its start in a private memory manager and its release.
#include <initializer_list>

#include "altengine/fusion_pair.h"
#include "altengine/plane_view.h"
#include "altengine/process_pair.h"
#include "altengine/process_stages.h"
#include "image/alloc.h"

int32_t altStartFusionTaskPair(CvxMemHandle mem, AltEngine* e) {
  const int32_t iA = e->darkIndex, iR = e->refIndex;
  const int32_t w = e->fused->width, h = e->fused->height;
  // The zeroed record is stored in the engine before its null check and before anything else is
  // made, so a start that stops halfway leaves null fields that the release can tell from made
  // ones.
  FusionTaskPair* t = imgMemAllocZeroed<FusionTaskPair>(mem, 1);
  e->fusionTask = t;
  if (t == nullptr) return HDR_ERR_NOMEM;
  // The constant is 64-bit, so the whole product is: 500 x 374 pixels need 5236000 bytes.
  const int64_t bytes = kAltFusionBlockPerPixel * w * h;
  e->fusionBlock = imgMemAlloc(mem, bytes);
  if (e->fusionBlock == nullptr) return HDR_ERR_NOMEM;
  // A null manager would be the heap, outside the engine's pool.
  t->memory = CvxMemMgrCreate(e->fusionBlock, size_t(bytes));
  if (t->memory == nullptr) return HDR_ERR_NOMEM;
  // These planes are borrowed from the engine and must outlive the thread. Only the five images
  // created below belong to the task.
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
  // The thread starts last, because it works from the record and may read any field at once.
  e->fusionThread = altStages.startThread(altFusionTaskPair, t);
  return e->fusionThread != 0 ? HDR_OK : HDR_ERR_THREAD;
}

int32_t altReleaseFusionTaskPair(CvxMemHandle mem, AltEngine* e) {
  FusionTaskPair* t = static_cast<FusionTaskPair*>(e->fusionTask);
  int32_t status = HDR_OK;
  if (e->fusionThread != 0) {
    // The join must come before the status is read and before the images are freed, as the thread
    // may still be writing them.
    thrJoin(e->fusionThread, 0);
    thrRelease(e->fusionThread);
    e->fusionThread = 0;
    status = t->status;
  }
  if (t != nullptr) {
    for (PlanarImage** img : {&t->workDark, &t->workRef, &t->chromaU, &t->chromaV, &t->result}) {
      imgDestroy(img, mem);
    }
    // The manager was built inside fusionBlock, so it goes before the block is released.
    if (t->memory != nullptr) CvxMemMgrDestroy(t->memory);
    t->memory = nullptr;
  }
  imgMemRelease(mem, e->fusionBlock);
  imgMemRelease(mem, t);
  e->fusionTask = nullptr;
  return status;
}
