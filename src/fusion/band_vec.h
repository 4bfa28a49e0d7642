// band_vec.h: four 32-bit lanes on SSE2 (every x86-64 host) or NEON (the
// ARMv7-A device), with the few operations the band renderers' fast row
// kernels are written in. Arithmetic is two's complement on 32 bits, as the
// reference loops' int32_t arithmetic wherever it is defined. FUS_VEC is
// set where a build has the lanes; elsewhere the kernels keep to their
// reference loops.
#ifndef FUSION_BAND_VEC_H_
#define FUSION_BAND_VEC_H_

#include <stdint.h>
#include <string.h>

#include "image/image_row.h"

#if defined(IMG_ROW_NEON)
#include <arm_neon.h>
#define FUS_VEC 1
#elif defined(IMG_ROW_SSE2)
#include <emmintrin.h>
#define FUS_VEC 1
#endif

#if defined(FUS_VEC)

struct FusV32 {
#if defined(IMG_ROW_NEON)
  int32x4_t v;
#else
  __m128i v;
#endif
};

#if defined(IMG_ROW_NEON)

inline FusV32 fusV32(int32_t a) { return {vdupq_n_s32(a)}; }
inline FusV32 fusV32(int32_t a, int32_t b, int32_t c, int32_t d) {
  const int32_t lanes[4] = {a, b, c, d};
  return {vld1q_s32(lanes)};
}
inline FusV32 fusV32U16(const uint16_t* p) {
  return {vreinterpretq_s32_u32(vmovl_u16(vld1_u16(p)))};
}
inline FusV32 fusV32S16(const int16_t* p) { return {vmovl_s16(vld1_s16(p))}; }
inline FusV32 fusV32U8(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, sizeof w);
  const uint8x8_t b = vreinterpret_u8_u32(vdup_n_u32(w));
  return {vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(vmovl_u8(b))))};
}
// p[0], p[2], p[4], p[6] and p[1], p[3], p[5], p[7], sign-extended.
inline FusV32 fusV32EvenS16(const int16_t* p) { return {vmovl_s16(vld2_s16(p).val[0])}; }
inline FusV32 fusV32OddS16(const int16_t* p) { return {vmovl_s16(vld2_s16(p).val[1])}; }
inline FusV32 operator+(FusV32 a, FusV32 b) { return {vaddq_s32(a.v, b.v)}; }
inline FusV32 operator-(FusV32 a, FusV32 b) { return {vsubq_s32(a.v, b.v)}; }
inline FusV32 operator*(FusV32 a, FusV32 b) { return {vmulq_s32(a.v, b.v)}; }
inline FusV32 operator&(FusV32 a, FusV32 b) { return {vandq_s32(a.v, b.v)}; }
inline FusV32 operator|(FusV32 a, FusV32 b) { return {vorrq_s32(a.v, b.v)}; }
// Whether any bit of any lane is set.
inline bool fusV32Any(FusV32 a) {
  const uint32x2_t h = vorr_u32(vget_low_u32(vreinterpretq_u32_s32(a.v)),
                                vget_high_u32(vreinterpretq_u32_s32(a.v)));
  return (vget_lane_u32(h, 0) | vget_lane_u32(h, 1)) != 0;
}
template <int32_t N>
inline FusV32 fusV32Sra(FusV32 a) {
  return {vshrq_n_s32(a.v, N)};
}
template <int32_t N>
inline FusV32 fusV32Shl(FusV32 a) {
  return {vshlq_n_s32(a.v, N)};
}
// Held to lo .. hi (0 <= lo <= hi <= 32767).
inline FusV32 fusV32Clamp(FusV32 a, int32_t lo, int32_t hi) {
  return {vminq_s32(vmaxq_s32(a.v, vdupq_n_s32(lo)), vdupq_n_s32(hi))};
}
inline void fusV32Store(int32_t* p, FusV32 a) { vst1q_s32(p, a.v); }
inline FusV32 fusV32S32(const int32_t* p) { return {vld1q_s32(p)}; }
// All ones where a > b, else zero.
inline FusV32 fusV32Greater(FusV32 a, FusV32 b) {
  return {vreinterpretq_s32_u32(vcgtq_s32(a.v, b.v))};
}
// a where the mask is set, else b.
inline FusV32 fusV32Select(FusV32 mask, FusV32 a, FusV32 b) {
  return {vbslq_s32(vreinterpretq_u32_s32(mask.v), a.v, b.v)};
}
// The low 16 bits of each lane into p[0..3].
inline void fusV32StoreLow16(uint16_t* p, FusV32 a) {
  vst1_u16(p, vmovn_u32(vreinterpretq_u32_s32(a.v)));
}
// The low 16 bits of each lane into p[0], p[2], p[4], p[6]; p[1], p[3],
// p[5], p[7] stay.
inline void fusV32StoreEvenS16(int16_t* p, FusV32 a) {
  int16x4x2_t v = vld2_s16(p);
  v.val[0] = vmovn_s32(a.v);
  vst2_s16(p, v);
}
// The lanes as bytes (each 0..255).
inline void fusV32StoreBytes(uint8_t* p, FusV32 a) {
  const uint16x4_t h = vmovn_u32(vreinterpretq_u32_s32(a.v));
  const uint8x8_t b = vmovn_u16(vcombine_u16(h, h));
  const uint32_t w = vget_lane_u32(vreinterpret_u32_u8(b), 0);
  memcpy(p, &w, sizeof w);
}

#else  // SSE2

