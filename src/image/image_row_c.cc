// image_row_c.cc: the reference row kernels, the fast-rows switch and the
// wrappers that run a SIMD kernel on whole steps and finish with _C.
#include <atomic>

#include "image/image_row.h"

namespace {

// Relaxed order is enough for this flag: it guards no other data, and either setting gives the
// same bytes.
std::atomic<bool> gFastRows{true};

}  // namespace

bool imgFastRows() { return gFastRows.load(std::memory_order_relaxed); }

void imgSetFastRows(bool on) { gFastRows.store(on, std::memory_order_relaxed); }

void imgCubicTapsRow_C(const uint8_t* s, const uint16_t* columns, const int16_t* taps,
                       int32_t* out, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    // p starts one sample left of j, so j must be at least 1 and j + 2 must still lie in the row.
    const uint8_t* p = s + columns[2 * x] - 1;
    const int16_t* w = taps + 4 * x;
    out[x] = w[0] * p[0] + w[1] * p[1] + w[2] * p[2] + w[3] * p[3];
  }
}

void imgCubicTapsRow(const uint8_t* s, const uint16_t* columns, const int16_t* taps, int32_t* out,
                     int32_t n, bool simd) {
  int32_t done = 0;
#if defined(IMG_ROW_SIMD)
  if (simd) {
    // Only whole groups of 4 go to the SIMD kernel: n = 10 gives done = 8, and the last 2 columns
    // are left to the reference loop.
    done = n & ~3;
    IMG_ROW_SIMD(imgCubicTapsRow)(s, columns, taps, out, done);
  }
#else
  (void)simd;
#endif
  // The offsets differ because each column has 2 entries in columns and 4 in taps.
  imgCubicTapsRow_C(s, columns + 2 * done, taps + 4 * done, out + done, n - done);
}

void imgRunningSums32Row_C(const uint32_t* c, const uint32_t* above, uint32_t* out, int32_t n) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    sum += c[i];
    // above is added to the output only; adding it to sum would carry it into every later column.
    out[i] = above != nullptr ? sum + above[i] : sum;
  }
}

void imgRunningSums32Row(const uint32_t* c, const uint32_t* above, uint32_t* out, int32_t n,
                         bool simd) {
  int32_t done = 0;
#if defined(IMG_ROW_SIMD)
  if (simd) {
    done = n & ~3;
    IMG_ROW_SIMD(imgRunningSums32Row)(c, above, out, done);
  }
#else
  (void)simd;
#endif
  // The rest continues from the last running sum.
  uint32_t sum = 0;
  // Taking above back out leaves this row's own sum, exact even after wrapping: c = 1, 2, 3, 4
  // with above[3] = 10 stores 20, and 20 - 10 = 10 carries on. The sum cannot be recounted from c,
  // which out may have overwritten. For the same reason out must not be above.
  if (done > 0) sum = above != nullptr ? out[done - 1] - above[done - 1] : out[done - 1];
  for (int32_t i = done; i < n; ++i) {
    sum += c[i];
    out[i] = above != nullptr ? sum + above[i] : sum;
  }
}

void imgRunningSums8Row_C(const uint8_t* c, const uint32_t* above, uint32_t* out, int32_t n,
                          uint32_t start) {
  uint32_t sum = start;
  for (int32_t i = 0; i < n; ++i) {
    sum += c[i];
    out[i] = above != nullptr ? sum + above[i] : sum;
  }
}

void imgRunningSums8Row(const uint8_t* c, const uint32_t* above, uint32_t* out, int32_t n,
                        uint32_t start, bool simd) {
  int32_t done = 0;
#if defined(IMG_ROW_SIMD)
  if (simd) {
    done = n & ~15;
    IMG_ROW_SIMD(imgRunningSums8Row)(c, above, out, done, start);
  }
#else
  (void)simd;
#endif
  // The rest continues from the last running sum.
  uint32_t sum = start;
  // The stored sums already include start, so it must not be added again.
  if (done > 0) sum = above != nullptr ? out[done - 1] - above[done - 1] : out[done - 1];
  // A null above has to stay null, since an offset pointer would be taken for a real row.
  imgRunningSums8Row_C(c + done, above != nullptr ? above + done : nullptr, out + done, n - done,
                       sum);
}

