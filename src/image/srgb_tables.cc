// srgb_tables.cc: sRGB transfer tables of the image core.
#include "image/srgb_tables.h"

#include <math.h>

namespace {

// sRGB encoding of a linear value in [0, 1] (IEC 61966-2-1).
double srgbEncode(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * pow(linear, 1.0 / 2.4) - 0.055;
}

struct OutputLut12 {
  uint8_t v[4096];
  OutputLut12() {
    // No entry lies within 4e-5 of a .5 tie, so libm differences cannot move one.
    for (int i = 0; i < 4096; ++i) v[i] = uint8_t(floor(255.0 * srgbEncode(i / 4095.0) + 0.5));
  }
};

}  // namespace

const uint8_t* imgOutputLut12() {
  static const OutputLut12 table;  // initialised once, safely across threads
  return table.v;
}
