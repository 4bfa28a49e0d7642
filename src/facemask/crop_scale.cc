// crop_scale.cc: cutting a face's region out of a frame at the working
// scale. Planar and semi-planar codes sample the nearest source pixel in Q8
// with a half-sample offset, packed 4:2:2 in Q16 without one; every source
// index is clamped into its plane, so any region reads inside the image.
#include "facemask/facemask.h"
#include "facemask/numeric.h"
#include "facemask/work_image.h"
#include "image/numeric.h"

namespace {

// Q8 nearest-sample positions: index k reads start + ((128 + k x step) >> 8),
// clamped into 0..size - 1.
struct FmSampler {
  // start and size count elements of the sampled plane, so chroma pairs on a semi-planar chroma
  // row, while step is Q8. start may lie outside the plane, because at() clamps only the final
  // sum.
  int32_t start;
  int32_t step;
  int32_t size;
  int32_t at(int32_t k) const {
    // The 128 is half a Q8 unit and rounds to the nearest sample: with start 0 and step 384, k =
    // 0, 1, 2, 3 reads 0, 2, 3, 5. The 64-bit sum keeps a large k x step from wrapping before the
    // clamp.
    return fmClampToSize(int64_t(start) + ((128 + int64_t(k) * step) >> 8), size);
  }
};

// Nearest-sample copy of one plane: rows x cols output elements of bytes
// each (a chroma pair is one element of 2 bytes).
void fmSamplePlane(const uint8_t* src, int32_t srcPitch, FmSampler sx, FmSampler sy,
                   int32_t bytes, uint8_t* dst, int32_t dstPitch, int32_t cols, int32_t rows) {
  for (int32_t y = 0; y < rows; ++y) {
    // Where the region hangs over the border, the clamp repeats the edge row or column, so the
    // output keeps its full size.
    const uint8_t* s = src + int64_t(sy.at(y)) * srcPitch;
    uint8_t* d = dst + int64_t(y) * dstPitch;
    for (int32_t x = 0; x < cols; ++x) {
      const uint8_t* p = s + int64_t(sx.at(x)) * bytes;
      for (int32_t b = 0; b < bytes; ++b) d[x * bytes + b] = p[b];
    }
  }
}

// Codes 48, 49, 50, 64, 65: an output of the source's code.
int32_t fmCropScalePlanar(CvxMemHandle mem, const PlanarImage* src, float scale,
                          const FaceRect* roi, PlanarImage* out) {
  const int32_t code = int32_t(src->format);
  // The size follows the region as given, not its part inside the image: 300 pixels at scale 1.5
  // give 200. Subtracting in 64 bits keeps extreme edges from wrapping.
  const int32_t outW = imgTruncToI32(float(int64_t(roi->right) - roi->left) / scale);
  const int32_t outH = imgTruncToI32(float(int64_t(roi->bottom) - roi->top) / scale);
  int32_t rc = fmImageCreate(mem, out, code, outW, outH);
  if (rc != FM_OK) return rc;
  // Truncation makes the step slightly short at some scales: 1.3 gives 332 rather than 332.8, so
  // samples lag a little toward the region's start instead of running past its end.
  const int32_t step = imgTruncToI32(scale * 256.0f);
  const bool nv = code == FM_FMT_NV21 || code == FM_FMT_NV12;
  // Semi-planar 4:2:0 luma starts on the even pixel of its chroma block.
  const int32_t lumaLeft = nv ? roi->left & ~1 : roi->left;
  // Chroma starts at roi->top / 2, so an odd luma start would shift brightness against colour: top
  // 7 gives luma row 6 and chroma row 3.
  const int32_t lumaTop = nv ? roi->top & ~1 : roi->top;
  fmSamplePlane(src->plane[0], src->pitch[0], FmSampler{lumaLeft, step, src->width},
                FmSampler{lumaTop, step, src->height}, 1, out->plane[0], out->pitch[0], outW,
                outH);
  const bool is420 = fmCodeIs420(code);
  // Source and output chroma are both half as wide, so the luma step holds unchanged and only
  // start and size are halved.
  const FmSampler cx{roi->left / 2, step, src->width / 2};
  // 4:2:2 has a chroma row for each luma row, so its vertical start, size and row count stay
  // undivided.
  const FmSampler cy = is420 ? FmSampler{roi->top / 2, step, src->height / 2}
                             : FmSampler{roi->top, step, src->height};
  const int32_t chromaRows = is420 ? outH / 2 : outH;
  if (code == FM_FMT_P420 || code == FM_FMT_P422) {
    for (int32_t p = 1; p <= 2; ++p) {
      fmSamplePlane(src->plane[p], src->pitch[p], cx, cy, 1, out->plane[p], out->pitch[p],
                    outW / 2, chromaRows);
    }
  } else {
    // A chroma pair moves as one 2-byte element, so the byte order of the source code carries over
    // and NV21 and NV12 need no separate handling.
    fmSamplePlane(src->plane[1], src->pitch[1], cx, cy, 2, out->plane[1], out->pitch[1],
                  outW / 2, chromaRows);
  }
  return FM_OK;
}

// Code 33: Q16 steps over the region clamped into the image; a pair's Y0
// comes from pixel a, its U, Y1 and V from the pair holding pixel a + step.
int32_t fmCropScaleYuyv(CvxMemHandle mem, const PlanarImage* src, float scale,
                        const FaceRect* roi, PlanarImage* out) {
  const int32_t w = src->width;
  const int32_t h = src->height;
  const int32_t left = fmClampToSize(roi->left, w);
  const int32_t top = fmClampToSize(roi->top, h);
  // right and bottom become the last valid index at most, whereas the spans below may reach w and
  // h. The output size uses the spans, the steps use the clamped edges.
  const int32_t right = fmClampToSize(roi->right, w);
  const int32_t bottom = fmClampToSize(roi->bottom, h);
  const int64_t spanW = int64_t(roi->right < w ? roi->right : w) - left;
  const int64_t spanH = int64_t(roi->bottom < h ? roi->bottom : h) - top;
  const int32_t outW = imgTruncToI32(float(spanW) / scale);
  const int32_t outH = imgTruncToI32(float(spanH) / scale);
  // This also guards the two divisions by outW and outH below. A region that is empty or ends
  // before the image starts fails here at a positive scale.
  if (outW <= 0 || outH <= 0) return FM_ERR_BAD_VALUE;
  int32_t rc = fmImageCreate(mem, out, FM_FMT_YUYV, outW, outH);
  if (rc != FM_OK) return rc;
  // With w 640, the full width and scale 2, outW is 320 and sx is (639 << 16) / 320 = 130867, just
  // under 2.0. The last sample then falls on pixel 637, inside the row.
  const int64_t sx = (int64_t(right - left) << 16) / outW;
  const int64_t sy = (int64_t(bottom - top) << 16) / outH;
  // Four bytes hold two pixels, so the start drops to a whole pair: left 7 starts at byte 12,
  // which is pixel 6. Starting mid-pair would swap luma and chroma bytes.
  const uint8_t* origin = src->plane[0] + int64_t(top) * src->pitch[0] + int64_t(left / 2) * 4;
  for (int32_t r = 0; r < outH; ++r) {
    const uint8_t* s = origin + ((int64_t(r) * sy) >> 16) * src->pitch[0];
    uint8_t* d = out->plane[0] + int64_t(r) * out->pitch[0];
    for (int32_t p = 0; p < outW / 2; ++p) {
      // With sx 98304 (1.5) and p = 1, a is 3 and b is 4. Y0 is then byte 2 of source pair 1,
      // while U, Y1 and V come from pair 2.
      const int64_t a = (int64_t(2 * p) * sx) >> 16;
      const int64_t b = (int64_t(2 * p) * sx + sx) >> 16;
      const uint8_t* pa = s + (a / 2) * 4;
      const uint8_t* pb = s + (b / 2) * 4;
      // Even pixels keep their luma in byte 0 of the pair and odd ones in byte 2, hence (a & 1) *
      // 2.
      d[4 * p] = pa[(a & 1) * 2];
      d[4 * p + 1] = pb[1];
      d[4 * p + 2] = pb[(b & 1) * 2];
      d[4 * p + 3] = pb[3];
    }
  }
  return FM_OK;
}

// Code 16: the whole image reduced by scale, then the region at that scale.
int32_t fmCropScaleBgr(CvxMemHandle mem, const PlanarImage* src, float scale,
                       const FaceRect* roi, PlanarImage* out) {
  // Zeroed so that the single fmImageFree below can run on each path, including a failed create.
  PlanarImage reduced{};
  int32_t rc = fmImageCreate(mem, &reduced, FM_FMT_BGR24, imgTruncToI32(float(src->width) / scale),
                             imgTruncToI32(float(src->height) / scale));
  if (rc == FM_OK) rc = fmImageResizeBgr(src, &reduced);
  if (rc == FM_OK) {
    // Each edge is truncated by itself, so the width can differ by one from a scaled width:
    // 100..200 at 1.5 becomes 66..133, 67 pixels. fmImageCrop rejects an edge outside the reduced
    // image instead of clamping it.
    const FaceRect rect{imgTruncToI32(float(roi->left) / scale),
                        imgTruncToI32(float(roi->top) / scale),
                        imgTruncToI32(float(roi->right) / scale),
                        imgTruncToI32(float(roi->bottom) / scale)};
    rc = fmImageCrop(mem, &reduced, &rect, out);
  }
  fmImageFree(mem, &reduced);
  return rc;
}

}  // namespace

