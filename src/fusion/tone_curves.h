// tone_curves.h: the main engine's 4096-entry tone curves over the 12-bit
// linear domain: the contrast S-curve, the strength curve, the global gamma
// curve composed into the 8-bit output table, and the per-frame curves.
#ifndef FUSION_TONE_CURVES_H_
#define FUSION_TONE_CURVES_H_

#include <stdint.h>

#include "engine/engine.h"

// Contrast S-curve of strength s into globalCurve (12-bit) and outputCurve8
// (its top 8 bits); skipped when both already hold strength s as built.
// 0, or 4 when a curve buffer is missing.
int32_t tmBuildContrastCurve(HdrEngine* engine, CvxMemHandle mem, int32_t s);

// Piecewise-linear 8-bit strength curve of strength s into strengthCurve8;
// skipped when strengthKey is s. 0, or 4 when the buffer is missing.
int32_t tmBuildStrengthCurve(HdrEngine* engine, CvxMemHandle mem, int32_t s);

// Gamma curve for bias and gain over inputs [lo, hi) into globalCurve, then
// composed into outputCurve8 (global curve first, contrast curve second).
// Must follow tmBuildContrastCurve. 0; 2 unless 0 <= lo <= hi <= 4096;
// 4 when a curve buffer is missing.
int32_t tmBuildGlobalCurve(HdrEngine* engine, CvxMemHandle mem, int32_t bias, int32_t lo,
                           int32_t hi, double gain);

// A frame's 12-bit curve for exposure ratio r: the identity (frame
// preparation passes r >= 1). 0, or 4 for a null curve.
int32_t tmBuildFrameCurve(CvxMemHandle mem, double r, uint16_t* curve);

#endif  // FUSION_TONE_CURVES_H_
