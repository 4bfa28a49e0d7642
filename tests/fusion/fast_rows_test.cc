// The band renderers' fast paths against their reference loops (PlainRows):
// every grid-mode row kernel on random rows, chunks starting on and off a
// multiple of four, odd and even rows, in place as the renderers run them,
// with values of the full ranges the reference's 32-bit sums allow as well
// as those of real frames; outputs, guards and carried weights equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fusion/band_row.h"
#include "fusion/blend_fixture.h"
#include "fusion/row_kernels.h"
#include "fusion/row_kernels_422.h"
#include "fusion/row_kernels_nv.h"
#include "fusion/row_kernels_yuv420p.h"
#include "support/fast_rows.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::BlendRun;
using vtrtest::Burst;
using vtrtest::PlaneCopy;
using vtrtest::Rng;
using vtrtest::Scene;
using vtrtest::TestPool;
using vtrtest::View;

// Rows of one kernel call of w columns (and the margin every band row
// has), filled at random: wide draws span what 32-bit sums allow, the others
// stay in the ranges real frames give.
struct RandomRows {
  static constexpr int32_t kMargin = 64;
  int32_t width;
  std::vector<uint16_t> refLumaRow, scratch, lut;
  std::vector<uint8_t> refLuma, refChroma, refChroma2, global, strength, out12;
  std::vector<int16_t> fetch, offsets[3], first[3], second[3], weights[3];
  FusKernelRows k{};

  // The same rows for the same seed. extreme: a sixteenth of the fetched
  // values, weights and offsets then take any 16-bit value, the ends often
  // (for kernels whose reference sums are 64-bit).
  RandomRows(int32_t w, uint32_t seed, bool wide, bool extreme = false) : width(w) {
    Rng rng(seed);
    const size_t n = size_t(w + kMargin);
    auto draw = [&](int32_t lo, int32_t hi) {
      return lo + int32_t(rng.below(uint32_t(hi - lo + 1)));
    };
    const int32_t luma = wide ? 4096 : 255, weight = wide ? 4096 : 256, offset = wide ? 4096 : 40;
    refLumaRow.resize(n);
    scratch.resize(n);
    refLuma.resize(2 * n);
    refChroma.resize(2 * n);
    refChroma2.resize(n);
    fetch.resize(4 * n);
    for (size_t i = 0; i < n; ++i) {
      refLumaRow[i] = uint16_t(draw(0, luma));
      scratch[i] = uint16_t(draw(0, wide ? 8192 : 2048));
      refChroma2[i] = uint8_t(draw(0, 255));
    }
    for (uint8_t& v : refLuma) v = uint8_t(draw(0, 255));
    for (uint8_t& v : refChroma) v = uint8_t(draw(0, 255));
    for (int16_t& v : fetch) v = int16_t(wide ? draw(-luma, luma) : draw(0, 255));
    for (int32_t f = 0; f < 3; ++f) {
      offsets[f].resize(n);
      first[f].resize(n);
      second[f].resize(n);
      weights[f].resize(n);
      for (size_t i = 0; i < n; ++i) {
        offsets[f][i] = int16_t(256 + draw(-offset, offset));
        first[f][i] = int16_t(draw(-offset, offset));
        second[f][i] = int16_t(draw(-offset, offset));
        weights[f][i] = int16_t(wide ? draw(-weight, weight) : draw(0, weight));
      }
    }
    global.resize(4096);
    strength.resize(4096);
    out12.resize(4096);
    for (int32_t i = 0; i < 4096; ++i) {
      global[size_t(i)] = uint8_t(rng.next());
      strength[size_t(i)] = uint8_t(rng.next());
      out12[size_t(i)] = uint8_t(draw(0, 255));
    }
    if (extreme) {
      auto any = [&](int16_t& v) {
        if (rng.below(16) != 0) return;
        const uint32_t pick = rng.below(3);
        v = pick == 0 ? int16_t(-32768) : pick == 1 ? int16_t(32767) : int16_t(rng.next());
      };
      for (int16_t& v : fetch) any(v);
      for (int32_t f = 0; f < 3; ++f) {
        for (int16_t& v : offsets[f]) any(v);
        for (int16_t& v : weights[f]) any(v);
      }
    }
    lut.resize(6016);
    for (uint16_t& v : lut) v = uint16_t(draw(0, wide ? 16383 : 4095));
    k.refLumaRow = refLumaRow.data();
    k.refLuma = refLuma.data();
    k.refChroma = refChroma.data();
    k.refChroma2 = refChroma2.data();
    // In place, as the renderers write over the reference.
    k.outLuma = refLuma.data();
    k.outChroma = refChroma.data();
    k.outChroma2 = refChroma2.data();
    k.fetchDark = fetch.data();
    k.fetchBright = fetch.data() + 8;
    for (int32_t f = 0; f < 3; ++f) {
      k.offsets[f] = offsets[f].data();
      k.firstOffsets[f] = first[f].data();
      k.secondOffsets[f] = second[f].data();
    }
    k.refWeight = weights[0].data();
    k.darkWeight = weights[1].data();
    k.brightWeight = weights[2].data();
    k.kernelScratch = scratch.data();
    k.blendLut = lut.data();
    k.lut = lut.data();
    k.normaliserLast = 768;
    k.outputLut12 = out12.data();
    k.globalCurve8 = global.data();
    k.strengthCurve8 = strength.data();
    k.mapExtraBits = int32_t(rng.below(4));
  }
  RandomRows(const RandomRows&) = delete;
  RandomRows& operator=(const RandomRows&) = delete;
};

