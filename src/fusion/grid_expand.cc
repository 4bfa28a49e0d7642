// grid_expand.cc: row expansion from coarse grids. Inside one segment the
// two row interpolations grow by constant steps, so a pixel is the running
// value V >> 2s with V advancing by S per pixel: one set of node reads and
// two multiplications per segment.
#include "fusion/grid_expand.h"

#include "image/cell_rows.h"
#include "image/image_row.h"
#include "image/upscale.h"

namespace {

// Where a bordered expander records its spans; null lists record nothing.
struct SpanSink {
  int32_t* allZero;
  int32_t* list;
  int32_t* count;
};

inline int32_t clampNode(int32_t i, int32_t last) { return i < 0 ? 0 : (i > last ? last : i); }

// Records a row's span list from its cells' blended node values
// (cell_rows.h): a segment is all zero when both its node values are.
struct SpanRecorder {
  SpanSink spans;
  int32_t count;
  bool zeroState;

  explicit SpanRecorder(SpanSink s, int32_t x0) : spans(s), count(0), zeroState(true) {
    if (spans.list == nullptr) return;
    *spans.allZero = 1;
    spans.list[count++] = x0;
  }
  // The segment of cell l[m] .. l[m + 1] starts at column x.
  void segment(const int32_t* l, int32_t m, int32_t x) {
    const bool zero = l[m] == 0 && l[m + 1] == 0;
    if (zero != zeroState) {
      spans.list[count++] = x;
      zeroState = zero;
    }
    if (!zero) *spans.allZero = 0;
  }
  void finish(int32_t x1) {
    if (spans.list == nullptr) return;
    spans.list[count++] = x1;
    *spans.count = count;
  }
};

// The fast form of expandBordered (cell_rows.h), where the first column's
// place in its cell is a multiple of four: then no group of four crosses a
// cell, the groups' overrun past x1 continues the last cell, and every
// column takes the value of its own place. False, with nothing written,
// where it does not apply (32-bit nodes too large for 32-bit sums among
// them).
template <typename Node, typename Out>
bool expandBorderedFast(Out* row, int32_t x0, int32_t x1, const Node* upper, const Node* lower,
                        int32_t nodes, int32_t shift, int32_t fy, int32_t phase, SpanSink spans) {
  if (!imgFastRows() || x0 >= x1 || fy < 0 || fy >= (1 << shift)) return false;
  const int64_t pos = int64_t(x0) - phase + ((1 << shift) >> 1);
  if ((pos & 3) != 0 || pos < INT32_MIN / 2 || pos > INT32_MAX / 2) return false;
  const int64_t count = (int64_t(x1) - x0 + 3) & ~int64_t(3);
  const int32_t i0 = int32_t(pos >> shift);
  const int32_t fx0 = int32_t(pos & ((1 << shift) - 1));
  if constexpr (sizeof(Node) == 4) {
    const int32_t last = nodes - 1;
    const int32_t lo = clampNode(i0, last);
    const int32_t hi = clampNode(int32_t((pos + count - 1) >> shift) + 1, last) + 1;
    if (!imgCellNodesFit(upper, lower, lo, hi, shift)) return false;
  }
  SpanRecorder record(spans, x0);
  imgCellRow(upper, lower, nodes, i0, fx0, int32_t(count), fy, shift, row + x0,
             [&](const int32_t* l, int32_t first, int32_t n) {
               if (spans.list == nullptr) return;
               for (int32_t m = 0; m < n; ++m) {
                 const int32_t cell = first + m;
                 record.segment(l, m, cell == i0 ? x0 : x0 + ((cell - i0) << shift) - fx0);
               }
             });
  record.finish(x1);
  return true;
}

// One row of a bordered grid with cells of 2^shift pixels from the node
// rows upper and lower (nodes entries each), in groups of four from x0.
// Acc holds the sums: 32 bits for 16-bit nodes, 64 bits for 32-bit ones.
template <typename Node, typename Out, typename Acc>
void expandBordered(Out* row, int32_t x0, int32_t x1, const Node* upper, const Node* lower,
                    int32_t nodes, int32_t shift, int32_t fy, int32_t phase, SpanSink spans) {
  if (expandBorderedFast(row, x0, x1, upper, lower, nodes, shift, fy, phase, spans)) return;
  const int32_t cell = 1 << shift;
  const int32_t half = cell >> 1;
  const int32_t last = nodes - 1;
  const int32_t outShift = 2 * shift;
  int32_t count = 0;
  bool zeroState = true;
  if (spans.list != nullptr) {
    *spans.allZero = 1;
    spans.list[count++] = x0;
  }
  int32_t x = x0;
  while (x < x1) {
    const int32_t pos = x - phase + half;
    // The segment ends at the next node column (pos a multiple of cell).
    int32_t e = x + (cell - (pos & (cell - 1)));
    if (e > x1) e = x1;
    const int32_t i = pos >> shift;
    const int32_t fx = pos & (cell - 1);
    const int32_t ia = clampNode(i, last), ib = clampNode(i + 1, last);
    const Acc a = upper[ia], b = upper[ib], p = lower[ia], q = lower[ib];
    const Acc top = a * cell + fx * (b - a);
    const Acc bottom = p * cell + fx * (q - p);
    const Acc v = fy * (bottom - top) + top * cell;
    const Acc s = fy * ((q - p) - (b - a)) + (b - a) * cell;
    if (spans.list != nullptr) {
      const bool zero = v == 0 && s == 0;
      if (zero != zeroState) {
        spans.list[count++] = x;
        zeroState = zero;
      }
      if (!zero) *spans.allZero = 0;
    }
    // Whole groups of four up to the segment's end: V + i S per pixel.
    const int32_t n = (e - x + 3) & ~3;
    Out* out = row + x;
    for (int32_t i = 0; i < n; ++i) out[i] = Out((v + Acc(i) * s) >> outShift);
    x += n;
  }
  if (spans.list != nullptr) {
    spans.list[count++] = x1;
    *spans.count = count;
  }
}

// The two node rows of an 8-pixel grid row: from the last grid row on only
// that row is read.
template <typename Node>
void gridRows8(const Node* grid, int32_t gridPitch, int32_t gridRows, int32_t gridRow,
               const Node** upper, const Node** lower) {
  int32_t r = gridRow < 0 ? 0 : gridRow;
  if (r >= gridRows - 1) {
    r = gridRows - 1;
    *upper = *lower = grid + int64_t(r) * gridPitch;
    return;
  }
  *upper = grid + int64_t(r) * gridPitch;
  *lower = *upper + gridPitch;
}

constexpr int32_t kShift32 = 5;
constexpr int32_t kShift8 = 3;
constexpr SpanSink kNoSpans = {nullptr, nullptr, nullptr};

template <typename Node, typename Out, typename Acc>
void expandGrid8(Out* row, int32_t x0, int32_t x1, int32_t gridRow, const Node* grid,
                 int32_t gridPitch, int32_t gridRows, int32_t fy, int32_t phase) {
  if (row == nullptr || grid == nullptr || gridPitch < 1 || gridRows < 1) return;
  const Node* upper = nullptr;
  const Node* lower = nullptr;
  gridRows8(grid, gridPitch, gridRows, gridRow, &upper, &lower);
  expandBordered<Node, Out, Acc>(row, x0, x1, upper, lower, gridPitch, kShift8, fy, phase,
                                 kNoSpans);
}

}  // namespace

