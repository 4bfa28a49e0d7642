// face_detector_pending.h: the orientation-to-degrees table the alternative
// engine's face task gives the face mask engine, until the face detector
// provides it (face_detector_pending.cc); the detector's three calls come
// from the detector itself.
#ifndef ALTENGINE_FACE_DETECTOR_PENDING_H_
#define ALTENGINE_FACE_DETECTOR_PENDING_H_

#include <stdint.h>

#include "facedetect/face_detect.h"

// The face angle in degrees of an orientation code: codes 1, 5, 6, 2, 7, 8,
// 4, 9, 10, 3, 11, 12 are 0, 30, 60, ..., 330; code 0 and unknown codes 0.
int32_t fdOrientationDegrees(int32_t code);

#endif  // ALTENGINE_FACE_DETECTOR_PENDING_H_
