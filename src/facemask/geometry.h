// geometry.h: the geometry of one face before segmentation: its angle from
// landmarks, the region of interest around its box, its working scale, and
// the clamp of its record into the working image. Angles are degrees: 0 an
// upright face, 90 and 270 a quarter turn, 180 upside down.
#ifndef FACEMASK_GEOMETRY_H_
#define FACEMASK_GEOMETRY_H_

#include <stdint.h>

#include "facemask/face_record.h"
#include "facemask/facemask.h"

// Degrees within which a face counts as axis-aligned for its region.
constexpr int32_t FM_ROI_TOLERANCE = 15;

// Reduces every angle of the list into 0..359 (mathematical modulo), so that
// the geometry below never sees a negative or multi-turn angle.
void fmReduceAngles(FaceList* list);

// Clamps every box (left, right into 0..W - 1; top, bottom into 0..H - 1)
// and every landmark point, and gives each face with landmarks the angle of
// its eye line (270 for a set without known eye points). -4003 for a null
// list, else 0.
int32_t fmEstimateAngles(FaceList* list, int32_t width, int32_t height);

// Clamps a record with points into a W x H working image (a side of 1 or
// less clamps to 0); a record without points is left as it is. -4003 for a
// null record, -4002 for a negative count with points.
int32_t fmClampFace(FaceRecord* rec, int32_t width, int32_t height);

// Region of interest of a face box in a W x H image: fixed margins for a
// face within tolerance degrees of a quarter turn, else a stretch along the
// turned face axis (and a third of it backward). Left and top at least 0,
// right at most W - 1, bottom at most H - 1. -4002 for a null pointer.
int32_t fmFaceRoi(const FaceRect* box, int32_t angle, int32_t width, int32_t height,
                  int32_t tolerance, FaceRect* out);

// Working scale (1 or more) for a face of size S along its axis: brings a
// large face to 45..65 pixels and its region near 20000 pixels, not finer
// than minScale unless the 45-pixel floor says so. -4002 for a null pointer.
int32_t fmFaceScale(const FaceRect* roi, int32_t size, int32_t angle, float minScale,
                    float* out);

// Width and height of the box spanned by a (width - 1) x (height - 1)
// rectangle turned by angle degrees, rounded. -4003 for a null output.
int32_t fmRotatedBoxSize(int32_t width, int32_t height, int32_t angle, int32_t* outWidth,
                         int32_t* outHeight);

#endif  // FACEMASK_GEOMETRY_H_
