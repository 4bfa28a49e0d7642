// Graph-cut mask refinement: the documented edge cases, colour boundaries,
// a moving square, seeds, argument checks and allocation failure.
#include "image/graphcut.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "image/graph_maxflow.h"
#include "image/image.h"
#include "support/fast_rows.h"
#include "support/memory.h"
#include "support/random.h"
#include "test_image.h"

namespace {

using vtrtest::TestPool;

using Image = vtrtest::TestImage;

// A pixel counts as interior when at least two rows and two columns lie between it and each
// border. A 9 x 7 image keeps columns 2 to 6 and rows 2 to 4, a 5 x 5 image keeps the single pixel
// (2, 2), and a width or height below 5 keeps nothing.
bool InMargin(int32_t x, int32_t y, int32_t w, int32_t h) {
  return h > 4 && x >= 2 && x <= w - 3 && y >= 2 && y <= h - 3;
}

TEST(GraphCut, NoSeedsGiveTheFullInteriorAndAZeroMargin) {
  TestPool pool;
  // The 3 x 9 case is tall enough but has no interior column, so its expected mask is all zero; 5
  // x 5 is the smallest size with a set pixel.
  const int32_t sizes[][2] = {{9, 7}, {5, 5}, {3, 9}, {16, 12}};
  for (const auto& s : sizes) {
    const int32_t w = s[0], h = s[1];
    Image img(pool.mem(), w, h, IMG_FMT_YUV444P);
    img.fill(1, [](int32_t x, int32_t) { return uint8_t(x * 20); });
    img.fill(2, [](int32_t, int32_t y) { return uint8_t(y * 9); });
    Image none(pool.mem(), w, h, IMG_FMT_GRAY8), keep(pool.mem(), w, h, IMG_FMT_GRAY8);
    Image out(pool.mem(), w, h, IMG_FMT_GRAY8);
    none.fill(0, [](int32_t, int32_t) { return uint8_t(0); });
    keep.fill(0, [](int32_t, int32_t) { return uint8_t(255); });
    // The value 7 is neither of the two mask values, so a pixel that the call leaves unwritten
    // fails the comparison, in the margin as well as inside.
    out.fill(0, [](int32_t, int32_t) { return uint8_t(7); });
    ASSERT_EQ(fltGraphCutChroma(pool.mem(), img.get(), none.get(), keep.get(), out.get()), 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        EXPECT_EQ(out.at(0, x, y), InMargin(x, y, w, h) ? 255 : 0) << x << "," << y;
      }
    }
  }
  // The images belong to the loop body and are gone by now, so this count would also show a graph
  // block that a call had kept.
  EXPECT_EQ(pool.live(), 0);
}

TEST(GraphCut, AllSinkSeedsGiveAnEmptyMask) {
  TestPool pool;
  const int32_t w = 10, h = 8;
  Image img(pool.mem(), w, h, IMG_FMT_YUV444P);
  img.fill(1, [](int32_t, int32_t) { return uint8_t(128); });
  img.fill(2, [](int32_t, int32_t) { return uint8_t(128); });
  Image src(pool.mem(), w, h, IMG_FMT_GRAY8), snk(pool.mem(), w, h, IMG_FMT_GRAY8);
  // Column 5 is seeded both ways, because the sink mask below is 0 everywhere. The expected zeros
  // in that column show that a sink seed overrides a source seed on the same pixel.
  src.fill(0, [](int32_t x, int32_t) { return uint8_t(x == 5 ? 255 : 0); });
  snk.fill(0, [](int32_t, int32_t) { return uint8_t(0); });
  // The output is the sink image itself: seeds are read before writing.
  ASSERT_EQ(fltGraphCutChroma(pool.mem(), img.get(), src.get(), snk.get(), snk.get()), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(snk.at(0, x, y), 0);
  }
}

