// texture.h: smooth random test scenes (value noise), so that gradients,
// corners and descriptors are stable under small shifts.
#ifndef TESTS_ALIGN_TEXTURE_H_
#define TESTS_ALIGN_TEXTURE_H_

#include <cstdint>
#include <vector>

#include "support/random.h"

namespace vtrtest {

// width x height bytes (pitch = width): random levels 16..239 on a lattice of
// cell pixels, bilinearly interpolated (integer arithmetic, same on every
// platform).
inline std::vector<uint8_t> MakeTexture(int32_t width, int32_t height, uint32_t seed,
                                        int32_t cell = 4) {
  const int32_t cols = width / cell + 2;
  const int32_t rows = height / cell + 2;
  std::vector<int32_t> lattice(size_t(cols) * rows);
  Rng rng(seed);
  for (int32_t& v : lattice) v = 16 + int32_t(rng.below(224));
  std::vector<uint8_t> out(size_t(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t gy = y / cell, fy = y % cell;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t gx = x / cell, fx = x % cell;
      const int32_t a = lattice[size_t(gy) * cols + gx];
      const int32_t b = lattice[size_t(gy) * cols + gx + 1];
      const int32_t c = lattice[size_t(gy + 1) * cols + gx];
      const int32_t d = lattice[size_t(gy + 1) * cols + gx + 1];
      const int32_t top = a * (cell - fx) + b * fx;
      const int32_t bottom = c * (cell - fx) + d * fx;
      out[size_t(y) * width + x] =
          uint8_t((top * (cell - fy) + bottom * fy + cell * cell / 2) / (cell * cell));
    }
  }
  return out;
}

}  // namespace vtrtest

#endif  // TESTS_ALIGN_TEXTURE_H_
