// band_render_yuv420p.h: the band renderer of planar 4:2:0 frames (luma, U
// and V planes, chroma at half width and height) and its row drivers: the
// shared row loop of band_render.h with weights from the 32-pixel grids in
// both modes, refreshed every fourth row, the darkest frame's fetched luma
// through darkLumaLut in grid mode, and fusRowHook on every row.
//
// Grid mode: kernels 601A to D, chroma written on even rows (the chroma row
// of rows 2k and 2k + 1, which one band always holds, by row 2k). Coarse
// mode: kernels 601E to H, the attenuation of fusAttenuateWeights601 every
// row with attenuate set (its chroma rows once per refresh).
#ifndef FUSION_BAND_RENDER_YUV420P_H_
#define FUSION_BAND_RENDER_YUV420P_H_

#include <stdint.h>

#include "engine/engine.h"
#include "fusion/band_render.h"
#include "multiexposure/band_range.h"
#include "vantrel_hdr.h"

// Renders rows firstRow .. endRow - 1 of the band. luma, u and v: planes 0,
// 1 and 2 of frames 0 to 2 by frame index, every frame addressed with the
// three pitches. height, ratiosQ10 and frameOffsets (but for coarse-mode
// attenuation) are not read; strength neither. Results as
// fusRenderBandRows.
int32_t fusRenderBand601(const BandRange* band, HdrEngine* engine, uint8_t* const luma[3],
                         int32_t width, int32_t height, int32_t lumaPitch, uint8_t* const u[3],
                         int32_t uPitch, uint8_t* const v[3], int32_t vPitch,
                         const int32_t blendRect[4], const int32_t ratiosQ10[3],
                         const int32_t frameOffsets[], ProgressCallback cb, void* user,
                         int32_t strength);

// Row drivers: Three with both other frames weighted somewhere in the row,
// Two with one frame present (1 the darkest, 0 the brightest), Ref with the
// reference alone.
void fusBlendRows601Three(const FusBandRow* row);
void fusBlendRows601Two(const FusBandRow* row, int32_t present);
void fusBlendRows601Ref(const FusBandRow* row);

#endif  // FUSION_BAND_RENDER_YUV420P_H_
