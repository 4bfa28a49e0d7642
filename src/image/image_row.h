// image_row.h: row kernels of the full-size passes. Each kernel has a plain
// _C form, the reference that fixes its arithmetic, and SIMD forms that give
// the same bytes: _SSE2 (every x86-64 host) and _NEON (the ARMv7-A device).
// A SIMD form processes whole steps (its comment says how many samples) and
// the caller finishes the rest with _C. The plane functions choose the
// kernel once per call through imgRowSimd().
#ifndef IMAGE_IMAGE_ROW_H_
#define IMAGE_IMAGE_ROW_H_

#include <stdint.h>

#if defined(__ARM_NEON)
#define IMG_ROW_NEON 1
#endif
#if defined(__SSE2__)
#define IMG_ROW_SSE2 1
#endif

// True unless a test has switched the SIMD kernels off; always false on a
// build that has none.
bool imgRowSimd();
// Test hook: switches the SIMD kernels off (false) or back on.
void imgSetRowSimd(bool on);

// ---- Bicubic resize ----

// Horizontal Q10 taps of n destination columns whose four source samples
// lie inside the row: out[x] = taps[4x] s[j - 1] + taps[4x + 1] s[j] +
// taps[4x + 2] s[j + 1] + taps[4x + 3] s[j + 2], j = columns[2x] (the
// column table's (j, phase) pairs). Exact in 32 bits.
void imgCubicTapsRow_C(const uint8_t* s, const uint16_t* columns, const int16_t* taps,
                       int32_t* out, int32_t n);
// 4 columns a step.
void imgCubicTapsRow_SSE2(const uint8_t* s, const uint16_t* columns, const int16_t* taps,
                          int32_t* out, int32_t n);
void imgCubicTapsRow_NEON(const uint8_t* s, const uint16_t* columns, const int16_t* taps,
                          int32_t* out, int32_t n);
// The SIMD form on whole steps and _C on the rest, or _C alone.
void imgCubicTapsRow(const uint8_t* s, const uint16_t* columns, const int16_t* taps, int32_t* out,
                     int32_t n, bool simd);

#endif  // IMAGE_IMAGE_ROW_H_
