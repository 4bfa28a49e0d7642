// The window scan: norms and cascade evaluation against a brute-force
// evaluator, stage rejects and scores, and the rules of the two scans
// (flat windows, the neighbour skip, exclusions, kept positions, the
// neighbour probe, buffer limits).
#include "facedetect/window_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "cascade_fixtures.h"
#include "detector_fixtures.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fdtest::CallSequences;
using fdtest::CascadeSet;
using fdtest::Detector;
using fdtest::WorkImages;
using vtrtest::TestPool;

int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Brute-force norm of the window at (x, y) of an n-wide image: the inner
// 18 x 18 square's exact sums, v = 324 squares - sum^2, the square root rule.
int32_t bruteNorm(const std::vector<uint8_t>& img, int32_t n, int32_t x, int32_t y) {
  int64_t sum = 0, squares = 0;
  for (int32_t j = 1; j <= 18; ++j)
    for (int32_t i = 1; i <= 18; ++i) {
      int64_t p = img[size_t(y + j) * n + x + i];
      sum += p;
      squares += p * p;
    }
  const int64_t v = 324 * squares - sum * sum;
  if (v == 0) return 0;
  if (v < (int64_t(1) << 31)) return (1 << 28) / fdIsqrt32(int32_t(v));
  return int32_t((int64_t(1) << 28) / fdIsqrt64(uint64_t(v)));
}

// Brute-force evaluation of the window at (x, y) in rotation r: the window
// of the turned image that rotation 1 reads instead, granule means summed
// from its pixels, bins by the wrapping 32-bit rule.
// turned is fdtest::turnBack(image, n, r).
int32_t bruteEval(const fdc::CascadeB& c, const std::vector<uint8_t>& turned, int32_t n,
                  int32_t x, int32_t y, int32_t r, int32_t norm, int32_t first, int32_t stages,
                  int32_t* score) {
  int32_t a = x, b = y;  // inverse of fdtest::turnedWindow
  if (r == 2) a = n - 20 - y, b = x;
  if (r == 3) a = y, b = n - 20 - x;
  if (r == 4) a = n - 20 - x, b = n - 20 - y;
  auto mean = [&](uint16_t code) {
    const int32_t side = 1 << fdGranuleLevel(code);
    int32_t sum = 0;
    for (int32_t j = 0; j < side; ++j)
      for (int32_t i = 0; i < side; ++i)
        sum += turned[size_t(b + fdGranuleY(code) + j) * n + a + fdGranuleX(code) + i];
    return sum / (side * side);
  };
  int32_t acc = 0;
  for (int32_t k = first; k < stages; ++k) {
    int32_t sum = 0;
    for (const fdc::FeatureB& f : c.stages[k].features) {
      int32_t d = 0;
      for (uint16_t g : f.positive) d += mean(g);
      for (uint16_t g : f.negative) d -= mean(g);
      const int32_t q = wrap32(int64_t(f.offset) + int64_t(d) * norm) >> 14;
      const int32_t t = wrap32(int64_t(q) * f.scale + (1 << 20)) >> 21;
      sum += f.table[std::clamp(t, 0, 47)];
    }
    const int32_t margin = wrap32(int64_t(sum) - c.stages[k].threshold);
    if (margin < 1) {
      *score = acc / (stages - first);
      return -k;
    }
    acc = wrap32(int64_t(acc) + (margin >> 10));
  }
  *score = stages > first ? acc / (stages - first) : 0;
  return 1;
}

// A level image with texture, a flat block, a faint ramp and a hard edge.
std::vector<uint8_t> testLevel(int32_t n, uint32_t seed) {
  std::vector<uint8_t> img(size_t(n) * n);
  vtrtest::FillRandom(img.data(), img.size(), seed);
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      uint8_t& p = img[size_t(y) * n + x];
      if (x < 24 && y < 24) p = 77;                                // flat
      else if (x >= n - 24 && y < 24) p = uint8_t(100 + (x + y) / 16);  // faint
      else if (y >= n - 24) p = x < n / 2 ? 0 : 255;               // edge
      else if (y >= n / 2) p = uint8_t(96 + (p & 63));              // mid contrast
    }
  return img;
}

