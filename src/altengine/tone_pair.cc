// tone_pair.cc: the two-frame tone stage.
#include "altengine/tone_pair.h"

#include <math.h>

#include "altengine/gamma_lut.h"
#include "image/alloc.h"
#include "image/histogram_lut.h"
#include "image/numeric.h"

namespace {

// Maps a fused 16-bit luma plane in place to 10-bit values through one lookup curve.
// altToneStagePair measures the range, builds a histogram over it and has altToneLevelsPair derive
// black, white and median. toneGamma turns these into an exponent, and buildToneCurve chains
// gamma, mid-tone and contrast curves into the table applied to each sample. The samples must
// still be at 16 times the 8-bit scale on entry, so the stage cannot be repeated on its own
// output.
constexpr int32_t kCurveMax = kAltCurveSize - 1;
// ln 0.45: the exponent that puts the median at 0.45 of the range.
constexpr float kLnMedianTarget = -0.79850775f;
constexpr float kMinGamma = 0.8f;
constexpr float kMaxGamma = 1.2f;
// The white level is never taken below 256 (16 x 256 = 4096 = the curve).
constexpr int32_t kMinWhite = 256;
constexpr int64_t kMaxBlack = 16;
// Mid-tone curve: linear below 0.018, exponent 1 +- 0.014 per gammaBias unit.
constexpr double kMidToneKnee = 0.018;
constexpr double kMidToneStep = 0.014;

// Bin index, from the top, at which the running count first exceeds bound
// (0 when none does), and the same from the bottom.
inline int32_t binFromTop(const uint32_t* hist, int32_t bins, int64_t bound) {
  return imgBinFromTop(hist, bins, bound, 0);
}
inline int32_t binFromBottom(const uint32_t* hist, int32_t bins, int64_t bound) {
  return imgBinFromBottom(hist, bins, bound, 0);
}

inline const int16_t* lumaRow(const PlanarImage* img, int32_t y) {
  return reinterpret_cast<const int16_t*>(img->plane[0] + int64_t(y) * img->pitch[0]);
}

// gam of step 3: the limit keeps a NaN (a median below black).
float toneGamma(const AltToneLevels& lv, int32_t gammaStrength) {
  // A median at 0.45 of the range gives 1; at 0.25 it gives about 1.74, cut to 1.2.
  // altToneLevelsPair keeps hiP at 256 or more and black at 16 or less, so the divisor is at least
  // 240.
  float g1 = logf(float(lv.med - lv.black) / float(lv.hiP - lv.black)) / kLnMedianTarget;
  if (g1 < kMinGamma) g1 = kMinGamma;
  if (g1 > kMaxGamma) g1 = kMaxGamma;
  // gammaStrength is a percentage of the distance from 1: g1 = 1.2, g0 = -0.1 and strength 50 give
  // 1.05, and strength 0 gives 1.
  return ((g1 + lv.g0) - 1.0f) * float(gammaStrength) * 0.01f + 1.0f;
}

// F = K[G[C]] into curve; scratch holds two curves.
void buildToneCurve(uint16_t* curve, uint16_t* scratch, float gam, int32_t gammaBias,
                    int32_t contrast) {
  altGammaCurve(curve, 12, gam);
  uint16_t* mid = scratch;
  uint16_t* contrastCurve = scratch + kAltCurveSize;
  altMidToneCurve(mid, gammaBias);
  altContrastCurvePair(contrastCurve, contrast);
  // Entry i is read before it is replaced, so composing in place works. Each inner value is an
  // index and must not exceed kCurveMax.
  for (int32_t i = 0; i < kAltCurveSize; ++i) curve[i] = contrastCurve[mid[curve[i]]];
}

}  // namespace

bool altFusedLumaUsable(const PlanarImage* img) {
  return img != nullptr && img->format == IMG_FMT_GRAY16 && img->plane[0] != nullptr &&
         img->width >= 1 && img->height >= 1 && img->pitch[0] / 2 >= img->width;
}

AltToneLevels altToneLevelsPair(const uint32_t* hist, int32_t lo, int32_t hi, int64_t n,
                                int32_t blackPoint, int32_t whitePoint,
                                int32_t ghostOverHighlight) {
  const int32_t bins = hi - lo + 1;
  AltToneLevels lv{};
  lv.lo = lo;
  lv.hi = hi;
  lv.med = lo + binFromTop(hist, bins, n / 2);
  // A larger whitePoint leaves fewer pixels above hiP: 0 allows n / 100 of them, 100 only n /
  // 1000.
  lv.hiP = lo + binFromTop(hist, bins, n / (9 * int64_t(whitePoint) + 100));
  // Without the ghost flag hiP stays within 24 of the maximum: hi = 255 and hiP = 200 give 231.
  if (ghostOverHighlight == 0 && lv.hiP < hi - 23) lv.hiP = hi - 24;
  lv.loP = lo + binFromBottom(hist, bins, n / (9 * int64_t(blackPoint) + 100));
  lv.g0 = 0.0f;
  if (blackPoint >= 1) {
    lv.g0 = -0.002f * float(blackPoint);
    // Uses loP before the adjustment below. With loP at lo + 7 the lift is 0.06, at lo + 20 the
    // drop is -0.24, and from lo + 8 to lo + 16 g0 is unchanged.
    if (lv.loP <= lo + 7) {
      const float lift = float(lo + 8 - lv.loP) * 0.06f;
      lv.g0 += lift < 0.3f ? lift : 0.3f;
    } else if (lv.loP > lo + 16) {
      const float drop = float(lo + 16 - lv.loP) * 0.06f;
      lv.g0 += drop > -0.5f ? drop : -0.5f;
    }
  }
  const int32_t q1 = lo + binFromBottom(hist, bins, n / 100);
  // Keeps loP at most 8 below the 1 % level: q1 = 20 and loP = 5 give 12.
  if (lv.loP < q1 - 7) lv.loP = q1 - 8;
  // blackPoint 0 puts black at loP, 25 midway to lo and 50 at lo. Beyond that it drops by one per
  // 5 units, so 100 gives lo - 10, which may be negative.
  if (blackPoint < 50) {
    lv.black = (int64_t(lv.loP) * (50 - int64_t(blackPoint)) + int64_t(blackPoint) * lo) / 50;
  } else {
    lv.black = lo + (int64_t(blackPoint) - 50) / -5;
  }
  if (lv.black > kMaxBlack) lv.black = kMaxBlack;
  if (lv.hiP < kMinWhite) lv.hiP = kMinWhite;
  return lv;
}

