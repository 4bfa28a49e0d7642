// engine.cc: creation, reset and destruction of the face mask engine.
#include "facemask/engine_state.h"
#include "facemask/records.h"
#include "facemask/work_image.h"
#include "image/alloc.h"

// Builds, empties and frees the engine, whose allocations all go through the handle stored in it.
// fmCreate publishes the engine only once each array exists; on a failure it hands the partly
// built engine to fmDestroy. fmDestroy runs fmReset first to free what the slots hold, then
// releases the arrays and finally the engine itself.
int32_t fmCreate(CvxMemHandle mem, FaceMaskEngine** out) {
  if (out == nullptr) return FM_ERR_NULL;
  FaceMaskEngine* e = imgMemAllocZeroed<FaceMaskEngine>(mem, 1);
  if (e == nullptr) return FM_ERR_NOMEM;
  e->mem = mem;
  e->historyEnd = kFmHistoryEnd;
  e->ownedPlane = imgMemAllocZeroed<MaskPlane>(mem, 1);
  bool ok = e->ownedPlane != nullptr;
  for (void**& a : e->slotBuffers) {
    a = imgMemAllocZeroed<void*>(mem, FM_MAX_SLOTS);
    // The loop carries on after a failure; the zeroed block leaves missing arrays null, which the
    // cleanup accepts.
    ok = ok && a != nullptr;
  }
  for (FmSlotRecord**& a : e->slotRecords) {
    a = imgMemAllocZeroed<FmSlotRecord*>(mem, FM_MAX_SLOTS);
    ok = ok && a != nullptr;
  }
  for (int32_t*& a : e->slotWords) {
    a = imgMemAllocZeroed<int32_t>(mem, FM_MAX_SLOTS);
    ok = ok && a != nullptr;
  }
  e->slotBoxes = imgMemAllocZeroed<int32_t[4]>(mem, FM_MAX_SLOTS);
  ok = ok && e->slotBoxes != nullptr;
  if (!ok) {
    fmDestroy(e);
    return FM_ERR_NOMEM;
  }
  *out = e;
  return FM_OK;
}

void fmReset(FaceMaskEngine* e) {
  if (e == nullptr) return;
  CvxMemHandle mem = e->mem;
  for (int32_t i = 0; i < FM_MAX_SLOTS; ++i) {
    for (void** a : e->slotBuffers) {
      // An array can be null here when fmCreate gave up halfway.
      if (a != nullptr) imgMemRelease(mem, a[i]);
    }
    for (FmSlotRecord** a : e->slotRecords) {
      if (a == nullptr || a[i] == nullptr) continue;
      // The buffer goes first, since its pointer is stored in the record.
      imgMemRelease(mem, a[i]->buffer);
      imgMemRelease(mem, a[i]);
    }
    for (int32_t* a : e->slotWords) {
      if (a != nullptr) a[i] = 0;
    }
    if (e->slotBoxes != nullptr) {
      for (int32_t& w : e->slotBoxes[i]) w = 0;
    }
  }
  imgMemRelease(mem, e->sharedBuffer);
  if (e->sharedImage != nullptr) {
    fmImageFree(mem, e->sharedImage);
    imgMemRelease(mem, e->sharedImage);
  }
  e->sharedCount = 0;
  e->slotCount = 0;
}

// The word after the history is a sentinel and is left alone.
void fmDestroy(FaceMaskEngine* e) {
  if (e == nullptr) return;
  CvxMemHandle mem = e->mem;
  // Must precede the array releases, because it walks those arrays to find the buffers.
  fmReset(e);
  for (void**& a : e->slotBuffers) imgMemRelease(mem, a);
  for (FmSlotRecord**& a : e->slotRecords) imgMemRelease(mem, a);
  for (int32_t*& a : e->slotWords) imgMemRelease(mem, a);
  imgMemRelease(mem, e->slotBoxes);
  fmPlaneRelease(mem, e->ownedPlane);
  imgMemRelease(mem, e->ownedPlane);
  // Last, as the lines above still read the engine's fields; mem was copied out beforehand.
  imgMemRelease(mem, e);
}
