// View tasks on the task pool: the position step, the position table of
// plain and padded levels against a reference, when a level is prepared,
// and the same hits from a pool of one worker as from five.
#include "facedetect/view_tasks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "detector_fixtures.h"
#include "facedetect/window_scan.h"
#include "image/taskpool.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fdtest::CallSequences;
using fdtest::CascadeSet;
using fdtest::Detector;
using vtrtest::TestPool;

// A detector of side 200 whose working image is a w x h picture with its
// skin mask all 1, with the sequences of a call.
class LevelRig {
 public:
  LevelRig(CvxMemHandle mem, const fdc::CascadeB& cascade, int32_t w, int32_t h,
           int32_t mode = 2, uint32_t seed = 1)
      : set_(cascade), det_(mem, set_, 10, mode) {
    if (det_.rc() != FD_OK) return;
    FdContext* ctx = det_.ctx();
    seqs_ = std::make_unique<CallSequences>(mem, ctx);
    ctx->workWidth = w;
    ctx->workHeight = h;
    ctx->halfImage->width = w / 2;
    ctx->halfImage->height = h / 2;
    memset(ctx->halfImage->data, 1, size_t(ctx->halfImage->step) * ctx->halfImage->height);
    // Texture of varying contrast: blocks of noise over a slow ramp.
    vtrtest::Rng rng(seed);
    FdImage* work = ctx->workImage;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        int32_t amp = 8 + 8 * (((x / 16) + (y / 16)) % 8);
        int32_t v = 60 + (x + 2 * y) / 4 + int32_t(rng.below(uint32_t(amp)));
        work->data[y * work->step + x] = uint8_t(std::min(v, 255));
      }
  }
  bool ok() const { return seqs_ != nullptr; }
  FdContext* ctx() const { return det_.ctx(); }
  FdFaceTable* faces() const { return det_.faces(); }

 private:
  CascadeSet set_;
  Detector det_;
  std::unique_ptr<CallSequences> seqs_;
};

TEST(FdViewTasksTest, PositionStep) {
  EXPECT_EQ(fdScanStep(1843), 1536);
  EXPECT_EQ(fdScanStep(1844), 1024);
  EXPECT_EQ(fdScanStep(1024), 1536);
  EXPECT_EQ(fdScanStep(10956), 1024);
}

// The table by its rule: the Q10 grid from half a step in; the mask sample
// under the window's centre (floor divisions of the two Q10 terms), clamped
// into the mask; on a padded level the last five rows and columns of
// centres left out.
std::vector<uint32_t> referencePositions(const FdContext* ctx, const std::vector<uint8_t>& mask,
                                         int32_t mw, int32_t mh, int32_t step) {
  auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  const int64_t k = ctx->levelScaleQ10;
  const bool padded = int32_t(ctx->workWidth / ctx->pyrScale) <= 24 ||
                      int32_t(ctx->workHeight / ctx->pyrScale) <= 24;
  const int32_t spanY = (ctx->levelHeight - 20) * 1024, spanX = (ctx->levelWidth - 20) * 1024;
  std::vector<uint32_t> out;
  for (int64_t yq = 512; yq - 512 <= spanY; yq += step) {
    const int32_t y = int32_t(yq / 1024);
    if (padded && y + 10 >= ctx->levelHeight - 5) break;
    for (int64_t xq = 512; xq - 512 <= spanX; xq += step) {
      const int32_t x = int32_t(xq / 1024);
      if (padded && x + 10 >= ctx->levelWidth - 5) break;
      int64_t row = padded ? floorDiv(k * y, 2048) : floorDiv(k * (y + 10), 2048);
      int64_t col = floorDiv(10 * k, 2048) + (padded ? floorDiv((x - 10) * k, 2048) : floorDiv(k * x, 2048));
      row = std::clamp<int64_t>(row, 0, mh - 1);
      col = std::clamp<int64_t>(col, 0, mw - 1);
      if (mask[size_t(row) * mw + col] != 0) out.push_back(uint32_t(y) << 10 | uint32_t(x));
    }
  }
  return out;
}

