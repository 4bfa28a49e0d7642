// tone_stage_curves.cc: tables of the tone-curve stage. The gamma table is
// computed in double precision; the stretch curves in 64-bit integers.
#include "fusion/tone_stage_curves.h"

#include <cmath>

#include "fusion/gamma_tables.h"
#include "image/histogram_lut.h"
#include "image/numeric.h"

namespace {

// Fills lookup tables for remapping luma: two for a 12-bit tone step, driven by an exponent and an
// amount that small helpers derive from settings, and stretch curves made of straight segments.
// The stretch builders share one helper that clips a segment's index range to the table and its
// values to 16 bits, so a range may be empty or run past the ends. Two of the stretch builders
// write the identity first and stop there when their levels leave no range to stretch. Nothing is
// kept between calls.
constexpr int32_t kToneMax = kTmToneEntries - 1;
constexpr int32_t kRawMax = kTmRawEntries - 1;
constexpr int32_t kBins = 256;
// Gamma of the tone step: 0.014 per bias step from the neutral bias 3.
constexpr int32_t kNeutralBias = 3;
constexpr double kGammaStep = 0.014;
// The linear toe of the gamma curve ends at x = 0.018.
constexpr double kToe = 0.018;
// Contrast: the dark half pivots at 368 (up to 736), the bright at 2416.
constexpr int32_t kDarkPivot = 368;
constexpr int32_t kBrightPivot = 2416;
// The bright offset falls to zero at both ends of its half: 2416 - 1679 = 737, the first entry
// after the dark half, and 2416 + 1679 = 4095. The table therefore joins up without a step.
constexpr int32_t kBrightSpan = 1679;
// Reference bins 0..16 are the dark share of tmCurveFromPercentiles.
constexpr int32_t kDarkBins = 17;
constexpr int64_t kDarkPercentLimit = 10;

bool curveBits(int32_t bits) { return bits >= 8 && bits <= 16; }

// Entries x0..x1 (clipped to the curve) = y0 + (x - start) x dy / dx; dx = 0
// gives y0.
void segment(uint16_t* curve, int32_t n, int64_t x0, int64_t x1, int64_t start, int64_t y0,
             int64_t dy, int64_t dx) {
  const int64_t first = x0 < 0 ? 0 : x0;
  const int64_t last = x1 > n - 1 ? n - 1 : x1;
  for (int64_t x = first; x <= last; ++x) {
    // Multiplying before dividing keeps the fraction of a shallow slope: x - start = 25, dy = 40
    // and dx = 50 give 20, where dy / dx taken first would give 0.
    const int64_t v = y0 + (dx != 0 ? (x - start) * dy / dx : 0);
    curve[x] = uint16_t(v < 0 ? 0 : (v > 65535 ? 65535 : v));
  }
}

// The first bin from start whose running count from start exceeds t, or -1.
int32_t firstBinAbove(const uint32_t hist[256], int32_t start, uint64_t t) {
  const int32_t from = start < 0 ? 0 : start;
  if (from >= kBins) return -1;
  const int32_t bin = imgBinFromBottom(hist + from, kBins - from, int64_t(t), -1);
  // The search ran on a shifted array, so from is added back; a negative result means no bin and
  // must not be shifted.
  return bin < 0 ? -1 : from + bin;
}

}  // namespace

double tmToneGammaExponent(int32_t gammaBias) {
  if (gammaBias >= kNeutralBias) return 1.0 + double(gammaBias - kNeutralBias) * kGammaStep;
  return 1.0 / (1.0 + double(kNeutralBias - gammaBias) * kGammaStep);
}

int32_t tmToneContrastAmount(int32_t strength, bool faces) {
  if (faces) return 0;
  // The two forms meet, since 2 x 25 - 25 = 25; strength 26 then gives 27.
  return strength < 26 ? 25 : 2 * strength - 25;
}

void tmToneMirroredGamma(uint16_t m[kTmToneEntries], double g) {
  // With this slope the straight toe reaches 0.018^g at x = 0.018, which is the power curve's own
  // value there, so the parts join without a jump.
  const double toeSlope = std::pow(kToe, g) / kToe;
  for (int32_t i = 0; i < kTmToneEntries; ++i) {
    const double x = double(i) / double(kTmToneEntries);
    const double y = x <= kToe ? x * toeSlope : std::pow(x, g);
    const int32_t v = imgTruncToRange(std::floor(y * double(kToneMax) + 0.5), 0, kToneMax);
    m[kToneMax - i] = uint16_t(kToneMax - v);
  }
}

