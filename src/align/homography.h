// homography.h: the motion model between two frames and the point mapping
// that every user of it shares.
#ifndef ALIGN_HOMOGRAPHY_H_
#define ALIGN_HOMOGRAPHY_H_

#include <stdint.h>

#include "image/numeric.h"

// A point (x, y) maps to ((a x + b y + tx) / w, (c x + d y + ty) / w) with
// w = 1 - g x - h y. The functions of this module take the three arrays
// separately, so a Homography's members can be passed as they stand.
struct Homography {
  double m[4];  // a, b, c, d
  double t[2];  // tx, ty
  double p[2];  // g, h
};

// Sets m = {1, 0, 0, 1}, t = {0, 0}, p = {0, 0}.
inline void alnSetIdentity(double m[4], double t[2], double p[2]) {
  m[0] = 1.0;
  m[1] = 0.0;
  m[2] = 0.0;
  m[3] = 1.0;
  t[0] = 0.0;
  t[1] = 0.0;
  p[0] = 0.0;
  p[1] = 0.0;
}

// Copies one model's three arrays into another's.
inline void alnCopyModel(const double m[4], const double t[2], const double p[2], double mOut[4],
                         double tOut[2], double pOut[2]) {
  for (int i = 0; i < 4; ++i) mOut[i] = m[i];
  for (int i = 0; i < 2; ++i) {
    tOut[i] = t[i];
    pOut[i] = p[i];
  }
}

// The denominator w = 1 - g x - h y at (x, y), evaluated left to right.
inline double alnDenominator(const double p[2], double x, double y) {
  return 1.0 - p[0] * x - p[1] * y;
}

// The two numerators a x + b y + tx and c x + d y + ty at (x, y).
inline void alnNumerators(const double m[4], const double t[2], double x, double y, double* nu,
                          double* nv) {
  *nu = m[0] * x + m[1] * y + t[0];
  *nv = m[2] * x + m[3] * y + t[1];
}

// Rounds half away from zero (0.5 added to a positive value, subtracted from
// a negative one, then truncated), saturated to [lo, hi]; NaN gives 0.
inline int32_t alnRoundToRange(double v, int32_t lo, int32_t hi) {
  return imgTruncToRange(v > 0.0 ? v + 0.5 : v - 0.5, lo, hi);
}

#endif  // ALIGN_HOMOGRAPHY_H_
