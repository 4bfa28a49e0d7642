// morphology.h: in-place erosion and dilation of 8-bit masks by a city-block
// (diamond) radius, through a saturating distance map built in the mask's
// own bytes (masks up to 4096 wide: in row buffers on the stack, the same
// result). Any non-zero byte counts as set; the result is 0 or 255.
#ifndef IMAGE_MORPHOLOGY_H_
#define IMAGE_MORPHOLOGY_H_

#include <stdint.h>

// Radii the distance map can resolve: it saturates at 255.
constexpr int32_t kMskMinRadius = 1;
constexpr int32_t kMskMaxRadius = 253;

// 255 where every pixel within city-block distance radius lies inside the
// mask and is set, else 0. Reads and writes the first width bytes of each
// row only. A radius outside 1 to 253, a null mask, a width or height below
// 1 or a pitch below the width leaves the mask untouched.
void mskErode(uint8_t* mask, int32_t pitch, int32_t width, int32_t height, int32_t radius);

// 255 where some set pixel lies within city-block distance radius, else 0;
// the same limits.
void mskDilate(uint8_t* mask, int32_t pitch, int32_t width, int32_t height, int32_t radius);

#endif  // IMAGE_MORPHOLOGY_H_
