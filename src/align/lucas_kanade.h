// lucas_kanade.h: pyramidal Lucas-Kanade tracking of reference points into
// another image, integer steps on the coarse levels and sixteenths of a
// pixel on level 0.
#ifndef ALIGN_LUCAS_KANADE_H_
#define ALIGN_LUCAS_KANADE_H_

#include <stdint.h>

#include "align/tracker_plane.h"

// Status of a point that could not be tracked.
constexpr int32_t ALN_LK_LOST = -1;

// A level-0 correction of d pixels in sixteenths: trunc(16 d + 0.5), toward
// zero (so +1/32 gives 1 and -1/32 gives 0); clamped to i64, NaN gives 0.
int64_t alnLkSixteenths(double d);

// Structure tensor {Gxx, Gxy, Gxy, Gyy}: the means of gx^2, gx*gy and gy^2
// over the window of radius r around (x, y) clipped to the plane (gyData has
// gx's size and stride). An empty window gives four zeros.
void alnLkTensor(const TrackerPlane* gx, const int8_t* gyData, int32_t x, int32_t y, int32_t r,
                 double out[4]);

// Tracks one point (x, y) of the reference pyramid into the frame pyramid.
// Writes *outX, *outY and returns the status: ALN_LK_LOST (position kept),
// else the Hamming distance between refDesc and a descriptor made into
// curDesc at the tracked position, or 0 when either descriptor is null.
int32_t alnLkTrackPoint(const TrackerPlane* const refLevels[], const TrackerPlane* const gx[],
                        const TrackerPlane* const gy[], const TrackerPlane* const frameLevels[],
                        int32_t levelCount, int32_t r, float x, float y, float* outX, float* outY,
                        const uint8_t* refDesc, uint8_t* curDesc);

// Tracks n points; point j uses descriptor bytes 32 j of refDesc and curDesc
// (both or neither). Returns the number of points with status 0 or more;
// 0 (nothing written) for null or inconsistent arguments.
int32_t alnLkTrackPoints(const TrackerPlane* const refLevels[], const TrackerPlane* const gx[],
                         const TrackerPlane* const gy[], const TrackerPlane* const frameLevels[],
                         int32_t levelCount, int32_t r, const float* x, const float* y, int32_t n,
                         float* outX, float* outY, int32_t* status, const uint8_t* refDesc,
                         uint8_t* curDesc);

#endif  // ALIGN_LUCAS_KANADE_H_