TEST(FdWindowScanTest, NormsAndEvaluationMatchBruteForce) {
  TestPool pool(size_t(16) << 20);
  const int32_t n = 64;
  WorkImages images(n);
  const std::vector<uint8_t> level = testLevel(n, 4);
  images.setLevel(level);
  std::vector<uint8_t> turned[5];
  for (int32_t r = 1; r <= 4; ++r) turned[r] = fdtest::turnBack(level, n, r);
  const fdc::CascadeB cascades[3] = {fdtest::randomCascadeB(7, {3, 5, 9, 4, 6}),
                                     fdtest::contrastCascadeB(8, {4, 6, 8, 5}, -15000),
                                     fdtest::contrastCascadeB(9, {2, 3, 3, 2, 4, 3}, 0)};
  int32_t passedAll = 0, flat = 0;
  for (const fdc::CascadeB& c : cascades) {
    const std::vector<uint8_t> bytes = fdc::writeCascadeB(c, false);
    FdModel* model = fdLoadCascadeB(pool.mem(), nullptr, bytes.data(), FD_MODEL_SCALES);
    ASSERT_NE(model, nullptr);
    fdPrepareCascadeB(model, &images.patchIntegral, &images.integralSq, &images.integral,
                      images.planePtrs, 0);
    fdSetWindowCornersB(model, 1.0);
    std::vector<FdPosition> list;
    for (int32_t y = 0; y <= n - 20; y += 3)
      for (int32_t x = 0; x <= n - 20; x += 2) list.push_back({(uint32_t(y) << 10) | x, -1});
    fdWindowNorms(model, 4, list.data(), int32_t(list.size()));
    for (const FdPosition& e : list) {
      const int32_t x = e.pos & 1023, y = e.pos >> 10;
      ASSERT_EQ(e.norm, bruteNorm(level, n, x, y)) << x << "," << y;
      flat += e.norm == 0;
      for (int32_t r = 1; r <= 4; ++r)
        for (int32_t first : {0, 2, 3}) {
          int32_t score = -12345, want = -54321;
          int32_t got = fdEvalGranuleCascade(model, &e, r, &score, first);
          int32_t expect =
              bruteEval(c, turned[r], n, x, y, r, e.norm, first, int32_t(c.stages.size()), &want);
          ASSERT_EQ(got, expect) << x << "," << y << " r " << r << " first " << first;
          ASSERT_EQ(score, want) << x << "," << y << " r " << r << " first " << first;
          passedAll += got == 1 && first == 0;
        }
    }
    fdFreeCascadeB(&model, pool.mem(), 0, nullptr);
  }
  EXPECT_GT(flat, 0);
  EXPECT_GT(passedAll, 10);
  EXPECT_EQ(pool.live(), 0);
}

TEST(FdWindowScanTest, WindowCorners) {
  TestPool pool;
  WorkImages images(40);
  const std::vector<uint8_t> bytes =
      fdc::writeCascadeB(fdtest::randomCascadeB(3, {2, 2, 2, 2}), false);
  FdModel* model = fdLoadCascadeB(pool.mem(), nullptr, bytes.data(), FD_MODEL_SCALES);
  ASSERT_NE(model, nullptr);
  fdPrepareCascadeB(model, &images.patchIntegral, &images.integralSq, &images.integral,
                    images.planePtrs, 0);
  fdSetWindowCornersB(model, 1.0);  // rows and columns 1 and 19
  EXPECT_EQ(std::vector<int32_t>(model->corners, model->corners + 4),
            (std::vector<int32_t>{1025, 1043, 19457, 19475}));
  EXPECT_EQ(std::vector<int32_t>(model->cornersSq, model->cornersSq + 4),
            (std::vector<int32_t>{1025, 1043, 19457, 19475}));
  fdSetWindowCornersB(model, 0.0);  // unchanged
  fdSetWindowCornersB(model, -1.0);
  EXPECT_EQ(model->corners[3], 19475);
  fdSetWindowCornersB(model, 1.2 * 1.2 * 1.2 * 1.2);  // m = 2, side trunc(37.82)
  EXPECT_EQ(model->corners[0], 2 * 1024 + 2);
  EXPECT_EQ(model->corners[3], 39 * 1024 + 39);
  fdFreeCascadeB(&model, pool.mem(), 0, nullptr);
}

