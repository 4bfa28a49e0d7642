// tone_curves.cc: contrast, strength, global and per-frame tone curves. The
// floating-point forms are evaluated exactly as written (no contraction), so
// every target builds the same tables.
#include "fusion/tone_curves.h"

#include <cmath>

#include "image/numeric.h"

namespace {

constexpr int32_t kMaxCode12 = 4095;

// floor(s x i / b) for b > 0, any sign of s, in 64 bits so no strength
// overflows; clamped to the i32 range.
int32_t floorScaled(int32_t s, int32_t i, int32_t b) {
  int64_t a = int64_t(s) * i;
  int64_t q = a / b;
  if (a % b != 0 && a < 0) --q;
  return int32_t(q < INT32_MIN ? INT32_MIN : (q > INT32_MAX ? INT32_MAX : q));
}

// Clamps a 64-bit curve value into lo..hi.
int32_t clamp64(int64_t v, int32_t lo, int32_t hi) {
  return int32_t(v < lo ? lo : (v > hi ? hi : v));
}

// Replaces T[lo..lo+79] by the ramp a + trunc(k (b - a) / 80) between the
// values at lo and hi; the division truncates toward zero.
void joinRamp(int32_t* t, int32_t lo, int32_t hi) {
  int32_t a = t[lo];
  int32_t b = t[hi];
  for (int32_t k = 0; k < 80; ++k) t[lo + k] = a + k * (b - a) / 80;
}

}  // namespace

// c(i) dips below the identity around 368 and rises above it around 2416;
// k = (1 + 0.005 s) - 1 in this form, deviations truncated toward zero and
// the curve clamped to 0..4095 (it stays inside for s up to 200).
int32_t tmBuildContrastCurve(HdrEngine* engine, CvxMemHandle, int32_t s) {
  if (engine->globalCurve == nullptr || engine->outputCurve8 == nullptr) return HDR_ERR_NOMEM;
  if (engine->contrastCurrent != 0 && engine->contrastKey == s) return HDR_OK;
  const double k = (1.0 + 0.005 * double(s)) - 1.0;
  uint16_t* curve = engine->globalCurve;
  uint8_t* out8 = engine->outputCurve8;
  for (int32_t i = 0; i <= kMaxCode12; ++i) {
    int64_t wide;
    if (i <= 736) {
      int32_t dip = 368 - std::abs(i - 368);
      wide = int64_t(i) - imgTruncToI32(double(dip) * k);
    } else {
      int32_t rise = 1679 - std::abs(i - 2416);
      wide = int64_t(i) + imgTruncToI32(double(rise) * k);
    }
    int32_t c = clamp64(wide, 0, kMaxCode12);
    curve[i] = uint16_t(c);
    out8[i] = uint8_t(c >> 4);
  }
  engine->contrastKey = s;
  engine->contrastCurrent = 1;
  return HDR_OK;
}

// An 8-bit curve through (0, 0), (2048, 128) and the top of the range with
// slopes (1 -+ s/100) / 16 on the outer quarters, (1 + s/100) / 16 between
// and (1 + 2s/100) / 16 near the middle, joined by two 80-entry ramps.
// Entries are clamped to 0..255 (they stay inside for s in 0..100, where the
// clamp changes nothing).
int32_t tmBuildStrengthCurve(HdrEngine* engine, CvxMemHandle, int32_t s) {
  if (engine->strengthCurve8 == nullptr) return HDR_ERR_NOMEM;
  if (engine->strengthKey == s) return HDR_OK;
  // Entries are computed in 64 bits and kept within 0..255 before the ramps,
  // so that no strength overflows.
  int32_t t[kHdrCurveEntries];
  auto level = [](int64_t v) { return clamp64(v >> 4, 0, 255); };
  for (int32_t i = 1; i <= 1023; ++i) {
    int64_t d = floorScaled(s, i, 100);
    t[i] = level(i - d);
    t[2048 - i] = level(2048 - i - d);
    t[2048 + i] = level(2048 + i + d);
    t[4096 - i] = level(4095 - i + d);
  }
  int64_t d1024 = floorScaled(s, 1024, 100);
  t[0] = 0;
  t[1024] = level(1024 - d1024);
  t[2048] = 128;
  t[3072] = level(3071 + d1024);
  for (int32_t i = 1; i <= 499; ++i) {
    int64_t e = floorScaled(s, i, 50);
    t[2048 - i] = level(2048 - i - e);
    t[2048 + i] = level(2048 + i + e);
  }
  joinRamp(t, 1511, 1590);
  joinRamp(t, 2510, 2589);
  for (int32_t i = 0; i < kHdrCurveEntries; ++i) engine->strengthCurve8[i] = uint8_t(t[i]);
  engine->strengthKey = s;
  return HDR_OK;
}

// g = g0 x gain with g0 = 1 + 0.014 bias (bias >= 0) or 1 / (1 - 0.014 bias);
// f(x) = x^g with a linear toe x t below 0.018 (t = 0.018^g / 0.018); the
// curve over [lo, hi) is 4095 - min(floor(0.5 + 4095 f(x)), 4095), reflected
// about the range's centre, 0 below lo and 4095 from hi on. The composed
// output table maps i to the contrast table's byte at globalCurve[i].
int32_t tmBuildGlobalCurve(HdrEngine* engine, CvxMemHandle, int32_t bias, int32_t lo,
                           int32_t hi, double gain) {
  if (lo < 0 || hi > kHdrCurveEntries || lo > hi) return HDR_ERR_PARAM;
  if (engine->globalCurve == nullptr || engine->outputCurve8 == nullptr) return HDR_ERR_NOMEM;
  uint16_t* curve = engine->globalCurve;
  double g0 = bias >= 0 ? 1.0 + 0.014 * double(bias) : 1.0 / (1.0 - 0.014 * double(bias));
  double g = g0 * gain;
  if (lo == 0 && hi == kHdrCurveEntries && bias == 0 && std::fabs(gain - 1.0) < 1e-8) {
    for (int32_t i = 0; i < kHdrCurveEntries; ++i) curve[i] = uint16_t(i);
  } else {
    double t = std::pow(0.018, g) / 0.018;
    for (int32_t i = 0; i < lo; ++i) curve[i] = 0;
    for (int32_t i = hi; i < kHdrCurveEntries; ++i) curve[i] = uint16_t(kMaxCode12);
    int32_t n = hi - lo;
    for (int32_t k = 0; k < n; ++k) {
      double x = double(k) / double(n);
      double f = x <= 0.018 ? x * t : std::pow(x, g);
      int32_t v = imgTruncToRange(std::floor(0.5 + 4095.0 * f), 0, kMaxCode12);
      curve[hi - 1 - k] = uint16_t(kMaxCode12 - v);
    }
  }
  uint8_t* out8 = engine->outputCurve8;
  uint8_t* scratch = out8 + kHdrOutputCurveScratch;
  for (int32_t i = 0; i < kHdrCurveEntries; ++i) scratch[i] = out8[i];
  for (int32_t i = 0; i < kHdrCurveEntries; ++i) out8[i] = scratch[curve[i]];
  // The tables no longer hold the plain contrast curve: the next contrast
  // build must run even with the same strength.
  engine->contrastCurrent = 0;
  return HDR_OK;
}

// The identity for every ratio: the exposure mapping replaces frame curves
// later in a call with two or three frames.
int32_t tmBuildFrameCurve(CvxMemHandle, double, uint16_t* curve) {
  if (curve == nullptr) return HDR_ERR_NOMEM;
  for (int32_t i = 0; i < kHdrCurveEntries; ++i) curve[i] = uint16_t(i);
  return HDR_OK;
}
