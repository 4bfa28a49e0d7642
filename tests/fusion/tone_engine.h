// tone_engine.h: an engine with hand-made thumbnails and every buffer that
// the tone-curve stage and the working-resolution tone step read (weight
// maps, ghost planes and cells, histograms, work images), and a sweep that
// fails each allocation of one call in turn.
#ifndef TESTS_FUSION_TONE_ENGINE_H_
#define TESTS_FUSION_TONE_ENGINE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/exposure_stats.h"
#include "image/alloc.h"
#include "platform/corvex_test.h"
#include "stage_engine.h"
#include "support/memory.h"

namespace vtrtest {

// Runs prepare() and then call() with the n-th allocation of call() failing,
// for n = 1, 2, ... until call() makes fewer than n allocations;
// check(rc, injected) sees every result.
template <typename Prepare, typename Call, typename Check>
void ForEachCallFailure(Prepare prepare, Call call, Check check, int64_t maxRuns = 10000) {
  for (int64_t n = 1; n <= maxRuns; ++n) {
    prepare();
    const int64_t before = CvxTestAllocCount();
    int32_t rc;
    {
      FailNthAlloc fail(n);
      rc = call();
    }
    const bool injected = CvxTestAllocCount() - before >= n;
    check(rc, injected);
    if (!injected) return;
  }
  ADD_FAILURE() << "allocation-failure sweep did not finish";
}
template <typename Call, typename Check>
void ForEachCallFailure(Call call, Check check) {
  ForEachCallFailure([] {}, call, check);
}

// A ThumbEngine (darkest 0, reference 1, brightest 2) with the stage inputs:
// weight maps (all 85), zero ghost masks, densities, weights and cells, the
// luma histograms of the thumbnails (measure() after changing them), work
// images, and the block grid of frames eight times the thumbnail size.
class ToneEngine : public ThumbEngine {
 public:
  ToneEngine(int32_t w, int32_t h, CvxMemHandle mem) : ThumbEngine(w, h, mem) {
    HdrEngine* e = get();
    const int32_t p = e->thumbnails[0]->pitch[0];
    plane_ = int64_t(p) * h;
    for (int s = 0; s < 3; ++s) {
      uint32_t* hist = imgMemAllocZeroed<uint32_t>(mem, 3 * 256);
      for (int k = 0; k < 3; ++k) e->histograms[s][k] = hist + 256 * k;
      e->weightMaps[s] = imgMemAllocArray<uint8_t>(mem, plane_);
      std::memset(e->weightMaps[s], 85, size_t(plane_));
      e->exposureRatio[s] = 1.0;
    }
    EXPECT_EQ(imgCreate(&e->workImage, w, h, IMG_FMT_YUV444P, mem), HDR_OK);
    EXPECT_EQ(imgCreate(&e->workImage16, w, h, IMG_FMT_GRAY16, mem), HDR_OK);
    uint8_t* masks = imgMemAllocZeroed<uint8_t>(mem, 8 * plane_);
    e->ghostMaskDarkSure = masks;
    e->ghostMaskDark = masks + plane_;
    e->ghostMaskBrightSure = masks + 3 * plane_;
    e->ghostMaskAny = masks + 4 * plane_;
    e->ghostDensityDarkSure = masks + 5 * plane_;
    e->ghostDensityBrightSure = masks + 6 * plane_;
    e->ghostDensityAny = masks + 7 * plane_;
    e->ghostWeightRef = imgMemAllocZeroed<uint16_t>(mem, 3 * plane_);
    e->ghostWeightDark = e->ghostWeightRef + plane_;
    e->ghostWeightBright = e->ghostWeightRef + 2 * plane_;
    e->blockColsPadded = (w + 3) / 4 + 2;
    e->blockRowsPadded = (h + 3) / 4 + 2;
    cells_ = int64_t(e->blockColsPadded) * e->blockRowsPadded;
    uint8_t* cells = imgMemAllocZeroed<uint8_t>(mem, 10 * cells_);
    e->ghostGrid0 = reinterpret_cast<uint16_t*>(cells);
    e->ghostCellsDarkSure = cells + 6 * cells_;
    e->ghostCellsDark = cells + 7 * cells_;
    e->ghostCellsBright = cells + 8 * cells_;
    e->ghostCellsBrightSure = cells + 9 * cells_;
    e->ghostDarkSurePresent = 1;
    for (int s = 0; s < 2; ++s) {
      for (int i = 0; i < 256; ++i) {
        e->matchLutToRef[s][i] = uint8_t(i);
        e->matchLutFromRef[s][i] = uint8_t(i);
      }
    }
    measure();
  }
  // The luma histograms of the three thumbnails.
  void measure() {
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(hdrLumaHistogram(mem(), get()->thumbnails[s], get()->histograms[s][0]), HDR_OK);
    }
  }
  void fillLuma(int frame, const PlaneFill& f) { fill(get()->thumbnails[frame], 0, f); }
  // Every weight map set to v.
  void fillWeights(uint8_t v) {
    for (uint8_t* map : get()->weightMaps) std::memset(map, v, size_t(plane_));
  }
  int64_t plane() const { return plane_; }
  int64_t cells() const { return cells_; }
  int32_t pitch() { return get()->thumbnails[0]->pitch[0]; }
  uint16_t sample16(int32_t x, int32_t y) {
    const PlanarImage* w = get()->workImage16;
    uint16_t v;
    std::memcpy(&v, w->plane[0] + y * w->pitch[0] + 2 * x, 2);
    return v;
  }
  void setSample16(int32_t x, int32_t y, uint16_t v) {
    const PlanarImage* w = get()->workImage16;
    std::memcpy(w->plane[0] + y * w->pitch[0] + 2 * x, &v, 2);
  }

 private:
  int64_t plane_ = 0;
  int64_t cells_ = 0;
};

}  // namespace vtrtest

#endif  // TESTS_FUSION_TONE_ENGINE_H_
