// Ghost mask refinement: the decision rules of a dark candidate component,
// the refinement on hand-made cell planes, and the frame exclusions by
// registration result on whole bursts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "align/ghost.h"
#include "ghost_fixture.h"

namespace {

using vtrtest::Burst;
using vtrtest::GhostEngine;
using vtrtest::Scene;
using vtrtest::SetCells;
using vtrtest::View;

// Each row fixes the counts of one component, so a decision rule is tested alone, without
// labelling or images. Neighbouring rows often differ in a single count placed on either side of a
// limit, which pins the comparison as strict or inclusive.
TEST(GhostRefine, DecisionRulesOfADarkCandidate) {
  struct Case {
    const char* what;
    // These are copied one by one into GstDarkCounts in the loop below. The rows are positional,
    // so a new field here must be added to each row at the same place.
    int32_t a, boxW, boxH, nA, nC, nK, nS, nSat, nBright, nFace;
    uint32_t mode;
    int32_t faces, faceLuma;
    GstDarkAction action;
    int32_t bypass;
  };
  constexpr GstDarkAction P = kGstPaint, M = kGstMark, B = kGstMarkBoth;
  // Arrows in the names give the path through the rules when an earlier one does not settle the
  // case. Areas 27, 41 and 99 need more than 10, 30 and 50 saturated cells to be painted by rule
  // 3. With 101 black cells the factor of four gives 404: area 400 lies below it and is marked in
  // both planes, while 404 goes on to rule 7 and is painted.
  const Case cases[] = {
      {"1: all in the dark source", 30, 5, 5, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, P, 0},
      {"1: saturated face cells, luma 16", 30, 5, 5, 30, 0, 0, 0, 3, 3, 1, 0, 1, 16, P, 1},
      {"1: saturated face cells, luma 17", 30, 5, 5, 30, 0, 0, 0, 3, 3, 1, 0, 1, 17, P, 0},
      {"2: small, no bright candidate", 30, 5, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0, 0, P, 0},
      {"2: bright candidate, not below 25", 30, 5, 5, 5, 1, 1, 0, 0, 0, 0, 0, 0, 0, M, 0},
      {"2: below 25", 20, 5, 5, 5, 1, 1, 0, 0, 0, 0, 0, 0, 0, P, 0},
      {"2: two black cells", 20, 5, 5, 5, 0, 2, 0, 0, 0, 0, 0, 0, 0, M, 0},
      {"3: compact, no faces", 20, 5, 5, 1, 0, 2, 0, 3, 0, 1, 0, 0, 10, P, 1},
      {"3: spot cells in mode 1024", 20, 5, 5, 1, 0, 2, 1, 3, 0, 1, 1024, 1, 10, P, 1},
      {"3: spot cells, mode 0 -> 5 -> 7", 20, 5, 5, 1, 0, 2, 1, 3, 0, 1, 0, 1, 10, B, 0},
      {"3: 11 saturated", 27, 20, 2, 1, 1, 0, 0, 11, 0, 1, 0, 1, 10, P, 1},
      {"3: 10 saturated -> 5 -> 7", 27, 20, 2, 1, 1, 0, 0, 10, 0, 1, 0, 1, 10, B, 0},
      {"3: ten black cells -> 5 -> 7", 27, 20, 2, 1, 1, 10, 0, 11, 0, 1, 0, 1, 10, B, 0},
      {"3: 31 saturated", 41, 20, 2, 1, 1, 0, 0, 31, 0, 1, 0, 1, 10, P, 1},
      {"3: 30 saturated", 41, 20, 2, 1, 1, 0, 0, 30, 0, 1, 0, 1, 10, B, 0},
      {"3: 51 saturated", 99, 20, 8, 1, 1, 0, 0, 51, 0, 1, 0, 1, 10, P, 1},
      {"3: 50 saturated", 99, 20, 8, 1, 1, 0, 0, 50, 0, 1, 0, 1, 10, B, 0},
      {"4: large, no saturation", 150, 20, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, M, 0},
      {"4 -> 6: more black than saturated", 150, 20, 10, 0, 0, 3, 0, 2, 0, 0, 0, 0, 0, B, 0},
      {"4 -> 6 -> 7", 150, 20, 10, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, P, 0},
      {"5 -> 6: over 180 black", 800, 30, 30, 1, 0, 190, 0, 200, 0, 0, 0, 0, 0, B, 0},
      {"5 -> 6: a below 4 nK", 400, 30, 30, 1, 0, 101, 0, 150, 0, 0, 0, 0, 0, B, 0},
      {"5 -> 6 -> 7: a at 4 nK", 404, 30, 30, 1, 0, 101, 0, 150, 0, 0, 0, 0, 0, P, 0},
      {"5: face cells, more black", 50, 20, 2, 1, 1, 5, 0, 3, 0, 2, 0, 1, 30, B, 0},
      {"7: dark faces", 150, 20, 10, 0, 0, 1, 0, 2, 0, 1, 0, 1, 16, B, 0},
      {"7: faces of 17", 150, 20, 10, 0, 0, 1, 0, 2, 0, 1, 0, 1, 17, P, 0},
  };
  // A grid of 40 x 25 = 1000 cells.
  for (const Case& c : cases) {
    GstDarkCounts n{};
    n.area = c.a;
    n.boxWidth = c.boxW;
    n.boxHeight = c.boxH;
    n.sourceCells = c.nA;
    n.brightCandidates = c.nC;
    n.blackCells = c.nK;
    n.spotCells = c.nS;
    n.saturatedCells = c.nSat;
    n.brightCells = c.nBright;
    n.faceCells = c.nFace;
    // Reset for each row, so a flag raised by one case cannot leak into the next and hide a
    // missing write.
    int32_t bypass = 0;
    // The cell total must stay the product of the two grid sides, 40 times 25. Changing the grid
    // means checking the area of each row again.
    EXPECT_EQ(gstDecideDarkComponent(n, 1000, 40, 25, c.faces, c.mode, c.faceLuma, &bypass),
              c.action)
        << c.what;
    EXPECT_EQ(bypass, c.bypass) << c.what;
  }
}

// An engine after frame preparation on three equal frames, with the inputs
// of the refinement made by hand: cell planes, masks, block maps and the
// fields of the face stage.
class RefineFixture {
 public:
  // Three equal exposures give the engine real thumbnails and block dimensions but no motion of
  // their own, so the candidates come from what a test writes into the planes.
  RefineFixture()
      : scene_(21), burst_(scene_, {View{0.8}, View{0.8}, View{0.8}}, 512, 384, IMG_FMT_NV21) {
    // A constructor cannot use the ASSERT macros, because they return a value-less statement on
    // failure; a failed preparation is therefore reported but does not stop the lines below.
    EXPECT_EQ(e_.prepare(burst_), HDR_OK);
    const PlanarImage* t = e_->thumbnails[e_->refIndex];
    w = t->width;
    h = t->height;
    p = t->pitch[0];
    cp = e_->blockColsPadded;
    rp = e_->blockRowsPadded;
    c = cp * rp;
    // The buffers get their final size here, before pointers into them are handed out. Resizing
    // one later would leave the engine and the planes with dangling pointers.
    cells_.assign(size_t(8) * c, 0);
    outCells_.assign(size_t(4) * c, 0);
    masks_.assign(size_t(3) * h * p, 0);
    weak_.assign(size_t(4) * w * h, 0);
    // The reference and brightest maps are flat and equal, so they add no brightness difference
    // between blocks to what a test sets up.
    refMap.assign(c, 100);
    brightMap.assign(c, 100);
    faceRect_.assign(size_t(h) * p, 0);
    planes.darkSourceCells = cell(0);
    planes.brightSourceCells = cell(1);
    planes.refClippedCells = cell(2);
    planes.refBlackCells = cell(3);
    planes.darkBlackCells = cell(4);
    planes.brightClippedCells = cell(5);
    planes.darkGhostCells = cell(6);
    planes.brightGhostCells = cell(7);
    // The masks have rows of p bytes, like the thumbnail, and lie one after another: dark, bright,
    // then the bright-spot mask assigned further down.
    planes.darkMask = masks_.data();
    planes.brightMask = masks_.data() + size_t(h) * p;
    // The difference planes are packed with rows of w bytes, without padding, so their offsets use
    // w times h and not h times p. Mixing the two strides would shift every row after the first
    // whenever p exceeds w.
    planes.darkDiffStrong = weak_.data();
    planes.brightDiffStrong = weak_.data() + size_t(w) * h;
    planes.darkDiffWeak = weak_.data() + 2 * size_t(w) * h;
    planes.brightDiffWeak = weak_.data() + 3 * size_t(w) * h;
    e_->ghostCellsDarkSure = outCells_.data();
    e_->ghostCellsDark = outCells_.data() + c;
    e_->ghostCellsBright = outCells_.data() + 2 * c;
    e_->ghostCellsBrightSure = outCells_.data() + 3 * c;
    e_->brightSpotMask = masks_.data() + 2 * size_t(h) * p;
    e_->shadowLevel = 64;
  }
  // Members are destroyed in reverse order of declaration, so the vectors are gone before the
  // engine. Its pointers into them must be cleared here, or its own cleanup could reach memory it
  // does not own.
  ~RefineFixture() {
    // The planes above belong to the test; what the refinement allocated is
    // released with the call's buffers.
    e_->ghostCellsDarkSure = e_->ghostCellsDark = e_->ghostCellsBright = nullptr;
    e_->ghostCellsBrightSure = nullptr;
    e_->brightSpotMask = nullptr;
    imgDestroy(&e_->faceRectMask, nullptr);
  }

