// detail_gain.cc: the detail-gain table in double precision, with exp and
// tanh evaluated in the order the header gives, so that the entries match
// on every target.
#include "fusion/detail_gain.h"

#include <cmath>

#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kUnity = 1024;
constexpr int32_t kHalf = 32768;
constexpr int64_t kMaxEntry = 65535;

inline int64_t roundedGain(double v) { return imgTruncToI64(0.5 + v); }

}  // namespace

void tmBuildDetailGainLut(uint16_t* table, int32_t strength, int32_t base) {
  if (table == nullptr) return;
  // Negative strengths count as 0 and take the flat table below.
  const double x = double(strength > 0 ? strength : 0) * 1.33 * 0.02;
  if (x == 0.0) {
    for (int32_t i = 0; i < 2 * kHalf; ++i) table[i] = uint16_t(base);
    return;
  }
  const double b = double(base);
  // tanh stays at or below 1, so e^x times base bounds the curve: strength 50 gives x = 1.33 and,
  // with base 1024, a cap of 3871.
  const int64_t capValue = imgTruncToI64(std::exp(x) * b);
  const int64_t cap = capValue < 0 ? 0 : (capValue > kMaxEntry ? kMaxEntry : capValue);
  const double k = 1.0 / (1024.0 * std::pow(x + 0.0625, 0.25));
  table[0] = uint16_t(base);
  int64_t up = 0;
  uint16_t down = 0;
  for (int32_t d = 1; d < kHalf; ++d) {
    // Once up reaches the cap, the exp and tanh calls stop and the last pair is reused. The test
    // for d == 1 forces one evaluation even when the cap is 0, so that down gets a computed value.
    if (d == 1 || up < cap) {
      const double g = std::exp(x * std::tanh(double(d) * k));
      const int64_t v = roundedGain(b * g);
      up = v < kMaxEntry ? v : kMaxEntry;
      down = uint16_t(roundedGain(b / g));
    }
    // Index 65536 - d is -d as an unsigned 16-bit number, so d = 1 fills entries 1 and 65535.
    table[d] = uint16_t(up);
    table[2 * kHalf - d] = down;
  }
  // -32768 has no positive partner, so the loop leaves this entry unset.
  table[kHalf] = table[kHalf + 1];
}

int32_t tmDetailGainLutMain(CvxMemHandle, HdrEngine* e, int32_t strength) {
  if (e == nullptr || e->detailGainLut == nullptr) return HDR_ERR_NOMEM;
  tmBuildDetailGainLut(e->detailGainLut, strength, kUnity);
  return HDR_OK;
}

int32_t tmDetailGainLutRaw(CvxMemHandle mem, HdrEngine* e, int32_t strength) {
  return tmDetailGainLutMain(mem, e, strength);
}