TEST(GraphCut, LowImagesGiveAnAllZeroOutput) {
  TestPool pool;
  for (int32_t h = 1; h <= 4; ++h) {
    const int32_t w = 9;
    Image a(pool.mem(), w, h, IMG_FMT_GRAY8), b(pool.mem(), w, h, IMG_FMT_GRAY8);
    Image none(pool.mem(), w, h, IMG_FMT_GRAY8), keep(pool.mem(), w, h, IMG_FMT_GRAY8);
    Image out(pool.mem(), w, h, IMG_FMT_GRAY8);
    a.fill(0, [](int32_t x, int32_t) { return uint8_t(x * 11); });
    b.fill(0, [](int32_t x, int32_t) { return uint8_t(x * 3); });
    // Despite its name, this mask makes every pixel a source seed, and the next one has no sink
    // seed. The zeros expected below therefore come from the height alone and not from the seeds.
    none.fill(0, [](int32_t, int32_t) { return uint8_t(255); });
    keep.fill(0, [](int32_t, int32_t) { return uint8_t(255); });
    // The fill covers whole rows of pitch bytes, and the loop below reads the same range. The
    // all-zero result is thus required of the row padding too, not just of the nine visible
    // columns.
    std::memset(out.get()->plane[0], 99, size_t(out.get()->pitch[0]) * size_t(h));
    ASSERT_EQ(fltGraphCutPair(pool.mem(), a.get(), b.get(), none.get(), keep.get(), out.get()), 0);
    for (int64_t i = 0; i < int64_t(out.get()->pitch[0]) * h; ++i) {
      EXPECT_EQ(out.get()->plane[0][i], 0) << "height " << h;
    }
  }
}

// With the same image on both sides the difference is 0 at each pixel, so the numerator of the
// pair cost and with it each edge capacity is 0. No pixel can pull a neighbour to its side: a sink
// seed removes just itself, and a pixel without a seed stays set.
TEST(GraphCut, IdenticalImagesKeepEverythingButTheSinkSeeds) {
  TestPool pool;
  const int32_t w = 12, h = 10;
  Image a(pool.mem(), w, h, IMG_FMT_GRAY8);
  vtrtest::FillRandom(a.get()->plane[0], size_t(a.get()->pitch[0]) * h, 5);
  Image src(pool.mem(), w, h, IMG_FMT_GRAY8), snk(pool.mem(), w, h, IMG_FMT_GRAY8);
  Image out(pool.mem(), w, h, IMG_FMT_GRAY8);
  src.fill(0, [](int32_t x, int32_t y) { return uint8_t((x + y) % 3 == 0 ? 255 : 0); });
  snk.fill(0, [](int32_t x, int32_t y) { return uint8_t((x * 7 + y) % 4 == 0 ? 0 : 255); });
  ASSERT_EQ(fltGraphCutPair(pool.mem(), a.get(), a.get(), src.get(), snk.get(), out.get()), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The source mask plays no part in the expectation. A pixel such as (4, 8) is seeded both
      // ways, since 12 % 3 and 36 % 4 are both 0, and there the sink wins.
      const bool keepIt = InMargin(x, y, w, h) && snk.at(0, x, y) != 0;
      EXPECT_EQ(out.at(0, x, y), keepIt ? 255 : 0) << x << "," << y;
    }
  }
}

// Seeds in row 0 or column 0 have no edges: they change nothing around them.
TEST(GraphCut, SeedsOnTheFirstRowOrColumnAreIsolated) {
  TestPool pool;
  const int32_t w = 9, h = 9;
  Image img(pool.mem(), w, h, IMG_FMT_YUV444P);
  // Flat chroma gives the largest capacity the cost formula allows, 10000 / 4 = 2500. If a border
  // seed had an edge into the image, the sink side would spread over the whole interior, so the
  // full interior expected below depends on those edges being absent.
  img.fill(1, [](int32_t, int32_t) { return uint8_t(90); });
  img.fill(2, [](int32_t, int32_t) { return uint8_t(90); });
  Image src(pool.mem(), w, h, IMG_FMT_GRAY8), snk(pool.mem(), w, h, IMG_FMT_GRAY8);
  Image out(pool.mem(), w, h, IMG_FMT_GRAY8);
  src.fill(0, [](int32_t, int32_t) { return uint8_t(0); });
  snk.fill(0, [](int32_t x, int32_t y) { return uint8_t(x == 0 || y == 0 ? 0 : 255); });
  ASSERT_EQ(fltGraphCutChroma(pool.mem(), img.get(), src.get(), snk.get(), out.get()), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(out.at(0, x, y), InMargin(x, y, w, h) ? 255 : 0);
  }
}

