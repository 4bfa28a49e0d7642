// Component decisions of the three-frame ghost stage on hand-made block
// planes.
#include "altengine/ghost_decisions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/memory.h"
#include "vantrel_hdr.h"

namespace {

using Cells = std::vector<uint8_t>;

// The planes of one decision run, all bw x bh.
struct Planes {
  Planes(int32_t w, int32_t h)
      : bw(w),
        bh(h),
        darkGhost(n(), 0),
        brightGhost(n(), 0),
        hi(n(), 0),
        shadow(n(), 0),
        refMap(n(), 100),
        brightMap(n(), 100),
        darkReject(n(), 0),
        darkKeep(n(), 0),
        brightReject(n(), 0),
        brightKeep(n(), 0) {}
  size_t n() const { return size_t(bw) * bh; }
  size_t at(int32_t x, int32_t y) const { return size_t(y) * bw + x; }
  int32_t Run(CvxMemHandle mem, int32_t faces = 0) {
    return altClassifyGhostBlobs(mem, darkGhost.data(), brightGhost.data(), hi.data(),
                                 shadow.data(), faces, refMap.data(), brightMap.data(), bw, bh,
                                 darkReject.data(), darkKeep.data(), brightReject.data(),
                                 brightKeep.data());
  }
  // Sets plane[x0 + i % cw, y0 + i / cw] for i < count.
  void First(Cells& plane, int32_t x0, int32_t y0, int32_t cw, int32_t count, uint8_t v = 255) {
    for (int32_t i = 0; i < count; ++i) plane[at(x0 + i % cw, y0 + i / cw)] = v;
  }
  void Rect(Cells& plane, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v = 255) {
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) plane[at(x, y)] = v;
    }
  }
  int32_t bw, bh;
  Cells darkGhost, brightGhost, hi, shadow;
  std::vector<uint16_t> refMap, brightMap;
  Cells darkReject, darkKeep, brightReject, brightKeep;
};

TEST(AltClassifyGhostBlobs, DarkCandidateRulesAcrossTheirBoundaries) {
  // One component per row: the first `area` cells, row by row `cw` wide, from
  // cell (5, 5) of a 70 x 70 plane (N = 4900); the first cells of it are
  // highlight cells, bright candidates and saturated reference cells (253;
  // the plane holds 252 elsewhere).
  struct Case {
    int32_t cw, area, hi, bright, sat, faces;
    bool rejected;
  };
  const Case cases[] = {
      {8, 48, 48, 0, 0, 0, true},  // wholly highlight
      {8, 48, 47, 0, 0, 0, false},
      {3, 39, 1, 0, 0, 0, true},  // small, touching highlights, no bright candidate
      {4, 40, 1, 0, 0, 0, false},
      {3, 39, 1, 1, 0, 0, false},
      {4, 24, 1, 1, 0, 0, true},  // small and touching highlights
      {5, 25, 1, 1, 0, 0, false},
      {3, 9, 0, 0, 3, 0, true},  // saturated cells in a small box
      {3, 9, 0, 0, 2, 0, false},
      {10, 102, 0, 0, 3, 0, true},  // 48 a = 4896 < N
      {10, 103, 0, 0, 3, 0, false},
      {18, 18, 0, 0, 3, 0, true},  // 4 bw' = 68 < 70
      {19, 19, 0, 0, 3, 0, false},
      {1, 18, 0, 0, 3, 0, true},  // 4 bh' = 68 < 70
      {1, 19, 0, 0, 3, 0, false},
      {10, 110, 0, 0, 11, 0, true},  // second tier
      {10, 110, 0, 0, 10, 0, false},
      {17, 204, 0, 0, 11, 0, true},  // 24 a = 4896 < N
      {17, 205, 0, 0, 11, 0, false},
      {15, 300, 0, 0, 51, 0, true},  // third tier
      {15, 300, 0, 0, 50, 0, false},
      {20, 408, 0, 0, 51, 0, true},  // 12 a = 4896 < N
      {20, 409, 0, 0, 51, 0, false},
      {24, 300, 0, 0, 51, 0, true},  // 3 bw' = 69 < 70
      {25, 300, 0, 0, 51, 0, false},
      {20, 600, 0, 0, 51, 1, true},  // with faces, many saturated cells
      {20, 600, 0, 0, 51, 0, false},
      {20, 600, 0, 0, 50, 1, false},
      {15, 450, 0, 0, 21, 1, true},  // with faces, fewer in a smaller component
      {15, 450, 0, 0, 20, 1, false},
      {15, 450, 0, 0, 21, 0, false},
      {15, 489, 0, 0, 21, 1, true},  // 10 a = 4890 < N
      {15, 490, 0, 0, 21, 1, false},
  };
  vtrtest::TestPool pool;
  for (const Case& k : cases) {
    Planes p(70, 70);
    p.refMap.assign(p.n(), 252);
    p.First(p.darkGhost, 5, 5, k.cw, k.area);
    p.First(p.hi, 5, 5, k.cw, k.hi);
    p.First(p.brightGhost, 5, 5, k.cw, k.bright);
    for (int32_t i = 0; i < k.sat; ++i) p.refMap[p.at(5 + i % k.cw, 5 + i / k.cw)] = 253;
    ASSERT_EQ(p.Run(pool.mem(), k.faces), HDR_OK);
    int32_t reject = 0, keep = 0, ghost = 0;
    for (int32_t i = 0; i < k.area; ++i) {
      const size_t c = p.at(5 + i % k.cw, 5 + i / k.cw);
      reject += p.darkReject[c] != 0;
      keep += p.darkKeep[c] != 0;
      ghost += p.darkGhost[c] != 0;
    }
    const std::string what = "cw " + std::to_string(k.cw) + " a " + std::to_string(k.area) +
                             " hi " + std::to_string(k.hi) + " sat " + std::to_string(k.sat) +
                             " faces " + std::to_string(k.faces);
    EXPECT_EQ(reject, k.rejected ? k.area : 0) << what;
    EXPECT_EQ(keep, k.rejected ? 0 : k.area) << what;
    if (k.rejected) {
      EXPECT_EQ(ghost, 0) << what;
    }
  }
}

