// tone_stage_curves.h: the tables of the tone-curve stage: the mirrored gamma
// and the contrast table of its 12-bit tone step, and the piecewise-linear
// stretch curves of the fused luma (from histogram percentiles, the
// three-segment curve used with faces, and the 10-bit table of RAW frames).
//
// Stretch curves are built from segments: entries x0..x1 get
// y0 + (x - x0) x dy / dx, the division truncating toward zero, written in
// the order given so that a later segment overwrites an earlier one. An
// empty range writes nothing; a segment of length 0 (dx = 0) holds y0.
#ifndef FUSION_TONE_STAGE_CURVES_H_
#define FUSION_TONE_STAGE_CURVES_H_

#include <stdint.h>

constexpr int32_t kTmToneEntries = 4096;  // the 12-bit domain of the tone step
constexpr int32_t kTmRawEntries = 1024;   // the 10-bit domain of RAW luma

// Gamma exponent of the tone step: 1 + (bias - 3) x 0.014 from bias 3 up,
// else 1 / (1 + (3 - bias) x 0.014).
double tmToneGammaExponent(int32_t gammaBias);

// Contrast amount of the tone step: 0 with faces, 25 for strength up to 25,
// else 2 strength - 25.
int32_t tmToneContrastAmount(int32_t strength, bool faces);

// M[4095 - i] = 4095 - G(i), G(i) = min(floor(y x 4095 + 0.5), 4095) for
// x = i / 4096 and y = x (0.018^g / 0.018) up to x = 0.018, else x^g, in
// double precision.
void tmToneMirroredGamma(uint16_t m[kTmToneEntries], double g);

// Q[i] = i - floor((368 - |i - 368|) a) up to i = 736, else
// i + floor((1679 - |i - 2416|) a), with a = 0.005 k; clamped to 0..4095.
void tmToneContrastTable(uint16_t q[kTmToneEntries], int32_t k);

// The stretch curve of 2^bits entries (bits 8..16, else nothing is written)
// from the fused and reference histograms and the levels high, low and
// refHigh in the curve's domain (8-bit levels << (bits - 8)). With
// T = sum(fused) x percent / 100 (percent clamped to 0..100), pR the first
// reference bin whose running count exceeds T and pF the first fused bin
// from low >> s whose running count from there exceeds T (both << s, 0
// when none), and darkPercent the share of reference bins 0..16 in
// sum(fused) (taken as at least 1): when pF < pR or darkPercent > 10,
// 0 below low, low..high rising to refHigh, then on to n - 1; otherwise
// 0 below low, low..pF - 1 rising to pR, pF..high from pR to refHigh, then
// on to n - 1. 0.
int32_t tmCurveFromPercentiles(uint16_t* curve, const uint32_t fusedHist[256],
                               const uint32_t refHist[256], int32_t high, int32_t low,
                               int32_t refHigh, int32_t bits, int32_t percent);

// The stretch curve used with faces (2^bits entries, bits 8..16): the
// identity, except when lo = max(low, 0) is below m = min(high, refHigh):
// 0 below lo, lo..m rising to refHigh, then on to n - 1.
void tmFaceStretchCurve(uint16_t* curve, int32_t high, int32_t low, int32_t refHigh, int32_t bits);

// The 1024-entry RAW stretch table from the fused and reference high and
// low levels (8-bit): with a = 4 fusedHigh, b = 4 fusedLow, c = 4 refHigh,
// d = 4 refLow, u = max(b, d) and m = min(a, c), the identity unless u < m;
// then 0..u - 1 rising to d, u..m from d to c, and, when m < 1023, on to
// 1023.
void tmRawStretchTable(uint16_t table[kTmRawEntries], int32_t fusedHigh, int32_t fusedLow,
                       int32_t refHigh, int32_t refLow);

#endif  // FUSION_TONE_STAGE_CURVES_H_
