// The search driver: level schedules, padding, locks per mode and the final
// fill-up through a recording level scan; compaction; serial norms after a
// verification; and whole detections with the hand-built pattern cascades
// (faces in three orientations, images without faces, repeats, one worker
// against five, out-of-memory sweeps, the same boxes on every platform).
#include "facedetect/search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

#include "detector_fixtures.h"
#include "facedetect/integral.h"
#include "facedetect/window_scan.h"
#include "pattern_fixtures.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fdtest::BlankImage;
using fdtest::Detector;
using fdtest::FaceList;
using fdtest::PatternSet;
using fdtest::ScopedSearch;
using vtrtest::TestPool;

// One call of the level scan.
struct Call {
  double pyrScale;
  bool serial;
  int32_t scanMode, group, levelWidth, levelHeight, q10;
};

// A level scan that scans nothing but records its calls; it can pretend to
// keep positions on full-scan pool levels, and drop a found face (a box of
// three hits, verified at once) into a group at a scale.
struct Recorder {
  std::vector<Call> calls;
  bool keep = false;
  int32_t faceGroup = 0;
  double faceBelow = 0.0;
  bool faceDone = false;
  std::function<void(CvxMemHandle, FdContext*, FdFaceTable*, bool)> extra;
};

void recordingScan(CvxMemHandle mem, FdContext* ctx, FdFaceTable* faces, FaceDetectResult*,
                   bool serial, void* user) {
  Recorder* r = static_cast<Recorder*>(user);
  r->calls.push_back({ctx->pyrScale, serial, ctx->scanMode, ctx->group, ctx->levelWidth,
                      ctx->levelHeight, ctx->levelScaleQ10});
  const int32_t g = ctx->group;
  if (r->keep && !serial && ctx->scanMode == 0) ctx->keptCounts[g - 1][0] = 1;
  if (!r->faceDone && g == r->faceGroup && ctx->pyrScale <= r->faceBelow) {
    const FdCandidate face = {50, 16 * g, 100, 60, 40, 40, 3};
    fdSeqPush(ctx->confirmed[g - 1], &face, mem);
    r->faceDone = true;
  }
  if (r->extra) r->extra(mem, ctx, faces, serial);
}

// fdDetect of a blank w x h image with the recording scan; the context's
// group after the search in *group.
FaceList recordSearch(CvxMemHandle mem, FaceDetector* det, int32_t w, int32_t h, Recorder* rec,
                      int32_t* group = nullptr,
                      std::function<void(FdContext*)> before = nullptr) {
  ScopedSearch seam([&](CvxMemHandle m, FaceDetector* d) {
    if (before) before(d->context);
    int32_t rc = fdSearchFrame(m, d, d->context->callStorage, nullptr, 0, recordingScan, rec);
    if (group != nullptr) *group = d->context->group;
    return rc;
  });
  BlankImage img(w, h);
  FaceList faces;
  EXPECT_EQ(fdtest::detectWith(mem, det, &img.img, &faces.list), FD_OK);
  return faces;
}

// The levels of a recorded search: scale, serial, scan mode.
struct Level {
  double scale;
  bool serial;
  int32_t scanMode;
  std::vector<int32_t> groups;
};
std::vector<Level> levelsOf(const Recorder& r) {
  std::vector<Level> out;
  for (const Call& c : r.calls) {
    if (out.empty() || out.back().scale != c.pyrScale)
      out.push_back({c.pyrScale, c.serial, c.scanMode, {}});
    out.back().groups.push_back(c.group);
  }
  return out;
}

double power12(int32_t k) {
  double x = 1.0;
  for (int32_t i = 0; i < k; ++i) x *= 1.2;
  return x;
}

