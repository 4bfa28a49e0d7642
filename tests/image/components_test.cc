// Connected components and hole filling: against a flood-fill reference
// (count, numbering order, areas, boxes, map), the documented shapes, label
// exhaustion and allocation failures.
#include "image/components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "support/memory.h"
#include "support/random.h"
#include "vantrel_hdr.h"

namespace {

using vtrtest::FailNthAlloc;
using vtrtest::Rng;
using vtrtest::TestPool;

// The tests compare the labeller and the hole filler with a plain flood fill that produces this
// result: one record for each component plus a numbered map of the window. FloodLabel checks
// labelling directly, and RefFill builds on it to decide which zero regions are small enough to
// fill. Labeller tests create a Labeler, label with it once or more, then destroy it, while the
// hole-filling tests set only its width and height. A pool counts live allocations so that leaks
// show up, and injected allocation failures check what each call leaves behind.
struct RefResult {
  std::vector<BlobRecord> blobs;  // in component order
  std::vector<int> map;           // window, 0 background, else number
};

// Flood fill of the pixels equal to fg in the window; components ordered by
// their first pixel in scan order (rows downward, each right to left).
RefResult FloodLabel(const std::vector<uint8_t>& mask, int pitch, int rx, int ry, int w, int h,
                     int conn, uint8_t fg) {
  // -1 marks a pixel not reached yet; other values are the discovery index of its component.
  std::vector<int> comp(size_t(w) * h, -1);
  // Takes window coordinates and adds the window's origin. It does no bounds check, so callers
  // must test the range first.
  auto is = [&](int x, int y) { return mask[size_t(ry + y) * pitch + rx + x] == fg; };
  struct Found {
    // Row first, then negated column: the smaller key is the higher row and, within a row, the
    // pixel further right.
    std::tuple<int, int> key;
    BlobRecord box;
    std::vector<int> pixels;
  };
  std::vector<Found> found;
  for (int y = 0; y < h; ++y) {
    for (int x = w - 1; x >= 0; --x) {
      if (!is(x, y) || comp[size_t(y) * w + x] >= 0) continue;
      // The area starts at 0 because the seed pixel is counted when it is popped, like the others.
      // The box starts as that single pixel.
      Found f{{y, -x}, {0, 0, x, y, x, y}, {}};
      std::vector<std::pair<int, int>> stack = {{x, y}};
      // Pixels are marked when pushed, not when popped. Otherwise two neighbours could push the
      // same pixel and it would be counted twice in the area.
      comp[size_t(y) * w + x] = int(found.size());
      while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        f.pixels.push_back(cy * w + cx);
        f.box.area++;
        f.box.minX = std::min(f.box.minX, cx);
        f.box.maxX = std::max(f.box.maxX, cx);
        f.box.minY = std::min(f.box.minY, cy);
        f.box.maxY = std::max(f.box.maxY, cy);
        f.key = std::min(f.key, std::tuple<int, int>{cy, -cx});
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            // With connectivity 4, steps that change both coordinates are skipped.
            if ((dx == 0 && dy == 0) || (conn == 4 && dx != 0 && dy != 0)) continue;
            int nx = cx + dx, ny = cy + dy;
            // The range test must come before is(), which would otherwise read outside the window.
            // It also stops components from joining through mask pixels beyond the window.
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !is(nx, ny)) continue;
            if (comp[size_t(ny) * w + nx] >= 0) continue;
            comp[size_t(ny) * w + nx] = int(found.size());
            stack.push_back({nx, ny});
          }
        }
      }
      found.push_back(f);
    }
  }
  // Components share no pixel, so keys are distinct and the order is unambiguous.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.key < b.key; });
  RefResult r{{}, std::vector<int>(size_t(w) * h, 0)};
  for (size_t k = 0; k < found.size(); ++k) {
    BlobRecord b = found[k].box;
    // Record indices count from 0, while map values count from 1 because 0 means background.
    b.index = int(k);
    r.blobs.push_back(b);
    for (int p : found[k].pixels) r.map[size_t(p)] = int(k) + 1;
  }
  return r;
}