// For n = 3, l is 2, s is 33 and m is 2863311531; 7 * m >> 33 then gives 2, as 7 / 3 does. A power
// of two always gets m = 2^31.
void fltExactDivisor(int32_t n, uint32_t* m, int32_t* s) {
  int32_t l = 0;
  while ((int64_t(1) << l) < n) ++l;
  *s = 31 + l;
  *m = uint32_t(((uint64_t(1) << *s) + uint64_t(n) - 1) / uint64_t(n));
}

void fltExactQuotientsRow_C(int32_t* v, int32_t n, uint32_t m, int32_t s) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = v[i];
    // Working on the magnitude makes the quotient truncate toward zero: -7 by 3 gives -2, where
    // shifting a negative product would round down to -3. Negating as unsigned avoids signed
    // overflow.
    const uint32_t ax = x < 0 ? 0u - uint32_t(x) : uint32_t(x);
    const int32_t q = int32_t((uint64_t(ax) * m) >> s);
    v[i] = x < 0 ? -q : q;
  }
}

void fltExactQuotientsRow(int32_t* v, int32_t n, uint32_t m, int32_t s, bool simd) {
  int32_t done = 0;
#if defined(IMG_ROW_SIMD)
  if (simd) {
    done = n & ~3;
    IMG_ROW_SIMD(fltExactQuotientsRow)(v, done, m, s);
  }
#else
  (void)simd;
#endif
  fltExactQuotientsRow_C(v + done, n - done, m, s);
}

namespace {

template <typename Out>
void cellExpand(const int32_t* l, int32_t cells, int32_t k, Out* out) {
  // The shift is 2k because the nodes already carry one factor 2^k and the interpolation adds
  // another. With k = 3 and nodes 80 and 160, column 4 is (640 + 4 * 80) >> 6 = 15.
  const int32_t one = 1 << k, shift = 2 * k;
  for (int32_t i = 0; i < cells; ++i) {
    const int32_t base = l[i] * one;
    const int32_t d = l[i + 1] - l[i];
    Out* o = out + int64_t(i) * one;
    // The shift rounds negative values down, as the SIMD forms do; a division would round them
    // toward zero and differ.
    for (int32_t j = 0; j < one; ++j) o[j] = Out((base + j * d) >> shift);
  }
}

// The cells a SIMD cell kernel takes: k = 3 (16-bit) in steps of 4 cells,
// k = 3 (32-bit) and k = 5 in steps of 1; none for other k.
int32_t simdCells(int32_t cells, int32_t k, bool groupsOfFour) {
  if (k == 5) return cells;
  if (k == 3) return groupsOfFour ? cells & ~3 : cells;
  // The wrappers still call the SIMD kernel with this 0, so its loop must not run: the 16-bit
  // kernels treat every k but 3 as 5.
  return 0;
}

}  // namespace

void imgCellExpand16Row_C(const int32_t* l, int32_t cells, int32_t k, int16_t* out) {
  cellExpand(l, cells, k, out);
}

void imgCellExpand32Row_C(const int32_t* l, int32_t cells, int32_t k, int32_t* out) {
  cellExpand(l, cells, k, out);
}

void imgCellExpand16Row(const int32_t* l, int32_t cells, int32_t k, int16_t* out, bool simd) {
  int32_t done = 0;
#if defined(IMG_ROW_SIMD)
  if (simd) {
    done = simdCells(cells, k, true);
    IMG_ROW_SIMD(imgCellExpand16Row)(l, done, k, out);
  }
#else
  (void)simd;
#endif
  // Node l[done] is read by both parts, as the right end of the last SIMD cell and the left end of
  // the first one here. For 6 cells at k = 3, done is 4 and output resumes at column 32.
  imgCellExpand16Row_C(l + done, cells - done, k, out + (int64_t(done) << k));
}

void imgCellExpand32Row(const int32_t* l, int32_t cells, int32_t k, int32_t* out, bool simd) {
  int32_t done = 0;
#if defined(IMG_ROW_SIMD)
  if (simd) {
    // The 32-bit kernels take single cells, so for k = 3 or 5 nothing is left for the reference
    // loop.
    done = simdCells(cells, k, false);
    IMG_ROW_SIMD(imgCellExpand32Row)(l, done, k, out);
  }
#else
  (void)simd;
#endif
  imgCellExpand32Row_C(l + done, cells - done, k, out + (int64_t(done) << k));
}
