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

namespace {

// The four steps 0, d, 2d, 3d of a cell's columns.
inline __m128i cellSteps(int32_t d) { return _mm_set_epi32(3 * d, 2 * d, d, 0); }

}  // namespace

// k = 3: four cells on the lanes; column j of each is base + j d, shifted
// by 6 and narrowed, then the 8 x 4 block of columns transposed so that
// each cell's 8 columns are stored together. k = 5: one cell a step.
void imgCellExpand16Row_SSE2(const int32_t* l, int32_t cells, int32_t k, int16_t* out) {
  if (k == 3) {
    for (int32_t i = 0; i < cells; i += 4) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + i + 1));
      const __m128i d = _mm_sub_epi32(b, a);
      __m128i v = _mm_slli_epi32(a, 3);
      __m128i p[4];
      for (int32_t j = 0; j < 4; ++j) {
        const __m128i s0 = _mm_srai_epi32(v, 6);
        v = _mm_add_epi32(v, d);
        const __m128i s1 = _mm_srai_epi32(v, 6);
        v = _mm_add_epi32(v, d);
        // Columns 2j and 2j + 1 of the four cells, interleaved per cell.
        const __m128i q = _mm_packs_epi32(s0, s1);
        p[j] = _mm_unpacklo_epi16(q, _mm_srli_si128(q, 8));
      }
      const __m128i t0 = _mm_unpacklo_epi32(p[0], p[1]), t1 = _mm_unpackhi_epi32(p[0], p[1]);
      const __m128i t2 = _mm_unpacklo_epi32(p[2], p[3]), t3 = _mm_unpackhi_epi32(p[2], p[3]);
      __m128i* o = reinterpret_cast<__m128i*>(out + 8 * int64_t(i));
      _mm_storeu_si128(o, _mm_unpacklo_epi64(t0, t2));
      _mm_storeu_si128(o + 1, _mm_unpackhi_epi64(t0, t2));
      _mm_storeu_si128(o + 2, _mm_unpacklo_epi64(t1, t3));
      _mm_storeu_si128(o + 3, _mm_unpackhi_epi64(t1, t3));
    }
    return;
  }
  for (int32_t i = 0; i < cells; ++i) {
    const int32_t d = l[i + 1] - l[i];
    __m128i v = _mm_add_epi32(_mm_set1_epi32(l[i] * 32), cellSteps(d));
    const __m128i d4 = _mm_set1_epi32(4 * d);
    __m128i* o = reinterpret_cast<__m128i*>(out + 32 * int64_t(i));
    for (int32_t j = 0; j < 4; ++j) {
      const __m128i s0 = _mm_srai_epi32(v, 10);
      v = _mm_add_epi32(v, d4);
      _mm_storeu_si128(o + j, _mm_packs_epi32(s0, _mm_srai_epi32(v, 10)));
      v = _mm_add_epi32(v, d4);
    }
  }
}

void imgCellExpand32Row_SSE2(const int32_t* l, int32_t cells, int32_t k, int32_t* out) {
  const int32_t one = 1 << k;
  const __m128i shift = _mm_cvtsi32_si128(2 * k);
  for (int32_t i = 0; i < cells; ++i) {
    const int32_t d = l[i + 1] - l[i];
    __m128i v = _mm_add_epi32(_mm_set1_epi32(l[i] * one), cellSteps(d));
    const __m128i d4 = _mm_set1_epi32(4 * d);
    __m128i* o = reinterpret_cast<__m128i*>(out + int64_t(i) * one);
    for (int32_t j = 0; j < one / 4; ++j) {
      _mm_storeu_si128(o + j, _mm_sra_epi32(v, shift));
      v = _mm_add_epi32(v, d4);
    }
  }
}

#endif  // IMG_ROW_SSE2