std::vector<uint32_t> built(FdContext* ctx, int32_t step) {
  int32_t count = -1;
  fdBuildPositions(ctx, ctx->positions[0], &count, (ctx->levelHeight - 20) << 10, step,
                   (ctx->levelWidth - 20) << 10);
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < count; ++i) out.push_back(ctx->positions[0][i].pos);
  return out;
}

TEST(FdViewTasksTest, PositionsOfAPlainLevel) {
  TestPool pool(size_t(16) << 20);
  LevelRig rig(pool.mem(), fdtest::contrastCascadeB(1, {2, 2, 2, 2}, 0), 40, 30);
  ASSERT_TRUE(rig.ok());
  FdContext* ctx = rig.ctx();
  fdtest::setLevelFields(ctx, 1.0);
  ASSERT_EQ(ctx->levelWidth, 40);
  ASSERT_EQ(fdLevelPad(ctx), 0);
  std::vector<uint32_t> all = built(ctx, 1024);
  ASSERT_EQ(all.size(), 21u * 11u);
  EXPECT_EQ(all.front(), 0u);
  EXPECT_EQ(all.back(), (10u << 10) | 20u);
  // A face cleared from the mask: mask columns 10 to 14 of rows 5 to 9 hold
  // the centres of windows 10 to 19 of rows 0 to 9.
  FdImage* m = ctx->halfImage;
  for (int32_t r = 5; r <= 9; ++r) memset(m->data + r * m->step + 10, 0, 5);
  std::vector<uint32_t> fewer = built(ctx, 1024);
  EXPECT_EQ(fewer.size(), 21u * 11u - 100u);
  std::vector<uint8_t> mask(20 * 15);
  for (int32_t r = 0; r < 15; ++r) memcpy(&mask[r * 20], m->data + r * m->step, 20);
  EXPECT_EQ(fewer, referencePositions(ctx, mask, 20, 15, 1024));
  // A step of 1.5 pixels and a larger scale.
  ctx->workWidth = 200, ctx->workHeight = 150;
  m->width = 100, m->height = 75;
  vtrtest::FillRandom(m->data, size_t(m->step) * 75, 3);
  for (int32_t i = 0; i < m->step * 75; ++i) m->data[i] &= 1;
  mask.assign(100 * 75, 0);
  for (int32_t r = 0; r < 75; ++r) memcpy(&mask[r * 100], m->data + r * m->step, 100);
  for (double p : {1.0, 1.2, 1.44, 2.0736, 3.1}) {
    fdtest::setLevelFields(ctx, p);
    const int32_t step = fdScanStep(ctx->levelScaleQ10);
    EXPECT_EQ(built(ctx, step), referencePositions(ctx, mask, 100, 75, step)) << p;
  }
}

