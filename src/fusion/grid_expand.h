// grid_expand.h: fixed-point bilinear expansion of one image row from a
// coarse grid into a full-width row buffer, four output pixels at a time.
//
// Bordered grids (cells of C = 32 or 8 pixels): node column i lies at
// x = C i - C / 2 and node row j at y = C j - C / 2, so pixel x lies in cell
// (x + C / 2) >> log2 C with fraction (x + C / 2) & (C - 1); the caller gives
// the cell row and its fraction fy. Per segment of a row that stays inside
// one cell, with nodes a, b above and p, q below:
//   top = C a + fx (b - a), bottom = C p + fx (q - p),
//   V = fy (bottom - top) + C top, S = fy ((q - p) - (b - a)) + C (b - a),
// and pixel x + i of a group of four is (V + i S) >> 2 log2 C (arithmetic
// shift), V growing by 4 S per group; the last group of a segment may write
// up to three columns past its end, the next segment starts at the new x.
// Node columns and rows beyond the grid read its last node (its first node
// before it), so the row never reads outside the grid.
//
// Span lists: entry 0 is the first column of the range, the last entry the
// end column, and between them the columns at which the row changes between
// all-zero and non-zero segments, starting from the zero state. A list of n
// written columns needs at most (x1 - x0) / 8 + 3 entries for 8-pixel
// segments; fewer for 32-pixel ones.
#ifndef FUSION_GRID_EXPAND_H_
#define FUSION_GRID_EXPAND_H_

#include <stdint.h>

// Columns x0 .. x1 - 1 from a 32-pixel grid (gridPitch nodes a row, the
// row below always read); fy in 0..31.
void fusExpandGridRow32(uint16_t* row, int32_t x0, int32_t x1, int32_t gridRow, const int16_t* grid,
                        int32_t gridPitch, int32_t fy);

// The same, also recording the span list and allZero (1 when every segment
// has V = 0 and S = 0).
void fusExpandGridRow32Spans(uint16_t* row, int32_t x0, int32_t x1, int32_t gridRow,
                             const int16_t* grid, int32_t gridPitch, int32_t fy, int32_t* allZero,
                             int32_t* spanList, int32_t* spanCount);

// Columns x0 .. x1 - 1 from an 8-pixel grid of gridRows rows of gridPitch
// nodes; fy in 0..7. From row gridRows - 1 on only the last row is read
// (horizontal interpolation).
void fusExpandGridRow8(uint16_t* row, int32_t x0, int32_t x1, int32_t gridRow, const int16_t* grid,
                       int32_t gridPitch, int32_t gridRows, int32_t fy);

// As fusExpandGridRow8, with the grid column of pixel x taken at x - phase
// while the output still goes to column x.
void fusExpandGridRow8Phase(uint16_t* row, int32_t x0, int32_t x1, int32_t gridRow,
                            const int16_t* grid, int32_t gridPitch, int32_t gridRows, int32_t fy,
                            int32_t phase);

// fusExpandGridRow8Phase for a 32-bit grid into a 32-bit row (sums in 64
// bits).
void fusExpandGridRow8I32(int32_t* row, int32_t x0, int32_t x1, int32_t gridRow,
                          const int32_t* grid, int32_t gridPitch, int32_t gridRows, int32_t fy,
                          int32_t phase);

// Columns x0 .. x1 - 1 from a map with cells of 2^k pixels and no border
// (mapWidth x mapHeight samples, mapPitch a row): sample column i at
// x = i 2^k; the row interpolates between sample rows mapRow - 1 and mapRow
// (both row 0 for mapRow 0, both the last row from mapRow mapHeight - 1 on)
// with fy (0 .. 2^k - 1) weighing the lower row. Per pixel, with the four
// samples of its column block: top = a 2^k + fx (b - a), bottom likewise,
// V = fy (bottom - top) + top 2^k, value V >> 2k, V growing by
// S = fy ((q - p) - (b - a)) + (b - a) 2^k; segments end at multiples of
// 2^k. Columns from (mapWidth - 1) 2^k on repeat the value of the column
// before them and take no part in the span list. Equal to imgUpscaleRowU16
// on the same map. k = 0 copies map row mapRow (the span list then holds x0
// alone, allZero 1).
void fusExpandGridRowPow2(uint16_t* row, int32_t x0, int32_t x1, int32_t mapRow, int32_t fy,
                          const int16_t* map, int32_t mapWidth, int32_t mapHeight, int32_t mapPitch,
                          int32_t k, int32_t* allZero, int32_t* spanList, int32_t* spanCount);

#endif  // FUSION_GRID_EXPAND_H_
