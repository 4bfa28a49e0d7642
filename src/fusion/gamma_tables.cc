// gamma_tables.cc: the two power tables and the quartile level table, in
// single precision as the header says (built with -ffp-contract=off, so every
// target computes the same entries).
#include "fusion/gamma_tables.h"

#include <cmath>

#include "image/histogram_lut.h"
#include "image/numeric.h"

namespace {

// Entries of a table of 1 to 16 bits; 0 for any other size.
int32_t tableEntries(int32_t bits) { return bits >= 1 && bits <= 16 ? 1 << bits : 0; }

// trunc(0.5 + y x maxCode), clamped to the u16 range (NaN to 0).
uint16_t tableEntry(float y, int32_t maxCode) {
  return uint16_t(imgTruncToRange(double(0.5f + y * float(maxCode)), 0, 65535));
}

// table[i] = trunc(0.5 + curve(i x (1 / M)) x M) for the 2^bits entries.
template <typename Curve>
void fillTable(uint16_t* table, int32_t bits, Curve curve) {
  const int32_t entries = tableEntries(bits);
  if (table == nullptr || entries == 0) return;
  const int32_t maxCode = entries - 1;
  const float step = 1.0f / float(maxCode);
  for (int32_t i = 0; i < entries; ++i) table[i] = tableEntry(curve(float(i) * step), maxCode);
}

}  // namespace

void tmIdentityCurve(uint16_t* table, int32_t n) {
  for (int32_t i = 0; i < n; ++i) table[i] = uint16_t(i);
}

void tmGammaTable(uint16_t* table, float g, int32_t bits) {
  const float p = 1.0f / g;
  const float a = 2.0f * std::pow(32.0f, 1.0f / (p - 1.0f));
  const float b = std::pow(a, p);
  fillTable(table, bits,
            [=](float x) { return (b > 0.0f && x <= b) ? x * a / b : std::pow(x, g); });
}

void tmGammaTableSmooth(uint16_t* table, float g, int32_t bits) {
  const float p = 1.0f / g;
  const float k = 2.0f * std::pow(32.0f, float(1.0 / (double(p) - 1.0)));
  const float top = std::pow(k, p);
  const float slope = float(double(p) * std::pow(double(k), double(p) - 1.0));
  fillTable(table, bits, [=](float x) {
    if (k > 0.0f && x <= k) {
      const float u = x / k, v = (k - x) / k;
      return (top * (3.0f - 2.0f * u) - k * slope * v) * (u * u) + 32.0f * k * u * (v * v);
    }
    return std::pow(x, p);
  });
}

void tmGammaLutFromHistograms(uint16_t table[256], float ratio, const uint32_t histA[256],
                              const uint32_t histB[256], const PlanarImage* image) {
  if (table == nullptr || histA == nullptr || histB == nullptr || image == nullptr) return;
  const int64_t q = int64_t(image->width) * image->height / 4;
  const int32_t qB = imgBinFromBottom(histB, 256, q, 0), qA = imgBinFromBottom(histA, 256, q, 0);
  // ln 1 = +0 and ln 0 = -inf give the infinite and NaN cases of the table.
  float gamma = std::log(float(qB) / 255.0f) / std::log(float(qA) / 255.0f);
  if (ratio < 1.0f) gamma = gamma / ratio;
  if (gamma > 2.0f) {
    tmGammaTableSmooth(table, 2.0f, 8);
  } else if (gamma > 1.00001f) {
    tmGammaTableSmooth(table, gamma, 8);
  } else if (gamma >= 0.99999f) {
    tmIdentityCurve(table, 256);
  } else if (gamma >= 0.5f) {
    tmGammaTable(table, 1.0f / gamma, 8);
  } else if (gamma < 0.5f) {
    tmGammaTable(table, 2.0f, 8);
  } else {
    tmIdentityCurve(table, 256);  // not a number
  }
}
