// Pyramid fusion of two or three planes: level counts, the identities of
// equal inputs and of one-sided weights, a per-level transcription, memory.
#include "altengine/pyramid_fusion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/coded_image.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::TestPool;

struct Size {
  int32_t w;
  int32_t h;
};

// An 8-bit plane with a pitch wider than its width.
struct Plane8 {
  // The declaration order matters: pitch is initialised before px, whose size depends on it. A 20
  // x 12 plane gets pitch 23 and 276 bytes.
  int32_t w, h, pitch;
  std::vector<uint8_t> px;
  Plane8(int32_t w_, int32_t h_, uint8_t fill = 0)
      : w(w_), h(h_), pitch(w_ + 3), px(size_t(pitch) * h_, fill) {}
  // There is no bounds check. An x from w to pitch - 1 lands in the gap at the end of the row.
  uint8_t& at(int32_t x, int32_t y) { return px[size_t(y) * pitch + x]; }
  // Both limits are inclusive, hence the + 1. The loop runs over the whole buffer, gap included,
  // so a fusion that read past the width would pick up noise and differ from the expected plane.
  void Random(uint32_t seed, uint32_t lo = 0, uint32_t hi = 255) {
    vtrtest::Rng rng(seed);
    for (uint8_t& v : px) v = uint8_t(lo + rng.below(hi - lo + 1));
  }
};

// The fused plane, pitch w + 5 samples, prefilled with a canary.
struct Out16 {
  int32_t w, h, pitch;
  std::vector<int16_t> px;
  // The canary covers the picture and the gap alike, so a test can tell a sample that was never
  // written from a fused one.
  Out16(int32_t w_, int32_t h_) : w(w_), h(h_), pitch(w_ + 5), px(size_t(pitch) * h_, -12345) {}
  int16_t at(int32_t x, int32_t y) const { return px[size_t(y) * pitch + x]; }
  // The pitch counts samples here, while the fusion calls take bytes: width 20 gives 25 samples,
  // or 50 bytes.
  int32_t bytes() const { return pitch * 2; }
};

// Any count other than 3 selects the pair road.
const AltPyramidRoad& RoadOf(int32_t inputs) { return inputs == 3 ? kAltRoadTriple : kAltRoadPair; }

// Both vectors need at least `inputs` planes; extra ones are ignored, so a test can reuse three
// planes for a two-input call. L = 0 leaves the level count to the road's rule.
int32_t Fuse(CvxMemHandle mem, int32_t inputs, std::vector<Plane8>& in, std::vector<Plane8>& wt,
             Out16& out, int32_t L = 0) {
  AltFusionInput fi[3];
  for (int32_t i = 0; i < inputs; ++i) {
    fi[i] = {in[i].px.data(), in[i].pitch, wt[i].px.data(), wt[i].pitch};
  }
  return altPyramidFuse(mem, RoadOf(inputs), fi, out.w, out.h, L, out.px.data(), out.bytes());
}

