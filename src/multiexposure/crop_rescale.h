// crop_rescale.h: the last step of a fusion: the common valid part of the
// result, shrunk to the frame's aspect ratio, enlarged back to the whole
// frame into another image: chroma by the nearest sample pair on eight band
// threads, luma by the bicubic resize.
#ifndef MULTIEXPOSURE_CROP_RESCALE_H_
#define MULTIEXPOSURE_CROP_RESCALE_H_

#include <stdint.h>

#include "image/image.h"
#include "platform/corvex.h"

// Bands of the chroma step.
constexpr int32_t kHdrCropBands = 8;

// One band of the chroma step: destination rows [firstRow, endRow), the
// shared column and row maps (destination index to source index) and the
// band's result.
struct HdrCropChromaBand {
  const PlanarImage* src;
  PlanarImage* dst;
  int32_t firstRow;
  int32_t endRow;
  const int32_t* colMap;
  const int32_t* rowMap;
  int32_t result;
};

// Crops src to rect and enlarges it into dst (src's size and format, another
// image): hdrCropChroma, then the bicubic resize of plane 0 over the
// corrected rectangle. 0; the chroma step's failure (the luma is then not
// resized); or the resize's result (4 when its task pool cannot be made).
int32_t hdrCropRescale(CvxMemHandle mem, const PlanarImage* src, PlanarImage* dst, ImgRect* rect);

// The chroma step, correcting rect in place (right and bottom exclusive):
// 1. clamped to the frame; a rectangle of the whole frame copies src into
//    dst (imgCopy) and returns;
// 2. shrunk to the frame's aspect ratio: when cw x H > ch x W the width
//    becomes ch x W / H rounded down to a multiple of 8, else the height
//    cw x H / W rounded down to even; a rectangle left empty, or with a side
//    below 5 (too small for the resize), counts as the whole frame;
// 3. maps x0[x] = trunc(left + (x (right - 1 - left)) / (W - 1)), the
//    product in 64 bits, the quotient and the sum in single precision; rows
//    likewise;
// 4. eight bands of destination rows at multiples of 4 on threads, each
//    copying the nearest chroma sample or pair (hdrCropChromaTask).
// 0; 2 for null arguments, src equal to dst, or images of different size or
// format; 4 when a map cannot be allocated; 0x2001 when a band thread cannot
// start; 3 from the bands for a format without a chroma rule; the first
// failure in band order wins.
int32_t hdrCropChroma(CvxMemHandle mem, const PlanarImage* src, PlanarImage* dst, ImgRect* rect);

// The map of one axis of n destination indices onto [lo, hi) (hi
// exclusive): map[i] = trunc(lo + (i (hi - 1 - lo)) / (n - 1)), the product
// in 64 bits, the quotient and the sum in single precision, kept within
// 0 .. n - 1 (n = 1 maps to 0).
void hdrCropMap(int32_t* map, int32_t n, int32_t lo, int32_t hi);

// One band, by the source format (W x H the frame):
// - NV16: chroma row y takes source chroma row y0[y]; the pair at even x
//   takes the source pair at x0[x] rounded down to even;
// - NV12, NV21: for even y with y + 1 < H, chroma row y / 2 takes source
//   chroma row y0[y + 1] / 2; the pair at even x takes the source pair at
//   x0[x] + 1 rounded down to even;
// - YUV420P: for even y with y + 1 < H, chroma row y / 2 of both planes
//   takes source row y0[y + 1] / 2; sample x / 2 (even x) takes x0[x] / 2;
// - YUYV: nothing.
// Source pairs are limited to the last whole pair of the row and source
// chroma rows to the last one; for an odd W the lone last byte of an NV row
// takes the first byte of its pair. 0; 2 for a null band; 3 for another
// format.
int32_t hdrCropChromaTask(HdrCropChromaBand* band);

#endif  // MULTIEXPOSURE_CROP_RESCALE_H_
