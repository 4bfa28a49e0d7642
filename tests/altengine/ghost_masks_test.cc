// Mask operations of the ghost stages: block planes, thresholds, blob
// growth and removal, mask AND and the graph cut of a mask plane.
#include "altengine/ghost_masks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "altengine/frame_stats.h"
#include "image/border.h"
#include "image/graphcut.h"
#include "image/morphology.h"
#include "support/coded_image.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::TestImage;
using vtrtest::TestPool;
using Cells = std::vector<uint8_t>;

std::vector<uint8_t> Pixels(const TestImage& img) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < img.get()->height; ++y) {
    for (int32_t x = 0; x < img.get()->width; ++x) v.push_back(img.at(0, x, y));
  }
  return v;
}

TEST(AltMaskToBlocks, RowsExaminedPerFactor) {
  TestPool pool;
  TestImage m(pool.mem(), 10, 7, IMG_FMT_GRAY8);
  m.fill(0, [](int32_t, int32_t) { return 0; });
  m.at(0, 1, 1) = 255;  // block (0, 0): rows 1 and 3 only
  m.at(0, 2, 3) = 255;
  m.at(0, 7, 2) = 9;    // block (1, 0): row 2, any non-zero value
  m.at(0, 8, 0) = 255;  // column 8: no whole block
  m.at(0, 4, 5) = 255;  // row 5: no whole block row at f = 4
  const int32_t bw = 7, bh = 6;
  Cells b(bw * bh, 77);
  altMaskToBlocks(m.get(), b.data(), bw, bh, 4);
  Cells want(bw * bh, 0);
  want[1 * bw + 2] = 255;
  EXPECT_EQ(b, want);
  Cells pair(bw * bh, 77);
  altMaskToBlocksPair(m.get(), pair.data(), bw, bh);
  EXPECT_EQ(pair, want);
  // f = 2 reads all four pixels of each 2 x 2 block.
  altMaskToBlocks(m.get(), b.data(), bw, bh, 2);
  want.assign(bw * bh, 0);
  want[1 * bw + 1] = 255;  // (1, 1)
  want[2 * bw + 2] = 255;  // (2, 3)
  want[2 * bw + 4] = 255;  // (7, 2)
  want[1 * bw + 5] = 255;  // (8, 0)
  want[3 * bw + 3] = 255;  // (4, 5)
  EXPECT_EQ(b, want);
  // f = 1 copies the bytes into the inner cells (as far as the plane goes).
  Cells copy(12 * 4, 77);
  altMaskToBlocks(m.get(), copy.data(), 12, 4, 1);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 12; ++x) {
      const uint8_t v = (y >= 1 && x >= 1 && x <= 10) ? m.at(0, x - 1, y - 1) : 0;
      EXPECT_EQ(copy[y * 12 + x], v) << x << "," << y;
    }
  }
  // Another factor leaves the plane cleared.
  altMaskToBlocks(m.get(), b.data(), bw, bh, 3);
  EXPECT_EQ(b, Cells(bw * bh, 0));
}

TEST(AltBlocksToPixels, PartialBlocksRepeatTheirNeighbours) {
  TestPool pool;
  // 10 x 7 at f = 4: two whole block columns and one block row; columns 8
  // and 9 repeat column 7, rows 4 to 6 repeat row 3.
  TestImage m(pool.mem(), 10, 7, IMG_FMT_GRAY8);
  const int32_t bw = 5;
  Cells b(bw * 3, 0);
  b[1 * bw + 1] = 10;
  b[1 * bw + 2] = 20;
  b[1 * bw + 3] = 30;  // no third whole block: not read
  altBlocksToPixels(m.get(), b.data(), bw, 4);
  for (int32_t y = 0; y < 7; ++y) {
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(m.at(0, x, y), x < 4 ? 10 : 20) << x << "," << y;
  }
  // 5 x 5 at f = 2: column 4 and row 4 repeat.
  TestImage s(pool.mem(), 5, 5, IMG_FMT_GRAY8);
  Cells c = {0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0};
  altBlocksToPixels(s.get(), c.data(), 4, 2);
  const uint8_t want[5][5] = {
      {1, 1, 2, 2, 2}, {1, 1, 2, 2, 2}, {3, 3, 4, 4, 4}, {3, 3, 4, 4, 4}, {3, 3, 4, 4, 4}};
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(s.at(0, x, y), want[y][x]) << x << "," << y;
  }
  // f = 1 copies the inner cells; a mask smaller than a block is left alone.
  TestImage o(pool.mem(), 2, 2, IMG_FMT_GRAY8);
  altBlocksToPixels(o.get(), c.data(), 4, 1);
  EXPECT_EQ(Pixels(o), (std::vector<uint8_t>{1, 2, 3, 4}));
  TestImage tiny(pool.mem(), 3, 9, IMG_FMT_GRAY8);
  tiny.fill(0, [](int32_t, int32_t) { return 66; });
  altBlocksToPixels(tiny.get(), c.data(), 4, 4);
  EXPECT_EQ(Pixels(tiny), std::vector<uint8_t>(27, 66));
}

