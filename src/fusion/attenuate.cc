// attenuate.cc: coarse-mode weight attenuation, one group loop for both
// chroma layouts.
#include "fusion/attenuate.h"

namespace {

// Distance of a chroma pair from grey, 0..256.
inline int32_t chromaDistance(int32_t a, int32_t b) {
  return (a > 128 ? a - 128 : 128 - a) + (b > 128 ? b - 128 : 128 - b);
}

inline uint16_t scaled(uint16_t v, int32_t factor, int32_t shift) {
  return uint16_t((int32_t(int16_t(v)) * factor) >> shift);
}

// The groups of one row; pairs(x, &dA, &dB) gives the two chroma distances.
template <typename Pairs>
void attenuateRow(const HdrEngine* engine, const int16_t* maskRow, const uint8_t* darkLuma,
                  uint16_t* plane5Row, uint16_t* plane8Row, uint16_t* plane9Row, Pairs pairs) {
  const int32_t x0 = engine->processRect[0];
  const int32_t x1 = x0 + engine->processRect[2];
  for (int32_t x = x0; x < x1; x += 4) {
    const int32_t m = maskRow[x];
    if (m == 0) continue;
    int32_t dA = 0, dB = 0;
    pairs(x, &dA, &dB);
    uint16_t* values[4] = {&plane8Row[x], &plane9Row[x], &plane8Row[x + 2], &plane9Row[x + 2]};
    for (uint16_t* v : values) {
      if (dB <= 31 && dA <= 7) {
        *v = scaled(*v, dA + (dB >> 2), 4);
      } else if (dA < 33 || dA > 64) {
        *v = 0;
      } else {
        *v = scaled(*v, 64 - dA, 5);
      }
    }
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t d = 256 - darkLuma[x + i];
      if (d < 16) plane5Row[x + i] = scaled(plane5Row[x + i], d, 4);
    }
    for (uint16_t* v : values) *v = scaled(*v, m, 8);
  }
}

}  // namespace

void fusAttenuateWeights80x(const HdrEngine* engine, const int16_t* maskRow, int32_t row,
                            const uint8_t* darkLuma, const uint8_t*, const uint8_t* darkChroma,
                            const uint8_t* refChroma, int32_t, int32_t, uint16_t* plane5Row,
                            uint16_t* plane8Row, uint16_t* plane9Row, int32_t) {
  const int32_t top = engine->processRect[1];
  if (!(top + 3 < row && row < top + engine->processRect[3] - 4)) return;
  attenuateRow(engine, maskRow, darkLuma, plane5Row, plane8Row, plane9Row,
               [&](int32_t x, int32_t* dA, int32_t* dB) {
                 *dA = chromaDistance(refChroma[x], refChroma[x + 1]);
                 *dB = chromaDistance(darkChroma[x], darkChroma[x + 1]);
               });
}

void fusAttenuateWeights601(const HdrEngine* engine, const int16_t* maskRow, int32_t row,
                            const uint8_t* darkLuma, const uint8_t*, const uint8_t* darkU,
                            const uint8_t* darkV, const uint8_t* refU, const uint8_t* refV, int32_t,
                            int32_t, uint16_t* plane5Row, uint16_t* plane8Row, uint16_t* plane9Row,
                            int32_t) {
  const int32_t top = engine->processRect[1];
  const int32_t offY = engine->frameOffsets[0][1];
  const int32_t absOffY = offY < 0 ? -offY : offY;
  if (!(top + offY <= row && row <= top + engine->processRect[3] - absOffY)) return;
  attenuateRow(engine, maskRow, darkLuma, plane5Row, plane8Row, plane9Row,
               [&](int32_t x, int32_t* dA, int32_t* dB) {
                 *dA = chromaDistance(refU[x >> 1], refV[x >> 1]);
                 *dB = chromaDistance(darkU[x >> 1], darkV[x >> 1]);
               });
}
