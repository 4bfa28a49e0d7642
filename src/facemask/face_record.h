// face_record.h: the record of one face that the per-face loop hands to the
// segmentation, in working-image pixels.
#ifndef FACEMASK_FACE_RECORD_H_
#define FACEMASK_FACE_RECORD_H_

#include <stdint.h>

#include "facemask/facemask.h"

struct FaceRecord {
  FaceRect box;        // right and bottom exclusive
  int32_t angle;       // degrees, 0..359 from fmProcess
  int32_t pointCount;  // landmarks in points (0 without)
  FacePoint* points;   // the face's own copy, or null
};

#endif  // FACEMASK_FACE_RECORD_H_
