// Cascade preparation: kind-A words at five scales and four rotations
// against a pixel-sum reference, kind-B sample offsets against turned and
// mirrored images.
#include "facedetect/cascade.h"

#include <gtest/gtest.h>

#include "cascade_fixtures.h"
#include "facedetect/feature_eval.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fdtest::referenceResponse;
using fdtest::WorkImages;
using vtrtest::TestPool;

std::vector<uint8_t> randomPixels(size_t n, uint32_t seed) {
  std::vector<uint8_t> px(n);
  vtrtest::FillRandom(px.data(), n, seed);
  return px;
}

// The integral has one more row and column than the 50-pixel patch, so its pitch is 51: window (3,
// 3) starts at entry 3 + 3 * 51 = 156. Prepared words are offsets from this corner.
const int32_t* windowAt(const WorkImages& images, int32_t x, int32_t y) {
  return images.patchIntegralData.data() + x + 51 * y;
}

TEST(FdPrepareTest, ScalesAndTheHandCases) {
  FdWindowScale scales[FD_MODEL_SCALES];
  ASSERT_EQ(fdWindowScales(5, scales), 5);
  // Factors are 1.2^4 down to 1 in 1024ths, cut off rather than rounded: 1024 * 1.728 = 1769.5
  // gives 1769. Sides are 20 * f / 1024 rounded to nearest, so 1769 gives 34.55 and becomes 35.
  const int32_t f[5] = {2123, 1769, 1474, 1228, 1024}, side[5] = {41, 35, 29, 24, 20};
  for (int32_t j = 0; j < 5; ++j) {
    EXPECT_EQ(scales[j].f, f[j]);
    EXPECT_EQ(scales[j].side, side[j]);
  }
  // Kind 1, R1 (4, 2, 6, 5), R2 (4, 2, 3, 5) at 1.2: R(6) = 7, half 4, split R(7) = 8.
  const FdRectU8 rects[3] = {{4, 2, 6, 5}, {4, 2, 3, 5}, {}};
  FdPartsA parts;
  // The left part hangs from the scaled split, not from the scaled x: the split at 4 + 3 = 7
  // scales to 8, and 8 - 4 = 4, whereas x = 4 scaled alone would round to 5.
  ASSERT_EQ(fdKindAParts(1, rects, 1228, &parts), 1);
  EXPECT_EQ(parts.x, 4);  // left part (4, 2, 4, 6), right part (8, 2, 4, 6)
  EXPECT_EQ(parts.y, 2);
  EXPECT_EQ(parts.w, 4);
  EXPECT_EQ(parts.h, 6);
  int32_t words[6];
  // The words are integral offsets: the first part's corner, then the step across its width, then
  // the step down its height as whole rows of 51. Here that is 106, 4 and 306.
  fdPartsWords(parts, 24, 1, 51, words);
  EXPECT_EQ(words[0], 4 + 2 * 51);
  EXPECT_EQ(words[1], 4);
  EXPECT_EQ(words[2], 6 * 51);
  // Granule x 4, y 2, L 1: rotation 2 corner (2, 14), rotation 4 corner (14, 16).
  const uint16_t code = fdGranuleCode(4, 2, 1);
  // A level 1 granule is 2 pixels wide, and turning it must yield the new top-left corner, hence
  // the size in the sum: 20 - 4 - 2 = 14 and 20 - 2 - 2 = 16.
  int32_t col, row;
  fdGranuleCorner(code, 2, &col, &row);
  EXPECT_EQ(col, 2);
  EXPECT_EQ(row, 14);
  fdGranuleCorner(code, 4, &col, &row);
  EXPECT_EQ(col, 14);
  EXPECT_EQ(row, 16);
  fdGranuleCorner(code, 3, &col, &row);
  EXPECT_EQ(col, 16);
  EXPECT_EQ(row, 4);
}