inline FusV32 fusV32(int32_t a) { return {_mm_set1_epi32(a)}; }
inline FusV32 fusV32(int32_t a, int32_t b, int32_t c, int32_t d) {
  return {_mm_set_epi32(d, c, b, a)};
}
inline FusV32 fusV32U16(const uint16_t* p) {
  return {_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128())};
}
inline FusV32 fusV32S16(const int16_t* p) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return {_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)};
}
inline FusV32 fusV32U8(const uint8_t* p) {
  int32_t w;
  memcpy(&w, p, sizeof w);
  const __m128i zero = _mm_setzero_si128();
  return {_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), zero), zero)};
}
// p[0], p[2], p[4], p[6] and p[1], p[3], p[5], p[7], sign-extended.
inline FusV32 fusV32EvenS16(const int16_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return {_mm_srai_epi32(_mm_slli_epi32(v, 16), 16)};
}
inline FusV32 fusV32OddS16(const int16_t* p) {
  return {_mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 16)};
}
inline FusV32 operator+(FusV32 a, FusV32 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline FusV32 operator-(FusV32 a, FusV32 b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline FusV32 operator&(FusV32 a, FusV32 b) { return {_mm_and_si128(a.v, b.v)}; }
inline FusV32 operator|(FusV32 a, FusV32 b) { return {_mm_or_si128(a.v, b.v)}; }
// Whether any bit of any lane is set.
inline bool fusV32Any(FusV32 a) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(a.v, _mm_setzero_si128())) != 0xFFFF;
}
// The low 32 bits of the products: the even and the odd lanes' 64-bit
// products (pmuludq), whose low words are those of the signed products.
inline FusV32 operator*(FusV32 a, FusV32 b) {
  const __m128i even = _mm_mul_epu32(a.v, b.v);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.v, 32), _mm_srli_epi64(b.v, 32));
  return {_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                             _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)))};
}
template <int32_t N>
inline FusV32 fusV32Sra(FusV32 a) {
  return {_mm_srai_epi32(a.v, N)};
}
template <int32_t N>
inline FusV32 fusV32Shl(FusV32 a) {
  return {_mm_slli_epi32(a.v, N)};
}
// Held to lo .. hi (0 <= lo <= hi <= 32767): saturated to 16 bits first,
// which keeps every value's side of lo and hi.
inline FusV32 fusV32Clamp(FusV32 a, int32_t lo, int32_t hi) {
  __m128i h = _mm_packs_epi32(a.v, a.v);
  h = _mm_min_epi16(_mm_max_epi16(h, _mm_set1_epi16(int16_t(lo))), _mm_set1_epi16(int16_t(hi)));
  return {_mm_unpacklo_epi16(h, _mm_setzero_si128())};
}
inline void fusV32Store(int32_t* p, FusV32 a) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v);
}
inline FusV32 fusV32S32(const int32_t* p) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
// All ones where a > b, else zero.
inline FusV32 fusV32Greater(FusV32 a, FusV32 b) { return {_mm_cmpgt_epi32(a.v, b.v)}; }
// a where the mask is set, else b.
inline FusV32 fusV32Select(FusV32 mask, FusV32 a, FusV32 b) {
  return {_mm_or_si128(_mm_and_si128(mask.v, a.v), _mm_andnot_si128(mask.v, b.v))};
}
// The low 16 bits of each lane into p[0..3].
inline void fusV32StoreLow16(uint16_t* p, FusV32 a) {
  const __m128i h = _mm_srai_epi32(_mm_slli_epi32(a.v, 16), 16);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(h, h));
}
// The low 16 bits of each lane into p[0], p[2], p[4], p[6]; p[1], p[3],
// p[5], p[7] stay.
inline void fusV32StoreEvenS16(int16_t* p, FusV32 a) {
  __m128i* q = reinterpret_cast<__m128i*>(p);
  const __m128i high = _mm_set1_epi32(int32_t(0xFFFF0000u));
  const __m128i v = _mm_loadu_si128(q);
  _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(v, high), _mm_andnot_si128(high, a.v)));
}
// The lanes as bytes (each 0..255).
inline void fusV32StoreBytes(uint8_t* p, FusV32 a) {
  const __m128i h = _mm_packs_epi32(a.v, a.v);
  const int32_t w = _mm_cvtsi128_si32(_mm_packus_epi16(h, h));
  memcpy(p, &w, sizeof w);
}

#endif

// Held to 0 .. 255.
inline FusV32 fusV32ClampU8(FusV32 a) { return fusV32Clamp(a, 0, 255); }

// The low 16 bits of each lane, sign-extended (int16_t of the lane).
inline FusV32 fusV32Int16(FusV32 a) { return fusV32Sra<16>(fusV32Shl<16>(a)); }

// table[lane i] for lanes already inside the table.
template <typename T>
inline FusV32 fusV32Gather(const T* table, FusV32 a) {
  int32_t lanes[4];
  fusV32Store(lanes, a);
  return fusV32(table[lanes[0]], table[lanes[1]], table[lanes[2]], table[lanes[3]]);
}

// out[i] = table[lane i] for lanes already inside the table.
template <typename T>
inline void fusV32Lookup(const T* table, FusV32 a, uint8_t* out) {
  int32_t lanes[4];
  fusV32Store(lanes, a);
  for (int32_t i = 0; i < 4; ++i) out[i] = uint8_t(table[lanes[i]]);
}

#endif  // FUS_VEC

#endif  // FUSION_BAND_VEC_H_
