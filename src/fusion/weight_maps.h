// weight_maps.h: the per-role 8-bit weight maps at thumbnail size: how much
// the darkest, the brightest and the reference frame contribute at each
// pixel, decided by the reference luma r and split at the codes 64 and 192.
// The maps are smoothed by a 33 x 33 mean except where a smoothed flat mask
// keeps the step-like weights (flat areas, textured highlights).
//
// Maps have the height and luma pitch of thumbnails[0]; border pixels get
// weight 0 before smoothing. Results: weightMaps[0..2] (darkest, brightest,
// reference), weightTextureMap (0, 63, 126, 189, 252 or 255 from the 9 x 9
// mean gradient) and, for YUV frames, weightMapCopies[0..2]. Maps left by an
// earlier run are freed when the new ones are stored.
#ifndef FUSION_WEIGHT_MAPS_H_
#define FUSION_WEIGHT_MAPS_H_

#include <stdint.h>

#include "engine/engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// YUV weights (darkest, brightest, reference): r <= 64: (0, 255 - 2r, 2r);
// 65..191: (r - 64, 192 - r, 128); r >= 192: (r - 65, 0, 320 - r); they sum
// to 255 at both ends and 256 in the middle. 0, or HDR_ERR_NOMEM when a map,
// the working block or a box mean's table cannot be allocated (nothing is
// stored) or a copy cannot (the maps and the copies made stay stored, for
// the release of the call's buffers).
int32_t fusWeightMaps(CvxMemHandle mem, HdrEngine* engine, PlanarImage* thumbs[3]);

// RAW weights: r <= 63: (0, 128, 2r); 64..192 as YUV; r >= 193: (128, 0,
// 320 - r); where the darkest frame's own luma d is at most 63 its weight
// becomes weight x d >> 6. No copies. Results as fusWeightMaps.
int32_t fusWeightMapsRaw(CvxMemHandle mem, HdrEngine* engine, PlanarImage* thumbs[3]);

#endif  // FUSION_WEIGHT_MAPS_H_
