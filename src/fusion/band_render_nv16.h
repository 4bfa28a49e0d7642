// band_render_nv16.h: the band renderer of NV16 frames (a luma plane and
// interleaved chroma pairs at full height, each image row with its own
// chroma row) and its row drivers: the shared row loop of band_render.h
// with weights from the 32-pixel grids in both modes, refreshed every fourth
// row, the darkest frame's fetched luma through darkLumaLut in grid mode,
// and fusRowHook on every row.
//
// Grid mode: kernels 803A to D, which blend in the tone table's domain and
// carry their weights across chunks in spanWeights. Coarse mode: kernels
// 803E to H; fusAttenuateWeights803 on every fourth row (whether or not
// attenuate is set) and fusAttenuateHighlights803 every row with attenuate.
// Chroma is written on every row in both modes.
#ifndef FUSION_BAND_RENDER_NV16_H_
#define FUSION_BAND_RENDER_NV16_H_

#include <stdint.h>

#include "engine/engine.h"
#include "fusion/band_render.h"
#include "multiexposure/band_range.h"
#include "vantrel_hdr.h"

// Renders rows firstRow .. endRow - 1 of the band. luma and chroma: planes 0
// and 1 of frames 0 to 2 by frame index, every frame addressed with the two
// pitches. height, ratiosQ10 and frameOffsets (but for coarse-mode
// attenuation) are not read; strength neither. Results as
// fusRenderBandRows.
int32_t fusRenderBand803(const BandRange* band, HdrEngine* engine, uint8_t* const luma[3],
                         int32_t width, int32_t height, int32_t lumaPitch, uint8_t* const chroma[3],
                         int32_t chromaPitch, const int32_t blendRect[4],
                         const int32_t ratiosQ10[3], const int32_t frameOffsets[],
                         ProgressCallback cb, void* user, int32_t strength);

// Row drivers: Three, Two (present: 1 the darkest, 0 the brightest), Ref.
void fusBlendRows803Three(const FusBandRow* row);
void fusBlendRows803Two(const FusBandRow* row, int32_t present);
void fusBlendRows803Ref(const FusBandRow* row);

#endif  // FUSION_BAND_RENDER_NV16_H_