// The fusion level by level on vectors of its own: analysis with
// altLaplacianBuild, then the collapse by the road's enlargement and blend.
std::vector<int16_t> Transcribe(int32_t inputs, const std::vector<Plane8>& in,
                                const std::vector<Plane8>& wt, int32_t W, int32_t H, int32_t L) {
  // L must be the real level count, at least 1, because it sizes every vector below; the 0 that
  // Fuse accepts would leave no level 0 to fill.
  const AltPyramidRoad& road = RoadOf(inputs);
  std::vector<Size> sz{{W, H}};
  for (int32_t l = 1; l < L; ++l) {
    Size n;
    altPyramidNextSize(sz.back().w, sz.back().h, &n.w, &n.h);
    sz.push_back(n);
  }
  using Levels = std::vector<std::vector<uint16_t>>;
  std::vector<Levels> img(inputs, Levels(L)), wgt(inputs, Levels(L)), lap(inputs, Levels(L));
  // One scratch buffer of full-plane size serves the inputs in turn.
  std::vector<uint16_t> scratch(size_t(W) * H);
  for (int32_t i = 0; i < inputs; ++i) {
    for (int32_t l = 0; l < L; ++l) {
      img[i][l].resize(size_t(sz[l].w) * sz[l].h);
      wgt[i][l].resize(img[i][l].size());
      lap[i][l].resize(img[i][l].size());
    }
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        // Samples are scaled by 16, so 255 becomes 4080, which still fits a signed 16-bit value.
        // The source index steps by pitch and the target by W, which drops the gap and packs the
        // rows.
        img[i][0][size_t(y) * W + x] = uint16_t(16 * in[i].px[size_t(y) * in[i].pitch + x]);
        wgt[i][0][size_t(y) * W + x] = uint16_t(16 * wt[i].px[size_t(y) * wt[i].pitch + x]);
      }
    }
    std::vector<uint16_t*> ip, wp, lp;
    for (int32_t l = 0; l < L; ++l) {
      ip.push_back(img[i][l].data());
      wp.push_back(wgt[i][l].data());
      lp.push_back(lap[i][l].data());
    }
    // Only level 0 of the image and weight was filled above. This call supplies the smaller levels
    // of both, and the differences in lap that the collapse adds back.
    altLaplacianBuild(ip.data(), wp.data(), lp.data(), W, H, L, scratch.data(), road.step);
  }
  std::vector<uint16_t> out;
  // The collapse runs from the smallest level to the full size. On entry to each pass after the
  // first, out holds the fused level l + 1.
  for (int32_t l = L - 1; l >= 0; --l) {
    const size_t n = size_t(sz[l].w) * sz[l].h;
    std::vector<std::vector<uint16_t>> lev(inputs);
    // At the smallest level these image copies are blended directly. At every other level they are
    // overwritten below by the enlarged result plus the input's own difference.
    for (int32_t i = 0; i < inputs; ++i) lev[i] = img[i][l];
    if (l + 1 < L) {
      std::vector<uint16_t> up(n);
      // src points into out, so the enlargement has to finish before out is resized for this
      // level; up keeps the result.
      const auto* src = reinterpret_cast<const int16_t*>(out.data());
      // The side tested is that of the level being produced, not of the smaller source. Levels
      // with a short side below the floor use the bilinear resize, the others the 2x expansion.
      if (std::min(sz[l].w, sz[l].h) < kAltPyramidFloorSide) {
        altResizeBilinear16(src, sz[l + 1].w, sz[l + 1].h, sz[l + 1].w, up.data(), sz[l].w, sz[l].h,
                            sz[l].w, road.step);
      } else {
        altExpand2x(src, sz[l + 1].w, sz[l + 1].h, reinterpret_cast<int16_t*>(up.data()), sz[l].w,
                    sz[l].h);
      }
      for (int32_t i = 0; i < inputs; ++i) {
        // Differences are signed values kept in unsigned storage, and the cast wraps the sum back
        // to 16 bits: 100 plus a stored -7 (65529) is 65629, which becomes 93.
        for (size_t k = 0; k < n; ++k) lev[i][k] = uint16_t(up[k] + lap[i][l][k]);
      }
    }
    out.assign(n, 0);
    auto w16 = [&](int32_t i) { return reinterpret_cast<const int16_t*>(wgt[i][l].data()); };
    if (inputs == 3) {
      altBlendLevel3(lev[0].data(), lev[1].data(), lev[2].data(), w16(0), w16(1), w16(2),
                     out.data(), sz[l].w, sz[l].h);
    } else {
      altBlendLevel2(lev[0].data(), lev[1].data(), w16(0), w16(1), out.data(), sz[l].w, sz[l].h);
    }
  }
  return std::vector<int16_t>(out.begin(), out.end());
}

TEST(AltPyramidLevelCount, ThreeAndTwoFrameRules) {
  EXPECT_EQ(altPyramidLevelCount(500, 374, kAltLevelsTo2x2), 9);
  EXPECT_EQ(altPyramidLevelCount(500, 374, kAltLevelsTo1x1), 10);
  EXPECT_EQ(altPyramidLevelCount(2, 2, kAltLevelsTo2x2), 1);
  EXPECT_EQ(altPyramidLevelCount(2, 2, kAltLevelsTo1x1), 2);
  // The shorter side decides: 1 x 7 stays at one level under both rules, although its long side
  // could still be halved.
  EXPECT_EQ(altPyramidLevelCount(1, 7, kAltLevelsTo2x2), 1);  // at least one level
  EXPECT_EQ(altPyramidLevelCount(1, 7, kAltLevelsTo1x1), 1);
  EXPECT_EQ(altPyramidLevelCount(15, 9, kAltLevelsTo2x2), 4);  // 15x9 8x5 4x3 2x2
  // The top level of the three-frame rule is 2 x 2 at 500 x 374.
  int32_t w = 500, h = 374;
  for (int32_t l = 1; l < 9; ++l) altPyramidNextSize(w, h, &w, &h);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  // 4 x 6 with 6 levels: 2 x 3, 1 x 2, then 1 x 1 three times.
  const Size want[] = {{2, 3}, {1, 2}, {1, 1}, {1, 1}, {1, 1}};
  w = 4, h = 6;
  for (const Size& s : want) {
    // Odd sides round up, so 3 becomes 2, and a side of 1 stays 1. That is why a fixed level count
    // can run on past 1 x 1.
    altPyramidNextSize(w, h, &w, &h);
    EXPECT_EQ(w, s.w);
    EXPECT_EQ(h, s.h);
  }
}