TEST(FdViewTasksTest, PositionsOfAPaddedLevel) {
  TestPool pool(size_t(16) << 20);
  LevelRig rig(pool.mem(), fdtest::contrastCascadeB(1, {2, 2, 2, 2}, 0), 200, 150);
  ASSERT_TRUE(rig.ok());
  FdContext* ctx = rig.ctx();
  // The mask of exactly its size in a block of its own, so that a read
  // before or past it is an overrun.
  const int32_t mw = 100, mh = 75;
  std::vector<uint8_t> mask(size_t(mw) * mh);
  FdImage own = {int32_t(sizeof(FdImage)), mw, mh, FD_DEPTH_8U, 1, mw, nullptr};
  FdImage* kept = ctx->halfImage;
  ctx->halfImage = &own;
  for (uint32_t seed : {5u, 6u}) {
    vtrtest::FillRandom(mask.data(), mask.size(), seed);
    for (uint8_t& b : mask) b = (b & 3) != 0;
    std::vector<uint8_t> copy = mask;
    own.data = copy.data();
    // Scales whose levels are 24 pixels or less high, padded by 10 on each
    // side: 1.2^k from k = 10 (13 x 10 ... 28 x 21 without padding).
    for (double p = 1.2 * 1.2 * 1.2 * 1.2 * 1.2 * 1.2 * 1.2 * 1.2 * 1.2; p < 30; p *= 1.2) {
      fdtest::setLevelFields(ctx, p);
      if (fdLevelPad(ctx) == 0) continue;
      ctx->levelWidth += 20;
      ctx->levelHeight += 20;
      const int32_t step = fdScanStep(ctx->levelScaleQ10);
      std::vector<uint32_t> got = built(ctx, step);
      EXPECT_EQ(got, referencePositions(ctx, mask, mw, mh, step)) << p;
      EXPECT_FALSE(got.empty()) << p;
    }
  }
  // Position (0, 0) of the first level of a 320 x 240 image (k = 10956):
  // its column term is 53 - 49 = 4; at (0, 0) itself 53 - 54 = -1, clamped.
  fdtest::setLevelFields(ctx, 1.2 * 1.2 * 1.2 * 1.2 * 1.2 * 1.2 * 1.2 * 1.2 * 1.2 * 1.2 * 1.2 * 1.2 * 1.2);
  ASSERT_EQ(ctx->levelScaleQ10, 10956);
  mask.assign(mask.size(), 0);
  mask[0] = 1;
  std::vector<uint8_t> copy = mask;
  own.data = copy.data();
  ctx->levelWidth += 20;
  ctx->levelHeight += 20;
  std::vector<uint32_t> got = built(ctx, 1024);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], 0u);
  ctx->halfImage = kept;
}

// What a run of view tasks leaves: every output, the kept counts and the
// kept entries.
struct TaskState {
  std::vector<std::vector<FdCandidate>> outputs;
  std::vector<int32_t> kept;
  std::vector<uint32_t> positions;
  bool operator==(const TaskState&) const = default;
};

TaskState stateOf(FdContext* ctx) {
  TaskState s;
  for (int32_t v = 0; v < FD_TASKS; ++v) s.outputs.push_back(fdtest::elements(fdViewOutput(ctx, v)));
  for (int32_t g = 0; g < FD_GROUPS; ++g)
    for (int32_t v = 0; v < FD_TASKS; ++v) {
      s.kept.push_back(ctx->keptCounts[g][v]);
      for (int32_t i = 0; i < ctx->keptCounts[g][v]; ++i)
        s.positions.push_back(ctx->taskBuffers[v][fdKeptBlockStart(ctx, g + 1, v) + i].pos);
    }
  return s;
}

TEST(FdViewTasksTest, WhenALevelIsPrepared) {
  TestPool pool(size_t(16) << 20);
  for (int32_t mode : {2, 10, 5}) {
    // No window passes a stage: the tasks cost little.
    LevelRig rig(pool.mem(), fdtest::contrastCascadeB(1, {2, 2, 2, 2}, 1 << 30), 200, 150, mode);
    ASSERT_TRUE(rig.ok());
    FdContext* ctx = rig.ctx();
    fdtest::prepareLevel(ctx, 1.2);
    int32_t cycle[FD_GROUPS];
    const int32_t n = fdGroupCycle(mode, cycle);
    for (int32_t lock : {0, 1}) {
      for (int32_t scanMode : {0, 1}) {
        for (int32_t i = 0; i < n; ++i) {
          ctx->groupLock = lock;
          ctx->scanMode = scanMode;
          ctx->group = cycle[i];
          ctx->positionCounts[0] = 7;
          ctx->keptCounts[3][4] = 9;
          fdRunViewTasks(pool.mem(), ctx, rig.faces(), &ctx->result);
          // Full scans prepare at the cycle's first group, at every group
          // of a locked search and in single-group modes.
          const bool prepared = scanMode == 0 && (i == 0 || lock != 0);
          EXPECT_EQ(ctx->positionCounts[0] != 7, prepared)
              << "mode " << mode << " group " << cycle[i] << " lock " << lock << " scan " << scanMode;
          EXPECT_EQ(ctx->keptCounts[3][4] == 0, prepared);
        }
      }
    }
    // The table holds every 1.5-pixel position of the level's full mask,
    // each with its norm.
    ctx->scanMode = 0;
    ctx->group = cycle[0];
    fdRunViewTasks(pool.mem(), ctx, rig.faces(), &ctx->result);
    const int32_t columns = (ctx->levelWidth - 20) * 1024 / 1536 + 1;
    const int32_t rows = (ctx->levelHeight - 20) * 1024 / 1536 + 1;
    EXPECT_EQ(ctx->positionCounts[0], columns * rows);
    EXPECT_NE(ctx->positions[0][5].norm, 0);
    // A level smaller than the window: nothing at all.
    const TaskState before = stateOf(ctx);
    ctx->levelWidth = 19;
    ctx->positionCounts[0] = 7;
    fdRunViewTasks(pool.mem(), ctx, rig.faces(), &ctx->result);
    EXPECT_EQ(ctx->positionCounts[0], 7);
    EXPECT_TRUE(stateOf(ctx) == before);
  }
}

