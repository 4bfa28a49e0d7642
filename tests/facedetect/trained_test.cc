// The built-in trained cascades on small public-domain and CC0 fixtures
// (tests/facedetect/data, see its README): the face of the astronaut
// crop is found, nothing in the face-free crop, and a whole detection as the
// alternative engine runs it (mode 2, scale 16, 5 faces) peaks below the
// 10 MiB of its manager.
#include <gtest/gtest.h>

#include <cstdio>

#include "cascade_fixtures.h"
#include "detector_fixtures.h"
#include "facedetect/search.h"
#include "support/memory.h"
#include "train_common.h"

namespace {

using vtrtest::TestPool;

ft::Image fixture(const char* name) {
  ft::Image img;
  EXPECT_TRUE(ft::readImage(std::string(FD_TEST_DATA) + "/" + name, &img)) << name;
  return img;
}

// fdDetect with the built-in cascades in a manager of `mib` MiB; the bytes
// the call took at its fullest (sampled after every group of every level,
// when the call's storages are largest) in *peak.
ft::Found detectIn(int32_t mib, const ft::Image& rgb, int64_t* peak) {
  TestPool pool(size_t(mib) << 20);
  const int64_t limit = int64_t(mib) << 20;
  const int64_t start = fdtest::largestFree(pool.mem(), limit);
  ft::Found found;
  FaceDetector* det = nullptr;
  EXPECT_EQ(fdInit(pool.mem(), &det, 2, 16, 5), FD_OK);
  if (det == nullptr) return found;
  struct Probe {
    CvxMemHandle mem;
    int64_t start, limit, peak;
  } probe = {pool.mem(), start, limit, 0};
  fdtest::ScopedSearch seam([&](CvxMemHandle mem, FaceDetector* d) {
    return fdSearchFrame(
        mem, d, d->context->callStorage, nullptr, 0,
        [](CvxMemHandle m, FdContext* ctx, FdFaceTable* faces, FaceDetectResult* result,
           bool serial, void* user) {
          fdScanGroup(m, ctx, faces, result, serial, nullptr);
          Probe* p = static_cast<Probe*>(user);
          const int64_t used = p->start - fdtest::largestFree(p->mem, p->limit);
          if (used > p->peak) p->peak = used;
        },
        &probe);
  });
  ft::Nv21 img(rgb);
  FaceRect rects[5];
  int32_t codes[5];
  FaceDetectResult out = {rects, 0, codes};
  EXPECT_EQ(fdDetect(pool.mem(), det, &img.img, &out, nullptr, 0, 0, 0, fdtest::hookSearch), FD_OK);
  for (int32_t i = 0; i < out.count; ++i) {
    found.boxes.push_back(rects[i]);
    found.codes.push_back(codes[i]);
  }
  fdUninit(pool.mem(), det);
  EXPECT_EQ(pool.live(), 0);
  if (peak != nullptr) *peak = probe.peak;
  return found;
}

TEST(FdTrainedTest, FindsTheAstronautsFace) {
  const ft::Image crop = fixture("astronaut_face.ppm");
  ASSERT_EQ(crop.w, 128);
  int64_t peak = 0;
  const ft::Found found = detectIn(32, crop, &peak);
  printf("astronaut crop: %zu faces, a whole detection at scale 16 took at most %lld bytes\n",
         found.boxes.size(), static_cast<long long>(peak));
  // The face lies about (40, 25) to (88, 73) in the crop.
  ASSERT_EQ(found.boxes.size(), 1u);
  const FaceRect& r = found.boxes[0];
  EXPECT_EQ(found.codes[0], 1);
  EXPECT_NEAR((r.left + r.right) / 2, 64, 10);
  EXPECT_NEAR((r.top + r.bottom) / 2, 49, 10);
  EXPECT_NEAR(r.right - r.left, 48, 16);
  EXPECT_LT(peak, int64_t(10) << 20);
  // The same in the 10 MiB manager the alternative engine gives it.
  const ft::Found tight = detectIn(10, crop, nullptr);
  ASSERT_EQ(tight.boxes.size(), 1u);
  EXPECT_EQ(memcmp(&tight.boxes[0], &r, sizeof(FaceRect)), 0);
}

TEST(FdTrainedTest, NothingInAFaceFreeCrop) {
  const ft::Found found = detectIn(10, fixture("coffee.ppm"), nullptr);
  EXPECT_EQ(found.boxes.size(), 0u);
}

}  // namespace
