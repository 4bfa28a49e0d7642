// Pixel masks from the ghost decisions and the final weight rules.
#include "altengine/ghost_weights.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ghost_fixture.h"
#include "image/test_image.h"

namespace {

using vtrtest::At;
using vtrtest::CountIn;
using vtrtest::FillPlane;
using vtrtest::GhostCall;
using vtrtest::TestImage;
using Cells = std::vector<uint8_t>;

// The stage masks of one altBuildPixelMasks run on a call, cleared.
struct MaskRun {
  // The members initialise in the order they are declared, so `bw` and `bh` are set before the
  // cell planes that are sized from them, and `darkReject` before the three planes copied from it.
  // Keep that order when adding fields. The call must outlive this object, because `c` is a
  // reference and the images are created with its memory handle.
  explicit MaskRun(GhostCall& call)
      : c(call),
        bw(call.e()->paddedCols),
        bh(call.e()->paddedRows),
        darkReject(size_t(bw) * bh, 0),
        darkKeep(darkReject),
        brightReject(darkReject),
        brightKeep(darkReject) {
    for (auto& img : imgs) {
      // The seven planes come from the call's pool before a test starts its run, so a failure
      // sweep over `Run` does not count these allocations.
      img = std::make_unique<TestImage>(c.mem(), c.w(), c.h(), IMG_FMT_GRAY8);
      FillPlane(img->get(), 0, 0);
    }
  }
  // The accessors lend pointers that `imgs` owns. Slots 0 to 6 follow the order in which `Run`
  // fills `AltStageMasks`, so a new plane has to be added in both places.
  PlanarImage* darkDiffPix() const { return imgs[0]->get(); }
  PlanarImage* brightDiffPix() const { return imgs[1]->get(); }
  PlanarImage* darkDeep() const { return imgs[2]->get(); }
  PlanarImage* brightLit() const { return imgs[3]->get(); }
  PlanarImage* refHigh() const { return imgs[4]->get(); }
  PlanarImage* refLow() const { return imgs[5]->get(); }
  PlanarImage* refPeak() const { return imgs[6]->get(); }
  // Builds the pixel masks from the current cell and stage planes. The results land in the
  // engine's own mask images, while `refHigh`, `refLow` and `refPeak` are changed in place, so a
  // second run starts from the altered planes unless the test fills them again.
  int32_t Run(CvxMemHandle mem) {
    AltEngine* e = c.e();
    const AltDecisionBlocks blocks{darkReject.data(), darkKeep.data(), brightReject.data(),
                                   brightKeep.data()};
    const AltStageMasks stage{darkDiffPix(), brightDiffPix(), darkDeep(), brightLit(),
                              refHigh(),     refLow(),        refPeak()};
    const AltGhostMasks masks{e->darkUseMask,     e->darkGhostMask, e->brightUseMask,
                              e->brightGhostMask, e->ghostMask,     e->darkUseSoft,
                              e->brightUseSoft,   e->ghostSoft};
    return altBuildPixelMasks(mem, &blocks, bw, bh, &stage, &masks, 4);
  }
  // Coordinates are cells, with the end exclusive and no clipping. A cell covers 4 x 4 pixels and
  // the plane has a border cell in front, so cell i starts at pixel 4 (i - 1): cells 3 to 9 cover
  // pixels 8 to 35.
  void Rect(Cells& plane, int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) plane[size_t(y * bw + x)] = 255;
    }
  }
  GhostCall& c;
  int32_t bw, bh;
  Cells darkReject, darkKeep, brightReject, brightKeep;
  std::unique_ptr<TestImage> imgs[7];
};

