// NV12/NV21 row kernels on one 8-pixel chunk (two groups of four) with
// values worked out from the kernels' rules: clamps of the luma sum and of
// chroma bytes plus offsets, negative and over-unity weights, odd rows, the
// coarse-mode weights, smoothing, values and gains. The strength and global
// curves are entry & 255 (255 - entry / 16 for kernel C), so every output
// shows the table index it used.
#include "fusion/row_kernels_nv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "support/random.h"

namespace {

constexpr int32_t kCols = 8;
constexpr int32_t kRow = kCols + 64;

// The rows of one kernel call with the inputs of the grid-mode table.
struct Bench {
  uint16_t refLumaRow[kRow] = {100, 100, 100, 100, 10, 0, 0, 255};
  uint8_t refLuma[kRow] = {100, 150, 200, 230, 20, 40, 193, 250};
  uint8_t refChroma[kRow] = {120, 130, 140, 150, 0, 255, 128, 128};
  uint8_t outLuma[kRow];
  uint8_t outChroma[kRow];
  int16_t fetch[4 * kRow] = {};
  int16_t offsets[3][kRow] = {{256, 256, 256, 256, 256, 300, 212, 256},
                              {256, 356, 256, 256, 256, 256, 256, 256},
                              {256, 256, 256, 256, 256, 356, -144, 256}};
  // Chroma offsets of the pairs' first and second bytes, read at g = 0, 4.
  int16_t first[3][kRow] = {{10, 0, 0, 0, 0}, {0}, {-200, 0, 0, 0, 5}};
  int16_t second[3][kRow] = {{-20}, {300}, {0, 0, 0, 0, -5}};
  int16_t refWeight[kRow] = {128, 200, 56, 0, 64, 256, 10, 128};
  int16_t darkWeight[kRow] = {64, 64, 64, 64, 0, 100, 200, 300};
  int16_t brightWeight[kRow] = {64, 0, 0, 0, 192, 0, 0, 0};
  int16_t mask[kRow] = {128};
  int16_t coarse[4][kRow];
  uint16_t scratch[kRow];
  std::vector<uint16_t> lut = std::vector<uint16_t>(6016);
  uint16_t linear[256];
  uint8_t global[4096], strength[4096];
  FusKernelRows k{};

  Bench() {
    SetFetched(0, {40, 40, 40, 40, 20, 20, 20, 20}, {60, 70, 80, 90, 10, 20, 30, 40});
    SetFetched(8, {200, 200, 200, 200, 240, 255, 240, 240}, {200, 210, 220, 230, 240, 250, 5, 15});
    for (int32_t i = 0; i < 4096; ++i) {
      global[i] = uint8_t(i & 255);
      strength[i] = uint8_t(i & 255);
    }
    for (int32_t x = 0; x < kRow; ++x) {
      coarse[0][x] = 5;
      coarse[1][x] = -3;
      coarse[2][x] = 64;
      coarse[3][x] = -32;
      scratch[x] = x % 2 == 0 ? 1024 : 2048;
      outLuma[x] = outChroma[x] = 0xEE;
    }
    // Coarse tables: the darkest frame's map 40 i, the brightest's 30 i, the
    // reference's 20 i, weight factor 256 (128 at code 40), normaliser
    // 32768 / n; linear values 16 i.
    for (int32_t i = 0; i < 256; ++i) {
      lut[i] = uint16_t(40 * i);
      lut[256 + i] = uint16_t(30 * i);
      lut[512 + i] = uint16_t(20 * i);
      lut[768 + i] = 256;
      linear[i] = uint16_t(16 * i);
    }
    lut[768 + 40] = 128;
    for (int32_t n = 1; n <= 1024; ++n) lut[1024 + n] = uint16_t(32768 / n);
    k.row = 0;
    k.refLumaRow = refLumaRow;
    k.refLuma = refLuma;
    k.refChroma = refChroma;
    k.outLuma = outLuma;
    k.outChroma = outChroma;
    k.fetchDark = fetch;
    k.fetchBright = fetch + 8;
    for (int32_t f = 0; f < 3; ++f) {
      k.offsets[f] = offsets[f];
      k.firstOffsets[f] = first[f];
      k.secondOffsets[f] = second[f];
    }
    k.refWeight = refWeight;
    k.darkWeight = darkWeight;
    k.brightWeight = brightWeight;
    k.mask = mask;
    for (int32_t c = 0; c < 4; ++c) k.coarse[c] = coarse[c];
    k.kernelScratch = scratch;
    k.lut = lut.data();
    k.linearLut8 = linear;
    k.mapExtraBits = 2;
    k.globalCurve8 = global;
    k.strengthCurve8 = strength;
  }

