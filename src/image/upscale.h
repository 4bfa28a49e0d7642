// upscale.h: exact integer bilinear enlargement by 2^k, of whole planes or
// of one destination row, for 8-bit and signed 16-bit samples.
//
// Across, destination column x lies in block j = x >> k between source
// columns j and j + 1; down, destination row y lies in block i = y >> k
// between source rows i - 1 and i (rows 0 and 0 for block 0, the last row
// twice from block srcHeight - 1 on). Columns from (srcWidth - 1) << k on
// repeat the sample just left of them.
#ifndef IMAGE_UPSCALE_H_
#define IMAGE_UPSCALE_H_

#include <stdint.h>

#include "image/image.h"

// Largest k for which the interpolation sums stay within 32 bits.
constexpr int32_t kImgUpscaleMaxShiftU8 = 11;
constexpr int32_t kImgUpscaleMaxShiftS16 = 7;

// The source rows of block row blockRow: blockRow - 1 and blockRow, both
// row 0 for block 0 (and below), both the last row from block srcHeight - 1
// on.
inline void imgUpscaleSourceRows(int32_t blockRow, int32_t srcHeight, int32_t* upper,
                                 int32_t* lower) {
  *upper = *lower = 0;
  if (blockRow >= srcHeight - 1) {
    *upper = *lower = srcHeight - 1;
  } else if (blockRow >= 1) {
    *upper = blockRow - 1;
    *lower = blockRow;
  }
}

// Writes columns x0 to x1 - 1 of one destination row (dstRow points at its
// column 0) of block row blockRow = y >> k with fraction fracY = y - (blockRow
// << k). Each sample is the weighted sum of its four source samples, weights
// (2^k - fx)(2^k - fracY) and so on, divided by 2^2k rounding toward minus
// infinity. Columns left of x0 are read only as the repeated right-edge
// value. k = 0 copies source row blockRow. A k outside 0 to 11, a source
// without samples or an empty span writes nothing.
void imgUpscaleRowU8(uint8_t* dstRow, int32_t x0, int32_t x1, int32_t blockRow, int32_t fracY,
                     const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                     int32_t k);

// The 16-bit twin (k from 0 to 7), pitch in samples.
void imgUpscaleRowU16(int16_t* dstRow, int32_t x0, int32_t x1, int32_t blockRow, int32_t fracY,
                      const int16_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                      int32_t k);

// Fills the rectangle (right and bottom exclusive; null: the whole
// destination), clipped to dstWidth x dstHeight, row by row with the row
// function. 0; 2 for a null plane, a source without samples, a pitch below
// its plane's width or k out of range.
int32_t imgUpscaleU8(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch,
                     const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                     const ImgRect* rect, int32_t k);

// The 16-bit twin; pitches in samples.
int32_t imgUpscaleU16(int16_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch,
                      const int16_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                      const ImgRect* rect, int32_t k);

#endif  // IMAGE_UPSCALE_H_
