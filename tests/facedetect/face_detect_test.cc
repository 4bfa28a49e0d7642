// The detector's interface: arguments, the geometry of a call (seen by a
// search seam), the export of the face table, memory budgets and
// out-of-memory paths, and the record layouts of the 32-bit target.
#include "facedetect/face_detect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "cascade_fixtures.h"
#include "detector_fixtures.h"
#include "facedetect/window_scan.h"
#include "support/memory.h"

namespace {

using fdtest::BlankImage;
using fdtest::Detector;
using fdtest::FaceList;
using fdtest::ScopedSearch;
using vtrtest::TestPool;

// 1.2^k by repeated products, as the pyramid start counts them.
double power12(int32_t k) {
  // Every product rounds, so the factors are multiplied in one at a time; pow could differ in the
  // last bits. With k = 0 the loop does not run and the result is 1.0.
  double x = 1.0;
  for (int32_t i = 0; i < k; ++i) x *= 1.2;
  return x;
}

// Refusals must leave no trace: fdInit may not touch the out pointer or keep memory, and fdDetect
// may not touch the result list or the caller's record, nor reach the search.
TEST(FdDetectorTest, RefusesBadParameters) {
  TestPool pool(size_t(16) << 20);
  // A non-null value that is only compared, never dereferenced, so a write of either null or a
  // real pointer by a failing fdInit would show.
  FaceDetector* const sentinel = reinterpret_cast<FaceDetector*>(uintptr_t(0x40));
  // One argument is bad in each pair: scales 9, 52, 0 and -3 come with a good face count, and the
  // count 0 with the good scale 16.
  for (auto [scale, maxFaces] : {std::pair{9, 5}, {52, 5}, {16, 0}, {0, 5}, {-3, 5}}) {
    FaceDetector* det = sentinel;
    EXPECT_EQ(fdInit(pool.mem(), &det, 2, scale, maxFaces), FD_ERR_PARAM) << scale << " " << maxFaces;
    EXPECT_EQ(det, sentinel);
  }
  EXPECT_EQ(fdInit(pool.mem(), nullptr, 2, 16, 5), FD_ERR_PARAM);
  EXPECT_EQ(pool.live(), 0);
  // Detector's destructor relies on this: after a failed fdInit its pointer is still null and is
  // passed on as it is.
  EXPECT_EQ(fdUninit(pool.mem(), nullptr), 0);

  Detector det(pool.mem(), 10);
  ASSERT_EQ(det.rc(), FD_OK);
  FaceList faces;
  BlankImage blank(64, 48);
  int32_t searched = 0;
  // The comma expression counts the call and returns 0, so a picture that slipped past the
  // argument checks would be seen in searched.
  ScopedSearch seam([&](CvxMemHandle, FaceDetector*) { return ++searched, 0; });
  EXPECT_EQ(fdtest::detectWith(pool.mem(), det.get(), nullptr, &faces.list), FD_ERR_PARAM);
  EXPECT_EQ(fdtest::detectWith(pool.mem(), nullptr, &blank.img, &faces.list), FD_ERR_PARAM);
  EXPECT_EQ(fdtest::detectWith(pool.mem(), det.get(), &blank.img, nullptr), FD_ERR_PARAM);
  // Records the detector cannot read, each changed from a good one.
  struct Case {
    const char* what;
    void (*spoil)(PlanarImage*);
  };
  const Case cases[] = {
      {"gray8", [](PlanarImage* i) { i->format = IMG_FMT_GRAY8; }},
      {"bayer", [](PlanarImage* i) { i->format = IMG_FMT_BAYER16_RGGB; }},
      {"no chroma", [](PlanarImage* i) { i->plane[1] = nullptr; }},
      {"no luma", [](PlanarImage* i) { i->plane[0] = nullptr; }},
      {"planar without V",
       [](PlanarImage* i) { i->format = IMG_FMT_YUV420P, i->plane[2] = nullptr; }},
      {"zero width", [](PlanarImage* i) { i->width = 0; }},
      {"negative height", [](PlanarImage* i) { i->height = -2; }},
      {"side 32768", [](PlanarImage* i) { i->width = 32768; }},
      {"side 32768 high", [](PlanarImage* i) { i->height = 32768; }},
  };
  for (const Case& c : cases) {
    // A fresh copy of the record per case keeps one case's damage out of the next. Only the record
    // is copied; its plane pointers still lead to blank's bytes.
    PlanarImage img = blank.img;
    c.spoil(&img);
    const PlanarImage before = img;
    EXPECT_EQ(fdtest::detectWith(pool.mem(), det.get(), &img, &faces.list), FD_ERR_PARAM) << c.what;
    EXPECT_EQ(memcmp(&img, &before, sizeof(img)), 0) << c.what;
  }
  // Checked once after all the refusals, null arguments included: the -1 presets of FaceList must
  // have survived every call.
  EXPECT_EQ(faces.list.count, -1);
  EXPECT_EQ(faces.codes[0], -1);
  EXPECT_EQ(searched, 0);
}

// What the search finds in the context of one call.
struct CallGeometry {
  bool searched = false;
  int32_t imageWidth = 0, imageHeight = 0;  // of the caller's record
  float ratio = 0;
  int32_t workWidth = 0, workHeight = 0, maskWidth = 0, maskHeight = 0;
  // The preset -1 is neither 0 nor a pyramid scale, the two values the test expects, so a bound
  // that was not copied cannot pass.
  double pyrScale = 0, serialBound = -1;
};

// Runs one call and copies the context from inside the search, because the record holds the
// reduced size only while the call runs. The seam writes to the local g by reference, which is
// sound since ScopedSearch uninstalls it before g goes away.
CallGeometry geometryOf(CvxMemHandle mem, FaceDetector* det, int32_t w, int32_t h,
                        int32_t* rc) {
  CallGeometry g;
  ScopedSearch seam([&](CvxMemHandle, FaceDetector* d) {
    FdContext* ctx = d->context;
    g.searched = true;
    // Read through the caller's own record. For a 641 x 481 picture this gives 640 x 480 here,
    // while the checks after the call want 641 x 481 back.
    g.imageWidth = ctx->image->width;
    g.imageHeight = ctx->image->height;
    EXPECT_EQ(ctx->imageWidth, g.imageWidth);
    EXPECT_EQ(ctx->imageHeight, g.imageHeight);
    g.ratio = ctx->ratio;
    g.workWidth = ctx->workWidth;
    g.workHeight = ctx->workHeight;
    g.maskWidth = ctx->halfImage->width;
    g.maskHeight = ctx->halfImage->height;
    g.pyrScale = ctx->pyrScale;
    g.serialBound = ctx->serialBound;
    // The storages have to exist before the search is entered, as the search makes its sequences
    // on them.
    EXPECT_NE(ctx->callStorage, nullptr);
    for (FdStorage* s : ctx->taskStorages) EXPECT_NE(s, nullptr);
    return 0;
  });
  BlankImage img(w, h);
  FaceList faces;
  *rc = fdtest::detectWith(mem, det, &img.img, &faces.list);
  EXPECT_EQ(img.img.width, w);
  EXPECT_EQ(img.img.height, h);
  // FaceList presets -1. A search that finds nothing writes 0, while a picture too elongated to
  // search returns FD_OK and leaves the -1.
  EXPECT_EQ(faces.list.count, g.searched ? 0 : -1) << "out untouched when not searched";
  return g;
}

// Scale 16 gives a longest working side of 320. For 700 x 100 the ratio is 700 / 320 = 2.1875, the
// height 100 / 2.1875 = 45.7 rounds to 46, and the mask is half of that, 160 x 23. Working sides
// are even: 633 / 2 = 316.5 ends as 316. Sides are made even before the shape limit of 7 is
// applied, so 701 x 100 passes as 700 x 100 but 702 x 100 does not.
TEST(FdDetectorTest, GeometryOfACall) {
  TestPool pool(size_t(16) << 20);
  Detector det(pool.mem(), 16);
  ASSERT_EQ(det.rc(), FD_OK);
  struct Case {
    int32_t w, h;
    bool searched;
    int32_t sw, sh;  // the record during the call
    float ratio;
    int32_t ww, wh, mw, mh;
  };
  const Case cases[] = {
      {640, 640, true, 640, 633, 2.0f, 320, 316, 160, 158},  // a square loses 1 % of its height
      {641, 481, true, 640, 480, 2.0f, 320, 240, 160, 120},  // odd sides lose a column and a row
      {700, 100, true, 700, 100, 2.1875f, 320, 46, 160, 23},  // ratio 7 exactly
      {701, 100, true, 700, 100, 2.1875f, 320, 46, 160, 23},
      {100, 701, true, 100, 700, 2.1875f, 46, 320, 23, 160},
      {702, 100, false, 0, 0, 0, 0, 0, 0, 0},
      {100, 702, false, 0, 0, 0, 0, 0, 0, 0},
      {4000, 3000, true, 4000, 3000, 12.5f, 320, 240, 160, 120},
      {3200, 1800, true, 3200, 1800, 10.0f, 320, 180, 160, 90},
      {300, 200, true, 300, 200, 1.0f, 300, 200, 150, 100},  // smaller than L: ratio 1
      {321, 321, true, 320, 316, 1.0f, 320, 316, 160, 158},
  };
  for (const Case& c : cases) {
    int32_t rc = -1;
    CallGeometry g = geometryOf(pool.mem(), det.get(), c.w, c.h, &rc);
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    EXPECT_EQ(rc, FD_OK);
    ASSERT_EQ(g.searched, c.searched);
    // For a picture that is not searched g still holds its defaults, so there is nothing further
    // to compare.
    if (!c.searched) continue;
    EXPECT_EQ(g.imageWidth, c.sw);
    EXPECT_EQ(g.imageHeight, c.sh);
    // Exact comparison works because these ratios, such as 2.1875 and 12.5, have exact float
    // values.
    EXPECT_EQ(g.ratio, c.ratio);
    EXPECT_EQ(g.workWidth, c.ww);
    EXPECT_EQ(g.workHeight, c.wh);
    EXPECT_EQ(g.maskWidth, c.mw);
    EXPECT_EQ(g.maskHeight, c.mh);
  }
  // Pyramid starts: d = (min side - 1) / 20 and the powers of 1.2 below it.
  int32_t rc;
  // The shorter working side counts, not that of the picture: 4000 x 3000 works at 320 x 240, so d
  // = 239 / 20 = 11.95. The power grows until it passes d (1.2^14 = 12.84) and is then divided by
  // 1.2 once, which leaves 1.2^13 = 10.70.
  CallGeometry g = geometryOf(pool.mem(), det.get(), 4000, 3000, &rc);
  EXPECT_DOUBLE_EQ(g.pyrScale, power12(14) / 1.2);  // d = 11.95
  EXPECT_DOUBLE_EQ(g.pyrScale, power12(13));
  EXPECT_EQ(g.serialBound, 0.0);
  // The working height is 180, so d = 179 / 20 = 8.95, just above 1.2^12 = 8.92; the next power,
  // 10.70, is too large.
  g = geometryOf(pool.mem(), det.get(), 3200, 1800, &rc);  // d = 8.95
  EXPECT_DOUBLE_EQ(g.pyrScale, power12(12));
  EXPECT_EQ(g.serialBound, g.pyrScale);
  // Here 1.0 already exceeds d = 19 / 20, so no product is taken and the one division still
  // happens, giving a start below 1.
  g = geometryOf(pool.mem(), det.get(), 40, 20, &rc);  // d = 0.95
  EXPECT_EQ(g.pyrScale, 1.0 / 1.2);
  EXPECT_EQ(g.serialBound, 0.0);
}

// Fixes the state fdInit leaves before any picture has been seen. Several checks are pointer
// differences, which pin how the buffers are laid out relative to each other.
TEST(FdDetectorTest, InitialState) {
  TestPool pool(size_t(16) << 20);
  Detector det(pool.mem(), 16, 4, 3);
  ASSERT_EQ(det.rc(), FD_OK);
  const FdContext* ctx = det.ctx();
  // The result record lies inside the context, so it is valid only as long as the detector is.
  EXPECT_EQ(det.get()->result, &ctx->result);
  EXPECT_EQ(ctx->taskCount, 5);
  EXPECT_EQ(ctx->workWidth, 320);
  EXPECT_EQ(ctx->imageWidth, 320);
  EXPECT_EQ(ctx->ratio, 1.0f);
  EXPECT_EQ(ctx->inputFormat, uint32_t(IMG_FMT_YUV420P));
  EXPECT_EQ(ctx->group, 2);  // modes 4 and 5 start at group mode - 2
  EXPECT_EQ(ctx->marginX, 149);
  EXPECT_EQ(ctx->centre[0], 64);
  EXPECT_EQ(ctx->centre[1], 93);
  EXPECT_EQ(ctx->centre[2], 254);
  EXPECT_EQ(ctx->centre[3], 227);
  // The value lies 2^-23 below 1 and is exact in a double, so plain equality is enough.
  EXPECT_EQ(ctx->minScale, 1.0 - std::ldexp(1.0, -23));
  EXPECT_EQ(ctx->halfImage->width, 160);
  EXPECT_EQ(ctx->integral->width, 1024);
  EXPECT_EQ(ctx->integralSq->height, 323);
  EXPECT_EQ(ctx->planes[0]->step, 324);
  // The planes lie back to back: 320 rows of 324 bytes put plane 1 at 103680 bytes past plane 0.
  EXPECT_EQ(ctx->planes[1]->data, ctx->planes[0]->data + 320 * 324);
  // The position tables start at 0, q^2, 1.5 q^2 and 1.75 q^2 (q = 149).
  EXPECT_EQ(ctx->positions[1] - ctx->positions[0], 22201);
  // Offsets count elements and are cut, not rounded: 1.5 x 22201 = 33301.5 gives 33301, and 1.75 x
  // 22201 = 38851.75 gives 38851.
  EXPECT_EQ(ctx->positions[2] - ctx->positions[0], 33301);
  EXPECT_EQ(ctx->positions[3] - ctx->positions[0], 38851);
  // Each task buffer spans 320 x 320 = 102400 elements, one for every pixel of the largest working
  // image.
  EXPECT_EQ(ctx->taskBuffers[1] - ctx->taskBuffers[0], 102400);
  EXPECT_EQ(ctx->modelBlock, nullptr);
  EXPECT_EQ(ctx->arena->spillCount, 0);
  const FdFaceTable* t = det.faces();
  // The table is a single block: flags start right behind the header, and classes, the last array,
  // ends exactly at the size computed for 33 slots when maxFaces is 3.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(t->flags), reinterpret_cast<const uint8_t*>(t + 1));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(t->classes) + 4 * 33,
            reinterpret_cast<const uint8_t*>(t) + fdFaceTableBytes(33));
  Detector other(pool.mem(), 10, 1, 3);
  ASSERT_EQ(other.rc(), FD_OK);
  EXPECT_EQ(other.ctx()->orientMode, 11);  // any other mode is stored as 11
}

