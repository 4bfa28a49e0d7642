// The two-frame face task, run on the test's thread with the detector and
// the mask engine stood in for (and once with the real mask engine): the
// faces it takes, their boxes, the masks, its failures and the conversion
// of its work images.
#include "altengine/face_task_pair.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "facemask/fm_test.h"
#include "image/test_image.h"
#include "pair_fixture.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::At;
using vtrtest::FillPlane;
using vtrtest::ScopedFaceStubs;
using vtrtest::TestImage;
using vtrtest::TestPool;

// A task record over images of its own, with a private manager; the caller's
// faces, when given, come from `callerRects` and `callerValues`.
class Task {
 public:
  Task(int32_t w, int32_t h, int32_t scale = 4, size_t privateBytes = size_t(1) << 20)
      : pool_(size_t(24) * w * h + (size_t(1) << 20)), private_(privateBytes),
        ref_(pool_.mem(), w, h, IMG_FMT_YUV444P), dark_(pool_.mem(), w, h, IMG_FMT_YUV444P),
        nv21Dark_(pool_.mem(), w, h, IMG_FMT_NV21), nv21Ref_(pool_.mem(), w, h, IMG_FMT_NV21),
        maskA_(pool_.mem(), w, h, IMG_FMT_GRAY8), maskB_(pool_.mem(), w, h, IMG_FMT_GRAY8),
        other_(pool_.mem(), w, h, IMG_FMT_GRAY8), seed_(pool_.mem(), w, h, IMG_FMT_GRAY8),
        cut_(pool_.mem(), w, h, IMG_FMT_GRAY8) {
    for (int p = 0; p < 3; ++p) {
      FillPlane(ref_.get(), p, p == 0 ? 200 : 128);
      FillPlane(dark_.get(), p, p == 0 ? 120 : 128);
    }
    FillPlane(maskA_.get(), 0, 0);
    FillPlane(maskB_.get(), 0, 0);
    event_ = thrEventCreate();
    t.memory = private_.mem();
    t.event = event_;
    t.faces = nullptr;
    t.scale = scale;
    t.thumbDark = dark_.get();
    t.thumbRef = ref_.get();
    t.nv21Dark = nv21Dark_.get();
    t.nv21Ref = nv21Ref_.get();
    t.maskA = maskA_.get();
    t.maskB = maskB_.get();
    t.faceCountOut = &faceCount;
    t.maskOther = other_.get();
    t.seedMask = seed_.get();
    t.cutMask = cut_.get();
  }
  ~Task() { thrEventDestroy(0, event_); }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  void SetCallerFaces(std::vector<FaceRect> rects, std::vector<int32_t> values) {
    callerRects = std::move(rects);
    callerValues = std::move(values);
    caller = FaceDetectResult{callerRects.data(), int32_t(callerRects.size()), callerValues.data()};
    t.faces = &caller;
  }
  // Runs the task; its private manager must be empty again afterwards.
  int32_t Run() {
    faceCount = -1;
    const int32_t rc = altFaceTaskPair(&t);
    EXPECT_EQ(private_.live(), 0) << "the task left blocks in its manager";
    return rc;
  }
  bool Signalled() const { return event_->signalled == 1; }
  PlanarImage* ref() const { return ref_.get(); }
  PlanarImage* dark() const { return dark_.get(); }
  PlanarImage* maskA() const { return maskA_.get(); }
  PlanarImage* maskB() const { return maskB_.get(); }
  const TestPool& privatePool() const { return private_; }

  FaceTaskPair t{};
  int32_t faceCount = -1;
  std::vector<FaceRect> callerRects;
  std::vector<int32_t> callerValues;
  FaceDetectResult caller{};

 private:
  TestPool pool_;
  TestPool private_;
  TestImage ref_, dark_, nv21Dark_, nv21Ref_, maskA_, maskB_, other_, seed_, cut_;
  ThreadEvent* event_ = nullptr;
};

int64_t CountSet(const PlanarImage* m) {
  int64_t n = 0;
  for (int32_t y = 0; y < m->height; ++y) {
    for (int32_t x = 0; x < m->width; ++x) n += At(m, 0, x, y) != 0;
  }
  return n;
}