void fusExpandGridRow32(uint16_t* row, int32_t x0, int32_t x1, int32_t gridRow, const int16_t* grid,
                        int32_t gridPitch, int32_t fy) {
  if (row == nullptr || grid == nullptr || gridPitch < 1 || gridRow < 0) return;
  const int16_t* upper = grid + int64_t(gridRow) * gridPitch;
  expandBordered<int16_t, uint16_t, int32_t>(row, x0, x1, upper, upper + gridPitch, gridPitch,
                                             kShift32, fy, 0, kNoSpans);
}

void fusExpandGridRow32Spans(uint16_t* row, int32_t x0, int32_t x1, int32_t gridRow,
                             const int16_t* grid, int32_t gridPitch, int32_t fy, int32_t* allZero,
                             int32_t* spanList, int32_t* spanCount) {
  if (row == nullptr || grid == nullptr || gridPitch < 1 || gridRow < 0 || allZero == nullptr ||
      spanList == nullptr || spanCount == nullptr) {
    return;
  }
  const int16_t* upper = grid + int64_t(gridRow) * gridPitch;
  expandBordered<int16_t, uint16_t, int32_t>(row, x0, x1, upper, upper + gridPitch, gridPitch,
                                             kShift32, fy, 0, {allZero, spanList, spanCount});
}

void fusExpandGridRow8(uint16_t* row, int32_t x0, int32_t x1, int32_t gridRow, const int16_t* grid,
                       int32_t gridPitch, int32_t gridRows, int32_t fy) {
  expandGrid8<int16_t, uint16_t, int32_t>(row, x0, x1, gridRow, grid, gridPitch, gridRows, fy, 0);
}

void fusExpandGridRow8Phase(uint16_t* row, int32_t x0, int32_t x1, int32_t gridRow,
                            const int16_t* grid, int32_t gridPitch, int32_t gridRows, int32_t fy,
                            int32_t phase) {
  expandGrid8<int16_t, uint16_t, int32_t>(row, x0, x1, gridRow, grid, gridPitch, gridRows, fy,
                                          phase);
}

