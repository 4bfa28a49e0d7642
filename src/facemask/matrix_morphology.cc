// matrix_morphology.cc: closing, box mean and box-mean threshold of 8-bit
// face masks. Matrices are a face's working size (some thousand elements)
// and radii 1 or 2, so direct window loops are enough.
#include "facemask/facemask.h"
#include "facemask/matrix.h"
#include "image/alloc.h"

namespace {

inline bool fmIsMask8(const MaskMatrix* m) {
  return m != nullptr && m->data != nullptr && m->bits == 8 && m->channels == 1;
}

// dst(x, y) = the max (or min) of src over the square of radius r clipped to
// the matrix; the scan of a window stops once it meets the limit value.
template <bool kMax>
void fmWindowExtreme(const MaskMatrix* src, MaskMatrix* dst, int32_t r) {
  const uint8_t limit = kMax ? 255 : 0;
  for (int32_t y = 0; y < src->rows; ++y) {
    const int32_t y0 = y - r < 0 ? 0 : y - r;
    const int32_t y1 = y + r > src->rows - 1 ? src->rows - 1 : y + r;
    for (int32_t x = 0; x < src->cols; ++x) {
      const int32_t x0 = x - r < 0 ? 0 : x - r;
      const int32_t x1 = x + r > src->cols - 1 ? src->cols - 1 : x + r;
      uint8_t best = kMax ? 0 : 255;
      for (int32_t yy = y0; yy <= y1 && best != limit; ++yy) {
        const uint8_t* row = src->rowPtrs[yy];
        for (int32_t xx = x0; xx <= x1; ++xx) {
          if (kMax ? row[xx] > best : row[xx] < best) best = row[xx];
          if (best == limit) break;
        }
      }
      dst->rowPtrs[y][x] = best;
    }
  }
}

// Copies rows x cols bytes of src at (sx, sy) into dst at (dx, dy).
void fmCopyBlock(const MaskMatrix* src, int32_t sx, int32_t sy, MaskMatrix* dst, int32_t dx,
                 int32_t dy, int32_t cols, int32_t rows) {
  for (int32_t y = 0; y < rows; ++y) {
    CvxMemCpy(dst->rowPtrs[dy + y] + dx, src->rowPtrs[sy + y] + sx, size_t(cols));
  }
}

}  // namespace

int32_t fmMaskDilate(CvxMemHandle mem, MaskMatrix* m, int32_t r) {
  if (!fmIsMask8(m) || r < 0) return FM_ERR_BAD_VALUE;
  const int64_t paddedCols = int64_t(m->cols) + 2 * int64_t(r);
  const int64_t paddedRows = int64_t(m->rows) + 2 * int64_t(r);
  if (paddedCols > INT32_MAX || paddedRows > INT32_MAX) return FM_ERR_BAD_VALUE;
  MaskMatrix* p = fmMatrixCreate(mem, int32_t(paddedCols), int32_t(paddedRows), 8, 1);
  MaskMatrix* q = fmMatrixCreate(mem, int32_t(paddedCols), int32_t(paddedRows), 8, 1);
  if (p == nullptr || q == nullptr) {
    fmMatrixFree(mem, &p);
    fmMatrixFree(mem, &q);
    return FM_ERR_NOMEM;
  }
  fmCopyBlock(m, 0, 0, p, r, r, m->cols, m->rows);
  fmWindowExtreme<true>(p, q, r);
  fmWindowExtreme<false>(q, p, r);
  fmCopyBlock(p, r, r, m, 0, 0, m->cols, m->rows);
  fmMatrixFree(mem, &p);
  fmMatrixFree(mem, &q);
  return FM_OK;
}

int32_t fmBoxMean(CvxMemHandle mem, MaskMatrix* m, int32_t r) {
  if (!fmIsMask8(m) || r < 0) return FM_ERR_BAD_VALUE;
  const int32_t cols = m->cols;
  const int32_t rows = m->rows;
  // No element lies r or more away from every edge: nothing changes.
  if (int64_t(2) * r >= cols || int64_t(2) * r >= rows) return FM_OK;
  uint32_t* sums = imgMemAllocArray<uint32_t>(mem, int64_t(cols) * rows);
  if (sums == nullptr) return FM_ERR_NOMEM;
  // Integral image; u32 arithmetic wraps, and window sums stay exact since
  // each is below 2^32.
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = m->rowPtrs[y];
    uint32_t* s = sums + int64_t(y) * cols;
    const uint32_t* up = y > 0 ? s - cols : nullptr;
    uint32_t run = 0;
    for (int32_t x = 0; x < cols; ++x) {
      run += row[x];
      s[x] = run + (up != nullptr ? up[x] : 0u);
    }
  }
  const int32_t side = 2 * r + 1;
  const uint32_t scale = uint32_t(65536 / (int64_t(side) * side));  // truncated
  auto at = [&](int32_t x, int32_t y) -> uint32_t {
    return x < 0 || y < 0 ? 0u : sums[int64_t(y) * cols + x];
  };
  for (int32_t y = r; y < rows - r; ++y) {
    uint8_t* row = m->rowPtrs[y];
    for (int32_t x = r; x < cols - r; ++x) {
      const uint32_t sum = at(x + r, y + r) - at(x - r - 1, y + r) - at(x + r, y - r - 1) +
                           at(x - r - 1, y - r - 1);
      row[x] = uint8_t((sum * scale) >> 16);
    }
  }
  imgMemRelease(mem, sums);
  return FM_OK;
}

int32_t fmMaskBlurThreshold(CvxMemHandle mem, MaskMatrix* m, int32_t r, int32_t passes,
                            int32_t low, int32_t high) {
  if (m == nullptr) return FM_ERR_NULL;
  if (!fmIsMask8(m)) return FM_ERR_BAD_VALUE;
  if (passes < 1) return FM_OK;
  MaskMatrix* work = fmMatrixCreate(mem, m->cols, m->rows, 8, 1);
  if (work == nullptr) return FM_ERR_NOMEM;
  int32_t rc = FM_OK;
  for (int32_t pass = 0; pass < passes && rc == FM_OK; ++pass) {
    fmCopyBlock(m, 0, 0, work, 0, 0, m->cols, m->rows);
    rc = fmBoxMean(mem, work, r);
    for (int32_t y = 0; y < m->rows && rc == FM_OK; ++y) {
      const uint8_t* mean = work->rowPtrs[y];
      uint8_t* row = m->rowPtrs[y];
      for (int32_t x = 0; x < m->cols; ++x) {
        if (mean[x] > high) {
          row[x] = 255;
        } else if (mean[x] < low) {
          row[x] = 0;
        }
      }
    }
  }
  fmMatrixFree(mem, &work);
  return rc;
}
