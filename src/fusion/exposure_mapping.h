// exposure_mapping.h: the exposure mapping of a call. Each frame's 4096-entry
// curve in frameCurves becomes a piecewise-linear map of the 12-bit linear
// domain that sends the 16-part quantiles of the frame's thumbnail
// histogram onto one set of targets derived from the reference frame; the
// same quantiles classify the scene and set the levels and flags that later
// stages read (exclusionLevel, shadowLevel, blendShift, blendShiftDelta,
// darkHighlightsOnly, refBrightGapB and refBrightGapC per call;
// shadowBoost and darkSceneClass kept from call to call).
//
// Quantile sets hold 17 values: [0] the low end, [k] the k/16 quantile.
#ifndef FUSION_EXPOSURE_MAPPING_H_
#define FUSION_EXPOSURE_MAPPING_H_

#include <stdint.h>

#include "engine/engine.h"
#include "platform/corvex.h"

constexpr int32_t kFusQuantiles = 17;

// With fewer than two frames only blendShift (2); otherwise, with
// n = processRect width x height / sampleDivisor, the order-check gaps of
// the second and third histograms of the darkest, brightest and reference
// frames, then fusBuildMappingCurves on their luma histograms. Per-call
// outputs start from their creation values (0). Always 0.
int32_t fusExposureMapping(CvxMemHandle mem, HdrEngine* engine);

// Mean level sum(i h[i]) / sum(h[i]) of each histogram (0 when empty), in
// unsigned 64-bit arithmetic; returns mean(ref) - mean(bright).
int32_t fusExposureOrderCheck(const uint32_t histDark[256], const uint32_t histBright[256],
                              const uint32_t histRef[256]);

// The upper and lower knots K and J that fusBuildMappingCurves chose, for
// the tests (the curves do not depend on them, the levels do).
struct FusMappingKnots {
  int32_t upper;
  int32_t lower;
};

// Quantiles, targets, frameCurves of the three roles, the scene class, the
// knots and the levels from the luma histograms of the darkest, brightest and
// reference frames and the nominal sample count n. knots may be null. 0.
int32_t fusBuildMappingCurves(HdrEngine* engine, const uint32_t histDark[256],
                              const uint32_t histBright[256], const uint32_t histRef[256],
                              uint32_t n, FusMappingKnots* knots = nullptr);

// out[k], k = 1..parts: the first bin at which a running sum over the bins
// (never reset) reaches k x n / parts, scanning on from the bin after the
// previous quantile; 255 after a quantile at bin 255. A target that the scan
// does not reach by bin 255 leaves out[k] at 255 (every out[k] is preset)
// and the next quantile scans again from the same start, adding those bins
// to the running sum once more. out[0] is not written.
void fusHistogramQuantiles(uint32_t* out, uint32_t parts, const uint32_t hist[256], uint32_t n);

// Targets of 12-bit quantiles x (count 17): target[0] = x[0] / 2 with
// halfBase, else 0; target[16] = (x[16] + 4095) / 2; between them the slope
// moves linearly from 1 at k = 0 toward S = target[16] / (x[16] - x[0]), in
// Q16 and u32 arithmetic as the code states; then target[0] is halved to
// target[1] / 2 when it lies above target[1]. Quantiles spanning 0..4095 come
// out unchanged.
void fusMappingSlopes(uint32_t* target, const uint32_t* x, uint32_t count, uint32_t halfBase);

// The piecewise-linear curve through (x[k], y[k]): entries x[k] to
// x[k + 1] - 1 of each rising segment get (y[k] + (j - x[k]) (y[k + 1] -
// y[k]) / (x[k + 1] - x[k])) << shift (division truncating, 0 for a shift of
// 32 or more), entries below x[0] 0, entries from x[count - 1] on the entry
// below it. 0.
int32_t fusMappingCurveFill(uint16_t table[4096], const uint32_t* x, const uint32_t* y,
                            uint32_t count, uint32_t shift);

// How often n - 1 can be halved before it reaches 0: ceil(log2 n) for n >= 1,
// 0 for n <= 1.
int32_t hdrCeilLog2(int32_t n);

#endif  // FUSION_EXPOSURE_MAPPING_H_
