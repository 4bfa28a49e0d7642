// matrix.h: the face mask engine's per-face matrices (masks, maps, labels)
// with 8-, 32- or 128-bit elements, and the morphology on 8-bit masks.
#ifndef FACEMASK_MATRIX_H_
#define FACEMASK_MATRIX_H_

#include <stdint.h>

#include "platform/corvex.h"

struct MaskMatrix {
  int32_t cols;       // elements per row
  int32_t rows;
  int32_t step;       // bytes per row: channels x cols x bits / 8, rounded up to 4
  int32_t size;       // step x rows bytes
  int32_t channels;   // channels per element (the engine uses 1)
  int32_t bits;       // bits per channel: 8, 32 or 128 (four i32)
  uint8_t* data;      // zero-filled at creation
  uint8_t** rowPtrs;  // row i at data + i x step
};

// An 8-bit matrix seen as plain bytes.
struct MaskView {
  uint8_t* data;
  int32_t step;  // bytes per row
  int32_t cols;
  int32_t rows;
};

// True for a 1-channel matrix of the given bits with its rows.
inline bool fmMatrixIs(const MaskMatrix* m, int32_t bits) {
  return m != nullptr && m->bits == bits && m->channels == 1 && m->rowPtrs != nullptr;
}

// True for a 1-channel matrix of the given bits and size.
inline bool fmMatrixIsOf(const MaskMatrix* m, int32_t bits, int32_t cols, int32_t rows) {
  return fmMatrixIs(m, bits) && m->cols == cols && m->rows == rows;
}

// Row y of a 32-bit matrix as u32 or i32 elements.
inline uint32_t* fmMatrixRowU32(const MaskMatrix* m, int32_t y) {
  return reinterpret_cast<uint32_t*>(m->rowPtrs[y]);
}
inline int32_t* fmMatrixRowI32(const MaskMatrix* m, int32_t y) {
  return reinterpret_cast<int32_t*>(m->rowPtrs[y]);
}

// A zero-filled matrix; null for a negative size, bits other than 8, 32 or
// 128, channels below 1, a size beyond i32, or memory (nothing left behind).
MaskMatrix* fmMatrixCreate(CvxMemHandle mem, int32_t cols, int32_t rows, int32_t bits,
                           int32_t channels);

// Frees data, row pointers and record; sets *pp to null. Null-safe.
void fmMatrixFree(CvxMemHandle mem, MaskMatrix** pp);

// Copies the first channel of every element of an 8-bit matrix into the u32
// elements of a 1-channel 32-bit one; nothing when the sizes or kinds differ.
void fmMatrixWiden(const MaskMatrix* src8, MaskMatrix* dst32);

// Writes the low byte of every u32 element of a 1-channel 32-bit matrix into
// a 1-channel 8-bit one; nothing when the sizes or kinds differ.
void fmMatrixNarrow(const MaskMatrix* src32, MaskMatrix* dst8);

// Square closing of a 1-channel 8-bit matrix (despite the name: a dilation
// then an erosion with the (2r + 1)^2 square; the outside counts as 0 for
// the dilation). -4002 for a null or non-8-bit matrix or r < 0, -201 when a
// work matrix cannot be made, else 0.
int32_t fmMaskDilate(CvxMemHandle mem, MaskMatrix* m, int32_t r);

// In-place (2r + 1)^2 box mean of a 1-channel 8-bit matrix: sum x
// trunc(65536 / (2r + 1)^2) >> 16, so an all-255 window of r 2 gives 254;
// elements within r of an edge keep their values. -4002 for a null matrix
// or data, another kind or r < 0; -201 without memory for the integral image.
int32_t fmBoxMean(CvxMemHandle mem, MaskMatrix* m, int32_t r);

// passes times: elements whose (2r + 1)^2 box mean is above high become 255,
// below low 0, the others keep their value. -4003 for a null matrix, -201
// without memory, or fmBoxMean's error.
int32_t fmMaskBlurThreshold(CvxMemHandle mem, MaskMatrix* m, int32_t r, int32_t passes,
                            int32_t low, int32_t high);

// The view {data, step, cols, rows} of an 8-bit matrix. -4003 for a null
// argument, -4002 for a matrix of another kind.
int32_t fmMatrixView(MaskView* v, const MaskMatrix* m);

// Each destination byte takes the source byte where that is not 0 and is
// larger. -4003 for a null view or data, -4002 when the sizes differ.
int32_t fmMaskMergeMax(const MaskView* src, MaskView* dst);

#endif  // FACEMASK_MATRIX_H_
