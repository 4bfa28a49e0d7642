// alt_engine.h: the alternative engine's context AltEngine, its parameter
// block AltParams, its creation and destruction, and its process entry.
//
// The context is one zeroed block from the handle's memory manager; between
// calls it holds only the tag, the mode and level words of params, the table
// pointers, ownsImages and the scalars the last call left. Every image and
// buffer of a call is made by the process driver and freed before it returns.
#ifndef ALTENGINE_ALT_ENGINE_H_
#define ALTENGINE_ALT_ENGINE_H_

#include <stdint.h>

#include "engine/engine.h"
#include "facedetect/face_result.h"
#include "image/image.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

struct FeatureTracker;
struct MeshWarpTask;
struct ThreadEvent;

// First field of every live AltEngine; checked on every entry.
constexpr int32_t ALT_ENGINE_TAG = 2333;

// The parameter block of one call: nine words and the call's faces.
struct AltParams {
  int32_t mode;           // the engine's mode word (256); read by nobody
  int32_t strength;       // HdrParams words 0..6, unchecked
  int32_t gammaBias;
  int32_t curveStrength;
  int32_t blackPoint;
  int32_t gammaStrength;
  int32_t whitePoint;
  int32_t contrast;
  int32_t level;          // the ghost level written by hdrSetLevel
  const FaceDetectResult* faces;  // the caller's faces at thumbnail scale
};

struct AltEngine {
  int32_t tag;  // ALT_ENGINE_TAG from creation on
  PlanarImage* frames;  // the caller's frames of the current call
  int32_t frameCount;   // 2 or 3
  PlanarImage* target;  // receives the full-size result
  AltParams params;     // copy of the current call's block
  ProgressCallback callback;  // stored, never called
  const uint16_t* linearLut8;   // 256: 8-bit code to 12-bit linear
  const uint16_t* linearLut10;  // 1024: 10-bit code to 12-bit linear
  const uint8_t* outputLut12;   // 4096: 12-bit linear to 8-bit code
  uint16_t refToneLut[256];
  uint16_t darkToneLut[256];
  int32_t ownsImages;  // 1 from creation on
  int32_t scale;       // work scale 8 or 4
  int32_t scaleLog2;   // 3 or 2
  PlanarImage* thumbnails[3];
  PlanarImage* matched[3];
  PlanarImage* fused;
  PlanarImage* fusedLuma;
  uint32_t* histograms[3];
  double means[3];
  double ratios[3];
  int32_t darkThreshold;
  int32_t darkMatch192;
  int32_t darkMatch240;
  PlanarImage* highlightMask;
  int32_t cellSize;  // block-map cell in frame pixels: 32 or 16
  int32_t cellCols;
  int32_t cellRows;
  int32_t paddedCols;
  int32_t paddedRows;
  uint16_t* blockMaps[3];
  int32_t darkIndex;
  int32_t refIndex;
  int32_t brightIndex;
  int32_t regFailed[3];
  FeatureTracker* tracker;
  int32_t pointCount;
  float* pointsX[3];
  float* pointsY[3];
  int32_t* pointFlags[3];
  uint8_t* brightLuts[2];
  ImgRect validRects[3];
  ImgRect commonRect;
  int32_t gridCell;   // 256
  int32_t gridShift;  // 8
  int32_t gridCols;
  int32_t gridRows;
  int32_t* gridX[3];
  int32_t* gridY[3];
  PlanarImage* weights[3];
  PlanarImage* blendMasks[3];
  PlanarImage* pairMaskA;
  PlanarImage* pairMaskB;
  int32_t faceCount;
  void* faceTask;
  uintptr_t faceThread;  // thread handle, pointer-sized
  ThreadEvent* faceEvent;
  void* faceBlock;
  PlanarImage* darkUseMask;
  PlanarImage* darkGhostMask;
  PlanarImage* brightUseMask;
  PlanarImage* brightGhostMask;
  PlanarImage* ghostMask;
  PlanarImage* darkUseSoft;
  PlanarImage* brightUseSoft;
  PlanarImage* ghostSoft;
  int32_t ghostOverSaturation;
  int32_t ghostOverHighlight;
  PlanarImage* darkDiffMap;
  PlanarImage* brightDiffMap;
  PlanarImage* corrections[3];
  int16_t* coeffA;
  int16_t* coeffB;
  void* fusionTask;
  uintptr_t fusionThread;  // thread handle, pointer-sized
  void* fusionBlock;
  PlanarImage* warped[2];
  uint8_t* saturationLut;
  MeshWarpTask* warpTask;
  uintptr_t warpThread;  // thread handle, pointer-sized
};

// Allocates and clears a context, tags it and points its tables at the
// library's fixed tables. 0, or 4 with *out untouched.
int32_t altCreateEngine(CvxMemHandle mem, AltEngine** out);

// Frees the context block. 0, or 31 with nothing freed when the tag is wrong
// (or the engine is null).
int32_t altDestroyEngine(CvxMemHandle mem, AltEngine* engine);

// The parameter block of one call: the engine's mode word, the seven engine
// words exactly as given (no range corrections), the engine's level word and
// the call's faces.
AltParams altBuildParams(const AltEngine* engine, const HdrParams* params,
                         const FaceDetectResult* faces);

// Fuses two or three NV21 frames into out. 2: count not 2 or 3; 31: bad tag
// (or null engine); else the driver's result. The callback is never called.
int32_t altProcess(CvxMemHandle mem, AltEngine* engine, PlanarImage frames[], int32_t count,
                   PlanarImage* out, const AltParams* params, ProgressCallback cb, void* user);

// The two-frame driver; entered only with count 2.
int32_t altProcessPair(CvxMemHandle mem, AltEngine* engine, PlanarImage frames[], int32_t count,
                       PlanarImage* out, const AltParams* params, ProgressCallback cb,
                       void* user);

// The three-frame driver behind altProcess; entered only with count 3 and a
// valid tag.
int32_t altProcessTriple(CvxMemHandle mem, AltEngine* engine, PlanarImage frames[],
                         PlanarImage* out, const AltParams* params, ProgressCallback cb,
                         void* user);

#endif  // ALTENGINE_ALT_ENGINE_H_
