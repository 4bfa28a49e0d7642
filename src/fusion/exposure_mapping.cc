// exposure_mapping.cc: quantiles, targets and curves of the exposure
// mapping, and the scene classification that sets the levels.
#include "fusion/exposure_mapping.h"

#include <initializer_list>

#include "image/histogram_lut.h"

namespace {

constexpr int32_t kParts = kFusQuantiles - 1;  // 16
constexpr uint32_t kMaxLinear = 4095;
constexpr int32_t kCurveEntries = 4096;
constexpr int32_t kBins = 256;

// The 8-bit code of a 12-bit linear value; wrapped targets beyond the table
// read its last entry.
int32_t codeOf(const HdrEngine* e, uint32_t v) {
  return e->outputLut12[v < kMaxLinear ? v : kMaxLinear];
}

// The lowest bin with a positive count; 0 when there is none.
uint32_t lowestBin(const uint32_t hist[256]) {
  for (int32_t b = 0; b < kBins; ++b) {
    if (hist[b] > 0) return uint32_t(b);
  }
  return 0;
}

// Low end of the brightest frame: 4 bins below the first bin (0..254) at
// which the running sum exceeds m, not below 0; 0 when there is none.
uint32_t brightLowEnd(const uint32_t hist[256], int64_t m) {
  const int32_t b = imgBinFromBottom(hist, kBins - 1, m, -1);
  return b > 4 ? uint32_t(b - 4) : 0;
}

// 255 when bin 255 alone exceeds m, else the highest bin whose upper sum
// exceeds m; 0 when none does (an empty histogram).
int32_t referenceTop(const uint32_t hist[256], int64_t m) {
  return imgBinFromTop(hist, kBins, m, 0);
}

// Mean level of a histogram, 0 when empty.
uint64_t meanLevel(const uint32_t hist[256]) {
  uint64_t weighted = 0, count = 0;
  for (int32_t i = 0; i < kBins; ++i) {
    weighted += uint64_t(i) * hist[i];
    count += hist[i];
  }
  return count != 0 ? weighted / count : 0;
}

// Callers pass bin numbers, before the quantiles are turned into linear values.
int32_t lowSum(const uint32_t q[kFusQuantiles]) {
  return int32_t(q[0] + q[1] + q[2] + q[3] + q[4]);
}

// Dark-frame tests of the highlights flag: a step at k is Qd[k] > 16 with a
// jump of more than 4 bins to Qd[k + 1].
bool darkStep(const uint32_t qd[kFusQuantiles], int32_t k) {
  // The bins are widened to signed 64 bits because an unsigned difference would wrap if the next
  // value were lower. k may be at most 15, as k + 1 is read.
  return qd[k] > 16 && int64_t(qd[k + 1]) - int64_t(qd[k]) > 4;
}

// Widened before the sign change, so that the lowest int32_t can be negated too.
int64_t absolute(int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); }

bool validRole(int32_t i) { return i >= 0 && i < 3; }

}  // namespace

// Starting from n - 1 keeps exact powers of two from rounding up: n = 8 counts 7, 3, 1 and gives
// 3, while n = 9 gives 4.
int32_t hdrCeilLog2(int32_t n) {
  int32_t steps = 0;
  for (int32_t v = n <= 1 ? 0 : n - 1; v > 0; v >>= 1) ++steps;
  return steps;
}

// Found quantiles rise by at least one bin even when a single bin holds everything: 16 samples in
// bin 10 with 4 parts give 10, 11, 12, 13. The mapping code relies on this spacing for its rising
// knots.
void fusHistogramQuantiles(uint32_t* out, uint32_t parts, const uint32_t hist[256], uint32_t n) {
  if (out == nullptr || hist == nullptr) return;
  for (uint32_t k = 1; k <= parts; ++k) out[k] = 255;
  uint64_t sum = 0;
  uint32_t start = 0;
  for (uint32_t k = 1; k <= parts; ++k) {
    if (start > 255) continue;  // the previous quantile was bin 255
    // The product is formed in 64 bits, since k times a large n would not fit in 32.
    const uint64_t target = uint64_t(k) * n / parts;
    for (uint32_t b = start; b < uint32_t(kBins); ++b) {
      sum += hist[b];
      if (sum >= target) {
        out[k] = b;
        start = b + 1;
        break;
      }
    }
  }
}

