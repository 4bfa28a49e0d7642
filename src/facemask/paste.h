// paste.h: merging one face's mask into the caller's mask plane.
#ifndef FACEMASK_PASTE_H_
#define FACEMASK_PASTE_H_

#include <stdint.h>

#include "facemask/facemask.h"
#include "facemask/matrix.h"

// Pastes the 8-bit matrix of one face over its region of interest roi
// (image pixels, right and bottom exclusive) into mask, each byte becoming
// the larger of itself and the matrix value. The region is divided by the
// ratio image width / mask width and rounded; target pixels sample the
// matrix in Q10 steps without interpolation (the same step for rows and
// columns), clipped to the plane. An empty region pastes nothing.
// -4003 null pointer, -4002 a matrix that is not 8-bit, -4001 ratio 0.
int32_t fmPasteFace(const MaskMatrix* matrix, const FaceRect* roi, int32_t imageWidth,
                    MaskPlane* mask);

#endif  // FACEMASK_PASTE_H_
