// block_maps.h: the blend preparation's passes over the 32-pixel block maps:
// the mapping of plane 3 by the blend tables, the suppression of isolated
// cells and the exclusion mask. Planes are signed 16-bit, cols x rows cells
// with their border, cols a row.
#ifndef FUSION_BLOCK_MAPS_H_
#define FUSION_BLOCK_MAPS_H_

#include <stdint.h>

#include "engine/engine.h"
#include "platform/corvex.h"

// Rewrites plane3 with T the table (its sections 0 and 512 read, entries
// 0..255 each) and O the 12-bit output curve, d(i) = O[T[i]] - i:
// lo = min(d(1) .. d(32)), hi = max(0, d(1) .. d(31)); mode 0:
// plane3 = max(O[T[512 + plane4]] - plane3, lo); mode 1: with v = plane3,
// min(max(O[T[v]] - v, lo), hi); mode 2: max(O[T[v]] - v, d(32)) for v > 31,
// else d(32). Table indices are held to 0..255 of their section and table
// values to the 4096 entries of O. 0.
int32_t fusMapBlockPlane(int16_t* plane3, const int16_t* plane4, int32_t cols, int32_t rows,
                         const uint16_t* table, const uint8_t* outputCurve, int32_t mode);

// dst = src, then every cell off the outer ring with src > 20 and at least
// two of its four neighbours (left, up, right, down) at most 9 becomes
// min(left, up, right, down, -10). src and dst must differ. 0.
int32_t fusSuppressIsolated(const int16_t* src, int16_t* dst, int32_t cols, int32_t rows);

// maskGrid32 (weightGrids[3], made anew): 255 where plane4 > exclusionLevel
// and the darkest frame's weight grid is 0 or block-map plane 5 is below 16,
// then grown by one cell (a 3 x 3 box mean, every cell above 0 set to 255).
// 0, or 4 when the grid or the box mean's table cannot be allocated.
int32_t fusExclusionMask(CvxMemHandle mem, HdrEngine* engine, const int16_t* plane4, int32_t cols,
                         int32_t rows);

#endif  // FUSION_BLOCK_MAPS_H_
