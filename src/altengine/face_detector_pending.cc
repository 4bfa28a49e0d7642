// face_detector_pending.cc: stand-in for the face detector until it is built
// into the library. fdInit hands out a handle that owns nothing, fdDetect
// finds no face, fdUninit has nothing to free; so the face task falls back
// to the caller's faces, as it does behind a detector that finds none.
#include "altengine/face_detector_pending.h"

struct FaceDetector {
  int32_t unused;
};

namespace {

FaceDetector gStandIn{0};

}  // namespace

int32_t fdInit(CvxMemHandle, FaceDetector** out, int32_t, int32_t, int32_t maxFaces) {
  if (out == nullptr || maxFaces < 1) return FD_ERR_PARAM;
  *out = &gStandIn;
  return FD_OK;
}

int32_t fdDetect(CvxMemHandle, FaceDetector* detector, PlanarImage* image,
                 FaceDetectResult* out, FdFaceCallback, uint32_t, uint32_t, uint32_t) {
  if (detector == nullptr || image == nullptr || out == nullptr) return FD_ERR_PARAM;
  out->count = 0;
  return FD_OK;
}

int32_t fdUninit(CvxMemHandle, FaceDetector*) { return 0; }

int32_t fdOrientationDegrees(int32_t code) {
  // Degrees / 30 of codes 0 to 12.
  static const int8_t kSteps[13] = {0, 0, 3, 9, 6, 1, 2, 4, 5, 7, 8, 10, 11};
  return code >= 0 && code <= 12 ? 30 * kSteps[code] : 0;
}
