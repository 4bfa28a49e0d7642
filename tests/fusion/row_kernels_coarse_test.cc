// The coarse-mode kernels of the planar 4:2:0, NV16 and packed 4:2:2
// layouts compute what the NV12/NV21 kernels F to I compute (their values
// by hand are in row_kernels_nv_test.cc): random rows, the same pixels in
// each layout, the same outputs and spanWeights.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fusion/row_kernels_422.h"
#include "fusion/row_kernels_nv.h"
#include "fusion/row_kernels_yuv420p.h"
#include "support/random.h"

namespace {

// Four groups of four pixels. Only these columns are run and compared, and the other 64 entries of
// each row are slack.
constexpr int32_t kCols = 16;
constexpr int32_t kRow = kCols + 64;

// Random rows of one chunk and the tables of the coarse kernels.
struct Inputs {
  uint8_t luma[kRow] = {}, pairs[kRow] = {};  // reference luma and (U, V) pairs
  // Each group of four pixels takes 16 entries: eight for the dark frame (Y and C in turn), then
  // eight for the bright one. Pixel 5 therefore has its dark Y at 18 and its bright Y at 26.
  int16_t fetch[4 * kRow] = {};
  int16_t weights[3][kRow] = {}, mask[kRow] = {}, coarse[4][kRow] = {};
  uint16_t scratch[kRow] = {}, linear[256] = {};
  std::vector<uint16_t> lut = std::vector<uint16_t>(6016);
  std::vector<uint8_t> global = std::vector<uint8_t>(4096), strength = std::vector<uint8_t>(4096);

  // Every value is drawn from the seed in a fixed order, so two objects built with one seed hold
  // identical inputs.
  explicit Inputs(uint32_t seed) {
    vtrtest::Rng rng(seed);
    for (int32_t x = 0; x < kRow; ++x) {
      luma[x] = uint8_t(rng.below(256));
      pairs[x] = uint8_t(rng.below(256));
      mask[x] = int16_t(rng.below(256));
      scratch[x] = uint16_t(512 + rng.below(3000));
      for (int16_t* w : {weights[0], weights[1], weights[2]}) w[x] = int16_t(rng.below(300));
      for (int16_t* c : {coarse[0], coarse[1], coarse[2], coarse[3]}) {
        c[x] = int16_t(int32_t(rng.below(200)) - 100);
      }
    }
    for (int16_t& f : fetch) f = int16_t(rng.below(256));
    // The largest entry is 16 x 255 = 4080, which is still an index inside the 4096-entry curves.
    for (int32_t i = 0; i < 256; ++i) linear[i] = uint16_t(16 * i);
    for (int32_t i = 0; i < 1024; ++i) lut[size_t(i)] = uint16_t(rng.below(4096));
    // Starts at 1 to avoid dividing by zero, and 32768 / 1 still fits 16 bits. Entry 1024 keeps
    // the vector's initial 0.
    for (int32_t n = 1; n <= 768; ++n) lut[size_t(1024 + n)] = uint16_t(32768 / n);
    for (int32_t i = 0; i < 4096; ++i) {
      // The cast wraps: i = 600 gives 4200 >> 4 = 262, stored as 6.
      global[size_t(i)] = uint8_t(i * 7 >> 4);
      strength[size_t(i)] = uint8_t(i >> 4);
    }
  }

