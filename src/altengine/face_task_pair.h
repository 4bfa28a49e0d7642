// face_task_pair.h: the two-frame face task. On a thread of its own it finds
// the faces in the reference work image (or takes the caller's when the
// detector finds none) and turns them into two work-size masks with the face
// mask engine: pairMaskA, a soft map of where the reference should be taken
// (faces, the body side of the first face, the dark parts of the
// reference), and pairMaskB, the hard face region. The two-frame ghost stage
// joins the thread and releases everything the task used.
#ifndef ALTENGINE_FACE_TASK_PAIR_H_
#define ALTENGINE_FACE_TASK_PAIR_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "facedetect/face_result.h"
#include "image/image.h"
#include "image/thread.h"
#include "platform/corvex.h"

// Faces the task handles: the detector's arrays hold 5, and a caller's
// longer list gives its first 5.
constexpr int32_t kAltMaxFaces = 5;
// The task's private block: 43 bytes a work pixel (plane-0 pitch x height),
// at least the 10 MiB the detector needs at scale 16.
constexpr int64_t kAltFaceBlockPerPixel = 43;
constexpr int64_t kAltFaceBlockMin = int64_t(10) << 20;
// What the task asks of the detector: orientation mode 2, scale 16.
constexpr int32_t kAltFaceOrientMode = 2;
constexpr int32_t kAltFaceDetectScale = 16;

// The task's argument record, filled by altStartFaceTaskPair. Every image
// has the work size w x h of thumbRef and its plane-0 pitch.
struct FaceTaskPair {
  CvxMemHandle memory;      // private manager; every allocation of the task
  ThreadEvent* event;       // signalled once the face boxes are in maskB
  const FaceDetectResult* faces;  // the caller's faces at 1/8 frame scale, or null
  int32_t scale;            // work scale, 4 or 8
  const PlanarImage* thumbDark;  // thumbnails[A]
  const PlanarImage* thumbRef;   // thumbnails[R]
  PlanarImage* nv21Dark;    // NV21 work images
  PlanarImage* nv21Ref;
  PlanarImage* maskA;       // pairMaskA, cleared by the driver
  PlanarImage* maskB;       // pairMaskB, cleared by the driver
  int32_t* faceCountOut;    // &faceCount
  PlanarImage* maskOther;   // GRAY8 work images
  PlanarImage* seedMask;
  PlanarImage* cutMask;
};

// A YUV444P work image of even width and height into the two planes of an
// NV21 image: plane 0 (pitch x height bytes) copied into dstY; chroma row j
// byte 2i the rounded mean (a + b + c + d + 2) >> 2 of the 2 x 2 V samples
// at rows 2j, 2j + 1 and columns 2i, 2i + 1, byte 2i + 1 that of the U
// samples. Every plane is addressed with src's plane-0 pitch.
void altYuv444ToNv21(const PlanarImage* src, uint8_t* dstY, uint8_t* const* dstVU);

// The body ramp of the first face (box inside the mask, bounds inclusive)
// by its code: below the face (1), above it (4), right of it (2) or left of
// it (3), over a band twice as wide as the face about its centre line m:
// code 1 columns max((3l - r + 1) / 2, 0) up to min((3r - l + 1) / 2, w)
// (exclusive), m their middle, rows b to h - 1 take 255 - (y - b) -
// 2 |x - m|; code 4 the same columns, rows 0 to t - 1, 255 - (t - y) -
// 2 |x - m|; codes 2 and 3 the same turned (rows from t and b, columns r to
// w - 1 or 0 to l - 1). Values below 0 become 0 and replace the mask's;
// other codes write nothing.
void altFaceBodyRamp(PlanarImage* maskA, const FaceRect& box, int32_t code);

// The dark parts of the reference (plane 0 of ref, the mask's size): luma up
// to 63 sets 255, 64 to 191 at least 383 - 2v, brighter pixels keep the mask.
void altFaceDarkReference(PlanarImage* maskA, const PlanarImage* ref);

// The task body. 0; HDR_ERR_NOMEM for an array; the code of a failing
// fdInit, fdDetect or fmCreate. Its failures leave: before the faces are
// known, faceCount 0 and both masks clear; after, faceCount and the boxes in
// maskB, maskA clear.
int32_t altFaceTaskPair(FaceTaskPair* task);

// Thread entry: runs altFaceTaskPair on the record; its result is dropped.
void* altFaceTaskPairThread(void* task);

// Starts the face task (record, private block and manager, event, the five
// work images, thread) and keeps faceTask, faceEvent, faceBlock and
// faceThread. pairMaskA and pairMaskB must exist, cleared. 0;
// HDR_ERR_NOMEM; HDR_ERR_THREAD when the event or the thread cannot be had.
// On failure whatever was made is released again.
int32_t altStartFaceTaskPair(CvxMemHandle mem, AltEngine* e);

// Joins the face task and frees its images, manager, block and record; the
// four task fields end null. Fields already null are skipped, so it can
// follow any partial start and be called again.
void altReleaseFaceTaskPair(CvxMemHandle mem, AltEngine* e);

// Starts the face task's thread; tests replace it to refuse the start or to
// watch the task's manager.
using AltThreadStarter = ThreadHandle (*)(ThreadFn start, void* arg);
extern AltThreadStarter altFaceTaskStarter;

#endif  // ALTENGINE_FACE_TASK_PAIR_H_
