// Segmentation of one face: the distance map against a brute-force
// city-block distance, the landmark geometry, the face-shaped prior, the
// half disc of the soft refinement, and whole segmentations of synthetic
// working images with their errors and failed allocations.
#include "facemask/segment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/fm_test.h"
#include "facemask/landmarks.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fmtest::Mat;
using fmtest::WorkImage;
using fmtest::Yuv;
using vtrtest::TestPool;

std::vector<int32_t> Pts(std::initializer_list<int32_t> v) { return v; }

TEST(FmSegmentTest, DistanceMapIsTheCityBlockDistanceToTheShapeBorder) {
  vtrtest::Rng rng(105);
  for (int trial = 0; trial < 60; ++trial) {
    const int32_t W = 1 + int32_t(rng.below(24)), H = 1 + int32_t(rng.below(20));
    TestPool pool{fmtest::kSmallPool};
    Mat tri(pool.mem(), W, H), dist(pool.mem(), W, H, 32);
    // Nothing, everything (no border at all: 2^30), or stripes of 200 and
    // 101 on 0 and 100 (at the threshold).
    const int32_t kind = trial % 4;
    tri.fill([&](int32_t x, int32_t y) {
      if (kind == 0) return 0;
      if (kind == 1) return 200;
      if ((x / 3 + y / 2 + trial) % 3 == 0) return rng.below(4) ? 200 : 101;
      return int32_t(rng.below(2)) * 100;
    });
    ASSERT_EQ(fmDistanceMap(tri.get(), dist.get()), FM_OK);
    auto in = [&](int32_t x, int32_t y) { return tri.at(x, y) > 100; };
    std::vector<std::pair<int32_t, int32_t>> border;
    for (int32_t y = 1; y + 1 < H; ++y) {
      for (int32_t x = 1; x + 1 < W; ++x) {
        bool b = false;
        for (int32_t dy = -1; dy <= 1; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) b = b || !in(x + dx, y + dy);
        }
        if (in(x, y) && b) border.push_back({x, y});
      }
    }
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        int32_t d = 1 << 30;
        for (auto [bx, by] : border) d = std::min(d, std::abs(bx - x) + std::abs(by - y));
        ASSERT_EQ(dist.i32(x, y), in(x, y) ? -d : d) << "trial " << trial << " at " << x << "," << y;
      }
    }
  }
  TestPool pool{fmtest::kSmallPool};
  Mat tri(pool.mem(), 4, 4), wrong(pool.mem(), 4, 3, 32);
  EXPECT_EQ(fmDistanceMap(nullptr, wrong.get()), FM_ERR_NULL);
  EXPECT_EQ(fmDistanceMap(tri.get(), wrong.get()), FM_ERR_BAD_VALUE);
}

TEST(FmSegmentTest, NeckDisc) {
  std::vector<FacePoint> p(16, FacePoint{0, 0});
  p[0] = {40, 50}, p[3] = {50, 50}, p[4] = {70, 50}, p[7] = {80, 50};  // E = (60, 50)
  p[8] = {55, 80}, p[9] = {60, 80}, p[10] = {60, 80}, p[11] = {65, 80};  // Mo = (60, 80)
  int32_t c[2], r = 0;
  ASSERT_EQ(fmNeckDisc(p.data(), c, &r), FM_OK);
  EXPECT_EQ(c[0], 60);
  EXPECT_EQ(c[1], 80 + 3840 / 31);  // D = (0, 30), n = 31
  EXPECT_EQ(r, 128);
  // D = (30, 40): n = 51, centre Mo + (3840 / 51, 5120 / 51) = Mo + (75, 100).
  for (int32_t k = 8; k < 12; ++k) p[size_t(k)] = {90, 90};
  ASSERT_EQ(fmNeckDisc(p.data(), c, &r), FM_OK);
  EXPECT_EQ(c[0], 90 + 75);
  EXPECT_EQ(c[1], 90 + 100);
  EXPECT_EQ(fmNeckDisc(nullptr, c, &r), FM_ERR_NULL);
}

