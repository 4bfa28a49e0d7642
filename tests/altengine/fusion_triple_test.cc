// Three-frame fusion: weight adjustment by the soft maps, the rescale of the
// dark frame's chroma, and the chroma fusion with its correction planes.
#include "altengine/fusion_triple.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "fusion_fixture.h"
#include "image/numeric.h"
#include "support/coded_image.h"

namespace {

using vtrtest::At;
using vtrtest::FillPlane;
using vtrtest::FillRandomPlane;
using vtrtest::FusionCall;
using vtrtest::Snapshot;
using vtrtest::TestPool;

TEST(AltNormalizeWeights3, RulesByTable) {
  struct Case {
    uint8_t a, r, b;     // soft maps
    uint8_t wa, wr, wb;  // weights before
    uint8_t ea, er, eb;  // after
  };
  const Case cases[] = {
      {0, 0, 0, 10, 20, 30, 10, 20, 30},      // m = 0: unchanged
      {50, 50, 50, 10, 20, 30, 110, 25, 25},  // a = r = b: dark wins, others a / 2
      {50, 51, 51, 10, 20, 30, 25, 122, 25},  // r = b largest: the reference wins
      {7, 90, 40, 10, 20, 30, 3, 200, 20},    // r largest
      {7, 40, 90, 10, 20, 30, 3, 20, 210},    // b largest
      {200, 3, 0, 200, 20, 30, 255, 1, 0},    // the winner's sum limited to 255
      {1, 0, 0, 255, 255, 255, 255, 0, 0},
  };
  uint8_t wa[7], wb[7], sa[7], sr[7], sb[7];
  TestPool pool;
  vtrtest::TestImage r(pool.mem(), 7, 1, IMG_FMT_GRAY8);
  for (int32_t i = 0; i < 7; ++i) {
    wa[i] = cases[i].wa;
    r.at(0, i, 0) = cases[i].wr;
    wb[i] = cases[i].wb;
    sa[i] = cases[i].a;
    sr[i] = cases[i].r;
    sb[i] = cases[i].b;
  }
  altNormalizeWeights3(wa, 7, r.get(), wb, 7, sa, 7, sr, 7, sb, 7);
  for (int32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(wa[i], cases[i].ea) << i;
    EXPECT_EQ(r.at(0, i, 0), cases[i].er) << i;
    EXPECT_EQ(wb[i], cases[i].eb) << i;
  }
}

// One pixel per case; u, v and the expected U, V as stored (128 = grey).
struct ChromaCase {
  uint8_t a, f, u, v;
  bool halfway;
  uint8_t eu, ev;
};

TEST(AltRescaleChroma, CasesByHand) {
  const ChromaCase cases[] = {
      {0, 200, 200, 60, false, 200, 60},    // a = 0 keeps
      {100, 100, 150, 90, false, 150, 90},  // f = a: t = a keeps
      {100, 100, 150, 90, true, 150, 90},
      // f = 2.5 a: f1 = 100, e = 68, t = (6800 + 2400 + 64) >> 7 = 72;
      // u' = (2 72 22 + 40) / 80 = 40, v' = (-5472 - 40) / 80 = -68.
      {40, 100, 150, 90, false, 168, 60},
      {40, 150, 150, 90, false, 168, 60},  // above 2.5 a counts as 2.5 a
      {40, 255, 150, 90, false, 168, 60},
      // f = a / 4: f1 = 50, t = (214 50 + 32) >> 6 = 167, u' = (20040 + 200) / 400.
      {200, 50, 188, 128, false, 178, 128},
      {200, 20, 188, 128, false, 178, 128},  // below a / 4 counts as a / 4
      // Near grey with t = 72 > a = 40: u = 7, v = -3 give u' = 13, v' = -5,
      // then (13 7 + 7 + 4) >> 3 = 12 and (-15 - 15 + 4) >> 3 = -4.
      {40, 100, 135, 125, false, 140, 124},
      // |u| = 8 is not near grey: u' = (1152 + 40) / 80 = 14, v' = -5.
      {40, 100, 136, 125, false, 142, 123},
      // Halfway: m = (40 + 72) >> 1 = 56, u' = (2464 + 40) / 80 = 31.
      {40, 100, 150, 128, true, 159, 128},
      // A large target limits at 255 and 0: t = 72 scales 127 to 228.
      {40, 100, 255, 0, false, 255, 0},
  };
  const int32_t n = int32_t(sizeof(cases) / sizeof(cases[0]));
  for (int32_t i = 0; i < n; ++i) {
    const ChromaCase& c = cases[i];
    uint8_t a = c.a, f = c.f, u = c.u, v = c.v;
    altRescaleChroma(&a, 1, &f, 1, &u, 1, &v, 1, 1, 1, c.halfway);
    EXPECT_EQ(u, c.eu) << "case " << i;
    EXPECT_EQ(v, c.ev) << "case " << i;
  }
}

// Random work images, masks and soft maps; fused Y given.
void FillCall(FusionCall& c, uint32_t seed) {
  AltEngine* e = c.e();
  for (int32_t i = 0; i < 3; ++i) {
    for (int p = 0; p < 3; ++p) {
      FillRandomPlane(e->thumbnails[i], p, seed + 10 * i + p, p == 0 ? 10 : 80, p == 0 ? 250 : 180);
      FillRandomPlane(e->matched[i], p, seed + 100 + 10 * i + p);
      FillRandomPlane(e->corrections[i], p, seed + 200 + 10 * i + p);
    }
    FillRandomPlane(e->blendMasks[i], 0, seed + 300 + i);
  }
  FillRandomPlane(e->darkUseSoft, 0, seed + 400, 0, 60);
  FillRandomPlane(e->ghostSoft, 0, seed + 401, 0, 60);
  FillRandomPlane(e->brightUseSoft, 0, seed + 402, 0, 60);
  for (int p = 0; p < 3; ++p) FillRandomPlane(e->fused, p, seed + 500 + p);
}

TEST(AltFuseYuv, CorrectionsAgainstEachFramesOwnWorkImage) {
  FusionCall c(42, 34);
  AltEngine* e = c.e();
  FillCall(c, 7);
  const std::vector<uint8_t> corr0 = Snapshot(e->corrections[0], 0);
  const std::vector<uint8_t> fusedY = Snapshot(e->fused, 0);
  const int64_t live = c.pool().live();
  ASSERT_EQ(altFuseYuv(c.mem(), e), HDR_OK);
  EXPECT_EQ(c.pool().live(), live);
  EXPECT_EQ(Snapshot(e->fused, 0), fusedY);
  // matched[A] holds the dark chroma rescaled to the fused luma.
  std::vector<uint8_t> u = Snapshot(e->thumbnails[0], 1), v = Snapshot(e->thumbnails[0], 2);
  const std::vector<uint8_t> ya = Snapshot(e->thumbnails[0], 0), yf = Snapshot(e->fused, 0);
  altRescaleChroma(ya.data(), c.w(), yf.data(), c.w(), u.data(), c.w(), v.data(), c.w(), c.w(),
                   c.h(), false);
  EXPECT_EQ(Snapshot(e->matched[0], 1), u);
  EXPECT_EQ(Snapshot(e->matched[0], 2), v);
  EXPECT_NE(Snapshot(e->matched[0], 1), Snapshot(e->thumbnails[0], 1));
  for (int32_t i = 0; i < 3; ++i) {
    for (int p = 1; p <= 2; ++p) {
      int32_t bad = 0;
      for (int32_t y = 0; y < c.h(); ++y) {
        for (int32_t x = 0; x < c.w(); ++x) {
          const int32_t want = int32_t(At(e->fused, p, x, y)) - At(e->thumbnails[i], p, x, y) + 128;
          bad += At(e->corrections[i], p, x, y) != imgClampU8(want);
        }
      }
      EXPECT_EQ(bad, 0) << "frame " << i << " plane " << p;
    }
  }
  EXPECT_EQ(Snapshot(e->corrections[0], 0), corr0);  // luma corrections untouched
}

// Three equal work images with the fused luma equal to theirs: the dark
// chroma keeps its values (t = a), the fusion gives the chroma back whatever
// the weights, and every chroma correction is 128.
TEST(AltFuseYuv, EqualFramesGiveTheirChromaBack) {
  FusionCall c(60, 44);
  AltEngine* e = c.e();
  FillCall(c, 21);
  for (int32_t i = 1; i < 3; ++i) {
    for (int p = 0; p < 3; ++p) {
      FillPlane(e->thumbnails[i], p,
                [&](int32_t x, int32_t y) { return At(e->thumbnails[0], p, x, y); });
    }
  }
  FillPlane(e->fused, 0, [&](int32_t x, int32_t y) { return At(e->thumbnails[0], 0, x, y); });
  ASSERT_EQ(altFuseYuv(c.mem(), e), HDR_OK);
  for (int p = 1; p <= 2; ++p) {
    EXPECT_EQ(Snapshot(e->fused, p), Snapshot(e->thumbnails[0], p)) << p;
    EXPECT_EQ(Snapshot(e->matched[0], p), Snapshot(e->thumbnails[0], p)) << p;
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Snapshot(e->corrections[i], p), std::vector<uint8_t>(size_t(c.w()) * c.h(), 128));
    }
  }
}

