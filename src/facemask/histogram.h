// histogram.h: coarse 3-D colour histograms of a face and its surroundings.
// Each colour is spread over the up to eight cells whose bin centres
// surround it (trilinear splatting) with integer weights normalised by a
// shift, so the bin widths must multiply to a power of two.
#ifndef FACEMASK_HISTOGRAM_H_
#define FACEMASK_HISTOGRAM_H_

#include <stdint.h>

#include "facemask/matrix.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Cell (i0, i1, i2) is data[(i0 x bins[1] + i1) x bins[2] + i2], channel 0
// slowest. A colour is packed c0 << 16 | c1 << 8 | c2: (Y, U, V) of a code 33
// pixel (its own Y, its pair's U and V), (B, G, R) of a code 16 pixel.
struct ColourHistogram3D {
  int32_t bins[3];   // the engine uses (4, 16, 16), (8, 32, 32), (16, 16, 16)
  int32_t maxCount;  // the largest cell after the last fill
  uint32_t* data;
};

// Cells of a histogram: bins[0] x bins[1] x bins[2], 0 when a count is below 1.
int64_t fmHistCells(const ColourHistogram3D* h);

// Allocates the cells (not cleared) when there is at least one. -4003 null
// record, -201 memory, else 0.
int32_t fmHistAlloc(CvxMemHandle mem, ColourHistogram3D* h);

// Frees the cells and clears data; null-safe.
void fmHistFree(CvxMemHandle mem, ColourHistogram3D* h);

// Adds one colour with weight: each corner cell whose bin centres lie inside
// 1..255 on every channel gets (weight x w0 x w1 x w2) >> s, w_k the
// corner's distance weight and 2^s the product of the bin widths. Returns
// the largest new value among the touched cells; 0 when none was touched or
// the bins are refused (a count below 1 or above 256, or widths whose
// product is no power of two).
int32_t fmHistSplat(uint32_t colour, uint32_t* data, int32_t weight, const int32_t bins[3]);

// Clears both histograms and splats every pixel of a code 33 image whose
// mask value is fgValue into fg and bgValue into bg, weight 255; stores both
// maxCount. -4003 null, -4002 another code, no data, bins that differ, or a
// mask not of the image's size.
int32_t fmHistFromLabels(const PlanarImage* img, const MaskMatrix* mask, int32_t fgValue,
                         int32_t bgValue, ColourHistogram3D* fg, ColourHistogram3D* bg);

// Clears both and splats every pixel of a code 33 image into fg with weight
// m (its mask value) and into bg with 255 - m. Errors as fmHistFromLabels.
int32_t fmHistFromMaskYuyv(const PlanarImage* img, const MaskMatrix* mask,
                           ColourHistogram3D* fg, ColourHistogram3D* bg);

// The same for a code 16 image.
int32_t fmHistFromMaskBgr(const PlanarImage* img, const MaskMatrix* mask, ColourHistogram3D* fg,
                          ColourHistogram3D* bg);

#endif  // FACEMASK_HISTOGRAM_H_
