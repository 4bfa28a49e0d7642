// image_row_sse2.cc: the SSE2 row kernels of every x86-64 host.
#include "image/image_row.h"

#if defined(IMG_ROW_SSE2)

#include <emmintrin.h>

// Four columns a step: their sample quads widened to 16 bits, multiplied
// with their weights and summed pairwise (pmaddwd), then the two pair sums
// of each column added.
void imgCubicTapsRow_SSE2(const uint8_t* s, const uint16_t* columns, const int16_t* taps,
                          int32_t* out, int32_t n) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t x = 0; x < n; x += 4) {
    const __m128i q = _mm_set_epi32(int32_t(imgCubicQuad(s, columns, x + 3)),
                                    int32_t(imgCubicQuad(s, columns, x + 2)),
                                    int32_t(imgCubicQuad(s, columns, x + 1)),
                                    int32_t(imgCubicQuad(s, columns, x)));
    const __m128i w01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + 4 * x));
    const __m128i w23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + 4 * x + 8));
    const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(q, zero), w01);
    const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(q, zero), w23);
    const __m128 af = _mm_castsi128_ps(a), bf = _mm_castsi128_ps(b);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(af, bf, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(af, bf, _MM_SHUFFLE(3, 1, 3, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_add_epi32(even, odd));
  }
}

// Four values a step: |v| (sign by arithmetic shift), its 64-bit products
// with m for the even and the odd lanes (pmuludq), both shifted right by s,
// the low words merged and the sign put back.
void fltExactQuotientsRow_SSE2(int32_t* v, int32_t n, uint32_t m, int32_t s) {
  const __m128i mul = _mm_set1_epi32(int32_t(m));
  const __m128i shift = _mm_cvtsi32_si128(s);
  const __m128i low = _mm_set_epi32(0, -1, 0, -1);
  for (int32_t i = 0; i < n; i += 4) {
    __m128i* p = reinterpret_cast<__m128i*>(v + i);
    const __m128i x = _mm_loadu_si128(p);
    const __m128i sign = _mm_srai_epi32(x, 31);
    const __m128i ax = _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(ax, mul), shift);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(ax, 32), mul), shift);
    const __m128i q = _mm_or_si128(_mm_and_si128(even, low), _mm_slli_epi64(odd, 32));
    _mm_storeu_si128(p, _mm_sub_epi32(_mm_xor_si128(q, sign), sign));
  }
}

// 4 sums a step: the register's own running sums by two shifted adds, then
// the carry of every sum before it, then the row above. Each step loads its
// 4 values before it stores their sums, so out may be c.
void imgRunningSums32Row_SSE2(const uint32_t* c, const uint32_t* above, uint32_t* out,
                              int32_t n) {
  __m128i carry = _mm_setzero_si128();
  for (int32_t i = 0; i < n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi32(v, carry);
    carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
    if (above != nullptr) {
      v = _mm_add_epi32(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
}

// Running sums of 8 16-bit lanes within the register: three shifted adds.
inline __m128i runningSums16(__m128i v) {
  v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
  v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
  return _mm_add_epi16(v, _mm_slli_si128(v, 8));
}

// 16 sums a step: the bytes widened to two halves of 8 16-bit lanes, each
// summed within the register, the second carried on from the first's last
// sum (at most 16 x 255), then widened to 32 bits, carried on from the
// sums before and the row above added.
void imgRunningSums8Row_SSE2(const uint8_t* c, const uint32_t* above, uint32_t* out, int32_t n,
                             uint32_t start) {
  const __m128i zero = _mm_setzero_si128();
  __m128i carry = _mm_set1_epi32(int32_t(start));
  for (int32_t i = 0; i < n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    const __m128i lo = runningSums16(_mm_unpacklo_epi8(b, zero));
    const __m128i last = _mm_shufflehi_epi16(lo, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i hi =
        _mm_add_epi16(runningSums16(_mm_unpackhi_epi8(b, zero)), _mm_unpackhi_epi64(last, last));
    __m128i s[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                    _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
    for (int32_t k = 0; k < 4; ++k) {
      s[k] = _mm_add_epi32(s[k], carry);
      if (above != nullptr) {
        s[k] = _mm_add_epi32(
            s[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i + 4 * k)));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4 * k), s[k]);
    }
    carry = _mm_shuffle_epi32(_mm_add_epi32(_mm_unpackhi_epi16(hi, zero), carry),
                              _MM_SHUFFLE(3, 3, 3, 3));
  }
}

#endif  // IMG_ROW_SSE2
