// face_detect.h: the face detector: its handle, context, face table and
// candidate record, and the three calls that build a detector, run one
// search on an image and free it again.
//
// A detector is built for one working side s = 20 x scale. Every image is
// reduced to at most s pixels on its longer side (the working image), with a
// half-size mask of skin-coloured positions; the search runs five multi-view
// cascades over a pyramid of that image and returns the faces as boxes in
// image pixels, each with an orientation code.
#ifndef FACEDETECT_FACE_DETECT_H_
#define FACEDETECT_FACE_DETECT_H_

#include <stdint.h>

#include "facedetect/cascade.h"
#include "facedetect/face_result.h"
#include "facedetect/fd_image.h"
#include "facedetect/memory.h"
#include "facedetect/sequence.h"
#include "facedetect/storage.h"
#include "image/taskpool.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Results of the detector's calls.
constexpr int32_t FD_OK = 0;
constexpr int32_t FD_ERR_MODEL = 1;  // a cascade cannot be loaded (fdInit only)
constexpr int32_t FD_ERR_PARAM = 2;
constexpr int32_t FD_ERR_NOMEM = 4;

// One plane of three bytes a pixel, blue, green, red; only the detector
// reads it.
constexpr uint32_t IMG_FMT_BGR24 = 0x201;

// Accepted scales: s = 20 x scale must hold a first level enlarged by 1.2
// or padded to at most 188 pixels, and a level must fit the 1024-column
// integrals (s <= 1023).
constexpr int32_t FD_SCALE_MIN = 10;
constexpr int32_t FD_SCALE_MAX = 51;
// Longest image side: the 16.16 sample positions stay below 2^31.
constexpr int32_t FD_MAX_IMAGE_SIDE = 32767;
constexpr int32_t FD_TASKS = 5;   // one view task per kind-B cascade
constexpr int32_t FD_GROUPS = 4;  // orientation groups 1 to 4
// Face-table slots beyond maxFaces.
constexpr int32_t FD_EXTRA_FACES = 30;

// One window position (8 bytes): pos = (y << 10) | x, the window's top-left
// corner in the level planes, also its element index in the 1024-column
// integrals; norm = 2^28 / isqrt(variance term), 0 for a flat window.
struct FdPosition {
  uint32_t pos;
  int32_t norm;
};

// A window hit or a grouped box: a square window in working pixels.
struct FdCandidate {
  int32_t score;
  int32_t viewClass;  // 16 g + view: orientation group g, kind-B view 0 to 4
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t hits;  // window hits it stands for
};

static_assert(sizeof(FdCandidate) == 28, "candidate record of seven words");

// Faces found in the current call, n = maxFaces + 30 slots, in one block:
// this header, then n flags, n values, n rects and n classes.
struct FdFaceTable {
  int32_t count;     // slots in use, from slot 0
  FaceRect* rects;   // working pixels, right and bottom inclusive
  int32_t* flags;    // 0 empty or removed, 1 found, 2 exported
  int32_t* values;   // 1 once verified
  int32_t* classes;  // view classes
};

#if defined(__arm__)
static_assert(sizeof(FdFaceTable) == 20, "face table header of five words");
#endif

// Bytes of a face table of n slots.
inline int64_t fdFaceTableBytes(int32_t n) {
  return int64_t(sizeof(FdFaceTable)) + int64_t(28) * n;
}

// Called by the merge with the faces found so far, in image pixels.
typedef void (*FdFaceCallback)(FaceDetectResult* faces, uint32_t user);

// The detector's state. Fields of one call are set before they are read;
// the block is cleared when it is made. Arrays by group are indexed g - 1.
struct FdContext {
  TaskPool* pool;  // five workers, fewer on a smaller device
  int32_t taskCount;
  FdSeq* taskExclusions[FD_TASKS];    // per task: level boxes of faces found
  FdPosition* taskBuffers[FD_TASKS];  // per task: s^2 kept positions
  FdStorage* taskStorages[FD_TASKS];  // per task and call
  FdArena* arena;
  PlanarImage* image;       // the caller's image of the current call
  FdImage* halfImage;       // skin mask at half the working size
  FdImage* patchIntegral;   // 51 x 51 i32
  FdImage* integralSq;      // 1024 x (s + 3) i32
  FdImage* integral;        // 1024 x (s + 3) i16
  FdImage* patch;           // 50 x 50 u8
  int32_t scale;
  FaceDetectResult result;  // n entries
  float levelScale;         // image-to-working ratio, then the pyramid scale
  uint32_t inputFormat;
  int32_t orientMode;       // 2 to 11
  int32_t imageWidth;       // even image width of this call
  int32_t imageHeight;
  int32_t marginX;
  int32_t marginY;
  int32_t group;            // current orientation group
  int32_t maxFaces;
  int32_t hasCallback;
  int32_t centre[4];        // central rectangle of the current size
  FdPosition* positions[FD_GROUPS];  // per group; the first also serves the task pool
  int32_t keptCounts[FD_GROUPS][FD_TASKS];
  int32_t positionCounts[FD_GROUPS];
  int32_t pairId;
  FdImage* workImage;       // s x s grey working image
  int32_t workWidth;        // working size (even)
  int32_t workHeight;
  float ratio;              // image-to-working ratio
  int32_t levelWidth;
  int32_t levelHeight;
  int32_t levelScaleQ10;    // trunc(1024 x pyrScale)
  double pyrScale;
  double serialBound;       // levels at or below this scale run on the pool
  int32_t groupLock;
  FdModel* verifyModels[FD_TASKS];  // kind A, views 0 to 4
  FdSeq* candidates;                // hits of view 0 and of the serial levels
  FdSeq* confirmed[FD_GROUPS];      // per group: grouped boxes
  FdSeq* others;
  FdSeq* scratch;
  FdSeq* taskOutputs[FD_GROUPS];    // hits of views 1 to 4 (index view - 1)
  FdModel* scanModels[FD_TASKS];    // kind B, views 0 to 4
  FdImage* planes[4];               // level image and its block means
  void* modelBlock;                 // never used: null
  int32_t modelBlockSize;
  double minScale;
  int32_t maxFaceWidth;
  int32_t scanMode;                 // 0 full scan, 1 re-test of kept positions
  FdStorage* callStorage;
};