  // The result points into this object, which must outlive it. Reference and output rows stay null
  // until RunKernel sets them for the layout.
  FusKernelRows Rows() {
    FusKernelRows k{};
    // The 4:2:2 kernels write chroma on every row, so the comparison needs a row on which the
    // 4:2:0 kernels write it too.
    k.row = 3;
    k.fetchDark = fetch;
    k.fetchBright = fetch + 8;
    k.refWeight = weights[0];
    k.darkWeight = weights[1];
    k.brightWeight = weights[2];
    k.mask = mask;
    for (int32_t c = 0; c < 4; ++c) k.coarse[c] = coarse[c];
    k.kernelScratch = scratch;
    k.lut = lut.data();
    k.linearLut8 = linear;
    k.mapExtraBits = 2;
    k.globalCurve8 = global.data();
    k.strengthCurve8 = strength.data();
    return k;
  }
};

// Output of one layout in the semi-planar form: luma and (U, V) pairs.
struct Output {
  std::vector<uint8_t> luma, pairs;
  std::vector<int32_t> spanWeights;
};

enum Layout { kSemiPlanar, kPlanar, kPacked };

// Lays the seed's pixels out as the kernel expects, runs it once, and gathers the result back into
// one common form so that layouts compare directly.
Output RunKernel(FusKernel fn, Layout layout, uint32_t seed) {
  Inputs in(seed);
  FusKernelRows k = in.Rows();
  uint8_t refU[kRow], refV[kRow], refPacked[2 * kRow];
  uint8_t outLuma[kRow] = {}, outPairs[kRow] = {}, outU[kRow] = {}, outV[kRow] = {};
  uint8_t outPacked[2 * kRow] = {};
  for (int32_t x = 0; x < kRow; ++x) {
    uint8_t* plane = x % 2 == 0 ? refU : refV;
    // Even entries are U and odd ones V: entries 6 and 7 become refU[3] and refV[3].
    plane[x / 2] = in.pairs[x];
    refPacked[2 * x] = in.luma[x];
    refPacked[2 * x + 1] = in.pairs[x];
  }
  if (layout == kPacked) {
    k.refLuma = refPacked;
    k.outLuma = outPacked;
  } else {
    k.refLuma = in.luma;
    k.outLuma = outLuma;
  }
  if (layout == kPlanar) {
    k.refChroma = refU;
    k.refChroma2 = refV;
    k.outChroma = outU;
    k.outChroma2 = outV;
  } else {
    // Packed kernels get these pointers as well, but their chroma is read back from outPacked.
    k.refChroma = in.pairs;
    k.outChroma = outPairs;
  }
  Output out;
  // The starting weights sum to 32768, one in Q15. The kernel updates them in place, so they are
  // part of the result.
  int32_t sw[3] = {9000, 7000, 16768};
  fn(&k, 0, kCols, sw);
  out.spanWeights.assign(sw, sw + 3);
  for (int32_t x = 0; x < kCols; ++x) {
    if (layout == kPacked) {
      out.luma.push_back(outPacked[2 * x]);
      out.pairs.push_back(outPacked[2 * x + 1]);
    } else {
      out.luma.push_back(outLuma[x]);
      const uint8_t* plane = x % 2 == 0 ? outU : outV;
      out.pairs.push_back(layout == kPlanar ? plane[x / 2] : outPairs[x]);
    }
  }
  return out;
}

TEST(RowKernelsCoarse, EveryLayoutComputesTheNvKernels) {
  struct Family {
    FusKernel nv;
    FusKernel other;
    Layout layout;
  };
  // The same computation has a different letter in each layout: F of the NV kernels is E in planar
  // and NV16, and D in packed.
  const Family families[] = {
      {fusBlendRow80xF, fusBlendRow601E, kPlanar},
      {fusBlendRow80xG, fusBlendRow601F, kPlanar},
      {fusBlendRow80xH, fusBlendRow601G, kPlanar},
      {fusBlendRow80xI, fusBlendRow601H, kPlanar},
      {fusBlendRow80xF, fusBlendRow803E, kSemiPlanar},
      {fusBlendRow80xG, fusBlendRow803F, kSemiPlanar},
      {fusBlendRow80xH, fusBlendRow803G, kSemiPlanar},
      {fusBlendRow80xI, fusBlendRow803H, kSemiPlanar},
      {fusBlendRow80xF, fusBlendRow501D, kPacked},
      {fusBlendRow80xG, fusBlendRow501E, kPacked},
      {fusBlendRow80xH, fusBlendRow501F, kPacked},
      {fusBlendRow80xI, fusBlendRow501G, kPacked},
  };
  for (const Family& f : families) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      const Output want = RunKernel(f.nv, kSemiPlanar, seed);
      const Output got = RunKernel(f.other, f.layout, seed);
      ASSERT_EQ(got.luma, want.luma) << seed;
      ASSERT_EQ(got.pairs, want.pairs) << seed;
      ASSERT_EQ(got.spanWeights, want.spanWeights) << seed;
    }
  }
}

}  // namespace
