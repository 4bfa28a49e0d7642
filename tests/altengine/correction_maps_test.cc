// The three-frame correction maps: helpers as tables, exact results on
// synthetic calls, failures, small sizes and a hash of both ghost passes.
#include "altengine/correction_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "altengine/edge_blend.h"
#include "altengine/ghost_stage.h"
#include "ghost_fixture.h"
#include "image/failing_starter.h"
#include "image/test_image.h"
#include "support/random.h"

namespace {

using vtrtest::At;
using vtrtest::CountIn;
using vtrtest::FillPlane;
using vtrtest::GhostCall;
using vtrtest::TestImage;

// The form is (a k + b (64 - k) + 32) >> 6, so weights 0 and 64 return one input exactly. For (0,
// 255, 1) that is (16065 + 32) >> 6 = 251.
TEST(AltMix, PullsTowardTheFirstBySixtyFourths) {
  EXPECT_EQ(altMix(10, 20, 0), 20);
  EXPECT_EQ(altMix(10, 20, 64), 10);
  EXPECT_EQ(altMix(10, 20, 32), 15);
  EXPECT_EQ(altMix(0, 255, 1), 251);
  EXPECT_EQ(altMix(255, 0, 63), 251);
  EXPECT_EQ(altMix(11, 12, 32), 12);  // (352 + 384 + 32) >> 6
}

TEST(AltGradPlane, FourTermsWithTheUpperAgainstTheLower) {
  vtrtest::TestPool pool;
  TestImage m(pool.mem(), 3, 3, IMG_FMT_GRAY8), g(pool.mem(), 3, 3, IMG_FMT_GRAY8);
  const uint8_t v[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  m.fill(0, [&](int32_t x, int32_t y) { return v[y * 3 + x]; });
  altGradPlane(m.get(), g.get());
  // The terms are the centre against left, right and upper, then upper against lower. The centre
  // is not compared with the lower sample: at (0, 0) that would add 30 and give 70, not 40.
  EXPECT_EQ(g.at(0, 1, 1), 110);  // 10 + 10 + 30 + |20 - 80|
  EXPECT_EQ(g.at(0, 0, 0), 40);   // neighbours held: 0 + 10 + 0 + |10 - 40|
  EXPECT_EQ(g.at(0, 2, 2), 70);   // 10 + 0 + 30 + |60 - 90| (the lower one held)
  EXPECT_EQ(g.at(0, 1, 0), 50);   // 10 + 10 + 0 + |20 - 50| (the upper one held)
  // The centre is 0 among four neighbours of 255. Upper and lower cancel, but the other three
  // terms total 765, so the result has to be clamped rather than wrapped.
  m.fill(0, [](int32_t x, int32_t y) { return uint8_t((x + y) % 2 ? 255 : 0); });
  altGradPlane(m.get(), g.get());
  EXPECT_EQ(g.at(0, 1, 1), 255);  // at most 255
}

TEST(AltEdgePlane, ThresholdAndBorders) {
  vtrtest::TestPool pool;
  TestImage m(pool.mem(), 4, 3, IMG_FMT_GRAY8), e(pool.mem(), 4, 3, IMG_FMT_GRAY8);
  // 33 is the smallest step that counts as an edge and 32 the largest that does not. The columns
  // hold 0, 0, step, step, so both pixels beside the step are marked and the outer columns, flat
  // with clamped neighbours, are not.
  for (int step : {33, 32}) {
    m.fill(0, [step](int32_t x, int32_t) { return uint8_t(x < 2 ? 0 : step); });
    altEdgePlane(m.get(), e.get(), false);
    const uint8_t want = step > 32 ? 255 : 0;
    for (int32_t y = 0; y < 3; ++y) {
      EXPECT_EQ(e.at(0, 0, y), 0);
      EXPECT_EQ(e.at(0, 1, y), want) << step;
      EXPECT_EQ(e.at(0, 2, y), want) << step;
      EXPECT_EQ(e.at(0, 3, y), 0);
    }
    // Inner pixels only: the border stays 0.
    altEdgePlane(m.get(), e.get(), true);
    // In a 4 x 3 plane the inner pixels are just (1, 1) and (2, 1). The call before left 255 in
    // rows 0 and 2 for step 33, so this also checks that the border is cleared and not merely
    // skipped.
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(e.at(0, x, y), y == 1 && (x == 1 || x == 2) ? want : 0) << x << "," << y;
      }
    }
  }
  // A step at the outer column is an edge only with clamped neighbours.
  m.fill(0, [](int32_t x, int32_t) { return uint8_t(x == 0 ? 100 : 0); });
  altEdgePlane(m.get(), e.get(), false);
  EXPECT_EQ(e.at(0, 0, 1), 255);
  // The plane still holds 255 at (0, 1) from the clamped call, so the 0 expected here must be
  // written by this one.
  altEdgePlane(m.get(), e.get(), true);
  EXPECT_EQ(e.at(0, 0, 1), 0);
}