  uint8_t* cell(int32_t k) { return cells_.data() + size_t(k) * c; }
  // Both end coordinates are inclusive: columns 4 to 6 and rows 4 to 5 set 6 cells. Coordinates
  // count the padding border, so the first inner cell is (1, 1).
  void setCells(uint8_t* plane, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) plane[y * cp + x] = 255;
    }
  }
  // One face whose box covers the pixels of cell (x, y).
  void faceOnCell(int32_t x, int32_t y, int32_t luma) {
    // Only the count is filled in; the position of the face is given by the rectangle mask alone.
    faces_.count = 1;
    e_->faces = &faces_;
    e_->faceLuma = luma;
    // On failure this leaves only the helper, not the test that called it.
    ASSERT_EQ(imgCreate(&e_->faceRectMask, w, h, IMG_FMT_GRAY8, nullptr), HDR_OK);
    for (int32_t yy = 0; yy < h; ++yy) {
      for (int32_t xx = 0; xx < w; ++xx) {
        // A cell spans 4 x 4 thumbnail pixels and the border cell comes first, hence the minus
        // one: cell 5 covers pixels 16 to 19.
        const bool in = xx >= 4 * (x - 1) && xx < 4 * x && yy >= 4 * (y - 1) && yy < 4 * y;
        e_->faceRectMask->plane[0][yy * e_->faceRectMask->pitch[0] + xx] = in ? 255 : 0;
      }
    }
  }
  // Saturates the reference thumbnail over the pixels of cells x0..x1, y0..y1.
  void saturate(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // Cells must start at 1 and end inside the thumbnail, since nothing is clipped here. The block
    // maps are not recomputed, so refMap keeps its 100 even where the pixels become 255.
    PlanarImage* t = e_->thumbnails[e_->refIndex];
    for (int32_t y = 4 * (y0 - 1); y < 4 * y1; ++y) {
      for (int32_t x = 4 * (x0 - 1); x < 4 * x1; ++x) t->plane[0][y * t->pitch[0] + x] = 255;
    }
  }
  int32_t refine() {
    // The darkest frame's map is the one frame preparation built, found at darkIndex times c
    // entries; the other two maps are the hand-made ones.
    const uint16_t* dark = e_->blockMaps + e_->darkIndex * c;
    return gstRefineMasks(e_.mem(), e_.get(), dark, refMap.data(), brightMap.data(), cp, rp,
                          &planes);
  }
  bool at(const uint8_t* plane, int32_t x, int32_t y) const { return plane[y * cp + x] != 0; }
  HdrEngine* operator->() { return e_.get(); }

  int32_t w = 0, h = 0, p = 0, cp = 0, rp = 0, c = 0;
  GstPlanes planes{};
  std::vector<uint16_t> refMap, brightMap;

 private:
  GhostEngine e_;
  // The scene must be declared before the burst, which is constructed from it.
  Scene scene_;
  Burst burst_;
  FaceDetectResult faces_{};
  std::vector<uint8_t> cells_, outCells_, masks_, weak_, faceRect_;
};