// out = 255 where diff > 16 - offset + (R >> s): R = 200, offset 5 gives 23
// in mode 1 (s = 4) and 36 in mode 0 (s = 3). Radius 0 opens nothing.
TEST(AltThresholdDiff, ThresholdExactlyAndOneAbove) {
  TestPool pool;
  TestImage ref(pool.mem(), 4, 1, IMG_FMT_GRAY8);
  ref.fill(0, [](int32_t, int32_t) { return 200; });
  TestImage out(pool.mem(), 4, 1, IMG_FMT_GRAY8);
  Cells blocks(6 * 3);
  for (int32_t mode : {1, 0}) {
    const uint8_t t = mode == 1 ? 23 : 36;
    const uint8_t diff[4] = {t, uint8_t(t + 1), uint8_t(t - 1), 255};
    altThresholdDiff(diff, 4, out.get(), nullptr, ref.get(), blocks.data(), 6, 3, 4, 5, 0, mode, 1);
    EXPECT_EQ(Pixels(out), (std::vector<uint8_t>{0, 255, 0, 255})) << "mode " << mode;
  }
}

// One fixture through the six (mode, kind) cases; keep and blocks against
// the steps composed from the primitives.
TEST(AltThresholdDiff, ModesAndKinds) {
  TestPool pool;
  const int32_t w = 40, h = 28, bw = 12, bh = 9;
  TestImage ref(pool.mem(), w, h, IMG_FMT_GRAY8);
  ref.fill(0, [](int32_t x, int32_t y) { return uint8_t(100 + 3 * x + y); });
  // Two blobs, a lone pixel the opening removes, and a gap of one block.
  std::vector<uint8_t> diff(size_t(w) * h, 0);
  auto set = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) diff[size_t(y) * w + x] = 250;
    }
  };
  set(4, 4, 12, 12);
  set(16, 4, 24, 13);
  set(30, 20, 31, 21);
  set(30, 2, 37, 9);
  for (int32_t mode : {0, 1}) {
    for (int32_t kind : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " kind " << kind);
      TestImage out(pool.mem(), w, h, IMG_FMT_GRAY8);
      std::vector<uint8_t> keep(size_t(out.get()->pitch[0]) * h, 77);
      Cells blocks(bw * bh, 1);
      altThresholdDiff(diff.data(), w, out.get(), keep.data(), ref.get(), blocks.data(), bw, bh, 4,
                       2, 1, mode, kind);
      // The expected steps.
      TestImage t(pool.mem(), w, h, IMG_FMT_GRAY8);
      const int32_t s = mode == 1 ? 4 : 3;
      t.fill(0, [&](int32_t x, int32_t y) {
        return uint8_t(diff[size_t(y) * w + x] > 16 - 2 + (ref.at(0, x, y) >> s) ? 255 : 0);
      });
      const std::vector<uint8_t> raw = Pixels(t);
      const int32_t p = t.get()->pitch[0];
      mskErode(t.get()->plane[0], p, w, h, 1);
      mskDilate(t.get()->plane[0], p, w, h, 1);
      Cells wantBlocks(bw * bh);
      altMaskToBlocks(t.get(), wantBlocks.data(), bw, bh, 4);
      imgExtendBorderU8(wantBlocks.data(), bw, bh, 2);
      if (kind != 2) {
        mskDilate(wantBlocks.data(), bw, bw, bh, 2);
        mskErode(wantBlocks.data(), bw, bw, bh, 2);
      } else if (mode == 1) {
        mskDilate(wantBlocks.data(), bw, bw, bh, 2);
        mskErode(wantBlocks.data(), bw, bw, bh, 1);
      }
      EXPECT_EQ(blocks, wantBlocks);
      EXPECT_EQ(Pixels(out), Pixels(t));  // out ends opened
      std::vector<uint8_t> kept;
      for (int32_t y = 0; y < h; ++y) kept.insert(kept.end(), &keep[y * p], &keep[y * p] + w);
      if (mode == 0 && kind == 2) {
        EXPECT_EQ(kept, raw);  // the unopened mask, lone pixel included
        EXPECT_EQ(kept[size_t(20) * w + 30], 255);
      } else if (kind == 3) {
        EXPECT_EQ(kept, Pixels(t));
      } else {
        EXPECT_EQ(kept, std::vector<uint8_t>(size_t(w) * h, 77));
      }
    }
  }
}