// A kernel's call on rows of one seed, fast or with the reference loops:
// its output rows (luma, chroma, second chroma) and carried weights.
struct KernelResult {
  std::vector<uint8_t> luma, chroma, chroma2;
  int32_t weights[3];
  bool operator==(const KernelResult& o) const {
    return luma == o.luma && chroma == o.chroma && chroma2 == o.chroma2 &&
           std::memcmp(weights, o.weights, sizeof weights) == 0;
  }
};

KernelResult RunKernel(FusKernel kernel, int32_t w, uint32_t seed, bool wide, bool extreme,
                       int32_t row, int32_t x0, int32_t x1, bool plain) {
  RandomRows r(w, seed, wide, extreme);
  r.k.row = row;
  KernelResult out{{}, {}, {}, {int32_t(seed), -5, 77}};
  {
    vtrtest::PlainRows* off = plain ? new vtrtest::PlainRows : nullptr;
    kernel(&r.k, x0, x1, out.weights);
    delete off;
  }
  out.luma = r.refLuma;
  out.chroma = r.refChroma;
  out.chroma2 = r.refChroma2;
  return out;
}

// Every kernel of a list, fast and plain, on random chunks of random rows.
void ExpectFastKernelsEqualPlain(const std::vector<FusKernel>& kernels, uint32_t seed,
                                 bool extreme = false) {
  Rng rng(seed);
  for (int trial = 0; trial < 240; ++trial) {
    const int32_t w = 8 + int32_t(rng.below(trial % 10 == 0 ? 1200 : 120));
    const bool aligned = rng.below(5) != 0;
    int32_t x0 = int32_t(rng.below(uint32_t(w)));
    if (aligned) x0 &= ~3;
    const int32_t x1 = x0 + int32_t(rng.below(uint32_t(w - x0 + 1)));
    const int32_t row = int32_t(rng.below(4));
    const bool wide = rng.below(3) == 0;
    const uint32_t data = rng.next();
    for (size_t i = 0; i < kernels.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " kernel " << i << " x0 " << x0
                                      << " x1 " << x1 << " row " << row << " wide " << wide);
      ASSERT_TRUE(RunKernel(kernels[i], w, data, wide, extreme, row, x0, x1, false) ==
                  RunKernel(kernels[i], w, data, wide, extreme, row, x0, x1, true));
    }
  }
}

TEST(FastRows, Nv420GridKernelsEqualTheReferenceLoops) {
  ExpectFastKernelsEqualPlain(
      {fusBlendRow80xA, fusBlendRow80xB, fusBlendRow80xC, fusBlendRow80xD, fusBlendRow80xE}, 3);
}

// Planar 4:2:0: its reference sums are 64-bit, so any 16-bit inputs too
// (the fast form's own range check sends those groups to the reference).
TEST(FastRows, Yuv420pGridKernelsEqualTheReferenceLoops) {
  const std::vector<FusKernel> kernels = {fusBlendRow601A, fusBlendRow601B, fusBlendRow601C,
                                          fusBlendRow601D};
  ExpectFastKernelsEqualPlain(kernels, 5);
  ExpectFastKernelsEqualPlain(kernels, 7, true);
}

// How a renderer test displaces the other frames: by varying whole-pixel
// nodes (sub-pixel positions between them), by one whole-pixel shift, or
// far out of the frame.
enum class Motion { kVarying, kShift, kFar };

// Weights with zero runs, so that every row driver and span state occurs.
uint16_t PatchyWeights(int32_t role, int32_t x, int32_t y) {
  if (role != kFusRoleRef && ((x >> 2) * 7 + (y >> 1) * 3 + role) % 4 == 0) return 0;
  return vtrtest::AnyWeights(role, x, y) / 2;
}

