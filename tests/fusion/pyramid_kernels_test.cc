// Pyramid kernels: REDUCE corners and rounding, EXPAND by hand, the blends'
// rounding and zero weights, band rows, one-sample sides, and every kernel
// against a per-sample reference on random planes (run on the host and
// under qemu on ARM, where the vectorised loops differ).
#include "fusion/pyramid_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fusion/bands.h"
#include "image/failing_starter.h"
#include "support/random.h"

namespace {

using vtrtest::Rng;

using Plane = std::vector<int16_t>;

// Source taps of output i along a side of n samples: (index, weight).
std::vector<std::pair<int32_t, int32_t>> reduceTaps(int32_t n, int32_t i) {
  if (i == 0) return {{0, 1}, {n > 1 ? 1 : 0, 1}};
  if (2 * i + 1 <= n - 1) return {{2 * i - 1, 1}, {2 * i, 2}, {2 * i + 1, 1}};
  return {{2 * i - 1, 1}, {2 * i, 1}};
}

// REDUCE from its tap lists and the normalisation table.
Plane ReferenceReduce(const Plane& s, int32_t pitch, int32_t w, int32_t h, int32_t outPitch) {
  const int32_t ow = (w + 1) >> 1, oh = (h + 1) >> 1;
  Plane d(size_t(outPitch) * oh, 0);
  for (int32_t y = 0; y < oh; ++y) {
    for (int32_t x = 0; x < ow; ++x) {
      int32_t sum = 0, weight = 0;
      for (auto [r, wr] : reduceTaps(h, y)) {
        for (auto [c, wc] : reduceTaps(w, x)) {
          sum += wr * wc * s[size_t(r) * pitch + c];
          weight += wr * wc;
        }
      }
      int32_t v;
      if (weight == 16) {
        v = (sum + 2) >> 4;
      } else if (weight == 8) {
        v = (sum + 4) >> 3;
      } else {
        v = (x == 0 && y == 0) ? sum >> 2 : (sum + 2) >> 2;
      }
      d[size_t(y) * outPitch + x] = int16_t(v);
    }
  }
  return d;
}

// EXPAND sample by sample: the last source column and row repeat.
Plane ReferenceExpand(const Plane& s, int32_t pitch, int32_t w, int32_t h, int32_t outPitch) {
  const int32_t sw = (w + 1) >> 1, sh = (h + 1) >> 1;
  Plane d(size_t(outPitch) * h, 0);
  auto at = [&](int32_t j, int32_t i) { return int32_t(s[size_t(j) * pitch + i]); };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = x >> 1, j = y >> 1;
      const bool onColumn = (x & 1) == 0 || i == sw - 1, onRow = (y & 1) == 0 || j == sh - 1;
      int32_t v;
      if (onRow && onColumn) {
        v = at(j, i);
      } else if (onRow) {
        v = (at(j, i) + at(j, i + 1)) >> 1;
      } else if (onColumn) {
        v = (at(j, i) + at(j + 1, i) + 1) >> 1;
      } else {
        v = (at(j, i) + at(j, i + 1) + at(j + 1, i) + at(j + 1, i + 1) + 2) >> 2;
      }
      d[size_t(y) * outPitch + x] = int16_t(v);
    }
  }
  return d;
}

Plane RandomPlane(size_t n, uint32_t seed, int32_t lo, int32_t span) {
  Rng rng(seed);
  Plane p(n);
  for (int16_t& v : p) v = int16_t(lo + int32_t(rng.below(uint32_t(span))));
  return p;
}

TEST(PyramidReduce, ThreeByThreeCornersRoundOnlyAwayFromTopLeft) {
  struct Case {
    Plane src;
    Plane expected;  // (0,0) floor of the 2 x 2 mean, the other corners rounded
  };
  const Case cases[] = {
      {{1, 2, 9, 4, 7, 3, 5, 6, 8}, {3, 5, 6, 6}},
      {{-1, -2, -9, -4, -7, -3, -5, -6, -8}, {-4, -5, -5, -6}},
  };
  for (const Case& c : cases) {
    Plane d(4, 99);
    fusReduceS16(c.src.data(), 3, 3, 3, d.data(), 2);
    EXPECT_EQ(d, c.expected);
  }
}

