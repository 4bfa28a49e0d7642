// histogram_lut.h: a 256-bin histogram of an 8-bit plane, and a 256-entry
// look-up table applied in place to plane 0 of an image.
#ifndef IMAGE_HISTOGRAM_LUT_H_
#define IMAGE_HISTOGRAM_LUT_H_

#include <stdint.h>

#include "vantrel_hdr.h"

// What imgApplyLut returns when it has mapped the plane. It is 1, not
// HDR_OK: callers compare with this constant, never with 0.
constexpr int32_t IMG_LUT_APPLIED = 1;

// Clears hist, then counts the width x height samples of a plane whose rows
// are pitch bytes apart (padding is not counted). 0; 2 for a null hist, or a
// null plane or a pitch below the width with samples to count (hist cleared).
int32_t imgHistogram(uint32_t hist[256], const uint8_t* plane, int32_t width, int32_t height,
                     int32_t pitch);

// Replaces every sample v of plane 0 (width x height bytes, rows pitch[0]
// apart) by lut[v]; other planes are untouched. IMG_LUT_APPLIED; 2 for a null
// image, table or plane, or a pitch below the width (nothing written).
int32_t imgApplyLut(PlanarImage* img, const uint8_t lut[256]);

// The highest bin whose running count from the top (bins - 1 down to it)
// exceeds bound; none when no bin does.
int32_t imgBinFromTop(const uint32_t* hist, int32_t bins, int64_t bound, int32_t none);

// The lowest bin whose running count from bin 0 up to it exceeds bound; none
// when no bin does.
int32_t imgBinFromBottom(const uint32_t* hist, int32_t bins, int64_t bound, int32_t none);

#endif  // IMAGE_HISTOGRAM_LUT_H_
