// band_render_yuyv.h: the band renderer of packed 4:2:2 frames (one plane,
// Y0 U Y1 V per pixel pair) and its row drivers: the NV16 renderer's frame
// in the packed layout (luma of column c at byte 2 c, its pair's U and V at
// bytes 4 (c >> 1) + 1 and + 3). The pipeline blends packed input as NV21
// work copies; this renderer serves the band worker when it is handed
// packed frames.
//
// Grid mode: kernels 501H (both other frames), 501A (the darkest), 501B
// (the brightest), 501C (the reference alone). Coarse mode: 501D to G and
// fusAttenuateWeights501 every row with attenuate set (its chroma rows once
// per refresh).
#ifndef FUSION_BAND_RENDER_YUYV_H_
#define FUSION_BAND_RENDER_YUYV_H_

#include <stdint.h>

#include "engine/engine.h"
#include "fusion/band_render.h"
#include "multiexposure/band_range.h"
#include "vantrel_hdr.h"

// Renders rows firstRow .. endRow - 1 of the band. planes: plane 0 of frames
// 0 to 2 by frame index, every frame addressed with pitch. height,
// ratiosQ10 and frameOffsets (but for coarse-mode attenuation) are not
// read; strength neither. Results as fusRenderBandRows.
int32_t fusRenderBand501(const BandRange* band, HdrEngine* engine, uint8_t* const planes[3],
                         int32_t width, int32_t height, int32_t pitch, const int32_t blendRect[4],
                         const int32_t ratiosQ10[3], const int32_t frameOffsets[],
                         ProgressCallback cb, void* user, int32_t strength);

// Row drivers: Three, Two (present: 1 the darkest, 0 the brightest), Ref.
void fusBlendRows501Three(const FusBandRow* row);
void fusBlendRows501Two(const FusBandRow* row, int32_t present);
void fusBlendRows501Ref(const FusBandRow* row);

#endif  // FUSION_BAND_RENDER_YUYV_H_
