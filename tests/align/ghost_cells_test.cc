// Candidate cells of ghost detection: thresholds of the three passes, the
// block reduction onto the cell grid, the two histogram levels, the cell
// classification and the hysteresis growth of blobs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "align/ghost.h"
#include "image/components.h"
#include "support/memory.h"

namespace {

// Outputs of the threshold passes at one pixel and one cell of flat planes.
struct PassOutputs {
  bool darkStrong, brightStrong, darkWeak, brightWeak;
  bool cells[6];  // darkGhost, brightGhost, W1, W2, W3, W4
};

PassOutputs RunPasses(int32_t level, uint8_t r, uint8_t v) {
  constexpr int32_t w = 16, h = 16, cp = 6, rp = 6;
  std::vector<uint8_t> diff(4 * w * h, v), ref(w * h, r), masks(4 * w * h, 0),
      cells(6 * cp * rp, 0);
  GstBandPlanes planes{};
  for (int k = 0; k < 4; ++k) planes.diff[k] = diff.data() + k * w * h;
  planes.darkDiffStrong = masks.data();
  planes.brightDiffStrong = masks.data() + w * h;
  planes.darkDiffWeak = masks.data() + 2 * w * h;
  planes.brightDiffWeak = masks.data() + 3 * w * h;
  planes.darkGhostCells = cells.data();
  planes.brightGhostCells = cells.data() + cp * rp;
  for (int k = 0; k < 4; ++k) planes.weakCells[k] = cells.data() + (2 + k) * cp * rp;
  const ImgRect rect{0, 0, w, h};
  vtrtest::TestPool pool;
  EXPECT_EQ(gstRefineBands(pool.mem(), &planes, ref.data(), w, h, w, cp, rp, &rect, level), HDR_OK);
  const int32_t centre = 8 * w + 8, cell = 2 * cp + 2;
  PassOutputs o{};
  o.darkStrong = masks[centre] != 0;
  o.brightStrong = masks[w * h + centre] != 0;
  o.darkWeak = masks[2 * w * h + centre] != 0;
  o.brightWeak = masks[3 * w * h + centre] != 0;
  for (int k = 0; k < 6; ++k) o.cells[k] = cells[k * cp * rp + cell] != 0;
  return o;
}

TEST(GhostCells, ThresholdsOfEachPass) {
  struct Level {
    int32_t level;
    uint8_t r;
  };
  for (const Level l : {Level{10, 0}, Level{0, 0}, Level{8, 100}, Level{5, 255}}) {
    const int32_t dark = l.r / 16, bright = 2 * l.r / 16;
    // Each output is set from its threshold + 1 on.
    const int32_t strongDark = 22 - l.level + dark, strongBright = 22 - l.level + bright;
    const int32_t midDark = 16 - l.level + dark, midBright = 16 - l.level + bright;
    const int32_t weakDark = 12 - l.level + dark, weakBright = 10 - l.level + bright;
    // The strong dark pass marks from 13 at level 10 and from 23 at level 0.
    if (l.r == 0) {
      EXPECT_EQ(strongDark + 1, l.level == 10 ? 13 : 23);
    }
    struct Probe {
      int32_t threshold;
      bool PassOutputs::*mask;
      int32_t cell;
    };
    const Probe probes[] = {{strongDark, &PassOutputs::darkStrong, 0},
                            {strongBright, &PassOutputs::brightStrong, 1},
                            {midDark, nullptr, 2},
                            {midBright, nullptr, 3},
                            {weakDark, &PassOutputs::darkWeak, 4},
                            {weakBright, &PassOutputs::brightWeak, 5}};
    for (const Probe& p : probes) {
      const PassOutputs at = RunPasses(l.level, l.r, uint8_t(p.threshold));
      const PassOutputs above = RunPasses(l.level, l.r, uint8_t(p.threshold + 1));
      SCOPED_TRACE(testing::Message()
                   << "level " << l.level << " R " << int(l.r) << " cell " << p.cell);
      EXPECT_FALSE(at.cells[p.cell]);
      EXPECT_TRUE(above.cells[p.cell]);
      if (p.mask != nullptr) {
        EXPECT_FALSE(at.*p.mask);
        EXPECT_TRUE(above.*p.mask);
      }
    }
  }
}

TEST(GhostCells, QuarterMapOfAnUnevenSource) {
  // 10 x 7 pixels onto a 5 x 5 grid: inner cells (1..2, 1..2) have their
  // pixels, column 3 and row 3 have none and keep 77.
  std::vector<uint8_t> src(12 * 7);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 12; ++x) src[y * 12 + x] = uint8_t(x < 10 ? x + 16 * y : 250);
  }
  std::vector<uint8_t> dst(5 * 5, 77);
  EXPECT_EQ(gstQuarterMap(src.data(), 10, 7, 12, dst.data(), 5, 5, 5), 0);
  // (1, 1): rows 0 and 2, columns 0..3: (6 + 134) >> 3 = 17; (2, 1): 172 >> 3;
  // (1, 2): rows 4 and 6: 652 >> 3; (2, 2): 684 >> 3. Row 0 repeats row 1,
  // rows 3 and 4 repeat row 2, then the outer columns their neighbours.
  const std::vector<uint8_t> want = {17, 17, 21, 77, 77,  //
                                     17, 17, 21, 77, 77,  //
                                     81, 81, 85, 77, 77,  //
                                     81, 81, 85, 77, 77,  //
                                     81, 81, 85, 77, 77};
  EXPECT_EQ(dst, want);
  // With only one inner row the last inner row is replaced by row 0's copy.
  std::vector<uint8_t> small(5 * 3, 77);
  gstQuarterMap(src.data(), 10, 7, 12, small.data(), 5, 3, 5);
  EXPECT_EQ(small,
            (std::vector<uint8_t>{17, 17, 21, 77, 77, 17, 17, 21, 77, 77, 17, 17, 21, 77, 77}));
}