// Every pixel of m is 255 inside the boxes (bounds inclusive) and 0 outside.
void ExpectBoxes(const PlanarImage* m, const std::vector<FaceRect>& boxes) {
  for (int32_t y = 0; y < m->height; ++y) {
    for (int32_t x = 0; x < m->width; ++x) {
      bool in = false;
      for (const FaceRect& b : boxes) {
        in = in || (x >= b.left && x <= b.right && y >= b.top && y <= b.bottom);
      }
      ASSERT_EQ(At(m, 0, x, y), in ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(AltFaceTaskPair, NoFacesAndNoCallerFacesLeaveBothMasksClear) {
  ScopedFaceStubs stubs;
  Task task(64, 48);
  FillPlane(task.ref(), 0, 30);  // a dark reference is not taken without faces
  EXPECT_EQ(task.Run(), HDR_OK);
  EXPECT_EQ(task.faceCount, 0);
  EXPECT_EQ(CountSet(task.maskA()), 0);
  EXPECT_EQ(CountSet(task.maskB()), 0);
  EXPECT_TRUE(task.Signalled());
  EXPECT_EQ(stubs->initCalls, 1);
  EXPECT_EQ(stubs->detectCalls, 1);
  EXPECT_EQ(stubs->uninitCalls, 1);
  EXPECT_EQ(stubs->processCalls, 0);
}

// The detector's faces, with their codes in degrees and the side faces
// shrunk, and never the caller's.
TEST(AltFaceTaskPair, DetectorFacesBeatCallerFaces) {
  ScopedFaceStubs stubs;
  stubs->boxes = {{10, 10, 30, 30}, {40, 10, 60, 31}, {5, 40, 20, 60}};
  stubs->codes = {1, 2, 7};
  Task task(96, 80);
  task.SetCallerFaces({{1, 1, 5, 5}}, {0});
  EXPECT_EQ(task.Run(), HDR_OK);
  EXPECT_EQ(task.faceCount, 3);
  EXPECT_EQ(stubs->processCalls, 2);
  // Code 2: half 10, centre 20, q 8: rows 12 to 28.
  EXPECT_EQ(stubs->listRects,
            (std::vector<FaceRect>{{10, 10, 30, 30}, {40, 12, 60, 28}, {5, 40, 20, 60}}));
  EXPECT_EQ(stubs->listAngles, (std::vector<int32_t>{0, 90, 120}));
}

// The caller's boxes at 1/8 of the frame: doubled at work scale 4, as they
// are at scale 8; their values go to the mask engine unchanged. Codes 2 and
// 3 shrink, others do not.
TEST(AltFaceTaskPair, CallerFacesScaledToTheWorkImage) {
  struct Case {
    int32_t scale;
    int32_t value;
    FaceRect want;
  };
  const Case cases[] = {{4, 45, {20, 24, 40, 60}},
                        {8, 45, {10, 12, 20, 30}},
                        {4, 3, {20, 28, 40, 56}},  // half 18, centre 42, q 14
                        {8, 2, {10, 14, 20, 28}},  // half 9, centre 21, q 7
                        {8, 1, {10, 12, 20, 30}}};
  for (const Case& c : cases) {
    ScopedFaceStubs stubs;
    Task task(96, 80, c.scale);
    task.SetCallerFaces({{10, 12, 20, 30}}, {c.value});
    EXPECT_EQ(task.Run(), HDR_OK);
    EXPECT_EQ(task.faceCount, 1);
    EXPECT_EQ(stubs->listRects, std::vector<FaceRect>{c.want}) << c.scale << " " << c.value;
    EXPECT_EQ(stubs->listAngles, std::vector<int32_t>{c.value});
  }
}

// Seven caller faces give five; boxes beyond the work image are held inside
// it on all four sides, so the body ramps of codes 3 and 4 stay in the
// plane (the address sanitizer watches the writes).
TEST(AltFaceTaskPair, ManyCallerFacesAndBoxesBeyondTheImage) {
  for (int32_t firstCode : {3, 4}) {
    ScopedFaceStubs stubs;
    stubs->pattern = FaceRect{10, 10, 20, 20};
    Task task(64, 48, 8);
    task.SetCallerFaces({{100, 70, 120, 90}, {2, 2, 6, 6}, {60, 40, 200, 300}, {1, 1, 2, 2},
                         {3, 3, 4, 4}, {5, 5, 7, 7}, {8, 8, 9, 9}},
                        {firstCode, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(task.Run(), HDR_OK);
    EXPECT_EQ(task.faceCount, 5);
    ASSERT_EQ(stubs->listRects.size(), 5u);
    EXPECT_EQ(stubs->listRects[0], (FaceRect{63, 47, 63, 47}));
    EXPECT_EQ(stubs->listRects[2], (FaceRect{60, 40, 63, 47}));
    EXPECT_EQ(stubs->listRects[4], (FaceRect{3, 3, 4, 4}));
  }
}

TEST(AltFaceBodyRamp, BandsByCode) {
  TestPool pool(size_t(1) << 20);
  TestImage m(pool.mem(), 64, 48, IMG_FMT_GRAY8);
  // Code 1 with a box on the last row: one row, columns 16 .. 33 about 25.
  m.fill(0, [](int32_t, int32_t) { return 9; });
  altFaceBodyRamp(m.get(), FaceRect{20, 30, 29, 47}, 1);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const int32_t want = y == 47 && x >= 16 && x < 34 ? 255 - 2 * std::abs(x - 25) : 9;
      ASSERT_EQ(m.at(0, x, y), want) << x << "," << y;
    }
  }
  // Code 4 above a face at row 40, the band held to the plane: columns
  // max(-4, 0) = 0 to 14 (exclusive), m = 7.
  m.fill(0, [](int32_t, int32_t) { return 9; });
  altFaceBodyRamp(m.get(), FaceRect{0, 40, 9, 45}, 4);
  EXPECT_EQ(m.at(0, 7, 39), 254);
  EXPECT_EQ(m.at(0, 0, 39), 240);
  EXPECT_EQ(m.at(0, 13, 0), 255 - 40 - 12);
  EXPECT_EQ(m.at(0, 14, 39), 9);
  EXPECT_EQ(m.at(0, 7, 40), 9);
  // Code 3 at the left edge writes nothing; code 2 at the right edge one
  // column; codes without a body write nothing.
  m.fill(0, [](int32_t, int32_t) { return 9; });
  altFaceBodyRamp(m.get(), FaceRect{0, 10, 5, 20}, 3);
  altFaceBodyRamp(m.get(), FaceRect{50, 10, 63, 20}, 2);
  altFaceBodyRamp(m.get(), FaceRect{20, 10, 30, 20}, 5);
  int64_t changed = 0;
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) changed += m.at(0, x, y) != 9;
  }
  EXPECT_EQ(changed, 20);  // column 63, rows 5 to 24
  EXPECT_EQ(m.at(0, 63, 15), 255);
  EXPECT_EQ(m.at(0, 63, 5), 255 - 20);
  // Far from the centre line values fall below 0 and become 0: columns 25
  // to 299, m = 162.
  TestImage wide(pool.mem(), 300, 8, IMG_FMT_GRAY8);
  wide.fill(0, [](int32_t, int32_t) { return 9; });
  altFaceBodyRamp(wide.get(), FaceRect{100, 0, 250, 3}, 1);
  EXPECT_EQ(wide.at(0, 25, 7), 0);
  EXPECT_EQ(wide.at(0, 24, 7), 9);
  EXPECT_EQ(wide.at(0, 162, 7), 251);
  EXPECT_EQ(wide.at(0, 250, 3), 255 - 2 * 88);
  EXPECT_EQ(wide.at(0, 299, 3), 0);
}

// A reference of one luma gives a uniform map, which the guided filter
// keeps: 64 at least 255, 128 at least 127, 191 at least 1, 192 unchanged.
TEST(AltFaceTaskPair, DarkReferenceLevels) {
  struct Case {
    uint8_t luma, want;
  };
  for (const Case c : {Case{63, 255}, Case{64, 255}, Case{128, 127}, Case{191, 1},
                       Case{192, 0}}) {
    ScopedFaceStubs stubs;
    Task task(64, 48);
    FillPlane(task.ref(), 0, c.luma);
    task.SetCallerFaces({{2, 2, 8, 8}}, {0});
    EXPECT_EQ(task.Run(), HDR_OK);
    for (int32_t y = 0; y < 48; ++y) {
      for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(At(task.maskA(), 0, x, y), c.want) << int(c.luma);
    }
  }
  TestPool pool(size_t(1) << 20);
  TestImage m(pool.mem(), 8, 1, IMG_FMT_GRAY8), ref(pool.mem(), 8, 1, IMG_FMT_GRAY8);
  const uint8_t lumas[8] = {0, 63, 64, 128, 128, 191, 192, 255};
  const uint8_t before[8] = {0, 0, 0, 0, 200, 0, 10, 10};
  const uint8_t after[8] = {255, 255, 255, 127, 200, 1, 10, 10};
  for (int32_t x = 0; x < 8; ++x) {
    ref.at(0, x, 0) = lumas[x];
    m.at(0, x, 0) = before[x];
  }
  altFaceDarkReference(m.get(), ref.get());
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(m.at(0, x, 0), after[x]) << x;
}

// The mask engine writing 255 over a rectangle for both frames: the face
// region holds the rectangle and stays within the 16-pixel growth of the
// other frame's mask.
TEST(AltFaceTaskPair, PatternMaskGivesTheFaceRegion) {
  ScopedFaceStubs stubs;
  const FaceRect p{30, 20, 49, 39};
  stubs->pattern = p;
  Task task(96, 64);
  vtrtest::Rng rng(5);
  FillPlane(task.dark(), 1, [&](int32_t, int32_t) { return uint8_t(120 + rng.below(9)); });
  task.SetCallerFaces({{15, 10, 25, 20}}, {0});
  EXPECT_EQ(task.Run(), HDR_OK);
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 96; ++x) {
      const int32_t dx = x < p.left ? p.left - x : (x > p.right ? x - p.right : 0);
      const int32_t dy = y < p.top ? p.top - y : (y > p.bottom ? y - p.bottom : 0);
      const uint8_t b = At(task.maskB(), 0, x, y);
      ASSERT_TRUE(b == 0 || b == 255) << x << "," << y;
      if (dx == 0 && dy == 0) {
        ASSERT_EQ(b, 255) << x << "," << y;
      }
      if (dx + dy > 16) {
        ASSERT_EQ(b, 0) << x << "," << y;
      }
    }
  }
  EXPECT_GT(CountSet(task.maskA()), CountSet(task.maskB()));
}

