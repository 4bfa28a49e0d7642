// Planar 4:2:0 row kernels on one 8-pixel chunk (two groups of four) with
// values worked out from the kernels' rules: one weight and offset per
// group, over-unity weights, clamps of the luma sum and of chroma samples
// plus offsets, odd rows. Both curves are entry & 255, so every output
// shows the table index it used.
#include "fusion/row_kernels_yuv420p.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/random.h"

namespace {

constexpr int32_t kCols = 8;
constexpr int32_t kRow = kCols + 64;

struct Bench {
  uint8_t refLuma[kRow] = {100, 150, 200, 230, 20, 40, 193, 250};
  uint8_t refU[kRow] = {120, 130, 10, 250};
  uint8_t refV[kRow] = {140, 100, 250, 5};
  uint8_t outLuma[kRow], outU[kRow], outV[kRow];
  int16_t fetch[4 * kRow] = {};
  // Read at the groups' first columns 0 and 4.
  int16_t offsets[3][kRow] = {{256, 0, 0, 0, 300}, {356, 0, 0, 0, 256}, {256, 0, 0, 0, 356}};
  int16_t uOffsets[3][kRow] = {{10, 0, 0, 0, 0}, {0, 0, 0, 0, 300}, {-200, 0, 0, 0, 5}};
  int16_t vOffsets[3][kRow] = {{-20}, {0, 0, 0, 0, -5}, {0}};
  int16_t darkWeight[kRow] = {64, 0, 0, 0, 200};
  int16_t brightWeight[kRow] = {64, 0, 0, 0, 192};
  std::vector<uint8_t> global = std::vector<uint8_t>(4096), strength = std::vector<uint8_t>(4096);
  FusKernelRows k{};

