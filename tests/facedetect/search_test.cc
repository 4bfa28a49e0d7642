// The search driver end to end with hand-built cascades.
#include "facedetect/search.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "detector_fixtures.h"
#include "facedetect/verify.h"
#include "pattern_fixtures.h"
#include "support/memory.h"

namespace {

using fdtest::Detector;
using fdtest::FaceList;
using fdtest::PatternSet;
using vtrtest::TestPool;

TEST(FdSearchTest, Debug) {
  TestPool pool(size_t(16) << 20);
  PatternSet set;
  for (int32_t g = 1; g <= 4; ++g) {
    Detector det(pool.mem(), set.ptrs, 10, 2);
    ASSERT_EQ(det.rc(), FD_OK);
    fdtest::Picture pic = fdtest::flatPicture(200, 150, 90);
    fdtest::drawPatternFace(&pic, 70, 40, 60, g);
    fdtest::FormatImage img(pic, IMG_FMT_NV21);
    FaceList faces;
    int32_t rc = fdDetect(pool.mem(), det.get(), &img.img, &faces.list, nullptr, 0, 0, 0);
    printf("group %d rc %d count %d\n", g, rc, faces.list.count);
    for (int32_t i = 0; i < faces.list.count; ++i)
      printf("  %d %d %d %d code %d\n", faces.rects[i].left, faces.rects[i].top, faces.rects[i].right,
             faces.rects[i].bottom, faces.codes[i]);
  }
}

}  // namespace