// Only bytes equal to 255 are source seeds; 254 is not.
TEST(GraphCut, SourceSeedsAreExactly255) {
  TestPool pool;
  const int32_t w = 10, h = 7;
  Image img(pool.mem(), w, h, IMG_FMT_YUV444P);
  img.fill(1, [](int32_t, int32_t) { return uint8_t(30); });
  img.fill(2, [](int32_t, int32_t) { return uint8_t(30); });
  Image snk(pool.mem(), w, h, IMG_FMT_GRAY8), out(pool.mem(), w, h, IMG_FMT_GRAY8);
  // Columns 7 to 9 are sinks in both rounds, and the only thing that changes between the rounds is
  // the value of the one byte at (3, 3).
  snk.fill(0, [](int32_t x, int32_t) { return uint8_t(x >= 7 ? 0 : 255); });
  for (uint8_t seed : {uint8_t(254), uint8_t(255)}) {
    Image src(pool.mem(), w, h, IMG_FMT_GRAY8);
    src.fill(0, [seed](int32_t x, int32_t y) { return uint8_t(x == 3 && y == 3 ? seed : 0); });
    // With a real seed at (3, 3), its four edges of 2500 carry at most 10000, far less than the
    // seed capacity of 0x100000 = 1048576 used in the reference graph further down. The edges fill
    // up before the seed does, so the pixel stays on the source side.
    ASSERT_EQ(fltGraphCutChroma(pool.mem(), img.get(), src.get(), snk.get(), out.get()), 0);
    // Flat chroma: without a source seed the sink tree floods every pixel.
    EXPECT_EQ(out.at(0, 3, 3), seed == 255 ? 255 : 0);
  }
}

// Two colours side by side, source seeds on the left and sink seeds on the
// right: the cut runs along the colour boundary.
TEST(GraphCut, CutFollowsTheColourBoundary) {
  TestPool pool;
  const int32_t w = 20, h = 12;
  for (int32_t boundary : {6, 9, 13}) {
    Image img(pool.mem(), w, h, IMG_FMT_YUV444P);
    // Plane 1 steps by 160 at the boundary and plane 2 by 59 or 63, so an edge across it gets
    // 10000 / 880 or 10000 / 896, both 11. Elsewhere only the small pattern in plane 2 differs, by
    // 1 or 3, which gives 1250 or 625. Cutting along the boundary is therefore much cheaper than
    // cutting anywhere else.
    img.fill(1, [boundary](int32_t x, int32_t) { return uint8_t(x < boundary ? 40 : 200); });
    img.fill(2, [boundary](int32_t x, int32_t y) {
      return uint8_t((x < boundary ? 100 : 160) + (x * 3 + y * 5) % 4);
    });
    Image src(pool.mem(), w, h, IMG_FMT_GRAY8), snk(pool.mem(), w, h, IMG_FMT_GRAY8);
    Image out(pool.mem(), w, h, IMG_FMT_GRAY8);
    // The interior of a 20 pixel wide image spans columns 2 to 17, so the source and sink columns
    // are its first and last ones. All the boundaries tried lie strictly between them, and the
    // seeds themselves give no hint of which one is in use.
    src.fill(0, [](int32_t x, int32_t) { return uint8_t(x == 2 ? 255 : 0); });
    snk.fill(0, [](int32_t x, int32_t) { return uint8_t(x == 17 ? 0 : 255); });
    ASSERT_EQ(fltGraphCutChroma(pool.mem(), img.get(), src.get(), snk.get(), out.get()), 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        EXPECT_EQ(out.at(0, x, y), InMargin(x, y, w, h) && x < boundary ? 255 : 0)
            << "boundary " << boundary << " at " << x << "," << y;
      }
    }
  }
}

