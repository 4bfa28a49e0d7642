// Row kernels: each SIMD form against its _C reference on random rows of
// every width from 0 to 40 and a few long ones, with guard entries after
// the output.
#include "image/image_row.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/random.h"
#include "support/fast_rows.h"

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

// Running sums wrap modulo 2^32 alike, from small values to ones near 2^32,
// with and without a row above, into another row and in place.
TEST(RowKernels, RunningSumsSimdEqualsC) {
  SKIP_WITHOUT_SIMD();
  Rng rng(21);
  for (int32_t n : RowWidths()) {
    SCOPED_TRACE(n);
    std::vector<uint32_t> c(size_t(n) + kGuard, 5), above(size_t(n) + kGuard);
    for (int32_t i = 0; i < n; ++i) {
      c[size_t(i)] = rng.below(3) == 0 ? rng.next() : rng.below(70000);
    }
    for (auto& a : above) a = rng.next();
    const uint32_t* rowsAbove[2] = {nullptr, above.data()};
    for (const uint32_t* up : rowsAbove) {
      std::vector<uint32_t> want(size_t(n) + kGuard, 7), got(want);
      imgRunningSums32Row(c.data(), up, want.data(), n, false);
      imgRunningSums32Row(c.data(), up, got.data(), n, true);
      ASSERT_EQ(got, want);
      uint32_t sum = 0;
      for (int32_t i = 0; i < n; ++i) {
        sum += c[size_t(i)];
        ASSERT_EQ(want[size_t(i)], up != nullptr ? sum + up[i] : sum) << i;
      }
      std::vector<uint32_t> inPlace = c;
      imgRunningSums32Row(inPlace.data(), up, inPlace.data(), n, true);
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(inPlace[size_t(i)], want[size_t(i)]) << i;
      ASSERT_EQ(inPlace[size_t(n)], 5u);  // the guard
    }
  }
}

// The 8-bit form from any start, with and without a row above.
TEST(RowKernels, RunningSums8SimdEqualsC) {
  SKIP_WITHOUT_SIMD();
  Rng rng(23);
  for (int32_t n : RowWidths()) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> c(size_t(n) + kGuard);
    vtrtest::FillRandom(c.data(), c.size(), uint32_t(n) + 3);
    std::vector<uint32_t> above(size_t(n) + kGuard);
    for (auto& a : above) a = rng.next();
    const uint32_t start = rng.next();
    const uint32_t* rowsAbove[2] = {nullptr, above.data()};
    for (const uint32_t* up : rowsAbove) {
      std::vector<uint32_t> want(size_t(n) + kGuard, 7), got(want);
      imgRunningSums8Row(c.data(), up, want.data(), n, start, false);
      imgRunningSums8Row(c.data(), up, got.data(), n, start, true);
      ASSERT_EQ(got, want);
      uint32_t sum = start;
      for (int32_t i = 0; i < n; ++i) {
        sum += c[size_t(i)];
        ASSERT_EQ(want[size_t(i)], up != nullptr ? sum + up[i] : sum) << i;
      }
    }
  }
}