int32_t fmImageCropScale(CvxMemHandle mem, const PlanarImage* src, float scale,
                         const FaceRect* roi, PlanarImage* out) {
  if (src == nullptr || roi == nullptr || out == nullptr) return FM_ERR_NULL;
  // The helpers divide by scale, so zero has to be turned away before the dispatch.
  if (scale == 0.0f) return FM_ERR_BAD_VALUE;
  switch (int32_t(src->format)) {
    case FM_FMT_NV21:
    case FM_FMT_NV12:
    case FM_FMT_P420:
    case FM_FMT_SP422:
    case FM_FMT_P422:
      return fmCropScalePlanar(mem, src, scale, roi, out);
    case FM_FMT_YUYV:
      return fmCropScaleYuyv(mem, src, scale, roi, out);
    case FM_FMT_BGR24:
      return fmCropScaleBgr(mem, src, scale, roi, out);
    default:
      // Codes without a helper, FM_FMT_YUV444 among them, return FM_OK and leave out untouched;
      // success alone does not tell a caller that out was filled.
      return FM_OK;
  }
}

// Planar and semi-planar sources end up as packed YUYV by way of a temporary cut; the packed codes
// go straight to fmImageCropScale and keep their own code.
int32_t fmCropConvert(CvxMemHandle mem, const PlanarImage* src, float scale, const FaceRect* roi,
                      PlanarImage* out) {
  if (src == nullptr || roi == nullptr || out == nullptr) return FM_ERR_NULL;
  if (scale == 0.0f) return FM_ERR_BAD_VALUE;
  switch (int32_t(src->format)) {
    case FM_FMT_BGR24:
    case FM_FMT_YUV444:
    case FM_FMT_YUYV:
      return fmImageCropScale(mem, src, scale, roi, out);
    case FM_FMT_NV21:
    case FM_FMT_NV12:
    case FM_FMT_P420:
    case FM_FMT_SP422:
    case FM_FMT_P422:
      break;
    default:
      return FM_OK;
  }
  PlanarImage cut{};
  int32_t rc = fmImageCropScale(mem, src, scale, roi, &cut);
  // out takes the size of the finished cut, not one computed again from roi, so both images agree
  // when fmImageConvert runs.
  if (rc == FM_OK) rc = fmImageCreate(mem, out, FM_FMT_YUYV, cut.width, cut.height);
  if (rc == FM_OK) rc = fmImageConvert(&cut, out);
  fmImageFree(mem, &cut);
  return rc;
}