void altMidToneCurve(uint16_t curve[kAltCurveSize], int32_t gammaBias) {
  // Opposite biases give reciprocal exponents: 50 gives 1.7 and -50 gives 1 / 1.7.
  const double b = gammaBias >= 0 ? 1.0 + kMidToneStep * gammaBias
                                  : 1.0 / (1.0 - kMidToneStep * gammaBias);
  // This slope makes the linear part meet the power curve at the knee.
  const double slope = pow(kMidToneKnee, b) / kMidToneKnee;
  for (int32_t i = 0; i < kAltCurveSize; ++i) {
    const double x = double(i) / double(kAltCurveSize);
    const double y = x <= kMidToneKnee ? slope * x : pow(x, b);
    const int32_t v = imgTruncToRange(y * double(kCurveMax) + 0.5, 0, kCurveMax);
    // Stored mirrored at both ends, so the linear part covers the brightest entries and a positive
    // gammaBias brightens.
    curve[kCurveMax - i] = uint16_t(kCurveMax - v);
  }
}

void altSCurve(uint16_t curve[kAltCurveSize], double km1) {
  for (int32_t i = 0; i < kAltCurveSize; ++i) {
    double v;
    if (i < 2048) {
      // The shift is largest at 1024 and 3072 and zero at 0 and 2048, so the halves join. With km1
      // = 0.25, 1024 becomes 768 and 3072 becomes 3328.
      v = double(i) - trunc(double(1024 - (i > 1024 ? i - 1024 : 1024 - i)) * km1);
    } else {
      v = double(i) + trunc(double(1024 - (i > 3072 ? i - 3072 : 3072 - i)) * km1);
    }
    curve[i] = uint16_t(imgTruncToRange(v, 0, kCurveMax));
  }
}

void altContrastCurvePair(uint16_t curve[kAltCurveSize], int32_t contrast) {
  const double k = 0.005 * contrast + 1.0;
  altSCurve(curve, k - 1.0);
}

int32_t altToneStagePair(CvxMemHandle mem, AltEngine* e) {
  if (e == nullptr || !altFusedLumaUsable(e->fusedLuma)) return HDR_ERR_PARAM;
  PlanarImage* img = e->fusedLuma;
  const int32_t W = img->width, H = img->height;

  // Step 1: the range of v and its histogram.
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (int32_t y = 0; y < H; ++y) {
    const int16_t* s = lumaRow(img, y);
    for (int32_t x = 0; x < W; ++x) {
      // Rounds to the 8-bit scale: 7 gives 0, 8 gives 1. The histogram pass must round alike, or
      // its index could leave the bins.
      const int32_t v = (int32_t(s[x]) + 8) >> 4;
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
  }
  const int32_t bins = hi - lo + 1;
  uint32_t* hist = imgMemAllocZeroed<uint32_t>(mem, bins);
  if (hist == nullptr) return HDR_ERR_NOMEM;
  for (int32_t y = 0; y < H; ++y) {
    const int16_t* s = lumaRow(img, y);
    for (int32_t x = 0; x < W; ++x) ++hist[((int32_t(s[x]) + 8) >> 4) - lo];
  }

  // Step 2: the levels.
  const AltParams& prm = e->params;
  const AltToneLevels lv = altToneLevelsPair(hist, lo, hi, int64_t(W) * H, prm.blackPoint,
                                             prm.whitePoint, e->ghostOverHighlight);
  // Released before the next allocation, so a failure there leaks nothing and leaves the image
  // unchanged.
  imgMemRelease(mem, hist);

  // Steps 3 to 7: the combined curve.
  uint16_t* curves = imgMemAllocArray<uint16_t>(mem, 3 * int64_t(kAltCurveSize));
  if (curves == nullptr) return HDR_ERR_NOMEM;
  uint16_t* curve = curves;
  buildToneCurve(curve, curves + kAltCurveSize, toneGamma(lv, prm.gammaStrength), prm.gammaBias,
                 prm.contrast);

  // Step 8: black .. white onto the curve, 10-bit results.
  const int64_t b16 = 16 * lv.black < kMinWhite ? 16 * lv.black : kMinWhite;
  // At least 16 x 256 - 256 = 3840, so the division below never meets zero.
  const int64_t range = 16 * int64_t(lv.hiP) - b16;
  for (int32_t y = 0; y < H; ++y) {
    int16_t* s = reinterpret_cast<int16_t*>(img->plane[0] + int64_t(y) * img->pitch[0]);
    for (int32_t x = 0; x < W; ++x) {
      // With black 0 and hiP 256, sample 2048 gives 2048 x 4095 / 4096 = 2047. Samples outside
      // black to white are limited to the curve's ends.
      int64_t i = (int64_t(s[x]) - b16) * kCurveMax / range;
      i = i < 0 ? 0 : (i > kCurveMax ? kCurveMax : i);
      s[x] = int16_t(curve[i] >> 2);
    }
  }
  imgMemRelease(mem, curves);
  return HDR_OK;
}
