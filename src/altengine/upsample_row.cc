// upsample_row.cc: the coarse-map row upsamplers of the band transfer.
#include "altengine/upsample_row.h"

namespace {

inline uint8_t storeU8(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int16_t storeS16(int32_t v) { return int16_t(v); }

// One segment: count samples from v at its first column, stepping by step.
// Generic form: stepping (rather than v + i x step) keeps every intermediate
// a value of the segment, inside 32 bits for the largest shift.
template <typename T, T (*Store)(int32_t)>
inline void segmentSteps(T* o, int32_t count, int32_t v, int32_t step, int32_t out) {
  for (int32_t i = 0; i < count; ++i) {
    o[i] = Store(v >> out);
    v += step;
  }
}

// The segment values: v at column x0 (fraction fx) and its step, from coarse
// columns c0, c1 of rows a and b.
template <typename T>
inline void segmentLine(const T* a, const T* b, int32_t c0, int32_t c1, int32_t fx, int32_t fy,
                        int32_t cell, int32_t* v, int32_t* step) {
  const int32_t da = int32_t(a[c1]) - int32_t(a[c0]);
  const int32_t db = int32_t(b[c1]) - int32_t(b[c0]);
  const int32_t ra = int32_t(a[c0]) * cell + fx * da;
  const int32_t rb = int32_t(b[c0]) * cell + fx * db;
  *v = ra * cell + fy * (rb - ra);
  *step = fy * (db - da) + da * cell;
}

// Whole segments of a shift known at compile time, in chunks: first the
// value and step of each segment of the chunk (fx = 0), then cell samples
// each as v + i x step, with no chain between samples, so that both loops
// vectorise. For shift 3 and below |i x step| stays below 2^24. Every
// sample is a weighted mean of four map samples, so 8-bit results are never
// outside 0 .. 255 and need no limit here. Segment m (m >= 1) covers
// x = m cell - half .. m cell + half - 1 and reads columns m and m + 1
// unlimited while m + 1 <= last. Returns the first segment not done.
template <typename T, int32_t kShift>
int32_t wholeSegments(T* dst, int32_t width, const T* a, const T* b, int32_t last, int32_t fy) {
  constexpr int32_t kCell = 1 << kShift;
  constexpr int32_t kHalf = kCell >> 1;
  constexpr int32_t kOut = 2 * kShift;
  constexpr int32_t kChunk = 64;
  int32_t end = (width - kHalf) / kCell;  // last segment inside the row
  if (end > last - 1) end = last - 1;
  ++end;
  if (end < 1) return 1;
  int32_t vs[kChunk], steps[kChunk];
  for (int32_t m0 = 1; m0 < end; m0 += kChunk) {
    const int32_t n = end - m0 < kChunk ? end - m0 : kChunk;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t a0 = a[m0 + k], b0 = b[m0 + k];
      const int32_t da = int32_t(a[m0 + k + 1]) - a0;
      const int32_t db = int32_t(b[m0 + k + 1]) - b0;
      vs[k] = a0 * (kCell * kCell) + fy * ((b0 - a0) * kCell);
      steps[k] = fy * (db - da) + da * kCell;
    }
    T* o = dst + (m0 * kCell - kHalf);
    for (int32_t k = 0; k < n; ++k, o += kCell) {
      for (int32_t i = 0; i < kCell; ++i) o[i] = T((vs[k] + i * steps[k]) >> kOut);
    }
  }
  return end;
}

// Both sample types: segment 0 (columns 0 .. half - 1, fx = half), the
// whole segments, then the rest one segment at a time with the coarse
// columns limited.
template <typename T, int32_t kMaxShift, T (*Store)(int32_t)>
void upsampleRow(T* dst, int32_t width, const T* src, int32_t srcWidth, int32_t srcHeight,
                 int32_t srcPitch, int32_t row, int32_t fy, int32_t shift) {
  if (dst == nullptr || src == nullptr || width < 1 || srcWidth < 1 || srcHeight < 2 ||
      shift < 0 || shift > kMaxShift) {
    return;
  }
  const T* a = src + int64_t(altCoarseRow(row, srcHeight)) * srcPitch;
  const T* b = a + srcPitch;
  const int32_t last = srcWidth - 1;
  if (shift == 0) {
    for (int32_t x = 0; x < width; ++x) dst[x] = a[x < last ? x : last];
    return;
  }
  const int32_t cell = 1 << shift;
  const int32_t half = cell >> 1;
  if (fy < 0) fy = 0;
  if (fy > cell - 1) fy = cell - 1;
  const int32_t out = 2 * shift;
  int32_t m = 0;
  if (shift == 2) {
    m = wholeSegments<T, 2>(dst, width, a, b, last, fy);
  } else if (shift == 3) {
    m = wholeSegments<T, 3>(dst, width, a, b, last, fy);
  }
  // Segment 0 and the segments from m on (all of them after segment 0 when
  // there was no whole-segment pass), coarse columns limited.
  auto segment = [&](int32_t seg, int32_t x0, int32_t len) {
    const int32_t count = width - x0 < len ? width - x0 : len;
    const int32_t c0 = seg < last ? seg : last;
    const int32_t c1 = seg + 1 < last ? seg + 1 : last;
    int32_t v, step;
    segmentLine(a, b, c0, c1, (x0 + half) & (cell - 1), fy, cell, &v, &step);
    segmentSteps<T, Store>(dst + x0, count, v, step, out);
  };
  segment(0, 0, half);
  for (int32_t seg = m > 1 ? m : 1; seg * cell - half < width; ++seg) {
    segment(seg, seg * cell - half, cell);
  }
}

}  // namespace

void altUpsampleRowU8(uint8_t* dst, int32_t width, const uint8_t* src, int32_t srcWidth,
                      int32_t srcHeight, int32_t srcPitch, int32_t row, int32_t fy, int32_t shift) {
  upsampleRow<uint8_t, kAltUpsampleMaxShiftU8, storeU8>(dst, width, src, srcWidth, srcHeight,
                                                        srcPitch, row, fy, shift);
}

void altUpsampleRowS16(int16_t* dst, int32_t width, const int16_t* src, int32_t srcWidth,
                       int32_t srcHeight, int32_t srcPitch, int32_t row, int32_t fy,
                       int32_t shift) {
  upsampleRow<int16_t, kAltUpsampleMaxShiftS16, storeS16>(dst, width, src, srcWidth, srcHeight,
                                                          srcPitch, row, fy, shift);
}