TEST(AltFineTexture, NeighbourSumsAgainstTheWiderStep) {
  struct Case {
    uint8_t c, n, far;  // centre, its four neighbours, the samples two away
    bool want;
  };
  // The far samples equal the centre here, so s1 and the centre's brightness decide alone. The
  // last two rows have s1 = 32 and 36, both well over the limit, and differ in outcome because of
  // the centre.
  const Case cases[] = {
      {100, 104, 100, false},  // s1 = 16
      {100, 105, 100, true},   // s1 = 20, s2 = 0
      {192, 200, 192, false},  // c not below 192
      {191, 200, 191, true},
  };
  for (const Case& k : cases) {
    uint8_t p[5 * 5];
    for (int i = 0; i < 25; ++i) p[i] = k.far;
    // Index 12 is the middle of the 5 x 5 patch: 11 and 13 lie beside it, 7 and 17 above and
    // below, and 10 and 14 two columns away.
    p[12] = k.c;
    p[11] = p[13] = p[7] = p[17] = k.n;
    EXPECT_EQ(altFineTexture(p + 12, 5), k.want) << int(k.c) << " " << int(k.n);
  }
  // 2 s2 against s1: left/right two away differ.
  uint8_t p[25];
  for (int i = 0; i < 25; ++i) p[i] = 100;
  p[11] = p[13] = p[7] = p[17] = 110;  // s1 = 40
  p[10] = 90;
  p[14] = 109;  // s2 = 19: 38 < 40
  EXPECT_TRUE(altFineTexture(p + 12, 5));
  // One level more makes 2 s2 = 40, equal to s1. Equality already fails, so the comparison is
  // strict.
  p[14] = 110;  // s2 = 20
  EXPECT_FALSE(altFineTexture(p + 12, 5));
}

// A call for the correction maps: random work images, blend masks from the
// given function, F = the reference's toned luma when exact.
void FillCorrectionCall(GhostCall& c, uint32_t seed) {
  // The masks and tone tables are set by hand because the tests using this helper call
  // altDetectGhosts without running altGhostStage first.
  AltEngine* e = c.e();
  for (int32_t f = 0; f < 3; ++f) {
    for (int p = 0; p < 3; ++p) vtrtest::FillRandomPlane(c.thumb(f), p, seed + 7 * f + p, 40, 220);
  }
  for (int v = 0; v < 256; ++v) {
    // Both tables saturate at 255, the reference's from level 170 and the dark one's from 235, so
    // entries always fit the 8-bit luma they are compared with.
    e->refToneLut[v] = uint16_t(v * 3 / 2 > 255 ? 255 : v * 3 / 2);
    e->darkToneLut[v] = uint16_t(v + 20 > 255 ? 255 : v + 20);
  }
  const int32_t w = c.w();
  // The three blend masks split the width into thirds without gap or overlap, so each pixel
  // belongs to exactly one frame. At w = 64 the columns are 0 to 20, 21 to 41 and 42 to 63.
  FillPlane(e->blendMasks[0], 0, [w](int32_t x, int32_t) { return uint8_t(x < w / 3 ? 255 : 0); });
  FillPlane(e->blendMasks[1], 0,
            [w](int32_t x, int32_t) { return uint8_t(x >= w / 3 && x < 2 * w / 3 ? 255 : 0); });
  FillPlane(e->blendMasks[2], 0,
            [w](int32_t x, int32_t) { return uint8_t(x >= 2 * w / 3 ? 255 : 0); });
  FillPlane(e->highlightMask, 0,
            [](int32_t x, int32_t y) { return uint8_t(x > 10 && y > 10 ? 255 : 0); });
  FillPlane(e->brightUseMask, 0,
            [](int32_t x, int32_t y) { return uint8_t(x < 8 && y < 8 ? 255 : 0); });
  e->darkThreshold = 90;
}

