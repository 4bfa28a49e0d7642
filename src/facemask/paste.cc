// paste.cc: the Q10 nearest-sample paste of a face's matrix by maximum.
#include "facemask/paste.h"

#include "facemask/numeric.h"
#include "image/numeric.h"

namespace {

// side / ratio rounded half up (f32 quotient plus 0.5, truncated).
inline int32_t fmToMask(int32_t side, float ratio) {
  return imgTruncToI32(float(side) / ratio + 0.5f);
}

}  // namespace

int32_t fmPasteFace(const MaskMatrix* matrix, const FaceRect* roi, int32_t imageWidth,
                    MaskPlane* mask) {
  if (matrix == nullptr || roi == nullptr || mask == nullptr) return FM_ERR_NULL;
  if (matrix->bits != 8) return FM_ERR_BAD_VALUE;
  const float ratio = float(imageWidth) / float(mask->width);
  if (ratio == 0.0f) return FM_ERR_ZERO_SCALE;
  const int32_t left = fmToMask(roi->left, ratio);
  const int32_t top = fmToMask(roi->top, ratio);
  const int32_t right = fmToMask(roi->right, ratio);
  const int32_t bottom = fmToMask(roi->bottom, ratio);
  // Checked before the step, which divides by the region's width.
  if (int64_t(right) - left < 1 || int64_t(bottom) - top < 1) return FM_OK;
  const int64_t step = imgTruncToI32(1024.0 / double(float(int64_t(right) - left) /
                                                     float(matrix->cols)));
  // Columns max(0, min(left, W - 1)) up to max(0, min(right, W)); rows alike.
  const int32_t x0 = fmClampToSize(left, mask->width);
  const int32_t x1 = fmClampToSize(right, int64_t(mask->width) + 1);
  const int32_t y0 = fmClampToSize(top, mask->height);
  const int32_t y1 = fmClampToSize(bottom, int64_t(mask->height) + 1);
  if (mask->data == nullptr || matrix->rowPtrs == nullptr) return FM_OK;
  for (int32_t k = 0; y0 + k < y1; ++k) {
    const int64_t mr = (512 + k * step) >> 10;
    if (mr >= matrix->rows) break;
    const uint8_t* src = matrix->rowPtrs[mr];
    uint8_t* dst = mask->data + int64_t(y0 + k) * mask->pitch + x0;
    for (int32_t j = 0; x0 + j < x1; ++j) {
      const int64_t mc = (512 + j * step) >> 10;
      if (mc >= matrix->cols) break;  // the columns only grow from here
      if (src[mc] > dst[j]) dst[j] = src[mc];
    }
  }
  return FM_OK;
}