TEST(FdPrepareTest, AtScaleOneThePartsAreTheRecords) {
  fdc::Rng rng(11);
  for (int32_t kind = 1; kind <= FD_KINDS; ++kind) {
    for (int32_t trial = 0; trial < 20; ++trial) {
      const fdc::FeatureA f = fdc::randomFeatureA(rng, kind);
      const FdRectU8 &a = f.rects[0], &b = f.rects[1];
      FdPartsA p;
      // Factor 1024 is scale one, so no coordinate rounds and the parts can be compared with the
      // record's own numbers.
      ASSERT_EQ(fdKindAParts(kind, f.rects, 1024, &p), 1);
      // The anchor is R1's corner (after a left quarter for kind 10), the
      // extents are R2's (R1's for kind 7), the second anchor R2's corner.
      int32_t want[6] = {a.x, a.y, kind == 7 ? a.w : b.w, kind == 7 ? a.h : b.h, b.x, b.y};
      // A kind-10 R2 may start at R1's left edge. The anchor then moves past that first strip, by
      // R2's width.
      if (kind == 10 && b.x == a.x) want[0] = a.x + b.w;
      // Kinds 8 and 10 repeat along the columns, so their second anchor keeps R1's row; kinds 9
      // and 11 repeat down the rows and keep R1's column.
      if (kind == 8 || kind == 10) want[5] = a.y;
      if (kind == 9 || kind == 11) want[4] = a.x;
      EXPECT_EQ(p.x, want[0]) << kind;
      EXPECT_EQ(p.y, want[1]) << kind;
      EXPECT_EQ(p.w, want[2]) << kind;
      EXPECT_EQ(p.h, want[3]) << kind;
      // Kinds below 6 are described by one anchor and one extent, so the second anchor is compared
      // from kind 6 on. Only kind 7 also has a second extent, as its rectangles differ in size.
      if (kind >= 6) {
        EXPECT_EQ(p.x2, want[4]) << kind;
        EXPECT_EQ(p.y2, want[5]) << kind;
      }
      if (kind == 7) {
        EXPECT_EQ(p.w2, b.w);
        EXPECT_EQ(p.h2, b.h);
      }
    }
  }
}

TEST(FdPrepareTest, KindAWordsEqualThePixelReferenceAtEveryScaleAndRotation) {
  TestPool pool;
  fdc::CascadeA desc = fdtest::randomCascadeA(21, {44, 30});
  std::vector<uint8_t> bytes = fdc::writeCascadeA(desc, false);
  FdModel* m = fdLoadCascadeA(pool.mem(), nullptr, bytes.data(), 5);
  ASSERT_NE(m, nullptr);
  WorkImages images(48);
  // Preparation runs before any pixels are set. The words depend on the layout of the integral and
  // not on its contents, so one preparation serves both patches below.
  fdPrepareCascadeA(m, &images.patchIntegral, &images.integralSq, &images.integral);
  EXPECT_EQ(m->patchIntegral.type, FD_MAT_MAGIC | FD_MAT_CONTINUOUS | 3u);
  EXPECT_EQ(m->patchIntegral.cols, 51);
  // The mask keeps the low five bits, so flags above them do not take part in the comparison.
  EXPECT_EQ(m->integralSq.type & 31u, 3u);
  EXPECT_EQ(m->integral.type & 31u, 2u);
  EXPECT_EQ(m->integral.step, 2048);
  FdWindowScale scales[FD_MODEL_SCALES];
  fdWindowScales(5, scales);
  vtrtest::Rng rng(3);
  for (uint32_t seed : {1u, 2u}) {
    std::vector<uint8_t> patch = randomPixels(2500, seed);
    ASSERT_TRUE(images.setPatch(patch));
    for (int32_t k = 0; k < m->stageCount; ++k) {
      const FdStageA& st = m->stagesA[k];
      // Kinds use different numbers of words, so feature i cannot be found by multiplying i. This
      // list gives where each feature's words begin, and the same starts hold for every rotation
      // and scale.
      std::vector<int32_t> starts = fdtest::featureStartsA(st);
      for (int32_t i = 0; i < st.count; ++i) {
        const int32_t kind = fdtest::featureKindA(st, i);
        for (int32_t j = 0; j < 5; ++j) {
          // The last corner at which the window still fits the patch: 50 - 41 = 9 at the largest
          // scale, 50 - 20 = 30 at scale one. The spots take both extremes, where a read past the
          // window would also leave the patch, and one random corner between them.
          const int32_t span = 50 - scales[j].side;
          const int32_t spots[3][2] = {{0, 0},
                                       {span, span},
                                       {int32_t(rng.below(uint32_t(span + 1))),
                                        int32_t(rng.below(uint32_t(span + 1)))}};
          for (int32_t r = 1; r <= 4; ++r)
            for (auto [x, y] : spots) {
              // Rotations count from 1 and the word arrays from 0. The evaluator needs r as well
              // as the words, so both must name the same rotation.
              int32_t got = fdResponseA(windowAt(images, x, y), kind, st.words[r - 1][j] + starts[i], r);
              ASSERT_EQ(got, referenceResponse(patch, x, y, kind, &st.rects[3 * i], scales[j], r))
                  << "stage " << k << " feature " << i << " kind " << kind << " scale " << j
                  << " rotation " << r << " at " << x << "," << y;
            }
        }
      }
    }
  }
  fdFreeCascadeA(&m, pool.mem(), 0, nullptr);
}