TEST(GhostCells, ShadowLevelFromHistograms) {
  std::vector<uint32_t> ref(256, 10), bright(256, 0);
  bright[100] = 1500;  // the reference passes 1500 at level 150
  EXPECT_EQ(gstShadowLevel(ref.data(), bright.data()), 64);  // flat: ties keep 64
  ref[100] = 2;                                              // a dip below level 150
  EXPECT_EQ(gstShadowLevel(ref.data(), bright.data()), 100);
  ref[120] = 2;  // an equal dip higher up: the lower one stays
  EXPECT_EQ(gstShadowLevel(ref.data(), bright.data()), 100);
  ref[120] = 1;  // a deeper one wins
  EXPECT_EQ(gstShadowLevel(ref.data(), bright.data()), 120);
  std::vector<uint32_t> late(ref);
  late[100] = late[120] = 10;
  late[160] = 0;  // beyond the level where the count is passed
  EXPECT_EQ(gstShadowLevel(late.data(), bright.data()), 64);
  // Passed at level 65 (650 pixels up to 64, 660 up to 65): 64.
  std::vector<uint32_t> flat(256, 10), early(256, 0);
  early[99] = 655;
  EXPECT_EQ(gstShadowLevel(flat.data(), early.data()), 64);
  // Passed at 66: level 65 is the only candidate and wins when lower.
  flat[65] = 0;
  EXPECT_EQ(gstShadowLevel(flat.data(), early.data()), 65);
  // Never passed.
  std::vector<uint32_t> all(256, 0);
  all[10] = 1u << 20;
  EXPECT_EQ(gstShadowLevel(ref.data(), all.data()), 64);
}

TEST(GhostCells, DarkClipLevelFromHistograms) {
  std::vector<uint32_t> ref(256, 0), dark(256, 0);
  ref[200] = 100;  // the reference has 100 pixels at 192 and above
  dark[250] = 50;
  dark[180] = 50;  // running count 100 at 180: not above
  dark[100] = 1;
  EXPECT_EQ(gstDarkClipLevel(dark.data(), ref.data()), 100);
  dark[100] = 0;
  dark[65] = 1;
  EXPECT_EQ(gstDarkClipLevel(dark.data(), ref.data()), 65);
  dark[65] = 0;
  dark[63] = 1000;  // below 64 never counts
  EXPECT_EQ(gstDarkClipLevel(dark.data(), ref.data()), 64);
  dark[250] = 101;
  EXPECT_EQ(gstDarkClipLevel(dark.data(), ref.data()), 250);
}