// Stages of `features` copies of one feature, the pixel right of the
// window's corner subtracted from the corner, at norm 2^14: bin 24 + d, table
// 1000 (bin - 24), so a stage sums 1000 x features x d. Stage k of the
// staircase passes when d > k; threshold -2^30 passes every window.
fdc::CascadeB handCascade(int32_t stages, bool staircase, int32_t features = 8) {
  fdc::CascadeB c;
  c.id = 0x5CA9;
  for (int32_t k = 0; k < stages; ++k) {
    fdc::StageB st;
    st.threshold = staircase ? 1000 * features * (k + 1) - 1 : -(1 << 30);
    for (int32_t i = 0; i < features; ++i) {
      fdc::FeatureB f;
      f.positive = {fdGranuleCode(0, 0, 0)};
      f.negative = {fdGranuleCode(1, 0, 0)};
      f.offset = 24 << 14;
      f.scale = 1 << 21;
      for (int32_t b = 0; b < FD_TABLE_BINS; ++b) f.table[b] = int16_t(1000 * (b - 24));
      st.features.push_back(f);
    }
    c.stages.push_back(st);
  }
  return c;
}

constexpr int32_t kUnitNorm = 1 << 14;

FdPosition at(int32_t x, int32_t y, int32_t norm = kUnitNorm) {
  return {(uint32_t(y) << 10) | uint32_t(x), norm};
}

// A detector of side 200 at a 200 x 200 level of scale 1 (unpadded),
// every pixel 100, with the sequences of a call.
class ScanRig {
 public:
  ScanRig(CvxMemHandle mem, const fdc::CascadeB& cascade, int32_t mode = 2)
      : mem_(mem), set_(cascade), det_(mem, set_, 10, mode) {
    if (det_.rc() != FD_OK) return;
    FdContext* ctx = det_.ctx();
    seqs_ = std::make_unique<CallSequences>(mem, ctx);
    ctx->workWidth = ctx->workHeight = 200;
    ctx->halfImage->width = ctx->halfImage->height = 100;
    fdtest::setLevelFields(ctx, 1.0);
    ctx->scanMode = 0;
    ctx->group = 1;
    memset(ctx->planes[0]->data, 100, size_t(200) * ctx->planes[0]->step);
    for (FdModel* m : ctx->scanModels) fdSetWindowCornersB(m, 1.0);
  }
  bool ok() const { return seqs_ != nullptr; }
  FdContext* ctx() const { return det_.ctx(); }
  FdFaceTable* faces() const { return det_.faces(); }
  void set(int32_t x, int32_t y, uint8_t v) { ctx()->planes[0]->data[y * ctx()->planes[0]->step + x] = v; }
  // Pixels x0, x0 + 1, ... of row y from values.
  void row(int32_t x0, int32_t y, std::initializer_list<int32_t> values) {
    for (int32_t v : values) set(x0++, y, uint8_t(v));
  }

  // The task of view on these entries (the first position table).
  std::vector<FdCandidate> task(const std::vector<FdPosition>& entries, int32_t view = 0,
                                int32_t group = 1) {
    FdContext* c = ctx();
    std::copy(entries.begin(), entries.end(), c->positions[0]);
    FdSeq* out = view == 0 ? c->candidates : c->taskOutputs[view - 1];
    fdSeqClear(out);
    FdViewTaskArgs a = {mem_, faces(), c->scanModels[view], c->positions[0], group,
                        int32_t(entries.size()), out, c, 2, view, nullptr,
                        c->taskExclusions[view], c->taskBuffers[view]};
    fdViewTask(&a);
    return fdtest::elements(out);
  }
  // The serial scan of view on these entries.
  std::vector<FdCandidate> serial(const std::vector<FdPosition>& entries, int32_t view = 0,
                                  int32_t group = 1) {
    FdContext* c = ctx();
    std::copy(entries.begin(), entries.end(), c->positions[0]);
    fdSeqClear(c->candidates);
    c->group = group;
    EXPECT_EQ(fdScanViewSerial(mem_, faces(), c->scanModels[view], c->positions[0], group,
                               int32_t(entries.size()), c->candidates, c, view),
              0);
    return fdtest::elements(c->candidates);
  }

