// band_render_nv.h: the band renderer of NV12 and NV21 frames and its row
// drivers (the shared row loop of band_render.h with the NV12/NV21 family).
//
// Grid mode (gridsReady 1, the pipeline's mode): weights from the
// working-size weight maps (every second row), the reference luma through
// refLumaLut, luma offsets every row, chroma offsets every fourth row, the
// darkest frame's offsets from its local linear model; kernels A to E.
// Coarse mode: weights from the 32-pixel grids and block-map rows every
// fourth row, the attenuation every row (its chroma rows once per refresh);
// kernels F to I.
#ifndef FUSION_BAND_RENDER_NV_H_
#define FUSION_BAND_RENDER_NV_H_

#include <stdint.h>

#include "engine/engine.h"
#include "fusion/band_render.h"
#include "multiexposure/band_range.h"
#include "vantrel_hdr.h"

// Renders rows firstRow .. endRow - 1 of the band. luma and chroma: planes 0
// and 1 of frames 0 to 2 by frame index; every frame is addressed with
// lumaPitch and chromaPitch. height, ratiosQ10, frameOffsets (but for
// coarse-mode attenuation), reserved and strength are not read. Results as
// fusRenderBandRows.
int32_t fusRenderBand80x(const BandRange* band, HdrEngine* engine, uint8_t* const luma[3],
                         int32_t width, int32_t height, int32_t lumaPitch, uint8_t* const chroma[3],
                         int32_t chromaPitch, const int32_t blendRect[4],
                         const int32_t ratiosQ10[3], const int32_t frameOffsets[],
                         ProgressCallback cb, void* user, int32_t reserved, int32_t strength);

// Row drivers. Three: both other frames weighted somewhere in the row. Two:
// one frame absent (0 the darkest, 1 the brightest). Ref: the reference
// alone. The two-frame driver's darkest kernel is C in engine mode 256.
void fusBlendRows80xThree(const FusBandRow* row);
void fusBlendRows80xTwo(const FusBandRow* row, int32_t absent);
void fusBlendRows80xRef(const FusBandRow* row);

#endif  // FUSION_BAND_RENDER_NV_H_