// The orientation codes of the view classes, by code.
const std::map<int32_t, std::vector<int32_t>> kCodeClasses = {
    {1, {15, 16, 17, 18}}, {5, {19, 21, 24}},  {12, {20, 22, 23}}, {2, {31, 32, 33, 34}},
    {7, {35, 37, 40}},     {6, {36, 38, 39}},  {3, {47, 48, 49, 50}}, {11, {51, 53, 56}},
    {10, {52, 54, 55}},    {4, {63, 64, 65, 66}}, {9, {67, 69, 72}},  {8, {68, 70, 71}},
};

// A face table of n slots over vectors.
struct TableOf {
  // The table t points into the vectors, so the object must stay where it is: a copy's t would
  // still lead to the original's storage. The count starts at 0 and is set by the test.
  explicit TableOf(int32_t n) : flags(n), values(n), classes(n), rects(n) {
    t = {0, rects.data(), flags.data(), values.data(), classes.data()};
  }
  std::vector<int32_t> flags, values, classes;
  std::vector<FaceRect> rects;
  FdFaceTable t;
};

// Sends every class from 0 to 89 through one export and compares code, box and flag, with one
// removed slot to show that the output closes the gap.
TEST(FdDetectorTest, ExportsCodesAndSquares) {
  int32_t sq[4];
  // The width sets the half side: a box 40 wide and 20 high becomes 40 x 40 about its centre.
  fdSquareBox(sq, 10, 20, 50, 40, 1.0f);  // centre (30, 30), half trunc(20 + 0.5)
  EXPECT_EQ(std::vector<int32_t>(sq, sq + 4), (std::vector<int32_t>{10, 10, 50, 50}));
  // With the odd width 39 the centre is still 30 and the half side before the factor still 20; 1.5
  // x 20 = 30 then gives 0 to 60.
  fdSquareBox(sq, 10, 20, 49, 40, 1.5f);  // centre (30, 30), half trunc(30 + 0.5)
  EXPECT_EQ(std::vector<int32_t>(sq, sq + 4), (std::vector<int32_t>{0, 0, 60, 60}));

  // Turns the table round, from class to code. Classes listed nowhere stay out of the map and are
  // expected to get code 0.
  std::map<int32_t, int32_t> expected;
  for (const auto& [code, classes] : kCodeClasses)
    for (int32_t c : classes) expected[c] = code;
  // The highest listed class is 72, so 90 slots also cover the gaps between the groups and the
  // classes beyond them.
  const int32_t n = 90;
  TableOf table(n);
  for (int32_t c = 0; c < n; ++c) {
    table.flags[c] = 1;
    table.classes[c] = c;
    table.rects[c] = {10, 20, 50, 40};
  }
  table.t.count = n;
  table.flags[5] = 0;  // a removed face
  std::vector<FaceRect> rects(n);
  std::vector<int32_t> codes(n, -1);
  FaceDetectResult result{rects.data(), 0, codes.data()};
  fdExportFaces(&result, &table.t);
  ASSERT_EQ(result.count, n - 1);
  // c walks the slots and i the exported faces. They part at the removed slot 5: class 6 is found
  // at result index 5.
  for (int32_t c = 0, i = 0; c < n; ++c) {
    if (c == 5) {
      EXPECT_EQ(table.flags[c], 0);
      continue;
    }
    // Export marks a face it has written by raising its flag from 1 to 2, whereas a removed slot
    // keeps its 0.
    EXPECT_EQ(table.flags[c], 2);
    const int32_t code = expected.count(c) ? expected[c] : 0;
    EXPECT_EQ(codes[i], code) << "class " << c;
    // Codes 0 to 4 get the square box and 5 to 12 keep the box as found.
    const bool squared = code == 0 || (code >= 1 && code <= 4);
    const FaceRect want = squared ? FaceRect{10, 10, 50, 50} : FaceRect{10, 20, 50, 40};
    EXPECT_EQ(memcmp(&rects[i], &want, sizeof(want)), 0) << "class " << c;
    ++i;
  }
  // The count still holds 89 from the export above, so an empty table has to overwrite it with 0.
  table.t.count = 0;
  fdExportFaces(&result, &table.t);
  EXPECT_EQ(result.count, 0);
}