TEST(AltDetectGhosts, CorrectionIsExactly128WhereFusedEqualsTheTonedLuma) {
  GhostCall c(64, 48);
  AltEngine* e = c.e();
  FillCorrectionCall(c, 2);
  // One table for both tone curves, and Td = R, Tb = F.
  for (int v = 0; v < 256; ++v) e->darkToneLut[v] = e->refToneLut[v];
  // The order matters: the dark frame and F are both derived from the reference luma, and the
  // bright frame is then copied from F. Each frame therefore agrees with F, the bright one without
  // passing through a table.
  FillPlane(c.thumb(0), 0, [&](int32_t x, int32_t y) { return At(c.thumb(1), 0, x, y); });
  FillPlane(e->fused, 0,
            [&](int32_t x, int32_t y) { return uint8_t(e->refToneLut[At(c.thumb(1), 0, x, y)]); });
  FillPlane(c.thumb(2), 0, [&](int32_t x, int32_t y) { return At(e->fused, 0, x, y); });
  ASSERT_EQ(altDetectGhosts(c.mem(), e), HDR_OK);
  for (int32_t f = 0; f < 3; ++f) {
    EXPECT_EQ(CountIn(e->corrections[f], 0, 0, 64, 48, [](uint8_t v) { return v == 128; }), 64 * 48)
        << f;
  }
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const int32_t i = y * 64 + x;
      // The linear model must be neutral too, at every pixel. A = 0 with B = 1024, for example,
      // gives (131072 + 512) >> 10 = 128.
      ASSERT_EQ((e->coeffA[i] * At(c.thumb(0), 0, x, y) + 128 * e->coeffB[i] + 512) >> 10, 128);
    }
  }
}

TEST(AltDetectGhosts, CorrectionsSaturate) {
  for (auto [fused, luma, want] : {std::tuple{0, 200, 0}, std::tuple{255, 0, 255}}) {
    GhostCall c(32, 24);
    AltEngine* e = c.e();
    FillCorrectionCall(c, 9);
    // Identity tables make the toned luma equal the plain luma, so fused and luma alone set the
    // direction: far below gives 0, far above gives 255, with no wrap in 8 bits.
    for (int v = 0; v < 256; ++v) e->refToneLut[v] = e->darkToneLut[v] = uint16_t(v);
    for (int32_t f = 0; f < 3; ++f) FillPlane(c.thumb(f), 0, uint8_t(luma));
    FillPlane(e->fused, 0, uint8_t(fused));
    ASSERT_EQ(altDetectGhosts(c.mem(), e), HDR_OK);
    for (int32_t f = 0; f < 3; ++f) {
      EXPECT_EQ(CountIn(e->corrections[f], 0, 0, 32, 24, [&](uint8_t v) { return v == want; }),
                32 * 24)
          << fused << " " << f;
    }
  }
}

TEST(AltDetectGhosts, DarkModelGivesBackTheDarkCorrection) {
  GhostCall c(64, 48);
  AltEngine* e = c.e();
  FillCorrectionCall(c, 4);
  // The reference owns every pixel here, in place of the thirds set by the helper.
  FillPlane(e->blendMasks[0], 0, 0);
  FillPlane(e->blendMasks[1], 0, 255);
  FillPlane(e->blendMasks[2], 0, 0);
  vtrtest::FillRandomPlane(e->fused, 0, 77, 30, 230);
  ASSERT_EQ(altDetectGhosts(c.mem(), e), HDR_OK);
  int64_t notGrey = 0;
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const int32_t i = y * 64 + x;
      // The band transfer's reading of the model at the work luma.
      const int32_t cd = (e->coeffA[i] * At(c.thumb(0), 0, x, y) + 128 * e->coeffB[i] + 512) >> 10;
      ASSERT_EQ(cd, At(e->corrections[0], 0, x, y)) << x << "," << y;
      notGrey += cd != 128;
    }
  }
  // More than half of the 3072 pixels must differ from 128, or the equality above could pass on a
  // map that is neutral throughout.
  EXPECT_GT(notGrey, 64 * 48 / 2);
}

