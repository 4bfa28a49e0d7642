// grid_prep.h: the last step of the pipeline's first stage: the size of the
// 256-pixel grid, the exposure mapping, the layout and sub-cell shift of the
// 32-pixel block planes that the band renderers read, and the three zeroed
// 32-pixel weight grids.
//
// blockMaps holds twelve u16 planes of blockColsPadded x blockRowsPadded
// cells. On entry planes 0 to 2 hold each frame's block statistic (plane =
// frame index), 3 and 4 the reference's U and V block means, 8 and 9 the
// darkest frame's, all unpadded (blockCols entries a row). On return the
// darkest and brightest frames' statistics are shifted by their offsets
// (still unpadded); planes 3 and 4 are padded in place; 5 holds the darkest
// statistic padded, 6 the reference's padded and 7 a copy of 6; 8 and 9 the
// darkest U and V, shifted, padded and, with chromaDelta, minus planes 3 and
// 4 (u16 wrap-around). Padding adds one replicated cell all round.
#ifndef FUSION_GRID_PREP_H_
#define FUSION_GRID_PREP_H_

#include <stdint.h>

#include "engine/engine.h"
#include "platform/corvex.h"

// gridCols and gridRows from workFrames[0] (ceil(side / gridCell) + 2), the
// exposure mapping, fusLayoutGrids with slotShiftX/Y [0] (darkest) and [1]
// (brightest), then three new zeroed weightGrids[0..2] of blockColsPadded x
// blockRowsPadded u16, replacing (and freeing) the previous ones. 0, or
// HDR_ERR_NOMEM when a weight grid cannot be allocated: the grids made by
// this attempt are freed and the previous ones stay.
int32_t fusPrepareGrids(CvxMemHandle mem, HdrEngine* engine);

// Points blockDarkPadded, blockRefPadded, blockRefCopy, blockRefU, blockRefV,
// blockDarkU and blockDarkV at planes 5, 6, 7, 3, 4, 8 and 9 and lays the
// planes out as the file comment says. 0, or HDR_ERR_NOMEM when its scratch
// plane cannot be allocated (nothing is shifted or padded); a failed shift
// leaves that plane unshifted.
int32_t fusLayoutGrids(CvxMemHandle mem, HdrEngine* engine, int32_t darkDx, int32_t darkDy,
                       int32_t brightDx, int32_t brightDy);

// fusShiftGrid on the darkest frame's statistic and on planes 8 and 9. 0.
int32_t fusShiftGrids3(CvxMemHandle mem, HdrEngine* engine, int32_t dx, int32_t dy);

// fusShiftGrid on the brightest frame's statistic. 0.
int32_t fusShiftGrid1(CvxMemHandle mem, HdrEngine* engine, int32_t dx, int32_t dy);

// Moves the content of an unpadded blockCols x blockRows plane of signed
// 16-bit cells by (dx, dy) full-size pixels: bilinear samples at
// (x - dx / 32, y - dy / 32) with weights f and 32 - f per axis, >> 10. Per
// axis d >= 0 gives the cell step c = -ceil(d / 32) and the fraction
// f = d + 32 + 32 c in 1..32 (d = 0: c = 0, f = 32); d < 0 gives
// c = -d / 32 and the same f. Only rows |cy| to blockRows - 2 - |cy| and
// columns |cx| to blockCols - 2 - |cx| change. 0, or HDR_ERR_NOMEM when the
// scratch plane cannot be allocated (the plane is then unchanged).
int32_t fusShiftGrid(CvxMemHandle mem, HdrEngine* engine, int16_t* plane, int32_t dx, int32_t dy);

// b[i] -= a[i] for width x height entries, wrapping.
void fusSubtractGrid(const uint16_t* a, uint16_t* b, int32_t width, int32_t height);

#endif  // FUSION_GRID_PREP_H_