int32_t fmImageCrop(CvxMemHandle mem, const PlanarImage* src, const FaceRect* rect,
                    PlanarImage* out) {
  if (src == nullptr || rect == nullptr || out == nullptr) return FM_ERR_NULL;
  const int32_t code = int32_t(src->format);
  int32_t left = rect->left;
  int32_t right = rect->right;
  int32_t bytesPerPixel;
  if (code == FM_FMT_YUYV) {
    // Rounding both edges down to even keeps U and V pairs whole: 5..9 becomes 4..8. A region of
    // one pixel such as 4..5 becomes empty and is refused below.
    left &= ~1;
    right &= ~1;
    bytesPerPixel = 2;
  } else if (code == FM_FMT_BGR24 || code == FM_FMT_YUV444) {
    bytesPerPixel = 3;
  } else {
    return FM_OK;
  }
  const int64_t w = int64_t(right) - left;
  const int64_t h = int64_t(rect->bottom) - rect->top;
  if (code == FM_FMT_YUYV && (w <= 0 || h <= 0)) return FM_ERR_BAD_VALUE;
  // Unlike the scaled crops, this one clamps nothing: an edge outside the image is an error. The
  // 3-byte codes may still pass with an empty region, which the copy then skips.
  if (w < 0 || h < 0 || left < 0 || rect->top < 0 || right > src->width ||
      rect->bottom > src->height)
    return FM_ERR_BAD_VALUE;
  int32_t rc = fmImageCreate(mem, out, code, int32_t(w), int32_t(h));
  if (rc != FM_OK || w == 0) return rc;
  // Copied row by row because the two images can have different pitches.
  for (int32_t y = 0; y < h; ++y) {
    CvxMemCpy(out->plane[0] + int64_t(y) * out->pitch[0],
              src->plane[0] + int64_t(rect->top + y) * src->pitch[0] + int64_t(left) * bytesPerPixel,
              size_t(w * bytesPerPixel));
  }
  return FM_OK;
}

