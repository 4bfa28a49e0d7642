// engine_state.h: the layout of the face mask engine's context. Callers see
// it only as an opaque FaceMaskEngine.
#ifndef FACEMASK_ENGINE_STATE_H_
#define FACEMASK_ENGINE_STATE_H_

#include <stdint.h>

#include "facemask/facemask.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

constexpr int32_t FM_MAX_SLOTS = 20;   // per-face slots
constexpr int32_t kFmHistoryPairs = 1900;
constexpr int32_t kFmHistoryEnd = -1;  // the word after the history

// A per-face record whose first word is a buffer of its own.
struct FmSlotRecord {
  void* buffer;
  int32_t size;
};

// One zero-filled block from the handle. The slots, the single buffers
// beside them and the history are per-face state that fmProcess neither
// reads nor writes; fmReset releases whatever they hold.
struct FaceMaskEngine {
  CvxMemHandle mem;
  MaskPlane* ownedPlane;  // a plane fmProcess allocated for a caller without one
  // Ten arrays of FM_MAX_SLOTS entries.
  void** slotBuffers[4];          // per-face buffers
  FmSlotRecord** slotRecords[2];  // per-face records that own a buffer
  int32_t* slotWords[3];          // plain words
  int32_t (*slotBoxes)[4];        // four-word entries
  void* sharedBuffer;
  PlanarImage* sharedImage;  // an engine image (planes allocated one by one)
  int32_t sharedCount;
  int32_t slotCount;
  int32_t history[kFmHistoryPairs][2];
  int32_t historyEnd;  // kFmHistoryEnd: a sentinel, never a pointer
};

// Frees every buffer the slots and the single buffers hold and clears them;
// fmDestroy calls it first. Null is ignored.
void fmReset(FaceMaskEngine* e);

#endif  // FACEMASK_ENGINE_STATE_H_
