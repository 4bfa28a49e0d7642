// NV16 and packed 4:2:2 row kernels on one 8-pixel chunk (two groups of
// four) with values worked out from the kernels' rules: the luma weighting
// and normaliser of each group, the interpolation from the previous group's
// weights, the Q15 luma and chroma sums, gains, the luma index held to the
// table's linear section; and the packed kernels against the NV16 ones.
// Test tables: T[256 + i] = 4 i (a linear value i), weight factor 256 but
// 128 at luma 200 and 192 at 60, normaliser 32768 / n; outputLut12 is
// v & 255 and globalCurve8 i >> 4, so a luma output is its linear value
// v & 255; strengthCurve8 i >> 4 gives the weighted chroma mean.
#include "fusion/row_kernels_422.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/random.h"

namespace {

constexpr int32_t kCols = 8;
constexpr int32_t kRow = kCols + 64;

struct Bench {
  uint8_t refLuma[kRow] = {100, 150, 200, 230, 20, 40, 193, 250};
  uint8_t refChroma[kRow] = {120, 130, 140, 150, 0, 255, 128, 128};
  uint8_t refPacked[2 * kRow] = {};
  uint8_t outLuma[kRow], outChroma[kRow], outPacked[2 * kRow];
  int16_t fetch[4 * kRow] = {};
  // Read at the groups' first columns 0 and 4.
  int16_t offsets[3][kRow] = {{256, 0, 0, 0, 300}, {356, 0, 0, 0, 256}, {256, 0, 0, 0, 100}};
  int16_t uOffsets[3][kRow] = {{10, 0, 0, 0, 0}, {0, 0, 0, 0, 300}, {-200, 0, 0, 0, 5}};
  int16_t vOffsets[3][kRow] = {{-20}, {0, 0, 0, 0, -5}, {0}};
  int16_t refWeight[kRow] = {256, 0, 0, 0, 128};
  int16_t darkWeight[kRow] = {128, 0, 0, 0, 64};
  int16_t brightWeight[kRow] = {64, 0, 0, 0, 0};
  uint16_t scratch[kRow];
  std::vector<uint16_t> lut = std::vector<uint16_t>(6016);
  std::vector<uint8_t> out12 = std::vector<uint8_t>(4096), global = std::vector<uint8_t>(4096),
                       strength = std::vector<uint8_t>(4096);
  FusKernelRows k{};

