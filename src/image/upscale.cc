// upscale.cc: power-of-two bilinear enlargement. Within one block the two
// row interpolations grow by constant column steps, so a sample is
// (base + fx * step) >> 2k with base and step fixed per block; that is the
// same integer as interpolating each row and then between the rows.
#include "image/upscale.h"

#include "vantrel_hdr.h"

namespace {

// The row function of both sample types; maxShift bounds k.
template <typename T>
void imgUpscaleRow(T* dstRow, int32_t x0, int32_t x1, int32_t blockRow, int32_t fracY, const T* src,
                   int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, int32_t k,
                   int32_t maxShift) {
  if (dstRow == nullptr || src == nullptr || srcWidth < 1 || srcHeight < 1) return;
  if (k < 0 || k > maxShift) return;
  if (x0 < 0) x0 = 0;
  if (x1 <= x0) return;
  if (blockRow < 0) blockRow = 0;
  const int32_t one = 1 << k;
  if (fracY < 0) fracY = 0;
  if (fracY > one - 1) fracY = one - 1;
  if (k == 0) {
    // A plain copy of one source row; the row and the columns are held
    // inside the source.
    const T* s = src + int64_t(blockRow < srcHeight ? blockRow : srcHeight - 1) * srcPitch;
    const int32_t end = x1 < srcWidth ? x1 : srcWidth;
    for (int32_t x = x0; x < end; ++x) dstRow[x] = s[x];
    for (int32_t x = end > x0 ? end : x0; x < x1; ++x) dstRow[x] = s[srcWidth - 1];
    return;
  }
  int32_t r0 = 0, r1 = 0;
  if (blockRow >= srcHeight - 1) {
    r0 = r1 = srcHeight - 1;
  } else if (blockRow >= 1) {
    r0 = blockRow - 1;
    r1 = blockRow;
  }
  const T* top = src + int64_t(r0) * srcPitch;
  const T* bottom = src + int64_t(r1) * srcPitch;
  const int32_t shift = 2 * k;
  const int64_t interpEnd = int64_t(srcWidth - 1) << k;
  const int32_t e = int64_t(x1) < interpEnd ? x1 : int32_t(interpEnd);

  int32_t x = x0;
  while (x < e) {
    const int32_t j = x >> k;
    const int32_t blockEnd = (j + 1) * one < e ? (j + 1) * one : e;
    // A(fx) = top[j] * 2^k + fx * dTop, B(fx) likewise; the sample is
    // (A * 2^k + fracY * (B - A)) >> 2k = (base + fx * step) >> 2k.
    const int32_t a0 = int32_t(top[j]) * one;
    const int32_t b0 = int32_t(bottom[j]) * one;
    const int32_t dTop = int32_t(top[j + 1]) - int32_t(top[j]);
    const int32_t dBottom = int32_t(bottom[j + 1]) - int32_t(bottom[j]);
    const int32_t base = a0 * one + fracY * (b0 - a0);
    const int32_t step = dTop * one + fracY * (dBottom - dTop);
    const int32_t fx0 = x - j * one;
    T* out = dstRow + x;
    const int32_t count = blockEnd - x;
    for (int32_t i = 0; i < count; ++i) out[i] = T((base + (fx0 + i) * step) >> shift);
    x = blockEnd;
  }

  const int32_t start = x0 > e ? x0 : e;
  if (start >= x1) return;
  T edge;
  if (start > 0) {
    edge = dstRow[start - 1];
  } else {
    // Nothing lies left of column 0 (a source one sample wide): column 0
    // interpolated down stands in.
    const int32_t a = int32_t(top[0]) * one;
    const int32_t b = int32_t(bottom[0]) * one;
    edge = T((a * one + fracY * (b - a)) >> shift);
  }
  for (int32_t c = start; c < x1; ++c) dstRow[c] = edge;
}

// The plane function of both sample types: the row function over every row
// of the rectangle clipped to the destination.
template <typename T>
int32_t imgUpscalePlane(T* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch, const T* src,
                        int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, const ImgRect* rect,
                        int32_t k, int32_t maxShift) {
  // A destination pitch below its width would put rows over one another and
  // the last one past the plane.
  if (dst == nullptr || src == nullptr || srcWidth < 1 || srcHeight < 1 || srcPitch < srcWidth ||
      dstPitch < dstWidth || k < 0 || k > maxShift) {
    return HDR_ERR_PARAM;
  }
  ImgRect r = rect != nullptr ? *rect : ImgRect{0, 0, dstWidth, dstHeight};
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > dstWidth) r.right = dstWidth;
  if (r.bottom > dstHeight) r.bottom = dstHeight;
  if (r.right <= r.left || r.bottom <= r.top) return HDR_OK;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const int32_t blockRow = y >> k;
    imgUpscaleRow(dst + int64_t(y) * dstPitch, r.left, r.right, blockRow, y - (blockRow << k), src,
                  srcWidth, srcHeight, srcPitch, k, maxShift);
  }
  return HDR_OK;
}

}  // namespace

void imgUpscaleRowU8(uint8_t* dstRow, int32_t x0, int32_t x1, int32_t blockRow, int32_t fracY,
                     const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                     int32_t k) {
  imgUpscaleRow(dstRow, x0, x1, blockRow, fracY, src, srcWidth, srcHeight, srcPitch, k,
                kImgUpscaleMaxShiftU8);
}

void imgUpscaleRowU16(int16_t* dstRow, int32_t x0, int32_t x1, int32_t blockRow, int32_t fracY,
                      const int16_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                      int32_t k) {
  imgUpscaleRow(dstRow, x0, x1, blockRow, fracY, src, srcWidth, srcHeight, srcPitch, k,
                kImgUpscaleMaxShiftS16);
}

int32_t imgUpscaleU8(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch,
                     const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                     const ImgRect* rect, int32_t k) {
  return imgUpscalePlane(dst, dstWidth, dstHeight, dstPitch, src, srcWidth, srcHeight, srcPitch,
                         rect, k, kImgUpscaleMaxShiftU8);
}

int32_t imgUpscaleU16(int16_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch,
                      const int16_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                      const ImgRect* rect, int32_t k) {
  return imgUpscalePlane(dst, dstWidth, dstHeight, dstPitch, src, srcWidth, srcHeight, srcPitch,
                         rect, k, kImgUpscaleMaxShiftS16);
}