 private:
  CvxMemHandle mem_;
  CascadeSet set_;
  Detector det_;
  std::unique_ptr<CallSequences> seqs_;
};

using Spots = std::set<std::pair<int32_t, int32_t>>;
Spots spotsOf(const std::vector<FdCandidate>& hits) {
  Spots s;
  for (const FdCandidate& h : hits) s.insert({h.x, h.y});
  return s;
}

TEST(FdWindowScanTest, StageRejectsAndScores) {
  TestPool pool(size_t(16) << 20);
  ScanRig rig(pool.mem(), handCascade(4, true));
  ASSERT_TRUE(rig.ok());
  FdModel* model = rig.ctx()->scanModels[0];
  struct Case {
    int32_t d, first, limit, result, score;
  };
  // Margins at d = 5: 32001, 24001, 16001, 8001 (>> 10: 31, 23, 15, 7).
  const Case cases[] = {
      {0, 0, 4, 0, 0},    {2, 0, 4, -2, 1},  // margins 8001 and 1: 7 over 4 stages
      {5, 0, 4, 1, 19},   {5, 2, 4, 1, 11},  {5, 3, 4, 1, 7},
      {5, 0, 3, 1, 23},   {1, 0, 3, -1, 0},  // a pass of three stages divides by 3
      {5, 4, 4, 1, 0},    {5, 7, 3, 1, 0},   // nothing left to evaluate: passes with 0
      {-3, 0, 4, 0, 0},
  };
  for (const Case& c : cases) {
    rig.row(5, 5, {100, 100 - c.d});
    model->stageCount = c.limit;
    int32_t score = -99;
    const FdPosition e = at(5, 5);
    EXPECT_EQ(fdEvalGranuleCascade(model, &e, 1, &score, c.first), c.result) << c.d << " " << c.first;
    EXPECT_EQ(score, c.score) << c.d << " " << c.first << " " << c.limit;
  }
  model->stageCount = 4;
}

TEST(FdWindowScanTest, FlatWindowsAndTheNeighbourSkip) {
  TestPool pool(size_t(32) << 20);
  ScanRig all(pool.mem(), handCascade(4, false));
  ScanRig stairs(pool.mem(), handCascade(4, true));
  ASSERT_TRUE(all.ok());
  ASSERT_TRUE(stairs.ok());
  // Flat windows pass the pass-all cascade; norm 0 keeps them out of the
  // full scan only. Each hit probes its right neighbour.
  const std::vector<FdPosition> flat = {at(5, 5, 0), at(8, 5)};
  EXPECT_EQ(spotsOf(all.task(flat)), (Spots{{8, 5}, {9, 5}}));
  EXPECT_EQ(spotsOf(all.serial(flat)), (Spots{{5, 5}, {6, 5}, {8, 5}, {9, 5}}));
  // Row 5 gives d = 0 at x = 10 (rejected at stage 0) and 5 from 11 to 14.
  stairs.row(10, 5, {100, 100, 95, 90, 85, 80});
  const std::vector<FdPosition> row = {at(10, 5), at(11, 5), at(12, 5)};
  for (bool serial : {false, true}) {
    std::vector<FdCandidate> hits = serial ? stairs.serial(row) : stairs.task(row);
    // 11 lies one after a rejection: skipped; 12 is evaluated and passes, and
    // as the last entry probes 13. The hit's score covers the stages after
    // the prefilter (task: stage 3, 7; serial: stages 2 and 3, 22 / 2), the
    // probe's all four (76 / 4).
    ASSERT_EQ(hits.size(), 2u) << serial;
    EXPECT_EQ(hits[0], (FdCandidate{serial ? 11 : 7, 16, 12, 5, 20, 20, 1}));
    EXPECT_EQ(hits[1], (FdCandidate{19, 16, 13, 5, 20, 20, 1}));
  }
  // After a pass the next column is evaluated.
  EXPECT_EQ(spotsOf(stairs.task({at(11, 5), at(12, 5)})), (Spots{{11, 5}, {12, 5}, {13, 5}}));
}