// Equal inputs come back times 16 whatever the weights; with no weight
// anywhere the result is the reference (three inputs) or B (two); with
// weight on A alone it is A.
TEST(AltPyramidFuse, IdentitiesOfEqualInputsAndOneSidedWeights) {
  TestPool pool(size_t(32) << 20);
  const Size sizes[] = {{2, 2}, {15, 9}, {41, 33}, {180, 320}, {500, 374}};
  for (int32_t inputs : {3, 2}) {
    for (Size s : sizes) {
      SCOPED_TRACE(testing::Message() << inputs << " inputs, " << s.w << "x" << s.h);
      std::vector<Plane8> in, wt;
      for (int32_t i = 0; i < inputs; ++i) {
        in.emplace_back(s.w, s.h);
        wt.emplace_back(s.w, s.h);
        in[i].Random(uint32_t(s.w * 7 + s.h + i));
        wt[i].Random(uint32_t(s.w + 3 * s.h + 11 * i));
      }
      // Equal inputs, random weights.
      for (int32_t i = 1; i < inputs; ++i) in[i].px = in[0].px;
      Out16 out(s.w, s.h);
      ASSERT_EQ(Fuse(pool.mem(), inputs, in, wt, out), HDR_OK);
      bool same = true;
      for (int32_t y = 0; y < s.h; ++y) {
        // The flag gathers the whole plane into one expectation instead of reporting each pixel.
        for (int32_t x = 0; x < s.w; ++x) same = same && out.at(x, y) == 16 * in[0].at(x, y);
      }
      EXPECT_TRUE(same) << "equal inputs";
      // Different inputs: zero weights give the fallback input, weight on A
      // alone gives A.
      for (int32_t i = 1; i < inputs; ++i) in[i].Random(uint32_t(99 + i + s.w));
      const int32_t fallback = 1;  // R of three inputs, B of two
      for (int32_t pick : {fallback, 0}) {
        for (int32_t i = 0; i < inputs; ++i) wt[i].px.assign(wt[i].px.size(), 0);
        // The lower limit of 1 keeps every weight of A above zero. A pixel with no weight at all
        // would take the fallback input instead.
        if (pick == 0) wt[0].Random(uint32_t(s.h * 5), 1, 255);
        Out16 one(s.w, s.h);
        ASSERT_EQ(Fuse(pool.mem(), inputs, in, wt, one), HDR_OK);
        same = true;
        for (int32_t y = 0; y < s.h; ++y) {
          for (int32_t x = 0; x < s.w; ++x) same = same && one.at(x, y) == 16 * in[pick].at(x, y);
        }
        EXPECT_TRUE(same) << "weights on input " << pick << " only";
      }
      EXPECT_EQ(pool.live(), 0);
    }
  }
}