TEST(PyramidReduce, InteriorAndEdgeWeights) {
  // 5 x 5 with a single 16 at column 3, row 2: the interior output (1, 1)
  // weighs it 1 x 2 of 16, (32 + 2) >> 4 = 2; the odd-width edge (2, 1)
  // weighs it 1 x 2 of 8, (32 + 4) >> 3 = 4; the others do not reach it.
  Plane s(25, 0);
  s[2 * 5 + 3] = 16;
  Plane d(9, 99);
  fusReduceS16(s.data(), 5, 5, 5, d.data(), 3);
  EXPECT_EQ(d, (Plane{0, 0, 0, 0, 2, 4, 0, 0, 0}));
  // Interior rounding is +2 of 16: a sum of 13 gives 0, 14 gives 1.
  Plane t(25, 0);
  t[1 * 5 + 1] = 13;  // weight 1 on output (1, 1)
  fusReduceS16(t.data(), 5, 5, 5, d.data(), 3);
  EXPECT_EQ(d[4], 0);
  t[1 * 5 + 1] = 14;
  fusReduceS16(t.data(), 5, 5, 5, d.data(), 3);
  EXPECT_EQ(d[4], 1);
}

TEST(PyramidExpand, TwoByTwoToFourByFour) {
  const Plane s = {1, 2, 2, 7};
  Plane d(16, 99);
  fusExpandS16(d.data(), 4, 4, 4, s.data(), 2);
  // dst[0][1] = (1 + 2) >> 1 unrounded; dst[1][0] = (1 + 2 + 1) >> 1 rounded;
  // dst[1][1] = (12 + 2) >> 2; the last column and row repeat.
  EXPECT_EQ(d, (Plane{1, 1, 2, 2,  //
                      2, 3, 5, 5,  //
                      2, 4, 7, 7,  //
                      2, 4, 7, 7}));
}

TEST(PyramidExpand, ReductionOfAConstantExpandsToIt) {
  const int32_t sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {7, 5}, {16, 3}, {33, 17}};
  for (int16_t value : {int16_t(0), int16_t(1234), int16_t(-77), int16_t(4080)}) {
    for (auto [w, h] : sizes) {
      const int32_t sw = (w + 1) >> 1, sh = (h + 1) >> 1;
      Plane s(size_t(w) * h, value), small(size_t(sw) * sh, 0), back(size_t(w) * h, 0);
      fusReduceS16(s.data(), w, w, h, small.data(), sw);
      fusExpandS16(back.data(), w, w, h, small.data(), sw);
      EXPECT_EQ(small, Plane(small.size(), value)) << w << " x " << h;
      EXPECT_EQ(back, s) << w << " x " << h;
    }
  }
}

TEST(PyramidReduce, OneRowAndOneColumnRepeatTheirOnlyLine) {
  // Exact-size buffers: AddressSanitizer sees any read past the line.
  const Plane row = {4, 8, 1, 3, 10};
  Plane d(3, 99);
  fusReduceS16(row.data(), 5, 5, 1, d.data(), 3);
  // Row taps (0, 0): (0, 0) = 2 (4 + 8) >> 2; (1, 0) = (2 (8 + 2 + 3)... ) / 8.
  EXPECT_EQ(d, (Plane{6, int16_t((2 * (8 + 2 * 1 + 3) + 4) >> 3), int16_t((2 * (3 + 10) + 2) >> 2)}));
  Plane column(d.size(), 99);
  fusReduceS16(row.data(), 1, 1, 5, column.data(), 1);
  EXPECT_EQ(column, d);
  const Plane one = {-5};
  Plane o(1, 99);
  fusReduceS16(one.data(), 1, 1, 1, o.data(), 1);
  EXPECT_EQ(o[0], -5);
}

