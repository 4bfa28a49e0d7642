// block_maps.cc: block-map passes of the blend preparation.
#include "fusion/block_maps.h"

#include "image/alloc.h"
#include "image/filter_box.h"
#include "vantrel_hdr.h"

namespace {

// Cells above it are isolated peaks; neighbours at most low are background.
constexpr int32_t kIsolatedPeak = 20;
constexpr int32_t kIsolatedLow = 9;
constexpr int32_t kIsolatedFloor = -10;
// Plane 5 values below it do not hold the darkest frame back from exclusion.
constexpr int32_t kExcludeBelow = 16;
constexpr int16_t kMaskSet = 255;
constexpr int32_t kRefSection = 512;
constexpr int32_t kSectionLast = 255;
constexpr int32_t kCurveLast = 4095;

// Holds a cell value to one table section: -5 reads entry 0 and 300 reads entry 255.
inline int32_t section(int32_t v) { return v < 0 ? 0 : (v > kSectionLast ? kSectionLast : v); }

}  // namespace

int32_t fusMapBlockPlane(int16_t* plane3, const int16_t* plane4, int32_t cols, int32_t rows,
                         const uint16_t* table, const uint8_t* outputCurve, int32_t mode) {
  if (plane3 == nullptr || table == nullptr || outputCurve == nullptr || cols < 1 || rows < 1) {
    return HDR_OK;
  }
  // O[T[i]]: the table value of entry i mapped to 8 bits.
  auto mapped = [&](int32_t i) {
    const int32_t t = table[i];
    return int32_t(outputCurve[t > kCurveLast ? kCurveLast : t]);
  };
  auto d = [&](int32_t i) { return mapped(i) - i; };
  // hi starts at 0, so it never turns negative, and entry 32 counts for lo but not for hi.
  int32_t lo = d(1), hi = 0;
  for (int32_t i = 1; i <= 32; ++i) {
    if (d(i) < lo) lo = d(i);
    if (i <= 31 && d(i) > hi) hi = d(i);
  }
  const int32_t d32 = d(32);
  const int64_t cells = int64_t(cols) * rows;
  // Each cell depends on its own old value alone, so the plane can be rewritten in place. A mode
  // other than 0, 1 or 2 leaves it unchanged.
  for (int64_t c = 0; c < cells; ++c) {
    const int32_t v = plane3[c];
    int32_t out = v;
    if (mode == 0) {
      // Mode 0 needs plane 4; without it the function returns at the first cell with nothing
      // changed.
      if (plane4 == nullptr) return HDR_OK;
      const int32_t m = mapped(kRefSection + section(plane4[c])) - v;
      out = m > lo ? m : lo;
    } else if (mode == 1) {
      const int32_t m = mapped(section(v)) - v;
      out = m < lo ? lo : (m > hi ? hi : m);
    } else if (mode == 2) {
      const int32_t m = mapped(section(v)) - v;
      // If d(32) is 10 and entry 40 maps to 60, a cell of 40 becomes 20, while a cell of 20
      // becomes 10.
      out = v > 31 ? (m > d32 ? m : d32) : d32;
    }
    plane3[c] = int16_t(out);
  }
  return HDR_OK;
}

int32_t fusSuppressIsolated(const int16_t* src, int16_t* dst, int32_t cols, int32_t rows) {
  if (src == nullptr || dst == nullptr || cols < 1 || rows < 1) return HDR_OK;
  const int64_t cells = int64_t(cols) * rows;
  // The full copy comes first, so the outer ring, which the loops skip for lack of neighbours,
  // still holds valid values.
  for (int64_t c = 0; c < cells; ++c) dst[c] = src[c];
  for (int32_t y = 1; y < rows - 1; ++y) {
    for (int32_t x = 1; x < cols - 1; ++x) {
      const int64_t c = int64_t(y) * cols + x;
      if (src[c] <= kIsolatedPeak) continue;
      // Neighbours come from src, so a cell already suppressed in dst does not affect the next
      // one.
      const int32_t n[4] = {src[c - 1], src[c - cols], src[c + 1], src[c + cols]};
      int32_t low = 0, least = kIsolatedFloor;
      for (int32_t v : n) {
        if (v <= kIsolatedLow) ++low;
        if (v < least) least = v;
      }
      // A cell of 25 with neighbours 4, 9, 30 and -14 has three low ones and becomes -14. With 12
      // in place of -14 it becomes -10, the starting value of least.
      if (low >= 2) dst[c] = int16_t(least);
    }
  }
  return HDR_OK;
}

int32_t fusExclusionMask(CvxMemHandle mem, HdrEngine* engine, const int16_t* plane4, int32_t cols,
                         int32_t rows) {
  if (engine == nullptr || plane4 == nullptr || engine->blockMaps == nullptr || cols < 1 ||
      rows < 1) {
    return HDR_ERR_NOMEM;
  }
  const int64_t cells = int64_t(cols) * rows;
  int16_t* mask = imgMemAllocArray<int16_t>(mem, cells);
  if (mask == nullptr) return HDR_ERR_NOMEM;
  const int16_t* dark = reinterpret_cast<const int16_t*>(engine->weightGrids[1]);
  const int16_t* plane5 = reinterpret_cast<const int16_t*>(engine->blockMaps) + 5 * cells;
  const int32_t threshold = engine->exclusionLevel;
  for (int64_t c = 0; c < cells; ++c) {
    // A missing dark weight grid counts as zero everywhere, leaving plane 4 alone to decide.
    const bool free = dark == nullptr || dark[c] == 0 || plane5[c] < kExcludeBelow;
    mask[c] = plane4[c] > threshold && free ? kMaskSet : 0;
  }
  if (fltBoxMeanS16(mem, mask, cols, rows, cols, 1, FLT_BOX_MEAN) != HDR_OK) {
    imgMemRelease(mem, mask);
    return HDR_ERR_NOMEM;
  }
  // One set cell among nine gives a mean of about 28, still above 0, so it spreads to its
  // neighbours.
  for (int64_t c = 0; c < cells; ++c) mask[c] = mask[c] > 0 ? kMaskSet : 0;
  // The old mask is replaced only after the new one is complete, so a failure above leaves it in
  // place. The engine owns the new one from here.
  imgMemRelease(mem, engine->weightGrids[3]);
  engine->weightGrids[3] = reinterpret_cast<uint16_t*>(mask);
  return HDR_OK;
}