// The handle.
struct FaceDetector {
  FdContext* context;
  FdFaceTable* faces;
  FaceDetectResult* result;  // the context's result list
};

// The body of one fdDetect call (the search over the pyramid); its result
// becomes the call's. It may release the call's storages through the
// context's fields; fdDetect releases whatever is left.
typedef int32_t (*FdSearchFn)(CvxMemHandle mem, FaceDetector* detector, FdStorage* callStorage,
                              FdFaceCallback onFaces, uint32_t user);

// Builds a detector with the built-in cascades: orientMode 2 to 11 (else
// 11), scale FD_SCALE_MIN to FD_SCALE_MAX, maxFaces at least 1. FD_OK and
// *out set; FD_ERR_PARAM, FD_ERR_MODEL or FD_ERR_NOMEM with everything freed
// and *out unwritten.
int32_t fdInit(CvxMemHandle mem, FaceDetector** out, int32_t orientMode, int32_t scale,
               int32_t maxFaces);
// The same with ten cascades of one's own in loading order: kind A views 0
// to 4, kind B views 0 to 4, views 2 and 4 the children of 1 and 3. The data
// must outlive the detector.
int32_t fdInit(CvxMemHandle mem, FaceDetector** out, int32_t orientMode, int32_t scale,
               int32_t maxFaces, const uint8_t* const cascades[10]);

// One search on image (formats YUV420P, YUV422P, NV12, NV21, NV16, YUYV,
// BGR24; sides up to 32767) into out, whose arrays hold maxFaces entries.
// The record's width and height are changed during the call and restored.
// FD_OK (also with nothing written for an aspect ratio beyond 7:1),
// FD_ERR_PARAM with nothing written, FD_ERR_NOMEM. The last two arguments
// are not read.
int32_t fdDetect(CvxMemHandle mem, FaceDetector* detector, PlanarImage* image,
                 FaceDetectResult* out, FdFaceCallback onFaces, uint32_t user, uint32_t,
                 uint32_t);
// The same with another search in place of fdSearchFrame.
int32_t fdDetect(CvxMemHandle mem, FaceDetector* detector, PlanarImage* image,
                 FaceDetectResult* out, FdFaceCallback onFaces, uint32_t user, uint32_t,
                 uint32_t, FdSearchFn search);

// Frees a detector (null is allowed); always 0.
int32_t fdUninit(CvxMemHandle mem, FaceDetector* detector);

// Copies the found faces of the table into result with their orientation
// codes, squaring the boxes of the principal views; removed slots are
// skipped. Exported faces are flagged 2.
void fdExportFaces(FaceDetectResult* result, FdFaceTable* faces);

// The square about a box's centre whose half side is trunc(f32(width / 2) x
// factor + 0.5): {cx - half, cy - half, cx + half, cy + half}.
void fdSquareBox(int32_t out[4], int32_t left, int32_t top, int32_t right, int32_t bottom,
                 float factor);

// Orientation code of a view class (0 for an unlisted class); *squared, when
// given, says whether the exported box is squared.
int32_t fdOrientationCode(int32_t viewClass, bool* squared);

// The face's angle in degrees for the face mask engine, counter-clockwise
// from upright: codes 1, 5, 6, 2, 7, 8, 4, 9, 10, 3, 11, 12 stand 30 degrees
// apart around the circle (0, 30, ..., 330); 0 and any other code give 0.
int32_t fdOrientationDegrees(int32_t code);

// The groups one level scans in orientation mode `mode`, in order, into
// cycle; their count (1, 3 or 4). Unknown modes scan as mode 11.
int32_t fdGroupCycle(int32_t mode, int32_t cycle[FD_GROUPS]);

// Whether a mode scans a single group (3 to 7, 9).
inline bool fdSingleGroupMode(int32_t mode) {
  return (mode >= 3 && mode <= 7) || mode == 9;
}

// Central rectangle {left, top, right, bottom} of a w x h image.
void fdCentralRect(int32_t w, int32_t h, int32_t out[4]);

// Pyramid start for a working size: pyrScale is the largest power of 1.2
// below (min side - 1) / 20, serialBound that scale when the power count was
// odd and 0 when even; 1/1.2 and 0 for a small image.
void fdPyramidStart(int32_t workWidth, int32_t workHeight, double* pyrScale,
                    double* serialBound);

// (c x f) >> 10 with a wrapping 32-bit product, as coordinates scale by a
// Q10 factor.
inline int32_t fdScaleQ10(int32_t c, int32_t f) {
  return int32_t(uint32_t(c) * uint32_t(f)) >> 10;
}

#endif  // FACEDETECT_FACE_DETECT_H_