TEST(PyramidKernels, EqualThePerSampleFormulasOnRandomPlanes) {
  std::vector<std::pair<int32_t, int32_t>> sizes;
  for (int32_t w = 1; w <= 17; ++w) sizes.push_back({w, w % 5 + 1});
  sizes.insert(sizes.end(), {{35, 39}, {39, 41}, {64, 2}, {2, 64}, {125, 94}});
  uint32_t seed = 1;
  for (auto [w, h] : sizes) {
    const int32_t pitch = w + 3, ow = (w + 1) >> 1, oh = (h + 1) >> 1, outPitch = ow + 1;
    const Plane s = RandomPlane(size_t(pitch) * h, seed++, -32768, 65536);
    // Sentinels after each destination catch a write past its last row.
    Plane reduced(size_t(outPitch) * oh + 8, 0x5a5a);
    fusReduceS16(s.data(), pitch, w, h, reduced.data(), outPitch);
    Plane expect = ReferenceReduce(s, pitch, w, h, outPitch);
    for (int32_t y = 0; y < oh; ++y) {
      for (int32_t x = 0; x < ow; ++x) {
        ASSERT_EQ(reduced[size_t(y) * outPitch + x], expect[size_t(y) * outPitch + x])
            << w << " x " << h << " at " << x << ", " << y;
      }
    }
    for (size_t i = size_t(outPitch) * oh; i < reduced.size(); ++i) ASSERT_EQ(reduced[i], 0x5a5a);
    // Half-range samples, as in the pyramids, so sums of four stay in 16 bits.
    const Plane small = RandomPlane(size_t(outPitch) * oh, seed++, -16384, 32768);
    Plane expanded(size_t(pitch) * h + 8, 0x5a5a);
    fusExpandS16(expanded.data(), pitch, w, h, small.data(), outPitch);
    expect = ReferenceExpand(small, outPitch, w, h, pitch);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        ASSERT_EQ(expanded[size_t(y) * pitch + x], expect[size_t(y) * pitch + x])
            << w << " x " << h << " at " << x << ", " << y;
      }
    }
    for (size_t i = size_t(pitch) * h; i < expanded.size(); ++i) ASSERT_EQ(expanded[i], 0x5a5a);
  }
}

TEST(PyramidBlend, SixteenBitRoundingAndZeroWeights) {
  struct Case {
    int16_t a, b, c, wa, wb, wc, expected;
  };
  const Case cases[] = {
      {-3, -3, -3, 1, 1, 1, -2},          // (3 - 18) / 6 = -2.5, toward zero
      {3, 3, 3, 1, 1, 1, 3},              // (3 + 18) / 6 = 3.5 -> 3
      {10, 20, 30, 0, 0, 0, 30},          // no weight: c
      {10, 20, 30, 1, -1, 0, 30},         // weights summing to 0: c
      {10, 0, 0, 1, 1, 0, 5},             // (2 + 20) / 4 = 5.5 -> 5
      {32767, 32767, 32767, 32767, 32767, 32767, 32767},  // products past 2^31
      {-32768, -32768, -32768, 32767, 32767, 32767, -32767},
  };
  for (const Case& t : cases) {
    int16_t d = 99;
    fusBlend3S16(&t.a, &t.b, &t.c, &d, 1, 1, 1, &t.wa, &t.wb, &t.wc, 1, nullptr);
    EXPECT_EQ(d, t.expected) << t.a << " " << t.wa << " " << t.wb << " " << t.wc;
  }
}

