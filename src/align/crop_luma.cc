// crop_luma.cc: cuts a luma window out of a frame plane, zero outside it.
#include "align/mtb_align.h"

namespace {

// Packed 4:2:2 code whose luma is the second byte of each pixel pair half.
constexpr uint32_t kPackedLumaOddCode = 0x503;

// Byte step and first byte of the luma samples of a format's plane 0; false
// for formats without a luma plane here.
bool lumaLayout(uint32_t format, int32_t* step, int32_t* offset) {
  switch (format) {
    case IMG_FMT_YUV420P:
    case IMG_FMT_YUV422P:
    case IMG_FMT_NV12:
    case IMG_FMT_NV21:
    case IMG_FMT_NV16:
      *step = 1;
      *offset = 0;
      return true;
    case IMG_FMT_YUYV:
      *step = 2;
      *offset = 0;
      return true;
    case kPackedLumaOddCode:
      *step = 2;
      *offset = 1;
      return true;
    default:
      return false;
  }
}

// Copies count luma samples, step bytes apart, into dst.
void copyLumaRun(const uint8_t* src, int32_t step, uint8_t* dst, int32_t count) {
  if (step == 1) {
    for (int32_t i = 0; i < count; ++i) dst[i] = src[i];
  } else {
    for (int32_t i = 0; i < count; ++i) dst[i] = src[2 * i];
  }
}

}  // namespace

// Rows outside the source are cleared over dstPitch bytes; columns outside it
// over the window's width.
int32_t alnCropLuma(const uint8_t* plane0, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                    uint8_t* dst, int32_t width, int32_t rows, int32_t dstPitch, int32_t x0,
                    int32_t y0, uint32_t format) {
  int32_t step = 0;
  int32_t offset = 0;
  if (plane0 == nullptr || dst == nullptr || width < 1 || rows < 1 || dstPitch < width ||
      !lumaLayout(format, &step, &offset)) {
    return 0;
  }
  // Destination columns [first, end) have a source column in 0..srcWidth - 1.
  const int64_t first64 = x0 < 0 ? -int64_t(x0) : 0;
  const int64_t end64 = int64_t(srcWidth) - x0;
  const int32_t first = first64 < width ? int32_t(first64) : width;
  const int32_t end = end64 < first ? first : (end64 < width ? int32_t(end64) : width);
  for (int32_t j = 0; j < rows; ++j) {
    uint8_t* d = dst + int64_t(j) * dstPitch;
    const int64_t sy = int64_t(y0) + j;
    if (sy < 0 || sy >= srcHeight) {
      CvxMemSet(d, 0, size_t(dstPitch));
      continue;
    }
    for (int32_t i = 0; i < first; ++i) d[i] = 0;
    if (end > first) {
      const uint8_t* s = plane0 + sy * srcPitch + (int64_t(x0) + first) * step + offset;
      copyLumaRun(s, step, d + first, end - first);
    }
    for (int32_t i = end; i < width; ++i) d[i] = 0;
  }
  return 0;
}
