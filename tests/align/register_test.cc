// Registration helpers: the dark match level, the polynomial blend and the
// grid cell check, on hand-computed cases.
#include "align/register.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "align/homography.h"
#include "align/ransac.h"
#include "engine/burst.h"
#include "engine/engine.h"
#include "support/memory.h"

namespace {

TEST(DarkMatchLevel, FirstLevelFromTheTopThatReachesTheReferenceHighlights) {
  uint32_t ref[256] = {}, frame[256] = {};
  ref[250] = 30;  // T = 30 + 20 = 50 over 240..255
  ref[240] = 20;
  ref[100] = 999;  // below 240: not counted
  frame[200] = 40;
  frame[180] = 9;
  frame[170] = 1;  // 40 + 9 + 1 = 50 reached at 170
  EXPECT_EQ(alnDarkMatchLevel(frame, ref), 170);
  frame[170] = 0;
  EXPECT_EQ(alnDarkMatchLevel(frame, ref), 0);  // never reached
  uint32_t empty[256] = {};
  EXPECT_EQ(alnDarkMatchLevel(frame, empty), 255);  // T = 0 is reached at once
}

TEST(PolyBlend, NonDecreasingTableIsBlendedIn) {
  uint8_t table[256], poly[256];
  for (int i = 0; i < 256; ++i) {
    table[i] = uint8_t(i / 2);
    poly[i] = uint8_t(i);
  }
  ASSERT_EQ(alnBlendPolyTable(table, poly), 1);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[63], 31);                               // unchanged
  EXPECT_EQ(table[64], (32 * 128 + 64 * 0 + 64) >> 7);    // 32
  EXPECT_EQ(table[128], (64 * 64 + 128 * 64 + 64) >> 7);  // 96
  EXPECT_EQ(table[191], (95 * 1 + 191 * 127 + 64) >> 7);  // 190
  EXPECT_EQ(table[192], 192);
  EXPECT_EQ(table[255], 255);
}

TEST(PolyBlend, DecreasingTableIsDropped) {
  uint8_t table[256], poly[256];
  for (int i = 0; i < 256; ++i) {
    table[i] = uint8_t(i / 2);
    poly[i] = uint8_t(i);
  }
  poly[10] = 9;  // poly[10] < poly[9]
  poly[9] = 10;
  EXPECT_EQ(alnBlendPolyTable(table, poly), 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i / 2);
}

// A degenerate fit comes back all zero: it never decreases, but blending it
// would map the dark frame's bright levels to black.
TEST(PolyBlend, AllZeroTableIsDropped) {
  uint8_t table[256], poly[256] = {};
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i / 2);
  EXPECT_EQ(alnBlendPolyTable(table, poly), 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i / 2);
  // A table that is zero up to its last level is still a real fit.
  poly[255] = 1;
  EXPECT_EQ(alnBlendPolyTable(table, poly), 1);
  EXPECT_EQ(table[255], 1);
}

// Four points around the middle of a 3 x 2 cell grid (cells of 256 pixels).
struct Points {
  std::vector<float> rx{40, 56, 40, 56}, ry{24, 24, 40, 40};
  std::vector<float> ex{0, 0, 0, 0}, ey{0, 0, 0, 0};
  std::vector<int32_t> flags{1, 1, 1, 1};
};

std::vector<uint8_t> Flag(const Points& p, int32_t cols, int32_t rows) {
  std::vector<uint8_t> flags(size_t(cols + 2) * (rows + 2), 0xEE);
  alnFlagGridCells(p.rx.data(), p.ry.data(), p.ex.data(), p.ey.data(), p.flags.data(),
                   int32_t(p.rx.size()), cols, rows, 256, flags.data());
  return flags;
}

