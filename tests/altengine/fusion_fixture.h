// fusion_fixture.h: an alternative engine with the images of one call, for
// the tests of the fusion stages, and plane fills and snapshots.
#ifndef TESTS_ALTENGINE_FUSION_FIXTURE_H_
#define TESTS_ALTENGINE_FUSION_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "altengine/alt_engine.h"
#include "support/alt_call_images.h"
#include "support/memory.h"
#include "support/random.h"

namespace vtrtest {

// The images of a call with work images of workW x workH (both even) at
// scale 4, and the two face masks (cleared). Roles: dark 0, reference 1,
// bright 2. The pool holds the call's images and a fusion pyramid.
class FusionCall {
 public:
  FusionCall(int32_t workW, int32_t workH)
      : pool_(size_t(128) * size_t(workW) * size_t(workH) + (size_t(2) << 20)) {
    EXPECT_EQ(altCreateEngine(pool_.mem(), &e_), HDR_OK);
    call_ = new AltCallImages(pool_.mem(), e_, workW * 4, workH * 4, 4);
    EXPECT_EQ(call_->Make(), HDR_OK);
    EXPECT_EQ(call_->MakePairMasks(), HDR_OK);
    e_->darkIndex = 0;
    e_->refIndex = 1;
    e_->brightIndex = 2;
  }
  ~FusionCall() {
    delete call_;
    altDestroyEngine(pool_.mem(), e_);
  }
  FusionCall(const FusionCall&) = delete;
  FusionCall& operator=(const FusionCall&) = delete;

  AltEngine* e() const { return e_; }
  CvxMemHandle mem() const { return pool_.mem(); }
  const TestPool& pool() const { return pool_; }
  int32_t w() const { return call_->workW(); }
  int32_t h() const { return call_->workH(); }

 private:
  TestPool pool_;
  AltEngine* e_ = nullptr;
  AltCallImages* call_ = nullptr;
};

// Sets every sample of plane p (width x height) from f(x, y).
inline void FillPlane(PlanarImage* img, int p, const std::function<uint8_t(int32_t, int32_t)>& f) {
  for (int32_t y = 0; y < img->height; ++y) {
    for (int32_t x = 0; x < img->width; ++x)
      img->plane[p][int64_t(y) * img->pitch[p] + x] = f(x, y);
  }
}

inline void FillPlane(PlanarImage* img, int p, uint8_t v) {
  FillPlane(img, p, [v](int32_t, int32_t) { return v; });
}

// Random samples in lo .. hi.
inline void FillRandomPlane(PlanarImage* img, int p, uint32_t seed, uint32_t lo = 0,
                            uint32_t hi = 255) {
  Rng rng(seed);
  FillPlane(img, p, [&](int32_t, int32_t) { return uint8_t(lo + rng.below(hi - lo + 1)); });
}

inline uint8_t At(const PlanarImage* img, int p, int32_t x, int32_t y) {
  return img->plane[p][int64_t(y) * img->pitch[p] + x];
}

// The width x height samples of plane p, row after row.
inline std::vector<uint8_t> Snapshot(const PlanarImage* img, int p) {
  std::vector<uint8_t> v;
  v.reserve(size_t(img->width) * img->height);
  for (int32_t y = 0; y < img->height; ++y) {
    for (int32_t x = 0; x < img->width; ++x) v.push_back(At(img, p, x, y));
  }
  return v;
}

}  // namespace vtrtest

#endif  // TESTS_ALTENGINE_FUSION_FIXTURE_H_