void ExpectBlob(const BlobRecord& got, const BlobRecord& want) {
  EXPECT_EQ(got.area, want.area);
  EXPECT_EQ(got.index, want.index);
  EXPECT_EQ(got.minX, want.minX);
  EXPECT_EQ(got.minY, want.minY);
  EXPECT_EQ(got.maxX, want.maxX);
  EXPECT_EQ(got.maxY, want.maxY);
}

TEST(Components, LabelsEqualFloodFillOnRandomWindows) {
  struct Case {
    int pitch, maskH, rx, ry, w, h;
  };
  // Several windows start away from the mask's origin and are narrower than the pitch, so mixing
  // up window and mask coordinates gives wrong labels.
  const Case cases[] = {{1, 1, 0, 0, 1, 1},   {13, 9, 0, 0, 13, 9}, {20, 15, 3, 2, 11, 9},
                        {7, 30, 1, 5, 5, 21}, {31, 4, 0, 1, 31, 3}, {40, 40, 2, 3, 37, 35},
                        {509, 24, 3, 1, 501, 22}};
  TestPool pool;
  uint32_t seed = 3;
  for (const Case& c : cases) {
    for (int conn : {4, 8}) {
      // Sparse masks leave long runs without the foreground.
      for (uint32_t density : {20u, 300u, 500u, 700u}) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " conn " << conn << " d " << density);
        std::vector<uint8_t> mask(size_t(c.pitch) * c.maskH);
        Rng rng(seed++);
        // The background mixes 0, 100 and 200, so a labeller that took any nonzero byte as
        // foreground would fail; only exact equality with 255 counts.
        for (auto& b : mask) b = rng.below(1000) < density ? 255 : uint8_t(rng.below(3) * 100);
        Labeler lab;
        // The largest window has 501 x 22 = 11022 pixels, fewer than the capacity, so labels
        // cannot run out here.
        ASSERT_EQ(mskLabelerCreate(pool.mem(), &lab, c.rx, c.ry, c.w, c.h, c.pitch, c.maskH, 32768),
                  HDR_OK);
        // With a last argument of 1 the map must hold final numbers, which can be compared with
        // the reference directly.
        const int32_t n = mskLabel(pool.mem(), &lab, mask.data(), conn, 255, 1);
        const RefResult ref = FloodLabel(mask, c.pitch, c.rx, c.ry, c.w, c.h, conn, 255);
        ASSERT_EQ(n, int32_t(ref.blobs.size()));
        EXPECT_EQ(lab.count, n);
        for (int k = 0; k < n; ++k) {
          SCOPED_TRACE(k);
          ExpectBlob(lab.records[k], ref.blobs[size_t(k)]);
        }
        // Records just past the count must read as empty, so a reader may stop at the first zero
        // area.
        for (int k = n; k < std::min(n + 4, lab.capacity); ++k) EXPECT_EQ(lab.records[k].area, 0);
        for (size_t i = 0; i < ref.map.size(); ++i)
          ASSERT_EQ(int(lab.labelMap[i]), ref.map[i]) << i;
        // Provisional labels: the same partition of the same pixels.
        ASSERT_EQ(mskLabel(pool.mem(), &lab, mask.data(), conn, 255, 0), n);
        std::vector<int> provisionalOf(size_t(n) + 1, -1);
        for (size_t i = 0; i < ref.map.size(); ++i) {
          ASSERT_EQ(lab.labelMap[i] != 0, ref.map[i] != 0) << i;
          if (ref.map[i] == 0) continue;
          int& p = provisionalOf[size_t(ref.map[i])];
          if (p < 0) p = lab.labelMap[i];
        }
        mskLabelerDestroy(pool.mem(), &lab);
        // Destroying clears both pointers, so the struct keeps no reference to the released
        // blocks.
        EXPECT_EQ(lab.records, nullptr);
        EXPECT_EQ(lab.labelMap, nullptr);
      }
    }
  }
  EXPECT_EQ(pool.live(), 0);
}