TEST(FdWindowScanTest, ExclusionsOfFoundFaces) {
  TestPool pool(size_t(16) << 20);
  ScanRig rig(pool.mem(), handCascade(4, false));
  ASSERT_TRUE(rig.ok());
  FdFaceTable* faces = rig.faces();
  faces->count = 2;
  faces->flags[0] = 1;
  faces->rects[0] = {20, 20, 39, 39};
  faces->flags[1] = 0;  // removed: no box
  faces->rects[1] = {0, 0, 199, 199};
  FdSeq* boxes = rig.ctx()->taskExclusions[1];
  fdBuildExclusions(pool.mem(), faces, boxes, 1.0f);
  ASSERT_EQ(boxes->total, 1);
  const FdCandidate box = fdtest::elements(boxes)[0];
  EXPECT_EQ(box.x, 20);
  EXPECT_EQ(box.width, 20);
  // Scaled into a level of scale 2: f = 512.
  fdBuildExclusions(pool.mem(), faces, boxes, 2.0f);
  EXPECT_EQ(fdtest::elements(boxes)[0].x, 10);
  EXPECT_EQ(fdtest::elements(boxes)[0].height, 10);
  fdBuildExclusions(pool.mem(), faces, boxes, 1.0f);
  // Centres (x + 10, y + 10) on the box's edges are outside.
  EXPECT_EQ(fdInExclusions(boxes, at(10, 15).pos, 0), 0);
  EXPECT_EQ(fdInExclusions(boxes, at(11, 15).pos, 0), 1);
  EXPECT_EQ(fdInExclusions(boxes, at(15, 10).pos, 0), 0);
  EXPECT_EQ(fdInExclusions(boxes, at(29, 29).pos, 0), 1);
  EXPECT_EQ(fdInExclusions(boxes, at(30, 29).pos, 0), 0);
  // On a padded level the centre is the position itself.
  EXPECT_EQ(fdInExclusions(boxes, at(21, 25).pos, FD_LEVEL_PAD), 1);
  EXPECT_EQ(fdInExclusions(boxes, at(11, 15).pos, FD_LEVEL_PAD), 0);
  EXPECT_EQ(fdInExclusions(nullptr, at(25, 25).pos, 0), 0);
  // The scans: an edge centre is evaluated, one strictly inside skipped.
  EXPECT_TRUE(rig.task({at(11, 15)}).empty());
  EXPECT_TRUE(rig.serial({at(11, 15)}).empty());
  EXPECT_EQ(spotsOf(rig.task({at(10, 15)})).count({10, 15}), 1u);
  EXPECT_EQ(spotsOf(rig.serial({at(10, 15)})).count({10, 15}), 1u);
}

TEST(FdWindowScanTest, KeptPositionsMoveToTheNextLevel) {
  TestPool pool(size_t(16) << 20);
  ScanRig rig(pool.mem(), handCascade(4, true));
  ASSERT_TRUE(rig.ok());
  FdContext* ctx = rig.ctx();
  EXPECT_EQ(fdNextLevelPos(at(10, 20).pos), at(14, 26).pos);
  rig.row(10, 20, {100, 95});  // d = 5
  rig.row(40, 20, {100, 97});  // d = 3: passes three stages, not four
  std::vector<FdCandidate> hits = rig.task({at(10, 20, 777 + kUnitNorm), at(40, 20)}, 3);
  EXPECT_EQ(ctx->keptCounts[0][3], 1);
  EXPECT_EQ(ctx->taskBuffers[3][0].pos, at(14, 26).pos);
  EXPECT_EQ(ctx->taskBuffers[3][0].norm, 777 + kUnitNorm);
  EXPECT_EQ(spotsOf(hits).count({10, 20}), 1u);
  EXPECT_EQ(spotsOf(hits).count({40, 20}), 0u);
  // Group 2 keeps its block after group 1's in mode 2. In rotation 2 the
  // window's corner pixel and its neighbour lie at rows 19 and 18, column 0.
  rig.set(10, 39, 100);
  rig.set(10, 38, 95);
  rig.task({at(10, 20)}, 3, 2);
  EXPECT_EQ(ctx->keptCounts[1][3], 1);
  EXPECT_EQ(ctx->taskBuffers[3][1].pos, at(14, 26).pos);
  // The re-test level evaluates the kept entries from stage 3 only.
  ctx->scanMode = 1;
  rig.row(14, 26, {100, 96});  // d = 4
  hits = rig.task({at(0, 0)}, 3);
  EXPECT_EQ(spotsOf(hits).count({14, 26}), 1u);
  EXPECT_EQ(ctx->keptCounts[0][3], 1);  // nothing kept or dropped
  rig.row(14, 26, {100, 100});
  EXPECT_TRUE(rig.task({at(0, 0)}, 3).empty());
}

