// image_row_c.cc: the reference row kernels, the SIMD switch and the
// wrappers that run a SIMD kernel on whole steps and finish with _C.
#include <atomic>

#include "image/image_row.h"

namespace {

std::atomic<bool> gRowSimd{true};

}  // namespace

bool imgRowSimd() {
#if defined(IMG_ROW_NEON) || defined(IMG_ROW_SSE2)
  return gRowSimd.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void imgSetRowSimd(bool on) { gRowSimd.store(on, std::memory_order_relaxed); }

void imgCubicTapsRow_C(const uint8_t* s, const uint16_t* columns, const int16_t* taps,
                       int32_t* out, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    const uint8_t* p = s + columns[2 * x] - 1;
    const int16_t* w = taps + 4 * x;
    out[x] = w[0] * p[0] + w[1] * p[1] + w[2] * p[2] + w[3] * p[3];
  }
}

void imgCubicTapsRow(const uint8_t* s, const uint16_t* columns, const int16_t* taps, int32_t* out,
                     int32_t n, bool simd) {
  int32_t done = 0;
  if (simd) {
    done = n & ~3;
#if defined(IMG_ROW_NEON)
    imgCubicTapsRow_NEON(s, columns, taps, out, done);
#elif defined(IMG_ROW_SSE2)
    imgCubicTapsRow_SSE2(s, columns, taps, out, done);
#else
    done = 0;
#endif
  }
  imgCubicTapsRow_C(s, columns + 2 * done, taps + 4 * done, out + done, n - done);
}
