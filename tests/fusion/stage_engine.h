// stage_engine.h: engines for the planning-stage tests: one with hand-made
// thumbnails, and the gains of the bursts that frame preparation fills
// others from (engine/prepared_engine.h).
#ifndef TESTS_FUSION_STAGE_ENGINE_H_
#define TESTS_FUSION_STAGE_ENGINE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "engine/engine.h"
#include "engine/run_buffers.h"
#include "image/image.h"
#include "support/memory.h"

namespace vtrtest {

// Gains of the darkest, reference and brightest frames of a test burst.
constexpr double kStageDarkGain = 0.45, kStageRefGain = 0.8, kStageBrightGain = 1.3;

// A sample value at (x, y) of a hand-made plane.
using PlaneFill = std::function<uint8_t(int32_t x, int32_t y)>;

inline PlaneFill Constant(uint8_t v) {
  return [v](int32_t, int32_t) { return v; };
}

// An engine whose three thumbnails and thumbnail copies (YUV444P, w x h, all
// planes 128) are made by hand: the darkest is frame 0, the reference 1, the
// brightest 2. The call's buffers are freed at the end.
class ThumbEngine {
 public:
  ThumbEngine(int32_t w, int32_t h, CvxMemHandle mem) : mem_(mem) {
    EXPECT_EQ(hdrCreateEngine(mem, HDR_MODE_DEFAULT, &e_), HDR_OK);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(imgCreate(&e_->thumbnails[i], w, h, IMG_FMT_YUV444P, mem), HDR_OK);
      EXPECT_EQ(imgCreate(&e_->thumbCopies[i], w, h, IMG_FMT_YUV444P, mem), HDR_OK);
      for (int p = 0; p < 3; ++p) {
        fill(e_->thumbnails[i], p, Constant(128));
        fill(e_->thumbCopies[i], p, Constant(128));
      }
    }
    e_->darkIndex = 0;
    e_->refIndex = 1;
    e_->brightIndex = 2;
  }
  ~ThumbEngine() {
    EXPECT_EQ(hdrFreeRunBuffers(mem_, e_), HDR_OK);
    EXPECT_EQ(hdrDestroyEngine(mem_, e_), HDR_OK);
  }
  ThumbEngine(const ThumbEngine&) = delete;
  ThumbEngine& operator=(const ThumbEngine&) = delete;

  // Plane p of img from f; the row padding is 0.
  static void fill(PlanarImage* img, int p, const PlaneFill& f) {
    for (int32_t y = 0; y < img->height; ++y) {
      uint8_t* row = img->plane[p] + y * img->pitch[p];
      for (int32_t x = 0; x < img->pitch[p]; ++x) row[x] = x < img->width ? f(x, y) : 0;
    }
  }
  static uint8_t at(const PlanarImage* img, int p, int32_t x, int32_t y) {
    return img->plane[p][y * img->pitch[p] + x];
  }
  // A map of the thumbnails' height and luma pitch at (x, y).
  uint8_t at(const uint8_t* map, int32_t x, int32_t y) const {
    return map[y * e_->thumbnails[0]->pitch[0] + x];
  }
  HdrEngine* operator->() { return e_; }
  HdrEngine* get() { return e_; }
  CvxMemHandle mem() const { return mem_; }

 private:
  CvxMemHandle mem_;
  HdrEngine* e_ = nullptr;
};

}  // namespace vtrtest

#endif  // TESTS_FUSION_STAGE_ENGINE_H_