TEST(FdWindowScanTest, NeighbourProbe) {
  TestPool pool(size_t(16) << 20);
  ScanRig rig(pool.mem(), handCascade(4, true));
  ASSERT_TRUE(rig.ok());
  rig.row(30, 40, {100, 95, 90, 85, 80});
  rig.row(30, 41, {100, 95});
  // The right neighbour is the next entry: the lower one is probed.
  EXPECT_EQ(spotsOf(rig.task({at(30, 40), at(31, 40)})),
            (Spots{{30, 40}, {30, 41}, {31, 40}, {32, 40}}));
  // Otherwise the right one, and the lower one only when the right fails.
  EXPECT_EQ(spotsOf(rig.task({at(30, 40)})), (Spots{{30, 40}, {31, 40}}));
  EXPECT_EQ(spotsOf(rig.task({at(30, 40), at(33, 40)})), (Spots{{30, 40}, {31, 40}, {33, 40}}));
  rig.row(30, 40, {100, 95, 95});  // the right neighbour fails
  EXPECT_EQ(spotsOf(rig.task({at(30, 40)})), (Spots{{30, 40}, {30, 41}}));
  EXPECT_EQ(spotsOf(rig.serial({at(30, 40)})), (Spots{{30, 40}, {30, 41}}));
}

TEST(FdWindowScanTest, EmptyTableDoesNothing) {
  TestPool pool(size_t(16) << 20);
  ScanRig rig(pool.mem(), handCascade(4, false));
  ASSERT_TRUE(rig.ok());
  FdContext* ctx = rig.ctx();
  FdCandidate marker = {1, 2, 3, 4, 5, 6, 7};
  fdSeqPush(ctx->taskExclusions[0], &marker, pool.mem());
  rig.faces()->count = 1;
  rig.faces()->flags[0] = 1;
  for (int32_t mode : {0, 1}) {
    ctx->scanMode = mode;
    ctx->keptCounts[0][0] = 1;
    ctx->taskBuffers[0][0] = at(50, 50);
    EXPECT_TRUE(rig.task({}).empty());
    EXPECT_EQ(ctx->keptCounts[0][0], 1);
    ASSERT_EQ(ctx->taskExclusions[0]->total, 1);  // not even rebuilt
  }
  fdViewTask(nullptr);
}

TEST(FdWindowScanTest, BuffersAreNotOverrun) {
  TestPool pool(size_t(24) << 20);
  ScanRig rig(pool.mem(), handCascade(4, false));
  ASSERT_TRUE(rig.ok());
  FdContext* ctx = rig.ctx();
  // Every window of a 200 x 200 level passes: 181^2 survivors a group
  // against a buffer of 200^2.
  std::vector<FdPosition> grid;
  for (int32_t y = 0; y <= 180; ++y)
    for (int32_t x = 0; x <= 180; ++x) grid.push_back(at(x, y));
  const FdPosition guard = {0xDEADBEEF, 0x5EED};
  ctx->taskBuffers[1][0] = guard;
  for (int32_t g = 1; g <= 3; ++g) rig.task(grid, 0, g);
  EXPECT_EQ(ctx->keptCounts[0][0], 32761);
  EXPECT_EQ(ctx->keptCounts[1][0], 40000 - 32761);
  EXPECT_EQ(ctx->keptCounts[2][0], 0);
  EXPECT_EQ(ctx->taskBuffers[1][0].pos, guard.pos);
  EXPECT_EQ(ctx->taskBuffers[1][0].norm, guard.norm);
  // The serial scan appends behind its table only within the table block.
  FdPosition* last = ctx->positions[3];
  const int32_t room = fdPositionRoom(ctx, last);
  EXPECT_EQ(room, 4 * 89 * 89 - (89 * 89 + 89 * 89 / 2 + 89 * 89 / 4));
  std::vector<FdPosition> many(grid.begin(), grid.begin() + room - 10);
  std::copy(many.begin(), many.end(), last);
  ctx->taskBuffers[0][0] = guard;  // the task buffers follow the tables
  fdSeqClear(ctx->candidates);
  fdScanViewSerial(pool.mem(), rig.faces(), ctx->scanModels[0], last, 4, int32_t(many.size()),
                   ctx->candidates, ctx, 0);
  EXPECT_EQ(ctx->taskBuffers[0][0].pos, guard.pos);
  EXPECT_EQ(ctx->candidates->total, 2 * 10);  // ten appended, each with its probe
}

