// tone_curve_stage.h: the tone-curve stage of the main engine. It fuses the
// luma of the three thumbnails into one tone-mapped image at thumbnail size
// (workImage, and for YUV frames the 10-bit workImage16), rewrites the
// weight maps under the ghost masks, fills levelCurves and writes the luma
// offset grids that the band renderers apply.
//
// Grids: fusAllocGrids makes three blocks of three u16 grids of
// (W + 2) x (H + 2) entries each (W, H of the thumbnails): lumaOffsetGrids
// [0..2] (reference, darkest, brightest) in the first, chromaGrids[0..2] in
// the second and chromaGrids[3..5] in the third, each block starting at its
// first grid. The stage writes the luma grids densely, W entries a row for H
// rows from the start of each grid, as 256 + fused luma - frame luma (YUV
// frames; RAW frames leave every grid zero); the border is added later.
#ifndef FUSION_TONE_CURVE_STAGE_H_
#define FUSION_TONE_CURVE_STAGE_H_

#include <stdint.h>

#include "engine/engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// The whole stage over thumbnails (the engine's thumbnails; width, height
// and luma pitch those of thumbCopies[0]); modeWords are the engine's four
// mode words for the tone fusion. 0; HDR_ERR_PARAM when the thumbnails or
// the work images do not have that size and pitch (the pitch that
// imgCreate gives the width), or sampleBits lies outside 8..16;
// HDR_ERR_NOMEM when an input buffer is missing (nothing is changed), a
// temporary or a grid block cannot be allocated, or a fusion fails for
// memory; the guided filter's code (RAW frames). A missing tone buffer still brings the fused
// samples to 10 bits (without gamma and contrast) and a missing final curve
// or RAW table counts as the identity. gridsReady is 1 on success.
int32_t tmToneCurveStage(CvxMemHandle mem, HdrEngine* e, PlanarImage* thumbnails[3],
                         const int32_t* modeWords);

// offsetGridWidth, offsetGridHeight and offsetGridPitch from thumbnails[0],
// then the three zeroed grid blocks in turn, each replacing (and freeing)
// the block it succeeds. 0; HDR_ERR_NOMEM for a missing thumbnail or when a
// block cannot be allocated (the groups installed before stay installed).
int32_t fusAllocGrids(CvxMemHandle mem, HdrEngine* e, PlanarImage* thumbnails[]);

// Frees the three grid blocks and nulls all nine grid pointers.
void fusReleaseGrids(CvxMemHandle mem, HdrEngine* e);

#endif  // FUSION_TONE_CURVE_STAGE_H_
