// face_task_start.cc: start and release of the two-frame face task: its
// record, private block and manager, event, work images and thread.
#include "altengine/face_task_pair.h"

#include <initializer_list>

#include "image/alloc.h"
#include "vantrel_hdr.h"

// Hands the face task to its own thread and later takes everything back. Start stores each
// resource in the engine or the task record as soon as it exists, so one release routine can undo
// a start that stopped at any step. The images come from the caller's manager, while the thread
// allocates from a private one built inside faceBlock. The masks and thumbnails are borrowed from
// the engine and must outlive the thread.
AltThreadStarter altFaceTaskStarter = thrCreate;

int32_t altStartFaceTaskPair(CvxMemHandle mem, AltEngine* e) {
  const PlanarImage* ref = e->thumbnails[e->refIndex];
  FaceTaskPair* t = imgMemAllocZeroed<FaceTaskPair>(mem, 1);
  e->faceTask = t;
  if (t == nullptr) return HDR_ERR_NOMEM;
  // A 640 x 360 plane gives 9,907,200 bytes, below the 10,485,760 minimum, so the minimum is used;
  // 640 x 480 gives 13,209,600 and stands.
  int64_t bytes = kAltFaceBlockPerPixel * ref->pitch[0] * ref->height;
  if (bytes < kAltFaceBlockMin) bytes = kAltFaceBlockMin;
  e->faceBlock = imgMemAlloc(mem, bytes);
  int32_t rc = e->faceBlock != nullptr ? HDR_OK : HDR_ERR_NOMEM;
  if (rc == HDR_OK) {
    e->faceEvent = thrEventCreate();
    if (e->faceEvent == nullptr) rc = HDR_ERR_THREAD;
  }
  if (rc == HDR_OK) {
    // A null manager would mean the heap, outside the engine's pool.
    t->memory = CvxMemMgrCreate(e->faceBlock, size_t(bytes));
    if (t->memory == nullptr) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    t->event = e->faceEvent;
    t->faces = e->params.faces;
    t->scale = e->scale;
    t->thumbDark = e->thumbnails[e->darkIndex];
    t->thumbRef = ref;
    t->maskA = e->pairMaskA;
    t->maskB = e->pairMaskB;
    t->faceCountOut = &e->faceCount;
    const int32_t w = ref->width, h = ref->height;
    for (PlanarImage** img : {&t->nv21Dark, &t->nv21Ref}) {
      // After one failure the remaining images are skipped and keep the null of the zeroed record.
      if (rc == HDR_OK) rc = imgCreate(img, w, h, IMG_FMT_NV21, mem);
    }
    for (PlanarImage** img : {&t->maskOther, &t->seedMask, &t->cutMask}) {
      if (rc == HDR_OK) rc = imgCreate(img, w, h, IMG_FMT_GRAY8, mem);
    }
    if (rc != HDR_OK) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    // Comes last because the thread reads the record without a lock, so every field must be set by
    // now.
    e->faceThread = altFaceTaskStarter(altFaceTaskPairThread, t);
    if (e->faceThread == 0) rc = HDR_ERR_THREAD;
  }
  if (rc != HDR_OK) altReleaseFaceTaskPair(mem, e);
  return rc;
}

void altReleaseFaceTaskPair(CvxMemHandle mem, AltEngine* e) {
  // The join comes first: until the thread ends it may still use the event, images and manager
  // freed below.
  if (e->faceThread != 0) {
    thrJoin(e->faceThread, 0);
    thrRelease(e->faceThread);
    e->faceThread = 0;
  }
  if (e->faceEvent != nullptr) {
    thrEventDestroy(0, e->faceEvent);
    e->faceEvent = nullptr;
  }
  FaceTaskPair* t = static_cast<FaceTaskPair*>(e->faceTask);
  if (t != nullptr) {
    for (PlanarImage** img :
         {&t->nv21Dark, &t->nv21Ref, &t->maskOther, &t->seedMask, &t->cutMask}) {
      imgDestroy(img, mem);
    }
    // The manager lives in faceBlock, so it goes before the block does.
    if (t->memory != nullptr) CvxMemMgrDestroy(t->memory);
    t->memory = nullptr;
  }
  imgMemRelease(mem, e->faceBlock);
  imgMemRelease(mem, t);
  e->faceTask = nullptr;
}