TEST(AltFaceTaskPair, FailingDetector) {
  {
    ScopedFaceStubs stubs;
    stubs->initResult = FD_ERR_MODEL;
    Task task(64, 48);
    task.SetCallerFaces({{2, 2, 8, 8}}, {0});
    EXPECT_EQ(task.Run(), FD_ERR_MODEL);
    EXPECT_EQ(task.faceCount, 0);
    EXPECT_EQ(stubs->detectCalls, 0);
    EXPECT_EQ(stubs->uninitCalls, 0);
    EXPECT_FALSE(task.Signalled());
    EXPECT_EQ(CountSet(task.maskA()) + CountSet(task.maskB()), 0);
  }
  {
    ScopedFaceStubs stubs;
    stubs->detectResult = FD_ERR_NOMEM;
    stubs->boxes = {{10, 10, 20, 20}};
    stubs->codes = {1};
    Task task(64, 48);
    EXPECT_EQ(task.Run(), FD_ERR_NOMEM);
    EXPECT_EQ(task.faceCount, 0);
    EXPECT_EQ(stubs->uninitCalls, 1);
    EXPECT_EQ(CountSet(task.maskA()) + CountSet(task.maskB()), 0);
  }
}

// A failing fmCreate ends the task after the boxes: the count and the
// clamped boxes in pairMaskB stay, pairMaskA is clear.
TEST(AltFaceTaskPair, FailingMaskEngineKeepsTheBoxes) {
  ScopedFaceStubs stubs;
  stubs->createResult = FM_ERR_NOMEM;
  Task task(64, 48, 8);
  task.SetCallerFaces({{10, 12, 20, 30}, {50, 40, 90, 90}}, {0, 0});
  EXPECT_EQ(task.Run(), FM_ERR_NOMEM);
  EXPECT_EQ(task.faceCount, 2);
  EXPECT_TRUE(task.Signalled());
  ExpectBoxes(task.maskB(), {{10, 12, 20, 30}, {50, 40, 63, 47}});
  EXPECT_EQ(CountSet(task.maskA()), 0);
}

