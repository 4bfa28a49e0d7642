// convert.cc: conversions between the engine's image codes, mainly into the
// packed Y0 U Y1 V working layout, and the BT.601 full-range colour
// conversions in Q15 (each result clamped to 0..255 after its sum).
#include "facemask/facemask.h"
#include "facemask/work_image.h"
#include "image/numeric.h"

namespace {

// The U and V samples of one chroma row: interleaved pairs (step 2) or two
// planes (step 1). Semi-planar 4:2:0 and 4:2:2 codes differ only in order.
struct FmChromaRow {
  const uint8_t* u;
  const uint8_t* v;
  int32_t step;
};

// Chroma row of image row y (4:2:0 codes share one between two rows).
FmChromaRow fmChromaRow(const PlanarImage* img, int32_t y) {
  const int32_t code = int32_t(img->format);
  const int64_t cy = fmCodeIs420(code) ? y / 2 : y;
  const uint8_t* c = img->plane[1] + cy * img->pitch[1];
  if (code == FM_FMT_P420 || code == FM_FMT_P422)
    return FmChromaRow{c, img->plane[2] + cy * img->pitch[2], 1};
  if (code == FM_FMT_NV21) return FmChromaRow{c + 1, c, 2};  // V,U pairs
  return FmChromaRow{c, c + 1, 2};                            // U,V pairs
}

inline uint8_t* fmRow(const PlanarImage* img, int32_t p, int32_t y) {
  return img->plane[p] + int64_t(y) * img->pitch[p];
}

// Rows written: 4:2:0 sources give two rows per chroma row.
inline int32_t fmRowsFrom(const PlanarImage* src) {
  return fmCodeIs420(int32_t(src->format)) ? src->height & ~1 : src->height;
}

// Codes 48, 49, 50, 64, 65 into 33: whole pairs only.
void fmPlanarToYuyv(const PlanarImage* src, PlanarImage* dst) {
  const int32_t pairs = src->width / 2;
  for (int32_t y = 0; y < fmRowsFrom(src); ++y) {
    const uint8_t* s = fmRow(src, 0, y);
    const FmChromaRow c = fmChromaRow(src, y);
    uint8_t* d = fmRow(dst, 0, y);
    for (int32_t i = 0; i < pairs; ++i) {
      d[4 * i] = s[2 * i];
      d[4 * i + 1] = c.u[i * c.step];
      d[4 * i + 2] = s[2 * i + 1];
      d[4 * i + 3] = c.v[i * c.step];
    }
  }
}

// Codes 48, 49 into 32: each pixel of a whole 2 x 2 block takes its pair.
void fmSemiPlanarToYuv444(const PlanarImage* src, PlanarImage* dst) {
  const int32_t cols = src->width & ~1;
  for (int32_t y = 0; y < fmRowsFrom(src); ++y) {
    const uint8_t* s = fmRow(src, 0, y);
    const FmChromaRow c = fmChromaRow(src, y);
    uint8_t* d = fmRow(dst, 0, y);
    for (int32_t x = 0; x < cols; ++x) {
      d[3 * x] = s[x];
      d[3 * x + 1] = c.u[(x / 2) * c.step];
      d[3 * x + 2] = c.v[(x / 2) * c.step];
    }
  }
}

// Code 33 into 32: both pixels of a pair take its U and V.
void fmYuyvToYuv444(const PlanarImage* src, PlanarImage* dst) {
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* s = fmRow(src, 0, y);
    uint8_t* d = fmRow(dst, 0, y);
    for (int32_t x = 0; x < src->width; ++x) {
      const uint8_t* pair = s + (x / 2) * 4;
      d[3 * x] = pair[(x & 1) * 2];
      d[3 * x + 1] = pair[1];
      d[3 * x + 2] = pair[3];
    }
  }
}

// y = Y << 15 | 0x4000 (the rounding half), u = U - 128, v = V - 128;
// 45941 = 1.402 x 2^15, 11277 = 0.344 x 2^15, 23401 = 0.714 x 2^15,
// 58065 = 1.772 x 2^15. Writes B, G, R.
inline void fmYuvPixelToBgr(int32_t Y, int32_t U, int32_t V, uint8_t* bgr) {
  const int32_t y = (Y << 15) | 0x4000;
  const int32_t u = U - 128;
  const int32_t v = V - 128;
  bgr[0] = imgClampU8((y + 58065 * u) >> 15);
  bgr[1] = imgClampU8((y - 11277 * u - 23401 * v) >> 15);
  bgr[2] = imgClampU8((y + 45941 * v) >> 15);
}

// Ys = (0.299 R + 0.587 G + 0.114 B) x 2^15 (9798, 19235, 3736); U and V
// scale (B - Y) by 0.564 (18492 / 2^15) and (R - Y) by 0.713 (23372 / 2^15)
// from Y in Q7 (Ys >> 8), rounded at 2^15.
inline void fmBgrPixelToYuv(int32_t B, int32_t G, int32_t R, uint8_t* yuv) {
  const int32_t ys = 9798 * R + 19235 * G + 3736 * B;
  const int32_t yq = ys >> 8;
  yuv[0] = imgClampU8((ys + 16384) >> 15);
  const int32_t u = ((B * 128 - yq) * 18492) >> 7;
  const int32_t v = ((R * 128 - yq) * 23372) >> 7;
  yuv[1] = imgClampU8(((u + 16384) >> 15) + 128);
  yuv[2] = imgClampU8(((v + 16384) >> 15) + 128);
}