// Reads of one prepared feature, as (column, row) corners of its window.
void expectReadsInside(const int32_t* e, int32_t kind, int32_t side) {
  // The four corners of the first part, as sums of the anchor and the two steps. For words 106, 4
  // and 306 they are 106, 110, 412 and 416.
  std::vector<int32_t> reads = {e[0], e[0] + e[1], e[0] + e[2], e[0] + e[1] + e[2]};
  // How many part widths, and below how many part heights, the whole feature covers; kind 1 is two
  // widths by one height.
  const int32_t spanW = kind == 1 || kind == 5 ? 2 : (kind == 3 || kind == 8 || kind == 10 ? 3 : 1);
  const int32_t spanH = kind == 2 || kind == 5 ? 2 : (kind == 4 || kind == 9 ? 3 : (kind == 11 ? 4 : 1));
  // The far corner of the whole feature. With the words above it is 106 + 2 * 4 + 306 = 420, which
  // is column 12, row 8.
  reads.push_back(e[0] + spanW * e[1] + spanH * e[2]);
  for (int32_t off : reads) {
    // This check has to come first and stop the helper: -1 % 51 is -1 in C++, which would pass
    // both upper bounds below.
    ASSERT_GE(off, 0);
    // Equality is allowed because integral corners lie between pixels: a window of side 20 has
    // corners 0 to 20.
    EXPECT_LE(off % 51, side) << off;
    EXPECT_LE(off / 51, side) << off;
  }
}

TEST(FdPrepareTest, PartsOutsideTheWindowAreMovedInsideInEveryRotation) {
  // Kind 1 from x = 0 with halves of 4: at scale 1.2^4 the left part starts at -1.
  fdc::FeatureA f;
  f.kind = 1;
  f.rects[0] = {0, 3, 8, 6};
  f.rects[1] = {0, 3, 4, 6};
  FdPartsA parts;
  // Width 8 scales to 17 and its half rounds up to 9, while the split at 4 scales to 8, so the
  // left part starts at 8 - 9 = -1.
  ASSERT_EQ(fdKindAParts(1, f.rects, 2123, &parts), 1);
  EXPECT_EQ(parts.x, -1);
  EXPECT_FALSE(fdc::checkFeatureA(f, nullptr));
  fdc::CascadeA desc;
  desc.stages.push_back({0, {f}});
  std::vector<uint8_t> bytes = fdc::writeCascadeA(desc, false);
  TestPool pool;
  // The loader accepts the record that the check above refuses, so preparation itself has to bring
  // the reads back inside the window.
  FdModel* m = fdLoadCascadeA(pool.mem(), nullptr, bytes.data(), 5);
  ASSERT_NE(m, nullptr);
  WorkImages images(48), turned(48);
  fdPrepareCascadeA(m, &images.patchIntegral, &images.integralSq, &images.integral);
  FdWindowScale scales[FD_MODEL_SCALES];
  fdWindowScales(5, scales);
  std::vector<uint8_t> patch = randomPixels(2500, 9);
  ASSERT_TRUE(images.setPatch(patch));
  for (int32_t j = 0; j < 5; ++j)
    for (int32_t r = 1; r <= 4; ++r) {
      // The stage holds a single feature, so its words begin at index 0.
      const int32_t* e = m->stagesA[0].words[r - 1][j];
      expectReadsInside(e, 1, scales[j].side);
      // Still the same feature in every rotation: rotation r of a window is
      // rotation 1 of the turned patch's window.
      ASSERT_TRUE(turned.setPatch(fdtest::turnBack(patch, 50, r)));
      // The row a / 2 never exceeds the column a, so one bound keeps both inside. At side 41 the
      // windows are (0, 0), (3, 1), (6, 3) and (9, 4).
      for (int32_t a = 0; a <= 50 - scales[j].side; a += 3) {
        int32_t x, y;
        fdtest::turnedWindow(a, a / 2, 50, scales[j].side, r, &x, &y);
        // Rotation r on the original patch is compared with rotation 1 on the turned one. This
        // shows that the part was moved the same way in all rotations, not where it ended up.
        EXPECT_EQ(fdResponseA(windowAt(images, x, y), 1, e, r),
                  fdResponseA(windowAt(turned, a, a / 2), 1, m->stagesA[0].words[0][j], 1))
            << "scale " << j << " rotation " << r;
      }
    }
  fdFreeCascadeA(&m, pool.mem(), 0, nullptr);
}