void fusMappingSlopes(uint32_t* target, const uint32_t* x, uint32_t count, uint32_t halfBase) {
  if (target == nullptr || x == nullptr || count < 2) return;
  const uint32_t last = count - 1;
  target[0] = halfBase != 0 ? x[0] / 2 : 0;
  target[last] = (x[last] + kMaxLinear) / 2;
  const uint32_t span = x[last] - x[0];
  // A zero span means that the first and last quantile coincide; the slope then skips the
  // division.
  const uint32_t s = span != 0 ? (target[last] * 65536u) / span : target[last] * 65536u;
  for (uint32_t k = 1; k < last; ++k) {
    // The first and last targets are fixed above, so this loop fills the inner ones. With x[0] = 0
    // and x[16] = 2047, target[16] is 3071 and s is 98320; at k = 8 the slope is 80963, which
    // takes x[8] = 1000 to 1235.
    target[k] = ((x[k] - x[0]) * ((k * s + (count - k) * 65536u) / count)) >> 16;
  }
  if (target[0] > target[1]) target[0] = target[1] / 2;
}

int32_t fusMappingCurveFill(uint16_t table[4096], const uint32_t* x, const uint32_t* y,
                            uint32_t count, uint32_t shift) {
  if (table == nullptr || x == nullptr || y == nullptr || count == 0) return 0;
  for (uint32_t j = 0; j < x[0] && j < uint32_t(kCurveEntries); ++j) table[j] = 0;
  for (uint32_t k = 0; k + 1 < count; ++k) {
    // Neighbouring quantiles can share one linear value; skipping such a segment avoids a division
    // by zero, and the next rising segment starts at the same x with its own y.
    if (x[k] >= x[k + 1]) continue;
    const int64_t dx = int64_t(x[k + 1]) - x[k];
    const int64_t dy = int64_t(y[k + 1]) - y[k];
    for (uint32_t j = x[k]; j < x[k + 1] && j < uint32_t(kCurveEntries); ++j) {
      // dy is signed, so a falling segment works as well. Knots (100, 50) and (200, 250) give 50 +
      // 50 * 200 / 100 = 150 at j = 150, stored as 600 with shift 2.
      const int64_t v = int64_t(y[k]) + int64_t(j - x[k]) * dy / dx;
      table[j] = shift >= 32 ? 0 : uint16_t(uint64_t(v) << shift);
    }
  }
  const uint32_t end = x[count - 1];
  if (end < uint32_t(kCurveEntries)) {
    // The last knot's own y is approached but not stored: the tail repeats the entry just below
    // it, or 0 when that knot sits at 0.
    const uint16_t below = end > 0 ? table[end - 1] : 0;
    for (uint32_t j = end; j < uint32_t(kCurveEntries); ++j) table[j] = below;
  }
  return 0;
}

int32_t fusExposureOrderCheck(const uint32_t histDark[256], const uint32_t histBright[256],
                              const uint32_t histRef[256]) {
  (void)histDark;  // its mean is not used
  return int32_t(int64_t(meanLevel(histRef)) - int64_t(meanLevel(histBright)));
}

