// luma_match.h: brings the low-frequency luma of the darkest frame's
// thumbnail copy closer to the reference copy's, then corrects the chroma of
// the brightest frame's copy for the luma change its brightness matching
// made.
#ifndef FUSION_LUMA_MATCH_H_
#define FUSION_LUMA_MATCH_H_

#include <stdint.h>

#include "engine/engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// With R the reference copy's luma and D the darkest copy's (thumbCopies):
// without faces D += the 129 x 129 mean of clamp(R - D, -128, 127); with
// faces D -= E, E the difference of the 3 x 3 means of D and R smoothed by
// three gradient-bounded window means of D (rows, bound 64; columns, 64;
// rows, 4); D stays within 0..255. A failed allocation leaves D unchanged.
// Then, when rawMode is 0, fusChromaCorrect of the brightest copy's U and V
// from the luma of thumbs[brightIndex] (old) to the copy's (new). Always 0.
int32_t fusMatchLuminance(CvxMemHandle mem, HdrEngine* engine, PlanarImage* thumbs[3]);

// One line of the gradient-bounded window mean, in place: e (n samples,
// eStride apart) becomes, at each i, the mean of e over [lo, hi), the widest
// window around i whose gradient distance along g (the summed |g[j] -
// g[j - 1]|) is at most bound back to lo and below bound forward to hi - 1,
// as (sum + (count >> 1)) / count truncated toward zero, clamped to
// -128..127. prefix and distance are caller rows of n + 1 entries.
void fusWindowMeanLine(int8_t* e, int64_t eStride, const uint8_t* g, int64_t gStride, int32_t n,
                       int32_t bound, int32_t* prefix, int32_t* distance);

#endif  // FUSION_LUMA_MATCH_H_
