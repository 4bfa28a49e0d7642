// attenuate.cc: coarse-mode weight attenuation: one group loop for the
// chroma rows and one for the highlights, over every chroma layout.
#include "fusion/attenuate.h"

namespace {

// Distance of a chroma pair from grey, 0..256.
inline int32_t chromaDistance(int32_t a, int32_t b) {
  return (a > 128 ? a - 128 : 128 - a) + (b > 128 ? b - 128 : 128 - b);
}

// v x factor >> shift on the signed 16-bit value, kept as 16 bits.
template <typename T>
inline T scaled(T v, int32_t factor, int32_t shift) {
  // The cast to int16_t matters for the uint16_t planes, whose values carry a sign: 0xFFF0 counts
  // as -16, and with factor 128 and shift 8 becomes -8, stored as 0xFFF8. The shift rounds down,
  // so -1 times a small positive factor stays -1 instead of reaching 0.
  return T((int32_t(int16_t(v)) * factor) >> shift);
}

// The groups of processRect's columns whose mask value is not 0.
template <typename Mask, typename Group>
void forMaskedGroups(const HdrEngine* engine, const Mask* maskRow, Group group) {
  const int32_t x0 = engine->processRect[0];
  const int32_t x1 = x0 + engine->processRect[2];
  // The mask is sampled at the first column of each group and stands for all four. A width of 10
  // starts groups at 0, 4 and 8 from x0, so the rows must extend to the end of the last whole
  // group, column 11.
  for (int32_t x = x0; x < x1; x += 4) {
    const int32_t m = maskRow[x];
    if (m != 0) group(x, m);
  }
}

// The chroma rows at x and x + 2 of each group by the chroma distances that
// pairs(x, &dA, &dB) gives, then by the mask.
template <typename Mask, typename T, typename Pairs>
void attenuateChroma(const HdrEngine* engine, const Mask* maskRow, T* first, T* second,
                     Pairs pairs) {
  forMaskedGroups(engine, maskRow, [&](int32_t x, int32_t m) {
    int32_t dA = 0, dB = 0;
    pairs(x, &dA, &dB);
    // Two chroma pairs fall in a group, at x and x + 2, with one value per row each. All four
    // share the distances measured at x.
    T* values[4] = {&first[x], &second[x], &first[x + 2], &second[x + 2]};
    for (T* v : values) {
      // Near grey in both frames the weight is scaled by dA + dB / 4 sixteenths: dA 4 and dB 20
      // give 4 + 5 = 9, so 9/16 remains. The limits keep the factor at 14 or less, and exact grey
      // in both gives 0.
      if (dB <= 31 && dA <= 7) {
        *v = scaled(*v, dA + (dB >> 2), 4);
      } else if (dA < 33 || dA > 64) {
        *v = 0;
      } else {
        *v = scaled(*v, 64 - dA, 5);
      }
      *v = scaled(*v, m, 8);
    }
  });
}

// The highlight row where the darkest frame's luma, darkLuma(x), is above
// 240.
template <typename Mask, typename T, typename Luma>
void attenuateHighlights(const HdrEngine* engine, const Mask* maskRow, T* row, Luma darkLuma) {
  // The mask merely selects the groups here; its value does not scale the highlights as it does
  // the chroma.
  forMaskedGroups(engine, maskRow, [&](int32_t x, int32_t) {
    for (int32_t i = 0; i < 4; ++i) {
      // The fade joins the untouched range without a step: luma 240 gives d = 16, a factor of one
      // that is skipped, 248 halves the weight and 255 leaves 1/16. Since 8-bit luma keeps d at 1
      // or more, the factor is never 0.
      const int32_t d = 256 - darkLuma(x + i);
      if (d < 16) row[x + i] = scaled(row[x + i], d, 4);
    }
  });
}

// Rows of the NV16 and packed variants: offsetY + 3 < row < offsetY + h - 3.
bool inside422Rows(const HdrEngine* engine, int32_t row) {
  // Both limits are strict: offset 0 and height 100 admit rows 4 to 96.
  const int32_t offY = engine->frameOffsets[0][1];
  return offY + 3 < row && row < offY + engine->processRect[3] - 3;
}

}  // namespace