TEST(GridCellCheck, UniformResidualAboveAnEighthFlagsEveryExaminedNode) {
  Points p;
  for (float& v : p.ex) v = -0.25f;  // minus a translation of 1/4 thumbnail pixel
  std::vector<uint8_t> f = Flag(p, 3, 3);
  for (int32_t j = 0; j < 5; ++j) {
    for (int32_t i = 0; i < 5; ++i) {
      const bool examined = i >= 1 && i <= 2 && j >= 1 && j <= 2;
      EXPECT_EQ(f[size_t(j) * 5 + i], examined ? 1 : 0) << i << "," << j;
    }
  }
}

TEST(GridCellCheck, CasesThatFlagNothing) {
  struct Case {
    const char* name;
    void (*change)(Points& p);
  };
  const Case cases[] = {
      {"an eighth exactly",
       [](Points& p) {
         for (float& v : p.ey) v = 0.125f;
       }},
      {"three points",
       [](Points& p) {
         for (float& v : p.ex) v = 1.0f;
         p.flags[2] = 0;
       }},
      {"residual of unflagged points",
       [](Points& p) {
         p.ex[0] = 50.0f;
         p.flags[0] = 0;
       }},
  };
  for (const Case& c : cases) {
    Points p;
    c.change(p);
    std::vector<uint8_t> f = Flag(p, 3, 3);
    for (uint8_t v : f) EXPECT_EQ(v, 0) << c.name;
  }
}

TEST(GridCellCheck, NearbyPointsOutweighFarOnes) {
  // Node (1, 1) sits at thumbnail (16, 16), node (2, 1) at (48, 16).
  Points p;
  p.rx = {14, 18, 16, 16, 100, 104, 100, 104};
  p.ry = {16, 16, 14, 18, 60, 60, 64, 64};
  p.ex = {0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0};
  p.ey.assign(8, 0.0f);
  p.flags.assign(8, 1);
  std::vector<uint8_t> f = Flag(p, 6, 3);
  EXPECT_EQ(f[1 * 8 + 1], 1);
  EXPECT_EQ(f[2 * 8 + 5], 0);  // (5, 2) at (144, 48): near the still points
  EXPECT_EQ(f[0], 0);
}

TEST(GridCellCheck, NarrowFrameExaminesNoNode) {
  Points p;
  for (float& v : p.ex) v = 3.0f;
  std::vector<uint8_t> f = Flag(p, 1, 1);  // a frame of 256 pixels or less
  for (uint8_t v : f) EXPECT_EQ(v, 0);
}

}  // namespace

namespace {

using vtrtest::Scene;
using vtrtest::View;

// Steps 8 and 9 on a hand-made engine state: a frame moved by (+18, -8)
// whose grid says (+16, -8), and points around the first nodes whose
// residuals disagree by a quarter of a thumbnail pixel.
constexpr int32_t kRefineW = 768, kRefineH = 512;  // 3 x 2 cells: nodes (1..2, 1)

// The two frames, rendered once (the refinement only reads them).
const vtrtest::OwnedFrame& RefineFrame(int32_t which) {
  static const Scene scene(21);
  static const vtrtest::OwnedFrame ref =
      vtrtest::RenderFrame(scene, View{0.8}, kRefineW, kRefineH, IMG_FMT_NV21);
  static const vtrtest::OwnedFrame moved =
      vtrtest::RenderFrame(scene, View{0.8, 18, -8}, kRefineW, kRefineH, IMG_FMT_NV21);
  return which == 0 ? moved : ref;
}

struct RefineSetup {
  vtrtest::TestPool pool{size_t(2) << 20};
  HdrEngine* engine = nullptr;
  PlanarImage frames[2];
  std::vector<int32_t> gx, gy;
  std::vector<float> rx, ry, ex, ey;
  std::vector<int32_t> flags;