TEST(AltClassifyGhostBlobs, CountsAComponentsOwnCellsOnly) {
  vtrtest::TestPool pool;
  Planes p(30, 30);
  // An L of 19 cells whose box holds two highlight cells of another component.
  p.Rect(p.darkGhost, 5, 5, 15, 6);
  p.Rect(p.darkGhost, 5, 6, 6, 15);
  p.Rect(p.hi, 12, 12, 14, 13);
  ASSERT_EQ(p.Run(pool.mem()), HDR_OK);
  EXPECT_EQ(p.darkKeep[p.at(5, 14)], 255);
  EXPECT_EQ(p.darkReject[p.at(5, 14)], 0);
}

TEST(AltClassifyGhostBlobs, HighlightComponentClaimedByMoreThanTwoErodedCells) {
  vtrtest::TestPool pool;
  for (int32_t claimed : {2, 3}) {
    Planes p(50, 40);
    p.Rect(p.darkGhost, 10, 10, 25, 25);  // eroded by 4: cells 14 .. 20
    p.Rect(p.hi, 21 - claimed, 17, 31, 18);
    ASSERT_EQ(p.Run(pool.mem()), HDR_OK);
    EXPECT_EQ(p.darkKeep[p.at(12, 12)], 255);
    if (claimed == 2) {
      EXPECT_EQ(p.hi[p.at(19, 17)], 0);
      EXPECT_EQ(p.hi[p.at(20, 17)], 0);
      EXPECT_EQ(p.hi[p.at(21, 17)], 255);
      EXPECT_EQ(p.hi[p.at(30, 17)], 255);
      EXPECT_EQ(p.darkKeep[p.at(27, 17)], 0);
      EXPECT_EQ(p.brightGhost[p.at(27, 17)], 0);
    } else {
      for (int32_t x = 18; x <= 30; ++x) EXPECT_EQ(p.hi[p.at(x, 17)], 0) << x;
      EXPECT_EQ(p.darkKeep[p.at(27, 17)], 255);
      EXPECT_EQ(p.brightGhost[p.at(27, 17)], 255);
    }
  }
}

TEST(AltClassifyGhostBlobs, BrightCandidatesStopAtHalfThePlane) {
  vtrtest::TestPool pool;
  for (int32_t big : {72, 73}) {  // 2 a against N = 144
    Planes p(12, 12);
    p.First(p.brightGhost, 0, 0, 12, big);
    p.Rect(p.brightGhost, 3, 10, 6, 11);  // later in label order, all shadow
    p.Rect(p.shadow, 3, 10, 6, 11);
    ASSERT_EQ(p.Run(pool.mem()), HDR_OK);
    const bool examined = big == 72;
    EXPECT_EQ(p.brightKeep[p.at(4, 2)], examined ? 255 : 0) << big;
    EXPECT_EQ(p.brightReject[p.at(4, 10)], examined ? 255 : 0) << big;
    EXPECT_EQ(p.brightKeep[p.at(4, 10)], 0) << big;
    EXPECT_EQ(p.brightGhost[p.at(4, 2)], 255) << big;
  }
}

