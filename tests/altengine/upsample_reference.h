// upsample_reference.h: one sample of a coarse-map row upsampled as the
// segment walk describes it, column by column, for checking the upsamplers
// and the band transfer.
#ifndef TESTS_ALTENGINE_UPSAMPLE_REFERENCE_H_
#define TESTS_ALTENGINE_UPSAMPLE_REFERENCE_H_

#include <cstdint>

namespace vtrtest {

// Column x of row `row` of a srcW x srcH map (pitch in elements): the
// segment m holding x (the first cell / 2 columns, then cell columns each),
// its start x0 and fraction fx, the value there and x - x0 steps along;
// coarse rows limited to 0 .. srcH - 2 and columns to srcW - 1. Unlimited
// (the 8-bit upsampler limits to 0 .. 255).
template <typename T>
int32_t UpsampledSample(const T* src, int32_t srcW, int32_t srcH, int32_t pitch, int32_t row,
                        int32_t fy, int32_t shift, int32_t x) {
  const int32_t cell = 1 << shift, half = cell / 2;
  int32_t j = row < 0 ? 0 : row;
  if (j >= srcH - 1) j = srcH - 2;
  const T* a = src + int64_t(j) * pitch;
  const T* b = a + pitch;
  const int32_t m = x < half ? 0 : (x - half) / cell + 1;
  const int32_t x0 = m == 0 ? 0 : half + (m - 1) * cell;
  const int32_t fx = (x0 + half) % cell;
  const int32_t c0 = m < srcW - 1 ? m : srcW - 1;
  const int32_t c1 = m + 1 < srcW - 1 ? m + 1 : srcW - 1;
  const int64_t da = a[c1] - a[c0], db = b[c1] - b[c0];
  const int64_t ra = int64_t(a[c0]) * cell + fx * da, rb = int64_t(b[c0]) * cell + fx * db;
  const int64_t v = ra * cell + fy * (rb - ra) + (x - x0) * (fy * (db - da) + da * cell);
  return int32_t(v >> (2 * shift));
}

}  // namespace vtrtest

#endif  // TESTS_ALTENGINE_UPSAMPLE_REFERENCE_H_