TEST(AltBuildPixelMasks, RejectedComponentUsesWidenedDifferenceAndErodedCells) {
  GhostCall c(64, 48);
  MaskRun m(c);
  m.Rect(m.darkReject, 3, 3, 10, 10);  // pixels 8 .. 35; eroded by 2: 16 .. 27
  // The single difference pixel lies inside the rejected cells but outside their eroded core, so
  // the two sources of the use mask can be told apart in the result.
  FillPlane(m.darkDiffPix(), 0,
            [](int32_t x, int32_t y) { return uint8_t(x == 10 && y == 10 ? 255 : 0); });
  ASSERT_EQ(m.Run(c.mem()), HDR_OK);
  const AltEngine* e = c.e();
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      // The lone pixel grows by one step in the four directions, giving five pixels. The rest of
      // the rejected area stays 0 because it has neither a difference nor a place in the core.
      const bool diamond = (x - 10 < 0 ? 10 - x : x - 10) + (y - 10 < 0 ? 10 - y : y - 10) <= 1;
      const bool core = x >= 16 && x < 28 && y >= 16 && y < 28;
      ASSERT_EQ(At(e->darkUseMask, 0, x, y), diamond || core ? 255 : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(CountIn(e->ghostMask, 0, 0, 64, 48, [](uint8_t v) { return v != 0; }), 0);
  // Soft: twice the radius-8 mean (the core fills half the window there).
  EXPECT_GT(At(e->darkUseSoft, 0, 21, 21), 250);
  // The window at (40, 40) spans 32 to 48 and misses the core, so the mean is 0. At (30, 21) it
  // still covers 6 of the core's 12 columns: 72 of 289 pixels, which doubled gives about 127,
  // hence the open range below.
  EXPECT_EQ(At(e->darkUseSoft, 0, 40, 40), 0);
  const uint8_t edge = At(e->darkUseSoft, 0, 30, 21);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
}

TEST(AltBuildPixelMasks, UseMasksBeatGhostsAndHighlightsClearBrightGhosts) {
  GhostCall c(64, 48);
  MaskRun m(c);
  // With the dark difference set everywhere, the narrow `darkReject` strip still yields a use
  // mask. It is only two cells wide, so an erosion by two would leave nothing of it.
  FillPlane(m.darkDiffPix(), 0, 255);
  m.Rect(m.darkKeep, 2, 2, 9, 9);       // pixels 4 .. 31
  m.Rect(m.brightReject, 6, 2, 12, 9);  // pixels 20 .. 43
  m.Rect(m.brightKeep, 12, 2, 16, 9);   // pixels 44 .. 59
  m.Rect(m.darkReject, 14, 2, 16, 9);   // pixels 52 .. 59
  FillPlane(m.refHigh(), 0,
            [](int32_t x, int32_t) { return uint8_t(x >= 44 && x < 48 ? 255 : 0); });
  ASSERT_EQ(m.Run(c.mem()), HDR_OK);
  const AltEngine* e = c.e();
  EXPECT_EQ(At(e->darkGhostMask, 0, 10, 10), 255);
  // Pixel 25 is in both `darkKeep` and `brightReject`, and the bright use mask removes the dark
  // ghost there. It also lies outside the 28 to 35 that a two-cell erosion would leave, and the
  // bright difference plane is 0, so the bright use mask needs neither.
  EXPECT_EQ(At(e->darkGhostMask, 0, 25, 10), 0);
  EXPECT_EQ(At(e->brightUseMask, 0, 25, 10), 255);
  EXPECT_EQ(At(e->brightGhostMask, 0, 45, 10), 0);  // refHigh
  EXPECT_EQ(At(e->brightGhostMask, 0, 49, 10), 255);
  EXPECT_EQ(At(e->brightGhostMask, 0, 55, 10), 0);  // darkUseMask
  EXPECT_EQ(At(e->darkUseMask, 0, 55, 10), 255);
  for (int32_t x = 0; x < 64; ++x) {
    // The combined mask has to be the union of the two ghost masks after the use masks and
    // highlights have cleared them, not of the raw keep cells.
    EXPECT_EQ(At(e->ghostMask, 0, x, 10),
              At(e->darkGhostMask, 0, x, 10) | At(e->brightGhostMask, 0, x, 10))
        << x;
  }
}

TEST(AltBuildPixelMasks, ExposureMasksGiveWayToGhostsAndUseMasks) {
  // Uniform planes; the centre pixel is read.
  struct Case {
    bool darkKeep, darkReject, brightKeep, brightReject, deep, lit, high, low, peak;
    uint8_t wantHigh, wantLow, wantPeak;
  };
  // Read the rows as rules: a dark ghost clears all three masks. A dark use mask sets high and
  // peak, even from 0, and clears low; a bright use mask does the reverse. With both, all three
  // end at 255, so setting wins over clearing. `deep` clears only high and `lit` clears only low.
  const Case cases[] = {
      {false, false, false, false, false, false, true, true, true, 255, 255, 255},
      {true, false, false, false, false, false, true, true, true, 0, 0, 0},
      {false, true, false, false, false, false, false, true, false, 255, 0, 255},
      {false, false, false, true, false, false, true, false, true, 0, 255, 0},
      {false, true, false, true, false, false, false, false, false, 255, 255, 255},
      {false, false, false, false, true, false, true, true, true, 0, 255, 255},
      {false, false, false, false, false, true, true, true, true, 255, 0, 255},
      // A bright ghost under refHigh or refPeak is dropped; elsewhere it
      // clears all three.
      {false, false, true, false, false, false, true, true, true, 255, 255, 255},
      {false, false, true, false, false, false, false, true, false, 0, 0, 0},
  };
  for (const Case& k : cases) {
    // Each case needs its own call and planes, because the run rewrites the three exposure masks
    // that are checked below.
    GhostCall c(32, 32);
    MaskRun m(c);
    FillPlane(m.darkDiffPix(), 0, 255);
    const int32_t bw = m.bw, bh = m.bh;
    if (k.darkKeep) m.Rect(m.darkKeep, 0, 0, bw, bh);
    if (k.darkReject) m.Rect(m.darkReject, 0, 0, bw, bh);
    if (k.brightKeep) m.Rect(m.brightKeep, 0, 0, bw, bh);
    if (k.brightReject) m.Rect(m.brightReject, 0, 0, bw, bh);
    FillPlane(m.darkDeep(), 0, k.deep ? 255 : 0);
    FillPlane(m.brightLit(), 0, k.lit ? 255 : 0);
    FillPlane(m.refHigh(), 0, k.high ? 255 : 0);
    FillPlane(m.refLow(), 0, k.low ? 255 : 0);
    FillPlane(m.refPeak(), 0, k.peak ? 255 : 0);
    ASSERT_EQ(m.Run(c.mem()), HDR_OK);
    const int index = int(&k - cases);
    EXPECT_EQ(At(m.refHigh(), 0, 16, 16), k.wantHigh) << index;
    EXPECT_EQ(At(m.refLow(), 0, 16, 16), k.wantLow) << index;
    EXPECT_EQ(At(m.refPeak(), 0, 16, 16), k.wantPeak) << index;
  }
}

TEST(AltBuildPixelMasks, MemoryFailuresReturnFour) {
  GhostCall c(32, 24);
  MaskRun m(c);
  m.Rect(m.darkKeep, 2, 2, 5, 5);
  // The sweep repeats the run with allocations made to fail, and `injected` tells whether this
  // attempt had a failure. Only an attempt without one may return HDR_OK.
  vtrtest::ForEachAllocFailureIn(
      c.pool(), [&] { return m.Run(c.mem()); },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << n;
      });
}