// A bw x bh cell plane with rectangles set.
struct CellPlane {
  int32_t bw, bh;
  Cells c;
  CellPlane(int32_t w, int32_t h) : bw(w), bh(h), c(size_t(w) * h, 0) {}
  void Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v = 255) {
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) c[size_t(y) * bw + x] = v;
    }
  }
  uint8_t at(int32_t x, int32_t y) const { return c[size_t(y) * bw + x]; }
};

struct Labels {
  TestPool& pool;
  Labeler lab{};
  Labels(TestPool& p, const CellPlane& m) : pool(p) {
    EXPECT_EQ(mskLabelerCreate(p.mem(), &lab, 0, 0, m.bw, m.bh, m.bw, m.bh, 256), HDR_OK);
    EXPECT_GE(mskLabel(p.mem(), &lab, m.c.data(), 8, 255, 1), 0);
  }
  ~Labels() { mskLabelerDestroy(pool.mem(), &lab); }
};

// maskA with every cell of `grown` dilated by 2 set, within the box clamp
// and outside exclude.
Cells GrownBy(const CellPlane& maskA, const CellPlane& grown, const Cells* exclude) {
  Cells d = grown.c;
  mskDilate(d.data(), grown.bw, grown.bw, grown.bh, 2);
  Cells out = maskA.c;
  for (int32_t y = 0; y <= grown.bh - 2; ++y) {
    for (int32_t x = 0; x < grown.bw; ++x) {
      const size_t k = size_t(y) * grown.bw + x;
      if (d[k] != 0 && (exclude == nullptr || (*exclude)[k] == 0)) out[k] = 255;
    }
  }
  return out;
}

TEST(AltGrowBlobs, AreaSwitchExclusionClampAndOldLabels) {
  TestPool pool;
  const int32_t bw = 24, bh = 20;
  Cells scratch(bw * bh);
  struct Case {
    const char* name;
    int32_t aw, ah;  // component of a: aw x ah cells at (3, 3)
    int32_t minArea;
    bool grows;
  };
  const Case cases[] = {{"63 cells, switch on", 9, 7, 1, false},
                        {"64 cells, switch on", 8, 8, 1, true},
                        {"63 cells, switch off", 9, 7, 0, true}};
  for (const Case& k : cases) {
    CellPlane a(bw, bh), b(bw, bh);
    a.Rect(3, 3, 3 + k.aw, 3 + k.ah);
    b.Rect(10, 9, 14, 12);  // overlaps the corner cells of both a's
    Labels la(pool, a), lb(pool, b);
    CellPlane grown(bw, bh);
    grown.Rect(10, 9, 14, 12);
    const Cells want = k.grows ? GrownBy(a, grown, nullptr) : a.c;
    altGrowBlobs(&la.lab, a.c.data(), bw, bh, &lb.lab, scratch.data(), nullptr, k.minArea);
    EXPECT_EQ(a.c, want) << k.name;
  }
  {
    // A removed component does not grow.
    CellPlane a(bw, bh), b(bw, bh);
    a.Rect(3, 3, 11, 11);
    b.Rect(10, 9, 14, 12);
    Labels la(pool, a), lb(pool, b);
    la.lab.records[0].index = -1;
    const Cells before = a.c;
    altGrowBlobs(&la.lab, a.c.data(), bw, bh, &lb.lab, scratch.data(), nullptr, 0);
    EXPECT_EQ(a.c, before);
  }
  {
    // Exclusion and the box clamp: columns up to bw - 1, rows up to bh - 2.
    CellPlane a(bw, bh), b(bw, bh);
    a.Rect(12, 10, 22, 16);
    b.Rect(20, 15, 24, 19);  // overlaps a on row 15; reaches the last column and row bh - 2
    Labels la(pool, a), lb(pool, b);
    Cells exclude(bw * bh, 0);
    exclude[size_t(17) * bw + 23] = 255;
    const Cells want = GrownBy(a, b, &exclude);
    altGrowBlobs(&la.lab, a.c.data(), bw, bh, &lb.lab, scratch.data(), exclude.data(), 0);
    EXPECT_EQ(a.c, want);
    EXPECT_EQ(a.at(23, 17), 0);      // excluded
    EXPECT_EQ(a.at(23, 18), 255);    // last column
    EXPECT_EQ(a.at(21, bh - 1), 0);  // the dilation reaches the last row, the clamp does not
    EXPECT_EQ(a.at(18, 17), 255);    // two cells left of b
    EXPECT_EQ(a.at(17, 17), 0);
  }
  {
    // Overlaps on the labels as labelled: b's second component lies in the
    // cells a gains from the first, not in a's own, so it is not applied.
    CellPlane a(bw, bh), b(bw, bh), first(bw, bh);
    a.Rect(2, 2, 10, 10);
    b.Rect(8, 5, 14, 8);
    first.Rect(8, 5, 14, 8);
    b.Rect(15, 6, 21, 8);  // one column apart: a component of its own
    Labels la(pool, a), lb(pool, b);
    ASSERT_EQ(lb.lab.count, 2);
    const Cells want = GrownBy(a, first, nullptr);
    altGrowBlobs(&la.lab, a.c.data(), bw, bh, &lb.lab, scratch.data(), nullptr, 0);
    EXPECT_EQ(a.c, want);
    EXPECT_EQ(a.at(15, 6), 255);  // gained from the first component
    EXPECT_EQ(a.at(19, 6), 0);
  }
}