int32_t fusExposureMapping(CvxMemHandle mem, HdrEngine* engine) {
  (void)mem;
  if (engine == nullptr) return 0;
  // These defaults are set ahead of the early returns, so a call with one frame or a missing
  // histogram leaves no levels from the previous call. shadowBoost and darkSceneClass are left
  // alone because they carry over.
  engine->exclusionLevel = 0;
  engine->shadowLevel = 0;
  engine->blendShiftDelta = 0;
  engine->darkHighlightsOnly = 0;
  engine->refBrightGapB = 0;
  engine->refBrightGapC = 0;
  engine->blendShift = 2;
  const int32_t d = engine->darkIndex, b = engine->brightIndex, r = engine->refIndex;
  if (engine->frameCount < 2 || !validRole(d) || !validRole(b) || !validRole(r)) return 0;
  for (int32_t i : {d, b, r}) {
    for (uint32_t* hist : engine->histograms[i]) {
      if (hist == nullptr) return 0;
    }
  }
  const int64_t divisor = engine->sampleDivisor > 0 ? engine->sampleDivisor : 1;
  const int64_t n = int64_t(engine->processRect[2]) * engine->processRect[3] / divisor;
  // The gaps must be in place before fusBuildMappingCurves runs, as its last step reads them and
  // may clear them.
  engine->refBrightGapB = fusExposureOrderCheck(engine->histograms[d][1],
                                                engine->histograms[b][1], engine->histograms[r][1]);
  engine->refBrightGapC = fusExposureOrderCheck(engine->histograms[d][2],
                                                engine->histograms[b][2], engine->histograms[r][2]);
  fusBuildMappingCurves(engine, engine->histograms[d][0], engine->histograms[b][0],
                        engine->histograms[r][0], uint32_t(n < 0 ? 0 : (n > UINT32_MAX ? UINT32_MAX : n)));
  return 0;
}