// A failed allocation: no block stays; a failed fusion leaves the
// corrections and the V plane of fused as they were, and the U plane either
// as it was (U fusion failed) or as a successful call writes it.
TEST(AltFuseYuv, EveryFailedAllocation) {
  FusionCall want(42, 34);
  FillCall(want, 3);
  ASSERT_EQ(altFuseYuv(want.mem(), want.e()), HDR_OK);
  FusionCall before(42, 34);
  FillCall(before, 3);
  FusionCall c(42, 34);
  AltEngine* e = c.e();
  int32_t failures = 0;
  vtrtest::ForEachAllocFailureIn(
      c.pool(),
      [&]() {
        FillCall(c, 3);
        return altFuseYuv(c.mem(), e);
      },
      [&](int32_t rc, int64_t n, bool injected) {
        SCOPED_TRACE(testing::Message() << "allocation " << n);
        if (!injected) {
          EXPECT_EQ(rc, HDR_OK);
          EXPECT_EQ(Snapshot(e->fused, 2), Snapshot(want.e()->fused, 2));
          return;
        }
        ++failures;
        EXPECT_EQ(rc, HDR_ERR_NOMEM);
        const std::vector<uint8_t> u = Snapshot(e->fused, 1);
        EXPECT_TRUE(u == Snapshot(before.e()->fused, 1) || u == Snapshot(want.e()->fused, 1));
        EXPECT_EQ(Snapshot(e->fused, 2), Snapshot(before.e()->fused, 2));
        for (int32_t i = 0; i < 3; ++i) {
          for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(Snapshot(e->corrections[i], p), Snapshot(before.e()->corrections[i], p));
          }
        }
      });
  EXPECT_EQ(failures, 10);  // four images of two blocks each, two pyramids
}