uint64_t fnv(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  return h;
}

// Two full-scan levels and their re-test levels in mode 2 (groups 1 to 3),
// the state after each group.
std::vector<TaskState> scanLevels(LevelRig& rig, CvxMemHandle mem) {
  FdContext* ctx = rig.ctx();
  std::vector<TaskState> states;
  const double scales[4] = {1.2 * 1.2 * 1.2, 1.2 * 1.2, 1.2, 1.0};
  for (int32_t level = 0; level < 4; ++level) {
    ctx->scanMode = level % 2;
    fdtest::prepareLevel(ctx, scales[level]);
    for (int32_t g = 1; g <= 3; ++g) {
      ctx->group = g;
      fdRunViewTasks(mem, ctx, rig.faces(), &ctx->result);
      states.push_back(stateOf(ctx));
    }
  }
  return states;
}

TEST(FdViewTasksTest, OneWorkerEqualsFive) {
  TestPool pool(size_t(32) << 20);
  const fdc::CascadeB cascade = fdtest::contrastCascadeB(12, {3, 4, 6, 8, 10}, -6000);
  LevelRig five(pool.mem(), cascade, 200, 150), one(pool.mem(), cascade, 200, 150);
  ASSERT_TRUE(five.ok());
  ASSERT_TRUE(one.ok());
  FdContext* c1 = one.ctx();
  peDestroy(c1->pool);
  c1->pool = peCreate(pool.mem(), 1);
  ASSERT_NE(c1->pool, nullptr);
  ASSERT_EQ(c1->pool->workerCount, 1);
  // A found face excludes its windows; part of the mask is cleared.
  for (LevelRig* rig : {&five, &one}) {
    FdFaceTable* faces = rig->faces();
    faces->count = 1;
    faces->flags[0] = 1;
    faces->rects[0] = {120, 40, 159, 79};
    FdImage* m = rig->ctx()->halfImage;
    for (int32_t r = 50; r < 60; ++r) memset(m->data + r * m->step, 0, 40);
  }
  const std::vector<TaskState> a = scanLevels(five, pool.mem());
  const std::vector<TaskState> b = scanLevels(one, pool.mem());
  ASSERT_EQ(a.size(), b.size());
  uint64_t h = 0xcbf29ce484222325ull;
  size_t hits = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(a[i] == b[i]) << "after group " << i;
    for (const auto& out : a[i].outputs) h = fnv(h, out.data(), out.size() * sizeof(FdCandidate));
    h = fnv(h, a[i].kept.data(), a[i].kept.size() * 4);
    h = fnv(h, a[i].positions.data(), a[i].positions.size() * 4);
  }
  for (const auto& out : a.back().outputs) hits += out.size();
  size_t kept = 0;
  for (int32_t k : a[2].kept) kept += size_t(k);
  printf("hits of the fixed levels %zu, kept after the first level %zu, hash %016llx\n", hits, kept,
         static_cast<unsigned long long>(h));
  EXPECT_GT(hits, 400u);
  EXPECT_GT(kept, 100u);
  // The same on every platform.
  EXPECT_EQ(h, 0x338c8a7dfcd4869dull);
}

}  // namespace
