// Chroma fusion: the offset rules by hand (full difference from a weight of
// 128, half rounded down at 64, the face shrink), then the stage on 32 x 24
// thumbnails: equal chroma gives zero maps, every map is its frame's
// weighted difference to the fused chroma (the darkest frame's own chroma,
// not its corrected copy), chroma mode 4 inside and outside faces, the
// fallback's weights give that frame's chroma, the brightest copy takes
// its thumbnail's chroma, and failures change nothing or leak nothing.
#include "fusion/chroma_fusion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "planning_engine.h"
#include "platform/corvex_test.h"

namespace {

using vtrtest::PlanningEngine;
using vtrtest::TestPool;

TEST(ChromaFusionRules, OffsetsByHand) {
  struct Case {
    int32_t w, d, want;
  };
  const Case offsets[] = {
      {128, 10, 10}, {300, -7, -7}, {129, 3, 3}, {64, -3, -2}, {64, 5, 2}, {64, -4, -2},
      {0, 9, 0},     {0, -9, 0},   {32, -1, -1},
  };
  for (const Case& c : offsets) EXPECT_EQ(fusChromaOffset(c.w, c.d), c.want) << c.w << " " << c.d;
  // (1 x 10 + 255 x 6 + 128) >> 8 = 6; (3 + 0 + 128) >> 8 = 0; a mask of 0
  // keeps the difference.
  const Case faces[] = {
      {255, 10, 6}, {255, 3, 0}, {255, -3, 0}, {255, -10, -6}, {128, 10, 8},
      {0, 10, 10},  {0, -17, -17}, {255, 5, 1}, {255, 4, 0},
  };
  for (const Case& c : faces) {
    EXPECT_EQ(fusFaceChromaOffset(c.w, c.d), c.want) << c.w << " " << c.d;
  }
}

constexpr int32_t kW = 32, kH = 24;

// A chroma engine: thumbnails with chroma of their own, the darkest copy
// equal to the darkest thumbnail, the work image's luma the darkest
// frame's (so its correction keeps the copy), weight maps and ghost
// weights painted by the test.
class ChromaEngine : public PlanningEngine {
 public:
  explicit ChromaEngine(CvxMemHandle mem) : PlanningEngine(kW, kH, mem) {
    HdrEngine* e = get();
    fillLuma(e->darkIndex, [](int32_t x, int32_t y) { return uint8_t(60 + x + y); });
    for (int32_t p = 0; p < 3; ++p) {
      fill(e->thumbCopies[e->darkIndex], p, [&](int32_t x, int32_t y) { return at(dark(), p, x, y); });
    }
    fill(e->workImage, 0, [&](int32_t x, int32_t y) { return at(dark(), 0, x, y); });
  }
  int32_t run() { return fusChromaFusion(mem(), get(), nullptr); }
  // Grid k at (x, y) as a signed value.
  int32_t map(int32_t k, int32_t x, int32_t y) {
    return int16_t(get()->chromaGrids[k][y * kW + x]);
  }
  int32_t fused(int32_t p, int32_t x, int32_t y) { return at(get()->workImage, p, x, y); }
  std::vector<uint8_t> chromaBytes() {
    std::vector<uint8_t> v;
    const PlanarImage* imgs[] = {get()->workImage, get()->thumbCopies[0], get()->thumbCopies[1],
                                 get()->thumbCopies[2]};
    for (const PlanarImage* img : imgs) {
      for (int32_t p = 1; p < 3; ++p) v.insert(v.end(), img->plane[p], img->plane[p] + plane());
    }
    for (const uint16_t* g : get()->chromaGrids) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(g);
      v.insert(v.end(), b, b + 2 * kW * kH);
    }
    return v;
  }
};

// Every map from role first on (reference 0, darkest 1, brightest 2) is
// fusChromaOffset of its frame's ghost weight and the difference of the
// fused chroma to that frame's thumbnail chroma.
void ExpectMapsFollowTheRule(ChromaEngine& e, int32_t first = 0) {
  HdrEngine* h = e.get();
  const PlanarImage* frames[3] = {e.ref(), e.dark(), e.bright()};
  const uint16_t* weights[3] = {h->ghostWeightRef, h->ghostWeightDark, h->ghostWeightBright};
  for (int32_t k = first; k < 3; ++k) {
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        const int32_t w = e.weight(weights[k], x, y);
        ASSERT_EQ(e.map(k, x, y), fusChromaOffset(w, e.fused(1, x, y) - e.at(frames[k], 1, x, y)))
            << k << " " << x << "," << y;
        ASSERT_EQ(e.map(3 + k, x, y),
                  fusChromaOffset(w, e.fused(2, x, y) - e.at(frames[k], 2, x, y)));
      }
    }
  }
}