TEST(AltRemoveSmallBlobs, EightCellsClearedWithTheirWholeBoxNineKept) {
  TestPool pool;
  for (int32_t cells : {8, 9}) {
    SCOPED_TRACE(cells);
    // A window at (2, 1) of a 16 x 10 mask: an L of 5 + 3 cells (one more on
    // the top row for 9) whose box holds two cells of a component of 10.
    const int32_t pitch = 16, rows = 10, ox = 2, oy = 1;
    Cells m(pitch * rows, 0);
    auto set = [&](int32_t x, int32_t y) { m[size_t(oy + y) * pitch + ox + x] = 255; };
    for (int32_t x = 0; x < (cells == 8 ? 5 : 6); ++x) set(x, 0);
    for (int32_t y = 1; y <= 3; ++y) set(0, y);
    for (int32_t y = 2; y <= 3; ++y) {
      for (int32_t x = 3; x <= 7; ++x) set(x, y);
    }
    Labeler lab{};
    ASSERT_EQ(mskLabelerCreate(pool.mem(), &lab, ox, oy, 12, 8, pitch, rows, 256), HDR_OK);
    ASSERT_EQ(mskLabel(pool.mem(), &lab, m.data(), 8, 255, 1), 2);
    const Cells before = m;
    const int32_t count = lab.count;
    altRemoveSmallBlobs(&lab, &count, m.data(), pitch);
    const int32_t small = lab.records[0].area == cells ? 0 : 1;
    ASSERT_EQ(lab.records[small].area, cells);
    if (cells == 8) {
      EXPECT_EQ(lab.records[small].index, -1);
      for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < pitch; ++x) {
          const bool inBox = x >= ox && x <= ox + 4 && y >= oy && y <= oy + 3;
          EXPECT_EQ(m[size_t(y) * pitch + x], inBox ? 0 : before[size_t(y) * pitch + x])
              << x << "," << y;
        }
      }
    } else {
      EXPECT_NE(lab.records[small].index, -1);
      EXPECT_EQ(m, before);
    }
    EXPECT_NE(lab.records[1 - small].index, -1);
    mskLabelerDestroy(pool.mem(), &lab);
  }
}

TEST(AltMaskAnd, BothSetAndEmptyHeight) {
  uint8_t dst[8] = {0, 1, 255, 9, 5, 5, 0, 7};
  const uint8_t src[8] = {3, 0, 4, 9, 1, 0, 0, 0};
  EXPECT_EQ(altMaskAnd(dst, 3, 2, 4, src, 4), 0);
  const uint8_t want[8] = {0, 0, 255, 9, 255, 0, 0, 7};
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(dst[i], want[i]) << i;
  EXPECT_EQ(altMaskAnd(dst, 3, 0, 4, src, 4), 0);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(dst[i], want[i]) << i;
}

