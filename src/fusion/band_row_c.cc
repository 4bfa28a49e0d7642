// band_row_c.cc: the plain band row kernels and the wrappers that run a
// SIMD kernel on whole steps and finish with _C.
#include "fusion/band_row.h"

// Blends luma bilinearly between two source rows and interleaves it with chroma bytes copied
// unfiltered. The wrapper gives an even number of leading groups to a SIMD kernel where one is
// built in, and this scalar loop finishes from that group on, so both must agree on fractions and
// output places.
void fusBilinearRun_C(const FusRun& r, int32_t first, int32_t n, int16_t* out) {
  for (int32_t k = first; k < first + n; ++k) {
    const uint32_t dx = r.dx + uint32_t(k) * r.sx, dy = r.dy + uint32_t(k) * r.sy;
    // The negation turns the displacement into a forward fraction: dx = 12288 is 3 after the shift
    // and gives fx = 13.
    const int32_t fx = int32_t((0u - uint32_t(int32_t(dx) >> 12)) & 15u);
    const int32_t fy = int32_t((0u - uint32_t(int32_t(dy) >> 12)) & 15u);
    const uint8_t* top = r.top + int64_t(4) * r.step * k;
    const uint8_t* bottom = r.bottom + int64_t(4) * r.step * k;
    int16_t* o = out + 16 * int64_t(k - first);
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t a = top[r.step * j], b = top[r.step * (j + 1)];
      const int32_t p = bottom[r.step * j], q = bottom[r.step * (j + 1)];
      const int32_t t = 16 * a + fx * (b - a);
      const int32_t u = 16 * p + fx * (q - p);
      // With a = p = q = 100, b = 116, fx = 8 and fy = 4, t is 1728, u is 1600, and 27136 >> 8
      // stores 106; the shift drops the remainder.
      o[2 * j] = int16_t((16 * t + fy * (u - t)) >> 8);
    }
    switch (r.layout) {
      case kFusChromaPairs:
        for (int32_t j = 0; j < 4; ++j) o[2 * j + 1] = r.chroma[4 * int64_t(k) + j];
        break;
      case kFusChromaPacked:
        for (int32_t j = 0; j < 4; ++j) o[2 * j + 1] = r.chroma[8 * int64_t(k) + 2 * j + 1];
        break;
      default:
        for (int32_t j = 0; j < 4; ++j) {
          const uint8_t* plane = (j & 1) == 0 ? r.chroma : r.chroma2;
          o[2 * j + 1] = plane[2 * int64_t(k) + (j >> 1)];
        }
        break;
    }
  }
}

void fusBilinearRun(const FusRun& r, int32_t n, int32_t simdGroups, int16_t* out, bool simd) {
  int32_t done = 0;
#if defined(IMG_ROW_SIMD)
  if (simd) {
    // Clearing the low bit leaves an odd last group to the scalar loop: simdGroups 5 gives done =
    // 4.
    done = simdGroups & ~1;
    IMG_ROW_SIMD(fusBilinearRun)(r, done, out);
  }
#else
  (void)simd;
  (void)simdGroups;
#endif
  fusBilinearRun_C(r, done, n - done, out + 16 * int64_t(done));
}