TEST(ChromaFusion, EqualChromaGivesZeroMaps) {
  TestPool pool;
  ChromaEngine e(pool.mem());
  e.paintWeight(e->ghostWeightRef, [](int32_t x, int32_t) { return int16_t(x * 9); });
  e.paintWeight(e->ghostWeightDark, [](int32_t, int32_t y) { return int16_t(300 - 20 * y); });
  e.paintWeight(e->ghostWeightBright, [](int32_t x, int32_t y) { return int16_t(x * y); });
  for (PlanarImage* t : {e.ref(), e.dark(), e.bright(), e->thumbCopies[0], e->thumbCopies[1],
                         e->thumbCopies[2]}) {
    e.fill(t, 1, vtrtest::Constant(150));
    e.fill(t, 2, vtrtest::Constant(100));
  }
  ASSERT_EQ(e.run(), HDR_OK);
  for (int32_t k = 0; k < 6; ++k) {
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) ASSERT_EQ(e.map(k, x, y), 0) << k;
  }
  EXPECT_EQ(e.fused(1, 5, 5), 150);
  EXPECT_EQ(e.fused(2, 5, 5), 100);
}

// Frames of different chroma under mixed weight maps; ghost weights from
// -8 to 300. The brightest copy takes its thumbnail's chroma; the darkest
// maps read the thumbnail, not the copy (which is changed here).
TEST(ChromaFusion, MapsAreWeightedDifferencesToTheFusedChroma) {
  TestPool pool;
  ChromaEngine e(pool.mem());
  HdrEngine* h = e.get();
  e.fill(e.ref(), 1, [](int32_t x, int32_t y) { return uint8_t(100 + 2 * x + y); });
  e.fill(e.ref(), 2, [](int32_t x, int32_t y) { return uint8_t(140 - x + y); });
  e.fill(e.bright(), 1, [](int32_t x, int32_t) { return uint8_t(120 + 3 * x); });
  e.fill(e.bright(), 2, [](int32_t, int32_t y) { return uint8_t(90 + 4 * y); });
  e.fill(e.dark(), 1, vtrtest::Constant(170));
  e.fill(e.dark(), 2, vtrtest::Constant(80));
  e.fill(h->thumbCopies[h->darkIndex], 1, vtrtest::Constant(160));
  e.fill(h->thumbCopies[h->brightIndex], 1, vtrtest::Constant(3));
  for (int32_t m = 0; m < 3; ++m) {
    for (int64_t i = 0; i < e.plane(); ++i) h->weightMaps[m][i] = uint8_t((i * (m + 3)) % 200);
  }
  e.paintWeight(h->ghostWeightRef, [](int32_t x, int32_t) { return int16_t(-8 + 10 * x); });
  e.paintWeight(h->ghostWeightDark, [](int32_t, int32_t y) { return int16_t(12 * y); });
  e.paintWeight(h->ghostWeightBright, [](int32_t x, int32_t y) { return int16_t(64 + x - y); });
  ASSERT_EQ(e.run(), HDR_OK);
  ExpectMapsFollowTheRule(e);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      ASSERT_EQ(e.at(h->thumbCopies[h->brightIndex], 1, x, y), e.at(e.bright(), 1, x, y));
      ASSERT_EQ(e.at(h->thumbCopies[h->darkIndex], 1, x, y), 160);  // lumas equal: no change
    }
  }
}

