// row_fetch.h: fetch of one chunk of a non-reference frame's row through its
// displacement, into the band's fetchRows in the layout every row kernel
// reads.
//
// The source of output pixel (x, row) is (x - dx / 65536, row - dy / 65536);
// dx and dy are the displacement at the chunk start and sx, sy its change
// per group of four pixels (1/65536 pixel). Every member fills the groups of
// four from x0 while x < x1 (the last group may pass x1 by up to three
// columns) and writes, per group, eight i16 at out + 4 x: Y(x), C(x),
// Y(x + 1), C(x + 1), Y(x + 2), C(x + 2), Y(x + 3), C(x + 3), where C is the
// first chroma component of a pair (U in the planar and packed layouts) for
// pixels 0 and 2 of the group and the second for pixels 1 and 3. The other
// eight i16 of the group's sixteen belong to the other frame.
//
// Every source column and row read lies inside [0, endX) and [0, endY). The
// integer-shift fetch (sx = sy = 0, whole-pixel dx, dy) copies the frame's
// pixels; a group whose source block leaves the frame (or whose row is
// clamped into it) becomes the reference luma at the output position plus
// the mean difference D between the frame's block at the clamped source and
// the reference's block at that block's output position, clamped to 0..255.
// That reference block is kept inside the frame and inside the rows
// bandTop .. bandEnd - 1 of the band being rendered, since other bands
// overwrite the reference meanwhile. The bilinear fetch samples luma at
// 1/16 pixel, one fraction per group: qx = 16 x - (dx >> 12),
// qy = 16 row - (dy >> 12); column max(qx >> 4, 0) (endX - 5 when not below
// endX - 4), row max(qy >> 4, 0) (endY - 2 when not below endY - 1);
// t = 16 a + fx (b - a), u = 16 p + fx (q - p), Y = (16 t + fy (u - t)) >> 8;
// chroma is the nearest pair, without interpolation.
#ifndef FUSION_ROW_FETCH_H_
#define FUSION_ROW_FETCH_H_

#include <stdint.h>

#include "engine/engine.h"

// NV12 and NV21: luma plane and interleaved chroma at half height, each
// with its own pitch. The chroma of a group with source column c
// is the four bytes from byte (c + 1) & ~1 (at most endX - 4) of chroma row
// s >> 1. refChroma is not read, and the bilinear fetch reads no refLuma.
void fusFetchRowShift80x(const HdrEngine* engine, int32_t endX, int32_t endY, int32_t bandTop,
                         int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                         int32_t x0, int32_t row, int32_t x1, int32_t lumaPitch,
                         int32_t chromaPitch, const uint8_t* luma, const uint8_t* chroma,
                         const uint8_t* refLuma, const uint8_t* refChroma, int16_t* out);
void fusFetchRowSubpel80x(const HdrEngine* engine, int32_t endX, int32_t endY, int32_t bandTop,
                          int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                          int32_t x0, int32_t row, int32_t x1, int32_t lumaPitch,
                          int32_t chromaPitch, const uint8_t* luma, const uint8_t* chroma,
                          const uint8_t* refLuma, const uint8_t* refChroma, int16_t* out);

// Planar 4:2:0: U and V of pair c >> 1 for pixels 0 and 1 and of pair
// (c >> 1) + 1 for pixels 2 and 3, from row s >> 1; a border group takes
// pair b >> 1 of its block column b for all four. The reference's chroma
// planes are not read.
void fusFetchRowShift601(const HdrEngine* engine, int32_t endX, int32_t endY, int32_t bandTop,
                         int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                         int32_t x0, int32_t row, int32_t x1, int32_t lumaPitch, int32_t uPitch,
                         int32_t vPitch, const uint8_t* luma, const uint8_t* u, const uint8_t* v,
                         const uint8_t* refLuma, const uint8_t* refU, const uint8_t* refV,
                         int16_t* out);
void fusFetchRowSubpel601(const HdrEngine* engine, int32_t endX, int32_t endY, int32_t bandTop,
                          int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                          int32_t x0, int32_t row, int32_t x1, int32_t lumaPitch, int32_t uPitch,
                          int32_t vPitch, const uint8_t* luma, const uint8_t* u, const uint8_t* v,
                          const uint8_t* refLuma, const uint8_t* refU, const uint8_t* refV,
                          int16_t* out);

// NV16: as NV12/NV21 with the chroma row s (full height).
void fusFetchRowShift803(const HdrEngine* engine, int32_t endX, int32_t endY, int32_t bandTop,
                         int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                         int32_t x0, int32_t row, int32_t x1, int32_t lumaPitch,
                         int32_t chromaPitch, const uint8_t* luma, const uint8_t* chroma,
                         const uint8_t* refLuma, const uint8_t* refChroma, int16_t* out);
void fusFetchRowSubpel803(const HdrEngine* engine, int32_t endX, int32_t endY, int32_t bandTop,
                          int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                          int32_t x0, int32_t row, int32_t x1, int32_t lumaPitch,
                          int32_t chromaPitch, const uint8_t* luma, const uint8_t* chroma,
                          const uint8_t* refLuma, const uint8_t* refChroma, int16_t* out);

// Packed 4:2:2 (Y0 U Y1 V): luma of column c at byte 2 c; U and V of pairs
// c >> 1 and (c >> 1) + 1 (for a border group pairs b >> 1 and (b >> 1) + 1);
// the reference's luma from its packed plane.
void fusFetchRowShift501(const HdrEngine* engine, int32_t endX, int32_t endY, int32_t bandTop,
                         int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                         int32_t x0, int32_t row, int32_t x1, int32_t pitch, const uint8_t* packed,
                         const uint8_t* refPacked, int16_t* out);
void fusFetchRowSubpel501(const HdrEngine* engine, int32_t endX, int32_t endY, int32_t bandTop,
                          int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                          int32_t x0, int32_t row, int32_t x1, int32_t pitch, const uint8_t* packed,
                          int16_t* out);

#endif  // FUSION_ROW_FETCH_H_
