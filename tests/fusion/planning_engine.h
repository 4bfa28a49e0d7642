// planning_engine.h: a ToneEngine with everything the luma offset map
// stage, the grid refinement and the chroma fusion read: the offset and
// chroma grids (fusAllocGrids), the saturated plane, the two difference
// maps (pitch W), the bright-spot mask, the three ghost cell grids, identity
// level curves, and planes a test fills by role.
#ifndef TESTS_FUSION_PLANNING_ENGINE_H_
#define TESTS_FUSION_PLANNING_ENGINE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "fusion/tone_curve_stage.h"
#include "tone_engine.h"

namespace vtrtest {

// A value at (x, y) of a 16-bit plane.
using WeightFill = std::function<int16_t(int32_t x, int32_t y)>;

class PlanningEngine : public ToneEngine {
 public:
  PlanningEngine(int32_t w, int32_t h, CvxMemHandle mem) : ToneEngine(w, h, mem) {
    HdrEngine* e = get();
    EXPECT_EQ(fusAllocGrids(mem, e, e->thumbnails), HDR_OK);
    e->ghostSaturated = imgMemAllocZeroed<uint8_t>(mem, plane());
    e->ghostDarkDiff = imgMemAllocZeroed<uint8_t>(mem, 2 * int64_t(w) * h);
    e->ghostBrightDiff = e->ghostDarkDiff + int64_t(w) * h;
    e->brightSpotMask = imgMemAllocZeroed<uint8_t>(mem, plane());
    e->ghostGrid1 = e->ghostGrid0 + cells();
    e->ghostGrid2 = e->ghostGrid0 + 2 * cells();
    for (int32_t i = 0; i < 256; ++i) e->levelCurves[0][i] = e->levelCurves[1][i] = uint16_t(i);
    e->ghostBrightRefCells = 100;
    e->frameCount = 3;
  }
  int32_t width() { return get()->thumbnails[0]->width; }
  int32_t height() { return get()->thumbnails[0]->height; }

  // Thumbnail planes by role.
  PlanarImage* ref() { return get()->thumbnails[get()->refIndex]; }
  PlanarImage* dark() { return get()->thumbnails[get()->darkIndex]; }
  PlanarImage* bright() { return get()->thumbnails[get()->brightIndex]; }

  // A byte plane of the engine (pitch P, or W for the difference maps).
  void paint(uint8_t* plane, int32_t pitch, const PlaneFill& f) {
    for (int32_t y = 0; y < height(); ++y) {
      for (int32_t x = 0; x < width(); ++x) plane[y * pitch + x] = f(x, y);
    }
  }
  void paintMask(uint8_t* plane, const PlaneFill& f) { paint(plane, pitch(), f); }
  void paintDiff(uint8_t* plane, const PlaneFill& f) { paint(plane, width(), f); }
  // A ghost weight plane (pitch P, read as i16).
  void paintWeight(uint16_t* plane, const WeightFill& f) {
    for (int32_t y = 0; y < height(); ++y) {
      for (int32_t x = 0; x < width(); ++x) plane[y * pitch() + x] = uint16_t(f(x, y));
    }
  }
  void setWeights(int16_t r, int16_t d, int16_t b) {
    paintWeight(get()->ghostWeightRef, [r](int32_t, int32_t) { return r; });
    paintWeight(get()->ghostWeightDark, [d](int32_t, int32_t) { return d; });
    paintWeight(get()->ghostWeightBright, [b](int32_t, int32_t) { return b; });
  }
  int16_t weight(const uint16_t* plane, int32_t x, int32_t y) {
    return int16_t(plane[y * pitch() + x]);
  }
  // Grid k (dense, W per row) at (x, y), as i16.
  int16_t grid(int32_t k, int32_t x, int32_t y) {
    return int16_t(get()->lumaOffsetGrids[k][y * width() + x]);
  }
  void fillGrid(int32_t k, const WeightFill& f) {
    for (int32_t y = 0; y < height(); ++y) {
      for (int32_t x = 0; x < width(); ++x) {
        get()->lumaOffsetGrids[k][y * width() + x] = uint16_t(f(x, y));
      }
    }
  }
  uint8_t workLuma(int32_t x, int32_t y) { return at(get()->workImage, 0, x, y); }
  std::vector<uint16_t> grids() {
    const int64_t n = 3 * int64_t(width() + 2) * (height() + 2);
    return std::vector<uint16_t>(get()->lumaOffsetGrids[0], get()->lumaOffsetGrids[0] + n);
  }
  std::vector<uint16_t> weights() {
    const uint16_t* w = get()->ghostWeightRef;
    return std::vector<uint16_t>(w, w + 3 * plane());
  }
};

}  // namespace vtrtest

#endif  // TESTS_FUSION_PLANNING_ENGINE_H_
