// resize_bicubic.h: resampling of plane 0 of an image (or a window of it) to
// the size of another image's plane 0 with Keys' cubic kernel (a = -0.5) in
// Q10, on row-band jobs of a task pool of 8 workers made for the call.
#ifndef IMAGE_RESIZE_BICUBIC_H_
#define IMAGE_RESIZE_BICUBIC_H_

#include <stdint.h>

#include "image/image.h"

// Entries of the cubic weight table: phases 0 to 1024 in 1/1024 sample.
constexpr int32_t kImgCubicPhases = 1025;

// Q10 weights of one phase t = i / 1024: near for a tap at distance t, far
// for a tap at distance 1 + t.
struct ImgCubicWeight {
  int32_t nearW;
  int32_t farW;
};

// Fills the 1025-entry table in single precision, each product and each sum
// rounded in the order written, then truncated toward zero after adding 0.5:
// near = 1024 (1 + t^2 (1.5 t - 2.5)), far = 1024 (2 + s (-4 + s (2.5 - 0.5 s)))
// with s = 1 + t; entry 1024 is (0, 0).
void imgCubicWeightTable(ImgCubicWeight table[kImgCubicPhases]);

// Splits a source position p (single precision, p >= 0) into its sample
// j = trunc(p) and phase trunc(0.5 + (p - j) * 1024), 0 to 1024.
void imgCubicPhase(float p, int32_t* j, int32_t* phase);

// Resizes plane 0 of src (or the window, right and bottom exclusive, of it)
// into plane 0 of dst, 8-bit samples whatever the format. The window names
// the whole source when left and top are 0 and right and bottom are each 0
// or the source's size. A window of the destination's size, or a whole
// source of the destination's size, is copied; a whole source doubled in
// both directions takes the exact (-1, 9, 9, -1) / 16 filter; anything else
// the Q10 filter, with destination sample x at source position
// left + x * (window width / destination width), no half-sample offset.
// 0; 2 for a null image or window, mode other than 1, an empty plane, a
// window not inside the source, a source wider than 65535, or a filter side
// (smaller of window and destination) below 5; 4 when the pool or a buffer
// cannot be had (nothing written).
int32_t imgResizeBicubic(CvxMemHandle mem, const PlanarImage* src, PlanarImage* dst,
                         const ImgRect* window, int32_t mode);

#endif  // IMAGE_RESIZE_BICUBIC_H_