// A disc of one colour on another, with a noisy mask of it: confident seeds
// (the eroded noisy mask inside, far pixels outside) give back the true disc,
// and every seed keeps its side.
TEST(GraphCut, NoisyBlobIsCleanedTowardItsTrueShape) {
  TestPool pool;
  const int32_t w = 26, h = 24, cx = 13, cy = 12;
  // The squared radius is 49, so the disc spans columns 6 to 20 and rows 5 to 19. That is clear of
  // the output margin, which therefore cuts nothing off the expected shape.
  auto inDisc = [&](int32_t x, int32_t y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 49; };
  vtrtest::Rng rng(3);
  Image img(pool.mem(), w, h, IMG_FMT_YUV444P);
  // The noise is small against the step of 120. Edges within one region differ by at most 3 + 3
  // and get at least 10000 / 28 = 357, while edges across the rim get at most 10000 / 472 = 21.
  // The rim has 60 such edges, at most 1260 in total, which is less than the 4 x 357 = 1428 needed
  // to cut a single seed loose.
  img.fill(1, [&](int32_t x, int32_t y) { return uint8_t((inDisc(x, y) ? 60 : 180) + rng.below(4)); });
  img.fill(2, [&](int32_t, int32_t) { return uint8_t(128 + rng.below(4)); });
  Image src(pool.mem(), w, h, IMG_FMT_GRAY8), snk(pool.mem(), w, h, IMG_FMT_GRAY8);
  Image out(pool.mem(), w, h, IMG_FMT_GRAY8);
  // Noisy mask: the disc with a quarter of its pixels dropped and speckles
  // around it; its confident core seeds the source.
  src.fill(0, [&](int32_t x, int32_t y) {
    const int32_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    const bool noisy = inDisc(x, y) ? rng.below(4) != 0 : (d2 <= 100 && rng.below(5) == 0);
    // Only noisy pixels within distance 3 of the centre become seeds. The speckles lie outside the
    // disc, where the squared distance exceeds 49, so none of them passes this test.
    return uint8_t(noisy && d2 <= 9 ? 255 : 0);
  });
  // Sink seeds start beyond a squared distance of 110, which leaves an unseeded ring between the
  // disc and the sinks. The cut has to find the rim by colour inside that ring.
  snk.fill(0, [&](int32_t x, int32_t y) {
    const int32_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    return uint8_t(d2 > 110 ? 0 : 255);
  });
  ASSERT_EQ(fltGraphCutChroma(pool.mem(), img.get(), src.get(), snk.get(), out.get()), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      EXPECT_EQ(out.at(0, x, y), InMargin(x, y, w, h) && inDisc(x, y) ? 255 : 0) << x << "," << y;
      if (InMargin(x, y, w, h) && src.at(0, x, y) == 255) {
        EXPECT_EQ(out.at(0, x, y), 255);
      }
      // This needs no margin test, unlike the source check above: a sink pixel is 0 whether it
      // lies inside or in the margin.
      if (snk.at(0, x, y) == 0) {
        EXPECT_EQ(out.at(0, x, y), 0);
      }
    }
  }
}

// A square that moved between two exposures: the seeded copy, where the two
// images disagree, is cut out along its edges; the unseeded copy is not.
TEST(GraphCut, PairCutIsolatesTheSeededCopyOfAMovingSquare) {
  TestPool pool;
  const int32_t w = 24, h = 24;
  auto inA = [](int32_t x, int32_t y) { return x >= 6 && x < 10 && y >= 8 && y < 14; };
  auto inB = [](int32_t x, int32_t y) { return x >= 13 && x < 17 && y >= 8 && y < 14; };
  Image a(pool.mem(), w, h, IMG_FMT_GRAY8), b(pool.mem(), w, h, IMG_FMT_GRAY8);
  // The second exposure is 10 brighter, and this offset matters. Background edges get (100 + 100)
  // / 4 = 50, so the sink side can spread through them. With equal backgrounds they would be 0,
  // and the unseeded background would stay set as in the identical-images case.
  a.fill(0, [&](int32_t x, int32_t y) { return uint8_t(inA(x, y) ? 200 : 100); });
  b.fill(0, [&](int32_t x, int32_t y) { return uint8_t(inB(x, y) ? 210 : 110); });
  Image src(pool.mem(), w, h, IMG_FMT_GRAY8), snk(pool.mem(), w, h, IMG_FMT_GRAY8);
  Image out(pool.mem(), w, h, IMG_FMT_GRAY8);
  // The seed lies in the square of the first image. Edges inside that square get (8100 + 8100) / 4
  // = 4050, while those across its outline get 8200 / 404 = 20. Cutting its 20 outline edges costs
  // 400, against 16200 for cutting off the seed alone.
  src.fill(0, [](int32_t x, int32_t y) { return uint8_t(x == 7 && y == 10 ? 255 : 0); });
  snk.fill(0, [](int32_t x, int32_t y) { return uint8_t(x >= 4 && x < 20 && y >= 4 && y < 20 ? 255 : 0); });
  ASSERT_EQ(fltGraphCutPair(pool.mem(), a.get(), b.get(), src.get(), snk.get(), out.get()), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(out.at(0, x, y), inA(x, y) ? 255 : 0) << x << "," << y;
  }
}

