// upsample_row.cc: the coarse-map row upsamplers of the band transfer.
#include "altengine/upsample_row.h"

namespace {

inline uint8_t storeU8(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int16_t storeS16(int32_t v) { return int16_t(v); }

// Both sample types. Within a segment the value runs along a straight line
// in steps of `step`; stepping (rather than v + i x step) keeps every
// intermediate a value of the segment, inside 32 bits for the largest shift.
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
  int32_t x0 = 0;
  for (int32_t m = 0; x0 < width; ++m) {
    const int32_t len = m == 0 ? half : cell;
    const int32_t count = width - x0 < len ? width - x0 : len;
    const int32_t fx = (x0 + half) & (cell - 1);
    const int32_t c0 = m < last ? m : last;
    const int32_t c1 = m + 1 < last ? m + 1 : last;
    const int32_t da = int32_t(a[c1]) - int32_t(a[c0]);
    const int32_t db = int32_t(b[c1]) - int32_t(b[c0]);
    const int32_t ra = int32_t(a[c0]) * cell + fx * da;
    const int32_t rb = int32_t(b[c0]) * cell + fx * db;
    int32_t v = ra * cell + fy * (rb - ra);
    const int32_t step = fy * (db - da) + da * cell;
    T* o = dst + x0;
    for (int32_t i = 0; i < count; ++i) {
      o[i] = Store(v >> out);
      v += step;
    }
    x0 += count;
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