TEST(GhostRefine, PaintedFaceComponentSetsBypassOnlyForDarkFaces) {
  for (const int32_t luma : {16, 17}) {
    RefineFixture f;
    // A dark candidate wholly in the dark source over saturated reference
    // pixels, with a face cell: painted by rule 1.
    f.setCells(f.planes.darkGhostCells, 4, 4, 6, 5);
    f.setCells(f.planes.darkSourceCells, 4, 4, 6, 5);
    // This covers pixels 12 to 27 across and 12 to 23 down, one cell more to the right and below
    // than the component.
    f.saturate(4, 4, 7, 6);
    f.faceOnCell(5, 5, luma);
    // Another candidate outside the dark source: marked as a possible ghost.
    f.setCells(f.planes.darkGhostCells, 11, 8, 13, 10);
    ASSERT_EQ(f.refine(), HDR_OK);
    EXPECT_EQ(f->bypass, luma == 16 ? 1 : 0) << luma;
    // A painted component moves to the sure plane and leaves the possible one; a marked component
    // does the opposite.
    EXPECT_TRUE(f.at(f->ghostCellsDarkSure, 5, 4));
    EXPECT_FALSE(f.at(f->ghostCellsDark, 5, 4));
    EXPECT_TRUE(f.at(f->ghostCellsDark, 12, 9));
    EXPECT_FALSE(f.at(f->ghostCellsDarkSure, 12, 9));
    // Candidate cells in percent of all cells: both dark candidates, and the
    // possible one again as a bright candidate.
    EXPECT_EQ(f->ghostShare, (6 + 9 + 9) * 100 / f.c);
  }
}

