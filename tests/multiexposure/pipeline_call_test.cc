#include <gtest/gtest.h>

#include <cstdio>

#include "call_fixture.h"

namespace {
using namespace vtrtest;

TEST(Experiment, RealStages) {
  Scene scene(21);
  for (int32_t count : {3, 2, 1}) {
    std::vector<View> views = {View{0.45, 16, -8, 0.004}, View{0.8}, View{1.3, -6, 4}};
    views.resize(size_t(count));
    Burst burst(scene, views, 640, 480, IMG_FMT_NV21);
    std::vector<double> means;
    for (auto& f : burst.images) means.push_back(MeanLuma(f, 0, 640, 0, 480));
    CallSet set(burst);
    GuardedImage out(640, 480, IMG_FMT_NV21);
    Handle h;
    int32_t rc = h.process(set.set(), out.get());
    int32_t ref = h.engine()->refIndex;
    printf("count %d rc %d ref %d means", count, rc, ref);
    for (double m : means) printf(" %.1f", m);
    printf(" result %.1f\n", MeanLuma(burst.images[size_t(ref)], 0, 640, 0, 480));
  }
}
}  // namespace
