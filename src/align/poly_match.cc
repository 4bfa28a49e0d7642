// poly_match.cc: brightness table from a degree-4 least-squares polynomial
// through 21 quantile pairs of two luma histograms.
#include "align/poly_match.h"

#include <math.h>

#include <utility>

#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kQuantiles = 21;  // q0 = 0, then k * total / 20 for k = 1 to 20
constexpr int32_t kTerms = 5;       // c0 .. c4
constexpr double kMinPivot = 1e-14;

}  // namespace

void alnHistogramQuantiles(const uint32_t hist[256], int32_t total, int32_t q[21]) {
  q[0] = 0;
  int64_t sum = 0;  // counts of every level below `level`
  int32_t level = 0;
  for (int32_t k = 1; k < kQuantiles; ++k) {
    // floor(k * total / 20), formed in 64 bits so large totals cannot wrap.
    const int64_t target = int64_t(k) * total / 20;
    int32_t found = 255;
    while (level < 256) {
      sum += hist[level];
      if (sum >= target) {
        found = level++;
        break;
      }
      ++level;
    }
    q[k] = found;
    if (level >= 256 && found == 255) {
      for (int32_t r = k + 1; r < kQuantiles; ++r) q[r] = 255;
      return;
    }
  }
}

int32_t alnSolve5x5(double a[5][5], double b[5], double c[5]) {
  int32_t col[kTerms];  // col[i]: the unknown held in column i
  for (int32_t i = 0; i < kTerms; ++i) {
    col[i] = i;
    c[i] = 0.0;
  }
  for (int32_t s = 0; s < kTerms - 1; ++s) {
    // Largest magnitude in rows s.., columns s..; the first one found wins.
    int32_t pr = s, pc = s;
    double best = -1.0;
    for (int32_t r = s; r < kTerms; ++r) {
      for (int32_t cc = s; cc < kTerms; ++cc) {
        if (fabs(a[r][cc]) > best) {
          best = fabs(a[r][cc]);
          pr = r;
          pc = cc;
        }
      }
    }
    if (!(best >= kMinPivot)) return 0;
    // Pivot row into row s (right-hand side too), pivot column into column
    // s, remembering which unknown each column now holds.
    for (int32_t cc = 0; cc < kTerms; ++cc) std::swap(a[s][cc], a[pr][cc]);
    std::swap(b[s], b[pr]);
    for (int32_t r = 0; r < kTerms; ++r) std::swap(a[r][s], a[r][pc]);
    std::swap(col[s], col[pc]);
    for (int32_t r = s + 1; r < kTerms; ++r) {
      if (a[r][s] == 0.0) continue;
      const double f = a[r][s] / a[s][s];
      for (int32_t cc = s; cc < kTerms; ++cc) a[r][cc] -= f * a[s][cc];
      b[r] -= f * b[s];
    }
  }
  double x[kTerms];
  for (int32_t i = kTerms - 1; i >= 0; --i) {
    if (a[i][i] == 0.0) return 0;
    double v = b[i];
    for (int32_t j = i + 1; j < kTerms; ++j) v -= a[i][j] * x[j];
    x[i] = v / a[i][i];
  }
  for (int32_t i = 0; i < kTerms; ++i) c[col[i]] = x[i];
  return 1;
}

int32_t alnPolyMatchLut(uint8_t lut[256], const uint32_t histA[256], const uint32_t histB[256],
                        int32_t total) {
  if (lut == nullptr || histA == nullptr || histB == nullptr) return HDR_ERR_PARAM;
  int32_t qa[kQuantiles], qb[kQuantiles];
  alnHistogramQuantiles(histA, total, qa);
  alnHistogramQuantiles(histB, total, qb);

  // Normal equations: n[i][j] = sum x^(i + j), r[i] = sum y x^i.
  double n[kTerms][kTerms] = {};
  double r[kTerms] = {};
  for (int32_t k = 0; k < kQuantiles; ++k) {
    const double x = double(qa[k]) / 255.0, y = double(qb[k]) / 255.0;
    double pw[2 * kTerms - 1];
    pw[0] = 1.0;
    for (int32_t e = 1; e < 2 * kTerms - 1; ++e) pw[e] = pw[e - 1] * x;
    for (int32_t i = 0; i < kTerms; ++i) {
      for (int32_t j = 0; j < kTerms; ++j) n[i][j] += pw[i + j];
      r[i] += y * pw[i];
    }
  }
  double c[kTerms];
  alnSolve5x5(n, r, c);
  for (int32_t i = 0; i < 256; ++i) {
    const double x = double(i) / 255.0;
    const double f = c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * c[4])));
    // Clamped in f64 before the conversion, so a wild fit cannot overflow.
    lut[i] = uint8_t(imgTruncToRange(255.0 * f + 0.5, 0, 255));
  }
  return 0;
}
