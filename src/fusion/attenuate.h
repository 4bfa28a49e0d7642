// attenuate.h: coarse-mode damping of the expanded block-map rows before
// the kernels read them: plane 8 and 9 rows (chroma corrections) where the
// reference and the darkest frame are both nearly grey or the reference is
// coloured, the plane 5 row where the darkest frame is near white, and all
// of it by the expanded mask.
//
// Rows are indexed by the column from blendRect's left edge; the luma and
// chroma pointers are the starts of the image rows (the darkest frame's moved
// back by its frame offset). Per group of four columns x from processRect.x
// whose mask value is not 0, with the chroma distance |a - 128| + |b - 128|
// of the reference pair (dA) and of the darkest frame's pair (dB) at x:
// the plane 8 and 9 values at x and x + 2 become (v (dA + (dB >> 2))) >> 4
// when dB <= 31 and dA <= 7, else 0 when dA < 33 or dA > 64, else
// (v (64 - dA)) >> 5; plane 5 at x + i becomes (v (256 - Y)) >> 4 where the
// darkest luma Y is above 240; then the plane 8 and 9 values are multiplied
// by the mask and shifted right by 8. Products in 32 bits, values kept as
// their 16 bits.
//
// The renderers refresh the plane 8 and 9 rows every fourth row and damp
// them once per refresh: on the other rows they pass them as null (the
// variants that take them then damp only the plane 5 row).
#ifndef FUSION_ATTENUATE_H_
#define FUSION_ATTENUATE_H_

#include <stdint.h>

#include "engine/engine.h"

// NV12 and NV21: interleaved chroma, the pair at bytes x, x + 1. Works only
// on rows processRect.y + 3 < row < processRect.y + processRect.height - 4.
// gridCols, gridRows and width are not read.
void fusAttenuateWeights80x(const HdrEngine* engine, const int16_t* maskRow, int32_t row,
                            const uint8_t* darkLuma, const uint8_t* refLuma,
                            const uint8_t* darkChroma, const uint8_t* refChroma, int32_t gridCols,
                            int32_t gridRows, uint16_t* plane5Row, uint16_t* plane8Row,
                            uint16_t* plane9Row, int32_t width);

// Planar 4:2:0: U and V at x >> 1 of their half-width rows. Works on rows
// processRect.y + offY <= row <= processRect.y + processRect.height - |offY|,
// offY the vertical offset of the first entry of frameOffsets.
void fusAttenuateWeights601(const HdrEngine* engine, const int16_t* maskRow, int32_t row,
                            const uint8_t* darkLuma, const uint8_t* refLuma, const uint8_t* darkU,
                            const uint8_t* darkV, const uint8_t* refU, const uint8_t* refV,
                            int32_t gridCols, int32_t gridRows, uint16_t* plane5Row,
                            uint16_t* plane8Row, uint16_t* plane9Row, int32_t width);

// NV16, split in two: the chroma rows (coarse2, coarse3: planes 8 and 9) by
// the pair at bytes x, x + 1 of the full-height chroma rows, and the
// highlight row (coarse1: plane 5). Both work only on rows offY + 3 < row <
// offY + processRect.height - 3, offY the vertical offset of the first entry
// of frameOffsets. The luma, chroma, grid and width arguments that a part
// does not use are not read.
void fusAttenuateWeights803(const HdrEngine* engine, const uint16_t* maskRow, int32_t row,
                            const uint8_t* darkLuma, const uint8_t* refLuma,
                            const uint8_t* darkChroma, const uint8_t* refChroma, int32_t gridCols,
                            int32_t gridRows, int16_t* coarse1, int16_t* coarse2, int16_t* coarse3);
void fusAttenuateHighlights803(const HdrEngine* engine, const uint16_t* maskRow, int32_t row,
                               const uint8_t* darkLuma, const uint8_t* refLuma,
                               const uint8_t* darkChroma, const uint8_t* refChroma,
                               int32_t gridCols, int32_t gridRows, int16_t* coarse1,
                               int16_t* coarse2, int16_t* coarse3, int32_t width);

// Packed 4:2:2 (Y0 U Y1 V rows), both parts in one: the pair of the group's
// first column at bytes 2 x + 1 (U) and 2 x + 3 (V), the darkest luma of
// column x at byte 2 x; the rows of the NV16 variant.
void fusAttenuateWeights501(const HdrEngine* engine, const uint16_t* maskRow, int32_t row,
                            const uint8_t* darkRow, const uint8_t* refRow, int32_t gridCols,
                            int32_t gridRows, int16_t* coarse1, int16_t* coarse2, int16_t* coarse3,
                            int32_t width);

#endif  // FUSION_ATTENUATE_H_