// The cut of either entry equals a grid graph built here from the rules:
// seeds (255 source, then 0 sink), edges below and to the right of every
// inner pixel with the capacities worked out here, and the output margin.
TEST(GraphCut, EqualsTheGraphBuiltFromItsRules) {
  TestPool pool;
  vtrtest::Rng rng(17);
  for (int trial = 0; trial < 40; ++trial) {
    // Sizes run from 3 to 16, so some trials fall below the five rows or columns that an interior
    // needs, and their expected output is all zero.
    const int32_t w = 3 + int32_t(rng.below(14)), h = 3 + int32_t(rng.below(14));
    const bool chroma = trial % 2 == 0;
    Image img(pool.mem(), w, h, IMG_FMT_YUV444P), b(pool.mem(), w, h, IMG_FMT_GRAY8);
    Image src(pool.mem(), w, h, IMG_FMT_GRAY8), snk(pool.mem(), w, h, IMG_FMT_GRAY8);
    Image out(pool.mem(), w, h, IMG_FMT_GRAY8);
    // Two regions with noise, so that the costs vary but leave a boundary.
    const int32_t split = 1 + int32_t(rng.below(uint32_t(w - 1)));
    for (int plane = 0; plane < 3; ++plane) {
      img.fill(plane, [&](int32_t x, int32_t) {
        return uint8_t((x < split ? 60 : 170) + rng.below(plane == 0 ? 40 : 12));
      });
    }
    // Left of the split the second image repeats plane 0, so pair edges wholly inside that region
    // have capacity 0. Right of it the two images differ strongly and the capacities are large.
    b.fill(0, [&](int32_t x, int32_t y) {
      return uint8_t(x < split ? img.at(0, x, y) : 90 + rng.below(30));
    });
    // Source seeds occur only left of the split and sink seeds only from it onwards, so no pixel
    // is both. The value 254 is mixed in as a near miss on either side, and 9 in the sink mask
    // stands for any nonzero byte.
    src.fill(0, [&](int32_t x, int32_t) {
      const uint32_t k = rng.below(10);
      return uint8_t(x < split && k < 3 ? 255 : (k == 3 ? 254 : 0));
    });
    snk.fill(0, [&](int32_t x, int32_t) { return uint8_t(x >= split && rng.below(4) == 0 ? 0 : 9); });
    // Both formulas use truncating integer division, and the comparison relies on exactly that
    // rounding. Chroma differences of 5 and 4 give 10000 / 40 = 250. In pair mode, values 170 and
    // 175 in one image against 90 and 100 in the other give (6400 + 5625) / 64 = 187.
    auto cost = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) -> uint32_t {
      auto diff = [](int32_t p, int32_t q) { return uint32_t(p > q ? p - q : q - p); };
      if (chroma) {
        return 10000u / (4u * (diff(img.at(1, x0, y0), img.at(1, x1, y1)) +
                               diff(img.at(2, x0, y0), img.at(2, x1, y1)) + 1u));
      }
      const int32_t dp = img.at(0, x0, y0) - b.at(0, x0, y0), dq = img.at(0, x1, y1) - b.at(0, x1, y1);
      return uint32_t(dp * dp + dq * dq) /
             (4u * (diff(img.at(0, x0, y0), img.at(0, x1, y1)) + diff(b.at(0, x0, y0), b.at(0, x1, y1)) + 1u));
    };
    GridGraph g;
    ASSERT_EQ(fltGridGraphInit(&g, pool.mem(), w, h), 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        if (src.at(0, x, y) == 255) fltGridGraphSetTerminal(&g, fltGridGraphNode(&g, x, y), 0x100000, 0);
        if (snk.at(0, x, y) == 0) fltGridGraphSetTerminal(&g, fltGridGraphNode(&g, x, y), 0, 0x100000);
      }
    }
    // Each inner pixel owns its lower and right edge, so the last row and column are still reached
    // from inside. Row 0 and column 0 own none and stay isolated. Each edge has the same capacity
    // in both directions.
    for (int32_t y = 1; y <= h - 2; ++y) {
      for (int32_t x = 1; x <= w - 2; ++x) {
        const uint32_t down = cost(x, y, x, y + 1), right = cost(x, y, x + 1, y);
        fltGridGraphSetEdge(&g, fltGridGraphNode(&g, x, y), FLT_GRID_EDGE_DOWN, down, down);
        fltGridGraphSetEdge(&g, fltGridGraphNode(&g, x, y), FLT_GRID_EDGE_RIGHT, right, right);
      }
    }
    fltGridGraphMaxFlow(&g);
    const int32_t rc = chroma ? fltGraphCutChroma(pool.mem(), img.get(), src.get(), snk.get(), out.get())
                              : fltGraphCutPair(pool.mem(), img.get(), b.get(), src.get(), snk.get(), out.get());
    ASSERT_EQ(rc, 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // Sides may be read only after the flow has been computed. Side 0 also holds the pixels
        // that no sink reaches, which is why an unseeded image comes out fully set.
        const bool set = InMargin(x, y, w, h) && fltGridGraphSide(&g, fltGridGraphNode(&g, x, y)) == 0;
        ASSERT_EQ(out.at(0, x, y), set ? 255 : 0)
            << "trial " << trial << (chroma ? " chroma " : " pair ") << x << "," << y;
      }
    }
    fltGridGraphFree(pool.mem(), &g);
  }
  EXPECT_EQ(pool.live(), 0);
}

