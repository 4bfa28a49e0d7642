// filter_box.h: in-place box means over a (2r + 1)-square window with the
// plane's edge samples replicated outward, through an integral table.
#ifndef IMAGE_FILTER_BOX_H_
#define IMAGE_FILTER_BOX_H_

#include <stdint.h>

#include "platform/corvex.h"

// Modes of fltBoxMeanU8 and fltBoxMeanS16 (fltBoxMeanS8 has one mode).
enum {
  FLT_BOX_MEAN_CLAMPED = 0,  // U8: min(M, 255); S16: M where the sample is >= 0
  FLT_BOX_MEAN = 1,          // U8: min(M, 255); S16: M
  FLT_BOX_MEAN_TWICE = 2,    // U8: min(2M, 255); S16: min(2M, 256)
  FLT_BOX_MEAN_RAISE = 3     // U8 only: max(sample, min(M, 255))
};

// Box mean of an unsigned 8-bit plane in place (pitch in bytes). The mean M
// is (R * S + 32768) >> 16 with the Q16 reciprocal R = round(65536 / n^2)
// of the window side n = 2 * radius + 1, S the window sum; twice the mean is
// (R * S + 16384) >> 15. Other modes leave the plane unchanged.
// 0, 2 for a null plane, width or height below 1, pitch below width or a
// negative radius, 4 when the table cannot be allocated (plane unchanged).
int32_t fltBoxMeanU8(CvxMemHandle mem, uint8_t* data, int32_t width, int32_t height, int32_t pitch,
                     int32_t radius, int32_t mode);

// The same on a signed 16-bit plane, pitch in samples; the result keeps the
// low 16 bits of M, mode 2 is capped at 256, and mode 0 leaves negative
// samples as they were.
int32_t fltBoxMeanS16(CvxMemHandle mem, int16_t* data, int32_t width, int32_t height, int32_t pitch,
                      int32_t radius, int32_t mode);

// Exact window mean of a signed 8-bit plane: S / n^2 truncated toward zero.
// The mode is not read (the exact mean is the only one). Results as above.
int32_t fltBoxMeanS8(CvxMemHandle mem, int8_t* data, int32_t width, int32_t height, int32_t pitch,
                     int32_t radius, int32_t mode);

#endif  // IMAGE_FILTER_BOX_H_