// One burst of w x h frames (rows pad bytes longer than the format needs)
// taken to the final blend with planning values made at random from seed,
// then its bands rendered with the fast rows and again, from the same
// frames, with the reference loops: whether both leave the same reference
// frame.
bool FastRenderEqualsPlain(uint32_t format, int32_t w, int32_t h, int32_t pad, Motion motion,
                           uint32_t seed) {
  TestPool pool(size_t(4) << 20);
  Scene scene(seed, 512);
  Burst burst(scene, {View{0.5}, View{1.0, 1.5, -0.5}, View{2.0, -2.0, 1.0}}, w, h, format);
  // Copies of the frames with wider rows.
  std::vector<std::vector<uint8_t>> wide(3 * 3);
  for (size_t f = 0; f < 3; ++f) {
    PlanarImage& img = burst.images[f];
    PlanarImage layout{};
    int32_t rows[3] = {0, 0, 0};
    imgSetLayout(&layout, w, h, format, rows);
    for (int32_t p = 0; p < 3; ++p) {
      if (img.plane[p] == nullptr) continue;
      const int32_t pitch = img.pitch[p] + pad;
      std::vector<uint8_t>& v = wide[f * 3 + size_t(p)];
      v.assign(size_t(pitch) * size_t(rows[p]), uint8_t(seed + p));
      for (int32_t r = 0; r < rows[p]; ++r) {
        std::memcpy(v.data() + size_t(r) * size_t(pitch),
                    img.plane[p] + size_t(r) * size_t(img.pitch[p]), size_t(img.pitch[p]));
      }
      img.plane[p] = v.data();
      img.pitch[p] = pitch;
    }
    vtrtest::SetChroma(img, [&](int32_t x, int32_t y, int32_t c) {
      return vtrtest::AnyChroma(x + int32_t(f), y, c);
    });
  }
  BlendRun run(pool.mem());
  EXPECT_EQ(run.prepare(burst), HDR_OK);
  EXPECT_EQ(vtrtest::NeutralPlanningAllFormats(PatchyWeights)(run), HDR_OK);
  // Planning values away from neutral.
  HdrEngine* e = run.get();
  Rng rng(seed);
  const int64_t nodes = int64_t(e->offsetGridWidth) * e->offsetGridHeight;
  for (int32_t f = 0; f < 3; ++f) {
    for (int64_t i = 0; i < nodes; ++i) {
      e->lumaOffsetGrids[f][i] = uint16_t(216 + rng.below(81));
      e->chromaGrids[f][i] = uint16_t(int16_t(rng.below(41)) - 20);
      e->chromaGrids[3 + f][i] = uint16_t(int16_t(rng.below(41)) - 20);
    }
  }
  for (int64_t i = 0; i < nodes; ++i) {
    e->darkOffsetSlope[i] = uint16_t(rng.below(2048));
    e->darkOffsetIntercept[i] = int32_t(rng.below(1u << 20)) - (1 << 19);
  }
  for (int32_t i = 0; i < 256; ++i) {
    e->levelCurves[0][i] = uint16_t(i < 10 ? 0 : i - 10 + int32_t(rng.below(20)));
    e->levelCurves[1][i] = uint16_t(i + int32_t(rng.below(30)));
  }
  for (int32_t i = 0; i < 4096; ++i) {
    e->strengthCurve8[i] = uint8_t(rng.next());
    e->outputCurve8[i] = uint8_t(rng.next());
  }
  for (int32_t slot = 0; slot < 2; ++slot) {
    for (int64_t n = 0; n < int64_t(e->dispCols) * e->dispRows; ++n) {
      const int32_t i = int32_t(n % e->dispCols), j = int32_t(n / e->dispCols);
      switch (motion) {
        case Motion::kVarying:
          e->dispGridX[slot][n] = (i * 3 + j + slot) % 7 - 3;
          e->dispGridY[slot][n] = (i + 2 * j * (slot + 1)) % 5 - 2;
          break;
        case Motion::kShift:
          e->dispGridX[slot][n] = slot == 0 ? 5 : -3;
          e->dispGridY[slot][n] = slot == 0 ? -2 : 3;
          break;
        case Motion::kFar:
          e->dispGridX[slot][n] = slot == 0 ? 3 * w : -2 * w;
          e->dispGridY[slot][n] = slot == 0 ? h / 2 : -h;
          break;
      }
    }
  }
  EXPECT_EQ(run.blendStages(), HDR_OK);
  PlanarImage& ref = burst.images[size_t(run->refIndex)];
  const PlaneCopy before(ref);
  EXPECT_EQ(run.renderSequential(), HDR_OK);
  const PlaneCopy fast(ref);
  before.restore(ref);
  {
    vtrtest::PlainRows off;
    EXPECT_EQ(run.renderSequential(), HDR_OK);
  }
  return fast == PlaneCopy(ref);
}