TEST(AltClassifyGhostBlobs, BrightCandidateRejectedWhenMostlyShadow) {
  struct Case {
    int32_t shadow, hi;
    uint16_t lit;
    bool rejected;
  };
  const Case cases[] = {
      {3, 0, 240, false},  // 4 cS = 12 = 2 a
      {4, 0, 240, true},
      {4, 1, 240, false},
      {4, 0, 241, false},
  };
  vtrtest::TestPool pool;
  for (const Case& k : cases) {
    Planes p(20, 20);
    p.Rect(p.brightGhost, 5, 5, 8, 7);  // a = 6
    p.First(p.shadow, 5, 5, 3, k.shadow);
    p.First(p.hi, 7, 6, 1, k.hi);
    p.brightMap[p.at(6, 6)] = k.lit;
    ASSERT_EQ(p.Run(pool.mem()), HDR_OK);
    EXPECT_EQ(p.brightReject[p.at(7, 6)], k.rejected ? 255 : 0) << k.shadow << " " << k.hi;
    EXPECT_EQ(p.brightKeep[p.at(5, 5)], k.rejected ? 0 : 255) << k.shadow << " " << k.hi;
  }
  // Cells of a rejected darkest-frame candidate stay out of brightKeepBlocks.
  Planes p(20, 20);
  p.Rect(p.brightGhost, 5, 5, 11, 7);
  p.Rect(p.darkGhost, 5, 5, 7, 6);
  p.Rect(p.hi, 5, 5, 7, 6);  // wholly highlight: rejected
  ASSERT_EQ(p.Run(pool.mem()), HDR_OK);
  EXPECT_EQ(p.darkReject[p.at(5, 5)], 255);
  EXPECT_EQ(p.brightKeep[p.at(5, 5)], 0);
  EXPECT_EQ(p.brightKeep[p.at(8, 5)], 255);
}

TEST(AltClassifyGhostBlobs, TidiesTheRegionMasks) {
  vtrtest::TestPool pool;
  Planes p(40, 30);
  // An 8-cell highlight component; its box reaches into another one.
  p.Rect(p.hi, 5, 5, 10, 6);
  p.Rect(p.hi, 5, 6, 6, 9);
  p.Rect(p.hi, 8, 8, 14, 14);
  // Rings of highlights around holes of 36 and 37 cells, each with a shadow
  // component inside.
  p.Rect(p.hi, 18, 3, 26, 11);
  p.Rect(p.hi, 19, 4, 25, 10, 0);  // 6 x 6
  p.Rect(p.shadow, 20, 5, 23, 8);
  p.Rect(p.hi, 18, 14, 27, 22);
  p.Rect(p.hi, 19, 15, 25, 21, 0);  // 6 x 6 and one more cell
  p.hi[p.at(25, 17)] = 0;
  p.Rect(p.shadow, 20, 16, 23, 19);
  ASSERT_EQ(p.Run(pool.mem()), HDR_OK);
  EXPECT_EQ(p.hi[p.at(5, 5)], 0);
  EXPECT_EQ(p.hi[p.at(8, 8)], 0);  // inside the small component's box
  EXPECT_EQ(p.hi[p.at(9, 8)], 0);
  EXPECT_EQ(p.hi[p.at(10, 8)], 255);
  EXPECT_EQ(p.hi[p.at(8, 9)], 255);
  EXPECT_EQ(p.hi[p.at(21, 6)], 255);  // 36 cells: filled
  EXPECT_EQ(p.shadow[p.at(21, 6)], 0);
  EXPECT_EQ(p.hi[p.at(21, 17)], 0);  // 37 cells: kept
  EXPECT_EQ(p.shadow[p.at(21, 17)], 255);
}

TEST(AltClassifyGhostBlobs, MemoryFailuresReturnFour) {
  Planes p(30, 30);
  p.Rect(p.darkGhost, 5, 5, 12, 12);
  p.Rect(p.brightGhost, 15, 15, 20, 20);
  p.Rect(p.hi, 10, 10, 16, 16);
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        Planes q = p;
        return q.Run(mem);
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "allocation " << n;
      });
  EXPECT_EQ(p.Run(nullptr), HDR_OK);
  Planes bad(2, 30);
  EXPECT_EQ(bad.Run(nullptr), HDR_ERR_PARAM);
}

}  // namespace