TEST(GhostCells, ClassificationOfOneCell) {
  struct Case {
    const char* what;
    int32_t shadow, R, D, B;
    int32_t rL, rR, dL, dR, bL, bR;  // left and right neighbours, -1: flat
    uint8_t dark, bright, refClipped, refBlack, darkBlack, brightClipped;
  };
  const Case cases[] = {
      {"clipped reference", 0, 230, 200, 250, -1, -1, -1, -1, -1, -1, 255, 0, 255, 0, 0, 255},
      {"both clipped", 0, 230, 230, 200, -1, -1, -1, -1, -1, -1, 255, 0, 0, 0, 0, 0},
      {"flat mid-tone", 0, 100, 100, 100, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0},
      {"bright frame has detail", 0, 100, 100, 100, -1, -1, -1, -1, 100, 104, 0, 255, 0, 0, 0, 0},
      {"dark frame has detail", 0, 100, 100, 100, -1, -1, 50, 70, -1, -1, 255, 0, 0, 0, 0, 0},
      {"bright frame has more", 0, 100, 100, 100, -1, -1, 50, 70, 90, 110, 0, 255, 0, 0, 0, 0},
      {"reference detail", 0, 100, 100, 100, 60, 140, 50, 70, -1, -1, 0, 0, 0, 0, 0, 0},
      {"reference detail, more in bright", 0, 100, 100, 100, 60, 140, 50, 70, 0, 200, 0, 255, 0, 0,
       0, 0},
      {"black reference", 0, 20, 100, 40, -1, -1, -1, -1, -1, -1, 0, 255, 0, 255, 0, 0},
      {"black in both", 0, 20, 100, 20, -1, -1, -1, -1, -1, -1, 0, 255, 0, 0, 0, 0},
      {"dark reference, clipped bright", 0, 50, 100, 230, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0,
       255},
      {"dark reference", 0, 50, 100, 200, -1, -1, -1, -1, -1, -1, 0, 255, 0, 0, 0, 0},
      {"black darkest frame", 0, 100, 31, 100, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 255, 0},
      {"darkest frame at 32", 0, 100, 32, 100, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0},
      {"below a shadow level of 120", 120, 100, 100, 100, -1, -1, -1, -1, -1, -1, 0, 255, 0, 0, 0,
       0},
  };
  constexpr int32_t cp = 5, rp = 5, centre = 2 * cp + 2;
  for (const Case& c : cases) {
    std::vector<uint16_t> D(cp * rp, uint16_t(c.D)), R(cp * rp, uint16_t(c.R)),
        B(cp * rp, uint16_t(c.B));
    const auto sides = [&](std::vector<uint16_t>& m, int32_t l, int32_t r) {
      if (l >= 0) m[centre - 1] = uint16_t(l);
      if (r >= 0) m[centre + 1] = uint16_t(r);
    };
    sides(R, c.rL, c.rR);
    sides(D, c.dL, c.dR);
    sides(B, c.bL, c.bR);
    std::vector<uint8_t> planes(6 * cp * rp, 0);
    GstPlanes p{};
    p.darkSourceCells = planes.data();
    p.brightSourceCells = planes.data() + 25;
    p.refClippedCells = planes.data() + 50;
    p.refBlackCells = planes.data() + 75;
    p.darkBlackCells = planes.data() + 100;
    p.brightClippedCells = planes.data() + 125;
    gstClassifyCells(D.data(), R.data(), B.data(), cp, rp, c.shadow, &p);
    const std::vector<uint8_t> got = {p.darkSourceCells[centre], p.brightSourceCells[centre],
                                      p.refClippedCells[centre], p.refBlackCells[centre],
                                      p.darkBlackCells[centre],  p.brightClippedCells[centre]};
    EXPECT_EQ(got, (std::vector<uint8_t>{c.dark, c.bright, c.refClipped, c.refBlack, c.darkBlack,
                                         c.brightClipped}))
        << c.what;
    // The outer ring is not classified.
    for (int32_t i = 0; i < cp; ++i) EXPECT_EQ(p.brightSourceCells[i], 0) << c.what;
  }
}

