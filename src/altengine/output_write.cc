// output_write.cc: centre crop or aspect-keeping enlargement of the result
// into an output of another size.
#include "altengine/output_write.h"

#include "image/copy.h"
#include "multiexposure/crop_rescale.h"

namespace {

// A record whose two NV planes can be addressed over its whole width.
bool altNvRecordUsable(const PlanarImage* img) {
  return img->width >= 1 && img->height >= 1 && img->plane[0] != nullptr &&
         img->plane[1] != nullptr && img->pitch[0] >= img->width && img->pitch[1] >= img->width;
}

}  // namespace

int32_t altWriteOutputPair(CvxMemHandle mem, const PlanarImage* src, PlanarImage* out) {
  if (src == nullptr || out == nullptr) return HDR_ERR_PARAM;
  if (src->format != IMG_FMT_NV21 || out->format != src->format) return HDR_ERR_FORMAT;
  // A negative width would pass the size tests below and become a huge copy.
  if (!altNvRecordUsable(src) || !altNvRecordUsable(out)) return HDR_ERR_PARAM;
  const int32_t sw = src->width;
  const int32_t sh = src->height;
  const int32_t ow = out->width;
  const int32_t oh = out->height;

  if (oh <= sh && ow <= sw) {
    // Chroma rows from y0 / 2 and pairs from x0 rounded down to even.
    const int32_t x0 = (sw - ow) / 2;
    const int32_t y0 = (sh - oh) / 2;
    const ImgRect from{x0, y0, x0 + ow, y0 + oh};
    return imgCopyRect(out, nullptr, src, &from);
  }

  // The part of src with the output's aspect: the full height with the
  // width cut, or the full width with the height cut.
  int32_t cw, ch, sx, sy;
  if (int64_t(sh) * ow <= int64_t(oh) * sw) {
    cw = int32_t(int64_t(sh) * ow / oh);
    ch = sh;
    sx = (sw - cw) / 2;
    sy = 0;
  } else {
    cw = sw;
    ch = int32_t(int64_t(oh) * sw / ow);
    sx = 0;
    sy = (sh - ch) / 2;
  }
  const int32_t dx = (ow - cw) / 2;
  const int32_t dy = (oh - ch) / 2;

  PlanarImage* t = nullptr;
  int32_t rc = imgCreate(&t, ow, oh, IMG_FMT_NV21, mem);
  if (rc != HDR_OK) return rc;
  // Black around the placed part; the resize's edge taps read it.
  CvxMemSet(t->plane[0], 0, size_t(int64_t(t->pitch[0]) * oh));
  CvxMemSet(t->plane[1], 128, size_t(int64_t(t->pitch[1]) * (oh / 2)));
  const ImgRect from{sx, sy, sx + cw, sy + ch};
  ImgRect place{dx, dy, dx + cw, dy + ch};
  rc = imgCopyRect(t, &place, src, &from);
  if (rc == HDR_OK) rc = hdrCropRescale(mem, t, out, &place);
  imgDestroy(&t, mem);
  return rc;
}
