// copy.cc: rectangle copies by format family.
#include "image/copy.h"

#include <string.h>

namespace {

// How one plane of a format follows a rectangle of luma pixels.
struct CopyPlane {
  int32_t bytesPerSample;  // bytes of one sample (an NV chroma pair counts as one)
  int32_t xShift;          // column and width halved (1) or not (0)
  int32_t yShift;          // row and height halved (1) or not (0)
  int32_t widthRoundsUp;   // 1: the halved width rounds up (NV pairs)
};

struct CopyPlan {
  int32_t planeCount;
  CopyPlane plane[3];
};

// The copy rule of a format; false for a format that has none.
bool imgCopyPlanOf(uint32_t format, CopyPlan* plan) {
  const CopyPlane full1 = {1, 0, 0, 0};
  const uint32_t family = format >> 8;
  const uint32_t variant = format & 0xFF;
  *plan = CopyPlan{1, {full1, full1, full1}};
  switch (family) {
    case 3:
      if (variant < 1 || variant > 4) return false;
      plan->plane[0].bytesPerSample = (variant == 1 || variant == 3) ? 3 : 4;
      return true;
    case 4:
      if (variant < 1 || variant > 4) return false;
      plan->plane[0].bytesPerSample = 3;
      return true;
    case 5:
      if (variant < 1 || variant > 8) return false;
      plan->plane[0].bytesPerSample = 2;
      return true;
    case 6: {
      if (variant < 1 || variant > 8) return false;
      // Variants 1..4 and 5..8: 4:2:0, full-width 4:2:0, 4:2:2, 4:4:4.
      static const CopyPlane kChroma[4] = {{1, 1, 1, 0}, {1, 0, 1, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}};
      plan->planeCount = 3;
      plan->plane[1] = plan->plane[2] = kChroma[(variant - 1) % 4];
      return true;
    }
    case 7:
      return variant == 1;
    case 8:
      if (variant < 1 || variant > 3) return false;
      plan->planeCount = 2;
      plan->plane[1] = CopyPlane{2, 1, variant == 3 ? 0 : 1, 1};
      return true;
    case 0xD:
      plan->plane[0].bytesPerSample = 2;
      return true;
    default:
      return false;
  }
}

// Columns, rows and sizes of one plane's part of a rectangle, in samples.
struct PlaneSpan {
  int64_t col;
  int64_t row;
  int64_t cols;
  int64_t rows;
};

PlaneSpan imgPlaneSpan(const CopyPlane& p, const ImgRect& r) {
  int64_t w = int64_t(r.right) - r.left;
  int64_t h = int64_t(r.bottom) - r.top;
  return PlaneSpan{int64_t(r.left) >> p.xShift, int64_t(r.top) >> p.yShift,
                   (w + (p.xShift & p.widthRoundsUp)) >> p.xShift, h >> p.yShift};
}

// True when the rectangle lies inside the image (exclusive right and bottom).
bool imgRectInside(const ImgRect& r, const PlanarImage* img) {
  return r.left >= 0 && r.left <= r.right && r.right <= img->width && r.top >= 0 &&
         r.top <= r.bottom && r.bottom <= img->height;
}

// Bytes per row that both planes can take for a span, or -1 when one of
// them cannot hold it (a missing plane, or a pitch short of the span's last
// column). An NV half pair at the right edge (odd width) whose U byte a
// pitch does not hold moves its V byte only.
int64_t imgSpanRowBytes(const PlanarImage* dst, const PlanarImage* src, int32_t i,
                        const PlaneSpan& ds, const PlaneSpan& ss, const CopyPlane& p,
                        int64_t rectWidth) {
  const int64_t bytes = ds.cols * p.bytesPerSample;
  if (bytes == 0 || ds.rows == 0) return 0;
  if (dst->plane[i] == nullptr || src->plane[i] == nullptr) return -1;
  const int64_t dstRoom = int64_t(dst->pitch[i]) - ds.col * p.bytesPerSample;
  const int64_t srcRoom = int64_t(src->pitch[i]) - ss.col * p.bytesPerSample;
  const int64_t room = dstRoom < srcRoom ? dstRoom : srcRoom;
  if (room >= bytes) return bytes;
  const bool halfPair = p.widthRoundsUp != 0 && (rectWidth & 1) != 0;
  return halfPair && room == bytes - 1 ? room : -1;
}

}  // namespace

// Validates everything first, so that a failure writes nothing.
int32_t imgCopyRect(PlanarImage* dst, const ImgRect* dstRect, const PlanarImage* src,
                    const ImgRect* srcRect) {
  if (dst == nullptr || src == nullptr || dst->format != src->format) return HDR_ERR_PARAM;
  const ImgRect dr = dstRect != nullptr ? *dstRect : ImgRect{0, 0, dst->width, dst->height};
  const ImgRect sr = srcRect != nullptr ? *srcRect : ImgRect{0, 0, src->width, src->height};
  if (!imgRectInside(dr, dst) || !imgRectInside(sr, src)) return HDR_ERR_PARAM;
  if (dr.right - dr.left != sr.right - sr.left || dr.bottom - dr.top != sr.bottom - sr.top) {
    return HDR_ERR_PARAM;
  }
  CopyPlan plan;
  if (!imgCopyPlanOf(src->format, &plan)) return HDR_ERR_FORMAT;
  PlaneSpan ds[3];
  PlaneSpan ss[3];
  int64_t rowBytes[3];
  for (int32_t i = 0; i < plan.planeCount; ++i) {
    ds[i] = imgPlaneSpan(plan.plane[i], dr);
    ss[i] = imgPlaneSpan(plan.plane[i], sr);
    rowBytes[i] =
        imgSpanRowBytes(dst, src, i, ds[i], ss[i], plan.plane[i], int64_t(dr.right) - dr.left);
    if (rowBytes[i] < 0) return HDR_ERR_PARAM;
  }
  for (int32_t i = 0; i < plan.planeCount; ++i) {
    if (rowBytes[i] == 0) continue;
    const int32_t bps = plan.plane[i].bytesPerSample;
    uint8_t* d = dst->plane[i] + ds[i].row * dst->pitch[i] + ds[i].col * bps;
    const uint8_t* s = src->plane[i] + ss[i].row * src->pitch[i] + ss[i].col * bps;
    for (int64_t y = 0; y < ds[i].rows; ++y) {
      memcpy(d + y * dst->pitch[i], s + y * src->pitch[i], size_t(rowBytes[i]));
    }
  }
  return HDR_OK;
}

// Whole image: both rectangles null.
int32_t imgCopy(PlanarImage* dst, const PlanarImage* src) {
  return imgCopyRect(dst, nullptr, src, nullptr);
}

// New record of src's shape; a failed copy leaves it in *out for the caller.
int32_t imgClone(PlanarImage** out, const PlanarImage* src, CvxMemHandle mem) {
  if (out == nullptr || src == nullptr) {
    if (out != nullptr) *out = nullptr;
    return HDR_ERR_PARAM;
  }
  int32_t rc = imgCreate(out, src->width, src->height, src->format, mem);
  if (rc != HDR_OK) return rc;
  return imgCopy(*out, src);
}

// Thumbnails have no subsampled chroma to re-site: the plain rectangle copy.
int32_t imgCopyRectAligned(PlanarImage* dst, const ImgRect* dstRect, const PlanarImage* src,
                           const ImgRect* srcRect) {
  return imgCopyRect(dst, dstRect, src, srcRect);
}
