// descriptor.h: 256-bit binary descriptors of a point (box-mean comparisons
// at the ORB test pairs) and their Hamming distance.
#ifndef ALIGN_DESCRIPTOR_H_
#define ALIGN_DESCRIPTOR_H_

#include <stdint.h>

// Bytes of one descriptor.
constexpr int32_t ALN_DESC_BYTES = 32;
// Number of test pairs (one bit each).
constexpr int32_t ALN_DESC_PAIRS = 256;

// The test pairs: {x1, y1, x2, y2} offsets from the point, each in -13..12.
// Pair 8j + k fills bit k of byte j.
extern const int8_t kAlnOrbPairs[ALN_DESC_PAIRS][4];

// Describes the point (x, y) of an 8-bit plane into out[32]: bit set when the
// 7 x 7 box sum around (x + x2, y + y2) is below the one around (x + x1,
// y + y1). Pixels outside the plane take the value at the clamped position.
// Returns out, or null without writing when plane or out is null or the
// plane is empty.
uint8_t* alnDescribePoint(const uint8_t* plane, int32_t stride, int32_t width, int32_t height,
                          int32_t x, int32_t y, uint8_t out[ALN_DESC_BYTES]);

// Number of differing bits, 0 to 256; 256 when either pointer is null.
int32_t alnHamming256(const uint8_t a[ALN_DESC_BYTES], const uint8_t b[ALN_DESC_BYTES]);

#endif  // ALIGN_DESCRIPTOR_H_