  explicit RefineSetup(uint32_t mode) {
    frames[0] = RefineFrame(0).image;
    frames[1] = RefineFrame(1).image;
    EXPECT_EQ(hdrCreateEngine(pool.mem(), mode, &engine), HDR_OK);
    engine->workFrames = frames;
    engine->refIndex = 1;
    engine->darkIndex = 0;
    engine->gridCell = 256;
    engine->dispCols = 5;
    engine->dispRows = 4;
    gx.assign(20, -16);
    gy.assign(20, 8);
    engine->dispGridX[0] = gx.data();
    engine->dispGridY[0] = gy.data();
    // Eight points near node (1, 1) at thumbnail (16, 16) and (2, 1) at (48, 16).
    rx = {12, 20, 12, 20, 44, 52, 44, 52};
    ry = {12, 12, 20, 20, 12, 12, 20, 20};
    ex.assign(8, 0.25f);
    ey.assign(8, 0.0f);
    flags.assign(8, 1);
    engine->pointsX[1] = rx.data();
    engine->pointsY[1] = ry.data();
    engine->pointsX[0] = ex.data();
    engine->pointsY[0] = ey.data();
    engine->pointFlags[0] = flags.data();
    engine->refPointCount = 8;
  }
  ~RefineSetup() {
    for (int s = 0; s < 3; ++s) {
      engine->dispGridX[s] = nullptr;
      engine->dispGridY[s] = nullptr;
      engine->pointsX[s] = engine->pointsY[s] = nullptr;
      engine->pointFlags[s] = nullptr;
    }
    engine->workFrames = nullptr;
    EXPECT_EQ(hdrDestroyEngine(pool.mem(), engine), HDR_OK);
    EXPECT_EQ(pool.live(), 0);
  }
};

TEST(GridRefinement, FlaggedNodesTakeTheLocalShift) {
  RefineSetup s(HDR_MODE_DEFAULT);
  const int64_t live = s.pool.live();
  ASSERT_EQ(alnRefineGridCells(s.pool.mem(), s.engine, 0, 0), HDR_OK);
  EXPECT_EQ(s.pool.live(), live);
  for (int32_t j = 0; j < 4; ++j) {
    for (int32_t i = 0; i < 5; ++i) {
      const bool examined = j == 1 && (i == 1 || i == 2);
      EXPECT_EQ(s.gx[size_t(j) * 5 + i], examined ? -18 : -16) << i << "," << j;
      EXPECT_EQ(s.gy[size_t(j) * 5 + i], 8) << i << "," << j;
    }
  }
}

TEST(GridRefinement, VariantModeFlagsButRefinesNothing) {
  RefineSetup s(HDR_MODE_VARIANT);
  ASSERT_EQ(alnRefineGridCells(s.pool.mem(), s.engine, 0, 0), HDR_OK);
  for (int32_t v : s.gx) EXPECT_EQ(v, -16);
}

TEST(GridRefinement, UnflaggedNodesKeepTheirValues) {
  RefineSetup s(HDR_MODE_DEFAULT);
  s.ex.assign(8, 0.125f);  // not above an eighth
  ASSERT_EQ(alnRefineGridCells(s.pool.mem(), s.engine, 0, 0), HDR_OK);
  for (int32_t v : s.gx) EXPECT_EQ(v, -16);
}

TEST(GridRefinement, EveryAllocationFailureIsNoMemory) {
  for (int64_t n = 1;; ++n) {
    RefineSetup s(HDR_MODE_DEFAULT);
    const int64_t live = s.pool.live();
    const int64_t before = CvxTestAllocCount();
    int32_t rc;
    {
      vtrtest::FailNthAlloc fail(n);
      rc = alnRefineGridCells(s.pool.mem(), s.engine, 0, 0);
    }
    const bool injected = CvxTestAllocCount() - before >= n;
    EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << n;
    EXPECT_EQ(s.pool.live(), live) << n;
    if (!injected) break;
    ASSERT_LT(n, 100);
  }
}

TEST(RegisterFrame, FramesWithoutASlotOrSetupAreRefused) {
  vtrtest::TestPool pool(size_t(2) << 20);
  HdrEngine* engine = nullptr;
  ASSERT_EQ(hdrCreateEngine(pool.mem(), HDR_MODE_DEFAULT, &engine), HDR_OK);
  EXPECT_EQ(alnRegisterFrame(pool.mem(), nullptr, 1, nullptr, nullptr), HDR_ERR_PARAM);
  EXPECT_EQ(alnRegisterFrame(pool.mem(), engine, 5, nullptr, nullptr), HDR_ERR_PARAM);
  EXPECT_EQ(alnRegisterFrame(pool.mem(), engine, 0, nullptr, nullptr),
            HDR_ERR_PARAM);  // the reference
  engine->darkIndex = 1;
  EXPECT_EQ(alnRegisterFrame(pool.mem(), engine, 1, nullptr, nullptr), HDR_ERR_PARAM);  // no setup
  EXPECT_EQ(alnRegisterFrame(pool.mem(), engine, 2, nullptr, nullptr), HDR_ERR_PARAM);  // no slot
  EXPECT_EQ(alnRefineGridCells(pool.mem(), engine, 1, 0), HDR_ERR_PARAM);               // no grid
  EXPECT_EQ(alnReleaseRegistration(pool.mem(), engine), 0);
  EXPECT_EQ(hdrDestroyEngine(pool.mem(), engine), HDR_OK);
  EXPECT_EQ(pool.live(), 0);
}

// After RANSAC's "too few" result the residuals are measured from the
// reference positions whenever the model left is a translation: the mean
// displacement of at most four pairs and the identity of a failed refit
// alike. Only a full model (a draw that could not be completed) keeps the
// tracked positions; other results never do.
TEST(TranslationFit, DecidesWhereResidualsStartFrom) {
  Homography identity, shift, full;
  alnSetIdentity(identity.m, identity.t, identity.p);
  shift = identity;
  shift.t[0] = 2.0;
  shift.t[1] = -1.0;
  full = identity;
  full.m[1] = 0.01;
  Homography tilt = identity;
  tilt.p[1] = 1e-5;
  struct Case {
    int32_t r;
    const Homography* model;
    bool translation;
  };
  const Case cases[] = {
      {ALN_RANSAC_TOO_FEW, &identity, true}, {ALN_RANSAC_TOO_FEW, &shift, true},
      {ALN_RANSAC_TOO_FEW, &full, false},    {ALN_RANSAC_TOO_FEW, &tilt, false},
      {ALN_RANSAC_OK, &identity, false},     {ALN_RANSAC_NO_MODEL, &identity, false},
      {ALN_RANSAC_DEGENERATE, &shift, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alnTranslationFit(c.r, *c.model), c.translation) << c.r;
  }
  // RANSAC on three pairs: the mean displacement, a translation.
  const float x1[3] = {10, 20, 30}, y1[3] = {10, 25, 12};
  const float x2[3] = {12, 22, 32}, y2[3] = {9, 24, 11};
  Homography m;
  const int32_t r = alnRansacHomography(nullptr, 64, 48, x1, y1, x2, y2, 3, m.m, m.t, m.p);
  EXPECT_EQ(r, ALN_RANSAC_TOO_FEW);
  EXPECT_TRUE(alnTranslationFit(r, m));
  // Twelve pairs of which only six agree (a shift of one pixel): the refit
  // has too few inliers and leaves the identity, also a translation.
  const float px[12] = {7, 23, 41, 60, 82, 13, 35, 52, 71, 88, 29, 66};
  const float py[12] = {6, 15, 9, 21, 12, 33, 44, 29, 38, 51, 61, 58};
  const float jump[12] = {0, 0, 0, 0, 0, 0, 9, -12, 15, -7, 11, -14};
  float qx[12], qy[12];
  for (int i = 0; i < 12; ++i) {
    qx[i] = px[i] + 1.0f + jump[i];
    qy[i] = py[i] - 0.5f * jump[i];
  }
  std::vector<uint8_t> work(size_t(ALN_RANSAC_WORK_PER_POINT) * 12);
  const int32_t refit = alnRansacHomography(work.data(), 96, 72, px, py, qx, qy, 12, m.m, m.t, m.p);
  EXPECT_EQ(refit, ALN_RANSAC_TOO_FEW);
  EXPECT_EQ(m.t[0], 0.0);
  EXPECT_TRUE(alnTranslationFit(refit, m));
}

}  // namespace