// A = (20, 40), B = (120, 40): d = 100, the chord's mid-point (70, 40).
TEST(FmSegmentTest, LandmarkEllipse) {
  std::vector<FacePoint> p(16, FacePoint{0, 0});
  p[12] = {20, 40}, p[13] = {120, 40};
  p[3] = p[4] = p[15] = {90, 80};  // Q: t = 20, E = Q - (100, 0) x 20 / 100 = (70, 80)
  p[14] = {70, 30};                // h = 50
  int32_t e[6];
  ASSERT_EQ(fmLandmarkEllipse(p.data(), e, 0.5f, 0.5f), FM_OK);
  EXPECT_EQ(Pts({e[0], e[1], e[2], e[3], e[4], e[5]}), Pts({145, 80, 70, 155, -5, 80}));
  // 0.2 in f32 is a little above 0.2: 70 - 60.0000038 truncates to 9.
  ASSERT_EQ(fmLandmarkEllipse(p.data(), e, 0.2f, 0.2f), FM_OK);
  EXPECT_EQ(Pts({e[0], e[1], e[2], e[3], e[4], e[5]}), Pts({130, 80, 70, 140, 9, 80}));
  // Turned a quarter: A-B down the image, P1 to its left.
  std::vector<FacePoint> q(16, FacePoint{0, 0});
  q[12] = {40, 20}, q[13] = {40, 120};
  q[3] = q[4] = q[15] = {80, 70};
  q[14] = {30, 70};
  ASSERT_EQ(fmLandmarkEllipse(q.data(), e, 0.5f, 0.5f), FM_OK);
  EXPECT_EQ(Pts({e[0], e[1], e[2], e[3], e[4], e[5]}), Pts({80, 145, 5, 70, 80, -5}));
  p[13] = p[12];
  EXPECT_EQ(fmLandmarkEllipse(p.data(), e, 0.2f, 0.2f), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmLandmarkEllipse(nullptr, e, 0.2f, 0.2f), FM_ERR_NULL);
}

TEST(FmSegmentTest, Points95To16) {
  std::vector<FacePoint> p(95);
  for (int32_t i = 0; i < 95; ++i) p[size_t(i)] = {i, 1000 + i};
  FacePoint out[16];
  ASSERT_EQ(fmPoints95To16(p.data(), out, 2000, 2000), FM_OK);
  const int32_t expect[16] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9, 68};
  for (int32_t k = 0; k < 16; ++k) {
    EXPECT_EQ(out[k].x, expect[k]) << k;
    EXPECT_EQ(out[k].y, 1000 + expect[k]) << k;
  }
  // Clamped into a 50 x 1040 image.
  ASSERT_EQ(fmPoints95To16(p.data(), out, 50, 1040), FM_OK);
  EXPECT_EQ(out[0].x, 39);
  EXPECT_EQ(out[4].x, 49);
  EXPECT_EQ(out[4].y, 1039);
  EXPECT_EQ(out[12].y, 1003);
  EXPECT_EQ(fmPoints95To16(nullptr, out, 50, 50), FM_ERR_NULL);
}

