// gamma_lut.cc: power-curve tables and the quartile-matched tone tables.
// Every curve is evaluated in single precision, as the tables are specified.
#include "altengine/gamma_lut.h"

#include <math.h>

#include "image/histogram_lut.h"
#include "image/numeric.h"

namespace {

// Exponent limits of the quartile match and the band taken as no change.
constexpr float kMaxExponent = 2.0f;
constexpr float kMinExponent = 0.5f;
// The band around 1 keeps the curves away from exponent 1, where their 1 / (1/p - 1) terms would
// divide by zero.
constexpr float kNearOneLow = 0.99999f;
constexpr float kNearOneHigh = 1.00001f;
// Slope of both toes at 0, and the factor in their joint.
constexpr float kToeBase = 32.0f;

inline uint16_t tableEntry(float y, float M, int32_t maxEntry) {
  // The product and the added half are computed in float and only then widened, so the rounding is
  // that of single precision.
  return uint16_t(imgTruncToRange(double(y * M + 0.5f), 0, maxEntry));
}

}  // namespace

void altGammaLut(uint16_t* lut, int32_t bits, float p) {
  if (lut == nullptr || bits < 1 || bits > 16) return;
  const int32_t maxEntry = (1 << bits) - 1;
  const float M = float(maxEntry);
  // For p = 2, a = 32^-2 = 1/1024 and c = sqrt(1/512) = 0.044. At 8 bits the straight toe then
  // covers entries 1 to 11.
  const float a = powf(kToeBase, 1.0f / (1.0f / p - 1.0f));
  const float c = powf(2.0f * a, 1.0f / p);
  lut[0] = 0;
  for (int32_t i = 1; i <= maxEntry; ++i) {
    const float x = float(i) / M;
    const float y = x <= c ? x * (2.0f * a) / c : powf(x, p);
    lut[i] = tableEntry(y, M, maxEntry);
  }
}

void altGammaLutHigh(uint16_t* lut, int32_t bits, float g) {
  if (lut == nullptr || bits < 1 || bits > 16) return;
  const int32_t maxEntry = (1 << bits) - 1;
  const float M = float(maxEntry);
  const float q = 1.0f / g;
  // For g = 2, A = 1/512: at 8 bits entry 1 is already on the power curve, at 16 bits the toe
  // covers entries 1 to 127.
  const float A = 2.0f * powf(kToeBase, 1.0f / (q - 1.0f));
  const float c = powf(A, q);
  const float d = q * powf(A, q - 1.0f);
  lut[0] = 0;
  for (int32_t i = 1; i <= maxEntry; ++i) {
    const float x = float(i) / M;
    float y;
    if (x > A) {
      y = powf(x, q);
    } else {
      const float t = x / A;
      const float s = 1.0f - t;
      // At t = 1 every term with s vanishes and y = c, the power's value at A; at t = 0 y is 0.
      y = c * (t * t) * (3.0f - 2.0f * t) - d * A * s * (t * t) + kToeBase * A * t * (s * s);
    }
    lut[i] = tableEntry(y, M, maxEntry);
  }
}

void altGammaCurve(uint16_t* lut, int32_t bits, float g) {
  if (g > kNearOneHigh) {
    altGammaLutHigh(lut, bits, g);
  } else if (g < kNearOneLow) {
    // altGammaLut takes the darkening power itself, so g = 0.5 is passed as 2.
    altGammaLut(lut, bits, 1.0f / g);
  } else if (lut != nullptr && bits >= 1 && bits <= 16) {
    for (int32_t i = 0; i < (1 << bits); ++i) lut[i] = uint16_t(i);
  }
}

void altGammaFromQuartiles(uint16_t lut[256], const uint32_t histFused[256],
                           const uint32_t histFrame[256], int32_t width, int32_t height,
                           float ratio) {
  if (lut == nullptr || histFused == nullptr || histFrame == nullptr) return;
  // Widened before multiplying so that large images do not overflow 32 bits.
  const int64_t quarter = int64_t(width) * int64_t(height) / 4;
  const int32_t qF = imgBinFromBottom(histFused, 256, quarter, 0);
  const int32_t qX = imgBinFromBottom(histFrame, 256, quarter, 0);
  // With qX = 64 and qF = 128, g is 2.006, limited to 2, and the table maps 64 to 128. If both are
  // 0 the quotient is a NaN, which passes both limits and yields the identity.
  float g = logf(float(qX) / 255.0f) / logf(float(qF) / 255.0f);
  // A ratio below 1 raises the exponent and so brightens more: g = 1.2 with ratio 0.8 becomes 1.5.
  if (ratio < 1.0f) g = g / ratio;
  if (g > kMaxExponent) g = kMaxExponent;
  if (g < kMinExponent) g = kMinExponent;
  altGammaCurve(lut, 8, g);
}

int32_t altMatchLuts(AltEngine* e) {
  if (e == nullptr || e->fused == nullptr || e->fused->plane[0] == nullptr) return HDR_ERR_PARAM;
  const int32_t ref = e->refIndex, dark = e->darkIndex;
  if (ref < 0 || ref > 2 || dark < 0 || dark > 2 || e->histograms[ref] == nullptr ||
      e->histograms[dark] == nullptr) {
    return HDR_ERR_PARAM;
  }
  const PlanarImage* f = e->fused;
  uint32_t hist[256];
  imgHistogram(hist, f->plane[0], f->width, f->height, f->pitch[0]);
  // The quarter count comes from the size of fused, so the frame histograms must cover the same
  // number of pixels for qX to be their quartile.
  altGammaFromQuartiles(e->refToneLut, hist, e->histograms[ref], f->width, f->height,
                        float(e->ratios[ref]));
  altGammaFromQuartiles(e->darkToneLut, hist, e->histograms[dark], f->width, f->height,
                        float(e->ratios[dark]));
  return HDR_OK;
}
