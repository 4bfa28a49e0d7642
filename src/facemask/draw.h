// draw.h: discs and ellipses drawn into 8-bit face masks. A three-point
// shape {P0.x, P0.y, P1.x, P1.y, P2.x, P2.y} has its centre C at the
// midpoint of P0 and P2 (halved toward zero) and the half axes
// a = isqrt(|P0 - C|^2) and b = isqrt(|P1 - C|^2).
#ifndef FACEMASK_DRAW_H_
#define FACEMASK_DRAW_H_

#include <stdint.h>

#include "facemask/matrix.h"

// Sets every pixel within r of centre (x - cx)^2 + (y - cy)^2 <= r^2,
// clipped to the matrix. -4003 for a null argument, -4002 for a matrix that
// is not 8-bit.
int32_t fmDrawDisc(MaskMatrix* m, const int32_t centre[2], int32_t r, uint8_t value);

// Sets the ellipse of a three-point shape: nothing when a half axis is 0,
// the disc of radius a when a equals b; otherwise, with M the larger and m
// the smaller half axis and the foci C +/- (P - C) isqrt(M^2 - m^2) / M on
// the longer axis, every pixel with |p - C|^2 <= m^2, or with
// |p - C|^2 <= M^2 and isqrt|p - F1|^2 + isqrt|p - F2|^2 <= 2 M. Errors as
// fmDrawDisc.
int32_t fmDrawEllipse(MaskMatrix* m, const int32_t pts[6], uint8_t value);

// The halves on P1's side of the chord P0-P2 of the ellipse and of the disc
// around the chord's midpoint with the radius to P0: a pixel p is drawn
// only when s(p) = (P2.y - P0.y)(p.x - P0.x) + (P2.x - P0.x)(P0.y - p.y)
// and s(P1) have the same sign bit and differ (s(p) ^ s(P1) > 0), so the
// pixels with s(p) = s(P1) are left out. Errors as fmDrawDisc.
int32_t fmDrawHalfEllipse(MaskMatrix* m, const int32_t pts[6], uint8_t value);
int32_t fmDrawHalfDisc(MaskMatrix* m, const int32_t pts[6], uint8_t value);

#endif  // FACEMASK_DRAW_H_
