// process.cc: fmProcess, the per-face loop of the face mask engine: size,
// region of interest, working scale, working image, segmentation and paste
// by maximum into the caller's mask plane, for each face in list order.
#include "facemask/engine_state.h"
#include "facemask/geometry.h"
#include "facemask/matrix.h"
#include "facemask/paste.h"
#include "facemask/records.h"
#include "facemask/segment.h"
#include "facemask/work_image.h"
#include "image/alloc.h"
#include "image/numeric.h"

namespace {

// Codes fmProcess accepts as its input image.
bool fmAcceptsCode(uint32_t code) {
  switch (code) {
    case FM_FMT_YUYV:
    case FM_FMT_NV21:
    case FM_FMT_NV12:
    case FM_FMT_P420:
    case FM_FMT_SP422:
    case FM_FMT_P422:
      return true;
    default:
      return false;
  }
}

// A caller's plane fits when both integer ratios image / mask agree, so the
// ratio need not be exact in both axes.
bool fmMaskFits(const MaskPlane* mask, const PlanarImage* image) {
  return mask->width >= 1 && mask->height >= 1 && mask->width <= mask->pitch &&
         image->width / mask->width == image->height / mask->height;
}

// A plane of the engine's own, about 70 mask pixels across the widest face;
// the plane of an earlier call is freed first (the caller's pointer to it
// dangles from then on).
int32_t fmMakeMaskPlane(FaceMaskEngine* e, const PlanarImage* image, const FaceList* faces,
                        MaskPlane* mask) {
  int64_t widest = 0;
  for (int32_t i = 0; i < faces->count; ++i) {
    const int64_t w = int64_t(faces->rects[i].right) - faces->rects[i].left;
    if (w > widest) widest = w;
  }
  int32_t width = image->width;
  int32_t height = image->height;
  if (widest > 0) {
    float s = float(widest) / 70.0f;
    if (s < 1.0f) s = 1.0f;
    width = imgTruncToI32(float(image->width) / s);
    height = imgTruncToI32(float(image->height) / s);
  }
  fmPlaneRelease(e->mem, e->ownedPlane);
  int32_t rc = fmMaskPlaneAlloc(e->mem, mask, width, height);
  *e->ownedPlane = *mask;
  return rc;
}

// Faces turned less than 45 degrees from upright or upside down are
// measured across, the others along their box height.
inline bool fmSizeIsWidth(int32_t a) {
  return (a >= 0 && a <= 45) || (a >= 135 && a <= 225) || a > 314;
}

// v / scale in f32, truncated toward zero.
inline int32_t fmToWork(int32_t v, float scale) { return imgTruncToI32(float(v) / scale); }

// Face i of the list copy (boxes clamped into the image, angles 0..359).
int32_t fmProcessFace(CvxMemHandle mem, const PlanarImage* image, const FaceList* list,
                      int32_t i, MaskPlane* mask) {
  const FaceRect box = list->rects[i];
  // An empty box would reach a division by its height and working images
  // without rows; its size along either axis is below one pixel.
  if (box.right - box.left < 1 || box.bottom - box.top < 1) return FM_ERR_FACE_TOO_SMALL;
  const int32_t angle = list->angles[i];
  const LandmarkSet* set = list->landmarks != nullptr ? &list->landmarks[i] : nullptr;
  FaceRecord rec{};
  if (set != nullptr && set->points != nullptr && set->count > 0) {
    rec.points = imgMemAllocArray<FacePoint>(mem, set->count);
    if (rec.points == nullptr) return FM_ERR_NOMEM;
    rec.pointCount = set->count;
  }
  const int32_t size = fmSizeIsWidth(angle) ? box.right - box.left : box.bottom - box.top;
  FaceRect roi;
  fmFaceRoi(&box, angle, image->width, image->height, FM_ROI_TOLERANCE, &roi);
  const float minScale = float(image->width) / float(mask->width);
  float scale;
  fmFaceScale(&roi, size, angle, minScale, &scale);

  PlanarImage work{};
  MaskMatrix* matrix = nullptr;
  int32_t rc = fmCropConvert(mem, image, scale, &roi, &work);
  if (rc == FM_OK && (work.width < 1 || work.height < 1)) rc = FM_ERR_FACE_TOO_SMALL;
  if (rc == FM_OK) {
    matrix = fmMatrixCreate(mem, work.width, work.height, 8, 1);
    if (matrix == nullptr) rc = FM_ERR_NOMEM;
  }
  if (rc == FM_OK) {
    rec.box = FaceRect{fmToWork(box.left - roi.left, scale), fmToWork(box.top - roi.top, scale),
                       fmToWork(box.right - roi.left, scale),
                       fmToWork(box.bottom - roi.top, scale)};
    rec.angle = angle;
    for (int32_t k = 0; k < rec.pointCount; ++k) {
      const FacePoint p = set->points[k];
      rec.points[k].x = imgTruncToRange(float(p.x - roi.left) / scale + 0.5f, 0, work.width - 1);
      rec.points[k].y = imgTruncToRange(float(p.y - roi.top) / scale + 0.5f, 0, work.height - 1);
    }
    rc = fmClampFace(&rec, work.width, work.height);
  }
  if (rc == FM_OK) rc = fmGetSegmentEntry()(mem, &work, &rec, matrix, 0);
  if (rc == FM_OK) rc = fmPasteFace(matrix, &roi, image->width, mask);
  fmImageFree(mem, &work);
  fmMatrixFree(mem, &matrix);
  imgMemRelease(mem, rec.points);
  return rc;
}

}  // namespace

int32_t fmProcess(FaceMaskEngine* e, const PlanarImage* image, const FaceList* faces,
                  MaskPlane* mask) {
  if (e == nullptr || image == nullptr || faces == nullptr || mask == nullptr ||
      faces->rects == nullptr)
    return FM_ERR_NULL;
  if (faces->count < 1) return FM_ERR_NO_FACES;
  if (!fmAcceptsCode(image->format)) return FM_ERR_FORMAT;
  int32_t rc = fmImageCheck(image);
  if (rc != FM_OK) return rc;
  if (mask->data != nullptr) {
    if (!fmMaskFits(mask, image)) return FM_ERR_MASK_SIZE;
  } else {
    rc = fmMakeMaskPlane(e, image, faces, mask);
    if (rc != FM_OK) return rc;
  }
  if (mask->data != nullptr) CvxMemSet(mask->data, 0, size_t(int64_t(mask->pitch) * mask->height));

  FaceList list{};
  rc = fmFaceListCopy(e->mem, faces, &list);
  if (rc == FM_OK) {
    fmReduceAngles(&list);
    rc = fmEstimateAngles(&list, image->width, image->height);
  }
  for (int32_t i = 0; rc == FM_OK && i < list.count; ++i) {
    rc = fmProcessFace(e->mem, image, &list, i, mask);
  }
  fmFaceListFree(e->mem, &list);
  return rc;
}