TEST(FmSegmentTest, FaceShape) {
  int32_t pts[6];
  uint8_t value = 0;
  // Box (10, 20)-(70, 100): w = 60, h = 80.
  FaceRecord rec{{10, 20, 70, 100}, 0, 0, nullptr};
  ASSERT_EQ(fmFaceShape(&rec, nullptr, pts, &value), FM_OK);
  EXPECT_EQ(Pts({pts[0], pts[1], pts[2], pts[3], pts[4], pts[5]}), Pts({16, 60, 40, 116, 64, 60}));
  EXPECT_EQ(value, 50);
  for (int32_t a : {45, 136, 224, 316}) {
    rec.angle = a;
    ASSERT_EQ(fmFaceShape(&rec, nullptr, pts, &value), FM_OK);
    EXPECT_EQ(pts[2], 40) << a;
  }
  for (int32_t a : {46, 90, 135, 225, 270, 315}) {
    rec.angle = a;
    ASSERT_EQ(fmFaceShape(&rec, nullptr, pts, &value), FM_OK);
    EXPECT_EQ(Pts({pts[0], pts[1], pts[2], pts[3], pts[4], pts[5]}), Pts({40, 92, 82, 60, 40, 28})) << a;
  }
  // Four points: eyes (20, 40), (50, 40), mouth (30, 70), (40, 70); G = (0, 30).
  FacePoint four[4] = {{20, 40}, {50, 40}, {30, 70}, {40, 70}};
  FaceRecord withFour{{10, 20, 70, 100}, 0, 4, four};
  ASSERT_EQ(fmFaceShape(&withFour, nullptr, pts, &value), FM_OK);
  EXPECT_EQ(Pts({pts[0], pts[1], pts[2], pts[3], pts[4], pts[5]}), Pts({10, 47, 35, 106, 60, 47}));
  EXPECT_EQ(value, 100);
  // Another count keeps the box's shape and value.
  FacePoint ten[10] = {};
  FaceRecord withTen{{10, 20, 70, 100}, 0, 10, ten};
  ASSERT_EQ(fmFaceShape(&withTen, nullptr, pts, &value), FM_OK);
  EXPECT_EQ(pts[3], 116);
  EXPECT_EQ(value, 50);
}

// Box (10, 20)-(70, 100): r = (i32) (140 x 0.22) = 30.
TEST(FmSegmentTest, CoreHalfDiscOnTheForeheadSide) {
  struct Case {
    int32_t angle;
    bool drawn;
    std::vector<int32_t> rect;
  } cases[] = {
      {0, true, {10, 22, 70, 52}},    // centre (40, 52): the rows above it
      {14, true, {10, 22, 70, 52}},   {15, false, {}},  {346, true, {10, 22, 70, 52}},
      {345, false, {}},               {30, false, {}},
      {90, true, {4, 30, 34, 90}},    // centre (34, 60): the columns left of it
      {76, true, {4, 30, 34, 90}},    {75, false, {}},  {105, false, {}},
      {180, true, {10, 68, 70, 98}},  // centre (40, 68): the rows below it
      {270, true, {46, 30, 76, 90}},  // centre (46, 60): the columns right of it
  };
  for (const Case& c : cases) {
    FaceRecord rec{{10, 20, 70, 100}, c.angle, 0, nullptr};
    int32_t rect[4], centre[2], r;
    ASSERT_EQ(fmCoreHalfDisc(&rec, 200, 200, rect, centre, &r), c.drawn) << c.angle;
    if (c.drawn) {
      EXPECT_EQ(Pts({rect[0], rect[1], rect[2], rect[3]}), c.rect) << c.angle;
      EXPECT_EQ(r, 30);
    }
  }
  // Clipped to the image; landmark centres and radii.
  FaceRecord rec{{10, 20, 70, 100}, 0, 0, nullptr};
  int32_t rect[4], centre[2], r;
  ASSERT_TRUE(fmCoreHalfDisc(&rec, 60, 40, rect, centre, &r));
  EXPECT_EQ(Pts({rect[0], rect[1], rect[2], rect[3]}), Pts({10, 22, 60, 40}));
  FacePoint four[4] = {{20, 40}, {50, 40}, {30, 70}, {40, 70}};
  FaceRecord withFour{{10, 20, 70, 100}, 0, 4, four};
  ASSERT_TRUE(fmCoreHalfDisc(&withFour, 200, 200, rect, centre, &r));
  EXPECT_EQ(Pts({centre[0], centre[1], r}), Pts({35, 40, 24}));  // 30 x 0.8
  std::vector<FacePoint> p16(16, FacePoint{0, 0});
  p16[0] = {20, 40}, p16[3] = {30, 40}, p16[4] = {50, 44}, p16[7] = {60, 44};
  p16[12] = {10, 60}, p16[13] = {70, 60};
  FaceRecord with16{{10, 20, 70, 100}, 0, 16, p16.data()};
  ASSERT_TRUE(fmCoreHalfDisc(&with16, 200, 200, rect, centre, &r));
  EXPECT_EQ(Pts({centre[0], centre[1], r}), Pts({40, 42, 39}));  // 60 x 0.65
  FacePoint ten[10] = {};
  FaceRecord withTen{{10, 20, 70, 100}, 0, 10, ten};
  ASSERT_TRUE(fmCoreHalfDisc(&withTen, 200, 200, rect, centre, &r));
  EXPECT_EQ(Pts({centre[0], centre[1], r}), Pts({0, 0, 0}));
}

