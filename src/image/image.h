// image.h: the image record, its format layouts, and creation and
// destruction of records whose planes share one block.
#ifndef IMAGE_IMAGE_H_
#define IMAGE_IMAGE_H_

#include <stdint.h>

#include "platform/corvex.h"
#include "vantrel_hdr.h"

// A rectangle in pixels; right and bottom are exclusive for copies, filters
// and enlargers, inclusive for the integer downscaler. Null means whole image.
struct ImgRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Writes format, width and height, clears pitch[0..2] and rows[0..2] (rows
// may be null), then sets pitch and row count of each plane of the format.
// plane[] is left alone. 2: null record or a pitch beyond i32; 3: format not
// supported (format, width and height are written all the same).
int32_t imgSetLayout(PlanarImage* img, int32_t width, int32_t height, uint32_t format,
                     int32_t rows[3]);

// Bytes of one block holding every plane of a laid-out record (64-bit).
int64_t imgBlockSize(const PlanarImage* img, const int32_t rows[3]);

// New record and one uncleared block for its planes. *out is cleared first
// and stays null on failure. 2: width or height not positive; 3: format;
// 4: memory, or a block too large to address.
int32_t imgCreate(PlanarImage** out, int32_t width, int32_t height, uint32_t format,
                  CvxMemHandle mem);

// Lays out a caller-owned record and gives it one block (freed later through
// plane[0] with the same handle). 2: null record or size not positive;
// 3: format (format, width, height written); 4: memory, plane[0..2] null.
int32_t imgAllocPlanes(PlanarImage* img, int32_t width, int32_t height, uint32_t format,
                       CvxMemHandle mem);

// Frees the block at plane[0] and the record; nulls *img. Null is a no-op.
void imgDestroy(PlanarImage** img, CvxMemHandle mem);

#endif  // IMAGE_IMAGE_H_