TEST(FdSearchTest, LevelSchedules) {
  TestPool pool(size_t(16) << 20);
  PatternSet set;
  Detector det(pool.mem(), set.ptrs, 16, 2);
  ASSERT_EQ(det.rc(), FD_OK);
  // 320 x 240: 1.2^13 and 1.2^12 serial, then full scans at 1.2^11 (7.43)
  // ... 1.2 and re-tests at 1.2^10 (6.19) ... 1.0: 14 levels.
  Recorder rec;
  rec.keep = true;
  recordSearch(pool.mem(), det.get(), 4000, 3000, &rec);
  std::vector<Level> levels = levelsOf(rec);
  ASSERT_EQ(levels.size(), 14u);
  for (size_t i = 0; i < levels.size(); ++i) {
    const int32_t k = 13 - int32_t(i);
    EXPECT_NEAR(levels[i].scale, power12(k), 1e-9) << i;
    EXPECT_EQ(levels[i].serial, i < 2) << i;
    EXPECT_EQ(levels[i].scanMode, i < 2 ? 0 : (k & 1) == 0) << i;
    EXPECT_EQ(levels[i].groups, (std::vector<int32_t>{1, 2, 3})) << i;
  }
  // 29 x 22 padded.
  EXPECT_EQ(rec.calls.front().levelWidth, int32_t(320 / power12(13)) + 20);
  EXPECT_EQ(rec.calls.front().levelHeight, int32_t(240 / power12(13)) + 20);
  EXPECT_EQ(rec.calls.back().q10, 1024);
  // Nothing kept: every re-test is skipped, the last level is 1.2.
  Recorder bare;
  recordSearch(pool.mem(), det.get(), 4000, 3000, &bare);
  levels = levelsOf(bare);
  ASSERT_EQ(levels.size(), 8u);
  for (size_t i = 0; i < levels.size(); ++i) {
    const int32_t k = i < 2 ? 13 - int32_t(i) : 11 - 2 * int32_t(i - 2);
    EXPECT_NEAR(levels[i].scale, power12(k), 1e-9) << i;
    EXPECT_EQ(levels[i].scanMode, 0) << i;
  }
  // 320 x 180 starts at 1.2^12 with three serial levels.
  Recorder wide;
  recordSearch(pool.mem(), det.get(), 3200, 1800, &wide);
  levels = levelsOf(wide);
  EXPECT_NEAR(levels[0].scale, power12(12), 1e-9);
  int32_t serial = 0;
  for (const Level& l : levels) serial += l.serial;
  EXPECT_EQ(serial, 3);
  // 320 x 316 ends at 0.9999999999999998, which is still searched, in Q10
  // 1023.
  Recorder square;
  square.keep = true;
  recordSearch(pool.mem(), det.get(), 640, 640, &square);
  EXPECT_EQ(square.calls.back().pyrScale, 0.9999999999999998);
  EXPECT_EQ(square.calls.back().q10, 1023);
  EXPECT_EQ(square.calls.back().scanMode, 1);
}

TEST(FdSearchTest, SmallLevelsArePadded) {
  TestPool pool(size_t(16) << 20);
  PatternSet set;
  Detector det(pool.mem(), set.ptrs, 10, 2);
  ASSERT_EQ(det.rc(), FD_OK);
  // A 24 x 30 image is one level at scale 1, moved 10 pixels in and framed
  // with 128: 44 x 50.
  Recorder rec;
  std::vector<uint8_t> plane;
  rec.extra = [&](CvxMemHandle, FdContext* ctx, FdFaceTable*, bool) {
    if (!plane.empty()) return;
    const FdImage* p = ctx->planes[0];
    for (int32_t y = 0; y < 50; ++y)
      for (int32_t x = 0; x < 44; ++x) plane.push_back(p->data[y * p->step + x]);
  };
  ScopedSearch seam([&](CvxMemHandle m, FaceDetector* d) {
    FdImage* work = d->context->workImage;
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 24; ++x) work->data[y * work->step + x] = uint8_t(3 * x + 5 * y);
    return fdSearchFrame(m, d, d->context->callStorage, nullptr, 0, recordingScan, &rec);
  });
  BlankImage img(24, 30);
  FaceList faces;
  ASSERT_EQ(fdtest::detectWith(pool.mem(), det.get(), &img.img, &faces.list), FD_OK);
  ASSERT_EQ(levelsOf(rec).size(), 1u);
  EXPECT_EQ(rec.calls[0].levelWidth, 44);
  EXPECT_EQ(rec.calls[0].levelHeight, 50);
  EXPECT_TRUE(rec.calls[0].serial);
  ASSERT_EQ(plane.size(), 44u * 50u);
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 44; ++x) {
      const bool inside = x >= 10 && x < 34 && y >= 10 && y < 40;
      ASSERT_EQ(plane[size_t(y) * 44 + x], inside ? uint8_t(3 * (x - 10) + 5 * (y - 10)) : 128)
          << x << "," << y;
    }
  // A 25 x 25 level is not padded.
  Recorder plain;
  recordSearch(pool.mem(), det.get(), 24, 30, &plain, nullptr, [](FdContext* ctx) {
    ctx->workWidth = ctx->workHeight = 25;
  });
  EXPECT_EQ(plain.calls[0].levelWidth, 25);
  EXPECT_EQ(plain.calls[0].levelHeight, 25);
}

