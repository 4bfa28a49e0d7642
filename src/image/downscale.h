// downscale.h: integer-factor reduction of a frame into a three-plane
// IMG_FMT_YUV444P thumbnail, with the white-balanced reduction of 16-bit
// Bayer frames behind the same entry point.
#ifndef IMAGE_DOWNSCALE_H_
#define IMAGE_DOWNSCALE_H_

#include <stdint.h>

#include "image/image.h"

// Reduces src by factor (1 to 8) into dst (IMG_FMT_YUV444P, at least the
// reduced size; rows addressed pitch[i] apart). rect is inclusive with even
// left and top, null meaning the whole frame; it is shrunk to whole
// 2*factor blocks. Each output sample is the mean of a few fixed taps of its
// factor x factor block. rawStats (i32[3]: black level in, red and blue gain
// Q10 out) is used only for a Bayer source with factor 8 and must then be
// present. 2: factor below 1, a null record, plane or rawStats, a rectangle
// outside the source or with an odd corner, a source pitch shorter than the
// bytes of a row in its plane, or a destination smaller than the reduced size
// or of another format (its chroma planes would lack rows); 4: the Bayer work memory cannot be had (nothing
// written); 0 otherwise, also when nothing is written (factor above 8, a
// format without a kernel, a rectangle smaller than one 2*factor block).
int32_t imgDownscale(const PlanarImage* src, PlanarImage* dst, const ImgRect* rect, int32_t factor,
                     int32_t* rawStats);

// The Bayer reduction by 8 of imgDownscale: cellCols x cellRows cells of 8 x 8
// pixels from (left, top) of a 0xD01 to 0xD04 source. The gains go to
// rawStats[1] and [2] (Q10); with no cell they are written as 0. dst must hold
// cellCols x cellRows samples per plane. 0, or 4 when the work memory cannot be
// had (then nothing is written).
int32_t imgDownscaleBayer8(const PlanarImage* src, PlanarImage* dst, int32_t left, int32_t top,
                           int32_t cellCols, int32_t cellRows, int32_t* rawStats);

#endif  // IMAGE_DOWNSCALE_H_
