// records.cc: face list copies and mask planes.
#include "facemask/records.h"

#include "image/alloc.h"

namespace {

// Copies the points of a set that has any; {null, 0} stays otherwise.
bool fmCopyLandmarks(CvxMemHandle mem, const LandmarkSet& src, LandmarkSet* dst) {
  if (src.points == nullptr || src.count < 1) return true;
  // The array goes into dst before anything can fail after it, so fmFaceListFree, which looks only
  // at the pointer and not at the set's count, releases it if a later face runs out of memory.
  dst->points = imgMemAllocArray<FacePoint>(mem, src.count);
  if (dst->points == nullptr) return false;
  CvxMemCpy(dst->points, src.points, size_t(src.count) * sizeof(FacePoint));
  dst->count = src.count;
  return true;
}

}  // namespace

int32_t fmFaceListCopy(CvxMemHandle mem, const FaceList* src, FaceList* dst) {
  if (src == nullptr || dst == nullptr) return FM_ERR_NULL;
  *dst = FaceList{};
  if (src->count < 1) return FM_ERR_NO_FACES;
  if (src->rects == nullptr) return FM_ERR_NO_RECTS;
  const int32_t n = src->count;
  // Set before the first allocation because fmFaceListFree walks count landmark sets; with 0 here,
  // a failure halfway through the sets would leak the points already copied.
  dst->count = n;
  dst->rects = imgMemAllocArray<FaceRect>(mem, n);
  dst->angles = imgMemAllocZeroed<int32_t>(mem, n);
  bool ok = dst->rects != nullptr && dst->angles != nullptr;
  if (ok) {
    CvxMemCpy(dst->rects, src->rects, size_t(n) * sizeof(FaceRect));
    if (src->angles != nullptr) CvxMemCpy(dst->angles, src->angles, size_t(n) * sizeof(int32_t));
  }
  if (ok && src->landmarks != nullptr) {
    // Zeroed so that the sets not yet reached hold null points when a failure in the loop sends
    // the whole list to fmFaceListFree.
    dst->landmarks = imgMemAllocZeroed<LandmarkSet>(mem, n);
    ok = dst->landmarks != nullptr;
    for (int32_t i = 0; ok && i < n; ++i) {
      ok = fmCopyLandmarks(mem, src->landmarks[i], &dst->landmarks[i]);
    }
  }
  if (!ok) {
    fmFaceListFree(mem, dst);
    return FM_ERR_NOMEM;
  }
  return FM_OK;
}

void fmFaceListFree(CvxMemHandle mem, FaceList* list) {
  if (list == nullptr) return;
  if (list->landmarks != nullptr) {
    // The point arrays go first, since their only pointers are inside the landmarks array released
    // next.
    for (int32_t i = 0; i < list->count; ++i) imgMemRelease(mem, list->landmarks[i].points);
  }
  imgMemRelease(mem, list->landmarks);
  imgMemRelease(mem, list->rects);
  imgMemRelease(mem, list->angles);
  list->count = 0;
}

int32_t fmMaskPlaneAlloc(CvxMemHandle mem, MaskPlane* plane, int32_t width, int32_t height) {
  if (plane == nullptr) return FM_ERR_NULL;
  plane->data = nullptr;
  plane->width = width;
  plane->height = height;
  // Computed in 64 bits so that adding 3 cannot wrap: width 70 gives 73 & ~3 = 72, and a width
  // above 2^31 - 4 gives 2^31, which the next test rejects.
  const int64_t pitch = (int64_t(width) + 3) & ~int64_t(3);
  if (width < 0 || height < 0 || pitch > INT32_MAX) {
    plane->pitch = 0;
    return FM_ERR_BAD_VALUE;
  }
  plane->pitch = int32_t(pitch);
  const int64_t bytes = pitch * height;
  // A zero width or height is a success with null data, so callers have to test data before
  // writing to the plane.
  if (bytes < 1) return FM_OK;
  plane->data = imgMemAllocZeroed<uint8_t>(mem, bytes);
  return plane->data != nullptr ? FM_OK : FM_ERR_NOMEM;
}

void fmPlaneRelease(CvxMemHandle mem, MaskPlane* plane) {
  if (plane != nullptr) imgMemRelease(mem, plane->data);
}

void fmPtrRelease(CvxMemHandle mem, void** slot) {
  if (slot != nullptr) imgMemRelease(mem, *slot);
}