TEST(FdPrepareTest, UnpreparableRecordsReadNothing) {
  fdc::FeatureA six, seven;
  six.kind = 6;
  six.rects[0] = {2, 2, 4, 3};
  six.rects[1] = {2, 8, 5, 3};  // widths differ
  seven.kind = 7;
  seven.rects[0] = {2, 2, 4, 4};
  seven.rects[1] = {6, 6, 4, 4};  // equal widths
  EXPECT_FALSE(fdc::checkFeatureA(six, nullptr));
  EXPECT_FALSE(fdc::checkFeatureA(seven, nullptr));
  fdc::CascadeA desc;
  desc.stages.push_back({0, {six, seven}});
  std::vector<uint8_t> bytes = fdc::writeCascadeA(desc, false);
  TestPool pool;
  // Loading succeeds although both records fail the check, so they reach preparation unchanged.
  FdModel* m = fdLoadCascadeA(pool.mem(), nullptr, bytes.data(), 5);
  ASSERT_NE(m, nullptr);
  WorkImages images(48);
  ASSERT_TRUE(images.setPatch(randomPixels(2500, 4)));
  fdPrepareCascadeA(m, &images.patchIntegral, &images.integralSq, &images.integral);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t j = 0; j < 5; ++j) {
      // Kind 6 takes four words, so the kind-7 feature behind it starts at + 4. The pixels are
      // random, so zeros at all twenty pairs of rotation and scale would hardly come from reading
      // real parts.
      EXPECT_EQ(fdResponseA(windowAt(images, 3, 3), 6, m->stagesA[0].words[r][j], r + 1), 0);
      EXPECT_EQ(fdResponseA(windowAt(images, 3, 3), 7, m->stagesA[0].words[r][j] + 4, r + 1), 0);
    }
  fdFreeCascadeA(&m, pool.mem(), 0, nullptr);
}

// Mirror of an n x n image: left-right (flipRows false) or top-bottom.
std::vector<uint8_t> mirrorImage(const std::vector<uint8_t>& img, int32_t n, bool flipRows) {
  std::vector<uint8_t> out(img.size());
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x)
      out[size_t(y) * n + x] = flipRows ? img[size_t(n - 1 - y) * n + x] : img[size_t(y) * n + n - 1 - x];
  return out;
}

// Under rotations 2 and 3 a left-right mirror of the window is a top-bottom
// mirror of the image; the window (a, b) of the mirrored image sees the
// mirror of the original's window (x, y).
void mirroredWindow(int32_t a, int32_t b, int32_t n, int32_t w, int32_t r, int32_t* x, int32_t* y) {
  // In these two rotations the window's horizontal axis runs down the image, so the row is
  // reflected instead of the column. With n = 50, w = 20 and a = 5 the reflected coordinate is 50
  // - 20 - 5 = 25: pixels 25 to 44 mirror onto 24 down to 5.
  bool rows = r == 2 || r == 3;
  *x = rows ? a : n - w - a;
  *y = rows ? n - w - b : b;
}