// Follows faces from the table to the caller: cut to maxFaces, squared where the code asks for it,
// then scaled from working to image pixels.
TEST(FdDetectorTest, FacesComeBackInImagePixels) {
  TestPool pool(size_t(16) << 20);
  Detector det(pool.mem(), 16, 2, 5);
  ASSERT_EQ(det.rc(), FD_OK);
  // The search leaves seven faces: class 36 keeps its box (code 6), 33 and
  // 0 are squared (codes 2 and 0), 19 and 20 keep theirs (codes 5 and 12).
  ScopedSearch seam([](CvxMemHandle, FaceDetector* d) {
    FdFaceTable* t = d->faces;
    const int32_t classes[7] = {36, 33, 0, 19, 20, 64, 52};
    for (int32_t i = 0; i < 7; ++i) {
      t->flags[i] = 1;
      t->classes[i] = classes[i];
      // Shifting each box by i makes every face distinct, so a wrong order or a wrong face kept by
      // the cut would show.
      t->rects[i] = {10 + i, 20, 30 + i, 50};
    }
    t->count = 7;
    return 0;
  });
  BlankImage img(4000, 3000);
  FaceList faces;
  ASSERT_EQ(fdtest::detectWith(pool.mem(), det.get(), &img.img, &faces.list), FD_OK);
  ASSERT_EQ(faces.list.count, 5);  // cut to maxFaces
  EXPECT_EQ(det.ctx()->result.count, 5);
  // trunc(12.5 x 1024) = 12800: c x 12800 >> 10.
  auto scaled = [](int32_t c) { return c * 12800 >> 10; };
  const FaceRect want[5] = {
      {scaled(10), scaled(20), scaled(30), scaled(50)},
      {scaled(11), scaled(25), scaled(31), scaled(45)},  // centre (21, 35), half 10
      {scaled(12), scaled(25), scaled(32), scaled(45)},  // centre (22, 35), half 10
      {scaled(13), scaled(20), scaled(33), scaled(50)},
      {scaled(14), scaled(20), scaled(34), scaled(50)},
  };
  const int32_t codes[5] = {6, 2, 0, 5, 12};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(faces.codes[i], codes[i]) << i;
    EXPECT_EQ(memcmp(&faces.rects[i], &want[i], sizeof(FaceRect)), 0)
        << i << ": " << faces.rects[i].left << " " << faces.rects[i].top << " "
        << faces.rects[i].right << " " << faces.rects[i].bottom;
  }
}

