// histogram_match.cc: decile matching of two 256-bin histograms. Integer
// arithmetic throughout; divisions truncate toward zero.
#include "image/histogram_match.h"

namespace {

constexpr int kTop = 255;

// Deciles d[0..10] of hist: d[0] = 0; d[k] is the smallest level, at least
// d[k-1] + 1 (at least 0 for k = 1), where the cumulative count reaches
// k * count / 10. The search ends at 255, so once a decile is 255 (reached or
// not) all later ones are 255.
void histogramDeciles(const uint32_t hist[256], int32_t count, int d[11]) {
  d[0] = 0;
  int level = -1;    // last level added to cum
  uint64_t cum = 0;  // count of bins 0..level
  for (int k = 1; k <= 10; ++k) {
    if (d[k - 1] >= kTop) {
      d[k] = kTop;
      continue;
    }
    const int64_t target = int64_t(k) * count / 10;
    const int start = k == 1 ? 0 : d[k - 1] + 1;
    while (level < start) cum += hist[++level];
    while (level < kTop && int64_t(cum) < target) cum += hist[++level];
    d[k] = level;
  }
}

// Dark-end correction: the levels below the first decile (or below the first
// decile S[k] >= 4 when the second decile is at most 3) follow a line through
// a decile pair instead of the segment from level 0; clamped at 0.
void correctDarkEnd(uint8_t lut[256], const int s[11], const int r[11]) {
  if (!(r[1] > s[1] && s[1] < s[2])) return;
  if (s[2] > 3) {
    for (int x = s[0]; x < s[1]; ++x) {
      const int v = r[1] - (r[2] - r[1]) * (s[1] - x) / (s[2] - s[1]);
      lut[x] = uint8_t(v < 0 ? 0 : v);
    }
    return;
  }
  int k = 4;
  for (int i = 3; i <= 9; ++i) {
    if (s[i] >= 4) {
      k = i;
      break;
    }
  }
  if (s[k] >= kTop) return;
  // A line through (S[k], R[k]) with the mean of the slopes on both sides.
  const int nk = (r[k] - r[k - 1]) * (s[k + 1] - s[k]) + (r[k + 1] - r[k]) * (s[k] - s[k - 1]);
  const int dk = 2 * (s[k + 1] - s[k]) * (s[k] - s[k - 1]);
  for (int x = s[0]; x < s[k]; ++x) {
    const int v = r[k] - (s[k] - x) * nk / dk;
    lut[x] = uint8_t(v < 0 ? 0 : v);
  }
}

// Bright-end correction: from the highest decile S[k] <= 239 up to S[10] - 1
// the table runs from (S[k], R[k]) towards E at S[k+1]; at most 255.
void correctBrightEnd(uint8_t lut[256], const int s[11], const int r[11], int32_t identityTop) {
  int k = 0;
  for (int i = 0; i <= 10; ++i) {
    if (s[i] <= 239) k = i;
  }
  if (k < 2 || k > 9 || !(r[k] < s[k]) || !(s[k] > s[k - 1]) || !(s[10] > s[k])) return;
  const int e = identityTop != 0 ? s[k + 1] : r[k + 1];
  for (int x = s[k]; x < s[10]; ++x) {
    const int v = r[k] + (x - s[k]) * (e - r[k]) / (s[k + 1] - s[k]);
    lut[x] = uint8_t(v > kTop ? kTop : v);
  }
}

}  // namespace

int32_t fusHistogramMatchLut(uint8_t lut[256], const uint32_t histSrc[256],
                             const uint32_t histRef[256], int32_t count, int32_t mode,
                             int32_t identityTop) {
  (void)mode;
  int s[11];
  int r[11];
  histogramDeciles(histSrc, count, s);
  histogramDeciles(histRef, count, r);
  // Linear between deciles, R[10] from S[10] up.
  for (int i = 0; i < 10; ++i) {
    for (int x = s[i]; x < s[i + 1]; ++x) {
      lut[x] = uint8_t(r[i] + (x - s[i]) * (r[i + 1] - r[i]) / (s[i + 1] - s[i]));
    }
  }
  for (int x = s[10]; x <= kTop; ++x) lut[x] = uint8_t(r[10]);
  correctDarkEnd(lut, s, r);
  correctBrightEnd(lut, s, r, identityTop);
  return 0;
}
