// band_row_sse2.cc: the SSE2 band row kernels of every x86-64 host.
#include "fusion/band_row.h"

#if defined(IMG_ROW_SSE2)

#include <emmintrin.h>
#include <string.h>

namespace {

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i load4(const uint8_t* p) {
  int32_t w;
  memcpy(&w, p, sizeof w);
  return _mm_cvtsi32_si128(w);
}

// 16 x + f (y - x) on 16-bit lanes.
inline __m128i lerp16(__m128i x, __m128i y, __m128i f) {
  return _mm_add_epi16(_mm_slli_epi16(x, 4), _mm_mullo_epi16(f, _mm_sub_epi16(y, x)));
}

// The luma samples 0..7 and 1..8 of two groups from p, as 16-bit lanes.
inline void lumaLanes(const uint8_t* p, int32_t step, __m128i* a, __m128i* b) {
  const __m128i zero = _mm_setzero_si128();
  if (step == 1) {
    const __m128i v = load16(p);
    *a = _mm_unpacklo_epi8(v, zero);
    *b = _mm_unpacklo_epi8(_mm_srli_si128(v, 1), zero);
    return;
  }
  const __m128i mask = _mm_set1_epi16(0x00FF);
  *a = _mm_and_si128(load16(p), mask);
  *b = _mm_and_si128(load16(p + 2), mask);
}

// The fractions of two groups from their low displacement words d and
// d + s: -(d >> 12) & 15, each on its group's four lanes.
inline __m128i fractions(uint32_t d, uint32_t s) {
  const __m128i v = _mm_set_epi32(0, 0, int32_t(d + s), int32_t(d));
  const __m128i f = _mm_and_si128(_mm_sub_epi32(_mm_setzero_si128(), _mm_srai_epi32(v, 12)),
                                  _mm_set1_epi32(15));
  // Lanes 0 and 1 to 16-bit lanes 0..3 and 4..7.
  const __m128i w = _mm_shufflelo_epi16(f, _MM_SHUFFLE(2, 2, 0, 0));
  return _mm_unpacklo_epi32(w, w);
}

// The chroma values of groups k and k + 1 as 16-bit lanes.
inline __m128i chromaLanes(const FusRun& r, int32_t k) {
  const __m128i zero = _mm_setzero_si128();
  switch (r.layout) {
    case kFusChromaPairs:
      return _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.chroma + 4 * int64_t(k))), zero);
    case kFusChromaPacked:
      return _mm_srli_epi16(load16(r.chroma + 8 * int64_t(k)), 8);
    default:
      return _mm_unpacklo_epi8(
          _mm_unpacklo_epi8(load4(r.chroma + 2 * int64_t(k)), load4(r.chroma2 + 2 * int64_t(k))),
          zero);
  }
}

}  // namespace

// Two groups a step: lanes 0..3 the first group's pixels, 4..7 the
// second's.
void fusBilinearRun_SSE2(const FusRun& r, int32_t n, int16_t* out) {
  const int64_t advance = 8 * int64_t(r.step);
  for (int32_t k = 0; k < n; k += 2) {
    const uint8_t* top = r.top + advance * (k >> 1);
    const uint8_t* bottom = r.bottom + advance * (k >> 1);
    __m128i a, b, p, q;
    lumaLanes(top, r.step, &a, &b);
    lumaLanes(bottom, r.step, &p, &q);
    const uint32_t dx = r.dx + uint32_t(k) * r.sx, dy = r.dy + uint32_t(k) * r.sy;
    const __m128i fx = fractions(dx, r.sx), fy = fractions(dy, r.sy);
    const __m128i t = lerp16(a, b, fx);
    const __m128i u = lerp16(p, q, fx);
    const __m128i y = _mm_srli_epi16(lerp16(t, u, fy), 8);
    const __m128i c = chromaLanes(r, k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * int64_t(k)), _mm_unpacklo_epi16(y, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * int64_t(k) + 16),
                     _mm_unpackhi_epi16(y, c));
  }
}

#endif  // IMG_ROW_SSE2
