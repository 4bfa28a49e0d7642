// frame_stats.h: the measurements of a reduced work image: its luma
// histogram, a block map of brightness plus colourfulness per block, the mean
// linear luma that orders the frames by exposure and, with three frames, an
// exposure ratio; the block plane of an 8-bit mask; and reads of a widened
// block map.
#ifndef ALTENGINE_FRAME_STATS_H_
#define ALTENGINE_FRAME_STATS_H_

#include <stdint.h>

#include "image/image.h"

// Exposure ratio of a frame: 880.64 / mean linear luma, at most 16 (a mean
// of 55.04 or less, black included, gives 16).
constexpr double kAltRatioNumerator = 880.64;
constexpr double kAltRatioMax = 16.0;

// Measures a YUV444P work image of w x h pixels in blocks of b = cell / scale
// pixels (cols0 = w / b whole blocks across, rows0 = h / b down):
// - hist: the 256-bin histogram of every Y sample;
// - map: mapW x mapH u16 values, mapW a row; value (i, j) the mean over
//   block (i, j) of Y + ((|U - 128| + |V - 128| + 1) >> 1), rounded half up.
//   Column cols0 (when mapW > cols0) repeats the last whole block column;
//   row mapH - 1 repeats row mapH - 2 when a partial block row exists (a map
//   of one row, or an image narrower than a block, skips the copy);
// - mean (both pointers set): the mean of lut[Y] over every pixel, the sum of
//   the 64-bit products hist[k] x lut[k] in f64; ratio as above.
// Does nothing for a null image, map, histogram or table, a format other than
// YUV444P, an empty image or a block below 1 pixel.
void altBlockStats(const PlanarImage* img, uint16_t* map, int32_t mapW, int32_t mapH,
                   uint32_t hist[256], double* mean, double* ratio, const uint16_t lut[256],
                   int32_t scale, int32_t cell);

// The two-frame twin without the ratio: the mean is written when its pointer
// is set.
void altFrameStatsPair(const PlanarImage* img, uint16_t* map, int32_t mapW, int32_t mapH,
                       uint32_t hist[256], double* mean, const uint16_t lut[256], int32_t scale,
                       int32_t cell);

// Block plane of bw x bh bytes with a one-cell border: cell (1 + X, 1 + Y) is
// 255 when any of the pixels (4X .. 4X + 3, 4Y) and (4X .. 4X + 3, 4Y + 2) of
// the 8-bit mask (plane 0) is non-zero, else 0; rows 4Y + 1 and 4Y + 3 are
// not looked at. Only whole 4 x 4 blocks count, and only those whose cell
// lies inside the plane. A null mask or plane does nothing.
void altMaskToBlocksPair(const PlanarImage* mask, uint8_t* blocks, int32_t bw, int32_t bh);

// Cell (x, y) of a widened block map of bw cells a row, read as signed
// 16-bit.
inline int32_t altMapCell(const uint16_t* map, int32_t bw, int32_t x, int32_t y) {
  return int16_t(map[int64_t(y) * bw + x]);
}

// The local structure of a block map at an inner cell: |m(x + 1, y) -
// m(x - 1, y)| + |m(x, y + 1) - m(x, y - 1)|.
inline int32_t altMapStructure(const uint16_t* map, int32_t bw, int32_t x, int32_t y) {
  const int32_t dx = altMapCell(map, bw, x + 1, y) - altMapCell(map, bw, x - 1, y);
  const int32_t dy = altMapCell(map, bw, x, y + 1) - altMapCell(map, bw, x, y - 1);
  return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
}

#endif  // ALTENGINE_FRAME_STATS_H_
