// luma_map_stage.h: the luma offset map stage. At thumbnail size it tones
// the work image's luma (the working-resolution tone step), pulls it toward
// the darkest frame in bright reference areas and toward the reference in
// saturated areas, and writes the three luma offset grids from it; then it
// adjusts the three ghost weight maps pixel by pixel.
//
// Planes are the thumbnails' W x H with their pitch P, except ghostDarkDiff
// and ghostBrightDiff (pitch W) and the offset grids (dense, W per row).
// Ghost weights are read and written as signed 16-bit, 256 = full weight.
#ifndef FUSION_LUMA_MAP_STAGE_H_
#define FUSION_LUMA_MAP_STAGE_H_

#include <stdint.h>

#include "engine/engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// What the weight rules read at one pixel.
struct TmGhostPixel {
  int32_t yr, ur, vr;  // reference thumbnail
  int32_t yd, yb;      // darkest and brightest thumbnail luma
  int32_t refMean;     // A: twice the 65 x 65 mean of the reference weight, at most 256
  int32_t darkBefore;  // the darkest weight before the adjustment
  int32_t dd, bd;      // the smoothed dark and bright difference maps
  int32_t darkSure, brightSure, any;           // ghostMaskDarkSure, ghostMaskBrightSure, ghostMaskAny
  int32_t densDarkSure, densBrightSure, densAny;  // the three densities
  int32_t shadowLevel;
};

// The ordered weight rules of one pixel on wR, wD, wB (reference, darkest,
// brightest), chosen by the case wB > 128, then wD > 128, else both low;
// "the pixel ends" skips the later rules. s = Yr + ((|Ur - 128| + |Vr -
// 128|) >> 1), L = shadowLevel, clamp8 to 0..255.
void tmAdjustGhostPixel(const TmGhostPixel& p, int32_t* wR, int32_t* wD, int32_t* wB);

// The stage. thumbs are the call's thumbnails (roles from the engine), the
// last argument is not read. 0; HDR_ERR_NOMEM with nothing changed when a
// buffer it reads or writes is missing or does not fit the thumbnails'
// size; HDR_ERR_NOMEM after the tone step when M0, M1, the bright-spot
// plane or the table of one of their box means cannot be had (the offset
// grids, its product, are then not written; the planes are freed). Memory
// failures inside the ghost-weight adjustment end the stage with 0, the
// weights as far as they were adjusted. gridsReady is 1 after the grids.
int32_t tmLumaMapStage(CvxMemHandle mem, HdrEngine* e, PlanarImage* thumbs[3], void* unused);

#endif  // FUSION_LUMA_MAP_STAGE_H_