// The multiply equals C's truncating division for the window counts of
// every radius up to 90 and for random divisors up to 2^16, on the values
// around each multiple's edges, the extremes and random ones; SIMD and _C
// alike.
TEST(RowKernels, ExactQuotientsEqualTheDivision) {
  Rng rng(9);
  std::vector<int32_t> divisors;
  for (int32_t r = 0; r <= 90; ++r) divisors.push_back((2 * r + 1) * (2 * r + 1));
  for (int i = 0; i < 40; ++i) divisors.push_back(1 + int32_t(rng.below(65536)));
  divisors.push_back(65536);
  divisors.push_back(2);
  for (int32_t n : divisors) {
    SCOPED_TRACE(n);
    std::vector<int32_t> v = {0, 1, -1, INT32_MAX, -INT32_MAX, INT32_MAX - 1, -INT32_MAX + 1};
    for (int i = 0; i < 200; ++i) {
      const int64_t q = int64_t(rng.below(uint32_t(INT32_MAX / n))) + (i & 1);
      for (int64_t d : {-1, 0, 1}) {
        const int64_t x = q * n + d;
        if (x <= INT32_MAX) v.push_back(int32_t(x));
        if (-x >= -INT32_MAX) v.push_back(int32_t(-x));
      }
      v.push_back(int32_t(rng.next() & 0x7FFFFFFF) * (i & 2 ? 1 : -1));
    }
    uint32_t m;
    int32_t s;
    fltExactDivisor(n, &m, &s);
    std::vector<int32_t> plain = v, fast = v;
    fltExactQuotientsRow(plain.data(), int32_t(plain.size()), m, s, false);
    fltExactQuotientsRow(fast.data(), int32_t(fast.size()), m, s, true);
    for (size_t i = 0; i < v.size(); ++i) {
      ASSERT_EQ(plain[i], v[i] / n) << v[i];
      ASSERT_EQ(fast[i], plain[i]) << v[i];
    }
  }
}

// Cell expansion: the blended node values of 16-bit nodes (the full int16
// range, the extremes included) and of 32-bit nodes up to the largest the
// 32-bit form allows, for every k up to 7, against the SIMD form and the
// column formula itself.
TEST(RowKernels, CellExpansionSimdEqualsC) {
  SKIP_WITHOUT_SIMD();
  Rng rng(31);
  for (int32_t k = 0; k <= 7; ++k) {
    const int32_t one = 1 << k;
    const int32_t limit32 = int32_t((int64_t(1) << (29 - 2 * k)) - 1);
    for (int32_t cells : RowWidths()) {
      if (cells > 1001) continue;
      SCOPED_TRACE(testing::Message() << "k " << k << " cells " << cells);
      std::vector<int32_t> l16(size_t(cells) + 1), l32(size_t(cells) + 1);
      const int32_t fy = int32_t(rng.below(uint32_t(one)));
      auto blend = [&](int32_t a, int32_t p) { return a * one + fy * (p - a); };
      for (int32_t i = 0; i <= cells; ++i) {
        const int32_t pick = int32_t(rng.below(4));
        const int32_t a =
            pick == 0 ? -32768 : pick == 1 ? 32767 : int32_t(rng.below(65536)) - 32768;
        const int32_t p = int32_t(rng.below(65536)) - 32768;
        l16[size_t(i)] = blend(a, p);
        const int32_t b = pick == 0   ? -limit32
                          : pick == 1 ? limit32
                                      : int32_t(rng.below(uint32_t(2 * limit32 + 1))) - limit32;
        const int32_t q = int32_t(rng.below(uint32_t(2 * limit32 + 1))) - limit32;
        l32[size_t(i)] = blend(b, q);
      }
      const size_t columns = size_t(cells) << k;
      std::vector<int16_t> want16(columns + kGuard, -7), got16(want16);
      imgCellExpand16Row(l16.data(), cells, k, want16.data(), false);
      imgCellExpand16Row(l16.data(), cells, k, got16.data(), true);
      ASSERT_EQ(got16, want16);
      std::vector<int32_t> want32(columns + kGuard, -7), got32(want32);
      imgCellExpand32Row(l32.data(), cells, k, want32.data(), false);
      imgCellExpand32Row(l32.data(), cells, k, got32.data(), true);
      ASSERT_EQ(got32, want32);
      for (size_t x = 0; x < columns; ++x) {
        const size_t i = x >> k;
        const int64_t fx = int64_t(x & size_t(one - 1));
        const int64_t v16 = (int64_t(l16[i]) * one + fx * (l16[i + 1] - l16[i])) >> (2 * k);
        const int64_t v32 = (int64_t(l32[i]) * one + fx * (l32[i + 1] - l32[i])) >> (2 * k);
        ASSERT_EQ(want16[x], v16) << x;
        ASSERT_EQ(want32[x], v32) << x;
      }
    }
  }
}

}  // namespace