TEST(AltDetectGhosts, FineNoiseIsSmoothedInBluishAreasOnly) {
  // Left half bluish (U 170), right half dark grey (Y 80): both with a
  // checkerboard of +-10 on the reference luma; F flat, so the reference
  // correction carries the checkerboard.
  GhostCall c(96, 64);
  AltEngine* e = c.e();
  // Horizontal neighbours differ by 20 in the reference luma, which is the contrast the two limits
  // at the end are measured against.
  auto noise = [](int32_t x, int32_t y) { return (x + y) % 2 ? 10 : -10; };
  c.SetPlane(1, 0,
             [&](int32_t x, int32_t y) { return uint8_t((x < 48 ? 120 : 80) + noise(x, y)); });
  c.SetPlane(1, 1, [](int32_t x, int32_t) { return uint8_t(x < 48 ? 170 : 128); });
  c.SetPlane(1, 2, [](int32_t x, int32_t) { return uint8_t(x < 48 ? 120 : 128); });
  FillPlane(e->blendMasks[1], 0, 255);
  FillPlane(e->fused, 0, 128);
  ASSERT_EQ(altDetectGhosts(c.mem(), e), HDR_OK);
  const PlanarImage* cr = e->corrections[1];
  // left keeps the largest neighbour difference and right the smallest, so each limit holds for
  // every pair examined and not just on average.
  int32_t left = 0, right = 255;
  // The sampled areas stay 12 pixels away from the image borders and from the boundary at x = 48,
  // so that neither disturbs the comparison.
  for (int32_t y = 12; y < 52; ++y) {
    for (int32_t x = 12; x < 36; ++x) {
      const int32_t d = At(cr, 0, x, y) - At(cr, 0, x + 1, y);
      left = std::max(left, d < 0 ? -d : d);
    }
    for (int32_t x = 60; x < 84; ++x) {
      const int32_t d = At(cr, 0, x, y) - At(cr, 0, x + 1, y);
      right = std::min(right, d < 0 ? -d : d);
    }
  }
  EXPECT_LE(left, 1);
  EXPECT_GE(right, 18);
}

TEST(AltDetectGhosts, LeavesItsInputsAlone) {
  GhostCall c(48, 32);
  AltEngine* e = c.e();
  FillCorrectionCall(c, 6);
  vtrtest::FillRandomPlane(e->fused, 0, 1);
  std::vector<std::vector<uint8_t>> before;
  for (const PlanarImage* m :
       {e->blendMasks[0], e->blendMasks[1], e->blendMasks[2], e->highlightMask, e->brightUseMask}) {
    // Snapshots are matched by position afterwards, so both loops must list the planes in the same
    // order.
    before.push_back(vtrtest::Snapshot(m, 0));
  }
  ASSERT_EQ(altDetectGhosts(c.mem(), e), HDR_OK);
  size_t i = 0;
  for (const PlanarImage* m :
       {e->blendMasks[0], e->blendMasks[1], e->blendMasks[2], e->highlightMask, e->brightUseMask}) {
    EXPECT_EQ(vtrtest::Snapshot(m, 0), before[i++]);
  }
}

TEST(AltDetectGhosts, FailuresReleaseEverything) {
  GhostCall c(48, 32);
  AltEngine* e = c.e();
  FillCorrectionCall(c, 8);
  vtrtest::FillRandomPlane(e->fused, 0, 3);
  vtrtest::ForEachAllocFailureIn(
      c.pool(), [&] { return altDetectGhosts(c.mem(), e); },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << n;
      });
  // The count is compared with this baseline and not with 0, since the fixture's own blocks may be
  // live in the same pool.
  const int64_t live = c.pool().live();
  // The failures fall at different depths of the pass. Each must really occur, so the pass has to
  // make more than 45 thread starts at 48 x 32; with fewer, the last case would return HDR_OK.
  for (int starts : {0, 8, 20, 45}) {
    vtrtest::FailThreadStartsAfter fail(starts);
    EXPECT_EQ(altDetectGhosts(c.mem(), e), HDR_ERR_THREAD) << starts;
    EXPECT_EQ(c.pool().live(), live) << starts;
  }
  e->refIndex = 5;
  EXPECT_EQ(altDetectGhosts(c.mem(), e), HDR_ERR_PARAM);
  e->refIndex = 1;
  // The pointer is saved and put back so that the fixture is destroyed with its own buffer.
  int16_t* a = e->coeffA;
  e->coeffA = nullptr;
  EXPECT_EQ(altDetectGhosts(c.mem(), e), HDR_ERR_PARAM);
  e->coeffA = a;
}

TEST(AltDetectGhosts, SmallWorkSizes) {
  // At these sizes the helper's highlight mask is empty, as it starts at x = 11, and its bright
  // mask covers everything but the last two columns of 10 x 6. Just the return code is checked.
  for (auto [w, h] : {std::pair{4, 4}, {6, 4}, {4, 6}, {8, 8}, {10, 6}}) {
    GhostCall c(w, h);
    FillCorrectionCall(c, 11);
    vtrtest::FillRandomPlane(c.e()->fused, 0, 5);
    EXPECT_EQ(altDetectGhosts(c.mem(), c.e()), HDR_OK) << w << "x" << h;
  }
}

