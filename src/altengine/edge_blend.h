// edge_blend.h: the four-term edge response of a plane, and the
// edge-weighted blend of the two-frame luma corrections: where a correction
// map has edges, a smoother source plane takes its place.
#ifndef ALTENGINE_EDGE_BLEND_H_
#define ALTENGINE_EDGE_BLEND_H_

#include <stdint.h>

#include "image/image.h"
#include "platform/corvex.h"

// dst = |M - M(x-1, y)| + |M - M(x+1, y)| + |M - M(x, y-1)| +
// |M(x, y-1) - M(x, y+1)| at every pixel, at most 255, neighbours held to the
// image (the fourth term compares the upper with the lower neighbour).
// Plane 0 of both images, src's size.
void altGradPlane(const PlanarImage* src, PlanarImage* dst);

// With P plane 0 of target (w x h) and S the plane source points to (same
// size, addressed with P's pitch): E = altGradPlane of P, smoothed by the
// 7 x 7 box at twice the mean; then with
// e = min(E, 64), P = min(((64 - e) P + e S + 32) >> 6, 255). 0, or
// HDR_ERR_NOMEM (target unchanged) when E or the box filter's table cannot
// be had.
int32_t altEdgeBlend(CvxMemHandle mem, PlanarImage* target, uint8_t* const* source);

#endif  // ALTENGINE_EDGE_BLEND_H_