int32_t fmImageResizeBgr(const PlanarImage* src, PlanarImage* dst) {
  if (src == nullptr || dst == nullptr) return FM_ERR_NULL;
  if (src->format != FM_FMT_BGR24 || dst->format != FM_FMT_BGR24) return FM_ERR_FORMAT;
  const int32_t w = src->width;
  const int32_t h = src->height;
  const int32_t outW = dst->width;
  const int32_t outH = dst->height;
  // Only reductions are computed; for a larger or empty target the call returns FM_OK without
  // writing to dst.
  if (outW > w || outH > h || outW < 1 || outH < 1) return FM_OK;
  for (int32_t i = 0; i < outH; ++i) {
    // Q8 source position; the cell and the next index stay inside.
    const int64_t py = int64_t(i) * h * 256 / outH;
    // The low 8 bits are the blend fraction: 4 rows reduced to 3 give py = 341 for i = 1, so row 1
    // with fy = 85.
    const int32_t fy = int32_t(py & 255);
    const int32_t y0 = fmClampToSize(py >> 8, h - 1);
    const int32_t y1 = fmClampToSize(int64_t(y0) + 1, h);
    const uint8_t* r0 = src->plane[0] + int64_t(y0) * src->pitch[0];
    const uint8_t* r1 = src->plane[0] + int64_t(y1) * src->pitch[0];
    uint8_t* d = dst->plane[0] + int64_t(i) * dst->pitch[0];
    for (int32_t j = 0; j < outW; ++j) {
      const int64_t px = int64_t(j) * w * 256 / outW;
      const int32_t fx = int32_t(px & 255);
      const int32_t x0 = fmClampToSize(px >> 8, w - 1);
      const int32_t x1 = fmClampToSize(int64_t(x0) + 1, w);
      for (int32_t c = 0; c < 3; ++c) {
        // The four weights add up to 65536, so the shift by 16 normalises them and the largest
        // sum, 255 x 65536, fits in i32. With fy 85 and fx 0, values 100 and 200 blend to 133.
        const int32_t sum = (256 - fy) * (256 - fx) * r0[3 * x0 + c] +
                            (256 - fy) * fx * r0[3 * x1 + c] + fy * (256 - fx) * r1[3 * x0 + c] +
                            fy * fx * r1[3 * x1 + c];
        d[3 * j + c] = uint8_t(sum >> 16);
      }
    }
  }
  return FM_OK;
}