// The one-block layout equals a level-by-level transcription, for both
// roads, default level counts and a fixed count past 1 x 1.
TEST(AltPyramidFuse, EqualsTheLevelByLevelTranscription) {
  TestPool pool(size_t(16) << 20);
  struct Case {
    int32_t inputs;
    Size s;
    int32_t L;  // 0: the road's rule
  };
  // The 1 x 1 case has a single level, so it reaches the blend without any enlargement. 4 x 6 with
  // 6 levels ends in three levels of 1 x 1.
  const Case cases[] = {{3, {41, 33}, 0}, {3, {180, 320}, 0}, {3, {7, 30}, 0},  {2, {41, 33}, 0},
                        {2, {4, 6}, 6},   {2, {37, 19}, 6},   {2, {64, 48}, 0}, {3, {1, 1}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inputs << " inputs, " << c.s.w << "x" << c.s.h);
    std::vector<Plane8> in, wt;
    for (int32_t i = 0; i < c.inputs; ++i) {
      in.emplace_back(c.s.w, c.s.h);
      wt.emplace_back(c.s.w, c.s.h);
      in[i].Random(uint32_t(17 * i + c.s.w));
      wt[i].Random(uint32_t(5 * i + c.s.h + 1000));
    }
    Out16 out(c.s.w, c.s.h);
    ASSERT_EQ(Fuse(pool.mem(), c.inputs, in, wt, out, c.L), HDR_OK);
    // Transcribe needs an actual count, so the road's rule is evaluated here for the cases that
    // pass 0 to the fusion.
    const int32_t L = c.L > 0 ? c.L : altPyramidLevelCount(c.s.w, c.s.h, RoadOf(c.inputs).levels);
    const std::vector<int16_t> want = Transcribe(c.inputs, in, wt, c.s.w, c.s.h, L);
    int32_t bad = 0;
    for (int32_t y = 0; y < c.s.h; ++y) {
      for (int32_t x = 0; x < c.s.w; ++x) bad += out.at(x, y) != want[size_t(y) * c.s.w + x];
      for (int32_t x = c.s.w; x < out.pitch; ++x) bad += out.at(x, y) != -12345;  // pitch gap
    }
    EXPECT_EQ(bad, 0);
  }
}

TEST(AltPyramidFuse, FailuresWriteNothing) {
  TestPool pool;
  std::vector<Plane8> in(3, Plane8(20, 12, 90)), wt(3, Plane8(20, 12, 30));
  Out16 out(20, 12);
  {
    // The braces end the lifetime of the injected failure before the parameter checks that follow.
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(Fuse(pool.mem(), 3, in, wt, out), HDR_ERR_NOMEM);
  }
  // Too many levels, a missing plane, an empty size.
  EXPECT_EQ(Fuse(pool.mem(), 2, in, wt, out, kAltMaxLevels + 1), HDR_ERR_PARAM);
  // The pitch 23 is the width 20 plus the 3 bytes Plane8 adds.
  AltFusionInput fi[2] = {{in[0].px.data(), 23, nullptr, 23},
                          {in[1].px.data(), 23, wt[1].px.data(), 23}};
  EXPECT_EQ(altPyramidFuse(pool.mem(), kAltRoadPair, fi, 20, 12, 0, out.px.data(), out.bytes()),
            HDR_ERR_PARAM);
  // With the missing weight put back, the zero width is the only thing left to reject.
  fi[0].weight = wt[0].px.data();
  EXPECT_EQ(altPyramidFuse(pool.mem(), kAltRoadPair, fi, 0, 12, 0, out.px.data(), out.bytes()),
            HDR_ERR_PARAM);
  for (int16_t v : out.px) ASSERT_EQ(v, -12345);
  EXPECT_EQ(pool.live(), 0);
  // A pool too small for the block.
  TestPool tiny(4096);
  EXPECT_EQ(Fuse(tiny.mem(), 3, in, wt, out), HDR_ERR_NOMEM);
  EXPECT_EQ(tiny.live(), 0);
}

// The wrappers read their first input and the size from an image.
TEST(AltPyramidFuse, WrappersTakeTheFirstInputFromTheImage) {
  TestPool pool;
  vtrtest::TestImage a(pool.mem(), 33, 21, IMG_FMT_GRAY8);
  std::vector<Plane8> in(3, Plane8(33, 21)), wt(3, Plane8(33, 21));
  for (int32_t i = 0; i < 3; ++i) {
    in[i].Random(uint32_t(i + 1));
    wt[i].Random(uint32_t(i + 50));
  }
  // The image receives the same samples as in[0], so the wrapper and the direct call work on
  // identical data.
  a.fill(0, [&](int32_t x, int32_t y) { return in[0].at(x, y); });
  Out16 want3(33, 21), got3(33, 21), want2(33, 21), got2(33, 21);
  ASSERT_EQ(Fuse(pool.mem(), 3, in, wt, want3), HDR_OK);
  ASSERT_EQ(
      altLaplacianFuse3(pool.mem(), a.get(), in[1].px.data(), in[1].pitch, in[2].px.data(),
                        in[2].pitch, wt[0].px.data(), wt[0].pitch, wt[1].px.data(), wt[1].pitch,
                        wt[2].px.data(), wt[2].pitch, got3.px.data(), got3.bytes()),
      HDR_OK);
  // Whole buffers are compared. Both have the same pitch and canary, so a write into the gap of
  // only one of them fails too.
  EXPECT_EQ(got3.px, want3.px);
  ASSERT_EQ(Fuse(pool.mem(), 2, in, wt, want2, 6), HDR_OK);
  ASSERT_EQ(
      altFusePyramid12(pool.mem(), a.get(), in[1].px.data(), in[1].pitch, wt[0].px.data(),
                       wt[0].pitch, wt[1].px.data(), wt[1].pitch, got2.px.data(), got2.bytes(), 6),
      HDR_OK);
  EXPECT_EQ(got2.px, want2.px);
  // The two roads must differ on this data; otherwise a wrapper that took the wrong road could
  // still match.
  EXPECT_NE(want2.px, want3.px);
}

