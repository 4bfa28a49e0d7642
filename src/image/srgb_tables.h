// srgb_tables.h: the sRGB transfer tables that the image core needs before
// any engine exists (IEC 61966-2-1 curves, rounded to the nearest integer).
#ifndef IMAGE_SRGB_TABLES_H_
#define IMAGE_SRGB_TABLES_H_

#include <stdint.h>

// 4096 entries: 255 x sRGB-encode(i / 4095), 12-bit linear to 8-bit code.
// Built once, thread-safely, on first use; the pointer stays valid.
const uint8_t* imgOutputLut12();

#endif  // IMAGE_SRGB_TABLES_H_