// Every failed allocation of the task's own: before the faces are known the
// count is 0 and both masks clear; after, the count and the boxes stay.
TEST(AltFaceTaskPair, EveryFailedAllocationOfItsManager) {
  ScopedFaceStubs stubs;
  stubs->pattern = FaceRect{20, 10, 40, 30};
  Task task(64, 48, 8);
  task.SetCallerFaces({{10, 12, 20, 30}}, {0});
  for (int64_t n = 1;; ++n) {
    FillPlane(task.maskA(), 0, 0);
    FillPlane(task.maskB(), 0, 0);
    const int64_t before = CvxTestAllocCountIn(task.t.memory);
    int32_t rc;
    {
      vtrtest::FailNthAllocIn fail(task.t.memory, n);
      rc = task.Run();
    }
    const int64_t made = CvxTestAllocCountIn(task.t.memory) - before;
    if (made < n) {
      EXPECT_EQ(rc, HDR_OK);
      break;
    }
    if (n <= 2) {
      EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
      EXPECT_EQ(task.faceCount, 0) << n;
      EXPECT_EQ(CountSet(task.maskB()), 0) << n;
    } else if (n <= 4) {
      EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
      EXPECT_EQ(task.faceCount, 1) << n;
      ExpectBoxes(task.maskB(), {{10, 12, 20, 30}});
    } else {
      // The cut, the box filter and the guided filter are not examined.
      EXPECT_EQ(rc, HDR_OK) << n;
      EXPECT_EQ(task.faceCount, 1) << n;
    }
    if (n <= 4) {
      EXPECT_EQ(CountSet(task.maskA()), 0) << n;
    }
  }
}

