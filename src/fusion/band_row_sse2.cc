// band_row_sse2.cc: the SSE2 band row kernels of every x86-64 host.
#include "fusion/band_row.h"

#if defined(IMG_ROW_SSE2)

#include <emmintrin.h>
#include <string.h>

namespace {

// The luma samples s_0 .. s_7 of a group's row as 16-bit lanes.
inline __m128i lumaLanes(const uint8_t* p, int32_t step) {
  if (step == 1) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
  }
  return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                       _mm_set1_epi16(0x00FF));
}

inline int32_t chromaWord(const FusQuad& g) {
  int32_t w;
  memcpy(&w, g.chroma, sizeof w);
  return w;
}

// 16 x + f (y - x) on 16-bit lanes.
inline __m128i lerp16(__m128i x, __m128i y, __m128i f) {
  return _mm_add_epi16(_mm_slli_epi16(x, 4), _mm_mullo_epi16(f, _mm_sub_epi16(y, x)));
}

}  // namespace

// Two groups a step: lanes 0..3 the first group's pixels, 4..7 the
// second's; a and b are the row's lanes 0..3 and 1..4 of each group.
void fusBilinearQuads_SSE2(const FusQuad* q, int32_t n, int32_t step, int16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t i = 0; i < n; i += 2) {
    const FusQuad& g0 = q[i];
    const FusQuad& g1 = q[i + 1];
    const __m128i t0 = lumaLanes(g0.top, step), t1 = lumaLanes(g1.top, step);
    const __m128i b0 = lumaLanes(g0.bottom, step), b1 = lumaLanes(g1.bottom, step);
    const __m128i a = _mm_unpacklo_epi64(t0, t1);
    const __m128i b = _mm_unpacklo_epi64(_mm_srli_si128(t0, 2), _mm_srli_si128(t1, 2));
    const __m128i p = _mm_unpacklo_epi64(b0, b1);
    const __m128i r = _mm_unpacklo_epi64(_mm_srli_si128(b0, 2), _mm_srli_si128(b1, 2));
    const __m128i fx = _mm_unpacklo_epi64(_mm_set1_epi16(g0.fx), _mm_set1_epi16(g1.fx));
    const __m128i fy = _mm_unpacklo_epi64(_mm_set1_epi16(g0.fy), _mm_set1_epi16(g1.fy));
    const __m128i t = lerp16(a, b, fx);
    const __m128i u = lerp16(p, r, fx);
    const __m128i y = _mm_srli_epi16(lerp16(t, u, fy), 8);
    const __m128i c = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(chromaWord(g0)), _mm_cvtsi32_si128(chromaWord(g1))),
        zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_unpacklo_epi16(y, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i + 16), _mm_unpackhi_epi16(y, c));
  }
}

#endif  // IMG_ROW_SSE2
