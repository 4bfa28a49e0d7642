// work_image.cc: layout, creation, release, checks and copies of the face
// mask engine's images. Sizes are computed in 64 bits.
#include "facemask/work_image.h"

#include "facemask/facemask.h"
#include "image/alloc.h"

namespace {

inline int64_t fmRoundUp4(int64_t v) { return (v + 3) & ~int64_t(3); }

// Pitch, rows and bytes read per row of plane p of a code (all 0 for a
// plane the code lacks). Pitches by the code table; row bytes are what the
// crops and conversions read of a row.
struct FmPlaneLayout {
  int64_t pitch;
  int32_t rows;
  int64_t rowBytes;
};

FmPlaneLayout fmPlaneLayout(int32_t code, int32_t width, int32_t height, int32_t p) {
  const int64_t w = width;
  const int64_t pairs = w / 2;
  if (p >= fmImagePlaneCount(code)) return FmPlaneLayout{0, 0, 0};
  switch (code) {
    case FM_FMT_BGR24:
    case FM_FMT_YUV444:
      // Rounding 3 (w + 1) down to 4 equals rounding 3 w up to 4, so the pitch never falls below
      // the row: width 5 gives 18, then 16, for 15 bytes.
      return FmPlaneLayout{(3 * (w + 1)) & ~int64_t(3), height, 3 * w};
    case FM_FMT_YUYV:
      // An odd width still reads a whole last pair: width 5 gives 3 pairs or 12 bytes, which the
      // pitch of 10 rounded up to 12 just holds.
      return FmPlaneLayout{fmRoundUp4(2 * w), height, 4 * ((w + 1) / 2)};
    default:
      break;
  }
  if (p == 0) return FmPlaneLayout{fmRoundUp4(w), height, w};
  const int32_t chromaRows = fmCodeIs420(code) ? height / 2 : height;
  if (code == FM_FMT_P420 || code == FM_FMT_P422)
    return FmPlaneLayout{fmRoundUp4(pairs), chromaRows, pairs};
  return FmPlaneLayout{fmRoundUp4(2 * pairs), chromaRows, 2 * pairs};
}

// Codes whose planes are cleared at creation.
inline bool fmZeroFilled(int32_t code) { return code <= FM_FMT_YUYV; }

}  // namespace

int32_t fmImagePlaneCount(int32_t code) {
  switch (code) {
    case FM_FMT_BGR24:
    case FM_FMT_YUV444:
    case FM_FMT_YUYV:
      return 1;
    case FM_FMT_NV21:
    case FM_FMT_NV12:
    case FM_FMT_SP422:
      return 2;
    case FM_FMT_P420:
    case FM_FMT_P422:
      return 3;
    default:
      return 0;
  }
}

int32_t fmImageCreate(CvxMemHandle mem, PlanarImage* img, int32_t code, int32_t width,
                      int32_t height) {
  if (img == nullptr) return FM_ERR_NULL;
  img->format = uint32_t(code);
  img->width = width;
  img->height = height;
  // Cleared before the later error returns, so that fmImageFree after a failed call meets null or
  // a plane made here. Old pointers are overwritten without a release, so an image that still owns
  // planes must be freed first.
  for (int32_t p = 0; p < 4; ++p) {
    img->plane[p] = nullptr;
    img->pitch[p] = 0;
  }
  const int32_t planes = fmImagePlaneCount(code);
  if (planes == 0) return FM_ERR_FORMAT;
  if (width < 0 || height < 0) return FM_ERR_BAD_VALUE;
  // Every plane is measured before the first is allocated, so a refused size leaves no memory to
  // free. Testing the pitch first also keeps its product with the rows within 64 bits.
  for (int32_t p = 0; p < planes; ++p) {
    FmPlaneLayout l = fmPlaneLayout(code, width, height, p);
    if (l.pitch > INT32_MAX || l.pitch * l.rows > kImgMaxAlloc) return FM_ERR_BAD_VALUE;
    img->pitch[p] = int32_t(l.pitch);
  }
  for (int32_t p = 0; p < planes; ++p) {
    const int64_t bytes = int64_t(img->pitch[p]) * fmPlaneLayout(code, width, height, p).rows;
    // A plane without bytes stays null and is no error: code 48 at width 1 has 0 pairs, hence
    // pitch 0 and no chroma plane.
    if (bytes < 1) continue;
    img->plane[p] = fmZeroFilled(code) ? imgMemAllocZeroed<uint8_t>(mem, bytes)
                                       : imgMemAllocArray<uint8_t>(mem, bytes);
    if (img->plane[p] == nullptr) return FM_ERR_NOMEM;
  }
  return FM_OK;
}

void fmImageFree(CvxMemHandle mem, PlanarImage* img) {
  if (img == nullptr) return;
  // The plane count comes from format, so format must still be the code the image was created
  // with, or planes may be missed.
  const int32_t planes = fmImagePlaneCount(int32_t(img->format));
  for (int32_t p = 0; p < planes; ++p) imgMemRelease(mem, img->plane[p]);
}

int32_t fmImageCheck(const PlanarImage* img) {
  if (img == nullptr) return FM_ERR_NULL;
  const int32_t code = int32_t(img->format);
  if (img->width < 1 || img->height < 1) return FM_ERR_BAD_VALUE;
  // A code outside the table has no planes and passes with FM_OK, so the code itself must be
  // tested elsewhere.
  for (int32_t p = 0; p < fmImagePlaneCount(code); ++p) {
    FmPlaneLayout l = fmPlaneLayout(code, img->width, img->height, p);
    if (l.rows < 1 || l.rowBytes < 1) continue;
    if (img->plane[p] == nullptr) return FM_ERR_NULL;
    // Measured against the row bytes, not the pitch creation would choose: a tightly packed code
    // 16 row of width 5 passes with 15.
    if (img->pitch[p] < l.rowBytes) return FM_ERR_BAD_VALUE;
  }
  return FM_OK;
}

int32_t fmImageCopy(const PlanarImage* src, PlanarImage* dst) {
  if (src == nullptr || dst == nullptr) return FM_ERR_NULL;
  if (src->format != dst->format) return FM_ERR_FORMAT;
  if (src->width != dst->width || src->height != dst->height) return FM_ERR_BAD_VALUE;
  const int32_t code = int32_t(src->format);
  for (int32_t p = 0; p < fmImagePlaneCount(code); ++p) {
    const int32_t rows = fmPlaneLayout(code, src->width, src->height, p).rows;
    // The smaller pitch bounds the copy so that neither row is overrun; padding within it is
    // copied too.
    const int32_t bytes = src->pitch[p] < dst->pitch[p] ? src->pitch[p] : dst->pitch[p];
    if (rows < 1 || bytes < 1 || src->plane[p] == nullptr || dst->plane[p] == nullptr) continue;
    for (int32_t y = 0; y < rows; ++y) {
      CvxMemCpy(dst->plane[p] + int64_t(y) * dst->pitch[p],
                src->plane[p] + int64_t(y) * src->pitch[p], size_t(bytes));
    }
  }
  return FM_OK;
}
