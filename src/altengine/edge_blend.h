// edge_blend.h: the edge-weighted blend of the two-frame luma corrections:
// where a correction map has edges, a smoother source plane takes its place.
#ifndef ALTENGINE_EDGE_BLEND_H_
#define ALTENGINE_EDGE_BLEND_H_

#include <stdint.h>

#include "image/image.h"
#include "platform/corvex.h"

// With P plane 0 of target (w x h) and S the plane source points to (same
// size, addressed with P's pitch): E = min(255, |P - P(x - 1, y)| +
// |P - P(x + 1, y)| + |P - P(x, y - 1)| + |P(x, y - 1) - P(x, y + 1)|),
// neighbours held to the image (the last term compares the upper with the
// lower neighbour), smoothed by the 7 x 7 box at twice the mean; then with
// e = min(E, 64), P = min(((64 - e) P + e S + 32) >> 6, 255). 0, or
// HDR_ERR_NOMEM (target unchanged) when E or the box filter's table cannot
// be had.
int32_t altEdgeBlend(CvxMemHandle mem, PlanarImage* target, uint8_t* const* source);

#endif  // ALTENGINE_EDGE_BLEND_H_
