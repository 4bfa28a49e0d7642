// border.h: replicated borders for grids and 8-bit buffers, so later steps
// can read beyond the data without bounds checks. Columns are rebuilt row by
// row first and whole rows last, so corners take the inner corner values.
#ifndef IMAGE_BORDER_H_
#define IMAGE_BORDER_H_

#include <stdint.h>

// Copies a compact width x height grid into the inner cells of a compact
// (width + 2) x (height + 2) grid and repeats the nearest inner cell around
// it. dst must not overlap src. 0; 2 for a null grid or a side below 1.
int32_t imgPadBorderU16(const uint16_t* src, uint16_t* dst, int32_t width, int32_t height);

// The same for 32-bit cells.
int32_t imgPadBorderU32(const uint32_t* src, uint32_t* dst, int32_t width, int32_t height);

// In place on height rows of pitch bytes (the pitch is the row's width):
// byte 0 takes byte 1, bytes pitch - 2 and pitch - 1 take byte pitch - 3;
// then row 0 takes row 1, rows height - 2 and height - 1 take row height - 3.
// 0; 2 for a null buffer or a pitch or height below 3.
int32_t imgReplicateFrameU8(uint8_t* buf, int32_t pitch, int32_t height);

// In place, n at the start and n + 1 at the end: columns 0 to n - 1 take
// column n, the last n + 1 columns column pitch - 2 - n; then rows 0 to
// n - 1 take row n, the last n + 1 rows row height - 2 - n. A negative n does
// nothing. Below 2n + 2 the two parts overlap and the end part is written
// last. 0; 2 for a null buffer or a pitch or height below n + 2.
int32_t imgExtendBorderU8(uint8_t* buf, int32_t pitch, int32_t height, int32_t n);

// In place, the two outer columns and rows on each side repeat the third
// from that edge: when width is 3 or more, in every row columns 0 and 1 take
// column 2 and columns width - 2 and width - 1 column width - 3 (in that
// order, so narrow rows repeat the copies); then, when height is 3 or more,
// rows 0 and 1 copy row 2 and rows height - 2 and height - 1 row height - 3.
// Bytes past the width are not touched. 0; 2 for a null buffer, a side below
// 1 or a pitch below the width.
int32_t imgRepeatBorder2U8(uint8_t* buf, int32_t width, int32_t height, int32_t pitch);

// In place: every pixel of the width x height image outside [x0, x1) x
// [y0, y1) takes the value of the nearest pixel of the rectangle (clipped to
// the image). An empty rectangle changes nothing. 0; 2 for a null buffer, a
// side below 1 or a pitch below the width.
int32_t imgExtendRectBorderU8(uint8_t* buf, int32_t width, int32_t height, int32_t pitch,
                              int32_t x0, int32_t x1, int32_t y0, int32_t y1);

#endif  // IMAGE_BORDER_H_
