// handle.h: the interface handle behind the caller's HdrHandle pointer, and
// the process-wide mode word of the most recent initialisation.
#ifndef ENGINE_HANDLE_H_
#define ENGINE_HANDLE_H_

#include <stdint.h>

#include <atomic>

#include "engine/engine.h"
#include "facedetect/face_result.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Bytes of the pool block every handle takes from the heap (96 MiB).
constexpr int64_t kHdrPoolBytes = 0x6000000;

struct HdrHandle {
  void* poolBlock;        // the pool, from the heap
  CvxMemHandle memory;    // manager over poolBlock; every engine allocation uses it
  HdrEngine* engine;
  ProgressCallback callback;
  void* callbackUser;
  FrameSet* frames;       // recorded by VTR_HDR_PreProcess
  FaceDetectResult faces;  // copies of the current call's faces; empty between calls
};

// The mode of the most recent VTR_HDR_Init, for every handle of the process.
// VTR_HDR_Process reads it once per call.
extern std::atomic<uint32_t> initMode;

#endif  // ENGINE_HANDLE_H_
