// train_boost.cc: the boosting arithmetic of one stage.
#include "train_boost.h"

#include <algorithm>
#include <cmath>

namespace ft {

// Lays the samples out as faces, others, validation, the order that the later loops rely on.
// Validation samples keep label 1 and weight 0, so they never steer a feature. With 1000 faces
// each one starts at 0.0005.
void StageSet::reset(int32_t faceCount, int32_t otherCount, int32_t validationCount) {
  faces = faceCount;
  others = otherCount;
  validation = validationCount;
  const int32_t n = faceCount + otherCount + validationCount;
  label.assign(size_t(n), 1);
  weight.assign(size_t(n), 0.0);
  sum.assign(size_t(n), 0);
  for (int32_t i = 0; i < faceCount; ++i) weight[size_t(i)] = 0.5 / faceCount;
  for (int32_t i = faceCount; i < faceCount + otherCount; ++i) {
    label[size_t(i)] = -1;
    weight[size_t(i)] = 0.5 / otherCount;
  }
}

namespace {

// Both loops stop at faces + others, which leaves the validation bins out of the sums.
void histograms(const uint8_t* bins, const StageSet& set, double* wp, double* wn) {
  for (int32_t b = 0; b < FD_TABLE_BINS; ++b) wp[b] = wn[b] = 0.0;
  for (int32_t i = 0; i < set.faces; ++i) wp[bins[i]] += set.weight[size_t(i)];
  for (int32_t i = set.faces; i < set.faces + set.others; ++i) wn[bins[i]] += set.weight[size_t(i)];
}

}  // namespace

double zOf(const uint8_t* bins, const StageSet& set) {
  double wp[FD_TABLE_BINS], wn[FD_TABLE_BINS];
  histograms(bins, set, wp, wn);
  double z = 0.0;
  // Each class weighs 0.5 in all, so equal histograms give Z = 0.5 and classes that share no bin
  // give 0.
  for (int32_t b = 0; b < FD_TABLE_BINS; ++b) z += std::sqrt(wp[b] * wn[b]);
  return z;
}

void tableOf(const uint8_t* bins, const StageSet& set, int16_t table[FD_TABLE_BINS]) {
  double wp[FD_TABLE_BINS], wn[FD_TABLE_BINS];
  histograms(bins, set, wp, wn);
  // Smoothing along the bins: neighbouring responses should score alike.
  double sp[FD_TABLE_BINS], sn[FD_TABLE_BINS];
  for (int32_t b = 0; b < FD_TABLE_BINS; ++b) {
    // An end bin has no outer neighbour and stands in for it: bin 0 takes 0.75 of itself and 0.25
    // of bin 1.
    const int32_t lo = b > 0 ? b - 1 : b, hi = b < FD_TABLE_BINS - 1 ? b + 1 : b;
    sp[b] = 0.25 * wp[lo] + 0.5 * wp[b] + 0.25 * wp[hi];
    sn[b] = 0.25 * wn[lo] + 0.5 * wn[b] + 0.25 * wn[hi];
  }
  // Keeps the logarithm finite in empty bins; a bin that neither class reaches scores log(1) = 0.
  const double eps = 1e-2 / FD_TABLE_BINS;
  for (int32_t b = 0; b < FD_TABLE_BINS; ++b) {
    double h = kShrink * 0.5 * std::log((sp[b] + eps) / (sn[b] + eps));
    // The cap bounds an entry to 2 x 4096 = 8192, well within int16_t. Below it, three times as
    // much face weight gives 0.35 x ln 3 = 0.385, stored as 1575.
    h = std::fmin(std::fmax(h, -kTableCap), kTableCap);
    table[b] = int16_t(std::lround(h * kTableUnit));
  }
}

void applyTable(const uint8_t* bins, const int16_t table[FD_TABLE_BINS], StageSet* set) {
  const int32_t n = set->size(), train = set->faces + set->others;
  double faces = 0.0, others = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    set->sum[size_t(i)] += table[bins[i]];
    if (i >= train) continue;
    // The weight comes from the whole sum, not from the previous weight, so the scaling below does
    // not build up from feature to feature.
    const double w = std::exp(-set->label[size_t(i)] * set->sum[size_t(i)] / kTableUnit);
    set->weight[size_t(i)] = w;
    (i < set->faces ? faces : others) += w;
  }
  // Each class keeps half of the weight, so that neither swamps the other.
  for (int32_t i = 0; i < train; ++i)
    set->weight[size_t(i)] *= i < set->faces ? 0.5 / faces : (others > 0.0 ? 0.5 / others : 0.0);
}

int32_t stageThreshold(const StageSet& set, double keep) {
  const int32_t from = set.validation > 0 ? set.faces + set.others : 0;
  const int32_t count = set.validation > 0 ? set.validation : set.faces;
  std::vector<int32_t> sums(set.sum.begin() + from, set.sum.begin() + from + count);
  std::sort(sums.begin(), sums.end());
  // Sums are in ascending order, so k is the number of faces given up. With keep 0.99 and 200
  // faces k is 2, and the third lowest sum minus 1 becomes the threshold: that face passes with a
  // margin of exactly 1.
  const size_t k = size_t(std::floor((1.0 - keep) * double(sums.size())));
  return sums.empty() ? 0 : sums[std::min(k, sums.size() - 1)] - 1;
}

// Needs at least one value. It works on its own copy, because nth_element reorders it; below 100
// values the percentiles are the minimum and maximum.
void binMapping(std::vector<int32_t> a, int32_t* offset14, int32_t* scale) {
  const size_t n = a.size();
  std::nth_element(a.begin(), a.begin() + n / 100, a.end());
  // The offset (lo x 2^14) must stay within 2^30.
  const int64_t lo = std::min<int64_t>(std::max<int64_t>(a[n / 100], -65536), 65535);
  std::nth_element(a.begin(), a.begin() + (n - 1 - n / 100), a.end());
  int64_t hi = a[n - 1 - n / 100];
  // Keeps the divisor positive when the values are nearly all equal, or when clamping lo has put
  // it above hi.
  if (hi - lo < 48) hi = lo + 48;
  *offset14 = int32_t(-lo);
  *scale = int32_t((int64_t(47) << 21) / (hi - lo));
}

}  // namespace ft