// Memory use is measured as the drop in the largest free block since the pool was new, once after
// fdInit and once inside the search, when the storages of the call exist too.
TEST(FdDetectorTest, BuiltinsFitTheirManagers) {
  for (auto [scale, mib] : {std::pair{16, 10}, {32, 30}}) {
    TestPool pool(size_t(mib) << 20);
    const int64_t limit = int64_t(mib) << 20;
    const int64_t start = fdtest::largestFree(pool.mem(), limit);
    Detector det(pool.mem(), scale);
    ASSERT_EQ(det.rc(), FD_OK) << scale;
    EXPECT_EQ(det.ctx()->arena->spillCount, 0);
    const int64_t afterInit = start - fdtest::largestFree(pool.mem(), limit);
    int64_t inCall = 0;
    ScopedSearch seam([&](CvxMemHandle mem, FaceDetector*) {
      inCall = start - fdtest::largestFree(mem, limit);
      return 0;
    });
    BlankImage img(4000, 3000);
    FaceList faces;
    EXPECT_EQ(fdtest::detectWith(pool.mem(), det.get(), &img.img, &faces.list), FD_OK);
    printf("scale %d in %d MiB: %lld bytes after fdInit (arena %d), %lld during fdDetect\n", scale,
           mib, static_cast<long long>(afterInit), det.ctx()->arena->capacity,
           static_cast<long long>(inCall));
    EXPECT_LT(inCall, limit);
  }
}

