// matrix.cc: creation, release and 8/32-bit copies of the face mask
// engine's matrices.
#include "facemask/matrix.h"

#include "facemask/facemask.h"
#include "image/alloc.h"

namespace {

// Compares only cols and rows; step, channels and bits may differ, so the copies below reach each
// matrix through its own row pointers.
inline bool fmSameSize(const MaskMatrix* a, const MaskMatrix* b) {
  return a->cols == b->cols && a->rows == b->rows;
}

}  // namespace

MaskMatrix* fmMatrixCreate(CvxMemHandle mem, int32_t cols, int32_t rows, int32_t bits,
                           int32_t channels) {
  if (cols < 0 || rows < 0 || channels < 1) return nullptr;
  if (bits != 8 && bits != 32 && bits != 128) return nullptr;
  const int64_t elements = int64_t(channels) * cols;
  if (elements > INT32_MAX) return nullptr;
  // Padding rows to a multiple of 4 keeps every row of u32 elements as aligned as data itself;
  // five 1-channel 8-bit elements take (5 + 3) & ~3 = 8 bytes.
  const int64_t step = (elements * (bits / 8) + 3) & ~int64_t(3);
  const int64_t size = step * rows;
  if (step > INT32_MAX || size > INT32_MAX) return nullptr;
  MaskMatrix* m = imgMemAllocZeroed<MaskMatrix>(mem, 1);
  if (m == nullptr) return nullptr;
  m->cols = cols;
  m->rows = rows;
  m->step = int32_t(step);
  m->size = int32_t(size);
  m->channels = channels;
  m->bits = bits;
  m->data = imgMemAllocZeroed<uint8_t>(mem, size);
  m->rowPtrs = imgMemAllocArray<uint8_t*>(mem, rows);
  // One check covers both allocations, since fmMatrixFree releases the buffers together with the
  // record.
  if (m->data == nullptr || m->rowPtrs == nullptr) {
    fmMatrixFree(mem, &m);
    return nullptr;
  }
  for (int32_t y = 0; y < rows; ++y) m->rowPtrs[y] = m->data + int64_t(y) * step;
  return m;
}

void fmMatrixFree(CvxMemHandle mem, MaskMatrix** pp) {
  if (pp == nullptr || *pp == nullptr) return;
  imgMemRelease(mem, (*pp)->data);
  imgMemRelease(mem, (*pp)->rowPtrs);
  // The record goes last because data and rowPtrs are read from it.
  imgMemRelease(mem, *pp);
}

void fmMatrixWiden(const MaskMatrix* src8, MaskMatrix* dst32) {
  // fmMatrixIs would reject a source with several channels, which is accepted here, so the checks
  // are spelled out.
  if (src8 == nullptr || src8->bits != 8 || src8->rowPtrs == nullptr) return;
  if (!fmMatrixIs(dst32, 32) || !fmSameSize(src8, dst32)) return;
  const int32_t channels = src8->channels;
  for (int32_t y = 0; y < src8->rows; ++y) {
    const uint8_t* s = src8->rowPtrs[y];
    uint32_t* d = fmMatrixRowU32(dst32, y);
    // With 3 channels, x = 2 reads s[6], the first channel of the third element.
    for (int32_t x = 0; x < src8->cols; ++x) d[x] = s[int64_t(x) * channels];
  }
}

void fmMatrixNarrow(const MaskMatrix* src32, MaskMatrix* dst8) {
  if (!fmMatrixIs(src32, 32) || !fmMatrixIs(dst8, 8) || !fmSameSize(src32, dst8)) return;
  for (int32_t y = 0; y < src32->rows; ++y) {
    const uint32_t* s = fmMatrixRowU32(src32, y);
    uint8_t* d = dst8->rowPtrs[y];
    // Keeps the low byte without saturating: 255 stays 255, but 256 becomes 0.
    for (int32_t x = 0; x < src32->cols; ++x) d[x] = uint8_t(s[x] & 255u);
  }
}

// The view borrows m->data, so it must not be used after the matrix is freed.
int32_t fmMatrixView(MaskView* v, const MaskMatrix* m) {
  if (v == nullptr || m == nullptr) return FM_ERR_NULL;
  if (!fmMatrixIs(m, 8)) return FM_ERR_BAD_VALUE;
  *v = MaskView{m->data, m->step, m->cols, m->rows};
  return FM_OK;
}

int32_t fmMaskMergeMax(const MaskView* src, MaskView* dst) {
  if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr)
    return FM_ERR_NULL;
  if (src->cols != dst->cols || src->rows != dst->rows) return FM_ERR_BAD_VALUE;
  for (int32_t y = 0; y < src->rows; ++y) {
    const uint8_t* s = src->data + int64_t(y) * src->step;
    uint8_t* d = dst->data + int64_t(y) * dst->step;
    // Taking the maximum makes the order of several merges irrelevant: 40 onto 200 leaves 200.
    for (int32_t x = 0; x < src->cols; ++x) d[x] = s[x] > d[x] ? s[x] : d[x];
  }
  return FM_OK;
}
