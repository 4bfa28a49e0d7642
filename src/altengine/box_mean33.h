// box_mean33.h: the wide softening of the fusion weights: each sample blends
// with the mean of the 33 x 33 samples around it, by a keep plane.
#ifndef ALTENGINE_BOX_MEAN33_H_
#define ALTENGINE_BOX_MEAN33_H_

#include <stdint.h>

#include "platform/corvex.h"

// Window radius: rows and columns -16 .. +16 around the sample.
constexpr int32_t kAltBoxRadius = 16;

// In place on a W x H u8 plane (pitch in bytes), over a copy of it: with S
// the sum of the 33 x 33 window (edge rows and columns repeated outward),
// m = (15 S) >> 14 (the mean scaled by 15 x 1089 / 16384, about 0.997,
// truncated), k the keep sample and v the sample: out = (v k + m (256 - k) +
// 128) >> 8. keep 255 keeps the sample (within one step), 0 takes m.
// 0; 4 when the copy or the column sums cannot be had (plane unchanged);
// 2 for a null plane, a side below 1 or a pitch below W.
int32_t altBoxMean33(CvxMemHandle mem, uint8_t* plane, int32_t W, int32_t H, int32_t pitch,
                     const uint8_t* keep, int32_t keepPitch);

#endif  // ALTENGINE_BOX_MEAN33_H_
