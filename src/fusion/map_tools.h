// map_tools.h: small map operations of the planning stages: the masked blend
// of the weight-map smoothing, a 4x bilinear enlargement of a cell plane,
// a table look-up on an 8-bit plane, in-place border padding of a 16-bit
// grid, and a masked blend of an 8-bit plane into a 10-bit value split over
// two byte planes.
#ifndef FUSION_MAP_TOOLS_H_
#define FUSION_MAP_TOOLS_H_

#include <stdint.h>

#include "image/image.h"

// Rows 4 to height - 5 and columns 4 to width - 5 (nothing below height 9):
// w = min(4 mask, 256), dst = (w src + (256 - w) dst + 128) >> 8. The 4-pixel
// frame keeps dst. 0.
int32_t fusMaskedBlend(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t width,
                       int32_t height, int32_t pitch);

// dst (dstWidth x dstHeight, dstPitch bytes a row) = a 4x bilinear
// enlargement of src (srcWidth x srcHeight, srcWidth bytes a row): with
// (sx, fx) = (x >> 2, x & 3) and (sy, fy) likewise, weights 4 - f and f on
// the sample and its right or lower neighbour, (... + 4) >> 4. Source
// indices are clamped to the source, so any destination size is safe;
// columns dstWidth to dstPitch - 1 are set to 0. 0.
int32_t fusUpsample4x(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                      int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);

// Every byte of plane 0 (width x height, pitch[0]) becomes lut[byte]. 0.
int32_t fusApplyLut8(PlanarImage* img, const uint8_t lut[256]);

// Replaces the compact width x height grid at the start of grid by the
// compact (width + 2) x (height + 2) grid with a one-cell replicated border
// (imgPadBorderU16 into scratch, then copied back); grid and scratch must
// hold (width + 2) x (height + 2) cells. Nothing happens for a null pointer
// or a side below 1.
void fusPadGridInPlace(uint16_t* grid, uint16_t* scratch, int32_t width, int32_t height);

// The 10-bit value held as high bits and low byte in two byte planes; only
// the two low bits of the high byte count, so the value stays below 1024.
inline int32_t fusSplitTenValue(uint8_t high, uint8_t low) { return ((high & 3) << 8) | low; }

// work holds V = plane0 x 256 + plane1 per pixel; where plane 0 of mask is
// m > 0, t = 4 src m + (255 - m) V gives plane0 = t >> 16 and plane1 =
// (t >> 8) & 255 (the division by 256 of a weight sum of 255 is kept as it
// is). Over work's width and height; src and mask must cover them. 0.
int32_t fusBlendSplitTen(PlanarImage* work, const PlanarImage* src, const PlanarImage* mask);

#endif  // FUSION_MAP_TOOLS_H_
