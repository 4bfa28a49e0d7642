// tracker_plane.h: the 8-bit plane record of the feature tracker's pyramid
// levels and of its signed gradient planes.
#ifndef ALIGN_TRACKER_PLANE_H_
#define ALIGN_TRACKER_PLANE_H_

#include <stdint.h>

#include "platform/corvex.h"

// One plane with a pixel block of its own. Gradient planes hold signed bytes
// in the same block (read them through int8_t).
struct TrackerPlane {
  int32_t width;   // pixels per row
  int32_t height;  // rows
  int32_t stride;  // bytes per row: (width + 3) & ~3
  uint8_t* data;   // stride x height bytes
};

// Row pitch of a plane of the given width: the width rounded up to 4 bytes.
int32_t alnPlaneStride(int32_t width);

// New plane of width x height pixels (uncleared); null when a size is
// negative or the record or its pixel block cannot be allocated (a plane is
// never returned without pixels). A zero size gives a valid empty plane.
TrackerPlane* alnPlaneCreate(CvxMemHandle mem, int32_t width, int32_t height);

// Frees the pixels and the record; nulls the caller's pointer. Null is a no-op.
void alnPlaneFree(CvxMemHandle mem, TrackerPlane*& plane);

// The same two operations for a plane of signed 8-bit gradients.
TrackerPlane* alnGradPlaneCreate(CvxMemHandle mem, int32_t width, int32_t height);
void alnGradPlaneFree(CvxMemHandle mem, TrackerPlane*& plane);

// Signed view of a gradient plane's row y.
inline const int8_t* alnGradRow(const TrackerPlane* plane, int32_t y) {
  return reinterpret_cast<const int8_t*>(plane->data) + int64_t(y) * plane->stride;
}

#endif  // ALIGN_TRACKER_PLANE_H_
