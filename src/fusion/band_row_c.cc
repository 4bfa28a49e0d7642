// band_row_c.cc: the plain band row kernels and the wrappers that run a
// SIMD kernel on whole steps and finish with _C.
#include "fusion/band_row.h"

void fusBilinearQuads_C(const FusQuad* q, int32_t n, int32_t step, int16_t* out) {
  for (int32_t i = 0; i < n; ++i) {
    const FusQuad& g = q[i];
    int16_t* o = out + 16 * i;
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t a = g.top[step * j], b = g.top[step * (j + 1)];
      const int32_t p = g.bottom[step * j], r = g.bottom[step * (j + 1)];
      const int32_t t = 16 * a + g.fx * (b - a);
      const int32_t u = 16 * p + g.fx * (r - p);
      o[2 * j] = int16_t((16 * t + g.fy * (u - t)) >> 8);
      o[2 * j + 1] = g.chroma[j];
    }
  }
}

void fusBilinearQuads(const FusQuad* q, int32_t n, int32_t step, int16_t* out, bool simd) {
  int32_t done = 0;
#if defined(IMG_ROW_SIMD)
  if (simd) {
    done = n & ~1;
    IMG_ROW_SIMD(fusBilinearQuads)(q, done, step, out);
  }
#else
  (void)simd;
#endif
  fusBilinearQuads_C(q + done, n - done, step, out + 16 * done);
}