TEST(AltFuseYuv, MissingOrMismatchedImages) {
  FusionCall c(20, 16);
  AltEngine* e = c.e();
  PlanarImage* soft = e->brightUseSoft;
  e->brightUseSoft = nullptr;
  EXPECT_EQ(altFuseYuv(c.mem(), e), HDR_ERR_PARAM);
  e->brightUseSoft = soft;
  e->brightIndex = 3;
  EXPECT_EQ(altFuseYuv(c.mem(), e), HDR_ERR_PARAM);
  e->brightIndex = 2;
  PlanarImage* other = nullptr;
  ASSERT_EQ(imgCreate(&other, 20, 14, IMG_FMT_GRAY8, c.mem()), HDR_OK);
  std::swap(e->blendMasks[1], other);
  EXPECT_EQ(altFuseYuv(c.mem(), e), HDR_ERR_PARAM);
  std::swap(e->blendMasks[1], other);
  imgDestroy(&other, c.mem());
  // A correction map without chroma planes.
  ASSERT_EQ(imgCreate(&other, 20, 16, IMG_FMT_GRAY8, c.mem()), HDR_OK);
  std::swap(e->corrections[2], other);
  EXPECT_EQ(altFuseYuv(c.mem(), e), HDR_ERR_PARAM);
  std::swap(e->corrections[2], other);
  imgDestroy(&other, c.mem());
}

TEST(AltFuseYuv, ResultHashIsTheSameOnEveryTarget) {
  FusionCall c(90, 160);
  AltEngine* e = c.e();
  FillCall(c, 11);
  ASSERT_EQ(altFuseYuv(c.mem(), e), HDR_OK);
  uint32_t h = 2166136261u;
  for (const PlanarImage* img :
       {e->fused, e->matched[0], e->corrections[0], e->corrections[1], e->corrections[2]}) {
    for (int p = 1; p <= 2; ++p) {
      h = vtrtest::HashRows(img->plane[p], img->pitch[p], img->width, img->height, h);
    }
  }
  EXPECT_EQ(h, 2328714864u);
}

}  // namespace