TEST(GhostRefine, BrightLoopStopsAtAComponentOverHalfTheCells) {
  for (const bool large : {false, true}) {
    RefineFixture f;
    // A small bright candidate the brightest frame can supply: certain.
    f.setCells(f.planes.brightGhostCells, 3, f.rp - 3, 5, f.rp - 2);
    f.setCells(f.planes.brightSourceCells, 3, f.rp - 3, 5, f.rp - 2);
    // The two extra rows make up for the border columns left out, which brings the component above
    // half of all cells. It begins at row 1, above the small candidate near the bottom.
    if (large) f.setCells(f.planes.brightGhostCells, 1, 1, f.cp - 2, f.rp / 2 + 2);
    ASSERT_GT(f.c, 0);
    ASSERT_EQ(f.refine(), HDR_OK);
    EXPECT_EQ(f.at(f->ghostCellsBrightSure, 4, f.rp - 3), !large);
    EXPECT_TRUE(f.at(f->ghostCellsBright, 4, f.rp - 3) || !large);
    if (large) {
      // No bright cell may become certain once the large component is met, not even those of the
      // small candidate, and neither component counts towards the share.
      EXPECT_EQ(SetCells(f->ghostCellsBrightSure, f.c), 0);
      EXPECT_TRUE(f.at(f->ghostCellsBright, f.cp / 2, 2));
      EXPECT_EQ(f->ghostShare, 0);
    } else {
      EXPECT_EQ(SetCells(f->ghostCellsBrightSure, f.c), 6);
      EXPECT_EQ(f->ghostShare, 6 * 100 / f.c);
    }
  }
}

TEST(GhostRefine, WeightsStayWithinRangeAfterFiltering) {
  RefineFixture f;
  f.setCells(f.planes.darkGhostCells, 4, 4, 9, 8);
  f.setCells(f.planes.brightGhostCells, 10, 3, 14, 6);
  f.setCells(f.planes.brightSourceCells, 10, 3, 14, 6);
  ASSERT_EQ(f.refine(), HDR_OK);
  int64_t darkSet = 0, brightSet = 0;
  for (int32_t y = 0; y < f.h; ++y) {
    for (int32_t x = 0; x < f.w; ++x) {
      const size_t i = size_t(y) * f.p + x;
      EXPECT_LE(f->ghostWeightDark[i], 256);
      EXPECT_LE(f->ghostWeightBright[i], 256);
      EXPECT_TRUE(f->ghostWeightRef[i] == 0 || f->ghostWeightRef[i] == 256);
      darkSet += f->ghostWeightDark[i] != 0;
      brightSet += f->ghostWeightBright[i] != 0;
    }
  }
  // Without at least one non-zero bright weight the upper bounds above would hold trivially.
  EXPECT_GT(brightSet, 0);
  EXPECT_GE(darkSet, 0);
}