TEST(FdWindowScanTest, KeptBlocksFollowTheCycle) {
  TestPool pool(size_t(16) << 20);
  ScanRig rig(pool.mem(), handCascade(4, false), 10);
  ASSERT_TRUE(rig.ok());
  FdContext* ctx = rig.ctx();
  ctx->keptCounts[2][1] = 5;  // group 3
  ctx->keptCounts[0][1] = 7;  // group 1
  ctx->keptCounts[1][1] = 2;
  // Mode 10 scans 3, 1, 2.
  EXPECT_EQ(fdKeptBlockStart(ctx, 3, 1), 0);
  EXPECT_EQ(fdKeptBlockStart(ctx, 1, 1), 5);
  EXPECT_EQ(fdKeptBlockStart(ctx, 2, 1), 12);
  ctx->orientMode = 2;
  EXPECT_EQ(fdKeptBlockStart(ctx, 1, 1), 0);
  EXPECT_EQ(fdKeptBlockStart(ctx, 2, 1), 7);
  EXPECT_EQ(fdKeptBlockStart(ctx, 3, 1), 9);
  ctx->orientMode = 5;  // a single group
  EXPECT_EQ(fdKeptBlockStart(ctx, 3, 1), 0);
}

TEST(FdWindowScanTest, HitsInWorkingPixels) {
  TestPool pool(size_t(16) << 20);
  ScanRig rig(pool.mem(), handCascade(4, false));
  ASSERT_TRUE(rig.ok());
  FdContext* ctx = rig.ctx();
  FdModel* model = ctx->scanModels[2];
  const FdPosition e = at(10, 12);
  // Scale 1.5, unpadded: (1536 c + 512) >> 10, side 30.
  fdtest::setLevelFields(ctx, 1.5);
  fdSeqClear(ctx->candidates);
  fdRecordHit(pool.mem(), &e, &e + 1, model, ctx->candidates, 9, 2, 3, ctx);
  std::vector<FdCandidate> hits = fdtest::elements(ctx->candidates);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], (FdCandidate{9, 50, 15, 18, 30, 30, 1}));
  EXPECT_EQ(hits[1].x, (1536 * 11 + 512) >> 10);
  // Scale 9 on a 200-pixel working image: a 22-pixel level lies 10 pixels
  // into the planes.
  fdtest::setLevelFields(ctx, 9.0);
  ASSERT_EQ(fdLevelPad(ctx), FD_LEVEL_PAD);
  fdSeqClear(ctx->candidates);
  fdRecordHit(pool.mem(), &e, &e + 1, model, ctx->candidates, 9, 2, 3, ctx);
  hits = fdtest::elements(ctx->candidates);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0], (FdCandidate{9, 50, 0, (9216 * 2 + 512) >> 10, 180, 180, 1}));
  // A padded level whose window is below 20 working pixels records nothing.
  ctx->workWidth = ctx->workHeight = 20;
  fdtest::setLevelFields(ctx, 0.9);
  ASSERT_EQ(fdLevelPad(ctx), FD_LEVEL_PAD);
  fdSeqClear(ctx->candidates);
  fdRecordHit(pool.mem(), &e, &e + 1, model, ctx->candidates, 9, 2, 3, ctx);
  EXPECT_EQ(ctx->candidates->total, 0);
}

}  // namespace