// Labels a small picture given as strings ('#' = 255) with the given
// connectivity and capacity.
struct Picture {
  // The width is taken from the first string; the other rows must be at least as long.
  int w, h;
  std::vector<uint8_t> bytes;
  explicit Picture(std::vector<const char*> rows)
      : w(int(std::char_traits<char>::length(rows[0]))), h(int(rows.size())) {
    for (const char* r : rows) {
      for (int x = 0; x < w; ++x) bytes.push_back(r[x] == '#' ? 255 : 0);
    }
  }
};

TEST(Components, DocumentedShapes) {
  TestPool pool;
  Labeler lab;
  // A U whose arms are separate runs until the bottom row joins them.
  Picture u({"#...#", "#...#", "#####"});
  ASSERT_EQ(mskLabelerCreate(pool.mem(), &lab, 0, 0, u.w, u.h, u.w, u.h, 256), HDR_OK);
  EXPECT_EQ(mskLabel(pool.mem(), &lab, u.bytes.data(), 8, 255, 1), 1);
  // The area is 2 + 2 + 5 = 9 and the box spans columns 0 to 4 and rows 0 to 2, with nothing left
  // over from the arms' separate start.
  ExpectBlob(lab.records[0], BlobRecord{9, 0, 0, 0, 4, 2});
  mskLabelerDestroy(pool.mem(), &lab);

  Picture diag({"#.", ".#"});
  ASSERT_EQ(mskLabelerCreate(pool.mem(), &lab, 0, 0, 2, 2, 2, 2, 256), HDR_OK);
  // The two pixels touch only at a corner, so connectivity 8 gives one component and 4 gives two.
  // Both calls use the same Labeler, which shows that it can be reused.
  EXPECT_EQ(mskLabel(pool.mem(), &lab, diag.bytes.data(), 8, 255, 1), 1);
  EXPECT_EQ(mskLabel(pool.mem(), &lab, diag.bytes.data(), 4, 255, 1), 2);
  mskLabelerDestroy(pool.mem(), &lab);

  // Dots at (0, 5) and (9, 5): the one at column 9 is met first.
  std::vector<uint8_t> dots(10 * 8, 0);
  dots[5 * 10 + 0] = dots[5 * 10 + 9] = 255;
  ASSERT_EQ(mskLabelerCreate(pool.mem(), &lab, 0, 0, 10, 8, 10, 8, 256), HDR_OK);
  EXPECT_EQ(mskLabel(pool.mem(), &lab, dots.data(), 8, 255, 1), 2);
  EXPECT_EQ(lab.records[0].minX, 9);
  EXPECT_EQ(lab.labelMap[5 * 10 + 9], 1);
  EXPECT_EQ(lab.labelMap[5 * 10 + 0], 2);
  mskLabelerDestroy(pool.mem(), &lab);

  // Capacity 3 hands out two labels: the third dot (leftmost) stays 0.
  Picture three({"#.#.#"});
  ASSERT_EQ(mskLabelerCreate(pool.mem(), &lab, 0, 0, 5, 1, 5, 1, 3), HDR_OK);
  EXPECT_EQ(mskLabel(pool.mem(), &lab, three.bytes.data(), 8, 255, 1), 2);
  EXPECT_EQ(lab.labelMap[4], 1);
  EXPECT_EQ(lab.labelMap[2], 2);
  EXPECT_EQ(lab.labelMap[0], 0);
  // The number of records equals the capacity, one more than the usable labels, because label 0 is
  // the background. The last record therefore stays empty.
  EXPECT_EQ(lab.records[2].area, 0);
  mskLabelerDestroy(pool.mem(), &lab);

  // An empty window.
  std::vector<uint8_t> empty(6 * 4, 0);
  ASSERT_EQ(mskLabelerCreate(pool.mem(), &lab, 1, 1, 4, 2, 6, 4, 16), HDR_OK);
  // A stale label is planted so that the zeros expected below prove the map is cleared even when
  // nothing is found.
  lab.labelMap[3] = 7;
  EXPECT_EQ(mskLabel(pool.mem(), &lab, empty.data(), 8, 255, 1), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(lab.labelMap[i], 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(lab.records[i].area, 0);
  mskLabelerDestroy(pool.mem(), &lab);
  EXPECT_EQ(pool.live(), 0);
}

TEST(Components, CreateRefusesBadWindows) {
  TestPool pool;
  Labeler lab;
  // Each row breaks one rule: zero width, zero height, capacity 0, capacity above 32768, a window
  // past the right edge (5 + 4 > 8), one past the bottom (1 + 4 > 4), a negative origin, and a
  // width of 32768, which is refused although the pitch of 40000 would hold it.
  const struct {
    int rx, ry, w, h, pitch, mh, cap;
  } bad[] = {{0, 0, 0, 4, 8, 4, 16},    {0, 0, 4, 0, 8, 4, 16},        {0, 0, 4, 4, 8, 4, 0},
             {0, 0, 4, 4, 8, 4, 32769}, {5, 0, 4, 4, 8, 4, 16},        {0, 1, 4, 4, 8, 4, 16},
             {-1, 0, 4, 4, 8, 4, 16},   {0, 0, 32768, 1, 40000, 1, 16}};
  for (const auto& b : bad) {
    // A non-null pointer is planted so that the null expected afterwards shows that a refused
    // create resets the field.
    lab.records = reinterpret_cast<BlobRecord*>(&pool);
    EXPECT_EQ(mskLabelerCreate(pool.mem(), &lab, b.rx, b.ry, b.w, b.h, b.pitch, b.mh, b.cap),
              HDR_ERR_PARAM);
    EXPECT_EQ(lab.records, nullptr);
    EXPECT_EQ(lab.labelMap, nullptr);
  }
  EXPECT_EQ(mskLabelerCreate(pool.mem(), nullptr, 0, 0, 4, 4, 4, 4, 16), HDR_ERR_PARAM);
  EXPECT_EQ(mskLabel(pool.mem(), nullptr, nullptr, 8, 255, 1), MSK_ERR_PARAM);
  EXPECT_EQ(mskLabel(pool.mem(), &lab, nullptr, 8, 255, 1), MSK_ERR_PARAM);
  // The error code is stored in count as well as returned.
  EXPECT_EQ(lab.count, MSK_ERR_PARAM);
  // Destroying a null Labeler must be harmless.
  mskLabelerDestroy(pool.mem(), nullptr);
  EXPECT_EQ(pool.live(), 0);
}

TEST(Components, AllocationFailures) {
  // Destroy also runs after a failed create, so a caller can clean up the same way on both paths.
  vtrtest::ForEachAllocFailure(
      [](CvxMemHandle mem) {
        Labeler lab;
        int32_t rc = mskLabelerCreate(mem, &lab, 0, 0, 5, 5, 5, 5, 8);
        if (rc != HDR_OK) {
          EXPECT_EQ(lab.records, nullptr);
          EXPECT_EQ(lab.labelMap, nullptr);
        }
        mskLabelerDestroy(mem, &lab);
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK); });

  TestPool pool;
  Labeler lab;
  Picture p({"##.", "..#", "#.#"});
  ASSERT_EQ(mskLabelerCreate(pool.mem(), &lab, 0, 0, 3, 3, 3, 3, 8), HDR_OK);
  // With connectivity 4 the pair in the top row, the pair in the right column and the lone corner
  // stay apart. Connectivity 8 would join the two pairs through their diagonal.
  ASSERT_EQ(mskLabel(pool.mem(), &lab, p.bytes.data(), 4, 255, 1), 3);
  // The map is copied after a good run because a failed call must keep it, while the records are
  // expected to be emptied.
  const std::vector<uint16_t> before(lab.labelMap, lab.labelMap + 9);
  for (int n : {1, 2}) {
    FailNthAlloc fail(n);
    // The result tells which allocation failed: -1 for the first, -2 for the second.
    EXPECT_EQ(mskLabel(pool.mem(), &lab, p.bytes.data(), 4, 255, 1), -n);
    EXPECT_EQ(lab.count, -n);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(lab.records[k].area, 0);
    EXPECT_EQ(std::vector<uint16_t>(lab.labelMap, lab.labelMap + 9), before);
  }
  mskLabelerDestroy(pool.mem(), &lab);
  EXPECT_EQ(pool.live(), 0);
}

// Hole filling by definition: each 4-connected zero region of area at most
// maxArea becomes 255 in mask and 0 in aux.
void RefFill(std::vector<uint8_t>& mask, std::vector<uint8_t>& aux, int w, int h, int maxArea) {
  // The flood fill looks for 255, so the mask is inverted first: zeros become foreground and all
  // nonzero values become 0.
  std::vector<uint8_t> zero(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) zero[i] = mask[i] == 0 ? 255 : 0;
  const RefResult r = FloodLabel(zero, w, 0, 0, w, h, 4, 255);
  for (size_t i = 0; i < mask.size(); ++i) {
    // Map numbers count from 1, hence the - 1. Regions were measured before any pixel changes, so
    // filling one cannot alter the area of another.
    if (r.map[i] != 0 && r.blobs[size_t(r.map[i] - 1)].area <= maxArea) {
      mask[i] = 255;
      aux[i] = 0;
    }
  }
}

TEST(FillHoles, RingHoleAndBay) {
  TestPool pool;
  // A ring around a 3 x 3 hole, and a channel that opens the border into
  // the wide background.
  Picture pic({"...........", ".#####.....", ".#...#..###", ".#...#.....", ".#...#..###",
               ".#####.....", "..........."});
  // The hole has 9 pixels, so 8 and 9 test both sides of an inclusive limit. The outer background
  // has 77 - 22 - 9 = 46 pixels and must stay open even at 36.
  for (int maxArea : {8, 9, 36}) {
    std::vector<uint8_t> mask = pic.bytes, aux(mask.size(), 9);
    // Only width and height are set; the filler has to work without records or a map from a create
    // call.
    Labeler dims{};
    dims.width = pic.w;
    dims.height = pic.h;
    ASSERT_EQ(mskFillHoles(pool.mem(), &dims, mask.data(), aux.data(), maxArea), HDR_OK);
    const bool filled = maxArea >= 9;
    EXPECT_EQ(mask[3 * 11 + 3], filled ? 255 : 0) << maxArea;
    EXPECT_EQ(aux[3 * 11 + 3], filled ? 0 : 9) << maxArea;
    EXPECT_EQ(mask[3 * 11 + 10], 0);  // the channel belongs to the background
    EXPECT_EQ(mask[0], 0);
    std::vector<uint8_t> wantMask = pic.bytes, wantAux(mask.size(), 9);
    RefFill(wantMask, wantAux, pic.w, pic.h, maxArea);
    EXPECT_EQ(mask, wantMask);
    EXPECT_EQ(aux, wantAux);
  }
  // The background itself is filled when it is small enough.
  std::vector<uint8_t> mask = pic.bytes, aux(mask.size(), 9);
  Labeler dims{};
  dims.width = pic.w;
  dims.height = pic.h;
  // The limit of 1000 exceeds the background's 46 pixels, and touching the border gives a region
  // no exemption.
  ASSERT_EQ(mskFillHoles(pool.mem(), &dims, mask.data(), aux.data(), 1000), HDR_OK);
  for (uint8_t v : mask) EXPECT_EQ(v, 255);
  EXPECT_EQ(pool.live(), 0);
}

TEST(FillHoles, MatchesTheDefinitionOnRandomMasks) {
  TestPool pool;
  uint32_t seed = 40;
  for (auto [w, h] : {std::pair{1, 1}, std::pair{9, 7}, std::pair{23, 17}, std::pair{30, 3}}) {
    for (int maxArea : {1, 4, 36}) {
      std::vector<uint8_t> mask(size_t(w) * h);
      Rng rng(seed++);
      // Nonzero pixels take any value from 1 to 255. They are not holes and must keep their exact
      // value, which a plain 0 or 255 mask would not reveal.
      for (auto& b : mask) b = rng.below(100) < 60 ? uint8_t(1 + rng.below(255)) : 0;
      std::vector<uint8_t> aux(mask.size());
      // Random aux content reveals a write to any pixel outside the filled regions.
      vtrtest::FillRandom(aux.data(), aux.size(), seed++);
      std::vector<uint8_t> wantMask = mask, wantAux = aux;
      // The reference works on copies taken beforehand, since the filler changes both planes in
      // place.
      RefFill(wantMask, wantAux, w, h, maxArea);
      Labeler dims{};
      dims.width = w;
      dims.height = h;
      ASSERT_EQ(mskFillHoles(pool.mem(), &dims, mask.data(), aux.data(), maxArea), HDR_OK);
      EXPECT_EQ(mask, wantMask) << w << "x" << h << " " << maxArea;
      EXPECT_EQ(aux, wantAux);
    }
  }
  EXPECT_EQ(pool.live(), 0);
}

TEST(FillHoles, RegionsTheLabellerCouldNotFinishStayOpen) {
  // Row 0: a wide zero region at columns 550 to 599 (met first, label 255)
  // and 254 single zero pixels that use up every other label. Row 2 starts
  // a new zero run at 100..110 that finds no label; row 3 on joins it to the
  // wide region. The labelled part of that region (1950 pixels) is below
  // maxArea, the region (1961) is not: it must stay as it was.
  const int w = 600, h = 6;
  std::vector<uint8_t> mask(size_t(w) * h, 255);
  for (int y = 0; y < 3; ++y) {
    for (int x = 550; x < 600; ++x) mask[size_t(y) * w + x] = 0;
  }
  // The dots sit at even columns 0 to 506 with 255 between them and a full row of 255 below, so
  // each is a region of one pixel.
  for (int i = 0; i < 254; ++i) mask[size_t(2 * i)] = 0;
  for (int x = 100; x <= 110; ++x) mask[size_t(2) * w + x] = 0;
  for (int y = 3; y < h; ++y) {
    for (int x = 0; x < w; ++x) mask[size_t(y) * w + x] = 0;
  }
  std::vector<uint8_t> aux(mask.size(), 7);
  const std::vector<uint8_t> orig = mask;
  Labeler dims{};
  dims.width = w;
  dims.height = h;
  // The limit of 1955 lies between the labelled 1950 pixels (3 x 50 + 3 x 600) and the true 1961,
  // so a filler that trusted the labelled area alone would fill the region wrongly. The call also
  // runs with a null memory handle.
  ASSERT_EQ(mskFillHoles(nullptr, &dims, mask.data(), aux.data(), 1955), HDR_OK);
  for (size_t i = 0; i < mask.size(); ++i) {
    // Indices below 508 are in row 0. The dots there are complete regions of area 1 and must still
    // be filled, although labels ran out later.
    const bool dot = i < 508 && i % 2 == 0;
    ASSERT_EQ(mask[i], dot ? 255 : orig[i]) << i;
    ASSERT_EQ(aux[i], dot ? 0 : 7) << i;
  }
}

TEST(FillHoles, FailuresLeaveMaskAndAuxUnchanged) {
  Picture pic({"#####", "#...#", "#####"});
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        // Both planes are rebuilt in every run, because a successful run fills them and would
        // spoil the next comparison.
        std::vector<uint8_t> mask = pic.bytes, aux(mask.size(), 5);
        Labeler dims{};
        dims.width = pic.w;
        dims.height = pic.h;
        const int32_t rc = mskFillHoles(mem, &dims, mask.data(), aux.data(), 9);
        if (rc != HDR_OK) {
          EXPECT_EQ(mask, pic.bytes);
          EXPECT_EQ(aux, std::vector<uint8_t>(mask.size(), 5));
        } else {
          // The hole's three pixels are within the limit of 9, so its centre must be filled on
          // success.
          EXPECT_EQ(mask[1 * 5 + 2], 255);
        }
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK); });
  // One byte can stand for both planes because every call below is refused. In the last two calls
  // the dimensions are valid, leaving the null plane as the only reason.
  uint8_t b = 0;
  Labeler dims{};
  dims.width = 1;
  dims.height = 1;
  EXPECT_EQ(mskFillHoles(nullptr, nullptr, &b, &b, 9), HDR_ERR_PARAM);
  EXPECT_EQ(mskFillHoles(nullptr, &dims, nullptr, &b, 9), HDR_ERR_PARAM);
  EXPECT_EQ(mskFillHoles(nullptr, &dims, &b, nullptr, 9), HDR_ERR_PARAM);
}

}  // namespace