void fusExpandGridRow8I32(int32_t* row, int32_t x0, int32_t x1, int32_t gridRow,
                          const int32_t* grid, int32_t gridPitch, int32_t gridRows, int32_t fy,
                          int32_t phase) {
  expandGrid8<int32_t, int32_t, int64_t>(row, x0, x1, gridRow, grid, gridPitch, gridRows, fy,
                                         phase);
}

// Segments of 2^k columns up to the last sample column, then its left
// neighbour's value repeated.
void fusExpandGridRowPow2(uint16_t* row, int32_t x0, int32_t x1, int32_t mapRow, int32_t fy,
                          const int16_t* map, int32_t mapWidth, int32_t mapHeight, int32_t mapPitch,
                          int32_t k, int32_t* allZero, int32_t* spanList, int32_t* spanCount) {
  if (row == nullptr || map == nullptr || allZero == nullptr || spanList == nullptr ||
      spanCount == nullptr || mapWidth < 1 || mapHeight < 1 || k < 0 || k > 7) {
    return;
  }
  *allZero = 1;
  int32_t count = 0;
  spanList[count++] = x0;
  int32_t r0 = 0, r1 = 0;
  imgUpscaleSourceRows(mapRow, mapHeight, &r0, &r1);
  const int16_t* upper = map + int64_t(r0) * mapPitch;
  const int16_t* lower = map + int64_t(r1) * mapPitch;
  if (k == 0) {
    for (int32_t x = x0; x < x1; ++x) row[x] = uint16_t(lower[x < mapWidth ? x : mapWidth - 1]);
    *spanCount = count;
    return;
  }
  const int32_t one = 1 << k;
  const int32_t outShift = 2 * k;
  // Value of column x inside the sampled part: block i = x >> k.
  auto segment = [&](int32_t x, int32_t* v, int32_t* s) {
    const int32_t i = x >> k;
    const int32_t fx = x - i * one;
    const int32_t a = upper[i], b = upper[i + 1], p = lower[i], q = lower[i + 1];
    const int32_t top = a * one + fx * (b - a);
    const int32_t bottom = p * one + fx * (q - p);
    *v = fy * (bottom - top) + top * one;
    *s = fy * ((q - p) - (b - a)) + (b - a) * one;
  };
  const int64_t xeWide = int64_t(mapWidth - 1) * one;
  const int32_t e0 = xeWide < x1 ? int32_t(xeWide) : x1;
  bool zeroState = true;
  int32_t x = x0 < 0 ? 0 : x0;
  if (imgFastRows() && x < e0 && fy >= 0 && fy < one) {
    // The same columns from the blended node values (cell_rows.h); the
    // segments are the cells, the first from x.
    SpanRecorder record({allZero, spanList, spanCount}, x0);
    const int32_t start = x;
    imgCellRow(upper, lower, mapWidth, start >> k, start & (one - 1), e0 - start, fy, k,
               row + start, [&](const int32_t* l, int32_t first, int32_t n) {
                 for (int32_t m = 0; m < n; ++m) {
                   const int32_t cell = first + m;
                   record.segment(l, m, cell == (start >> k) ? start : cell << k);
                 }
               });
    count = record.count;
    zeroState = record.zeroState;
    x = e0;
  }
  while (x < e0) {
    int32_t e = ((x >> k) + 1) * one;
    if (e > e0) e = e0;
    int32_t v = 0, s = 0;
    segment(x, &v, &s);
    const bool zero = v == 0 && s == 0;
    if (zero != zeroState) {
      spanList[count++] = x;
      zeroState = zero;
    }
    if (!zero) *allZero = 0;
    const int32_t n = e - x;
    uint16_t* out = row + x;
    for (int32_t i = 0; i < n; ++i) out[i] = uint16_t((v + i * s) >> outShift);
    x = e;
  }
  if (e0 < x1) {
    // Beyond the last sample column: the value of column e0 - 1 (for a map
    // one sample wide, that sample interpolated down).
    uint16_t edge;
    if (e0 > x0) {
      edge = row[e0 - 1];
    } else if (e0 >= 1) {
      int32_t v = 0, s = 0;
      segment(e0 - 1, &v, &s);
      edge = uint16_t(v >> outShift);
    } else {
      const int32_t a = upper[0] * one, p = lower[0] * one;
      edge = uint16_t((fy * (p - a) + a * one) >> outShift);
    }
    for (int32_t c = e0 > x0 ? e0 : x0; c < x1; ++c) row[c] = edge;
  }
  spanList[count++] = x1;
  *spanCount = count;
}
