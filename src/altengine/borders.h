// borders.h: the alternative engine's replicated borders: one-pixel borders
// around the maps that its band transfer enlarges to full size (so coarse
// sample i stands at full-size position i x scale - scale / 2), the 5-pixel
// frame of the two-frame ghost stage and the fill outside a valid rectangle.
#ifndef ALTENGINE_BORDERS_H_
#define ALTENGINE_BORDERS_H_

#include <stdint.h>

#include "image/image.h"
#include "platform/corvex.h"

// Replaces a packed W x H u16 plane by a new packed (W + 2) x (H + 2) plane
// (pitch W + 2) holding it at (1, 1) with its edge samples repeated outward,
// frees the old block and stores the new one. 0; 4 when the new plane cannot
// be had (the old one stays); 2 for a null plane or a side below 1.
int32_t altPadBorderU16(CvxMemHandle mem, uint16_t** plane, int32_t W, int32_t H);

// The same for an IMG_FMT_GRAY8 image record: a new record of W + 2 by
// H + 2 from imgCreate, the old one destroyed. 0; 4 (the old record stays);
// 2 for a null record or plane; 3 for another format.
int32_t altPadBorder1(CvxMemHandle mem, PlanarImage** img);

// The same for an IMG_FMT_YUV444P image, all three planes.
int32_t altPadBorder1Yuv(CvxMemHandle mem, PlanarImage** img);

// In place, outside [5, W - 5) x [5, H - 5): rows 5 .. H - 6 take column 5
// on the left and column W - 6 on the right, then rows 0 .. 4 copy row 5 and
// rows H - 5 .. H - 1 row H - 6 (W bytes each). Nothing below 11 x 11.
void altExtendBorder5(uint8_t* plane, int32_t W, int32_t H, int32_t pitch);

// In place, the two outer columns and rows on each side repeat the third
// from the edge (imgRepeatBorder2U8) on planes of 3 x 3 or more; nothing on
// smaller ones.
void altRepeatBorder2(uint8_t* plane, int32_t W, int32_t H, int32_t pitch);

// In place, every pixel outside rect (left and top inclusive, right and
// bottom exclusive, clipped to the plane) takes the nearest pixel of it: on
// rows top .. bottom - 1 the columns left of left take the pixel at left and
// those from right on the pixel at right - 1; then rows above top copy row
// top and rows from bottom on row bottom - 1. A null or empty rect does
// nothing.
void altFillOutsideRect(uint8_t* plane, int32_t W, int32_t H, int32_t pitch, const ImgRect* rect);

#endif  // ALTENGINE_BORDERS_H_