// The ranges cover what the cost formulas can produce once the factor 4 is taken out. Two byte
// differences plus 1 reach at most 511, and two squared differences sum to at most 130050, a
// quarter of which is 32512 and so below 1 << 15.
TEST(GraphCut, SmallQuotientIsExactOverItsWholeRange) {
  for (uint32_t k = 1; k <= 511; ++k) {
    for (uint32_t n = 0; n < (1u << 15); ++n) {
      // A plain comparison with FAIL keeps the 16.7 million cases cheap and stops at the first
      // wrong one.
      if (fltSmallQuotient(n, k) != n / k) {
        FAIL() << n << " / " << k << " gave " << fltSmallQuotient(n, k);
      }
    }
  }
}

// The fast edge set-up gives the same cut as the plain one, on sizes that
// cross its column chunks and on bytes of the whole range (every divisor
// and large squared differences), in flat and in noisy parts.
TEST(GraphCut, FastEdgesEqualThePlainOnes) {
  TestPool pool;
  vtrtest::Rng rng(23);
  const struct { int32_t w, h; } sizes[] = {{700, 12}, {129, 37}, {513, 9}, {5, 5}};
  for (const auto& s : sizes) {
    for (bool chroma : {false, true}) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << (chroma ? " chroma" : " pair"));
      Image img(pool.mem(), s.w, s.h, IMG_FMT_YUV444P), b(pool.mem(), s.w, s.h, IMG_FMT_GRAY8);
      Image src(pool.mem(), s.w, s.h, IMG_FMT_GRAY8), snk(pool.mem(), s.w, s.h, IMG_FMT_GRAY8);
      Image fast(pool.mem(), s.w, s.h, IMG_FMT_GRAY8), plain(pool.mem(), s.w, s.h, IMG_FMT_GRAY8);
      for (int plane = 0; plane < 3; ++plane) {
        // In every 64 columns the first 20 are almost flat and the rest take any byte value. The
        // second image copies plane 0 in the flat columns, so pair mode also meets runs of zero
        // capacity.
        img.fill(plane, [&](int32_t x, int32_t) {
          return uint8_t(x % 64 < 20 ? 100 + rng.below(3) : rng.below(256));
        });
      }
      b.fill(0, [&](int32_t x, int32_t y) {
        return uint8_t(x % 64 < 20 ? img.at(0, x, y) : rng.below(256));
      });
      // The seeds repeat every 97 columns and the texture every 64, so in the wide images the seed
      // columns fall on flat and on noisy parts alike.
      src.fill(0, [&](int32_t x, int32_t) { return uint8_t(x % 97 < 9 ? 255 : 0); });
      snk.fill(0, [&](int32_t x, int32_t) { return uint8_t(x % 97 > 80 ? 0 : 1); });
      auto cut = [&](Image* out) {
        return chroma ? fltGraphCutChroma(pool.mem(), img.get(), src.get(), snk.get(), out->get())
                      : fltGraphCutPair(pool.mem(), img.get(), b.get(), src.get(), snk.get(),
                                        out->get());
      };
      ASSERT_EQ(cut(&fast), 0);
      {
        // This object lives only for the inner block, so the fast cut of the next round runs
        // without it again.
        vtrtest::PlainRows plainRows;
        ASSERT_EQ(cut(&plain), 0);
      }
      for (int32_t y = 0; y < s.h; ++y) {
        for (int32_t x = 0; x < s.w; ++x) ASSERT_EQ(fast.at(0, x, y), plain.at(0, x, y)) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(pool.live(), 0);
}

TEST(GraphCut, RefusesMissingUndersizedAndHalfChromaImages) {
  TestPool pool;
  Image img(pool.mem(), 8, 8, IMG_FMT_YUV444P), nv21(pool.mem(), 8, 8, IMG_FMT_NV21);
  Image mask(pool.mem(), 8, 8, IMG_FMT_GRAY8), small(pool.mem(), 8, 7, IMG_FMT_GRAY8);
  Image out(pool.mem(), 8, 8, IMG_FMT_GRAY8);
  // Each refused call has to leave the output alone, which the loop at the end checks by looking
  // for this value.
  out.fill(0, [](int32_t, int32_t) { return uint8_t(5); });
  PlanarImage* m = mask.get();
  EXPECT_EQ(fltGraphCutChroma(pool.mem(), nullptr, m, m, out.get()), HDR_ERR_PARAM);
  EXPECT_EQ(fltGraphCutChroma(pool.mem(), img.get(), nullptr, m, out.get()), HDR_ERR_PARAM);
  EXPECT_EQ(fltGraphCutChroma(pool.mem(), img.get(), m, m, nullptr), HDR_ERR_PARAM);
  EXPECT_EQ(fltGraphCutChroma(pool.mem(), img.get(), small.get(), m, out.get()), HDR_ERR_PARAM);
  // This image has no third plane yet, so it is refused as a missing argument. Once the plane is
  // filled in below, the same call gets past that check and fails on the format instead.
  EXPECT_EQ(fltGraphCutChroma(pool.mem(), nv21.get(), m, m, out.get()), HDR_ERR_PARAM);
  // Even with a third plane the chroma is half height.
  nv21.get()->plane[2] = nv21.get()->plane[1];
  nv21.get()->pitch[2] = nv21.get()->pitch[1];
  EXPECT_EQ(fltGraphCutChroma(pool.mem(), nv21.get(), m, m, out.get()), HDR_ERR_FORMAT);
  // Plane 2 only borrowed the pointer of plane 1, so the record is put back before the image is
  // destroyed.
  nv21.get()->plane[2] = nullptr;
  nv21.get()->pitch[2] = 0;
  EXPECT_EQ(fltGraphCutPair(pool.mem(), m, nullptr, m, m, out.get()), HDR_ERR_PARAM);
  EXPECT_EQ(fltGraphCutPair(pool.mem(), m, small.get(), m, m, out.get()), HDR_ERR_PARAM);
  EXPECT_EQ(fltGraphCutPair(pool.mem(), m, m, m, small.get(), out.get()), HDR_ERR_PARAM);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(out.at(0, x, y), 5);
  }
}