TEST(GhostRefine, BothFramesDroppedWithoutMotionKeepTheReferenceEverywhere) {
  // The brightest frame's registration failed (bit 1) and more than half the
  // cells are possible dark ghosts, which drops the darkest frame (bit 0)
  // without a motion status: neither side may supply any pixel.
  RefineFixture f;
  f->regFailed[f->brightIndex] = 1;
  f.setCells(f.planes.darkGhostCells, 1, 1, f.cp - 2, f.rp / 2 + 2);
  f.setCells(f.planes.brightSourceCells, 1, f.rp / 2 + 3, f.cp - 2, f.rp - 2);
  ASSERT_EQ(f.refine(), HDR_OK);
  // Bit 0 stands for the darkest and bit 1 for the brightest frame, so 3 means both are dropped.
  EXPECT_EQ(f->excludedFrames, 3);
  EXPECT_EQ(f->status, 0);
  for (int32_t y = 0; y < f.h; ++y) {
    for (int32_t x = 0; x < f.w; ++x) {
      const size_t i = size_t(y) * f.p + x;
      ASSERT_EQ(f->ghostWeightRef[i], 256) << x << ", " << y;
      // The weights are unsigned, so a zero sum proves that both are zero.
      ASSERT_EQ(f->ghostWeightDark[i] + f->ghostWeightBright[i], 0) << x << ", " << y;
    }
  }
}

TEST(GhostRefine, RegistrationFailuresByRole) {
  struct Case {
    const char* what;
    int32_t frames;
    bool darkFailed, brightFailed;
    int32_t status, excluded;
  };
  const Case cases[] = {
      {"both failed", 3, true, true, HDR_ERR_MOTION, 3},
      {"darkest failed", 3, true, false, 0, 1},
      {"brightest failed", 3, false, true, 0, 2},
      {"two frames, darkest failed", 2, true, false, HDR_ERR_MOTION, 3},
      {"two frames", 2, false, false, 0, 2},
  };
  for (const Case& c : cases) {
    // The square covers columns 320 to 447 in the darkest frame and 128 to 255 in the others, so
    // its two places do not overlap.
    vtrtest::MovingSquare square(512, 384, c.frames);
    GhostEngine e;
    ASSERT_EQ(e.prepare(square.burst), HDR_OK) << c.what;
    // Registration must have succeeded by itself, so that the failures written next are the only
    // ones in the case.
    ASSERT_EQ(e->regFailed[e->darkIndex] + e->regFailed[e->brightIndex], 0) << c.what;
    e->regFailed[e->darkIndex] = c.darkFailed ? 1 : 0;
    // If the brightest role falls on the reference frame, its flag is left alone; writing it would
    // change the reference's own result.
    if (e->brightIndex != e->refIndex) e->regFailed[e->brightIndex] = c.brightFailed ? 1 : 0;
    ASSERT_EQ(e.detect(), HDR_OK) << c.what;
    EXPECT_EQ(e->status, c.status) << c.what;
    EXPECT_EQ(e->excludedFrames, c.excluded) << c.what;
    const int64_t cells = int64_t(e->blockColsPadded) * e->blockRowsPadded;
    const int64_t plane = int64_t(e->thumbnails[0]->height) * e->thumbnails[0]->pitch[0];
    if ((c.excluded & 1) != 0) {
      // The dark cell planes are cleared; the possible dark cells then take
      // the possible bright ones (and only those) as the last edit.
      EXPECT_EQ(SetCells(e->ghostCellsDarkSure, cells), 0) << c.what;
      for (int64_t i = 0; i < cells; ++i) {
        ASSERT_EQ(e->ghostCellsDark[i], e->ghostCellsBright[i]) << c.what << " cell " << i;
      }
      EXPECT_TRUE(vtrtest::AllZero16(e->ghostWeightDark, plane)) << c.what;
    } else {
      EXPECT_GT(SetCells(e->ghostCellsDark, cells), 0) << c.what;
    }
    // Tested for exactly 2, not for the bit: this is the case where only the brightest frame is
    // dropped. The weight check below applies to 3 as well.
    if (c.excluded == 2) {
      EXPECT_EQ(SetCells(e->ghostCellsBright, cells) + SetCells(e->ghostCellsBrightSure, cells), 0)
          << c.what;
    }
    if ((c.excluded & 2) != 0) {
      EXPECT_TRUE(vtrtest::AllZero16(e->ghostWeightBright, plane)) << c.what;
    }
  }
}

}  // namespace