struct CutFixture {
  static constexpr int32_t w = 14, h = 11, pitch = 17;
  TestPool pool;
  TestImage a{pool.mem(), w, h, IMG_FMT_GRAY8};
  TestImage b{pool.mem(), w, h, IMG_FMT_GRAY8};
  Cells seeds = Cells(pitch * h, 0);
  Cells sink = Cells(pitch * h, 255);
  CutFixture() {
    // Equal images give no edges: every pixel that is not a sink seed lies
    // on the source side (seeded or free), inside the 2-pixel margin.
    a.fill(0, [](int32_t x, int32_t y) { return uint8_t(x * 9 + y * 5); });
    b.fill(0, [](int32_t x, int32_t y) { return uint8_t(x * 9 + y * 5); });
    sink.assign(sink.size(), 0);
    for (int32_t y = 1; y < 8; ++y) {
      for (int32_t x = 3; x < 13; ++x) sink[size_t(y) * pitch + x] = 255;
    }
    for (int32_t y = 2; y < 6; ++y) {
      for (int32_t x = 2; x < 9; ++x) seeds[size_t(y) * pitch + x] = 255;
    }
    seeds[size_t(9) * pitch + 6] = 255;  // a seed that is also a sink seed: sink
    for (int32_t x = w; x < pitch; ++x) seeds[size_t(3) * pitch + x] = 44;  // pitch gap
  }
};

TEST(AltGraphCutPlanes, CutWithTheBorderFixUp) {
  CutFixture f;
  Cells plane = f.seeds;
  ASSERT_EQ(altGraphCutPlanes(f.pool.mem(), f.a.get(), f.b.get(), plane.data(), f.sink.data(), f.w,
                              f.h, f.pitch),
            HDR_OK);
  auto cut = [&](int32_t x, int32_t y) {
    const size_t k = size_t(y) * f.pitch + x;
    return x >= 2 && x < f.w - 2 && y >= 2 && y < f.h - 2 && f.sink[k] != 0;
  };
  for (int32_t y = 0; y < f.h; ++y) {
    for (int32_t x = 0; x < f.pitch; ++x) {
      const int32_t cx = x < 2 ? 2 : (x >= f.w - 2 ? f.w - 3 : x);
      const int32_t cy = y < 2 ? 2 : (y >= f.h - 2 ? f.h - 3 : y);
      const uint8_t want = x >= f.w ? f.seeds[size_t(y) * f.pitch + x] : (cut(cx, cy) ? 255 : 0);
      EXPECT_EQ(plane[size_t(y) * f.pitch + x], want) << x << "," << y;
    }
  }
  EXPECT_EQ(plane[size_t(0) * f.pitch + 11], 255);  // row 0 repeats row 2
  EXPECT_EQ(plane[size_t(4) * f.pitch + 0], 0);     // column 0 repeats column 2
  EXPECT_EQ(plane[size_t(4) * f.pitch + 12], 255);  // the last two repeat column w - 3
  EXPECT_EQ(plane[size_t(4) * f.pitch + 13], 255);
  EXPECT_EQ(plane[size_t(4) * f.pitch + 10], 255);
  EXPECT_EQ(f.pool.live(), 4);  // only the two edge images
}

// An image that cannot be made, or a cut that runs out of memory: 4 with
// the seed plane unchanged (the sink-seed copy never reaches it).
TEST(AltGraphCutPlanes, FailuresLeaveThePlane) {
  CutFixture f;
  Cells plane = f.seeds;
  int32_t failures = 0;
  vtrtest::ForEachAllocFailureIn(
      f.pool,
      [&]() {
        plane = f.seeds;
        return altGraphCutPlanes(f.pool.mem(), f.a.get(), f.b.get(), plane.data(), f.sink.data(),
                                 f.w, f.h, f.pitch);
      },
      [&](int32_t rc, int64_t n, bool injected) {
        if (!injected) {
          EXPECT_EQ(rc, HDR_OK);
          return;
        }
        ++failures;
        EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
        EXPECT_EQ(plane, f.seeds) << n;
      });
  EXPECT_GT(failures, 4);  // both images, and the cut's own allocations
  EXPECT_EQ(altGraphCutPlanes(f.pool.mem(), f.a.get(), f.b.get(), nullptr, f.sink.data(), f.w, f.h,
                              f.pitch),
            HDR_ERR_PARAM);
  EXPECT_EQ(altGraphCutPlanes(f.pool.mem(), f.a.get(), f.b.get(), plane.data(), f.sink.data(), 2,
                              f.h, f.pitch),
            HDR_ERR_PARAM);
}

}  // namespace