// Base pixel: s = Y = 150, threshold 100, no differences, no masks.
AltWeightPixel Base() {
  // Fields not set here are zero, so no mask, soft value or difference is active. `s` is 50 above
  // the threshold, past the band that ends at 31 above it, and `td` and `tb` stay between the
  // limits of 64 and 192. A case therefore triggers only what it sets.
  AltWeightPixel p{};
  p.s = p.y = 150;
  p.thr = 100;
  p.td = p.tb = 150;
  return p;
}

TEST(AltFinalWeightPixel, EveryBranchAndExit) {
  struct Case {
    const char* what;
    AltWeightPixel p;
    uint8_t wd, wr, wb;   // in
    uint8_t od, orr, ob;  // out
  };
  // Each case edits a fresh copy of the base pixel, so no setting leaks from one row into the
  // next.
  auto with = [](auto f) {
    AltWeightPixel p = Base();
    f(p);
    return p;
  };
  // The rows are grouped by the incoming weights: first `wb` above 128, then `wd` above 128, then
  // neither. When one weight gives up its share, the pair often adds up to 256, as in `wd` 10 with
  // `wb` 246, or a soft value of 40 with `wb` 216.
  const Case cases[] = {
      // wb > 128.
      {"bright use, wd 0", with([](auto& p) {
         p.brightUse = 255;
         p.ghostSoft = 30;
       }),
       0, 50, 200, 0, 50, 200},
      {"bright use, wd 10", with([](auto& p) { p.brightUse = 255; }), 10, 50, 200, 10, 50, 246},
      {"s at thr", with([](auto& p) {
         p.s = 100;
         p.c = 50;
       }),
       0, 50, 200, 0, 50, 200},
      {"s thr + 1", with([](auto& p) {
         // The band starts one above the threshold and needs a nonzero `c`. The expected pair fits
         // `wb` = 256 - (`wr` >> 1): 66 gives 223 here, and 255 gives 129 at 31 above.
         p.s = 101;
         p.c = 50;
       }),
       0, 50, 200, 0, 66, 223},
      {"s thr + 31", with([](auto& p) {
         p.s = 131;
         p.c = 50;
       }),
       0, 50, 200, 0, 255, 129},
      {"s thr + 32", with([](auto& p) {
         p.s = 132;
         p.c = 50;
       }),
       0, 50, 200, 0, 50, 200},
      {"c 0", with([](auto& p) { p.s = 101; }), 0, 50, 200, 0, 50, 200},
      {"v 0", with([](auto& p) {
         p.s = 101;
         p.c = 10;
         p.a = 1;
       }),
       0, 50, 200, 0, 0, 0},
      {"v 1", with([](auto& p) {
         p.s = 101;
         p.c = 17;
         p.a = 1;
       }),
       0, 50, 200, 0, 1, 0},
      {"v 2", with([](auto& p) {
         p.s = 101;
         p.c = 18;
         p.a = 1;
       }),
       0, 50, 200, 0, 2, 255},
      {"dark use soft", with([](auto& p) { p.darkUseSoft = 40; }), 0, 50, 200, 40, 50, 216},
      {"band, then dark use soft", with([](auto& p) {
         // The soft dark share comes after the band: `wr` keeps the band's 66, but `wb` becomes
         // 256 - 40 = 216 instead of 223.
         p.s = 101;
         p.c = 50;
         p.darkUseSoft = 40;
       }),
       0, 50, 200, 40, 66, 216},
      {"dark use soft under a ghost", with([](auto& p) {
         // A hard ghost blocks the soft dark share, so `wd` stays 0 and the soft ghost value goes
         // to the reference: 30 and 256 - 30 = 226.
         p.darkUseSoft = 40;
         p.ghost = 255;
         p.ghostSoft = 30;
       }),
       0, 50, 200, 0, 30, 226},
      {"ghost soft, wd 10", with([](auto& p) { p.ghostSoft = 30; }), 10, 50, 200, 10, 30, 246},
      // wb <= 128, wd > 128.
      {"band below 240", with([](auto& p) {
         // In this group the band does not stop 31 above the threshold but reaches up to `s` 239;
         // at 240 the weights pass through unchanged.
         p.s = p.y = 200;
         p.c = 10;
       }),
       200, 50, 100, 129, 255, 100},
      {"s 239", with([](auto& p) {
         p.s = p.y = 239;
         p.c = 10;
         p.b = 1;
       }),
       200, 50, 100, 200, 26, 100},
      {"s 240", with([](auto& p) {
         p.s = p.y = 240;
         p.c = 10;
       }),
       200, 50, 100, 200, 50, 100},
      {"dark use", with([](auto& p) {
         // The dark use mask overrides the band, the dark limit on `td` and the soft ghost
         // together, so all three weights leave as they came.
         p.s = p.y = 200;
         p.c = 10;
         p.td = 10;
         p.ghostSoft = 9;
         p.darkUse = 255;
       }),
       200, 50, 100, 200, 50, 100},
      {"td 63, Y 64", with([](auto& p) {
         // Below `td` 64 the darkest frame hands over a share. It goes to the reference when Y is
         // at least 64, and otherwise to the brightest frame unless `tb` has reached 192. The
         // share of 4 leaves `wd` at 200, which is already under 256 - 4.
         p.td = 63;
         p.s = p.y = 64;
       }),
       200, 50, 100, 200, 4, 100},
      {"td 63, Y 63", with([](auto& p) {
         p.td = 63;
         p.s = p.y = 63;
         p.tb = 191;
       }),
       200, 50, 100, 200, 50, 4},
      {"td 63, Y 63, tb 192", with([](auto& p) {
         p.td = 63;
         p.s = p.y = 63;
         p.tb = 192;
       }),
       200, 50, 100, 200, 4, 100},
      {"td 64", with([](auto& p) {
         p.td = 64;
         p.s = p.y = 63;
       }),
       200, 50, 100, 200, 50, 100},
      {"td 0", with([](auto& p) {
         // The expected numbers fit a share of 4 (64 - `td`), here 256 held to 255, which leaves
         // `wd` at 256 - 255 = 1.
         p.td = 0;
         p.s = p.y = 63;
         p.tb = 100;
       }),
       200, 50, 100, 1, 50, 255},
      {"td 10, b 4", with([](auto& p) {
         // The difference `b` shrinks the share: 4 x 54 = 216 drops to 88, and `wd` falls to 256 -
         // 88 = 168.
         p.td = 10;
         p.b = 4;
       }),
       200, 50, 100, 168, 88, 100},
      {"ghost soft", with([](auto& p) {
         p.td = 64;
         p.ghostSoft = 30;
       }),
       200, 50, 100, 226, 30, 100},
      {"ghost soft, wd 255", with([](auto& p) {
         p.td = 64;
         p.ghostSoft = 30;
       }),
       255, 50, 100, 255, 50, 100},
      {"ghost soft, s 240", with([](auto& p) {
         p.td = 64;
         p.ghostSoft = 30;
         p.s = 240;
       }),
       200, 50, 100, 200, 50, 100},
      // Both at most 128.
      {"reference raised", with([](auto& p) { p.c = 5; }), 10, 0, 0, 10, 255, 0},
      {"reference stays", with([](auto& p) { p.c = 0; }), 10, 0, 0, 10, 0, 0},
      {"dark use soft", with([](auto& p) {
         p.darkUseSoft = 40;
         p.s = p.y = 200;
       }),
       0, 7, 9, 40, 7, 9},
      {"bright use soft", with([](auto& p) {
         // With both soft values set, the bright one decides: `wb` takes 30 and `wd` keeps its 5.
         p.darkUseSoft = 40;
         p.brightUseSoft = 30;
       }),
       5, 7, 0, 5, 7, 30},
      {"ghost", with([](auto& p) {
         p.ghost = 255;
         p.ghostSoft = 20;
         p.c = 5;
       }),
       5, 0, 5, 5, 255, 5},
      {"ghost soft, s 193", with([](auto& p) {
         // Near a soft ghost the dark weight depends on brightness: 50 falls to 0 at `s` 193, to
         // 12 at 200, and is kept whole at 224. The bright weight is raised only below Y 64.
         p.ghostSoft = 20;
         p.s = p.y = 193;
       }),
       50, 7, 9, 0, 7, 9},
      {"ghost soft, s 200", with([](auto& p) {
         p.ghostSoft = 20;
         p.s = p.y = 200;
       }),
       50, 7, 9, 12, 7, 9},
      {"ghost soft, s 224", with([](auto& p) {
         p.ghostSoft = 20;
         p.s = p.y = 224;
       }),
       50, 7, 9, 50, 7, 9},
      {"ghost soft, Y 63", with([](auto& p) {
         p.ghostSoft = 20;
         p.s = p.y = 63;
       }),
       50, 7, 9, 50, 7, 110},
      {"ghost soft, Y 64", with([](auto& p) {
         p.ghostSoft = 20;
         p.s = p.y = 64;
       }),
       50, 7, 9, 50, 7, 9},
      {"otherwise, s 200", with([](auto& p) { p.s = p.y = 200; }), 3, 7, 9, 32, 7, 0},
      {"otherwise, Y 100", with([](auto& p) { p.s = p.y = 100; }), 3, 7, 100, 3, 7, 64},
      {"otherwise, wb lower", with([](auto& p) { p.s = p.y = 100; }), 3, 7, 50, 3, 7, 50},
      {"otherwise, tb 192", with([](auto& p) {
         // These rows probe a ceiling on `wb`: 64 up to `tb` 192, then one less at 193, and 32
         // when `a` is 1. A weight already below the ceiling, such as 50, is left alone.
         p.s = p.y = 100;
         p.tb = 192;
       }),
       3, 7, 100, 3, 7, 64},
      {"otherwise, tb 193", with([](auto& p) {
         p.s = p.y = 100;
         p.tb = 193;
       }),
       3, 7, 100, 3, 7, 63},
      {"otherwise, m 1", with([](auto& p) {
         p.s = p.y = 100;
         p.a = 1;
       }),
       3, 7, 100, 3, 7, 32},
  };
  for (const Case& k : cases) {
    // The rule reads and overwrites the weights through pointers, so it works on copies of the
    // constant case.
    uint8_t wd = k.wd, wr = k.wr, wb = k.wb;
    altFinalWeightPixel(k.p, &wd, &wr, &wb);
    // The casts make a failed check print numbers; gtest would show uint8_t values as characters.
    EXPECT_EQ(int(wd), int(k.od)) << k.what;
    EXPECT_EQ(int(wr), int(k.orr)) << k.what;
    EXPECT_EQ(int(wb), int(k.ob)) << k.what;
  }
}