// Whole final blends of every YUV format: fast rows give the reference
// loops' bytes, with sub-pixel, whole-pixel and far displacements, odd
// sizes and padded pitches.
TEST(FastRows, RenderersEqualTheReferenceLoops) {
  struct Size {
    int32_t w, h, pad;
  };
  const uint32_t formats[] = {IMG_FMT_NV21, IMG_FMT_NV12, IMG_FMT_YUV420P, IMG_FMT_NV16,
                              IMG_FMT_YUYV};
  uint32_t seed = 1;
  for (uint32_t format : formats) {
    for (const Size size : {Size{264, 40, 0}, Size{333, 57, 13}}) {
      for (Motion motion : {Motion::kVarying, Motion::kShift, Motion::kFar}) {
        SCOPED_TRACE(testing::Message() << "format " << std::hex << format << std::dec << " "
                                        << size.w << "x" << size.h << " motion " << int(motion));
        ASSERT_TRUE(FastRenderEqualsPlain(format, size.w, size.h, size.pad, motion, ++seed));
      }
    }
  }
}

// The run kernel of the bilinear fetch: SIMD steps against _C on every
// chroma layout and luma step, random fractions and their steps (wrapping
// ones too), run lengths 0 to 41, from rows no longer than the SIMD steps
// and the _C tail may read (the sanitizer stages catch a read past them).
TEST(FastRows, BilinearRunSimdEqualsC) {
  if (vtrtest::RowSimdName() == nullptr) GTEST_SKIP() << "this build has no SIMD row kernels";
  Rng rng(41);
  for (int32_t layout : {kFusChromaPairs, kFusChromaPacked, kFusChromaPlanar}) {
    const int32_t step = layout == kFusChromaPacked ? 2 : 1;
    for (int32_t n = 0; n <= 41; ++n) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << " groups " << n);
      const int32_t simd = n & ~1;
      // Bytes read from the luma rows and the chroma rows.
      const int32_t simdLuma = simd > 0 ? 8 * step * (simd / 2 - 1) + 16 + (step == 2 ? 2 : 0) : 0;
      const size_t luma = size_t(std::max(step * (4 * n) + 1, simdLuma));
      size_t chroma = 0;
      if (layout == kFusChromaPairs) chroma = size_t(std::max(4 * n, simd > 0 ? 4 * simd : 0));
      if (layout == kFusChromaPacked) chroma = size_t(std::max(8 * n, simd > 0 ? 8 * simd : 0));
      if (layout == kFusChromaPlanar) chroma = size_t(2 * n);
      auto bytes = [&](size_t count) {
        std::vector<uint8_t> v(count);
        for (uint8_t& b : v) b = uint8_t(rng.next() >> 24);
        return v;
      };
      const std::vector<uint8_t> top = bytes(luma), bottom = bytes(luma);
      const std::vector<uint8_t> c1 = bytes(chroma), c2 = bytes(chroma);
      FusRun r{};
      r.top = top.data();
      r.bottom = rng.below(4) == 0 ? top.data() : bottom.data();
      r.chroma = c1.data();
      r.chroma2 = c2.data();
      r.step = step;
      r.layout = layout;
      r.dx = rng.next();
      r.dy = rng.next();
      r.sx = rng.below(3) == 0 ? 0u : rng.next();
      r.sy = rng.below(3) == 0 ? 0u : uint32_t(int32_t(rng.below(8193)) - 4096);
      std::vector<int16_t> want(16 * size_t(n) + 16, -3), got(want);
      fusBilinearRun_C(r, 0, n, want.data());
      fusBilinearRun(r, n, simd, got.data(), true);
      ASSERT_EQ(got, want);
      // One group by hand: the first pixel of the last group.
      if (n > 0) {
        const uint32_t dx = r.dx + uint32_t(n - 1) * r.sx, dy = r.dy + uint32_t(n - 1) * r.sy;
        const int32_t fx = -(int32_t(dx) >> 12) & 15, fy = -(int32_t(dy) >> 12) & 15;
        const size_t at = size_t(4 * step * (n - 1));
        const int32_t a = r.top[at], b = r.top[at + size_t(step)];
        const int32_t p = r.bottom[at], q = r.bottom[at + size_t(step)];
        const int32_t t = 16 * a + fx * (b - a), u = 16 * p + fx * (q - p);
        ASSERT_EQ(want[16 * size_t(n - 1)], (16 * t + fy * (u - t)) >> 8);
      }
    }
  }
}

}  // namespace