// Chroma mode 4: with a face mask of 255 on the left half the reference
// maps are the shrunk differences and the fused chroma becomes the
// reference's plus them; on the right half (mask 0), or without a mask, the
// plain differences, whatever the reference weight.
TEST(ChromaFusion, FaceModeShrinksDifferencesInsideFaces) {
  for (bool faces : {true, false}) {
    SCOPED_TRACE(faces);
    TestPool pool;
    ChromaEngine e(pool.mem());
    HdrEngine* h = e.get();
    h->chromaMode = 4;
    h->ghostShare = 0;
    e.fill(e.ref(), 1, [](int32_t x, int32_t y) { return uint8_t(110 + x + y); });
    e.fill(e.bright(), 1, vtrtest::Constant(150));
    e.fill(e.dark(), 1, vtrtest::Constant(90));
    e.setWeights(20, 128, 128);
    if (faces) {
      ASSERT_EQ(imgCreate(&h->faceMask, kW, kH, IMG_FMT_GRAY8, pool.mem()), HDR_OK);
      e.fill(h->faceMask, 0, [](int32_t x, int32_t) { return uint8_t(x < kW / 2 ? 255 : 0); });
    }
    // The fused chroma before the rewrite: the same run without faces.
    std::vector<int32_t> pyramid;
    {
      TestPool other;
      ChromaEngine plain(other.mem());
      plain->chromaMode = 4;
      plain.fill(plain.ref(), 1, [](int32_t x, int32_t y) { return uint8_t(110 + x + y); });
      plain.fill(plain.bright(), 1, vtrtest::Constant(150));
      plain.fill(plain.dark(), 1, vtrtest::Constant(90));
      plain.setWeights(20, 128, 128);
      ASSERT_EQ(plain.run(), HDR_OK);
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) pyramid.push_back(plain.fused(1, x, y));
    }
    ASSERT_EQ(e.run(), HDR_OK);
    int32_t shrunk = 0;
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        const int32_t d = pyramid[size_t(y * kW + x)] - e.at(e.ref(), 1, x, y);
        const int32_t want = faces && x < kW / 2 ? fusFaceChromaOffset(255, d) : d;
        ASSERT_EQ(e.map(0, x, y), want) << x << "," << y;
        ASSERT_EQ(e.fused(1, x, y), e.at(e.ref(), 1, x, y) + want);
        shrunk += want != d ? 1 : 0;
      }
    }
    EXPECT_EQ(shrunk > 0, faces);
    // The other frames' maps read the rewritten chroma.
    ExpectMapsFollowTheRule(e, 1);
  }
}

// The fallback's weight maps (the brightest at 255, the others 0): the
// fused chroma is the brightest frame's within 1.
TEST(ChromaFusion, OneFrameWeightsGiveThatFramesChroma) {
  TestPool pool;
  ChromaEngine e(pool.mem());
  HdrEngine* h = e.get();
  e.fill(e.ref(), 1, vtrtest::Constant(100));
  e.fill(e.dark(), 1, vtrtest::Constant(200));
  e.fill(e.bright(), 1, [](int32_t x, int32_t y) { return uint8_t(90 + 2 * x + 3 * y); });
  e.fill(e.bright(), 2, [](int32_t x, int32_t y) { return uint8_t(170 - x - y); });
  std::memset(h->weightMaps[0], 0, size_t(e.plane()));
  std::memset(h->weightMaps[1], 255, size_t(e.plane()));
  std::memset(h->weightMaps[2], 0, size_t(e.plane()));
  e.setWeights(0, 0, 255);
  ASSERT_EQ(e.run(), HDR_OK);
  for (int32_t p = 1; p < 3; ++p) {
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        ASSERT_NEAR(e.fused(p, x, y), e.at(e.bright(), p, x, y), 1) << p << " " << x << "," << y;
      }
    }
  }
}

// The scratch block failing changes nothing; so does a missing input. No
// failure leaves a block behind, and a failed pyramid is reported.
TEST(ChromaFusion, FailuresChangeNothingOrLeaveNothing) {
  TestPool pool;
  ChromaEngine e(pool.mem());
  HdrEngine* h = e.get();
  e.fill(e.bright(), 1, vtrtest::Constant(170));
  for (uint16_t* g : h->chromaGrids) std::fill(g, g + kW * kH, uint16_t(5));
  const std::vector<uint8_t> before = e.chromaBytes();
  {
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(e.run(), HDR_ERR_NOMEM);
  }
  EXPECT_EQ(e.chromaBytes(), before);
  uint8_t* map = h->weightMaps[1];
  h->weightMaps[1] = nullptr;
  EXPECT_EQ(e.run(), HDR_ERR_NOMEM);
  h->weightMaps[1] = map;
  EXPECT_EQ(e.chromaBytes(), before);
  int32_t reported = 0;
  for (int64_t n = 2;; ++n) {
    const int64_t live = pool.live(), made = CvxTestAllocCount();
    int32_t rc;
    {
      vtrtest::FailNthAlloc fail(n);
      rc = e.run();
    }
    EXPECT_EQ(pool.live(), live) << n;
    if (CvxTestAllocCount() - made < n) {
      EXPECT_EQ(rc, HDR_OK);
      break;
    }
    EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
    ++reported;
  }
  EXPECT_GT(reported, 0);
}

}  // namespace
