// borders.cc: padded copies of maps and images, and in-place borders.
#include "altengine/borders.h"

#include "image/alloc.h"
#include "image/border.h"

namespace {

// Pads planes 0 .. planes - 1 of a record of the given format into a new
// record two pixels larger each way.
int32_t altPadImage(CvxMemHandle mem, PlanarImage** img, uint32_t format, int32_t planes) {
  // All checks come before the allocation, so a rejected image is left exactly as it was.
  if (img == nullptr || *img == nullptr) return HDR_ERR_PARAM;
  const PlanarImage* old = *img;
  if (old->format != format) return HDR_ERR_FORMAT;
  const int32_t w = old->width;
  const int32_t h = old->height;
  // The upper limit keeps w + 2 and h + 2 within int32_t.
  if (w < 1 || h < 1 || w > INT32_MAX - 2 || h > INT32_MAX - 2) return HDR_ERR_PARAM;
  for (int32_t p = 0; p < planes; ++p) {
    if (old->plane[p] == nullptr) return HDR_ERR_PARAM;
  }
  PlanarImage* padded = nullptr;
  // On failure *img still points at the old record, so the caller keeps a usable image.
  const int32_t rc = imgCreate(&padded, w + 2, h + 2, format, mem);
  if (rc != HDR_OK) return rc;
  for (int32_t p = 0; p < planes; ++p) {
    uint8_t* base = padded->plane[p];
    const int32_t pitch = padded->pitch[p];
    for (int32_t y = 0; y < h; ++y) {
      // Rows are copied one at a time because the two records have their own pitches; source pixel
      // (0, 0) lands at (1, 1).
      CvxMemCpy(base + int64_t(y + 1) * pitch + 1, old->plane[p] + int64_t(y) * old->pitch[p],
                size_t(w));
    }
    // The half-open rectangle [1, w + 1) x [1, h + 1) is exactly the copied area, so only the new
    // outer ring is filled.
    imgExtendRectBorderU8(base, w + 2, h + 2, pitch, 1, w + 1, 1, h + 1);
  }
  // old is the same record as *img, so it may go only after the last plane is copied.
  imgDestroy(img, mem);
  *img = padded;
  return HDR_OK;
}

}  // namespace

int32_t altPadBorderU16(CvxMemHandle mem, uint16_t** plane, int32_t W, int32_t H) {
  if (plane == nullptr || *plane == nullptr || W < 1 || H < 1) return HDR_ERR_PARAM;
  // Widening before the additions keeps both the sums and the product out of 32-bit overflow.
  uint16_t* padded = imgMemAllocArray<uint16_t>(mem, (int64_t(W) + 2) * (int64_t(H) + 2));
  if (padded == nullptr) return HDR_ERR_NOMEM;
  imgPadBorderU16(*plane, padded, W, H);
  imgMemRelease(mem, *plane);
  *plane = padded;
  return HDR_OK;
}

int32_t altPadBorder1(CvxMemHandle mem, PlanarImage** img) {
  return altPadImage(mem, img, IMG_FMT_GRAY8, 1);
}

int32_t altPadBorder1Yuv(CvxMemHandle mem, PlanarImage** img) {
  return altPadImage(mem, img, IMG_FMT_YUV444P, 3);
}

void altExtendBorder5(uint8_t* plane, int32_t W, int32_t H, int32_t pitch) {
  // Below 11 x 11 the rectangle is empty and nothing changes.
  imgExtendRectBorderU8(plane, W, H, pitch, 5, W - 5, 5, H - 5);
}

void altRepeatBorder2(uint8_t* plane, int32_t W, int32_t H, int32_t pitch) {
  // The third sample from each edge is the source, so a side needs at least three.
  if (plane == nullptr || W < 3 || H < 3) return;
  imgRepeatBorder2U8(plane, W, H, pitch);
}

void altFillOutsideRect(uint8_t* plane, int32_t W, int32_t H, int32_t pitch, const ImgRect* rect) {
  if (rect == nullptr) return;
  imgExtendRectBorderU8(plane, W, H, pitch, rect->left, rect->right, rect->top, rect->bottom);
}