TEST(FdPrepareTest, KindAChildOnTheMirroredPatchAtScaleOne) {
  TestPool pool;
  fdc::CascadeA desc = fdtest::randomCascadeA(31, {33}), mirror;
  ASSERT_TRUE(fdc::mirrorCascadeA(desc, &mirror, nullptr));
  std::vector<uint8_t> pb = fdc::writeCascadeA(desc, false), cb = fdc::writeCascadeA(mirror, true);
  FdModel* p = fdLoadCascadeA(pool.mem(), nullptr, pb.data(), 5);
  FdModel* c = fdLoadCascadeA(pool.mem(), p, cb.data(), 5);
  ASSERT_NE(c, nullptr);
  WorkImages images(48), mirrored(48);
  fdPrepareCascadeA(p, &images.patchIntegral, &images.integralSq, &images.integral);
  fdPrepareCascadeA(c, &images.patchIntegral, &images.integralSq, &images.integral);
  std::vector<uint8_t> patch = randomPixels(2500, 12);
  ASSERT_TRUE(images.setPatch(patch));
  const FdStageA &ps = p->stagesA[0], &cs = c->stagesA[0];
  // Mirroring keeps the kinds and the order of the features, so the parent's kinds and starts
  // index the child's words too.
  std::vector<int32_t> starts = fdtest::featureStartsA(ps);
  for (int32_t r = 1; r <= 4; ++r) {
    ASSERT_TRUE(mirrored.setPatch(mirrorImage(patch, 50, r == 2 || r == 3)));
    // Scale index 4 is used throughout this loop: side 20, hence corners up to 50 - 20 = 30, and
    // parts that match the records without rounding.
    for (int32_t a = 0; a <= 30; a += 5) {
      int32_t x, y;
      mirroredWindow(a, 2 * a / 3, 50, 20, r, &x, &y);
      for (int32_t i = 0; i < ps.count; ++i) {
        const int32_t kind = fdtest::featureKindA(ps, i);
        int32_t parent = fdResponseA(windowAt(images, x, y), kind, ps.words[r - 1][4] + starts[i], r);
        int32_t child =
            fdResponseA(windowAt(mirrored, a, 2 * a / 3), kind, cs.words[r - 1][4] + starts[i], r);
        // Kinds 1 and 5 keep their part order, so the mirror negates them.
        EXPECT_EQ(child, kind == 1 || kind == 5 ? -parent : parent) << kind << " rotation " << r;
      }
    }
  }
  // The child was loaded against p, so it is released while p still exists.
  fdFreeCascadeA(&c, pool.mem(), 0, nullptr);
  fdFreeCascadeA(&p, pool.mem(), 0, nullptr);
}

// Granule differences of every feature of a stage in rotation r of the
// window at (x, y).
std::vector<int32_t> granuleDifferences(const FdStageB& st, const WorkImages& images, int32_t x,
                                        int32_t y, int32_t r) {
  std::vector<int32_t> out;
  // Plane 0 serves as the base for samples of every level, because each sample offset already
  // includes the distance to its own plane.
  const uint8_t* base = images.planes[0].data + x + images.pitch * y;
  const int32_t* samples = st.samples[r - 1];
  // Features are stored in groups by their number of granule pairs, 1 to 4. A feature with g pairs
  // owns 2 * g samples, so the pointer walks through the groups without an index. Results come out
  // in this stored order, which is the same for both sides of each comparison below.
  for (int32_t g = 1; g <= 4; ++g)
    for (uint32_t n = 0; n < st.pairCounts[g - 1]; ++n) {
      out.push_back(fdGranuleDifference(base, samples, g));
      samples += 2 * g;
    }
  return out;
}

