// image_row.h: row kernels of the full-size passes. Each kernel has a plain
// _C form, the reference that fixes its arithmetic, and SIMD forms that give
// the same bytes: _SSE2 (every x86-64 host) and _NEON (the ARMv7-A device).
// A SIMD form processes whole steps (its comment says how many samples) and
// the caller finishes the rest with _C. The plane functions choose their
// kernels once per call through imgFastRows(); with it off (a test hook)
// every pass runs its reference loops, which the fast ones must equal.
#ifndef IMAGE_IMAGE_ROW_H_
#define IMAGE_IMAGE_ROW_H_

#include <stdint.h>
#include <string.h>

#if defined(__ARM_NEON)
#define IMG_ROW_NEON 1
#endif
#if defined(__SSE2__)
#define IMG_ROW_SSE2 1
#endif

// The SIMD form of a kernel that this build has: kernel_NEON or kernel_SSE2.
#if defined(IMG_ROW_NEON)
#define IMG_ROW_SIMD(kernel) kernel##_NEON
#elif defined(IMG_ROW_SSE2)
#define IMG_ROW_SIMD(kernel) kernel##_SSE2
#endif

// True unless a test has switched the fast row kernels off.
bool imgFastRows();
// Test hook: switches the fast row kernels off (false) or back on.
void imgSetFastRows(bool on);

// ---- Running sums (box and guided filters) ----

// Running sums modulo 2^32: out[i] = c[0] + ... + c[i] for i < n, plus
// above[i] when above is not null (the row above of an integral table).
// out may be c itself. Window sums are differences of two of them, exact
// whenever the true sum fits 32 bits.
void imgRunningSums32Row_C(const uint32_t* c, const uint32_t* above, uint32_t* out, int32_t n);
// 4 sums a step: two shifted adds within the register, then the carry of
// the sums before.
void imgRunningSums32Row_SSE2(const uint32_t* c, const uint32_t* above, uint32_t* out,
                              int32_t n);
void imgRunningSums32Row_NEON(const uint32_t* c, const uint32_t* above, uint32_t* out,
                              int32_t n);
void imgRunningSums32Row(const uint32_t* c, const uint32_t* above, uint32_t* out, int32_t n,
                         bool simd);

// The same over 8-bit values, starting from `start` (the sum before c[0]):
// out[i] = start + c[0] + ... + c[i], plus above[i] when above is not null.
void imgRunningSums8Row_C(const uint8_t* c, const uint32_t* above, uint32_t* out, int32_t n,
                          uint32_t start);
// 16 sums a step: running sums of two halves of 8 in 16 bits (at most
// 16 x 255), widened and carried on.
void imgRunningSums8Row_SSE2(const uint8_t* c, const uint32_t* above, uint32_t* out, int32_t n,
                             uint32_t start);
void imgRunningSums8Row_NEON(const uint8_t* c, const uint32_t* above, uint32_t* out, int32_t n,
                             uint32_t start);
void imgRunningSums8Row(const uint8_t* c, const uint32_t* above, uint32_t* out, int32_t n,
                        uint32_t start, bool simd);

// ---- Bicubic resize ----

// The four source samples of column x of the column table (taps j - 1 to
// j + 2), as one 32-bit word in memory order.
inline uint32_t imgCubicQuad(const uint8_t* s, const uint16_t* columns, int32_t x) {
  uint32_t q;
  memcpy(&q, s + columns[2 * x] - 1, sizeof q);
  return q;
}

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
// The SIMD form (if the build has one) on whole steps and _C on the rest,
// or _C alone.
void imgCubicTapsRow(const uint8_t* s, const uint16_t* columns, const int16_t* taps, int32_t* out,
                     int32_t n, bool simd);

// ---- Guided filter ----

// Multiplier m and shift s that divide exactly by n (1 to 65536): for every
// |x| < 2^31, (|x| m) >> s = |x| / n truncated. s = 31 + ceil(log2 n) and
// m = ceil(2^s / n), below 2^32: |x| m / 2^s exceeds |x| / n by
// |x| (m n - 2^s) / (n 2^s) < |x| / 2^s < 2^-ceil(log2 n) <= 1 / n, which
// cannot carry |x| / n, whose fraction is at most (n - 1) / n, past the next
// integer.
void fltExactDivisor(int32_t n, uint32_t* m, int32_t* s);

// Replaces each of n values (|v| < 2^31) by its quotient by a fixed divisor
// truncated toward zero, as q = (|v| m) >> s with the sign put back; m and s
// from fltExactDivisor.
void fltExactQuotientsRow_C(int32_t* v, int32_t n, uint32_t m, int32_t s);
// 4 values a step.
void fltExactQuotientsRow_SSE2(int32_t* v, int32_t n, uint32_t m, int32_t s);
void fltExactQuotientsRow_NEON(int32_t* v, int32_t n, uint32_t m, int32_t s);
void fltExactQuotientsRow(int32_t* v, int32_t n, uint32_t m, int32_t s, bool simd);

// ---- Cell expansion (cell_rows.h) ----

// Columns of whole cells of 2^k columns from the blended node values l
// (cells + 1 of them): out[i 2^k + j] = (l[i] 2^k + j (l[i + 1] - l[i]))
// >> 2k for i < cells, j < 2^k; every value fits its output type (a
// weighted mean of nodes of that type: the SSE2 form narrows to 16 bits
// with signed saturation) and every term 32 bits.
void imgCellExpand16Row_C(const int32_t* l, int32_t cells, int32_t k, int16_t* out);
void imgCellExpand32Row_C(const int32_t* l, int32_t cells, int32_t k, int32_t* out);
// k = 3: 4 cells a step, the cells on the lanes, their 8 columns as 8 sums
// grown by the lanes' steps, then transposed; k = 5: one cell a step, its
// columns 4 at a time. Other k: none.
void imgCellExpand16Row_SSE2(const int32_t* l, int32_t cells, int32_t k, int16_t* out);
void imgCellExpand16Row_NEON(const int32_t* l, int32_t cells, int32_t k, int16_t* out);
// One cell a step, its columns 4 at a time (k = 3 and 5).
void imgCellExpand32Row_SSE2(const int32_t* l, int32_t cells, int32_t k, int32_t* out);
void imgCellExpand32Row_NEON(const int32_t* l, int32_t cells, int32_t k, int32_t* out);
void imgCellExpand16Row(const int32_t* l, int32_t cells, int32_t k, int16_t* out, bool simd);
void imgCellExpand32Row(const int32_t* l, int32_t cells, int32_t k, int32_t* out, bool simd);

#endif  // IMAGE_IMAGE_ROW_H_