TEST(GraphCut, AllocationFailureLeavesTheOutputAndNoBlock) {
  // The images come from their own pool, so the failures injected through the handle in the
  // callback hit only allocations made by the two cuts.
  TestPool images;
  Image img(images.mem(), 9, 9, IMG_FMT_YUV444P), out(images.mem(), 9, 9, IMG_FMT_GRAY8);
  img.fill(1, [](int32_t x, int32_t) { return uint8_t(x * 9); });
  img.fill(2, [](int32_t, int32_t y) { return uint8_t(y * 9); });
  img.fill(0, [](int32_t x, int32_t y) { return uint8_t(x * y); });
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        // One image serves as both seed masks and as the output. Column 4 is a source seed, and 77
        // is neither 255 nor 0, so it seeds nothing. The callback can run many times, hence the
        // refill at its start.
        out.fill(0, [](int32_t x, int32_t) { return uint8_t(x == 4 ? 255 : 77); });
        int32_t rc = fltGraphCutChroma(mem, img.get(), out.get(), out.get(), out.get());
        if (rc != 0) {
          for (int32_t y = 0; y < 9; ++y) {
            for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(out.at(0, x, y), x == 4 ? 255 : 77);
          }
          return rc;
        }
        // The successful chroma cut has overwritten the shared image with its mask, so the seeds
        // are restored before the pair cut, which also takes this image as its second input.
        out.fill(0, [](int32_t x, int32_t) { return uint8_t(x == 4 ? 255 : 77); });
        return fltGraphCutPair(mem, img.get(), out.get(), out.get(), out.get(), out.get());
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : 0) << "failing allocation " << n;
      });
}

}  // namespace