TEST(FdPrepareTest, KindBRotationsAndMirrorsAreExact) {
  TestPool pool;
  fdc::CascadeB desc = fdtest::randomCascadeB(41, {30, 30, 8, 8});
  std::vector<uint8_t> pb = fdc::writeCascadeB(desc, false);
  std::vector<uint8_t> cb = fdc::writeCascadeB(fdc::mirrorCascadeB(desc), true);
  FdModel* p = fdLoadCascadeB(pool.mem(), nullptr, pb.data(), 5);
  FdModel* c = fdLoadCascadeB(pool.mem(), p, cb.data(), 5);
  ASSERT_NE(c, nullptr);
  constexpr int32_t n = 40;
  WorkImages images(n), other(n);
  // Both models are prepared on the planes of images but also read other. That works because both
  // were built with the same n and so share pitch and plane spacing.
  for (FdModel* m : {p, c})
    fdPrepareCascadeB(m, &images.patchIntegral, &images.integralSq, &images.integral,
                      images.planePtrs, 0);
  // The model refers to the caller's planes instead of copying them, so images must outlive its
  // use.
  for (int32_t L = 0; L < 4; ++L) EXPECT_EQ(p->planes[L].data, images.planes[L].data);
  EXPECT_EQ(p->planes[0].step, fdLevelPitch(n));
  // Sample of granule (4, 2, L 1) in rotation 2: plane 1, row 14, column 2.
  {
    fdc::CascadeB one;
    for (int32_t k = 0; k < 4; ++k) {
      // Reseeding inside the loop gives all four stages the same feature. Only its first positive
      // granule matters here, as that becomes sample 0.
      fdc::Rng rng(1);
      fdc::FeatureB f = fdc::randomFeatureB(rng, 1);
      f.positive[0] = fdGranuleCode(4, 2, 1);
      one.stages.push_back({0, {f}});
    }
    std::vector<uint8_t> ob = fdc::writeCascadeB(one, false);
    FdModel* m = fdLoadCascadeB(pool.mem(), nullptr, ob.data(), 5);
    ASSERT_NE(m, nullptr);
    // The integrals may be null here: the sample offsets come from the planes alone.
    fdPrepareCascadeB(m, nullptr, nullptr, nullptr, images.planePtrs, 0);
    // The distance from plane 0 to plane 1. The row and column added to it are not halved for
    // level 1, so that plane is addressed at full resolution.
    const int32_t Z = n * images.pitch;
    EXPECT_EQ(m->stagesB[0].samples[0][0], Z + 2 * images.pitch + 4);
    EXPECT_EQ(m->stagesB[0].samples[1][0], Z + 14 * images.pitch + 2);
    EXPECT_EQ(m->stagesB[0].samples[3][0], Z + 16 * images.pitch + 14);
    fdFreeCascadeB(&m, pool.mem(), 0, nullptr);
  }
  std::vector<uint8_t> level = randomPixels(size_t(n) * n, 17);
  images.setLevel(level);
  for (int32_t r = 1; r <= 4; ++r) {
    // Turning the image back by r must make rotation 1 see what rotation r sees in the original,
    // for each feature and not just for the stage sum.
    other.setLevel(fdtest::turnBack(level, n, r));
    for (int32_t b = 0; b <= n - 20; b += 2)
      for (int32_t a = 0; a <= n - 20; a += 3) {
        int32_t x, y;
        fdtest::turnedWindow(a, b, n, 20, r, &x, &y);
        for (int32_t k = 0; k < p->stageCount; ++k)
          ASSERT_EQ(granuleDifferences(p->stagesB[k], images, x, y, r),
                    granuleDifferences(p->stagesB[k], other, a, b, 1))
              << "rotation " << r << " window " << a << "," << b;
      }
    // The same buffer now holds the mirrored image. The child reads it in rotation r itself, so
    // its samples are tested in all four rotations.
    other.setLevel(mirrorImage(level, n, r == 2 || r == 3));
    for (int32_t b = 0; b <= n - 20; b += 2)
      for (int32_t a = 0; a <= n - 20; a += 3) {
        int32_t x, y;
        mirroredWindow(a, b, n, 20, r, &x, &y);
        // No sign changes here, unlike kinds 1 and 5 of kind A: the mirror moves each granule but
        // leaves it on its positive or negative side.
        for (int32_t k = 0; k < p->stageCount; ++k)
          ASSERT_EQ(granuleDifferences(c->stagesB[k], other, a, b, r),
                    granuleDifferences(p->stagesB[k], images, x, y, r))
              << "mirror, rotation " << r << " window " << a << "," << b;
      }
  }
  fdFreeCascadeB(&c, pool.mem(), 0, nullptr);
  fdFreeCascadeB(&p, pool.mem(), 0, nullptr);
  // Holds only if the small model in the inner block was released as well as these two.
  EXPECT_EQ(pool.live(), 0);
}

}  // namespace