// Labels of a cell plane, for gstMatchBlobs.
struct CellLabels {
  vtrtest::TestPool pool;
  Labeler lab{};
  CellLabels(const std::vector<uint8_t>& plane, int32_t cp, int32_t rp) {
    EXPECT_EQ(mskLabelerCreate(pool.mem(), &lab, 0, 0, cp, rp, cp, rp, 256), HDR_OK);
    EXPECT_GE(mskLabel(pool.mem(), &lab, plane.data(), 8, 255, 1), 0);
  }
  ~CellLabels() { mskLabelerDestroy(pool.mem(), &lab); }
};

TEST(GhostCells, MatchBlobsGrowsTouchedBlobsOfLargeEnoughSources) {
  constexpr int32_t cp = 16, rp = 12, radius = 2;
  const auto blob = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    std::vector<uint8_t> m(cp * rp, 0);
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) m[y * cp + x] = 255;
    }
    return m;
  };
  const std::vector<uint8_t> weak = blob(9, 7, 11, 9);  // touches both strong blobs
  std::vector<uint8_t> keep(cp * rp, 0);
  keep[8 * cp + 13] = 255;
  // Where the weak blob grows: within city-block distance 2 of it, rows up to
  // rp - 2, not kept out.
  const auto grown = [&](const std::vector<uint8_t>& strong, const uint8_t* keepOut) {
    std::vector<uint8_t> want = strong;
    for (int32_t y = 0; y <= rp - 2; ++y) {
      for (int32_t x = 0; x < cp; ++x) {
        bool near = false;
        for (int32_t i = 0; i < cp * rp; ++i) {
          if (weak[i] != 0 && std::abs(i % cp - x) + std::abs(i / cp - y) <= radius) near = true;
        }
        if (near && (keepOut == nullptr || keepOut[y * cp + x] == 0)) want[y * cp + x] = 255;
      }
    }
    return want;
  };
  const std::vector<uint8_t> strong63 = blob(2, 2, 10, 8);  // 9 x 7 = 63 cells
  const std::vector<uint8_t> strong64 = blob(2, 2, 9, 9);   // 8 x 8 = 64 cells
  CellLabels weakLabels(weak, cp, rp);
  struct Run {
    const std::vector<uint8_t>* strong;
    int32_t areaCheck;
    bool withKeep;
    bool grows;
  };
  for (const Run run : {Run{&strong63, 1, false, false}, Run{&strong63, 0, false, true},
                        Run{&strong64, 1, false, true}, Run{&strong64, 1, true, true}}) {
    CellLabels strongLabels(*run.strong, cp, rp);
    std::vector<uint8_t> out = *run.strong, scratch(cp * rp, 9);
    const uint8_t* keepOut = run.withKeep ? keep.data() : nullptr;
    EXPECT_EQ(gstMatchBlobs(&strongLabels.lab, out.data(), cp, rp, &weakLabels.lab, scratch.data(),
                            keepOut, radius, run.areaCheck),
              0);
    EXPECT_EQ(out, run.grows ? grown(*run.strong, keepOut) : *run.strong)
        << "area " << (run.strong == &strong63 ? 63 : 64) << " check " << run.areaCheck;
    if (run.grows) {
      EXPECT_EQ(out[11 * cp + 10], 0);  // the last row is never written
      EXPECT_EQ(out[10 * cp + 10], 255);
    }
  }
  // A strong blob marked removed grows nothing.
  CellLabels removed(strong64, cp, rp);
  removed.lab.records[0].index = -1;
  std::vector<uint8_t> out = strong64, scratch(cp * rp, 0);
  gstMatchBlobs(&removed.lab, out.data(), cp, rp, &weakLabels.lab, scratch.data(), nullptr, radius,
                0);
  EXPECT_EQ(out, strong64);
}

}  // namespace