  // Luma and chroma of one frame's fetched pixels (place 0 darkest, 8 brightest).
  void SetFetched(int32_t place, std::vector<int16_t> y, std::vector<int16_t> c) {
    for (int32_t x = 0; x < kCols; ++x) {
      fetch[place + fusFetchIndex(x)] = y[size_t(x)];
      fetch[place + fusFetchIndex(x) + 1] = c[size_t(x)];
    }
  }
  // The coarse kernels' frames: other lumas and chroma.
  void SetCoarseFrames() {
    SetFetched(0, {10, 20, 30, 40, 100, 16, 32, 33}, {60, 70, 80, 90, 100, 110, 120, 130});
    SetFetched(8, {200, 210, 220, 230, 50, 60, 70, 80}, {200, 210, 220, 230, 240, 250, 5, 15});
    const uint8_t chroma[kCols] = {120, 130, 140, 150, 160, 170, 180, 190};
    for (int32_t x = 0; x < kCols; ++x) refChroma[x] = chroma[x];
    const int16_t dark[kCols] = {256, 0, 0, 0, 64, 0, 0, 0};
    const int16_t bright[kCols] = {128, 0, 0, 0, 0, 0, 0, 0};
    const int16_t ref[kCols] = {128, 0, 0, 0, 192, 0, 0, 0};
    for (int32_t x = 0; x < kCols; ++x) {
      darkWeight[x] = dark[x];
      brightWeight[x] = bright[x];
      refWeight[x] = ref[x];
    }
  }
  void Expect(const std::vector<uint8_t>& luma, const std::vector<uint8_t>& chroma) const {
    for (int32_t x = 0; x < kCols; ++x) {
      EXPECT_EQ(outLuma[x], luma[size_t(x)]) << "luma " << x;
      EXPECT_EQ(outChroma[x], chroma[size_t(x)]) << "chroma " << x;
    }
    EXPECT_EQ(outLuma[kCols], 0xEE);
    EXPECT_EQ(outChroma[kCols], 0xEE);
  }
};

using KernelFn = void (*)(const FusKernelRows*, int32_t, int32_t, int32_t*);

// Grid mode. A, x = 0: (64 x 200 + 64 x 40 + 128 x 100) >> 4 = 1760, >> 4 =
// 110; x = 5 passes 4095 (255); x = 6 falls below 0. Chroma of A's first
// pair: ref 120 + 10, bright 200 - 200 = 0, dark 60: (128 x 130 + 64 x 60)
// >> 4 = 1280, & 255 = 0. B, x = 7: weight 300 > 256 gives a negative sum
// (0). Chroma offsets beyond 255 are clamped before the weighting (dark
// 70 + 300 counts as 255).
TEST(RowKernelsNv, GridKernelsByHand) {
  struct Case {
    const char* name;
    KernelFn fn;
    std::vector<uint8_t> luma, chroma;
    std::vector<int32_t> spanWeights;
  };
  const Case cases[] = {
      {"A",
       fusBlendRow80xA,
       {110, 135, 110, 110, 182, 255, 0, 243},
       {0, 180, 64, 164, 124, 120, 120, 120},
       {0, 192, 64}},
      {"B",
       fusBlendRow80xB,
       {85, 110, 85, 85, 10, 34, 6, 0},
       {8, 36, 72, 20, 62, 51, 210, 142},
       {300, -44}},
      {"C",
       fusBlendRow80xC,
       {170, 145, 170, 170, 245, 211, 255, 0},
       {8, 36, 72, 20, 0, 240, 0, 0},
       {0, 256}},
      {"D",
       fusBlendRow80xD,
       {150, 121, 178, 200, 182, 44, 0, 247},
       {89, 62, 64, 96, 0, 240, 80, 80},
       {128, 128}},
      {"E",
       fusBlendRow80xE,
       {100, 100, 100, 100, 10, 44, 0, 255},
       {32, 224, 96, 32, 0, 240, 0, 0},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    if (c.fn == fusBlendRow80xC) {
      for (int32_t i = 0; i < 4096; ++i) b.global[i] = uint8_t(255 - (i >> 4));
    }
    int32_t sw[3] = {-1, -1, -1};
    c.fn(&b.k, 0, kCols, sw);
    b.Expect(c.luma, c.chroma);
    for (size_t i = 0; i < c.spanWeights.size(); ++i) EXPECT_EQ(sw[i], c.spanWeights[i]);
    // On an odd row the chroma row is left alone; luma is the same.
    Bench odd;
    odd.k.row = 1;
    if (c.fn == fusBlendRow80xC) {
      for (int32_t i = 0; i < 4096; ++i) odd.global[i] = uint8_t(255 - (i >> 4));
    }
    c.fn(&odd.k, 0, kCols, sw);
    for (int32_t x = 0; x < kCols; ++x) {
      EXPECT_EQ(odd.outChroma[x], 0xEE);
      EXPECT_EQ(odd.outLuma[x], c.luma[size_t(x)]);
    }
  }
}

// Coarse mode, from spanWeights {8192, 16384, 8192} (F) or {8192, 24576}
// (G, H). F, group 0: pD = (128 x 256 + 255) >> 8 = 128 (the darkest
// frame's luma 40 at g + 3 has the factor 128), pB = pR = 128, n = 32768 /
// 384 = 85, qD = qB = 10880; over the group's four columns the weights move
// from the span's words to these; the reference's bright end and chroma
// move by the mask (128 in group 0); gains 1024 and 2048 alternate.
TEST(RowKernelsNv, CoarseKernelsByHand) {
  struct Case {
    const char* name;
    KernelFn fn;
    std::vector<int32_t> spanIn;
    std::vector<uint8_t> luma, chroma;
    std::vector<int32_t> spanOut;
  };
  const Case cases[] = {
      {"F",
       fusBlendRow80xF,
       {8192, 16384, 8192},
       {119, 161, 95, 201, 192, 50, 241, 248},
       {125, 29, 128, 159, 189, 93, 80, 240},
       {8192, 0, 24576}},
      {"G",
       fusBlendRow80xG,
       {8192, 24576, 0},
       {162, 176, 91, 231, 237, 246, 251, 248},
       {24, 184, 96, 64, 152, 56, 80, 240},
       {8192, 24576}},
      {"H",
       fusBlendRow80xH,
       {8192, 24576, 0},
       {44, 70, 51, 255, 203, 13, 198, 255},
       {96, 0, 64, 224, 64, 224, 64, 224},
       {0, 32768}},
      {"I",
       fusBlendRow80xI,
       {0, 0, 0},
       {244, 220, 245, 255, 100, 144, 197, 196},
       {128, 32, 192, 224, 0, 160, 64, 224},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.SetCoarseFrames();
    int32_t sw[3] = {c.spanIn[0], c.spanIn[1], c.spanIn[2]};
    c.fn(&b.k, 0, kCols, sw);
    b.Expect(c.luma, c.chroma);
    for (size_t i = 0; i < c.spanOut.size(); ++i) EXPECT_EQ(sw[i], c.spanOut[i]);
  }
}

// With weights (0, 0, 256) kernel A is the reference-only kernel E, on any
// rows and offsets.
TEST(RowKernelsNv, AWithTheReferenceAloneEqualsE) {
  for (int trial = 0; trial < 50; ++trial) {
    Bench a, e;
    for (Bench* b : {&a, &e}) {
      vtrtest::Rng same{static_cast<uint32_t>(trial)};
      for (int32_t x = 0; x < kCols; ++x) {
        b->refLumaRow[x] = uint16_t(same.below(256));
        b->refChroma[x] = uint8_t(same.below(256));
        b->darkWeight[x] = b->brightWeight[x] = 0;
        for (int32_t f = 0; f < 3; ++f) {
          b->offsets[f][x] = int16_t(int32_t(same.below(600)) - 44);
          b->first[f][x] = int16_t(int32_t(same.below(600)) - 300);
          b->second[f][x] = int16_t(int32_t(same.below(600)) - 300);
        }
      }
    }
    int32_t sw[3];
    fusBlendRow80xA(&a.k, 0, kCols, sw);
    fusBlendRow80xE(&e.k, 0, kCols, sw);
    for (int32_t x = 0; x < kCols; ++x) {
      ASSERT_EQ(a.outLuma[x], e.outLuma[x]) << x;
      ASSERT_EQ(a.outChroma[x], e.outChroma[x]) << x;
    }
  }
}

// Weights whose sum passes 256 (up to 384) drive the reference's weight
// negative: every chroma index is held inside the 4096-entry curves
// (AddressSanitizer checks the exact-size tables).
TEST(RowKernelsNv, WeightSumsUpTo384StayInsideTheCurves) {
  vtrtest::Rng rng(3);
  std::vector<uint8_t> curve(4096);
  for (int32_t i = 0; i < 4096; ++i) curve[size_t(i)] = uint8_t(i >> 4);
  for (int trial = 0; trial < 200; ++trial) {
    Bench b;
    b.k.strengthCurve8 = curve.data();
    for (int32_t x = 0; x < kCols; ++x) {
      b.darkWeight[x] = int16_t(rng.below(257));
      b.brightWeight[x] = int16_t(rng.below(385 - uint32_t(b.darkWeight[x])));
      b.refWeight[x] = int16_t(rng.below(385));
      b.refChroma[x] = uint8_t(rng.below(256));
    }
    int32_t sw[3];
    for (KernelFn fn : {fusBlendRow80xA, fusBlendRow80xB, fusBlendRow80xD}) fn(&b.k, 0, kCols, sw);
  }
}

}  // namespace