TEST(FdDetectorTest, InitOutOfMemoryFreesEverything) {
  TestPool pool;
  FaceDetector* const sentinel = reinterpret_cast<FaceDetector*>(uintptr_t(0x40));
  FaceDetector* det = sentinel;
  bool sawModel = false, sawMemory = false;
  vtrtest::ForEachAllocFailureIn(
      pool,
      [&] {
        // Reset for each run, because a run that succeeds leaves a pointer to a detector already
        // freed, and the check below compares with the sentinel.
        det = sentinel;
        int32_t rc = fdInit(pool.mem(), &det, 2, 10, 5);
        // Only a successful fdInit hands over a detector to free; after a failure det is still the
        // sentinel, which must not reach fdUninit.
        if (rc == FD_OK) fdUninit(pool.mem(), det);
        return rc;
      },
      [&](int32_t rc, int64_t n, bool injected) {
        if (!injected) {
          EXPECT_EQ(rc, FD_OK) << n;
          return;
        }
        // A loader that runs out of memory reports a cascade it cannot load.
        EXPECT_TRUE(rc == FD_ERR_NOMEM || rc == FD_ERR_MODEL) << n << ": " << rc;
        EXPECT_EQ(det, sentinel) << n;
        // Gathered over all runs to prove that the injected failures hit both the cascade loaders
        // and the detector's own allocations.
        sawModel |= rc == FD_ERR_MODEL;
        sawMemory |= rc == FD_ERR_NOMEM;
      });
  EXPECT_TRUE(sawModel);
  EXPECT_TRUE(sawMemory);
}