void fusAttenuateWeights80x(const HdrEngine* engine, const int16_t* maskRow, int32_t row,
                            const uint8_t* darkLuma, const uint8_t*, const uint8_t* darkChroma,
                            const uint8_t* refChroma, int32_t, int32_t, uint16_t* plane5Row,
                            uint16_t* plane8Row, uint16_t* plane9Row, int32_t) {
  const int32_t top = engine->processRect[1];
  // Rows near the top and bottom edges keep their weights: top 0 and height 100 admit rows 4 to
  // 95.
  if (!(top + 3 < row && row < top + engine->processRect[3] - 4)) return;
  // The chroma rows are optional, and a call without them still attenuates the highlights.
  // plane5Row has no such test and must be valid.
  if (plane8Row != nullptr && plane9Row != nullptr) {
    attenuateChroma(engine, maskRow, plane8Row, plane9Row,
                    [&](int32_t x, int32_t* dA, int32_t* dB) {
                      *dA = chromaDistance(refChroma[x], refChroma[x + 1]);
                      *dB = chromaDistance(darkChroma[x], darkChroma[x + 1]);
                    });
  }
  attenuateHighlights(engine, maskRow, plane5Row, [&](int32_t x) { return darkLuma[x]; });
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
  if (plane8Row != nullptr && plane9Row != nullptr) {
    // Planar chroma has one sample per two columns, so the group at column 8 reads index 4 of each
    // U and V row.
    attenuateChroma(engine, maskRow, plane8Row, plane9Row,
                    [&](int32_t x, int32_t* dA, int32_t* dB) {
                      *dA = chromaDistance(refU[x >> 1], refV[x >> 1]);
                      *dB = chromaDistance(darkU[x >> 1], darkV[x >> 1]);
                    });
  }
  attenuateHighlights(engine, maskRow, plane5Row, [&](int32_t x) { return darkLuma[x]; });
}

void fusAttenuateWeights803(const HdrEngine* engine, const uint16_t* maskRow, int32_t row,
                            const uint8_t*, const uint8_t*, const uint8_t* darkChroma,
                            const uint8_t* refChroma, int32_t, int32_t, int16_t*, int16_t* coarse2,
                            int16_t* coarse3) {
  if (!inside422Rows(engine, row)) return;
  // Writes the chroma rows alone; coarse1 is left to fusAttenuateHighlights803, which applies the
  // same row test. Here coarse2 and coarse3 are used without a null test, so both must be valid
  // for any row inside.
  attenuateChroma(engine, maskRow, coarse2, coarse3, [&](int32_t x, int32_t* dA, int32_t* dB) {
    *dA = chromaDistance(refChroma[x], refChroma[x + 1]);
    *dB = chromaDistance(darkChroma[x], darkChroma[x + 1]);
  });
}

void fusAttenuateHighlights803(const HdrEngine* engine, const uint16_t* maskRow, int32_t row,
                               const uint8_t* darkLuma, const uint8_t*, const uint8_t*,
                               const uint8_t*, int32_t, int32_t, int16_t* coarse1, int16_t*,
                               int16_t*, int32_t) {
  if (!inside422Rows(engine, row)) return;
  // Reads the mask without changing it, so the chroma pass may run before or after this one as
  // long as the coarse rows are separate.
  attenuateHighlights(engine, maskRow, coarse1, [&](int32_t x) { return darkLuma[x]; });
}

void fusAttenuateWeights501(const HdrEngine* engine, const uint16_t* maskRow, int32_t row,
                            const uint8_t* darkRow, const uint8_t* refRow, int32_t, int32_t,
                            int16_t* coarse1, int16_t* coarse2, int16_t* coarse3, int32_t) {
  if (!inside422Rows(engine, row)) return;
  if (coarse2 != nullptr && coarse3 != nullptr) {
    // The pair of the group's first column: U at byte 2 x + 1, V at 2 x + 3.
    attenuateChroma(engine, maskRow, coarse2, coarse3, [&](int32_t x, int32_t* dA, int32_t* dB) {
      *dA = chromaDistance(refRow[2 * x + 1], refRow[2 * x + 3]);
      *dB = chromaDistance(darkRow[2 * x + 1], darkRow[2 * x + 3]);
    });
  }
  // Luma sits at the even bytes of the packed row, so column x is byte 2 x: the group at column 4
  // reads bytes 8, 10, 12 and 14.
  attenuateHighlights(engine, maskRow, coarse1, [&](int32_t x) { return darkRow[2 * x]; });
}