// Common checks of the colour conversions.
int32_t fmCheckPair(const PlanarImage* src, int32_t srcCode, const PlanarImage* dst,
                    int32_t dstCode) {
  if (src == nullptr || dst == nullptr) return FM_ERR_NULL;
  if (int32_t(src->format) != srcCode || int32_t(dst->format) != dstCode) return FM_ERR_FORMAT;
  if (src->width != dst->width || src->height != dst->height) return FM_ERR_BAD_VALUE;
  return FM_OK;
}

// Three bytes per pixel into three bytes per pixel, pixel by pixel.
template <typename Pixel>
int32_t fmConvertPixels(const PlanarImage* src, int32_t srcCode, PlanarImage* dst,
                        int32_t dstCode, Pixel pixel) {
  int32_t rc = fmCheckPair(src, srcCode, dst, dstCode);
  if (rc != FM_OK) return rc;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* s = fmRow(src, 0, y);
    uint8_t* d = fmRow(dst, 0, y);
    for (int32_t x = 0; x < src->width; ++x) pixel(s[3 * x], s[3 * x + 1], s[3 * x + 2], d + 3 * x);
  }
  return FM_OK;
}

}  // namespace

int32_t fmYuvToBgr(const PlanarImage* src, PlanarImage* dst) {
  return fmConvertPixels(src, FM_FMT_YUV444, dst, FM_FMT_BGR24, fmYuvPixelToBgr);
}

// From the last pair of the last row backward; a pair's U and V serve both
// of its pixels (the second only inside the width).
int32_t fmYuyvToBgr(const PlanarImage* src, PlanarImage* dst) {
  int32_t rc = fmCheckPair(src, FM_FMT_YUYV, dst, FM_FMT_BGR24);
  if (rc != FM_OK) return rc;
  const int32_t w = src->width;
  for (int32_t y = src->height - 1; y >= 0; --y) {
    const uint8_t* s = fmRow(src, 0, y);
    uint8_t* d = fmRow(dst, 0, y);
    for (int32_t i = (w + 1) / 2 - 1; i >= 0; --i) {
      const uint8_t* pair = s + 4 * i;
      if (2 * i + 1 < w) fmYuvPixelToBgr(pair[2], pair[1], pair[3], d + 3 * (2 * i + 1));
      fmYuvPixelToBgr(pair[0], pair[1], pair[3], d + 3 * (2 * i));
    }
  }
  return FM_OK;
}

int32_t fmBgrToYuv(const PlanarImage* src, PlanarImage* dst) {
  return fmConvertPixels(src, FM_FMT_BGR24, dst, FM_FMT_YUV444, fmBgrPixelToYuv);
}

// Whole pairs; each pixel's U and V are clamped first, then averaged
// rounding up.
int32_t fmBgrToYuyv(const PlanarImage* src, PlanarImage* dst) {
  int32_t rc = fmCheckPair(src, FM_FMT_BGR24, dst, FM_FMT_YUYV);
  if (rc != FM_OK) return rc;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* s = fmRow(src, 0, y);
    uint8_t* d = fmRow(dst, 0, y);
    for (int32_t i = 0; i < src->width / 2; ++i) {
      uint8_t p0[3], p1[3];
      fmBgrPixelToYuv(s[6 * i], s[6 * i + 1], s[6 * i + 2], p0);
      fmBgrPixelToYuv(s[6 * i + 3], s[6 * i + 4], s[6 * i + 5], p1);
      d[4 * i] = p0[0];
      d[4 * i + 1] = uint8_t((p0[1] + 1 + p1[1]) >> 1);
      d[4 * i + 2] = p1[0];
      d[4 * i + 3] = uint8_t((p0[2] + 1 + p1[2]) >> 1);
    }
  }
  return FM_OK;
}

int32_t fmImageConvert(const PlanarImage* src, PlanarImage* dst) {
  if (src == nullptr || dst == nullptr) return FM_ERR_NULL;
  if (src->width != dst->width || src->height != dst->height) return FM_ERR_BAD_VALUE;
  const int32_t from = int32_t(src->format);
  const int32_t to = int32_t(dst->format);
  if (from == to) return fmImageCopy(src, dst);
  switch (from) {
    case FM_FMT_NV21:
    case FM_FMT_NV12:
      if (to == FM_FMT_YUV444) {
        fmSemiPlanarToYuv444(src, dst);
        return FM_OK;
      }
      [[fallthrough]];
    case FM_FMT_P420:
    case FM_FMT_SP422:
    case FM_FMT_P422:
      if (to == FM_FMT_YUYV) fmPlanarToYuyv(src, dst);
      return FM_OK;
    case FM_FMT_YUYV:
      if (to == FM_FMT_YUV444) fmYuyvToYuv444(src, dst);
      if (to == FM_FMT_BGR24) return fmYuyvToBgr(src, dst);
      return FM_OK;
    case FM_FMT_YUV444:
      return to == FM_FMT_BGR24 ? fmYuvToBgr(src, dst) : FM_OK;
    case FM_FMT_BGR24:
      if (to == FM_FMT_YUV444) return fmBgrToYuv(src, dst);
      if (to == FM_FMT_YUYV) return fmBgrToYuyv(src, dst);
      return FM_OK;
    default:
      return FM_OK;
  }
}