TEST(AltBlendLevel2, WeightedMeanTruncatedAndZeroWeights) {
  // The levels are signed values in unsigned storage: -7 is held as 65529 and has to be read back
  // as -7.
  const uint16_t lA[4] = {100, uint16_t(-7), 5, 4080};
  const uint16_t lB[4] = {200, 50, 6, 16};
  const int16_t wA[4] = {1, 2, 0, 4080};
  const int16_t wB[4] = {2, 1, 0, 16};
  uint16_t out[4] = {};
  altBlendLevel2(lA, lB, wA, wB, out, 4, 1);
  // Half the weight sum, rounded down, is added before dividing: 501 / 3 = 167.
  EXPECT_EQ(out[0], (100 + 400 + 1) / 3);
  EXPECT_EQ(int16_t(out[1]), (-14 + 50 + 1) / 3);
  EXPECT_EQ(out[2], 6);  // no weight: B
  // The weights sum to 4096 and the result is 4064. The product 4080 x 4080 is far beyond 16 bits,
  // so the sums need a wider type.
  EXPECT_EQ(out[3], (4080 * 4080 + 16 * 16 + 2048) / 4096);
  // A negative numerator truncates toward zero: (-7 x 2 + 0 + 1) / 2 = -6.
  const uint16_t nA[1] = {uint16_t(-7)};
  const uint16_t nB[1] = {0};
  const int16_t nwA[1] = {2};
  const int16_t nwB[1] = {0};
  altBlendLevel2(nA, nB, nwA, nwB, out, 1, 1);
  // Rounding down would give -7 here, since the quotient is -6.5.
  EXPECT_EQ(int16_t(out[0]), -6);
}

TEST(AltGray16To8, FloorsAndLimits) {
  // Values are divided by 16 and limited to 0..255: 15 gives 0, 16 gives 1, and 4096 would give
  // 256 but stops at 255. Negative samples give 0.
  const int16_t src[6] = {-1, -16, 15, 16, 4095, 4096};
  uint8_t dst[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  // Two rows of three samples go to a target pitch of 4, so dst[3] and dst[7] are gap bytes and
  // must keep their 7.
  altGray16To8(src, 3, 2, 3, dst, 4);
  const uint8_t want[8] = {0, 0, 0, 7, 1, 255, 255, 7};
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(dst[i], want[i]) << i;
}

// The small levels go through the single-precision resize: the fused planes
// hash the same on every target.
TEST(AltPyramidFuse, ResultHashIsTheSameOnEveryTarget) {
  TestPool pool(size_t(16) << 20);
  uint32_t h = 2166136261u;
  for (int32_t inputs : {3, 2}) {
    for (Size s : {Size{41, 33}, Size{90, 160}}) {
      std::vector<Plane8> in, wt;
      for (int32_t i = 0; i < inputs; ++i) {
        in.emplace_back(s.w, s.h);
        wt.emplace_back(s.w, s.h);
        in[i].Random(uint32_t(i * 13 + s.w));
        wt[i].Random(uint32_t(i * 29 + s.h));
      }
      Out16 out(s.w, s.h);
      ASSERT_EQ(Fuse(pool.mem(), inputs, in, wt, out), HDR_OK);
      // The hash is carried from plane to plane, so the order of the loops is part of the result.
      // Only the picture bytes of a row count: 82 of the 92 at width 41.
      h = vtrtest::HashRows(reinterpret_cast<const uint8_t*>(out.px.data()), out.bytes(),
                            int64_t(s.w) * 2, s.h, h);
    }
  }
  // The constant is tied to the seeds, sizes and loop order above; changing any of them calls for
  // a new value.
  EXPECT_EQ(h, 2193080707u);
}

}  // namespace
