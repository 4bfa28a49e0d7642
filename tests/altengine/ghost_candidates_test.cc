// Ghost candidates of one frame against the reference: damping rules, the
// per-pixel differences, point windows, rectangles, the two-frame options
// and the reference's exposure masks.
#include "altengine/ghost_candidates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ghost_fixture.h"

namespace {

using vtrtest::At;
using vtrtest::CountIn;
using vtrtest::FillPlane;
using vtrtest::GhostCall;
using Cells = std::vector<uint8_t>;

constexpr AltDiffRules kThree{128, 1, 4};  // darkest frame of three
constexpr AltDiffRules kPair{200, 0, 6};   // other frame of two (darkMatch240 = 200)

TEST(AltDampDiff, RulesInOrderAtTheirBoundaries) {
  struct Case {
    int32_t d, R, T, C, Cb;
    const AltDiffRules* rules;
    int32_t want;
  };
  const Case cases[] = {
      // R < 64 and T < 16 scale by R / 64 (shift).
      {100, 63, 15, 50, 50, &kThree, 98},
      {100, 64, 15, 50, 50, &kThree, 100},
      {100, 63, 16, 50, 50, &kThree, 100},
      // R > 240 with T above the saturated level.
      {100, 241, 129, 100, 100, &kThree, 0},
      {100, 241, 128, 100, 100, &kThree, 100},
      {100, 240, 129, 100, 100, &kThree, 100},
      {100, 241, 201, 100, 100, &kPair, 0},
      {100, 241, 200, 100, 100, &kPair, 100},
      // R > 160: (352 - R) d / 192, truncated, once per bright copy (a factor
      // taken first would be 0).
      {100, 200, 100, 129, 100, &kThree, 79},
      {100, 200, 100, 129, 129, &kThree, 62},
      {100, 200, 100, 128, 128, &kThree, 100},
      {100, 161, 100, 129, 100, &kThree, 99},
      {100, 160, 100, 129, 129, &kThree, 100},
      {100, 200, 100, 129, 100, &kPair, 100},  // the matched copy is not tested
      {100, 200, 100, 100, 129, &kPair, 79},
      // R < 32: 128 when T > R, else 0, whatever came before.
      {100, 31, 32, 0, 0, &kThree, 128},
      {100, 31, 31, 0, 0, &kThree, 0},
      {100, 20, 30, 255, 255, &kPair, 128},
      {100, 20, 10, 255, 255, &kThree, 0},
      {100, 32, 40, 0, 0, &kThree, 100},
      // T < R < C: d T / R.
      {100, 100, 50, 101, 0, &kThree, 50},
      {100, 100, 50, 100, 0, &kThree, 100},
      {100, 100, 100, 101, 0, &kThree, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(altDampDiff(c.d, c.R, c.T, c.C, c.Cb, *c.rules), c.want)
        << "d " << c.d << " R " << c.R << " T " << c.T << " C " << c.C << " Cb " << c.Cb;
  }
}

TEST(AltDarkDiffPixel, CentreForD1AndAllFiveForD2) {
  const uint8_t c[5] = {130, 90, 120, 140, 104};
  const uint8_t cb[5] = {125, 111, 80, 99, 150};
  int32_t d1 = -1, d2 = -1;
  altDarkDiffPixel(100, 100, c, cb, kThree, &d1, &d2);
  EXPECT_EQ(d1, 25);  // min(30, 25)
  EXPECT_EQ(d2, 1);   // |100 - Cb| above
  // Both are damped alike: T < R < C halves them.
  altDarkDiffPixel(100, 50, c, cb, kThree, &d1, &d2);
  EXPECT_EQ(d1, 12);
  EXPECT_EQ(d2, 0);
}

// One candidate search on the call's darkest frame with the given rectangle
// and options; returns the ghost cells.
struct Search {
  explicit Search(GhostCall& call)
      : c(call), hi(size_t(call.e()->paddedCols) * call.e()->paddedRows, 0), ghost(hi.size(), 77) {
    AltEngine* e = c.e();
    a.ref = e->thumbnails[e->refIndex];
    a.other = e->thumbnails[e->darkIndex];
    a.matched = e->matched[e->darkIndex];
    a.diffMap = e->darkDiffMap;
    a.diffPix = e->ghostMask;  // any work-size mask of the call
    a.hiBlocks = hi.data();
    a.ghostBlocks = ghost.data();
    a.bw = e->paddedCols;
    a.bh = e->paddedRows;
    a.level = 6;
    a.rules = kThree;
  }
  int32_t Run() { return altDiffCandidates(c.mem(), &a); }
  GhostCall& c;
  Cells hi, ghost;
  AltDiffCandidates a{};
};

TEST(AltDiffCandidates, DiffMapIsZeroOutsideTheRectangleWhileTheMapsContinueIt) {
  GhostCall c(32, 24);
  c.SetPlane(1, 0, [](int32_t, int32_t) { return 100; });
  c.SetPlane(0, 0, [](int32_t, int32_t) { return 130; });
  Search s(c);
  const ImgRect rect{4, 2, 28, 20};
  s.a.rect = &rect;
  ASSERT_EQ(s.Run(), HDR_OK);
  const PlanarImage* map = c.e()->darkDiffMap;
  EXPECT_EQ(CountIn(map, 0, 0, 32, 24, [](uint8_t v) { return v == 30; }), 24 * 18);
  EXPECT_EQ(CountIn(map, 4, 2, 28, 20, [](uint8_t v) { return v == 30; }), 24 * 18);
  // The strong threshold (16 - 10 + 100 / 16 = 12) passes beyond the
  // rectangle too; the opening drops only the four corners.
  const PlanarImage* pix = c.e()->ghostMask;
  EXPECT_EQ(CountIn(pix, 0, 0, 32, 24, [](uint8_t v) { return v == 255; }), 32 * 24 - 4);
  EXPECT_EQ(At(pix, 0, 1, 1), 255);
  EXPECT_EQ(s.ghost[size_t(c.e()->paddedCols) + 1], 255);
  // A rectangle larger than the image is held to it.
  const ImgRect wide{-5, -5, 99, 99};
  s.a.rect = &wide;
  ASSERT_EQ(s.Run(), HDR_OK);
  EXPECT_EQ(CountIn(map, 0, 0, 32, 24, [](uint8_t v) { return v == 30; }), 32 * 24);
}

// (The block plane has more than 128 cells: hole filling would fill a
// smaller empty plane whole.)
TEST(AltDiffCandidates, EmptyRectangleWritesNoDifference) {
  GhostCall c(64, 48);
  c.SetPlane(1, 0, [](int32_t, int32_t) { return 100; });
  c.SetPlane(0, 0, [](int32_t, int32_t) { return 200; });
  FillPlane(c.e()->darkDiffMap, 0, 9);
  Search s(c);
  for (const ImgRect& rect : {ImgRect{10, 5, 10, 20}, ImgRect{70, 0, 80, 48}}) {
    s.a.rect = &rect;
    ASSERT_EQ(s.Run(), HDR_OK);
    EXPECT_EQ(CountIn(c.e()->darkDiffMap, 0, 0, 64, 48, [](uint8_t v) { return v != 0; }), 0);
    EXPECT_EQ(CountIn(c.e()->ghostMask, 0, 0, 64, 48, [](uint8_t v) { return v != 0; }), 0);
    EXPECT_EQ(s.ghost, Cells(s.ghost.size(), 0));
  }
}

TEST(AltDiffCandidates, TwoFrameOptionsPointsAndClippedCells) {
  GhostCall c(40, 32);
  AltEngine* e = c.e();
  c.SetPlane(1, 0, [](int32_t, int32_t) { return 100; });
  c.SetPlane(0, 0, [](int32_t, int32_t) { return 100; });
  Search s(c);
  s.a.rules = kPair;
  AltMovedPoints points{e->pointsX, e->pointsY, e->pointFlags, 0, 0, 1, 1.5f, 2, nullptr, nullptr};
  s.a.points = &points;
  c.SetPoint(0, 10.0f, 10.0f, 0, 0.0f, 1.5f, 1);
  c.SetPoint(1, 30.4f, 22.5f, 0, 9.0f, -1.49f, 1);  // too small a vertical residual
  points.count = e->pointCount;
  ASSERT_EQ(s.Run(), HDR_OK);
  EXPECT_EQ(CountIn(e->ghostMask, 0, 0, 40, 32, [](uint8_t v) { return v != 0; }), 0);
  // Two moved points mark two windows: columns x - 4 .. x + 3 around the
  // rounded reference position (22.5 rounds to 23).
  e->pointsY[0][1] = -1.5f;
  ASSERT_EQ(s.Run(), HDR_OK);
  EXPECT_EQ(CountIn(e->ghostMask, 6, 6, 14, 14, [](uint8_t v) { return v != 0; }), 64 - 4);
  EXPECT_EQ(CountIn(e->ghostMask, 26, 19, 34, 27, [](uint8_t v) { return v != 0; }), 64 - 4);
  EXPECT_EQ(CountIn(e->ghostMask, 0, 0, 40, 32, [](uint8_t v) { return v != 0; }), 120);
  // The diff map is taken before the windows.
  EXPECT_EQ(CountIn(e->darkDiffMap, 0, 0, 40, 32, [](uint8_t v) { return v != 0; }), 0);

  // A difference everywhere: candidate cells leave hiBlocks unless clipped.
  s.a.points = nullptr;
  c.SetPlane(0, 0, [](int32_t, int32_t) { return 160; });
  const int32_t bw = e->paddedCols, bh = e->paddedRows;
  Cells clip(s.hi.size(), 0);
  for (int32_t y = 0; y < bh; ++y) {
    for (int32_t x = 0; x < bw / 2; ++x) clip[size_t(y * bw + x)] = 255;
  }
  s.a.clipBlocks = clip.data();
  s.hi.assign(s.hi.size(), 255);
  ASSERT_EQ(s.Run(), HDR_OK);
  const int32_t mid = bh / 2 * bw;
  EXPECT_EQ(s.ghost[size_t(mid + 2)], 255);
  EXPECT_EQ(s.ghost[size_t(mid + bw - 3)], 255);
  EXPECT_EQ(s.hi[size_t(mid + 2)], 255);     // clipped: stays a highlight
  EXPECT_EQ(s.hi[size_t(mid + bw - 3)], 0);  // a candidate outside the clipped cells
}

TEST(AltRefExposureMasks, LevelsOfUniformAreas) {
  struct Case {
    uint8_t y, u, v;
    int32_t low;
    uint8_t high, peak, lowMask;
  };
  const Case cases[] = {
      {224, 128, 128, 64, 0, 0, 0},     {225, 128, 128, 64, 255, 0, 0},
      {200, 178, 128, 64, 255, 0, 0},  // s = 200 + 25
      {248, 128, 128, 64, 255, 0, 0},   {249, 128, 128, 64, 255, 255, 0},
      {230, 100, 180, 64, 255, 255, 0},  // s = 230 + 40
      {63, 128, 128, 64, 0, 0, 255},    {64, 128, 128, 64, 0, 0, 0},
      {99, 128, 128, 100, 0, 0, 255},   {90, 148, 108, 100, 0, 0, 0},  // s = 110
  };
  GhostCall c(16, 16);
  AltEngine* e = c.e();
  PlanarImage* ref = e->thumbnails[1];
  for (const Case& k : cases) {
    FillPlane(ref, 0, k.y);
    FillPlane(ref, 1, k.u);
    FillPlane(ref, 2, k.v);
    altRefExposureMasks(ref, e->darkUseMask, e->darkGhostMask, e->brightUseMask, k.low,
                        e->ghostMask);
    EXPECT_EQ(At(e->darkUseMask, 0, 8, 8), k.high) << int(k.y);
    EXPECT_EQ(At(e->darkGhostMask, 0, 8, 8), k.peak) << int(k.y);
    EXPECT_EQ(At(e->brightUseMask, 0, 8, 8), k.lowMask) << int(k.y);
  }
}

TEST(AltRefExposureMasks, PeaksSpreadByFourWithinTheWidenedHighlights) {
  GhostCall c(32, 16);
  AltEngine* e = c.e();
  PlanarImage* ref = e->thumbnails[1];
  // Highlights over columns 4 .. 19, a peak pixel at column 6.
  c.SetPlane(1, 0,
             [](int32_t x, int32_t) { return x == 6 ? 250 : (x >= 4 && x < 20 ? 230 : 100); });
  altRefExposureMasks(ref, e->darkUseMask, e->darkGhostMask, nullptr, 64, e->ghostMask);
  for (int32_t x = 0; x < 32; ++x) {
    const bool high = x >= 4 && x < 20;
    const bool peak = x >= 3 && x <= 10;  // within 4 of column 6 and 1 of the highlights
    EXPECT_EQ(At(e->darkUseMask, 0, x, 8), high ? 255 : 0) << x;
    EXPECT_EQ(At(e->darkGhostMask, 0, x, 8), peak ? 255 : 0) << x;
  }
}

}  // namespace