int32_t fusBuildMappingCurves(HdrEngine* e, const uint32_t histDark[256],
                              const uint32_t histBright[256], const uint32_t histRef[256],
                              uint32_t n, FusMappingKnots* knots) {
  const int32_t dark = e->darkIndex, bright = e->brightIndex, ref = e->refIndex;
  if (!validRole(dark) || !validRole(bright) || !validRole(ref) || e->linearLut8 == nullptr ||
      e->outputLut12 == nullptr || e->frameCurves[dark] == nullptr ||
      e->frameCurves[bright] == nullptr || e->frameCurves[ref] == nullptr) {
    return 0;
  }
  const uint16_t* lin = e->linearLut8;
  // One thousandth of the samples, the count that a running sum must exceed at either end of a
  // histogram, so that a few stray pixels do not set it: n = 60000 gives 60.
  const int64_t m = int64_t(n) / 1000;

  // 1. Quantile bins and the low ends.
  uint32_t qd[kFusQuantiles] = {}, qr[kFusQuantiles] = {}, qb[kFusQuantiles] = {};
  fusHistogramQuantiles(qd, kParts, histDark, n);
  fusHistogramQuantiles(qr, kParts, histRef, n);
  fusHistogramQuantiles(qb, kParts, histBright, n);
  // fusHistogramQuantiles leaves entry 0 unwritten, so the low ends are filled in here, by a
  // different rule for each role.
  qd[0] = lowestBin(histDark);
  qb[0] = brightLowEnd(histBright, m);
  qr[0] = 0;
  const int32_t topRef = referenceTop(histRef, m);

  // 2, 3. Low sums and the dark-scene class.
  const int32_t sD = lowSum(qd), sR = lowSum(qr), sB = lowSum(qb);
  // Kept apart from darkSceneClass, which may still hold a 2 from an earlier call; step 4 must
  // react to a class 2 found in this one.
  bool setClass2 = false;
  // When this test fails, the class of the previous call stays in force.
  if (sR <= 54 && sD <= 24 && sB <= 239) {
    if (sB <= 63) {
      e->darkSceneClass = 3;
    } else if (qr[15] > 250 && qb[12] > 249 && qb[11] <= 250) {
      e->darkSceneClass = 2;
      setClass2 = true;
    } else {
      e->darkSceneClass = 1;
    }
  }

  // 4, 5. The keep-top flag and the dark-highlights flag.
  bool keepTop = !(setClass2 || qr[15] > 223 || (topRef > 251 && sR + sD > 31 && qr[15] > 191));
  bool black = qd[0] == 0;
  // Quantiles rise by at least one bin, so qd[k] cannot be below k - 1. Staying at or below k up
  // to 12 means that at least three quarters of the samples lie in bins 0 to 12.
  for (int32_t k = 1; k <= 12; ++k) black = black && qd[k] <= uint32_t(k);
  bool earlyStep = false;
  for (int32_t k = 0; k <= 13; ++k) earlyStep = earlyStep || darkStep(qd, k);
  const bool lateStep = darkStep(qd, 14) || darkStep(qd, 15);
  e->darkHighlightsOnly = (black || (!earlyStep && lateStep)) ? 1 : 0;
  // Must follow the line that sets keepTop, since it can turn a false result back to true for a
  // nearly black frame.
  if (black && qd[13] <= 13 && qd[14] <= 14 && qd[15] <= 31) keepTop = true;

  // 6. Linear quantiles and their targets.
  for (int32_t k = 0; k < kFusQuantiles; ++k) {
    // From here on the three sets hold linear values instead of bin numbers, so the tests above
    // cannot be moved below this loop, and thresholds now go through lin or codeOf.
    qd[k] = lin[qd[k]];
    qr[k] = lin[qr[k]];
    qb[k] = lin[qb[k]];
  }
  uint32_t td[kFusQuantiles], tr[kFusQuantiles], tb[kFusQuantiles];
  fusMappingSlopes(td, qd, kFusQuantiles, 0);
  fusMappingSlopes(tr, qr, kFusQuantiles, 0);
  // Just the brightest frame asks for a base of half its low end; the reference target at index 0
  // stays 0.
  fusMappingSlopes(tb, qb, kFusQuantiles, 1);

  // 7. Boost state and the form of the lower-knot search.
  bool secondForm = true;
  // A target at or below code 8 for the darkest frame's sixth quantile keeps the second search
  // form and, outside class 3, sets a boost that step 10 uses. Otherwise a boost left from an
  // earlier call, or class 3, selects that form.
  if (codeOf(e, td[6]) > 8) {
    secondForm = e->shadowBoost > 0 || e->darkSceneClass == 3;
  } else if (e->darkSceneClass != 3) {
    e->shadowBoost = n > 250000 ? 1 : 2;
  }
  const bool class3 = e->darkSceneClass == 3;

  // 8. Upper knot K and lower knot J.
  int32_t upper = 8;
  // Finds the highest reference quantile at or below code 240; 8 stands if even the first lies
  // above it.
  for (int32_t k = kParts; k >= 1; --k) {
    if (qr[k] <= lin[240]) {
      upper = k;
      break;
    }
  }
  int32_t stop = -1;
  if (upper > 1) {
    const uint32_t thr = n > 59999 ? lin[192] : lin[160];
    for (int32_t i = 1; i < upper && stop < 0; ++i) {
      const bool hit =
          secondForm ? (tb[i] >= thr || (qr[i] >= lin[16] &&
                                         (tb[i] == 0 || (tr[i] * 1024u) / tb[i] > 256)))
                     : (qr[i] >= lin[64] || tb[i] >= thr);
      if (hit) stop = i;
    }
  }
  int32_t lower = 0;
  // At a hit where the bright target has reached 4095, the knot steps back by one. stop starts at
  // 1, so lower cannot become negative.
  if (stop >= 0) lower = stop - (tb[stop] > 4094 ? 1 : 0);
  if (keepTop) {
    upper = kParts;
    if (stop < 0) lower = 12;
  } else if (stop < 0) {
    lower = upper - 1 < 12 ? upper - 1 : 12;
  }
  // This overrides the search whatever it found: lower goes to the bottom, and upper goes to the
  // top if the reference's fifteenth quantile is still below code 192.
  if (codeOf(e, qb[0]) > 64 || (codeOf(e, qr[1]) > 32 && e->exposureRatioQ10[ref] < 640)) {
    lower = 0;
    if (qr[15] < lin[192]) upper = kParts;
  }
  if (class3 && lower > 0) --lower;

  // 9. Curves onto the reference targets (Tr[0] is 0, so Y = Tr).
  uint32_t y[kFusQuantiles];
  y[0] = tr[0] / 2;
  for (int32_t k = 1; k < kFusQuantiles; ++k) y[k] = tr[k] - y[0];
  // The three curves share one y, so quantiles of equal rank from different frames meet at the
  // same output value. The brightest frame's entries are stored four times larger through shift 2.
  fusMappingCurveFill(e->frameCurves[dark], qd, y, kFusQuantiles, 0);
  fusMappingCurveFill(e->frameCurves[ref], qr, y, kFusQuantiles, 0);
  fusMappingCurveFill(e->frameCurves[bright], qb, y, kFusQuantiles, 2);
  e->blendShiftDelta = 0;
  e->blendShift = 2;

  // 10. Levels from the knots.
  const int32_t u = codeOf(e, qr[upper]);
  int32_t exclusion = u - 16;
  const int32_t v = codeOf(e, qr[lower]);
  int32_t shadow = v;
  if (e->shadowBoost == 2) {
    // Subtracts the largest power of two below v: 20 becomes 20 - 16 = 4, and 16 becomes 8. Values
    // under 2 are left out because the shift count would be negative.
    if (v >= 2) shadow = v - (1 << (hdrCeilLog2(v) - 1));
    // A boost of 2 is used up here, whereas a boost of 1 stays set for later calls.
    e->shadowBoost = 0;
  } else if (e->shadowBoost == 1 && e->darkSceneClass != 0) {
    exclusion = u - 32;
    shadow = codeOf(e, lower >= 2 ? qr[lower - 2] : qr[0]);
  }

  // 11. Top clamp of the reference curve; its start is at least 1.
  int32_t top = kParts;
  // Looks for the highest quantile below the linear maximum. The search ends at 1, so qr[top - 1]
  // is a valid read.
  for (int32_t k = kParts; k >= 1; --k) {
    if (qr[k] <= 4094) {
      top = k;
      break;
    }
  }
  int64_t clampStart = -1;
  if (qr[top - 1] > lin[248]) {
    clampStart = qr[top - 1];
  } else if (qr[top] > lin[248] || (y[top] < lin[160] && topRef <= 247)) {
    clampStart = qr[top];
  }
  if (clampStart >= 0) {
    // The held value is read from the entry before the start, so a start of 0 would index in front
    // of the table.
    if (clampStart < 1) clampStart = 1;
    uint16_t* curve = e->frameCurves[ref];
    // Flattens the finished curve from clampStart upward, so it has to follow the fill in step 9.
    // The other two curves are not touched.
    const uint16_t held = curve[clampStart - 1];
    for (int64_t j = clampStart; j < kCurveEntries; ++j) curve[j] = held;
  }

  // 12. Overrides.
  const int64_t qDark = e->exposureRatioQ10[dark], qRef = e->exposureRatioQ10[ref];
  const int64_t qBright = e->exposureRatioQ10[bright];
  // The order counts: the value of at least 224 set here gives way to 256 below, a level above
  // every 8-bit code.
  if (keepTop) {
    const int32_t c15 = codeOf(e, tr[15]);
    exclusion = c15 > 224 ? c15 : 224;
  }
  // Compares the ratio with 1.2 in integers: for qRef = 1024 the test holds up to qDark = 1228.
  if (qRef > 768 && 10 * qDark < 12 * qRef) exclusion = 256;
  // Holds once qBright exceeds five sixths of qRef, which for 1024 means from 854 on.
  if (12 * qBright > 10 * qRef) shadow = 0;

  // 13. Small frames with a large exposure-order gap.
  if (n <= 199999) {
    const int64_t gap = absolute(e->refBrightGapB) + absolute(e->refBrightGapC);
    const int32_t r1 = codeOf(e, qr[1]);
    // A larger gap needs less brightness to count: above 15 the first reference quantile must
    // exceed code 16, from 6 to 15 it must exceed code 24.
    if ((gap > 15 && r1 > 16) || (gap > 5 && gap <= 15 && r1 > 24)) {
      shadow = 0;
      e->refBrightGapB = 0;
      e->refBrightGapC = 0;
      // The class outlives the call, so this change affects the search of the next one; the knots
      // and curves of this call are already settled.
      if (e->darkSceneClass == 3) e->darkSceneClass = 1;
    }
  }
  // The levels are stored at the end, after the overrides, so an early return above leaves the
  // caller's earlier values in place.
  e->exclusionLevel = exclusion;
  e->shadowLevel = shadow;
  if (knots != nullptr) *knots = FusMappingKnots{upper, lower};
  return 0;
}
