// tone_pair.h: the tone stage of the two-frame road. It runs on the fused
// luma (12-bit, 16 times the 8-bit scale, read as i16) right after the luma
// fusion and leaves a 10-bit tone-mapped luma (0 .. 1023) in its place: black
// and white levels from the histogram of the samples, a gamma curve that
// puts the median at 0.45 of the range, a mid-tone curve, an S-curve, and the
// stretch of black .. white onto the combined curve.
#ifndef ALTENGINE_TONE_PAIR_H_
#define ALTENGINE_TONE_PAIR_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "platform/corvex.h"

// Entries of the 12-bit curves.
constexpr int32_t kAltCurveSize = 4096;

// Levels of the fused luma v = (S + 8) >> 4. Each level is lo plus a bin
// index (bin 0 when the running count never exceeds the bound); every
// division truncates.
struct AltToneLevels {
  int32_t lo;   // smallest and largest v
  int32_t hi;
  int32_t med;  // from the top: the count first exceeds n / 2
  int32_t hiP;  // white level, at least 256
  int32_t loP;  // from the bottom: n / (9 blackPoint + 100), then raised to q1 - 8
  int64_t black;  // black level, at most 16
  float g0;       // exponent bias of the black point
};

// The levels from hist (hi - lo + 1 bins, bin k counting v = lo + k) of n
// samples: med; hiP from the top at n / (9 whitePoint + 100), raised to
// hi - 24 when ghostOverHighlight is 0 and it lies below hi - 23; loP from the
// bottom at n / (9 blackPoint + 100); g0 = 0 for blackPoint below 1, else
// -0.002 blackPoint plus min((lo + 8 - loP) 0.06, 0.3) for loP <= lo + 7 or
// max((lo + 16 - loP) 0.06, -0.5) for loP > lo + 16; q1 from the bottom at
// n / 100, loP = q1 - 8 when loP < q1 - 7; black = (loP (50 - blackPoint) +
// blackPoint lo) / 50 below blackPoint 50, else lo + (blackPoint - 50) / -5,
// at most 16; finally hiP = max(hiP, 256).
AltToneLevels altToneLevelsPair(const uint32_t* hist, int32_t lo, int32_t hi, int64_t n,
                                int32_t blackPoint, int32_t whitePoint,
                                int32_t ghostOverHighlight);

// Mid-tone curve G (4096 entries): b = 1 + 0.014 gammaBias for gammaBias >= 0,
// else 1 / (1 - 0.014 gammaBias); with x = i / 4096, y = (0.018^b / 0.018) x
// up to x = 0.018, else x^b (f64); v = min(trunc(4095 y + 0.5), 4095) and
// G[4095 - i] = 4095 - v: the power acts on the distance from white.
void altMidToneCurve(uint16_t curve[kAltCurveSize], int32_t gammaBias);

// The S-curve of slope factor km1 (f64): K[i] = i - trunc((1024 - |i - 1024|)
// km1) below 2048 and i + trunc((1024 - |i - 3072|) km1) from there, limited
// to 0 .. 4095.
void altSCurve(uint16_t curve[kAltCurveSize], double km1);

// S-curve K (4096 entries) with k = 0.005 contrast + 1 (f64):
// K[i] = i - trunc((1024 - |i - 1024|) (k - 1)) below 2048 and
// i + trunc((1024 - |i - 3072|) (k - 1)) from there, limited to 0 .. 4095
// (a contrast of 200 or more would leave the range).
void altContrastCurvePair(uint16_t curve[kAltCurveSize], int32_t contrast);

// True for a fused luma the stages can read: IMG_FMT_GRAY16 with its plane,
// both sides at least 1 and a pitch of at least 2 x width bytes.
bool altFusedLumaUsable(const PlanarImage* img);

// The tone stage on fusedLuma in place, with the tone words of params and
// ghostOverHighlight: g1 = ln((med - black) / (hiP - black)) / ln 0.45 (f32,
// a float division), limited to 0.8 .. 1.2 with a NaN kept, gam = ((g1 + g0)
// - 1) gammaStrength 0.01 + 1; C = altGammaCurve(gam) at 12 bits (the
// identity for a NaN); F[i] = K[G[C[i]]]; with b16 = min(16 black, 256) and range = 16 hiP - b16 every
// sample S becomes F[clamp((S - b16) 4095 / range, 0, 4095)] >> 2.
// 0; 4 when the histogram or the curves cannot be allocated (nothing
// changed); 2 for a missing or malformed fusedLuma (IMG_FMT_GRAY16).
int32_t altToneStagePair(CvxMemHandle mem, AltEngine* e);

#endif  // ALTENGINE_TONE_PAIR_H_