  Bench() {
    SetFetched(0, {40, 50, 60, 200, 20, 20, 20, 60}, {60, 70, 80, 90, 10, 20, 30, 40});
    SetFetched(8, {200, 200, 200, 200, 240, 255, 240, 240}, {200, 210, 220, 230, 240, 250, 5, 15});
    for (int32_t i = 0; i < 256; ++i) {
      lut[size_t(256 + i)] = uint16_t(4 * i);
      lut[size_t(512 + i)] = 4 * 255;
      lut[size_t(768 + i)] = 256;
    }
    lut[768 + 200] = 128;
    lut[768 + 60] = 192;
    for (int32_t n = 1; n <= 768; ++n) lut[size_t(1024 + n)] = uint16_t(32768 / n);
    for (int32_t i = 0; i < 4096; ++i) {
      out12[size_t(i)] = uint8_t(i & 255);
      global[size_t(i)] = strength[size_t(i)] = uint8_t(i >> 4);
    }
    for (int32_t x = 0; x < kRow; ++x) {
      scratch[x] = x % 2 == 0 ? 1024 : 512;
      outLuma[x] = outChroma[x] = 0xEE;
      outPacked[2 * x] = outPacked[2 * x + 1] = 0xEE;
    }
    k.row = 1;
    k.refLuma = refLuma;
    k.refChroma = refChroma;
    k.outLuma = outLuma;
    k.outChroma = outChroma;
    k.fetchDark = fetch;
    k.fetchBright = fetch + 8;
    for (int32_t f = 0; f < 3; ++f) {
      k.offsets[f] = offsets[f];
      k.firstOffsets[f] = uOffsets[f];
      k.secondOffsets[f] = vOffsets[f];
    }
    k.refWeight = refWeight;
    k.darkWeight = darkWeight;
    k.brightWeight = brightWeight;
    k.kernelScratch = scratch;
    k.blendLut = lut.data();
    k.normaliserLast = 768;
    k.outputLut12 = out12.data();
    k.mapExtraBits = 2;
    k.globalCurve8 = global.data();
    k.strengthCurve8 = strength.data();
  }
  // Luma and chroma of the first y.size() fetched pixels of one frame
  // (place 0 darkest, 8 brightest).
  void SetFetched(int32_t place, std::vector<int16_t> y, std::vector<int16_t> c) {
    for (int32_t x = 0; x < int32_t(y.size()); ++x) {
      fetch[place + fusFetchIndex(x)] = y[size_t(x)];
      fetch[place + fusFetchIndex(x) + 1] = c[size_t(x)];
    }
  }
  // The same rows in the packed layout: the kernel reads refPacked and
  // writes outPacked.
  FusKernelRows Packed() {
    for (int32_t x = 0; x < kRow; ++x) {
      refPacked[2 * x] = refLuma[x];
      refPacked[2 * x + 1] = refChroma[x];
    }
    FusKernelRows p = k;
    p.refLuma = refPacked;
    p.outLuma = outPacked;
    p.refChroma = p.outChroma = nullptr;
    return p;
  }
};

// A, group 1: ad = (192 x 64 + 255) >> 8 = 48 (dark luma 60 at x + 3 has
// the factor 192), ab = 0, ar = (256 x 128 + 255) >> 8 = 128; q = 32768 /
// 176 = 186: spanWeights {8928, 0, 23840}. Group 0, pixel 3: WD = 93 x 64,
// WB = 93 x 32, the rest the reference's; dark 200 + 100 is held to linear
// 255: (5952 x 1020 + 2976 x 800 + 23840 x 920) >> 15 = 927, gain 512:
// 927 x 512 >> 12 = 115. D: (4 (R + o - 256) x gain) >> 12, the luma index
// held to the table's linear section (x = 7: 250 + 44). Chroma on every row.
TEST(RowKernels422, GridKernelsByHand) {
  struct Case {
    const char* name;
    FusKernel nv16, packed;
    std::vector<int32_t> spanIn;
    std::vector<uint8_t> luma, chroma;
    std::vector<int32_t> spanOut;
  };
  const Case cases[] = {
      {"A",
       fusBlendRow803A,
       fusBlendRow501H,
       {16384, 8192, 8192},
       {137, 79, 189, 115, 56, 35, 179, 100},
       {83, 113, 125, 131, 69, 200, 162, 102},
       {8928, 0, 23840}},
      {"B",
       fusBlendRow803B,
       fusBlendRow501A,
       {16384, 16384, -1},
       {116, 75, 189, 117, 54, 34, 181, 100},
       {105, 96, 136, 122, 60, 198, 162, 102},
       {8928, 23840}},
      {"C",
       fusBlendRow803C,
       fusBlendRow501B,
       {16384, 16384, -1},
       {140, 82, 200, 113, 65, 42, 232, 127},
       {90, 140, 135, 141, 13, 254, 128, 128},
       {0, 32768}},
      {"D",
       fusBlendRow803D,
       fusBlendRow501C,
       {-1, -1, -1},
       {100, 75, 200, 115, 64, 42, 237, 127},
       {130, 110, 150, 130, 0, 255, 128, 128},
       {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    int32_t sw[3] = {c.spanIn[0], c.spanIn[1], c.spanIn[2]};
    c.nv16(&b.k, 0, kCols, sw);
    for (int32_t x = 0; x < kCols; ++x) {
      EXPECT_EQ(b.outLuma[x], c.luma[size_t(x)]) << "luma " << x;
      EXPECT_EQ(b.outChroma[x], c.chroma[size_t(x)]) << "chroma " << x;
    }
    EXPECT_EQ(b.outLuma[kCols], 0xEE);
    EXPECT_EQ(b.outChroma[kCols], 0xEE);
    for (size_t i = 0; i < c.spanOut.size(); ++i) EXPECT_EQ(sw[i], c.spanOut[i]);
    // The packed kernel writes the same values as Y U Y V.
    const FusKernelRows packed = b.Packed();
    int32_t psw[3] = {c.spanIn[0], c.spanIn[1], c.spanIn[2]};
    c.packed(&packed, 0, kCols, psw);
    for (int32_t x = 0; x < kCols; ++x) {
      EXPECT_EQ(b.outPacked[2 * x], c.luma[size_t(x)]) << "packed luma " << x;
      EXPECT_EQ(b.outPacked[2 * x + 1], c.chroma[size_t(x)]) << "packed chroma " << x;
    }
    EXPECT_EQ(b.outPacked[2 * kCols], 0xEE);
    for (size_t i = 0; i < c.spanOut.size(); ++i) EXPECT_EQ(psw[i], c.spanOut[i]);
  }
}

// Zero weight rows at a group: pixel 3 takes the reference alone (weight
// 32768), pixels 0 to 2 move there from the previous group's weights
// {16384, 8192}: (12288, 6144), (8192, 4096), (4096, 2048). Luma 100, 200
// and 40 of the darkest, brightest and reference frame, gains 1024:
// (12288 x 100 + 6144 x 200 + 14336 x 40) / 32768 = 92.5 gives 92, then
// 75, 57 and 40.
TEST(RowKernels422, ZeroWeightRowsGivePixelThreeTheReference) {
  Bench b;
  b.SetFetched(0, {100, 100, 100, 100}, {0, 0, 0, 0});
  b.SetFetched(8, {200, 200, 200, 200}, {0, 0, 0, 0});
  for (int32_t x = 0; x < 4; ++x) {
    b.refLuma[x] = 40;
    b.scratch[x] = 1024;
  }
  b.darkWeight[0] = b.brightWeight[0] = 0;
  b.offsets[1][0] = 256;
  int32_t sw[3] = {16384, 8192, 8192};
  fusBlendRow803A(&b.k, 0, 4, sw);
  const uint8_t want[4] = {92, 75, 57, 40};  // 57.5 rounded down
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(b.outLuma[x], want[x]) << x;
  EXPECT_EQ(sw[0], 0);
  EXPECT_EQ(sw[1], 0);
  EXPECT_EQ(sw[2], 32768);
}

// With mapExtraBits 2, spanWeights {0, 0, 32768} and no weight on the other
// frames, A writes what the reference-only kernel D writes, in both layouts.
TEST(RowKernels422, AWithTheReferenceAloneEqualsD) {
  for (int trial = 0; trial < 50; ++trial) {
    Bench a, d;
    for (Bench* b : {&a, &d}) {
      vtrtest::Rng same{static_cast<uint32_t>(trial)};
      for (int32_t x = 0; x < kCols; ++x) {
        b->refLuma[x] = uint8_t(same.below(256));
        b->refChroma[x] = uint8_t(same.below(256));
        b->refWeight[x] = int16_t(same.below(300));
        b->darkWeight[x] = b->brightWeight[x] = 0;
        b->scratch[x] = uint16_t(same.below(3000));
        for (int32_t f = 0; f < 3; ++f) {
          b->offsets[f][x] = int16_t(int32_t(same.below(800)) - 16);
          b->uOffsets[f][x] = int16_t(int32_t(same.below(600)) - 300);
          b->vOffsets[f][x] = int16_t(int32_t(same.below(600)) - 300);
        }
      }
    }
    int32_t sw[3] = {0, 0, 32768};
    fusBlendRow803A(&a.k, 0, kCols, sw);
    fusBlendRow803D(&d.k, 0, kCols, sw);
    const FusKernelRows pa = a.Packed(), pd = d.Packed();
    int32_t psw[3] = {0, 0, 32768};
    fusBlendRow501H(&pa, 0, kCols, psw);
    fusBlendRow501C(&pd, 0, kCols, psw);
    for (int32_t x = 0; x < kCols; ++x) {
      ASSERT_EQ(a.outLuma[x], d.outLuma[x]) << x;
      ASSERT_EQ(a.outChroma[x], d.outChroma[x]) << x;
    }
    for (int32_t i = 0; i < 2 * kCols; ++i) ASSERT_EQ(a.outPacked[i], d.outPacked[i]) << i;
  }
}

// Every luma look-up reads 256 + clamp8(Y + o - 256): below 256 T[256],
// above 511 T[511], whatever the rest of the table holds.
TEST(RowKernels422, LumaIndexHeldToTheLinearSection) {
  for (int16_t offset : {int16_t(-300), int16_t(0), int16_t(600), int16_t(-32768)}) {
    SCOPED_TRACE(offset);
    Bench b;
    for (int32_t i = 0; i < 256; ++i) b.lut[size_t(i)] = b.lut[size_t(512 + i)] = 4000;
    b.lut[256] = 4 * 7;
    b.lut[511] = 4 * 201;
    for (int32_t f = 0; f < 3; ++f) b.offsets[f][0] = b.offsets[f][4] = offset;
    for (int32_t x = 0; x < kRow; ++x) b.scratch[x] = 1024;
    const uint8_t want = offset > 0 ? 201 : 7;
    for (FusKernel fn : {fusBlendRow803A, fusBlendRow803D}) {
      int32_t sw[3] = {0, 0, 32768};
      fn(&b.k, 0, kCols, sw);
      for (int32_t x = 0; x < kCols; ++x) EXPECT_EQ(b.outLuma[x], want) << x;
      const FusKernelRows packed = b.Packed();
      (fn == fusBlendRow803A ? fusBlendRow501H : fusBlendRow501C)(&packed, 0, kCols, sw);
      for (int32_t x = 0; x < kCols; ++x) EXPECT_EQ(b.outPacked[2 * x], want) << x;
    }
  }
}

// Weight rows up to 384 (and below 0), previous weights whose sum reaches
// 32769 and offsets of any 16-bit value keep every index inside its table
// (AddressSanitizer checks the exact-size tables and curves).
TEST(RowKernels422, OutOfRangeWeightsAndOffsetsStayInsideTheTables) {
  vtrtest::Rng rng(9);
  for (int trial = 0; trial < 200; ++trial) {
    Bench b;
    for (int32_t x = 0; x < kCols; ++x) {
      b.darkWeight[x] = int16_t(int32_t(rng.below(300)) - 20);
      b.brightWeight[x] = int16_t(rng.below(385 - uint32_t(b.darkWeight[x] + 20)));
      b.refWeight[x] = int16_t(rng.below(385));
      b.refChroma[x] = uint8_t(rng.below(256));
      for (int32_t f = 0; f < 3; ++f) {
        b.offsets[f][x] = int16_t(rng.next());
        b.uOffsets[f][x] = int16_t(rng.next());
      }
    }
    const int32_t first = int32_t(rng.below(32770));
    for (FusKernel fn : {fusBlendRow803A, fusBlendRow803B, fusBlendRow803C, fusBlendRow803D}) {
      int32_t sw[3] = {first, 32769 - first, 0};
      fn(&b.k, 0, kCols, sw);
    }
  }
}

}  // namespace
