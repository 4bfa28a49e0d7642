// face_result.h: a set of face boxes as the face detector returns them and as
// both engines read them.
#ifndef FACEDETECT_FACE_RESULT_H_
#define FACEDETECT_FACE_RESULT_H_

#include <stdint.h>

#include "vantrel_hdr.h"

// count boxes and one code per box. From the detector the codes are
// orientations; from VTR_HDR_Process they are the caller's per-face values.
struct FaceDetectResult {
  FaceRect* rects;
  int32_t count;
  int32_t* orientations;
};

#endif  // FACEDETECT_FACE_RESULT_H_