  Bench() {
    SetFetched(0, {40, 50, 60, 70, 20, 20, 20, 20}, {60, 70, 80, 90, 10, 20, 30, 40});
    SetFetched(8, {200, 200, 200, 200, 240, 255, 240, 240}, {200, 210, 220, 230, 240, 250, 5, 15});
    for (int32_t i = 0; i < 4096; ++i) global[size_t(i)] = strength[size_t(i)] = uint8_t(i & 255);
    for (int32_t x = 0; x < kRow; ++x) outLuma[x] = outU[x] = outV[x] = 0xEE;
    k.row = 0;
    k.refLuma = refLuma;
    k.refChroma = refU;
    k.refChroma2 = refV;
    k.outLuma = outLuma;
    k.outChroma = outU;
    k.outChroma2 = outV;
    k.fetchDark = fetch;
    k.fetchBright = fetch + 8;
    for (int32_t f = 0; f < 3; ++f) {
      k.offsets[f] = offsets[f];
      k.firstOffsets[f] = uOffsets[f];
      k.secondOffsets[f] = vOffsets[f];
    }
    k.darkWeight = darkWeight;
    k.brightWeight = brightWeight;
    k.globalCurve8 = global.data();
    k.strengthCurve8 = strength.data();
  }
  // Luma and chroma values of one frame's fetched pixels (place 0 darkest,
  // 8 brightest): pixel x + 2j carries U sample j of its group, x + 2j + 1
  // its V sample.
  void SetFetched(int32_t place, std::vector<int16_t> y, std::vector<int16_t> c) {
    for (int32_t x = 0; x < kCols; ++x) {
      fetch[place + fusFetchIndex(x)] = y[size_t(x)];
      fetch[place + fusFetchIndex(x) + 1] = c[size_t(x)];
    }
  }
};

// A, x = 0: wd = wb = 64, wr = 128, od = 100: (64 x 200 + 64 x 140 + 128 x
// 100) >> 4 = 2160, & 255 = 112. x = 4: wd 200 and wb 192 leave wr = -136,
// or = 44, ob = 100: (192 x 340 + 200 x 20 - 136 x 64) >> 4 = 3786 (202).
// U sample 0 of A: ref 120 + 10, bright 200 - 200 = 0, dark 60: (128 x 130
// + 64 x 60) >> 4 = 1280 (0). Dark U 10 + 300 counts as 255. C, x = 4:
// (64 x 340 + 192 x 64) >> 4 above 4095 gives 4095 (255). D: 16 (R + or),
// 4095 above 255 (x = 7: 250 + 44).
TEST(RowKernelsYuv420p, GridKernelsByHand) {
  struct Case {
    const char* name;
    FusKernel fn;
    std::vector<uint8_t> luma, u, v;
  };
  const Case cases[] = {
      {"A",
       fusBlendRow601A,
       {112, 40, 224, 248, 202, 212, 11, 39},
       {0, 240, 255, 158},
       {32, 128, 38, 63}},
      {"B",
       fusBlendRow601B,
       {224, 96, 224, 112, 218, 32, 55, 255},
       {8, 208, 150, 222},
       {184, 40, 38, 199}},
      {"C",
       fusBlendRow601C,
       {208, 40, 128, 232, 255, 255, 255, 255},
       {24, 224, 164, 96},
       {232, 88, 160, 200}},
      {"D",
       fusBlendRow601D,
       {64, 96, 128, 96, 0, 64, 208, 255},
       {32, 192, 160, 160},
       {128, 0, 160, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t row : {0, 1}) {
      Bench b;
      b.k.row = row;
      int32_t sw[3] = {-1, -2, -3};
      c.fn(&b.k, 0, kCols, sw);
      for (int32_t x = 0; x < kCols; ++x) EXPECT_EQ(b.outLuma[x], c.luma[size_t(x)]) << x;
      for (int32_t j = 0; j < 4; ++j) {
        // Odd rows leave the U and V rows alone.
        EXPECT_EQ(b.outU[j], row == 0 ? c.u[size_t(j)] : 0xEE) << j;
        EXPECT_EQ(b.outV[j], row == 0 ? c.v[size_t(j)] : 0xEE) << j;
      }
      EXPECT_EQ(b.outLuma[kCols], 0xEE);
      EXPECT_EQ(b.outU[4], 0xEE);
      EXPECT_EQ(sw[0], -1);  // the grid kernels leave spanWeights alone
    }
  }
}

// D maps R + or to 16 (R + or) inside 0..255, 4095 above and 0 below.
TEST(RowKernelsYuv420p, ReferenceIndexAtTheEnds) {
  struct Case {
    uint8_t r;
    int16_t offset;
    uint8_t expect;  // the index & 255
  };
  for (const Case c : {Case{255, 257, 255}, Case{255, 256, 4080 & 255}, Case{0, 255, 0},
                       Case{128, 256, 0}, Case{1, 256, 16}}) {
    Bench b;
    for (int32_t x = 0; x < 4; ++x) b.refLuma[x] = c.r;
    b.offsets[0][0] = c.offset;
    int32_t sw[3];
    fusBlendRow601D(&b.k, 0, 4, sw);
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(b.outLuma[x], c.expect) << int(c.r) << " " << c.offset;
  }
}

// With wd = wb = 0 kernel A is the reference-only kernel D, on any rows and
// offsets.
TEST(RowKernelsYuv420p, AWithoutOtherWeightsEqualsD) {
  for (int trial = 0; trial < 50; ++trial) {
    Bench a, d;
    for (Bench* b : {&a, &d}) {
      vtrtest::Rng same{static_cast<uint32_t>(trial)};
      b->k.row = int32_t(same.below(2));
      for (int32_t x = 0; x < kCols; ++x) {
        b->refLuma[x] = uint8_t(same.below(256));
        b->refU[x / 2] = uint8_t(same.below(256));
        b->refV[x / 2] = uint8_t(same.below(256));
        b->darkWeight[x] = b->brightWeight[x] = 0;
        for (int32_t f = 0; f < 3; ++f) {
          b->offsets[f][x] = int16_t(int32_t(same.below(600)) - 44);
          b->uOffsets[f][x] = int16_t(int32_t(same.below(600)) - 300);
          b->vOffsets[f][x] = int16_t(int32_t(same.below(600)) - 300);
        }
      }
    }
    int32_t sw[3];
    fusBlendRow601A(&a.k, 0, kCols, sw);
    fusBlendRow601D(&d.k, 0, kCols, sw);
    for (int32_t x = 0; x < kCols; ++x) ASSERT_EQ(a.outLuma[x], d.outLuma[x]) << x;
    for (int32_t j = 0; j < 4; ++j) {
      ASSERT_EQ(a.outU[j], d.outU[j]) << j;
      ASSERT_EQ(a.outV[j], d.outV[j]) << j;
    }
  }
}

// Weights whose sum passes 256 (up to 384) or lies below 0 drive the
// reference's weight out of 0..256: every index stays inside the
// 4096-entry curves (AddressSanitizer checks the exact-size tables).
TEST(RowKernelsYuv420p, WeightSumsUpTo384StayInsideTheCurves) {
  vtrtest::Rng rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    Bench b;
    for (int32_t x = 0; x < kCols; ++x) {
      b.darkWeight[x] = int16_t(int32_t(rng.below(300)) - 20);
      b.brightWeight[x] = int16_t(rng.below(385 - uint32_t(b.darkWeight[x] + 20)));
      b.refU[x / 2] = uint8_t(rng.below(256));
    }
    int32_t sw[3];
    for (FusKernel fn : {fusBlendRow601A, fusBlendRow601B, fusBlendRow601C}) fn(&b.k, 0, kCols, sw);
  }
}

}  // namespace