TEST(FdSearchTest, LocksPerMode) {
  TestPool pool(size_t(16) << 20);
  PatternSet set;
  struct Case {
    int32_t mode, faceGroup;
    std::vector<int32_t> lockLevel;  // groups scanned at the level of the face
    int32_t steps;                   // pyramid steps from there to the next level
    std::vector<int32_t> later;      // groups of every later level
    bool locks;
  };
  const Case cases[] = {
      {2, 0, {1, 2, 3}, 1, {1, 2, 3}, false},
      {2, 2, {1, 2}, 1, {2}, true},     // the single-group step only
      {2, 3, {1, 2, 3}, 2, {3}, true},  // both steps, and the group stays 3
      {2, 1, {1}, 1, {1}, true},
      {10, 0, {3, 1, 2}, 1, {3, 1, 2}, false},
      {10, 3, {3}, 2, {3}, true},  // its first group is the cycle length
      {10, 2, {3, 1, 2}, 1, {2}, true},
      {8, 4, {1, 2, 3, 4}, 2, {4}, true},
      {8, 2, {1, 2}, 1, {2}, true},
      {11, 4, {3, 1, 2, 4}, 2, {4}, true},
      {4, 2, {2}, 1, {2}, false},  // single-group modes never lock
      {6, 4, {4}, 1, {4}, false},
      {9, 1, {1}, 1, {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " face in group " << c.faceGroup);
    Detector det(pool.mem(), set.ptrs, 16, c.mode);
    ASSERT_EQ(det.rc(), FD_OK);
    Recorder rec;
    rec.keep = true;
    rec.faceGroup = c.faceGroup;
    rec.faceBelow = 6.0;  // the re-test level at 1.2^10
    int32_t group = 0;
    FaceList faces = recordSearch(pool.mem(), det.get(), 4000, 3000, &rec, &group);
    const std::vector<Level> levels = levelsOf(rec);
    size_t at = 0;
    while (at < levels.size() && levels[at].scale > 6.0) ++at;
    ASSERT_LT(at + 1, levels.size());
    EXPECT_EQ(levels[at].groups, c.lockLevel);
    EXPECT_NEAR(levels[at + 1].scale, levels[at].scale / power12(c.steps), 1e-9);
    for (size_t i = at + 1; i < levels.size(); ++i) EXPECT_EQ(levels[i].groups, c.later) << i;
    EXPECT_EQ(det.ctx()->groupLock, c.locks ? 1 : 0);
    if (c.faceGroup != 0) {
      EXPECT_EQ(faces.list.count, 1);
      EXPECT_EQ(group, c.faceGroup);
    }
  }
}

TEST(FdSearchTest, FinalFillUp) {
  TestPool pool(size_t(16) << 20);
  PatternSet set;
  Detector det(pool.mem(), set.ptrs, 16, 2);
  ASSERT_EQ(det.rc(), FD_OK);
  // Single hits left waiting: only a score above 100 fills the table.
  Recorder rec;
  rec.extra = [](CvxMemHandle mem, FdContext* ctx, FdFaceTable*, bool) {
    if (ctx->candidates->total != 0 || ctx->pyrScale < 10.0 || ctx->group != 1) return;
    const FdCandidate hits[3] = {{100, 16, 20, 20, 30, 30, 1},
                                 {101, 16, 200, 20, 30, 30, 1},
                                 {150, 33, 100, 150, 30, 30, 1}};
    for (const FdCandidate& h : hits) fdSeqPush(ctx->candidates, &h, mem);
  };
  FaceList faces = recordSearch(pool.mem(), det.get(), 4000, 3000, &rec);
  // No group gives a face, so the hits stay candidates; the highest scores
  // come first, squared and scaled by 12.5: 150 (class 33 became 31, code
  // 2), then 101 (class 15, code 1).
  ASSERT_EQ(faces.list.count, 2);
  EXPECT_EQ(faces.codes[0], 2);
  EXPECT_EQ(faces.rects[0].top, (150 * 12800) >> 10);
  EXPECT_EQ(faces.codes[1], 1);
  EXPECT_EQ(faces.rects[1].left, (200 * 12800) >> 10);
  // Five verified faces: the table is full and nothing more is added.
  Recorder five;
  five.extra = [](CvxMemHandle mem, FdContext* ctx, FdFaceTable*, bool) {
    if (ctx->pyrScale < 10.0 || ctx->group != 1) return;
    for (int32_t i = 0; i < 5; ++i) {
      const FdCandidate face = {40, 16, 10 + 60 * i, 100, 40, 40, 3};
      fdSeqPush(ctx->confirmed[0], &face, mem);
    }
    const FdCandidate strong = {900, 16, 150, 10, 30, 30, 1};
    fdSeqPush(ctx->candidates, &strong, mem);
  };
  faces = recordSearch(pool.mem(), det.get(), 4000, 3000, &five);
  ASSERT_EQ(faces.list.count, 5);
  for (int32_t i = 0; i < 5; ++i) EXPECT_NE(faces.rects[i].top, (10 * 12800) >> 10) << i;
}

TEST(FdSearchTest, CompactFaces) {
  // Flags of the slots before and after; maxFaces 5 (slots 5 and on are
  // not looked at).
  struct Case {
    std::vector<int32_t> before, after;
    int32_t count;
  };
  const Case cases[] = {
      {{1, 0, 2, 0, 1, 1}, {1, 1, 2, 0, 0, 1}, 3},
      {{0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}, 0},  // no phantom face
      {{0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 0, 0}, 1},
      {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, 5},
      {{1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0}, 4},
      {{0, 2, 0, 1, 0, 0}, {1, 2, 0, 0, 0, 0}, 2},
  };
  TestPool pool(size_t(16) << 20);
  PatternSet set;
  Detector det(pool.mem(), set.ptrs, 10, 2, 5);
  ASSERT_EQ(det.rc(), FD_OK);
  for (const Case& c : cases) {
    FdFaceTable* t = det.faces();
    for (int32_t i = 0; i < 6; ++i) {
      t->flags[i] = c.before[size_t(i)];
      t->rects[i] = {i, i, i + 10, i + 10};
      t->classes[i] = 16 + i;
      t->values[i] = i & 1;
    }
    t->count = 6;
    fdCompactFaces(t, det.ctx());
    EXPECT_EQ(t->count, c.count);
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(t->flags[i], c.after[size_t(i)]) << i;
    // Moved slots carry their box, class and value along.
    for (int32_t i = 0; i < c.count; ++i) {
      const int32_t from = t->classes[i] - 16;
      EXPECT_EQ(t->rects[i].left, from);
      EXPECT_EQ(t->values[i], from & 1);
      EXPECT_EQ(c.before[size_t(from)] != 0, true);
    }
  }
}

TEST(FdSearchTest, SerialNormsSurviveVerification) {
  TestPool pool(size_t(16) << 20);
  PatternSet set;
  Detector det(pool.mem(), set.ptrs, 10, 2);
  ASSERT_EQ(det.rc(), FD_OK);
  // The real scan; after each serial group the squares integral is spoilt
  // as a verification would leave it, and the next group's norms must be
  // those of the level.
  int32_t checked = 0;
  Recorder rec;
  rec.extra = [&](CvxMemHandle mem, FdContext* ctx, FdFaceTable* faces, bool serial) {
    fdScanGroup(mem, ctx, faces, &ctx->result, serial, nullptr);
    if (!serial) return;
    const int32_t g = ctx->group, n = ctx->positionCounts[g - 1];
    std::vector<FdPosition> table(ctx->positions[g - 1], ctx->positions[g - 1] + n);
    const FdImage* plane = ctx->planes[0];
    fdIntegralSq(plane->data, plane->step, reinterpret_cast<int16_t*>(ctx->integral->data),
                 ctx->integral->step, reinterpret_cast<int32_t*>(ctx->integralSq->data),
                 ctx->integralSq->step, ctx->levelWidth, ctx->levelHeight);
    fdWindowNorms(ctx->scanModels[0], 4, table.data(), n);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(table[size_t(i)].norm, ctx->positions[g - 1][i].norm);
    checked += n;
    memset(ctx->integralSq->data, 0x5A, size_t(51) * ctx->integralSq->step);
  };
  ScopedSearch seam([&](CvxMemHandle m, FaceDetector* d) {
    return fdSearchFrame(m, d, d->context->callStorage, nullptr, 0, recordingScan, &rec);
  });
  fdtest::Picture pic = fdtest::flatPicture(200, 150, 90);
  vtrtest::FillRandom(pic.y.data(), pic.y.size(), 3);
  fdtest::FormatImage img(pic, IMG_FMT_NV21);
  FaceList faces;
  ASSERT_EQ(fdtest::detectWith(pool.mem(), det.get(), &img.img, &faces.list), FD_OK);
  EXPECT_GT(checked, 100);
}

// Whole detections with the pattern cascades.

FaceList detect(CvxMemHandle mem, FaceDetector* det, const fdtest::Picture& pic,
                uint32_t format = IMG_FMT_NV21, int32_t* rc = nullptr) {
  fdtest::FormatImage img(pic, format);
  FaceList faces;
  const int32_t r = fdDetect(mem, det, &img.img, &faces.list, nullptr, 0, 0, 0);
  if (rc != nullptr) *rc = r;
  EXPECT_EQ(r, FD_OK);
  return faces;
}

// A scene of pattern faces on a textured, partly skin-coloured ground.
fdtest::Picture scene(uint32_t seed) {
  fdtest::Picture pic = fdtest::flatPicture(200, 150, 100);
  vtrtest::Rng rng(seed);
  for (int32_t y = 0; y < 150; ++y)
    for (int32_t x = 0; x < 200; ++x)
      pic.y[size_t(y) * 200 + x] = uint8_t(60 + (x / 9 + y / 7) % 5 * 25 + rng.below(30));
  fdtest::drawPatternFace(&pic, 10, 40, 72, 1);
  fdtest::drawPatternFace(&pic, 100, 10, 54, 1);
  fdtest::drawPatternFace(&pic, 110, 90, 51, 1);
  return pic;
}

std::string describe(const FaceList& f) {
  std::ostringstream s;
  for (int32_t i = 0; i < f.list.count; ++i) {
    const FaceRect& r = f.rects[size_t(i)];
    s << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << " code "
      << f.codes[size_t(i)] << "} ";
  }
  return s.str();
}

TEST(FdSearchTest, PatternFacesInEachGroup) {
  TestPool pool(size_t(16) << 20);
  PatternSet set;
  for (int32_t g = 1; g <= 3; ++g)
    for (int32_t side : {54, 72}) {
      Detector det(pool.mem(), set.ptrs, 10, 2);
      ASSERT_EQ(det.rc(), FD_OK);
      fdtest::Picture pic = fdtest::flatPicture(200, 150, 90);
      const int32_t x0 = 40 + 20 * g, y0 = 30;
      fdtest::drawPatternFace(&pic, x0, y0, side, g);
      const FaceList f = detect(pool.mem(), det.get(), pic);
      SCOPED_TRACE(testing::Message() << "group " << g << " side " << side << ": " << describe(f));
      ASSERT_EQ(f.list.count, 1);
      EXPECT_EQ(f.codes[0], g);
      const FaceRect& r = f.rects[0];
      EXPECT_NEAR(r.right - r.left, side, side / 4);
      EXPECT_NEAR((r.left + r.right) / 2, x0 + side / 2, side / 8 + 1);
      EXPECT_NEAR((r.top + r.bottom) / 2, y0 + side / 2, side / 8 + 1);
    }
}

TEST(FdSearchTest, NothingWithoutFaces) {
  TestPool pool(size_t(16) << 20);
  PatternSet set;
  Detector det(pool.mem(), set.ptrs, 10, 2);
  ASSERT_EQ(det.rc(), FD_OK);
  fdtest::Picture noise = fdtest::flatPicture(200, 150, 0);
  vtrtest::FillRandom(noise.y.data(), noise.y.size(), 11);
  fdtest::Picture blue = fdtest::flatPicture(200, 150, 90, false);
  fdtest::drawPatternFace(&blue, 60, 40, 56, 1, false);
  fdtest::Picture upside = fdtest::flatPicture(200, 150, 90);
  fdtest::drawPatternFace(&upside, 60, 40, 56, 4);  // group 4 is not in mode 2
  const struct {
    const char* what;
    fdtest::Picture pic;
  } cases[] = {
      {"grey", fdtest::flatPicture(200, 150, 128)},
      {"black", fdtest::flatPicture(200, 150, 0)},
      {"noise", noise},
      {"a face of a colour that is not skin", blue},
      {"an upside-down face", upside},
      {"21 x 21", fdtest::flatPicture(21, 21, 128)},
      {"2 x 2", fdtest::flatPicture(2, 2, 128)},
  };
  for (const auto& c : cases) {
    const FaceList f = detect(pool.mem(), det.get(), c.pic);
    EXPECT_EQ(f.list.count, 0) << c.what << ": " << describe(f);
  }
  // Beyond 7:1 nothing is searched and nothing written.
  fdtest::Picture strip = fdtest::flatPicture(702, 100, 90);
  fdtest::drawPatternFace(&strip, 300, 20, 60, 1);
  EXPECT_EQ(detect(pool.mem(), det.get(), strip).list.count, -1);
}

TEST(FdSearchTest, RepeatEqualsFreshAndOneWorkerEqualsFive) {
  TestPool pool(size_t(32) << 20);
  PatternSet set;
  const fdtest::Picture pic = scene(1);
  Detector fresh(pool.mem(), set.ptrs, 10, 2);
  ASSERT_EQ(fresh.rc(), FD_OK);
  const FaceList want = detect(pool.mem(), fresh.get(), pic);
  printf("scene: %s\n", describe(want).c_str());
  EXPECT_EQ(want.list.count, 3);
  Detector reused(pool.mem(), set.ptrs, 10, 2);
  ASSERT_EQ(reused.rc(), FD_OK);
  detect(pool.mem(), reused.get(), scene(2));
  fdtest::Picture other = fdtest::flatPicture(180, 120, 40);
  fdtest::drawPatternFace(&other, 30, 20, 70, 2);
  detect(pool.mem(), reused.get(), other, IMG_FMT_YUV420P);
  EXPECT_EQ(describe(detect(pool.mem(), reused.get(), pic)), describe(want));
  Detector single(pool.mem(), set.ptrs, 10, 2);
  ASSERT_EQ(single.rc(), FD_OK);
  peDestroy(single.ctx()->pool);
  single.ctx()->pool = peCreate(pool.mem(), 1);
  ASSERT_NE(single.ctx()->pool, nullptr);
  EXPECT_EQ(describe(detect(pool.mem(), single.get(), pic)), describe(want));
}

TEST(FdSearchTest, OutOfMemoryLeavesNothing) {
  PatternSet set;
  fdtest::Picture pic = fdtest::flatPicture(100, 80, 90);
  fdtest::drawPatternFace(&pic, 20, 12, 54, 1);
  fdtest::FormatImage img(pic, IMG_FMT_NV21);
  bool sawFace = false;
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        FaceDetector* det = nullptr;
        int32_t rc = fdInit(mem, &det, 2, 10, 5, set.ptrs);
        if (rc != FD_OK) return rc;
        FaceList faces;
        rc = fdDetect(mem, det, &img.img, &faces.list, nullptr, 0, 0, 0);
        sawFace |= rc == FD_OK && faces.list.count == 1;
        fdUninit(mem, det);
        return rc;
      },
      [&](int32_t rc, int64_t n, bool injected) {
        if (!injected) {
          EXPECT_EQ(rc, FD_OK) << n;
        }
        EXPECT_TRUE(rc == FD_OK || rc == FD_ERR_NOMEM || rc == FD_ERR_MODEL) << n << ": " << rc;
      });
  EXPECT_TRUE(sawFace);
}

uint64_t fnv(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  return h;
}

TEST(FdSearchTest, SameBoxesOnEveryPlatform) {
  TestPool pool(size_t(32) << 20);
  PatternSet set;
  Detector det(pool.mem(), set.ptrs, 10, 2);
  ASSERT_EQ(det.rc(), FD_OK);
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const FaceList f = detect(pool.mem(), det.get(), scene(seed), seed & 1 ? IMG_FMT_NV21 : IMG_FMT_NV12);
    h = fnv(h, &f.list.count, 4);
    h = fnv(h, f.rects.data(), sizeof(FaceRect) * size_t(f.list.count));
    h = fnv(h, f.codes.data(), 4 * size_t(f.list.count));
  }
  printf("hash %016llx\n", static_cast<unsigned long long>(h));
  EXPECT_EQ(h, 0x7827eb9321cbb0a5ull);
}

}  // namespace
