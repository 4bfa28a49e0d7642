// landmarks.h: shapes that the segmentation derives from a face's
// landmarks: the 16-point layout of a 95-point set, the neck disc and the
// face ellipse of a 16-point set. Three-point shapes are
// {P0.x, P0.y, P1.x, P1.y, P2.x, P2.y} as draw.h reads them.
#ifndef FACEMASK_LANDMARKS_H_
#define FACEMASK_LANDMARKS_H_

#include <stdint.h>

#include "facemask/facemask.h"

// The 16-point layout of a 95-point set: points 39, 19, 24, 45, 51, 29, 34,
// 57, 75, 78, 81, 84, 3, 15, 9 and the mean of 67 and 70, each clamped into
// a width x height image. -4003 for a null argument.
int32_t fmPoints95To16(const FacePoint* pts95, FacePoint pts16[16], int32_t width,
                       int32_t height);

// The neck disc: with E the mean of points 0, 3, 4, 7 and Mo the mean of
// points 8..11 (sums divided by 4), D = Mo - E and n = isqrt|D|^2 + 1, the
// centre Mo + 128 D / n and the radius 128. -4003 for a null argument.
int32_t fmNeckDisc(const FacePoint pts16[16], int32_t centre[2], int32_t* r);

// The face ellipse: A = point 12, B = point 13, d = isqrt|B - A|^2, Q the
// mean of points 3, 4, 15 (sums divided by 3) and E = Q - (B - A) t / d with
// t = (B - A).(Q - mid(A, B)) / d (integer divisions); P0 and P2 =
// E +/- (B - A)(1 + widen) / 2 and P1 = E + perp(B - A) h (1 + lengthen) / d
// with h = isqrt|E - point 14|^2, so P1 lies h (1 + lengthen) from E at
// right angles to A-B (f32, each coordinate truncated). -4002 when A equals
// B, -4003 for a null argument.
int32_t fmLandmarkEllipse(const FacePoint pts16[16], int32_t pts[6], float widen, float lengthen);

#endif  // FACEMASK_LANDMARKS_H_