TEST(AltFinalizeWeights3, BoxedMapsFeedThePixelRule) {
  GhostCall c(48, 32);
  AltEngine* e = c.e();
  // Constant maps keep their boxes: A = 1, B = 2, C = min(2 wr, 255).
  FillPlane(e->brightDiffMap, 0, 1);
  FillPlane(e->darkDiffMap, 0, 2);
  // The ramps cross the limits of the pixel rule: Y runs from 60 to 248, the darkest frame passes
  // 64 at x 32, and the brightest passes 192 at y 12. Chroma runs from 120 to 151, so its distance
  // from 128 is taken on both sides.
  c.SetPlane(1, 0, [](int32_t x, int32_t) { return uint8_t(60 + 4 * x); });
  c.SetPlane(1, 1, [](int32_t, int32_t y) { return uint8_t(120 + y); });
  c.SetPlane(0, 0, [](int32_t x, int32_t) { return uint8_t(x * 2); });
  c.SetPlane(2, 0, [](int32_t, int32_t y) { return uint8_t(180 + y); });
  FillPlane(e->ghostSoft, 0,
            [](int32_t x, int32_t y) { return uint8_t((x + y) % 3 == 0 ? 20 : 0); });
  // The columns split into the three groups of the rule: `wd` 200 for x below 16, both weights at
  // most 128 up to x 31, and `wb` 220 from x 32 on.
  FillPlane(e->blendMasks[0], 0, [](int32_t x, int32_t) { return uint8_t(x < 16 ? 200 : 0); });
  FillPlane(e->blendMasks[1], 0, 100);
  FillPlane(e->blendMasks[2], 0, [](int32_t x, int32_t) { return uint8_t(x >= 32 ? 220 : 60); });
  // The weights are overwritten in place, so the inputs must be saved before the sweep for the
  // comparison at the end.
  const std::vector<uint8_t> wd0 = vtrtest::Snapshot(e->blendMasks[0], 0);
  const std::vector<uint8_t> wb0 = vtrtest::Snapshot(e->blendMasks[2], 0);
  AltFinalWeights g{e->thumbnails[0], e->thumbnails[1], e->thumbnails[2],
                    e->darkDiffMap,   e->brightDiffMap, 90,
                    e->darkUseMask,   e->brightUseMask, e->ghostMask,
                    e->darkUseSoft,   e->brightUseSoft, e->ghostSoft,
                    e->blendMasks[0], e->blendMasks[1], e->blendMasks[2]};
  // Out of memory: 4, the weights unchanged.
  vtrtest::ForEachAllocFailureIn(
      c.pool(), [&] { return altFinalizeWeights3(c.mem(), &g); },
      [&](int32_t rc, int64_t n, bool injected) {
        if (!injected) return;
        EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
        // A failed attempt must leave the weights alone, also because the next attempt starts from
        // the same planes; a partial write would be processed twice and spoil the final
        // comparison.
        EXPECT_EQ(vtrtest::Snapshot(e->blendMasks[0], 0), wd0);
        EXPECT_EQ(At(e->blendMasks[1], 0, 5, 5), 100);
      });
  // The sweep's last run succeeded; check it against the rule.
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 48; ++x) {
      AltWeightPixel p{};
      p.y = At(e->thumbnails[1], 0, x, y);
      // `s` is Y plus half the distance of the first chroma plane from 128, so chroma 120 adds 4.
      p.s =
          p.y + ((At(e->thumbnails[1], 1, x, y) - 128 < 0 ? 128 - At(e->thumbnails[1], 1, x, y)
                                                          : At(e->thumbnails[1], 1, x, y) - 128) >>
                 1);
      p.thr = 90;
      p.a = 1;
      p.b = 2;
      // Twice the constant reference weight of 100, below the cap of 255. The hard masks and soft
      // use values stay 0 in `p`, which matches only while the fixture's planes for them are 0
      // too.
      p.c = 200;
      p.td = At(e->thumbnails[0], 0, x, y);
      p.tb = At(e->thumbnails[2], 0, x, y);
      p.ghostSoft = At(e->ghostSoft, 0, x, y);
      uint8_t wd = wd0[size_t(y * 48 + x)], wr = 100, wb = wb0[size_t(y * 48 + x)];
      altFinalWeightPixel(p, &wd, &wr, &wb);
      ASSERT_EQ(At(e->blendMasks[0], 0, x, y), wd) << x << "," << y;
      ASSERT_EQ(At(e->blendMasks[1], 0, x, y), wr) << x << "," << y;
      ASSERT_EQ(At(e->blendMasks[2], 0, x, y), wb) << x << "," << y;
    }
  }
}

}  // namespace