TEST(AltYuv444ToNv21, RoundedMeansVFirst) {
  TestPool pool(size_t(1) << 20);
  TestImage src(pool.mem(), 4, 2, IMG_FMT_YUV444P);
  const uint8_t u[2][4] = {{1, 1, 10, 20}, {2, 2, 30, 41}};
  const uint8_t v[2][4] = {{1, 2, 200, 200}, {3, 5, 201, 200}};
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      src.at(0, x, y) = uint8_t(10 * y + x);
      src.at(1, x, y) = u[y][x];
      src.at(2, x, y) = v[y][x];
    }
  }
  std::vector<uint8_t> Y(size_t(src.get()->pitch[0]) * 2, 0), VU(size_t(src.get()->pitch[0]), 0);
  uint8_t* vu = VU.data();
  altYuv444ToNv21(src.get(), Y.data(), &vu);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(Y[size_t(y) * src.get()->pitch[0] + x], 10 * y + x);
  }
  // V: (1 + 2 + 3 + 5 + 2) >> 2 = 3, (200 + 200 + 201 + 200 + 2) >> 2 = 200;
  // U: (1 + 1 + 2 + 2 + 2) >> 2 = 2 (1.5 rounds up), (10 + 20 + 30 + 41 + 2) >> 2 = 25.
  EXPECT_EQ(VU[0], 3);
  EXPECT_EQ(VU[1], 2);
  EXPECT_EQ(VU[2], 200);
  EXPECT_EQ(VU[3], 25);
}

TEST(FdOrientationDegrees, CodesInThirtyDegreeSteps) {
  const int32_t codes[12] = {1, 5, 6, 2, 7, 8, 4, 9, 10, 3, 11, 12};
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(fdOrientationDegrees(codes[i]), 30 * i) << codes[i];
  EXPECT_EQ(fdOrientationDegrees(0), 0);
  EXPECT_EQ(fdOrientationDegrees(13), 0);
  EXPECT_EQ(fdOrientationDegrees(-1), 0);
}

// With the real mask engine, a noisy skin-coloured ellipse whose box the
// caller gives: the face region covers the ellipse (shrunk by 4 pixels) and
// keeps within 32 pixels of it.
TEST(AltFaceTaskPair, RealMaskEngineFindsASyntheticFace) {
  ScopedFaceStubs stubs;
  stubs->realMaskEngine = true;
  const fmtest::FaceScene face{80, 60, 22, 30};
  Task task(160, 128, 4, size_t(8) << 20);
  vtrtest::Rng rng(18);
  for (int32_t y = 0; y < 128; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      const int32_t luma = face.luma(x + 0.5, y + 0.5, rng);
      const int32_t u = face.u(x + 0.5, y + 0.5, rng), v = face.v(x + 0.5, y + 0.5, rng);
      for (PlanarImage* img : {task.ref(), task.dark()}) {
        img->plane[1][int64_t(y) * img->pitch[1] + x] = uint8_t(u);
        img->plane[2][int64_t(y) * img->pitch[2] + x] = uint8_t(v);
      }
      task.ref()->plane[0][int64_t(y) * task.ref()->pitch[0] + x] = uint8_t(luma);
      task.dark()->plane[0][int64_t(y) * task.dark()->pitch[0] + x] = uint8_t(luma * 3 / 5);
    }
  }
  // The box (56, 32)-(102, 92) at work scale 4 is (28, 16)-(51, 46) at 1/8.
  task.SetCallerFaces({{28, 16, 51, 46}}, {0});
  EXPECT_EQ(task.Run(), HDR_OK);
  EXPECT_EQ(task.faceCount, 1);
  const fmtest::FaceScene core{80, 60, 22 - 4, 30 - 4};
  const fmtest::FaceScene reach{80, 60, 22 + 32, 30 + 32};
  int64_t inCore = 0, covered = 0;
  for (int32_t y = 0; y < 128; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      const bool set = At(task.maskB(), 0, x, y) != 0;
      if (core.inside(x + 0.5, y + 0.5)) {
        ++inCore;
        covered += set;
      }
      if (set) {
        ASSERT_TRUE(reach.inside(x + 0.5, y + 0.5)) << x << "," << y;
      }
    }
  }
  EXPECT_GE(covered * 10, inCore * 8) << covered << " of " << inCore;
  EXPECT_GT(CountSet(task.maskA()), 0);
}

}  // namespace
