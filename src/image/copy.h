// copy.h: byte-exact copies between image records of one format, whole or by
// rectangle, and the clone that creates a record and copies into it.
#ifndef IMAGE_COPY_H_
#define IMAGE_COPY_H_

#include <stdint.h>

#include "image/image.h"
#include "platform/corvex.h"

// Copies the source rectangle into the destination rectangle, plane by plane
// (right and bottom exclusive; null means the whole image). Chroma planes
// take the rectangle's halved coordinates, truncated; NV chroma moves whole
// V,U (or U,V) pairs, so pairs are never split or swapped.
// 0; 2 for a null record, different formats, a rectangle outside its image,
// rectangles of different sizes or a plane too small for the rectangle;
// 3 for a format without a copy rule (GRAY16, PACKED48, unsupported codes).
// Nothing is written unless 0 is returned.
int32_t imgCopyRect(PlanarImage* dst, const ImgRect* dstRect, const PlanarImage* src,
                    const ImgRect* srcRect);

// The whole image into an image of the same format and size; codes as above.
int32_t imgCopy(PlanarImage* dst, const PlanarImage* src);

// Creates a record of src's size and format and copies src into it.
// 0; 2 for null arguments; imgCreate's code (then *out is null); or the
// copy's code, in which case the new record stays in *out and the caller
// destroys it.
int32_t imgClone(PlanarImage** out, const PlanarImage* src, CvxMemHandle mem);

// The rectangle copy of the block warp; its images are YUV444P thumbnails,
// for which it is exactly imgCopyRect.
int32_t imgCopyRectAligned(PlanarImage* dst, const ImgRect* dstRect, const PlanarImage* src,
                           const ImgRect* srcRect);

#endif  // IMAGE_COPY_H_
