// random.h: deterministic test data.
#ifndef TESTS_SUPPORT_RANDOM_H_
#define TESTS_SUPPORT_RANDOM_H_

#include <cstddef>
#include <cstdint>

#include "vantrel_hdr.h"

namespace vtrtest {

// A small fixed generator, so data is the same on every platform.
class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Uniform in [0, n).
  uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }

 private:
  uint32_t state_;
};

inline void FillRandom(uint8_t* p, size_t n, uint32_t seed) {
  Rng rng(seed);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(rng.next() >> 24);
}

}  // namespace vtrtest

#endif  // TESTS_SUPPORT_RANDOM_H_