// Both ghost passes on one call: every output plane hashes the same on
// every target.
TEST(AltGhostPasses, OutputHashIsTheSameOnEveryTarget) {
  GhostCall c(96, 64);
  AltEngine* e = c.e();
  vtrtest::Rng rng(21);
  // A 24 x 24 square stands at x = 30 in the reference, 40 in the dark frame and 22 in the bright
  // one, so it appears to move between frames.
  auto sq = [](int32_t x, int32_t y, int32_t x0) {
    return x >= x0 && x < x0 + 24 && y >= 20 && y < 44;
  };
  std::vector<uint8_t> tex(96 * 64);
  for (auto& v : tex) v = uint8_t(rng.below(31));
  auto t = [&](int32_t x, int32_t y) { return int32_t(tex[size_t(y * 96 + x)]); };
  c.SetPlane(1, 0, [&](int32_t x, int32_t y) {
    return uint8_t(sq(x, y, 30) ? 60 + t(x, y) : (x > 80 ? 240 : 130 + t(x, y)));
  });
  vtrtest::FillRandomPlane(c.thumb(1), 1, 4, 110, 160);
  c.SetPlane(
      0, 0,
      [&](int32_t x, int32_t y) {
        // These levels are about half of those in matched(0), which holds the same scene at the
        // reference's brightness; the strip right of x = 80 is the exception.
        return uint8_t(sq(x, y, 40) ? 30 + t(x, y) / 2
                                    : (x > 80 ? 150 + t(x, y) : 65 + t(x, y) / 2));
      },
      false);
  FillPlane(c.matched(0), 0, [&](int32_t x, int32_t y) {
    return uint8_t(sq(x, y, 40) ? 60 + t(x, y) : (x > 80 ? 250 : 130 + t(x, y)));
  });
  c.SetPlane(
      2, 0,
      [&](int32_t x, int32_t y) {
        return uint8_t(sq(x, y, 22) ? 90 + t(x, y) : (x > 80 ? 255 : 195 + t(x, y)));
      },
      false);
  FillPlane(c.matched(2), 0, [&](int32_t x, int32_t y) {
    return uint8_t(sq(x, y, 22) ? 60 + t(x, y) : (x > 80 ? 255 : 130 + t(x, y)));
  });
  FillPlane(e->highlightMask, 0, [](int32_t x, int32_t) { return uint8_t(x > 78 ? 255 : 0); });
  c.Measure();
  c.SetPoint(0, 50.3f, 30.6f, 2, 0.2f, 0.9f, 1);
  c.SetPoint(1, 10.0f, 50.0f, 2, 2.0f, -0.7f, 1);
  e->faceCount = 1;
  e->validRects[0] = ImgRect{1, 2, 95, 62};
  ASSERT_EQ(altGhostStage(c.mem(), e), HDR_OK);
  const uint32_t stage = GhostCall::Hash(
      {e->darkDiffMap, e->brightDiffMap, e->darkUseMask, e->darkGhostMask, e->brightUseMask,
       e->brightGhostMask, e->ghostMask, e->darkUseSoft, e->brightUseSoft, e->ghostSoft,
       e->blendMasks[0], e->blendMasks[1], e->blendMasks[2]});
  // A hash would also accept an empty mask once recorded, so this makes sure the scene produces
  // ghosts.
  EXPECT_GT(CountIn(e->ghostMask, 0, 0, 96, 64, [](uint8_t v) { return v != 0; }), 1000);
  EXPECT_EQ(e->darkThreshold, 92);
  EXPECT_EQ(e->darkMatch192, 80);
  EXPECT_EQ(stage, 424771436u);
  // The tables are replaced after the stage hash is taken. Their highest entries are 239 and 227,
  // so neither needs a clamp.
  for (int v = 0; v < 256; ++v) {
    e->refToneLut[v] = uint16_t(v * 7 / 8 + 16);
    e->darkToneLut[v] = uint16_t(v / 2 + 100);
  }
  FillPlane(e->fused, 0, [&](int32_t x, int32_t y) {
    return uint8_t((At(c.thumb(1), 0, x, y) * 3 + At(c.thumb(0), 0, x, y)) / 4);
  });
  ASSERT_EQ(altDetectGhosts(c.mem(), e), HDR_OK);
  uint32_t maps = GhostCall::Hash({e->corrections[0], e->corrections[1], e->corrections[2]});
  // Each row is 96 coefficients of 2 bytes. The running hash is passed in as the seed, so one
  // number covers three maps and both coefficient arrays; reading them as bytes makes it depend on
  // byte order.
  maps = vtrtest::HashRows(reinterpret_cast<const uint8_t*>(e->coeffA), 2 * 96, 2 * 96, 64, maps);
  maps = vtrtest::HashRows(reinterpret_cast<const uint8_t*>(e->coeffB), 2 * 96, 2 * 96, 64, maps);
  EXPECT_EQ(maps, 2969510078u);
}

}  // namespace
