// gamma_lut.h: the alternative engine's power curves with soft toes, built
// into tables of 2^bits u16 entries (entry i stands for x = i / M, M =
// 2^bits - 1, and holds trunc(y M + 0.5)), and the 256-entry tone tables that
// match a frame's lower quartile to the fused image's.
#ifndef ALTENGINE_GAMMA_LUT_H_
#define ALTENGINE_GAMMA_LUT_H_

#include <stdint.h>

#include "altengine/alt_engine.h"

// A darkening power x^p, p above 1, with a straight toe: a = 32^(1 / (1/p -
// 1)) and c = (2a)^(1/p) in f32; y = x 2a / c for x <= c, else x^p (the
// pieces meet at x = c, y = 2a). Entry 0 is 0 (with p just above 1, a
// underflows to 0 and the toe would be 0 / 0). bits 1 .. 16, else nothing.
void altGammaLut(uint16_t* lut, int32_t bits, float p);

// A brightening power x^(1/g), g above 1, with a cubic toe: q = 1/g, A = 2 x
// 32^(1 / (q - 1)), c = A^q, d = q A^(q - 1) in f32; y = x^q above A, else
// with t = x / A, s = 1 - t: y = c t^2 (3 - 2t) - d A s t^2 + 32 A t s^2, which
// leaves 0 with slope 32 and meets the power at A with its slope. Entry 0 is
// 0 (A underflows to 0 for g just above 1). bits 1 .. 16, else nothing.
void altGammaLutHigh(uint16_t* lut, int32_t bits, float g);

// The curve of exponent g: altGammaLutHigh(g) above 1.00001,
// altGammaLut(1 / g) below 0.99999, else (a NaN too) the identity.
void altGammaCurve(uint16_t* lut, int32_t bits, float g);

// The 256-entry table that maps the frame's lower-quartile level qX onto the
// fused image's qF (each the first bin whose running count exceeds width x
// height / 4, 0 when none does): g = ln(qX / 255) / ln(qF / 255) in f32,
// divided by ratio when ratio is below 1, limited to 0.5 .. 2 (a NaN kept),
// then altGammaCurve(g) at 8 bits.
void altGammaFromQuartiles(uint16_t lut[256], const uint32_t histFused[256],
                           const uint32_t histFrame[256], int32_t width, int32_t height,
                           float ratio);

// refToneLut and darkToneLut from a histogram of the Y plane of fused and the
// reference's and the dark frame's histograms and ratios. 0; 2 for a missing
// image, plane or histogram or a role outside 0 .. 2.
int32_t altMatchLuts(AltEngine* e);

#endif  // ALTENGINE_GAMMA_LUT_H_