void tmToneContrastTable(uint16_t q[kTmToneEntries], int32_t k) {
  const double a = 0.005 * double(k);
  for (int32_t i = 0; i < kTmToneEntries; ++i) {
    int32_t v;
    if (i <= 2 * kDarkPivot) {
      const int32_t d = i > kDarkPivot ? i - kDarkPivot : kDarkPivot - i;
      // With k = 25, a is 0.125: entry 368 drops by 46 to 322, and the drop shrinks to 0 at
      // entries 0 and 736.
      v = i - imgTruncToI32(std::floor(double(kDarkPivot - d) * a));
    } else {
      const int32_t d = i > kBrightPivot ? i - kBrightPivot : kBrightPivot - i;
      // With the same k, entry 2416 rises by floor(209.875) = 209 to 2625.
      v = i + imgTruncToI32(std::floor(double(kBrightSpan - d) * a));
    }
    q[i] = uint16_t(imgClampI32(v, 0, kToneMax));
  }
}

int32_t tmCurveFromPercentiles(uint16_t* curve, const uint32_t fusedHist[256],
                               const uint32_t refHist[256], int32_t high, int32_t low,
                               int32_t refHigh, int32_t bits, int32_t percent) {
  if (curve == nullptr || fusedHist == nullptr || refHist == nullptr || !curveBits(bits)) {
    return 0;
  }
  const int32_t n = 1 << bits, s = bits - 8;
  uint64_t total = 0;
  for (int32_t i = 0; i < kBins; ++i) total += fusedHist[i];
  const uint64_t share = uint64_t(imgClampI32(percent, 0, 100));
  const uint64_t t = total * share / 100;
  const int32_t refBin = firstBinAbove(refHist, 0, t);
  // low is in the curve's domain, so it is shifted back down to a bin number before the search.
  const int32_t fusedBin = firstBinAbove(fusedHist, low >> s, t);
  const int64_t pR = refBin < 0 ? 0 : int64_t(refBin) << s;
  const int64_t pF = fusedBin < 0 ? 0 : int64_t(fusedBin) << s;
  uint64_t dark = 0;
  for (int32_t i = 0; i < kDarkBins; ++i) dark += refHist[i];
  const uint64_t darkPercent = dark * 100 / (total > 0 ? total : 1);
  const int64_t top = n - 1;
  segment(curve, n, 0, int64_t(low) - 1, 0, 0, 0, 0);
  if (pF < pR || darkPercent > uint64_t(kDarkPercentLimit)) {
    segment(curve, n, low, high, low, 0, refHigh, int64_t(high) - low);
  } else {
    // Example with 8 bits, low 10, high 200, refHigh 220, pF 60 and pR 40: entry 35 gets 25 x 40 /
    // 50 = 20, entry 60 gets 40, entry 130 gets 40 + 70 x 180 / 140 = 130, and entry 200 gets 220.
    segment(curve, n, low, pF - 1, low, 0, pR, pF - low);
    segment(curve, n, pF, high, pF, pR, refHigh - pR, high - pF);
  }
  segment(curve, n, int64_t(high) + 1, top, high, refHigh, top - refHigh, top - high);
  return 0;
}

void tmFaceStretchCurve(uint16_t* curve, int32_t high, int32_t low, int32_t refHigh, int32_t bits) {
  if (curve == nullptr || !curveBits(bits)) return;
  const int32_t n = 1 << bits;
  // Written before the level test so that the early return leaves the identity.
  tmIdentityCurve(curve, n);
  const int64_t lo = low > 0 ? low : 0, m = high < refHigh ? high : refHigh, top = n - 1;
  if (lo >= m) return;
  segment(curve, n, 0, lo - 1, 0, 0, 0, 0);
  segment(curve, n, lo, m, lo, 0, refHigh, m - lo);
  segment(curve, n, m + 1, top, m, refHigh, top - refHigh, top - m);
}

void tmRawStretchTable(uint16_t table[kTmRawEntries], int32_t fusedHigh, int32_t fusedLow,
                       int32_t refHigh, int32_t refLow) {
  tmIdentityCurve(table, kTmRawEntries);
  const int64_t a = 4 * int64_t(fusedHigh), b = 4 * int64_t(fusedLow);
  const int64_t c = 4 * int64_t(refHigh), d = 4 * int64_t(refLow);
  const int64_t u = b > d ? b : d, m = a < c ? a : c;
  if (u >= m) return;
  segment(table, kTmRawEntries, 0, u - 1, 0, 0, d, u);
  // Example with fused levels 200 and 20 and reference levels 220 and 10: u = 80 and m = 800, so
  // entry 80 gets 40, entry 440 gets 40 + 360 x 840 / 720 = 460, and entry 800 gets 880.
  segment(table, kTmRawEntries, u, m, u, d, c - d, m - u);
  if (m < kRawMax) segment(table, kTmRawEntries, m + 1, kRawMax, m, c, kRawMax - c, kRawMax - m);
}
