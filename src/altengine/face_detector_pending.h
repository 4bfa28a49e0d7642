// face_detector_pending.h: the face detector's three calls and its
// orientation-to-degrees table as the alternative engine's face task calls
// them, declared as the detector declares them. Until the detector is built
// into the library, face_detector_pending.cc stands in for it: it builds
// nothing and finds no face.
#ifndef ALTENGINE_FACE_DETECTOR_PENDING_H_
#define ALTENGINE_FACE_DETECTOR_PENDING_H_

#include <stdint.h>

#include "facedetect/face_result.h"
#include "image/image.h"
#include "platform/corvex.h"

// Results of the detector's calls.
constexpr int32_t FD_OK = 0;
constexpr int32_t FD_ERR_MODEL = 1;  // a cascade cannot be loaded (fdInit only)
constexpr int32_t FD_ERR_PARAM = 2;
constexpr int32_t FD_ERR_NOMEM = 4;

struct FaceDetector;  // the detector's handle

// Called with the faces found so far while a search goes on (unused here).
typedef void (*FdFaceCallback)(FaceDetectResult* faces, uint32_t user);

// Builds a detector (orientMode 2 to 11, scale, at most maxFaces faces).
// FD_OK with *out set; otherwise *out is not written.
int32_t fdInit(CvxMemHandle mem, FaceDetector** out, int32_t orientMode, int32_t scale,
               int32_t maxFaces);

// One search on image into out (arrays of maxFaces entries). The record's
// width and height are changed during the call and restored.
int32_t fdDetect(CvxMemHandle mem, FaceDetector* detector, PlanarImage* image,
                 FaceDetectResult* out, FdFaceCallback onFaces, uint32_t user, uint32_t,
                 uint32_t);

// Frees a detector (null is allowed); always 0.
int32_t fdUninit(CvxMemHandle mem, FaceDetector* detector);

// The face angle in degrees of an orientation code: codes 1, 5, 6, 2, 7, 8,
// 4, 9, 10, 3, 11, 12 are 0, 30, 60, ..., 330; code 0 and unknown codes 0.
int32_t fdOrientationDegrees(int32_t code);

#endif  // ALTENGINE_FACE_DETECTOR_PENDING_H_