// A working image of a synthetic face: an ellipse around (30, 34) of half
// axes 16 and 21 in 60 x 80, its box the ellipse's.
struct FaceWork {
  TestPool pool{size_t(8) << 20};
  WorkImage img{FM_FMT_YUYV, 60, 80};
  Mat out{pool.mem(), 60, 80};
  fmtest::FaceScene scene{30, 34, 16, 21};
  explicit FaceWork(uint32_t seed) {
    vtrtest::Rng rng(seed);
    fmtest::FillYuyv(img.get(), [&](int32_t x, int32_t y) {
      const double px = x + 0.5, py = y + 0.5, cx = (x & ~1) + 1.0;
      return Yuv{scene.luma(px, py, rng), scene.u(cx, py, rng), scene.v(cx, py, rng)};
    });
  }
};

TEST(FmSegmentTest, SegmentsASyntheticFace) {
  FaceWork w(1);
  FaceRecord rec{{14, 13, 46, 55}, 0, 0, nullptr};
  ASSERT_EQ(fmSegmentFace(w.pool.mem(), w.img.get(), &rec, w.out.get(), 0), FM_OK);
  int32_t inside = 0, insideSet = 0, outsideSet = 0;
  for (int32_t y = 0; y < 80; ++y) {
    for (int32_t x = 0; x < 60; ++x) {
      const bool set = w.out.at(x, y) > 127;
      if (w.scene.inside(x + 0.5, y + 0.5)) {
        ++inside;
        insideSet += set;
      } else {
        outsideSet += set;
      }
    }
  }
  EXPECT_GT(insideSet, inside * 9 / 10);
  EXPECT_LT(outsideSet, inside / 10);
  EXPECT_EQ(w.pool.live(), 3);
  // Angle 30 turns the soft refinement off and nothing else: the result is
  // the hard cut, and it differs from angle 0's only in angle 0's half disc
  // (or within the closing's reach of it).
  std::vector<uint8_t> hard;
  rec.angle = 30;
  ASSERT_EQ(fmSegmentFace(w.pool.mem(), w.img.get(), &rec, w.out.get(), 0), FM_OK);
  hard = w.out.bytes();
  EXPECT_TRUE(std::all_of(hard.begin(), hard.end(), [](uint8_t b) { return b == 0 || b == 255; }));
  rec.angle = 0;
  ASSERT_EQ(fmSegmentFace(w.pool.mem(), w.img.get(), &rec, w.out.get(), 0), FM_OK);
  int32_t rect[4], centre[2], r;
  ASSERT_TRUE(fmCoreHalfDisc(&rec, 60, 80, rect, centre, &r));
  for (int32_t y = 0; y < 80; ++y) {
    for (int32_t x = 0; x < 60; ++x) {
      const bool near = x >= rect[0] - 2 && x < rect[2] + 2 && y >= rect[1] - 2 && y < rect[3] + 2;
      if (!near) {
        ASSERT_EQ(w.out.at(x, y), hard[size_t(y * 60 + x)]) << x << "," << y;
      }
    }
  }
  // A non-zero flag draws no prior and skips the refinement.
  ASSERT_EQ(fmSegmentFace(w.pool.mem(), w.img.get(), &rec, w.out.get(), 1), FM_OK);
  const std::vector<uint8_t> flagged = w.out.bytes();
  EXPECT_TRUE(std::all_of(flagged.begin(), flagged.end(), [](uint8_t b) { return b == 0 || b == 255; }));
}

