// correction_maps.h: the three-frame correction maps. Per frame, the amount
// (offset by 128) by which the fused, tone-mapped work luma differs from the
// frame's own toned luma, smoothed by guided filters where that is safe and
// kept sharp where blend masks, edges or fine texture ask for it; and for
// the darkest frame a local linear model of its correction (gain in Q10,
// offset x 8) that the band transfer evaluates on its full-size luma.
#ifndef ALTENGINE_CORRECTION_MAPS_H_
#define ALTENGINE_CORRECTION_MAPS_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// (g t + v (64 - t) + 32) >> 6: v pulled toward g by t / 64 (t in 0..64).
inline int32_t altMix(int32_t g, int32_t v, int32_t t) { return (g * t + v * (64 - t) + 32) >> 6; }

// dst = 255 where |M(x-1, y) - M(x+1, y)| + |M(x, y-1) - M(x, y+1)| > 32,
// else 0; neighbours held to the image, or, with innerOnly, only pixels with
// all four neighbours inside are tested and the one-pixel border is 0.
void altEdgePlane(const PlanarImage* src, PlanarImage* dst, bool innerOnly);

// The texture of a plane at an inner pixel (2 <= x < w - 2, likewise y):
// s1 = the sum of |c - n| over the four neighbours, s2 = |L2 - R2| + |U2 - D2|
// of the samples two away; true when s1 > 16, c < 192 and 2 s2 < s1.
bool altFineTexture(const uint8_t* p, int32_t pitch);

// The correction maps of the three-frame call: plane 0 of the three
// corrections, coeffA and coeffB (w x h, rows of w), from plane 0 of fused,
// the tone tables, the work images, blendMasks, brightUseMask,
// darkThreshold and highlightMask, which are read and not changed. 0; 2 for
// missing or mismatched roles, images or planes; 4 when memory runs out; a
// guided filter's HDR_ERR_THREAD. The maps are partly written on failure.
int32_t altDetectGhosts(CvxMemHandle mem, AltEngine* e);

#endif  // ALTENGINE_CORRECTION_MAPS_H_