TEST(FdDetectorTest, DetectOutOfMemoryReleasesStorages) {
  TestPool pool(size_t(16) << 20);
  Detector det(pool.mem(), 10);
  ASSERT_EQ(det.rc(), FD_OK);
  // A search that makes sequences on every storage and fills them, and
  // leaves the releasing to fdDetect.
  ScopedSearch seam([](CvxMemHandle mem, FaceDetector* d) {
    FdContext* ctx = d->context;
    // One call storage and FD_TASKS task storages fill the six places; a change of FD_TASKS has to
    // be followed here.
    FdStorage* storages[6] = {ctx->callStorage};
    for (int32_t i = 0; i < FD_TASKS; ++i) storages[i + 1] = ctx->taskStorages[i];
    for (FdStorage* s : storages) {
      FdSeq* seq = fdSeqCreate(0, int32_t(sizeof(FdSeq)), int32_t(sizeof(FdCandidate)), s, mem);
      FdCandidate c = {};
      // A sequence that could not be made is null and skipped. The 400 pushes ignore failures, so
      // that running out of memory here costs candidates but not the call.
      for (int32_t k = 0; seq != nullptr && k < 400; ++k) fdSeqPush(seq, &c, mem);
    }
    return 0;
  });
  BlankImage img(64, 48);
  FaceList faces;
  vtrtest::ForEachAllocFailureIn(
      pool,
      [&] {
        // An earlier run may have left 0 here, which would hide whether this one wrote the count.
        faces.list.count = -1;
        return fdtest::detectWith(pool.mem(), det.get(), &img.img, &faces.list);
      },
      [&](int32_t rc, int64_t n, bool injected) {
        // Holds after every run, failed or not: fdDetect releases whatever storages it managed to
        // make and clears the pointers.
        EXPECT_EQ(det.ctx()->callStorage, nullptr);
        for (FdStorage* s : det.ctx()->taskStorages) EXPECT_EQ(s, nullptr);
        // Storages that cannot be made: 4 with nothing written; later
        // failures lose hits only.
        const bool storage = injected && n <= 6;
        // The six storages are the first allocations of a call. A failure at n = 6 therefore stops
        // it before the search with the count still -1, while one at n = 7 falls inside the search
        // and the call ends with FD_OK and 0 faces.
        EXPECT_EQ(rc, storage ? FD_ERR_NOMEM : FD_OK) << n;
        EXPECT_EQ(faces.list.count, storage ? -1 : 0) << n;
      });
}

TEST(FdDetectorTest, RecordLayouts) {
  printf("FdFaceTable %zu bytes + 28 per slot, FdViewTaskArgs x 5 %zu bytes, FdContext %zu\n",
         sizeof(FdFaceTable), 5 * sizeof(FdViewTaskArgs), sizeof(FdContext));
  // A slot takes three 4-byte values (flag, value, class) and a 16-byte box, 28 bytes together.
  // The difference of two sizes cancels the header, whose pointers vary with the target, so this
  // check holds on all of them.
  EXPECT_EQ(fdFaceTableBytes(35) - fdFaceTableBytes(34), 28);
#if defined(__arm__)
  // With 4-byte pointers the header is a count and four pointers, 20 bytes, so 35 slots come to
  // 1000.
  EXPECT_EQ(fdFaceTableBytes(35), 20 + 28 * 35);
  EXPECT_EQ(5 * sizeof(FdViewTaskArgs), 260u);
#endif
}

}  // namespace
