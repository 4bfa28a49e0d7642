// upsample_row.h: one full-size row of a coarse map with a one-sample
// replicated border, enlarged bilinearly by 2^shift. Coarse sample i of the
// map stands at full-size position i x cell - cell / 2, so output column x
// lies between coarse columns m = (x + cell / 2) >> shift and m + 1 with the
// fraction fx = (x + cell / 2) mod cell.
#ifndef ALTENGINE_UPSAMPLE_ROW_H_
#define ALTENGINE_UPSAMPLE_ROW_H_

#include <stdint.h>

// Largest shift the upsamplers take: their sums then stay within 32 bits.
constexpr int32_t kAltUpsampleMaxShiftU8 = 11;
constexpr int32_t kAltUpsampleMaxShiftS16 = 7;

// Writes width samples of dst from coarse rows a = row and b = row + 1 of src
// (srcWidth x srcHeight samples, srcPitch apart), row limited to 0 ..
// srcHeight - 2, with the vertical fraction fy (0 .. cell - 1, b's weight).
// Walked in segments, the first columns 0 .. cell / 2 - 1, then cell columns
// each; segment m starts at x0 with ra = a[m] cell + fx da, rb = b[m] cell +
// fx db, v = ra cell + fy (rb - ra), and v steps by fy (db - da) + da cell
// per column (da = a[m + 1] - a[m], db likewise); each sample is v >> 2 shift,
// flooring, limited to 0 .. 255. Coarse columns past srcWidth - 1 read column
// srcWidth - 1. shift 0 copies row (limited). Nothing is written for a shift
// below 0 or above kAltUpsampleMaxShiftU8, null planes, srcWidth < 1 or
// srcHeight < 2.
void altUpsampleRowU8(uint8_t* dst, int32_t width, const uint8_t* src, int32_t srcWidth,
                      int32_t srcHeight, int32_t srcPitch, int32_t row, int32_t fy, int32_t shift);

// The same for signed 16-bit maps (srcPitch in elements); samples are stored
// as they come out (no limit); shift at most kAltUpsampleMaxShiftS16.
void altUpsampleRowS16(int16_t* dst, int32_t width, const int16_t* src, int32_t srcWidth,
                       int32_t srcHeight, int32_t srcPitch, int32_t row, int32_t fy,
                       int32_t shift);

// The coarse row pair of output row index row: row limited to 0 ..
// srcHeight - 2 (srcHeight >= 2).
inline int32_t altCoarseRow(int32_t row, int32_t srcHeight) {
  if (row < 0) return 0;
  if (row >= srcHeight - 1) return srcHeight - 2;
  return row;
}

#endif  // ALTENGINE_UPSAMPLE_ROW_H_
