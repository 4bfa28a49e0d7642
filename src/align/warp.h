// warp.h: resampling an image through a Homography block by block. Only the
// corners of each 2^k block are mapped exactly (in sixteenths of a pixel);
// inside a block the displacement is interpolated bilinearly in integers.
#ifndef ALIGN_WARP_H_
#define ALIGN_WARP_H_

#include <stdint.h>

#include "image/image.h"

// Success result of alnWarpPerspective (1, not 0).
constexpr int32_t ALN_WARP_DONE = 1;

// Results of alnClipBlock.
enum {
  ALN_CLIP_WARP = 0,     // warp the sub-rectangle
  ALN_CLIP_FOLDED = 2,   // folded block, or no valid rectangle given
  ALN_CLIP_OUTSIDE = 3,  // nothing of the block maps inside the source
};

// Warps src into dst (same format and size): every destination pixel takes
// the source value at the model's image of it, bilinear with 4-bit weights.
// With rect (exclusive right and bottom; taken inside the image) only pixels
// inside it are written; pixels no block writes keep their values. validRect
// (optional) receives the destination rectangle known to come from inside
// the source. An integer translation is a rectangle copy (Bayer only by even
// shifts, which keep the colour cell; the 48-bit format never).
// ALN_WARP_DONE; 2 (HDR_ERR_PARAM) for null or mismatched records, sides
// beyond 2^24 or planes too small; 3 (HDR_ERR_FORMAT) for a format without
// a kernel (nothing written); or the copy's error.
int32_t alnWarpPerspective(const PlanarImage* src, PlanarImage* dst, const double m[4],
                           const double t[2], const double p[2], const ImgRect* rect,
                           ImgRect* validRect);

// Block exponent k for an image: the smallest k in 1 to 9 with
// 10 <= (max(width, height) >> k) <= 21, else 10.
int32_t alnBlockExponent(int32_t width, int32_t height);

// 1 when the model moves the whole W x H image by whole pixels (corners
// rounded half away from zero; a corner with w <= 0 keeps its position), with
// out (optional) = mapped top-left x, y and mapped bottom-right x, y; else 0.
int32_t alnIsPureTranslation(const double m[4], const double t[2], const double p[2], int32_t W,
                             int32_t H, int32_t out[4]);

// Maps the four corners of block (bx, by) of side 2^k (top left, top right,
// bottom left, bottom right): corner positions and images in sixteenths of a
// pixel (images truncated toward zero, saturated to +-2^29; a corner with
// w <= 0 maps to itself) and the displacements image minus corner.
void alnMapBlockCorners(int32_t bx, int32_t by, int32_t k, const double m[4], const double t[2],
                        const double p[2], int32_t cornerX[4], int32_t cornerY[4],
                        int32_t mappedX[4], int32_t mappedY[4], int32_t dx[4], int32_t dy[4]);

// Decides which block-local columns and rows keep their bilinear source
// inside a W x H source (sub, exclusive right and bottom) and narrows valid.
// mappedX/Y receive the mapped corners in sixteenths. ALN_CLIP_WARP,
// ALN_CLIP_FOLDED (valid untouched) or ALN_CLIP_OUTSIDE.
int32_t alnClipBlock(int32_t bx, int32_t by, int32_t W, int32_t H, int32_t k, const int32_t dx[4],
                     const int32_t dy[4], int32_t mappedX[4], int32_t mappedY[4], ImgRect* sub,
                     ImgRect* valid);

// One destination row y, columns x0 to x1 - 1, of an 8-bit plane. accX and
// accY are 2^(2k) times the displacement in sixteenths at x0 and grow by
// stepX and stepY per pixel; every source position must have its right and
// lower neighbour inside the plane.
void alnWarpRow(const uint8_t* src, uint8_t* dstRow, int32_t srcPitch, int32_t y, int32_t x0,
                int32_t x1, int64_t accX, int64_t accY, int64_t stepX, int64_t stepY, int32_t k);

// Block kernels: warp the block-local sub-rectangle of the block at pixel
// origin (left, top) with corner displacements dx, dy (sixteenths) and side
// 2^k. Planes are assumed checked by alnWarpPerspective.
void alnWarpBlockYuv444(const PlanarImage* src, PlanarImage* dst, int32_t left, int32_t top,
                        const int32_t dx[4], const int32_t dy[4], int32_t k, const ImgRect* sub);
void alnWarpBlockGray(const PlanarImage* src, PlanarImage* dst, int32_t left, int32_t top,
                      const int32_t dx[4], const int32_t dy[4], int32_t k, const ImgRect* sub);
// NV12 and NV21: luma bilinear; chroma pairs copied on odd rows.
void alnWarpBlockNv(const PlanarImage* src, PlanarImage* dst, int32_t left, int32_t top,
                    const int32_t dx[4], const int32_t dy[4], int32_t k, const ImgRect* sub);
// 16-bit Bayer: each pixel from the four nearest source pixels of its colour.
void alnWarpBlockBayer16(const PlanarImage* src, PlanarImage* dst, int32_t left, int32_t top,
                         const int32_t dx[4], const int32_t dy[4], int32_t k, const ImgRect* sub);
void alnWarpBlockPacked48(const PlanarImage* src, PlanarImage* dst, int32_t left, int32_t top,
                          const int32_t dx[4], const int32_t dy[4], int32_t k, const ImgRect* sub);

#endif  // ALIGN_WARP_H_