TEST(PyramidBlend, EightAndTenBitRoundingAndZeroWeights) {
  struct Case {
    uint8_t a, b, c, wa, wb, wc, expect8;
    int32_t expect10;
  };
  const Case cases[] = {
      {10, 20, 30, 0, 0, 0, 30, 120},   // no weight: c, and 4c in 10 bits
      {10, 11, 0, 1, 1, 0, 11, 42},     // 10.5 rounds up; 4 x 10.5 = 42
      {255, 255, 255, 255, 255, 255, 255, 1020},
      {0, 255, 0, 1, 2, 0, 170, 680},   // 170 exactly
      {0, 1, 0, 2, 1, 0, 0, 1},         // 1/3: 8 bits 0, 10 bits (3 + 8) / 6 = 1
  };
  for (const Case& t : cases) {
    uint8_t d = 99, hi = 99, lo = 99;
    fusBlend3U8(&t.a, &t.b, &t.c, &d, 1, 1, 1, &t.wa, &t.wb, &t.wc, 1);
    fusBlend3To10(nullptr, &t.a, &t.b, &t.c, &hi, &lo, 1, 1, 1, &t.wa, &t.wb, &t.wc, 1);
    EXPECT_EQ(d, t.expect8);
    EXPECT_EQ(hi * 256 + lo, t.expect10);
    EXPECT_EQ(hi, t.expect10 >> 8);
  }
}

TEST(PyramidBlend, RectangleLeavesTheRestAndBandsCoverEveryRowOnce) {
  const int32_t w = 7, h = 12, pitch = 9, weightPitch = 8;
  const Plane a = RandomPlane(size_t(pitch) * h, 5, -4080, 8161);
  const Plane b = RandomPlane(size_t(pitch) * h, 6, -4080, 8161);
  const Plane c = RandomPlane(size_t(pitch) * h, 7, -4080, 8161);
  const Plane wa = RandomPlane(size_t(weightPitch) * h, 8, 0, 4081);
  const Plane wb = RandomPlane(size_t(weightPitch) * h, 9, 0, 4081);
  const Plane wc = RandomPlane(size_t(weightPitch) * h, 10, 0, 4081);
  Plane whole(size_t(pitch) * h, 7);
  fusBlend3S16(a.data(), b.data(), c.data(), whole.data(), w, h, pitch, wa.data(), wb.data(),
               wc.data(), weightPitch, nullptr);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t p = size_t(y) * pitch + x, q = size_t(y) * weightPitch + x;
      const int64_t s = wa[q] + wb[q] + wc[q];
      const int64_t v =
          s == 0 ? c[p] : (s + 2 * (int64_t(wa[q]) * a[p] + wb[q] * b[p] + wc[q] * c[p])) / (2 * s);
      ASSERT_EQ(whole[p], int16_t(v));
    }
  }
  Plane part(whole.size(), 7);
  const ImgRect rect = {2, 3, 5, 11};
  fusBlend3S16(a.data(), b.data(), c.data(), part.data(), w, h, pitch, wa.data(), wb.data(),
               wc.data(), weightPitch, &rect);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < pitch; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 3 && y < 11;
      ASSERT_EQ(part[size_t(y) * pitch + x], inside ? whole[size_t(y) * pitch + x] : 7);
    }
  }
  // Band rows for height 12, and the banded blend, also with refused starts.
  int32_t edges[9];
  for (int32_t i = 0; i < kFusBands; ++i) fusBandRows(h, i, &edges[i], &edges[i + 1]);
  EXPECT_EQ(std::vector<int32_t>(edges, edges + 9), (std::vector<int32_t>{0, 1, 3, 4, 6, 7, 9, 10, 12}));
  for (int starts : {8, 3, 0}) {
    vtrtest::FailThreadStartsAfter refuse(starts);
    Plane banded(whole.size(), 7);
    fusBlend3S16Bands(a.data(), b.data(), c.data(), banded.data(), w, h, pitch, wa.data(),
                      wb.data(), wc.data(), weightPitch);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < pitch; ++x) {
        ASSERT_EQ(banded[size_t(y) * pitch + x], whole[size_t(y) * pitch + x]) << starts;
      }
    }
  }
}

}  // namespace