TEST(FmSegmentTest, LandmarksAndThreeByteImages) {
  // 16 landmarks: outer eye corners, mouth, chin and the face's sides.
  std::vector<FacePoint> p(16, FacePoint{30, 34});
  p[0] = {20, 26}, p[3] = {26, 26}, p[4] = {34, 26}, p[7] = {40, 26};
  p[8] = {26, 44}, p[9] = {30, 46}, p[10] = {30, 46}, p[11] = {34, 44};
  p[12] = {14, 34}, p[13] = {46, 34}, p[14] = {30, 54}, p[15] = {30, 40};
  p[2] = {30, 24};
  FaceWork w(2);
  FaceRecord rec{{14, 13, 46, 55}, 0, 16, p.data()};
  ASSERT_EQ(fmSegmentFace(w.pool.mem(), w.img.get(), &rec, w.out.get(), 0), FM_OK);
  EXPECT_GT(w.out.at(30, 34), 127);
  EXPECT_EQ(w.out.at(2, 75), 0);
  // The same scene as a code 16 image: seeds through a code 32 copy, a
  // three-byte cut, no refinement.
  WorkImage bgr(FM_FMT_BGR24, 60, 80);
  ASSERT_EQ(fmYuyvToBgr(w.img.get(), bgr.get()), FM_OK);
  FaceRecord plain{{14, 13, 46, 55}, 0, 0, nullptr};
  ASSERT_EQ(fmSegmentFace(w.pool.mem(), bgr.get(), &plain, w.out.get(), 0), FM_OK);
  EXPECT_EQ(w.out.at(30, 34), 255);
  EXPECT_EQ(w.out.at(2, 75), 0);
  EXPECT_EQ(w.pool.live(), 3);
}

TEST(FmSegmentTest, ErrorsAndFailedAllocations) {
  FaceWork w(3);
  FaceRecord rec{{14, 13, 46, 55}, 0, 0, nullptr};
  CvxMemHandle mem = w.pool.mem();
  EXPECT_EQ(fmSegmentFace(mem, nullptr, &rec, w.out.get(), 0), FM_ERR_NULL);
  EXPECT_EQ(fmSegmentFace(mem, w.img.get(), nullptr, w.out.get(), 0), FM_ERR_NULL);
  EXPECT_EQ(fmSegmentFace(mem, w.img.get(), &rec, nullptr, 0), FM_ERR_NULL);
  Mat small(mem, 59, 80);
  EXPECT_EQ(fmSegmentFace(mem, w.img.get(), &rec, small.get(), 0), FM_ERR_BAD_VALUE);
  // 16 landmarks whose points 12 and 13 coincide have no face ellipse.
  std::vector<FacePoint> same(16, FacePoint{30, 30});
  FaceRecord flat{{14, 13, 46, 55}, 0, 16, same.data()};
  EXPECT_EQ(fmSegmentFace(mem, w.img.get(), &flat, w.out.get(), 0), FM_ERR_BAD_VALUE);
  // Every allocation of a segmentation with 95 landmarks failing in turn.
  std::vector<FacePoint> p95(95, FacePoint{30, 34});
  for (int32_t k : {39, 45}) p95[size_t(k)] = {20, 26};
  for (int32_t k : {51, 57}) p95[size_t(k)] = {40, 26};
  p95[3] = {14, 34}, p95[15] = {46, 34}, p95[9] = {30, 54};
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle m) {
        Mat out(m, 60, 80);
        if (out.get() == nullptr) return int32_t(FM_ERR_NOMEM);
        FaceRecord r95{{14, 13, 46, 55}, 0, 95, p95.data()};
        return fmSegmentFace(m, w.img.get(), &r95, out.get(), 0);
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK) << "failing allocation " << n;
      });
}

}  // namespace
