// Row kernels: each SIMD form against its _C reference on random rows of
// every width from 0 to 40 and a few long ones, with guard entries after
// the output.
#include "image/image_row.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/random.h"
#include "support/row_simd.h"

namespace {

using vtrtest::Rng;

constexpr int32_t kGuard = 8;

std::vector<int32_t> RowWidths() {
  std::vector<int32_t> n;
  for (int32_t i = 0; i <= 40; ++i) n.push_back(i);
  n.push_back(1001);
  n.push_back(4000);
  return n;
}

#define SKIP_WITHOUT_SIMD()                                         \
  if (vtrtest::RowSimdName() == nullptr) {                          \
    GTEST_SKIP() << "this build has no SIMD row kernels";           \
  }                                                                 \
  SCOPED_TRACE(vtrtest::RowSimdName())

TEST(RowKernels, CubicTapsSimdEqualsC) {
  SKIP_WITHOUT_SIMD();
  Rng rng(3);
  for (int32_t n : RowWidths()) {
    SCOPED_TRACE(n);
    const int32_t sw = 4 + int32_t(rng.below(3000));
    std::vector<uint8_t> s(static_cast<size_t>(sw));
    vtrtest::FillRandom(s.data(), s.size(), uint32_t(n) + 1);
    std::vector<uint16_t> columns(2 * size_t(n) + 2);
    std::vector<int16_t> taps(4 * size_t(n) + 4);
    for (int32_t x = 0; x < n; ++x) {
      columns[2 * x] = uint16_t(1 + rng.below(uint32_t(sw - 3)));  // taps inside the row
      columns[2 * x + 1] = uint16_t(rng.below(1025));
      for (int t = 0; t < 4; ++t) taps[4 * x + t] = int16_t(int32_t(rng.below(8193)) - 4096);
    }
    std::vector<int32_t> want(size_t(n) + kGuard, -7), got(size_t(n) + kGuard, -7);
    imgCubicTapsRow(s.data(), columns.data(), taps.data(), want.data(), n, false);
    imgCubicTapsRow(s.data(), columns.data(), taps.data(), got.data(), n, true);
    ASSERT_EQ(got, want);
    for (int32_t x = 0; x < n; ++x) {
      const uint8_t* p = s.data() + columns[2 * x] - 1;
      const int16_t* w = taps.data() + 4 * x;
      ASSERT_EQ(want[x], w[0] * p[0] + w[1] * p[1] + w[2] * p[2] + w[3] * p[3]) << x;
    }
  }
}

}  // namespace
