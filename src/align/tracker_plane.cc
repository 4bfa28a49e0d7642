// tracker_plane.cc: creation and release of the tracker's 8-bit planes.
#include "align/tracker_plane.h"

#include "image/alloc.h"

// Width rounded up to a multiple of 4 bytes; computed in 64 bits, -1 when the
// result does not fit i32.
int32_t alnPlaneStride(int32_t width) {
  int64_t stride = (int64_t(width) + 3) & ~int64_t(3);
  return stride > INT32_MAX ? -1 : int32_t(stride);
}

// Record first, then its pixel block; a failed pixel block frees the record,
// so a caller never meets a plane without pixels.
TrackerPlane* alnPlaneCreate(CvxMemHandle mem, int32_t width, int32_t height) {
  if (width < 0 || height < 0) return nullptr;
  int32_t stride = alnPlaneStride(width);
  if (stride < 0) return nullptr;
  TrackerPlane* plane = imgMemAllocZeroed<TrackerPlane>(mem, 1);
  if (plane == nullptr) return nullptr;
  plane->width = width;
  plane->height = height;
  plane->stride = stride;
  // An empty plane still gets a (one-byte) block, so data is never null.
  int64_t bytes = int64_t(stride) * height;
  plane->data = imgMemAllocArray<uint8_t>(mem, bytes > 0 ? bytes : 1);
  if (plane->data == nullptr) imgMemRelease(mem, plane);
  return plane;
}

// Pixels, then the record.
void alnPlaneFree(CvxMemHandle mem, TrackerPlane*& plane) {
  if (plane == nullptr) return;
  imgMemRelease(mem, plane->data);
  imgMemRelease(mem, plane);
}

// Gradient planes share the record; only their bytes are read as signed.
TrackerPlane* alnGradPlaneCreate(CvxMemHandle mem, int32_t width, int32_t height) {
  return alnPlaneCreate(mem, width, height);
}

// Same release as an 8-bit plane.
void alnGradPlaneFree(CvxMemHandle mem, TrackerPlane*& plane) { alnPlaneFree(mem, plane); }
